/*
 * Holds the parts of the smart-key interface that do not depend on the binding: building an APDU
 * by its case, the single exchange that every operation body runs, the two-call output protocol,
 * PIN key derivation, argument range checks and algorithm lengths looked up in a static table.
 * exchange takes a call's command and reply objects, sends through the binding's call object and
 * maps the status word before it checks the reply length. It returns a view into the reply buffer
 * rather than a copy. outputRoom and putOutput serve callers that first pass a null buffer to
 * learn the size and then call again. Every SM9 entry point answers NOT_SUPPORTED.
 */
#include "COSAPI/skf/SKFBindingBase.h"

#include <cstring>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"

namespace {

// Algorithm ids the length helpers know: hash ids give their digest length
// as block length and have no key length.
struct AlgRow {
    uint32_t id;
    uint8_t blockLen;
    // checkHashAlg rejects any row with a nonzero key length and getAlgKeyLen rejects a zero one,
    // so a zero here must appear only on hash rows.
    uint8_t keyLen;  // 0: a hash id
    bool sm4Extra;   // one of the SM4-family ids some bindings lack a block length for
};

// findAlg searches this table in order. An id missing from it makes all three length helpers
// answer ARGUMENTBAD, so supporting a new id takes only a new row.
const AlgRow kAlgs[] = {
    // hashes: SM3, SHA-1, SHA-256
    {0x1, 32, 0, false},
    {0x2, 20, 0, false},
    {0x4, 32, 0, false},
    // SM1, SSF33, SM4 in ECB, CBC, CFB, OFB, MAC
    {0x101, 16, 16, false},
    {0x102, 16, 16, false},
    {0x104, 16, 16, false},
    {0x108, 16, 16, false},
    {0x110, 16, 16, false},
    {0x201, 16, 16, false},
    {0x202, 16, 16, false},
    {0x204, 16, 16, false},
    {0x208, 16, 16, false},
    {0x210, 16, 16, false},
    {0x401, 16, 16, false},
    {0x402, 16, 16, false},
    {0x404, 16, 16, false},
    {0x408, 16, 16, false},
    {0x410, 16, 16, false},
    // further SM4-family ids
    {0x420, 16, 16, true},
    {0x440, 16, 16, true},
    {0x480, 16, 16, true},
    {0x1000400, 16, 16, true},
    {0x2000400, 16, 16, true},
    {0x4000400, 16, 16, true},
    {0x8000400, 16, 16, true},
    {0x10000400, 16, 16, true},
    // the 0x2000 family
    {0x2001, 16, 32, false},
    {0x2002, 16, 32, false},
    {0x2004, 16, 32, false},
    {0x2008, 16, 32, false},
    {0x2010, 16, 32, false},
    {0x2020, 16, 32, false},
    {0x2040, 16, 32, false},
    {0x2080, 16, 32, false},
    {0x1002000, 16, 32, false},
    {0x2002000, 16, 32, false},
    {0x4002000, 16, 32, false},
    {0x8002000, 16, 32, false},
    {0x10002000, 16, 32, false},
};

// Returns the first row whose id matches, or null for an unknown id.
const AlgRow* findAlg(uint32_t id) {
    for (const AlgRow& row : kAlgs)
        if (row.id == id) return &row;
    return nullptr;
}

}  // namespace

// ---- the frame ----

uint32_t SKFApdu::composeInto(CmdSet_Apdu& cmd) const {
    // Both flags are tested first, so a frame with a body and an Le goes out as case 4. A body
    // with lc 0 still takes the body overload.
    if (hasBody && hasLe) return cmd.compose(cla, ins, p1, p2, body, lc, le);
    if (hasBody) return cmd.compose(cla, ins, p1, p2, body, lc);
    if (hasLe) return cmd.compose(cla, ins, p1, p2, le);
    // Neither flag set: case 1, the header alone.
    return cmd.compose(cla, ins, p1, p2);
}

// The SM4 flag is fixed for the object's lifetime. getAlgBlockLen consults it.
SKFBindingBase::SKFBindingBase(BaseAPIEx* sender, bool sm4ExtraBlockIds)
    : FamilyAPI(sender), m_sm4ExtraBlockIds(sm4ExtraBlockIds) {}

// The steps run in a fixed order: compose, prepare the reply, send, map the status word, check the
// length. Any failure returns at once, so reply is written only when every step succeeds.
uint32_t SKFBindingBase::exchange(SKFCall& call, SKFOp op, const SKFApdu& apdu, SKFReplyRule rule, SKFReply* reply) {
    CmdSet_Apdu& cmd = call.command();
    CmdSet_Apdu& answer = call.reply();
    uint32_t ret = apdu.composeInto(cmd);
    if (ret != COSRet::OK) return ret;
    const bool readsData = rule.kind != SKFReplyRule::StatusOnly;
    // A buffer left by an earlier exchange of the call is offered whole again.
    if (readsData || answer.m_inData != nullptr) {
        ret = answer.resetInData();
        if (ret != COSRet::OK) return ret;
    }
    ret = call.send(cmd, answer, SKF_OpRow(op).crypt);
    if (ret != COSRet::OK) return ret;
    ret = RecvParser_SKF::receiveData2COSRet(answer.m_sw);
    // A device error status outranks the length rule, because the length is checked only after the
    // status word maps to OK. A StatusOnly rule ends here with the mapped status.
    if (ret != COSRet::OK || !readsData) return ret;
    const uint64_t got = answer.m_inDataLen;
    // Example: exactly(8) or atLeast(8) with 6 bytes back gives RECEIVE_DATA_INVALID. atLeast(8)
    // with 10 bytes passes, and Any accepts every length, 0 included.
    if ((rule.kind == SKFReplyRule::Exact && got != rule.length) ||
        (rule.kind == SKFReplyRule::AtLeast && got < rule.length))
        return COSRet::RECEIVE_DATA_INVALID;
    if (reply != nullptr) {
        // Only the pointer is copied, so reply->data aliases the reply object's buffer.
        reply->data = answer.m_inData;
        reply->length = got;
    }
    return COSRet::OK;
}

// Example: need 64 with a 32-byte capacity gives BUFFER_TOO_SMALL, and *outLen becomes 64 only
// under WriteNeeded. With out null, *outLen becomes 64 and the call succeeds without writing
// anything.
uint32_t SKFBindingBase::outputRoom(uint64_t need, const unsigned char* out, uint64_t* outLen, SKFShortOutput rule,
                                    bool* sizeOnly) {
    *sizeOnly = false;
    if (outLen == nullptr) return COSRet::ARGUMENTBAD;
    if (out == nullptr) {
        *outLen = need;
        *sizeOnly = true;
        return COSRet::OK;
    }
    if (*outLen < need) {
        if (rule == SKFShortOutput::WriteNeeded) *outLen = need;
        return COSRet::BUFFER_TOO_SMALL;
    }
    return COSRet::OK;
}

// With a buffer given, *outLen is overwritten with exactly need, so a 100-byte capacity holding 20
// bytes of output reads back as 20.
uint32_t SKFBindingBase::putOutput(const unsigned char* data, uint64_t need, unsigned char* out, uint64_t* outLen,
                                   SKFShortOutput rule) {
    bool sizeOnly = false;
    const uint32_t ret = outputRoom(need, out, outLen, rule, &sizeOnly);
    if (ret != COSRet::OK || sizeOnly) return ret;
    // A need of 0 copies nothing, so data may be null in that case.
    if (need > 0) memcpy(out, data, need);
    *outLen = need;
    return COSRet::OK;
}

uint32_t SKFBindingBase::derivePinKey(SKFPinDigest digest, const unsigned char* pin, uint64_t pinLen,
                                      SecretArray<kSm4KeyLen>& key) {
    // Rejects PINs longer than the 16-byte field, and a null PIN with a nonzero length. An empty
    // PIN passes and hashes the field as it was constructed.
    if (pinLen > kPinFieldLen || (pin == nullptr && pinLen > 0)) return COSRet::ARGUMENTBAD;
    SecretArray<kPinFieldLen> field;
    if (pinLen > 0) memcpy(field.bytes, pin, pinLen);
    SecretArray<64> hash;
    uint64_t hashLen = hash.size();
    // The digest always covers the whole 16-byte field, not just pinLen bytes. hashLen goes in as
    // the 64-byte capacity and comes back as the digest length.
    const uint32_t ret = digest(field.bytes, field.size(), hash.bytes, &hashLen);
    if (ret != CommUtilRet::OK) return COSCommon_CommUtilRetConvert(ret);
    // SHA-1 gives 20 bytes and SM3 gives 32, and only the first 16 become the key. A digest
    // shorter than 16 bytes is CRYPTO_FAIL.
    if (hashLen < key.size()) return COSRet::CRYPTO_FAIL;
    memcpy(key.bytes, hash.bytes, key.size());
    return COSRet::OK;
}

// ---- check and length helpers ----

uint32_t SKFBindingBase::checkSignType(uint8_t signType) {
    // Only 1 and 2 pass; 0 is rejected like any other value.
    return signType == 1 || signType == 2 ? uint32_t(COSRet::OK) : uint32_t(COSRet::ARGUMENTBAD);
}

uint32_t SKFBindingBase::checkPinType(uint8_t pinType) {
    // Only 0 and 1 pass.
    return pinType <= 1 ? uint32_t(COSRet::OK) : uint32_t(COSRet::ARGUMENTBAD);
}

uint32_t SKFBindingBase::checkPaddingType(uint8_t paddingType) {
    // Only 0 and 1 pass.
    return paddingType <= 1 ? uint32_t(COSRet::OK) : uint32_t(COSRet::ARGUMENTBAD);
}

uint32_t SKFBindingBase::checkHashAlg(uint32_t hashId, uint64_t& digestLen) {
    // Example: 0x2 finds a row with key length 0 and yields a digestLen of 20. 0x101 has a key
    // length, so it is ARGUMENTBAD and digestLen is left alone.
    const AlgRow* row = findAlg(hashId);
    if (row == nullptr || row->keyLen != 0) return COSRet::ARGUMENTBAD;
    digestLen = row->blockLen;
    return COSRet::OK;
}

// Example: 0x420 gives 16 when the binding was built with the SM4 flag, and ARGUMENTBAD when it
// was not. 0x410 gives 16 either way.
uint32_t SKFBindingBase::getAlgBlockLen(uint32_t algId, uint64_t* blockLen) {
    if (blockLen == nullptr) return COSRet::ARGUMENTBAD;
    const AlgRow* row = findAlg(algId);
    if (row == nullptr || (row->sm4Extra && !m_sm4ExtraBlockIds)) return COSRet::ARGUMENTBAD;
    *blockLen = row->blockLen;
    return COSRet::OK;
}

// Example: 0x2001 gives 32 and 0x101 gives 16. A hash id such as 0x1 is ARGUMENTBAD, and so is an
// unknown id.
uint32_t SKFBindingBase::getAlgKeyLen(uint32_t algId, uint64_t* keyLen) {
    if (keyLen == nullptr) return COSRet::ARGUMENTBAD;
    const AlgRow* row = findAlg(algId);
    if (row == nullptr || row->keyLen == 0) return COSRet::ARGUMENTBAD;
    *keyLen = row->keyLen;
    return COSRet::OK;
}

// ---- SM9: not offered by any binding ----

uint32_t SKFBindingBase::importSM9MasterPublicKey(void*, void*, uint16_t, uint32_t, uint32_t, uint8_t,
                                                  const _COSAPI_SKF_SM9KEYBLOB2*, const _COSAPI_SKF_SM9KEYBLOB1*) {
    // Reads no argument and writes no output, so the caller's out-parameters keep their values.
    // The SM9 bodies that follow behave the same way.
    return COSRet::NOT_SUPPORTED;
}
uint32_t SKFBindingBase::exportSM9MasterPublicKey(void*, void*, uint16_t, uint8_t, _COSAPI_SKF_SM9KEYBLOB2*,
                                                  _COSAPI_SKF_SM9KEYBLOB1*) {
    return COSRet::NOT_SUPPORTED;
}
uint32_t SKFBindingBase::importSM9UserKey(void*, void*, uint16_t, uint8_t, uint8_t,
                                          const _COSAPI_SKF_SM9SIGNENCAPSULATEDKEYBLOB*,
                                          const _COSAPI_SKF_SM9SIGNENVELOPEDKEYBLOB*,
                                          const _COSAPI_SKF_SM9ENCENCAPSULATEDKEYBLOB*,
                                          const _COSAPI_SKF_SM9ENCENVELOPEDKEYBLOB*) {
    return COSRet::NOT_SUPPORTED;
}
uint32_t SKFBindingBase::sm9SignData(void*, void*, uint16_t, uint16_t, const unsigned char*, uint64_t,
                                     _COSAPI_SKF_SM9SIGNATUREBLOB*) {
    return COSRet::NOT_SUPPORTED;
}
uint32_t SKFBindingBase::sm9Verify(void*, void*, uint16_t, uint8_t, const _COSAPI_SKF_SM9KEYBLOB2*,
                                   const unsigned char*, uint64_t, const _COSAPI_SKF_SM9SIGNATUREBLOB*) {
    return COSRet::NOT_SUPPORTED;
}
uint32_t SKFBindingBase::sm9KeyEncapsulate(void*, void*, uint16_t, uint32_t, uint8_t, const _COSAPI_SKF_SM9KEYBLOB1*,
                                           const unsigned char*, uint64_t, _COSAPI_SKF_SM9KEYPACKAGEBLOB*, uint16_t*) {
    return COSRet::NOT_SUPPORTED;
}
uint32_t SKFBindingBase::sm9KeyDecapsulate(void*, void*, uint16_t, uint16_t, uint32_t,
                                           const _COSAPI_SKF_SM9KEYPACKAGEBLOB*, uint16_t*) {
    return COSRet::NOT_SUPPORTED;
}
// Frees nothing: no operation hands out a cipher record.
uint32_t SKFBindingBase::freeSM9CipherBlob(_COSAPI_SKF_SM9CIPHERBLOB**) {
    // *cipher is neither read nor cleared, so a caller's pointer comes back unchanged.
    return COSRet::NOT_SUPPORTED;
}
uint32_t SKFBindingBase::sm9Encrypt(void*, void*, uint16_t, uint32_t, uint8_t, const _COSAPI_SKF_SM9KEYBLOB1*,
                                    const unsigned char*, uint64_t, const unsigned char*, uint64_t,
                                    const unsigned char*, uint64_t, _COSAPI_SKF_SM9CIPHERBLOB**) {
    return COSRet::NOT_SUPPORTED;
}
uint32_t SKFBindingBase::sm9Decrypt(void*, void*, uint16_t, uint16_t, const unsigned char*, uint64_t,
                                    const _COSAPI_SKF_SM9CIPHERBLOB*) {
    return COSRet::NOT_SUPPORTED;
}
uint32_t SKFBindingBase::sm9GenerateAgreementData(void*, void*, uint16_t, uint16_t, uint32_t, const unsigned char*,
                                                  uint64_t, _COSAPI_SKF_SM9KEYBLOB1*, uint32_t*) {
    return COSRet::NOT_SUPPORTED;
}
uint32_t SKFBindingBase::sm9GenerateAgreementDataAndKey(void*, void*, uint16_t, uint16_t, uint32_t,
                                                        const _COSAPI_SKF_SM9KEYBLOB1*, const unsigned char*, uint64_t,
                                                        _COSAPI_SKF_SM9KEYBLOB1*, uint16_t*) {
    return COSRet::NOT_SUPPORTED;
}
uint32_t SKFBindingBase::sm9GenerateKey(void*, void*, uint16_t, uint16_t, uint32_t, const _COSAPI_SKF_SM9KEYBLOB1*,
                                        uint16_t*) {
    return COSRet::NOT_SUPPORTED;
}
uint32_t SKFBindingBase::genSM9EncMasterKeyPair(void*, void*, uint16_t, _COSAPI_SKF_SM9KEYBLOB1*) {
    return COSRet::NOT_SUPPORTED;
}
uint32_t SKFBindingBase::extSM9Sign(void*, void*, const _COSAPI_SKF_SM9KEYBLOB2*, const unsigned char*,
                                    const unsigned char*, uint64_t) {
    return COSRet::NOT_SUPPORTED;
}
uint32_t SKFBindingBase::extSM9Decrypt(void*, void*, const unsigned char*, const unsigned char*, uint64_t) {
    // Like the other SM9 bodies, answers before touching userKey or data, so null or short buffers
    // cause no failure beyond NOT_SUPPORTED.
    return COSRet::NOT_SUPPORTED;
}
