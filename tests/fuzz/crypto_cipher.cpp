// Decryption of outside bytes: the padded block ciphers (PKCS#7 checked on
// decryption), their stream modes, AES-256-GCM and SM4-GCM with any IV, tag
// and additional data, and the DES retail MAC. Keys are fixed; the first
// byte picks the operation and the output capacity.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/DeviceIo/CommUtility/alg_cipher.h"
#include "fuzz_support.h"

using qvfuzz::Bytes;

namespace {

const uint8_t kKey[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                          0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                          0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
const uint8_t kIv[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                         0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

using Block = uint32_t (*)(const uint8_t*, size_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*, int, int);
using Chained = uint32_t (*)(const uint8_t*, size_t, const uint8_t*, size_t, const uint8_t*, uint64_t, uint8_t*,
                             uint64_t*, int, int);
using Stream = uint32_t (*)(const uint8_t*, size_t, const uint8_t*, size_t, const uint8_t*, uint64_t, uint8_t*,
                            uint64_t*, int);
using GcmDecrypt = uint32_t (*)(const uint8_t*, size_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t,
                                const uint8_t*, uint64_t, const uint8_t*, uint64_t, uint8_t*, uint64_t*);
using GcmEncrypt = uint32_t (*)(const uint8_t*, size_t, const uint8_t*, uint64_t, const uint8_t*, uint64_t,
                                const uint8_t*, uint64_t, uint8_t*, uint64_t*, uint8_t*, uint64_t*);

const Block kBlock[] = {CommUtil_aes128_ecb, CommUtil_aes256_ecb, CommUtil_des_ecb, CommUtil_3des_ede3_ecb,
                        CommUtil_sm4_ecb};
const Chained kChained[] = {CommUtil_aes128_cbc, CommUtil_aes256_cbc, CommUtil_des_cbc, CommUtil_3des_ede3_cbc,
                            CommUtil_sm4_cbc};
const Stream kStream[] = {CommUtil_aes256_ofb, CommUtil_aes256_cfb, CommUtil_sm4_ofb, CommUtil_sm4_cfb};
const GcmDecrypt kGcmDecrypt[] = {CommUtil_aes256_gcm_decrypt, CommUtil_sm4_gcm_decrypt};
const GcmEncrypt kGcmEncrypt[] = {CommUtil_aes256_gcm_encrypt, CommUtil_sm4_gcm_encrypt};

// Output capacity: what the input needs, one byte short, or none (a size query).
uint64_t Capacity(uint8_t pick, size_t inLen) {
    switch (pick % 3) {
    case 0: return inLen + 16;
    case 1: return inLen > 0 ? inLen - 1 : 0;
    default: return 0;
    }
}

// Hands the rest of the input and an output of the picked capacity (null
// for a size query) to decrypt.
template <typename Fn>
void Decrypt(qvfuzz::Input& in, uint8_t pick, Fn decrypt) {
    const Bytes cipher = in.rest();
    std::vector<uint8_t> out(cipher.size() + 16);
    uint64_t outLen = Capacity(pick, cipher.size());
    decrypt(cipher, outLen ? out.data() : nullptr, &outLen);
}

uint32_t RunGcm(size_t which, qvfuzz::Input& in, uint8_t capacityPick) {
    const Bytes iv = in.run(64);
    const Bytes aad = in.run(256);
    const Bytes tag = in.bytes(in.byte() % 20);
    const Bytes cipher = in.rest();
    std::vector<uint8_t> out(cipher.size() + 16);
    uint64_t outLen = Capacity(capacityPick, cipher.size());
    uint32_t ret =
        kGcmDecrypt[which](kKey, sizeof(kKey), iv.data(), iv.size(), cipher.data(), cipher.size(), aad.data(),
                           aad.size(), tag.data(), tag.size(), outLen ? out.data() : nullptr, &outLen);
    // What the decryption took in, encrypted again under the same IV, comes
    // back with a tag that decrypts it.
    if (iv.empty()) return ret;
    std::vector<uint8_t> again(cipher.size() + 16);
    uint8_t newTag[16];
    uint64_t againLen = again.size();
    uint64_t tagLen = sizeof(newTag);
    if (kGcmEncrypt[which](kKey, sizeof(kKey), iv.data(), iv.size(), cipher.data(), cipher.size(), aad.data(),
                           aad.size(), again.data(), &againLen, newTag, &tagLen) != CommUtilRet::OK)
        return ret;
    std::vector<uint8_t> plain(againLen + 16);
    uint64_t plainLen = plain.size();
    if (kGcmDecrypt[which](kKey, sizeof(kKey), iv.data(), iv.size(), again.data(), againLen, aad.data(), aad.size(),
                           newTag, tagLen, plain.data(), &plainLen) != CommUtilRet::OK)
        abort();
    if (plainLen != cipher.size() || (plainLen > 0 && memcmp(plain.data(), cipher.data(), plainLen) != 0)) abort();
    return ret;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::Input in(data, size);
    const uint8_t op = in.byte();
    const uint8_t pick = in.byte();
    const int padding = (pick & 0x10) ? 0 : 1;
    // Bits 0-2 pick the operation, bits 3-7 the algorithm.
    switch ((op & 0x07) % 5) {
    case 0:
        Decrypt(in, pick, [&](const Bytes& c, uint8_t* out, uint64_t* outLen) {
            kBlock[(op >> 3) % 5](kKey, sizeof(kKey), c.data(), c.size(), out, outLen, padding, 0);
        });
        break;
    case 1:
        Decrypt(in, pick, [&](const Bytes& c, uint8_t* out, uint64_t* outLen) {
            kChained[(op >> 3) % 5](kKey, sizeof(kKey), kIv, sizeof(kIv), c.data(), c.size(), out, outLen, padding, 0);
        });
        break;
    case 2:
        Decrypt(in, pick, [&](const Bytes& c, uint8_t* out, uint64_t* outLen) {
            kStream[(op >> 3) % 4](kKey, sizeof(kKey), kIv, sizeof(kIv), c.data(), c.size(), out, outLen, 0);
        });
        break;
    case 3: RunGcm((op >> 3) % 2, in, pick); break;
    case 4: {
        const Bytes text = in.rest();
        uint8_t mac[8];
        uint64_t macLen = sizeof(mac);
        CommUtil_2des_mac8(kKey, 24, kIv, 8, text.data(), text.size(), mac, &macLen);
        break;
    }
    }
    return 0;
}
