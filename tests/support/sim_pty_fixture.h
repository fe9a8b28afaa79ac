// A simulated module on a pseudo-terminal, opened through the device I/O
// registry's serial transport with a device context: the shared set-up of
// the tests that reach the module through a sender.
//
//   class MyTest : public qvtest::SimPtyTest {
//       sim::DevCommands dev{sim};   // handlers installed before SetUp starts the module
//   };
//   TEST_F(MyTest, X) { sender.sendCommand(hDev, &ctx, ...); EXPECT_EQ(Commands(), ...); }
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "simmodule/sim_module.h"

namespace qvtest {

// Settings of a serial module connection: the module's line (115200 baud,
// 8 data bits) and nothing else.
_cosDeviceContext SerialModuleSettings();
// The same with a time-out on every read: the call settings of a sender.
_cosDeviceContext SerialModuleContext(uint64_t timeoutMs = 1000);

// A serial port opened through the device I/O registry with ctx. The far side
// is the derived fixture's; TearDown closes the port.
class SerialLinkTest : public ::testing::Test {
protected:
    void TearDown() override { Disconnect(); }

    // Opens path into hDev with ctx (a fatal failure when it does not open).
    void Connect(const std::string& path);
    // Closes hDev (a failure when the registry refuses); nothing when closed.
    void Disconnect();

    void* hDev = nullptr;
    _cosDeviceContext ctx = SerialModuleContext();
};

// The simulated module on the link. SetUp starts it with default options and
// connects; a fixture that wants other options overrides SetUp and calls
// StartModule itself. TearDown stops the module's thread before the derived
// fixture's members (which its handlers may use) go.
class SimPtyTest : public SerialLinkTest {
protected:
    void SetUp() override { StartModule(); }
    void TearDown() override;

    // Starts the module with options and connects its port.
    void StartModule(const sim::Options& options = sim::Options());

    // Command bytes of the requests the module decoded so far, in order.
    std::vector<uint8_t> Commands() const;
    // Data of the requests of one command, in order.
    std::vector<Bytes> DataOf(uint8_t cmd) const;

    sim::SimModule sim;
};

}  // namespace qvtest
