/*
 * Simulates a boot ROM on a byte stream. Consume cuts each complete request frame out of the
 * receive buffer and records it. Run then applies the frame to the modelled RAM, flash, segment
 * and hash range. Any fault queued for that frame's index reshapes the answer before it is sent.
 * All of this state sits behind m_mutex: Run and ReadLocked expect the caller to hold it, and the
 * public accessors take it themselves. The segment set by code 0x20 is placed above every later
 * frame's 16-bit offset to form a 32-bit address.
 */
#include "simmodule/boot4201_peer.h"

#include <openssl/evp.h>

#include <algorithm>

namespace qvtest {
namespace sim {

namespace {

constexpr uint8_t kStart = 0x52;
constexpr size_t kBootHeader = 6;

// Only these codes carry a data field of the length in bytes 4 and 5. For any other code that
// length is still present but no data follows, so the frame is the 6-byte header alone.
bool CarriesData(uint8_t code) {
    return code == 0x10 || code == 0x31 || code == 0x42 || code == 0x45 || code == 0x82;
}

// Reads four bytes high first, so 00 00 08 00 gives 2048. Bytes at through at + 3 must lie inside
// b.
uint32_t ReadBe32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

}  // namespace

Boot4201Peer::~Boot4201Peer() {
    Stop();
}

// Lays out the start byte, the code, p12 high byte first and length high byte first, then the
// data. length is written as passed and is not taken from data.size(), so the two can differ.
Boot4201Peer::Bytes Boot4201Peer::Frame(uint8_t code, uint16_t p12, uint16_t length, const Bytes& data) {
    Bytes f(kBootHeader + data.size());
    f[0] = kStart;
    f[1] = code;
    f[2] = static_cast<uint8_t>(p12 >> 8);
    f[3] = static_cast<uint8_t>(p12);
    f[4] = static_cast<uint8_t>(length >> 8);
    f[5] = static_cast<uint8_t>(length);
    std::copy(data.begin(), data.end(), f.begin() + kBootHeader);
    return f;
}

// A later Inject for the same index replaces the earlier one. digestLength is read only by the
// DigestLength fault.
void Boot4201Peer::Inject(size_t frameIndex, Fault fault, size_t digestLength) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults[frameIndex] = {fault, digestLength};
}

void Boot4201Peer::SetVersionText(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state.versionText = text;
}

Boot4201State Boot4201Peer::State() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

// Addresses absent from the map read as fill. For example, with flash holding only 0x100, reading
// 3 bytes from 0xFF gives FF, that byte, FF.
Boot4201Peer::Bytes Boot4201Peer::ReadLocked(const std::map<uint32_t, uint8_t>& memory, uint32_t address, size_t length,
                                             uint8_t fill) const {
    Bytes out(length, fill);
    for (size_t i = 0; i < length; i++) {
        auto it = memory.find(address + static_cast<uint32_t>(i));
        if (it != memory.end()) out[i] = it->second;
    }
    return out;
}

Boot4201Peer::Bytes Boot4201Peer::FlashAt(uint32_t address, size_t length) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return ReadLocked(m_state.flash, address, length, 0xFF);
}

Boot4201Peer::Bytes Boot4201Peer::RamAt(uint32_t address, size_t length) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return ReadLocked(m_state.ram, address, length, 0x00);
}

void Boot4201Peer::Consume(Bytes& buf) {
    for (;;) {
        while (!buf.empty() && buf[0] != kStart) buf.erase(buf.begin());
        // An incomplete header or frame stays in buf, and the next call resumes once more bytes
        // have arrived.
        if (buf.size() < kBootHeader) return;
        const size_t length = static_cast<size_t>(buf[4]) << 8 | buf[5];
        // Code 0x45 with length 0x0100 needs 262 bytes. Code 0x14 needs only the 6-byte header,
        // whatever its length field says.
        const size_t total = kBootHeader + (CarriesData(buf[1]) ? length : 0);
        if (buf.size() < total) return;
        Bytes frame(buf.begin(), buf.begin() + static_cast<long>(total));
        buf.erase(buf.begin(), buf.begin() + static_cast<long>(total));

        Bytes data;
        bool answer = false;
        std::pair<Fault, size_t> fault{Fault::Silence, 0};
        bool faulty = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The index is the number of frames recorded before this one, so it counts every
            // parsed frame from 0, unknown codes included.
            const size_t index = m_state.frames.size();
            m_state.frames.push_back(frame);
            auto f = m_faults.find(index);
            if (f != m_faults.end()) {
                fault = f->second;
                faulty = true;
            }
            // A NoMarker fault skips Run entirely: the frame is recorded and ran is set, but
            // nothing else of the frame takes effect. The answer then carries no data.
            if (!(faulty && fault.first == Fault::NoMarker)) {
                answer = Run(frame, index, &data);
            } else {
                m_state.ran = true;
                answer = true;
            }
        }
        // Faults reshape the data Run produced, after the lock is released.
        if (faulty) {
            switch (fault.first) {
            case Fault::Silence: answer = false; break;
            case Fault::ExtraData: data.push_back(0x00); break;
            case Fault::NoData: data.clear(); break;
            // Turns the segment echo 00 00 34 12 for segment 0x1234 into 00 00 12 34.
            case Fault::WrongEcho:
                if (data.size() >= 4) std::swap(data[2], data[3]);
                break;
            case Fault::NoMarker: break;
            // Truncates the digest, or pads it with 0xA5, to the requested length.
            case Fault::DigestLength: data.resize(fault.second, 0xA5); break;
            case Fault::WrongDigest:
                if (!data.empty()) data[0] ^= 0xFF;
                break;
            }
        }
        // Silence, reset (0x84) and unknown codes send nothing.
        if (!answer) continue;
        // The answer header is 4 bytes: start, echoed code, then N high byte first.
        Bytes reply(4 + data.size());
        reply[0] = kStart;
        reply[1] = frame[1];
        reply[2] = static_cast<uint8_t>(data.size() >> 8);
        reply[3] = static_cast<uint8_t>(data.size());
        std::copy(data.begin(), data.end(), reply.begin() + 4);
        Send(reply);
    }
}

bool Boot4201Peer::Run(const Bytes& frame, size_t, Bytes* data) {
    const uint8_t code = frame[1];
    const uint16_t p12 = static_cast<uint16_t>(frame[2] << 8 | frame[3]);
    // With segment 0x2000 and p12 0x0100 the address is 0x20000100.
    const uint32_t address = static_cast<uint32_t>(m_segment) << 16 | p12;
    const Bytes payload(frame.begin() + kBootHeader, frame.end());
    switch (code) {
    case 0x10: m_state.speed = payload; return true;
    case 0x14: data->assign(m_state.versionText.begin(), m_state.versionText.end()); return true;
    // The segment is echoed low byte first after two zero bytes.
    case 0x20:
        m_segment = p12;
        m_state.segments.push_back(p12);
        *data = {0x00, 0x00, static_cast<uint8_t>(p12), static_cast<uint8_t>(p12 >> 8)};
        return true;
    // Always answers 512 bytes, whatever the frame's length field says.
    case 0x30: *data = ReadLocked(m_state.ram, address, 512, 0x00); return true;
    case 0x31:
        for (size_t i = 0; i < payload.size(); i++) m_state.ram[address + static_cast<uint32_t>(i)] = payload[i];
        return true;
    case 0x42: {
        const uint32_t pages = ReadBe32(payload, 0);
        m_state.erases.push_back({address, pages});
        // Removes every programmed byte in [address, address + pages * 2048). Two pages from
        // 0x08000000 clear through 0x08000FFF, and those addresses then read back as FF.
        for (auto it = m_state.flash.lower_bound(address);
             it != m_state.flash.end() && it->first < address + pages * kPageSize;)
            it = m_state.flash.erase(it);
        return true;
    }
    case 0x45:
        m_state.programs.push_back({address, payload.size()});
        for (size_t i = 0; i < payload.size(); i++) m_state.flash[address + static_cast<uint32_t>(i)] = payload[i];
        return true;
    case 0x81:
        m_state.ran = true;
        // The marker is written only when RAM at exactly the routine's address was written by code
        // 0x31.
        if (m_state.ram.count(address) != 0) {
            const uint8_t marker[4] = {0xAA, 0x55, 0xAA, 0x55};
            for (uint32_t i = 0; i < 4; i++) m_state.ram[kMarkerAddress + i] = marker[i];
        }
        return true;
    // Only stores the start and length; the digest is computed later by code 0x83.
    case 0x82: m_state.hashed = {ReadBe32(payload, 0), ReadBe32(payload, 4)}; return true;
    case 0x83: {
        // Hashes the range as flash stands when 0x83 arrives, with unprogrammed bytes taken as FF.
        const Bytes range = ReadLocked(m_state.flash, m_state.hashed.first, m_state.hashed.second, 0xFF);
        unsigned char digest[32];
        unsigned int n = 0;
        EVP_Digest(range.data(), range.size(), digest, &n, EVP_sha256(), nullptr);
        data->assign(digest, digest + n);
        return true;
    }
    // Reset sets the flag and returns false, so no answer is sent.
    case 0x84: m_state.reset = true; return false;
    default: return false;
    }
}

}  // namespace sim
}  // namespace qvtest
