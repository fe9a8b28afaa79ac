/*
 * Carries out the sector disks' device operations by sending vendor CDBs and Ostrel commands
 * through this->m_sender. Each public step checks readiness and builds a CDB, either fixed from
 * SectorDiskBlock or as a copy with the key index or sector range written in. It then goes through
 * vendorWrite, vendorRead or ostrelCommand, which pass the work to the Sector_ helpers with either
 * m_commandKey or no key. Host authentication chains getChallenge, generateAuthData and
 * innerExternalAuth, and m_vendorMode, set by the vendor-mode writes, tells uninitdevice whether
 * to close that mode first. DevAPI_HostAuthDisk maps the DevAPI hooks onto these steps and builds
 * device information from separate reads chosen by flag bits.
 */
#include "COSAPI/device/DevAPI_SectorDisk.h"

#include <cstring>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommRandom.h"
#include "COSAPI/DeviceIo/CommUtility/alg_cipher.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdControlParam.h"
#include "COSAPI/commands/CmdProtocal_Tulm.h"
#include "COSAPI/commands/SectorExchange.h"
#include "COSAPI/device/FPDiskDefaults.h"

namespace {

// Payloads of the vendor-mode write. Both are two bytes, so writeVendorMode uses sizeof(kOpen) as
// the length for either one.
const unsigned char kOpen[2] = {0xAA, 0x55};
const unsigned char kClose[2] = {0x55, 0xAA};
// Boot ROM switch payload. diskToLoader sends its characters without the terminating NUL (sizeof
// minus one), and vendorWrite fills the rest of the sector.
const char kBootRomText[] = "BOOTROM";

// Sectors holding length bytes.
uint64_t sectorsOf(uint64_t length) {
    // Rounds up to whole sectors: two sectors plus one byte gives 2 + 1 = 3, exactly two sectors
    // gives 2, and zero gives 0. isoWrite and isoRead reject a zero length before calling this.
    return length / SECTOR_LEN + (length % SECTOR_LEN != 0 ? 1 : 0);
}

// Maps the key index to one of the two built-in host keys from FPDiskDefaults. Any other index
// yields null, which generateAuthData turns into ARGUMENTBAD.
const unsigned char* hostKey(unsigned long keyIndex) {
    if (keyIndex == 0) return FPDiskDefaults::kHostKey0;
    if (keyIndex == 1) return FPDiskDefaults::kHostKey1;
    return nullptr;
}

}  // namespace

// The close is sent before the base uninit runs. Its result is discarded, so the device is
// released even if the close fails. The flag is cleared either way, so a later uninit does not try
// the close again.
template <class Sender>
uint32_t DevAPI_SectorDisk<Sender>::uninitdevice(void* device, void* context) {
    if (m_vendorMode) {
        (void)disconnectThirdParty(device, context);
        m_vendorMode = false;
    }
    return DevAPI::uninitdevice(device, context);
}

// Passes no control parameter to Sector_RawWrite, unlike ostrelCommand. The caller picks the key:
// the vendor-mode, boot ROM and authentication writes pass m_commandKey, while isoWrite and
// writeSerialBlock pass null.
template <class Sender>
uint32_t DevAPI_SectorDisk<Sender>::vendorWrite(void* device, void* context, const CmdCryptParam* key,
                                                const unsigned char* cdb, const unsigned char* payload, uint64_t length,
                                                uint64_t padTo) {
    return Sector_RawWrite(this->m_sender, device, context, key, nullptr, cdb, payload, length, padTo);
}

// Reads never carry a key or a control parameter, so every vendor read travels plain whatever
// m_commandKey holds.
template <class Sender>
uint32_t DevAPI_SectorDisk<Sender>::vendorRead(void* device, void* context, const unsigned char* cdb, uint64_t expected,
                                               CmdSet_Ostrel* reply) {
    return Sector_RawRead(this->m_sender, device, context, nullptr, nullptr, cdb, expected, reply);
}

template <class Sender>
uint32_t DevAPI_SectorDisk<Sender>::ostrelCommand(void* device, void* context, const CmdCryptParam* key, uint8_t cmd,
                                                  const unsigned char* data, uint64_t length, CmdSet_Ostrel* reply) {
    // Control parameter with its single field set to 1, handed to Sector_Command for every Ostrel
    // command this class sends.
    const CmdControlParam ctrl{1};
    return Sector_Command(this->m_sender, device, context, key, &ctrl, cmd, data, length, reply);
}

template <class Sender>
uint32_t DevAPI_SectorDisk<Sender>::formatByCommand(void* device, void* context) {
    // Sends kCmdFormat with no data. The reply object is local, so only the mapped status reaches
    // the caller.
    const uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    CmdSet_Ostrel reply;
    return ostrelCommand(device, context, m_commandKey, kCmdFormat, nullptr, 0, &reply);
}

template <class Sender>
uint32_t DevAPI_SectorDisk<Sender>::writeVendorMode(void* device, void* context, bool open) {
    uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    // On a failed write m_vendorMode keeps its previous value, so uninitdevice still sees the mode
    // as it was last confirmed.
    ret = vendorWrite(device, context, m_commandKey, SectorDiskBlock::kVendorMode, open ? kOpen : kClose, sizeof(kOpen),
                      SECTOR_LEN);
    if (ret == COSRet::OK) m_vendorMode = open;
    return ret;
}

template <class Sender>
uint32_t DevAPI_SectorDisk<Sender>::connectThirdParty(void* device, void* context) {
    // Both wrap writeVendorMode, so each success also updates the flag that uninitdevice checks.
    return writeVendorMode(device, context, true);
}

template <class Sender>
uint32_t DevAPI_SectorDisk<Sender>::disconnectThirdParty(void* device, void* context) {
    return writeVendorMode(device, context, false);
}

template <class Sender>
uint32_t DevAPI_SectorDisk<Sender>::diskToLoader(void* device, void* context) {
    const uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    // Unlike the ISO and serial-number writes, this write goes under m_commandKey.
    return vendorWrite(device, context, m_commandKey, SectorDiskBlock::kBootRom,
                       reinterpret_cast<const unsigned char*>(kBootRomText), sizeof(kBootRomText) - 1, SECTOR_LEN);
}

template <class Sender>
uint32_t DevAPI_SectorDisk<Sender>::readChallenge(void* device, void* context, unsigned char* out,
                                                  unsigned long* length) {
    uint32_t ret = this->checkReady(out, length);
    if (ret != COSRet::OK) return ret;
    CmdSet_Ostrel reply;
    // A whole sector is asked for, and the challenge is then copied from offset kChallengeAt (32).
    // A reply shorter than 32 + *length bytes leaves the ByteReader failed, and its status is what
    // is returned.
    ret = vendorRead(device, context, SectorDiskBlock::kChallengeRead, SECTOR_LEN, &reply);
    if (ret != COSRet::OK) return ret;
    ByteReader reader(reply.m_inData, reply.m_inDataLen);
    reader.skip(kChallengeAt);
    reader.copy(out, *length);
    return reader.status();
}

template <class Sender>
uint32_t DevAPI_SectorDisk<Sender>::generateAuthData(unsigned long keyIndex, const unsigned char* challenge,
                                                     uint64_t challengeLen, unsigned char* out, uint64_t* outLen) {
    // All checks come before any work. The challenge must be exactly kChallengeLen (32) bytes, and
    // the output must hold kAuthDataLen (64) bytes.
    if (challenge == nullptr || challengeLen != kChallengeLen || out == nullptr || outLen == nullptr)
        return COSRet::ARGUMENTBAD;
    if (*outLen < kAuthDataLen) return COSRet::BUFFER_TOO_SMALL;
    unsigned char r[kChallengeLen];
    // R is drawn fresh on each call, so the same challenge gives different authentication data
    // each time. R itself travels in clear in the first half of the output.
    uint32_t ret = COSCommon_CommUtilRetConvert(CommUtil_GenRandom(r, sizeof(r)));
    if (ret != COSRet::OK) return ret;
    unsigned char x[kChallengeLen];
    // x = challenge XOR R, byte by byte; x is what gets encrypted.
    for (uint64_t i = 0; i < kChallengeLen; ++i) x[i] = challenge[i] ^ r[i];
    const unsigned char* key = hostKey(keyIndex);
    if (key == nullptr) return COSRet::ARGUMENTBAD;
    unsigned char e[kChallengeLen];
    uint64_t eLen = sizeof(e);
    ret = COSCommon_CommUtilRetConvert(
        CommUtil_aes256_ecb(key, sizeof(FPDiskDefaults::kHostKey0), x, sizeof(x), e, &eLen, 0, 1));
    if (ret != COSRet::OK) return ret;
    // Output layout: bytes 0-31 are R and bytes 32-63 the ciphertext. *outLen is set to 64 only on
    // success.
    memcpy(out, r, sizeof(r));
    memcpy(out + sizeof(r), e, sizeof(e));
    *outLen = kAuthDataLen;
    return COSRet::OK;
}

template <class Sender>
uint32_t DevAPI_SectorDisk<Sender>::innerExternalAuth(void* device, void* context, unsigned long keyIndex,
                                                      const unsigned char* data, uint64_t length) {
    const uint32_t ret = this->checkReady(data);
    if (ret != COSRet::OK) return ret;
    // The data must be shorter than a sector because vendorWrite pads it to exactly one sector.
    // externalAuth's 64 bytes pass this check.
    if (length >= SECTOR_LEN) return COSRet::ARGUMENTBAD;
    unsigned char cdb[SECTOR_CDB_LEN];
    memcpy(cdb, SectorDiskBlock::kExternalAuth, SECTOR_CDB_LEN);
    // The key index is truncated to one byte and written into byte 3 of a local copy, so the
    // shared kExternalAuth table stays unchanged.
    cdb[3] = static_cast<unsigned char>(keyIndex);
    return vendorWrite(device, context, m_commandKey, cdb, data, length, SECTOR_LEN);
}

template <class Sender>
uint32_t DevAPI_SectorDisk<Sender>::externalAuth(void* device, void* context, unsigned long keyIndex) {
    uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    unsigned char challenge[kChallengeLen];
    unsigned long challengeLen = sizeof(challenge);
    // Goes through the virtual getChallenge, so the subclass decides where the challenge comes
    // from; DevAPI_HostAuthDisk uses readChallenge. Exactly 32 bytes are asked for.
    ret = this->getChallenge(device, context, challenge, &challengeLen);
    if (ret != COSRet::OK) return ret;
    unsigned char data[kAuthDataLen];
    uint64_t dataLen = sizeof(data);
    // The same keyIndex picks the host key here and is also written into the CDB by
    // innerExternalAuth.
    ret = generateAuthData(keyIndex, challenge, sizeof(challenge), data, &dataLen);
    if (ret != COSRet::OK) return ret;
    return innerExternalAuth(device, context, keyIndex, data, dataLen);
}

template <class Sender>
uint32_t DevAPI_SectorDisk<Sender>::isoWrite(void* device, void* context, const DevAPI_ISOWriteArgs& args) {
    uint32_t ret = this->checkReady(args.data);
    if (ret != COSRet::OK) return ret;
    // The CDB carries a sector number, offset / SECTOR_LEN, so only aligned offsets are accepted.
    // A zero length is refused as well.
    if (args.length == 0 || args.offset % SECTOR_LEN != 0) return COSRet::ARGUMENTBAD;
    const uint64_t count = sectorsOf(args.length);
    unsigned char cdb[SECTOR_CDB_LEN];
    // The CDB is built before the size limit is checked, so a range that Sector_RangeCdb rejects
    // reports its own error first.
    ret = Sector_RangeCdb(SectorDiskBlock::kIsoWrite, args.offset / SECTOR_LEN, count, cdb);
    if (ret != COSRet::OK) return ret;
    // More does not fit the sender's transfer buffer.
    if (count > SECTOR_MAX_WRITE_SECTORS) return COSRet::BUFFER_TOO_SMALL;
    // Sent with a null key. padTo is count sectors, so a length of two sectors plus one byte is
    // zero-filled to three full sectors.
    return vendorWrite(device, context, nullptr, cdb, args.data, args.length, count * SECTOR_LEN);
}

template <class Sender>
uint32_t DevAPI_SectorDisk<Sender>::isoRead(void* device, void* context, const DevAPI_ISOReadArgs& args) {
    uint32_t ret = this->checkReady(args.length);
    if (ret != COSRet::OK) return ret;
    const unsigned long wanted = *args.length;
    if (wanted == 0) return COSRet::ARGUMENTBAD;
    const uint64_t count = sectorsOf(wanted);
    unsigned char cdb[SECTOR_CDB_LEN];
    // The first sector is offset / SECTOR_LEN, rounded down, and the copy below starts at that
    // sector's first byte.
    ret = Sector_RangeCdb(SectorDiskBlock::kIsoRead, args.offset / SECTOR_LEN, count, cdb);
    if (ret != COSRet::OK) return ret;
    if (count > SECTOR_MAX_READ_SECTORS) return COSRet::BUFFER_TOO_SMALL;
    CmdSet_Ostrel reply;
    ret = vendorRead(device, context, cdb, count * SECTOR_LEN, &reply);
    if (ret != COSRet::OK) return ret;
    // Every sector asked for must have come.
    if (reply.m_inDataLen < count * SECTOR_LEN) return COSRet::RECEIVE_DATA_INVALID;
    // Only the wanted bytes are copied, not the rest of the last sector. A null buffer still
    // performs the read and its length check.
    if (args.buffer != nullptr) memcpy(args.buffer, reply.m_inData, wanted);
    return COSRet::OK;
}

template <class Sender>
uint32_t DevAPI_SectorDisk<Sender>::writeSerialBlock(void* device, void* context, const unsigned char* serial,
                                                     unsigned long length) {
    const uint32_t ret = this->checkReady(serial);
    if (ret != COSRet::OK) return ret;
    // The length travels in one byte.
    if (length > kMaxSerialLen) return COSRet::ARGUMENTBAD;
    // The block starts zeroed. Byte 0 holds the length, bytes 1 to length hold the serial, and the
    // bytes not written stay zero.
    unsigned char block[SECTOR_LEN] = {};
    block[0] = static_cast<unsigned char>(length);
    if (length > 0) memcpy(block + 1, serial, length);
    // The trailer from CmdProtocal_Tulm goes at its fixed offset kTrailerAt in the sector.
    memcpy(block + CmdProtocal_Tulm::kTrailerAt, CmdProtocal_Tulm::kTrailer, sizeof(CmdProtocal_Tulm::kTrailer));
    return vendorWrite(device, context, nullptr, SectorDiskBlock::kSerialWrite, block, sizeof(block), SECTOR_LEN);
}

template <class Sender>
uint32_t DevAPI_SectorDisk<Sender>::readSerialNumber(void* device, void* context, _COSAPI_DevInfo* info) {
    CmdSet_Ostrel reply;
    uint32_t ret = vendorRead(device, context, SectorDiskBlock::kSerialRead, SECTOR_LEN, &reply);
    if (ret != COSRet::OK) return ret;
    // The field is cleared before parsing, so every error path below leaves it all zero. The limit
    // of sizeof - 1 keeps at least one zero after the serial.
    memset(info->pbSerialNumber, 0, sizeof(info->pbSerialNumber));
    ByteReader reader(reply.m_inData, reply.m_inDataLen);
    const uint8_t n = reader.u8();
    // reader.ok() gates the size check. If the length byte itself was missing, bytes(n) below
    // fails too and its status is returned instead.
    if (reader.ok() && n > sizeof(info->pbSerialNumber) - 1) return COSRet::BUFFER_TOO_SMALL;
    const unsigned char* serial = reader.bytes(n);
    if (!reader.ok()) return reader.status();
    memcpy(info->pbSerialNumber, serial, n);
    return COSRet::OK;
}

template <class Sender>
uint32_t DevAPI_SectorDisk<Sender>::readVersion(void* device, void* context, _COSAPI_DevInfo* info) {
    constexpr uint64_t kTextChars = 24;
    CmdSet_Ostrel reply;
    uint32_t ret = vendorRead(device, context, SectorDiskBlock::kVersionRead, SECTOR_LEN, &reply);
    if (ret != COSRet::OK) return ret;
    ByteReader reader(reply.m_inData, reply.m_inDataLen);
    // The reply starts with the version word, copied raw into ulCOSVersion, followed by 2 * 24 =
    // 48 bytes of text in two-byte units.
    const unsigned char* version = reader.bytes(sizeof(info->ulCOSVersion));
    const unsigned char* text = reader.bytes(2 * kTextChars);
    if (!reader.ok()) return reader.status();
    memcpy(&info->ulCOSVersion, version, sizeof(info->ulCOSVersion));
    memset(info->szDeviceText, 0, sizeof(info->szDeviceText));
    // Only the first byte of each two-byte unit is kept. For example, text bytes 'A',0,'B',0
    // become "AB" in szDeviceText, which was zeroed beforehand.
    for (uint64_t i = 0; i < kTextChars; ++i) info->szDeviceText[i] = static_cast<char>(text[2 * i]);
    return COSRet::OK;
}

template <class Sender>
uint32_t DevAPI_HostAuthDisk<Sender>::getSupportedDevInfo(unsigned int* mask) {
    // Reports the mask fixed at construction; no device exchange takes place.
    if (mask == nullptr) return COSRet::ARGUMENTBAD;
    *mask = m_supported;
    return COSRet::OK;
}

template <class Sender>
uint32_t DevAPI_HostAuthDisk<Sender>::getDeviceInfo(void* device, void* context, unsigned int flags,
                                                    _COSAPI_DevInfo* info) {
    // Readiness and the flag check come first. The groups are then fetched in order: serial,
    // version, module version, extension data. The first failure returns at once and leaves the
    // fields already filled in info.
    uint32_t ret = this->checkReady(info);
    if (ret == COSRet::OK) ret = this->checkDevInfoFlags(flags);
    if (ret != COSRet::OK) return ret;
    if ((flags & COSAPI_DEVINFO_SERIALNUMBER) != 0) {
        ret = this->readSerialNumber(device, context, info);
        if (ret != COSRet::OK) return ret;
    }
    // One readVersion call serves both the version bit and the device-text bit.
    if ((flags & (COSAPI_DEVINFO_COSVERSION | COSAPI_DEVINFO_DEVICETEXT)) != 0) {
        ret = this->readVersion(device, context, info);
        if (ret != COSRet::OK) return ret;
    }
    if ((flags & COSAPI_DEVINFO_MODULEVERSION) != 0) {
        CmdSet_Ostrel reply;
        ret = this->ostrelCommand(device, context, this->m_commandKey, kCmdModuleVersion, nullptr, 0, &reply);
        if (ret != COSRet::OK) return ret;
        // A text up to its first NUL or the end of the data.
        const void* nul = memchr(reply.m_inData, 0, reply.m_inDataLen);
        const uint64_t length =
            nul != nullptr ? static_cast<const unsigned char*>(nul) - reply.m_inData : reply.m_inDataLen;
        // The text and its terminator must fit. For example, data "V1.0" followed by NUL and more
        // bytes gives length 4 and copies four characters.
        if (length > sizeof(info->szModuleVersion) - 1) return COSRet::RECEIVE_DATA_INVALID;
        memcpy(info->szModuleVersion, reply.m_inData, length);
        info->szModuleVersion[length] = '\0';
    }
    if ((flags & COSAPI_DEVINFO_EXTINFO) != 0) {
        CmdSet_Ostrel reply;
        ret = this->ostrelCommand(device, context, this->m_commandKey, kCmdExtInfo, nullptr, 0, &reply);
        if (ret != COSRet::OK) return ret;
        // Extension data over kMaxExtInfo (32) bytes is rejected before the field is touched.
        // Shorter data leaves the rest of pbExtInfo zero.
        if (reply.m_inDataLen > kMaxExtInfo) return COSRet::BUFFER_TOO_SMALL;
        memset(info->pbExtInfo, 0, sizeof(info->pbExtInfo));
        if (reply.m_inDataLen > 0) memcpy(info->pbExtInfo, reply.m_inData, reply.m_inDataLen);
    }
    return COSRet::OK;
}

template <class Sender>
uint32_t DevAPI_HostAuthDisk<Sender>::getChallenge(void* device, void* context, unsigned char* out,
                                                   unsigned long* length) {
    return this->readChallenge(device, context, out, length);
}

template <class Sender>
uint32_t DevAPI_HostAuthDisk<Sender>::onClearCOS(void* device, void* context) {
    // Each hook here forwards to the DevAPI_SectorDisk step for the same job. Clearing the COS
    // means switching the disk to its boot ROM.
    return this->diskToLoader(device, context);
}

template <class Sender>
uint32_t DevAPI_HostAuthDisk<Sender>::onExternalAuth(void* device, void* context, unsigned long keyIndex) {
    return this->externalAuth(device, context, keyIndex);
}

template <class Sender>
uint32_t DevAPI_HostAuthDisk<Sender>::onWriteISO(void* device, void* context, const DevAPI_ISOWriteArgs& args) {
    return this->isoWrite(device, context, args);
}

template <class Sender>
uint32_t DevAPI_HostAuthDisk<Sender>::onReadISO(void* device, void* context, const DevAPI_ISOReadArgs& args) {
    return this->isoRead(device, context, args);
}

// Explicit instantiations for the two sender kinds, matching the extern template declarations in
// the header.
template class DevAPI_SectorDisk<BaseAPIEx_Tulm>;
template class DevAPI_SectorDisk<BaseAPIEx_ReriVuda>;
template class DevAPI_HostAuthDisk<BaseAPIEx_Tulm>;
template class DevAPI_HostAuthDisk<BaseAPIEx_ReriVuda>;
