/*
 * Simulates a J862 loader on a byte stream, splitting the incoming buffer into "U" text lines and
 * checksummed module frames and answering each one. Consume drives the loop; TakeLine and
 * TakeFrame each remove one complete message from the front, or leave the buffer alone until more
 * bytes arrive. Frames go either to an attached SimModule or to ModuleAnswer, which keeps the
 * loader's records and queries in J862State. Every access to that state is under m_mutex, which is
 * released before any reply is sent.
 */
#include "simmodule/j862_peer.h"

#include <algorithm>
#include <cstring>

namespace qvtest {
namespace sim {

namespace {
constexpr uint8_t kLineStart = 'U';
constexpr uint8_t kLineEnd = '\n';
constexpr uint8_t kLoader = 0xEE;
}  // namespace

J862Peer::~J862Peer() {
    Stop();
}

J862State J862Peer::State() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

void J862Peer::Consume(Bytes& buf) {
    for (;;) {
        if (buf.empty()) return;
        // Stops as soon as a message is incomplete. A byte that can start neither message is
        // counted and dropped, one byte per pass, until the stream lines up again.
        if (buf[0] == kLineStart) {
            if (!TakeLine(buf)) return;
        } else if (buf[0] == kFrameSync[0]) {
            if (!TakeFrame(buf)) return;
        } else {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_state.badBytes++;
            buf.erase(buf.begin());
        }
    }
}

bool J862Peer::TakeLine(Bytes& buf) {
    auto end = std::find(buf.begin(), buf.end(), kLineEnd);
    if (end == buf.end()) return false;
    // The stored line keeps its leading 'U' and trailing line feed. For example, "UAB\n" is stored
    // whole, and "AB" is the body used for the answer lookup.
    Bytes line(buf.begin(), end + 1);
    buf.erase(buf.begin(), end + 1);
    std::string answer = "9000";
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const size_t index = m_state.lines.size();
        m_state.lines.push_back(line);
        const std::string body(line.begin() + 1, line.end() - 1);
        auto set = m_state.lineAnswers.find(body);
        if (set != m_state.lineAnswers.end()) answer = set->second;
        // A refusal keyed by the line's arrival index takes precedence over an answer keyed by its
        // body.
        auto refused = m_state.refusedLines.find(index);
        if (refused != m_state.refusedLines.end()) answer = refused->second;
    }
    const std::string reply = static_cast<char>(kLineStart) + answer + static_cast<char>(kLineEnd);
    Send(Bytes(reply.begin(), reply.end()));
    return true;
}

bool J862Peer::TakeFrame(Bytes& buf) {
    if (buf.size() < kFrameHeaderLen) return false;
    // A mismatched sync drops only the first byte and reports progress, so the loop retries the
    // match from the next byte.
    if (!std::equal(kFrameSync, kFrameSync + 4, buf.begin())) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state.badBytes++;
        buf.erase(buf.begin());
        return true;
    }
    // The body length is big-endian in header bytes 6 and 7, and the total adds the header and the
    // trailing CRC. For example, 00 03 gives header + 3 + CRC length.
    const size_t bodyLen = static_cast<size_t>(buf[6]) << 8 | buf[7];
    const size_t total = kFrameHeaderLen + bodyLen + kFrameCrcLen;
    if (buf.size() < total) return false;
    Bytes body(buf.begin() + kFrameHeaderLen, buf.begin() + static_cast<long>(kFrameHeaderLen + bodyLen));
    const uint16_t crc = static_cast<uint16_t>(buf[total - 2] << 8 | buf[total - 1]);
    const uint8_t flag = buf[5];
    buf.erase(buf.begin(), buf.begin() + static_cast<long>(total));
    // A frame that fails the check is removed whole and all of its bytes are added to badBytes.
    // The CRC covers only the body.
    if (body.empty() || crc != Crc16Kermit(body)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state.badBytes += total;
        return true;
    }
    // With a module attached, frames whose flag is non-zero or whose command is not EE go to the
    // module. A false return from Answer sends nothing.
    if (m_module != nullptr && (flag != 0 || body[0] != kLoader)) {
        Frame frame;
        frame.flag = flag;
        frame.body = body;
        frame.crcOk = true;
        SimModule::Outgoing out;
        if (m_module->Answer(frame, &out)) Send(out.bytes);
        return true;
    }
    // The first body byte is the command and the rest is its data. The reply is re-encoded as a
    // frame.
    Send(EncodeFrame(ModuleAnswer(body[0], Bytes(body.begin() + 1, body.end()))));
    return true;
}

Bytes J862Peer::ModuleAnswer(uint8_t cmd, const Bytes& data) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (cmd == kLoader) {
        m_state.queries.push_back(data);
        // An EE query whose data starts E0 04 gets status 00 followed by the version word. E0 01
        // gets 00, then held as two bytes high first, then 00 00. Any other EE query gets FC.
        if (data.size() >= 2 && data[0] == 0xE0 && data[1] == 0x04) {
            Bytes answer(1 + m_state.versionWord.size(), 0x00);
            std::copy(m_state.versionWord.begin(), m_state.versionWord.end(), answer.begin() + 1);
            return answer;
        }
        if (data.size() >= 2 && data[0] == 0xE0 && data[1] == 0x01)
            return {0x00, static_cast<uint8_t>(m_state.held >> 8), static_cast<uint8_t>(m_state.held), 0x00, 0x00};
        return {0xFC};
    }
    // The record index is taken before the push, so refusal key 0 refuses the first record.
    // Records without a refusal get status 00.
    const size_t index = m_state.records.size();
    m_state.records.push_back({cmd, data});
    auto refused = m_state.refusedRecords.find(index);
    return {refused == m_state.refusedRecords.end() ? uint8_t(0x00) : refused->second};
}

}  // namespace sim
}  // namespace qvtest
