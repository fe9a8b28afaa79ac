// Smart-key RSA replies: the private-key decoder and the session-key export
// reader on a reply as it came, then genExtRSAKey and RSAExportSessionKey of
// the serial binding over scripted replies (fuzz_support.h).
//
// Input: an operation byte, a bit length (u16), the reply for the decoders as
// a run, then the scripted replies; their bodies are APDU answers (data, then
// SW1 SW2).
#include <cstring>
#include <vector>

#include "COSAPI/skf/SKFRsaKey.h"
#include "skf_fuzz_support.h"

using qvfuzz::Bytes;

namespace {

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
    qvfuzz::Input in(data, size);
    const uint8_t op = in.byte();
    const uint16_t bits = in.u16();
    Decode(in.run(4096), bits);

    qvfuzz::SerialSKF skf(in, 2, false);
    SKFAPI_SKFSerial& api = skf.api;
    _cosDeviceContext& dc = skf.dc;
    static const unsigned char kPub[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned char out[300];
    uint64_t outLen = (op >> 2) % sizeof(out);
    if (op & 1) {
        _COSAPI_SKF_RSAPRIVATEKEYBLOB key;
        memset(&key, 0, sizeof(key));
        (void)api.genExtRSAKey(skf.h, &dc, bits % 4200, &key);
    } else {
        uint16_t handle = 0;
        (void)api.RSAExportSessionKey(skf.h, &dc, 1, 2, 0x401, bits, kPub, sizeof(kPub), (op & 2) ? out : nullptr,
                                      &outLen, &handle);
    }
    return 0;
}
