// Device management of the match-on-chip disks that speak the extended
// Ostrel command set (COS types 250 and 251): one body over the sender. At
// connection the disk is switched to PC mode (04 00 00; a failure fails the
// connection); the module version (7F 00 00) and the fixed capacities are
// its device information; 21 00 00 gives a challenge; type 2 of
// sendCommandEx passes a byte stream through.
#pragma once

#include <cstdint>
#include <cstring>

#include "COSAPI/commands/OstrelExExchange.h"
#include "COSAPI/device/DevAPI_Device.h"
#include "COSAPI/device/DevAPI_PassThrough.h"
#include "COSAPI/device/DevInfo.h"

template <class Sender>
class DevAPI_OstrelDisk : public DevAPI_Device<Sender, RecvParser_OstrelEx> {
public:
    static constexpr uint8_t kCmdPCMode = 0x04;
    static constexpr uint8_t kCmdChallenge = 0x21;
    static constexpr uint8_t kCmdVersion = 0x7F;
    static constexpr unsigned int kSupported = COSAPI_DEVINFO_MODULEVERSION | COSAPI_DEVINFO_FPCAPACITY |
                                               COSAPI_DEVINFO_FPSTARTINDEX | COSAPI_DEVINFO_ENROLLTIMES |
                                               COSAPI_DEVINFO_ENROLLPHASETIMES;
    static constexpr uint32_t kMaxFPCount = 22;
    static constexpr uint32_t kFPStartIndex = 0;
    static constexpr uint32_t kEnrollTimes = 8;

    explicit DevAPI_OstrelDisk(Sender* sender) : DevAPI_Device<Sender, RecvParser_OstrelEx>(sender) {}

    uint32_t getSupportedDevInfo(unsigned int* mask) override {
        if (mask == nullptr) return COSRet::ARGUMENTBAD;
        *mask = kSupported;
        return COSRet::OK;
    }
    // The version by its command; the capacities without one.
    uint32_t getDeviceInfo(void* hDev, void* ctx, unsigned int flags, _COSAPI_DevInfo* info) override {
        uint32_t ret = this->checkReady(info);
        if (ret == COSRet::OK) ret = this->checkDevInfoFlags(flags);
        if (ret != COSRet::OK) return ret;
        if ((flags & COSAPI_DEVINFO_MODULEVERSION) != 0) {
            CmdSet_OstrelEx reply;
            ret = command(hDev, ctx, kCmdVersion, &reply);
            if (ret != COSRet::OK) return ret;
            memset(info->szModuleVersion, 0, sizeof(info->szModuleVersion));
            ret = DevAPI::setModuleVersion(info, reply.m_inData, reply.m_inDataLen);
            if (ret != COSRet::OK) return ret;
        }
        if ((flags & COSAPI_DEVINFO_FPCAPACITY) != 0) info->ulMaxFPCount = kMaxFPCount;
        if ((flags & COSAPI_DEVINFO_FPSTARTINDEX) != 0) info->ulFPStartIndex = kFPStartIndex;
        if ((flags & COSAPI_DEVINFO_ENROLLTIMES) != 0) info->ulEnrollTimes = kEnrollTimes;
        if ((flags & COSAPI_DEVINFO_ENROLLPHASETIMES) != 0) info->ulEnrollPhaseTimes = kEnrollTimes;
        return COSRet::OK;
    }
    // The sender's lock (none), then PC mode.
    uint32_t initdevice(void* hDev, void* ctx, const unsigned char* name, unsigned long length) override {
        const uint32_t ret = DevAPI_Device<Sender, RecvParser_OstrelEx>::initdevice(hDev, ctx, name, length);
        return ret != COSRet::OK ? ret : enter_pc_mode(hDev, ctx);
    }
    uint32_t getChallenge(void* hDev, void* ctx, unsigned char* out, unsigned long* length) override {
        uint32_t ret = this->checkReady(out, length);
        if (ret != COSRet::OK) return ret;
        CmdSet_OstrelEx reply;
        ret = command(hDev, ctx, kCmdChallenge, &reply);
        if (ret != COSRet::OK) return ret;
        return DevAPI::copyReplyOut(reply.m_inData, reply.m_inDataLen, out, length);
    }
    uint32_t enter_pc_mode(void* hDev, void* ctx) {
        const uint32_t ret = this->checkReady();
        if (ret != COSRet::OK) return ret;
        CmdSet_OstrelEx reply;
        return command(hDev, ctx, kCmdPCMode, &reply);
    }

protected:
    // Type 2 only: the caller's bytes as a stream (checks as the pass-through's).
    uint32_t onSendCommandEx(void* hDev, void* ctx, _COSAPI_CMDSET_TYPE type,
                             const DevAPI_PassThroughArgs& a) override {
        const uint32_t ready = DevAPI_PassThroughReady(this->checkSender(), a.command, a.replyLength);
        if (ready != COSRet::OK) return ready;
        if (type != COSAPI_CMDSET_TYPE_BINSTREAM) return COSRet::NOT_SUPPORTED;
        typename OstrelExParam<Sender>::type param{};
        return DevAPI_PassThroughAs<CmdSet_BinStream>(this->m_sender, hDev, ctx, &param, a.command, a.length, a.reply,
                                                      a.replyLength);
    }

private:
    uint32_t command(void* hDev, void* ctx, uint8_t c, CmdSet_OstrelEx* reply) {
        return OstrelEx_Command(this->m_sender, hDev, ctx, c, 0x00, 0x00, nullptr, 0, reply);
    }
};

// COS type 250: the mass-storage CDB sender.
class DevAPI_CommMassExOstrel : public DevAPI_OstrelDisk<BaseAPIEx_CommMassEx> {
public:
    using DevAPI_OstrelDisk::DevAPI_OstrelDisk;
};

// COS type 251: the magic-header sender.
class DevAPI_DiskQX206Ostrel : public DevAPI_OstrelDisk<BaseAPIEx_DiskQX206> {
public:
    using DevAPI_OstrelDisk::DevAPI_OstrelDisk;
};
