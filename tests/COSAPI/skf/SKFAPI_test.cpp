// The smart-key interface without a device: the operation table and its
// crypt-use column, the check and length helpers of every binding, command
// encryption against independent values, the answers of an object that
// cannot talk to the device.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/crypto/crypto_test_util.h"
#include "COSAPI/skf/SKFBindings.h"
#include "COSAPI/skf/SKFOps.h"
#include "skf_ops.h"
#include "skf_peer.h"

namespace {

using cryptotest::Hex;
using qvtest::Bytes;
using qvtest::Sm4Mode;
using qvtest::Sm4Raw;

struct Binding {
    const char* name;
    std::function<std::unique_ptr<SKFAPI>()> make;  // without a sender
    bool sm4ExtraBlockIds;
};

const Binding kBindings[] = {
    {"SKFAPI_SKFKey", [] { return std::make_unique<SKFAPI_SKFKey>(nullptr); }, true},
    {"SKFAPI_SKFUKey", [] { return std::make_unique<SKFAPI_SKFUKey>(nullptr); }, true},
    {"SKFAPI_SKFUartUKey", [] { return std::make_unique<SKFAPI_SKFUartUKey>(nullptr); }, false},
    {"SKFAPI_SKFSerial", [] { return std::make_unique<SKFAPI_SKFSerial>(nullptr); }, true},
    {"SKFAPI_4202Dravel", [] { return std::make_unique<SKFAPI_4202Dravel>(nullptr); }, true},
    {"SKFAPI_SKFSPIKey", [] { return std::make_unique<SKFAPI_SKFSPIKey>(nullptr); }, true},
    {"SKFAPI_CommMassExSKF", [] { return std::make_unique<SKFAPI_CommMassExSKF>(nullptr); }, true},
    {"SKFAPI_DiskQX206", [] { return std::make_unique<SKFAPI_DiskQX206>(nullptr); }, true},
};

// ---- the operation table ----

TEST(SKFOperations, TableFollowsTheInterface) {
    const auto& calls = qvtest::SKFOpCalls();
    ASSERT_EQ(calls.size(), 128u);
    ASSERT_EQ(kSKFOpCount, 128u);
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_STREQ(kSKFOps[i].name, calls[i].name) << i;
    // Every slot has its body: none answers FUNC_NOT_IMPLEMENT, on any binding.
    for (const Binding& b : kBindings) {
        std::unique_ptr<SKFAPI> api = b.make();
        for (const auto& c : calls) EXPECT_NE(c.call(*api), COSRet::FUNC_NOT_IMPLEMENT) << b.name << " " << c.name;
    }
}

// The serial binding hands its sender's crypt parameter on in doCmdMAC and
// in every operation from setLabel to the raw sendCommand, in none other.
TEST(SKFOperations, CryptUseColumn) {
    const std::set<std::string> withSenderCrypt = {
        "doCmdMAC", "setLabel", "getDevInfo", "devAuth", "changeDevAuthKey", "changeDevAuthKey_Plain", "genRandom",
        "verifyPin", "changePin", "unlockPin", "getPinInfo", "clearSecureState",
        // applications and files
        "createApplication", "enumApplication", "deleteApplication", "openApplication", "closeApplication",
        "createFile", "deleteFile", "enumFiles", "getFileInfo", "readFile", "writeFile",
        // containers and certificates
        "createContainer", "openContainer", "closeContainer", "enumContainer", "deleteContainer", "getContainerInfo",
        "importCertificate", "exportCertificate",
        // thirteen ECC operations
        "genECCKeyPair", "importECCKeyPair", "eccSignData", "eccVerify", "eccExportSessionKey", "eccExportSessionKeyEx",
        "extECCEncrypt", "extECCDecrypt", "extECCSign", "generateAgreementDataWithECC",
        "generateAgreementDataAndKeyWithECC", "generateKeyWithECC", "exportPublicKey",
        // twenty session-key, cipher, digest and MAC operations
        "importSessionKey", "importSymmKey", "setSymmKey", "encryptInit", "encrypt", "encryptUpdate", "encryptFinal",
        "decryptInit", "decrypt", "decryptUpdate", "decryptFinal", "digestInit", "digest", "digestUpdate",
        "digestFinal", "macInit", "mac", "macUpdate", "macFinal", "destroySessionKey",
        // nine RSA operations, the raw command
        "genExtRSAKey", "genRSAKeyPair", "importRSAKeyPair", "RSASignData", "RSAVerify", "RSAExportSessionKey",
        "RSAExportSessionKeyEx", "extRSAPubKeyOperation", "extRSAPriKeyOperation", "sendCommand"};
    ASSERT_EQ(withSenderCrypt.size(), 74u);
    for (const SKFOpRow& row : kSKFOps) {
        const bool sender = withSenderCrypt.count(row.name) != 0;
        EXPECT_EQ(row.crypt, sender ? SKFCryptUse::Sender : SKFCryptUse::None) << row.name;
    }
    for (const char* none : {"hmacInit", "extHMAC", "genExtECCKey", "changeDevAuthKey_V2", "verifyPin_v2",
                             "getContainerInfo_v2", "importECCKeyPair_v2", "encryptCmd"})
        EXPECT_EQ(withSenderCrypt.count(none), 0u) << none;
}

// Every operation of an object without a sender: placeholders, helpers and
// SM9 answer their own code, everything that talks to the device
// BASEAPI_INVALID before it looks at an argument.
TEST(SKFOperations, WithoutASender) {
    for (const Binding& b : kBindings) {
        SCOPED_TRACE(b.name);
        std::unique_ptr<SKFAPI> api = b.make();
        for (const auto& c : qvtest::SKFOpCalls())
            EXPECT_EQ(c.call(*api), qvtest::SKFUnreadyAnswer(c.name, COSRet::BASEAPI_INVALID)) << c.name;
    }
}

// ---- check and length helpers ----

TEST(SKFHelpers, CheckHelpers) {
    for (const Binding& b : kBindings) {
        SCOPED_TRACE(b.name);
        std::unique_ptr<SKFAPI> api = b.make();
        for (int t = 0; t < 256; ++t) {
            const uint8_t v = static_cast<uint8_t>(t);
            EXPECT_EQ(api->checkSignType(v), v == 1 || v == 2 ? COSRet::OK : COSRet::ARGUMENTBAD) << t;
            EXPECT_EQ(api->checkPinType(v), v <= 1 ? COSRet::OK : COSRet::ARGUMENTBAD) << t;
            EXPECT_EQ(api->checkPaddingType(v), v <= 1 ? COSRet::OK : COSRet::ARGUMENTBAD) << t;
        }
        struct {
            uint32_t id;
            uint64_t length;  // 0: refused
        } hashes[] = {{1, 32}, {2, 20}, {4, 32}, {0, 0}, {3, 0}, {5, 0}, {0x401, 0}, {0x101, 0}};
        for (const auto& h : hashes) {
            uint64_t length = 77;
            EXPECT_EQ(api->checkHashAlg(h.id, length), h.length ? COSRet::OK : COSRet::ARGUMENTBAD) << h.id;
            EXPECT_EQ(length, h.length ? h.length : 77u) << h.id;
        }
    }
}

TEST(SKFHelpers, BlockAndKeyLengths) {
    // Block and key length of every id the helpers know, and neighbours;
    // 0 means refused. sm4Extra: the block length the UART key lacks.
    struct Row {
        uint32_t id;
        uint64_t block;
        uint64_t key;
        bool sm4Extra;
    };
    std::vector<Row> rows = {{1, 32, 0, false},    {2, 20, 0, false},     {4, 32, 0, false},
                             {0, 0, 0, false},     {3, 0, 0, false},      {0x400, 0, 0, false},
                             {0x999, 0, 0, false}, {0x2000, 0, 0, false}, {0x20000400, 0, 0, false},
                             {0x100, 0, 0, false}, {0x800, 0, 0, false}};
    for (uint32_t family : {0x100u, 0x200u, 0x400u})
        for (uint32_t mode : {0x01u, 0x02u, 0x04u, 0x08u, 0x10u}) rows.push_back({family | mode, 16, 16, false});
    for (uint32_t id : {0x420u, 0x440u, 0x480u, 0x1000400u, 0x2000400u, 0x4000400u, 0x8000400u, 0x10000400u})
        rows.push_back({id, 16, 16, true});
    for (uint32_t id : {0x2001u, 0x2002u, 0x2004u, 0x2008u, 0x2010u, 0x2020u, 0x2040u, 0x2080u, 0x1002000u, 0x2002000u,
                        0x4002000u, 0x8002000u, 0x10002000u})
        rows.push_back({id, 16, 32, false});
    ASSERT_EQ(rows.size(), 11u + 15u + 8u + 13u);

    for (const Binding& b : kBindings) {
        SCOPED_TRACE(b.name);
        std::unique_ptr<SKFAPI> api = b.make();
        for (const Row& r : rows) {
            const uint64_t block = r.sm4Extra && !b.sm4ExtraBlockIds ? 0 : r.block;
            uint64_t length = 99;
            EXPECT_EQ(api->getAlgBlockLen(r.id, &length), block ? COSRet::OK : COSRet::ARGUMENTBAD) << std::hex << r.id;
            EXPECT_EQ(length, block ? block : 99u) << std::hex << r.id;
            length = 99;
            EXPECT_EQ(api->getAlgKeyLen(r.id, &length), r.key ? COSRet::OK : COSRet::ARGUMENTBAD) << std::hex << r.id;
            EXPECT_EQ(length, r.key ? r.key : 99u) << std::hex << r.id;
        }
        // A null length pointer is refused even for a known id.
        EXPECT_EQ(api->getAlgBlockLen(0x401, nullptr), COSRet::ARGUMENTBAD);
        EXPECT_EQ(api->getAlgKeyLen(0x401, nullptr), COSRet::ARGUMENTBAD);
    }
}

// ---- command encryption ----

const Bytes kKey = Hex("0123456789ABCDEFFEDCBA9876543210");
const Bytes kIv = Hex("00112233445566778899AABBCCDDEEFF");

uint32_t EncryptCmd(SKFAPI& api, uint32_t id, const Bytes& data, bool raw, Bytes* out, const Bytes& key = kKey,
                 const Bytes& iv = kIv) {
    uint64_t length = 0;
    uint32_t ret = api.encryptCmd(nullptr, nullptr, id, key.data(), key.size(), iv.data(), iv.size(), data.data(),
                                  data.size(), nullptr, &length, raw);
    if (ret != COSRet::OK) return ret;
    out->assign(length, 0xEE);
    ret = api.encryptCmd(nullptr, nullptr, id, key.data(), key.size(), iv.data(), iv.size(), data.data(), data.size(),
                         out->data(), &length, raw);
    out->resize(length);
    return ret;
}

TEST(SKFEncryptCmd, StandardVector) {
    SKFAPI_SKFUKey api(nullptr);
    Bytes out;
    ASSERT_EQ(EncryptCmd(api, 0x401, kKey, true, &out), COSRet::OK);
    EXPECT_EQ(out, Hex("681EDF34D206965E86B3E94F536E4246"));
}

// Framed plaintext: length low byte first, the data, 80, zeros to whole blocks.
TEST(SKFEncryptCmd, FramingsDecryptBack) {
    SKFAPI_SKFSerial api(nullptr);
    const Bytes d8 = Hex("D0D1D2D3D4D5D6D7");
    const Bytes d14 = Hex("A0A1A2A3A4A5A6A7A8A9AAABACAD");
    struct Case {
        uint32_t id;
        Sm4Mode mode;
        Bytes data;
        Bytes plain;
    } cases[] = {
        {0x401, Sm4Mode::Ecb, d8, Hex("0800 D0D1D2D3D4D5D6D7 80 0000000000")},
        {0x401, Sm4Mode::Ecb, d14, Hex("0E00 A0A1A2A3A4A5A6A7A8A9AAABACAD 80000000000000000000000000000000")},
        {0x402, Sm4Mode::Cbc, d14, Hex("0E00 A0A1A2A3A4A5A6A7A8A9AAABACAD 80000000000000000000000000000000")},
        {0x404, Sm4Mode::Cfb, d8, Hex("0800 D0D1D2D3D4D5D6D7 80 0000000000")},
        {0x408, Sm4Mode::Ofb, d8, Hex("0800 D0D1D2D3D4D5D6D7 80 0000000000")},
        {0x401, Sm4Mode::Ecb, {}, Hex("0000 80 00000000 00000000 00000000 00")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id << " " << c.data.size());
        uint64_t length = 0;
        ASSERT_EQ(api.encryptCmd(nullptr, nullptr, c.id, kKey.data(), 16, kIv.data(), 16, c.data.data(), c.data.size(),
                                 nullptr, &length, false),
                  COSRet::OK);
        EXPECT_EQ(length, c.plain.size());
        Bytes out;
        ASSERT_EQ(EncryptCmd(api, c.id, c.data, false, &out), COSRet::OK);
        EXPECT_EQ(Sm4Raw(c.mode, kKey, kIv, out, false), c.plain);
    }
    // Raw: the data as they are.
    Bytes out;
    ASSERT_EQ(EncryptCmd(api, 0x402, Hex("000102030405060708090A0B0C0D0E0F"), true, &out), COSRet::OK);
    EXPECT_EQ(out, Sm4Raw(Sm4Mode::Cbc, kKey, kIv, Hex("000102030405060708090A0B0C0D0E0F"), true));
    // ECB reads no IV.
    uint64_t length = 16;
    out.assign(16, 0);
    EXPECT_EQ(api.encryptCmd(nullptr, nullptr, 0x401, kKey.data(), 16, nullptr, 0, kKey.data(), 16, out.data(), &length,
                             true),
              COSRet::OK);
    EXPECT_EQ(out, Hex("681EDF34D206965E86B3E94F536E4246"));
}

TEST(SKFEncryptCmd, Refusals) {
    SKFAPI_SKFKey api(nullptr);
    const Bytes d8 = Hex("D0D1D2D3D4D5D6D7");
    Bytes out;
    // Known to the block length, not a mode of command encryption.
    EXPECT_EQ(EncryptCmd(api, 0x410, d8, false, &out), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(EncryptCmd(api, 0x101, d8, false, &out), COSRet::NOT_SUPPORTED);
    // Unknown: the block length refuses it; raw there is no block length to ask.
    EXPECT_EQ(EncryptCmd(api, 0x999, d8, false, &out), COSRet::ARGUMENTBAD);
    EXPECT_EQ(EncryptCmd(api, 0x999, kKey, true, &out), COSRet::NOT_SUPPORTED);
    // Raw input of no whole block fails in the cipher.
    EXPECT_EQ(EncryptCmd(api, 0x401, d8, true, &out), COSRet::CRYPTO_FAIL);

    // One byte short: BUFFER_TOO_SMALL with the needed length written back.
    Bytes room(15);
    uint64_t length = room.size();
    EXPECT_EQ(api.encryptCmd(nullptr, nullptr, 0x401, kKey.data(), 16, nullptr, 0, d8.data(), d8.size(), room.data(),
                             &length, false),
              COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 16u);

    // Keys and IVs under 16 bytes are refused (16 bytes would be read from them).
    EXPECT_EQ(EncryptCmd(api, 0x401, d8, false, &out, Hex("00112233445566778899AABBCCDDEE")), COSRet::ARGUMENTBAD);
    EXPECT_EQ(EncryptCmd(api, 0x402, d8, false, &out, kKey, Hex("0011")), COSRet::ARGUMENTBAD);
    EXPECT_EQ(EncryptCmd(api, 0x401, d8, false, &out, kKey, Bytes()), COSRet::OK);
    length = 16;
    EXPECT_EQ(
        api.encryptCmd(nullptr, nullptr, 0x401, nullptr, 16, nullptr, 0, d8.data(), 8, room.data(), &length, false),
        COSRet::ARGUMENTBAD);
    // The length in front of a framed plaintext has 16 bits.
    const Bytes big(0x10000, 0x5A);
    length = 0;
    EXPECT_EQ(api.encryptCmd(nullptr, nullptr, 0x401, kKey.data(), 16, nullptr, 0, big.data(), big.size(), nullptr,
                             &length, false),
              COSRet::DATA_LEN_ERROR);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(EncryptCmd(api, 0x401, Bytes(0xFFFF, 0x5A), false, &out), COSRet::OK);
    EXPECT_EQ(out.size(), 0x10010u);
    // Null data with a length, null length pointer.
    EXPECT_EQ(api.encryptCmd(nullptr, nullptr, 0x401, kKey.data(), 16, nullptr, 0, nullptr, 8, nullptr, &length, false),
              COSRet::ARGUMENTBAD);
    EXPECT_EQ(
        api.encryptCmd(nullptr, nullptr, 0x401, kKey.data(), 16, nullptr, 0, d8.data(), 8, nullptr, nullptr, false),
        COSRet::ARGUMENTBAD);
}

// The UART key lacks the block length of 0x420: its size query is refused,
// while the others answer the padded length (and refuse the encryption).
TEST(SKFEncryptCmd, UartKeyBlockGap) {
    const Bytes d8 = Hex("D0D1D2D3D4D5D6D7");
    for (const Binding& b : kBindings) {
        SCOPED_TRACE(b.name);
        std::unique_ptr<SKFAPI> api = b.make();
        uint64_t length = 0;
        EXPECT_EQ(api->encryptCmd(nullptr, nullptr, 0x420, kKey.data(), 16, nullptr, 0, d8.data(), d8.size(), nullptr,
                                  &length, false),
                  b.sm4ExtraBlockIds ? COSRet::OK : COSRet::ARGUMENTBAD);
        EXPECT_EQ(length, b.sm4ExtraBlockIds ? 16u : 0u);
        Bytes out;
        EXPECT_EQ(EncryptCmd(*api, 0x420, d8, false, &out),
                  b.sm4ExtraBlockIds ? COSRet::NOT_SUPPORTED : COSRet::ARGUMENTBAD);
    }
}

}  // namespace
