// HID lock module management on the HID key sender (its Core comes with the
// lock module's PIN and disk objects), and the HID lock loader (COS type 231,
// device type 125) through the facade against a loader behind HID reports.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_HIDKey.h"
#include "COSAPI/device/DevAPI_HIDLockFPModule.h"
#include "COSAPI/device/SerialLockFPModuleDefaults.h"
#include "byte_runs.h"
#include "hid_report.h"
#include "module_frame_codec.h"
#include "scripted_exchange.h"
#include "simmodule/loader.h"

namespace {

using qvtest::Bytes;
using qvtest::Cat;
using qvtest::Read;
using qvtest::ScriptedExchange;
using qvtest::Step;
using qvtest::Write;
using qvtest::hid::DeviceReports;
using qvtest::hid::HostReports;
using qvtest::hid::KeyFormat;

// Bytes appended as the data of the to-loader APDU 80 FE 00 00 04, so the scripted write must
// carry them unchanged after that header.
const Bytes kGuard(std::begin(SerialLockFPModuleDefaults::kToLoaderGuard),
                   std::end(SerialLockFPModuleDefaults::kToLoaderGuard));

// One exchange with the lock block: no trailing report.
std::vector<Step> Exchange(const Bytes& out, const Bytes& in, uint64_t timeoutMs) {
    // Builds the script for one request and its answer: the host reports that carry `out` become
    // writes, and the device reports that carry `in` become reads. No extra read is added after
    // the answer. Every step is tagged with `timeoutMs`, so the script also checks the timeout
    // each transfer uses.
    std::vector<Step> steps;
    for (const Bytes& r : HostReports(KeyFormat(), out)) steps.push_back(Write(r).Timeout(timeoutMs));
    for (const Bytes& r : DeviceReports(KeyFormat(), in)) steps.push_back(Read(r).Timeout(timeoutMs));
    return steps;
}

// ---- HID lock module ------------------------------------------------------------

class HIDLockModuleTest : public ::testing::Test {
protected:
    // The scripted line is opened at device type 111. Each test plays its expected reports on it
    // and checks `Done()` afterwards.
    ScriptedExchange line{111};
    // `sender` is declared before `dev` so that it is constructed first. `dev` keeps its address
    // from construction on.
    BaseAPIEx_HIDKey sender;
    DevAPI_HIDLockFPModule dev{&sender};
    // Shared by every case. `ModuleVersion` clears it before each call.
    _COSAPI_DevInfo info;
};

// Only the module version is offered. It is read with 80 FB 00 00 00, and the text is the answer
// minus its two status bytes.
TEST_F(HIDLockModuleTest, ModuleVersion) {
    unsigned int mask = 0;
    ASSERT_EQ(dev.getSupportedDevInfo(&mask), COSRet::OK);
    EXPECT_EQ(mask, COSAPI_DEVINFO_MODULEVERSION);

    // 127 characters is the longest text accepted. The 128-byte case shows that one more is
    // refused as RECEIVE_DATA_INVALID.
    const std::string longest(127, 'v');
    // A status word other than 90 00 (here 6A 81) becomes NOT_SUPPORTED. An answer too short to
    // hold a status word becomes RECEIVE_DATA_INVALID.
    struct Case {
        const char* what;
        Bytes answer;
        uint32_t ret;
        std::string text;
    } cases[] = {
        {"version text", Cat({'L', 'K', '-', '2'}, {0x90, 0x00}), COSRet::OK, "LK-2"},
        {"127 bytes", Cat(Bytes(longest.begin(), longest.end()), {0x90, 0x00}), COSRet::OK, longest},
        {"128 bytes", Cat(Bytes(128, 'v'), {0x90, 0x00}), COSRet::RECEIVE_DATA_INVALID, ""},
        {"refused", {0x6A, 0x81}, COSRet::NOT_SUPPORTED, ""},
        {"one byte", {0x90}, COSRet::RECEIVE_DATA_INVALID, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared first, so that a failing case must leave `szModuleVersion` empty for the string
        // comparison below to hold.
        memset(&info, 0, sizeof(info));
        // No call context is passed, so the steps expect a timeout of 0.
        line.Play(Exchange({0x80, 0xFB, 0x00, 0x00, 0x00}, c.answer, 0));
        EXPECT_EQ(dev.getDeviceInfo(line.handle(), nullptr, COSAPI_DEVINFO_MODULEVERSION, &info), c.ret);
        EXPECT_EQ(std::string(info.szModuleVersion), c.text);
        EXPECT_TRUE(line.Done());
    }
    // Nothing asked, nothing sent; other fields are not offered.
    EXPECT_EQ(dev.getDeviceInfo(line.handle(), nullptr, 0, &info), COSRet::OK);
    // A field outside the supported mask is refused without sending, since no script is playing.
    EXPECT_EQ(dev.getDeviceInfo(line.handle(), nullptr, COSAPI_DEVINFO_SERIALNUMBER, &info), COSRet::NOT_SUPPORTED);
    // A null output struct is refused before anything is sent.
    EXPECT_EQ(dev.getDeviceInfo(line.handle(), nullptr, COSAPI_DEVINFO_MODULEVERSION, nullptr), COSRet::ARGUMENTBAD);
    EXPECT_TRUE(line.Done());
}

TEST_F(HIDLockModuleTest, ToLoaderAndClear) {
    // The switch takes 1000 ms whatever the call says; the erase keeps the call's settings.
    _cosDeviceContext call;
    // Zeroed first so that only the timeout fields are set. The flag and 250 ms are what the erase
    // is expected to use.
    memset(&call, 0, sizeof(call));
    call.timeoutFlag = 1;
    call.timeoutMs = 250;
    // The to-loader APDU is expected at 1000 ms even though the context asks for 250.
    line.Play(Exchange(Cat({0x80, 0xFE, 0x00, 0x00, 0x04}, kGuard), {0x90, 0x00}, 1000));
    EXPECT_EQ(dev.toLoader(line.handle(), &call, 0ul, 0ul, DEVAPI_TOLOADER_V1), COSRet::OK);
    EXPECT_TRUE(line.Done());
    // The 1000 ms used for the switch does not remain in the caller's context afterwards.
    EXPECT_EQ(call.timeoutMs, 250u);

    // The erase APDU 80 1A runs with the caller's 250 ms.
    line.Play(Exchange({0x80, 0x1A, 0x00, 0x00, 0x00}, {0x90, 0x00}, 250));
    EXPECT_EQ(dev.clearCOS(line.handle(), &call), COSRet::OK);
    EXPECT_TRUE(line.Done());

    // The status word is the answer.
    line.Play(Exchange({0x80, 0x1A, 0x00, 0x00, 0x00}, {0x69, 0x85}, 0));
    // With no context the timeout is 0. The status word 69 85 maps to DEV_STATE_INVALID.
    EXPECT_EQ(dev.clearCOS(line.handle(), nullptr), COSRet::DEV_STATE_INVALID);
    EXPECT_TRUE(line.Done());

    // Other modes are refused before anything is sent.
    EXPECT_EQ(dev.toLoader(line.handle(), nullptr, 0ul, 0ul, DEVAPI_TOLOADER_V2), COSRet::ARGUMENTBAD);
    EXPECT_EQ(dev.toLoader(line.handle(), nullptr, 0ul, 0ul, DEVAPI_TOLOADER_V3), COSRet::ARGUMENTBAD);
    // Nothing was scripted for the V2 and V3 calls, so `Done()` confirms they sent nothing.
    EXPECT_TRUE(line.Done());

    // A module built without a sender answers every entry point with BASEAPI_INVALID.
    DevAPI_HIDLockFPModule orphan(nullptr);
    EXPECT_EQ(orphan.toLoader(line.handle(), nullptr, 0ul, 0ul, DEVAPI_TOLOADER_V1), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(orphan.clearCOS(line.handle(), nullptr), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(orphan.getDeviceInfo(line.handle(), nullptr, 0, &info), COSRet::BASEAPI_INVALID);
}

TEST_F(HIDLockModuleTest, PassThrough) {
    // A module frame: 8 header bytes and one payload byte, 0xA1.
    const Bytes frame = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA1};
    // The CRC covers only the payload byte at offset 8. It goes on the wire high byte first.
    const uint16_t crc = qvtest::Crc16Kermit(frame.data() + 8, 1);
    // In the lock-packet case, the two bytes 00 1F appended on the wire equal the sum of the
    // packet bytes from offset 6 (01+00+03+1A+01 = 0x1F), high byte first.
    const Bytes packet = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x03, 0x1A, 0x01};
    const Bytes stream = {0x01, 0x02, 0x03};
    // The module's encoded reply. For type 1, its last two bytes are stripped before the reply
    // reaches the caller.
    const Bytes moduleReply = qvtest::EncodeFrame({0x00, 0x10});
    struct Case {
        const char* what;
        _COSAPI_CMDSET_TYPE type;
        Bytes command;
        Bytes wire;
        Bytes answer;
        Bytes reply;
    } cases[] = {
        {"type 1: prepared module frame", COSAPI_CMDSET_TYPE_FRAMED, frame,
         Cat(frame, {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)}), moduleReply,
         Bytes(moduleReply.begin(), moduleReply.end() - 2)},
        {"type 2: byte stream", COSAPI_CMDSET_TYPE_BINSTREAM, stream, stream, {0x0A, 0x90, 0x00}, {0x0A, 0x90, 0x00}},
        {"type 4: prepared lock packet",
         COSAPI_CMDSET_TYPE_LOCKMODULE,
         packet,
         Cat(packet, {0x00, 0x1F}),
         {0xEF, 0x01, 0x07},
         {0xEF, 0x01, 0x07}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        line.Play(Exchange(c.wire, c.answer, 0));
        // `replyLen` goes in as the buffer's capacity and comes back as the reply length.
        unsigned char reply[64];
        unsigned long replyLen = sizeof(reply);
        EXPECT_EQ(
            dev.sendCommandEx(line.handle(), nullptr, c.type, c.command.data(), c.command.size(), reply, &replyLen),
            COSRet::OK);
        EXPECT_EQ(Bytes(reply, reply + replyLen), c.reply);
        EXPECT_TRUE(line.Done());
    }
    // Earlier transfers are dropped, so the final `Sends().empty()` covers only the refused calls
    // below.
    line.fake().ClearTransfers();
    unsigned char reply[64];
    unsigned long replyLen = sizeof(reply);
    // The UKEYBIN command set is not offered on this module.
    EXPECT_EQ(dev.sendCommandEx(line.handle(), nullptr, COSAPI_CMDSET_TYPE_UKEYBIN, stream.data(), stream.size(), reply,
                                &replyLen),
              COSRet::NOT_SUPPORTED);
    // A prepared APDU is a kind the HID framer has no rule for: nothing goes out.
    const Bytes apdu = {0x80, 0xFB, 0x00, 0x00, 0x00};
    EXPECT_EQ(dev.sendCommand(line.handle(), nullptr, apdu.data(), apdu.size(), reply, &replyLen),
              COSRet::CMDSET_UNSUPPORT);
    // A null command is refused as BASEAPI_INVALID, also without sending.
    EXPECT_EQ(dev.sendCommand(line.handle(), nullptr, nullptr, 0, reply, &replyLen), COSRet::BASEAPI_INVALID);
    EXPECT_TRUE(line.Done());
    EXPECT_TRUE(line.fake().Sends().empty());
}

// ---- HID lock loader through the facade ----------------------------------------

// The loader behind HID reports (lock block: no trailing report): each loader
// command is answered by the loader model; a refusal goes back as 6A 80.
class HIDLoaderTest : public ::testing::Test {
protected:
    // Each write goes into the joiner. Only when a whole request has been assembled is it recorded
    // and answered. The answer is split into device reports and queued on the line for the
    // sender's reads.
    void SetUp() override {
        line.SetPeer([this](const Bytes& written, ScriptedExchange& l) {
            Bytes request;
            if (joiner.Feed(written, &request) != qvtest::hid::HostReportJoiner::Complete) return;
            requests.push_back(request);
            // A test can set `answerWith` to replace the loader model's answer.
            Bytes answer = answerWith ? answerWith(request) : Answer(request);
            for (const Bytes& r : DeviceReports(KeyFormat(), answer)) l.Push(r);
        });
        memset(&element, 0, sizeof(element));
        // Connects the facade as COS type 231 on the scripted line's device name. The line itself
        // was opened at device type 125.
        element.cosType = 231;
        strcpy(element.devName, line.Element().devName);
        ASSERT_EQ(COSAPI_Connect(&element, nullptr, &ctx), COSRet::OK);
    }
    void TearDown() override {
        // If the connect in `SetUp` failed, `ctx` stays null and no disconnect is attempted.
        if (ctx != nullptr) {
            EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COSRet::OK);
        }
    }

    Bytes Answer(const Bytes& request) {
        const qvtest::sim::Reply r = loader.Process(request);
        // Any loader status other than OK goes back as the refusal 6A 80. Otherwise the model's
        // data is returned as it stands.
        if (r.status != qvtest::sim::STATUS_OK) return {0x6A, 0x80};
        return r.data;
    }
    // Clears the log and runs the update. `Record` gets `&progress` as its user pointer and
    // appends each percentage reported.
    uint32_t Update(const Bytes& image) {
        progress.clear();
        return COSAPI_FPModule_UpdateCOS(ctx, nullptr, image.data(), image.size(), Record, &progress);
    }
    // Static, so it can be passed as the plain progress callback. `user` must point at a
    // `std::vector<unsigned long>`.
    static void Record(void* user, unsigned long percent) {
        static_cast<std::vector<unsigned long>*>(user)->push_back(percent);
    }

    ScriptedExchange line{125};
    qvtest::hid::HostReportJoiner joiner{KeyFormat()};
    qvtest::sim::SimLoader loader{true};
    std::function<Bytes(const Bytes&)> answerWith;
    std::vector<Bytes> requests;
    std::vector<unsigned long> progress;
    _COSAPI_ENUM_ELEMENT element;
    _COSAPIContext* ctx = nullptr;
};

TEST_F(HIDLoaderTest, ImagesGoAsTheirBlocksAndTheClosingCommand) {
    // Images go in 4096-byte blocks: 10000 = 4096 + 4096 + 1808. The first block's kind is 00.
    // Later blocks are 01, except that a short final block is 02; 12288 ends with a full block and
    // gets 01. Progress after each block but the last is the bytes sent so far × 100 / length,
    // truncated: 4096 × 100 / 10000 = 40, 8192 × 100 / 10000 = 81, 4096 × 100 / 4097 = 99. It then
    // ends at 100.
    struct Case {
        size_t length;
        std::vector<uint8_t> kinds;
        std::vector<size_t> cipherSizes;
        std::vector<unsigned long> progress;
    } cases[] = {
        {4096, {0x00}, {4104}, {0, 100}},
        {4097, {0x00, 0x02}, {4104, 8}, {0, 99, 100}},
        {10000, {0x00, 0x01, 0x02}, {4104, 4104, 1816}, {0, 40, 81, 100}},
        {12288, {0x00, 0x01, 0x01}, {4104, 4104, 4104}, {0, 33, 66, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        Bytes image(c.length);
        // The fill depends on the length, so each case's image differs from the one before.
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + c.length);
        requests.clear();
        ASSERT_EQ(Update(image), COSRet::OK);
        const qvtest::sim::LoaderState s = loader.Get();
        EXPECT_EQ(s.image, image);
        EXPECT_EQ(s.blockKinds, c.kinds);
        EXPECT_EQ(s.cipherSizes, c.cipherSizes);
        EXPECT_TRUE(s.verified);
        EXPECT_EQ(progress, c.progress);
        // Each command goes unwrapped; the closing one carries the digest and 01.
        ASSERT_EQ(requests.size(), c.kinds.size() + 1);
        const Bytes& closing = requests.back();
        // A 7-byte header whose bytes 00 21 give 33 as the length of the data that follows. The
        // last data byte is 01.
        ASSERT_EQ(closing.size(), 7u + 33u);
        EXPECT_EQ(Bytes(closing.begin(), closing.begin() + 7), (Bytes{0xE0, 0x02, 0x03, 0x01, 0x00, 0x21, 0x00}));
        EXPECT_EQ(closing.back(), 0x01);
    }
    // Reads carry the loader's 1000 ms and never a trailing report.
    for (const auto& t : line.fake().Sends()) {
        // Every transfer on the line, for all four cases, uses the timeout flag and 1000 ms.
        EXPECT_EQ(t.timeoutFlag, 1);
        EXPECT_EQ(t.timeoutMs, 1000u);
    }
    EXPECT_TRUE(line.Done());
    // No queued device report is left unread.
    EXPECT_EQ(line.Pending(), 0u);
}

TEST_F(HIDLoaderTest, RefusedAndShortAnswersStopTheTransfer) {
    // A refused second block: no closing command, no further progress.
    loader.Update([](qvtest::sim::LoaderState& s) { s.refuseAt = 1; });
    EXPECT_EQ(Update(Bytes(10000, 0x5A)), COSRet::IN_DATA_INVALID);
    EXPECT_EQ(requests.size(), 2u);
    // 40 is reported after the accepted first block (4096 × 100 / 10000). Nothing is reported
    // after the refusal.
    EXPECT_EQ(progress, (std::vector<unsigned long>{0, 40}));

    // A one-byte answer holds no status word.
    requests.clear();
    // Every request is answered with the single byte 90. The first block already fails, so only 0
    // is reported.
    answerWith = [](const Bytes&) { return Bytes{0x90}; };
    EXPECT_EQ(Update(Bytes(5000, 0x5A)), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_EQ(progress, (std::vector<unsigned long>{0}));
    EXPECT_TRUE(line.Done());
}

TEST_F(HIDLoaderTest, VersionTextAndPassThrough) {
    _COSAPI_DevInfo info;
    // The version is read with the loader command E0 04 and five zero bytes. The text is the
    // loader model's version string.
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, COSAPI_DEVINFO_MODULEVERSION, &info), COSRet::OK);
    EXPECT_STREQ(info.szModuleVersion, "QVSIM-LDR-1.00");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], (Bytes{0xE0, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, COSAPI_DEVINFO_SERIALNUMBER, &info), COSRet::NOT_SUPPORTED);
    // A 130-byte text exceeds what the version field takes, so the read fails as
    // RECEIVE_DATA_INVALID.
    answerWith = [](const Bytes&) { return Cat(Bytes(130, 'v'), {0x90, 0x00}); };
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, COSAPI_DEVINFO_MODULEVERSION, &info), COSRet::RECEIVE_DATA_INVALID);

    // Raw commands: a byte stream, also as type 2; type 1 as a prepared module frame.
    answerWith = [](const Bytes& request) { return Cat(request, {0x90, 0x00}); };
    requests.clear();
    const Bytes command = {0xE0, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
    unsigned char reply[32];
    unsigned long replyLen = sizeof(reply);
    ASSERT_EQ(COSAPI_SendCommand(ctx, nullptr, command.data(), command.size(), reply, &replyLen), COSRet::OK);
    EXPECT_EQ(Bytes(reply, reply + replyLen), Cat(command, {0x90, 0x00}));
    replyLen = sizeof(reply);
    ASSERT_EQ(COSAPI_SendCommandEx(ctx, nullptr, COSAPI_CMDSET_TYPE_BINSTREAM, command.data(), command.size(), reply,
                                   &replyLen),
              COSRet::OK);
    const Bytes frame = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA1};
    replyLen = sizeof(reply);
    // An encoded module frame as the answer, so that the type-1 reply can be unsealed.
    answerWith = [](const Bytes&) { return qvtest::EncodeFrame({0x00}); };
    ASSERT_EQ(
        COSAPI_SendCommandEx(ctx, nullptr, COSAPI_CMDSET_TYPE_FRAMED, frame.data(), frame.size(), reply, &replyLen),
        COSRet::OK);
    const uint16_t crc = qvtest::Crc16Kermit(frame.data() + 8, 1);
    ASSERT_EQ(requests.size(), 3u);
    // The type-1 request is the frame with its CRC over the payload byte appended, high byte
    // first.
    EXPECT_EQ(requests[2], Cat(frame, {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)}));
    // The lock-packet kind that the HID lock module accepts is not offered by this loader.
    EXPECT_EQ(
        COSAPI_SendCommandEx(ctx, nullptr, COSAPI_CMDSET_TYPE_LOCKMODULE, frame.data(), frame.size(), reply, &replyLen),
        COSRet::NOT_SUPPORTED);
    // Other kinds of updateCOS are refused unsent.
    EXPECT_TRUE(line.Done());
}

}  // namespace
