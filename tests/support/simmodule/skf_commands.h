// Smart-key mode of the simulated module (the serial SKF keys): APDUs in
// module frames, the frame's body being the APDU and the answer's body the
// reply data and the status word. The fingerprint APDUs (80 F1..F6, 80 7F)
// are answered from the fingerprint model, 80 04 with the key's device
// information record and 80 50 with random bytes; the module command A9
// (version text) stays with device management. A table of scripted rows
// (the whole APDU in; reply data and status word out) is looked at before
// any of them, so tests of further smart-key operations only add rows.
//
//   SimModule sim;
//   DevCommands dev{sim};
//   auto fp = FpModel::InstallIn(sim);
//   auto key = SkfKey::InstallIn(sim, fp, &dev);
//   key->AddRow({{0x80, 0x50, 0x00, 0x00, 0x00, 0x00, 0x04}, {1, 2, 3, 4}, 0x9000});
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "simmodule/fp_commands.h"
#include "simmodule/sim_module.h"

namespace qvtest {
namespace sim {

class DevCommands;

// One scripted answer: a received APDU equal to apdu is answered with reply
// followed by sw (high byte first).
struct ApduRow {
    Bytes apdu;
    Bytes reply;
    uint16_t sw = 0x9000;
};

class SkfKey {
public:
    // Class bytes whose frames are taken as APDUs (module commands keep the rest).
    static constexpr uint8_t kClasses[] = {0x00, 0x80, 0x84};
    // Slots a new finger may go to; the key picks the first free one.
    static constexpr int kCapacity = 10;
    // Device information record: its length, the serial number's and the
    // firmware version's place in it.
    static constexpr size_t kDevInfoLen = 236;
    static constexpr size_t kSerialAt = 164;
    static constexpr size_t kVersionAt = 198;
    static constexpr uint16_t kSwOk = 0x9000;
    static constexpr uint16_t kSwUnknownIns = 0x6D00;
    static constexpr uint16_t kSwWrongLength = 0x6700;
    static constexpr uint16_t kSwFull = 0x6A84;

    // Registers the APDU handler for the classes above; fingerprints is the
    // model installed before it (its handlers are taken from the command
    // table), dev (may be null) gives the presses an enrollment takes.
    static std::shared_ptr<SkfKey> InstallIn(SimModule& sim, std::shared_ptr<FpModel> fingerprints, DevCommands* dev);

    // Scripted rows: a row for an APDU that has one replaces it.
    void AddRow(const ApduRow& row);
    void ClearRows();
    size_t RowCount() const;

    void SetUserId(const Bytes& id);  // the 7F reply (32 bytes by default)
    void SetFirmwareVersion(uint8_t major, uint8_t minor);
    void SetDevInfoLength(size_t length);  // the 80 04 reply's length (kDevInfoLen by default)
    void SetMatchState(uint8_t state);     // state byte of a match (D1 by default; F8: without authentication)

    // APDUs received, in order.
    std::vector<Bytes> Apdus() const;

private:
    Reply Handle(State& state, const Request& request);
    Reply Builtin(State& state, const Bytes& apdu);
    Reply Fp(State& state, uint8_t cmd, const Bytes& data);
    static Reply Answer(Bytes data, uint16_t sw);

    mutable std::mutex m_mutex;
    std::vector<ApduRow> m_rows;
    std::vector<Bytes> m_apdus;
    std::shared_ptr<FpModel> m_fp;
    std::map<uint8_t, SimModule::Handler> m_fpHandlers;
    DevCommands* m_dev = nullptr;
    Bytes m_userId;
    std::array<uint8_t, 2> m_version{{0x01, 0x00}};
    size_t m_devInfoLen = kDevInfoLen;
    uint8_t m_matchState = ST_VERIFY_MATCH;
    std::minstd_rand m_random{0x5346u};  // fixed seed: runs can be replayed
};

}  // namespace sim
}  // namespace qvtest
