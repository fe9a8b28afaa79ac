// The serial smart key (COS type 195) through the facade on the simulated
// module in its smart-key mode, for the golden tables of skf_binding_fixture.h:
// each case's script goes into the simulator's APDU answer table, the call
// runs on the connection's SKF object, and the APDUs the key received are
// the script's, byte for byte (none for a refused case).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/skf/SKFAPI.h"
#include "sim_pty_fixture.h"
#include "simmodule/dev_commands.h"
#include "simmodule/fp_commands.h"
#include "simmodule/sim_module.h"
#include "simmodule/skf_commands.h"
#include "skf_binding_fixture.h"

namespace qvtest {

class SKFSerialFacade : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(sim.Start(sim::Options(), &why)) << why;
        _COSAPI_ENUM_ELEMENT e;
        std::memset(&e, 0, sizeof(e));
        e.cosType = 195;
        const std::string path = sim.PortPath();
        ASSERT_LT(path.size(), sizeof(e.devName));
        std::memcpy(e.devName, path.c_str(), path.size());
        _cosDeviceContext settings = SerialModuleSettings();
        ASSERT_EQ(COSAPI_Connect(&e, &settings, &conn), COSRet::OK);
        api = conn->instance->m_pSKFAPI;
        ASSERT_NE(api, nullptr);
        call = SerialModuleContext(5000);
    }
    void TearDown() override {
        if (conn != nullptr) {
            EXPECT_EQ(COSAPI_DisConnect(conn, nullptr), COSRet::OK);
        }
        sim.Stop();
    }

    // Runs each case whose script the answer table can hold (one reply per
    // distinct APDU); the others are run on the fake transports only.
    void Run(const std::vector<Golden>& cases) {
        for (const Golden& c : cases) {
            if (!Scriptable(c)) continue;
            SCOPED_TRACE(c.what);
            key->ClearRows();
            for (const ApduStep& s : c.script) key->AddRow({s.apdu, s.data, s.sw});
            const size_t before = key->Apdus().size();
            EXPECT_EQ(c.call(*api, conn->hDev, &call), c.ret);
            const std::vector<Bytes> got = key->Apdus();
            std::vector<Bytes> sent(got.begin() + static_cast<std::ptrdiff_t>(before), got.end());
            std::vector<Bytes> want;
            for (const ApduStep& s : c.script) want.push_back(s.apdu);
            EXPECT_EQ(sent, want);
        }
    }

    static bool Scriptable(const Golden& c) {
        for (size_t i = 0; i < c.script.size(); ++i)
            for (size_t j = i + 1; j < c.script.size(); ++j)
                if (c.script[i].apdu == c.script[j].apdu &&
                    (c.script[i].data != c.script[j].data || c.script[i].sw != c.script[j].sw))
                    return false;
        return true;
    }

    sim::SimModule sim;
    sim::DevCommands dev{sim};
    std::shared_ptr<sim::FpModel> fp = sim::FpModel::InstallIn(sim);
    std::shared_ptr<sim::SkfKey> key = sim::SkfKey::InstallIn(sim, fp, &dev);
    _COSAPIContext* conn = nullptr;
    SKFAPI* api = nullptr;
    _cosDeviceContext call;
};

}  // namespace qvtest
