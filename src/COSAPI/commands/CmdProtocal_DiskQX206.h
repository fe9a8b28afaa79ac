// Framer of the magic-header disks (QX206). A packet written:
//   magic (5) | APDU or stream: its length (2, high first); extended Ostrel: 00 00 | body
// with the extended Ostrel body of OstrelExFrame. A packet read:
//   magic (5) | LEN (2, high first) | LEN answer bytes
// APDU answer: data, SW (2, high first); stream: the bytes; extended Ostrel:
// the answer of OstrelExFrame. An unwrap takes the first LEN + 7 bytes and
// refuses a packet that announces more than was received. Bodies longer than
// a 2-byte length field are DATA_LEN_ERROR. Nothing is encrypted.
#pragma once

#include <cstdint>

#include "COSAPI/commands/CmdProtocal.h"

class CmdProtocal_DiskQX206 : public CmdProtocalKinds<CmdProtocal_DiskQX206> {
public:
    static constexpr uint64_t kHeaderLen = 7;  // magic and LEN
    static constexpr uint64_t kBlockLen = 512;

    CmdProtocal_DiskQX206();
    ~CmdProtocal_DiskQX206() override;

    // The header: 7 bytes. After a header that begins with the receive
    // magic: LEN bytes follow; another lead is RECEIVE_DATA_INVALID.
    [[nodiscard]] uint32_t getHeaderLen(uint64_t* length) override;
    [[nodiscard]] uint32_t getLenAfterHeader(const unsigned char* header, uint64_t headerLen, uint64_t* rest) override;

private:
    static const Kind kKinds[];

    WrapFn wrapCmd_UKeyEx, wrapCmd_BinStream, wrapCmd_OstrelEx;

    UnwrapFn unwrapCmd_UKeyEx, unwrapCmd_BinStream, unwrapCmd_OstrelEx;
};
