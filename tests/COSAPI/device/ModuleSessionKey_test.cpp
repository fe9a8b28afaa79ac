// The session key of the module families that install one (serial, USB
// packets, HID reports, one transfer behind a vendor block), through the
// facade: the framer encrypts only under a key and an IV of 16 bytes, so a
// shorter key, or any key over a shorter IV, is refused before anything goes
// on the wire and leaves the block in force as it was; the next command still
// reaches the module. A 16-byte key over a 16-byte IV goes in force and the
// following frames go encrypted. A module that takes no wrapped key answers
// its family's word for that before any length is looked at.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/commands/BaseAPIEx_FenorModule.h"
#include "COSAPI/commands/BaseAPIEx_HIDKey.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/commands/CmdCryptParam.h"
#include "byte_runs.h"
#include "module_device_test.h"
#include "sim_facade_fixture.h"
#include "sim_pty_fixture.h"
#include "simmodule/dev_commands.h"
#include "simmodule/moh_commands.h"
#include "usb_module_fixture.h"

using namespace qvtest;

namespace {

// How the family's module is reached.
enum class Wire { Serial, Packets, HidReports, VendorBlock };

struct KeyFamily {
    const char* name;
    Wire wire;
    _COSAPI_COSTYPE cosType;
    _DEV_DEVTYPE devType;
    // The answer to any key while the module takes no wrapped key (its
    // feature record lacks the encryption flag, or the object has none).
    uint32_t withoutTheFlag = COSRet::OK;
    bool deviceInfo = true;  // getDeviceInfo offered
};

const KeyFamily kFamilies[] = {
    {"SerialMOC", Wire::Serial, 20, 20},
    {"WBFMOC", Wire::Packets, 56, 48},
    {"HIDMOC", Wire::HidReports, 24, 29},
    {"Fenor", Wire::VendorBlock, 33, 34},
};

// The families whose key waits for the module's encryption flag (the Fenor
// module's record gates nothing), the template families' other lines, and
// the objects that take no key at all: the match-on-sensor Pure object (no
// connect step, so no feature record and no IV) and the serial Pure object
// (the interface's answer).
const KeyFamily kFlagFamilies[] = {
    {"SerialMOC", Wire::Serial, 20, 20, COSRet::NOT_SUPPORTED},
    {"SerialMOH", Wire::Serial, 52, 20, COSRet::NOT_SUPPORTED},
    {"SerialMOH80", Wire::Serial, 144, 20, COSRet::OK},
    {"SerialPure", Wire::Serial, 47, 20, COSRet::NOT_SUPPORTED, false},
    {"WBFMOC", Wire::Packets, 56, 48, COSRet::OK},
    {"WBFMOH160", Wire::Packets, 81, 68, COSRet::OK},
    {"WBFMOSPure", Wire::Packets, 62, 54, COSRet::OK},
    {"HIDMOC", Wire::HidReports, 24, 29, COSRet::OK},
};

void PrintTo(const KeyFamily& f, std::ostream* os) {
    *os << f.name;
}

std::string NameOf(const ::testing::TestParamInfo<KeyFamily>& info) {
    return info.param.name;
}

// The sender's own key block and the block in force (null: plain frames).
struct KeyBlocks {
    const CmdCryptParam* own;
    const CmdCryptParam* active;
};

template <class Sender>
KeyBlocks BlocksOf(BaseAPIEx* base) {
    const Sender* sender = static_cast<const Sender*>(base);
    return {&sender->m_cmdCryptParam, sender->m_pCurCryptParam};
}

class SessionKeyTest : public UsbModuleTest, public ::testing::WithParamInterface<KeyFamily> {
protected:
    void TearDown() override {
        UsbModuleTest::TearDown();
        if (serial != nullptr) serial->Stop();
        serialDev.reset();
        serial.reset();
    }

    // Connects the family's module, which hands out an IV of ivLength bytes and
    // takes wrapped session keys (without encryptionFlag: its version gives
    // the feature record no encryption flag); the connect's requests are
    // cleared.
    void Connect(size_t ivLength, bool encryptionFlag = true) {
        const KeyFamily& f = GetParam();
        const Bytes iv = Counting(ivLength, 0x30);
        if (f.wire == Wire::Serial) {
            serial = std::make_unique<sim::SimModule>();
            serialDev = std::make_unique<sim::DevCommands>(*serial);
            sim::ConfigureDevice(f.cosType == 144 ? sim::ModuleModel::MatchOnHost80 : sim::ModuleModel::MatchOnHost,
                                 *serialDev);
            // COS family 1, version 2: the encryption flag of the serial rules;
            // version 1: no flag.
            const uint8_t version = encryptionFlag ? 0x02 : 0x01;
            serial->WithState([&](sim::State& s) { s.cosVersion = {{0x00, 0x01, 0x00, version}}; });
            sim::Options options;
            options.iv = iv;
            std::string why;
            ASSERT_TRUE(serial->Start(options, &why)) << why;
            const _COSAPI_ENUM_ELEMENT serialElement = FacadeElement(f.cosType, serial->PortPath());
            _cosDeviceContext settings = SerialModuleSettings();
            ASSERT_EQ(COSAPI_Connect(&serialElement, &settings, &ctx), COSRet::OK);
            serial->ClearLog();
            return;
        }
        if (f.wire == Wire::HidReports) peerOptions = ModulePeerOptions::Hid();
        if (f.wire == Wire::VendorBlock) {
            peerOptions.tagged = false;
            peerOptions.writePrefix = 17;
        }
        Make(f.cosType, f.devType, encryptionFlag);
        module->table().WithState([&](sim::State& s) { s.iv = iv; });
        ASSERT_EQ(COSAPI_Connect(&element, nullptr, &ctx), COSRet::OK);
        Clear();
    }

    sim::SimModule& Table() { return serial != nullptr ? *serial : module->table(); }
    sim::DevCommands& Dev() { return serialDev != nullptr ? *serialDev : *dev; }

    KeyBlocks Blocks() const {
        BaseAPIEx* base = ctx->instance->m_pBaseAPI;
        switch (GetParam().wire) {
        case Wire::Serial: return BlocksOf<BaseAPIEx_SerialFPModule>(base);
        case Wire::Packets: return BlocksOf<BaseAPIEx_WBFKey>(base);
        case Wire::HidReports: return BlocksOf<BaseAPIEx_HIDKey>(base);
        case Wire::VendorBlock: return BlocksOf<BaseAPIEx_FenorModule>(base);
        }
        return {nullptr, nullptr};
    }
    Bytes KeyInForce() const {
        const CmdCryptParam* active = Blocks().active;
        return active == nullptr ? Bytes() : Bytes(active->m_key, active->m_key + active->m_keyLen);
    }

    uint32_t SetKey(const Bytes& key) { return COSAPI_SetCommCryptKey(ctx, nullptr, key.data(), key.size()); }

    // The requests the module took since the last call, with their encryption;
    // the log is cleared.
    std::vector<std::pair<uint8_t, bool>> Taken() {
        std::vector<std::pair<uint8_t, bool>> out;
        for (const sim::Request& r : Table().Requests()) out.emplace_back(r.cmd, r.encrypted);
        Table().ClearLog();
        if (fake != nullptr) fake->ClearTransfers();
        return out;
    }
    // Nothing went to the module since the last Taken (on the USB lines not a
    // single transfer).
    bool LineQuiet() const {
        if (fake != nullptr) return fake->Sends().empty();
        return serial->Requests().empty();
    }

    // One command under the block in force: the module's serial number.
    void ExpectNextCommand(bool encrypted) {
        _COSAPI_DevInfo info;
        EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, COSAPI_DEVINFO_SERIALNUMBER, &info), COSRet::OK);
        EXPECT_EQ(Table().CryptErrors(), 0u);
        EXPECT_EQ(Taken(), (std::vector<std::pair<uint8_t, bool>>{{0xA1, encrypted}}));
    }

    std::unique_ptr<sim::SimModule> serial;
    std::unique_ptr<sim::DevCommands> serialDev;
};

INSTANTIATE_TEST_SUITE_P(Families, SessionKeyTest, ::testing::ValuesIn(kFamilies), NameOf);

TEST_P(SessionKeyTest, ShortKeyIsRefusedBeforeTheWire) {
    Connect(16);
    const Bytes shortKey = Counting(15, 0x60);
    EXPECT_EQ(SetKey(shortKey), COSRet::ARGUMENTBAD);
    EXPECT_TRUE(LineQuiet());
    EXPECT_EQ(Blocks().active, nullptr);
    EXPECT_EQ(Blocks().own->m_keyLen, 0u);
    ExpectNextCommand(false);

    // 16 bytes: wrapped for the module, then in force.
    ASSERT_EQ(SetKey(devtest::kCommKey), COSRet::OK);
    EXPECT_EQ(Taken(), (std::vector<std::pair<uint8_t, bool>>{{0xB5, false}}));
    EXPECT_EQ(Dev().Get().sessionKey, devtest::kCommKey);
    EXPECT_EQ(KeyInForce(), devtest::kCommKey);
    ExpectNextCommand(true);

    // A short key over the key in force leaves it in force.
    EXPECT_EQ(SetKey(shortKey), COSRet::ARGUMENTBAD);
    EXPECT_TRUE(LineQuiet());
    EXPECT_EQ(KeyInForce(), devtest::kCommKey);
    ExpectNextCommand(true);
}

TEST_P(SessionKeyTest, ShortIVRefusesEveryKey) {
    Connect(15);
    EXPECT_EQ(Blocks().own->m_ivLen, 15u);
    EXPECT_EQ(SetKey(devtest::kCommKey), COSRet::ARGUMENTBAD);
    EXPECT_TRUE(LineQuiet());
    EXPECT_TRUE(Dev().Get().sessionKey.empty());
    EXPECT_EQ(Blocks().active, nullptr);
    ExpectNextCommand(false);
}

// Without the module's encryption flag no key is looked at: a short key, a
// short IV or none at all get the family's answer for a module that takes no
// wrapped key, nothing goes on the wire and no key goes in force. So the
// length rule stands behind the flag, never before it.
class KeyWithoutTheFlagTest : public SessionKeyTest {};

INSTANTIATE_TEST_SUITE_P(Families, KeyWithoutTheFlagTest, ::testing::ValuesIn(kFlagFamilies), NameOf);

TEST_P(KeyWithoutTheFlagTest, FlagAnswersBeforeTheLengths) {
    const struct {
        const char* what;
        size_t ivLength;
        size_t keyLength;
    } cases[] = {
        {"15-byte key", 16, 15},
        {"15-byte IV", 15, 16},
        {"no IV", 0, 16},
        {"16-byte key and IV", 16, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Connect(c.ivLength, false);
        EXPECT_EQ(SetKey(Counting(c.keyLength, 0x60)), GetParam().withoutTheFlag);
        EXPECT_TRUE(LineQuiet());
        EXPECT_EQ(Blocks().active, nullptr);
        EXPECT_EQ(Blocks().own->m_keyLen, 0u);
        EXPECT_TRUE(Dev().Get().sessionKey.empty());
        if (GetParam().deviceInfo) ExpectNextCommand(false);
        TearDown();
    }
}

}  // namespace
