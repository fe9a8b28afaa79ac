// HID e-wallet framer: the encrypted body both ways (lengths, padding, the
// two-call rule), every kind framed and unframed with and without a key
// block, and the refusals. Expected bodies are built from their plain bytes
// with OpenSSL's AES, not with the framer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/commands/CmdCryptParam.h"
#include "COSAPI/commands/CmdProtocal_HIDEWallet.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "byte_runs.h"
#include "ewallet_peer.h"
#include "wipe_log.h"

namespace {

using qvtest::Cat;
using qvtest::Counting;
using qvtest::ewallet::AesCbc;
using Bytes = std::vector<uint8_t>;
using F = CmdProtocal_HIDEWallet;

// A 32-byte key to match the AES-256 key block that SetUp loads; the zero IV is the same one the
// framer is given, so its bodies and FramerSealed's agree byte for byte.
const Bytes kFramerKey = Counting(32, 0x10);
const Bytes kFramerIv(16, 0);

// The encrypted body of the given plain body bytes.
Bytes FramerSealed(const Bytes& body) {
    // The body passed in is already laid out and padded by the test, so what comes back is the
    // framer's expected output computed by a second, independent cipher.
    return AesCbc(kFramerKey, kFramerIv, body, true);
}

class EWalletFramerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Same algorithm, mode, key and IV as FramerSealed; if these drifted apart, every keyed
        // expectation would fail on the cipher rather than on the framing.
        ASSERT_EQ(
            crypt.setSymmKey(CMDCRYPT_ALG_AES256, CMDCRYPT_MODE_CBC, kFramerKey.data(), kFramerKey.size(), kFramerIv.data(), kFramerIv.size()),
            COSRet::OK);
        crypt.m_channel = 0x45;
    }
    // Runs the two-call rule: a first call with no output asks for the length, and a second writes
    // into a buffer of exactly that size; any refusal from the first call is returned untouched.
    uint32_t Wrap(const CmdSet& cmd, bool keyed, Bytes* out) {
        uint64_t length = 0;
        // keyed chooses between the fixture's key block and none, which is how each case switches
        // the framer between encrypted and plain framing.
        uint32_t ret = framer.wrapCmd(keyed ? &crypt : nullptr, nullptr, &cmd, nullptr, &length);
        if (ret != COSRet::OK) return ret;
        // Filled with 0xEE so that any byte the second call fails to write stays visible in the
        // comparison.
        out->assign(length, 0xEE);
        ret = framer.wrapCmd(keyed ? &crypt : nullptr, nullptr, &cmd, out->data(), &length);
        // Trimmed to the length the second call reports, so a write shorter than the length it
        // promised shows up as a size mismatch.
        out->resize(length);
        return ret;
    }

    CmdProtocal_HIDEWallet framer;
    CmdCryptParam crypt;
};

// ---- body cipher -------------------------------------------------------------------

TEST_F(EWalletFramerTest, EncryptedBodies) {
    // Each body is a two-byte big-endian length, the data, then padding up to a multiple of 16,
    // where every padding byte equals the padding count and no padding is added once the total is
    // already whole blocks; e.g. 300 bytes: 2 + 300 = 302, so two bytes of 02 bring it to 304, and
    // the length field reads 01 2C.
    struct Case {
        const char* what;
        Bytes plain;
        Bytes body;  // before the cipher
    } cases[] = {
        {"14 bytes: length field and data, no padding", Counting(14, 1), Cat({0x00, 0x0E}, Counting(14, 1))},
        {"15 bytes: 15 padding bytes of 0F", Counting(15, 1), Cat(Cat({0x00, 0x0F}, Counting(15, 1)), Bytes(15, 0x0F))},
        {"one byte", {0xAA}, Cat({0x00, 0x01, 0xAA}, Bytes(13, 0x0D))},
        {"30 bytes: two blocks exactly", Counting(30), Cat({0x00, 0x1E}, Counting(30))},
        {"300 bytes", Counting(300), Cat(Cat({0x01, 0x2C}, Counting(300)), Bytes(2, 0x02))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes want = FramerSealed(c.body);
        uint64_t length = 0;
        // The first call has no output and only learns the length, which must already be the full
        // padded size.
        ASSERT_EQ(F::encryptData(kFramerKey.data(), kFramerIv.data(), c.plain.data(), c.plain.size(), nullptr, &length),
                  COSRet::OK);
        EXPECT_EQ(length, want.size());
        Bytes out(length);
        ASSERT_EQ(F::encryptData(kFramerKey.data(), kFramerIv.data(), c.plain.data(), c.plain.size(), out.data(), &length),
                  COSRet::OK);
        EXPECT_EQ(out, want);
        // And back.
        Bytes plain(want.size());
        // Before decrypting, the length holds the capacity, and the call replaces it with the
        // plain length it takes from the length field.
        length = plain.size();
        ASSERT_EQ(F::decryptData(kFramerKey.data(), kFramerIv.data(), want.data(), want.size(), plain.data(), &length), COSRet::OK);
        plain.resize(length);
        EXPECT_EQ(plain, c.plain);
    }
}

TEST_F(EWalletFramerTest, EncryptRefusals) {
    const Bytes data = Counting(15);
    Bytes out(64);
    // For 15 data bytes, 2 + 15 = 17 pads to 32, so a capacity of 31 is exactly one byte short.
    uint64_t length = 31;
    // A short output learns the length.
    EXPECT_EQ(F::encryptData(kFramerKey.data(), kFramerIv.data(), data.data(), data.size(), out.data(), &length),
              COSRet::BUFFER_TOO_SMALL);
    // Unlike wrapCmd, encryptData writes the needed length back when it refuses a short output.
    EXPECT_EQ(length, 32u);
    // A null input, a zero length, a null length pointer and a null key are each refused before
    // anything is computed.
    EXPECT_EQ(F::encryptData(kFramerKey.data(), kFramerIv.data(), nullptr, 4, out.data(), &length), COSRet::ARGUMENTBAD);
    EXPECT_EQ(F::encryptData(kFramerKey.data(), kFramerIv.data(), data.data(), 0, out.data(), &length), COSRet::ARGUMENTBAD);
    EXPECT_EQ(F::encryptData(kFramerKey.data(), kFramerIv.data(), data.data(), data.size(), out.data(), nullptr),
              COSRet::ARGUMENTBAD);
    EXPECT_EQ(F::encryptData(nullptr, kFramerIv.data(), data.data(), data.size(), out.data(), &length), COSRet::ARGUMENTBAD);
    // The length field has 16 bits.
    const Bytes big(0x10000, 0x5A);
    length = 0;
    EXPECT_EQ(F::encryptData(kFramerKey.data(), kFramerIv.data(), big.data(), big.size(), nullptr, &length),
              COSRet::DATA_LEN_ERROR);
    EXPECT_EQ(length, 0u);
}

TEST_F(EWalletFramerTest, DecryptChecksLengthFieldAndPadding) {
    // The plain length is read from the length field, and the padding count is whatever is left:
    // total minus 2 minus length, with every padding byte required to equal that count; e.g.
    // length 3 in 16 bytes leaves 11 bytes that must all be 0B, and 0 in 32 bytes leaves 30 bytes
    // of 1E spanning two blocks.
    struct Case {
        const char* what;
        Bytes body;  // before the cipher
        uint32_t ret;
        Bytes plain;
    } cases[] = {
        {"length 3 and 11 bytes of 0B",
         Cat({0x00, 0x03, 0xAA, 0x90, 0x00}, Bytes(11, 0x0B)),
         COSRet::OK,
         {0xAA, 0x90, 0x00}},
        {"a padding byte off",
         Cat(Cat({0x00, 0x03, 0xAA, 0x90, 0x00}, Bytes(10, 0x0B)), {0x0C}),
         COSRet::RECEIVE_DATA_INVALID,
         {}},
        {"length field past the body", Cat({0x00, 0x0F}, Bytes(14, 0x00)), COSRet::RECEIVE_DATA_INVALID, {}},
        {"length field 0xFFFF", Cat({0xFF, 0xFF}, Bytes(14, 0x00)), COSRet::RECEIVE_DATA_INVALID, {}},
        {"length 14 fills the block", Cat({0x00, 0x0E}, Bytes(14, 0x33)), COSRet::OK, Bytes(14, 0x33)},
        {"padding longer than a block", Cat({0x00, 0x00}, Bytes(30, 0x1E)), COSRet::OK, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes sealed = FramerSealed(c.body);
        // The capacity is the whole encrypted size, so only the length field and the padding can
        // cause a refusal.
        Bytes out(sealed.size(), 0xEE);
        uint64_t length = out.size();
        EXPECT_EQ(F::decryptData(kFramerKey.data(), kFramerIv.data(), sealed.data(), sealed.size(), out.data(), &length), c.ret);
        if (c.ret == COSRet::OK) {
            out.resize(length);
            EXPECT_EQ(out, c.plain);
        }
    }
    // The two-call rule asks for the encrypted length.
    const Bytes sealed = FramerSealed(Cat({0x00, 0x03, 0xAA, 0x90, 0x00}, Bytes(11, 0x0B)));
    uint64_t length = 0;
    // With no output, decryptData reports the encrypted size (16) as its bound rather than the 3
    // plain bytes, since it cannot know the plain length before decrypting.
    EXPECT_EQ(F::decryptData(kFramerKey.data(), kFramerIv.data(), sealed.data(), sealed.size(), nullptr, &length), COSRet::OK);
    EXPECT_EQ(length, 16u);
    // One byte below the encrypted size is refused, even though the 3 plain bytes would fit, and
    // the needed 16 is written back.
    Bytes out(15);
    length = out.size();
    EXPECT_EQ(F::decryptData(kFramerKey.data(), kFramerIv.data(), sealed.data(), sealed.size(), out.data(), &length),
              COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(F::decryptData(kFramerKey.data(), kFramerIv.data(), sealed.data(), 0, out.data(), &length), COSRet::ARGUMENTBAD);
    EXPECT_EQ(F::decryptData(kFramerKey.data(), kFramerIv.data(), nullptr, 16, out.data(), &length), COSRet::ARGUMENTBAD);
    // A body that is no whole number of cipher blocks fails in the cipher.
    out.resize(32);
    length = out.size();
    // The capacity is raised to 32 so that the buffer check cannot be the cause: a 15-byte input
    // is not whole cipher blocks and fails in the cipher itself.
    EXPECT_EQ(F::decryptData(kFramerKey.data(), kFramerIv.data(), sealed.data(), 15, out.data(), &length), COSRet::CRYPTO_FAIL);
}

// ---- kinds -------------------------------------------------------------------------

TEST_F(EWalletFramerTest, FramedCommands) {
    const Bytes data = Counting(7, 0x21);
    CmdSet_UKey shortApdu;
    // 4 header bytes, a one-byte Lc of 07, and 7 data bytes: 12 in all, so the keyed body is 2 +
    // 12 = 14, padded by two bytes of 02 to 16.
    shortApdu.compose(0x80, 0x7A, 0x00, 0x00, data.data(), data.size());  // 12 bytes
    CmdSet_UKeyEx extended;
    // The extended form writes Lc as 00 00 07, giving 14 bytes, so the keyed body is 2 + 14 = 16
    // and needs no padding.
    extended.compose(0x80, 0x30, 0x00, 0x00, data.data(), data.size());  // 14 bytes
    CmdSet_UKeyEx_LittleEndian little;
    little.compose(0x80, 0xE0, 0x01, 0x02, data.data(), data.size());
    CmdSet_BinStream stream;
    stream.compose(data.data(), data.size());
    const Bytes shortBytes = Cat({0x80, 0x7A, 0x00, 0x00, 0x07}, data);
    const Bytes extendedBytes = Cat({0x80, 0x30, 0x00, 0x00, 0x00, 0x00, 0x07}, data);
    // The little-endian form writes a 00 and then the length low byte first (07 00); with a key
    // block this kind is still framed plain.
    const Bytes littleBytes = Cat({0x80, 0xE0, 0x01, 0x02, 0x00, 0x07, 0x00}, data);
    struct Case {
        const char* what;
        const CmdSet* cmd;
        bool keyed;
        Bytes frame;
    } cases[] = {
        {"short APDU", &shortApdu, false, shortBytes},
        {"short APDU under the key", &shortApdu, true, FramerSealed(Cat(Cat({0x00, 0x0C}, shortBytes), Bytes(2, 0x02)))},
        {"extended APDU", &extended, false, extendedBytes},
        {"extended APDU under the key: 16 bytes", &extended, true, FramerSealed(Cat({0x00, 0x0E}, extendedBytes))},
        {"little-endian APDU", &little, false, littleBytes},
        {"little-endian APDU under the key goes plain", &little, true, littleBytes},
        {"stream", &stream, false, data},
        {"stream under the key", &stream, true, FramerSealed(Cat(Cat({0x00, 0x07}, data), Bytes(7, 0x07)))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes frame;
        EXPECT_EQ(Wrap(*c.cmd, c.keyed, &frame), COSRet::OK);
        EXPECT_EQ(frame, c.frame);
        // An output one byte short is refused, its length left alone.
        Bytes out(c.frame.size() - 1);
        uint64_t length = out.size();
        EXPECT_EQ(framer.wrapCmd(c.keyed ? &crypt : nullptr, nullptr, c.cmd, out.data(), &length),
                  COSRet::BUFFER_TOO_SMALL);
        EXPECT_EQ(length, c.frame.size() - 1);
    }
}

TEST_F(EWalletFramerTest, WrapRefusals) {
    Bytes frame;
    CmdSet_BinStream empty;
    // Plain, an empty stream frames to nothing; under the key it is refused, because the cipher
    // refuses zero-length data.
    EXPECT_EQ(Wrap(empty, false, &frame), COSRet::OK);
    EXPECT_TRUE(frame.empty());
    EXPECT_EQ(Wrap(empty, true, &frame), COSRet::ARGUMENTBAD) << "an empty stream has nothing to encrypt";
    CmdSet_BinStream holey;
    // A length with no data pointer is refused, both plain here and keyed for the APDU below.
    holey.m_dataLen = 4;
    EXPECT_EQ(Wrap(holey, false, &frame), COSRet::ARGUMENTBAD);
    CmdSet_UKey apdu;
    apdu.compose(0x80, 0x38, 0x00, 0x00, nullptr, 4);
    EXPECT_EQ(Wrap(apdu, true, &frame), COSRet::ARGUMENTBAD);
    const Bytes sn(256, 0x31);
    // 256 data bytes cannot be carried by a one-byte Lc.
    apdu.compose(0x80, 0x38, 0x00, 0x00, sn.data(), sn.size());
    EXPECT_EQ(Wrap(apdu, true, &frame), COSRet::DATA_LEN_ERROR);
    CmdSet_SModule module;
    // This framer has no rule for module commands, whether or not a key is given.
    EXPECT_EQ(Wrap(module, false, &frame), COSRet::CMDSET_UNSUPPORT);
    uint64_t length = 0;
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, nullptr, nullptr, &length), COSRet::ARGUMENTBAD);
    CmdSet_UKey ok;
    ok.compose(0x80, 0x4A, 0x00, 0x00, 0);
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, &ok, nullptr, nullptr), COSRet::ARGUMENTBAD);
    // A key block without its buffers.
    CmdCryptParam bare;
    // A key block on which setSymmKey was never called is refused rather than treated as no key.
    EXPECT_EQ(framer.wrapCmd(&bare, nullptr, &ok, nullptr, &length), COSRet::ARGUMENTBAD);
}

TEST_F(EWalletFramerTest, Replies) {
    const Bytes apduReply = {0xAA, 0xBB, 0x90, 0x00};
    // 2 + 4 = 6 bytes, padded with ten bytes of 0A to one block.
    const Bytes sealedApdu = FramerSealed(Cat(Cat({0x00, 0x04}, apduReply), Bytes(10, 0x0A)));
    struct Case {
        const char* what;
        std::function<CmdSet*()> make;
        bool keyed;
        Bytes in;
        uint32_t ret;
        Bytes data;
        // A reply is decrypted only for the keyed APDU and stream kinds; the little-endian APDU is
        // read plain even with a key. An APDU reply then needs at least the two status-word bytes,
        // so a single byte, plain or decrypted, is refused.
        int sw;  // -1: not an APDU
    } cases[] = {
        {"APDU", [] { return new CmdSet_UKeyEx; }, false, apduReply, COSRet::OK, {0xAA, 0xBB}, 0x9000},
        {"APDU under the key", [] { return new CmdSet_UKey; }, true, sealedApdu, COSRet::OK, {0xAA, 0xBB}, 0x9000},
        {"status word only", [] { return new CmdSet_UKeyEx; }, false, {0x6A, 0x80}, COSRet::OK, {}, 0x6A80},
        {"one byte", [] { return new CmdSet_UKeyEx; }, false, {0x90}, COSRet::RECEIVE_DATA_INVALID, {}, -1},
        {"under the key, one plain byte",
         [] { return new CmdSet_UKeyEx; },
         true,
         FramerSealed(Cat({0x00, 0x01, 0x90}, Bytes(13, 0x0D))),
         COSRet::RECEIVE_DATA_INVALID,
         {},
         -1},
        {"under the key, bad padding",
         [] { return new CmdSet_UKeyEx; },
         true,
         FramerSealed(Cat(Cat({0x00, 0x04}, apduReply), Bytes(10, 0x0B))),
         COSRet::RECEIVE_DATA_INVALID,
         {},
         -1},
        {"little-endian APDU under the key is read plain",
         [] { return new CmdSet_UKeyEx_LittleEndian; },
         true,
         apduReply,
         COSRet::OK,
         {0xAA, 0xBB},
         0x9000},
        {"stream", [] { return new CmdSet_BinStream; }, false, {1, 2, 3}, COSRet::OK, {1, 2, 3}, -1},
        {"stream under the key", [] { return new CmdSet_BinStream; }, true, sealedApdu, COSRet::OK, apduReply, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CmdSet> reply(c.make());
        // resetInData gives the reply a buffer to receive data into; without it,
        // StreamReplyCapacity shows that only the length is set.
        ASSERT_EQ(reply->resetInData(), COSRet::OK);
        EXPECT_EQ(framer.unwrapCmd(c.keyed ? &crypt : nullptr, nullptr, c.in.data(), c.in.size(), reply.get()), c.ret);
        if (c.ret != COSRet::OK) continue;
        EXPECT_EQ(Bytes(reply->m_inData, reply->m_inData + reply->m_inDataLen), c.data);
        if (c.sw >= 0) {
            // Only the APDU cases carry a status word of 0 or above, so the cast is made only for
            // kinds that have m_sw.
            EXPECT_EQ(static_cast<CmdSet_Apdu*>(reply.get())->m_sw, c.sw);
        }
    }
}

// The plain copies of a command and of a reply under the key go through the
// library's secret clear: the serialized APDU, the body made from it, the
// decrypted reply.
TEST_F(EWalletFramerTest, PlainCopiesGoThroughTheSecretClear) {
    // The log records the size of each clear made while it is alive, and CountOf counts the clears
    // of one size.
    qvtest::WipeLog log;
    const Bytes data = Counting(7, 0x21);
    CmdSet_UKey apdu;
    ASSERT_EQ(apdu.compose(0x80, 0x7A, 0x00, 0x00, data.data(), data.size()), COSRet::OK);
    Bytes frame;
    EXPECT_EQ(Wrap(apdu, true, &frame), COSRet::OK);
    // 12 is the serialized APDU (5 header bytes plus 7 data bytes), and 16 is 2 + 12 plus two
    // padding bytes.
    EXPECT_GE(log.CountOf(12), 1u) << "the serialized APDU";
    EXPECT_GE(log.CountOf(16), 1u) << "the padded body";
    // Emptied so that the reply counts below come only from unwrapCmd.
    log.wipes.clear();
    const Bytes sealed = FramerSealed(Cat(Cat({0x00, 0x04}, Bytes{0xAA, 0xBB, 0x90, 0x00}), Bytes(10, 0x0A)));
    CmdSet_UKey reply;
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    EXPECT_EQ(framer.unwrapCmd(&crypt, nullptr, sealed.data(), sealed.size(), &reply), COSRet::OK);
    EXPECT_GE(log.CountOf(16), 2u) << "the decrypted body and the plain reply";
}

TEST_F(EWalletFramerTest, StreamReplyCapacity) {
    const Bytes sealed = FramerSealed(Cat(Cat({0x00, 0x04}, Bytes{1, 2, 3, 4}), Bytes(10, 0x0A)));
    // Without a reply buffer the reply learns the encrypted length.
    CmdSet_BinStream counted;
    EXPECT_EQ(framer.unwrapCmd(&crypt, nullptr, sealed.data(), sealed.size(), &counted), COSRet::OK);
    // The reply was never given a buffer, so it gets the bound decryptData reports, 16, not the 4
    // plain bytes.
    EXPECT_EQ(counted.m_inDataLen, 16u);
    // A capacity below the encrypted length is too small.
    CmdSet_BinStream small;
    ASSERT_EQ(small.resetInData(), COSRet::OK);
    // A capacity of 15 is below the 16-byte encrypted bound, even though the 4 plain bytes would
    // fit.
    small.m_inDataLen = 15;
    EXPECT_EQ(framer.unwrapCmd(&crypt, nullptr, sealed.data(), sealed.size(), &small), COSRet::BUFFER_TOO_SMALL);
    // The refusal writes the 16-byte bound back into the reply's length.
    EXPECT_EQ(small.m_inDataLen, 16u);
    // Plain: the capacity rule of the HID key framer.
    const Bytes plain = {1, 2, 3};
    // Plain, the capacity is compared with the raw reply size: 2 is under 3.
    small.m_inDataLen = 2;
    EXPECT_EQ(framer.unwrapCmd(nullptr, nullptr, plain.data(), plain.size(), &small), COSRet::BUFFER_TOO_SMALL);
    CmdSet_UKeyEx apdu;
    // A null input with a nonzero length, and then a null reply, are both refused.
    EXPECT_EQ(framer.unwrapCmd(nullptr, nullptr, nullptr, 4, &apdu), COSRet::ARGUMENTBAD);
    EXPECT_EQ(framer.unwrapCmd(nullptr, nullptr, plain.data(), plain.size(), nullptr), COSRet::ARGUMENTBAD);
}

}  // namespace
