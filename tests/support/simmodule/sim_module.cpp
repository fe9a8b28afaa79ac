/*
 * Runs the far side of the simulated module. Start or Replug opens a pty, links it if asked, and
 * starts a worker running Run, which polls the master, feeds a FrameDecoder and hands each whole
 * frame to Process. Process waits out the request's wire time, gets the encoded reply from Answer
 * and writes it, in one or more parts. Answer reads and changes the state, fault knobs, handlers
 * and logs under m_mutex; the accessors take the same lock, so tests may use them while the thread
 * runs.
 */
#include "simmodule/sim_module.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

namespace qvtest {
namespace sim {

namespace {

// Total time WriteAll may wait for the master to take a whole buffer before it gives up.
constexpr int kWriteTimeoutMs = 5000;

// Time of n bytes on a line of baud bits per second, 10 bits a byte, in whole milliseconds.
int WireMs(size_t n, uint32_t baud) {
    // Rounded to the nearest millisecond in 64 bits: 10 bytes at 9600 baud give (100000 + 4800) /
    // 9600 = 10; a zero baud means no wire time at all.
    return baud == 0 ? 0 : static_cast<int>((static_cast<uint64_t>(n) * 10u * 1000u + baud / 2) / baud);
}

// The A1 answer after the status byte: the four COS version bytes, capacity, start index, then the
// whole serial.
Reply DeviceInfoReply(State& st, const Request&) {
    Bytes d(st.cosVersion.begin(), st.cosVersion.end());
    d.push_back(st.capacity);
    d.push_back(st.startIndex);
    d.insert(d.end(), st.serial.begin(), st.serial.end());
    return Reply::Ok(d);
}

Reply GetIv(State& st, const Request&) {
    return Reply::Ok(st.iv);
}

}  // namespace

// The serial takes as many bytes of the literal as it has room for; the default IV is 16 bytes
// counting up from 0x30.
State::State() {
    const char* sn = "QVSIM0000000000000000000000000001";
    memcpy(serial.data(), sn, serial.size());
    for (uint8_t i = 0; i < 16; i++) iv.push_back(static_cast<uint8_t>(0x30 + i));
}

SimModule::SimModule() {
    m_handlers[CMD_DEVICE_INFO] = DeviceInfoReply;
    m_handlers[CMD_GET_IV] = GetIv;
}

SimModule::~SimModule() {
    Stop();
}

// Key and IV replace the defaults only when given, under the lock because the state is shared;
// link path and baud are kept so Replug can reuse them.
bool SimModule::Start(const Options& options, std::string* why) {
    if (Running()) {
        if (why) *why = "already running";
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!options.key.empty()) m_state.key = options.key;
        if (!options.iv.empty()) m_state.iv = options.iv;
    }
    m_linkPath = options.linkPath;
    m_wireBaud = options.wireBaud;
    return OpenLine(m_linkPath, why);
}

bool SimModule::Replug(std::string* why) {
    if (Running()) {
        if (why) *why = "still plugged in";
        return false;
    }
    return OpenLine(m_linkPath, why);
}

bool SimModule::OpenLine(const std::string& linkPath, std::string* why) {
    if (!m_pty.Open(why)) return false;
    if (!linkPath.empty()) {
        struct stat st;
        // Only a symlink already at the path is removed; anything else there makes symlink fail,
        // and the pty is closed again.
        if (lstat(linkPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(linkPath.c_str());
        if (symlink(m_pty.slavePath().c_str(), linkPath.c_str()) != 0) {
            if (why) *why = "symlink " + linkPath + ": " + strerror(errno);
            m_pty.Close();
            return false;
        }
        m_link = linkPath;
    }
    // When the thread cannot start, Stop closes the pty and removes the link just made.
    if (!m_worker.Start([this] { Run(); }, why)) {
        Stop();
        return false;
    }
    return true;
}

void SimModule::Stop() {
    // The worker ends first, so Run and WriteAll are no longer using the master when it is closed.
    m_worker.Stop();
    m_pty.Close();
    if (!m_link.empty()) {
        char target[4096];
        ssize_t n = readlink(m_link.c_str(), target, sizeof(target) - 1);
        if (n > 0) {
            target[n] = '\0';
            // The link is removed only while it points at the path m_pty.slavePath() gives, so a
            // link someone else put there stays.
            if (m_pty.slavePath() == target) unlink(m_link.c_str());
        }
        m_link.clear();
    }
}

std::string SimModule::PortPath() const {
    return m_link.empty() ? m_pty.slavePath() : m_link;
}

void SimModule::SetHandler(uint8_t cmd, Handler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (handler) m_handlers[cmd] = std::move(handler);
    else m_handlers.erase(cmd);
}

SimModule::Handler SimModule::GetHandler(uint8_t cmd) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_handlers.find(cmd);
    return it != m_handlers.end() ? it->second : Handler();
}

void SimModule::SetFaults(const Faults& faults) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults = faults;
}

Faults SimModule::GetFaults() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_faults;
}

std::vector<Request> SimModule::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

size_t SimModule::CountOf(uint8_t cmd) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = 0;
    for (const Request& r : m_requests) n += r.cmd == cmd ? 1 : 0;
    return n;
}

std::vector<uint8_t> SimModule::Commands() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<uint8_t> out;
    for (const Request& r : m_requests) out.push_back(r.cmd);
    return out;
}

std::vector<Bytes> SimModule::DataOf(uint8_t cmd) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Bytes> out;
    for (const Request& r : m_requests)
        if (r.cmd == cmd) out.push_back(r.data);
    return out;
}

bool SimModule::WaitForRequests(size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is checked under the lock and rechecked on each notify_all from Answer; false
    // means the time-out passed with fewer than n requests.
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_requests.size() >= n; });
}

std::vector<Bytes> SimModule::Written() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_written;
}

size_t SimModule::BadFrames() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_badFrames;
}

size_t SimModule::CryptErrors() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cryptErrors;
}

void SimModule::ClearLog() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
    m_written.clear();
    m_badFrames = 0;
    m_cryptErrors = 0;
}

bool SimModule::WriteAll(const Bytes& data) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteTimeoutMs);
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(m_pty.master(), data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // A zero write, EAGAIN or EINTR falls through to a poll for room on the master; any other
        // error ends the write as failed.
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        struct pollfd p[2] = {{m_pty.master(), POLLOUT, 0}, {m_worker.wakeFd(), POLLIN, 0}};
        // A signal on the wake fd means the worker is being stopped, so the rest of the buffer is
        // dropped.
        if (poll(p, 2, static_cast<int>(std::min<long long>(left.count(), INT_MAX))) > 0 && p[1].revents != 0)
            return false;
    }
    return true;
}

// Runs on the caller's thread after Answer has unlocked, so nothing else is read meanwhile; each
// byte runs dripBytes down under the lock, so setting it to 0 ends the drip after the current gap.
void SimModule::Drip() {
    for (;;) {
        int gapMs = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_faults.dripBytes <= 0) return;
            m_faults.dripBytes--;
            gapMs = m_faults.dripGapMs;
        }
        if (!WriteAll(Bytes{0x00}) || !m_worker.SleepMs(gapMs)) return;
    }
}

void SimModule::Run() {
    FrameDecoder decoder;
    uint8_t buf[4096];
    for (;;) {
        struct pollfd p[2] = {{m_pty.master(), POLLIN, 0}, {m_worker.wakeFd(), POLLIN, 0}};
        // The one-second time-out only bounds the wait; the wake fd is what ends the loop.
        int n = poll(p, 2, 1000);
        if (n < 0 && errno != EINTR) return;
        if (p[1].revents != 0) return;
        if ((p[0].revents & POLLIN) == 0) {
            // Nothing to read (or nobody on the line): do not spin.
            if (p[0].revents != 0 && !m_worker.SleepMs(20)) return;
            continue;
        }
        ssize_t r = read(m_pty.master(), buf, sizeof(buf));
        // A read error or end of file is retried after a short sleep rather than ending the
        // thread.
        if (r <= 0) {
            if (!m_worker.SleepMs(20)) return;
            continue;
        }
        // The decoder keeps a partial frame between reads; every frame completed by this read is
        // processed in order.
        decoder.Feed(buf, static_cast<size_t>(r));
        Frame frame;
        while (decoder.Next(&frame)) Process(frame);
    }
}

bool SimModule::Answer(const Frame& frame, Outgoing* out) {
    Reply reply;
    bool encrypted = false;
    Bytes key;
    Bytes iv;
    bool stray = false;
    Bytes noise;
    bool badCrc = false;
    bool truncated = false;
    out->delayMs = 0;
    out->splitParts = 1;
    out->splitGapMs = 0;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        Bytes plain = frame.body;
        // Bad frames are counted but never logged as requests or answered.
        if (!frame.crcOk || frame.body.empty()) {
            m_badFrames++;
            return false;
        }
        if (frame.flag & 1) {
            // Flag bit 0 marks an encrypted body; one that fails to decrypt gets status FC,
            // encoded with an empty key and IV because encrypted stays false.
            if (!Sm4CbcDecrypt(frame.body, m_state.key, m_state.iv, &plain) || plain.empty()) {
                m_cryptErrors++;
                plain.clear();
            } else {
                encrypted = true;
            }
        }
        if (plain.empty()) {
            reply = Reply::Status(STATUS_COMMAND_INVALID);
        } else {
            Request req;
            req.cmd = plain[0];
            req.data.assign(plain.begin() + 1, plain.end());
            req.encrypted = encrypted;
            req.lead = frame.lead;
            // The request is logged and waiters woken before any fault applies, so silenced,
            // dripped and busy requests still count.
            m_requests.push_back(req);
            m_cv.notify_all();

            // Silence wins over drip, drip over busy; a negative count never runs down, so every
            // request stays silent.
            if (m_faults.silent != 0) {
                if (m_faults.silent > 0) m_faults.silent--;
                return false;
            }
            if (m_faults.drip > 0) {
                m_faults.drip--;
                lock.unlock();
                Drip();
                return false;
            }
            if (m_faults.busy > 0) {
                m_faults.busy--;
                reply = Reply::Status(STATUS_BUSY);
            } else {
                auto it = m_handlers.find(req.cmd);
                reply = it != m_handlers.end() ? it->second(m_state, req) : Reply::Status(STATUS_COMMAND_INVALID);
            }
        }
        // A handler's Reply::None returns here, before any reply fault counter is used.
        if (!reply.send) return false;
        if (encrypted) {
            key = m_state.key;
            iv = m_state.iv;
        }
        out->delayMs = m_faults.delayMs;
        if (m_faults.late > 0) {
            m_faults.late--;
            out->delayMs += m_faults.lateMs;
        }
        // Uses up one count only when some are left.
        auto take = [](int& counter) {
            if (counter <= 0) return false;
            counter--;
            return true;
        };
        stray = take(m_faults.stray);
        if (take(m_faults.noise)) {
            // A noiseLen below 1 still gives one byte; the fixed seed repeats the same bytes from
            // run to run.
            noise.resize(static_cast<size_t>(std::max(1, m_faults.noiseLen)));
            for (uint8_t& b : noise) b = static_cast<uint8_t>(m_noise() & 0xFF);
        }
        badCrc = take(m_faults.badCrc);
        truncated = take(m_faults.truncated);
        if (take(m_faults.split)) {
            out->splitParts = std::max(2, m_faults.splitParts);
            out->splitGapMs = m_faults.splitGapMs;
        }
    }

    Bytes body;
    if (!reply.raw) body.push_back(reply.status);
    body.insert(body.end(), reply.data.begin(), reply.data.end());
    Bytes& bytes = out->bytes;
    // Encoding runs outside the lock, with the key and IV copied while it was held.
    if (!EncodeMessage(body, key, iv, &bytes)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cryptErrors++;
        return false;
    }
    // Flips the frame's last byte.
    if (badCrc) bytes.back() ^= 0xFF;
    // Keeps the header and half of what lies between header and CRC: with 10 bytes there, 5 stay
    // and the CRC goes.
    if (truncated) bytes.resize(kFrameHeaderLen + (bytes.size() - kFrameHeaderLen - kFrameCrcLen) / 2);
    if (stray) bytes.insert(bytes.begin(), 0xEF);
    // Noise goes in front of the stray EF, so the wire order is noise, EF, frame.
    bytes.insert(bytes.begin(), noise.begin(), noise.end());
    return true;
}

void SimModule::Process(const Frame& frame) {
    // The skipped bytes before the sync count as wire time too; a false SleepMs means the worker
    // is stopping.
    if (!m_worker.SleepMs(WireMs(frame.skipped + kFrameHeaderLen + frame.body.size() + kFrameCrcLen, m_wireBaud)))
        return;
    Outgoing reply;
    if (!Answer(frame, &reply)) return;
    const Bytes& out = reply.bytes;
    // The reply waits its fault delay plus its own wire time, and is logged before its first byte
    // is written.
    if (!m_worker.SleepMs(reply.delayMs + WireMs(out.size(), m_wireBaud))) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_written.push_back(out);
    }
    // Parts are capped at the byte count so no write is empty; 10 bytes in 3 parts end at 3, 6 and
    // 10, giving writes of 3, 3 and 4.
    size_t parts = std::min<size_t>(static_cast<size_t>(reply.splitParts), out.size());
    size_t pos = 0;
    for (size_t i = 0; i < parts; i++) {
        size_t end = (i + 1 == parts) ? out.size() : out.size() * (i + 1) / parts;
        if (i > 0 && !m_worker.SleepMs(reply.splitGapMs)) return;
        if (!WriteAll(Bytes(out.begin() + static_cast<long>(pos), out.begin() + static_cast<long>(end)))) return;
        pos = end;
    }
}

}  // namespace sim
}  // namespace qvtest
