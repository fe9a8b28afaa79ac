/*
 * Firmware loader built on an Exchange type that supplies the sender, a one-command send and a
 * version query. It reports only the module version. getDeviceInfo checks readiness and the
 * requested flags, then queries the version only when that bit is asked for. updateFPModuleCOS
 * splits the image with FPLoaderBlocks::transfer and sends each block through Exchange::send.
 * Every exchange uses a copy of the caller's context with a fixed time-out, so the caller's own
 * context is never modified.
 */
#include "COSAPI/device/DevAPI_BlockLoader.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/commands/BaseAPIEx_SerialLockFPModule.h"
#include "COSAPI/device/DevAPI_HIDLockCommonLoader.h"
#include "COSAPI/device/DevAPI_SerialBlockLoader.h"
#include "COSAPI/device/FPLoaderBlocks.h"

namespace {
// The copy is filled from the caller's context by init_cosctx, and only the time-out fields are
// then overridden.
_cosDeviceContext timedContext(void* context, uint64_t timeoutMs) {
    _cosDeviceContext timed;
    BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(context), &timed);
    timed.timeoutFlag = 1;
    timed.timeoutMs = timeoutMs;
    return timed;
}
}  // namespace

template <class Exchange>
DevAPI_BlockLoader<Exchange>::DevAPI_BlockLoader(typename Exchange::Sender* sender)
    : DevAPI_SerialLoader<typename Exchange::Sender>(sender) {}

template <class Exchange>
DevAPI_BlockLoader<Exchange>::~DevAPI_BlockLoader() = default;

template <class Exchange>
uint32_t DevAPI_BlockLoader<Exchange>::getSupportedDevInfo(unsigned int* mask) {
    if (mask == nullptr) {
        return COSRet::ARGUMENTBAD;
    }
    *mask = COSAPI_DEVINFO_MODULEVERSION;
    return COSRet::OK;
}

template <class Exchange>
uint32_t DevAPI_BlockLoader<Exchange>::getDeviceInfo(void* device, void* context, unsigned int flags,
                                                     _COSAPI_DevInfo* info) {
    uint32_t ret = this->checkReady(info);
    if (ret == COSRet::OK) {
        ret = this->checkDevInfoFlags(flags);
    }
    // Without the module-version bit the call answers OK (or the earlier error) and sends nothing.
    if (ret != COSRet::OK || (flags & COSAPI_DEVINFO_MODULEVERSION) == 0) {
        return ret;
    }
    const _cosDeviceContext timed = timedContext(context, kLoaderTimeoutMs);
    return Exchange::version(this->m_sender, device, &timed, info);
}

template <class Exchange>
uint32_t DevAPI_BlockLoader<Exchange>::updateFPModuleCOS(void* device, void* context, const unsigned char* image,
                                                         unsigned long length, COSAPI_ProgressCallback callback,
                                                         void* userData) {
    const uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) {
        return ret;
    }
    const _cosDeviceContext timed = timedContext(context, kLoaderTimeoutMs);
    // The lambda captures timed by reference; that context stays alive for the whole transfer, so
    // every block uses the same time-out.
    return FPLoaderBlocks::transfer(image, length, callback, userData,
                                    [&](const unsigned char* command, size_t commandLength) {
                                        return Exchange::send(this->m_sender, device, &timed, command, commandLength);
                                    });
}

// The template bodies live in this file, so each family used elsewhere must be instantiated
// explicitly here or it fails to link.
template class DevAPI_BlockLoader<SerialLoaderExchange<BaseAPIEx_SerialFPModule, ProtocalParam_SerialFPModule>>;
template class DevAPI_BlockLoader<SerialLoaderExchange<BaseAPIEx_SerialLockFPModule, ProtocalParam_SerialLockFPModule>>;
template class DevAPI_BlockLoader<HIDLoaderExchange>;
