// Senders whose command and reply travel in one transfer of the device I/O
// layer, with no sync hunt, retry, pause or lock:
// - BaseAPIEx_Bluetooth (keyboard and printer modules) and BaseAPIEx_CCore
//   (TF card): the frame out and the reply in, unwrapped by the family's
//   framer (CmdProtocal_Bluetooth.h);
// - BaseAPIEx_CCoreCryptStore (block disk): a bare request that the call's
//   context describes (request code and block), no data either way.
// sendOutput and sendInput answer NOT_SUPPORTED. The direction word goes to
// the transport as the caller's context has it.
#pragma once

#include <cstdint>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/commands/BaseAPIEx.h"
#include "COSAPI/commands/CmdCryptParam.h"
#include "COSAPI/commands/CmdProtocal_Bluetooth.h"
#include "COSAPI/commands/ProtocalParam_Bluetooth.h"

class CmdSet;
struct CmdControlParam;

class BaseAPIEx_OneTransfer : public BaseAPIEx {
public:
    // Block in force for the API objects' commands; null as built.
    CmdCryptParam* m_pCurCryptParam = nullptr;
    // The connection's key block: key and IV buffers of 128 bytes.
    CmdCryptParam m_cmdCryptParam;

protected:
    BaseAPIEx_OneTransfer();
    // Wrap, one transfer with a receive buffer of CMDSET_INDATA_SIZE bytes,
    // unwrap of what came.
    [[nodiscard]] uint32_t exchange(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                    ProtocalParam* param, const CmdSet* cmd, CmdSet* reply) const;
};

template <class Framer, class Param>
class BaseAPIEx_OneTransferOf : public BaseAPIEx_OneTransfer {
public:
    BaseAPIEx_OneTransferOf() { m_pCmdProtocal.reset(COSAPI_New<Framer>()); }

    // The control block and the parameter block are not read.
    [[nodiscard]] uint32_t sendCommand(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                       const CmdControlParam*, Param* param, const CmdSet* cmd, CmdSet* reply) {
        return exchange(hDev, ctx, crypt, reinterpret_cast<ProtocalParam*>(param), cmd, reply);
    }
    [[nodiscard]] uint32_t sendOutput(void*, const _cosDeviceContext*, const CmdCryptParam*, const CmdControlParam*,
                                      Param*, const CmdSet*) {
        return COSRet::NOT_SUPPORTED;
    }
    [[nodiscard]] uint32_t sendInput(void*, const _cosDeviceContext*, const CmdCryptParam*, const CmdControlParam*,
                                     Param*, CmdSet*) {
        return COSRet::NOT_SUPPORTED;
    }
};

class BaseAPIEx_Bluetooth : public BaseAPIEx_OneTransferOf<CmdProtocal_Bluetooth, ProtocalParam_Bluetooth> {};
class BaseAPIEx_CCore : public BaseAPIEx_OneTransferOf<CmdProtocal_CCore, ProtocalParam_CCore> {};

class BaseAPIEx_CCoreCryptStore : public BaseAPIEx {
public:
    BaseAPIEx_CCoreCryptStore();
    ~BaseAPIEx_CCoreCryptStore() override;

    // One transfer without data: the request is what ctx carries. Nothing
    // else is read; both commands may be null.
    [[nodiscard]] uint32_t sendCommand(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                       const CmdControlParam* ctrl, ProtocalParam_CCoreCryptStore* param,
                                       const CmdSet* cmd, CmdSet* reply);
    [[nodiscard]] uint32_t sendOutput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                      const CmdControlParam* ctrl, ProtocalParam_CCoreCryptStore* param,
                                      const CmdSet* cmd);
    [[nodiscard]] uint32_t sendInput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                     const CmdControlParam* ctrl, ProtocalParam_CCoreCryptStore* param, CmdSet* reply);
};
