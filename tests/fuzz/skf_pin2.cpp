// Smart-key replies of the second-version queries and the secure-messaging
// operations: the container and converted device-information parsers on a
// reply as it came, then getContainerInfo, getDevInfo_v2, a PIN change or
// unlock, verifyPin_v2, the device-authentication key change or
// exportPublicKey_v2 of the serial binding, each command answered by the
// next scripted reply (fuzz_support.h): framed, noisy, cut short, encrypted,
// silent, ...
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
    switch (op % 8) {
    case 0: (void)api.getContainerInfo(h, &dc, 1, kKey, 4, &container); break;
    case 1: (void)api.getContainerInfo_v2(h, &dc, 1, kKey, 4, &container); break;
    case 2: (void)api.getDevInfo_v2(h, &dc, &dev); break;
    case 3: (void)api.changePin(h, &dc, 1, 1, kKey, pinLen, kKey, 16 - pinLen); break;
    case 4: (void)api.unlockPin_v2(h, &dc, 1, kKey, pinLen, kKey, pinLen); break;
    case 5: (void)api.verifyPin_v2(h, &dc, 1, 1, kKey, pinLen); break;
    case 6: (void)api.changeDevAuthKey(h, &dc, 0x401, kKey, 16, kKey, 16); break;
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
