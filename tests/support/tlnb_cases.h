// One case table of the template store (TLNBAPI), run on any family object
// whose module is played by a command table with the TLNB model installed:
//
//   qvtest::TLNBTarget t{api, hDev, ctx, &table, sim::TlnbModel::InstallIn(table)};
//   qvtest::RunTLNBCaseTable(t);
//
// Each case clears the table's request log, runs one operation and checks its
// code, its outputs and the module requests it caused (none for a refusal).
#pragma once

#include <memory>

#include "COSAPI/fingerprint/TLNBAPI.h"
#include "simmodule/sim_module.h"
#include "simmodule/tlnb_commands.h"

namespace qvtest {

struct TLNBTarget {
    TLNBAPI* api = nullptr;
    void* hDev = nullptr;
    void* ctx = nullptr;
    sim::SimModule* table = nullptr;  // the module's command table and request log
    std::shared_ptr<sim::TlnbModel> model;
};

// The cases: edge bytes of every command, the two-call reads, the flag byte,
// FIDO bytes unchanged both ways, a slot that one byte cannot carry, and a
// status the module refuses with.
void RunTLNBCaseTable(const TLNBTarget& target);

}  // namespace qvtest
