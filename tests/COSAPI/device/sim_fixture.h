// A simulated module on a pseudo-terminal, reached through the device I/O
// registry's serial transport and a serial module sender, with the
// device-management commands and the loader mode installed.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "fake_tty.h"
#include "simmodule/dev_commands.h"
#include "simmodule/loader.h"
#include "simmodule/sim_module.h"

namespace devtest {

using qvtest::sim::Bytes;

class SimModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(sim.Start(qvtest::sim::Options(), &why)) << why;
        const _DEVIO_ENUM_ELEMENT el = qvtest::SerialElement(sim.PortPath());
        ASSERT_EQ(DeviceIo_Connect_Ex(&el, nullptr, &hDev), DevIoRet::OK);
        std::memset(&ctx, 0, sizeof(ctx));
        ctx.timeoutFlag = 1;
        ctx.timeoutMs = 1000;
    }

    void TearDown() override {
        if (hDev != nullptr) {
            (void)DeviceIo_DisConnect_Ex(hDev, nullptr);
            hDev = nullptr;
        }
        // The handlers belong to this fixture: the module's thread ends first.
        sim.Stop();
    }

    // Command bytes of the requests the module decoded so far.
    std::vector<uint8_t> Commands() const {
        std::vector<uint8_t> out;
        for (const qvtest::sim::Request& r : sim.Requests()) out.push_back(r.cmd);
        return out;
    }

    qvtest::sim::SimModule sim;
    qvtest::sim::SimLoader loader{sim};
    qvtest::sim::DevCommands dev{sim, &loader};
    void* hDev = nullptr;
    _cosDeviceContext ctx;
    BaseAPIEx_SerialFPModule sender;
};

}  // namespace devtest
