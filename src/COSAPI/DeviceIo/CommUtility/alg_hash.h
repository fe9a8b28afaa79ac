// Digests (SHA-1, SHA-256, SHA-512, RIPEMD-160, SM3), HMACs, PBKDF2 with a
// caller's PRF, Base64 without line breaks and Keccak-256. All return
// common-utility codes (CommUtilRet). A null output asks for the length; an
// output length below the need gives BUFFER_TOO_SMALL; on success the output
// length is the count written.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t CommUtil_sha1(const uint8_t* data, uint64_t len, uint8_t* out, uint64_t* outLen);
uint32_t CommUtil_sha256(const uint8_t* data, uint64_t len, uint8_t* out, uint64_t* outLen);
uint32_t CommUtil_sha512(const uint8_t* data, uint64_t len, uint8_t* out, uint64_t* outLen);
uint32_t CommUtil_ripemd160(const uint8_t* data, uint64_t len, uint8_t* out, uint64_t* outLen);
uint32_t CommUtil_sm3(const uint8_t* data, uint64_t len, uint8_t* out, uint64_t* outLen);

uint32_t CommUtil_hmac_sha1(const uint8_t* key, int keyLen, const uint8_t* data, uint64_t len, uint8_t* out,
                            uint64_t* outLen);
uint32_t CommUtil_hmac_sha256(const uint8_t* key, int keyLen, const uint8_t* data, uint64_t len, uint8_t* out,
                              uint64_t* outLen);
uint32_t CommUtil_hmac_sha512(const uint8_t* key, int keyLen, const uint8_t* data, uint64_t len, uint8_t* out,
                              uint64_t* outLen);

// Keccak-256 (the original padding 0x01, not SHA3-256's 0x06).
uint32_t CommUtil_sha3(const uint8_t* data, uint64_t len, uint8_t* out, uint64_t* outLen);

// Pseudo-random function of PBKDF2, shaped like the HMAC functions above.
typedef uint32_t (*CommUtil_PRF)(const uint8_t* key, int keyLen, const uint8_t* data, uint64_t len, uint8_t* out,
                                 uint64_t* outLen);

// PBKDF2 (RFC 8018). dkBits is rounded up to whole bytes (dkLen); exactly
// dkLen bytes are written and the output length becomes dkLen.
uint32_t CommUtil_pbkdf2(CommUtil_PRF prf, uint64_t prfSize, const uint8_t* password, uint64_t passwordLen,
                         const uint8_t* salt, uint64_t saltLen, uint32_t iterations, uint32_t dkBits, uint8_t* out,
                         uint64_t* outLen);

// Base64 text on one line; the needed length counts the terminating NUL.
uint32_t CommUtil_EncodeBase64(const uint8_t* data, uint64_t len, char* out, uint64_t* outLen);
uint32_t CommUtil_DecodeBase64(const char* text, uint64_t len, uint8_t* out, uint64_t* outLen);
