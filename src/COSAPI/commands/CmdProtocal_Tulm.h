// Framer of the 512-byte sectors of the secure disks and fingerprint disks.
// Transfer: CDB length (1) | CDB | when writing, the sector (or, with the raw
// flag, an Ostrel command's data as they are), AES-256-ECB encrypted when a
// key block is given.
// Request sector:
//   T (2, high first) | body (T - 2) | CRC-16 of the body (2, high first) | 00 .. | F6 28 55 AA at 508
//   body of an Ostrel command: 55 AA 00 cmd 00 00 n (2, high first) data (n)
//   body of an APDU:           55 AA 00 00  00 00 a (2, high first) APDU (a)
//   body of a byte stream:     the bytes
// Reply sector (decrypted): 3 bytes | cmd | 1 byte | status | LEN (2, high first) | field (LEN) |
//   CRC-16 of the bytes before it (2, high first). A reply that begins 00 D0 00 01 is busy.
// The plain sectors, transfers and decrypted replies made on the way are
// cleared before they are freed.
#pragma once

#include <cstddef>

#include "COSAPI/commands/CmdProtocal.h"

struct ProtocalParam_Sector;

class CmdProtocal_Tulm : public CmdProtocalKinds<CmdProtocal_Tulm> {
public:
    static constexpr uint64_t kTrailerAt = 508;
    static const unsigned char kTrailer[4];
    static const unsigned char kBusy[4];
    static constexpr uint64_t kHeaderLen = 8;  // head of a request body, header of a reply
    static constexpr uint64_t kCrcLen = 2;
    // Most bytes of a byte stream in one sector (up to the trailer, less the
    // total length and the CRC).
    static constexpr uint64_t kMaxStreamLen = kTrailerAt - 4;
    // Longest field after the total length (its 16 bits).
    static constexpr uint64_t kMaxTotal = 0xFFFF;

    CmdProtocal_Tulm();
    ~CmdProtocal_Tulm() override;

protected:
    // The first kindCount rows of kKinds.
    explicit CmdProtocal_Tulm(size_t kindCount) : CmdProtocalKinds(kKinds, kindCount) {}

    WrapFn wrapCmd_Ostrel, wrapCmd_Apdu, wrapCmd_BinStream, wrapCmd_UKeyBin;

    UnwrapFn unwrapCmd_Ostrel, unwrapCmd_Apdu, unwrapCmd_BinStream, unwrapCmd_UKeyBin;

    // The kinds of both framers, pre-built APDUs last.
    static const Kind kKinds[5];
};

// The same sectors with one kind more: pre-built APDUs.
class CmdProtocal_ReriVuda : public CmdProtocal_Tulm {
public:
    CmdProtocal_ReriVuda();
    ~CmdProtocal_ReriVuda() override;
};
