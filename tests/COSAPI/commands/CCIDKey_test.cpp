// CCID key framer and sender: the kinds both ways and their refusals; the
// sender over the fake transport (one combined transfer per command) with the
// T=0 resend and GET RESPONSE rounds, their bounds, and the reader reset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_CCIDKey.h"
#include "COSAPI/commands/CCIDT0Reply.h"
#include "COSAPI/commands/CmdProtocal_CCIDKey.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_Reader.h"
#include "byte_runs.h"
#include "fake_transport.h"
#include "reply_data.h"

namespace {

using qvtest::ReplyData;
using Bytes = std::vector<uint8_t>;
using qvtest::Cat;
using qvtest::Counting;
using qvtest::FakeTransport;

const Bytes kCcidThree = {0x11, 0x22, 0x33};
const Bytes kOk = {0x90, 0x00};

// ---- framer ----

class CCIDFramerTest : public ::testing::Test {
protected:
    // Wrap frames a command in two calls: the first, with a null buffer, only reports the frame
    // size in need; the second writes into a buffer of exactly that size. The buffer is prefilled
    // with 0xCC so any byte the framer leaves unwritten shows up in the comparison. The second
    // call must also write back the same length.
    uint32_t Wrap(const CmdSet& cmd, Bytes* out, ProtocalParam* p) {
        uint64_t need = 0;
        uint32_t ret = framer.wrapCmd(nullptr, p, &cmd, nullptr, &need);
        if (ret != COSRet::OK) return ret;
        out->assign(need, 0xCC);
        uint64_t len = need;
        ret = framer.wrapCmd(nullptr, p, &cmd, out->data(), &len);
        EXPECT_EQ(len, need);
        return ret;
    }

    // Shared by every framer test; the parameter block is passed to the APDU kinds, which refuse
    // to frame without it.
    CmdProtocal_CCIDKey framer;
    ProtocalParam_CCIDKey param;
};

// Every kind the framer accepts, with its exact frame. A byte stream goes out as it is, an empty
// one as no bytes at all, and an APDU gets its header with short or extended lengths.
TEST_F(CCIDFramerTest, WrapsEveryKind) {
    CmdSet_BinStream stream;
    stream.compose(kCcidThree.data(), kCcidThree.size());
    CmdSet_BinStream empty;
    CmdSet_UKeyEx ex;
    // Le 1 on the extended kind becomes the three bytes 00 00 01 after the header, as in the
    // expected extended case 2 frame.
    ex.compose(0xFE, 0x75, 0x00, 0x00, 1);
    CmdSet_UKeyEx exData;
    // Extended case 3: a zero byte, then the two-byte Lc 00 03, then the three data bytes.
    exData.compose(0xFE, 0x7E, 0x00, 0x00, kCcidThree.data(), kCcidThree.size());
    CmdSet_UKey shortCase2;
    shortCase2.compose(0x00, 0xB0, 0x00, 0x00, 0x10);
    CmdSet_UKey shortCase3;
    shortCase3.compose(0x80, 0xE0, 0x00, 0x00, kCcidThree.data(), kCcidThree.size());
    // Case holds each command by reference, so the commands above must outlive the table.
    struct Case {
        const char* what;
        const CmdSet& cmd;
        Bytes frame;
    } cases[] = {
        {"byte stream", stream, kCcidThree},
        {"empty byte stream", empty, {}},
        {"extended case 2", ex, {0xFE, 0x75, 0x00, 0x00, 0x00, 0x00, 0x01}},
        {"extended case 3", exData, {0xFE, 0x7E, 0x00, 0x00, 0x00, 0x00, 0x03, 0x11, 0x22, 0x33}},
        {"short case 2", shortCase2, {0x00, 0xB0, 0x00, 0x00, 0x10}},
        {"short case 3", shortCase3, {0x80, 0xE0, 0x00, 0x00, 0x03, 0x11, 0x22, 0x33}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out;
        // ASSERT stops this case as soon as framing fails, so out is never compared when it was
        // not filled.
        ASSERT_EQ(Wrap(c.cmd, &out, &param), COSRet::OK);
        EXPECT_EQ(out, c.frame);
    }
}

// Each refusal here comes back as a code from a single call, before any frame is written.
TEST_F(CCIDFramerTest, RefusesWhatItCannotFrame) {
    CmdSet_UKey apdu;
    apdu.compose(0x00, 0xB0, 0x00, 0x00, 0x10);
    CmdSet_UKeyEx ex;
    ex.compose(0xFE, 0x75, 0x00, 0x00, 1);
    CmdSet_UKey bigLc;
    // 256 data bytes do not fit the one-byte Lc of a short APDU, whose largest value is 255, so
    // this command is refused with DATA_LEN_ERROR.
    const Bytes big(256, 0x5A);
    bigLc.compose(0x80, 0xE0, 0x00, 0x00, big.data(), big.size());
    CmdSet_Reader reader;
    reader.compose(0x20, 0x00, 0x00, nullptr, 0);
    // Sixteen bytes are enough for any frame tried here; the short case 2 frame needs 5.
    Bytes out(16);
    uint64_t len = out.size();
    // APDU kinds need the parameter block.
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, &apdu, out.data(), &len), COSRet::ARGUMENTBAD);
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, &ex, out.data(), &len), COSRet::ARGUMENTBAD);
    // A null length pointer is refused even when a parameter block is given.
    EXPECT_EQ(framer.wrapCmd(nullptr, &param, &apdu, out.data(), nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(framer.wrapCmd(nullptr, &param, nullptr, out.data(), &len), COSRet::ARGUMENTBAD);
    // The reader kind has no framing in this framer, so it is refused as unsupported rather than
    // as a bad argument.
    EXPECT_EQ(framer.wrapCmd(nullptr, &param, &reader, out.data(), &len), COSRet::CMDSET_UNSUPPORT);
    EXPECT_EQ(framer.wrapCmd(nullptr, &param, &bigLc, out.data(), &len), COSRet::DATA_LEN_ERROR);
    // Four bytes is one short of the 5-byte frame for apdu. The refusal leaves len unchanged
    // instead of reporting the size needed.
    len = 4;
    EXPECT_EQ(framer.wrapCmd(nullptr, &param, &apdu, out.data(), &len), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 4u) << "length not written back";
}

TEST_F(CCIDFramerTest, UnwrapsTheStatusWordOfAPDUsAndStreamsWhole) {
    const Bytes reply = {0xAA, 0xBB, 0x90, 0x00};
    CmdSet_UKeyEx ex;
    // resetInData readies the reply before each unwrap. m_inDataLen then also acts as the room
    // available, as shown where it is set to 1 below.
    ASSERT_EQ(ex.resetInData(), COSRet::OK);
    // The last two bytes of the reply, AA BB 90 00, become m_sw 0x9000, and only AA BB is kept as
    // data.
    ASSERT_EQ(framer.unwrapCmd(nullptr, &param, reply.data(), reply.size(), &ex), COSRet::OK);
    EXPECT_EQ(ReplyData(ex), Bytes({0xAA, 0xBB}));
    EXPECT_EQ(ex.m_sw, 0x9000);

    CmdSet_UKey sw;
    ASSERT_EQ(sw.resetInData(), COSRet::OK);
    const Bytes refused = {0x6A, 0x82};
    // A reply that is only a status word still unwraps OK, with an empty body. A card refusal is
    // carried in m_sw and is not a framer error.
    ASSERT_EQ(framer.unwrapCmd(nullptr, &param, refused.data(), refused.size(), &sw), COSRet::OK);
    EXPECT_EQ(sw.m_inDataLen, 0u);
    EXPECT_EQ(sw.m_sw, 0x6A82);

    CmdSet_BinStream stream;
    ASSERT_EQ(stream.resetInData(), COSRet::OK);
    // A stream needs no parameter block and keeps the whole reply, status bytes included.
    ASSERT_EQ(framer.unwrapCmd(nullptr, nullptr, reply.data(), reply.size(), &stream), COSRet::OK);
    EXPECT_EQ(ReplyData(stream), reply);

    // Refusals: one byte, no parameter block, a reply buffer too small.
    EXPECT_EQ(framer.unwrapCmd(nullptr, &param, reply.data(), 1, &ex), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(framer.unwrapCmd(nullptr, nullptr, reply.data(), reply.size(), &ex), COSRet::ARGUMENTBAD);
    EXPECT_EQ(framer.unwrapCmd(nullptr, &param, nullptr, 4, &ex), COSRet::ARGUMENTBAD);
    EXPECT_EQ(framer.unwrapCmd(nullptr, &param, reply.data(), reply.size(), nullptr), COSRet::ARGUMENTBAD);
    // With room for one byte, the two data bytes no longer fit. The refusal leaves m_inDataLen at
    // 1.
    ex.m_inDataLen = 1;
    EXPECT_EQ(framer.unwrapCmd(nullptr, &param, reply.data(), reply.size(), &ex), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(ex.m_inDataLen, 1u);
}

// ---- sender ----

constexpr _DEV_DEVTYPE kCcidDevType = 13;

// Connects to the fake transport before each test and disconnects after it. The handle stays null
// if connecting failed, and TearDown then skips the disconnect.
class CCIDSenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const _DEVIO_ENUM_ELEMENT e = fake.Element("fake0");
        ASSERT_EQ(DeviceIo_Connect_Ex(&e, nullptr, &handle), DevIoRet::OK);
    }
    void TearDown() override {
        if (handle != nullptr) (void)DeviceIo_DisConnect_Ex(handle, nullptr);
    }

    // The bytes of every send, in order.
    std::vector<Bytes> Sent() const {
        // Keeps only the sent bytes of each send, in order, so a test can compare the whole
        // conversation.
        std::vector<Bytes> out;
        for (const FakeTransport::Transfer& t : fake.Sends()) out.push_back(t.sent);
        return out;
    }

    // Resets the reply before sending, so data left from an earlier case in a loop cannot leak
    // into the next comparison.
    template <class Kind>
    uint32_t Send(const Kind& cmd, Kind* reply, ProtocalParam_CCIDKey* p, const _cosDeviceContext* ctx = nullptr) {
        EXPECT_EQ(reply->resetInData(), COSRet::OK);
        return sender.sendCommand(handle, ctx, nullptr, nullptr, p, &cmd, reply);
    }

    // The fake is built with the CCID device type constant defined above.
    FakeTransport fake{kCcidDevType};
    void* handle = nullptr;
    BaseAPIEx_CCIDKey sender;
    ProtocalParam_CCIDKey param;
};

// A GET RESPONSE command, 00 C0 00 00, whose last byte asks for le bytes.
Bytes GetResponse(uint8_t le) {
    return {0x00, 0xC0, 0x00, 0x00, le};
}

// The command asks Le 0x100, which goes out as the single byte 00. Each case then scripts the
// card's answers and gives the exact sends, result, data and status word expected. For 6C XX the
// command is resent once with Le XX. For 61 XX a GET RESPONSE asks for XX, repeating while 61
// comes back. Bytes that arrive before a 61 in the first answer are dropped, as the two-round case
// shows: its three E0 bytes are not in the 20 bytes collected.
TEST_F(CCIDSenderTest, FollowsTheCardThroughT0) {
    const Bytes case2 = {0x00, 0xB0, 0x00, 0x00, 0x00};
    const Bytes data16 = Counting(16);
    const Bytes data4 = Counting(4, 0x40);
    struct Case {
        const char* what;
        std::vector<Bytes> answers;
        std::vector<Bytes> sent;
        uint32_t ret;
        Bytes data;
        uint16_t sw;
    } cases[] = {
        {"90 00 at once", {Cat(kCcidThree, kOk)}, {case2}, COSRet::OK, kCcidThree, 0x9000},
        {"6C 10 resends with Le 0x10",
         {{0x6C, 0x10}, Cat(data16, kOk)},
         {case2, {0x00, 0xB0, 0x00, 0x00, 0x10}},
         COSRet::OK,
         data16,
         0x9000},
        {"the resend's answer is taken whatever it says",
         {{0x6C, 0x10}, {0x61, 0x04}},
         {case2, {0x00, 0xB0, 0x00, 0x00, 0x10}},
         COSRet::OK,
         {},
         0x6104},
        {"61 08 then 8 bytes",
         {{0x61, 0x08}, Cat(Counting(8), kOk)},
         {case2, GetResponse(0x08)},
         COSRet::OK,
         Counting(8),
         0x9000},
        {"two rounds give 20 bytes",
         {Cat(Counting(3, 0xE0), {0x61, 0x10}), Cat(data16, {0x61, 0x04}), Cat(data4, kOk)},
         {case2, GetResponse(0x10), GetResponse(0x04)},
         COSRet::OK,
         Cat(data16, data4),
         0x9000},
        {"61 00 asks Le 00", {{0x61, 0x00}, Cat(kCcidThree, kOk)}, {case2, GetResponse(0x00)}, COSRet::OK, kCcidThree, 0x9000},
        {"a card status ends the rounds",
         {{0x61, 0x02}, {0x6A, 0x82}},
         {case2, GetResponse(0x02)},
         COSRet::OK,
         {},
         0x6A82},
        {"a one-byte answer", {{0x90}}, {case2}, COSRet::RECEIVE_DATA_INVALID, {}, 0},
        {"a one-byte GET RESPONSE answer",
         {{0x61, 0x02}, {0x90}},
         {case2, GetResponse(0x02)},
         COSRet::RECEIVE_DATA_INVALID,
         {},
         0},
    };
    // Each case starts from an empty transfer log and queues only its own answers.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.ClearTransfers();
        for (const Bytes& a : c.answers) fake.QueueReply(a);
        CmdSet_UKey cmd;
        cmd.compose(0x00, 0xB0, 0x00, 0x00, 0x100);
        CmdSet_UKey reply;
        EXPECT_EQ(Send(cmd, &reply, &param), c.ret);
        EXPECT_EQ(Sent(), c.sent);
        // Every queued answer was consumed, so the sender made exactly as many transfers as the
        // card answered.
        EXPECT_EQ(fake.PendingReplies(), 0u);
        // On failure only the sends are checked; the reply contents are not compared.
        if (c.ret != COSRet::OK) continue;
        EXPECT_EQ(ReplyData(reply), c.data);
        EXPECT_EQ(reply.m_sw, c.sw);
    }
}

// The timeout fields of the context reach the transport unchanged. The receive side is offered the
// full CMDSET_INDATA_SIZE reply buffer.
TEST_F(CCIDSenderTest, OneTransferCarriesCommandAndAnswer) {
    _cosDeviceContext ctx{};
    ctx.timeoutFlag = 1;
    ctx.timeoutMs = 750;
    fake.QueueReply(kOk);
    CmdSet_UKeyEx cmd;
    cmd.compose(0xFE, 0x10, 0x00, 0x00);
    CmdSet_UKeyEx reply;
    ASSERT_EQ(Send(cmd, &reply, &param, &ctx), COSRet::OK);
    const std::vector<FakeTransport::Transfer> sends = fake.Sends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].direction, 0u) << "no direction: send and receive in one transfer";
    EXPECT_EQ(sends[0].recvCapacity, CMDSET_INDATA_SIZE);
    EXPECT_EQ(sends[0].timeoutFlag, 1);
    EXPECT_EQ(sends[0].timeoutMs, 750u);
}

// A stream also follows 61 XX with GET RESPONSE. Its reply keeps the final 90 00, because a stream
// reply keeps the status bytes, as the framer test shows.
TEST_F(CCIDSenderTest, ByteStreamsGoThroughT0Too) {
    fake.QueueReply({0x61, 0x04});
    fake.QueueReply(Cat(Counting(4, 0x40), kOk));
    CmdSet_BinStream cmd;
    cmd.compose(kCcidThree.data(), kCcidThree.size());
    CmdSet_BinStream reply;
    // A stream needs no parameter block.
    ASSERT_EQ(Send(cmd, &reply, nullptr), COSRet::OK);
    EXPECT_EQ(Sent(), std::vector<Bytes>({kCcidThree, GetResponse(0x04)}));
    EXPECT_EQ(ReplyData(reply), Cat(Counting(4, 0x40), kOk));
}

// Every refusal here happens before the transport is touched. sendOutput and sendInput are not
// supported by this sender at all.
TEST_F(CCIDSenderTest, RefusesBeforeAnyTransfer) {
    CmdSet_UKey cmd;
    cmd.compose(0x00, 0xB0, 0x00, 0x00, 0x10);
    CmdSet_UKey reply;
    EXPECT_EQ(Send(cmd, &reply, nullptr), COSRet::ARGUMENTBAD) << "CMDSET_UKEY without a block";
    CmdSet_Reader reader;
    reader.compose(0x20, 0, 0, nullptr, 0);
    CmdSet_Reader readerReply;
    EXPECT_EQ(Send(reader, &readerReply, &param), COSRet::CMDSET_UNSUPPORT);
    EXPECT_EQ(sender.sendCommand(handle, nullptr, nullptr, nullptr, &param, nullptr, &reply), COSRet::ARGUMENTBAD);
    EXPECT_TRUE(fake.Sends().empty());
    EXPECT_EQ(sender.sendOutput(handle, nullptr, nullptr, nullptr, &param, &cmd), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(sender.sendInput(handle, nullptr, nullptr, nullptr, &param, &reply), COSRet::NOT_SUPPORTED);
}

// The first failure is on the command transfer itself, where a transport TIMEOUT comes back as
// DEV_TIMEOUT. The second fails on the GET RESPONSE that follows 61 02 and returns the converted
// transport code.
TEST_F(CCIDSenderTest, TransferFailuresAreConverted) {
    fake.FailNextSend(DevIoRet::TIMEOUT);
    CmdSet_UKey cmd;
    cmd.compose(0x00, 0xB0, 0x00, 0x00, 0x10);
    CmdSet_UKey reply;
    EXPECT_EQ(Send(cmd, &reply, &param), COSRet::DEV_TIMEOUT);
    // A failing GET RESPONSE round.
    fake.QueueReply({0x61, 0x02});
    fake.QueueReply({}, DevIoRet::COMMUNICATE_FAIL);
    EXPECT_EQ(Send(cmd, &reply, &param), COSCommon_DeviceIoRetConvert(DevIoRet::COMMUNICATE_FAIL));
}

// A card that keeps answering 61: the rounds stop at the collected-byte bound
// or at the round limit, with RECEIVE_DATA_INVALID.
TEST_F(CCIDSenderTest, BoundsTheGetResponseRounds) {
    // roundsBeforeRefusal counts the GET RESPONSE sends, so the total number of sends is that
    // count plus one for the command.
    struct Case {
        const char* what;
        Bytes roundAnswer;
        uint64_t roundsBeforeRefusal;
    } cases[] = {
        {"256 bytes each round pass 102,400 bytes", Cat(Bytes(256, 0xA5), {0x61, 0x00}), CMDSET_INDATA_SIZE / 256 + 1},
        {"no data, 61 for ever", {0x61, 0x01}, CCIDT0Reply::kMaxRounds},
    };
    // In the first case, 400 rounds of 256 bytes fill the 102,400-byte buffer. The 401st round
    // would overflow it, so the sender refuses after sending it: 402 sends in all. In the second
    // case, empty 61 answers stop at kMaxRounds.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.ClearTransfers();
        uint64_t answered = 0;
        // The command itself is answered 61 00, and every GET RESPONSE after it gets the case's
        // round answer.
        fake.SetResponder([&](const FakeTransport::Transfer&, std::vector<uint8_t>& reply) {
            reply = answered++ == 0 ? Bytes({0x61, 0x00}) : c.roundAnswer;
            return uint32_t(DevIoRet::OK);
        });
        CmdSet_UKey cmd;
        cmd.compose(0x00, 0xB0, 0x00, 0x00, 0x100);
        CmdSet_UKey reply;
        EXPECT_EQ(Send(cmd, &reply, &param), COSRet::RECEIVE_DATA_INVALID);
        EXPECT_EQ(fake.Sends().size(), 1 + c.roundsBeforeRefusal);
    }
    // The responder captures answered and c by reference and these are gone once the loop ends, so
    // it is cleared before the fixture's fake is used again.
    fake.SetResponder(nullptr);
}

TEST_F(CCIDSenderTest, CollectsUpToTheReplyBuffer) {
    // 400 rounds of 256 bytes fill the 102,400-byte buffer exactly.
    uint64_t answered = 0;
    // Answer 1 replies to the command. Answers 2 through 400 each carry 256 bytes of their number
    // plus 61 00, and answer 401 carries 256 bytes of 0x77 plus 90 00. That makes 400 GET RESPONSE
    // rounds and 400 × 256 = 102,400 bytes, exactly the buffer.
    fake.SetResponder([&](const FakeTransport::Transfer&, std::vector<uint8_t>& reply) {
        ++answered;
        reply = answered == 1 ? Bytes({0x61, 0x00}) : Cat(Bytes(256, uint8_t(answered)), {0x61, 0x00});
        if (answered == 401) reply = Cat(Bytes(256, 0x77), kOk);
        return uint32_t(DevIoRet::OK);
    });
    CmdSet_UKey cmd;
    cmd.compose(0x00, 0xB0, 0x00, 0x00, 0x100);
    CmdSet_UKey reply;
    ASSERT_EQ(Send(cmd, &reply, &param), COSRet::OK);
    // A reply that fills the buffer exactly is accepted; it is only a further round of data that
    // is refused.
    EXPECT_EQ(reply.m_inDataLen, CMDSET_INDATA_SIZE);
    EXPECT_EQ(reply.m_sw, 0x9000);
    EXPECT_EQ(reply.m_inData[CMDSET_INDATA_SIZE - 1], 0x77);
    fake.SetResponder(nullptr);
}

// The reset answer is copied into atr and its length, 3, is written back.
TEST_F(CCIDSenderTest, ResetsTheReader) {
    fake.QueueResetAnswer({0x3B, 0x8F, 0x80});
    unsigned char atr[32] = {};
    uint64_t length = sizeof(atr);
    ASSERT_EQ(sender.resetReader(handle, nullptr, atr, &length), COSRet::OK);
    EXPECT_EQ(Bytes(atr, atr + length), Bytes({0x3B, 0x8F, 0x80}));

    // No buffer and length 0 (the loader's reset on connect).
    uint64_t none = 0;
    EXPECT_EQ(sender.resetReader(handle, nullptr, nullptr, &none), COSRet::OK);

    // The device I/O code is converted.
    fake.QueueResetAnswer({}, DevIoRet::TIMEOUT);
    // Restored because the first call wrote the length back as 3.
    length = sizeof(atr);
    EXPECT_EQ(sender.resetReader(handle, nullptr, atr, &length), COSRet::DEV_TIMEOUT);
    size_t resets = 0;
    // All three resetReader calls reached the transport, including the one that failed.
    for (const FakeTransport::Transfer& t : fake.Transfers()) resets += t.kind == FakeTransport::Kind::Reset;
    EXPECT_EQ(resets, 3u);
}

// A null buffer with a nonzero length would let the transport write through
// null: refused before the reset.
TEST_F(CCIDSenderTest, RefusesANullResetBufferWithALength) {
    // A null buffer with length 32 and a missing length pointer are both refused. The loop below
    // checks that neither produced a reset transfer.
    uint64_t length = 32;
    EXPECT_EQ(sender.resetReader(handle, nullptr, nullptr, &length), COSRet::ARGUMENTBAD);
    unsigned char atr[4];
    EXPECT_EQ(sender.resetReader(handle, nullptr, atr, nullptr), COSRet::ARGUMENTBAD);
    for (const FakeTransport::Transfer& t : fake.Transfers()) EXPECT_NE(t.kind, FakeTransport::Kind::Reset);
}

}  // namespace
