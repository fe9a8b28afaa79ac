// Serial fingerprint-module framer: golden frames, encrypted bodies checked
// against OpenSSL, and the checks of every unwrap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdCryptParam.h"
#include "COSAPI/commands/CmdProtocal_SerialFPModule.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_OstrelEx.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/CmdSet_UKeyBin.h"
#include "module_frame_codec.h"

namespace {

using qvtest::Bytes;

using qvtest::EncodeFrame;
using qvtest::Sm4CbcEncrypt;
using qvtest::kTestIv;
using qvtest::kTestKey;

uint16_t Crc(const Bytes& b) {
    return CmdProtocal::crc16_calc(b.data(), b.size());
}

class SerialFramerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture's key block is SM4-CBC with a 16-byte key and a 16-byte IV, the same shared
        // test key and IV that Sm4CbcEncrypt uses, so frames built by the framer and by OpenSSL
        // can be compared byte for byte. ASSERT stops the test if the key is refused.
        ASSERT_EQ(crypt.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, kTestKey.data(), 16, kTestIv.data(), 16), COSRet::OK);
    }

    // Follows the two-call rule. The first call, with a null output, only reports the frame
    // length. The second call fills a buffer of that size. The vector is then trimmed to the
    // length the second call reports. EXPECT is used rather than ASSERT, so a failed wrap still
    // returns bytes for the comparison to show.
    Bytes Wrap(const CmdSet& cmd, const CmdCryptParam* c = nullptr) {
        uint64_t len = 0;
        EXPECT_EQ(framer.wrapCmd(c, nullptr, &cmd, nullptr, &len), COSRet::OK);
        Bytes out(len);
        EXPECT_EQ(framer.wrapCmd(c, nullptr, &cmd, out.data(), &len), COSRet::OK);
        out.resize(len);
        return out;
    }

    // No protocol parameter is passed, because this framer needs none. The framer's status code is
    // returned so each test can check it directly.
    uint32_t Unwrap(const Bytes& in, CmdSet& reply, const CmdCryptParam* c = nullptr) {
        return framer.unwrapCmd(c, nullptr, in.data(), in.size(), &reply);
    }

    CmdProtocal_SerialFPModule framer;
    CmdCryptParam crypt;
};

// The sync header is the four bytes EF 01 FF FF. checkSyncBytes accepts a longer run whose first
// four bytes match (5 bytes here) and refuses a run of 3. checkSyncByte checks one byte against
// its position, and position 4 lies outside the header.
TEST_F(SerialFramerTest, SyncBytes) {
    uint64_t n = 0;
    EXPECT_EQ(framer.getSyncByteLen(nullptr), COSRet::ARGUMENTBAD);
    ASSERT_EQ(framer.getSyncByteLen(&n), COSRet::OK);
    EXPECT_EQ(n, 4u);
    const unsigned char good[5] = {0xEF, 0x01, 0xFF, 0xFF, 0x00};
    const unsigned char bad[4] = {0xEF, 0x01, 0xFF, 0xFE};
    EXPECT_EQ(framer.checkSyncBytes(good, 5), COSRet::OK);
    EXPECT_EQ(framer.checkSyncBytes(good, 3), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(framer.checkSyncBytes(bad, 4), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(framer.checkSyncBytes(nullptr, 4), COSRet::ARGUMENTBAD);
    for (uint64_t i = 0; i < 4; ++i) {
        EXPECT_EQ(framer.checkSyncByte(good[i], i), COSRet::OK);
        EXPECT_EQ(framer.checkSyncByte(0x00, i), COSRet::RECEIVE_DATA_INVALID);
    }
    EXPECT_EQ(framer.checkSyncByte(0xEF, 4), COSRet::RECEIVE_DATA_INVALID);
}

// The goldens show the frame layout: the sync bytes, a 00 byte, the flag at index 5 (00 when
// plain), a big-endian two-byte length at indexes 6 and 7, the body, then two CRC bytes. A body
// holding only the command byte gives 8 + 1 + 2 = 11 bytes.
TEST_F(SerialFramerTest, GoldenPlainFrames) {
    CmdSet_SModule abort;
    ASSERT_EQ(abort.compose(0xF2, nullptr, 0), COSRet::OK);
    // Reading the golden: EF 01 FF FF sync, 00, flag 00, length 00 01, body F2, CRC D4 9D.
    EXPECT_EQ(Wrap(abort), (Bytes{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xF2, 0xD4, 0x9D}));
    CmdSet_SModule iv;
    ASSERT_EQ(iv.compose(0xB1, nullptr, 0), COSRet::OK);
    EXPECT_EQ(Wrap(iv), (Bytes{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xB1, 0xA4, 0x02}));

    const unsigned char data[3] = {0x01, 0x02, 0x03};
    CmdSet_SModule withData;
    ASSERT_EQ(withData.compose(0x31, data, 3), COSRet::OK);
    // The body is the command byte followed by its data, so the length field here is 4.
    EXPECT_EQ(Wrap(withData), EncodeFrame({0x31, 0x01, 0x02, 0x03}));
}

// A one-byte body is the status alone. Presetting m_status to 0x77 proves the unwrap overwrites
// it. resetInData supplies the buffer, and its length ends at 0 because no data follows the
// status.
TEST_F(SerialFramerTest, GoldenStatusReply) {
    const Bytes ok = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
    CmdSet_SModule reply;
    reply.m_status = 0x77;
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    ASSERT_EQ(Unwrap(ok, reply), COSRet::OK);
    EXPECT_EQ(reply.m_status, 0x00);
    EXPECT_EQ(reply.m_inDataLen, 0u);
}

// With a key block, the body is command byte F2 encrypted under SM4-CBC. One plain byte pads to a
// single 16-byte block, so the flag at index 5 is 01 and the length field is 00 10.
TEST_F(SerialFramerTest, EncryptedFrameMatchesOpenSsl) {
    CmdSet_SModule abort;
    ASSERT_EQ(abort.compose(0xF2, nullptr, 0), COSRet::OK);
    Bytes frame = Wrap(abort, &crypt);
    Bytes cipher = Sm4CbcEncrypt({0xF2});
    ASSERT_EQ(cipher.size(), 16u);
    EXPECT_EQ(frame, EncodeFrame(cipher, 0x01));
    EXPECT_EQ(frame[5], 0x01);
    EXPECT_EQ(frame[6], 0x00);
    EXPECT_EQ(frame[7], 0x10);

    // A 16-byte plain body becomes 32 bytes.
    Bytes data(15, 0x5C);
    CmdSet_SModule full;
    ASSERT_EQ(full.compose(0x40, data.data(), data.size()), COSRet::OK);
    // The plain body is command 0x40 followed by the 15 data bytes, 16 bytes in all. Padding adds
    // a whole further block, giving 32.
    Bytes plain(16, 0x5C);
    plain[0] = 0x40;
    Bytes frame2 = Wrap(full, &crypt);
    EXPECT_EQ(frame2, EncodeFrame(Sm4CbcEncrypt(plain), 0x01));
    // 8 header bytes + 32 cipher bytes + 2 CRC bytes = 42.
    EXPECT_EQ(frame2.size(), 8u + 32u + 2u);
}

// After decryption, the first body byte becomes m_status and the remaining four bytes are
// delivered as data.
TEST_F(SerialFramerTest, EncryptedReplyRoundTrip) {
    Bytes body = {0x00, 0xDE, 0xAD, 0xBE, 0xEF};
    Bytes in = EncodeFrame(Sm4CbcEncrypt(body), 0x01);
    CmdSet_SModule reply;
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    ASSERT_EQ(Unwrap(in, reply, &crypt), COSRet::OK);
    EXPECT_EQ(reply.m_status, 0x00);
    ASSERT_EQ(reply.m_inDataLen, 4u);
    EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + 4), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));

    // A receiver looks at bit 0 of the flag only.
    in = EncodeFrame(Sm4CbcEncrypt(body), 0x03);
    // Flag 0x03 has bit 0 set, so the body is still decrypted.
    ASSERT_EQ(Unwrap(in, reply, &crypt), COSRet::OK);
    EXPECT_EQ(reply.m_inDataLen, 4u);

    // Marked encrypted but no key block given.
    EXPECT_EQ(Unwrap(EncodeFrame(Sm4CbcEncrypt(body), 0x01), reply), COSRet::ARGUMENTBAD);
    // Wrong key: the padding does not check out.
    Bytes otherKey(16, 0x99);
    // Decryption under the wrong key runs, but the padding check fails, and the result is
    // CRYPTO_FAIL rather than a data error.
    Bytes wrong = EncodeFrame(Sm4CbcEncrypt(body, otherKey), 0x01);
    EXPECT_EQ(Unwrap(wrong, reply, &crypt), COSRet::CRYPTO_FAIL);
}

// A key or IV shorter than the cipher needs is refused, never read past.
TEST_F(SerialFramerTest, ShortKeyOrIvIsRefused) {
    CmdSet_SModule cmd;
    ASSERT_EQ(cmd.compose(0xF2, nullptr, 0), COSRet::OK);
    uint64_t len = 64;
    Bytes out(len);

    CmdCryptParam shortIv;
    // The key block itself accepts the 8-byte IV, so the ARGUMENTBAD comes from the framer's own
    // length check.
    ASSERT_EQ(shortIv.setSymmKey(3, 2, kTestKey.data(), 16, kTestIv.data(), 8), COSRet::OK);
    EXPECT_EQ(framer.wrapCmd(&shortIv, nullptr, &cmd, out.data(), &len), COSRet::ARGUMENTBAD);

    CmdCryptParam shortKey;
    ASSERT_EQ(shortKey.setSymmKey(3, 2, kTestKey.data(), 8, kTestIv.data(), 16), COSRet::OK);
    EXPECT_EQ(framer.wrapCmd(&shortKey, nullptr, &cmd, out.data(), &len), COSRet::ARGUMENTBAD);

    CmdCryptParam noBuffers;
    // A default key block with no key buffers at all.
    EXPECT_EQ(framer.wrapCmd(&noBuffers, nullptr, &cmd, out.data(), &len), COSRet::ARGUMENTBAD);

    CmdCryptParam noIvYet;  // buffers allocated, IV never stored
    ASSERT_EQ(noIvYet.allocKeyBuffers(), COSRet::OK);
    // Buffers are allocated and a 16-byte key stored, with a null IV of length 0.
    ASSERT_EQ(noIvYet.setSymmKey(3, 2, kTestKey.data(), 16, nullptr, 0), COSRet::OK);
    EXPECT_EQ(framer.wrapCmd(&noIvYet, nullptr, &cmd, out.data(), &len), COSRet::ARGUMENTBAD);
    EXPECT_EQ(len, 64u);

    CmdSet_SModule reply;
    // Unwrap checks the same IV length and refuses before any decryption.
    EXPECT_EQ(Unwrap(EncodeFrame(Sm4CbcEncrypt({0x00}), 0x01), reply, &shortIv), COSRet::ARGUMENTBAD);
}

TEST_F(SerialFramerTest, BadCrcLeavesTheStatus) {
    CmdSet_SModule reply;
    reply.m_status = 0x42;
    // Flipping the lowest bit of the correct CRC leaves the frame well-formed in every other way.
    Bytes in = EncodeFrame({0x00, 0x01}, 0, Crc({0x00, 0x01}) ^ 0x0001);
    EXPECT_EQ(Unwrap(in, reply), COSRet::RECEIVE_DATA_INVALID);
    // The status byte 0x00 in the body is never written, so the CRC is checked before anything
    // reaches the reply.
    EXPECT_EQ(reply.m_status, 0x42);
}

// Every kind refuses a length field that points past the bytes received.
TEST_F(SerialFramerTest, LengthFieldBeyondTheReceivedBytes) {
    Bytes in = EncodeFrame({0x90, 0x00, 0x11, 0x22});
    // The length field is indexes 6 and 7 (big-endian). Index 7 set to 0x40 claims 64 body bytes
    // while only 4 follow.
    in[7] = 0x40;  // claims 64 body bytes, 4 were sent
    CmdSet_SModule sm;
    CmdSet_UKeyEx ux;
    CmdSet_UKeyBin ub;
    CmdSet_SModuleBin sb;
    EXPECT_EQ(Unwrap(in, sm), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(Unwrap(in, ux), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(Unwrap(in, ub), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(Unwrap(in, sb), COSRet::RECEIVE_DATA_INVALID);
    // 0xFFFF, the largest value the field holds, is refused too.
    in[6] = 0xFF;
    in[7] = 0xFF;
    EXPECT_EQ(Unwrap(in, sm), COSRet::RECEIVE_DATA_INVALID);
}

// Each case gives the expected result for a status-byte reply and for an APDU reply. An empty body
// makes a 10-byte frame (8 header + 2 CRC), which both refuse. One body byte is enough for a
// status but not for a two-byte status word. Three bytes do not reach the header.
TEST_F(SerialFramerTest, ShortRuns) {
    struct Case {
        const char* what;
        Bytes in;
        uint32_t smodule;
        uint32_t ukeyex;
    };
    const Case cases[] = {
        {"ten bytes", EncodeFrame({}), COSRet::RECEIVE_DATA_INVALID, COSRet::RECEIVE_DATA_INVALID},
        {"one body byte", EncodeFrame({0x00}), COSRet::OK, COSRet::RECEIVE_DATA_INVALID},
        {"two body bytes", EncodeFrame({0x90, 0x00}), COSRet::OK, COSRet::OK},
        {"three bytes", {0xEF, 0x01, 0xFF}, COSRet::RECEIVE_DATA_INVALID, COSRet::RECEIVE_DATA_INVALID},
    };
    for (const Case& c : cases) {
        CmdSet_SModule sm;
        CmdSet_UKeyEx ux;
        EXPECT_EQ(Unwrap(c.in, sm), c.smodule) << c.what;
        EXPECT_EQ(Unwrap(c.in, ux), c.ukeyex) << c.what;
    }
    CmdSet_SModule sm;
    // Null input is refused even though the claimed length of 11 matches a one-byte frame.
    EXPECT_EQ(framer.unwrapCmd(nullptr, nullptr, nullptr, 11, &sm), COSRet::ARGUMENTBAD);
    // A null reply object is refused. The temporary frame lives until the end of the full
    // expression, so its pointer is valid for the call.
    EXPECT_EQ(framer.unwrapCmd(nullptr, nullptr, EncodeFrame({0}).data(), 11, nullptr), COSRet::ARGUMENTBAD);
    // An encrypted frame with an empty body is malformed.
    EXPECT_EQ(Unwrap(EncodeFrame({}, 0x01), sm, &crypt), COSRet::RECEIVE_DATA_INVALID);
}

// Without resetInData, m_inData stays null. The unwrap still succeeds, sets the status, and
// reports the 3 data bytes in m_inDataLen without copying them.
TEST_F(SerialFramerTest, ReplyDelivery) {
    Bytes in = EncodeFrame({0xE1, 0x0A, 0x0B, 0x0C});
    CmdSet_SModule noBuffer;
    ASSERT_EQ(Unwrap(in, noBuffer), COSRet::OK);
    EXPECT_EQ(noBuffer.m_status, 0xE1);
    EXPECT_EQ(noBuffer.m_inDataLen, 3u);
    EXPECT_EQ(noBuffer.m_inData, nullptr);

    CmdSet_SModule small;
    ASSERT_EQ(small.resetInData(), COSRet::OK);
    // On entry, m_inDataLen is the capacity. 2 is less than the 3 data bytes, so the call is
    // refused and the capacity is left as it was.
    small.m_inDataLen = 2;
    EXPECT_EQ(Unwrap(in, small), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(small.m_inDataLen, 2u);

    small.m_inDataLen = 3;
    ASSERT_EQ(Unwrap(in, small), COSRet::OK);
    EXPECT_EQ(Bytes(small.m_inData, small.m_inData + 3), (Bytes{0x0A, 0x0B, 0x0C}));
}

TEST_F(SerialFramerTest, ApduKinds) {
    const unsigned char data[2] = {0x3F, 0x00};
    CmdSet_UKeyEx cmd;
    cmd.compose(0x00, 0xA4, 0x00, 0x00, data, 2);
    // The extended APDU is serialized as CLA INS P1 P2, then 00 and a two-byte length (00 02),
    // then the data: 9 bytes. Under a key, all 9 bytes are encrypted and the flag is 01.
    const Bytes apdu = {0x00, 0xA4, 0x00, 0x00, 0x00, 0x00, 0x02, 0x3F, 0x00};
    EXPECT_EQ(Wrap(cmd), EncodeFrame(apdu));
    EXPECT_EQ(Wrap(cmd, &crypt), EncodeFrame(Sm4CbcEncrypt(apdu), 0x01));

    CmdSet_UKeyEx fresh;  // never composed
    uint64_t len = 0;
    // A command never composed has no APDU case, and even the sizing call is refused.
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, &fresh, nullptr, &len), COSRet::APDU_CASE_INVALID);

    CmdSet_UKeyBin bin;
    // A pre-built APDU is sent as the body unchanged.
    ASSERT_EQ(bin.compose(apdu.data(), apdu.size()), COSRet::OK);
    EXPECT_EQ(Wrap(bin), EncodeFrame(apdu));

    // Replies: data then the status word.
    const Bytes answer = {0x11, 0x22, 0x33, 0x90, 0x00};
    CmdSet_UKeyEx rx;
    ASSERT_EQ(rx.resetInData(), COSRet::OK);
    ASSERT_EQ(Unwrap(EncodeFrame(answer), rx), COSRet::OK);
    // The last two body bytes form m_sw (90 00 → 0x9000), and the three before them are the data.
    EXPECT_EQ(rx.m_sw, 0x9000);
    ASSERT_EQ(rx.m_inDataLen, 3u);
    EXPECT_EQ(Bytes(rx.m_inData, rx.m_inData + 3), (Bytes{0x11, 0x22, 0x33}));
    ASSERT_EQ(rx.resetInData(), COSRet::OK);
    // The encrypted reply splits the same way once decrypted.
    ASSERT_EQ(Unwrap(EncodeFrame(Sm4CbcEncrypt(answer), 0x01), rx, &crypt), COSRet::OK);
    EXPECT_EQ(rx.m_inDataLen, 3u);

    // The CRC of an APDU reply sits right after the body; trailing bytes are ignored.
    Bytes trailing = EncodeFrame(answer);
    trailing.push_back(0x00);
    ASSERT_EQ(rx.resetInData(), COSRet::OK);
    EXPECT_EQ(Unwrap(trailing, rx), COSRet::OK);

    // The pre-built APDU reply keeps the whole body, status word included: 5 bytes.
    CmdSet_UKeyBin rb;
    ASSERT_EQ(rb.resetInData(), COSRet::OK);
    ASSERT_EQ(Unwrap(EncodeFrame(answer), rb), COSRet::OK);
    ASSERT_EQ(rb.m_inDataLen, 5u);
    EXPECT_EQ(Bytes(rb.m_inData, rb.m_inData + 5), answer);
}

TEST_F(SerialFramerTest, PrebuiltFrames) {
    // A complete 10-byte frame without its CRC: the 8-byte header plus body 35 01. The wrap
    // appends the CRC.
    const Bytes prepared = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x02, 0x35, 0x01};
    CmdSet_SModuleBin bin;
    ASSERT_EQ(bin.compose(prepared.data(), prepared.size()), COSRet::OK);
    EXPECT_EQ(Wrap(bin), EncodeFrame({0x35, 0x01}));
    EXPECT_EQ(Wrap(bin, &crypt), EncodeFrame({0x35, 0x01}));  // never encrypted

    CmdSet_SModuleBin tooShort;
    // 8 bytes are only the header, with no body, and are refused.
    ASSERT_EQ(tooShort.compose(prepared.data(), 8), COSRet::OK);
    uint64_t len = 0;
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, &tooShort, nullptr, &len), COSRet::ARGUMENTBAD);

    Bytes in = EncodeFrame({0x00, 0x44});
    CmdSet_SModuleBin reply;
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    ASSERT_EQ(Unwrap(in, reply), COSRet::OK);
    // The reply is handed over as the whole frame minus its 2 CRC bytes: 8 header bytes + 2 body
    // bytes = 10.
    ASSERT_EQ(reply.m_inDataLen, in.size() - 2);
    EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen), Bytes(in.begin(), in.end() - 2));
    EXPECT_EQ(Unwrap(EncodeFrame({}), reply), COSRet::ARGUMENTBAD);  // ten bytes or fewer

    // A binary stream gets no framing in either direction. The wrap returns the raw bytes and the
    // unwrap delivers them as received.
    const Bytes raw = {0x55, 0xAA, 0x01};
    CmdSet_BinStream stream;
    ASSERT_EQ(stream.compose(raw.data(), raw.size()), COSRet::OK);
    EXPECT_EQ(Wrap(stream), raw);
    CmdSet_BinStream sreply;
    ASSERT_EQ(sreply.resetInData(), COSRet::OK);
    ASSERT_EQ(Unwrap(raw, sreply), COSRet::OK);
    EXPECT_EQ(Bytes(sreply.m_inData, sreply.m_inData + sreply.m_inDataLen), raw);
}

TEST_F(SerialFramerTest, TwoCallRuleAndArguments) {
    CmdSet_SModule cmd;
    ASSERT_EQ(cmd.compose(0xF2, nullptr, 0), COSRet::OK);
    uint64_t len = 0;
    ASSERT_EQ(framer.wrapCmd(nullptr, nullptr, &cmd, nullptr, &len), COSRet::OK);
    // 8 header bytes + 1 command byte + 2 CRC bytes.
    EXPECT_EQ(len, 11u);
    Bytes out(11);
    // One byte short: refused, and the length left at 10.
    uint64_t shortLen = 10;
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, &cmd, out.data(), &shortLen), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(shortLen, 10u);
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, &cmd, out.data(), nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, nullptr, out.data(), &len), COSRet::ARGUMENTBAD);

    // Data length without data, set directly on the object.
    CmdSet_SModule broken;
    // m_dataLen 4 with a null data pointer.
    broken.m_dataLen = 4;
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, &broken, out.data(), &len), COSRet::ARGUMENTBAD);

    // The length field holds 16 bits: a longer body is refused.
    Bytes big(0x10000, 0x00);
    CmdSet_SModule huge;
    ASSERT_EQ(huge.compose(0x40, big.data(), big.size()), COSRet::OK);
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, &huge, nullptr, &len), COSRet::DATA_LEN_ERROR);
    // 0xFFFE data bytes + 1 command byte = 0xFFFF fits exactly, and the frame adds 10 bytes for
    // header and CRC.
    ASSERT_EQ(huge.compose(0x40, big.data(), 0xFFFE), COSRet::OK);
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, &huge, nullptr, &len), COSRet::OK);
    EXPECT_EQ(len, 0xFFFFu + 10u);
    // Encrypted, the 0xFFFF-byte body pads up to the next whole block, 0x10000, which no longer
    // fits the field.
    EXPECT_EQ(framer.wrapCmd(&crypt, nullptr, &huge, nullptr, &len), COSRet::DATA_LEN_ERROR);
}

// Both kinds are refused in both directions with CMDSET_UNSUPPORT, and getName labels whichever
// one fails.
TEST_F(SerialFramerTest, UnsupportedKinds) {
    CmdSet_OstrelEx other;
    CmdSet_UKeyEx2 ex2;
    ex2.compose(0, 0, 0, 0);
    uint64_t len = 0;
    const Bytes in = EncodeFrame({0x00});
    for (CmdSet* c : {static_cast<CmdSet*>(&other), static_cast<CmdSet*>(&ex2)}) {
        EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, c, nullptr, &len), COSRet::CMDSET_UNSUPPORT) << c->getName();
        EXPECT_EQ(framer.unwrapCmd(nullptr, nullptr, in.data(), in.size(), c), COSRet::CMDSET_UNSUPPORT)
            << c->getName();
    }
}

}  // namespace
