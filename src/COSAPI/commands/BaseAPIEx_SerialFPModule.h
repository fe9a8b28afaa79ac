// Sender of the serial fingerprint modules: writes one module frame, hunts the
// reply's sync bytes in the byte stream, reads and unwraps the reply; and a
// retrying exchange for module commands.
#pragma once

#include "COSAPI/commands/BaseAPIEx.h"
#include "COSAPI/commands/CmdCryptParam.h"
#include "COSAPI/commands/ProtocalParam_SerialFPModule.h"

class CmdSet;
class CmdSet_SModule;
struct CmdControlParam;
class RecvParser_SModule;
class COSFeature_FPModule;

class BaseAPIEx_SerialFPModule : public BaseAPIEx {
public:
    // Repetitions of the retrying exchange.
    static constexpr int kMaxTimeoutRetries = 4;  // after CRYPTO_FAIL or DEV_TIMEOUT
    static constexpr int kMaxBusyRetries = 10;    // after status FF
    // Misses in the sync hunt before the reply is refused as invalid.
    static constexpr uint64_t kMaxSyncMisses = 1024;
    // Pause after a write and after a good read.
    static constexpr int kPauseMs = 5;

    BaseAPIEx_SerialFPModule();
    ~BaseAPIEx_SerialFPModule() override;

    // On: every frame is written behind the wake-up bytes FF FF.
    void setLowPowerPrefix(bool on);

    [[nodiscard]] uint32_t sendOutput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                      const CmdControlParam* ctrl, ProtocalParam_SerialFPModule* param,
                                      const CmdSet* cmd);
    [[nodiscard]] uint32_t sendInput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                     const CmdControlParam* ctrl, ProtocalParam_SerialFPModule* param, CmdSet* reply);
    // sendOutput of a frame whose answer nobody reads (an abort while nobody
    // waits for it): the next exchange first drops what the module answers.
    [[nodiscard]] uint32_t sendOutputAlone(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                           const CmdControlParam* ctrl, ProtocalParam_SerialFPModule* param,
                                           const CmdSet* cmd);
    // One exchange: write, 5 ms, read, 5 ms after a good read. Exchanges of
    // several threads do not interleave; a lone sendOutput waits for a running
    // exchange to finish.
    [[nodiscard]] uint32_t sendCommand(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                       const CmdControlParam* ctrl, ProtocalParam_SerialFPModule* param,
                                       const CmdSet* cmd, CmdSet* reply);
    // Retrying exchange: repeats on CRYPTO_FAIL and DEV_TIMEOUT (4 times at
    // most) and on status FF (10 times at most). Returns the transfer's code;
    // the status stays in the reply.
    [[nodiscard]] uint32_t sendCommand(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                       const CmdControlParam* ctrl, ProtocalParam_SerialFPModule* param,
                                       const CmdSet_SModule* cmd, CmdSet_SModule* reply,
                                       const RecvParser_SModule* parser);

    // The connection's key block: key and IV buffers of 128 bytes.
    CmdCryptParam m_cmdCryptParam;
    // Block in force for the API objects' commands (null: plain frames).
    CmdCryptParam* m_pCurCryptParam = nullptr;
    // The module's feature record, set by the device-management object.
    COSFeature_FPModule* m_pFeature = nullptr;

protected:
    TaglessLine* taglessLine() override { return &m_line; }

private:
    TaglessLine m_line;
    bool m_lowPowerPrefix = false;
};
