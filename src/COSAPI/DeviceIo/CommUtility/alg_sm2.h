// SM2 on the SM2 curve with SM3: key generation, identity digest, signatures
// (over a message with Z, or over a given digest), encryption with the
// ciphertext C1 (X || Y) || C3 || C2, and the three key-agreement steps.
// All return common-utility codes (CommUtilRet). Private keys are 32 bytes,
// public keys X || Y (64), signatures r || s (64).
#pragma once

#include <openssl/asn1.h>
#include <openssl/bn.h>

#include <cstddef>
#include <cstdint>

// Identity used when a signing or verifying call gets none (GM/T 0009).
extern const char kCommUtilSm2DefaultId[];

uint32_t CommUtil_sm2_genkey(uint8_t* pub, size_t* pubLen, uint8_t* priv, size_t* privLen);
// e = SM3(Z || M).
uint32_t CommUtil_sm2_calc_msg_hash(const uint8_t* pub, size_t pubLen, const uint8_t* id, size_t idLen,
                                    const uint8_t* msg, size_t msgLen, uint8_t* digest, size_t* digestLen);
uint32_t CommUtil_sm2_signature(const uint8_t* priv, size_t privLen, const uint8_t* id, size_t idLen,
                                const uint8_t* msg, size_t msgLen, uint8_t* sig, size_t* sigLen);
// 0 valid, CRYPTO_FINAL_FAIL invalid.
uint32_t CommUtil_sm2_verify_signature(const uint8_t* pub, size_t pubLen, const uint8_t* id, size_t idLen,
                                       const uint8_t* msg, size_t msgLen, const uint8_t* sig, size_t sigLen);
uint32_t CommUtil_sm2_signature_core(const uint8_t* priv, size_t privLen, const uint8_t* digest, size_t digestLen,
                                     uint8_t* sig, size_t* sigLen);
// 0 valid, CRYPTO_UPDATE_FAIL invalid.
uint32_t CommUtil_sm2_verify_signature_core(const uint8_t* pub, size_t pubLen, const uint8_t* digest, size_t digestLen,
                                            const uint8_t* sig, size_t sigLen);
// Ciphertext of message length + 96 bytes; a size query runs a whole encryption.
uint32_t CommUtil_sm2_encrypt(const uint8_t* pub, size_t pubLen, const uint8_t* msg, size_t msgLen, uint8_t* out,
                              size_t* outLen);
uint32_t CommUtil_sm2_decrypt(const uint8_t* priv, size_t privLen, const uint8_t* cipher, size_t cipherLen,
                              uint8_t* out, size_t* outLen);

// Key agreement (GM/T 0003.3): A runs steps 1 and 3, B step 2. Shared keys
// are written with klen bytes (at most 0x40000000); SB, S2 and SA are
// optional (null output).
uint32_t CommUtil_sm2_keyagreement_step1(uint8_t* ephPriv, size_t* ephPrivLen, uint8_t* ephPub, size_t* ephPubLen);
uint32_t CommUtil_sm2_keyagreement_step2(const uint8_t* pubA, size_t pubALen, const uint8_t* ra, size_t raLen,
                                         const uint8_t* dB, size_t dBLen, const uint8_t* idA, size_t idALen,
                                         const uint8_t* idB, size_t idBLen, uint8_t* rB, size_t* rBLen, uint8_t* rbPub,
                                         size_t* rbPubLen, uint8_t* kB, size_t klen, uint8_t* sB, size_t* sBLen,
                                         uint8_t* s2, size_t* s2Len);
uint32_t CommUtil_sm2_keyagreement_step3(const uint8_t* dA, size_t dALen, const uint8_t* rA, size_t rALen,
                                         const uint8_t* pubB, size_t pubBLen, const uint8_t* rbPub, size_t rbPubLen,
                                         const uint8_t* idA, size_t idALen, const uint8_t* idB, size_t idBLen,
                                         const uint8_t* sB, size_t sBLen, uint8_t* kA, size_t klen, uint8_t* sA,
                                         size_t* sALen);

// The DER ciphertext of libcrypto's SM2 encryption (GM/T 0009).
struct SM2_Inner_Ciphertext {
    BIGNUM* C1x;
    BIGNUM* C1y;
    ASN1_OCTET_STRING* C3;
    ASN1_OCTET_STRING* C2;
};
DECLARE_ASN1_FUNCTIONS(SM2_Inner_Ciphertext)
