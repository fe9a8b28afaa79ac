// Commands the simulated module answers for the USB match-on-chip families,
// called through its command table (no line): slot comparison, the BIOS
// index table, LED, module data, selective suspend and the further
// to-loader codes.
#include <gtest/gtest.h>

#include "COSAPI/device/WBFFPModuleDefaults.h"
#include "simmodule/dev_commands.h"
#include "simmodule/fp_commands.h"
#include "simmodule/sim_module.h"

using namespace qvtest;
using namespace qvtest::sim;

namespace {

// Handlers are called straight from the command table, so no port or thread is started. dev is
// built before the model is installed in the same module.
class UsbModuleCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dev = std::make_unique<DevCommands>(sim);
        model = FpModel::InstallIn(sim);
    }
    // Each call gets a fresh default State, so no state carries over between calls through it.
    Reply Ask(uint8_t cmd, Bytes data = {}) {
        Request r;
        r.cmd = cmd;
        r.data = std::move(data);
        State state;
        return sim.GetHandler(cmd)(state, r);
    }

    SimModule sim;
    std::unique_ptr<DevCommands> dev;
    std::shared_ptr<FpModel> model;
};

Bytes Code(const unsigned char (&c)[4]) {
    return Bytes(c, c + 4);
}

TEST_F(UsbModuleCommandsTest, CompareBiosTableLedAndModuleData) {
    // Slots 1 and 2 hold finger 7 and slot 3 holds finger 8. Comparing 1 with 2 matches, 1 with 3
    // does not, 1 with the empty slot 9 is a storage error, and a single byte is invalid.
    model->Store(1, 7);
    model->Store(2, 7);
    model->Store(3, 8);
    struct Case {
        uint8_t cmd;
        Bytes data;
        uint8_t status;
        Bytes reply;
    };
    const Case cases[] = {
        {CMD_COMPARE, {1, 2}, STATUS_OK, {}},
        {CMD_COMPARE, {1, 3}, ST_VERIFY_NO_MATCH, {}},
        {CMD_COMPARE, {1, 9}, ST_STORAGE_ERROR, {}},
        {CMD_COMPARE, {1}, STATUS_COMMAND_INVALID, {}},
        {CMD_BIOS_TABLE, {}, STATUS_OK, {}},
        {CMD_LED_ON, {}, STATUS_OK, {}},
        {CMD_MODULE_DATA, {}, STATUS_OK, {0x51, 0x56, 0x01, 0x02, 0x03}},
    };
    for (const Case& c : cases) {
        Reply r = Ask(c.cmd, c.data);
        EXPECT_TRUE(r.send) << int(c.cmd);
        EXPECT_EQ(r.status, c.status) << int(c.cmd);
        EXPECT_EQ(r.data, c.reply) << int(c.cmd);
    }
    EXPECT_TRUE(dev->Get().ledOn);
    EXPECT_EQ(Ask(CMD_LED_OFF).status, STATUS_OK);
    EXPECT_FALSE(dev->Get().ledOn);
    // Two switches: on in the table, then off.
    EXPECT_EQ(dev->Get().ledSwitches, 2);

    model->SetBiosBitmap(Bytes(40, 0x01));
    EXPECT_EQ(Ask(CMD_BIOS_TABLE).data, Bytes(40, 0x01));
}

TEST_F(UsbModuleCommandsTest, SuspendIsNeverAnsweredAndCipherTestsStayWithTheModel) {
    // CMD_CLEAR_COS is counted as a suspend, not a clear, and gets no reply.
    Reply suspend = Ask(CMD_CLEAR_COS);
    EXPECT_FALSE(suspend.send);
    EXPECT_EQ(dev->Get().suspends, 1);
    EXPECT_EQ(dev->Get().clears, 0);
    model->SetSm2Reply({9, 9});
    EXPECT_EQ(Ask(CMD_CIPHER_TEST, {0x00}).data, (Bytes{9, 9}));
}

TEST_F(UsbModuleCommandsTest, FurtherToLoaderCodesAreTakenWhenListed) {
    const Bytes v2 = Code(WBFFPModuleDefaults::kToLoaderGuardV2);
    // Before v2 is listed in toLoaderCodes the request gets no reply and inLoader stays false.
    // Once listed, the module enters the loader and records the code.
    EXPECT_FALSE(Ask(CMD_TO_LOADER, v2).send);
    EXPECT_FALSE(dev->Get().inLoader) << "not a code of this module";
    dev->Update([&](DevState& s) { s.toLoaderCodes = {v2}; });
    Ask(CMD_TO_LOADER, v2);
    EXPECT_TRUE(dev->Get().inLoader);
    EXPECT_EQ(dev->Get().toLoaderCode, v2);
}

}  // namespace
