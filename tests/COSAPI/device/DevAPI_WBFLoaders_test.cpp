// The two USB module loaders through the facade, over the fake transport and
// the module peer playing the loader: hex-text lines and summed blocks,
// device information, erase, pass-through and the Cores of their COS types.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_WBFKey.h"
#include "COSAPI/device/DevAPI_WBFFPLoader.h"
#include "COSAPI/device/DevAPI_WBFFPLoader2.h"
#include "fake_transport.h"
#include "module_peer.h"
#include "progress_log.h"
#include "simmodule/usb_loaders.h"
#include "wbf_packet.h"

namespace {

using qvtest::AppendPercent;
using qvtest::Bytes;
using qvtest::FakeTransport;
using qvtest::ModulePeer;
using qvtest::sim::BlockApduLoader;
using qvtest::sim::HexLineLoader;
using qvtest::wbf::Tagged;

const char kLoaderDevice[] = "wbf-loader";

// One loader connection at the device type of its COS type.
class LoaderConnection {
public:
    // The fake transport is built for the given device type with the single loader device, and the
    // peer is built over it. fake is declared before peer, so it is fully built when peer(fake)
    // runs. The element is zeroed first, so devName (copied after) stays terminated and every
    // other field is zero.
    LoaderConnection(_COSAPI_COSTYPE cosType, _DEV_DEVTYPE devType) : fake(devType, {kLoaderDevice}), peer(fake) {
        memset(&element, 0, sizeof(element));
        element.cosType = cosType;
        strcpy(element.devName, kLoaderDevice);
    }
    // Disconnects only when Connect has set ctx, so each connection is released when its fixture
    // or loop iteration ends.
    ~LoaderConnection() {
        if (ctx != nullptr) COSAPI_DisConnect(ctx, nullptr);
    }
    // Returns the facade's code unchecked; the fixtures assert COSRet::OK before any test body
    // uses ctx.
    uint32_t Connect() { return COSAPI_Connect(&element, nullptr, &ctx); }

    // Keeps only the written packets, in order, and drops the reads, so expectations compare
    // exactly what the host sent.
    std::vector<Bytes> Writes() const {
        std::vector<Bytes> out;
        for (const auto& t : fake.Sends())
            if (t.direction == DEVIO_DIRECTION_WRITE) out.push_back(t.sent);
        return out;
    }

    FakeTransport fake;
    ModulePeer peer;
    _COSAPI_ENUM_ELEMENT element;
    _COSAPIContext* ctx = nullptr;
};

// ---- hex-text loader (103) --------------------------------------------------------

class WBFHexLoaderTest : public ::testing::Test {
protected:
    // Installs the hex-line model before connecting, then clears the transfer log so each test
    // sees only its own traffic.
    void SetUp() override {
        conn.peer.SetModel(kLoaderDevice, loader);
        ASSERT_EQ(conn.Connect(), COSRet::OK);
        conn.fake.ClearTransfers();
    }
    // Passes the text as raw bytes with its exact length, so an embedded NUL still reaches the
    // loader; AppendPercent records every reported percentage in progress.
    uint32_t Update(const std::string& image) {
        return COSAPI_FPModule_UpdateCOS(conn.ctx, nullptr, reinterpret_cast<const unsigned char*>(image.data()),
                                         image.size(), AppendPercent, &progress);
    }

    LoaderConnection conn{103, 76};
    std::shared_ptr<HexLineLoader> loader = std::make_shared<HexLineLoader>();
    std::vector<unsigned long> progress;
};

// The image is 7 bytes. The expected 85 is 600/7 truncated, the share covered by "A0B1\r\n", and
// the empty line after it ends the update at 100. The single write is the two decoded bytes in the
// tagged packet.
TEST_F(WBFHexLoaderTest, OneLineThenEmptyLine) {
    ASSERT_EQ(Update("A0B1\r\n\n"), COSRet::OK);
    EXPECT_EQ(loader->Get().lines, (std::vector<Bytes>{{0xA0, 0xB1}}));
    EXPECT_EQ(conn.Writes(), (std::vector<Bytes>{Tagged({0xA0, 0xB1})}));
    EXPECT_EQ(progress, (std::vector<unsigned long>{0, 85, 100}));
}

// The NUL case is built with an explicit length of 6 so the bytes after "01\n" survive, yet
// nothing after the NUL is sent. A leading empty line ends the update at once with nothing loaded,
// as an empty image does. Upper- and lower-case digits decode alike.
TEST_F(WBFHexLoaderTest, ImageShapes) {
    struct Case {
        std::string image;
        uint32_t ret;
        std::vector<Bytes> lines;
    } cases[] = {
        {"0102\nA0b1c2\n", COSRet::OK, {{0x01, 0x02}, {0xA0, 0xB1, 0xC2}}},
        {"0102\nA0B1", COSRet::OK, {{0x01, 0x02}}},                  // last line without line feed
        {"0102\r\n\r\n", COSRet::ARGUMENTBAD, {{0x01, 0x02}}},       // a line of only a carriage return
        {"0102\nABC\n0304\n", COSRet::ARGUMENTBAD, {{0x01, 0x02}}},  // odd digit count
        {"01\nZZ\n", COSRet::ARGUMENTBAD, {{0x01}}},                 // no hex digit
        {std::string("01\n\0"
                     "02\n",
                     6),
         COSRet::OK,
         {{0x01}}},                    // NUL ends the search
        {"\n0102\n", COSRet::OK, {}},  // empty first line
        {"", COSRet::OK, {}},
    };
    // Each case starts from an empty line log and empty progress, and SCOPED_TRACE prints the case
    // index. A refused image stops short of 100 with the lines before the bad one already sent, as
    // 0102 is before the lone carriage return.
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        loader->Update([](HexLineLoader::State& s) { s.lines.clear(); });
        progress.clear();
        EXPECT_EQ(Update(c.image), c.ret);
        EXPECT_EQ(loader->Get().lines, c.lines);
        if (c.ret == COSRet::OK) EXPECT_EQ(progress.back(), 100u);
        else EXPECT_NE(progress.back(), 100u);
    }
}

// failAt counts lines from zero, so the second line gets status 0xE9, reported as
// DEV_STORAGE_ERROR, and the third is never sent. The first line takes 3 of the 10 image bytes,
// hence 30, and nothing is reported after the failure.
TEST_F(WBFHexLoaderTest, FailureStatusStopsAtThatLine) {
    loader->Update([](HexLineLoader::State& s) {
        s.failAt = 1;
        s.failStatus = 0xE9;
    });
    EXPECT_EQ(Update("01\n02\n03\n\n"), COSRet::DEV_STORAGE_ERROR);
    EXPECT_EQ(loader->Get().lines, (std::vector<Bytes>{{0x01}, {0x02}}));
    EXPECT_EQ(progress, (std::vector<unsigned long>{0, 30}));
}

// A reply without byte 8 has no status to map.
TEST_F(WBFHexLoaderTest, ShortReplyRefused) {
    // shortAt = 0 truncates the reply to the first line; the update returns at once, so the second
    // line is never sent.
    loader->Update([](HexLineLoader::State& s) { s.shortAt = 0; });
    EXPECT_EQ(Update("01\n02\n"), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(loader->Get().lines.size(), 1u);
}

// The line buffer holds 2048 characters: a longer line is refused before it is sent.
TEST_F(WBFHexLoaderTest, OverlongLineRefusedBeforeSending) {
    // 2048 hex characters fill the buffer exactly and decode to 1024 bytes; one character more is
    // refused with nothing sent.
    const std::string longest(2048, 'A');
    ASSERT_EQ(Update(longest + "\n"), COSRet::OK);
    ASSERT_EQ(loader->Get().lines.size(), 1u);
    EXPECT_EQ(loader->Get().lines[0].size(), 1024u);

    loader->Update([](HexLineLoader::State& s) { s.lines.clear(); });
    conn.fake.ClearTransfers();
    EXPECT_EQ(Update(std::string(2049, 'A') + "\n"), COSRet::BUFFER_TOO_SMALL);
    EXPECT_TRUE(conn.fake.Sends().empty());
    // A valid line is sent before a later overlong one is refused, so the log, cleared above, ends
    // with only the 01 line.
    EXPECT_EQ(Update("01\n" + std::string(2050, 'A') + "\n"), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(loader->Get().lines.size(), 1u);
}

// The COS type is answered with no transfer at all, while module version and erase are not offered
// by this loader.
TEST_F(WBFHexLoaderTest, DeviceInformationAndPassThrough) {
    _COSAPI_DevInfo info;
    EXPECT_EQ(COSAPI_GetDeviceInfo(conn.ctx, nullptr, COSAPI_DEVINFO_COSTYPE, &info), COSRet::OK);
    EXPECT_EQ(COSAPI_GetDeviceInfo(conn.ctx, nullptr, COSAPI_DEVINFO_MODULEVERSION, &info), COSRet::NOT_SUPPORTED);
    EXPECT_TRUE(conn.fake.Sends().empty());
    EXPECT_EQ(COSAPI_FPModule_ClearCOS(conn.ctx, nullptr), COSRet::NOT_SUPPORTED);

    // Type 1 (and sendCommand): a module frame that the framer completes with
    // its CRC, the reply without its CRC; type 2: raw bytes in the packet.
    const Bytes frame = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA1};
    // status is the peer's reply as an encoded frame: SendCommand returns it without its last two
    // bytes, BINSTREAM returns it whole.
    const Bytes status = qvtest::EncodeFrame({0x00});
    unsigned char out[64];
    unsigned long outLen = sizeof(out);
    ASSERT_EQ(COSAPI_SendCommand(conn.ctx, nullptr, frame.data(), frame.size(), out, &outLen), COSRet::OK);
    EXPECT_EQ(Bytes(out, out + outLen), Bytes(status.begin(), status.end() - 2));
    outLen = sizeof(out);
    ASSERT_EQ(
        COSAPI_SendCommandEx(conn.ctx, nullptr, COSAPI_CMDSET_TYPE_BINSTREAM, frame.data(), frame.size(), out, &outLen),
        COSRet::OK);
    EXPECT_EQ(Bytes(out, out + outLen), status);
    // The unsupported type writes nothing, so the log below holds just the two earlier packets.
    EXPECT_EQ(
        COSAPI_SendCommandEx(conn.ctx, nullptr, COSAPI_CMDSET_TYPE_UKEYBIN, frame.data(), frame.size(), out, &outLen),
        COSRet::NOT_SUPPORTED);
    // sealed is the frame plus the two bytes the framer appended for SendCommand; the BINSTREAM
    // write carries the frame untouched.
    Bytes sealed = frame;
    sealed.push_back(0xB4);
    sealed.push_back(0x83);
    EXPECT_EQ(conn.Writes(), (std::vector<Bytes>{Tagged(sealed), Tagged(frame)}));
}

// ---- block loader (189 and its siblings) -------------------------------------------

class WBFBlockLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        conn.peer.SetModel(kLoaderDevice, loader);
        ASSERT_EQ(conn.Connect(), COSRet::OK);
        conn.fake.ClearTransfers();
    }
    uint32_t Update(const Bytes& image) {
        return COSAPI_FPModule_UpdateCOS(conn.ctx, nullptr, image.data(), image.size(), AppendPercent, &progress);
    }
    // Bytes follow i*7+3 modulo 256, so the image is not uniform and a misplaced byte or wrong
    // padding shows in the comparison.
    static Bytes Image(size_t n) {
        Bytes b(n);
        for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(i * 7 + 3);
        return b;
    }

    LoaderConnection conn{189, 113};
    std::shared_ptr<BlockApduLoader> loader = std::make_shared<BlockApduLoader>();
    std::vector<unsigned long> progress;
};

TEST_F(WBFBlockLoaderTest, TenThousandBytes) {
    // 10000 bytes make 3 blocks of 4096. The last block holds 1808 image bytes and 2288 bytes of
    // 0xFF padding, so the joined blocks equal the image padded to 12288.
    const Bytes image = Image(10000);
    ASSERT_EQ(Update(image), COSRet::OK);
    const BlockApduLoader::State s = loader->Get();
    EXPECT_EQ(s.badSums, 0);
    EXPECT_EQ(s.opens, 1);
    EXPECT_EQ(s.closes, 1);
    EXPECT_EQ(s.finals, 1);
    ASSERT_EQ(s.blocks.size(), 3u);
    Bytes joined;
    for (const Bytes& b : s.blocks) joined.insert(joined.end(), b.begin(), b.end());
    Bytes want = image;
    want.resize(3 * 4096, 0xFF);
    EXPECT_EQ(joined, want);
    // Progress after each block is the share of the image sent, truncated: 409600/10000 = 40, then
    // 819200/10000 = 81. The last report is 100.
    EXPECT_EQ(progress, (std::vector<unsigned long>{0, 40, 81, 100}));

    // Six writes in order: the open command, the three blocks, then two tagged steps. The model
    // counts one open, one close and one final.
    const std::vector<Bytes> writes = conn.Writes();
    ASSERT_EQ(writes.size(), 6u);
    EXPECT_EQ(writes[0], (Bytes{'K', 'W', 'O', 'D', 0xC0, 0x00, 0x06, 0x00, 0x32, 0x00, 0x00, 0x00, 0x00}));
    for (int i = 1; i <= 3; i++) {
        // Each block write is 4111 bytes: the 13-byte header compared next, the 4096-byte block
        // and two more bytes. The header is identical for every block.
        ASSERT_EQ(writes[i].size(), 4111u);
        EXPECT_EQ(Bytes(writes[i].begin(), writes[i].begin() + 13),
                  (Bytes{'K', 'W', 'O', 'D', 0xC0, 0x10, 0x08, 0x00, 0x32, 0x01, 0x00, 0x10, 0x02}));
    }
    EXPECT_EQ(writes[4], Tagged({0x00, 0x32, 0x02, 0x00, 0x00, 0x00}));
    EXPECT_EQ(writes[5], Tagged({0x00, 0x33, 0x00, 0x00, 0x00, 0x00}));
}

TEST_F(WBFBlockLoaderTest, BlockBoundaries) {
    // Exactly 4096 bytes make one block with no padding; 4097 spill one byte into a second block.
    ASSERT_EQ(Update(Image(4096)), COSRet::OK);
    EXPECT_EQ(loader->Get().blocks.size(), 1u);
    Bytes one = Image(4097);
    ASSERT_EQ(Update(one), COSRet::OK);
    const BlockApduLoader::State s = loader->Get();
    ASSERT_EQ(s.blocks.size(), 2u);
    EXPECT_EQ(s.blocks[1][0], one[4096]);
    // The second block is that byte plus 4095 bytes of 0xFF padding. The sum is 16 bits wide, so
    // the expected value is cast to uint16_t to wrap the same way.
    EXPECT_EQ(BlockApduLoader::Sum(s.blocks[1].data(), 4096), static_cast<uint16_t>(one[4096] + 4095 * 255));
    // An empty image: open, close and final, and only 100.
    progress.clear();
    const unsigned char none = 0;
    // &none is a non-null pointer, so a zero length is tested here, not a null image. The block
    // log is empty afterwards, so it holds only the latest transfer.
    ASSERT_EQ(COSAPI_FPModule_UpdateCOS(conn.ctx, nullptr, &none, 0, AppendPercent, &progress), COSRet::OK);
    EXPECT_EQ(progress, (std::vector<unsigned long>{100}));
    EXPECT_TRUE(loader->Get().blocks.empty());
}

TEST_F(WBFBlockLoaderTest, RefusedStepStopsTheTransfer) {
    // refuseAt counts the model's APDUs from zero, as the inline note lists, and refuseSw is the
    // status word answered there. The facade reports it as DEV_STORAGE_ERROR and sends nothing
    // after the refused block.
    loader->Update([](BlockApduLoader::State& s) {
        s.refuseAt = 2;  // open, block 0, block 1 (refused)
        s.refuseSw = 0x6581;
    });
    EXPECT_EQ(Update(Image(3 * 4096)), COSRet::DEV_STORAGE_ERROR);
    const BlockApduLoader::State s = loader->Get();
    EXPECT_EQ(s.apdus.size(), 3u);
    EXPECT_EQ(s.finals, 0);
    EXPECT_NE(progress.back(), 100u);
}

// A block whose reply is lost ends the transfer: blocks carry no number, so
// sending it again could store it twice.
TEST_F(WBFBlockLoaderTest, LostBlockReplyEndsTheTransfer) {
    // loseReplyOfBlock indexes blocks from zero. The model stores block 1 but drops its reply, and
    // the loader neither resends it nor runs close or final.
    loader->Update([](BlockApduLoader::State& s) { s.loseReplyOfBlock = 1; });
    EXPECT_EQ(Update(Image(3 * 4096)), COSRet::COMMUNICATE_FAIL);
    const BlockApduLoader::State s = loader->Get();
    EXPECT_EQ(s.blocks.size(), 2u) << "block 1 taken once";
    EXPECT_EQ(s.apdus.size(), 3u);
    EXPECT_EQ(s.closes, 0);
    EXPECT_EQ(s.finals, 0);
    // A new update starts again from the open step.
    loader->Update([](BlockApduLoader::State& st) { st.loseReplyOfBlock = -1; });
    // opens counts across updates, hence 2, while the block log restarts with each transfer and
    // ends with all three blocks.
    ASSERT_EQ(Update(Image(3 * 4096)), COSRet::OK);
    EXPECT_EQ(loader->Get().opens, 2);
    EXPECT_EQ(loader->Get().blocks.size(), 3u);
}

TEST_F(WBFBlockLoaderTest, DeviceInformation) {
    _COSAPI_DevInfo info;
    // Both fields come from one call. The first 9 bytes of pbSerialNumber are the model's serial
    // and the rest are zeros; ulCOSVersion holds the four version bytes unconverted. Two tagged
    // commands are written, 0x30 then 0x31.
    ASSERT_EQ(COSAPI_GetDeviceInfo(conn.ctx, nullptr, COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_COSVERSION, &info),
              COSRet::OK);
    EXPECT_EQ(Bytes(info.pbSerialNumber, info.pbSerialNumber + 9), loader->Get().serial);
    for (size_t i = 9; i < sizeof(info.pbSerialNumber); i++) EXPECT_EQ(info.pbSerialNumber[i], 0) << i;
    const Bytes v = loader->Get().version;
    EXPECT_EQ(memcmp(&info.ulCOSVersion, v.data(), 4), 0) << "the four bytes as they come";
    EXPECT_EQ(conn.Writes(), (std::vector<Bytes>{Tagged({0x00, 0x30, 0x00, 0x00, 0x00, 0x00}),
                                                 Tagged({0x00, 0x31, 0x00, 0x00, 0x00, 0x00})}));

    // 8 bytes of serial number are too few; the record keeps its serial field.
    loader->Update([](BlockApduLoader::State& s) { s.serial.resize(8); });
    memset(&info, 0xAB, sizeof(info));
    EXPECT_EQ(COSAPI_GetDeviceInfo(conn.ctx, nullptr, COSAPI_DEVINFO_SERIALNUMBER, &info),
              COSRet::RECEIVE_DATA_INVALID);
    loader->Update([](BlockApduLoader::State& s) { s.version.resize(3); });
    EXPECT_EQ(COSAPI_GetDeviceInfo(conn.ctx, nullptr, COSAPI_DEVINFO_COSVERSION, &info), COSRet::RECEIVE_DATA_INVALID);
    conn.fake.ClearTransfers();
    // Module version is outside this loader's set, so it is refused with nothing written.
    EXPECT_EQ(COSAPI_GetDeviceInfo(conn.ctx, nullptr, COSAPI_DEVINFO_MODULEVERSION, &info), COSRet::NOT_SUPPORTED);
    EXPECT_TRUE(conn.fake.Sends().empty());
}

// Raw bytes in the packet, whatever the type.
TEST_F(WBFBlockLoaderTest, PassThroughIgnoresTheType) {
    // The erase bytes are sent unchanged for each type, even 7, and each reply is 90 00.
    const Bytes erase = {0x00, 0x4F, 0x00, 0x00};
    for (unsigned int type : {1u, 2u, 3u, 7u}) {
        SCOPED_TRACE(type);
        unsigned char out[16];
        unsigned long outLen = sizeof(out);
        ASSERT_EQ(COSAPI_SendCommandEx(conn.ctx, nullptr, static_cast<_COSAPI_CMDSET_TYPE>(type), erase.data(),
                                       erase.size(), out, &outLen),
                  COSRet::OK);
        EXPECT_EQ(Bytes(out, out + outLen), (Bytes{0x90, 0x00}));
    }
    const Bytes frame = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA1};
    // SendCommand still seals and writes the frame as the fifth write, with the same two appended
    // bytes as in the hex loader test, but a 2-byte reply is refused.
    unsigned long outLen = 0;
    ASSERT_EQ(COSAPI_SendCommand(conn.ctx, nullptr, frame.data(), frame.size(), nullptr, &outLen), COSRet::ARGUMENTBAD)
        << "a module frame is expected back; 90 00 is too short for one";
    std::vector<Bytes> writes = conn.Writes();
    ASSERT_EQ(writes.size(), 5u);
    EXPECT_EQ(writes[0], Tagged(erase));
    EXPECT_EQ(writes[4], Tagged({0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA1, 0xB4, 0x83}));
}

TEST_F(WBFBlockLoaderTest, ClearCOS) {
    // Erase is one tagged write of 00 4F 00 00, counted once by the model.
    ASSERT_EQ(COSAPI_FPModule_ClearCOS(conn.ctx, nullptr), COSRet::OK);
    EXPECT_EQ(conn.Writes(), (std::vector<Bytes>{Tagged({0x00, 0x4F, 0x00, 0x00})}));
    EXPECT_EQ(loader->Get().clears, 1);
}

// The objects on their own: not-ready answers, the kind of updateCOS, the sum.
TEST(WBFLoaderObjects, RefusalsAndTheSum) {
    const unsigned char image[2] = {'0', '\n'};
    // Loaders built without a sender answer BASEAPI_INVALID for update, information and erase.
    DevAPI_WBFFPLoader noSender(nullptr);
    DevAPI_WBFFPLoader2 noSender2(nullptr);
    _COSAPI_DevInfo info;
    EXPECT_EQ(noSender.updateFPModuleCOS(nullptr, nullptr, image, 2, nullptr, nullptr), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(noSender2.updateFPModuleCOS(nullptr, nullptr, image, 2, nullptr, nullptr), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(noSender.getDeviceInfo(nullptr, nullptr, 0, &info), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(noSender2.getDeviceInfo(nullptr, nullptr, 0, &info), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(noSender2.clearLoaderCOS(nullptr, nullptr), COSRet::BASEAPI_INVALID);

    BaseAPIEx_WBFKey sender;
    DevAPI_WBFFPLoader hex(&sender);
    DevAPI_WBFFPLoader2 blocks(&sender);
    // With a sender, a null image of nonzero length is ARGUMENTBAD, as is a null info record.
    // updateCOS refuses kind 2 on the hex loader and kind 0 on the block loader.
    EXPECT_EQ(hex.updateFPModuleCOS(nullptr, nullptr, nullptr, 2, nullptr, nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(blocks.updateFPModuleCOS(nullptr, nullptr, nullptr, 2, nullptr, nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(hex.getDeviceInfo(nullptr, nullptr, 0, nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(hex.updateCOS(nullptr, nullptr, image, 2ul, nullptr, nullptr, 2u), COSRet::ARGUMENTBAD);
    EXPECT_EQ(blocks.updateCOS(nullptr, nullptr, image, 2ul, nullptr, nullptr, 0u), COSRet::ARGUMENTBAD);
    // mask starts at 7 and the hex loader sets it to 0, so the value is overwritten, not ORed. The
    // block loader reports 0x18.
    unsigned int mask = 7;
    ASSERT_EQ(hex.getSupportedDevInfo(&mask), COSRet::OK);
    EXPECT_EQ(mask, 0u);
    ASSERT_EQ(blocks.getSupportedDevInfo(&mask), COSRet::OK);
    EXPECT_EQ(mask, 0x18u);
    EXPECT_EQ(hex.initdevice(nullptr, nullptr, nullptr, 0), COSRet::OK);

    // A null buffer leaves sum untouched; a zero length sets it to 0, so each call replaces the
    // sum rather than adding to it. 4096 bytes of 0xFF total 1044480, which wraps in 16 bits to
    // 0xF000.
    unsigned short sum = 0x1234;
    EXPECT_EQ(DevAPI_WBFFPLoader2::calc_add_sum(nullptr, 4, sum), COSRet::ARGUMENTBAD);
    EXPECT_EQ(sum, 0x1234);
    ASSERT_EQ(DevAPI_WBFFPLoader2::calc_add_sum(image, 0, sum), COSRet::OK);
    EXPECT_EQ(sum, 0);
    const Bytes ff(4096, 0xFF);
    ASSERT_EQ(DevAPI_WBFFPLoader2::calc_add_sum(ff.data(), ff.size(), sum), COSRet::OK);
    EXPECT_EQ(sum, static_cast<unsigned short>(4096 * 255));
}

// Every loader COS type connects at its device type, the unlisted ones too.
TEST(WBFLoaderCores, ConnectAtTheirDeviceTypes) {
    struct Case {
        _COSAPI_COSTYPE cos;
        _DEV_DEVTYPE dev;
    } cases[] = {{103, 76}, {185, 106}, {189, 113}, {200, 116}, {204, 117}, {239, 126}, {243, 127}, {247, 128}};
    // Each pair gets its own connection, disconnected at the end of its iteration, so one type's
    // state cannot leak into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cos);
        LoaderConnection conn(c.cos, c.dev);
        ASSERT_EQ(conn.Connect(), COSRet::OK);
        EXPECT_TRUE(conn.fake.Sends().empty()) << "connecting sends nothing";
        // The list that enumeration offers for the device type holds it or not.
        _COSAPI_COSTYPE listed[COSAPI_MAX_COSTYPES_PER_DEVTYPE];
        // count goes in as the array capacity and comes back as the number of COS types listed.
        uint32_t count = COSAPI_MAX_COSTYPES_PER_DEVTYPE;
        ASSERT_EQ(COSAPI_COSTypesFromDevType(c.dev, listed, &count), COSRet::OK);
        const bool offered = std::find(listed, listed + count, c.cos) != listed + count;
        EXPECT_EQ(offered, c.cos != 239 && c.cos != 243 && c.cos != 247);
    }
}

}  // namespace
