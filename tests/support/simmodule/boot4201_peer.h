// The boot ROM of a 4201 device on a pseudo-terminal. Request frames:
//   52 | code | p1 | p2 | length (2, high first) | data (codes 10, 31, 42, 45, 82)
// answered by 2 bytes (52 and the code), N (2, high first) and N data bytes:
//   10 speed (N 0)       14 version text      20 segment p1p2 (data 00 00 and
//   the segment low byte first)   30 512 RAM bytes at segment:offset
//   31 RAM write (N 0)   42 erase of the page count (N 0; pages of 2048 bytes)
//   45 flash program (N 0)        81 runs the routine at segment:offset: when
//   RAM there was written, 0x55AA55AA lands at 0x20003000 (N 0)
//   82 SHA-256 over a flash range (N 0; unwritten flash reads FF)
//   83 that digest (N 32)         84 reset, no answer
// Faults are injected by the index of the frame in the order received.
// Written independently of the library's loader.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "simmodule/stream_peer.h"

namespace qvtest {
namespace sim {

struct Boot4201State {
    using Bytes = std::vector<uint8_t>;

    std::vector<Bytes> frames;                          // every request frame, in order
    std::vector<uint16_t> segments;                     // segment of each segment command
    std::map<uint32_t, uint8_t> ram;                    // written RAM bytes by address
    std::map<uint32_t, uint8_t> flash;                  // programmed flash bytes by address
    std::vector<std::pair<uint32_t, uint32_t>> erases;  // start address, page count
    std::vector<std::pair<uint32_t, size_t>> programs;  // address and size of each chunk
    std::pair<uint32_t, uint32_t> hashed = {0, 0};      // start, length of the last range
    Bytes speed;                                        // divisor bytes of the last speed command
    bool ran = false;
    bool reset = false;
    std::string versionText = "QV4201-BOOT-1.0";
};

class Boot4201Peer : public StreamPeer {
public:
    using Bytes = std::vector<uint8_t>;

    static constexpr uint32_t kPageSize = 2048;
    static constexpr uint32_t kMarkerAddress = 0x20003000;

    enum class Fault {
        Silence,       // no answer
        ExtraData,     // one data byte more than the command answers
        NoData,        // N 0 whatever the command answers
        WrongEcho,     // segment answered high byte first
        NoMarker,      // the routine leaves no marker
        DigestLength,  // a digest of another length
        WrongDigest,   // a digest of 32 bytes that is not the range's
    };

    ~Boot4201Peer() override;

    // The frame at index (counted from 0 over every frame received) gets fault.
    void Inject(size_t frameIndex, Fault fault, size_t digestLength = 32);
    void SetVersionText(const std::string& text);
    Boot4201State State() const;
    // Flash bytes from address, 0xFF where nothing was programmed.
    Bytes FlashAt(uint32_t address, size_t length) const;
    Bytes RamAt(uint32_t address, size_t length) const;

    // A frame as the boot ROM expects it.
    static Bytes Frame(uint8_t code, uint16_t p12, uint16_t length, const Bytes& data = {});

protected:
    void Consume(Bytes& buf) override;

private:
    // The answer's N and data; false when nothing is answered.
    bool Run(const Bytes& frame, size_t index, Bytes* data);
    Bytes ReadLocked(const std::map<uint32_t, uint8_t>& memory, uint32_t address, size_t length, uint8_t fill) const;

    mutable std::mutex m_mutex;
    Boot4201State m_state;
    uint16_t m_segment = 0;
    std::map<size_t, std::pair<Fault, size_t>> m_faults;
};

}  // namespace sim
}  // namespace qvtest
