// Self-tests of the USB modules on the connection's own object (COS type 56
// over the fake transport and the module peer).
#include <gtest/gtest.h>

#include "COSAPI/COSCommon.h"
#include "COSAPI/fingerprint/TestAPI_WBFFPModule.h"
#include "usb_module_fixture.h"

using namespace qvtest;

namespace {

class WBFSelfTest : public UsbModuleTest {
protected:
    // The self-test object owned by the opened connection's instance, not one built by the test.
    TestAPI* test() const { return ctx->instance->m_pTestAPI; }
};

}  // namespace

TEST_F(WBFSelfTest, CipherTests) {
    Open();
    fp->SetSm2Reply({1, 2, 3, 4, 5});
    EXPECT_EQ(test()->testSM4(ctx->hDev, nullptr, 0), 0u);
    EXPECT_EQ(test()->testSM4(ctx->hDev, nullptr, 0x80), 0u);
    uint64_t length = 0;
    ASSERT_EQ(test()->testSM2(ctx->hDev, nullptr, nullptr, &length), 0u);
    EXPECT_EQ(length, 5u);
    Bytes out(5);
    length = 4;
    EXPECT_EQ(test()->testSM2(ctx->hDev, nullptr, out.data(), &length), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 4u);
    length = 5;
    ASSERT_EQ(test()->testSM2(ctx->hDev, nullptr, out.data(), &length), 0u);
    EXPECT_EQ(out, (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(test()->testSM2(ctx->hDev, nullptr, out.data(), nullptr), COSRet::ARGUMENTBAD);
    // Command 0xFE carries 02 for flag 0, 01 for flag 0x80, then 00 for each of the three SM2
    // calls, including the one refused for a short buffer.
    EXPECT_EQ(DataOf(0xFE), (std::vector<Bytes>{{0x02}, {0x01}, {0x00}, {0x00}, {0x00}}));
    // No transfer sets the timeout flag; each runs under the caller's context.
    for (const UsbTransfer& u : Transfers()) EXPECT_EQ(u.raw.timeoutFlag, 0) << "the caller's context";
}

TEST_F(WBFSelfTest, SelfCheckOnlyWithTheModulesFlag) {
    // The last argument sets the module's flag; with it, checkDeviceValid sends command 08 once.
    Open(56, 48, true);
    EXPECT_EQ(test()->checkDeviceValid(ctx->hDev, nullptr), 0u);
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0x08}));
    for (const UsbTransfer& u : Transfers()) EXPECT_EQ(u.raw.timeoutFlag, 0) << "the caller's context";

    // Reopened without the flag, the check succeeds with no transfer at all.
    Open(56, 48, false);
    EXPECT_EQ(test()->checkDeviceValid(ctx->hDev, nullptr), 0u);
    EXPECT_TRUE(Transfers().empty());
}

TEST(WBFSelfTestObject, NotReadyAndNotOffered) {
    TestAPI_WBFFPModule bare(nullptr);
    uint64_t length = 0;
    EXPECT_EQ(bare.testSM4(nullptr, nullptr, 1), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(bare.testSM2(nullptr, nullptr, nullptr, &length), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(bare.checkDeviceValid(nullptr, nullptr), COSRet::BASEAPI_INVALID);
    uint32_t usage = 0;
    // Without a sender the family still answers NOT_SUPPORTED here, so that answer comes before
    // any sender check.
    EXPECT_EQ(bare.getQuantumKeyUsage(nullptr, nullptr, 0, &usage), COSRet::NOT_SUPPORTED);
}
