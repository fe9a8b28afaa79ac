// Named mutexes when memory runs out: every call answers a code, no exception
// escapes, and the registry stays consistent.
#include <gtest/gtest.h>

#include <string>

#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "failing_new.h"

namespace {

// Longer than any short-string buffer, so that a copy of it allocates.
const char* const kName = "SerialComm_Lock_/dev/ttyUSB_allocation_test";

TEST(CommMutexAllocation, LastDestroyNeedsNoMemory) {
    for (int64_t n = 0; n < 4; n++) {
        SCOPED_TRACE(n);
        void* h = nullptr;
        ASSERT_EQ(0u, CommUtil_Mutex_Init(kName, &h));
        uint32_t ret = CommUtilRet::FAIL;
        qvtest::FailAllocationNumber(n);
        EXPECT_NO_THROW(ret = CommUtil_Mutex_Destroy(h));
        qvtest::DisarmAllocationFailure();
        EXPECT_EQ(0u, ret);

        // The name is gone from the registry: a new creation is a fresh,
        // working mutex whose single destroy removes it again.
        void* fresh = nullptr;
        ASSERT_EQ(0u, CommUtil_Mutex_Init(kName, &fresh));
        EXPECT_EQ(0u, CommUtil_Mutex_Lock(fresh));
        EXPECT_EQ(0u, CommUtil_Mutex_Unlock(fresh));
        ASSERT_EQ(0u, CommUtil_Mutex_Destroy(fresh));
    }
}

TEST(CommMutexAllocation, CreationFailsCleanly) {
    for (int64_t n = 0; n < 20; n++) {
        SCOPED_TRACE(n);
        void* h = nullptr;
        uint32_t ret = CommUtilRet::FAIL;
        qvtest::FailAllocationNumber(n);
        EXPECT_NO_THROW(ret = CommUtil_Mutex_Init(kName, &h));
        const bool failed = qvtest::DisarmAllocationFailure();
        if (!failed) {
            ASSERT_EQ(0u, ret);
            ASSERT_EQ(0u, CommUtil_Mutex_Destroy(h));
            break;
        }
        EXPECT_EQ(CommUtilRet::HOST_MEMORY, ret);
        // Nothing was left behind under the name.
        ASSERT_EQ(0u, CommUtil_Mutex_Init(kName, &h));
        EXPECT_EQ(0u, CommUtil_Mutex_Lock(h));
        EXPECT_EQ(0u, CommUtil_Mutex_Unlock(h));
        ASSERT_EQ(0u, CommUtil_Mutex_Destroy(h));
    }
}

}  // namespace
