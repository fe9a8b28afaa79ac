/*
 * Models a serial smart key whose APDUs arrive as module frames: the frame's command byte is the
 * class byte and its body is the rest of the APDU. InstallIn takes the fingerprint model's
 * handlers out of the command table and then claims the three class bytes. Each APDU is logged and
 * compared with the scripted rows, and only unmatched ones reach Builtin. Builtin translates
 * fingerprint instructions into fingerprint-model commands and turns their status into a status
 * word. All key state is guarded by one mutex, and that mutex stays held while the fingerprint
 * handlers run.
 */
#include "simmodule/skf_commands.h"

#include <algorithm>

#include "simmodule/dev_commands.h"

namespace qvtest {
namespace sim {

namespace {

// Instruction bytes Builtin answers, all under class 0x80; anything else gets kSwUnknownIns.
constexpr uint8_t kInsDevInfo = 0x04;
constexpr uint8_t kInsRandom = 0x50;
constexpr uint8_t kInsUserId = 0x7F;
constexpr uint8_t kInsEnroll = 0xF1;
constexpr uint8_t kInsVerify = 0xF2;
constexpr uint8_t kInsDelete = 0xF3;
constexpr uint8_t kInsAbort = 0xF4;
constexpr uint8_t kInsState = 0xF5;
constexpr uint8_t kInsList = 0xF6;
constexpr uint8_t kFpClass = 0x80;
constexpr uint8_t kDefaultPresses = 3;

// Fingerprint commands whose current handlers InstallIn copies, so Fp can call the model directly.
const uint8_t kFpCommands[] = {CMD_ENROLL, CMD_VERIFY_ONE, CMD_VERIFY_LIST, CMD_STATE,
                               CMD_ABORT,  CMD_DELETE,     CMD_DELETE_ALL};

// Fields of an extended APDU: header, then 00 and a two-byte length (Lc when
// data follows, else Le), then the data.
struct Apdu {
    uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
    size_t length = 0;
    Bytes data;

    // Accepts a bare four-byte header with length 0, or header, a 00 byte, a big-endian length and
    // either no data (length is then Le) or exactly length bytes; for example 80 50 00 00 00 00 04
    // gives length 4 and no data.
    static bool Parse(const Bytes& a, Apdu* out) {
        if (a.size() < 4) return false;
        out->cla = a[0];
        out->ins = a[1];
        out->p1 = a[2];
        out->p2 = a[3];
        if (a.size() == 4) return true;
        if (a.size() < 7 || a[4] != 0x00) return false;
        out->length = static_cast<size_t>(a[5] << 8 | a[6]);
        out->data.assign(a.begin() + 7, a.end());
        return out->data.empty() || out->data.size() == out->length;
    }
};

}  // namespace

// Out-of-class definition of the static constexpr array, which the range-for in InstallIn odr-uses
// (needed before C++17).
constexpr uint8_t SkfKey::kClasses[];

std::shared_ptr<SkfKey> SkfKey::InstallIn(SimModule& sim, std::shared_ptr<FpModel> fingerprints, DevCommands* dev) {
    auto key = std::make_shared<SkfKey>();
    key->m_fp = std::move(fingerprints);
    key->m_dev = dev;
    // Default user id is the 32 bytes A0, A1, ... BF.
    key->m_userId.resize(32);
    for (size_t i = 0; i < key->m_userId.size(); i++) key->m_userId[i] = static_cast<uint8_t>(0xA0 + i);
    // Handlers are read before the class handlers are set, so the fingerprint model must already
    // be installed.
    for (uint8_t cmd : kFpCommands) key->m_fpHandlers[cmd] = sim.GetHandler(cmd);
    for (uint8_t cla : kClasses) {
        // The lambda holds the shared pointer, so the module's table keeps the key alive.
        sim.SetHandler(cla, [key](State& state, const Request& request) { return key->Handle(state, request); });
    }
    return key;
}

void SkfKey::AddRow(const ApduRow& row) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Rows are keyed by the whole APDU; a second row for the same bytes overwrites the first.
    auto same = std::find_if(m_rows.begin(), m_rows.end(), [&](const ApduRow& r) { return r.apdu == row.apdu; });
    if (same != m_rows.end()) *same = row;
    else m_rows.push_back(row);
}

void SkfKey::ClearRows() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rows.clear();
}

size_t SkfKey::RowCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rows.size();
}

void SkfKey::SetUserId(const Bytes& id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_userId = id;
}

void SkfKey::SetFirmwareVersion(uint8_t major, uint8_t minor) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_version = {{major, minor}};
}

void SkfKey::SetDevInfoLength(size_t length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_devInfoLen = length;
}

void SkfKey::SetMatchState(uint8_t state) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_matchState = state;
}

std::vector<Bytes> SkfKey::Apdus() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_apdus;
}

Reply SkfKey::Answer(Bytes data, uint16_t sw) {
    data.push_back(static_cast<uint8_t>(sw >> 8));
    data.push_back(static_cast<uint8_t>(sw));
    return Reply::Raw(std::move(data));
}

Reply SkfKey::Fp(State& state, uint8_t cmd, const Bytes& data) {
    auto it = m_fpHandlers.find(cmd);
    // A command with no handler captured at install answers STATUS_COMMAND_INVALID.
    if (it == m_fpHandlers.end() || !it->second) return Reply::Status(STATUS_COMMAND_INVALID);
    Request request;
    request.cmd = cmd;
    request.data = data;
    return it->second(state, request);
}

Reply SkfKey::Handle(State& state, const Request& request) {
    // Rebuilds the APDU by putting the frame's command byte (the class) back in front of the body.
    Bytes apdu;
    apdu.reserve(1 + request.data.size());
    apdu.push_back(request.cmd);
    apdu.insert(apdu.end(), request.data.begin(), request.data.end());
    std::lock_guard<std::mutex> lock(m_mutex);
    // Logged before the row lookup, so scripted answers also appear in Apdus().
    m_apdus.push_back(apdu);
    for (const ApduRow& row : m_rows) {
        if (row.apdu == apdu) return Answer(row.reply, row.sw);
    }
    return Builtin(state, apdu);
}

Reply SkfKey::Builtin(State& state, const Bytes& bytes) {
    Apdu a;
    // Parse failures answer 6700 and a class other than 80 answers 6D00.
    if (!Apdu::Parse(bytes, &a)) return Answer({}, kSwWrongLength);
    if (a.cla != kFpClass) return Answer({}, kSwUnknownIns);
    // Maps a model reply to a status word: OK gives 9000, and any other status s gives 6F00 | s,
    // e.g. 0x05 becomes 6F05.
    auto ok = [](const Reply& r) { return r.status == STATUS_OK ? kSwOk : uint16_t(0x6F00 | r.status); };
    switch (a.ins) {
    case kInsDevInfo: {
        // Zero-filled record; serial and version bytes that fall past its end are dropped, e.g. a
        // length of 170 keeps six serial bytes and no version.
        Bytes info(m_devInfoLen, 0x00);
        for (size_t i = 0; i < state.serial.size() && kSerialAt + i < info.size(); i++)
            info[kSerialAt + i] = state.serial[i];
        for (size_t i = 0; i < m_version.size() && kVersionAt + i < info.size(); i++)
            info[kVersionAt + i] = m_version[i];
        return Answer(info, kSwOk);
    }
    case kInsRandom: {
        // Returns as many bytes as the APDU's length field asks for, taken from the fixed-seed
        // generator, so the sequence repeats between runs.
        Bytes random(a.length);
        for (uint8_t& b : random) b = static_cast<uint8_t>(m_random() & 0xFF);
        return Answer(random, kSwOk);
    }
    case kInsUserId: return Answer(m_userId, kSwOk);
    case kInsEnroll: {
        const std::map<int, int> slots = m_fp->Slots();
        int slot = 0;
        while (slot < kCapacity && slots.count(slot) != 0) slot++;
        if (slot == kCapacity) return Answer({}, kSwFull);
        const uint8_t presses = m_dev != nullptr ? m_dev->Get().enrollTimes : kDefaultPresses;
        return Answer({}, ok(Fp(state, CMD_ENROLL, {0x00, static_cast<uint8_t>(slot), presses, 0x00, 0x00})));
    }
    case kInsVerify:
        // Exactly two data bytes verify against one finger; any other data verifies against the
        // list.
        if (a.data.size() == 2) return Answer({}, ok(Fp(state, CMD_VERIFY_ONE, {a.data[0], a.data[1], 0x00, 0x00})));
        return Answer({}, ok(Fp(state, CMD_VERIFY_LIST, {})));
    case kInsState: {
        const Reply r = Fp(state, CMD_STATE, {});
        const bool matched = r.status == ST_VERIFY_MATCH && r.data.size() >= 2;
        // P1 = 01 returns only the matched finger byte (reply data byte 1), and no byte when there
        // is no match; other P1 values return one state byte, where a match is reported as
        // m_matchState.
        if (a.p1 == 0x01) return Answer(matched ? Bytes{r.data[1]} : Bytes(), kSwOk);
        return Answer({r.status == ST_VERIFY_MATCH ? m_matchState : r.status}, kSwOk);
    }
    case kInsAbort: return Answer({}, ok(Fp(state, CMD_ABORT, {})));
    case kInsList: {
        Bytes list;
        // The map iterates in ascending order, so slot numbers are listed sorted, and only those
        // in 0..255 fit a byte.
        for (const auto& s : m_fp->Slots())
            if (s.first >= 0 && s.first < 256) list.push_back(static_cast<uint8_t>(s.first));
        return Answer(list, kSwOk);
    }
    case kInsDelete:
        // P1 = 00 deletes everything; otherwise P1 is one-based, e.g. P1 = 3 deletes slot 2.
        if (a.p1 == 0x00) return Answer({}, ok(Fp(state, CMD_DELETE_ALL, {})));
        return Answer({}, ok(Fp(state, CMD_DELETE, {0x00, static_cast<uint8_t>(a.p1 - 1), 0x00, 0x01})));
    default: return Answer({}, kSwUnknownIns);
    }
}

}  // namespace sim
}  // namespace qvtest
