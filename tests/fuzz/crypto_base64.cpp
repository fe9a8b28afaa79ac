// Base64: decoding any text with the two-call length rule, and the round
// trip of any bytes through encoding and decoding.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/DeviceIo/CommUtility/alg_hash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char* text = reinterpret_cast<const char*>(data);

    uint64_t need = 0;
    // A null output asks only for the decoded length; text that fails to decode skips to the round
    // trip.
    if (CommUtil_DecodeBase64(text, size, nullptr, &need) == CommUtilRet::OK) {
        if (need > 0) {
            std::vector<uint8_t> shortOut(need);
            // A capacity one below the need, such as 2 for a need of 3, must fail with
            // BUFFER_TOO_SMALL.
            uint64_t len = need - 1;
            if (CommUtil_DecodeBase64(text, size, shortOut.data(), &len) != CommUtilRet::BUFFER_TOO_SMALL) abort();
        }
        // The buffer has a spare byte, but the capacity offered is exactly need, and the length
        // returned must equal it.
        std::vector<uint8_t> out(need + 1);
        uint64_t len = need;
        if (CommUtil_DecodeBase64(text, size, out.data(), &len) != CommUtilRet::OK || len != need) abort();
    }

    // Encoded and decoded again, the bytes come back unchanged.
    uint64_t textLen = 0;
    if (CommUtil_EncodeBase64(data, size, nullptr, &textLen) != CommUtilRet::OK) abort();
    std::vector<char> encoded(textLen);
    if (CommUtil_EncodeBase64(data, size, encoded.data(), &textLen) != CommUtilRet::OK) abort();
    // The encoded length counts a trailing terminator, so for 3 input bytes the four characters
    // and the terminator make textLen 5.
    if (textLen == 0 || encoded[textLen - 1] != '\0' || strlen(encoded.data()) != textLen - 1) abort();
    std::vector<uint8_t> back(size);
    uint64_t backLen = back.size();
    // The terminator is left out of the decoder's input, and the output capacity is exactly the
    // original size.
    if (CommUtil_DecodeBase64(encoded.data(), textLen - 1, back.data(), &backLen) != CommUtilRet::OK) abort();
    if (backLen != size || memcmp(back.data(), data, size) != 0) abort();
    return 0;
}
