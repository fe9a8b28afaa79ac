// HID key sender over the fake transport at device type 29: the reports of
// one exchange in both directions, the parameter blocks, the trailing read
// and its override, the named lock, and the bounds of the report reader.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/commands/BaseAPIEx_HIDKey.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_Reader.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "byte_runs.h"
#include "fake_transport.h"
#include "hid_report.h"
#include "hid_sender_cases.h"
#include "module_frame_codec.h"
#include "scripted_exchange.h"

namespace {

using qvtest::Bytes;
using qvtest::Cat;
using qvtest::Counting;
using qvtest::FakeTransport;
using qvtest::Read;
using qvtest::ReadFails;
using qvtest::ScriptedExchange;
using qvtest::Step;
using qvtest::Write;
using qvtest::hid::DeviceReports;
using qvtest::hid::ForeignReport;
using qvtest::hid::HostReports;
using qvtest::hid::KeyFormat;
using qvtest::hid::LegacyFormat;
using qvtest::hid::ReportFormat;

// Device type the fake transport and the time-out bound check are registered under.
constexpr _DEV_DEVTYPE kHidKeyDevType = 29;

// Steps of one exchange: the command's reports (request code 5 on the first
// only), then the reply's reports, then the trailing report when one is read.
std::vector<Step> Exchange(const ReportFormat& f, const Bytes& out, const Bytes& in, bool trailing,
                           std::vector<Bytes> before = {}) {
    std::vector<Step> steps;
    const std::vector<Bytes> writes = HostReports(f, out);
    // Only the first write carries request code 5; each continuation report goes with 0.
    for (size_t i = 0; i < writes.size(); ++i) steps.push_back(Write(writes[i]).Request(i == 0 ? 5 : 0));
    // before holds reports that arrive between the command and the reply, such as first reports of
    // another tag that the sender has to skip.
    for (const Bytes& r : before) steps.push_back(Read(r).Capacity(f.size));
    for (const Bytes& r : DeviceReports(f, in)) steps.push_back(Read(r).Capacity(f.size));
    // The trailing read is one full report of zeros, added only when the case expects the block to
    // read it.
    if (trailing) steps.push_back(Read(Bytes(f.size, 0)).Capacity(f.size));
    return steps;
}

// Each test gets its own scripted line and one sender, which the cases inside a test share.
class HIDSenderTest : public ::testing::Test {
protected:
    // A byte stream out and its answer back.
    uint32_t Stream(BaseAPIEx_HIDKey& s, ProtocalParam_HIDKey& param, const Bytes& out, Bytes* in,
                    const _cosDeviceContext* ctx = nullptr) {
        // No key block is passed, so the stream goes plain and the reply bytes land in in.
        return qvtest::SendStream(s, line.handle(), ctx, nullptr, &param, out, in);
    }

    ScriptedExchange line{kHidKeyDevType};
    BaseAPIEx_HIDKey sender;
};

// ---- golden reports ----------------------------------------------------------

TEST_F(HIDSenderTest, ReportSplitOfTheBlocks) {
    struct Case {
        const char* what;
        std::function<ProtocalParam_HIDKey*()> make;
        ReportFormat format;
        size_t out;
        size_t in;
        size_t reportsOut;
        size_t reportsIn;
        bool trailing;
    } cases[] = {
        {"100 bytes as 57 + 43", [] { return new ProtocalParam_HIDKey; }, KeyFormat(), 100, 100, 2, 2, true},
        {"57 bytes in one report", [] { return new ProtocalParam_HIDKey; }, KeyFormat(), 57, 57, 1, 1, true},
        {"58 bytes in two", [] { return new ProtocalParam_HIDKey; }, KeyFormat(), 58, 1, 2, 1, true},
        {"empty command", [] { return new ProtocalParam_HIDKey; }, KeyFormat(), 0, 0, 1, 1, true},
        {"SKF block: tag D0", [] { return new ProtocalParam_HIDSKFKey; }, KeyFormat(0xD0), 70, 130, 2, 3, true},
        {"lock block: no trailing read", [] { return new ProtocalParam_RZ418; }, KeyFormat(), 120, 64, 3, 2, false},
        {"legacy 300 bytes as 251 + 49", [] { return new ProtocalParam_HIDLegacyKey; }, LegacyFormat(), 300, 600, 2, 3,
         true},
    };
    // A first report holds 57 data bytes and each continuation 59, so 100 splits 57 + 43, 130
    // needs three reports (57 + 59 = 116 < 130), the lock block's 120 bytes need three, and an
    // empty command still sends one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The blocks differ as the case names say: the SKF block in tag D0, the lock block in
        // reading no trailing report, the legacy block in its report format.
        std::unique_ptr<ProtocalParam_HIDKey> param(c.make());
        // Different starting bytes keep command and reply apart when a comparison fails.
        const Bytes out = Counting(c.out, 1);
        const Bytes in = Counting(c.in, 0x80);
        // The helpers' own split is checked first, so a wrong count shows up here and not only as
        // a mismatch in the script.
        EXPECT_EQ(HostReports(c.format, out).size(), c.reportsOut);
        EXPECT_EQ(DeviceReports(c.format, in).size(), c.reportsIn);
        line.Play(Exchange(c.format, out, in, c.trailing));
        Bytes got;
        EXPECT_EQ(Stream(sender, *param, out, &got), COSRet::OK);
        EXPECT_EQ(got, in);
        EXPECT_TRUE(line.Done());
    }
}

// The first report keeps its last byte free, also without a tag.
TEST_F(HIDSenderTest, LegacyFirstReportLeavesItsLastByte) {
    ProtocalParam_HIDLegacyKey legacy;
    const Bytes out(300, 0xA5);
    line.Play(Exchange(LegacyFormat(), out, {0x90, 0x00}, true));
    Bytes got;
    ASSERT_EQ(Stream(sender, legacy, out, &got), COSRet::OK);
    ASSERT_TRUE(line.Done());
    const std::vector<Bytes> writes = line.Writes();
    ASSERT_EQ(writes.size(), 2u);
    // F1, then the length 0x012C = 300; the 251 data bytes fill indices 3 to 253, leaving index
    // 254 zero.
    EXPECT_EQ(Bytes(writes[0].begin(), writes[0].begin() + 3), (Bytes{0xF1, 0x01, 0x2C}));
    EXPECT_EQ(writes[0][253], 0xA5);
    EXPECT_EQ(writes[0][254], 0x00);
    // Continuation: F1, sequence 00, then the last 49 bytes at indices 2 to 50, index 51 zero.
    EXPECT_EQ(Bytes(writes[1].begin(), writes[1].begin() + 3), (Bytes{0xF1, 0x00, 0xA5}));
    EXPECT_EQ(writes[1][50], 0xA5);
    EXPECT_EQ(writes[1][51], 0x00);
}

// Continuation numbers run 0, 1, ... and wrap from 255 to 0.
TEST_F(HIDSenderTest, ContinuationNumbersWrap) {
    // Lock block, so no trailing read follows the 90 00.
    ProtocalParam_RZ418 param;
    // 57 + 59 × 257 bytes need one first report and 257 continuations, 258 writes; write i carries
    // (i - 1) mod 256 at index 4, so write 256 carries FF and write 257 wraps to 00.
    const Bytes out = Counting(57 + 59 * 257, 3);
    line.Play(Exchange(KeyFormat(), out, {0x90, 0x00}, false));
    Bytes got;
    ASSERT_EQ(Stream(sender, param, out, &got), COSRet::OK);
    ASSERT_TRUE(line.Done());
    const std::vector<Bytes> writes = line.Writes();
    ASSERT_EQ(writes.size(), 258u);
    EXPECT_EQ(writes[1][4], 0x00);
    EXPECT_EQ(writes[256][4], 0xFF);
    EXPECT_EQ(writes[257][4], 0x00);
}

// A first report of another tag is dropped and the next one read at once;
// continuation reports are not filtered (their sequence byte sits where the
// tag would be).
TEST_F(HIDSenderTest, ForeignFirstReportsAreDropped) {
    ProtocalParam_HIDKey param;
    const Bytes in = Counting(100, 0x40);
    // The D0 and 00 first reports sit before the reply; both are dropped and the reply is still
    // assembled from the reports after them.
    line.Play(
        Exchange(KeyFormat(), {0x01}, in, true, {ForeignReport(KeyFormat(), 0xD0), ForeignReport(KeyFormat(), 0x00)}));
    Bytes got;
    EXPECT_EQ(Stream(sender, param, {0x01}, &got), COSRet::OK);
    EXPECT_EQ(got, in);
    EXPECT_TRUE(line.Done());
}

// The trailing report is read as the block says, unless the sender overrides it.
TEST_F(HIDSenderTest, TrailingReadAndItsOverride) {
    // read tells whether this block and override expect the trailing zero report; the script
    // includes it only then.
    qvtest::ForEachTrailingReadCase<BaseAPIEx_HIDKey, ProtocalParam_HIDKey>(
        [&](BaseAPIEx_HIDKey& s, ProtocalParam_HIDKey& param, bool read) {
            line.Play(Exchange(KeyFormat(), {0xAB}, {0x90, 0x00}, read));
            Bytes got;
            EXPECT_EQ(Stream(s, param, {0xAB}, &got), COSRet::OK);
            EXPECT_TRUE(line.Done());
        });
}

// A reply longer than the caller's capacity: its length is written, BUFFER_TOO_SMALL.
TEST_F(HIDSenderTest, ReplyLongerThanTheCapacity) {
    ProtocalParam_HIDKey param;
    // Only the first report of a 200-byte reply is scripted: its length field alone gives 200, and
    // Done confirms the call stopped before any continuation.
    line.Play({Read(DeviceReports(KeyFormat(), Counting(200))[0])});
    Bytes buffer(100);
    uint64_t length = buffer.size();
    EXPECT_EQ(sender.read_report(line.handle(), nullptr, &param, buffer.data(), &length), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 200u);
    EXPECT_TRUE(line.Done());

    // Two reports of a 100-byte reply and the trailing zero report: a reply exactly as long as the
    // capacity is accepted.
    line.Play({Read(DeviceReports(KeyFormat(), Counting(100))[0]), Read(DeviceReports(KeyFormat(), Counting(100))[1]),
               Read(Bytes(64, 0))});
    length = buffer.size();
    EXPECT_EQ(sender.read_report(line.handle(), nullptr, &param, buffer.data(), &length), COSRet::OK);
    EXPECT_EQ(length, 100u);
    EXPECT_EQ(buffer, Counting(100));
    EXPECT_TRUE(line.Done());
}

// Each transfer carries the call's time-out, or the block's when the call has none.
TEST_F(HIDSenderTest, TimeOutOfEachTransfer) {
    struct Case {
        const char* what;
        bool callTimeout;
        uint64_t callMs;
        uint64_t blockMs;
        // When the call sets no flag its milliseconds are ignored and the block's value is used, 0
        // included; a flagged call of 300 wins over a block of 1000.
        uint64_t want;
    } cases[] = {
        {"block 900", false, 0, 900, 900},
        {"block 0", false, 0, 0, 0},
        {"call 300 over block 1000", true, 300, 1000, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        _cosDeviceContext ctx;
        memset(&ctx, 0, sizeof(ctx));
        ctx.timeoutFlag = c.callTimeout ? 1 : 0;
        ctx.timeoutMs = c.callMs;
        ProtocalParam_HIDKey param;
        param.m_timeoutMs = c.blockMs;
        std::vector<Step> steps = Exchange(KeyFormat(), Counting(80), Counting(70), true);
        // Every write and read of the exchange is expected with the same time-out.
        for (Step& s : steps) s.Timeout(c.want);
        line.Play(steps);
        Bytes got;
        EXPECT_EQ(Stream(sender, param, Counting(80), &got, &ctx), COSRet::OK);
        EXPECT_TRUE(line.Done());
        EXPECT_EQ(ctx.timeoutFlag, c.callTimeout ? 1 : 0) << "the caller's context is left alone";
    }
}

// ---- every kind through one exchange ------------------------------------------

TEST_F(HIDSenderTest, EveryKindThroughTheSender) {
    const Bytes select = {0x3F, 0x00};
    const Bytes enrol = {0x01, 0x23, 0x03, 0x00, 0x05};
    const Bytes prepared = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x33};
    const Bytes lockPacket = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x03, 0x1A, 0x01};
    // The CRC covers only the bytes from index 8, here the single byte 33, and goes on the wire
    // high byte first.
    const uint16_t preparedCrc = qvtest::Crc16Kermit(prepared.data() + 8, 1);
    // The data handed back is this frame without its last two bytes.
    const Bytes preparedReply = qvtest::EncodeFrame({0x00, 0x7F});

    CmdSet_UKey ukey;
    ukey.compose(0x00, 0xA4, 0x04, 0x00, select.data(), select.size());
    CmdSet_UKeyEx ukeyEx;
    // Expected length 0x0100 goes out as 00 01 00: a zero marker, then the two bytes high first.
    ukeyEx.compose(0x80, 0xCA, 0x00, 0x00, 0x0100);
    CmdSet_UKeyEx_LittleEndian ukeyLe;
    // An expected length of 0 in the little-endian kind still yields 00 00 00 on the wire.
    ukeyLe.compose(0xE0, 0x04, 0x00, 0x00, 0);
    CmdSet_SModule smodule;
    smodule.compose(0x31, enrol.data(), enrol.size());
    CmdSet_Reader reader;
    // The reader command goes out with class byte 80 in front of its instruction 20.
    reader.compose(0x20, 0x01, 0x00, select.data(), select.size());
    CmdSet_BinStream stream;
    stream.compose(select.data(), select.size());
    CmdSet_SModuleBin prebuilt;
    prebuilt.compose(prepared.data(), prepared.size());
    CmdSet_LockModuleBin lock;
    lock.compose(lockPacket.data(), lockPacket.size());

    struct Case {
        const char* what;
        const CmdSet& cmd;
        std::function<CmdSet*()> makeReply;
        // wire is what the sender must write for cmd, answer the device's reply, data what the
        // reply object must hold afterwards; the module reply loses its status byte 00, and the
        // lock packet goes out with 00 1F appended.
        Bytes wire;
        Bytes answer;
        Bytes data;
    } cases[] = {
        {"short APDU",
         ukey,
         [] { return new CmdSet_UKey; },
         {0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00},
         {0x6F, 0x90, 0x00},
         {0x6F}},
        {"extended APDU",
         ukeyEx,
         [] { return new CmdSet_UKeyEx; },
         {0x80, 0xCA, 0x00, 0x00, 0x00, 0x01, 0x00},
         Cat(Counting(256), {0x90, 0x00}),
         Counting(256)},
        {"little-endian APDU",
         ukeyLe,
         [] { return new CmdSet_UKeyEx_LittleEndian; },
         {0xE0, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00},
         {'L', 0x90, 0x00},
         {'L'}},
        {"module command",
         smodule,
         [] { return new CmdSet_SModule; },
         qvtest::EncodeFrame(Cat({0x31}, enrol)),
         qvtest::EncodeFrame({0x00, 0x42}),
         {0x42}},
        {"reader command",
         reader,
         [] { return new CmdSet_Reader; },
         {0x80, 0x20, 0x01, 0x00, 0x02, 0x3F, 0x00},
         {0x3B, 0x90, 0x00},
         {0x3B}},
        {"byte stream", stream, [] { return new CmdSet_BinStream; }, select, Counting(5), Counting(5)},
        {"prepared module frame", prebuilt, [] { return new CmdSet_SModuleBin; },
         Cat(prepared, {static_cast<uint8_t>(preparedCrc >> 8), static_cast<uint8_t>(preparedCrc)}), preparedReply,
         Bytes(preparedReply.begin(), preparedReply.end() - 2)},
        {"prepared lock packet",
         lock,
         [] { return new CmdSet_LockModuleBin; },
         Cat(lockPacket, {0x00, 0x1F}),
         {0xEF, 0x01, 0x07},
         {0xEF, 0x01, 0x07}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A reply of the command's own kind, its input buffer reset before the call.
        std::unique_ptr<CmdSet> reply(c.makeReply());
        ASSERT_EQ(reply->resetInData(), COSRet::OK);
        ProtocalParam_HIDKey param;
        line.Play(Exchange(KeyFormat(), c.wire, c.answer, true));
        EXPECT_EQ(sender.sendCommand(line.handle(), nullptr, nullptr, nullptr, &param, &c.cmd, reply.get()),
                  COSRet::OK);
        EXPECT_EQ(Bytes(reply->m_inData, reply->m_inData + reply->m_inDataLen), c.data);
        EXPECT_TRUE(line.Done());
    }
}

// A module command under the sender's key block goes encrypted, and so is read back.
TEST_F(HIDSenderTest, EncryptedModuleCommand) {
    // The key sits on the sender's own crypt block, and that same block is passed to sendCommand
    // as the call's key.
    ASSERT_EQ(sender.m_cmdCryptParam.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, qvtest::kTestKey.data(), 16,
                                                qvtest::kTestIv.data(), 16),
              COSRet::OK);
    CmdSet_SModule cmd;
    cmd.compose(0xA1, nullptr, 0);
    CmdSet_SModule reply;
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    ProtocalParam_HIDKey param;
    line.Play(Exchange(KeyFormat(), qvtest::EncryptedFrame({0xA1}), qvtest::EncryptedFrame({0x00, 0x01, 0x02}), true));
    EXPECT_EQ(sender.sendCommand(line.handle(), nullptr, &sender.m_cmdCryptParam, nullptr, &param, &cmd, &reply),
              COSRet::OK);
    // The status byte 00 is split off the decrypted reply; the remaining 01 02 are the data.
    EXPECT_EQ(reply.m_status, 0x00);
    EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen), (Bytes{0x01, 0x02}));
    EXPECT_TRUE(line.Done());
}

// ---- refusals and transfer failures --------------------------------------------

TEST_F(HIDSenderTest, RefusedBeforeAnyReport) {
    ProtocalParam_HIDKey param;
    Bytes got;
    // The length field has 16 bits.
    EXPECT_EQ(Stream(sender, param, Bytes(65536, 0x11), &got), COSRet::DATA_LEN_ERROR);
    // A reader command's data length has 8 bits.
    const Bytes data(256, 0x22);
    CmdSet_Reader reader;
    // 256 bytes, one past what an 8-bit data length holds.
    reader.compose(0x20, 0x00, 0x00, data.data(), data.size());
    CmdSet_Reader readerReply;
    EXPECT_EQ(sender.sendCommand(line.handle(), nullptr, nullptr, nullptr, &param, &reader, &readerReply),
              COSRet::DATA_LEN_ERROR);
    // Blocks whose reports cannot carry data.
    struct Case {
        const char* what;
        // A receive prefix of 17 is one past its buffer, a report of 7 leaves no room for data,
        // 102401 exceeds the frame buffer, and index 64 lies past a 64-byte report.
        std::function<void(ProtocalParam_HIDKey&)> change;
    } cases[] = {
        {"no send prefix", [](ProtocalParam_HIDKey& p) { p.m_sendPrefixLen = 0; }},
        {"prefix past its buffer", [](ProtocalParam_HIDKey& p) { p.m_recvPrefixLen = 17; }},
        {"report of prefix and lead only", [](ProtocalParam_HIDKey& p) { p.m_reportSize = 7; }},
        {"report larger than the frame buffer", [](ProtocalParam_HIDKey& p) { p.m_reportSize = 102401; }},
        {"tag index outside the report", [](ProtocalParam_HIDKey& p) { p.m_tagIndex = 64; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProtocalParam_HIDKey bad;
        c.change(bad);
        // Each block fails its check before any report, so Sends stays empty through all the
        // cases.
        EXPECT_EQ(Stream(sender, bad, {0x01}, &got), COSRet::ARGUMENTBAD);
    }
    CmdSet_BinStream cmd;
    CmdSet_BinStream reply;
    EXPECT_EQ(sender.sendCommand(line.handle(), nullptr, nullptr, nullptr, nullptr, &cmd, &reply), COSRet::ARGUMENTBAD);
    EXPECT_EQ(sender.sendCommand(line.handle(), nullptr, nullptr, nullptr, &param, nullptr, &reply),
              COSRet::ARGUMENTBAD);
    EXPECT_EQ(sender.sendOutput(line.handle(), nullptr, nullptr, nullptr, &param, &cmd), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(sender.sendInput(line.handle(), nullptr, nullptr, nullptr, &param, &reply), COSRet::NOT_SUPPORTED);
    // write_report without data and read_report without a buffer or length are refused.
    EXPECT_EQ(sender.write_report(line.handle(), nullptr, &param, nullptr, 0), COSRet::ARGUMENTBAD);
    EXPECT_EQ(sender.read_report(line.handle(), nullptr, &param, nullptr, nullptr), COSRet::ARGUMENTBAD);
    EXPECT_TRUE(line.fake().Sends().empty());
}

TEST_F(HIDSenderTest, ReplyReportsRefused) {
    ProtocalParam_HIDKey param;
    const std::vector<Bytes> reply = DeviceReports(KeyFormat(), Counting(100));
    Bytes noPrefix = reply[0];
    // The first report loses byte 0 and the continuation byte 3, so the whole four-byte prefix is
    // checked on each kind of report.
    noPrefix[0] = 'X';
    Bytes contNoPrefix = reply[1];
    contNoPrefix[3] = 'X';
    // The zeros behind a short report would become reply data.
    const Bytes shortFirst(reply[0].begin(), reply[0].begin() + 40);
    // 40 and 20 bytes of the 64 a report holds.
    const Bytes shortCont(reply[1].begin(), reply[1].begin() + 20);
    struct Case {
        const char* what;
        std::vector<Step> reads;
        uint32_t ret;
    } cases[] = {
        {"first report without the prefix", {Read(noPrefix)}, COSRet::RECEIVE_DATA_INVALID},
        {"continuation without the prefix", {Read(reply[0]), Read(contNoPrefix)}, COSRet::RECEIVE_DATA_INVALID},
        {"short first report", {Read(shortFirst)}, COSRet::RECEIVE_DATA_INVALID},
        {"short continuation", {Read(reply[0]), Read(shortCont)}, COSRet::RECEIVE_DATA_INVALID},
        {"read fails", {ReadFails(DevIoRet::COMMUNICATE_FAIL)}, COSRet::COMMUNICATE_FAIL},
        {"continuation times out", {Read(reply[0]), ReadFails(DevIoRet::TIMEOUT)}, COSRet::DEV_TIMEOUT},
        {"trailing read fails", {Read(reply[0]), Read(reply[1]), ReadFails(DevIoRet::TIMEOUT)}, COSRet::DEV_TIMEOUT},
    };
    // A read failure keeps its kind: COMMUNICATE_FAIL stays as it is and TIMEOUT becomes
    // DEV_TIMEOUT, on the trailing read as well.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A one-byte command in a single report; only the reads differ per case.
        std::vector<Step> steps = {Write(HostReports(KeyFormat(), {0x01})[0])};
        steps.insert(steps.end(), c.reads.begin(), c.reads.end());
        line.Play(steps);
        Bytes got;
        EXPECT_EQ(Stream(sender, param, {0x01}, &got), c.ret);
        EXPECT_TRUE(line.Done());
    }
    // A failed write ends the exchange at once.
    line.Play({Write(HostReports(KeyFormat(), Counting(100))[0]).Answer(DevIoRet::COMMUNICATE_FAIL)});
    Bytes got;
    EXPECT_EQ(Stream(sender, param, Counting(100), &got), COSRet::COMMUNICATE_FAIL);
    EXPECT_TRUE(line.Done());
}

// A device that keeps answering nothing, or reports of another tag, no longer
// holds the exchange: the wait ends after the exchange's time-out.
TEST(HIDSenderBound, EmptyAndForeignReportsEndAfterTheTimeOut) {
    struct Case {
        const char* what;
        Bytes answer;
    } cases[] = {
        {"nothing arrives", {}},
        {"reports of another tag", ForeignReport(KeyFormat(), 0xD0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case answers every read the same way; neither an empty read nor a report of another
        // tag ends the wait before the time-out.
        qvtest::ExpectReadsEndAfterTheTimeOut<BaseAPIEx_HIDKey, ProtocalParam_HIDKey>(kHidKeyDevType, "hid0", c.answer);
    }
}

// ---- named lock -----------------------------------------------------------------

TEST(HIDDeviceLockName, FromTheSecondAmpersand) {
    struct Case {
        std::string device;
        std::string lock;
    } cases[] = {
        {"hid&vid_1234&pid_5678&mi_00", "COSAPI_Lock_&pid_5678&mi_00"},
        {"a&b&", "COSAPI_Lock_&"},
        {"&&x", "COSAPI_Lock_&x"},
        {"hid&vid_1234", "COSAPI_Lock_hid&vid_1234"},
        {"/dev/hidraw3", "COSAPI_Lock_/dev/hidraw3"},
        {"", "COSAPI_Lock_"},
    };
    // The part from the second ampersand on follows COSAPI_Lock_; with fewer than two the whole
    // device name is used, and an empty name gives the bare prefix.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        // kMaxLockNameLen + 1 leaves room for the terminating zero.
        char name[HIDDeviceLock::kMaxLockNameLen + 1];
        ASSERT_EQ(HIDDeviceLock::lockName(c.device.c_str(), 512, name), COSRet::OK);
        EXPECT_EQ(std::string(name), c.lock);
    }
    // The name ends at the given length, or at its zero byte before it.
    char name[HIDDeviceLock::kMaxLockNameLen + 1];
    // A length of 5 cuts the name to a&b&c, so the part after the second ampersand is &c.
    ASSERT_EQ(HIDDeviceLock::lockName("a&b&cdef", 5, name), COSRet::OK);
    EXPECT_STREQ(name, "COSAPI_Lock_&c");
}

// A name that does not end within 512 bytes is refused; before, it was read
// past the buffer it had been copied into.
TEST(HIDDeviceLockName, LongNamesRefused) {
    // 512 bytes without a zero byte are refused although both ampersands are present; 4096 bytes
    // likewise.
    std::vector<char> full(512, 'a');
    full[3] = '&';
    full[9] = '&';
    char name[HIDDeviceLock::kMaxLockNameLen + 1];
    EXPECT_EQ(HIDDeviceLock::lockName(full.data(), full.size(), name), COSRet::ARGUMENTBAD);
    const std::vector<char> longer(4096, 'b');
    EXPECT_EQ(HIDDeviceLock::lockName(longer.data(), longer.size(), name), COSRet::ARGUMENTBAD);
    // With a zero at index 511 the same buffer passes, and the name runs from the ampersand at
    // index 9 to that zero.
    full[511] = '\0';
    ASSERT_EQ(HIDDeviceLock::lockName(full.data(), full.size(), name), COSRet::OK);
    EXPECT_EQ(std::string(name), "COSAPI_Lock_" + std::string(full.data() + 9));
    EXPECT_EQ(HIDDeviceLock::lockName(nullptr, 10, name), COSRet::ARGUMENTBAD);

    BaseAPIEx_HIDKey sender;
    // With the zero gone again, initCommunicateMutex refuses the name and leaves no lock.
    full[511] = 'a';
    EXPECT_EQ(sender.initCommunicateMutex(full.data(), full.size()), COSRet::ARGUMENTBAD);
    EXPECT_EQ(sender.lockHandle(), nullptr);
}

// Senders whose device names give one lock name share one lock.
TEST(HIDDeviceLockName, SendersShareTheLockOfOneName) {
    BaseAPIEx_HIDKey a;
    BaseAPIEx_HIDKey b;
    BaseAPIEx_HIDKey c;
    const char nameA[] = "usb&1&dev7";
    const char nameB[] = "hid&2&dev7";
    // A and B both reduce to &dev7 after their second ampersand; C reduces to &dev8.
    const char nameC[] = "hid&2&dev8";
    ASSERT_EQ(a.initCommunicateMutex(nameA, sizeof(nameA)), COSRet::OK);
    ASSERT_EQ(b.initCommunicateMutex(nameB, sizeof(nameB)), COSRet::OK);
    ASSERT_EQ(c.initCommunicateMutex(nameC, sizeof(nameC)), COSRet::OK);
    EXPECT_NE(a.lockHandle(), nullptr);
    EXPECT_EQ(a.lockHandle(), b.lockHandle());
    EXPECT_NE(a.lockHandle(), c.lockHandle());
    void* named = nullptr;
    // Opening the mutex by the derived name gives back the senders' handle; the handle opened here
    // is destroyed after the comparison.
    ASSERT_EQ(CommUtil_Mutex_Init("COSAPI_Lock_&dev7", &named), CommUtilRet::OK);
    EXPECT_EQ(named, a.lockHandle());
    EXPECT_EQ(CommUtil_Mutex_Destroy(named), CommUtilRet::OK);
}

// Exchanges of two senders under one lock never overlap on the device.
TEST(HIDDeviceLockName, ExchangesUnderOneLockDoNotOverlap) {
    FakeTransport fake(kHidKeyDevType, {"hid0"});
    std::atomic<int> open{0};
    std::atomic<int> overlaps{0};
    // Each write opens an exchange and its read closes it; a write while one is open counts as an
    // overlap, and the one-millisecond sleep widens the window between them.
    fake.SetResponder([&](const FakeTransport::Transfer& t, std::vector<uint8_t>& reply) {
        if (t.direction == DEVIO_DIRECTION_WRITE) {
            if (open.fetch_add(1) != 0) overlaps++;
            CommUtil_Sleep(1);
        } else if (t.direction == DEVIO_DIRECTION_READ) {
            reply = DeviceReports(KeyFormat(), {0x90, 0x00})[0];
            open.fetch_sub(1);
        }
        return uint32_t(DevIoRet::OK);
    });
    void* handle = nullptr;
    const _DEVIO_ENUM_ELEMENT e = fake.Element("hid0");
    ASSERT_EQ(DeviceIo_Connect_Ex(&e, nullptr, &handle), DevIoRet::OK);
    auto worker = [&](const char* devName) {
        BaseAPIEx_HIDKey sender;
        EXPECT_EQ(sender.initCommunicateMutex(devName, strlen(devName) + 1), COSRet::OK);
        for (int i = 0; i < 20; ++i) {
            // Lock block, so each one-byte exchange is one write and one read, with no trailing
            // read to unbalance the counter.
            ProtocalParam_RZ418 param;
            CmdSet_BinStream cmd;
            CmdSet_BinStream reply;
            const Bytes out = {0x01};
            cmd.compose(out.data(), out.size());
            EXPECT_EQ(sender.sendCommand(handle, nullptr, nullptr, nullptr, &param, &cmd, &reply), COSRet::OK);
        }
    };
    // Both names reduce to &same, so the two threads share one lock.
    std::thread t1(worker, "a&b&same");
    std::thread t2(worker, "c&d&same");
    t1.join();
    t2.join();
    EXPECT_EQ(overlaps.load(), 0);
    (void)DeviceIo_DisConnect_Ex(handle, nullptr);
}

}  // namespace
