// The smart-key fingerprint families on their senders over the fake
// transport, answered by the smart-key peer in each transport's frame: the
// same APDUs on every family, the list snapshot of an enrolment, the matched
// records, the list's data records, the retried state exchanges of the UART
// keys, the abort-only HID module; and the refused delete of index 255.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/crypto/crypto_test_util.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/fingerprint/FPAPI_SKFFamily.h"
#include "commmassex_codec.h"
#include "fake_transport.h"
#include "skf_fp_cases.h"
#include "skf_peer.h"
#include "spi_key_frame.h"

namespace {

using cryptotest::Hex;
using qvtest::Bytes;
using qvtest::FakeTransport;
using qvtest::SKFPeer;
using namespace skffp;

// Fixture run once per family case. SetUp builds a fake transport of the case's device type with
// the single device "skf0", the case's sender, the family on that sender and a peer that answers
// in the case's link frame, then connects. The fixture context asks for a 300 ms time-out on every
// exchange. Clearing transfers last keeps the connect's traffic out of Writes() and Sends().
class SKFFamilyTest : public ::testing::TestWithParam<FamilyCase> {
protected:
    void SetUp() override {
        fake = std::make_unique<FakeTransport>(GetParam().devType, std::vector<std::string>{"skf0"});
        sender = GetParam().sender();
        fp = GetParam().family(sender.get());
        peer = std::make_unique<SKFPeer>(*fake, GetParam().link());
        const _DEVIO_ENUM_ELEMENT e = fake->Element("skf0");
        ASSERT_EQ(DeviceIo_Connect_Ex(&e, nullptr, &handle), DevIoRet::OK);
        memset(&context, 0, sizeof(context));
        context.timeoutFlag = 1;
        context.timeoutMs = 300;
        fake->ClearTransfers();
    }
    void TearDown() override {
        // Done() is checked here as well as inside the tests, so a test that leaves a scripted
        // answer untaken fails at teardown.
        EXPECT_TRUE(peer->Done());
        peer.reset();
        (void)DeviceIo_DisConnect_Ex(handle, nullptr);
    }
    void* ctx() { return &context; }
    // Counts only write-direction transfers, so a call that is refused before it reaches the
    // device leaves this number unchanged.
    size_t Writes() const {
        size_t n = 0;
        for (const auto& t : fake->Sends())
            if (t.direction == DEVIO_DIRECTION_WRITE) ++n;
        return n;
    }

    std::unique_ptr<FakeTransport> fake;
    std::unique_ptr<BaseAPIEx> sender;
    std::unique_ptr<FPAPI> fp;
    std::unique_ptr<SKFPeer> peer;
    void* handle = nullptr;
    _cosDeviceContext context;
};

TEST_P(SKFFamilyTest, EnrolmentHandsOutTheNewRecord) {
    // The message is not read (null too); the list comes first.
    peer->Expect(kList, {1, 2});
    peer->Expect(kEnroll);
    // enrollFP reads the list first ({1, 2} here) and keeps it as the snapshot. The after-list is
    // later compared against it, so the scripted order is list then F1.
    ASSERT_EQ(fp->enrollFP(handle, ctx(), nullptr), COSRet::OK);
    EXPECT_TRUE(peer->Done());

    // Per-press and waiting states come back unchanged and read no list.
    _COSAPI_FPRecord record = {};
    // Each state exchange is one F5 APDU. Its single data byte is mapped to a return code: E4 is a
    // good press, D0 is waiting.
    peer->Expect(kState, {0xE4});
    EXPECT_EQ(fp->getEnrollFPState(handle, ctx(), nullptr, &record), COSRet::DEV_FP_GOOD_FINGER);
    peer->Expect(kState, {0xD0});
    EXPECT_EQ(fp->getEnrollFPState(handle, ctx(), nullptr, &record), COSRet::DEV_WAITING);
    // A status word that is a state: 6F E4; one the table does not know: 90 01.
    peer->Expect(kState, {}, 0x6FE4);
    // A 6F xx status word is read as the state byte xx, so 6F E4 maps the same way as data E4.
    // Status 90 01 with no known state gives UNKOWN, and an empty 9000 answer gives
    // RECEIVE_DATA_INVALID.
    EXPECT_EQ(fp->getEnrollFPState(handle, ctx(), nullptr, &record), COSRet::DEV_FP_GOOD_FINGER);
    peer->Expect(kState, {}, 0x9001);
    EXPECT_EQ(fp->getEnrollFPState(handle, ctx(), nullptr, &record), COSRet::UNKOWN);
    peer->Expect(kState, {});
    EXPECT_EQ(fp->getEnrollFPState(handle, ctx(), nullptr, &record), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_TRUE(peer->Done());
    // None of the states short of D1 writes the caller's record, so it keeps its zeroed EMPTY
    // type.
    EXPECT_EQ(record.type, COSAPI_FPDATA_EMPTY);

    // Done: the after-list holds record 5 besides 1 and 2.
    peer->Expect(kState, {0xD1});
    // D1 triggers a second list read. The new record is the after-list minus the snapshot: {1, 2,
    // 5} minus {1, 2} leaves index 5.
    peer->Expect(kList, {1, 2, 5});
    ASSERT_EQ(fp->getEnrollFPState(handle, ctx(), nullptr, &record), COSRet::OK);
    EXPECT_EQ(record.type, COSAPI_FPDATA_INDEX);
    EXPECT_EQ(record.index, 5u);
    EXPECT_TRUE(peer->Done());

    // A record of kind 2 asks for the user id.
    _COSAPI_FPRecord data = {};
    // A record typed DATA on entry makes the family read the user id after the list. The 32-byte
    // data buffer is then owned by the record and released through COSAPI_FreeFPRecord.
    data.type = COSAPI_FPDATA_DATA;
    peer->Expect(kState, {0xD1});
    peer->Expect(kList, {1, 2, 5});
    peer->Expect(kUserId, UserId());
    ASSERT_EQ(fp->getEnrollFPState(handle, ctx(), nullptr, &data), COSRet::OK);
    ASSERT_EQ(data.type, COSAPI_FPDATA_DATA);
    ASSERT_EQ(data.length, 32u);
    EXPECT_EQ(Bytes(data.data, data.data + 32), UserId());
    COSAPI_FreeFPRecord(&data);
}

// One way an enrolment can end: the after-list the key gives and the code getEnrollFPState must
// return.
struct EnrolEnd {
    const char* name;
    Bytes after;
    uint32_t want;
};

TEST_P(SKFFamilyTest, EnrolmentEndsWithoutOneNewRecord) {
    // After-list {1, 2} against snapshot {1, 2} leaves zero new records. {1, 2, 5, 6} leaves two.
    // A refused list read passes its error through. In every case the record is left untouched.
    const EnrolEnd ends[] = {
        {"no new record", {1, 2}, COSRet::ARGUMENTBAD},
        {"two new records", {1, 2, 5, 6}, COSRet::BUFFER_TOO_SMALL},
        {"after-list refused", {}, COSRet::IN_DATA_INVALID},
    };
    for (const EnrolEnd& end : ends) {
        SCOPED_TRACE(end.name);
        peer->Expect(kList, {1, 2});
        peer->Expect(kEnroll);
        ASSERT_EQ(fp->enrollFP(handle, ctx(), nullptr), COSRet::OK);
        peer->Expect(kState, {0xD1});
        // An empty after-list is scripted as refused with status 6A80; the other rows answer 9000.
        peer->Expect(kList, end.after, end.after.empty() ? 0x6A80 : 0x9000);
        _COSAPI_FPRecord record = {};
        EXPECT_EQ(fp->getEnrollFPState(handle, ctx(), nullptr, &record), end.want);
        EXPECT_EQ(record.type, COSAPI_FPDATA_EMPTY);
        EXPECT_TRUE(peer->Done());
    }
    // A refused snapshot sends no F1; a key with more than 128 records neither.
    peer->Expect(kList, {}, 0x6A80);
    EXPECT_EQ(fp->enrollFP(handle, ctx(), nullptr), COSRet::IN_DATA_INVALID);
    // A snapshot of 129 records is over the 128 the family takes, and the start ends there.
    peer->Expect(kList, Bytes(129, 1));
    EXPECT_EQ(fp->enrollFP(handle, ctx(), nullptr), COSRet::BUFFER_TOO_SMALL);
}

TEST_P(SKFFamilyTest, VerificationAndItsMatches) {
    peer->Expect(kVerify);
    EXPECT_EQ(fp->verifyFP(handle, ctx(), static_cast<const _COSAPI_VerifyFPMessage*>(nullptr)), COSRet::OK);
    // A uint16 template id goes in the F2 APDU as Lc 02 followed by its two bytes high first:
    // 0x0102 becomes 01 02. A null message sends the bare F2.
    peer->Expect(Hex("80 F2 00 00 00 00 02 01 02"));
    EXPECT_EQ(fp->verifyFP(handle, ctx(), uint16_t(0x0102)), COSRet::OK);
    EXPECT_TRUE(peer->Done());

    // Still waiting: nothing is touched.
    _COSAPI_VerifyFPResult results[3] = {};
    uint64_t count = 3;
    // D0 means waiting, and count stays at the caller's capacity 3 because no match list is read.
    peer->Expect(kState, {0xD0});
    EXPECT_EQ(fp->getVerifyFPState(handle, ctx(), nullptr, results, &count), COSRet::DEV_WAITING);
    EXPECT_EQ(count, 3u);
    // F8: a match without authentication, with its records.
    peer->Expect(kState, {0xF8});
    peer->Expect(kMatches, {3, 7});
    EXPECT_EQ(fp->getVerifyFPState(handle, ctx(), nullptr, results, &count), COSRet::DEV_FP_VERIFY_OK_WITHOUT_AUTH);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(results[0].record.type, COSAPI_FPDATA_INDEX);
    EXPECT_EQ(results[0].record.index, 3u);
    EXPECT_EQ(results[1].record.index, 7u);
    // Null results: the number of matches and the state.
    peer->Expect(kState, {0xD1});
    peer->Expect(kMatches, {3, 7});
    // With null results the call still reads the matches and reports their number through count.
    count = 0;
    EXPECT_EQ(fp->getVerifyFPState(handle, ctx(), nullptr, nullptr, &count), COSRet::OK);
    EXPECT_EQ(count, 2u);
    // Too small a capacity.
    peer->Expect(kState, {0xD1});
    peer->Expect(kMatches, {3, 7});
    // A capacity of 1 for 2 matches gives BUFFER_TOO_SMALL, and count is raised to the 2 needed.
    count = 1;
    EXPECT_EQ(fp->getVerifyFPState(handle, ctx(), nullptr, results, &count), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2u);
    // Kind-2 results all carry the one user id.
    results[0].record = {};
    results[1].record = {};
    results[0].record.type = COSAPI_FPDATA_DATA;
    results[1].record.type = COSAPI_FPDATA_DATA;
    peer->Expect(kState, {0xD1});
    peer->Expect(kMatches, {3, 7});
    peer->Expect(kUserId, UserId());
    count = 3;
    EXPECT_EQ(fp->getVerifyFPState(handle, ctx(), nullptr, results, &count), COSRet::OK);
    ASSERT_EQ(count, 2u);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(results[i].record.type, COSAPI_FPDATA_DATA);
        EXPECT_EQ(Bytes(results[i].record.data, results[i].record.data + 32), UserId());
        COSAPI_FreeFPRecord(&results[i].record);
    }
    // A null count is refused before any exchange; no answer is scripted for it.
    EXPECT_EQ(fp->getVerifyFPState(handle, ctx(), nullptr, results, nullptr), COSRet::ARGUMENTBAD);
}

TEST_P(SKFFamilyTest, ListDeleteAbortCalibrate) {
    uint64_t count = 0;
    peer->Expect(kList, {});
    EXPECT_EQ(fp->getFPList(handle, ctx(), nullptr, &count), COSRet::OK);
    EXPECT_EQ(count, 0u);
    _COSAPI_FPRecord records[2] = {};
    // Two indices with room for one: BUFFER_TOO_SMALL, and count tells the caller that 2 are
    // needed.
    count = 1;
    peer->Expect(kList, {1, 9});
    EXPECT_EQ(fp->getFPList(handle, ctx(), records, &count), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2u);
    count = 2;
    peer->Expect(kList, {1, 9});
    EXPECT_EQ(fp->getFPList(handle, ctx(), records, &count), COSRet::OK);
    EXPECT_EQ(records[1].type, COSAPI_FPDATA_INDEX);
    EXPECT_EQ(records[1].index, 9u);
    EXPECT_TRUE(peer->Done());

    // A null array with count 0 deletes all, sent as F3 with P1 00.
    peer->Expect(Hex("80 F3 00 00 00 00 00"));
    EXPECT_EQ(fp->deleteFP(handle, ctx(), nullptr, 0), COSRet::OK);
    _COSAPI_FPRecord one = {};
    COSAPI_InitFPRecord_Index(&one, 4);
    // P1 carries index plus one: index 4 goes as 05, and 254 goes as FF.
    peer->Expect(Hex("80 F3 05 00 00 00 00"));
    EXPECT_EQ(fp->deleteFP(handle, ctx(), &one, 1), COSRet::OK);
    one.index = 254;
    peer->Expect(Hex("80 F3 FF 00 00 00 00"));
    EXPECT_EQ(fp->deleteFP(handle, ctx(), &one, 1), COSRet::OK);
    EXPECT_TRUE(peer->Done());
    const size_t before = Writes();
    // Index 255 would travel as P1 0, the delete-all value.
    one.index = 255;
    // Index 255 gives ARGUMENTBAD. A delete of more than one record gives NOT_SUPPORTED, and so
    // does calibration. An EMPTY record gives ARGUMENTBAD. The Writes() comparison proves that
    // none of these reaches the key.
    EXPECT_EQ(fp->deleteFP(handle, ctx(), &one, 1), COSRet::ARGUMENTBAD);
    EXPECT_EQ(fp->deleteFP(handle, ctx(), records, 2), COSRet::NOT_SUPPORTED);
    _COSAPI_FPRecord empty = {};
    EXPECT_EQ(fp->deleteFP(handle, ctx(), &empty, 1), COSRet::ARGUMENTBAD);
    EXPECT_EQ(fp->calibrateFP(handle, ctx()), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(Writes(), before);

    // Abort: 1000 ms whatever the caller's context says, a null context too.
    for (void* c : {ctx(), static_cast<void*>(nullptr)}) {
        // Clearing first makes front() the abort's own transfer on each pass.
        fake->ClearTransfers();
        peer->Expect(kAbort);
        EXPECT_EQ(fp->abortFP(handle, c), COSRet::OK);
        ASSERT_FALSE(fake->Sends().empty());
        EXPECT_EQ(fake->Sends().front().timeoutFlag, 1);
        EXPECT_EQ(fake->Sends().front().timeoutMs, 1000u);
    }
}

TEST_P(SKFFamilyTest, ListOfDataRecords) {
    _COSAPI_FPRecord records[2] = {};
    records[0].type = COSAPI_FPDATA_DATA;
    uint64_t count = 2;
    peer->Expect(kList, {4, 6});
    // Only families whose list hands out data records read the user id, and only for slots typed
    // DATA on entry. The other slot stays an index.
    if (GetParam().listGivesData) peer->Expect(kUserId, UserId());
    ASSERT_EQ(fp->getFPList(handle, ctx(), records, &count), COSRet::OK);
    EXPECT_EQ(count, 2u);
    if (GetParam().listGivesData) {
        ASSERT_EQ(records[0].type, COSAPI_FPDATA_DATA);
        EXPECT_EQ(Bytes(records[0].data, records[0].data + 32), UserId());
    } else {
        EXPECT_EQ(records[0].type, COSAPI_FPDATA_INDEX);
        EXPECT_EQ(records[0].index, 4u);
    }
    EXPECT_EQ(records[1].type, COSAPI_FPDATA_INDEX);
    EXPECT_EQ(records[1].index, 6u);
    // Freed in both branches; for an INDEX record the call has no buffer to release.
    COSAPI_FreeFPRecord(&records[0]);
}

TEST_P(SKFFamilyTest, UserIdIsExactly32Bytes) {
    // out has one spare byte. A reply of 31 bytes is too short (RECEIVE_DATA_INVALID) and one of
    // 33 is too long (BUFFER_TOO_SMALL); only exactly 32 are copied. A null output is refused
    // without an exchange.
    unsigned char out[33] = {};
    peer->Expect(kUserId, Bytes(31, 1));
    EXPECT_EQ(GetParam().userId(fp.get(), handle, ctx(), out), COSRet::RECEIVE_DATA_INVALID);
    peer->Expect(kUserId, Bytes(33, 1));
    EXPECT_EQ(GetParam().userId(fp.get(), handle, ctx(), out), COSRet::BUFFER_TOO_SMALL);
    peer->Expect(kUserId, UserId());
    EXPECT_EQ(GetParam().userId(fp.get(), handle, ctx(), out), COSRet::OK);
    EXPECT_EQ(Bytes(out, out + 32), UserId());
    EXPECT_EQ(GetParam().userId(fp.get(), handle, ctx(), nullptr), COSRet::ARGUMENTBAD);
}

// Each instantiation is named after its case, so failures show the family.
INSTANTIATE_TEST_SUITE_P(Families, SKFFamilyTest, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<FamilyCase>& info) { return info.param.name; });

// Sender or reply parser missing: the family's first answers, nothing sent.
TEST(SKFFamilyRules, WithoutSender) {
    for (const FamilyCase& c : kFamilies) {
        SCOPED_TRACE(c.name);
        // With no sender, each shown operation answers BASEAPI_INVALID. No transport exists here,
        // so nothing can be sent.
        std::unique_ptr<FPAPI> fp = c.family(nullptr);
        uint64_t count = 0;
        EXPECT_EQ(fp->enrollFP(nullptr, nullptr, nullptr), COSRet::BASEAPI_INVALID);
        EXPECT_EQ(fp->getFPList(nullptr, nullptr, nullptr, &count), COSRet::BASEAPI_INVALID);
        EXPECT_EQ(fp->deleteFP(nullptr, nullptr, nullptr, 0), COSRet::BASEAPI_INVALID);
        EXPECT_EQ(fp->abortFP(nullptr, nullptr), COSRet::BASEAPI_INVALID);
    }
    // The HID module's abort keeps the same rule when it has no sender.
    FPAPI_HIDMOSSKFModule mos(nullptr);
    EXPECT_EQ(mos.abortFP(nullptr, nullptr), COSRet::BASEAPI_INVALID);
}

// The SPI key and the mass-storage channel: the same APDUs in their own
// frames; the channel's list hands out data records, the SPI key's does not.
struct ScriptRow {
    // The APDU the device is expected to receive at this position.
    Bytes apdu;
    // The data the device answers with; status is left to each runner.
    Bytes data;
};

struct OtherSender {
    const char* name;
    // Whether this sender's family reads the user id for a DATA-typed list slot.
    bool listGivesData;
    // Runs body with a family on the sender over a device answering script;
    // the APDUs the device received go to sent.
    void (*run)(const std::vector<ScriptRow>& script, std::vector<Bytes>* sent,
                const std::function<void(FPAPI&, void*)>& body);
};

// body on a family over its sender, connected to the fake's device name.
template <class Family, class Sender>
void Connected(FakeTransport& fake, const char* name, const std::function<void(FPAPI&, void*)>& body) {
    // Sender and family live only for the body, and the handle is disconnected after it returns.
    // Any ASSERT failure in the connect returns before body runs.
    Sender sender;
    Family fp(&sender);
    void* handle = nullptr;
    const _DEVIO_ENUM_ELEMENT e = fake.Element(name);
    ASSERT_EQ(DeviceIo_Connect_Ex(&e, nullptr, &handle), DevIoRet::OK);
    body(fp, handle);
    (void)DeviceIo_DisConnect_Ex(handle, nullptr);
}

void OnSPIKey(const std::vector<ScriptRow>& script, std::vector<Bytes>* sent,
              const std::function<void(FPAPI&, void*)>& body) {
    FakeTransport fake(118, {"spi"});
    qvtest::spikey::Device key(fake);
    size_t next = 0;
    // Records each APDU received and answers with the next script row's data, in order. Once the
    // script runs out it answers with empty data.
    key.AnswerApdus([&](const qvtest::spikey::Apdu& apdu) {
        sent->push_back(qvtest::spikey::ApduBytes(apdu));
        qvtest::spikey::Device::Answer a;
        if (next < script.size()) a.data = script[next++].data;
        return a;
    });
    Connected<FPAPI_SKFSPIKey, BaseAPIEx_SPIKey>(fake, "spi", body);
}

void OnCommMassEx(const std::vector<ScriptRow>& script, std::vector<Bytes>* sent,
                  const std::function<void(FPAPI&, void*)>& body) {
    FakeTransport fake(124, {"disk"});
    qvtest::CommMassExPeer disk(fake);
    size_t next = 0;
    // The mass-storage blocks carry a length-prefixed APDU. A decode failure is reported with its
    // reason, and every answer carries status 9000.
    disk.SetHandler([&](const Bytes& blocks) {
        Bytes apdu;
        std::string why;
        EXPECT_TRUE(qvtest::massex::DecodeLengthBody(blocks, &apdu, &why)) << why;
        sent->push_back(apdu);
        return qvtest::massex::ApduAnswer(next < script.size() ? script[next++].data : Bytes(), 0x9000);
    });
    Connected<FPAPI_CommMassExSKF, BaseAPIEx_CommMassEx>(fake, "disk", body);
    // The disk peer must have seen no framing errors over the whole body.
    EXPECT_TRUE(disk.Errors().empty());
}

TEST(SKFFamilyRules, OtherSenders) {
    const OtherSender senders[] = {{"SPIKey", false, OnSPIKey}, {"CommMassEx", true, OnCommMassEx}};
    for (const OtherSender& s : senders) {
        SCOPED_TRACE(s.name);
        // Delete index 4 (P1 05), then the list {4, 6}. A data-giving sender also reads the user
        // id, so its script has three rows.
        std::vector<ScriptRow> script = {{Hex("80 F3 05 00 00 00 00"), {}}, {kList, {4, 6}}};
        if (s.listGivesData) script.push_back({kUserId, UserId()});
        std::vector<Bytes> sent;
        s.run(script, &sent, [&](FPAPI& fp, void* handle) {
            _COSAPI_FPRecord one = {};
            COSAPI_InitFPRecord_Index(&one, 4);
            EXPECT_EQ(fp.deleteFP(handle, nullptr, &one, 1), COSRet::OK);
            _COSAPI_FPRecord records[2] = {};
            records[0].type = COSAPI_FPDATA_DATA;
            uint64_t count = 2;
            EXPECT_EQ(fp.getFPList(handle, nullptr, records, &count), COSRet::OK);
            EXPECT_EQ(count, 2u);
            EXPECT_EQ(records[0].type, s.listGivesData ? COSAPI_FPDATA_DATA : COSAPI_FPDATA_INDEX);
            EXPECT_EQ(records[1].index, 6u);
            COSAPI_FreeFPRecord(&records[0]);
        });
        // The script doubles as the expected APDU sequence, compared position by position.
        ASSERT_EQ(sent.size(), script.size());
        for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i], script[i].apdu) << i;
    }
}

// The UART keys try the state exchange twice: at once for an enrolment,
// 100 ms after each failed attempt for a verification.
TEST(SKFFamilyRules, UartStateExchangesAreRetried) {
    // The USB pass runs first and stores its write count in once. The UART pass then expects twice
    // that number, so the loop order matters.
    for (bool uart : {false, true}) {
        SCOPED_TRACE(uart ? "uart" : "usb");
        FakeTransport fake(116, {"mute"});
        // Unscripted reads time out, so every state exchange fails and any retry shows up as extra
        // writes.
        fake.SetUnscriptedReadResult(DevIoRet::TIMEOUT);
        BaseAPIEx_WBFKey sender;
        std::unique_ptr<FPAPI> fp;
        if (uart) fp = std::make_unique<FPAPI_SKFUartUKey>(&sender);
        else fp = std::make_unique<FPAPI_SKFUKey>(&sender);
        void* handle = nullptr;
        const _DEVIO_ENUM_ELEMENT e = fake.Element("mute");
        ASSERT_EQ(DeviceIo_Connect_Ex(&e, nullptr, &handle), DevIoRet::OK);
        _cosDeviceContext ctx = {};
        ctx.timeoutFlag = 1;
        // A short 50 ms time-out keeps the failing exchanges, and the 100 ms pause between verify
        // retries, quick.
        ctx.timeoutMs = 50;
        auto writes = [&] {
            size_t n = 0;
            for (const auto& t : fake.Sends())
                if (t.direction == DEVIO_DIRECTION_WRITE) ++n;
            return n;
        };
        uint64_t count = 1;
        fake.ClearTransfers();
        const uint32_t verify = fp->getVerifyFPState(handle, &ctx, nullptr, nullptr, &count);
        const size_t verifyWrites = writes();
        fake.ClearTransfers();
        const uint32_t enrol = fp->getEnrollFPState(handle, &ctx, nullptr, nullptr);
        const size_t enrolWrites = writes();
        EXPECT_NE(verify, COSRet::OK);
        // Both state calls fail the same way; only the number of attempts differs between key
        // kinds.
        EXPECT_EQ(enrol, verify);
        // static so the value set in the USB iteration survives into the UART iteration.
        static size_t once = 0;
        if (!uart) {
            once = verifyWrites;
            EXPECT_EQ(enrolWrites, once);
        } else {
            EXPECT_EQ(verifyWrites, 2 * once);
            EXPECT_EQ(enrolWrites, 2 * once);
        }
        (void)DeviceIo_DisConnect_Ex(handle, nullptr);
    }
}

// The HID module's only operation: F4 on the caller's context, under the
// sender's key block; every other slot is the interface's answer.
TEST(SKFFamilyRules, HidModuleAbortsOnly) {
    // Device type 23 with the HID link frame. Unlike the smart-key families' fixed 1000 ms, the
    // abort here uses the caller's 321 ms. A 6A80 answer maps to IN_DATA_INVALID.
    FakeTransport fake(23, {"mos"});
    BaseAPIEx_HIDKey sender;
    FPAPI_HIDMOSSKFModule fp(&sender);
    SKFPeer peer(fake, qvtest::HidSKFLink());
    void* handle = nullptr;
    const _DEVIO_ENUM_ELEMENT e = fake.Element("mos");
    ASSERT_EQ(DeviceIo_Connect_Ex(&e, nullptr, &handle), DevIoRet::OK);
    _cosDeviceContext ctx = {};
    ctx.timeoutFlag = 1;
    ctx.timeoutMs = 321;
    fake.ClearTransfers();
    peer.Expect(kAbort, {}, 0x6A80);
    EXPECT_EQ(fp.abortFP(handle, &ctx), COSRet::IN_DATA_INVALID);
    ASSERT_FALSE(fake.Sends().empty());
    EXPECT_EQ(fake.Sends().front().timeoutMs, 321u);
    EXPECT_TRUE(peer.Done());
    uint64_t count = 0;
    // List and enrolment are refused with NOT_SUPPORTED; no answer is scripted for them.
    EXPECT_EQ(fp.getFPList(handle, &ctx, nullptr, &count), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(fp.enrollFP(handle, &ctx, nullptr), COSRet::NOT_SUPPORTED);
    (void)DeviceIo_DisConnect_Ex(handle, nullptr);
}

}  // namespace
