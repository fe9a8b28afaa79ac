// A fingerprint module for the secret-trace rows, played by the simulated
// module's command table: on a pseudo-terminal (serial families) or behind
// the fake transport through the module peer (USB and HID families). The
// device commands are installed; a row installs the rest (images, the
// template store) and may set the module's state.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSAPI_Types.h"
#include "fake_transport.h"
#include "module_peer.h"
#include "simmodule/dev_commands.h"
#include "simmodule/sim_module.h"
#include "trace_rows.h"

namespace qvtest {
namespace secrets {

class ModuleRig : public TestDevice {
public:
    enum class Link { Serial, Usb, Hid, MassStorage };
    // Installs handlers in the command table before the module runs.
    using Install = std::function<void(ModuleRig& rig)>;

    // A module for cosType on its link; its COS version gives the feature
    // record every flag (encrypted frames among them).
    ModuleRig(Link link, _COSAPI_COSTYPE cosType, const Install& install);
    ~ModuleRig() override;

    std::string Name() const override;
    const _cosDeviceContext* Settings() const override;

    sim::SimModule& table();
    sim::DevCommands& dev() { return *m_dev; }
    // Keeps a model alive as long as the rig.
    void Keep(std::shared_ptr<void> model) { m_kept.push_back(std::move(model)); }

private:
    Link m_link;
    std::unique_ptr<sim::SimModule> m_sim;
    std::unique_ptr<FakeTransport> m_fake;
    std::unique_ptr<ModulePeer> m_peer;
    std::shared_ptr<ModuleModel> m_module;
    std::unique_ptr<sim::DevCommands> m_dev;
    std::vector<std::shared_ptr<void>> m_kept;
    _cosDeviceContext m_settings{};
};

// A module row's device: the rig built as the test's own.
inline std::function<std::unique_ptr<TestDevice>()> ModuleOf(ModuleRig::Link link, _COSAPI_COSTYPE cosType,
                                                             ModuleRig::Install install = nullptr) {
    return [=] { return MakeTestDevice<ModuleRig>(link, cosType, install); };
}

}  // namespace secrets
}  // namespace qvtest
