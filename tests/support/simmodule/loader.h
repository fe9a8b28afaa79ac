// Loader mode of the simulated module (command EE). Two protocols, told apart
// by the instruction byte of the loader command E0 INS P1 P2 00 Nlo Nhi data:
//  - record stream: EE version query (reply: the COS version byte), 01 data
//    record (appended), 03 closing record (SHA-256 of the appended data and
//    the new COS version byte);
//  - encrypted blocks: 04 version text (reply: text and status word 90 00),
//    02 with P1 00 first, 01 middle, 02 last block (3DES-ECB, PKCS#7, under
//    the block key), 02 03 01 closing (SHA-256 of the plain image, then 01).
// After a closing whose digest matches, the loader reports the new version.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "simmodule/sim_module.h"

namespace qvtest {
namespace sim {

constexpr uint8_t CMD_LOADER = 0xEE;

// Status bytes of the loader.
constexpr uint8_t STATUS_LOADER_REFUSED = 0xE9;  // bad data, bad order, bad digest

struct LoaderState {
    bool active = false;
    // Record stream.
    uint8_t cosVersionByte = 0x03;
    Bytes recordData;
    // Encrypted blocks.
    std::string versionText = "QVSIM-LDR-1.00";
    std::string newVersionText = "QVSIM-FW-2.00";
    bool started = false;
    bool ended = false;
    Bytes image;                      // plain bytes received so far
    std::vector<size_t> cipherSizes;  // ciphertext size of each block
    std::vector<uint8_t> blockKinds;  // P1 of each block
    Bytes closingData;                // data of the last closing command
    // Both.
    bool verified = false;  // the last closing matched
    int closings = 0;
    std::vector<Bytes> commands;                   // every loader command received, in order
    int refuseAt = -1;                             // index into commands that is refused ...
    uint8_t refuseStatus = STATUS_LOADER_REFUSED;  // ... with this status
};

// The block key, built from the library's built-in constants with OpenSSL.
Bytes LoaderBlockKey();

class SimLoader {
public:
    // Standalone: commands are handed in through Process.
    explicit SimLoader(bool active = false);
    // Installed as the handler of EE in the module's command table.
    explicit SimLoader(SimModule& sim, bool active = false);

    // Runs one loader command (the data of EE).
    Reply Process(const Bytes& command);

    LoaderState Get() const;
    template <typename Fn>
    void Update(Fn&& fn) {
        std::lock_guard<std::mutex> lock(m_mutex);
        fn(m_state);
    }
    void SetActive(bool active);

private:
    Reply RecordCommand(const Bytes& cmd);
    Reply BlockCommand(const Bytes& cmd);

    mutable std::mutex m_mutex;
    LoaderState m_state;
};

}  // namespace sim
}  // namespace qvtest
