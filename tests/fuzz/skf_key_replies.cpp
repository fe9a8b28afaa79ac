// Smart-key key-operation replies: the public key, signature, SM2
// ciphertext (with and without a handle), agreement (one or two keys) and
// length-prefixed readers and the external ECC key records on one reply as it
// came; whatever a reader accepts is copied out whole, so a read past the
// reply shows.
//
// Input: the reply bytes.
#include <cstdint>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/skf/SKFKeyOp.h"
#include "COSAPI/skf/SKFRecords.h"

namespace {

uint8_t Touch(const unsigned char* p, uint64_t n) {
    uint8_t sum = 0;
    for (uint64_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + p[i]);
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    volatile uint8_t sink = 0;
    SKFPublicKeyReply key;
    if (SKF_ReadPublicKeyReply(data, size, &key) == COSRet::OK) sink = sink + Touch(key.material, key.materialLen);
    SKFSignatureReply sig;
    if (SKF_ReadSignatureReply(data, size, &sig) == COSRet::OK) sink = sink + Touch(sig.signature, sig.signatureLen);
    for (bool withHandle : {false, true}) {
        SKFSM2CipherReply cipher;
        if (SKF_ReadSM2CipherReply(data, size, withHandle, &cipher) != COSRet::OK) continue;
        std::vector<unsigned char> out(cipher.cipherLen());
        SKF_CopySM2Cipher(cipher, out.data());
        sink = sink + Touch(out.data(), out.size());
    }
    // One key with a 4-byte handle; two keys with a 4-byte handle or a key id.
    const struct {
        bool twoKeys;
        uint64_t handleLen;
    } shapes[] = {{false, kSKFAgreementHandleLen}, {true, kSKFAgreementHandleLen}, {true, kSKFKeyIdLen}};
    for (const auto& shape : shapes) {
        SKFAgreementReply agreement;
        if (SKF_ReadAgreementReply(data, size, &agreement, shape.twoKeys, shape.handleLen) != COSRet::OK) continue;
        sink = sink + Touch(agreement.tempKey, agreement.tempKeyLen);
        if (shape.twoKeys) sink = sink + Touch(agreement.key2, agreement.key2Len);
    }
    const unsigned char* plain = nullptr;
    uint64_t plainLen = 0;
    if (SKF_ReadLengthPrefixed(data, size, &plain, &plainLen) == COSRet::OK) sink = sink + Touch(plain, plainLen);
    // The records of genExtECCKey: fitting bit lengths and the one the reply would fill.
    for (uint64_t bits : {uint64_t{7}, uint64_t{256}, uint64_t{519}, uint64_t{size} * 8 / 3}) {
        _COSAPI_SKF_ECCPUBLICKEYBLOB pub;
        _COSAPI_SKF_ECCPRIVATEKEYBLOB pri;
        if (SKF_ReadExtECCKeyReply(data, size, static_cast<uint16_t>(bits), &pub, &pri) == COSRet::OK)
            sink =
                sink + Touch(pub.XCoordinate, sizeof(pub.XCoordinate)) + Touch(pri.PrivateKey, sizeof(pri.PrivateKey));
    }
    (void)sink;
    return 0;
}
