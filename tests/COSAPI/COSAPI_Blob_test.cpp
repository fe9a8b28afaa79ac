// Data blobs of the facade.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSAPI_Blob.h"
#include "COSAPI/COSCommon.h"

namespace {
// Source bytes for Set; kB differs from kA in both length and content, so a replaced buffer is
// easy to tell apart.
const unsigned char kA[] = {1, 2, 3};
const unsigned char kB[] = {9, 8, 7, 6};
// Allocation hook that refuses every request, for driving the HOST_MEMORY paths of New and Set.
void* failingAlloc(size_t) {
    return nullptr;
}
}  // namespace

TEST(DataBlob, NewSetClearFree) {
    _COSAPI_DATA_BLOB* b = nullptr;
    ASSERT_EQ(COSAPI_DataBlob_New(&b), 0u);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->data, nullptr);
    EXPECT_EQ(b->length, 0u);

    ASSERT_EQ(COSAPI_DataBlob_Set(b, kA, 3), 0u);
    EXPECT_EQ(b->length, 3u);
    EXPECT_EQ(std::memcmp(b->data, kA, 3), 0);
    ASSERT_EQ(COSAPI_DataBlob_Set(b, kB, 4), 0u);  // old bytes freed first
    EXPECT_EQ(b->length, 4u);
    EXPECT_EQ(std::memcmp(b->data, kB, 4), 0);
    // Copies bytes 8 and 7 out of the blob's own buffer; the results hold only if Set takes its
    // copy before it releases the old buffer.
    ASSERT_EQ(COSAPI_DataBlob_Set(b, b->data + 1, 2), 0u);  // from its own bytes
    EXPECT_EQ(b->length, 2u);
    EXPECT_EQ(b->data[0], 8);
    EXPECT_EQ(b->data[1], 7);

    EXPECT_EQ(COSAPI_DataBlob_Clear(b), 0u);
    EXPECT_EQ(b->data, nullptr);
    EXPECT_EQ(b->length, 0u);
    ASSERT_EQ(COSAPI_DataBlob_Set(b, kA, 3), 0u);
    EXPECT_EQ(COSAPI_DataBlob_Free(&b), 0u);
    EXPECT_EQ(b, nullptr);
    // Free has just set the pointer to nullptr, so a second Free on it is refused with
    // ARGUMENTBAD.
    EXPECT_EQ(COSAPI_DataBlob_Free(&b), COSRet::ARGUMENTBAD);
}

TEST(DataBlob, RefusalsLeaveTheBlobAsItWas) {
    _COSAPI_DATA_BLOB* b = nullptr;
    ASSERT_EQ(COSAPI_DataBlob_New(&b), 0u);
    ASSERT_EQ(COSAPI_DataBlob_Set(b, kA, 3), 0u);
    unsigned char* before = b->data;

    EXPECT_EQ(COSAPI_DataBlob_Set(b, kB, 0), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSAPI_DataBlob_Set(b, nullptr, 2), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSAPI_DataBlob_Set(nullptr, kB, 2), COSRet::ARGUMENTBAD);
    // From here on every allocation fails, until the hook is set back to nullptr.
    COSAPI_Inner_SetAllocHook(failingAlloc);
    EXPECT_EQ(COSAPI_DataBlob_Set(b, kB, 4), COSRet::HOST_MEMORY);
    _COSAPI_DATA_BLOB* other = nullptr;
    EXPECT_EQ(COSAPI_DataBlob_New(&other), COSRet::HOST_MEMORY);
    EXPECT_EQ(other, nullptr);
    // Reset before the checks below and before later tests, which all need working allocation.
    COSAPI_Inner_SetAllocHook(nullptr);
    // The failed Set must neither release nor replace the old buffer.
    EXPECT_EQ(b->data, before);
    EXPECT_EQ(b->length, 3u);

    EXPECT_EQ(COSAPI_DataBlob_New(nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSAPI_DataBlob_Clear(nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSAPI_DataBlob_Free(nullptr), COSRet::ARGUMENTBAD);
    COSAPI_DataBlob_Free(&b);
}
