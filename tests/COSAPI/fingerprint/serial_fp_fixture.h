// A serial module connection for the fingerprint tests: the simulated module
// with its fingerprint commands on a pseudo-terminal, opened through the
// device I/O registry, and the serial module sender over it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSFeature_FPModule.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "fake_tty.h"
#include "simmodule/fp_commands.h"
#include "simmodule/sim_module.h"

namespace fptest {

using qvtest::sim::Bytes;
using qvtest::sim::FpModel;
using qvtest::sim::Press;
using qvtest::sim::Request;

class SerialModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        model = FpModel::InstallIn(sim);
        std::string why;
        ASSERT_TRUE(sim.Start(qvtest::sim::Options(), &why)) << why;
        const _DEVIO_ENUM_ELEMENT element = qvtest::SerialElement(sim.PortPath());
        ASSERT_EQ(DeviceIo_Connect_Ex(&element, nullptr, &hDev), DevIoRet::OK);
        sender = std::make_unique<BaseAPIEx_SerialFPModule>();
    }

    void TearDown() override {
        if (hDev != nullptr) {
            EXPECT_EQ(DeviceIo_DisConnect_Ex(hDev, nullptr), DevIoRet::OK);
        }
        sim.Stop();
    }

    // Gives the sender a feature record, as the device-management side does.
    void WithFeatures(bool listVerify, bool selfCheck) {
        feature = std::make_unique<COSFeature_FPModule>();
        feature->m_listVerify = listVerify;
        feature->m_selfCheck = selfCheck;
        sender->m_pFeature = feature.get();
    }

    // Requests of one command, in order.
    std::vector<Bytes> DataOf(uint8_t cmd) const {
        std::vector<Bytes> out;
        for (const Request& r : sim.Requests())
            if (r.cmd == cmd) out.push_back(r.data);
        return out;
    }

    qvtest::sim::SimModule sim;
    std::shared_ptr<FpModel> model;
    void* hDev = nullptr;
    std::unique_ptr<BaseAPIEx_SerialFPModule> sender;
    std::unique_ptr<COSFeature_FPModule> feature;
};

}  // namespace fptest
