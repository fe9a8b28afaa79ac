/*
 * Frames lock-module packets on a serial line. A packet is EF 01, a four-byte address, an id byte,
 * then a length P (two bytes, high first) that counts the content and the two check bytes, then
 * the content and the check. Lock packets are checked by a 16-bit sum over id, length and content.
 * Module commands sent in this shape use a fixed address and id, with a CRC-16 over the content
 * alone. The reader calls getSyncByteLen, checkSyncBytes, getHeaderLen and getLenAfterHeader in
 * turn, and the last returns P as the count of bytes after the header.
 */
#include "COSAPI/commands/CmdProtocal_SerialLockFPModule.h"

#include <cstring>
#include <vector>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_LockModule.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/ModuleFrame.h"

// Every built packet starts with these two bytes, and every received packet is compared with them.
const unsigned char CmdProtocal_SerialLockFPModule::m_sync[2] = {0xEF, 0x01};

using F = CmdProtocal_SerialLockFPModule;
const F::Kind F::kKinds[] = {
    {CmdKind::LockModule, &F::wrapCmd_LockModule, &F::unwrapCmd_LockModule},
    {CmdKind::BinStream, &F::wrapCmd_BinStream, &F::unwrapCmd_BinStream},
    {CmdKind::LockModuleBin, &F::wrapCmd_LockModuleBin, &F::unwrapCmd_LockModuleBin},
    {CmdKind::SModule, &F::wrapCmd_SModule, &F::unwrapCmd_SModule},
};

namespace {
// Address field of a module command in packet shape.
const unsigned char kModuleAddress[4] = {0xFF, 0xFF, 0x00, 0x00};

// Offsets of the id byte and of the two length bytes; content follows the length field.
constexpr uint64_t kIdOffset = 6;
constexpr uint64_t kLengthOffset = 7;

// The length field P of a received packet; RECEIVE_DATA_INVALID when the
// header is short or P does not count the check bytes.
uint32_t packetLength(const unsigned char* in, uint64_t inLen, uint64_t* p) {
    // If the header is too short for the length field, the reader's status becomes the result.
    ByteReader r(in, inLen);
    r.skip(kLengthOffset);
    const uint64_t length = r.be16();
    if (!r.ok()) return r.status();
    // A P below the check length cannot hold the check bytes it counts.
    if (length < CmdProtocal_SerialLockFPModule::kCheckLen) return COSRet::RECEIVE_DATA_INVALID;
    *p = length;
    return COSRet::OK;
}

// Builds sync, address, id, length and content, then the check value of
// check(content) or of the sum over id..content.
uint32_t buildPacket(const unsigned char* address, unsigned char id, const SecretBytes& content,
                     bool crc, SecretBytes& packet) {
    // P counts the content and the check bytes, so 3 content bytes give P = 5.
    const uint64_t p = content.size() + CmdProtocal_SerialLockFPModule::kCheckLen;
    // The limit is checked before anything is allocated.
    if (p > CmdProtocal_SerialLockFPModule::kMaxPacketLenField) return COSRet::DATA_LEN_ERROR;
    uint32_t ret = COSAPI_TryAlloc([&] { packet.resize(CmdProtocal_SerialLockFPModule::kHeaderLen + p); });
    if (ret != COSRet::OK) return ret;
    memcpy(packet.data(), CmdProtocal_SerialLockFPModule::m_sync, 2);
    memcpy(packet.data() + 2, address, 4);
    packet[kIdOffset] = id;
    packet[kLengthOffset] = static_cast<unsigned char>(p >> 8);
    packet[kLengthOffset + 1] = static_cast<unsigned char>(p);
    if (!content.empty())
        memcpy(packet.data() + CmdProtocal_SerialLockFPModule::kHeaderLen, content.data(), content.size());
    // The sum runs from the id byte through the content, which is 3 + content length bytes.
    // Example: id 01 and content 01 02 give P = 4 and a sum of 01 + 00 + 04 + 01 + 02 = 08, sent
    // as 00 08.
    const uint16_t check = crc ? CmdProtocal::crc16_calc(content.data(), content.size())
                               : CmdProtocal_SerialLockFPModule::sum16(packet.data() + kIdOffset, 3 + content.size());
    packet[packet.size() - 2] = static_cast<unsigned char>(check >> 8);
    packet[packet.size() - 1] = static_cast<unsigned char>(check);
    return COSRet::OK;
}

// Compares two check bytes in the packet, high byte first, with a computed value.
bool checkMatches(const unsigned char* at, uint16_t check) {
    return at[0] == static_cast<unsigned char>(check >> 8) && at[1] == static_cast<unsigned char>(check);
}
}  // namespace

CmdProtocal_SerialLockFPModule::CmdProtocal_SerialLockFPModule() : CmdProtocalKinds(kKinds) {}

CmdProtocal_SerialLockFPModule::~CmdProtocal_SerialLockFPModule() = default;

uint16_t CmdProtocal_SerialLockFPModule::sum16(const unsigned char* data, uint64_t length) {
    uint32_t sum = 0;
    // Sums in 32 bits and keeps the low 16 bits: three hundred FF bytes give 76500, kept as
    // 0x2AD4.
    for (uint64_t i = 0; i < length; ++i) sum += data[i];
    return static_cast<uint16_t>(sum & 0xFFFF);
}

uint32_t CmdProtocal_SerialLockFPModule::getSyncByteLen(uint64_t* count) {
    if (count == nullptr) return COSRet::ARGUMENTBAD;
    *count = sizeof(m_sync);
    return COSRet::OK;
}

uint32_t CmdProtocal_SerialLockFPModule::checkSyncBytes(const unsigned char* bytes, uint64_t length) {
    // Needs both sync bytes in full; a short or different buffer is reported as ARGUMENTBAD.
    if (bytes == nullptr || length < sizeof(m_sync) || memcmp(bytes, m_sync, sizeof(m_sync)) != 0)
        return COSRet::ARGUMENTBAD;
    return COSRet::OK;
}

uint32_t CmdProtocal_SerialLockFPModule::getHeaderLen(uint64_t* length) {
    if (length == nullptr) return COSRet::ARGUMENTBAD;
    *length = kHeaderLen;
    return COSRet::OK;
}

uint32_t CmdProtocal_SerialLockFPModule::getLenAfterHeader(const unsigned char* header, uint64_t headerLen,
                                                           uint64_t* rest) {
    if (header == nullptr || rest == nullptr) return COSRet::ARGUMENTBAD;
    // The rest after the header is P itself, check bytes included.
    return packetLength(header, headerLen, rest);
}

// ---- wrap ----

uint32_t CmdProtocal_SerialLockFPModule::wrapCmd_LockModule(const CmdCryptParam*, ProtocalParam*, const CmdSet* cmd,
                                                            unsigned char* out, uint64_t* outLen) {
    const CmdSet_LockModule* c = static_cast<const CmdSet_LockModule*>(cmd);
    if (outLen == nullptr) return COSRet::ARGUMENTBAD;
    unsigned char id = 0;
    bool withCommand = false;
    // Command and ack packets start their content with the command byte, while data and
    // end-of-data packets carry only data. Any other type gives NOT_SUPPORTED before anything is
    // built.
    switch (c->m_packageType) {
    case CmdSet_LockModule::PACKAGE_COMMAND:
        id = kIdCommand;
        withCommand = true;
        break;
    case CmdSet_LockModule::PACKAGE_ACK:
        id = kIdAck;
        withCommand = true;
        break;
    case CmdSet_LockModule::PACKAGE_DATA: id = kIdData; break;
    case CmdSet_LockModule::PACKAGE_END_OF_DATA: id = kIdEndOfData; break;
    default: return COSRet::NOT_SUPPORTED;
    }
    SecretBytes content;
    SecretBytes packet;
    uint32_t ret = COSAPI_TryAlloc([&] {
        if (withCommand) content.push_back(c->m_cmd);
        content.insert(content.end(), c->m_dataVec.begin(), c->m_dataVec.end());
    });
    if (ret != COSRet::OK) return ret;
    // Sent to the command's own address, with the sum as the check.
    ret = buildPacket(c->m_address, id, content, false, packet);
    if (ret != COSRet::OK) return ret;
    return putOutput(packet.data(), packet.size(), out, outLen);
}

uint32_t CmdProtocal_SerialLockFPModule::wrapCmd_LockModuleBin(const CmdCryptParam*, ProtocalParam*, const CmdSet* cmd,
                                                               unsigned char* out, uint64_t* outLen) {
    const CmdSet_Bytes* c = static_cast<const CmdSet_Bytes*>(cmd);
    // The bytes must hold at least a whole header. They are sent as given, and their length field
    // is not recomputed.
    if (c->m_data == nullptr || c->m_dataLen <= kHeaderLen - 1 || outLen == nullptr) return COSRet::ARGUMENTBAD;
    const uint64_t need = c->m_dataLen + kCheckLen;
    // A null output asks for the length, which is the given bytes plus two check bytes.
    if (out == nullptr) {
        *outLen = need;
        return COSRet::OK;
    }
    if (*outLen < need) return COSRet::BUFFER_TOO_SMALL;
    // memmove is used, so the output may overlap the input bytes.
    memmove(out, c->m_data, c->m_dataLen);
    // The sum covers the id byte through the last given byte, which is dataLen minus 6 bytes.
    const uint16_t sum = sum16(c->m_data + kIdOffset, c->m_dataLen - kIdOffset);
    out[c->m_dataLen] = static_cast<unsigned char>(sum >> 8);
    out[c->m_dataLen + 1] = static_cast<unsigned char>(sum);
    *outLen = need;
    return COSRet::OK;
}

uint32_t CmdProtocal_SerialLockFPModule::wrapCmd_SModule(const CmdCryptParam*, ProtocalParam*, const CmdSet* cmd,
                                                         unsigned char* out, uint64_t* outLen) {
    const CmdSet_SModule* c = static_cast<const CmdSet_SModule*>(cmd);
    if ((c->m_dataLen > 0 && c->m_data == nullptr) || outLen == nullptr) return COSRet::ARGUMENTBAD;
    // The content is one command byte plus the data, so together with the check bytes it must fit
    // the length field.
    if (c->m_dataLen + 1 + kCheckLen > kMaxPacketLenField) return COSRet::DATA_LEN_ERROR;
    SecretBytes content;
    SecretBytes packet;
    uint32_t ret = ModuleFrame::commandBody(*c, content);
    if (ret != COSRet::OK) return ret;
    // Uses the fixed module address and id, with the CRC-16 of the content in place of the sum.
    ret = buildPacket(kModuleAddress, kIdModuleCommand, content, true, packet);
    if (ret != COSRet::OK) return ret;
    return putOutput(packet.data(), packet.size(), out, outLen);
}

uint32_t CmdProtocal_SerialLockFPModule::wrapCmd_BinStream(const CmdCryptParam*, ProtocalParam*, const CmdSet* cmd,
                                                           unsigned char* out, uint64_t* outLen) {
    return putBytes(cmd, out, outLen);
}

// ---- unwrap ----

uint32_t CmdProtocal_SerialLockFPModule::unwrapCmd_LockModule(const CmdCryptParam*, ProtocalParam*,
                                                              const unsigned char* in, uint64_t inLen, CmdSet* reply) {
    if (in == nullptr) return COSRet::ARGUMENTBAD;
    // At least one byte past the header must be present before the length is read.
    if (inLen <= kHeaderLen + 1 || memcmp(in, m_sync, sizeof(m_sync)) != 0) return COSRet::RECEIVE_DATA_INVALID;
    uint64_t p = 0;
    // The length field must not point past what was received.
    if (packetLength(in, inLen, &p) != COSRet::OK || inLen < kHeaderLen + p) return COSRet::RECEIVE_DATA_INVALID;
    // The check sits at 7 + P, right after the content, and covers the P + 1 bytes from the id.
    // For P = 4 that is the id, two length bytes and two content bytes.
    if (!checkMatches(in + 7 + p, sum16(in + kIdOffset, p + 1))) return COSRet::RECEIVE_DATA_INVALID;

    CmdSet_LockModule* r = static_cast<CmdSet_LockModule*>(reply);
    const unsigned char* content = in + kHeaderLen;
    const uint64_t contentLen = p - kCheckLen;
    // The id picks the package type, and in + 2 is the four-byte address passed to
    // compose_package.
    switch (in[kIdOffset]) {
    case kIdCommand:
    case kIdAck: {
        // Command and ack packets must carry the command byte, which is split off from the data.
        if (contentLen < 1) return COSRet::RECEIVE_DATA_INVALID;
        auto type = in[kIdOffset] == kIdCommand ? CmdSet_LockModule::PACKAGE_COMMAND : CmdSet_LockModule::PACKAGE_ACK;
        return r->compose_package(type, in + 2, content[0], content + 1, contentLen - 1);
    }
    case kIdData:
    case kIdEndOfData: {
        auto type = in[kIdOffset] == kIdData ? CmdSet_LockModule::PACKAGE_DATA : CmdSet_LockModule::PACKAGE_END_OF_DATA;
        return r->compose_package(type, in + 2, 0, content, contentLen);
    }
    // An unknown id is treated as invalid data.
    default: return COSRet::RECEIVE_DATA_INVALID;
    }
}

uint32_t CmdProtocal_SerialLockFPModule::unwrapCmd_LockModuleBin(const CmdCryptParam*, ProtocalParam*,
                                                                 const unsigned char* in, uint64_t inLen,
                                                                 CmdSet* reply) {
    // Input too short for even the header and check bytes is refused as ARGUMENTBAD.
    if (in == nullptr || inLen < kHeaderLen + kCheckLen) return COSRet::ARGUMENTBAD;
    uint64_t p = 0;
    if (packetLength(in, inLen, &p) != COSRet::OK || inLen < kHeaderLen + p) return COSRet::RECEIVE_DATA_INVALID;
    if (!checkMatches(in + 7 + p, sum16(in + kIdOffset, p + 1))) return COSRet::RECEIVE_DATA_INVALID;
    // The packet goes back with its header, and the last two received bytes are dropped.
    return deliverReply(reply, in, inLen - kCheckLen);
}

uint32_t CmdProtocal_SerialLockFPModule::unwrapCmd_SModule(const CmdCryptParam*, ProtocalParam*,
                                                           const unsigned char* in, uint64_t inLen, CmdSet* reply) {
    if (in == nullptr) return COSRet::ARGUMENTBAD;
    if (inLen <= kHeaderLen + 1 || memcmp(in, m_sync, sizeof(m_sync)) != 0) return COSRet::RECEIVE_DATA_INVALID;
    uint64_t p = 0;
    // A status byte at least, and nothing past what was received.
    if (packetLength(in, inLen, &p) != COSRet::OK || p < kCheckLen + 1 || inLen < kHeaderLen + p)
        return COSRet::RECEIVE_DATA_INVALID;
    // The content follows the header and ends before the check.
    const uint64_t contentLen = p - kCheckLen;
    // CRC-16 over the content alone, the same check wrapCmd_SModule computes.
    if (!checkMatches(in + 7 + p, crc16_calc(in + kHeaderLen, contentLen))) return COSRet::RECEIVE_DATA_INVALID;
    // The first content byte is the status and the rest is the reply data, so content 00 AA gives
    // status 00 and data AA.
    static_cast<CmdSet_SModule*>(reply)->m_status = in[kHeaderLen];
    return deliverReply(reply, in + kHeaderLen + 1, contentLen - 1);
}

uint32_t CmdProtocal_SerialLockFPModule::unwrapCmd_BinStream(const CmdCryptParam*, ProtocalParam*,
                                                             const unsigned char* in, uint64_t inLen, CmdSet* reply) {
    return takeBytes(in, inLen, reply);
}
