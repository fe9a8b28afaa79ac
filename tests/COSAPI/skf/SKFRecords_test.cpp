// Records of the smart-key interface: replies into records and records into
// bodies, byte for byte, and the replies refused for their length.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/crypto/crypto_test_util.h"
#include "COSAPI/skf/SKFRecords.h"
#include "skf_peer.h"

namespace {

using cryptotest::Hex;
using qvtest::Bytes;

// Byte i holds i*7+3 cut to eight bits: 3, 10, 17, and so on. Because 7 is odd, no value repeats
// within 256 bytes, so a field read from a wrong offset shows up as a wrong byte.
Bytes RecordFill(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

// Copies every byte of the record, padding included, so comparing with a byte vector also pins
// sizeof(T) to that vector's length.
template <class T>
Bytes Raw(const T& record) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&record);
    return Bytes(p, p + sizeof(T));
}

TEST(SKFRecords, DeviceInformationAsItArrives) {
    // The reply is 300 bytes, 66 past the record, and the extra bytes must be ignored rather than
    // refused.
    Bytes reply = RecordFill(300);
    // ulTotalSpace: 00 00 04 00 stays in the device's byte order.
    reply[216] = 0x00;
    reply[217] = 0x00;
    reply[218] = 0x04;
    reply[219] = 0x00;
    _COSAPI_SKF_DevInfo info;
    ASSERT_EQ(SKF_ParseDevInfo(reply.data(), reply.size(), &info), COSRet::OK);
    // The whole record equals the first 234 reply bytes. So the parse is a straight copy with no
    // byte swapping, and the record is 234 bytes.
    EXPECT_EQ(Raw(info), Bytes(reply.begin(), reply.begin() + 234));
    EXPECT_EQ(memcmp(&info.ulTotalSpace, "\x00\x00\x04\x00", 4), 0);
    EXPECT_EQ(memcmp(&info.ulAlgSymCap, reply.data() + 200, 4), 0);
    EXPECT_EQ(info.abVersion1[0], reply[0]);
    EXPECT_EQ(info.szSerialNumber[0], reply[164]);
    EXPECT_EQ(info.bDevExt1, reply[230]);
    EXPECT_EQ(memcmp(&info.usDevExt4, reply.data() + 232, 2), 0);

    // 234 bytes exactly, and one short: refused, the record untouched.
    ASSERT_EQ(SKF_ParseDevInfo(reply.data(), 234, &info), COSRet::OK);
    _COSAPI_SKF_DevInfo kept;
    // Filled with 0xAA so that any byte a refused parse wrote would show in the comparison below.
    memset(&kept, 0xAA, sizeof(kept));
    EXPECT_EQ(SKF_ParseDevInfo(reply.data(), 233, &kept), COSRet::RECEIVE_DATA_INVALID);
    // A null reply of length 0 is refused as bad data, not as a bad argument; ARGUMENTBAD comes
    // from a null record.
    EXPECT_EQ(SKF_ParseDevInfo(nullptr, 0, &kept), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(Raw(kept), Bytes(sizeof(kept), 0xAA));
}

// Unlike the device information, these records take only a reply of their exact size: 3, 10 and 12
// bytes. One byte fewer or one more is refused, and the record keeps its prior bytes.
TEST(SKFRecords, FixedReplies) {
    struct Case {
        const char* what;
        Bytes reply;
        uint32_t ret;
    };
    {
        const Case cases[] = {
            {"three bytes", Hex("0A 05 01"), COSRet::OK},
            {"two", Hex("0A 05"), COSRet::RECEIVE_DATA_INVALID},
            {"four", Hex("0A 05 01 00"), COSRet::RECEIVE_DATA_INVALID},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // Preset to 11 22 33 so a refusal can be told from success; on success the three reply
            // bytes replace them as they are.
            _COSAPI_SKF_PinInfo info = {0x11, 0x22, 0x33};
            EXPECT_EQ(SKF_ParsePinInfo(c.reply.data(), c.reply.size(), &info), c.ret);
            EXPECT_EQ(Raw(info), c.ret == COSRet::OK ? c.reply : Hex("11 22 33"));
        }
    }
    {
        const Case cases[] = {
            {"ten bytes", Hex("12 34 56 78 9A BC 01 02 03 04"), COSRet::OK},
            {"nine", Hex("12 34 56 78 9A BC 01 02 03"), COSRet::RECEIVE_DATA_INVALID},
            {"eleven", Hex("12 34 56 78 9A BC 01 02 03 04 05"), COSRet::RECEIVE_DATA_INVALID},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            _COSAPI_SKF_AppOpenInfo info;
            memset(&info, 0xAA, sizeof(info));
            EXPECT_EQ(SKF_ParseAppOpenInfo(c.reply.data(), c.reply.size(), &info), c.ret);
            if (c.ret != COSRet::OK) {
                EXPECT_EQ(Raw(info), Bytes(sizeof(info), 0xAA));
                continue;
            }
            // Fields are read big-endian: 12 34 56 78 gives 0x12345678 on any host, unlike the raw
            // copy of the device information.
            EXPECT_EQ(info.ulOpenInfo, 0x12345678u);
            EXPECT_EQ(info.bOpenInfo1, 0x9A);
            EXPECT_EQ(info.bOpenInfo2, 0xBC);
            EXPECT_EQ(info.usOpenInfo1, 0x0102);
            EXPECT_EQ(info.usOpenInfo2, 0x0304);
        }
    }
    {
        const Case cases[] = {
            {"twelve bytes", Hex("00 00 10 00 00 00 00 10 00 00 00 11"), COSRet::OK},
            {"eleven", Hex("00 00 10 00 00 00 00 10 00 00 00"), COSRet::RECEIVE_DATA_INVALID},
            {"thirteen", Hex("00 00 10 00 00 00 00 10 00 00 00 11 00"), COSRet::RECEIVE_DATA_INVALID},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            _COSAPI_SKF_FileInfo info;
            memset(&info, 0xAA, sizeof(info));
            EXPECT_EQ(SKF_ParseFileInfo(c.reply.data(), c.reply.size(), &info), c.ret);
            if (c.ret != COSRet::OK) {
                EXPECT_EQ(Raw(info), Bytes(sizeof(info), 0xAA));
                continue;
            }
            // Three big-endian four-byte fields: 00 00 10 00 is 4096, then 0x10 and 0x11.
            EXPECT_EQ(info.ulFileSize, 4096u);
            EXPECT_EQ(info.ulReadRights, 0x10u);
            EXPECT_EQ(info.ulWriteRights, 0x11u);
        }
    }
    // A null record is refused.
    const Bytes three = Hex("01 02 03");
    // The record is checked before the length: three bytes are too short for device information,
    // yet a null record answers ARGUMENTBAD.
    EXPECT_EQ(SKF_ParsePinInfo(three.data(), 3, nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(SKF_ParseDevInfo(three.data(), 3, nullptr), COSRet::ARGUMENTBAD);
}

// The body is name 32, admin PIN 16, admin retries 4, user PIN 16, user retries 4, create rights
// 4, then E1, E2 and 01 02, with numbers big-endian.
TEST(SKFRecords, ApplicationBody) {
    Struct_cosAPPLICATIONINFO info;
    memset(&info, 0, sizeof(info));
    memcpy(info.szAppName, "APP", 3);
    info.szAppName[31] = 'Z';  // bytes after a terminator go out as they are
    memcpy(info.szAdminPin, "admin", 5);
    memcpy(info.szUserPin, "user", 4);
    info.ulAdminPinRetryCount = 10;
    info.ulUserPinRetryCount = 10;
    info.ulCreateFileRights = 0x10;
    info.bAppExtra1 = 0xE1;
    info.bAppExtra2 = 0xE2;
    info.usAppExtra3 = 0x0102;
    SecretBytes built = {0x99};  // appended behind what is there
    ASSERT_EQ(SKF_BuildAppInfo(info, built), COSRet::OK);
    Bytes body(built.begin(), built.end());
    // The byte already there plus the 80 of the body: the builder appends.
    ASSERT_EQ(body.size(), 1u + 80u);
    body.erase(body.begin());
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 32), Bytes(info.szAppName, info.szAppName + 32));
    EXPECT_EQ(Bytes(body.begin() + 32, body.begin() + 48), Bytes(info.szAdminPin, info.szAdminPin + 16));
    EXPECT_EQ(Bytes(body.begin() + 48, body.begin() + 52), Hex("00 00 00 0A"));
    EXPECT_EQ(Bytes(body.begin() + 52, body.begin() + 68), Bytes(info.szUserPin, info.szUserPin + 16));
    EXPECT_EQ(Bytes(body.begin() + 68, body.begin() + 72), Hex("00 00 00 0A"));
    EXPECT_EQ(Bytes(body.begin() + 72, body.begin() + 76), Hex("00 00 00 10"));
    EXPECT_EQ(Bytes(body.begin() + 76, body.end()), Hex("E1 E2 01 02"));
}

TEST(SKFRecords, FileBody) {
    _COSAPI_SKF_FileAttr attr;
    // Every byte starts as 0x5A, so the body shows exactly which record bytes are sent.
    memset(&attr, 0x5A, sizeof(attr));
    memcpy(attr.szFileName, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 32);  // full width, no terminator
    attr.ulFileSize = 4096;
    attr.ulReadRights = 0x10;
    attr.ulWriteRights = 0x11;
    Bytes body;
    ASSERT_EQ(SKF_BuildFileAttr(attr, body), COSRet::OK);
    ASSERT_EQ(body.size(), 44u);
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 32), Bytes(attr.szFileName, attr.szFileName + 32));
    EXPECT_EQ(Bytes(body.begin() + 32, body.end()), Hex("00 00 10 00 00 00 00 10 00 00 00 11"));

    // A shorter name: the bytes after it as the record holds them.
    memset(attr.szFileName, 0x5A, sizeof(attr.szFileName));
    memcpy(attr.szFileName, "f1", 3);
    body.clear();
    ASSERT_EQ(SKF_BuildFileAttr(attr, body), COSRet::OK);
    // The name goes out at its full 32 bytes, not cut at the terminator: 66 31 00, then the 0x5A
    // left behind.
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 4), Hex("66 31 00 5A"));
    EXPECT_EQ(body[31], 0x5A);
}

}  // namespace
