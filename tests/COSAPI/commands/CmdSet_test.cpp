// Command objects: compose rules, reply preparation and the APDU encodings.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_LockModule.h"
#include "COSAPI/commands/CmdSet_Ostrel.h"
#include "COSAPI/commands/CmdSet_OstrelEx.h"
#include "COSAPI/commands/CmdSet_Reader.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/CmdSet_Simplest.h"
#include "COSAPI/commands/CmdSet_UKeyBin.h"
#include "COSAPI/commands/CmdSet_UZQ.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Every command kind must report its fixed name and start with no receive buffer and a zero
// length.
TEST(CmdSetTest, KindNames) {
    struct Case {
        std::unique_ptr<CmdSet> cmd;
        const char* name;
    };
    Case cases[] = {
        {std::make_unique<CmdSet_Ostrel>(), "CMDSET_OSTREL"},
        {std::make_unique<CmdSet_OstrelEx>(), "CMDSET_OSTREL_EX"},
        {std::make_unique<CmdSet_BinStream>(), "CMDSET_BINSTREAM"},
        {std::make_unique<CmdSet_LockModule>(), "CMDSET_LOCKMODULE"},
        {std::make_unique<CmdSet_LockModuleBin>(), "CMDSET_LOCKMODULEBIN"},
        {std::make_unique<CmdSet_PureBinStream>(), "CMDSET_PUREBINSTREAM"},
        {std::make_unique<CmdSet_Reader>(), "CMDSET_READER"},
        {std::make_unique<CmdSet_SModule>(), "CMDSET_SMODULE"},
        {std::make_unique<CmdSet_SModuleBin>(), "CMDSET_SMODULEBIN"},
        {std::make_unique<CmdSet_Simplest>(), "CMDSET_SIMPLEST"},
        {std::make_unique<CmdSet_UZQ>(), "CMDSET_UZQ"},
        {std::make_unique<CmdSet_VNRBinCmd>(), "CMDSET_VNRBINCMD"},
        {std::make_unique<CmdSet_VNRTextCmd>(), "CMDSET_VNRTEXTCMD"},
        {std::make_unique<CmdSet_UKey>(), "CMDSET_UKEY"},
        {std::make_unique<CmdSet_UKeyEx>(), "CMDSET_UKEYEX"},
        {std::make_unique<CmdSet_UKeyEx2>(), "CMDSET_UKEYEX2"},
        {std::make_unique<CmdSet_UKeyEx_LittleEndian>(), "CMDSET_UKEYEX_LITTLEENDIAN"},
        {std::make_unique<CmdSet_UartUKeyEx>(), "CMDSET_UARTUKEYEX"},
        {std::make_unique<CmdSet_UKeyBin>(), "CMDSET_UKEYBIN"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.cmd->getName(), c.name);
        EXPECT_EQ(c.cmd->m_inDataLen, 0u) << c.name;
        EXPECT_EQ(c.cmd->m_inData, nullptr) << c.name;
    }
}

// The first resetInData allocates a 102,400-byte buffer. Later calls keep the same pointer and
// contents and only restore m_inDataLen to that capacity. This lets one object be reused for
// several exchanges after an unwrap has shrunk the length.
TEST(CmdSetTest, ResetInDataAllocatesOnceAndKeepsTheBuffer) {
    CmdSet_SModule reply;
    EXPECT_EQ(reply.m_inData, nullptr);
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    ASSERT_NE(reply.m_inData, nullptr);
    EXPECT_EQ(reply.m_inDataLen, 102400u);
    unsigned char* first = reply.m_inData;
    first[0] = 0x5A;
    reply.m_inDataLen = 3;  // as after an exchange
    ASSERT_EQ(reply.resetInData(), COSRet::OK);
    EXPECT_EQ(reply.m_inData, first);
    EXPECT_EQ(reply.m_inDataLen, 102400u);
    EXPECT_EQ(reply.m_inData[0], 0x5A);  // not cleared
}

// Both-or-neither and length-without-data rules of the compose operations.
TEST(CmdSetTest, ComposeArgumentRules) {
    // A data pointer and its length are given together or not at all. BinStream also accepts data
    // with length 0, and UZQ accepts parameters without data.
    const unsigned char d[2] = {1, 2};
    struct Case {
        const char* what;
        std::function<uint32_t()> call;
        uint32_t expected;
    };
    CmdSet_SModule sm;
    CmdSet_Ostrel os;
    CmdSet_OstrelEx ox;
    CmdSet_Reader rd;
    CmdSet_Simplest sp;
    CmdSet_BinStream bs;
    CmdSet_UZQ uz;
    CmdSet_UKeyBin ub;
    CmdSet_LockModule lm;
    const unsigned char addr[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    std::vector<Case> cases = {
        {"smodule data without length", [&] { return sm.compose(0x10, d, 0); }, COSRet::ARGUMENTBAD},
        {"smodule length without data", [&] { return sm.compose(0x10, nullptr, 2); }, COSRet::ARGUMENTBAD},
        {"smodule neither", [&] { return sm.compose(0x10, nullptr, 0); }, COSRet::OK},
        {"ostrel kept, data without length", [&] { return os.compose(1, d, 0); }, COSRet::ARGUMENTBAD},
        {"ostrel copied, length without data", [&] { return os.compose(1, 2, 3, nullptr, 1); }, COSRet::ARGUMENTBAD},
        {"ostrelex data without length", [&] { return ox.compose(1, 2, 3, d, 0); }, COSRet::ARGUMENTBAD},
        {"reader length without data", [&] { return rd.compose(1, 2, 3, nullptr, 1); }, COSRet::ARGUMENTBAD},
        {"simplest data without length", [&] { return sp.compose(1, d, 0); }, COSRet::ARGUMENTBAD},
        {"binstream length without data", [&] { return bs.compose(nullptr, 5); }, COSRet::ARGUMENTBAD},
        {"binstream empty", [&] { return bs.compose(nullptr, 0); }, COSRet::OK},
        {"binstream data, length 0", [&] { return bs.compose(d, 0); }, COSRet::OK},
        {"uzq data length without data", [&] { return uz.compose(1, nullptr, 0, nullptr, 4); }, COSRet::ARGUMENTBAD},
        {"uzq parameters without data", [&] { return uz.compose(1, d, 2, nullptr, 0); }, COSRet::OK},
        {"ukeybin length without data", [&] { return ub.compose(nullptr, 1); }, COSRet::ARGUMENTBAD},
        {"lock package without address",
         [&] { return lm.compose_package(CmdSet_LockModule::PACKAGE_COMMAND, nullptr, 1, d, 2); }, COSRet::ARGUMENTBAD},
        {"lock package", [&] { return lm.compose_package(CmdSet_LockModule::PACKAGE_DATA, addr, 1, d, 2); },
         COSRet::OK},
    };
    // Cases run in order on shared objects. For example, bs is composed three times, so an
    // accepted case may overwrite an earlier one.
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
}

TEST(CmdSetTest, RefusedComposeLeavesTheObject) {
    const unsigned char d[1] = {9};
    CmdSet_SModule sm;
    ASSERT_EQ(sm.compose(0x31, d, 1), COSRet::OK);
    // Both refused calls would change the command byte, but must leave every field as set by the
    // last accepted compose.
    EXPECT_EQ(sm.compose(0x40, d, 0), COSRet::ARGUMENTBAD);
    EXPECT_EQ(sm.compose(0x40, nullptr, 3), COSRet::ARGUMENTBAD);
    EXPECT_EQ(sm.m_cmd, 0x31);
    // This compose keeps the caller's pointer rather than a copy.
    EXPECT_EQ(sm.m_data, d);
    EXPECT_EQ(sm.m_dataLen, 1u);
    // Null data with length 0 is accepted and clears both the pointer and the length.
    ASSERT_EQ(sm.compose(0x40, nullptr, 0), COSRet::OK);
    EXPECT_EQ(sm.m_cmd, 0x40);
    EXPECT_EQ(sm.m_data, nullptr);
    EXPECT_EQ(sm.m_dataLen, 0u);
}

TEST(CmdSetTest, CopyingComposesOwnTheirData) {
    unsigned char d[3] = {1, 2, 3};
    CmdSet_Ostrel os;
    ASSERT_EQ(os.compose(0x81, 0x01, 0x02, d, 3), COSRet::OK);
    CmdSet_LockModule lm;
    const unsigned char addr[4] = {0xA1, 0xA2, 0xA3, 0xA4};
    ASSERT_EQ(lm.compose_package(CmdSet_LockModule::PACKAGE_ACK, addr, 0x07, d, 3), COSRet::OK);
    CmdSet_UKeyBin ub;
    ASSERT_EQ(ub.compose(d, 3), COSRet::OK);
    // The source is changed after composing; the stored bytes must not follow it.
    d[0] = 0xEE;
    EXPECT_EQ(Bytes(os.m_dataVec.begin(), os.m_dataVec.end()), (Bytes{1, 2, 3}));
    EXPECT_EQ(Bytes(lm.m_dataVec.begin(), lm.m_dataVec.end()), (Bytes{1, 2, 3}));
    EXPECT_EQ(Bytes(ub.m_apdu.begin(), ub.m_apdu.end()), (Bytes{1, 2, 3}));
    // The lock address is copied too, all 4 bytes.
    EXPECT_EQ(Bytes(lm.m_address, lm.m_address + 4), (Bytes{0xA1, 0xA2, 0xA3, 0xA4}));
    EXPECT_EQ(lm.m_packageType, CmdSet_LockModule::PACKAGE_ACK);

    // No data empties the copies.
    ASSERT_EQ(os.compose(0x82, 0, 0, nullptr, 0), COSRet::OK);
    // Composing with no data empties the previously copied bytes.
    EXPECT_TRUE(os.m_dataVec.empty());
    // A non-null pointer with length 0 also empties the copy.
    ASSERT_EQ(lm.compose_package(CmdSet_LockModule::PACKAGE_COMMAND, addr, 0x01, d, 0), COSRet::OK);
    EXPECT_TRUE(lm.m_dataVec.empty());
}

TEST(CmdSetTest, SimplestModes) {
    const unsigned char d[2] = {1, 2};
    CmdSet_Simplest s;
    // Each of the three compose overloads sets its own mode (1, 2 or 3).
    ASSERT_EQ(s.compose(0xA0, d, 2), COSRet::OK);
    EXPECT_EQ(s.m_mode, 1);
    // The second overload records a length of 64 without any data pointer.
    ASSERT_EQ(s.compose(0xA1, 64), COSRet::OK);
    EXPECT_EQ(s.m_mode, 2);
    EXPECT_EQ(s.m_dataLen, 64u);
    ASSERT_EQ(s.compose(0xA2), COSRet::OK);
    EXPECT_EQ(s.m_mode, 3);
    EXPECT_EQ(s.m_cmd, 0xA2);
}

TEST(CmdSetTest, OstrelExAssignmentIsDeep) {
    const unsigned char d[2] = {7, 8};
    CmdSet_OstrelEx copy;
    {
        // src is destroyed at the end of this block. The checks below then prove that copy owns
        // its own receive buffer and data bytes.
        CmdSet_OstrelEx src;
        ASSERT_EQ(src.compose(1, 2, 3, d, 2), COSRet::OK);
        ASSERT_EQ(src.resetInData(), COSRet::OK);
        src.m_inData[0] = 0xAB;
        src.m_inData[1] = 0xCD;
        src.m_inDataLen = 2;
        src.m_class = 0x06;
        src.m_status = 0x21;
        copy = src;
        // Distinct pointers show that the receive buffer was duplicated, not shared.
        EXPECT_NE(copy.m_inData, src.m_inData);
        copy = copy;  // self-assignment does nothing
    }
    EXPECT_EQ(copy.getName(), "CMDSET_OSTREL_EX");
    ASSERT_NE(copy.m_inData, nullptr);
    EXPECT_EQ(copy.m_inDataLen, 2u);
    EXPECT_EQ(copy.m_inData[0], 0xAB);
    EXPECT_EQ(copy.m_inData[1], 0xCD);
    EXPECT_EQ(copy.m_cmd1, 1);
    EXPECT_EQ(copy.m_cmd2, 2);
    EXPECT_EQ(copy.m_cmd3, 3);
    EXPECT_EQ(Bytes(copy.m_dataVec.begin(), copy.m_dataVec.end()), (Bytes{7, 8}));
    EXPECT_EQ(copy.m_class, 0x06);
    EXPECT_EQ(copy.m_status, 0x21);
}

// ---- APDU encodings ----

enum class ApduKind { Short, Ext, Ext2, ExtLE, Uart };

// Maps each test kind to its APDU class. The final nullptr is reached only for a value outside the
// enum.
std::unique_ptr<CmdSet_Apdu> MakeApdu(ApduKind k) {
    switch (k) {
    case ApduKind::Short: return std::make_unique<CmdSet_UKey>();
    case ApduKind::Ext: return std::make_unique<CmdSet_UKeyEx>();
    case ApduKind::Ext2: return std::make_unique<CmdSet_UKeyEx2>();
    case ApduKind::ExtLE: return std::make_unique<CmdSet_UKeyEx_LittleEndian>();
    case ApduKind::Uart: return std::make_unique<CmdSet_UartUKeyEx>();
    }
    return nullptr;
}

// Two-call serialize: ask for the length, then fill a buffer of that size. The written length must
// equal the buffer size.
Bytes Serialize(const CmdSet_Apdu& a) {
    uint64_t len = 0;
    EXPECT_EQ(a.serialize(nullptr, &len), COSRet::OK);
    Bytes out(len);
    EXPECT_EQ(a.serialize(out.data(), &len), COSRet::OK);
    EXPECT_EQ(len, out.size());
    return out;
}

TEST(CmdSetApduTest, EncodingTable) {
    const unsigned char d3[3] = {0x0A, 0x0B, 0x0C};
    const unsigned char d2[2] = {0x11, 0x22};
    struct Case {
        ApduKind kind;
        int apduCase;
        const unsigned char* data;
        uint64_t lc;
        uint64_t le;
        Bytes expected;  // after the header 80 CA 01 02
    };
    // Encodings differ by kind. Short uses 1-byte Lc and Le. Ext uses 00 then big-endian 2-byte
    // fields, but its Le after data drops the 00. Ext2 uses big-endian 2-byte fields with no 00.
    // ExtLE uses 00 then little-endian fields, and Le after data has no 00. Uart matches Ext. For
    // example, ExtLE case 2 with Le 0x0102 gives 00 02 01.
    const Case cases[] = {
        // case 1: the header alone, every kind
        {ApduKind::Short, 1, nullptr, 0, 0, {}},
        {ApduKind::Ext, 1, nullptr, 0, 0, {}},
        {ApduKind::Ext2, 1, nullptr, 0, 0, {}},
        {ApduKind::ExtLE, 1, nullptr, 0, 0, {}},
        {ApduKind::Uart, 1, nullptr, 0, 0, {}},
        // case 2
        {ApduKind::Short, 2, nullptr, 0, 0x02, {0x02}},
        {ApduKind::Ext, 2, nullptr, 0, 0x0102, {0x00, 0x01, 0x02}},
        {ApduKind::Ext2, 2, nullptr, 0, 0x0102, {0x01, 0x02}},
        {ApduKind::ExtLE, 2, nullptr, 0, 0x0102, {0x00, 0x02, 0x01}},
        {ApduKind::Uart, 2, nullptr, 0, 0x0102, {0x00, 0x01, 0x02}},
        {ApduKind::Ext, 2, nullptr, 0, 65536, {0x00, 0x00, 0x00}},  // Le 65,536: zeros
        // case 3
        {ApduKind::Short, 3, d3, 3, 0, {0x03, 0x0A, 0x0B, 0x0C}},
        {ApduKind::Ext, 3, d3, 3, 0, {0x00, 0x00, 0x03, 0x0A, 0x0B, 0x0C}},
        {ApduKind::Ext2, 3, d3, 3, 0, {0x00, 0x03, 0x0A, 0x0B, 0x0C}},
        {ApduKind::ExtLE, 3, d3, 3, 0, {0x00, 0x03, 0x00, 0x0A, 0x0B, 0x0C}},
        {ApduKind::Uart, 3, d3, 3, 0, {0x00, 0x00, 0x03, 0x0A, 0x0B, 0x0C}},
        {ApduKind::Ext, 3, nullptr, 2, 0, {0x00, 0x00, 0x02, 0x00, 0x00}},  // no data: zero bytes
        {ApduKind::ExtLE, 3, nullptr, 0, 0, {0x00, 0x00, 0x00}},
        // case 4
        {ApduKind::Short, 4, d2, 2, 0, {0x02, 0x11, 0x22, 0x00}},
        {ApduKind::Ext, 4, d2, 2, 0x0100, {0x00, 0x00, 0x02, 0x11, 0x22, 0x01, 0x00}},
        {ApduKind::Ext2, 4, d2, 2, 0x0100, {0x00, 0x02, 0x11, 0x22, 0x01, 0x00}},
        {ApduKind::ExtLE, 4, d2, 2, 0x0100, {0x00, 0x02, 0x00, 0x11, 0x22, 0x00, 0x01}},
        {ApduKind::Uart, 4, d2, 2, 0x0100, {0x00, 0x00, 0x02, 0x11, 0x22, 0x01, 0x00}},
    };
    int row = 0;
    for (const Case& c : cases) {
        auto apdu = MakeApdu(c.kind);
        // The overload chosen sets the APDU case, and m_case must then equal the case number.
        switch (c.apduCase) {
        case 1: ASSERT_EQ(apdu->compose(0x80, 0xCA, 0x01, 0x02), COSRet::OK); break;
        case 2: ASSERT_EQ(apdu->compose(0x80, 0xCA, 0x01, 0x02, c.le), COSRet::OK); break;
        case 3: ASSERT_EQ(apdu->compose(0x80, 0xCA, 0x01, 0x02, c.data, c.lc), COSRet::OK); break;
        case 4: ASSERT_EQ(apdu->compose(0x80, 0xCA, 0x01, 0x02, c.data, c.lc, c.le), COSRet::OK); break;
        }
        EXPECT_EQ(apdu->m_case, static_cast<uint32_t>(c.apduCase));
        Bytes expected = {0x80, 0xCA, 0x01, 0x02};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(Serialize(*apdu), expected) << "row " << row;
        ++row;
    }
}

TEST(CmdSetApduTest, SerializeTwoCallRule) {
    const unsigned char d3[3] = {1, 2, 3};
    CmdSet_UKeyEx a;
    // Ext case 3 with 3 data bytes serializes to 4 + 3 (00 00 03) + 3 = 10 bytes.
    a.compose(0x00, 0xA4, 0x04, 0x00, d3, 3);
    uint64_t len = 0;
    EXPECT_EQ(a.serialize(nullptr, nullptr), COSRet::ARGUMENTBAD);
    ASSERT_EQ(a.serialize(nullptr, &len), COSRet::OK);
    EXPECT_EQ(len, 10u);
    Bytes out(len);
    uint64_t shortLen = len - 1;
    // One byte short gives BUFFER_TOO_SMALL and leaves the caller's length unchanged.
    EXPECT_EQ(a.serialize(out.data(), &shortLen), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(shortLen, len - 1);  // not written back

    // A freshly built APDU of any kind has no case yet and cannot be serialized.
    for (ApduKind k : {ApduKind::Short, ApduKind::Ext, ApduKind::Ext2, ApduKind::ExtLE, ApduKind::Uart}) {
        auto fresh = MakeApdu(k);
        uint64_t n = 0;
        EXPECT_EQ(fresh->serialize(nullptr, &n), COSRet::APDU_CASE_INVALID) << fresh->getName();
    }
}

// Lc and Le that do not fit their field are refused, by both calls; Le one
// above the field's maximum keeps its zero encoding.
TEST(CmdSetApduTest, LengthsMustFitTheirField) {
    // Large enough for every Lc tested here, including 65,536.
    static const unsigned char data[70000] = {};
    struct Case {
        ApduKind kind;
        int apduCase;
        uint64_t lc;
        uint64_t le;
        uint32_t want;
        Bytes tail;  // after the header and the data, when accepted
    };
    const Case cases[] = {
        {ApduKind::Short, 3, 255, 0, COSRet::OK, {}},
        {ApduKind::Short, 3, 256, 0, COSRet::DATA_LEN_ERROR, {}},
        {ApduKind::Short, 2, 0, 256, COSRet::OK, {0x00}},
        {ApduKind::Short, 2, 0, 257, COSRet::DATA_LEN_ERROR, {}},
        {ApduKind::Short, 4, 1, 256, COSRet::OK, {0x00}},
        {ApduKind::Short, 4, 1, 300, COSRet::DATA_LEN_ERROR, {}},
        {ApduKind::Short, 4, 256, 1, COSRet::DATA_LEN_ERROR, {}},
        {ApduKind::Ext, 3, 65535, 0, COSRet::OK, {}},
        {ApduKind::Ext, 3, 65536, 0, COSRet::DATA_LEN_ERROR, {}},
        {ApduKind::Ext, 2, 0, 65536, COSRet::OK, {0x00, 0x00}},
        {ApduKind::Ext, 2, 0, 65537, COSRet::DATA_LEN_ERROR, {}},
        {ApduKind::Ext2, 4, 1, 65536, COSRet::OK, {0x00, 0x00}},
        {ApduKind::Ext2, 4, 1, 65537, COSRet::DATA_LEN_ERROR, {}},
        {ApduKind::ExtLE, 4, 65536, 1, COSRet::DATA_LEN_ERROR, {}},
        {ApduKind::ExtLE, 2, 0, 65536, COSRet::OK, {0x00, 0x00}},
        {ApduKind::Uart, 3, 65536, 0, COSRet::DATA_LEN_ERROR, {}},
        // Case 1 carries neither field: stale values are not looked at.
        {ApduKind::Short, 1, 1000, 1000, COSRet::OK, {}},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("row " + std::to_string(row++));
        auto apdu = MakeApdu(c.kind);
        // Composing case 4 first sets Lc and Le. The re-compose for cases 1–3 keeps those stored
        // values, so the case-1 row still carries 1000/1000.
        apdu->compose(0x00, 0xB0, 0x00, 0x00, data, c.lc, c.le);
        if (c.apduCase == 1) apdu->compose(0x00, 0xB0, 0x00, 0x00);
        if (c.apduCase == 2) apdu->compose(0x00, 0xB0, 0x00, 0x00, c.le);
        if (c.apduCase == 3) apdu->compose(0x00, 0xB0, 0x00, 0x00, data, c.lc);
        // Sentinel value showing that a refused length query does not overwrite len.
        uint64_t len = 12345;
        ASSERT_EQ(apdu->serialize(nullptr, &len), c.want);
        if (c.want != COSRet::OK) {
            EXPECT_EQ(len, 12345u) << "nothing written back";
            // The refusal must also hold when the output buffer is large enough.
            Bytes out(80000);
            uint64_t cap = out.size();
            EXPECT_EQ(apdu->serialize(out.data(), &cap), c.want);
            continue;
        }
        Bytes out = Serialize(*apdu);
        ASSERT_GE(out.size(), c.tail.size());
        // Only the trailing Le bytes are compared. For example, Short Le 256 encodes as 00 and Ext
        // Le 65,536 as 00 00.
        EXPECT_EQ(Bytes(out.end() - static_cast<long>(c.tail.size()), out.end()), c.tail);
    }
}

TEST(CmdSetApduTest, ComposeKeepsTheOtherFields) {
    const unsigned char d[1] = {0x42};
    CmdSet_UKeyEx a;
    a.compose(0x80, 0x01, 0, 0, d, 1, 0x20);
    // Case 1 ignores the data, Lc and Le still stored, so only the 4 header bytes are written.
    a.compose(0x80, 0x02, 0, 0);  // case 1: data, Lc and Le stay
    EXPECT_EQ(a.m_case, 1u);
    EXPECT_EQ(a.m_data, d);
    EXPECT_EQ(a.m_lc, 1u);
    EXPECT_EQ(a.m_le, 0x20u);
    EXPECT_EQ(Serialize(a), (Bytes{0x80, 0x02, 0x00, 0x00}));
}

TEST(CmdSetApduTest, UKeyBinSerialize) {
    const unsigned char d[3] = {0x00, 0x84, 0x00};
    CmdSet_UKeyBin b;
    uint64_t len = 0;
    EXPECT_EQ(b.serialize(nullptr, nullptr), COSRet::ARGUMENTBAD);
    // Unlike the APDU kinds, an empty UKeyBin serializes successfully with length 0.
    ASSERT_EQ(b.serialize(nullptr, &len), COSRet::OK);
    EXPECT_EQ(len, 0u);
    ASSERT_EQ(b.compose(d, 3), COSRet::OK);
    ASSERT_EQ(b.serialize(nullptr, &len), COSRet::OK);
    EXPECT_EQ(len, 3u);
    Bytes out(3);
    uint64_t two = 2;
    // A 2-byte buffer for 3 bytes is refused, and the length is left at 2.
    EXPECT_EQ(b.serialize(out.data(), &two), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(two, 2u);
    ASSERT_EQ(b.serialize(out.data(), &len), COSRet::OK);
    EXPECT_EQ(out, (Bytes{0x00, 0x84, 0x00}));
}

}  // namespace
