// Runs the simulated fingerprint module in the foreground until SIGTERM or
// SIGINT, for scripts:
//   qv_simmodule [--link PATH] [--key HEX32] [--iv HEX32]
// Prints "ready <port path>" on stdout once the port can be opened.
#include <pthread.h>
#include <signal.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "simmodule/fp_commands.h"
#include "simmodule/sim_module.h"

namespace {

bool ParseHex(const char* text, qvtest::sim::Bytes* out) {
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
    fprintf(stderr, "usage: %s [--link PATH] [--key HEX32] [--iv HEX32]\n", self);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    qvtest::sim::Options options;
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
    auto fingerprints = qvtest::sim::FpModel::InstallIn(module);
    std::string why;
    if (!module.Start(options, &why)) {
        fprintf(stderr, "qv_simmodule: %s\n", why.c_str());
        return 1;
    }
    printf("ready %s\n", module.PortPath().c_str());
    fflush(stdout);

    int sig = 0;
    sigwait(&stop, &sig);
    module.Stop();
    return 0;
}
