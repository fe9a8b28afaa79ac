// Device-management tests of the module families on the USB module fixture
// (USB packets, HID reports): the requests the module took, with their
// encryption, and the checks the families share.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSInstance.h"
#include "usb_module_fixture.h"

namespace devtest {

// A communication key of the device tests.
inline const qvtest::Bytes kCommKey = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                       0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};

// One operation with a key in force: the module command it sends and whether
// that goes encrypted.
struct EncryptionCase {
    const char* name;
    std::function<uint32_t()> run;
    uint8_t cmd;
    bool encrypted;
};

// Base: the USB module fixture or one derived from it.
template <class Base>
class ModuleDeviceTest : public Base {
protected:
    uint32_t Info(unsigned int flags, _COSAPI_DevInfo* info) {
        return COSAPI_GetDeviceInfo(this->ctx, nullptr, flags, info);
    }
    DevAPI* device() const { return this->ctx->instance->m_pDevAPI; }
    // Requests the module took, with their encryption.
    std::vector<std::pair<uint8_t, bool>> Taken() const {
        std::vector<std::pair<uint8_t, bool>> out;
        for (const qvtest::sim::Request& r : this->module->table().Requests()) out.emplace_back(r.cmd, r.encrypted);
        return out;
    }

    // Each operation answers 0 and sends its one command, encrypted or not as
    // the case says, which the module opens.
    void ExpectEncryption(const std::vector<EncryptionCase>& cases) {
        for (const EncryptionCase& c : cases) {
            SCOPED_TRACE(c.name);
            this->Clear();
            EXPECT_EQ(c.run(), 0u);
            EXPECT_EQ(Taken(), (std::vector<std::pair<uint8_t, bool>>{{c.cmd, c.encrypted}}));
            EXPECT_EQ(this->module->table().CryptErrors(), 0u);
        }
    }

    // With the module's encryption flag clear a key answers 0, nothing is
    // sent and no key goes in force.
    template <class Sender>
    void ExpectKeyIgnoredWithoutTheFlag(const Sender* sender) {
        EXPECT_EQ(COSAPI_SetCommCryptKey(this->ctx, nullptr, kCommKey.data(), kCommKey.size()), 0u);
        EXPECT_TRUE(this->fake->Sends().empty());
        EXPECT_EQ(sender->m_pCurCryptParam, nullptr);
        EXPECT_EQ(sender->m_cmdCryptParam.m_keyLen, 0u);
    }
};

}  // namespace devtest
