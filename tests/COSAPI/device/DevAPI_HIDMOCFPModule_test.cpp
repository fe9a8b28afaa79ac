// Device management of the HID match-on-chip modules through the facade:
// COS type 24 over the fake transport at device type 29 with the module peer
// in HID reports (and the Pure COS type 45): device information, the
// communication keys and which commands they encrypt, the switch to the
// loader, the firmware erase with the family's guard block, format, signing
// and the pass-through.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/device/DevAPI_HIDMOCFPModule.h"
#include "COSAPI/device/HIDFPModuleDefaults.h"
#include "COSAPI/device/SerialFPModuleDefaults.h"
#include "hid_module_fixture.h"
#include "module_device_test.h"

using namespace qvtest;

namespace {

// A reference to the shared communication key of the device tests; each test that installs or
// refuses a key passes its bytes and size.
const Bytes& kKey = devtest::kCommKey;
// The HID family's guard block: the first 128 bytes of its defaults table, compared with what the
// erase (0xFE) carries and with the simulator's own check.
const Bytes kHidGuard(HIDFPModuleDefaults::kClearGuard, HIDFPModuleDefaults::kClearGuard + 128);
// The first four bytes of the serial family's to-loader guard, which the HID family sends after
// 0xFD as its switch code.
const Bytes kToLoaderCode(SerialFPModuleDefaults::kToLoaderGuard, SerialFPModuleDefaults::kToLoaderGuard + 4);

// Each test starts with the HID module open, the simulator checking erases against kHidGuard, and
// the simulator answering the switch to the loader.
class HIDMOCDeviceTest : public devtest::ModuleDeviceTest<HidModuleTest> {
protected:
    void SetUp() override {
        // Opens with the fixture's default types; SessionKeyWithoutTheFlagSendsNothing and
        // PureTwin reopen with types of their own.
        OpenHid();
        dev->Update([](sim::DevState& s) {
            s.clearGuard = kHidGuard;
            s.answersToLoader = true;
        });
    }
};

// The HID family with a row of the test's own.
class RowModule : public DevAPI_HIDMOCFPModulePure {
public:
    // Hands the Pure base the caller's row and COS type 24, so a test can erase with a guard block
    // of any length; only clearUserCOS is called on it.
    RowModule(BaseAPIEx_HIDKey* sender, const ModuleDeviceRow& row) : DevAPI_HIDMOCFPModulePure(sender, row, 24) {}
};

}  // namespace

TEST_F(HIDMOCDeviceTest, DeviceInformationWithoutModuleData) {
    unsigned int mask = 0;
    ASSERT_EQ(device()->getSupportedDevInfo(&mask), 0u);
    EXPECT_EQ(mask, 0x169818u);
    _COSAPI_DevInfo info;
    EXPECT_EQ(Info(COSAPI_DEVINFO_MODULEDATA, &info), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(Info(COSAPI_DEVINFO_MODULEDATA | COSAPI_DEVINFO_FPCAPACITY, &info), COSRet::NOT_SUPPORTED);
    EXPECT_TRUE(fake->Sends().empty());

    // The whole supported mask sends exactly four commands in this order; the same four bytes are
    // the first four rows of the encryption table below.
    ASSERT_EQ(Info(mask, &info), 0u);
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0xA1, 0xB7, 0xA7, 0xA9}));
    for (const HidExchange& x : Exchanges()) {
        for (const FakeTransport::Transfer& t : x.transfers) {
            // The context in this fixture sets no timeout, so each transfer carries flag 1 and 0
            // ms.
            EXPECT_EQ(t.timeoutFlag, 1) << "the caller's context sets none: the block's";
            EXPECT_EQ(t.timeoutMs, 0u);
        }
    }
}

// With a key installed, exactly the table's commands go encrypted.
TEST_F(HIDMOCDeviceTest, SessionKeyAndWhichCommandsGoEncrypted) {
    // Installing a key sends one unencrypted B5 and makes the command crypt parameter the sender's
    // current one.
    ASSERT_EQ(COSAPI_SetCommCryptKey(ctx, nullptr, kKey.data(), kKey.size()), 0u);
    EXPECT_EQ(dev->Get().sessionKey, kKey);
    EXPECT_EQ(Taken(), (std::vector<std::pair<uint8_t, bool>>{{0xB5, false}}));
    EXPECT_EQ(hidSender()->m_pCurCryptParam, &hidSender()->m_cmdCryptParam);

    unsigned long sigLen = 0;
    _COSAPI_DevInfo info;
    const unsigned char blob[] = {9, 8, 7};
    const unsigned char frame[] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA9};
    unsigned char reply[256];
    unsigned long replyLen = sizeof(reply);
    // Each row gives a label, the call, the command byte that must reach the device and whether it
    // goes encrypted; import (B0) and the pass-through go clear even with a key installed.
    ExpectEncryption({
        {"serial number", [&] { return Info(COSAPI_DEVINFO_SERIALNUMBER, &info); }, 0xA1, true},
        {"press counts", [&] { return Info(COSAPI_DEVINFO_ENROLLTIMES, &info); }, 0xB7, true},
        {"product id", [&] { return Info(COSAPI_DEVINFO_PRODUCTID, &info); }, 0xA7, true},
        {"module version", [&] { return Info(COSAPI_DEVINFO_MODULEVERSION, &info); }, 0xA9, true},
        {"format", [&] { return COSAPI_FormatDevice(ctx, nullptr, 0, nullptr, 0); }, 0xB2, true},
        {"sign", [&] { return COSAPI_SignWithSM2(ctx, nullptr, blob, sizeof(blob), nullptr, &sigLen); }, 0xB4, true},
        {"import", [&] { return COSAPI_ImportCommCryptKey(ctx, nullptr, blob, sizeof(blob)); }, 0xB0, false},
        {"pass-through", [&] { return COSAPI_SendCommand(ctx, nullptr, frame, sizeof(frame), reply, &replyLen); }, 0xA9,
         false},
        {"erase", [&] { return COSAPI_FPModule_ClearCOS(ctx, nullptr); }, 0xFE, true},
    });
    // The erase row reached the device with the HID guard, not some other family's.
    EXPECT_TRUE(dev->Get().clearGuardOk) << "the family's own guard block";
    EXPECT_EQ(dev->Get().importedBlob, Bytes(blob, blob + sizeof(blob)));

    // Marks the simulated module out of the loader before the switch; 0xFD then goes unencrypted
    // although the key is still set.
    dev->Update([](sim::DevState& s) { s.inLoader = false; });
    Clear();
    EXPECT_EQ(COSAPI_FPModule_ToLoader(ctx, nullptr, 0, 0), 0u);
    EXPECT_EQ(Taken(), (std::vector<std::pair<uint8_t, bool>>{{0xFD, false}}));

    // A null key of length 0 removes the key, and the sender is left with no current crypt
    // parameter.
    ASSERT_EQ(COSAPI_SetCommCryptKey(ctx, nullptr, nullptr, 0), 0u);
    EXPECT_EQ(hidSender()->m_pCurCryptParam, nullptr);
}

// With the encryption flag clear the key answers 0 and nothing is sent.
TEST_F(HIDMOCDeviceTest, SessionKeyWithoutTheFlagSendsNothing) {
    // Same COS and device types as the fixture, with the third argument false, which the comment
    // above calls the clear encryption flag.
    OpenHid(24, 29, false);
    ExpectKeyIgnoredWithoutTheFlag(hidSender());
}

// Mode 1 sends 0xFD with the module's code and waits for its status; the
// other modes are refused unsent. The erase sends the family's own block.
TEST_F(HIDMOCDeviceTest, ToLoaderAndErase) {
    // The default call sends one 0xFD carrying the four code bytes, and the simulator records that
    // code.
    ASSERT_EQ(COSAPI_FPModule_ToLoader(ctx, nullptr, 0, 0), 0u);
    EXPECT_EQ(DataOf(0xFD), (std::vector<Bytes>{kToLoaderCode}));
    EXPECT_EQ(dev->Get().toLoaderCode, kToLoaderCode);
    const std::vector<HidExchange> x = Exchanges();
    ASSERT_EQ(x.size(), 1u);
    // The whole exchange is one frame: 0xFD followed by the code, as EncodeFrame builds it.
    EXPECT_EQ(x[0].frame,
              EncodeFrame(Bytes{0xFD, kToLoaderCode[0], kToLoaderCode[1], kToLoaderCode[2], kToLoaderCode[3]}));
    // The first write is exactly the first host report that the key format makes of that frame.
    EXPECT_EQ(x[0].transfers.front().sent, hid::HostReports(hid::KeyFormat(), x[0].frame).front())
        << "one KWOD C0 report";
    // After the write come at least the status read and a trailing report read, three transfers in
    // all.
    EXPECT_GE(x[0].transfers.size(), 3u) << "the status and the trailing report read";

    Clear();
    EXPECT_EQ(COSAPI_FPModule_ToLoader_V2(ctx, nullptr, 0, 0), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSAPI_FPModule_ToLoader_V3(ctx, nullptr, 0, 0), COSRet::ARGUMENTBAD);
    EXPECT_TRUE(fake->Sends().empty());

    dev->Update([](sim::DevState& s) { s.inLoader = false; });
    // The erase sends one 0xFE whose data is the 128-byte HID guard.
    ASSERT_EQ(COSAPI_FPModule_ClearCOS(ctx, nullptr), 0u);
    EXPECT_EQ(DataOf(0xFE), (std::vector<Bytes>{kHidGuard}));
    EXPECT_NE(kHidGuard, Bytes(SerialFPModuleDefaults::kClearGuard, SerialFPModuleDefaults::kClearGuard + 128));
}

TEST_F(HIDMOCDeviceTest, FormatSignAndPassThrough) {
    // A format with argument 1 reaches the simulator once, and its count becomes 1.
    ASSERT_EQ(COSAPI_FormatDevice(ctx, nullptr, 1, nullptr, 0), 0u);
    EXPECT_EQ(dev->Get().formats, 1);
    const unsigned char data[] = {1, 2, 3};
    unsigned long sigLen = 0;
    // With no signature buffer the call reports the 64-byte length; with no length pointer it is
    // refused.
    ASSERT_EQ(COSAPI_SignWithSM2(ctx, nullptr, data, sizeof(data), nullptr, &sigLen), 0u);
    EXPECT_EQ(sigLen, 64u);
    EXPECT_EQ(COSAPI_SignWithSM2(ctx, nullptr, data, sizeof(data), nullptr, nullptr), COSRet::ARGUMENTBAD);

    Clear();
    const unsigned char framed[] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xB7};
    unsigned char reply[64];
    unsigned long replyLen = sizeof(reply);
    // The FRAMED type passes the caller's frame and BINSTREAM an encoded frame; the device sees B7
    // and then A9, in that order.
    ASSERT_EQ(COSAPI_SendCommandEx(ctx, nullptr, COSAPI_CMDSET_TYPE_FRAMED, framed, sizeof(framed), reply, &replyLen),
              0u);
    const Bytes stream = EncodeFrame(Bytes{0xA9});
    replyLen = sizeof(reply);
    ASSERT_EQ(COSAPI_SendCommandEx(ctx, nullptr, COSAPI_CMDSET_TYPE_BINSTREAM, stream.data(), stream.size(), reply,
                                   &replyLen),
              0u);
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0xB7, 0xA9}));
    replyLen = sizeof(reply);
    // The lock-module type is refused for this family.
    EXPECT_EQ(
        COSAPI_SendCommandEx(ctx, nullptr, COSAPI_CMDSET_TYPE_LOCKMODULE, framed, sizeof(framed), reply, &replyLen),
        COSRet::NOT_SUPPORTED);
}

// The Pure class: an empty set, no device information, no erase and no
// switch to the loader; the pass-through of types 1 and 2.
TEST_F(HIDMOCDeviceTest, PureTwin) {
    // Reopens as the Pure class: COS type 45 at device type 35.
    OpenHid(45, 35);
    // The mask starts at 1 so the test sees the call overwrite it with 0.
    unsigned int mask = 1;
    ASSERT_EQ(device()->getSupportedDevInfo(&mask), 0u);
    EXPECT_EQ(mask, 0u);
    _COSAPI_DevInfo info;
    EXPECT_EQ(Info(0, &info), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_FPModule_ClearCOS(ctx, nullptr), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_FPModule_ToLoader(ctx, nullptr, 0, 0), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_SetCommCryptKey(ctx, nullptr, kKey.data(), kKey.size()), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_FormatDevice(ctx, nullptr, 0, nullptr, 0), COSRet::NOT_SUPPORTED);
    EXPECT_TRUE(fake->Sends().empty());
    const unsigned char framed[] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xB7};
    unsigned char reply[64];
    unsigned long replyLen = sizeof(reply);
    // The plain pass-through still works on the Pure class, and B7 reaches the device.
    ASSERT_EQ(COSAPI_SendCommand(ctx, nullptr, framed, sizeof(framed), reply, &replyLen), 0u);
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0xB7}));
}

// Built with a null sender, every call shown answers BASEAPI_INVALID without touching a transport.
TEST(HIDMOCDeviceObject, NotReady) {
    DevAPI_HIDMOCFPModule bare(nullptr, 24);
    DevAPI_HIDMOCFPModulePure barePure(nullptr);
    _COSAPI_DevInfo info;
    EXPECT_EQ(bare.getDeviceInfo(nullptr, nullptr, COSAPI_DEVINFO_PRODUCTID, &info), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(bare.initdevice(nullptr, nullptr, nullptr, 0), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(barePure.initdevice(nullptr, nullptr, nullptr, 0), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(bare.clearUserCOS(nullptr, nullptr), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(bare.fpModuleToLoader(nullptr, nullptr), COSRet::BASEAPI_INVALID);
}

// The erase sends the row's guard block at the block's own length: a block
// shorter than the usual 128 bytes is not read past.
TEST_F(HIDMOCDeviceTest, EraseSendsTheGuardBlockOfItsRowAtItsLength) {
    // A 16-byte guard shows that the erase sends the row's own length rather than a fixed 128
    // bytes.
    static const unsigned char kShortGuard[16] = {0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
                                                  0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x60};
    // A copy of the family's row with only the guard replaced, built once by the static
    // initializer.
    static const ModuleDeviceRow kShortRow = [] {
        ModuleDeviceRow row = DevAPI_HIDMOCFPModule::kRow;
        row.clearGuard = ModuleGuardOf(kShortGuard);
        return row;
    }();
    // Runs the short row first, then the family's own; each pass tells the simulator to expect
    // that row's guard and clears the record first.
    for (const ModuleDeviceRow* row : {&kShortRow, &DevAPI_HIDMOCFPModule::kRow}) {
        const Bytes guard(row->clearGuard.data, row->clearGuard.data + row->clearGuard.length);
        dev->Update([&](sim::DevState& s) { s.clearGuard = guard; });
        Clear();
        // A fresh family object over the fixture's sender, so the erase uses this row and not the
        // default one.
        RowModule family(hidSender(), *row);
        EXPECT_EQ(family.clearUserCOS(ctx->hDev, nullptr), 0u);
        EXPECT_EQ(DataOf(0xFE), std::vector<Bytes>{guard});
        EXPECT_TRUE(dev->Get().clearGuardOk);
    }
    // Confirms the two passes really used different lengths, 16 and 128.
    EXPECT_EQ(kShortRow.clearGuard.length, 16u);
    EXPECT_EQ(DevAPI_HIDMOCFPModule::kRow.clearGuard.length, 128u);
}
