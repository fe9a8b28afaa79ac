// Smart-key session keys, ciphers, digests, MACs, HMACs and the external
// cipher and HMAC: the serial binding's operations over scripted replies
// (fuzz_support.h), so the session key handle reader, the status-only steps
// and the two-call outputs meet replies of every length, framed, noisy, cut
// short, encrypted or silent; both versions of the initialisations and of
// the session-key import go the same way.
//
// Input: an operation byte, an argument byte, then the scripted replies;
// their bodies are APDU answers (data, then SW1 SW2). The argument's top bit
// puts the sender's key block in force, bit 6 hands in an output buffer (else
// a length query), its low six bits are the length offered.
#include "line_fuzz_support.h"
#include "skf_fuzz_support.h"

namespace {

// Hash ids: SM3, SHA-1, SHA-256 and one no binding knows.
constexpr uint32_t kHashIds[] = {1, 2, 4, 0x401};
// Wrapping ids of the second session-key import: RSA, SM2, ECC bits.
constexpr uint32_t kWrapIds[] = {0x00010000, 0x00020100, 0x00040100};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::Input in(data, size);
    const uint8_t op = in.byte();
    const uint8_t arg = in.byte();
    // With a key block in force the binding's frames go encrypted.
    qvfuzz::SerialSKF key(in, 3, (arg & 0x80) != 0);
    SKFAPI_SKFSerial& api = key.api;
    _cosDeviceContext& dc = key.dc;
    static const unsigned char kKey[112] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    qvfuzz::GuardedRoom room(arg & 0x3F);
    uint64_t outLen = room.room();
    unsigned char* outBuf = (arg & 0x40) ? room.data() : nullptr;
    uint32_t ret = 0;
    uint16_t handle = 0;
    void* h = key.h;
    const uint32_t hashId = kHashIds[arg & 3];
    const uint32_t padding = (arg >> 2) & 1;
    // The signer's identity for the digest initialisations, or none.
    const unsigned char* signer = (arg & 0x08) ? kKey : nullptr;
    switch (op % 32) {
    case 0:
        ret = api.importSessionKey(h, &dc, 1, 2, 0x401, 0, 0, kKey, 16, &handle);
        ret = api.importSessionKey_v2(h, &dc, 1, 2, 0x401, 0x00040100, 256, kKey, 64, &handle);
        break;
    case 1: ret = api.importSessionKey(h, &dc, 1, 2, 0x401, 1, 256, kKey, sizeof(kKey), &handle); break;
    case 2: ret = api.importSymmKey(h, &dc, 1, 2, 0x401, kKey, 16, &handle); break;
    case 3: ret = api.setSymmKey(h, &dc, 1, 2, 0x401, kKey, 16, &handle); break;
    case 4: ret = api.encrypt(h, &dc, 1, 2, 3, kKey, 16, outBuf, &outLen); break;
    case 5: ret = api.decryptFinal(h, &dc, 1, 2, 3, nullptr, 0, outBuf, &outLen); break;
    case 6: ret = api.digest(h, &dc, hashId, kKey, 16, outBuf, &outLen); break;
    case 7: ret = api.macFinal(h, &dc, 1, 2, 3, kKey, 16, outBuf, &outLen); break;
    case 8:
        ret = api.hmacInit(h, &dc, 1, 2, 3, hashId);
        ret = api.hmacFinal(h, &dc, 1, 2, 3, kKey, 16, outBuf, &outLen);
        break;
    case 9: ret = api.extSymmKeyDecrypt(h, &dc, 0x401, kKey, 16, kKey, 16, padding, kKey, 32, outBuf, &outLen); break;
    case 10: ret = api.encryptInit(h, &dc, 1, 2, 3, 0x402, kKey, 16, padding, 128, kKey, arg & 0x1F); break;
    case 11: ret = api.encryptUpdate(h, &dc, 1, 2, 3, kKey, 32, outBuf, &outLen); break;
    case 12: ret = api.encryptFinal(h, &dc, 1, 2, 3, nullptr, 0, outBuf, &outLen); break;
    case 13:
        ret = api.decryptInit(h, &dc, 1, 2, 3, 0x402, kKey, 16, padding, 128, kKey, arg & 0x1F, kKey + 16, 8);
        break;
    case 14: ret = api.decrypt(h, &dc, 1, 2, 3, kKey, 32, outBuf, &outLen); break;
    case 15: ret = api.decryptUpdate(h, &dc, 1, 2, 3, kKey, 32, outBuf, &outLen); break;
    case 16: ret = api.digestInit(h, &dc, hashId, 256, signer, 64, kKey, 16); break;
    case 17: ret = api.digestUpdate(h, &dc, kKey, 48); break;
    case 18: ret = api.digestFinal(h, &dc, hashId, (arg & 0x08) ? kKey : nullptr, 16, outBuf, &outLen); break;
    case 19: ret = api.macInit(h, &dc, 1, 2, 3, 0x402, kKey, 16, padding, 0); break;
    case 20: ret = api.mac(h, &dc, 1, 2, 3, kKey, 32, outBuf, &outLen); break;
    case 21: ret = api.macUpdate(h, &dc, 1, 2, 3, kKey, 32); break;
    case 22:
        ret = api.hmacInit(h, &dc, 1, 2, 3, hashId);
        ret = api.hmac(h, &dc, 1, 2, 3, kKey, 16, outBuf, &outLen);
        break;
    case 23: ret = api.hmacUpdate(h, &dc, 1, 2, 3, kKey, 16); break;
    case 24: ret = api.destroySessionKey(h, &dc, 1, 2, 3); break;
    case 25: ret = api.extSymmKeyEncrypt(h, &dc, 0x401, kKey, 16, kKey, 16, padding, kKey, 32, outBuf, &outLen); break;
    case 26: ret = api.extHMAC(h, &dc, hashId, kKey, 16, kKey, 48, outBuf, &outLen); break;
    case 27: ret = api.encryptInit_v2(h, &dc, 1, 2, 3, 0x402, kKey, 16, padding, kKey, arg & 0x1F); break;
    case 28: ret = api.decryptInit_v2(h, &dc, 1, 2, 3, 0x402, kKey, 16, padding, kKey, arg & 0x1F, kKey, 8); break;
    case 29: ret = api.macInit_v2(h, &dc, 1, 2, 3, 0x402, kKey, 16, padding); break;
    case 30: ret = api.digestInit_v2(h, &dc, hashId, 256, signer, 64, kKey, 16); break;
    default:
        ret =
            api.importSessionKey_v2(h, &dc, 1, 2, 0x401, kWrapIds[(arg & 0x3F) % 3], 256, kKey, sizeof(kKey), &handle);
        break;
    }
    // Whatever came back stays within the caller's buffer.
    if (outBuf != nullptr) qvfuzz::CheckReported(ret, outLen, room.room());
    room.Check();
    return 0;
}
