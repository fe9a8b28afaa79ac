/*
 * Checks the logging pair CommUtil_RecLog and CommUtil_RecData by calling them and reading back
 * what the syslog capture recorded: ident, openlog options, facility, priority and the text. Every
 * test starts from an empty capture because the fixture clears it in SetUp, so line counts and
 * indexes refer only to that test's own calls. The cases cover the "file:line:function: " prefix,
 * the mapping from level to priority, hex dumps, refusal of a null data pointer, truncation at a
 * one-megabyte formatting buffer, and concurrent callers that use different idents.
 */
#include <gtest/gtest.h>
#include <syslog.h>

#include <string>
#include <thread>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "capture/syslog_capture.h"

namespace {

// Size the tests take for the formatting buffer. A message keeps at most kBufferSize - 1
// characters after the prefix, one short of the buffer.
constexpr size_t kBufferSize = 1024 * 1024;

class LogTest : public ::testing::Test {
protected:
    // Clearing before each test makes lines[0] this test's first call, whatever ran before.
    void SetUp() override { qvtest::SyslogClear(); }
};

TEST_F(LogTest, LineReachesSyslogWithIdentOptionsFacilityAndFormat) {
    // Level 3 maps to LOG_INFO. The path, line and function are joined in front of the formatted
    // message as "path:line:function: ".
    ASSERT_EQ(0u,
              CommUtil_RecLog("tevor", 3, "src/devices/FingerDevice.cpp", "enroll", 42, "slot %d of %s", 7, "ttyS1"));
    auto lines = qvtest::SyslogLines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("tevor", lines[0].ident);
    EXPECT_EQ(LOG_PID | LOG_CONS, lines[0].option);
    EXPECT_EQ(LOG_SYSLOG, lines[0].facility);
    EXPECT_EQ(LOG_INFO, lines[0].priority);
    EXPECT_EQ("src/devices/FingerDevice.cpp:42:enroll: slot 7 of ttyS1", lines[0].text);
}

TEST_F(LogTest, NullIdentLogsUnderDefaultIdent) {
    // A null ident falls back to the default ident. Level 9 is outside 0..4 and lands on priority
    // 7, which is LOG_DEBUG.
    ASSERT_EQ(0u, CommUtil_RecLog(nullptr, 9, "f.cpp", "fn", 1, "x"));
    auto lines = qvtest::SyslogLines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("quorvenix", lines[0].ident);
    EXPECT_EQ(7, lines[0].priority);
}

TEST_F(LogTest, LevelMapsToPriority) {
    const struct {
        uint32_t level;
        int priority;
    } cases[] = {
        {0, LOG_CRIT},  {1, LOG_ERR},   {2, LOG_WARNING},         {3, LOG_INFO}, {4, LOG_DEBUG}, {5, LOG_DEBUG},
        {6, LOG_DEBUG}, {9, LOG_DEBUG}, {0xFFFFFFFFu, LOG_DEBUG},
    };
    // Each case clears the capture first, so exactly one line is compared. Levels 0 to 3 map one
    // to one onto critical, error, warning and info. Every level from 4 up, including the largest
    // uint32_t, becomes debug.
    for (const auto& c : cases) {
        qvtest::SyslogClear();
        ASSERT_EQ(0u, CommUtil_RecLog("lv", c.level, "f", "fn", 1, "level %u", c.level));
        auto lines = qvtest::SyslogLines();
        ASSERT_EQ(1u, lines.size()) << "level " << c.level;
        EXPECT_EQ(c.priority, lines[0].priority) << "level " << c.level;
    }
}

// A dump is logged at debug priority as a label and length header, then two lower-case hex digits
// per byte: {0x01, 0xAB} gives "01ab". A zero length still logs the header with nothing after it.
TEST_F(LogTest, DataDumpHasLabelLengthAndLowerCaseHex) {
    const unsigned char data[] = {0x01, 0xAB};
    ASSERT_EQ(0u, CommUtil_RecData("tevor", 4, "a.cpp", "recv", 9, "rx", data, sizeof(data)));
    ASSERT_EQ(0u, CommUtil_RecData("tevor", 4, "a.cpp", "recv", 10, "empty", data, 0));
    auto lines = qvtest::SyslogLines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("a.cpp:9:recv: DATA[ rx ] length [ 2 ]: 01ab", lines[0].text);
    EXPECT_EQ("a.cpp:10:recv: DATA[ empty ] length [ 0 ]: ", lines[1].text);
    EXPECT_EQ("tevor", lines[0].ident);
    EXPECT_EQ(LOG_DEBUG, lines[0].priority);
}

TEST_F(LogTest, DataDumpWithoutDataIsRefused) {
    // A null data pointer with a non-zero length returns ARGUMENTBAD before anything is logged, so
    // the capture stays empty.
    EXPECT_EQ(CommUtilRet::ARGUMENTBAD, CommUtil_RecData("t", 4, "f", "fn", 1, "rx", nullptr, 3));
    EXPECT_TRUE(qvtest::SyslogLines().empty());
}

TEST_F(LogTest, MessageLongerThanBufferIsTruncated) {
    std::string big(2 * kBufferSize, 'm');
    ASSERT_EQ(0u, CommUtil_RecLog("t", 3, "f", "fn", 1, "%s", big.c_str()));
    auto lines = qvtest::SyslogLines();
    ASSERT_EQ(1u, lines.size());
    const std::string prefix = "f:1:fn: ";
    // A 2 MiB argument keeps only kBufferSize - 1 = 1048575 message characters after the
    // 8-character prefix. The next check requires every one of them to be 'm'.
    ASSERT_EQ(prefix.size() + kBufferSize - 1, lines[0].text.size());
    EXPECT_EQ(0u, lines[0].text.find(prefix));
    EXPECT_EQ(std::string::npos, lines[0].text.find_first_not_of('m', prefix.size()));
}

TEST_F(LogTest, DataDumpLongerThanBufferIsTruncated) {
    std::vector<unsigned char> data(kBufferSize, 0x5A);  // needs twice the buffer as text
    ASSERT_EQ(0u, CommUtil_RecData("t", 4, "f", "fn", 1, "big", data.data(), data.size()));
    auto lines = qvtest::SyslogLines();
    ASSERT_EQ(1u, lines.size());
    const std::string header = "f:1:fn: DATA[ big ] length [ " + std::to_string(kBufferSize) + " ]: ";
    ASSERT_EQ(0u, lines[0].text.find(header));
    std::string hex = lines[0].text.substr(header.size());
    const size_t headerInBuffer = header.size() - std::string("f:1:fn: ").size();
    // The expected hex length is the buffer, less its last byte and less the dump header (the
    // prefix does not count), rounded down to an even number. That way no byte is left with only
    // one digit.
    EXPECT_EQ((kBufferSize - 1 - headerInBuffer) / 2 * 2, hex.size());
    EXPECT_EQ(std::string::npos, hex.find_first_not_of("5a"));
    EXPECT_EQ(0u, hex.size() % 2);
}

// Each line must carry the ident of the thread that wrote it, however the
// threads interleave.
TEST_F(LogTest, ConcurrentIdentsStayOnTheirOwnLines) {
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++) {
        threads.emplace_back([i] {
            std::string ident = "ident-" + std::to_string(i);
            for (int n = 0; n < kLines; n++) CommUtil_RecLog(ident.c_str(), 3, "f", "fn", n, "from %s", ident.c_str());
        });
    }
    for (auto& t : threads) t.join();
    auto lines = qvtest::SyslogLines();
    // No line may be lost or merged: exactly kThreads * kLines = 1600 lines must arrive.
    ASSERT_EQ(static_cast<size_t>(kThreads * kLines), lines.size());
    for (const auto& l : lines) {
        size_t at = l.text.find("from ");
        ASSERT_NE(std::string::npos, at) << l.text;
        // The text after "from " is the ident this thread formatted into its message. It must
        // equal the ident the capture recorded for that same line.
        EXPECT_EQ(l.text.substr(at + 5), l.ident) << l.text;
    }
}

}  // namespace
