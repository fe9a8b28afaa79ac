/*
 * Packs a CmdSet_OstrelEx into an extended Ostrel command packet behind a caller's magic, unpacks
 * an answer into a CmdSet_OstrelEx, and sizes the length-prefixed packet for an APDU or byte run.
 * open reads every field through a ByteReader, so an answer too short for a field makes r.ok()
 * false instead of reading past inLen.
 */
#include "COSAPI/commands/OstrelExFrame.h"

#include <cstring>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdProtocal.h"
#include "COSAPI/commands/CmdSet_OstrelEx.h"

namespace {
const unsigned char kMark[2] = {0x55, 0xAA};
constexpr uint64_t kMinLen = 9;  // LEN of an answer is above this
}  // namespace

uint32_t OstrelExFrame::build(const unsigned char* magic, uint64_t magicLen, const CmdSet_OstrelEx& cmd,
                              SecretBytes& packet) {
    if (magic == nullptr && magicLen > 0) return COSRet::ARGUMENTBAD;
    const uint64_t n = cmd.m_dataVec.size();
    if (n > kMaxDataLen) return COSRet::DATA_LEN_ERROR;
    // Magic, the 00 00 pair, header, data and CRC, all zero to start, so the pair needs no write:
    // a 5-byte magic with 3 data bytes gives 5 + 2 + 8 + 3 + 2 = 20 bytes.
    const uint32_t ret = COSAPI_TryAlloc([&] { packet.assign(magicLen + 2 + kHeaderLen + n + kCrcLen, 0); });
    if (ret != COSRet::OK) return ret;
    unsigned char* p = packet.data();
    if (magicLen > 0) memcpy(p, magic, magicLen);
    unsigned char* body = p + magicLen + 2;  // after 00 00
    const unsigned char head[kHeaderLen] = {kMark[0],
                                            kMark[1],
                                            0x00,
                                            cmd.m_cmd1,
                                            cmd.m_cmd2,
                                            cmd.m_cmd3,
                                            static_cast<unsigned char>(n >> 8),
                                            static_cast<unsigned char>(n)};
    memcpy(body, head, sizeof(head));
    if (n > 0) memcpy(body + kHeaderLen, cmd.m_dataVec.data(), n);
    const uint16_t crc = CmdProtocal::crc16_calc(body, kHeaderLen + n);
    body[kHeaderLen + n] = static_cast<unsigned char>(crc >> 8);
    body[kHeaderLen + n + 1] = static_cast<unsigned char>(crc);
    return COSRet::OK;
}

uint32_t OstrelExFrame::open(const unsigned char* magic, uint64_t magicLen, const unsigned char* in, uint64_t inLen,
                             CmdSet* reply) {
    if (in == nullptr || reply == nullptr || (magic == nullptr && magicLen > 0)) return COSRet::ARGUMENTBAD;
    ByteReader r(in, inLen);
    // Magic and LEN are taken before any check, and a short answer fails the test below through
    // r.ok(); LEN only has to be above 9 and is never matched against inLen.
    const unsigned char* lead = r.bytes(magicLen);
    const uint16_t len = r.be16();
    if (!r.ok() || (magicLen > 0 && memcmp(lead, magic, magicLen) != 0) || len <= kMinLen)
        return COSRet::RECEIVE_DATA_INVALID;
    const unsigned char* header = r.bytes(kHeaderLen);
    if (!r.ok() || memcmp(header, kMark, sizeof(kMark)) != 0) return COSRet::RECEIVE_DATA_INVALID;
    // Only header[4], between class and status, must be zero; header[2] is not examined.
    if (header[4] != 0x00) return COSRet::IN_DATA_INVALID;
    CmdSet_OstrelEx* c = static_cast<CmdSet_OstrelEx*>(reply);
    c->m_class = header[3] & 0x7F;
    c->m_status = header[5];
    // The header's n, not LEN, sets how many payload bytes are taken: bytes 00 05 take 5 payload
    // bytes and then the 2 CRC bytes.
    const uint64_t n = static_cast<uint64_t>(header[6]) << 8 | header[7];
    const unsigned char* payload = r.bytes(n);
    const uint16_t crc = r.be16();
    // Payload and CRC within the bytes received.
    if (!r.ok()) return r.status();
    // Header and payload lie next to each other in the input, so one CRC call spans the 8 + n
    // bytes.
    if (crc != CmdProtocal::crc16_calc(header, kHeaderLen + n)) return COSRet::DEV_RESEND_COMMAND;
    return CmdProtocal::deliverReply(reply, payload, n);
}

uint32_t OstrelExFrame::lengthPacket(const unsigned char* magic, uint64_t magicLen, uint64_t runLen,
                                     SecretBytes& packet, uint64_t* runAt) {
    if ((magic == nullptr && magicLen > 0) || runAt == nullptr) return COSRet::ARGUMENTBAD;
    if (runLen > kMaxDataLen) return COSRet::DATA_LEN_ERROR;
    // Only magic and the length field get written; the run stays zero for the caller to fill at
    // *runAt, offset 7 for a 5-byte magic.
    const uint32_t ret = COSAPI_TryAlloc([&] { packet.assign(magicLen + 2 + runLen, 0); });
    if (ret != COSRet::OK) return ret;
    if (magicLen > 0) memcpy(packet.data(), magic, magicLen);
    packet[magicLen] = static_cast<unsigned char>(runLen >> 8);
    packet[magicLen + 1] = static_cast<unsigned char>(runLen);
    *runAt = magicLen + 2;
    return COSRet::OK;
}
