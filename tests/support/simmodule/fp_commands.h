// Fingerprint commands of the simulated module: a slot table, an enrollment
// state machine and verification driven by scripted finger presses, the index
// bitmap and the BIOS one, delete, abort, calibrate, comparison of two slots,
// images (whole and in chunks), self-check and cipher self-tests. FpModel::InstallIn() registers the handlers in a
// SimModule's command table; tests script presses and read the model while it runs.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "simmodule/command_model.h"
#include "simmodule/sim_module.h"

namespace qvtest {
namespace sim {

// Fingerprint command codes.
enum : uint8_t {
    CMD_SELF_CHECK = 0x08,
    CMD_DELETE = 0x0C,
    CMD_DELETE_ALL = 0x0D,
    CMD_BIOS_TABLE = 0x1E,
    CMD_INDEX_TABLE = 0x1F,
    CMD_ENROLL = 0x31,
    CMD_VERIFY_ONE = 0x32,
    CMD_VERIFY_LIST = 0x33,
    CMD_CALIBRATE = 0x40,
    CMD_IMAGE0 = 0x43,
    CMD_IMAGE1 = 0x44,
    CMD_IMAGE2 = 0x45,
    CMD_CHUNK_START = 0x46,
    CMD_CHUNK = 0x47,
    CMD_COMPARE = 0xA3,
    CMD_STATE = 0xF1,
    CMD_ABORT = 0xF2,
    CMD_CIPHER_TEST = 0xFE,
};

// State bytes the module reports.
enum : uint8_t {
    ST_ENROLL_WAIT = 0xE0,
    ST_ENROLL_DONE = 0xE1,
    ST_ENROLL_CANCEL = 0xE3,
    ST_GOOD = 0xE4,
    ST_REDUNDANT = 0xE5,
    ST_BAD_IMAGE = 0xE6,
    ST_NO_FINGER = 0xE7,
    ST_NOT_FULL = 0xE8,
    ST_STORAGE_ERROR = 0xE9,
    ST_WAIT_FINGEROFF = 0xEB,
    ST_VERIFY_WAIT = 0xD0,
    ST_VERIFY_MATCH = 0xD1,
    ST_VERIFY_NO_MATCH = 0xD2,
    ST_VERIFY_CANCEL = 0xD3,
    ST_VERIFY_NO_FINGER = 0xD4,
    ST_CAPTURE_WAIT = 0xF0,
    ST_CAPTURE_CANCEL = 0xF3,
    ST_IDLE = 0xFB,  // no operation to report
};

// One scripted finger press.
struct Press {
    enum Kind { Good, Redundant, BadImage, NoFinger, NotFull, WaitFingerOff } kind = Good;
    int finger = 0;  // which finger (Good only)

    static Press Finger(int f) { return Press{Good, f}; }
    static Press Of(Kind k) { return Press{k, 0}; }
};

class FpModel : public CommandModel {
public:
    // Creates a model and registers its handlers in the module's command table.
    // Install device management's commands first: FE is shared with them.
    static std::shared_ptr<FpModel> InstallIn(SimModule& sim);

    // What the module is doing, as the state poll (F1) reports it.
    enum class Phase { Idle, Enrolling, EnrollDone, Verifying, VerifyDone, Capturing, Cancelled };

    static constexpr int kSlots = 256;  // slots the index table covers

    // Presses the module takes, one per state poll while it waits for a finger.
    void AddPress(const Press& press);
    void AddPresses(const std::vector<Press>& presses);
    size_t PendingPresses() const;
    void ClearPresses();

    // Slot table.
    void Store(int slot, int finger);
    void Erase(int slot);
    std::map<int, int> Slots() const;  // slot -> finger

    void SetMatchScore(uint16_t score);
    // Reply data of the BIOS index table (1E), any length; empty by default.
    void SetBiosBitmap(const Bytes& bitmap);

    // Whole images (0x43..0x45) and the chunked capture (0x46, 0x47).
    void SetImage(const Bytes& image);
    void SetChunkCapture(const std::vector<uint8_t>& waitStates, const std::vector<Bytes>& chunks);
    // Reply data of the SM2 self-test.
    void SetSm2Reply(const Bytes& data);

    Phase phase() const;
    int calibrations() const;
    int enrollSlot() const;

private:
    Reply Handle(const Request& request);
    Reply PollState();
    Reply EnrollState();
    Reply VerifyState();
    Reply ChunkState(const Request& request);
    Bytes Bitmap() const;

    std::map<int, int> m_slots;
    std::deque<Press> m_presses;
    Phase m_phase = Phase::Idle;
    uint8_t m_cancelState = ST_IDLE;
    // Enrollment.
    int m_enrollSlot = -1;
    int m_enrollNeeded = 0;
    int m_enrollGood = 0;
    int m_enrollFinger = -1;
    // Verification.
    std::vector<int> m_candidates;
    uint8_t m_verifyFinal = ST_IDLE;
    Bytes m_verifyFinalData;
    uint16_t m_score = 500;
    Bytes m_biosBitmap;
    // Images.
    Bytes m_image;
    std::deque<uint8_t> m_chunkWait;
    std::vector<uint8_t> m_chunkWaitScript;
    std::vector<Bytes> m_chunks;
    Bytes m_sm2Reply;
    int m_calibrations = 0;
};

}  // namespace sim
}  // namespace qvtest
