// The USB modules driven as sensors (match-on-host MOH160, MOH96, MOH and
// match-on-sensor MOS) and their Pure twins through the facade: the fake
// transport at each COS type's device type, the module peer playing the
// match-on-host model. One table over the eight classes: device information,
// contexts, the switch to the loader, the erase, and the sensor operations;
// then the match-on-sensor module's authentication at connect.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommRandom_internal.h"
#include "COSAPI/device/DevAPI_WBFMOHFPModule.h"
#include "COSAPI/device/SerialFPModuleDefaults.h"
#include "COSAPI/device/WBFFPModuleDefaults.h"
#include "COSAPI/fingerprint/FPAPI_SModuleSensor.h"
#include "simmodule/moh_commands.h"
#include "simmodule/mos_auth.h"
#include "usb_module_fixture.h"

using namespace qvtest;

namespace {

// Groups the eight classes into four lines. The tests branch on the line to choose the expected
// result, while the pure flag separates each class from its twin.
enum class Line { MOH160, MOH96, MOH, MOS };

// One row for each class under test. It holds the COS and device types passed to Make, the line
// and pure flag that select the expected results, the press counts that device information must
// report, and the context timeouts the transfers must carry. A zero timeout means the transfer
// carries no timeout flag.
struct Family {
    const char* name;
    _COSAPI_COSTYPE cosType;
    _DEV_DEVTYPE devType;
    Line line;
    bool pure;
    uint32_t enrollTimes;
    uint32_t phaseTimes;
    uint64_t infoTimeoutMs;   // device information
    uint64_t clearTimeoutMs;  // erase of the user firmware
};

// MOS and MOSPure share device type 54 and differ only in COS type. Each pure row repeats the
// counts and timeouts of its full row, so between twins only the pure flag changes the
// expectations.
const Family kFamilies[] = {
    {"MOH160", 81, 68, Line::MOH160, false, 10, 8, 2000, 0},
    {"MOH160Pure", 94, 73, Line::MOH160, true, 10, 8, 2000, 0},
    {"MOH96", 106, 78, Line::MOH96, false, 12, 12, 0, 10000},
    {"MOH96Pure", 110, 79, Line::MOH96, true, 12, 12, 0, 10000},
    {"MOH", 25, 30, Line::MOH, false, 16, 15, 0, 0},
    {"MOHPure", 108, 77, Line::MOH, true, 16, 15, 0, 0},
    {"MOS", 63, 54, Line::MOS, false, 6, 6, 0, 0},
    {"MOSPure", 62, 54, Line::MOS, true, 6, 6, 0, 0},
};

// Names each instantiation after its row, so a failure reads as
// Families/SensorFamilyTest.DeviceInformation/MOH96Pure.
std::string NameOf(const ::testing::TestParamInfo<Family>& info) {
    return info.param.name;
}

// Every recorded transfer must carry the given timeout, with the flag set exactly when the timeout
// is nonzero: 5000 needs flag 1 and 5000 ms, while 0 needs flag 0 and 0 ms. An empty list fails
// first, so a call that sent nothing cannot pass without any check.
void ExpectContexts(const std::vector<UsbTransfer>& transfers, uint64_t timeoutMs) {
    ASSERT_FALSE(transfers.empty());
    for (const UsbTransfer& u : transfers) {
        EXPECT_EQ(u.raw.timeoutFlag, timeoutMs != 0 ? 1 : 0) << "command " << u.cmd;
        EXPECT_EQ(u.raw.timeoutMs, timeoutMs) << "command " << u.cmd;
    }
}

// The module's sensor and authentication besides the device commands.
class SensorModuleTest : public UsbModuleTest {
protected:
    // Installs both module peers into the same command table before any connect, then sets
    // answersToLoader in the simulated device state.
    void Start(_COSAPI_COSTYPE cosType, _DEV_DEVTYPE devType) {
        Make(cosType, devType);
        moh = sim::MohModel::InstallIn(module->table());
        auth = sim::MosAuth::InstallIn(module->table());
        dev->Update([](sim::DevState& s) { s.answersToLoader = true; });
    }
    // On success ctx holds the new context. The failing connect tests expect ctx to stay null.
    uint32_t Connect() { return COSAPI_Connect(&element, nullptr, &ctx); }
    // Dereferences ctx, so it may only be called after a successful Connect.
    DevAPI* device() const { return ctx->instance->m_pDevAPI; }

    std::shared_ptr<sim::MohModel> moh;
    std::shared_ptr<sim::MosAuth> auth;
};

class SensorFamilyTest : public SensorModuleTest, public ::testing::WithParamInterface<Family> {
protected:
    // Each test starts connected with the recorded traffic cleared, so commands sent during
    // connect never appear in a test's expectations.
    void SetUp() override {
        Start(GetParam().cosType, GetParam().devType);
        ASSERT_EQ(Connect(), COSRet::OK);
        Clear();
    }
    // Only the full classes have fingerprint objects. The pure twins answer the sensor calls with
    // NOT_SUPPORTED.
    bool fingerprint() const { return !GetParam().pure; }
};

// Runs each TEST_P once for each row of kFamilies, eight times in all.
INSTANTIATE_TEST_SUITE_P(Families, SensorFamilyTest, ::testing::ValuesIn(kFamilies), NameOf);

TEST_P(SensorFamilyTest, DeviceInformation) {
    const Family& f = GetParam();
    unsigned int mask = 0;
    ASSERT_EQ(device()->getSupportedDevInfo(&mask), 0u);
    // Every class is expected to report the same supported mask.
    EXPECT_EQ(mask, 0x169818u);
    _COSAPI_DevInfo info;
    // Module data is refused with no command sent.
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, COSAPI_DEVINFO_MODULEDATA, &info), COSRet::NOT_SUPPORTED);
    EXPECT_TRUE(Commands().empty());

    // Capacity and first slot are constants (0xA1 is still read).
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, COSAPI_DEVINFO_FPCAPACITY | COSAPI_DEVINFO_FPSTARTINDEX, &info), 0u);
    EXPECT_EQ(info.ulMaxFPCount, 1000u);
    EXPECT_EQ(info.ulFPStartIndex, 0u);
    // Exactly one 0xA1 goes out, although the returned values are the constants 1000 and 0.
    EXPECT_EQ(Commands(), std::vector<uint8_t>{0xA1});
    // The MOH160 classes expect 2000 ms on this read; the others expect no timeout.
    ExpectContexts(Transfers(), f.infoTimeoutMs);

    // The press counts without a command, either flag filling both.
    for (unsigned int flag : {COSAPI_DEVINFO_ENROLLTIMES, COSAPI_DEVINFO_ENROLLPHASETIMES}) {
        Clear();
        // Zeroed so that a count can only match if this call wrote it.
        memset(&info, 0, sizeof(info));
        ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, flag, &info), 0u);
        EXPECT_EQ(info.ulEnrollTimes, f.enrollTimes);
        EXPECT_EQ(info.ulEnrollPhaseTimes, f.phaseTimes);
        EXPECT_TRUE(Commands().empty());
    }

    // Product id: MOH96 always asks the module; the others ask it only when
    // initdevice configured the record (full classes), else 0xFFFF.
    Clear();
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, COSAPI_DEVINFO_PRODUCTID, &info), 0u);
    // Worked cases: MOH96Pure asks because its line is MOH96; MOHPure is pure and not MOH96, so it
    // gets 0xFFFF with no command; MOH asks because it is not pure.
    const bool asks = f.line == Line::MOH96 || !f.pure;
    EXPECT_EQ(info.ulProductID, asks ? dev->Get().productId : 0xFFFFu);
    EXPECT_EQ(Commands(), asks ? std::vector<uint8_t>{0xA7} : std::vector<uint8_t>{});
}

TEST_P(SensorFamilyTest, ToLoaderAndErase) {
    const Family& f = GetParam();
    // Modes 3 and 2 are refused before anything reaches the transport.
    EXPECT_EQ(device()->toLoader(ctx->hDev, nullptr, 0ul, 0ul, 3u), COSRet::ARGUMENTBAD);
    EXPECT_EQ(device()->toLoader(ctx->hDev, nullptr, 0ul, 0ul, 2u), COSRet::ARGUMENTBAD);
    EXPECT_TRUE(Writes().empty());

    // Mode 1: the golden packet, the caller's context, the reply read.
    ASSERT_EQ(COSAPI_FPModule_ToLoader(ctx, nullptr, 0, 0), 0u);
    // The first four guard bytes form the payload; wrapped as command 0xFD, the plain packet comes
    // to 22 bytes.
    const Bytes code(SerialFPModuleDefaults::kToLoaderGuard, SerialFPModuleDefaults::kToLoaderGuard + 4);
    const Bytes packet = PlainPacket(0xFD, code);
    ASSERT_EQ(packet.size(), 22u);
    EXPECT_EQ(Writes(), std::vector<Bytes>{packet});
    std::vector<UsbTransfer> transfers = Transfers();
    // One write followed by one read of the reply.
    ASSERT_EQ(transfers.size(), 2u);
    EXPECT_EQ(transfers[1].direction, DEVIO_DIRECTION_READ);
    ExpectContexts(transfers, 0);
    EXPECT_TRUE(dev->Get().inLoader);

    // Moves the simulated device out of the loader before the erase.
    dev->Update([](sim::DevState& s) { s.inLoader = false; });
    Clear();
    ASSERT_EQ(COSAPI_FPModule_ClearCOS(ctx, nullptr), 0u);
    EXPECT_TRUE(dev->Get().clearGuardOk);
    // The MOH96 classes expect 10000 ms on the erase transfers; the others expect none.
    ExpectContexts(Transfers(), f.clearTimeoutMs);
}

TEST_P(SensorFamilyTest, KeysSigningFormatAndPassThrough) {
    const Family& f = GetParam();
    // Signing and key import work on the full classes and also on MOSPure; only the pure twins of
    // the MOH lines refuse them.
    const bool keys = !f.pure || f.line == Line::MOS;
    unsigned long sigLen = 0;
    const Bytes data(32, 0x5A);
    // With a null signature buffer only the length is requested, and 64 bytes are expected.
    EXPECT_EQ(COSAPI_SignWithSM2(ctx, nullptr, data.data(), data.size(), nullptr, &sigLen),
              keys ? 0u : COSRet::NOT_SUPPORTED);
    if (keys) {
        EXPECT_EQ(sigLen, 64u);
        ExpectContexts(Transfers(), 0);
    }
    const Bytes blob = {1, 2, 3};
    EXPECT_EQ(COSAPI_ImportCommCryptKey(ctx, nullptr, blob.data(), blob.size()), keys ? 0u : COSRet::NOT_SUPPORTED);
    // Formatting is accepted only on the MOS line, by both twins.
    EXPECT_EQ(COSAPI_FormatDevice(ctx, nullptr, 0, nullptr, 0), f.line == Line::MOS ? 0u : COSRet::NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_Control_LED(ctx, nullptr, 0, 1), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_SetUSBSelectiveSuspend(ctx, nullptr, 1), COSRet::NOT_SUPPORTED);

    // A missing command: BASEAPI_INVALID, ARGUMENTBAD on the match-on-sensor classes.
    unsigned char reply[64];
    unsigned long replyLen = sizeof(reply);
    Clear();
    // A null command with a valid reply buffer is refused.
    EXPECT_EQ(COSAPI_SendCommand(ctx, nullptr, nullptr, 0, reply, &replyLen),
              f.line == Line::MOS ? COSRet::ARGUMENTBAD : COSRet::BASEAPI_INVALID);
    const Bytes frame = EncodeFrame(Bytes{0xB7});
    // A valid frame with no reply buffer or length is refused in the same way, and the next check
    // confirms nothing was written.
    EXPECT_EQ(COSAPI_SendCommand(ctx, nullptr, frame.data(), frame.size(), nullptr, nullptr),
              f.line == Line::MOS ? COSRet::ARGUMENTBAD : COSRet::BASEAPI_INVALID);
    EXPECT_TRUE(Writes().empty());
    // With command, reply and length all present, the frame's single command byte 0xB7 reaches the
    // module.
    ASSERT_EQ(COSAPI_SendCommand(ctx, nullptr, frame.data(), frame.size(), reply, &replyLen), 0u);
    EXPECT_EQ(Commands(), std::vector<uint8_t>{0xB7});
}

// The sensor operations on the families' fingerprint objects; the Pure twins
// have none.
TEST_P(SensorFamilyTest, SensorOperations) {
    const Family& f = GetParam();
    uint64_t len = 0;
    // The pure twins refuse calibration and the image read without writing anything, and the test
    // ends there.
    if (!fingerprint()) {
        EXPECT_EQ(COSAPI_CalibrateFP(ctx, nullptr), COSRet::NOT_SUPPORTED);
        EXPECT_EQ(COSAPI_GetSensorImage(ctx, nullptr, 0, nullptr, &len), COSRet::NOT_SUPPORTED);
        EXPECT_TRUE(Writes().empty());
        return;
    }
    const bool isMoh = f.line != Line::MOS;
    EXPECT_EQ(COSAPI_CalibrateFP(ctx, nullptr), 0u);
    // Calibration expects 5000 ms; abort expects 1000 ms and the single command 0xF2.
    ExpectContexts(Transfers(), 5000);
    Clear();
    EXPECT_EQ(COSAPI_AbortFP(ctx, nullptr), 0u);
    ExpectContexts(Transfers(), 1000);
    EXPECT_EQ(Commands(), std::vector<uint8_t>{0xF2});

    // Images 0-2 by the two-call rule with 60 s; 3 refused; 4 a raw frame on MOH.
    for (int type = 0; type <= 2; type++) {
        // Each type gets its own size and fill, so a mix-up between types shows; for example, type
        // 2 gives 102 bytes of 0x03.
        const Bytes image(100 + type, static_cast<uint8_t>(type + 1));
        moh->SetImage(type, image);
        Clear();
        len = 0;
        // The first call passes a null buffer and gets only the length.
        ASSERT_EQ(COSAPI_GetSensorImage(ctx, nullptr, type, nullptr, &len), 0u);
        EXPECT_EQ(len, image.size());
        Bytes out(len);
        len = out.size() - 1;
        // A buffer one byte short gives BUFFER_TOO_SMALL and leaves len unchanged.
        EXPECT_EQ(COSAPI_GetSensorImage(ctx, nullptr, type, out.data(), &len), COSRet::BUFFER_TOO_SMALL);
        EXPECT_EQ(len, out.size() - 1);
        len = out.size();
        ASSERT_EQ(COSAPI_GetSensorImage(ctx, nullptr, type, out.data(), &len), 0u);
        EXPECT_EQ(out, image);
        // All three calls, including the length query, send the type's command 0x43 + type; for
        // example, type 1 expects three 0x44.
        EXPECT_EQ(Commands(), std::vector<uint8_t>(3, static_cast<uint8_t>(0x43 + type)));
        ExpectContexts(Transfers(), 60000);
    }
    Clear();
    EXPECT_EQ(COSAPI_GetSensorImage(ctx, nullptr, 3, nullptr, &len), COSRet::NOT_SUPPORTED);
    moh->SetFrame(Bytes(40, 0x77));
    // On the MOH lines, type 4 sends one 0x22 with frame mode 0x00; MOS refuses it and sends
    // nothing.
    EXPECT_EQ(COSAPI_GetSensorImage(ctx, nullptr, 4, nullptr, &len), isMoh ? 0u : COSRet::NOT_SUPPORTED);
    EXPECT_EQ(Commands(), isMoh ? std::vector<uint8_t>{0x22} : std::vector<uint8_t>{});
    if (isMoh) {
        EXPECT_EQ(moh->FrameModes(), std::vector<uint8_t>{0x00});
    }

    // Sensor parameters on MOH with the caller's context.
    _COSAPI_FPSensorParam p = {0x101, 2, 3};
    Clear();
    EXPECT_EQ(COSAPI_SetFPSensorParam(ctx, nullptr, &p), isMoh ? 0u : COSRet::NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_GetFPSensorParam(ctx, nullptr, &p), isMoh ? 0u : COSRet::NOT_SUPPORTED);
    if (isMoh) {
        Bytes want = {1, 2, 3};
        // The set writes a 16-byte block: param1 0x101 appears as its low byte 0x01, followed by
        // 2, 3 and zero padding.
        want.resize(16, 0);
        EXPECT_EQ(moh->ParamWrites(), std::vector<Bytes>{want});
        // The get returns the model's own values, not the ones just set.
        EXPECT_EQ(p.param1, 200u);
        EXPECT_EQ(p.param2, 5u);
        EXPECT_EQ(p.param3, 255u);
        ExpectContexts(Transfers(), 0);
        // A two-byte reply makes the get fail with RECEIVE_DATA_INVALID, and p keeps the values
        // from the earlier get.
        moh->SetParamReply(Bytes{1, 2});
        EXPECT_EQ(COSAPI_GetFPSensorParam(ctx, nullptr, &p), COSRet::RECEIVE_DATA_INVALID);
        EXPECT_EQ(p.param1, 200u);
    }

    // The match-on-chip operations are not the sensors'.
    _COSAPI_EnrollFPMessage m;
    // Even with an initialised message, enroll and list are refused on every fingerprint class.
    COSAPI_InitEnrollFPMessage(&m);
    uint64_t count = 0;
    EXPECT_EQ(COSAPI_EnrollFP(ctx, nullptr, &m), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_GetFPList(ctx, nullptr, nullptr, &count), COSRet::NOT_SUPPORTED);
}

// captureFrame on the match-on-host objects: the mode byte, 4,000 ms.
TEST_P(SensorFamilyTest, CaptureFrame) {
    const Family& f = GetParam();
    // Only the three full classes of the MOH lines run this test; all the others return at once.
    if (!fingerprint() || f.line == Line::MOS) return;
    FPAPI* api = ctx->instance->m_pFPAPI;
    moh->SetFrame(Bytes(25600, 0x33));
    uint64_t len = 0;
    uint32_t ret = 0;
    // captureFrame is called through the concrete class of each line.
    if (f.line == Line::MOH160)
        ret = static_cast<FPAPI_WBFMOH160FPModule*>(api)->captureFrame(ctx->hDev, nullptr, 2, nullptr, &len);
    if (f.line == Line::MOH96)
        ret = static_cast<FPAPI_WBFMOH96FPModule*>(api)->captureFrame(ctx->hDev, nullptr, 2, nullptr, &len);
    if (f.line == Line::MOH)
        ret = static_cast<FPAPI_WBFMOHFPModule*>(api)->captureFrame(ctx->hDev, nullptr, 2, nullptr, &len);
    ASSERT_EQ(ret, 0u);
    // With a null buffer only the length comes back: the whole 25600-byte frame.
    EXPECT_EQ(len, 25600u);
    // The mode argument 2 reaches the module as the frame mode byte.
    EXPECT_EQ(moh->FrameModes(), std::vector<uint8_t>{0x02});
    ExpectContexts(Transfers(), 4000);
}

// ---- the match-on-sensor module proves itself at connect ---------------------------

class MosConnectTest : public SensorModuleTest {};

TEST_F(MosConnectTest, GoodSignatureConnectsUnderAFreshKey) {
    Start(63, 54);
    ASSERT_EQ(Connect(), COSRet::OK);
    // Connect sends these four commands in this order.
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0xA1, 0xB1, 0xB5, 0xB4}));
    const std::vector<Bytes> challenges = auth->Challenges();
    ASSERT_EQ(challenges.size(), 1u);
    // One 32-byte challenge, and one 16-byte session key held by the device.
    EXPECT_EQ(challenges[0].size(), 32u);
    const Bytes key = dev->Get().sessionKey;
    ASSERT_EQ(key.size(), 16u);
    EXPECT_NE(sender()->m_pCurCryptParam, nullptr) << "frames encrypted from now on";
    // The signing request already went under the new key.
    const auto requests = module->table().Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_TRUE(requests.back().encrypted);

    // A second connect draws a new key and a new challenge.
    Close();
    Start(63, 54);
    ASSERT_EQ(Connect(), COSRet::OK);
    ASSERT_EQ(auth->Challenges().size(), 1u);
    EXPECT_NE(auth->Challenges()[0], challenges[0]);
    EXPECT_NE(dev->Get().sessionKey, key);
}

TEST_F(MosConnectTest, BadSignatureFailsAndDropsTheKey) {
    // Built without Start, so answersToLoader is never set.
    Make(63, 54);
    moh = sim::MohModel::InstallIn(module->table());
    auth = sim::MosAuth::InstallIn(module->table());
    // The peer now signs with another key, so the connect's signature check fails.
    auth->SetSigner(sim::MosAuth::Signer::OtherKey);
    EXPECT_EQ(Connect(), COSRet::CRYPTO_FAIL);
    // A failed connect leaves no context.
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(dev->Get().sessionKey.size(), 16u) << "the key reached the module before the check";
    EXPECT_EQ(auth->Challenges().size(), 1u);
}

// An IV too short for the framer: the connect's own session key is refused
// before it is sent, and the connect fails with that code.
TEST_F(MosConnectTest, ShortIVFailsTheConnect) {
    Start(63, 54);
    // A 15-byte IV in the module state.
    module->table().WithState([](sim::State& s) { s.iv = Bytes(15, 0x31); });
    EXPECT_EQ(Connect(), COSRet::ARGUMENTBAD);
    EXPECT_EQ(ctx, nullptr);
    // Connect stops after these two commands, before any key is sent or challenge drawn.
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0xA1, 0xB1}));
    EXPECT_TRUE(dev->Get().sessionKey.empty());
    EXPECT_TRUE(auth->Challenges().empty());
}

// Directly on the object: after a failed check the sender is plain and its key wiped.
TEST_F(MosConnectTest, BadSignatureRollBackOnTheSender) {
    Start(62, 54);
    ASSERT_EQ(Connect(), COSRet::OK);
    // The pure twin connects without any command; the message gives the reason.
    EXPECT_TRUE(Commands().empty()) << "the Pure twin has no initdevice and no handshake";
    auth->SetSigner(sim::MosAuth::Signer::OtherKey);
    // A full MOS object, COS type 63, built on the same sender, so initdevice runs the handshake
    // against the peer that now signs with the other key.
    DevAPI_WBFMOSFPModule object(sender(), 63);
    ASSERT_EQ(object.initdevice(ctx->hDev, nullptr, reinterpret_cast<const unsigned char*>(kDevice), 512),
              COSRet::CRYPTO_FAIL);
    EXPECT_EQ(sender()->m_pCurCryptParam, nullptr);
    const auto& own = sender()->m_cmdCryptParam;
    // The sender's own key must be empty or all zero bytes.
    EXPECT_EQ(own.m_keyLen == 0 || Bytes(own.m_key, own.m_key + own.m_keyLen) == Bytes(own.m_keyLen, 0), true);
    // Ensures the sender holds no pointer to a record belonging to an object that is destroyed at
    // the end of this scope.
    sender()->m_pFeature = nullptr;  // the object's record goes with it
}

// Key and challenge come from the library's random source.
TEST_F(MosConnectTest, KeyAndChallengeFromTheRandomSource) {
    // Static so that the capture-less lambda, which converts to a plain function pointer, can
    // still count its calls.
    static int calls = 0;
    calls = 0;
    // Each draw fills the buffer with 0x42 and reports the full length.
    CommRandom_SetSource([](void* buffer, size_t length, unsigned int) -> ssize_t {
        calls++;
        memset(buffer, 0x42, length);
        return static_cast<ssize_t>(length);
    });
    Start(63, 54);
    const uint32_t ret = Connect();
    // Restored before any assertion, so a failure cannot leave the stub active for later tests.
    CommRandom_SetSource(nullptr);
    ASSERT_EQ(ret, COSRet::OK);
    // At least two draws: one for the key and one for the challenge.
    EXPECT_GE(calls, 2);
    EXPECT_EQ(dev->Get().sessionKey, Bytes(16, 0x42));
    EXPECT_EQ(auth->Challenges(), std::vector<Bytes>{Bytes(32, 0x42)});
}

// The public key derived from the simulator's private key must equal the library's 64-byte
// default, so that the peer's signatures verify.
TEST(WBFMOSDefaults, DeviceAuthenticationKeyIsTheSimulatedModules) {
    Bytes pub;
    ASSERT_TRUE(sim::Sm2PublicKey(sim::kDevAuthPrivateKey, 32, &pub));
    EXPECT_EQ(pub, Bytes(WBFFPModuleDefaults::kDevAuthPublicKey, WBFFPModuleDefaults::kDevAuthPublicKey + 64));
}

}  // namespace
