// The two allocation helpers: a step that runs out of memory answers
// HOST_MEMORY, an object whose construction runs out of memory is null, and
// neither lets an exception out; a family built without its parser.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/fingerprint/TestAPI_SerialFPModule.h"
#include "failing_new.h"

namespace {

TEST(AllocHelpers, StepOutOfMemoryAnswersHostMemory) {
    std::vector<unsigned char> v;
    qvtest::FailAllocationNumber(0);
    uint32_t ret = COSAPI_TryAlloc([&] { v.resize(4096); });
    EXPECT_TRUE(qvtest::DisarmAllocationFailure());
    EXPECT_EQ(ret, COSRet::HOST_MEMORY);
    EXPECT_TRUE(v.empty());

    EXPECT_EQ(COSAPI_TryAlloc([&] { v.resize(4096); }), COSRet::OK);
    EXPECT_EQ(v.size(), 4096u);
    // A size no container can have is refused the same way.
    EXPECT_EQ(COSAPI_TryAlloc([&] { v.resize(v.max_size() + 1); }), COSRet::HOST_MEMORY);
}

// Allocates again inside its constructor.
struct Nested {
    Nested() : inner(new int(7)) {}
    std::unique_ptr<int> inner;
};

TEST(AllocHelpers, ObjectOutOfMemoryIsNull) {
    for (int64_t n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        qvtest::FailAllocationNumber(n);
        Nested* made = COSAPI_New<Nested>();
        EXPECT_TRUE(qvtest::DisarmAllocationFailure());
        EXPECT_EQ(made, nullptr);
    }
    std::unique_ptr<Nested> made(COSAPI_New<Nested>());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(*made->inner, 7);
}

// A family object whose reply parser cannot be allocated is still built, and
// answers RECV_PARSER_INVALID instead of sending.
TEST(AllocHelpers, FamilyWithoutItsParserSaysSo) {
    BaseAPIEx_SerialFPModule sender;
    qvtest::FailAllocationNumber(0);
    TestAPI_SerialFPModule family(&sender);
    EXPECT_TRUE(qvtest::DisarmAllocationFailure());
    EXPECT_EQ(family.testSM4(nullptr, nullptr, 1), COSRet::RECV_PARSER_INVALID);
    uint64_t length = 0;
    EXPECT_EQ(family.testSM2(nullptr, nullptr, nullptr, &length), COSRet::RECV_PARSER_INVALID);
}

}  // namespace
