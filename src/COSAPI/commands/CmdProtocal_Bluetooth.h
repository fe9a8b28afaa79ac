// Framers of the one-transfer families:
// - Bluetooth keyboard and printer modules: byte streams as they are, the
//   module frame (ModuleFrame) for module commands and pre-built frames;
// - CCore TF card: byte streams as they are, extended APDUs as they
//   serialize; a reply ends with its status word;
// - CCore crypt store: no command frames (every kind CMDSET_UNSUPPORT).
// None keeps state.
#pragma once

#include "COSAPI/commands/CmdProtocal.h"

class CmdProtocal_Bluetooth : public CmdProtocalKinds<CmdProtocal_Bluetooth> {
public:
    CmdProtocal_Bluetooth();
    ~CmdProtocal_Bluetooth() override;

private:
    static const Kind kKinds[];

    WrapFn wrapCmd_BinStream, wrapCmd_SModuleBin, wrapCmd_SModule;
    UnwrapFn unwrapCmd_BinStream, unwrapCmd_SModuleBin, unwrapCmd_SModule;
};

class CmdProtocal_CCore : public CmdProtocalKinds<CmdProtocal_CCore> {
public:
    CmdProtocal_CCore();
    ~CmdProtocal_CCore() override;

private:
    static const Kind kKinds[];

    WrapFn wrapCmd_BinStream, wrapCmd_UKeyEx;
    UnwrapFn unwrapCmd_BinStream, unwrapCmd_UKeyEx;
};

class CmdProtocal_CCoreCryptStore : public CmdProtocal {
public:
    uint32_t wrapCmd(const CmdCryptParam*, ProtocalParam*, const CmdSet* cmd, unsigned char*, uint64_t*) override;
    uint32_t unwrapCmd(const CmdCryptParam*, ProtocalParam*, const unsigned char*, uint64_t, CmdSet* reply) override;
};
