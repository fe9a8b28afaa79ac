/*
 * Commands go out as packets that start with the send magic, built by OstrelExFrame (lengthPacket
 * for APDUs and streams, build for extended Ostrel) and handed out by putOutput. Every answer
 * passes through answerOf, which checks the receive magic and that all announced LEN bytes
 * arrived; the unwraps then use only the LEN bytes after the 7-byte header. getHeaderLen and
 * getLenAfterHeader let a reader take the header first and learn how much more to read. The
 * parameter block is only checked for null, since both magics are static members of
 * ProtocalParam_DiskQX206.
 */
#include "COSAPI/commands/CmdProtocal_DiskQX206.h"

#include <cstring>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_OstrelEx.h"
#include "COSAPI/commands/OstrelExFrame.h"
#include "COSAPI/commands/ProtocalParam_DiskQX206.h"

using F = CmdProtocal_DiskQX206;
const F::Kind F::kKinds[] = {
    {CmdKind::UKeyEx, &F::wrapCmd_UKeyEx, &F::unwrapCmd_UKeyEx},
    {CmdKind::BinStream, &F::wrapCmd_BinStream, &F::unwrapCmd_BinStream},
    {CmdKind::OstrelEx, &F::wrapCmd_OstrelEx, &F::unwrapCmd_OstrelEx},
};

CmdProtocal_DiskQX206::CmdProtocal_DiskQX206() : CmdProtocalKinds(kKinds) {}

CmdProtocal_DiskQX206::~CmdProtocal_DiskQX206() = default;

namespace {

using Param = ProtocalParam_DiskQX206;
constexpr uint64_t kMagicLen = Param::kMagicLen;

// The packet's answer bytes: the first LEN + 7 of the c received, which must
// begin with the receive magic and hold all LEN bytes.
uint32_t answerOf(ProtocalParam* param, const unsigned char* in, uint64_t inLen, uint64_t* length) {
    if (param == nullptr || in == nullptr) return COSRet::ARGUMENTBAD;
    ByteReader r(in, inLen);
    // r.ok() is tested before memcmp, so an answer too short for magic and LEN is refused before
    // the magic pointer is used.
    const unsigned char* magic = r.bytes(kMagicLen);
    const uint16_t len = r.be16();
    if (!r.ok() || memcmp(magic, Param::m_magic_number_recv, kMagicLen) != 0) return COSRet::RECEIVE_DATA_INVALID;
    // Bytes received past LEN are ignored. With 20 bytes received, LEN 10 uses bytes 7 to 16,
    // while LEN 15 would need 22 bytes and fails with the reader's status.
    if (!r.need(len)) return r.status();
    *length = len;
    return COSRet::OK;
}

}  // namespace

uint32_t CmdProtocal_DiskQX206::getHeaderLen(uint64_t* length) {
    if (length == nullptr) return COSRet::ARGUMENTBAD;
    *length = kHeaderLen;
    return COSRet::OK;
}

uint32_t CmdProtocal_DiskQX206::getLenAfterHeader(const unsigned char* header, uint64_t headerLen, uint64_t* rest) {
    if (header == nullptr || rest == nullptr) return COSRet::ARGUMENTBAD;
    ByteReader r(header, headerLen);
    const unsigned char* magic = r.bytes(kMagicLen);
    const uint16_t len = r.be16();
    // Unlike answerOf, this does not check that the LEN bytes are present, so it works on the
    // header alone.
    if (!r.ok() || memcmp(magic, Param::m_magic_number_recv, kMagicLen) != 0) return COSRet::RECEIVE_DATA_INVALID;
    *rest = len;
    return COSRet::OK;
}

uint32_t CmdProtocal_DiskQX206::wrapCmd_UKeyEx(const CmdCryptParam*, ProtocalParam* param, const CmdSet* cmd,
                                               unsigned char* out, uint64_t* outLen) {
    if (param == nullptr || outLen == nullptr) return COSRet::ARGUMENTBAD;
    const CmdSet_Apdu* apdu = static_cast<const CmdSet_Apdu*>(cmd);
    uint64_t length = 0;
    // The first serialize only sizes the APDU, so that lengthPacket can write the length field and
    // reserve room. The second serialize fills that room at the offset at.
    uint32_t ret = apdu->serialize(nullptr, &length);
    if (ret != COSRet::OK) return ret;
    SecretBytes packet;
    uint64_t at = 0;
    ret = OstrelExFrame::lengthPacket(Param::m_magic_number_send, kMagicLen, length, packet, &at);
    if (ret == COSRet::OK) ret = apdu->serialize(packet.data() + at, &length);
    if (ret != COSRet::OK) return ret;
    return putOutput(packet.data(), packet.size(), out, outLen);
}

uint32_t CmdProtocal_DiskQX206::wrapCmd_BinStream(const CmdCryptParam*, ProtocalParam* param, const CmdSet* cmd,
                                                  unsigned char* out, uint64_t* outLen) {
    const CmdSet_Bytes* c = static_cast<const CmdSet_Bytes*>(cmd);
    // A null m_data is refused even when m_dataLen is 0, so an empty stream still needs a non-null
    // pointer.
    if (param == nullptr || outLen == nullptr || c->m_data == nullptr) return COSRet::ARGUMENTBAD;
    SecretBytes packet;
    uint64_t at = 0;
    const uint32_t ret = OstrelExFrame::lengthPacket(Param::m_magic_number_send, kMagicLen, c->m_dataLen, packet, &at);
    if (ret != COSRet::OK) return ret;
    if (c->m_dataLen > 0) memcpy(packet.data() + at, c->m_data, c->m_dataLen);
    return putOutput(packet.data(), packet.size(), out, outLen);
}

uint32_t CmdProtocal_DiskQX206::wrapCmd_OstrelEx(const CmdCryptParam*, ProtocalParam* param, const CmdSet* cmd,
                                                 unsigned char* out, uint64_t* outLen) {
    if (param == nullptr || outLen == nullptr) return COSRet::ARGUMENTBAD;
    SecretBytes packet;
    const uint32_t ret =
        OstrelExFrame::build(Param::m_magic_number_send, kMagicLen, *static_cast<const CmdSet_OstrelEx*>(cmd), packet);
    if (ret != COSRet::OK) return ret;
    return putOutput(packet.data(), packet.size(), out, outLen);
}

uint32_t CmdProtocal_DiskQX206::unwrapCmd_UKeyEx(const CmdCryptParam*, ProtocalParam* param, const unsigned char* in,
                                                 uint64_t inLen, CmdSet* reply) {
    uint64_t len = 0;
    const uint32_t ret = answerOf(param, in, inLen, &len);
    if (ret != COSRet::OK) return ret;
    // The status word is taken from the end of the LEN bytes, not from the end of what was
    // received.
    return deliverStatusWordReply(in + kHeaderLen, len, &static_cast<CmdSet_Apdu*>(reply)->m_sw, reply);
}

uint32_t CmdProtocal_DiskQX206::unwrapCmd_BinStream(const CmdCryptParam*, ProtocalParam* param, const unsigned char* in,
                                                    uint64_t inLen, CmdSet* reply) {
    uint64_t len = 0;
    const uint32_t ret = answerOf(param, in, inLen, &len);
    if (ret != COSRet::OK) return ret;
    // Only the LEN answer bytes reach the reply, and trailing bytes are dropped.
    return deliverReply(reply, in + kHeaderLen, len);
}

uint32_t CmdProtocal_DiskQX206::unwrapCmd_OstrelEx(const CmdCryptParam*, ProtocalParam* param, const unsigned char* in,
                                                   uint64_t inLen, CmdSet* reply) {
    uint64_t len = 0;
    const uint32_t ret = answerOf(param, in, inLen, &len);
    // open gets the packet from its receive magic onward, cut to the header plus LEN, so any
    // padding after the answer never reaches it.
    if (ret != COSRet::OK) return ret;
    // The payload and its CRC within the LEN bytes.
    return OstrelExFrame::open(Param::m_magic_number_recv, kMagicLen, in, kHeaderLen + len, reply);
}
