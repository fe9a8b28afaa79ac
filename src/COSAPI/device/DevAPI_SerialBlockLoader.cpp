/*
 * Member definitions of the serial block loader template, explicitly instantiated at the end for
 * the fingerprint-module and lock-module senders. Both device operations run on a copy of the
 * caller's context whose time-out timedContext forces to a fixed 1000 ms. getDeviceInfo sends the
 * loader's version query and stores the reply minus its trailing two-byte status word as a
 * NUL-terminated module version. updateFPModuleCOS hands the image to FPLoaderBlocks::transfer,
 * which calls back with each loader command, and each one is sent through
 * DevAPI_SendLoaderCommand.
 */
#include "COSAPI/device/DevAPI_SerialBlockLoader.h"

#include <cstring>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/commands/BaseAPIEx_SerialLockFPModule.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/RecvParser_SModule.h"
#include "COSAPI/device/DevAPI_LoaderCommand.h"
#include "COSAPI/device/FPLoaderBlocks.h"

namespace {
// Every loader exchange made from this file waits at most this long, whatever time-out the
// caller's context carried.
constexpr uint64_t kLoaderTimeoutMs = 1000;
constexpr uint64_t kStatusWordLength = 2;

// Builds a separate context from the caller's through init_cosctx and switches its time-out on, so
// the loader limit applies without writing to the caller's context object.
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
    : DevAPI_SerialLoader<Sender>(sender) {}

template <class Sender, class Param>
DevAPI_SerialBlockLoader<Sender, Param>::~DevAPI_SerialBlockLoader() = default;

template <class Sender, class Param>
uint32_t DevAPI_SerialBlockLoader<Sender, Param>::getSupportedDevInfo(unsigned int* mask) {
    // A null mask is ARGUMENTBAD; otherwise the module version is the one piece of information
    // reported.
    if (mask == nullptr) {
        return COSRet::ARGUMENTBAD;
    }
    *mask = COSAPI_DEVINFO_MODULEVERSION;
    return COSRet::OK;
}

template <class Sender, class Param>
uint32_t DevAPI_SerialBlockLoader<Sender, Param>::getDeviceInfo(void* device, void* context, unsigned int flags,
                                                                _COSAPI_DevInfo* info) {
    // Readiness and the info pointer are checked before the flags; a valid request without the
    // module-version bit returns OK without any device traffic.
    uint32_t ret = this->checkReady(info);
    if (ret == COSRet::OK) {
        ret = this->checkDevInfoFlags(flags);
    }
    if (ret != COSRet::OK || (flags & COSAPI_DEVINFO_MODULEVERSION) == 0) {
        return ret;
    }
    _cosDeviceContext timed = timedContext(context);
    CmdSet_SModule reply;
    ret = DevAPI_SendLoaderCommand<Param>(this->m_sender, device, &timed, FPLoaderBlocks::kVersionQuery,
                                          sizeof(FPLoaderBlocks::kVersionQuery), &reply);
    if (ret != COSRet::OK) {
        return ret;
    }
    // The text is followed by the loader's status word, which is not examined.
    ByteReader r(reply.m_inData, reply.m_inDataLen);
    // Everything but the last two bytes is text: a 10-byte reply gives 8 text bytes, and a reply
    // shorter than 2 gives 0 so that the need check below fails.
    const uint64_t textLen = r.remaining() >= kStatusWordLength ? r.remaining() - kStatusWordLength : 0;
    const unsigned char* text = r.bytes(textLen);
    // The text must leave room for the terminating NUL, so a text exactly
    // COSAPI_DEVINFO_MODULEVERSION_LEN bytes long is refused as RECEIVE_DATA_INVALID.
    if (!r.need(kStatusWordLength) || textLen >= COSAPI_DEVINFO_MODULEVERSION_LEN) {
        return COSRet::RECEIVE_DATA_INVALID;
    }
    std::memcpy(info->szModuleVersion, text, textLen);
    info->szModuleVersion[textLen] = '\0';
    return COSRet::OK;
}

template <class Sender, class Param>
uint32_t DevAPI_SerialBlockLoader<Sender, Param>::updateFPModuleCOS(void* device, void* context,
                                                                    const unsigned char* image, unsigned long length,
                                                                    COSAPI_ProgressCallback callback, void* userData) {
    const uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) {
        return ret;
    }
    // One timed context and one reply object serve every command of the transfer; the lambda
    // captures them by reference, and they outlive it because transfer runs inside this call.
    _cosDeviceContext timed = timedContext(context);
    CmdSet_SModule reply;
    return FPLoaderBlocks::transfer(
        image, length, callback, userData, [&](const unsigned char* command, size_t commandLength) {
            return DevAPI_SendLoaderCommand<Param>(this->m_sender, device, &timed, command, commandLength, &reply);
        });
}

// Explicit instantiations give the members defined in this file to exactly these two sender and
// parameter pairs.
template class DevAPI_SerialBlockLoader<BaseAPIEx_SerialFPModule, ProtocalParam_SerialFPModule>;
template class DevAPI_SerialBlockLoader<BaseAPIEx_SerialLockFPModule, ProtocalParam_SerialLockFPModule>;
