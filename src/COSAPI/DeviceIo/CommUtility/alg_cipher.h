// Symmetric ciphers and MACs: AES-128/256, DES, 3DES (three keys, EDE) and
// SM4 in their block and stream modes, AES-256-GCM, SM4-GCM and the DES
// retail MAC. All return common-utility codes (CommUtilRet).
//
// Every key and IV comes with its length, which must cover the cipher's key
// and block size (the leading bytes are used); a shorter one is refused with
// ARGUMENTBAD. Every output length is the output's capacity on entry and the
// count written on return; a capacity below the need gives BUFFER_TOO_SMALL
// with the need written back. The need is the input length, plus one block
// when encrypting with padding on.
#pragma once

#include <cstddef>
#include <cstdint>

// Signatures of the block and stream ciphers. padding != 0 switches PKCS#7
// padding on (ECB and CBC); encrypt is 1 to encrypt, 0 to decrypt.
using CommUtilEcbCipher = uint32_t(const uint8_t* key, size_t keyLen, const uint8_t* in, uint64_t inLen, uint8_t* out,
                                   uint64_t* outLen, int padding, int encrypt);
using CommUtilCbcCipher = uint32_t(const uint8_t* key, size_t keyLen, const uint8_t* iv, size_t ivLen,
                                   const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen, int padding,
                                   int encrypt);
using CommUtilStreamCipher = uint32_t(const uint8_t* key, size_t keyLen, const uint8_t* iv, size_t ivLen,
                                      const uint8_t* in, uint64_t inLen, uint8_t* out, uint64_t* outLen, int encrypt);

CommUtilEcbCipher CommUtil_aes128_ecb, CommUtil_aes256_ecb, CommUtil_des_ecb, CommUtil_3des_ede3_ecb, CommUtil_sm4_ecb;
// DES and 3DES: a null IV is an all-zero IV (its length is then ignored).
CommUtilCbcCipher CommUtil_aes128_cbc, CommUtil_aes256_cbc, CommUtil_des_cbc, CommUtil_3des_ede3_cbc, CommUtil_sm4_cbc;
// OFB and CFB.
CommUtilStreamCipher CommUtil_aes256_ofb, CommUtil_aes256_cfb, CommUtil_sm4_ofb, CommUtil_sm4_cfb;

// GCM with a 16-byte tag. Encryption: the tag length is the tag's capacity
// (at least 16) and becomes 16. Decryption: the tag must be exactly 16 bytes;
// when it does not match, CRYPTO_FINAL_FAIL is returned, the output holds
// nothing and the output length is 0.
using CommUtilGcmEncrypt = uint32_t(const uint8_t* key, size_t keyLen, const uint8_t* iv, uint64_t ivLen,
                                    const uint8_t* plain, uint64_t plainLen, const uint8_t* aad, uint64_t aadLen,
                                    uint8_t* out, uint64_t* outLen, uint8_t* tag, uint64_t* tagLen);
using CommUtilGcmDecrypt = uint32_t(const uint8_t* key, size_t keyLen, const uint8_t* iv, uint64_t ivLen,
                                    const uint8_t* cipher, uint64_t cipherLen, const uint8_t* aad, uint64_t aadLen,
                                    const uint8_t* tag, uint64_t tagLen, uint8_t* out, uint64_t* outLen);
CommUtilGcmEncrypt CommUtil_aes256_gcm_encrypt, CommUtil_sm4_gcm_encrypt;
CommUtilGcmDecrypt CommUtil_aes256_gcm_decrypt, CommUtil_sm4_gcm_decrypt;

// DES retail MAC (ISO 9797-1 algorithm 3 over whole 8-byte blocks, no
// padding added): key of 24 bytes (K1, K2, K3), IV of 8, output of 8.
uint32_t CommUtil_2des_mac8(const uint8_t* key, size_t keyLen, const uint8_t* iv, size_t ivLen, const uint8_t* data,
                            uint64_t dataLen, uint8_t* out, uint64_t* outLen);

// GCM internals of SM4-GCM. ghash_multiply: out = x * h in GF(2^128).
void ghash_multiply(const uint8_t x[16], const uint8_t h[16], uint8_t out[16]);
// GHASH of the additional data and the ciphertext, with the length block.
void sm4_gcm_ghash(const uint8_t h[16], const uint8_t* aad, uint64_t aadLen, const uint8_t* c, uint64_t cLen,
                   uint8_t out[16]);
// Pre-counter block J0 for an IV of any nonzero length.
void gcm_compute_j0(const uint8_t h[16], const uint8_t* iv, uint64_t ivLen, uint8_t j0[16]);
