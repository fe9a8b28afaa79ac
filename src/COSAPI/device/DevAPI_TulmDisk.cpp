/*
 * Gives the Tulm disk its device side on top of the sector-disk base. initdevice takes the
 * sender's lock, reads a 32-byte disk random, reverses it into an AES-256 key, and writes the
 * marker block under it before opening the vendor mode. getDeviceInfo sends Ostrel commands under
 * m_commandKey for the version and the serial number, and getDiskInfo reads one sector and parses
 * it. The two static parsers keep no state and work on any reply buffer.
 */
#include "COSAPI/device/DevAPI_TulmDisk.h"

#include <cstring>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdCryptParam.h"
#include "COSAPI/device/FPDiskDefaults.h"

namespace {

// The version text is searched for these two characters; there is no NUL, so sizeof is 2.
const unsigned char kVersionMark[2] = {'-', 'v'};

// The constant block the disk recognises once it has decrypted it.
void markerBlock(unsigned char (&block)[SECTOR_LEN]) {
    // The block is zero-filled first, so every byte not set below is 0. The texts are copied
    // without their NUL (sizeof less 1).
    memset(block, 0, sizeof(block));
    memcpy(block + FPDiskDefaults::kMarkerTextAt, FPDiskDefaults::kMarkerText, sizeof(FPDiskDefaults::kMarkerText) - 1);
    block[FPDiskDefaults::kMarkerByteAt] = FPDiskDefaults::kMarkerByte;
    memcpy(block + FPDiskDefaults::kMarkerFirmAt, FPDiskDefaults::kMarkerFirm, sizeof(FPDiskDefaults::kMarkerFirm) - 1);
}

// n bytes of text and a NUL.
template <size_t N>
void putText(char (&to)[N], const unsigned char* from) {
    // Exactly N-1 bytes are copied, so from must hold that many. For szText1[9] that is 8 bytes,
    // then the NUL at index 8.
    memcpy(to, from, N - 1);
    to[N - 1] = '\0';
}

}  // namespace

DevAPI_TulmDisk::DevAPI_TulmDisk(BaseAPIEx_Tulm* sender) : DevAPI_SectorDisk(sender, Sector_OwnKey(sender)) {}

DevAPI_TulmDisk::~DevAPI_TulmDisk() = default;

uint32_t DevAPI_TulmDisk::getSupportedDevInfo(unsigned int* mask) {
    if (mask == nullptr) return COSRet::ARGUMENTBAD;
    *mask = kSupported;
    return COSRet::OK;
}

uint32_t DevAPI_TulmDisk::parseVersion(const unsigned char* text, uint64_t length, unsigned char (&word)[4]) {
    if (text == nullptr || length < sizeof(kVersionMark)) return COSRet::RECEIVE_DATA_INVALID;
    // The search stops at the first match. With no match, p ends where fewer than two bytes
    // remain, so the length check below rejects it.
    uint64_t p = 0;
    while (p + sizeof(kVersionMark) <= length && memcmp(text + p, kVersionMark, sizeof(kVersionMark)) != 0) ++p;
    // The mark, and the five characters after its first one.
    if (p + 6 > length) return COSRet::RECEIVE_DATA_INVALID;
    // For "AB-v1.23" (8 bytes) the mark is at 2 and p+6 is 8, not past the end. The characters at
    // 4, 6 and 7 then give the word 1, 0, 2, 3.
    word[0] = static_cast<unsigned char>(text[p + 2] - '0');
    word[1] = 0;
    word[2] = static_cast<unsigned char>(text[p + 4] - '0');
    word[3] = static_cast<unsigned char>(text[p + 5] - '0');
    return COSRet::OK;
}

uint32_t DevAPI_TulmDisk::parseDiskInfo(const unsigned char* reply, uint64_t length, _Tulm_DiskInfo* record) {
    if (record == nullptr) return COSRet::ARGUMENTBAD;
    // Fields are read in reply order: two little-endian words, then 8, 16 and 20 text bytes, 48 in
    // all. The record is written only once r.ok() confirms every read, so a short reply leaves it
    // unchanged.
    ByteReader r(reply, length);
    const uint16_t value1 = r.le16();
    const uint16_t value2 = r.le16();
    const unsigned char* text1 = r.bytes(sizeof(record->szText1) - 1);
    const unsigned char* text2 = r.bytes(sizeof(record->szText2) - 1);
    const unsigned char* text3 = r.bytes(sizeof(record->szText3) - 1);
    if (!r.ok()) return r.status();
    record->usValue1 = value1;
    record->usValue2 = value2;
    putText(record->szText1, text1);
    putText(record->szText2, text2);
    putText(record->szText3, text3);
    return COSRet::OK;
}

uint32_t DevAPI_TulmDisk::getDeviceInfo(void* device, void* context, unsigned int flags, _COSAPI_DevInfo* info) {
    // No command is sent until info and then flags pass their checks.
    uint32_t ret = checkReady(info);
    if (ret == COSRet::OK) ret = checkDevInfoFlags(flags);
    if (ret != COSRet::OK) return ret;
    if ((flags & COSAPI_DEVINFO_COSVERSION) != 0) {
        CmdSet_Ostrel reply;
        ret = ostrelCommand(device, context, m_commandKey, kCmdVersion, nullptr, 0, &reply);
        if (ret != COSRet::OK) return ret;
        unsigned char word[4];
        ret = parseVersion(reply.m_inData, reply.m_inDataLen, word);
        if (ret != COSRet::OK) return ret;
        // The four bytes go into ulCOSVersion in memory order, so its numeric value follows the
        // host's byte order.
        memcpy(&info->ulCOSVersion, word, sizeof(word));
    }
    // This runs after the version, so a failing serial read returns an error with ulCOSVersion
    // already filled.
    if ((flags & COSAPI_DEVINFO_SERIALNUMBER) != 0) {
        CmdSet_Ostrel reply;
        ret = ostrelCommand(device, context, m_commandKey, kCmdSerial, nullptr, 0, &reply);
        if (ret != COSRet::OK) return ret;
        // A reply longer than pbSerialNumber is refused before the field is touched. A shorter one
        // is zero-padded, and an empty one leaves the field all zeros.
        if (reply.m_inDataLen > sizeof(info->pbSerialNumber)) return COSRet::BUFFER_TOO_SMALL;
        memset(info->pbSerialNumber, 0, sizeof(info->pbSerialNumber));
        if (reply.m_inDataLen > 0) memcpy(info->pbSerialNumber, reply.m_inData, reply.m_inDataLen);
    }
    return COSRet::OK;
}

uint32_t DevAPI_TulmDisk::formatDevice(void* device, void* context, unsigned char, const unsigned char*,
                                       unsigned long) {
    return formatByCommand(device, context);
}

uint32_t DevAPI_TulmDisk::initdevice(void* device, void* context, const unsigned char* name, unsigned long length) {
    uint32_t ret = checkSender();
    if (ret != COSRet::OK) return ret;
    // The lock is set up before any exchange, so the random read and the authentication run under
    // it.
    ret = m_sender->initCommunicateMutex(reinterpret_cast<const char*>(name), length);
    if (ret != COSRet::OK) return ret;
    SecretArray<kRandomLen> key;
    // keyLen starts at the buffer size, kRandomLen, so genRandom's size check passes and all 32
    // bytes are filled.
    unsigned long keyLen = key.size();
    ret = genRandom(device, context, key.bytes, &keyLen);
    if (ret != COSRet::OK) return ret;
    // The disk's last random byte is the key's first.
    CommUtil_ReverseData(key.bytes, key.size());
    // Any devAuth failure, whether key length, key block or write, becomes DEV_AUTH_FAIL.
    // connectThirdParty runs only after it succeeds.
    if (devAuth(device, context, key.bytes, key.size()) != COSRet::OK) return COSRet::DEV_AUTH_FAIL;
    return connectThirdParty(device, context);
}

uint32_t DevAPI_TulmDisk::genRandom(void* device, void* context, unsigned char* out, unsigned long* length) {
    // out is checked separately below, because a null out only asks for the size.
    uint32_t ret = checkReady(length);
    if (ret != COSRet::OK) return ret;
    CmdSet_Ostrel reply;
    // The disk is read even for a size query, so a null out still costs one sector read.
    ret = vendorRead(device, context, TulmDiskBlock::kRandomRead, SECTOR_LEN, &reply);
    if (ret != COSRet::OK) return ret;
    ByteReader r(reply.m_inData, reply.m_inDataLen);
    // The random lies at bytes 2 to 33 of the reply. A reply shorter than 34 bytes fails with the
    // reader's status and writes nothing.
    r.skip(kRandomAt);
    const unsigned char* random = r.bytes(kRandomLen);
    if (!r.ok()) return r.status();
    if (out == nullptr) {
        *length = kRandomLen;
        return COSRet::OK;
    }
    if (*length < kRandomLen) return COSRet::BUFFER_TOO_SMALL;
    memcpy(out, random, kRandomLen);
    *length = kRandomLen;
    return COSRet::OK;
}

uint32_t DevAPI_TulmDisk::devAuth(void* device, void* context, const unsigned char* key, unsigned long keyLen) {
    uint32_t ret = checkReady(key);
    if (ret != COSRet::OK) return ret;
    // With 32 bytes at least, AES-256 gets a full key; a 32-byte random from genRandom meets both
    // bounds.
    if (keyLen < kMinKeyLen || keyLen > kMaxKeyLen) return COSRet::ARGUMENTBAD;
    CmdCryptParam block;
    ret = block.allocKeyBuffers();
    // This block goes to vendorWrite in place of the sender's key block. ECB takes no IV, hence
    // null and 0.
    if (ret == COSRet::OK) ret = block.setSymmKey(CMDCRYPT_ALG_AES256, CMDCRYPT_MODE_ECB, key, keyLen, nullptr, 0);
    if (ret != COSRet::OK) return ret;
    unsigned char marker[SECTOR_LEN];
    markerBlock(marker);
    return vendorWrite(device, context, &block, TulmDiskBlock::kDeviceAuth, marker, sizeof(marker), SECTOR_LEN);
}

uint32_t DevAPI_TulmDisk::getDiskInfo(void* device, void* context, _Tulm_DiskInfo* record) {
    uint32_t ret = checkReady(record);
    if (ret != COSRet::OK) return ret;
    CmdSet_Ostrel reply;
    // This is a raw one-sector read under m_commandKey; parseDiskInfo uses only its first 48
    // bytes.
    ret = Sector_RawRead(m_sender, device, context, m_commandKey, nullptr, TulmDiskBlock::kDiskInfoRead, SECTOR_LEN,
                         &reply);
    if (ret != COSRet::OK) return ret;
    return parseDiskInfo(reply.m_inData, reply.m_inDataLen, record);
}
