// Cores as rows: a Core declared as one alias takes its further constructor
// arguments, hands them to its sender (constructor and setters) and to its
// objects, keeps the defaults of the shorter constructors, and leaves the
// interfaces without a slot empty.
#include "COSAPI/RowCore.h"

#include <gtest/gtest.h>

#include <memory>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx.h"
#include "COSAPI/device/DevAPI.h"
#include "COSAPI/fingerprint/FPAPI.h"
#include "COSAPI/fingerprint/SPIAPI.h"
#include "COSAPI/fingerprint/TestAPI.h"
#include "COSAPI/secondary/AuthAPI.h"

namespace {

// FakeSender records what the Core hands it: the pause through its constructor, and the flags and
// the byte through its setters. The tests read these fields back to see which row arguments
// reached the sender.
struct FakeSender : BaseAPIEx {
    FakeSender() : pauseMs(0) {}
    explicit FakeSender(uint64_t pause) : pauseMs(pause) {}
    void setWait(bool on) { wait = on; }
    void setCascade(bool on) { cascade = on; }
    // Sets the flag together with the byte, so a given 0 can be told apart from no call: the first
    // leaves overridden true and override 0, the second leaves false and 0xAA.
    void overrideByte(uint8_t byte) {
        overridden = true;
        override = byte;
    }
    uint64_t pauseMs;
    bool wait = false;
    bool cascade = false;
    bool overridden = false;
    // 0xAA is what a sender keeps when overrideByte never ran; OptionalOverrideCore built from the
    // cos type alone expects it.
    uint8_t override = 0xAA;
};

// Keeps the sender it was built with and the LedActions argument, so a test can check both.
struct FakeFP : FPAPI {
    FakeFP(FakeSender* s, bool ledActions) : sender(s), led(ledActions) {}
    FakeSender* sender;
    bool led;
};

// Keeps the sender, the cos type and the ToLoaderReply argument from its slot; the two overrides
// only return 0 and are not exercised here.
struct FakeDev : DevAPI {
    FakeDev(FakeSender* s, uint32_t cos, uint8_t toLoaderReply) : sender(s), cosType(cos), reply(toLoaderReply) {}
    uint32_t getSupportedDevInfo(unsigned int*) override { return 0; }
    uint32_t getDeviceInfo(void*, void*, unsigned int, _COSAPI_DevInfo*) override { return 0; }
    FakeSender* sender;
    uint32_t cosType;
    uint8_t reply;
};

struct FakeTest : TestAPI {
    explicit FakeTest(FakeSender* s) : sender(s) {}
    FakeSender* sender;
};

// As a USB match-on-chip module with four further arguments would be declared.
using FourArgumentCore =
    RowCore<CoreParams<CoreArg::PauseMs, CoreArg::ToLoaderReply, CoreArg::WaitInterrupt, CoreArg::LedActions>,
            SenderOf<FakeSender, CoreArg::PauseMs, Set<&FakeSender::setWait, CoreArg::WaitInterrupt>,
                     Set<&FakeSender::setCascade, CoreArg::Fixed<true>>>,
            FPSlot<FakeFP, CoreArg::LedActions>, DevSlot<FakeDev, CoreArg::CosType, CoreArg::ToLoaderReply>,
            TestSlot<FakeTest>>;

// Owns the four objects the getters hand out, so they are freed at the end of each test.
struct Built {
    std::unique_ptr<FakeSender> sender;
    std::unique_ptr<FakeFP> fp;
    std::unique_ptr<FakeDev> dev;
    std::unique_ptr<FakeTest> test;
};

// Asks the Core for each of its four interfaces, expects OK from each, and takes the results over.
Built Build(CommonCore& core) {
    Built b;
    BaseAPIEx* sender = nullptr;
    FPAPI* fp = nullptr;
    DevAPI* dev = nullptr;
    TestAPI* test = nullptr;
    EXPECT_EQ(core.getBaseAPI(&sender), COSRet::OK);
    EXPECT_EQ(core.getFPAPI(&fp), COSRet::OK);
    EXPECT_EQ(core.getDevAPI(&dev), COSRet::OK);
    EXPECT_EQ(core.getTestAPI(&test), COSRet::OK);
    // The downcasts rely on the Core having built the fake types named in its row.
    b.sender.reset(static_cast<FakeSender*>(sender));
    b.fp.reset(static_cast<FakeFP*>(fp));
    b.dev.reset(static_cast<FakeDev*>(dev));
    b.test.reset(static_cast<FakeTest*>(test));
    return b;
}

TEST(RowCoreTest, RowArgumentsReachSenderAndObjects) {
    // After cos type 232 the arguments follow CoreParams order: PauseMs 10, ToLoaderReply 0,
    // WaitInterrupt 1, LedActions true. So the device reply is 0, the sender's wait is true and
    // the fingerprint object's led is true.
    FourArgumentCore core(232, 10, 0, 1, true);
    EXPECT_EQ(core.cosType(), 232u);
    EXPECT_EQ(core.arg<CoreArg::PauseMs>(), 10u);
    Built b = Build(core);
    ASSERT_NE(b.sender, nullptr);
    EXPECT_EQ(b.sender->pauseMs, 10u);
    EXPECT_TRUE(b.sender->wait);
    EXPECT_TRUE(b.sender->cascade);
    ASSERT_NE(b.fp, nullptr);
    EXPECT_TRUE(b.fp->led);
    ASSERT_NE(b.dev, nullptr);
    EXPECT_EQ(b.dev->cosType, 232u);
    EXPECT_EQ(b.dev->reply, 0);
    ASSERT_NE(b.test, nullptr);
    // One sender for every object of the connection.
    EXPECT_EQ(b.fp->sender, b.sender.get());
    EXPECT_EQ(b.dev->sender, b.sender.get());
    EXPECT_EQ(b.test->sender, b.sender.get());
}

TEST(RowCoreTest, ShorterConstructorsKeepTheDefaults) {
    // With only the cos type, every row argument keeps its default: PauseMs 0, ToLoaderReply 1,
    // WaitInterrupt 0, LedActions false.
    FourArgumentCore bare(194);
    EXPECT_EQ(bare.arg<CoreArg::PauseMs>(), 0u);
    EXPECT_EQ(bare.arg<CoreArg::ToLoaderReply>(), 1u);
    EXPECT_EQ(bare.arg<CoreArg::WaitInterrupt>(), 0u);
    EXPECT_FALSE(bare.arg<CoreArg::LedActions>());
    Built b = Build(bare);
    EXPECT_EQ(b.sender->pauseMs, 0u);
    EXPECT_FALSE(b.sender->wait);
    EXPECT_TRUE(b.sender->cascade) << "a fixed setter value whatever the row";
    EXPECT_EQ(b.dev->reply, 1);

    // One further argument fills PauseMs only; ToLoaderReply and the later arguments keep their
    // defaults.
    FourArgumentCore pauseOnly(186, 32);
    EXPECT_EQ(pauseOnly.arg<CoreArg::PauseMs>(), 32u);
    EXPECT_EQ(pauseOnly.arg<CoreArg::ToLoaderReply>(), 1u);
}

TEST(RowCoreTest, InterfacesWithoutASlotStayEmpty) {
    FourArgumentCore core(225, 10, 0, 1, false);
    // The pointers start non-null, so the checks below show the getters write nullptr rather than
    // leaving them untouched.
    AuthAPI* auth = reinterpret_cast<AuthAPI*>(0x1);
    SPIAPI* spi = reinterpret_cast<SPIAPI*>(0x1);
    EXPECT_EQ(core.getAuthAPI(&auth), COSRet::OK);
    EXPECT_EQ(auth, nullptr);
    EXPECT_EQ(core.getSPIAPI(&spi), COSRet::OK);
    EXPECT_EQ(spi, nullptr);
    // A null out-pointer is refused with ARGUMENTBAD.
    EXPECT_EQ(core.getFPAPI(nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(core.getUserBaseAPI(nullptr), COSRet::ARGUMENTBAD);
    // getUserBaseAPI builds a new sender each time; the getters share one.
    BaseAPIEx* a = nullptr;
    BaseAPIEx* b = nullptr;
    ASSERT_EQ(core.getUserBaseAPI(&a), COSRet::OK);
    ASSERT_EQ(core.getUserBaseAPI(&b), COSRet::OK);
    // Two different pointers show two separate senders; the caller owns them, so the test deletes
    // both.
    EXPECT_NE(a, b);
    delete a;
    delete b;
}

// A sender override that only a longer constructor asks for, as the HID
// match-on-chip Cores' trailing-read byte.
using OptionalOverrideCore = RowCore<CoreParams<CoreArg::TrailingRead>,
                                     SenderOf<FakeSender, SetIfGiven<&FakeSender::overrideByte, CoreArg::TrailingRead>>,
                                     DevSlot<FakeDev, CoreArg::CosType, CoreArg::Fixed<uint8_t(1)>>>;

// With only the cos type, overrideByte does not run. A given 0 or 1 runs it, and the 0 case shows
// that a zero still counts as given.
TEST(RowCoreTest, OptionalSetterRunsOnlyWhenGiven) {
    struct Case {
        std::unique_ptr<OptionalOverrideCore> core;
        bool overridden;
        uint8_t byte;
    } cases[] = {
        {std::make_unique<OptionalOverrideCore>(24), false, 0xAA},
        {std::make_unique<OptionalOverrideCore>(24, 0), true, 0x00},
        {std::make_unique<OptionalOverrideCore>(24, 1), true, 0x01},
    };
    for (Case& c : cases) {
        BaseAPIEx* sender = nullptr;
        ASSERT_EQ(c.core->getUserBaseAPI(&sender), COSRet::OK);
        // Takes ownership of the freshly built sender so that each iteration frees it.
        std::unique_ptr<FakeSender> built(static_cast<FakeSender*>(sender));
        EXPECT_EQ(built->overridden, c.overridden);
        EXPECT_EQ(built->override, c.byte);
    }
}

}  // namespace
