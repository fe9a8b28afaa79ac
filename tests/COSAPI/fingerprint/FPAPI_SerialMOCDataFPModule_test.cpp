// The serial identity-record family against the simulated module with a
// storage area (and without one).
#include "COSAPI/fingerprint/FPAPI_SerialMOCDataFPModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/fingerprint/ActionManager.h"
#include "COSAPI/fingerprint/FPAPI_SerialMOCFPModule.h"
#include "action_clock.h"
#include "identity_records.h"
#include "process_random_probe.h"
#include "serial_fp_fixture.h"
#include "simmodule/storage_area.h"
#include "wait_util.h"

using namespace fptest;
namespace sim = qvtest::sim;

namespace {

using Mode = sim::StorageArea::Mode;

// A stored record that names index, whatever slot it is stored at.
Bytes StoredRecord(uint8_t uuidLen, const Bytes& uuid, uint16_t index) {
    // Builds the 64-byte stored form. Byte 0 is zero, bytes 1 and 2 hold the index low byte first,
    // byte 3 holds uuidLen, and bytes 4 to 63 hold the identity. For example, index 0x0105 gives
    // b[1]=0x05 and b[2]=0x01. At most 60 identity bytes are copied, so uuidLen can claim more
    // than is present, as the uuidLen 200 cases do.
    Bytes b(64, 0);
    b[1] = static_cast<uint8_t>(index);
    b[2] = static_cast<uint8_t>(index >> 8);
    b[3] = uuidLen;
    for (size_t i = 0; i < uuid.size() && i < 60; i++) b[4 + i] = uuid[i];
    return b;
}

// The well-formed case: the record names the slot it is stored at, and uuidLen is the identity's
// real size, for example 32 for a default-length SlotIdentity.
Bytes Stored(uint16_t slot, const Bytes& uuid) {
    return StoredRecord(static_cast<uint8_t>(uuid.size()), uuid, slot);
}

// Makes distinct, repeatable identity bytes seed + 11*i, wrapping at 256. Seed 3 gives 3, 14, 25,
// 36 and so on, so records planted for different slots can be told apart.
Bytes SlotIdentity(uint8_t seed, size_t n = 32) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(seed + 11 * i);
    return b;
}

}  // namespace

// Adds a simulated storage area and the data-record module to the serial fixture. Each test drives
// fp and then checks the simulator's request log, the finger model and the storage area's
// contents.
class SerialDataTest : public SerialModuleTest {
protected:
    void SetUp() override {
        // The storage area is installed in sim before the base SetUp runs. Tests may still switch
        // its mode or plant records afterwards.
        storage = sim::StorageArea::InstallIn(sim);
        SerialModuleTest::SetUp();
        // The module is built over the raw pointer from sender.get(), so it must not outlive the
        // fixture's sender.
        fp = std::make_unique<FPAPI_SerialMOCDataFPModule>(sender.get());
    }
    void TearDown() override {
        // fp is released before the base teardown, so it is gone before the rest of the fixture is
        // torn down.
        fp.reset();
        SerialModuleTest::TearDown();
    }

    // Enrolls slot with one press of finger and polls until it ends; the last
    // code and the record it gave.
    uint32_t Enroll(uint64_t slot, int finger, _COSAPI_FPRecord* record) {
        // Queues the press before the start. If the start fails, its code is returned and record
        // is left as passed in. Otherwise at most ten polls run; DEV_WAITING and
        // DEV_FP_GOOD_FINGER continue the loop, and any other code ends it.
        model->AddPress(Press::Finger(finger));
        _COSAPI_EnrollFPMessage m = EnrollOf(slot, 1);
        uint32_t ret = fp->enrollFP(hDev, nullptr, &m);
        if (ret != 0) return ret;
        for (int i = 0; i < 10; i++) {
            ret = fp->getEnrollFPState(hDev, nullptr, nullptr, record);
            if (ret != COSRet::DEV_WAITING && ret != COSRet::DEV_FP_GOOD_FINGER) break;
        }
        return ret;
    }

    // from must be at most the number of logged commands, since begin()+from is taken as it
    // stands.
    std::vector<uint8_t> CommandsSince(size_t from) const {
        std::vector<uint8_t> all = Commands();
        return std::vector<uint8_t>(all.begin() + static_cast<long>(from), all.end());
    }

    std::shared_ptr<sim::StorageArea> storage;
    std::unique_ptr<FPAPI_SerialMOCDataFPModule> fp;
};

// ---- storage area ----

TEST_F(SerialDataTest, ReadSortsTheSlotsAndReadsTheirWholeRange) {
    storage->SetRecord(3, Stored(3, SlotIdentity(3)));
    storage->SetRecord(5, Stored(5, SlotIdentity(5, 20)));
    std::vector<uint64_t> slots = {5, 3};
    std::vector<_UUIDRecord> records(2);
    // The slots come back sorted as 3, 5, and a single read covers 3 through 5 including the
    // unplanted 4. The offset is 3*64=192=0xC0 and the length is 3 records * 64 = 192, each sent
    // as two bytes high first.
    ASSERT_EQ(fp->readUUIDRecords(hDev, nullptr, slots, records), 0u);
    EXPECT_EQ(slots, (std::vector<uint64_t>{3, 5}));
    EXPECT_EQ(DataOf(sim::CMD_STORAGE_READ), (std::vector<Bytes>{{0x00, 0xC0, 0x00, 0xC0}}));
    ASSERT_EQ(records.size(), 2u);
    // Each _UUIDRecord is compared through its first 64 bytes, so its layout must match
    // StoredRecord's byte for byte.
    EXPECT_EQ(Bytes(reinterpret_cast<uint8_t*>(&records[0]), reinterpret_cast<uint8_t*>(&records[0]) + 64),
              Stored(3, SlotIdentity(3)));
    EXPECT_EQ(Bytes(reinterpret_cast<uint8_t*>(&records[1]), reinterpret_cast<uint8_t*>(&records[1]) + 64),
              Stored(5, SlotIdentity(5, 20)));
}

TEST_F(SerialDataTest, ReadPresentsDefaultsWhereNoRecordOfTheSlotIsStored) {
    // Each case must end in the default record for slot 7: flag 0, index 7, uuidLen 32 and the
    // default identity.
    struct Case {
        const char* what;
        Mode mode;
        Bytes stored;  // slot 7's bytes (empty: none planted)
    };
    // The four fallbacks are: no storage area at all, a record naming index 9 rather than 7, a
    // uuidLen of 200 past the 60-byte field, and an erased slot.
    const Case cases[] = {
        {"no storage area", Mode::None, {}},
        {"index 9 stored at slot 7", Mode::Storage, StoredRecord(32, SlotIdentity(1), 9)},
        {"uuidLen 200", Mode::Storage, StoredRecord(200, SlotIdentity(1, 60), 7)},
        {"erased", Mode::Storage, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        storage->SetMode(c.mode);
        // An empty stored value plants 64 bytes of 0xFF. Every case overwrites slot 7, so nothing
        // carries over from the case before.
        storage->SetRecord(7, c.stored.empty() ? Bytes(64, 0xFF) : c.stored);
        std::vector<uint64_t> slots = {7};
        std::vector<_UUIDRecord> records;
        ASSERT_EQ(fp->readUUIDRecords(hDev, nullptr, slots, records), 0u);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].flag, 0);
        EXPECT_EQ(uint16_t{records[0].index}, 7);
        EXPECT_EQ(records[0].uuidLen, 32);
        EXPECT_EQ(Bytes(records[0].uuid, records[0].uuid + 32), kDefaultIdentity);
        // Only with no storage area are the 28 bytes past the default identity checked to be zero.
        if (c.mode == Mode::None) {
            EXPECT_EQ(Bytes(records[0].uuid + 32, records[0].uuid + 60), Bytes(28, 0));
        }
    }
}

TEST_F(SerialDataTest, WriteReadsTheRangeFirstAndWritesItWhole) {
    // Slot 3 already holds a record, and the records to write are for slots 4 and 2, so slot 3
    // lies between them.
    storage->SetRecord(3, Stored(3, SlotIdentity(30)));
    std::vector<_UUIDRecord> records(2);
    UUIDRecord::makeDefault(4, &records[0]);
    records[0].uuid[0] = 0x44;
    UUIDRecord::makeDefault(2, &records[1]);
    ASSERT_EQ(fp->writeUUIDRecords(hDev, nullptr, records), 0u);
    EXPECT_EQ(uint16_t{records[0].index}, 2) << "sorted in place";
    // Read-modify-write: the whole range 2..4 is read first, and then one write sends it back.
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{sim::CMD_STORAGE_READ, sim::CMD_STORAGE_WRITE}));
    // Slot 2 starts at 2*64=128=0x80, and three records take 3*64=192=0xC0 bytes.
    EXPECT_EQ(DataOf(sim::CMD_STORAGE_READ), (std::vector<Bytes>{{0x00, 0x80, 0x00, 0xC0}}));
    // The write carries the same 4-byte offset and length, then slots 2, 3 and 4 in order. Slot
    // 3's bytes are the ones just read, and slot 4 keeps its changed first identity byte 0x44.
    Bytes want = {0x00, 0x80, 0x00, 0xC0};
    for (const Bytes& b : {Stored(2, kDefaultIdentity), Stored(3, SlotIdentity(30)), [] {
                               Bytes r = Stored(4, kDefaultIdentity);
                               r[4] = 0x44;
                               return r;
                           }()})
        want.insert(want.end(), b.begin(), b.end());
    EXPECT_EQ(DataOf(sim::CMD_STORAGE_WRITE), (std::vector<Bytes>{want}));
    EXPECT_EQ(storage->Record(3), Stored(3, SlotIdentity(30))) << "the slot between kept its record";

    // The single record of slot 2: 64 bytes read at offset 128, 4 + 64 written.
    sim.ClearLog();
    std::vector<_UUIDRecord> one(1);
    UUIDRecord::makeDefault(2, &one[0]);
    ASSERT_EQ(fp->writeUUIDRecords(hDev, nullptr, one), 0u);
    // A single slot is read as 0x40 = 64 bytes, and the write is that 4-byte header plus one
    // record.
    EXPECT_EQ(DataOf(sim::CMD_STORAGE_READ), (std::vector<Bytes>{{0x00, 0x80, 0x00, 0x40}}));
    ASSERT_EQ(DataOf(sim::CMD_STORAGE_WRITE).size(), 1u);
    EXPECT_EQ(DataOf(sim::CMD_STORAGE_WRITE)[0].size(), 4u + 64u);
}

TEST_F(SerialDataTest, WriteWithoutAStorageAreaWritesNothingAndGivesTheDefaultIdentity) {
    // With no storage area the read is still sent, but no write follows. The caller's record is
    // rewritten with the default identity in place of the 0x5A bytes.
    storage->SetMode(Mode::None);
    std::vector<_UUIDRecord> records(1);
    unsigned char uuid[32];
    memset(uuid, 0x5A, sizeof(uuid));
    UUIDRecord::make(9, uuid, &records[0]);
    ASSERT_EQ(fp->writeUUIDRecords(hDev, nullptr, records), 0u);
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{sim::CMD_STORAGE_READ}));
    EXPECT_EQ(Bytes(records[0].uuid, records[0].uuid + 32), kDefaultIdentity);
}

TEST_F(SerialDataTest, StorageFailuresAndShortReplies) {
    std::vector<uint64_t> slots = {1, 2};
    std::vector<_UUIDRecord> records;
    // Slots 1 and 2 need 128 bytes. One reply cut to 127 is refused as IN_DATA_INVALID.
    storage->ShortenNextRead(127);
    EXPECT_EQ(fp->readUUIDRecords(hDev, nullptr, slots, records), COSRet::IN_DATA_INVALID);
    // From here on every storage read answers status 0xE9, which maps to DEV_STORAGE_ERROR.
    sim.SetHandler(sim::CMD_STORAGE_READ, [](sim::State&, const Request&) { return sim::Reply::Status(0xE9); });
    EXPECT_EQ(fp->readUUIDRecords(hDev, nullptr, slots, records), COSRet::DEV_STORAGE_ERROR);
    slots.clear();
    // An empty slot list and an empty record list are both refused before anything is sent.
    EXPECT_EQ(fp->readUUIDRecords(hDev, nullptr, slots, records), COSRet::ARGUMENTBAD);
    std::vector<_UUIDRecord> none;
    EXPECT_EQ(fp->writeUUIDRecords(hDev, nullptr, none), COSRet::ARGUMENTBAD);
}

TEST_F(SerialDataTest, RangesBeyondSlot1023AreRefusedWithNothingSent) {
    // Slot 1024 starts at 1024*64=65536, which does not fit a two-byte offset. Slots 0..1023 need
    // 65536 bytes, which is past the two-byte length maximum of 65535.
    std::vector<uint64_t> slots = {1024};
    std::vector<_UUIDRecord> records;
    EXPECT_EQ(fp->readUUIDRecords(hDev, nullptr, slots, records), COSRet::ARGUMENTBAD);
    slots = {0, 1023};  // 65,536 bytes
    EXPECT_EQ(fp->readUUIDRecords(hDev, nullptr, slots, records), COSRet::ARGUMENTBAD);
    std::vector<_UUIDRecord> write(1);
    UUIDRecord::makeDefault(1024, &write[0]);
    EXPECT_EQ(fp->writeUUIDRecords(hDev, nullptr, write), COSRet::ARGUMENTBAD);
    _COSAPI_EnrollFPMessage m = EnrollOf(1024, 1);
    EXPECT_EQ(fp->enrollFP(hDev, nullptr, &m), COSRet::ARGUMENTBAD);
    // An index of 1024 is refused even when it is only compared. None of these refusals sends a
    // request.
    _COSAPI_FPRecord far = IndexRec(1024);
    _COSAPI_FPRecord near = IndexRec(1);
    EXPECT_EQ(fp->isFPRecordsEqual(hDev, nullptr, &far, &near), COSRet::ARGUMENTBAD);
    EXPECT_TRUE(sim.Requests().empty());
}

// ---- enrollment ----

TEST_F(SerialDataTest, CompletionWritesTheSlotsRecordAndReturnsItsIdentity) {
    // Two presses of finger 4 serve the two-press enrollment started below.
    model->AddPresses({Press::Finger(4), Press::Finger(4)});
    // 0x0105 & 0xFF is 5, so slot 5 is enrolled.
    _COSAPI_EnrollFPMessage m = EnrollOf(0x0105 & 0xFF, 2);
    ASSERT_EQ(fp->enrollFP(hDev, nullptr, &m), 0u);
    // The slot goes out as two bytes high first (0x00 0x05), then the press count 2, then two zero
    // bytes.
    EXPECT_EQ(DataOf(sim::CMD_ENROLL), (std::vector<Bytes>{{0x00, 0x05, 0x02, 0x00, 0x00}}));
    _COSAPI_FPRecord rec = AskData();
    // The first two polls each report a good finger, and the third poll completes.
    EXPECT_EQ(fp->getEnrollFPState(hDev, nullptr, nullptr, &rec), COSRet::DEV_FP_GOOD_FINGER);
    EXPECT_EQ(fp->getEnrollFPState(hDev, nullptr, nullptr, &rec), COSRet::DEV_FP_GOOD_FINGER);
    const size_t before = Commands().size();
    // The completing poll sends one state query, then reads and writes the slot's record in
    // storage.
    ASSERT_EQ(fp->getEnrollFPState(hDev, nullptr, nullptr, &rec), 0u);
    EXPECT_EQ(CommandsSince(before),
              (std::vector<uint8_t>{sim::CMD_STATE, sim::CMD_STORAGE_READ, sim::CMD_STORAGE_WRITE}));
    // Slot 5's record lies at 5*64=320=0x0140, and one record is 0x40 bytes.
    EXPECT_EQ(DataOf(sim::CMD_STORAGE_READ).back(), (Bytes{0x01, 0x40, 0x00, 0x40}));

    const Bytes stored = storage->Record(5);
    // The stored record has flag 0, index 5 low byte first, uuidLen 32, and zeros past the 32
    // identity bytes.
    EXPECT_EQ(stored[0], 0);
    EXPECT_EQ(stored[1], 5);
    EXPECT_EQ(stored[2], 0);
    EXPECT_EQ(stored[3], 32);
    EXPECT_EQ(Bytes(stored.begin() + 36, stored.end()), Bytes(28, 0));
    // The data record asked for comes back as slot 5 with the identity that was just stored, and
    // that identity is a fresh one, not the default.
    EXPECT_EQ(BytesOf(rec), IdentityRecord(5, IdentityOfStored(stored)));
    EXPECT_NE(IdentityOfStored(stored), kDefaultIdentity);

    // An index record asks for the slot alone.
    _COSAPI_FPRecord index;
    COSAPI_InitFPRecord(&index);
    // Polling again after completion still answers 0. With an index record asked for, it gives
    // slot 5 alone.
    ASSERT_EQ(fp->getEnrollFPState(hDev, nullptr, nullptr, &index), 0u);
    EXPECT_EQ(index.type, COSAPI_FPDATA_INDEX);
    EXPECT_EQ(index.index, 5u);
    COSAPI_FreeFPRecord(&rec);
}

TEST_F(SerialDataTest, EveryEnrollmentDrawsAFreshIdentityFromTheLibrarysSource) {
    // These counters record calls to srand and rand, so any use of the process's own generator
    // would show up as a change.
    const int srandBefore = SrandCalls();
    const int randBefore = RandCalls();
    // Two enrollments of one slot well within one second.
    std::vector<Bytes> identities;
    // Slot 8 is enrolled three times. Each returned identity must equal the one then stored, and
    // each must differ from the one before.
    for (int i = 0; i < 3; i++) {
        _COSAPI_FPRecord rec = AskData();
        ASSERT_EQ(Enroll(8, 2, &rec), 0u);
        identities.push_back(BytesOf(rec));
        EXPECT_EQ(BytesOf(rec), IdentityRecord(8, IdentityOfStored(storage->Record(8))));
        COSAPI_FreeFPRecord(&rec);
    }
    EXPECT_NE(identities[0], identities[1]);
    EXPECT_NE(identities[1], identities[2]);
    EXPECT_EQ(SrandCalls(), srandBefore) << "the process's generator is never seeded";
    EXPECT_EQ(RandCalls(), randBefore) << "nor drawn from";

    // The old identity no longer compares equal to the slot.
    _COSAPI_FPRecord old = DataRec(identities[0]);
    _COSAPI_FPRecord slot = IndexRec(8);
    EXPECT_EQ(fp->isFPRecordsEqual(hDev, nullptr, &old, &slot), COSRet::IN_DATA_INVALID);
    COSAPI_FreeFPRecord(&old);
}

TEST_F(SerialDataTest, WithoutAStorageAreaEveryIdentityIsTheDefault) {
    // With no storage area, completion writes nothing and every slot resolves to the default
    // identity.
    storage->SetMode(Mode::None);
    _COSAPI_FPRecord rec = AskData();
    ASSERT_EQ(Enroll(2, 1, &rec), 0u);
    EXPECT_EQ(BytesOf(rec), IdentityRecord(2, kDefaultIdentity));
    EXPECT_EQ(sim.CountOf(sim::CMD_STORAGE_WRITE), 0u);

    std::vector<_COSAPI_FPRecord> list(3);
    for (auto& r : list) COSAPI_InitFPRecord(&r);
    list[0] = AskData();
    // count goes in as the list's room, 3, and comes back as the number of used slots, 1.
    uint64_t count = list.size();
    ASSERT_EQ(fp->getFPList(hDev, nullptr, list.data(), &count), 0u);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(BytesOf(list[0]), IdentityRecord(2, kDefaultIdentity));

    _COSAPI_FPRecord slot = IndexRec(2);
    _COSAPI_FPRecord other = IndexRec(3);
    // The two records are equal because slot 2 also resolves to the default identity. Slots 2 and
    // 3 share that identity and differ only in the slot they name.
    EXPECT_EQ(fp->isFPRecordsEqual(hDev, nullptr, &rec, &slot), 0u);
    EXPECT_EQ(fp->isFPRecordsEqual(hDev, nullptr, &slot, &other), COSRet::IN_DATA_INVALID) << "slot bytes differ";
    COSAPI_FreeFPRecord(&rec);
    for (auto& r : list) COSAPI_FreeFPRecord(&r);
}

TEST_F(SerialDataTest, CompletionFailuresAndACompletionWithoutAStart) {
    // A poll that sees the module done with no start of ours writes nothing.
    sim.SetHandler(sim::CMD_STATE, [](sim::State&, const Request&) { return sim::Reply::Status(sim::ST_ENROLL_DONE); });
    _COSAPI_FPRecord rec = AskData();
    // With no start of its own, the poll answers DEV_STATE_INVALID and reads no storage.
    EXPECT_EQ(fp->getEnrollFPState(hDev, nullptr, nullptr, &rec), COSRet::DEV_STATE_INVALID);
    EXPECT_EQ(sim.CountOf(sim::CMD_STORAGE_READ), 0u);
    EXPECT_EQ(storage->Record(0), Bytes(64, 0xFF)) << "slot 0 untouched";

    // A short storage reply at completion is reported; the next poll tries again.
    _COSAPI_EnrollFPMessage m = EnrollOf(6, 1);
    ASSERT_EQ(fp->enrollFP(hDev, nullptr, &m), 0u);
    // The read made at completion for slot 6 is answered with only 10 bytes.
    storage->ShortenNextRead(10);
    EXPECT_EQ(fp->getEnrollFPState(hDev, nullptr, nullptr, &rec), COSRet::IN_DATA_INVALID);
    // No write follows the short reply. The next poll repeats the read and writes exactly once.
    EXPECT_EQ(storage->writes(), 0);
    EXPECT_EQ(fp->getEnrollFPState(hDev, nullptr, nullptr, &rec), 0u);
    EXPECT_EQ(storage->writes(), 1);
    EXPECT_EQ(BytesOf(rec), IdentityRecord(6, IdentityOfStored(storage->Record(6))));
    COSAPI_FreeFPRecord(&rec);
}

TEST_F(SerialDataTest, RefusedStartsKeepThePendingIdentity) {
    _COSAPI_FPRecord rec = AskData();
    // Slot 1 is enrolled to completion, and its returned record is kept as first.
    ASSERT_EQ(Enroll(1, 1, &rec), 0u);
    const Bytes first = BytesOf(rec);
    // The next start, for slot 9, is refused by the module with a storage error.
    model->FailNext(sim::CMD_ENROLL, sim::ST_STORAGE_ERROR);
    _COSAPI_EnrollFPMessage m = EnrollOf(9, 1);
    EXPECT_EQ(fp->enrollFP(hDev, nullptr, &m), COSRet::DEV_STORAGE_ERROR);
    // The forced done answer makes the poll complete again. It rewrites slot 1 with the same
    // identity, so the refused start replaced neither the pending slot nor its identity.
    sim.SetHandler(sim::CMD_STATE, [](sim::State&, const Request&) { return sim::Reply::Status(sim::ST_ENROLL_DONE); });
    ASSERT_EQ(fp->getEnrollFPState(hDev, nullptr, nullptr, &rec), 0u);
    EXPECT_EQ(BytesOf(rec), first) << "the same slot and identity written again";

    // An enrollment message carrying a data record is refused, and so is a null message. Neither
    // sends a request.
    _COSAPI_EnrollFPMessage bad = EnrollOf(1, 1);
    COSAPI_InitFPRecord_Data(&bad.record, first.data(), first.size());
    sim.ClearLog();
    EXPECT_EQ(fp->enrollFP(hDev, nullptr, &bad), COSRet::ARGUMENTBAD);
    EXPECT_EQ(fp->enrollFP(hDev, nullptr, nullptr), COSRet::ARGUMENTBAD);
    EXPECT_TRUE(sim.Requests().empty());
    COSAPI_FreeEnrollFPMessage(&bad);
    COSAPI_FreeFPRecord(&rec);
}

// ---- lists ----

TEST_F(SerialDataTest, ListInDataRecordModeGivesSlotAndIdentityOfEachUsedSlot) {
    // Slots 1, 3 and 9 get both a storage record and a stored finger in the model.
    storage->SetRecord(1, Stored(1, SlotIdentity(1)));
    storage->SetRecord(3, StoredRecord(200, SlotIdentity(3, 60), 3));  // uuidLen 200: the default
    storage->SetRecord(9, Stored(9, SlotIdentity(9, 5)));
    for (int slot : {1, 3, 9}) model->Store(slot, slot);

    std::vector<_COSAPI_FPRecord> list(4);
    for (auto& r : list) COSAPI_InitFPRecord(&r);
    list[0] = AskData();
    // list[2] holds a 3-byte data record beforehand, and filling the list replaces it.
    list[2] = DataRec(Bytes{7, 7, 7});  // released when the list is filled
    uint64_t count = list.size();
    ASSERT_EQ(fp->getFPList(hDev, nullptr, list.data(), &count), 0u);
    // Three used slots are reported. Slot 3 gives the default identity because its stored uuidLen
    // of 200 is rejected.
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(BytesOf(list[0]), IdentityRecord(1, SlotIdentity(1)));
    EXPECT_EQ(BytesOf(list[1]), IdentityRecord(3, kDefaultIdentity));
    EXPECT_EQ(BytesOf(list[2]), IdentityRecord(9, SlotIdentity(9, 5)));
    // 0x0040 = 64 is slot 1's offset, and 0x0240 = 576 = 9*64 covers slots 1 through 9, including
    // the unused ones.
    EXPECT_EQ(DataOf(sim::CMD_STORAGE_READ), (std::vector<Bytes>{{0x00, 0x40, 0x02, 0x40}}))
        << "slots 1..9 in one read";

    // A short list: BUFFER_TOO_SMALL with the count, no storage read.
    sim.ClearLog();
    // With room for 2 and 3 slots in use, the call answers BUFFER_TOO_SMALL and sets the needed
    // count. It is refused before any storage read.
    uint64_t small = 2;
    EXPECT_EQ(fp->getFPList(hDev, nullptr, list.data(), &small), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(small, 3u);
    EXPECT_EQ(sim.CountOf(sim::CMD_STORAGE_READ), 0u);

    // Index mode and the count alone.
    for (auto& r : list) COSAPI_FreeFPRecord(&r);
    // After the records are freed, the list is filled with index records, as list[2] shows.
    count = list.size();
    ASSERT_EQ(fp->getFPList(hDev, nullptr, list.data(), &count), 0u);
    EXPECT_EQ(list[2].type, COSAPI_FPDATA_INDEX);
    EXPECT_EQ(list[2].index, 9u);
    uint64_t only = 0;
    // A null list with a count gives the count alone. Both null gives BASEAPI_INVALID.
    ASSERT_EQ(fp->getFPList(hDev, nullptr, nullptr, &only), 0u);
    EXPECT_EQ(only, 3u);
    EXPECT_EQ(fp->getFPList(hDev, nullptr, nullptr, nullptr), COSRet::BASEAPI_INVALID);
    for (auto& r : list) COSAPI_FreeFPRecord(&r);
}

TEST_F(SerialDataTest, IndexTablesOfAnyLength) {
    // Command 0x1F answers the bit table 0x81, bits 0 and 7, which gives entries 0 and 7. Command
    // 0x1E answers three bytes with only bit 2 of byte 2 set, which gives 2*8+2=18.
    sim.SetHandler(0x1F, [](sim::State&, const Request&) { return sim::Reply::Ok({0x81}); });
    sim.SetHandler(0x1E, [](sim::State&, const Request&) { return sim::Reply::Ok({0x00, 0x00, 0x04}); });
    std::vector<_COSAPI_FPRecord> list(4);
    for (auto& r : list) COSAPI_InitFPRecord(&r);
    uint64_t count = list.size();
    // readIndexTable for table 0 decodes the 0x1F answer, and getFPListBios decodes the 0x1E
    // answer.
    ASSERT_EQ(fp->readIndexTable(hDev, nullptr, 0, list.data(), &count), 0u);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(list[0].index, 0u);
    EXPECT_EQ(list[1].index, 7u);
    count = list.size();
    ASSERT_EQ(fp->getFPListBios(hDev, nullptr, list.data(), &count), 0u);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(list[0].index, 18u);
    EXPECT_EQ(fp->getFPListBios(hDev, nullptr, list.data(), nullptr), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(fp->readIndexTable(hDev, nullptr, 0, list.data(), nullptr), COSRet::ARGUMENTBAD);
    // An empty table answer succeeds with a count of zero.
    sim.SetHandler(0x1F, [](sim::State&, const Request&) { return sim::Reply::Ok({}); });
    count = list.size();
    ASSERT_EQ(fp->readIndexTable(hDev, nullptr, 0, list.data(), &count), 0u);
    EXPECT_EQ(count, 0u);
}

// ---- verification ----

TEST_F(SerialDataTest, VerifyStartsAgainstIndexAndIdentityRecords) {
    // Turns on the module's list verification that mode 2 needs. The end of this test shows mode 2
    // refused without it.
    WithFeatures(true, false);
    struct Case {
        const char* what;
        uint32_t mode;
        std::vector<Bytes> records;  // empty Bytes: index record of the slot below
        std::vector<uint64_t> slots;
        uint64_t param;
        uint32_t code;
        uint8_t cmd;
        Bytes wire;
    };
    // Mode 1 sends 0x32 with the slot as two bytes high first, then the low 16 bits of
    // verifyParam. Slot 3 with 0x12345 gives 00 03 23 45, and an identity record supplies its own
    // slot. Mode 2 sends 0x33 with one byte per slot: 4, 9 and 200=0xC8. An identity of 1 or 63
    // bytes, a list slot of 256 and an index past 0xFFFF are each refused.
    const Case cases[] = {
        {"one identity of slot 3",
         1,
         {IdentityRecord(3, SlotIdentity(1))},
         {0},
         0x12345,
         0,
         0x32,
         {0x00, 0x03, 0x23, 0x45}},
        {"one index record", 1, {{}}, {0x0107}, 0, 0, 0x32, {0x01, 0x07, 0x00, 0x00}},
        {"a list of both", 2, {{}, IdentityRecord(9, SlotIdentity(2)), {}}, {4, 0, 200}, 0, 0, 0x33, {0x04, 0x09, 0xC8}},
        {"an empty list", 2, {}, {}, 0, 0, 0x33, {}},
        {"identity of one byte", 1, {Bytes{0x01}}, {0}, 0, COSRet::ARGUMENTBAD, 0, {}},
        {"identity of 63 bytes", 2, {IdentityRecord(1, SlotIdentity(3, 61))}, {0}, 0, COSRet::ARGUMENTBAD, 0, {}},
        {"a list slot past one byte", 2, {{}}, {256}, 0, COSRet::ARGUMENTBAD, 0, {}},
        {"an index past two bytes", 1, {{}}, {0x10003}, 0, COSRet::ARGUMENTBAD, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The log is cleared for each case, and the records are built fresh: an index record where
        // the case's Bytes is empty, otherwise a data record.
        sim.ClearLog();
        std::vector<_COSAPI_FPRecord> recs;
        for (size_t i = 0; i < c.records.size(); i++)
            recs.push_back(c.records[i].empty() ? IndexRec(c.slots[i]) : DataRec(c.records[i]));
        _COSAPI_VerifyFPMessage m;
        COSAPI_InitVerifyFPMessage(&m);
        m.mode = c.mode;
        if (c.mode == 1) {
            COSAPI_CopyFPRecord(&m.record, &recs[0]);
            m.verifyParam = c.param;
        } else {
            // none gives the empty list a non-null pointer alongside a count of 0.
            static _COSAPI_FPRecord none;
            m.list.records = recs.empty() ? &none : recs.data();
            m.list.count = recs.size();
        }
        EXPECT_EQ(fp->verifyFP(hDev, nullptr, &m), c.code);
        if (c.code == 0) {
            EXPECT_EQ(Commands(), (std::vector<uint8_t>{c.cmd}));
            EXPECT_EQ(DataOf(c.cmd), (std::vector<Bytes>{c.wire}));
        } else {
            // Every refused case must leave the log empty.
            EXPECT_TRUE(sim.Requests().empty());
        }
        if (c.mode == 1) COSAPI_FreeFPRecord(&m.record);
        for (auto& r : recs) COSAPI_FreeFPRecord(&r);
    }
    // The list form needs the module's list verification.
    WithFeatures(false, false);
    _COSAPI_VerifyFPMessage m;
    COSAPI_InitVerifyFPMessage(&m);
    m.mode = 2;
    EXPECT_EQ(fp->verifyFP(hDev, nullptr, &m), COSRet::NOT_SUPPORTED);
    // Mode 3 is neither the single nor the list form and is refused as ARGUMENTBAD.
    m.mode = 3;
    EXPECT_EQ(fp->verifyFP(hDev, nullptr, &m), COSRet::ARGUMENTBAD);
}

TEST_F(SerialDataTest, AMatchGivesTheMatchedSlotsIdentityAndScore) {
    // Slot 3 holds finger 7 in the model and SlotIdentity(33) in storage, and the module will
    // report a match score of 0x0123.
    storage->SetRecord(3, Stored(3, SlotIdentity(33)));
    model->Store(3, 7);
    model->SetMatchScore(0x0123);
    _COSAPI_VerifyFPMessage m;
    COSAPI_InitVerifyFPMessage(&m);
    m.mode = 1;
    COSAPI_InitFPRecord_Index(&m.record, 3);
    ASSERT_EQ(fp->verifyFP(hDev, nullptr, &m), 0u);

    _COSAPI_VerifyFPResult result;
    COSAPI_InitVerifyFPResult(&result);
    result.record = AskData();
    uint64_t count = 1;
    // With no press queued, the first poll answers DEV_WAITING.
    EXPECT_EQ(fp->getVerifyFPState(hDev, nullptr, nullptr, &result, &count), COSRet::DEV_WAITING);
    model->AddPress(Press::Finger(7));
    ASSERT_EQ(fp->getVerifyFPState(hDev, nullptr, nullptr, &result, &count), 0u);
    EXPECT_EQ(count, 1u);
    // A data record asked for gets the matched slot's identity from storage, along with the
    // module's score.
    EXPECT_EQ(BytesOf(result.record), IdentityRecord(3, SlotIdentity(33)));
    EXPECT_EQ(result.score, 0x0123u);
    COSAPI_FreeVerifyFPResult(&result);

    // Index results, the count alone, and a result array without room.
    _COSAPI_VerifyFPResult index;
    COSAPI_InitVerifyFPResult(&index);
    // Later polls still report the same match. With an index record asked for, they give slot 3.
    ASSERT_EQ(fp->getVerifyFPState(hDev, nullptr, nullptr, &index, &count), 0u);
    EXPECT_EQ(index.record.type, COSAPI_FPDATA_INDEX);
    EXPECT_EQ(index.record.index, 3u);
    count = 0;
    // A null result with a count of 0 succeeds and reports 1 result.
    ASSERT_EQ(fp->getVerifyFPState(hDev, nullptr, nullptr, nullptr, &count), 0u);
    EXPECT_EQ(count, 1u);
    const size_t polls = sim.CountOf(sim::CMD_STATE);
    count = 0;
    // A result array given a count of 0 is refused with the count set to 1, before any state query
    // is sent.
    EXPECT_EQ(fp->getVerifyFPState(hDev, nullptr, nullptr, &index, &count), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(sim.CountOf(sim::CMD_STATE), polls) << "refused before polling";
    // A null count is refused even though a result is given.
    EXPECT_EQ(fp->getVerifyFPState(hDev, nullptr, nullptr, &index, nullptr), COSRet::ARGUMENTBAD);
}

TEST_F(SerialDataTest, AVerifyReplyOfThreeBytesIsRefused) {
    // A match status carrying three data bytes is refused as RECEIVE_DATA_INVALID, and the
    // caller's record stays empty.
    sim.SetHandler(sim::CMD_STATE, [](sim::State&, const Request&) {
        return sim::Reply{sim::ST_VERIFY_MATCH, {0x00, 0x01, 0x02}, true};
    });
    _COSAPI_VerifyFPResult result;
    COSAPI_InitVerifyFPResult(&result);
    uint64_t count = 1;
    EXPECT_EQ(fp->getVerifyFPState(hDev, nullptr, nullptr, &result, &count), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(result.record.type, COSAPI_FPDATA_EMPTY);
}

// ---- comparison and deletion ----

TEST_F(SerialDataTest, RecordsCompareByIdentity) {
    // Slot 4 stores SlotIdentity(44), and id4 is its identity record.
    storage->SetRecord(4, Stored(4, SlotIdentity(44)));
    const Bytes id4 = IdentityRecord(4, SlotIdentity(44));
    Bytes longer = id4;
    longer.push_back(0x00);
    struct Case {
        const char* what;
        _COSAPI_FPRecord a, b;
        uint32_t code;
    };
    // Identical records compare equal, and index 4 resolves through storage to id4. A single extra
    // byte or a different identity makes them unequal. Lengths 0, 1 and 63 and an empty record are
    // refused outright.
    Case cases[] = {
        {"same identity", DataRec(id4), DataRec(id4), 0},
        {"index and its identity", IndexRec(4), DataRec(id4), 0},
        {"one extra byte", DataRec(id4), DataRec(longer), COSRet::IN_DATA_INVALID},
        {"another identity", DataRec(id4), DataRec(IdentityRecord(4, SlotIdentity(45))), COSRet::IN_DATA_INVALID},
        {"zero bytes", DataRec({}), DataRec(id4), COSRet::ARGUMENTBAD},
        {"one byte", DataRec(id4), DataRec({0x04}), COSRet::ARGUMENTBAD},
        {"63 bytes", DataRec(IdentityRecord(4, SlotIdentity(1, 61))), DataRec(id4), COSRet::ARGUMENTBAD},
        {"an empty record", IndexRec(4),
         [] {
             _COSAPI_FPRecord r;
             COSAPI_InitFPRecord(&r);
             return r;
         }(),
         COSRet::ARGUMENTBAD},
    };
    // Non-const because each case's records are freed after it runs.
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fp->isFPRecordsEqual(hDev, nullptr, &c.a, &c.b), c.code);
        COSAPI_FreeFPRecord(&c.a);
        COSAPI_FreeFPRecord(&c.b);
    }
    _COSAPI_FPRecord r = IndexRec(1);
    // A null second record is refused.
    EXPECT_EQ(fp->isFPRecordsEqual(hDev, nullptr, &r, nullptr), COSRet::ARGUMENTBAD);
}

TEST_F(SerialDataTest, DeleteNamesSlotsByIndexOrIdentity) {
    // Slots 1, 2 and 5 hold fingers in the model.
    for (int slot : {1, 2, 5}) model->Store(slot, slot);
    _COSAPI_FPRecord list[3] = {IndexRec(1), DataRec(IdentityRecord(2, SlotIdentity(2))), {}};
    COSAPI_InitFPRecord(&list[2]);
    // The whole call is refused on the empty third record, but slots 1 and 2 were already deleted.
    // Each went out as the slot two bytes high first and a count of 1, which leaves only slot 5.
    EXPECT_EQ(fp->deleteFP(hDev, nullptr, list, 3), COSRet::ARGUMENTBAD);
    EXPECT_EQ(DataOf(sim::CMD_DELETE), (std::vector<Bytes>{{0x00, 0x01, 0x00, 0x01}, {0x00, 0x02, 0x00, 0x01}}));
    EXPECT_EQ(model->Slots().size(), 1u);
    EXPECT_EQ(sim.CountOf(sim::CMD_STORAGE_WRITE), 0u) << "the storage area is not touched";
    // A null list with count 0 deletes every slot.
    ASSERT_EQ(fp->deleteFP(hDev, nullptr, nullptr, 0), 0u);
    EXPECT_TRUE(model->Slots().empty());
    // 0x10001 does not fit two bytes, so the delete is refused.
    _COSAPI_FPRecord wide = IndexRec(0x10001);
    EXPECT_EQ(fp->deleteFP(hDev, nullptr, &wide, 1), COSRet::ARGUMENTBAD);
    COSAPI_FreeFPRecord(&list[1]);
}

// ---- the other operations ----

TEST_F(SerialDataTest, ImagesCalibrationAbortAndSystemParameters) {
    model->SetImage(Bytes{1, 2, 3, 4});
    uint64_t len = 0;
    // Mode 2 with a null buffer reports the image length, 4, alone.
    ASSERT_EQ(fp->getSensorImage(hDev, nullptr, 2, nullptr, &len), 0u);
    EXPECT_EQ(len, 4u);
    unsigned char small[3];
    len = sizeof(small);
    // A 3-byte buffer is too small for the 4-byte image.
    EXPECT_EQ(fp->getSensorImage(hDev, nullptr, 0, small, &len), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 3u);
    unsigned char image[8];
    len = sizeof(image);
    ASSERT_EQ(fp->getSensorImage(hDev, nullptr, 1, image, &len), 0u);
    EXPECT_EQ(Bytes(image, image + len), (Bytes{1, 2, 3, 4}));
    // Mode 3 is unsupported, and a null length is refused. Neither sends a command, so the log
    // holds one command per accepted call: 0x45, 0x43 and 0x44 for modes 2, 0 and 1.
    EXPECT_EQ(fp->getSensorImage(hDev, nullptr, 3, image, &len), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(fp->getSensorImage(hDev, nullptr, 0, image, nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0x45, 0x43, 0x44}));

    sim.ClearLog();
    // Calibrate, abort and readSysPara each send one command, in the order 0x40, 0xF2, 0xA1. The
    // simulated module reports a capacity of 50.
    EXPECT_EQ(fp->calibrateFP(hDev, nullptr), 0u);
    EXPECT_EQ(fp->abortFP(hDev, nullptr), 0u);
    _AutoModuleSysParam param;
    ASSERT_EQ(fp->readSysPara(hDev, nullptr, &param), 0u);
    EXPECT_EQ(param.capacity, 50);
    EXPECT_EQ(fp->readSysPara(hDev, nullptr, nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0x40, 0xF2, 0xA1}));
    // Abort reads the module's answer and maps it.
    model->FailNext(sim::CMD_ABORT, 0xFA);
    EXPECT_EQ(fp->abortFP(hDev, nullptr), COSRet::DEV_STATE_INVALID);
}

TEST_F(SerialDataTest, MissingSenderOrParser) {
    // Built over a null sender, every call shown answers BASEAPI_INVALID. This includes
    // getVerifyFPState with a null result and a count, which succeeds on a module that has a
    // sender.
    FPAPI_SerialMOCDataFPModule bare(nullptr);
    std::vector<uint64_t> slots = {1};
    std::vector<_UUIDRecord> records;
    uint64_t n = 1;
    EXPECT_EQ(bare.readUUIDRecords(hDev, nullptr, slots, records), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(bare.writeUUIDRecords(hDev, nullptr, records), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(bare.getVerifyFPState(hDev, nullptr, nullptr, nullptr, &n), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(bare.getFPList(hDev, nullptr, nullptr, nullptr), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(bare.abortFP(hDev, nullptr), COSRet::BASEAPI_INVALID);
}

// ---- LED actions ----

TEST_F(SerialDataTest, TheSerialFamilyStartsNoActionAndDropsItsOwnWhenDestroyed) {
    // Built without the second argument, enrollment leaves no LED action pending.
    _COSAPI_FPRecord rec = AskData();
    ASSERT_EQ(Enroll(1, 1, &rec), 0u);
    EXPECT_EQ(ActionManager::instance().pending(), 0u) << "LED actions off";

    // Switched on, a start registers an action; destroying the object drops
    // it before it can run on the freed object.
    HeldActionClock clock;
    // The second argument, true, switches LED actions on, and the enrollment start registers one.
    auto led = std::make_unique<FPAPI_SerialMOCDataFPModule>(sender.get(), true);
    _COSAPI_EnrollFPMessage m = EnrollOf(2, 1);
    _cosDeviceContext callerCtx = qvtest::SerialModuleContext();
    ASSERT_EQ(led->enrollFP(hDev, &callerCtx, &m), 0u);
    EXPECT_EQ(ActionManager::instance().pending(), 1u);
    led.reset();
    EXPECT_EQ(ActionManager::instance().pending(), 0u);
    // Sleeps past one manager step, so an action that was not dropped would have had time to run
    // on the freed object.
    std::this_thread::sleep_for(std::chrono::milliseconds(ActionManager::kStepMs + 100));
    COSAPI_FreeFPRecord(&rec);
}

// With LED actions on: a start or a failed start registers one; the
// verification poll schedules the stop on a match or a final failure, not
// while it waits; the enrollment poll not while it waits or the finger must
// be lifted.
TEST_F(SerialDataTest, LedActionsWhenSwitchedOn) {
    HeldActionClock clock;
    FPAPI_SerialMOCDataFPModule led(sender.get(), true);
    ActionManager& manager = ActionManager::instance();
    // ranOut lets the held clock run kLedDelayMs. Each registered action is asserted run out
    // before the next pending() count is checked.
    auto ranOut = [&] { return clock.RunOut(FPAPI_SerialMOCDataFPModule::kLedDelayMs); };

    // Even a start refused for a null message registers the LED stop.
    EXPECT_EQ(led.enrollFP(hDev, nullptr, nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(manager.pending(), 1u) << "a refused start stops the LED";
    ASSERT_TRUE(ranOut());

    // The first press asks for the finger to be lifted, and the second press is a good finger.
    model->AddPresses({Press::Of(Press::WaitFingerOff), Press::Finger(1)});
    _COSAPI_EnrollFPMessage m = EnrollOf(1, 1);
    ASSERT_EQ(led.enrollFP(hDev, nullptr, &m), 0u);
    ASSERT_TRUE(ranOut());
    // A wait-for-lift answer registers nothing.
    EXPECT_EQ(led.getEnrollFPState(hDev, nullptr, nullptr, nullptr), COSRet::DEV_FP_WAIT_FINGEROFF);
    EXPECT_EQ(manager.pending(), 0u);
    // A good-finger answer registers one action.
    EXPECT_EQ(led.getEnrollFPState(hDev, nullptr, nullptr, nullptr), COSRet::DEV_FP_GOOD_FINGER);
    EXPECT_EQ(manager.pending(), 1u) << "any other answer stops the LED";
    ASSERT_TRUE(ranOut());

    model->Store(1, 1);
    _COSAPI_VerifyFPMessage v;
    COSAPI_InitVerifyFPMessage(&v);
    v.mode = COSAPI_VERIFY_ONE;
    COSAPI_InitFPRecord_Index(&v.record, 1);
    ASSERT_EQ(led.verifyFP(hDev, nullptr, &v), 0u);
    ASSERT_TRUE(ranOut());
    uint64_t count = 1;
    // A waiting verification poll registers nothing.
    EXPECT_EQ(led.getVerifyFPState(hDev, nullptr, nullptr, nullptr, &count), COSRet::DEV_WAITING);
    EXPECT_EQ(manager.pending(), 0u);
    model->AddPress(Press::Finger(1));
    // A match schedules the stop kLedStopAfterVerifyMs ahead.
    EXPECT_EQ(led.getVerifyFPState(hDev, nullptr, nullptr, nullptr, &count), 0u);
    EXPECT_EQ(manager.pending(), 1u) << "the stop, 3000 ms out";
    // The clock is moved to one millisecond short of the deadline, then the test sleeps past two
    // manager steps. The stop must still be pending until that last millisecond passes.
    clock.Advance(FPAPI_SerialMOCDataFPModule::kLedStopAfterVerifyMs - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * ActionManager::kStepMs + 100));
    EXPECT_EQ(manager.pending(), 1u) << "not run before its deadline";
    EXPECT_TRUE(clock.RunOut(1)) << "run at its deadline";
}
