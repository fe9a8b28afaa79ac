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

    uint32_t wrapCmd_BinStream(const CmdCryptParam*, ProtocalParam*, const CmdSet* cmd, unsigned char* out,
                               uint64_t* outLen);
    uint32_t wrapCmd_SModuleBin(const CmdCryptParam*, ProtocalParam*, const CmdSet* cmd, unsigned char* out,
                                uint64_t* outLen);
    uint32_t wrapCmd_SModule(const CmdCryptParam* crypt, ProtocalParam*, const CmdSet* cmd, unsigned char* out,
                             uint64_t* outLen);
    uint32_t unwrapCmd_BinStream(const CmdCryptParam*, ProtocalParam*, const unsigned char* in, uint64_t inLen,
                                 CmdSet* reply);
    uint32_t unwrapCmd_SModuleBin(const CmdCryptParam*, ProtocalParam*, const unsigned char* in, uint64_t inLen,
                                  CmdSet* reply);
    uint32_t unwrapCmd_SModule(const CmdCryptParam* crypt, ProtocalParam*, const unsigned char* in, uint64_t inLen,
                               CmdSet* reply);
};

class CmdProtocal_CCore : public CmdProtocalKinds<CmdProtocal_CCore> {
public:
    CmdProtocal_CCore();
    ~CmdProtocal_CCore() override;

private:
    static const Kind kKinds[];

    uint32_t wrapCmd_BinStream(const CmdCryptParam*, ProtocalParam*, const CmdSet* cmd, unsigned char* out,
                               uint64_t* outLen);
    uint32_t wrapCmd_UKeyEx(const CmdCryptParam*, ProtocalParam*, const CmdSet* cmd, unsigned char* out,
                            uint64_t* outLen);
    uint32_t unwrapCmd_BinStream(const CmdCryptParam*, ProtocalParam*, const unsigned char* in, uint64_t inLen,
                                 CmdSet* reply);
    uint32_t unwrapCmd_UKeyEx(const CmdCryptParam*, ProtocalParam*, const unsigned char* in, uint64_t inLen,
                              CmdSet* reply);
};

class CmdProtocal_CCoreCryptStore : public CmdProtocal {
public:
    uint32_t wrapCmd(const CmdCryptParam*, ProtocalParam*, const CmdSet* cmd, unsigned char*, uint64_t*) override;
    uint32_t unwrapCmd(const CmdCryptParam*, ProtocalParam*, const unsigned char*, uint64_t, CmdSet* reply) override;
};
