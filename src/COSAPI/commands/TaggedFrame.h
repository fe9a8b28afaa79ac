// Tagged frames of the USB packet and SPI key families:
//   header (by default "KWOD" C0) | LEN (2, high first) | payload (LEN bytes)
// The steps written once for every framer that carries APDUs or byte streams
// in them; the headers come from the family's parameter block.
#pragma once

#include <cstdint>
#include <cstring>

#include "COSAPI/COSCommon.h"

class CmdCryptParam;
class CmdSet;
class ProtocalParam;

// Send and receive header of the tagged frames of one exchange. A plain part
// of the families' parameter blocks, which every caller builds with these
// defaults on the stack.
struct TaggedHeaders {
    static constexpr uint64_t kHeaderCapacity = 16;
    // The tag "KWOD" and the type byte of a frame complete in itself.
    static constexpr unsigned char kDefaultHeader[5] = {'K', 'W', 'O', 'D', 0xC0};

    TaggedHeaders() {
        memcpy(m_sendHeader, kDefaultHeader, sizeof(kDefaultHeader));
        memcpy(m_recvHeader, kDefaultHeader, sizeof(kDefaultHeader));
    }

    // Both header lengths fit their buffers.
    bool usable() const { return m_sendHeaderLen <= kHeaderCapacity && m_recvHeaderLen <= kHeaderCapacity; }

    unsigned char m_sendHeader[kHeaderCapacity] = {};
    uint64_t m_sendHeaderLen = sizeof(kDefaultHeader);
    unsigned char m_recvHeader[kHeaderCapacity] = {};
    uint64_t m_recvHeaderLen = sizeof(kDefaultHeader);
};

namespace TaggedFrame {

constexpr uint64_t kLenFieldLen = 2;
// LEN has 16 bits: a longer payload cannot be framed.
constexpr uint64_t kMaxPayloadLen = 0xFFFF;
constexpr uint64_t kStatusWordLen = 2;

// Header and LEN of a frame of a payload of length bytes, by the two-call
// rule (a payload over kMaxPayloadLen is DATA_LEN_ERROR). *payloadAt is where
// the payload goes, null when only the length was asked for.
[[nodiscard]] uint32_t putHead(const TaggedHeaders& h, uint64_t length, unsigned char* out, uint64_t* outLen,
                               unsigned char** payloadAt);
// Header, LEN and the payload.
[[nodiscard]] uint32_t put(const TaggedHeaders& h, const unsigned char* payload, uint64_t length, unsigned char* out,
                           uint64_t* outLen);
// A received frame: the expected header, then LEN and a payload that the
// received bytes hold (RECEIVE_DATA_INVALID otherwise).
[[nodiscard]] uint32_t open(const TaggedHeaders& h, const unsigned char* in, uint64_t inLen,
                            const unsigned char** payload, uint64_t* length);

// An APDU kind (CmdSet_Apdu) as the payload, as its serialize writes it.
[[nodiscard]] uint32_t wrapApdu(const TaggedHeaders& h, const CmdSet* cmd, unsigned char* out, uint64_t* outLen);
// A byte run (CmdSet_Bytes) as the payload; a run without bytes is ARGUMENTBAD.
[[nodiscard]] uint32_t wrapBytes(const TaggedHeaders& h, const CmdSet* cmd, unsigned char* out, uint64_t* outLen);
// An APDU reply: the payload's last two bytes are the status word (stored in
// the reply first), the bytes before them the data.
[[nodiscard]] uint32_t unwrapApdu(const TaggedHeaders& h, const unsigned char* in, uint64_t inLen, CmdSet* reply);
// A byte-run reply: the payload.
[[nodiscard]] uint32_t unwrapBytes(const TaggedHeaders& h, const unsigned char* in, uint64_t inLen, CmdSet* reply);

// The status word from the last two bytes of data into an APDU reply; *dataLen
// is what precedes it (fewer than two bytes: RECEIVE_DATA_INVALID).
[[nodiscard]] uint32_t takeStatusWord(CmdSet* reply, const unsigned char* data, uint64_t length, uint64_t* dataLen);

}  // namespace TaggedFrame

// The kind steps of APDUs and byte streams in tagged frames, for a framer
// whose parameter block Param holds the headers (a TaggedHeaders). The
// framer derives from it and names the steps in its kind table:
//   {CmdKind::UKeyEx, &F::wrapCmd_UKeyEx, &F::unwrapCmd_UKeyEx},
// A missing parameter block, one whose header lengths do not fit, a missing
// output length or missing received bytes are ARGUMENTBAD. The key block is
// not read.
template <class Param>
class TaggedSteps {
protected:
    uint32_t wrapCmd_UKeyEx(const CmdCryptParam*, ProtocalParam* param, const CmdSet* cmd, unsigned char* out,
                            uint64_t* outLen) {
        const Param* p = blockOf(param);
        if (p == nullptr || outLen == nullptr) return COSRet::ARGUMENTBAD;
        return TaggedFrame::wrapApdu(*p, cmd, out, outLen);
    }
    uint32_t wrapCmd_BinStream(const CmdCryptParam*, ProtocalParam* param, const CmdSet* cmd, unsigned char* out,
                               uint64_t* outLen) {
        const Param* p = blockOf(param);
        if (p == nullptr || outLen == nullptr) return COSRet::ARGUMENTBAD;
        return TaggedFrame::wrapBytes(*p, cmd, out, outLen);
    }
    uint32_t unwrapCmd_UKeyEx(const CmdCryptParam*, ProtocalParam* param, const unsigned char* in, uint64_t inLen,
                              CmdSet* reply) {
        const Param* p = blockOf(param);
        if (p == nullptr || in == nullptr) return COSRet::ARGUMENTBAD;
        return TaggedFrame::unwrapApdu(*p, in, inLen, reply);
    }
    uint32_t unwrapCmd_BinStream(const CmdCryptParam*, ProtocalParam* param, const unsigned char* in, uint64_t inLen,
                                 CmdSet* reply) {
        const Param* p = blockOf(param);
        if (p == nullptr || in == nullptr) return COSRet::ARGUMENTBAD;
        return TaggedFrame::unwrapBytes(*p, in, inLen, reply);
    }

    // The block a caller passed, when its header lengths are usable.
    static const Param* blockOf(ProtocalParam* param) {
        const Param* p = reinterpret_cast<const Param*>(param);
        return p != nullptr && p->usable() ? p : nullptr;
    }
};
