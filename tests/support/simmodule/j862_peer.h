// The J862 loader on a pseudo-terminal, with its two command sets on one line:
//  - "U" lines ending in a line feed, answered by a line "U", hex text, line
//    feed: "U9000" unless an answer is set for the line or it is refused;
//  - module frames (EF 01 FF FF ..., the test codec), answered by a module
//    frame: EE E0 04 ... gives status 00 and the version word, EE E0 01 ...
//    status 00, the count of records held (2 bytes, high first) and 00 00;
//    every other command is recorded as a record and answered with status 00
//    (or the refusal set for it); with a module table set, the table answers
//    every module frame but EE instead (a module and its raw loader on one
//    line).
// Written independently of the library's framers.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "module_frame_codec.h"
#include "simmodule/sim_module.h"
#include "simmodule/stream_peer.h"

namespace qvtest {
namespace sim {

struct J862State {
    std::vector<Bytes> lines;                        // every line, "U" and line feed included
    std::vector<std::pair<uint8_t, Bytes>> records;  // command and data of each module command but EE
    std::vector<Bytes> queries;                      // data of each EE command
    uint16_t held = 0;                               // records the device reports it holds
    Bytes versionWord = {0x01, 0x02, 0x03, 0x04};
    std::map<size_t, std::string> refusedLines;      // line index -> answer line body (hex)
    std::map<std::string, std::string> lineAnswers;  // line body -> answer line body (hex)
    std::map<size_t, uint8_t> refusedRecords;        // record index -> status
    size_t badBytes = 0;
};

class J862Peer : public StreamPeer {
public:
    ~J862Peer() override;

    J862State State() const;
    // A simulated module, not started, that answers the module frames other
    // than EE; null (the default) records them as loader records. Set before
    // Start; the table outlives the peer's thread.
    void SetModuleTable(SimModule* table) { m_module = table; }
    template <typename Fn>
    void Update(Fn&& fn) {
        std::lock_guard<std::mutex> lock(m_mutex);
        fn(m_state);
    }

protected:
    void Consume(Bytes& buf) override;

private:
    // Takes one message from the front; false when it is not complete yet.
    bool TakeLine(Bytes& buf);
    bool TakeFrame(Bytes& buf);
    Bytes ModuleAnswer(uint8_t cmd, const Bytes& data);

    mutable std::mutex m_mutex;
    J862State m_state;
    SimModule* m_module = nullptr;
};

}  // namespace sim
}  // namespace qvtest
