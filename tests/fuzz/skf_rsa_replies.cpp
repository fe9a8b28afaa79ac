// Smart-key RSA replies: the private-key decoder and the session-key export
// reader on a reply as it came, then genExtRSAKey and RSAExportSessionKey of
// the serial binding over scripted replies (fuzz_support.h).
//
// Input: an operation byte, a bit length (u16), the reply for the decoders as
// a run, then the scripted replies; their bodies are APDU answers (data, then
// SW1 SW2).
#include <cstring>
#include <deque>
#include <vector>

#include "COSAPI/skf/SKFBindings.h"
#include "COSAPI/skf/SKFRsaKey.h"
#include "fuzz_support.h"

using qvfuzz::Bytes;

namespace {

constexpr size_t kMaxReplies = 2;

void Decode(const Bytes& reply, uint16_t bits) {
    const unsigned char* data = reply.empty() ? nullptr : reply.data();
    _COSAPI_SKF_RSAPRIVATEKEYBLOB key;
    memset(&key, 0, sizeof(key));
    if (SKF_ParseRSAPrivateKey(data, reply.size(), bits, &key) == 0) {
        SKFBody wire;
        SKFBodyWriter w = wire.writer();
        if (SKF_BuildRSAPrivateKey(key, w) == 0 && wire.size() != SKF_RSAPrivateKeyWireLen(bits)) __builtin_trap();
    }
    uint16_t handle = 0;
    const unsigned char* wrapped = nullptr;
    uint64_t wrappedLen = 0;
    if (SKF_ParseRSASessionKeyReply(data, reply.size(), &handle, &wrapped, &wrappedLen) == 0 && wrappedLen > 0)
        (void)(wrapped[0] + wrapped[wrappedLen - 1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static qvfuzz::ScriptedLine line;
    qvfuzz::Input in(data, size);
    const uint8_t op = in.byte();
    const uint16_t bits = in.u16();
    Decode(in.run(4096), bits);

    std::deque<Bytes> replies;
    while (!in.empty() && replies.size() < kMaxReplies) replies.push_back(qvfuzz::NextReply(in));
    line.Script(std::move(replies));

    BaseAPIEx_SerialFPModule sender;
    SKFAPI_SKFSerial api(&sender);
    _cosDeviceContext dc;
    memset(&dc, 0, sizeof(dc));
    dc.timeoutFlag = 1;
    dc.timeoutMs = 10;
    static const unsigned char kPub[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned char out[300];
    uint64_t outLen = (op >> 2) % sizeof(out);
    if (op & 1) {
        _COSAPI_SKF_RSAPRIVATEKEYBLOB key;
        memset(&key, 0, sizeof(key));
        (void)api.genExtRSAKey(line.handle(), &dc, bits % 4200, &key);
    } else {
        uint16_t handle = 0;
        (void)api.RSAExportSessionKey(line.handle(), &dc, 1, 2, 0x401, bits, kPub, sizeof(kPub),
                                      (op & 2) ? out : nullptr, &outLen, &handle);
    }
    return 0;
}
