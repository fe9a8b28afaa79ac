// J862 loader (COS type 34) through the facade, against a loader on a
// pseudo-terminal that takes "U" lines and module frames on one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/RecvParser_SKF.h"
#include "byte_runs.h"
#include "facade_link.h"
#include "module_frame_codec.h"
#include "simmodule/j862_peer.h"

namespace {

using qvtest::Bytes;
using qvtest::Cats;
using qvtest::sim::J862State;

constexpr _COSAPI_COSTYPE kJ862 = 34;

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// A record: 6 header bytes, L (high first), the command, L - 1 data bytes, 2 trailing bytes.
Bytes J862Record(uint8_t code, const Bytes& data) {
    const size_t l = data.size() + 1;
    Bytes r = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, static_cast<uint8_t>(l >> 8), static_cast<uint8_t>(l), code};
    r.insert(r.end(), data.begin(), data.end());
    r.push_back(0xB1);
    r.push_back(0xB2);
    return r;
}

using Sent = std::vector<std::pair<uint8_t, Bytes>>;

class J862Test : public devtest::FacadeLinkTest {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(peer.Start(&why)) << why;
        Connect(kJ862, peer.PortPath());
    }

    uint32_t Download(const Bytes& image) {
        progress.clear();
        return COSAPI_FPModule_DownloadCOS(ctx, &call, image.data(), image.size(), &RecordProgress, &progress);
    }
    uint32_t Update(const Bytes& image) {
        progress.clear();
        return COSAPI_FPModule_UpdateCOS(ctx, &call, image.data(), image.size(), &RecordProgress, &progress);
    }
    std::vector<Bytes> Lines() const { return peer.State().lines; }

    qvtest::sim::J862Peer peer;
};

TEST_F(J862Test, TextImageGoesLineByLineAsItStands) {
    ASSERT_EQ(Download(Text("U0102\nU0304\n")), COSRet::OK);
    EXPECT_EQ(progress, (std::vector<unsigned long>{0, 50, 100}));
    EXPECT_EQ(Lines(), (std::vector<Bytes>{Text("U0102\n"), Text("U0304\n")}));

    // Loading stops at a line that does not start with "U".
    ASSERT_EQ(Download(Text("U0102\nU0304\n:0506\nU0708\n")), COSRet::OK);
    EXPECT_EQ(progress.back(), 100u);
    EXPECT_EQ(Lines().size(), 4u);

    // An empty line is the two bytes "U" and the line feed.
    ASSERT_EQ(Download(Text("U\n")), COSRet::OK);
    EXPECT_EQ(Lines().back(), Text("U\n"));
    EXPECT_EQ(peer.State().badBytes, 0u);
}

TEST_F(J862Test, MalformedOrRefusedTextImageStopsAfterTheLinesBefore) {
    struct Case {
        const char* what;
        std::string image;
        size_t sent;
    };
    const Case cases[] = {
        {"lone U at the end", "U0102\nU", 1},
        {"line without its line feed", "U0102\nU0304", 1},
    };
    for (const Case& c : cases) {
        const size_t before = Lines().size();
        EXPECT_EQ(Download(Text(c.image)), COSRet::ARGUMENTBAD) << c.what;
        EXPECT_EQ(Lines().size(), before + c.sent) << c.what;
        EXPECT_EQ(std::count(progress.begin(), progress.end(), 100u), 0) << c.what;
    }
    // The device refuses the second line: its status word, mapped.
    peer.Update([&](J862State& s) { s.refusedLines[s.lines.size() + 1] = "6A80"; });
    EXPECT_EQ(Download(Text("U0102\nU0304\nU0506\n")), RecvParser_SKF::receiveData2COSRet(0x6A80));
    EXPECT_EQ(progress, (std::vector<unsigned long>{0, 33}));
}

TEST_F(J862Test, RecordImageResumesBehindTheRecordsTheDeviceHolds) {
    const std::vector<Bytes> records = {J862Record(0x31, {1, 2, 3}), J862Record(0x32, {4}), J862Record(0x33, {5, 6}),
                                        J862Record(0x34, {7, 8, 9, 10})};
    const Bytes image = Cats(records);
    peer.Update([](J862State& s) { s.held = 2; });
    ASSERT_EQ(Update(image), COSRet::OK);
    EXPECT_EQ(peer.State().records, (Sent{{0x33, {5, 6}}, {0x34, {7, 8, 9, 10}}}));
    EXPECT_EQ(peer.State().queries, (std::vector<Bytes>{{0xE0, 0x01, 0, 0, 0, 0, 0}}));
    // One report per skipped record and per sent record, then 100.
    const size_t length = image.size();
    std::vector<unsigned long> expected;
    size_t offset = 0;
    for (const Bytes& r : records) {
        expected.push_back(static_cast<unsigned long>(offset * 100 / length));
        offset += r.size();
    }
    expected.push_back(100);
    EXPECT_EQ(progress, expected);

    // A count at or above the records in the image sends nothing.
    peer.Update([](J862State& s) {
        s.held = 9;
        s.records.clear();
    });
    ASSERT_EQ(Update(image), COSRet::OK);
    EXPECT_TRUE(peer.State().records.empty());
    EXPECT_EQ(progress.back(), 100u);
}

TEST_F(J862Test, RecordLengthsDecideWhatGoesOut) {
    // L = 3: the command with two data bytes; the next record 13 bytes on.
    // L = 1: a command without data goes out as such.
    const Bytes three = J862Record(0x40, {0xAA, 0xBB});
    ASSERT_EQ(three.size(), 13u);
    ASSERT_EQ(Update(Cats({three, J862Record(0x41, {}), J862Record(0x42, {0xCC})})), COSRet::OK);
    EXPECT_EQ(peer.State().records, (Sent{{0x40, {0xAA, 0xBB}}, {0x41, {}}, {0x42, {0xCC}}}));

    // A record that would be read outside the image is refused before any of
    // it is sent; the records before it stay sent.
    Bytes lengthZero = J862Record(0x50, {});
    lengthZero[6] = 0;
    lengthZero[7] = 0;
    Bytes truncated = J862Record(0x51, {1, 2, 3});
    truncated.pop_back();
    const Bytes shortHeader = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0x00};
    const Bytes longL = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xFF, 0xFF, 0x52};
    const Bytes first = J862Record(0x60, {1});
    const Bytes after = J862Record(0x61, {2});
    struct Case {
        const char* what;
        Bytes image;
        uint16_t held;
        size_t sent;
    };
    const Case cases[] = {
        {"L = 0", Cats({first, lengthZero, after}), 0, 1},
        {"truncated last record", Cats({first, truncated}), 0, 1},
        {"header cut before L", Cats({first, shortHeader}), 0, 1},
        {"L past the end", Cats({first, longL}), 0, 1},
        {"truncated record while resuming", Cats({first, truncated}), 2, 0},
        {"L = 0 while resuming", Cats({first, lengthZero, after}), 2, 0},
    };
    for (const Case& c : cases) {
        peer.Update([&](J862State& s) {
            s.records.clear();
            s.held = c.held;
        });
        EXPECT_EQ(Update(c.image), COSRet::ARGUMENTBAD) << c.what;
        EXPECT_EQ(peer.State().records.size(), c.sent) << c.what;
        EXPECT_EQ(std::count(progress.begin(), progress.end(), 100u), 0) << c.what;
    }
    // A refused record ends the update with its status.
    peer.Update([](J862State& s) {
        s.records.clear();
        s.held = 0;
        s.refusedRecords[1] = 0xE9;
    });
    EXPECT_EQ(Update(Cats({J862Record(0x70, {1}), J862Record(0x71, {2}), J862Record(0x72, {3})})), COSRet::DEV_STORAGE_ERROR);
    EXPECT_EQ(peer.State().records.size(), 2u);
}

TEST_F(J862Test, VersionWordAndLineSpeed) {
    _COSAPI_DevInfo info;
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, &call, COSAPI_DEVINFO_COSVERSION, &info), COSRet::OK);
    const uint8_t* word = reinterpret_cast<const uint8_t*>(&info.ulCOSVersion);
    EXPECT_EQ(Bytes(word, word + 4), (Bytes{0x01, 0x02, 0x03, 0x04}));
    // The query goes out with no bit of its own as well; an unknown bit sends nothing.
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, &call, COSAPI_DEVINFO_COSTYPE, &info), COSRet::OK);
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, &call, COSAPI_DEVINFO_MODULEVERSION, &info), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(peer.State().queries, (std::vector<Bytes>{{0xE0, 0x04, 0, 0, 0, 0, 0}, {0xE0, 0x04, 0, 0, 0, 0, 0}}));
    // A short answer.
    peer.Update([](J862State& s) { s.versionWord = {0x01, 0x02, 0x03}; });
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, &call, COSAPI_DEVINFO_COSVERSION, &info), COSRet::RECEIVE_DATA_INVALID);

    ASSERT_EQ(COSAPI_SwitchSerialParameter(ctx, &call, 115200, 8, 0, 0, 0), COSRet::OK);
    EXPECT_EQ(Lines(), (std::vector<Bytes>{Text("U0060115200\n")}));
    EXPECT_EQ(COSAPI_SwitchSerialParameter(ctx, &call, 57600, 8, 0, 0, 0), COSRet::ARGUMENTBAD);
    EXPECT_EQ(Lines().size(), 1u);
}

TEST_F(J862Test, PassThroughAsLinesAndModuleFrames) {
    peer.Update([](J862State& s) { s.lineAnswers["80CA"] = "0102039000"; });
    const Bytes command = {0x80, 0xCA};
    unsigned char out[64];
    unsigned long len = sizeof(out);
    ASSERT_EQ(COSAPI_SendCommand(ctx, &call, command.data(), command.size(), out, &len), COSRet::OK);
    EXPECT_EQ(Bytes(out, out + len), (Bytes{0x01, 0x02, 0x03, 0x90, 0x00}));
    len = sizeof(out);
    ASSERT_EQ(COSAPI_SendCommandEx(ctx, &call, COSAPI_CMDSET_TYPE_BINSTREAM, command.data(), command.size(), out, &len),
              COSRet::OK);
    EXPECT_EQ(len, 5u);
    EXPECT_EQ(Lines(), (std::vector<Bytes>{Text("U80CA\n"), Text("U80CA\n")}));

    // Type 1: a prepared module frame; its CRC is added, the reply comes back without it.
    const Bytes frame = qvtest::EncodeFrame({0x33, 0x44});
    const Bytes prepared(frame.begin(), frame.end() - 2);
    const Bytes answer = qvtest::EncodeFrame({0x00});
    len = sizeof(out);
    ASSERT_EQ(COSAPI_SendCommandEx(ctx, &call, COSAPI_CMDSET_TYPE_FRAMED, prepared.data(), prepared.size(), out, &len),
              COSRet::OK);
    EXPECT_EQ(Bytes(out, out + len), Bytes(answer.begin(), answer.end() - 2));
    EXPECT_EQ(peer.State().records, (Sent{{0x33, {0x44}}}));

    unsigned long small = 2;
    EXPECT_EQ(COSAPI_SendCommand(ctx, &call, command.data(), command.size(), out, &small), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(small, 2u);
    EXPECT_EQ(COSAPI_SendCommandEx(ctx, &call, COSAPI_CMDSET_TYPE_UKEYBIN, command.data(), command.size(), out, &len),
              COSRet::NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_SendCommand(ctx, &call, nullptr, 2, out, &len), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(peer.State().badBytes, 0u);
}

}  // namespace
