/*
 * Test control channel of the simulator over a Unix stream socket. ControlServer's worker thread
 * accepts one connection at a time, splits what arrives into lines and passes each line to
 * SimControl::Execute. It writes back a one-line answer that starts with ok or error. Execute
 * splits the line into words and acts on the module, the fingerprint model, device management or
 * the smart key, and commands whose target was given as null answer with an error. Stop wakes the
 * worker through its wake descriptor, then closes the socket and removes its path.
 */
#include "simmodule/sim_control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

namespace qvtest {
namespace sim {

namespace {

// Longest partial line Serve keeps without a line feed before it drops the connection.
constexpr size_t kMaxLine = 16384;  // a scripted APDU row of a few kilobytes
// Upper bound for press and fault counts.
constexpr int kMaxCount = 1000;
constexpr int kMaxFinger = 9999;
constexpr int kMaxNoise = 4096;  // random bytes before one reply
constexpr int kIdleMs = 30000;   // a connection that sends nothing for this long is closed

// Digits only, with no sign and at most 6 of them, so v stays below 1000000 and cannot overflow;
// "0042" with range 0..9999 gives 42.
bool ParseInt(const std::string& text, int low, int high, int* out) {
    if (text.empty() || text.size() > 6) return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < low || v > high) return false;
    *out = v;
    return true;
}

// One or two hex digits in either case; "f" gives 15 and "C8" gives 200.
bool ParseHexByte(const std::string& text, int* out) {
    if (text.empty() || text.size() > 2) return false;
    int v = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = v * 16 + d;
    }
    *out = v;
    return true;
}

// A lone "-" stands for no bytes, so an empty reply can still be one word; otherwise two digits
// make each byte, and "9000" gives {0x90, 0x00}.
bool ParseHexBytes(const std::string& text, Bytes* out) {
    if (text == "-") {
        out->clear();
        return true;
    }
    if (text.empty() || text.size() % 2 != 0) return false;
    out->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int byte = 0;
        if (!ParseHexByte(text.substr(i, 2), &byte)) return false;
        out->push_back(static_cast<uint8_t>(byte));
    }
    return true;
}

const char* PhaseName(FpModel::Phase phase) {
    switch (phase) {
    case FpModel::Phase::Idle: return "idle";
    case FpModel::Phase::Enrolling: return "enrolling";
    case FpModel::Phase::EnrollDone: return "enroll-done";
    case FpModel::Phase::Verifying: return "verifying";
    case FpModel::Phase::VerifyDone: return "verify-done";
    case FpModel::Phase::Capturing: return "capturing";
    case FpModel::Phase::Cancelled: return "cancelled";
    }
    // Reached only for a value outside the listed phases.
    return "unknown";
}

// Maps failure words to press kinds; "good" and "finger" are handled in Execute instead.
bool PressKind(const std::string& word, Press::Kind* kind) {
    static const struct {
        const char* word;
        Press::Kind kind;
    } kKinds[] = {{"bad", Press::BadImage},
                  {"none", Press::NoFinger},
                  {"redundant", Press::Redundant},
                  {"partial", Press::NotFull},
                  {"lift", Press::WaitFingerOff}};
    for (const auto& k : kKinds) {
        if (word == k.word) {
            *kind = k.kind;
            return true;
        }
    }
    return false;
}

// Answer to an empty line, an unknown command, or a known command with the wrong number of words.
const char* kUsage = "error usage: press finger N [COUNT] | press good|bad|none|redundant|partial|lift [COUNT] | "
                     "presses [clear] | slots | store SLOT FINGER | erase SLOT | phase | requests [CMD] | "
                     "enroll-times N | cos-version HEX8 | fault busy|bad-crc|noise N [LEN] | fault silent on|off | "
                     "faults | port remove|restore | module-version TEXT | apdu HEX REPLY SW | apdu clear|rows | "
                     "firmware HEX4 | match-state HEX2";

}  // namespace

SimControl::SimControl(SimModule& sim, FpModel* model, DevCommands* dev, SkfKey* skf)
    : m_sim(sim), m_model(model), m_dev(dev), m_skf(skf) {}

std::string SimControl::Execute(const std::string& line) {
    // Splitting on whitespace means no single argument, such as a module-version text, can contain
    // spaces.
    std::istringstream in(line);
    std::vector<std::string> w;
    std::string word;
    while (in >> word) w.push_back(word);
    if (w.empty()) return kUsage;
    const std::string& cmd = w[0];
    const bool needsModel =
        cmd == "press" || cmd == "presses" || cmd == "slots" || cmd == "store" || cmd == "erase" || cmd == "phase";
    // Checked once up front, so every fingerprint branch below can use m_model without testing it.
    if (needsModel && m_model == nullptr) return "error no fingerprint model";

    if (cmd == "press" && w.size() >= 2) {
        Press press;
        // countAt is where the optional count word sits: 2 after a kind word, 3 after "finger N".
        // So "press finger 3 5" queues five presses of finger 3, and a sixth word gives the usage
        // text.
        size_t countAt = 2;
        if (w[1] == "finger") {
            int finger = 0;
            if (w.size() < 3 || !ParseInt(w[2], 0, kMaxFinger, &finger)) return "error bad finger";
            press = Press::Finger(finger);
            countAt = 3;
        } else if (w[1] == "good") {
            // "good" is a press of finger 1.
            press = Press::Finger(1);
        } else {
            Press::Kind kind;
            if (!PressKind(w[1], &kind)) return "error unknown press " + w[1];
            press = Press::Of(kind);
        }
        int count = 1;
        if (w.size() > countAt + 1) return kUsage;
        if (w.size() == countAt + 1 && !ParseInt(w[countAt], 1, kMaxCount, &count)) return "error bad count";
        m_model->AddPresses(std::vector<Press>(static_cast<size_t>(count), press));
        // Answers with the number of presses now queued, including any left from before.
        return "ok " + std::to_string(m_model->PendingPresses());
    }
    if (cmd == "presses" && w.size() == 1) return "ok " + std::to_string(m_model->PendingPresses());
    if (cmd == "presses" && w.size() == 2 && w[1] == "clear") {
        m_model->ClearPresses();
        return "ok 0";
    }
    if (cmd == "slots" && w.size() == 1) {
        std::string out = "ok";
        // Lists each entry as slot:finger, such as "ok 0:3 4:7".
        for (const auto& s : m_model->Slots()) out += " " + std::to_string(s.first) + ":" + std::to_string(s.second);
        return out;
    }
    if (cmd == "store" && w.size() == 3) {
        int slot = 0;
        int finger = 0;
        if (!ParseInt(w[1], 0, FpModel::kSlots - 1, &slot)) return "error bad slot";
        if (!ParseInt(w[2], 0, kMaxFinger, &finger)) return "error bad finger";
        m_model->Store(slot, finger);
        return "ok";
    }
    if (cmd == "erase" && w.size() == 2) {
        int slot = 0;
        if (!ParseInt(w[1], 0, FpModel::kSlots - 1, &slot)) return "error bad slot";
        m_model->Erase(slot);
        return "ok";
    }
    if (cmd == "phase" && w.size() == 1) return std::string("ok ") + PhaseName(m_model->phase());
    if (cmd == "requests" && w.size() == 1) return "ok " + std::to_string(m_sim.Requests().size());
    if (cmd == "requests" && w.size() == 2) {
        int code = 0;
        // CMD is one or two hex digits, so "22" counts the requests with code 0x22.
        if (!ParseHexByte(w[1], &code)) return "error bad command code";
        return "ok " + std::to_string(m_sim.CountOf(static_cast<uint8_t>(code)));
    }
    if (cmd == "enroll-times" && w.size() == 2) {
        if (m_dev == nullptr) return "error no device management";
        int times = 0;
        // The range 1..255 fits the uint8_t field without wrapping.
        if (!ParseInt(w[1], 1, 255, &times)) return "error bad count";
        m_dev->Update([times](DevState& d) { d.enrollTimes = static_cast<uint8_t>(times); });
        return "ok";
    }
    if (cmd == "cos-version" && w.size() == 2) {
        std::array<uint8_t, 4> version{};
        // Needs exactly eight hex digits, two per byte in order, so 01020304 gives {1, 2, 3, 4}.
        if (w[1].size() != 2 * version.size()) return "error bad version";
        for (size_t i = 0; i < version.size(); i++) {
            int byte = 0;
            if (!ParseHexByte(w[1].substr(2 * i, 2), &byte)) return "error bad version";
            version[i] = static_cast<uint8_t>(byte);
        }
        m_sim.WithState([&version](State& state) { state.cosVersion = version; });
        return "ok";
    }
    if (cmd == "module-version" && w.size() == 2) {
        if (m_dev == nullptr) return "error no device management";
        const Bytes text(w[1].begin(), w[1].end());
        m_dev->Update([&text](DevState& d) { d.version = text; });
        return "ok";
    }
    // These three go to Apdu only in smart-key mode.
    if (cmd == "apdu" || cmd == "firmware" || cmd == "match-state") {
        if (m_skf == nullptr) return "error no smart-key mode";
        return Apdu(w);
    }
    // Needs at least a kind and one argument, so Fault can read w[2] without a check.
    if (cmd == "fault" && w.size() >= 3) return Fault(w);
    if (cmd == "faults" && w.size() == 1) {
        const Faults f = m_sim.GetFaults();
        return "ok busy:" + std::to_string(f.busy) + " bad-crc:" + std::to_string(f.badCrc) +
               " noise:" + std::to_string(f.noise) + " silent:" + (f.silent != 0 ? "on" : "off");
    }
    if (cmd == "port" && w.size() == 2 && w[1] == "remove") {
        // Refused while the simulator is not running, so a second remove is an error.
        if (!m_sim.Running()) return "error the port is away";
        m_sim.Stop();
        return "ok";
    }
    if (cmd == "port" && w.size() == 2 && w[1] == "restore") {
        std::string why;
        // On success, answers with the port path after the replug.
        if (!m_sim.Replug(&why)) return "error " + why;
        return "ok " + m_sim.PortPath();
    }
    return kUsage;
}

std::string SimControl::Apdu(const std::vector<std::string>& w) {
    if (w[0] == "firmware" && w.size() == 2) {
        Bytes version;
        // Needs exactly two bytes, passed to SetFirmwareVersion in order, so "0102" gives 1 and 2.
        if (!ParseHexBytes(w[1], &version) || version.size() != 2) return "error bad version";
        m_skf->SetFirmwareVersion(version[0], version[1]);
        return "ok";
    }
    if (w[0] == "match-state" && w.size() == 2) {
        int state = 0;
        if (!ParseHexByte(w[1], &state)) return "error bad state";
        m_skf->SetMatchState(static_cast<uint8_t>(state));
        return "ok";
    }
    if (w[0] != "apdu") return kUsage;
    if (w.size() == 2 && w[1] == "clear") {
        m_skf->ClearRows();
        return "ok 0";
    }
    if (w.size() == 2 && w[1] == "rows") return "ok " + std::to_string(m_skf->RowCount());
    if (w.size() != 4) return kUsage;
    ApduRow row;
    Bytes sw;
    // A row needs an APDU of at least 4 bytes; the reply may be "-" for none; the status word is
    // two bytes, high first, so "6A82" gives 0x6A82.
    if (!ParseHexBytes(w[1], &row.apdu) || row.apdu.size() < 4) return "error bad apdu";
    if (!ParseHexBytes(w[2], &row.reply)) return "error bad reply";
    if (!ParseHexBytes(w[3], &sw) || sw.size() != 2) return "error bad status word";
    row.sw = static_cast<uint16_t>(sw[0] << 8 | sw[1]);
    m_skf->AddRow(row);
    return "ok " + std::to_string(m_skf->RowCount());
}

std::string SimControl::Fault(const std::vector<std::string>& w) {
    const std::string& kind = w[1];
    if (kind == "silent") {
        if (w.size() != 3 || (w[2] != "on" && w[2] != "off")) return kUsage;
        // "on" is stored as -1 and "off" as 0.
        const int silent = w[2] == "on" ? -1 : 0;
        m_sim.UpdateFaults([silent](Faults& f) { f.silent = silent; });
        return "ok";
    }
    if (kind != "busy" && kind != "bad-crc" && kind != "noise") return kUsage;
    // noise may take a fourth word for its length, while busy and bad-crc take only the count.
    if (w.size() > (kind == "noise" ? 4u : 3u)) return kUsage;
    int count = 0;
    int length = 0;
    if (!ParseInt(w[2], 0, kMaxCount, &count)) return "error bad count";
    // Without a fourth word length stays 0, and noiseLen then keeps its earlier value.
    if (w.size() == 4 && !ParseInt(w[3], 1, kMaxNoise, &length)) return "error bad length";
    m_sim.UpdateFaults([&](Faults& f) {
        if (kind == "busy") f.busy = count;
        if (kind == "bad-crc") f.badCrc = count;
        if (kind == "noise") {
            f.noise = count;
            if (length > 0) f.noiseLen = length;
        }
    });
    return "ok";
}

ControlServer::ControlServer(SimControl& control) : m_control(control) {}

ControlServer::~ControlServer() {
    Stop();
}

bool ControlServer::Start(const std::string& path, std::string* why) {
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    // sun_path must hold the path plus the zero byte that memset leaves, so the path must be
    // shorter than the field.
    if (m_worker.Running() || path.empty() || path.size() >= sizeof(addr.sun_path)) {
        if (why) *why = "bad control socket path or already started";
        return false;
    }
    memcpy(addr.sun_path, path.c_str(), path.size());
    struct stat st;
    // A leftover socket file at the path is removed so bind can succeed; lstat keeps a symlink
    // from being followed, and other file types are left for bind to refuse.
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path.c_str());
    m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // With a backlog of 4, further clients wait there while one connection is served.
    if (m_listen < 0 || bind(m_listen, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(m_listen, 4) != 0) {
        if (why) *why = "control socket " + path + ": " + strerror(errno);
        if (m_listen >= 0) close(m_listen);
        m_listen = -1;
        return false;
    }
    m_path = path;
    if (!m_worker.Start([this] { Run(); }, why)) {
        // Stop closes the socket and unlinks the path bound above.
        Stop();
        return false;
    }
    return true;
}

void ControlServer::Stop() {
    // The worker is stopped before the listening descriptor is closed, so Run never polls a closed
    // descriptor.
    m_worker.Stop();
    if (m_listen >= 0) close(m_listen);
    m_listen = -1;
    if (!m_path.empty()) unlink(m_path.c_str());
    m_path.clear();
}

void ControlServer::Run() {
    for (;;) {
        struct pollfd p[2] = {{m_listen, POLLIN, 0}, {m_worker.wakeFd(), POLLIN, 0}};
        // The one-second timeout only bounds each wait; any event on the wake descriptor ends the
        // loop.
        int n = poll(p, 2, 1000);
        if (n < 0 && errno != EINTR) return;
        if (p[1].revents != 0) return;
        if ((p[0].revents & POLLIN) == 0) continue;
        int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        // Connections are served one at a time on this thread; a failed accept just goes back to
        // polling.
        Serve(fd);
        close(fd);
        // Serve also returns on a wake event, and this check turns that into an exit.
        if (m_worker.Stopping()) return;
    }
}

void ControlServer::Serve(int fd) {
    std::string pending;
    int idleMs = 0;
    for (;;) {
        struct pollfd p[2] = {{fd, POLLIN, 0}, {m_worker.wakeFd(), POLLIN, 0}};
        int n = poll(p, 2, 100);
        if (n < 0 && errno != EINTR) return;
        if (p[1].revents != 0) return;
        // Each empty poll counts as 100 ms, so 300 quiet polls in a row (kIdleMs) end the
        // connection.
        if (n <= 0) {
            idleMs += 100;
            if (idleMs >= kIdleMs) return;
            continue;
        }
        idleMs = 0;
        char buf[512];
        ssize_t r = read(fd, buf, sizeof(buf));
        if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (r <= 0) return;
        pending.append(buf, static_cast<size_t>(r));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            // A trailing carriage return is dropped so clients that send CRLF work too.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::string answer = m_control.Execute(line) + "\n";
            size_t done = 0;
            int waits = 0;
            while (done < answer.size()) {
                ssize_t w = write(fd, answer.data() + done, answer.size() - done);
                if (w > 0) {
                    done += static_cast<size_t>(w);
                    continue;
                }
                if (w < 0 && errno != EAGAIN && errno != EINTR) return;
                struct pollfd o = {fd, POLLOUT, 0};
                // Gives up once more than 50 waits for POLLOUT time out, about five seconds of a
                // reader that does not drain.
                if (poll(&o, 1, 100) == 0 && ++waits > 50) return;
            }
        }
        // Checked after all complete lines are handled, so only a leftover partial line longer
        // than kMaxLine ends the connection.
        if (pending.size() > kMaxLine) return;  // no line feed in sight: not a client of ours
    }
}

}  // namespace sim
}  // namespace qvtest
