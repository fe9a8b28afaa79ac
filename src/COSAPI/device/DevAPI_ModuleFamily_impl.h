// Bodies of DevAPI_ModuleFamily; included by the source that instantiates
// them once per exchange:
//   template class DevAPI_ModuleFamily<XModuleExchange>;
#pragma once

#include <cstring>

#include "COSAPI/COSCommon.h"
#include "COSAPI/COSFeature_FPModule.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/commands/BaseAPIEx.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/device/DevAPI_ModuleFamily.h"
#include "COSAPI/device/SerialFPModuleDefaults.h"
#include "COSAPI/device/WBFFPModuleDefaults.h"
#include "COSAPI/fingerprint/SModuleExchange.h"

namespace ModuleFamily {
// Module commands.
enum : uint8_t {
    CMD_IMPORT_KEY = 0xB0,
    CMD_GET_IV = 0xB1,
    CMD_FORMAT = 0xB2,
    CMD_LED_ON = 0xF3,
    CMD_LED_OFF = 0xF4,
    CMD_TO_LOADER = 0xFD,
    CMD_CLEAR = 0xFE,  // with the guard block; without data the selective suspend
};
}  // namespace ModuleFamily

// m_row is kept as a reference, so the row handed in must outlive this object. The feature record
// is created here, empty, and is owned by this object until its destructor.
template <class Exchange>
DevAPI_ModuleFamily<Exchange>::DevAPI_ModuleFamily(typename Exchange::Sender* sender, const ModuleDeviceRow& row,
                                                   uint8_t replyFlag, uint32_t cosType)
    : Base(sender), m_row(row), m_feature(new COSFeature_FPModule()), m_replyFlag(replyFlag), m_cosType(cosType) {}

template <class Exchange>
DevAPI_ModuleFamily<Exchange>::~DevAPI_ModuleFamily() {
    // initdevice also stores this same pointer in the sender's m_pFeature, so the sender must not
    // use that pointer once this object is destroyed.
    delete m_feature;
}

template <class Exchange>
uint32_t DevAPI_ModuleFamily<Exchange>::transfer(void* device, void* context, const ModuleCommandUse& use, Send how,
                                                 uint8_t code, const unsigned char* data, unsigned long length,
                                                 CmdSet_SModule* reply) {
    _cosDeviceContext timed;
    // ctx is either the caller's context or points at timed, which holds a copy with
    // use.timeoutMs. Because timed lives on this frame, ctx is valid only inside this call.
    const _cosDeviceContext* ctx = SModule_Context(context, use.timeoutMs, &timed);
    CmdSet_SModule cmd;
    // The command is composed before the reply is touched, so a compose failure leaves the reply
    // as the caller passed it.
    uint32_t ret = cmd.compose(code, data, length);
    if (ret != COSRet::OK) return ret;
    // Active uses take the sender's key block in force at this moment; a null pointer means the
    // frame goes out plain.
    const CmdCryptParam* crypt = use.active ? this->m_sender->m_pCurCryptParam : nullptr;
    // A write-only send never reads or resets the reply.
    if (how == Send::WriteOnly) return Exchange::write(this->m_sender, device, ctx, crypt, &cmd);
    if (how == Send::ReplyData) {
        ret = reply->resetInData();
        if (ret != COSRet::OK) return ret;
    }
    return Exchange::exchange(this->m_sender, device, ctx, crypt, &cmd, reply);
}

template <class Exchange>
uint32_t DevAPI_ModuleFamily<Exchange>::command(void* device, void* context, const ModuleCommandUse& use, bool reset,
                                                uint8_t code, const unsigned char* data, unsigned long length,
                                                CmdSet_SModule* reply) {
    // An exchange failure is returned unchanged. Only a completed exchange has its reply status
    // mapped. For example, reset true becomes Send::ReplyData, so the reply's data is kept in
    // reply->m_inData.
    uint32_t ret = transfer(device, context, use, reset ? Send::ReplyData : Send::Reply, code, data, length, reply);
    if (ret != COSRet::OK) return ret;
    return RecvParser_SModule::receiveData2COSRet(reply->m_status);
}

template <class Exchange>
uint32_t DevAPI_ModuleFamily<Exchange>::getSupportedDevInfo(unsigned int* mask) {
    if (mask == nullptr) return COSRet::ARGUMENTBAD;
    *mask = m_row.devInfoMask;
    return COSRet::OK;
}

template <class Exchange>
uint32_t DevAPI_ModuleFamily<Exchange>::getDeviceInfo(void* device, void* context, unsigned int flags,
                                                      _COSAPI_DevInfo* info) {
    // Rows that report nothing, such as those made by ModulePassThroughRow with a mask of 0,
    // answer NOT_SUPPORTED before any readiness check.
    if (m_row.devInfoMask == 0) return COSRet::NOT_SUPPORTED;
    uint32_t ret = this->checkReady(info);
    if (ret == COSRet::OK) ret = this->checkDevInfoFlags(flags);
    if (ret != COSRet::OK) return ret;
    // Every information command goes through command() with the row's devInfo use and its reply
    // data read. ModuleDevInfo_Fill chooses the commands from m_row.info and may use the feature
    // record.
    auto port = ModuleCommandPortFrom(
        [&](uint8_t code, const unsigned char* data, unsigned long length, CmdSet_SModule* reply) {
            return command(device, context, m_row.devInfo, true, code, data, length, reply);
        });
    return ModuleDevInfo_Fill(port, m_row.info, m_feature, flags, info);
}

template <class Exchange>
uint32_t DevAPI_ModuleFamily<Exchange>::formatDevice(void* device, void* context, unsigned char kind,
                                                     const unsigned char* data, unsigned long length) {
    // When the row lacks the bit, the DevAPI base answers. Otherwise kind and data are not sent:
    // 0xB2 always goes without data.
    if (!(m_row.ops & MODULEDEV_FORMAT)) return DevAPI::formatDevice(device, context, kind, data, length);
    uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    CmdSet_SModule reply;
    return command(device, context, m_row.format, true, ModuleFamily::CMD_FORMAT, nullptr, 0, &reply);
}

template <class Exchange>
uint32_t DevAPI_ModuleFamily<Exchange>::signWithSM2(void* device, void* context, const unsigned char* data,
                                                    unsigned long length, unsigned char* signature,
                                                    unsigned long* signatureLength) {
    if (!(m_row.ops & MODULEDEV_SIGN)) {
        return DevAPI::signWithSM2(device, context, data, length, signature, signatureLength);
    }
    uint32_t ret = this->checkReady(signatureLength);
    if (ret != COSRet::OK) return ret;
    // ModuleSign sends its commands through this port, each with the row's sign use and the reply
    // data read.
    auto port = ModuleCommandPortFrom(
        [&](uint8_t code, const unsigned char* bytes, unsigned long count, CmdSet_SModule* reply) {
            return command(device, context, m_row.sign, true, code, bytes, count, reply);
        });
    return ModuleSign(port, data, length, signature, signatureLength);
}

template <class Exchange>
uint32_t DevAPI_ModuleFamily<Exchange>::initdevice(void* device, void* context, const unsigned char* name,
                                                   unsigned long length) {
    // Neither bit set sends the call to the base. With MODULEDEV_LOCK alone, only a sender is
    // needed and the call ends once the named lock is made.
    if (!(m_row.ops & (MODULEDEV_INIT | MODULEDEV_LOCK))) return DevAPI::initdevice(device, context, name, length);
    const bool full = (m_row.ops & MODULEDEV_INIT) != 0;
    uint32_t ret = full ? this->checkReady() : this->checkSender();
    if (ret != COSRet::OK) return ret;
    ret = this->m_sender->initCommunicateMutex(reinterpret_cast<const char*>(name), length);
    // The lock is created before any module command, so a failure here leaves the feature record
    // and the IV untouched.
    if (ret != COSRet::OK || !full) return ret;

    _COSAPI_DevInfo info;
    std::memset(&info, 0, sizeof(info));
    // The information read goes through getDeviceInfo. A row with MODULEDEV_INIT but a devInfoMask
    // of 0 therefore fails here with NOT_SUPPORTED.
    ret = getDeviceInfo(device, context, COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_COSVERSION, &info);
    if (ret != COSRet::OK) return ret;
    // The record is built from the raw bytes of the COS version and from bytes 16 to 31 of the
    // serial number.
    ret = m_feature->setFeatures(m_cosType, reinterpret_cast<const unsigned char*>(&info.ulCOSVersion),
                                 sizeof(info.ulCOSVersion), info.pbSerialNumber + 16, 16);
    if (ret != COSRet::OK) return ret;
    // The sender sees the feature record only after setFeatures succeeds.
    this->m_sender->m_pFeature = m_feature;

    if (m_row.ivPauseMs != 0) (void)CommUtil_Sleep(static_cast<int>(m_row.ivPauseMs));
    CmdSet_SModule reply;
    ret = command(device, context, m_row.init, true, ModuleFamily::CMD_GET_IV, nullptr, 0, &reply);
    if (ret != COSRet::OK) return ret;
    // The IV from the 0xB1 reply's data goes into the sender's own key block. The pointer to the
    // block in force is not changed here.
    ModuleIV_Store(&this->m_sender->m_cmdCryptParam, reply.m_inData, reply.m_inDataLen);
    return COSRet::OK;
}

template <class Exchange>
uint32_t DevAPI_ModuleFamily<Exchange>::setCommCryptKey(void* device, void* context, const unsigned char* key,
                                                        unsigned long length) {
    if (!(m_row.ops & MODULEDEV_KEYS)) return DevAPI::setCommCryptKey(device, context, key, length);
    uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    auto* sender = this->m_sender;
    // A null or empty key only switches the sender back to plain frames. Nothing is sent to the
    // module.
    if (key == nullptr || length == 0) {
        ModuleSessionKey_Off(&sender->m_cmdCryptParam, &sender->m_pCurCryptParam);
        return COSRet::OK;
    }
    // A module without the encryption flag keeps plain frames; nothing is sent.
    if (ModuleFeatureGates<Exchange>::value) {
        const COSFeature_FPModule* feature = sender->m_pFeature;
        // This check is chosen at compile time per exchange. When it is on, a sender without a
        // feature record (initdevice not yet run) also returns OK and sends nothing.
        if (feature == nullptr || !feature->m_sm2CommKey) return COSRet::OK;
    }
    auto port =
        ModuleCommandPortFrom([&](uint8_t code, const unsigned char* data, unsigned long count, CmdSet_SModule* reply) {
            // These commands run with reset false, so only each reply's mapped status reaches
            // ModuleSessionKey_Install.
            return command(device, context, m_row.setKey, false, code, data, count, reply);
        });
    return ModuleSessionKey_Install(port, &sender->m_cmdCryptParam, &sender->m_pCurCryptParam, key, length);
}

template <class Exchange>
uint32_t DevAPI_ModuleFamily<Exchange>::importCommCryptKey(void* device, void* context, const unsigned char* blob,
                                                           unsigned long length) {
    if (!(m_row.ops & MODULEDEV_KEYS)) return DevAPI::importCommCryptKey(device, context, blob, length);
    uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    CmdSet_SModule reply;
    // The blob goes unchanged as the data of 0xB0.
    return command(device, context, m_row.importKey, true, ModuleFamily::CMD_IMPORT_KEY, blob, length, &reply);
}

template <class Exchange>
uint32_t DevAPI_ModuleFamily<Exchange>::setUSBSelectiveSuspend(void* device, void* context, unsigned long value) {
    if (!(m_row.ops & MODULEDEV_LED_SUSPEND)) return DevAPI::setUSBSelectiveSuspend(device, context, value);
    uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    // The transport carries the setting beside the command: request code 8
    // with the value; no reply comes.
    uint64_t setting = value;
    _cosDeviceContext ctx;
    // The caller's context is copied so that the request code and block can be set without
    // changing it. setting stays alive on this frame for the whole write.
    ret = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(context), &ctx);
    if (ret != COSRet::OK) return ret;
    ctx.requestCode = kSuspendRequestCode;
    ctx.requestBlock = &setting;
    CmdSet_SModule cmd;
    ret = cmd.compose(ModuleFamily::CMD_CLEAR, nullptr, 0);
    if (ret != COSRet::OK) return ret;
    // The frame always goes plain, with no key block, and its result is the write's own.
    return Exchange::write(this->m_sender, device, &ctx, nullptr, &cmd);
}

template <class Exchange>
uint32_t DevAPI_ModuleFamily<Exchange>::controlLED(void* device, void* context, unsigned int led, unsigned int state) {
    if (!(m_row.ops & MODULEDEV_LED_SUSPEND)) return DevAPI::controlLED(device, context, led, state);
    uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    // Only state 1 (on, 0xF3) and state 0 (off, 0xF4) send anything. Any larger state returns OK
    // at once.
    if (state > 1) return COSRet::OK;
    CmdSet_SModule reply;
    const uint8_t code = state == 1 ? ModuleFamily::CMD_LED_ON : ModuleFamily::CMD_LED_OFF;
    return command(device, context, m_row.led, true, code, nullptr, 0, &reply);
}

template <class Exchange>
uint32_t DevAPI_ModuleFamily<Exchange>::onClearCOS(void* device, void* context) {
    if (!(m_row.ops & MODULEDEV_CLEAR)) return DevAPI::onClearCOS(device, context);
    // clearUserCOS is public and also runs without this bit when called directly, for example
    // through DevAPI_LockModuleOps.
    return clearUserCOS(device, context);
}

template <class Exchange>
uint32_t DevAPI_ModuleFamily<Exchange>::clearUserCOS(void* device, void* context) {
    uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    CmdSet_SModule reply;
    // The guard block comes from the row. With reset false, only the reply's status is mapped.
    return command(device, context, m_row.clear, false, ModuleFamily::CMD_CLEAR, m_row.clearGuard.data,
                   m_row.clearGuard.length, &reply);
}

template <class Exchange>
uint32_t DevAPI_ModuleFamily<Exchange>::onToLoader(void* device, void* context, unsigned int mode) {
    // MODULEDEV_TOLOADER gates every mode. Mode V1 is always served, V2 and V3 only with
    // MODULEDEV_TOLOADER_V23, and every other mode is ARGUMENTBAD.
    if (!(m_row.ops & MODULEDEV_TOLOADER)) return DevAPI::onToLoader(device, context, mode);
    if (mode == DEVAPI_TOLOADER_V1) return fpModuleToLoader(device, context);
    if (m_row.ops & MODULEDEV_TOLOADER_V23) {
        if (mode == DEVAPI_TOLOADER_V2) return fpModuleToLoader_v2(device, context);
        if (mode == DEVAPI_TOLOADER_V3) return fpModuleToLoader_v3(device, context);
    }
    return COSRet::ARGUMENTBAD;
}

template <class Exchange>
uint32_t DevAPI_ModuleFamily<Exchange>::fpModuleToLoader(void* device, void* context) {
    return toLoaderWith(device, context, ModuleGuardOf(SerialFPModuleDefaults::kToLoaderGuard), false);
}

template <class Exchange>
uint32_t DevAPI_ModuleFamily<Exchange>::fpModuleToLoader_v2(void* device, void* context) {
    // The bit is checked again here because these methods are public and skip onToLoader.
    if (!(m_row.ops & MODULEDEV_TOLOADER_V23)) return COSRet::ARGUMENTBAD;
    return toLoaderWith(device, context, ModuleGuardOf(WBFFPModuleDefaults::kToLoaderGuardV2), false);
}

template <class Exchange>
uint32_t DevAPI_ModuleFamily<Exchange>::fpModuleToLoader_v3(void* device, void* context) {
    if (!(m_row.ops & MODULEDEV_TOLOADER_V23)) return COSRet::ARGUMENTBAD;
    return toLoaderWith(device, context, ModuleGuardOf(WBFFPModuleDefaults::kToLoaderGuardV3), true);
}

template <class Exchange>
uint32_t DevAPI_ModuleFamily<Exchange>::toLoaderWith(void* device, void* context, ModuleGuardBlock guardBlock,
                                                     bool latest) {
    // Write-only rows need just a sender. Every other row needs the full readiness check.
    uint32_t ret = (m_row.ops & MODULEDEV_TOLOADER_WRITE) ? this->checkSender() : this->checkReady();
    if (ret != COSRet::OK) return ret;
    const unsigned char* guard = guardBlock.data;
    const unsigned long guardLen = guardBlock.length;
    CmdSet_SModule reply;
    // The latest version reads its reply on the caller's context, whatever
    // the flag says.
    if (latest) {
        return command(device, context, ModuleCommandUse{0, false}, true, ModuleFamily::CMD_TO_LOADER, guard, guardLen,
                       &reply);
    }
    // Only the row's time-out is taken. The switch always goes plain, even if the row's toLoader
    // use is active.
    const ModuleCommandUse use = {m_row.toLoader.timeoutMs, false};
    if (m_row.ops & MODULEDEV_TOLOADER_WRITE) {
        // With MODULEDEV_TOLOADER_WRITE the write's result is the answer, and the leave-bus flag
        // and the reply flag are ignored.
        return transfer(device, context, use, Send::WriteOnly, ModuleFamily::CMD_TO_LOADER, guard, guardLen, &reply);
    }
    if (!m_row.toLoaderLeavesBus) {
        // A module that stays on the bus is read like any other command, and any failure is
        // returned.
        return command(device, context, use, true, ModuleFamily::CMD_TO_LOADER, guard, guardLen, &reply);
    }
    if (m_replyFlag == 0) {
        // Only written: the module leaves for its loader, whatever the write reports.
        (void)transfer(device, context, use, Send::WriteOnly, ModuleFamily::CMD_TO_LOADER, guard, guardLen, &reply);
        return COSRet::OK;
    }
    // ReplyData resets the reply before the exchange, so a read that never arrives leaves the
    // status as the reset left it.
    ret = transfer(device, context, use, Send::ReplyData, ModuleFamily::CMD_TO_LOADER, guard, guardLen, &reply);
    // A module that left the bus as it jumped fails the read; the status
    // byte, never written then, maps to 0.
    if (ret != COSRet::OK && ret != COSRet::COMMUNICATE_FAIL) return ret;
    return RecvParser_SModule::receiveData2COSRet(reply.m_status);
}
