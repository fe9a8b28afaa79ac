// Elliptic-curve operations on raw big-endian byte strings: secp256k1,
// P-256 and the SM2 curve (short Weierstrass), and Ed25519. All return
// common-utility codes (CommUtilRet), except the infinity and canonical
// tests, which answer 1 or 0 in place of success.
//
// Formats: private key 32 bytes; public key or point X || Y (64); compressed
// point 0x02/0x03 || X (33); signature r || s (64); order n (32). A null
// output asks for the length; a length below the need gets the need and
// BUFFER_TOO_SMALL; otherwise the length becomes the count written.
#pragma once

#include <cstddef>
#include <cstdint>

// Curve selectors (low byte of the selector argument).
enum : uint32_t {
    COMMUTIL_EC_SECP256K1 = 0,
    COMMUTIL_EC_P256 = 1,
    COMMUTIL_EC_ED25519 = 2,
    COMMUTIL_EC_SM2 = 3,
};

uint32_t CommUtil_ec_private2public_ex(uint32_t curve, const uint8_t* priv, size_t privLen, uint8_t* pub,
                                       size_t* pubLen);
uint32_t CommUtil_ec_point2compress_ex(uint32_t curve, const uint8_t* point, size_t pointLen, uint8_t* out,
                                       size_t* outLen);
uint32_t CommUtil_ec_compress2point_ex(uint32_t curve, const uint8_t* compressed, size_t compressedLen, uint8_t* out,
                                       size_t* outLen);
uint32_t CommUtil_ec_point_add_ex(uint32_t curve, const uint8_t* a, size_t aLen, const uint8_t* b, size_t bLen,
                                  uint8_t* out, size_t* outLen);
// 1 for the point at infinity (written as 64 zero bytes), 0 for a point on
// the curve, CRYPTO_UPDATE_FAIL for anything else.
uint32_t CommUtil_ec_point_is_infinity_ex(uint32_t curve, const uint8_t* point, size_t pointLen);
// ECDSA with low S and canonical r, s; Ed25519 signs the whole message.
uint32_t CommUtil_ec_signature_ex(uint32_t curve, const uint8_t* priv, size_t privLen, const uint8_t* pub,
                                  size_t pubLen, const uint8_t* digest, size_t digestLen, uint8_t* sig, size_t* sigLen);
uint32_t CommUtil_ec_recover_public_ex(uint32_t curve, uint32_t recoveryId, const uint8_t* digest, size_t digestLen,
                                       const uint8_t* sig, size_t sigLen, uint8_t* pub, size_t* pubLen);
uint32_t CommUtil_ec_get_order_ex(uint32_t curve, uint8_t* order, size_t* orderLen);
uint32_t CommUtil_ec_verify_signature_ex(uint32_t curve, const uint8_t* pub, size_t pubLen, const uint8_t* digest,
                                         size_t digestLen, const uint8_t* sig, size_t sigLen);

// Internal operations, by libcrypto curve identifier (NID).
uint32_t CommUtil_Inner_ec_private2public(int nid, const uint8_t* priv, size_t privLen, uint8_t* pub, size_t* pubLen);
uint32_t CommUtil_Inner_ec_point2compress(int nid, const uint8_t* point, size_t pointLen, uint8_t* out, size_t* outLen);
uint32_t CommUtil_Inner_ec_compress2point(int nid, const uint8_t* compressed, size_t compressedLen, uint8_t* out,
                                          size_t* outLen);
uint32_t CommUtil_Inner_ec_point_add(int nid, const uint8_t* a, size_t aLen, const uint8_t* b, size_t bLen,
                                     uint8_t* out, size_t* outLen);
uint32_t CommUtil_Inner_ec_point_is_infinity(int nid, const uint8_t* point, size_t pointLen);
uint32_t CommUtil_Inner_ec_signature(int nid, const uint8_t* priv, size_t privLen, const uint8_t* pub, size_t pubLen,
                                     const uint8_t* digest, size_t digestLen, uint8_t* sig, size_t* sigLen);
uint32_t CommUtil_Inner_ec_recover_public(int nid, uint32_t recoveryId, const uint8_t* digest, size_t digestLen,
                                          const uint8_t* sig, size_t sigLen, uint8_t* pub, size_t* pubLen);
uint32_t CommUtil_Inner_ec_get_order(int nid, uint8_t* order, size_t* orderLen);
uint32_t CommUtil_Inner_ec_verify_signature(int nid, const uint8_t* pub, size_t pubLen, const uint8_t* digest,
                                            size_t digestLen, const uint8_t* sig, size_t sigLen);
uint32_t CommUtil_Inner_ed_private2public(int nid, const uint8_t* priv, size_t privLen, uint8_t* pub, size_t* pubLen);
uint32_t CommUtil_Inner_ed_signature(int nid, const uint8_t* priv, size_t privLen, const uint8_t* pub, size_t pubLen,
                                     const uint8_t* msg, size_t msgLen, uint8_t* sig, size_t* sigLen);
uint32_t CommUtil_Inner_ed_verify_signature(int nid, const uint8_t* pub, size_t pubLen, const uint8_t* msg,
                                            size_t msgLen, const uint8_t* sig, size_t sigLen);
// 1 when r and s are each positive 32-byte two's-complement numbers without
// a superfluous leading zero byte, else 0; ARGUMENTBAD unless 64 bytes.
uint32_t CommUtil_Inner_ec_is_canonical(const uint8_t* sig, size_t sigLen);
