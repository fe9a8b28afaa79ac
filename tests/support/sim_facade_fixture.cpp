/*
 * Reaches the simulated module only through the facade, using an enumeration element built from
 * the module's pty path. StartModule prepares the call context and starts the module, Connect
 * opens conn, and TearDown disconnects before it stops the module.
 */
#include "sim_facade_fixture.h"

#include <cstring>

#include "COSAPI/COSCommon.h"
#include "sim_pty_fixture.h"

namespace qvtest {

_COSAPI_ENUM_ELEMENT FacadeElement(_COSAPI_COSTYPE cosType, const std::string& path) {
    _COSAPI_ENUM_ELEMENT element;
    std::memset(&element, 0, sizeof(element));
    element.cosType = cosType;
    // The copy is truncated to one byte short of devName and stays terminated, because of the
    // memset.
    std::strncpy(element.devName, path.c_str(), sizeof(element.devName) - 1);
    return element;
}

void SimFacadeTest::TearDown() {
    // Disconnecting first lets the facade close the port while the module is still running.
    Disconnect();
    sim.Stop();
}

void SimFacadeTest::StartModule(const sim::Options& options) {
    ctx = SerialModuleContext(1000);
    std::string why;
    // ASSERT_TRUE returns from this void function, and the test's fatal failure stands.
    ASSERT_TRUE(sim.Start(options, &why)) << why;
}

uint32_t SimFacadeTest::Connect(_COSAPI_COSTYPE cosType) {
    const _COSAPI_ENUM_ELEMENT element = FacadeElement(cosType, sim.PortPath());
    _cosDeviceContext settings = SerialModuleSettings();
    return COSAPI_Connect(&element, &settings, &conn);
}

uint32_t SimFacadeTest::Disconnect() {
    if (conn == nullptr) return COSRet::OK;
    const uint32_t ret = COSAPI_DisConnect(conn, nullptr);
    // conn is cleared, so TearDown after an explicit Disconnect returns OK without a second call.
    conn = nullptr;
    return ret;
}

std::vector<uint8_t> SimFacadeTest::Commands() const {
    return sim.Commands();
}

std::vector<Bytes> SimFacadeTest::DataOf(uint8_t cmd) const {
    return sim.DataOf(cmd);
}

}  // namespace qvtest
