// Elliptic-curve decoders on every curve: points (plain and compressed),
// point sums, the infinity test, signature checks and public-key recovery,
// with every field taken from the input. A point is either the input's bytes
// or the public key of a scalar from the input, so that the fuzzer reaches
// points on the curve.
#include <cstdlib>
#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/DeviceIo/CommUtility/ec/alg_ec.h"
#include "fuzz_support.h"

using qvfuzz::Bytes;

namespace {

Bytes Point(uint32_t curve, qvfuzz::Input& in, bool derived) {
    if (!derived) return in.bytes(64);
    const Bytes scalar = in.bytes(32);
    uint8_t pub[64];
    size_t len = sizeof(pub);
    if (CommUtil_ec_private2public_ex(curve, scalar.data(), scalar.size(), pub, &len) != CommUtilRet::OK) return scalar;
    return Bytes(pub, pub + len);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::Input in(data, size);
    const uint8_t head = in.byte();
    const uint32_t curve = head & 0x03;
    const bool derived = (head & 0x80) != 0;
    // Bits 2-6 pick the case; bit 7 is its flag.
    switch (((head & 0x7F) >> 2) % 7) {
    case 0: {
        // A compressed point that opens is compressed back to the same bytes.
        const Bytes compressed = in.rest();
        uint8_t point[64];
        size_t pointLen = sizeof(point);
        if (CommUtil_ec_compress2point_ex(curve, compressed.data(), compressed.size(), point, &pointLen) !=
            CommUtilRet::OK)
            break;
        uint8_t again[33];
        size_t againLen = sizeof(again);
        if (CommUtil_ec_point2compress_ex(curve, point, pointLen, again, &againLen) != CommUtilRet::OK) abort();
        if (againLen != compressed.size() || memcmp(again, compressed.data(), againLen) != 0) abort();
        break;
    }
    case 1: {
        // A point that compresses opens again to itself.
        const Bytes point = derived ? Point(curve, in, true) : in.rest();
        uint8_t compressed[33];
        size_t compressedLen = sizeof(compressed);
        if (CommUtil_ec_point2compress_ex(curve, point.data(), point.size(), compressed, &compressedLen) !=
            CommUtilRet::OK)
            break;
        uint8_t back[64];
        size_t backLen = sizeof(back);
        if (CommUtil_ec_compress2point_ex(curve, compressed, compressedLen, back, &backLen) != CommUtilRet::OK) abort();
        if (backLen != point.size() || memcmp(back, point.data(), backLen) != 0) abort();
        break;
    }
    case 2: {
        const Bytes a = Point(curve, in, derived);
        const Bytes b = derived ? Point(curve, in, true) : in.rest();
        uint8_t sum[64];
        size_t sumLen = in.byte() & 1 ? sizeof(sum) : 10;
        CommUtil_ec_point_add_ex(curve, a.data(), a.size(), b.data(), b.size(), sum, &sumLen);
        break;
    }
    case 3: {
        const Bytes point = derived ? Point(curve, in, true) : in.rest();
        CommUtil_ec_point_is_infinity_ex(curve, point.data(), point.size());
        break;
    }
    case 4: {
        const uint32_t recoveryId = in.byte();
        const Bytes digest = in.bytes(32);
        const Bytes sig = in.rest();
        uint8_t pub[64];
        size_t pubLen = sizeof(pub);
        CommUtil_ec_recover_public_ex(curve, recoveryId, digest.data(), digest.size(), sig.data(), sig.size(), pub,
                                      &pubLen);
        break;
    }
    case 5: {
        const Bytes pub = Point(curve, in, derived);
        const Bytes digest = in.run(256);
        const Bytes sig = in.rest();
        CommUtil_ec_verify_signature_ex(curve, pub.data(), pub.size(), digest.data(), digest.size(), sig.data(),
                                        sig.size());
        break;
    }
    case 6: {
        const Bytes sig = in.rest();
        CommUtil_Inner_ec_is_canonical(sig.data(), sig.size());
        break;
    }
    }
    return 0;
}
