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
    uint32_t ret = DeviceIo_DisConnect_Ex(device, static_cast<_deviceContext*>(context));
    return ret == 0 ? COSRet::OK : COSCommon_DeviceIoRetConvert(ret);
}

uint32_t DevAPI::clearCOS(void*, void*, ...) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DevAPI::downloadCOS(void*, void*, ...) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DevAPI::updateCOS(void*, void*, ...) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DevAPI::toLoader(void*, void*, ...) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DevAPI::getChallenge(void*, void*, unsigned char*, unsigned long*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DevAPI::externalAuth(void*, void*, ...) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DevAPI::writeISO(void*, void*, ...) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DevAPI::readISO(void*, void*, ...) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DevAPI::writeSN(void*, void*, ...) {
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

uint32_t DevAPI::sendCommand(void*, void*, ...) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t DevAPI::sendCommandEx(void*, void*, unsigned int, ...) {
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

DevAPI_ImageArgs DevAPI::readImageArgs(va_list ap) {
    DevAPI_ImageArgs args;
    args.image = va_arg(ap, const unsigned char*);
    args.length = va_arg(ap, unsigned long);
    args.callback = va_arg(ap, COSAPI_ProgressCallback);
    args.userData = va_arg(ap, void*);
    return args;
}

unsigned int DevAPI::readUpdateArgs(va_list ap, DevAPI_ImageArgs* image) {
    image->image = va_arg(ap, const unsigned char*);
    image->length = va_arg(ap, unsigned long);
    image->callback = va_arg(ap, COSAPI_ProgressCallback);
    image->userData = va_arg(ap, void*);
    return va_arg(ap, unsigned int);
}

unsigned int DevAPI::readToLoaderMode(va_list ap) {
    (void)va_arg(ap, unsigned long);
    (void)va_arg(ap, unsigned long);
    return va_arg(ap, unsigned int);
}

unsigned long DevAPI::readKeyIndex(va_list ap) {
    return va_arg(ap, unsigned long);
}

DevAPI_ISOWriteArgs DevAPI::readISOWriteArgs(va_list ap) {
    DevAPI_ISOWriteArgs args;
    args.offset = va_arg(ap, unsigned long);
    args.data = va_arg(ap, const unsigned char*);
    args.length = va_arg(ap, unsigned long);
    return args;
}

DevAPI_ISOReadArgs DevAPI::readISOReadArgs(va_list ap) {
    DevAPI_ISOReadArgs args;
    args.offset = va_arg(ap, unsigned long);
    args.buffer = va_arg(ap, unsigned char*);
    args.length = va_arg(ap, unsigned long*);
    return args;
}

DevAPI_DataArgs DevAPI::readDataArgs(va_list ap) {
    DevAPI_DataArgs args;
    args.data = va_arg(ap, const unsigned char*);
    args.length = va_arg(ap, unsigned long);
    return args;
}

DevAPI_PassThroughArgs DevAPI::readPassThroughArgs(va_list ap) {
    DevAPI_PassThroughArgs args;
    args.command = va_arg(ap, const unsigned char*);
    args.length = va_arg(ap, unsigned long);
    args.reply = va_arg(ap, unsigned char*);
    args.replyLength = va_arg(ap, unsigned long*);
    return args;
}

uint32_t DevAPI::checkDevInfoFlags(unsigned int flags) {
    unsigned int supported = 0;
    uint32_t ret = getSupportedDevInfo(&supported);
    if (ret != COSRet::OK) {
        return ret;
    }
    return (flags & ~supported) != 0 ? COSRet::NOT_SUPPORTED : COSRet::OK;
}

uint32_t DevAPI::checkDevInfoRequest(const void* sender, const void* parser, const _COSAPI_DevInfo* info,
                                     unsigned int flags) {
    if (sender == nullptr) {
        return COSRet::BASEAPI_INVALID;
    }
    if (parser == nullptr) {
        return COSRet::RECV_PARSER_INVALID;
    }
    if (info == nullptr) {
        return COSRet::ARGUMENTBAD;
    }
    return checkDevInfoFlags(flags);
}

unsigned long DevAPI::progressPercent(unsigned long done, unsigned long total) {
    if (total == 0 || done >= total) {
        return 100;
    }
    double percent = static_cast<double>(done) / static_cast<double>(total) * 100.0;
    return percent >= 100.0 ? 100 : static_cast<unsigned long>(percent);
}

void DevAPI::reportProgress(COSAPI_ProgressCallback callback, void* userData, unsigned long done, unsigned long total) {
    if (callback != nullptr) {
        callback(userData, progressPercent(done, total));
    }
}

uint32_t DevAPI::copyReplyOut(const unsigned char* data, unsigned long dataLength, unsigned char* out,
                              unsigned long* outLength) {
    if (outLength == nullptr) {
        return COSRet::ARGUMENTBAD;
    }
    if (out == nullptr) {
        *outLength = dataLength;
        return COSRet::OK;
    }
    if (dataLength > *outLength) {
        return COSRet::BUFFER_TOO_SMALL;
    }
    if (dataLength > 0) {
        std::memcpy(out, data, dataLength);
    }
    *outLength = dataLength;
    return COSRet::OK;
}
