/*
 * Builds and parses the tagged packets, cascade packets and APDUs that tests compare against the
 * sender's traffic. Lead writes the four tag bytes, the type and LEN high byte first, and Tagged
 * adds the payload behind it. Cascade cuts a payload into Tagged chunks, ParseTagged undoes one
 * packet, and Reassembler uses ParseTagged to join a run of C1 packets ended by a C0. ParseApdu is
 * separate and reads a loader APDU by its total length.
 */
#include "wbf_packet.h"

#include <algorithm>
#include <cstring>

namespace qvtest {
namespace wbf {

namespace {

// Only the low 16 bits of length are kept: a 70000-byte (0x11170) payload gets LEN 11 70, so
// ParseTagged would reject the packet.
Bytes Lead(uint8_t type, size_t length) {
    Bytes out(kTag, kTag + 4);
    out.push_back(type);
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.push_back(static_cast<uint8_t>(length));
    return out;
}

bool HasTag(const Bytes& in) {
    return in.size() >= 4 && memcmp(in.data(), kTag, 4) == 0;
}

}  // namespace

Bytes Tagged(const Bytes& payload, uint8_t type) {
    Bytes out = Lead(type, payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The do-while always yields at least one packet, so an empty payload gives one empty C0 packet.
// 120 bytes give 53 (C1), 53 (C1) and 14 (C0), and exactly 53 bytes give a single C0 packet.
std::vector<Bytes> Cascade(const Bytes& payload) {
    std::vector<Bytes> packets;
    size_t pos = 0;
    do {
        size_t n = std::min(kChunk, payload.size() - pos);
        bool last = pos + n == payload.size();
        Bytes chunk(payload.begin() + static_cast<long>(pos), payload.begin() + static_cast<long>(pos + n));
        packets.push_back(Tagged(chunk, last ? kTypeLast : kTypeMore));
        pos += n;
    } while (pos < payload.size());
    return packets;
}

bool ParseTagged(const Bytes& in, uint8_t* type, Bytes* payload) {
    if (in.size() < kLeadLen || !HasTag(in)) return false;
    // LEN must match the bytes exactly, so both a short packet and one with trailing bytes are
    // rejected.
    size_t len = (static_cast<size_t>(in[5]) << 8) | in[6];
    if (in.size() != kLeadLen + len) return false;
    *type = in[4];
    payload->assign(in.begin() + kLeadLen, in.end());
    return true;
}

Reassembler::Result Reassembler::Feed(const Bytes& packet, Bytes* payload) {
    uint8_t type = 0;
    Bytes chunk;
    // A bad packet or an unknown type drops any half-built payload, so the next packet starts a
    // new one.
    if (!ParseTagged(packet, &type, &chunk) || (type != kTypeLast && type != kTypeMore)) {
        m_payload.clear();
        return Bad;
    }
    m_payload.insert(m_payload.end(), chunk.begin(), chunk.end());
    if (type == kTypeMore) return Incomplete;
    *payload = std::move(m_payload);
    m_payload.clear();
    return Complete;
}

bool ParseApdu(const Bytes& in, Apdu* apdu) {
    if (in.size() < 4) return false;
    *apdu = Apdu();
    apdu->cla = in[0];
    apdu->ins = in[1];
    apdu->p1 = in[2];
    apdu->p2 = in[3];
    // The total size picks the form: 4 is a bare header, 6 is Le only, 6+n is Lc and data, 8+n is
    // Lc, data and Le. 5 bytes or any other total is rejected; for example, a header then 00 02 AA
    // BB is 8 = 6+2 bytes, so it carries data AA BB.
    if (in.size() == 4) return true;
    if (in.size() < 6) return false;
    const size_t n = (static_cast<size_t>(in[4]) << 8) | in[5];
    if (in.size() == 6) {
        apdu->hasLe = true;
        apdu->le = static_cast<uint16_t>(n);
        return true;
    }
    if (in.size() == 6 + n) {
        apdu->data.assign(in.begin() + 6, in.end());
        return true;
    }
    if (in.size() == 8 + n) {
        apdu->data.assign(in.begin() + 6, in.begin() + 6 + static_cast<long>(n));
        apdu->hasLe = true;
        apdu->le = static_cast<uint16_t>((in[6 + n] << 8) | in[7 + n]);
        return true;
    }
    return false;
}

}  // namespace wbf
}  // namespace qvtest
