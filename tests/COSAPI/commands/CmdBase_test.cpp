// Framer and sender bases: context copies, the key block, the base framer
// answers, the kind table, a frame read by the header-length hook and the
// CRC-16.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/commands/BaseAPIEx.h"
#include "COSAPI/commands/CmdCryptParam.h"
#include "COSAPI/commands/CmdProtocal.h"
#include "COSAPI/commands/CmdProtocal_SerialFPModule.h"
#include "COSAPI/commands/CmdProtocal_SerialLockFPModule.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "scripted_exchange.h"
#include "seam_guard.h"

namespace {

using Bytes = std::vector<unsigned char>;

// True when all n bytes at p are zero; used to check wiped or zeroed buffers.
bool AllZero(const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0) return false;
    return true;
}

// init_cosctx copies the whole structure, so its destination must equal the source byte for byte.
// init_devctx fills the other context type and is checked field by field. The destinations are
// prefilled with 0xAB so a byte left unwritten would show. A null source zeroes the destination,
// and a null destination is refused.
TEST(BaseAPIExTest, ContextCopies) {
    _cosDeviceContext src;
    // Zeroed first so the padding matches in the byte-for-byte comparison.
    memset(&src, 0, sizeof(src));
    src.requestCode = 5;
    src.serial.baudRate = 57600;
    src.serial.parity = 2;
    src.timeoutFlag = 1;
    src.timeoutMs = 300;
    src.extra3 = 0x12345678;
    src.reserved[15] = 0x77;

    _cosDeviceContext cos;
    memset(&cos, 0xAB, sizeof(cos));
    ASSERT_EQ(BaseAPIEx::init_cosctx(&src, &cos), COSRet::OK);
    EXPECT_EQ(memcmp(&cos, &src, sizeof(src)), 0);
    _deviceContext dev;
    memset(&dev, 0xAB, sizeof(dev));
    ASSERT_EQ(BaseAPIEx::init_devctx(&src, &dev), COSRet::OK);
    EXPECT_EQ(dev.requestCode, 5u);
    EXPECT_EQ(dev.serial.baudRate, 57600u);
    EXPECT_EQ(dev.serial.parity, 2);
    EXPECT_EQ(dev.timeoutFlag, 1);
    EXPECT_EQ(dev.timeoutMs, 300u);
    EXPECT_EQ(dev.extra3, 0x12345678u);
    EXPECT_EQ(dev.reserved[15], 0x77);

    memset(&cos, 0xAB, sizeof(cos));
    memset(&dev, 0xAB, sizeof(dev));
    ASSERT_EQ(BaseAPIEx::init_cosctx(nullptr, &cos), COSRet::OK);
    ASSERT_EQ(BaseAPIEx::init_devctx(nullptr, &dev), COSRet::OK);
    EXPECT_TRUE(AllZero(&cos, sizeof(cos)));
    EXPECT_TRUE(AllZero(&dev, sizeof(dev)));

    EXPECT_EQ(BaseAPIEx::init_cosctx(&src, nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(BaseAPIEx::init_devctx(&src, nullptr), COSRet::ARGUMENTBAD);
}

// The key and IV buffers start null and are allocated by the first setSymmKey. The SM4 and CBC
// constants are stored as 3 and 2.
TEST(CmdCryptParamTest, SetSymmKeyAllocatesAndStores) {
    std::vector<unsigned char> key(16, 0x11), iv(16, 0x22);
    CmdCryptParam p;
    EXPECT_EQ(p.m_key, nullptr);
    EXPECT_EQ(p.m_iv, nullptr);
    ASSERT_EQ(p.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, key.data(), 16, iv.data(), 16), COSRet::OK);
    ASSERT_NE(p.m_key, nullptr);
    ASSERT_NE(p.m_iv, nullptr);
    EXPECT_EQ(p.m_keyLen, 16u);
    EXPECT_EQ(p.m_ivLen, 16u);
    EXPECT_EQ(p.m_algId, 3u);
    EXPECT_EQ(p.m_mode, 2u);
    EXPECT_EQ(memcmp(p.m_key, key.data(), 16), 0);
    EXPECT_EQ(memcmp(p.m_iv, iv.data(), 16), 0);

    // A null key with an IV changes only the IV (and id and mode).
    std::vector<unsigned char> iv2(8, 0x33);
    // A null key with length 0 leaves the stored key as it was, while the IV, id and mode are
    // replaced.
    ASSERT_EQ(p.setSymmKey(2, 1, nullptr, 0, iv2.data(), 8), COSRet::OK);
    EXPECT_EQ(p.m_keyLen, 16u);
    EXPECT_EQ(memcmp(p.m_key, key.data(), 16), 0);
    EXPECT_EQ(p.m_ivLen, 8u);
    EXPECT_EQ(memcmp(p.m_iv, iv2.data(), 8), 0);
    EXPECT_EQ(p.m_algId, 2u);
    EXPECT_EQ(p.m_mode, 1u);
}

// 128 bytes is the limit for both key and IV. 129 is refused whether or not the buffers already
// exist, and the key length stays 0.
TEST(CmdCryptParamTest, SetSymmKeyRefusesMoreThan128Bytes) {
    std::vector<unsigned char> big(129, 0x44), key(16, 0x11);
    CmdCryptParam fresh;
    EXPECT_EQ(fresh.setSymmKey(3, 2, big.data(), 129, nullptr, 0), COSRet::DATA_LEN_ERROR);
    EXPECT_EQ(fresh.m_keyLen, 0u);

    CmdCryptParam withBuffers;
    ASSERT_EQ(withBuffers.allocKeyBuffers(), COSRet::OK);
    EXPECT_EQ(withBuffers.setSymmKey(3, 2, big.data(), 129, nullptr, 0), COSRet::DATA_LEN_ERROR);
    EXPECT_EQ(withBuffers.m_keyLen, 0u);

    // A refused IV keeps the key, id and mode stored before it.
    EXPECT_EQ(withBuffers.setSymmKey(3, 2, key.data(), 16, big.data(), 129), COSRet::DATA_LEN_ERROR);
    EXPECT_EQ(withBuffers.m_keyLen, 16u);
    EXPECT_EQ(withBuffers.m_ivLen, 0u);
    EXPECT_EQ(withBuffers.m_algId, 3u);
    EXPECT_EQ(withBuffers.m_mode, 2u);

    std::vector<unsigned char> max(128, 0x55);
    EXPECT_EQ(withBuffers.setSymmKey(3, 2, max.data(), 128, max.data(), 128), COSRet::OK);
    EXPECT_EQ(withBuffers.m_keyLen, 128u);
    EXPECT_EQ(withBuffers.m_ivLen, 128u);
}

// Switching a session key off wipes its bytes; the IV stays for the next key.
TEST(CmdCryptParamTest, ClearKeyWipesTheKeyAndKeepsTheIV) {
    std::vector<unsigned char> key(16, 0x11), iv(16, 0x22);
    CmdCryptParam p;
    ASSERT_EQ(p.setSymmKey(3, 2, key.data(), 16, iv.data(), 16), COSRet::OK);
    // clearKey zeroes the whole key buffer and sets its length to 0, but keeps the buffer
    // allocated.
    p.clearKey();
    EXPECT_EQ(p.m_keyLen, 0u);
    ASSERT_NE(p.m_key, nullptr);
    EXPECT_TRUE(AllZero(p.m_key, CMDCRYPT_BUFFER_SIZE));
    EXPECT_EQ(p.m_ivLen, 16u);
    EXPECT_EQ(memcmp(p.m_iv, iv.data(), 16), 0);

    CmdCryptParam none;
    none.clearKey();  // no buffers yet: nothing to wipe
    EXPECT_EQ(none.m_key, nullptr);
    EXPECT_EQ(none.m_keyLen, 0u);
}

// The key and IV buffers go through the library's secret clear: the key's
// at clearKey, both as the block goes.
using CryptParamClear = std::pair<const void*, size_t>;
// Global because the hook is a plain function pointer; RecordCryptParamClear records only while a
// test has pointed this at its vector.
std::vector<CryptParamClear>* g_cryptParamClears = nullptr;
void RecordCryptParamClear(const void* p, size_t n) {
    if (g_cryptParamClears != nullptr) g_cryptParamClears->push_back({p, n});
}

TEST(CmdCryptParamTest, KeyAndIvGoThroughTheSecretClear) {
    std::vector<unsigned char> key(16, 0x11), iv(16, 0x22);
    std::vector<CryptParamClear> cleared;
    const void* keyAt = nullptr;
    const void* ivAt = nullptr;
    g_cryptParamClears = &cleared;
    // The guard removes the hook and the vector on every exit, including an ASSERT that returns
    // early.
    CommUtil_SetSecretWipeHook(&RecordCryptParamClear);
    qvtest::SeamGuard reset([] {
        CommUtil_SetSecretWipeHook(nullptr);
        g_cryptParamClears = nullptr;
    });
    {
        CmdCryptParam p;
        ASSERT_EQ(p.setSymmKey(3, 2, key.data(), 16, iv.data(), 16), COSRet::OK);
        keyAt = p.m_key;
        ivAt = p.m_iv;
        p.clearKey();
        // clearKey wipes only the key buffer, over its full CMDCRYPT_BUFFER_SIZE bytes.
        EXPECT_EQ(cleared, (std::vector<CryptParamClear>{{keyAt, CMDCRYPT_BUFFER_SIZE}}));
        cleared.clear();
    }
    // When p goes out of scope, the key and IV buffers are each wiped once more through the hook,
    // over their full size.
    EXPECT_EQ(std::count(cleared.begin(), cleared.end(), CryptParamClear{keyAt, CMDCRYPT_BUFFER_SIZE}), 1);
    EXPECT_EQ(std::count(cleared.begin(), cleared.end(), CryptParamClear{ivAt, CMDCRYPT_BUFFER_SIZE}), 1);
}

// A framer that keeps the base's sync answers.
class PlainFramer : public CmdProtocal {
public:
    // Overrides only the two required steps, so every other answer below comes from the
    // CmdProtocal base.
    uint32_t wrapCmd(const CmdCryptParam*, ProtocalParam*, const CmdSet*, unsigned char*, uint64_t*) override {
        return COSRet::CMDSET_UNSUPPORT;
    }
    uint32_t unwrapCmd(const CmdCryptParam*, ProtocalParam*, const unsigned char*, uint64_t, CmdSet*) override {
        return COSRet::CMDSET_UNSUPPORT;
    }
};

// The base framer answers NOT_SUPPORTED for every sync and header query and has an empty name.
TEST(CmdProtocalTest, BaseHasNoSyncBytes) {
    PlainFramer f;
    uint64_t n = 0;
    const unsigned char b[4] = {0xEF, 0x01, 0xFF, 0xFF};
    EXPECT_EQ(f.getSyncByteLen(&n), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(f.checkSyncBytes(b, 4), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(f.checkSyncByte(0xEF, 0), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(f.getHeaderLen(&n), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(f.getLenAfterHeader(b, 4, &n), COSRet::NOT_SUPPORTED);
    EXPECT_TRUE(f.getName().empty());
}

// A framer of two kinds through the kind table; the steps record their calls.
class TableFramer : public CmdProtocalKinds<TableFramer> {
public:
    // Defined after kKinds, because the base takes the table's size from its array type.
    TableFramer();

    // Each step appends its name, so a test can check which steps ran and in what order.
    std::vector<std::string> calls;

    // Header: a sync byte 7E, then the number of bytes that follow (one byte).
    uint32_t getHeaderLen(uint64_t* length) override {
        *length = 2;
        return COSRet::OK;
    }
    // FF refuses the header. FE announces CMDSET_INDATA_SIZE bytes, more than a frame buffer can
    // hold. Any other value is the count of bytes that follow.
    uint32_t getLenAfterHeader(const unsigned char* header, uint64_t, uint64_t* rest) override {
        if (header[1] == 0xFF) return COSRet::RECEIVE_DATA_INVALID;
        *rest = header[1] == 0xFE ? CMDSET_INDATA_SIZE : header[1];
        return COSRet::OK;
    }
    uint32_t getSyncByteLen(uint64_t* count) override {
        *count = 1;
        return COSRet::OK;
    }

private:
    static const Kind kKinds[];

    // A's steps succeed and B's steps fail, so a test can tell both the routing and the propagated
    // result.
    uint32_t wrapA(const CmdCryptParam*, ProtocalParam*, const CmdSet*, unsigned char*, uint64_t*) {
        calls.push_back("wrap A");
        return COSRet::OK;
    }
    uint32_t unwrapA(const CmdCryptParam*, ProtocalParam*, const unsigned char*, uint64_t, CmdSet*) {
        calls.push_back("unwrap A");
        return COSRet::OK;
    }
    uint32_t wrapB(const CmdCryptParam*, ProtocalParam*, const CmdSet*, unsigned char*, uint64_t*) {
        calls.push_back("wrap B");
        return COSRet::DATA_LEN_ERROR;
    }
    uint32_t unwrapB(const CmdCryptParam*, ProtocalParam*, const unsigned char*, uint64_t, CmdSet*) {
        calls.push_back("unwrap B");
        return COSRet::RECEIVE_DATA_INVALID;
    }
};

// SModule goes to the A steps and BinStream to the B steps. Any other kind is unsupported.
const TableFramer::Kind TableFramer::kKinds[] = {
    {CmdKind::SModule, &TableFramer::wrapA, &TableFramer::unwrapA},
    {CmdKind::BinStream, &TableFramer::wrapB, &TableFramer::unwrapB},
};

// After the table, whose size the base takes from its type.
TableFramer::TableFramer() : CmdProtocalKinds(kKinds) {}

// An unlisted kind gives CMDSET_UNSUPPORT and a null command gives ARGUMENTBAD, neither calling
// any step.
TEST(CmdProtocalTest, KindTableDispatches) {
    TableFramer f;
    CmdSet_SModule a;
    CmdSet_BinStream b;
    CmdSet_UKeyEx other;
    uint64_t len = 0;
    EXPECT_EQ(f.wrapCmd(nullptr, nullptr, &a, nullptr, &len), COSRet::OK);
    EXPECT_EQ(f.unwrapCmd(nullptr, nullptr, nullptr, 0, &a), COSRet::OK);
    EXPECT_EQ(f.wrapCmd(nullptr, nullptr, &b, nullptr, &len), COSRet::DATA_LEN_ERROR);
    EXPECT_EQ(f.unwrapCmd(nullptr, nullptr, nullptr, 0, &b), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(f.calls, (std::vector<std::string>{"wrap A", "unwrap A", "wrap B", "unwrap B"}));

    f.calls.clear();
    EXPECT_EQ(f.wrapCmd(nullptr, nullptr, &other, nullptr, &len), COSRet::CMDSET_UNSUPPORT);
    EXPECT_EQ(f.unwrapCmd(nullptr, nullptr, nullptr, 0, &other), COSRet::CMDSET_UNSUPPORT);
    EXPECT_EQ(f.wrapCmd(nullptr, nullptr, nullptr, nullptr, &len), COSRet::ARGUMENTBAD);
    EXPECT_EQ(f.unwrapCmd(nullptr, nullptr, nullptr, 0, nullptr), COSRet::ARGUMENTBAD);
    EXPECT_TRUE(f.calls.empty());
}

// A sender that reads one frame of the table framer the way every
// length-prefixed sender does: sync bytes, then the rest by the framer's word.
class HeaderSender : public BaseAPIEx {
public:
    // The sender owns its framer through m_pCmdProtocal, which the read helpers consult for the
    // sync and header lengths.
    HeaderSender() { m_pCmdProtocal.reset(new TableFramer()); }
    // For 7E 03 1 2 3 9 it reads 1 sync byte, then 1 more header byte (a header of 2 minus 1
    // sync), then the 3 announced bytes. The total is 5 and the trailing 9 is never asked for.
    uint32_t read(void* hDev, _cosDeviceContext* ctx, CmdSet* reply, uint64_t* total) {
        ReplyRead frame;
        uint32_t ret = startRead(ctx, reply, &frame);
        if (ret != COSRet::OK) return ret;
        ret = readExact(hDev, &frame, frame.buf(), frame.syncLen());
        if (ret != COSRet::OK) return ret;
        return readRestOfFrame(hDev, &frame, frame.syncLen(), total);
    }
};

TEST(BaseAPIExTest, ReadsAsManyBytesAsTheFramerSaysFollowTheHeader) {
    struct Case {
        Bytes stream;
        uint32_t want;
        uint64_t total;
        std::vector<size_t> reads;  // sizes asked of the device
    };
    const Case cases[] = {
        {{0x7E, 0x03, 1, 2, 3, 9}, COSRet::OK, 5, {1, 1, 3}},
        {{0x7E, 0x00}, COSRet::OK, 2, {1, 1}},
        // The framer refuses the header: nothing more is read.
        {{0x7E, 0xFF, 1, 2}, COSRet::RECEIVE_DATA_INVALID, 0, {1, 1}},
        // More than the frame buffer holds: refused before it is read.
        {{0x7E, 0xFE, 1, 2}, COSRet::RECEIVE_DATA_INVALID, 0, {1, 1}},
        // Fewer bytes than announced.
        {{0x7E, 0x04, 1}, COSRet::DEV_TIMEOUT, 0, {1, 1, 4}},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("row " + std::to_string(row++));
        // Stream mode serves the pushed bytes to reads of any size.
        qvtest::ScriptedExchange dev(101, qvtest::ScriptedExchange::Mode::Stream);
        dev.Push(c.stream);
        HeaderSender sender;
        _cosDeviceContext ctx;
        memset(&ctx, 0, sizeof(ctx));
        // A short timeout lets the last row, which announces 4 bytes but has 1, end in DEV_TIMEOUT
        // without a long wait.
        ctx.timeoutFlag = 1;
        ctx.timeoutMs = 50;
        CmdSet_BinStream reply;
        uint64_t total = 0;
        EXPECT_EQ(sender.read(dev.handle(), &ctx, &reply, &total), c.want);
        EXPECT_EQ(total, c.total);
        EXPECT_EQ(dev.ReadSizes(), c.reads);
        EXPECT_TRUE(dev.Done());
    }
}

// The serial framers' header hook: header length, and what a received header
// says follows it (module frame: body and CRC; lock packet: P, at least the
// two check bytes).
TEST(CmdProtocalTest, SerialFramersTellWhatFollowsAHeader) {
    // In the module rows, the last two header bytes give the body length big-endian, plus 2 for
    // the CRC: 00 01 gives 3 and FF FF gives 0x10001. The lock packet's last two bytes are its
    // count as is, and less than 2 is refused. A header one byte short of 8 or 9 is refused by
    // either framer.
    CmdProtocal_SerialFPModule module;
    CmdProtocal_SerialLockFPModule lock;
    struct Case {
        CmdProtocal* framer;
        Bytes header;
        uint32_t want;
        uint64_t rest;
    };
    const Case cases[] = {
        {&module, {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01}, COSRet::OK, 3},
        {&module, {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x01, 0xFF, 0xFF}, COSRet::OK, 0x10001},
        {&module, {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00}, COSRet::RECEIVE_DATA_INVALID, 0},
        {&lock, {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x03}, COSRet::OK, 3},
        {&lock, {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x02}, COSRet::OK, 2},
        {&lock, {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x01}, COSRet::RECEIVE_DATA_INVALID, 0},
        {&lock, {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00}, COSRet::RECEIVE_DATA_INVALID, 0},
    };
    uint64_t headerLen = 0;
    ASSERT_EQ(module.getHeaderLen(&headerLen), COSRet::OK);
    EXPECT_EQ(headerLen, 8u);
    ASSERT_EQ(lock.getHeaderLen(&headerLen), COSRet::OK);
    EXPECT_EQ(headerLen, 9u);
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("row " + std::to_string(row++));
        uint64_t rest = 0;
        EXPECT_EQ(c.framer->getLenAfterHeader(c.header.data(), c.header.size(), &rest), c.want);
        EXPECT_EQ(rest, c.rest);
    }
}

// 0x2189 is the CRC-16/KERMIT check value for "123456789". A zero byte and empty input both give
// 0, which shows a start value of 0 and no final XOR.
TEST(CmdProtocalTest, Crc16Kermit) {
    const char digits[] = "123456789";
    EXPECT_EQ(CmdProtocal::crc16_calc(reinterpret_cast<const unsigned char*>(digits), 9), 0x2189);
    const unsigned char f2 = 0xF2, b1 = 0xB1, zero = 0x00;
    EXPECT_EQ(CmdProtocal::crc16_calc(&f2, 1), 0xD49D);
    EXPECT_EQ(CmdProtocal::crc16_calc(&b1, 1), 0xA402);
    EXPECT_EQ(CmdProtocal::crc16_calc(&zero, 1), 0x0000);
    EXPECT_EQ(CmdProtocal::crc16_calc(&zero, 0), 0x0000);
}

}  // namespace
