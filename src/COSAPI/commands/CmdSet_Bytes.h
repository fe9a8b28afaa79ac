// Shared part of the commands that carry a caller's byte run unchanged (a raw
// stream, a pre-built frame or packet, a text line), and the kinds that are
// only this part under their own name.
#pragma once

#include "COSAPI/commands/CmdSet.h"

class CmdSet_Bytes : public CmdSet {
public:
    ~CmdSet_Bytes() override;

    // Keeps the caller's pointer; a length without data is refused.
    uint32_t compose(const unsigned char* data, uint64_t length);

    const unsigned char* m_data = nullptr;  // kept, not copied
    uint64_t m_dataLen = 0;

protected:
    explicit CmdSet_Bytes(const std::string& name);
};

// Command of the text-line loader: the bytes and, as a reply, a status word.
class CmdSet_VNRCmd : public CmdSet_Bytes {
public:
    uint16_t m_sw = 0;  // status word of a reply

protected:
    using CmdSet_Bytes::CmdSet_Bytes;
};

// Raw byte stream; each framer decides what surrounds it.
class CmdSet_BinStream : public CmdSetKind<CmdSet_Bytes, CmdKind::BinStream> {};
// Byte stream sent without any framing; the reply is copied as received.
class CmdSet_PureBinStream : public CmdSetKind<CmdSet_Bytes, CmdKind::PureBinStream> {};
// Pre-built module frame without its CRC-16; the framer appends or checks it.
class CmdSet_SModuleBin : public CmdSetKind<CmdSet_Bytes, CmdKind::SModuleBin> {};
// Pre-built lock-module packet without its sum; the framer appends or checks it.
class CmdSet_LockModuleBin : public CmdSetKind<CmdSet_Bytes, CmdKind::LockModuleBin> {};
// Binary command of the text-line loader, sent as hex text.
class CmdSet_VNRBinCmd : public CmdSetKind<CmdSet_VNRCmd, CmdKind::VNRBinCmd> {};
// Text command of the text-line loader.
class CmdSet_VNRTextCmd : public CmdSetKind<CmdSet_VNRCmd, CmdKind::VNRTextCmd> {};
