// A simulated module on a pseudo-terminal, reached through the device I/O
// registry's serial transport and a serial module sender, with the
// device-management commands and the loader mode installed.
#pragma once

#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "sim_pty_fixture.h"
#include "simmodule/dev_commands.h"
#include "simmodule/loader.h"

namespace devtest {

using qvtest::Bytes;

class SimModuleTest : public qvtest::SimPtyTest {
protected:
    qvtest::sim::SimLoader loader{sim};
    qvtest::sim::DevCommands dev{sim, &loader};
    BaseAPIEx_SerialFPModule sender;
};

}  // namespace devtest
