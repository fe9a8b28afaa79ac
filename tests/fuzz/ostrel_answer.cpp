// The extended Ostrel answer parser shared by the disk framers: the first byte
// gives the magic length (low 3 bits, at most 5 of "KWOD" C0), whether the
// CRC is put right (bit 3) and a reply without a buffer (bit 4); the rest is
// the answer.
#include <cstdint>
#include <vector>

#include "COSAPI/commands/CmdProtocal.h"
#include "COSAPI/commands/CmdSet_OstrelEx.h"
#include "COSAPI/commands/OstrelExFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const unsigned char kMagic[5] = {'K', 'W', 'O', 'D', 0xC0};
    const uint8_t mode = data[0];
    const uint64_t m = (mode & 0x07) > 5 ? 5 : (mode & 0x07);
    std::vector<uint8_t> in(data + 1, data + size);
    if ((mode & 0x08) != 0 && in.size() >= m + 10) {
        const size_t n = (static_cast<size_t>(in[m + 8]) << 8) | in[m + 9];
        if (m + 12 + n <= in.size()) {
            const uint16_t crc = CmdProtocal::crc16_calc(in.data() + m + 2, 8 + n);
            in[m + 10 + n] = static_cast<uint8_t>(crc >> 8);
            in[m + 11 + n] = static_cast<uint8_t>(crc);
        }
    }
    CmdSet_OstrelEx reply;
    if ((mode & 0x10) == 0) reply.resetInData();
    const unsigned char none = 0;
    (void)OstrelExFrame::open(kMagic, m, in.empty() ? &none : in.data(), in.size(), &reply);
    return 0;
}
