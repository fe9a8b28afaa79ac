// The USB-to-SPI bridge (COS type 141 at device type 93) through the
// connection's SPI object, over the fake transport playing the bridge: each
// write is a bridge command; reset and chip select get no answer, the others
// an answer of a status byte and data that the next read takes.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/fingerprint/SPIAPI.h"
#include "COSAPI/fingerprint/SPIAPI_WBFFPModule.h"
#include "fake_transport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qvtest::FakeTransport;

// The name the fake transport lists; SetUp copies it into the enum element, so COSAPI_Connect
// opens this fake device rather than any other.
const char kDevice[] = "spi-bridge";
constexpr _COSAPI_COSTYPE kSpiCosType = 141;
constexpr _DEV_DEVTYPE kSpiDevType = 93;

// The bridge: A1 (write) answers the status, A2 (read n) the status and n
// bytes 00 01 02 ... (or the count set), A3 (interrupt level) the status and
// the level (none when set so); 91..94 are answered by nothing.
class Bridge {
public:
    // Installs the responder. Each write is recorded and may queue one answer; each read takes the
    // oldest queued answer, or fails with TIMEOUT when none is queued, which is how a silent
    // bridge reaches the caller.
    explicit Bridge(FakeTransport& fake) {
        fake.SetResponder([this](const FakeTransport::Transfer& t, std::vector<uint8_t>& reply) {
            // The same mutex guards Commands and Unread, so the test's snapshots never see a
            // half-updated command list or queue.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (t.direction == DEVIO_DIRECTION_WRITE) {
                m_commands.push_back(t.sent);
                Answer(t.sent);
                return DevIoRet::OK;
            }
            // With no queued answer, FailedWriteIsNotFollowedByARead expects this TIMEOUT,
            // converted, from getIntLevel.
            if (m_answers.empty()) return DevIoRet::TIMEOUT;
            reply = m_answers.front();
            m_answers.pop_front();
            return DevIoRet::OK;
        });
    }

    std::vector<Bytes> Commands() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_commands;
    }
    // Zero after a run means every answered command was followed by exactly one read that took its
    // answer.
    size_t Unread() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_answers.size();
    }

    // The first byte of every answer; StatusMapping sets it to 0, 1, 2 and 7 in turn.
    uint8_t status = 0;
    int readCount = -1;  // -1: as many bytes as asked
    bool levelByte = true;
    // When set, no command gets an answer, so the next read fails.
    bool silent = false;
    uint8_t level = 1;

private:
    // Empty commands and 0x91 to 0x94 queue nothing; every other command queues exactly one answer
    // that starts with the status byte.
    void Answer(const Bytes& cmd) {
        if (silent || cmd.empty() || (cmd[0] >= 0x91 && cmd[0] <= 0x94)) return;
        Bytes answer = {status};
        if (cmd[0] == 0xA2 && cmd.size() >= 3) {
            // The count is bytes 1 and 2 of the command, high byte first: A2 00 10 asks for 16
            // bytes, giving an answer of the status plus 00 to 0F, 17 bytes.
            const size_t n = readCount >= 0 ? size_t(readCount) : (size_t(cmd[1]) << 8 | cmd[2]);
            for (size_t i = 0; i < n; i++) answer.push_back(static_cast<uint8_t>(i));
        }
        if (cmd[0] == 0xA3 && levelByte) answer.push_back(level);
        m_answers.push_back(answer);
    }

    // Mutable so that the const Commands and Unread can still lock it.
    mutable std::mutex m_mutex;
    std::vector<Bytes> m_commands;
    std::deque<Bytes> m_answers;
};

// Connects through COSAPI as the bridge's COS type, takes the connection's SPI object and checks
// that no fingerprint object was made for it.
class SPIBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        _COSAPI_ENUM_ELEMENT element;
        memset(&element, 0, sizeof(element));
        element.cosType = kSpiCosType;
        strcpy(element.devName, kDevice);
        // An ASSERT here ends SetUp early; TearDown disconnects only when ctx was set.
        ASSERT_EQ(COSAPI_Connect(&element, nullptr, &ctx), COSRet::OK);
        spi = ctx->instance->m_pSPIAPI;
        ASSERT_NE(spi, nullptr);
        EXPECT_EQ(ctx->instance->m_pFPAPI, nullptr);
        handle = ctx->hDev;
        // Dropping the connect's own transfers keeps them out of Reads and out of the empty-Sends
        // check in RefusedBeforeAnyTransfer.
        fake.ClearTransfers();
    }
    void TearDown() override {
        if (ctx != nullptr) {
            EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COSRet::OK);
        }
    }
    // Number of reads made.
    size_t Reads() const {
        size_t n = 0;
        for (const FakeTransport::Transfer& t : fake.Sends()) n += t.direction == DEVIO_DIRECTION_READ ? 1 : 0;
        return n;
    }

    // Declared before bridge, so the fake is built first and the Bridge constructor can install
    // its responder on it.
    FakeTransport fake{kSpiDevType, {kDevice}};
    Bridge bridge{fake};
    _COSAPIContext* ctx = nullptr;
    SPIAPI* spi = nullptr;
    void* handle = nullptr;
};

// Reset and chip select send one byte each and are never read back; the four data commands each
// take one read, hence four reads and nothing unread.
TEST_F(SPIBridgeTest, GoldenCommands) {
    ASSERT_EQ(spi->sensorSetReset(handle, nullptr, 2), COSRet::OK);
    ASSERT_EQ(spi->sensorSetReset(handle, nullptr, 0), COSRet::OK);
    ASSERT_EQ(spi->setCS(handle, nullptr, 1), COSRet::OK);
    ASSERT_EQ(spi->setCS(handle, nullptr, 0), COSRet::OK);
    EXPECT_EQ(Reads(), 0u);

    const Bytes data = {0x01, 0x02};
    ASSERT_EQ(spi->spiWrite(handle, nullptr, data.data(), data.size()), COSRet::OK);
    // An empty write still sends the opcode with a zero length, A1 00 00.
    ASSERT_EQ(spi->spiWrite(handle, nullptr, nullptr, 0), COSRet::OK);
    uint64_t length = 16;
    // A null buffer asks for the size only; the length comes back as the 16 bytes the bridge
    // answered.
    ASSERT_EQ(spi->spiRead(handle, nullptr, nullptr, &length), COSRet::OK);
    EXPECT_EQ(length, 16u);
    uint8_t level = 0xEE;
    ASSERT_EQ(spi->getIntLevel(handle, nullptr, &level), COSRet::OK);
    EXPECT_EQ(level, 1);

    EXPECT_EQ(bridge.Commands(), (std::vector<Bytes>{{0x92},
                                                     {0x91},
                                                     {0x94},
                                                     {0x93},
                                                     {0xA1, 0x00, 0x02, 0x01, 0x02},
                                                     {0xA1, 0x00, 0x00},
                                                     {0xA2, 0x00, 0x10},
                                                     {0xA3, 0x00, 0x01}}));
    EXPECT_EQ(Reads(), 4u);
    EXPECT_EQ(bridge.Unread(), 0u);
}

// The request is for 8 bytes but the bridge answers 5: length becomes 5, only those bytes are
// copied, and byte 5 keeps its 0xEE.
TEST_F(SPIBridgeTest, ReadCopiesByTheTwoCallRule) {
    bridge.readCount = 5;
    unsigned char buf[8];
    memset(buf, 0xEE, sizeof(buf));
    uint64_t length = sizeof(buf);
    ASSERT_EQ(spi->spiRead(handle, nullptr, buf, &length), COSRet::OK);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(Bytes(buf, buf + 6), (Bytes{0, 1, 2, 3, 4, 0xEE}));

    // More data than the buffer: refused, the length unchanged.
    bridge.readCount = 9;
    length = sizeof(buf);
    EXPECT_EQ(spi->spiRead(handle, nullptr, buf, &length), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(length, sizeof(buf));
}

// Each status is checked on write, read and interrupt level alike: 0 is OK, 1 and 2 have their own
// codes, and any other value, here 7, gives UNKOWN.
TEST_F(SPIBridgeTest, StatusMapping) {
    struct Case {
        uint8_t status;
        uint32_t ret;
    } cases[] = {
        {0, COSRet::OK},
        {1, COSRet::DEV_RUN_COMMAND_FAIL},
        {2, COSRet::DEV_TIMEOUT},
        {7, COSRet::UNKOWN},
    };
    const Bytes data = {0x5A};
    for (const Case& c : cases) {
        bridge.status = c.status;
        EXPECT_EQ(spi->spiWrite(handle, nullptr, data.data(), data.size()), c.ret) << int(c.status);
        uint64_t length = 4;
        EXPECT_EQ(spi->spiRead(handle, nullptr, nullptr, &length), c.ret) << int(c.status);
        uint8_t level = 0;
        EXPECT_EQ(spi->getIntLevel(handle, nullptr, &level), c.ret) << int(c.status);
    }
    // A level answer of the status byte alone.
    bridge.status = 0;
    bridge.levelByte = false;
    uint8_t level = 0x77;
    // An OK status with no level byte is invalid data, and the caller's level is left as it was.
    EXPECT_EQ(spi->getIntLevel(handle, nullptr, &level), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(level, 0x77);
}

// 16 bits of length on the wire: 65,536 bytes would leave bridge commands in
// the data. Refused before anything is sent, as are the bad arguments.
TEST_F(SPIBridgeTest, RefusedBeforeAnyTransfer) {
    // 65,536 is 0x10000, whose low 16 bits are 00 00.
    const Bytes big(65536, 0x91);
    EXPECT_EQ(spi->spiWrite(handle, nullptr, big.data(), big.size()), COSRet::DATA_LEN_ERROR);
    uint64_t length = 65536;
    EXPECT_EQ(spi->spiRead(handle, nullptr, nullptr, &length), COSRet::DATA_LEN_ERROR);
    EXPECT_EQ(spi->spiWrite(handle, nullptr, nullptr, 3), COSRet::ARGUMENTBAD);
    EXPECT_EQ(spi->spiWrite(handle, nullptr, big.data(), 0), COSRet::ARGUMENTBAD);
    EXPECT_EQ(spi->spiRead(handle, nullptr, nullptr, nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(spi->getIntLevel(handle, nullptr, nullptr), COSRet::ARGUMENTBAD);
    EXPECT_TRUE(fake.Sends().empty());

    // 65,535 bytes still go.
    ASSERT_EQ(spi->spiWrite(handle, nullptr, big.data(), 65535), COSRet::OK);
    ASSERT_EQ(bridge.Commands().size(), 1u);
    // The opcode and the two length bytes, then all 65,535 data bytes.
    EXPECT_EQ(bridge.Commands()[0].size(), 3u + 65535);
}

// Failed writes return the transport's code converted, and no read is tried after them.
TEST_F(SPIBridgeTest, FailedWriteIsNotFollowedByARead) {
    const Bytes data = {0x01};
    fake.FailNextSend(DevIoRet::COMMUNICATE_FAIL);
    EXPECT_EQ(spi->spiWrite(handle, nullptr, data.data(), data.size()),
              COSCommon_DeviceIoRetConvert(DevIoRet::COMMUNICATE_FAIL));
    fake.FailNextSend(DevIoRet::COMMUNICATE_FAIL);
    EXPECT_EQ(spi->sensorSetReset(handle, nullptr, 1), COSCommon_DeviceIoRetConvert(DevIoRet::COMMUNICATE_FAIL));
    EXPECT_EQ(Reads(), 0u);
    // A bridge that does not answer: the read's failure, converted.
    bridge.silent = true;
    uint8_t level = 0;
    EXPECT_EQ(spi->getIntLevel(handle, nullptr, &level), COSCommon_DeviceIoRetConvert(DevIoRet::TIMEOUT));
    EXPECT_EQ(Reads(), 1u);
}

}  // namespace

namespace {

// Every call is refused for the missing sender, even those whose arguments would otherwise be
// ARGUMENTBAD, so that check comes first.
TEST(SPIBridgeBare, NoSenderIsRefusedFirst) {
    SPIAPI_WBFFPModule bare(nullptr);
    uint8_t level = 0;
    EXPECT_EQ(bare.sensorSetReset(nullptr, nullptr, 1), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(bare.setCS(nullptr, nullptr, 1), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(bare.spiWrite(nullptr, nullptr, nullptr, 3), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(bare.spiRead(nullptr, nullptr, nullptr, nullptr), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(bare.getIntLevel(nullptr, nullptr, &level), COSRet::BASEAPI_INVALID);
}

}  // namespace
