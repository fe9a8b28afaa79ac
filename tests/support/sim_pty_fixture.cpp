/*
 * Builds the serial line settings and opens the module's pty through the device I/O registry.
 * SerialLinkTest owns hDev and ctx. SimPtyTest starts the module and then connects, and on
 * teardown closes the port before stopping the module.
 */
#include "sim_pty_fixture.h"

#include <cstring>

#include "fake_tty.h"

namespace qvtest {

_cosDeviceContext SerialModuleSettings() {
    _cosDeviceContext ctx;
    // Every field other than the two line fields stays zero.
    std::memset(&ctx, 0, sizeof(ctx));
    ctx.serial.baudRate = 115200;
    ctx.serial.dataBits = 3;
    return ctx;
}

_cosDeviceContext SerialModuleContext(uint64_t timeoutMs) {
    _cosDeviceContext ctx = SerialModuleSettings();
    // The same line settings, plus the time-out flag and its value.
    ctx.timeoutFlag = 1;
    ctx.timeoutMs = timeoutMs;
    return ctx;
}

void SerialLinkTest::Connect(const std::string& path) {
    // The path must fit in devName together with its terminator, or the test fails before
    // connecting.
    ASSERT_LT(path.size(), sizeof(_DEVIO_ENUM_ELEMENT::devName)) << path;
    const _DEVIO_ENUM_ELEMENT element = SerialElement(path);
    ASSERT_EQ(DeviceIo_Connect_Ex(&element, &ctx, &hDev), DevIoRet::OK) << path;
}

void SerialLinkTest::Disconnect() {
    if (hDev == nullptr) return;
    EXPECT_EQ(DeviceIo_DisConnect_Ex(hDev, nullptr), DevIoRet::OK);
    // hDev is cleared even when the close fails, so TearDown does not try again.
    hDev = nullptr;
}

void SimPtyTest::TearDown() {
    // The port is closed before the module's thread stops.
    SerialLinkTest::TearDown();
    sim.Stop();
}

void SimPtyTest::StartModule(const sim::Options& options) {
    std::string why;
    // If the module does not start, the fatal assertion returns before Connect runs.
    ASSERT_TRUE(sim.Start(options, &why)) << why;
    Connect(sim.PortPath());
}

std::vector<uint8_t> SimPtyTest::Commands() const {
    return sim.Commands();
}

std::vector<Bytes> SimPtyTest::DataOf(uint8_t cmd) const {
    return sim.DataOf(cmd);
}

}  // namespace qvtest
