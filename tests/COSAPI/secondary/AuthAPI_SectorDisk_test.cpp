// PIN objects of the sector disks against the fake disk: through the facade
// on the connections of COS types 177, 22, 29, 30 and 17, and the Tulm and
// second secure disks' objects on their own senders. Each family runs the
// case table on one connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/commands/BaseAPIEx_Tulm.h"
#include "COSAPI/secondary/AuthAPI_SectorDisk.h"
#include "sector_disk_cases.h"
#include "wipe_log.h"

namespace {

namespace disk = qvtest::disk;
using Bytes = disk::Bytes;
using qvtest::Commands;
using qvtest::DiskCommand;
using qvtest::DiskFingers;
using qvtest::FakeDisk;
using qvtest::SectorDiskFamily;
using qvtest::SectorDiskRig;

// Four ASCII bytes each, so a change body is 4 + 1 + 4 = 9 bytes, or 10 when the type leads.
const Bytes kPin = {'1', '2', '3', '4'};
const Bytes kNewPin = {'5', '6', '7', '8'};

// The shared fingerprint-disk COS types come first. Two rows are added after them that run on
// their own senders at device type 221, one with kKeyB and one with kKeyA.
std::vector<SectorDiskFamily> AuthFamilies() {
    std::vector<SectorDiskFamily> f = qvtest::FingerprintDiskCOSTypes();
    f.push_back(
        {"TulmOwnSender", 0, 221, disk::kKeyB, false, qvtest::AuthOnOwnSender<BaseAPIEx_Tulm, AuthAPI_TulmDisk>()});
    f.push_back({"Safe2DiskOwnSender", 0, 221, disk::kKeyA, false,
                 qvtest::AuthOnOwnSender<BaseAPIEx_ReriVuda, AuthAPI_Safe2Disk>()});
    return f;
}

// The data of a PIN command: the type first where it leads.
Bytes PinData(bool typeLeads, uint8_t type, std::initializer_list<Bytes> parts) {
    // Appends the parts in order. For example, PinData(true, 1, {kPin, {0xFF}, kNewPin}) is 01 31
    // 32 33 34 FF 35 36 37 38.
    Bytes out;
    if (typeLeads) out.push_back(type);
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class AuthSectorDisk : public ::testing::TestWithParam<SectorDiskFamily> {
protected:
    // Clears the events and transfers the connect produced, so each case sees only its own
    // commands. DiskFingers is then attached to the cleared disk with the family's typeLeads.
    void SetUp() override {
        rig = GetParam().Rig();
        ASSERT_EQ(rig->connectResult(), COSRet::OK);
        ASSERT_NE(rig->auth(), nullptr);
        rig->disk().ClearEvents();
        rig->transport().ClearTransfers();
        fingers = std::make_unique<DiskFingers>(rig->disk(), leads);
    }
    // Any error the fake disk recorded fails the test. The guard covers a rig that SetUp never
    // set.
    void TearDown() override {
        if (rig) {
            EXPECT_TRUE(rig->disk().Errors().empty()) << ::testing::PrintToString(rig->disk().Errors());
        }
    }
    // Used between steps so that Commands and Sends show only what comes after.
    void Clear() {
        rig->disk().ClearEvents();
        rig->transport().ClearTransfers();
    }

    // A member initializer, so it is set from the parameter before SetUp runs.
    const bool leads = GetParam().typeLeads;
    std::unique_ptr<SectorDiskRig> rig;
    std::unique_ptr<DiskFingers> fingers;
};

// One instance per family, named by FamilyName.
INSTANTIATE_TEST_SUITE_P(Families, AuthSectorDisk, ::testing::ValuesIn(AuthFamilies()), qvtest::FamilyName);

// The case table of the PIN operations, on one connection.
TEST_P(AuthSectorDisk, Cases) {
    SectorDiskRig& r = *rig;
    DiskFingers& f = *fingers;
    {
        SCOPED_TRACE("change: old PIN, FF, new PIN (the type first where it leads)");
        // A single command, 0x54. Afterwards the fake holds kNewPin, so repeating the change with
        // kPin as the old PIN fails.
        ASSERT_EQ(r.ChangePIN(1, kPin, kNewPin), COSRet::OK);
        const auto cmds = Commands(r.disk());
        ASSERT_EQ(cmds.size(), 1u);
        EXPECT_EQ(cmds[0], (DiskCommand{0x54, PinData(leads, 1, {kPin, {0xFF}, kNewPin})}));
        EXPECT_EQ(cmds[0].data.size(), leads ? 10u : 9u);
        EXPECT_EQ(f.pin, kNewPin);
        Clear();
        EXPECT_EQ(r.ChangePIN(1, kPin, kNewPin), COSRet::DEV_PIN_VERIFY_FAIL) << "the old PIN is wrong now";
    }
    {
        SCOPED_TRACE("verify");
        Clear();
        // Puts back the PIN that the change step replaced.
        f.pin = kPin;
        ASSERT_EQ(r.VerifyPIN(3, kPin.data(), kPin.size()), COSRet::OK);
        EXPECT_EQ(Commands(r.disk()), (std::vector<DiskCommand>{{0x53, PinData(leads, 3, {kPin})}}));
        EXPECT_EQ(r.VerifyPIN(3, kNewPin.data(), kNewPin.size()), COSRet::DEV_PIN_VERIFY_FAIL);
        Clear();
        // Null PIN pointers fail argument checks; the empty Sends afterwards shows nothing went
        // out.
        EXPECT_EQ(r.VerifyPIN(3, nullptr, 4), COSRet::ARGUMENTBAD);
        EXPECT_EQ(r.auth()->changePIN(r.handle(), nullptr, 3, nullptr, 4, kNewPin.data(), 4), COSRet::ARGUMENTBAD);
        EXPECT_EQ(r.auth()->changePIN(r.handle(), nullptr, 3, kPin.data(), 4, nullptr, 4), COSRet::ARGUMENTBAD);
        EXPECT_TRUE(r.transport().Sends().empty());
    }
    {
        SCOPED_TRACE("a one-byte information reply: no retry count, an init state");
        Clear();
        // A one-byte reply has no retry count, so GetRetryCount fails and leaves 77 in place. The
        // init state is still read, as 1. Both calls send 0x52 carrying only the type.
        f.pinInfo = {0x00};
        uint64_t retries = 77;
        uint8_t init = 7;
        EXPECT_EQ(r.GetRetryCount(2, &retries), COSRet::DATA_LEN_ERROR);
        EXPECT_EQ(retries, 77u);
        ASSERT_EQ(r.GetPINInitState(2, &init), COSRet::OK);
        EXPECT_EQ(init, 1);
        EXPECT_EQ(Commands(r.disk()), (std::vector<DiskCommand>(2, {0x52, PinData(leads, 2, {})})));
        // With two bytes, the second gives 3 retries, and a first byte of 1 reads as init state 0
        // where 0 read as 1.
        f.pinInfo = {0x01, 0x03};
        ASSERT_EQ(r.GetRetryCount(2, &retries), COSRet::OK);
        EXPECT_EQ(retries, 3u);
        ASSERT_EQ(r.GetPINInitState(2, &init), COSRet::OK);
        EXPECT_EQ(init, 0);
        // An empty reply fails the init state as well.
        f.pinInfo = {};
        EXPECT_EQ(r.GetPINInitState(2, &init), COSRet::DATA_LEN_ERROR);
        Clear();
        EXPECT_EQ(r.GetRetryCount(2, nullptr), COSRet::ARGUMENTBAD);
        EXPECT_EQ(r.GetPINInitState(2, nullptr), COSRet::ARGUMENTBAD);
        EXPECT_TRUE(r.transport().Sends().empty());
    }
    {
        SCOPED_TRACE("verify state: the type in the high nibble, 1 in the low one");
        Clear();
        // Only type 2 counts as verified. It is sent as (2 << 4) | 1 = 0x21, and type 0 as 0x01.
        f.verifiedPins = {2};
        uint8_t state = 9;
        ASSERT_EQ(r.GetPINVerifyState(2, &state), COSRet::OK);
        EXPECT_EQ(state, 1);
        ASSERT_EQ(r.GetPINVerifyState(0, &state), COSRet::OK) << "not verified is an answer";
        EXPECT_EQ(state, 0);
        EXPECT_EQ(Commands(r.disk()), (std::vector<DiskCommand>{{0x51, {0x21}}, {0x51, {0x01}}}));
        Clear();
        state = 9;
        // (16 << 4) | 1 cut to a byte is 0x01, the same as type 0, so it is refused and state is
        // left alone.
        EXPECT_EQ(r.GetPINVerifyState(16, &state), COSRet::ARGUMENTBAD) << "16 would report on type 0";
        EXPECT_EQ(state, 9);
        EXPECT_EQ(r.GetPINVerifyState(2, nullptr), COSRet::ARGUMENTBAD);
        EXPECT_TRUE(r.transport().Sends().empty());
        // From here on, every 0x51 command is answered with status 0x0C and no data.
        r.disk().SetCommandHandler(0x51, [](const disk::Request&) { return FakeDisk::Reply{0x0C, {}}; });
        EXPECT_EQ(r.GetPINVerifyState(2, &state), COSRet::DEV_STORAGE_ERROR);
        EXPECT_EQ(state, 9) << "left as it was";
    }
    {
        SCOPED_TRACE("init, clear and reload");
        Clear();
        // InitPIN and ClearPINState return NOT_SUPPORTED without sending.
        EXPECT_EQ(r.InitPIN(1, kPin), COSRet::NOT_SUPPORTED);
        EXPECT_EQ(r.ClearPINState(1), COSRet::NOT_SUPPORTED);
        EXPECT_TRUE(r.transport().Sends().empty());
        // Reload works only where the type leads, sending 0x58 with type 4 and the new PIN.
        // Elsewhere it is refused and nothing is sent.
        const uint32_t reload =
            r.auth()->reloadPIN(r.handle(), nullptr, 1, kPin.data(), kPin.size(), 4, kNewPin.data(), kNewPin.size());
        if (leads) {
            EXPECT_EQ(reload, COSRet::OK);
            EXPECT_EQ(Commands(r.disk()), (std::vector<DiskCommand>{{0x58, PinData(true, 4, {kNewPin})}}));
        } else {
            EXPECT_EQ(reload, COSRet::NOT_SUPPORTED);
            EXPECT_TRUE(r.transport().Sends().empty());
        }
    }
}

// The command data that carry a PIN are cleared before they are freed.
TEST_P(AuthSectorDisk, PINDataCleared) {
    SectorDiskRig& r = *rig;
    fingers->pin = kPin;
    // The log records the wipes made while it is alive; CountOf looks them up by size.
    qvtest::WipeLog log;
    EXPECT_EQ(r.VerifyPIN(3, kPin.data(), kPin.size()), COSRet::OK);
    // Among the framer's clears (sector, transfer, reply).
    EXPECT_GE(log.CountOf(PinData(leads, 3, {kPin}).size()), 1u) << "the verify data";
    // Marks where the change's wipes begin, so the verify's 5- or 4-byte clear is not counted for
    // the change.
    const size_t ofChange = log.wipes.size();
    EXPECT_EQ(r.ChangePIN(1, kPin, kNewPin), COSRet::OK);
    EXPECT_GE(log.CountOf(PinData(leads, 1, {kPin, {0xFF}, kNewPin}).size(), ofChange), 1u) << "the change data";
}

// Only verifyPIN checks the reply parser; every operation checks the sender first.
template <class Base>
struct AuthNoParser : Base {
    // Deletes the base's parser and sets it to null, so the object has no reply parser.
    explicit AuthNoParser(BaseAPIEx_TulmQX* sender) : Base(sender) {
        delete this->m_parser;
        this->m_parser = nullptr;
    }
};

TEST(AuthSectorDiskObjects, ParserCheckedByVerifyOnly) {
    // A rig on device type 221 with the key-A objects; DiskFingers takes the type-leading form.
    SectorDiskRig rig(221, disk::kKeyA, SectorDiskRig::Objects());
    DiskFingers fingers(rig.disk(), true);
    BaseAPIEx_TulmQX sender;
    AuthNoParser<AuthAPI_FPDiskMVRQ> auth(&sender);
    uint64_t retries = 0;
    // verifyPIN stops at the missing parser before sending. getRetryCount still gets through and
    // reads 5 retries from the fake.
    EXPECT_EQ(auth.verifyPIN(rig.handle(), nullptr, 1, kPin.data(), kPin.size()), COSRet::RECV_PARSER_INVALID);
    EXPECT_TRUE(rig.transport().Sends().empty());
    EXPECT_EQ(auth.getRetryCount(rig.handle(), nullptr, 1, &retries), COSRet::OK);
    EXPECT_EQ(retries, 5u);

    // Without a sender, every operation returns BASEAPI_INVALID even when its other arguments are
    // null, so the sender check comes before the argument checks.
    AuthAPI_FPDiskBase none(nullptr, true);
    uint8_t state = 0;
    EXPECT_EQ(none.verifyPIN(nullptr, nullptr, 1, kPin.data(), 4), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(none.changePIN(nullptr, nullptr, 1, nullptr, 4, nullptr, 4), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(none.getRetryCount(nullptr, nullptr, 1, nullptr), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(none.getPINInitState(nullptr, nullptr, 1, nullptr), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(none.getPINVerifyState(nullptr, nullptr, 1, &state), COSRet::BASEAPI_INVALID);
    // reloadPIN follows the same rule on the MVRQ object.
    AuthAPI_FPDiskMVRQ mvrq(nullptr);
    EXPECT_EQ(mvrq.reloadPIN(nullptr, nullptr, 1, nullptr, 0, 2, nullptr, 0), COSRet::BASEAPI_INVALID);
}

}  // namespace
