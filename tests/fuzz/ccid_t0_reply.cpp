// Fuzz target: the T=0 follow-up of a CCID exchange. The input is a series
// of card answers, each a run (u16 length, then its bytes; a length past
// the answer buffer is given as such), handed to the state machine until it
// is done or refuses; the reply it assembles is read through.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "COSAPI/commands/CCIDT0Reply.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::Input in(data, size);
    CCIDT0Reply t0;
    if (t0.init() != 0) return 0;
    while (!in.empty()) {
        const uint16_t claimed = in.u16();
        const qvfuzz::Bytes answer = in.bytes(claimed);
        qvfuzz::CopyTo(t0.answerBuffer(), answer, CCIDT0Reply::kCapacity);
        // A claimed length over what the input gave counts bytes left from before.
        const uint64_t length = (claimed & 0x8000) ? uint64_t(claimed & 0x7FFF) << 2 : answer.size();
        CCIDT0Reply::Next next = CCIDT0Reply::Next::Done;
        if (t0.take(length, &next) != 0) return 0;
        if (next == CCIDT0Reply::Next::Done) {
            volatile unsigned sum = 0;
            const unsigned char* reply = t0.reply();
            for (uint64_t i = 0; i < t0.replyLength(); ++i) sum += reply[i];
            (void)sum;
            return 0;
        }
        (void)t0.le();
    }
    return 0;
}
