// Base of the framers: each family's framer turns a command into its wire bytes
// and received bytes back into a reply, choosing its rule by the kind name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdSet.h"

class CmdCryptParam;
class ProtocalParam;

class CmdProtocal {
public:
    CmdProtocal();
    virtual ~CmdProtocal();

    CmdProtocal(const CmdProtocal&) = delete;
    CmdProtocal& operator=(const CmdProtocal&) = delete;

    // The family's sync bytes; the base has none (NOT_SUPPORTED).
    virtual uint32_t getSyncByteLen(uint64_t* count);
    virtual uint32_t checkSyncBytes(const unsigned char* bytes, uint64_t length);
    virtual uint32_t checkSyncByte(unsigned char byte, uint64_t position);

    // Frames a command; a null output asks for the frame's length only.
    [[nodiscard]] virtual uint32_t wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd,
                                           unsigned char* out, uint64_t* outLen) = 0;
    // Checks received bytes and fills the reply object from them.
    [[nodiscard]] virtual uint32_t unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const unsigned char* in,
                                             uint64_t inLen, CmdSet* reply) = 0;

    // Families whose frames announce their own length: the length of the
    // header (sync bytes included), and how many bytes follow a received
    // header. A sender reads the header, asks, and reads that many; the base
    // has no such frame (NOT_SUPPORTED).
    [[nodiscard]] virtual uint32_t getHeaderLen(uint64_t* length);
    [[nodiscard]] virtual uint32_t getLenAfterHeader(const unsigned char* header, uint64_t headerLen, uint64_t* rest);

    const std::string& getName() const { return m_name; }

    // CRC-16/KERMIT (reflected 0x1021, initial 0, no final XOR).
    static uint16_t crc16_calc(const unsigned char* data, uint64_t length);

    // Two-call rule of a wrap: null output gives the length; a short output
    // gives BUFFER_TOO_SMALL and leaves the length alone.
    static uint32_t putOutput(const unsigned char* frame, uint64_t frameLen, unsigned char* out, uint64_t* outLen);

    // Hands reply data to a reply object: copied when it has a buffer (refused
    // when larger than the capacity it offers), else only counted.
    static uint32_t deliverReply(CmdSet* reply, const unsigned char* data, uint64_t length);
    // A reply that ends with a status word (high byte first): the word into
    // *sw, also when the data does not fit the reply; the bytes before it
    // delivered. Fewer than two bytes: RECEIVE_DATA_INVALID.
    static uint32_t deliverStatusWordReply(const unsigned char* in, uint64_t inLen, uint16_t* sw, CmdSet* reply);

    // Steps of a byte run (CmdSet_Bytes) that goes out as it is, and of
    // received bytes taken as they are; a length without bytes is ARGUMENTBAD.
    static uint32_t putBytes(const CmdSet* cmd, unsigned char* out, uint64_t* outLen);
    static uint32_t takeBytes(const unsigned char* in, uint64_t inLen, CmdSet* reply);
    // An APDU kind (CmdSet_Apdu) that goes out as it serializes, after the
    // kinds' rule for an Lc without data (CmdSet_Apdu::checkData).
    static uint32_t putSerializedApdu(const CmdSet* cmd, unsigned char* out, uint64_t* outLen);

protected:
    std::string m_name;
};

// Base of a family's framer: the kinds it accepts are one table, in dispatch
// order, each with its wrap and unwrap step; wrapCmd and unwrapCmd look the
// command's kind name up (null command or reply: ARGUMENTBAD; a kind not in
// the table: CMDSET_UNSUPPORT). The framer passes its table to this
// constructor:
//   const CmdProtocal_X::Kind CmdProtocal_X::kKinds[] = {
//       {CmdKind::SModule, &CmdProtocal_X::wrapCmd_SModule, &CmdProtocal_X::unwrapCmd_SModule},
//   };
//   CmdProtocal_X::CmdProtocal_X() : CmdProtocalKinds(kKinds) {}
template <class Framer>
class CmdProtocalKinds : public CmdProtocal {
public:
    // The two steps of a kind; a framer declares its own with them
    // (WrapFn wrapCmd_X; UnwrapFn unwrapCmd_X;).
    using WrapFn = uint32_t(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, unsigned char* out,
                            uint64_t* outLen);
    using UnwrapFn = uint32_t(const CmdCryptParam* crypt, ProtocalParam* param, const unsigned char* in, uint64_t inLen,
                              CmdSet* reply);
    using WrapStep = WrapFn Framer::*;
    using UnwrapStep = UnwrapFn Framer::*;
    struct Kind {
        const char* name;
        WrapStep wrap;
        UnwrapStep unwrap;
    };

    uint32_t wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, unsigned char* out,
                     uint64_t* outLen) final {
        if (cmd == nullptr) return COSRet::ARGUMENTBAD;
        const Kind* kind = find(*cmd);
        if (kind == nullptr) return COSRet::CMDSET_UNSUPPORT;
        return (static_cast<Framer*>(this)->*kind->wrap)(crypt, param, cmd, out, outLen);
    }
    uint32_t unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const unsigned char* in, uint64_t inLen,
                       CmdSet* reply) final {
        if (reply == nullptr) return COSRet::ARGUMENTBAD;
        const Kind* kind = find(*reply);
        if (kind == nullptr) return COSRet::CMDSET_UNSUPPORT;
        return (static_cast<Framer*>(this)->*kind->unwrap)(crypt, param, in, inLen, reply);
    }

protected:
    template <size_t N>
    explicit CmdProtocalKinds(const Kind (&kinds)[N]) : m_kinds(kinds), m_kindCount(N) {}
    // The first count rows of a table: framers that differ only by rows at
    // its end share one table.
    template <size_t N>
    CmdProtocalKinds(const Kind (&kinds)[N], size_t count) : m_kinds(kinds), m_kindCount(count < N ? count : N) {}

private:
    const Kind* find(const CmdSet& cmd) const {
        for (size_t i = 0; i < m_kindCount; ++i)
            if (cmd.getName() == m_kinds[i].name) return &m_kinds[i];
        return nullptr;
    }

    const Kind* const m_kinds;
    const size_t m_kindCount;
};
