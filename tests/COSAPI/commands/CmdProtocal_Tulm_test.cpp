// Sector framers of the secure and fingerprint disks: one table of wraps and
// one of unwraps, each run plain and under keys A and B, with the expected
// bytes built by the fake disk's own codec.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/commands/CmdCryptParam.h"
#include "COSAPI/commands/CmdProtocal_Tulm.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_Ostrel.h"
#include "COSAPI/commands/CmdSet_OstrelEx.h"
#include "COSAPI/commands/CmdSet_UKeyBin.h"
#include "COSAPI/commands/ProtocalParam_Tulm.h"
#include "fake_disk.h"
#include "wipe_log.h"

namespace {

using qvtest::disk::Bytes;
namespace disk = qvtest::disk;

// The write CDB that every direction-1 wrap is checked against. The golden test shows it copied
// unchanged to offsets 1 to 16 of the transfer.
const Bytes kFramerWriteCdb = {0x3B, 0x02, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x4F, 0x00};
// The read CDB, used for direction-0 requests and for every unwrap.
const Bytes kFramerReadCdb = {0x3C, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x4F, 0x00};

// A block with the write CDB (direction 1) or the read CDB (direction 0).
ProtocalParam_Tulm TulmParam(uint8_t direction, uint8_t raw = 0) {
    // Value-initialized, so fields not set here stay zero. The CDB pointer refers to a global
    // table, which lives as long as the program. The CDB length is 16 for both.
    ProtocalParam_Tulm p{};
    p.m_cdb = direction != 0 ? kFramerWriteCdb.data() : kFramerReadCdb.data();
    p.m_cdbLen = 16;
    p.m_direction = direction;
    p.m_raw = raw;
    return p;
}

struct KeyCase {
    const char* name;
    Bytes key;  // empty: plain
};

// Each test in the parameterized suite runs three times: plain and under each fake-disk key.
const KeyCase kKeys[] = {{"plain", {}}, {"keyA", disk::kKeyA}, {"keyB", disk::kKeyB}};

enum class TulmKind { Ostrel, UKey, UKeyEx, Stream, UKeyBin };

// Builds an empty reply object of each kind for the unwrap table. The trailing nullptr is reached
// only for a value outside the enum.
std::unique_ptr<CmdSet> NewOf(TulmKind kind) {
    switch (kind) {
    case TulmKind::Ostrel: return std::make_unique<CmdSet_Ostrel>();
    case TulmKind::UKey: return std::make_unique<CmdSet_UKey>();
    case TulmKind::UKeyEx: return std::make_unique<CmdSet_UKeyEx>();
    case TulmKind::Stream: return std::make_unique<CmdSet_BinStream>();
    case TulmKind::UKeyBin: return std::make_unique<CmdSet_UKeyBin>();
    }
    return nullptr;
}

// Counting bytes starting at first, wrapping at 256. For example, Seq(3, 7) is 07 08 09.
Bytes Seq(size_t n, uint8_t first = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(first + i);
    return b;
}

// Data that the composed commands point at; they must outlive the wrap.
const Bytes kFramerFour = {0x01, 0x02, 0x03, 0x04};
// The sizes sit at the limits the rows test: 496 data bytes fill a command sector and 497 are
// refused, 504 stream bytes fill one and 505 are refused. 32 is two whole AES blocks and 20 is not
// a whole block.
const Bytes k496 = Seq(496);
const Bytes k497 = Seq(497);
const Bytes k504 = Seq(504, 7);
const Bytes k505 = Seq(505, 7);
const Bytes k32 = Seq(32, 0x40);
const Bytes k20 = Seq(20, 0x40);
const Bytes kApduData = {0xA1, 0xA2, 0xA3};

// code applies to plain runs and codeWithKey to keyed runs. payload is the plain bytes expected
// after the CDB, encrypted under the run's key before comparison. reriVudaOnly rows must be
// refused by the Tulm framer with CMDSET_UNSUPPORT.
struct TulmWrapRow {
    const char* name;
    std::function<std::unique_ptr<CmdSet>()> make;
    uint8_t direction;
    uint8_t raw;
    uint32_t code;         // plain
    uint32_t codeWithKey;  // under a key
    Bytes payload;         // plain payload after the CDB (empty for a read)
    bool reriVudaOnly = false;
};

template <class T>
std::function<std::unique_ptr<CmdSet>()> MakeCommand(std::function<void(T&)> compose) {
    // Each call builds and composes a fresh command, so one row can run on both framers under
    // every key. An ASSERT inside compose returns only from that lambda, so the command is still
    // returned after a recorded failure.
    return [compose]() {
        auto c = std::make_unique<T>();
        compose(*c);
        return std::unique_ptr<CmdSet>(std::move(c));
    };
}

// The data live in the row's function, as long as the table.
std::function<std::unique_ptr<CmdSet>()> Ostrel(uint8_t cmd, Bytes data) {
    return MakeCommand<CmdSet_Ostrel>([cmd, data](CmdSet_Ostrel& c) {
        // Empty data is passed as a null pointer with length 0.
        ASSERT_EQ(c.compose(cmd, data.empty() ? nullptr : data.data(), data.size()), COSRet::OK);
    });
}

std::function<std::unique_ptr<CmdSet>()> Stream(Bytes data) {
    return MakeCommand<CmdSet_BinStream>([data](CmdSet_BinStream& c) {
        ASSERT_EQ(c.compose(data.empty() ? nullptr : data.data(), data.size()), COSRet::OK);
    });
}

// Some rows differ between plain and keyed runs. With raw set, the data bytes go out with no
// sector framing. Plain, 20 raw bytes and empty raw data are accepted. Under a key, 20 bytes fail
// encryption because they are not a whole block, and empty raw data is refused. A read request
// sends only the CDB, so its payload is empty.
const TulmWrapRow kWrapRows[] = {
    {"command 0x10 with 01 02 03 04", Ostrel(0x10, kFramerFour), 1, 0, COSRet::OK, COSRet::OK,
     disk::CommandSector(0x10, kFramerFour)},
    {"command without data", Ostrel(0x7F, {}), 1, 0, COSRet::OK, COSRet::OK, disk::CommandSector(0x7F, {})},
    {"read request: CDB only", Ostrel(0x10, kFramerFour), 0, 0, COSRet::OK, COSRet::OK, {}},
    {"496 data bytes fill the sector", Ostrel(0x20, k496), 1, 0, COSRet::OK, COSRet::OK,
     disk::CommandSector(0x20, k496)},
    {"497 data bytes", Ostrel(0x20, k497), 1, 0, COSRet::DATA_LEN_ERROR, COSRet::DATA_LEN_ERROR, {}},
    {"504 stream bytes fill the sector", Stream(k504), 1, 0, COSRet::OK, COSRet::OK, disk::StreamSector(k504)},
    {"505 stream bytes", Stream(k505), 1, 0, COSRet::DATA_LEN_ERROR, COSRet::DATA_LEN_ERROR, {}},
    {"empty stream", Stream({}), 1, 0, COSRet::ARGUMENTBAD, COSRet::ARGUMENTBAD, {}},
    {"empty stream read", Stream({}), 0, 0, COSRet::OK, COSRet::OK, {}},
    {"short APDU", MakeCommand<CmdSet_UKey>([](CmdSet_UKey& c) { ASSERT_EQ(c.compose(0x00, 0x84, 0x00, 0x00, 8), 0u); }), 1, 0,
     COSRet::OK, COSRet::OK, disk::ApduSector({0x00, 0x84, 0x00, 0x00, 0x08})},
    {"extended APDU", MakeCommand<CmdSet_UKeyEx>([](CmdSet_UKeyEx& c) {
         ASSERT_EQ(c.compose(0x80, 0x10, 0x01, 0x02, kApduData.data(), 3), 0u);
     }),
     1, 0, COSRet::OK, COSRet::OK, disk::ApduSector({0x80, 0x10, 0x01, 0x02, 0x00, 0x00, 0x03, 0xA1, 0xA2, 0xA3})},
    {"raw data", Ostrel(0x00, k32), 1, 1, COSRet::OK, COSRet::OK, k32},
    {"raw data of no whole block", Ostrel(0x00, k20), 1, 1, COSRet::OK, COSRet::CRYPTO_FAIL, k20},
    {"raw without data", Ostrel(0x00, {}), 1, 1, COSRet::OK, COSRet::ARGUMENTBAD, {}},
    {"pre-built APDU",
     MakeCommand<CmdSet_UKeyBin>([](CmdSet_UKeyBin& c) { ASSERT_EQ(c.compose(kApduData.data(), kApduData.size()), 0u); }), 1,
     0, COSRet::OK, COSRet::OK, disk::ApduSector(kApduData), true},
};

// The 0xEE defaults match the fill the test writes into the reply before unwrapping. A field still
// at 0xEE therefore shows the framer left it untouched.
struct TulmUnwrapRow {
    const char* name;
    TulmKind kind;
    uint8_t raw;
    Bytes reply;  // plain
    uint32_t code;
    uint32_t codeWithKey;
    Bytes delivered;  // when code is OK
    uint8_t cmd = 0xEE;
    uint8_t status = 0xEE;
    uint16_t sw = 0xEEEE;
    bool reriVudaOnly = false;
};

// A 16-byte reply whose LEN lets the field fit but not its CRC.
Bytes CrcPastTheEnd() {
    // The header takes 8 bytes and the field 7, so 15 fit in the 16 kept bytes, but the CRC would
    // need bytes 15 and 16.
    Bytes s = disk::ReplySector(0x10, 0x00, Seq(7));
    s.resize(16);
    return s;
}

// A sector whose LEN puts the field past the sector's end.
Bytes LenPastTheEnd() {
    Bytes s = disk::ReplySector(0x10, 0x00, {});
    // LEN is bytes 6 and 7, set here to 0x0258 = 600, beyond the sector's end.
    s[6] = 0x02;
    s[7] = 0x58;  // 600
    return s;
}

Bytes Busy1024() {
    // Counting bytes whose first four are replaced with the marker the raw row's name refers to.
    // In raw mode, all 1,024 bytes must come back unchanged.
    Bytes b = Seq(1024);
    b[0] = 0x00;
    b[1] = 0xD0;
    b[2] = 0x00;
    b[3] = 0x01;
    return b;
}

// The "under the header" row has 7 bytes, no whole block, so it arrives unencrypted. Plain, it is
// too short (RECEIVE_DATA_INVALID), but under a key, decryption is tried first and gives
// CRYPTO_FAIL. The stream row delivers the 8-byte header and field without the CRC.
const TulmUnwrapRow kUnwrapRows[] = {
    {"command reply",
     TulmKind::Ostrel,
     0,
     disk::ReplySector(0x10, 0x00, {0xAA, 0xBB}),
     COSRet::OK,
     COSRet::OK,
     {0xAA, 0xBB},
     0x10,
     0x00},
    {"status kept", TulmKind::Ostrel, 0, disk::ReplySector(0x7F, 0x0E, {}), COSRet::OK, COSRet::OK, {}, 0x7F, 0x0E},
    {"CRC mismatch",
     TulmKind::Ostrel,
     0,
     disk::ReplySector(0x10, 0x00, {0xAA}, 1),
     COSRet::RECEIVE_DATA_INVALID,
     COSRet::RECEIVE_DATA_INVALID,
     {}},
    {"busy", TulmKind::Ostrel, 0, disk::BusySector(), COSRet::DEV_BUSY_READ_AGAIN, COSRet::DEV_BUSY_READ_AGAIN, {}},
    {"LEN past the bytes received",
     TulmKind::Ostrel,
     0,
     LenPastTheEnd(),
     COSRet::RECEIVE_DATA_INVALID,
     COSRet::RECEIVE_DATA_INVALID,
     {}},
    {"CRC past the bytes received",
     TulmKind::Stream,
     0,
     CrcPastTheEnd(),
     COSRet::RECEIVE_DATA_INVALID,
     COSRet::RECEIVE_DATA_INVALID,
     {}},
    {"no bytes", TulmKind::Ostrel, 0, {}, COSRet::RECEIVE_DATA_INVALID, COSRet::RECEIVE_DATA_INVALID, {}},
    {"under the header",
     TulmKind::Ostrel,
     0,
     {0x55, 0xAA, 0x00, 0x10, 0x00, 0x00, 0x00},
     COSRet::RECEIVE_DATA_INVALID,
     COSRet::CRYPTO_FAIL,
     {}},
    {"APDU reply LEN 2",
     TulmKind::UKey,
     0,
     disk::ReplySector(0x00, 0x00, {0x90, 0x00}),
     COSRet::OK,
     COSRet::OK,
     {},
     0xEE,
     0xEE,
     0x9000},
    {"APDU reply with data",
     TulmKind::UKeyEx,
     0,
     disk::ReplySector(0x00, 0x00, {0x01, 0x02, 0x6A, 0x82}),
     COSRet::OK,
     COSRet::OK,
     {0x01, 0x02},
     0xEE,
     0xEE,
     0x6A82},
    {"APDU reply LEN 1",
     TulmKind::UKey,
     0,
     disk::ReplySector(0x00, 0x00, {0x90}),
     COSRet::RECEIVE_DATA_INVALID,
     COSRet::RECEIVE_DATA_INVALID,
     {}},
    {"stream reply LEN 3: header and field",
     TulmKind::Stream,
     0,
     disk::ReplySector(0x31, 0x00, {7, 8, 9}),
     COSRet::OK,
     COSRet::OK,
     {0x55, 0xAA, 0x00, 0x31, 0x00, 0x00, 0x00, 0x03, 7, 8, 9}},
    {"raw 1,024 bytes whole, busy marker and all", TulmKind::Ostrel, 1, Busy1024(), COSRet::OK, COSRet::OK, Busy1024()},
    {"pre-built APDU reply",
     TulmKind::UKeyBin,
     0,
     disk::ReplySector(0x00, 0x00, {0x01, 0x90, 0x00}),
     COSRet::OK,
     COSRet::OK,
     {0x01, 0x90, 0x00},
     0xEE,
     0xEE,
     0xEEEE,
     true},
};

// Parameterized by KeyCase. A key sets up AES-256 in ECB mode with no IV. Each fixture holds both
// framers, so every table row runs against each.
class SectorFramer : public ::testing::TestWithParam<KeyCase> {
protected:
    void SetUp() override {
        key = GetParam().key;
        if (!key.empty()) {
            ASSERT_EQ(crypt.setSymmKey(CMDCRYPT_ALG_AES256, CMDCRYPT_MODE_ECB, key.data(), key.size(), nullptr, 0),
                      COSRet::OK);
        }
    }
    // A null key block sends the framers down the unencrypted path.
    const CmdCryptParam* Crypt() const { return key.empty() ? nullptr : &crypt; }
    // The framers take the Tulm block through their ProtocalParam pointer.
    static ProtocalParam* P(ProtocalParam_Tulm& p) { return reinterpret_cast<ProtocalParam*>(&p); }

    // Two-call rule as in the serial framer, but returning the first failing code. A row can then
    // expect a refusal from the sizing call alone.
    uint32_t Wrap(CmdProtocal& framer, const CmdSet& cmd, ProtocalParam_Tulm& p, Bytes* out) {
        uint64_t len = 0;
        uint32_t ret = framer.wrapCmd(Crypt(), P(p), &cmd, nullptr, &len);
        if (ret != COSRet::OK) return ret;
        out->assign(len, 0);
        ret = framer.wrapCmd(Crypt(), P(p), &cmd, out->data(), &len);
        out->resize(len);
        return ret;
    }

    Bytes key;
    CmdCryptParam crypt;
    CmdProtocal_Tulm tulm;
    CmdProtocal_ReriVuda reriVuda;
};

// The expected transfer is built by the fake disk from the same CDB and the plain payload
// encrypted under the run's key. A mismatch in either the sector format or the encryption shows up
// as a byte difference.
TEST_P(SectorFramer, WrapTable) {
    for (const TulmWrapRow& row : kWrapRows) {
        for (CmdProtocal* framer : {static_cast<CmdProtocal*>(&tulm), static_cast<CmdProtocal*>(&reriVuda)}) {
            const bool isTulm = framer == &tulm;
            SCOPED_TRACE(std::string(row.name) + (isTulm ? " / Tulm" : " / ReriVuda"));
            std::unique_ptr<CmdSet> cmd = row.make();
            ProtocalParam_Tulm p = TulmParam(row.direction, row.raw);
            Bytes out;
            const uint32_t ret = Wrap(*framer, *cmd, p, &out);
            if (row.reriVudaOnly && isTulm) {
                EXPECT_EQ(ret, COSRet::CMDSET_UNSUPPORT);
                continue;
            }
            const uint32_t want = key.empty() ? row.code : row.codeWithKey;
            ASSERT_EQ(ret, want);
            // A refused row has no bytes to compare.
            if (want != COSRet::OK) continue;
            const Bytes& cdb = row.direction != 0 ? kFramerWriteCdb : kFramerReadCdb;
            EXPECT_EQ(out, disk::Transfer(cdb, disk::Encrypt(key, row.payload)));
        }
    }
}

TEST_P(SectorFramer, UnwrapTable) {
    for (const TulmUnwrapRow& row : kUnwrapRows) {
        for (CmdProtocal* framer : {static_cast<CmdProtocal*>(&tulm), static_cast<CmdProtocal*>(&reriVuda)}) {
            const bool isTulm = framer == &tulm;
            SCOPED_TRACE(std::string(row.name) + (isTulm ? " / Tulm" : " / ReriVuda"));
            std::unique_ptr<CmdSet> reply = NewOf(row.kind);
            ASSERT_EQ(reply->resetInData(), COSRet::OK);
            // Fills the whole buffer. resetInData leaves m_inDataLen at CMDSET_INDATA_SIZE, which
            // the failure branch relies on to see an untouched reply.
            memset(reply->m_inData, 0xEE, CMDSET_INDATA_SIZE);
            CmdSet_Ostrel* ostrel = dynamic_cast<CmdSet_Ostrel*>(reply.get());
            CmdSet_Apdu* apdu = dynamic_cast<CmdSet_Apdu*>(reply.get());
            // Only reply kinds that have these fields get them preset, and the same casts later
            // decide which fields are checked.
            if (ostrel != nullptr) ostrel->m_cmd = ostrel->m_status = 0xEE;
            if (apdu != nullptr) apdu->m_sw = 0xEEEE;
            ProtocalParam_Tulm p = TulmParam(0, row.raw);
            // Bytes of no whole block cannot be encrypted: they arrive as they are.
            const Bytes in = row.reply.size() % 16 == 0 ? disk::Encrypt(key, row.reply) : row.reply;
            // A valid pointer for the empty row, so "no bytes" tests length 0 rather than a null
            // input.
            const unsigned char none = 0;
            const uint32_t ret =
                framer->unwrapCmd(Crypt(), P(p), in.empty() ? &none : in.data(), in.size(), reply.get());
            if (row.reriVudaOnly && isTulm) {
                EXPECT_EQ(ret, COSRet::CMDSET_UNSUPPORT);
                continue;
            }
            const uint32_t want = key.empty() ? row.code : row.codeWithKey;
            ASSERT_EQ(ret, want);
            if (want == COSRet::OK) {
                EXPECT_EQ(Bytes(reply->m_inData, reply->m_inData + reply->m_inDataLen), row.delivered);
            } else {
                // A failed unwrap must leave both the capacity and the buffer contents as they
                // were.
                EXPECT_EQ(reply->m_inDataLen, CMDSET_INDATA_SIZE) << "reply untouched";
                EXPECT_EQ(reply->m_inData[0], 0xEE);
            }
            // For failing rows, cmd and status keep their 0xEE defaults. A busy or CRC-failed
            // reply must therefore not write the header fields either.
            if (ostrel != nullptr) {
                EXPECT_EQ(ostrel->m_cmd, row.cmd);
                EXPECT_EQ(ostrel->m_status, row.status);
            }
            if (apdu != nullptr) {
                EXPECT_EQ(apdu->m_sw, row.sw);
            }
        }
    }
}

// The plain copies a PIN or a decrypted reply passes through (the request
// sector, the transfer before it is handed out, the serialized APDU, the
// decrypted reply) are cleared before the call returns.
TEST_P(SectorFramer, PlainCopiesCleared) {
    const Bytes pin = {'2', '4', '6', '8', '1', '3'};
    qvtest::WipeLog log;
    {
        SCOPED_TRACE("an Ostrel command: the sector and the transfer");
        CmdSet_Ostrel cmd;
        ASSERT_EQ(cmd.compose(0x53, pin.data(), pin.size()), COSRet::OK);
        ProtocalParam_Tulm p = TulmParam(1);
        Bytes out;
        ASSERT_EQ(Wrap(tulm, cmd, p, &out), COSRet::OK);
        EXPECT_GE(log.CountOf(512), 1u);
        EXPECT_GE(log.CountOf(529), 1u);
    }
    {
        SCOPED_TRACE("an APDU: its bytes too");
        log.wipes.clear();
        CmdSet_UKey cmd;
        ASSERT_EQ(cmd.compose(0x00, 0x20, 0x00, 0x00, pin.data(), pin.size()), COSRet::OK);
        ProtocalParam_Tulm p = TulmParam(1);
        Bytes out;
        ASSERT_EQ(Wrap(reriVuda, cmd, p, &out), COSRet::OK);
        // The serialized short APDU is 4 header bytes + 1 length byte + 6 PIN bytes = 11.
        EXPECT_GE(log.CountOf(5 + pin.size()), 1u);
        EXPECT_GE(log.CountOf(512), 1u);
    }
    {
        SCOPED_TRACE("a reply: its decrypted copy");
        log.wipes.clear();
        CmdSet_Ostrel reply;
        ASSERT_EQ(reply.resetInData(), COSRet::OK);
        ProtocalParam_Tulm p = TulmParam(0);
        const Bytes in = disk::Encrypt(key, disk::ReplySector(0x52, 0x00, pin));
        ASSERT_EQ(tulm.unwrapCmd(Crypt(), P(p), in.data(), in.size(), &reply), COSRet::OK);
        // Exactly one 512-byte wipe under a key, for the decrypted sector. A plain reply is read
        // in place, so none is expected.
        EXPECT_EQ(log.CountOf(512), key.empty() ? 0u : 1u) << "a plain reply is no copy";
    }
}

// Each instantiation is named after its KeyCase, for example Keys/SectorFramer.WrapTable/keyA.
INSTANTIATE_TEST_SUITE_P(Keys, SectorFramer, ::testing::ValuesIn(kKeys),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// The Part's golden sector, byte for byte.
TEST(SectorFramerGolden, CommandSector) {
    CmdProtocal_Tulm framer;
    CmdSet_Ostrel cmd;
    ASSERT_EQ(cmd.compose(0x10, kFramerFour.data(), kFramerFour.size()), COSRet::OK);
    ProtocalParam_Tulm p = TulmParam(1);
    Bytes out(600);
    uint64_t len = out.size();
    ASSERT_EQ(framer.wrapCmd(nullptr, reinterpret_cast<ProtocalParam*>(&p), &cmd, out.data(), &len), COSRet::OK);
    // 1 byte holding the CDB length (0x10 = 16) + 16 CDB bytes + a 512-byte sector.
    ASSERT_EQ(len, 529u);
    EXPECT_EQ(out[0], 0x10);
    EXPECT_EQ(Bytes(out.begin() + 1, out.begin() + 17), kFramerWriteCdb);
    // The sector starts with 00 0E, which counts the 14 bytes that follow: the 55 AA header of 8
    // bytes, the 4 data bytes, and CRC B2 49.
    const Bytes head = {0x00, 0x0E, 0x55, 0xAA, 0x00, 0x10, 0x00, 0x00, 0x00, 0x04, 0x01, 0x02, 0x03, 0x04, 0xB2, 0x49};
    EXPECT_EQ(Bytes(out.begin() + 17, out.begin() + 33), head);
    // Zero fill runs to byte 508 of the sector, and the last four sector bytes end in 55 AA.
    EXPECT_EQ(Bytes(out.begin() + 33, out.begin() + 17 + 508), Bytes(508 - 16, 0x00));
    EXPECT_EQ(Bytes(out.begin() + 17 + 508, out.begin() + 529), (Bytes{0xF6, 0x28, 0x55, 0xAA}));

    // Two-call rule: a short output is refused and the length left alone.
    uint64_t small = 528;
    EXPECT_EQ(framer.wrapCmd(nullptr, reinterpret_cast<ProtocalParam*>(&p), &cmd, out.data(), &small),
              COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(small, 528u);
}

// Covered in order: a null parameter block, a null command, a null length, a data length without
// data, an unsupported kind, and a null CDB.
TEST(SectorFramerGolden, Refusals) {
    CmdProtocal_Tulm framer;
    CmdSet_Ostrel cmd;
    ASSERT_EQ(cmd.compose(0x10, kFramerFour.data(), kFramerFour.size()), COSRet::OK);
    ProtocalParam_Tulm p = TulmParam(1);
    ProtocalParam* param = reinterpret_cast<ProtocalParam*>(&p);
    uint64_t len = 0;
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, &cmd, nullptr, &len), COSRet::ARGUMENTBAD);
    EXPECT_EQ(framer.wrapCmd(nullptr, param, nullptr, nullptr, &len), COSRet::ARGUMENTBAD);
    EXPECT_EQ(framer.wrapCmd(nullptr, param, &cmd, nullptr, nullptr), COSRet::ARGUMENTBAD);
    CmdSet_Ostrel noData;
    noData.m_dataLen = 4;
    EXPECT_EQ(framer.wrapCmd(nullptr, param, &noData, nullptr, &len), COSRet::ARGUMENTBAD);
    CmdSet_OstrelEx other;
    EXPECT_EQ(framer.wrapCmd(nullptr, param, &other, nullptr, &len), COSRet::CMDSET_UNSUPPORT);
    p.m_cdb = nullptr;
    EXPECT_EQ(framer.wrapCmd(nullptr, param, &cmd, nullptr, &len), COSRet::ARGUMENTBAD);
    // The CDB's length travels in one byte.
    const Bytes longCdb(256, 0x3B);
    p.m_cdb = longCdb.data();
    p.m_cdbLen = longCdb.size();
    // 256 does not fit the one-byte CDB length, whose limit is 255.
    EXPECT_EQ(framer.wrapCmd(nullptr, param, &cmd, nullptr, &len), COSRet::ARGUMENTBAD);

    const Bytes reply = disk::ReplySector(0x10, 0, {});
    // Unwrap needs the parameter block, the input and the reply object, each non-null.
    EXPECT_EQ(framer.unwrapCmd(nullptr, nullptr, reply.data(), reply.size(), &cmd), COSRet::ARGUMENTBAD);
    EXPECT_EQ(framer.unwrapCmd(nullptr, param, nullptr, 0, &cmd), COSRet::ARGUMENTBAD);
    EXPECT_EQ(framer.unwrapCmd(nullptr, param, reply.data(), reply.size(), nullptr), COSRet::ARGUMENTBAD);
}

// A reply larger than the reply object offers: the command and status are kept.
TEST(SectorFramerGolden, ReplyBufferTooSmall) {
    CmdProtocal_Tulm framer;
    ProtocalParam_Tulm p = TulmParam(0);
    CmdSet_Ostrel reply;
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    reply.m_inDataLen = 4;
    const Bytes in = disk::ReplySector(0x7E, 0x00, Seq(10));
    EXPECT_EQ(framer.unwrapCmd(nullptr, reinterpret_cast<ProtocalParam*>(&p), in.data(), in.size(), &reply),
              COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(reply.m_cmd, 0x7E);
    EXPECT_EQ(reply.m_status, 0x00);
}

}  // namespace
