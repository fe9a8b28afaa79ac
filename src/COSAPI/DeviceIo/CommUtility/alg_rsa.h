// RSA on raw big-endian numbers: modulus n (a nonzero multiple of 128 bytes,
// top byte nonzero), private exponent d of n's length, public exponent 65537.
// All return common-utility codes (CommUtilRet).
#pragma once

#include <cstddef>
#include <cstdint>

// PKCS#1 v1.5 signature over SHA-256 of the message; the signature is n's length.
uint32_t CommUtil_rsa_private_sig(const uint8_t* n, size_t nLen, const uint8_t* d, size_t dLen, const uint8_t* msg,
                                  size_t msgLen, uint8_t* sig, size_t* sigLen);
// 0 valid, CRYPTO_UPDATE_FAIL invalid.
uint32_t CommUtil_rsa_public_verify(const uint8_t* n, size_t nLen, const uint8_t* msg, size_t msgLen,
                                    const uint8_t* sig, size_t sigLen);
// Raw encryption of n-length chunks (input a multiple of n's length).
uint32_t CommUtil_rsa_public_encrypt(const uint8_t* n, size_t nLen, const uint8_t* in, size_t inLen, uint8_t* out,
                                     size_t* outLen);
// PKCS#1 v1.5 encryption of chunks of up to k - 11 bytes, each giving k bytes.
uint32_t CommUtil_rsa_public_encrypt_padding(const uint8_t* n, size_t nLen, const uint8_t* in, size_t inLen,
                                             uint8_t* out, size_t* outLen);
uint32_t CommUtil_rsa_private_decrypt(const uint8_t* n, size_t nLen, const uint8_t* d, size_t dLen, const uint8_t* in,
                                      size_t inLen, uint8_t* out, size_t* outLen);
uint32_t CommUtil_rsa_private_decrypt_padding(const uint8_t* n, size_t nLen, const uint8_t* d, size_t dLen,
                                              const uint8_t* in, size_t inLen, uint8_t* out, size_t* outLen);

// Padding types of the inner functions: 1 PKCS#1 v1.5, 3 none.
uint32_t CommUtil_Inner_rsa_public_encrypt(int padding, const uint8_t* n, size_t nLen, const uint8_t* in, size_t inLen,
                                           uint8_t* out, size_t* outLen);
uint32_t CommUtil_Inner_rsa_private_decrypt(int padding, const uint8_t* n, size_t nLen, const uint8_t* d, size_t dLen,
                                            const uint8_t* in, size_t inLen, uint8_t* out, size_t* outLen);
