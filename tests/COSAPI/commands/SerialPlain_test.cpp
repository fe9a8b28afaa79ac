// Plain serial framers (byte stream, 4201 boot ROM, text line) and their
// senders: golden bytes both ways, the refusals, and how each sender reads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_Serial4201.h"
#include "COSAPI/commands/BaseAPIEx_SerialSimple.h"
#include "COSAPI/commands/BaseAPIEx_SerialVNR.h"
#include "COSAPI/commands/CmdProtocal_Serial4201.h"
#include "COSAPI/commands/CmdProtocal_SerialBinStream.h"
#include "COSAPI/commands/CmdProtocal_SerialVNR.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_LockModule.h"
#include "fake_tty.h"
#include "scripted_exchange.h"
#include "sim_pty_fixture.h"
#include "simmodule/pty_pair.h"

namespace {

using qvtest::Bytes;
using qvtest::Read;
using qvtest::ReadFails;
using qvtest::ScriptedExchange;
using qvtest::Write;

// Copies the string's characters as bytes with no terminating zero, so Text("U\n") is exactly two
// bytes.
Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Both calls of the two-call rule; the code of the failing one.
Bytes PlainWrap(CmdProtocal& framer, const CmdSet& cmd, uint32_t* ret) {
    // The first call passes a null output, so the framer only reports the needed length in len. If
    // that call fails, the result is an empty vector and its code stays in *ret.
    uint64_t len = 0;
    *ret = framer.wrapCmd(nullptr, nullptr, &cmd, nullptr, &len);
    if (*ret != COSRet::OK) return {};
    // The vector has one spare byte beyond the reported length, but the capacity passed is still
    // len. The resize keeps only as many bytes as the second call writes back, and its code also
    // goes out through *ret.
    Bytes out(len + 1, 0xCC);
    *ret = framer.wrapCmd(nullptr, nullptr, &cmd, out.data(), &len);
    out.resize(len);
    return out;
}

// Kind is the command type to compose. A compose failure is recorded as a test failure, but the
// wrap still goes ahead.
template <class Kind>
Bytes WrapBytes(CmdProtocal& framer, const Bytes& data, uint32_t* ret) {
    Kind cmd;
    EXPECT_EQ(cmd.compose(data.data(), data.size()), COSRet::OK);
    return PlainWrap(framer, cmd, ret);
}

// Both framers pass a byte stream through unchanged, so one loop holds them to the same
// expectations.
TEST(SerialPlainFramers, ByteStreamGoesAndComesUnchanged) {
    CmdProtocal_SerialSimple simple;
    CmdProtocal_Serial4201 boot;
    // Each framer is used only through the CmdProtocal base pointer, the same way the senders
    // reach it.
    for (CmdProtocal* f : {static_cast<CmdProtocal*>(&simple), static_cast<CmdProtocal*>(&boot)}) {
        uint32_t ret = 1;
        EXPECT_EQ(WrapBytes<CmdSet_BinStream>(*f, {0x01, 0x02, 0x03}, &ret), (Bytes{0x01, 0x02, 0x03}));
        EXPECT_EQ(ret, COSRet::OK);
        CmdSet_BinStream empty;
        // A command composed of nothing wraps to zero bytes and still returns OK.
        EXPECT_EQ(PlainWrap(*f, empty, &ret), Bytes{});
        EXPECT_EQ(ret, COSRet::OK);

        // A short output: BUFFER_TOO_SMALL, the needed length not written back.
        CmdSet_BinStream cmd;
        const Bytes three = {1, 2, 3};
        ASSERT_EQ(cmd.compose(three.data(), three.size()), COSRet::OK);
        // The output holds two bytes, but the three-byte command needs three.
        unsigned char out[2];
        uint64_t len = sizeof(out);
        EXPECT_EQ(f->wrapCmd(nullptr, nullptr, &cmd, out, &len), COSRet::BUFFER_TOO_SMALL);
        // The capacity of 2 is left as it was; the needed 3 is not reported through len on this
        // path.
        EXPECT_EQ(len, 2u);
        // A missing length pointer is refused even though an output buffer is given.
        EXPECT_EQ(f->wrapCmd(nullptr, nullptr, &cmd, out, nullptr), COSRet::ARGUMENTBAD);

        // Reply bytes into the reply as they are; without a buffer only the count.
        const Bytes in = {0xDE, 0xAD, 0xBE, 0xEF};
        CmdSet_BinStream reply;
        // resetInData prepares the reply's receive buffer. On input, m_inDataLen is taken as the
        // capacity; on output, it is the count delivered.
        ASSERT_EQ(reply.resetInData(), COSRet::OK);
        ASSERT_EQ(f->unwrapCmd(nullptr, nullptr, in.data(), in.size(), &reply), COSRet::OK);
        EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen), in);
        // A capacity of 3 for a four-byte answer is refused.
        reply.m_inDataLen = 3;
        EXPECT_EQ(f->unwrapCmd(nullptr, nullptr, in.data(), in.size(), &reply), COSRet::BUFFER_TOO_SMALL);
        // bare is never reset, so it has no prepared buffer, and unwrapping only counts the four
        // bytes.
        CmdSet_BinStream bare;
        ASSERT_EQ(f->unwrapCmd(nullptr, nullptr, in.data(), in.size(), &bare), COSRet::OK);
        EXPECT_EQ(bare.m_inDataLen, 4u);
        // A null input with length 0 is refused rather than read as an empty answer.
        EXPECT_EQ(f->unwrapCmd(nullptr, nullptr, nullptr, 0, &bare), COSRet::ARGUMENTBAD);
    }
}

// The boot ROM header is 4 bytes, and its last two bytes are a big-endian count of the bytes that
// follow. In page, 0x01 then 0x00 gives 0x0100 = 256; in none, 0x00 0x00 gives 0.
TEST(SerialPlainFramers, BootRomHeaderAnnouncesTheRest) {
    CmdProtocal_Serial4201 f;
    uint64_t n = 0;
    ASSERT_EQ(f.getHeaderLen(&n), COSRet::OK);
    EXPECT_EQ(n, 4u);
    const unsigned char none[4] = {0x52, 0x14, 0x00, 0x00};
    const unsigned char page[4] = {0x52, 0x30, 0x01, 0x00};
    ASSERT_EQ(f.getLenAfterHeader(none, 4, &n), COSRet::OK);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(f.getLenAfterHeader(page, 4, &n), COSRet::OK);
    EXPECT_EQ(n, 256u);
    // The same header cut to three bytes cannot give the count, so it is invalid data.
    EXPECT_EQ(f.getLenAfterHeader(page, 3, &n), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(f.getLenAfterHeader(nullptr, 4, &n), COSRet::ARGUMENTBAD);
    // No sync bytes of its own.
    EXPECT_EQ(f.getSyncByteLen(&n), COSRet::NOT_SUPPORTED);
}

// A binary command becomes "U", two upper-case hex digits per byte, then a line feed: {0x0A, 0xFF}
// gives 'U' '0' 'A' 'F' 'F' '\n'. A text command's characters go between "U" and the line feed as
// they are.
TEST(SerialPlainFramers, TextLineCommands) {
    CmdProtocal_SerialVNR f;
    uint32_t ret = 1;
    EXPECT_EQ(WrapBytes<CmdSet_VNRBinCmd>(f, {0x0A, 0xFF}, &ret), (Bytes{0x55, 0x30, 0x41, 0x46, 0x46, 0x0A}));
    EXPECT_EQ(ret, COSRet::OK);
    EXPECT_EQ(WrapBytes<CmdSet_VNRTextCmd>(f, Text("1234"), &ret), (Bytes{0x55, 0x31, 0x32, 0x33, 0x34, 0x0A}));
    EXPECT_EQ(ret, COSRet::OK);
    // Five bytes give ten hex digits, leading zero bytes included.
    EXPECT_EQ(WrapBytes<CmdSet_VNRBinCmd>(f, {0x00, 0x60, 0x11, 0x52, 0x00}, &ret), Text("U0060115200\n"));

    // An empty text with a data pointer is "U" and its line feed.
    const unsigned char any = 0;
    CmdSet_VNRTextCmd empty;
    ASSERT_EQ(empty.compose(&any, 0), COSRet::OK);
    EXPECT_EQ(PlainWrap(f, empty, &ret), Text("U\n"));

    // No data pointer, or a binary command without bytes.
    CmdSet_VNRTextCmd noText;
    // noText is never composed, so it has no data pointer. Only the code left in ret is checked;
    // the returned bytes are dropped.
    PlainWrap(f, noText, &ret);
    EXPECT_EQ(ret, COSRet::ARGUMENTBAD);
    CmdSet_VNRBinCmd noBytes;
    // A binary command with zero bytes is refused, unlike the empty text command above.
    ASSERT_EQ(noBytes.compose(&any, 0), COSRet::OK);
    PlainWrap(f, noBytes, &ret);
    EXPECT_EQ(ret, COSRet::ARGUMENTBAD);

    // A line that does not fit the output is refused without writing its length back.
    CmdSet_VNRBinCmd two;
    const unsigned char bytes[2] = {0x0A, 0xFF};
    ASSERT_EQ(two.compose(bytes, 2), COSRet::OK);
    // "U0AFF\n" needs six bytes, one more than this output holds.
    unsigned char out[5];
    uint64_t len = sizeof(out);
    EXPECT_EQ(f.wrapCmd(nullptr, nullptr, &two, out, &len), COSRet::BUFFER_TOO_SMALL);
    // The capacity of 5 is left in len; the needed 6 is not written back.
    EXPECT_EQ(len, 5u);
}

// A reply line is "U", hex digit pairs, four final hex digits for the status word, then a line
// feed. "U0102039000\n" gives data 01 02 03 and status 0x9000.
TEST(SerialPlainFramers, TextLineReplies) {
    CmdProtocal_SerialVNR f;
    // Each row gives a label, the raw reply, the expected code, and, for accepted rows only, the
    // expected data and status word.
    struct Case {
        const char* what;
        Bytes line;
        uint32_t ret;
        Bytes data;
        uint16_t sw;
    };
    const Case cases[] = {
        {"status only", Text("U9000\n"), COSRet::OK, {}, 0x9000},
        {"data and status", Text("U0102039000\n"), COSRet::OK, {0x01, 0x02, 0x03}, 0x9000},
        {"lower case", Text("U6a82\n"), COSRet::OK, {}, 0x6A82},
        {"carriage return", Text("U9000\r\n"), COSRet::ARGUMENTBAD, {}, 0},
        {"five bytes", Text("U90\n"), COSRet::ARGUMENTBAD, {}, 0},
        {"odd digit count", Text("U90001\n"), COSRet::ARGUMENTBAD, {}, 0},
        {"no leading U", Text("V9000\n"), COSRet::ARGUMENTBAD, {}, 0},
        {"no line feed", Text("U9000\r"), COSRet::ARGUMENTBAD, {}, 0},
        {"not hex", Text("U90G0\n"), COSRet::ARGUMENTBAD, {}, 0},
        // The text is exactly the bytes between "U" and the line feed: a zero
        // byte among them is no hex digit, whatever follows it.
        {"embedded zero", Bytes{'U', '0', '1', '0', '2', 0x00, 'j', 'u', 'n', 'k', '\n'}, COSRet::ARGUMENTBAD, {}, 0},
        {"zero in place of a digit", Bytes{'U', '9', '0', '0', 0x00, '\n'}, COSRet::ARGUMENTBAD, {}, 0},
    };
    for (const Case& c : cases) {
        CmdSet_VNRBinCmd reply;
        ASSERT_EQ(reply.resetInData(), COSRet::OK);
        EXPECT_EQ(f.unwrapCmd(nullptr, nullptr, c.line.data(), c.line.size(), &reply), c.ret) << c.what;
        // For a refused line, only the return code is checked.
        if (c.ret != COSRet::OK) continue;
        EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen), c.data) << c.what;
        EXPECT_EQ(reply.m_sw, c.sw) << c.what;
    }

    // Without a buffer: the data count alone. A buffer too small still gets the status word.
    const Bytes line = Text("U0102039000\n");
    // Without resetInData, the reply gets only the data count (3 here), but the status word is
    // still parsed and stored.
    CmdSet_VNRTextCmd bare;
    ASSERT_EQ(f.unwrapCmd(nullptr, nullptr, line.data(), line.size(), &bare), COSRet::OK);
    EXPECT_EQ(bare.m_inDataLen, 3u);
    EXPECT_EQ(bare.m_sw, 0x9000);
    CmdSet_VNRTextCmd small;
    ASSERT_EQ(small.resetInData(), COSRet::OK);
    // A capacity of 2 for three data bytes is refused, yet m_sw is still filled, as checked next.
    small.m_inDataLen = 2;
    EXPECT_EQ(f.unwrapCmd(nullptr, nullptr, line.data(), line.size(), &small), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(small.m_sw, 0x9000);
    // A null input is refused even when a nonzero length is given.
    EXPECT_EQ(f.unwrapCmd(nullptr, nullptr, nullptr, 6, &small), COSRet::ARGUMENTBAD);
}

// Each framer refuses command kinds that are not its own, in both directions, before looking at
// any data.
TEST(SerialPlainFramers, ForeignKindsAreRefused) {
    CmdProtocal_SerialSimple simple;
    CmdProtocal_Serial4201 boot;
    CmdProtocal_SerialVNR line;
    CmdSet_BinStream stream;
    CmdSet_VNRBinCmd bin;
    CmdSet_VNRTextCmd text;
    CmdSet_LockModule lock;
    // in is a well-formed text-line reply, so a refusal by the line framer comes from the command
    // kind, not from these bytes.
    const unsigned char in[6] = {'U', '9', '0', '0', '0', '\n'};
    struct Case {
        CmdProtocal* framer;
        CmdSet* kind;
    };
    // Each pair matches a framer with a kind it refuses; the lock module kind is refused by two
    // different framers.
    const Case cases[] = {{&line, &stream}, {&line, &lock}, {&simple, &bin},
                          {&simple, &text}, {&boot, &bin},  {&boot, &lock}};
    for (const Case& c : cases) {
        uint64_t len = 0;
        EXPECT_EQ(c.framer->wrapCmd(nullptr, nullptr, c.kind, nullptr, &len), COSRet::CMDSET_UNSUPPORT)
            << c.kind->getName();
        EXPECT_EQ(c.framer->unwrapCmd(nullptr, nullptr, in, sizeof(in), c.kind), COSRet::CMDSET_UNSUPPORT)
            << c.kind->getName();
    }
    uint64_t len = 0;
    // A null command is ARGUMENTBAD, not CMDSET_UNSUPPORT.
    EXPECT_EQ(line.wrapCmd(nullptr, nullptr, nullptr, nullptr, &len), COSRet::ARGUMENTBAD);
    EXPECT_EQ(simple.unwrapCmd(nullptr, nullptr, in, sizeof(in), nullptr), COSRet::ARGUMENTBAD);
}

// ---- senders on a scripted byte line ----

class PlainSenderTest : public ::testing::Test {
protected:
    // The 200 given here reappears below as the time-out that the first read is scripted to carry.
    void SetUp() override { ctx = qvtest::SerialModuleContext(200); }

    // In stream mode, reply bytes that a read does not take stay on the line for the next read,
    // which Pending() counts.
    ScriptedExchange line{101, ScriptedExchange::Mode::Stream};
    _cosDeviceContext ctx;
};

// The boot ROM sender reads the 4-byte header and then exactly the count it announces. The
// delivered reply includes the header.
TEST_F(PlainSenderTest, BootRomReplyIsItsHeaderAndWhatItAnnounces) {
    BaseAPIEx_Serial4201 sender;
    ProtocalParam_Serial4201 param;
    const Bytes frame = {0x52, 0x30, 0x30, 0x00, 0x02, 0x00};
    CmdSet_BinStream cmd;
    ASSERT_EQ(cmd.compose(frame.data(), frame.size()), COSRet::OK);

    // The header announces 0x0100 = 256 more bytes, and the resize adds 256 filler bytes, for 260
    // in all.
    Bytes page = {0x52, 0x30, 0x01, 0x00};
    page.resize(260, 0x5A);
    struct Case {
        const char* what;
        Bytes reply;
        uint32_t ret;
        size_t delivered;
    };
    const Case cases[] = {
        {"header alone", {0x52, 0x30, 0x00, 0x00}, COSRet::OK, 4},
        {"256 more", page, COSRet::OK, 260},
        {"fewer than announced", {0x52, 0x30, 0x00, 0x04, 0xAA, 0xBB}, COSRet::DEV_TIMEOUT, 0},
        {"short header", {0x52, 0x30}, COSRet::DEV_TIMEOUT, 0},
    };
    for (const Case& c : cases) {
        // Every case starts a fresh script: one write of the frame, then one read that supplies
        // the reply.
        line.Play({Write(frame), Read(c.reply)});
        CmdSet_BinStream reply;
        ASSERT_EQ(reply.resetInData(), COSRet::OK);
        EXPECT_EQ(sender.sendCommand(line.handle(), &ctx, nullptr, nullptr, &param, &cmd, &reply), c.ret) << c.what;
        if (c.ret == COSRet::OK) {
            EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen), c.reply) << c.what;
            EXPECT_EQ(reply.m_inDataLen, c.delivered) << c.what;
        }
        // Done() is true only once every scripted step has been used.
        EXPECT_TRUE(line.Done()) << c.what;
    }
    // Writing alone (the soft reset): one transfer, nothing read.
    line.Play({Write(frame)});
    // sendOutput writes the frame and returns; no read step is scripted.
    EXPECT_EQ(sender.sendOutput(line.handle(), &ctx, nullptr, nullptr, &param, &cmd), COSRet::OK);
    EXPECT_TRUE(line.Done());
}

// The pass-through sender takes the reply's m_inDataLen as the count to read. It stops at that
// count or when the line goes quiet.
TEST_F(PlainSenderTest, PassThroughReadsUpToTheCountUntilTheLineIsQuiet) {
    BaseAPIEx_SerialSimple sender;
    ProtocalParam_SerialSimple param;
    const Bytes command = {0xA0, 0x01, 0x02};
    CmdSet_BinStream cmd;
    ASSERT_EQ(cmd.compose(command.data(), command.size()), COSRet::OK);
    const Bytes answer = {1, 2, 3, 4, 5, 6, 7};
    struct Case {
        const char* what;
        uint64_t count;
        std::vector<qvtest::Step> replies;
        uint32_t ret;
        Bytes delivered;
        size_t left;  // bytes still on the line
    };
    const Case cases[] = {
        {"whole buffer", CMDSET_INDATA_SIZE, {Read(answer)}, COSRet::OK, answer, 0},
        {"exact count", 7, {Read(answer)}, COSRet::OK, answer, 0},
        {"count below the answer", 4, {Read(answer)}, COSRet::OK, {1, 2, 3, 4}, 3},
        {"silence", 7, {}, COSRet::DEV_TIMEOUT, {}, 0},
        {"line fails", 7, {ReadFails(DevIoRet::COMMUNICATE_FAIL)}, COSRet::COMMUNICATE_FAIL, {}, 0},
        {"nothing asked", 0, {}, COSRet::ARGUMENTBAD, {}, 0},
        {"more than the buffer", CMDSET_INDATA_SIZE + 1, {}, COSRet::BUFFER_TOO_SMALL, {}, 0},
    };
    for (const Case& c : cases) {
        // Each case starts with the command write, followed by that case's read steps.
        std::vector<qvtest::Step> steps = {Write(command)};
        steps.insert(steps.end(), c.replies.begin(), c.replies.end());
        line.Play(steps);
        CmdSet_BinStream reply;
        ASSERT_EQ(reply.resetInData(), COSRet::OK);
        // The count set here is the read limit the sender works to.
        reply.m_inDataLen = c.count;
        EXPECT_EQ(sender.sendCommand(line.handle(), &ctx, nullptr, nullptr, &param, &cmd, &reply), c.ret) << c.what;
        if (c.ret == COSRet::OK) {
            EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen), c.delivered) << c.what;
        }
        EXPECT_EQ(line.Pending(), c.left) << c.what;
        EXPECT_TRUE(line.Done()) << c.what;
        if (c.left > 0) {
            // What the device sent beyond the count waits for the next read.
            CmdSet_BinStream rest;
            ASSERT_EQ(rest.resetInData(), COSRet::OK);
            // sendInput reads without writing, so it picks up the three bytes left by the earlier
            // exchange.
            ASSERT_EQ(sender.sendInput(line.handle(), &ctx, nullptr, nullptr, &param, &rest), COSRet::OK);
            EXPECT_EQ(Bytes(rest.m_inData, rest.m_inData + rest.m_inDataLen), (Bytes{5, 6, 7})) << c.what;
        }
    }
    // The first byte waits the call's time-out, the rest only the quiet gap.
    line.Play({Write(command), Read(answer).Timeout(200), Read({}).Timeout(BaseAPIEx_SerialSimple::kQuietGapMs)});
    CmdSet_BinStream reply;
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    // With a full-buffer count, only the empty read under the quiet-gap time-out ends the
    // seven-byte reply.
    EXPECT_EQ(sender.sendCommand(line.handle(), &ctx, nullptr, nullptr, &param, &cmd, &reply), COSRet::OK);
    EXPECT_EQ(reply.m_inDataLen, answer.size());
    EXPECT_TRUE(line.Done());
}

// The text-line sender writes the framed line, then reads bytes only up to and including the first
// line feed.
TEST_F(PlainSenderTest, TextLineIsReadUpToItsLineFeed) {
    BaseAPIEx_SerialVNR sender;
    ProtocalParam_SerialVNR param;
    const Bytes bytes = {0x0A, 0xFF};
    CmdSet_VNRBinCmd cmd;
    ASSERT_EQ(cmd.compose(bytes.data(), bytes.size()), COSRet::OK);

    // The reply ends at the first line feed; what follows stays on the line.
    line.Play({Write(Text("U0AFF\n")), Read(Text("U0102039000\nU6A82\n"))});
    CmdSet_VNRBinCmd reply;
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    // The sender writes "U0AFF\n" and parses "U0102039000\n" as data 01 02 03 with status 0x9000.
    ASSERT_EQ(sender.sendCommand(line.handle(), &ctx, nullptr, nullptr, &param, &cmd, &reply), COSRet::OK);
    EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen), (Bytes{1, 2, 3}));
    EXPECT_EQ(reply.m_sw, 0x9000);
    // The 6 bytes left are the second line, "U6A82\n".
    EXPECT_EQ(line.Pending(), 6u);
    // A read without a write takes the next line from the same stream.
    ASSERT_EQ(sender.sendInput(line.handle(), &ctx, nullptr, nullptr, &param, &reply), COSRet::OK);
    EXPECT_EQ(reply.m_sw, 0x6A82);
    EXPECT_TRUE(line.Done());

    // A bad line is the framer's refusal; silence a time-out.
    line.Play({Write(Text("U0AFF\n")), Read(Text("U9000\r\n"))});
    // The framer's ARGUMENTBAD for a carriage return is passed on unchanged.
    EXPECT_EQ(sender.sendCommand(line.handle(), &ctx, nullptr, nullptr, &param, &cmd, &reply), COSRet::ARGUMENTBAD);
    line.Play({Write(Text("U0AFF\n"))});
    // With no read step scripted, the sender times out.
    EXPECT_EQ(sender.sendCommand(line.handle(), &ctx, nullptr, nullptr, &param, &cmd, &reply), COSRet::DEV_TIMEOUT);
    EXPECT_TRUE(line.Done());

    // No line feed within the receive buffer.
    line.Push(Bytes(CMDSET_INDATA_SIZE, 'A'));
    // A very long time-out, so that only the full receive buffer without a line feed ends the
    // read.
    _cosDeviceContext patient = qvtest::SerialModuleContext(120000);
    EXPECT_EQ(sender.sendInput(line.handle(), &patient, nullptr, nullptr, &param, &reply),
              COSRet::RECEIVE_DATA_INVALID);
    // Every pushed byte was consumed before the refusal.
    EXPECT_EQ(line.Pending(), 0u);

    // A foreign kind is refused before anything is written.
    CmdSet_BinStream stream;
    ASSERT_EQ(stream.compose(bytes.data(), bytes.size()), COSRet::OK);
    // The count of writes before the call; an unchanged count shows that nothing was written.
    const size_t written = line.Writes().size();
    EXPECT_EQ(sender.sendOutput(line.handle(), &ctx, nullptr, nullptr, &param, &stream), COSRet::CMDSET_UNSUPPORT);
    EXPECT_EQ(line.Writes().size(), written);
    EXPECT_TRUE(line.Done());
}

// A device that sends bytes without a line feed, one every few milliseconds,
// for far longer than the line's deadline.
TEST(TextLineDeadline, TricklingDeviceEndsWithinTheLineDeadline) {
    // A real pseudo-terminal pair, so the timing runs through real device I/O rather than a
    // script.
    qvtest::PtyPair pty;
    std::string why;
    ASSERT_TRUE(pty.Open(&why)) << why;
    std::atomic<bool> stop{false};
    // The writer thread sends 'A' every 5 ms until stop is set, or for 30 seconds at most.
    std::thread trickle([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!stop && std::chrono::steady_clock::now() < end) {
            (void)pty.Write({'A'}, 100);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    void* hDev = nullptr;
    // The context that carries the 300 used by this read.
    _cosDeviceContext ctx = qvtest::SerialModuleContext(300);
    const _DEVIO_ENUM_ELEMENT element = qvtest::SerialElement(pty.slavePath());
    // The sender reads through a real device handle opened on the slave side.
    ASSERT_EQ(DeviceIo_Connect_Ex(&element, &ctx, &hDev), DevIoRet::OK);

    BaseAPIEx_SerialVNR sender;
    ProtocalParam_SerialVNR param;
    CmdSet_VNRBinCmd reply;
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    const auto start = std::chrono::steady_clock::now();
    // Bytes keep arriving within every short gap, so only an overall deadline can end this read
    // with DEV_TIMEOUT.
    EXPECT_EQ(sender.sendInput(hDev, &ctx, nullptr, nullptr, &param, &reply), COSRet::DEV_TIMEOUT);
    const auto took = std::chrono::steady_clock::now() - start;
    // Bytes kept coming all along: only the deadline ended the read.
    EXPECT_LT(took, std::chrono::seconds(10));

    // stop must be set before join, or the join waits out the thread's 30-second limit.
    stop = true;
    trickle.join();
    // Disconnects only after the writer thread has finished.
    EXPECT_EQ(DeviceIo_DisConnect_Ex(hDev, nullptr), DevIoRet::OK);
}

}  // namespace
