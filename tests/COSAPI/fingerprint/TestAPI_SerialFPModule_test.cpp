// Self-tests of the serial module family against the simulated module, and
// the defaults of the interface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/device/SerialFPModuleDefaults.h"
#include "COSAPI/fingerprint/TestAPI.h"
#include "COSAPI/fingerprint/TestAPI_SerialFPModule.h"
#include "serial_fp_fixture.h"
#include "simmodule/dev_commands.h"
#include "simmodule/sim_client.h"

using namespace fptest;
namespace sim = qvtest::sim;

// The base interface answers NOT_SUPPORTED to every operation and leaves its outputs untouched:
// len and usage keep their values.
TEST(TestAPIDefaults, EveryOperationIsNotSupported) {
    TestAPI api;
    unsigned char buf[4];
    uint64_t len = sizeof(buf);
    uint32_t usage = 7;
    EXPECT_EQ(api.testSM4(nullptr, nullptr, 1), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(api.testSM2(nullptr, nullptr, buf, &len), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(api.checkDeviceValid(nullptr, nullptr), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(api.writeIndexFile(nullptr, nullptr, 0, 1, buf), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(api.getQuantumKeyUsage(nullptr, nullptr, 0, &usage), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(len, sizeof(buf));
    EXPECT_EQ(usage, 7u);
}

// The api wraps the sender made by SerialModuleTest::SetUp, so it is built after that and reset
// before the base TearDown, never outliving the sender.
class SerialSelfTest : public SerialModuleTest {
protected:
    void SetUp() override {
        SerialModuleTest::SetUp();
        api = std::make_unique<TestAPI_SerialFPModule>(sender.get());
    }
    void TearDown() override {
        api.reset();
        SerialModuleTest::TearDown();
    }
    std::unique_ptr<TestAPI_SerialFPModule> api;
};

TEST_F(SerialSelfTest, MissingSenderAnswersBaseApiInvalid) {
    // A null sender gives BASEAPI_INVALID on the self-tests, while the real family answers
    // NOT_SUPPORTED to writeIndexFile even with null data; none of these calls reaches the module.
    TestAPI_SerialFPModule bare(nullptr);
    uint64_t len = 0;
    EXPECT_EQ(bare.testSM4(hDev, nullptr, 1), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(bare.testSM2(hDev, nullptr, nullptr, &len), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(bare.checkDeviceValid(hDev, nullptr), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(api->writeIndexFile(hDev, nullptr, 1, 1, nullptr), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(sim.Requests().size(), 0u);
}

TEST_F(SerialSelfTest, SM4SelfTestCarriesTheFlag) {
    // Flag 0 is sent as data 02 and flag 0x80 as data 01, each in its own cipher-test request.
    EXPECT_EQ(api->testSM4(hDev, nullptr, 0), 0u);
    EXPECT_EQ(api->testSM4(hDev, nullptr, 0x80), 0u);
    EXPECT_EQ(DataOf(sim::CMD_CIPHER_TEST), (std::vector<Bytes>{{0x02}, {0x01}}));
    // Module status 0xE2 on the next cipher test comes back as DEV_FP_COMMON_ERROR.
    model->FailNext(sim::CMD_CIPHER_TEST, 0xE2);
    EXPECT_EQ(api->testSM4(hDev, nullptr, 1), COSRet::DEV_FP_COMMON_ERROR);
}

TEST_F(SerialSelfTest, SM2SelfTestHandsOutTheReplyData) {
    Bytes reply(96);
    for (size_t i = 0; i < reply.size(); i++) reply[i] = static_cast<uint8_t>(0x40 + i);
    model->SetSm2Reply(reply);

    uint64_t len = 0;
    // A null buffer is a length query: len is set to the reply's 96 bytes.
    ASSERT_EQ(api->testSM2(hDev, nullptr, nullptr, &len), 0u);
    EXPECT_EQ(len, 96u);
    std::vector<unsigned char> buf(96);
    len = 95;
    // One byte short is refused and len keeps the caller's 95 rather than the size needed.
    EXPECT_EQ(api->testSM2(hDev, nullptr, buf.data(), &len), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 95u);
    len = 96;
    ASSERT_EQ(api->testSM2(hDev, nullptr, buf.data(), &len), 0u);
    EXPECT_EQ(Bytes(buf.begin(), buf.end()), reply);
    // The length query, the short-buffer call and the full read each send one request with data
    // 00.
    EXPECT_EQ(DataOf(sim::CMD_CIPHER_TEST), (std::vector<Bytes>(3, Bytes{0x00})));
    EXPECT_EQ(api->testSM2(hDev, nullptr, buf.data(), nullptr), COSRet::ARGUMENTBAD);
}

TEST_F(SerialSelfTest, SelfCheckOnlyWhereTheModuleKnowsIt) {
    // Under the default features and under WithFeatures(true, false) the check succeeds without
    // sending anything.
    EXPECT_EQ(api->checkDeviceValid(hDev, nullptr), 0u);
    WithFeatures(true, false);
    EXPECT_EQ(api->checkDeviceValid(hDev, nullptr), 0u);
    EXPECT_EQ(sim.Requests().size(), 0u);

    // Only this feature setting sends the self-check, and module status 0xE9 maps to
    // DEV_STORAGE_ERROR.
    WithFeatures(false, true);
    EXPECT_EQ(api->checkDeviceValid(hDev, nullptr), 0u);
    EXPECT_EQ(sim.CountOf(sim::CMD_SELF_CHECK), 1u);
    model->FailNext(sim::CMD_SELF_CHECK, 0xE9);
    EXPECT_EQ(api->checkDeviceValid(hDev, nullptr), COSRet::DEV_STORAGE_ERROR);
}

TEST(SharedCipherCommand, SelfTestsAndFirmwareEraseReachTheirOwnHandlers) {
    sim::SimModule module;
    sim::DevCommands dev(module);
    auto fingerprints = sim::FpModel::InstallIn(module);
    fingerprints->SetSm2Reply(Bytes{0x5A, 0x5B});
    std::string why;
    // The module must be running before the client opens its port path.
    ASSERT_TRUE(module.Start(sim::Options(), &why)) << why;
    sim::SimClient client;
    ASSERT_TRUE(client.Open(module.PortPath(), &why)) << why;

    // Sends one cipher-test command with the given data, reads one frame and returns the reply's
    // status, filling replyData.
    auto ask = [&](const Bytes& data, Bytes* replyData) {
        uint8_t status = 0xEE;
        qvtest::Frame frame;
        EXPECT_TRUE(client.SendCommand(sim::CMD_CIPHER_TEST, data));
        EXPECT_TRUE(client.ReadFrame(&frame));
        EXPECT_TRUE(sim::SimClient::OpenReply(frame, {}, {}, &status, replyData));
        return status;
    };
    Bytes out;
    // Data 00 reaches the fingerprint model and gets back the SM2 reply set above.
    EXPECT_EQ(ask(Bytes{0x00}, &out), sim::STATUS_OK);
    EXPECT_EQ(out, (Bytes{0x5A, 0x5B}));
    // The same command with kClearGuard as its data reaches the device commands instead, counted
    // as one clear with its guard accepted.
    const Bytes guard(SerialFPModuleDefaults::kClearGuard,
                      SerialFPModuleDefaults::kClearGuard + sizeof(SerialFPModuleDefaults::kClearGuard));
    EXPECT_EQ(ask(guard, &out), sim::STATUS_OK);
    EXPECT_EQ(dev.Get().clears, 1);
    EXPECT_TRUE(dev.Get().clearGuardOk);
    client.Close();
    module.Stop();
}
