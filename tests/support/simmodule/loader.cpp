/*
 * Emulates the module's loader mode. Each command is checked for its header and length, then
 * dispatched to the record stream or the encrypted-block protocol, and the effects are kept in
 * LoaderState. Process is the single entry point: it holds m_mutex while RecordCommand or
 * BlockCommand change the state, and Get, SetActive and Update share that mutex. Encrypted blocks
 * are decrypted with 3DES-ECB under a key that LoaderBlockKey derives from the library's
 * constants. A closing command succeeds only when its SHA-256 matches the data gathered since the
 * stream started.
 */
#include "simmodule/loader.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include "COSAPI/device/FPLoaderDefaults.h"
#include "simmodule/ossl_handles.h"

namespace qvtest {
namespace sim {

namespace {

constexpr size_t kLoaderHeader = 7;
constexpr uint8_t kClass = 0xE0;
// Record stream.
constexpr uint8_t kInsCosVersion = 0xEE;
constexpr uint8_t kInsRecord = 0x01;
constexpr uint8_t kInsRecordClose = 0x03;
// Encrypted blocks.
constexpr uint8_t kInsVersionText = 0x04;
constexpr uint8_t kInsBlock = 0x02;
constexpr uint8_t kFirst = 0x00, kMiddle = 0x01, kLast = 0x02, kClose = 0x03;

// Returns false on any OpenSSL failure or when the key is not 24 bytes. With padding off, the
// input length must be a multiple of 8 or the final step fails. The 16 spare bytes give room for
// the final block.
bool Des3Ecb(bool encrypt, bool padding, const Bytes& key, const Bytes& in, Bytes* out) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || key.size() != 24) return false;
    if (EVP_CipherInit_ex(ctx.get(), EVP_des_ede3_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1)
        return false;
    EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0);
    Bytes buf(in.size() + 16);
    int n1 = 0, n2 = 0;
    if (!in.empty() && EVP_CipherUpdate(ctx.get(), buf.data(), &n1, in.data(), static_cast<int>(in.size())) != 1)
        return false;
    if (EVP_CipherFinal_ex(ctx.get(), buf.data() + n1, &n2) != 1) return false;
    buf.resize(static_cast<size_t>(n1 + n2));
    *out = std::move(buf);
    return true;
}

// Appends status word 90 00 after the reply data.
Reply OkWithStatusWord(Bytes data = {}) {
    data.push_back(0x90);
    data.push_back(0x00);
    return Reply::Ok(data);
}

}  // namespace

Bytes LoaderBlockKey() {
    Bytes keyKey(FPLoaderDefaults::kKeyKey, FPLoaderDefaults::kKeyKey + sizeof(FPLoaderDefaults::kKeyKey));
    Bytes value(FPLoaderDefaults::kKeyValue, FPLoaderDefaults::kKeyValue + sizeof(FPLoaderDefaults::kKeyValue));
    Bytes plain;
    // Decrypts the stored key value under the key-key without padding and requires 16 plain bytes.
    // It returns empty on failure, and the empty key then makes every later Des3Ecb call fail.
    if (!Des3Ecb(false, false, keyKey, value, &plain) || plain.size() != 16) return {};
    Bytes key = plain;
    // Extends the two 8-byte halves to the 24-byte K1 K2 K1 form that three-key 3DES expects.
    key.insert(key.end(), plain.begin(), plain.begin() + 8);
    return key;
}

SimLoader::SimLoader(bool active) {
    m_state.active = active;
}

SimLoader::SimLoader(SimModule& sim, bool active) : SimLoader(active) {
    sim.SetHandler(CMD_LOADER, [this](State&, const Request& request) { return Process(request.data); });
}

LoaderState SimLoader::Get() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

void SimLoader::SetActive(bool active) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state.active = active;
}

Reply SimLoader::Process(const Bytes& cmd) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // An inactive loader rejects the command without logging it.
    if (!m_state.active) return Reply::Status(STATUS_COMMAND_INVALID);
    m_state.commands.push_back(cmd);
    // The command is logged before any checks, so refuseAt counts malformed commands too. A value
    // of 0 refuses the very first command.
    if (m_state.refuseAt >= 0 && m_state.commands.size() == static_cast<size_t>(m_state.refuseAt) + 1) {
        return Reply::Status(m_state.refuseStatus);
    }
    if (cmd.size() < kLoaderHeader || cmd[0] != kClass) return Reply::Status(STATUS_COMMAND_INVALID);
    // The data length is little-endian in bytes 5 and 6. For example, E0 01 00 00 00 03 00 must be
    // followed by exactly 3 data bytes, 10 bytes in all.
    size_t n = cmd[5] | (static_cast<size_t>(cmd[6]) << 8);
    if (cmd.size() != kLoaderHeader + n) return Reply::Status(STATUS_LOADER_REFUSED);
    switch (cmd[1]) {
    case kInsCosVersion:
    case kInsRecord:
    case kInsRecordClose: return RecordCommand(cmd);
    case kInsVersionText:
    case kInsBlock: return BlockCommand(cmd);
    default: return Reply::Status(STATUS_COMMAND_INVALID);
    }
}

Reply SimLoader::RecordCommand(const Bytes& cmd) {
    LoaderState& s = m_state;
    Bytes data(cmd.begin() + kLoaderHeader, cmd.end());
    if (cmd[1] == kInsCosVersion) {
        return Reply::Ok(Bytes{s.cosVersionByte});
    }
    if (cmd[1] == kInsRecord) {
        // Records accumulate in recordData for as long as the loader state lives, and a closing
        // does not reset them.
        s.recordData.insert(s.recordData.end(), data.begin(), data.end());
        return Reply::Ok();
    }
    // Closing record: digest of the data, then the new version byte.
    s.closings++;
    s.closingData = data;
    // Closing data must be 33 bytes: a 32-byte SHA-256 of all record data so far, then the new COS
    // version byte, which is applied only on a match.
    if (data.size() != 33 || Bytes(data.begin(), data.begin() + 32) != Sha256Digest(s.recordData)) {
        s.verified = false;
        return Reply::Status(STATUS_LOADER_REFUSED);
    }
    s.verified = true;
    s.cosVersionByte = data[32];
    return Reply::Ok();
}

Reply SimLoader::BlockCommand(const Bytes& cmd) {
    LoaderState& s = m_state;
    if (cmd[1] == kInsVersionText) {
        return OkWithStatusWord(Bytes(s.versionText.begin(), s.versionText.end()));
    }
    Bytes data(cmd.begin() + kLoaderHeader, cmd.end());
    uint8_t p1 = cmd[2];
    // A closing needs P2 01 and 33 data bytes: the digest of the plain image, then 01.
    if (p1 == kClose) {
        s.closings++;
        s.closingData = data;
        // A closing without blocks closes an empty image.
        if (!s.started) {
            s.image.clear();
            s.cipherSizes.clear();
            s.blockKinds.clear();
        }
        bool ok = cmd[3] == 0x01 && data.size() == 33 && data[32] == 0x01 &&
                  Bytes(data.begin(), data.begin() + 32) == Sha256Digest(s.image);
        s.verified = ok;
        // Started and ended are cleared whether or not the digest matched, so the next image must
        // begin with a first block.
        s.started = false;
        s.ended = false;
        if (!ok) return Reply::Status(STATUS_LOADER_REFUSED);
        s.versionText = s.newVersionText;
        return OkWithStatusWord();
    }
    if (p1 != kFirst && p1 != kMiddle && p1 != kLast) return Reply::Status(STATUS_COMMAND_INVALID);
    // A first block always restarts the image. Middle and last blocks are refused before any first
    // block, and after a last block until a new first block.
    if (p1 == kFirst) {
        s.image.clear();
        s.cipherSizes.clear();
        s.blockKinds.clear();
        s.started = true;
        s.ended = false;
    } else if (!s.started || s.ended) {
        return Reply::Status(STATUS_LOADER_REFUSED);
    }
    Bytes plain;
    // Each block is decrypted on its own with PKCS#7, so each must carry its own padding. For
    // example, 10 plain bytes arrive as 16 cipher bytes.
    if (data.empty() || data.size() % 8 != 0 || !Des3Ecb(false, true, LoaderBlockKey(), data, &plain)) {
        return Reply::Status(STATUS_LOADER_REFUSED);
    }
    s.image.insert(s.image.end(), plain.begin(), plain.end());
    s.cipherSizes.push_back(data.size());
    s.blockKinds.push_back(p1);
    if (p1 == kLast) s.ended = true;
    return OkWithStatusWord();
}

}  // namespace sim
}  // namespace qvtest
