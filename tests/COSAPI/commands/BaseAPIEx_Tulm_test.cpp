// Sector senders over the fake transport: the transfers of a combined
// exchange under each sender's default key, the busy reads, the 15 s bound on
// a test clock, the read-length rules and the refusal of a read larger than
// the receive buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_Tulm.h"
#include "COSAPI/commands/CmdSet_Ostrel.h"
#include "COSAPI/commands/CmdSet_UKeyBin.h"
#include "fake_disk.h"
#include "scripted_exchange.h"
#include "test_clock.h"

namespace {

namespace disk = qvtest::disk;
using qvtest::Read;
using qvtest::ScriptedExchange;
using qvtest::Write;
using Bytes = disk::Bytes;

const Bytes kSenderWriteCdb = {0x3B, 0x02, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x4F, 0x00};
const Bytes kSenderReadCdb = {0x3C, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x4F, 0x00};
const Bytes kSenderFour = {0x01, 0x02, 0x03, 0x04};
constexpr _DEV_DEVTYPE kTulmDevType = 211;

// The sender with the test clock.
template <class Sender>
struct Clocked : Sender {
    Clocked() { this->m_clock = qvtest::TestClock::Read; }
};

template <class Sender>
struct DefaultKey;
template <>
struct DefaultKey<BaseAPIEx_Tulm> {
    static const Bytes& key() { return disk::kKeyB; }
};
template <>
struct DefaultKey<BaseAPIEx_TulmQX> {
    static const Bytes& key() { return disk::kKeyA; }
};
template <>
struct DefaultKey<BaseAPIEx_ReriVuda> {
    static const Bytes& key() { return disk::kKeyA; }
};

template <class Sender>
class SectorSender : public ::testing::Test {
protected:
    using Param = typename Sender::ParamType;
    const Bytes& key() const { return DefaultKey<Sender>::key(); }

    void SetUp() override {
        ASSERT_EQ(request.compose(0x10, kSenderFour.data(), kSenderFour.size()), COSRet::OK);
        ASSERT_EQ(reply.resetInData(), COSRet::OK);
    }

    uint32_t Command(void* h, const CmdControlParam* ctrl, bool keyed = true) {
        Param p{};
        return sender.sendCommand(h, nullptr, keyed ? &sender.m_cmdCryptParam : nullptr, ctrl, &p, &request, &reply);
    }

    Sender sender;
    CmdSet_Ostrel request;
    CmdSet_Ostrel reply;
};

using Senders = ::testing::Types<BaseAPIEx_Tulm, BaseAPIEx_TulmQX, BaseAPIEx_ReriVuda>;
TYPED_TEST_SUITE(SectorSender, Senders);

// 529 bytes out under the default key (a 102,400-byte scratch offered), then
// the 17-byte READ BUFFER request reading one sector.
TYPED_TEST(SectorSender, CommandUnderItsDefaultKey) {
    ScriptedExchange line(kTulmDevType);
    const Bytes sector = disk::CommandSector(0x10, kSenderFour);
    line.Play({Write(disk::Transfer(kSenderWriteCdb, disk::Encrypt(this->key(), sector))),
               Read(disk::Encrypt(this->key(), disk::ReplySector(0x10, 0x00, {0xAB}))).Capacity(512)});
    ASSERT_EQ(this->Command(line.handle(), nullptr), COSRet::OK);
    EXPECT_TRUE(line.Done());
    const auto sends = line.fake().Sends();
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[0].sent.size(), 529u);
    EXPECT_EQ(sends[0].direction, DEVIO_DIRECTION_WRITE);
    EXPECT_EQ(sends[0].recvCapacity, CMDSET_INDATA_SIZE);
    EXPECT_EQ(sends[1].sent, disk::Transfer(kSenderReadCdb));
    EXPECT_EQ(sends[1].direction, DEVIO_DIRECTION_READ);
    EXPECT_EQ(this->reply.m_cmd, 0x10);
    EXPECT_EQ(this->reply.m_status, 0x00);
    EXPECT_EQ(Bytes(this->reply.m_inData, this->reply.m_inData + this->reply.m_inDataLen), Bytes{0xAB});
}

TYPED_TEST(SectorSender, PlainWithoutKeyBlock) {
    ScriptedExchange line(kTulmDevType);
    line.Play(
        {Write(disk::Transfer(kSenderWriteCdb, disk::CommandSector(0x10, kSenderFour))), Read(disk::ReplySector(0x10, 0x05, {}))});
    ASSERT_EQ(this->Command(line.handle(), nullptr, false), COSRet::OK);
    EXPECT_TRUE(line.Done());
    EXPECT_EQ(this->reply.m_status, 0x05);
}

// Busy with the wait byte 0: one read, DEV_BUSY_READ_AGAIN, the reply untouched.
TYPED_TEST(SectorSender, BusyReadOnce) {
    ScriptedExchange line(kTulmDevType);
    const Bytes busy = disk::Encrypt(this->key(), disk::BusySector());
    line.Play(
        {Write(disk::Transfer(kSenderWriteCdb, disk::Encrypt(this->key(), disk::CommandSector(0x10, kSenderFour)))), Read(busy)});
    CmdControlParam once;
    once.m_wait = 0;
    this->reply.m_status = 0xEE;
    EXPECT_EQ(this->Command(line.handle(), &once), COSRet::DEV_BUSY_READ_AGAIN);
    EXPECT_TRUE(line.Done());
    EXPECT_EQ(this->reply.m_status, 0xEE);
    EXPECT_EQ(this->reply.m_inDataLen, CMDSET_INDATA_SIZE);
}

// Busy with the wait byte 1, or without a control block: read again until the answer.
TYPED_TEST(SectorSender, BusyReadAgain) {
    CmdControlParam wait;
    wait.m_wait = 1;
    for (const CmdControlParam* ctrl :
         {static_cast<const CmdControlParam*>(&wait), static_cast<const CmdControlParam*>(nullptr)}) {
        ScriptedExchange line(kTulmDevType);
        const Bytes busy = disk::Encrypt(this->key(), disk::BusySector());
        line.Play({Write(disk::Transfer(kSenderWriteCdb, disk::Encrypt(this->key(), disk::CommandSector(0x10, kSenderFour)))),
                   Read(busy), Read(busy), Read(disk::Encrypt(this->key(), disk::ReplySector(0x10, 0x00, {})))});
        EXPECT_EQ(this->Command(line.handle(), ctrl), COSRet::OK);
        EXPECT_TRUE(line.Done());
        EXPECT_EQ(line.ReadSizes(), (std::vector<size_t>{512, 512, 512}));
    }
}

// A disk busy for ever: DEV_TIMEOUT once more than 15 s have passed on the
// sender's clock, here a clock that moves a second at each look.
TYPED_TEST(SectorSender, ContinuousBusyTimesOutAfter15s) {
    qvtest::FakeDiskDevice dev(kTulmDevType);
    dev.disk().SetCommandKey(this->key());
    dev.disk().SetBusyReads(SIZE_MAX);
    dev.disk().SetCommandHandler(0x10, [](const disk::Request&) { return qvtest::FakeDisk::Reply{}; });
    Clocked<TypeParam> sender;
    typename TypeParam::ParamType p{};
    // A clock that moves one second at each look.
    qvtest::TestClock::Start(0, 1000);
    EXPECT_EQ(
        sender.sendCommand(dev.handle(), nullptr, &sender.m_cmdCryptParam, nullptr, &p, &this->request, &this->reply),
        COSRet::DEV_TIMEOUT);
    // Looks at 2 s .. 16 s after the start read; the one at 17 s ends the loop.
    EXPECT_EQ(dev.disk().EventsOf(qvtest::FakeDisk::Event::ReplyRead).size(), 15u);
    EXPECT_TRUE(dev.disk().Errors().empty()) << ::testing::PrintToString(dev.disk().Errors());
}

// The read count lands in a 102,400-byte buffer: more is refused before the transfer.
TYPED_TEST(SectorSender, ReadLargerThanTheBufferRefused) {
    ScriptedExchange line(kTulmDevType);
    typename TypeParam::ParamType p{};
    p.m_cdb = kSenderReadCdb.data();
    p.m_cdbLen = kSenderReadCdb.size();
    SectorAskLength(p, CMDSET_INDATA_SIZE + 1);
    EXPECT_EQ(this->sender.sendInput(line.handle(), nullptr, nullptr, nullptr, &p, &this->reply),
              COSRet::BUFFER_TOO_SMALL);
    EXPECT_TRUE(line.fake().Sends().empty());
    EXPECT_TRUE(line.Done());
}

// sendOutput marks the block as writing and sendInputCore as reading; the
// core hands the bytes out by the two-call rule.
TYPED_TEST(SectorSender, DirectionByteAndInputCore) {
    ScriptedExchange line(kTulmDevType);
    typename TypeParam::ParamType p{};
    p.m_cdb = kSenderWriteCdb.data();
    p.m_cdbLen = kSenderWriteCdb.size();
    SectorAskLength(p, 512);
    line.Play({Write(disk::Transfer(kSenderWriteCdb, disk::CommandSector(0x10, kSenderFour))), Read(Bytes(512, 0x5A)),
               Read(Bytes(512, 0x5A))});
    ASSERT_EQ(this->sender.sendOutput(line.handle(), nullptr, nullptr, nullptr, &p, &this->request), COSRet::OK);
    EXPECT_EQ(p.m_direction, 1);
    p.m_cdb = kSenderReadCdb.data();
    uint64_t n = 0;
    ASSERT_EQ(this->sender.sendInputCore(line.handle(), nullptr, nullptr, nullptr, &p, &this->reply, nullptr, &n),
              COSRet::OK);
    EXPECT_EQ(p.m_direction, 0);
    EXPECT_EQ(n, 512u);
    unsigned char small[100];
    n = sizeof(small);
    EXPECT_EQ(this->sender.sendInputCore(line.handle(), nullptr, nullptr, nullptr, &p, &this->reply, small, &n),
              COSRet::BUFFER_TOO_SMALL);
    EXPECT_TRUE(line.Done());
    EXPECT_EQ(this->sender.sendInputCore(line.handle(), nullptr, nullptr, nullptr, &p, &this->reply, small, nullptr),
              COSRet::ARGUMENTBAD);
    EXPECT_EQ(this->sender.sendOutput(line.handle(), nullptr, nullptr, nullptr, nullptr, &this->request),
              COSRet::ARGUMENTBAD);
    EXPECT_EQ(this->sender.sendCommand(line.handle(), nullptr, nullptr, nullptr, nullptr, &this->request, &this->reply),
              COSRet::ARGUMENTBAD);
}

// A transport failure comes back converted; nothing is read after a failed write.
TYPED_TEST(SectorSender, TransportFailureConverted) {
    ScriptedExchange line(kTulmDevType);
    line.fake().FailNextSend(DevIoRet::TIMEOUT);
    EXPECT_EQ(this->Command(line.handle(), nullptr), COSRet::DEV_TIMEOUT);
    EXPECT_EQ(line.fake().Sends().size(), 1u);
    (void)line.Done();
}

// A combined exchange reads one sector whatever the block's expected length
// says (Tulm: with the length flag clear); sendInput asking for 2,048 bytes
// asks the transport for 2,048; Tulm's sendInput with the flag clear, for 512.
TYPED_TEST(SectorSender, ReadLengths) {
    ScriptedExchange line(kTulmDevType);
    const Bytes answer = disk::ReplySector(0x10, 0x00, {});
    typename TypeParam::ParamType p{};
    p.m_expectedLen = 2048;
    line.Play({Write(disk::Transfer(kSenderWriteCdb, disk::CommandSector(0x10, kSenderFour))), Read(answer).Capacity(512)});
    EXPECT_EQ(this->sender.sendCommand(line.handle(), nullptr, nullptr, nullptr, &p, &this->request, &this->reply),
              COSRet::OK);
    EXPECT_EQ(p.m_expectedLen, 2048u) << "the caller's block is not changed";

    typename TypeParam::ParamType in{};
    in.m_cdb = kSenderReadCdb.data();
    in.m_cdbLen = kSenderReadCdb.size();
    SectorAskLength(in, 2048);
    line.Play({Read(answer).Capacity(2048)});
    EXPECT_EQ(this->sender.sendInput(line.handle(), nullptr, nullptr, nullptr, &in, &this->reply), COSRet::OK);
    if constexpr (std::is_same<typename TypeParam::ParamType, ProtocalParam_Tulm>::value) {
        in.m_useExpectedLen = 0;
        line.Play({Read(answer).Capacity(512)});
        EXPECT_EQ(this->sender.sendInput(line.handle(), nullptr, nullptr, nullptr, &in, &this->reply), COSRet::OK);
    }
    EXPECT_TRUE(line.Done());
}

// The sender's own key block: algorithm 2, mode 1, its 32-byte default key, no IV.
TYPED_TEST(SectorSender, OwnKeyBlock) {
    const CmdCryptParam& k = this->sender.m_cmdCryptParam;
    EXPECT_EQ(k.m_algId, CMDCRYPT_ALG_AES256);
    EXPECT_EQ(k.m_mode, CMDCRYPT_MODE_ECB);
    EXPECT_EQ(k.m_keyLen, 32u);
    EXPECT_EQ(k.m_ivLen, 0u);
    ASSERT_NE(k.m_key, nullptr);
    EXPECT_EQ(Bytes(k.m_key, k.m_key + 32), this->key());
    EXPECT_NE(k.m_iv, nullptr);
}

// A pre-built APDU travels through the ReriVuda sender; the Tulm sender
// refuses it before anything is written.
TEST(SectorKinds, PrebuiltApduOnReriVudaOnly) {
    const Bytes apdu = {0x00, 0xA4, 0x04, 0x00};
    CmdSet_UKeyBin cmd;
    CmdSet_UKeyBin reply;
    ASSERT_EQ(cmd.compose(apdu.data(), apdu.size()), COSRet::OK);
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    {
        ScriptedExchange line(kTulmDevType);
        BaseAPIEx_ReriVuda reri;
        ProtocalParam_ReriVuda p{};
        line.Play({Write(disk::Transfer(kSenderWriteCdb, disk::ApduSector(apdu))),
                   Read(disk::ReplySector(0x00, 0x00, {0x01, 0x90, 0x00}))});
        EXPECT_EQ(reri.sendCommand(line.handle(), nullptr, nullptr, nullptr, &p, &cmd, &reply), COSRet::OK);
        EXPECT_TRUE(line.Done());
        EXPECT_EQ(Bytes(reply.m_inData, reply.m_inData + reply.m_inDataLen), (Bytes{0x01, 0x90, 0x00}));
    }
    {
        ScriptedExchange line(kTulmDevType);
        BaseAPIEx_Tulm tulm;
        ProtocalParam_Tulm p{};
        EXPECT_EQ(tulm.sendCommand(line.handle(), nullptr, nullptr, nullptr, &p, &cmd, &reply),
                  COSRet::CMDSET_UNSUPPORT);
        EXPECT_TRUE(line.fake().Sends().empty());
        EXPECT_TRUE(line.Done());
    }
}

}  // namespace
