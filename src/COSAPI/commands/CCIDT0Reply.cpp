/*
 * Drives the T=0 follow-up of one card exchange as a small state machine. init() allocates both
 * buffers and resets to First; then each answer placed in the answer buffer goes through take(),
 * whose Next value tells the caller to resend, send GET RESPONSE with le(), or stop. A first
 * answer other than 6C or 61 ends at once, with the reply left in the answer buffer. GET RESPONSE
 * answers are appended to the collected buffer, which finally receives the last status word.
 */
#include "COSAPI/commands/CCIDT0Reply.h"

#include <cstring>
#include <new>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/ByteReader.h"

namespace {
constexpr uint64_t kStatusWordLen = 2;
}  // namespace

uint32_t CCIDT0Reply::init() {
    static_assert(kStatusWordLen == 2, "m_collected holds the data and the status word");
    m_answer.wipe();
    m_collected.wipe();
    const bool allocated = m_answer.alloc() && m_collected.alloc();
    m_state = State::First;
    m_collectedLength = 0;
    m_rounds = 0;
    m_replyInAnswer = false;
    m_replyLength = 0;
    return allocated ? uint32_t(COSRet::OK) : uint32_t(COSRet::HOST_MEMORY);
}

uint32_t CCIDT0Reply::take(uint64_t length, Next* next) {
    // Once Done, further answers are refused until init() runs again.
    if (next == nullptr || !m_answer || !m_collected || m_state == State::Done) return COSRet::ARGUMENTBAD;
    if (length > kCapacity) return COSRet::RECEIVE_DATA_INVALID;
    m_answer.used(length);
    // After a 6C resend, the answer is the reply as received, even one shorter than a status word.
    if (m_state == State::Resent) {
        m_state = State::Done;
        m_replyInAnswer = true;
        m_replyLength = length;
        *next = Next::Done;
        return COSRet::OK;
    }
    if (length < kStatusWordLen) return COSRet::RECEIVE_DATA_INVALID;
    const uint64_t dataLength = length - kStatusWordLen;
    ByteReader sw(m_answer.get() + dataLength, kStatusWordLen);
    const uint8_t sw1 = sw.u8();
    const uint8_t sw2 = sw.u8();

    if (m_state == State::First) {
        if (sw1 == kSW1WrongLength || sw1 == kSW1BytesPending) {
            m_state = sw1 == kSW1WrongLength ? State::Resent : State::Collecting;
            m_le = sw2;
            *next = sw1 == kSW1WrongLength ? Next::Resend : Next::GetResponse;
            // m_rounds counts GET RESPONSE requests: 1 after a first 61, and 0 after a 6C.
            m_rounds = sw1 == kSW1WrongLength ? 0 : 1;
            return COSRet::OK;
        }
        m_state = State::Done;
        m_replyInAnswer = true;
        m_replyLength = length;
        *next = Next::Done;
        return COSRet::OK;
    }

    // An answer to GET RESPONSE: its data joins the collected data.
    if (dataLength > kCapacity - m_collectedLength) return COSRet::RECEIVE_DATA_INVALID;
    memcpy(m_collected.get() + m_collectedLength, m_answer.get(), dataLength);
    m_collectedLength += dataLength;
    m_collected.used(m_collectedLength + kStatusWordLen);
    if (sw1 == kSW1BytesPending) {
        // m_rounds stops at kMaxRounds; a 61 answer that arrives when it is already there ends the
        // exchange instead of asking again.
        if (m_rounds >= kMaxRounds) return COSRet::RECEIVE_DATA_INVALID;
        ++m_rounds;
        m_le = sw2;
        *next = Next::GetResponse;
        return COSRet::OK;
    }
    // The status word lands right after the data, in the two bytes m_collected has beyond
    // kCapacity.
    m_collected.get()[m_collectedLength] = sw1;
    m_collected.get()[m_collectedLength + 1] = sw2;
    m_state = State::Done;
    m_replyInAnswer = false;
    m_replyLength = m_collectedLength + kStatusWordLen;
    *next = Next::Done;
    return COSRet::OK;
}
