/*
 * Simulates a serial lock module sitting in front of a SimLoader. Consume extracts lock-shaped
 * packets from the stream, and Answer routes each one by its id. Module packets with id 00 and a
 * CRC carry EE commands to the loader. Lock packets with id 01 and a byte sum are acknowledged by
 * LockAnswer, which can switch the loader on. Received packets, lock commands, confirmation codes
 * and the bad-packet count are shared under m_mutex.
 */
#include "simmodule/lock_peer.h"

#include <algorithm>
#include <cstring>

namespace qvtest {
namespace sim {

namespace {

constexpr size_t kLockHeader = 9;
const uint8_t kModuleAddress[4] = {0xFF, 0xFF, 0x00, 0x00};

constexpr uint8_t kLockToLoader = 0xFE;
constexpr uint8_t kLockVersion = 0xFB;
constexpr uint8_t kLockClear = 0x1A;
constexpr uint8_t kLockSpeed = 0x0E;

// Sums the bytes into 32 bits and keeps the low 16 bits.
uint16_t Sum16(const uint8_t* data, size_t n) {
    uint32_t s = 0;
    for (size_t i = 0; i < n; i++) s += data[i];
    return static_cast<uint16_t>(s);
}

Bytes Packet(const uint8_t address[4], uint8_t id, const Bytes& content, bool crc) {
    // The length field p counts the content plus the two check bytes.
    size_t p = content.size() + 2;
    Bytes out(kLockHeader + p);
    out[0] = 0xEF;
    out[1] = 0x01;
    memcpy(&out[2], address, 4);
    out[6] = id;
    out[7] = static_cast<uint8_t>(p >> 8);
    out[8] = static_cast<uint8_t>(p);
    std::copy(content.begin(), content.end(), out.begin() + kLockHeader);
    // Shrinks the buffer back to header plus content so the check can be appended.
    out.resize(kLockHeader + content.size());
    // The sum covers the id, the length and the content. For example, id 01, length 00 03 and
    // content FB give 0x0100, sent as 01 00.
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

std::vector<Bytes> LockLoaderPeer::Packets() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_packets;
}

size_t LockLoaderPeer::BadPackets() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bad;
}

std::vector<Bytes> LockLoaderPeer::LockCommands() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lockCommands;
}

void LockLoaderPeer::SetConfirmation(uint8_t cmd, uint8_t code) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_confirmations[cmd] = code;
}

void LockLoaderPeer::SetVersionText(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_versionText = text;
}

void LockLoaderPeer::Consume(Bytes& buf) {
    for (;;) {
        // Drop bytes up to a possible packet start.
        size_t i = 0;
        while (i < buf.size() && !(buf[i] == 0xEF && (i + 1 == buf.size() || buf[i + 1] == 0x01))) i++;
        if (i > 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A run of skipped bytes counts as one bad packet, however long it is.
            m_bad += 1;
            buf.erase(buf.begin(), buf.begin() + static_cast<long>(i));
        }
        if (buf.size() < kLockHeader) return;
        // The big-endian length in bytes 7 and 8 already includes the two check bytes, so header
        // plus length is the whole packet.
        size_t plen = (static_cast<size_t>(buf[7]) << 8) | buf[8];
        if (buf.size() < kLockHeader + plen) return;
        Bytes packet(buf.begin(), buf.begin() + static_cast<long>(kLockHeader + plen));
        buf.erase(buf.begin(), buf.begin() + static_cast<long>(kLockHeader + plen));
        Answer(packet);
    }
}

// Acknowledge of a lock command: the confirmation code, then what the command gives back.
Bytes LockLoaderPeer::LockAnswer(const Bytes& content) {
    const uint8_t cmd = content[0];
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lockCommands.push_back(content);
    auto set = m_confirmations.find(cmd);
    // A non-zero confirmation code suppresses the command's effect and payload, so FE with a set
    // code leaves the loader inactive.
    const uint8_t code = set == m_confirmations.end() ? uint8_t(0x00) : set->second;
    Bytes ack;
    if (code == 0x00) {
        switch (cmd) {
        // Calls SetActive while this peer's mutex is held, so this peer's lock is taken before the
        // loader's.
        case kLockToLoader: m_loader.SetActive(true); break;
        case kLockClear:
        case kLockSpeed: break;
        case kLockVersion: ack.assign(m_versionText.begin(), m_versionText.end()); break;
        default: ack.assign(content.begin() + 1, content.end()); break;
        }
    }
    ack.insert(ack.begin(), code);
    return ack;
}

void LockLoaderPeer::Answer(const Bytes& packet) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Every packet is logged, including ones later rejected.
        m_packets.push_back(packet);
    }
    size_t plen = (static_cast<size_t>(packet[7]) << 8) | packet[8];
    // A length below 2 leaves no room for the check bytes, so the packet gets no answer and is not
    // counted as bad.
    if (plen < 2) return;
    Bytes content(packet.begin() + kLockHeader, packet.end() - 2);
    uint16_t check = static_cast<uint16_t>((packet[packet.size() - 2] << 8) | packet[packet.size() - 1]);
    Bytes reply;
    if (packet[6] == 0x00 && memcmp(packet.data() + 2, kModuleAddress, 4) == 0 && check == Crc16Kermit(content) &&
        !content.empty()) {
        // Only EE reaches the loader, without its command byte. Any other module command gets
        // COMMAND_INVALID, and a reply with send false produces no packet.
        Reply r = content[0] == CMD_LOADER ? m_loader.Process(Bytes(content.begin() + 1, content.end()))
                                           : Reply::Status(STATUS_COMMAND_INVALID);
        if (!r.send) return;
        Bytes body = r.data;
        body.insert(body.begin(), r.status);
        reply = ModulePacket(body);
    } else if (packet[6] == 0x01 && check == Sum16(packet.data() + 6, 3 + content.size()) && !content.empty()) {
        // The acknowledgement has id 07 and echoes the address of the packet it answers.
        reply = LockPacket(packet.data() + 2, 0x07, LockAnswer(content));
    } else {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bad++;
        return;
    }
    Send(reply);
}

}  // namespace sim
}  // namespace qvtest
