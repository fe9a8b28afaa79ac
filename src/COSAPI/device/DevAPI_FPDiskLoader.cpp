/*
 * Drives a fingerprint disk's loader over a simple-disk sender. Every operation first checks the
 * sender, then sends one CmdSet_UZQ vendor command: post writes and reads no answer, while fetch
 * reads the answer into the command's own input buffer. initdevice takes the sender's
 * communication lock before the handshake, which must see the exact model id. Images go to flash
 * through downloadCOSFile in chunks of kChunkLen. downloadCOS and updateCOS read their images from
 * variable arguments, check every image before anything is sent, and end by starting the user
 * firmware.
 */
#include "COSAPI/device/DevAPI_FPDiskLoader.h"

#include <cstdarg>
#include <cstring>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/device/FPDiskDefaults.h"

namespace {

// Handshake parameters, sent as they stand; handshake compares the loader's answer with
// FPDiskDefaults::kLoaderModel.
const unsigned char kHandshakeParams[] = {0x04, 0x00, 'U', 'Z', 'Q', 0x00};
const unsigned char kToUserCOSParams[] = {0x00, 0x00, 0x00, 0x00};
// Same 8-byte layout as eraseFlashData's parameters, with bytes 2-5 (the address there) at zero,
// but byte 6 is 2 where eraseFlashData sends 0.
const unsigned char kClearParams[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00};
const unsigned char kSerialParams[] = {0x20, 0x00, 0x00, 0x90, 0x07, 0x00};  // 32 bytes at 0x79000
// One past the last 32-bit flash address; fitsFlash measures the room left from an image's start
// up to this end.
constexpr uint64_t kAddressEnd = uint64_t(1) << 32;

// Lowest byte first: 0x79000 becomes 00 90 07 00, the last four bytes of kSerialParams.
void putLe32(unsigned char* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

// One image as read from the variable arguments, with the fields in the order they are read.
struct Image {
    const unsigned char* data;
    unsigned long length;
    unsigned long address;
};

// An image given, whose flash addresses (from the address's low 32 bits) do
// not pass the end of the 32-bit range: a longer image would wrap to the
// start of flash.
bool fitsFlash(const unsigned char* data, uint64_t length, uint64_t address) {
    // The cast keeps only the low 32 bits, so address 0x1_0000_0000 counts as 0. Example: address
    // 0xFFFF8000 leaves 0x8000 bytes, so a length of 0x8000 fits and 0x8001 does not. A null image
    // passes only with length 0.
    return (data != nullptr || length == 0) && length <= kAddressEnd - static_cast<uint32_t>(address);
}

// Every image given and fitting; else nothing is sent.
template <size_t N>
bool allFit(const Image (&images)[N]) {
    // Stricter than fitsFlash: a null image fails here even with length 0, so each of the N images
    // must be present.
    for (const Image& i : images)
        if (i.data == nullptr || !fitsFlash(i.data, i.length, i.address)) return false;
    return true;
}

// By pointer, so each read advances the caller's list (va_list is a
// structure on aarch64).
Image readImage(va_list* ap) {
    // The reads must follow the caller's order and types exactly: pointer, then unsigned long
    // length, then unsigned long address.
    Image i;
    i.data = va_arg(*ap, const unsigned char*);
    i.length = va_arg(*ap, unsigned long);
    i.address = va_arg(*ap, unsigned long);
    return i;
}

}  // namespace

DevAPI_FPDiskLoader::DevAPI_FPDiskLoader(BaseAPIEx_SimpleDisk* sender) : FamilyAPI(sender) {}

DevAPI_FPDiskLoader::~DevAPI_FPDiskLoader() = default;

// Composes command byte, parameters and data into one UZQ command and hands it to the sender's
// output path with a zeroed protocol parameter. A compose failure returns before anything is sent.
uint32_t DevAPI_FPDiskLoader::post(void* device, void* context, uint8_t cmd, const unsigned char* params,
                                   uint64_t paramLen, const unsigned char* data, uint64_t dataLen) {
    CmdSet_UZQ request;
    const uint32_t ret = request.compose(cmd, params, paramLen, data, dataLen);
    if (ret != COSRet::OK) return ret;
    ProtocalParam_SimpleDisk param{};
    return m_sender->sendOutput(device, static_cast<const _cosDeviceContext*>(context), nullptr, nullptr, &param,
                                &request);
}

uint32_t DevAPI_FPDiskLoader::fetch(void* device, void* context, uint8_t cmd, const unsigned char* params,
                                    uint64_t paramLen, uint64_t expected, CmdSet_UZQ* request) {
    // The reply is composed without data, and its input buffer is reset so the answer lands in
    // this same object; both steps must succeed before the send.
    uint32_t ret = request->compose(cmd, params, paramLen, nullptr, 0);
    if (ret == COSRet::OK) ret = request->resetInData();
    if (ret != COSRet::OK) return ret;
    ProtocalParam_SimpleDisk param{};
    // The input path reads at most this many bytes; handshake asks for one more than the model
    // id's length.
    param.m_expectedLen = expected;
    return m_sender->sendInput(device, static_cast<const _cosDeviceContext*>(context), nullptr, nullptr, &param,
                               request);
}

uint32_t DevAPI_FPDiskLoader::getSupportedDevInfo(unsigned int* mask) {
    if (mask == nullptr) return COSRet::ARGUMENTBAD;
    *mask = COSAPI_DEVINFO_SERIALNUMBER;
    return COSRet::OK;
}

uint32_t DevAPI_FPDiskLoader::getDeviceInfo(void* device, void* context, unsigned int flags, _COSAPI_DevInfo* info) {
    // Checks run in order: sender, non-null info, then valid flags. Without the serial bit the
    // call returns OK and sends nothing.
    uint32_t ret = checkSender();
    if (ret == COSRet::OK && info == nullptr) ret = COSRet::ARGUMENTBAD;
    if (ret == COSRet::OK) ret = checkDevInfoFlags(flags);
    if (ret != COSRet::OK || (flags & COSAPI_DEVINFO_SERIALNUMBER) == 0) return ret;
    CmdSet_UZQ reply;
    ret = fetch(device, context, kCmdReadFlash, kSerialParams, sizeof(kSerialParams), kSerialRecordLen, &reply);
    if (ret != COSRet::OK) return ret;
    // Zeroed before parsing, so the buffer stays an empty string when the reply is rejected.
    memset(info->pbSerialNumber, 0, sizeof(info->pbSerialNumber));
    ByteReader r(reply.m_inData, reply.m_inDataLen);
    const uint8_t n = r.u8();
    // n must leave room for the terminator written below. The r.ok() guard sends an empty reply to
    // the reader's status at the check below instead.
    if (r.ok() && n > sizeof(info->pbSerialNumber) - 1) return COSRet::BUFFER_TOO_SMALL;
    // Fails when the reply holds fewer than 1 + n bytes, and that failure is returned as the
    // reader's status.
    const unsigned char* serial = r.bytes(n);
    if (!r.ok()) return r.status();
    memcpy(info->pbSerialNumber, serial, n);
    info->pbSerialNumber[n] = 0;
    return COSRet::OK;
}

uint32_t DevAPI_FPDiskLoader::initdevice(void* device, void* context, const unsigned char* name, unsigned long length) {
    uint32_t ret = checkSender();
    if (ret != COSRet::OK) return ret;
    // The lock must exist before the handshake sends its first command.
    ret = m_sender->initCommunicateMutex(reinterpret_cast<const char*>(name), length);
    if (ret != COSRet::OK) return ret;
    return handshake(device, context);
}

uint32_t DevAPI_FPDiskLoader::handshake(void* device, void* context) {
    uint32_t ret = checkSender();
    if (ret != COSRet::OK) return ret;
    CmdSet_UZQ reply;
    // One byte more than the id, so that a longer answer is seen.
    ret = fetch(device, context, kCmdHandshake, kHandshakeParams, sizeof(kHandshakeParams),
                FPDiskDefaults::kLoaderModelLen + 1, &reply);
    if (ret != COSRet::OK) return ret;
    // Both length and bytes must match. A shorter answer, or one of kLoaderModelLen + 1 bytes,
    // gives DEV_AUTH_FAIL.
    if (reply.m_inDataLen != FPDiskDefaults::kLoaderModelLen ||
        memcmp(reply.m_inData, FPDiskDefaults::kLoaderModel, FPDiskDefaults::kLoaderModelLen) != 0)
        return COSRet::DEV_AUTH_FAIL;
    return COSRet::OK;
}

uint32_t DevAPI_FPDiskLoader::downloadCOSFile(void* device, void* context, const unsigned char* image, uint64_t length,
                                              uint64_t address) {
    const uint32_t ready = checkSender();
    if (ready != COSRet::OK) return ready;
    if (!fitsFlash(image, length, address)) return COSRet::ARGUMENTBAD;
    // Only the low 32 bits are used, as in fitsFlash.
    const uint64_t base = static_cast<uint32_t>(address);
    // Length 0x14000 gives chunks of 0x8000, 0x8000 and 0x4000 at base, base+0x8000 and
    // base+0x10000. Length 0 sends nothing and returns OK.
    for (uint64_t at = 0; at < length; at += kChunkLen) {
        const uint64_t count = length - at < kChunkLen ? length - at : kChunkLen;
        unsigned char params[6];
        // A 16-bit little-endian count (at most 0x8000) followed by the 32-bit address. fitsFlash
        // keeps base + at below 2^32, so that address never wraps.
        params[0] = static_cast<unsigned char>(count);
        params[1] = static_cast<unsigned char>(count >> 8);
        putLe32(params + 2, static_cast<uint32_t>(base + at));
        // The first failing chunk ends the call; chunks written before it stay in flash.
        const uint32_t ret = post(device, context, kCmdWriteFlash, params, sizeof(params), image + at, count);
        if (ret != COSRet::OK) return ret;
    }
    return COSRet::OK;
}

uint32_t DevAPI_FPDiskLoader::updateCOSFile(void* device, void* context, const unsigned char* image, uint64_t length,
                                            uint64_t address, COSAPI_ProgressCallback, void*) {
    // The callback and user data are not used.
    return downloadCOSFile(device, context, image, length, address);
}

uint32_t DevAPI_FPDiskLoader::switchToUserCOS(void* device, void* context) {
    const uint32_t ret = checkSender();
    if (ret != COSRet::OK) return ret;
    return post(device, context, kCmdToUserCOS, kToUserCOSParams, sizeof(kToUserCOSParams), nullptr, 0);
}

uint32_t DevAPI_FPDiskLoader::clearUserCOS(void* device, void* context) {
    const uint32_t ret = checkSender();
    if (ret != COSRet::OK) return ret;
    return post(device, context, kCmdErase, kClearParams, sizeof(kClearParams), nullptr, 0);
}

uint32_t DevAPI_FPDiskLoader::eraseFlashData(void* device, void* context, uint32_t address) {
    const uint32_t ret = checkSender();
    if (ret != COSRet::OK) return ret;
    unsigned char params[8] = {};
    // The address goes in bytes 2-5; all other bytes stay zero.
    putLe32(params + 2, address);
    return post(device, context, kCmdErase, params, sizeof(params), nullptr, 0);
}

uint32_t DevAPI_FPDiskLoader::downloadCOS(void* device, void* context, ...) {
    va_list ap;
    // All images are read and the list ended before any check or send.
    va_start(ap, context);
    Image images[3];
    for (Image& i : images) i = readImage(&ap);
    va_end(ap);
    uint32_t ret = checkSender();
    if (ret != COSRet::OK) return ret;
    // Every image is checked first, so a bad third image leaves flash untouched.
    if (!allFit(images)) return COSRet::ARGUMENTBAD;
    for (const Image& i : images) {
        ret = downloadCOSFile(device, context, i.data, i.length, i.address);
        if (ret != COSRet::OK) return ret;
    }
    // Reached only after all three images are written.
    return switchToUserCOS(device, context);
}

uint32_t DevAPI_FPDiskLoader::updateCOS(void* device, void* context, ...) {
    va_list ap;
    va_start(ap, context);
    Image images[2];
    for (Image& i : images) i = readImage(&ap);
    // These follow the two images in this order; only kind kUpdateKind is accepted below.
    const COSAPI_ProgressCallback callback = va_arg(ap, COSAPI_ProgressCallback);
    void* userData = va_arg(ap, void*);
    const unsigned int kind = va_arg(ap, unsigned int);
    va_end(ap);
    uint32_t ret = checkSender();
    if (ret != COSRet::OK) return ret;
    if (kind != kUpdateKind || !allFit(images)) return COSRet::ARGUMENTBAD;
    // 34 erases: the sector at kUpdateEraseFirst, then addresses 0, 0x1000 and so on up to
    // 0x20000. The loop stops at the first failure.
    ret = eraseFlashData(device, context, kUpdateEraseFirst);
    for (uint32_t s = 0; s < kUpdateEraseCount && ret == COSRet::OK; ++s)
        ret = eraseFlashData(device, context, s * kSectorLen);
    for (const Image& i : images) {
        // Checked before each image, so an erase failure returns before any image is written.
        if (ret != COSRet::OK) return ret;
        ret = updateCOSFile(device, context, i.data, i.length, i.address, callback, userData);
    }
    if (ret != COSRet::OK) return ret;
    return switchToUserCOS(device, context);
}

uint32_t DevAPI_FPDiskLoader::onClearCOS(void* device, void* context) {
    return clearUserCOS(device, context);
}

uint32_t DevAPI_FPDiskLoader::readFileData(FILE* file, unsigned char* buffer, uint64_t* length) {
    if (file == nullptr || length == nullptr) return COSRet::ARGUMENTBAD;
    // The size is measured by seeking to the end; rewind returns to offset 0 so the reads start at
    // the beginning, also when only the size is asked for.
    if (fseek(file, 0, SEEK_END) != 0) return COSRet::UNKOWN;
    const long end = ftell(file);
    if (end < 0) return COSRet::UNKOWN;
    rewind(file);
    const uint64_t size = static_cast<uint64_t>(end);
    if (buffer == nullptr) {
        *length = size;
        return COSRet::OK;
    }
    if (*length < size) {
        *length = size;
        return COSRet::BUFFER_TOO_SMALL;
    }
    // fread may return fewer bytes than asked, so the loop continues until size bytes are in.
    for (uint64_t done = 0; done < size;) {
        const size_t got = fread(buffer + done, 1, size - done, file);
        // A read without progress: the file ended early or cannot be read.
        if (got == 0) return COSRet::UNKOWN;
        done += got;
    }
    *length = size;
    return COSRet::OK;
}
