// Disk objects of the sector disks against the fake disk: the connection's
// object of COS types 177 (plain), 22, 29, 30 and 17 (under key A), and the
// Tulm (key B) and secure disks' objects (key A) on their own senders. One
// table of expectations per family, one case table run on each.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/commands/BaseAPIEx_Tulm.h"
#include "COSAPI/secondary/DiskAPI_FPDiskBase.h"
#include "COSAPI/secondary/DiskAPI_SecureDisk.h"
#include "COSAPI/secondary/DiskAPI_TulmDisk.h"
#include "sector_disk_cases.h"

namespace {

namespace disk = qvtest::disk;
using Bytes = disk::Bytes;
using qvtest::FakeDisk;
using qvtest::SectorDiskFamily;
using qvtest::SectorDiskRig;
using Kind = FakeDisk::Event::Kind;

// ---- what each family does --------------------------------------------------------

struct UnlockRow {
    // One unlock case: the lun passed to unlockDisk, the selector whose status read the Unlock
    // test expects for that lun, and the byte expected at offset 1 of the control block that gets
    // written. A selector of 0 means the call must return ARGUMENTBAD and send nothing.
    uint64_t lun;
    uint8_t selector;  // 0: refused
    uint8_t action;
};

// Expectations for one disk family, read by every TEST_P below. A false flag means the matching
// call must return NOT_SUPPORTED without any exchange.
struct DiskFamily {
    SectorDiskFamily family;
    // NoLock: lockDisk and unlockDisk are refused. UnlessLocked: one status read of selector 1,
    // then a write unless that selector reads locked. FirstUnlocked: selectors are read in order
    // until one reads unlocked, and that one is locked.
    enum Lock { NoLock, UnlessLocked, FirstUnlocked } lock;
    std::vector<UnlockRow> unlock;
    // Whether the 512-byte lock and unlock block ends with the four trailer bytes that
    // ControlBlock appends.
    bool trailer;
    // The pause in milliseconds that RecordPause must see after a successful lock or unlock write.
    // 0 means no pause is expected.
    int pauseMs;
    // LockStatus walks these pairs in order, and ShortStatusReply calls getLockStatus only when
    // the list is not empty.
    std::vector<std::pair<uint64_t, uint8_t>> status;  // lun -> selector (0 refused); empty: not answered
    // When set, getSectorSize answers 512 without sending anything. When clear, it is
    // NOT_SUPPORTED even for a null output.
    bool sectorSize;
    // Chooses 28-byte big-endian partition records (at most 18 per sector) over 24-byte
    // little-endian ones (at most 21).
    bool tulmPartitions;
    bool setPartition;
    bool blocks;
    // Added to the caller's start sector when the read or write command is built, and counted in
    // the 2^32 range limit.
    uint64_t baseSector;
};

// gtest prints parameters with PrintTo in failure messages. Without this overload it would dump
// the struct's raw bytes, so only the family name is shown.
void PrintTo(const DiskFamily& f, std::ostream* os) {
    *os << f.family.name;
}

template <class Sender, class Disk>
std::function<SectorDiskRig::Objects()> DiskOnOwnSender() {
    return [] {
        SectorDiskRig::Objects o;
        auto* sender = new Sender();
        o.sender.reset(sender);
        o.disk = std::make_unique<Disk>(sender);
        return o;
    };
}

std::vector<DiskFamily> DiskFamilies() {
    const std::vector<SectorDiskFamily> cos = qvtest::FingerprintDiskCOSTypes();
    // Shared tables: lun 1 maps to selector 2 and unlocks with action 0x01. Luns 2, 0 and 3 are
    // refused for unlock, and luns 2 and 0 are refused for lock status.
    const std::vector<UnlockRow> base = {{1, 2, 0x01}, {2, 0, 0}, {0, 0, 0}, {3, 0, 0}};
    const std::vector<std::pair<uint64_t, uint8_t>> baseStatus = {{1, 2}, {2, 0}, {0, 0}};
    // The first five rows use the connection's COS types in the order FingerprintDiskCOSTypes
    // returns them. Only cos[2] may write partitions. cos[4] is the only FirstUnlocked family. The
    // Tulm row unlocks every lun, 0 and 77 included, through selector 1 with no trailer or pause.
    // The last two rows support only block reads and writes, and the ReriVuda one starts at sector
    // 0x80000.
    return {
        {cos[0], DiskFamily::UnlessLocked, base, true, 512, baseStatus, true, false, false, false, 0},
        {cos[1], DiskFamily::UnlessLocked, base, true, 512, baseStatus, true, false, false, false, 0},
        {cos[2], DiskFamily::UnlessLocked, base, true, 512, baseStatus, true, false, true, false, 0},
        {cos[3],
         DiskFamily::UnlessLocked,
         {{1, 2, 0x00}, {2, 3, 0x01}, {3, 0, 0}, {0, 0, 0}},
         true,
         512,
         baseStatus,
         true,
         false,
         false,
         false,
         0},
        {cos[4],
         DiskFamily::FirstUnlocked,
         {{1, 1, 0x00}, {2, 2, 0x01}, {3, 0, 0}},
         true,
         512,
         {{1, 1}, {2, 2}, {3, 0}},
         true,
         false,
         false,
         false,
         0},
        {{"TulmOwnSender", 0, 221, disk::kKeyB, false, DiskOnOwnSender<BaseAPIEx_Tulm, DiskAPI_TulmDisk>()},
         DiskFamily::UnlessLocked,
         {{1, 1, 0x01}, {2, 1, 0x01}, {0, 1, 0x01}, {77, 1, 0x01}},
         false,
         0,
         {},
         false,
         true,
         false,
         false,
         0},
        {{"Safe2DiskOwnSender", 0, 221, disk::kKeyA, false, DiskOnOwnSender<BaseAPIEx_ReriVuda, DiskAPI_Safe2Disk>()},
         DiskFamily::NoLock,
         {},
         false,
         0,
         {},
         false,
         false,
         false,
         true,
         0},
        {{"ReriVudaOwnSender", 0, 221, disk::kKeyA, false, DiskOnOwnSender<BaseAPIEx_ReriVuda, DiskAPI_ReriVuda>()},
         DiskFamily::NoLock,
         {},
         false,
         0,
         {},
         false,
         false,
         false,
         true,
         0x80000},
    };
}

// ---- helpers ----------------------------------------------------------------------

std::vector<int>* g_pauses = nullptr;

// Replaces the disk's sleep function, so lock and unlock tests log the pause instead of waiting.
// It records only while a fixture test runs, because SetUp sets g_pauses and TearDown nulls it.
uint32_t RecordPause(int ms) {
    if (g_pauses != nullptr) g_pauses->push_back(ms);
    return 0;
}

// The pause of the lock families goes to RecordPause.
struct PauseHook : DiskAPI_SectorDisk<BaseAPIEx_Tulm> {
    // Taking &PauseHook::m_sleep inside a derived class is allowed and yields a pointer to the
    // protected base member, which can then be applied to any DiskAPI_SectorDisk<BaseAPIEx_Tulm>.
    // Objects for which the dynamic_cast fails keep their own sleep function.
    static void Record(DiskAPI* api) {
        if (auto* d = dynamic_cast<DiskAPI_SectorDisk<BaseAPIEx_Tulm>*>(api)) d->*(&PauseHook::m_sleep) = RecordPause;
    }
};

// Pads a command to 16 bytes with zeros. For example, {0x3B, 0x08} becomes 3B 08 followed by
// fourteen 00 bytes.
Bytes SectorCdb(std::initializer_list<uint8_t> head) {
    Bytes c(head);
    c.resize(16, 0x00);
    return c;
}

// The status-read command the disk object must send, with the selector at byte 6. Tests compare
// the whole 16 bytes.
Bytes StatusCdb(uint8_t selector) {
    return SectorCdb({0x3C, 0x04, 0x05, 0, 0, 0, selector, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0x00});
}

// The 512-byte block expected for a lock or unlock write: 0xFE, then the action byte (0x02 in the
// lock tests), then zeros, with the trailer in bytes 508 to 511 when the family has one.
Bytes ControlBlock(uint8_t action, bool trailer) {
    Bytes b(512, 0x00);
    b[0] = 0xFE;
    b[1] = action;
    if (trailer) {
        b[508] = 0xF6;
        b[509] = 0x28;
        b[510] = 0x55;
        b[511] = 0xAA;
    }
    return b;
}

// Writes the low n bytes of v little-endian and drops the rest. For example, 0x80000 with n = 4
// gives 00 00 08 00, matching the ReriVuda read command noted in Blocks.
void PutLe(Bytes& b, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Big-endian 32-bit store. For example, 0x10002 gives 00 01 00 02.
void PutBe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}

// A partition sector of n 24-byte records; record i: word 0x100 + i, type
// 0x10 + i, start 0x1000 * i + 0x0102030405, count 0x200 + i.
Bytes Partitions24(unsigned n) {
    // Byte 7 always holds n, but the loop stops at records that would pass byte 512. Since 8 + 24
    // * 21 = 512, at most 21 records fit. Partitions24(22) therefore claims a record it does not
    // hold, which is the sector PartitionCounts expects to be refused.
    Bytes s(512, 0x00);
    s[7] = static_cast<uint8_t>(n);
    for (unsigned i = 0; i < n && 8 + 24 * (i + 1) <= 512; i++) {
        const size_t at = 8 + 24 * i;
        PutLe(s, at, 0x100 + i, 4);
        PutLe(s, at + 4, 0x10 + i, 4);
        PutLe(s, at + 8, 0x1000ull * i + 0x0102030405ull, 8);
        PutLe(s, at + 16, 0x200 + i, 8);
    }
    return s;
}

// A Tulm partition sector of n 28-byte records with the type words given.
Bytes PartitionsTulm(const std::vector<uint32_t>& types, unsigned n) {
    // Record i holds start 0x10000 + i at +0, count 0x800 + i at +4, the type word at +8 (0 past
    // the given list) and 16 data bytes 0xA0 + i + k. Since 8 + 28 * 18 = 512, at most 18 records
    // fit.
    Bytes s(512, 0x00);
    s[7] = static_cast<uint8_t>(n);
    for (unsigned i = 0; i < n && 8 + 28 * (i + 1) <= 512; i++) {
        const size_t at = 8 + 28 * i;
        PutBe32(s, at, 0x10000 + i);
        PutBe32(s, at + 4, 0x800 + i);
        PutBe32(s, at + 8, i < types.size() ? types[i] : 0);
        for (int k = 0; k < 16; k++) s[at + 12 + k] = static_cast<uint8_t>(0xA0 + i + k);
    }
    return s;
}

class DiskSectorDisk : public ::testing::TestWithParam<DiskFamily> {
protected:
    // g_pauses is set before the rig exists, so a pause caused during connection would also be
    // caught. Clear then drops the connection's events, transfers and pauses so each test counts
    // only its own calls.
    void SetUp() override {
        g_pauses = &pauses;
        rig = GetParam().family.Rig();
        ASSERT_EQ(rig->connectResult(), COSRet::OK);
        api = rig->diskAPI();
        ASSERT_NE(api, nullptr);
        PauseHook::Record(api);
        Clear();
    }
    // Any protocol error the fake disk logged during the test fails it here, even when every
    // expectation passed.
    void TearDown() override {
        g_pauses = nullptr;
        if (rig) {
            EXPECT_TRUE(rig->disk().Errors().empty()) << ::testing::PrintToString(rig->disk().Errors());
        }
    }
    void Clear() {
        rig->disk().ClearEvents();
        rig->transport().ClearTransfers();
        pauses.clear();
    }
    void* h() { return rig->handle(); }
    size_t Sent() { return rig->transport().Sends().size(); }
    std::vector<FakeDisk::Event> Events(Kind k) { return rig->disk().EventsOf(k); }
    // The pauses a lock or unlock write must leave: one entry equal to pauseMs, or none when the
    // family has no pause.
    std::vector<int> Pause() const {
        return GetParam().pauseMs > 0 ? std::vector<int>{GetParam().pauseMs} : std::vector<int>{};
    }

    // Bound when the fixture is built. gtest keeps the parameter alive for the whole test.
    const DiskFamily& f = GetParam();
    std::unique_ptr<SectorDiskRig> rig;
    DiskAPI* api = nullptr;
    std::vector<int> pauses;
};

// Family names become test names, so they must be unique and contain only letters, digits and
// underscores.
std::string Name(const ::testing::TestParamInfo<DiskFamily>& info) {
    return info.param.family.name;
}

INSTANTIATE_TEST_SUITE_P(Families, DiskSectorDisk, ::testing::ValuesIn(DiskFamilies()), Name);

// ---- lock and unlock ----------------------------------------------------------------

TEST_P(DiskSectorDisk, Lock) {
    // NoLock families refuse both calls before any exchange.
    if (f.lock == DiskFamily::NoLock) {
        EXPECT_EQ(api->lockDisk(h(), nullptr, 1), COSRet::NOT_SUPPORTED);
        EXPECT_EQ(api->unlockDisk(h(), nullptr, 1), COSRet::NOT_SUPPORTED);
        EXPECT_EQ(Sent(), 0u);
        return;
    }
    auto& d = rig->disk();
    // State (0xAA, 0x55) reads as locked. The call must stop after exactly one status read of
    // selector 1, with nothing written.
    if (f.lock == DiskFamily::UnlessLocked) {
        SCOPED_TRACE("one status read of selector 1");
        d.SetLockState(1, 0xAA, 0x55);
        EXPECT_EQ(api->lockDisk(h(), nullptr, 1), COSRet::DISK_ALREADY_LOCKED);
        ASSERT_EQ(Events(Kind::StatusRead).size(), 1u);
        EXPECT_EQ(Events(Kind::StatusRead)[0].cdb, StatusCdb(1));
        EXPECT_TRUE(Events(Kind::ControlWrite).empty()) << "nothing written";
        // Any other pair, including (0x12, 0x34), counts as not locked and leads to one write of
        // action 0x02. Lun 77 still reads selector 1.
        for (auto state : {std::pair<uint8_t, uint8_t>{0x55, 0xAA}, {0x12, 0x34}}) {
            Clear();
            d.SetLockState(1, state.first, state.second);
            ASSERT_EQ(api->lockDisk(h(), nullptr, 77), COSRet::OK) << "the lun changes nothing";
            ASSERT_EQ(Events(Kind::ControlWrite).size(), 1u);
            EXPECT_EQ(Events(Kind::ControlWrite)[0].data, ControlBlock(0x02, f.trailer));
            EXPECT_EQ(pauses, Pause());
        }
    } else {
        // Selector 1 reads locked and selector 2 reads unlocked, so exactly two reads happen, in
        // order, before the lock is written.
        SCOPED_TRACE("the first selector that reads unlocked");
        d.SetLockState(1, 0xAA, 0x55);
        d.SetLockState(2, 0x55, 0xAA);
        ASSERT_EQ(api->lockDisk(h(), nullptr, 1), COSRet::OK);
        const auto reads = Events(Kind::StatusRead);
        ASSERT_EQ(reads.size(), 2u);
        EXPECT_EQ(reads[0].selector, 1);
        EXPECT_EQ(reads[1].selector, 2);
        ASSERT_EQ(Events(Kind::ControlWrite).size(), 1u);
        EXPECT_EQ(Events(Kind::ControlWrite)[0].data, ControlBlock(0x02, true));
        EXPECT_EQ(pauses, Pause());
        Clear();
        // With both selectors locked, the search reads both, writes nothing and does not pause.
        d.SetLockState(2, 0xAA, 0x55);
        EXPECT_EQ(api->lockDisk(h(), nullptr, 1), COSRet::DISK_ALREADY_LOCKED);
        EXPECT_EQ(Events(Kind::StatusRead).size(), 2u);
        EXPECT_TRUE(Events(Kind::ControlWrite).empty());
        EXPECT_TRUE(pauses.empty());
    }
}

// NoLock refusal is checked in Lock. Each row is tried first from a locked state, expecting one
// read, one write and a pause, then from an unlocked state, expecting DISK_ALREADY_UNLOCKED with
// no write or pause.
TEST_P(DiskSectorDisk, Unlock) {
    if (f.lock == DiskFamily::NoLock) return;
    auto& d = rig->disk();
    for (const UnlockRow& row : f.unlock) {
        SCOPED_TRACE("lun " + std::to_string(row.lun));
        Clear();
        if (row.selector == 0) {
            EXPECT_EQ(api->unlockDisk(h(), nullptr, row.lun), COSRet::ARGUMENTBAD);
            EXPECT_EQ(Sent(), 0u) << "no exchange";
            continue;
        }
        d.SetLockState(row.selector, 0xAA, 0x55);
        ASSERT_EQ(api->unlockDisk(h(), nullptr, row.lun), COSRet::OK);
        const auto reads = Events(Kind::StatusRead);
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].selector, row.selector);
        ASSERT_EQ(Events(Kind::ControlWrite).size(), 1u);
        EXPECT_EQ(Events(Kind::ControlWrite)[0].data, ControlBlock(row.action, f.trailer));
        EXPECT_EQ(pauses, Pause());
        Clear();
        d.SetLockState(row.selector, 0x55, 0xAA);
        EXPECT_EQ(api->unlockDisk(h(), nullptr, row.lun), COSRet::DISK_ALREADY_UNLOCKED);
        EXPECT_TRUE(Events(Kind::ControlWrite).empty());
        EXPECT_TRUE(pauses.empty());
    }
}

// A status sector under two bytes is refused, not read past its end.
TEST_P(DiskSectorDisk, ShortStatusReply) {
    // Only status reads (commands starting 3C 04 05) are answered, with n bytes. Other commands
    // fall through to the fake disk. A one-byte answer is also tried when the family has no key.
    // Status must keep its 9, so nothing is written out on failure.
    if (f.lock == DiskFamily::NoLock) return;
    std::vector<size_t> lengths = {0};
    if (f.family.key.empty()) lengths.push_back(1);  // a byte does not decrypt
    for (size_t n : lengths) {
        rig->disk().SetBlockHandler([n](const Bytes& cdb, bool write, const Bytes&, Bytes* answer) {
            if (write || cdb.size() < 3 || cdb[0] != 0x3C || cdb[1] != 0x04 || cdb[2] != 0x05) return false;
            *answer = Bytes(n, 0xAA);
            return true;
        });
        EXPECT_EQ(api->lockDisk(h(), nullptr, 1), COSRet::RECEIVE_DATA_INVALID) << n;
        EXPECT_EQ(api->unlockDisk(h(), nullptr, 1), COSRet::RECEIVE_DATA_INVALID) << n;
        uint8_t status = 9;
        if (!f.status.empty()) {
            EXPECT_EQ(api->getLockStatus(h(), nullptr, 1, &status), COSRet::RECEIVE_DATA_INVALID);
        }
        EXPECT_EQ(status, 9);
    }
    rig->disk().SetBlockHandler(nullptr);
    EXPECT_TRUE(Events(Kind::ControlWrite).empty());
}

// Without status support, the call is refused before any exchange.
TEST_P(DiskSectorDisk, LockStatus) {
    uint8_t status = 9;
    if (f.status.empty()) {
        EXPECT_EQ(api->getLockStatus(h(), nullptr, 1, &status), COSRet::NOT_SUPPORTED);
        EXPECT_EQ(Sent(), 0u);
        return;
    }
    auto& d = rig->disk();
    for (const auto& row : f.status) {
        SCOPED_TRACE("lun " + std::to_string(row.first));
        Clear();
        if (row.second == 0) {
            EXPECT_EQ(api->getLockStatus(h(), nullptr, row.first, &status), COSRet::ARGUMENTBAD);
            EXPECT_EQ(Sent(), 0u);
            continue;
        }
        // Only (0x55, 0xAA) reports 0. Both the locked pair and all zeros report 1.
        const struct { uint8_t a, b, want; } states[] = {{0x55, 0xAA, 0}, {0xAA, 0x55, 1}, {0x00, 0x00, 1}};
        for (const auto& s : states) {
            d.SetLockState(row.second, s.a, s.b);
            ASSERT_EQ(api->getLockStatus(h(), nullptr, row.first, &status), COSRet::OK);
            EXPECT_EQ(status, s.want);
        }
        for (const auto& e : Events(Kind::StatusRead)) EXPECT_EQ(e.selector, row.second);
        // A null output is refused for every lun that is not itself refused.
        EXPECT_EQ(api->getLockStatus(h(), nullptr, row.first, nullptr), COSRet::ARGUMENTBAD);
    }
}

// ---- partitions -----------------------------------------------------------------------

TEST_P(DiskSectorDisk, PartitionCounts) {
    // Twenty-two records leave room for either limit plus one.
    auto& d = rig->disk();
    std::vector<_COSAPI_LunInfo> records(22);
    uint64_t count = 0;
    const unsigned most = f.tulmPartitions ? 18 : 21;
    auto sector = [&](unsigned n) { return f.tulmPartitions ? PartitionsTulm({1, 2, 4, 8}, n) : Partitions24(n); };

    // With null records the count is reported. With records but count 0, BUFFER_TOO_SMALL still
    // writes back the real count of 3.
    d.SetPartitionSector(sector(3));
    ASSERT_EQ(api->getPartitionInfo(h(), nullptr, nullptr, &count), COSRet::OK) << "null records: the count";
    EXPECT_EQ(count, 3u);
    count = 0;
    EXPECT_EQ(api->getPartitionInfo(h(), nullptr, records.data(), &count), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(api->getPartitionInfo(h(), nullptr, records.data(), nullptr), COSRet::ARGUMENTBAD);

    const auto reads = Events(Kind::PartitionRead);
    ASSERT_FALSE(reads.empty());
    // Each family must read the partition sector with this command and a 512-byte receive buffer.
    EXPECT_EQ(reads[0].cdb, f.tulmPartitions ? SectorCdb({0x3C, 0x04, 0x02, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0})
                                             : SectorCdb({0x3C, 0x04, 0x02}));
    EXPECT_EQ(reads[0].recvCapacity, 512u);

    // A count that places records past the 512 bytes is refused.
    d.SetPartitionSector(sector(most + 1));
    // Count is preset to 22 so the test can check that a refused sector leaves it untouched.
    count = 22;
    EXPECT_EQ(api->getPartitionInfo(h(), nullptr, records.data(), &count), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(api->getPartitionInfo(h(), nullptr, nullptr, &count), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(count, 22u);

    if (f.tulmPartitions) return;  // its own table below
    // 21 records fill the sector exactly. A count of 20 is too small and gets 21 back.
    d.SetPartitionSector(sector(21));
    count = 20;
    EXPECT_EQ(api->getPartitionInfo(h(), nullptr, records.data(), &count), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 21u);
    count = 21;
    ASSERT_EQ(api->getPartitionInfo(h(), nullptr, records.data(), &count), COSRet::OK);
    EXPECT_EQ(count, 21u);
    for (unsigned i = 0; i < 21; i++) {
        // Flags 0x1F and a sector size of 512 are filled in by the object, since the 24-byte
        // record carries neither.
        EXPECT_EQ(records[i].ulFlags, 0x1Fu);
        EXPECT_EQ(records[i].ulLunWord, 0x100u + i);
        EXPECT_EQ(records[i].ulLunType, 0x10u + i);
        EXPECT_EQ(records[i].ullStartSector, 0x1000ull * i + 0x0102030405ull);
        EXPECT_EQ(records[i].ullSectorCount, 0x200u + i);
        EXPECT_EQ(records[i].ullSectorSize, 512u);
    }
}

// Flags 0xEE and size 4096 are set only to show that they are not written.
TEST_P(DiskSectorDisk, PartitionWrite) {
    std::vector<_COSAPI_LunInfo> records(21);
    for (size_t i = 0; i < records.size(); i++) {
        records[i] = {0xEE,
                      static_cast<uint32_t>(0x100 + i),
                      static_cast<uint32_t>(0x10 + i),
                      0x1000ull * i + 0x0102030405ull,
                      0x200 + i,
                      4096};
    }
    if (!f.setPartition) {
        EXPECT_EQ(api->setPartitionInfo(h(), nullptr, records.data(), 1), COSRet::NOT_SUPPORTED);
        EXPECT_EQ(Sent(), 0u);
        return;
    }
    // Twenty records are accepted. The written sector is the 24-byte layout with the trailer in
    // bytes 508 to 511.
    ASSERT_EQ(api->setPartitionInfo(h(), nullptr, records.data(), 20), COSRet::OK);
    const auto writes = Events(Kind::PartitionWrite);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].cdb, SectorCdb({0x3B, 0x08}));
    Bytes want = Partitions24(20);
    want[508] = 0xF6;
    want[509] = 0x28;
    want[510] = 0x55;
    want[511] = 0xAA;
    EXPECT_EQ(writes[0].data, want) << "byte 7 is 0x14; flags and sector size are not sent";
    EXPECT_TRUE(pauses.empty());
    Clear();
    // 21 records are readable but not writable, because 8 + 24 * 21 = 512 would overrun the
    // trailer at 508 (20 records end at 488). Zero records or a null array are refused, and none
    // of these calls send anything.
    EXPECT_EQ(api->setPartitionInfo(h(), nullptr, records.data(), 21), COSRet::IN_DATA_INVALID);
    EXPECT_EQ(api->setPartitionInfo(h(), nullptr, records.data(), 0), COSRet::ARGUMENTBAD);
    EXPECT_EQ(api->setPartitionInfo(h(), nullptr, nullptr, 1), COSRet::ARGUMENTBAD);
    EXPECT_EQ(Sent(), 0u);
}

// The Tulm disk's own records: four at most in one call of the whole list.
TEST_P(DiskSectorDisk, TulmPartitions) {
    // Five records are refused by both the Tulm call and the generic call, even with room for ten,
    // so the limit of four is the object's, not the caller's buffer.
    if (!f.tulmPartitions) return;
    auto* tulm = dynamic_cast<DiskAPI_TulmDisk*>(api);
    ASSERT_NE(tulm, nullptr);
    auto& d = rig->disk();
    d.SetPartitionSector(PartitionsTulm({0x11, 0x02, 0x34, 0x08, 0x01}, 5));
    _TulmUSBDevLunInfoAll all;
    memset(&all, 0, sizeof(all));
    EXPECT_EQ(tulm->getAllPartitionInfo(h(), nullptr, &all), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(all.ulLunCount, 5u);
    std::vector<_COSAPI_LunInfo> records(10);
    uint64_t count = 10;
    EXPECT_EQ(api->getPartitionInfo(h(), nullptr, records.data(), &count), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 5u);

    d.SetPartitionSector(PartitionsTulm({0x11, 0x02, 0x34, 0x0F}, 4));
    ASSERT_EQ(tulm->getAllPartitionInfo(h(), nullptr, &all), COSRet::OK);
    EXPECT_EQ(all.ulLunCount, 4u);
    EXPECT_EQ(all.aLunInfo[2].ulStartSector, 0x10002u);
    EXPECT_EQ(all.aLunInfo[2].ulSectorCount, 0x802u);
    EXPECT_EQ(all.aLunInfo[2].ulLunType, 0x34u);
    EXPECT_EQ(all.aLunInfo[2].abLunData[15], 0xA0 + 2 + 15);
    // ulLunWord is preset so the test can see that the Tulm read does not overwrite it.
    for (auto& r : records) r.ulLunWord = 0xCAFE;
    count = 4;
    ASSERT_EQ(api->getPartitionInfo(h(), nullptr, records.data(), &count), COSRet::OK);
    EXPECT_EQ(count, 4u);
    // Type words 0x11, 0x02, 0x34 and 0x0F must come back as 1, 2, 4 and 0, not as the raw words.
    // Flags are 0x1E, with the lowest bit clear.
    const uint32_t types[] = {1, 2, 4, 0};
    for (unsigned i = 0; i < 4; i++) {
        EXPECT_EQ(records[i].ulFlags, 0x1Eu);
        EXPECT_EQ(records[i].ulLunWord, 0xCAFEu) << "the caller's word is kept";
        EXPECT_EQ(records[i].ulLunType, types[i]);
        EXPECT_EQ(records[i].ullStartSector, 0x10000u + i);
        EXPECT_EQ(records[i].ullSectorCount, 0x800u + i);
        EXPECT_EQ(records[i].ullSectorSize, 512u);
    }
    // Too small a count gets the real count of 4, through both the generic call and the Tulm call.
    count = 3;
    EXPECT_EQ(api->getPartitionInfo(h(), nullptr, records.data(), &count), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 4u);
    _TulmUSBDevLunInfo one[1];
    count = 1;
    EXPECT_EQ(tulm->getPartitionInfo(h(), nullptr, one, &count), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(tulm->getAllPartitionInfo(h(), nullptr, nullptr), COSRet::ARGUMENTBAD);
}

// ---- sectors --------------------------------------------------------------------------

TEST_P(DiskSectorDisk, SectorSizeAndFormat) {
    // getSectorSize answers without an exchange in either case. When unsupported, NOT_SUPPORTED
    // comes before the null check. formatDisk is refused for every family.
    uint64_t size = 0;
    if (f.sectorSize) {
        ASSERT_EQ(api->getSectorSize(h(), nullptr, &size), COSRet::OK);
        EXPECT_EQ(size, 512u);
        EXPECT_EQ(api->getSectorSize(h(), nullptr, nullptr), COSRet::ARGUMENTBAD);
    } else {
        EXPECT_EQ(api->getSectorSize(h(), nullptr, &size), COSRet::NOT_SUPPORTED);
        EXPECT_EQ(api->getSectorSize(h(), nullptr, nullptr), COSRet::NOT_SUPPORTED);
    }
    EXPECT_EQ(api->formatDisk(h(), nullptr, 0), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(Sent(), 0u);
}

// One sector past the 200 that are read leaves 201 sectors of 0xEE to catch overruns.
TEST_P(DiskSectorDisk, Blocks) {
    auto& d = rig->disk();
    std::vector<unsigned char> buffer(201 * 512, 0xEE);
    if (!f.blocks) {
        EXPECT_EQ(api->readBlockData(h(), nullptr, 0, buffer.data(), 1), COSRet::NOT_SUPPORTED);
        EXPECT_EQ(api->writeBlockData(h(), nullptr, 0, buffer.data(), 1), COSRet::NOT_SUPPORTED);
        EXPECT_EQ(Sent(), 0u);
        return;
    }
    const uint32_t first = static_cast<uint32_t>(f.baseSector);
    d.SetDataSector(first, Bytes(512, 0x5A));
    ASSERT_EQ(api->readBlockData(h(), nullptr, 0, buffer.data(), 1), COSRet::OK);
    auto reads = Events(Kind::SectorRead);
    ASSERT_EQ(reads.size(), 1u);
    // Read command: 3C 02 05, the start sector (caller's start plus baseSector) little-endian in
    // bytes 3 to 6, and the sector count at byte 7.
    Bytes cdb = SectorCdb({0x3C, 0x02, 0x05});
    PutLe(cdb, 3, f.baseSector, 4);
    cdb[7] = 0x01;
    EXPECT_EQ(reads[0].cdb, cdb);  // ReriVuda: 3C 02 05 00 00 08 00 01 00 ...
    EXPECT_EQ(reads[0].recvCapacity, 512u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 512), Bytes(512, 0x5A));
    EXPECT_EQ(buffer[512], 0xEE);

    Clear();
    const Bytes data(3 * 512, 0x3C);
    // Writing 3 sectors at 10 lands at first + 10 through first + 12, and the last one is checked.
    ASSERT_EQ(api->writeBlockData(h(), nullptr, 10, data.data(), 3), COSRet::OK);
    const auto writes = Events(Kind::SectorWrite);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].sector, first + 10);
    EXPECT_EQ(writes[0].count, 3u);
    EXPECT_EQ(d.DataSector(first + 12), Bytes(512, 0x3C));
    // 200 sectors can be read with a null buffer, and 199 can be written. Reading 201 or writing
    // 200 is refused below.
    ASSERT_EQ(api->readBlockData(h(), nullptr, 0, nullptr, 200), COSRet::OK) << "200 sectors, no buffer";
    ASSERT_EQ(api->writeBlockData(h(), nullptr, 0, buffer.data(), 199), COSRet::OK);

    Clear();
    // For ReriVuda, 0x100000000 - 0x80000 = 0xFFF80000. Adding the base gives 2^32, which does not
    // fit in 32 bits. None of the refusals below reach the device.
    const uint64_t topStart = 0x100000000ull - f.baseSector;  // start + base reaches 2^32
    EXPECT_EQ(api->readBlockData(h(), nullptr, topStart, buffer.data(), 1), COSRet::ARGUMENTBAD);
    EXPECT_EQ(api->writeBlockData(h(), nullptr, topStart, buffer.data(), 1), COSRet::ARGUMENTBAD);
    EXPECT_EQ(api->readBlockData(h(), nullptr, topStart - 1, buffer.data(), 2), COSRet::ARGUMENTBAD)
        << "the range passes 2^32";
    EXPECT_EQ(api->readBlockData(h(), nullptr, UINT64_MAX, buffer.data(), 1), COSRet::ARGUMENTBAD);
    EXPECT_EQ(api->readBlockData(h(), nullptr, 0, buffer.data(), 0x100000000ull), COSRet::ARGUMENTBAD);
    EXPECT_EQ(api->readBlockData(h(), nullptr, 0, buffer.data(), 201), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(api->writeBlockData(h(), nullptr, 0, buffer.data(), 200), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(api->writeBlockData(h(), nullptr, 0, nullptr, 1), COSRet::ARGUMENTBAD);
    EXPECT_EQ(Sent(), 0u);

    // A read answered with fewer bytes than asked.
    d.SetBlockHandler([](const Bytes& cdb, bool write, const Bytes&, Bytes* answer) {
        // Sector reads are answered one byte short. The call must fail without copying any of the
        // 511 bytes.
        if (write || cdb[0] != 0x3C || cdb[1] != 0x02) return false;
        *answer = Bytes(511, 0x11);
        return true;
    });
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    EXPECT_EQ(api->readBlockData(h(), nullptr, 0, buffer.data(), 1), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(buffer[0], 0xEE) << "nothing copied";
    d.SetBlockHandler(nullptr);
}

// ---- without sender or parser -----------------------------------------------------------

template <class Base, class Sender>
struct DiskNoParser : Base {
    // Frees the parser the base object holds and nulls it, so calls reach the missing-parser path.
    explicit DiskNoParser(Sender* sender) : Base(sender) {
        delete this->m_parser;
        this->m_parser = nullptr;
    }
};

// Without a sender every call returns BASEAPI_INVALID, and without a parser RECV_PARSER_INVALID.
// These come before argument checks: lun 9, a null count and start UINT64_MAX would otherwise be
// refused differently.
TEST(DiskSectorDiskObjects, WithoutSenderOrParser) {
    BaseAPIEx_TulmQX tulm;
    BaseAPIEx_ReriVuda reriVuda;
    DiskAPI_FPDiskType2 noSender(nullptr, true);
    DiskNoParser<DiskAPI_FPDiskMVRQ, BaseAPIEx_Tulm> noParser(&tulm);
    DiskAPI_ReriVuda secureNoSender(nullptr);
    DiskNoParser<DiskAPI_Safe2Disk, BaseAPIEx_ReriVuda> secureNoParser(&reriVuda);
    _COSAPI_LunInfo lun = {};
    uint64_t n = 1;
    uint8_t status = 0;
    unsigned char sector[512];
    for (auto row : {std::pair<DiskAPI*, uint32_t>{&noSender, COSRet::BASEAPI_INVALID},
                     {&noParser, COSRet::RECV_PARSER_INVALID}}) {
        DiskAPI* a = row.first;
        EXPECT_EQ(a->getSectorSize(nullptr, nullptr, nullptr), row.second);
        EXPECT_EQ(a->lockDisk(nullptr, nullptr, 1), row.second);
        EXPECT_EQ(a->unlockDisk(nullptr, nullptr, 9), row.second) << "before the lun";
        EXPECT_EQ(a->getPartitionInfo(nullptr, nullptr, &lun, nullptr), row.second);
        EXPECT_EQ(a->getLockStatus(nullptr, nullptr, 9, &status), row.second);
    }
    // Zero records and null data still get BASEAPI_INVALID, so the sender check comes first here
    // too.
    EXPECT_EQ(noSender.setPartitionInfo(nullptr, nullptr, nullptr, 0), COSRet::BASEAPI_INVALID);
    for (auto row : {std::pair<DiskAPI*, uint32_t>{&secureNoSender, COSRet::BASEAPI_INVALID},
                     {&secureNoParser, COSRet::RECV_PARSER_INVALID}}) {
        EXPECT_EQ(row.first->readBlockData(nullptr, nullptr, UINT64_MAX, sector, 500), row.second);
        EXPECT_EQ(row.first->writeBlockData(nullptr, nullptr, 0, nullptr, 1), row.second);
        EXPECT_EQ(row.first->getPartitionInfo(nullptr, nullptr, &lun, &n), row.second);
    }
}

// The pause after a lock is real: measured once, on the monotonic clock.
TEST(DiskSectorDiskObjects, LockPausesAfterTheWrite) {
    // Built outside the fixture, so no PauseHook replaces the sleep and g_pauses is null. The rig
    // supplies only the fake disk and its handle, and the lock must take at least 512 ms of real
    // time.
    SectorDiskRig rig(221, Bytes(), SectorDiskRig::Objects());
    BaseAPIEx_TulmQX sender;
    DiskAPI_FPDiskBase api(&sender, false);
    rig.disk().SetLockState(1, 0x55, 0xAA);
    const uint64_t start = CommUtil_GetMonotonicMs();
    ASSERT_EQ(api.lockDisk(rig.handle(), nullptr, 1), COSRet::OK);
    EXPECT_GE(CommUtil_GetMonotonicMs() - start, 512u);
    EXPECT_EQ(rig.disk().EventsOf(Kind::ControlWrite).size(), 1u);
}

}  // namespace
