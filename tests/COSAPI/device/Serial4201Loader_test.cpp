// 4201 boot-ROM loader (COS type 233) through the facade, against a boot ROM
// on a pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/device/Serial4201LoaderDefaults.h"
#include "facade_link.h"
#include "simmodule/boot4201_peer.h"
#include "wait_util.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qvtest::sim::Boot4201Peer;
using Fault = Boot4201Peer::Fault;

// COS type the facade maps to the 4201 boot-ROM loader; every connection in this file uses it.
constexpr _COSAPI_COSTYPE kBootRom = 233;
// Flash address where a download starts when no base has been set; the reconnect at the end of the
// base-address test expects erasing to start here again.
constexpr uint32_t kFlashBase = 0x10001000;

// Bytes seed + 7*i + i/251, truncated to 8 bits. Without the i/251 term, bytes 256 apart would be
// equal: i=0 and i=256 would both give seed + 0. With it they differ by 1, so a chunk written at a
// 256-byte offset from where it belongs shows up as a mismatch.
Bytes BootPattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    return b;
}

// Copies a raw table into Bytes so it can be compared with the peer's RAM contents.
Bytes Of(const unsigned char* data, size_t n) {
    return Bytes(data, data + n);
}

// Each test gets a boot-ROM peer on a pseudo-terminal and a facade connection to it, set up before
// the test body runs.
class BootRomTest : public devtest::FacadeLinkTest {
protected:
    void SetUp() override { Start(); }

    // A fresh boot ROM (fault indices count from its first frame), connected.
    void Start() {
        // Start is called again inside tests and inside the fault loop, so any earlier connection
        // is dropped before the new peer takes its place.
        Disconnect();
        peer = std::make_unique<Boot4201Peer>();
        std::string why;
        ASSERT_TRUE(peer->Start(&why)) << why;
        Connect(kBootRom, peer->PortPath());
    }
    void TearDown() override {
        // The facade side is torn down first, and only then is the peer with its terminal freed.
        FacadeLinkTest::TearDown();
        peer.reset();
    }

    uint32_t Download(const Bytes& image) {
        // Cleared so the progress values checked afterwards come from this download alone.
        progress.clear();
        return COSAPI_FPModule_DownloadCOS(ctx, &call, image.data(), image.size(), &RecordProgress, &progress);
    }

    std::unique_ptr<Boot4201Peer> peer;
};

TEST_F(BootRomTest, ImageIsFlashedCheckedEnabledAndTheDeviceReset) {
    // 2049 bytes is one more than the 2048-byte chunk, so the image goes out as a full chunk
    // followed by a 1-byte chunk, as the programs list shows.
    const Bytes image = BootPattern(2049, 3);
    ASSERT_EQ(Download(image), COSRet::OK);
    // The callback sees three values: 0, then 99, then 100.
    EXPECT_EQ(progress, (std::vector<unsigned long>{0, 99, 100}));
    // The reset is written without an answer: the boot ROM may still be reading it.
    ASSERT_TRUE(qvtest::WaitFor([&] { return peer->State().reset; }));

    const qvtest::sim::Boot4201State s = peer->State();
    // The whole image must read back from flash, starting at the default base.
    EXPECT_EQ(peer->FlashAt(kFlashBase, image.size()), image);
    EXPECT_EQ(peer->RamAt(0x200004BC, 32),
              Of(Serial4201LoaderDefaults::kBootConfig, sizeof(Serial4201LoaderDefaults::kBootConfig)));
    EXPECT_EQ(peer->RamAt(0x20002000, 212),
              Of(Serial4201LoaderDefaults::kEnableRoutine, sizeof(Serial4201LoaderDefaults::kEnableRoutine)));
    EXPECT_EQ(peer->RamAt(0x20003000, 4), (Bytes{0xAA, 0x55, 0xAA, 0x55}));
    EXPECT_EQ(s.erases, (std::vector<std::pair<uint32_t, uint32_t>>{{kFlashBase, 59}}));
    EXPECT_EQ(s.programs, (std::vector<std::pair<uint32_t, size_t>>{{kFlashBase, 2048}, {kFlashBase + 2048, 1}}));
    EXPECT_EQ(s.segments, (std::vector<uint16_t>{0x2000, 0x1000, 0x1000, 0x2000, 0x2000, 0x2000}));
    EXPECT_EQ(s.hashed, (std::pair<uint32_t, uint32_t>{kFlashBase, 2049}));
    EXPECT_TRUE(s.ran);
    EXPECT_TRUE(s.reset);

    // The frames as the boot ROM reads them.
    ASSERT_EQ(s.frames.size(), 16u);
    EXPECT_EQ(s.frames[0], Boot4201Peer::Frame(0x20, 0x2000, 4));
    // The erase frame carries 0x3B, which is the 59 recorded in erases.
    EXPECT_EQ(s.frames[3], Boot4201Peer::Frame(0x42, 0x1000, 4, {0x00, 0x00, 0x00, 0x3B}));
    EXPECT_EQ(s.frames[7],
              Boot4201Peer::Frame(0x82, 0x0000, 9, {0x10, 0x00, 0x10, 0x00, 0x00, 0x00, 0x08, 0x01, 0x00}));
    EXPECT_EQ(s.frames[8], Boot4201Peer::Frame(0x83, 0x0000, 32));
    EXPECT_EQ(s.frames[12], Boot4201Peer::Frame(0x81, 0x2000, 0));
    EXPECT_EQ(s.frames[14], Boot4201Peer::Frame(0x30, 0x3000, 512));
    EXPECT_EQ(s.frames[15], Boot4201Peer::Frame(0x84, 0x0000, 0));
}

TEST_F(BootRomTest, ChunksSelectTheirSegmentWhenItChanges) {
    // Setting the base only stores it: no frame reaches the boot ROM.
    ASSERT_EQ(COSAPI_FPModule_SetDownloadBaseAddress(ctx, &call, 0x1000F800), COSRet::OK);
    EXPECT_TRUE(peer->State().frames.empty());
    const Bytes image = BootPattern(4096, 9);
    ASSERT_EQ(Download(image), COSRet::OK);
    const qvtest::sim::Boot4201State s = peer->State();
    EXPECT_EQ(s.erases, (std::vector<std::pair<uint32_t, uint32_t>>{{0x1000F800, 59}}));
    // The second chunk starts at 0x1000F800 + 0x800 = 0x10010000. Its upper 16 bits are 0x1001
    // instead of 0x1000, so one extra segment frame, 0x1001, appears between the chunks.
    EXPECT_EQ(s.programs, (std::vector<std::pair<uint32_t, size_t>>{{0x1000F800, 2048}, {0x10010000, 2048}}));
    EXPECT_EQ(s.segments, (std::vector<uint16_t>{0x2000, 0x1000, 0x1000, 0x1001, 0x2000, 0x2000, 0x2000}));
    EXPECT_EQ(peer->FlashAt(0x1000F800, image.size()), image);
    EXPECT_EQ(s.hashed, (std::pair<uint32_t, uint32_t>{0x1000F800, 4096}));

    // The base stays for later flows.
    Start();
    ASSERT_EQ(Download(BootPattern(10, 1)), COSRet::OK);
    // After a fresh peer and a reconnect, erasing starts at kFlashBase again, not at the base set
    // earlier.
    EXPECT_EQ(peer->State().erases.front().first, kFlashBase);
}

TEST_F(BootRomTest, AFailingStepEndsTheFlowWithItsCode) {
    // Frames of a 2049-byte image: 0 segment, 1 configuration, 2 segment,
    // 3 erase, 4 segment, 5-6 chunks, 7-8 digest, 9 segment, 10 routine,
    // 11 segment, 12 run, 13 segment, 14 marker read, 15 reset.
    struct Case {
        // Index of the frame, counted from the peer's first frame, at which the fault is injected.
        size_t step;
        Fault fault;
        // Digest length the peer returns; only DigestLength faults use values other than 32.
        size_t digestLength;
        uint32_t ret;
        size_t frames;  // received before the flow stopped
    };
    const Case cases[] = {
        {0, Fault::WrongEcho, 32, COSRet::DEV_RUN_COMMAND_FAIL, 1},
        {1, Fault::ExtraData, 32, COSRet::DEV_RUN_COMMAND_FAIL, 2},
        {2, Fault::NoData, 32, COSRet::DEV_RUN_COMMAND_FAIL, 3},
        {2, Fault::Silence, 32, COSRet::DEV_TIMEOUT, 3},
        {3, Fault::ExtraData, 32, COSRet::DEV_RUN_COMMAND_FAIL, 4},
        {4, Fault::WrongEcho, 32, COSRet::DEV_RUN_COMMAND_FAIL, 5},
        {5, Fault::ExtraData, 32, COSRet::DEV_RUN_COMMAND_FAIL, 6},
        {6, Fault::ExtraData, 32, COSRet::DEV_RUN_COMMAND_FAIL, 7},
        {7, Fault::ExtraData, 32, COSRet::DEV_RUN_COMMAND_FAIL, 8},
        {8, Fault::WrongDigest, 32, COSRet::DEV_RUN_COMMAND_FAIL, 9},
        {8, Fault::DigestLength, 31, COSRet::DEV_RUN_COMMAND_FAIL, 9},
        {8, Fault::DigestLength, 64, COSRet::DEV_RUN_COMMAND_FAIL, 9},
        {8, Fault::DigestLength, 0, COSRet::DEV_RUN_COMMAND_FAIL, 9},
        {9, Fault::WrongEcho, 32, COSRet::DEV_RUN_COMMAND_FAIL, 10},
        {10, Fault::ExtraData, 32, COSRet::DEV_RUN_COMMAND_FAIL, 11},
        {11, Fault::NoData, 32, COSRet::DEV_RUN_COMMAND_FAIL, 12},
        {12, Fault::ExtraData, 32, COSRet::DEV_RUN_COMMAND_FAIL, 13},
        {12, Fault::NoMarker, 32, COSRet::DEV_RUN_COMMAND_FAIL, 15},
        {13, Fault::WrongEcho, 32, COSRet::DEV_RUN_COMMAND_FAIL, 14},
        {14, Fault::NoData, 32, COSRet::DEV_RUN_COMMAND_FAIL, 15},
    };
    const Bytes image = BootPattern(2049, 5);
    // Each case uses a new peer, so both the step index and the frame count start at zero.
    for (const Case& c : cases) {
        Start();
        // Silence is the only fault that yields DEV_TIMEOUT; every other fault yields
        // DEV_RUN_COMMAND_FAIL.
        peer->Inject(c.step, c.fault, c.digestLength);
        EXPECT_EQ(Download(image), c.ret) << "step " << c.step;
        EXPECT_EQ(peer->State().frames.size(), c.frames) << "step " << c.step;
        // No failed flow resets the device, and none reports 100 percent progress.
        EXPECT_FALSE(peer->State().reset) << "step " << c.step;
        EXPECT_EQ(std::count(progress.begin(), progress.end(), 100u), 0) << "step " << c.step;
    }
}

TEST_F(BootRomTest, VersionTextSpeedAndPassThrough) {
    _COSAPI_DevInfo info;
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, &call, COSAPI_DEVINFO_MODULEVERSION, &info), COSRet::OK);
    EXPECT_STREQ(info.szModuleVersion, "QV4201-BOOT-1.0");
    EXPECT_EQ(peer->State().frames.back(), Boot4201Peer::Frame(0x14, 0x0000, 36));
    // A version text of 127 characters is accepted; 128 is refused with RECEIVE_DATA_INVALID; an
    // empty text comes back as an empty string.
    peer->SetVersionText(std::string(127, 'b'));
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, &call, COSAPI_DEVINFO_MODULEVERSION, &info), COSRet::OK);
    EXPECT_EQ(std::string(info.szModuleVersion), std::string(127, 'b'));
    peer->SetVersionText(std::string(128, 'c'));
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, &call, COSAPI_DEVINFO_MODULEVERSION, &info), COSRet::RECEIVE_DATA_INVALID);
    peer->SetVersionText("");
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, &call, COSAPI_DEVINFO_MODULEVERSION, &info), COSRet::OK);
    EXPECT_STREQ(info.szModuleVersion, "");
    // The COS type request sends no frame, and the COS version request is refused without one; the
    // unchanged count checks both.
    const size_t asked = peer->State().frames.size();
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, &call, COSAPI_DEVINFO_COSTYPE, &info), COSRet::OK);
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, &call, COSAPI_DEVINFO_COSVERSION, &info), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(peer->State().frames.size(), asked);

    ASSERT_EQ(COSAPI_SwitchSerialParameter(ctx, &call, 115200, 8, 0, 0, 0), COSRet::OK);
    EXPECT_EQ(peer->State().frames.back(), (Bytes{0x52, 0x10, 0x00, 0x00, 0x00, 0x03, 0x00, 0x15, 0x2D}));
    // 14400 is refused before anything is sent, so only the 115200 switch adds a frame.
    EXPECT_EQ(COSAPI_SwitchSerialParameter(ctx, &call, 14400, 8, 0, 0, 0), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(peer->State().frames.size(), asked + 1);

    // The caller's frame goes out as it is; the reply comes back with its header.
    const Bytes frame = Boot4201Peer::Frame(0x20, 0x1234, 4);
    unsigned char out[16];
    unsigned long len = sizeof(out);
    ASSERT_EQ(COSAPI_SendCommand(ctx, &call, frame.data(), frame.size(), out, &len), COSRet::OK);
    EXPECT_EQ(Bytes(out, out + len), (Bytes{0x52, 0x20, 0x00, 0x04, 0x00, 0x00, 0x34, 0x12}));
    len = sizeof(out);
    ASSERT_EQ(COSAPI_SendCommandEx(ctx, &call, COSAPI_CMDSET_TYPE_BINSTREAM, frame.data(), frame.size(), out, &len),
              COSRet::OK);
    // The binary-stream send returns the same 8-byte reply, header included, as the plain send.
    EXPECT_EQ(len, 8u);
    // len still holds 8 from the call above; the framed type is refused whatever the length.
    EXPECT_EQ(COSAPI_SendCommandEx(ctx, &call, COSAPI_CMDSET_TYPE_FRAMED, frame.data(), frame.size(), out, &len),
              COSRet::NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_SendCommand(ctx, &call, nullptr, 6, out, &len), COSRet::BASEAPI_INVALID);
    // Only the two accepted pass-through sends add frames. The framed type and the null frame add
    // none, which gives asked + 3 including the speed switch.
    EXPECT_EQ(peer->State().frames.size(), asked + 3);
}

TEST_F(BootRomTest, WithoutACallbackTheFlowIsTheSame) {
    const Bytes image = BootPattern(3000, 2);
    // A null callback and a null context still flash the whole image and reset the device.
    ASSERT_EQ(COSAPI_FPModule_DownloadCOS(ctx, &call, image.data(), image.size(), nullptr, nullptr), COSRet::OK);
    EXPECT_EQ(peer->FlashAt(kFlashBase, image.size()), image);
    EXPECT_TRUE(qvtest::WaitFor([&] { return peer->State().reset; }));
}

}  // namespace
