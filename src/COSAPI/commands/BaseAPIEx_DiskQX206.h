// Sender of the magic-header disks (CmdProtocal_DiskQX206): a packet goes out
// zero-filled to whole 512-byte blocks in one write; an answer is read in
// 512-byte blocks until one begins with the receive magic, and read once
// more, whole, when it announces more than the block brought. Nothing is
// encrypted and no lock is held.
#pragma once

#include "COSAPI/commands/BaseAPIEx.h"
#include "COSAPI/commands/CmdControlParam.h"
#include "COSAPI/commands/ProtocalParam_DiskQX206.h"

class CmdSet;

class BaseAPIEx_DiskQX206 : public BaseAPIEx {
public:
    // How long an answer is waited for, and the pause between two reads of a
    // block without the magic.
    static constexpr uint64_t kWaitBoundMs = 99999;
    static constexpr int kPollPauseMs = 10;

    BaseAPIEx_DiskQX206();
    ~BaseAPIEx_DiskQX206() override;

    // sendOutput, then sendInput when it succeeded.
    [[nodiscard]] uint32_t sendCommand(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                       const CmdControlParam* ctrl, ProtocalParam_DiskQX206* param, const CmdSet* cmd,
                                       CmdSet* reply);
    // One write of the packet in whole blocks.
    [[nodiscard]] uint32_t sendOutput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                      const CmdControlParam* ctrl, ProtocalParam_DiskQX206* param, const CmdSet* cmd);
    // Reads blocks until one leads with the magic (DEV_TIMEOUT after
    // kWaitBoundMs); when its LEN + 7 bytes exceed what was received, reads
    // once more LEN + 7 rounded up to whole blocks, which must lead with the
    // magic again and hold LEN + 7 bytes (else RECEIVE_DATA_INVALID). The
    // first LEN + 7 bytes are unwrapped.
    [[nodiscard]] uint32_t sendInput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                     const CmdControlParam* ctrl, ProtocalParam_DiskQX206* param, CmdSet* reply);

    // The wait bound and its clock (monotonic), for callers that bound a
    // longer wait of their own by the same budget.
    uint64_t waitBoundMs() const { return m_waitBoundMs; }
    uint64_t nowMs() const { return m_clock(); }

    // The key block in force (none: plain) and the sender's own (buffers
    // allocated, nothing stored).
    const CmdCryptParam* m_pCurCryptParam = nullptr;
    CmdCryptParam m_cmdCryptParam;

protected:
    uint64_t m_waitBoundMs = kWaitBoundMs;
    int m_pollPauseMs = kPollPauseMs;
    uint64_t (*m_clock)() = CommUtil_GetMonotonicMs;
};
