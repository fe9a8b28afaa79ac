// The set-up of every test of this executable, so that the probe sees only
// what the library leaves:
// - The fake transports serve every call on a thread of their own: what a
//   test device computes (a decrypted key block, an encrypted reply) stays
//   off the stack of the thread whose dead stack the probe reads.
// - The dynamic linker binds a function at its first call and meanwhile saves
//   the vector registers on the stack, where they may hold what the last copy
//   or cipher moved: the executable starts again with every function bound
//   at start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fake_transport.h"

namespace {

class DevicesOnOwnThreads : public ::testing::Environment {
public:
    void SetUp() override { qvtest::FakeTransport::ServeOnOwnThreads(true); }
    void TearDown() override { qvtest::FakeTransport::ServeOnOwnThreads(false); }
};

::testing::Environment* const g_devicesOnOwnThreads = ::testing::AddGlobalTestEnvironment(new DevicesOnOwnThreads);

struct BindAtStart {
    BindAtStart() {
        if (std::getenv("LD_BIND_NOW") != nullptr) return;
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> args;
        for (size_t at = 0; at < line.size();) {
            const size_t end = line.find('\0', at);
            args.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end == std::string::npos ? line.size() : end + 1;
        }
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        setenv("LD_BIND_NOW", "1", 1);
        execv("/proc/self/exe", argv.data());
        // Without the exec the tests run as they are.
    }
} g_bindAtStart;

}  // namespace
