// The simulated module on a pseudo-terminal, reached through the facade
// only: COSAPI_Connect of a COS type on the module's port, the connection's
// calls, COSAPI_DisConnect. The derived fixture installs the module's model
// before StartModule.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "simmodule/sim_module.h"

namespace qvtest {

// An enumeration element for a COS type on a port path.
_COSAPI_ENUM_ELEMENT FacadeElement(_COSAPI_COSTYPE cosType, const std::string& path);

class SimFacadeTest : public ::testing::Test {
protected:
    void TearDown() override;

    // Starts the module (a fatal failure when it does not start).
    void StartModule(const sim::Options& options = sim::Options());
    // COSAPI_Connect of cosType on the module's port with the module's line
    // settings; conn is set on success.
    uint32_t Connect(_COSAPI_COSTYPE cosType);
    // COSAPI_DisConnect of conn (nothing when none).
    uint32_t Disconnect();

    // Command bytes of the requests the module decoded so far, in order.
    std::vector<uint8_t> Commands() const;
    // Data of the requests of one command, in order.
    std::vector<Bytes> DataOf(uint8_t cmd) const;

    sim::SimModule sim;
    _COSAPIContext* conn = nullptr;
    _cosDeviceContext ctx;  // the calls' context: the line settings and a 1000 ms time-out
};

}  // namespace qvtest
