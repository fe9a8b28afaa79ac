// Smart-key bindings when memory runs out: a binding built without its
// reply-parser object answers 0x8000005A before it looks at any argument,
// and an operation whose allocation fails answers HOST_MEMORY without an
// exception leaving the interface.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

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

// verifyPin over the serial binding, failing each allocation in turn (the
// peer's own included): every failure answers HOST_MEMORY.
TEST(SKFAllocation, EveryPointOfAPinProof) {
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
    const Bytes pin = Hex("31 32 33 34");
    int failures = 0;
    bool completed = false;
    for (int64_t n = 0; n < 400 && !completed; ++n) {
        SCOPED_TRACE(n);
        qvtest::SKFPeer peer(fake, qvtest::SerialSKFLink());
        peer.Answer(Hex("01 02 03 04 05 06 07 08"));
        peer.Answer({});
        qvtest::FailAllocationNumber(n);
        const uint32_t ret = api.verifyPin(handle, &ctx, 1, 1, pin.data(), pin.size());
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
    EXPECT_GT(failures, 10);
    (void)DeviceIo_DisConnect_Ex(handle, nullptr);
}

}  // namespace
