// The challenge PIN blocks, the HID lock module's PIN and disk objects
// through the facade (COS type 183 over HID reports), and the APDU disks on
// both disk senders (the mass-storage CDB peer and the magic-header peer).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/secondary/AuthAPI_ChallengePIN.h"
#include "COSAPI/secondary/DiskAPI_OstrelDisk.h"
#include "COSAPI/secondary/OstrelDiskDefaults.h"
#include "byte_runs.h"
#include "commmassex_codec.h"
#include "hid_report.h"
#include "hid_steps.h"
#include "module_frame_codec.h"
#include "qx206_peer.h"
#include "scripted_exchange.h"
#include "sim_facade_fixture.h"

namespace {

namespace massex = qvtest::massex;
using qvtest::Bytes;
using qvtest::Cat;
using qvtest::ScriptedExchange;
using qvtest::Step;
using qvtest::hid::KeyFormat;
using Blocks = ChallengePINBlocks;

// Bytes from, from + 13, from + 26 and so on, wrapping at 256. For example, Filled(3, 7) is 07 14
// 21, so neighbouring bytes always differ.
Bytes Filled(size_t n, uint8_t from) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(from + i * 13);
    return b;
}

// Counts only bytes exactly equal to 1.
size_t Ones(const uint8_t* t, size_t n) {
    return static_cast<size_t>(std::count(t, t + n, 1));
}

// ---- blocks ------------------------------------------------------------------------

TEST(ChallengePINBlocks, TablesKeepTheirRules) {
    // Each 32-byte selector holds exactly 16 ones.
    EXPECT_EQ(Ones(OstrelDiskDefaults::kVerifySelector, 32), 16u);
    EXPECT_EQ(Ones(OstrelDiskDefaults::kChangeSelector, 32), 16u);
    // Each Vimba table lists 16 strictly increasing positions, all below 32, so it can be walked
    // in step with a block index.
    for (const uint8_t* t : {OstrelDiskDefaults::kVimbaVerifyFiller, OstrelDiskDefaults::kVimbaChangeNew}) {
        EXPECT_TRUE(std::is_sorted(t, t + 16) && std::adjacent_find(t, t + 16) == t + 16);
        EXPECT_LT(t[15], 32);
    }
}

// Two verify blocks of one challenge and PIN agree where the PIN goes and
// carry the PIN there; the filler differs.
TEST(ChallengePINBlocks, VerifyBlocksAgreeInPINPositions) {
    const Bytes challenge = Filled(16, 3), pin = Filled(16, 0x40);
    struct Case {
        const char* what;
        uint32_t (*build)(const unsigned char*, const unsigned char*, unsigned char*);
        std::vector<bool> filler;
    } cases[] = {
        {"extended Ostrel", &Blocks::ostrelVerify, {}},
        {"HID disk", &Blocks::vimbaVerify, {}},
    };
    // The Ostrel filler positions are the selector's non-zero bytes; the Vimba filler positions
    // are the 16 listed ones.
    for (size_t i = 0; i < 32; i++) cases[0].filler.push_back(OstrelDiskDefaults::kVerifySelector[i] != 0);
    cases[1].filler.assign(32, false);
    for (uint8_t p : OstrelDiskDefaults::kVimbaVerifyFiller) cases[1].filler[p] = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned char a[32], b[32];
        // Built twice from the same inputs. The PIN positions must match and decode as block XOR
        // challenge; at least one filler byte must differ.
        ASSERT_EQ(c.build(challenge.data(), pin.data(), a), COSRet::OK);
        ASSERT_EQ(c.build(challenge.data(), pin.data(), b), COSRet::OK);
        size_t k = 0, differ = 0;
        for (size_t i = 0; i < 32; i++) {
            if (c.filler[i]) {
                differ += a[i] != b[i];
                continue;
            }
            EXPECT_EQ(a[i], b[i]);
            // The k-th non-filler byte holds PIN byte k masked with challenge byte k.
            EXPECT_EQ(a[i] ^ challenge[k], pin[k]);
            k++;
        }
        EXPECT_EQ(k, 16u);
        EXPECT_GT(differ, 0u);
    }
}

// Every byte of both PINs exactly once, at its table's position.
TEST(ChallengePINBlocks, ChangeBlocksHoldBothPINs) {
    const Bytes challenge = Filled(16, 9), oldPin = Filled(16, 0x10), newPin = Filled(16, 0x80);
    unsigned char block[32];
    // Positions listed in kVimbaChangeNew carry new-PIN bytes in order, masked with challenge[j].
    // Every other position carries the next old-PIN byte, masked with the challenge byte of the
    // same count.
    Blocks::vimbaChange(challenge.data(), oldPin.data(), newPin.data(), block);
    Bytes gotOld, gotNew;
    size_t j = 0;
    for (size_t i = 0; i < 32; i++) {
        if (j < 16 && OstrelDiskDefaults::kVimbaChangeNew[j] == i) {
            gotNew.push_back(block[i] ^ challenge[j]);
            j++;
        } else {
            gotOld.push_back(block[i] ^ challenge[gotOld.size()]);
        }
    }
    EXPECT_EQ(gotNew, newPin);
    EXPECT_EQ(gotOld, oldPin);

    // Position i is masked with challenge[i / 2], so each challenge byte covers two block bytes;
    // the selector decides which go to the new PIN.
    Blocks::ostrelChange(challenge.data(), oldPin.data(), newPin.data(), block);
    gotOld.clear();
    gotNew.clear();
    for (size_t i = 0; i < 32; i++)
        (OstrelDiskDefaults::kChangeSelector[i] != 0 ? gotNew : gotOld).push_back(block[i] ^ challenge[i / 2]);
    EXPECT_EQ(gotNew, newPin);
    EXPECT_EQ(gotOld, oldPin);
}

// ---- HID lock module (183) ---------------------------------------------------------

// One exchange of the default HID block: the packet's reports, the reply's, the trailing report.
std::vector<Step> Exchange(const Bytes& out, const Bytes& in) {
    // The final true asks for the trailing report after the reply.
    return qvtest::hid::ExchangeSteps(KeyFormat(), out, in, true);
}

class HIDLockDisk : public ::testing::Test {
protected:
    void SetUp() override {
        // Connects the facade as COS type 183 on the scripted line's device. Done confirms that no
        // scripted step is left over after the connect.
        const _COSAPI_ENUM_ELEMENT element = qvtest::FacadeElement(183, line.Element().devName);
        ASSERT_EQ(COSAPI_Connect(&element, nullptr, &ctx), COSRet::OK);
        ASSERT_TRUE(line.Done());
    }
    void TearDown() override {
        // Disconnects only if SetUp got as far as connecting.
        if (ctx != nullptr) {
            EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COSRet::OK);
        }
    }
    // The verify or change packet: its head, then the block (taken for the test).
    Step BlockPacket(uint8_t cmd, Bytes* block) {
        // Accepts a report only if it completes a 43-byte message: nine head bytes ending in cmd,
        // the block at 9 to 40, and zeros at 41 and 42. The block is copied out for the test to
        // check.
        return qvtest::WriteMatching("block packet", [cmd, block](const Bytes& report) {
            qvtest::hid::HostReportJoiner joiner(KeyFormat());
            Bytes message;
            if (joiner.Feed(report, &message) != qvtest::hid::HostReportJoiner::Complete) return false;
            const Bytes head{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x21, cmd};
            if (message.size() != 43 || !std::equal(head.begin(), head.end(), message.begin())) return false;
            if (message[41] != 0 || message[42] != 0) return false;
            block->assign(message.begin() + 9, message.begin() + 41);
            return true;
        });
    }

    ScriptedExchange line{111};
    _COSAPIContext* ctx = nullptr;
    // The framed form of the one-byte command 0xB1, as LockPacket checks.
    const Bytes kChallengeRequest{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xB1, 0xA4, 0x02};
};

TEST_F(HIDLockDisk, LockPacket) {
    // The facade's disk object, called directly.
    DiskAPI* disk = ctx->instance->m_pDiskAPI;
    const Bytes packet{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xAD, 0x00, 0x00};
    struct Case {
        Bytes reply;
        uint32_t ret;
    } cases[] = {
        {{0x90, 0x00}, COSRet::OK},
        {{0x01, 0x02, 0x6A, 0x81}, COSRet::NOT_SUPPORTED},
        {{0x90}, COSRet::RECEIVE_DATA_INVALID},
    };
    // One exchange per case: 90 00 gives OK, a reply ending in 6A 81 gives NOT_SUPPORTED, and a
    // one-byte reply gives RECEIVE_DATA_INVALID. The argument 7 never appears in the fixed packet.
    for (const Case& c : cases) {
        line.Play(Exchange(packet, c.reply));
        EXPECT_EQ(disk->lockDisk(ctx->hDev, nullptr, 7), c.ret);
        EXPECT_TRUE(line.Done());
    }
    // Ties kChallengeRequest to the frame encoder.
    EXPECT_EQ(qvtest::EncodeFrame({0xB1}), kChallengeRequest);
}

TEST_F(HIDLockDisk, PINs) {
    const Bytes challenge = Filled(16, 0x21), pin = Filled(16, 0x30), newPin = Filled(16, 0x77);
    // Nine 0xEE bytes, the 16 challenge bytes and 90 00 make 27 bytes, above the 25-byte minimum
    // tested at the end.
    const Bytes challengeReply = Cat(Cat(Bytes(9, 0xEE), challenge), {0x90, 0x00});
    // Verify: the challenge, then the block carrying the PIN outside the filler positions.
    Bytes block;
    line.Play(Exchange(kChallengeRequest, challengeReply));
    // The block packet is matched rather than compared, since its filler varies. Then the status
    // reports and a zeroed report are read.
    line.Play({BlockPacket(0xAC, &block)});
    for (const Bytes& r : qvtest::hid::DeviceReports(KeyFormat(), {0x90, 0x00}))
        line.Play({qvtest::Read(r).Capacity(64)});
    line.Play({qvtest::Read(Bytes(64, 0)).Capacity(64)});
    ASSERT_EQ(COSAPI_VerifyPIN(ctx, nullptr, 0, pin.data(), pin.size()), COSRet::OK);
    ASSERT_TRUE(line.Done());
    ASSERT_EQ(block.size(), 32u);
    // Walks the block, skipping filler positions, and checks that each PIN byte is
    // challenge-masked.
    size_t f = 0, k = 0;
    for (size_t i = 0; i < 32; i++) {
        if (f < 16 && OstrelDiskDefaults::kVimbaVerifyFiller[f] == i) {
            f++;
            continue;
        }
        EXPECT_EQ(block[i] ^ challenge[k], pin[k]);
        k++;
    }
    // Change: the same challenge step, the change block.
    line.Play(Exchange(kChallengeRequest, challengeReply));
    line.Play({BlockPacket(0xAE, &block)});
    for (const Bytes& r : qvtest::hid::DeviceReports(KeyFormat(), {0x63, 0x02}))
        line.Play({qvtest::Read(r).Capacity(64)});
    line.Play({qvtest::Read(Bytes(64, 0)).Capacity(64)});
    // The 63 02 status ends the change with DEV_PIN_VERIFY_FAIL.
    EXPECT_EQ(COSAPI_ChangePIN(ctx, nullptr, 0, pin.data(), pin.size(), newPin.data(), newPin.size()),
              COSRet::DEV_PIN_VERIFY_FAIL);
    ASSERT_TRUE(line.Done());
    // Refused before anything is sent.
    EXPECT_EQ(COSAPI_VerifyPIN(ctx, nullptr, 0, pin.data(), 15), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSAPI_VerifyPIN(ctx, nullptr, 0, Filled(17, 0).data(), 17), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSAPI_ChangePIN(ctx, nullptr, 0, pin.data(), 16, newPin.data(), 17), COSRet::ARGUMENTBAD);
    EXPECT_TRUE(line.Done());
    // A challenge reply under 25 bytes ends it.
    line.Play(Exchange(kChallengeRequest, Cat(Bytes(20, 0), {0x90, 0x00})));
    EXPECT_EQ(COSAPI_VerifyPIN(ctx, nullptr, 0, pin.data(), pin.size()), COSRet::IN_DATA_INVALID);
    EXPECT_TRUE(line.Done());
}

// ---- APDU disks on both disk senders -------------------------------------------------

// A byte-addressed disk behind either peer: takes each APDU out of its
// length body and answers it.
class ApduDisk {
public:
    // Builds the fake with one key and attaches the peer qx206 selects. Both peers share one
    // handler, which decodes the length body, records the APDU and answers with nextData and
    // nextSw.
    explicit ApduDisk(bool qx206) : m_fake(qx206 ? 129 : 130, {"key0"}) {
        auto handler = [this](const Bytes& blocks) {
            Bytes apdu;
            std::string why;
            EXPECT_TRUE(massex::DecodeLengthBody(blocks, &apdu, &why)) << why;
            apdus.push_back(apdu);
            return massex::ApduAnswer(nextData, nextSw);
        };
        if (qx206) {
            m_qx = std::make_unique<qvtest::QX206Peer>(m_fake);
            m_qx->SetHandler(handler);
        } else {
            m_mass = std::make_unique<qvtest::CommMassExPeer>(m_fake);
            m_mass->SetHandler(handler);
        }
        const _DEVIO_ENUM_ELEMENT e = m_fake.Element("key0");
        EXPECT_EQ(DeviceIo_Connect_Ex(&e, nullptr, &handle), DevIoRet::OK);
    }
    // The handle opened in the constructor is closed here; any failure is ignored.
    ~ApduDisk() { (void)DeviceIo_DisConnect_Ex(handle, nullptr); }

    std::vector<Bytes> apdus;
    Bytes nextData;
    // Each answer carries this status word until a test changes it.
    uint16_t nextSw = 0x9000;
    void* handle = nullptr;

private:
    qvtest::FakeTransport m_fake;
    std::unique_ptr<qvtest::CommMassExPeer> m_mass;
    std::unique_ptr<qvtest::QX206Peer> m_qx;
};

class ApduDisks : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // The disk object uses the sender that matches the peer. The senders are declared before
        // disk, so they outlive it.
        dev = std::make_unique<ApduDisk>(GetParam());
        if (GetParam()) disk = std::make_unique<DiskAPI_DiskQX206>(&qx206);
        else disk = std::make_unique<DiskAPI_CommMassExSKF>(&mass);
    }
    BaseAPIEx_CommMassEx mass;
    BaseAPIEx_DiskQX206 qx206;
    std::unique_ptr<ApduDisk> dev;
    std::unique_ptr<DiskAPI> disk;
};

TEST_P(ApduDisks, Table) {
    void* h = dev->handle;
    uint64_t size = 0;
    // A sector size of 1: the disk is byte-addressed.
    EXPECT_EQ(disk->getSectorSize(h, nullptr, &size), COSRet::OK);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(disk->getSectorSize(h, nullptr, nullptr), COSRet::ARGUMENTBAD);

    // Partitions: count only, capacity 0, one record.
    uint64_t count = 0;
    // A null array asks for the count only, which is 1, and sends nothing.
    EXPECT_EQ(disk->getPartitionInfo(h, nullptr, nullptr, &count), COSRet::OK);
    EXPECT_EQ(count, 1u);
    _COSAPI_LunInfo lun[4];
    memset(lun, 0, sizeof(lun));
    count = 0;
    // Room for 0 gives BUFFER_TOO_SMALL with count set to 1, still without an APDU.
    EXPECT_EQ(disk->getPartitionInfo(h, nullptr, lun, &count), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 1u);
    EXPECT_TRUE(dev->apdus.empty());
    // 00 10 00 00 read high byte first is 0x00100000 = 1048576 sectors of 1 byte.
    dev->nextData = {0x00, 0x10, 0x00, 0x00};
    count = 4;
    ASSERT_EQ(disk->getPartitionInfo(h, nullptr, lun, &count), COSRet::OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(lun[0].ullSectorCount, 1048576u);
    EXPECT_EQ(lun[0].ullSectorSize, 1u);
    EXPECT_EQ(lun[0].ulLunType, 8u);
    EXPECT_EQ(dev->apdus.back(), Bytes({0x80, 0xF1, 0x00, 0x00, 0x00, 0x00, 0x04}));
    // Two bytes are too short to hold the capacity.
    dev->nextData = {0x00, 0x10};
    EXPECT_EQ(disk->getPartitionInfo(h, nullptr, lun, &count), COSRet::RECEIVE_DATA_INVALID);

    // Reads: exact, longer than asked, shorter than asked, beyond 32 bits.
    struct Read {
        const char* what;
        uint64_t offset, length;
        Bytes reply;
        uint16_t sw;
        uint32_t ret;
        bool sent;
    } reads[] = {
        {"16 bytes", 0x01020304, 16, Filled(16, 1), 0x9000, COSRet::OK, true},
        {"20 bytes for 16", 0, 16, Filled(20, 1), 0x9000, COSRet::BUFFER_TOO_SMALL, true},
        {"12 bytes for 16", 0, 16, Filled(12, 1), 0x9000, COSRet::RECEIVE_DATA_INVALID, true},
        {"refused", 0, 16, {}, 0x6A82, COSRet::FILE_NOT_FOUND, true},
        {"offset beyond 32 bits", 0x100000000ull, 16, {}, 0x9000, COSRet::ARGUMENTBAD, false},
        {"length beyond 32 bits", 0, 0x100000000ull, {}, 0x9000, COSRet::ARGUMENTBAD, false},
    };
    // Each read sends one APDU, headed 80 F2 with an 8-byte body, unless a 32-bit bound refuses it
    // first. A reply longer or shorter than asked fails, and the buffer changes only on OK.
    for (const Read& r : reads) {
        SCOPED_TRACE(r.what);
        dev->apdus.clear();
        dev->nextData = r.reply;
        dev->nextSw = r.sw;
        Bytes buffer(16, 0xEE);
        EXPECT_EQ(disk->readBlockData(h, nullptr, r.offset, buffer.data(), r.length), r.ret);
        ASSERT_EQ(dev->apdus.size(), r.sent ? 1u : 0u);
        if (r.sent) {
            const Bytes head{0x80, 0xF2, 0x00, 0x00, 0x00, 0x00, 0x08};
            EXPECT_EQ(Bytes(dev->apdus[0].begin(), dev->apdus[0].begin() + 7), head);
        }
        EXPECT_EQ(buffer, r.ret == COSRet::OK ? r.reply : Bytes(16, 0xEE));
    }
    // A null buffer is refused.
    EXPECT_EQ(disk->readBlockData(h, nullptr, 0, nullptr, 16), COSRet::ARGUMENTBAD);
    // Restores the status that the refused case changed.
    dev->nextSw = 0x9000;

    // Writes: offset, length and data in one APDU; zero length and oversized ones refused.
    dev->apdus.clear();
    dev->nextData.clear();
    const Bytes data = Filled(5, 7);
    // The body is 0x0D = 13 bytes: offset 00 00 00 10, length 00 00 00 05, then the five data
    // bytes.
    ASSERT_EQ(disk->writeBlockData(h, nullptr, 0x10, data.data(), data.size()), COSRet::OK);
    Bytes expected{0x80, 0xF3, 0x00, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x05};
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(dev->apdus, std::vector<Bytes>{expected});
    // Zero length and an offset past 32 bits are refused unsent. 0xFFF8 bytes fail with
    // DATA_LEN_ERROR; the APDU count stays at 1.
    EXPECT_EQ(disk->writeBlockData(h, nullptr, 0, data.data(), 0), COSRet::ARGUMENTBAD);
    EXPECT_EQ(disk->writeBlockData(h, nullptr, 0x100000000ull, data.data(), 5), COSRet::ARGUMENTBAD);
    const Bytes big(0xFFF8, 1);
    EXPECT_EQ(disk->writeBlockData(h, nullptr, 0, big.data(), big.size()), COSRet::DATA_LEN_ERROR);
    EXPECT_EQ(dev->apdus.size(), 1u);

    // Format: the guard, whatever the argument.
    for (uint64_t arg : {0ull, 99ull}) {
        dev->apdus.clear();
        ASSERT_EQ(disk->formatDisk(h, nullptr, arg), COSRet::OK);
        Bytes fmt{0x80, 0xF4, 0x00, 0x00, 0x00, 0x00, 0x10};
        fmt.insert(fmt.end(), std::begin(OstrelDiskDefaults::kFormatGuard), std::end(OstrelDiskDefaults::kFormatGuard));
        EXPECT_EQ(dev->apdus, std::vector<Bytes>{fmt});
    }
    // Locking is not supported on these disks.
    EXPECT_EQ(disk->lockDisk(h, nullptr, 1), COSRet::NOT_SUPPORTED);
}

// false runs the mass-storage CDB peer, true the QX206 peer.
INSTANTIATE_TEST_SUITE_P(Senders, ApduDisks, ::testing::Values(false, true));

}  // namespace
