// Sender of the serial lock modules: writes one lock packet and reads one
// packet back, header first.
#pragma once

#include "COSAPI/commands/BaseAPIEx.h"
#include "COSAPI/commands/CmdCryptParam.h"
#include "COSAPI/commands/ProtocalParam_SerialLockFPModule.h"

class CmdSet;
struct CmdControlParam;

class BaseAPIEx_SerialLockFPModule : public BaseAPIEx {
public:
    // Pause after a write and after a good read.
    static constexpr int kPauseMs = 5;

    BaseAPIEx_SerialLockFPModule();
    ~BaseAPIEx_SerialLockFPModule() override;

    [[nodiscard]] uint32_t sendOutput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                      const CmdControlParam* ctrl, ProtocalParam_SerialLockFPModule* param,
                                      const CmdSet* cmd);
    [[nodiscard]] uint32_t sendInput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                     const CmdControlParam* ctrl, ProtocalParam_SerialLockFPModule* param,
                                     CmdSet* reply);
    // One exchange: write, 5 ms, read, 5 ms after a good read. Exchanges of
    // several threads do not interleave; a lone sendOutput waits for a running
    // exchange to finish.
    [[nodiscard]] uint32_t sendCommand(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                       const CmdControlParam* ctrl, ProtocalParam_SerialLockFPModule* param,
                                       const CmdSet* cmd, CmdSet* reply);

    // The connection's key block (no lock packet uses it).
    CmdCryptParam m_cmdCryptParam;
    // Block the lock-module families pass along (ignored by the framer).
    CmdCryptParam* m_pCurCryptParam = nullptr;

protected:
    TaglessLine* taglessLine() override { return &m_line; }

private:
    TaglessLine m_line;
};
