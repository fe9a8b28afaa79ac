/*
 * Builds and parses tagged frames made of a header, a two-byte LEN and a payload. putHead computes
 * the frame size and writes the header and LEN, and put, wrapApdu and wrapBytes fill in the
 * payload behind them. open checks a received frame. unwrapApdu and unwrapBytes hand its payload
 * to the reply through CmdProtocal::deliverReply, with unwrapApdu first splitting off the status
 * word.
 */
#include "COSAPI/commands/TaggedFrame.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdProtocal.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"

namespace TaggedFrame {

uint32_t putHead(const TaggedHeaders& h, uint64_t length, unsigned char* out, uint64_t* outLen,
                 unsigned char** payloadAt) {
    *payloadAt = nullptr;
    if (length > kMaxPayloadLen) return COSRet::DATA_LEN_ERROR;
    // With the default 5-byte header, a 300-byte payload needs 5 + 2 + 300 = 307 bytes.
    const uint64_t need = h.m_sendHeaderLen + kLenFieldLen + length;
    if (out == nullptr) {
        *outLen = need;
        return COSRet::OK;
    }
    if (*outLen < need) return COSRet::BUFFER_TOO_SMALL;
    memcpy(out, h.m_sendHeader, h.m_sendHeaderLen);
    // LEN is written high byte first, so 300 becomes 0x01 0x2C.
    out[h.m_sendHeaderLen] = static_cast<unsigned char>(length >> 8);
    out[h.m_sendHeaderLen + 1] = static_cast<unsigned char>(length);
    *outLen = need;
    *payloadAt = out + h.m_sendHeaderLen + kLenFieldLen;
    return COSRet::OK;
}

uint32_t put(const TaggedHeaders& h, const unsigned char* payload, uint64_t length, unsigned char* out,
             uint64_t* outLen) {
    unsigned char* at = nullptr;
    const uint32_t ret = putHead(h, length, out, outLen, &at);
    // at is set only when the head was written, so a size query or a too-small buffer copies
    // nothing.
    if (at != nullptr && length > 0) memcpy(at, payload, length);
    return ret;
}

uint32_t open(const TaggedHeaders& h, const unsigned char* in, uint64_t inLen, const unsigned char** payload,
              uint64_t* length) {
    ByteReader r(in, inLen);
    const unsigned char* header = r.bytes(h.m_recvHeaderLen);
    const uint64_t n = r.be16();
    // The header and LEN are read before anything is checked, so a frame shorter than the header
    // plus two bytes fails through r.ok().
    if (!r.ok() || memcmp(header, h.m_recvHeader, h.m_recvHeaderLen) != 0) return COSRet::RECEIVE_DATA_INVALID;
    *payload = r.bytes(n);
    // A LEN larger than the remaining bytes fails here with the reader's status. Bytes past the
    // payload are not checked.
    if (!r.ok()) return r.status();
    *length = n;
    return COSRet::OK;
}

uint32_t wrapApdu(const TaggedHeaders& h, const CmdSet* cmd, unsigned char* out, uint64_t* outLen) {
    const CmdSet_Apdu* c = static_cast<const CmdSet_Apdu*>(cmd);
    uint64_t n = 0;
    // The first serialize only measures, so the APDU's length is known before the head is written.
    uint32_t ret = c->serialize(nullptr, &n);
    if (ret != COSRet::OK) return ret;
    unsigned char* at = nullptr;
    ret = putHead(h, n, out, outLen, &at);
    // With a null out, putHead leaves at null, and the size it set is returned without
    // serializing.
    if (ret != COSRet::OK || at == nullptr) return ret;
    return c->serialize(at, &n);
}

uint32_t wrapBytes(const TaggedHeaders& h, const CmdSet* cmd, unsigned char* out, uint64_t* outLen) {
    const CmdSet_Bytes* c = static_cast<const CmdSet_Bytes*>(cmd);
    if (c->m_data == nullptr) return COSRet::ARGUMENTBAD;
    return put(h, c->m_data, c->m_dataLen, out, outLen);
}

uint32_t takeStatusWord(CmdSet* reply, const unsigned char* data, uint64_t length, uint64_t* dataLen) {
    if (length < kStatusWordLen) return COSRet::RECEIVE_DATA_INVALID;
    *dataLen = length - kStatusWordLen;
    // A payload of AA BB 90 00 gives a dataLen of 2 and a status word of 0x9000.
    static_cast<CmdSet_Apdu*>(reply)->m_sw = ByteReader(data + *dataLen, kStatusWordLen).be16();
    return COSRet::OK;
}

uint32_t unwrapApdu(const TaggedHeaders& h, const unsigned char* in, uint64_t inLen, CmdSet* reply) {
    if (inLen <= 1) return COSRet::RECEIVE_DATA_INVALID;
    const unsigned char* payload = nullptr;
    uint64_t length = 0;
    uint32_t ret = open(h, in, inLen, &payload, &length);
    uint64_t dataLen = 0;
    if (ret == COSRet::OK) ret = takeStatusWord(reply, payload, length, &dataLen);
    if (ret != COSRet::OK) return ret;
    return CmdProtocal::deliverReply(reply, payload, dataLen);
}

uint32_t unwrapBytes(const TaggedHeaders& h, const unsigned char* in, uint64_t inLen, CmdSet* reply) {
    if (inLen <= 1) return COSRet::RECEIVE_DATA_INVALID;
    const unsigned char* payload = nullptr;
    uint64_t length = 0;
    const uint32_t ret = open(h, in, inLen, &payload, &length);
    if (ret != COSRet::OK) return ret;
    return CmdProtocal::deliverReply(reply, payload, length);
}

}  // namespace TaggedFrame
