// Serial transport on a real pseudo-terminal: settings, transfers, time-outs,
// hang-up, size limits, input flush and the shared port lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/DeviceIo/SerialComm.h"
#include "COSAPI/DeviceIo/SerialComm_Internal.h"
#include "fake_tty.h"
#include "serial_test_util.h"
#include "simmodule/pty_pair.h"

using namespace serialtest;
using qvtest::PtyPair;
using Clock = std::chrono::steady_clock;

namespace {

// Each test gets a fresh pseudo-terminal. A test that disconnects by itself must set handle to
// null, or TearDown disconnects it a second time.
class SerialTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(pty.Open(&why)) << why;
    }
    void TearDown() override {
        if (handle != nullptr) {
            EXPECT_EQ(SerialComm_DisConnect_Ex(handle, nullptr), DevIoRet::OK);
        }
        handle = nullptr;
    }

    // A failed ASSERT here returns from Connect only, so the calling test continues with whatever
    // handle holds.
    void Connect(_deviceContext* ctx = nullptr) {
        ASSERT_EQ(SerialComm_Connect_Ex(pty.slavePath().c_str(), ctx, &handle), DevIoRet::OK);
        ASSERT_NE(handle, nullptr);
    }
    // The opaque handle is cast to the internal struct so tests can read fd, baud and portLock.
    SerialCommHandle* H() const { return static_cast<SerialCommHandle*>(handle); }

    // A null h means the fixture's handle. A write passes no receive buffer or length.
    uint32_t Write(const Bytes& data, uint8_t flag = 0, uint64_t ms = 0, void* h = nullptr) {
        _deviceContext c = Ctx(DEVIO_DIRECTION_WRITE, flag, ms);
        return SerialComm_SendCmd_Ex(h ? h : handle, &c, data.data(), data.size(), nullptr, nullptr);
    }
    // The output is prefilled with 0xAA so a test can tell whether the transport copied anything.
    // By default the context's time-out of 2000 ms is used.
    uint32_t Read(size_t n, Bytes* out, uint8_t flag = 1, uint64_t ms = 2000, void* h = nullptr) {
        _deviceContext c = Ctx(DEVIO_DIRECTION_READ, flag, ms);
        out->assign(n, 0xAA);
        size_t len = n;
        uint32_t ret = SerialComm_SendCmd_Ex(h ? h : handle, &c, nullptr, 0, out->data(), &len);
        EXPECT_EQ(len, n) << "the receive length keeps the requested value";
        return ret;
    }
    // The slave is the same terminal the transport opened, so the settings it applied can be read
    // back here.
    struct termios Attr() const {
        struct termios t;
        memset(&t, 0, sizeof(t));
        EXPECT_EQ(tcgetattr(pty.slave(), &t), 0);
        return t;
    }

    PtyPair pty;
    void* handle = nullptr;
};

// ---- connect and settings ----------------------------------------------------

TEST_F(SerialTransportTest, NullContextOpensRaw115200EightNoneOne) {
    Connect(nullptr);
    struct termios t = Attr();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    // With VMIN 1 and VTIME 1, a blocking read would return once one byte has arrived.
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 1);
    EXPECT_EQ(H()->baud, 115200);
    // The descriptor stays non-blocking.
    EXPECT_NE(fcntl(H()->fd, F_GETFL) & O_NONBLOCK, 0);
}

// Listed rates map to their own speed, and any other value falls back to B9600. In both cases the
// handle keeps the requested number; data bits code 3 means CS8.
TEST_F(SerialTransportTest, BaudTableSelectsSpeedAndKeepsRequestedValue) {
    struct Case {
        uint32_t baud;
        speed_t speed;
    };
    const Case cases[] = {
        {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},      {38400, B38400},
        {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},    {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},  {1500000, B1500000},
        {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000},  {4000000, B4000000},
        {1200, B9600},       {14400, B9600},      {12345, B9600},      {0xFFFFFFFFu, B9600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        _deviceContext ctx = Settings(c.baud, 0, 3, 0, 0);
        Connect(&ctx);
        struct termios t = Attr();
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ(static_cast<uint32_t>(H()->baud), c.baud);
        EXPECT_EQ(SerialComm_DisConnect_Ex(handle, nullptr), DevIoRet::OK);
        handle = nullptr;
    }
}

// Flow code 1 sets CRTSCTS and code 2 sets all three software flags. Stop code 1 sets CSTOPB; the
// unknown codes in the table fall back as marked.
TEST_F(SerialTransportTest, FlowControlAndStopBitsReadBack) {
    struct Case {
        uint8_t flow, stop;
        tcflag_t cflagSet, cflagClear, iflagSet, iflagClear;
    };
    const tcflag_t sw = IXON | IXOFF | IXANY;
    const Case cases[] = {
        {0, 0, CLOCAL | CREAD, CRTSCTS | CSTOPB, 0, sw},
        {1, 0, CRTSCTS | CLOCAL | CREAD, CSTOPB, 0, sw},
        {2, 0, CLOCAL | CREAD, CRTSCTS, sw, 0},
        {9, 0, CLOCAL | CREAD, CRTSCTS, 0, sw},  // unknown flow control: none
        {0, 1, CSTOPB, 0, 0, 0},
        {0, 5, 0, CSTOPB, 0, 0},  // unknown stop bits: one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flow " << int(c.flow) << " stop " << int(c.stop));
        _deviceContext ctx = Settings(9600, c.flow, 3, 0, c.stop);
        Connect(&ctx);
        struct termios t = Attr();
        EXPECT_EQ(t.c_cflag & c.cflagSet, c.cflagSet);
        EXPECT_EQ(t.c_cflag & c.cflagClear, 0u);
        EXPECT_EQ(t.c_iflag & c.iflagSet, c.iflagSet);
        EXPECT_EQ(t.c_iflag & c.iflagClear, 0u);
        EXPECT_EQ(SerialComm_DisConnect_Ex(handle, nullptr), DevIoRet::OK);
        handle = nullptr;
    }
}

// A pseudo-terminal always reports eight bits without parity, so the data-bit
// and parity rules are checked on the settings the transport builds.
TEST(SerialSettings, DataBitsAndParityCodes) {
    struct Case {
        uint8_t dataBits, parity;
        tcflag_t size, parityBits;
    };
    const Case cases[] = {
        {0, 0, CS5, 0},      {1, 0, CS6, 0}, {2, 0, CS7, 0},
        {3, 0, CS8, 0},      {9, 0, CS8, 0}, {3, 1, CS8, PARENB | PARODD},
        {3, 2, CS8, PARENB}, {3, 7, CS8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "data " << int(c.dataBits) << " parity " << int(c.parity));
        // The fields are in the order baud, flow, data bits, parity, stop bits. Codes 0 to 3 give
        // CS5 to CS8, and parity 1 is odd, 2 even, any other none.
        _deviceSerialPortInfo info = {115200, 0, c.dataBits, c.parity, 0};
        struct termios t;
        SerialComm_Inner_BuildTermios(info, &t);
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD), c.parityBits);
    }
}

// The first handle is disconnected before Connect overwrites it. TearDown closes the second.
TEST_F(SerialTransportTest, OddAndEvenParityReadBack) {
    _deviceContext odd = Settings(9600, 0, 3, 1, 0);
    Connect(&odd);
    EXPECT_NE(Attr().c_cflag & PARODD, 0u);
    EXPECT_EQ(SerialComm_DisConnect_Ex(handle, nullptr), DevIoRet::OK);
    _deviceContext even = Settings(9600, 0, 3, 2, 0);
    Connect(&even);
    EXPECT_EQ(Attr().c_cflag & PARODD, 0u);
}

// A context whose settings were never filled in (all zero) gets the defaults,
// not 9,600 baud with five data bits.
TEST_F(SerialTransportTest, AllZeroSettingsTakeTheDefaults) {
    // Only the time-out fields are set, so the serial block is all zero. Data bits cannot be seen
    // on a pty, so the default settings are checked through the builder instead.
    _deviceContext ctx = Ctx(0, 1, 300);
    Connect(&ctx);
    struct termios t = Attr();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(H()->baud, 115200);
    struct termios built;
    SerialComm_Inner_BuildTermios(SERIALCOMM_DEFAULT_SETTINGS, &built);
    EXPECT_EQ(built.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
}

TEST_F(SerialTransportTest, ConnectFailures) {
    // A non-null value proves that a failing connect clears the output to null.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(SerialComm_Connect_Ex(nullptr, nullptr, &out), DevIoRet::ARGUMENTBAD);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(SerialComm_Connect_Ex(pty.slavePath().c_str(), nullptr, nullptr), DevIoRet::ARGUMENTBAD);

    out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(SerialComm_Connect_Ex("/nonexistent/ttyQV9", nullptr, &out), DevIoRet::CONNECT_FAIL);
    EXPECT_EQ(out, nullptr);

    // Not a terminal: the settings cannot be read.
    out = reinterpret_cast<void*>(0x1);
    // /dev/null opens, but it is not a terminal.
    EXPECT_EQ(SerialComm_Connect_Ex("/dev/null", nullptr, &out), DevIoRet::_3RD_LIB_INIT_FAIL);
    EXPECT_EQ(out, nullptr);
}

// The child drops privileges while the parent keeps root. The exit status carries the verdict: 0
// for the expected refusal, 1 for any other result, 3 if dropping failed.
TEST_F(SerialTransportTest, OpenRefusedForLackOfPermission) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    ASSERT_EQ(chmod(pty.slavePath().c_str(), 0600), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        void* h = reinterpret_cast<void*>(0x1);
        uint32_t ret = SerialComm_Connect_Ex(pty.slavePath().c_str(), nullptr, &h);
        _exit(ret == DevIoRet::PERMISSION_INVALID && h == nullptr ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Reset with all pointers null succeeds. The table, under its name as written, must hold the five
// entry points.
TEST_F(SerialTransportTest, DisconnectResetAndTable) {
    EXPECT_EQ(SerialComm_DisConnect_Ex(nullptr, nullptr), DevIoRet::ARGUMENTBAD);
    EXPECT_EQ(SerialComm_Reset_Ex(nullptr, nullptr, nullptr, nullptr), DevIoRet::OK);
    EXPECT_EQ(g_SerailComm_FuncList.EnumDevice, &SerialComm_EnumDevice_Ex);
    EXPECT_EQ(g_SerailComm_FuncList.Connect, &SerialComm_Connect_Ex);
    EXPECT_EQ(g_SerailComm_FuncList.DisConnect, &SerialComm_DisConnect_Ex);
    EXPECT_EQ(g_SerailComm_FuncList.SendCmd, &SerialComm_SendCmd_Ex);
    EXPECT_EQ(g_SerailComm_FuncList.Reset, &SerialComm_Reset_Ex);
}

// Unread input left on the line before the connect is discarded.
TEST_F(SerialTransportTest, ConnectDiscardsUnreadInput) {
    // The bytes are queued on the slave before Connect, so its flush has something to discard.
    ASSERT_TRUE(pty.Write({0xDE, 0xAD, 0xBE, 0xEF}));
    ASSERT_TRUE(pty.WaitSlaveReadable());
    Connect(nullptr);
    ASSERT_TRUE(pty.Write({0x01, 0x02}));
    Bytes got;
    EXPECT_EQ(Read(2, &got), DevIoRet::OK);
    EXPECT_EQ(got, Bytes({0x01, 0x02}));
    // The discarded bytes are gone, and with 0 ms the read finds nothing.
    EXPECT_EQ(Read(1, &got, 1, 0), DevIoRet::TIMEOUT);
}

// ---- transfers ---------------------------------------------------------------

TEST_F(SerialTransportTest, WriteReachesTheFarSideAndReadsAreExact) {
    Connect(nullptr);
    // The frame includes 0x00 and 0xFF, which raw mode must pass through unchanged.
    const Bytes frame = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xF2, 0xD4, 0x9D};
    EXPECT_EQ(Write(frame), DevIoRet::OK);
    Bytes seen;
    ASSERT_TRUE(pty.ReadExact(frame.size(), &seen));
    EXPECT_EQ(seen, frame);

    const Bytes reply = Pattern(10);
    ASSERT_TRUE(pty.Write(reply));
    Bytes a;
    Bytes b;
    // Ten queued bytes are split 4 and 6, so neither read may take more than it asked for.
    EXPECT_EQ(Read(4, &a), DevIoRet::OK);
    EXPECT_EQ(Read(6, &b), DevIoRet::OK);
    EXPECT_EQ(a, Bytes(reply.begin(), reply.begin() + 4));
    EXPECT_EQ(b, Bytes(reply.begin() + 4, reply.end()));
}

// The calls refuse a null handle or context, direction 3, the interrupt direction, a write with no
// data or zero length, and a read with a null buffer, null length or zero length.
TEST_F(SerialTransportTest, ArgumentChecks) {
    Connect(nullptr);
    unsigned char buf[4] = {1, 2, 3, 4};
    size_t len = sizeof(buf);
    size_t zero = 0;
    _deviceContext wr = Ctx(DEVIO_DIRECTION_WRITE);
    _deviceContext rd = Ctx(DEVIO_DIRECTION_READ, 1, 0);
    _deviceContext other = Ctx(3);
    _deviceContext intr = Ctx(DEVIO_DIRECTION_INTERRUPT);
    EXPECT_EQ(SerialComm_SendCmd_Ex(nullptr, &wr, buf, 4, nullptr, nullptr), DevIoRet::ARGUMENTBAD);
    EXPECT_EQ(SerialComm_SendCmd_Ex(handle, nullptr, buf, 4, buf, &len), DevIoRet::ARGUMENTBAD);
    EXPECT_EQ(SerialComm_SendCmd_Ex(handle, &other, buf, 4, buf, &len), DevIoRet::ARGUMENTBAD);
    EXPECT_EQ(SerialComm_SendCmd_Ex(handle, &intr, buf, 4, buf, &len), DevIoRet::ARGUMENTBAD);
    EXPECT_EQ(SerialComm_SendCmd_Ex(handle, &wr, nullptr, 4, nullptr, nullptr), DevIoRet::ARGUMENTBAD);
    EXPECT_EQ(SerialComm_SendCmd_Ex(handle, &wr, buf, 0, nullptr, nullptr), DevIoRet::ARGUMENTBAD);
    EXPECT_EQ(SerialComm_SendCmd_Ex(handle, &rd, nullptr, 0, nullptr, &len), DevIoRet::ARGUMENTBAD);
    EXPECT_EQ(SerialComm_SendCmd_Ex(handle, &rd, nullptr, 0, buf, nullptr), DevIoRet::ARGUMENTBAD);
    EXPECT_EQ(SerialComm_SendCmd_Ex(handle, &rd, nullptr, 0, buf, &zero), DevIoRet::ARGUMENTBAD);
    EXPECT_TRUE(pty.ReadAvailable().empty()) << "nothing was written";
}

TEST_F(SerialTransportTest, SizeLimits) {
    Connect(nullptr);
    // Over the limit: refused without touching the port.
    EXPECT_EQ(Write(Pattern(SERIALCOMM_MAX_TRANSFER + 1)), DevIoRet::BUFFER_TOO_SMALL);
    // A refused write must not reach the far side; the two bytes queued next test the refused read
    // the same way.
    EXPECT_TRUE(pty.ReadAvailable().empty());
    ASSERT_TRUE(pty.Write({0x55, 0x66}));
    ASSERT_TRUE(pty.WaitSlaveReadable());
    Bytes big(SERIALCOMM_MAX_TRANSFER + 1);
    size_t len = big.size();
    _deviceContext rd = Ctx(DEVIO_DIRECTION_READ, 1, 0);
    EXPECT_EQ(SerialComm_SendCmd_Ex(handle, &rd, nullptr, 0, big.data(), &len), DevIoRet::BUFFER_TOO_SMALL);
    Bytes waiting;
    EXPECT_EQ(Read(2, &waiting, 1, 0), DevIoRet::OK) << "the waiting bytes were not consumed";
    EXPECT_EQ(waiting, Bytes({0x55, 0x66}));

    // At the limit: both directions carry the whole buffer through the small pty queue.
    const Bytes out = Pattern(SERIALCOMM_MAX_TRANSFER, 3);
    Bytes seen;
    // The pty queue is smaller than the transfer, so the far side must drain while the write runs.
    // The 30 s limit allows for a loaded machine.
    std::thread drain([&] { pty.ReadExact(out.size(), &seen, 30000); });
    EXPECT_EQ(Write(out, 1, 5000), DevIoRet::OK);
    drain.join();
    EXPECT_EQ(seen, out);

    const Bytes in = Pattern(SERIALCOMM_MAX_TRANSFER, 9);
    // Likewise, the feeding thread can only finish its write while the read is emptying the queue.
    std::thread feed([&] { pty.Write(in, 30000); });
    Bytes got;
    EXPECT_EQ(Read(in.size(), &got, 1, 30000), DevIoRet::OK);
    feed.join();
    EXPECT_EQ(got, in);
}

// ---- time-outs ---------------------------------------------------------------

TEST(SerialTimeoutRule, TableOfCases) {
    // The table fits this rule: a set flag uses the context's milliseconds, otherwise len×20/baud
    // whole seconds plus 5 seconds. For 9600 baud and 102400 bytes, 2048000/9600 is 213, so 218000
    // ms.
    struct Case {
        int32_t baud;
        uint8_t flag;
        uint64_t ctxMs;
        size_t len;
        uint64_t expectMs;
    };
    const Case cases[] = {
        {115200, 1, 300, 1, 300},      // the context's time-out when the flag is set
        {115200, 1, 0, 1, 0},          //
        {115200, 0, 300, 1, 5000},     // 1 x 20 / 115200 = 0, plus 5 seconds
        {9600, 0, 0, 10, 5000},        // 10 x 20 / 9600 = 0
        {9600, 0, 0, 102400, 218000},  // 213 + 5 seconds
        {1200, 0, 0, 1000, 21000},     // computed with the requested 1200, 16 + 5
        {0, 0, 0, 102400, 5000},       // no baud: 5 seconds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "baud " << c.baud << " len " << c.len);
        // The handle is built with no open port and no lock, only the baud that the rule reads.
        SerialCommHandle h{-1, c.baud, nullptr};
        _deviceContext ctx = Ctx(DEVIO_DIRECTION_READ, c.flag, c.ctxMs);
        EXPECT_EQ(SerialComm_Inner_TimeoutMs(&h, &ctx, c.len), c.expectMs);
    }
    SerialCommHandle h{-1, 115200, nullptr};
    EXPECT_EQ(SerialComm_Inner_TimeoutMs(&h, nullptr, 1), 5000u);
}

// 1200 is not in the speed table, so the line runs at 9600. The time-out uses the stored 1200:
// 20000/1200 is 16, plus 5 gives 21000 ms.
TEST_F(SerialTransportTest, Baud1200OpensAt9600ButTimesWith1200) {
    _deviceContext ctx = Settings(1200, 0, 3, 0, 0);
    Connect(&ctx);
    struct termios t = Attr();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    _deviceContext rd = Ctx(DEVIO_DIRECTION_READ);
    EXPECT_EQ(SerialComm_Inner_TimeoutMs(H(), &rd, 1000), 21000u);
}

// errno is cleared first, so ETIMEDOUT must come from this read.
TEST_F(SerialTransportTest, SilenceTimesOutWithEtimedout) {
    Connect(nullptr);
    Bytes got;
    auto t0 = Clock::now();
    errno = 0;
    EXPECT_EQ(Read(4, &got, 1, 300), DevIoRet::TIMEOUT);
    EXPECT_EQ(errno, ETIMEDOUT);
    int64_t ms = MsSince(t0);
    // The lower bound allows for clock granularity, and the upper bound only catches a read that
    // never ends.
    EXPECT_GE(ms, 250);
    EXPECT_LT(ms, 30000);
    EXPECT_EQ(got, Bytes(4, 0xAA)) << "nothing is handed out";
}

// With no time left the transport still reads once: a reply that is already
// waiting is taken, not reported as a time-out.
TEST_F(SerialTransportTest, ZeroTimeoutTakesDataAlreadyWaiting) {
    // The first read finds nothing within 0 ms. Once bytes are waiting, the same zero time-out
    // takes them.
    Connect(nullptr);
    Bytes got;
    EXPECT_EQ(Read(3, &got, 1, 0), DevIoRet::TIMEOUT);
    ASSERT_TRUE(pty.Write({7, 8, 9}));
    ASSERT_TRUE(pty.WaitSlaveReadable());
    EXPECT_EQ(Read(3, &got, 1, 0), DevIoRet::OK);
    EXPECT_EQ(got, Bytes({7, 8, 9}));
}

// A reply whose last part arrives well inside the time-out completes the read.
TEST_F(SerialTransportTest, ReplyCompletedJustInTime) {
    // Two bytes are waiting at once and three arrive 500 ms later, so the read must gather them
    // across both arrivals.
    Connect(nullptr);
    ASSERT_TRUE(pty.Write({1, 2}));
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        pty.Write({3, 4, 5});
    });
    Bytes got;
    // A time-out that no delay of the writer on a loaded machine reaches.
    EXPECT_EQ(Read(5, &got, 1, 30000), DevIoRet::OK);
    late.join();
    EXPECT_EQ(got, Bytes({1, 2, 3, 4, 5}));
}

// Without the flag the baud rule gives seconds: a reply after one second is in time.
TEST_F(SerialTransportTest, BaudRuleWaitsSeconds) {
    // Flag 0 ignores the context's 0 ms. One byte at 115200 gives 5000 ms, so a reply at 1000 ms
    // is in time.
    Connect(nullptr);
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        pty.Write({0x42});
    });
    Bytes got;
    EXPECT_EQ(Read(1, &got, 0, 0), DevIoRet::OK);
    late.join();
    EXPECT_EQ(got, Bytes({0x42}));
}

// A reply after the time-out is not taken by that read; it stays queued for the next.
TEST_F(SerialTransportTest, LateReplyTimesOutAndStaysQueued) {
    // The first read gives up after 200 ms. The reply written afterwards is still there for the
    // next read.
    Connect(nullptr);
    Bytes got;
    EXPECT_EQ(Read(3, &got, 1, 200), DevIoRet::TIMEOUT);
    // The reply comes once the read has given up.
    ASSERT_TRUE(pty.Write({0x11, 0x22, 0x33}));
    EXPECT_EQ(Read(3, &got, 1, 3000), DevIoRet::OK);
    EXPECT_EQ(got, Bytes({0x11, 0x22, 0x33}));
}

// Three of five bytes arrive; the output stays all 0xAA, so partial data is not copied out.
TEST_F(SerialTransportTest, PartialReplyTimesOutAndHandsNothingOut) {
    Connect(nullptr);
    ASSERT_TRUE(pty.Write({1, 2, 3}));
    Bytes got;
    EXPECT_EQ(Read(5, &got, 1, 300), DevIoRet::TIMEOUT);
    EXPECT_EQ(got, Bytes(5, 0xAA));
}

// ---- far side gone -----------------------------------------------------------

TEST_F(SerialTransportTest, FarSideClosedIsATransportError) {
    // Closing the master hangs up the slave. Both directions then fail with a transport error
    // instead of waiting.
    Connect(nullptr);
    pty.CloseMaster();
    Bytes got;
    auto t0 = Clock::now();
    EXPECT_EQ(Read(4, &got, 1, 20000), DevIoRet::COMMUNICATE_FAIL);
    EXPECT_LT(MsSince(t0), 15000) << "the hang-up ends the read, not the time-out";
    EXPECT_EQ(Write({1, 2, 3}), DevIoRet::COMMUNICATE_FAIL);
}

// One byte is already waiting when the master closes 200 ms into a read for four.
TEST_F(SerialTransportTest, FarSideClosingDuringARead) {
    Connect(nullptr);
    ASSERT_TRUE(pty.Write({1}));
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pty.CloseMaster();
    });
    Bytes got;
    auto t0 = Clock::now();
    EXPECT_EQ(Read(4, &got, 1, 20000), DevIoRet::COMMUNICATE_FAIL);
    closer.join();
    EXPECT_LT(MsSince(t0), 15000);
}

// A port that never takes the bytes (nobody reads the far side, like flow
// control held off) ends the write with a time-out and frees the port lock.
TEST_F(SerialTransportTest, WriteThatNeverDrainsTimesOut) {
    // No one reads the master, so the pty queue fills and a full transfer cannot finish within 300
    // ms.
    Connect(nullptr);
    auto t0 = Clock::now();
    errno = 0;
    EXPECT_EQ(Write(Pattern(SERIALCOMM_MAX_TRANSFER), 1, 300), DevIoRet::TIMEOUT);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_LT(MsSince(t0), 60000);
    // If the failed write had kept the port lock, this read would block and join would not return.
    // The TIMEOUT result shows the thread ran its read.
    std::atomic<uint32_t> other{0xFFFFFFFF};
    std::thread t([&] {
        Bytes got;
        other = Read(1, &got, 1, 0);
    });
    t.join();
    EXPECT_EQ(other.load(), DevIoRet::TIMEOUT) << "another thread gets the port";
}

// ---- port lock ---------------------------------------------------------------

TEST_F(SerialTransportTest, TwoConnectionsShareOneLock) {
    // Two connections to the same path get one lock. Initialising the same name,
    // "SerialComm_Lock_" plus the path, yields that object too.
    Connect(nullptr);
    void* second = nullptr;
    ASSERT_EQ(SerialComm_Connect_Ex(pty.slavePath().c_str(), nullptr, &second), DevIoRet::OK);
    SerialCommHandle* h2 = static_cast<SerialCommHandle*>(second);
    EXPECT_EQ(H()->portLock, h2->portLock);
    void* named = nullptr;
    std::string name = "SerialComm_Lock_" + pty.slavePath();
    ASSERT_EQ(CommUtil_Mutex_Init(name.c_str(), &named), CommUtilRet::OK);
    EXPECT_EQ(named, H()->portLock);

    // While this thread holds the port's lock, a write on the second connection waits.
    ASSERT_EQ(CommUtil_Mutex_Lock(named), CommUtilRet::OK);
    // While the test holds the lock, the second connection's write must still be waiting after 200
    // ms, and it completes once the lock is released.
    std::atomic<bool> done{false};
    std::atomic<uint32_t> ret{0xFFFFFFFF};
    std::thread writer([&] {
        ret = Write({0x5A}, 0, 0, second);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done.load()) << "the write ran while the port lock was held";
    ASSERT_EQ(CommUtil_Mutex_Unlock(named), CommUtilRet::OK);
    writer.join();
    EXPECT_EQ(ret.load(), DevIoRet::OK);
    Bytes seen;
    EXPECT_TRUE(pty.ReadExact(1, &seen));

    // One disconnect leaves the lock to the other connection.
    EXPECT_EQ(SerialComm_DisConnect_Ex(second, nullptr), DevIoRet::OK);
    // After the second connection is closed, the first can still take the shared lock and write.
    EXPECT_EQ(Write({0x5B}), DevIoRet::OK);
    // The test's own Init of the named lock is matched by this Destroy.
    EXPECT_EQ(CommUtil_Mutex_Destroy(named), CommUtilRet::OK);
}

// ---- through the registry ----------------------------------------------------

TEST_F(SerialTransportTest, RegistryCarriesTheTransport) {
    // The element names the slave as a serial device, so the registry calls route to this
    // transport. The written byte must appear on the far side.
    const _DEVIO_ENUM_ELEMENT el = qvtest::SerialElement(pty.slavePath());
    void* dev = nullptr;
    ASSERT_EQ(DeviceIo_Connect_Ex(&el, nullptr, &dev), DevIoRet::OK);
    _deviceContext wr = Ctx(DEVIO_DIRECTION_WRITE);
    const unsigned char byte = 0x77;
    EXPECT_EQ(DeviceIo_SendCmd_Ex(dev, &wr, &byte, 1, nullptr, nullptr), DevIoRet::OK);
    Bytes seen;
    EXPECT_TRUE(pty.ReadExact(1, &seen));
    EXPECT_EQ(seen, Bytes({0x77}));
    EXPECT_EQ(DeviceIo_Reset_Ex(dev, nullptr, nullptr, nullptr), DevIoRet::OK);
    EXPECT_EQ(DeviceIo_DisConnect_Ex(dev, nullptr), DevIoRet::OK);
}

}  // namespace
