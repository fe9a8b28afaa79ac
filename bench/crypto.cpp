// Our crypto wrappers beside OpenSSL's own EVP calls on the same buffers.
// Each pair is named <algorithm>/<ours|openssl>/<bytes>; the ratio of their
// times is the cost of the wrapper (Keccak-256 is set beside SHA3-256, which
// runs the same permutation at the same rate).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/alg_cipher.h"
#include "COSAPI/DeviceIo/CommUtility/alg_hash.h"

namespace {

// The 32-byte key serves every benchmark. The SM4 calls read only its first 16 bytes: the wrapper
// is given length 16, and OpenSSL's SM4-CBC takes a 16-byte key. The AES-256-GCM calls use all 32
// bytes.
const uint8_t kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// SM4-CBC uses all 16 bytes as its IV, while both GCM benchmarks take only the first 12 as the
// nonce.
const uint8_t kIv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

// Builds the same input for both sides of a pair: byte i is the low 8 bits of i*131+7. For
// example, i=2 gives 269, which is stored as 13.
std::vector<uint8_t> Input(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + 7);
    return v;
}

// Every pair runs at 64 bytes, 4 KiB and 1 MiB. These sizes become the <bytes> part of the
// benchmark names.
void Sizes(benchmark::internal::Benchmark* b) {
    b->Arg(64)->Arg(4096)->Arg(1 << 20);
}

// ---- SM4-CBC with padding ----

void Sm4Cbc_ours(benchmark::State& state) {
    const auto in = Input(static_cast<size_t>(state.range(0)));
    // CBC with padding turns n bytes into the next whole block, and a full extra block when n is
    // already a multiple of 16. So 16 spare bytes are always enough.
    std::vector<uint8_t> out(in.size() + 16);
    for (auto _ : state) {
        // len is set back to the buffer size on every pass, so each call sees the same capacity
        // whatever an earlier call left in it.
        uint64_t len = out.size();
        benchmark::DoNotOptimize(CommUtil_sm4_cbc(kKey, 16, kIv, 16, in.data(), in.size(), out.data(), &len, 1, 1));
        // ClobberMemory stops the compiler from treating the writes to out as dead.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void Sm4Cbc_openssl(benchmark::State& state) {
    const auto in = Input(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> out(in.size() + 16);
    // The cipher is fetched once, outside the timed loop. Each pass then makes, initialises, runs
    // and frees its own context.
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "SM4-CBC", nullptr);
    for (auto _ : state) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int a = 0, b = 0;
        EVP_EncryptInit_ex(ctx, cipher, nullptr, kKey, kIv);
        EVP_EncryptUpdate(ctx, out.data(), &a, in.data(), static_cast<int>(in.size()));
        // Final writes after the `a` bytes that Update produced. With OpenSSL's default padding it
        // emits the last block, which the 16 spare bytes hold.
        EVP_EncryptFinal_ex(ctx, out.data() + a, &b);
        EVP_CIPHER_CTX_free(ctx);
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// ---- AES-256-GCM ----

void Aes256Gcm_ours(benchmark::State& state) {
    const auto in = Input(static_cast<size_t>(state.range(0)));
    // GCM ciphertext is as long as the plaintext, so out needs no extra room. The tag goes to its
    // own 16-byte array.
    std::vector<uint8_t> out(in.size());
    uint8_t tag[16];
    for (auto _ : state) {
        uint64_t len = out.size(), tagLen = 16;
        // The IV length 12 matches the nonce length that the OpenSSL side sets through
        // EVP_CTRL_GCM_SET_IVLEN.
        benchmark::DoNotOptimize(CommUtil_aes256_gcm_encrypt(kKey, 32, kIv, 12, in.data(), in.size(), nullptr, 0,
                                                             out.data(), &len, tag, &tagLen));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void Aes256Gcm_openssl(benchmark::State& state) {
    const auto in = Input(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> out(in.size());
    uint8_t tag[16];
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    for (auto _ : state) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int a = 0, b = 0;
        // GCM is initialised in two steps. The first binds the cipher so the nonce length can be
        // set to 12, and the second init then supplies the key and nonce.
        EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, kKey, kIv);
        EVP_EncryptUpdate(ctx, out.data(), &a, in.data(), static_cast<int>(in.size()));
        EVP_EncryptFinal_ex(ctx, out.data() + a, &b);
        // The tag can be read only after Final, once GCM has finished it.
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
        EVP_CIPHER_CTX_free(ctx);
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// ---- digests ----

template <uint32_t (*Fn)(const uint8_t*, uint64_t, uint8_t*, uint64_t*)>
void Digest_ours(benchmark::State& state) {
    // The hash arrives as a template argument, so each instantiation calls it directly rather than
    // through a runtime function pointer.
    const auto in = Input(static_cast<size_t>(state.range(0)));
    // 64 bytes is more than the 32-byte digests of SM3, SHA-256 and Keccak-256. len passes that
    // capacity in on each call.
    uint8_t out[64];
    for (auto _ : state) {
        uint64_t len = sizeof out;
        benchmark::DoNotOptimize(Fn(in.data(), in.size(), out, &len));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void Digest_openssl(benchmark::State& state, const char* name) {
    const auto in = Input(static_cast<size_t>(state.range(0)));
    uint8_t out[64];
    // The digest is looked up by name, such as "SM3", once per run. EVP_Digest then does init,
    // update and final in a single call on every pass.
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    for (auto _ : state) {
        unsigned int len = 0;
        benchmark::DoNotOptimize(EVP_Digest(in.data(), in.size(), out, &len, md, nullptr));
        benchmark::ClobberMemory();
    }
    EVP_MD_free(md);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

// Name replaces the function name, so each pair prints as algorithm/side/bytes and the two sides
// sit next to each other in the output.
BENCHMARK(Sm4Cbc_ours)->Name("Sm4Cbc/ours")->Apply(Sizes);
BENCHMARK(Sm4Cbc_openssl)->Name("Sm4Cbc/openssl")->Apply(Sizes);
BENCHMARK(Aes256Gcm_ours)->Name("Aes256Gcm/ours")->Apply(Sizes);
BENCHMARK(Aes256Gcm_openssl)->Name("Aes256Gcm/openssl")->Apply(Sizes);
BENCHMARK(Digest_ours<CommUtil_sm3>)->Name("Sm3/ours")->Apply(Sizes);
// BENCHMARK_CAPTURE passes the EVP name as the extra argument of Digest_openssl. The "ours" side
// gets its function as a template argument instead.
BENCHMARK_CAPTURE(Digest_openssl, sm3, "SM3")->Name("Sm3/openssl")->Apply(Sizes);
BENCHMARK(Digest_ours<CommUtil_sha256>)->Name("Sha256/ours")->Apply(Sizes);
BENCHMARK_CAPTURE(Digest_openssl, sha256, "SHA256")->Name("Sha256/openssl")->Apply(Sizes);
BENCHMARK(Digest_ours<CommUtil_sha3>)->Name("Keccak256/ours")->Apply(Sizes);
BENCHMARK_CAPTURE(Digest_openssl, sha3, "SHA3-256")->Name("Keccak256/openssl-sha3")->Apply(Sizes);
