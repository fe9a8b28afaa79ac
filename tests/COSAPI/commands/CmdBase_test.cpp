// Framer and sender bases: context copies, the key block, the base framer
// answers and the CRC-16.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx.h"
#include "COSAPI/commands/CmdCryptParam.h"
#include "COSAPI/commands/CmdProtocal.h"

namespace {

bool AllZero(const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0) return false;
    return true;
}

TEST(BaseAPIExTest, ContextCopies) {
    _cosDeviceContext src;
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
    ASSERT_EQ(p.setSymmKey(2, 1, nullptr, 0, iv2.data(), 8), COSRet::OK);
    EXPECT_EQ(p.m_keyLen, 16u);
    EXPECT_EQ(memcmp(p.m_key, key.data(), 16), 0);
    EXPECT_EQ(p.m_ivLen, 8u);
    EXPECT_EQ(memcmp(p.m_iv, iv2.data(), 8), 0);
    EXPECT_EQ(p.m_algId, 2u);
    EXPECT_EQ(p.m_mode, 1u);
}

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

// A framer that keeps the base's sync answers.
class PlainFramer : public CmdProtocal {
public:
    uint32_t wrapCmd(const CmdCryptParam*, ProtocalParam*, const CmdSet*, unsigned char*, uint64_t*) override {
        return COSRet::CMDSET_UNSUPPORT;
    }
    uint32_t unwrapCmd(const CmdCryptParam*, ProtocalParam*, const unsigned char*, uint64_t, CmdSet*) override {
        return COSRet::CMDSET_UNSUPPORT;
    }
};

TEST(CmdProtocalTest, BaseHasNoSyncBytes) {
    PlainFramer f;
    uint64_t n = 0;
    const unsigned char b[4] = {0xEF, 0x01, 0xFF, 0xFF};
    EXPECT_EQ(f.getSyncByteLen(&n), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(f.checkSyncBytes(b, 4), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(f.checkSyncByte(0xEF, 0), COSRet::NOT_SUPPORTED);
    EXPECT_TRUE(f.getName().empty());
}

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
