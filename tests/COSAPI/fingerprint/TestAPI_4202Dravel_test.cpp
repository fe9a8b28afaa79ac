// The 4202 service operations over the 4202 sender and the fake transport:
// the index-file packets (blocks, parts, sizes, one id per call), the
// key-usage counter, the refusals, and ids drawn without the process's
// generator.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommRandom_internal.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/fingerprint/TestAPI_4202Dravel.h"
#include "fake_transport.h"
#include "skf_peer.h"

namespace {

using qvtest::Bytes;
using qvtest::FakeTransport;
using qvtest::SKFPeer;

// Device type given to every fake transport in this file; the connections below are opened with
// it.
constexpr uint32_t kDravelDevType = 114;
// Kind handed to the peer's link by the index-file tests; the key-usage tests open with kind 4
// instead.
constexpr uint8_t kKindCustom = 5;

// Byte i is i * 7 + i / 8194, cut to 8 bits. The second term steps once per 8,194 bytes, which is
// the three part lengths of Packet together, so equal offsets in neighbouring records differ: byte
// 0 is 0 and byte 8,194 is 14 + 1 = 15.
Bytes Records(size_t count) {
    Bytes data(count * TestAPI_4202Dravel::kRecordLen);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 8194);
    return data;
}

// Packet part of record i: block, part, size mark, the part's bytes.
Bytes Packet(const Bytes& data, size_t record, uint16_t block, uint8_t part) {
    // Parts 0 and 1 carry 3,072 bytes each and part 2 the last 2,050, so each packet is 5 header
    // bytes plus 3,072 or 2,050 data bytes.
    static const size_t kOffset[3] = {0, 3072, 6144};
    static const size_t kLen[3] = {3072, 3072, 2050};
    // Header: block number high byte first, part number, size mark 0x0C for parts 0 and 1 and 0x08
    // for part 2, then a zero byte; block 7 part 2 gives 00 07 02 08 00.
    Bytes p = {uint8_t(block >> 8), uint8_t(block), part, uint8_t(part == 2 ? 0x08 : 0x0C), 0x00};
    // Record 1, part 2 starts kRecordLen + 6,144 bytes into the data.
    const size_t at = record * TestAPI_4202Dravel::kRecordLen + kOffset[part];
    // 5 + 3,072 = 3,077 and 5 + 2,050 = 2,055, the sizes IndexFilePackets checks.
    p.resize(5 + kLen[part]);
    std::copy(data.begin() + static_cast<std::ptrdiff_t>(at),
              data.begin() + static_cast<std::ptrdiff_t>(at + kLen[part]), p.begin() + 5);
    return p;
}

// Open must run before a test touches peer or handle; the peer scripts the commands the 4202
// sender will send over the fake transport.
class Dravel4202TestAPITest : public ::testing::Test {
protected:
    void Open(uint8_t kind) {
        peer = std::make_unique<SKFPeer>(fake, qvtest::DravelSKFLink(0, kind));
        const _DEVIO_ENUM_ELEMENT e = fake.Element("blk0");
        ASSERT_EQ(DeviceIo_Connect_Ex(&e, nullptr, &handle), DevIoRet::OK);
        // Drops the connect's own transfers, so Writes() and the peer's records start from this
        // test's calls.
        fake.ClearTransfers();
    }
    void TearDown() override {
        // An expectation that was queued but never consumed fails the test here, since Done is
        // checked on teardown.
        if (peer) {
            EXPECT_TRUE(peer->Done());
        }
        peer.reset();
        if (handle != nullptr) (void)DeviceIo_DisConnect_Ex(handle, nullptr);
    }
    // Counts only write transfers, i.e. commands sent since Open; reads of replies are left out.
    size_t Writes() const {
        size_t n = 0;
        for (const auto& t : fake.Sends()) n += t.direction == DEVIO_DIRECTION_WRITE ? 1 : 0;
        return n;
    }

    FakeTransport fake{kDravelDevType, {"blk0"}};
    BaseAPIEx_4202Dravel sender;
    TestAPI_4202Dravel api{&sender};
    std::unique_ptr<SKFPeer> peer;
    void* handle = nullptr;
};

// Type 2, three records: blocks 6, 7 and 8, parts 0-2 each, 3,077, 3,077 and
// 2,055 bytes, one transaction id for all nine packets.
TEST_F(Dravel4202TestAPITest, IndexFilePackets) {
    Open(kKindCustom);
    const Bytes data = Records(3);
    // The first block is type * count + record: 2 * 3 = 6, so records 0, 1 and 2 go to blocks 6, 7
    // and 8, each in three parts.
    for (size_t r = 0; r < 3; ++r)
        for (uint8_t part = 0; part < 3; ++part) peer->Expect(Packet(data, r, static_cast<uint16_t>(6 + r), part));
    EXPECT_EQ(api.writeIndexFile(handle, nullptr, 2, 3, data.data()), COSRet::OK);
    const std::vector<Bytes> sent = peer->Commands();
    ASSERT_EQ(sent.size(), 9u);
    const size_t sizes[] = {3077, 3077, 2055};
    // Packet i belongs to part i % 3, so sizes repeat 3,077, 3,077, 2,055.
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].size(), sizes[i % 3]) << i;
    const std::vector<uint16_t> ids = peer->Ids();
    ASSERT_EQ(ids.size(), 9u);
    // All nine packets of one call carry the id of the first.
    for (uint16_t id : ids) EXPECT_EQ(id, ids[0]);
}

// Block numbers wrap at 65,536: type 127 and count 600 start at 76,200 - 65,536.
TEST_F(Dravel4202TestAPITest, BlockNumbersWrap) {
    Open(kKindCustom);
    const Bytes data = Records(600);
    // 127 * 600 = 76,200, which is 10,664 modulo 65,536, so record 0 goes to block 10,664 and
    // record 599 to 11,263.
    for (size_t r = 0; r < 600; ++r)
        for (uint8_t part = 0; part < 3; ++part)
            peer->Expect(Packet(data, r, static_cast<uint16_t>((127u * 600u + r) % 65536u), part));
    EXPECT_EQ(api.writeIndexFile(handle, nullptr, 127, 600, data.data()), COSRet::OK);
}

TEST_F(Dravel4202TestAPITest, IndexFileRefusals) {
    Open(kKindCustom);
    const Bytes data = Records(1);
    // Type 0x80 is refused, and so is 0xFF even with count 0: the type is checked before the
    // empty-count shortcut.
    EXPECT_EQ(api.writeIndexFile(handle, nullptr, 0x80, 1, data.data()), COSRet::ARGUMENTBAD);
    EXPECT_EQ(api.writeIndexFile(handle, nullptr, 0xFF, 0, data.data()), COSRet::ARGUMENTBAD);
    // Null data is refused when a record is due.
    EXPECT_EQ(api.writeIndexFile(handle, nullptr, 1, 1, nullptr), COSRet::ARGUMENTBAD);
    // Count 0 with a valid type succeeds without sending anything, as the zero write count below
    // confirms.
    EXPECT_EQ(api.writeIndexFile(handle, nullptr, 1, 0, data.data()), COSRet::OK);
    EXPECT_EQ(Writes(), 0u);
}

// A failure in the second packet of record 0 ends the call: nothing more is written.
TEST(Dravel4202TestAPI, FailureEndsTheCall) {
    // Built without a peer, so the responder below can fail one chosen write.
    FakeTransport fake(kDravelDevType, {"blk0"});
    size_t writes = 0;
    uint16_t id = 0;
    // Every write is parsed to keep its id; every read answers with that id and status 90 00, so
    // the sender sees success until the failure.
    fake.SetResponder([&](const FakeTransport::Transfer& t, std::vector<uint8_t>& reply) -> uint32_t {
        if (t.direction == DEVIO_DIRECTION_WRITE) {
            uint8_t kind = 0;
            Bytes payload;
            EXPECT_TRUE(qvtest::dravel::ParseCommand(t.sent, &id, &kind, &payload));
            // The second write, record 0 part 1, fails at the transport.
            return ++writes == 2 ? DevIoRet::COMMUNICATE_FAIL : DevIoRet::OK;
        }
        reply = qvtest::dravel::Answer(id, 0, {0x90, 0x00});
        return DevIoRet::OK;
    });
    void* handle = nullptr;
    const _DEVIO_ENUM_ELEMENT e = fake.Element("blk0");
    ASSERT_EQ(DeviceIo_Connect_Ex(&e, nullptr, &handle), DevIoRet::OK);
    BaseAPIEx_4202Dravel sender;
    TestAPI_4202Dravel api(&sender);
    const Bytes data = Records(2);
    // Two records would take six packets; the call stops after the failed second one.
    EXPECT_NE(api.writeIndexFile(handle, nullptr, 0, 2, data.data()), COSRet::OK);
    EXPECT_EQ(writes, 2u);
    // Clearing the responder before disconnecting keeps the disconnect's traffic out of the
    // lambda's parse check and write count.
    fake.SetResponder(nullptr);
    (void)DeviceIo_DisConnect_Ex(handle, nullptr);
}

// The key number passed to getQuantumKeyUsage is the last command byte: 3 here, 0 in
// FreshIdPerCallWithoutRand.
TEST_F(Dravel4202TestAPITest, QuantumKeyUsage) {
    Open(4);
    struct Case {
        const char* what;
        Bytes data;
        uint16_t sw;
        uint32_t ret;
        uint32_t usage;
    } cases[] = {
        {"byte 7 on top", {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80}, 0x9000, COSRet::OK, 0x80203040},
        {"more than 8 bytes", {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09}, 0x9000, COSRet::OK, 0x08020304},
        {"7 bytes", {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70}, 0x9000, COSRet::RECEIVE_DATA_INVALID, 0xEEEEEEEE},
        {"status word", {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80}, 0x6A82, COSRet::FILE_NOT_FOUND, 0xEEEEEEEE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        peer->Expect({0x80, 0xEB, 0x00, 0x00, 0x00, 0x00, 0x01, 0x03}, c.data, c.sw);
        // The sentinel shows that a refused reply leaves the caller's value as it was.
        uint32_t usage = 0xEEEEEEEE;
        EXPECT_EQ(api.getQuantumKeyUsage(handle, nullptr, 3, &usage), c.ret);
        EXPECT_EQ(usage, c.usage);
        EXPECT_TRUE(peer->Done());
    }
    // Refused before sending: no command is queued for it, and Done is checked again at teardown.
    EXPECT_EQ(api.getQuantumKeyUsage(handle, nullptr, 3, nullptr), COSRet::ARGUMENTBAD);
}

TEST(Dravel4202TestAPI, WithoutSenderAndOthers) {
    TestAPI_4202Dravel api(nullptr);
    uint32_t usage = 0;
    const unsigned char data[1] = {0};
    // Without a sender even the null-output call gets BASEAPI_INVALID, so the sender check comes
    // before argument checks.
    EXPECT_EQ(api.writeIndexFile(nullptr, nullptr, 0, 1, data), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(api.getQuantumKeyUsage(nullptr, nullptr, 0, &usage), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(api.getQuantumKeyUsage(nullptr, nullptr, 0, nullptr), COSRet::BASEAPI_INVALID);
    BaseAPIEx_4202Dravel sender;
    TestAPI_4202Dravel other(&sender);
    uint64_t len = 0;
    // With a sender, the self-tests this family does not offer still answer NOT_SUPPORTED.
    EXPECT_EQ(other.testSM4(nullptr, nullptr, 1), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(other.testSM2(nullptr, nullptr, nullptr, &len), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(other.checkDeviceValid(nullptr, nullptr), COSRet::NOT_SUPPORTED);
}

// Each call draws its id from the library's random source; rand is left alone.
TEST_F(Dravel4202TestAPITest, FreshIdPerCallWithoutRand) {
    Open(4);
    // Seeding twice records the first value rand gives for seed 77 and then restores that state,
    // so the final rand() proves the two calls drew nothing from it.
    srand(77);
    const int expected = rand();
    srand(77);
    // Ids come from this counting source while it is set; it is reset to nullptr before the check
    // so later tests use the library default.
    CommRandom_SetSource(qvtest::CountingRandomSource);
    const Bytes apdu = {0x80, 0xEB, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00};
    peer->Expect(apdu, Bytes(8, 1));
    peer->Expect(apdu, Bytes(8, 1));
    uint32_t usage = 0;
    EXPECT_EQ(api.getQuantumKeyUsage(handle, nullptr, 0, &usage), COSRet::OK);
    EXPECT_EQ(api.getQuantumKeyUsage(handle, nullptr, 0, &usage), COSRet::OK);
    CommRandom_SetSource(nullptr);
    EXPECT_EQ(rand(), expected);
    const std::vector<uint16_t> ids = peer->Ids();
    ASSERT_EQ(ids.size(), 2u);
    // Two calls, two different ids, unlike the single id shared inside one index-file call.
    EXPECT_NE(ids[0], ids[1]);
}

}  // namespace
