// Smart-key bindings when memory runs out: a binding built without its
// reply-parser object answers 0x8000005A before it looks at any argument,
// and an operation whose allocation fails answers HOST_MEMORY without an
// exception leaving the interface.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/crypto/crypto_test_util.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/skf/SKFBindings.h"
#include "failing_new.h"
#include "fake_transport.h"
#include "skf_ops.h"
#include "skf_peer.h"

namespace {

using cryptotest::Hex;
using qvtest::Bytes;

template <class Binding, class Sender>
void EveryOperationWithoutTheMarker(const char* name) {
    SCOPED_TRACE(name);
    Sender sender;
    qvtest::FailAllocationNumber(0);
    Binding api(&sender);
    ASSERT_TRUE(qvtest::DisarmAllocationFailure());
    for (const auto& c : qvtest::SKFOpCalls())
        EXPECT_EQ(c.call(api), qvtest::SKFUnreadyAnswer(c.name, COSRet::RECV_PARSER_INVALID)) << c.name;
}

TEST(SKFAllocation, BindingWithoutItsMarker) {
    EveryOperationWithoutTheMarker<SKFAPI_SKFKey, BaseAPIEx_HIDKey>("SKFAPI_SKFKey");
    EveryOperationWithoutTheMarker<SKFAPI_SKFUKey, BaseAPIEx_WBFKey>("SKFAPI_SKFUKey");
    EveryOperationWithoutTheMarker<SKFAPI_SKFUartUKey, BaseAPIEx_WBFKey>("SKFAPI_SKFUartUKey");
    EveryOperationWithoutTheMarker<SKFAPI_SKFSerial, BaseAPIEx_SerialFPModule>("SKFAPI_SKFSerial");
    EveryOperationWithoutTheMarker<SKFAPI_4202Dravel, BaseAPIEx_4202Dravel>("SKFAPI_4202Dravel");
    EveryOperationWithoutTheMarker<SKFAPI_SKFSPIKey, BaseAPIEx_SPIKey>("SKFAPI_SKFSPIKey");
    EveryOperationWithoutTheMarker<SKFAPI_CommMassExSKF, BaseAPIEx_CommMassEx>("SKFAPI_CommMassExSKF");
}

// The UART binding's command objects allocate their kind name: the very first
// allocation of a call fails before anything is sent.
TEST(SKFAllocation, CallObjectsOutOfMemory) {
    BaseAPIEx_WBFKey sender;
    SKFAPI_SKFUartUKey api(&sender);
    Bytes out(8);
    qvtest::FailAllocationNumber(0);
    const uint32_t ret = api.genRandom(nullptr, nullptr, out.data(), out.size());
    EXPECT_TRUE(qvtest::DisarmAllocationFailure());
    EXPECT_EQ(ret, COSRet::HOST_MEMORY);
}

// call over the serial binding, failing each allocation in turn (the peer's
// own included), the peer answering replies: every failure answers
// HOST_MEMORY, and the call succeeds once no allocation fails.
void EveryAllocationPoint(const std::vector<Bytes>& replies,
                          const std::function<uint32_t(SKFAPI&, void*, _cosDeviceContext*)>& call, int minFailures) {
    qvtest::FakeTransport fake(92, {"skf2"});
    BaseAPIEx_SerialFPModule sender;
    SKFAPI_SKFSerial api(&sender);
    void* handle = nullptr;
    const _DEVIO_ENUM_ELEMENT e = fake.Element("skf2");
    ASSERT_EQ(DeviceIo_Connect_Ex(&e, nullptr, &handle), DevIoRet::OK);
    _cosDeviceContext ctx;
    memset(&ctx, 0, sizeof(ctx));
    ctx.timeoutFlag = 1;
    ctx.timeoutMs = 20;
    int failures = 0;
    bool completed = false;
    for (int64_t n = 0; n < 400 && !completed; ++n) {
        SCOPED_TRACE(n);
        qvtest::SKFPeer peer(fake, qvtest::SerialSKFLink());
        for (const Bytes& r : replies) peer.Answer(r);
        qvtest::FailAllocationNumber(n);
        const uint32_t ret = call(api, handle, &ctx);
        if (!qvtest::DisarmAllocationFailure()) {
            EXPECT_EQ(ret, COSRet::OK);
            completed = true;
        } else {
            EXPECT_EQ(ret, COSRet::HOST_MEMORY);
            failures++;
        }
        (void)peer.Done();
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(failures, minFailures);
    (void)DeviceIo_DisConnect_Ex(handle, nullptr);
}

TEST(SKFAllocation, EveryPointOfAPinProof) {
    const Bytes pin = Hex("31 32 33 34");
    EveryAllocationPoint(
        {Hex("01 02 03 04 05 06 07 08"), {}},
        [&](SKFAPI& api, void* h, _cosDeviceContext* ctx) {
            return api.verifyPin(h, ctx, 1, 1, pin.data(), pin.size());
        },
        10);
}

// The key operations: body, reply buffer and outputs.
TEST(SKFAllocation, EveryPointOfTheEccOperations) {
    const Bytes key(64, 0x41);
    const Bytes cipher(112, 0x42);
    const Bytes cipherReply =
        Hex(std::string("00000100") + std::string(192, '5') + "00000010" + std::string(32, '6') + "0005");
    // Outputs made here: the test's own allocations must not fail.
    Bytes out(112);
    uint64_t len = 0;
    uint32_t bits = 0;
    uint16_t handle = 0;
    struct Case {
        const char* what;
        Bytes reply;
        std::function<uint32_t(SKFAPI&, void*, _cosDeviceContext*)> call;
    } cases[] = {
        {"genECCKeyPair", key,
         [&](SKFAPI& a, void* h, _cosDeviceContext* c) {
             len = 64;
             return a.genECCKeyPair(h, c, 1, 2, 256, out.data(), &len);
         }},
        {"importECCKeyPair",
         {},
         [&](SKFAPI& a, void* h, _cosDeviceContext* c) {
             return a.importECCKeyPair(h, c, 1, 2, 1, 0x401, 256, cipher.data(), cipher.size(), 256, key.data(),
                                       key.size(), key.data(), 32);
         }},
        {"eccExportSessionKey", cipherReply,
         [&](SKFAPI& a, void* h, _cosDeviceContext* c) {
             len = 112;
             return a.eccExportSessionKey(h, c, 1, 2, 0x401, key.data(), key.size(), 0, &bits, out.data(), &len,
                                          &handle);
         }},
        {"extECCDecrypt", Hex("00000002 AABB"),
         [&](SKFAPI& a, void* h, _cosDeviceContext* c) {
             len = 2;
             return a.extECCDecrypt(h, c, 256, key.data(), 32, cipher.data(), cipher.size(), out.data(), &len);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EveryAllocationPoint({c.reply}, c.call, 5);
    }
}

}  // namespace
