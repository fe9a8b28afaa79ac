/*
 * A per-thread depth counter that each live scope raises, so nested scopes keep InTestSide true
 * until the outermost one ends.
 */
#include "test_side.h"

namespace qvtest {

namespace {
thread_local int t_testSideDepth = 0;
}  // namespace

TestSideScope::TestSideScope() {
    ++t_testSideDepth;
}

TestSideScope::~TestSideScope() {
    --t_testSideDepth;
}

bool InTestSide() {
    return t_testSideDepth > 0;
}

}  // namespace qvtest
