/*
 * Test-side peer of the simulator's serial port. Open puts the line in raw mode and resets the
 * FrameDecoder. ReadFrame feeds the decoder bytes read from the descriptor and returns whole
 * frames, while ReadRaw reads the descriptor directly, so bytes already buffered in the decoder
 * are not seen by ReadRaw. SendCommand builds a body of command byte plus data and frames it
 * through EncodeMessage.
 */
#include "simmodule/sim_client.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "simmodule/pty_pair.h"

namespace qvtest {
namespace sim {

SimClient::~SimClient() {
    Close();
}

bool SimClient::Open(const std::string& path, std::string* why) {
    Close();
    m_fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_fd < 0) {
        if (why) *why = "open " + path + ": " + strerror(errno);
        return false;
    }
    struct termios tio;
    if (tcgetattr(m_fd, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(m_fd, TCSANOW, &tio);
    }
    // Bytes buffered from an earlier connection would otherwise be decoded as part of this one.
    m_decoder.Reset();
    return true;
}

void SimClient::Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
}

bool SimClient::Send(const Bytes& bytes, int timeoutMs) {
    return WriteAllFd(m_fd, bytes, timeoutMs);
}

bool SimClient::SendCommand(uint8_t cmd, const Bytes& data, const Bytes& key, const Bytes& iv) {
    Bytes body(1 + data.size());
    body[0] = cmd;
    // Body layout is the command byte at index 0 with data after it; cmd 0x22 with data {0x01}
    // gives {0x22, 0x01}.
    std::copy(data.begin(), data.end(), body.begin() + 1);
    Bytes frame;
    return EncodeMessage(body, key, iv, &frame) && Send(frame);
}

bool SimClient::ReadFrame(Frame* frame, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t buf[4096];
    for (;;) {
        // Frames already in the decoder are returned before any read, so one read that carries two
        // frames serves two calls.
        if (m_decoder.Next(frame)) return true;
        ssize_t n = read(m_fd, buf, sizeof(buf));
        if (n > 0) {
            m_decoder.Feed(buf, static_cast<size_t>(n));
            continue;
        }
        // A read of 0 means end of file, and any error other than EAGAIN or EINTR fails.
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) return false;
        int left = MsLeft(deadline);
        if (left == 0) return false;
        struct pollfd p = {m_fd, POLLIN, 0};
        // A poll event without POLLIN, such as POLLHUP, means the far side is gone.
        if (poll(&p, 1, left) > 0 && (p.revents & POLLIN) == 0) return false;  // hang-up
    }
}

Bytes SimClient::ReadRaw(int quietMs) {
    return ReadUntilQuiet(m_fd, quietMs);
}

bool SimClient::OpenReply(const Frame& frame, const Bytes& key, const Bytes& iv, uint8_t* status, Bytes* data) {
    Bytes plain = frame.body;
    if (frame.flag & 1) {
        if (!Sm4CbcDecrypt(frame.body, key, iv, &plain)) return false;
    }
    // Status is the first byte of the plain body and data is the rest; an empty body fails.
    if (plain.empty()) return false;
    *status = plain[0];
    data->assign(plain.begin() + 1, plain.end());
    return true;
}

}  // namespace sim
}  // namespace qvtest
