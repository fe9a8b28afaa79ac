// Fingerprint objects of the sector disks against the fake disk: through the
// facade on the connections of COS types 177 (plain), 22, 29, 30 and 17
// (under key A), and FPAPI_TulmDisk on its own sender (under key B). Each
// family runs the case table on one connection; each case starts from a
// fresh fingerprint side of the disk.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_Tulm.h"
#include "COSAPI/fingerprint/FPAPI_FPDiskMVRQ.h"
#include "COSAPI/fingerprint/FPAPI_SectorDisk.h"
#include "sector_disk_cases.h"

namespace {

namespace disk = qvtest::disk;
using Bytes = disk::Bytes;
using qvtest::Commands;
using qvtest::DiskCommand;
using qvtest::DiskFingers;
using qvtest::FakeDisk;
using qvtest::SectorDiskFamily;
using qvtest::SectorDiskRig;
using Kind = FakeDisk::Event::Kind;

// Zeroed first, so every field except type and index is 0 and cannot leak stack bytes into the
// requests the cases compare.
_COSAPI_FPRecord Index(uint64_t slot) {
    _COSAPI_FPRecord r;
    memset(&r, 0, sizeof(r));
    r.type = COSAPI_FPDATA_INDEX;
    r.index = slot;
    return r;
}

// A data-type record with nothing else set. Operations that take slots must refuse it, and the
// state calls must overwrite it with an index record; the cases check that its type changes to
// COSAPI_FPDATA_INDEX.
_COSAPI_FPRecord EmptyDataRecord() {
    _COSAPI_FPRecord r;
    memset(&r, 0, sizeof(r));
    r.type = COSAPI_FPDATA_DATA;
    return r;
}

// Zeroed apart from the record, so only the record decides whether the host-slot enrolment accepts
// the message.
_COSAPI_EnrollFPMessage EnrollMessage(_COSAPI_FPRecord record) {
    _COSAPI_EnrollFPMessage m;
    memset(&m, 0, sizeof(m));
    m.record = record;
    return m;
}

// A 33-byte name entry: byte 0 holds the length and bytes 1 to 32 hold the name, zero-padded.
// NameEntry("Alice") gives 05 'A' 'l' 'i' 'c' 'e' followed by 27 zeros. A non-negative lengthByte
// replaces byte 0 to build broken entries, e.g. NameEntry("x", 33) claims 33 characters but
// carries one.
Bytes NameEntry(const std::string& name, int lengthByte = -1) {
    Bytes e(33, 0x00);
    e[0] = static_cast<uint8_t>(lengthByte >= 0 ? lengthByte : name.size());
    std::copy(name.begin(), name.end(), e.begin() + 1);
    return e;
}

// The shared COS-type families plus one built directly. The lambda hands FPAPI_TulmDisk the raw
// sender pointer, and Objects keeps ownership of the sender through o.sender. That family runs
// under key B.
std::vector<SectorDiskFamily> Families() {
    std::vector<SectorDiskFamily> f = qvtest::FingerprintDiskCOSTypes();
    f.push_back({"TulmOwnSender", 0, 221, disk::kKeyB, false, [] {
                     SectorDiskRig::Objects o;
                     auto* sender = new BaseAPIEx_Tulm();
                     o.sender.reset(sender);
                     o.fp = std::make_unique<FPAPI_TulmDisk>(sender);
                     return o;
                 }});
    return f;
}

// One case: a name and a body run on the family's rig and a fresh finger side.
struct Case {
    // Shown by SCOPED_TRACE, so a failure names the case and the family.
    const char* name;
    // The rig is shared by every case of a family on one connection. DiskFingers is rebuilt for
    // each case.
    std::function<void(SectorDiskRig&, DiskFingers&)> run;
};

// Cases of every family.
const std::vector<Case>& CommonCases() {
    // Static, so the table is built once and reused by every family. Each lambda touches only the
    // rig and finger side it is given.
    static const std::vector<Case> cases = {
        {"VerifyStateWithThreeSlots",
         [](SectorDiskRig& r, DiskFingers& f) {
             // Verify sends 0x02 with no data and reads no reply (the only event is the command).
             // The results start as data records, so the loop below proves the state call rewrites
             // both type and index with the matched slots 3, 5 and 9.
             f.matched = {3, 5, 9};
             ASSERT_EQ(r.VerifyFP(nullptr), COSRet::OK);
             EXPECT_EQ(Commands(r.disk()), (std::vector<DiskCommand>{{0x02, {}}}));
             EXPECT_EQ(qvtest::Kinds(r.disk()), (std::vector<Kind>{Kind::Command})) << "written alone";
             _COSAPI_VerifyFPResult results[3];
             for (auto& res : results) res.record = EmptyDataRecord();
             uint64_t count = 3;
             ASSERT_EQ(r.GetVerifyFPState(results, &count), COSRet::OK);
             EXPECT_EQ(count, 3u);
             for (int i = 0; i < 3; i++) {
                 EXPECT_EQ(results[i].record.type, COSAPI_FPDATA_INDEX);
                 EXPECT_EQ(results[i].record.index, f.matched[i]);
             }
             // A new verify precedes each further poll. With room for 2 of the 3 matches the call
             // refuses and raises count to the 3 needed.
             ASSERT_EQ(r.VerifyFP(nullptr), COSRet::OK);
             count = 2;
             EXPECT_EQ(r.GetVerifyFPState(results, &count), COSRet::BUFFER_TOO_SMALL);
             EXPECT_EQ(count, 3u);
             ASSERT_EQ(r.VerifyFP(nullptr), COSRet::OK);
             count = 0;
             // Null results with count 0 is a length query: OK, and count becomes 3.
             EXPECT_EQ(r.GetVerifyFPState(nullptr, &count), COSRet::OK);
             EXPECT_EQ(count, 3u);
             // Comparing the send counts shows the null count is refused before anything reaches
             // the transport.
             const size_t sent = r.transport().Sends().size();
             EXPECT_EQ(r.GetVerifyFPState(results, nullptr), COSRet::ARGUMENTBAD);
             EXPECT_EQ(r.transport().Sends().size(), sent);
         }},
        {"VerifyStateWaitingAndNoMatch",
         [](SectorDiskRig& r, DiskFingers& f) {
             // The status set here is reported as DEV_FP_COMMON_ERROR. One busy read makes the
             // first poll DEV_WAITING. Exactly two reply reads prove that each poll reads once and
             // never resends the command.
             f.verifyStatus = 0x01;
             ASSERT_EQ(r.VerifyFP(nullptr), COSRet::OK);
             r.disk().SetBusyReads(1);
             uint64_t count = 0;
             EXPECT_EQ(r.GetVerifyFPState(nullptr, &count), COSRet::DEV_WAITING);
             EXPECT_EQ(r.GetVerifyFPState(nullptr, &count), COSRet::DEV_FP_COMMON_ERROR);
             EXPECT_EQ(r.disk().EventsOf(Kind::ReplyRead).size(), 2u) << "one read per poll";
         }},
        {"ListCountsWithoutRecords",
         [](SectorDiskRig& r, DiskFingers& f) {
             // Slots {1, 4}. A null record array asks only for the count (2). Room for 1 refuses
             // and raises count to 2. Room for 4 fills two index records and lowers count to 2.
             // The null count is refused unsent, so three calls produce three list commands 0x05.
             f.slots = {1, 4};
             uint64_t count = 0;
             ASSERT_EQ(r.GetFPList(nullptr, &count), COSRet::OK);
             EXPECT_EQ(count, 2u);
             _COSAPI_FPRecord records[4] = {};
             count = 1;
             EXPECT_EQ(r.GetFPList(records, &count), COSRet::BUFFER_TOO_SMALL);
             EXPECT_EQ(count, 2u);
             count = 4;
             ASSERT_EQ(r.GetFPList(records, &count), COSRet::OK);
             EXPECT_EQ(count, 2u);
             EXPECT_EQ(records[0].type, COSAPI_FPDATA_INDEX);
             EXPECT_EQ(records[0].index, 1u);
             EXPECT_EQ(records[1].index, 4u);
             EXPECT_EQ(r.GetFPList(records, nullptr), COSRet::ARGUMENTBAD);
             EXPECT_EQ(Commands(r.disk()), (std::vector<DiskCommand>(3, {0x05, {}})));
         }},
        {"DeleteStopsAtADataRecord",
         [](SectorDiskRig& r, DiskFingers& f) {
             // Records are handled in order. Index 1 is deleted with 0x03 01, then the data record
             // stops the run with ARGUMENTBAD, so slot 3 is never sent and stays.
             f.slots = {1, 3};
             const _COSAPI_FPRecord records[] = {Index(1), EmptyDataRecord(), Index(3)};
             EXPECT_EQ(r.DeleteFP(records, 3), COSRet::ARGUMENTBAD);
             EXPECT_EQ(Commands(r.disk()), (std::vector<DiskCommand>{{0x03, {0x01}}}));
             EXPECT_EQ(f.slots, (std::set<uint8_t>{3}));
         }},
        {"DeleteRefusesASlotAbove255",
         [](SectorDiskRig& r, DiskFingers& f) {
             // 256 does not fit the one-byte slot field; truncated it would be 00 and delete slot
             // 0. It is refused after slot 2 has already gone, so only slot 0 remains.
             f.slots = {0, 2};
             const _COSAPI_FPRecord records[] = {Index(2), Index(256)};
             EXPECT_EQ(r.DeleteFP(records, 2), COSRet::ARGUMENTBAD);
             EXPECT_EQ(Commands(r.disk()), (std::vector<DiskCommand>{{0x03, {0x02}}})) << "256 never goes as 00";
             EXPECT_EQ(f.slots, (std::set<uint8_t>{0}));
         }},
        {"DeleteAllAndNothing",
         [](SectorDiskRig& r, DiskFingers& f) {
             // A zero count with a record is a no-op: OK and nothing sent. A null array with zero
             // count sends 0x03 with no slot byte, which empties every slot.
             f.slots = {0, 7};
             const _COSAPI_FPRecord one = Index(7);
             EXPECT_EQ(r.DeleteFP(&one, 0), COSRet::OK);
             EXPECT_TRUE(r.transport().Sends().empty());
             EXPECT_EQ(r.DeleteFP(nullptr, 0), COSRet::OK);
             EXPECT_EQ(Commands(r.disk()), (std::vector<DiskCommand>{{0x03, {}}}));
             EXPECT_TRUE(f.slots.empty());
         }},
        {"FingerVerifyState",
         [](SectorDiskRig& r, DiskFingers& f) {
             // The slot goes in the high nibble: 3 becomes 0x30 and 4 becomes 0x40. 16 would shift
             // to 0x100, whose byte 0x00 asks about slot 0, so it is refused and state stays 7.
             // "Not verified" is OK with state 0. A null state is refused without a command.
             f.verifiedFingers = {3};
             uint8_t state = 7;
             const _COSAPI_FPRecord three = Index(3);
             ASSERT_EQ(r.GetFPVerifyState(&three, &state), COSRet::OK);
             EXPECT_EQ(state, 1);
             const _COSAPI_FPRecord four = Index(4);
             ASSERT_EQ(r.GetFPVerifyState(&four, &state), COSRet::OK) << "not verified is an answer";
             EXPECT_EQ(state, 0);
             const _COSAPI_FPRecord sixteen = Index(16);
             state = 7;
             EXPECT_EQ(r.GetFPVerifyState(&sixteen, &state), COSRet::ARGUMENTBAD) << "16 would ask about slot 0";
             EXPECT_EQ(state, 7);
             EXPECT_EQ(r.GetFPVerifyState(&three, nullptr), COSRet::ARGUMENTBAD);
             EXPECT_EQ(Commands(r.disk()), (std::vector<DiskCommand>{{0x51, {0x30}}, {0x51, {0x40}}}));
         }},
        {"WriteName",
         [](SectorDiskRig& r, DiskFingers& f) {
             // The header is a big-endian offset and length, then the entry. Slot 2 starts at 2 ×
             // 33 = 66 = 0x0042, and the length is 0x0021 (33). The fake disk then stores exactly
             // that entry for slot 2.
             const _COSAPI_FPRecord two = Index(2);
             ASSERT_EQ(r.WriteFPName(&two, "Alice"), COSRet::OK);
             Bytes want = {0x00, 0x42, 0x00, 0x21};
             const Bytes entry = NameEntry("Alice");
             want.insert(want.end(), entry.begin(), entry.end());
             EXPECT_EQ(Commands(r.disk()), (std::vector<DiskCommand>{{0x57, want}}));
             EXPECT_EQ(f.names[2], entry);

             // Clearing events leaves only this write in Commands. Slot 1985 starts at 1985 × 33 =
             // 65505 = 0xFFE1, the last whole entry below 65536, and a 32-character name gives a
             // length byte of 32.
             r.disk().ClearEvents();
             const _COSAPI_FPRecord last = Index(1985);
             ASSERT_EQ(r.WriteFPName(&last, std::string(32, 'n').c_str()), COSRet::OK);
             const auto cmds = Commands(r.disk());
             ASSERT_EQ(cmds.size(), 1u);
             EXPECT_EQ(Bytes(cmds[0].data.begin(), cmds[0].data.begin() + 5), (Bytes{0xFF, 0xE1, 0x00, 0x21, 32}));

             r.disk().ClearEvents();
             // Transfers are cleared so the final check covers only the refused calls. A
             // 33-character name, slot 1986 (offset 65538, past 16 bits), a data record and a null
             // name all fail before sending.
             r.transport().ClearTransfers();
             EXPECT_EQ(r.WriteFPName(&two, std::string(33, 'n').c_str()), COSRet::ARGUMENTBAD);
             const _COSAPI_FPRecord beyond = Index(1986);
             EXPECT_EQ(r.WriteFPName(&beyond, "x"), COSRet::ARGUMENTBAD) << "its offset passes 16 bits";
             const _COSAPI_FPRecord data = EmptyDataRecord();
             EXPECT_EQ(r.WriteFPName(&data, "x"), COSRet::ARGUMENTBAD);
             EXPECT_EQ(r.WriteFPName(&two, nullptr), COSRet::ARGUMENTBAD);
             EXPECT_TRUE(r.transport().Sends().empty());
         }},
        {"ReadName",
         [](SectorDiskRig& r, DiskFingers& f) {
             // The read sends the same offset and length header as the write, with no entry. The
             // returned length 6 counts the five characters plus the terminating zero that
             // std::string("Alice", 6) includes.
             f.names[2] = NameEntry("Alice");
             const _COSAPI_FPRecord two = Index(2);
             char name[64];
             memset(name, 'x', sizeof(name));
             uint64_t length = sizeof(name);
             ASSERT_EQ(r.ReadFPName(&two, name, &length), COSRet::OK);
             EXPECT_EQ(length, 6u);
             EXPECT_EQ(std::string(name, 6), std::string("Alice", 6));
             EXPECT_EQ(Commands(r.disk()), (std::vector<DiskCommand>{{0x56, {0x00, 0x42, 0x00, 0x21}}}));
             // A capacity of 5, one short of 6, is refused and the length is left at 5 rather than
             // raised to the need, unlike the list. A null buffer is refused.
             length = 5;
             EXPECT_EQ(r.ReadFPName(&two, name, &length), COSRet::BUFFER_TOO_SMALL);
             EXPECT_EQ(length, 5u) << "not written back";
             EXPECT_EQ(r.ReadFPName(&two, nullptr, &length), COSRet::ARGUMENTBAD);
         }},
        {"ReadNameRefusesABrokenEntry",
         [](SectorDiskRig& r, DiskFingers&) {
             // Two malformed replies: 32 bytes instead of 33, and a length byte of 33 beyond the
             // 32-character field. Both are RECEIVE_DATA_INVALID and leave the caller's length
             // untouched.
             const _COSAPI_FPRecord two = Index(2);
             char name[64];
             uint64_t length = sizeof(name);
             const Bytes alice = NameEntry("Alice");
             r.disk().SetCommandHandler(0x56, [alice](const disk::Request&) {
                 return FakeDisk::Reply{0x00, Bytes(alice.begin(), alice.begin() + 32)};
             });
             EXPECT_EQ(r.ReadFPName(&two, name, &length), COSRet::RECEIVE_DATA_INVALID) << "32 of 33 bytes";
             r.disk().SetCommandHandler(0x56, [](const disk::Request&) {
                 return FakeDisk::Reply{0x00, NameEntry(std::string(32, 'z'), 33)};
             });
             EXPECT_EQ(r.ReadFPName(&two, name, &length), COSRet::RECEIVE_DATA_INVALID) << "length byte 33";
             EXPECT_EQ(length, sizeof(name));
         }},
        {"CalibrateWholeAbortAlone",
         [](SectorDiskRig& r, DiskFingers&) {
             // Calibration sends 0x07 and reads its reply. Abort sends 0x04 and reads none. The
             // reply status set by the handler below comes back as DEV_STORAGE_ERROR.
             ASSERT_EQ(r.CalibrateFP(), COSRet::OK);
             ASSERT_EQ(r.AbortFP(), COSRet::OK);
             EXPECT_EQ(Commands(r.disk()), (std::vector<DiskCommand>{{0x07, {}}, {0x04, {}}}));
             EXPECT_EQ(qvtest::Kinds(r.disk()), (std::vector<Kind>{Kind::Command, Kind::ReplyRead, Kind::Command}));
             r.disk().SetCommandHandler(0x07, [](const disk::Request&) { return FakeDisk::Reply{0x0C, {}}; });
             EXPECT_EQ(r.CalibrateFP(), COSRet::DEV_STORAGE_ERROR);
         }},
    };
    return cases;
}

// Cases of the families whose disk chooses the slot.
const std::vector<Case>& SnapshotCases() {
    static const std::vector<Case> cases = {
        {"EnrollSnapshotsThenWrites",
         [](SectorDiskRig& r, DiskFingers& f) {
             // Enrolment first lists the slots as a snapshot (0x05 with its reply), then sends
             // 0x01 without reading a reply. A null message is accepted because nothing in it is
             // read.
             f.slots = {0, 1};
             ASSERT_EQ(r.EnrollFP(nullptr), COSRet::OK) << "the message is not read";
             EXPECT_EQ(Commands(r.disk()), (std::vector<DiskCommand>{{0x05, {}}, {0x01, {}}}));
             EXPECT_EQ(qvtest::Kinds(r.disk()), (std::vector<Kind>{Kind::Command, Kind::ReplyRead, Kind::Command}))
                 << "no reply read after the enrol command";
         }},
        {"EnrollStateWaitingThenTheNewRecord",
         [](SectorDiskRig& r, DiskFingers& f) {
             // One busy read gives DEV_WAITING after a single read and no list. The next poll
             // lists again and reports slot 2, the one slot missing from the snapshot {0, 1}, as
             // an index record.
             f.slots = {0, 1};
             ASSERT_EQ(r.EnrollFP(nullptr), COSRet::OK);
             r.disk().ClearEvents();
             r.disk().SetBusyReads(1);
             _COSAPI_FPRecord record = EmptyDataRecord();
             EXPECT_EQ(r.GetEnrollFPState(&record), COSRet::DEV_WAITING);
             EXPECT_EQ(qvtest::Kinds(r.disk()), (std::vector<Kind>{Kind::ReplyRead})) << "one read, no list";
             ASSERT_EQ(r.GetEnrollFPState(&record), COSRet::OK);
             EXPECT_EQ(record.type, COSAPI_FPDATA_INDEX);
             EXPECT_EQ(record.index, 2u);
             EXPECT_EQ(Commands(r.disk()), (std::vector<DiskCommand>{{0x05, {}}}));
         }},
        {"EnrollStatePressCode",
         [](SectorDiskRig& r, DiskFingers& f) {
             // The enrol status set here maps to DEV_FP_GOOD_FINGER, and the caller's record keeps
             // index 99.
             f.enrollStatus = 0x21;
             ASSERT_EQ(r.EnrollFP(nullptr), COSRet::OK);
             _COSAPI_FPRecord record = Index(99);
             EXPECT_EQ(r.GetEnrollFPState(&record), COSRet::DEV_FP_GOOD_FINGER);
             EXPECT_EQ(record.index, 99u);
         }},
        {"SnapshotOverCapacity",
         [](SectorDiskRig& r, DiskFingers& f) {
             // 130 slots exceed the snapshot list, so enrolment stops with BUFFER_TOO_SMALL before
             // any enrol command. The snapshot stays empty, so the later state call treats slot 5
             // as new.
             for (unsigned s = 0; s < 130; s++) f.slots.insert(static_cast<uint8_t>(s));
             EXPECT_EQ(r.EnrollFP(nullptr), COSRet::BUFFER_TOO_SMALL);
             EXPECT_EQ(Commands(r.disk()), (std::vector<DiskCommand>{{0x05, {}}})) << "no enrol command";
             // The failed snapshot leaves an empty list: the next comparison
             // reads no record past the 128 of the list.
             f.slots = {5};
             ASSERT_EQ(r.VerifyFP(nullptr), COSRet::OK);
             _COSAPI_FPRecord record = Index(0);
             ASSERT_EQ(r.GetEnrollFPState(&record), COSRet::OK);
             EXPECT_EQ(record.index, 5u);
         }},
        {"EnrollStateTwoNewRecords",
         [](SectorDiskRig& r, DiskFingers& f) {
             // After this enrolment the state finds two records beyond the snapshot. It refuses
             // with BUFFER_TOO_SMALL, yet still copies the first, slot 0, into the record.
             ASSERT_EQ(r.EnrollFP(nullptr), COSRet::OK);
             f.slots.insert(9);
             _COSAPI_FPRecord record = Index(77);
             EXPECT_EQ(r.GetEnrollFPState(&record), COSRet::BUFFER_TOO_SMALL);
             EXPECT_EQ(record.index, 0u) << "the first new record is copied";
         }},
    };
    return cases;
}

// Cases of the MVRQ disk, where the host chooses the slot.
const std::vector<Case>& HostSlotCases() {
    static const std::vector<Case> cases = {
        {"EnrollRefusedWithoutAnIndexRecord",
         [](SectorDiskRig& r, DiskFingers&) {
             // The host-slot disk needs an index record in a message. A null message, a data
             // record and index 256 are all refused before anything is sent.
             EXPECT_EQ(r.EnrollFP(nullptr), COSRet::ARGUMENTBAD);
             const _COSAPI_EnrollFPMessage data = EnrollMessage(EmptyDataRecord());
             EXPECT_EQ(r.EnrollFP(&data), COSRet::ARGUMENTBAD);
             const _COSAPI_EnrollFPMessage wide = EnrollMessage(Index(256));
             EXPECT_EQ(r.EnrollFP(&wide), COSRet::ARGUMENTBAD) << "256 would enrol into slot 0";
             EXPECT_TRUE(r.transport().Sends().empty());
         }},
        {"EnrollReportsTheChosenIndex",
         [](SectorDiskRig& r, DiskFingers& f) {
             // Slot 7 goes with the enrol command itself (0x01 07) and no list is taken. The
             // finished state reports that same index after one waiting poll, and slot 7 is
             // stored.
             const _COSAPI_EnrollFPMessage seven = EnrollMessage(Index(7));
             ASSERT_EQ(r.EnrollFP(&seven), COSRet::OK);
             EXPECT_EQ(Commands(r.disk()), (std::vector<DiskCommand>{{0x01, {0x07}}})) << "no snapshot";
             r.disk().SetBusyReads(1);
             _COSAPI_FPRecord record = EmptyDataRecord();
             EXPECT_EQ(r.GetEnrollFPState(&record), COSRet::DEV_WAITING);
             ASSERT_EQ(r.GetEnrollFPState(&record), COSRet::OK);
             EXPECT_EQ(record.type, COSAPI_FPDATA_INDEX);
             EXPECT_EQ(record.index, 7u);
             EXPECT_EQ(f.slots, (std::set<uint8_t>{7}));
         }},
    };
    return cases;
}

class FPSectorDisk : public ::testing::TestWithParam<SectorDiskFamily> {
protected:
    // One rig per family, connected once. Each case resets events, busy reads and transfers and
    // gets new DiskFingers, so no case sees another's traffic or fingers. Afterwards the fake disk
    // must have logged no protocol errors.
    void Run(const std::vector<Case>& cases) {
        std::unique_ptr<SectorDiskRig> rig = GetParam().Rig();
        ASSERT_EQ(rig->connectResult(), COSRet::OK);
        ASSERT_NE(rig->fp(), nullptr);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            rig->disk().ClearEvents();
            rig->disk().SetBusyReads(0);
            rig->transport().ClearTransfers();
            DiskFingers fingers(rig->disk(), GetParam().typeLeads);
            c.run(*rig, fingers);
            EXPECT_TRUE(rig->disk().Errors().empty()) << ::testing::PrintToString(rig->disk().Errors());
        }
    }
    // COS type 17 is the family whose disk takes the slot from the host, so it gets the host-slot
    // table.
    bool HostSlot() const { return GetParam().cosType == 17; }
};

INSTANTIATE_TEST_SUITE_P(Families, FPSectorDisk, ::testing::ValuesIn(Families()), qvtest::FamilyName);

TEST_P(FPSectorDisk, CommonCases) {
    Run(CommonCases());
}

// Each family runs exactly one of the two enrolment tables.
TEST_P(FPSectorDisk, EnrolmentCases) {
    Run(HostSlot() ? HostSlotCases() : SnapshotCases());
}

// The objects refuse without a sender, then without a reply parser, before
// anything else.
struct NoParser : FPAPI_TulmDisk {
    // The base constructor's parser is deleted and nulled, so every call meets a valid sender but
    // no parser.
    explicit NoParser(BaseAPIEx_Tulm* sender) : FPAPI_TulmDisk(sender) {
        delete m_parser;
        m_parser = nullptr;
    }
};

// Every operation, even with null arguments, returns the missing-sender or missing-parser code,
// which shows these checks come before any argument check.
TEST(FPSectorDiskObjects, WithoutSenderOrParser) {
    BaseAPIEx_Tulm sender;
    FPAPI_TulmDisk noSender(nullptr);
    NoParser noParser(&sender);
    const struct {
        FPAPI* api;
        uint32_t want;
    } rows[] = {{&noSender, COSRet::BASEAPI_INVALID}, {&noParser, COSRet::RECV_PARSER_INVALID}};
    for (const auto& row : rows) {
        FPAPI* a = row.api;
        uint64_t count = 0;
        uint8_t state = 0;
        char name[40];
        const _COSAPI_FPRecord rec = Index(1);
        EXPECT_EQ(a->enrollFP(nullptr, nullptr, nullptr), row.want);
        EXPECT_EQ(a->getEnrollFPState(nullptr, nullptr, nullptr, nullptr), row.want);
        EXPECT_EQ(a->verifyFP(nullptr, nullptr, nullptr), row.want);
        EXPECT_EQ(a->getVerifyFPState(nullptr, nullptr, nullptr, nullptr, nullptr), row.want);
        EXPECT_EQ(a->abortFP(nullptr, nullptr), row.want);
        EXPECT_EQ(a->calibrateFP(nullptr, nullptr), row.want);
        EXPECT_EQ(a->getFPList(nullptr, nullptr, nullptr, &count), row.want);
        EXPECT_EQ(a->deleteFP(nullptr, nullptr, nullptr, 0), row.want);
        EXPECT_EQ(a->writeFPName(nullptr, nullptr, nullptr, nullptr), row.want);
        EXPECT_EQ(a->readFPName(nullptr, nullptr, &rec, name, &count), row.want);
        EXPECT_EQ(a->getFPVerifyState(nullptr, nullptr, nullptr, &state), row.want);
    }
    // The MVRQ object overrides enrolment and its state, so those two are checked without a sender
    // as well.
    FPAPI_FPDiskMVRQ mvrq(nullptr);
    EXPECT_EQ(mvrq.enrollFP(nullptr, nullptr, nullptr), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(mvrq.getEnrollFPState(nullptr, nullptr, nullptr, nullptr), COSRet::BASEAPI_INVALID);
    // Slots the families leave to the interface.
    EXPECT_EQ(noParser.verifyFP(nullptr, nullptr, uint16_t(1)), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(noParser.getEnrollFPData(nullptr, nullptr, nullptr, nullptr), COSRet::NOT_SUPPORTED);
}

// The name entry as the disk answers it.
TEST(FPSectorDiskObjects, NameEntry) {
    // readNameEntry needs length byte plus one for the terminator: an empty name needs 1, "Bob"
    // needs 4, and 32 characters need 33. A short buffer, a length byte over 32, or an entry other
    // than 33 bytes fails and leaves the length as passed.
    char name[40];
    const struct {
        Bytes entry;
        uint64_t capacity;
        uint32_t want;
        uint64_t length;
    } rows[] = {
        {NameEntry(""), 1, COSRet::OK, 1},
        {NameEntry("Bob"), 4, COSRet::OK, 4},
        {NameEntry("Bob"), 3, COSRet::BUFFER_TOO_SMALL, 3},
        {NameEntry(std::string(32, 'q')), 33, COSRet::OK, 33},
        {NameEntry("x", 33), 40, COSRet::RECEIVE_DATA_INVALID, 40},
        {Bytes(32, 0x01), 40, COSRet::RECEIVE_DATA_INVALID, 40},
        {{}, 40, COSRet::RECEIVE_DATA_INVALID, 40},
    };
    for (const auto& row : rows) {
        uint64_t length = row.capacity;
        EXPECT_EQ(FPAPI_SectorDisk::readNameEntry(row.entry.data(), row.entry.size(), name, &length), row.want)
            << ::testing::PrintToString(row.entry);
        EXPECT_EQ(length, row.length);
    }
}

}  // namespace
