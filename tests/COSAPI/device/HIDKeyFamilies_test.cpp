// Device management of the HID key families: the keyboard (COS type 41,
// device type 11), the legacy key (70, 45) and the FIDO key (224, 91) through
// the facade over the fake transport, and the key module and the multi-card
// device built on a HID key sender: masks, device-information bytes and the
// codes of short replies in one table; then the serial number, the
// challenge, the FIDO pass-through and loader switch.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/commands/BaseAPIEx_HIDKey.h"
#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/device/DevAPI_HIDMultiCard.h"
#include "COSAPI/device/DevAPI_ModuleKey.h"
#include "byte_runs.h"
#include "hid_report.h"
#include "hid_steps.h"
#include "scripted_exchange.h"
#include "sim_facade_fixture.h"

namespace {

using qvtest::Bytes;
using qvtest::Cat;
using qvtest::Counting;
using qvtest::ScriptedExchange;
using qvtest::Step;
using qvtest::hid::ExchangeSteps;
using qvtest::hid::Join;
using qvtest::hid::KeyFormat;
using qvtest::hid::LegacyFormat;
using qvtest::hid::ReportFormat;

// Status word 90 00, appended to scripted replies to mark success.
const Bytes kHidKeyOk = {0x90, 0x00};

// One device of the table: through the facade (a COS type) or a family
// object on a sender of its own.
class Target {
public:
    // Indexes DevTypeOf, CosTypeOf and kNames. The enumerator order must match all three arrays.
    enum Kind { Keyboard, Legacy, Fido, ModuleKey, MultiCard };

    // ModuleKey and MultiCard get a family object on this target's own sender and return early,
    // leaving ctx null. The other kinds connect through the facade with their COS type. In both
    // cases line is built from the kind's device type.
    explicit Target(Kind kind) : m_kind(kind), line(DevTypeOf(kind)) {
        if (kind == ModuleKey) m_dev.reset(new DevAPI_ModuleKey(&m_sender));
        if (kind == MultiCard) m_dev.reset(new DevAPI_HIDMultiCard(&m_sender));
        if (m_dev) return;
        const _COSAPI_ENUM_ELEMENT element = qvtest::FacadeElement(CosTypeOf(kind), line.Element().devName);
        EXPECT_EQ(COSAPI_Connect(&element, nullptr, &ctx), COSRet::OK);
    }
    // Disconnects only facade targets, because ctx stays null for family objects.
    ~Target() {
        if (ctx != nullptr) {
            EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COSRet::OK);
        }
    }

    // Routes to the family object when one exists, otherwise to the DevAPI the facade created at
    // connect.
    DevAPI* Dev() { return m_dev ? m_dev.get() : ctx->instance->m_pDevAPI; }
    // The facade path goes through COSAPI_GetDeviceInfo. A family object is called directly with
    // the line's handle and a null context.
    uint32_t Info(unsigned int flags, _COSAPI_DevInfo* info) {
        if (ctx != nullptr) return COSAPI_GetDeviceInfo(ctx, nullptr, flags, info);
        return m_dev->getDeviceInfo(line.handle(), nullptr, flags, info);
    }
    // The exchange of one command and its reply in this device's reports.
    std::vector<Step> Exchange(const Bytes& out, const Bytes& in) const {
        const bool trailing = m_kind != Keyboard;  // the keyboard's sender reads none
        // The legacy key uses its own report format and every other kind uses the key format. The
        // result is the step list that line.Play expects for one command and its reply.
        return ExchangeSteps(m_kind == Legacy ? LegacyFormat() : KeyFormat(), out, in, trailing);
    }

    // Indexed by Kind. For example, ModuleKey (3) gives device type 22.
    static _DEV_DEVTYPE DevTypeOf(Kind k) {
        const _DEV_DEVTYPE types[] = {11, 45, 91, 22, 26};
        return types[k];
    }
    // Indexed by Kind. For example, Fido (2) gives COS type 224.
    static _COSAPI_COSTYPE CosTypeOf(Kind k) {
        const _COSAPI_COSTYPE types[] = {41, 70, 224, 16, 21};
        return types[k];
    }

    const Kind m_kind;
    ScriptedExchange line;
    _COSAPIContext* ctx = nullptr;

private:
    // The sender that family objects hold a pointer to. It is declared before m_dev, so it is
    // destroyed after it.
    BaseAPIEx_HIDKey m_sender;
    std::unique_ptr<DevAPI> m_dev;
};

// Trace labels, indexed by Kind.
const char* const kNames[] = {"keyboard 41", "legacy key 70", "FIDO 224", "key module", "multi-card"};

// Each row builds a fresh target and scripts its exchanges. info is pre-filled with 0xEE so that
// bytes left untouched show up, then the return code and fields are checked. line.Done() confirms
// that exactly the listed commands went out.
TEST(HIDKeyFamilies, DeviceInformation) {
    using T = Target;
    // 17 bytes, 0x30 through 0x40. The keyboard keeps the last eight (from offset 9), and the rest
    // of the serial field is zero-filled.
    const Bytes sn17 = Counting(17, 0x30);
    // Nine filler bytes followed by eight bytes that the legacy key turns into the hex text
    // "0123456789ABCDEF".
    const Bytes legacy = Cat(Counting(9), {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF});
    // 127 characters are accepted as the module version text; the 128-character row fails with
    // RECEIVE_DATA_INVALID.
    const std::string version127(127, 'v');
    // The keyboard sends the seven-byte form of 80 30 and the legacy key the five-byte form; both
    // end in 0x19.
    const Bytes hidSn = {0x80, 0x30, 0x00, 0x00, 0x00, 0x00, 0x19};
    const Bytes legacySn = {0x80, 0x30, 0x00, 0x00, 0x19};
    const Bytes fidoVersion = {0x80, 0x1B, 0x00, 0x00, 0x00};
    const Bytes moduleCos = {0x80, 0x3A, 0x00, 0x00, 0x00, 0x00, 0x00};
    const Bytes moduleSn = {0x80, 0x39, 0x00, 0x00, 0x00, 0x00, 0x00};
    const Bytes moduleText = {0xFE, 0x77, 0x00, 0x00, 0x00, 0x00, 0x00};
    using Check = std::function<void(const _COSAPI_DevInfo&)>;
    const Check none = [](const _COSAPI_DevInfo&) {};
    // Pads the expected serial with zeros to COSAPI_DEVINFO_SERIALNUMBER_LEN. serial({}) therefore
    // demands an all-zero field even though info started at 0xEE, so a keyboard or legacy failure
    // clears the field. Module rows pass 0xEE to demand it stays untouched.
    const auto serial = [](Bytes want) {
        want.resize(COSAPI_DEVINFO_SERIALNUMBER_LEN, 0);
        return Check([want](const _COSAPI_DevInfo& i) {
            EXPECT_EQ(Bytes(i.pbSerialNumber, i.pbSerialNumber + COSAPI_DEVINFO_SERIALNUMBER_LEN), want);
        });
    };
    // Compares the first four raw bytes of ulCOSVersion, so bytes keep the order they were sent
    // in. A FIDO reply of 01 02 03 04 05 yields 01 02 03 04, and a three-byte reply leaves zeros.
    const auto version = [](Bytes want) {
        return Check([want](const _COSAPI_DevInfo& i) { EXPECT_EQ(0, memcmp(&i.ulCOSVersion, want.data(), 4)); });
    };
    struct Exchange {
        Bytes out;
        Bytes in;
    };
    struct Case {
        const char* what;
        T::Kind target;
        unsigned int flags;
        std::vector<Exchange> exchanges;
        uint32_t ret;
        Check check;
    } cases[] = {
        {"keyboard: nothing asked, nothing sent", T::Keyboard, 0, {}, COSRet::OK, none},
        {"keyboard: version not offered", T::Keyboard, COSAPI_DEVINFO_COSVERSION, {}, COSRet::NOT_SUPPORTED, none},
        {"keyboard: 17-byte serial reply",
         T::Keyboard,
         COSAPI_DEVINFO_SERIALNUMBER,
         {{hidSn, Cat(sn17, kHidKeyOk)}},
         COSRet::OK,
         serial(Bytes(sn17.begin() + 9, sn17.end()))},
        {"keyboard: 16-byte serial reply",
         T::Keyboard,
         COSAPI_DEVINFO_SERIALNUMBER,
         {{hidSn, Cat(Counting(16), kHidKeyOk)}},
         COSRet::RECEIVE_DATA_INVALID,
         serial({})},
        {"keyboard: refused",
         T::Keyboard,
         COSAPI_DEVINFO_SERIALNUMBER,
         {{hidSn, {0x6A, 0x82}}},
         RecvParser_SKF::receiveData2COSRet(0x6A82),
         serial({})},
        {"legacy: serial as hex text",
         T::Legacy,
         COSAPI_DEVINFO_SERIALNUMBER,
         {{legacySn, Cat(legacy, kHidKeyOk)}},
         COSRet::OK,
         [](const _COSAPI_DevInfo& i) {
             // The hex text is read as a NUL-terminated string inside the serial field.
             EXPECT_STREQ(reinterpret_cast<const char*>(i.pbSerialNumber), "0123456789ABCDEF");
         }},
        {"legacy: 16-byte serial reply",
         T::Legacy,
         COSAPI_DEVINFO_SERIALNUMBER,
         {{legacySn, Cat(Counting(16), kHidKeyOk)}},
         COSRet::UNKOWN,
         serial({})},
        {"legacy: version not offered", T::Legacy, COSAPI_DEVINFO_COSVERSION, {}, COSRet::NOT_SUPPORTED, none},
        {"FIDO: version bytes as sent",
         T::Fido,
         COSAPI_DEVINFO_COSVERSION,
         {{fidoVersion, {0x01, 0x02, 0x03, 0x04, 0x05, 0x90, 0x00}}},
         COSRet::OK,
         version({1, 2, 3, 4})},
        {"FIDO: 3-byte version reply",
         T::Fido,
         COSAPI_DEVINFO_COSVERSION,
         {{fidoVersion, {1, 2, 3, 0x90, 0x00}}},
         COSRet::UNKOWN,
         version({0, 0, 0, 0})},
        {"FIDO: serial not offered", T::Fido, COSAPI_DEVINFO_SERIALNUMBER, {}, COSRet::NOT_SUPPORTED, none},
        {"module: all three in order",
         T::ModuleKey,
         COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_COSVERSION | COSAPI_DEVINFO_MODULEVERSION,
         {{moduleCos, {0x0A, 0x0B, 0x0C, 0x0D, 0x90, 0x00}},
          {moduleSn, Cat(Counting(32, 0x40), kHidKeyOk)},
          {moduleText, Cat(Bytes(version127.begin(), version127.end()), kHidKeyOk)}},
         COSRet::OK,
         [&](const _COSAPI_DevInfo& i) {
             // The module stores its four version bytes raw.
             EXPECT_EQ(0, memcmp(&i.ulCOSVersion, "\x0A\x0B\x0C\x0D", 4));
             // Only the first eight of the 32 reply bytes reach the serial field.
             EXPECT_EQ(Bytes(i.pbSerialNumber, i.pbSerialNumber + 8), Counting(8, 0x40));
             EXPECT_EQ(i.pbSerialNumber[8], 0xEE) << "bytes 8-31 are not touched";
             // The 127-character version text fits szModuleVersion with its terminator.
             EXPECT_EQ(std::string(i.szModuleVersion), version127);
         }},
        {"module: 33-byte serial reply",
         T::ModuleKey,
         COSAPI_DEVINFO_SERIALNUMBER,
         {{moduleSn, Cat(Counting(33), kHidKeyOk)}},
         COSRet::RECEIVE_DATA_INVALID,
         serial(Bytes(32, 0xEE))},
        {"module: 7-byte serial reply leaves the number",
         T::ModuleKey,
         COSAPI_DEVINFO_SERIALNUMBER,
         {{moduleSn, Cat(Counting(7, 1), kHidKeyOk)}},
         COSRet::RECEIVE_DATA_INVALID,
         serial(Bytes(32, 0xEE))},
        {"module: 128-byte version text",
         T::ModuleKey,
         COSAPI_DEVINFO_MODULEVERSION,
         {{moduleText, Cat(Bytes(128, 'v'), kHidKeyOk)}},
         COSRet::RECEIVE_DATA_INVALID,
         none},
        {"module: 3-byte version ends it before the serial",
         T::ModuleKey,
         COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_COSVERSION,
         {{moduleCos, {1, 2, 3, 0x90, 0x00}}},
         COSRet::RECEIVE_DATA_INVALID,
         serial(Bytes(32, 0xEE))},
        {"multi-card: version 0 without a command",
         T::MultiCard,
         COSAPI_DEVINFO_COSVERSION,
         {},
         COSRet::OK,
         [](const _COSAPI_DevInfo& i) { EXPECT_EQ(i.ulCOSVersion, 0u); }},
        {"multi-card: serial not offered", T::MultiCard, COSAPI_DEVINFO_SERIALNUMBER, {}, COSRet::NOT_SUPPORTED, none},
    };
    // Join appends each exchange's steps in order, so a multi-command row also fixes the command
    // order: COS version, serial number, then text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Target t(c.target);
        std::vector<Step> steps;
        for (const Exchange& e : c.exchanges) steps = Join(steps, t.Exchange(e.out, e.in));
        t.line.Play(steps);
        _COSAPI_DevInfo info;
        // The 0xEE fill lets checks tell written bytes from untouched ones.
        memset(&info, 0xEE, sizeof(info));
        EXPECT_EQ(t.Info(c.flags, &info), c.ret);
        c.check(info);
        EXPECT_TRUE(t.line.Done());
    }
}

// Checks each family's supported mask and its argument checks. None of these calls may send
// anything, since no steps are scripted before Done().
TEST(HIDKeyFamilies, MasksAndNotReadyAnswers) {
    struct Case {
        Target::Kind target;
        unsigned int mask;
    } cases[] = {
        {Target::Keyboard, 0x8},     {Target::Legacy, 0x8},     {Target::Fido, 0x10},
        {Target::ModuleKey, 0x8018}, {Target::MultiCard, 0x10},
    };
    // Expected masks: 0x8 for keyboard and legacy, 0x10 for FIDO and multi-card, 0x8018 for the
    // key module.
    for (const Case& c : cases) {
        SCOPED_TRACE(kNames[c.target]);
        Target t(c.target);
        unsigned int mask = 0;
        EXPECT_EQ(t.Dev()->getSupportedDevInfo(&mask), COSRet::OK);
        EXPECT_EQ(mask, c.mask);
        // A null mask pointer gives ARGUMENTBAD.
        EXPECT_EQ(t.Dev()->getSupportedDevInfo(nullptr), COSRet::ARGUMENTBAD);
        // A null info pointer is refused with ARGUMENTBAD even when the flags are supported.
        EXPECT_EQ(t.Dev()->getDeviceInfo(t.line.handle(), nullptr, c.mask, nullptr), COSRet::ARGUMENTBAD);
        EXPECT_TRUE(t.line.Done());
    }
    _COSAPI_DevInfo info;
    // Family objects built on a null sender answer BASEAPI_INVALID before doing anything else.
    DevAPI_ModuleKey module(nullptr);
    EXPECT_EQ(module.getDeviceInfo(nullptr, nullptr, 0, &info), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(module.initdevice(nullptr, nullptr, nullptr, 0), COSRet::BASEAPI_INVALID);
    DevAPI_HIDMultiCard multi(nullptr);
    EXPECT_EQ(multi.getDeviceInfo(nullptr, nullptr, 0, &info), COSRet::BASEAPI_INVALID);
    BaseAPIEx_HIDKey sender;
    // Built on a real sender, the multi-card object exposes a non-null feature.
    DevAPI_HIDMultiCard owner(&sender);
    EXPECT_NE(owner.feature(), nullptr);
    // The lock comes from the device name.
    const unsigned char name[] = "hid&vid_1&pid_2";
    // sizeof(name) counts the terminating NUL. After initdevice succeeds, the sender holds a
    // non-null lock handle.
    EXPECT_EQ(owner.initdevice(nullptr, nullptr, name, sizeof(name)), COSRet::OK);
    EXPECT_NE(sender.lockHandle(), nullptr);
}

// ---- the keyboard's serial number and challenge ----------------------------------

class KeyboardTest : public ::testing::Test {
protected:
    // A keyboard connected through the facade, shared by the tests below.
    Target t{Target::Keyboard};
};

// The length goes in a single Lc byte: 255 bytes are sent, 256 are refused before any report.
TEST_F(KeyboardTest, WriteSerialNumber) {
    const Bytes sn = Counting(4, 0x31);
    const Bytes longest(255, 0x32);
    struct Case {
        const char* what;
        Bytes sn;
        std::vector<Step> script;
        uint32_t ret;
    } cases[] = {
        {"four bytes", sn, t.Exchange(Cat({0x80, 0x38, 0x00, 0x00, 0x04}, sn), kHidKeyOk), COSRet::OK},
        {"255 bytes in one Lc byte", longest, t.Exchange(Cat({0x80, 0x38, 0x00, 0x00, 0xFF}, longest), kHidKeyOk),
         COSRet::OK},
        {"256 bytes do not fit: refused unsent", Bytes(256, 0x33), {}, COSRet::DATA_LEN_ERROR},
        {"refused by the key", sn, t.Exchange(Cat({0x80, 0x38, 0x00, 0x00, 0x04}, sn), {0x69, 0x85}),
         RecvParser_SKF::receiveData2COSRet(0x6985)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the transfer log so that Sends() reflects only this case.
        t.line.fake().ClearTransfers();
        t.line.Play(c.script);
        EXPECT_EQ(COSAPI_FPModule_WriteSN(t.ctx, nullptr, c.sn.data(), c.sn.size()), c.ret);
        EXPECT_TRUE(t.line.Done());
        // For rows refused unsent, checks that no report went out at all.
        if (c.script.empty()) {
            EXPECT_TRUE(t.line.fake().Sends().empty());
        }
    }
    // A null serial with a nonzero length gives ARGUMENTBAD.
    EXPECT_EQ(COSAPI_FPModule_WriteSN(t.ctx, nullptr, nullptr, 4), COSRet::ARGUMENTBAD);
}

// 00 FA returns eight random bytes, and length is set to the reply size.
TEST_F(KeyboardTest, Challenge) {
    const Bytes query = {0x00, 0xFA, 0x00, 0x00, 0x00};
    const Bytes random = Counting(8, 0xA0);
    unsigned char out[16];
    unsigned long length = sizeof(out);
    t.line.Play(t.Exchange(query, Cat(random, kHidKeyOk)));
    ASSERT_EQ(COSAPI_FPModule_GetChallenge(t.ctx, nullptr, out, &length), COSRet::OK);
    EXPECT_EQ(Bytes(out, out + length), random);
    // A buffer shorter than the reply: too small, the length unchanged.
    length = 4;
    t.line.Play(t.Exchange(query, Cat(random, kHidKeyOk)));
    EXPECT_EQ(COSAPI_FPModule_GetChallenge(t.ctx, nullptr, out, &length), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 4u);
    // Resets length after the too-small case left it at 4.
    length = sizeof(out);
    t.line.Play(t.Exchange(query, {0x6A, 0x81}));
    EXPECT_EQ(COSAPI_FPModule_GetChallenge(t.ctx, nullptr, out, &length), RecvParser_SKF::receiveData2COSRet(0x6A81));
    // A null buffer or a null length pointer gives ARGUMENTBAD.
    EXPECT_EQ(COSAPI_FPModule_GetChallenge(t.ctx, nullptr, nullptr, &length), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSAPI_FPModule_GetChallenge(t.ctx, nullptr, out, nullptr), COSRet::ARGUMENTBAD);
    EXPECT_TRUE(t.line.Done());
}

// The keyboard and the legacy key pass the caller's bytes as a stream; no sendCommandEx.
TEST(HIDKeyFamilies, PassThroughAsStream) {
    // Both kinds send the 300-byte command as one stream and return the raw 20-byte answer
    // unchanged.
    for (Target::Kind kind : {Target::Keyboard, Target::Legacy}) {
        SCOPED_TRACE(kNames[kind]);
        Target t(kind);
        const Bytes command = Counting(300, 5);
        const Bytes answer = Counting(20, 0x70);
        t.line.Play(t.Exchange(command, answer));
        unsigned char reply[64];
        unsigned long length = sizeof(reply);
        ASSERT_EQ(COSAPI_SendCommand(t.ctx, nullptr, command.data(), command.size(), reply, &length), COSRet::OK);
        EXPECT_EQ(Bytes(reply, reply + length), answer);
        // SendCommandEx is not offered on these kinds.
        EXPECT_EQ(COSAPI_SendCommandEx(t.ctx, nullptr, COSAPI_CMDSET_TYPE_BINSTREAM, command.data(), command.size(),
                                       reply, &length),
                  COSRet::NOT_SUPPORTED);
        // A null length pointer gives BASEAPI_INVALID, not ARGUMENTBAD.
        EXPECT_EQ(COSAPI_SendCommand(t.ctx, nullptr, command.data(), command.size(), reply, nullptr),
                  COSRet::BASEAPI_INVALID);
        EXPECT_TRUE(t.line.Done());
    }
}

// ---- FIDO ----------------------------------------------------------------------

class FidoTest : public ::testing::Test {
protected:
    Target t{Target::Fido};
};

// The command's seven-byte header is 'FIDO', 0x77 and two further bytes. Only the payload after it
// travels, in reports with a FIDO prefix and parameter 0x77. The reply is rebuilt as 'FIDO', 0x77,
// the answer's length as two big-endian bytes, then the answer. Example: 300 bytes become 01 2C
// and 307 bytes in all. The command's AA BB are not echoed.
TEST_F(FidoTest, PassThroughCarriesItsReportParameters) {
    ReportFormat own = KeyFormat(0x77);
    own.sendPrefix = own.recvPrefix = {'F', 'I', 'D', 'O'};
    const Bytes header = {'F', 'I', 'D', 'O', 0x77, 0xAA, 0xBB};
    struct Case {
        const char* what;
        Bytes payload;
        Bytes answer;
        _COSAPI_CMDSET_TYPE type;  // 0: sendCommand
    } cases[] = {
        {"300 bytes back as 307", Counting(10), Counting(300, 9), static_cast<_COSAPI_CMDSET_TYPE>(0)},
        {"empty payload", {}, {0x90, 0x00}, static_cast<_COSAPI_CMDSET_TYPE>(0)},
        {"type 2 as sendCommand", Counting(60), Counting(3), COSAPI_CMDSET_TYPE_BINSTREAM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes command = Cat(header, c.payload);
        t.line.Play(ExchangeSteps(own, c.payload, c.answer, true));
        std::vector<unsigned char> reply(400);
        unsigned long length = reply.size();
        const uint32_t ret =
            c.type == 0
                ? COSAPI_SendCommand(t.ctx, nullptr, command.data(), command.size(), reply.data(), &length)
                : COSAPI_SendCommandEx(t.ctx, nullptr, c.type, command.data(), command.size(), reply.data(), &length);
        ASSERT_EQ(ret, COSRet::OK);
        // The inner Cat with {} adds nothing; want is simply the header followed by the answer.
        const Bytes want = Cat(Cat({'F', 'I', 'D', 'O', 0x77, static_cast<uint8_t>(c.answer.size() >> 8),
                                    static_cast<uint8_t>(c.answer.size())},
                                   {}),
                               c.answer);
        EXPECT_EQ(Bytes(reply.begin(), reply.begin() + length), want);
        EXPECT_TRUE(t.line.Done());
    }
    // 300 bytes: 307 with 01 2C at bytes 5-6; a null buffer learns the length,
    // a short one is too small.
    const Bytes command = Cat(header, {0x01});
    t.line.Play(ExchangeSteps(own, {0x01}, Counting(300), true));
    // A null buffer succeeds and reports the full 307-byte length.
    unsigned long length = 0;
    ASSERT_EQ(COSAPI_SendCommand(t.ctx, nullptr, command.data(), command.size(), nullptr, &length), COSRet::OK);
    EXPECT_EQ(length, 307u);
    t.line.Play(ExchangeSteps(own, {0x01}, Counting(300), true));
    // One byte short gives BUFFER_TOO_SMALL, with length left at 306.
    std::vector<unsigned char> reply(306);
    length = reply.size();
    EXPECT_EQ(COSAPI_SendCommand(t.ctx, nullptr, command.data(), command.size(), reply.data(), &length),
              COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 306u);
    EXPECT_TRUE(t.line.Done());
}

TEST_F(FidoTest, PassThroughRefusals) {
    // Six bytes are one short of the seven-byte header, so SendCommand refuses them with
    // ARGUMENTBAD.
    const Bytes six = {'F', 'I', 'D', 'O', 0x77, 0x00};
    unsigned char reply[16];
    unsigned long length = sizeof(reply);
    EXPECT_EQ(COSAPI_SendCommand(t.ctx, nullptr, six.data(), six.size(), reply, &length), COSRet::ARGUMENTBAD);
    // The FRAMED type is not offered. A null length or a null command gives BASEAPI_INVALID. None
    // of these calls sends anything.
    EXPECT_EQ(COSAPI_SendCommandEx(t.ctx, nullptr, COSAPI_CMDSET_TYPE_FRAMED, six.data(), six.size(), reply, &length),
              COSRet::NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_SendCommandEx(t.ctx, nullptr, COSAPI_CMDSET_TYPE_FRAMED, six.data(), six.size(), reply, nullptr),
              COSRet::BASEAPI_INVALID);
    EXPECT_EQ(COSAPI_SendCommandEx(t.ctx, nullptr, COSAPI_CMDSET_TYPE_BINSTREAM, nullptr, 0, reply, &length),
              COSRet::BASEAPI_INVALID);
    EXPECT_TRUE(t.line.fake().Sends().empty());
    EXPECT_TRUE(t.line.Done());
}

// ToLoader with mode 0 sends 80 1E, and a refusal status word maps through receiveData2COSRet.
TEST_F(FidoTest, ToLoaderModeOneOnly) {
    t.line.Play(t.Exchange({0x80, 0x1E, 0x00, 0x00, 0x00}, kHidKeyOk));
    EXPECT_EQ(COSAPI_FPModule_ToLoader(t.ctx, nullptr, 0, 0), COSRet::OK);
    EXPECT_TRUE(t.line.Done());
    t.line.Play(t.Exchange({0x80, 0x1E, 0x00, 0x00, 0x00}, {0x69, 0x85}));
    EXPECT_EQ(COSAPI_FPModule_ToLoader(t.ctx, nullptr, 0, 0), RecvParser_SKF::receiveData2COSRet(0x6985));
    EXPECT_TRUE(t.line.Done());
    // Mode 3 is refused unsent; the firmware erase is not offered.
    t.line.fake().ClearTransfers();
    EXPECT_EQ(COSAPI_FPModule_ToLoader_V2(t.ctx, nullptr, 0, 0), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSAPI_FPModule_ClearCOS(t.ctx, nullptr), COSRet::NOT_SUPPORTED);
    EXPECT_TRUE(t.line.fake().Sends().empty());
    EXPECT_TRUE(t.line.Done());
}

}  // namespace
