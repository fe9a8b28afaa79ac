/*
 * Sends a firmware image to an encrypted-block loader. transfer builds the 3DES block key once and
 * encrypts each block of at most 4096 plain bytes into one reused command buffer behind a
 * seven-byte header. It hands each command to the caller's sender, then sends a closing command
 * with the SHA-256 digest of the whole plain image. Any failure ends the transfer at once.
 */
#include "COSAPI/device/FPLoaderBlocks.h"

#include <cstring>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/DeviceIo/CommUtility/alg_cipher.h"
#include "COSAPI/DeviceIo/CommUtility/alg_hash.h"
#include "COSAPI/device/DevAPI.h"
#include "COSAPI/device/FPLoaderDefaults.h"

namespace {

// p1 marks the first, middle or last block, or the closing command; the closing command's p2 and
// trailing data byte are both 1.
constexpr unsigned char kClass = 0xE0;
constexpr unsigned char kInsTransfer = 0x02;
constexpr unsigned char kFirstBlock = 0x00;
constexpr unsigned char kMiddleBlock = 0x01;
constexpr unsigned char kLastBlock = 0x02;
constexpr unsigned char kClosing = 0x03;
constexpr unsigned char kClosingP2 = 0x01;
constexpr unsigned char kClosingTrailer = 0x01;

void putHeader(unsigned char* out, unsigned char ins, unsigned char p1, unsigned char p2, size_t dataLength) {
    out[0] = kClass;
    out[1] = ins;
    out[2] = p1;
    out[3] = p2;
    // Byte 4 is always zero and the length goes low byte first: 4104 gives 08 10, and the closing
    // command's 33 data bytes give 21 00.
    out[4] = 0x00;
    out[5] = static_cast<unsigned char>(dataLength & 0xFF);
    out[6] = static_cast<unsigned char>((dataLength >> 8) & 0xFF);
}

}  // namespace

const unsigned char FPLoaderBlocks::kVersionQuery[kCommandHeaderLength] = {kClass, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};

uint32_t FPLoaderBlocks::buildBlockKey(unsigned char key[kBlockKeyLength]) {
    SecretArray<sizeof(FPLoaderDefaults::kKeyValue)> plain;
    uint64_t plainLen = plain.size();
    uint32_t ret = CommUtil_3des_ede3_ecb(FPLoaderDefaults::kKeyKey, sizeof(FPLoaderDefaults::kKeyKey),
                                          FPLoaderDefaults::kKeyValue, sizeof(FPLoaderDefaults::kKeyValue), plain.bytes,
                                          &plainLen, 0, 0);
    if (ret != 0) {
        return COSCommon_CommUtilRetConvert(ret);
    }
    if (plainLen != plain.size()) {
        return COSRet::CRYPTO_FAIL;
    }
    // The decrypted value must be exactly 16 bytes; its first 8 bytes are appended after all 16,
    // giving K1 K2 K1.
    std::memcpy(key, plain.bytes, 16);
    std::memcpy(key + 16, plain.bytes, 8);
    return COSRet::OK;
}

uint32_t FPLoaderBlocks::transfer(const unsigned char* image, unsigned long length, COSAPI_ProgressCallback callback,
                                  void* userData, const Sender& send) {
    if (length > 0 && image == nullptr) {
        return COSRet::ARGUMENTBAD;
    }
    SecretArray<kBlockKeyLength> key;
    uint32_t ret = buildBlockKey(key.bytes);
    if (ret != COSRet::OK) {
        return ret;
    }

    // One command buffer, reused for every block.
    unsigned char command[kCommandHeaderLength + kCipherBufferSize];
    unsigned long done = 0;
    bool first = true;
    while (done < length) {
        DevAPI::reportProgress(callback, userData, done, length);
        unsigned long left = length - done;
        unsigned char p1;
        size_t size;
        // Cutting 10000 bytes gives first 4096, middle 4096, last 1808. A rest of exactly 4096
        // goes as a middle block, so 8192 bytes give first and middle and no last block; 4096
        // bytes or fewer give one first block.
        if (first) {
            p1 = kFirstBlock;
            size = left < kBlockSize ? left : kBlockSize;
        } else if (left > kBlockSize - 1) {
            p1 = kMiddleBlock;
            size = kBlockSize;
        } else {
            p1 = kLastBlock;
            size = left;
        }
        first = false;

        // cipherLen enters as the room after the header and returns as the cipher length, which
        // the header then carries.
        uint64_t cipherLen = kCipherBufferSize;
        ret = CommUtil_3des_ede3_ecb(key.bytes, key.size(), image + done, size, command + kCommandHeaderLength,
                                     &cipherLen, 1, 1);
        if (ret != 0) {
            return COSCommon_CommUtilRetConvert(ret);
        }
        putHeader(command, kInsTransfer, p1, 0x00, cipherLen);
        ret = send(command, kCommandHeaderLength + cipherLen);
        if (ret != COSRet::OK) {
            return ret;
        }
        done += size;
    }

    unsigned char closing[kCommandHeaderLength + kDigestLength + 1];
    uint64_t digestLen = kDigestLength;
    static const unsigned char kEmpty = 0;
    // With no data the digest reads from a static byte, never from the image pointer, which may
    // then be null.
    ret = CommUtil_sha256(length > 0 ? image : &kEmpty, length, closing + kCommandHeaderLength, &digestLen);
    if (ret != 0) {
        return COSCommon_CommUtilRetConvert(ret);
    }
    putHeader(closing, kInsTransfer, kClosing, kClosingP2, kDigestLength + 1);
    closing[kCommandHeaderLength + kDigestLength] = kClosingTrailer;
    ret = send(closing, sizeof(closing));
    if (ret != COSRet::OK) {
        return ret;
    }
    DevAPI::reportProgress(callback, userData, length, length);
    return COSRet::OK;
}
