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
#include "COSAPI/DeviceIo/DeviceIo.h"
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

// A transport of one device whose close answers g_closeResult.
uint32_t g_closeResult = DevIoRet::OK;
uint32_t StubConnect(const char*, _deviceContext*, void** transportHandle) {
    static int device;
    *transportHandle = &device;
    return DevIoRet::OK;
}
uint32_t StubClose(void*, _deviceContext*) {
    return g_closeResult;
}

// A connection given up with a close that fails leaves nothing allocated:
// the device I/O handle the failed close kept goes with it, on the failed
// connect (COS type 57: device type 49, no Core) and on the disconnect.
TEST(AllocationBalance, FailedCloseReleasesTheDeviceHandle) {
    constexpr _DEV_DEVTYPE kDevType = 49;
    const _DEVIO_FUNC_LIST funcs = {nullptr, StubConnect, StubClose, nullptr, nullptr};
    ASSERT_EQ(DeviceIo_AddUserDeviceType(kDevType, &funcs), DevIoRet::OK);
    _COSAPI_ENUM_ELEMENT element;
    std::memset(&element, 0, sizeof(element));
    element.cosType = 57;
    std::strcpy(element.devName, "dev0");
    _DEVIO_ENUM_ELEMENT device;
    std::memset(&device, 0, sizeof(device));
    device.devType = kDevType;
    std::strcpy(device.devName, "dev0");

    // Disconnect: the handle of a device that a serial module connection owns.
    auto connectAndGiveUp = [&]() -> uint32_t {
        void* hDev = nullptr;
        if (DeviceIo_Connect_Ex(&device, nullptr, &hDev) != DevIoRet::OK) return COSRet::UNKOWN;
        _COSAPIContext* ctx = nullptr;
        const uint32_t ret = COSAPI_Inner_InitContext(&ctx, hDev, 20);
        return ret != COSRet::OK ? ret : COSAPI_DisConnect(ctx, nullptr);
    };
    _COSAPIContext* ctx = nullptr;
    // Once with a good close: whatever the library keeps for the process exists.
    g_closeResult = DevIoRet::OK;
    EXPECT_EQ(COSAPI_Connect(&element, nullptr, &ctx), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(connectAndGiveUp(), COSRet::OK);

    g_closeResult = DevIoRet::COMMUNICATE_FAIL;
    int64_t before = qvtest::LiveAllocations();
    EXPECT_EQ(COSAPI_Connect(&element, nullptr, &ctx), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(qvtest::LiveAllocations(), before) << "failed connect";
    before = qvtest::LiveAllocations();
    EXPECT_EQ(connectAndGiveUp(), COSRet::COMMUNICATE_FAIL);
    EXPECT_EQ(qvtest::LiveAllocations(), before) << "disconnect";

    g_closeResult = DevIoRet::OK;
    EXPECT_EQ(DeviceIo_DeleteUserDeviceType(kDevType), DevIoRet::OK);
}

}  // namespace
