// The USB modules with the template store (COS types 132, 133, 134 and 252)
// through the facade with the module peer: the template store's case table
// on each connection's object; the host-bound module's enrol request with the
// host serial field, read through the test seam of the serial program.
#include "COSAPI/fingerprint/FPAPI_WBFQX212MOCFPModule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/fingerprint/FPAPI_WBFQX212MOCFPModule_internal.h"
#include "COSAPI/fingerprint/TLNBAPI_WBFMOH160FPModule.h"
#include "simmodule/tlnb_commands.h"
#include "tlnb_cases.h"
#include "usb_module_fixture.h"

using namespace qvtest;

namespace {

struct TlnbCos {
    _COSAPI_COSTYPE cosType;
    _DEV_DEVTYPE devType;
};

class TLNBConnectionTest : public UsbModuleTest, public ::testing::WithParamInterface<TlnbCos> {};

INSTANTIATE_TEST_SUITE_P(CosTypes, TLNBConnectionTest,
                         ::testing::Values(TlnbCos{132, 89}, TlnbCos{133, 89}, TlnbCos{134, 89}, TlnbCos{252, 133}),
                         [](const ::testing::TestParamInfo<TlnbCos>& info) {
                             return "COS" + std::to_string(info.param.cosType);
                         });

// Opens each listed COS type on its paired device type, then runs the shared template-store case
// table against the fingerprint object that the connection built.
TEST_P(TLNBConnectionTest, CaseTable) {
    Open(GetParam().cosType, GetParam().devType);
    TLNBAPI* api = ctx->instance->m_pTLNBAPI;
    // The connection must hold a TLNBAPI_WBFMOH160FPModule for each of the four COS types,
    // including COS 252 on device type 133.
    ASSERT_NE(dynamic_cast<TLNBAPI_WBFMOH160FPModule*>(api), nullptr);
    // The table gets the API object, the device handle, the module's table and the model installed
    // in that table.
    RunTLNBCaseTable({api, ctx->hDev, nullptr, &module->table(), sim::TlnbModel::InstallIn(module->table())});
}

// ---- the host-bound enrolment --------------------------------------------------

class QX212Test : public UsbModuleTest {
protected:
    void SetUp() override { Open(252, 133); }
    void TearDown() override {
        // Clears the serial-command seam before the base teardown, so no later test runs with a
        // command that points at this fixture's members.
        FPAPI_WBFQX212_SetSerialCommand(nullptr);
        UsbModuleTest::TearDown();
    }
    // The serial program prints text (none: it fails).
    void SerialPrints(const char* text) {
        // m_text keeps its own copy of the text, so the c_str pointer placed in m_argv stays valid
        // after the caller's string is gone.
        m_text = text != nullptr ? text : "";
        // With no text the program is /bin/false, which prints nothing and exits with failure.
        m_argv[0] = text != nullptr ? "/bin/echo" : "/bin/false";
        m_argv[1] = text != nullptr ? m_text.c_str() : nullptr;
        m_argv[2] = nullptr;
        // argv is null-terminated, and the run is given a 5000 ms deadline.
        m_command = {m_argv, 5000};
        FPAPI_WBFQX212_SetSerialCommand(&m_command);
    }
    // Builds a zeroed enrol message that names its slot by index.
    static _COSAPI_EnrollFPMessage EnrollOf(uint64_t slot, uint64_t presses, uint8_t f1, uint8_t f2, uint8_t f3) {
        _COSAPI_EnrollFPMessage m;
        std::memset(&m, 0, sizeof(m));
        m.record.type = COSAPI_FPDATA_INDEX;
        m.record.index = slot;
        m.pressCount = presses;
        m.flag1 = f1;
        m.flag2 = f2;
        m.flag3 = f3;
        return m;
    }

    std::string m_text;
    const char* m_argv[3] = {};
    HostCommand m_command{};
};

TEST_F(QX212Test, EnrolRequestCarriesTheHostSerial) {
    ASSERT_NE(dynamic_cast<FPAPI_WBFQX212MOCFPModule*>(ctx->instance->m_pFPAPI), nullptr);
    // Expected prefix of the 0x31 payload: for slot 0x00A1 and six presses, the first three bytes
    // are 0x00, 0xA1 and 0x06, and the field follows.
    const Bytes head = {0x00, 0xA1, 0x06, 0x00, 0x05};
    struct Case {
        const char* printed;
        Bytes field;
    } cases[] = {
        {"ABCDEFGHIJKLMNOP", Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'}},
        {"ABCDEFGHIJKLMNOPQRST", Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'}},
        {"S/N", Bytes{'S', '/', 'N', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {nullptr, Bytes(16, 0)},
    };
    // The serial field is always 16 bytes: 20 printed characters are cut to 16, three are padded
    // with zeros, and a failing program gives 16 zeros while the enrolment still succeeds.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printed != nullptr ? c.printed : "failing program");
        SerialPrints(c.printed);
        // Drops the traffic recorded earlier, so DataOf and Transfers see only this enrolment.
        Clear();
        const _COSAPI_EnrollFPMessage m = EnrollOf(0x00A1, 6, 1, 0, 1);
        ASSERT_EQ(COSAPI_EnrollFP(ctx, nullptr, &m), COSRet::OK);
        Bytes want = head;
        want.insert(want.end(), c.field.begin(), c.field.end());
        // Exactly one 0x31 command is sent, and it carries the head followed by the field.
        EXPECT_EQ(DataOf(0x31), std::vector<Bytes>{want});
        const std::vector<UsbTransfer> transfers = Transfers();
        ASSERT_FALSE(transfers.empty());
        // Every USB transfer of the enrolment uses timeout flag 1 and a 2000 ms timeout.
        for (const UsbTransfer& u : transfers) {
            EXPECT_EQ(u.raw.timeoutFlag, 1);
            EXPECT_EQ(u.raw.timeoutMs, 2000u);
        }
    }
}

TEST_F(QX212Test, RefusalsAndTheEnrolledSlot) {
    SerialPrints("HOST-1");
    _COSAPI_EnrollFPMessage data = EnrollOf(3, 2, 0, 0, 0);
    data.record.type = COSAPI_FPDATA_DATA;
    // A data-kind record is refused with ARGUMENTBAD before anything is written to the device.
    EXPECT_EQ(COSAPI_EnrollFP(ctx, nullptr, &data), COSRet::ARGUMENTBAD);
    EXPECT_TRUE(Writes().empty());

    // A refused start leaves the enrolment slot; an accepted one sets it.
    fp->AddPresses({sim::Press::Finger(4), sim::Press::Finger(4)});
    // Two presses are asked for, which matches the two scripted presses of finger 4.
    const _COSAPI_EnrollFPMessage m = EnrollOf(7, 2, 0, 0, 0);
    ASSERT_EQ(COSAPI_EnrollFP(ctx, nullptr, &m), COSRet::OK);
    _COSAPI_FPRecord record;
    std::memset(&record, 0, sizeof(record));
    uint32_t code = COSRet::DEV_WAITING;
    // Starting at DEV_WAITING lets the loop run; it polls at most 20 times and stops at the first
    // OK.
    for (int i = 0; i < 20 && code != COSRet::OK; i++) code = COSAPI_GetEnrollFPState(ctx, nullptr, &record);
    ASSERT_EQ(code, COSRet::OK);
    EXPECT_EQ(record.index, 7u);
}

}  // namespace
