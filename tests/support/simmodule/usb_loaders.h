// The two firmware loaders of the USB modules, as models of the module peer:
//  - HexLineLoader takes one loader frame per request and answers a module
//    frame whose byte 8 is its status byte;
//  - BlockApduLoader takes APDUs (no 00 marker): 00 32 00/01/02 00 open, one
//    4096-byte block with its 16-bit sum, close; 00 33 final; 00 30 serial
//    number; 00 31 version word; 00 4F erase. Replies end in SW1 SW2.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "module_peer.h"

namespace qvtest {
namespace sim {

class HexLineLoader : public PeerModel {
public:
    struct State {
        std::vector<Bytes> lines;  // every frame received, in order
        int failAt = -1;           // index into lines answered with failStatus
        uint8_t failStatus = 0xE9;
        int shortAt = -1;  // index into lines answered with only 8 bytes (no status byte)
    };

    PeerAnswer Answer(const Bytes& request) override;

    State Get() const;
    template <typename Fn>
    void Update(Fn&& fn) {
        std::lock_guard<std::mutex> lock(m_mutex);
        fn(m_state);
    }

private:
    mutable std::mutex m_mutex;
    State m_state;
};

class BlockApduLoader : public PeerModel {
public:
    static constexpr size_t kBlockLen = 4096;
    static constexpr uint16_t SW_OK = 0x9000;
    static constexpr uint16_t SW_WRONG_DATA = 0x6A80;   // bad sum or size
    static constexpr uint16_t SW_BAD_ORDER = 0x6985;    // block or close before open
    static constexpr uint16_t SW_UNKNOWN_INS = 0x6D00;  // no such instruction

    struct State {
        std::vector<Bytes> apdus;  // every request, in order
        bool open = false;
        std::vector<Bytes> blocks;  // blocks of the running or last transfer, without their sums
        int badSums = 0;
        int opens = 0;
        int closes = 0;
        int finals = 0;
        int clears = 0;
        Bytes serial{0x51, 0x56, 0x4C, 0x44, 0x52, 0x30, 0x30, 0x30, 0x31};  // answered to 00 30
        Bytes version{0x00, 0x02, 0x01, 0x07};                               // answered to 00 31
        int loseReplyOfBlock = -1;             // this block (0-based, per transfer) is taken, its reply lost
        uint32_t lostReadResult = 0x80000003;  // device I/O code the read of a lost reply fails with
        int refuseAt = -1;                     // index into apdus answered with refuseSw
        uint16_t refuseSw = 0x6581;
    };

    PeerAnswer Answer(const Bytes& request) override;

    State Get() const;
    template <typename Fn>
    void Update(Fn&& fn) {
        std::lock_guard<std::mutex> lock(m_mutex);
        fn(m_state);
    }

    // 16-bit additive sum.
    static uint16_t Sum(const uint8_t* data, size_t length);

private:
    mutable std::mutex m_mutex;
    State m_state;
};

}  // namespace sim
}  // namespace qvtest
