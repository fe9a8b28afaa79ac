/*
 * Runs one key-operation row as a single APDU exchange, releases call buffers (wiping key-bearing
 * ones) and parses the replies of the key operations. keyExchange maps a row's P1/P2 sources, Le
 * case and reply kind onto an SKFApdu and an SKFReplyRule, then hands them to exchange. SKFBody's
 * destructor sends its bytes through SKF_ReleaseBuffer, which wipes before the optional hook sees
 * them. Each reader pulls every field through one ByteReader and returns its status if a field
 * runs past the reply. Readers point into the reply rather than copying, so their results live
 * only as long as the reply bytes.
 */
#include "COSAPI/skf/SKFKeyOp.h"

#include <atomic>
#include <cstring>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/skf/SKFBindingBase.h"

namespace {
// Atomic, so one thread can set the hook while another releases buffers; each release loads it
// once.
std::atomic<SKFReleaseHook> g_releaseHook{nullptr};
}  // namespace

void SKF_ReleaseBuffer(SKFBufferKind kind, void* p, size_t n, SKFKeyBearing keyBearing) {
    if (p == nullptr) return;
    // The wipe comes before the hook call, so a test hook sees the cleared bytes of a key-bearing
    // buffer.
    if (keyBearing == SKFKeyBearing::Yes) CommUtil_WipeSecret(p, n);
    const SKFReleaseHook hook = g_releaseHook.load();
    if (hook != nullptr) hook(kind, p, n, keyBearing);
}

void SKF_SetReleaseHook(SKFReleaseHook hook) {
    g_releaseHook.store(hook);
}

SKFBody::~SKFBody() {
    // Every body passes through here; one that is not key-bearing skips the wipe but is still
    // shown to the hook.
    SKF_ReleaseBuffer(SKFBufferKind::Body, m_bytes.data(), m_bytes.size(), m_keyBearing);
}

uint32_t SKF_PutSM2CipherC1(SKFBodyWriter& w, uint64_t c1, const unsigned char* cipher, uint64_t cipherLen) {
    // The first bound keeps c1 + 32 from overflowing. Example: bits 256 gives c1 64, so cipherLen
    // must be at least 96; a 100-byte cipher writes 96 bytes, then the length 4, then the last 4
    // bytes as C2.
    if (cipher == nullptr || c1 > UINT64_MAX - kSM2HashLen || cipherLen < c1 + kSM2HashLen) return COSRet::ARGUMENTBAD;
    w.bytes(cipher, c1 + kSM2HashLen);
    w.lenBytes32(cipher + c1 + kSM2HashLen, cipherLen - c1 - kSM2HashLen);
    return w.status();
}

uint32_t SKFBindingBase::keyExchange(SKFCall& call, const SKFKeyOpRow& row, const SKFBody& body, SKFKeyArgs args,
                                     uint64_t replyLength, SKFReply* reply) {
    // A parameter marked Zero sends 0 whatever args holds.
    SKFApdu apdu =
        SKFApdu::of(row.ins, row.p1 == SKFKeyParam::Arg ? args.p1 : 0, row.p2 == SKFKeyParam::Arg ? args.p2 : 0);
    apdu.data(body.data(), body.size());
    switch (row.le) {
    case SKFKeyLe::None: break;
    case SKFKeyLe::Zero: apdu.expect(0); break;
    case SKFKeyLe::Fixed: apdu.expect(row.fixedLe); break;
    case SKFKeyLe::Arg: apdu.expect(args.le); break;
    }
    // StatusOnly is the default; replyLength matters only for Exact and AtLeast.
    SKFReplyRule rule = SKFReplyRule::statusOnly();
    switch (row.reply) {
    case SKFKeyReply::StatusOnly: break;
    case SKFKeyReply::Any: rule = SKFReplyRule::any(); break;
    case SKFKeyReply::Exact: rule = SKFReplyRule::exactly(replyLength); break;
    case SKFKeyReply::AtLeast: rule = SKFReplyRule::atLeast(replyLength); break;
    }
    return exchange(call, row.op, apdu, rule, reply);
}

// ---- reply readers ----

uint32_t SKF_ReadPublicKeyReply(const unsigned char* data, uint64_t len, SKFPublicKeyReply* out) {
    ByteReader r(data, len);
    const uint32_t bits = r.be32();
    if (!r.ok()) return r.status();
    out->bits = bits;
    uint64_t n = 0;
    const unsigned char* material = r.rest(&n);
    // bits is stored before the kind is judged. With bits 256, 64 bytes is ECC and 36 bytes is
    // RSA; at bits 32 both sizes are 8, and ECC wins because it is tested first.
    if (n == (bits >> 2)) out->kind = 1;
    else if (n == (bits >> 3) + 4) out->kind = 0;
    else return COSRet::RECEIVE_DATA_INVALID;
    out->material = material;
    out->materialLen = n;
    return COSRet::OK;
}

uint32_t SKF_ReadSignatureReply(const unsigned char* data, uint64_t len, SKFSignatureReply* out) {
    ByteReader r(data, len);
    const uint32_t bits = r.be32();
    if (!r.ok()) return r.status();
    out->bits = bits;
    // bits 256 needs 64 bytes of signature; any bytes after them stay unread.
    const uint64_t n = bits >> 2;
    const unsigned char* sig = r.bytes(n);
    if (!r.ok()) return r.status();
    out->signature = sig;
    out->signatureLen = n;
    return COSRet::OK;
}

uint32_t SKF_ReadSM2CipherReply(const unsigned char* data, uint64_t len, bool withHandle, SKFSM2CipherReply* out) {
    ByteReader r(data, len);
    SKFSM2CipherReply c;
    c.bits = r.be32();
    // bits is widened before adding 32: bits 256 gives 96 bytes of C1 and C3.
    c.c1c3Len = (uint64_t(c.bits) >> 2) + kSM2HashLen;
    c.c1c3 = r.bytes(c.c1c3Len);
    c.c2Len = r.be32();
    c.c2 = r.bytes(c.c2Len);
    if (withHandle) c.handle = r.be16();
    // One check covers every read, since the reader keeps its first failure; out is written only
    // on success.
    if (!r.ok()) return r.status();
    *out = c;
    return COSRet::OK;
}

void SKF_CopySM2Cipher(const SKFSM2CipherReply& cipher, unsigned char* out) {
    // out must hold cipherLen() bytes; C2 follows C3 directly.
    if (cipher.c1c3Len > 0) memcpy(out, cipher.c1c3, cipher.c1c3Len);
    if (cipher.c2Len > 0) memcpy(out + cipher.c1c3Len, cipher.c2, cipher.c2Len);
}

uint32_t SKF_ReadAgreementReply(const unsigned char* data, uint64_t len, SKFAgreementReply* out, bool twoKeys,
                                uint64_t handleLen) {
    ByteReader r(data, len);
    SKFAgreementReply a;
    a.bits = r.be32();
    a.tempKeyLen = a.bits >> 2;
    a.tempKey = r.bytes(a.tempKeyLen);
    if (twoKeys) {
        a.bits2 = r.be32();
        a.key2Len = a.bits2 >> 2;
        a.key2 = r.bytes(a.key2Len);
    }
    // handleLen 2 reads a 16-bit field; any other value reads 4 bytes.
    a.handleField = handleLen == kSKFKeyIdLen ? r.be16() : r.be32();
    if (!r.ok()) return r.status();
    *out = a;
    return COSRet::OK;
}

uint32_t SKF_ReadLengthPrefixed(const unsigned char* data, uint64_t len, const unsigned char** bytes,
                                uint64_t* bytesLen) {
    ByteReader r(data, len);
    const uint64_t n = r.be32();
    const unsigned char* at = r.bytes(n);
    if (!r.ok()) return r.status();
    *bytes = at;
    *bytesLen = n;
    return COSRet::OK;
}
