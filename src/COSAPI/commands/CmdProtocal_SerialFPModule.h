// Framer of the serial fingerprint-module frame (ModuleFrame):
//   EF 01 FF FF | 00 | flag | length (2, high first) | body | CRC-16 (2, high first)
// The body (command byte and data, or status byte and reply data) travels
// SM4-CBC encrypted with PKCS#7 padding when the flag's bit 0 is set.
#pragma once

#include "COSAPI/commands/CmdProtocal.h"

class CmdProtocal_SerialFPModule : public CmdProtocalKinds<CmdProtocal_SerialFPModule> {
public:
    static const unsigned char (&m_sync)[4];

    CmdProtocal_SerialFPModule();
    ~CmdProtocal_SerialFPModule() override;

    uint32_t getSyncByteLen(uint64_t* count) override;
    uint32_t checkSyncBytes(const unsigned char* bytes, uint64_t length) override;
    uint32_t checkSyncByte(unsigned char byte, uint64_t position) override;
    uint32_t getHeaderLen(uint64_t* length) override;
    uint32_t getLenAfterHeader(const unsigned char* header, uint64_t headerLen, uint64_t* rest) override;

private:
    static const Kind kKinds[];

    WrapFn wrapCmd_SModule, wrapCmd_BinStream, wrapCmd_SModuleBin, wrapCmd_UKeyEx, wrapCmd_UKeyBin;

    UnwrapFn unwrapCmd_SModule, unwrapCmd_BinStream, unwrapCmd_SModuleBin, unwrapCmd_UKeyEx, unwrapCmd_UKeyBin;
};
