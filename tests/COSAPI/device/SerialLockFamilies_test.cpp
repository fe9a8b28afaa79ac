// Serial lock modules (COS types 159 and 212) through the facade, against a
// lock module on a pseudo-terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/device/SerialFPModuleDefaults.h"
#include "COSAPI/device/SerialLockFPModuleDefaults.h"
#include "facade_link.h"
#include "simmodule/lock_peer.h"

namespace {

using qvtest::Bytes;
using qvtest::sim::LockLoaderPeer;

// COS type of the first lock family, the one that takes
// SerialLockFPModuleDefaults::kToLoaderGuard; the second family, type 212, takes
// SerialFPModuleDefaults::kToLoaderGuard instead.
constexpr _COSAPI_COSTYPE kLock = 159;
constexpr _COSAPI_COSTYPE kLock2 = 212;
// Four 0xFF bytes, given as the first argument of every expected LockPacket, so that sent and
// expected packets are built from the same value.
const uint8_t kSerialLockAllF[4] = {0xFF, 0xFF, 0xFF, 0xFF};

// Builds expected command content as the command byte followed by the data: cmd 0xFE with guard
// bytes {g0, g1} gives {0xFE, g0, g1}.
Bytes WithCommand(uint8_t cmd, const unsigned char* data, size_t length) {
    Bytes out(data, data + length);
    out.insert(out.begin(), cmd);
    return out;
}

// The peer starts once per test, but nothing connects until a test calls Open with the COS type it
// needs, so one peer serves both families in turn.
class LockFamilyTest : public devtest::FacadeLinkTest {
protected:
    void SetUp() override {
        std::string why;
        // A failed start ends the test here with the peer's own reason, before Open would try a
        // port path that does not exist.
        ASSERT_TRUE(peer.Start(&why)) << why;
    }
    void Open(_COSAPI_COSTYPE cosType) { Connect(cosType, peer.PortPath()); }

    // Declared before peer because peer is built with a reference to it, and members are
    // constructed in declaration order.
    qvtest::sim::SimLoader loader;
    LockLoaderPeer peer{loader};
};

TEST_F(LockFamilyTest, ToLoaderSendsEachFamilysGuardCode) {
    struct Case {
        _COSAPI_COSTYPE cosType;
        Bytes guard;
    };
    const Case cases[] = {
        {kLock, Bytes(std::begin(SerialLockFPModuleDefaults::kToLoaderGuard),
                      std::end(SerialLockFPModuleDefaults::kToLoaderGuard))},
        {kLock2,
         Bytes(std::begin(SerialFPModuleDefaults::kToLoaderGuard), std::end(SerialFPModuleDefaults::kToLoaderGuard))},
    };
    // The loop only proves something if the two guard codes differ; if they were equal, sending
    // the wrong family's code would still pass.
    ASSERT_NE(cases[0].guard, cases[1].guard);
    // Running total of packets the peer has seen across both families: each round adds the
    // accepted to-loader packet and the refused one.
    size_t sent = 0;
    for (const Case& c : cases) {
        Open(c.cosType);
        // Clears the loader's active flag so that the check after ToLoader shows this call, not an
        // earlier round, switched it on.
        loader.SetActive(false);
        // Only the first to-loader version: nothing goes out for the others.
        EXPECT_EQ(COSAPI_FPModule_ToLoader_V2(ctx, &call, 0, 0), COSRet::ARGUMENTBAD);
        EXPECT_EQ(COSAPI_FPModule_ToLoader_V3(ctx, &call, 0, 0), COSRet::ARGUMENTBAD);
        // V2 and V3 are refused before anything reaches the line, so the count still equals the
        // total left by earlier rounds.
        EXPECT_EQ(peer.Packets().size(), sent);

        ASSERT_EQ(COSAPI_FPModule_ToLoader(ctx, &call, 0, 0), COSRet::OK) << c.cosType;
        Bytes content = WithCommand(0xFE, c.guard.data(), c.guard.size());
        ASSERT_EQ(peer.Packets().size(), ++sent);
        // The expected packet is rebuilt with the peer's own encoding, 0x01 as its second
        // argument, and must match byte for byte.
        EXPECT_EQ(peer.Packets().back(), LockLoaderPeer::LockPacket(kSerialLockAllF, 0x01, content)) << c.cosType;
        EXPECT_TRUE(loader.Get().active) << c.cosType;

        // A refusal comes back mapped by the lock table.
        peer.SetConfirmation(0xFE, 0x01);
        // With the peer answering 0xFE with 0x01, the facade returns COMMUNICATE_FAIL.
        EXPECT_EQ(COSAPI_FPModule_ToLoader(ctx, &call, 0, 0), COSRet::COMMUNICATE_FAIL) << c.cosType;
        // Restores the 0x00 confirmation so the next family's ToLoader succeeds.
        peer.SetConfirmation(0xFE, 0x00);
        // The refused attempt still put one packet on the line, so the total grows without a
        // check.
        ++sent;
        // Closes before the next Open; TearDown's Disconnect then does nothing once ctx is null.
        Disconnect();
    }
    // Every packet sent for both families was one the peer could parse.
    EXPECT_EQ(peer.BadPackets(), 0u);
}

TEST_F(LockFamilyTest, LockModuleErasesItsFirmwareAndSetsItsSpeed) {
    Open(kLock);
    ASSERT_EQ(COSAPI_FPModule_ClearCOS(ctx, &call), COSRet::OK);
    EXPECT_EQ(peer.LockCommands(), (std::vector<Bytes>{{0x1A, 0x01}}));

    struct Case {
        unsigned int rate;
        uint32_t ret;
        Bytes sent;  // empty: nothing goes out
    };
    // Rates below 9600 or above 115200 are refused with nothing sent; inside that range 9600 and
    // 14400 both send third byte 0x01, 57600 sends 0x06 and 115200 sends 0x0C.
    const Case cases[] = {
        {9599, COSRet::ARGUMENTBAD, {}},         {115201, COSRet::ARGUMENTBAD, {}},
        {9600, COSRet::OK, {0x0E, 0x04, 0x01}},  {14400, COSRet::OK, {0x0E, 0x04, 0x01}},
        {57600, COSRet::OK, {0x0E, 0x04, 0x06}}, {115200, COSRet::OK, {0x0E, 0x04, 0x0C}},
    };
    for (const Case& c : cases) {
        // Taken before each call so each case checks only the command it sent itself.
        const size_t before = peer.LockCommands().size();
        EXPECT_EQ(COSAPI_SwitchSerialParameter(ctx, &call, c.rate, 8, 0, 0, 0), c.ret) << c.rate;
        const std::vector<Bytes> commands = peer.LockCommands();
        if (c.sent.empty()) {
            EXPECT_EQ(commands.size(), before) << c.rate;
        } else {
            ASSERT_EQ(commands.size(), before + 1) << c.rate;
            EXPECT_EQ(commands.back(), c.sent) << c.rate;
        }
    }
    // The whole packet of the last one, checked by the peer's own encoding.
    EXPECT_EQ(peer.Packets().back(), LockLoaderPeer::LockPacket(kSerialLockAllF, 0x01, {0x0E, 0x04, 0x0C}));

    _COSAPI_DevInfo info;
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, &call, COSAPI_DEVINFO_MODULEVERSION, &info), COSRet::NOT_SUPPORTED);
    // Five commands: the erase plus the four accepted speeds; the refused rates and the
    // unsupported version query added none.
    EXPECT_EQ(peer.LockCommands().size(), 5u);
}

TEST_F(LockFamilyTest, SecondVersionReadsItsVersionText) {
    Open(kLock2);
    _COSAPI_DevInfo info;
    // Both bits at once: the COS type is answered without a command, the module version by the
    // single command 0xFB checked below.
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, &call, COSAPI_DEVINFO_COSTYPE | COSAPI_DEVINFO_MODULEVERSION, &info),
              COSRet::OK);
    EXPECT_EQ(info.bCOSType, kLock2);
    EXPECT_STREQ(info.szModuleVersion, "QVSIM-LOCK-2.00");
    EXPECT_EQ(peer.LockCommands(), (std::vector<Bytes>{{0xFB}}));

    // No bit of its own: nothing is sent. Another bit: NOT_SUPPORTED, nothing sent.
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, &call, COSAPI_DEVINFO_COSTYPE, &info), COSRet::OK);
    // One unsupported bit refuses the whole query, even beside a supported one, and nothing goes
    // out, as the count of 1 below shows.
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, &call, COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_MODULEVERSION, &info),
              COSRet::NOT_SUPPORTED);
    EXPECT_EQ(peer.LockCommands().size(), 1u);

    // 127 characters fit with their zero; 128 do not, and the record stays.
    peer.SetVersionText(std::string(127, 'v'));
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, &call, COSAPI_DEVINFO_MODULEVERSION, &info), COSRet::OK);
    EXPECT_EQ(std::string(info.szModuleVersion), std::string(127, 'v'));
    peer.SetVersionText(std::string(128, 'w'));
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, &call, COSAPI_DEVINFO_MODULEVERSION, &info), COSRet::RECEIVE_DATA_INVALID);

    // The second version has no erase and no speed command.
    EXPECT_EQ(COSAPI_FPModule_ClearCOS(ctx, &call), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_SwitchSerialParameter(ctx, &call, 115200, 8, 0, 0, 0), COSRet::NOT_SUPPORTED);
    // Three commands: the first version read and the two reads of 127 and 128 characters; ClearCOS
    // and the speed switch sent none.
    EXPECT_EQ(peer.LockCommands().size(), 3u);
}

TEST_F(LockFamilyTest, PassThroughIsByteExact) {
    // Both families must pass commands through identically, so the same expectations run under
    // each COS type.
    for (_COSAPI_COSTYPE cosType : {kLock, kLock2}) {
        Open(cosType);
        // Counted per family, because the peer keeps its packets across connections.
        const size_t before = peer.Packets().size();
        // A prepared command packet without its sum; the acknowledge comes back without its sum.
        const Bytes full = LockLoaderPeer::LockPacket(kSerialLockAllF, 0x01, {0x33, 0x10, 0x20});
        // The prepared command is the full packet without its last two bytes; the facade appends
        // the sum, and the peer must receive exactly full.
        const Bytes prepared(full.begin(), full.end() - 2);
        const Bytes ack = LockLoaderPeer::LockPacket(kSerialLockAllF, 0x07, {0x00, 0x10, 0x20});
        unsigned char out[64];
        unsigned long len = sizeof(out);
        ASSERT_EQ(COSAPI_SendCommand(ctx, &call, prepared.data(), prepared.size(), out, &len), COSRet::OK);
        EXPECT_EQ(Bytes(out, out + len), Bytes(ack.begin(), ack.end() - 2)) << cosType;
        EXPECT_EQ(peer.Packets().back(), full) << cosType;

        // A byte stream goes and comes whole.
        len = sizeof(out);
        // The byte stream is sent as given, sum included, and the whole answer returns with its
        // sum, unlike SendCommand.
        ASSERT_EQ(COSAPI_SendCommandEx(ctx, &call, COSAPI_CMDSET_TYPE_BINSTREAM, full.data(), full.size(), out, &len),
                  COSRet::OK);
        EXPECT_EQ(Bytes(out, out + len), ack) << cosType;

        // Length only, a buffer too small, a type it does not have, a missing command.
        unsigned long only = 0;
        ASSERT_EQ(COSAPI_SendCommand(ctx, &call, prepared.data(), prepared.size(), nullptr, &only), COSRet::OK);
        EXPECT_EQ(only, ack.size() - 2);
        // Smaller than the answer: the call fails with BUFFER_TOO_SMALL and leaves the given
        // length untouched, though the command has gone out.
        unsigned long small = 4;
        EXPECT_EQ(COSAPI_SendCommand(ctx, &call, prepared.data(), prepared.size(), out, &small),
                  COSRet::BUFFER_TOO_SMALL);
        EXPECT_EQ(small, 4u);
        EXPECT_EQ(COSAPI_SendCommandEx(ctx, &call, COSAPI_CMDSET_TYPE_UKEYBIN, full.data(), full.size(), out, &len),
                  COSRet::NOT_SUPPORTED);
        EXPECT_EQ(COSAPI_SendCommand(ctx, &call, nullptr, 1, out, &len), COSRet::BASEAPI_INVALID);
        EXPECT_EQ(COSAPI_SendCommand(ctx, &call, prepared.data(), prepared.size(), out, nullptr),
                  COSRet::BASEAPI_INVALID);
        // Four packets: the prepared command, the byte stream, the length-only call and the
        // too-small call; the unsupported type and the null arguments sent nothing.
        EXPECT_EQ(peer.Packets().size(), before + 4) << cosType;
        Disconnect();
    }
    EXPECT_EQ(peer.BadPackets(), 0u);
}

}  // namespace
