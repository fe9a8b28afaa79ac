// One rule in every framer for an APDU whose Lc has no data behind it: the
// extended forms go out with Lc zero bytes, exactly as the same APDU with
// zeros given; the short form is refused where a framer takes it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdCryptParam.h"
#include "COSAPI/commands/CmdProtocal_Bluetooth.h"
#include "COSAPI/commands/CmdProtocal_CCIDKey.h"
#include "COSAPI/commands/CmdProtocal_CommMassEx.h"
#include "COSAPI/commands/CmdProtocal_HIDEWallet.h"
#include "COSAPI/commands/CmdProtocal_HIDKey.h"
#include "COSAPI/commands/CmdProtocal_SPIKey.h"
#include "COSAPI/commands/CmdProtocal_SerialFPModule.h"
#include "COSAPI/commands/CmdProtocal_Tulm.h"
#include "COSAPI/commands/CmdProtocal_WBFKey.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/ProtocalParam_CCIDKey.h"
#include "COSAPI/commands/ProtocalParam_CommMassEx.h"
#include "COSAPI/commands/ProtocalParam_SPIKey.h"
#include "COSAPI/commands/ProtocalParam_Tulm.h"
#include "COSAPI/commands/ProtocalParam_WBFKey.h"

namespace {

using Bytes = std::vector<unsigned char>;

// One framer with the parameter block its APDU rules want.
struct ApduFramer {
    std::string name;
    std::unique_ptr<CmdProtocal> framer;
    std::shared_ptr<void> paramOwner;
    ProtocalParam* param = nullptr;

    uint32_t wrap(const CmdSet& cmd, Bytes* out) const {
        uint64_t len = 0;
        uint32_t ret = framer->wrapCmd(nullptr, param, &cmd, nullptr, &len);
        if (ret != COSRet::OK) return ret;
        out->assign(len, 0xEE);
        ret = framer->wrapCmd(nullptr, param, &cmd, out->data(), &len);
        out->resize(len);
        return ret;
    }
};

template <class Framer, class Param = void>
ApduFramer MakeApduFramer(const char* name) {
    ApduFramer f;
    f.name = name;
    f.framer.reset(new Framer());
    if constexpr (!std::is_void<Param>::value) {
        auto p = std::make_shared<Param>();
        f.param = reinterpret_cast<ProtocalParam*>(p.get());
        f.paramOwner = p;
    }
    return f;
}

// The sector framers write an APDU only with a CDB and the write direction.
const unsigned char kSectorWriteCdb[16] = {0x3B, 0x02, 0x05};

template <class Framer, class Param>
ApduFramer MakeSectorFramer(const char* name) {
    ApduFramer f = MakeApduFramer<Framer, Param>(name);
    Param* p = static_cast<Param*>(f.paramOwner.get());
    p->m_cdb = kSectorWriteCdb;
    p->m_cdbLen = sizeof(kSectorWriteCdb);
    p->m_direction = 1;
    return f;
}

// Every framer that takes "CMDSET_UKEYEX" and is reached without a device.
std::vector<ApduFramer> ExtendedFramers() {
    std::vector<ApduFramer> v;
    v.push_back(MakeApduFramer<CmdProtocal_HIDKey>("HID key"));
    v.push_back(MakeApduFramer<CmdProtocal_CCore>("CCore"));
    v.push_back(MakeApduFramer<CmdProtocal_CCIDKey, ProtocalParam_CCIDKey>("CCID key"));
    v.push_back(MakeApduFramer<CmdProtocal_HIDEWallet>("HID e-wallet"));
    v.push_back(MakeApduFramer<CmdProtocal_WBFKey, ProtocalParam_WBFKey>("WBF packet"));
    v.push_back(MakeApduFramer<CmdProtocal_SPIKey, ProtocalParam_SPIKey>("SPI key"));
    v.push_back(MakeApduFramer<CmdProtocal_SerialFPModule>("serial module"));
    v.push_back(MakeSectorFramer<CmdProtocal_Tulm, ProtocalParam_Tulm>("Tulm sector"));
    v.push_back(MakeSectorFramer<CmdProtocal_ReriVuda, ProtocalParam_ReriVuda>("Reri/Vuda sector"));
    v.push_back(MakeApduFramer<CmdProtocal_CommMassEx, ProtocalParam_CommMassEx>("mass storage"));
    return v;
}

const unsigned char kZeros[3] = {0, 0, 0};

// Case 3 and case 4 of an extended APDU, with and without the zeros given.
template <class Apdu>
void Compose(Apdu* apdu, bool withLe, const unsigned char* data) {
    if (withLe)
        apdu->compose(0x80, 0x10, 0x01, 0x02, data, sizeof(kZeros), 0x20);
    else
        apdu->compose(0x80, 0x10, 0x01, 0x02, data, sizeof(kZeros));
}

// The framer sends the APDU without data exactly as with its zeros given.
template <class Apdu>
void ExpectZerosGoOut(const ApduFramer& f, bool withLe) {
    SCOPED_TRACE(f.name + (withLe ? ", case 4" : ", case 3"));
    Apdu bare;
    Apdu zeros;
    Compose(&bare, withLe, nullptr);
    Compose(&zeros, withLe, kZeros);
    Bytes got;
    Bytes want;
    ASSERT_EQ(f.wrap(zeros, &want), COSRet::OK);
    EXPECT_EQ(f.wrap(bare, &got), COSRet::OK);
    EXPECT_EQ(got, want);
}

TEST(ApduWithoutData, ExtendedFormGoesOutWithZeroBytesInEveryFramer) {
    for (const ApduFramer& f : ExtendedFramers()) {
        ExpectZerosGoOut<CmdSet_UKeyEx>(f, false);
        ExpectZerosGoOut<CmdSet_UKeyEx>(f, true);
    }
}

// The little-endian extended kind of the HID framers follows the same rule.
TEST(ApduWithoutData, LittleEndianExtendedFormToo) {
    for (const ApduFramer& f : {MakeApduFramer<CmdProtocal_HIDKey>("HID key"), MakeApduFramer<CmdProtocal_HIDEWallet>("HID e-wallet")})
        ExpectZerosGoOut<CmdSet_UKeyEx_LittleEndian>(f, true);
}

// The short form is refused by every framer that takes it (its Lc would
// frame bytes that were never given: a zero PIN field to a disk or a key),
// plain and, in the e-wallet framer, encrypted; with the data given it goes
// out.
TEST(ApduWithoutData, ShortFormIsRefused) {
    std::vector<ApduFramer> framers;
    framers.push_back(MakeApduFramer<CmdProtocal_HIDKey>("HID key"));
    framers.push_back(MakeApduFramer<CmdProtocal_CCIDKey, ProtocalParam_CCIDKey>("CCID key"));
    framers.push_back(MakeApduFramer<CmdProtocal_HIDEWallet>("HID e-wallet"));
    framers.push_back(MakeSectorFramer<CmdProtocal_Tulm, ProtocalParam_Tulm>("Tulm sector"));
    framers.push_back(MakeSectorFramer<CmdProtocal_ReriVuda, ProtocalParam_ReriVuda>("Reri/Vuda sector"));
    framers.push_back(MakeApduFramer<CmdProtocal_CommMassEx, ProtocalParam_CommMassEx>("mass storage"));
    for (const ApduFramer& f : framers) {
        SCOPED_TRACE(f.name);
        CmdSet_UKey bare;
        CmdSet_UKey zeros;
        Compose(&bare, false, nullptr);
        Compose(&zeros, false, kZeros);
        Bytes out;
        EXPECT_EQ(f.wrap(bare, &out), COSRet::ARGUMENTBAD);
        EXPECT_EQ(f.wrap(zeros, &out), COSRet::OK);
    }
    {
        SCOPED_TRACE("HID e-wallet, encrypted");
        CmdProtocal_HIDEWallet wallet;
        CmdCryptParam crypt;
        const Bytes key(32, 0x4B);
        const Bytes iv(16, 0x49);
        ASSERT_EQ(
            crypt.setSymmKey(CMDCRYPT_ALG_AES256, CMDCRYPT_MODE_CBC, key.data(), key.size(), iv.data(), iv.size()),
            COSRet::OK);
        CmdSet_UKey bare;
        CmdSet_UKey zeros;
        Compose(&bare, false, nullptr);
        Compose(&zeros, false, kZeros);
        uint64_t length = 0;
        EXPECT_EQ(wallet.wrapCmd(&crypt, nullptr, &bare, nullptr, &length), COSRet::ARGUMENTBAD);
        EXPECT_EQ(wallet.wrapCmd(&crypt, nullptr, &zeros, nullptr, &length), COSRet::OK);
        EXPECT_GT(length, 0u);
    }
    // The rule itself, per kind.
    CmdSet_UKey shortBare;
    CmdSet_UKeyEx extendedBare;
    CmdSet_UKeyEx2 noMarkerBare;
    CmdSet_UKeyEx_LittleEndian littleBare;
    CmdSet_UartUKeyEx uartBare;
    Compose(&shortBare, false, nullptr);
    Compose(&extendedBare, false, nullptr);
    Compose(&noMarkerBare, false, nullptr);
    Compose(&littleBare, false, nullptr);
    Compose(&uartBare, false, nullptr);
    EXPECT_EQ(shortBare.checkData(), COSRet::ARGUMENTBAD);
    EXPECT_EQ(extendedBare.checkData(), COSRet::OK);
    EXPECT_EQ(noMarkerBare.checkData(), COSRet::OK);
    EXPECT_EQ(littleBare.checkData(), COSRet::OK);
    EXPECT_EQ(uartBare.checkData(), COSRet::OK);
}

}  // namespace
