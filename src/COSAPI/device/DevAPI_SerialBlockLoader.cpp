#include "COSAPI/device/DevAPI_SerialBlockLoader.h"

#include <cstring>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/commands/BaseAPIEx_SerialLockFPModule.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/RecvParser_SModule.h"
#include "COSAPI/device/DevAPI_LoaderCommand.h"
#include "COSAPI/device/FPLoaderBlocks.h"

namespace {
constexpr uint64_t kLoaderTimeoutMs = 1000;
constexpr uint64_t kStatusWordLength = 2;

_cosDeviceContext timedContext(void* context) {
    _cosDeviceContext timed;
    BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(context), &timed);
    timed.timeoutFlag = 1;
    timed.timeoutMs = kLoaderTimeoutMs;
    return timed;
}
}  // namespace

template <class Sender, class Param>
DevAPI_SerialBlockLoader<Sender, Param>::DevAPI_SerialBlockLoader(Sender* sender)
    : m_pBaseAPI(sender), m_pRecvParser(new RecvParser_SModule()) {}

template <class Sender, class Param>
DevAPI_SerialBlockLoader<Sender, Param>::~DevAPI_SerialBlockLoader() {
    delete m_pRecvParser;
}

template <class Sender, class Param>
uint32_t DevAPI_SerialBlockLoader<Sender, Param>::getSupportedDevInfo(unsigned int* mask) {
    if (mask == nullptr) {
        return COSRet::ARGUMENTBAD;
    }
    *mask = COSAPI_DEVINFO_MODULEVERSION;
    return COSRet::OK;
}

template <class Sender, class Param>
uint32_t DevAPI_SerialBlockLoader<Sender, Param>::getDeviceInfo(void* device, void* context, unsigned int flags,
                                                                _COSAPI_DevInfo* info) {
    uint32_t ret = checkDevInfoRequest(m_pBaseAPI, m_pRecvParser, info, flags);
    if (ret != COSRet::OK || (flags & COSAPI_DEVINFO_MODULEVERSION) == 0) {
        return ret;
    }
    _cosDeviceContext timed = timedContext(context);
    CmdSet_SModule reply;
    ret = DevAPI_SendLoaderCommand<Param>(m_pBaseAPI, device, &timed, FPLoaderBlocks::kVersionQuery,
                                          sizeof(FPLoaderBlocks::kVersionQuery), &reply);
    if (ret != COSRet::OK) {
        return ret;
    }
    // The text is followed by the loader's status word, which is not examined.
    if (reply.m_inData == nullptr || reply.m_inDataLen < kStatusWordLength) {
        return COSRet::RECEIVE_DATA_INVALID;
    }
    uint64_t textLen = reply.m_inDataLen - kStatusWordLength;
    if (textLen >= COSAPI_DEVINFO_MODULEVERSION_LEN) {
        return COSRet::RECEIVE_DATA_INVALID;
    }
    std::memcpy(info->szModuleVersion, reply.m_inData, textLen);
    info->szModuleVersion[textLen] = '\0';
    return COSRet::OK;
}

template <class Sender, class Param>
uint32_t DevAPI_SerialBlockLoader<Sender, Param>::initdevice(void*, void*, const unsigned char* name,
                                                             unsigned long length) {
    if (m_pBaseAPI == nullptr) {
        return COSRet::BASEAPI_INVALID;
    }
    return m_pBaseAPI->initCommunicateMutex(reinterpret_cast<const char*>(name), length);
}

template <class Sender, class Param>
uint32_t DevAPI_SerialBlockLoader<Sender, Param>::updateCOS(void* device, void* context, ...) {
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

template <class Sender, class Param>
uint32_t DevAPI_SerialBlockLoader<Sender, Param>::updateFPModuleCOS(void* device, void* context,
                                                                    const unsigned char* image, unsigned long length,
                                                                    COSAPI_ProgressCallback callback, void* userData) {
    if (m_pRecvParser == nullptr) {
        return COSRet::RECV_PARSER_INVALID;
    }
    if (m_pBaseAPI == nullptr) {
        return COSRet::BASEAPI_INVALID;
    }
    _cosDeviceContext timed = timedContext(context);
    CmdSet_SModule reply;
    return FPLoaderBlocks::transfer(
        image, length, callback, userData, [&](const unsigned char* command, size_t commandLength) {
            return DevAPI_SendLoaderCommand<Param>(m_pBaseAPI, device, &timed, command, commandLength, &reply);
        });
}

template class DevAPI_SerialBlockLoader<BaseAPIEx_SerialFPModule, ProtocalParam_SerialFPModule>;
template class DevAPI_SerialBlockLoader<BaseAPIEx_SerialLockFPModule, ProtocalParam_SerialLockFPModule>;
