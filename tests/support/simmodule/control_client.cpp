/*
 * Speaks a line protocol over a Unix stream socket. Open connects, and Ask writes one
 * newline-terminated line then reads until a whole answer line is buffered or the deadline passes.
 * AddApduRows sends each row as an "apdu" line and stops at the first answer not starting with "ok
 * ". Bytes read past the first newline stay in m_pending for the next Ask, and Close discards them
 * together with the socket.
 */
#include "simmodule/control_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace qvtest {
namespace sim {

namespace {

// Uppercase hex, two digits per byte, so {0x0A, 0xFF} gives "0AFF". An empty field becomes "-" so
// every field stays one space-separated token.
std::string FieldHex(const Bytes& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    if (bytes.empty()) return "-";
    std::string out;
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

}  // namespace

ControlClient::~ControlClient() {
    Close();
}

bool ControlClient::Open(const std::string& socketPath, std::string* why) {
    Close();
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    // The path plus its terminating zero must fit sun_path, so a path as long as sun_path is
    // refused.
    if (socketPath.empty() || socketPath.size() >= sizeof(addr.sun_path)) {
        if (why) *why = "bad socket path";
        return false;
    }
    memcpy(addr.sun_path, socketPath.c_str(), socketPath.size());
    m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // On failure, Close resets m_fd to -1 so later Asks return empty.
    if (m_fd < 0 || connect(m_fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
        if (why) *why = "connect " + socketPath + ": " + strerror(errno);
        Close();
        return false;
    }
    return true;
}

void ControlClient::Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    m_pending.clear();
}

std::string ControlClient::Ask(const std::string& line, int timeoutMs) {
    // Not connected gives the same empty answer as a timeout.
    if (m_fd < 0) return std::string();
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(m_fd, text.data() + done, text.size() - done);
        // Interrupted writes are retried, and partial writes continue from where they stopped.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::string();
        done += static_cast<size_t>(n);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // A line already buffered by an earlier read is returned before any waiting.
        const size_t end = m_pending.find('\n');
        if (end != std::string::npos) {
            std::string answer = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return answer;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return std::string();
        struct pollfd p = {m_fd, POLLIN, 0};
        // A poll timeout or error loops back, and the recomputed remaining time then ends the wait
        // at the deadline.
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[512];
        ssize_t n = read(m_fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        // End of stream or a read error gives an empty answer.
        if (n <= 0) return std::string();
        m_pending.append(buf, static_cast<size_t>(n));
    }
}

std::string ApduRowLine(const ApduRow& row) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string sw;
    // The status word becomes four hex digits, high nibble first, so 0x9000 gives "9000".
    for (int shift : {12, 8, 4, 0}) sw += kDigits[(row.sw >> shift) & 0x0F];
    return "apdu " + FieldHex(row.apdu) + " " + FieldHex(row.reply) + " " + sw;
}

bool AddApduRows(ControlClient& control, const std::vector<ApduRow>& rows, std::string* why) {
    for (const ApduRow& row : rows) {
        const std::string answer = control.Ask(ApduRowLine(row));
        // A timed-out empty answer also fails this test and is reported as "no answer".
        if (answer.compare(0, 3, "ok ") != 0) {
            if (why) *why = answer.empty() ? "no answer" : answer;
            return false;
        }
    }
    return true;
}

}  // namespace sim
}  // namespace qvtest
