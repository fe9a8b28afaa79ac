/*
 * Builds the module a secret-trace row talks to: for Serial a simulated module on its
 * pseudo-terminal, otherwise a fake transport for the COS type's device type with a module peer
 * whose command table plays the module. The row's install callback runs after the COS version is
 * set and before the serial simulator starts. Name, Settings and table pick the serial or USB side
 * by whether the simulator exists.
 */
#include "module_rig.h"

#include <gtest/gtest.h>

#include "COSAPI/COSAPI.h"
#include "sim_pty_fixture.h"

namespace qvtest {
namespace secrets {

namespace {
constexpr const char* kUsbName = "module0";
}  // namespace

ModuleRig::ModuleRig(Link link, _COSAPI_COSTYPE cosType, const Install& install) : m_link(link) {
    if (link == Link::Serial) {
        m_sim = std::make_unique<sim::SimModule>();
        m_dev = std::make_unique<sim::DevCommands>(*m_sim);
        // The serial families' encryption flag.
        m_sim->WithState([](sim::State& s) { s.cosVersion = {{0x00, 0x01, 0x00, 0x02}}; });
    } else {
        _DEV_DEVTYPE devType = 0;
        // Maps the COS type to the device type the fake transport reports.
        EXPECT_EQ(COSAPI_DevTypeFromCOSType(cosType, &devType), COSRet::OK);
        m_fake = std::make_unique<FakeTransport>(devType, std::vector<std::string>{kUsbName});
        m_peer = std::make_unique<ModulePeer>(*m_fake);
        // HID options for the HID link; the defaults for USB, which the mass-storage link then
        // changes.
        ModulePeerOptions options = link == Link::Hid ? ModulePeerOptions::Hid() : ModulePeerOptions();
        if (link == Link::MassStorage) {
            // Each write: the vendor block, then the frame as it is.
            options.tagged = false;
            options.writePrefix = 17;
        }
        m_module = m_peer->AddModule(kUsbName, options);
        m_dev = std::make_unique<sim::DevCommands>(m_module->table());
        // Every flag the USB families read (Tulm rules).
        m_module->table().WithState([](sim::State& s) { s.cosVersion = {{0x01, 0x00, 0x00, 0x0B}}; });
    }
    if (install) install(*this);
    if (m_sim) {
        std::string why;
        EXPECT_TRUE(m_sim->Start(sim::Options(), &why)) << why;
        // Only the serial rig fills its settings; Settings returns null on the USB links.
        m_settings = SerialModuleSettings();
    }
}

ModuleRig::~ModuleRig() {
    // Only the serial side has a running simulator to stop.
    if (m_sim) m_sim->Stop();
}

std::string ModuleRig::Name() const {
    return m_sim ? m_sim->PortPath() : std::string(kUsbName);
}

const _cosDeviceContext* ModuleRig::Settings() const {
    return m_sim ? &m_settings : nullptr;
}

sim::SimModule& ModuleRig::table() {
    return m_sim ? *m_sim : m_module->table();
}

}  // namespace secrets
}  // namespace qvtest
