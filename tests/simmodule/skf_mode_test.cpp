// The simulator's smart-key mode on a real pty: APDUs in module frames
// answered from the fingerprint model, the device information and random
// bytes, A9 from device management, and the scripted rows set directly and
// through the control socket.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "byte_runs.h"
#include "simmodule/control_client.h"
#include "simmodule/dev_commands.h"
#include "simmodule/fp_commands.h"
#include "simmodule/sim_client.h"
#include "simmodule/sim_control.h"
#include "simmodule/sim_module.h"
#include "simmodule/skf_commands.h"
#include "temp_dir.h"

using namespace qvtest;
using namespace qvtest::sim;

namespace {

// Members are built in declaration order: the module, then the device commands, the fingerprint
// model, and the smart-key handlers given both. SetUp starts the module only after all handlers
// are installed, and TearDown stops it before the members are destroyed.
class SkfModeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(sim.Start(Options(), &why)) << why;
        ASSERT_TRUE(client.Open(sim.PortPath(), &why)) << why;
    }
    void TearDown() override { sim.Stop(); }

    // One APDU out; the reply frame's body (reply data and status word) back.
    Bytes Apdu(const Bytes& apdu) {
        // The APDU is wrapped with no key or IV. On no reply within 3 seconds the test fails and
        // gets an empty body, which then mismatches any expected reply. A bad CRC fails its check,
        // but the body is still returned.
        Bytes frame;
        EXPECT_TRUE(EncodeMessage(apdu, {}, {}, &frame));
        EXPECT_TRUE(client.Send(frame));
        Frame f;
        if (!client.ReadFrame(&f, 3000)) {
            ADD_FAILURE() << "no reply";
            return {};
        }
        EXPECT_TRUE(f.crcOk);
        return f.body;
    }

    SimModule sim;
    DevCommands dev{sim};
    std::shared_ptr<FpModel> fp = FpModel::InstallIn(sim);
    std::shared_ptr<SkfKey> key = SkfKey::InstallIn(sim, fp, &dev);
    SimClient client;
};

// Status word 90 00 that closes every successful reply.
const Bytes kOk = {0x90, 0x00};

// The fingerprint APDUs one after the other, each with its exact reply.
TEST_F(SkfModeTest, FingerprintApdusFromTheModel) {
    // Slot 0 holds finger 5 and enrollment takes two presses, so the enrollment lands in slot 1:
    // two E4 polls, then E1, and the list shows 00 01. The match of finger 7 reports record 01;
    // delete index 1 leaves 00, and delete all leaves a bare 90 00.
    fp->Store(0, 5);
    dev.Update([](DevState& d) { d.enrollTimes = 2; });
    struct Step {
        const char* what;
        std::vector<Press> presses;  // added before the APDU
        Bytes apdu;
        Bytes reply;
    } steps[] = {
        {"list", {}, {0x80, 0xF6, 0x80, 0x00, 0x00, 0x00, 0x00}, Cat({0x00}, kOk)},
        {"enroll into the first free slot", {}, {0x80, 0xF1, 0x00, 0x00, 0x00, 0x00, 0x00}, kOk},
        {"waiting", {}, {0x80, 0xF5, 0x00, 0x00, 0x00, 0x00, 0x00}, Cat({0xE0}, kOk)},
        {"good press", {Press::Finger(7)}, {0x80, 0xF5, 0x00, 0x00, 0x00, 0x00, 0x00}, Cat({0xE4}, kOk)},
        {"second press", {Press::Finger(7)}, {0x80, 0xF5, 0x00, 0x00, 0x00, 0x00, 0x00}, Cat({0xE4}, kOk)},
        {"enrolled", {}, {0x80, 0xF5, 0x00, 0x00, 0x00, 0x00, 0x00}, Cat({0xE1}, kOk)},
        {"two records", {}, {0x80, 0xF6, 0x80, 0x00, 0x00, 0x00, 0x00}, Cat({0x00, 0x01}, kOk)},
        {"verify against all", {}, {0x80, 0xF2, 0x00, 0x00, 0x00, 0x00, 0x00}, kOk},
        {"match", {Press::Finger(7)}, {0x80, 0xF5, 0x00, 0x00, 0x00, 0x00, 0x00}, Cat({0xD1}, kOk)},
        {"matched records", {}, {0x80, 0xF5, 0x01, 0x00, 0x00, 0x00, 0x00}, Cat({0x01}, kOk)},
        {"verify one record", {}, {0x80, 0xF2, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00}, kOk},
        {"match of record 0", {Press::Finger(5)}, {0x80, 0xF5, 0x00, 0x00, 0x00, 0x00, 0x00}, Cat({0xD1}, kOk)},
        {"delete index 1", {}, {0x80, 0xF3, 0x02, 0x00, 0x00, 0x00, 0x00}, kOk},
        {"one record left", {}, {0x80, 0xF6, 0x80, 0x00, 0x00, 0x00, 0x00}, Cat({0x00}, kOk)},
        {"abort", {}, {0x80, 0xF4, 0x00, 0x00, 0x00, 0x00, 0x00}, kOk},
        {"delete all", {}, {0x80, 0xF3, 0x00, 0x00, 0x00, 0x00, 0x00}, kOk},
        {"empty list", {}, {0x80, 0xF6, 0x80, 0x00, 0x00, 0x00, 0x00}, kOk},
        {"unknown instruction", {}, {0x80, 0xAA, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x6D, 0x00}},
        {"short APDU", {}, {0x80, 0xF6}, {0x67, 0x00}},
    };
    // Each step's presses are queued before its APDU is sent, so a press is waiting when the F5
    // poll asks; SCOPED_TRACE names the step that fails.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        fp->AddPresses(s.presses);
        EXPECT_EQ(Apdu(s.apdu), s.reply);
    }
    EXPECT_TRUE(fp->Slots().empty());
}

TEST_F(SkfModeTest, MatchWithoutAuthenticationState) {
    // Slot 3 holds finger 9. With the match state set to 0xF8, the poll after a matching press
    // answers F8 instead of the D1 seen above, and the matched-records query still names slot 3.
    fp->Store(3, 9);
    key->SetMatchState(0xF8);
    EXPECT_EQ(Apdu({0x80, 0xF2, 0x00, 0x00, 0x00, 0x00, 0x00}), kOk);
    fp->AddPress(Press::Finger(9));
    EXPECT_EQ(Apdu({0x80, 0xF5, 0x00, 0x00, 0x00, 0x00, 0x00}), Cat({0xF8}, kOk));
    EXPECT_EQ(Apdu({0x80, 0xF5, 0x01, 0x00, 0x00, 0x00, 0x00}), Cat({0x03}, kOk));
}

TEST_F(SkfModeTest, EnrollOnAFullKeyIsRefused) {
    // Every slot from 0 to kCapacity - 1 is filled, so no slot is free and enrollment answers 6A
    // 84 with no data.
    for (int slot = 0; slot < SkfKey::kCapacity; slot++) fp->Store(slot, slot);
    EXPECT_EQ(Apdu({0x80, 0xF1, 0x00, 0x00, 0x00, 0x00, 0x00}), Bytes({0x6A, 0x84}));
}

TEST_F(SkfModeTest, DeviceInformationUserIdRandomAndVersion) {
    key->SetFirmwareVersion(0x01, 0x02);
    Bytes info = Apdu({0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00});
    ASSERT_EQ(info.size(), SkfKey::kDevInfoLen + 2);
    // WithState returns the state by value. Its 32 serial bytes must appear at kSerialAt in the
    // reply.
    const State st = sim.WithState([](State& s) { return s; });
    EXPECT_EQ(Bytes(info.begin() + SkfKey::kSerialAt, info.begin() + SkfKey::kSerialAt + 32),
              Bytes(st.serial.begin(), st.serial.end()));
    EXPECT_EQ(info[SkfKey::kVersionAt], 0x01);
    EXPECT_EQ(info[SkfKey::kVersionAt + 1], 0x02);
    EXPECT_EQ(Bytes(info.end() - 2, info.end()), kOk);

    // 199 data bytes plus the 2-byte status word give 201.
    key->SetDevInfoLength(199);
    EXPECT_EQ(Apdu({0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}).size(), 201u);

    // 32 data bytes plus the status word give 34; only the first and last data bytes are checked.
    Bytes id = Apdu({0x80, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00});
    ASSERT_EQ(id.size(), 34u);
    EXPECT_EQ(id[0], 0xA0);
    EXPECT_EQ(id[31], 0xBF);

    // The last byte 0x10 asks for 16 bytes: 16 + 2 = 18. The random values themselves are not
    // checked.
    Bytes random = Apdu({0x80, 0x50, 0x00, 0x00, 0x00, 0x00, 0x10});
    ASSERT_EQ(random.size(), 18u);
    EXPECT_EQ(Bytes(random.end() - 2, random.end()), kOk);

    // A9 stays a module command: status byte and the version text.
    dev.Update([](DevState& d) { d.version = Bytes(127, 'v'); });
    ASSERT_TRUE(client.SendCommand(CMD_VERSION));
    Frame f;
    ASSERT_TRUE(client.ReadFrame(&f, 3000));
    uint8_t status = 0xEE;
    Bytes text;
    ASSERT_TRUE(SimClient::OpenReply(f, {}, {}, &status, &text));
    EXPECT_EQ(status, STATUS_OK);
    EXPECT_EQ(text, Bytes(127, 'v'));

    // The four APDUs sent in this test are counted; the A9 module command is not among them.
    EXPECT_EQ(key->Apdus().size(), 4u);
}

// Rows come before the built-in answers; a later row for the same APDU
// replaces the earlier one; clearing them brings the built-in answers back.
TEST_F(SkfModeTest, ScriptedRows) {
    const Bytes devInfo = {0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
    const Bytes other = {0x80, 0x30, 0x01, 0x02, 0x00, 0x00, 0x03, 0xAA, 0xBB, 0xCC};
    // Rows match the whole byte string, so the devInfo row overrides the built-in answer.
    key->AddRow({other, {0x01, 0x02}, 0x9000});
    key->AddRow({devInfo, {}, 0x6A82});
    EXPECT_EQ(Apdu(other), Bytes({0x01, 0x02, 0x90, 0x00}));
    EXPECT_EQ(Apdu(devInfo), Bytes({0x6A, 0x82}));
    // This row replaces the earlier one for other, so the count stays at 2. The 300-byte reply
    // goes out whole, status word after it.
    key->AddRow({other, Bytes(300, 0x5A), 0x6300});
    EXPECT_EQ(key->RowCount(), 2u);
    EXPECT_EQ(Apdu(other), Cat(Bytes(300, 0x5A), {0x63, 0x00}));
    // Another CLA and a byte more are other APDUs.
    EXPECT_EQ(Apdu({0x84, 0x30, 0x01, 0x02, 0x00, 0x00, 0x03, 0xAA, 0xBB, 0xCC}), Bytes({0x6D, 0x00}));
    // One extra byte gets 67 00, the same answer as the short APDU case in the steps table.
    EXPECT_EQ(Apdu(Cat(other, {0x00})), Bytes({0x67, 0x00}));
    key->ClearRows();
    // Without rows, devInfo gets the built-in kDevInfoLen-byte answer again.
    EXPECT_EQ(Apdu(devInfo).size(), SkfKey::kDevInfoLen + 2);
}

TEST_F(SkfModeTest, RowsThroughTheControlSocket) {
    // The control is built with key, so apdu lines change the same rows that Apdu below is
    // answered from.
    SimControl control(sim, fp.get(), &dev, key.get());
    TempDir dir;
    const std::string path = dir.file("sim.sock");
    ControlServer server(control);
    std::string why;
    ASSERT_TRUE(server.Start(path, &why)) << why;
    ControlClient client2;
    ASSERT_TRUE(client2.Open(path, &why)) << why;

    // big carries a 2048-byte reply, which must arrive through the socket intact.
    const ApduRow big{{0x80, 0xB4, 0x00, 0x00, 0x00, 0x00, 0x02, 0x10, 0x01}, Bytes(2048, 0xC3), 0x9000};
    ASSERT_TRUE(AddApduRows(client2,
                            {{{0x80, 0x50, 0x00, 0x00, 0x00, 0x00, 0x04}, {0x01, 0x02, 0x03, 0x04}, 0x9000},
                             {{0x80, 0x36, 0x00, 0x00}, {}, 0x6982},
                             big},
                            &why))
        << why;
    EXPECT_EQ(Apdu({0x80, 0x50, 0x00, 0x00, 0x00, 0x00, 0x04}), Bytes({0x01, 0x02, 0x03, 0x04, 0x90, 0x00}));
    EXPECT_EQ(Apdu({0x80, 0x36, 0x00, 0x00}), Bytes({0x69, 0x82}));
    EXPECT_EQ(Apdu(big.apdu), Cat(big.reply, kOk));

    // Answers are compared by prefix, so text after "ok 4" is accepted. The row count grows from 3
    // to 5. "-" stands for no reply data, an APDU needs a whole number of bytes and at least four,
    // and a status word needs four hex digits.
    struct Case {
        const char* line;
        const char* answer;
    } cases[] = {
        {"apdu rows", "ok 3"},
        {"apdu 8050000000 - 9000", "ok 4"},
        {"apdu 80500000 0102 6a82", "ok 5"},
        {"apdu 805000 - 9000", "error bad apdu"},
        {"apdu 8050000 - 9000", "error bad apdu"},
        {"apdu 80500000 0g 9000", "error bad reply"},
        {"apdu 80500000 - 900", "error bad status word"},
        {"apdu 80500000 -", "error usage"},
        {"firmware 0102", "ok"},
        {"firmware 01", "error bad version"},
        {"match-state F8", "ok"},
        {"match-state 1F8", "error bad state"},
        {"module-version QV-SKF-1.0", "ok"},
        {"apdu clear", "ok 0"},
        {"apdu rows", "ok 0"},
    };
    for (const Case& c : cases) {
        const std::string answer = client2.Ask(c.line);
        EXPECT_EQ(answer.compare(0, strlen(c.answer), c.answer), 0) << c.line << " -> " << answer;
    }
    // A row is written back as a command line with the status in upper-case hex and "-" for no
    // data.
    EXPECT_EQ(ApduRowLine({{0x80, 0x04, 0x00, 0x00}, {}, 0x6A82}), "apdu 80040000 - 6A82");
    // The module-version text becomes dev's version bytes, and firmware 0102 put 0x02 at
    // kVersionAt + 1.
    EXPECT_EQ(dev.Get().version, Bytes({'Q', 'V', '-', 'S', 'K', 'F', '-', '1', '.', '0'}));
    const Bytes info = Apdu({0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00});
    ASSERT_EQ(info.size(), SkfKey::kDevInfoLen + 2);
    EXPECT_EQ(info[SkfKey::kVersionAt + 1], 0x02);

    // Without the smart-key mode the rows are refused.
    SimControl plain(sim, fp.get(), &dev);
    // Built without the key, SimControl refuses apdu lines.
    EXPECT_EQ(plain.Execute("apdu rows"), "error no smart-key mode");
    server.Stop();
}

}  // namespace
