// Plain serial pass-through module (COS type 142) through the facade, against
// a raw device on a pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSCommon.h"
#include "facade_link.h"
#include "simmodule/echo_peer.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr _COSAPI_COSTYPE kSimple = 142;
const Bytes kCommand = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70};
const Bytes kAnswer = {0x91, 0x00, 0xFF, 0x0A, 0x0D, 0x55, 0xEF};

class SimpleTest : public devtest::FacadeLinkTest {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(peer.Start(&why)) << why;
        peer.SetAnswer(kAnswer);
        // Reads that wait their full time-out would take 5 s each.
        call = qvtest::SerialModuleContext(5000);
        Connect(kSimple, peer.PortPath());
    }

    qvtest::sim::EchoPeer peer;
};

TEST_F(SimpleTest, AnswerComesBackUnchangedWithoutWaitingOutTheTimeOut) {
    unsigned char out[64];
    unsigned long len = sizeof(out);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(COSAPI_SendCommand(ctx, &call, kCommand.data(), kCommand.size(), out, &len), COSRet::OK);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(Bytes(out, out + len), kAnswer);
    EXPECT_EQ(peer.Received(), kCommand);
    EXPECT_LT(took, std::chrono::milliseconds(call.timeoutMs));

    // Length only; a buffer too small keeps the length as given.
    unsigned long only = 0;
    ASSERT_EQ(COSAPI_SendCommand(ctx, &call, kCommand.data(), kCommand.size(), nullptr, &only), COSRet::OK);
    EXPECT_EQ(only, kAnswer.size());
    unsigned long small = 3;
    EXPECT_EQ(COSAPI_SendCommand(ctx, &call, kCommand.data(), kCommand.size(), out, &small), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(small, 3u);
}

TEST_F(SimpleTest, ByteStreamReadsUpToTheGivenCapacity) {
    unsigned char out[64];
    unsigned long len = 4;
    ASSERT_EQ(
        COSAPI_SendCommandEx(ctx, &call, COSAPI_CMDSET_TYPE_BINSTREAM, kCommand.data(), kCommand.size(), out, &len),
        COSRet::OK);
    EXPECT_EQ(Bytes(out, out + len), Bytes(kAnswer.begin(), kAnswer.begin() + 4));

    // The rest of that answer waited on the line; the next reads it first. A
    // null buffer reads up to the capacity given and reports the count read.
    peer.SetAnswer({0x01});
    unsigned long capacity = 10;
    ASSERT_EQ(COSAPI_SendCommandEx(ctx, &call, COSAPI_CMDSET_TYPE_BINSTREAM, kCommand.data(), kCommand.size(), nullptr,
                                   &capacity),
              COSRet::OK);
    EXPECT_EQ(capacity, 4u);
}

TEST_F(SimpleTest, OnlyTheByteStreamIsPassedThrough) {
    unsigned char out[64];
    unsigned long len = sizeof(out);
    EXPECT_EQ(COSAPI_SendCommandEx(ctx, &call, COSAPI_CMDSET_TYPE_FRAMED, kCommand.data(), kCommand.size(), out, &len),
              COSRet::NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_SendCommandEx(ctx, &call, COSAPI_CMDSET_TYPE_UKEYBIN, kCommand.data(), kCommand.size(), out, &len),
              COSRet::NOT_SUPPORTED);
    // The null checks come before the type.
    EXPECT_EQ(COSAPI_SendCommandEx(ctx, &call, COSAPI_CMDSET_TYPE_FRAMED, nullptr, 1, out, &len),
              COSRet::BASEAPI_INVALID);
    EXPECT_EQ(COSAPI_SendCommand(ctx, &call, kCommand.data(), kCommand.size(), out, nullptr), COSRet::BASEAPI_INVALID);
    _COSAPI_DevInfo info;
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, &call, COSAPI_DEVINFO_MODULEVERSION, &info), COSRet::NOT_SUPPORTED);
    // Nothing went out: the device has seen only the command that follows
    // once its answer is back.
    len = sizeof(out);
    ASSERT_EQ(COSAPI_SendCommand(ctx, &call, kCommand.data(), kCommand.size(), out, &len), COSRet::OK);
    EXPECT_EQ(peer.Received(), kCommand);
}

}  // namespace
