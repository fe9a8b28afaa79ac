// Fuzz target: the HID e-wallet's key agreement and encrypted exchanges over
// its sender on the fake transport: the device's modulus and the issuer's
// signature over it into the RSA check and the raw RSA encryption of the key
// block, the channel byte of the key reply, the key switched off, and the raw
// pass-through in plain and under the agreed key. A fresh wallet object per
// input; every room handed out is guarded. The issuer modulus is a test key's,
// so that a reply can carry a valid signature.
//
// Input: the operations (fuzz_support.h: a count byte, then which and an
// argument for each), then the replies, each a form byte and a run. Form bits
// 0-1: 0 and 1 the run and 90 00, 2 the run as it is, 3 the run as raw
// reports; bit 2 the message encrypted under the key last agreed; bit 3 no
// trailing report; bit 4 the run replaced by the test issuer's signature over
// the previous reply's run; bit 5 the first report refusing the channel.
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/alg_rsa.h"
#include "COSAPI/commands/BaseAPIEx_HIDEWallet.h"
#include "COSAPI/device/DevAPI_HIDEWallet.h"
#include "COSAPI/device/DevAPI_HIDEWallet_internal.h"
#include "family_fuzz_support.h"
#include "hid_report.h"

using qvfuzz::Bytes;

namespace {

constexpr size_t kMaxWalletOperations = 5;
constexpr size_t kMaxWalletReplies = 24;

// A test issuer's RSA-1024 key (exponent 65537).
const uint8_t kTestIssuerN[128] = {
    0x9F, 0xC0, 0xAB, 0xA8, 0xC6, 0x6E, 0x26, 0x48, 0x12, 0x92, 0x09, 0xA9,
    0x2C, 0x3E, 0xA6, 0x7C, 0xE5, 0x4D, 0xA1, 0x83, 0xAF, 0xC9, 0xFE, 0xC5,
    0x2A, 0x96, 0x7E, 0x7D, 0x1A, 0x01, 0x9A, 0x81, 0x83, 0xE0, 0xA7, 0xDF,
    0x18, 0xE5, 0x68, 0x4C, 0x42, 0xD3, 0xB3, 0xFC, 0x0C, 0x24, 0x17, 0xF0,
    0x0C, 0x37, 0x9D, 0x94, 0x9C, 0xF0, 0xBC, 0xD5, 0x9F, 0x29, 0x7D, 0xD2,
    0x82, 0x99, 0x63, 0x87, 0xCD, 0x89, 0x90, 0x24, 0x09, 0x3B, 0xE0, 0x9A,
    0x93, 0xE5, 0x80, 0x86, 0xEC, 0xC9, 0x54, 0x99, 0xEB, 0x49, 0xDF, 0xCF,
    0x7B, 0xED, 0xC6, 0x82, 0xB6, 0x16, 0x86, 0x48, 0xD7, 0x48, 0xAD, 0x74,
    0xC4, 0x7D, 0x75, 0x9B, 0x0E, 0xEE, 0x4E, 0xB0, 0x8D, 0x52, 0x20, 0x63,
    0xB8, 0xFB, 0x51, 0x90, 0x0A, 0xC6, 0xB3, 0x98, 0x9A, 0xA1, 0xE1, 0xE0,
    0x50, 0xBF, 0x95, 0x43, 0x71, 0xD8, 0x74, 0x9F,
};
const uint8_t kTestIssuerD[128] = {
    0x22, 0x57, 0x40, 0x8F, 0x5F, 0x58, 0x7E, 0x52, 0x2F, 0xEB, 0xC4, 0xB7,
    0xE1, 0x12, 0xF6, 0xA7, 0x12, 0x83, 0xC5, 0x9C, 0x91, 0x45, 0x52, 0xC6,
    0xFF, 0x88, 0xAA, 0x58, 0x2A, 0x26, 0xFE, 0x17, 0xA9, 0x49, 0xB9, 0xCC,
    0x73, 0x85, 0x9D, 0x0E, 0x07, 0xAF, 0x8A, 0x99, 0x3B, 0xE2, 0xE6, 0x62,
    0x6B, 0xBD, 0xE8, 0xD9, 0xF1, 0x82, 0xAE, 0x95, 0x1D, 0x49, 0xC6, 0x0A,
    0x62, 0x98, 0xA6, 0x94, 0x4B, 0xE0, 0xA0, 0x73, 0x52, 0xBB, 0x1A, 0x24,
    0x3F, 0xD2, 0x68, 0x9C, 0x90, 0x83, 0xF5, 0x2D, 0x21, 0x8A, 0xEE, 0x1D,
    0x20, 0xF8, 0x72, 0xD9, 0xED, 0xED, 0xA6, 0xB4, 0xF6, 0x2B, 0x5F, 0x0A,
    0x5A, 0x69, 0xA7, 0xB4, 0x54, 0x28, 0xD5, 0x3B, 0xF2, 0x3C, 0x55, 0xBF,
    0x84, 0xA1, 0x8B, 0x8E, 0xD7, 0xB0, 0x3C, 0x4A, 0x8B, 0xCD, 0x4D, 0xCC,
    0xB2, 0xD2, 0x7F, 0x79, 0x97, 0x6A, 0x58, 0x41,
};

// The key the operations agree (a prefix of it), and the one in force.
Bytes WalletTestKey() {
    Bytes key(DevAPI_HIDEWallet::kMaxKeyLen);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x40 + i);
    return key;
}
Bytes g_agreedKey;

// The wallet's body: AES-256-CBC (zero IV, the key zero-filled to 32 bytes)
// over the length (2, high first), the bytes and k bytes of value k up to
// the next block.
Bytes SealWalletBody(const Bytes& key, const Bytes& plain) {
    Bytes body = {static_cast<uint8_t>(plain.size() >> 8), static_cast<uint8_t>(plain.size())};
    body.insert(body.end(), plain.begin(), plain.end());
    const uint8_t k = static_cast<uint8_t>((16 - body.size() % 16) % 16);
    body.insert(body.end(), k, k);
    unsigned char full[32] = {};
    if (!key.empty()) memcpy(full, key.data(), key.size() < sizeof(full) ? key.size() : sizeof(full));
    const unsigned char iv[16] = {};
    Bytes out(body.size());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    int last = 0;
    const bool ok = ctx != nullptr && EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, full, iv) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_EncryptUpdate(ctx, out.data(), &n, body.data(), static_cast<int>(body.size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx, out.data() + n, &last) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok ? out : Bytes{};
}

std::vector<Bytes> WalletReports(const Bytes& written, const Bytes& entry) {
    const qvfuzz::ScriptedReply r = qvfuzz::Unpack(entry);
    const size_t size = written.size();
    Bytes message;
    if (!qvfuzz::WithStatusWord(r, &message) || size <= 8) return qvfuzz::Chunks(r.bytes, size);
    if ((r.form & 0x04) != 0) message = SealWalletBody(g_agreedKey, message);
    qvtest::hid::ReportFormat f = qvtest::hid::KeyFormat(written[4]);
    f.size = size;
    std::vector<Bytes> reports = qvtest::hid::DeviceReports(f, message, (r.form & 0x20) != 0 ? 0xBF : -1);
    if ((r.form & 0x08) == 0) reports.emplace_back(size, 0);
    return reports;
}

qvfuzz::ExchangeLine& WalletLine() {
    static qvfuzz::ExchangeLine line(121, &WalletReports);
    return line;
}

// The replies of the input; a signed one carries the issuer's signature
// over the run before it.
std::deque<Bytes> WalletReplies(qvfuzz::Input& in) {
    std::deque<Bytes> replies = qvfuzz::NextFormedReplies(in, kMaxWalletReplies);
    Bytes previous;
    for (Bytes& entry : replies) {
        const qvfuzz::ScriptedReply r = qvfuzz::Unpack(entry);
        if ((r.form & 0x10) != 0 && !previous.empty()) {
            Bytes sig(sizeof(kTestIssuerN));
            size_t sigLen = sig.size();
            if (CommUtil_rsa_private_sig(kTestIssuerN, sizeof(kTestIssuerN), kTestIssuerD, sizeof(kTestIssuerD),
                                         previous.data(), previous.size(), sig.data(), &sigLen) == 0) {
                entry.assign(1, r.form);
                entry.insert(entry.end(), sig.begin(), sig.begin() + static_cast<long>(sigLen));
            }
        }
        previous = r.bytes;
    }
    return replies;
}

void RunWallet(DevAPI_HIDEWallet& wallet, void* h, _cosDeviceContext* dc, uint8_t which, uint8_t arg) {
    static const Bytes key = WalletTestKey();
    switch (which % 3) {
    case 0: {
        const size_t length = (arg & 0x80) != 0 ? 0 : 1 + arg % key.size();
        if (wallet.setCommCryptKey(h, dc, length > 0 ? key.data() : nullptr, length) == 0)
            g_agreedKey.assign(key.begin(), key.begin() + static_cast<long>(length));
        break;
    }
    case 1: (void)qvfuzz::PassThrough(wallet, h, dc, 0, {0x80, 0xCA, 0x00, 0x00, 0x00}, arg); break;
    default: (void)qvfuzz::PassThrough(wallet, h, dc, COSAPI_CMDSET_TYPE_BINSTREAM, {0x00, 0x84, 0x00, 0x00, 0x10}, arg);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool issuer = (DevAPI_HIDEWallet_SetIssuerModulus(kTestIssuerN, sizeof(kTestIssuerN)), true);
    qvfuzz::ExchangeLine& line = WalletLine();
    if (!issuer || line.handle() == nullptr) return 0;
    qvfuzz::Input in(data, size);
    const auto ops = qvfuzz::Operations(in, kMaxWalletOperations);
    line.Script(WalletReplies(in));
    g_agreedKey.clear();

    BaseAPIEx_HIDEWallet sender;
    _cosDeviceContext dc = qvfuzz::TimedContext(10);
    DevAPI_HIDEWallet wallet(&sender);
    for (const auto& op : ops) RunWallet(wallet, line.handle(), &dc, op.first, op.second);
    return 0;
}
