// Mass-storage fingerprint module framer and sender: the write and read forms
// of both kinds, the answers with filler after the frame and their refusals;
// the sender's two transfers over the fake transport (read length, refused
// read lengths, a failed write skipping the read).
#include <gtest/gtest.h>

#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_FenorModule.h"
#include "COSAPI/commands/CmdProtocal_FenorModule.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "byte_runs.h"
#include "fake_transport.h"
#include "module_frame_codec.h"
#include "reply_data.h"

namespace {

using qvtest::ReplyData;
using qvtest::Bytes;
using qvtest::Cat;
using qvtest::Counting;
using qvtest::Crc16Kermit;
using qvtest::EncodeFrame;
using qvtest::FakeTransport;

// Device type the fake transport is built with; the sender tests connect through an element of
// this fake.
constexpr _DEV_DEVTYPE kFenorDevType = 34;

// Expected 17-byte vendor block that leads each transfer: 0x10, 0xEF, then the op, then zeros; the
// cases below use op 0x01 for the write form and 0x02 for the read form.
Bytes FenorBlock(uint8_t op) {
    Bytes b(17, 0x00);
    b[0] = 0x10;
    b[1] = 0xEF;
    b[2] = op;
    return b;
}

// wrapCmd takes the generic parameter type, so the Fenor record is handed over by reinterpreting
// its pointer; the framer reads m_write through it.
ProtocalParam* AsProtocalParam(ProtocalParam_FenorModule* p) {
    return reinterpret_cast<ProtocalParam*>(p);
}

class FenorFramerTest : public ::testing::Test {
protected:
    // Two-pass framing: a null buffer first asks only for the needed length, then a buffer of
    // exactly that size, prefilled with 0xCC so unwritten bytes would show, is filled. An error
    // from the size query returns at once, and the second pass must report the same length.
    uint32_t Wrap(const CmdSet& cmd, bool write, Bytes* out) {
        ProtocalParam_FenorModule p;
        p.m_write = write ? 1 : 0;
        uint64_t need = 0;
        uint32_t ret = framer.wrapCmd(nullptr, AsProtocalParam(&p), &cmd, nullptr, &need);
        if (ret != COSRet::OK) return ret;
        out->assign(need, 0xCC);
        uint64_t len = need;
        ret = framer.wrapCmd(nullptr, AsProtocalParam(&p), &cmd, out->data(), &len);
        EXPECT_EQ(len, need);
        return ret;
    }

    // gtest builds a new fixture for each test, so no framer state carries from one test to the
    // next.
    CmdProtocal_FenorModule framer;
};

TEST_F(FenorFramerTest, WritesTheVendorBlocksAroundTheModuleFrame) {
    CmdSet_SModule bare;
    bare.compose(0x01, nullptr, 0);
    const Bytes data = {0x00, 0x05};
    CmdSet_SModule withData;
    withData.compose(0x0C, data.data(), data.size());
    const Bytes nine = Counting(9, 0xE0);
    CmdSet_SModuleBin prepared;
    prepared.compose(nine.data(), nine.size());
    // The CRC covers the prepared frame only from offset 8, which here is its last byte; the
    // expected transfer appends it high byte first after the nine bytes, with no further encoding.
    const uint16_t crc = Crc16Kermit(Bytes(nine.begin() + 8, nine.end()));
    struct Case {
        const char* what;
        const CmdSet& cmd;
        bool write;
        Bytes transfer;
    } cases[] = {
        {"command byte alone: 28 bytes", bare, true, Cat(FenorBlock(0x01), EncodeFrame({0x01}))},
        {"command with data", withData, true, Cat(FenorBlock(0x01), EncodeFrame({0x0C, 0x00, 0x05}))},
        {"read form", bare, false, FenorBlock(0x02)},
        {"prepared frame", prepared, true,
         Cat(Cat(FenorBlock(0x01), nine), {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)})},
        {"prepared frame, read form", prepared, false, FenorBlock(0x02)},
    };
    // Read forms carry only the block with op 0x02, whatever the command holds.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out;
        ASSERT_EQ(Wrap(c.cmd, c.write, &out), COSRet::OK);
        EXPECT_EQ(out, c.transfer);
    }
    // A one-byte command takes 28 bytes: the 17-byte block plus an 11-byte module frame.
    Bytes out;
    ASSERT_EQ(Wrap(bare, true, &out), COSRet::OK);
    EXPECT_EQ(out.size(), 28u);
}

// Null parameters, a null length or a null command give ARGUMENTBAD, as does a prepared frame of
// eight bytes; a byte stream is a command kind the framer does not take.
TEST_F(FenorFramerTest, RefusesWhatItCannotFrame) {
    CmdSet_SModule cmd;
    cmd.compose(0x01, nullptr, 0);
    const Bytes eight = Counting(8);
    CmdSet_SModuleBin shortFrame;
    shortFrame.compose(eight.data(), eight.size());
    CmdSet_BinStream stream;
    stream.compose(eight.data(), eight.size());
    const Bytes big(0x10000, 0x5A);
    CmdSet_SModule tooLong;
    tooLong.compose(0x50, big.data(), big.size() - 1);  // body of 65,536 bytes
    ProtocalParam_FenorModule p;
    p.m_write = 1;
    Bytes out(64);
    uint64_t len = out.size();
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, &cmd, out.data(), &len), COSRet::ARGUMENTBAD);
    EXPECT_EQ(framer.wrapCmd(nullptr, AsProtocalParam(&p), &cmd, out.data(), nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(framer.wrapCmd(nullptr, AsProtocalParam(&p), nullptr, out.data(), &len), COSRet::ARGUMENTBAD);
    EXPECT_EQ(framer.wrapCmd(nullptr, AsProtocalParam(&p), &shortFrame, out.data(), &len), COSRet::ARGUMENTBAD);
    EXPECT_EQ(framer.wrapCmd(nullptr, AsProtocalParam(&p), &stream, out.data(), &len), COSRet::CMDSET_UNSUPPORT);
    // The length limit is checked on the size query itself, before any output buffer is needed.
    EXPECT_EQ(framer.wrapCmd(nullptr, AsProtocalParam(&p), &tooLong, nullptr, &len), COSRet::DATA_LEN_ERROR);
    // One byte short of the 28 needed; the framer refuses and leaves the caller's length as it
    // was.
    len = 27;
    EXPECT_EQ(framer.wrapCmd(nullptr, AsProtocalParam(&p), &cmd, out.data(), &len), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 27u) << "length not written back";
}

// The answer is padded with 0x77 to 1000 bytes; the module frame's own length tells the framer
// where the frame ends, so the filler is ignored.
TEST_F(FenorFramerTest, ReadsTheFrameByItsLengthWhateverFollows) {
    const Bytes frame = EncodeFrame({0x00, 0xAA, 0xBB});
    const Bytes filled = Cat(frame, Bytes(1000 - frame.size(), 0x77));
    CmdSet_SModule reply;
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    ASSERT_EQ(framer.unwrapCmd(nullptr, nullptr, filled.data(), filled.size(), &reply), COSRet::OK);
    EXPECT_EQ(reply.m_status, 0x00);
    EXPECT_EQ(ReplyData(reply), Bytes({0xAA, 0xBB}));

    // A prepared frame's reply: all received but two bytes.
    CmdSet_SModuleBin bin;
    ASSERT_EQ(bin.resetInData(), COSRet::OK);
    ASSERT_EQ(framer.unwrapCmd(nullptr, nullptr, filled.data(), filled.size(), &bin), COSRet::OK);
    // 1000 received minus 2 gives 998, so the prepared kind keeps the filler as well.
    EXPECT_EQ(bin.m_inDataLen, 998u);
    EXPECT_EQ(ReplyData(bin), Bytes(filled.begin(), filled.end() - 2));
}

TEST_F(FenorFramerTest, RefusesAnswersThatHoldNoWholeFrame) {
    const Bytes good = EncodeFrame({0x00, 0x01, 0x02});
    Bytes pastEnd = good;
    pastEnd[7] = 0x20;  // announces 32 body bytes; 13 came
    Bytes badCrc = good;
    badCrc[good.size() - 1] ^= 0xFF;
    // The codec's second argument is set to 1; parsing this frame needs a key block, and none is
    // passed here.
    const Bytes encrypted = EncodeFrame(Counting(16), 1);
    struct Case {
        const char* what;
        Bytes answer;
        uint32_t smodule;
        uint32_t prepared;
    } cases[] = {
        {"ten bytes", Bytes(good.begin(), good.begin() + 10), COSRet::RECEIVE_DATA_INVALID,
         COSRet::RECEIVE_DATA_INVALID},
        {"body past the bytes received", pastEnd, COSRet::RECEIVE_DATA_INVALID, COSRet::RECEIVE_DATA_INVALID},
        {"wrong CRC", badCrc, COSRet::RECEIVE_DATA_INVALID, COSRet::RECEIVE_DATA_INVALID},
        {"encrypted without a key block", encrypted, COSRet::ARGUMENTBAD, COSRet::OK},
    };
    // Each answer goes to both reply kinds. For the encrypted frame, the command kind reports
    // ARGUMENTBAD because it has no key block, while the prepared kind accepts it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CmdSet_SModule reply;
        ASSERT_EQ(reply.resetInData(), COSRet::OK);
        EXPECT_EQ(framer.unwrapCmd(nullptr, nullptr, c.answer.data(), c.answer.size(), &reply), c.smodule);
        CmdSet_SModuleBin bin;
        ASSERT_EQ(bin.resetInData(), COSRet::OK);
        EXPECT_EQ(framer.unwrapCmd(nullptr, nullptr, c.answer.data(), c.answer.size(), &bin), c.prepared);
    }
    CmdSet_SModule reply;
    // A null answer with a nonzero length is refused before anything is read.
    EXPECT_EQ(framer.unwrapCmd(nullptr, nullptr, nullptr, 20, &reply), COSRet::ARGUMENTBAD);
}

// ---- sender ----

class FenorSenderTest : public ::testing::Test {
protected:
    // The connect fills handle, which every sender call in these tests uses. The responder copies
    // the current answer into every read, so a test may change answer before sending.
    void SetUp() override {
        const _DEVIO_ENUM_ELEMENT e = fake.Element("fake0");
        ASSERT_EQ(DeviceIo_Connect_Ex(&e, nullptr, &handle), DevIoRet::OK);
        // Reads get the module's answer; writes nothing.
        fake.SetResponder([this](const FakeTransport::Transfer& t, std::vector<uint8_t>& reply) {
            if (t.direction == DEVIO_DIRECTION_READ) reply = answer;
            return DevIoRet::OK;
        });
    }
    // handle stays null if the connect in SetUp failed, so disconnect only when it was set.
    void TearDown() override {
        if (handle != nullptr) (void)DeviceIo_DisConnect_Ex(handle, nullptr);
    }

    FakeTransport fake{kFenorDevType};
    void* handle = nullptr;
    BaseAPIEx_FenorModule sender;
    Bytes answer = EncodeFrame({0x00, 0x42});
};

// The read capacity is 1000 unless a record sets m_hasReadLen. A record with the flag at 0 ignores
// its m_readLen of 5000; with the flag at 1, its 3,500 becomes the capacity.
TEST_F(FenorSenderTest, WritesThenReadsWithTheRecordsReadLength) {
    struct Case {
        const char* what;
        bool record;
        uint8_t hasReadLen;
        uint64_t readLen;
        size_t capacity;
    } cases[] = {
        {"no record", false, 0, 0, 1000},
        {"zeroed record", true, 0, 5000, 1000},
        {"read length 3,500", true, 1, 3500, 3500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The transfer log is cleared for each case so that exactly its two transfers are counted.
        fake.ClearTransfers();
        ProtocalParam_FenorModule p;
        p.m_hasReadLen = c.hasReadLen;
        p.m_readLen = c.readLen;
        CmdSet_SModule cmd;
        cmd.compose(0x01, nullptr, 0);
        CmdSet_SModule reply;
        ASSERT_EQ(reply.resetInData(), COSRet::OK);
        ASSERT_EQ(sender.sendCommand(handle, nullptr, nullptr, nullptr, c.record ? &p : nullptr, &cmd, &reply),
                  COSRet::OK);
        EXPECT_EQ(ReplyData(reply), Bytes({0x42}));
        // The write transfer is still produced in the write form, so the sender chooses the form
        // without storing it in the caller's record.
        EXPECT_EQ(p.m_write, 0) << "the caller's record is not changed";
        const auto sends = fake.Sends();
        ASSERT_EQ(sends.size(), 2u);
        EXPECT_EQ(sends[0].direction, uint32_t(DEVIO_DIRECTION_WRITE));
        EXPECT_EQ(sends[0].sent, Cat(FenorBlock(0x01), EncodeFrame({0x01})));
        EXPECT_EQ(sends[1].direction, uint32_t(DEVIO_DIRECTION_READ));
        EXPECT_EQ(sends[1].sent, FenorBlock(0x02));
        EXPECT_EQ(sends[1].recvCapacity, c.capacity);
    }
}

// A read length one byte past CMDSET_INDATA_SIZE could not fit the reply buffer, so it is refused
// with no transfer at all.
TEST_F(FenorSenderTest, RefusesAReadLongerThanItsBufferBeforeTheTransfer) {
    ProtocalParam_FenorModule p;
    p.m_hasReadLen = 1;
    p.m_readLen = CMDSET_INDATA_SIZE + 1;
    CmdSet_SModule reply;
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    EXPECT_EQ(sender.sendInput(handle, nullptr, nullptr, nullptr, &p, &reply), COSRet::BUFFER_TOO_SMALL);
    EXPECT_TRUE(fake.Sends().empty());
}

TEST_F(FenorSenderTest, AFailedWriteSkipsTheRead) {
    // A transport timeout on the write comes back as DEV_TIMEOUT, and the single logged transfer
    // shows the read never ran.
    fake.FailNextSend(DevIoRet::TIMEOUT);
    CmdSet_SModule cmd;
    cmd.compose(0x01, nullptr, 0);
    CmdSet_SModule reply;
    EXPECT_EQ(sender.sendCommand(handle, nullptr, nullptr, nullptr, nullptr, &cmd, &reply), COSRet::DEV_TIMEOUT);
    EXPECT_EQ(fake.Sends().size(), 1u);
    // A null command, or a null reply on the read side, is refused with ARGUMENTBAD.
    EXPECT_EQ(sender.sendCommand(handle, nullptr, nullptr, nullptr, nullptr, nullptr, &reply), COSRet::ARGUMENTBAD);
    EXPECT_EQ(sender.sendInput(handle, nullptr, nullptr, nullptr, nullptr, nullptr), COSRet::ARGUMENTBAD);
}

}  // namespace
