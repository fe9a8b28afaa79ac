/*
 * Builds the sector-disk test families and turns what a FakeDisk recorded into lists a test can
 * compare. A family's Rig connects through the facade when it has a COS type, and otherwise builds
 * the objects with its make. Commands and Kinds read the disk's event log in order. FamilyName and
 * PrintTo give gtest readable names and messages.
 */
#include "sector_disk_cases.h"

namespace qvtest {

// A cosType of 0 means the objects come from make. Any other type connects through the facade, and
// make is not used.
std::unique_ptr<SectorDiskRig> SectorDiskFamily::Rig() const {
    if (cosType != 0) return std::make_unique<SectorDiskRig>(cosType, devType, key);
    return std::make_unique<SectorDiskRig>(devType, key, make());
}

std::vector<SectorDiskFamily> FingerprintDiskCOSTypes() {
    // Each row is name, COS type, device type, command key, whether the PIN type leads, and make.
    // Make is null because every row has a COS type. The first row's empty key leaves its disk
    // plain.
    return {
        {"Alcor177", 177, 108, {}, false, nullptr},        {"Type1_22", 22, 27, disk::kKeyA, false, nullptr},
        {"Type2_29", 29, 32, disk::kKeyA, false, nullptr}, {"Type3_30", 30, 33, disk::kKeyA, false, nullptr},
        {"MVRQ17", 17, 23, disk::kKeyA, true, nullptr},
    };
}

std::vector<DiskCommand> Commands(const FakeDisk& disk) {
    std::vector<DiskCommand> out;
    // Only Command events are kept, cut down to cmd and data so DiskCommand's operator== can
    // compare them.
    for (const FakeDisk::Event& e : disk.EventsOf(FakeDisk::Event::Command)) out.push_back({e.cmd, e.data});
    return out;
}

std::vector<FakeDisk::Event::Kind> Kinds(const FakeDisk& disk) {
    std::vector<FakeDisk::Event::Kind> out;
    for (const FakeDisk::Event& e : disk.Events()) out.push_back(e.kind);
    return out;
}

std::string FamilyName(const ::testing::TestParamInfo<SectorDiskFamily>& info) {
    return info.param.name;
}

// The command byte is cast to int so it prints as a hex number, not a character.
void PrintTo(const DiskCommand& c, std::ostream* os) {
    *os << "cmd " << std::hex << int(c.cmd) << " data " << ::testing::PrintToString(c.data);
}

}  // namespace qvtest
