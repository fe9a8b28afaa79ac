// The match-on-chip Ostrel disks through the facade: COS type 250 over the
// mass-storage CDB peer (device type 131) and 251 over the magic-header peer
// (device type 132), both playing one disk model that takes each extended
// Ostrel command apart with the test codec and answers it. The same table
// runs on both; the threaded abort cases are each family's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/DiskCores.h"
#include "COSAPI/secondary/OstrelDiskDefaults.h"
#include "commmassex_codec.h"
#include "qx206_peer.h"
#include "sim_facade_fixture.h"
#include "test_clock.h"
#include "wipe_log.h"

namespace {

namespace massex = qvtest::massex;
using qvtest::FakeTransport;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kOk = 0x00;
constexpr uint8_t kDone = 0x25;  // enrol and verify accepted
constexpr uint8_t kWaiting = 0x25;

// The disk: slots, names, PIN, challenge, lock, and the states its polls report.
struct DiskModel {
    // Guards only the command log: Handle, Commands and Clear take it. The tests still set the
    // other fields directly between calls without taking it.
    std::mutex mutex;
    // Each entry is c1, c2 and c3 followed by the data bytes. The connect's PC-mode command 04 00
    // 00 is the first entry until a test clears it.
    std::vector<Bytes> commands;  // c1 c2 c3 data, in order
    // Slots 1 and 4 start filled. A disk-chosen enrol therefore lands in slot 0, and after
    // enrolling 7 and then 0 the list reads 0, 1, 4, 7.
    std::set<uint8_t> slots{1, 4};
    std::map<uint8_t, std::string> names;
    Bytes pin = Bytes(16, 0x31);
    Bytes challenge;
    std::string version = "QX-OSTREL-2.1";
    uint8_t pcModeStatus = kOk;
    // Set by an enrol command. The slot joins the set only when a later poll finds `states` empty,
    // so it stays out of the set while polls still report states.
    int pendingSlot = -1;         // slot being enrolled
    // Each poll pops the front entry and answers with it as the status. Once the vector is empty,
    // a poll answers kOk and completes the pending enrol or verify.
    std::vector<uint8_t> states;  // statuses of the next polls (then 00)
    Bytes matched;                // payload of a successful verify poll
    bool verifying = false;
    bool locked = false;
    // The number of challenge bytes the 0x21 answer carries. It must stay at or below 16, because
    // it indexes into the 16-byte challenge.
    size_t challengeLen = 16;
    // Runs before the lock is taken. A hook that blocks here, as in the mass-storage abort test,
    // does not hold `mutex`, so Commands() can still be read.
    std::function<void(uint8_t c1)> onCommand;  // runs before the answer

    // The challenge bytes are 0xA0 + 7i, truncated to a byte. For example, byte 0 is 0xA0 and byte
    // 15 is 0x09 (0x109 cut to 8 bits).
    DiskModel() {
        for (int i = 0; i < 16; i++) challenge.push_back(static_cast<uint8_t>(0xA0 + i * 7));
    }

    Bytes Answer(uint8_t c1, uint8_t status, const Bytes& payload = {}) {
        return massex::OstrelExAnswer(c1, status, payload);
    }

    // Decodes one extended command, logs it, and answers according to c1. A frame that fails to
    // decode fails the test and gets an empty reply, with nothing logged.
    Bytes Handle(const Bytes& blocks) {
        massex::OstrelExCommand c;
        std::string why;
        if (!massex::DecodeOstrelEx(blocks, &c, &why)) {
            ADD_FAILURE() << "command: " << why;
            return {};
        }
        if (onCommand) onCommand(c.c1);
        std::lock_guard<std::mutex> lock(mutex);
        Bytes rec{c.c1, c.c2, c.c3};
        rec.insert(rec.end(), c.data.begin(), c.data.end());
        commands.push_back(rec);
        switch (c.c1) {
        case 0x04: return Answer(0x04, pcModeStatus);
        case 0x7F: return Answer(0x7F, kOk, Bytes(version.begin(), version.end()));
        case 0x21: return Answer(0x21, kOk, Bytes(challenge.begin(), challenge.begin() + challengeLen));
        // With c2 = 0 the disk picks the lowest free slot. For example, with slots {1, 4} the loop
        // stops at once on 0. Otherwise c3 names the slot. The enrol is only recorded as pending
        // here.
        case 0x01: {
            uint8_t slot = c.c3;
            if (c.c2 == 0x00)
                for (slot = 0; slots.count(slot) != 0; slot++) {
                }
            pendingSlot = slot;
            return Answer(0x01, kDone);
        }
        // Marks a verify as running, so the poll that completes it carries `matched` as its
        // payload.
        case 0x02: verifying = true; return Answer(0x02, kDone);
        // Ends a pending verify: a completing poll clears `verifying`. A later completing poll
        // then answers with an empty payload unless a test sets the flag again.
        case 0x06: {
            if (!states.empty()) {
                const uint8_t s = states.front();
                states.erase(states.begin());
                return Answer(0x06, s);
            }
            if (pendingSlot >= 0) slots.insert(static_cast<uint8_t>(pendingSlot));
            pendingSlot = -1;
            const bool v = verifying;
            verifying = false;
            return Answer(0x06, kOk, v ? matched : Bytes{});
        }
        // With c3 = 0 the answer is a single count byte. Otherwise the answer is the slot numbers
        // in ascending order, because the set keeps them sorted.
        case 0x05: {
            if (c.c3 == 0x00) return Answer(0x05, kOk, {static_cast<uint8_t>(slots.size())});
            return Answer(0x05, kOk, Bytes(slots.begin(), slots.end()));
        }
        // With c2 = 0 every slot is cleared. Otherwise only c3 is erased, and a slot that is not
        // present answers status 01, which the facade reports as DEV_DATA_NOT_FOUND.
        case 0x03:
            if (c.c2 == 0x00) {
                slots.clear();
            } else if (slots.erase(c.c3) == 0) {
                return Answer(0x03, 0x01);
            }
            return Answer(0x03, kOk);
        // The data is read as a C string, so the name ends at the first zero byte. The facade's
        // trailing 0 makes this end exactly at the name.
        case 0x0B: names[c.c3] = std::string(reinterpret_cast<const char*>(c.data.data())); return Answer(0x0B, kOk);
        case 0x0C: {
            // operator[] creates an empty entry for an unknown slot. The answer therefore always
            // carries at least the terminating 0.
            const std::string& n = names[c.c3];
            Bytes b(n.begin(), n.end());
            b.push_back(0);
            return Answer(0x0C, kOk, b);
        }
        case 0x2C: return Answer(0x2C, VerifyBlock(c.data) ? kOk : 0x01);
        case 0x2E: return Answer(0x2E, ChangeBlock(c.data) ? kOk : 0x01);
        case 0x2D: locked = true; return Answer(0x2D, kOk);
        // Any c1 not listed above answers status 0x7F.
        default: return Answer(c.c1, 0x7F);
        }
    }

    // The PIN bytes at the verify selector's PIN positions.
    bool VerifyBlock(const Bytes& block) {
        // Walks the 32-byte block. Each position where kVerifySelector is zero carries the next
        // PIN byte XORed with the next challenge byte. Exactly 16 such positions must all match.
        if (block.size() != 32) return false;
        size_t k = 0;
        for (size_t i = 0; i < 32; i++) {
            if (OstrelDiskDefaults::kVerifySelector[i] != 0) continue;
            if ((block[i] ^ challenge[k]) != pin[k]) return false;
            k++;
        }
        return k == 16;
    }
    // Byte i is unmasked with challenge[i / 2], so bytes 2j and 2j+1 share challenge byte j. A
    // nonzero selector entry sends the byte to the new PIN and a zero entry sends it to the old
    // PIN. The old PIN must equal the stored one before the new PIN replaces it.
    bool ChangeBlock(const Bytes& block) {
        if (block.size() != 32) return false;
        Bytes oldPin, newPin;
        for (size_t i = 0; i < 32; i++) {
            const uint8_t b = block[i] ^ challenge[i / 2];
            (OstrelDiskDefaults::kChangeSelector[i] != 0 ? newPin : oldPin).push_back(b);
        }
        if (oldPin != pin) return false;
        pin = newPin;
        return true;
    }
    // Returns a copy taken under the lock, so the caller can inspect it while the peer thread
    // keeps appending.
    std::vector<Bytes> Commands() {
        std::lock_guard<std::mutex> lock(mutex);
        return commands;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex);
        commands.clear();
    }
};

// One disk at its device type with the COS type's peer.
class OstrelDisk {
public:
    // COS type 250 gets device type 131 and the mass-storage peer. Any other type gets 132 and the
    // magic-header peer. Both peers forward every decoded frame to `model`.
    explicit OstrelDisk(_COSAPI_COSTYPE cosType) : m_fake(cosType == 250 ? 131 : 132, {"disk0"}) {
        auto handler = [this](const Bytes& blocks) { return model.Handle(blocks); };
        if (cosType == 250) {
            m_mass = std::make_unique<qvtest::CommMassExPeer>(m_fake);
            m_mass->SetHandler(handler);
        } else {
            m_qx = std::make_unique<qvtest::QX206Peer>(m_fake);
            m_qx->SetHandler(handler);
        }
    }
    // Reports the problems of whichever peer was built. Exactly one of the two pointers is set.
    std::vector<std::string> Errors() const { return m_mass ? m_mass->Errors() : m_qx->Errors(); }
    // Null for COS type 250, which has no magic-header peer.
    qvtest::QX206Peer* qx() { return m_qx.get(); }

    // Declared before the peers, so it is destroyed after them. The handlers that capture `this`
    // never outlive the model.
    DiskModel model;

private:
    FakeTransport m_fake;
    std::unique_ptr<qvtest::CommMassExPeer> m_mass;
    std::unique_ptr<qvtest::QX206Peer> m_qx;
};

class OstrelDiskFacade : public ::testing::TestWithParam<_COSAPI_COSTYPE> {
protected:
    // Connecting must send exactly the PC-mode switch 04 00 00. That command is cleared so each
    // test's Sent() starts from an empty log.
    void SetUp() override {
        disk = std::make_unique<OstrelDisk>(GetParam());
        const _COSAPI_ENUM_ELEMENT e = qvtest::FacadeElement(GetParam(), "disk0");
        ASSERT_EQ(COSAPI_Connect(&e, nullptr, &ctx), COSRet::OK);
        // PC mode at connect.
        ASSERT_EQ(disk->model.Commands(), std::vector<Bytes>{Bytes({0x04, 0x00, 0x00})});
        disk->model.Clear();
    }
    // Disconnects only when SetUp got a context. The peer must also have seen no malformed
    // traffic.
    void TearDown() override {
        if (ctx != nullptr) {
            EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COSRet::OK);
        }
        EXPECT_TRUE(disk->Errors().empty());
    }
    // Returns the commands logged since the last call and empties the log. This lets each step
    // check just its own traffic.
    std::vector<Bytes> Sent() {
        std::vector<Bytes> c = disk->model.Commands();
        disk->model.Clear();
        return c;
    }

    std::unique_ptr<OstrelDisk> disk;
    _COSAPIContext* ctx = nullptr;
};

// Builds a zeroed record of the index kind, so fields other than type and index compare equal
// across calls.
_COSAPI_FPRecord Index(uint64_t i) {
    _COSAPI_FPRecord r;
    memset(&r, 0, sizeof(r));
    r.type = COSAPI_FPDATA_INDEX;
    r.index = i;
    return r;
}

// The COS type alone decides which family of FP, Auth and Disk objects the instance holds.
TEST_P(OstrelDiskFacade, ObjectsOfTheConnection) {
    COSInstance* in = ctx->instance;
    if (GetParam() == 250) {
        EXPECT_NE(dynamic_cast<FPAPI_CommMassExOstrel*>(in->m_pFPAPI), nullptr);
        EXPECT_NE(dynamic_cast<AuthAPI_CommMassExOstrel*>(in->m_pAuthAPI), nullptr);
        EXPECT_NE(dynamic_cast<DiskAPI_CommMassExOstrel*>(in->m_pDiskAPI), nullptr);
    } else {
        EXPECT_NE(dynamic_cast<FPAPI_DiskQX206Ostrel*>(in->m_pFPAPI), nullptr);
        EXPECT_NE(dynamic_cast<AuthAPI_DiskQX206Ostrel*>(in->m_pAuthAPI), nullptr);
        EXPECT_NE(dynamic_cast<DiskAPI_DiskQX206Ostrel*>(in->m_pDiskAPI), nullptr);
    }
}

// The capacity (22) and the enrol count (8) come without any disk traffic. A serial-number request
// is refused before anything is sent.
TEST_P(OstrelDiskFacade, DeviceInformation) {
    _COSAPI_DevInfo info;
    memset(&info, 0, sizeof(info));
    // The capacities without a command.
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, COSAPI_DEVINFO_FPCAPACITY | COSAPI_DEVINFO_ENROLLTIMES, &info),
              COSRet::OK);
    EXPECT_EQ(info.ulMaxFPCount, 22u);
    EXPECT_EQ(info.ulEnrollTimes, 8u);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, COSAPI_DEVINFO_SERIALNUMBER, &info), COSRet::NOT_SUPPORTED);
    EXPECT_TRUE(Sent().empty());
    struct Case {
        size_t length;
        uint32_t ret;
    } cases[] = {{127, COSRet::OK}, {128, COSRet::RECEIVE_DATA_INVALID}, {0, COSRet::OK}};
    // A version of 127 bytes or of 0 bytes is accepted, but 128 is not. Every case sends exactly
    // one 7F command. When it fails, ulMaxFPCount stays 0 even though FPCAPACITY was asked for in
    // the same call.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        disk->model.version = std::string(c.length, 'v');
        memset(&info, 0, sizeof(info));
        EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, COSAPI_DEVINFO_MODULEVERSION | COSAPI_DEVINFO_FPCAPACITY, &info),
                  c.ret);
        EXPECT_EQ(Sent(), std::vector<Bytes>{Bytes({0x7F, 0x00, 0x00})});
        if (c.ret == COSRet::OK) {
            EXPECT_EQ(std::string(info.szModuleVersion), disk->model.version);
            EXPECT_EQ(info.ulMaxFPCount, 22u);
        } else {
            EXPECT_EQ(info.ulMaxFPCount, 0u);
        }
    }
}

TEST_P(OstrelDiskFacade, EnrolVerifyListDelete) {
    // Into slot 7: snapshot, enrol, polls until done, the new record.
    _COSAPI_EnrollFPMessage msg;
    memset(&msg, 0, sizeof(msg));
    msg.record = Index(7);
    // The polls go kWaiting, then 0x21, then empty. These map to DEV_WAITING, DEV_FP_GOOD_FINGER
    // and, on the third poll, OK, which commits slot 7.
    disk->model.states = {kWaiting, 0x21};
    ASSERT_EQ(COSAPI_EnrollFP(ctx, nullptr, &msg), COSRet::OK);
    _COSAPI_FPRecord got = Index(0);
    EXPECT_EQ(COSAPI_GetEnrollFPState(ctx, nullptr, &got), COSRet::DEV_WAITING);
    EXPECT_EQ(COSAPI_GetEnrollFPState(ctx, nullptr, &got), COSRet::DEV_FP_GOOD_FINGER);
    EXPECT_EQ(COSAPI_GetEnrollFPState(ctx, nullptr, &got), COSRet::OK);
    EXPECT_EQ(got.index, 7u);
    // The list is read before the enrol and again after the final poll. Comparing the two reads
    // names the new record.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x05, 0x00, 0x01},
                                          {0x01, 0x01, 0x07},
                                          {0x06, 0x00, 0x00},
                                          {0x06, 0x00, 0x00},
                                          {0x06, 0x00, 0x00},
                                          {0x05, 0x00, 0x01}}));
    // The disk chooses: its first free slot.
    ASSERT_EQ(COSAPI_EnrollFP(ctx, nullptr, nullptr), COSRet::OK);
    // The slots are now {1, 4, 7}, so the disk fills 0. Entry 1 is checked because entry 0 is the
    // snapshot list.
    EXPECT_EQ(COSAPI_GetEnrollFPState(ctx, nullptr, &got), COSRet::OK);
    EXPECT_EQ(got.index, 0u);
    EXPECT_EQ(Sent()[1], Bytes({0x01, 0x00, 0x00}));
    // A slot beyond one byte would reach slot 0.
    msg.record = Index(256);
    // The snapshot list is still sent, but 256 is refused before any enrol command goes out.
    EXPECT_EQ(COSAPI_EnrollFP(ctx, nullptr, &msg), COSRet::ARGUMENTBAD);
    EXPECT_EQ(Sent(), std::vector<Bytes>{Bytes({0x05, 0x00, 0x01})});

    // Verification with two matched slots.
    disk->model.matched = {1, 4};
    ASSERT_EQ(COSAPI_VerifyFP(ctx, nullptr, nullptr), COSRet::OK);
    _COSAPI_VerifyFPResult results[2];
    memset(results, 0, sizeof(results));
    uint64_t count = 1;
    disk->model.states = {kWaiting};
    EXPECT_EQ(COSAPI_GetVerifyFPState(ctx, nullptr, results, &count), COSRet::DEV_WAITING);
    EXPECT_EQ(COSAPI_GetVerifyFPState(ctx, nullptr, results, &count), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2u);
    // The completing poll cleared the model's verify flag. It is set again so the next poll
    // carries the matches once more.
    disk->model.verifying = true;
    EXPECT_EQ(COSAPI_GetVerifyFPState(ctx, nullptr, results, &count), COSRet::OK);
    EXPECT_EQ(results[0].record.type, COSAPI_FPDATA_INDEX);
    EXPECT_EQ(results[1].record.index, 4u);
    Sent();

    // List and count.
    _COSAPI_FPRecord list[8];
    // The slots are now {0, 1, 4, 7}. A count of 2 is too small and reports 4. A null list asks
    // for the count alone, which sends 05 00 00 instead of 05 00 01.
    memset(list, 0, sizeof(list));
    count = 8;
    ASSERT_EQ(COSAPI_GetFPList(ctx, nullptr, list, &count), COSRet::OK);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(list[3].index, 7u);
    count = 2;
    EXPECT_EQ(COSAPI_GetFPList(ctx, nullptr, list, &count), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 4u);
    count = 0;
    ASSERT_EQ(COSAPI_GetFPList(ctx, nullptr, nullptr, &count), COSRet::OK);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x05, 0x00, 0x01}, {0x05, 0x00, 0x01}, {0x05, 0x00, 0x00}}));

    // Delete one, a missing one, one beyond a byte, then all.
    _COSAPI_FPRecord del[2] = {Index(4), Index(9)};
    // Slot 4 deletes. Slot 9 is missing and fails on the disk. Slot 260 is refused before sending.
    // A null list with 0 clears every slot with 03 00 00.
    EXPECT_EQ(COSAPI_DeleteFP(ctx, nullptr, del, 1), COSRet::OK);
    EXPECT_EQ(COSAPI_DeleteFP(ctx, nullptr, del + 1, 1), COSRet::DEV_DATA_NOT_FOUND);
    del[0] = Index(260);
    EXPECT_EQ(COSAPI_DeleteFP(ctx, nullptr, del, 1), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSAPI_DeleteFP(ctx, nullptr, nullptr, 0), COSRet::OK);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x03, 0x01, 0x04}, {0x03, 0x01, 0x09}, {0x03, 0x00, 0x00}}));
    EXPECT_TRUE(disk->model.slots.empty());
    // Calibration succeeds without any command to the disk.
    EXPECT_EQ(COSAPI_CalibrateFP(ctx, nullptr), COSRet::OK);
    EXPECT_TRUE(Sent().empty());
}

TEST_P(OstrelDiskFacade, Names) {
    const _COSAPI_FPRecord slot = Index(3);
    const std::string longest(31, 'n');
    // Thirty-one characters plus the terminating 0 make the 32-byte limit. The 32-character name
    // and slot 300 are both refused before any command is sent.
    ASSERT_EQ(COSAPI_WriteFPName(ctx, nullptr, &slot, longest.c_str()), COSRet::OK);
    std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    Bytes expected{0x0B, 0x00, 0x03};
    expected.insert(expected.end(), longest.begin(), longest.end());
    expected.push_back(0);
    EXPECT_EQ(sent[0], expected);
    EXPECT_EQ(COSAPI_WriteFPName(ctx, nullptr, &slot, std::string(32, 'n').c_str()), COSRet::ARGUMENTBAD);
    const _COSAPI_FPRecord far = Index(300);
    EXPECT_EQ(COSAPI_WriteFPName(ctx, nullptr, &far, "x"), COSRet::ARGUMENTBAD);
    EXPECT_TRUE(Sent().empty());

    uint64_t length = 0;
    // A null buffer asks for the length. The 32 returned includes the terminating 0.
    ASSERT_EQ(COSAPI_ReadFPName(ctx, nullptr, &slot, nullptr, &length), COSRet::OK);
    EXPECT_EQ(length, 32u);
    char name[40];
    // A buffer one byte short is refused, and the length is left at the caller's 31.
    length = 31;
    EXPECT_EQ(COSAPI_ReadFPName(ctx, nullptr, &slot, name, &length), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 31u);
    length = sizeof(name);
    ASSERT_EQ(COSAPI_ReadFPName(ctx, nullptr, &slot, name, &length), COSRet::OK);
    EXPECT_EQ(std::string(name), longest);
    EXPECT_EQ(length, 32u);
    EXPECT_EQ(Sent().back(), Bytes({0x0C, 0x00, 0x03}));
}

// Only 16-byte PINs reach the disk. Each accepted call sends a challenge read and then one 32-byte
// block: 2C to verify or 2E to change.
TEST_P(OstrelDiskFacade, PINs) {
    const Bytes pin(16, 0x31), other(16, 0x42);
    const Bytes p15(15, 0x31), p17(17, 0x31);
    struct Case {
        const char* what;
        bool change;
        Bytes first, second;
        uint32_t ret;
        size_t commands;
    } cases[] = {
        {"15-byte PIN", false, p15, {}, COSRet::ARGUMENTBAD, 0},
        {"17-byte PIN", false, p17, {}, COSRet::ARGUMENTBAD, 0},
        {"wrong PIN", false, other, {}, COSRet::DEV_PIN_VERIFY_FAIL, 2},
        {"right PIN", false, pin, {}, COSRet::OK, 2},
        {"change with a 15-byte new PIN", true, pin, p15, COSRet::ARGUMENTBAD, 0},
        {"change with a 17-byte old PIN", true, p17, other, COSRet::ARGUMENTBAD, 0},
        {"change from the wrong PIN", true, other, pin, COSRet::DEV_PIN_VERIFY_FAIL, 2},
        {"change", true, pin, other, COSRet::OK, 2},
        {"the new PIN verifies", false, other, {}, COSRet::OK, 2},
    };
    // The rows depend on their order. The "change" row replaces the model's PIN, so the last row
    // verifies `other`.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t ret = c.change ? COSAPI_ChangePIN(ctx, nullptr, 0, c.first.data(), c.first.size(),
                                                         c.second.data(), c.second.size())
                                      : COSAPI_VerifyPIN(ctx, nullptr, 0, c.first.data(), c.first.size());
        EXPECT_EQ(ret, c.ret);
        const std::vector<Bytes> sent = Sent();
        ASSERT_EQ(sent.size(), c.commands);
        if (c.commands == 2) {
            EXPECT_EQ(sent[0], Bytes({0x21, 0x00, 0x00}));
            EXPECT_EQ(sent[1][0], c.change ? 0x2E : 0x2C);
            EXPECT_EQ(sent[1].size(), 3u + 32u);
        }
    }
    // A challenge of another length ends before the block.
    disk->model.challengeLen = 8;
    EXPECT_EQ(COSAPI_VerifyPIN(ctx, nullptr, 0, other.data(), other.size()), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(Sent().size(), 1u);
}

// The 32-byte block that carries the PINs is cleared once sent.
TEST_P(OstrelDiskFacade, PINBlocksCleared) {
    const Bytes pin(16, 0x31), other(16, 0x42);
    qvtest::WipeLog log;
    EXPECT_EQ(COSAPI_VerifyPIN(ctx, nullptr, 0, pin.data(), pin.size()), COSRet::OK);
    // Counts the logged wipes of 32 bytes after the verify. The change must add more on top of
    // these.
    const size_t afterVerify = log.CountOf(32);
    EXPECT_EQ(COSAPI_ChangePIN(ctx, nullptr, 0, pin.data(), pin.size(), other.data(), other.size()), COSRet::OK);
    // The block, and the command's own copy of it.
    EXPECT_GE(afterVerify, 1u) << "the verify block";
    EXPECT_GT(log.CountOf(32), afterVerify) << "and the change block";
}

TEST_P(OstrelDiskFacade, LockAndPassThrough) {
    // The lock command is 2D 00 00 alone; the 5 passed in does not appear in c2 or c3.
    EXPECT_EQ(ctx->instance->m_pDiskAPI->lockDisk(ctx->hDev, nullptr, 5), COSRet::OK);
    EXPECT_EQ(Sent(), std::vector<Bytes>{Bytes({0x2D, 0x00, 0x00})});
    EXPECT_TRUE(disk->model.locked);
    uint64_t size = 0;
    EXPECT_EQ(ctx->instance->m_pDiskAPI->getSectorSize(ctx->hDev, nullptr, &size), COSRet::NOT_SUPPORTED);

    unsigned char challenge[16];
    unsigned long length = sizeof(challenge);
    ASSERT_EQ(ctx->instance->m_pDevAPI->getChallenge(ctx->hDev, nullptr, challenge, &length), COSRet::OK);
    EXPECT_EQ(Bytes(challenge, challenge + length), disk->model.challenge);
    disk->model.challengeLen = 16;
    length = 15;
    // A buffer of 15 for the 16-byte challenge is refused, and the length is left as passed.
    EXPECT_EQ(ctx->instance->m_pDevAPI->getChallenge(ctx->hDev, nullptr, challenge, &length), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 15u);
    Sent();
    const unsigned char raw[3] = {0x05, 0x00, 0x00};
    unsigned long replyLen = 0;
    // A framed command set is refused, and a binary stream with no input is invalid. Neither sends
    // anything to the disk.
    EXPECT_EQ(COSAPI_SendCommandEx(ctx, nullptr, COSAPI_CMDSET_TYPE_FRAMED, raw, sizeof(raw), nullptr, &replyLen),
              COSRet::NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_SendCommandEx(ctx, nullptr, COSAPI_CMDSET_TYPE_BINSTREAM, nullptr, 0, nullptr, &replyLen),
              COSRet::BASEAPI_INVALID);
    EXPECT_TRUE(Sent().empty());
}

INSTANTIATE_TEST_SUITE_P(Disks, OstrelDiskFacade, ::testing::Values(250, 251));

// A failed switch to PC mode fails the connection.
TEST(OstrelDiskConnect, PCModeFailureFailsTheConnection) {
    for (_COSAPI_COSTYPE cos : {250, 251}) {
        SCOPED_TRACE(cos);
        OstrelDisk disk(cos);
        // Any status other than kOk to the PC-mode switch fails the connect, and no context is
        // handed out.
        disk.model.pcModeStatus = 0x05;
        const _COSAPI_ENUM_ELEMENT e = qvtest::FacadeElement(cos, "disk0");
        _COSAPIContext* ctx = nullptr;
        EXPECT_EQ(COSAPI_Connect(&e, nullptr, &ctx), COSRet::DEV_RUN_COMMAND_FAIL);
        EXPECT_EQ(ctx, nullptr);
    }
}

// 250: a poll started while an abort runs waits until the abort has returned.
TEST(OstrelDiskThreads, MassStoragePollWaitsForTheAbort) {
    OstrelDisk disk(250);
    const _COSAPI_ENUM_ELEMENT e = qvtest::FacadeElement(250, "disk0");
    _COSAPIContext* ctx = nullptr;
    ASSERT_EQ(COSAPI_Connect(&e, nullptr, &ctx), COSRet::OK);
    // Clearing the connect's own 04 00 00 means the log's first 04 is the abort's.
    disk.model.Clear();
    std::mutex m;
    std::condition_variable cv;
    bool abortArrived = false, release = false;
    // The abort's 04 command parks inside the peer until the test releases it, so the abort stays
    // mid-exchange.
    disk.model.onCommand = [&](uint8_t c1) {
        if (c1 != 0x04) return;
        std::unique_lock<std::mutex> lock(m);
        abortArrived = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    };
    std::atomic<bool> abortDone{false};
    std::thread aborter([&] {
        EXPECT_EQ(COSAPI_AbortFP(ctx, nullptr), COSRet::OK);
        abortDone = true;
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return abortArrived; });
    }
    std::atomic<bool> pollDone{false};
    std::thread poller([&] {
        _COSAPI_FPRecord r = Index(0);
        (void)COSAPI_GetEnrollFPState(ctx, nullptr, &r);
        pollDone = true;
    });
    // The poll cannot get past the running abort.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(pollDone.load());
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    aborter.join();
    EXPECT_TRUE(abortDone.load());
    poller.join();
    // The abort's 04 must come before the poll's 06, which shows the poll ran only after the abort
    // had returned.
    const std::vector<Bytes> sent = disk.model.Commands();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0], Bytes({0x04, 0x00, 0x00}));
    EXPECT_EQ(sent[1], Bytes({0x06, 0x00, 0x00}));
    EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COSRet::OK);
    EXPECT_TRUE(disk.Errors().empty());
}

// 251: an abort reply read by a waiting poll is queued; the abort takes it
// without a device read.
TEST(OstrelDiskThreads, MagicHeaderAbortReplyQueuedForTheAbort) {
    OstrelDisk disk(251);
    const _COSAPI_ENUM_ELEMENT e = qvtest::FacadeElement(251, "disk0");
    _COSAPIContext* ctx = nullptr;
    ASSERT_EQ(COSAPI_Connect(&e, nullptr, &ctx), COSRet::OK);
    // The poll's write: the abort's answer arrives first, then the poll's.
    disk.model.onCommand = [&](uint8_t c1) {
        // Each 06 write pushes an answer tagged 04 ahead of the poll's own answer. The poll must
        // read past it and set it aside.
        if (c1 == 0x06) disk.qx()->Push(massex::OstrelExAnswer(0x04, 0x00, {}));
    };
    _COSAPI_FPRecord r = Index(0);
    disk.model.states = {kWaiting};
    EXPECT_EQ(COSAPI_GetEnrollFPState(ctx, nullptr, &r), COSRet::DEV_WAITING);
    auto* fp = dynamic_cast<FPAPI_DiskQX206Ostrel*>(ctx->instance->m_pFPAPI);
    ASSERT_NE(fp, nullptr);
    // The poll still answers DEV_WAITING from its own reply, with the foreign 04 reply held in the
    // object's queue.
    EXPECT_EQ(fp->queued(), 1u);
    const size_t reads = disk.qx()->Reads();
    // The abort's own write still answers: drop it from the peer, then abort.
    disk.model.onCommand = nullptr;
    EXPECT_EQ(COSAPI_AbortFP(ctx, nullptr), COSRet::OK);
    // The abort takes the queued reply, so the read count is unchanged. Its own fresh answer stays
    // unread in the peer.
    EXPECT_EQ(disk.qx()->Reads(), reads);
    EXPECT_EQ(fp->queued(), 0u);
    EXPECT_EQ(disk.qx()->Queued(), 1u);  // the abort's fresh answer, never read
    EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COSRet::OK);
}

// 251: a disk that keeps answering other tags: the wait ends at the sender's
// budget and the queue keeps at most its cap.
class SteppedQX206 : public BaseAPIEx_DiskQX206 {
public:
    // Replaces the sender's clock with the test clock and sets the pause between polls to 0, so
    // the wait advances without sleeping.
    SteppedQX206() {
        qvtest::TestClock::Start(0, 1000);
        m_clock = qvtest::TestClock::Read;
        m_pollPauseMs = 0;
    }
};

TEST(OstrelDiskThreads, ForeignRepliesEndAtTheBudget) {
    FakeTransport fake(132, {"disk0"});
    qvtest::QX206Peer peer(fake);
    // Every write brings 200 replies tagged 04 and an empty own answer. The poll only ever sees
    // foreign tags.
    peer.SetHandler([&](const Bytes&) {
        for (int i = 0; i < 200; i++) peer.Push(massex::OstrelExAnswer(0x04, 0x00, {}));
        return Bytes();
    });
    void* handle = nullptr;
    const _DEVIO_ENUM_ELEMENT e = fake.Element("disk0");
    // Drives the object directly on a raw device connection, without the facade.
    ASSERT_EQ(DeviceIo_Connect_Ex(&e, nullptr, &handle), DevIoRet::OK);
    SteppedQX206 sender;
    FPAPI_DiskQX206Ostrel fp(&sender);
    _COSAPI_FPRecord r = Index(0);
    // The wait gives up with DEV_TIMEOUT. The queue holds exactly kMaxQueued replies, and the
    // reads stop short of all 200, which shows the sender's budget ended the wait.
    EXPECT_EQ(fp.getEnrollFPState(handle, nullptr, nullptr, &r), COSRet::DEV_TIMEOUT);
    EXPECT_EQ(fp.queued(), FPAPI_DiskQX206Ostrel::kMaxQueued);
    EXPECT_GT(peer.Reads(), FPAPI_DiskQX206Ostrel::kMaxQueued);
    EXPECT_LT(peer.Reads(), 200u);
    (void)DeviceIo_DisConnect_Ex(handle, nullptr);
}

}  // namespace
