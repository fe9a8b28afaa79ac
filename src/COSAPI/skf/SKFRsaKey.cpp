/*
 * Converts between the device's RSA private-key layout and the packed record, and splits the reply
 * of an RSA session-key export. Parsing and building both walk eachField, so the wire order and
 * each field's length are defined once. Reordering or adding a field there changes both directions
 * together.
 */
#include "COSAPI/skf/SKFRsaKey.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/ByteReader.h"

namespace {

constexpr uint64_t kPublicExponentLen = 4;

// The record's value fields in wire order, each with its length for bits.
template <class Key, class F>
void eachField(Key& key, uint32_t bits, F f) {
    // Worked numbers: 2048 bits gives n = 256 and h = 128, and 4096 gives 512 and 256. These are
    // exactly the array sizes, so the 4096-bit cap keeps every copy inside its field.
    const uint64_t n = bits / 8;
    const uint64_t h = bits / 16;
    f(key.Modulus, n);
    f(key.PublicExponent, kPublicExponentLen);
    f(key.PrivateExponent, n);
    f(key.Prime1, h);
    f(key.Prime2, h);
    f(key.Prime1Exponent, h);
    f(key.Prime2Exponent, h);
    f(key.Coefficient, h);
}

}  // namespace

uint64_t SKF_RSAPrivateKeyWireLen(uint32_t bits) {
    const uint64_t n = bits / 8;
    const uint64_t h = bits / 16;
    // For 2048 bits: 2*256 + 4 + 5*128 = 1156 bytes; for 4096 bits: 1024 + 4 + 1280 = 2308.
    return 2 * n + kPublicExponentLen + 5 * h;
}

uint32_t SKF_ParseRSAPrivateKey(const unsigned char* data, uint64_t length, uint32_t bits,
                                _COSAPI_SKF_RSAPRIVATEKEYBLOB* key) {
    if (key == nullptr || bits > SKF_RSA_MAX_BITS) return COSRet::ARGUMENTBAD;
    // The length is checked before any copy, so the reader never runs short and a failure leaves
    // the record untouched; bytes past the layout are ignored.
    if (length < SKF_RSAPrivateKeyWireLen(bits)) return COSRet::RECEIVE_DATA_INVALID;
    ByteReader r(data, length);
    eachField(*key, bits, [&](unsigned char* field, uint64_t len) { r.copy(field, len); });
    key->AlgID = SKF_RSA_ALGID;
    key->BitLen = bits;
    return COSRet::OK;
}

uint32_t SKF_BuildRSAPrivateKey(const _COSAPI_SKF_RSAPRIVATEKEYBLOB& key, SKFBodyWriter& w) {
    const uint32_t bits = key.BitLen;
    if (bits > SKF_RSA_MAX_BITS) return COSRet::ARGUMENTBAD;
    eachField(key, bits, [&](const unsigned char* field, uint64_t len) { w.bytes(field, len); });
    return w.status();
}

uint32_t SKF_ParseRSASessionKeyReply(const unsigned char* data, uint64_t length, uint16_t* keyHandle,
                                     const unsigned char** wrapped, uint64_t* wrappedLen) {
    ByteReader r(data, length);
    const uint16_t handle = r.be16();
    if (!r.ok()) return COSRet::RECEIVE_DATA_INVALID;
    uint64_t rest = 0;
    const unsigned char* bytes = r.rest(&rest);
    *keyHandle = handle;
    *wrapped = bytes;
    *wrappedLen = rest;
    return COSRet::OK;
}
