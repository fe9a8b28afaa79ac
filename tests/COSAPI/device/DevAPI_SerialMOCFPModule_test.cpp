// Serial match-on-chip module management against the simulated module.
#include "COSAPI/device/DevAPI_SerialMOCFPModule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/COSFeature_FPModule.h"
#include "COSAPI/device/SerialFPModuleDefaults.h"
#include "sim_fixture.h"
#include "wait_util.h"

namespace {

using devtest::Bytes;
using qvtest::sim::Reply;
using qvtest::sim::Request;
using qvtest::sim::State;

// Fixture around the module API and the fixture's sender. Tests inspect the sender's crypt
// parameters and its feature record directly.
class SerialMOCTest : public devtest::SimModuleTest {
protected:
    // Module version bytes whose rules turn the encryption flag on (COS family 1, version 2).
    void EnableEncryptionFeature() {
        sim.WithState([](State& s) { s.cosVersion = {{0x00, 0x01, 0x00, 0x02}}; });
    }

    uint32_t Info(unsigned int flags, _COSAPI_DevInfo* info) {
        // The record is cleared before each call, so fields a failed request never wrote read as
        // zero.
        std::memset(info, 0, sizeof(*info));
        return api.getDeviceInfo(hDev, &ctx, flags, info);
    }

    // A request that is answered: everything sent before it has been decoded.
    void Probe() {
        _COSAPI_DevInfo info;
        // The module-version query is sent as command A9, so each Probe adds one A9 to the log.
        ASSERT_EQ(Info(COSAPI_DEVINFO_MODULEVERSION, &info), 0u);
    }

    DevAPI_SerialMOCFPModule api{&sender, 20};
};

TEST_F(SerialMOCTest, InitdeviceReadsTheDeviceInformationThenAsksForTheIV) {
    const unsigned char name[512] = "/dev/ttyQV0";
    // The whole 512-byte name buffer is passed as its length.
    ASSERT_EQ(api.initdevice(hDev, &ctx, name, sizeof(name)), 0u);

    std::vector<Request> reqs = sim.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    // Device information (A1) is read first and the IV request (B1) second, both with no data and
    // both in plain frames.
    EXPECT_EQ(reqs[0].cmd, 0xA1);
    EXPECT_EQ(reqs[1].cmd, 0xB1);
    for (const Request& r : reqs) {
        EXPECT_TRUE(r.data.empty());
        EXPECT_FALSE(r.encrypted);
    }

    Bytes iv = sim.WithState([](State& s) { return s.iv; });
    // The IV from the B1 reply is stored in the sender's command crypt parameters with algorithm 3
    // and mode 2. The key length stays 0 and no current parameter is set, so frames remain plain
    // until a session key is installed.
    ASSERT_EQ(sender.m_cmdCryptParam.m_ivLen, iv.size());
    EXPECT_EQ(Bytes(sender.m_cmdCryptParam.m_iv, sender.m_cmdCryptParam.m_iv + iv.size()), iv);
    EXPECT_EQ(sender.m_cmdCryptParam.m_algId, 3u);
    EXPECT_EQ(sender.m_cmdCryptParam.m_mode, 2u);
    EXPECT_EQ(sender.m_cmdCryptParam.m_keyLen, 0u);
    EXPECT_EQ(sender.m_pCurCryptParam, nullptr);
    EXPECT_NE(sender.m_pFeature, nullptr);
}

TEST_F(SerialMOCTest, InitdeviceSetsTheFeatureFlagsFromTheReportedVersion) {
    // The feature flags are derived from the version that initdevice reads.
    EnableEncryptionFeature();
    const unsigned char name[] = "x";
    ASSERT_EQ(api.initdevice(hDev, &ctx, name, 1), 0u);
    ASSERT_NE(sender.m_pFeature, nullptr);
    // The module's version word 00 01 00 02 is reported as 01 01 00 02: COS family 1, version 2.
    EXPECT_TRUE(sender.m_pFeature->m_sm2CommKey);
    EXPECT_TRUE(sender.m_pFeature->m_listVerify);
    // The product-id query flag stays off at version 2.
    EXPECT_FALSE(sender.m_pFeature->m_customerQuery);
}

TEST_F(SerialMOCTest, InitdeviceStopsAtAShortDeviceInformationReply) {
    // A 37-byte A1 reply is one byte short. initdevice stops before B1 and creates no feature
    // record.
    sim.SetHandler(0xA1, [](State&, const Request&) { return Reply::Ok(Bytes(37, 0x11)); });
    const unsigned char name[] = "x";
    EXPECT_EQ(api.initdevice(hDev, &ctx, name, 1), COSRet::RECEIVE_DATA_INVALID);
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0xA1}));
    EXPECT_EQ(sender.m_pFeature, nullptr);
}

TEST_F(SerialMOCTest, InitdeviceAnswersTheIVRequestsStatus) {
    // A B1 status of 0xFC comes back as COMMAND_INVALID, and no IV is stored.
    sim.SetHandler(0xB1, [](State&, const Request&) { return Reply::Status(0xFC); });
    const unsigned char name[] = "x";
    EXPECT_EQ(api.initdevice(hDev, &ctx, name, 1), COSRet::COMMAND_INVALID);
    EXPECT_EQ(sender.m_cmdCryptParam.m_ivLen, 0u);
}

TEST_F(SerialMOCTest, InitdeviceDoesNotStoreAnIVLongerThanItsBuffer) {
    // An IV longer than the buffer is not stored at all, and its length stays 0. initdevice still
    // succeeds, and the algorithm is still set.
    sim.SetHandler(0xB1, [](State&, const Request&) { return Reply::Ok(Bytes(129, 0x42)); });
    const unsigned char name[] = "x";
    EXPECT_EQ(api.initdevice(hDev, &ctx, name, 1), 0u);
    EXPECT_EQ(sender.m_cmdCryptParam.m_ivLen, 0u);
    EXPECT_EQ(sender.m_cmdCryptParam.m_algId, 3u);
}

TEST_F(SerialMOCTest, DeviceInformationFields) {
    sim.WithState([](State& s) {
        s.cosVersion = {{0x02, 0x10, 0x20, 0x30}};
        s.capacity = 200;
        s.startIndex = 7;
        for (size_t i = 0; i < s.serial.size(); i++) s.serial[i] = static_cast<uint8_t>(0xA0 + i);
    });
    // The press count comes from the other part of the simulator state.
    dev.Update([](qvtest::sim::DevState& d) { d.enrollTimes = 9; });

    _COSAPI_DevInfo info;
    // 0x169818 is the mask getSupportedDevInfo reports, so every supported field is asked for.
    ASSERT_EQ(Info(0x169818, &info), 0u);
    EXPECT_EQ(info.ulMaxFPCount, 200u);
    EXPECT_EQ(info.ulFPStartIndex, 7u);
    // The reported first byte is the module's byte plus one: 0x02 becomes 0x03, and the other
    // bytes are copied as they are.
    const unsigned char version[4] = {0x03, 0x10, 0x20, 0x30};
    EXPECT_EQ(std::memcmp(&info.ulCOSVersion, version, 4), 0);
    for (size_t i = 0; i < 32; i++) EXPECT_EQ(info.pbSerialNumber[i], 0xA0 + i);
    EXPECT_EQ(info.ulEnrollTimes, 9u);
    EXPECT_EQ(info.ulEnrollPhaseTimes, 9u);
    // Without the product-id feature the product ID is 0xFFFF, and no query is sent for it.
    EXPECT_EQ(info.ulProductID, 0xFFFFu);
    EXPECT_STREQ(info.szModuleVersion, "QVSIM-FW-1.00");
    EXPECT_EQ(info.bCOSType, 0);
    // A1 supplies capacity, start index, COS version and serial number; B7 supplies both press
    // counts; A9 supplies the version text. Each command is sent once.
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0xA1, 0xB7, 0xA9}));
}

TEST_F(SerialMOCTest, FirstVersionByteWrapsAround) {
    // The increment works in 8 bits, so 0xFF wraps to 0x00.
    sim.WithState([](State& s) { s.cosVersion = {{0xFF, 0x01, 0x02, 0x03}}; });
    _COSAPI_DevInfo info;
    ASSERT_EQ(Info(COSAPI_DEVINFO_COSVERSION, &info), 0u);
    const unsigned char version[4] = {0x00, 0x01, 0x02, 0x03};
    EXPECT_EQ(std::memcmp(&info.ulCOSVersion, version, 4), 0);
}

TEST_F(SerialMOCTest, DeviceInformationReplyOf38BytesIsTheLeast) {
    struct Case {
        size_t size;
        uint32_t ret;
    };
    for (const Case& c : {Case{38, 0}, Case{37, COSRet::RECEIVE_DATA_INVALID}, Case{0, COSRet::RECEIVE_DATA_INVALID}}) {
        // A reply of all 0x05 bytes gives a capacity of 5, so the capacity is read from one reply
        // byte.
        sim.SetHandler(0xA1, [c](State&, const Request&) { return Reply::Ok(Bytes(c.size, 0x05)); });
        _COSAPI_DevInfo info;
        EXPECT_EQ(Info(COSAPI_DEVINFO_FPCAPACITY, &info), c.ret) << c.size;
        // On a short reply the capacity field stays at the cleared 0.
        EXPECT_EQ(info.ulMaxFPCount, c.ret == 0 ? 5u : 0u);
    }
}

TEST_F(SerialMOCTest, PhaseTimesAloneAskForThePressCountAndFillBoth) {
    dev.Update([](qvtest::sim::DevState& d) { d.enrollTimes = 6; });
    _COSAPI_DevInfo info;
    // Asking for the phase count alone still sends B7, and the one reply value fills both fields.
    ASSERT_EQ(Info(COSAPI_DEVINFO_ENROLLPHASETIMES, &info), 0u);
    EXPECT_EQ(info.ulEnrollTimes, 6u);
    EXPECT_EQ(info.ulEnrollPhaseTimes, 6u);
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0xB7}));

    // A B7 reply with no data carries no count, so the request fails.
    sim.SetHandler(0xB7, [](State&, const Request&) { return Reply::Ok(); });
    EXPECT_EQ(Info(COSAPI_DEVINFO_ENROLLTIMES, &info), COSRet::RECEIVE_DATA_INVALID);
}

TEST_F(SerialMOCTest, ProductIdComesFromTheModuleOnlyWhenItAnswersTheQuery) {
    _COSAPI_DevInfo info;
    ASSERT_EQ(Info(COSAPI_DEVINFO_PRODUCTID, &info), 0u);
    EXPECT_EQ(info.ulProductID, 0xFFFFu);
    Probe();
    // Probe's A9 is the only command, which shows the 0xFFFF came from no request at all.
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0xA9}));

    // Version 12 of COS family 1 answers the product-id query.
    sim.WithState([](State& s) { s.cosVersion = {{0x00, 0x01, 0x00, 0x0C}}; });
    const unsigned char name[] = "x";
    // initdevice is needed again, so that the new version sets the product-id flag.
    ASSERT_EQ(api.initdevice(hDev, &ctx, name, 1), 0u);
    ASSERT_TRUE(sender.m_pFeature->m_customerQuery);
    sim.ClearLog();
    ASSERT_EQ(Info(COSAPI_DEVINFO_PRODUCTID, &info), 0u);
    // With the flag on, the product ID is read with command A7.
    EXPECT_EQ(info.ulProductID, 0x4D31u);
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0xA7}));

    // A 63-byte product-id reply is refused.
    dev.Update([](qvtest::sim::DevState& d) { d.productIdReplyLength = 63; });
    EXPECT_EQ(Info(COSAPI_DEVINFO_PRODUCTID, &info), COSRet::RECEIVE_DATA_INVALID);
}

TEST_F(SerialMOCTest, VersionTextOf127BytesIsStoredAnd128AreRefused) {
    _COSAPI_DevInfo info;
    dev.Update([](qvtest::sim::DevState& d) { d.version.assign(127, 'v'); });
    // 127 characters are stored in full.
    ASSERT_EQ(Info(COSAPI_DEVINFO_MODULEVERSION, &info), 0u);
    EXPECT_EQ(std::string(info.szModuleVersion), std::string(127, 'v'));

    dev.Update([](qvtest::sim::DevState& d) { d.version.assign(128, 'w'); });
    EXPECT_EQ(Info(COSAPI_DEVINFO_MODULEVERSION, &info), COSRet::RECEIVE_DATA_INVALID);
    // A 128-character text is refused and nothing is written, so the cleared record still starts
    // with a zero byte.
    EXPECT_EQ(info.szModuleVersion[0], 0);
}

TEST_F(SerialMOCTest, FailingGroupEndsTheRequestWithEarlierFieldsKept) {
    sim.SetHandler(0xB7, [](State&, const Request&) { return Reply::Status(0xE9); });
    _COSAPI_DevInfo info;
    // The groups are queried in order: capacity through A1, then press counts through B7. B7's
    // status 0xE9 ends the request with DEV_STORAGE_ERROR before A9 is sent, and the capacity
    // already read (50 from the simulator) is kept.
    EXPECT_EQ(Info(COSAPI_DEVINFO_FPCAPACITY | COSAPI_DEVINFO_ENROLLTIMES | COSAPI_DEVINFO_MODULEVERSION, &info),
              COSRet::DEV_STORAGE_ERROR);
    EXPECT_EQ(info.ulMaxFPCount, 50u);
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0xA1, 0xB7}));
}

TEST_F(SerialMOCTest, NullRecordAndMissingSenderAreRefused) {
    EXPECT_EQ(api.getDeviceInfo(hDev, &ctx, 0, nullptr), COSRet::ARGUMENTBAD);
    unsigned int mask = 0;
    EXPECT_EQ(api.getSupportedDevInfo(nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(api.getSupportedDevInfo(&mask), 0u);
    // getSupportedDevInfo needs no traffic; it only writes the mask.
    EXPECT_EQ(mask, 0x169818u);

    // Without a sender every operation is refused with BASEAPI_INVALID.
    DevAPI_SerialMOCFPModule orphan(nullptr, 20);
    _COSAPI_DevInfo info;
    unsigned char buf[4] = {};
    unsigned long len = sizeof(buf);
    EXPECT_EQ(orphan.getDeviceInfo(hDev, &ctx, 0, &info), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(orphan.initdevice(hDev, &ctx, buf, 1), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(orphan.formatDevice(hDev, &ctx, 0, nullptr, 0), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(orphan.signWithSM2(hDev, &ctx, buf, 1, buf, &len), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(orphan.clearCOS(hDev, &ctx), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(orphan.writeSN(hDev, &ctx, buf, 1UL), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(orphan.switchSerialParameter(hDev, &ctx, 9600, 0, 0, 0, 0), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(orphan.setCommCryptKey(hDev, &ctx, buf, 4), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(orphan.importCommCryptKey(hDev, &ctx, buf, 4), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(orphan.calibrate_communication(hDev, &ctx), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(orphan.toLoader(hDev, &ctx, 0UL, 0UL, 1u), COSRet::BASEAPI_INVALID);
    EXPECT_EQ(orphan.sendCommand(hDev, &ctx, buf, 1UL, buf, &len), COSRet::BASEAPI_INVALID);
    Probe();
    // Only Probe's A9 reached the module, so none of the refused calls sent a command.
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0xA9}));
}

TEST_F(SerialMOCTest, FormatSendsB2AndMapsItsStatus) {
    const unsigned char data[3] = {1, 2, 3};
    // The index and the data given to formatDevice are not forwarded: B2 goes out with no data.
    EXPECT_EQ(api.formatDevice(hDev, &ctx, 7, data, 3), 0u);
    std::vector<Request> reqs = sim.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].cmd, 0xB2);
    EXPECT_TRUE(reqs[0].data.empty());
    EXPECT_EQ(dev.Get().formats, 1);

    sim.SetHandler(0xB2, [](State&, const Request&) { return Reply::Status(0xE9); });
    // Status 0xE9 on B2 comes back as DEV_STORAGE_ERROR.
    EXPECT_EQ(api.formatDevice(hDev, &ctx, 7, data, 3), COSRet::DEV_STORAGE_ERROR);
}

TEST_F(SerialMOCTest, SignatureFollowsTheTwoCallRule) {
    const unsigned char data[5] = {'h', 'e', 'l', 'l', 'o'};
    unsigned long len = 0;
    // With neither a buffer nor a length pointer the call is refused. With a null buffer it only
    // reports the 64 bytes it needs.
    EXPECT_EQ(api.signWithSM2(hDev, &ctx, data, 5, nullptr, nullptr), COSRet::ARGUMENTBAD);
    ASSERT_EQ(api.signWithSM2(hDev, &ctx, data, 5, nullptr, &len), 0u);
    EXPECT_EQ(len, 64u);

    unsigned char sig[64] = {};
    len = 63;
    // A 63-byte buffer is refused, and the length is left at 63 rather than set to the needed
    // size.
    EXPECT_EQ(api.signWithSM2(hDev, &ctx, data, 5, sig, &len), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 63u);
    len = 64;
    ASSERT_EQ(api.signWithSM2(hDev, &ctx, data, 5, sig, &len), 0u);
    EXPECT_EQ(len, 64u);
    std::vector<Request> reqs = sim.Requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs.back().cmd, 0xB4);
    // The message bytes go to B4 exactly as given.
    EXPECT_EQ(reqs.back().data, Bytes(data, data + 5));
}

TEST_F(SerialMOCTest, SessionKeyIsWrappedForTheModuleAndThenFramesGoEncrypted) {
    EnableEncryptionFeature();
    const unsigned char name[] = "x";
    ASSERT_EQ(api.initdevice(hDev, &ctx, name, 1), 0u);
    sim.ClearLog();

    const unsigned char key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                   0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    // The key is wrapped for the module in one plain B5 command carrying 96 + 16 bytes. The
    // simulator unwraps it to the same 16 bytes, and the sender then points its current parameters
    // at the command parameters, with a 16-byte key.
    ASSERT_EQ(api.setCommCryptKey(hDev, &ctx, key, sizeof(key)), 0u);
    std::vector<Request> reqs = sim.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].cmd, 0xB5);
    EXPECT_FALSE(reqs[0].encrypted);
    EXPECT_EQ(reqs[0].data.size(), 96u + 16u);
    EXPECT_EQ(dev.Get().sessionKey, Bytes(key, key + 16));
    EXPECT_EQ(sender.m_pCurCryptParam, &sender.m_cmdCryptParam);
    EXPECT_EQ(sender.m_cmdCryptParam.m_keyLen, 16u);

    // Later commands go encrypted and the module understands them.
    _COSAPI_DevInfo info;
    ASSERT_EQ(Info(COSAPI_DEVINFO_MODULEVERSION | COSAPI_DEVINFO_FPCAPACITY, &info), 0u);
    EXPECT_STREQ(info.szModuleVersion, "QVSIM-FW-1.00");
    reqs = sim.Requests();
    // The query sends two commands after B5, and both go encrypted. The simulator decrypts them
    // without error.
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_TRUE(reqs[1].encrypted);
    EXPECT_TRUE(reqs[2].encrypted);
    EXPECT_EQ(sim.CryptErrors(), 0u);

    // An empty key switches back to plain frames, also with a key pointer.
    ASSERT_EQ(api.setCommCryptKey(hDev, &ctx, key, 0), 0u);
    EXPECT_EQ(sender.m_pCurCryptParam, nullptr);
    Probe();
    EXPECT_FALSE(sim.Requests().back().encrypted);
}

TEST_F(SerialMOCTest, ModuleWithoutTheEncryptionFeatureKeepsPlainFrames) {
    const unsigned char name[] = "x";
    ASSERT_EQ(api.initdevice(hDev, &ctx, name, 1), 0u);
    ASSERT_FALSE(sender.m_pFeature->m_sm2CommKey);
    sim.ClearLog();

    const unsigned char key[16] = {1};
    // Without the encryption feature the key is refused, nothing changes, and nothing is sent:
    // only Probe's A9 is logged.
    EXPECT_EQ(api.setCommCryptKey(hDev, &ctx, key, sizeof(key)), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(sender.m_pCurCryptParam, nullptr);
    EXPECT_EQ(sender.m_cmdCryptParam.m_keyLen, 0u);
    Probe();
    std::vector<Request> reqs = sim.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].cmd, 0xA9);
    EXPECT_FALSE(reqs[0].encrypted);

    // Before initdevice there is no feature record on the sender at all.
    BaseAPIEx_SerialFPModule other;
    // The sender's feature record is set by initdevice; this sender never went through it, so the
    // key is refused too.
    DevAPI_SerialMOCFPModule unprepared(&other, 20);
    EXPECT_EQ(unprepared.setCommCryptKey(hDev, &ctx, key, sizeof(key)), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(other.m_pCurCryptParam, nullptr);
}

TEST_F(SerialMOCTest, RefusedSessionKeyLeavesTheCryptStateUnchanged) {
    EnableEncryptionFeature();
    const unsigned char name[] = "x";
    ASSERT_EQ(api.initdevice(hDev, &ctx, name, 1), 0u);
    // B5 is refused with 0xF2, which comes back as DEV_FP_COMMON_ERROR. The crypt state is left as
    // it was before the call.
    sim.SetHandler(0xB5, [](State&, const Request&) { return Reply::Status(0xF2); });
    const unsigned char key[16] = {7};
    EXPECT_EQ(api.setCommCryptKey(hDev, &ctx, key, sizeof(key)), COSRet::DEV_FP_COMMON_ERROR);
    EXPECT_EQ(sender.m_pCurCryptParam, nullptr);
    EXPECT_EQ(sender.m_cmdCryptParam.m_keyLen, 0u);

    const unsigned char longKey[129] = {};
    // A 129-byte key is refused with DATA_LEN_ERROR, without changing the state.
    EXPECT_EQ(api.setCommCryptKey(hDev, &ctx, longKey, sizeof(longKey)), COSRet::DATA_LEN_ERROR);
    EXPECT_EQ(sender.m_pCurCryptParam, nullptr);
}

TEST_F(SerialMOCTest, ImportedKeyBlobGoesUnchanged) {
    const unsigned char blob[6] = {9, 8, 7, 6, 5, 4};
    // The blob reaches the module unchanged, in a plain frame.
    ASSERT_EQ(api.importCommCryptKey(hDev, &ctx, blob, sizeof(blob)), 0u);
    EXPECT_EQ(dev.Get().importedBlob, Bytes(blob, blob + 6));
    EXPECT_FALSE(sim.Requests().back().encrypted);
}

TEST_F(SerialMOCTest, ClearSendsTheGuardBlock) {
    // clearCOS sends command FE with a 128-byte guard block, which the simulator checks.
    ASSERT_EQ(api.clearCOS(hDev, &ctx), 0u);
    std::vector<Request> reqs = sim.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].cmd, 0xFE);
    EXPECT_EQ(reqs[0].data.size(), 128u);
    EXPECT_TRUE(dev.Get().clearGuardOk);
}

TEST_F(SerialMOCTest, SerialNumberIsWrittenAsGiven) {
    // A null serial number is refused, and Commands() further down shows it sent nothing.
    EXPECT_EQ(api.writeSN(hDev, &ctx, static_cast<const unsigned char*>(nullptr), 4UL), COSRet::ARGUMENTBAD);
    const unsigned char sn[3] = {'S', 'N', '1'};
    DevAPI* iface = &api;
    ASSERT_EQ(iface->writeSN(hDev, &ctx, sn, 3UL), 0u);
    EXPECT_EQ(dev.Get().writtenSerial, Bytes(sn, sn + 3));
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0xA2}));
}

TEST_F(SerialMOCTest, LineSpeedCodes) {
    struct Case {
        unsigned int baud;
        uint32_t ret;
        int code;
    };
    // Only five speeds map to codes, 9600 to 115200 as 0 to 4. Any other speed, 0 included, is
    // refused.
    const Case cases[] = {{9600, 0, 0},
                          {19200, 0, 1},
                          {38400, 0, 2},
                          {57600, 0, 3},
                          {115200, 0, 4},
                          {14400, COSRet::ARGUMENTBAD, -1},
                          {0, COSRet::ARGUMENTBAD, -1}};
    for (const Case& c : cases) {
        // The code is reset before each case, so a refused speed leaves -1 behind.
        dev.Update([](qvtest::sim::DevState& d) { d.baudCode = -1; });
        sim.ClearLog();
        EXPECT_EQ(api.switchSerialParameter(hDev, &ctx, c.baud, 1, 2, 3, 4), c.ret) << c.baud;
        EXPECT_EQ(dev.Get().baudCode, c.code) << c.baud;
        Probe();
        // An accepted speed sends one command before Probe; a refused one sends none.
        EXPECT_EQ(sim.Requests().size(), c.ret == 0 ? 2u : 1u) << c.baud;
    }
}

TEST_F(SerialMOCTest, CalibrationSendsThePatternAndAnswersTheExchange) {
    ASSERT_EQ(api.calibrate_communication(hDev, &ctx), 0u);
    EXPECT_TRUE(dev.Get().calibrationPatternOk);
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0xA5}));

    // The reply's status is not examined...
    sim.SetHandler(0xA5, [](State&, const Request&) { return Reply::Status(0xF2); });
    // The calibration reply's status is ignored, so even 0xF2 counts as success.
    EXPECT_EQ(api.calibrate_communication(hDev, &ctx), 0u);

    // ... but a module that does not answer is a failure.
    qvtest::sim::Faults silent;
    // The fault makes the module send no reply, so the call ends in DEV_TIMEOUT. The faults are
    // then reset so later checks see a normal module.
    silent.silent = -1;
    sim.SetFaults(silent);
    EXPECT_EQ(api.calibrate_communication(hDev, &ctx), COSRet::DEV_TIMEOUT);
    sim.SetFaults(qvtest::sim::Faults());
}

TEST_F(SerialMOCTest, OnlyTheFirstLoaderSwitchExists) {
    for (unsigned int mode : {0u, 2u, 3u, 4u}) {
        // Each mode other than 1 is refused, and none of them sends anything.
        EXPECT_EQ(api.toLoader(hDev, &ctx, 0UL, 0UL, mode), COSRet::ARGUMENTBAD) << mode;
    }
    Probe();
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0xA9}));
}

TEST_F(SerialMOCTest, LoaderSwitchIsSentOnceWithoutReadingAReply) {
    ASSERT_EQ(api.toLoader(hDev, &ctx, 0UL, 0UL, 1u), 0u);
    // toLoader reads no reply, so the test waits until the simulator has logged the command.
    ASSERT_TRUE(sim.WaitForRequests(1, qvtest::kDefaultWaitMs));
    std::vector<Request> reqs = sim.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].cmd, 0xFD);
    // The switch command FD carries the 4-byte guard from SerialFPModuleDefaults. Both the module
    // state and the loader state show the switch.
    EXPECT_EQ(reqs[0].data, Bytes(SerialFPModuleDefaults::kToLoaderGuard, SerialFPModuleDefaults::kToLoaderGuard + 4));
    EXPECT_TRUE(dev.Get().inLoader);
    EXPECT_TRUE(loader.Get().active);
}

TEST_F(SerialMOCTest, PassThroughOfAPreparedFrame) {
    // A9 without data, as a frame without its CRC.
    const unsigned char frame[9] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA9};
    unsigned long len = 0;
    DevAPI* iface = &api;
    // A null output buffer with a length pointer asks only for the size: the 8-byte header, one
    // status byte and the text, with no CRC.
    ASSERT_EQ(iface->sendCommand(hDev, &ctx, frame, 9UL, static_cast<unsigned char*>(nullptr), &len), 0u);
    const std::string text = "QVSIM-FW-1.00";
    ASSERT_EQ(len, 8u + 1u + text.size());

    std::vector<unsigned char> out(len);
    unsigned long small = len - 1;
    // A buffer one byte short is refused, and its length is left unchanged.
    EXPECT_EQ(iface->sendCommand(hDev, &ctx, frame, 9UL, out.data(), &small), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(small, len - 1);

    unsigned long full = len;
    // COSAPI_CMDSET_TYPE_FRAMED behaves like sendCommand. The status byte follows the 8 header
    // bytes.
    ASSERT_EQ(iface->sendCommandEx(hDev, &ctx, COSAPI_CMDSET_TYPE_FRAMED, frame, 9UL, out.data(), &full), 0u);
    EXPECT_EQ(full, len);
    EXPECT_EQ(out[8], 0x00);
    EXPECT_EQ(std::string(out.begin() + 9, out.end()), text);

    // A null frame or a null length pointer is refused with BASEAPI_INVALID.
    EXPECT_EQ(iface->sendCommand(hDev, &ctx, static_cast<const unsigned char*>(nullptr), 9UL, out.data(), &full),
              COSRet::BASEAPI_INVALID);
    EXPECT_EQ(iface->sendCommand(hDev, &ctx, frame, 9UL, out.data(), static_cast<unsigned long*>(nullptr)),
              COSRet::BASEAPI_INVALID);
    EXPECT_EQ(iface->sendCommandEx(hDev, &ctx, COSAPI_CMDSET_TYPE_UKEYBIN, frame, 9UL, out.data(), &full),
              COSRet::NOT_SUPPORTED);
}

TEST_F(SerialMOCTest, PassThroughOfAByteStream) {
    // The whole frame, CRC included, as a raw stream; the reply comes back whole.
    const unsigned char frame[11] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xB7, 0x00, 0x00};
    unsigned char wire[11];
    std::memcpy(wire, frame, sizeof(wire));
    // The CRC16-Kermit covers only the one content byte B7 and is written high byte first into the
    // last two bytes.
    uint16_t crc = qvtest::Crc16Kermit(wire + 8, 1);
    wire[9] = static_cast<unsigned char>(crc >> 8);
    wire[10] = static_cast<unsigned char>(crc);
    unsigned char out[64];
    unsigned long len = sizeof(out);
    ASSERT_EQ(api.sendCommandEx(hDev, &ctx, COSAPI_CMDSET_TYPE_BINSTREAM, wire, 11UL, out, &len), 0u);
    // The reply is a whole frame, CRC included, holding status 0 and the simulator's press count,
    // 12 here.
    Bytes expected = qvtest::EncodeFrame(Bytes{0x00, 12});
    EXPECT_EQ(Bytes(out, out + len), expected);
}

TEST(SerialMOCPure, OffersOnlyTheLoaderSwitchAndThePassThrough) {
    BaseAPIEx_SerialFPModule sender;
    // The reduced variant has no device information at all, so its mask is 0.
    DevAPI_SerialMOCFPModulePure pure(&sender);
    unsigned int mask = 0xFFFFFFFF;
    ASSERT_EQ(pure.getSupportedDevInfo(&mask), 0u);
    EXPECT_EQ(mask, 0u);
    _COSAPI_DevInfo info{};
    EXPECT_EQ(pure.getDeviceInfo(nullptr, nullptr, 0, &info), COSRet::NOT_SUPPORTED);
    // initdevice succeeds even with null arguments.
    EXPECT_EQ(pure.initdevice(nullptr, nullptr, nullptr, 0), 0u);
    EXPECT_EQ(pure.formatDevice(nullptr, nullptr, 0, nullptr, 0), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(pure.setCommCryptKey(nullptr, nullptr, nullptr, 0), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(pure.clearCOS(nullptr, nullptr), COSRet::NOT_SUPPORTED);
    // Mode 3 is refused here as in the full module.
    EXPECT_EQ(pure.toLoader(nullptr, nullptr, 0UL, 0UL, 3u), COSRet::ARGUMENTBAD);

    DevAPI_SerialMOCFPModulePure orphan(nullptr);
    // The sender is checked for mode 1: without one, the switch is refused with BASEAPI_INVALID.
    EXPECT_EQ(orphan.toLoader(nullptr, nullptr, 0UL, 0UL, 1u), COSRet::BASEAPI_INVALID);
}

}  // namespace
