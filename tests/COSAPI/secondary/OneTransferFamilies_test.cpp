// The one-transfer families through the facade over the fake transport: the
// Bluetooth keyboard (42) and printer (69), the CCore TF card (39, 43) with
// its PIN and key-store objects, the CCore block disk (44).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/commands/FrameBuffer.h"
#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/commands/RecvParser_SModule.h"
#include "COSAPI/device/DevAPI_OneTransfer.h"
#include "COSAPI/secondary/AuthAPI_CCoreTF.h"
#include "COSAPI/secondary/DiskAPI_CCoreBlockDisk.h"
#include "COSAPI/secondary/KVRWAPI_CCoreTF.h"
#include "COSAPI/secondary/PrinterAPI_BluetoothPrinter.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "byte_runs.h"
#include "fake_transport.h"
#include "module_frame_codec.h"

using namespace qvtest;

namespace {

// A reply holding only the success status word. TF-card cases queue it for commands that should
// return 0, and replies that carry data append it after their body.
const Bytes kOneTransferOk = {0x90, 0x00};

// Each test opens one connection through Open, and may reopen it with another COS type. TearDown
// closes whatever is still open.
class OneTransferTest : public ::testing::Test {
protected:
    void TearDown() override { Close(); }

    // Open closes any earlier connection first, so a test's loop can reopen the facade over a new
    // fake with a different COS type and device type.
    void Open(_COSAPI_COSTYPE cosType, _DEV_DEVTYPE devType) {
        Close();
        fake = std::make_unique<FakeTransport>(devType, std::vector<std::string>{"one"});
        // The fake must register its device before Connect can find it. ASSERT_* inside this
        // helper returns only from Open, though the failure is still recorded for the test.
        ASSERT_EQ(fake->registerResult(), DevIoRet::OK);
        _COSAPI_ENUM_ELEMENT element;
        // The element is zeroed so that every field except the COS type and the name reads as
        // zero.
        memset(&element, 0, sizeof(element));
        element.cosType = cosType;
        // This name must equal the single name "one" given to the fake, or Connect finds no
        // device.
        strcpy(element.devName, "one");
        ASSERT_EQ(COSAPI_Connect(&element, nullptr, &ctx), COSRet::OK);
        // Connect's own traffic is dropped here, so Sent() in the tests holds only the commands
        // under test.
        fake->ClearTransfers();
    }
    // The connection is disconnected while the fake still exists, and only then is the fake
    // destroyed. The null check lets Close run twice, once from Open and again from TearDown.
    void Close() {
        if (ctx != nullptr) COSAPI_DisConnect(ctx, nullptr);
        ctx = nullptr;
        fake.reset();
    }
    // Gathers only the outgoing bytes of each transfer, in send order. Replies are left out.
    std::vector<Bytes> Sent() const {
        std::vector<Bytes> out;
        for (const auto& t : fake->Sends()) out.push_back(t.sent);
        return out;
    }

    // Owned by the fixture and replaced on every Open.
    std::unique_ptr<FakeTransport> fake;
    _COSAPIContext* ctx = nullptr;
};

// ---- Bluetooth ----

TEST_F(OneTransferTest, BluetoothPassThroughIsByteExact) {
    // COS 42 (keyboard) runs on device type 39 and COS 69 (printer) on 60. Both pass commands
    // through unchanged.
    for (_COSAPI_COSTYPE cos : {42u, 69u}) {
        SCOPED_TRACE(cos);
        Open(cos, cos == 42 ? 39 : 60);
        const Bytes command = {0x1B, 0x40, 0x0A};
        // Ten reply bytes, which fit the 16-byte reply buffer.
        const Bytes answer = Counting(10, 0x30);
        unsigned char reply[16];
        // Null reply buffer: the length only.
        fake->QueueReply(answer);
        unsigned long length = 0;
        // A null reply pointer returns success and reports the needed length of 10.
        ASSERT_EQ(COSAPI_SendCommand(ctx, nullptr, command.data(), command.size(), nullptr, &length), 0u);
        EXPECT_EQ(length, 10u);
        // Short buffer: refused, the length left.
        fake->QueueReply(answer);
        // 8 is less than the 10 bytes of the answer, so the call is refused.
        length = 8;
        EXPECT_EQ(COSAPI_SendCommand(ctx, nullptr, command.data(), command.size(), reply, &length),
                  COSRet::BUFFER_TOO_SMALL);
        // The refusal leaves the caller's 8 as it was instead of writing the needed 10.
        EXPECT_EQ(length, 8u);
        fake->QueueReply(answer);
        length = sizeof(reply);
        ASSERT_EQ(COSAPI_SendCommand(ctx, nullptr, command.data(), command.size(), reply, &length), 0u);
        EXPECT_EQ(Bytes(reply, reply + length), answer);
        // All three calls sent the command byte for byte, with no framing added, including the
        // call that was refused for a short buffer.
        EXPECT_EQ(Sent(), std::vector<Bytes>(3, command));
        _COSAPI_DevInfo info;
        EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, 0, &info), COSRet::NOT_SUPPORTED);
        // A null command with a nonzero length is refused as BASEAPI_INVALID without taking a
        // reply.
        EXPECT_EQ(COSAPI_SendCommand(ctx, nullptr, nullptr, 3, reply, &length), COSRet::BASEAPI_INVALID);
    }
}

// The printer configuration text goes out as a module frame whose body is the byte 0x50 followed
// by the text's characters ("abc" is 0x61 0x62 0x63).
TEST_F(OneTransferTest, PrinterConfigurationIsModuleCommand50) {
    Open(69, 60);
    // The printer API is reached through the connection's instance, not through a facade call.
    PrinterAPI* printer = ctx->instance->m_pPrinterAPI;
    ASSERT_NE(printer, nullptr);
    // Each case keeps the request the same and changes only the reply, so the expected frame is
    // checked against every outcome.
    const struct Case {
        const char* what;
        Bytes reply;
        uint32_t code;
    } cases[] = {
        {"accepted", EncodeFrame({0x00}), 0u},
        {"refused status", EncodeFrame({0x01}), RecvParser_SModule::receiveData2COSRet(0x01)},
        {"broken reply", EncodeFrame({0x00}, 0, 0x1234), COSRet::RECEIVE_DATA_INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake->ClearTransfers();
        fake->QueueReply(c.reply);
        // The frame is sent before the reply is judged, so even refused and broken replies leave
        // the same single send.
        EXPECT_EQ(printer->setPrinterConfig(ctx->hDev, nullptr, "abc"), c.code);
        EXPECT_EQ(Sent(), std::vector<Bytes>{EncodeFrame({0x50, 0x61, 0x62, 0x63})});
    }
    // A null text is refused before sending, so no reply is queued for it.
    EXPECT_EQ(printer->setPrinterConfig(ctx->hDev, nullptr, nullptr), COSRet::ARGUMENTBAD);
    char text[8];
    EXPECT_EQ(printer->getPrinterConfig(ctx->hDev, nullptr, text, sizeof(text)), COSRet::NOT_SUPPORTED);
    // A text whose body does not fit the 16-bit length is refused before it goes.
    fake->ClearTransfers();
    // 0x10000 characters is one more than 0xFFFF, the largest 16-bit length.
    const std::string longText(0x10000, 'x');
    EXPECT_EQ(printer->setPrinterConfig(ctx->hDev, nullptr, longText.c_str()), COSRet::DATA_LEN_ERROR);
    // The too-long text is refused before anything reaches the transport.
    EXPECT_TRUE(fake->Sends().empty());
}

// ---- CCore TF card: PIN ----

TEST_F(OneTransferTest, TFCardPINs) {
    const Bytes oldPin = {'1', '2', '3', '4', '5', '6'};
    const Bytes newPin = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    // COS 39 runs on device type 38 and COS 43 on device type 40. The PIN commands are expected to
    // be the same for both.
    for (auto [cos, dev] : {std::pair<_COSAPI_COSTYPE, _DEV_DEVTYPE>{39, 38}, {43, 40}}) {
        SCOPED_TRACE(cos);
        Open(cos, dev);
        // Filled by the retry-count cases. Its value is checked only after the table.
        uint64_t count = 0;
        // A case with an empty reply expects a refusal before sending, and an empty sent list.
        // Verify sends 80 20 00 00, then a three-byte length 00 00 06 for the six PIN bytes.
        const struct Case {
            const char* what;
            std::function<uint32_t()> run;
            Bytes reply;
            uint32_t code;
            std::vector<Bytes> sent;
        } cases[] = {
            {"verify",
             [&] { return COSAPI_VerifyPIN(ctx, nullptr, 0, oldPin.data(), oldPin.size()); },
             kOneTransferOk,
             0u,
             {Cat({0x80, 0x20, 0x00, 0x00, 0x00, 0x00, 0x06}, oldPin)}},
            {"verify refused",
             [&] { return COSAPI_VerifyPIN(ctx, nullptr, 0, oldPin.data(), oldPin.size()); },
             {0x63, 0xC2},
             COSRet::DEV_PIN_VERIFY_FAIL,
             {Cat({0x80, 0x20, 0x00, 0x00, 0x00, 0x00, 0x06}, oldPin)}},
            {"empty PIN",
             [&] { return COSAPI_VerifyPIN(ctx, nullptr, 0, oldPin.data(), 0); },
             {},
             COSRet::RECV_PARSER_INVALID,
             {}},
            {"PIN of 33 bytes",
             [&] {
                 // Both 0 and 33 bytes are refused with RECV_PARSER_INVALID and nothing is sent,
                 // while the 6- and 8-byte PINs go out.
                 const Bytes pin(33, '7');
                 return COSAPI_VerifyPIN(ctx, nullptr, 0, pin.data(), pin.size());
             },
             {},
             COSRet::RECV_PARSER_INVALID,
             {}},
            {"change",
             [&] {
                 // The change APDU carries 0x11 = 17 data bytes: 0x06 and the six old PIN bytes,
                 // then 0x0A, 0x08 and the eight new ones (1+6+1+1+8).
                 return COSAPI_ChangePIN(ctx, nullptr, 0, oldPin.data(), oldPin.size(), newPin.data(), newPin.size());
             },
             kOneTransferOk,
             0u,
             {Cat(Cat(Cat({0x80, 0x8A, 0x01, 0x00, 0x00, 0x00, 0x11, 0x06}, oldPin), {0x0A, 0x08}), newPin)}},
            {"retry count",
             [&] { return COSAPI_GetRetryCount(ctx, nullptr, 0, &count); },
             {0x05, 0x90, 0x00},
             0u,
             {{0x80, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00}}},
            {"retry count of two bytes",
             [&] { return COSAPI_GetRetryCount(ctx, nullptr, 0, &count); },
             {0x05, 0x06, 0x90, 0x00},
             COSRet::IN_DATA_INVALID,
             {{0x80, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00}}},
            {"init",
             [&] { return COSAPI_InitPIN(ctx, nullptr, 0, oldPin.data(), oldPin.size()); },
             kOneTransferOk,
             0u,
             {Cat({0x80, 0x8A, 0x00, 0x00, 0x00, 0x00, 0x08, 0x0A, 0x06}, oldPin)}},
            {"init state",
             [&] {
                 // Only the return code and the APDU are checked, not the state written here.
                 uint8_t state = 0;
                 return COSAPI_GetPINInitState(ctx, nullptr, 0, &state);
             },
             {0x01, 0x90, 0x00},
             0u,
             {{0x80, 0x8C, 0x00, 0x00, 0x00, 0x00, 0x00}}},
            {"clear state",
             [&] { return COSAPI_ClearPINState(ctx, nullptr, 0); },
             kOneTransferOk,
             0u,
             {{0x80, 0x8E, 0x00, 0x00, 0x00, 0x00, 0x00}}},
            {"retry count without output",
             [&] { return COSAPI_GetRetryCount(ctx, nullptr, 0, nullptr); },
             {},
             COSRet::ARGUMENTBAD,
             {}},
        };
        // A retry-count reply must hold exactly one byte before 90 00. A two-byte body gives
        // IN_DATA_INVALID even though the command was sent.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            fake->ClearTransfers();
            // No reply is queued for cases refused before sending. A leftover reply would
            // otherwise be taken by the next case.
            if (!c.reply.empty()) fake->QueueReply(c.reply);
            EXPECT_EQ(c.run(), c.code);
            EXPECT_EQ(Sent(), c.sent);
        }
        // Confirms that the single byte 0x05 before the status word becomes a count of 5.
        fake->QueueReply({0x05, 0x90, 0x00});
        ASSERT_EQ(COSAPI_GetRetryCount(ctx, nullptr, 0, &count), 0u);
        EXPECT_EQ(count, 5u);
    }
}

// PIN bytes leave no copy behind: every buffer that held them is cleared
// before it is given back (the APDU data and the sender's frame).
std::vector<Bytes>* g_wiped = nullptr;
// Copies the bytes at the moment the hook is called. The checks below expect these copies to be
// all zero. Calls made while g_wiped is null are dropped.
void RecordWipedBytes(const void* p, size_t n) {
    if (g_wiped != nullptr)
        g_wiped->push_back(Bytes(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n));
}

TEST_F(OneTransferTest, TFCardSecretsAreCleared) {
    Open(39, 38);
    std::vector<Bytes> wiped;
    // Points at a local vector, so it is reset to null before the test returns.
    g_wiped = &wiped;
    // The key store clears its data buffers, the sender its frames.
    CommUtil_SetSecretWipeHook(&RecordWipedBytes);
    FrameBuffer::setClearHook(&RecordWipedBytes);
    const Bytes pin = {'9', '8', '7', '6', '5', '4', '3'};
    fake->QueueReply(kOneTransferOk);
    // A 7-byte PIN makes a 14-byte frame: the 7-byte header 80 20 00 00 00 00 07 plus the 7 PIN
    // bytes.
    EXPECT_EQ(COSAPI_VerifyPIN(ctx, nullptr, 0, pin.data(), pin.size()), 0u);
    KVRWAPI* store = ctx->instance->m_pKVRWAPI;
    const Bytes id = Counting(13);
    const Bytes key = Counting(16, 0xA0);
    fake->QueueReply(kOneTransferOk);
    // The frame of this import is 38 bytes, which is the 7-byte header plus 31 data bytes. That is
    // where the 31 in the data-buffer check comes from.
    EXPECT_EQ(store->importWorkKey(ctx->hDev, nullptr, id.data(), key.data(), 16, 16, 1, 0x01, 0x02), 0u);
    // Both hooks are removed before the checks, so clearing done later, or by other tests, is not
    // recorded.
    CommUtil_SetSecretWipeHook(nullptr);
    FrameBuffer::setClearHook(nullptr);
    g_wiped = nullptr;
    // The frames were 14 and 38 bytes; the data buffers at least 7 and 31.
    auto wipedOf = [&](size_t n) {
        for (const Bytes& w : wiped)
            if (w.size() == n && w == Bytes(n, 0)) return true;
        return false;
    };
    EXPECT_TRUE(wipedOf(14)) << "the PIN's frame";
    EXPECT_TRUE(wipedOf(38)) << "the key's frame";
    bool keyData = false;
    // The key's data buffer is checked only by its size, 31 bytes or more, not by its contents.
    for (const Bytes& w : wiped) keyData = keyData || w.size() >= 31;
    EXPECT_TRUE(keyData) << "the key's data buffer";
}

// ---- CCore TF card: key store ----

TEST_F(OneTransferTest, TFCardKeyStore) {
    // COS 43 on device type 40 provides the key store object.
    Open(43, 40);
    KVRWAPI* store = ctx->instance->m_pKVRWAPI;
    ASSERT_NE(store, nullptr);
    void* h = ctx->hDev;
    const Bytes id = Counting(13);
    // Large enough for every output in the table, the largest being the 128-byte public key.
    unsigned char out[9000];
    // Shared by all cases. Cases that do not reset it reuse the length left by the previous case.
    uint32_t outLen = sizeof(out);
    // Written by the free-space case and checked after the loop.
    uint32_t size = 0;
    const Bytes data8000 = Counting(8000);
    const Bytes data4001 = Counting(4001);
    const Bytes big(0x10000, 0x11);
    // Builds 0x80, INS, P1, P2, then 00 and a two-byte big-endian data length, then the data. For
    // example, 15 data bytes give the length bytes 00 00 0F.
    auto apdu = [](uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& data) {
        Bytes a = {0x80, ins, p1, p2, 0x00, static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
        return Cat(a, data);
    };
    // Each case queues all its replies up front. After the run the loop checks the exact sends,
    // the output when one is given, and that no reply is left over.
    const struct Case {
        const char* what;
        std::function<uint32_t()> run;
        std::vector<Bytes> replies;
        uint32_t code;
        std::vector<Bytes> sent;  // empty with check false: not compared
        Bytes output;             // compared when not empty
    } cases[] = {
        {"key id of index 0",
         [&] { return store->getKeyID(h, nullptr, 0, out, &outLen); },
         {},
         COSRet::ARGUMENTBAD,
         {},
         {}},
        {"key id of index 4",
         [&] { return store->getKeyID(h, nullptr, 4, out, &outLen); },
         {},
         COSRet::ARGUMENTBAD,
         {},
         {}},
        {"RSA 1152 key pair",
         [&] { return store->genKeyPair(h, nullptr, 2, 0, 1152); },
         {kOneTransferOk},
         0u,
         {apdu(0x48, 0x01, 0x01, {0x02})},
         {}},
        {"ECC 384 key pair", [&] { return store->genKeyPair(h, nullptr, 2, 1, 384); }, {}, COSRet::ARGUMENTBAD, {}, {}},
        {"RSA public key",
         [&] {
             // Reset so that the 128-byte key fits. The two refused public-key cases after it
             // reuse the length left here.
             outLen = sizeof(out);
             return store->exportPubKey(h, nullptr, 1, out, &outLen);
         },
         {Cat(Cat({0x01}, Counting(128)), kOneTransferOk)},
         0u,
         {apdu(0x4A, 0x01, 0x00, {})},
         Counting(128)},
        {"ECC public key of 63 bytes",
         [&] { return store->exportPubKey(h, nullptr, 1, out, &outLen); },
         {Cat(Cat({0x02}, Counting(63)), kOneTransferOk)},
         COSRet::IN_DATA_INVALID,
         {apdu(0x4A, 0x01, 0x00, {})},
         {}},
        {"empty public key reply",
         [&] { return store->exportPubKey(h, nullptr, 1, out, &outLen); },
         {kOneTransferOk},
         COSRet::IN_DATA_INVALID,
         {apdu(0x4A, 0x01, 0x00, {})},
         {}},
        {"encrypt 8,000 bytes",
         [&] {
             // The first APDU carries the 13-byte key id and the length 0x1F40 = 8000. Then two
             // data APDUs follow, with P1 1 and 2, holding 4000 bytes each. The output joins the
             // data bytes of each reply, here A1 and A2.
             outLen = sizeof(out);
             return store->encryptWithWorkKey(h, nullptr, data8000.data(), 8000, id.data(), out, &outLen);
         },
         {kOneTransferOk, Cat({0xA1}, kOneTransferOk), Cat({0xA2}, kOneTransferOk)},
         0u,
         {apdu(0x50, 0x00, 0x00, Cat(id, {0x1F, 0x40})),
          apdu(0x50, 0x01, 0x00, Bytes(data8000.begin(), data8000.begin() + 4000)),
          apdu(0x50, 0x02, 0x00, Bytes(data8000.begin() + 4000, data8000.end()))},
         {0xA1, 0xA2}},
        {"decrypt 4,001 bytes",
         [&] {
             // 4001 = 0x0FA1 splits into one APDU of 4000 bytes and one of a single byte. Replies
             // without data leave no output.
             outLen = sizeof(out);
             return store->decryptWithWorkKey(h, nullptr, data4001.data(), 4001, id.data(), out, &outLen);
         },
         {kOneTransferOk, kOneTransferOk, kOneTransferOk},
         0u,
         {apdu(0x52, 0x00, 0x00, Cat(id, {0x0F, 0xA1})),
          apdu(0x52, 0x01, 0x00, Bytes(data4001.begin(), data4001.begin() + 4000)),
          apdu(0x52, 0x02, 0x00, Bytes(data4001.end() - 1, data4001.end()))},
         {}},
        {"encrypt 65,536 bytes",
         [&] { return store->encryptWithWorkKey(h, nullptr, big.data(), 0x10000, id.data(), out, &outLen); },
         {},
         COSRet::DATA_LEN_ERROR,
         {},
         {}},
        {"certificate of 65,536 bytes",
         [&] { return store->writeCert(h, nullptr, 1, big.data(), 0x10000); },
         {},
         COSRet::DATA_LEN_ERROR,
         {},
         {}},
        {"empty certificate",
         [&] {
             // The certificate number 7 is sent as four big-endian bytes. A two-byte reply length
             // of zero counts as success. A three-byte length field is refused.
             outLen = sizeof(out);
             return store->readCert(h, nullptr, 7, out, &outLen);
         },
         {Cat({0x00, 0x00}, kOneTransferOk)},
         0u,
         {apdu(0x84, 0x00, 0x00, {0x00, 0x00, 0x00, 0x07})},
         {}},
        {"certificate length of 3 bytes",
         [&] { return store->readCert(h, nullptr, 7, out, &outLen); },
         {Cat({0x00, 0x00, 0x01}, kOneTransferOk)},
         COSRet::IN_DATA_INVALID,
         {apdu(0x84, 0x00, 0x00, {0x00, 0x00, 0x00, 0x07})},
         {}},
        {"destroy, every command refused",
         [&] { return store->destroySEKey(h, nullptr); },
         {{0x6A, 0x82}, {0x6A, 0x82}, {0x6A, 0x82}, {0x6A, 0x82}},
         RecvParser_SKF::receiveData2COSRet(0x6A82),
         {apdu(0x54, 0x00, 0x00, {}), apdu(0x54, 0x01, 0x00, {}), apdu(0x54, 0x02, 0x00, {}),
          apdu(0x54, 0x03, 0x00, {})},
         {}},
        {"destroy",
         [&] { return store->destroySEKey(h, nullptr); },
         {kOneTransferOk, kOneTransferOk, kOneTransferOk, kOneTransferOk},
         0u,
         {apdu(0x54, 0x00, 0x00, {}), apdu(0x54, 0x01, 0x00, {}), apdu(0x54, 0x02, 0x00, {}),
          apdu(0x54, 0x03, 0x00, {})},
         {}},
        {"who am I",
         [&] {
             // The reply's 13 bytes come out with the last four raised by 0x30 (01 02 03 04
             // becomes 31 32 33 34). A 12-byte reply is refused.
             outLen = sizeof(out);
             return store->whoAmI(h, nullptr, out, &outLen);
         },
         {Cat(Cat(Counting(9, 0x41), {0x01, 0x02, 0x03, 0x04}), kOneTransferOk)},
         0u,
         {apdu(0x56, 0x00, 0x00, {})},
         Cat(Counting(9, 0x41), {0x31, 0x32, 0x33, 0x34})},
        {"who am I of 12 bytes",
         [&] { return store->whoAmI(h, nullptr, out, &outLen); },
         {Cat(Counting(12), kOneTransferOk)},
         COSRet::IN_DATA_INVALID,
         {apdu(0x56, 0x00, 0x00, {})},
         {}},
        {"free space",
         [&] { return store->getFreeSpaceSize(h, nullptr, &size); },
         {Cat({0x01, 0x00, 0x00}, kOneTransferOk)},
         0u,
         {apdu(0x88, 0x00, 0x00, {})},
         {}},
        {"free space without output",
         [&] { return store->getFreeSpaceSize(h, nullptr, nullptr); },
         {},
         COSRet::RECV_PARSER_INVALID,
         {},
         {}},
        {"delete certificate",
         [&] { return store->deleteCert(h, nullptr, 0x01020304); },
         {kOneTransferOk},
         0u,
         {apdu(0x86, 0x01, 0x00, {0x01, 0x02, 0x03, 0x04})},
         {}},
        {"delete all certificates",
         [&] { return store->deleteAllCerts(h, nullptr); },
         {kOneTransferOk},
         0u,
         {apdu(0x86, 0x00, 0x00, {})},
         {}},
    };
    // ASSERT stops the table at the first wrong code, because later cases rely on outLen and the
    // state left by earlier ones.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake->ClearTransfers();
        for (const Bytes& r : c.replies) fake->QueueReply(r);
        ASSERT_EQ(c.run(), c.code);
        EXPECT_EQ(Sent(), c.sent);
        if (!c.output.empty()) {
            EXPECT_EQ(Bytes(out, out + outLen), c.output);
        }
        // Each case must take exactly the replies it queued. For example, destroy sends all four
        // 0x54 commands even when every one is refused.
        EXPECT_EQ(fake->PendingReplies(), 0u);
    }
    // The free-space reply 01 00 00 is read big-endian as 0x010000 = 65536. A null output pointer
    // is refused before sending.
    EXPECT_EQ(size, 65536u);
    // Two-call rule: the length first, a short buffer refused with the length left.
    fake->QueueReply(Cat(Counting(5), kOneTransferOk));
    uint32_t need = 0;
    // A null buffer reports the needed 5 bytes. A 4-byte buffer is refused, and the 4 is left as
    // given.
    ASSERT_EQ(store->getFlashID(h, nullptr, nullptr, &need), 0u);
    EXPECT_EQ(need, 5u);
    fake->QueueReply(Cat(Counting(5), kOneTransferOk));
    need = 4;
    EXPECT_EQ(store->getFlashID(h, nullptr, out, &need), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(need, 4u);
    // A null length pointer is refused.
    EXPECT_EQ(store->getFlashID(h, nullptr, out, nullptr), COSRet::ARGUMENTBAD);
}

TEST_F(OneTransferTest, TFCardDeviceObject) {
    Open(39, 38);
    _COSAPI_DevInfo info;
    // Information type 0 is answered, the serial number type is not, and a null output is refused.
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, 0, &info), 0u);
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, COSAPI_DEVINFO_SERIALNUMBER, &info), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, 0, nullptr), COSRet::ARGUMENTBAD);
    const Bytes apdu = {0x00, 0x84, 0x00, 0x00, 0x08};
    fake->QueueReply(Cat(Counting(8), kOneTransferOk));
    unsigned char reply[32];
    unsigned long length = sizeof(reply);
    // Pass-through returns the card's bytes together with its status word.
    ASSERT_EQ(COSAPI_SendCommand(ctx, nullptr, apdu.data(), apdu.size(), reply, &length), 0u);
    EXPECT_EQ(Bytes(reply, reply + length), Cat(Counting(8), kOneTransferOk)) << "status word included";
    // An object built over a null device returns BASEAPI_INVALID from getDeviceInfo.
    DevAPI_CCoreTF bare(nullptr);
    EXPECT_EQ(bare.getDeviceInfo(nullptr, nullptr, 0, &info), COSRet::BASEAPI_INVALID);
}

// ---- CCore block disk ----

TEST_F(OneTransferTest, BlockDiskRequests) {
    // COS 44 on device type 41 gives the block disk, which uses request blocks instead of byte
    // streams.
    Open(44, 41);
    DiskAPI* disk = ctx->instance->m_pDiskAPI;
    ASSERT_NE(disk, nullptr);
    struct Seen {
        uint32_t request = 0;
        uint64_t start = 0;
        uint64_t length = 0;
        const void* buffer = nullptr;
    } seen;
    // The responder reads the request block that matches each request code and records the start,
    // the byte length and the buffer pointer. For the size request it writes 4096 into the block.
    fake->SetResponder([&](const FakeTransport::Transfer& t, std::vector<uint8_t>&) {
        seen.request = t.requestCode;
        if (t.requestCode == DiskAPI_CCoreBlockDisk::REQUEST_READ) {
            auto* b = static_cast<_device_paramter_read_sd*>(t.requestBlock);
            seen = {t.requestCode, b->ullStartSector, b->ullLength, b->pbBuffer};
        } else if (t.requestCode == DiskAPI_CCoreBlockDisk::REQUEST_WRITE) {
            auto* b = static_cast<_device_paramter_write_sd*>(t.requestBlock);
            seen = {t.requestCode, b->ullStartSector, b->ullLength, b->pbData};
        } else if (t.requestCode == DiskAPI_CCoreBlockDisk::REQUEST_GET_SIZE) {
            static_cast<_device_paramter_getsize_sd*>(t.requestBlock)->ullSize = 4096;
        }
        return DevIoRet::OK;
    });
    Bytes buffer(1024);
    // Two sectors from sector 8 request 2 × 512 = 1024 bytes. The caller's buffer pointer itself
    // reaches the request block.
    ASSERT_EQ(disk->readBlockData(ctx->hDev, nullptr, 8, buffer.data(), 2), 0u);
    EXPECT_EQ(seen.request, 4u);
    EXPECT_EQ(seen.start, 8u);
    EXPECT_EQ(seen.length, 1024u);
    EXPECT_EQ(seen.buffer, buffer.data());
    // One sector at sector 3 requests 512 bytes.
    ASSERT_EQ(disk->writeBlockData(ctx->hDev, nullptr, 3, buffer.data(), 1), 0u);
    EXPECT_EQ(seen.request, 3u);
    EXPECT_EQ(seen.start, 3u);
    EXPECT_EQ(seen.length, 512u);
    uint64_t sectorSize = 0;
    ASSERT_EQ(disk->getSectorSize(ctx->hDev, nullptr, &sectorSize), 0u);
    EXPECT_EQ(seen.request, 2u);
    EXPECT_EQ(sectorSize, 4096u);
    // No request sent any bytes or asked for any reply capacity; everything went through the
    // request blocks.
    for (const auto& t : fake->Sends()) {
        EXPECT_TRUE(t.sent.empty());
        EXPECT_EQ(t.recvCapacity, 0u);
    }
    // Refused before any request: null buffers, byte counts that wrap, no output.
    fake->ClearTransfers();
    EXPECT_EQ(disk->readBlockData(ctx->hDev, nullptr, 8, nullptr, 2), COSRet::ARGUMENTBAD);
    EXPECT_EQ(disk->writeBlockData(ctx->hDev, nullptr, 8, nullptr, 2), COSRet::ARGUMENTBAD);
    // UINT64_MAX/512 is 2^55−1, so 2^55 sectors of 512 bytes come to 2^64 bytes, which wraps to 0
    // in 64 bits. The call is refused.
    EXPECT_EQ(disk->readBlockData(ctx->hDev, nullptr, 0, buffer.data(), (UINT64_MAX / 512) + 1), COSRet::ARGUMENTBAD);
    EXPECT_EQ(disk->getSectorSize(ctx->hDev, nullptr, nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(disk->lockDisk(ctx->hDev, nullptr, 0), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(disk->unlockDisk(ctx->hDev, nullptr, 0), COSRet::NOT_SUPPORTED);
    EXPECT_TRUE(fake->Sends().empty());
    // A transport timeout on the size request comes back as DEV_TIMEOUT.
    fake->FailNextSend(DevIoRet::TIMEOUT);
    EXPECT_EQ(disk->getSectorSize(ctx->hDev, nullptr, &sectorSize), COSRet::DEV_TIMEOUT);

    _COSAPI_DevInfo info;
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, 0, &info), 0u);
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, 0x10, &info), COSRet::NOT_SUPPORTED);
    unsigned char reply[8];
    unsigned long length = sizeof(reply);
    // The block disk takes no pass-through commands.
    EXPECT_EQ(COSAPI_SendCommand(ctx, nullptr, reply, 1, reply, &length), COSRet::NOT_SUPPORTED);
    // Null arguments are refused directly by the static helper.
    EXPECT_EQ(DiskAPI_CCoreBlockDisk::init_getsize_sd_context(nullptr, nullptr), COSRet::ARGUMENTBAD);
}

}  // namespace
