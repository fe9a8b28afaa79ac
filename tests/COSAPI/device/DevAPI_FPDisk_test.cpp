// Device management of the fingerprint disks against the fake disk, on the
// fingerprint disks' sector sender: plain (as COS type 177 builds it) and
// under the sender's key (as COS type 22 builds it), then the MVRQ disk's
// own operations.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_Tulm.h"
#include "COSAPI/device/DevAPI_FPDiskBase.h"
#include "COSAPI/device/DevAPI_FPDiskMVRQ.h"
#include "COSAPI/device/FPDiskDefaults.h"
#include "byte_runs.h"
#include "fake_disk.h"

namespace {

namespace disk = qvtest::disk;
using Bytes = disk::Bytes;
using qvtest::Cats;
using qvtest::FakeDisk;
using Kind = FakeDisk::Event::Kind;

// Device type of the fake disk behind every connection in this file.
constexpr _DEV_DEVTYPE kDiskDevType = 221;
// sizeof(kName) is 6, so initdevice receives the name together with its terminating NUL.
const unsigned char kName[] = "disk0";

// The two 32-byte host keys are taken from the defaults, so the fake disk checks authentication
// against the same keys the code uses.
const Bytes kHostKey0(FPDiskDefaults::kHostKey0, FPDiskDefaults::kHostKey0 + 32);
const Bytes kHostKey1(FPDiskDefaults::kHostKey1, FPDiskDefaults::kHostKey1 + 32);

// The families without their pause after the vendor mode is opened.
template <class T>
struct Quick : T {
    // The pause field is cleared after the base constructor has set it, so tests do not wait after
    // vendor mode is opened.
    template <class... A>
    explicit Quick(A... a) : T(a...) {
        this->m_openPauseMs = 0;
    }
};

// The pattern is seed + 7·i, wrapping modulo 256. Example: seed 3 gives 3, 10, 17 and so on. It is
// used both to fill the disk and to predict its data.
Bytes DiskPattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

// Pads a given CDB prefix with zeros to the 16 bytes the fake disk records.
Bytes DiskCdb(std::initializer_list<uint8_t> head) {
    Bytes c(head);
    c.resize(16, 0x00);
    return c;
}

struct Style {
    const char* name;
    bool encrypted;
};

class FPDisk : public ::testing::TestWithParam<Style> {
protected:
    // In the encrypted style the disk is given the command key and the sender is built as Type1
    // with encryption. The plain style uses the base class without encryption. Both share the same
    // host keys.
    void SetUp() override {
        enc = GetParam().encrypted;
        dev.disk().SetHostKeys(kHostKey0, kHostKey1);
        if (enc) dev.disk().SetCommandKey(disk::kKeyA);
        if (enc) api = std::make_unique<Quick<DevAPI_FPDiskType1>>(&sender, true);
        else api = std::make_unique<Quick<DevAPI_FPDiskBase>>(&sender, false);
        // info is filled with 0xEE, so a field the code never wrote stays recognisable, as
        // ShortVendorReads checks.
        memset(&info, 0xEE, sizeof(info));
    }
    // The fake disk collects protocol errors it saw, such as a bad CDB or a failed decode. Any
    // such error fails the test.
    void TearDown() override {
        EXPECT_TRUE(dev.disk().Errors().empty()) << ::testing::PrintToString(dev.disk().Errors());
    }
    void* h() { return dev.handle(); }
    size_t Count(Kind kind) { return dev.disk().EventsOf(kind).size(); }

    bool enc = false;
    qvtest::FakeDiskDevice dev{kDiskDevType};
    // The sender is declared before api, whose object keeps a pointer to it.
    BaseAPIEx_TulmQX sender;
    std::unique_ptr<DevAPI_FPDiskBase> api;
    _COSAPI_DevInfo info;
};

// Test names take the style name, plain or encrypted.
INSTANTIATE_TEST_SUITE_P(Styles, FPDisk, ::testing::Values(Style{"plain", false}, Style{"encrypted", true}),
                         [](const ::testing::TestParamInfo<Style>& i) { return std::string(i.param.name); });

// initdevice opens the vendor mode (AA 55), uninitdevice closes it (55 AA)
// and then the device; the payload goes under the key in the encrypted style.
TEST_P(FPDisk, VendorModeOpenedAndClosed) {
    ASSERT_EQ(api->initdevice(h(), nullptr, kName, sizeof(kName)), COSRet::OK);
    EXPECT_TRUE(dev.disk().VendorMode());
    auto modes = dev.disk().EventsOf(Kind::VendorMode);
    ASSERT_EQ(modes.size(), 1u);
    // The vendor-mode payload is one 512-byte sector: AA 55 followed by zeros.
    EXPECT_EQ(modes[0].cdb, DiskCdb({0x3B, 0x03, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x4F, 0x00}));
    EXPECT_EQ(modes[0].data, Cats({{0xAA, 0x55}, Bytes(510, 0x00)}));
    const Bytes sent = dev.transport().Sends()[0].sent;
    // The wire payload starts after the first 17 bytes of the send. It matches the decoded sector
    // only when no key is applied.
    const Bytes onWire(sent.begin() + 17, sent.end());
    EXPECT_EQ(onWire == modes[0].data, !enc) << "plain exactly when built without encryption";

    EXPECT_EQ(api->uninitdevice(h(), nullptr), COSRet::OK);
    dev.Forget();
    modes = dev.disk().EventsOf(Kind::VendorMode);
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(Bytes(modes[1].data.begin(), modes[1].data.begin() + 2), (Bytes{0x55, 0xAA}));
    EXPECT_FALSE(dev.disk().VendorMode());
    // No connection stays open after uninitdevice.
    EXPECT_EQ(dev.transport().OpenConnections(), 0u);
}

// A failed open leaves the flag clear: no close at uninitdevice.
TEST_P(FPDisk, NoCloseAfterFailedOpen) {
    // Only the first send fails, so initdevice returns the transport error mapped to a COS code.
    dev.transport().FailNextSend(DevIoRet::COMMUNICATE_FAIL);
    EXPECT_EQ(api->initdevice(h(), nullptr, kName, sizeof(kName)), COSRet::COMMUNICATE_FAIL);
    EXPECT_EQ(api->uninitdevice(h(), nullptr), COSRet::OK);
    dev.Forget();
    EXPECT_EQ(Count(Kind::VendorMode), 0u);
    // The single send is the failed open, so uninitdevice sent nothing.
    EXPECT_EQ(dev.transport().Sends().size(), 1u);
}

TEST_P(FPDisk, SerialNumber31And32) {
    dev.disk().SetSerial(Bytes(31, 'S'));
    ASSERT_EQ(api->getDeviceInfo(h(), nullptr, COSAPI_DEVINFO_SERIALNUMBER, &info), COSRet::OK);
    // A 31-byte serial fits with room left for the terminating NUL at index 31.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.pbSerialNumber)), std::string(31, 'S'));
    EXPECT_EQ(info.pbSerialNumber[31], 0);

    dev.disk().SetSerial(Bytes(32, 'T'));
    memset(info.pbSerialNumber, 0xEE, sizeof(info.pbSerialNumber));
    // A 32-byte serial leaves no room for the NUL, so the call fails. Its first 32 bytes are
    // zeroed rather than left at 0xEE.
    EXPECT_EQ(api->getDeviceInfo(h(), nullptr, COSAPI_DEVINFO_SERIALNUMBER, &info), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(Bytes(info.pbSerialNumber, info.pbSerialNumber + 32), Bytes(32, 0x00)) << "cleared first";
    EXPECT_EQ(Count(Kind::SerialRead), 2u);
}

// The version word and the device text come from one read.
TEST_P(FPDisk, VersionAndDeviceTextFromOneRead) {
    dev.disk().SetVersion({0x01, 0x00, 0x02, 0x09});
    dev.disk().SetDeviceText("QV FP Disk");
    ASSERT_EQ(api->getDeviceInfo(h(), nullptr, COSAPI_DEVINFO_COSVERSION | COSAPI_DEVINFO_DEVICETEXT, &info),
              COSRet::OK);
    EXPECT_EQ(Count(Kind::VersionRead), 1u);
    const unsigned char* v = reinterpret_cast<const unsigned char*>(&info.ulCOSVersion);
    // The four version bytes land in ulCOSVersion's memory in the order the disk gave them, not
    // converted to a number.
    EXPECT_EQ(Bytes(v, v + 4), (Bytes{0x01, 0x00, 0x02, 0x09}));
    EXPECT_STREQ(info.szDeviceText, "QV FP Disk");
    // The device text is NUL-terminated within 32 bytes.
    EXPECT_EQ(info.szDeviceText[31], 0);
}

TEST_P(FPDisk, RequestsOutsideTheMaskAndFlagsZero) {
    unsigned int mask = 0;
    ASSERT_EQ(api->getSupportedDevInfo(&mask), COSRet::OK);
    // The reported supported mask is compared as a whole value.
    EXPECT_EQ(mask, 0x98018u);
    EXPECT_EQ(api->getSupportedDevInfo(nullptr), COSRet::ARGUMENTBAD);
    // Flags 0 succeeds without touching the disk. A request that includes any flag outside the
    // mask fails whole, even next to a supported flag.
    EXPECT_EQ(api->getDeviceInfo(h(), nullptr, 0, &info), COSRet::OK);
    EXPECT_EQ(api->getDeviceInfo(h(), nullptr, COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_FPCAPACITY, &info),
              COSRet::NOT_SUPPORTED);
    EXPECT_EQ(api->getDeviceInfo(h(), nullptr, COSAPI_DEVINFO_SERIALNUMBER, nullptr), COSRet::ARGUMENTBAD);
    // All of these are decided before any transfer.
    EXPECT_TRUE(dev.transport().Sends().empty());
}

// Module version (0x7F) and extension data (0x7E) travel as Ostrel commands,
// under the key in the encrypted style (the fake disk decodes them with it).
TEST_P(FPDisk, ModuleVersionAndExtensionData) {
    Bytes text = {'M', 'O', 'D', '-', '1', '.', '2', 0x00, 'x', 'y'};
    dev.disk().SetModuleText(text);
    dev.disk().SetExtInfo({1, 2, 3, 4, 5});
    ASSERT_EQ(api->getDeviceInfo(h(), nullptr, COSAPI_DEVINFO_MODULEVERSION | COSAPI_DEVINFO_EXTINFO, &info),
              COSRet::OK);
    // The module text is cut at its first NUL, so the trailing "xy" is dropped.
    EXPECT_STREQ(info.szModuleVersion, "MOD-1.2");
    // The five extension bytes are followed by zeros in the rest of the field.
    EXPECT_EQ(Bytes(info.pbExtInfo, info.pbExtInfo + 8), (Bytes{1, 2, 3, 4, 5, 0, 0, 0}));
    const auto cmds = dev.disk().EventsOf(Kind::Command);
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0].cmd, 0x7F);
    EXPECT_EQ(cmds[1].cmd, 0x7E);

    dev.disk().SetModuleText(Bytes(127, 'm'));
    ASSERT_EQ(api->getDeviceInfo(h(), nullptr, COSAPI_DEVINFO_MODULEVERSION, &info), COSRet::OK);
    // 127 characters of module text fit, and 128 are rejected as invalid data. 33 bytes of
    // extension data do not fit the field.
    EXPECT_EQ(std::string(info.szModuleVersion), std::string(127, 'm'));
    dev.disk().SetModuleText(Bytes(128, 'm'));
    EXPECT_EQ(api->getDeviceInfo(h(), nullptr, COSAPI_DEVINFO_MODULEVERSION, &info), COSRet::RECEIVE_DATA_INVALID);
    dev.disk().SetExtInfo(Bytes(33, 1));
    EXPECT_EQ(api->getDeviceInfo(h(), nullptr, COSAPI_DEVINFO_EXTINFO, &info), COSRet::BUFFER_TOO_SMALL);
}

// A disk status maps through the Ostrel parser.
TEST_P(FPDisk, StatusOfAnOstrelCommand) {
    dev.disk().SetCommandHandler(0x55, [](const disk::Request&) { return FakeDisk::Reply{0x0C, {}}; });
    // Status 0x0C from the disk must map to DEV_STORAGE_ERROR, and status 0 to OK.
    EXPECT_EQ(api->formatDevice(h(), nullptr, 0, nullptr, 0), COSRet::DEV_STORAGE_ERROR);
    dev.disk().SetCommandHandler(0x55, [](const disk::Request&) { return FakeDisk::Reply{0x00, {}}; });
    EXPECT_EQ(api->formatDevice(h(), nullptr, 0, nullptr, 0), COSRet::OK);
    EXPECT_EQ(api->shuffle(h(), nullptr), COSRet::OK);
    // Each format sends one command and so does shuffle, three in all.
    EXPECT_EQ(Count(Kind::Command), 3u);
}

// Authentication data R ‖ AES(host key, challenge ⊕ R), checked by the fake
// disk; key index 2 reads the challenge and then writes nothing.
TEST_P(FPDisk, HostAuthentication) {
    dev.disk().SetChallenge(DiskPattern(32, 0x31));
    DevAPI& slots = *api;
    // The calls go through a DevAPI reference, so the overload the base class declares is the one
    // tested.
    ASSERT_EQ(slots.externalAuth(h(), nullptr, 0UL), COSRet::OK);
    ASSERT_EQ(slots.externalAuth(h(), nullptr, 1UL), COSRet::OK);
    auto auths = dev.disk().EventsOf(Kind::ExternalAuth);
    ASSERT_EQ(auths.size(), 2u);
    EXPECT_EQ(auths[0].keyIndex, 0);
    EXPECT_TRUE(auths[0].authOk);
    EXPECT_EQ(auths[1].keyIndex, 1);
    EXPECT_TRUE(auths[1].authOk);
    // Key index 1 shows in the third CDB byte, after 3B 07 01.
    EXPECT_EQ(auths[1].cdb, DiskCdb({0x3B, 0x07, 0x01, 0x01}));
    // The first 32 bytes of the data are the host random R. Two authentications must not reuse it.
    EXPECT_NE(Bytes(auths[0].data.begin(), auths[0].data.begin() + 32),
              Bytes(auths[1].data.begin(), auths[1].data.begin() + 32))
        << "a fresh host random each time";

    dev.disk().ClearEvents();
    // Index 2 still reads the challenge first, but no authentication data is written.
    EXPECT_EQ(slots.externalAuth(h(), nullptr, 2UL), COSRet::ARGUMENTBAD);
    EXPECT_EQ(Count(Kind::ChallengeRead), 1u);
    EXPECT_EQ(Count(Kind::ExternalAuth), 0u);
    // The whole index counts: 256 is no key 0.
    EXPECT_EQ(slots.externalAuth(h(), nullptr, 256UL), COSRet::ARGUMENTBAD);
    EXPECT_EQ(Count(Kind::ExternalAuth), 0u);
}

TEST_P(FPDisk, Challenge) {
    dev.disk().SetChallenge(DiskPattern(32, 0x50));
    unsigned char out[480] = {};
    unsigned long n = 8;
    ASSERT_EQ(api->getChallenge(h(), nullptr, out, &n), COSRet::OK);
    EXPECT_EQ(n, 8u);
    // The first 8 bytes of the 32-byte challenge come back, and n stays 8.
    EXPECT_EQ(Bytes(out, out + 8), DiskPattern(8, 0x50));
    n = 481;  // bytes 32 .. 512 of the reply
    EXPECT_EQ(api->getChallenge(h(), nullptr, out, &n), COSRet::RECEIVE_DATA_INVALID);
    // A null buffer or a null length is refused.
    EXPECT_EQ(api->getChallenge(h(), nullptr, nullptr, &n), COSRet::ARGUMENTBAD);
    EXPECT_EQ(api->getChallenge(h(), nullptr, out, nullptr), COSRet::ARGUMENTBAD);
}

TEST_P(FPDisk, BootRomAndFormat) {
    EXPECT_EQ(api->clearCOS(h(), nullptr), COSRet::OK);
    const auto boot = dev.disk().EventsOf(Kind::BootRom);
    ASSERT_EQ(boot.size(), 1u);
    // clearCOS sends one boot-ROM CDB, 3B 01, whose data begins with "BOOTROM" and a NUL.
    EXPECT_EQ(boot[0].cdb, DiskCdb({0x3B, 0x01}));
    EXPECT_EQ(Bytes(boot[0].data.begin(), boot[0].data.begin() + 8), (Bytes{'B', 'O', 'O', 'T', 'R', 'O', 'M', 0}));
}

// ISO sectors at offsets 0, 513 and 1000.
TEST_P(FPDisk, IsoSectors) {
    const unsigned char one = 0x5C;
    ASSERT_EQ(api->writeISO(h(), nullptr, 0UL, &one, 1UL), COSRet::OK);
    auto writes = dev.disk().EventsOf(Kind::IsoWrite);
    ASSERT_EQ(writes.size(), 1u);
    // Offset 0 and one byte make one sector write: the count 1 sits in CDB byte 7, and the byte is
    // zero-padded to 512.
    EXPECT_EQ(writes[0].cdb, DiskCdb({0x3B, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}));
    EXPECT_EQ(writes[0].data, Cats({{0x5C}, Bytes(511, 0x00)}));

    // Offset 513 is not on a sector boundary and is refused. So are a null buffer and zero bytes,
    // and the write count stays 1.
    EXPECT_EQ(api->writeISO(h(), nullptr, 513UL, &one, 1UL), COSRet::ARGUMENTBAD);
    EXPECT_EQ(api->writeISO(h(), nullptr, 0UL, nullptr, 1UL), COSRet::ARGUMENTBAD);
    EXPECT_EQ(api->writeISO(h(), nullptr, 0UL, &one, 0UL), COSRet::ARGUMENTBAD);
    EXPECT_EQ(Count(Kind::IsoWrite), 1u);

    const Bytes sectors = DiskPattern(1024, 3);
    // 1024 bytes at offset 512 fill sectors 1 and 2.
    ASSERT_EQ(api->writeISO(h(), nullptr, 512UL, sectors.data(), 1024UL), COSRet::OK);
    EXPECT_EQ(dev.disk().IsoSector(1), Bytes(sectors.begin(), sectors.begin() + 512));
    EXPECT_EQ(dev.disk().IsoSector(2), Bytes(sectors.begin() + 512, sectors.end()));

    // 600 bytes at 1000: two sectors from sector 1, 600 bytes copied.
    Bytes out(700, 0xEE);
    unsigned long n = 600;
    // 1000 / 512 = 1 gives the start sector, and 600 bytes round up to 2 sectors, so 1024 bytes
    // are requested. The copy begins at sector 1's first byte, so out receives the first 600 bytes
    // written at offset 512.
    ASSERT_EQ(api->readISO(h(), nullptr, 1000UL, out.data(), &n), COSRet::OK);
    EXPECT_EQ(n, 600u);
    const auto reads = dev.disk().EventsOf(Kind::IsoRead);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].cdb, DiskCdb({0x3C, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02}));
    EXPECT_EQ(reads[0].recvCapacity, 1024u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 600), Bytes(sectors.begin(), sectors.begin() + 600));
    // Nothing past the requested 600 bytes is written.
    EXPECT_EQ(out[600], 0xEE);
    // Without a buffer the sectors are read and dropped.
    EXPECT_EQ(api->readISO(h(), nullptr, 0UL, nullptr, &n), COSRet::OK);
    // A length of 0, or a null length, is refused.
    n = 0;
    EXPECT_EQ(api->readISO(h(), nullptr, 0UL, out.data(), &n), COSRet::ARGUMENTBAD);
    EXPECT_EQ(api->readISO(h(), nullptr, 0UL, out.data(), nullptr), COSRet::ARGUMENTBAD);
}

// Faults mended: a short ISO reply, more than 200 sectors, sector fields
// beyond 32 bits, short vendor reads.
TEST_P(FPDisk, IsoFaults) {
    Bytes out(2048, 0xEE);
    unsigned long n = 1024;
    dev.transport().QueueReply(Bytes(512, 0x11));
    // The disk is asked for 1024 bytes but answers with 512, so the read fails and out keeps its
    // 0xEE.
    EXPECT_EQ(api->readISO(h(), nullptr, 0UL, out.data(), &n), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(out[0], 0xEE) << "nothing copied";

    const size_t sendsBefore = dev.transport().Sends().size();
    n = 200 * 512 + 1;
    // 102,401 bytes would need 201 sectors and are refused. A 200-sector write is refused too.
    EXPECT_EQ(api->readISO(h(), nullptr, 0UL, out.data(), &n), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(api->writeISO(h(), nullptr, 0UL, out.data(), 200UL * 512), COSRet::BUFFER_TOO_SMALL);

    const unsigned long lastSector = 0xFFFFFFFFUL * 512;
    n = 1024;  // sectors 0xFFFFFFFF and 2^32
    // A 1024-byte read at the last sector would reach sector 2^32, which the fields cannot hold.
    // Writes at or past 2^32, or whose sector count overflows 32 bits, are refused as well.
    EXPECT_EQ(api->readISO(h(), nullptr, lastSector, out.data(), &n), COSRet::ARGUMENTBAD);
    EXPECT_EQ(api->readISO(h(), nullptr, lastSector + 512, out.data(), &n), COSRet::ARGUMENTBAD);
    EXPECT_EQ(api->writeISO(h(), nullptr, lastSector + 512, out.data(), 512UL), COSRet::ARGUMENTBAD);
    EXPECT_EQ(api->writeISO(h(), nullptr, 0UL, out.data(), 0x100000000UL * 512 + 1), COSRet::ARGUMENTBAD);
    // Every one of these is refused before a send.
    EXPECT_EQ(dev.transport().Sends().size(), sendsBefore) << "nothing sent";

    // The last sector the fields can address.
    n = 512;
    // A single sector at 0xFFFFFFFF is accepted and reaches the disk with that sector number.
    EXPECT_EQ(api->readISO(h(), nullptr, lastSector, out.data(), &n), COSRet::OK);
    EXPECT_EQ(dev.disk().EventsOf(Kind::IsoRead).back().sector, 0xFFFFFFFFu);
}

TEST_P(FPDisk, ShortVendorReads) {
    // A 3-byte serial reply, a 51-byte version reply and an empty reply are all rejected as
    // invalid data.
    dev.transport().QueueReply({5, 'a', 'b'});
    EXPECT_EQ(api->getDeviceInfo(h(), nullptr, COSAPI_DEVINFO_SERIALNUMBER, &info), COSRet::RECEIVE_DATA_INVALID);
    dev.transport().QueueReply(Bytes(51, 0x01));
    EXPECT_EQ(api->getDeviceInfo(h(), nullptr, COSAPI_DEVINFO_COSVERSION, &info), COSRet::RECEIVE_DATA_INVALID);
    // The failed version read must leave the 0xEE fill from SetUp in place.
    EXPECT_EQ(info.ulCOSVersion, 0xEEEEEEEEu) << "nothing written";
    dev.transport().QueueReply({});
    EXPECT_EQ(api->getDeviceInfo(h(), nullptr, COSAPI_DEVINFO_SERIALNUMBER, &info), COSRet::RECEIVE_DATA_INVALID);
}

TEST(FPDiskFamily, Type3HasNoDeviceText) {
    qvtest::FakeDiskDevice dev(kDiskDevType);
    BaseAPIEx_TulmQX sender;
    DevAPI_FPDiskType3 api(&sender, true);
    unsigned int mask = 0;
    ASSERT_EQ(api.getSupportedDevInfo(&mask), COSRet::OK);
    // Type3 reports a different mask from Type2 and refuses device text without sending anything.
    EXPECT_EQ(mask, 0x18018u);
    _COSAPI_DevInfo info;
    EXPECT_EQ(api.getDeviceInfo(dev.handle(), nullptr, COSAPI_DEVINFO_DEVICETEXT, &info), COSRet::NOT_SUPPORTED);
    EXPECT_TRUE(dev.transport().Sends().empty());
    DevAPI_FPDiskType2 type2(&sender, true);
    ASSERT_EQ(type2.getSupportedDevInfo(&mask), COSRet::OK);
    EXPECT_EQ(mask, 0x98018u);
}

TEST(FPDiskFamily, WithoutSender) {
    // Built with a null sender, each operation fails with BASEAPI_INVALID. Handles of nullptr are
    // never used.
    DevAPI_FPDiskBase base(nullptr, true);
    DevAPI_FPDiskMVRQ mvrq(nullptr);
    _COSAPI_DevInfo info;
    for (DevAPI* api : {static_cast<DevAPI*>(&base), static_cast<DevAPI*>(&mvrq)}) {
        EXPECT_EQ(api->initdevice(nullptr, nullptr, kName, sizeof(kName)), COSRet::BASEAPI_INVALID);
        EXPECT_EQ(api->getDeviceInfo(nullptr, nullptr, COSAPI_DEVINFO_SERIALNUMBER, &info), COSRet::BASEAPI_INVALID);
        EXPECT_EQ(api->externalAuth(nullptr, nullptr, 0UL), COSRet::BASEAPI_INVALID);
        EXPECT_EQ(api->clearCOS(nullptr, nullptr), COSRet::BASEAPI_INVALID);
    }
    EXPECT_EQ(base.handshake(), COSRet::BASEAPI_INVALID);
}

// ---- MVRQ ------------------------------------------------------------------------

void CollectProgress(void* userData, unsigned long percent) {
    // userData must point to a std::vector<unsigned long>, which collects each percentage.
    static_cast<std::vector<unsigned long>*>(userData)->push_back(percent);
}

// A record: 8-byte header (bytes 6-7 the body length), then the body.
Bytes DiskRecord(size_t body, uint8_t seed) {
    // The record is 8 header bytes plus the body, with the body length high byte first in bytes 6
    // and 7. Example: a 32-byte body gives a 40-byte record.
    Bytes r = {'R', 'C', 0x01, seed, 0x00, 0x00, static_cast<uint8_t>(body >> 8), static_cast<uint8_t>(body)};
    const Bytes b = DiskPattern(body, seed);
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

class FPDiskMVRQ : public ::testing::Test {
protected:
    void SetUp() override {
        // The MVRQ disk always expects commands under key A, and it is given the 128-byte loader
        // guard that toLoader must send.
        dev.disk().SetCommandKey(disk::kKeyA);
        dev.disk().SetLoaderGuard(Bytes(FPDiskDefaults::kLoaderGuard, FPDiskDefaults::kLoaderGuard + 128));
    }
    void TearDown() override {
        EXPECT_TRUE(dev.disk().Errors().empty()) << ::testing::PrintToString(dev.disk().Errors());
    }
    void* h() { return dev.handle(); }
    // Kind 1 is the image kind these tests use by default, and every call reports into progress.
    uint32_t Update(const Bytes& image, unsigned int kind = 1) {
        return api.updateCOS(h(), nullptr, image.data(), static_cast<unsigned long>(image.size()), &CollectProgress,
                             static_cast<void*>(&progress), kind);
    }

    qvtest::FakeDiskDevice dev{kDiskDevType};
    BaseAPIEx_TulmQX sender;
    // sender is declared just above, so it exists before api keeps its address.
    Quick<DevAPI_FPDiskMVRQ> api{&sender};
    std::vector<unsigned long> progress;
};

TEST_F(FPDiskMVRQ, OpensVendorModeUnderTheSendersKey) {
    ASSERT_EQ(api.initdevice(h(), nullptr, kName, sizeof(kName)), COSRet::OK);
    EXPECT_TRUE(dev.disk().VendorMode());
    EXPECT_EQ(api.uninitdevice(h(), nullptr), COSRet::OK);
    dev.Forget();
    EXPECT_FALSE(dev.disk().VendorMode());
}

// Three records of 40 bytes: progress 0, 33, 66, then 100; each record one command.
TEST_F(FPDiskMVRQ, UpdateSendsRecordsWithProgress) {
    const Bytes a = DiskRecord(32, 1), b = DiskRecord(32, 2), c = DiskRecord(32, 3);
    ASSERT_EQ(Update(Cats({a, b, c})), COSRet::OK);
    // Progress is done bytes times 100 divided by the total, truncated: 40·100/120 = 33 and
    // 80·100/120 = 66, then 100 at the end.
    EXPECT_EQ(progress, (std::vector<unsigned long>{0, 33, 66, 100}));
    const auto cmds = dev.disk().EventsOf(FakeDisk::Event::Command);
    ASSERT_EQ(cmds.size(), 3u);
    // Records go out as stream commands, each carrying its record unchanged.
    EXPECT_TRUE(cmds[0].stream);
    EXPECT_EQ(cmds[0].data, a);
    EXPECT_EQ(cmds[1].data, b);
    EXPECT_EQ(cmds[2].data, c);
}

TEST_F(FPDiskMVRQ, RecordStatusEndsTheUpdate) {
    int n = 0;
    dev.disk().SetStreamHandler([&n](const disk::Request&) {
        // Only the second record gets status 0x0C.
        return FakeDisk::Reply{++n == 2 ? uint8_t(0x0C) : uint8_t(0), {}};
    });
    EXPECT_EQ(Update(Cats({DiskRecord(32, 1), DiskRecord(32, 2), DiskRecord(32, 3)})), COSRet::DEV_STORAGE_ERROR);
    // The third record is never sent and 100 is never reported.
    EXPECT_EQ(dev.disk().EventsOf(FakeDisk::Event::Command).size(), 2u);
    EXPECT_EQ(progress, (std::vector<unsigned long>{0, 33}));
}

// The record chain is walked before anything is sent.
TEST_F(FPDiskMVRQ, ImageCheckedBeforeSending) {
    const Bytes good = DiskRecord(32, 1);
    Bytes pastTheEnd = Cats({good, DiskRecord(32, 2)});
    pastTheEnd.pop_back();
    // The last record is one byte short of its stated length.
    EXPECT_EQ(Update(pastTheEnd), COSRet::ARGUMENTBAD);
    EXPECT_EQ(Update(Cats({good, Bytes{'R', 'C', 0x01}})), COSRet::ARGUMENTBAD) << "a header cut short";
    // 497 + 8 = 505 bytes exceeds the 504-byte limit for one record.
    EXPECT_EQ(Update(Cats({good, DiskRecord(497, 2)})), COSRet::DATA_LEN_ERROR) << "505 bytes do not fit a sector";
    // Kind 2 is refused.
    EXPECT_EQ(Update(good, 2), COSRet::ARGUMENTBAD);
    // A null image or a zero length fails with BASEAPI_INVALID rather than ARGUMENTBAD.
    EXPECT_EQ(api.updateCOS(h(), nullptr, static_cast<const unsigned char*>(nullptr), 40UL, &CollectProgress,
                            static_cast<void*>(&progress), 1U),
              COSRet::BASEAPI_INVALID);
    EXPECT_EQ(api.updateCOS(h(), nullptr, good.data(), 0UL, &CollectProgress, static_cast<void*>(&progress), 1U),
              COSRet::BASEAPI_INVALID);
    // All of these checks run before any send or progress report.
    EXPECT_TRUE(dev.transport().Sends().empty());
    EXPECT_TRUE(progress.empty());

    // A 496-byte body gives exactly 504 bytes, which is accepted. A single record reports only 0
    // and 100.
    ASSERT_EQ(Update(DiskRecord(496, 9)), COSRet::OK) << "504 bytes fill a sector";
    EXPECT_EQ(progress, (std::vector<unsigned long>{0, 100}));
}

TEST_F(FPDiskMVRQ, ModuleToLoader) {
    // Kind 3 is refused before anything is sent.
    EXPECT_EQ(api.toLoader(h(), nullptr, 0UL, 0UL, 3U), COSRet::ARGUMENTBAD);
    EXPECT_TRUE(dev.transport().Sends().empty());
    ASSERT_EQ(api.toLoader(h(), nullptr, 0UL, 0UL, 1U), COSRet::OK);
    const auto cmds = dev.disk().EventsOf(FakeDisk::Event::Command);
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].cmd, 0x7A);
    // Kind 1 sends command 0x7A carrying the 128-byte loader guard from the defaults.
    EXPECT_EQ(cmds[0].data, Bytes(FPDiskDefaults::kLoaderGuard, FPDiskDefaults::kLoaderGuard + 128));
}

TEST_F(FPDiskMVRQ, WriteSerialNumber) {
    const std::string serial = "QV-SN-00042";
    ASSERT_EQ(api.writeSN(h(), nullptr, reinterpret_cast<const unsigned char*>(serial.data()),
                          static_cast<unsigned long>(serial.size())),
              COSRet::OK);
    EXPECT_EQ(dev.disk().Serial(), Bytes(serial.begin(), serial.end()));
    const auto writes = dev.disk().EventsOf(FakeDisk::Event::SerialWrite);
    ASSERT_EQ(writes.size(), 1u);
    // The serial is written with CDB 3B 04, and the disk stores exactly the bytes given.
    EXPECT_EQ(writes[0].cdb, DiskCdb({0x3B, 0x04}));

    const Bytes longest(255, 'L');
    // 255 bytes is the longest serial accepted.
    ASSERT_EQ(api.writeSN(h(), nullptr, longest.data(), 255UL), COSRet::OK);
    EXPECT_EQ(dev.disk().Serial(), longest);
    // 256 bytes would get a wrong length byte.
    const Bytes tooLong(256, 'X');
    const size_t before = dev.transport().Sends().size();
    // A 256-byte serial and a null serial are both refused without a send.
    EXPECT_EQ(api.writeSN(h(), nullptr, tooLong.data(), 256UL), COSRet::ARGUMENTBAD);
    EXPECT_EQ(api.writeSN(h(), nullptr, static_cast<const unsigned char*>(nullptr), 4UL), COSRet::ARGUMENTBAD);
    EXPECT_EQ(dev.transport().Sends().size(), before);
}

TEST(FPDiskMVRQRecords, Walk) {
    std::vector<uint64_t> records;
    const Bytes image = Cats({DiskRecord(0, 1), DiskRecord(32, 2), DiskRecord(496, 3)});
    ASSERT_EQ(DevAPI_FPDiskMVRQ::imageRecords(image.data(), image.size(), &records), COSRet::OK);
    // imageRecords returns each record's size, not its end offset: 8 + 0, 8 + 32 and 8 + 496.
    EXPECT_EQ(records, (std::vector<uint64_t>{8, 40, 504}));
    // Seven bytes cannot hold the first header. 47 bytes cut the second record one byte short,
    // since 8 + 40 = 48.
    EXPECT_EQ(DevAPI_FPDiskMVRQ::imageRecords(image.data(), 7, &records), COSRet::ARGUMENTBAD);
    EXPECT_EQ(DevAPI_FPDiskMVRQ::imageRecords(image.data(), 47, &records), COSRet::ARGUMENTBAD);
    EXPECT_EQ(DevAPI_FPDiskMVRQ::imageRecords(nullptr, 8, &records), COSRet::ARGUMENTBAD);
}

}  // namespace
