#include "COSAPI/device/DevAPI_SerialFPLoader.h"

#include <cstring>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/RecvParser_SModule.h"
#include "COSAPI/device/DevAPI_LoaderCommand.h"
#include "COSAPI/device/DevAPI_SerialMOCFPModulePure.h"

namespace {

constexpr uint32_t kRecordTimeoutMs = 800;
// Loader query of the COS version.
constexpr unsigned char kVersionQuery[] = {0xE0, 0xEE, 0x00, 0x00, 0x00, 0x00, 0x00};

unsigned long recordLength(const unsigned char* record) {
    return DevAPI_SerialFPLoader::kRecordHeaderLength + (static_cast<unsigned long>(record[6]) << 8 | record[5]);
}

}  // namespace

DevAPI_SerialFPLoader::DevAPI_SerialFPLoader(BaseAPIEx_SerialFPModule* sender)
    : m_pBaseAPI(sender), m_pRecvParser(new RecvParser_SModule()) {}

DevAPI_SerialFPLoader::~DevAPI_SerialFPLoader() {
    delete m_pRecvParser;
}

uint32_t DevAPI_SerialFPLoader::getSupportedDevInfo(unsigned int* mask) {
    if (mask == nullptr) {
        return COSRet::ARGUMENTBAD;
    }
    *mask = COSAPI_DEVINFO_COSVERSION;
    return COSRet::OK;
}

uint32_t DevAPI_SerialFPLoader::getDeviceInfo(void* device, void* context, unsigned int flags, _COSAPI_DevInfo* info) {
    uint32_t ret = checkDevInfoRequest(m_pBaseAPI, m_pRecvParser, info, flags);
    if (ret != COSRet::OK || (flags & COSAPI_DEVINFO_COSVERSION) == 0) {
        return ret;
    }
    CmdSet_SModule reply;
    ret = DevAPI_SendLoaderCommand<ProtocalParam_SerialFPModule>(m_pBaseAPI, device,
                                                                 static_cast<const _cosDeviceContext*>(context),
                                                                 kVersionQuery, sizeof(kVersionQuery), &reply);
    if (ret != COSRet::OK) {
        return ret;
    }
    if (reply.m_inData == nullptr || reply.m_inDataLen < 1) {
        return COSRet::RECEIVE_DATA_INVALID;
    }
    // Only the first byte of the word is the loader's.
    reinterpret_cast<unsigned char*>(&info->ulCOSVersion)[0] = static_cast<unsigned char>(reply.m_inData[0] + 1);
    return COSRet::OK;
}

uint32_t DevAPI_SerialFPLoader::initdevice(void*, void*, const unsigned char* name, unsigned long length) {
    if (m_pBaseAPI == nullptr) {
        return COSRet::BASEAPI_INVALID;
    }
    return m_pBaseAPI->initCommunicateMutex(reinterpret_cast<const char*>(name), length);
}

uint32_t DevAPI_SerialFPLoader::downloadCOS(void* device, void* context, ...) {
    return downloadCOSFile(device, context);
}

uint32_t DevAPI_SerialFPLoader::downloadCOSFile(void*, void*) {
    return m_pBaseAPI == nullptr ? uint32_t(COSRet::BASEAPI_INVALID) : uint32_t(COSRet::OK);
}

uint32_t DevAPI_SerialFPLoader::updateCOS(void* device, void* context, ...) {
    DevAPI_ImageArgs image;
    va_list ap;
    va_start(ap, context);
    unsigned int kind = readUpdateArgs(ap, &image);
    va_end(ap);
    if (kind != DEVAPI_UPDATECOS_FPMODULE) {
        return COSRet::ARGUMENTBAD;
    }
    return updateFPModuleCOS(device, context, image.image, image.length, image.callback, image.userData);
}

uint32_t DevAPI_SerialFPLoader::checkRecordStream(const unsigned char* image, unsigned long length) {
    if (length > 0 && image == nullptr) {
        return COSRet::ARGUMENTBAD;
    }
    unsigned long offset = 0;
    while (offset < length) {
        unsigned long left = length - offset;
        if (left < kRecordHeaderLength || recordLength(image + offset) > left) {
            return COSRet::DATA_LEN_ERROR;
        }
        offset += recordLength(image + offset);
    }
    return COSRet::OK;
}

uint32_t DevAPI_SerialFPLoader::updateFPModuleCOS(void* device, void* context, const unsigned char* image,
                                                  unsigned long length, COSAPI_ProgressCallback callback,
                                                  void* userData) {
    if (m_pRecvParser == nullptr) {
        return COSRet::RECV_PARSER_INVALID;
    }
    if (m_pBaseAPI == nullptr) {
        return COSRet::BASEAPI_INVALID;
    }
    // A truncated record is refused before anything reaches the loader.
    uint32_t ret = checkRecordStream(image, length);
    if (ret != COSRet::OK) {
        return ret;
    }
    _cosDeviceContext timed;
    BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(context), &timed);
    timed.timeoutFlag = 1;
    timed.timeoutMs = kRecordTimeoutMs;

    CmdSet_SModule reply;
    unsigned long offset = 0;
    while (offset < length) {
        reportProgress(callback, userData, offset, length);
        unsigned long size = recordLength(image + offset);
        ret = DevAPI_SendLoaderCommand<ProtocalParam_SerialFPModule>(m_pBaseAPI, device, &timed, image + offset, size,
                                                                     &reply);
        if (ret != COSRet::OK) {
            return ret;
        }
        offset += size;
    }
    reportProgress(callback, userData, length, length);
    return COSRet::OK;
}

uint32_t DevAPI_SerialFPLoader::sendCommand(void* device, void* context, ...) {
    va_list ap;
    va_start(ap, context);
    DevAPI_PassThroughArgs a = readPassThroughArgs(ap);
    va_end(ap);
    return DevAPI_SerialMOCFPModulePure::passThrough(m_pBaseAPI, device, context, COSAPI_CMDSET_TYPE_FRAMED, a.command,
                                                     a.length, a.reply, a.replyLength);
}

uint32_t DevAPI_SerialFPLoader::sendCommandEx(void* device, void* context, unsigned int type, ...) {
    va_list ap;
    va_start(ap, type);
    DevAPI_PassThroughArgs a = readPassThroughArgs(ap);
    va_end(ap);
    return DevAPI_SerialMOCFPModulePure::passThrough(m_pBaseAPI, device, context,
                                                     static_cast<_COSAPI_CMDSET_TYPE>(type), a.command, a.length,
                                                     a.reply, a.replyLength);
}
