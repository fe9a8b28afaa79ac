// Smart-key replies of the second-version queries and the secure-messaging
// operations: the container and converted device-information parsers on a
// reply as it came, then getContainerInfo, getDevInfo_v2, a PIN change or
// unlock (both versions), verifyPin_v2, the device-authentication key change
// (sealed, second version or plain), the device authentication, the label,
// the secure-state reset or exportPublicKey_v2 of the serial binding, each
// command answered by the next scripted reply (fuzz_support.h): framed,
// noisy, cut short, encrypted, silent, ...
//
// Input: an operation byte, the reply for the parsers as a run, then the
// scripted replies; their bodies are APDU answers (data, then SW1 SW2).
#include <vector>

#include "COSAPI/skf/SKFRecords.h"
#include "skf_fuzz_support.h"

using qvfuzz::Bytes;

namespace {

void ParseRecords(const Bytes& reply) {
    const unsigned char* data = reply.empty() ? nullptr : reply.data();
    _COSAPI_SKF_DevInfo dev;
    _COSAPI_SKF_ContainerInfo container;
    (void)SKF_ParseDevInfoHostOrder(data, reply.size(), &dev);
    (void)SKF_ParseContainerInfo(data, reply.size(), &container);
}

void Operate(qvfuzz::SerialSKF& key, uint8_t op) {
    SKFAPI_SKFSerial& api = key.api;
    _cosDeviceContext& dc = key.dc;
    void* h = key.h;
    const unsigned char* kKey = qvfuzz::kSm4Key.data();
    const uint64_t pinLen = (op >> 3) % 17;
    _COSAPI_SKF_DevInfo dev;
    _COSAPI_SKF_ContainerInfo container;
    // devAuth's key families (SM1, SM4, SSF33) and one it refuses.
    static const uint32_t kAuthAlgs[] = {0x101, 0x401, 0x201, 0x2001};
    switch (op % 15) {
    case 0: (void)api.getContainerInfo(h, &dc, 1, kKey, 4, &container); break;
    case 1: (void)api.getContainerInfo_v2(h, &dc, 1, kKey, 4, &container); break;
    case 2: (void)api.getDevInfo_v2(h, &dc, &dev); break;
    case 3: (void)api.changePin(h, &dc, 1, 1, kKey, pinLen, kKey, 16 - pinLen); break;
    case 4: (void)api.unlockPin_v2(h, &dc, 1, kKey, pinLen, kKey, pinLen); break;
    case 5: (void)api.verifyPin_v2(h, &dc, 1, 1, kKey, pinLen); break;
    case 6: (void)api.changeDevAuthKey(h, &dc, 0x401, kKey, 16, kKey, 16); break;
    case 7: (void)api.changePin_v2(h, &dc, (op >> 7) & 1, 1, kKey, pinLen, kKey, 16 - pinLen); break;
    case 8: (void)api.unlockPin(h, &dc, 1, kKey, pinLen, kKey, pinLen); break;
    case 9: (void)api.changeDevAuthKey_V2(h, &dc, kAuthAlgs[(op >> 4) & 3], kKey, 16, kKey, (op & 0x40) ? 4 : 3); break;
    case 10: (void)api.changeDevAuthKey_Plain(h, &dc, kKey, pinLen); break;
    case 11: (void)api.devAuth(h, &dc, kAuthAlgs[(op >> 4) & 3], kKey, 16); break;
    case 12: {
        static const unsigned char kLabel[33] = "label";
        (void)api.setLabel(h, &dc, kLabel, pinLen * 2 + 1);
        break;
    }
    case 13: (void)api.clearSecureState(h, &dc, 1); break;
    default: {
        uint32_t alg = 0;
        uint32_t bits = 0;
        unsigned char out[600];
        uint64_t keyLen = (op & 0x40) ? sizeof(out) : 64;
        (void)api.exportPublicKey_v2(h, &dc, 1, 2, 1, &alg, &bits, (op & 0x20) ? out : nullptr, &keyLen);
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::RunRecordTarget(data, size, ParseRecords, Operate);
    return 0;
}
