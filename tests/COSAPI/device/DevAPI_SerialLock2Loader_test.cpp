// Encrypted-block loader of the serial lock modules, against a lock-packet
// loader on a pseudo-terminal.
#include "COSAPI/device/DevAPI_SerialLock2Loader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "progress_log.h"
#include "sim_pty_fixture.h"
#include "simmodule/lock_peer.h"

namespace {

using qvtest::AppendPercent;
using qvtest::Bytes;
using qvtest::sim::LoaderState;
using qvtest::sim::LockLoaderPeer;

class Lock2LoaderTest : public qvtest::SerialLinkTest {
protected:
    // The pseudo-terminal peer is started before the connection is opened on its port. If it
    // cannot start, the reason is printed.
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(peer.Start(&why)) << why;
        Connect(peer.PortPath());
    }

    // The link side is torn down first, and only then is the peer stopped.
    void TearDown() override {
        SerialLinkTest::TearDown();
        peer.Stop();
    }

    qvtest::sim::SimLoader loader{true};
    // The peer feeds what it decodes into loader, so the tests read the loader's state after each
    // transfer.
    LockLoaderPeer peer{loader};
    BaseAPIEx_SerialLockFPModule sender;
    DevAPI_SerialLock2Loader api{&sender};
    std::vector<unsigned long> progress;
};

TEST_F(Lock2LoaderTest, ImageGoesAsModuleCommandsInLockPackets) {
    Bytes image(10000);
    // Byte i is 31·i + 7, kept to 8 bits. 10000 bytes give the same three blocks as in the serial
    // tests: 4104, 4104 and 1816 bytes of ciphertext.
    for (size_t i = 0; i < image.size(); i++) image[i] = static_cast<uint8_t>(i * 31 + 7);
    const unsigned char name[] = "x";
    ASSERT_EQ(api.initdevice(hDev, &ctx, name, 1), 0u);
    DevAPI* iface = &api;
    ASSERT_EQ(iface->updateCOS(hDev, &ctx, image.data(), 10000UL, &AppendPercent, &progress, 1u), 0u);

    LoaderState s = loader.Get();
    EXPECT_TRUE(s.verified);
    EXPECT_EQ(s.image, image);
    EXPECT_EQ(s.blockKinds, (std::vector<uint8_t>{0x00, 0x01, 0x02}));
    EXPECT_EQ(s.cipherSizes, (std::vector<size_t>{4104, 4104, 1816}));
    EXPECT_EQ(progress, (std::vector<unsigned long>{0, 40, 81, 100}));

    // Three block commands and the closing command make four lock packets.
    std::vector<Bytes> packets = peer.Packets();
    ASSERT_EQ(packets.size(), 4u);
    for (size_t i = 0; i < packets.size(); i++) {
        // The content sits between a 9-byte packet header and a 2-byte sum. ModulePacket rebuilds
        // the packet from the content, so a match checks the header and the sum too.
        const Bytes content(packets[i].begin() + 9, packets[i].end() - 2);
        EXPECT_EQ(packets[i], LockLoaderPeer::ModulePacket(content));
        EXPECT_EQ(content[0], 0xEE);
        // Each content is module command EE followed by the loader command, byte for byte.
        EXPECT_EQ(Bytes(content.begin() + 1, content.end()), s.commands[i]);
    }
    // The peer found no malformed packet in the whole transfer.
    EXPECT_EQ(peer.BadPackets(), 0u);

    _COSAPI_DevInfo info{};
    ASSERT_EQ(api.getDeviceInfo(hDev, &ctx, COSAPI_DEVINFO_MODULEVERSION, &info), 0u);
    EXPECT_STREQ(info.szModuleVersion, "QVSIM-FW-2.00");
}

TEST_F(Lock2LoaderTest, RefusedBlockStopsBeforeTheDigest) {
    loader.Update([](LoaderState& s) {
        // The very first block is refused with status 0xE9, which comes back from the API as
        // DEV_STORAGE_ERROR. Only the 0 % report is made, and no digest is sent.
        s.refuseAt = 0;
        s.refuseStatus = 0xE9;
    });
    Bytes image(4097, 0x5A);
    EXPECT_EQ(api.updateFPModuleCOS(hDev, &ctx, image.data(), image.size(), &AppendPercent, &progress),
              COSRet::DEV_STORAGE_ERROR);
    EXPECT_EQ(loader.Get().commands.size(), 1u);
    EXPECT_EQ(loader.Get().closings, 0);
    EXPECT_EQ(progress, (std::vector<unsigned long>{0}));
    // The refused mode sends nothing: the command count stays at one.
    EXPECT_EQ(api.updateCOS(hDev, &ctx, image.data(), 4097UL, nullptr, nullptr, 2u), COSRet::ARGUMENTBAD);
    EXPECT_EQ(loader.Get().commands.size(), 1u);
}

TEST_F(Lock2LoaderTest, PassThroughOfLockPacketsAndByteStreams) {
    // A prepared command packet without its sum; the acknowledge comes back without its sum.
    const uint8_t address[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    // The command packet is built with its sum; prepared drops the 2-byte sum again. sendCommand
    // adds the sum on the way out and strips it from the acknowledge.
    Bytes full = LockLoaderPeer::LockPacket(address, 0x01, {0x01, 0x33});
    Bytes prepared(full.begin(), full.end() - 2);
    Bytes ack = LockLoaderPeer::LockPacket(address, 0x07, {0x00, 0x33});
    unsigned char out[64];
    unsigned long len = sizeof(out);
    DevAPI* iface = &api;
    ASSERT_EQ(iface->sendCommand(hDev, &ctx, prepared.data(), static_cast<unsigned long>(prepared.size()), out, &len),
              0u);
    EXPECT_EQ(Bytes(out, out + len), Bytes(ack.begin(), ack.end() - 2));

    len = sizeof(out);
    // A byte stream goes out exactly as given, sum included, and the acknowledge comes back whole.
    ASSERT_EQ(iface->sendCommandEx(hDev, &ctx, COSAPI_CMDSET_TYPE_BINSTREAM, full.data(),
                                   static_cast<unsigned long>(full.size()), out, &len),
              0u);
    EXPECT_EQ(Bytes(out, out + len), ack);

    len = sizeof(out);
    EXPECT_EQ(iface->sendCommandEx(hDev, &ctx, COSAPI_CMDSET_TYPE_UKEYBIN, full.data(),
                                   static_cast<unsigned long>(full.size()), out, &len),
              COSRet::NOT_SUPPORTED);
    // A null input buffer is refused with BASEAPI_INVALID.
    EXPECT_EQ(iface->sendCommand(hDev, &ctx, static_cast<const unsigned char*>(nullptr), 1UL, out, &len),
              COSRet::BASEAPI_INVALID);
    // Only the two accepted calls reached the peer; the refused ones sent nothing.
    EXPECT_EQ(peer.Packets().size(), 2u);
}

}  // namespace
