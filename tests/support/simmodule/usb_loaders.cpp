/*
 * Models the two USB firmware loaders as peers. Each Answer logs the request under the model's
 * mutex and builds a reply from the State fields a test has armed through Update. HexLineLoader
 * answers each line with a framed status byte. BlockApduLoader tracks an open/block/close transfer
 * and checks each block's sum.
 */
#include "simmodule/usb_loaders.h"

#include "wbf_packet.h"

namespace qvtest {
namespace sim {

namespace {

// Appends the status word high byte first, e.g. 6A80 adds 6A then 80.
PeerAnswer WithSw(Bytes data, uint16_t sw) {
    data.push_back(static_cast<uint8_t>(sw >> 8));
    data.push_back(static_cast<uint8_t>(sw));
    return PeerAnswer::Of(std::move(data));
}

}  // namespace

PeerAnswer HexLineLoader::Answer(const Bytes& request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The index is taken before the push, so failAt and shortAt are zero-based.
    const int index = static_cast<int>(m_state.lines.size());
    m_state.lines.push_back(request);
    const uint8_t status = index == m_state.failAt ? m_state.failStatus : STATUS_OK;
    Bytes reply = EncodeFrame(Bytes{status});
    // Truncating to the header length drops the status byte.
    if (index == m_state.shortAt) reply.resize(kFrameHeaderLen);
    return PeerAnswer::Of(std::move(reply));
}

HexLineLoader::State HexLineLoader::Get() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

uint16_t BlockApduLoader::Sum(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    // Sums into 32 bits, then keeps the low 16: 4096 bytes of FF total 0xFF000, giving F000.
    for (size_t i = 0; i < length; i++) sum += data[i];
    return static_cast<uint16_t>(sum);
}

PeerAnswer BlockApduLoader::Answer(const Bytes& request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    State& s = m_state;
    const int index = static_cast<int>(s.apdus.size());
    // Every request is logged before parsing, so refuseAt counts malformed APDUs too.
    s.apdus.push_back(request);
    wbf::Apdu apdu;
    if (!wbf::ParseApdu(request, &apdu)) return WithSw({}, SW_WRONG_DATA);
    if (index == s.refuseAt) return WithSw({}, s.refuseSw);
    if (apdu.cla != 0x00) return WithSw({}, SW_UNKNOWN_INS);
    switch (apdu.ins) {
    case 0x30: return WithSw(s.serial, SW_OK);
    case 0x31: return WithSw(s.version, SW_OK);
    case 0x33: s.finals++; return WithSw({}, SW_OK);
    case 0x4F: s.clears++; return WithSw({}, SW_OK);
    case 0x32:
        if (apdu.p1 == 0x00) {
            s.open = true;
            s.opens++;
            // Opening discards the previous transfer's blocks, even when a transfer is still open;
            // this makes block indexes per transfer.
            s.blocks.clear();
            return WithSw({}, SW_OK);
        }
        if (!s.open) return WithSw({}, SW_BAD_ORDER);
        if (apdu.p1 == 0x02) {
            s.open = false;
            s.closes++;
            return WithSw({}, SW_OK);
        }
        if (apdu.p1 == 0x01) {
            // A block body is 4096 data bytes followed by their big-endian sum, 4098 bytes in all.
            if (apdu.data.size() != kBlockLen + 2) return WithSw({}, SW_WRONG_DATA);
            const uint16_t sum = static_cast<uint16_t>((apdu.data[kBlockLen] << 8) | apdu.data[kBlockLen + 1]);
            if (sum != Sum(apdu.data.data(), kBlockLen)) {
                s.badSums++;
                return WithSw({}, SW_WRONG_DATA);
            }
            const int block = static_cast<int>(s.blocks.size());
            s.blocks.emplace_back(apdu.data.begin(), apdu.data.begin() + kBlockLen);
            // The block is kept even though its reply is lost.
            if (block == s.loseReplyOfBlock) return PeerAnswer::Lost(s.lostReadResult);
            return WithSw({}, SW_OK);
        }
        return WithSw({}, SW_WRONG_DATA);
    default: return WithSw({}, SW_UNKNOWN_INS);
    }
}

BlockApduLoader::State BlockApduLoader::Get() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

}  // namespace sim
}  // namespace qvtest
