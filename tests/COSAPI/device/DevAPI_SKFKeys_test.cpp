// The smart keys' device-management families, each over its sender on the
// fake transport, answered by the smart-key peer through its transport's
// test codec: the device information (the record's fields, the module's
// version text, the short record refused), the firmware erase, the switch to
// the loader and the raw pass-through.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommRandom_internal.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/commands/RecvParser_SModule.h"
#include "COSAPI/device/DevAPI_SKFKeys.h"
#include "COSAPI/device/SKFKeyDefaults.h"
#include "fake_transport.h"
#include "module_frame_codec.h"
#include "skf_peer.h"

namespace {

using qvtest::Bytes;
using qvtest::FakeTransport;
using qvtest::SKFPeer;

// The device-information command; each info query sends it first, whatever fields are asked.
const Bytes kDevInfoApdu = {0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
// The module-version command, sent after the record only when the version is asked.
const Bytes kModuleVersionCommand = {0xA9};

// Takes a by value and appends b, so the caller's arguments stay unchanged.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The erase command: a 7-byte header followed by the whole SKF clear guard, whose length sizeof
// takes from the table.
Bytes ClearApdu() {
    return Cat({0x80, 0xED, 0x00, 0x00, 0x00, 0x00, 0x20},
               Bytes(SKFKeyDefaults::kClearGuard, SKFKeyDefaults::kClearGuard + sizeof(SKFKeyDefaults::kClearGuard)));
}

// The to-loader command: a 7-byte header followed by the whole SKF to-loader guard.
Bytes ToLoaderApdu() {
    return Cat(
        {0x80, 0xFE, 0x00, 0x00, 0x00, 0x00, 0x04},
        Bytes(SKFKeyDefaults::kToLoaderGuard, SKFKeyDefaults::kToLoaderGuard + sizeof(SKFKeyDefaults::kToLoaderGuard)));
}

// A device-information record of length bytes: the serial number 41 42 ..
// at 164, the firmware version 01 02 at 198.
Bytes Record(size_t length) {
    // Filler 0x11; the serial loop stops at the record's end, and the version goes in only when
    // the record has at least 200 bytes. For length 199, bytes 164..195 get the serial and
    // 198..199 keep the filler.
    Bytes r(length, 0x11);
    for (size_t i = 0; i < 32 && 164 + i < length; ++i) r[164 + i] = static_cast<uint8_t>(0x41 + i);
    if (length > 199) {
        r[198] = 0x01;
        r[199] = 0x02;
    }
    return r;
}

// One row per family; the three support flags decide whether a call must reach the peer or be
// answered NOT_SUPPORTED with nothing sent.
struct FamilyCase {
    const char* name;
    uint32_t devType;  // of the fake transport
    // Three factories: the sender, the family built over it, and the peer's link for the
    // transport's test codec.
    std::function<std::unique_ptr<BaseAPIEx>()> sender;
    std::function<std::unique_ptr<DevAPI>(BaseAPIEx*)> make;
    std::function<std::unique_ptr<qvtest::SKFLink>()> link;
    bool devInfo;
    bool clear;
    bool toLoader;
    bool versionRefused;  // the framer has no module commands: A9 is CMDSET_UNSUPPORT
    bool rawFrame;        // the key reads module frames: sendCommand's bytes are one
};

// Lets gtest print a case by its name in failure messages.
std::ostream& operator<<(std::ostream& os, const FamilyCase& c) {
    return os << c.name;
}

// Downcasts the generic sender to the family's own type; a null sender stays null, which
// WithoutSender relies on.
template <class Family, class Sender>
std::unique_ptr<DevAPI> Make(BaseAPIEx* sender) {
    return std::make_unique<Family>(static_cast<Sender*>(sender));
}

// Field order: name, device type, sender, family, link, devInfo, clear, toLoader, versionRefused,
// rawFrame.
const FamilyCase kCases[] = {
    {"SKFKey", 21, [] { return std::make_unique<BaseAPIEx_HIDKey>(); }, Make<DevAPI_SKFKey, BaseAPIEx_HIDKey>,
     [] { return qvtest::HidSKFLink(); }, true, true, false, false, false},
    {"SKFSPIKey", 119, [] { return std::make_unique<BaseAPIEx_SPIKey>(); }, Make<DevAPI_SKFSPIKey, BaseAPIEx_SPIKey>,
     [] { return qvtest::SpiSKFLink(); }, true, true, false, true, false},
    {"SKFSerial", 90, [] { return std::make_unique<BaseAPIEx_SerialFPModule>(); },
     Make<DevAPI_SKFSerial, BaseAPIEx_SerialFPModule>, [] { return qvtest::SerialSKFLink(); }, true, false, false,
     false, false},
    {"SKFUKey", 105, [] { return std::make_unique<BaseAPIEx_WBFKey>(); }, Make<DevAPI_SKFUKey, BaseAPIEx_WBFKey>,
     [] { return qvtest::WbfSKFLink(); }, true, true, false, false, false},
    {"SKFUartUKey", 115,
     [] {
         // The UART key's sender is put in cascade mode before the family gets it.
         auto s = std::make_unique<BaseAPIEx_WBFKey>();
         s->set_cascade_communicate(true);
         return s;
     },
     Make<DevAPI_SKFUartUKey, BaseAPIEx_WBFKey>, [] { return qvtest::UartSKFLink(); }, true, false, false, false,
     true},
    {"CommMassExSKF", 130, [] { return std::make_unique<BaseAPIEx_CommMassEx>(); },
     Make<DevAPI_CommMassExSKF, BaseAPIEx_CommMassEx>, [] { return qvtest::MassExSKFLink(); }, true, true, true,
     true, false},
    {"Dravel4202", 114, [] { return std::make_unique<BaseAPIEx_4202Dravel>(); },
     Make<DevAPI_4202Dravel, BaseAPIEx_4202Dravel>, [] { return qvtest::DravelSKFLink(); }, false, true, false,
     false, false},
    {"DiskQX206", 129, [] { return std::make_unique<BaseAPIEx_DiskQX206>(); },
     Make<DevAPI_DiskQX206, BaseAPIEx_DiskQX206>, [] { return qvtest::QX206SKFLink(); }, false, true, true,
     false, false},
};

// Each test gets a fake transport of the family's device type holding one device, the sender, the
// family and a peer on the transport. It also gets an open handle and a context with flag 1 and
// 300 ms.
class SKFDevTest : public ::testing::TestWithParam<FamilyCase> {
protected:
    void SetUp() override {
        fake = std::make_unique<FakeTransport>(GetParam().devType, std::vector<std::string>{"skf0"});
        sender = GetParam().sender();
        dev = GetParam().make(sender.get());
        peer = std::make_unique<SKFPeer>(*fake, GetParam().link());
        const _DEVIO_ENUM_ELEMENT e = fake->Element("skf0");
        ASSERT_EQ(DeviceIo_Connect_Ex(&e, nullptr, &handle), DevIoRet::OK);
        memset(&context, 0, sizeof(context));
        context.timeoutFlag = 1;
        context.timeoutMs = 300;
        // Drops the connect's transfers, so Sends and Reads count only the test's own traffic.
        fake->ClearTransfers();
    }
    void TearDown() override {
        // Every expectation queued on the peer must have been consumed; the peer is released
        // before the disconnect.
        EXPECT_TRUE(peer->Done());
        peer.reset();
        (void)DeviceIo_DisConnect_Ex(handle, nullptr);
    }

    void* ctx() { return &context; }
    size_t Sends() const { return fake->Sends().size(); }
    // Counts only the read-direction transfers among all that were recorded.
    size_t Reads() const {
        size_t n = 0;
        for (const auto& t : fake->Sends()) n += t.direction == DEVIO_DIRECTION_READ ? 1 : 0;
        return n;
    }
    // A module reply (status byte and data) as the peer's data and status word.
    void ExpectModule(const Bytes& command, uint8_t status, const Bytes& data) {
        // The last two bytes of status-plus-data become the status word, and the rest becomes the
        // peer's data. For status 00 and five 'v', the data is 00 v v v and the word is 0x7676.
        const Bytes body = Cat({status}, data);
        ASSERT_GE(body.size(), 2u);
        peer->Expect(command, Bytes(body.begin(), body.end() - 2),
                     static_cast<uint16_t>(body[body.size() - 2] << 8 | body.back()));
    }

    std::unique_ptr<FakeTransport> fake;
    std::unique_ptr<BaseAPIEx> sender;
    std::unique_ptr<DevAPI> dev;
    std::unique_ptr<SKFPeer> peer;
    void* handle = nullptr;
    _cosDeviceContext context;
};

// 0xEE in every byte lets a test see that a call left a record untouched; Same compares all bytes.
_COSAPI_DevInfo Filled() {
    _COSAPI_DevInfo info;
    memset(&info, 0xEE, sizeof(info));
    return info;
}

bool Same(const _COSAPI_DevInfo& a, const _COSAPI_DevInfo& b) {
    return memcmp(&a, &b, sizeof(a)) == 0;
}

TEST_P(SKFDevTest, SupportedDeviceInformation) {
    // All ones, so the test sees the call overwrite the mask.
    unsigned int mask = 0xFFFFFFFF;
    ASSERT_EQ(dev->getSupportedDevInfo(&mask), COSRet::OK);
    EXPECT_EQ(mask, GetParam().devInfo ? 0x129818u : 0u);
    EXPECT_EQ(dev->getSupportedDevInfo(nullptr), COSRet::ARGUMENTBAD);
    _COSAPI_DevInfo info = Filled();
    if (!GetParam().devInfo) {
        EXPECT_EQ(dev->getDeviceInfo(handle, ctx(), 0, &info), COSRet::NOT_SUPPORTED);
        EXPECT_EQ(dev->getDeviceInfo(handle, ctx(), COSAPI_DEVINFO_SERIALNUMBER, &info), COSRet::NOT_SUPPORTED);
    } else {
        // A bit outside the mask and a missing record: nothing sent.
        EXPECT_EQ(dev->getDeviceInfo(handle, ctx(), COSAPI_DEVINFO_PRODUCTID | COSAPI_DEVINFO_SERIALNUMBER, &info),
                  COSRet::NOT_SUPPORTED);
        // A null record is refused even when no field is asked.
        EXPECT_EQ(dev->getDeviceInfo(handle, ctx(), 0, nullptr), COSRet::ARGUMENTBAD);
    }
    // Neither refusal sent anything or changed the record.
    EXPECT_EQ(Sends(), 0u);
    EXPECT_TRUE(Same(info, Filled()));
}

// The families with device information. The 4202 and QX206 families have
// none (getDeviceInfo answers NOT_SUPPORTED at once, as
// SupportedDeviceInformation shows): they have no rows here.
class SKFDevInfoTest : public SKFDevTest {};

// Keeps only the rows with device information; these rows instantiate SKFDevInfoTest.
std::vector<FamilyCase> InfoFamilies() {
    std::vector<FamilyCase> rows;
    for (const FamilyCase& c : kCases)
        if (c.devInfo) rows.push_back(c);
    return rows;
}

// The record's fields, asked one set at a time; 80 04 goes whatever is asked.
TEST_P(SKFDevInfoTest, DeviceInformationFields) {
    // The four fields read from the record alone.
    const unsigned int kRecordFields = COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_COSVERSION |
                                       COSAPI_DEVINFO_FPCAPACITY | COSAPI_DEVINFO_FPSTARTINDEX;
    struct Case {
        const char* what;
        unsigned int flags;
        size_t recordLen;
        uint16_t sw;
        uint32_t ret;
        bool changes;
    } cases[] = {
        {"nothing asked: sent, record untouched", 0, 236, 0x9000, COSRet::OK, false},
        {"the record's fields", kRecordFields, 236, 0x9000, COSRet::OK, true},
        {"exactly 200 bytes", kRecordFields, 200, 0x9000, COSRet::OK, true},
        {"199 bytes refused before any field", kRecordFields, 199, 0x9000, COSRet::RECEIVE_DATA_INVALID, false},
        {"empty record refused", COSAPI_DEVINFO_ENROLLTIMES, 0, 0x9000, COSRet::RECEIVE_DATA_INVALID, false},
        {"status word", kRecordFields, 236, 0x6A82, COSRet::FILE_NOT_FOUND, false},
    };
    // For each case the peer answers the command with a record of the given length and status
    // word. Cases marked unchanged must leave the record as filled.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        peer->Expect(kDevInfoApdu, Record(c.recordLen), c.sw);
        _COSAPI_DevInfo info = Filled();
        EXPECT_EQ(dev->getDeviceInfo(handle, ctx(), c.flags, &info), c.ret);
        EXPECT_TRUE(peer->Done());
        if (!c.changes) {
            EXPECT_TRUE(Same(info, Filled()));
            continue;
        }
        // Compared against the 236-byte record: the serial is 41.. at 164, and the version is 01
        // 02 followed by two zero bytes.
        const Bytes serial(info.pbSerialNumber, info.pbSerialNumber + 32);
        const Bytes record = Record(236);
        EXPECT_EQ(serial, Bytes(record.begin() + 164, record.begin() + 196));
        const uint8_t* v = reinterpret_cast<const uint8_t*>(&info.ulCOSVersion);
        EXPECT_EQ(Bytes(v, v + 4), Bytes({0x01, 0x02, 0x00, 0x00}));
        EXPECT_EQ(info.ulMaxFPCount, 10u);
        EXPECT_EQ(info.ulFPStartIndex, 0u);
        // Enroll times was not asked, so it keeps the 0xEE filler.
        EXPECT_EQ(info.ulEnrollTimes, 0xEEEEEEEEu);
    }
    // Either enrollment bit writes both counts.
    for (unsigned int bit : {COSAPI_DEVINFO_ENROLLTIMES, COSAPI_DEVINFO_ENROLLPHASETIMES}) {
        peer->Expect(kDevInfoApdu, Record(236));
        _COSAPI_DevInfo info = Filled();
        EXPECT_EQ(dev->getDeviceInfo(handle, ctx(), bit, &info), COSRet::OK);
        EXPECT_EQ(info.ulEnrollTimes, 10u);
        EXPECT_EQ(info.ulEnrollPhaseTimes, 8u);
        EXPECT_EQ(info.ulMaxFPCount, 0xEEEEEEEEu);
    }
}

// The module's version text: 127 bytes fit, 128 are refused after the other
// fields were filled; a framer without module commands refuses A9 after them.
TEST_P(SKFDevInfoTest, ModuleVersion) {
    const unsigned int flags = COSAPI_DEVINFO_MODULEVERSION | COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_COSVERSION;
    // These families fill the record's fields and then refuse A9 with CMDSET_UNSUPPORT, leaving
    // the version text as filled.
    if (GetParam().versionRefused) {
        peer->Expect(kDevInfoApdu, Record(236));
        _COSAPI_DevInfo info = Filled();
        EXPECT_EQ(dev->getDeviceInfo(handle, ctx(), flags, &info), COSRet::CMDSET_UNSUPPORT);
        EXPECT_EQ(info.pbSerialNumber[0], 0x41);
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(&info.ulCOSVersion)[1], 0x02);
        EXPECT_EQ(static_cast<uint8_t>(info.szModuleVersion[0]), 0xEE);
        return;
    }
    struct Case {
        size_t length;
        uint8_t status;
        uint32_t ret;
    } cases[] = {
        {127, 0x00, COSRet::OK},
        {5, 0x00, COSRet::OK},
        {128, 0x00, COSRet::RECEIVE_DATA_INVALID},
        {5, 0xFC, RecvParser_SModule::receiveData2COSRet(0xFC)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        peer->Expect(kDevInfoApdu, Record(236));
        // The module answers with the status byte followed by length 'v' bytes.
        ExpectModule(kModuleVersionCommand, c.status, Bytes(c.length, 'v'));
        _COSAPI_DevInfo info = Filled();
        EXPECT_EQ(dev->getDeviceInfo(handle, ctx(), flags, &info), c.ret);
        EXPECT_TRUE(peer->Done());
        // The serial number is written before the version is read, so it is there even when the
        // version fails.
        EXPECT_EQ(info.pbSerialNumber[0], 0x41) << "filled before the version";
        if (c.ret == COSRet::OK) {
            EXPECT_EQ(std::string(info.szModuleVersion), std::string(c.length, 'v'));
        } else {
            EXPECT_EQ(static_cast<uint8_t>(info.szModuleVersion[0]), 0xEE);
        }
    }
}

TEST_P(SKFDevTest, ClearCOS) {
    // Families without the erase refuse it before anything is sent.
    if (!GetParam().clear) {
        EXPECT_EQ(dev->clearCOS(handle, ctx()), COSRet::NOT_SUPPORTED);
        EXPECT_EQ(Sends(), 0u);
        return;
    }
    peer->Expect(ClearApdu());
    EXPECT_EQ(dev->clearCOS(handle, ctx()), COSRet::OK);
    // Status word 0x6982 comes back as DEV_NEED_PIN.
    peer->Expect(ClearApdu(), {}, 0x6982);
    EXPECT_EQ(dev->clearCOS(handle, ctx()), COSRet::DEV_NEED_PIN);
    // The SPI key also has clearUserCOS, which sends the same erase command.
    if (std::string(GetParam().name) == "SKFSPIKey") {
        peer->Expect(ClearApdu());
        EXPECT_EQ(static_cast<DevAPI_SKFSPIKey*>(dev.get())->clearUserCOS(handle, ctx()), COSRet::OK);
    }
}

TEST_P(SKFDevTest, ToLoader) {
    const unsigned long unread = 0;
    if (!GetParam().toLoader) {
        EXPECT_EQ(dev->toLoader(handle, ctx(), unread, unread, 1u), COSRet::NOT_SUPPORTED);
        EXPECT_EQ(Sends(), 0u);
        return;
    }
    // Mode 3 is refused before anything is sent.
    EXPECT_EQ(dev->toLoader(handle, ctx(), unread, unread, 3u), COSRet::ARGUMENTBAD);
    EXPECT_EQ(Sends(), 0u);
    // Mode 1: the write alone, no reply read.
    peer->Expect(ToLoaderApdu());
    // Mode 1 writes once and reads no reply.
    EXPECT_EQ(dev->toLoader(handle, ctx(), unread, unread, 1u), COSRet::OK);
    EXPECT_EQ(Sends(), 1u);
    EXPECT_EQ(Reads(), 0u);
    // A failed write is the answer.
    fake->FailNextSend(DevIoRet::COMMUNICATE_FAIL);
    EXPECT_NE(dev->toLoader(handle, ctx(), unread, unread, 1u), COSRet::OK);
    EXPECT_EQ(Reads(), 0u);
}

TEST_P(SKFDevTest, SendCommand) {
    const Bytes apdu = {0x00, 0xA4, 0x04, 0x00, 0x00, 0x00, 0x02, 0x3F, 0x00};
    unsigned char out[64];
    unsigned long len = sizeof(out);
    // Refused before anything is sent: no command, no length.
    EXPECT_EQ(dev->sendCommand(handle, ctx(), nullptr, 0ul, out, &len), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(dev->sendCommand(handle, ctx(), apdu.data(), static_cast<unsigned long>(apdu.size()), out,
                               static_cast<unsigned long*>(nullptr)),
              COSRet::BASEAPI_INVALID);
    EXPECT_EQ(Sends(), 0u);
    // A key that reads module frames gets the caller's frame and answers one.
    const bool framed = GetParam().rawFrame;
    // Families that read module frames take the caller's encoded frame and answer with one.
    const Bytes cmd = framed ? qvtest::EncodeFrame(apdu) : apdu;
    const unsigned long cmdLen = static_cast<unsigned long>(cmd.size());
    const Bytes answer = {0x01, 0x02, 0x6A, 0x82};
    const Bytes expected = framed ? qvtest::EncodeFrame(answer) : answer;
    // The reply comes back as bytes, status word included, result 0; the
    // length query, one byte short (length kept, nothing copied) and exact.
    for (int i = 0; i < 4; ++i) peer->Expect(apdu, {0x01, 0x02}, 0x6A82);
    len = sizeof(out);
    ASSERT_EQ(dev->sendCommand(handle, ctx(), cmd.data(), cmdLen, out, &len), COSRet::OK);
    EXPECT_EQ(Bytes(out, out + len), expected);
    // A null buffer with length 0 returns OK and sets the length that is needed.
    len = 0;
    EXPECT_EQ(dev->sendCommand(handle, ctx(), cmd.data(), cmdLen, static_cast<unsigned char*>(nullptr), &len),
              COSRet::OK);
    EXPECT_EQ(len, expected.size());
    memset(out, 0x55, sizeof(out));
    // One byte short returns BUFFER_TOO_SMALL, keeps the caller's length and leaves the buffer's
    // 0x55 untouched.
    len = expected.size() - 1;
    EXPECT_EQ(dev->sendCommand(handle, ctx(), cmd.data(), cmdLen, out, &len), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(len, expected.size() - 1);
    EXPECT_EQ(out[0], 0x55);
    len = expected.size();
    EXPECT_EQ(dev->sendCommand(handle, ctx(), cmd.data(), cmdLen, out, &len), COSRet::OK);
    EXPECT_EQ(Bytes(out, out + len), expected);
}

TEST_P(SKFDevTest, InitDevice) {
    const unsigned char name[] = "skf0";
    // Passes the name without its terminating zero.
    EXPECT_EQ(dev->initdevice(handle, ctx(), name, sizeof(name) - 1), COSRet::OK);
}

// Each instance is named after its family, so failures show which row broke.
INSTANTIATE_TEST_SUITE_P(Families, SKFDevTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FamilyCase>& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Families, SKFDevInfoTest, ::testing::ValuesIn(InfoFamilies()),
                         [](const ::testing::TestParamInfo<FamilyCase>& info) { return info.param.name; });

// Without a sender every operation answers BASEAPI_INVALID.
TEST(SKFDevFamilies, WithoutSender) {
    // With a null sender, supported operations answer BASEAPI_INVALID and unsupported ones
    // NOT_SUPPORTED; sendCommand and initdevice always answer BASEAPI_INVALID.
    for (const FamilyCase& c : kCases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<DevAPI> dev = c.make(nullptr);
        _COSAPI_DevInfo info;
        unsigned char out[8];
        unsigned long len = sizeof(out);
        const unsigned char cmd[] = {0x00};
        const unsigned long unread = 0;
        EXPECT_EQ(dev->getDeviceInfo(nullptr, nullptr, 0, &info),
                  c.devInfo ? COSRet::BASEAPI_INVALID : COSRet::NOT_SUPPORTED);
        EXPECT_EQ(dev->clearCOS(nullptr, nullptr), c.clear ? COSRet::BASEAPI_INVALID : COSRet::NOT_SUPPORTED);
        EXPECT_EQ(dev->toLoader(nullptr, nullptr, unread, unread, 1u),
                  c.toLoader ? COSRet::BASEAPI_INVALID : COSRet::NOT_SUPPORTED);
        EXPECT_EQ(dev->sendCommand(nullptr, nullptr, cmd, 1ul, out, &len), COSRet::BASEAPI_INVALID);
        EXPECT_EQ(dev->initdevice(nullptr, nullptr, cmd, 1), COSRet::BASEAPI_INVALID);
    }
}

// Each clearCOS and sendCommand of the 4202 family carries an id of its own
// from the library's random source; the process's rand sequence is left alone.
TEST(SKFDev4202, FreshIdPerCallWithoutRand) {
    FakeTransport fake(114, {"blk1"});
    BaseAPIEx_4202Dravel sender;
    DevAPI_4202Dravel dev(&sender);
    SKFPeer peer(fake, qvtest::DravelSKFLink(1));
    void* handle = nullptr;
    const _DEVIO_ENUM_ELEMENT e = fake.Element("blk1");
    ASSERT_EQ(DeviceIo_Connect_Ex(&e, nullptr, &handle), DevIoRet::OK);
    srand(77);
    const int expected = rand();
    srand(77);
    // The library's random source is swapped for a counting one and reset to nullptr after the
    // calls.
    CommRandom_SetSource(qvtest::CountingRandomSource);
    peer.Expect(ClearApdu());
    peer.Expect(ClearApdu());
    // A third expectation, this one for the sendCommand call.
    peer.Expect({0x80, 0x50, 0x00, 0x00, 0x00, 0x00, 0x08}, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(dev.clearCOS(handle, nullptr), COSRet::OK);
    EXPECT_EQ(dev.clearCOS(handle, nullptr), COSRet::OK);
    const Bytes cmd = {0x80, 0x50, 0x00, 0x00, 0x00, 0x00, 0x08};
    unsigned char out[16];
    unsigned long len = sizeof(out);
    EXPECT_EQ(dev.sendCommand(handle, nullptr, cmd.data(), static_cast<unsigned long>(cmd.size()), out, &len),
              COSRet::OK);
    // Eight data bytes followed by the two status-word bytes.
    EXPECT_EQ(len, 10u);
    CommRandom_SetSource(nullptr);
    EXPECT_EQ(rand(), expected);
    // The peer records one id per command, and each id differs from the one before.
    const std::vector<uint16_t> ids = peer.Ids();
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[1], ids[2]);
    EXPECT_TRUE(peer.Done());
    (void)DeviceIo_DisConnect_Ex(handle, nullptr);
}

}  // namespace
