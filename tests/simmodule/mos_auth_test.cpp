// The simulated module's device authentication: its signatures verify under
// the public half of its key with the library's SM2 check, a fake module's do
// not, and each signing request is logged.
#include <gtest/gtest.h>

#include "COSAPI/DeviceIo/CommUtility/alg_sm2.h"
#include "simmodule/dev_commands.h"
#include "simmodule/mos_auth.h"

namespace {

using qvtest::Bytes;
using namespace qvtest::sim;

// Builds a 32-byte challenge with byte i = seed + 7*i mod 256; for example seed 0xFF gives FF 06
// 0D …. The same seed always gives the same bytes, so the signed message can be rebuilt for the
// check.
Bytes Challenge(uint8_t seed) {
    Bytes b(32);
    for (size_t i = 0; i < b.size(); i++) b[i] = static_cast<uint8_t>(seed + 7 * i);
    return b;
}

TEST(MosAuth, SignaturesVerifyUnderTheDeviceKey) {
    Bytes pub;
    // The 64-byte public half is derived from the device private key, and the signatures are
    // checked against it.
    ASSERT_TRUE(Sm2PublicKey(kDevAuthPrivateKey, 32, &pub));
    ASSERT_EQ(pub.size(), 64u);
    auto auth = std::make_shared<MosAuth>();
    for (uint8_t seed : {0x00, 0x5A, 0xFF}) {
        const Reply r = auth->Handle(Request{CMD_SIGN, Challenge(seed), false, {}});
        ASSERT_EQ(r.status, STATUS_OK);
        ASSERT_EQ(r.data.size(), 64u);
        // A result of 0 means the signature verifies; the same signature over the challenge with
        // one bit flipped has to fail.
        EXPECT_EQ(CommUtil_sm2_verify_signature_core(pub.data(), 64, Challenge(seed).data(), 32, r.data.data(), 64),
                  0u);
        Bytes other = Challenge(seed);
        other[0] ^= 1;
        EXPECT_NE(CommUtil_sm2_verify_signature_core(pub.data(), 64, other.data(), 32, r.data.data(), 64), 0u);
    }
    // Every signing request is logged in the order it came.
    EXPECT_EQ(auth->Challenges(), (std::vector<Bytes>{Challenge(0x00), Challenge(0x5A), Challenge(0xFF)}));
}

TEST(MosAuth, FakeModuleSignsWithAnotherKey) {
    Bytes pub;
    ASSERT_TRUE(Sm2PublicKey(kDevAuthPrivateKey, 32, &pub));
    auto auth = std::make_shared<MosAuth>();
    // The OtherKey signer still returns 64 bytes, but they do not verify under the device key.
    auth->SetSigner(MosAuth::Signer::OtherKey);
    const Reply r = auth->Handle(Request{CMD_SIGN, Challenge(3), false, {}});
    ASSERT_EQ(r.data.size(), 64u);
    EXPECT_NE(CommUtil_sm2_verify_signature_core(pub.data(), 64, Challenge(3).data(), 32, r.data.data(), 64), 0u);
}

}  // namespace
