// Sender of the 4202 block-device frame (CmdProtocal_4202Dravel): a command is
// written as whole 512-byte blocks, then 512-byte blocks are read until the
// device has put a complete answer there (a busy answer is read again). An
// answer longer than one block is read again whole. Nothing is encrypted.
#pragma once

#include "COSAPI/commands/BaseAPIEx.h"
#include "COSAPI/commands/CmdControlParam.h"
#include "COSAPI/commands/ProtocalParam_4202Dravel.h"

class CmdSet;

class BaseAPIEx_4202Dravel : public BaseAPIEx {
public:
    // How long the answer is polled for, and the pause between polls.
    static constexpr uint64_t kPollBoundMs = 999999;
    static constexpr int kPollPauseMs = 1;

    BaseAPIEx_4202Dravel();
    ~BaseAPIEx_4202Dravel() override;

    // Writes cmd, polls for its answer and unwraps it into reply.
    [[nodiscard]] uint32_t sendCommand(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                       const CmdControlParam* ctrl, ProtocalParam_4202Dravel* param, const CmdSet* cmd,
                                       CmdSet* reply);
    // No separate write or read: NOT_SUPPORTED.
    [[nodiscard]] uint32_t sendOutput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                      const CmdControlParam* ctrl, ProtocalParam_4202Dravel* param, const CmdSet* cmd);
    [[nodiscard]] uint32_t sendInput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                     const CmdControlParam* ctrl, ProtocalParam_4202Dravel* param, CmdSet* reply);

    // The crypt block in force (none) and the sender's own key block.
    const CmdCryptParam* m_pCurCryptParam = nullptr;
    CmdCryptParam m_cmdCryptParam;

    // Bound of the poll and the clock it is measured on (milliseconds).
    uint64_t m_pollBoundMs = kPollBoundMs;
    uint64_t (*m_clock)() = CommUtil_GetMonotonicMs;
};
