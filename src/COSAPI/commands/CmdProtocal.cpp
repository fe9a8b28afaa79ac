/*
 * Holds the shared steps that framers build on. The base's sync and header queries answer
 * NOT_SUPPORTED, and crc16_calc works through a table built at compile time. putOutput applies the
 * two-call output rule that every wrap ends with. The deliver, put and take helpers check their
 * arguments and then move bytes between a command or reply object and a buffer.
 */
#include "COSAPI/commands/CmdProtocal.h"

#include <cstring>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdSet.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"

namespace {
struct Crc16Table {
    uint16_t v[256];
    // Each entry is its index shifted through eight rounds of the reflected polynomial 0x8408, so
    // crc16_calc can handle one byte per lookup.
    constexpr Crc16Table() : v() {
        for (int i = 0; i < 256; ++i) {
            uint16_t crc = static_cast<uint16_t>(i);
            for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : (crc >> 1);
            v[i] = crc;
        }
    }
};
constexpr Crc16Table kCrc16;
}  // namespace

CmdProtocal::CmdProtocal() = default;

CmdProtocal::~CmdProtocal() = default;

uint32_t CmdProtocal::getSyncByteLen(uint64_t*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t CmdProtocal::checkSyncBytes(const unsigned char*, uint64_t) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t CmdProtocal::checkSyncByte(unsigned char, uint64_t) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t CmdProtocal::getHeaderLen(uint64_t*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t CmdProtocal::getLenAfterHeader(const unsigned char*, uint64_t, uint64_t*) {
    return COSRet::NOT_SUPPORTED;
}

uint16_t CmdProtocal::crc16_calc(const unsigned char* data, uint64_t length) {
    uint16_t crc = 0;
    // A null pointer gives 0 whatever the length, the same as an empty run.
    if (data == nullptr) return crc;
    // Each byte is XORed into the low byte to pick the table entry, while the high byte shifts
    // down.
    for (uint64_t i = 0; i < length; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ kCrc16.v[(crc ^ data[i]) & 0xFF]);
    return crc;
}

uint32_t CmdProtocal::putOutput(const unsigned char* frame, uint64_t frameLen, unsigned char* out, uint64_t* outLen) {
    if (outLen == nullptr) return COSRet::ARGUMENTBAD;
    // A null output is a length query: frameLen is reported and nothing is copied.
    if (out == nullptr) {
        *outLen = frameLen;
        return COSRet::OK;
    }
    if (*outLen < frameLen) return COSRet::BUFFER_TOO_SMALL;
    if (frameLen > 0) memcpy(out, frame, frameLen);
    *outLen = frameLen;
    return COSRet::OK;
}

uint32_t CmdProtocal::deliverReply(CmdSet* reply, const unsigned char* data, uint64_t length) {
    if (reply == nullptr) return COSRet::ARGUMENTBAD;
    if (reply->m_inData != nullptr) {
        // The capacity is the smaller of what the reply offers and CMDSET_INDATA_SIZE; for
        // example, 5000 offered with 6000 bytes arriving gives BUFFER_TOO_SMALL.
        uint64_t capacity = reply->m_inDataLen < CMDSET_INDATA_SIZE ? reply->m_inDataLen : CMDSET_INDATA_SIZE;
        if (length > capacity) return COSRet::BUFFER_TOO_SMALL;
        if (length > 0) memcpy(reply->m_inData, data, length);
        reply->markInData(length);
    }
    // Without a buffer, only the length is set, so a caller can learn the size of the reply.
    reply->m_inDataLen = length;
    return COSRet::OK;
}

uint32_t CmdProtocal::deliverStatusWordReply(const unsigned char* in, uint64_t inLen, uint16_t* sw, CmdSet* reply) {
    constexpr uint64_t kStatusWordLen = 2;
    if (in == nullptr || sw == nullptr) return COSRet::ARGUMENTBAD;
    if (inLen < kStatusWordLen) return COSRet::RECEIVE_DATA_INVALID;
    // For example, 90 00 alone gives dataLen 0 and sw 0x9000; the word is stored before delivery
    // can fail.
    const uint64_t dataLen = inLen - kStatusWordLen;
    *sw = ByteReader(in + dataLen, kStatusWordLen).be16();
    return deliverReply(reply, in, dataLen);
}

uint32_t CmdProtocal::putBytes(const CmdSet* cmd, unsigned char* out, uint64_t* outLen) {
    // The static cast takes cmd to be a CmdSet_Bytes, as the kind table chooses this step by name.
    const CmdSet_Bytes* c = static_cast<const CmdSet_Bytes*>(cmd);
    if (c == nullptr || (c->m_data == nullptr && c->m_dataLen > 0) || outLen == nullptr) return COSRet::ARGUMENTBAD;
    return putOutput(c->m_data, c->m_dataLen, out, outLen);
}

uint32_t CmdProtocal::putSerializedApdu(const CmdSet* cmd, unsigned char* out, uint64_t* outLen) {
    const CmdSet_Apdu* c = static_cast<const CmdSet_Apdu*>(cmd);
    if (c == nullptr || outLen == nullptr) return COSRet::ARGUMENTBAD;
    // checkData runs first, so a malformed APDU is refused before anything is written.
    const uint32_t ret = c->checkData();
    if (ret != COSRet::OK) return ret;
    return c->serialize(out, outLen);
}

uint32_t CmdProtocal::takeBytes(const unsigned char* in, uint64_t inLen, CmdSet* reply) {
    if (in == nullptr && inLen > 0) return COSRet::ARGUMENTBAD;
    return deliverReply(reply, in, inLen);
}
