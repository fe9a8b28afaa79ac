// The challenge PIN families draw their filler bytes from the library's
// random source: building them and their blocks leaves the process's shared
// generator (srand, rand) alone.
#include <gtest/gtest.h>

#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/secondary/AuthAPI_ChallengePIN.h"
#include "process_random_probe.h"

namespace {

TEST(ChallengePINRandom, FillerWithoutTheProcessGenerator) {
    const int srandBefore = fptest::SrandCalls();
    const int randBefore = fptest::RandCalls();
    BaseAPIEx_CommMassEx mass;
    BaseAPIEx_DiskQX206 qx206;
    BaseAPIEx_HIDKey hid;
    AuthAPI_CommMassExOstrel a(&mass);
    AuthAPI_DiskQX206Ostrel b(&qx206);
    AuthAPI_FPDiskVimba c(&hid);
    const std::vector<unsigned char> challenge(16, 0x5A), pin(16, 0x31);
    unsigned char block[32];
    ASSERT_EQ(ChallengePINBlocks::ostrelVerify(challenge.data(), pin.data(), block), COSRet::OK);
    ASSERT_EQ(ChallengePINBlocks::vimbaVerify(challenge.data(), pin.data(), block), COSRet::OK);
    EXPECT_EQ(fptest::SrandCalls(), srandBefore);
    EXPECT_EQ(fptest::RandCalls(), randBefore);
}

}  // namespace
