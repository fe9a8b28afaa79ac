// Secure-disk and loader objects on their own senders: the Tulm version and
// disk-information parsers, the device-authentication key bounds, the serial
// bound, and the loader's file read.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_SimpleDisk.h"
#include "COSAPI/commands/BaseAPIEx_Tulm.h"
#include "COSAPI/device/DevAPI_FPDiskLoader.h"
#include "COSAPI/device/DevAPI_TulmDisk.h"
#include "fake_disk.h"

namespace {

using qvtest::FakeDisk;
using qvtest::disk::Bytes;

struct VersionRow {
    const char* text;
    uint32_t code;
    Bytes word;
};

const VersionRow kVersions[] = {
    {"QX-TULM-v1.23", COSRet::OK, {0x01, 0x00, 0x02, 0x03}},
    {"-v2.05", COSRet::OK, {0x02, 0x00, 0x00, 0x05}},
    {"a-vX-v1.23", COSRet::OK, {'X' - '0', 0x00, 'v' - '0', '1' - '0'}},  // the first "-v" counts
    {"no mark", COSRet::RECEIVE_DATA_INVALID, {}},
    // Mended: the text ends before the fifth character after "-v".
    {"-v1.2", COSRet::RECEIVE_DATA_INVALID, {}},
    {"abc-v", COSRet::RECEIVE_DATA_INVALID, {}},
    {"-", COSRet::RECEIVE_DATA_INVALID, {}},
    {"", COSRet::RECEIVE_DATA_INVALID, {}},
};

TEST(TulmDiskParsers, Version) {
    for (const VersionRow& row : kVersions) {
        SCOPED_TRACE(row.text);
        // An exact copy: a read past the text would be seen under ASan.
        const std::vector<unsigned char> text(row.text, row.text + strlen(row.text));
        unsigned char word[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        ASSERT_EQ(DevAPI_TulmDisk::parseVersion(text.empty() ? nullptr : text.data(), text.size(), word), row.code);
        if (row.code == COSRet::OK) {
            EXPECT_EQ(Bytes(word, word + 4), row.word);
        }
    }
}

TEST(TulmDiskParsers, DiskInfo) {
    Bytes reply = {0x01, 0x02, 0xFF, 0x7F};
    for (size_t i = 4; i < 48; i++) reply.push_back(static_cast<uint8_t>('A' + i % 26));
    _Tulm_DiskInfo record;
    memset(&record, 0x55, sizeof(record));
    ASSERT_EQ(DevAPI_TulmDisk::parseDiskInfo(reply.data(), 48, &record), COSRet::OK);
    EXPECT_EQ(record.usValue1, 0x0201);
    EXPECT_EQ(record.usValue2, 0x7FFF);
    EXPECT_EQ(std::string(record.szText1), std::string(reply.begin() + 4, reply.begin() + 12));
    EXPECT_EQ(std::string(record.szText2), std::string(reply.begin() + 12, reply.begin() + 28));
    EXPECT_EQ(std::string(record.szText3), std::string(reply.begin() + 28, reply.begin() + 48));

    _Tulm_DiskInfo untouched;
    memset(&untouched, 0x55, sizeof(untouched));
    const std::vector<unsigned char> shortReply(reply.begin(), reply.begin() + 47);
    EXPECT_EQ(DevAPI_TulmDisk::parseDiskInfo(shortReply.data(), shortReply.size(), &untouched),
              COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(untouched.usValue1, 0x5555);
    EXPECT_EQ(DevAPI_TulmDisk::parseDiskInfo(reply.data(), 48, nullptr), COSRet::ARGUMENTBAD);
}

// The Tulm object on its own sender against the fake disk.
class TulmDiskObject : public ::testing::Test {
protected:
    TulmDiskObject() : dev(17), obj(&sender) { dev.disk().SetCommandKey(qvtest::disk::kKeyB); }
    qvtest::FakeDiskDevice dev;
    BaseAPIEx_Tulm sender;
    DevAPI_TulmDisk obj;
};

// Mended: a key over 128 bytes would overflow the key block, one under 32
// would make AES-256 read past it. Both refused, nothing sent.
TEST_F(TulmDiskObject, DeviceAuthenticationKeyBounds) {
    const Bytes key(129, 0x42);
    EXPECT_EQ(obj.devAuth(dev.handle(), nullptr, key.data(), 31), COSRet::ARGUMENTBAD);
    EXPECT_EQ(obj.devAuth(dev.handle(), nullptr, key.data(), 129), COSRet::ARGUMENTBAD);
    EXPECT_EQ(obj.devAuth(dev.handle(), nullptr, nullptr, 32), COSRet::ARGUMENTBAD);
    EXPECT_TRUE(dev.transport().Sends().empty());
    // 128 bytes: the first 32 are the AES key.
    Bytes random(32);
    for (size_t i = 0; i < 32; i++) random[i] = static_cast<uint8_t>(i);
    dev.disk().SetRandom(random);
    Bytes long128(random.rbegin(), random.rend());
    long128.resize(128, 0x99);
    ASSERT_EQ(obj.devAuth(dev.handle(), nullptr, long128.data(), 128), COSRet::OK);
    const auto auth = dev.disk().EventsOf(FakeDisk::Event::DeviceAuth);
    ASSERT_EQ(auth.size(), 1u);
    EXPECT_TRUE(auth[0].authOk);
}

// The random read goes out even without an output; then the length is 32.
TEST_F(TulmDiskObject, RandomTwoCalls) {
    unsigned long len = 0;
    ASSERT_EQ(obj.genRandom(dev.handle(), nullptr, nullptr, &len), COSRet::OK);
    EXPECT_EQ(len, 32u);
    EXPECT_EQ(dev.disk().EventsOf(FakeDisk::Event::RandomRead).size(), 1u);
    unsigned char out[32];
    len = 31;
    EXPECT_EQ(obj.genRandom(dev.handle(), nullptr, out, &len), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(obj.genRandom(dev.handle(), nullptr, out, nullptr), COSRet::ARGUMENTBAD);
}

// A serial number of 32 bytes fills the field without a NUL; 33 are too many.
// A version without "-v" fails before the serial number is read.
TEST_F(TulmDiskObject, SerialAndVersionBounds) {
    FakeDisk& d = dev.disk();
    Bytes serial(32, 'S');
    d.SetCommandHandler(0x7E, [&](const qvtest::disk::Request&) { return FakeDisk::Reply{0, serial}; });
    std::string version = "v1.23";
    d.SetCommandHandler(0x7F, [&](const qvtest::disk::Request&) {
        return FakeDisk::Reply{0, Bytes(version.begin(), version.end())};
    });
    _COSAPI_DevInfo info;
    ASSERT_EQ(obj.getDeviceInfo(dev.handle(), nullptr, COSAPI_DEVINFO_SERIALNUMBER, &info), COSRet::OK);
    EXPECT_EQ(Bytes(info.pbSerialNumber, info.pbSerialNumber + 32), serial);
    serial.push_back('T');
    EXPECT_EQ(obj.getDeviceInfo(dev.handle(), nullptr, COSAPI_DEVINFO_SERIALNUMBER, &info), COSRet::BUFFER_TOO_SMALL);
    d.ClearEvents();
    EXPECT_EQ(obj.getDeviceInfo(dev.handle(), nullptr, COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_COSVERSION, &info),
              COSRet::RECEIVE_DATA_INVALID);
    const auto commands = d.EventsOf(FakeDisk::Event::Command);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].cmd, 0x7F);
}

// ---- the loader's file read ----------------------------------------------------

// A file that claims 100 bytes but gives back n of them, then nothing.
struct ShortFile {
    size_t size = 100;
    size_t gives = 0;
    size_t pos = 0;
    size_t reads = 0;
};

FILE* OpenShort(ShortFile* f) {
    cookie_io_functions_t io = {};
    io.read = [](void* c, char* buf, size_t n) -> ssize_t {
        auto* f = static_cast<ShortFile*>(c);
        f->reads++;
        const size_t left = f->pos < f->gives ? f->gives - f->pos : 0;
        const size_t k = n < left ? n : left;
        memset(buf, 'x', k);
        f->pos += k;
        return static_cast<ssize_t>(k);
    };
    io.seek = [](void* c, off64_t* offset, int whence) -> int {
        auto* f = static_cast<ShortFile*>(c);
        if (whence == SEEK_END) f->pos = f->size + *offset;
        else if (whence == SEEK_SET) f->pos = *offset;
        else f->pos += *offset;
        *offset = static_cast<off64_t>(f->pos);
        return 0;
    };
    return fopencookie(f, "r", io);
}

// Mended: a read that makes no progress ends the call.
TEST(FPDiskLoaderFile, ReadEndsWithoutProgress) {
    ShortFile sf;
    sf.gives = 40;
    FILE* f = OpenShort(&sf);
    ASSERT_NE(f, nullptr);
    uint64_t len = 0;
    ASSERT_EQ(DevAPI_FPDiskLoader::readFileData(f, nullptr, &len), COSRet::OK);
    EXPECT_EQ(len, 100u);
    std::vector<unsigned char> buf(100);
    len = 99;
    EXPECT_EQ(DevAPI_FPDiskLoader::readFileData(f, buf.data(), &len), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 100u);
    EXPECT_EQ(DevAPI_FPDiskLoader::readFileData(f, buf.data(), &len), COSRet::UNKOWN);
    EXPECT_LT(sf.reads, 10u);
    fclose(f);

    ShortFile whole;
    whole.gives = 100;
    f = OpenShort(&whole);
    len = 100;
    ASSERT_EQ(DevAPI_FPDiskLoader::readFileData(f, buf.data(), &len), COSRet::OK);
    EXPECT_EQ(buf, std::vector<unsigned char>(100, 'x'));
    fclose(f);
    EXPECT_EQ(DevAPI_FPDiskLoader::readFileData(nullptr, buf.data(), &len), COSRet::ARGUMENTBAD);
}

// Chunks and refusals of the loader on its own sender.
TEST(FPDiskLoaderObject, ChunksAndRefusals) {
    qvtest::FakeDiskDevice dev(28);
    std::vector<Bytes> cdbs;
    dev.disk().SetBlockHandler([&](const Bytes& cdb, bool write, const Bytes&, Bytes*) {
        if (write) cdbs.push_back(cdb);
        return true;
    });
    BaseAPIEx_SimpleDisk sender;
    DevAPI_FPDiskLoader obj(&sender);
    const Bytes image(0x8000, 0x5A);
    ASSERT_EQ(obj.downloadCOSFile(dev.handle(), nullptr, image.data(), image.size(), 0), COSRet::OK);
    ASSERT_EQ(cdbs.size(), 1u) << "exactly one chunk, no remainder";
    ASSERT_EQ(obj.downloadCOSFile(dev.handle(), nullptr, image.data(), 100, 0x1000), COSRet::OK);
    ASSERT_EQ(cdbs.size(), 2u);
    EXPECT_EQ(Bytes(cdbs[1].begin(), cdbs[1].begin() + 8), (Bytes{0xFC, 0xC5, 0x64, 0x00, 0x00, 0x10, 0x00, 0x00}));
    ASSERT_EQ(obj.downloadCOSFile(dev.handle(), nullptr, image.data(), 0, 0x1000), COSRet::OK);
    EXPECT_EQ(cdbs.size(), 2u);
    // Flash addresses past 32 bits would wrap: refused, nothing sent.
    EXPECT_EQ(obj.downloadCOSFile(dev.handle(), nullptr, image.data(), 0x10, 0xFFFFFFF8ul), COSRet::ARGUMENTBAD);
    // A null third image: nothing sent.
    EXPECT_EQ(obj.downloadCOS(dev.handle(), nullptr, image.data(), 16ul, 0ul, image.data(), 16ul, 0x100ul,
                              static_cast<const unsigned char*>(nullptr), 16ul, 0x200ul),
              COSRet::ARGUMENTBAD);
    EXPECT_EQ(cdbs.size(), 2u);
    DevAPI_FPDiskLoader none(nullptr);
    EXPECT_EQ(none.switchToUserCOS(dev.handle(), nullptr), COSRet::BASEAPI_INVALID);
}

}  // namespace
