// The shared module frame: a frame built around a body opens to the same
// body, and every malformed frame is refused without a read past its end.
#include "COSAPI/commands/ModuleFrame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdCryptParam.h"
#include "COSAPI/commands/CmdProtocal.h"
#include "module_frame_codec.h"

namespace {

using qvtest::Bytes;

TEST(ModuleFrameTest, BuildThenOpenGivesTheBody) {
    CmdCryptParam crypt;
    ASSERT_EQ(
        crypt.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, qvtest::kTestKey.data(), 16, qvtest::kTestIv.data(), 16),
        COSRet::OK);
    const CmdCryptParam* const blocks[] = {nullptr, &crypt};
    for (const CmdCryptParam* c : blocks) {
        // Sizes 0 and 1 reach the edges of the body, 16 is one SM4 block and 300 spans several
        // blocks with a partial one at the end.
        for (size_t n : {0u, 1u, 16u, 300u}) {
            if (c != nullptr && n == 0) continue;  // an encrypted body has a command byte at least
            SCOPED_TRACE(std::to_string(n) + (c != nullptr ? " encrypted" : " plain"));
            const Bytes body(n, 0x5C);
            SecretBytes frame;
            ASSERT_EQ(ModuleFrame::build(c, body.data(), body.size(), frame), COSRet::OK);
            // Only a plain frame is compared byte for byte with the test codec, because an
            // encrypted frame does not carry the body as given.
            if (c == nullptr) {
                EXPECT_EQ(Bytes(frame.begin(), frame.end()), qvtest::EncodeFrame(body));
            }
            uint64_t rest = 0;
            // lengthAfterHeader reads only the header and reports how many bytes follow it, so
            // header plus that count must equal the whole frame, with nothing left unaccounted
            // for.
            ASSERT_EQ(ModuleFrame::lengthAfterHeader(frame.data(), ModuleFrame::kHeaderLen, &rest), COSRet::OK);
            EXPECT_EQ(ModuleFrame::kHeaderLen + rest, frame.size());
            // Both CRC positions must accept a well-formed frame: with no bytes after the CRC, the
            // CRC right after the body is also the CRC at the end.
            for (auto at : {ModuleFrame::CRC_AT_END, ModuleFrame::CRC_AFTER_BODY}) {
                SecretBytes opened;
                ASSERT_EQ(ModuleFrame::open(c, frame.data(), frame.size(), at, opened), COSRet::OK);
                EXPECT_EQ(Bytes(opened.begin(), opened.end()), body);
            }
        }
    }
}

// Each case is a copy of one good frame with one byte changed, cut or added, and each is opened
// without a crypt block.
TEST(ModuleFrameTest, MalformedFramesAreRefused) {
    // In this frame byte 7 carries the body length 3, byte 5 the encryption flag, and the last
    // bytes the CRC.
    const Bytes good = qvtest::EncodeFrame({0x00, 0x11, 0x22});  // body of 3 bytes
    Bytes longer = good;
    longer[7] = 0x04;  // announces one byte more than was received
    Bytes badCrc = good;
    // Flipping one bit of the last byte keeps the length valid, so only the CRC check can refuse
    // this frame.
    badCrc.back() ^= 0x01;
    Bytes trailing = good;
    trailing.push_back(0x99);  // CRC right after the body, junk at the end
    Bytes flagged = good;
    flagged[5] = 0x01;  // encrypted, but no key given
    struct Case {
        const char* what;
        Bytes in;
        ModuleFrame::CrcAt at;
        uint32_t want;
    };
    // The "junk after the CRC" pair shows how the positions differ: CRC_AFTER_BODY finds the CRC
    // right after the announced body and ignores the extra byte, while CRC_AT_END takes it from
    // the end of the buffer and fails.
    const Case cases[] = {
        {"two bytes", Bytes(good.begin(), good.begin() + 2), ModuleFrame::CRC_AT_END, COSRet::RECEIVE_DATA_INVALID},
        {"header only", Bytes(good.begin(), good.begin() + 8), ModuleFrame::CRC_AT_END, COSRet::RECEIVE_DATA_INVALID},
        {"short header", Bytes(good.begin(), good.begin() + 7), ModuleFrame::CRC_AFTER_BODY,
         COSRet::RECEIVE_DATA_INVALID},
        {"length past the end", longer, ModuleFrame::CRC_AFTER_BODY, COSRet::RECEIVE_DATA_INVALID},
        {"length past the end", longer, ModuleFrame::CRC_AT_END, COSRet::RECEIVE_DATA_INVALID},
        {"wrong CRC", badCrc, ModuleFrame::CRC_AT_END, COSRet::RECEIVE_DATA_INVALID},
        {"junk after the CRC", trailing, ModuleFrame::CRC_AFTER_BODY, COSRet::OK},
        {"junk after the CRC", trailing, ModuleFrame::CRC_AT_END, COSRet::RECEIVE_DATA_INVALID},
        {"encrypted without a key", flagged, ModuleFrame::CRC_AT_END, COSRet::ARGUMENTBAD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SecretBytes body;
        EXPECT_EQ(ModuleFrame::open(nullptr, c.in.data(), c.in.size(), c.at, body), c.want);
    }
    SecretBytes body;
    // A null input with a nonzero length is an argument fault, refused before any byte is read.
    EXPECT_EQ(ModuleFrame::open(nullptr, nullptr, 10, ModuleFrame::CRC_AT_END, body), COSRet::ARGUMENTBAD);
    uint64_t rest = 0;
    // Seven bytes are one short of a header, so the length is refused as invalid data rather than
    // read from a missing byte.
    EXPECT_EQ(ModuleFrame::lengthAfterHeader(good.data(), 7, &rest), COSRet::RECEIVE_DATA_INVALID);
}

// A caller's prepared frame: the CRC is appended without looking at the
// header, and checked at the end of a received one.
TEST(ModuleFrameTest, PreparedFrames) {
    const Bytes frame = qvtest::EncodeFrame({0xA1});
    // Dropping the last two bytes, the CRC, leaves the header and body that a caller prepares.
    const Bytes prepared(frame.begin(), frame.end() - 2);
    uint64_t len = 0;
    // With a null output, only the needed length is written back.
    ASSERT_EQ(ModuleFrame::sealPrepared(prepared.data(), prepared.size(), nullptr, &len), COSRet::OK);
    Bytes out(len);
    uint64_t shortLen = len - 1;
    EXPECT_EQ(ModuleFrame::sealPrepared(prepared.data(), prepared.size(), out.data(), &shortLen),
              COSRet::BUFFER_TOO_SMALL);
    ASSERT_EQ(ModuleFrame::sealPrepared(prepared.data(), prepared.size(), out.data(), &len), COSRet::OK);
    // The sealed frame equals the codec's, so sealPrepared appends the same CRC that EncodeFrame
    // computes.
    EXPECT_EQ(out, frame);
    // Eight bytes, the size of the header-only case above, are refused as an argument fault, not
    // as bad data.
    EXPECT_EQ(ModuleFrame::sealPrepared(prepared.data(), 8, nullptr, &len), COSRet::ARGUMENTBAD);

    EXPECT_EQ(ModuleFrame::checkPrepared(frame.data(), frame.size()), COSRet::OK);
    Bytes bad = frame;
    // Byte 8 lies inside the part the CRC covers, so changing it breaks the check.
    bad[8] ^= 0xFF;
    EXPECT_EQ(ModuleFrame::checkPrepared(bad.data(), bad.size()), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(ModuleFrame::checkPrepared(frame.data(), 10), COSRet::ARGUMENTBAD);
}

}  // namespace
