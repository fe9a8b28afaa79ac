// Serial module loaders against the simulated module's loader mode: the
// record stream, the encrypted blocks, and the switch from the module.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/device/DevAPI_SerialFP2Loader.h"
#include "COSAPI/device/DevAPI_SerialFPLoader.h"
#include "COSAPI/device/DevAPI_SerialMOCFPModule.h"
#include "byte_runs.h"
#include "progress_log.h"
#include "sim_fixture.h"
#include "wait_util.h"

namespace {

using devtest::Bytes;
using qvtest::AppendPercent;
using qvtest::Cats;
using qvtest::sim::LoaderState;
using qvtest::sim::Reply;
using qvtest::sim::Request;
using qvtest::sim::State;

// Builds a loader command as the simulated loader expects it: E0, the instruction, P1, P2, a zero
// byte, then the data length as two bytes with the low byte first, then the data. For example, 300
// data bytes give the length bytes 2C 01 and a 307-byte command. Only lengths up to 65535 fit in
// the two length bytes.
Bytes LoaderCommand(uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& data) {
    Bytes cmd = {0xE0, ins, p1, p2, 0x00, static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8)};
    cmd.insert(cmd.end(), data.begin(), data.end());
    return cmd;
}

// Fills n bytes with a pattern that follows from the seed alone, so expected images can be rebuilt
// at will. Byte i is seed + 13·i + i/257, kept to its low 8 bits: with seed 1, bytes 0 and 1 are
// 0x01 and 0x0E. The i/257 term keeps the sequence from simply repeating every 256 bytes.
Bytes ImagePattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(seed + i * 13 + i / 257);
    return b;
}

// Computes a one-shot SHA-256 through OpenSSL's EVP_Digest. The call sets n to the digest length
// (32), so the result holds exactly the digest bytes.
Bytes Sha256(const Bytes& data) {
    unsigned char out[32];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, EVP_sha256(), nullptr);
    return Bytes(out, out + n);
}

// A record-stream image: one data record per part, then the closing record
// with the digest of the parts and the new version byte.
std::vector<Bytes> RecordImage(const std::vector<Bytes>& parts, uint8_t newVersion) {
    // Every part becomes one record with instruction 0x01. The digest is taken over the
    // concatenated part data only, with the record headers left out. That matches what the loader
    // collects into recordData.
    std::vector<Bytes> records;
    Bytes all;
    for (const Bytes& p : parts) {
        records.push_back(LoaderCommand(0x01, 0x00, 0x00, p));
        all.insert(all.end(), p.begin(), p.end());
    }
    Bytes closing = Sha256(all);
    closing.push_back(newVersion);
    // The closing record uses instruction 0x03 and always carries 33 bytes: the 32-byte digest,
    // then the version byte.
    records.push_back(LoaderCommand(0x03, 0x00, 0x00, closing));
    return records;
}

// Fixture whose simulated module runs in loader mode. Both loaders share the fixture's sender, and
// progress collects every percentage that AppendPercent reports.
class LoaderTest : public devtest::SimModuleTest {
protected:
    void SetUp() override {
        devtest::SimModuleTest::SetUp();
        // Loader mode is switched on after the base setup and before any test body sends anything,
        // so each command is decoded as a loader command.
        loader.SetActive(true);
    }

    // Waits until the module has decoded everything sent so far by sending a
    // loader command that it answers.
    void Probe() {
        // getSupportedDevInfo is only a guard here. Probe does not rely on it for traffic; the
        // COSVERSION query is what goes out as the loader command E0 EE.
        unsigned int mask = 0;
        ASSERT_EQ(fp.getSupportedDevInfo(&mask), 0u);
        _COSAPI_DevInfo info{};
        // The module answers commands in order, so this reply shows that every earlier command has
        // been decoded. The query also adds one entry to the command log, which is why tests that
        // expect nothing else to be sent look for exactly one command after calling Probe.
        ASSERT_EQ(fp.getDeviceInfo(hDev, &ctx, COSAPI_DEVINFO_COSVERSION, &info), 0u);
    }

    DevAPI_SerialFPLoader fp{&sender};
    DevAPI_SerialFP2Loader fp2{&sender};
    std::vector<unsigned long> progress;
};

// ---- record stream ------------------------------------------------------------

TEST_F(LoaderTest, RecordStreamIsWrittenRecordByRecordAndClosesWithTheNewVersion) {
    // Parts of 300, 1 and 4000 bytes give records of 307, 8 and 4007 bytes, plus a 40-byte closing
    // record that carries version 0x05.
    std::vector<Bytes> records = RecordImage({ImagePattern(300, 1), ImagePattern(1, 2), ImagePattern(4000, 3)}, 0x05);
    Bytes image = Cats(records);
    // The call goes through the DevAPI base pointer so that the virtual updateCOS is the one under
    // test. Mode 1 is accepted, while mode 2 is refused elsewhere in this file.
    DevAPI* iface = &fp;
    ASSERT_EQ(iface->updateCOS(hDev, &ctx, image.data(), static_cast<unsigned long>(image.size()), &AppendPercent,
                               &progress, 1u),
              0u);
    LoaderState s = loader.Get();
    // The loader must receive every record byte for byte as it appears in the image, with no
    // re-framing.
    EXPECT_EQ(s.commands, records);
    EXPECT_TRUE(s.verified);
    Bytes all = ImagePattern(300, 1);
    Bytes p2 = ImagePattern(1, 2), p3 = ImagePattern(4000, 3);
    all.insert(all.end(), p2.begin(), p2.end());
    all.insert(all.end(), p3.begin(), p3.end());
    EXPECT_EQ(s.recordData, all);
    // There is one report before the first record and one after each record: four records give
    // five values, running from 0 to 100.
    ASSERT_EQ(progress.size(), records.size() + 1);
    EXPECT_EQ(progress.front(), 0u);
    EXPECT_EQ(progress.back(), 100u);

    _COSAPI_DevInfo info{};
    ASSERT_EQ(fp.getDeviceInfo(hDev, &ctx, COSAPI_DEVINFO_COSVERSION, &info), 0u);
    // The loader stores the closing record's version byte 0x05, and getDeviceInfo reports that
    // byte plus one, with the other three bytes zero.
    const unsigned char version[4] = {0x06, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(&info.ulCOSVersion, version, 4), 0);
    // Every loader record travels inside module command EE, and no frame is encrypted, because no
    // session key was ever set.
    for (const Request& r : sim.Requests()) {
        EXPECT_EQ(r.cmd, 0xEE);
        EXPECT_FALSE(r.encrypted);
    }
}

TEST_F(LoaderTest, TwoEqualRecordsReportZeroFiftyHundred) {
    // Each record is 7 header bytes plus 10 data bytes, 17 in all. After the first record, 17 of
    // 34 bytes are sent, which is 50 %.
    Bytes image = Cats({LoaderCommand(0x01, 0, 0, ImagePattern(10, 1)), LoaderCommand(0x01, 0, 0, ImagePattern(10, 2))});
    ASSERT_EQ(fp.updateFPModuleCOS(hDev, &ctx, image.data(), image.size(), &AppendPercent, &progress), 0u);
    EXPECT_EQ(progress, (std::vector<unsigned long>{0, 50, 100}));
}

TEST_F(LoaderTest, EmptyRecordIsASevenByteCommand) {
    // A record with no data is still sent: it is its 7-byte header alone.
    Bytes image = Cats({LoaderCommand(0x01, 0, 0, {}), LoaderCommand(0x01, 0, 0, ImagePattern(3, 9))});
    ASSERT_EQ(fp.updateFPModuleCOS(hDev, &ctx, image.data(), image.size(), nullptr, nullptr), 0u);
    LoaderState s = loader.Get();
    ASSERT_EQ(s.commands.size(), 2u);
    EXPECT_EQ(s.commands[0].size(), 7u);
    EXPECT_EQ(s.commands[1], LoaderCommand(0x01, 0, 0, ImagePattern(3, 9)));
}

TEST_F(LoaderTest, EmptyImageSendsNothingAndReportsHundred) {
    // A null image with length 0 is accepted. The only progress report is a single 100, and
    // Probe's query is the only command logged, so nothing was sent for the image.
    ASSERT_EQ(fp.updateFPModuleCOS(hDev, &ctx, nullptr, 0, &AppendPercent, &progress), 0u);
    EXPECT_EQ(progress, (std::vector<unsigned long>{100}));
    Probe();
    EXPECT_EQ(loader.Get().commands.size(), 1u);
}

TEST_F(LoaderTest, TruncatedLastRecordIsRefusedBeforeAnythingIsSent) {
    // Each record is 27 bytes (7 header, 20 data), so the image is 54 bytes.
    Bytes image = Cats({LoaderCommand(0x01, 0, 0, ImagePattern(20, 1)), LoaderCommand(0x01, 0, 0, ImagePattern(20, 2))});
    // Cut within the last record's data, and within its header.
    for (size_t cut : {size_t(1), size_t(20), size_t(22)}) {
        // A cut of 20 leaves the last header whole while none of its 20 claimed data bytes follow.
        // A cut of 22 leaves only 5 bytes of that header.
        Bytes shorter(image.begin(), image.end() - static_cast<long>(cut));
        progress.clear();
        EXPECT_EQ(fp.updateFPModuleCOS(hDev, &ctx, shorter.data(), shorter.size(), &AppendPercent, &progress),
                  COSRet::DATA_LEN_ERROR)
            << cut;
        // The progress log stays empty, which shows the whole image is checked before the first
        // report and before any record goes out.
        EXPECT_TRUE(progress.empty());
    }
    // A record that claims more than the whole image.
    Bytes liar = {0xE0, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x01};
    EXPECT_EQ(fp.updateFPModuleCOS(hDev, &ctx, liar.data(), liar.size(), nullptr, nullptr), COSRet::DATA_LEN_ERROR);
    Probe();
    // Only Probe's command reached the loader, so none of the refused images sent anything.
    EXPECT_EQ(loader.Get().commands.size(), 1u);
}

TEST_F(LoaderTest, RefusedRecordStopsTheLoadWithItsCode) {
    // refuseAt counts commands from zero, so the second command is refused. The loader's status
    // 0xE9 comes back from the API as DEV_STORAGE_ERROR.
    loader.Update([](LoaderState& s) {
        s.refuseAt = 1;
        s.refuseStatus = 0xE9;
    });
    std::vector<Bytes> records = RecordImage({ImagePattern(10, 1), ImagePattern(10, 2), ImagePattern(10, 3)}, 0x07);
    Bytes image = Cats(records);
    EXPECT_EQ(fp.updateFPModuleCOS(hDev, &ctx, image.data(), image.size(), &AppendPercent, &progress),
              COSRet::DEV_STORAGE_ERROR);
    // The load stops at the refused record: only two commands arrive, and the closing record is
    // never sent. The progress value is truncated rather than rounded: 17·100/91 gives 18.68,
    // which is reported as 18.
    LoaderState s = loader.Get();
    ASSERT_EQ(s.commands.size(), 2u);
    EXPECT_EQ(s.closings, 0);
    // Records of 17, 17, 17 and 40 bytes: the first was 18 % of the image.
    EXPECT_EQ(progress, (std::vector<unsigned long>{0, 18}));
}

TEST_F(LoaderTest, RecordLoaderOtherOperations) {
    // A single empty data record, 7 bytes long.
    const unsigned char image[7] = {0xE0, 0x01, 0, 0, 0, 0, 0};
    DevAPI* iface = &fp;
    // Mode 2 is refused with ARGUMENTBAD. downloadCOS succeeds without any progress report, and
    // initdevice succeeds; Probe's log further down shows that neither one sent a command.
    EXPECT_EQ(iface->updateCOS(hDev, &ctx, image, 7UL, &AppendPercent, &progress, 2u), COSRet::ARGUMENTBAD);
    EXPECT_EQ(iface->downloadCOS(hDev, &ctx, image, 7UL, &AppendPercent, &progress), 0u);
    EXPECT_TRUE(progress.empty());
    const unsigned char name[] = "x";
    EXPECT_EQ(iface->initdevice(hDev, &ctx, name, 1), 0u);

    _COSAPI_DevInfo info{};
    // These refusals are decided without any traffic: the log after Probe holds only the
    // zero-length version query E0 EE.
    EXPECT_EQ(fp.getDeviceInfo(hDev, &ctx, COSAPI_DEVINFO_MODULEVERSION, &info), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(fp.getDeviceInfo(hDev, &ctx, COSAPI_DEVINFO_COSVERSION, nullptr), COSRet::ARGUMENTBAD);
    Probe();
    LoaderState s = loader.Get();
    ASSERT_EQ(s.commands.size(), 1u);
    EXPECT_EQ(s.commands[0], (Bytes{0xE0, 0xEE, 0, 0, 0, 0, 0}));

    // A loader built without a sender refuses every call with BASEAPI_INVALID.
    DevAPI_SerialFPLoader orphan(nullptr);
    EXPECT_EQ(orphan.getDeviceInfo(hDev, &ctx, 0, &info), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(orphan.downloadCOS(hDev, &ctx), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(orphan.initdevice(hDev, &ctx, name, 1), COSRet::BASEAPI_INVALID);
}

TEST_F(LoaderTest, LoaderVersionByteOnly) {
    // The reported first byte is the loader's stored version byte plus one, so 0x03 reads back as
    // 0x04.
    loader.Update([](LoaderState& s) { s.cosVersionByte = 0x03; });
    _COSAPI_DevInfo info{};
    ASSERT_EQ(fp.getDeviceInfo(hDev, &ctx, COSAPI_DEVINFO_COSVERSION, &info), 0u);
    const unsigned char version[4] = {0x04, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(&info.ulCOSVersion, version, 4), 0);

    // An EE reply that succeeds but carries no data has no version byte to report, so the query
    // fails with RECEIVE_DATA_INVALID.
    sim.SetHandler(0xEE, [](State&, const Request&) { return Reply::Ok(); });
    EXPECT_EQ(fp.getDeviceInfo(hDev, &ctx, COSAPI_DEVINFO_COSVERSION, &info), COSRet::RECEIVE_DATA_INVALID);
}

// ---- encrypted blocks ---------------------------------------------------------

struct BlockCase {
    // Image length in bytes.
    size_t size;
    // Expected P1 byte of each block command: 0x00 for the first block, 0x01 for each later full
    // block, and 0x02 for a final short block.
    std::vector<uint8_t> kinds;
    // Expected ciphertext length of each block. Plaintext goes in 4096-byte blocks and is padded
    // up to the next multiple of 8, gaining a whole 8 bytes when it is already aligned: 4096
    // becomes 4104, 1 becomes 8, and 1808 becomes 1816.
    std::vector<size_t> cipherSizes;
    // Expected percentages: 0 first, then one truncated value per block, by plaintext bytes sent,
    // ending at 100.
    std::vector<unsigned long> progress;
};

class BlockLoaderTest : public LoaderTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(BlockLoaderTest, ImageIsCheckedByItsDigestAndTheNewVersionReported) {
    const BlockCase& c = GetParam();
    Bytes image = ImagePattern(c.size, 0x21);
    DevAPI* iface = &fp2;
    // An empty vector's data() is replaced by nullptr, so the zero-length case also checks that a
    // null image is accepted.
    ASSERT_EQ(iface->updateCOS(hDev, &ctx, image.empty() ? nullptr : image.data(), static_cast<unsigned long>(c.size),
                               &AppendPercent, &progress, 1u),
              0u);
    LoaderState s = loader.Get();
    EXPECT_EQ(s.blockKinds, c.kinds);
    EXPECT_EQ(s.cipherSizes, c.cipherSizes);
    EXPECT_EQ(s.image, image);
    EXPECT_TRUE(s.verified);
    // Even an empty image ends with one closing command, holding the digest of no data and the
    // version byte.
    EXPECT_EQ(s.closings, 1);
    ASSERT_EQ(s.closingData.size(), 33u);
    // The closing data ends with 0x01, the value the loader was given for the new version.
    EXPECT_EQ(s.closingData.back(), 0x01);
    EXPECT_EQ(Bytes(s.closingData.begin(), s.closingData.begin() + 32), Sha256(image));
    EXPECT_EQ(progress, c.progress);
    // Every command: header, then the ciphertext; the closing command last.
    ASSERT_EQ(s.commands.size(), c.kinds.size() + 1);
    for (size_t i = 0; i < c.kinds.size(); i++) {
        // Every block command starts E0 02, then its kind in P1, then zero bytes. The two length
        // bytes follow, so the command is 7 bytes longer than its ciphertext.
        EXPECT_EQ(Bytes(s.commands[i].begin(), s.commands[i].begin() + 5), (Bytes{0xE0, 0x02, c.kinds[i], 0x00, 0x00}));
        EXPECT_EQ(s.commands[i].size(), 7 + c.cipherSizes[i]);
    }
    // The closing command is E0 02 with P1 0x03 and P2 0x01, and its length bytes 21 00 give the
    // 33 closing bytes.
    EXPECT_EQ(Bytes(s.commands.back().begin(), s.commands.back().begin() + 7),
              (Bytes{0xE0, 0x02, 0x03, 0x01, 0x00, 0x21, 0x00}));

    _COSAPI_DevInfo info{};
    // After a verified image the simulator reports the new firmware's text in place of the loader
    // text "QVSIM-LDR-1.00".
    ASSERT_EQ(fp2.getDeviceInfo(hDev, &ctx, COSAPI_DEVINFO_MODULEVERSION, &info), 0u);
    EXPECT_STREQ(info.szModuleVersion, "QVSIM-FW-2.00");
}

// Worked cases: 4097 bytes make one full block and one 1-byte block, so progress after the first
// block is 4096·100/4097, truncated to 99. 10000 bytes make 4096, 4096 and 1808, giving 40 and 81.
INSTANTIATE_TEST_SUITE_P(Sizes, BlockLoaderTest,
                         ::testing::Values(BlockCase{0, {}, {}, {100}}, BlockCase{4096, {0x00}, {4104}, {0, 100}},
                                           BlockCase{4097, {0x00, 0x02}, {4104, 8}, {0, 99, 100}},
                                           BlockCase{8192, {0x00, 0x01}, {4104, 4104}, {0, 50, 100}},
                                           BlockCase{10000, {0x00, 0x01, 0x02}, {4104, 4104, 1816}, {0, 40, 81, 100}},
                                           BlockCase{12288, {0x00, 0x01, 0x01}, {4104, 4104, 4104}, {0, 33, 66, 100}}));

TEST_F(LoaderTest, RefusedBlockEndsTheTransferWithoutTheDigest) {
    // The second block is refused. Status 0xF2 comes back from the API as DEV_FP_COMMON_ERROR.
    loader.Update([](LoaderState& s) {
        s.refuseAt = 1;
        s.refuseStatus = 0xF2;
    });
    Bytes image = ImagePattern(10000, 3);
    EXPECT_EQ(fp2.updateFPModuleCOS(hDev, &ctx, image.data(), image.size(), &AppendPercent, &progress),
              COSRet::DEV_FP_COMMON_ERROR);
    LoaderState s = loader.Get();
    EXPECT_EQ(s.commands.size(), 2u);
    EXPECT_EQ(s.closings, 0);
    EXPECT_FALSE(s.verified);
    // Only the first block was accepted: 4096 of 10000 bytes is 40 %. No digest is sent, so the
    // image stays unverified.
    EXPECT_EQ(progress, (std::vector<unsigned long>{0, 40}));
}

TEST_F(LoaderTest, BlockLoaderVersionTextDropsTheStatusWord) {
    _COSAPI_DevInfo info{};
    ASSERT_EQ(fp2.getDeviceInfo(hDev, &ctx, COSAPI_DEVINFO_MODULEVERSION, &info), 0u);
    EXPECT_STREQ(info.szModuleVersion, "QVSIM-LDR-1.00");
    // The module-version query goes out as the loader command E0 04 with no data.
    EXPECT_EQ(loader.Get().commands.back(), (Bytes{0xE0, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}));

    unsigned int mask = 0;
    ASSERT_EQ(fp2.getSupportedDevInfo(&mask), 0u);
    // The block loader reports one supported field, and it refuses COSVERSION.
    EXPECT_EQ(mask, 0x8000u);
    EXPECT_EQ(fp2.getDeviceInfo(hDev, &ctx, COSAPI_DEVINFO_COSVERSION, &info), COSRet::NOT_SUPPORTED);

    struct Case {
        size_t size;
        uint32_t ret;
    };
    // The last two reply bytes are dropped as the status word, and the rest becomes the text. One
    // byte is too short; 2 to 129 bytes give 0 to 127 characters; 130 bytes would give 128
    // characters and are refused.
    for (const Case& c :
         {Case{1, COSRet::RECEIVE_DATA_INVALID}, Case{2, 0}, Case{129, 0}, Case{130, COSRet::RECEIVE_DATA_INVALID}}) {
        sim.SetHandler(0xEE, [c](State&, const Request&) { return Reply::Ok(Bytes(c.size, 'a')); });
        // The record is cleared first, so strlen measures only what this call wrote.
        std::memset(&info, 0, sizeof(info));
        EXPECT_EQ(fp2.getDeviceInfo(hDev, &ctx, COSAPI_DEVINFO_MODULEVERSION, &info), c.ret) << c.size;
        if (c.ret == 0) {
            EXPECT_EQ(std::strlen(info.szModuleVersion), c.size - 2);
        }
    }
}

TEST_F(LoaderTest, BlockLoaderOtherOperations) {
    Bytes image = ImagePattern(16, 1);
    DevAPI* iface = &fp2;
    // Mode 2 is refused, and downloadCOS and clearCOS are unsupported. Probe's count after these
    // calls shows that none of them sent a command.
    EXPECT_EQ(iface->updateCOS(hDev, &ctx, image.data(), 16UL, nullptr, nullptr, 2u), COSRet::ARGUMENTBAD);
    EXPECT_EQ(iface->downloadCOS(hDev, &ctx, image.data(), 16UL, nullptr, nullptr), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(iface->clearCOS(hDev, &ctx), COSRet::NOT_SUPPORTED);
    Probe();
    EXPECT_EQ(loader.Get().commands.size(), 1u);

    // Pass-through of a prepared frame: the version query as module command EE.
    Bytes frame = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x08, 0xEE, 0xE0, 0x04, 0, 0, 0, 0, 0};
    unsigned char out[256];
    unsigned long len = sizeof(out);
    ASSERT_EQ(iface->sendCommand(hDev, &ctx, frame.data(), static_cast<unsigned long>(frame.size()), out, &len), 0u);
    std::string text = "QVSIM-LDR-1.00";
    // The reply is the 8-byte header, one status byte, the text, and then the loader's two status
    // bytes.
    ASSERT_EQ(len, 8u + 1u + text.size() + 2u);
    EXPECT_EQ(std::string(out + 9, out + 9 + text.size()), text);

    // Without a sender both the query and the update are refused.
    DevAPI_SerialFP2Loader orphan(nullptr);
    _COSAPI_DevInfo info{};
    EXPECT_EQ(orphan.getDeviceInfo(hDev, &ctx, COSAPI_DEVINFO_MODULEVERSION, &info), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(orphan.updateFPModuleCOS(hDev, &ctx, image.data(), 16, nullptr, nullptr), COSRet::BASEAPI_INVALID);
}

// ---- from the module into its loader ------------------------------------------

TEST_F(LoaderTest, ModuleSwitchesToItsLoaderAndTakesANewImageOnTheNextConnection) {
    // The simulator starts in module mode here, so the module itself has to perform the switch.
    loader.SetActive(false);
    DevAPI_SerialMOCFPModule module(&sender, 20);
    const unsigned char name[] = "x";
    ASSERT_EQ(module.initdevice(hDev, &ctx, name, 1), 0u);
    ASSERT_EQ(module.toLoader(hDev, &ctx, 0UL, 0UL, 1u), 0u);
    // initdevice sends two commands and toLoader sends one more. toLoader reads no reply, so the
    // test waits until the simulator has decoded all three.
    ASSERT_TRUE(sim.WaitForRequests(3, qvtest::kDefaultWaitMs));
    ASSERT_EQ(module.uninitdevice(hDev, &ctx), 0u);
    // The handle is cleared so that the port can be opened again as a new connection.
    hDev = nullptr;
    EXPECT_TRUE(loader.Get().active);

    // The same port again, as the loader.
    Connect(sim.PortPath());
    // A separate sender and a block loader talk to the same port, now in loader mode.
    BaseAPIEx_SerialFPModule loaderSender;
    DevAPI_SerialFP2Loader update(&loaderSender);
    ASSERT_EQ(update.initdevice(hDev, &ctx, name, 1), 0u);
    Bytes image = ImagePattern(5000, 7);
    ASSERT_EQ(update.updateCOS(hDev, &ctx, image.data(), 5000UL, &AppendPercent, &progress, 1u), 0u);
    EXPECT_TRUE(loader.Get().verified);
    EXPECT_EQ(loader.Get().image, image);
    // 5000 bytes make blocks of 4096 and 904: 4096·100/5000 is 81.92, which is reported as 81.
    EXPECT_EQ(progress, (std::vector<unsigned long>{0, 81, 100}));
}

}  // namespace
