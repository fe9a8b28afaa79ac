// Fuzz target: the HID e-wallet's body decryption (length field, padding,
// output capacities). Input: a mode byte, then the body. Mode bit 0: the
// body is taken as plain bytes and encrypted with OpenSSL first, so that the
// decrypted length field and padding are the fuzzer's own; bits 1-2: the
// output capacity (enough, one short, the plain length, none).
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "COSAPI/commands/CmdProtocal_HIDEWallet.h"

namespace {

const unsigned char kIv[16] = {0};

const unsigned char* Key() {
    static unsigned char key[32];
    static bool made = false;
    if (!made) {
        for (unsigned i = 0; i < sizeof(key); ++i) key[i] = static_cast<unsigned char>(0xA0 ^ i);
        made = true;
    }
    return key;
}

// AES-256-CBC without padding over whole blocks (the tail cut off).
std::vector<uint8_t> Encrypt(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out(size - size % 16);
    if (out.empty()) return out;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, last = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, Key(), kIv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, data, static_cast<int>(out.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &last);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    std::vector<uint8_t> body(data + 1, data + size);
    if (mode & 0x01) body = Encrypt(body.data(), body.size());
    uint64_t plainLen = body.size() >= 2 ? (static_cast<uint64_t>(body[0]) << 8 | body[1]) : 0;
    uint64_t capacity = body.size();
    switch ((mode >> 1) & 0x03) {
    case 0: break;
    case 1: capacity = capacity > 0 ? capacity - 1 : 0; break;
    case 2: capacity = plainLen; break;
    default: capacity = 0; break;
    }
    std::vector<uint8_t> out(capacity + 1);
    uint64_t length = capacity;
    (void)CmdProtocal_HIDEWallet::decryptData(Key(), kIv, body.empty() ? nullptr : body.data(), body.size(),
                                              ((mode >> 1) & 0x03) == 3 ? nullptr : out.data(), &length);
    return 0;
}
