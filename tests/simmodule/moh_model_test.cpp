// The match-on-host model of the simulated module: sensor commands, scripted
// failures and the device settings of the two match-on-host devices.
#include <gtest/gtest.h>

#include <string>

#include "COSAPI/device/SerialFPModuleDefaults.h"
#include "simmodule/dev_commands.h"
#include "simmodule/moh_commands.h"
#include "simmodule/sim_client.h"
#include "simmodule/sim_module.h"

using namespace qvtest;
using namespace qvtest::sim;

namespace {

// Fixture that installs the match-on-host model into a simulated module, starts the module and
// opens a client on its port, so every test reaches the model through real frames on the line. A
// failing ASSERT in SetUp only leaves SetUp.
class MohModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The model goes in before the module starts, and the tests keep the returned pointer to
        // script its replies and read its counters.
        model = MohModel::InstallIn(sim);
        std::string why;
        ASSERT_TRUE(sim.Start(Options(), &why)) << why;
        ASSERT_TRUE(client.Open(sim.PortPath(), &why)) << why;
    }

    // One plain exchange; false when no whole reply came.
    bool Exchange(uint8_t cmd, const Bytes& data, uint8_t* status, Bytes* reply) {
        // A failed send only marks the test as failed; the read is still tried, and it then times
        // out after 3000 ms and returns false.
        EXPECT_TRUE(client.SendCommand(cmd, data));
        Frame f;
        if (!client.ReadFrame(&f, 3000)) return false;
        // An empty key and IV open the reply as a plain frame; the status and data come back
        // through the pointers.
        return SimClient::OpenReply(f, {}, {}, status, reply);
    }

    SimModule sim;
    // Device-management commands bound to the same module; ConfigureDevice switches the simulated
    // device through it.
    DevCommands dev{sim};
    std::shared_ptr<MohModel> model;
    SimClient client;
};

TEST_F(MohModelTest, SensorCommands) {
    // Each image has its own length and fill byte (300, 20 and 7 bytes), so a reply that came from
    // the wrong image slot cannot compare equal.
    const Bytes images[3] = {Bytes(300, 0x10), Bytes(20, 0x11), Bytes(7, 0x12)};
    for (int t = 0; t < 3; t++) model->SetImage(t, images[t]);
    model->SetFrame(Bytes{1, 2, 3, 4});

    // Each case sends cmd with data and expects exactly this status and reply; the cases share one
    // model, so their order matters.
    struct Case {
        uint8_t cmd;
        Bytes data;
        uint8_t status;
        Bytes reply;
    } const cases[] = {
        {CMD_SENSOR_IMAGE0, {}, STATUS_OK, images[0]},
        {CMD_SENSOR_IMAGE0 + 1, {}, STATUS_OK, images[1]},
        {CMD_SENSOR_IMAGE0 + 2, {}, STATUS_OK, images[2]},
        {CMD_RAW_FRAME, {0x02}, STATUS_OK, {1, 2, 3, 4}},
        {CMD_RAW_FRAME, {}, STATUS_COMMAND_INVALID, {}},
        {CMD_SENSOR_PARAM_READ, {}, STATUS_OK, {0xC8, 0x05, 0xFF}},
        {CMD_SENSOR_PARAM_WRITE, Bytes(16, 0x07), STATUS_OK, {}},
        {CMD_SENSOR_PARAM_WRITE, Bytes(15, 0x07), STATUS_COMMAND_INVALID, {}},
        {CMD_SENSOR_CALIBRATE, {}, STATUS_OK, {}},
        {CMD_SENSOR_ABORT, {}, STATUS_OK, {}},
        {0x31, {0, 1, 2, 0, 0}, STATUS_COMMAND_INVALID, {}},  // no enrollment on a sensor
    };
    for (const Case& c : cases) {
        // 0xEE is preset so that a reply that leaves the status untouched is caught, because no
        // case expects 0xEE.
        uint8_t status = 0xEE;
        Bytes reply;
        ASSERT_TRUE(Exchange(c.cmd, c.data, &status, &reply)) << std::hex << int(c.cmd);
        EXPECT_EQ(status, c.status) << std::hex << int(c.cmd);
        EXPECT_EQ(reply, c.reply) << std::hex << int(c.cmd);
    }
    // Only accepted commands leave a record: the raw frame with mode byte 0x02 and the 16-byte
    // parameter write are logged, while the empty raw frame and the 15-byte write were refused and
    // left nothing.
    EXPECT_EQ(model->FrameModes(), std::vector<uint8_t>{0x02});
    EXPECT_EQ(model->ParamWrites(), std::vector<Bytes>{Bytes(16, 0x07)});
    EXPECT_EQ(model->calibrations(), 1);
    EXPECT_EQ(model->aborts(), 1);
}

TEST_F(MohModelTest, ScriptedReplies) {
    // Replaces the default parameter reply, which the table above expected to be the three bytes
    // C8 05 FF.
    model->SetParamReply({0x01, 0x02});
    // Scripts a single failure: the next calibrate answers 0xFF, and the calibrate after it is
    // handled normally again.
    model->FailNext(CMD_SENSOR_CALIBRATE, 0xFF);
    uint8_t status = 0xEE;
    Bytes reply;
    ASSERT_TRUE(Exchange(CMD_SENSOR_PARAM_READ, {}, &status, &reply));
    EXPECT_EQ(reply, (Bytes{0x01, 0x02}));
    ASSERT_TRUE(Exchange(CMD_SENSOR_CALIBRATE, {}, &status, &reply));
    EXPECT_EQ(status, 0xFF);
    ASSERT_TRUE(Exchange(CMD_SENSOR_CALIBRATE, {}, &status, &reply));
    EXPECT_EQ(status, STATUS_OK);
    EXPECT_EQ(model->calibrations(), 1) << "the failed one did not count";
}

// The MOH80 device answers its switch to the loader and takes its own guard block.
TEST_F(MohModelTest, DeviceSettingsOfTheModels) {
    // Each guard block is copied out of its defaults array into Bytes, so it can be sent as
    // command data.
    const Bytes guard80(SerialFPModuleDefaults::kClearGuardMOH80,
                        SerialFPModuleDefaults::kClearGuardMOH80 + sizeof(SerialFPModuleDefaults::kClearGuardMOH80));
    const Bytes guard(SerialFPModuleDefaults::kClearGuard,
                      SerialFPModuleDefaults::kClearGuard + sizeof(SerialFPModuleDefaults::kClearGuard));
    const Bytes toLoader(SerialFPModuleDefaults::kToLoaderGuard,
                         SerialFPModuleDefaults::kToLoaderGuard + sizeof(SerialFPModuleDefaults::kToLoaderGuard));
    uint8_t status = 0xEE;
    Bytes reply;

    // With the 80 model the common clear guard is refused and only the MOH80 block clears; a
    // loader switch with arbitrary data fails and leaves inLoader false.
    ConfigureDevice(ModuleModel::MatchOnHost80, dev);
    ASSERT_TRUE(Exchange(CMD_CLEAR_COS, guard, &status, &reply));
    EXPECT_EQ(status, STATUS_FAIL);
    ASSERT_TRUE(Exchange(CMD_CLEAR_COS, guard80, &status, &reply));
    EXPECT_EQ(status, STATUS_OK);
    ASSERT_TRUE(Exchange(CMD_TO_LOADER, Bytes{1, 2, 3, 4}, &status, &reply));
    EXPECT_EQ(status, STATUS_FAIL);
    EXPECT_FALSE(dev.Get().inLoader);

    // The plain match-on-host device takes the common guard that the 80 model refused.
    ConfigureDevice(ModuleModel::MatchOnHost, dev);
    ASSERT_TRUE(Exchange(CMD_CLEAR_COS, guard, &status, &reply));
    EXPECT_EQ(status, STATUS_OK);

    // Back on the 80 model, the proper loader guard is accepted and the device state records the
    // switch.
    ConfigureDevice(ModuleModel::MatchOnHost80, dev);
    ASSERT_TRUE(Exchange(CMD_TO_LOADER, toLoader, &status, &reply));
    EXPECT_EQ(status, STATUS_OK);
    EXPECT_TRUE(dev.Get().inLoader);
}

// m starts at a value other than the one each parse should set, so every successful parse has to
// write it; "mos" and the empty name are refused.
TEST(ModuleModelNames, Parse) {
    ModuleModel m = ModuleModel::MatchOnChip;
    EXPECT_TRUE(ParseModuleModel("moh", &m));
    EXPECT_EQ(m, ModuleModel::MatchOnHost);
    EXPECT_TRUE(ParseModuleModel("moh80", &m));
    EXPECT_EQ(m, ModuleModel::MatchOnHost80);
    EXPECT_TRUE(ParseModuleModel("moc", &m));
    EXPECT_EQ(m, ModuleModel::MatchOnChip);
    EXPECT_FALSE(ParseModuleModel("mos", &m));
    EXPECT_FALSE(ParseModuleModel("", &m));
}

}  // namespace
