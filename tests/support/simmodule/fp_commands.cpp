/*
 * Models a simulated module's fingerprint commands as phases driven by a queue of presses. Start
 * commands for enrolling, verifying and chunked capture set a phase. Each state poll then takes at
 * most one press and reports a status, moving to a done phase once enough good presses arrive or a
 * match is decided. Abort turns a running phase into Cancelled with that phase's own status.
 * Handlers and setters run under the CommandModel lock, and a failure queued with FailNext
 * replaces a command's normal answer. Slots map a slot number to a finger id.
 */
#include "simmodule/fp_commands.h"

namespace qvtest {
namespace sim {

namespace {

const uint8_t kFpModelCommands[] = {CMD_SELF_CHECK, CMD_DELETE,     CMD_DELETE_ALL,  CMD_BIOS_TABLE, CMD_INDEX_TABLE,
                             CMD_ENROLL,     CMD_VERIFY_ONE, CMD_VERIFY_LIST, CMD_CALIBRATE,  CMD_IMAGE0,
                             CMD_IMAGE1,     CMD_IMAGE2,     CMD_CHUNK_START, CMD_CHUNK,      CMD_COMPARE,
                             CMD_STATE,      CMD_ABORT,      CMD_CIPHER_TEST};

Bytes FpBe16(int v) {
    return Bytes{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

}  // namespace

// The handler already installed for the cipher-test code is captured at this point. Later requests
// of that code whose data is not exactly one byte go to it, if it exists, and everything else goes
// to the model.
std::shared_ptr<FpModel> FpModel::InstallIn(SimModule& sim) {
    auto model = std::make_shared<FpModel>();
    // The cipher self-tests carry one byte; other uses of the same command
    // (the firmware erase of device management) go to the handler before.
    SimModule::Handler before = sim.GetHandler(CMD_CIPHER_TEST);
    for (uint8_t cmd : kFpModelCommands) {
        sim.SetHandler(cmd, [model, before](State& state, const Request& request) {
            if (request.cmd == CMD_CIPHER_TEST && request.data.size() != 1 && before) return before(state, request);
            return model->Handle(request);
        });
    }
    return model;
}

void FpModel::AddPress(const Press& press) {
    Locked([&] { m_presses.push_back(press); });
}

void FpModel::AddPresses(const std::vector<Press>& presses) {
    Locked([&] { m_presses.insert(m_presses.end(), presses.begin(), presses.end()); });
}

size_t FpModel::PendingPresses() const {
    return Locked([&] { return m_presses.size(); });
}

void FpModel::ClearPresses() {
    Locked([&] { m_presses.clear(); });
}

void FpModel::Erase(int slot) {
    Locked([&] { m_slots.erase(slot); });
}

void FpModel::Store(int slot, int finger) {
    Locked([&] { m_slots[slot] = finger; });
}

std::map<int, int> FpModel::Slots() const {
    return Locked([&] { return m_slots; });
}

void FpModel::SetMatchScore(uint16_t score) {
    Locked([&] { m_score = score; });
}

void FpModel::SetBiosBitmap(const Bytes& bitmap) {
    Locked([&] { m_biosBitmap = bitmap; });
}

void FpModel::SetImage(const Bytes& image) {
    Locked([&] { m_image = image; });
}

void FpModel::SetChunkCapture(const std::vector<uint8_t>& waitStates, const std::vector<Bytes>& chunks) {
    Locked([&] {
        m_chunkWaitScript = waitStates;
        m_chunks = chunks;
    });
}

void FpModel::SetSm2Reply(const Bytes& data) {
    Locked([&] { m_sm2Reply = data; });
}

FpModel::Phase FpModel::phase() const {
    return Locked([&] { return m_phase; });
}

int FpModel::calibrations() const {
    return Locked([&] { return m_calibrations; });
}

int FpModel::enrollSlot() const {
    return Locked([&] { return m_enrollSlot; });
}

// Runs under the lock held by Handle. Slot 10 sets bit 2 of byte 1, and slots outside 0 to kSlots
// - 1 are skipped.
Bytes FpModel::Bitmap() const {
    Bytes bitmap(kSlots / 8, 0);
    for (const auto& s : m_slots) {
        if (s.first >= 0 && s.first < kSlots) bitmap[s.first / 8] |= static_cast<uint8_t>(1u << (s.first % 8));
    }
    return bitmap;
}

Reply FpModel::Handle(const Request& request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    uint8_t failure = 0;
    // A queued failure uses up the request, and no state changes.
    if (TakeFailure(request.cmd, &failure)) return Reply::Status(failure);
    const Bytes& d = request.data;
    switch (request.cmd) {
    case CMD_ENROLL: {
        // Five bytes; the host-bound module adds a 16-byte host serial field.
        if (d.size() != 5 && d.size() != 21) return Reply::Status(STATUS_COMMAND_INVALID);
        // The slot comes high byte first from bytes 0 and 1. Byte 2 is the count of good presses
        // needed, with 0 meaning 1.
        int slot = (d[0] << 8) | d[1];
        if (slot >= kSlots) return Reply::Status(ST_STORAGE_ERROR);
        m_phase = Phase::Enrolling;
        m_enrollSlot = slot;
        m_enrollNeeded = d[2] == 0 ? 1 : d[2];
        m_enrollGood = 0;
        m_enrollFinger = -1;
        return Reply::Ok();
    }
    case CMD_VERIFY_ONE:
        if (d.size() != 4) return Reply::Status(STATUS_COMMAND_INVALID);
        // Only bytes 0 and 1 form the slot; bytes 2 and 3 are not read.
        m_candidates = {(d[0] << 8) | d[1]};
        m_phase = Phase::Verifying;
        return Reply::Ok();
    case CMD_VERIFY_LIST:
        m_candidates.clear();
        // Empty data verifies against every stored slot in ascending order. Otherwise each data
        // byte names one slot, so only slots below 256 can be listed.
        if (d.empty()) {
            for (const auto& s : m_slots) m_candidates.push_back(s.first);
        } else {
            for (uint8_t slot : d) m_candidates.push_back(slot);
        }
        m_phase = Phase::Verifying;
        return Reply::Ok();
    case CMD_STATE: return PollState();
    case CMD_ABORT:
        // Abort outside a running phase leaves the phase and m_cancelState as they were, and still
        // answers OK.
        if (m_phase == Phase::Enrolling) m_cancelState = ST_ENROLL_CANCEL;
        if (m_phase == Phase::Verifying) m_cancelState = ST_VERIFY_CANCEL;
        if (m_phase == Phase::Capturing) m_cancelState = ST_CAPTURE_CANCEL;
        if (m_phase == Phase::Enrolling || m_phase == Phase::Verifying || m_phase == Phase::Capturing)
            m_phase = Phase::Cancelled;
        return Reply::Ok();
    case CMD_CALIBRATE: m_calibrations++; return Reply::Ok();
    case CMD_DELETE: {
        if (d.size() != 4) return Reply::Status(STATUS_COMMAND_INVALID);
        int start = (d[0] << 8) | d[1];
        int count = (d[2] << 8) | d[3];
        // Start 5 with count 3 erases slots 5, 6 and 7; empty slots are ignored.
        for (int s = start; s < start + count; s++) m_slots.erase(s);
        return Reply::Ok();
    }
    case CMD_DELETE_ALL: m_slots.clear(); return Reply::Ok();
    case CMD_INDEX_TABLE: return Reply::Ok(Bitmap());
    case CMD_BIOS_TABLE: return Reply::Ok(m_biosBitmap);
    case CMD_COMPARE: {
        // Two slots holding the same finger.
        if (d.size() != 2) return Reply::Status(STATUS_COMMAND_INVALID);
        // Compare takes one byte per slot number.
        auto a = m_slots.find(d[0]);
        auto b = m_slots.find(d[1]);
        if (a == m_slots.end() || b == m_slots.end()) return Reply::Status(ST_STORAGE_ERROR);
        return a->second == b->second ? Reply::Ok() : Reply::Status(ST_VERIFY_NO_MATCH);
    }
    case CMD_IMAGE0:
    case CMD_IMAGE1:
    case CMD_IMAGE2: return Reply::Ok(m_image);
    case CMD_CHUNK_START:
        m_phase = Phase::Capturing;
        // Each capture start replays the wait script from its beginning.
        m_chunkWait.assign(m_chunkWaitScript.begin(), m_chunkWaitScript.end());
        return Reply::Ok();
    case CMD_CHUNK: return ChunkState(request);
    case CMD_CIPHER_TEST:
        if (d.size() != 1 || d[0] > 2) return Reply::Status(STATUS_COMMAND_INVALID);
        // Self-test 0 returns the set SM2 reply, while 1 and 2 answer OK with no data.
        return d[0] == 0 ? Reply::Ok(m_sm2Reply) : Reply::Ok();
    case CMD_SELF_CHECK: return Reply::Ok();
    default: return Reply::Status(STATUS_COMMAND_INVALID);
    }
}

Reply FpModel::PollState() {
    switch (m_phase) {
    case Phase::Enrolling: return EnrollState();
    case Phase::EnrollDone: return Reply::Status(ST_ENROLL_DONE);
    case Phase::Verifying: return VerifyState();
    // A finished verification repeats its final status and data on every later poll until a new
    // start command.
    case Phase::VerifyDone: return Reply{m_verifyFinal, m_verifyFinalData, true};
    case Phase::Capturing: return Reply::Status(ST_CAPTURE_WAIT);
    case Phase::Cancelled: return Reply::Status(m_cancelState);
    case Phase::Idle: break;
    }
    return Reply::Status(ST_IDLE);
}

Reply FpModel::EnrollState() {
    // Completion is reported on the poll after the last good press. With 2 needed, polls give
    // GOOD, GOOD, then the third poll stores the slot and reports done. The stored finger is that
    // of the first good press, and good presses of another finger still count.
    if (m_enrollGood >= m_enrollNeeded) {
        m_slots[m_enrollSlot] = m_enrollFinger;
        m_phase = Phase::EnrollDone;
        return Reply::Status(ST_ENROLL_DONE);
    }
    // An empty queue reports waiting without consuming anything.
    if (m_presses.empty()) return Reply::Status(ST_ENROLL_WAIT);
    Press p = m_presses.front();
    m_presses.pop_front();
    switch (p.kind) {
    case Press::Good:
        if (m_enrollFinger < 0) m_enrollFinger = p.finger;
        m_enrollGood++;
        return Reply::Status(ST_GOOD);
    case Press::Redundant: return Reply::Status(ST_REDUNDANT);
    case Press::BadImage: return Reply::Status(ST_BAD_IMAGE);
    case Press::NoFinger: return Reply::Status(ST_NO_FINGER);
    case Press::NotFull: return Reply::Status(ST_NOT_FULL);
    case Press::WaitFingerOff: return Reply::Status(ST_WAIT_FINGEROFF);
    }
    return Reply::Status(ST_ENROLL_WAIT);
}

Reply FpModel::VerifyState() {
    if (m_presses.empty()) return Reply::Status(ST_VERIFY_WAIT);
    Press p = m_presses.front();
    m_presses.pop_front();
    switch (p.kind) {
    case Press::Good:
        m_phase = Phase::VerifyDone;
        m_verifyFinal = ST_VERIFY_NO_MATCH;
        m_verifyFinalData.clear();
        // Candidates are checked in order, and the first slot holding the pressed finger wins. Its
        // reply data is the slot, then the match score, each two bytes high first.
        for (int slot : m_candidates) {
            auto it = m_slots.find(slot);
            if (it != m_slots.end() && it->second == p.finger) {
                m_verifyFinal = ST_VERIFY_MATCH;
                m_verifyFinalData = FpBe16(slot);
                Bytes score = FpBe16(m_score);
                m_verifyFinalData.insert(m_verifyFinalData.end(), score.begin(), score.end());
                break;
            }
        }
        return Reply{m_verifyFinal, m_verifyFinalData, true};
    case Press::BadImage:
        // The module stops; the host starts the verification again.
        m_phase = Phase::VerifyDone;
        m_verifyFinal = ST_BAD_IMAGE;
        m_verifyFinalData.clear();
        return Reply::Status(ST_BAD_IMAGE);
    // These press kinds keep the phase Verifying, so the next poll takes the next press.
    case Press::NoFinger: return Reply::Status(ST_VERIFY_NO_FINGER);
    case Press::NotFull: return Reply::Status(ST_NOT_FULL);
    case Press::WaitFingerOff: return Reply::Status(ST_WAIT_FINGEROFF);
    case Press::Redundant: return Reply::Status(ST_REDUNDANT);
    }
    return Reply::Status(ST_VERIFY_WAIT);
}

Reply FpModel::ChunkState(const Request& request) {
    const Bytes& d = request.data;
    if (d.size() != 2) return Reply::Status(STATUS_COMMAND_INVALID);
    if (m_phase != Phase::Capturing) {
        return Reply::Status(m_phase == Phase::Cancelled ? m_cancelState : ST_IDLE);
    }
    // A poll with byte 0 equal to 0 first returns the scripted wait statuses, one per poll. After
    // them it answers the chunk count as one byte.
    if (d[0] == 0x00) {
        if (!m_chunkWait.empty()) {
            uint8_t status = m_chunkWait.front();
            m_chunkWait.pop_front();
            return Reply::Status(status);
        }
        return Reply::Ok(Bytes{static_cast<uint8_t>(m_chunks.size())});
    }
    // Byte 0 equal to 1 fetches chunk d[1]; an index past the end, or any other byte 0, is
    // refused.
    if (d[0] == 0x01 && d[1] < m_chunks.size()) return Reply::Ok(m_chunks[d[1]]);
    return Reply::Status(STATUS_COMMAND_INVALID);
}

}  // namespace sim
}  // namespace qvtest
