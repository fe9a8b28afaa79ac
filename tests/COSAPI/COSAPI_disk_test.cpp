// The facade over the fake disk at the device type of each disk COS type.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/secondary/DiskAPI.h"
#include "fake_disk.h"
#include "fake_disk_fingers.h"
#include "sector_disk_cases.h"
#include "sim_facade_fixture.h"

namespace {

using qvtest::disk::Bytes;

// COS type 26, a disk running its test firmware (device type 31): connecting
// sends nothing, there is no device information, and clearCOS reboots the disk
// through the vendor block FC C1 00 00 01 00.
TEST(COSAPIDisk, TestFirmwareDisk) {
    qvtest::FakeDiskDevice dev(31);
    const _COSAPI_ENUM_ELEMENT e = qvtest::FacadeElement(26, "disk0");
    _COSAPIContext* ctx = nullptr;
    ASSERT_EQ(COSAPI_Connect(&e, nullptr, &ctx), COSRet::OK);
    ASSERT_NE(ctx, nullptr);
    EXPECT_TRUE(dev.transport().Sends().empty());

    _COSAPI_DevInfo info;
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, COSAPI_DEVINFO_SERIALNUMBER, &info), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, 0, &info), COSRet::NOT_SUPPORTED);
    EXPECT_TRUE(dev.transport().Sends().empty());

    ASSERT_EQ(COSAPI_FPModule_ClearCOS(ctx, nullptr), COSRet::OK);
    const auto sends = dev.transport().Sends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].direction, DEVIO_DIRECTION_WRITE);
    Bytes want = {0x10, 0xFC, 0xC1, 0x00, 0x00, 0x01, 0x00};
    want.resize(17, 0x00);
    EXPECT_EQ(sends[0].sent, want);

    EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COSRet::OK);
    EXPECT_EQ(dev.transport().OpenConnections(), 0u);
    EXPECT_TRUE(dev.disk().Errors().empty());
}

}  // namespace

// ---- the fingerprint disks: encryption of every keyed exchange ------------------

namespace {

using qvtest::FakeDisk;
using Kind = FakeDisk::Event::Kind;

class FingerprintDiskKeys : public ::testing::TestWithParam<qvtest::SectorDiskFamily> {};

INSTANTIATE_TEST_SUITE_P(COSTypes, FingerprintDiskKeys, ::testing::ValuesIn(qvtest::FingerprintDiskCOSTypes()),
                         qvtest::FamilyName);

// The fingerprint, PIN, device and disk objects of one connection all speak
// plain on 177 and under key A on 22, 29, 30 and 17: the fake disk decodes
// every sector and block with its own key, and answers under it.
TEST_P(FingerprintDiskKeys, EveryKeyedExchange) {
    const bool plain = GetParam().key.empty();
    std::unique_ptr<qvtest::SectorDiskRig> rig = GetParam().Rig();
    ASSERT_EQ(rig->connectResult(), COSRet::OK);
    FakeDisk& d = rig->disk();
    EXPECT_TRUE(d.VendorMode());
    qvtest::DiskFingers fingers(d, GetParam().typeLeads);
    fingers.slots = {4, 6};
    fingers.verifiedPins = {1};
    d.SetModuleText({'M', '1'});
    d.SetLockState(1, 0x55, 0xAA);
    d.SetLockState(2, 0xAA, 0x55);
    d.SetPartitionSector(Bytes{0, 0, 0, 0, 0, 0, 0, 1, 0x07});
    d.ClearEvents();
    rig->transport().ClearTransfers();

    uint64_t count = 0;
    ASSERT_EQ(rig->GetFPList(nullptr, &count), COSRet::OK);
    EXPECT_EQ(count, 2u);
    uint8_t state = 0;
    ASSERT_EQ(rig->GetPINVerifyState(1, &state), COSRet::OK);
    EXPECT_EQ(state, 1);
    _COSAPI_DevInfo info;
    ASSERT_EQ(COSAPI_GetDeviceInfo(rig->context(), nullptr, COSAPI_DEVINFO_MODULEVERSION, &info), COSRet::OK);
    EXPECT_STREQ(info.szModuleVersion, "M1");
    DiskAPI* diskAPI = rig->diskAPI();
    ASSERT_NE(diskAPI, nullptr);
    ASSERT_EQ(diskAPI->lockDisk(rig->handle(), nullptr, 1), COSRet::OK);
    _COSAPI_LunInfo lun;
    count = 1;
    ASSERT_EQ(diskAPI->getPartitionInfo(rig->handle(), nullptr, &lun, &count), COSRet::OK);
    EXPECT_EQ(lun.ulLunWord, 0x07u);
    uint8_t locked = 0;
    ASSERT_EQ(diskAPI->getLockStatus(rig->handle(), nullptr, 1, &locked), COSRet::OK);

    EXPECT_TRUE(d.Errors().empty()) << ::testing::PrintToString(d.Errors());
    EXPECT_EQ(d.EventsOf(Kind::Command).size(), 3u);
    EXPECT_EQ(d.EventsOf(Kind::ControlWrite).size(), 1u);
    EXPECT_EQ(d.EventsOf(Kind::PartitionRead).size(), 1u);
    // On the wire: the decoded sector itself exactly when plain.
    const auto sends = rig->transport().Sends();
    const auto events = d.Events();
    ASSERT_EQ(sends.size(), events.size());
    for (size_t i = 0; i < events.size(); i++) {
        const FakeDisk::Event& e = events[i];
        if (!e.write) continue;
        const Bytes onWire(sends[i].sent.begin() + 17, sends[i].sent.end());
        const Bytes decoded = e.kind == Kind::Command ? qvtest::disk::CommandSector(e.cmd, e.data) : e.data;
        EXPECT_EQ(onWire == decoded, plain) << "event " << i;
    }
}

}  // namespace
