// 4202 block-device frame: the framer's blocks and checksum, the answer
// checks per command kind, and the sender's poll (busy answers, status
// codes, the re-read of a long answer, the time-out on an injected clock).
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/commands/BaseAPIEx_4202Dravel.h"
#include "COSAPI/commands/CmdProtocal_4202Dravel.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "fake_transport.h"
#include "skf_peer.h"
#include "test_clock.h"

namespace {

using qvtest::Bytes;
using qvtest::FakeTransport;
namespace dravel = qvtest::dravel;

// Byte i is i * 7 + 1 cut to 8 bits: 0x01, 0x08, 0x0F and so on.
Bytes DravelFill(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
    return b;
}

ProtocalParam_4202Dravel Param(uint16_t id) {
    // Only the transaction id is set; everything else keeps the defaults of
    // ProtocalParam_4202Dravel.
    ProtocalParam_4202Dravel p;
    p.m_transId = id;
    return p;
}

TEST(Dravel4202Framer, BlocksAndChecksum) {
    CmdProtocal_4202Dravel framer;
    ProtocalParam_4202Dravel p = Param(0xBEEF);
    // A case 2 APDU of 7 bytes: 19 bytes in one block.
    CmdSet_UKeyEx apdu;
    // A case-2 APDU with Le 8 is framed as 80 50 00 00 00 00 08: 7 payload bytes. With the 12-byte
    // header that makes 19 bytes, so the size query asks for one whole 512-byte block.
    ASSERT_EQ(apdu.compose(0x80, 0x50, 0, 0, 8), COSRet::OK);
    uint64_t len = 0;
    ASSERT_EQ(framer.wrapCmd(nullptr, &p, &apdu, nullptr, &len), COSRet::OK);
    ASSERT_EQ(len, 512u);
    Bytes frame(len);
    ASSERT_EQ(framer.wrapCmd(nullptr, &p, &apdu, frame.data(), &len), COSRet::OK);
    uint16_t id = 0;
    uint8_t kind = 0;
    Bytes payload;
    ASSERT_TRUE(dravel::ParseCommand(frame, &id, &kind, &payload));
    // Bytes 4 and 5 carry the transaction id 0xBEEF, big-endian. Bytes 8 and 9 carry the payload
    // length of 7.
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 10),
              (Bytes{'S', 'A', 'F', 'E', 0xBE, 0xEF, 0x70, 0x04, 0x00, 0x07}));
    EXPECT_EQ(payload, (Bytes{0x80, 0x50, 0, 0, 0, 0, 8}));
    // The checksum is stored big-endian at bytes 10 and 11 and covers the first 19 bytes, header
    // and payload.
    EXPECT_EQ(frame[10] << 8 | frame[11], dravel::Checksum(frame, 19));

    // A stream of 600 bytes: 612 bytes padded to 1024; the custom block is kind 5.
    const Bytes data = DravelFill(600);
    CmdSet_BinStream stream;
    ASSERT_EQ(stream.compose(data.data(), data.size()), COSRet::OK);
    // The custom parameter block makes the framer write kind 5 instead of the kind used for the
    // plain block.
    ProtocalParam_4202DravelCustom custom;
    custom.m_transId = 3;
    len = 0;
    ASSERT_EQ(framer.wrapCmd(nullptr, &custom, &stream, nullptr, &len), COSRet::OK);
    ASSERT_EQ(len, 1024u);
    frame.assign(len, 0xCC);
    len = 1023;
    // One byte short of 1,024 is refused, and len is left unchanged.
    EXPECT_EQ(framer.wrapCmd(nullptr, &custom, &stream, frame.data(), &len), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 1023u);
    len = frame.size();
    ASSERT_EQ(framer.wrapCmd(nullptr, &custom, &stream, frame.data(), &len), COSRet::OK);
    ASSERT_TRUE(dravel::ParseCommand(frame, &id, &kind, &payload));
    EXPECT_EQ(kind, 5);
    EXPECT_EQ(payload, data);

    // The checksum: complement of the byte sum without bytes 10 and 11.
    const Bytes bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xFF, 0xFF, 0x80};
    // Bytes 1 to 10 sum to 55, plus 0x80 makes 183. With true, bytes 10 and 11 (0xFF, 0xFF) are
    // skipped, giving 0xFFFF - 183. With false they add 0x1FE, and the sum is complemented to 16
    // bits.
    EXPECT_EQ(CmdProtocal_4202Dravel::calc_checksum(bytes, true), 0xFFFF - (55 + 0x80));
    EXPECT_EQ(CmdProtocal_4202Dravel::calc_checksum(bytes, false), uint16_t(~(55 + 0x80 + 0x1FE)));
    // No bytes give a sum of 0, and its complement is 0xFFFF.
    EXPECT_EQ(CmdProtocal_4202Dravel::calc_checksum(nullptr, 0, true), 0xFFFF);

    // A payload wider than its 16-bit length field, refused.
    const Bytes big(0x10000, 0x11);
    ASSERT_EQ(stream.compose(big.data(), big.size()), COSRet::OK);
    len = 0;
    // 0x10000 bytes overflow the 16-bit length field, so the size query is refused.
    EXPECT_EQ(framer.wrapCmd(nullptr, &p, &stream, nullptr, &len), COSRet::DATA_LEN_ERROR);
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, &apdu, nullptr, &len), COSRet::ARGUMENTBAD);
}

struct DravelUnwrapRow {
    const char* what;
    bool stream;
    Bytes answer;
    uint32_t code;
    Bytes data;  // delivered on success
};

Bytes Cut(Bytes b, size_t n) {
    b.resize(n);
    return b;
}

Bytes Corrupt(Bytes b, size_t at) {
    b[at] ^= 0x01;
    return b;
}

TEST(Dravel4202Framer, UnwrapTable) {
    const Bytes payload = {0x11, 0x22, 0x90, 0x00};
    // An APDU answer ignores the id and needs at least 2 payload bytes for the SW. A stream answer
    // must carry the request's id and may carry no bytes. Under 12 bytes, or fewer than the stated
    // length, is refused. Byte 12 is the first payload byte, so flipping it fails the checksum.
    // Status codes 1 to 6 map to distinct results; 5 gives the raw 0x80000057.
    const DravelUnwrapRow rows[] = {
        {"APDU answer", false, dravel::Answer(7, 0, payload), COSRet::OK, {0x11, 0x22}},
        {"APDU answer with a foreign id", false, dravel::Answer(8, 0, payload), COSRet::OK, {0x11, 0x22}},
        {"stream answer", true, dravel::Answer(7, 0, payload), COSRet::OK, payload},
        {"stream answer with a foreign id", true, dravel::Answer(8, 0, payload), COSRet::RECEIVE_DATA_INVALID, {}},
        {"APDU payload of 1 byte", false, dravel::Answer(7, 0, {0x90}), COSRet::RECEIVE_DATA_INVALID, {}},
        {"APDU payload of 0 bytes", false, dravel::Answer(7, 0, {}), COSRet::RECEIVE_DATA_INVALID, {}},
        {"stream payload of 0 bytes", true, dravel::Answer(7, 0, {}), COSRet::OK, {}},
        {"11 bytes", false, Cut(dravel::Answer(7, 0, payload), 11), COSRet::RECEIVE_DATA_INVALID, {}},
        {"shorter than its length",
         false,
         Cut(dravel::Answer(7, 0, payload, false), 15),
         COSRet::RECEIVE_DATA_INVALID,
         {}},
        {"wrong magic", false, Corrupt(dravel::Answer(7, 0, payload), 0), COSRet::RECEIVE_DATA_INVALID, {}},
        {"checksum", false, Corrupt(dravel::Answer(7, 0, payload), 12), COSRet::DEV_CHECKDATA_FAIL, {}},
        {"status 1", false, dravel::Answer(7, 1, payload), COSRet::COMMAND_INVALID, {}},
        {"status 2", false, dravel::Answer(7, 2, payload), COSRet::DEV_TIMEOUT, {}},
        {"status 3", false, dravel::Answer(7, 3, payload), COSRet::COMMUNICATE_FAIL, {}},
        {"status 4", false, dravel::Answer(7, 4, payload), COSRet::DEV_BUSY, {}},
        {"status 5", false, dravel::Answer(7, 5, payload), 0x80000057u, {}},
        {"status 6", true, dravel::Answer(7, 6, payload), COSRet::UNKOWN, {}},
    };
    CmdProtocal_4202Dravel framer;
    for (const DravelUnwrapRow& r : rows) {
        SCOPED_TRACE(r.what);
        // Each row expects the id 7 that its answer carries, unless the row builds the answer with
        // another id.
        ProtocalParam_4202Dravel p = Param(7);
        CmdSet_UKeyEx apdu;
        CmdSet_BinStream stream;
        CmdSet& reply = r.stream ? static_cast<CmdSet&>(stream) : static_cast<CmdSet&>(apdu);
        ASSERT_EQ(reply.resetInData(), COSRet::OK);
        ASSERT_EQ(framer.unwrapCmd(nullptr, &p, r.answer.data(), r.answer.size(), &reply), r.code);
        if (r.code != COSRet::OK) continue;
        EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen), r.data);
        if (!r.stream) {
            EXPECT_EQ(apdu.m_sw, 0x9000);
        }
    }
}

// The sender against a scripted block device: each read returns the next
// scripted block (the last one again and again), cut to the read's size.
class Dravel4202Sender : public ::testing::Test {
protected:
    void SetUp() override {
        fake.SetResponder([this](const FakeTransport::Transfer& t, std::vector<uint8_t>& reply) -> uint32_t {
            // Transfers other than sends are answered OK and left out of the record.
            if (t.kind != FakeTransport::Kind::Send) return DevIoRet::OK;
            if (t.direction == DEVIO_DIRECTION_WRITE) {
                written.push_back(t.sent);
                return DevIoRet::OK;
            }
            reads.push_back(t.recvCapacity);
            // With no block scripted, a read times out.
            if (blocks.empty()) return DevIoRet::TIMEOUT;
            const Bytes& b = blocks.front();
            // A block longer than the read is cut to the capacity asked for. This is how a
            // 512-byte first read sees only the head of a long answer.
            reply.assign(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), t.recvCapacity)));
            // The last block stays at the front, so every later read repeats it.
            if (blocks.size() > 1) blocks.pop_front();
            return DevIoRet::OK;
        });
        const _DEVIO_ENUM_ELEMENT e = fake.Element("blk0");
        // ASSERT is allowed in SetUp. A failed connect ends the test before its body runs.
        ASSERT_EQ(DeviceIo_Connect_Ex(&e, nullptr, &handle), DevIoRet::OK);
    }
    void TearDown() override { (void)DeviceIo_DisConnect_Ex(handle, nullptr); }

    uint32_t Apdu(uint16_t id, CmdSet_UKeyEx* reply) {
        ProtocalParam_4202Dravel p = Param(id);
        CmdSet_UKeyEx cmd;
        // A case-2 APDU with Le 8, the same as in the framer test, so each write is 19 bytes in
        // one 512-byte block.
        EXPECT_EQ(cmd.compose(0x80, 0x50, 0, 0, 8), COSRet::OK);
        EXPECT_EQ(reply->resetInData(), COSRet::OK);
        return sender.sendCommand(handle, nullptr, nullptr, nullptr, &p, &cmd, reply);
    }
    uint32_t Stream(uint16_t id, const Bytes& data, CmdSet_BinStream* reply) {
        ProtocalParam_4202Dravel p = Param(id);
        CmdSet_BinStream cmd;
        EXPECT_EQ(cmd.compose(data.data(), data.size()), COSRet::OK);
        EXPECT_EQ(reply->resetInData(), COSRet::OK);
        return sender.sendCommand(handle, nullptr, nullptr, nullptr, &p, &cmd, reply);
    }

    // A device type and name registered only with this fake; the sender reaches the fake through
    // the handle opened in SetUp.
    FakeTransport fake{214, {"blk0"}};
    BaseAPIEx_4202Dravel sender;
    void* handle = nullptr;
    std::deque<Bytes> blocks;
    std::vector<Bytes> written;
    std::vector<size_t> reads;
};

TEST_F(Dravel4202Sender, BusyThenAnswer) {
    // The first block has no magic and is read again. The second answers status 4 (busy) and is
    // polled again. The third carries the answer: three 512-byte reads in all.
    blocks = {Bytes(512, 0), dravel::Answer(9, 4, {}), dravel::Answer(9, 0, {1, 2, 3, 4, 5, 6, 7, 8, 0x90, 0x00})};
    CmdSet_UKeyEx reply;
    ASSERT_EQ(Apdu(9, &reply), COSRet::OK);
    EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(reply.m_sw, 0x9000);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].size(), 512u);
    // No magic, busy, the answer.
    EXPECT_EQ(reads, (std::vector<size_t>{512, 512, 512}));
}

TEST_F(Dravel4202Sender, StatusTwoEndsAtOnce) {
    // Status 2 ends the call with DEV_TIMEOUT at once, even though an answer is scripted next.
    blocks = {dravel::Answer(9, 2, {}), dravel::Answer(9, 0, {0x90, 0x00})};
    CmdSet_UKeyEx reply;
    EXPECT_EQ(Apdu(9, &reply), COSRet::DEV_TIMEOUT);
    EXPECT_EQ(reads.size(), 1u);
}

TEST_F(Dravel4202Sender, LongAnswerIsReadAgainWhole) {
    const Bytes payload = DravelFill(1000);
    // 600 payload bytes plus the 12-byte header make 612, written as 1,024 bytes. The answer of
    // 1,000 plus 12 makes 1,012. The first 512-byte read shows its length, and the answer is then
    // read again whole in 1,024 bytes.
    blocks = {dravel::Answer(9, 0, payload)};
    CmdSet_BinStream reply;
    ASSERT_EQ(Stream(9, DravelFill(600), &reply), COSRet::OK);
    EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen), payload);
    EXPECT_EQ(reads, (std::vector<size_t>{512, 1024}));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].size(), 1024u);
}

TEST_F(Dravel4202Sender, ForeignIdByKind) {
    // The single block repeats for every read, so the APDU and the stream both see id 10 against
    // the id 9 they sent.
    blocks = {dravel::Answer(10, 0, {0x90, 0x00})};
    CmdSet_UKeyEx apdu;
    EXPECT_EQ(Apdu(9, &apdu), COSRet::OK);
    CmdSet_BinStream stream;
    EXPECT_EQ(Stream(9, {1}, &stream), COSRet::RECEIVE_DATA_INVALID);
    // A one-byte payload cannot hold an SW, so the APDU answer is refused.
    blocks = {dravel::Answer(9, 0, {0x90})};
    EXPECT_EQ(Apdu(9, &apdu), COSRet::RECEIVE_DATA_INVALID);
}

TEST_F(Dravel4202Sender, TimeOutOnTheInjectedClock) {
    blocks = {Bytes(512, 0)};
    // Each look moves the shared clock on by 300,000 ms from 0.
    qvtest::TestClock::Start(0, 300000);
    sender.m_clock = qvtest::TestClock::Read;
    CmdSet_UKeyEx reply;
    EXPECT_EQ(Apdu(9, &reply), COSRet::DEV_TIMEOUT);
    // Polls at 300,000, 600,000 and 900,000 ms; 1,200,000 is past the bound.
    EXPECT_EQ(reads.size(), 3u);
    // This sender supports only the combined sendCommand. sendOutput and sendInput answer
    // NOT_SUPPORTED even when given null arguments.
    EXPECT_EQ(sender.sendOutput(handle, nullptr, nullptr, nullptr, nullptr, nullptr), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(sender.sendInput(handle, nullptr, nullptr, nullptr, nullptr, nullptr), COSRet::NOT_SUPPORTED);
}

TEST_F(Dravel4202Sender, TooLongPayloadIsNotSent) {
    CmdSet_BinStream reply;
    // The length is refused before the write, so the responder records nothing.
    EXPECT_EQ(Stream(9, Bytes(0x10000, 1), &reply), COSRet::DATA_LEN_ERROR);
    EXPECT_TRUE(written.empty());
}

}  // namespace
