/*
 * Builds the transfers that carry commands to the sector-based disks and parses the sectors they
 * answer with. A write either wraps the command into a request sector (total length, body, CRC-16,
 * trailer) through commandHead and putSector, or sends raw bytes. In both cases putTransfer puts
 * the CDB in front and encrypts with sectorCipher when a key block is given; a read (direction 0)
 * sends the CDB alone. Replies go through openBytes, which decrypts into a Plain, and readReply,
 * which spots the busy marker, parses the header and checks the CRC. The base framer serves the
 * first four kinds and its subclass all five.
 */
#include "COSAPI/commands/CmdProtocal_Tulm.h"

#include <cstring>
#include <iterator>
#include <vector>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/DeviceIo/CommUtility/alg_cipher.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdCryptParam.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_Ostrel.h"
#include "COSAPI/commands/CmdSet_UKeyBin.h"
#include "COSAPI/commands/ProtocalParam_Tulm.h"

const unsigned char CmdProtocal_Tulm::kTrailer[4] = {0xF6, 0x28, 0x55, 0xAA};
const unsigned char CmdProtocal_Tulm::kBusy[4] = {0x00, 0xD0, 0x00, 0x01};

using F = CmdProtocal_Tulm;
// Order matters: the pre-built APDU kind must stay last, because the base constructor takes every
// row but the final one.
const F::Kind F::kKinds[] = {
    {CmdKind::Ostrel, &F::wrapCmd_Ostrel, &F::unwrapCmd_Ostrel},
    {CmdKind::UKey, &F::wrapCmd_Apdu, &F::unwrapCmd_Apdu},
    {CmdKind::UKeyEx, &F::wrapCmd_Apdu, &F::unwrapCmd_Apdu},
    {CmdKind::BinStream, &F::wrapCmd_BinStream, &F::unwrapCmd_BinStream},
    {CmdKind::UKeyBin, &F::wrapCmd_UKeyBin, &F::unwrapCmd_UKeyBin},
};

namespace {

constexpr uint64_t kTotalLen = 2;  // the sector's leading length field

// The ProtocalParam is reinterpreted as sector parameters, so callers must hand this framer a
// ProtocalParam_Sector.
const ProtocalParam_Sector* sectorParam(ProtocalParam* param) {
    return reinterpret_cast<const ProtocalParam_Sector*>(param);
}

// AES-256-ECB without padding under the first 32 bytes of the block's key buffer.
uint32_t sectorCipher(const CmdCryptParam* crypt, const unsigned char* in, uint64_t length, unsigned char* out,
                      bool encrypt) {
    // outLen starts at the input length: with no padding the output is exactly as long as the
    // input.
    uint64_t outLen = length;
    // A null key goes to the cipher with length zero rather than with the buffer size.
    const size_t keyLen = crypt->m_key != nullptr ? CMDCRYPT_BUFFER_SIZE : 0;
    return COSCommon_CommUtilRetConvert(
        CommUtil_aes256_ecb(crypt->m_key, keyLen, in, length, out, &outLen, 0, encrypt ? 1 : 0));
}

// The arguments every wrap step needs.
uint32_t wrapArgs(ProtocalParam* param, const uint64_t* outLen) {
    if (param == nullptr || outLen == nullptr) return COSRet::ARGUMENTBAD;
    const ProtocalParam_Sector* p = sectorParam(param);
    // The CDB's length travels in one byte.
    if (p->m_cdb == nullptr || p->m_cdbLen > 0xFF) return COSRet::ARGUMENTBAD;
    return COSRet::OK;
}

// Transfer bytes: CDB length, CDB, then when writing the payload (encrypted
// under the key block when one is given); handed out by the two-call rule.
uint32_t putTransfer(const CmdCryptParam* crypt, const ProtocalParam_Sector& p, bool writing,
                     const unsigned char* payload, uint64_t payloadLen, unsigned char* out, uint64_t* outLen) {
    // The transfer is the CDB length byte, the CDB, then the payload. A read with a 10-byte CDB is
    // 11 bytes; a write with the same CDB is 11 bytes plus the whole sector.
    const uint64_t head = 1 + p.m_cdbLen;
    // Reads send no payload, whatever was passed in.
    if (!writing) payloadLen = 0;
    if (payloadLen > CMDSET_INDATA_SIZE) return COSRet::BUFFER_TOO_SMALL;
    SecretBytes transfer;
    uint32_t ret = COSAPI_TryAlloc([&] { transfer.resize(head + payloadLen); });
    if (ret != COSRet::OK) return ret;
    transfer[0] = static_cast<unsigned char>(p.m_cdbLen);
    if (p.m_cdbLen > 0) memcpy(transfer.data() + 1, p.m_cdb, p.m_cdbLen);
    // Encryption happens only on writes with a key block; a write without one copies the payload
    // in plain.
    if (writing && crypt != nullptr) {
        ret = sectorCipher(crypt, payload, payloadLen, transfer.data() + head, true);
        if (ret != COSRet::OK) return ret;
    } else if (payloadLen > 0) {
        memcpy(transfer.data() + head, payload, payloadLen);
    }
    return CmdProtocal::putOutput(transfer.data(), transfer.size(), out, outLen);
}

// A request sector around the body head ‖ data, then the transfer. A read
// (direction 0) carries no sector.
uint32_t putSector(const CmdCryptParam* crypt, const ProtocalParam_Sector& p, const unsigned char* head,
                   uint64_t headLen, const unsigned char* data, uint64_t dataLen, unsigned char* out,
                   uint64_t* outLen) {
    // This is checked on its own first, so the sums below cannot wrap around.
    if (dataLen > CmdProtocal_Tulm::kMaxTotal) return COSRet::DATA_LEN_ERROR;
    const uint64_t bodyLen = headLen + dataLen;
    const uint64_t total = bodyLen + CmdProtocal_Tulm::kCrcLen;
    // The sector must keep the trailer's four bytes free. With the 8-byte command head, data can
    // be at most 508 - 2 - 8 - 2 = 496 bytes; a byte stream with no head can be at most 504 bytes.
    if (total > CmdProtocal_Tulm::kMaxTotal || kTotalLen + total > CmdProtocal_Tulm::kTrailerAt)
        return COSRet::DATA_LEN_ERROR;
    // The plain sector carries the command's data (a PIN, a key).
    SecretArray<SECTOR_LEN> plain;
    unsigned char* sector = plain.bytes;
    // Example: an Ostrel command with 10 data bytes has an 18-byte body. Total is 20, so the
    // sector starts 00 14, the body fills offsets 2 to 19, and the CRC sits at offsets 20 and 21.
    sector[0] = static_cast<unsigned char>(total >> 8);
    sector[1] = static_cast<unsigned char>(total);
    if (headLen > 0) memcpy(sector + kTotalLen, head, headLen);
    if (dataLen > 0) memcpy(sector + kTotalLen + headLen, data, dataLen);
    // The CRC covers the body only, not the leading total.
    const uint16_t crc = CmdProtocal::crc16_calc(sector + kTotalLen, bodyLen);
    sector[kTotalLen + bodyLen] = static_cast<unsigned char>(crc >> 8);
    sector[kTotalLen + bodyLen + 1] = static_cast<unsigned char>(crc);
    // The trailer always sits at offset 508, however short the body is.
    memcpy(sector + CmdProtocal_Tulm::kTrailerAt, CmdProtocal_Tulm::kTrailer, sizeof(CmdProtocal_Tulm::kTrailer));
    // The whole sector, not just its used part, becomes the payload.
    return putTransfer(crypt, p, true, sector, plain.size(), out, outLen);
}

// Body head of a command sector: 55 AA 00 cmd 00 00 n.
void commandHead(unsigned char cmd, uint64_t n, unsigned char (&head)[CmdProtocal_Tulm::kHeaderLen]) {
    // A length over 16 bits loses its high bits here, but putSector's limits refuse such commands
    // before any sector goes out.
    const unsigned char h[CmdProtocal_Tulm::kHeaderLen] = {
        0x55, 0xAA, 0x00, cmd, 0x00, 0x00, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    memcpy(head, h, sizeof(h));
}

// A serialized APDU in its sector.
template <class Apdu>
uint32_t putApdu(const CmdCryptParam* crypt, ProtocalParam* param, const Apdu& apdu, unsigned char* out,
                 uint64_t* outLen) {
    const ProtocalParam_Sector& p = *sectorParam(param);
    // A read sends only the CDB; the APDU is not serialized.
    if (p.m_direction == 0) return putTransfer(crypt, p, false, nullptr, 0, out, outLen);
    uint64_t length = 0;
    // Serialization takes two calls: the first, with a null buffer, reports the length; the second
    // fills a buffer of that size.
    uint32_t ret = apdu.serialize(nullptr, &length);
    if (ret != COSRet::OK) return ret;
    // Too long an APDU is refused before allocating; putSector later applies the tighter sector
    // limit.
    if (length > CmdProtocal_Tulm::kMaxTotal) return COSRet::DATA_LEN_ERROR;
    SecretBytes bytes;
    ret = COSAPI_TryAlloc([&] { bytes.resize(length); });
    if (ret != COSRet::OK) return ret;
    ret = apdu.serialize(bytes.data(), &length);
    if (ret != COSRet::OK) return ret;
    unsigned char head[CmdProtocal_Tulm::kHeaderLen];
    // An APDU's head uses command byte 00.
    commandHead(0x00, length, head);
    return putSector(crypt, p, head, sizeof(head), bytes.data(), length, out, outLen);
}

// Received bytes, decrypted when a key block is given; the decrypted copy
// is cleared when it goes.
struct Plain {
    // bytes points either into the caller's input or into buffer, so a Plain must outlive any use
    // of bytes.
    const unsigned char* bytes = nullptr;
    uint64_t length = 0;
    SecretBytes buffer;
};

uint32_t openBytes(const CmdCryptParam* crypt, ProtocalParam* param, const unsigned char* in, uint64_t inLen,
                   Plain* plain) {
    if (param == nullptr || in == nullptr) return COSRet::ARGUMENTBAD;
    plain->length = inLen;
    // With no key block or no input there is nothing to decrypt: bytes borrows the caller's input
    // without a copy.
    if (crypt == nullptr || inLen == 0) {
        plain->bytes = in;
        return COSRet::OK;
    }
    uint32_t ret = COSAPI_TryAlloc([&] { plain->buffer.resize(inLen); });
    if (ret != COSRet::OK) return ret;
    // Decryption writes into the owned buffer and leaves the input untouched.
    ret = sectorCipher(crypt, in, inLen, plain->buffer.data(), false);
    if (ret != COSRet::OK) return ret;
    plain->bytes = plain->buffer.data();
    return COSRet::OK;
}

// A reply sector's fields, all inside the bytes received.
struct SectorReply {
    uint8_t cmd = 0;
    uint8_t status = 0;
    const unsigned char* field = nullptr;
    uint64_t fieldLen = 0;
};

uint32_t readReply(const Plain& plain, SectorReply* r) {
    // The busy marker is tested on the decrypted bytes, before any header field is parsed.
    if (plain.length >= sizeof(CmdProtocal_Tulm::kBusy) &&
        memcmp(plain.bytes, CmdProtocal_Tulm::kBusy, sizeof(CmdProtocal_Tulm::kBusy)) == 0)
        return COSRet::DEV_BUSY_READ_AGAIN;
    ByteReader reader(plain.bytes, plain.length);
    // The reads follow the reply layout: three skipped bytes, cmd, one skipped byte, status, a
    // 16-bit length, that many field bytes, then the CRC.
    reader.skip(3);
    r->cmd = reader.u8();
    reader.skip(1);
    r->status = reader.u8();
    r->fieldLen = reader.be16();
    r->field = reader.bytes(r->fieldLen);
    const uint16_t crc = reader.be16();
    if (!reader.ok()) return reader.status();
    // The CRC covers the 8 header bytes and the field. With LEN 4 it is taken over bytes 0 to 11
    // and read from bytes 12 and 13.
    if (crc != CmdProtocal::crc16_calc(plain.bytes, CmdProtocal_Tulm::kHeaderLen + r->fieldLen))
        return COSRet::RECEIVE_DATA_INVALID;
    return COSRet::OK;
}

// Decrypts and checks a sector reply.
uint32_t openReply(const CmdCryptParam* crypt, ProtocalParam* param, const unsigned char* in, uint64_t inLen,
                   Plain* plain, SectorReply* r) {
    const uint32_t ret = openBytes(crypt, param, in, inLen, plain);
    if (ret != COSRet::OK) return ret;
    return readReply(*plain, r);
}

}  // namespace

// The base framer leaves out the last row, the pre-built APDU kind.
CmdProtocal_Tulm::CmdProtocal_Tulm() : CmdProtocal_Tulm(std::size(kKinds) - 1) {}

CmdProtocal_Tulm::~CmdProtocal_Tulm() = default;

// The subclass uses every row, which adds the pre-built APDU kind.
CmdProtocal_ReriVuda::CmdProtocal_ReriVuda() : CmdProtocal_Tulm(std::size(kKinds)) {}

CmdProtocal_ReriVuda::~CmdProtocal_ReriVuda() = default;

// ---- wrap ----

uint32_t CmdProtocal_Tulm::wrapCmd_Ostrel(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd,
                                          unsigned char* out, uint64_t* outLen) {
    uint32_t ret = wrapArgs(param, outLen);
    if (ret != COSRet::OK) return ret;
    const CmdSet_Ostrel* c = static_cast<const CmdSet_Ostrel*>(cmd);
    if (c->m_dataLen > 0 && c->m_data == nullptr) return COSRet::ARGUMENTBAD;
    const ProtocalParam_Sector& p = *sectorParam(param);
    // A read carries only the CDB, whatever the command holds.
    if (p.m_direction == 0) return putTransfer(crypt, p, false, nullptr, 0, out, outLen);
    // With the raw flag the data go out as they are, with no sector, head or CRC.
    if (p.m_raw != 0) return putTransfer(crypt, p, true, c->m_data, c->m_dataLen, out, outLen);
    unsigned char head[kHeaderLen];
    commandHead(c->m_cmd, c->m_dataLen, head);
    return putSector(crypt, p, head, sizeof(head), c->m_data, c->m_dataLen, out, outLen);
}

uint32_t CmdProtocal_Tulm::wrapCmd_Apdu(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd,
                                        unsigned char* out, uint64_t* outLen) {
    uint32_t ret = wrapArgs(param, outLen);
    if (ret != COSRet::OK) return ret;
    const CmdSet_Apdu& apdu = *static_cast<const CmdSet_Apdu*>(cmd);
    // The APDU is checked before anything is built; the UKeyBin wrap goes straight to putApdu
    // without this check.
    ret = apdu.checkData();
    if (ret != COSRet::OK) return ret;
    return putApdu(crypt, param, apdu, out, outLen);
}

uint32_t CmdProtocal_Tulm::wrapCmd_UKeyBin(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd,
                                           unsigned char* out, uint64_t* outLen) {
    const uint32_t ret = wrapArgs(param, outLen);
    if (ret != COSRet::OK) return ret;
    return putApdu(crypt, param, *static_cast<const CmdSet_UKeyBin*>(cmd), out, outLen);
}

uint32_t CmdProtocal_Tulm::wrapCmd_BinStream(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd,
                                             unsigned char* out, uint64_t* outLen) {
    const uint32_t ret = wrapArgs(param, outLen);
    if (ret != COSRet::OK) return ret;
    const CmdSet_Bytes* c = static_cast<const CmdSet_Bytes*>(cmd);
    const ProtocalParam_Sector& p = *sectorParam(param);
    if (p.m_direction == 0) return putTransfer(crypt, p, false, nullptr, 0, out, outLen);
    // A byte stream must carry at least one byte, and its sector gets no command head.
    if (c->m_data == nullptr || c->m_dataLen == 0) return COSRet::ARGUMENTBAD;
    return putSector(crypt, p, nullptr, 0, c->m_data, c->m_dataLen, out, outLen);
}

// ---- unwrap ----

uint32_t CmdProtocal_Tulm::unwrapCmd_Ostrel(const CmdCryptParam* crypt, ProtocalParam* param, const unsigned char* in,
                                            uint64_t inLen, CmdSet* reply) {
    Plain plain;
    uint32_t ret = openBytes(crypt, param, in, inLen, &plain);
    if (ret != COSRet::OK) return ret;
    // Raw data are delivered as received, busy marker or not.
    if (sectorParam(param)->m_raw != 0) return deliverReply(reply, plain.bytes, plain.length);
    SectorReply r;
    // Sector replies pass the busy and CRC checks before cmd and status are copied.
    ret = readReply(plain, &r);
    if (ret != COSRet::OK) return ret;
    CmdSet_Ostrel* c = static_cast<CmdSet_Ostrel*>(reply);
    c->m_cmd = r.cmd;
    c->m_status = r.status;
    // Only the field is delivered; cmd and status go to their own members.
    return deliverReply(reply, r.field, r.fieldLen);
}

uint32_t CmdProtocal_Tulm::unwrapCmd_Apdu(const CmdCryptParam* crypt, ProtocalParam* param, const unsigned char* in,
                                          uint64_t inLen, CmdSet* reply) {
    Plain plain;
    SectorReply r;
    const uint32_t ret = openReply(crypt, param, in, inLen, &plain, &r);
    if (ret != COSRet::OK) return ret;
    // The field ends with the status word.
    if (r.fieldLen < 2) return COSRet::RECEIVE_DATA_INVALID;
    // Example: the field 01 02 90 00 sets m_sw to 0x9000 and delivers 01 02.
    static_cast<CmdSet_Apdu*>(reply)->m_sw =
        static_cast<uint16_t>((r.field[r.fieldLen - 2] << 8) | r.field[r.fieldLen - 1]);
    return deliverReply(reply, r.field, r.fieldLen - 2);
}

uint32_t CmdProtocal_Tulm::unwrapCmd_UKeyBin(const CmdCryptParam* crypt, ProtocalParam* param, const unsigned char* in,
                                             uint64_t inLen, CmdSet* reply) {
    Plain plain;
    SectorReply r;
    const uint32_t ret = openReply(crypt, param, in, inLen, &plain, &r);
    if (ret != COSRet::OK) return ret;
    // The whole field, status bytes included, is delivered.
    return deliverReply(reply, r.field, r.fieldLen);
}

uint32_t CmdProtocal_Tulm::unwrapCmd_BinStream(const CmdCryptParam* crypt, ProtocalParam* param,
                                               const unsigned char* in, uint64_t inLen, CmdSet* reply) {
    // Unlike the other sector replies, the delivered bytes start at the header: with LEN 4 the
    // reply gets 12 bytes.
    Plain plain;
    SectorReply r;
    const uint32_t ret = openReply(crypt, param, in, inLen, &plain, &r);
    if (ret != COSRet::OK) return ret;
    // The header and the field, without the CRC.
    return deliverReply(reply, plain.bytes, kHeaderLen + r.fieldLen);
}
