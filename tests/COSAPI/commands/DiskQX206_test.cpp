// Magic-header disk framer and sender against scripted transfers: packets
// zero-filled to whole blocks, blocks without the magic dropped, the second
// read of a longer answer, the answer kinds and their refusals. Expected
// bytes come from the test codec (commmassex_codec.h), not the framer.
#include <gtest/gtest.h>

#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_DiskQX206.h"
#include "COSAPI/commands/CmdProtocal_DiskQX206.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_OstrelEx.h"
#include "byte_runs.h"
#include "commmassex_codec.h"
#include "scripted_exchange.h"
#include "test_clock.h"

namespace {

namespace massex = qvtest::massex;
using qvtest::Bytes;
using qvtest::Counting;
using qvtest::Read;
using qvtest::ReadFails;
using qvtest::ScriptedExchange;
using qvtest::Step;
using qvtest::Write;

// Only passed to ScriptedExchange as the device type of the scripted line.
constexpr _DEV_DEVTYPE kQX206DevType = 132;

Bytes Padded(Bytes b) {
    // Rounds up to a whole number of 512-byte blocks, filling with zeros: 12 gives 512, 512 stays
    // 512, 513 gives 1,024, and an empty vector stays empty.
    b.resize((b.size() + 511) / 512 * 512, 0);
    return b;
}

Bytes Head(const Bytes& b, size_t n) {
    // The first n bytes, or the whole vector if it is shorter. It is used to cut an answer down to
    // the first block a read returns.
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n < b.size() ? n : b.size()));
}

// The sender with a test clock that steps 40 s per look and no pause.
class QX206SteppedSender : public BaseAPIEx_DiskQX206 {
public:
    QX206SteppedSender() {
        // Each look moves the shared test clock on by 40,000 ms from 0.
        qvtest::TestClock::Start(0, 40000);
        m_clock = qvtest::TestClock::Read;
        m_pollPauseMs = 0;
    }
};

// One line, sender and parameter block are shared by all the cases of a test. Each case plays its
// own script, and Done() confirms the script was used up.
class DiskQX206Test : public ::testing::Test {
protected:
    ScriptedExchange line{kQX206DevType};
    BaseAPIEx_DiskQX206 sender;
    ProtocalParam_DiskQX206 param;
};

TEST_F(DiskQX206Test, PacketsGoOutInWholeBlocks) {
    CmdSet_BinStream five, full, over, huge;
    // LengthBody puts 7 bytes before the data. So 5, 505 and 506 data bytes give packets of 12,
    // 512 and 513 bytes, filled to 512, 512 and 1,024 on the wire. 65,536 bytes do not fit the
    // length field.
    const Bytes b5 = Counting(5, 1), b505 = Counting(505, 2), b506 = Counting(506, 3), big(65536, 7);
    ASSERT_EQ(five.compose(b5.data(), b5.size()), COSRet::OK);
    ASSERT_EQ(full.compose(b505.data(), b505.size()), COSRet::OK);
    ASSERT_EQ(over.compose(b506.data(), b506.size()), COSRet::OK);
    ASSERT_EQ(huge.compose(big.data(), big.size()), COSRet::OK);
    CmdSet_UKeyEx apdu;
    // An extended case-2 APDU with Le 4, framed as header, a zero byte and a two-byte Le.
    ASSERT_EQ(apdu.compose(0x80, 0xF1, 0x00, 0x00, 4), COSRet::OK);
    CmdSet_OstrelEx enrol;
    ASSERT_EQ(enrol.compose(0x01, 0x01, 0x05, nullptr, 0), COSRet::OK);
    const Bytes name = Counting(32, 0x40);
    CmdSet_OstrelEx named;
    ASSERT_EQ(named.compose(0x0B, 0x00, 0x02, name.data(), name.size()), COSRet::OK);

    struct Case {
        const char* what;
        // Points at the commands composed above, which live until the end of the test.
        const CmdSet* cmd;
        uint32_t ret;
        Bytes packet;  // before the fill; empty: nothing written
        size_t wire;
    } cases[] = {
        {"12-byte packet in one block", &five, COSRet::OK, massex::LengthBody(b5), 512},
        {"512 bytes unpadded", &full, COSRet::OK, massex::LengthBody(b505), 512},
        {"513 bytes in two blocks", &over, COSRet::OK, massex::LengthBody(b506), 1024},
        {"extended APDU", &apdu, COSRet::OK, massex::LengthBody({0x80, 0xF1, 0x00, 0x00, 0x00, 0x00, 0x04}), 512},
        {"Ostrel command", &enrol, COSRet::OK, massex::OstrelExBody(0x01, 0x01, 0x05, {}), 512},
        {"Ostrel command with data", &named, COSRet::OK, massex::OstrelExBody(0x0B, 0x00, 0x02, name), 512},
        {"stream over its length field", &huge, COSRet::DATA_LEN_ERROR, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A refused case plays no step, and Done() must still hold after the call.
        if (!c.packet.empty()) {
            // The fill arithmetic is checked before the padded packet is used as the expected
            // write.
            ASSERT_EQ(Padded(c.packet).size(), c.wire);
            line.Play({Write(Padded(c.packet))});
        }
        EXPECT_EQ(sender.sendOutput(line.handle(), nullptr, nullptr, nullptr, &param, c.cmd), c.ret);
        EXPECT_TRUE(line.Done());
    }
    // A 12-byte packet carries 500 bytes of zero fill.
    EXPECT_EQ(Padded(massex::LengthBody(b5)).size() - 12, 500u);
}

TEST_F(DiskQX206Test, AnswersReadInBlocks) {
    const Bytes long1000 = massex::StreamAnswer(Counting(1000, 9));
    const Bytes long510 = massex::StreamAnswer(Counting(510, 4));
    const Bytes noMagic(512, 0x11);
    // The 4-byte payload keeps LEN small, so taking 2 from its low byte at offset 6 does not wrap.
    Bytes nPastLen = massex::OstrelExAnswer(0x06, 0x00, {1, 2, 3, 4});
    nPastLen[6] -= 2;  // LEN two short of the payload and CRC
    struct Case {
        const char* what;
        // Chooses which reply object is unwrapped into, and so which answer checks apply.
        int kind;  // 0 APDU, 1 stream, 2 Ostrel
        std::vector<Step> reads;
        uint32_t ret;
        Bytes data;
        uint16_t sw = 0;
        // For Ostrel cases, cls and status are checked whatever the result. Cases that leave them
        // unset expect 0.
        uint8_t cls = 0, status = 0;
    } cases[] = {
        {"APDU answer",
         0,
         {Read(massex::ApduAnswer({0xAA, 0xBB}, 0x9000)).Capacity(512)},
         COSRet::OK,
         {0xAA, 0xBB},
         0x9000},
        {"APDU LEN 1", 0, {Read(massex::StreamAnswer({0x90})).Capacity(512)}, COSRet::RECEIVE_DATA_INVALID, {}},
        {"block without magic dropped",
         1,
         {Read(noMagic).Capacity(512), Read(massex::StreamAnswer({1, 2, 3})).Capacity(512)},
         COSRet::OK,
         {1, 2, 3}},
        {"short block dropped",
         1,
         {Read({'K', 'W'}).Capacity(512), Read(massex::StreamAnswer({5})).Capacity(512)},
         COSRet::OK,
         {5}},
        {"LEN 1,000: 1,024 read again",
         1,
         {Read(Head(long1000, 512)).Capacity(512), Read(long1000).Capacity(1024)},
         COSRet::OK,
         Counting(1000, 9)},
        {"LEN 510: the rest of the block read again",
         1,
         {Read(Head(long510, 512)).Capacity(512), Read(long510).Capacity(1024)},
         COSRet::OK,
         Counting(510, 4)},
        {"second read short",
         1,
         {Read(Head(long510, 512)).Capacity(512), Read(Head(long510, 512)).Capacity(1024)},
         COSRet::RECEIVE_DATA_INVALID,
         {}},
        {"second read without magic",
         1,
         {Read(Head(long1000, 512)).Capacity(512), Read(noMagic).Capacity(1024)},
         COSRet::RECEIVE_DATA_INVALID,
         {}},
        {"LEN past the bytes received, read again",
         1,
         {Read(Head(massex::StreamAnswer(Counting(40, 0)), 20)).Capacity(512),
          Read(Head(massex::StreamAnswer(Counting(40, 0)), 20)).Capacity(512)},
         COSRet::RECEIVE_DATA_INVALID,
         {}},
        {"Ostrel answer",
         2,
         {Read(massex::OstrelExAnswer(0x85, 0x02, {7, 8})).Capacity(512)},
         COSRet::OK,
         {7, 8},
         0,
         0x05,
         0x02},
        {"Ostrel nonzero byte",
         2,
         {Read(massex::OstrelExAnswer(0x06, 0x02, {7}, 0, 0x01)).Capacity(512)},
         COSRet::IN_DATA_INVALID,
         {}},
        {"Ostrel CRC",
         2,
         {Read(massex::OstrelExAnswer(0x06, 0x03, {7}, 1)).Capacity(512)},
         COSRet::DEV_RESEND_COMMAND,
         {},
         0,
         0x06,
         0x03},
        {"Ostrel n beyond LEN", 2, {Read(nPastLen).Capacity(512)}, COSRet::RECEIVE_DATA_INVALID, {}, 0, 0x06, 0x00},
        {"Ostrel LEN 9", 2, {Read(massex::StreamAnswer(Counting(9, 0))).Capacity(512)}, COSRet::RECEIVE_DATA_INVALID, {}},
        {"read fails", 1, {ReadFails(DevIoRet::TIMEOUT)}, COSRet::DEV_TIMEOUT, {}},
    };
    // Fresh reply objects for each case, so no case sees the input of an earlier one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CmdSet_UKeyEx apdu;
        CmdSet_BinStream stream;
        CmdSet_OstrelEx ostrel;
        // The first read always asks for 512 bytes. A block without the magic, or a short one, is
        // dropped and read again. When the magic and LEN (7 bytes) plus LEN reach past the bytes
        // received, the whole answer is read again in whole blocks. LEN 1,000 gives 1,007 and LEN
        // 510 gives 517, so both re-read 1,024. LEN 40 with only 20 bytes received gives 47, so it
        // re-reads 512.
        CmdSet* reply = c.kind == 0   ? static_cast<CmdSet*>(&apdu)
                        : c.kind == 1 ? static_cast<CmdSet*>(&stream)
                                      : static_cast<CmdSet*>(&ostrel);
        ASSERT_EQ(reply->resetInData(), COSRet::OK);
        line.Play(c.reads);
        EXPECT_EQ(sender.sendInput(line.handle(), nullptr, nullptr, nullptr, &param, reply), c.ret);
        EXPECT_TRUE(line.Done());
        if (c.ret == COSRet::OK) {
            EXPECT_EQ(Bytes(reply->m_inData, reply->m_inData + reply->m_inDataLen), c.data);
        }
        if (c.kind == 0 && c.ret == COSRet::OK) {
            EXPECT_EQ(apdu.m_sw, c.sw);
        }
        // The CRC case expects class 6 and status 3 to be kept after DEV_RESEND_COMMAND. The first
        // Ostrel case expects 0x85 to give class 5.
        if (c.kind == 2) {
            EXPECT_EQ(ostrel.m_class, c.cls);
            EXPECT_EQ(ostrel.m_status, c.status);
        }
    }
}

TEST_F(DiskQX206Test, WaitForTheMagicIsBounded) {
    QX206SteppedSender stepped;
    CmdSet_BinStream reply;
    // Neither zero block carries the magic. With the clock moving 40,000 ms for each look, the
    // wait gives up with DEV_TIMEOUT, and Done() confirms both scripted reads were consumed.
    line.Play({Read(Bytes(512, 0)).Capacity(512), Read(Bytes(512, 0)).Capacity(512)});
    EXPECT_EQ(stepped.sendInput(line.handle(), nullptr, nullptr, nullptr, &param, &reply), COSRet::DEV_TIMEOUT);
    EXPECT_TRUE(line.Done());
}

TEST_F(DiskQX206Test, CommandIsWriteThenRead) {
    CmdSet_UKeyEx apdu, reply;
    ASSERT_EQ(apdu.compose(0x80, 0xF1, 0x00, 0x00, 4), COSRet::OK);
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    line.Play({Write(Padded(massex::LengthBody({0x80, 0xF1, 0x00, 0x00, 0x00, 0x00, 0x04}))),
               Read(massex::ApduAnswer({0x00, 0x10, 0x00, 0x00}, 0x9000)).Capacity(512)});
    EXPECT_EQ(sender.sendCommand(line.handle(), nullptr, nullptr, nullptr, &param, &apdu, &reply), COSRet::OK);
    EXPECT_TRUE(line.Done());
    // The answer's 0x9000 is split off into m_sw, leaving the four data bytes.
    EXPECT_EQ(reply.m_inDataLen, 4u);
    // A failed write reads nothing.
    line.Play({Write(Padded(massex::LengthBody({0x80, 0xF1, 0x00, 0x00, 0x00, 0x00, 0x04})))
                   .Answer(DevIoRet::COMMUNICATE_FAIL)});
    EXPECT_NE(sender.sendCommand(line.handle(), nullptr, nullptr, nullptr, &param, &apdu, &reply), COSRet::OK);
    EXPECT_TRUE(line.Done());
}

TEST(DiskQX206Framer, Refusals) {
    CmdProtocal_DiskQX206 framer;
    ProtocalParam_DiskQX206 param;
    // A plain CmdSet_UKey, not the extended kind, has no framing here.
    CmdSet_UKey shortApdu;
    ASSERT_EQ(shortApdu.compose(0x80, 0xF1, 0x00, 0x00), COSRet::OK);
    uint64_t len = 64;
    unsigned char out[64];
    EXPECT_EQ(framer.wrapCmd(nullptr, &param, &shortApdu, out, &len), COSRet::CMDSET_UNSUPPORT);
    CmdSet_OstrelEx cmd;
    ASSERT_EQ(cmd.compose(0x05, 0x00, 0x01, nullptr, 0), COSRet::OK);
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, &cmd, out, &len), COSRet::ARGUMENTBAD);
    len = 0;
    // The size query asks for the 17-byte packet, without the zero fill seen on the wire in
    // PacketsGoOutInWholeBlocks.
    EXPECT_EQ(framer.wrapCmd(nullptr, &param, &cmd, nullptr, &len), COSRet::OK);
    EXPECT_EQ(len, 17u);
    len = 16;
    // One byte short is refused, and len is left as the caller gave it.
    EXPECT_EQ(framer.wrapCmd(nullptr, &param, &cmd, out, &len), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 16u);
    CmdSet_BinStream empty;
    // A stream with no bytes is refused.
    EXPECT_EQ(framer.wrapCmd(nullptr, &param, &empty, out, &len), COSRet::ARGUMENTBAD);
    const Bytes answer = massex::StreamAnswer({1, 2});
    CmdSet_BinStream reply;
    EXPECT_EQ(framer.unwrapCmd(nullptr, nullptr, answer.data(), answer.size(), &reply), COSRet::ARGUMENTBAD);
    Bytes other = answer;
    // With one magic byte changed, the answer is refused as invalid received data.
    other[0] = 'X';
    EXPECT_EQ(framer.unwrapCmd(nullptr, &param, other.data(), other.size(), &reply), COSRet::RECEIVE_DATA_INVALID);
}

}  // namespace
