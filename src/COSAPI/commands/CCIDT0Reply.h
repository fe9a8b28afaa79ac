// The T=0 follow-up of one exchange with a card behind a CCID reader (ISO
// 7816-3). Each answer of the card lands in answerBuffer() and is handed to
// take(), which says what goes out next:
//   first answer SW1 6C: the command again, its last byte replaced by SW2
//   (le()); the answer to that is the reply, whatever it says;
//   first answer SW1 61: GET RESPONSE 00 C0 00 00 SW2, repeated while the
//   answers say 61; the reply is the data of every GET RESPONSE answer,
//   followed by the last status word;
//   any other first answer: the reply as it is.
// The collected data is bounded by the reply buffer (102,400 bytes) and the
// GET RESPONSE rounds by kMaxRounds; past either the exchange is refused
// (RECEIVE_DATA_INVALID), as is an answer under two bytes where a status word
// is read.
#pragma once

#include <cstdint>

#include "COSAPI/commands/CmdSet.h"
#include "COSAPI/commands/FrameBuffer.h"

class CCIDT0Reply {
public:
    enum class Next { Done, Resend, GetResponse };

    static constexpr uint64_t kCapacity = CMDSET_INDATA_SIZE;
    static constexpr uint64_t kMaxRounds = 1024;
    static constexpr uint8_t kGetResponse[4] = {0x00, 0xC0, 0x00, 0x00};
    static constexpr uint8_t kSW1WrongLength = 0x6C;
    static constexpr uint8_t kSW1BytesPending = 0x61;

    // Allocates the buffers; HOST_MEMORY when that fails.
    [[nodiscard]] uint32_t init();

    // Where a transfer puts the card's answer: kCapacity bytes.
    unsigned char* answerBuffer() { return m_answer.get(); }
    // The answer of length bytes in answerBuffer(); *next says what follows.
    [[nodiscard]] uint32_t take(uint64_t length, Next* next);
    // The length byte of a resend or of the next GET RESPONSE.
    uint8_t le() const { return m_le; }
    // After Done: the reply to unwrap (data and status word).
    const unsigned char* reply() { return m_replyInAnswer ? m_answer.get() : m_collected.get(); }
    uint64_t replyLength() const { return m_replyLength; }
    uint64_t rounds() const { return m_rounds; }

private:
    enum class State { First, Resent, Collecting, Done };

    State m_state = State::First;
    // Cleared when the reply goes.
    FrameBuffer m_answer{kCapacity};
    FrameBuffer m_collected{kCapacity + 2};  // kCapacity data bytes and the status word
    uint64_t m_collectedLength = 0;
    uint64_t m_rounds = 0;
    uint8_t m_le = 0;
    bool m_replyInAnswer = false;
    uint64_t m_replyLength = 0;
};
