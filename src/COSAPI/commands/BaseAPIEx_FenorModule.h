// Sender of the fingerprint module behind a mass-storage bridge
// (CmdProtocal_FenorModule): a command is one write transfer of the vendor
// block and the module frame, its answer one read transfer of the vendor read
// block, of the record's read length (1,000 bytes without one). No lock, no
// repetition.
#pragma once

#include <cstdint>

#include "COSAPI/commands/BaseAPIEx.h"
#include "COSAPI/commands/CmdCryptParam.h"
#include "COSAPI/commands/ProtocalParam_FenorModule.h"

class CmdSet;
struct CmdControlParam;
class COSFeature_FPModule;

class BaseAPIEx_FenorModule : public BaseAPIEx {
public:
    BaseAPIEx_FenorModule();
    ~BaseAPIEx_FenorModule() override;

    static constexpr uint64_t kDefaultReadLen = 1000;

    // The write form of cmd; what the transfer hands back is dropped. A null
    // record counts as zeroed.
    [[nodiscard]] uint32_t sendOutput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                      const CmdControlParam* ctrl, const ProtocalParam_FenorModule* param,
                                      const CmdSet* cmd);
    // The read form; the answer unwrapped into reply. A read length above the
    // answer buffer is refused before the transfer.
    [[nodiscard]] uint32_t sendInput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                     const CmdControlParam* ctrl, const ProtocalParam_FenorModule* param,
                                     CmdSet* reply);
    // sendOutput, then sendInput when it succeeded.
    [[nodiscard]] uint32_t sendCommand(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                       const CmdControlParam* ctrl, const ProtocalParam_FenorModule* param,
                                       const CmdSet* cmd, CmdSet* reply);

    // Block in force for the API objects' commands (null: plain frames).
    CmdCryptParam* m_pCurCryptParam = nullptr;
    // The connection's key block: key and IV buffers of 128 bytes.
    CmdCryptParam m_cmdCryptParam;
    // The module's feature record, set by the device-management object.
    COSFeature_FPModule* m_pFeature = nullptr;
};
