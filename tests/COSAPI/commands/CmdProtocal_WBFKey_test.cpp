// USB packet framer: golden frames of every kind, the tagged-frame replies and
// the checks that keep every unwrap inside the received bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdCryptParam.h"
#include "COSAPI/commands/CmdProtocal_SerialLockFPModule.h"
#include "COSAPI/commands/CmdProtocal_WBFKey.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_LockModule.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/CmdSet_Simplest.h"
#include "COSAPI/commands/ProtocalParam_WBFKey.h"
#include "module_frame_codec.h"
#include "wbf_packet.h"

namespace {

using qvtest::Bytes;
using qvtest::EncodeFrame;
using qvtest::wbf::Tagged;

using qvtest::kTestIv;
using qvtest::kTestKey;

// Produces the expected SM4-CBC ciphertext for a plaintext. The encrypted tests only pass when
// this matches what the framer produces or accepts under the key and IV that SetUp loads into
// crypt. An empty input still yields one 16-byte block, so padding is always added.
Bytes Sm4(const Bytes& in) {
    return qvtest::Sm4CbcEncrypt(in);
}

class WBFFramerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Key buffers are allocated before the key is set, and ASSERT stops the test on failure.
        // The 16-byte key and 16-byte IV match SM4's 16-byte block.
        ASSERT_EQ(crypt.allocKeyBuffers(), COSRet::OK);
        ASSERT_EQ(crypt.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, kTestKey.data(), 16, kTestIv.data(), 16), COSRet::OK);
    }

    // The framer's calls take the base ProtocalParam pointer, so the WBF parameter block is passed
    // through this cast. Every call in the fixture sees the same param, so a test that edits param
    // must restore it.
    ProtocalParam* P() { return reinterpret_cast<ProtocalParam*>(&param); }

    // Follows the two-call rule. The first call, with a null output, only reports the needed
    // length. The second call writes into a buffer of that size. The vector is then trimmed to the
    // length written back. If the first call fails, its code is returned and out is left
    // untouched.
    uint32_t Wrap(const CmdSet& cmd, Bytes* out, const CmdCryptParam* c = nullptr) {
        uint64_t len = 0;
        uint32_t ret = framer.wrapCmd(c, P(), &cmd, nullptr, &len);
        if (ret != COSRet::OK) return ret;
        out->assign(len, 0);
        ret = framer.wrapCmd(c, P(), &cmd, out->data(), &len);
        out->resize(len);
        return ret;
    }

    // A failed wrap is only recorded as a non-fatal failure, and whatever bytes were produced are
    // returned. A golden-frame comparison in the caller then fails too, which shows which request
    // broke.
    Bytes Wrapped(const CmdSet& cmd, const CmdCryptParam* c = nullptr) {
        Bytes out;
        EXPECT_EQ(Wrap(cmd, &out, c), COSRet::OK);
        return out;
    }

    // The reply object's own m_inData and m_inDataLen decide where the payload goes and how much
    // room there is. Most tests call resetInData first for that reason.
    uint32_t Unwrap(const Bytes& in, CmdSet& reply, const CmdCryptParam* c = nullptr) {
        return framer.unwrapCmd(c, P(), in.data(), in.size(), &reply);
    }

    // One framer, parameter block and crypto context are shared by all calls in a test. crypt is
    // only used where a test passes &crypt explicitly.
    CmdProtocal_WBFKey framer;
    ProtocalParam_WBFKey param;
    CmdCryptParam crypt;
};

// ---- requests -------------------------------------------------------------------

TEST_F(WBFFramerTest, ParameterBlockDefaults) {
    // A default-built block must carry the same 5-byte header for sending and receiving. Every
    // golden request below starts with these bytes.
    const Bytes header = {'K', 'W', 'O', 'D', 0xC0};
    ASSERT_EQ(param.m_sendHeaderLen, 5u);
    ASSERT_EQ(param.m_recvHeaderLen, 5u);
    EXPECT_EQ(Bytes(param.m_sendHeader, param.m_sendHeader + 5), header);
    EXPECT_EQ(Bytes(param.m_recvHeader, param.m_recvHeader + 5), header);
    // The two headers are separate storage, so editing m_sendHeader cannot alter the header
    // expected on replies.
    EXPECT_NE(param.m_sendHeader, param.m_recvHeader) << "each header owned";
    EXPECT_EQ(param.m_writeDelayMs, 0);
}

TEST_F(WBFFramerTest, GoldenRequestOfEveryKind) {
    const unsigned char three[3] = {0x01, 0x02, 0x03};
    CmdSet_BinStream stream;
    ASSERT_EQ(stream.compose(three, 3), COSRet::OK);
    // Tagged frame: 5 header bytes, a 2-byte big-endian LEN, then the payload. Here 3 payload
    // bytes give LEN 00 03 and 10 bytes in all.
    EXPECT_EQ(Wrapped(stream), (Bytes{'K', 'W', 'O', 'D', 0xC0, 0x00, 0x03, 0x01, 0x02, 0x03}));
    CmdSet_BinStream empty;
    ASSERT_EQ(empty.compose(three, 0), COSRet::OK);
    // A stream composed with length 0 still wraps, giving just the header and LEN 00 00.
    EXPECT_EQ(Wrapped(empty), (Bytes{'K', 'W', 'O', 'D', 0xC0, 0x00, 0x00}));

    CmdSet_UKeyEx select;
    ASSERT_EQ(select.compose(0x00, 0xA4, 0x04, 0x00), COSRet::OK);
    // A case-1 APDU serializes to its 4 header bytes, so LEN is 00 04.
    EXPECT_EQ(Wrapped(select), (Bytes{'K', 'W', 'O', 'D', 0xC0, 0x00, 0x04, 0x00, 0xA4, 0x04, 0x00}));

    CmdSet_UKeyEx2 open;
    ASSERT_EQ(open.compose(0x00, 0x32, 0x00, 0x00, 0), COSRet::OK);
    // UKeyEx2 in case 2 with Le 0 adds the two-byte Le field 00 00, so the payload is 6 bytes.
    EXPECT_EQ(Wrapped(open), (Bytes{'K', 'W', 'O', 'D', 0xC0, 0x00, 0x06, 0x00, 0x32, 0x00, 0x00, 0x00, 0x00}));

    CmdSet_SModule info;
    ASSERT_EQ(info.compose(0xA1, nullptr, 0), COSRet::OK);
    // The module packet is 11 bytes, hence LEN 00 0B.
    const Bytes infoFrame = {'K',  'W',  'O',  'D',  0xC0, 0x00, 0x0B, 0xEF, 0x01,
                             0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA1, 0xB4, 0x83};
    EXPECT_EQ(Wrapped(info), infoFrame);

    const Bytes prebuilt = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA1};
    CmdSet_SModuleBin bin;
    ASSERT_EQ(bin.compose(prebuilt.data(), prebuilt.size()), COSRet::OK);
    // The prebuilt 9-byte packet gives the identical frame. The framer itself appends the last two
    // bytes (B4 83): 9 + 2 = 11.
    EXPECT_EQ(Wrapped(bin), infoFrame);

    CmdSet_PureBinStream pure;
    ASSERT_EQ(pure.compose(three, 3), COSRet::OK);
    // A pure stream goes out bare, with no header and no LEN.
    EXPECT_EQ(Wrapped(pure), (Bytes{0x01, 0x02, 0x03}));

    CmdSet_UartUKeyEx uart;
    ASSERT_EQ(uart.compose(0x00, 0xA4, 0x04, 0x00), COSRet::OK);
    // The UART APDU is first put into a module frame, and that frame is then tagged.
    EXPECT_EQ(Wrapped(uart), Tagged(EncodeFrame({0x00, 0xA4, 0x04, 0x00})));

    // Lock packets go as the serial lock framer builds them, without a tagged frame.
    const unsigned char allF[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    CmdSet_LockModule lock;
    ASSERT_EQ(lock.compose_package(CmdSet_LockModule::PACKAGE_COMMAND, allF, 0x01, nullptr, 0), COSRet::OK);
    // The prebuilt 10-byte lock packet becomes the same 12 bytes as the composed one. The framer
    // appends the trailing two bytes in both cases.
    EXPECT_EQ(Wrapped(lock), (Bytes{0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x03, 0x01, 0x00, 0x05}));
    const Bytes lockBin = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x03, 0x01};
    CmdSet_LockModuleBin lockPrebuilt;
    ASSERT_EQ(lockPrebuilt.compose(lockBin.data(), lockBin.size()), COSRet::OK);
    EXPECT_EQ(Wrapped(lockPrebuilt), (Bytes{0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x03, 0x01, 0x00, 0x05}));
}

TEST_F(WBFFramerTest, EncryptedModuleCommand) {
    CmdSet_SModule info;
    ASSERT_EQ(info.compose(0xA1, nullptr, 0), COSRet::OK);
    const Bytes frame = Wrapped(info, &crypt);
    // The 1-byte body 0xA1 encrypts to one 16-byte block. The module frame adds 10 bytes around
    // its body, as in the 11-byte plain frame above, and the tag adds 7: 7 + 10 + 16 = 33, with
    // LEN 10 + 16 = 26 = 0x1A.
    ASSERT_EQ(frame.size(), 7u + 10u + 16u);
    EXPECT_EQ(frame[5], 0x00);
    EXPECT_EQ(frame[6], 0x1A) << "outer LEN 00 1A";
    // Inside the module frame, byte 5 is the encryption flag and bytes 6–7 give the body length,
    // here 16 = 00 10.
    EXPECT_EQ(frame[7 + 5], 0x01) << "flag";
    EXPECT_EQ(frame[7 + 6], 0x00);
    EXPECT_EQ(frame[7 + 7], 0x10) << "body length 00 10";
    EXPECT_EQ(frame, Tagged(EncodeFrame(Sm4({0xA1}), 0x01)));

    // The UART APDU goes encrypted too; tagged APDUs and streams never do.
    CmdSet_UartUKeyEx uart;
    ASSERT_EQ(uart.compose(0x00, 0xA4, 0x04, 0x00), COSRet::OK);
    EXPECT_EQ(Wrapped(uart, &crypt), Tagged(EncodeFrame(Sm4({0x00, 0xA4, 0x04, 0x00}), 0x01)));
    CmdSet_UKeyEx2 open;
    ASSERT_EQ(open.compose(0x00, 0x32, 0x00, 0x00, 0), COSRet::OK);
    // Passing the key does not change a tagged APDU: the bytes equal the plain wrap.
    EXPECT_EQ(Wrapped(open, &crypt), Wrapped(open));
}

TEST_F(WBFFramerTest, RefusedRequests) {
    Bytes out;
    const unsigned char one[1] = {0x01};
    CmdSet_BinStream noData;
    // A default-built stream has never been composed and is refused.
    EXPECT_EQ(Wrap(noData, &out), COSRet::ARGUMENTBAD) << "a stream without data";
    CmdSet_SModuleBin shortBin;
    ASSERT_EQ(shortBin.compose(one, 1), COSRet::OK);
    EXPECT_EQ(Wrap(shortBin, &out), COSRet::ARGUMENTBAD) << "8 bytes or fewer";
    CmdSet_LockModule lock;
    const unsigned char allF[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(lock.compose_package(CmdSet_LockModule::PACKAGE_COMMAND, allF, 0x01, nullptr, 0), COSRet::OK);
    lock.m_packageType = static_cast<CmdSet_LockModule::_PackageType>(5);
    // A package type outside the known values is forced in to reach the framer's unsupported
    // branch.
    EXPECT_EQ(Wrap(lock, &out), COSRet::NOT_SUPPORTED);
    CmdSet_Simplest simplest;
    // CmdSet_Simplest is a kind this framer does not handle at all.
    EXPECT_EQ(Wrap(simplest, &out), COSRet::CMDSET_UNSUPPORT);
    uint64_t len = 0;
    // A null command, a null parameter block and a null length pointer are each refused before any
    // output is made.
    EXPECT_EQ(framer.wrapCmd(nullptr, P(), nullptr, nullptr, &len), COSRet::ARGUMENTBAD);
    CmdSet_BinStream stream;
    ASSERT_EQ(stream.compose(one, 1), COSRet::OK);
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, &stream, nullptr, &len), COSRet::ARGUMENTBAD) << "no parameter block";
    EXPECT_EQ(framer.wrapCmd(nullptr, P(), &stream, nullptr, nullptr), COSRet::ARGUMENTBAD);

    // A header longer than the block holds.
    param.m_sendHeaderLen = ProtocalParam_WBFKey::kHeaderCapacity + 1;
    // A length past kHeaderCapacity is refused instead of being read beyond the header storage.
    EXPECT_EQ(framer.wrapCmd(nullptr, P(), &stream, nullptr, &len), COSRet::ARGUMENTBAD);
    // Restored so that the two-call check below runs with a valid 5-byte header.
    param.m_sendHeaderLen = 5;

    // Two-call rule: a short output gives BUFFER_TOO_SMALL and keeps the length.
    unsigned char small[7];
    len = sizeof(small);
    // One stream byte needs 5 + 2 + 1 = 8 bytes, so 7 is one short.
    EXPECT_EQ(framer.wrapCmd(nullptr, P(), &stream, small, &len), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 7u);
}

// LEN has 16 bits: a longer payload is refused before anything is built.
TEST_F(WBFFramerTest, PayloadOverLenFieldRefused) {
    // 70000 exceeds the 65,535 that a 2-byte LEN can express.
    Bytes big(70000, 0x33);
    Bytes out;
    CmdSet_BinStream stream;
    ASSERT_EQ(stream.compose(big.data(), big.size()), COSRet::OK);
    EXPECT_EQ(Wrap(stream, &out), COSRet::DATA_LEN_ERROR);
    CmdSet_BinStream edge;
    // Exactly 65,535 payload bytes is the largest accepted size: 65,542 bytes out, with LEN FF FF.
    ASSERT_EQ(edge.compose(big.data(), 65535), COSRet::OK);
    ASSERT_EQ(Wrap(edge, &out), COSRet::OK);
    EXPECT_EQ(out.size(), 65535u + 7u);
    EXPECT_EQ(out[5], 0xFF);
    EXPECT_EQ(out[6], 0xFF);
    CmdSet_SModuleBin bin;
    // The first byte is set to 0xEF, as in the prebuilt module packets above, before this buffer
    // is reused as one.
    big[0] = 0xEF;
    ASSERT_EQ(bin.compose(big.data(), 65534), COSRet::OK);
    // 65,534 + 2 appended bytes = 65,536, one over the LEN limit.
    EXPECT_EQ(Wrap(bin, &out), COSRet::DATA_LEN_ERROR) << "n + 2 over 65,535";
    CmdSet_UKeyEx2 apdu;
    // Case 3 of UKeyEx2 is 4 header bytes + 2 Lc bytes + 65,535 data bytes = 65,541, over the
    // limit.
    ASSERT_EQ(apdu.compose(0x00, 0x32, 0x01, 0x00, big.data(), 65535), COSRet::OK);
    EXPECT_EQ(Wrap(apdu, &out), COSRet::DATA_LEN_ERROR);
}

// ---- replies ----------------------------------------------------------------------

TEST_F(WBFFramerTest, ApduReplies) {
    // One expected outcome per received frame. The last two payload bytes are the status word and
    // the rest is data. Inputs cover a 1-byte payload, a wrong tag byte (0xC1), LEN past the end,
    // a truncated LEN and an untagged byte.
    struct Case {
        Bytes in;
        uint32_t ret;
        Bytes data;
        uint16_t sw;
    } cases[] = {
        {Tagged({0xAA, 0xBB, 0x90, 0x00}), COSRet::OK, {0xAA, 0xBB}, 0x9000},
        {Tagged({0x90, 0x00}), COSRet::OK, {}, 0x9000},
        {Tagged({0x6A, 0x82}), COSRet::OK, {}, 0x6A82},
        {Tagged({0x90}), COSRet::RECEIVE_DATA_INVALID, {}, 0},
        {Tagged({0xAA, 0xBB, 0x90, 0x00}, 0xC1), COSRet::RECEIVE_DATA_INVALID, {}, 0},
        {{'K', 'W', 'O', 'D', 0xC0, 0x00, 0x10, 0x90, 0x00}, COSRet::RECEIVE_DATA_INVALID, {}, 0},  // LEN past the end
        {{'K', 'W', 'O', 'D', 0xC0, 0x00}, COSRet::RECEIVE_DATA_INVALID, {}, 0},
        {{0x90}, COSRet::RECEIVE_DATA_INVALID, {}, 0},
    };
    for (const Case& c : cases) {
        // Both extended APDU kinds must take the same reply path, so each case runs against each
        // kind.
        for (int kind = 0; kind < 2; kind++) {
            SCOPED_TRACE(::testing::Message() << "kind " << kind << " case " << (&c - cases));
            CmdSet_UKeyEx ex;
            CmdSet_UKeyEx2 ex2;
            CmdSet_Apdu& reply = kind == 0 ? static_cast<CmdSet_Apdu&>(ex) : static_cast<CmdSet_Apdu&>(ex2);
            // Gives the reply its receive buffer and full capacity before unwrapping.
            ASSERT_EQ(reply.resetInData(), COSRet::OK);
            EXPECT_EQ(Unwrap(c.in, reply), c.ret);
            // On refusal only the return code is checked; the reply's fields are not compared.
            if (c.ret != COSRet::OK) continue;
            EXPECT_EQ(reply.m_sw, c.sw);
            EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen), c.data);
        }
    }
}

TEST_F(WBFFramerTest, StatusWordStoredBeforeCapacityCheck) {
    CmdSet_UKeyEx2 reply;
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    // Capacity is cut to 1 byte while the reply carries 2 data bytes.
    reply.m_inDataLen = 1;
    EXPECT_EQ(Unwrap(Tagged({0xAA, 0xBB, 0x90, 0x00}), reply), COSRet::BUFFER_TOO_SMALL);
    // The status word is already stored when the capacity check fails.
    EXPECT_EQ(reply.m_sw, 0x9000);
    // Without a buffer only the length is counted.
    CmdSet_UKeyEx2 counted;
    // counted never had resetInData called, so m_inData is null. The unwrap only reports the 2
    // data bytes in m_inDataLen.
    EXPECT_EQ(Unwrap(Tagged({0xAA, 0xBB, 0x90, 0x00}), counted), COSRet::OK);
    EXPECT_EQ(counted.m_inDataLen, 2u);
}

TEST_F(WBFFramerTest, StreamReplies) {
    CmdSet_BinStream reply;
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    // A tagged stream reply hands back its whole payload.
    ASSERT_EQ(Unwrap(Tagged({0x01, 0x02, 0x03}), reply), COSRet::OK);
    EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen), (Bytes{0x01, 0x02, 0x03}));
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    // LEN says 4 bytes but only 1 follows.
    EXPECT_EQ(Unwrap({'K', 'W', 'O', 'D', 0xC0, 0x00, 0x04, 0x01}, reply), COSRet::RECEIVE_DATA_INVALID);
    // The fifth header byte is 0xC1, not the expected 0xC0.
    EXPECT_EQ(Unwrap({'K', 'W', 'O', 'D', 0xC1, 0x00, 0x00}, reply), COSRet::RECEIVE_DATA_INVALID);

    CmdSet_PureBinStream pure;
    ASSERT_EQ(pure.resetInData(), COSRet::OK);
    const Bytes raw = {0x07, 0x08};
    // A pure stream reply is copied as received, with no framing checked.
    ASSERT_EQ(Unwrap(raw, pure), COSRet::OK);
    EXPECT_EQ(Bytes(pure.m_inData, pure.m_inData + pure.m_inDataLen), raw);
}

TEST_F(WBFFramerTest, ModuleReplies) {
    CmdSet_SModule reply;
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    // The first body byte is the status and the remaining bytes are the data.
    ASSERT_EQ(Unwrap(Tagged(EncodeFrame({0x00, 0x11, 0x22})), reply), COSRet::OK);
    EXPECT_EQ(reply.m_status, 0x00);
    EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen), (Bytes{0x11, 0x22}));

    // Delimited by its own body length inside LEN; bytes after it are left.
    Bytes padded = EncodeFrame({0xE4});
    // One byte is appended after the module frame, so LEN covers more than the frame. The frame's
    // own body length still ends the parse.
    padded.push_back(0x00);
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    ASSERT_EQ(Unwrap(Tagged(padded), reply), COSRet::OK);
    EXPECT_EQ(reply.m_status, 0xE4);
    EXPECT_EQ(reply.m_inDataLen, 0u);

    // Encrypted.
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    // With the flag set and the key passed, the body is decrypted before being split into status
    // 00 and data 33.
    ASSERT_EQ(Unwrap(Tagged(EncodeFrame(Sm4({0x00, 0x33}), 0x01)), reply, &crypt), COSRet::OK);
    EXPECT_EQ(reply.m_status, 0x00);
    EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen), (Bytes{0x33}));

    Bytes swapped = EncodeFrame({0x00, 0x11});
    // Swapping the two trailing bytes keeps the same bytes but breaks the check.
    std::swap(swapped[swapped.size() - 1], swapped[swapped.size() - 2]);
    EXPECT_EQ(Unwrap(Tagged(swapped), reply), COSRet::RECEIVE_DATA_INVALID) << "CRC bytes swapped";
    // The frame says encrypted, but no crypto context is passed.
    EXPECT_EQ(Unwrap(Tagged(EncodeFrame(Sm4({0x00}), 0x01)), reply), COSRet::ARGUMENTBAD) << "flag without key";
}

TEST_F(WBFFramerTest, PrebuiltModuleFrameReply) {
    CmdSet_SModuleBin reply;
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    const Bytes frame = EncodeFrame({0x00, 0x42});
    ASSERT_EQ(Unwrap(Tagged(frame), reply), COSRet::OK);
    // A prebuilt module reply returns the whole frame except its last two bytes.
    EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen), Bytes(frame.begin(), frame.end() - 2));
    Bytes bad = frame;
    // Flipping one bit of the last byte must fail the check.
    bad.back() ^= 0x01;
    EXPECT_EQ(Unwrap(Tagged(bad), reply), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(Unwrap(Tagged({0x01, 0x02}), reply), COSRet::ARGUMENTBAD) << "below h + 13";
}

TEST_F(WBFFramerTest, UartApduReply) {
    CmdSet_UartUKeyEx reply;
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    // The module body here is an APDU response: data 12 34 followed by the status word 90 00.
    ASSERT_EQ(Unwrap(Tagged(EncodeFrame({0x12, 0x34, 0x90, 0x00})), reply), COSRet::OK);
    EXPECT_EQ(reply.m_sw, 0x9000);
    EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen), (Bytes{0x12, 0x34}));
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    // After decryption the body is only the status word, so no data remains.
    ASSERT_EQ(Unwrap(Tagged(EncodeFrame(Sm4({0x90, 0x00}), 0x01)), reply, &crypt), COSRet::OK);
    EXPECT_EQ(reply.m_sw, 0x9000);
    EXPECT_EQ(reply.m_inDataLen, 0u);
    EXPECT_EQ(Unwrap(Tagged(EncodeFrame({0x90})), reply), COSRet::RECEIVE_DATA_INVALID) << "no status word";
}

TEST_F(WBFFramerTest, LockPacketReplies) {
    CmdSet_LockModule reply;
    const Bytes ack = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x03, 0x00, 0x00, 0x0A};
    // Lock replies arrive untagged and are parsed directly as lock packets.
    ASSERT_EQ(Unwrap(ack, reply), COSRet::OK);
    EXPECT_EQ(reply.m_packageType, CmdSet_LockModule::PACKAGE_ACK);
    EXPECT_EQ(reply.m_cmd, 0x00);
    Bytes badSum = ack;
    // One flipped bit in the final byte must fail the check.
    badSum.back() ^= 0x01;
    EXPECT_EQ(Unwrap(badSum, reply), COSRet::RECEIVE_DATA_INVALID);

    CmdSet_LockModuleBin bin;
    ASSERT_EQ(bin.resetInData(), COSRet::OK);
    ASSERT_EQ(Unwrap(ack, bin), COSRet::OK);
    // The raw lock reply is the received packet without its last two bytes.
    EXPECT_EQ(Bytes(bin.m_inData, bin.m_inData + bin.m_inDataLen), Bytes(ack.begin(), ack.end() - 2));
    // A 10-byte reply is too short to hold a lock packet and is refused as a bad argument.
    EXPECT_EQ(Unwrap(Bytes(ack.begin(), ack.begin() + 10), bin), COSRet::ARGUMENTBAD);
}

// Lengths in a reply are checked against what was received: no read past the end.
TEST_F(WBFFramerTest, LengthsThatPointPastTheReplyAreRefused) {
    const Bytes module = EncodeFrame({0x00, 0x11, 0x22});
    // Rewrites the outer LEN at bytes 5–6 in big-endian order.
    auto withLen = [](Bytes frame, size_t len) {
        frame[5] = static_cast<uint8_t>(len >> 8);
        frame[6] = static_cast<uint8_t>(len);
        return frame;
    };
    // Rewrites the module frame's body length at bytes 6–7, the same field checked in
    // EncryptedModuleCommand.
    auto withBody = [](Bytes moduleFrame, size_t body) {
        moduleFrame[6] = static_cast<uint8_t>(body >> 8);
        moduleFrame[7] = static_cast<uint8_t>(body);
        return moduleFrame;
    };
    // LEN beyond the received bytes.
    const Bytes longLen = withLen(Tagged(module), module.size() + 40);
    // Module body length beyond LEN, and beyond the received bytes.
    const Bytes longBody = Tagged(withBody(module, 200));
    // The module frame is 10 + 3 = 13 bytes. A body length of 20, plus 30 zero bytes, lets the
    // body fit in the received bytes. LEN is then cut back to 13, so the body runs past LEN.
    Bytes longBodyPadded = withBody(module, 20);
    longBodyPadded.resize(longBodyPadded.size() + 30, 0);
    const Bytes bodyPastLen = withLen(Tagged(longBodyPadded), module.size());

    for (const Bytes* in : {&longLen, &longBody, &bodyPastLen}) {
        SCOPED_TRACE(in - &longLen);
        CmdSet_SModule sm;
        CmdSet_SModuleBin smb;
        CmdSet_UartUKeyEx uart;
        CmdSet_BinStream stream;
        CmdSet_UKeyEx2 apdu;
        // Each reply kind that reads a module frame must refuse all three inputs.
        for (CmdSet* r : std::vector<CmdSet*>{&sm, &smb, &uart}) {
            ASSERT_EQ(r->resetInData(), COSRet::OK);
            EXPECT_EQ(Unwrap(*in, *r), COSRet::RECEIVE_DATA_INVALID) << r->getName();
        }
        // Stream and APDU replies read only the outer LEN, so only the LEN-past-the-end input
        // applies to them.
        if (in == &longLen) {
            EXPECT_EQ(Unwrap(*in, stream), COSRet::RECEIVE_DATA_INVALID);
            EXPECT_EQ(Unwrap(*in, apdu), COSRet::RECEIVE_DATA_INVALID);
        }
    }
}

TEST_F(WBFFramerTest, PrebuiltReplyWithLenBelowTwoRefused) {
    CmdSet_SModuleBin reply;
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    for (uint8_t len : {0, 1}) {
        Bytes in = Tagged(EncodeFrame({0x00, 0x11}));
        // LEN is forced to 0 or 1, which is too short for the trailing two bytes the prebuilt
        // reply strips.
        in[5] = 0x00;
        in[6] = len;
        EXPECT_EQ(Unwrap(in, reply), COSRet::RECEIVE_DATA_INVALID) << int(len);
    }
}

// Padding only: the body decrypts to nothing, so there is no status byte.
TEST_F(WBFFramerTest, EmptyDecryptedBodyRefused) {
    const Bytes emptyCipher = Sm4({});
    // Empty plaintext encrypts to a single block of padding.
    ASSERT_EQ(emptyCipher.size(), 16u);
    CmdSet_SModule reply;
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    EXPECT_EQ(Unwrap(Tagged(EncodeFrame(emptyCipher, 0x01)), reply, &crypt), COSRet::RECEIVE_DATA_INVALID);
    CmdSet_SModule plainEmpty;
    // EncodeFrame of nothing has a zero-length body, so there is no status byte either.
    EXPECT_EQ(Unwrap(Tagged(EncodeFrame({})), plainEmpty), COSRet::RECEIVE_DATA_INVALID) << "LEN 10";
}

TEST_F(WBFFramerTest, RefusedReplies) {
    CmdSet_Simplest simplest;
    const Bytes any = Tagged({0x90, 0x00});
    // Simplest replies are refused, just as Simplest requests are.
    EXPECT_EQ(Unwrap(any, simplest), COSRet::CMDSET_UNSUPPORT);
    // A null reply object, a null parameter block and null data with a nonzero size are each
    // refused.
    EXPECT_EQ(framer.unwrapCmd(nullptr, P(), any.data(), any.size(), nullptr), COSRet::ARGUMENTBAD);
    CmdSet_UKeyEx2 reply;
    EXPECT_EQ(framer.unwrapCmd(nullptr, nullptr, any.data(), any.size(), &reply), COSRet::ARGUMENTBAD);
    EXPECT_EQ(framer.unwrapCmd(nullptr, P(), nullptr, 4, &reply), COSRet::ARGUMENTBAD);
}

}  // namespace
