// The wire layout of an RSA private key, the one way between it and the
// record: modulus (n bytes), public exponent (4), private exponent (n), then
// prime 1, prime 2, the two prime exponents and the coefficient (h bytes
// each), with n = bits / 8 and h = bits / 16; no separators, no lengths.
#pragma once

#include <cstdint>

#include "COSAPI/skf/SKFKeyOp.h"
#include "COSAPI/skf/SKFRecords.h"

// The record's fields hold keys of at most this many bits.
constexpr uint32_t SKF_RSA_MAX_BITS = 4096;
// Algorithm id that a key read from the device carries.
constexpr uint32_t SKF_RSA_ALGID = 0x00010000;

// Bytes of the layout for a bit length: 2n + 4 + 5h.
uint64_t SKF_RSAPrivateKeyWireLen(uint32_t bits);

// Fills key from the first bytes of a device reply: ARGUMENTBAD for a null
// key or more than 4096 bits, RECEIVE_DATA_INVALID for fewer bytes than the
// layout (the record untouched either way). Sets AlgID and BitLen; the rest
// of each field stays as it was.
uint32_t SKF_ParseRSAPrivateKey(const unsigned char* data, uint64_t length, uint32_t bits,
                                _COSAPI_SKF_RSAPRIVATEKEYBLOB* key);

// Writes the layout of key's BitLen from its fields (AlgID and BitLen are
// not part of it): ARGUMENTBAD above 4096 bits (nothing written), else the
// writer's status.
uint32_t SKF_BuildRSAPrivateKey(const _COSAPI_SKF_RSAPRIVATEKEYBLOB& key, SKFBodyWriter& w);

// Reply of a session-key export under RSA: the session key handle
// (big-endian), then the wrapped key. RECEIVE_DATA_INVALID under 2 bytes,
// with nothing written.
uint32_t SKF_ParseRSASessionKeyReply(const unsigned char* data, uint64_t length, uint16_t* keyHandle,
                                     const unsigned char** wrapped, uint64_t* wrappedLen);
