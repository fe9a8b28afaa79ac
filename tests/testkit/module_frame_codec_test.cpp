// The tests' module frame codec, on golden frames and published vectors.
#include <gtest/gtest.h>

#include <string>

#include "module_frame_codec.h"

using namespace qvtest;

namespace {

// Reads pairs of digits, so a trailing odd digit is dropped; stoul throws on a pair that is not
// hex.
Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

TEST(ModuleFrameCodec, Crc16KermitCheckValue) {
    const std::string digits = "123456789";
    // Check value on the usual nine-digit input; a lone zero byte leaves the register at zero.
    EXPECT_EQ(Crc16Kermit(reinterpret_cast<const uint8_t*>(digits.data()), digits.size()), 0x2189);
    EXPECT_EQ(Crc16Kermit(Bytes{0xF2}), 0xD49D);
    EXPECT_EQ(Crc16Kermit(Bytes{0x00}), 0x0000);
}

TEST(ModuleFrameCodec, GoldenFrames) {
    EXPECT_EQ(EncodeFrame({0xF2}), FromHex("EF01FFFF00000001F2D49D"));
    EXPECT_EQ(EncodeFrame({0x00}), FromHex("EF01FFFF00000001000000"));
    Bytes frame;
    // With an empty key and IV, EncodeMessage gives the same plain frame as EncodeFrame.
    ASSERT_TRUE(EncodeMessage({0xF2}, {}, {}, &frame));
    EXPECT_EQ(frame, FromHex("EF01FFFF00000001F2D49D"));
}

TEST(ModuleFrameCodec, DecoderTakesFramesFromAStream) {
    FrameDecoder d;
    // Noise, a stray EF, a frame, then a status-00 reply fed byte by byte.
    Bytes stream = FromHex("00EF");
    Bytes f1 = FromHex("EF01FFFF00000001F2D49D");
    stream.insert(stream.end(), f1.begin(), f1.end());
    d.Feed(stream);
    Frame f;
    ASSERT_TRUE(d.Next(&f));
    EXPECT_EQ(f.body, Bytes({0xF2}));
    EXPECT_TRUE(f.crcOk);
    EXPECT_EQ(f.flag, 0);
    // The two noise bytes before the frame are counted as skipped and handed back as its lead.
    EXPECT_EQ(f.skipped, 2u);
    EXPECT_EQ(f.lead, FromHex("00EF"));
    EXPECT_FALSE(d.Next(&f));

    // Next is asked before each byte is fed, so it must stay false until the frame's final byte
    // arrives.
    for (uint8_t b : FromHex("EF01FFFF00000001000000")) {
        EXPECT_FALSE(d.Next(&f));
        d.Feed(&b, 1);
    }
    ASSERT_TRUE(d.Next(&f));
    EXPECT_EQ(f.body, Bytes({0x00}));
    EXPECT_TRUE(f.crcOk);
    EXPECT_EQ(f.skipped, 0u);
    EXPECT_TRUE(f.lead.empty());

    // A long run of noise keeps its last bytes only.
    Bytes noise(40, 0x11);
    noise.push_back(0xFF);
    noise.push_back(0xFF);
    d.Feed(noise);
    d.Feed(f1);
    ASSERT_TRUE(d.Next(&f));
    EXPECT_EQ(f.skipped, 42u);
    ASSERT_EQ(f.lead.size(), kFrameMaxLead);
    EXPECT_EQ(Bytes(f.lead.end() - 2, f.lead.end()), FromHex("FFFF"));
}

TEST(ModuleFrameCodec, DecoderFlagsBadCrcAndWaitsForWholeFrames) {
    FrameDecoder d;
    // Only the last CRC byte differs from the good frame; the frame is still delivered, but with
    // crcOk false.
    d.Feed(FromHex("EF01FFFF00000001F2D49E"));
    Frame f;
    ASSERT_TRUE(d.Next(&f));
    EXPECT_FALSE(f.crcOk);

    // A frame cut short is not delivered until its last byte is in.
    d.Feed(FromHex("EF01FFFF0000000200"));
    EXPECT_FALSE(d.Next(&f));
    EXPECT_EQ(d.Pending(), 9u);
    // The last three bytes of EncodeFrame's encoding of the same two-byte body complete the nine
    // bytes already pending.
    Bytes crc = EncodeFrame({0x00, 0x01});
    d.Feed(Bytes(crc.end() - 3, crc.end()));
    ASSERT_TRUE(d.Next(&f));
    EXPECT_TRUE(f.crcOk);
    EXPECT_EQ(f.body, Bytes({0x00, 0x01}));
}

// GB/T 32907 example: the first CBC block under a zero IV is the ECB block.
TEST(ModuleFrameCodec, Sm4PublishedVector) {
    const Bytes key = FromHex("0123456789abcdeffedcba9876543210");
    // The key doubles as the plain text; the 16-byte input gains a full padding block, hence 32
    // bytes out.
    const Bytes out = Sm4CbcEncrypt(key, key, Bytes(16, 0));
    ASSERT_EQ(out.size(), 32u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), FromHex("681edf34d206965e86b3e94f536e4246"));
}

TEST(ModuleFrameCodec, EncryptedBodiesArePaddedToBlocks) {
    const Bytes key = FromHex("00112233445566778899aabbccddeeff");
    const Bytes iv = FromHex("000102030405060708090a0b0c0d0e0f");
    Bytes frame;
    ASSERT_TRUE(EncodeMessage({0xA1}, key, iv, &frame));
    // A one-byte body pads to one 16-byte block, which sits between eight bytes before it and two
    // CRC bytes after it.
    ASSERT_EQ(frame.size(), 8u + 16u + 2u);
    EXPECT_EQ(frame[5], 0x01);
    EXPECT_EQ(frame[6], 0x00);
    EXPECT_EQ(frame[7], 0x10);

    Bytes sixteen(16, 0x5A);
    ASSERT_TRUE(EncodeMessage(sixteen, key, iv, &frame));
    EXPECT_EQ(frame[7], 0x20) << "a whole block of plain text gains a whole block of padding";

    FrameDecoder d;
    d.Feed(frame);
    Frame f;
    ASSERT_TRUE(d.Next(&f));
    EXPECT_TRUE(f.crcOk);
    Bytes plain;
    ASSERT_TRUE(Sm4CbcDecrypt(f.body, key, iv, &plain));
    EXPECT_EQ(plain, sixteen);
    // 15 bytes are not a whole number of blocks, so decryption fails.
    EXPECT_FALSE(Sm4CbcDecrypt(Bytes(15, 0), key, iv, &plain));
    // With an 8-byte key, encryption gives nothing and EncodeMessage refuses to build a frame.
    EXPECT_TRUE(Sm4CbcEncrypt(sixteen, Bytes(8, 0), iv).empty()) << "key of the wrong size";
    EXPECT_FALSE(EncodeMessage(sixteen, Bytes(8, 0), iv, &frame));
}

}  // namespace
