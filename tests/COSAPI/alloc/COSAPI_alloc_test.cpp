// Allocation failures while a connection is built: every failure point
// answers a code (HOST_MEMORY where the registry or the facade allocates), no
// exception escapes, nothing leaks (sanitizer build) and the port is closed.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSFactory.h"
#include "COSAPI/COSInstance.h"
#include "failing_new.h"
#include "simmodule/sim_module.h"

namespace {

// Descriptors of this process open on path.
int OpenDescriptorsOn(const std::string& path) {
    int count = 0;
    char target[PATH_MAX];
    for (int fd = 0; fd < 1024; fd++) {
        std::string link = "/proc/self/fd/" + std::to_string(fd);
        ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) count++;
    }
    return count;
}

TEST(AllocationFailure, EveryPointOfTheRegistryBuild) {
    for (_COSAPI_COSTYPE cos : {20u, 32u, 47u, 213u, 227u}) {
        int failures = 0;
        for (int64_t n = 0; n < 200; n++) {
            COSInstance* instance = nullptr;
            qvtest::FailAllocationNumber(n);
            uint32_t ret = COSFactory::getCOSInstance(nullptr, cos, &instance);
            bool failed = qvtest::DisarmAllocationFailure();
            if (!failed) {
                ASSERT_EQ(ret, COSRet::OK) << cos;
                COSFactory::releaseCOSInstance(instance);
                break;
            }
            failures++;
            // A family may build itself without its reply parser (its
            // operations then answer RECV_PARSER_INVALID).
            EXPECT_TRUE(ret == COSRet::OK || ret == COSRet::HOST_MEMORY) << "COS type " << cos << ", allocation " << n;
            if (ret == COSRet::OK) {
                COSFactory::releaseCOSInstance(instance);
            } else {
                EXPECT_EQ(instance, nullptr) << cos;
            }
        }
        EXPECT_GE(failures, 2) << "sender and device-management object at least";
    }
}

TEST(AllocationFailure, EveryPointOfAConnection) {
    qvtest::sim::SimModule module;
    std::string why;
    ASSERT_TRUE(module.Start(qvtest::sim::Options(), &why)) << why;
    const std::string port = module.SlavePath();
    const int baseline = OpenDescriptorsOn(port);

    _COSAPI_ENUM_ELEMENT element;
    std::memset(&element, 0, sizeof(element));
    element.cosType = 20;
    std::strncpy(element.devName, port.c_str(), sizeof(element.devName) - 1);

    // One connection first: the process-wide singletons below the facade exist
    // before allocations start to fail.
    _COSAPIContext* warm = nullptr;
    ASSERT_EQ(COSAPI_Connect(&element, nullptr, &warm), COSRet::OK);
    ASSERT_EQ(COSAPI_DisConnect(warm, nullptr), COSRet::OK);
    // The module answers late, as it does on a loaded machine: the reply to
    // an attempt that failed after its write is still on its way when the
    // next attempt opens the port, and must not be taken for that one's.
    qvtest::sim::Faults slow;
    slow.delayMs = 30;
    module.SetFaults(slow);

    int failures = 0;
    bool connected = false;
    for (int64_t n = 0; n < 2000 && !connected; n++) {
        _COSAPIContext* ctx = nullptr;
        qvtest::FailAllocationNumber(n);
        uint32_t ret = COSAPI_Connect(&element, nullptr, &ctx);
        bool failed = qvtest::DisarmAllocationFailure();
        if (failed) failures++;
        if (ret == COSRet::OK) {
            ASSERT_NE(ctx, nullptr);
            EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COSRet::OK);
            connected = !failed;
        } else {
            EXPECT_TRUE(failed) << "allocation " << n << ": " << std::hex << ret;
            EXPECT_EQ(ctx, nullptr);
        }
        EXPECT_EQ(OpenDescriptorsOn(port), baseline) << "allocation " << n;
    }
    EXPECT_TRUE(connected);
    EXPECT_GE(failures, 3);
    module.Stop();
}

}  // namespace
