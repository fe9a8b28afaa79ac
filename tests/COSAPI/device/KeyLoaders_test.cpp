// The loaders and USB tools of the key families through the facade over the
// fake transport: the APDU-record loaders of the e-wallets (COS type 31,
// device type 6) and of the HID lock modules (184, 112), the sensor chip's
// boot loader (160, 95), the download tool (207, 118) and the Harvik devices
// (221, 120).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/device/DevAPI.h"
#include "byte_runs.h"
#include "hid_report.h"
#include "hid_steps.h"
#include "module_frame_codec.h"
#include "progress_log.h"
#include "scripted_exchange.h"
#include "sim_facade_fixture.h"
#include "wbf_packet.h"

namespace {

using qvtest::AppendPercent;
using qvtest::Bytes;
using qvtest::Cat;
using qvtest::Counting;
using qvtest::Read;
using qvtest::ScriptedExchange;
using qvtest::Step;
using qvtest::Write;
using qvtest::hid::ExchangeSteps;
using qvtest::hid::Join;
using qvtest::hid::KeyFormat;
using qvtest::hid::LegacyFormat;
using qvtest::wbf::Tagged;

// The answer that every scripted loader exchange in this file expects for success.
const Bytes kLoaderOk = {0x90, 0x00};

// One facade connection of a COS type on a scripted line at its device type.
class Connection {
public:
    // The line is opened at the device type, and the facade connects to it as the COS type. A
    // failed connect is reported, and `ctx` then stays null so the destructor skips the
    // disconnect.
    Connection(_COSAPI_COSTYPE cosType, _DEV_DEVTYPE devType) : line(devType) {
        const _COSAPI_ENUM_ELEMENT element = qvtest::FacadeElement(cosType, line.Element().devName);
        EXPECT_EQ(COSAPI_Connect(&element, nullptr, &ctx), COSRet::OK);
    }
    ~Connection() {
        if (ctx != nullptr) {
            EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COSRet::OK);
        }
    }
    // Type 0 selects `COSAPI_SendCommand`; any other type goes through `COSAPI_SendCommandEx`. The
    // reply starts as 256 bytes and is cut to the returned length on OK, or emptied on failure, so
    // failing cases compare against an empty reply.
    uint32_t Pass(_COSAPI_CMDSET_TYPE type, const Bytes& command, Bytes* reply) {
        reply->assign(256, 0);
        unsigned long length = reply->size();
        const uint32_t ret =
            type == 0
                ? COSAPI_SendCommand(ctx, nullptr, command.data(), command.size(), reply->data(), &length)
                : COSAPI_SendCommandEx(ctx, nullptr, type, command.data(), command.size(), reply->data(), &length);
        reply->resize(ret == COSRet::OK ? length : 0);
        return ret;
    }
    // Reaches through the facade to the device object for calls the facade does not expose. It
    // requires a connected `ctx`.
    DevAPI* Dev() { return ctx->instance->m_pDevAPI; }

    ScriptedExchange line;
    _COSAPIContext* ctx = nullptr;
    std::vector<unsigned long> progress;
};

// ---- APDU-record loaders ------------------------------------------------------------

class RecordLoaderTest : public ::testing::TestWithParam<std::pair<_COSAPI_COSTYPE, _DEV_DEVTYPE>> {
protected:
    uint32_t Update(const Bytes& image) {
        c.progress.clear();
        return COSAPI_FPModule_UpdateCOS(c.ctx, nullptr, image.data(), image.size(), AppendPercent, &c.progress);
    }
    // Both loaders read no trailing report.
    static std::vector<Step> Exchange(const Bytes& out, const Bytes& in) {
        // `false` means no trailing report is read after the answer.
        return ExchangeSteps(KeyFormat(), out, in, false);
    }

    Connection c{GetParam().first, GetParam().second};
};

// Each record has a 7-byte header: 4 command bytes, an unread byte 4, and Lc as two little-endian
// bytes, followed by Lc data bytes. It goes out with byte 4 as 00.
TEST_P(RecordLoaderTest, RecordsGoAsLittleEndianApdus) {
    // Two records, Lc 3 and Lc 0 (10 and 7 bytes); byte 4 is not read.
    const Bytes image = {0x80, 0xD0, 0x01, 0x02, 0x99, 0x03, 0x00, 0xA1, 0xA2,
                         0xA3, 0x80, 0xD2, 0x00, 0x00, 0x99, 0x00, 0x00};
    c.line.Play(Join(Exchange({0x80, 0xD0, 0x01, 0x02, 0x00, 0x03, 0x00, 0xA1, 0xA2, 0xA3}, kLoaderOk),
                     Exchange({0x80, 0xD2, 0x00, 0x00, 0x00, 0x00, 0x00}, kLoaderOk)));
    EXPECT_EQ(Update(image), COSRet::OK);
    // After the first record, 10 of 17 bytes are done: 10 × 100 / 17 = 58, truncated. The end
    // reports 100.
    EXPECT_EQ(c.progress, (std::vector<unsigned long>{0, 58, 100}));
    EXPECT_TRUE(c.line.Done());

    // A refusal ends the update: the next record is not sent, no further progress.
    c.line.Play(Exchange({0x80, 0xD0, 0x01, 0x02, 0x00, 0x03, 0x00, 0xA1, 0xA2, 0xA3}, {0x6A, 0x80}));
    // The refusal's status word 6A 80 is turned into a return code by the SKF parser's mapping.
    EXPECT_EQ(Update(image), RecvParser_SKF::receiveData2COSRet(0x6A80));
    EXPECT_EQ(c.progress, (std::vector<unsigned long>{0}));
    EXPECT_TRUE(c.line.Done());

    // A record of 300 data bytes.
    const Bytes big = Cat({0x84, 0xD4, 0x00, 0x00, 0x00, 0x2C, 0x01}, Counting(300));
    c.line.Play(Exchange(Cat({0x84, 0xD4, 0x00, 0x00, 0x00, 0x2C, 0x01}, Counting(300)), kLoaderOk));
    EXPECT_EQ(Update(big), COSRet::OK);
    EXPECT_EQ(c.progress, (std::vector<unsigned long>{0, 100}));
    EXPECT_TRUE(c.line.Done());
}

// A record chain that runs past the image is refused before anything is sent.
TEST_P(RecordLoaderTest, ChainPastTheImageIsRefusedUnsent) {
    // One well-formed record: Lc 1 and one data byte, 8 bytes in all.
    const Bytes good = {0x80, 0xD0, 0x00, 0x00, 0x00, 0x01, 0x00, 0x11};
    struct Case {
        const char* what;
        Bytes image;
    } cases[] = {
        {"a header cut short", {0x80, 0xD0, 0x00, 0x00, 0x00, 0x01}},
        {"Lc past the end", {0x80, 0xD0, 0x00, 0x00, 0x00, 0x05, 0x00, 0x11, 0x22}},
        {"Lc of 0xFFFF", {0x80, 0xD0, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x11}},
        {"a good record, then a cut one", Cat(good, {0x80, 0xD0, 0x00})},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(Update(k.image), COSRet::ARGUMENTBAD);
        // Rejected images report no progress at all, not even 0.
        EXPECT_TRUE(c.progress.empty());
    }
    // A null image with a nonzero length is refused.
    EXPECT_EQ(COSAPI_FPModule_UpdateCOS(c.ctx, nullptr, nullptr, 8, nullptr, nullptr), COSRet::ARGUMENTBAD);
    // Another kind of updateCOS.
    EXPECT_EQ(c.Dev()->updateCOS(c.ctx->hDev, nullptr, good.data(), good.size(),
                                 static_cast<COSAPI_ProgressCallback>(nullptr), static_cast<void*>(nullptr), 0u),
              COSRet::ARGUMENTBAD);
    // None of the refused calls above sent anything.
    EXPECT_TRUE(c.line.fake().Sends().empty());
    // An empty image sends nothing and ends at 100.
    EXPECT_EQ(Update({}), COSRet::OK);
    // An empty image has no records. Only 100 is reported.
    EXPECT_EQ(c.progress, (std::vector<unsigned long>{100}));
    EXPECT_TRUE(c.line.Done());
}

TEST_P(RecordLoaderTest, PassThroughAndNoDeviceInformation) {
    // 70 bytes, sent unwrapped with `sendCommand`. The answer, status word included, comes back as
    // the reply.
    const Bytes command = Counting(70, 3);
    c.line.Play(Exchange(command, {0x01, 0x90, 0x00}));
    Bytes reply;
    ASSERT_EQ(c.Pass(static_cast<_COSAPI_CMDSET_TYPE>(0), command, &reply), COSRet::OK);
    EXPECT_EQ(reply, (Bytes{0x01, 0x90, 0x00}));
    // These loaders offer `sendCommand` but not the byte-stream command set.
    EXPECT_EQ(c.Pass(COSAPI_CMDSET_TYPE_BINSTREAM, command, &reply), COSRet::NOT_SUPPORTED);
    _COSAPI_DevInfo info;
    // Even an empty mask is answered NOT_SUPPORTED here, where the boot loader answers OK.
    EXPECT_EQ(COSAPI_GetDeviceInfo(c.ctx, nullptr, 0, &info), COSRet::NOT_SUPPORTED);
    // Set to 1 first, so the check below shows that 0 was written.
    unsigned int mask = 1;
    EXPECT_EQ(c.Dev()->getSupportedDevInfo(&mask), COSRet::OK);
    EXPECT_EQ(mask, 0u);
    EXPECT_TRUE(c.line.Done());
}

INSTANTIATE_TEST_SUITE_P(Loaders, RecordLoaderTest,
                         ::testing::Values(std::make_pair(31u, 6), std::make_pair(184u, 112)));

// The trailing report: the e-wallet loader and the lock loader read none, the
// legacy key does.
TEST(KeyLoaders, TrailingReport) {
    // The legacy key (70, 45) uses the legacy report format and expects one more report read after
    // the answer.
    struct Case {
        _COSAPI_COSTYPE cos;
        _DEV_DEVTYPE dev;
        bool legacy;
        bool trailing;
    } cases[] = {{31, 6, false, false}, {184, 112, false, false}, {70, 45, true, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.cos);
        Connection c(k.cos, k.dev);
        const Bytes command = {0x01, 0x02};
        c.line.Play(ExchangeSteps(k.legacy ? LegacyFormat() : KeyFormat(), command, kLoaderOk, k.trailing));
        Bytes reply;
        EXPECT_EQ(c.Pass(static_cast<_COSAPI_CMDSET_TYPE>(0), command, &reply), COSRet::OK);
        EXPECT_EQ(reply, kLoaderOk);
        EXPECT_TRUE(c.line.Done());
    }
}

// ---- the sensor chip's boot loader ---------------------------------------------------

class BootLoaderTest : public ::testing::Test {
protected:
    // One raw message and its raw reply.
    static std::vector<Step> Message(const Bytes& out, const Bytes& in = {0x00, 0x00}) {
        // One written message and its reply. The default reply 00 00 is the one the loader
        // accepts.
        return {Write(out), Read(in)};
    }
    // The chunk header is 0x21, the 32-bit address little-endian, 01, the 16-bit data length
    // little-endian, and 00 00, followed by the data.
    static Bytes Chunk(uint32_t address, const Bytes& data) {
        return Cat({0x21, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8),
                    static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 24), 0x01,
                    static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8), 0x00, 0x00},
                   data);
    }
    static std::vector<Step> Opening() {
        // The set-up message carries the start address 0x80000000 and 0x00100000, both
        // little-endian, then four zero bytes. A longer image is refused.
        return Join(Message({0x10}), Message({0x22, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00}));
    }
    uint32_t Download(const Bytes& image) {
        c.progress.clear();
        return COSAPI_FPModule_DownloadCOS(c.ctx, nullptr, image.data(), image.size(), AppendPercent, &c.progress);
    }

    // Connects as COS type 160 at device type 95.
    Connection c{160, 95};
};

TEST_F(BootLoaderTest, ImagesGoInChunks) {
    // Chunks are 4096 bytes at consecutive addresses. For 5000 bytes, 4096 × 100 / 5000 = 81. An
    // image that is an exact multiple of 4096 is followed by an empty chunk, which reports 100
    // again.
    Bytes image(8192);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13);
    const Bytes first(image.begin(), image.begin() + 4096);
    const Bytes second(image.begin() + 4096, image.end());
    struct Case {
        const char* what;
        Bytes image;
        std::vector<Step> chunks;
        std::vector<unsigned long> progress;
    } cases[] = {
        {"5000 bytes: 4096 and 904",
         Bytes(image.begin(), image.begin() + 5000),
         Join(Message(Chunk(0x80000000u, first)),
              Message(Chunk(0x80001000u, Bytes(image.begin() + 4096, image.begin() + 5000)))),
         {0, 81, 100}},
        {"8192 bytes: two chunks and an empty one",
         image,
         Join(Join(Message(Chunk(0x80000000u, first)), Message(Chunk(0x80001000u, second))),
              Message(Chunk(0x80002000u, {}))),
         {0, 50, 100, 100}},
        {"10 bytes",
         Bytes(image.begin(), image.begin() + 10),
         Message(Chunk(0x80000000u, Bytes(image.begin(), image.begin() + 10))),
         {0, 100}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The finish message's answer is not examined.
        c.line.Play(Join(Join(Opening(), k.chunks), Message({0x12, 0x01}, {0x01, 0x01})));
        EXPECT_EQ(Download(k.image), COSRet::OK);
        EXPECT_EQ(c.progress, k.progress);
        EXPECT_TRUE(c.line.Done());
    }
}

TEST_F(BootLoaderTest, RefusalsAndLimits) {
    // A set-up answered 00 01 ends the load before any chunk.
    c.line.Play(Join(Message({0x10}),
                     Message({0x22, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x01})));
    // The set-up answer 00 01 fails the load. Progress 0 was already reported before the opening.
    EXPECT_EQ(Download(Bytes(5000, 0x5A)), COSRet::DEV_RUN_COMMAND_FAIL);
    EXPECT_EQ(c.progress, (std::vector<unsigned long>{0}));
    EXPECT_TRUE(c.line.Done());
    // A one-byte answer does not start 00 00.
    c.line.Play(Message({0x10}, {0x00}));
    // The opening message's one-byte answer 00 fails the load at once.
    EXPECT_EQ(Download(Bytes(10, 0x5A)), COSRet::DEV_RUN_COMMAND_FAIL);
    EXPECT_TRUE(c.line.Done());
    // A refused chunk: no further chunk, no finish.
    c.line.Play(Join(Opening(), Message(Chunk(0x80000000u, Bytes(4096, 0x5A)), {0x00, 0x02})));
    EXPECT_EQ(Download(Bytes(5000, 0x5A)), COSRet::DEV_RUN_COMMAND_FAIL);
    EXPECT_EQ(c.progress, (std::vector<unsigned long>{0}));
    EXPECT_TRUE(c.line.Done());

    // More than the set-up announces, or no image bytes: refused unsent.
    c.line.fake().ClearTransfers();
    // 0x100001 is one byte more than the 0x100000 the set-up announces.
    EXPECT_EQ(Download(Bytes(0x100001, 0x5A)), COSRet::DATA_LEN_ERROR);
    EXPECT_EQ(COSAPI_FPModule_DownloadCOS(c.ctx, nullptr, nullptr, 10, nullptr, nullptr), COSRet::ARGUMENTBAD);
    // The oversized call reported nothing into the log it cleared. The null-image call passed no
    // log at all.
    EXPECT_TRUE(c.progress.empty());
    EXPECT_TRUE(c.line.fake().Sends().empty());

    // Device information: nothing is offered.
    _COSAPI_DevInfo info;
    // An empty mask is answered OK here, while a serial-number request is refused.
    EXPECT_EQ(COSAPI_GetDeviceInfo(c.ctx, nullptr, 0, &info), COSRet::OK);
    EXPECT_EQ(COSAPI_GetDeviceInfo(c.ctx, nullptr, COSAPI_DEVINFO_SERIALNUMBER, &info), COSRet::NOT_SUPPORTED);
    // A null output struct is refused even with an empty mask.
    EXPECT_EQ(c.Dev()->getDeviceInfo(c.ctx->hDev, nullptr, 0, nullptr), COSRet::ARGUMENTBAD);
    EXPECT_TRUE(c.line.Done());
}

// ---- raw pass-through of the USB tools -------------------------------------------------

TEST(USBTools, PassThroughBytes) {
    // A 20-byte command and a 9-byte answer as counting runs starting at 0x40 and 0x90.
    const Bytes command = Counting(20, 0x40);
    const Bytes answer = Counting(9, 0x90);
    const Bytes frame = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA1};
    const uint16_t crc = qvtest::Crc16Kermit(frame.data() + 8, 1);
    // The frame as it goes on the wire for type 1, with the CRC of its payload byte appended high
    // byte first.
    const Bytes sealed = Cat(frame, {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)});
    const Bytes moduleReply = qvtest::EncodeFrame({0x00, 0x10});
    // Type 0 makes `Pass` use `COSAPI_SendCommand`.
    const auto none = static_cast<_COSAPI_CMDSET_TYPE>(0);
    struct Case {
        const char* what;
        _COSAPI_COSTYPE cos;
        _DEV_DEVTYPE dev;
        _COSAPI_CMDSET_TYPE type;
        Bytes command;
        Bytes wire;
        Bytes in;
        uint32_t ret;
        Bytes reply;
    } cases[] = {
        {"Harvik: sendCommand unframed", 221, 120, none, command, command, answer, COSRet::OK, answer},
        {"Harvik: type 2 unframed", 221, 120, COSAPI_CMDSET_TYPE_BINSTREAM, command, command, answer, COSRet::OK,
         answer},
        {"Harvik: type 1 not offered", 221, 120, COSAPI_CMDSET_TYPE_FRAMED, command, {}, {}, COSRet::NOT_SUPPORTED, {}},
        {"download tool: sendCommand as a tagged stream", 207, 118, none, command, Tagged(command), Tagged(answer),
         COSRet::OK, answer},
        {"download tool: type 2 as a tagged stream", 207, 118, COSAPI_CMDSET_TYPE_BINSTREAM, command, Tagged(command),
         Tagged(answer), COSRet::OK, answer},
        {"download tool: type 1 a prepared module frame", 207, 118, COSAPI_CMDSET_TYPE_FRAMED, frame, Tagged(sealed),
         Tagged(moduleReply), COSRet::OK, Bytes(moduleReply.begin(), moduleReply.end() - 2)},
        {"download tool: type 3 not offered",
         207,
         118,
         static_cast<_COSAPI_CMDSET_TYPE>(3),
         command,
         {},
         {},
         COSRet::NOT_SUPPORTED,
         {}},
        {"boot loader: sendCommand a prepared module frame", 160, 95, none, frame, Tagged(sealed), Tagged(moduleReply),
         COSRet::OK, Bytes(moduleReply.begin(), moduleReply.end() - 2)},
        {"boot loader: type 2 as a tagged stream", 160, 95, COSAPI_CMDSET_TYPE_BINSTREAM, command, Tagged(command),
         Tagged(answer), COSRet::OK, answer},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Connection c(k.cos, k.dev);
        // A case with nothing on the wire expects nothing to be sent.
        if (!k.wire.empty()) c.line.Play({Write(k.wire), Read(k.in)});
        Bytes reply;
        // Harvik passes bytes unframed. The download tool and the boot loader wrap both directions
        // with `Tagged`. A module frame additionally gains its CRC on the way out and loses the
        // reply's last two bytes on the way back.
        EXPECT_EQ(c.Pass(k.type, k.command, &reply), k.ret);
        EXPECT_EQ(reply, k.reply);
        EXPECT_TRUE(c.line.Done());
        // A missing reply length is BASEAPI_INVALID whatever the type.
        EXPECT_EQ(COSAPI_SendCommandEx(c.ctx, nullptr, k.type, k.command.data(), k.command.size(), nullptr, nullptr),
                  COSRet::BASEAPI_INVALID);
    }
    // Harvik and the download tool offer no device information.
    for (_COSAPI_COSTYPE cos : {221u, 207u}) {
        // Device types 120 and 118 go with COS types 221 and 207. For these, even an empty mask is
        // answered NOT_SUPPORTED.
        Connection c(cos, cos == 221 ? 120 : 118);
        _COSAPI_DevInfo info;
        EXPECT_EQ(COSAPI_GetDeviceInfo(c.ctx, nullptr, 0, &info), COSRet::NOT_SUPPORTED);
        EXPECT_TRUE(c.line.Done());
    }
}

}  // namespace
