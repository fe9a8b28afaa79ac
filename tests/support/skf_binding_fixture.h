// Every smart-key binding over its sender on the fake transport, answered by
// the smart-key peer through the test codec of its transport (kCases, one row
// per binding), the fixture that connects one, and the table shape of golden
// cases (a script of APDU rows and a call that checks its outputs), so that
// another connection (a facade on the simulator) is one more row.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/DeviceIo/CommUtility/crypto/crypto_test_util.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/skf/SKFBindings.h"
#include "byte_runs.h"
#include "fake_transport.h"
#include "skf_peer.h"
#include "wipe_log.h"

namespace qvtest {

using cryptotest::Hex;

inline const Bytes kCommKey = Hex("00112233445566778899AABBCCDDEEFF");
inline const Bytes kCommIv = Hex("0F0E0D0C0B0A09080706050403020100");
inline const Bytes kChallengeApdu = Hex("80 50 00 00 00 00 08");

// The sender's own key block, installed as the serial module's
// communication-key operation does.
template <class Sender>
void InstallKey(BaseAPIEx* s) {
    Sender* sender = static_cast<Sender*>(s);
    ASSERT_EQ(sender->m_cmdCryptParam.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, kCommKey.data(), kCommKey.size(),
                                                 kCommIv.data(), kCommIv.size()),
              COSRet::OK);
    sender->m_pCurCryptParam = &sender->m_cmdCryptParam;
}

struct BindingCase {
    const char* name;
    uint32_t devType;  // of the fake transport
    std::function<std::unique_ptr<BaseAPIEx>()> sender;
    std::function<std::unique_ptr<SKFAPI>(BaseAPIEx*)> binding;
    std::function<std::unique_ptr<SKFLink>()> link;
    void (*installKey)(BaseAPIEx*);
    bool sendsEncrypted;  // once its sender holds a key block
    // Nonzero: the binding of a facade connection of this COS type over the
    // fake (COSAPI_Connect), not one built on its own.
    _COSAPI_COSTYPE cosType = 0;
};

inline std::ostream& operator<<(std::ostream& os, const BindingCase& c) {
    return os << c.name;
}

template <class Binding, class Sender>
std::unique_ptr<SKFAPI> Make(BaseAPIEx* sender) {
    return std::make_unique<Binding>(static_cast<Sender*>(sender));
}

inline const BindingCase kCases[] = {
    {"SKFKey", 21, [] { return std::make_unique<BaseAPIEx_HIDKey>(); }, Make<SKFAPI_SKFKey, BaseAPIEx_HIDKey>,
     [] { return HidSKFLink(); }, InstallKey<BaseAPIEx_HIDKey>, false},
    {"SKFUKey", 105, [] { return std::make_unique<BaseAPIEx_WBFKey>(); }, Make<SKFAPI_SKFUKey, BaseAPIEx_WBFKey>,
     [] { return WbfSKFLink(); }, InstallKey<BaseAPIEx_WBFKey>, false},
    {"SKFUartUKey", 115,
     [] {
         auto s = std::make_unique<BaseAPIEx_WBFKey>();
         s->set_cascade_communicate(true);
         return s;
     },
     Make<SKFAPI_SKFUartUKey, BaseAPIEx_WBFKey>, [] { return UartSKFLink(); }, InstallKey<BaseAPIEx_WBFKey>, false},
    {"SKFSerial", 90, [] { return std::make_unique<BaseAPIEx_SerialFPModule>(); },
     Make<SKFAPI_SKFSerial, BaseAPIEx_SerialFPModule>, [] { return SerialSKFLink(kCommKey, kCommIv); },
     InstallKey<BaseAPIEx_SerialFPModule>, true},
    {"Dravel4202", 114, [] { return std::make_unique<BaseAPIEx_4202Dravel>(); },
     Make<SKFAPI_4202Dravel, BaseAPIEx_4202Dravel>, [] { return DravelSKFLink(); }, InstallKey<BaseAPIEx_4202Dravel>,
     false},
    {"DiskQX206", 129, [] { return std::make_unique<BaseAPIEx_DiskQX206>(); },
     Make<SKFAPI_DiskQX206, BaseAPIEx_DiskQX206>, [] { return QX206SKFLink(); }, InstallKey<BaseAPIEx_DiskQX206>,
     false},
    {"SKFSPIKey", 119, [] { return std::make_unique<BaseAPIEx_SPIKey>(); }, Make<SKFAPI_SKFSPIKey, BaseAPIEx_SPIKey>,
     [] { return SpiSKFLink(); }, InstallKey<BaseAPIEx_SPIKey>, false},
    // The mass-storage sender holds no key block: nothing to install.
    {"CommMassExSKF", 130, [] { return std::make_unique<BaseAPIEx_CommMassEx>(); },
     Make<SKFAPI_CommMassExSKF, BaseAPIEx_CommMassEx>, [] { return MassExSKFLink(); }, [](BaseAPIEx*) {}, false},
};

// A binding of kCases as the facade connection of cosType over the fake
// (named name, answered through link, when they are given).
inline BindingCase FacadeCase(const char* binding, _COSAPI_COSTYPE cosType, const char* name = nullptr,
                              std::function<std::unique_ptr<SKFLink>()> link = nullptr) {
    for (const BindingCase& b : kCases)
        if (std::string(b.name) == binding) {
            BindingCase c = b;
            c.cosType = cosType;
            if (name != nullptr) c.name = name;
            if (link) c.link = std::move(link);
            return c;
        }
    ADD_FAILURE() << "no binding " << binding;
    return kCases[0];
}

// The same bindings as facade connections of a COS type whose Core builds
// them over the fake (the serial binding's connection runs on the pty
// simulator, skf_facade.h; the SPI key's, SpiFacadeCases, is slow).
inline std::vector<BindingCase> FacadeCases() {
    return {
        FacadeCase("SKFKey", 140),
        FacadeCase("SKFUKey", 169),
        FacadeCase("SKFUartUKey", 193),
        FacadeCase("Dravel4202", 188),
        FacadeCase("CommMassExSKF", 249),
        FacadeCase("DiskQX206", 248),
        // The HID key whose reply has no trailing byte.
        FacadeCase("SKFKey", 9, "SKFKeyNoTrailing", [] { return HidSKFLink(hid::KeyFormat(0xD0), false); }),
    };
}

// The SPI key's connection: its Core pauses 200 ms per exchange, so only
// the tables that must run on it take it.
inline std::vector<BindingCase> SpiFacadeCases() {
    return {FacadeCase("SKFSPIKey", 210)};
}

class SKFBindingFixture : public ::testing::TestWithParam<BindingCase> {
protected:
    void SetUp() override {
        fake = std::make_unique<FakeTransport>(GetParam().devType, std::vector<std::string>{"skf0"});
        peer = std::make_unique<SKFPeer>(*fake, GetParam().link());
        if (GetParam().cosType != 0) {
            _COSAPI_ENUM_ELEMENT e;
            memset(&e, 0, sizeof(e));
            e.cosType = GetParam().cosType;
            strncpy(e.devName, "skf0", sizeof(e.devName) - 1);
            ASSERT_EQ(COSAPI_Connect(&e, nullptr, &conn), COSRet::OK);
            sender = std::shared_ptr<BaseAPIEx>(conn->instance->m_pBaseAPI, [](BaseAPIEx*) {});
            api = std::shared_ptr<SKFAPI>(conn->instance->m_pSKFAPI, [](SKFAPI*) {});
            ASSERT_NE(api, nullptr);
            handle = conn->hDev;
        } else {
            sender = GetParam().sender();
            api = GetParam().binding(sender.get());
            const _DEVIO_ENUM_ELEMENT e = fake->Element("skf0");
            ASSERT_EQ(DeviceIo_Connect_Ex(&e, nullptr, &handle), DevIoRet::OK);
        }
        memset(&context, 0, sizeof(context));
        context.timeoutFlag = 1;
        context.timeoutMs = 300;
        fake->ClearTransfers();
    }
    void TearDown() override {
        EXPECT_TRUE(peer->Done());
        if (conn != nullptr) {
            EXPECT_EQ(COSAPI_DisConnect(conn, nullptr), COSRet::OK);
            conn = nullptr;
        } else {
            (void)DeviceIo_DisConnect_Ex(handle, nullptr);
        }
        peer.reset();
    }

    void* ctx() { return &context; }
    size_t Writes() const { return fake->Sends().size(); }

    std::unique_ptr<FakeTransport> fake;
    std::shared_ptr<BaseAPIEx> sender;
    std::shared_ptr<SKFAPI> api;
    std::unique_ptr<SKFPeer> peer;
    _COSAPIContext* conn = nullptr;
    void* handle = nullptr;
    _cosDeviceContext context;
};

inline Bytes Be16(uint64_t v) {
    return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}
inline Bytes Be32(uint64_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}
// Extended APDUs of class 80: with a body, with Le, with both.
inline Bytes Case3(uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& body) {
    return Cat(Cat(Bytes{0x80, ins, p1, p2, 0x00}, Be16(body.size())), body);
}
inline Bytes Case2(uint8_t ins, uint8_t p1, uint8_t p2, uint64_t le) {
    return Cat(Bytes{0x80, ins, p1, p2, 0x00}, Be16(le));
}
inline Bytes Case4(uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& body, uint64_t le) {
    return Cat(Case3(ins, p1, p2, body), Be16(le));
}
inline Bytes ReadBody(uint16_t app, uint64_t offset, uint64_t chunk, const Bytes& name) {
    return Cat(Cat(Cat(Cat(Be16(app), Be16(offset)), Be16(chunk)), Be16(name.size())), name);
}
inline Bytes WriteBody(uint16_t app, uint64_t offset, const Bytes& name, const Bytes& data) {
    return Cat(Cat(Cat(Cat(Cat(Be16(app), Be16(offset)), Be16(name.size())), name), Be16(data.size())), data);
}

struct ApduStep {
    ApduStep(Bytes a, Bytes d = {}, uint16_t s = 0x9000) : apdu(std::move(a)), data(std::move(d)), sw(s) {}
    Bytes apdu;
    Bytes data;
    uint16_t sw;
};
using OpCall = std::function<uint32_t(SKFAPI& api, void* h, void* ctx)>;
struct Golden {
    const char* what;
    std::vector<ApduStep> script;  // empty: refused before anything is sent
    OpCall call;               // runs the operation and checks its outputs
    uint32_t ret;
};

// Runs each case on api: its script on peer, the call, the answer; a case
// without a script must send nothing.
inline void RunGolden(const std::vector<Golden>& cases, SKFAPI& api, void* handle, void* ctx, SKFPeer& peer,
                      FakeTransport& fake) {
    for (const Golden& c : cases) {
        SCOPED_TRACE(c.what);
        for (const ApduStep& s : c.script) peer.Expect(s.apdu, s.data, s.sw);
        const size_t before = fake.Sends().size();
        EXPECT_EQ(c.call(api, handle, ctx), c.ret);
        if (c.script.empty()) {
            EXPECT_EQ(fake.Sends().size(), before);
        }
        EXPECT_TRUE(peer.Done());
    }
}

}  // namespace qvtest
