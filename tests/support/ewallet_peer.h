// The HID e-wallet for the tests, written apart from the library: its body
// cipher (AES-256-CBC without cipher padding over n (2, high first), the n
// bytes and k bytes of value k up to the next 16), RSA keys from OpenSSL, and
// a wallet that answers the reports of a ScriptedExchange: its modulus
// (80 4A), the issuer's signature over it (80 4E), the key block (80 7A),
// the key switched off (80 7B), and any other command by a handler, under the
// agreed key when the command came on the key's channel byte.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "hid_report.h"
#include "scripted_exchange.h"

namespace qvtest {
namespace ewallet {

using Bytes = std::vector<uint8_t>;

// Raw AES-256-CBC, no padding (the input a multiple of 16 bytes).
Bytes AesCbc(const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt);
// The body of plain bytes: length field, bytes, padding; encrypted.
Bytes EncryptBody(const Bytes& key, const Bytes& iv, const Bytes& plain);
// The plain bytes of a body; nothing when its length field or padding is off.
std::optional<Bytes> DecryptBody(const Bytes& key, const Bytes& iv, const Bytes& body);

// An RSA-1024 key pair, exponent 65537.
class RsaKey {
public:
    RsaKey();
    ~RsaKey();
    RsaKey(const RsaKey&) = delete;
    RsaKey& operator=(const RsaKey&) = delete;

    Bytes Modulus() const;  // 128 bytes, big-endian
    // PKCS#1 v1.5 over SHA-256.
    Bytes Sign(const Bytes& message) const;
    // Raw private-key operation on one 128-byte block.
    Bytes RawDecrypt(const Bytes& block) const;

private:
    EVP_PKEY* m_key = nullptr;
};

// The issuer's key and the device's: made once per process (slow).
const RsaKey& IssuerKey();
const RsaKey& DeviceKey();

class Wallet {
public:
    struct Request {
        uint8_t channel = 0;  // the byte after the prefix of the first report
        bool encrypted = false;
        Bytes plain;  // the command, decrypted when it came encrypted
    };

    // Answers every write of the line that the line's script does not cover.
    explicit Wallet(ScriptedExchange& line);

    // Reply byte 0 of 80 7A is this plus 0x40.
    uint8_t channel = 0x45;
    // 80 7B answered 69 85, the key kept.
    bool refuseKeyOff = false;
    // The signature over another modulus.
    bool badSignature = false;
    // Commands other than the agreement's; default: the command back, then 90 00.
    std::function<Bytes(const Bytes& command)> answer;
    // Asked first for every command; an answer given replaces the wallet's own.
    std::function<std::optional<Bytes>(const Bytes& command)> intercept;

    std::vector<Request> Requests() const;
    std::optional<Bytes> Key() const;
    Bytes LastKeyBlock() const;  // the decrypted block of the last 80 7A
    void ClearRequests();

private:
    Bytes Handle(const Bytes& command);
    void OnWrite(const Bytes& report, ScriptedExchange& line);

    mutable std::mutex m_mutex;
    hid::HostReportJoiner m_joiner;
    std::vector<Request> m_requests;
    std::optional<Bytes> m_key;
    Bytes m_keyBlock;
};

}  // namespace ewallet
}  // namespace qvtest
