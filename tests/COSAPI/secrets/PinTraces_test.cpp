// PIN operations of every PIN family leave no copy of a PIN, or of a block
// made from one, in memory the library gives back or in the dead stack: the
// sector disks, the HID disk, the Ostrel disks and the TF card.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_Tulm.h"
#include "COSAPI/secondary/AuthAPI_SectorDisk.h"
#include "COSAPI/secondary/OstrelDiskDefaults.h"
#include "commmassex_codec.h"
#include "fake_disk_fingers.h"
#include "fake_transport.h"
#include "hid_report.h"
#include "qx206_peer.h"
#include "secret_probe.h"
#include "sector_disk_cases.h"
#include "test_side.h"
#include "trace_rows.h"

namespace {

namespace disk = qvtest::disk;
namespace massex = qvtest::massex;
using qvtest::FakeTransport;
using qvtest::SectorDiskFamily;
using qvtest::SectorDiskRig;
using qvtest::secrets::Bytes;
using qvtest::secrets::FacadeRow;
using qvtest::secrets::kNewPin;
using qvtest::secrets::kNewPin16;
using qvtest::secrets::kPin;
using qvtest::secrets::kPin16;
using qvtest::secrets::MakeTestDevice;
using qvtest::secrets::MarkerText;
using qvtest::secrets::Needle;
using qvtest::secrets::Pattern;
using qvtest::secrets::Secret;
using qvtest::secrets::SecretProbe;
using qvtest::secrets::TestDevice;

// ---- sector disks ----

enum class PinOp { Verify, Change, Reload };

// One test parameter: a sector disk family paired with the PIN operation run against it.
struct SectorPinCase {
    SectorDiskFamily family;
    PinOp op;
};

// gtest prints a parameter with this in failure messages. Only the family name is printed, because
// the operation already shows in the test name.
void PrintTo(const SectorPinCase& c, std::ostream* os) {
    *os << c.family.name;
}

// The test name is the family name followed by the operation, so family "Tulm" with PinOp::Change
// gives "TulmChange".
std::string SectorPinName(const ::testing::TestParamInfo<SectorPinCase>& info) {
    // This is indexed by the enum's value, so its order must follow the declaration order of
    // PinOp.
    static const char* const kOps[] = {"Verify", "Change", "Reload"};
    return info.param.family.name + kOps[static_cast<int>(info.param.op)];
}

std::vector<SectorPinCase> SectorPinCases() {
    // The fingerprint disk families come first. Tulm and Safe2Disk follow, each with its own key
    // and an authentication API on its own sender.
    std::vector<SectorDiskFamily> families = qvtest::FingerprintDiskCOSTypes();
    families.push_back(
        {"Tulm", 0, 221, disk::kKeyB, false, qvtest::AuthOnOwnSender<BaseAPIEx_Tulm, AuthAPI_TulmDisk>()});
    families.push_back(
        {"Safe2Disk", 0, 221, disk::kKeyA, false, qvtest::AuthOnOwnSender<BaseAPIEx_ReriVuda, AuthAPI_Safe2Disk>()});
    std::vector<SectorPinCase> cases;
    // Each family gets a Verify case and a Change case, so a family with typeLeads set yields
    // three cases.
    for (const SectorDiskFamily& f : families) {
        cases.push_back({f, PinOp::Verify});
        cases.push_back({f, PinOp::Change});
        // Only where the type leads is a PIN reloaded.
        if (f.typeLeads) cases.push_back({f, PinOp::Reload});
    }
    return cases;
}

class SectorDiskPins : public ::testing::TestWithParam<SectorPinCase> {};

TEST_P(SectorDiskPins, LeaveNoTrace) {
    const SectorPinCase& c = GetParam();
    // Each case builds a fresh rig, so no disk state carries over between families or operations.
    std::unique_ptr<SectorDiskRig> rig = c.family.Rig();
    ASSERT_EQ(rig->connectResult(), COSRet::OK);
    // These two markers stand for the PINs. The new one is watched too, although the disk is never
    // told it.
    const Bytes pin = MarkerText(12, 11);
    const Bytes newPin = MarkerText(12, 12);
    std::unique_ptr<qvtest::DiskFingers> fingers;
    {
        qvtest::TestSideScope side;
        fingers = std::make_unique<qvtest::DiskFingers>(rig->disk(), c.family.typeLeads);
        fingers->pin = pin;
    }
    SecretProbe probe;
    probe.Watch(Secret("PIN", pin));
    probe.Watch(Secret("new PIN", newPin));
    // Starting from COMMUNICATE_FAIL makes the OK check fail if the operation never runs.
    uint32_t ret = COSRet::COMMUNICATE_FAIL;
    // The rig's release is handed to the probe as a second step after the operation.
    EXPECT_TRUE(probe.Run(
        [&] {
            switch (c.op) {
            case PinOp::Verify: ret = rig->VerifyPIN(1, pin.data(), pin.size()); break;
            case PinOp::Change: ret = rig->ChangePIN(1, pin, newPin); break;
            case PinOp::Reload:
                // The old PIN is passed with id 1 and the new PIN with id 2.
                ret = rig->auth()->reloadPIN(rig->handle(), nullptr, 1, pin.data(), pin.size(), 2, newPin.data(),
                                             newPin.size());
                break;
            }
        },
        [&] { rig->Release(); }));
    EXPECT_EQ(ret, COSRet::OK);
}

INSTANTIATE_TEST_SUITE_P(Families, SectorDiskPins, ::testing::ValuesIn(SectorPinCases()), SectorPinName);

// A reply sector under the disk's key: a finger's name entry stands for the
// data that comes back decrypted.
class SectorDiskReplies : public ::testing::TestWithParam<SectorDiskFamily> {};

TEST_P(SectorDiskReplies, LeaveNoTrace) {
    std::unique_ptr<SectorDiskRig> rig = GetParam().Rig();
    ASSERT_EQ(rig->connectResult(), COSRet::OK);
    // A 24-byte marker stands for the finger's name, which is watched as the decrypted reply.
    const Bytes name = MarkerText(24, 13);
    std::unique_ptr<qvtest::DiskFingers> fingers;
    {
        qvtest::TestSideScope side;
        fingers = std::make_unique<qvtest::DiskFingers>(rig->disk(), GetParam().typeLeads);
        // The entry is 33 bytes: a length byte, then the name. Here entry[0] is 24, bytes 1 to 24
        // hold the name and bytes 25 to 32 stay zero.
        Bytes entry(33, 0);
        entry[0] = static_cast<uint8_t>(name.size());
        std::copy(name.begin(), name.end(), entry.begin() + 1);
        // Slot 1 matches record.index below, so the read returns this entry.
        fingers->names[1] = entry;
    }
    // The record is zeroed first, so only the type and the index carry meaning.
    _COSAPI_FPRecord record;
    memset(&record, 0, sizeof(record));
    record.type = COSAPI_FPDATA_INDEX;
    record.index = 1;
    std::vector<char> out(64, 0);
    SecretProbe probe;
    probe.Watch(Secret("decrypted reply", name));
    uint32_t ret = COSRet::COMMUNICATE_FAIL;
    EXPECT_TRUE(probe.Run(
        [&] {
            // The length goes in as the size of the 64-byte buffer, and the read can change it.
            uint64_t length = out.size();
            ret = rig->ReadFPName(&record, out.data(), &length);
        },
        [&] { rig->Release(); }));
    EXPECT_EQ(ret, COSRet::OK);
}

// The fingerprint disks under a key.
std::vector<SectorDiskFamily> KeyedFingerprintDisks() {
    // Only families with a non-empty key are kept, because the test needs a reply sector that
    // comes under a key.
    std::vector<SectorDiskFamily> keyed;
    for (const SectorDiskFamily& f : qvtest::FingerprintDiskCOSTypes())
        if (!f.key.empty()) keyed.push_back(f);
    return keyed;
}

INSTANTIATE_TEST_SUITE_P(Families, SectorDiskReplies, ::testing::ValuesIn(KeyedFingerprintDisks()), qvtest::FamilyName);

// ---- challenge PIN families, TF card: through the facade ----

// The devices answer a zero challenge, so that the blocks carry the PINs as
// they are; the filler places of a verify block may hold anything.
enum class BlockKind { OstrelVerify, OstrelChange, VimbaVerify, VimbaChange };

// A 32-byte pattern is built in which a mask value of 0 lets that position hold anything. Old PIN
// bytes are used in order through k, and new PIN bytes or filler list entries through j.
Needle BlockOf(BlockKind kind) {
    Bytes bytes(32, 0);
    Bytes mask(32, 1);
    size_t k = 0, j = 0;
    for (size_t i = 0; i < 32; ++i) {
        switch (kind) {
        case BlockKind::OstrelVerify:
            // A nonzero selector byte marks a filler place, and every other place takes the next
            // old PIN byte.
            if (OstrelDiskDefaults::kVerifySelector[i] != 0) mask[i] = 0;
            else bytes[i] = kPin16[k++];
            break;
        case BlockKind::OstrelChange:
            // The change block has no free places. A nonzero selector takes the next new PIN byte,
            // and zero takes the next old one.
            bytes[i] = OstrelDiskDefaults::kChangeSelector[i] != 0 ? kNewPin16[j++] : kPin16[k++];
            break;
        case BlockKind::VimbaVerify:
            // j moves on only when i matches, so the filler positions must be listed in ascending
            // order. If the first entry were 3, places 0 to 2 would take kPin16[0..2] and place 3
            // would be masked.
            if (j < 16 && OstrelDiskDefaults::kVimbaVerifyFiller[j] == i) {
                mask[i] = 0;
                ++j;
            } else {
                bytes[i] = kPin16[k++];
            }
            break;
        case BlockKind::VimbaChange:
            // The same ascending walk applies, but the listed positions take new PIN bytes instead
            // of being masked.
            if (j < 16 && OstrelDiskDefaults::kVimbaChangeNew[j] == i) bytes[i] = kNewPin16[j++];
            else bytes[i] = kPin16[k++];
            break;
        }
    }
    return Pattern("PIN block", bytes, mask);
}

// The raw 16-byte PINs are watched alongside the block made from them.
std::vector<Needle> Pins16(BlockKind block) {
    return {Secret("PIN", kPin16), Secret("new PIN", kNewPin16), BlockOf(block)};
}

// The HID lock module: module-frame packets in HID reports; B1 is answered
// with a zero challenge at 9, everything with 90 00 at its end.
class HidLockDisk : public TestDevice {
public:
    HidLockDisk() : m_fake(111, {"dev0"}), m_joiner(qvtest::hid::KeyFormat()) {
        // A transfer with nothing sent is answered with TIMEOUT. Sent reports are collected until
        // a whole message is in, and nothing is queued before that.
        m_fake.SetResponder([this](const FakeTransport::Transfer& t, std::vector<uint8_t>&) {
            if (t.sent.empty()) return uint32_t(DevIoRet::TIMEOUT);
            Bytes message;
            if (m_joiner.Feed(t.sent, &message) != qvtest::hid::HostReportJoiner::Complete) return uint32_t(0);
            Bytes answer;
            // For B1 the answer is 25 zero bytes, 9 bytes of header space followed by the 16-byte
            // challenge, and then the status.
            if (message.size() > 8 && message[8] == 0xB1) answer.assign(9 + 16, 0);
            answer.push_back(0x90);
            answer.push_back(0x00);
            for (const Bytes& r : qvtest::hid::DeviceReports(qvtest::hid::KeyFormat(), answer)) m_fake.QueueReply(r);
            // A 64-byte zero report is queued after the reply's reports.
            m_fake.QueueReply(Bytes(64, 0));
            return uint32_t(0);
        });
    }

private:
    FakeTransport m_fake;
    qvtest::hid::HostReportJoiner m_joiner;
};

// The Ostrel disks: every extended Ostrel command answered with status 0,
// 21 (challenge) with 16 zero bytes.
class OstrelPinDisk : public TestDevice {
public:
    // Device type 132 is used for QX206 and 131 otherwise. Exactly one of the two peers is
    // created, and both share the same handler.
    explicit OstrelPinDisk(bool qx206) : m_fake(qx206 ? 132 : 131, {"dev0"}) {
        auto handler = [](const Bytes& blocks) {
            massex::OstrelExCommand c;
            std::string why;
            // An undecodable command gets an empty answer.
            if (!massex::DecodeOstrelEx(blocks, &c, &why)) return Bytes();
            return massex::OstrelExAnswer(c.c1, 0x00, c.c1 == 0x21 ? Bytes(16, 0) : Bytes());
        };
        if (qx206) {
            m_qx = std::make_unique<qvtest::QX206Peer>(m_fake);
            m_qx->SetHandler(handler);
        } else {
            m_mass = std::make_unique<qvtest::CommMassExPeer>(m_fake);
            m_mass->SetHandler(handler);
        }
    }

private:
    FakeTransport m_fake;
    std::unique_ptr<qvtest::CommMassExPeer> m_mass;
    std::unique_ptr<qvtest::QX206Peer> m_qx;
};

// The TF card: every APDU answered 90 00.
class TFCard : public TestDevice {
public:
    explicit TFCard(_DEV_DEVTYPE devType) : m_fake(devType, {"dev0"}) {
        // Only transfers that expect a reply get the 90 00 status.
        m_fake.SetResponder([](const FakeTransport::Transfer& t, std::vector<uint8_t>& reply) {
            if (t.recvCapacity > 0) reply = {0x90, 0x00};
            return uint32_t(0);
        });
    }

private:
    FakeTransport m_fake;
};

// Both helpers use PIN id 0 and the 16-byte PINs, so the bytes sent match the Pins16 needles.
uint32_t Verify16(_COSAPIContext* ctx, TestDevice&) {
    return COSAPI_VerifyPIN(ctx, nullptr, 0, kPin16.data(), kPin16.size());
}
uint32_t Change16(_COSAPIContext* ctx, TestDevice&) {
    return COSAPI_ChangePIN(ctx, nullptr, 0, kPin16.data(), kPin16.size(), kNewPin16.data(), kNewPin16.size());
}
// The TF card rows watch only the raw PINs, because no block is built for them.
std::vector<Needle> Pins() {
    return {Secret("PIN", kPin), Secret("new PIN", kNewPin)};
}

std::vector<FacadeRow> ChallengeRows() {
    // The HID lock disk is COS type 183. Its verify and change rows look for the Vimba blocks.
    std::vector<FacadeRow> rows = {
        {"HidLockDiskVerify", 183, [] { return MakeTestDevice<HidLockDisk>(); },
         [] { return Pins16(BlockKind::VimbaVerify); }, Verify16},
        {"HidLockDiskChange", 183, [] { return MakeTestDevice<HidLockDisk>(); },
         [] { return Pins16(BlockKind::VimbaChange); }, Change16},
    };
    // COS type 250 runs over mass storage and 251 over QX206, and both use the Ostrel blocks.
    for (const auto& [name, cos, qx] :
         {std::make_tuple("MassStorageOstrel", 250u, false), std::make_tuple("QX206Ostrel", 251u, true)}) {
        const bool onQx = qx;
        rows.push_back({std::string(name) + "Verify", cos, [onQx] { return MakeTestDevice<OstrelPinDisk>(onQx); },
                        [] { return Pins16(BlockKind::OstrelVerify); }, Verify16});
        rows.push_back({std::string(name) + "Change", cos, [onQx] { return MakeTestDevice<OstrelPinDisk>(onQx); },
                        [] { return Pins16(BlockKind::OstrelChange); }, Change16});
    }
    for (const auto& [name, cos, dev] :
         {std::make_tuple("TFCard39", 39u, 38u), std::make_tuple("TFCard43", 43u, 40u)}) {
        const _DEV_DEVTYPE devType = dev;
        // The three rows share this factory, and each call builds a fresh card.
        auto device = [devType] { return MakeTestDevice<TFCard>(devType); };
        rows.push_back({std::string(name) + "Verify", cos, device, Pins, [](_COSAPIContext* ctx, TestDevice&) {
                            return COSAPI_VerifyPIN(ctx, nullptr, 0, kPin.data(), kPin.size());
                        }});
        rows.push_back({std::string(name) + "Change", cos, device, Pins, [](_COSAPIContext* ctx, TestDevice&) {
                            return COSAPI_ChangePIN(ctx, nullptr, 0, kPin.data(), kPin.size(), kNewPin.data(),
                                                    kNewPin.size());
                        }});
        // Init passes only the new PIN, but the row still watches both PINs.
        rows.push_back({std::string(name) + "Init", cos, device, Pins, [](_COSAPIContext* ctx, TestDevice&) {
                            return ctx->instance->m_pAuthAPI->initPIN(ctx->hDev, nullptr, 0, kNewPin.data(),
                                                                      kNewPin.size());
                        }});
    }
    return rows;
}

class ChallengeAndCardPins : public ::testing::TestWithParam<FacadeRow> {};

TEST_P(ChallengeAndCardPins, LeaveNoTrace) {
    qvtest::secrets::RunFacadeRow(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Families, ChallengeAndCardPins, ::testing::ValuesIn(ChallengeRows()),
                         qvtest::secrets::RowName);

}  // namespace
