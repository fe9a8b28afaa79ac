// SM2 decoders: ciphertexts raw (C1 || C3 || C2) and in their ASN.1 form,
// signatures with and without the identity digest, and the points and
// checks a peer hands over in the key agreement. The keys of this side are
// fixed; a peer's point is the input's bytes or the public key of a scalar
// from the input.
#include <openssl/asn1.h>
#include <openssl/bn.h>

#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/DeviceIo/CommUtility/alg_sm2.h"
#include "COSAPI/DeviceIo/CommUtility/ec/alg_ec.h"
#include "fuzz_support.h"

using qvfuzz::Bytes;

namespace {

// The private key of the signature example of GM/T 0003.5.
const uint8_t kPriv[32] = {0x39, 0x45, 0x20, 0x8F, 0x7B, 0x21, 0x44, 0xB1, 0x3F, 0x36, 0xE3,
                           0x8A, 0xC6, 0xD3, 0x9F, 0x95, 0x88, 0x93, 0x93, 0x69, 0x28, 0x60,
                           0xB5, 0x1A, 0x42, 0xFB, 0x81, 0xEF, 0x4D, 0xF7, 0xC5, 0xB8};
// A second fixed scalar: this side's ephemeral key in the agreement.
const uint8_t kEphemeral[32] = {0x83, 0xA2, 0xC9, 0xC8, 0xB9, 0x6E, 0x5A, 0xF7, 0x0B, 0xD4, 0x80,
                                0xB4, 0x72, 0x40, 0x9A, 0x9A, 0x32, 0x72, 0x57, 0xF1, 0xEB, 0xB7,
                                0x3F, 0x5B, 0x07, 0x33, 0x54, 0xB2, 0x48, 0x66, 0x85, 0x63};

Bytes PublicOf(const uint8_t* scalar, size_t len) {
    uint8_t pub[64];
    size_t pubLen = sizeof(pub);
    if (CommUtil_ec_private2public_ex(COMMUTIL_EC_SM2, scalar, len, pub, &pubLen) != CommUtilRet::OK)
        return Bytes(scalar, scalar + len);
    return Bytes(pub, pub + pubLen);
}

Bytes PeerPoint(qvfuzz::Input& in, bool derived) {
    if (!derived) return in.bytes(64);
    const Bytes scalar = in.bytes(32);
    return PublicOf(scalar.data(), scalar.size());
}

void Decrypt(const Bytes& cipher) {
    size_t need = 0;
    if (CommUtil_sm2_decrypt(kPriv, sizeof(kPriv), cipher.data(), cipher.size(), nullptr, &need) != CommUtilRet::OK)
        return;
    Bytes plain(need);
    size_t len = plain.size();
    CommUtil_sm2_decrypt(kPriv, sizeof(kPriv), cipher.data(), cipher.size(), plain.data(), &len);
}

// C1 || C3 || C2 from the ASN.1 form, when each part fits.
void DecryptAsn1(const Bytes& der) {
    const unsigned char* p = der.data();
    SM2_Inner_Ciphertext* ct = d2i_SM2_Inner_Ciphertext(nullptr, &p, static_cast<long>(der.size()));
    if (ct == nullptr) return;
    Bytes raw(96);
    const int c3 = ASN1_STRING_length(ct->C3);
    const int c2 = ASN1_STRING_length(ct->C2);
    if (BN_bn2binpad(ct->C1x, raw.data(), 32) == 32 && BN_bn2binpad(ct->C1y, raw.data() + 32, 32) == 32 && c3 == 32 &&
        c2 >= 0) {
        memcpy(raw.data() + 64, ASN1_STRING_get0_data(ct->C3), 32);
        raw.insert(raw.end(), ASN1_STRING_get0_data(ct->C2), ASN1_STRING_get0_data(ct->C2) + c2);
        Decrypt(raw);
    }
    SM2_Inner_Ciphertext_free(ct);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Bytes kPub = PublicOf(kPriv, sizeof(kPriv));
    qvfuzz::Input in(data, size);
    const uint8_t head = in.byte();
    const bool derived = (head & 0x80) != 0;
    // The low six bits pick the case; bits 6 and 7 are its flags.
    switch ((head & 0x3F) % 6) {
    case 0: Decrypt(in.rest()); break;
    case 1: DecryptAsn1(in.rest()); break;
    case 2: {
        const Bytes pub = (head & 0x40) ? kPub : PeerPoint(in, derived);
        const Bytes id = in.run(64);
        const Bytes sig = in.bytes(in.byte());
        const Bytes msg = in.rest();
        CommUtil_sm2_verify_signature(pub.data(), pub.size(), id.data(), id.size(), msg.data(), msg.size(), sig.data(),
                                      sig.size());
        break;
    }
    case 3: {
        const Bytes pub = (head & 0x40) ? kPub : PeerPoint(in, derived);
        const Bytes digest = in.bytes(in.byte());
        const Bytes sig = in.rest();
        CommUtil_sm2_verify_signature_core(pub.data(), pub.size(), digest.data(), digest.size(), sig.data(),
                                           sig.size());
        break;
    }
    case 4: {
        // This side is B: A's key and ephemeral point come from outside.
        const Bytes pubA = PeerPoint(in, derived);
        const Bytes ra = PeerPoint(in, derived);
        const Bytes idA = in.run(64);
        const Bytes idB = in.run(64);
        const size_t klen = 1 + in.byte();
        uint8_t rB[32], rbPub[64], sB[32], s2[32];
        size_t rBLen = sizeof(rB), rbPubLen = sizeof(rbPub), sBLen = sizeof(sB), s2Len = sizeof(s2);
        Bytes kB(klen);
        CommUtil_sm2_keyagreement_step2(pubA.data(), pubA.size(), ra.data(), ra.size(), kPriv, sizeof(kPriv),
                                        idA.data(), idA.size(), idB.data(), idB.size(), rB, &rBLen, rbPub, &rbPubLen,
                                        kB.data(), klen, sB, &sBLen, s2, &s2Len);
        break;
    }
    case 5: {
        // This side is A: B's key, ephemeral point and check value come from outside.
        const Bytes pubB = PeerPoint(in, derived);
        const Bytes rbPub = PeerPoint(in, derived);
        const Bytes idA = in.run(64);
        const Bytes idB = in.run(64);
        const Bytes sB = in.bytes(in.byte() % 40);
        const size_t klen = 1 + in.byte();
        uint8_t sA[32];
        size_t sALen = sizeof(sA);
        Bytes kA(klen);
        CommUtil_sm2_keyagreement_step3(kPriv, sizeof(kPriv), kEphemeral, sizeof(kEphemeral), pubB.data(), pubB.size(),
                                        rbPub.data(), rbPub.size(), idA.data(), idA.size(), idB.data(), idB.size(),
                                        sB.empty() ? nullptr : sB.data(), sB.size(), kA.data(), klen, sA, &sALen);
        break;
    }
    }
    return 0;
}
