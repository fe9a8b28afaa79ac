// Bounds-checked reader of device bytes: integers in both byte orders, byte
// runs, and a short input that fails once and stays failed.
#include "COSAPI/commands/ByteReader.h"

#include <gtest/gtest.h>

#include <vector>

#include "COSAPI/COSCommon.h"

namespace {

using Bytes = std::vector<unsigned char>;

TEST(ByteReaderTest, ReadsFieldsInOrder) {
    const Bytes in = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
    ByteReader r(in.data(), in.size());
    EXPECT_EQ(r.u8(), 0x01);
    EXPECT_EQ(r.be16(), 0x0203);
    EXPECT_EQ(r.le16(), 0x0504);
    EXPECT_EQ(r.be32(), 0x06070809u);
    EXPECT_EQ(r.le32(), 0x0D0C0B0Au);
    EXPECT_EQ(r.position(), 13u);
    EXPECT_EQ(r.remaining(), 1u);
    uint64_t n = 0;
    const unsigned char* rest = r.rest(&n);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(rest[0], 0x0E);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.status(), COSRet::OK);
}

TEST(ByteReaderTest, RunsAndSkips) {
    const Bytes in = {0xAA, 0xBB, 0xCC, 0xDD};
    ByteReader r(in.data(), in.size());
    r.skip(1);
    const unsigned char* run = r.bytes(2);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run, in.data() + 1) << "in place, not copied";
    unsigned char last = 0;
    r.copy(&last, 1);
    EXPECT_EQ(last, 0xDD);
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_TRUE(r.need(0));
    EXPECT_EQ(r.status(), COSRet::OK);
}

// Every kind of read one byte short: zeros or null, nothing copied, and the
// reader stays failed for what follows.
TEST(ByteReaderTest, ShortInputFailsOnceForAll) {
    const Bytes in = {0x11, 0x22, 0x33};
    for (int kind = 0; kind < 7; ++kind) {
        SCOPED_TRACE(kind);
        ByteReader r(in.data(), in.size());
        r.skip(kind == 0 ? 3 : 2);  // one byte left, none for kind 0
        unsigned char out[4] = {0x5A, 0x5A, 0x5A, 0x5A};
        switch (kind) {
        case 0: EXPECT_EQ(r.u8(), 0); break;
        case 1: EXPECT_EQ(r.be16(), 0); break;
        case 2: EXPECT_EQ(r.le16(), 0); break;
        case 3: EXPECT_EQ(r.be32(), 0u); break;
        case 4: EXPECT_EQ(r.le32(), 0u); break;
        case 5: EXPECT_EQ(r.bytes(2), nullptr); break;
        case 6:
            r.copy(out, 2);
            EXPECT_EQ(out[0], 0x5A) << "nothing copied";
            break;
        }
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.status(), COSRet::RECEIVE_DATA_INVALID);
        EXPECT_EQ(r.remaining(), 0u);
        EXPECT_EQ(r.u8(), 0) << "stays failed";
        EXPECT_EQ(r.bytes(0), nullptr);
    }
}

TEST(ByteReaderTest, LengthsThatWouldWrapAreRefused) {
    const Bytes in = {1, 2, 3, 4};
    ByteReader r(in.data(), in.size());
    r.skip(2);
    EXPECT_EQ(r.bytes(UINT64_MAX), nullptr);
    EXPECT_FALSE(r.need(1));
    EXPECT_EQ(r.status(), COSRet::RECEIVE_DATA_INVALID);
}

TEST(ByteReaderTest, NullData) {
    ByteReader empty(nullptr, 0);
    EXPECT_EQ(empty.remaining(), 0u);
    EXPECT_TRUE(empty.need(0));
    EXPECT_EQ(empty.status(), COSRet::OK);
    EXPECT_EQ(empty.u8(), 0);
    EXPECT_EQ(empty.status(), COSRet::RECEIVE_DATA_INVALID);

    // A length without its bytes (a reply without a buffer) fails at once.
    ByteReader missing(nullptr, 100);
    EXPECT_EQ(missing.remaining(), 0u);
    EXPECT_FALSE(missing.need(0));
    EXPECT_EQ(missing.status(), COSRet::RECEIVE_DATA_INVALID);
}

}  // namespace
