// Runs the simulated fingerprint module in the foreground until SIGTERM or
// SIGINT, for scripts:
//   qv_simmodule [--link PATH] [--key HEX32] [--iv HEX32] [--control SOCKET]
//                [--model moc|moh|moh80|skf]
// The module answers the device-management and fingerprint commands of the
// chosen model (default moc, the match-on-chip module; moh and moh80 play the
// match-on-host sensors; skf the serial smart keys, whose APDUs the control
// socket can script). With --control, scripts steer it through line
// commands on a Unix socket (finger presses, the slot table, faults, the port
// going away; see
// simmodule/sim_control.h).
// Prints "ready <port path>" on stdout once the port can be opened and the
// control socket takes connections.
#include <pthread.h>
#include <signal.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "simmodule/dev_commands.h"
#include "simmodule/fp_commands.h"
#include "simmodule/loader.h"
#include "simmodule/moh_commands.h"
#include "simmodule/sim_control.h"
#include "simmodule/sim_module.h"
#include "simmodule/skf_commands.h"

namespace {

bool ParseHex(const char* text, qvtest::Bytes* out) {
    size_t n = strlen(text);
    if (n == 0 || n % 2 != 0) return false;
    out->clear();
    for (size_t i = 0; i < n; i += 2) {
        if (!isxdigit(static_cast<unsigned char>(text[i])) || !isxdigit(static_cast<unsigned char>(text[i + 1])))
            return false;
        unsigned v = 0;
        if (sscanf(text + i, "%2x", &v) != 1) return false;
        out->push_back(static_cast<uint8_t>(v));
    }
    return true;
}

int Usage(const char* self) {
    fprintf(stderr,
            "usage: %s [--link PATH] [--key HEX32] [--iv HEX32] [--control SOCKET] [--model moc|moh|moh80|skf]\n",
            self);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    qvtest::sim::Options options;
    std::string controlPath;
    qvtest::sim::ModuleModel model = qvtest::sim::ModuleModel::MatchOnChip;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (i + 1 >= argc) return Usage(argv[0]);
        const char* value = argv[++i];
        if (arg == "--link") {
            options.linkPath = value;
        } else if (arg == "--key") {
            if (!ParseHex(value, &options.key) || options.key.size() != 16) return Usage(argv[0]);
        } else if (arg == "--iv") {
            if (!ParseHex(value, &options.iv) || options.iv.size() != 16) return Usage(argv[0]);
        } else if (arg == "--control") {
            controlPath = value;
        } else if (arg == "--model") {
            if (!qvtest::sim::ParseModuleModel(value, &model)) return Usage(argv[0]);
        } else {
            return Usage(argv[0]);
        }
    }

    // Block the stop signals before the module's thread starts, then wait for one.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    qvtest::sim::SimModule module;
    // Device management first: the fingerprint model passes on its share of FE.
    qvtest::sim::SimLoader loader(module);
    qvtest::sim::DevCommands device(module, &loader);
    std::shared_ptr<qvtest::sim::FpModel> fingerprints;
    std::shared_ptr<qvtest::sim::MohModel> sensor;
    std::shared_ptr<qvtest::sim::SkfKey> smartKey;
    if (model == qvtest::sim::ModuleModel::MatchOnChip || model == qvtest::sim::ModuleModel::SmartKey) {
        fingerprints = qvtest::sim::FpModel::InstallIn(module);
        if (model == qvtest::sim::ModuleModel::SmartKey)
            smartKey = qvtest::sim::SkfKey::InstallIn(module, fingerprints, &device);
    } else {
        sensor = qvtest::sim::MohModel::InstallIn(module);
        qvtest::sim::ConfigureDevice(model, device);
    }
    qvtest::sim::SimControl control(module, fingerprints.get(), &device, smartKey.get());
    qvtest::sim::ControlServer server(control);
    std::string why;
    if (!module.Start(options, &why)) {
        fprintf(stderr, "qv_simmodule: %s\n", why.c_str());
        return 1;
    }
    if (!controlPath.empty() && !server.Start(controlPath, &why)) {
        fprintf(stderr, "qv_simmodule: %s\n", why.c_str());
        module.Stop();
        return 1;
    }
    printf("ready %s\n", module.PortPath().c_str());
    fflush(stdout);

    int sig = 0;
    sigwait(&stop, &sig);
    server.Stop();
    module.Stop();
    return 0;
}
