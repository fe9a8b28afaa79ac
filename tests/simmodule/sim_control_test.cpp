// The control channel's line commands and its socket server.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "simmodule/dev_commands.h"
#include "simmodule/fp_commands.h"
#include "simmodule/sim_client.h"
#include "simmodule/sim_control.h"
#include "simmodule/sim_module.h"
#include "temp_dir.h"

using namespace qvtest;
using namespace qvtest::sim;

namespace {

// Control, module, device commands and fingerprint model are wired together but not started, so
// Execute works without an open port.
class SimControlTest : public ::testing::Test {
protected:
    SimModule sim;
    DevCommands dev{sim};
    std::shared_ptr<FpModel> model = FpModel::InstallIn(sim);
    SimControl control{sim, model.get(), &dev};
};

// The cases run in order on one control, so answers build on each other: each answer to press is
// the running total of queued presses (1, +3 = 4, +1 = 5, +2 = 7, …, 10), and "presses clear"
// resets it to 0.
TEST_F(SimControlTest, Answers) {
    struct Case {
        const char* line;
        const char* answer;  // exact answer, or the start of an error
    } cases[] = {
        {"press finger 2", "ok 1"},
        {"press good 3", "ok 4"},
        {"press bad", "ok 5"},
        {"  press   none  2 ", "ok 7"},
        {"press redundant", "ok 8"},
        {"press partial", "ok 9"},
        {"press lift", "ok 10"},
        {"presses", "ok 10"},
        {"presses clear", "ok 0"},
        {"presses", "ok 0"},
        {"store 3 7", "ok"},
        {"store 1 2", "ok"},
        {"slots", "ok 1:2 3:7"},
        {"erase 3", "ok"},
        {"slots", "ok 1:2"},
        {"phase", "ok idle"},
        {"requests", "ok 0"},
        {"requests F1", "ok 0"},
        {"enroll-times 3", "ok"},
        {"cos-version 0100a002", "ok"},
        {"faults", "ok busy:0 bad-crc:0 noise:0 silent:off"},
        {"fault busy 3", "ok"},
        {"fault bad-crc 2", "ok"},
        {"fault noise 4 100", "ok"},
        {"fault silent on", "ok"},
        {"faults", "ok busy:3 bad-crc:2 noise:4 silent:on"},
        {"fault silent off", "ok"},
        {"fault busy 0", "ok"},
        {"faults", "ok busy:0 bad-crc:2 noise:4 silent:off"},
        // Refused.
        {"", "error usage"},
        {"press", "error usage"},
        {"press finger", "error bad finger"},
        {"press finger -1", "error bad finger"},
        {"press finger 10000", "error bad finger"},
        {"press finger 2 0", "error bad count"},
        {"press finger 2 1001", "error bad count"},
        {"press finger 2 1 1", "error usage"},
        {"press thumb", "error unknown press"},
        {"store 256 1", "error bad slot"},
        {"store 1 x", "error bad finger"},
        {"erase", "error usage"},
        {"requests G1", "error bad command code"},
        {"requests 123", "error bad command code"},
        {"enroll-times 0", "error bad count"},
        {"enroll-times 256", "error bad count"},
        {"cos-version 010002", "error bad version"},
        {"cos-version 0100000g", "error bad version"},
        {"slots 1", "error usage"},
        {"fault busy", "error usage"},
        {"fault busy x", "error bad count"},
        {"fault busy 1001", "error bad count"},
        {"fault busy 1 2", "error usage"},
        {"fault noise 1 0", "error bad length"},
        {"fault noise 1 4097", "error bad length"},
        {"fault noise 1 2 3", "error usage"},
        {"fault silent maybe", "error usage"},
        {"fault late 1", "error usage"},
        {"port remove", "error the port is away"},
        {"port unplug", "error usage"},
        {"reboot", "error usage"},
    };
    // Error cases compare only the start of the answer (rfind at position 0), so an error may
    // carry detail after the expected text; ok answers must match exactly.
    for (const Case& c : cases) {
        std::string answer = control.Execute(c.line);
        if (strncmp(c.answer, "error", 5) == 0) {
            EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << "'" << c.line << "' answered '" << answer << "'";
        } else {
            EXPECT_EQ(answer, c.answer) << "'" << c.line << "'";
        }
    }
    // Refused lines changed nothing: enroll-times keeps 3, "0100a002" became the bytes 01 00 A0
    // 02, one slot (1:2) is left after the erase, and the later noise errors kept the length of
    // 100.
    EXPECT_EQ(dev.Get().enrollTimes, 3);
    const std::array<uint8_t, 4> version{{0x01, 0x00, 0xA0, 0x02}};
    EXPECT_EQ(sim.WithState([](State& s) { return s.cosVersion; }), version);
    EXPECT_EQ(model->Slots().size(), 1u);
    const Faults f = sim.GetFaults();
    EXPECT_EQ(f.noiseLen, 100);
    EXPECT_EQ(f.silent, 0);
}

// Removing the port stops the module and deletes its link, and restoring brings the link back and
// answers with its path. The stored slot 2:1 lives through it, and a restore while plugged in is
// refused.
TEST_F(SimControlTest, PortGoesAwayAndComesBack) {
    qvtest::TempDir dir;
    const std::string link = dir.file("ttyQV0");
    std::string why;
    ASSERT_TRUE(sim.Start(Options{link, {}, {}}, &why)) << why;
    model->Store(2, 1);
    EXPECT_EQ(control.Execute("port restore"), "error still plugged in");
    EXPECT_EQ(control.Execute("port remove"), "ok");
    EXPECT_FALSE(sim.Running());
    EXPECT_NE(access(link.c_str(), F_OK), 0);
    EXPECT_EQ(control.Execute("port restore"), "ok " + link);
    EXPECT_TRUE(sim.Running());
    SimClient client;
    ASSERT_TRUE(client.Open(link, &why)) << why;
    // A full state exchange shows that the restored line really answers.
    ASSERT_TRUE(client.SendCommand(CMD_STATE));
    Frame f;
    ASSERT_TRUE(client.ReadFrame(&f, 3000));
    EXPECT_EQ(control.Execute("slots"), "ok 2:1");
    sim.Stop();
}

TEST_F(SimControlTest, PressesReachTheModelInOrder) {
    // Presses can be queued before the port starts: finger 4 twice and then a bad press, 3 in all.
    EXPECT_EQ(control.Execute("press finger 4 2"), "ok 2");
    EXPECT_EQ(control.Execute("press bad"), "ok 3");
    // A verification against slot 5, which holds finger 4: a match on the first press.
    model->Store(5, 4);
    // Slot 5 holds finger 4 and the request names slot 5, so the first queued press matches and
    // the state poll reports ST_VERIFY_MATCH.
    std::string why;
    ASSERT_TRUE(sim.Start(Options(), &why)) << why;
    SimClient client;
    ASSERT_TRUE(client.Open(sim.PortPath(), &why)) << why;
    ASSERT_TRUE(client.SendCommand(CMD_VERIFY_ONE, {0x00, 0x05, 0x00, 0x00}));
    Frame f;
    uint8_t status = 0xEE;
    Bytes data;
    ASSERT_TRUE(client.ReadFrame(&f, 3000));
    ASSERT_TRUE(SimClient::OpenReply(f, {}, {}, &status, &data));
    EXPECT_EQ(status, STATUS_OK);
    // The phase is "verifying" after the verify command is accepted and moves to "verify-done"
    // once the state poll reports the result.
    EXPECT_EQ(control.Execute("phase"), "ok verifying");
    ASSERT_TRUE(client.SendCommand(CMD_STATE));
    ASSERT_TRUE(client.ReadFrame(&f, 3000));
    ASSERT_TRUE(SimClient::OpenReply(f, {}, {}, &status, &data));
    EXPECT_EQ(status, ST_VERIFY_MATCH);
    EXPECT_EQ(control.Execute("phase"), "ok verify-done");
    // The one press that was used is gone, leaving 2. The two logged requests are the verify and
    // the state poll. The request code is two hex digits in either case, while "G1" and "123" were
    // refused above.
    EXPECT_EQ(control.Execute("presses"), "ok 2");
    EXPECT_EQ(control.Execute("requests"), "ok 2");
    EXPECT_EQ(control.Execute("requests f1"), "ok 1");
    EXPECT_EQ(control.Execute("requests 32"), "ok 1");
}

// Without device management only enroll-times is refused; the phase still comes from the
// fingerprint model.
TEST(SimControlNoDevice, EnrollTimesNeedsDeviceManagement) {
    SimModule sim;
    auto model = FpModel::InstallIn(sim);
    SimControl control(sim, model.get(), nullptr);
    EXPECT_EQ(control.Execute("enroll-times 3"), "error no device management");
    EXPECT_EQ(control.Execute("phase"), "ok idle");
}

// Without a fingerprint model every finger command is refused, but the request count comes from
// the module's own log and still answers.
TEST(SimControlNoModel, FingerCommandsNeedTheMatchOnChipModel) {
    SimModule sim;
    SimControl control(sim, nullptr, nullptr);
    for (const char* line : {"press good", "presses", "slots", "store 1 2", "erase 1", "phase"})
        EXPECT_EQ(control.Execute(line), "error no fingerprint model") << line;
    EXPECT_EQ(control.Execute("requests"), "ok 0");
}

// Opens a Unix stream socket to path and returns its descriptor, or -1 when the connect fails; a
// failed socket call returns its own negative result.
int Connect(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size());
    if (fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Writes text in one go, then reads until at least `lines` newline characters arrived or the peer
// closed or failed (read returned 0 or less). Whatever came is returned, which may be more than
// `lines` lines.
std::string Talk(int fd, const std::string& text, size_t lines) {
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    std::string got;
    char buf[256];
    while (static_cast<size_t>(std::count(got.begin(), got.end(), '\n')) < lines) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

TEST_F(SimControlTest, ServerAnswersLinesOverItsSocket) {
    qvtest::TempDir dir;
    const std::string path = dir.file("sim.sock");
    ControlServer server(control);
    std::string why;
    ASSERT_TRUE(server.Start(path, &why)) << why;

    int fd = Connect(path);
    ASSERT_GE(fd, 0);
    // Two commands in one write, the third split over two.
    EXPECT_EQ(Talk(fd, "press finger 2 3\nstore 4 2\nsl", 2), "ok 3\nok\n");
    EXPECT_EQ(Talk(fd, "ots\r\n", 1), "ok 4:2\n");
    close(fd);

    // The next connection is served too.
    fd = Connect(path);
    ASSERT_GE(fd, 0);
    // The answer is 3 because the presses queued over the first connection stayed in the model.
    EXPECT_EQ(Talk(fd, "presses\n", 1), "ok 3\n");
    close(fd);

    // A peer that sends no line feed is dropped.
    fd = Connect(path);
    ASSERT_GE(fd, 0);
    // With 17000 bytes and no line feed the server drops the peer, so Talk sees the close and
    // returns an empty string.
    EXPECT_EQ(Talk(fd, std::string(17000, 'x'), 1), "");
    close(fd);

    // Stop removes the socket file, and a later connect fails.
    server.Stop();
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "the socket is removed";
    EXPECT_LT(Connect(path), 0);
}

}  // namespace
