// Simulated serial fingerprint module: a pseudo-terminal whose far side
// decodes module frames, answers them from a table of command handlers and
// can be told to misbehave. It runs on a thread of its own; tests read and
// change its state while it runs.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "module_frame_codec.h"
#include "simmodule/pty_pair.h"
#include "simmodule/worker_thread.h"

namespace qvtest {
namespace sim {

// Module command codes the simulator knows by default.
enum : uint8_t {
    CMD_DEVICE_INFO = 0xA1,
    CMD_GET_IV = 0xB1,
};

// Reply status bytes.
enum : uint8_t {
    STATUS_OK = 0x00,
    STATUS_COMMAND_INVALID = 0xFC,
    STATUS_BUSY = 0xFF,
};

struct Request {
    uint8_t cmd = 0;
    Bytes data;
    bool encrypted = false;
    Bytes lead;  // bytes the host wrote before the frame's sync (a wake-up prefix)
};

struct Reply {
    uint8_t status = STATUS_OK;
    Bytes data;
    bool send = true;  // false: the module stays silent
    bool raw = false;  // data is the whole body (an APDU answer), no status byte before it

    static Reply Ok(Bytes d = {}) { return Reply{STATUS_OK, std::move(d), true, false}; }
    static Reply Status(uint8_t s) { return Reply{s, {}, true, false}; }
    static Reply None() { return Reply{STATUS_OK, {}, false, false}; }
    static Reply Raw(Bytes body) { return Reply{STATUS_OK, std::move(body), true, true}; }
};

// What the module knows about itself. Handlers of later commands may keep
// their own state next to this.
struct State {
    std::array<uint8_t, 4> cosVersion{{0x00, 0x01, 0x00, 0x00}};
    uint8_t capacity = 50;
    uint8_t startIndex = 1;
    std::array<uint8_t, 32> serial{};
    Bytes key;  // 16 bytes when encrypted frames are understood; empty: none
    Bytes iv;   // answered to B1, and the IV of encrypted frames

    State();
};

// Fault knobs. Counters count the next requests or replies they apply to and
// run down as they are used; a negative silence count silences every request.
struct Faults {
    int busy = 0;     // answer status FF without running the handler
    int silent = 0;   // read the request, answer nothing
    int delayMs = 0;  // every reply waits this long before it is written
    int late = 0;     // replies held back by lateMs more (past the host's time-out)
    int lateMs = 0;
    int stray = 0;  // replies preceded by a single EF
    int noise = 0;  // replies preceded by noiseLen random bytes (line noise)
    int noiseLen = 16;
    int badCrc = 0;     // replies with a wrong CRC
    int truncated = 0;  // replies cut after the header and half of the body
    int split = 0;      // replies written in splitParts writes, splitGapMs apart
    int splitParts = 3;
    int splitGapMs = 20;
    // Requests answered by a drip of stray bytes (00) dripGapMs apart instead
    // of a reply, as long as dripBytes lasts (run down per byte; set it to 0
    // to end a drip).
    int drip = 0;
    int dripBytes = 0;
    int dripGapMs = 10;
};

struct Options {
    std::string linkPath;  // optional symlink to the port, e.g. /dev/ttyQV0
    Bytes key;             // optional SM4 key of encrypted frames
    Bytes iv;              // optional IV (else the default one)
    // Nonzero: frames take their time on a line of this many bits per second
    // (10 bits a byte): a request is acted on only once it would have arrived,
    // a reply is complete only once it would have been sent.
    uint32_t wireBaud = 0;
};

class SimModule {
public:
    using Handler = std::function<Reply(State& state, const Request& request)>;

    SimModule();  // with the default handlers (A1, B1)
    ~SimModule();
    SimModule(const SimModule&) = delete;
    SimModule& operator=(const SimModule&) = delete;

    bool Start(const Options& options = Options(), std::string* why = nullptr);
    // Stops the thread, closes the line (the host sees a hang-up) and removes the link.
    void Stop();
    // After Stop: a new line, linked at the path Start was given, as a module
    // plugged in again; state, handlers, faults and the request log are kept.
    bool Replug(std::string* why = nullptr);
    bool Running() const { return m_worker.Running(); }

    // The path the host opens: the link when one was asked for, else the pty slave.
    std::string PortPath() const;
    std::string SlavePath() const { return m_pty.slavePath(); }

    // Command table: replaces the handler of cmd; an empty handler removes it
    // (the module then answers FC). Handlers run on the module's thread under
    // its lock: they use the State they are given, never WithState.
    void SetHandler(uint8_t cmd, Handler handler);
    // The handler of cmd (empty when there is none), for a handler that shares
    // its command with one installed before it.
    Handler GetHandler(uint8_t cmd) const;

    // Runs fn on the state under the module's lock.
    template <typename Fn>
    auto WithState(Fn&& fn) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return fn(m_state);
    }

    void SetFaults(const Faults& faults);
    Faults GetFaults() const;
    // Runs fn on the fault knobs under the module's lock, so that counters the
    // module runs down meanwhile are not written back.
    template <typename Fn>
    auto UpdateFaults(Fn&& fn) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return fn(m_faults);
    }

    // Requests decoded so far, in order.
    std::vector<Request> Requests() const;
    size_t CountOf(uint8_t cmd) const;
    // Command bytes of the requests, in order; the data of one command's requests.
    std::vector<uint8_t> Commands() const;
    std::vector<Bytes> DataOf(uint8_t cmd) const;
    // Waits until at least n requests have come in.
    bool WaitForRequests(size_t n, int timeoutMs) const;
    // Replies as they go on the wire (faults included), logged as their first byte is written.
    std::vector<Bytes> Written() const;
    size_t BadFrames() const;    // frames with a bad CRC or an empty body
    size_t CryptErrors() const;  // encrypted frames that did not decrypt
    void ClearLog();

    // A reply on its way to the wire: the frame's bytes (wire faults applied)
    // and when and in how many writes it goes.
    struct Outgoing {
        Bytes bytes;
        int delayMs = 0;
        int splitParts = 1;
        int splitGapMs = 0;
    };
    // Decodes a received frame, runs it through the command table (the fault
    // knobs included) and encodes the reply; false when nothing is answered.
    // Used by the module's own thread and by in-process peers of other
    // transports, which hold the module unstarted as their command table.
    bool Answer(const Frame& frame, Outgoing* out);

private:
    bool OpenLine(const std::string& linkPath, std::string* why);
    void Run();
    void Process(const Frame& frame);
    bool WriteAll(const Bytes& data);
    void Drip();

    PtyPair m_pty;
    std::string m_link;
    std::string m_linkPath;  // asked for by Start, kept for Replug
    uint32_t m_wireBaud = 0;
    WorkerThread m_worker;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    State m_state;
    Faults m_faults;
    std::map<uint8_t, Handler> m_handlers;
    std::vector<Request> m_requests;
    std::vector<Bytes> m_written;
    size_t m_badFrames = 0;
    size_t m_cryptErrors = 0;
    std::minstd_rand m_noise{0x5157u};  // fixed seed: a run's noise can be replayed
};

}  // namespace sim
}  // namespace qvtest
