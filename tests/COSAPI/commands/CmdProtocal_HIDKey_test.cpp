// HID key framer: one golden table of every kind both ways, and the refusals
// of each wrap and unwrap.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdCryptParam.h"
#include "COSAPI/commands/CmdProtocal_HIDKey.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_LockModule.h"
#include "COSAPI/commands/CmdSet_Reader.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/CmdSet_UKeyBin.h"
#include "byte_runs.h"
#include "module_frame_codec.h"

namespace {

using qvtest::Bytes;
using qvtest::Cat;
using qvtest::EncodeFrame;

const Bytes kSelect = {0x3F, 0x00};
const Bytes kHidThree = {0x11, 0x22, 0x33};
const Bytes kEnrol = {0x01, 0x23, 0x03, 0x00, 0x05};
const Bytes kGuard = {0x5C, 0xA7, 0x1E, 0x93};

// CRC-16/Kermit over everything after the 8-byte header, appended high byte first; for kPrepared
// that covers only AA BB.
Bytes WithCrc(const Bytes& frame) {
    const uint16_t crc = qvtest::Crc16Kermit(frame.data() + 8, frame.size() - 8);
    return Cat(frame, {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)});
}

// A 16-bit wrapping sum of every byte from index 6 on, appended high byte first; for kLockPacket
// that covers 01 00 07 FE and the four guard bytes.
Bytes WithSum(const Bytes& packet) {
    uint16_t sum = 0;
    for (size_t i = 6; i < packet.size(); ++i) sum = static_cast<uint16_t>(sum + packet[i]);
    return Cat(packet, {static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum)});
}

// The prepared frames and packets outlive the commands that point at them.
const Bytes kPrepared = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x02, 0xAA, 0xBB};
const Bytes kLockPacket = Cat({0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x07, 0xFE}, kGuard);

class HIDFramerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An SM4-CBC block with the test key and IV, under which EncryptedFrame's expected frames
        // are built.
        ASSERT_EQ(crypt.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, qvtest::kTestKey.data(), 16,
                                   qvtest::kTestIv.data(), 16),
                  COSRet::OK);
    }

    // Both calls of the two-call rule; the first must ask for the length the second writes.
    uint32_t Wrap(const CmdSet& cmd, Bytes* out, const CmdCryptParam* c = nullptr) {
        uint64_t need = 0;
        uint32_t ret = framer.wrapCmd(c, nullptr, &cmd, nullptr, &need);
        if (ret != COSRet::OK) return ret;
        // Filled with 0xCC so that bytes the second call does not write stay visible; out is not
        // trimmed, so a short write fails the comparison.
        out->assign(need, 0xCC);
        uint64_t len = need;
        ret = framer.wrapCmd(c, nullptr, &cmd, out->data(), &len);
        EXPECT_EQ(len, need);
        return ret;
    }
    // With no key block by default, the framer treats every reply as plain.
    uint32_t Unwrap(const Bytes& in, CmdSet& reply, const CmdCryptParam* c = nullptr) {
        return framer.unwrapCmd(c, nullptr, in.data(), in.size(), &reply);
    }
    // The reply data as a vector, up to m_inDataLen, for direct comparison.
    static Bytes Data(const CmdSet& reply) { return Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen); }

    CmdProtocal_HIDKey framer;
    CmdCryptParam crypt;
};

TEST_F(HIDFramerTest, WrapsEveryKind) {
    CmdSet_UKey ukey;
    ukey.compose(0x00, 0xA4, 0x04, 0x00, kSelect.data(), kSelect.size());
    CmdSet_UKeyEx ukeyEx;
    // Le 0x100 is written as two bytes, 01 00, after the extended Lc 00 00 03 and the data.
    ukeyEx.compose(0x80, 0x50, 0x00, 0x00, kHidThree.data(), kHidThree.size(), 0x100);
    CmdSet_UKeyEx_LittleEndian ukeyLe;
    // Composed with no data, this still frames to the header plus three zero bytes.
    ukeyLe.compose(0xE0, 0x04, 0x00, 0x00, 0);
    CmdSet_SModule smodule;
    smodule.compose(0x31, kEnrol.data(), kEnrol.size());
    CmdSet_SModule bare;
    bare.compose(0xF1, nullptr, 0);
    CmdSet_Reader reader;
    // A reader command is framed as 80, the three header bytes, a one-byte length and the data.
    reader.compose(0x20, 0x01, 0x00, kHidThree.data(), kHidThree.size());
    CmdSet_Reader readerBare;
    readerBare.compose(0x24, 0x02, 0x07, nullptr, 0);
    CmdSet_BinStream stream;
    stream.compose(kHidThree.data(), kHidThree.size());
    CmdSet_BinStream empty;
    CmdSet_SModuleBin prepared;
    // A prepared frame is sent as given plus a CRC, and a lock packet as given plus a byte sum.
    prepared.compose(kPrepared.data(), kPrepared.size());
    CmdSet_LockModuleBin lock;
    lock.compose(kLockPacket.data(), kLockPacket.size());

    struct Case {
        const char* what;
        const CmdSet& cmd;
        Bytes frame;
    } cases[] = {
        {"short APDU", ukey, {0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00}},
        {"extended APDU", ukeyEx, {0x80, 0x50, 0x00, 0x00, 0x00, 0x00, 0x03, 0x11, 0x22, 0x33, 0x01, 0x00}},
        {"little-endian APDU", ukeyLe, {0xE0, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"module command", smodule, EncodeFrame(Cat({0x31}, kEnrol))},
        {"module command without data", bare, EncodeFrame({0xF1})},
        {"reader command", reader, {0x80, 0x20, 0x01, 0x00, 0x03, 0x11, 0x22, 0x33}},
        {"reader command without data", readerBare, {0x80, 0x24, 0x02, 0x07, 0x00}},
        {"byte stream", stream, kHidThree},
        {"empty byte stream", empty, {}},
        {"prepared module frame", prepared, WithCrc(kPrepared)},
        {"prepared lock packet", lock, WithSum(kLockPacket)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out;
        ASSERT_EQ(Wrap(c.cmd, &out), COSRet::OK);
        EXPECT_EQ(out, c.frame);
    }

    // Only the module command is encrypted under a crypt block.
    Bytes out;
    ASSERT_EQ(Wrap(smodule, &out, &crypt), COSRet::OK);
    EXPECT_EQ(out, qvtest::EncryptedFrame(Cat({0x31}, kEnrol)));
    ASSERT_EQ(Wrap(ukey, &out, &crypt), COSRet::OK);
    EXPECT_EQ(out, (Bytes{0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00}));
    ASSERT_EQ(Wrap(stream, &out, &crypt), COSRet::OK);
    EXPECT_EQ(out, kHidThree);
}

TEST_F(HIDFramerTest, WrapRefusals) {
    CmdSet_Reader longReader;
    const Bytes data256(256, 0x5A);
    // 256 bytes do not fit the reader's one-byte length.
    longReader.compose(0x20, 0x00, 0x00, data256.data(), data256.size());
    CmdSet_Reader readerNoData;
    readerNoData.m_dataLen = 3;
    CmdSet_UKey ukeyNoData;
    ukeyNoData.compose(0x00, 0xD6, 0x00, 0x00, nullptr, 4);
    CmdSet_UKey ukeyLong;
    ukeyLong.compose(0x00, 0xD6, 0x00, 0x00, data256.data(), data256.size());
    CmdSet_UKey uncomposed;
    CmdSet_SModule smoduleNoData;
    smoduleNoData.m_cmd = 0x31;
    smoduleNoData.m_dataLen = 2;
    CmdSet_BinStream streamNoData;
    streamNoData.m_dataLen = 2;
    // Only the 8 header bytes, with nothing after them; the same 8 bytes are also refused as a
    // lock packet.
    const Bytes eight(kPrepared.begin(), kPrepared.begin() + 8);
    CmdSet_SModuleBin shortFrame;
    shortFrame.compose(eight.data(), eight.size());
    CmdSet_LockModuleBin shortPacket;
    shortPacket.compose(eight.data(), eight.size());
    CmdSet_UKeyBin ukeyBin;
    ukeyBin.compose(kSelect.data(), kSelect.size());
    CmdSet_LockModule lockModule;

    struct Case {
        const char* what;
        const CmdSet& cmd;
        uint32_t ret;
    } cases[] = {
        {"reader data over 255 bytes", longReader, COSRet::DATA_LEN_ERROR},
        {"reader length without data", readerNoData, COSRet::ARGUMENTBAD},
        {"short APDU length without data", ukeyNoData, COSRet::ARGUMENTBAD},
        {"short APDU with Lc 256", ukeyLong, COSRet::DATA_LEN_ERROR},
        {"APDU never composed", uncomposed, COSRet::APDU_CASE_INVALID},
        {"module command length without data", smoduleNoData, COSRet::ARGUMENTBAD},
        {"byte stream length without data", streamNoData, COSRet::ARGUMENTBAD},
        {"prepared frame of 8 bytes", shortFrame, COSRet::ARGUMENTBAD},
        {"lock packet of 8 bytes", shortPacket, COSRet::ARGUMENTBAD},
        {"prepared APDU: no rule", ukeyBin, COSRet::CMDSET_UNSUPPORT},
        {"lock command package: no rule", lockModule, COSRet::CMDSET_UNSUPPORT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out;
        EXPECT_EQ(Wrap(c.cmd, &out), c.ret);
    }

    // A null command, and then a null length pointer, are each refused.
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, nullptr, nullptr, nullptr), COSRet::ARGUMENTBAD);
    CmdSet_BinStream stream;
    stream.compose(kHidThree.data(), kHidThree.size());
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, &stream, nullptr, nullptr), COSRet::ARGUMENTBAD);
    // A short output: BUFFER_TOO_SMALL, its length left alone.
    unsigned char small[2];
    uint64_t len = sizeof(small);
    // Three bytes into a two-byte buffer: refused, and the length is left at 2.
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, &stream, small, &len), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(len, sizeof(small));
}

TEST_F(HIDFramerTest, UnwrapsEveryKind) {
    // kPrepared with its CRC appended; on unwrap, the CRC is checked and dropped, so the data is
    // kPrepared itself.
    const Bytes prepared = WithCrc(kPrepared);
    // The length field is 00 00 and three bytes follow the header; such a frame is returned whole
    // rather than having a CRC split off.
    const Bytes noBody = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0x56};
    struct Case {
        const char* what;
        std::function<CmdSet*()> make;
        Bytes in;
        uint32_t ret;
        Bytes data;
        // For a module reply, the first byte of the body is the status byte and the rest is data;
        // for APDU and reader replies, the last two bytes form the status word.
        int status;  // status word or status byte; -1: not looked at
    } cases[] = {
        {"APDU reply", [] { return new CmdSet_UKey; }, {0x01, 0x02, 0x90, 0x00}, COSRet::OK, {0x01, 0x02}, 0x9000},
        {"APDU status word only", [] { return new CmdSet_UKey; }, {0x6A, 0x82}, COSRet::OK, {}, 0x6A82},
        {"APDU of one byte", [] { return new CmdSet_UKeyEx; }, {0x90}, COSRet::RECEIVE_DATA_INVALID, {}, -1},
        {"little-endian APDU reply",
         [] { return new CmdSet_UKeyEx_LittleEndian; },
         {'V', '1', 0x90, 0x00},
         COSRet::OK,
         {'V', '1'},
         0x9000},
        {"module reply",
         [] { return new CmdSet_SModule; },
         EncodeFrame({0x00, 0xAA, 0xBB}),
         COSRet::OK,
         {0xAA, 0xBB},
         0x00},
        {"module reply, bad CRC",
         [] { return new CmdSet_SModule; },
         EncodeFrame({0x00, 0xAA}, 0, 0x1234),
         COSRet::RECEIVE_DATA_INVALID,
         {},
         -1},
        {"module reply of 10 bytes",
         [] { return new CmdSet_SModule; },
         EncodeFrame({}),
         COSRet::RECEIVE_DATA_INVALID,
         {},
         -1},
        {"module reply encrypted, no key",
         [] { return new CmdSet_SModule; },
         qvtest::EncryptedFrame({0x00, 0x01}),
         COSRet::ARGUMENTBAD,
         {},
         -1},
        {"reader reply", [] { return new CmdSet_Reader; }, {0x3B, 0x90, 0x00}, COSRet::OK, {0x3B}, 0x9000},
        {"reader reply of one byte", [] { return new CmdSet_Reader; }, {0x90}, COSRet::RECEIVE_DATA_INVALID, {}, -1},
        {"byte stream", [] { return new CmdSet_BinStream; }, kHidThree, COSRet::OK, kHidThree, -1},
        {"lock packet, sum not checked", [] { return new CmdSet_LockModuleBin; }, kLockPacket, COSRet::OK, kLockPacket,
         -1},
        {"prepared frame", [] { return new CmdSet_SModuleBin; }, prepared, COSRet::OK, kPrepared, -1},
        {"prepared frame, bad CRC",
         [] { return new CmdSet_SModuleBin; },
         Cat(kPrepared, {0x00, 0x00}),
         COSRet::RECEIVE_DATA_INVALID,
         {},
         -1},
        {"prepared frame without body, taken whole", [] { return new CmdSet_SModuleBin; }, noBody, COSRet::OK, noBody,
         -1},
        {"prepared frame of 10 bytes", [] { return new CmdSet_SModuleBin; }, kPrepared, COSRet::ARGUMENTBAD, {}, -1},
        {"prepared frame, body past the end",
         [] { return new CmdSet_SModuleBin; },
         {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x09, 0xAA, 0x00, 0x00},
         COSRet::RECEIVE_DATA_INVALID,
         {},
         -1},
        {"prepared APDU: no rule", [] { return new CmdSet_UKeyBin; }, {0x90, 0x00}, COSRet::CMDSET_UNSUPPORT, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CmdSet> reply(c.make());
        ASSERT_EQ(reply->resetInData(), COSRet::OK);
        ASSERT_EQ(Unwrap(c.in, *reply), c.ret);
        if (c.ret != COSRet::OK) continue;
        EXPECT_EQ(Data(*reply), c.data);
        // The kind name picks which field holds the status, so each cast is made only on the type
        // that name belongs to.
        const std::string& kind = reply->getName();
        if (c.status < 0) continue;
        if (kind == CmdKind::SModule) EXPECT_EQ(static_cast<CmdSet_SModule&>(*reply).m_status, c.status);
        else if (kind == CmdKind::Reader) EXPECT_EQ(static_cast<CmdSet_Reader&>(*reply).m_sw, c.status);
        else EXPECT_EQ(static_cast<CmdSet_Apdu&>(*reply).m_sw, c.status);
    }
}

TEST_F(HIDFramerTest, UnwrapEdges) {
    // An encrypted module reply opens under the key.
    CmdSet_SModule smodule;
    ASSERT_EQ(smodule.resetInData(), COSRet::OK);
    // The decrypted body E1 00 2A splits into the status byte E1 and the data 00 2A.
    ASSERT_EQ(Unwrap(qvtest::EncryptedFrame({0xE1, 0x00, 0x2A}), smodule, &crypt), COSRet::OK);
    EXPECT_EQ(smodule.m_status, 0xE1);
    EXPECT_EQ(Data(smodule), (Bytes{0x00, 0x2A}));

    // A status word is kept even when the data does not fit the reply.
    CmdSet_UKey ukey;
    ASSERT_EQ(ukey.resetInData(), COSRet::OK);
    // A capacity of 1 for 2 data bytes: the data is refused, but the status word is still stored.
    ukey.m_inDataLen = 1;
    EXPECT_EQ(Unwrap({0x01, 0x02, 0x63, 0xC1}, ukey), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(ukey.m_sw, 0x63C1);
    // Without a reply buffer only the length is set.
    CmdSet_UKey counted;
    // No resetInData here, so the reply only learns its length: 3 data bytes, with the status word
    // not counted.
    EXPECT_EQ(Unwrap({0x01, 0x02, 0x03, 0x90, 0x00}, counted), COSRet::OK);
    EXPECT_EQ(counted.m_inDataLen, 3u);

    // A null input with a nonzero length is refused for both APDU and module replies, as is a null
    // reply below.
    EXPECT_EQ(framer.unwrapCmd(nullptr, nullptr, nullptr, 4, &ukey), COSRet::ARGUMENTBAD);
    EXPECT_EQ(framer.unwrapCmd(nullptr, nullptr, nullptr, 20, &smodule), COSRet::ARGUMENTBAD);
    EXPECT_EQ(framer.unwrapCmd(nullptr, nullptr, kHidThree.data(), kHidThree.size(), nullptr), COSRet::ARGUMENTBAD);
}

}  // namespace
