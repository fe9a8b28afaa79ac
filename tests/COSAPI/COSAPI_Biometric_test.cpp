// Record helpers of the facade: transitions of fingerprint records, requests
// and results, and the secure-connection records.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSAPI_Blob.h"
#include "COSAPI/COSCommon.h"

namespace {

// Allocator that lets the first `budget` allocations through and fails the rest.
std::atomic<int> g_budget{-1};
// A budget of -1 takes neither branch, so every allocation goes through. With a budget of n above
// 0, each call counts it down. Example: with a budget of 2, the first two calls get memory and the
// third gets null.
void* budgetAlloc(size_t size) {
    if (g_budget.load() == 0) return nullptr;
    if (g_budget.load() > 0) --g_budget;
    return std::malloc(size);
}

// Installs the failing hook for one scope. The destructor removes the hook and sets the budget
// back to -1, so allocations after the scope ends are unaffected.
struct FailAllocAfter {
    explicit FailAllocAfter(int n) {
        g_budget = n;
        COSAPI_Inner_SetAllocHook(budgetAlloc);
    }
    ~FailAllocAfter() {
        COSAPI_Inner_SetAllocHook(nullptr);
        g_budget = -1;
    }
};

// Shared source bytes. The Data3 start copies the first three, and kData5 expects all five.
const unsigned char kBytes[] = {0x10, 0x20, 0x30, 0x40, 0x50};

// A record as a test sees it: kind, index (kind 1), bytes (kind 2), length.
struct Shape {
    uint32_t type;
    uint64_t index;
    std::vector<unsigned char> bytes;
    uint64_t length;
};

// Reads only the member that the kind makes meaningful. A data record contributes its length
// bytes, and any other kind contributes its index. So the expected shape of a data record always
// has index 0, whatever the record's index member holds.
Shape shapeOf(const _COSAPI_FPRecord& r) {
    Shape s{r.type, 0, {}, r.length};
    if (r.type == COSAPI_FPDATA_DATA) {
        // A data record with a null buffer still reports its length, so a nonzero length with no
        // bytes shows up as a mismatch.
        if (r.data != nullptr) s.bytes.assign(r.data, r.data + r.length);
    } else {
        s.index = r.index;
    }
    return s;
}

// Lets EXPECT_EQ compare a record's shape against an expected one on all four fields.
bool operator==(const Shape& a, const Shape& b) {
    return a.type == b.type && a.index == b.index && a.bytes == b.bytes && a.length == b.length;
}

// gtest calls this when an EXPECT_EQ on Shape fails, so the failure message shows a readable
// shape.
void PrintTo(const Shape& s, std::ostream* os) {
    *os << "{type " << s.type << ", index " << s.index << ", " << s.bytes.size() << " bytes, length " << s.length
        << "}";
}

// The three states a transition can begin from; prepare builds each one.
enum class Start { Empty, Index7, Data3 };

// The record is initialised first, so the Index and Data setters work on an empty record rather
// than on stack garbage.
void prepare(_COSAPI_FPRecord* r, Start start) {
    COSAPI_InitFPRecord(r);
    if (start == Start::Index7) COSAPI_InitFPRecord_Index(r, 7);
    if (start == Start::Data3) COSAPI_InitFPRecord_Data(r, kBytes, 3);
}

// One table row: the row name, which also names the generated test, the start state, the
// operation, its expected return code, and the expected end shape.
struct Transition {
    std::string name;
    Start start;
    std::function<uint32_t(_COSAPI_FPRecord*)> op;
    uint32_t code;
    Shape end;
};

// Prints only the name, so a failing parameter is reported by its row name.
void PrintTo(const Transition& t, std::ostream* os) {
    *os << t.name;
}

// An empty record has kind 0, index 0, no bytes and length 0.
const Shape kEmpty{0, 0, {}, 0};
const Shape kIndex7{1, 7, {}, 0};
const Shape kData3{2, 0, {0x10, 0x20, 0x30}, 3};
const Shape kData5{2, 0, {0x10, 0x20, 0x30, 0x40, 0x50}, 5};

}  // namespace

class FPRecordTransition : public ::testing::TestWithParam<Transition> {};

// Each row gets a fresh record and runs one operation. It then checks both the return code and the
// resulting shape, and frees the record even when the operation was refused.
TEST_P(FPRecordTransition, EndsInExpectedState) {
    const Transition& t = GetParam();
    _COSAPI_FPRecord r;
    prepare(&r, t.start);
    EXPECT_EQ(t.op(&r), t.code) << t.name;
    EXPECT_EQ(shapeOf(r), t.end) << t.name;
    COSAPI_FreeFPRecord(&r);
}

// Returns an index record by value. The rows that use it never free the copy.
_COSAPI_FPRecord indexRecord(uint64_t i) {
    _COSAPI_FPRecord r;
    COSAPI_InitFPRecord(&r);
    COSAPI_InitFPRecord_Index(&r, i);
    return r;
}

// The last lambda names each instance after its row, so row names must be unique and consist only
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Records, FPRecordTransition,
                         ::testing::Values(Transition{"init_empty", Start::Empty,
                                                      [](_COSAPI_FPRecord* r) { return COSAPI_InitFPRecord(r); }, 0,
                                                      kEmpty},
                                           Transition{
                                               "index_on_empty", Start::Empty,
                                               [](_COSAPI_FPRecord* r) { return COSAPI_InitFPRecord_Index(r, 7); }, 0,
                                               kIndex7},
                                           Transition{"data_on_index", Start::Index7,
                                                      [](_COSAPI_FPRecord* r) {
                                                          // Data written over an index record switches the
                                                          // kind to 2. The expected index is 0 because shapeOf
                                                          // does not read the index of a data record.
                                                          return COSAPI_InitFPRecord_Data(r, kBytes, 5);
                                                      },
                                                      0, Shape{2, 0, {0x10, 0x20, 0x30, 0x40, 0x50}, 5}},
                                           Transition{"data_on_data_frees_old", Start::Data3,
                                                      [](_COSAPI_FPRecord* r) {
                                                          // The three-byte buffer is replaced by a five-byte
                                                          // one, and the leak checker reports the old buffer
                                                          // if it is not freed.
                                                          return COSAPI_InitFPRecord_Data(r, kBytes, 5);
                                                      },
                                                      0, kData5},
                                           Transition{"data_from_own_bytes", Start::Data3,
                                                      [](_COSAPI_FPRecord* r) {
                                                          // The source points into the record's own buffer.
                                                          // The expected {0x10, 0x20} shows that the bytes are
                                                          // read before the old buffer is released.
                                                          return COSAPI_InitFPRecord_Data(r, r->data, 2);
                                                      },
                                                      0, Shape{2, 0, {0x10, 0x20}, 2}},
                                           Transition{"data_null_refused", Start::Data3,
                                                      [](_COSAPI_FPRecord* r) {
                                                          // A null source is refused and the record keeps its
                                                          // three bytes.
                                                          return COSAPI_InitFPRecord_Data(r, nullptr, 2);
                                                      },
                                                      COSRet::ARGUMENTBAD, kData3},
                                           Transition{"data_alloc_fails_keeps_record", Start::Data3,
                                                      [](_COSAPI_FPRecord* r) {
                                                          // A budget of 0 fails the first allocation. The
                                                          // record still holds its three bytes, so the setter
                                                          // allocates before it releases the old buffer.
                                                          FailAllocAfter f(0);
                                                          return COSAPI_InitFPRecord_Data(r, kBytes, 5);
                                                      },
                                                      COSRet::HOST_MEMORY, kData3},
                                           Transition{"buffer_on_data", Start::Data3,
                                                      [](_COSAPI_FPRecord* r) {
                                                          // The buffer setter allocates four bytes without
                                                          // filling them. The test writes 0xAB so that the
                                                          // shape comparison is deterministic.
                                                          uint32_t ret = COSAPI_InitFPRecord_Buffer(r, 4);
                                                          std::memset(r->data, 0xAB, 4);
                                                          return ret;
                                                      },
                                                      0, Shape{2, 0, {0xAB, 0xAB, 0xAB, 0xAB}, 4}},
                                           Transition{"buffer_alloc_fails_keeps_record", Start::Index7,
                                                      [](_COSAPI_FPRecord* r) {
                                                          // The failed allocation leaves the index record as
                                                          // kIndex7.
                                                          FailAllocAfter f(0);
                                                          return COSAPI_InitFPRecord_Buffer(r, 4);
                                                      },
                                                      COSRet::HOST_MEMORY, kIndex7},
                                           Transition{"free_data", Start::Data3,
                                                      [](_COSAPI_FPRecord* r) { return COSAPI_FreeFPRecord(r); }, 0,
                                                      kEmpty},
                                           Transition{"free_index", Start::Index7,
                                                      [](_COSAPI_FPRecord* r) { return COSAPI_FreeFPRecord(r); }, 0,
                                                      kEmpty},
                                           Transition{"copy_index_over_data", Start::Data3,
                                                      [](_COSAPI_FPRecord* r) {
                                                          // Copying an index record over a data record drops
                                                          // the old bytes and takes index 9.
                                                          _COSAPI_FPRecord src = indexRecord(9);
                                                          return COSAPI_CopyFPRecord(r, &src);
                                                      },
                                                      0, Shape{1, 9, {}, 0}},
                                           Transition{"copy_data_over_index", Start::Index7,
                                                      [](_COSAPI_FPRecord* r) {
                                                          _COSAPI_FPRecord src;
                                                          COSAPI_InitFPRecord(&src);
                                                          COSAPI_InitFPRecord_Data(&src, kBytes, 5);
                                                          uint32_t ret = COSAPI_CopyFPRecord(r, &src);
                                                          // The destination must own its own buffer rather
                                                          // than share the source's. If they were shared, the
                                                          // row would return 0xDEAD, which never equals the
                                                          // expected 0.
                                                          bool fresh = r->data != src.data;
                                                          COSAPI_FreeFPRecord(&src);
                                                          return fresh ? ret : 0xDEADu;
                                                      },
                                                      0, kData5},
                                           Transition{"copy_empty_source", Start::Data3,
                                                      [](_COSAPI_FPRecord* r) {
                                                          _COSAPI_FPRecord src;
                                                          COSAPI_InitFPRecord(&src);
                                                          // The copy is refused, yet the destination ends
                                                          // empty rather than kData3, so the destination is
                                                          // cleared before the empty source is rejected.
                                                          return COSAPI_CopyFPRecord(r, &src);
                                                      },
                                                      COSRet::ARGUMENTBAD, kEmpty},
                                           Transition{"copy_unknown_kind_keeps_kind", Start::Index7,
                                                      [](_COSAPI_FPRecord* r) {
                                                          _COSAPI_FPRecord src = indexRecord(3);
                                                          // An unknown kind 5 makes the copy fail with
                                                          // ARGUMENTBAD. The destination takes kind 5 with
                                                          // index 0 and no payload.
                                                          src.type = 5;
                                                          return COSAPI_CopyFPRecord(r, &src);
                                                      },
                                                      COSRet::ARGUMENTBAD, Shape{5, 0, {}, 0}},
                                           Transition{"copy_onto_itself_refused_untouched", Start::Data3,
                                                      [](_COSAPI_FPRecord* r) { return COSAPI_CopyFPRecord(r, r); },
                                                      COSRet::ARGUMENTBAD, kData3},
                                           Transition{"copy_alloc_fails_keeps_dest", Start::Index7,
                                                      [](_COSAPI_FPRecord* r) {
                                                          _COSAPI_FPRecord src;
                                                          COSAPI_InitFPRecord(&src);
                                                          COSAPI_InitFPRecord_Data(&src, kBytes, 5);
                                                          uint32_t ret;
                                                          {
                                                              FailAllocAfter f(0);
                                                              ret = COSAPI_CopyFPRecord(r, &src);
                                                          }
                                                          COSAPI_FreeFPRecord(&src);
                                                          return ret;
                                                      },
                                                      COSRet::HOST_MEMORY, kIndex7},
                                           Transition{
                                               "copy_null_source", Start::Index7,
                                               [](_COSAPI_FPRecord* r) { return COSAPI_CopyFPRecord(r, nullptr); },
                                               COSRet::ARGUMENTBAD, kIndex7}),
                         [](const ::testing::TestParamInfo<Transition>& info) { return info.param.name; });

// Each record, message and result helper answers a null target with ARGUMENTBAD.
TEST(FPRecordArgs, NullRecordsAreRefused) {
    _COSAPI_FPRecord r;
    COSAPI_InitFPRecord(&r);
    EXPECT_EQ(COSAPI_InitFPRecord(nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSAPI_InitFPRecord_Index(nullptr, 1), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSAPI_InitFPRecord_Data(nullptr, kBytes, 1), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSAPI_InitFPRecord_Buffer(nullptr, 1), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSAPI_FreeFPRecord(nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSAPI_CopyFPRecord(nullptr, &r), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSAPI_NewFPRecord(1, nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSAPI_InitEnrollFPMessage(nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSAPI_FreeEnrollFPMessage(nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSAPI_NewEnrollFPMessage(1, nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSAPI_InitVerifyFPMessage(nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSAPI_FreeVerifyFPMessage(nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSAPI_NewVerifyFPMessage(1, nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSAPI_InitVerifyFPResult(nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSAPI_FreeVerifyFPResult(nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSAPI_NewVerifyFPResult(1, nullptr), COSRet::ARGUMENTBAD);
    // DeleteFPRecord returns nothing, so this call only has to run without crashing.
    COSAPI_DeleteFPRecord(nullptr, 3);  // ignored
}

// New yields count empty records. Two of them are then given data and an index, so that Delete has
// to release each record's own buffer as well as the array.
TEST(FPRecordArrays, NewGivesEmptyRecordsAndDeleteFreesTheirData) {
    _COSAPI_FPRecord* list = nullptr;
    ASSERT_EQ(COSAPI_NewFPRecord(4, &list), 0u);
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(shapeOf(list[i]), kEmpty);
    COSAPI_InitFPRecord_Data(&list[1], kBytes, 5);
    COSAPI_InitFPRecord_Index(&list[2], 3);
    COSAPI_DeleteFPRecord(list, 4);  // the leak checker sees the rest
}

// A zero count still succeeds, and Delete with count 0 releases the block it returned.
TEST(FPRecordArrays, ZeroCountAllocatesABlockThatDeleteFrees) {
    _COSAPI_FPRecord* list = nullptr;
    EXPECT_EQ(COSAPI_NewFPRecord(0, &list), 0u);
    COSAPI_DeleteFPRecord(list, 0);
}

TEST(FPRecordArrays, FailedNewStoresNullAndAnswersHostMemory) {
    struct Case {
        const char* name;
        std::function<uint32_t(void**)> make;
    };
    const std::vector<Case> cases = {
        {"records", [](void** out) { return COSAPI_NewFPRecord(2, reinterpret_cast<_COSAPI_FPRecord**>(out)); }},
        {"enroll",
         [](void** out) { return COSAPI_NewEnrollFPMessage(2, reinterpret_cast<_COSAPI_EnrollFPMessage**>(out)); }},
        {"verify",
         [](void** out) { return COSAPI_NewVerifyFPMessage(2, reinterpret_cast<_COSAPI_VerifyFPMessage**>(out)); }},
        {"result",
         [](void** out) { return COSAPI_NewVerifyFPResult(2, reinterpret_cast<_COSAPI_VerifyFPResult**>(out)); }},
    };
    for (const Case& c : cases) {
        // The output starts out non-null, so the following check shows that a failed New writes
        // null into it.
        void* out = reinterpret_cast<void*>(0x1);
        FailAllocAfter f(0);
        EXPECT_EQ(c.make(&out), COSRet::HOST_MEMORY) << c.name;
        EXPECT_EQ(out, nullptr) << c.name;
    }
    // A count whose size overflows fails the same way without allocating.
    _COSAPI_FPRecord* list = reinterpret_cast<_COSAPI_FPRecord*>(0x1);
    // The FailAllocAfter above went out of scope at the end of the loop, so allocations are
    // unlimited here. HOST_MEMORY can only come from the size check.
    EXPECT_EQ(COSAPI_NewFPRecord(UINT64_MAX / 2, &list), COSRet::HOST_MEMORY);
    EXPECT_EQ(list, nullptr);
}

// Freeing one enroll message clears its record, press count and flags. Element 0 is given data
// before Delete, so Delete has to free the embedded record of each element.
TEST(EnrollMessage, InitFreeAndArrays) {
    _COSAPI_EnrollFPMessage* m = nullptr;
    ASSERT_EQ(COSAPI_NewEnrollFPMessage(2, &m), 0u);
    EXPECT_EQ(shapeOf(m[0].record), kEmpty);
    EXPECT_EQ(m[0].pressCount, 0u);
    // The OR of the three flags is zero only when all of them are zero.
    EXPECT_EQ(m[0].flag1 | m[0].flag2 | m[0].flag3, 0);
    COSAPI_InitFPRecord_Data(&m[1].record, kBytes, 4);
    m[1].pressCount = 6;
    m[1].flag1 = m[1].flag3 = 1;
    EXPECT_EQ(COSAPI_FreeEnrollFPMessage(&m[1]), 0u);
    EXPECT_EQ(shapeOf(m[1].record), kEmpty);
    EXPECT_EQ(m[1].pressCount, 0u);
    EXPECT_EQ(m[1].flag1 | m[1].flag2 | m[1].flag3, 0);
    COSAPI_InitFPRecord_Data(&m[0].record, kBytes, 4);
    COSAPI_DeleteEnrollFPMessage(m, 2);
}

// In one-record mode the message owns its embedded record. Free releases that record and zeroes
// the mode and verifyParam.
TEST(VerifyMessage, ModeOneFreesEmbeddedRecord) {
    _COSAPI_VerifyFPMessage m;
    COSAPI_InitVerifyFPMessage(&m);
    m.mode = COSAPI_VERIFY_ONE;
    COSAPI_InitFPRecord(&m.record);
    COSAPI_InitFPRecord_Data(&m.record, kBytes, 5);
    m.verifyParam = 0x1234;
    EXPECT_EQ(COSAPI_FreeVerifyFPMessage(&m), 0u);
    EXPECT_EQ(m.mode, 0u);
    EXPECT_EQ(m.verifyParam, 0u);
    EXPECT_EQ(shapeOf(m.record), kEmpty);
}

// In list mode the message only points at the caller's array. Free drops the pointer and the count
// but leaves the records as they were, and the caller deletes the array after the message.
TEST(VerifyMessage, ModeTwoFreeLeavesCallersArrayUntouched) {
    _COSAPI_FPRecord* list = nullptr;
    ASSERT_EQ(COSAPI_NewFPRecord(2, &list), 0u);
    COSAPI_InitFPRecord_Data(&list[0], kBytes, 5);
    COSAPI_InitFPRecord_Index(&list[1], 4);

    _COSAPI_VerifyFPMessage* m = nullptr;
    ASSERT_EQ(COSAPI_NewVerifyFPMessage(1, &m), 0u);
    m->mode = COSAPI_VERIFY_LIST;
    m->list.records = list;
    m->list.count = 2;
    EXPECT_EQ(COSAPI_FreeVerifyFPMessage(m), 0u);
    EXPECT_EQ(m->list.records, nullptr);
    EXPECT_EQ(m->list.count, 0u);
    EXPECT_EQ(shapeOf(list[0]), kData5);
    EXPECT_EQ(shapeOf(list[1]), (Shape{1, 4, {}, 0}));
    COSAPI_DeleteVerifyFPMessage(m, 1);
    COSAPI_DeleteFPRecord(list, 2);
}

// Results follow the same pattern as enroll messages. res[1] holds data when Delete runs, so each
// element's record must be freed.
TEST(VerifyResult, InitFreeAndArrays) {
    _COSAPI_VerifyFPResult* res = nullptr;
    ASSERT_EQ(COSAPI_NewVerifyFPResult(3, &res), 0u);
    EXPECT_EQ(shapeOf(res[2].record), kEmpty);
    EXPECT_EQ(res[2].score, 0u);
    COSAPI_InitFPRecord_Data(&res[0].record, kBytes, 2);
    res[0].score = 77;
    EXPECT_EQ(COSAPI_FreeVerifyFPResult(&res[0]), 0u);
    EXPECT_EQ(shapeOf(res[0].record), kEmpty);
    EXPECT_EQ(res[0].score, 0u);
    COSAPI_InitFPRecord_Data(&res[1].record, kBytes, 2);
    COSAPI_DeleteVerifyFPResult(res, 3);
}

// ---- Secure-connection records ----

namespace {

// n bytes counting up from seed; the cast wraps past 255. Example: seed 22 at i = 240 gives 262,
// stored as 6. Different seeds make fields placed in the wrong slot detectable.
std::vector<unsigned char> bytes(size_t n, unsigned char seed) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(seed + i);
    return v;
}

// A null blob never matches. Both the length and every byte must agree.
bool blobHolds(const _COSAPI_DATA_BLOB* b, const std::vector<unsigned char>& v) {
    return b != nullptr && b->length == v.size() && std::memcmp(b->data, v.data(), v.size()) == 0;
}

// Ten device parts kept with separate pointer and length lists, so a test can null one pointer or
// zero one length while the bytes stay intact.
struct DeviceParts {
    std::vector<std::vector<unsigned char>> v;
    std::vector<const unsigned char*> p;
    std::vector<uint64_t> len;
    DeviceParts() {
        const size_t sizes[10] = {3, 7, 967, 1114, 65, 65, 32, 64, 64, 32};
        for (int i = 0; i < 10; ++i) v.push_back(bytes(sizes[i], static_cast<unsigned char>(i * 11)));
        for (auto& x : v) {
            p.push_back(x.data());
            len.push_back(x.size());
        }
    }
    // Passes the parts in field order, each as a value and then its length, followed by the output
    // pointer.
    uint32_t make(_COSAPI_SDCP_Handshake_Device** out) const {
        return COSAPI_SDCP_Handshake_Device_New(p[0], len[0], p[1], len[1], p[2], len[2], p[3], len[3], p[4], len[4],
                                                p[5], len[5], p[6], len[6], p[7], len[7], p[8], len[8], p[9], len[9],
                                                out);
    }
};

}  // namespace

TEST(SecureRecords, HandshakeDeviceHoldsCopiesInFieldOrder) {
    DeviceParts parts;
    _COSAPI_SDCP_Handshake_Device* dev = nullptr;
    ASSERT_EQ(parts.make(&dev), 0u);
    ASSERT_NE(dev, nullptr);
    _COSAPI_DATA_BLOB* fields[10] = {dev->var1,   dev->var2,   dev->cert1,  dev->cert2,  dev->fix65a,
                                     dev->fix65b, dev->fix32a, dev->fix64a, dev->fix64b, dev->fix32b};
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(blobHolds(fields[i], parts.v[i])) << "field " << i;
        // Each field must point at its own copy of the bytes, not at the caller's buffer.
        EXPECT_NE(fields[i]->data, parts.p[i]) << "field " << i;
    }
    // Free takes the address of the pointer and sets it to null, so the second free sees null and
    // refuses.
    EXPECT_EQ(COSAPI_SDCP_Handshake_Device_Free(&dev), 0u);
    EXPECT_EQ(dev, nullptr);
    // A second free through the same pointer is refused.
    EXPECT_EQ(COSAPI_SDCP_Handshake_Device_Free(&dev), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSAPI_SDCP_Handshake_Device_Free(nullptr), COSRet::ARGUMENTBAD);
}

TEST(SecureRecords, HandshakeDeviceRefusesAnyMissingValueOrLength) {
    for (int i = 0; i < 20; ++i) {
        DeviceParts parts;
        // Even i nulls the value of part i / 2 and odd i zeroes its length, so the 20 cases cover
        // every value and every length.
        if (i % 2 == 0) parts.p[i / 2] = nullptr;
        else parts.len[i / 2] = 0;
        // A refused call must leave the output as this non-null marker.
        auto* sentinel = reinterpret_cast<_COSAPI_SDCP_Handshake_Device*>(0x10);
        _COSAPI_SDCP_Handshake_Device* dev = sentinel;
        EXPECT_EQ(parts.make(&dev), COSRet::ARGUMENTBAD) << "argument " << i;
        EXPECT_EQ(dev, sentinel) << "argument " << i;
    }
    DeviceParts parts;
    EXPECT_EQ(parts.make(nullptr), COSRet::ARGUMENTBAD);
}

TEST(SecureRecords, FailedNewLeavesNothingAllocated) {
    // The device half makes 21 allocations (record, then blob and copy per
    // field); fail each one in turn. The leak checker sees anything left.
    DeviceParts parts;
    // Budget b lets b allocations through and fails allocation b + 1. With 21 allocations, a
    // budget of 21 would succeed, so the loop stops at 20.
    for (int budget = 0; budget < 21; ++budget) {
        auto* sentinel = reinterpret_cast<_COSAPI_SDCP_Handshake_Device*>(0x10);
        _COSAPI_SDCP_Handshake_Device* dev = sentinel;
        FailAllocAfter f(budget);
        EXPECT_EQ(parts.make(&dev), COSRet::HOST_MEMORY) << "budget " << budget;
        EXPECT_EQ(dev, sentinel) << "budget " << budget;
    }
    _COSAPI_SDCP_Handshake_Host* host = nullptr;
    // Budgets 0 to 4 fail each of the first five allocations of the host record, and host must
    // never receive a pointer.
    for (int budget = 0; budget < 5; ++budget) {
        FailAllocAfter f(budget);
        EXPECT_EQ(COSAPI_SDCP_Handshake_Host_New(kBytes, 2, kBytes, 3, &host), COSRet::HOST_MEMORY);
        EXPECT_EQ(host, nullptr);
    }
}

// kBytes + 2 with length 3 gives the second value {0x30, 0x40, 0x50}.
TEST(SecureRecords, HostAndReconnectRecords) {
    _COSAPI_SDCP_Handshake_Host* host = nullptr;
    ASSERT_EQ(COSAPI_SDCP_Handshake_Host_New(kBytes, 2, kBytes + 2, 3, &host), 0u);
    EXPECT_TRUE(blobHolds(host->value1, {0x10, 0x20}));
    EXPECT_TRUE(blobHolds(host->value2, {0x30, 0x40, 0x50}));
    EXPECT_EQ(COSAPI_SDCP_Handshake_Host_Free(&host), 0u);
    EXPECT_EQ(host, nullptr);
    // A zero length or a null value is refused, and host stays null.
    EXPECT_EQ(COSAPI_SDCP_Handshake_Host_New(kBytes, 0, kBytes, 3, &host), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSAPI_SDCP_Handshake_Host_New(kBytes, 2, nullptr, 3, &host), COSRet::ARGUMENTBAD);
    EXPECT_EQ(host, nullptr);

    _COSAPI_SDCP_Reconnect_Host* rh = nullptr;
    ASSERT_EQ(COSAPI_SDCP_Reconnect_Host_New(kBytes, 5, &rh), 0u);
    EXPECT_TRUE(blobHolds(rh->value, {0x10, 0x20, 0x30, 0x40, 0x50}));
    EXPECT_EQ(COSAPI_SDCP_Reconnect_Host_Free(&rh), 0u);
    // The first free set rh to null, so the second free is refused.
    EXPECT_EQ(COSAPI_SDCP_Reconnect_Host_Free(&rh), COSRet::ARGUMENTBAD);

    _COSAPI_SDCP_Reconnect_Device* rd = nullptr;
    EXPECT_EQ(COSAPI_SDCP_Reconnect_Device_New(nullptr, 5, &rd), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSAPI_SDCP_Reconnect_Device_New(kBytes, 5, nullptr), COSRet::ARGUMENTBAD);
    // A one-byte value is accepted and copied.
    ASSERT_EQ(COSAPI_SDCP_Reconnect_Device_New(kBytes, 1, &rd), 0u);
    EXPECT_TRUE(blobHolds(rd->value, {0x10}));
    EXPECT_EQ(COSAPI_SDCP_Reconnect_Device_Free(&rd), 0u);
    EXPECT_EQ(rd, nullptr);
}

// Free releases and nulls value1 first, then finds value2 missing and returns ARGUMENTBAD. The
// record and the caller's pointer are left in place.
TEST(SecureRecords, FreeStopsAtAMissingBlob) {
    _COSAPI_SDCP_Handshake_Host* host = nullptr;
    ASSERT_EQ(COSAPI_SDCP_Handshake_Host_New(kBytes, 2, kBytes, 3, &host), 0u);
    _COSAPI_DATA_BLOB* second = host->value2;
    host->value2 = nullptr;
    EXPECT_EQ(COSAPI_SDCP_Handshake_Host_Free(&host), COSRet::ARGUMENTBAD);
    ASSERT_NE(host, nullptr);  // the record stays allocated
    EXPECT_EQ(host->value1, nullptr);
    host->value2 = second;
    host->value1 = nullptr;
    // The test puts back the detached blob and releases it and the record itself, so the leak
    // checker sees nothing left over.
    COSAPI_DataBlob_Free(&host->value2);
    std::free(host);
}
