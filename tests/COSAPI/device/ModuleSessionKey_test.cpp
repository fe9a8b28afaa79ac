// The session key of the module families that install one (serial, USB
// packets, HID reports, one transfer behind a vendor block), through the
// facade: the framer encrypts only under a key and an IV of 16 bytes, so a
// shorter key, or any key over a shorter IV, is refused before anything goes
// on the wire and leaves the block in force as it was; the next command still
// reaches the module. A 16-byte key over a 16-byte IV goes in force and the
// following frames go encrypted.
#include <gtest/gtest.h>

#include <memory>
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
};

const KeyFamily kFamilies[] = {
    {"SerialMOC", Wire::Serial, 20, 20},
    {"WBFMOC", Wire::Packets, 56, 48},
    {"HIDMOC", Wire::HidReports, 24, 29},
    {"Fenor", Wire::VendorBlock, 33, 34},
};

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
    }

    // Connects the family's module, which hands out an IV of ivLength bytes and
    // takes wrapped session keys; the connect's requests are cleared.
    void Connect(size_t ivLength) {
        const KeyFamily& f = GetParam();
        const Bytes iv = Counting(ivLength, 0x30);
        if (f.wire == Wire::Serial) {
            serial = std::make_unique<sim::SimModule>();
            serialDev = std::make_unique<sim::DevCommands>(*serial);
            // COS family 1, version 2: the encryption flag of the serial rules.
            serial->WithState([](sim::State& s) { s.cosVersion = {{0x00, 0x01, 0x00, 0x02}}; });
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
        Make(f.cosType, f.devType);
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

}  // namespace
