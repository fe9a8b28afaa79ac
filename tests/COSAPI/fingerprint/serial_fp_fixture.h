// A serial module connection for the fingerprint tests: the simulated module
// with its fingerprint commands on a pseudo-terminal, opened through the
// device I/O registry, and the serial module sender over it.
#pragma once

#include <memory>

#include "COSAPI/COSFeature_FPModule.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "sim_pty_fixture.h"
#include "simmodule/fp_commands.h"

namespace fptest {

using qvtest::Bytes;
using qvtest::sim::FpModel;
using qvtest::sim::Press;
using qvtest::sim::Request;

class SerialModuleTest : public qvtest::SimPtyTest {
protected:
    void SetUp() override {
        model = FpModel::InstallIn(sim);
        SimPtyTest::SetUp();
        sender = std::make_unique<BaseAPIEx_SerialFPModule>();
    }

    // Gives the sender a feature record, as the device-management side does.
    void WithFeatures(bool listVerify, bool selfCheck) {
        feature = std::make_unique<COSFeature_FPModule>();
        feature->m_listVerify = listVerify;
        feature->m_selfCheck = selfCheck;
        sender->m_pFeature = feature.get();
    }

    std::shared_ptr<FpModel> model;
    std::unique_ptr<BaseAPIEx_SerialFPModule> sender;
    std::unique_ptr<COSFeature_FPModule> feature;
};

}  // namespace fptest
