// Framer of the serial lock-module packet:
//   EF 01 | address (4) | package id | P (2, high first) | content (P - 2) | sum (2, high first)
// The sum is the 16-bit sum of the package id, both length bytes and the
// content. A module command travels in the same shape with address FF FF 00 00,
// package id 00 and the CRC-16 of the content in place of the sum. Lock
// packets are never encrypted: the crypt block is ignored.
#pragma once

#include "COSAPI/commands/CmdProtocal.h"

class CmdProtocal_SerialLockFPModule : public CmdProtocalKinds<CmdProtocal_SerialLockFPModule> {
public:
    static const unsigned char m_sync[2];
    static constexpr uint64_t kHeaderLen = 9;  // sync, address, package id, length
    static constexpr uint64_t kCheckLen = 2;
    static constexpr uint64_t kMaxPacketLenField = 0xFFFF;

    // Package ids on the wire.
    static constexpr unsigned char kIdModuleCommand = 0x00;
    static constexpr unsigned char kIdCommand = 0x01;
    static constexpr unsigned char kIdData = 0x02;
    static constexpr unsigned char kIdAck = 0x07;
    static constexpr unsigned char kIdEndOfData = 0x08;

    CmdProtocal_SerialLockFPModule();
    ~CmdProtocal_SerialLockFPModule() override;

    uint32_t getSyncByteLen(uint64_t* count) override;
    uint32_t checkSyncBytes(const unsigned char* bytes, uint64_t length) override;
    uint32_t getHeaderLen(uint64_t* length) override;
    // The length field P counts the check bytes at least; P bytes follow.
    uint32_t getLenAfterHeader(const unsigned char* header, uint64_t headerLen, uint64_t* rest) override;

    // 16-bit sum of the bytes.
    static uint16_t sum16(const unsigned char* data, uint64_t length);

private:
    static const Kind kKinds[];

    WrapFn wrapCmd_LockModule, wrapCmd_BinStream, wrapCmd_LockModuleBin, wrapCmd_SModule;

    UnwrapFn unwrapCmd_LockModule, unwrapCmd_BinStream, unwrapCmd_LockModuleBin, unwrapCmd_SModule;
};
