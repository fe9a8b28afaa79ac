// USB-to-SPI bridge framer and sender: the wire form of each mode, the answer
// (status byte and data) with its refusals, and the two separate transfers.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_USBMockSPI.h"
#include "COSAPI/commands/CmdProtocal_USBMockSPI.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_Simplest.h"
#include "COSAPI/commands/ProtocalParam_USBMockSPI.h"
#include "COSAPI/commands/RecvParser_Simplest.h"
#include "reply_data.h"
#include "scripted_exchange.h"

namespace {

using qvtest::ReplyData;
using qvtest::Bytes;
using qvtest::Read;
using qvtest::ReadFails;
using qvtest::ScriptedExchange;
using qvtest::Write;

// The device type given to the scripted exchange for this bridge.
constexpr _DEV_DEVTYPE kMockSpiDevType = 93;

class MockSPIFramerTest : public ::testing::Test {
protected:
    // Two-call wrap: a length query, then a fill into exactly that many bytes. The first failing
    // code is returned.
    uint32_t Wrap(const CmdSet& cmd, Bytes* out) {
        uint64_t len = 0;
        uint32_t ret = framer.wrapCmd(nullptr, nullptr, &cmd, nullptr, &len);
        if (ret != COSRet::OK) return ret;
        out->assign(len, 0);
        ret = framer.wrapCmd(nullptr, nullptr, &cmd, out->data(), &len);
        out->resize(len);
        return ret;
    }
    // Unwraps the whole answer vector into reply.
    uint32_t Unwrap(const Bytes& in, CmdSet* reply) {
        return framer.unwrapCmd(nullptr, nullptr, in.data(), in.size(), reply);
    }

    CmdProtocal_USBMockSPI framer;
};

// A data command is its opcode, a big-endian 16-bit length, then the data. A value command sends
// the value as two big-endian bytes, so 0x40 gives 00 40 and 0xFFFF gives FF FF. A bare opcode is
// a single byte.
TEST_F(MockSPIFramerTest, GoldenFrames) {
    const Bytes twoBytes = {0x01, 0x02};
    struct Case {
        const char* what;
        // Each case carries its own compose call, since the three modes use different compose
        // overloads.
        std::function<uint32_t(CmdSet_Simplest&)> compose;
        Bytes frame;
    } cases[] = {
        {"write 01 02",
         [&](CmdSet_Simplest& c) { return c.compose(0xA1, twoBytes.data(), 2); },
         {0xA1, 0x00, 0x02, 0x01, 0x02}},
        {"write nothing", [](CmdSet_Simplest& c) { return c.compose(0xA1, nullptr, 0); }, {0xA1, 0x00, 0x00}},
        {"read 0x40", [](CmdSet_Simplest& c) { return c.compose(0xA2, uint64_t(0x40)); }, {0xA2, 0x00, 0x40}},
        {"read 16", [](CmdSet_Simplest& c) { return c.compose(0xA2, uint64_t(16)); }, {0xA2, 0x00, 0x10}},
        {"interrupt level", [](CmdSet_Simplest& c) { return c.compose(0xA3, uint64_t(1)); }, {0xA3, 0x00, 0x01}},
        {"read 65,535", [](CmdSet_Simplest& c) { return c.compose(0xA2, uint64_t(0xFFFF)); }, {0xA2, 0xFF, 0xFF}},
        {"reset low", [](CmdSet_Simplest& c) { return c.compose(0x91); }, {0x91}},
        {"reset high", [](CmdSet_Simplest& c) { return c.compose(0x92); }, {0x92}},
        {"select low", [](CmdSet_Simplest& c) { return c.compose(0x93); }, {0x93}},
        {"select high", [](CmdSet_Simplest& c) { return c.compose(0x94); }, {0x94}},
    };
    for (const Case& c : cases) {
        CmdSet_Simplest cmd;
        ASSERT_EQ(c.compose(cmd), COSRet::OK) << c.what;
        Bytes out;
        ASSERT_EQ(Wrap(cmd, &out), COSRet::OK) << c.what;
        EXPECT_EQ(out, c.frame) << c.what;
    }
}

// 16 bits of length: beyond 65,535 the surplus would reach the bridge as
// commands of its own. Refused.
TEST_F(MockSPIFramerTest, LengthsOver16BitsAreRefused) {
    // The payload is filled with 0x94, the same byte as the select-high opcode in the table above.
    const Bytes big(65536, 0x94);
    CmdSet_Simplest write;
    ASSERT_EQ(write.compose(0xA1, big.data(), big.size()), COSRet::OK);
    Bytes out;
    EXPECT_EQ(Wrap(write, &out), COSRet::DATA_LEN_ERROR);
    CmdSet_Simplest read;
    ASSERT_EQ(read.compose(0xA2, uint64_t(0x10000)), COSRet::OK);
    EXPECT_EQ(Wrap(read, &out), COSRet::DATA_LEN_ERROR);
    // 65,535 bytes, the largest length the 16 bits hold, are accepted, and the frame is 3 + 65,535
    // bytes.
    ASSERT_EQ(write.compose(0xA1, big.data(), 65535), COSRet::OK);
    ASSERT_EQ(Wrap(write, &out), COSRet::OK);
    EXPECT_EQ(out.size(), 3u + 65535);
}

TEST_F(MockSPIFramerTest, Refusals) {
    CmdSet_BinStream stream;
    const Bytes b = {1};
    ASSERT_EQ(stream.compose(b.data(), 1), COSRet::OK);
    Bytes out;
    EXPECT_EQ(Wrap(stream, &out), COSRet::CMDSET_UNSUPPORT);
    // unwrapCmd refuses a foreign kind too, whatever the answer bytes.
    EXPECT_EQ(Unwrap({0x00}, &stream), COSRet::CMDSET_UNSUPPORT);

    CmdSet_Simplest cmd;
    ASSERT_EQ(cmd.compose(0xA2, uint64_t(4)), COSRet::OK);
    // A missing length pointer, or a missing command, is refused.
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, &cmd, nullptr, nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, nullptr, nullptr, nullptr), COSRet::ARGUMENTBAD);
    // A length with data of mode 1 whose pointer went missing.
    cmd.m_mode = CmdSet_Simplest::MODE_DATA;
    // compose(0xA2, 4) gave no data pointer, so switching to data mode leaves a length of 4 with
    // nothing behind it.
    EXPECT_EQ(Wrap(cmd, &out), COSRet::ARGUMENTBAD);

    // Two-call rule.
    ASSERT_EQ(cmd.compose(0xA2, uint64_t(4)), COSRet::OK);
    // Filled with 0xEE so the check after the call shows that the refused wrap wrote nothing.
    Bytes small(2, 0xEE);
    uint64_t len = small.size();
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, &cmd, small.data(), &len), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(small, Bytes(2, 0xEE));
}

// The first answer byte is the status; any bytes after it are the data.
TEST_F(MockSPIFramerTest, Answers) {
    CmdSet_Simplest reply;
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    ASSERT_EQ(Unwrap({0x00}, &reply), COSRet::OK);
    EXPECT_EQ(reply.m_status, 0x00);
    EXPECT_EQ(reply.m_inDataLen, 0u);

    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    ASSERT_EQ(Unwrap({0x00, 0xAA, 0xBB}, &reply), COSRet::OK);
    EXPECT_EQ(ReplyData(reply), (Bytes{0xAA, 0xBB}));

    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    ASSERT_EQ(Unwrap({0x02}, &reply), COSRet::OK);
    // The bridge's status byte is turned into a COSRet code by the parser; status 0x02 is a
    // time-out.
    EXPECT_EQ(RecvParser_Simplest::receiveData2COSRet(reply.m_status), COSRet::DEV_TIMEOUT);

    const uint8_t none = 0;
    // An empty answer with a valid pointer has no status byte and is invalid data; a null pointer
    // is ARGUMENTBAD.
    EXPECT_EQ(framer.unwrapCmd(nullptr, nullptr, &none, 0, &reply), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(framer.unwrapCmd(nullptr, nullptr, nullptr, 0, &reply), COSRet::ARGUMENTBAD);

    // Capacity 1 for two data bytes: refused, the status already stored.
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    reply.m_inDataLen = 1;
    // The status byte is stored before the data is found too large for the capacity of 1.
    EXPECT_EQ(Unwrap({0x01, 0xAA, 0xBB}, &reply), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(reply.m_status, 0x01);

    // An unprepared reply keeps the length only.
    CmdSet_Simplest counted;
    // Without resetInData, only the data count is kept, here three bytes after the status.
    ASSERT_EQ(Unwrap({0x00, 1, 2, 3}, &counted), COSRet::OK);
    EXPECT_EQ(counted.m_inDataLen, 3u);
}

TEST(MockSPISender, WriteAndReadApart) {
    ScriptedExchange line(kMockSpiDevType);
    BaseAPIEx_USBMockSPI sender;
    ProtocalParam_USBMockSPI param;
    const Bytes data = {0x01, 0x02};
    CmdSet_Simplest write;
    ASSERT_EQ(write.compose(0xA1, data.data(), data.size()), COSRet::OK);
    CmdSet_Simplest reply;
    ASSERT_EQ(reply.resetInData(), COSRet::OK);

    // The read step is scripted for a request of the full receive buffer, CMDSET_INDATA_SIZE,
    // since sendInput has no expected length here.
    line.Play({Write({0xA1, 0x00, 0x02, 0x01, 0x02}), Read({0x00, 0x5A}).Capacity(CMDSET_INDATA_SIZE)});
    ASSERT_EQ(sender.sendOutput(line.handle(), nullptr, nullptr, nullptr, &param, &write), COSRet::OK);
    ASSERT_EQ(sender.sendInput(line.handle(), nullptr, nullptr, nullptr, &param, &reply), COSRet::OK);
    EXPECT_EQ(reply.m_status, 0x00);
    EXPECT_EQ(ReplyData(reply), Bytes{0x5A});
    EXPECT_TRUE(line.Done());

    // Failures of either transfer, converted; an empty answer.
    line.Play({Write({0xA1, 0x00, 0x02, 0x01, 0x02}).Answer(DevIoRet::COMMUNICATE_FAIL)});
    // A failed write returns the DeviceIo code converted by COSCommon_DeviceIoRetConvert.
    EXPECT_EQ(sender.sendOutput(line.handle(), nullptr, nullptr, nullptr, &param, &write),
              COSCommon_DeviceIoRetConvert(DevIoRet::COMMUNICATE_FAIL));
    // The first read fails with a time-out, and the second returns no bytes.
    line.Play({ReadFails(DevIoRet::TIMEOUT), Read({})});
    EXPECT_EQ(sender.sendInput(line.handle(), nullptr, nullptr, nullptr, &param, &reply), COSRet::DEV_TIMEOUT);
    // An empty answer lacks the status byte and is refused as invalid data.
    EXPECT_EQ(sender.sendInput(line.handle(), nullptr, nullptr, nullptr, &param, &reply), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_TRUE(line.Done());

    // No combined exchange; another kind never reaches the line.
    EXPECT_EQ(sender.sendCommand(line.handle(), nullptr, nullptr, nullptr, &param, &write, &reply),
              COSRet::NOT_SUPPORTED);
    // Even with every argument null, sendCommand answers NOT_SUPPORTED, before any argument is
    // checked.
    EXPECT_EQ(sender.sendCommand(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), COSRet::NOT_SUPPORTED);
    CmdSet_BinStream stream;
    ASSERT_EQ(stream.compose(data.data(), data.size()), COSRet::OK);
    // The stream kind is refused before any write, so the script stays complete.
    EXPECT_EQ(sender.sendOutput(line.handle(), nullptr, nullptr, nullptr, &param, &stream), COSRet::CMDSET_UNSUPPORT);
    EXPECT_EQ(sender.sendInput(line.handle(), nullptr, nullptr, nullptr, &param, nullptr), COSRet::ARGUMENTBAD);
    EXPECT_TRUE(line.Done());
}

}  // namespace
