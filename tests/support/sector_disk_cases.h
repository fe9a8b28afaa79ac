// Helpers of the sector-disk case tables: the sector-disk families by COS
// type (or on their own sender), and what a fake disk saw.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fake_disk.h"
#include "fake_disk_fingers.h"
#include "sector_disk_rig.h"

namespace qvtest {

// One family under test: a COS type connected through the facade at its
// device type, or (cosType 0) objects on their own sender.
struct SectorDiskFamily {
    std::string name;
    _COSAPI_COSTYPE cosType = 0;
    _DEV_DEVTYPE devType = 0;
    disk::Bytes key;         // the disk's command key (empty: plain)
    bool typeLeads = false;  // the PIN type leads the PIN commands' data
    std::function<SectorDiskRig::Objects()> make;

    std::unique_ptr<SectorDiskRig> Rig() const;
};

inline void PrintTo(const SectorDiskFamily& f, std::ostream* os) {
    *os << f.name;
}

// A family's auth object on a sender of its own (a family's make).
template <class Sender, class Auth>
std::function<SectorDiskRig::Objects()> AuthOnOwnSender() {
    return [] {
        SectorDiskRig::Objects o;
        auto* sender = new Sender();
        o.sender.reset(sender);
        o.auth = std::make_unique<Auth>(sender);
        return o;
    };
}

// The five fingerprint-disk COS types: 177 plain, 22, 29, 30 and 17 under key A.
std::vector<SectorDiskFamily> FingerprintDiskCOSTypes();

// One command the disk received: its command byte and data.
struct DiskCommand {
    uint8_t cmd;
    disk::Bytes data;
    bool operator==(const DiskCommand& o) const { return cmd == o.cmd && data == o.data; }
};
void PrintTo(const DiskCommand& c, std::ostream* os);
std::vector<DiskCommand> Commands(const FakeDisk& disk);
// The kinds of the events, in order.
std::vector<FakeDisk::Event::Kind> Kinds(const FakeDisk& disk);

// A gtest name from a family's name.
std::string FamilyName(const ::testing::TestParamInfo<SectorDiskFamily>& info);

}  // namespace qvtest
