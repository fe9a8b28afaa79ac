/*
 * Ties the fingerprint and PIN commands of a FakeDisk to the public state of a DiskFingers. The
 * constructor registers one handler per command byte. Each handler reads or changes slots, names,
 * the verification sets or the PIN, and returns the Reply the disk answers with. The four PIN
 * commands share Pin, which first strips a leading type byte when typeLeads was set. The handlers
 * capture this, so the DiskFingers must outlive any request the disk still routes to them.
 */
#include "fake_disk_fingers.h"

#include <algorithm>

namespace qvtest {

namespace {
using Reply = FakeDisk::Reply;
// Status for a failed check: state query, PIN verify, PIN change.
constexpr uint8_t kNotVerified = 0x0D;
// Bytes in one name entry; command offsets divided by it give the slot.
constexpr size_t kEntry = 33;
}  // namespace

DiskFingers::DiskFingers(FakeDisk& disk, bool typeLeads) : m_typeLeads(typeLeads) {
    // Enrol records a slot only when enrollStatus is 00. One data byte names the slot, and
    // re-enrolling it changes nothing. With no data, the lowest free slot is taken: slots {0,1,3}
    // give 2. With all 256 in use, nothing is added.
    disk.SetCommandHandler(0x01, [this](const disk::Request& r) {
        if (enrollStatus == 0x00) {
            if (!r.data.empty()) {
                slots.insert(r.data[0]);
            } else {
                unsigned s = 0;
                while (s < 256 && slots.count(static_cast<uint8_t>(s)) != 0) s++;
                if (s < 256) slots.insert(static_cast<uint8_t>(s));
            }
        }
        return Reply{enrollStatus, {}};
    });
    // Answers the configured status and matched field whatever the request holds.
    disk.SetCommandHandler(0x02, [this](const disk::Request&) { return Reply{verifyStatus, matched}; });
    disk.SetCommandHandler(0x03, [this](const disk::Request& r) {
        // No data clears every slot; otherwise only data[0] is erased, and erasing an absent slot
        // is harmless.
        if (r.data.empty()) slots.clear();
        else slots.erase(r.data[0]);
        return Reply{};
    });
    disk.SetCommandHandler(0x04, [](const disk::Request&) { return Reply{}; });
    disk.SetCommandHandler(0x05, [this](const disk::Request&) {
        // Set order makes the list ascending, one byte per slot.
        return Reply{0x00, Bytes(slots.begin(), slots.end())};
    });
    disk.SetCommandHandler(0x07, [](const disk::Request&) { return Reply{}; });
    disk.SetCommandHandler(0x51, [this](const disk::Request& r) {
        // Any length but one byte answers 0x0B. 0x30 checks finger 3 in verifiedFingers; 0x31 (or
        // any nonzero low nibble) checks PIN type 3 in verifiedPins.
        if (r.data.size() != 1) return Reply{0x0B, {}};
        const uint8_t high = r.data[0] >> 4;
        const bool verified =
            (r.data[0] & 0x0F) == 0 ? verifiedFingers.count(high) != 0 : verifiedPins.count(high) != 0;
        return Reply{verified ? uint8_t(0x00) : kNotVerified, {}};
    });
    // cmd is captured by value so the shared Pin knows which command it is serving.
    for (uint8_t cmd : {0x52, 0x53, 0x54, 0x58})
        disk.SetCommandHandler(cmd, [this, cmd](const disk::Request& r) { return Pin(r, cmd); });
    disk.SetCommandHandler(0x56, [this](const disk::Request& r) {
        if (r.data.size() != 4) return Reply{0x0B, {}};
        // Bytes 0-1 form a big-endian offset, and bytes 2-3 are ignored. 00 42 is offset 66, slot
        // 2; an offset off a multiple of 33 rounds down. A slot never written answers 33 zero
        // bytes.
        const uint64_t slot = ((static_cast<uint64_t>(r.data[0]) << 8) | r.data[1]) / kEntry;
        auto it = names.find(slot);
        return Reply{0x00, it != names.end() ? it->second : Bytes(kEntry, 0x00)};
    });
    disk.SetCommandHandler(0x57, [this](const disk::Request& r) {
        // Needs the 4 header bytes plus exactly one entry; the entry replaces any earlier one for
        // that slot.
        if (r.data.size() != 4 + kEntry) return Reply{0x0B, {}};
        const uint64_t slot = ((static_cast<uint64_t>(r.data[0]) << 8) | r.data[1]) / kEntry;
        names[slot] = Bytes(r.data.begin() + 4, r.data.end());
        return Reply{};
    });
}

Reply DiskFingers::Pin(const disk::Request& r, uint8_t cmd) {
    Bytes data = r.data;
    uint8_t type = 0;
    // With typeLeads the first byte is the PIN type, and empty data answers 0x0B. Without it the
    // type stays 0.
    if (m_typeLeads) {
        if (data.empty()) return Reply{0x0B, {}};
        type = data[0];
        data.erase(data.begin());
    }
    switch (cmd) {
    case 0x52: return Reply{0x00, pinInfo};
    case 0x53:
        // Needs an exact match; success marks the type verified until a test clears verifiedPins.
        if (data != pin) return Reply{kNotVerified, {}};
        verifiedPins.insert(type);
        return Reply{};
    case 0x54: {
        // Data are old PIN, FF, new PIN, split at the first FF: 31 32 33 34 FF 35 36 turns PIN
        // 1234 into 56. The new PIN may be empty.
        auto sep = std::find(data.begin(), data.end(), 0xFF);
        if (sep == data.end() || Bytes(data.begin(), sep) != pin) return Reply{kNotVerified, {}};
        pin.assign(sep + 1, data.end());
        return Reply{};
    }
    // Reload (and any other byte) succeeds without changing state.
    default: return Reply{};  // 0x58
    }
}

}  // namespace qvtest
