// Framer of the mass-storage disks and keys that take vendor SCSI commands.
// Transfer: 10 | CDB (16) | in a write, the body zero-filled to k whole
// 512-byte blocks. CDB: head (2) | 00 x5 | k (2, high first; 0 in a status
// read) | 00 x7, the head by the step's mode (write, status, data).
// Bodies behind the magic (m bytes):
//   extended Ostrel command: the packet of OstrelExFrame
//   APDU:        magic | a (2, high first) | APDU (a)
//   byte stream: magic | s (2, high first) | bytes (s)
// Answers behind the magic:
//   extended Ostrel: the answer of OstrelExFrame
//   APDU:        magic | 2 bytes | data | SW (2, high first)
//   byte stream: magic | 2 bytes | data
// Length fields that would not hold a body's length: DATA_LEN_ERROR.
#pragma once

#include <vector>

#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/commands/CmdProtocal.h"

struct ProtocalParam_CommMassEx;

class CmdProtocal_CommMassEx : public CmdProtocalKinds<CmdProtocal_CommMassEx> {
public:
    static constexpr uint64_t kCdbLen = 16;
    static constexpr uint64_t kTransferHeadLen = 1 + kCdbLen;
    static constexpr uint64_t kBlockLen = 512;
    static constexpr uint64_t kStatusLen = 16;
    static constexpr uint64_t kMaxBlocks = 0xFFFF;  // the CDB's block count
    static constexpr uint64_t kMaxFieldLen = 0xFFFF;

    CmdProtocal_CommMassEx();
    ~CmdProtocal_CommMassEx() override;

    // The CDB of the block's mode (stored in the block too) and the transfer
    // bytes: a write carries the body in whole blocks; a status read sets the
    // expected length to 16, a data read to the whole blocks holding it.
    [[nodiscard]] static uint32_t wrap_cmd_core(ProtocalParam_CommMassEx* param, const unsigned char* body,
                                                uint64_t bodyLen, SecretBytes& transfer);

    // Blocks holding length bytes, and the bytes a data read of an answer of
    // length bytes asks for.
    static uint64_t blocksOf(uint64_t length) { return (length + kBlockLen - 1) / kBlockLen; }
    static uint64_t dataReadLength(uint64_t length) { return blocksOf(length) * kBlockLen; }

private:
    static const Kind kKinds[];

    // Checks the block and, in a write, builds the body with build(); hands
    // out the transfer by the two-call rule.
    template <class Build>
    uint32_t wrapWith(ProtocalParam* param, const CmdSet* cmd, unsigned char* out, uint64_t* outLen, Build build);

    WrapFn wrapCmd_OstrelEx, wrapCmd_Apdu, wrapCmd_BinStream;

    UnwrapFn unwrapCmd_OstrelEx, unwrapCmd_Apdu, unwrapCmd_BinStream;
};
