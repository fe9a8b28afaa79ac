// Smart-key operations on every binding leave no PIN, key, private key or
// decrypted byte behind: the PIN operations under secure messaging (the PINs
// and the key made from a PIN, computed here apart from the library), the
// device-authentication key changes, the external key operations, key
// installs and decryption with a session key. Each binding's sender holds a
// communication key block where it encrypts its frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/skf/SKFRecords.h"
#include "secret_probe.h"
#include "skf_binding_fixture.h"
#include "skf_peer.h"
#include "test_side.h"
#include "trace_rows.h"

namespace {

using qvtest::BindingCase;
using qvtest::FakeTransport;
using qvtest::PinDigest;
using qvtest::PinKey;
using qvtest::SKFPeer;
using qvtest::secrets::Bytes;
using qvtest::secrets::kKey16;
using qvtest::secrets::kKey32;
using qvtest::secrets::kNewPin;
using qvtest::secrets::kPin;
using qvtest::secrets::kPlain;
using qvtest::secrets::Marker;
using qvtest::secrets::Needle;
using qvtest::secrets::Pattern;
using qvtest::secrets::Secret;
using qvtest::secrets::SecretProbe;

// First answer of the PIN and device-key operations; an empty answer follows it in their answer
// lists.
const Bytes kChallenge = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
const Bytes kNewKey16 = Marker(16, 51);
const Bytes kPrivate = Marker(32, 52);
// 580 bytes, the exact total FillRsaKey consumes field by field: 128 + 4 + 128 + 5 × 64.
const Bytes kRsaPrivate = Marker(2 * 128 + 4 + 5 * 64, 53);  // a 1024-bit key as it travels

// The bytes behind their length (4 bytes, high first).
Bytes WithLength32(const Bytes& b) {
    // For a 16-byte input the result is 20 bytes, beginning 00 00 00 10, then the input unchanged.
    Bytes out(4 + b.size());
    const size_t n = b.size();
    out[0] = static_cast<uint8_t>(n >> 24);
    out[1] = static_cast<uint8_t>(n >> 16);
    out[2] = static_cast<uint8_t>(n >> 8);
    out[3] = static_cast<uint8_t>(n);
    std::copy(b.begin(), b.end(), out.begin() + 4);
    return out;
}

// A 1024-bit private key record filled from kRsaPrivate.
void FillRsaKey(_COSAPI_SKF_RSAPRIVATEKEYBLOB& key) {
    // Zeroing first leaves every field and padding byte that the copies below do not reach at
    // zero.
    memset(&key, 0, sizeof(key));
    key.BitLen = 1024;
    // Each take copies the next n bytes of kRsaPrivate, so the record's fields hold the marker's
    // consecutive slices in field order.
    size_t at = 0;
    auto take = [&](unsigned char* field, size_t n) {
        memcpy(field, kRsaPrivate.data() + at, n);
        at += n;
    };
    take(key.Modulus, 128);
    take(key.PublicExponent, 4);
    take(key.PrivateExponent, 128);
    take(key.Prime1, 64);
    take(key.Prime2, 64);
    take(key.Prime1Exponent, 64);
    take(key.Prime2Exponent, 64);
    take(key.Coefficient, 64);
}

// The caller's own buffers and records, outside the call's stack.
struct Outs {
    // Heap-held output buffer; len is passed by pointer holding the buffer's full 4096-byte size.
    Bytes buf = Bytes(4096, 0);
    uint64_t len = 4096;
    // Read by extRSAPriKeyOperation after FillRsaKey fills it, and passed to genExtRSAKey as its
    // output record.
    _COSAPI_SKF_RSAPRIVATEKEYBLOB key{};
};

using SkfCall = std::function<uint32_t(SKFAPI& api, void* h, void* ctx, Outs& out)>;

// One operation: the answers the key gives in turn, the secrets, the call.
struct SkfOp {
    std::string name;
    // Queued in order on the peer before the call (see the test), so their count and order must
    // follow the exchanges the call makes.
    std::vector<Bytes> answers;
    // Each one is watched by the probe for the whole run of this operation.
    std::vector<Needle> secrets;
    SkfCall call;
};

// Algorithm identifier passed to the symmetric-key and device-key calls.
const uint32_t kSm4Ecb = 0x401;

// Builds a fresh list on each call; Rows calls it once per binding.
std::vector<SkfOp> Ops() {
    // The PINs, and the key made from the one that authorises the call.
    auto pinOp = [](const std::string& name, PinDigest digest, SkfCall call) {
        // Both PINs are watched even where only one is passed. The PIN key is computed here with
        // the same digest the operation's version uses: SHA-1 for the first versions, SM3 for the
        // V2 ones.
        return SkfOp{name,
                     {kChallenge, {}},
                     {Secret("PIN", kPin), Secret("new PIN", kNewPin), Secret("PIN key", PinKey(digest, kPin))},
                     call};
    };
    return {
        pinOp("VerifyPin", PinDigest::Sha1,
              [](SKFAPI& a, void* h, void* c, Outs&) { return a.verifyPin(h, c, 1, 1, kPin.data(), kPin.size()); }),
        pinOp("VerifyPinV2", PinDigest::Sm3,
              [](SKFAPI& a, void* h, void* c, Outs&) { return a.verifyPin_v2(h, c, 1, 1, kPin.data(), kPin.size()); }),
        pinOp("ChangePin", PinDigest::Sha1,
              [](SKFAPI& a, void* h, void* c, Outs&) {
                  return a.changePin(h, c, 1, 1, kPin.data(), kPin.size(), kNewPin.data(), kNewPin.size());
              }),
        pinOp("ChangePinV2", PinDigest::Sm3,
              [](SKFAPI& a, void* h, void* c, Outs&) {
                  return a.changePin_v2(h, c, 1, 1, kPin.data(), kPin.size(), kNewPin.data(), kNewPin.size());
              }),
        pinOp("UnlockPin", PinDigest::Sha1,
              [](SKFAPI& a, void* h, void* c, Outs&) {
                  return a.unlockPin(h, c, 1, kPin.data(), kPin.size(), kNewPin.data(), kNewPin.size());
              }),
        pinOp("UnlockPinV2", PinDigest::Sm3,
              [](SKFAPI& a, void* h, void* c, Outs&) {
                  return a.unlockPin_v2(h, c, 1, kPin.data(), kPin.size(), kNewPin.data(), kNewPin.size());
              }),
        {"ChangeDevAuthKey",
         {kChallenge, {}},
         {Secret("device key", kKey16), Secret("new device key", kNewKey16)},
         [](SKFAPI& a, void* h, void* c, Outs&) {
             // The old and new device keys are both passed to the call, and both are watched.
             return a.changeDevAuthKey(h, c, kSm4Ecb, kKey16.data(), kKey16.size(), kNewKey16.data(), kNewKey16.size());
         }},
        {"ChangeDevAuthKeyPlain",
         {{}},
         {Secret("new device key", kNewKey16)},
         [](SKFAPI& a, void* h, void* c, Outs&) { return a.changeDevAuthKey_Plain(h, c, kNewKey16.data(), 16); }},
        {"ExtEccDecrypt",
         {WithLength32(kPlain)},
         {Secret("private key", kPrivate), Secret("plain text", kPlain)},
         [](SKFAPI& a, void* h, void* c, Outs& o) {
             // The ciphertext is a marker of no interest; the secrets are the private key passed
             // in and the plain text the answer carries behind its length.
             const Bytes cipher = Marker(96 + 48, 54);
             return a.extECCDecrypt(h, c, 256, kPrivate.data(), kPrivate.size(), cipher.data(), cipher.size(),
                                    o.buf.data(), &o.len);
         }},
        {"ExtEccSign",
         {Bytes(64, 0x5A)},
         {Secret("private key", kPrivate)},
         [](SKFAPI& a, void* h, void* c, Outs& o) {
             const Bytes digest(32, 0x42);
             return a.extECCSign(h, c, 256, kPrivate.data(), kPrivate.size(), digest.data(), digest.size(),
                                 o.buf.data(), &o.len);
         }},
        {"ExtRsaPrivateKeyOperation",
         {kPlain},
         {Secret("private key", kRsaPrivate), Secret("result", kPlain)},
         [](SKFAPI& a, void* h, void* c, Outs& o) {
             const Bytes input(128, 0x21);
             // The private key reaches the call only through o.key, which FillRsaKey filled from
             // kRsaPrivate before the run.
             return a.extRSAPriKeyOperation(h, c, &o.key, input.data(), input.size(), o.buf.data(), &o.len);
         }},
        {"GenExtRsaKey",
         {kRsaPrivate},
         {Secret("private key", kRsaPrivate)},
         [](SKFAPI& a, void* h, void* c, Outs& o) { return a.genExtRSAKey(h, c, 1024, &o.key); }},
        {"ExtSymmKeyEncrypt",
         {Bytes(48, 0x3C)},
         {Secret("key", kKey16), Secret("plain text", kPlain)},
         [](SKFAPI& a, void* h, void* c, Outs& o) {
             // The nullptr and zeros stand for the IV and its parameters; only the key and the
             // plain text are secrets here.
             return a.extSymmKeyEncrypt(h, c, kSm4Ecb, kKey16.data(), kKey16.size(), nullptr, 0, 0, kPlain.data(),
                                        kPlain.size(), o.buf.data(), &o.len);
         }},
        {"ExtSymmKeyDecrypt",
         {kPlain},
         {Secret("key", kKey16), Secret("plain text", kPlain)},
         [](SKFAPI& a, void* h, void* c, Outs& o) {
             const Bytes cipher(48, 0x3C);
             return a.extSymmKeyDecrypt(h, c, kSm4Ecb, kKey16.data(), kKey16.size(), nullptr, 0, 0, cipher.data(),
                                        cipher.size(), o.buf.data(), &o.len);
         }},
        {"ExtHmac",
         {Bytes(32, 0x6B)},
         {Secret("key", kKey32)},
         [](SKFAPI& a, void* h, void* c, Outs& o) {
             const Bytes data(40, 0x12);
             return a.extHMAC(h, c, 3, kKey32.data(), kKey32.size(), data.data(), data.size(), o.buf.data(), &o.len);
         }},
        {"SetSymmKey",
         {{0x00, 0x07}},
         {Secret("key", kKey16)},
         [](SKFAPI& a, void* h, void* c, Outs&) {
             uint16_t handle = 0;
             // The handle is a local of this lambda, so it lives on the stack; only the key is
             // watched.
             return a.setSymmKey(h, c, 1, 2, kSm4Ecb, kKey16.data(), kKey16.size(), &handle);
         }},
        {"ImportSymmKey",
         {{0x00, 0x07}},
         {Secret("key", kKey16)},
         [](SKFAPI& a, void* h, void* c, Outs&) {
             uint16_t handle = 0;
             return a.importSymmKey(h, c, 1, 2, kSm4Ecb, kKey16.data(), kKey16.size(), &handle);
         }},
        {"Decrypt",
         {kPlain},
         {Secret("plain text", kPlain)},
         [](SKFAPI& a, void* h, void* c, Outs& o) {
             const Bytes cipher(48, 0x3C);
             // The key used lives on the device; only the plain text of the answer must not
             // remain.
             return a.decrypt(h, c, 1, 2, 7, cipher.data(), cipher.size(), o.buf.data(), &o.len);
         }},
    };
}

struct SkfRow {
    BindingCase binding;
    SkfOp op;
};

// Lets googletest print a row as binding and operation names.
void PrintTo(const SkfRow& row, std::ostream* os) {
    *os << row.binding.name << " " << row.op.name;
}

// Every binding in kCases crossed with every operation, binding by binding.
std::vector<SkfRow> Rows() {
    std::vector<SkfRow> rows;
    for (const BindingCase& b : qvtest::kCases)
        for (const SkfOp& op : Ops()) rows.push_back({b, op});
    return rows;
}

class SmartKeyTraces : public ::testing::TestWithParam<SkfRow> {};

TEST_P(SmartKeyTraces, LeaveNoTrace) {
    const SkfRow& row = GetParam();
    std::unique_ptr<FakeTransport> fake;
    std::unique_ptr<SKFPeer> peer;
    {
        // Everything built in this scope is test-side, so the probe leaves the fake transport's,
        // the peer's and the queued answers' blocks out of its search.
        qvtest::TestSideScope side;
        fake = std::make_unique<FakeTransport>(row.binding.devType, std::vector<std::string>{"skf0"});
        peer = std::make_unique<SKFPeer>(*fake, row.binding.link());
        for (const Bytes& a : row.op.answers) peer->Answer(a);
    }
    // The sender, binding and installed key are made outside the test-side scope: their blocks are
    // the library's and are searched when freed.
    std::unique_ptr<BaseAPIEx> sender = row.binding.sender();
    std::unique_ptr<SKFAPI> api = row.binding.binding(sender.get());
    row.binding.installKey(sender.get());
    void* handle = nullptr;
    const _DEVIO_ENUM_ELEMENT e = fake->Element("skf0");
    // A failed connect ends the test here, before any probe is built.
    ASSERT_EQ(DeviceIo_Connect_Ex(&e, nullptr, &handle), DevIoRet::OK);
    _cosDeviceContext context;
    memset(&context, 0, sizeof(context));
    // A 300 ms timeout keeps a call that waits on a missing answer from hanging the test.
    context.timeoutFlag = 1;
    context.timeoutMs = 300;

    // Built after setup, so only frees from here on are searched.
    SecretProbe probe;
    for (const Needle& n : row.op.secrets) probe.Watch(n);
    // The sender's key block goes with the sender. The key is matched whole:
    // its bytes 1 to 8 are the challenge the key answers.
    probe.Watch(Pattern("communication key", qvtest::kCommKey, Bytes(qvtest::kCommKey.size(), 1)));
    // On the heap and alive past the run, so results that legitimately hold the plain text or
    // generated key are never searched as freed blocks or dead stack.
    auto out = std::make_unique<Outs>();
    FillRsaKey(out->key);
    // A call that never runs keeps this status and fails the check below.
    uint32_t ret = COSRet::UNKOWN;
    // The second function runs after the dead-stack search but while still armed, so freeing the
    // binding and the sender, with its communication key block, is searched too.
    EXPECT_TRUE(probe.Run([&] { ret = row.op.call(*api, handle, &context, *out); },
                          [&] {
                              api.reset();
                              sender.reset();
                              (void)DeviceIo_DisConnect_Ex(handle, nullptr);
                          }));
    // Checked after the probe's verdict, so a leak and a failing call are reported apart.
    EXPECT_EQ(ret, COSRet::OK);
    EXPECT_TRUE(peer->Done());
}

INSTANTIATE_TEST_SUITE_P(Bindings, SmartKeyTraces, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<SkfRow>& info) {
                             // Each instance is named by the binding's name followed by the
                             // operation's name.
                             return std::string(info.param.binding.name) + info.param.op.name;
                         });

}  // namespace
