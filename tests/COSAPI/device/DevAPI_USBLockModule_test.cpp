// The USB lock module (COS type 222 at device type 121) through the facade,
// over the fake transport and the module peer playing a lock module whose
// packets travel without the sender's tagged frame.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/device/DevAPI.h"
#include "COSAPI/device/SerialLockFPModuleDefaults.h"
#include "fake_transport.h"
#include "module_peer.h"
#include "simmodule/lock_peer.h"
#include "wbf_packet.h"

namespace {

using qvtest::Bytes;
using qvtest::FakeTransport;
using qvtest::ModulePeer;
using qvtest::PeerAnswer;
using qvtest::sim::LockLoaderPeer;

const char kUsbLockDevice[] = "usb-lock";
constexpr _COSAPI_COSTYPE kCosType = 222;
constexpr _DEV_DEVTYPE kUsbLockDevType = 121;
const uint8_t kUsbLockAllF[4] = {0xFF, 0xFF, 0xFF, 0xFF};
constexpr size_t kLead = 9;  // EF 01, address, id, length

// A lock module: a command packet (checked against the peer's own encoding)
// is acknowledged with the confirmation code set for its command (00 unless
// set), followed by its data; a tagged frame is echoed in a tagged frame.
class LockModel : public qvtest::PeerModel {
public:
    PeerAnswer Answer(const Bytes& request) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
        uint8_t type = 0;
        Bytes payload;
        if (qvtest::wbf::ParseTagged(request, &type, &payload)) return PeerAnswer::Of(qvtest::wbf::Tagged(payload));
        if (request.size() < kLead + 3) return PeerAnswer::Silent();
        const Bytes content(request.begin() + kLead, request.end() - 2);
        if (request != LockLoaderPeer::LockPacket(kUsbLockAllF, 0x01, content)) return PeerAnswer::Silent();
        m_commands.push_back(content);
        auto set = m_codes.find(content[0]);
        Bytes ack(content.begin() + 1, content.end());
        ack.insert(ack.begin(), set == m_codes.end() ? uint8_t(0) : set->second);
        return PeerAnswer::Of(LockLoaderPeer::LockPacket(kUsbLockAllF, 0x07, ack));
    }
    void SetConfirmation(uint8_t cmd, uint8_t code) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_codes[cmd] = code;
    }
    std::vector<Bytes> Commands() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_commands;
    }
    std::vector<Bytes> Requests() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

private:
    mutable std::mutex m_mutex;
    std::map<uint8_t, uint8_t> m_codes;
    std::vector<Bytes> m_commands;
    std::vector<Bytes> m_requests;
};

class USBLockModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        qvtest::ModulePeerOptions options;
        options.tagged = false;
        peer.SetModel(kUsbLockDevice, model, options);
        _COSAPI_ENUM_ELEMENT element;
        memset(&element, 0, sizeof(element));
        element.cosType = kCosType;
        strcpy(element.devName, kUsbLockDevice);
        ASSERT_EQ(COSAPI_Connect(&element, nullptr, &ctx), COSRet::OK);
        fake.ClearTransfers();
        memset(&call, 0, sizeof(call));
        call.timeoutFlag = 1;
        call.timeoutMs = 3000;
    }
    void TearDown() override {
        if (ctx != nullptr) {
            EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COSRet::OK);
        }
    }
    // Time-out of each transfer (0: none).
    std::vector<uint64_t> Timeouts() const {
        std::vector<uint64_t> out;
        for (const FakeTransport::Transfer& t : fake.Sends()) out.push_back(t.timeoutFlag != 0 ? t.timeoutMs : 0);
        return out;
    }

    FakeTransport fake{kUsbLockDevType, {kUsbLockDevice}};
    ModulePeer peer{fake};
    std::shared_ptr<LockModel> model = std::make_shared<LockModel>();
    _COSAPIContext* ctx = nullptr;
    _cosDeviceContext call;
};

TEST_F(USBLockModuleTest, ToLoaderSendsTheGoldenLockPacket) {
    const unsigned char* g = SerialLockFPModuleDefaults::kToLoaderGuard;
    ASSERT_EQ(COSAPI_FPModule_ToLoader(ctx, &call, 0, 0), COSRet::OK);
    // EF 01, FF FF FF FF, 01, 00 07, FE, guard code, sum of id through guard.
    Bytes golden = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x07, 0xFE, g[0], g[1], g[2], g[3]};
    unsigned sum = 0;
    for (size_t i = 6; i < golden.size(); i++) sum += golden[i];
    golden.push_back(static_cast<uint8_t>(sum >> 8));
    golden.push_back(static_cast<uint8_t>(sum));
    ASSERT_EQ(model->Requests().size(), 1u);
    EXPECT_EQ(model->Requests()[0], golden);
    // One write and one read, each on a copy with the 1000 ms time-out.
    const std::vector<FakeTransport::Transfer> sends = fake.Sends();
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[0].direction, DEVIO_DIRECTION_WRITE);
    EXPECT_EQ(Timeouts(), (std::vector<uint64_t>{1000, 1000}));
    EXPECT_EQ(call.timeoutMs, 3000u);

    // The confirmation is mapped by the lock table; other modes send nothing.
    model->SetConfirmation(0xFE, 0x01);
    EXPECT_EQ(COSAPI_FPModule_ToLoader(ctx, &call, 0, 0), COSRet::COMMUNICATE_FAIL);
    EXPECT_EQ(COSAPI_FPModule_ToLoader_V2(ctx, &call, 0, 0), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSAPI_FPModule_ToLoader_V3(ctx, &call, 0, 0), COSRet::ARGUMENTBAD);
    EXPECT_EQ(model->Commands().size(), 2u);
}

TEST_F(USBLockModuleTest, ClearCOSSends1A01OnTheCallersTimeout) {
    ASSERT_EQ(COSAPI_FPModule_ClearCOS(ctx, &call), COSRet::OK);
    EXPECT_EQ(model->Commands(), (std::vector<Bytes>{{0x1A, 0x01}}));
    EXPECT_EQ(Timeouts(), (std::vector<uint64_t>{3000, 3000}));
    model->SetConfirmation(0x1A, 0x01);
    EXPECT_EQ(COSAPI_FPModule_ClearCOS(ctx, &call), COSRet::COMMUNICATE_FAIL);
}

TEST_F(USBLockModuleTest, DeviceInformationIsTheEmptySet) {
    unsigned int mask = 0xFFFF;
    ASSERT_EQ(ctx->instance->m_pDevAPI->getSupportedDevInfo(&mask), COSRet::OK);
    EXPECT_EQ(mask, 0u);
    EXPECT_EQ(ctx->instance->m_pDevAPI->getSupportedDevInfo(nullptr), COSRet::ARGUMENTBAD);
    _COSAPI_DevInfo info;
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, &call, COSAPI_DEVINFO_MODULEVERSION, &info), COSRet::NOT_SUPPORTED);
    EXPECT_TRUE(fake.Sends().empty());
}

TEST_F(USBLockModuleTest, PassThroughKinds) {
    const Bytes full = LockLoaderPeer::LockPacket(kUsbLockAllF, 0x01, {0x33, 0x10, 0x20});
    const Bytes prepared(full.begin(), full.end() - 2);
    const Bytes ack = LockLoaderPeer::LockPacket(kUsbLockAllF, 0x07, {0x00, 0x10, 0x20});
    unsigned char out[64];
    // sendCommand and type 4: a prepared lock packet, its sum appended; the acknowledge without its sum.
    for (int type : {0, 4}) {
        unsigned long len = sizeof(out);
        const uint32_t ret = type == 0 ? COSAPI_SendCommand(ctx, &call, prepared.data(), prepared.size(), out, &len)
                                       : COSAPI_SendCommandEx(ctx, &call, COSAPI_CMDSET_TYPE_LOCKMODULE,
                                                              prepared.data(), prepared.size(), out, &len);
        ASSERT_EQ(ret, COSRet::OK) << type;
        EXPECT_EQ(Bytes(out, out + len), Bytes(ack.begin(), ack.end() - 2)) << type;
        EXPECT_EQ(model->Requests().back(), full) << type;
    }
    // Type 2: a byte stream in the sender's tagged frame.
    unsigned long len = sizeof(out);
    ASSERT_EQ(COSAPI_SendCommandEx(ctx, &call, COSAPI_CMDSET_TYPE_BINSTREAM, full.data(), full.size(), out, &len),
              COSRet::OK);
    EXPECT_EQ(Bytes(out, out + len), full);
    EXPECT_EQ(model->Requests().back(), qvtest::wbf::Tagged(full));
    // Type 1 has no framed kind here; type 3 neither.
    const size_t before = fake.Sends().size();
    len = sizeof(out);
    EXPECT_EQ(COSAPI_SendCommandEx(ctx, &call, COSAPI_CMDSET_TYPE_FRAMED, full.data(), full.size(), out, &len),
              COSRet::NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_SendCommandEx(ctx, &call, COSAPI_CMDSET_TYPE_UKEYBIN, full.data(), full.size(), out, &len),
              COSRet::NOT_SUPPORTED);
    EXPECT_EQ(fake.Sends().size(), before);
}

}  // namespace
