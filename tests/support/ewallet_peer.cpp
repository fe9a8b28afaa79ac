/*
 * Plays an e-wallet key behind a ScriptedExchange. Wallet joins the host's HID reports into one
 * message, answers it through Handle, and pushes the answer back as device reports followed by a
 * zero report. In Handle, the host reads the device modulus (4A) and the issuer's signature over
 * it (4E), then sends a session key encrypted to the device key (7A). After that, messages on the
 * wallet's channel are AES-256-CBC bodies under that key with a zero IV, until 7B drops the key.
 */
#include "ewallet_peer.h"

#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include <stdexcept>

#include "byte_runs.h"

namespace qvtest {
namespace ewallet {

namespace {
using qvtest::Cat;
const Bytes kZeroIv(16, 0);

hid::ReportFormat WalletFormat(uint8_t channel) {
    hid::ReportFormat f = hid::KeyFormat(channel);
    // With anyTag set, reports on any tag are joined, and each message's tag then decides whether
    // it is treated as encrypted.
    f.anyTag = true;
    return f;
}
}  // namespace

// Padding is off, so in must be a multiple of 16 bytes; out has one spare block and is cut to what
// OpenSSL wrote.
Bytes AesCbc(const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 16);
    int n = 0, last = 0;
    EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &last);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + last));
    return out;
}

Bytes EncryptBody(const Bytes& key, const Bytes& iv, const Bytes& plain) {
    Bytes body = {static_cast<uint8_t>(plain.size() >> 8), static_cast<uint8_t>(plain.size())};
    body.insert(body.end(), plain.begin(), plain.end());
    // The body is padded to a multiple of 16 with k bytes of value k: 5 plain bytes give a 7-byte
    // body, k = 9 and 16 bytes in all, while an already aligned body gets no padding.
    const uint8_t k = static_cast<uint8_t>((16 - body.size() % 16) % 16);
    body.insert(body.end(), k, k);
    return AesCbc(key, iv, body, true);
}

std::optional<Bytes> DecryptBody(const Bytes& key, const Bytes& iv, const Bytes& body) {
    if (body.empty() || body.size() % 16 != 0) return std::nullopt;
    const Bytes plain = AesCbc(key, iv, body, false);
    // A length that runs past the data is rejected, as is any padding byte that does not equal the
    // padding count.
    const size_t n = static_cast<size_t>(plain[0]) << 8 | plain[1];
    if (n + 2 > plain.size()) return std::nullopt;
    for (size_t i = n + 2; i < plain.size(); ++i)
        if (plain[i] != static_cast<uint8_t>(plain.size() - n - 2)) return std::nullopt;
    return Bytes(plain.begin() + 2, plain.begin() + 2 + static_cast<long>(n));
}

// The key is 1024 bits, so the modulus and raw blocks are 128 bytes long.
RsaKey::RsaKey() : m_key(EVP_RSA_gen(1024)) {
    if (m_key == nullptr) throw std::runtime_error("RSA key generation failed");
}

RsaKey::~RsaKey() {
    EVP_PKEY_free(m_key);
}

Bytes RsaKey::Modulus() const {
    BIGNUM* n = nullptr;
    EVP_PKEY_get_bn_param(m_key, OSSL_PKEY_PARAM_RSA_N, &n);
    Bytes out(128);
    // The modulus is written big-endian and left-padded with zeros to 128 bytes.
    BN_bn2binpad(n, out.data(), static_cast<int>(out.size()));
    BN_free(n);
    return out;
}

Bytes RsaKey::Sign(const Bytes& message) const {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    size_t len = 0;
    EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, m_key);
    // The first call only asks for the signature's length.
    EVP_DigestSign(md, nullptr, &len, message.data(), message.size());
    Bytes sig(len);
    EVP_DigestSign(md, sig.data(), &len, message.data(), message.size());
    EVP_MD_CTX_free(md);
    sig.resize(len);
    return sig;
}

Bytes RsaKey::RawDecrypt(const Bytes& block) const {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(m_key, nullptr);
    EVP_PKEY_decrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
    size_t len = 128;
    Bytes out(len);
    // Without padding, the whole 128-byte block comes back, or an empty vector when decryption
    // fails.
    if (EVP_PKEY_decrypt(ctx, out.data(), &len, block.data(), block.size()) != 1) len = 0;
    EVP_PKEY_CTX_free(ctx);
    out.resize(len);
    return out;
}

const RsaKey& IssuerKey() {
    // The key is created on first use and never freed, so each process gets a new one.
    static const RsaKey* key = new RsaKey;
    return *key;
}

const RsaKey& DeviceKey() {
    static const RsaKey* key = new RsaKey;
    return *key;
}

Wallet::Wallet(ScriptedExchange& line) : m_joiner(WalletFormat(0)) {
    line.SetPeer([this](const Bytes& written, ScriptedExchange& l) { OnWrite(written, l); });
}

std::vector<Wallet::Request> Wallet::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::optional<Bytes> Wallet::Key() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_key;
}

Bytes Wallet::LastKeyBlock() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_keyBlock;
}

void Wallet::ClearRequests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

void Wallet::OnWrite(const Bytes& report, ScriptedExchange& line) {
    Bytes message;
    Request r;
    std::optional<Bytes> key;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A partial message returns without a reply. The lock is released before Handle is called,
        // because Handle takes m_mutex itself.
        if (m_joiner.Feed(report, &message) != hid::HostReportJoiner::Complete) return;
        r.channel = m_joiner.LastTag();
        key = m_key;
    }
    r.encrypted = key.has_value() && r.channel == channel;
    Bytes reply;
    if (r.encrypted) {
        const std::optional<Bytes> plain = DecryptBody(*key, kZeroIv, message);
        r.plain = plain.value_or(Bytes{});
        // A body that fails to decrypt is answered with an encrypted 6A 80.
        reply = EncryptBody(*key, kZeroIv, plain ? Handle(*plain) : Bytes{0x6A, 0x80});
    } else {
        r.plain = message;
        reply = Handle(message);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(r);
    }
    for (const Bytes& out : hid::DeviceReports(WalletFormat(r.channel), reply)) line.Push(out);
    line.Push(Bytes(64, 0));  // the trailing report
}

Bytes Wallet::Handle(const Bytes& c) {
    const Bytes ok = {0x90, 0x00};
    if (intercept) {
        std::optional<Bytes> own = intercept(c);
        if (own) return *own;
    }
    if (c.size() >= 4 && c[0] == 0x80) {
        switch (c[1]) {
        case 0x4A: return Cat(DeviceKey().Modulus(), ok);
        case 0x4E:
            return Cat(
                (badSignature ? IssuerKey().Sign(IssuerKey().Modulus()) : IssuerKey().Sign(DeviceKey().Modulus())), ok);
        case 0x7A: {
            // The command must be 5 header bytes, a length byte of 0x80, then exactly 128 bytes.
            if (c.size() != 5 + 128 || c[4] != 0x80) return {0x67, 0x00};
            const Bytes block = DeviceKey().RawDecrypt(Bytes(c.begin() + 5, c.end()));
            std::lock_guard<std::mutex> lock(m_mutex);
            m_keyBlock = block;
            // The block must begin with 00, with the key length in byte 1 between 1 and 126, which
            // fits beside those two bytes. For example, block[1] = 16 makes the key bytes 2 to 17,
            // zero-padded to 32.
            if (block.size() != 128 || block[0] != 0x00 || block[1] == 0 || block[1] > 126) return {0x6A, 0x80};
            Bytes key(block.begin() + 2, block.begin() + 2 + block[1]);
            key.resize(32, 0);
            m_key = key;
            return {static_cast<uint8_t>(channel + 0x40), 0x90, 0x00};
        }
        case 0x7B: {
            if (refuseKeyOff) return {0x69, 0x85};
            std::lock_guard<std::mutex> lock(m_mutex);
            m_key.reset();
            return ok;
        }
        default: break;
        }
    }
    // Commands not handled above go to the answer callback, or are echoed back with 90 00 when no
    // callback is set.
    return answer ? answer(c) : Cat(c, ok);
}

}  // namespace ewallet
}  // namespace qvtest
