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
#include <cstring>
#include <deque>
#include <vector>

#include "COSAPI/skf/SKFBindings.h"
#include "COSAPI/skf/SKFRecords.h"
#include "fuzz_support.h"

using qvfuzz::Bytes;

namespace {

constexpr size_t kMaxReplies = 4;

void ParseRecords(const Bytes& reply) {
    const unsigned char* data = reply.empty() ? nullptr : reply.data();
    _COSAPI_SKF_DevInfo dev;
    _COSAPI_SKF_ContainerInfo container;
    (void)SKF_ParseDevInfoHostOrder(data, reply.size(), &dev);
    (void)SKF_ParseContainerInfo(data, reply.size(), &container);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static qvfuzz::ScriptedLine line;
    qvfuzz::Input in(data, size);
    const uint8_t op = in.byte();
    ParseRecords(in.run(1024));

    std::deque<Bytes> replies;
    while (!in.empty() && replies.size() < kMaxReplies) replies.push_back(qvfuzz::NextReply(in));
    line.Script(std::move(replies));

    BaseAPIEx_SerialFPModule sender;
    // With a key block in force the first versions' frames go encrypted.
    if (op & 0x80) {
        if (sender.m_cmdCryptParam.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, qvfuzz::kSm4Key.data(),
                                              qvfuzz::kSm4Key.size(), qvfuzz::kSm4Iv.data(),
                                              qvfuzz::kSm4Iv.size()) == 0)
            sender.m_pCurCryptParam = &sender.m_cmdCryptParam;
    }
    SKFAPI_SKFSerial api(&sender);
    _cosDeviceContext dc;
    memset(&dc, 0, sizeof(dc));
    dc.timeoutFlag = 1;
    dc.timeoutMs = 10;
    static const unsigned char kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                           0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    const uint64_t pinLen = (op >> 3) % 17;
    _COSAPI_SKF_DevInfo dev;
    _COSAPI_SKF_ContainerInfo container;
    switch (op % 8) {
    case 0: (void)api.getContainerInfo(line.handle(), &dc, 1, kKey, 4, &container); break;
    case 1: (void)api.getContainerInfo_v2(line.handle(), &dc, 1, kKey, 4, &container); break;
    case 2: (void)api.getDevInfo_v2(line.handle(), &dc, &dev); break;
    case 3: (void)api.changePin(line.handle(), &dc, 1, 1, kKey, pinLen, kKey, 16 - pinLen); break;
    case 4: (void)api.unlockPin_v2(line.handle(), &dc, 1, kKey, pinLen, kKey, pinLen); break;
    case 5: (void)api.verifyPin_v2(line.handle(), &dc, 1, 1, kKey, pinLen); break;
    case 6: (void)api.changeDevAuthKey(line.handle(), &dc, 0x401, kKey, 16, kKey, 16); break;
    default: {
        uint32_t alg = 0;
        uint32_t bits = 0;
        unsigned char key[600];
        uint64_t keyLen = (op & 0x40) ? sizeof(key) : 64;
        (void)api.exportPublicKey_v2(line.handle(), &dc, 1, 2, 1, &alg, &bits, (op & 0x20) ? key : nullptr, &keyLen);
        break;
    }
    }
    return 0;
}
