// The simulated module on its own thread: default commands, the command
// table, encrypted frames, fault knobs, the link path and stopping.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "COSAPI/DeviceIo/SerialComm.h"
#include "simmodule/sim_client.h"
#include "simmodule/sim_module.h"
#include "wait_util.h"

using namespace qvtest;
using namespace qvtest::sim;

namespace {

// Fixed key and IV. kIv is also the module's IV option and is passed with every request that
// Exchange sends.
const Bytes kKey = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
const Bytes kIv = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};

class SimModuleTest : public ::testing::Test {
protected:
    // A failing ASSERT here only leaves this helper; the calling test carries on, so the later
    // exchanges then fail too.
    void Start(const Options& o = Options()) {
        std::string why;
        ASSERT_TRUE(sim.Start(o, &why)) << why;
        ASSERT_TRUE(client.Open(sim.PortPath(), &why)) << why;
    }
    // One exchange; false when no whole reply came within timeoutMs.
    bool Exchange(uint8_t cmd, uint8_t* status, Bytes* data, const Bytes& key = {}, int timeoutMs = 3000) {
        // No command data is sent; a non-empty key encrypts the request. The reply must pass its
        // CRC and carry flag 1 when encrypted and 0 when plain.
        EXPECT_TRUE(client.SendCommand(cmd, {}, key, kIv));
        Frame f;
        if (!client.ReadFrame(&f, timeoutMs)) return false;
        EXPECT_TRUE(f.crcOk);
        EXPECT_EQ(f.flag, key.empty() ? 0 : 1);
        return SimClient::OpenReply(f, key, kIv, status, data);
    }

    SimModule sim;
    SimClient client;
};

TEST_F(SimModuleTest, DeviceInfoAndIv) {
    // No link path, no key, and kIv as the module's IV, which GET_IV has to return.
    Start(Options{"", {}, kIv});
    uint8_t status = 0xEE;
    Bytes data;
    ASSERT_TRUE(Exchange(CMD_DEVICE_INFO, &status, &data));
    EXPECT_EQ(status, STATUS_OK);
    // 38 bytes: 4 of COS version, capacity, start index, then the 32-byte serial, each checked
    // against the module's state.
    ASSERT_EQ(data.size(), 38u);
    State st = sim.WithState([](State& s) { return s; });
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 4), Bytes(st.cosVersion.begin(), st.cosVersion.end()));
    EXPECT_EQ(data[4], st.capacity);
    EXPECT_EQ(data[5], st.startIndex);
    EXPECT_EQ(Bytes(data.begin() + 6, data.end()), Bytes(st.serial.begin(), st.serial.end()));

    ASSERT_TRUE(Exchange(CMD_GET_IV, &status, &data));
    EXPECT_EQ(status, STATUS_OK);
    EXPECT_EQ(data, kIv);

    // Both requests are logged in order and marked as plain.
    ASSERT_EQ(sim.Requests().size(), 2u);
    EXPECT_EQ(sim.Requests()[0].cmd, CMD_DEVICE_INFO);
    EXPECT_FALSE(sim.Requests()[0].encrypted);
    EXPECT_EQ(sim.CountOf(CMD_GET_IV), 1u);
}

TEST_F(SimModuleTest, EncryptedRequestGetsEncryptedReply) {
    Start(Options{"", kKey, kIv});
    // The capacity is changed in the module's state before the exchange; reading 77 at offset 4 of
    // the decrypted reply shows the reply was built from live state.
    sim.WithState([](State& s) { s.capacity = 77; });
    uint8_t status = 0xEE;
    Bytes data;
    ASSERT_TRUE(Exchange(CMD_DEVICE_INFO, &status, &data, kKey));
    EXPECT_EQ(status, STATUS_OK);
    ASSERT_EQ(data.size(), 38u);
    EXPECT_EQ(data[4], 77);
    EXPECT_TRUE(sim.Requests().at(0).encrypted);

    // A frame the module cannot decrypt is refused with FC.
    Bytes bad = EncodeFrame(Bytes(15, 0x00), 1);
    // A frame flagged as encrypted that does not decrypt gets a bare COMMAND_INVALID body and
    // raises the crypt-error count by one.
    ASSERT_TRUE(client.Send(bad));
    Frame f;
    ASSERT_TRUE(client.ReadFrame(&f));
    EXPECT_EQ(f.body, Bytes({STATUS_COMMAND_INVALID}));
    EXPECT_EQ(sim.CryptErrors(), 1u);
}

TEST_F(SimModuleTest, CommandTableIsExtensible) {
    Start();
    uint8_t status = 0;
    Bytes data;
    // An unregistered code such as 0xB7 answers COMMAND_INVALID.
    ASSERT_TRUE(Exchange(0xB7, &status, &data));
    EXPECT_EQ(status, STATUS_COMMAND_INVALID) << "unknown commands answer FC";

    int presses = 4;
    // The handler captures presses by reference and sends it as its one data byte.
    sim.SetHandler(0xB7, [&presses](State&, const Request&) { return Reply::Ok({static_cast<uint8_t>(presses)}); });
    ASSERT_TRUE(Exchange(0xB7, &status, &data));
    EXPECT_EQ(status, STATUS_OK);
    EXPECT_EQ(data, Bytes({4}));

    // Exchange sends no data, so r.data is empty and the handler answers 0xE5.
    sim.SetHandler(0xB7, [](State&, const Request& r) { return Reply::Status(r.data.empty() ? 0xE5 : 0x00); });
    ASSERT_TRUE(Exchange(0xB7, &status, &data));
    EXPECT_EQ(status, 0xE5);

    // A handler may stay silent (one-way commands).
    sim.SetHandler(0xFD, [](State&, const Request&) { return Reply::None(); });
    // Reply::None sends nothing, so the exchange times out after 300 ms; WaitFor then shows the
    // request was still logged.
    EXPECT_FALSE(Exchange(0xFD, &status, &data, {}, 300));
    ASSERT_TRUE(WaitFor([&] { return sim.CountOf(0xFD) >= 1; })) << "the silent request is still seen";
    EXPECT_EQ(sim.CountOf(0xFD), 1u);

    // Clearing a built-in handler makes its command unknown, so it answers COMMAND_INVALID.
    sim.SetHandler(CMD_DEVICE_INFO, nullptr);
    ASSERT_TRUE(Exchange(CMD_DEVICE_INFO, &status, &data));
    EXPECT_EQ(status, STATUS_COMMAND_INVALID);
}

TEST_F(SimModuleTest, BusyThenAnswer) {
    Start();
    Faults f;
    // busy = 2: the next two requests get STATUS_BUSY with no data, the third is answered
    // normally, and the counter counts down to 0.
    f.busy = 2;
    sim.SetFaults(f);
    uint8_t status = 0;
    Bytes data;
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(Exchange(CMD_GET_IV, &status, &data));
        EXPECT_EQ(status, STATUS_BUSY);
        EXPECT_TRUE(data.empty());
    }
    ASSERT_TRUE(Exchange(CMD_GET_IV, &status, &data));
    EXPECT_EQ(status, STATUS_OK);
    EXPECT_EQ(sim.GetFaults().busy, 0);
}

TEST_F(SimModuleTest, SilenceOnceAndForEver) {
    Start();
    Faults f;
    // silent = 1 swallows one reply; silent = -1 swallows every reply. All four requests are still
    // logged.
    f.silent = 1;
    sim.SetFaults(f);
    uint8_t status = 0;
    Bytes data;
    EXPECT_FALSE(Exchange(CMD_GET_IV, &status, &data, {}, 300));
    EXPECT_TRUE(Exchange(CMD_GET_IV, &status, &data));

    f.silent = -1;
    sim.SetFaults(f);
    EXPECT_FALSE(Exchange(CMD_GET_IV, &status, &data, {}, 200));
    EXPECT_FALSE(Exchange(CMD_GET_IV, &status, &data, {}, 200));
    ASSERT_TRUE(sim.WaitForRequests(4, kDefaultWaitMs)) << "silent requests are still seen";
    EXPECT_EQ(sim.CountOf(CMD_GET_IV), 4u);
}

TEST_F(SimModuleTest, LateReplyComesAfterTheHostGaveUp) {
    Start();
    Faults f;
    // One reply held back 1500 ms: a 200 ms read misses it, and the 10 s read gets it with a valid
    // CRC.
    f.late = 1;
    f.lateMs = 1500;
    sim.SetFaults(f);
    ASSERT_TRUE(client.SendCommand(CMD_GET_IV));
    Frame fr;
    EXPECT_FALSE(client.ReadFrame(&fr, 200));
    EXPECT_TRUE(client.ReadFrame(&fr, 10000)) << "the reply still comes, late";
    EXPECT_TRUE(fr.crcOk);
}

TEST_F(SimModuleTest, MalformedReplies) {
    Start();
    // The bytes written for an unfaulted IV reply are the reference for the faulted replies.
    const Bytes clean = [&] {
        uint8_t status;
        Bytes data;
        EXPECT_TRUE(Exchange(CMD_GET_IV, &status, &data));
        return sim.Written().back();
    }();

    Faults stray, badCrc, truncated;
    stray.stray = 1;
    badCrc.badCrc = 1;
    truncated.truncated = 1;

    sim.SetFaults(stray);
    ASSERT_TRUE(client.SendCommand(CMD_GET_IV));
    Frame fr;
    ASSERT_TRUE(client.ReadFrame(&fr));
    EXPECT_EQ(fr.skipped, 1u);
    EXPECT_TRUE(fr.crcOk);
    const Bytes strayed = sim.Written().back();
    // stray puts one extra 0xEF byte before the frame; the decoder skips exactly that byte.
    EXPECT_EQ(strayed[0], 0xEF);
    EXPECT_EQ(Bytes(strayed.begin() + 1, strayed.end()), clean);

    sim.SetFaults(badCrc);
    ASSERT_TRUE(client.SendCommand(CMD_GET_IV));
    ASSERT_TRUE(client.ReadFrame(&fr));
    EXPECT_FALSE(fr.crcOk);

    sim.SetFaults(truncated);
    ASSERT_TRUE(client.SendCommand(CMD_GET_IV));
    Bytes raw;
    ASSERT_TRUE(sim.WaitForRequests(4, qvtest::kDefaultWaitMs));
    for (int i = 0; i < 50 && raw.size() < 8; i++) {
        Bytes more = client.ReadRaw(100);
        raw.insert(raw.end(), more.begin(), more.end());
    }
    // truncated sends the 8 header bytes and about half of the rest: (clean.size() - 10) / 2, half
    // of the 17-byte body, so a 27-byte IV reply (8 + 17 + 2 CRC) arrives as 8 + 8 = 16 bytes. The
    // read loop stops once 8 bytes are in or after 50 tries of 100 ms.
    EXPECT_EQ(raw.size(), 8u + (clean.size() - 10) / 2);
    EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 8), Bytes(clean.begin(), clean.begin() + 8));
}

TEST_F(SimModuleTest, NoiseComesBeforeTheReply) {
    Start();
    Faults f;
    // noise = 2 puts 40 random bytes before each of the next two replies; the decoder finds the
    // frame behind them, and the third reply comes clean.
    f.noise = 2;
    f.noiseLen = 40;
    sim.SetFaults(f);
    uint8_t status = 0;
    Bytes data;
    Bytes noisy[2];
    for (Bytes& written : noisy) {
        ASSERT_TRUE(Exchange(CMD_GET_IV, &status, &data)) << "the frame is found behind the noise";
        EXPECT_EQ(status, STATUS_OK);
        written = sim.Written().back();
    }
    ASSERT_TRUE(Exchange(CMD_GET_IV, &status, &data));
    const Bytes clean = sim.Written().back();
    for (const Bytes& written : noisy) {
        ASSERT_EQ(written.size(), clean.size() + 40u);
        EXPECT_EQ(Bytes(written.begin() + 40, written.end()), clean);
    }
    EXPECT_NE(Bytes(noisy[0].begin(), noisy[0].begin() + 40), Bytes(noisy[1].begin(), noisy[1].begin() + 40))
        << "random bytes, not a pattern";
    EXPECT_EQ(sim.GetFaults().noise, 0);
}

TEST_F(SimModuleTest, SplitReplyArrivesInChunks) {
    Start();
    Faults f;
    f.split = 1;
    f.splitParts = 3;
    // The device-info reply is 8 + 39 + 2 = 49 bytes, sent in 3 parts with 400 ms gaps, so the
    // first read returns more than 0 and fewer than 49 bytes.
    f.splitGapMs = 400;
    sim.SetFaults(f);
    ASSERT_TRUE(client.SendCommand(CMD_DEVICE_INFO));
    ASSERT_TRUE(sim.WaitForRequests(1, qvtest::kDefaultWaitMs));
    // The first chunk comes alone: the line goes quiet before the rest.
    Bytes first;
    for (int i = 0; i < 50 && first.empty(); i++) first = client.ReadRaw(100);
    EXPECT_GT(first.size(), 0u);
    EXPECT_LT(first.size(), 8u + 39u + 2u);
    Bytes rest;
    // Reads until all 49 bytes are in, then decodes the joined bytes as one frame.
    for (int i = 0; i < 50 && first.size() + rest.size() < 49u; i++) {
        Bytes more = client.ReadRaw(100);
        rest.insert(rest.end(), more.begin(), more.end());
    }
    first.insert(first.end(), rest.begin(), rest.end());
    FrameDecoder d;
    d.Feed(first);
    Frame fr;
    ASSERT_TRUE(d.Next(&fr));
    EXPECT_TRUE(fr.crcOk);
    EXPECT_EQ(fr.body.size(), 39u);
}

TEST_F(SimModuleTest, BadRequestsAreCountedNotAnswered) {
    Start();
    // A frame that does not decode is counted as bad, gets no answer and is never logged as a
    // request.
    ASSERT_TRUE(client.Send({0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xB1, 0x00, 0x00}));
    Frame fr;
    EXPECT_FALSE(client.ReadFrame(&fr, 300));
    ASSERT_TRUE(WaitFor([&] { return sim.BadFrames() >= 1; }));
    EXPECT_EQ(sim.BadFrames(), 1u);
    EXPECT_TRUE(sim.Requests().empty());

    // A wake-up prefix in front of a good frame does no harm.
    Bytes withPrefix = {0xFF, 0xFF};
    // A wake-up prefix of two 0xFF bytes before a good frame is skipped, and the frame is
    // answered.
    Bytes frame = EncodeFrame({CMD_GET_IV});
    withPrefix.insert(withPrefix.end(), frame.begin(), frame.end());
    ASSERT_TRUE(client.Send(withPrefix));
    ASSERT_TRUE(client.ReadFrame(&fr));
    EXPECT_EQ(fr.body.at(0), STATUS_OK);
}

TEST_F(SimModuleTest, LinkPathAndStop) {
    char tmpl[] = "/tmp/qv_sim_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string link = std::string(tmpl) + "/ttyQV0";
    // The link is a symlink to the pty slave, so readlink has to give SlavePath.
    Start(Options{link, {}, {}});
    EXPECT_EQ(sim.PortPath(), link);
    char target[256] = {0};
    ASSERT_GT(readlink(link.c_str(), target, sizeof(target) - 1), 0);
    EXPECT_EQ(sim.SlavePath(), target);

    uint8_t status = 0;
    Bytes data;
    EXPECT_TRUE(Exchange(CMD_GET_IV, &status, &data));

    // Stop removes the link, and the client sees the line hang up with no frame.
    sim.Stop();
    EXPECT_FALSE(sim.Running());
    struct stat st;
    EXPECT_NE(lstat(link.c_str(), &st), 0) << "the link goes with the module";
    Frame fr;
    EXPECT_FALSE(client.ReadFrame(&fr, 2000)) << "the host sees the line hang up";

    // Plugged in again: a new line behind the same link, the state kept.
    client.Close();
    std::string why;
    // Replug makes a new line behind the same link and keeps the state, so the IV request count
    // goes on to 2; a second Replug while plugged in fails.
    ASSERT_TRUE(sim.Replug(&why)) << why;
    EXPECT_FALSE(sim.Replug(&why)) << "already plugged in";
    EXPECT_EQ(sim.PortPath(), link);
    ASSERT_TRUE(client.Open(link, &why)) << why;
    EXPECT_TRUE(Exchange(CMD_GET_IV, &status, &data));
    EXPECT_EQ(sim.CountOf(CMD_GET_IV), 2u);
    sim.Stop();
    rmdir(tmpl);
}

// The simulator behind the library's own serial transport.
TEST_F(SimModuleTest, AnswersThroughTheSerialTransport) {
    // The library's serial transport reads a frame in two steps: 8 header bytes, then the length
    // from head[6..7] (big-endian) plus 2 CRC bytes.
    Start();
    void* h = nullptr;
    ASSERT_EQ(SerialComm_Connect_Ex(sim.PortPath().c_str(), nullptr, &h), DevIoRet::OK);
    _deviceContext wr = {};
    wr.direction = DEVIO_DIRECTION_WRITE;
    Bytes req = EncodeFrame({CMD_DEVICE_INFO});
    EXPECT_EQ(SerialComm_SendCmd_Ex(h, &wr, req.data(), req.size(), nullptr, nullptr), DevIoRet::OK);

    _deviceContext rd = {};
    rd.direction = DEVIO_DIRECTION_READ;
    rd.timeoutFlag = 1;
    rd.timeoutMs = 3000;
    Bytes head(8);
    size_t len = head.size();
    ASSERT_EQ(SerialComm_SendCmd_Ex(h, &rd, nullptr, 0, head.data(), &len), DevIoRet::OK);
    // For device info the length is 39, so the second read asks for 41 bytes and the decoder gets
    // the whole 49-byte frame.
    size_t bodyLen = (static_cast<size_t>(head[6]) << 8) | head[7];
    Bytes rest(bodyLen + 2);
    len = rest.size();
    ASSERT_EQ(SerialComm_SendCmd_Ex(h, &rd, nullptr, 0, rest.data(), &len), DevIoRet::OK);
    head.insert(head.end(), rest.begin(), rest.end());
    FrameDecoder d;
    d.Feed(head);
    Frame fr;
    ASSERT_TRUE(d.Next(&fr));
    EXPECT_TRUE(fr.crcOk);
    EXPECT_EQ(fr.body.size(), 39u);
    EXPECT_EQ(fr.body[0], STATUS_OK);
    EXPECT_EQ(SerialComm_DisConnect_Ex(h, nullptr), DevIoRet::OK);
}

}  // namespace
