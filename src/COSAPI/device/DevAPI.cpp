/*
 * Default behaviour of the device-management interface, plus helpers that device families share.
 * Most operations answer NOT_SUPPORTED, initdevice answers OK, and uninitdevice disconnects
 * through DeviceIo and records whether the handle is still held. Each variable-argument slot reads
 * its va_list once, in the documented order, into a small argument struct. It then calls a virtual
 * typed hook, so a family overrides the hook and never touches va_list itself. The static helpers
 * check an image or loader mode, report progress as a percentage, copy a version text and copy a
 * pass-through reply out to the caller.
 */
#include "COSAPI/device/DevAPI.h"

#include <cstring>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/DeviceIo.h"

DevAPI::~DevAPI() = default;

uint32_t DevAPI::formatDevice(void*, void*, unsigned char, const unsigned char*, unsigned long) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DevAPI::signWithSM2(void*, void*, const unsigned char*, unsigned long, unsigned char*, unsigned long*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DevAPI::initdevice(void*, void*, const unsigned char*, unsigned long) {
    return COSRet::OK;
}

uint32_t DevAPI::uninitdevice(void* device, void* context) {
    // The flag is recomputed on every call, so a successful disconnect clears a failure from an
    // earlier one. It is set only when a device was given and the disconnect did not answer OK.
    const DevIoCode ret = DeviceIo_DisConnect_Ex(device, static_cast<_deviceContext*>(context));
    m_closeKeptHandle = device != nullptr && ret != DevIoRet::OK;
    return COSCommon_DeviceIoRetConvert(ret);
}

uint32_t DevAPI::getChallenge(void*, void*, unsigned char*, unsigned long*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DevAPI::switchSerialParameter(void*, void*, unsigned int, unsigned char, unsigned char, unsigned char,
                                       unsigned char) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DevAPI::setCommCryptKey(void*, void*, const unsigned char*, unsigned long) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DevAPI::importCommCryptKey(void*, void*, const unsigned char*, unsigned long) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DevAPI::shuffle(void*, void*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DevAPI::setUSBSelectiveSuspend(void*, void*, unsigned long) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DevAPI::setBaseAddress(void*, void*, unsigned int) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DevAPI::controlLED(void*, void*, unsigned int, unsigned int) {
    return COSRet::NOT_SUPPORTED;
}

// ---- variable-argument slots: unpacked once, then the typed hook ----

namespace {
// The arguments of each kind of slot, read in the order callers pass them.
// The list goes by pointer: where va_list is a structure (aarch64) a copy
// would leave the caller's list where it was.
DevAPI_ImageArgs readImageArgs(va_list* ap) {
    DevAPI_ImageArgs args;
    args.image = va_arg(*ap, const unsigned char*);
    args.length = va_arg(*ap, unsigned long);
    args.callback = va_arg(*ap, COSAPI_ProgressCallback);
    args.userData = va_arg(*ap, void*);
    return args;
}

DevAPI_PassThroughArgs readPassThroughArgs(va_list* ap) {
    DevAPI_PassThroughArgs args;
    args.command = va_arg(*ap, const unsigned char*);
    args.length = va_arg(*ap, unsigned long);
    args.reply = va_arg(*ap, unsigned char*);
    args.replyLength = va_arg(*ap, unsigned long*);
    return args;
}
}  // namespace

// No va_list is opened because the slot takes no further arguments.
uint32_t DevAPI::clearCOS(void* device, void* context, ...) {
    return onClearCOS(device, context);
}

uint32_t DevAPI::downloadCOS(void* device, void* context, ...) {
    va_list ap;
    va_start(ap, context);
    const DevAPI_ImageArgs image = readImageArgs(&ap);
    va_end(ap);
    return onDownloadCOS(device, context, image);
}

uint32_t DevAPI::updateCOS(void* device, void* context, ...) {
    va_list ap;
    va_start(ap, context);
    const DevAPI_ImageArgs image = readImageArgs(&ap);
    // The kind follows the four image arguments, so it must be read after readImageArgs has moved
    // the list past them.
    const unsigned int kind = va_arg(ap, unsigned int);
    va_end(ap);
    return onUpdateCOS(device, context, image, kind);
}

uint32_t DevAPI::toLoader(void* device, void* context, ...) {
    va_list ap;
    va_start(ap, context);
    (void)va_arg(ap, unsigned long);
    (void)va_arg(ap, unsigned long);
    const unsigned int mode = va_arg(ap, unsigned int);
    va_end(ap);
    return onToLoader(device, context, mode);
}

uint32_t DevAPI::externalAuth(void* device, void* context, ...) {
    va_list ap;
    va_start(ap, context);
    const unsigned long keyIndex = va_arg(ap, unsigned long);
    va_end(ap);
    return onExternalAuth(device, context, keyIndex);
}

uint32_t DevAPI::writeISO(void* device, void* context, ...) {
    va_list ap;
    va_start(ap, context);
    DevAPI_ISOWriteArgs args;
    args.offset = va_arg(ap, unsigned long);
    args.data = va_arg(ap, const unsigned char*);
    args.length = va_arg(ap, unsigned long);
    va_end(ap);
    return onWriteISO(device, context, args);
}

uint32_t DevAPI::readISO(void* device, void* context, ...) {
    va_list ap;
    va_start(ap, context);
    DevAPI_ISOReadArgs args;
    args.offset = va_arg(ap, unsigned long);
    args.buffer = va_arg(ap, unsigned char*);
    args.length = va_arg(ap, unsigned long*);
    va_end(ap);
    return onReadISO(device, context, args);
}

uint32_t DevAPI::writeSN(void* device, void* context, ...) {
    va_list ap;
    va_start(ap, context);
    DevAPI_DataArgs args;
    args.data = va_arg(ap, const unsigned char*);
    args.length = va_arg(ap, unsigned long);
    va_end(ap);
    return onWriteSN(device, context, args);
}

uint32_t DevAPI::sendCommand(void* device, void* context, ...) {
    va_list ap;
    va_start(ap, context);
    const DevAPI_PassThroughArgs args = readPassThroughArgs(&ap);
    va_end(ap);
    return onSendCommand(device, context, args);
}

uint32_t DevAPI::sendCommandEx(void* device, void* context, unsigned int type, ...) {
    va_list ap;
    va_start(ap, type);
    const DevAPI_PassThroughArgs args = readPassThroughArgs(&ap);
    va_end(ap);
    // The type travels as unsigned int through the variadic call and is cast back to the enum only
    // here.
    return onSendCommandEx(device, context, static_cast<_COSAPI_CMDSET_TYPE>(type), args);
}

// ---- typed hooks: the interface's defaults ----

uint32_t DevAPI::onClearCOS(void*, void*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DevAPI::onDownloadCOS(void*, void*, const DevAPI_ImageArgs&) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DevAPI::onUpdateCOS(void*, void*, const DevAPI_ImageArgs&, unsigned int) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DevAPI::onToLoader(void*, void*, unsigned int) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DevAPI::onExternalAuth(void*, void*, unsigned long) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DevAPI::onWriteISO(void*, void*, const DevAPI_ISOWriteArgs&) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DevAPI::onReadISO(void*, void*, const DevAPI_ISOReadArgs&) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DevAPI::onWriteSN(void*, void*, const DevAPI_DataArgs&) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DevAPI::onSendCommand(void*, void*, const DevAPI_PassThroughArgs&) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DevAPI::onSendCommandEx(void*, void*, _COSAPI_CMDSET_TYPE, const DevAPI_PassThroughArgs&) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DevAPI::checkDevInfoFlags(unsigned int flags) {
    // Returns the family's own error if it cannot say what it supports. Otherwise any requested
    // bit outside the supported mask refuses the whole request. For example, supported 0b0011 and
    // flags 0b0101 leave 0b0100, so the answer is NOT_SUPPORTED.
    unsigned int supported = 0;
    uint32_t ret = getSupportedDevInfo(&supported);
    if (ret != COSRet::OK) {
        return ret;
    }
    return (flags & ~supported) != 0 ? COSRet::NOT_SUPPORTED : COSRet::OK;
}

unsigned long DevAPI::progressPercent(unsigned long done, unsigned long total) {
    // A zero total counts as finished, which also keeps the division below from dividing by zero.
    if (total == 0 || done >= total) {
        return 100;
    }
    // For example, done 250 and total 1000 give 25. The clamp keeps any floating rounding from
    // reporting more than 100.
    double percent = static_cast<double>(done) / static_cast<double>(total) * 100.0;
    return percent >= 100.0 ? 100 : static_cast<unsigned long>(percent);
}

void DevAPI::reportProgress(COSAPI_ProgressCallback callback, void* userData, unsigned long done, unsigned long total) {
    if (callback != nullptr) {
        callback(userData, progressPercent(done, total));
    }
}

uint32_t DevAPI::checkImage(uint32_t ready, const unsigned char* image, unsigned long length) {
    if (ready != COSRet::OK) {
        return ready;
    }
    // A null image with length 0 is accepted as an empty image; only a null pointer with bytes
    // claimed is refused.
    return image == nullptr && length > 0 ? uint32_t(COSRet::ARGUMENTBAD) : uint32_t(COSRet::OK);
}

uint32_t DevAPI::checkToLoaderV1(uint32_t ready, unsigned int mode) {
    if (ready != COSRet::OK) {
        return ready;
    }
    return mode != DEVAPI_TOLOADER_V1 ? uint32_t(COSRet::ARGUMENTBAD) : uint32_t(COSRet::OK);
}

uint32_t DevAPI::setModuleVersion(_COSAPI_DevInfo* info, const unsigned char* text, uint64_t length) {
    if (info == nullptr || (text == nullptr && length > 0)) {
        return COSRet::ARGUMENTBAD;
    }
    // At least one byte must remain for the terminating zero, so a buffer of N bytes takes at most
    // N-1 characters. On refusal the record is left untouched.
    if (length >= sizeof(info->szModuleVersion)) {
        return COSRet::RECEIVE_DATA_INVALID;
    }
    if (length > 0) {
        std::memcpy(info->szModuleVersion, text, length);
    }
    // Written even when the length is 0, so an empty version gives an empty string.
    info->szModuleVersion[length] = '\0';
    return COSRet::OK;
}

uint32_t DevAPI::copyReplyOut(const unsigned char* data, unsigned long dataLength, unsigned char* out,
                              unsigned long* outLength) {
    if (outLength == nullptr) {
        return COSRet::ARGUMENTBAD;
    }
    // With no buffer, the call only reports the needed length, for a two-call size query.
    if (out == nullptr) {
        *outLength = dataLength;
        return COSRet::OK;
    }
    // On a short buffer *outLength keeps the caller's capacity and nothing is copied.
    if (dataLength > *outLength) {
        return COSRet::BUFFER_TOO_SMALL;
    }
    if (dataLength > 0) {
        std::memcpy(out, data, dataLength);
    }
    *outLength = dataLength;
    return COSRet::OK;
}
