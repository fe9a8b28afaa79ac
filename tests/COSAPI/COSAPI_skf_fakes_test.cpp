// The smart-key connections on the fake transport, through the facade: one
// call's command on each COS type as its key reads it out of the transport's
// frames, and the connection's SKF object drawing random bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/skf/SKFAPI.h"
#include "fake_transport.h"
#include "skf_peer.h"

namespace {

using qvtest::Bytes;
using qvtest::FakeTransport;
using qvtest::SKFPeer;

// The call each COS type is shown with.
enum class FakeCall { DeleteIndex4, Abort, SendCommand };

// cos goes into the enumerated element, devType configures the fake transport, link builds the
// peer's framing, and call selects the branch of OneCallsCommand.
struct FakeCase {
    _COSAPI_COSTYPE cos;
    uint32_t devType;
    std::function<std::unique_ptr<qvtest::SKFLink>()> link;
    FakeCall call;
};

// Names each parameter by its COS type when gtest prints it.
std::ostream& operator<<(std::ostream& os, const FakeCase& c) {
    return os << "cos" << c.cos;
}

std::unique_ptr<qvtest::SKFLink> Hid() {
    return qvtest::HidSKFLink();
}
// This HID link variant with explicit key format and flag is used only by COS type 9.
std::unique_ptr<qvtest::SKFLink> HidNoTrailing() {
    return qvtest::HidSKFLink(qvtest::hid::KeyFormat(0xD0), false);
}

const FakeCase kFakeCases[] = {
    {9, 21, HidNoTrailing, FakeCall::DeleteIndex4},
    {140, 21, Hid, FakeCall::Abort},
    {169, 105, qvtest::WbfSKFLink, FakeCall::DeleteIndex4},
    {196, 113, qvtest::WbfSKFLink, FakeCall::DeleteIndex4},
    {217, 105, qvtest::WbfSKFLink, FakeCall::DeleteIndex4},
    {220, 113, qvtest::WbfSKFLink, FakeCall::DeleteIndex4},
    {193, 115, qvtest::UartSKFLink, FakeCall::DeleteIndex4},
    {218, 115, qvtest::UartSKFLink, FakeCall::DeleteIndex4},
    {210, 119, qvtest::SpiSKFLink, FakeCall::DeleteIndex4},
    {249, 130, qvtest::MassExSKFLink, FakeCall::DeleteIndex4},
    {248, 129, qvtest::QX206SKFLink, FakeCall::SendCommand},
    {188, 114, [] { return qvtest::DravelSKFLink(); }, FakeCall::SendCommand},
};

class SkfFakesTest : public ::testing::TestWithParam<FakeCase> {
protected:
    void SetUp() override {
        // The transport exposes a single device named key0. The element is zeroed and strncpy
        // leaves its last byte untouched, so devName stays NUL-terminated.
        fake = std::make_unique<FakeTransport>(GetParam().devType, std::vector<std::string>{"key0"});
        peer = std::make_unique<SKFPeer>(*fake, GetParam().link());
        _COSAPI_ENUM_ELEMENT e;
        std::memset(&e, 0, sizeof(e));
        e.cosType = GetParam().cos;
        std::strncpy(e.devName, "key0", sizeof(e.devName) - 1);
        ASSERT_EQ(COSAPI_Connect(&e, nullptr, &ctx), COSRet::OK);
        // The per-call context turns the timeout on with 300 ms.
        std::memset(&call, 0, sizeof(call));
        call.timeoutFlag = 1;
        call.timeoutMs = 300;
    }
    void TearDown() override {
        // Every expected command must have been consumed. Disconnect happens only if SetUp got as
        // far as a connection.
        EXPECT_TRUE(peer->Done());
        if (ctx != nullptr) {
            EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COSRet::OK);
        }
        peer.reset();
    }

    std::unique_ptr<FakeTransport> fake;
    std::unique_ptr<SKFPeer> peer;
    _COSAPIContext* ctx = nullptr;
    _cosDeviceContext call;
};

TEST_P(SkfFakesTest, OneCallsCommand) {
    switch (GetParam().call) {
    case FakeCall::DeleteIndex4: {
        // Deleting the index-4 record must reach the key as exactly this command.
        peer->Expect({0x80, 0xF3, 0x05, 0x00, 0x00, 0x00, 0x00});
        _COSAPI_FPRecord four;
        COSAPI_InitFPRecord_Index(&four, 4);
        EXPECT_EQ(COSAPI_DeleteFP(ctx, &call, &four, 1), COSRet::OK);
        break;
    }
    case FakeCall::Abort:
        peer->Expect({0x80, 0xF4, 0x00, 0x00, 0x00, 0x00, 0x00});
        EXPECT_EQ(COSAPI_AbortFP(ctx, &call), COSRet::OK);
        break;
    case FakeCall::SendCommand: {
        const Bytes apdu = {0x00, 0xA4, 0x04, 0x00, 0x00, 0x00, 0x02, 0x3F, 0x00};
        // The peer answers with the data bytes 01 02 and status 0x9000. The output then holds the
        // data followed by 90 00, and len becomes 4.
        peer->Expect(apdu, {0x01, 0x02}, 0x9000);
        unsigned char out[16];
        unsigned long len = sizeof(out);
        ASSERT_EQ(COSAPI_SendCommand(ctx, &call, apdu.data(), static_cast<unsigned long>(apdu.size()), out, &len),
                  COSRet::OK);
        EXPECT_EQ(Bytes(out, out + len), Bytes({0x01, 0x02, 0x90, 0x00}));
        // No fingerprint object, no device information.
        _COSAPI_FPRecord four;
        COSAPI_InitFPRecord_Index(&four, 4);
        EXPECT_EQ(COSAPI_DeleteFP(ctx, &call, &four, 1), COSRet::NOT_SUPPORTED);
        _COSAPI_DevInfo info;
        EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, &call, COSAPI_DEVINFO_SERIALNUMBER, &info), COSRet::NOT_SUPPORTED);
        break;
    }
    }
}

TEST_P(SkfFakesTest, SKFObjectDrawsRandomBytes) {
    const Bytes random = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    peer->Expect({0x80, 0x50, 0x00, 0x00, 0x00, 0x00, 0x08}, random);
    // The SKF object is reached directly through the connection's instance. Asking for 8 bytes
    // must send the command ending in 0x08, and out receives the peer's reply unchanged.
    SKFAPI* skf = ctx->instance->m_pSKFAPI;
    ASSERT_NE(skf, nullptr);
    unsigned char out[8];
    ASSERT_EQ(skf->genRandom(ctx->hDev, &call, out, sizeof(out)), COSRet::OK);
    EXPECT_EQ(Bytes(out, out + sizeof(out)), random);
}

// Both tests run once for every entry in kFakeCases.
INSTANTIATE_TEST_SUITE_P(SmartKeys, SkfFakesTest, ::testing::ValuesIn(kFakeCases));

}  // namespace
