// UuidIdentity records: the stored layout, identity records, storage ranges, the
// storage-reply parser, the write request and the index bitmap.
#include "COSAPI/fingerprint/UUIDRecord.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Stored layout of 64 bytes: flag, slot index low byte first, identity length, then up to 60
// identity bytes, zeros after; index 0x0102 is stored as 02 01.
Bytes RecordBytes(uint8_t flag, uint16_t index, uint8_t uuidLen, const Bytes& uuid) {
    Bytes b(64, 0);
    b[0] = flag;
    b[1] = static_cast<unsigned char>(index);
    b[2] = static_cast<unsigned char>(index >> 8);
    b[3] = uuidLen;
    for (size_t i = 0; i < uuid.size() && i < 60; i++) b[4 + i] = uuid[i];
    return b;
}

// Comparing these bytes with RecordBytes also checks that _UUIDRecord is 64 bytes with no padding.
Bytes AsBytes(const _UUIDRecord& r) {
    const auto* p = reinterpret_cast<const unsigned char*>(&r);
    return Bytes(p, p + sizeof(r));
}

// The default record: flag 0, the slot's index, length 32 and 32 bytes of 0x33.
Bytes DefaultRecord(uint16_t slot) {
    return RecordBytes(0, slot, 32, Bytes(32, 0x33));
}

// Byte i is seed + 7 * i, cut to 8 bits, so identities made from different seeds differ.
Bytes UuidIdentity(uint8_t seed, size_t n = 32) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<unsigned char>(seed + 7 * i);
    return b;
}

// An empty input passes a one-byte buffer with length 0, so the data pointer is never null; the
// caller frees the record.
_COSAPI_FPRecord CheckedDataRecord(const Bytes& bytes) {
    _COSAPI_FPRecord r;
    COSAPI_InitFPRecord(&r);
    static const unsigned char kEmpty[1] = {0};
    EXPECT_EQ(COSAPI_InitFPRecord_Data(&r, bytes.empty() ? kEmpty : bytes.data(), bytes.size()), 0u);
    return r;
}

Bytes DataOf(const _COSAPI_FPRecord& r) {
    return Bytes(r.data, r.data + r.length);
}

}  // namespace

TEST(UUIDRecord, LayoutIsTheStoredOne) {
    unsigned char uuid[32];
    for (int i = 0; i < 32; i++) uuid[i] = static_cast<unsigned char>(0xA0 + i);
    _UUIDRecord r;
    // make stores flag 0 and length 32 for the 32 identity bytes.
    UUIDRecord::make(0x0102, uuid, &r);
    EXPECT_EQ(AsBytes(r), RecordBytes(0, 0x0102, 32, Bytes(uuid, uuid + 32)));

    UUIDRecord::makeDefault(7, &r);
    EXPECT_EQ(AsBytes(r), DefaultRecord(7)) << "flag 0, index 7, uuidLen 32, 32 x 0x33, zeros after";
}

// checkStored keeps a record whose index is the slot and whose length is at most 60; otherwise its
// first 36 bytes become the slot's default, and bytes 36 to 63 stay as read.
TEST(UUIDRecord, StoredRecordsOfAnotherSlotOrAnOversizedIdentityPresentTheDefault) {
    struct Case {
        const char* what;
        Bytes stored;
        uint64_t slot;
        Bytes presented;
    };
    Bytes tail = RecordBytes(1, 9, 40, UuidIdentity(1, 40));
    Bytes tailPresented = tail;  // bytes 36-63 (identity bytes 32-59) keep what was read
    Bytes def4 = DefaultRecord(4);
    // The 36 bytes are the 4-byte head plus the default's 32 identity bytes.
    std::copy(def4.begin(), def4.begin() + 36, tailPresented.begin());
    // RecordBytes stores only 60 of the identity bytes; the length byte says 200.
    Bytes len200 = RecordBytes(0, 6, 200, UuidIdentity(2, 60));
    Bytes len200Presented = len200;
    Bytes def6 = DefaultRecord(6);
    std::copy(def6.begin(), def6.begin() + 36, len200Presented.begin());
    const Case cases[] = {
        {"its own record", RecordBytes(0, 4, 32, UuidIdentity(3)), 4, RecordBytes(0, 4, 32, UuidIdentity(3))},
        {"index 9 stored at slot 4", tail, 4, tailPresented},
        {"uuidLen 200", len200, 6, len200Presented},
        {"uuidLen 60 is whole", RecordBytes(0, 6, 60, UuidIdentity(4, 60)), 6, RecordBytes(0, 6, 60, UuidIdentity(4, 60))},
        {"erased area", Bytes(64, 0xFF), 4,
         [] {
             // Erased storage reads as index 0xFFFF, not slot 4, so the head is replaced and the
             // 0xFF tail is kept.
             Bytes b = DefaultRecord(4);
             std::fill(b.begin() + 36, b.end(), 0xFF);
             return b;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        _UUIDRecord r;
        std::memcpy(&r, c.stored.data(), 64);
        UUIDRecord::checkStored(c.slot, &r);
        EXPECT_EQ(AsBytes(r), c.presented);
    }
}

// The header is the byte offset first * 64 and the length (last - first + 1) * 64, each 16 bits
// high byte first: 3..5 gives offset 192 and length 192, 00 C0 00 C0.
TEST(UUIDRecord, RangeHeaders) {
    struct Case {
        uint64_t first, last;
        uint32_t code;
        Bytes header;
    };
    const Case cases[] = {
        {3, 5, 0, {0x00, 0xC0, 0x00, 0xC0}},       {2, 2, 0, {0x00, 0x80, 0x00, 0x40}},
        {0, 255, 0, {0x00, 0x00, 0x40, 0x00}},      // 16,384 bytes
        {1023, 1023, 0, {0xFF, 0xC0, 0x00, 0x40}},  // the last first slot
        {0, 1022, 0, {0x00, 0x00, 0xFF, 0xC0}},     // 1,023 slots, 65,472 bytes
        {1000, 2022, 0, {0xFA, 0x00, 0xFF, 0xC0}},  // past slot 1023, within 16 bits
        {1024, 1024, COSRet::ARGUMENTBAD, {}},      // offset 65,536
        {0, 1023, COSRet::ARGUMENTBAD, {}},         // 65,536 bytes
        {5, 3, COSRet::ARGUMENTBAD, {}},           {0, UINT64_MAX, COSRet::ARGUMENTBAD, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
        unsigned char header[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(UUIDRecord::rangeHeader(c.first, c.last, header), c.code);
        // A refused range leaves all four 0xEE bytes in place.
        EXPECT_EQ(Bytes(header, header + 4), c.code == 0 ? c.header : Bytes(4, 0xEE)) << "nothing written when refused";
    }
}

// The reply holds slots 3, 4 and 5; each listed slot's record is taken 64 bytes per slot past slot
// 3 and passed through checkStored.
TEST(UUIDRecord, ParseRangeGivesTheListedSlotsInListOrder) {
    // Range 3..5 with slot 4's record belonging to slot 9.
    Bytes reply = RecordBytes(0, 3, 32, UuidIdentity(3));
    Bytes r4 = RecordBytes(0, 9, 32, UuidIdentity(4));
    Bytes r5 = RecordBytes(0, 5, 10, UuidIdentity(5, 10));
    reply.insert(reply.end(), r4.begin(), r4.end());
    reply.insert(reply.end(), r5.begin(), r5.end());

    struct Case {
        std::vector<uint64_t> slots;
        uint64_t replyLen;
        uint32_t code;
        std::vector<Bytes> records;
    };
    Bytes def4 = DefaultRecord(4);
    const Case cases[] = {
        {{3, 5}, reply.size(), 0, {RecordBytes(0, 3, 32, UuidIdentity(3)), r5}},
        {{3, 3, 5}, reply.size(), 0, {RecordBytes(0, 3, 32, UuidIdentity(3)), RecordBytes(0, 3, 32, UuidIdentity(3)), r5}},
        {{3, 5}, reply.size() - 1, COSRet::IN_DATA_INVALID, {}},
        {{3, 5}, 0, COSRet::IN_DATA_INVALID, {}},
        {{}, reply.size(), COSRet::ARGUMENTBAD, {}},
        {{1024}, reply.size(), COSRet::ARGUMENTBAD, {}},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        std::vector<_UUIDRecord> out;
        EXPECT_EQ(UUIDRecord::parseRange(reply.data(), c.replyLen, c.slots, &out), c.code);
        std::vector<Bytes> got;
        for (const _UUIDRecord& r : out) got.push_back(AsBytes(r));
        EXPECT_EQ(got, c.records);
    }
    // A range of one slot whose stored record is another slot's.
    std::vector<_UUIDRecord> out;
    // Alone in its range, slot 4's stored record of slot 9 is presented with slot 4's default
    // head.
    ASSERT_EQ(UUIDRecord::parseRange(r4.data(), r4.size(), {4}, &out), 0u);
    ASSERT_EQ(out.size(), 1u);
    Bytes want = r4;
    std::copy(def4.begin(), def4.begin() + 36, want.begin());
    EXPECT_EQ(AsBytes(out[0]), want);
}

// The write covers slots 2 to 4, from the lowest to the highest record index, and the read must
// hold exactly those slots.
TEST(UUIDRecord, WriteRequestKeepsTheSlotsBetweenAndPutsEachRecordInPlace) {
    // Storage of slots 2..4 as read; records for 4 and 2 (twice: the later wins).
    Bytes read = RecordBytes(0, 2, 32, UuidIdentity(20));
    Bytes mid = RecordBytes(0, 3, 32, UuidIdentity(30));
    Bytes old4 = RecordBytes(0, 4, 32, UuidIdentity(40));
    read.insert(read.end(), mid.begin(), mid.end());
    read.insert(read.end(), old4.begin(), old4.end());
    auto rec = [](uint16_t slot, uint8_t seed) {
        _UUIDRecord r;
        Bytes b = RecordBytes(0, slot, 32, UuidIdentity(seed));
        std::memcpy(&r, b.data(), 64);
        return r;
    };
    // Slot 2 appears twice; the later record, seed 3, is the one written.
    std::vector<_UUIDRecord> records = {rec(2, 1), rec(4, 2), rec(2, 3)};
    Bytes request;
    ASSERT_EQ(UUIDRecord::composeWrite(read.data(), read.size(), records, &request), 0u);
    // rangeHeader(2, 4): offset 128 and length 192.
    Bytes want = {0x00, 0x80, 0x00, 0xC0};
    for (const Bytes& b : {RecordBytes(0, 2, 32, UuidIdentity(3)), mid, RecordBytes(0, 4, 32, UuidIdentity(2))})
        want.insert(want.end(), b.begin(), b.end());
    EXPECT_EQ(request, want);

    // Storage one byte short, no records, or a slot past 1023 are each refused.
    EXPECT_EQ(UUIDRecord::composeWrite(read.data(), read.size() - 1, records, &request), COSRet::IN_DATA_INVALID);
    EXPECT_EQ(UUIDRecord::composeWrite(read.data(), read.size(), {}, &request), COSRet::ARGUMENTBAD);
    EXPECT_EQ(UUIDRecord::composeWrite(read.data(), read.size(), {rec(1024, 0)}, &request), COSRet::ARGUMENTBAD);
}

TEST(UUIDRecord, IdentityRecordsBothWays) {
    // Slot 0x0102 with 32 identity bytes: 34 data bytes.
    const Bytes id = UuidIdentity(9);
    _COSAPI_FPRecord r;
    COSAPI_InitFPRecord(&r);
    // Data is the slot high byte first, then the identity: 0x0102 gives 01 02, the reverse of the
    // stored record's byte order.
    ASSERT_EQ(UUIDRecord::uuid2FPRecord(0x0102, id.data(), id.size(), &r), 0u);
    Bytes want = {0x01, 0x02};
    want.insert(want.end(), id.begin(), id.end());
    EXPECT_EQ(r.type, COSAPI_FPDATA_DATA);
    EXPECT_EQ(DataOf(r), want);
    // The record's earlier data is replaced.
    ASSERT_EQ(UUIDRecord::uuid2FPRecord(3, id.data(), 0, &r), 0u);
    EXPECT_EQ(DataOf(r), (Bytes{0x00, 0x03}));
    COSAPI_FreeFPRecord(&r);

    // Identities over 60 bytes, a null identity and a null record are each refused.
    EXPECT_EQ(UUIDRecord::uuid2FPRecord(1, id.data(), 61, &r), COSRet::ARGUMENTBAD);
    EXPECT_EQ(UUIDRecord::uuid2FPRecord(1, nullptr, 4, &r), COSRet::ARGUMENTBAD);
    EXPECT_EQ(UUIDRecord::uuid2FPRecord(1, id.data(), 4, nullptr), COSRet::ARGUMENTBAD);

    struct Case {
        size_t length;
        uint32_t code;
    };
    // Data records of 0, 1 and 63 bytes are refused; 2 to 62 are identities.
    for (const Case& c : {Case{0, COSRet::ARGUMENTBAD}, Case{1, COSRet::ARGUMENTBAD}, Case{2, 0u}, Case{34, 0u},
                          Case{62, 0u}, Case{63, COSRet::ARGUMENTBAD}, Case{300, COSRet::ARGUMENTBAD}}) {
        SCOPED_TRACE(c.length);
        Bytes bytes = UuidIdentity(0x40, c.length);
        if (c.length >= 2) {
            bytes[0] = 0x01;
            bytes[1] = 0x02;
        }
        _COSAPI_FPRecord data = CheckedDataRecord(bytes);
        _UUIDRecord out;
        // The 0xEE fill shows that on success every byte past the identity is set to zero and the
        // flag to 0.
        std::memset(&out, 0xEE, sizeof(out));
        EXPECT_EQ(UUIDRecord::fpRecord2UUID(&data, &out), c.code);
        if (c.code == 0) {
            Bytes uuid(bytes.begin() + 2, bytes.end());
            EXPECT_EQ(AsBytes(out), RecordBytes(0, 0x0102, static_cast<uint8_t>(c.length - 2), uuid));
        }
        COSAPI_FreeFPRecord(&data);
    }
    _COSAPI_FPRecord index;
    COSAPI_InitFPRecord(&index);
    COSAPI_InitFPRecord_Index(&index, 5);
    _UUIDRecord out;
    // Index records and a null record have no identity to read and are refused.
    EXPECT_EQ(UUIDRecord::fpRecord2UUID(&index, &out), COSRet::ARGUMENTBAD);
    EXPECT_EQ(UUIDRecord::fpRecord2UUID(nullptr, &out), COSRet::ARGUMENTBAD);
}

TEST(UUIDRecord, QuickSortByIndexAndByValue) {
    std::vector<uint64_t> slots = {5, 3, 0x10000, 3, 1};
    // Both bounds are inclusive, and the full 64-bit value is compared, so 0x10000 sorts last.
    UUIDRecord::quickSort(slots, 0, slots.size() - 1);
    EXPECT_EQ(slots, (std::vector<uint64_t>{1, 3, 3, 5, 0x10000}));
    std::vector<uint64_t> part = {9, 8, 7, 6};
    // Only positions 1 and 2 are sorted; 9 and 6 stay where they were.
    UUIDRecord::quickSort(part, 1, 2);
    EXPECT_EQ(part, (std::vector<uint64_t>{9, 7, 8, 6}));

    std::vector<_UUIDRecord> records(3);
    const uint16_t order[] = {0x0201, 0x0102, 0x00FF};
    for (size_t i = 0; i < 3; i++) UUIDRecord::makeDefault(order[i], &records[i]);
    records[1].uuid[40] = 0x77;  // travels with its record
    // Records sort by index, and the whole 64-byte record moves with its index.
    UUIDRecord::quickSort(records, 0, 2);
    EXPECT_EQ(uint16_t{records[0].index}, 0x00FF);
    EXPECT_EQ(uint16_t{records[1].index}, 0x0102);
    EXPECT_EQ(records[1].uuid[40], 0x77);
    EXPECT_EQ(uint16_t{records[2].index}, 0x0201);
}

// Bit b of byte k, lowest bit first, is slot k * 8 + b; count comes in as the array's capacity and
// goes out as the number of set bits.
TEST(UUIDRecord, IndexBitmapOfAnyLength) {
    struct Case {
        const char* what;
        Bytes bitmap;
        uint64_t capacity;
        bool array;
        uint32_t code;
        uint64_t count;
        std::vector<uint64_t> slots;
    };
    Bytes wide(40, 0);
    // Byte 39, bit 7 is slot 39 * 8 + 7 = 319.
    wide[39] = 0x80;  // slot 319, past a 32-byte table
    const Case cases[] = {
        {"one byte 0x81", {0x81}, 8, true, 0, 2, {0, 7}},
        {"two bytes", {0x00, 0x03}, 2, true, 0, 2, {8, 9}},
        {"empty reply", {}, 4, true, 0, 0, {}},
        {"count only", {0xFF, 0x01}, 0, false, 0, 9, {}},
        {"forty bytes", wide, 1, true, 0, 1, {319}},
        {"short array", {0x07}, 2, true, COSRet::BUFFER_TOO_SMALL, 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<_COSAPI_FPRecord> records(4);
        for (auto& r : records) COSAPI_InitFPRecord(&r);
        // A data record in the array is released when it becomes an index record.
        const unsigned char tpl[3] = {1, 2, 3};
        COSAPI_InitFPRecord_Data(&records[0], tpl, 3);
        uint64_t count = c.capacity;
        // An empty bitmap is passed as a null pointer with length 0 and yields a count of 0.
        EXPECT_EQ(UUIDRecord::readBitmap(c.bitmap.empty() ? nullptr : c.bitmap.data(), c.bitmap.size(),
                                         c.array ? records.data() : nullptr, &count),
                  c.code);
        EXPECT_EQ(count, c.count);
        for (size_t i = 0; i < c.slots.size(); i++) {
            EXPECT_EQ(records[i].type, COSAPI_FPDATA_INDEX);
            EXPECT_EQ(records[i].index, c.slots[i]);
        }
        for (auto& r : records) COSAPI_FreeFPRecord(&r);
    }
}
