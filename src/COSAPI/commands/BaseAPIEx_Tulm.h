// Senders of the 512-byte sectors of the secure disks and fingerprint disks
// (CmdProtocal_Tulm): a write goes out under a WRITE BUFFER CDB, a reply is
// read under a READ BUFFER CDB and read again while the disk answers busy.
// The senders differ in their default key and in how long a read is:
//   BaseAPIEx_ReriVuda  key A  the expected length
//   BaseAPIEx_Tulm      key B  the expected length when the length flag is set, else one sector
//   BaseAPIEx_TulmQX    key A  as BaseAPIEx_Tulm
// No lock is held: one command at a time is the caller's business.
#pragma once

#include "COSAPI/commands/BaseAPIEx.h"
#include "COSAPI/commands/CmdControlParam.h"
#include "COSAPI/commands/ProtocalParam_Tulm.h"

class CmdSet;

class BaseAPIEx_Sector : public BaseAPIEx {
public:
    // CDBs of a combined exchange.
    static const unsigned char m_thirdPartyWrite[16];
    static const unsigned char m_thirdPartyRead[16];
    // How long a busy disk is read again, and the pause between its reads.
    static constexpr uint64_t kBusyBoundMs = 15000;
    static constexpr int kBusyPauseMs = 10;

    ~BaseAPIEx_Sector() override;

    // The connection's key block: algorithm 2, mode 1 and the sender's default key.
    CmdCryptParam m_cmdCryptParam;

protected:
    // Takes the framer (null when it could not be built: every exchange then
    // answers ARGUMENTBAD) and the 32-byte default key.
    BaseAPIEx_Sector(CmdProtocal* framer, const char* defaultKey);

    // The exchanges on the shared part of the parameter blocks; readLen is the
    // sender's read rule applied to the caller's block.
    [[nodiscard]] uint32_t sectorOutput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                        ProtocalParam_Sector* param, const CmdSet* cmd);
    [[nodiscard]] uint32_t sectorInputCore(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                           ProtocalParam_Sector* param, uint64_t readLen, CmdSet* reply,
                                           unsigned char* out, uint64_t* outLen);
    [[nodiscard]] uint32_t sectorInput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                       const CmdControlParam* ctrl, ProtocalParam_Sector* param, uint64_t readLen,
                                       CmdSet* reply);

    // Bound of the busy reads and the clock it is measured on (milliseconds).
    uint64_t m_busyBoundMs = kBusyBoundMs;
    uint64_t (*m_clock)() = CommUtil_GetMonotonicMs;
};

// The operations typed on a family's parameter block.
template <class Param>
class BaseAPIEx_SectorOf : public BaseAPIEx_Sector {
public:
    using ParamType = Param;

    // Writes cmd under m_thirdPartyWrite, then reads the reply under
    // m_thirdPartyRead (ctrl decides about busy replies, as in sendInput).
    [[nodiscard]] uint32_t sendCommand(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                       const CmdControlParam* ctrl, Param* param, const CmdSet* cmd, CmdSet* reply) {
        if (param == nullptr) return COSRet::ARGUMENTBAD;
        Param copy = *param;
        copy.m_cdb = m_thirdPartyWrite;
        copy.m_cdbLen = sizeof(m_thirdPartyWrite);
        uint32_t ret = sendOutput(hDev, ctx, crypt, ctrl, &copy, cmd);
        if (ret != COSRet::OK) return ret;
        copy.m_cdb = m_thirdPartyRead;
        copy.m_cdbLen = sizeof(m_thirdPartyRead);
        SectorCommandRead(copy);
        return sendInput(hDev, ctx, crypt, ctrl, &copy, reply);
    }
    // One write with the block's CDB; nothing is read.
    [[nodiscard]] uint32_t sendOutput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                      const CmdControlParam*, Param* param, const CmdSet* cmd) {
        return sectorOutput(hDev, ctx, crypt, param, cmd);
    }
    // Reads and unwraps a reply with the block's CDB. Without ctrl, or with
    // its wait byte set, a busy disk is read again for at most 15 s
    // (DEV_TIMEOUT); with the wait byte 0 a busy reply answers
    // DEV_BUSY_READ_AGAIN.
    [[nodiscard]] uint32_t sendInput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                     const CmdControlParam* ctrl, Param* param, CmdSet* reply) {
        return sectorInput(hDev, ctx, crypt, ctrl, param, param != nullptr ? SectorReadLength(*param) : 0, reply);
    }
    // One read with the block's CDB; the bytes received go to out by the
    // two-call rule.
    [[nodiscard]] uint32_t sendInputCore(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                         const CmdControlParam*, Param* param, CmdSet* reply, unsigned char* out,
                                         uint64_t* outLen) {
        return sectorInputCore(hDev, ctx, crypt, param, param != nullptr ? SectorReadLength(*param) : 0, reply, out,
                               outLen);
    }

protected:
    using BaseAPIEx_Sector::BaseAPIEx_Sector;
};

class BaseAPIEx_ReriVuda : public BaseAPIEx_SectorOf<ProtocalParam_ReriVuda> {
public:
    BaseAPIEx_ReriVuda();
    ~BaseAPIEx_ReriVuda() override;
};

class BaseAPIEx_Tulm : public BaseAPIEx_SectorOf<ProtocalParam_Tulm> {
public:
    BaseAPIEx_Tulm();
    ~BaseAPIEx_Tulm() override;
};

// The fingerprint disks' sender: BaseAPIEx_Tulm holding key A.
class BaseAPIEx_TulmQX : public BaseAPIEx_Tulm {
public:
    BaseAPIEx_TulmQX();
    ~BaseAPIEx_TulmQX() override;
};
