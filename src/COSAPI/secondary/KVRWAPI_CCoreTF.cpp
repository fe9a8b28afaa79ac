/*
 * Key store operations of the TF-card key, each sent as one or more commands through
 * CCoreTF_Exchange. A command carries an instruction byte, P1, P2 and the reply length expected,
 * or kCCoreTFAnyReply when any length is taken. Each method checks the device and its arguments
 * before sending. Outputs reach the caller through CCoreTF_HandOut under the two-call rule. Cipher
 * input and certificates go as a set-up command followed by chunks of at most kChunkLen, the last
 * marked P1_LAST. Key material and cipher results are held in SecretBytes.
 */
#include "COSAPI/secondary/KVRWAPI_CCoreTF.h"

#include <algorithm>
#include <cstring>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/secondary/CCoreTFExchange.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"

namespace {

enum : uint8_t {
    INS_KEY_ID = 0x42,
    INS_KEY_LOADED = 0x46,
    INS_GEN_KEY_PAIR = 0x48,
    INS_EXPORT_PUBKEY = 0x4A,
    INS_IMPORT_MAIN_KEY = 0x4C,
    INS_IMPORT_WORK_KEY = 0x4E,
    INS_ENCRYPT = 0x50,
    INS_DECRYPT = 0x52,
    INS_DESTROY = 0x54,
    INS_WHO_AM_I = 0x56,
    INS_WRITE_CERT = 0x82,
    INS_READ_CERT = 0x84,
    INS_DELETE_CERT = 0x86,
    INS_FREE_SPACE = 0x88,
    INS_FLASH_ID = 0x92,
};
enum : uint8_t {
    P1_SETUP = 0x00,
    P1_MORE = 0x01,
    P1_LAST = 0x02,
};

constexpr uint32_t kKeyBlockLen = 16;
constexpr unsigned char kMainKeyTag = 0x10;
constexpr int kDestroyRounds = 4;

// Key slots 1 to 3. The index travels as P1, or as the single data byte of genKeyPair.
bool keyIndexOk(uint32_t index) {
    return index >= 1 && index <= 3;
}

// Algorithm codes taken by both imports and sent as P2; genKeyPair checks its own codes.
bool keyAlgorithmOk(uint32_t algorithm) {
    return algorithm == 1 || algorithm == 2;
}

// Public key replies by key type: the type byte and the key.
bool pubKeyLengthOk(uint8_t type, uint64_t length) {
    // length is the whole reply, type byte included, so a type 2 key is 64 bytes. Any other type
    // passes at any length.
    if (type == 1) return length == 129 || length == 145 || length == 257;
    if (type == 2) return length == 65;
    return true;
}

}  // namespace

// Sends the command with no data and hands the whole reply out. An exchange failure returns before
// the caller's buffer or length is written.
uint32_t KVRWAPI_CCoreTF::readOut(void* hDev, void* ctx, const CCoreTFCommand& command, unsigned char* out,
                                  uint32_t* length) {
    CmdSet_UKeyEx reply;
    uint32_t ret = CCoreTF_Exchange(m_sender, hDev, ctx, command, nullptr, 0, &reply);
    if (ret != COSRet::OK) return ret;
    return CCoreTF_HandOut(reply.m_inData, reply.m_inDataLen, out, length);
}

uint32_t KVRWAPI_CCoreTF::getKeyID(void* hDev, void* ctx, uint32_t keyIndex, unsigned char* out, uint32_t* length) {
    uint32_t ret = checkReady(length);
    if (ret != COSRet::OK) return ret;
    if (!keyIndexOk(keyIndex)) return COSRet::ARGUMENTBAD;
    return readOut(hDev, ctx, {INS_KEY_ID, static_cast<uint8_t>(keyIndex), 0x00, kCCoreTFAnyReply}, out, length);
}

uint32_t KVRWAPI_CCoreTF::keyLoaded(void* hDev, void* ctx, uint32_t keyIndex, unsigned char* out) {
    uint32_t ret = checkReady(out);
    if (ret != COSRet::OK) return ret;
    if (!keyIndexOk(keyIndex)) return COSRet::ARGUMENTBAD;
    CmdSet_UKeyEx reply;
    // The expected reply length 2 goes with the command, and the two bytes are copied to out as
    // they came.
    ret = CCoreTF_Exchange(m_sender, hDev, ctx, {INS_KEY_LOADED, static_cast<uint8_t>(keyIndex), 0x00, 2}, nullptr, 0,
                           &reply);
    if (ret != COSRet::OK) return ret;
    memcpy(out, reply.m_inData, 2);
    return COSRet::OK;
}

uint32_t KVRWAPI_CCoreTF::genKeyPair(void* hDev, void* ctx, uint32_t keyIndex, uint32_t algorithm, uint32_t bits) {
    uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    if (!keyIndexOk(keyIndex)) return COSRet::ARGUMENTBAD;
    uint8_t p1 = 0;
    uint8_t p2 = 0;
    // Algorithm 1 takes only 256 bits (P1 2, P2 0). Algorithm 0 takes 1024, 1152 or 2048 bits as
    // P1 1 with P2 0, 1 or 2, so 1152 sends P1 1, P2 1. Any other pair is refused before sending.
    if (algorithm == 1 && bits == 256) {
        p1 = 2;
    } else if (algorithm == 0 && (bits == 1024 || bits == 1152 || bits == 2048)) {
        p1 = 1;
        p2 = bits == 1024 ? 0 : bits == 1152 ? 1 : 2;
    } else {
        return COSRet::ARGUMENTBAD;
    }
    // The key slot goes as the only data byte, not as P1.
    const unsigned char data[1] = {static_cast<unsigned char>(keyIndex)};
    CmdSet_UKeyEx reply;
    return CCoreTF_Exchange(m_sender, hDev, ctx, {INS_GEN_KEY_PAIR, p1, p2, kCCoreTFAnyReply}, data, sizeof(data),
                            &reply);
}

uint32_t KVRWAPI_CCoreTF::exportPubKey(void* hDev, void* ctx, uint32_t keyIndex, unsigned char* out, uint32_t* length) {
    uint32_t ret = checkReady(length);
    if (ret != COSRet::OK) return ret;
    if (!keyIndexOk(keyIndex)) return COSRet::ARGUMENTBAD;
    CmdSet_UKeyEx reply;
    ret = CCoreTF_Exchange(m_sender, hDev, ctx,
                           {INS_EXPORT_PUBKEY, static_cast<uint8_t>(keyIndex), 0x00, kCCoreTFAnyReply}, nullptr, 0,
                           &reply);
    if (ret != COSRet::OK) return ret;
    // The first byte is the key type; the rest is the key, handed out without that byte.
    ByteReader r(reply.m_inData, reply.m_inDataLen);
    const uint8_t type = r.u8();
    uint64_t keyLen = 0;
    const unsigned char* key = r.rest(&keyLen);
    // A reply without its type byte has no key.
    if (!r.ok() || !pubKeyLengthOk(type, reply.m_inDataLen)) return COSRet::IN_DATA_INVALID;
    return CCoreTF_HandOut(key, keyLen, out, length);
}

uint32_t KVRWAPI_CCoreTF::importMainKey(void* hDev, void* ctx, const unsigned char* keyId, const unsigned char* key,
                                        uint32_t keyLen, uint32_t blockLen, uint32_t algorithm) {
    uint32_t ret = checkReady(keyId, key);
    if (ret != COSRet::OK) return ret;
    // blockLen must be 16 but is never sent; keyLen only has to be nonzero.
    if (keyLen == 0 || blockLen != kKeyBlockLen || !keyAlgorithmOk(algorithm)) return COSRet::ARGUMENTBAD;
    SecretBytes data;
    // The data is the 13-byte identifier, the tag 0x10, then the key, so a 16-byte key makes 30
    // bytes. An allocation failure returns before anything is sent.
    ret = COSAPI_TryAlloc([&] {
        data.assign(keyId, keyId + kKeyIdLen);
        data.push_back(kMainKeyTag);
        data.insert(data.end(), key, key + keyLen);
    });
    if (ret != COSRet::OK) return ret;
    CmdSet_UKeyEx reply;
    return CCoreTF_Exchange(m_sender, hDev, ctx,
                            {INS_IMPORT_MAIN_KEY, 0x00, static_cast<uint8_t>(algorithm), kCCoreTFAnyReply}, data.data(),
                            data.size(), &reply);
}

uint32_t KVRWAPI_CCoreTF::importWorkKey(void* hDev, void* ctx, const unsigned char* keyId,
                                        const unsigned char* keyBlock, uint32_t keyLen, uint32_t blockLen,
                                        uint32_t algorithm, uint8_t param1, uint8_t param2) {
    uint32_t ret = checkReady(keyId, keyBlock);
    if (ret != COSRet::OK) return ret;
    // Both lengths must be 16, and neither is sent.
    if (keyLen != kKeyBlockLen || blockLen != kKeyBlockLen || !keyAlgorithmOk(algorithm)) return COSRet::ARGUMENTBAD;
    SecretBytes data;
    // The data is the 13-byte identifier, the 16-byte key block, then param1 and param2: 31 bytes,
    // with the algorithm as P2.
    ret = COSAPI_TryAlloc([&] {
        data.assign(keyId, keyId + kKeyIdLen);
        data.insert(data.end(), keyBlock, keyBlock + kKeyBlockLen);
        data.push_back(param1);
        data.push_back(param2);
    });
    if (ret != COSRet::OK) return ret;
    CmdSet_UKeyEx reply;
    return CCoreTF_Exchange(m_sender, hDev, ctx,
                            {INS_IMPORT_WORK_KEY, 0x00, static_cast<uint8_t>(algorithm), kCCoreTFAnyReply}, data.data(),
                            data.size(), &reply);
}

// Sends the set-up command with setupP2, then the data in pieces of at most kChunkLen, each taken
// from offset length minus remaining with P2 0. With length 2*kChunkLen + 10 it sends P1_MORE,
// P1_MORE, then P1_LAST with 10 bytes; a zero length sends the set-up alone. The first failure,
// whether of an exchange or of appending to collected, ends the loop and is returned. collected
// gathers each data reply's bytes in order; the set-up reply is not kept.
uint32_t KVRWAPI_CCoreTF::chunked(void* hDev, void* ctx, uint8_t ins, uint8_t setupP2, const unsigned char* setup,
                                  uint64_t setupLen, const unsigned char* data, uint64_t length,
                                  SecretBytes* collected) {
    CmdSet_UKeyEx reply;
    uint32_t ret =
        CCoreTF_Exchange(m_sender, hDev, ctx, {ins, P1_SETUP, setupP2, kCCoreTFAnyReply}, setup, setupLen, &reply);
    for (uint64_t remaining = length; ret == COSRet::OK && remaining > 0;) {
        const uint64_t chunk = std::min(remaining, kChunkLen);
        const uint8_t p1 = chunk == remaining ? P1_LAST : P1_MORE;
        ret = CCoreTF_Exchange(m_sender, hDev, ctx, {ins, p1, 0x00, kCCoreTFAnyReply}, data + (length - remaining),
                               chunk, &reply);
        if (ret == COSRet::OK && collected != nullptr) {
            ret = COSAPI_TryAlloc(
                [&] { collected->insert(collected->end(), reply.m_inData, reply.m_inData + reply.m_inDataLen); });
        }
        remaining -= chunk;
    }
    return ret;
}

uint32_t KVRWAPI_CCoreTF::cipher(void* hDev, void* ctx, uint8_t ins, const unsigned char* data, uint32_t length,
                                 const unsigned char* keyId, unsigned char* out, uint32_t* outLen) {
    uint32_t ret = checkReady(keyId, data, outLen);
    if (ret != COSRet::OK) return ret;
    if (length == 0) return COSRet::ARGUMENTBAD;
    // The set-up command announces the length in 16 bits.
    if (length > kMaxDataLen) return COSRet::DATA_LEN_ERROR;
    unsigned char setup[kKeyIdLen + 2];
    memcpy(setup, keyId, kKeyIdLen);
    // The length follows the identifier, most significant byte first: 300 bytes give 01 2C.
    setup[kKeyIdLen] = static_cast<unsigned char>(length >> 8);
    setup[kKeyIdLen + 1] = static_cast<unsigned char>(length);
    // The card's answers: plain text or cipher text of the caller's data.
    SecretBytes result;
    // The set-up's P2 is 0, and the card's answers to the data commands are joined in order and
    // handed out.
    ret = chunked(hDev, ctx, ins, 0x00, setup, sizeof(setup), data, length, &result);
    if (ret != COSRet::OK) return ret;
    return CCoreTF_HandOut(result.data(), result.size(), out, outLen);
}

uint32_t KVRWAPI_CCoreTF::encryptWithWorkKey(void* hDev, void* ctx, const unsigned char* data, uint32_t length,
                                             const unsigned char* keyId, unsigned char* out, uint32_t* outLen) {
    return cipher(hDev, ctx, INS_ENCRYPT, data, length, keyId, out, outLen);
}

uint32_t KVRWAPI_CCoreTF::decryptWithWorkKey(void* hDev, void* ctx, const unsigned char* data, uint32_t length,
                                             const unsigned char* keyId, unsigned char* out, uint32_t* outLen) {
    return cipher(hDev, ctx, INS_DECRYPT, data, length, keyId, out, outLen);
}

// All four commands go whatever the card answers; the first failure is the
// answer, so that a caller is not told keys are gone that are not.
uint32_t KVRWAPI_CCoreTF::destroySEKey(void* hDev, void* ctx) {
    uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    uint32_t first = COSRet::OK;
    // P1 runs from 0 to 3, one command each with no data.
    for (int p1 = 0; p1 < kDestroyRounds; ++p1) {
        CmdSet_UKeyEx reply;
        ret = CCoreTF_Exchange(m_sender, hDev, ctx, {INS_DESTROY, static_cast<uint8_t>(p1), 0x00, kCCoreTFAnyReply},
                               nullptr, 0, &reply);
        // first takes the first round's code and, once a round fails, keeps that failure while the
        // later rounds still run.
        if (first == COSRet::OK) first = ret;
    }
    return first;
}

uint32_t KVRWAPI_CCoreTF::whoAmI(void* hDev, void* ctx, unsigned char* out, uint32_t* length) {
    uint32_t ret = checkReady(length);
    if (ret != COSRet::OK) return ret;
    CmdSet_UKeyEx reply;
    ret = CCoreTF_Exchange(m_sender, hDev, ctx, {INS_WHO_AM_I, 0x00, 0x00, kCCoreTFAnyReply}, nullptr, 0, &reply);
    if (ret != COSRet::OK) return ret;
    // Replies shorter than kWhoAmIMinLen are refused before any byte is changed.
    if (reply.m_inDataLen < kWhoAmIMinLen) return COSRet::IN_DATA_INVALID;
    // Bytes 9 to 12 are digit values: as characters.
    for (uint64_t i = kWhoAmIMinLen - 4; i < kWhoAmIMinLen; ++i) reply.m_inData[i] += 0x30;
    return CCoreTF_HandOut(reply.m_inData, reply.m_inDataLen, out, length);
}

uint32_t KVRWAPI_CCoreTF::getFlashID(void* hDev, void* ctx, unsigned char* out, uint32_t* length) {
    uint32_t ret = checkReady(length);
    if (ret != COSRet::OK) return ret;
    return readOut(hDev, ctx, {INS_FLASH_ID, 0x00, 0x00, kCCoreTFAnyReply}, out, length);
}

uint32_t KVRWAPI_CCoreTF::writeCert(void* hDev, void* ctx, uint32_t index, const unsigned char* cert, uint32_t length) {
    uint32_t ret = checkReady(cert);
    if (ret != COSRet::OK) return ret;
    if (length == 0) return COSRet::ARGUMENTBAD;
    if (length > kMaxDataLen) return COSRet::DATA_LEN_ERROR;
    // The set-up is the length as 16 bits, then the index as 32 bits, both most significant byte
    // first; the index's low byte also goes as P2. Index 3 with 1000 bytes gives 03 E8 00 00 00 03
    // and P2 3. With a null collected, the chunk replies are dropped.
    const unsigned char setup[6] = {static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length),
                                    static_cast<unsigned char>(index >> 24), static_cast<unsigned char>(index >> 16),
                                    static_cast<unsigned char>(index >> 8),  static_cast<unsigned char>(index)};
    return chunked(hDev, ctx, INS_WRITE_CERT, static_cast<uint8_t>(index), setup, sizeof(setup), cert, length, nullptr);
}

uint32_t KVRWAPI_CCoreTF::readCert(void* hDev, void* ctx, uint32_t index, unsigned char* out, uint32_t* length) {
    uint32_t ret = checkReady(length);
    if (ret != COSRet::OK) return ret;
    const unsigned char setup[4] = {static_cast<unsigned char>(index >> 24), static_cast<unsigned char>(index >> 16),
                                    static_cast<unsigned char>(index >> 8), static_cast<unsigned char>(index)};
    CmdSet_UKeyEx reply;
    // The set-up reply is the certificate's total length in 2 bytes, most significant byte first.
    ret = CCoreTF_Exchange(m_sender, hDev, ctx, {INS_READ_CERT, P1_SETUP, 0x00, 2}, setup, sizeof(setup), &reply);
    if (ret != COSRet::OK) return ret;
    const uint64_t total = ByteReader(reply.m_inData, 2).be16();
    std::vector<unsigned char> cert;
    // Each read command asks for its chunk's length as 16 bits, and the replies are appended in
    // order at whatever length they come. A total of 0 sends nothing more and hands out an empty
    // certificate.
    for (uint64_t remaining = total; ret == COSRet::OK && remaining > 0;) {
        const uint64_t chunk = std::min(remaining, kChunkLen);
        const uint8_t p1 = chunk == remaining ? P1_LAST : P1_MORE;
        const unsigned char ask[2] = {static_cast<unsigned char>(chunk >> 8), static_cast<unsigned char>(chunk)};
        ret = CCoreTF_Exchange(m_sender, hDev, ctx, {INS_READ_CERT, p1, 0x00, kCCoreTFAnyReply}, ask, sizeof(ask),
                               &reply);
        if (ret == COSRet::OK) {
            ret = COSAPI_TryAlloc([&] { cert.insert(cert.end(), reply.m_inData, reply.m_inData + reply.m_inDataLen); });
        }
        remaining -= chunk;
    }
    if (ret != COSRet::OK) return ret;
    return CCoreTF_HandOut(cert.data(), cert.size(), out, length);
}

uint32_t KVRWAPI_CCoreTF::innerDeleteCert(void* hDev, void* ctx, uint32_t index, uint8_t all) {
    uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    const unsigned char data[4] = {static_cast<unsigned char>(index >> 24), static_cast<unsigned char>(index >> 16),
                                   static_cast<unsigned char>(index >> 8), static_cast<unsigned char>(index)};
    CmdSet_UKeyEx reply;
    // Deleting all sends P1 0 with no data. Deleting one sends P1 1 with the index as 32 bits,
    // most significant byte first, so deleteAllCerts' index 0 is never sent.
    if (all != 0) {
        return CCoreTF_Exchange(m_sender, hDev, ctx, {INS_DELETE_CERT, 0x00, 0x00, kCCoreTFAnyReply}, nullptr, 0,
                                &reply);
    }
    return CCoreTF_Exchange(m_sender, hDev, ctx, {INS_DELETE_CERT, 0x01, 0x00, kCCoreTFAnyReply}, data, sizeof(data),
                            &reply);
}

uint32_t KVRWAPI_CCoreTF::deleteCert(void* hDev, void* ctx, uint32_t index) {
    return innerDeleteCert(hDev, ctx, index, 0);
}

uint32_t KVRWAPI_CCoreTF::deleteAllCerts(void* hDev, void* ctx) {
    return innerDeleteCert(hDev, ctx, 0, 1);
}

uint32_t KVRWAPI_CCoreTF::getFreeSpaceSize(void* hDev, void* ctx, uint32_t* size) {
    uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    // A missing output is answered as a missing reply parser.
    if (size == nullptr) return COSRet::RECV_PARSER_INVALID;
    CmdSet_UKeyEx reply;
    // Expects three bytes, a high byte then 16 bits: 01 00 20 gives 0x010020, which is 65568.
    ret = CCoreTF_Exchange(m_sender, hDev, ctx, {INS_FREE_SPACE, 0x00, 0x00, 3}, nullptr, 0, &reply);
    if (ret != COSRet::OK) return ret;
    ByteReader r(reply.m_inData, reply.m_inDataLen);
    const uint32_t high = r.u8();
    const uint32_t low = r.be16();
    *size = high << 16 | low;
    return COSRet::OK;
}
