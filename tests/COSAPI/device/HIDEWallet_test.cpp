// The HID e-wallet through the facade (COS types 0 and 1 at device types 5
// and 6) against a wallet behind its reports: the communication key agreed
// in plain APDUs (modulus, issuer's signature, the key block in raw RSA),
// commands encrypted on the device's channel byte afterwards, the key
// switched off, and the disconnect; with the limits of the agreement.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/commands/BaseAPIEx_HIDEWallet.h"
#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/device/DevAPI.h"
#include "COSAPI/device/DevAPI_HIDEWallet_internal.h"
#include "byte_runs.h"
#include "ewallet_peer.h"
#include "scripted_exchange.h"
#include "sim_facade_fixture.h"

namespace {

using qvtest::Bytes;
using qvtest::Cat;
using qvtest::Counting;
using qvtest::ScriptedExchange;
using qvtest::ewallet::IssuerKey;
using qvtest::ewallet::Wallet;

const Bytes kModulusQuery = {0x80, 0x4A, 0x00, 0x00, 0x00};
const Bytes kSignatureQuery = {0x80, 0x4E, 0x00, 0x00, 0x00};
const Bytes kKeyOff = {0x80, 0x7B, 0x00, 0x00, 0x00};

class EWalletTest : public ::testing::TestWithParam<_COSAPI_COSTYPE> {
protected:
    void SetUp() override {
        static const Bytes issuer = IssuerKey().Modulus();
        DevAPI_HIDEWallet_SetIssuerModulus(issuer.data(), issuer.size());
        ASSERT_EQ(Connect(), COSRet::OK);
    }
    void TearDown() override {
        if (ctx != nullptr) {
            EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COSRet::OK);
        }
        DevAPI_HIDEWallet_SetIssuerModulus(nullptr, 0);
        EXPECT_EQ(line.fake().OpenConnections(), 0u);
        EXPECT_TRUE(line.Done());
    }
    uint32_t Connect() {
        const _COSAPI_ENUM_ELEMENT element = qvtest::FacadeElement(GetParam(), line.Element().devName);
        return COSAPI_Connect(&element, nullptr, &ctx);
    }
    uint32_t SetKey(const Bytes& key) { return COSAPI_SetCommCryptKey(ctx, nullptr, key.data(), key.size()); }
    uint32_t Send(const Bytes& command, Bytes* reply) {
        reply->assign(512, 0);
        unsigned long length = reply->size();
        const uint32_t ret = COSAPI_SendCommand(ctx, nullptr, command.data(), command.size(), reply->data(), &length);
        reply->resize(ret == COSRet::OK ? length : 0);
        return ret;
    }
    BaseAPIEx_HIDEWallet* Sender() { return dynamic_cast<BaseAPIEx_HIDEWallet*>(ctx->instance->m_pBaseAPI); }
    std::vector<Bytes> Sent() const {
        std::vector<Bytes> out;
        for (const Wallet::Request& r : wallet.Requests()) out.push_back(r.plain);
        return out;
    }

    ScriptedExchange line{GetParam() == 0 ? 5 : 6};
    Wallet wallet{line};
    _COSAPIContext* ctx = nullptr;
};

TEST_P(EWalletTest, AgreedKeyEncryptsLaterCommands) {
    const Bytes key = Counting(32, 0xA0);
    ASSERT_EQ(SetKey(key), COSRet::OK);
    // Three plain APDUs on the plain channel; the block is 00 20, the key, 94 × BB.
    const std::vector<Wallet::Request> agreed = wallet.Requests();
    ASSERT_EQ(agreed.size(), 3u);
    EXPECT_EQ(agreed[0].plain, kModulusQuery);
    EXPECT_EQ(agreed[1].plain, kSignatureQuery);
    EXPECT_EQ(Bytes(agreed[2].plain.begin(), agreed[2].plain.begin() + 5), (Bytes{0x80, 0x7A, 0x00, 0x00, 0x80}));
    EXPECT_EQ(agreed[2].plain.size(), 5u + 128u);
    for (const Wallet::Request& r : agreed) {
        EXPECT_EQ(r.channel, 0xD0);
        EXPECT_FALSE(r.encrypted);
    }
    EXPECT_EQ(wallet.LastKeyBlock(), Cat(Cat({0x00, 0x20}, key), Bytes(94, 0xBB)));
    ASSERT_TRUE(wallet.Key().has_value());
    EXPECT_EQ(*wallet.Key(), key);
    EXPECT_EQ(Sender()->m_pCurCryptParam, &Sender()->m_cmdCryptParam);
    EXPECT_EQ(Sender()->m_cmdCryptParam.m_channel, 0x45);

    // The next command goes encrypted on the device's channel byte and comes back decrypted.
    wallet.ClearRequests();
    const Bytes command = Counting(40, 1);
    Bytes reply;
    ASSERT_EQ(Send(command, &reply), COSRet::OK);
    EXPECT_EQ(reply, Cat(command, {0x90, 0x00}));
    ASSERT_EQ(wallet.Requests().size(), 1u);
    EXPECT_EQ(wallet.Requests()[0].channel, 0x45);
    EXPECT_TRUE(wallet.Requests()[0].encrypted);
    EXPECT_EQ(wallet.Requests()[0].plain, command);

    // Closing sends 80 7B first while the key is installed.
    wallet.ClearRequests();
    EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COSRet::OK);
    ctx = nullptr;
    EXPECT_EQ(Sent(), std::vector<Bytes>{kKeyOff});
}

TEST_P(EWalletTest, NoKeySwitchesEncryptionOff) {
    ASSERT_EQ(SetKey(Counting(32, 0x10)), COSRet::OK);
    for (const unsigned long length : {0ul, 5ul}) {
        SCOPED_TRACE(length);
        wallet.ClearRequests();
        const Bytes some = Counting(5);
        EXPECT_EQ(COSAPI_SetCommCryptKey(ctx, nullptr, length == 0 ? some.data() : nullptr, length), COSRet::OK);
        EXPECT_EQ(Sent(), std::vector<Bytes>{kKeyOff});
        EXPECT_EQ(wallet.Requests()[0].channel, 0xD0);
        EXPECT_EQ(Sender()->m_pCurCryptParam, nullptr);
        // The switched-off key is wiped.
        const unsigned char* k = Sender()->m_cmdCryptParam.m_key;
        EXPECT_EQ(Bytes(k, k + 32), Bytes(32, 0));
        // Later commands go plain.
        wallet.ClearRequests();
        Bytes reply;
        ASSERT_EQ(Send({0x01, 0x02}, &reply), COSRet::OK);
        EXPECT_EQ(reply, (Bytes{0x01, 0x02, 0x90, 0x00}));
        EXPECT_FALSE(wallet.Requests()[0].encrypted);
        EXPECT_EQ(wallet.Requests()[0].channel, 0xD0);
    }
    // Closing without a key sends nothing.
    wallet.ClearRequests();
    EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COSRet::OK);
    ctx = nullptr;
    EXPECT_TRUE(wallet.Requests().empty());
}

TEST_P(EWalletTest, RefusedKeyOffKeepsTheKey) {
    ASSERT_EQ(SetKey(Counting(32, 0x20)), COSRet::OK);
    wallet.refuseKeyOff = true;
    EXPECT_EQ(COSAPI_SetCommCryptKey(ctx, nullptr, nullptr, 0), RecvParser_SKF::receiveData2COSRet(0x6985));
    EXPECT_NE(Sender()->m_pCurCryptParam, nullptr);
    wallet.ClearRequests();
    Bytes reply;
    ASSERT_EQ(Send({0x33}, &reply), COSRet::OK);
    EXPECT_EQ(reply, (Bytes{0x33, 0x90, 0x00}));
    EXPECT_TRUE(wallet.Requests()[0].encrypted);
    // A refused 80 7B at the close is answered, and the device is closed all the same.
    EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), RecvParser_SKF::receiveData2COSRet(0x6985));
    ctx = nullptr;
}

TEST_P(EWalletTest, BadSignatureSendsNoKey) {
    wallet.badSignature = true;
    EXPECT_EQ(SetKey(Counting(32)), COSRet::CRYPTO_FAIL);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{kModulusQuery, kSignatureQuery}));
    EXPECT_EQ(Sender()->m_pCurCryptParam, nullptr);
    EXPECT_FALSE(wallet.Key().has_value());
    // An installed key stays when a later agreement fails.
    wallet.badSignature = false;
    ASSERT_EQ(SetKey(Counting(32, 0x50)), COSRet::OK);
    wallet.badSignature = true;
    EXPECT_EQ(SetKey(Counting(32, 0x60)), COSRet::CRYPTO_FAIL);
    EXPECT_EQ(Sender()->m_pCurCryptParam, &Sender()->m_cmdCryptParam);
    EXPECT_EQ(Bytes(Sender()->m_cmdCryptParam.m_key, Sender()->m_cmdCryptParam.m_key + 32), Counting(32, 0x50));
}

// A shorter key after a longer one: the key is padded with zeros, not with
// the earlier key's bytes, so the wallet reads the commands.
TEST_P(EWalletTest, ShortKeyIsNotPaddedWithAnEarlierOne) {
    ASSERT_EQ(SetKey(Bytes(32, 0xAA)), COSRet::OK);
    const Bytes key16 = Counting(16, 0x70);
    ASSERT_EQ(SetKey(key16), COSRet::OK);
    EXPECT_EQ(*wallet.Key(), Cat(key16, Bytes(16, 0)));
    EXPECT_EQ(wallet.LastKeyBlock(), Cat(Cat({0x00, 0x10}, key16), Bytes(110, 0xBB)));
    wallet.ClearRequests();
    Bytes reply;
    ASSERT_EQ(Send({0x44, 0x55}, &reply), COSRet::OK);
    EXPECT_EQ(reply, (Bytes{0x44, 0x55, 0x90, 0x00}));
    EXPECT_EQ(wallet.Requests()[0].plain, (Bytes{0x44, 0x55}));
}

TEST_P(EWalletTest, LimitsOfTheAgreement) {
    // Keys over the 128-byte key block or over the RSA block's room are refused unsent.
    EXPECT_EQ(SetKey(Bytes(129, 0x01)), COSRet::DATA_LEN_ERROR);
    EXPECT_EQ(SetKey(Bytes(127, 0x01)), COSRet::ARGUMENTBAD);
    EXPECT_TRUE(wallet.Requests().empty());

    // The device's bad replies end the agreement before the key goes out.
    const auto reply = [](uint8_t ins, Bytes answer) {
        return [ins, answer](const Bytes& c) -> std::optional<Bytes> {
            if (c.size() >= 2 && c[1] == ins) return answer;
            return std::nullopt;
        };
    };
    struct Case {
        const char* what;
        std::function<std::optional<Bytes>(const Bytes&)> intercept;
        uint32_t ret;
        size_t sent;
    } cases[] = {
        {"a 256-byte modulus", reply(0x4A, Cat(Counting(256, 1), {0x90, 0x00})), COSRet::RECEIVE_DATA_INVALID, 1},
        {"a 127-byte modulus", reply(0x4A, Cat(Counting(127, 1), {0x90, 0x00})), COSRet::RECEIVE_DATA_INVALID, 1},
        {"the modulus refused", reply(0x4A, {0x6A, 0x88}), RecvParser_SKF::receiveData2COSRet(0x6A88), 1},
        {"a 257-byte signature", reply(0x4E, Cat(Counting(257, 1), {0x90, 0x00})), COSRet::RECEIVE_DATA_INVALID, 2},
        {"no signature", reply(0x4E, {0x90, 0x00}), COSRet::RECEIVE_DATA_INVALID, 2},
        {"an empty answer to the key block", reply(0x7A, {0x90, 0x00}), COSRet::RECEIVE_DATA_INVALID, 3},
        {"the key block refused", reply(0x7A, {0x6A, 0x80}), RecvParser_SKF::receiveData2COSRet(0x6A80), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wallet.ClearRequests();
        wallet.intercept = c.intercept;
        EXPECT_EQ(SetKey(Counting(32)), c.ret);
        EXPECT_EQ(wallet.Requests().size(), c.sent);
        EXPECT_EQ(Sender()->m_pCurCryptParam, nullptr);
    }
    wallet.intercept = nullptr;

    // 126 bytes fill the block.
    ASSERT_EQ(SetKey(Bytes(126, 0x02)), COSRet::OK);
    EXPECT_EQ(wallet.LastKeyBlock(), Cat({0x00, 0x7E}, Bytes(126, 0x02)));
}

TEST_P(EWalletTest, NoDeviceInformation) {
    _COSAPI_DevInfo info;
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, 0, &info), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, COSAPI_DEVINFO_SERIALNUMBER, &info), COSRet::NOT_SUPPORTED);
    unsigned int mask = 0xFF;
    EXPECT_EQ(ctx->instance->m_pDevAPI->getSupportedDevInfo(&mask), COSRet::OK);
    EXPECT_EQ(mask, 0u);
    EXPECT_TRUE(wallet.Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(COSTypes, EWalletTest, ::testing::Values(0u, 1u));

}  // namespace
