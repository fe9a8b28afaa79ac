// Mass-storage CDB framer and sender against the fake transport: the
// transfer bytes of each body kind (checked with the test codec written apart
// from the framer), the status poll, the answer read in whole blocks and
// unwrapped, and the refusals of lengths that do not fit.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_CommMassEx.h"
#include "COSAPI/commands/CmdProtocal_CommMassEx.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_OstrelEx.h"
#include "COSAPI/commands/CmdSet_UKeyBin.h"
#include "byte_runs.h"
#include "commmassex_codec.h"
#include "fake_transport.h"
#include "test_clock.h"

namespace {

namespace massex = qvtest::massex;
using qvtest::Cat;
using qvtest::Counting;
using qvtest::FakeTransport;
using Bytes = std::vector<uint8_t>;
using massex::Mode;

constexpr _DEV_DEVTYPE kMassExDevType = 130;

// A sender on a fake transport opened through the device I/O registry.
class Line {
public:
    // The connect is checked with EXPECT rather than ASSERT, so a failed connect is reported but
    // the test goes on; m_handle starts as nullptr, and the destructor then disconnects only if
    // the connect set a handle.
    Line() : m_fake(kMassExDevType, {"mass0"}) {
        const _DEVIO_ENUM_ELEMENT e = m_fake.Element("mass0");
        EXPECT_EQ(DeviceIo_Connect_Ex(&e, nullptr, &m_handle), DevIoRet::OK);
    }
    ~Line() {
        // The result of the disconnect is dropped, since a destructor has no way to report it.
        if (m_handle != nullptr) (void)DeviceIo_DisConnect_Ex(m_handle, nullptr);
    }
    void* handle() { return m_handle; }
    FakeTransport& fake() { return m_fake; }

private:
    // The fake keeps a record of every transfer; the tests read that record back through Sends().
    FakeTransport m_fake;
    // Stays nullptr until DeviceIo_Connect_Ex fills it in.
    void* m_handle = nullptr;
};

// The sender with a test clock that steps a second per look and no pause.
class MassExSteppedSender : public BaseAPIEx_CommMassEx {
public:
    MassExSteppedSender() {
        // With no pause between polls, a poll loop runs as fast as the test clock lets it.
        m_pollPauseMs = 0;
        // TestClock is used through static calls, so its state is shared. Building this sender
        // restarts the clock at 0, moving 1,000 ms on each read.
        qvtest::TestClock::Start(0, 1000);
        m_clock = qvtest::TestClock::Read;
    }
};

// Commands of the tables.
std::unique_ptr<CmdSet> OstrelEx(const Bytes& data) {
    auto c = std::make_unique<CmdSet_OstrelEx>();
    // Empty data is passed as nullptr with a length of 0, rather than as the data() of an empty
    // vector.
    EXPECT_EQ(c->compose(0x01, 0x02, 0x03, data.empty() ? nullptr : data.data(), data.size()), COSRet::OK);
    return c;
}

// The APDU keeps a pointer to its data: the command holds them.
struct ApduCommand : CmdSet_UKeyEx {
    // compose keeps a pointer into these bytes, so they must live as long as the command. MassApdu
    // composes from this copy, not from its argument, because in the table lambdas the argument is
    // a temporary.
    Bytes data;
};

std::unique_ptr<CmdSet> MassApdu(const Bytes& data) {
    auto c = std::make_unique<ApduCommand>();
    c->data = data;
    // With no data, the four-argument compose builds an APDU that has no data field. Otherwise the
    // six-argument form points at the copy held in c->data.
    if (data.empty()) {
        EXPECT_EQ(c->compose(0x80, 0xCA, 0x01, 0x02), COSRet::OK);
    } else {
        EXPECT_EQ(c->compose(0x80, 0xCA, 0x01, 0x02, c->data.data(), c->data.size()), COSRet::OK);
    }
    return c;
}

// A refused row expects an empty body and a block count of 0, and no transfer at all.
struct WriteRow {
    const char* name;
    std::function<std::unique_ptr<CmdSet>()> command;
    uint32_t code;
    Bytes body;  // what the blocks must hold (before the zero fill)
    // The number of 512-byte blocks the transfer carries once the body is zero-filled.
    uint16_t blocks;
};

// Kept at namespace scope, so the 40 bytes (0x20 upwards) outlive every stream command composed
// from them.
const Bytes kStream = Counting(40, 0x20);

// Built on first use: the codec's magic is a global of another file.
const std::vector<WriteRow>& Writes() {
    // With no data, the extended Ostrel body is 17 bytes. So 495 data bytes fill one 512-byte
    // block exactly, and 496 spill one byte into a second block. The APDU body is the four header
    // bytes, a zero byte, a two-byte Lc and the data, all wrapped by LengthBody.
    static const std::vector<WriteRow> rows = {
        {"extended Ostrel, no data: 17 bytes ending 78 77, one block",
         [] { return OstrelEx({}); },
         COSRet::OK,
         {'K', 'W', 'O', 'D', 0xC0, 0x00, 0x00, 0x55, 0xAA, 0x00, 0x01, 0x02, 0x03, 0x00, 0x00, 0x78, 0x77},
         1},
        {"extended Ostrel body of exactly 512 bytes", [] { return OstrelEx(Counting(495, 1)); }, COSRet::OK,
         massex::OstrelExBody(1, 2, 3, Counting(495, 1)), 1},
        {"extended Ostrel body of 513 bytes takes two blocks", [] { return OstrelEx(Counting(496, 1)); }, COSRet::OK,
         massex::OstrelExBody(1, 2, 3, Counting(496, 1)), 2},
        {"APDU behind its length",
         [] {
             return MassApdu({0xAA, 0xBB});
         },
         COSRet::OK, massex::LengthBody({0x80, 0xCA, 0x01, 0x02, 0x00, 0x00, 0x02, 0xAA, 0xBB}), 1},
        {"byte stream behind its length",
         [] {
             auto c = std::make_unique<CmdSet_BinStream>();
             EXPECT_EQ(c->compose(kStream.data(), kStream.size()), COSRet::OK);
             // The row's std::function returns the base pointer type, so the stream command is
             // handed back as a unique_ptr<CmdSet>.
             return std::unique_ptr<CmdSet>(std::move(c));
         },
         COSRet::OK, massex::LengthBody(kStream), 1},
        // Length fields of two bytes: a longer body is refused, nothing sent.
        {"extended Ostrel data of 65,536 bytes",
         [] { return OstrelEx(Bytes(65536, 0x11)); },
         COSRet::DATA_LEN_ERROR,
         {},
         0},
        {"APDU of 70,000 bytes", [] { return MassApdu(Bytes(70000, 0x22)); }, COSRet::DATA_LEN_ERROR, {}, 0},
    };
    return rows;
}

TEST(CommMassExSender, WriteTable) {
    // Each row gets a fresh Line and sender, so Sends() holds only the transfers of that row.
    for (const WriteRow& row : Writes()) {
        SCOPED_TRACE(row.name);
        Line line;
        BaseAPIEx_CommMassEx sender;
        ProtocalParam_CommMassEx param;
        param.m_mode = ProtocalParam_CommMassEx::MODE_DATA;  // the sender writes in mode 0 whatever the block says
        const auto cmd = row.command();
        // An ASSERT failure here returns from the whole test, so the rows after a broken row are
        // not run.
        ASSERT_EQ(sender.sendOutput(line.handle(), nullptr, nullptr, nullptr, &param, cmd.get()), row.code);
        const auto sends = line.fake().Sends();
        // A refused length must be caught before any transfer, so the fake must have seen nothing.
        if (row.code != COSRet::OK) {
            EXPECT_TRUE(sends.empty());
            continue;
        }
        ASSERT_EQ(sends.size(), 1u);
        EXPECT_EQ(sends[0].direction, DEVIO_DIRECTION_WRITE);
        // A plain write asks for no reply bytes.
        EXPECT_EQ(sends[0].recvCapacity, 0u);
        // Transfer comes from the test codec, so the framer's bytes are checked against an
        // encoding written apart from it.
        EXPECT_EQ(sends[0].sent, massex::Transfer(Mode::Write, row.body));
        // The header before the blocks is 17 bytes. One block gives 17 + 512 = 529, the golden
        // size checked after the loop.
        EXPECT_EQ(sends[0].sent.size(), 17u + 512u * row.blocks);
        massex::Request req;
        std::string why;
        // DecodeTransfer parses the bytes on its own and puts the reason for any refusal in why,
        // which the failure message prints.
        ASSERT_TRUE(massex::DecodeTransfer(sends[0].sent, &req, &why)) << why;
        EXPECT_EQ(req.blocks, row.blocks);
        EXPECT_EQ(param.m_mode, ProtocalParam_CommMassEx::MODE_DATA) << "the caller's block is not changed";
    }
    // The Part's golden transfer: CDB FF 01 00 00 00 00 00 00 01 and seven 00, 529 bytes.
    const Bytes cdb = {0xFF, 0x01, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0};
    // Pins the codec itself to fixed bytes, so a fault shared by codec and framer would still
    // show.
    EXPECT_EQ(massex::Cdb(Mode::Write, 1), cdb);
    // Row 0's 17-byte body is zero-filled to one 512-byte block behind the 17-byte header: 17 +
    // 512 = 529.
    EXPECT_EQ(massex::Transfer(Mode::Write, Writes()[0].body).size(), 529u);
}

// The framer refuses a mode other than write, status and data.
TEST(CommMassExFramer, ModesAndRefusals) {
    CmdProtocal_CommMassEx framer;
    ProtocalParam_CommMassEx p;
    // wrapCmd takes the generic parameter type, so the mode-specific block is passed through it.
    auto* param = reinterpret_cast<ProtocalParam*>(&p);
    const auto cmd = OstrelEx({});
    uint64_t len = 0;
    // Mode 3 is outside the three known modes. A null parameter block, a null command, and (in
    // status mode) a null length pointer are refused the same way.
    p.m_mode = 3;
    EXPECT_EQ(framer.wrapCmd(nullptr, param, cmd.get(), nullptr, &len), COSRet::ARGUMENTBAD);
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, cmd.get(), nullptr, &len), COSRet::ARGUMENTBAD);
    EXPECT_EQ(framer.wrapCmd(nullptr, param, nullptr, nullptr, &len), COSRet::ARGUMENTBAD);
    p.m_mode = ProtocalParam_CommMassEx::MODE_STATUS;
    EXPECT_EQ(framer.wrapCmd(nullptr, param, cmd.get(), nullptr, nullptr), COSRet::ARGUMENTBAD);
    // With a null output buffer, wrapCmd only reports the size it needs. In status mode it also
    // sets m_expectedLen to 16, the size of the status block that ReadTable sees being read.
    ASSERT_EQ(framer.wrapCmd(nullptr, param, cmd.get(), nullptr, &len), COSRet::OK);
    EXPECT_EQ(len, 17u);
    EXPECT_EQ(p.m_expectedLen, 16u);
    p.m_mode = ProtocalParam_CommMassEx::MODE_DATA;
    // A data read of 600 bytes rounds up to whole blocks: two blocks of 512, so m_expectedLen
    // becomes 1,024 and the CDB asks for 2 blocks.
    p.m_expectedLen = 600;
    // out is sized from the status-mode length of 17, and the data-mode transfer fits in the same
    // 17 bytes.
    Bytes out(len);
    ASSERT_EQ(framer.wrapCmd(nullptr, param, cmd.get(), out.data(), &len), COSRet::OK);
    EXPECT_EQ(out, massex::DataTransfer(2));
    EXPECT_EQ(p.m_expectedLen, 1024u);
    CmdSet_UKeyBin other;
    // A command kind the framer has no body for is refused with CMDSET_UNSUPPORT, not ARGUMENTBAD.
    EXPECT_EQ(framer.wrapCmd(nullptr, param, &other, nullptr, &len), COSRet::CMDSET_UNSUPPORT);
}

// One exchange: what the status and data reads answer, and what comes of it.
struct ReadRow {
    const char* name;
    bool apdu;                 // the command is an APDU (else extended Ostrel 01 02 03)
    std::vector<Bytes> reads;  // the replies of the reads, in order
    uint32_t code;
    std::vector<uint16_t> dataBlocks;  // block count of each data read (after the status reads)
    // Counts every status read, the not-ready ones included.
    size_t statusReads;
    Bytes replyData;  // OK: the data delivered
    // cls and status are checked only for Ostrel rows, and are checked even when the call fails.
    // sw is checked only for APDU rows that succeed.
    uint8_t cls = 0, status = 0;
    uint16_t sw = 0;
};

// Overwrites the two-byte big-endian n of an Ostrel answer in place. n sits at offsets 13 and 14,
// after the five magic bytes, the two-byte LEN and six more bytes. For example, n = 5 stores 0x00,
// 0x05.
Bytes WithN(Bytes answer, uint16_t n) {
    answer[5 + 2 + 6] = static_cast<uint8_t>(n >> 8);
    answer[5 + 2 + 7] = static_cast<uint8_t>(n);
    return answer;
}

const std::vector<ReadRow>& Reads() {
    // These locals are built on every call, but they are used only on the first call, when the
    // static table is set up.
    const Bytes payload495 = Counting(495, 0x30);
    const Bytes payload583 = Counting(583, 0x40);
    const Bytes apdu600 = massex::ApduAnswer(Counting(591, 0x50), 0x9000);  // 5 + 2 + 591 + 2 = 600
    // An Ostrel answer carries 17 bytes around its payload: 495 payload bytes give 512, 583 give
    // 600, no payload gives 17 and four bytes give 21. A data read asks for L rounded up to whole
    // blocks, so an L of 600 reads 2 blocks (1,024 bytes). The 0x80 bit of the class byte is not
    // kept: 0x85 gives class 5 and 0x83 gives class 3.
    static const std::vector<ReadRow> rows = {
        {"not ready, then 512 bytes: one block",
         false,
         {massex::StatusBlock(0x00, 0),
          {0x01, 0x00, 0x00, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
          massex::OstrelExAnswer(0x01, 0x00, payload495)},
         COSRet::OK,
         {1},
         2,
         payload495,
         1,
         0},
        {"600 bytes: 1,024 read, the first 600 unwrapped",
         true,
         {massex::StatusBlock(0x01, 600), Cat(apdu600, Bytes(424, 0x6A))},
         COSRet::OK,
         {2},
         1,
         Counting(591, 0x50),
         0,
         0,
         0x9000},
        {"extended Ostrel answer of 600 bytes",
         false,
         {massex::StatusBlock(0x01, 600), massex::OstrelExAnswer(0x02, 0x07, payload583)},
         COSRet::OK,
         {2},
         1,
         payload583,
         2,
         7},
        {"APDU answer KWOD C0 00 04 AA BB 90 00",
         true,
         {massex::StatusBlock(0x01, 11), {'K', 'W', 'O', 'D', 0xC0, 0x00, 0x04, 0xAA, 0xBB, 0x90, 0x00}},
         COSRet::OK,
         {1},
         1,
         {0xAA, 0xBB},
         0,
         0,
         0x9000},
        {"class byte 85 gives class 5",
         false,
         {massex::StatusBlock(0x01, 17), massex::OstrelExAnswer(0x85, 0x00, {})},
         COSRet::OK,
         {1},
         1,
         {},
         5,
         0},
        {"state 02", false, {massex::StatusBlock(0x02, 16)}, COSRet::RECEIVE_DATA_INVALID, {}, 1, {}},
        {"short status block", false, {Bytes(15, 0x01)}, COSRet::RECEIVE_DATA_INVALID, {}, 1, {}},
        // Mended: an announced length past the receive buffer is not read.
        {"L of 200,000", false, {massex::StatusBlock(0x01, 200000)}, COSRet::RECEIVE_DATA_INVALID, {}, 1, {}},
        {"L of 0", false, {massex::StatusBlock(0x01, 0)}, COSRet::RECEIVE_DATA_INVALID, {}, 1, {}},
        {"data read shorter than L",
         false,
         {massex::StatusBlock(0x01, 600), Bytes(599, 0)},
         COSRet::RECEIVE_DATA_INVALID,
         {2},
         1,
         {}},
        // Mended: n beyond the answer's bytes.
        {"n beyond the answer",
         false,
         {massex::StatusBlock(0x01, 21), WithN(massex::OstrelExAnswer(0x01, 0x00, {1, 2, 3, 4}), 5)},
         COSRet::RECEIVE_DATA_INVALID,
         {1},
         1,
         {},
         1,
         0},
        {"CRC mismatch keeps class and status",
         false,
         {massex::StatusBlock(0x01, 21), massex::OstrelExAnswer(0x83, 0x09, {1, 2, 3, 4}, 1)},
         COSRet::DEV_RESEND_COMMAND,
         {1},
         1,
         {},
         3,
         9},
        {"nonzero byte before the status",
         false,
         {massex::StatusBlock(0x01, 17), massex::OstrelExAnswer(0x01, 0x00, {}, 0, 0x01)},
         COSRet::IN_DATA_INVALID,
         {1},
         1,
         {}},
        {"another magic",
         false,
         {massex::StatusBlock(0x01, 17), massex::OstrelExAnswer(0x01, 0x00, {}, 0, 0, {'K', 'W', 'O', 'D', 0xC1})},
         COSRet::RECEIVE_DATA_INVALID,
         {1},
         1,
         {}},
        {"LEN of 9",
         false,
         {massex::StatusBlock(0x01, 7), Bytes{'K', 'W', 'O', 'D', 0xC0, 0x00, 0x09}},
         COSRet::RECEIVE_DATA_INVALID,
         {1},
         1,
         {}},
        {"APDU answer under magic and SW",
         true,
         {massex::StatusBlock(0x01, 8), Bytes(8, 'K')},
         COSRet::RECEIVE_DATA_INVALID,
         {1},
         1,
         {}},
    };
    return rows;
}

TEST(CommMassExSender, ReadTable) {
    for (const ReadRow& row : Reads()) {
        SCOPED_TRACE(row.name);
        Line line;
        // The replies are consumed in order, one for each read. The write takes none of them.
        for (const Bytes& r : row.reads) line.fake().QueueReply(r);
        BaseAPIEx_CommMassEx sender;
        ProtocalParam_CommMassEx param;
        CmdSet_OstrelEx ostrelReply;
        CmdSet_UKeyEx apduReply;
        // The reply kind decides how the data block is unwrapped: APDU answers are checked for
        // magic and SW, Ostrel answers for class, status, n and CRC.
        CmdSet* reply = row.apdu ? static_cast<CmdSet*>(&apduReply) : &ostrelReply;
        // The reply starts from empty input, so a failed row cannot show data left over from
        // before.
        ASSERT_EQ(reply->resetInData(), COSRet::OK);
        const auto cmd = row.apdu ? MassApdu({}) : OstrelEx({});
        // A mode in the caller's block changes nothing: each step sets its own.
        param.m_mode = ProtocalParam_CommMassEx::MODE_STATUS;
        // EXPECT rather than ASSERT, so the transfer checks below still run when the code is
        // wrong.
        EXPECT_EQ(sender.sendCommand(line.handle(), nullptr, nullptr, nullptr, &param, cmd.get(), reply), row.code);

        const auto sends = line.fake().Sends();
        // One write, then the status reads, then the data reads. Rows refused on the status block
        // have no data read.
        ASSERT_EQ(sends.size(), 1 + row.statusReads + row.dataBlocks.size());
        EXPECT_EQ(sends[0].direction, DEVIO_DIRECTION_WRITE);
        for (size_t i = 0; i < row.statusReads; i++) {
            const auto& s = sends[1 + i];
            EXPECT_EQ(s.direction, DEVIO_DIRECTION_READ);
            EXPECT_EQ(s.sent, massex::Transfer(Mode::Status));
            // Each status read asks for exactly the 16-byte status block.
            EXPECT_EQ(s.recvCapacity, 16u);
        }
        for (size_t i = 0; i < row.dataBlocks.size(); i++) {
            const auto& s = sends[1 + row.statusReads + i];
            EXPECT_EQ(s.direction, DEVIO_DIRECTION_READ);
            EXPECT_EQ(s.sent, massex::DataTransfer(row.dataBlocks[i]));
            // A data read asks for whole blocks, never for L itself.
            EXPECT_EQ(s.recvCapacity, 512u * row.dataBlocks[i]);
        }
        // Class and status must survive a failed unwrap. The CRC-mismatch row expects 3 and 9
        // after DEV_RESEND_COMMAND.
        if (!row.apdu) {
            EXPECT_EQ(ostrelReply.m_class, row.cls);
            EXPECT_EQ(ostrelReply.m_status, row.status);
        }
        if (row.code != COSRet::OK) continue;
        EXPECT_EQ(Bytes(reply->m_inData, reply->m_inData + reply->m_inDataLen), row.replyData);
        if (row.apdu) {
            EXPECT_EQ(apduReply.m_sw, row.sw);
        }
    }
}

TEST(CommMassExSender, FailuresAndBound) {
    // A failing write reads nothing; a failing read ends the call. Both answer the converted code.
    for (const bool failWrite : {true, false}) {
        SCOPED_TRACE(failWrite ? "write fails" : "status read fails");
        Line line;
        if (failWrite) {
            // The write itself fails, so only one transfer is recorded.
            line.fake().FailNextSend(DevIoRet::COMMUNICATE_FAIL);
        } else {
            // An empty reply with a failure code fails the first status read, after the write: two
            // transfers.
            line.fake().QueueReply({}, DevIoRet::COMMUNICATE_FAIL);
        }
        BaseAPIEx_CommMassEx sender;
        ProtocalParam_CommMassEx param;
        const auto cmd = OstrelEx({});
        CmdSet_OstrelEx reply;
        EXPECT_EQ(sender.sendCommand(line.handle(), nullptr, nullptr, nullptr, &param, cmd.get(), &reply),
                  COSCommon_DeviceIoRetConvert(DevIoRet::COMMUNICATE_FAIL));
        EXPECT_EQ(line.fake().Sends().size(), failWrite ? 1u : 2u);
    }
    // A device that never gets ready: DEV_TIMEOUT once 999,999 ms have passed.
    {
        Line line;
        // Every read answers "not ready" with L of 0, so the poll can end only on the clock.
        line.fake().SetResponder([](const FakeTransport::Transfer& t, Bytes& reply) {
            if (t.direction == DEVIO_DIRECTION_READ) reply = massex::StatusBlock(0x00, 0);
            return uint32_t(DevIoRet::OK);
        });
        MassExSteppedSender sender;
        ProtocalParam_CommMassEx param;
        CmdSet_OstrelEx reply;
        // sendInput only polls and reads; it does no write, so every recorded transfer is a status
        // read.
        EXPECT_EQ(sender.sendInput(line.handle(), nullptr, nullptr, nullptr, &param, &reply), COSRet::DEV_TIMEOUT);
        EXPECT_EQ(line.fake().Sends().size(), 999u) << "one status read per second of the test clock";
    }
    BaseAPIEx_CommMassEx sender;
    const auto cmd = OstrelEx({});
    CmdSet_OstrelEx reply;
    ProtocalParam_CommMassEx param;
    // Each of these calls passes a null handle and never reaches a transport. A null parameter
    // block or a null reply is refused before any I/O.
    EXPECT_EQ(sender.sendOutput(nullptr, nullptr, nullptr, nullptr, nullptr, cmd.get()), COSRet::ARGUMENTBAD);
    EXPECT_EQ(sender.sendInput(nullptr, nullptr, nullptr, nullptr, nullptr, &reply), COSRet::ARGUMENTBAD);
    EXPECT_EQ(sender.sendInput(nullptr, nullptr, nullptr, nullptr, &param, nullptr), COSRet::ARGUMENTBAD);
}

}  // namespace
