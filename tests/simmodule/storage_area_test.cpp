// The simulated module's storage area: reads and writes of 64-byte records,
// the line-calibration meaning of A5, and a module without a storage area.
#include "simmodule/storage_area.h"

#include <gtest/gtest.h>

#include "byte_runs.h"
#include "simmodule/dev_commands.h"
#include "simmodule/sim_client.h"

using namespace qvtest;
using namespace qvtest::sim;

namespace {

class StorageAreaTest : public ::testing::Test {
protected:
    void SetUp() override {
        area = StorageArea::InstallIn(sim);
        std::string why;
        ASSERT_TRUE(sim.Start(Options(), &why)) << why;
        ASSERT_TRUE(client.Open(sim.PortPath(), &why)) << why;
    }
    // The module's thread ends before the handlers' owners go.
    void TearDown() override { sim.Stop(); }

    // Status and data of one command.
    std::pair<uint8_t, Bytes> Exchange(uint8_t cmd, const Bytes& data) {
        EXPECT_TRUE(client.SendCommand(cmd, data));
        Frame f;
        uint8_t status = 0xEE;
        Bytes reply;
        EXPECT_TRUE(client.ReadFrame(&f, 3000));
        EXPECT_TRUE(SimClient::OpenReply(f, {}, {}, &status, &reply));
        return {status, reply};
    }

    SimModule sim;
    DevCommands dev{sim};  // its A5 is the line calibration
    std::shared_ptr<StorageArea> area;
    SimClient client;
};

}  // namespace

TEST_F(StorageAreaTest, RecordsAreReadAndWrittenAtSlotTimes64) {
    EXPECT_EQ(area->Record(2), Bytes(64, 0xFF)) << "an erased area";
    Bytes write = {0x00, 0x80, 0x00, 0x80};
    const Bytes records = Counting(128, 1);
    write.insert(write.end(), records.begin(), records.end());
    EXPECT_EQ(Exchange(CMD_STORAGE_WRITE, write).first, STATUS_OK);
    EXPECT_EQ(area->Record(2), Bytes(records.begin(), records.begin() + 64));
    EXPECT_EQ(area->Record(3), Bytes(records.begin() + 64, records.end()));

    auto read = Exchange(CMD_STORAGE_READ, {0x00, 0xC0, 0x00, 0x40});
    EXPECT_EQ(read.first, STATUS_OK);
    EXPECT_EQ(read.second, area->Record(3));

    area->ShortenNextRead(10);
    EXPECT_EQ(Exchange(CMD_STORAGE_READ, {0x00, 0xC0, 0x00, 0x40}).second.size(), 10u);
    // A write whose bytes do not match its length, and a request without a range.
    EXPECT_EQ(Exchange(CMD_STORAGE_WRITE, {0x00, 0x00, 0x00, 0x40, 0x01}).first, STATUS_COMMAND_INVALID);
    EXPECT_EQ(Exchange(CMD_STORAGE_READ, {0x00}).first, STATUS_COMMAND_INVALID);
    EXPECT_EQ(area->reads(), 2);
    EXPECT_EQ(area->writes(), 1);
    EXPECT_EQ(dev.Get().calibrations, 0);
}

TEST_F(StorageAreaTest, TheModeChoosesTheMeaningOfA5) {
    Bytes calibration;
    for (int i = 0; i < 200; i++) calibration.push_back(i % 2 == 0 ? 0x55 : 0xAA);

    area->SetMode(StorageArea::Mode::Calibration);
    EXPECT_EQ(Exchange(CMD_STORAGE_WRITE, calibration).first, STATUS_OK);
    EXPECT_EQ(dev.Get().calibrations, 1);
    EXPECT_TRUE(dev.Get().calibrationPatternOk);
    EXPECT_EQ(Exchange(CMD_STORAGE_READ, {0x00, 0x00, 0x00, 0x40}).first, STATUS_COMMAND_INVALID);

    area->SetMode(StorageArea::Mode::None);
    EXPECT_EQ(Exchange(CMD_STORAGE_WRITE, calibration).first, STATUS_COMMAND_INVALID);
    EXPECT_EQ(Exchange(CMD_STORAGE_READ, {0x00, 0x00, 0x00, 0x40}).first, STATUS_COMMAND_INVALID);
    EXPECT_EQ(dev.Get().calibrations, 1);
    EXPECT_EQ(area->reads(), 0);
    EXPECT_EQ(area->writes(), 0);
}
