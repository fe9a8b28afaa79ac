// The card reader of the HID multi-card devices (COS type 21, device type 26)
// through the connection's ReaderAPI over the fake transport, in the test's
// HID report codec: the reader commands byte for byte, the two-call rule,
// the refusals before sending, and the resets it does not offer.
#include <gtest/gtest.h>

#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/secondary/ReaderAPI.h"
#include "byte_runs.h"
#include "hid_report.h"
#include "hid_steps.h"
#include "scripted_exchange.h"
#include "sim_facade_fixture.h"

namespace {

using qvtest::Bytes;
using qvtest::Cat;
using qvtest::Counting;
using qvtest::ScriptedExchange;
using qvtest::hid::ExchangeSteps;
using qvtest::hid::KeyFormat;

// The reader's status word. It follows the card's reply in every successful answer.
const Bytes kReaderOk = {0x90, 0x00};

// Each test connects the facade to the scripted HID line and takes the connection's reader object.
// TearDown requires the disconnect to succeed.
class MultiCardReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Connects by the name of the scripted line, which is constructed with device type 26
        // before SetUp runs.
        const _COSAPI_ENUM_ELEMENT element = qvtest::FacadeElement(21, line.Element().devName);
        ASSERT_EQ(COSAPI_Connect(&element, nullptr, &ctx), COSRet::OK);
        reader = ctx->instance->m_pReaderAPI;
        ASSERT_NE(reader, nullptr);
    }
    void TearDown() override {
        if (ctx != nullptr) {
            EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COSRet::OK);
        }
    }
    // Adds one exchange, these command bytes out and this reply in, in the key's HID report
    // format. The exchanges must then happen in the order they were added.
    void Expect(const Bytes& out, const Bytes& in) { line.Play(ExchangeSteps(KeyFormat(), out, in, true)); }

    ScriptedExchange line{26};
    _COSAPIContext* ctx = nullptr;
    ReaderAPI* reader = nullptr;
};

TEST_F(MultiCardReaderTest, ReaderCommandsByteForByte) {
    const Bytes atr = {0x3B, 0x02, 0x14, 0x50};
    const Bytes apdu = {0x00, 0x84, 0x00, 0x00, 0x08};
    const Bytes cardReply = Cat(Counting(8, 0x10), kReaderOk);
    // The power-on exchange is queued twice, because the length query with a null buffer also
    // sends the command.
    Expect({0x80, 0x20, 0x01, 0x00, 0x00}, Cat(atr, kReaderOk));
    Expect({0x80, 0x20, 0x01, 0x00, 0x00}, Cat(atr, kReaderOk));
    // The APDU goes out after 80 22, slot 01 and its length 05. The output keeps the card's own 90
    // 00 and drops the reader's.
    Expect(Cat({0x80, 0x22, 0x01, 0x00, 0x05}, apdu), Cat(cardReply, kReaderOk));
    Expect({0x80, 0x24, 0xFF, 0x00, 0x00}, kReaderOk);

    uint64_t length = 0;
    EXPECT_EQ(reader->powerOn(ctx->hDev, nullptr, 1, nullptr, &length), COSRet::OK);
    EXPECT_EQ(length, atr.size());
    unsigned char out[64] = {};
    length = sizeof(out);
    EXPECT_EQ(reader->powerOn(ctx->hDev, nullptr, 1, out, &length), COSRet::OK);
    EXPECT_EQ(Bytes(out, out + length), atr);
    length = sizeof(out);
    EXPECT_EQ(reader->sendAPDU(ctx->hDev, nullptr, 1, apdu.data(), apdu.size(), out, &length), COSRet::OK);
    EXPECT_EQ(Bytes(out, out + length), cardReply);
    // Powering off slot 255 puts 0xFF in P1.
    EXPECT_EQ(reader->powerOff(ctx->hDev, nullptr, 255), COSRet::OK);
    EXPECT_TRUE(line.Done());

    // A short buffer: BUFFER_TOO_SMALL, the length as given.
    Expect({0x80, 0x20, 0x00, 0x00, 0x00}, Cat(atr, kReaderOk));
    // Three bytes cannot hold the four-byte ATR.
    length = 3;
    EXPECT_EQ(reader->powerOn(ctx->hDev, nullptr, 0, out, &length), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 3u);
    // The reader's status word.
    Expect({0x80, 0x24, 0x00, 0x00, 0x00}, {0x6A, 0x82});
    // The reader's 6A 82 is mapped the same way as the SKF parser maps it.
    EXPECT_EQ(reader->powerOff(ctx->hDev, nullptr, 0), RecvParser_SKF::receiveData2COSRet(0x6A82));
    EXPECT_TRUE(line.Done());
}

TEST_F(MultiCardReaderTest, RefusesWhatOneByteCannotCarryAndOffersNoReset) {
    // A 256-byte APDU, slot 256 and slot 0x101 do not fit one byte, so all are refused before
    // sending.
    const Bytes apdu(256, 0x00);
    unsigned char out[8];
    uint64_t length = sizeof(out);
    EXPECT_EQ(reader->sendAPDU(ctx->hDev, nullptr, 0, apdu.data(), apdu.size(), out, &length), COSRet::ARGUMENTBAD);
    EXPECT_EQ(reader->sendAPDU(ctx->hDev, nullptr, 256, apdu.data(), 4, out, &length), COSRet::ARGUMENTBAD);
    EXPECT_EQ(reader->powerOn(ctx->hDev, nullptr, 256, out, &length), COSRet::ARGUMENTBAD);
    EXPECT_EQ(reader->powerOff(ctx->hDev, nullptr, 0x101), COSRet::ARGUMENTBAD);
    EXPECT_EQ(reader->warmReset(ctx->hDev, nullptr, 0, out, &length), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(reader->coldReset(ctx->hDev, nullptr, 0, out, &length), COSRet::NOT_SUPPORTED);
    // The version is preset to 7, so the check proves the call writes 0.
    _COSAPI_DevInfo info = {};
    info.ulCOSVersion = 7;
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, COSAPI_DEVINFO_COSVERSION, &info), COSRet::OK);
    EXPECT_EQ(info.ulCOSVersion, 0u);
    EXPECT_TRUE(line.Done());
    EXPECT_TRUE(line.fake().Sends().empty());
}

}  // namespace
