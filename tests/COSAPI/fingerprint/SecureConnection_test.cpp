// Replies of the secure-connection module taken apart: the handshake fields,
// the unscrambling of a protected reply (against OpenSSL's SHA-256) and the
// slot table of the two template kinds.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/fingerprint/SecureConnection.h"
#include "COSAPI/fingerprint/WBFSecureDefaults.h"
#include "secure_handshake.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace SC = SecureConnection;
using fptest::HandshakeReply;
using qvtest::Counting;

// The size is one L1 byte, three bytes of field 1, two L2 bytes, 0x0102 bytes of field 2, and 322
// bytes of the six fixed fields (65 + 65 + 32 + 64 + 64 + 32).
TEST(SecureHandshake, ExactReplyGivesTheEightFields) {
    const Bytes reply = HandshakeReply(3, 0x0102);
    ASSERT_EQ(reply.size(), 3u + 0x0102 + 325);
    SC::HandshakeFields f;
    ASSERT_EQ(SC::cutHandshake(reply.data(), reply.size(), &f), COSRet::OK);
    const uint64_t want[SC::kFieldCount] = {3, 0x0102, 65, 65, 32, 64, 64, 32};
    for (size_t i = 0; i < SC::kFieldCount; i++) EXPECT_EQ(f.length[i], want[i]) << i;
    EXPECT_EQ(f.at[0], reply.data() + 1);
    // Field 2 starts at 1 + 3 + 2 = 6.
    EXPECT_EQ(f.at[1], reply.data() + 6);
    EXPECT_EQ(f.at[2], reply.data() + 6 + 0x0102);
    // The last field ends exactly at the end of the reply.
    EXPECT_EQ(f.at[7] + 32, reply.data() + reply.size());
    EXPECT_EQ(f.at[2][0], 0x80);

    // Bytes after the last field are not part of it.
    Bytes longer = reply;
    longer.push_back(0xEE);
    ASSERT_EQ(SC::cutHandshake(longer.data(), longer.size(), &f), COSRet::OK);
    EXPECT_EQ(f.length[7], 32u);
}

TEST(SecureHandshake, ShortRepliesAreRefusedAndLeaveTheFields) {
    const Bytes reply = HandshakeReply(3, 0x0102);
    SC::HandshakeFields f;
    // A sentinel: no refused call below may change the fields.
    f.length[0] = 77;
    const struct {
        const char* what;
        uint64_t length;
    } cases[] = {
        {"one byte short", reply.size() - 1},
        {"empty", 0},
        {"L1 only", 1},
        {"inside field 1", 3},
        {"half of L2", 5},
        {"inside field 2", 100},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SC::cutHandshake(reply.data(), c.length, &f), COSRet::RECEIVE_DATA_INVALID) << c.what;
    EXPECT_EQ(f.length[0], 77u);
    // L2 FF FF on a reply that cannot hold it.
    Bytes huge = HandshakeReply(1, 4);
    // With L1 = 1, bytes 2 and 3 are L2, now 65,535, more than the reply holds.
    huge[2] = 0xFF, huge[3] = 0xFF;
    EXPECT_EQ(SC::cutHandshake(huge.data(), huge.size(), &f), COSRet::RECEIVE_DATA_INVALID);
    // A null reply is an argument error, not invalid data.
    EXPECT_EQ(SC::cutHandshake(nullptr, 10, &f), COSRet::ARGUMENTBAD);
}

Bytes Sha256(const Bytes& in) {
    Bytes out(SHA256_DIGEST_LENGTH);
    SHA256(in.data(), in.size(), out.data());
    return out;
}

// Block k is XORed with the hash applied k + 2 times to the seed; blocks that
// start at or after length - 32 stay.
TEST(SecureUnscramble, BlocksBelowTheLastThirtyTwoBytes) {
    // keys[0] is the seed hashed twice and each further key hashes the one before, so keys[k] is
    // the hash applied k + 2 times.
    const Bytes seed = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<Bytes> keys = {Sha256(Sha256(seed))};
    for (int k = 1; k < 4; k++) keys.push_back(Sha256(keys.back()));
    struct Case {
        size_t length;
        size_t changed;  // bytes from the start that are XORed
    } cases[] = {{0, 0}, {32, 0}, {33, 32}, {64, 32}, {65, 64}, {96, 64}, {100, 96}};
    for (const Case& c : cases) {
        const Bytes plain = Counting(c.length, 0x40);
        Bytes data = plain;
        ASSERT_EQ(SC::unscramble(seed.data(), seed.size(), data.data(), data.size()), COSRet::OK) << c.length;
        for (size_t i = 0; i < c.length; i++) {
            const uint8_t want = i < c.changed ? plain[i] ^ keys[i / 32][i % 32] : plain[i];
            EXPECT_EQ(data[i], want) << c.length << " byte " << i;
        }
    }
    uint8_t one = 0;
    EXPECT_EQ(SC::unscramble(nullptr, 8, &one, 1), COSRet::ARGUMENTBAD);
}

TEST(SecureSlotTable, KindsAndSelectors) {
    // Entry i is slot i: 1 and 2 are the two kinds, selector 1 or 2 picks one kind, 3 picks both,
    // and entries 0 and 3 appear under no selector.
    const Bytes table = {0x00, 0x01, 0x02, 0x03, 0x01};
    struct Case {
        uint8_t selector;
        std::vector<uint64_t> slots;
    } cases[] = {{3, {1, 2, 4}}, {2, {2}}, {1, {1, 4}}};
    for (const Case& c : cases) {
        // The 99 is gone afterwards: the list is replaced, not appended to.
        std::vector<uint64_t> slots = {99};
        ASSERT_EQ(SC::listedSlots(table.data(), table.size(), c.selector, &slots), COSRet::OK);
        EXPECT_EQ(slots, c.slots) << int(c.selector);
    }
    std::vector<uint64_t> slots;
    const Bytes zeros(40, 0);
    ASSERT_EQ(SC::listedSlots(zeros.data(), zeros.size(), 3, &slots), COSRet::OK);
    EXPECT_TRUE(slots.empty());
    ASSERT_EQ(SC::listedSlots(nullptr, 0, 3, &slots), COSRet::OK);
    // Only selectors 1 to 3 are accepted.
    for (uint8_t bad : {0, 4, 0xFF}) EXPECT_EQ(SC::listedSlots(table.data(), 5, bad, &slots), COSRet::ARGUMENTBAD);
    EXPECT_FALSE(SC::listed(0x03, 3));
    EXPECT_FALSE(SC::listed(0x00, 0));
}

// The built-in certificates are a chain: the CA (P-256) signed by the
// intermediate CA (P-384), as OpenSSL reads them.
TEST(SecureDefaults, CertificatesFormAChain) {
    const unsigned char* p1 = WBFSecureDefaults::kCA1Cert;
    const unsigned char* p2 = WBFSecureDefaults::kCA2Cert;
    X509* ca1 = d2i_X509(nullptr, &p1, sizeof(WBFSecureDefaults::kCA1Cert));
    X509* ca2 = d2i_X509(nullptr, &p2, sizeof(WBFSecureDefaults::kCA2Cert));
    ASSERT_NE(ca1, nullptr);
    ASSERT_NE(ca2, nullptr);
    // d2i_X509 moves the pointer past what it parsed, so these check that exactly 967 and 1114
    // bytes were read.
    EXPECT_EQ(p1, WBFSecureDefaults::kCA1Cert + 967);
    EXPECT_EQ(p2, WBFSecureDefaults::kCA2Cert + 1114);
    char curve[32] = {};
    size_t n = 0;
    ASSERT_EQ(EVP_PKEY_get_utf8_string_param(X509_get0_pubkey(ca1), "group", curve, sizeof(curve), &n), 1);
    EXPECT_STREQ(curve, "prime256v1");
    ASSERT_EQ(EVP_PKEY_get_utf8_string_param(X509_get0_pubkey(ca2), "group", curve, sizeof(curve), &n), 1);
    EXPECT_STREQ(curve, "secp384r1");
    EXPECT_EQ(X509_get_signature_nid(ca1), NID_ecdsa_with_SHA256);
    // Returns 1 only when the intermediate CA's P-384 key verifies the CA's signature.
    EXPECT_EQ(X509_verify(ca1, X509_get0_pubkey(ca2)), 1);
    // Checks the issuer and subject names and extensions, with the intermediate CA as issuer of
    // the CA.
    EXPECT_EQ(X509_check_issued(ca2, ca1), X509_V_OK);
    // X509_get0_pubkey lends the key, so only the two certificates are freed.
    X509_free(ca1);
    X509_free(ca2);
}

}  // namespace
