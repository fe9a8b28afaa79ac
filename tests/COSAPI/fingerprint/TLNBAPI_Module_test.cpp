// The template store's one implementation, instantiated here over the serial
// module sender and the simulated module on a pty: its case table plain and
// under a key block, and the readiness checks of every operation. The
// families' own instances run the same table on their transports.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/commands/ProtocalParam_SerialFPModule.h"
#include "COSAPI/fingerprint/TLNBAPI_Module_impl.h"
#include "module_frame_codec.h"
#include "sim_pty_fixture.h"
#include "simmodule/tlnb_commands.h"
#include "tlnb_cases.h"

template class TLNBAPI_Module<BaseAPIEx_SerialFPModule, ProtocalParam_SerialFPModule>;

namespace {

using qvtest::Bytes;
using qvtest::sim::TlnbModel;

class SerialTLNB : public TLNBAPI_Module<BaseAPIEx_SerialFPModule, ProtocalParam_SerialFPModule> {
public:
    explicit SerialTLNB(BaseAPIEx_SerialFPModule* sender) : TLNBAPI_Module(sender) {}
};

class TLNBModuleTest : public qvtest::SimPtyTest {
protected:
    std::shared_ptr<TlnbModel> model = TlnbModel::InstallIn(sim);
    BaseAPIEx_SerialFPModule sender;
    SerialTLNB api{&sender};
};

TEST_F(TLNBModuleTest, CaseTable) {
    qvtest::RunTLNBCaseTable({&api, hDev, &ctx, &sim, model});
    EXPECT_EQ(sim.CryptErrors(), 0u);
}

// With a key block in force every command goes encrypted and its reply is
// decrypted; the module sees the same requests.
class TLNBModuleKeyedTest : public TLNBModuleTest {
protected:
    void SetUp() override {
        qvtest::sim::Options options;
        options.key = qvtest::kTestKey;
        options.iv = qvtest::kTestIv;
        StartModule(options);
        ASSERT_EQ(sender.m_cmdCryptParam.setSymmKey(3, 2, qvtest::kTestKey.data(), 16, qvtest::kTestIv.data(), 16),
                  COSRet::OK);
        sender.m_pCurCryptParam = &sender.m_cmdCryptParam;
    }
};

TEST_F(TLNBModuleKeyedTest, CaseTable) {
    qvtest::RunTLNBCaseTable({&api, hDev, &ctx, &sim, model});
    for (const qvtest::sim::Request& r : sim.Requests()) EXPECT_TRUE(r.encrypted) << int(r.cmd);
    EXPECT_EQ(sim.CryptErrors(), 0u);
}

// Without a sender every operation answers BASEAPI_INVALID, whatever its
// arguments; nothing is sent.
TEST(TLNBModuleReady, NoSenderRefusesEveryOperation) {
    SerialTLNB api(nullptr);
    _COSAPI_FPRecord r{};
    r.type = COSAPI_FPDATA_INDEX;
    unsigned char buf[64] = {};
    uint64_t len = sizeof(buf);
    uint8_t flag = 0;
    const std::vector<std::function<uint32_t()>> ops = {
        [&] { return api.setSelfData(nullptr, nullptr, buf, 32); },
        [&] { return api.setTemplate(nullptr, nullptr, &r, buf, 4); },
        [&] { return api.getTemplate(nullptr, nullptr, &r, buf, &len); },
        [&] { return api.setHash(nullptr, nullptr, &r, buf, 32); },
        [&] { return api.getHash(nullptr, nullptr, &r, buf, &len); },
        [&] { return api.setFingerName(nullptr, nullptr, &r, "a"); },
        [&] { return api.getFingerName(nullptr, nullptr, &r, reinterpret_cast<char*>(buf), &len); },
        [&] { return api.sendFidoCommand(nullptr, nullptr, buf, 4, buf, &len); },
        [&] { return api.setMultiFingerFlag(nullptr, nullptr, 1); },
        [&] { return api.getMultiFingerFlag(nullptr, nullptr, &flag); },
    };
    for (size_t i = 0; i < ops.size(); i++) EXPECT_EQ(ops[i](), COSRet::BASEAPI_INVALID) << i;
}

}  // namespace
