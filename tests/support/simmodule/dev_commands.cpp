/*
 * Answers a simulated module's device-management commands from a DevState kept under m_mutex. The
 * constructor registers one Handle closure for each code, and Handle validates the request,
 * updates the state and chooses the reply. After a successful switch to the loader, inLoader makes
 * every later command invalid, and any attached SimLoader is activated. The session-key command
 * unwraps an SM2 ciphertext with Sm2Decrypt and sets the key in the frame State for later
 * encrypted frames. Tests read a copy through Get and change settings through Update.
 */
#include "simmodule/dev_commands.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <cstring>
#include <memory>

#include "COSAPI/device/SerialFPModuleDefaults.h"
#include "simmodule/loader.h"
#include "simmodule/ossl_handles.h"

namespace qvtest {
namespace sim {

const uint8_t kKeyWrapPrivateKey[32] = {
    0x57, 0x44, 0xB3, 0x5A, 0xC2, 0xA0, 0xD0, 0x67, 0xC4, 0xCA, 0x3F, 0xAD, 0xB9, 0x6E, 0x70, 0xC3,
    0xA8, 0x9F, 0xF1, 0xAA, 0x0D, 0x1C, 0x20, 0x82, 0xF1, 0x74, 0xA8, 0x42, 0x9B, 0xD4, 0x7E, 0x08,
};

namespace {

// Hashes the parts in order with SM3, skipping empty ones. Any failing call, or a digest length
// other than 32, returns false.
bool Sm3(const std::vector<const Bytes*>& parts, uint8_t out[32]) {
    MdCtxPtr md(EVP_MD_CTX_new());
    unsigned int n = 0;
    if (!md || EVP_DigestInit_ex(md.get(), EVP_sm3(), nullptr) != 1) return false;
    for (const Bytes* p : parts) {
        if (!p->empty() && EVP_DigestUpdate(md.get(), p->data(), p->size()) != 1) return false;
    }
    return EVP_DigestFinal_ex(md.get(), out, &n) == 1 && n == 32;
}

}  // namespace

// The input is the 64-byte C1 coordinates, then 32-byte C3, then C2 of plaintext length. So 96
// bytes is the minimum, and a 112-byte input yields 16 plaintext bytes.
bool Sm2Decrypt(const uint8_t* priv, size_t privLen, const Bytes& cipher, Bytes* plain) {
    if (privLen != 32 || cipher.size() < 96) return false;
    GroupPtr group(EC_GROUP_new_by_curve_name(NID_sm2));
    BnCtxPtr ctx(BN_CTX_new());
    if (!group || !ctx) return false;
    BnPtr x(BN_bin2bn(cipher.data(), 32, nullptr));
    BnPtr y(BN_bin2bn(cipher.data() + 32, 32, nullptr));
    BnPtr d(BN_bin2bn(priv, 32, nullptr));
    PointPtr c1(EC_POINT_new(group.get()));
    PointPtr shared(EC_POINT_new(group.get()));
    if (!x || !y || !d || !c1 || !shared) return false;
    // Coordinates that are not a point on the curve make this fail, giving false.
    if (EC_POINT_set_affine_coordinates(group.get(), c1.get(), x.get(), y.get(), ctx.get()) != 1) return false;
    // The shared point is d times C1; its coordinates feed both the KDF and the C3 check.
    if (EC_POINT_mul(group.get(), shared.get(), nullptr, c1.get(), d.get(), ctx.get()) != 1) return false;
    BnPtr x2(BN_new());
    BnPtr y2(BN_new());
    if (!x2 || !y2) return false;
    if (EC_POINT_get_affine_coordinates(group.get(), shared.get(), x2.get(), y2.get(), ctx.get()) != 1) return false;
    Bytes bx(32), by(32);
    // Padding to 32 bytes keeps leading zero bytes, which both SM3 inputs depend on.
    if (BN_bn2binpad(x2.get(), bx.data(), 32) != 32 || BN_bn2binpad(y2.get(), by.data(), 32) != 32) return false;

    // KDF with SM3 over x2 || y2 || counter.
    size_t klen = cipher.size() - 96;
    Bytes t;
    // The counter starts at 1 and is hashed as four bytes high first. Each round adds 32 bytes, so
    // a 16-byte key needs one round and 33 bytes need two; only the first klen bytes are used.
    for (uint32_t counter = 1; t.size() < klen; counter++) {
        Bytes ct = {static_cast<uint8_t>(counter >> 24), static_cast<uint8_t>(counter >> 16),
                    static_cast<uint8_t>(counter >> 8), static_cast<uint8_t>(counter)};
        uint8_t block[32];
        if (!Sm3({&bx, &by, &ct}, block)) return false;
        t.insert(t.end(), block, block + 32);
    }
    Bytes m(klen);
    // C2 begins at byte 96 and is XORed with the key stream.
    for (size_t i = 0; i < klen; i++) m[i] = cipher[96 + i] ^ t[i];
    uint8_t c3[32];
    // C3 must equal SM3 over x2, the plaintext and y2. A mismatch, as under a wrong private key,
    // returns false and leaves plain unchanged.
    if (!Sm3({&bx, &m, &by}, c3)) return false;
    if (memcmp(c3, cipher.data() + 64, 32) != 0) return false;
    *plain = std::move(m);
    return true;
}

DevCommands::DevCommands(SimModule& sim, SimLoader* loader) : m_loader(loader) {
    const char* version = "QVSIM-FW-1.00";
    m_state.version.assign(version, version + strlen(version));
    m_state.moduleData = {0x51, 0x56, 0x01, 0x02, 0x03};
    // All these codes share the one Handle, and each closure captures this, so the DevCommands
    // must outlive the module's use of these handlers.
    for (uint8_t cmd : {CMD_SWITCH_BAUD, CMD_WRITE_SN, CMD_LINE_CALIBRATE, CMD_PRODUCT_ID, CMD_VERSION, CMD_IMPORT_KEY,
                        CMD_FORMAT, CMD_SIGN, CMD_SET_KEY, CMD_ENROLL_TIMES, CMD_LED_ON, CMD_LED_OFF, CMD_MODULE_DATA,
                        CMD_TO_LOADER, CMD_CLEAR_COS}) {
        sim.SetHandler(cmd, [this](State& state, const Request& request) { return Handle(state, request); });
    }
}

DevState DevCommands::Get() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

Reply DevCommands::Handle(State& state, const Request& request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    DevState& s = m_state;
    // Once in the loader, every code is refused, including a repeated switch.
    if (s.inLoader) {
        return Reply::Status(STATUS_COMMAND_INVALID);
    }
    switch (request.cmd) {
    case CMD_SWITCH_BAUD:
        // Only speed codes 0 to 4 are accepted.
        if (request.data.size() != 1 || request.data[0] > 4) return Reply::Status(STATUS_FAIL);
        s.baudCode = request.data[0];
        return Reply::Ok();
    case CMD_WRITE_SN: s.writtenSerial = request.data; return Reply::Ok();
    case CMD_LINE_CALIBRATE: {
        bool ok = request.data.size() == 200;
        // The pattern is exactly 200 bytes alternating 55 and AA, starting with 55. The attempt is
        // counted and its result stored even when it fails.
        for (size_t i = 0; ok && i < request.data.size(); i++) ok = request.data[i] == (i % 2 == 0 ? 0x55 : 0xAA);
        s.calibrations++;
        s.calibrationPatternOk = ok;
        return ok ? Reply::Ok() : Reply::Status(STATUS_FAIL);
    }
    case CMD_PRODUCT_ID: {
        // The reply length is configurable. The id goes high byte first into bytes 0 and 1, the
        // rest are zeros, and a length below 2 gives only zeros.
        Bytes d(s.productIdReplyLength, 0);
        if (d.size() >= 2) {
            d[0] = static_cast<uint8_t>(s.productId >> 8);
            d[1] = static_cast<uint8_t>(s.productId);
        }
        return Reply::Ok(d);
    }
    case CMD_VERSION: return Reply::Ok(s.version);
    case CMD_IMPORT_KEY: s.importedBlob = request.data; return Reply::Ok();
    case CMD_FORMAT: s.formats++; return Reply::Ok();
    case CMD_SIGN: {
        // A stand-in signature: two digests over the data.
        Bytes sig = Sha256Digest(request.data);
        Bytes second = Sha256Digest(sig);
        sig.insert(sig.end(), second.begin(), second.end());
        return Reply::Ok(sig);
    }
    case CMD_SET_KEY: {
        Bytes key;
        // The unwrapped key must be exactly 16 bytes, or the request fails and the key stays
        // unchanged.
        if (!Sm2Decrypt(kKeyWrapPrivateKey, sizeof(kKeyWrapPrivateKey), request.data, &key) || key.size() != 16) {
            return Reply::Status(STATUS_FAIL);
        }
        s.sessionKey = key;
        // Frames that come encrypted from now on use this key; this reply
        // still goes as the request came.
        state.key = key;
        return Reply::Ok();
    }
    case CMD_ENROLL_TIMES: return Reply::Ok(Bytes{s.enrollTimes});
    case CMD_LED_ON:
    case CMD_LED_OFF:
        s.ledOn = request.cmd == CMD_LED_ON;
        s.ledSwitches++;
        return Reply::Ok();
    case CMD_MODULE_DATA: return Reply::Ok(s.moduleData);
    case CMD_TO_LOADER: {
        Bytes guard(SerialFPModuleDefaults::kToLoaderGuard,
                    SerialFPModuleDefaults::kToLoaderGuard + sizeof(SerialFPModuleDefaults::kToLoaderGuard));
        bool taken = request.data == guard;
        // The default guard or any of the extra codes in toLoaderCodes is accepted.
        for (const Bytes& code : s.toLoaderCodes) taken = taken || request.data == code;
        // A refused guard gets a failure status only on models that answer the switch; the others
        // stay silent.
        if (!taken) return s.answersToLoader ? Reply::Status(STATUS_FAIL) : Reply::None();
        s.toLoaderCode = request.data;
        s.inLoader = true;
        if (m_loader != nullptr) m_loader->SetActive(true);
        // The module leaves for its loader, answering first or not.
        return s.answersToLoader ? Reply::Ok() : Reply::None();
    }
    case CMD_CLEAR_COS: {
        // Without data: the USB module's selective suspend, never answered.
        if (request.data.empty()) {
            s.suspends++;
            return Reply::None();
        }
        // A configured clearGuard takes the place of the default guard block.
        Bytes guard = s.clearGuard;
        if (guard.empty())
            guard.assign(SerialFPModuleDefaults::kClearGuard,
                         SerialFPModuleDefaults::kClearGuard + sizeof(SerialFPModuleDefaults::kClearGuard));
        // Counted whether the guard matches or not; clearGuardOk keeps the last result.
        s.clears++;
        s.clearGuardOk = request.data == guard;
        return s.clearGuardOk ? Reply::Ok() : Reply::Status(STATUS_FAIL);
    }
    default: return Reply::Status(STATUS_COMMAND_INVALID);
    }
}

}  // namespace sim
}  // namespace qvtest
