// Device management of the USB match-on-chip modules through the facade:
// COS type 56 over the fake transport at device type 48 with the module
// peer (and 128, 172, 178 at their device types): device information, LED,
// selective suspend, the switch to the loader, the communication keys,
// format, signing, firmware erase and the pass-through.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSFeature_FPModule.h"
#include "COSAPI/device/DevAPI_WBFMOCFPModule.h"
#include "COSAPI/device/SerialFPModuleDefaults.h"
#include "COSAPI/device/WBFFPModuleDefaults.h"
#include "module_device_test.h"
#include "usb_module_fixture.h"

using namespace qvtest;

namespace {

using devtest::kCommKey;

// Copies the first four bytes of a guard code; the three codes below are compared as these
// four-byte prefixes.
Bytes Code(const unsigned char* code) {
    return Bytes(code, code + 4);
}
const Bytes kCodeV1 = Code(SerialFPModuleDefaults::kToLoaderGuard);
const Bytes kCodeV2 = Code(WBFFPModuleDefaults::kToLoaderGuardV2);
const Bytes kCodeV3 = Code(WBFFPModuleDefaults::kToLoaderGuardV3);

// The module jumps to its loader and leaves the bus: from the jump on, every
// read fails with COMMUNICATE_FAIL.
class LeavingModule : public PeerModel {
public:
    // Wraps the module so that the device state decides when it leaves the bus; m_dev is not owned
    // and must outlive the model.
    LeavingModule(std::shared_ptr<ModuleModel> module, sim::DevCommands* dev) : m_module(module), m_dev(dev) {}
    PeerAnswer Answer(const Bytes& request) override {
        if (m_dev->Get().inLoader) return PeerAnswer::Lost(DevIoRet::COMMUNICATE_FAIL);
        PeerAnswer a = m_module->Answer(request);
        // The check runs again after answering. The jump request itself is lost when the module
        // switched to the loader without answering, while a module that answers before jumping
        // still gets its reply through.
        if (m_dev->Get().inLoader && !a.answered) return PeerAnswer::Lost(DevIoRet::COMMUNICATE_FAIL);
        return a;
    }

private:
    std::shared_ptr<ModuleModel> m_module;
    sim::DevCommands* m_dev;
};

class WBFMOCDeviceTest : public devtest::ModuleDeviceTest<UsbModuleTest> {
protected:
    // Every test starts connected at the default COS and device type; Open is also called again to
    // reset state between cases.
    void SetUp() override { Open(); }
};

// Every transfer of one command carried this context.
void ExpectMocContexts(const std::vector<UsbTransfer>& transfers, uint64_t timeoutMs) {
    // timeoutFlag must be 1 exactly when a nonzero timeout is expected, and every transfer of the
    // command, write or read, must carry the same timeout.
    for (const UsbTransfer& u : transfers) {
        EXPECT_EQ(u.raw.timeoutFlag, timeoutMs != 0 ? 1 : 0) << "command " << u.cmd;
        EXPECT_EQ(u.raw.timeoutMs, timeoutMs) << "command " << u.cmd;
    }
}

}  // namespace

// ---- device information --------------------------------------------------------

TEST_F(WBFMOCDeviceTest, DeviceInformation) {
    unsigned int mask = 0;
    ASSERT_EQ(device()->getSupportedDevInfo(&mask), 0u);
    // 0x369818 is the full set for this COS type; the "all, in order" case asks for exactly this
    // mask.
    EXPECT_EQ(mask, 0x369818u);
    // These four fields come from one A1 reply, so asking for them alone or together sends a
    // single A1.
    const unsigned int kA1Group = COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_COSVERSION | COSAPI_DEVINFO_FPCAPACITY |
                                  COSAPI_DEVINFO_FPSTARTINDEX;
    auto answerA1 = [&](Bytes reply) {
        module->table().SetHandler(0xA1, [reply](sim::State&, const sim::Request&) { return sim::Reply::Ok(reply); });
    };
    // The A1 reply layout as the checks read it: bytes 0 and 3 feed the version, byte 4 the
    // capacity 200, byte 5 the start index 1, and bytes 6 to 37 the 32-byte serial number.
    Bytes a1(38, 0);
    a1[0] = 0x01;
    a1[3] = 0x0B;
    a1[4] = 200;
    a1[5] = 1;
    for (int i = 0; i < 32; i++) a1[6 + i] = static_cast<uint8_t>('a' + i % 26);

    struct Case {
        const char* name;
        std::function<void()> setup;
        unsigned int flags;
        uint32_t code;
        std::vector<uint8_t> commands;
        std::function<void(const _COSAPI_DevInfo&)> check;
    };
    // Each case gives its setup, the flags asked for, the expected code, the commands sent in
    // order and an optional check of the record. The length limits shown: an A1 of 37 bytes is
    // refused, an A7 of 63 is refused, an A9 of 127 is kept with a NUL at index 127 but 128 is
    // refused, and FC takes at most 32 bytes.
    const Case cases[] = {
        {"nothing asked", [] {}, 0, 0u, {}, nullptr},
        {"A1 of 38 bytes",
         [&] { answerA1(a1); },
         kA1Group,
         0u,
         {0xA1},
         [&](const _COSAPI_DevInfo& i) {
             EXPECT_EQ(i.ulMaxFPCount, 200u);
             EXPECT_EQ(i.ulFPStartIndex, 1u);
             // The expected version starts with 02, from byte 0 = 01, and ends with 0B from byte
             // 3. With the next case, where FF gives 00, the first byte behaves as byte 0 plus one
             // in eight bits.
             const unsigned char v[4] = {0x02, 0x00, 0x00, 0x0B};
             EXPECT_EQ(memcmp(&i.ulCOSVersion, v, 4), 0);
             EXPECT_EQ(Bytes(i.pbSerialNumber, i.pbSerialNumber + 32), Bytes(a1.begin() + 6, a1.end()));
         }},
        {"A1 of 37 bytes",
         [&] { answerA1(Bytes(37, 0)); },
         COSAPI_DEVINFO_FPCAPACITY,
         COSRet::RECEIVE_DATA_INVALID,
         {0xA1},
         nullptr},
        {"version byte FF",
         [&] {
             Bytes r = a1;
             r[0] = 0xFF;
             answerA1(r);
         },
         COSAPI_DEVINFO_COSVERSION,
         0u,
         {0xA1},
         [](const _COSAPI_DevInfo& i) { EXPECT_EQ(reinterpret_cast<const uint8_t*>(&i.ulCOSVersion)[0], 0x00); }},
        {"B7 into both counts",
         [&] { dev->Update([](sim::DevState& s) { s.enrollTimes = 9; }); },
         COSAPI_DEVINFO_ENROLLPHASETIMES,
         0u,
         {0xB7},
         [](const _COSAPI_DevInfo& i) {
             EXPECT_EQ(i.ulEnrollTimes, 9u);
             EXPECT_EQ(i.ulEnrollPhaseTimes, 9u);
         }},
        {"product id by A7",
         [&] { dev->Update([](sim::DevState& s) { s.productId = 0x1234; }); },
         COSAPI_DEVINFO_PRODUCTID,
         0u,
         {0xA7},
         [](const _COSAPI_DevInfo& i) { EXPECT_EQ(i.ulProductID, 0x1234u); }},
        {"A7 of 63 bytes",
         [&] { dev->Update([](sim::DevState& s) { s.productIdReplyLength = 63; }); },
         COSAPI_DEVINFO_PRODUCTID,
         COSRet::RECEIVE_DATA_INVALID,
         {0xA7},
         nullptr},
        {"A9 of 127 bytes",
         [&] { dev->Update([](sim::DevState& s) { s.version = Bytes(127, 'v'); }); },
         COSAPI_DEVINFO_MODULEVERSION,
         0u,
         {0xA9},
         [](const _COSAPI_DevInfo& i) {
             EXPECT_EQ(std::string(i.szModuleVersion), std::string(127, 'v'));
             EXPECT_EQ(i.szModuleVersion[127], '\0');
         }},
        {"A9 of 128 bytes",
         [&] { dev->Update([](sim::DevState& s) { s.version = Bytes(128, 'v'); }); },
         COSAPI_DEVINFO_MODULEVERSION,
         COSRet::RECEIVE_DATA_INVALID,
         {0xA9},
         nullptr},
        {"FC of 5 bytes",
         [&] { dev->Update([](sim::DevState& s) {
                   s.moduleData = {1, 2, 3, 4, 5};
               }); },
         COSAPI_DEVINFO_MODULEDATA,
         0u,
         {0xFC},
         [](const _COSAPI_DevInfo& i) {
             Bytes want = {1, 2, 3, 4, 5};
             // Five bytes of module data fill the first five places, and the remaining 27 read as
             // 0xFF.
             want.resize(32, 0xFF);
             EXPECT_EQ(Bytes(i.pbModuleData, i.pbModuleData + 32), want);
         }},
        {"FC of 32 bytes",
         [&] { dev->Update([](sim::DevState& s) { s.moduleData = Bytes(32, 7); }); },
         COSAPI_DEVINFO_MODULEDATA,
         0u,
         {0xFC},
         [](const _COSAPI_DevInfo& i) { EXPECT_EQ(Bytes(i.pbModuleData, i.pbModuleData + 32), Bytes(32, 7)); }},
        {"FC of 33 bytes",
         [&] { dev->Update([](sim::DevState& s) { s.moduleData = Bytes(33, 7); }); },
         COSAPI_DEVINFO_MODULEDATA,
         COSRet::RECEIVE_DATA_INVALID,
         {0xFC},
         nullptr},
        {"all, in order", [&] { answerA1(a1); }, 0x369818u, 0u, {0xA1, 0xB7, 0xA7, 0xA9, 0xFC}, nullptr},
        {"outside the set",
         [] {},
         COSAPI_DEVINFO_EXTINFO | COSAPI_DEVINFO_PRODUCTID,
         COSRet::NOT_SUPPORTED,
         {},
         nullptr},
    };
    // Each case reopens to clear state and the log, so commands and timeouts count for that case
    // alone; every device-information command uses a 2000 ms timeout. A mask with one bit outside
    // the set is refused before any command, even though PRODUCTID alone sends A7.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        c.setup();
        _COSAPI_DevInfo info;
        EXPECT_EQ(Info(c.flags, &info), c.code);
        EXPECT_EQ(Commands(), c.commands);
        ExpectMocContexts(Transfers(), 2000);
        if (c.check) c.check(info);
    }
}

// Without the product-id flag the customer code stands in, without a command.
TEST_F(WBFMOCDeviceTest, ProductIdWithoutTheFlagIsTheCustomerCode) {
    // Opened with false as the third argument, the record gets 0xFFFF for the product id and no
    // command is sent.
    Open(56, 48, false);
    _COSAPI_DevInfo info;
    ASSERT_EQ(Info(COSAPI_DEVINFO_PRODUCTID, &info), 0u);
    EXPECT_EQ(info.ulProductID, 0xFFFFu);
    EXPECT_TRUE(Commands().empty());
}

// ---- LED, selective suspend ----------------------------------------------------

TEST_F(WBFMOCDeviceTest, LedStates) {
    // Both calls answer 0 and send F3 then F4, turning the model's LED on and then off, with the
    // 2000 ms timeout.
    EXPECT_EQ(COSAPI_Control_LED(ctx, nullptr, 0, 1), 0u);
    EXPECT_TRUE(dev->Get().ledOn);
    EXPECT_EQ(COSAPI_Control_LED(ctx, nullptr, 9, 0), 0u);
    EXPECT_FALSE(dev->Get().ledOn);
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0xF3, 0xF4}));
    ExpectMocContexts(Transfers(), 2000);
    Clear();
    // Value 2 answers 0 with no transfer at all.
    EXPECT_EQ(COSAPI_Control_LED(ctx, nullptr, 0, 2), 0u);
    EXPECT_TRUE(Transfers().empty());
}

TEST_F(WBFMOCDeviceTest, SelectiveSuspendIsOneWriteWithRequestCodeEight) {
    _cosDeviceContext caller;
    memset(&caller, 0, sizeof(caller));
    // The caller asks for a 77 ms timeout. The single transfer carries it along with request code
    // 8 on a copy, since caller.requestCode stays 0.
    caller.timeoutFlag = 1;
    caller.timeoutMs = 77;
    ASSERT_EQ(COSAPI_SetUSBSelectiveSuspend(ctx, &caller, 1), 0u);
    const Bytes golden = {0x4B, 0x57, 0x4F, 0x44, 0xC0, 0x00, 0x0B, 0xEF, 0x01,
                          0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xFE, 0x1E, 0xF1};
    EXPECT_EQ(Writes(), (std::vector<Bytes>{golden}));
    const std::vector<UsbTransfer> transfers = Transfers();
    ASSERT_EQ(transfers.size(), 1u) << "no read";
    EXPECT_EQ(transfers[0].raw.requestCode, 8u);
    EXPECT_NE(transfers[0].raw.requestBlock, nullptr);
    EXPECT_EQ(transfers[0].raw.timeoutMs, 77u) << "the caller's settings copied";
    EXPECT_EQ(caller.requestCode, 0u) << "the caller's context is not changed";
    EXPECT_EQ(dev->Get().suspends, 1);
    // No reply is queued for the device, so the module left nothing for a later read to pick up.
    EXPECT_EQ(peer->PendingReads(kDevice), 0u);
}

// ---- switch to the loader ------------------------------------------------------

TEST_F(WBFMOCDeviceTest, ToLoaderGoldenPacketsAndCodes) {
    struct Case {
        const char* name;
        std::function<uint32_t()> run;
        Bytes code;
        bool answers;  // the module answers before it jumps (else it leaves the bus)
        size_t writes;
        uint64_t timeoutMs;
    } cases[] = {
        {"version 1", [&] { return COSAPI_FPModule_ToLoader(ctx, nullptr, 0, 0); }, kCodeV1, false, 4, 2000},
        {"version 2", [&] { return COSAPI_FPModule_ToLoader_V2(ctx, nullptr, 0, 0); }, kCodeV2, false, 4, 2000},
        {"version 3", [&] { return COSAPI_FPModule_ToLoader_V3(ctx, nullptr, 0, 0); }, kCodeV3, true, 1, 0},
    };
    // Each version reopens and installs LeavingModule, with the V2 and V3 codes accepted by the
    // state. Versions 1 and 2 face a module that leaves the bus, so the same 22-byte packet is
    // written 4 times, once per attempt, and still answers 0. Version 3 gets its answer after one
    // write, and its transfers carry timeout 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        dev->Update([&](sim::DevState& s) {
            s.toLoaderCodes = {kCodeV2, kCodeV3};
            s.answersToLoader = c.answers;
        });
        peer->SetModel(kDevice, std::make_shared<LeavingModule>(module, dev.get()));
        EXPECT_EQ(c.run(), 0u);
        // The packet is the plain FD command with the four-byte code as data. Its first 16 bytes
        // are fixed, and the last six differ with the code.
        const Bytes packet = PlainPacket(0xFD, c.code);
        ASSERT_EQ(packet.size(), 22u);
        EXPECT_EQ(Bytes(packet.begin(), packet.begin() + 16), (Bytes{0x4B, 0x57, 0x4F, 0x44, 0xC0, 0x00, 0x0F, 0xEF,
                                                                     0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x05, 0xFD}));
        EXPECT_EQ(Writes(), std::vector<Bytes>(c.writes, packet)) << "each attempt of the exchange";
        EXPECT_TRUE(dev->Get().inLoader);
        EXPECT_EQ(dev->Get().toLoaderCode, c.code);
        ExpectMocContexts(Transfers(), c.timeoutMs);
    }
    // The three codes differ, so toLoaderCode above shows which version reached the module.
    EXPECT_NE(kCodeV1, kCodeV2);
    EXPECT_NE(kCodeV2, kCodeV3);
    EXPECT_NE(kCodeV1, kCodeV3);
}

TEST_F(WBFMOCDeviceTest, ToLoaderModesAndTheLatestVersionsFailures) {
    // toLoader with mode 2 or 5 is refused before anything is written.
    EXPECT_EQ(device()->toLoader(ctx->hDev, nullptr, 0ul, 0ul, 2u), COSRet::ARGUMENTBAD);
    EXPECT_EQ(device()->toLoader(ctx->hDev, nullptr, 0ul, 0ul, 5u), COSRet::ARGUMENTBAD);
    EXPECT_TRUE(Writes().empty());
    // Version 3 maps the status only after a good exchange; a silent module
    // fails it.
    dev->Update([&](sim::DevState& s) { s.toLoaderCodes = {kCodeV3}; });
    EXPECT_EQ(COSAPI_FPModule_ToLoader_V3(ctx, nullptr, 0, 0), COSRet::DEV_TIMEOUT);
}

// An object built with reply flag 0 only writes versions 1 and 2, and answers
// 0 whatever the write reports; version 3 still reads.
TEST_F(WBFMOCDeviceTest, ReplyFlagZeroWritesOnly) {
    DevAPI_WBFMOCFPModule object(sender(), 56, 0);
    dev->Update([&](sim::DevState& s) { s.toLoaderCodes = {kCodeV2, kCodeV3}; });
    // back() clears inLoader between calls so each jump reaches the module. The two logged
    // transfers are both writes, and the last stored code is V2.
    auto back = [&] { dev->Update([](sim::DevState& s) { s.inLoader = false; }); };
    EXPECT_EQ(object.fpModuleToLoader(ctx->hDev, nullptr), 0u);
    back();
    EXPECT_EQ(object.fpModuleToLoader_v2(ctx->hDev, nullptr), 0u);
    back();
    std::vector<UsbTransfer> transfers = Transfers();
    ASSERT_EQ(transfers.size(), 2u);
    for (const UsbTransfer& u : transfers) EXPECT_EQ(u.direction, DEVIO_DIRECTION_WRITE);
    EXPECT_EQ(dev->Get().toLoaderCode, kCodeV2);
    // A failing write still answers 0.
    fake->FailNextSend(DevIoRet::COMMUNICATE_FAIL);
    EXPECT_EQ(object.fpModuleToLoader(ctx->hDev, nullptr), 0u);
    // Version 3 reads the module's answer.
    Clear();
    dev->Update([](sim::DevState& s) { s.answersToLoader = true; });
    // With answersToLoader set, version 3 writes and then reads, two transfers counted from the
    // log cleared just before.
    EXPECT_EQ(object.fpModuleToLoader_v3(ctx->hDev, nullptr), 0u);
    transfers = Transfers();
    ASSERT_EQ(transfers.size(), 2u);
    EXPECT_EQ(transfers[1].direction, DEVIO_DIRECTION_READ);
    EXPECT_EQ(dev->Get().toLoaderCode, kCodeV3);
}

// ---- communication keys --------------------------------------------------------

// The module unwraps the key; then the commands under the block in force go
// encrypted and the others plain; an empty key returns to plain and wipes it.
TEST_F(WBFMOCDeviceTest, SessionKeyAndWhichCommandsGoEncrypted) {
    // B5 goes plain with a 3000 ms timeout. Once the module takes the key, the sender points its
    // current parameters at m_cmdCryptParam, which makes later frames encrypted.
    ASSERT_EQ(COSAPI_SetCommCryptKey(ctx, nullptr, kCommKey.data(), kCommKey.size()), 0u);
    EXPECT_EQ(dev->Get().sessionKey, kCommKey);
    EXPECT_EQ(Taken(), (std::vector<std::pair<uint8_t, bool>>{{0xB5, false}}));
    ExpectMocContexts(Transfers(), 3000);
    EXPECT_EQ(sender()->m_pCurCryptParam, &sender()->m_cmdCryptParam);

    unsigned long sigLen = 0;
    uint64_t count = 0;
    _COSAPI_DevInfo info;
    const unsigned char blob[] = {9, 8, 7};
    const unsigned char frame[] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA9};
    unsigned char reply[256];
    unsigned long replyLen = sizeof(reply);
    // Each row gives a call, the command it sends and whether it must go encrypted. Import (B0)
    // and the pass-through of an A9 frame stay plain; the rest are encrypted. The import blob
    // reaches the module unchanged, and erase sends the guard the module accepts.
    ExpectEncryption({
        {"device information", [&] { return Info(COSAPI_DEVINFO_MODULEVERSION, &info); }, 0xA9, true},
        {"format", [&] { return COSAPI_FormatDevice(ctx, nullptr, 0, nullptr, 0); }, 0xB2, true},
        {"sign", [&] { return COSAPI_SignWithSM2(ctx, nullptr, blob, sizeof(blob), nullptr, &sigLen); }, 0xB4, true},
        {"LED", [&] { return COSAPI_Control_LED(ctx, nullptr, 0, 1); }, 0xF3, true},
        {"fingerprint list", [&] { return COSAPI_GetFPList(ctx, nullptr, nullptr, &count); }, 0x1F, true},
        {"import", [&] { return COSAPI_ImportCommCryptKey(ctx, nullptr, blob, sizeof(blob)); }, 0xB0, false},
        {"pass-through", [&] { return COSAPI_SendCommand(ctx, nullptr, frame, sizeof(frame), reply, &replyLen); }, 0xA9,
         false},
        {"erase", [&] { return COSAPI_FPModule_ClearCOS(ctx, nullptr); }, 0xFE, true},
    });
    EXPECT_EQ(dev->Get().importedBlob, Bytes(blob, blob + sizeof(blob))) << "the blob as given";
    EXPECT_TRUE(dev->Get().clearGuardOk);

    // An empty key: plain frames, the key wiped, the IV kept.
    const uint64_t ivLen = sender()->m_cmdCryptParam.m_ivLen;
    ASSERT_EQ(COSAPI_SetCommCryptKey(ctx, nullptr, nullptr, 0), 0u);
    EXPECT_EQ(sender()->m_pCurCryptParam, nullptr);
    EXPECT_EQ(sender()->m_cmdCryptParam.m_keyLen, 0u);
    EXPECT_EQ(Bytes(sender()->m_cmdCryptParam.m_key, sender()->m_cmdCryptParam.m_key + 16), Bytes(16, 0));
    EXPECT_EQ(sender()->m_cmdCryptParam.m_ivLen, ivLen);
    dev->Update([](sim::DevState& st) { st.inLoader = false; });
    Clear();
    // With the pointer null, the next A9 goes plain.
    EXPECT_EQ(Info(COSAPI_DEVINFO_MODULEVERSION, &info), 0u);
    EXPECT_EQ(Taken(), (std::vector<std::pair<uint8_t, bool>>{{0xA9, false}}));
}

// With the encryption flag clear the key answers 0 and nothing changes.
TEST_F(WBFMOCDeviceTest, SessionKeyWithoutTheFlagSendsNothing) {
    Open(56, 48, false);
    ExpectKeyIgnoredWithoutTheFlag(sender());
}

// The faults of the key switch: a key the block cannot hold is refused before
// it is sent; a key the module refuses leaves the key in force as it was.
TEST_F(WBFMOCDeviceTest, SessionKeyFaults) {
    const Bytes tooLong(129, 0x33);
    // 129 bytes exceed what the parameter block accepts: DATA_LEN_ERROR with no transfer, and
    // encryption stays off.
    EXPECT_EQ(COSAPI_SetCommCryptKey(ctx, nullptr, tooLong.data(), tooLong.size()), COSRet::DATA_LEN_ERROR);
    EXPECT_TRUE(Transfers().empty());
    EXPECT_EQ(sender()->m_pCurCryptParam, nullptr);

    ASSERT_EQ(COSAPI_SetCommCryptKey(ctx, nullptr, kCommKey.data(), kCommKey.size()), 0u);
    const Bytes refused(24, 0x44);  // the module takes 16-byte keys only
    // The refused 24-byte key leaves the pointer and the 16 key bytes as kCommKey set them. Zero
    // crypt errors on the next command show that the module still decrypts the frames.
    EXPECT_EQ(COSAPI_SetCommCryptKey(ctx, nullptr, refused.data(), refused.size()), COSRet::DEV_FP_COMMON_ERROR);
    EXPECT_EQ(sender()->m_pCurCryptParam, &sender()->m_cmdCryptParam);
    EXPECT_EQ(Bytes(sender()->m_cmdCryptParam.m_key, sender()->m_cmdCryptParam.m_key + 16), kCommKey);
    Clear();
    _COSAPI_DevInfo info;
    EXPECT_EQ(Info(COSAPI_DEVINFO_MODULEVERSION, &info), 0u) << "frames still under the installed key";
    EXPECT_EQ(module->table().CryptErrors(), 0u);
}

// ---- format, signing, erase, pass-through --------------------------------------

TEST_F(WBFMOCDeviceTest, FormatSignEraseAndPassThrough) {
    // Format sends one command with a 3000 ms timeout and counts once in the model.
    ASSERT_EQ(COSAPI_FormatDevice(ctx, nullptr, 1, nullptr, 0), 0u);
    EXPECT_EQ(dev->Get().formats, 1);
    ExpectMocContexts(Transfers(), 3000);

    Clear();
    const unsigned char data[] = {1, 2, 3};
    unsigned long sigLen = 0;
    // A null output buffer only asks for the length, 64. A buffer one byte short is refused, and
    // its length is left as given instead of being set to 64. A null length pointer is
    // ARGUMENTBAD.
    ASSERT_EQ(COSAPI_SignWithSM2(ctx, nullptr, data, sizeof(data), nullptr, &sigLen), 0u);
    EXPECT_EQ(sigLen, 64u);
    Bytes sig(sigLen);
    unsigned long shortLen = sigLen - 1;
    EXPECT_EQ(COSAPI_SignWithSM2(ctx, nullptr, data, sizeof(data), sig.data(), &shortLen), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(shortLen, sigLen - 1);
    ASSERT_EQ(COSAPI_SignWithSM2(ctx, nullptr, data, sizeof(data), sig.data(), &sigLen), 0u);
    EXPECT_EQ(COSAPI_SignWithSM2(ctx, nullptr, data, sizeof(data), sig.data(), nullptr), COSRet::ARGUMENTBAD);
    ExpectMocContexts(Transfers(), 2000);

    Clear();
    const unsigned char stream[] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xB7};
    unsigned char reply[64];
    unsigned long replyLen = sizeof(reply);
    // FRAMED passes the module frame through, so the B7 inside it is the command the module sees.
    // Its transfers use timeout 0, not the 2000 ms of the facade's own commands.
    ASSERT_EQ(COSAPI_SendCommandEx(ctx, nullptr, COSAPI_CMDSET_TYPE_FRAMED, stream, sizeof(stream), reply, &replyLen),
              0u);
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0xB7}));
    ExpectMocContexts(Transfers(), 0);
    replyLen = sizeof(reply);
    EXPECT_EQ(
        COSAPI_SendCommandEx(ctx, nullptr, COSAPI_CMDSET_TYPE_LOCKMODULE, stream, sizeof(stream), reply, &replyLen),
        COSRet::NOT_SUPPORTED);
    // A null command of zero length gives BASEAPI_INVALID, not ARGUMENTBAD.
    EXPECT_EQ(COSAPI_SendCommand(ctx, nullptr, nullptr, 0, reply, &replyLen), COSRet::BASEAPI_INVALID);

    Clear();
    ASSERT_EQ(COSAPI_FPModule_ClearCOS(ctx, nullptr), 0u);
    EXPECT_TRUE(dev->Get().clearGuardOk);
    // Erase sends FE with all 128 bytes of the clear guard as its data, and the module marks the
    // guard accepted.
    EXPECT_EQ(DataOf(0xFE), (std::vector<Bytes>{Bytes(SerialFPModuleDefaults::kClearGuard,
                                                      SerialFPModuleDefaults::kClearGuard + 128)}));
    ExpectMocContexts(Transfers(), 2000);
}

// ---- the other Cores of the family -------------------------------------------

// 172's sender pauses 10 ms after each write and each read; 178's does not.
TEST_F(WBFMOCDeviceTest, PauseOfTheRowsSender) {
    // COS type 172 at device type 106: the two calls give four transfers, and each starts at least
    // 10 ms after the one before, including the gap between the calls.
    Open(172, 106);
    ASSERT_EQ(sender()->m_pauseMs, 10u);
    ASSERT_EQ(COSAPI_AbortFP(ctx, nullptr), 0u);
    ASSERT_EQ(COSAPI_CalibrateFP(ctx, nullptr), 0u);
    const std::vector<UsbTransfer> transfers = Transfers();
    ASSERT_EQ(transfers.size(), 4u);
    for (size_t i = 1; i < transfers.size(); i++) {
        const auto gap = transfers[i].raw.at - transfers[i - 1].raw.at;
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(gap).count(), 10) << "after transfer " << i;
    }
    // 178 at device type 109 has no pause, and the call still succeeds.
    Open(178, 109);
    EXPECT_EQ(sender()->m_pauseMs, 0u);
    EXPECT_EQ(COSAPI_AbortFP(ctx, nullptr), 0u);
}

// The Pure twin: no fingerprint object, no preparation at connect, the
// product id of a record initdevice never configured.
TEST_F(WBFMOCDeviceTest, PureTwin) {
    // Make is followed by an explicit Connect, so Commands() then covers exactly what connecting
    // sends.
    Make(128, 87);
    ASSERT_EQ(COSAPI_Connect(&element, nullptr, &ctx), COSRet::OK);
    EXPECT_TRUE(Commands().empty()) << "no initdevice";
    EXPECT_EQ(sender()->m_pFeature, nullptr);
    uint64_t count = 0;
    _COSAPI_EnrollFPMessage m;
    COSAPI_InitEnrollFPMessage(&m);
    EXPECT_EQ(COSAPI_EnrollFP(ctx, nullptr, &m), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_GetFPList(ctx, nullptr, nullptr, &count), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_AbortFP(ctx, nullptr), COSRet::NOT_SUPPORTED);
    _COSAPI_DevInfo info;
    ASSERT_EQ(Info(COSAPI_DEVINFO_PRODUCTID, &info), 0u);
    // As with the flag cleared earlier, the product id is 0xFFFF and no command is sent.
    EXPECT_EQ(info.ulProductID, 0xFFFFu);
    EXPECT_TRUE(Commands().empty());
    ASSERT_EQ(Info(COSAPI_DEVINFO_MODULEDATA | COSAPI_DEVINFO_ENROLLTIMES, &info), 0u);
    // Module data and enroll times still go to the module, as B7 then FC. LED works, while format,
    // the key, signing and the fingerprint calls are refused.
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0xB7, 0xFC}));
    EXPECT_EQ(COSAPI_Control_LED(ctx, nullptr, 0, 1), 0u);
    EXPECT_EQ(COSAPI_FormatDevice(ctx, nullptr, 0, nullptr, 0), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_SetCommCryptKey(ctx, nullptr, kCommKey.data(), kCommKey.size()), COSRet::NOT_SUPPORTED);
    unsigned long sigLen = 0;
    EXPECT_EQ(COSAPI_SignWithSM2(ctx, nullptr, kCommKey.data(), kCommKey.size(), nullptr, &sigLen), COSRet::NOT_SUPPORTED);
}

// Objects without a sender or parser answer the not-ready codes.
TEST(WBFMOCDeviceObject, NotReady) {
    // Built without a sender, each call answers BASEAPI_INVALID, including initdevice and the
    // version 3 jump.
    DevAPI_WBFMOCFPModule bare(nullptr, 56);
    _COSAPI_DevInfo info;
    EXPECT_EQ(bare.getDeviceInfo(nullptr, nullptr, COSAPI_DEVINFO_PRODUCTID, &info), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(bare.initdevice(nullptr, nullptr, nullptr, 0), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(bare.setCommCryptKey(nullptr, nullptr, nullptr, 0), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(bare.controlLED(nullptr, nullptr, 0, 1), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(bare.setUSBSelectiveSuspend(nullptr, nullptr, 1), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(bare.clearUserCOS(nullptr, nullptr), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(bare.fpModuleToLoader_v3(nullptr, nullptr), COSRet::BASEAPI_INVALID);
    BaseAPIEx_WBFKey sender;
    DevAPI_WBFMOCFPModule object(&sender, 56);
    // With a sender, null outputs are ARGUMENTBAD, and the Pure type reports the same set as type
    // 56.
    EXPECT_EQ(object.getDeviceInfo(nullptr, nullptr, 0, nullptr), COSRet::ARGUMENTBAD);
    unsigned int mask = 0;
    EXPECT_EQ(object.getSupportedDevInfo(nullptr), COSRet::ARGUMENTBAD);
    DevAPI_WBFMOCFPModulePure pure(&sender);
    ASSERT_EQ(pure.getSupportedDevInfo(&mask), 0u);
    EXPECT_EQ(mask, 0x369818u);
}
