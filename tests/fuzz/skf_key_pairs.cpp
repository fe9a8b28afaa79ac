// Smart-key key operations end to end over scripted replies
// (skf_fuzz_support.h): the ECC and RSA operations of both versions on
// container keys and on keys passed in, the key pairs generated outside a
// container and the key-pair imports, so the bit-length, signature, SM2
// cipher, agreement and private-key readers and the two-call outputs meet
// replies of every length. Every buffer the caller hands in has guard bytes
// behind its room, and a length reported with success fits it.
//
// Input: as RunCallTarget reads it (skf_fuzz_support.h); the operation
// byte's bit 0 picks ECC or RSA, the rest the operation.
#include <cstring>

#include "line_fuzz_support.h"
#include "skf_fuzz_support.h"

using qvfuzz::CheckReported;
using qvfuzz::kSkfApp;
using qvfuzz::kSkfContainer;
using qvfuzz::SkfCall;

namespace {

// The caller's room split for the operations that hand out two keys: the
// temporary key in front, the second key behind it.
struct TwoKeys {
    explicit TwoKeys(const SkfCall& call)
        : c(call), secondLen(call.room.room() / 2), firstLen(call.room.room() - secondLen),
          second(call.out() != nullptr ? call.out() + firstLen : nullptr) {}
    // Traps unless the two lengths a success reports fit the room.
    void Check(uint32_t ret) const {
        if (ret == 0 && c.out() != nullptr && firstLen + secondLen > c.room.room()) __builtin_trap();
    }

    const SkfCall& c;
    uint64_t secondLen;
    uint64_t firstLen;
    unsigned char* const second;
    uint32_t secondBits = 0;
};

void SkfEcc(const SkfCall& c, uint8_t which) {
    const uint32_t bits = (c.arg & 1) ? 256 : 512;
    uint64_t length = c.room.room();
    uint32_t outBits = 0;
    uint16_t handle = 0;
    uint32_t agreement = 0;
    unsigned char kind = 0;
    uint32_t ret = 0;
    switch (which % 18) {
    case 0: ret = c.api.genECCKeyPair(c.h, c.dc, kSkfApp, kSkfContainer, bits, c.out(), &length); break;
    case 1:
        ret = c.api.eccSignData(c.h, c.dc, kSkfApp, kSkfContainer, c.arg & 0x03, c.own, c.ownLen / 2, c.own, c.ownLen,
                                &outBits, c.out(), &length);
        break;
    case 2:
        ret = c.api.eccExportSessionKey(c.h, c.dc, kSkfApp, kSkfContainer, 0x401, c.own, c.ownLen, c.arg & 1, &outBits,
                                        c.out(), &length, &handle);
        break;
    case 3:
        ret = c.api.eccExportSessionKeyEx(c.h, c.dc, kSkfApp, kSkfContainer, 3, 0x401, c.own, c.ownLen, &outBits,
                                          c.out(), &length);
        break;
    case 4:
        ret = c.api.extECCEncrypt(c.h, c.dc, bits, c.own, c.ownLen, c.own, c.ownLen, &outBits, c.out(), &length);
        break;
    case 5: ret = c.api.extECCDecrypt(c.h, c.dc, bits, c.own, c.ownLen, c.own, c.ownLen, c.out(), &length); break;
    case 6: ret = c.api.extECCSign(c.h, c.dc, bits, c.own, c.ownLen, c.own, c.ownLen, c.out(), &length); break;
    case 7:
        ret = c.api.generateAgreementDataWithECC(c.h, c.dc, kSkfApp, kSkfContainer, 0x401, c.own, c.ownLen, &outBits,
                                                 c.out(), &length, &agreement);
        break;
    case 8:
        ret = c.api.generateAgreementDataAndKeyWithECC(c.h, c.dc, kSkfApp, kSkfContainer, 0x401, bits, c.own, c.ownLen,
                                                       bits, c.own, c.ownLen, c.own, c.ownLen / 2, c.own, c.ownLen / 3,
                                                       &outBits, c.out(), &length, &handle);
        break;
    case 9:
        ret = c.api.exportPublicKey(c.h, c.dc, kSkfApp, kSkfContainer, c.arg & 1, &kind, &outBits, c.out(), &length);
        break;
    // The second versions take keys of bits/8 (private) or bits/4 (public) bytes.
    case 10:
        ret = c.api.extECCDecrypt_v2(c.h, c.dc, bits, c.own, c.fit(bits / 8), c.own, c.ownLen, c.out(), &length);
        break;
    case 11:
        ret = c.api.extECCSign_v2(c.h, c.dc, bits, c.own, c.fit(bits / 8), c.own, c.ownLen, c.out(), &length);
        break;
    case 12: {
        TwoKeys keys(c);
        keys.Check(c.api.generateAgreementDataWithECC_v2(c.h, c.dc, kSkfApp, kSkfContainer, 0x401, c.own, c.ownLen,
                                                         &outBits, c.out(), &keys.firstLen, &keys.secondBits,
                                                         keys.second, &keys.secondLen, &agreement));
        return;
    }
    case 13: {
        TwoKeys keys(c);
        keys.Check(c.api.generateAgreementDataAndKeyWithECC_v2(
            c.h, c.dc, kSkfApp, kSkfContainer, 0x401, bits, c.own, c.fit(bits / 4), bits, c.own, c.fit(bits / 4), c.own,
            c.ownLen, c.own, c.ownLen / 2, &outBits, c.out(), &keys.firstLen, &keys.secondBits, keys.second,
            &keys.secondLen, &handle));
        return;
    }
    case 14:
        (void)c.api.generateKeyWithECC_v2(c.h, c.dc, kSkfApp, kSkfContainer, 7, bits, c.own, c.fit(bits / 4), bits,
                                          c.own, c.fit(bits / 4), c.own, c.ownLen, &handle);
        return;
    case 15: {
        _COSAPI_SKF_ECCPUBLICKEYBLOB pub;
        _COSAPI_SKF_ECCPRIVATEKEYBLOB pri;
        (void)c.api.genExtECCKey(c.h, c.dc, (c.arg & 2) ? 600 : bits, &pub, &pri);
        return;
    }
    case 16:
        (void)c.api.importECCKeyPair(c.h, c.dc, kSkfApp, kSkfContainer, 1, 0x401, bits, c.own, c.ownLen, bits, c.own,
                                     c.fit(bits / 4), c.own, c.ownLen);
        return;
    default:
        (void)c.api.importECCKeyPair_v2(c.h, c.dc, kSkfApp, kSkfContainer, 1, 0x401, bits, c.own, c.ownLen, c.own,
                                        c.fit(bits / 4), bits, c.own, c.ownLen);
        return;
    }
    if (c.out() != nullptr) CheckReported(ret, length, c.room.room());
    // The rest answer no buffer of the caller's.
    if ((which % 18) == 9 && (c.arg & 0x20)) {
        (void)c.api.eccVerify(c.h, c.dc, bits, c.own, c.ownLen, c.own, c.ownLen, c.own, c.ownLen);
        (void)c.api.generateKeyWithECC(c.h, c.dc, kSkfApp, kSkfContainer, agreement, bits, c.own, c.ownLen, bits, c.own,
                                       c.ownLen, c.own, c.ownLen, &handle);
    }
}

void SkfRsa(const SkfCall& c, uint8_t which) {
    const uint16_t bits = (c.arg & 1) ? 1024 : 2048;
    uint64_t length = c.room.room();
    uint16_t handle = 0;
    uint32_t ret = 0;
    switch (which % 11) {
    case 0: ret = c.api.genRSAKeyPair(c.h, c.dc, kSkfApp, kSkfContainer, bits, c.out(), &length); break;
    case 1:
        ret =
            c.api.RSASignData(c.h, c.dc, kSkfApp, kSkfContainer, c.arg & 0x03, 0x04, c.own, c.ownLen, c.out(), &length);
        break;
    case 2:
        ret =
            c.api.RSAExportSessionKeyEx(c.h, c.dc, kSkfApp, kSkfContainer, 3, bits, c.own, c.ownLen, c.out(), &length);
        break;
    // Both versions of the operations with a key passed in.
    case 3:
    case 7: {
        const auto operation =
            (which % 11) == 3 ? &SKFAPI_SKFSerial::extRSAPubKeyOperation : &SKFAPI_SKFSerial::extRSAPubKeyOperation_v2;
        ret = (c.api.*operation)(c.h, c.dc, bits, c.own, c.ownLen, c.own, c.ownLen, c.out(), &length);
        break;
    }
    case 4:
    case 8: {
        _COSAPI_SKF_RSAPRIVATEKEYBLOB key;
        memset(&key, 0, sizeof(key));
        key.BitLen = bits;
        const auto operation =
            (which % 11) == 4 ? &SKFAPI_SKFSerial::extRSAPriKeyOperation : &SKFAPI_SKFSerial::extRSAPriKeyOperation_v2;
        ret = (c.api.*operation)(c.h, c.dc, &key, c.own, c.ownLen, c.out(), &length);
        break;
    }
    case 6:
        ret = c.api.RSASignData_v2(c.h, c.dc, kSkfApp, kSkfContainer, c.arg & 0x03, (c.arg & 2) ? 2 : 4, c.own,
                                   c.ownLen, c.out(), &length);
        break;
    case 9: {
        _COSAPI_SKF_RSAPRIVATEKEYBLOB key;
        (void)c.api.genExtRSAKey(c.h, c.dc, bits, &key);
        (void)c.api.genExtRSAKey_v2(c.h, c.dc, (c.arg & 2) ? 512 : bits, &key);
        return;
    }
    default:
        (void)c.api.RSAVerify_v2(c.h, c.dc, c.arg & 0x03, (c.arg & 2) ? 2 : 4, bits, c.own, c.ownLen, c.own, c.ownLen,
                                 c.own, c.fit(bits / 8));
        (void)c.api.RSAVerify(c.h, c.dc, c.arg & 0x03, 0x04, bits, c.own, c.ownLen, c.own, c.ownLen, c.own, c.ownLen);
        (void)c.api.importRSAKeyPair(c.h, c.dc, kSkfApp, kSkfContainer, 0x401, c.own, static_cast<uint32_t>(c.ownLen),
                                     bits, c.own, static_cast<uint32_t>(c.ownLen));
        return;
    }
    if (c.out() != nullptr) CheckReported(ret, length, c.room.room());
    (void)handle;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::RunCallTarget(data, size, [](const SkfCall& call, uint8_t op) {
        if ((op & 1) == 0) SkfEcc(call, op >> 1);
        else SkfRsa(call, op >> 1);
    });
    return 0;
}
