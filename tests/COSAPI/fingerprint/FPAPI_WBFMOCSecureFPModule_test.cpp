// The USB secure-connection modules (COS types 205, 206, 226) through the
// facade, over the fake transport and the module peer answering D1-D7 from
// scripts: certificate sizes, the handshake record and its length checks,
// protected replies, the link state, short replies, the secure slot list.
#include "COSAPI/fingerprint/FPAPI_WBFMOCSecureFPModule.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSAPI_Blob.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/fingerprint/WBFSecureDefaults.h"
#include "identity_records.h"
#include "secure_handshake.h"
#include "simmodule/storage_area.h"
#include "usb_module_fixture.h"

namespace {

using namespace fptest;
using qvtest::Bytes;
using qvtest::Counting;
namespace sim = qvtest::sim;

Bytes BlobBytes(const _COSAPI_DATA_BLOB* b) {
    return b == nullptr || b->data == nullptr ? Bytes() : Bytes(b->data, b->data + b->length);
}

class WBFSecureTest : public qvtest::UsbModuleTest {
protected:
    void OpenSecure(_COSAPI_COSTYPE cos = 205, _DEV_DEVTYPE dev = 116) {
        Make(cos, dev);
        storage = sim::StorageArea::InstallIn(module->table());
        for (uint8_t cmd = 0xD1; cmd <= 0xD7; cmd++) {
            module->table().SetHandler(cmd, [this](sim::State&, const sim::Request& r) {
                auto it = replies.find(r.cmd);
                return it == replies.end() ? sim::Reply::Status(0xFC) : sim::Reply::Ok(it->second);
            });
        }
        ASSERT_EQ(COSAPI_Connect(&element, nullptr, &ctx), COSRet::OK);
        host1 = Blob({0x01, 0x02, 0x03});
        host2 = Blob({0x04, 0x05});
        host = {host1, host2};
        Clear();
    }
    void TearDown() override {
        for (_COSAPI_DATA_BLOB* b : made) COSAPI_DataBlob_Free(&b);
        storage.reset();
        UsbModuleTest::TearDown();
    }
    _COSAPI_DATA_BLOB* Blob(const Bytes& bytes) {
        _COSAPI_DATA_BLOB* b = nullptr;
        EXPECT_EQ(COSAPI_DataBlob_New(&b), COSRet::OK);
        if (!bytes.empty()) {
            EXPECT_EQ(COSAPI_DataBlob_Set(b, bytes.data(), bytes.size()), COSRet::OK);
        }
        made.push_back(b);
        return b;
    }
    uint32_t Connect(_COSAPI_SDCP_Handshake_Device** device) {
        return COSAPI_SDCP_ConnectSecure(ctx, &call, &host, device);
    }
    // A handshake that succeeds: the link is up afterwards.
    void Link() {
        replies[0xD1] = HandshakeReply(1, 1);
        _COSAPI_SDCP_Handshake_Device* device = nullptr;
        ASSERT_EQ(Connect(&device), COSRet::OK);
        COSAPI_SDCP_Handshake_Device_Free(&device);
    }

    std::shared_ptr<sim::StorageArea> storage;
    std::map<uint8_t, Bytes> replies;
    std::vector<_COSAPI_DATA_BLOB*> made;
    _COSAPI_DATA_BLOB* host1 = nullptr;
    _COSAPI_DATA_BLOB* host2 = nullptr;
    _COSAPI_SDCP_Handshake_Host host{};
    _cosDeviceContext call{};
};

TEST_F(WBFSecureTest, CertificateSizesOnEveryRow) {
    for (auto row : {std::pair<_COSAPI_COSTYPE, _DEV_DEVTYPE>{205, 116}, {206, 117}, {226, 106}}) {
        OpenSecure(row.first, row.second);
        uint64_t a = 0, b = 0, c = 0;
        ASSERT_EQ(COSAPI_SDCP_GetCertSizes(ctx, &call, &a, &b, &c), COSRet::OK) << row.first;
        EXPECT_EQ(a, 3072u);
        EXPECT_EQ(b, 3072u);
        EXPECT_EQ(c, 3072u);
        EXPECT_EQ(COSAPI_SDCP_GetCertSizes(ctx, &call, &a, nullptr, &c), COSRet::ARGUMENTBAD);
        EXPECT_TRUE(fake->Sends().empty());
        Close();
    }
}

// A D1 reply of exactly L1 + L2 + 325 bytes: the ten blobs, the request the
// two host values one after the other, on the caller's context. One byte
// less: RECEIVE_DATA_INVALID, no record, and the link as it was.
TEST_F(WBFSecureTest, HandshakeRecordAndItsLengthCheck) {
    OpenSecure();
    replies[0xD1] = HandshakeReply(3, 0x0102);
    _COSAPI_SDCP_Handshake_Device* device = nullptr;
    ASSERT_EQ(Connect(&device), COSRet::OK);
    ASSERT_NE(device, nullptr);
    const _COSAPI_DATA_BLOB* blobs[10] = {device->var1,   device->var2,   device->cert1,  device->cert2,
                                          device->fix65a, device->fix65b, device->fix32a, device->fix64a,
                                          device->fix64b, device->fix32b};
    const uint64_t lengths[10] = {3, 0x0102, 967, 1114, 65, 65, 32, 64, 64, 32};
    for (int i = 0; i < 10; i++) EXPECT_EQ(blobs[i]->length, lengths[i]) << i;
    EXPECT_EQ(BlobBytes(device->var1), Counting(3, 0x10));
    EXPECT_EQ(BlobBytes(device->cert1),
              Bytes(std::begin(WBFSecureDefaults::kCA1Cert), std::end(WBFSecureDefaults::kCA1Cert)));
    EXPECT_EQ(BlobBytes(device->fix65a), Counting(65, 0x80));
    EXPECT_EQ(DataOf(0xD1), (std::vector<Bytes>{{0x01, 0x02, 0x03, 0x04, 0x05}}));
    EXPECT_EQ(Transfers()[0].raw.timeoutFlag, 0);
    COSAPI_SDCP_Handshake_Device_Free(&device);

    // A fresh connection: the short reply leaves it without a link.
    OpenSecure();
    Bytes shortReply = HandshakeReply(3, 0x0102);
    shortReply.pop_back();
    replies[0xD1] = shortReply;
    EXPECT_EQ(Connect(&device), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(device, nullptr);
    _COSAPI_DATA_BLOB* nonce = nullptr;
    EXPECT_EQ(COSAPI_SDCP_EnrollBegin(ctx, &call, &nonce), COSRet::DEV_STATE_INVALID);
    replies[0xD1] = Bytes();
    EXPECT_EQ(Connect(&device), COSRet::RECEIVE_DATA_INVALID);
    // A zero L1 is refused by the record.
    replies[0xD1] = HandshakeReply(0, 4);
    EXPECT_EQ(Connect(&device), COSRet::ARGUMENTBAD);
    EXPECT_EQ(device, nullptr);
}

// With protection on, the reply is unscrambled before it is cut: a reply
// scrambled here (block k XORed with the seed's hash applied k + 2 times)
// gives the record of the plain one; off, the same bytes are cut as they came.
TEST_F(WBFSecureTest, ProtectionUnscramblesTheReply) {
    OpenSecure();
    const Bytes plain = HandshakeReply(1, 1);
    Bytes scrambled = plain;
    uint8_t h[32];
    SHA256(WBFSecureDefaults::kUnscrambleSeed, sizeof(WBFSecureDefaults::kUnscrambleSeed), h);
    for (size_t at = 0; at < plain.size() - 32; at += 32) {
        uint8_t next[32];
        SHA256(h, 32, next);
        memcpy(h, next, 32);
        for (size_t i = 0; i < 32; i++) scrambled[at + i] ^= h[i];
    }
    ASSERT_NE(scrambled[0], plain[0]);

    ASSERT_EQ(COSAPI_SDCP_SetCertProtect(ctx, &call, true), COSRet::OK);
    replies[0xD1] = scrambled;
    _COSAPI_SDCP_Handshake_Device* device = nullptr;
    ASSERT_EQ(Connect(&device), COSRet::OK);
    EXPECT_EQ(BlobBytes(device->var1), Bytes{0x10});
    EXPECT_EQ(BlobBytes(device->var2), Bytes{0x22});
    EXPECT_EQ(BlobBytes(device->fix65a), Counting(65, 0x80));
    COSAPI_SDCP_Handshake_Device_Free(&device);

    ASSERT_EQ(COSAPI_SDCP_SetCertProtect(ctx, &call, false), COSRet::OK);
    replies[0xD1] = plain;
    ASSERT_EQ(Connect(&device), COSRet::OK);
    EXPECT_EQ(BlobBytes(device->fix65a), Counting(65, 0x80));
    COSAPI_SDCP_Handshake_Device_Free(&device);
    replies[0xD1] = scrambled;
    EXPECT_NE(Connect(&device), COSRet::OK) << "scrambled bytes taken as they came";
    EXPECT_EQ(device, nullptr);
}

// Before any handshake the link operations answer DEV_STATE_INVALID and send
// nothing; a refusal leaves the caller's output pointers as they were (a null
// one null, a held blob held, an unset one untouched). After one: short D2,
// D3 and D6 replies are refused and leave nothing with the caller; a failed
// identify_confirm leaves the blobs the caller holds.
TEST_F(WBFSecureTest, LinkStateAndShortReplies) {
    OpenSecure();
    _COSAPI_SDCP_Reconnect_Host rhost{Blob({0xAA})};
    _COSAPI_SDCP_Reconnect_Device* rdev = nullptr;
    _COSAPI_DATA_BLOB* const held = Blob({0x01});
    _COSAPI_DATA_BLOB* const unset = reinterpret_cast<_COSAPI_DATA_BLOB*>(0x1);  // never to be dereferenced
    _COSAPI_DATA_BLOB* nonce = held;
    _COSAPI_DATA_BLOB* id = unset;
    _COSAPI_DATA_BLOB* mac = held;
    _COSAPI_DATA_BLOB* commit = Blob({});
    EXPECT_EQ(COSAPI_SDCP_ReonnectSecure(ctx, &call, &rhost, &rdev), COSRet::DEV_STATE_INVALID);
    EXPECT_EQ(COSAPI_SDCP_EnrollBegin(ctx, &call, &nonce), COSRet::DEV_STATE_INVALID);
    EXPECT_EQ(nonce, held);
    nonce = unset;
    EXPECT_EQ(COSAPI_SDCP_EnrollBegin(ctx, &call, &nonce), COSRet::DEV_STATE_INVALID);
    EXPECT_EQ(nonce, unset);
    nonce = nullptr;
    EXPECT_EQ(COSAPI_SDCP_EnrollBegin(ctx, &call, &nonce), COSRet::DEV_STATE_INVALID);
    EXPECT_EQ(nonce, nullptr);
    EXPECT_EQ(COSAPI_SDCP_EnrollCommit(ctx, &call, commit), COSRet::DEV_STATE_INVALID);
    EXPECT_EQ(COSAPI_SDCP_IdentifyConfirm(ctx, &call, commit, &id, &mac), COSRet::DEV_STATE_INVALID);
    EXPECT_EQ(id, unset);
    EXPECT_EQ(mac, held);
    EXPECT_EQ(COSAPI_SDCP_IdentifyConfirm(ctx, &call, nullptr, &id, &mac), COSRet::ARGUMENTBAD);
    EXPECT_EQ(id, unset);
    EXPECT_EQ(mac, held);
    EXPECT_EQ(BlobBytes(held), Bytes{0x01});
    id = nullptr;
    mac = nullptr;
    EXPECT_EQ(COSAPI_SDCP_EnrollDiscard(ctx, &call), COSRet::OK);
    EXPECT_TRUE(fake->Sends().empty());

    Link();
    replies[0xD2] = Counting(31, 0);
    replies[0xD3] = Counting(31, 0);
    replies[0xD6] = Counting(63, 0);
    EXPECT_EQ(COSAPI_SDCP_ReonnectSecure(ctx, &call, &rhost, &rdev), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(rdev, nullptr);
    EXPECT_EQ(COSAPI_SDCP_EnrollBegin(ctx, &call, &nonce), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(nonce, nullptr);
    EXPECT_EQ(COSAPI_SDCP_IdentifyConfirm(ctx, &call, commit, &id, &mac), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(id, nullptr);
    EXPECT_EQ(mac, nullptr);

    // Long enough: the first 32 bytes, and id / MAC from 0-31 and 32-63.
    replies[0xD2] = Counting(40, 0);
    replies[0xD3] = Counting(32, 0x40);
    replies[0xD6] = Counting(64, 0x80);
    ASSERT_EQ(COSAPI_SDCP_ReonnectSecure(ctx, &call, &rhost, &rdev), COSRet::OK);
    EXPECT_EQ(BlobBytes(rdev->value), Counting(32, 0));
    COSAPI_SDCP_Reconnect_Device_Free(&rdev);
    ASSERT_EQ(COSAPI_SDCP_EnrollBegin(ctx, &call, &nonce), COSRet::OK);
    EXPECT_EQ(BlobBytes(nonce), Counting(32, 0x40));
    made.push_back(nonce);
    ASSERT_EQ(COSAPI_SDCP_IdentifyConfirm(ctx, &call, nonce, &id, &mac), COSRet::OK);
    EXPECT_EQ(BlobBytes(id), Counting(32, 0x80));
    EXPECT_EQ(BlobBytes(mac), Counting(32, 0xA0));
    EXPECT_EQ(DataOf(0xD6).back(), Counting(32, 0x40));

    // A module that refuses the confirmation: the blobs of the last one stay
    // with the caller.
    made.push_back(id);
    made.push_back(mac);
    _COSAPI_DATA_BLOB* const lastId = id;
    _COSAPI_DATA_BLOB* const lastMac = mac;
    replies.erase(0xD6);
    EXPECT_EQ(COSAPI_SDCP_IdentifyConfirm(ctx, &call, nonce, &id, &mac), COSRet::COMMAND_INVALID);
    EXPECT_EQ(id, lastId);
    EXPECT_EQ(mac, lastMac);
    EXPECT_EQ(BlobBytes(id), Counting(32, 0x80));

    // An empty blob commits as the bare command byte.
    replies[0xD4] = Bytes();
    ASSERT_EQ(COSAPI_SDCP_EnrollCommit(ctx, &call, commit), COSRet::OK);
    EXPECT_EQ(DataOf(0xD4), (std::vector<Bytes>{Bytes()}));
}

// The MAC blob cannot be made, for want of its record or of its bytes: the id
// blob stays in the caller's pointer with its bytes, and the caller's MAC
// pointer is not touched.
TEST_F(WBFSecureTest, IdentifyConfirmKeepsTheIdBlobWhenTheMacFails) {
    OpenSecure();
    Link();
    replies[0xD6] = Counting(64, 0x80);
    _COSAPI_DATA_BLOB* nonce = Blob({0x05});
    // The allocation refused: the second of its size in the call (the first
    // is the id blob's).
    static size_t refusedSize;
    static int seen;
    const struct {
        const char* what;
        size_t size;
    } cases[] = {
        {"MAC record", sizeof(_COSAPI_DATA_BLOB)},
        {"MAC bytes", 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        _COSAPI_DATA_BLOB* id = nullptr;
        _COSAPI_DATA_BLOB* const unset = reinterpret_cast<_COSAPI_DATA_BLOB*>(0x1);  // never to be dereferenced
        _COSAPI_DATA_BLOB* mac = unset;
        refusedSize = c.size;
        seen = 0;
        COSAPI_Inner_SetAllocHook([](size_t size) -> void* {
            if (size == refusedSize && ++seen == 2) return nullptr;
            return malloc(size);
        });
        const uint32_t ret = COSAPI_SDCP_IdentifyConfirm(ctx, &call, nonce, &id, &mac);
        COSAPI_Inner_SetAllocHook(nullptr);
        EXPECT_EQ(ret, COSRet::HOST_MEMORY);
        EXPECT_EQ(seen, 2);
        ASSERT_NE(id, nullptr);
        made.push_back(id);
        EXPECT_EQ(BlobBytes(id), Counting(32, 0x80));
        EXPECT_EQ(mac, unset);
    }
}

// An empty list asks only for the count: the first record is never read
// (the array ends at an unreadable page), and the needed count comes back.
TEST_F(WBFSecureTest, SecureSlotListWithNoRoomReadsNoRecord) {
    OpenSecure();
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* area = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    ASSERT_EQ(mprotect(static_cast<char*>(area) + page, page, PROT_NONE), 0);
    _COSAPI_FPRecord* const none = reinterpret_cast<_COSAPI_FPRecord*>(static_cast<char*>(area) + page);

    replies[0xD7] = {0x00, 0x01, 0x02, 0x03, 0x01};
    uint64_t count = 0;
    EXPECT_EQ(COSAPI_SDCP_GetSecureFPList(ctx, &call, 3, none, &count), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 3u);
    replies[0xD7] = Bytes(4, 0x00);
    count = 0;
    EXPECT_EQ(COSAPI_SDCP_GetSecureFPList(ctx, &call, 3, none, &count), COSRet::OK);
    EXPECT_EQ(count, 0u);
    munmap(area, 2 * page);
}

// The slot table 00 01 02 03 01: selector 3 lists slots 1, 2 and 4, 2 slot 2,
// 1 slots 1 and 4; 03 never counts. Count only, a short count, zeros, data mode.
TEST_F(WBFSecureTest, SecureSlotList) {
    OpenSecure();
    replies[0xD7] = {0x00, 0x01, 0x02, 0x03, 0x01};
    struct Case {
        _COSAPI_SDCP_SecureFingerType type;
        std::vector<uint64_t> slots;
    } cases[] = {{3, {1, 2, 4}}, {2, {2}}, {1, {1, 4}}};
    for (const Case& c : cases) {
        _COSAPI_FPRecord list[3] = {IndexRec(99), IndexRec(99), IndexRec(99)};
        uint64_t count = 3;
        ASSERT_EQ(COSAPI_SDCP_GetSecureFPList(ctx, &call, c.type, list, &count), COSRet::OK) << c.type;
        ASSERT_EQ(count, c.slots.size());
        for (size_t i = 0; i < c.slots.size(); i++) {
            EXPECT_EQ(list[i].type, COSAPI_FPDATA_INDEX);
            EXPECT_EQ(list[i].index, c.slots[i]);
        }
    }
    uint64_t count = 0;
    ASSERT_EQ(COSAPI_SDCP_GetSecureFPList(ctx, &call, 3, nullptr, &count), COSRet::OK);
    EXPECT_EQ(count, 3u);
    _COSAPI_FPRecord two[2] = {IndexRec(0), IndexRec(0)};
    count = 2;
    EXPECT_EQ(COSAPI_SDCP_GetSecureFPList(ctx, &call, 3, two, &count), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(COSAPI_SDCP_GetSecureFPList(ctx, &call, 4, two, &count), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(COSAPI_SDCP_GetSecureFPList(ctx, &call, 3, two, nullptr), COSRet::BASEAPI_INVALID);

    replies[0xD7] = Bytes(8, 0x00);
    count = 2;
    ASSERT_EQ(COSAPI_SDCP_GetSecureFPList(ctx, &call, 3, two, &count), COSRet::OK);
    EXPECT_EQ(count, 0u);

    // Data mode: the identity records of the slots, read from the storage area.
    replies[0xD7] = {0x00, 0x01, 0x02, 0x03, 0x01};
    Bytes stored(64, 0);
    stored[1] = 4, stored[3] = 3, stored[4] = 0xA, stored[5] = 0xB, stored[6] = 0xC;
    storage->SetRecord(4, stored);
    _COSAPI_FPRecord data[2] = {AskData(), AskData()};
    count = 2;
    ASSERT_EQ(COSAPI_SDCP_GetSecureFPList(ctx, &call, 1, data, &count), COSRet::OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(BytesOf(data[0]), IdentityRecord(1, kDefaultIdentity));
    EXPECT_EQ(BytesOf(data[1]), (Bytes{0x00, 0x04, 0xA, 0xB, 0xC}));
    EXPECT_EQ(DataOf(sim::CMD_STORAGE_READ).back(), (Bytes{0x00, 0x40, 0x01, 0x00}));
    COSAPI_FreeFPRecord(&data[0]);
    COSAPI_FreeFPRecord(&data[1]);
}

}  // namespace
