// Senders clear the frames and replies of an exchange once it is over: every
// buffer handed to the transport that carried a key pattern is cleared before
// the call returns (seen through the clear's test hook), the sender's kept
// buffers no longer hold the pattern, and the reply the caller reads is
// whole, also when it came in several frames. Command objects and reply
// buffers clear what they hold when they go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_Bluetooth.h"
#include "COSAPI/commands/BaseAPIEx_CCIDKey.h"
#include "COSAPI/commands/BaseAPIEx_HIDKey.h"
#include "COSAPI/commands/BaseAPIEx_SPIKey.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/commands/BaseAPIEx_USBMockSPI.h"
#include "COSAPI/commands/BaseAPIEx_WBFKey.h"
#include "COSAPI/commands/CmdProtocal.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_Ostrel.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/CmdSet_Simplest.h"
#include "COSAPI/commands/FrameBuffer.h"
#include "byte_runs.h"
#include "fake_transport.h"
#include "hid_report.h"
#include "hid_steps.h"
#include "module_frame_codec.h"
#include "reply_data.h"
#include "scripted_exchange.h"
#include "spi_key_frame.h"
#include "wbf_packet.h"

// Test access to the sender's kept frame buffers.
struct BaseAPIExBuffers {
    static bool Holds(BaseAPIEx& sender, const std::vector<uint8_t>& pattern) {
        for (FrameBuffer* b : {&sender.m_writeBuf, &sender.m_readBuf}) {
            if (!*b) continue;
            const unsigned char* p = b->get();
            const bool holds = std::search(p, p + b->capacity(), pattern.begin(), pattern.end()) != p + b->capacity();
            b->used(0);  // the scan is a look, not a use
            if (holds) return true;
        }
        return false;
    }
};

namespace {

using qvtest::ReplyData;
using qvtest::Bytes;
using qvtest::Cat;
using qvtest::Read;
using qvtest::ScriptedExchange;
using qvtest::Step;
using qvtest::WriteMatching;

constexpr _DEV_DEVTYPE kWipeDevType = 43;

const Bytes kWipeKey = {0x5E, 0xC2, 0x37, 0xA1, 0x9B, 0x04, 0xE6, 0x71, 0x3D, 0xC8, 0x52, 0x0F, 0xB4, 0x69, 0x8A, 0xD7};

// n bytes of filler with the key at `at`.
Bytes WithKey(size_t n, size_t at) {
    Bytes b(n, 0x33);
    std::copy(kWipeKey.begin(), kWipeKey.end(), b.begin() + at);
    return b;
}

bool HasKey(const unsigned char* p, size_t n) {
    return std::search(p, p + n, kWipeKey.begin(), kWipeKey.end()) != p + n;
}

// Every clear while it lives.
class WipeLog {
public:
    WipeLog() {
        s_ranges.clear();
        FrameBuffer::setClearHook(&Record);
    }
    ~WipeLog() { FrameBuffer::setClearHook(nullptr); }

    // Every byte of [p, p + n) was cleared.
    static bool Covers(const void* p, size_t n) {
        const auto* at = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i) {
            const bool cleared = std::any_of(s_ranges.begin(), s_ranges.end(), [&](const auto& r) {
                return at + i >= r.first && at + i < r.first + r.second;
            });
            if (!cleared) return false;
        }
        return true;
    }
    static size_t Largest() {
        size_t most = 0;
        for (const auto& r : s_ranges) most = std::max(most, r.second);
        return most;
    }
    static void Reset() { s_ranges.clear(); }

private:
    static void Record(const void* p, size_t n) {
        const auto* at = static_cast<const unsigned char*>(p);
        EXPECT_TRUE(std::all_of(at, at + n, [](unsigned char c) { return c == 0; }));
        s_ranges.emplace_back(at, n);
    }
    static std::vector<std::pair<const unsigned char*, size_t>> s_ranges;
};
std::vector<std::pair<const unsigned char*, size_t>> WipeLog::s_ranges;

// What one exchange over a family's sender brought back.
struct Outcome {
    uint32_t ret = COSRet::COMMUNICATE_FAIL;
    Bytes data;                 // the reply the caller reads
    bool keptHoldsKey = false;  // the sender's kept frame buffers still hold the key
};

struct Case {
    const char* what;
    ScriptedExchange::Mode mode;
    Bytes expected;  // reply data
    std::function<Outcome(ScriptedExchange& line)> run;
};

Step AnyWrite() {
    return WriteMatching("any frame", [](const Bytes&) { return true; });
}

// The reply and the sender's kept buffers once a call has returned.
Outcome After(uint32_t ret, BaseAPIEx& sender, const CmdSet& reply) {
    Outcome o;
    o.ret = ret;
    o.data = ReplyData(reply);
    o.keptHoldsKey = BaseAPIExBuffers::Holds(sender, kWipeKey);
    return o;
}

// A byte stream out through the sender's exchange, and its reply.
template <class Sender, class Param>
Outcome StreamExchange(ScriptedExchange& line, Sender& sender, Param* param, const Bytes& out,
                       const _cosDeviceContext* ctx = nullptr) {
    CmdSet_BinStream cmd;
    cmd.compose(out.data(), out.size());
    CmdSet_BinStream reply;
    EXPECT_EQ(reply.resetInData(), COSRet::OK);
    return After(sender.sendCommand(line.handle(), ctx, nullptr, nullptr, param, &cmd, &reply), sender, reply);
}

std::vector<Case> Cases() {
    using Mode = ScriptedExchange::Mode;
    std::vector<Case> cases;
    // One transfer carries the command and its answer.
    cases.push_back({"one transfer (Bluetooth)", Mode::Packets, WithKey(40, 10), [](ScriptedExchange& line) {
                         BaseAPIEx_Bluetooth sender;
                         line.fake().QueueReply(WithKey(40, 10));
                         return StreamExchange(line, sender, static_cast<ProtocalParam_Bluetooth*>(nullptr),
                                               WithKey(24, 4));
                     }});
    // A write transfer, then a read transfer (the disk path of the base).
    cases.push_back(
        {"write and read transfers (USB mock SPI)", Mode::Packets, WithKey(20, 2), [](ScriptedExchange& line) {
             BaseAPIEx_USBMockSPI sender;
             ProtocalParam_USBMockSPI param;
             CmdSet_Simplest cmd;
             const Bytes out = WithKey(30, 7);
             EXPECT_EQ(cmd.compose(0xA1, out.data(), out.size()), COSRet::OK);
             CmdSet_Simplest reply;
             EXPECT_EQ(reply.resetInData(), COSRet::OK);
             line.Play({AnyWrite(), Read(Cat({0x00}, WithKey(20, 2)))});
             uint32_t ret = sender.sendOutput(line.handle(), nullptr, nullptr, nullptr, &param, &cmd);
             if (ret == COSRet::OK) ret = sender.sendInput(line.handle(), nullptr, nullptr, nullptr, &param, &reply);
             return After(ret, sender, reply);
         }});
    // The base's kept write and read buffers, a reply hunted on a stream.
    cases.push_back({"serial module (kept buffers)", Mode::Stream, WithKey(48, 30), [](ScriptedExchange& line) {
                         BaseAPIEx_SerialFPModule sender;
                         ProtocalParam_SerialFPModule param;
                         _cosDeviceContext ctx{};
                         ctx.timeoutFlag = 1;
                         ctx.timeoutMs = 1000;
                         CmdSet_SModule cmd;
                         const Bytes out = WithKey(32, 0);
                         EXPECT_EQ(cmd.compose(0x51, out.data(), out.size()), COSRet::OK);
                         CmdSet_SModule reply;
                         EXPECT_EQ(reply.resetInData(), COSRet::OK);
                         line.SetPeer([](const Bytes&, ScriptedExchange& d) {
                             d.Push(qvtest::EncodeFrame(Cat({0x00}, WithKey(48, 30))));
                         });
                         return After(sender.sendCommand(line.handle(), &ctx, nullptr, nullptr, &param, &cmd, &reply),
                                      sender, reply);
                     }});
    // A cascaded reply of three packets reassembled into one frame.
    cases.push_back({"WBF key, cascaded reply", Mode::Packets, WithKey(150, 45), [](ScriptedExchange& line) {
                         BaseAPIEx_WBFKey sender;
                         sender.set_cascade_communicate(true);
                         ProtocalParam_WBFKey param;
                         std::vector<Step> steps = {AnyWrite()};
                         for (const Bytes& p : qvtest::wbf::Cascade(WithKey(150, 45))) steps.push_back(Read(p));
                         line.Play(steps);
                         return StreamExchange(line, sender, &param, kWipeKey);
                     }});
    // A card that answers 61 xx: the reply collected over GET RESPONSE.
    cases.push_back(
        {"CCID key, GET RESPONSE", Mode::Packets, Cat(WithKey(20, 3), {0x90, 0x00}), [](ScriptedExchange& line) {
             BaseAPIEx_CCIDKey sender;
             line.fake().QueueReply({0x61, 0x14});
             line.fake().QueueReply(Cat(WithKey(20, 3), {0x90, 0x00}));
             return StreamExchange(line, sender, static_cast<ProtocalParam_CCIDKey*>(nullptr), WithKey(21, 5));
         }});
    // Fixed-size reports out and in, and the trailing report.
    cases.push_back({"HID key, reports", Mode::Packets, WithKey(100, 20), [](ScriptedExchange& line) {
                         BaseAPIEx_HIDKey sender;
                         ProtocalParam_HIDKey param;
                         const Bytes out = WithKey(90, 10);
                         line.Play(qvtest::hid::ExchangeSteps(qvtest::hid::KeyFormat(), out, WithKey(100, 20), true));
                         return StreamExchange(line, sender, &param, out);
                     }});
    // The reply read into the sender's own kept input buffer.
    cases.push_back({"SPI key (kept input buffer)", Mode::Stream, WithKey(64, 20), [](ScriptedExchange& line) {
                         BaseAPIEx_SPIKey sender;
                         ProtocalParam_SPIKey param;
                         param.m_pollIntervalMs = 1;
                         line.SetPeer(
                             [](const Bytes&, ScriptedExchange& d) { d.Push(qvtest::spikey::Frame(WithKey(64, 20))); });
                         return StreamExchange(line, sender, &param, kWipeKey);
                     }});
    return cases;
}

TEST(FrameWipe, SendersClearWhatTheirFramesCarried) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        ScriptedExchange line(kWipeDevType, c.mode);
        WipeLog log;
        const Outcome o = c.run(line);
        ASSERT_EQ(o.ret, COSRet::OK);
        // The reply the caller reads is whole.
        EXPECT_EQ(o.data, c.expected);
        EXPECT_FALSE(o.keptHoldsKey);
        bool keyWritten = false;
        bool keyRead = false;
        for (const qvtest::FakeTransport::Transfer& t : line.fake().Sends()) {
            if (HasKey(t.sent.data(), t.sent.size())) {
                keyWritten = true;
                EXPECT_TRUE(WipeLog::Covers(t.sendBuffer, t.sent.size())) << "write of " << t.sent.size();
            }
            if (t.received > 0) {
                keyRead = true;
                EXPECT_TRUE(WipeLog::Covers(t.recvBuffer, t.received)) << "read of " << t.received;
            }
        }
        EXPECT_TRUE(keyWritten);
        EXPECT_TRUE(keyRead);
        // Only the used part of a frame buffer is cleared.
        EXPECT_LT(WipeLog::Largest(), CMDSET_INDATA_SIZE);
        EXPECT_TRUE(line.Done());
    }
}

// A failed read clears the buffer too.
TEST(FrameWipe, FailedExchangeClearsItsFrame) {
    ScriptedExchange line(kWipeDevType);
    WipeLog log;
    BaseAPIEx_USBMockSPI sender;
    ProtocalParam_USBMockSPI param;
    CmdSet_Simplest cmd;
    ASSERT_EQ(cmd.compose(0xA1, kWipeKey.data(), kWipeKey.size()), COSRet::OK);
    line.Play({AnyWrite().Answer(DevIoRet::COMMUNICATE_FAIL)});
    EXPECT_NE(sender.sendOutput(line.handle(), nullptr, nullptr, nullptr, &param, &cmd), COSRet::OK);
    const std::vector<qvtest::FakeTransport::Transfer> sends = line.fake().Sends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_TRUE(HasKey(sends[0].sent.data(), sends[0].sent.size()));
    EXPECT_TRUE(WipeLog::Covers(sends[0].sendBuffer, sends[0].sent.size()));
    EXPECT_TRUE(line.Done());
}

// A reply buffer clears the delivered bytes when it goes; a command's copy of
// its data is cleared when replaced and when it goes.
TEST(FrameWipe, CommandObjectsClearTheirBytes) {
    WipeLog log;
    const unsigned char* in = nullptr;
    {
        CmdSet_BinStream reply;
        ASSERT_EQ(reply.resetInData(), COSRet::OK);
        ASSERT_EQ(CmdProtocal::deliverReply(&reply, kWipeKey.data(), kWipeKey.size()), COSRet::OK);
        in = reply.m_inData;
        EXPECT_FALSE(WipeLog::Covers(in, kWipeKey.size()));
        WipeLog::Reset();
    }
    EXPECT_TRUE(WipeLog::Covers(in, kWipeKey.size()));
    EXPECT_LT(WipeLog::Largest(), CMDSET_INDATA_SIZE);

    WipeLog::Reset();
    const unsigned char* first = nullptr;
    const unsigned char* second = nullptr;
    {
        CmdSet_Ostrel cmd;
        ASSERT_EQ(cmd.compose(0x01, 0x00, 0x00, kWipeKey.data(), kWipeKey.size()), COSRet::OK);
        first = cmd.m_dataVec.data();
        ASSERT_EQ(cmd.compose(0x02, 0x00, 0x00, kWipeKey.data(), 8), COSRet::OK);
        EXPECT_TRUE(WipeLog::Covers(first, kWipeKey.size()));
        second = cmd.m_dataVec.data();
        WipeLog::Reset();
    }
    EXPECT_TRUE(WipeLog::Covers(second, 8));
}

// The clear covers the highest mark, the whole buffer when its bytes were
// handed out unmarked, nothing when they never were.
TEST(FrameWipe, BufferClearsWhatWasUsed) {
    struct Case {
        const char* what;
        std::function<void(FrameBuffer&)> use;
        size_t cleared;
    } cases[] = {
        {"untouched", [](FrameBuffer&) {}, 0},
        {"handed out, unmarked", [](FrameBuffer& b) { b.get()[0] = 1; }, 256},
        {"highest mark",
         [](FrameBuffer& b) {
             memset(b.get(), 1, 40);
             b.used(40);
             b.used(12);
         },
         40},
        {"mark past the end", [](FrameBuffer& b) { b.used(1000); }, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WipeLog log;
        FrameBuffer b(256);
        ASSERT_TRUE(b.alloc());
        c.use(b);
        const unsigned char* p = c.cleared > 0 ? b.get() : nullptr;
        WipeLog::Reset();
        b.wipe();
        EXPECT_EQ(WipeLog::Largest(), c.cleared);
        if (c.cleared > 0) {
            EXPECT_TRUE(WipeLog::Covers(p, c.cleared));
        }
        // Cleared once: a second clear has nothing to do.
        WipeLog::Reset();
        b.wipe();
        EXPECT_EQ(WipeLog::Largest(), 0u);
    }
}

}  // namespace
