// One-transfer framers and senders: the Bluetooth module framer (streams,
// module commands, prepared frames), the CCore TF-card framer (streams,
// extended APDUs and their status word), the crypt store that frames nothing;
// each sender's one transfer over the fake transport.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_Bluetooth.h"
#include "COSAPI/commands/CmdProtocal_Bluetooth.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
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

// Device type under which the fake transport registers; SetUp connects to the device through it.
constexpr _DEV_DEVTYPE kOneTransferDevType = 39;

// Uses the two-call rule: a null output asks for the size, then a buffer of exactly that size is
// filled, so the second call must report the same length.
uint32_t WrapInto(CmdProtocal& framer, const CmdSet& cmd, Bytes* out) {
    uint64_t need = 0;
    // Neither framer here needs a context or a parameter block, so both are passed as null.
    uint32_t ret = framer.wrapCmd(nullptr, nullptr, &cmd, nullptr, &need);
    if (ret != COSRet::OK) return ret;
    // The 0xCC fill makes any byte the framer fails to write show up in the comparison.
    out->assign(need, 0xCC);
    uint64_t len = need;
    ret = framer.wrapCmd(nullptr, nullptr, &cmd, out->data(), &len);
    EXPECT_EQ(len, need);
    return ret;
}

TEST(OneTransferFramers, WrapEveryKind) {
    CmdProtocal_Bluetooth bluetooth;
    CmdProtocal_CCore ccore;
    const Bytes three = {0x11, 0x22, 0x33};
    // A stream goes out unchanged through both framers, and an empty stream gives an empty frame.
    CmdSet_BinStream stream;
    stream.compose(three.data(), three.size());
    CmdSet_BinStream empty;
    const Bytes a = {0x41};
    CmdSet_SModule config;
    // Command byte 0x50 with one data byte gives the golden frame below: header EF 01 FF FF 00 00
    // 00 02, body 50 41, then CRC 80 7A, with the length byte 02 counting both body bytes.
    config.compose(0x50, a.data(), a.size());
    const Bytes nine = Counting(9, 0xE0);
    CmdSet_SModuleBin prepared;
    prepared.compose(nine.data(), nine.size());
    // The expected CRC covers only the last byte: the framer treats the first eight bytes of a
    // prepared frame as header and appends a Kermit CRC over the rest, one byte here.
    const uint16_t crc = Crc16Kermit(Bytes(nine.end() - 1, nine.end()));
    CmdSet_UKeyEx case1;
    case1.compose(0x80, 0x20, 0x00, 0x00);
    CmdSet_UKeyEx case3;
    // The expected case-3 frame uses the extended form: Lc as 00 followed by the two-byte length
    // 00 03, then the data.
    case3.compose(0x80, 0x20, 0x00, 0x00, three.data(), three.size());
    struct Case {
        const char* what;
        CmdProtocal& framer;
        const CmdSet& cmd;
        Bytes frame;
    } cases[] = {
        {"Bluetooth stream", bluetooth, stream, three},
        {"Bluetooth empty stream", bluetooth, empty, {}},
        {"Bluetooth module command",
         bluetooth,
         config,
         {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x02, 0x50, 0x41, 0x80, 0x7A}},
        {"Bluetooth prepared frame of 9 bytes", bluetooth, prepared,
         Cat(nine, {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)})},
        {"CCore stream", ccore, stream, three},
        {"CCore empty stream", ccore, empty, {}},
        {"CCore case-1 APDU", ccore, case1, {0x80, 0x20, 0x00, 0x00}},
        {"CCore case-3 APDU", ccore, case3, {0x80, 0x20, 0x00, 0x00, 0x00, 0x00, 0x03, 0x11, 0x22, 0x33}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out;
        ASSERT_EQ(WrapInto(c.framer, c.cmd, &out), COSRet::OK);
        EXPECT_EQ(out, c.frame);
    }
}

TEST(OneTransferFramers, RefuseWhatTheyCannotFrame) {
    CmdProtocal_Bluetooth bluetooth;
    CmdProtocal_CCore ccore;
    CmdProtocal_CCoreCryptStore store;
    const Bytes eight = Counting(8);
    // An 8-byte prepared frame holds no body after its header and is refused as an argument fault.
    CmdSet_SModuleBin shortFrame;
    shortFrame.compose(eight.data(), eight.size());
    // Together with the command byte, 65,536 text bytes make a body longer than 65,535 bytes.
    const std::string text(0x10000, 'x');  // a long printer text
    CmdSet_SModule longText;
    longText.compose(0x50, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    CmdSet_UKeyEx apdu;
    apdu.compose(0x80, 0x20, 0x00, 0x00);
    CmdSet_BinStream stream;
    stream.compose(eight.data(), eight.size());
    // 64 bytes cannot hold the long text, yet that case expects DATA_LEN_ERROR, so the length
    // limit is checked before the buffer size.
    Bytes out(64);
    uint64_t len = out.size();
    struct Case {
        const char* what;
        CmdProtocal& framer;
        const CmdSet* cmd;
        uint32_t code;
    } cases[] = {
        {"Bluetooth prepared frame of 8 bytes", bluetooth, &shortFrame, COSRet::ARGUMENTBAD},
        {"Bluetooth body over 65,535 bytes", bluetooth, &longText, COSRet::DATA_LEN_ERROR},
        {"Bluetooth APDU", bluetooth, &apdu, COSRet::CMDSET_UNSUPPORT},
        {"CCore module command", ccore, &longText, COSRet::CMDSET_UNSUPPORT},
        {"null command", ccore, nullptr, COSRet::ARGUMENTBAD},
        {"crypt store", store, &stream, COSRet::CMDSET_UNSUPPORT},
        {"crypt store, null command", store, nullptr, COSRet::ARGUMENTBAD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A framer may write a length back, so len is reset before each case.
        len = out.size();
        EXPECT_EQ(c.framer.wrapCmd(nullptr, nullptr, c.cmd, out.data(), &len), c.code);
    }
    // Three bytes are one short of the four-byte case-1 APDU; the refusal must leave len unchanged
    // rather than raise it to the need.
    len = 3;
    EXPECT_EQ(ccore.wrapCmd(nullptr, nullptr, &apdu, out.data(), &len), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 3u) << "length not written back";
    CmdSet_BinStream reply;
    // The crypt store frames no reply either, so unwrap is refused like wrap.
    EXPECT_EQ(store.unwrapCmd(nullptr, nullptr, eight.data(), eight.size(), &reply), COSRet::CMDSET_UNSUPPORT);
}

TEST(OneTransferFramers, UnwrapRepliesAndRefuseBrokenOnes) {
    CmdProtocal_Bluetooth bluetooth;
    CmdProtocal_CCore ccore;
    // A module reply carries one status byte in its body; even the nonzero 0x0B unwraps as OK,
    // with the byte in m_status and no data.
    const Bytes status = EncodeFrame({0x00});
    const Bytes refused = EncodeFrame({0x0B});
    Bytes badCrc = status;
    badCrc.back() ^= 0xFF;
    const Bytes prepared = EncodeFrame(Counting(20));
    Bytes pastEnd = prepared;
    pastEnd[7] = 0x40;  // announces 64 body bytes; 20 came (the CRC at the end still matches nothing)
    // In the cases, a prepared reply keeps its header in the data and loses only its two CRC
    // bytes, and is refused at 10 bytes; a CCore APDU reply gives its last two bytes as m_sw and
    // the rest as data, so one byte alone is refused.
    struct Case {
        const char* what;
        CmdProtocal& framer;
        const char* kind;
        Bytes in;
        uint32_t code;
        Bytes data;
        int status;  // module status byte or status word; -1 none
    } cases[] = {
        {"Bluetooth module status", bluetooth, "smodule", status, COSRet::OK, {}, 0x00},
        {"Bluetooth module refusal", bluetooth, "smodule", refused, COSRet::OK, {}, 0x0B},
        {"Bluetooth module wrong CRC", bluetooth, "smodule", badCrc, COSRet::RECEIVE_DATA_INVALID, {}, -1},
        {"Bluetooth prepared reply", bluetooth, "bin", prepared, COSRet::OK,
         Bytes(prepared.begin(), prepared.end() - 2), -1},
        {"Bluetooth prepared reply of 10 bytes",
         bluetooth,
         "bin",
         Bytes(prepared.begin(), prepared.begin() + 10),
         COSRet::ARGUMENTBAD,
         {},
         -1},
        {"Bluetooth prepared reply past its bytes", bluetooth, "bin", pastEnd, COSRet::RECEIVE_DATA_INVALID, {}, -1},
        {"Bluetooth empty stream", bluetooth, "stream", {}, COSRet::OK, {}, -1},
        {"CCore status word alone", ccore, "apdu", {0x63, 0xC3}, COSRet::OK, {}, 0x63C3},
        {"CCore data and status word", ccore, "apdu", {0xAA, 0x90, 0x00}, COSRet::OK, {0xAA}, 0x9000},
        {"CCore one byte", ccore, "apdu", {0x90}, COSRet::RECEIVE_DATA_INVALID, {}, -1},
        {"CCore stream", ccore, "stream", {0x01, 0x02}, COSRet::OK, {0x01, 0x02}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CmdSet_SModule smodule;
        CmdSet_SModuleBin bin;
        CmdSet_BinStream stream;
        CmdSet_UKeyEx apdu;
        const std::string kind = c.kind;
        // Picks the reply object matching the kind; each loop pass builds fresh replies, so no
        // earlier case's data remains.
        CmdSet* reply = kind == "smodule" ? static_cast<CmdSet*>(&smodule)
                        : kind == "bin"   ? static_cast<CmdSet*>(&bin)
                        : kind == "apdu"  ? static_cast<CmdSet*>(&apdu)
                                          : static_cast<CmdSet*>(&stream);
        // The reply gets its input buffer before unwrapping, so unwrapped data has somewhere to
        // go.
        ASSERT_EQ(reply->resetInData(), COSRet::OK);
        const Bytes in = c.in.empty() ? Bytes(1) : c.in;  // received bytes are never null
        ASSERT_EQ(c.framer.unwrapCmd(nullptr, nullptr, in.data(), c.in.size(), reply), c.code);
        // A refused reply has no data or status to check.
        if (c.code != COSRet::OK) continue;
        EXPECT_EQ(ReplyData(*reply), c.data);
        if (kind == "smodule") {
            EXPECT_EQ(smodule.m_status, c.status);
        }
        if (kind == "apdu") {
            EXPECT_EQ(apdu.m_sw, c.status);
        }
    }
}

// ---- senders ----

class OneTransferSenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const _DEVIO_ENUM_ELEMENT e = fake.Element("fake0");
        // Every sender test runs over this one connected handle to the fake device.
        ASSERT_EQ(DeviceIo_Connect_Ex(&e, nullptr, &handle), DevIoRet::OK);
    }
    void TearDown() override {
        // The handle stays null if the connect in SetUp failed, and only a connected handle is
        // closed.
        if (handle != nullptr) (void)DeviceIo_DisConnect_Ex(handle, nullptr);
    }

    FakeTransport fake{kOneTransferDevType};
    void* handle = nullptr;
};

// The CCore sender must carry the APDU out and its reply back in one transfer, using the caller's
// direction word.
TEST_F(OneTransferSenderTest, CarriesCommandAndReplyInOneTransfer) {
    BaseAPIEx_CCore ccore;
    ProtocalParam_CCore param;
    CmdSet_UKeyEx apdu;
    apdu.compose(0x80, 0x20, 0x00, 0x00);
    CmdSet_UKeyEx reply;
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    fake.QueueReply({0xAA, 0x90, 0x00});
    _cosDeviceContext ctx{};
    ctx.direction = 7;
    ASSERT_EQ(ccore.sendCommand(handle, &ctx, nullptr, nullptr, &param, &apdu, &reply), COSRet::OK);
    EXPECT_EQ(ReplyData(reply), Bytes({0xAA}));
    EXPECT_EQ(reply.m_sw, 0x9000);
    auto sends = fake.Sends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].sent, Bytes({0x80, 0x20, 0x00, 0x00}));
    EXPECT_EQ(sends[0].direction, 7u) << "the caller's direction word goes as it is";
    // The transport is offered CMDSET_INDATA_SIZE bytes for the reply.
    EXPECT_EQ(sends[0].recvCapacity, size_t(CMDSET_INDATA_SIZE));

    BaseAPIEx_Bluetooth bluetooth;
    ProtocalParam_Bluetooth bparam;
    const Bytes bytes = {0x01, 0x02};
    CmdSet_BinStream stream;
    stream.compose(bytes.data(), bytes.size());
    CmdSet_BinStream out;
    ASSERT_EQ(out.resetInData(), COSRet::OK);
    // A transport timeout on the single transfer comes back converted to COSRet::DEV_TIMEOUT.
    fake.FailNextSend(DevIoRet::TIMEOUT);
    EXPECT_EQ(bluetooth.sendCommand(handle, nullptr, nullptr, nullptr, &bparam, &stream, &out), COSRet::DEV_TIMEOUT);
}

// The crypt store sends and receives no bytes: only the context's request code and block pointer
// reach the transport, and the pointer arrives as the same address.
TEST_F(OneTransferSenderTest, CryptStoreHandsOverTheContextAlone) {
    BaseAPIEx_CCoreCryptStore store;
    ProtocalParam_CCoreCryptStore param;
    uint64_t block = 0;
    _cosDeviceContext ctx{};
    ctx.requestCode = 2;
    ctx.requestBlock = &block;
    // Null command and reply are accepted here, while the store's framer refuses a null command.
    ASSERT_EQ(store.sendCommand(handle, &ctx, nullptr, nullptr, &param, nullptr, nullptr), COSRet::OK);
    auto sends = fake.Sends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_TRUE(sends[0].sent.empty());
    EXPECT_EQ(sends[0].recvCapacity, 0u);
    EXPECT_EQ(sends[0].requestCode, 2u);
    EXPECT_EQ(sends[0].requestBlock, &block);
    fake.FailNextSend(DevIoRet::TIMEOUT);
    EXPECT_EQ(store.sendCommand(handle, &ctx, nullptr, nullptr, &param, nullptr, nullptr), COSRet::DEV_TIMEOUT);
}

// All three senders refuse separate output and input calls with NOT_SUPPORTED, even with null
// arguments, and no transfer is recorded.
TEST_F(OneTransferSenderTest, OfferOnlyTheCombinedExchange) {
    BaseAPIEx_Bluetooth bluetooth;
    BaseAPIEx_CCore ccore;
    BaseAPIEx_CCoreCryptStore store;
    EXPECT_EQ(bluetooth.sendOutput(handle, nullptr, nullptr, nullptr, nullptr, nullptr), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(bluetooth.sendInput(handle, nullptr, nullptr, nullptr, nullptr, nullptr), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(ccore.sendOutput(handle, nullptr, nullptr, nullptr, nullptr, nullptr), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(ccore.sendInput(handle, nullptr, nullptr, nullptr, nullptr, nullptr), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(store.sendOutput(handle, nullptr, nullptr, nullptr, nullptr, nullptr), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(store.sendInput(handle, nullptr, nullptr, nullptr, nullptr, nullptr), COSRet::NOT_SUPPORTED);
    EXPECT_TRUE(fake.Sends().empty());
}

}  // namespace
