// Vendor-block disk framer and sender: the transfer bytes of the vendor
// blocks, the parameter limit, and the sender's separate write and read.
#include <gtest/gtest.h>

#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_SimpleDisk.h"
#include "COSAPI/commands/CmdProtocal_SimpleDisk.h"
#include "COSAPI/commands/CmdSet_Ostrel.h"
#include "COSAPI/commands/CmdSet_UZQ.h"
#include "scripted_exchange.h"

namespace {

using qvtest::Bytes;
using qvtest::Read;
using qvtest::ScriptedExchange;
using qvtest::Write;

// The device type given to the scripted exchange for this sender.
constexpr _DEV_DEVTYPE kSimpleDiskDevType = 212;

// Builds n parameter bytes counting up from 0x0A, so Params(14) runs from 0x0A to 0x17.
Bytes Params(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(0x0A + i);
    return b;
}

// One wrap case: command byte, parameters, data, expected code, and the expected transfer bytes
// when the code is OK.
struct DiskWrapRow {
    const char* name;
    uint8_t cmd;
    Bytes params;
    Bytes data;
    uint32_t code;
    Bytes transfer;
};

// The vendor block is 0x10, 0xFC, the command byte, then the parameters padded with zeros to 17
// bytes, then the data. Three leading bytes plus 14 parameter bytes fill the 17.
Bytes DiskBlock(uint8_t cmd, const Bytes& params, const Bytes& data) {
    Bytes t = {0x10, 0xFC, cmd};
    t.insert(t.end(), params.begin(), params.end());
    t.resize(17, 0x00);
    t.insert(t.end(), data.begin(), data.end());
    return t;
}

// With no parameters, the short form 0x02, 0xFC, command is used, with data right after it and no
// padding. Fourteen parameters exactly fill the block; a fifteenth is DATA_LEN_ERROR.
const DiskWrapRow kRows[] = {
    {"no parameters, no data", 0x01, {}, {}, COSRet::OK, {0x02, 0xFC, 0x01}},
    {"no parameters, data", 0x01, {}, {0xD1, 0xD2}, COSRet::OK, {0x02, 0xFC, 0x01, 0xD1, 0xD2}},
    {"two parameters and four data bytes",
     0x01,
     {0x0A, 0x0B},
     {1, 2, 3, 4},
     COSRet::OK,
     {0x10, 0xFC, 0x01, 0x0A, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}},
    {"14 parameters fill the block", 0xC5, Params(14), {}, COSRet::OK, DiskBlock(0xC5, Params(14), {})},
    {"15 parameters", 0xC5, Params(15), {}, COSRet::DATA_LEN_ERROR, {}},
};

// For each row: a length query, a wrap into an exact buffer, and a wrap into a buffer one byte
// short.
TEST(SimpleDiskFramer, WrapTable) {
    CmdProtocal_SimpleDisk framer;
    for (const DiskWrapRow& row : kRows) {
        SCOPED_TRACE(row.name);
        CmdSet_UZQ cmd;
        // Empty vectors are passed as null pointers with length 0.
        ASSERT_EQ(cmd.compose(row.cmd, row.params.empty() ? nullptr : row.params.data(), row.params.size(),
                              row.data.empty() ? nullptr : row.data.data(), row.data.size()),
                  COSRet::OK);
        uint64_t len = 0;
        ASSERT_EQ(framer.wrapCmd(nullptr, nullptr, &cmd, nullptr, &len), row.code);
        if (row.code != COSRet::OK) continue;
        EXPECT_EQ(len, row.transfer.size());
        Bytes out(len);
        ASSERT_EQ(framer.wrapCmd(nullptr, nullptr, &cmd, out.data(), &len), COSRet::OK);
        EXPECT_EQ(out, row.transfer);
        // One byte short is refused, and the capacity passed in stays in small.
        uint64_t small = len - 1;
        EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, &cmd, out.data(), &small), COSRet::BUFFER_TOO_SMALL);
        EXPECT_EQ(small, len - 1);
    }
}

TEST(SimpleDiskFramer, Refusals) {
    CmdProtocal_SimpleDisk framer;
    CmdSet_UZQ cmd;
    uint64_t len = 0;
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, nullptr, nullptr, &len), COSRet::ARGUMENTBAD);
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, &cmd, nullptr, nullptr), COSRet::ARGUMENTBAD);
    // A data length of 3 with no data behind it is refused.
    cmd.m_dataLen = 3;
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, &cmd, nullptr, &len), COSRet::ARGUMENTBAD);
    // A command of another kind is refused with CMDSET_UNSUPPORT.
    CmdSet_Ostrel other;
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, &other, nullptr, &len), COSRet::CMDSET_UNSUPPORT);

    // The answer is the reply, whole; a reply buffer that offers less refuses it.
    CmdSet_UZQ reply;
    const Bytes answer = {'U', 'Z', 'Q', '1'};
    EXPECT_EQ(framer.unwrapCmd(nullptr, nullptr, nullptr, 0, &reply), COSRet::ARGUMENTBAD);
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    ASSERT_EQ(framer.unwrapCmd(nullptr, nullptr, answer.data(), answer.size(), &reply), COSRet::OK);
    EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen), answer);
    // A capacity of 3 for the four-byte answer is refused.
    reply.m_inDataLen = 3;
    EXPECT_EQ(framer.unwrapCmd(nullptr, nullptr, answer.data(), answer.size(), &reply), COSRet::BUFFER_TOO_SMALL);
}

// A write is one transfer of the block (direction 1); a read asks for the
// expected length and delivers what came into the same command.
TEST(SimpleDiskSender, WriteAndRead) {
    ScriptedExchange line(kSimpleDiskDevType);
    BaseAPIEx_SimpleDisk sender;
    const Bytes params = {0x04, 0x00, 'U', 'Z', 'Q', 0x00};
    CmdSet_UZQ cmd;
    ASSERT_EQ(cmd.compose(0xC0, params.data(), params.size(), nullptr, 0), COSRet::OK);
    ASSERT_EQ(cmd.resetInData(), COSRet::OK);
    // m_expectedLen is the byte count that sendInput asks the device for.
    ProtocalParam_SimpleDisk p{};
    p.m_expectedLen = 4;
    // The read is scripted for a request of four bytes, matching m_expectedLen, and supplies only
    // three.
    line.Play({Write(DiskBlock(0xC0, params, {})), Read({'A', 'B', 'C'}).Capacity(4)});
    ASSERT_EQ(sender.sendOutput(line.handle(), nullptr, nullptr, nullptr, &p, &cmd), COSRet::OK);
    // The read's bytes go into the same command that was written, in its m_inData.
    ASSERT_EQ(sender.sendInput(line.handle(), nullptr, nullptr, nullptr, &p, &cmd), COSRet::OK);
    EXPECT_TRUE(line.Done());
    EXPECT_EQ(Bytes(cmd.m_inData, cmd.m_inData + cmd.m_inDataLen), (Bytes{'A', 'B', 'C'}));
    const auto sends = line.fake().Sends();
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[0].direction, DEVIO_DIRECTION_WRITE);
    EXPECT_EQ(sends[1].direction, DEVIO_DIRECTION_READ);
    EXPECT_EQ(sends[1].sent, DiskBlock(0xC0, params, {})) << "the read carries the same block";
}

TEST(SimpleDiskSender, NoCombinedExchangeAndBounds) {
    ScriptedExchange line(kSimpleDiskDevType);
    BaseAPIEx_SimpleDisk sender;
    CmdSet_UZQ cmd;
    ASSERT_EQ(cmd.compose(0xC4, nullptr, 0, nullptr, 0), COSRet::OK);
    ProtocalParam_SimpleDisk p{};
    // This sender has no combined write-and-read; it refuses sendCommand.
    EXPECT_EQ(sender.sendCommand(line.handle(), nullptr, nullptr, nullptr, &p, &cmd, &cmd), COSRet::NOT_SUPPORTED);
    // The read count lands in a 102,400-byte buffer: more is refused before the transfer.
    p.m_expectedLen = CMDSET_INDATA_SIZE + 1;
    EXPECT_EQ(sender.sendInput(line.handle(), nullptr, nullptr, nullptr, &p, &cmd), COSRet::BUFFER_TOO_SMALL);
    // A null parameter or a null command is refused before any transfer.
    EXPECT_EQ(sender.sendOutput(line.handle(), nullptr, nullptr, nullptr, nullptr, &cmd), COSRet::ARGUMENTBAD);
    EXPECT_EQ(sender.sendInput(line.handle(), nullptr, nullptr, nullptr, &p, nullptr), COSRet::ARGUMENTBAD);
    // None of the refused calls reached the device.
    EXPECT_TRUE(line.fake().Sends().empty());
    EXPECT_TRUE(line.Done());
}

}  // namespace
