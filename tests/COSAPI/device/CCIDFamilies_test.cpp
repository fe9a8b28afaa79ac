// Devices behind a CCID card reader through the facade over the fake
// transport: the pass-through of COS type 27 (device type 13) with the T=0
// follow-up and its reader's resets, and the loader of COS type 60 (device
// type 52): the reader reset on connect and the hex-text image, line by line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/device/DevAPI.h"
#include "COSAPI/secondary/ReaderAPI.h"
#include "byte_runs.h"
#include "fake_transport.h"
#include "sim_facade_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qvtest::Cat;
using qvtest::Counting;
using qvtest::FakeTransport;

// The status word the fake reader appends to each successful reply.
const Bytes kCcidOk = {0x90, 0x00};

// Opens a facade connection of the given COS type over a fake transport of the given device type.
// It also reads back what went over the transport.
class CCIDConn {
public:
    // The fake is a member declared before ctx, so it exists before COSAPI_Connect runs against
    // its "fake0" device.
    CCIDConn(_COSAPI_COSTYPE cosType, _DEV_DEVTYPE devType) : fake(devType) {
        const _COSAPI_ENUM_ELEMENT element = qvtest::FacadeElement(cosType, fake.Element("fake0").devName);
        EXPECT_EQ(COSAPI_Connect(&element, nullptr, &ctx), COSRet::OK);
    }
    // A failed connect leaves ctx null, and then no disconnect is attempted.
    ~CCIDConn() {
        if (ctx != nullptr) {
            EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COSRet::OK);
        }
    }
    std::vector<Bytes> Sent() const {
        std::vector<Bytes> out;
        for (const FakeTransport::Transfer& t : fake.Sends()) out.push_back(t.sent);
        return out;
    }
    // Counts reader resets among all transfers, which include more than the sends returned by
    // Sent.
    size_t Resets() const {
        size_t n = 0;
        for (const FakeTransport::Transfer& t : fake.Transfers()) n += t.kind == FakeTransport::Kind::Reset;
        return n;
    }

    FakeTransport fake;
    _COSAPIContext* ctx = nullptr;
};

// ---- COS type 27 ------------------------------------------------------------------

TEST(CCIDCommon, PassThroughFollowsT0AndNoDeviceInformation) {
    // Connecting with COS type 27 over device type 13 must not reset the reader.
    CCIDConn c(27, 13);
    ASSERT_NE(c.ctx, nullptr);
    EXPECT_EQ(c.Resets(), 0u);
    const Bytes command = {0x00, 0xB0, 0x00, 0x00, 0x04};
    // The reply 61 04 makes the layer send 00 C0 00 00 04 to fetch the four bytes. Only that
    // second reply, data plus 90 00, reaches the caller.
    c.fake.QueueReply({0x61, 0x04});
    c.fake.QueueReply(Cat(Counting(4, 0x40), kCcidOk));
    unsigned char reply[16] = {};
    unsigned long length = sizeof(reply);
    EXPECT_EQ(COSAPI_SendCommand(c.ctx, nullptr, command.data(), command.size(), reply, &length), COSRet::OK);
    EXPECT_EQ(Bytes(reply, reply + length), Cat(Counting(4, 0x40), kCcidOk));
    EXPECT_EQ(c.Sent(), std::vector<Bytes>({command, {0x00, 0xC0, 0x00, 0x00, 0x04}}));

    // Ten bytes into eight: BUFFER_TOO_SMALL, the length as given; a null buffer counts.
    c.fake.QueueReply(Cat(Counting(8), kCcidOk));
    // The reply carries 8 data bytes plus the 2 status bytes, which is 10 bytes for an 8-byte
    // buffer. The call fails and the length is left at 8, not raised to 10.
    length = 8;
    EXPECT_EQ(COSAPI_SendCommand(c.ctx, nullptr, command.data(), command.size(), reply, &length),
              COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 8u);
    c.fake.QueueReply(Cat(Counting(8), kCcidOk));
    // With a null buffer the call succeeds and reports the 10 bytes needed.
    EXPECT_EQ(COSAPI_SendCommand(c.ctx, nullptr, command.data(), command.size(), nullptr, &length), COSRet::OK);
    EXPECT_EQ(length, 10u);

    // The mask starts at 1, so reading 0 afterwards proves getSupportedDevInfo wrote it.
    unsigned int mask = 1;
    EXPECT_EQ(c.ctx->instance->m_pDevAPI->getSupportedDevInfo(&mask), COSRet::OK);
    EXPECT_EQ(mask, 0u);
    _COSAPI_DevInfo info;
    EXPECT_EQ(COSAPI_GetDeviceInfo(c.ctx, nullptr, 0, &info), COSRet::NOT_SUPPORTED);
}

TEST(CCIDCommon, ReaderResetsAreRequestsSixAndSeven) {
    CCIDConn c(27, 13);
    ASSERT_NE(c.ctx, nullptr);
    ReaderAPI* reader = c.ctx->instance->m_pReaderAPI;
    ASSERT_NE(reader, nullptr);
    const Bytes atr = {0x3B, 0x8F, 0x80, 0x01};
    struct Case {
        const char* what;
        bool cold;
        uint32_t request;
    } cases[] = {{"cold", true, 7}, {"warm", false, 6}};
    // A cold reset must go out as request code 7 and a warm reset as 6, each with an empty
    // payload. The queued ATR comes back as the answer.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Transfers are cleared for each case, so Sends holds only that case's reset.
        c.fake.ClearTransfers();
        c.fake.QueueReply(atr);
        unsigned char answer[32] = {};
        uint64_t length = sizeof(answer);
        const uint32_t ret = k.cold ? reader->coldReset(c.ctx->hDev, nullptr, 0, answer, &length)
                                    : reader->warmReset(c.ctx->hDev, nullptr, 0, answer, &length);
        EXPECT_EQ(ret, COSRet::OK);
        EXPECT_EQ(Bytes(answer, answer + length), atr);
        const std::vector<FakeTransport::Transfer> sends = c.fake.Sends();
        ASSERT_EQ(sends.size(), 1u);
        EXPECT_EQ(sends[0].requestCode, k.request);
        EXPECT_TRUE(sends[0].sent.empty());
    }
    // A null length, or a length without a buffer: refused, nothing requested.
    c.fake.ClearTransfers();
    uint64_t four = 4;
    // These argument checks happen before anything is sent, which the empty Sends at the end
    // confirms.
    EXPECT_EQ(reader->coldReset(c.ctx->hDev, nullptr, 0, nullptr, nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(reader->warmReset(c.ctx->hDev, nullptr, 0, nullptr, &four), COSRet::ARGUMENTBAD);
    uint64_t length = 4;
    unsigned char answer[4];
    // Power control and APDU exchange through the reader are not supported here and send nothing.
    EXPECT_EQ(reader->powerOn(c.ctx->hDev, nullptr, 0, answer, &length), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(reader->powerOff(c.ctx->hDev, nullptr, 0), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(reader->sendAPDU(c.ctx->hDev, nullptr, 0, answer, 4, answer, &length), COSRet::NOT_SUPPORTED);
    EXPECT_TRUE(c.fake.Sends().empty());
}

// ---- COS type 60 ------------------------------------------------------------------

struct Progress {
    // Adapts the loader's C-style progress callback: self is the Progress object passed as user
    // data.
    static void Record(void* self, unsigned long percent) { static_cast<Progress*>(self)->seen.push_back(percent); }
    std::vector<unsigned long> seen;
};

TEST(CCIDFPLoader, ConnectResetsTheReader) {
    CCIDConn c(60, 52);
    ASSERT_NE(c.ctx, nullptr);
    // Connecting with COS type 60 over device type 52 performs exactly one reader reset and sends
    // no APDU.
    EXPECT_EQ(c.Resets(), 1u);
    EXPECT_TRUE(c.fake.Sends().empty());
}

TEST(CCIDFPLoader, DownloadsOneApduPerLine) {
    const Bytes first = {0x00, 0xA4, 0x04, 0x00, 0x02, 0xDF, 0x01};
    const Bytes second = {0x80, 0xE6, 0x00, 0x00, 0x03, 0x01, 0x02, 0x03};
    const std::string lines = "00A4040002DF01\r\n80e6000003010203\r\n";
    // Each line is decoded from hex, in either case, into one APDU. A line must hold at least 5
    // header bytes plus the Lc data bytes. A bare-LF empty line ends the load successfully, but
    // under CR LF the empty line leaves a lone CR, which is not hex. A line longer than 2,048
    // characters fails with BUFFER_TOO_SMALL rather than ARGUMENTBAD.
    struct Case {
        const char* what;
        std::string image;
        std::vector<Bytes> sent;
        uint32_t ret;
    } cases[] = {
        {"two CR LF lines", lines, {first, second}, COSRet::OK},
        {"an empty line under bare LF ends it", "00A4040002DF01\n\n80E6000003010203\n", {first}, COSRet::OK},
        {"an empty line under CR LF is no hex", "00A4040002DF01\r\n\r\n", {first}, COSRet::ARGUMENTBAD},
        {"a last line without LF is not sent", "00A4040002DF01\n80E6000003010203", {first}, COSRet::OK},
        {"a line shorter than 5 + Lc bytes is refused unsent", "00A4040002DF\n", {}, COSRet::ARGUMENTBAD},
        {"a line without Lc is refused unsent", "00A40400\n", {}, COSRet::ARGUMENTBAD},
        {"a line over 2,048 characters", std::string(2050, 'A') + "\n", {}, COSRet::BUFFER_TOO_SMALL},
        {"an odd digit count", "00A4040002DF0\n", {}, COSRet::ARGUMENTBAD},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CCIDConn c(60, 52);
        ASSERT_NE(c.ctx, nullptr);
        // One 90 00 is queued per APDU expected, so a send beyond the expected ones would find no
        // reply.
        for (size_t i = 0; i < k.sent.size(); ++i) c.fake.QueueReply(kCcidOk);
        Progress progress;
        EXPECT_EQ(COSAPI_FPModule_DownloadCOS(c.ctx, nullptr, reinterpret_cast<const unsigned char*>(k.image.data()),
                                              k.image.size(), &Progress::Record, &progress),
                  k.ret);
        EXPECT_EQ(c.Sent(), k.sent);
        // Progress is checked only on success: it starts at 0 and ends at 100.
        if (k.ret == COSRet::OK) {
            ASSERT_FALSE(progress.seen.empty());
            EXPECT_EQ(progress.seen.front(), 0u);
            EXPECT_EQ(progress.seen.back(), 100u);
        }
    }
}

TEST(CCIDFPLoader, ARefusedLineEndsTheLoad) {
    CCIDConn c(60, 52);
    ASSERT_NE(c.ctx, nullptr);
    // The first APDU is answered 6A 80, so the load stops there and the second line is never sent.
    c.fake.QueueReply({0x6A, 0x80});
    const std::string image = "00A4040002DF01\n00A4040002DF02\n";
    EXPECT_EQ(COSAPI_FPModule_DownloadCOS(c.ctx, nullptr, reinterpret_cast<const unsigned char*>(image.data()),
                                          image.size(), nullptr, nullptr),
              RecvParser_SKF::receiveData2COSRet(0x6A80));
    EXPECT_EQ(c.fake.Sends().size(), 1u);
    // A null image with a nonzero length is refused.
    EXPECT_EQ(COSAPI_FPModule_DownloadCOS(c.ctx, nullptr, nullptr, 4, nullptr, nullptr), COSRet::ARGUMENTBAD);
}

}  // namespace
