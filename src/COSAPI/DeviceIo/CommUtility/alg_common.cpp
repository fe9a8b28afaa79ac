/*
 * Turns the CipherId and DigestId values into libcrypto algorithms. Each one is fetched on first
 * use under its own once-flag, and the handle, or null, is kept for the rest of the process.
 * Entries flagged legacy load the legacy and default providers first. The curve helpers convert
 * between a 64-byte X || Y and an EC_POINT on an EcCurve set up by open(), and CipherUpdateAll
 * feeds inputs longer than an int in pieces.
 */
#include "COSAPI/DeviceIo/CommUtility/alg_common.h"

#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"

#include <openssl/provider.h>

#include <array>
#include <climits>
#include <cstring>
#include <mutex>

namespace qv_alg {
namespace {

struct AlgName {
    const char* name;
    bool legacy;  // needs the legacy provider
};

// Indexed by static_cast<size_t>(CipherId), so the order must follow the enum; the size is tied to
// COUNT but the order itself is not checked.
constexpr std::array<AlgName, static_cast<size_t>(CipherId::COUNT)> kCiphers = {{
    {"AES-128-ECB", false},
    {"AES-128-CBC", false},
    {"AES-256-ECB", false},
    {"AES-256-CBC", false},
    {"AES-256-OFB", false},
    {"AES-256-CFB", false},
    {"AES-256-GCM", false},
    {"DES-ECB", true},
    {"DES-CBC", true},
    {"DES-EDE3-ECB", false},
    {"DES-EDE3-CBC", false},
    {"SM4-ECB", false},
    {"SM4-CBC", false},
    {"SM4-OFB", false},
    {"SM4-CFB", false},
}};

constexpr std::array<AlgName, static_cast<size_t>(DigestId::COUNT)> kDigests = {{
    {"SHA1", false},
    {"SHA256", false},
    {"SHA512", false},
    {"RIPEMD160", false},
    {"SM3", false},
}};

// A fetch that fails leaves its slot null; call_once still counts as done, so that fetch is never
// tried again.
std::array<std::once_flag, kCiphers.size()> g_cipherOnce;
std::array<EVP_CIPHER*, kCiphers.size()> g_ciphers{};
std::array<std::once_flag, kDigests.size()> g_digestOnce;
std::array<EVP_MD*, kDigests.size()> g_digests{};

}  // namespace

bool LoadLegacyProvider() {
    static std::once_flag once;
    static bool loaded = false;
    std::call_once(once, [] {
        // Loading a provider explicitly stops the default one from being
        // loaded implicitly, so both are loaded; they stay for the process.
        OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER* def = OSSL_PROVIDER_load(nullptr, "default");
        // True only when both load; the outcome is settled on the first call and never retried.
        loaded = legacy != nullptr && def != nullptr;
    });
    return loaded;
}

const EVP_CIPHER* Cipher(CipherId id) {
    const size_t i = static_cast<size_t>(id);
    if (i >= kCiphers.size()) return nullptr;
    std::call_once(g_cipherOnce[i], [i] {
        // Without the providers this slot stays null for the life of the process.
        if (kCiphers[i].legacy && !LoadLegacyProvider()) return;
        g_ciphers[i] = EVP_CIPHER_fetch(nullptr, kCiphers[i].name, nullptr);
    });
    return g_ciphers[i];
}

const EVP_MD* Digest(DigestId id) {
    const size_t i = static_cast<size_t>(id);
    if (i >= kDigests.size()) return nullptr;
    std::call_once(g_digestOnce[i], [i] {
        g_digests[i] = EVP_MD_fetch(nullptr, kDigests[i].name, nullptr);
        // Early 3.0 releases keep RIPEMD-160 in the legacy provider only.
        if (!g_digests[i] && LoadLegacyProvider()) g_digests[i] = EVP_MD_fetch(nullptr, kDigests[i].name, nullptr);
    });
    return g_digests[i];
}

uint32_t EcCurve::open(int nid) {
    // reset frees a curve or context left by an earlier open before taking the new one.
    group.reset(EC_GROUP_new_by_curve_name(nid));
    bn.reset(BN_CTX_new());
    return group && bn ? CommUtilRet::OK : CommUtilRet::HOST_MEMORY;
}

PointPtr ParsePoint(const EcCurve& c, const uint8_t* xy) {
    // 0x04 marks the uncompressed encoding; xy must hold 64 readable bytes, 32 per coordinate.
    uint8_t oct[65];
    oct[0] = 0x04;
    std::memcpy(oct + 1, xy, 64);
    PointPtr p = c.newPoint();
    if (!p || EC_POINT_oct2point(c.group.get(), p.get(), oct, sizeof oct, c.bn.get()) != 1 ||
        EC_POINT_is_on_curve(c.group.get(), p.get(), c.bn.get()) != 1)
        return nullptr;
    return p;
}

bool WritePoint(const EcCurve& c, const EC_POINT* p, uint8_t* out) {
    BnPtr x(BN_new()), y(BN_new());
    if (!x || !y || EC_POINT_get_affine_coordinates(c.group.get(), p, x.get(), y.get(), c.bn.get()) != 1) return false;
    // BN_bn2binpad left-pads each coordinate with zeros to 32 bytes and fails on a longer one, so
    // the curve's coordinates must fit in 32 bytes.
    return BN_bn2binpad(x.get(), out, 32) == 32 && BN_bn2binpad(y.get(), out + 32, 32) == 32;
}

bool CipherUpdateAll(EVP_CIPHER_CTX* ctx, uint8_t* out, uint64_t* written, const uint8_t* in, uint64_t inLen) {
    // 2^30 fits in an int; for example inLen = 2^31 + 5 becomes calls of 2^30, 2^30 and 5 bytes.
    constexpr uint64_t kChunk = 1u << 30;
    *written = 0;
    while (inLen > 0) {
        const int n = static_cast<int>(inLen < kChunk ? inLen : kChunk);
        int got = 0;
        // A null out stays null, as for GCM additional data; otherwise each piece's output goes
        // right after what earlier pieces wrote, so out must hold the total.
        if (EVP_CipherUpdate(ctx, out ? out + *written : nullptr, &got, in, n) != 1 || got < 0) return false;
        *written += static_cast<uint64_t>(got);
        in += n;
        inLen -= static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace qv_alg
