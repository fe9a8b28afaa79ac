// Smart-key session keys, ciphers, digests, MACs, HMACs and the external
// cipher: the serial binding's operations over scripted replies
// (fuzz_support.h), so the session key handle reader and the two-call
// outputs meet replies of every length, framed, noisy, cut short, encrypted
// or silent; importSessionKey_v2 reads its key id the same way.
//
// Input: an operation byte, then the scripted replies; their bodies are APDU
// answers (data, then SW1 SW2).
#include "skf_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::Input in(data, size);
    const uint8_t op = in.byte();
    // With a key block in force the binding's frames go encrypted.
    qvfuzz::SerialSKF key(in, 2, op & 0x80);
    SKFAPI_SKFSerial& api = key.api;
    _cosDeviceContext& dc = key.dc;
    static const unsigned char kKey[112] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    unsigned char out[64];
    uint64_t outLen = (op >> 3) & 0x3F;
    unsigned char* outBuf = (op & 0x40) ? out : nullptr;
    uint16_t handle = 0;
    void* h = key.h;
    switch (op % 10) {
    case 0:
        (void)api.importSessionKey(h, &dc, 1, 2, 0x401, 0, 0, kKey, 16, &handle);
        (void)api.importSessionKey_v2(h, &dc, 1, 2, 0x401, 0x00040100, 256, kKey, 64, &handle);
        break;
    case 1: (void)api.importSessionKey(h, &dc, 1, 2, 0x401, 1, 256, kKey, sizeof(kKey), &handle); break;
    case 2: (void)api.importSymmKey(h, &dc, 1, 2, 0x401, kKey, 16, &handle); break;
    case 3: (void)api.setSymmKey(h, &dc, 1, 2, 0x401, kKey, 16, &handle); break;
    case 4: (void)api.encrypt(h, &dc, 1, 2, 3, kKey, 16, outBuf, &outLen); break;
    case 5: (void)api.decryptFinal(h, &dc, 1, 2, 3, nullptr, 0, outBuf, &outLen); break;
    case 6: (void)api.digest(h, &dc, 1, kKey, 16, outBuf, &outLen); break;
    case 7: (void)api.macFinal(h, &dc, 1, 2, 3, kKey, 16, outBuf, &outLen); break;
    case 8:
        (void)api.hmacInit(h, &dc, 1, 2, 3, 2);
        (void)api.hmacFinal(h, &dc, 1, 2, 3, kKey, 16, outBuf, &outLen);
        break;
    default: (void)api.extSymmKeyDecrypt(h, &dc, 0x401, kKey, 16, kKey, 16, 1, kKey, 32, outBuf, &outLen); break;
    }
    // Whatever came back stays within the caller's buffer.
    if (outBuf != nullptr && outLen <= sizeof(out) && outLen > 0) (void)(out[0] + out[outLen - 1]);
    return 0;
}
