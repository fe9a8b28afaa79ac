#include "simmodule/lock_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qvtest {
namespace sim {

namespace {

constexpr size_t kHeader = 9;
const uint8_t kModuleAddress[4] = {0xFF, 0xFF, 0x00, 0x00};

uint16_t Sum16(const uint8_t* data, size_t n) {
    uint32_t s = 0;
    for (size_t i = 0; i < n; i++) s += data[i];
    return static_cast<uint16_t>(s);
}

Bytes Packet(const uint8_t address[4], uint8_t id, const Bytes& content, bool crc) {
    size_t p = content.size() + 2;
    Bytes out(kHeader + p);
    out[0] = 0xEF;
    out[1] = 0x01;
    memcpy(&out[2], address, 4);
    out[6] = id;
    out[7] = static_cast<uint8_t>(p >> 8);
    out[8] = static_cast<uint8_t>(p);
    std::copy(content.begin(), content.end(), out.begin() + kHeader);
    out.resize(kHeader + content.size());
    uint16_t check = crc ? Crc16Kermit(content) : Sum16(out.data() + 6, 3 + content.size());
    out.push_back(static_cast<uint8_t>(check >> 8));
    out.push_back(static_cast<uint8_t>(check));
    return out;
}

}  // namespace

Bytes LockLoaderPeer::ModulePacket(const Bytes& content) {
    return Packet(kModuleAddress, 0x00, content, true);
}

Bytes LockLoaderPeer::LockPacket(const uint8_t address[4], uint8_t id, const Bytes& content) {
    return Packet(address, id, content, false);
}

LockLoaderPeer::LockLoaderPeer(SimLoader& loader) : m_loader(loader) {}

LockLoaderPeer::~LockLoaderPeer() {
    Stop();
}

bool LockLoaderPeer::Start(std::string* why) {
    if (!m_pty.Open(why)) return false;
    if (!m_worker.Start([this] { Run(); }, why)) {
        m_pty.Close();
        return false;
    }
    return true;
}

void LockLoaderPeer::Stop() {
    m_worker.Stop();
    m_pty.Close();
}

std::vector<Bytes> LockLoaderPeer::Packets() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_packets;
}

size_t LockLoaderPeer::BadPackets() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bad;
}

void LockLoaderPeer::Run() {
    Bytes buf;
    uint8_t chunk[4096];
    for (;;) {
        struct pollfd p[2] = {{m_pty.master(), POLLIN, 0}, {m_worker.wakeFd(), POLLIN, 0}};
        int n = poll(p, 2, 1000);
        if (n < 0 && errno != EINTR) return;
        if (p[1].revents != 0) return;
        if ((p[0].revents & POLLIN) == 0) {
            if (p[0].revents != 0 && !m_worker.SleepMs(20)) return;
            continue;
        }
        ssize_t r = read(m_pty.master(), chunk, sizeof(chunk));
        if (r <= 0) continue;
        buf.insert(buf.end(), chunk, chunk + r);
        for (;;) {
            // Drop bytes up to a possible packet start.
            size_t i = 0;
            while (i < buf.size() && !(buf[i] == 0xEF && (i + 1 == buf.size() || buf[i + 1] == 0x01))) i++;
            if (i > 0) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_bad += 1;
                buf.erase(buf.begin(), buf.begin() + static_cast<long>(i));
            }
            if (buf.size() < kHeader) break;
            size_t plen = (static_cast<size_t>(buf[7]) << 8) | buf[8];
            if (buf.size() < kHeader + plen) break;
            Bytes packet(buf.begin(), buf.begin() + static_cast<long>(kHeader + plen));
            buf.erase(buf.begin(), buf.begin() + static_cast<long>(kHeader + plen));
            Answer(packet);
        }
    }
}

void LockLoaderPeer::Answer(const Bytes& packet) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_packets.push_back(packet);
    }
    size_t plen = (static_cast<size_t>(packet[7]) << 8) | packet[8];
    if (plen < 2) return;
    Bytes content(packet.begin() + kHeader, packet.end() - 2);
    uint16_t check = static_cast<uint16_t>((packet[packet.size() - 2] << 8) | packet[packet.size() - 1]);
    Bytes reply;
    if (packet[6] == 0x00 && memcmp(packet.data() + 2, kModuleAddress, 4) == 0 && check == Crc16Kermit(content) &&
        !content.empty()) {
        Reply r = content[0] == CMD_LOADER ? m_loader.Process(Bytes(content.begin() + 1, content.end()))
                                           : Reply::Status(STATUS_COMMAND_INVALID);
        if (!r.send) return;
        Bytes body = {r.status};
        body.insert(body.end(), r.data.begin(), r.data.end());
        reply = ModulePacket(body);
    } else if (packet[6] == 0x01 && check == Sum16(packet.data() + 6, 3 + content.size()) && !content.empty()) {
        Bytes ack = {0x00};
        ack.insert(ack.end(), content.begin() + 1, content.end());
        reply = LockPacket(packet.data() + 2, 0x07, ack);
    } else {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bad++;
        return;
    }
    size_t done = 0;
    while (done < reply.size()) {
        ssize_t w = write(m_pty.master(), reply.data() + done, reply.size() - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
        } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else {
            struct pollfd p[2] = {{m_pty.master(), POLLOUT, 0}, {m_worker.wakeFd(), POLLIN, 0}};
            if (poll(p, 2, 1000) <= 0 || p[1].revents != 0) return;
        }
    }
}

}  // namespace sim
}  // namespace qvtest
