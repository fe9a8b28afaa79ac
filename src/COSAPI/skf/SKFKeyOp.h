// The frame of the key operations (key pairs, signatures, session keys,
// ciphers, digests, MACs): each is one exchange through
// SKFBindingBase::exchange, described by a row and a body.
//
//   SKFKeyOpRow    INS, where P1 and P2 come from (zero or the call), the case
//                  (no Le, Le 0, a fixed Le or the call's) and the reply rule;
//                  an operation file keeps its rows in one table.
//   SKFBody        the command body; writer() appends to it big-endian
//                  (SKFBodyWriter: u8, be16, be32, bytes, len16/len32,
//                  lenBytes16/lenBytes32; a length that does not fit its field
//                  or a body past the 65,535 bytes of Lc gives DATA_LEN_ERROR
//                  before anything is sent). SKFBody(SKFKeyBearing::Yes) marks
//                  a body that carries key material: it is cleared on release.
//   SKFCall::keyBearingReply()
//                  marks the call's reply buffer the same way.
//   SKF_ReleaseBuffer / SKF_SetReleaseHook
//                  the release step every marked buffer goes through; the hook
//                  (tests) sees each released buffer after its clear.
//   SKF_PutSM2Cipher
//                  C1 || C3 || C2 from the caller into a body as C1, C3, the
//                  4-byte C2 length, C2 (ARGUMENTBAD below C1 + 32 bytes);
//                  C1 is bits/4 bytes, or given (SKF_PutSM2CipherC1).
//   SKF_Read*Reply reply readers bounded by the received bytes (public key,
//                  signature, SM2 ciphertext with its C2 length, agreement
//                  data, a length-prefixed run); RECEIVE_DATA_INVALID if cut.
//
// SKFBindingBase::keyExchange(call, row, body, args, rule length, reply) runs
// one row. A body function then reads like
//   SKFBody body;
//   SKFBodyWriter w = body.writer();
//   w.be16(appId); w.be16(containerId); w.be32(bits);
//   if (!w.ok()) return w.status();
//   SKFReply r;
//   ret = keyExchange(call, kRow, body, {}, bits >> 2, &r);
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI/commands/ByteWriter.h"
#include "COSAPI/skf/SKFOps.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"

// Longest body: the two bytes of Lc.
constexpr uint64_t kSKFMaxBody = 0xFFFF;

// Where P1 or P2 comes from.
enum class SKFKeyParam : uint8_t { Zero, Arg };
// The APDU case: 3 without Le, 4 with Le 0, a fixed Le or the call's Le.
enum class SKFKeyLe : uint8_t { None, Zero, Fixed, Arg };
// What the reply must hold; the length of Exact and AtLeast is the call's.
enum class SKFKeyReply : uint8_t { StatusOnly, Any, Exact, AtLeast };

struct SKFKeyOpRow {
    SKFOp op;
    uint8_t ins;
    SKFKeyParam p1;
    SKFKeyParam p2;
    SKFKeyLe le;
    uint16_t fixedLe;
    SKFKeyReply reply;
};

// The values a row takes from the call.
struct SKFKeyArgs {
    uint8_t p1 = 0;
    uint8_t p2 = 0;
    uint64_t le = 0;
};

enum class SKFKeyBearing : bool { No, Yes };
enum class SKFBufferKind : uint8_t { Body, Reply };

// Releases the bytes of a call's buffer: a key-bearing one is cleared (a
// clear the compiler keeps) and then shown to the hook.
void SKF_ReleaseBuffer(SKFBufferKind kind, void* p, size_t n, SKFKeyBearing keyBearing);
// Test seam: sees every buffer SKF_ReleaseBuffer releases (null: none).
using SKFReleaseHook = void (*)(SKFBufferKind kind, const void* p, size_t n, SKFKeyBearing keyBearing);
void SKF_SetReleaseHook(SKFReleaseHook hook);

using SKFBodyWriter = SecretByteWriter;

// A command body. Its blocks are cleared as they are given back (growth
// included); a key-bearing body also goes through SKF_ReleaseBuffer.
class SKFBody {
public:
    explicit SKFBody(SKFKeyBearing keyBearing = SKFKeyBearing::No) : m_keyBearing(keyBearing) {}
    ~SKFBody();
    SKFBody(const SKFBody&) = delete;
    SKFBody& operator=(const SKFBody&) = delete;

    SKFBodyWriter writer() { return SKFBodyWriter(m_bytes, kSKFMaxBody); }
    const unsigned char* data() const { return m_bytes.data(); }
    uint64_t size() const { return m_bytes.size(); }

private:
    SecretBytes m_bytes;
    const SKFKeyBearing m_keyBearing;
};

// C1 (c1Len bytes), C3 (32), the C2 length (u32) and C2 from an SM2
// ciphertext C1 || C3 || C2; ARGUMENTBAD (nothing written) when cipher is
// null or shorter than c1Len + 32 bytes, else the writer's status.
constexpr uint64_t kSM2HashLen = 32;
[[nodiscard]] uint32_t SKF_PutSM2CipherC1(SKFBodyWriter& w, uint64_t c1Len, const unsigned char* cipher,
                                          uint64_t cipherLen);
// The same with C1 of bits/4 bytes.
[[nodiscard]] inline uint32_t SKF_PutSM2Cipher(SKFBodyWriter& w, uint32_t bits, const unsigned char* cipher,
                                               uint64_t cipherLen) {
    return SKF_PutSM2CipherC1(w, bits >> 2, cipher, cipherLen);
}

// ---- reply readers: every read bounded by the reply; RECEIVE_DATA_INVALID
// when a field runs past it (the record is then not to be used) ----

// exportPublicKey: the bit length, then bits/4 bytes of an ECC key (kind 1)
// or bits/8 + 4 bytes of an RSA key (kind 0); ECC is tested first. bits is
// set once the reply holds it, also when the kind is not recognised.
struct SKFPublicKeyReply {
    uint32_t bits = 0;
    uint8_t kind = 0;
    const unsigned char* material = nullptr;
    uint64_t materialLen = 0;
};
[[nodiscard]] uint32_t SKF_ReadPublicKeyReply(const unsigned char* data, uint64_t len, SKFPublicKeyReply* out);

// eccSignData: the bit length, then at least bits/4 bytes of signature (the
// rest ignored). bits is set once the reply holds it.
struct SKFSignatureReply {
    uint32_t bits = 0;
    const unsigned char* signature = nullptr;
    uint64_t signatureLen = 0;
};
[[nodiscard]] uint32_t SKF_ReadSignatureReply(const unsigned char* data, uint64_t len, SKFSignatureReply* out);

// An SM2 ciphertext reply: the bit length, C1 (bits/4), C3 (32), the C2
// length (u32), C2 and, withHandle, a 2-byte handle. The ciphertext handed
// out is C1 || C3 || C2, cipherLen() bytes, put by SKF_CopySM2Cipher.
struct SKFSM2CipherReply {
    uint32_t bits = 0;
    const unsigned char* c1c3 = nullptr;  // C1 and C3, contiguous
    uint64_t c1c3Len = 0;
    const unsigned char* c2 = nullptr;
    uint64_t c2Len = 0;
    uint16_t handle = 0;
    uint64_t cipherLen() const { return c1c3Len + c2Len; }
};
[[nodiscard]] uint32_t SKF_ReadSM2CipherReply(const unsigned char* data, uint64_t len, bool withHandle,
                                              SKFSM2CipherReply* out);
// Writes C1 || C3 || C2 to out (cipherLen() bytes).
void SKF_CopySM2Cipher(const SKFSM2CipherReply& cipher, unsigned char* out);

// The agreement-data reply: the bit length, a temporary public key of
// bits/4 bytes, with twoKeys a second bit length and key of bits/4 bytes,
// then the handle field of handleLen bytes (4 or 2; the rest ignored).
// Every declared field is checked before anything is handed out.
struct SKFAgreementReply {
    uint32_t bits = 0;
    const unsigned char* tempKey = nullptr;
    uint64_t tempKeyLen = 0;
    uint32_t bits2 = 0;
    const unsigned char* key2 = nullptr;
    uint64_t key2Len = 0;
    uint32_t handleField = 0;
};
constexpr uint64_t kSKFAgreementHandleLen = 4;
constexpr uint64_t kSKFKeyIdLen = 2;
[[nodiscard]] uint32_t SKF_ReadAgreementReply(const unsigned char* data, uint64_t len, SKFAgreementReply* out,
                                              bool twoKeys = false, uint64_t handleLen = kSKFAgreementHandleLen);

// A reply of a length and that many bytes (extECCDecrypt's plain data).
[[nodiscard]] uint32_t SKF_ReadLengthPrefixed(const unsigned char* data, uint64_t len, const unsigned char** bytes,
                                              uint64_t* bytesLen);

// genExtECCKey: X, Y and the private value, bits/8 bytes each, into the
// start of their fields of records cleared whole, with bits in both. ARGUMENTBAD
// when bits/8 exceeds a field, RECEIVE_DATA_INVALID when the reply is shorter
// than the three values; both records are untouched then.
struct _COSAPI_SKF_ECCPUBLICKEYBLOB;
struct _COSAPI_SKF_ECCPRIVATEKEYBLOB;
[[nodiscard]] uint32_t SKF_ReadExtECCKeyReply(const unsigned char* data, uint64_t len, uint16_t bits,
                                              _COSAPI_SKF_ECCPUBLICKEYBLOB* publicKey,
                                              _COSAPI_SKF_ECCPRIVATEKEYBLOB* privateKey);
