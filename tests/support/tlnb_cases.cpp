/*
 * Builds a table of cases for the template store's operations and runs each one against a target
 * whose module is simulated. A case may first change the simulated model, then calls one operation
 * with an Out that collects the returned bytes, length and flag. It is judged on three things: the
 * returned code, the list of command bytes and data the module received, and an optional check of
 * the outputs or of the model. Cases run in table order on the same model, so later reads rely on
 * what earlier writes stored, and reordering the table changes what they see.
 */
#include "tlnb_cases.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "byte_runs.h"

namespace qvtest {

namespace {

using sim::TlnbModel;

// What an operation hands back.
struct Out {
    Bytes bytes;
    uint64_t length = 0;
    // 0xEE is never a flag value read back, so a read that fails without writing the flag leaves
    // it visible; the empty flag reply case expects exactly this.
    uint8_t flag = 0xEE;
};

using Sent = std::vector<std::pair<uint8_t, Bytes>>;

struct Case {
    const char* name;
    std::function<void(TlnbModel&)> setup;  // may be empty
    // Called with the API, the device handle, the context and a fresh Out; its return is compared
    // with want.
    std::function<uint32_t(TLNBAPI&, void*, void*, Out&)> op;
    uint32_t want;
    Sent sent;                                                // requests, in order; empty: nothing sent
    std::function<void(const Out&, const TlnbModel&)> check;  // may be empty
};

// Every field but type and index stays zero, so only the slot number differs between records.
_COSAPI_FPRecord Slot(uint64_t index) {
    _COSAPI_FPRecord r;
    memset(&r, 0, sizeof(r));
    r.type = COSAPI_FPDATA_INDEX;
    r.index = index;
    return r;
}

// A data-type record names no slot, and the template, hash and name operations refuse it with
// ARGUMENTBAD.
_COSAPI_FPRecord DataRecord() {
    _COSAPI_FPRecord r;
    memset(&r, 0, sizeof(r));
    r.type = COSAPI_FPDATA_DATA;
    return r;
}

// No terminating zero is added, so Text("hello") is five bytes, as the name reply case needs.
Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The slot 255 case sends two template bytes and expects them as 10 11, so these runs must start
// at their second argument.
const Bytes kTemplate = Counting(300, 0x10);
const Bytes kHash = Counting(32, 0xA0);
// 32 bytes, the only self data length accepted: 31 and 33 are refused.
const Bytes kSelf = Counting(32, 0x01);

// A read by the two-call rule: capacity bytes of room (none: a null buffer).
uint32_t ReadInto(Out& o, uint64_t capacity, bool buffer,
                  const std::function<uint32_t(unsigned char*, uint64_t*)>& read) {
    // The 0xCC fill makes bytes the call did not write visible, which the buffer-too-small cases
    // check for.
    o.bytes.assign(capacity, 0xCC);
    // The length goes in as the room given and comes back as whatever the call sets; with buffer
    // false, the null pointer asks for the length only.
    o.length = capacity;
    const uint32_t ret = read(buffer ? o.bytes.data() : nullptr, &o.length);
    return ret;
}

std::vector<Case> Cases() {
    // The name field sent after the slot byte is 96 bytes: the text, a zero, then zero padding. So
    // 95 characters fill it exactly, an empty name is 96 zeros, and "ab" is 'a', 'b' and 94 zeros.
    const Bytes name95 = Bytes(95, 'n');
    Bytes nameField95 = name95;
    nameField95.push_back(0);
    const Bytes zeros96(96, 0);
    Bytes nameAb = Text("ab");
    nameAb.resize(96, 0);

    std::vector<Case> cases = {
        // ---- host data ----
        {"self data of 32 bytes", nullptr,
         [](TLNBAPI& a, void* h, void* c, Out&) { return a.setSelfData(h, c, kSelf.data(), kSelf.size()); },
         COSRet::OK, {{0x50, kSelf}}, [](const Out&, const TlnbModel& m) { EXPECT_EQ(m.SelfData(), kSelf); }},
        {"self data of 31 bytes", nullptr,
         [](TLNBAPI& a, void* h, void* c, Out&) { return a.setSelfData(h, c, kSelf.data(), 31); },
         COSRet::DATA_LEN_ERROR, {}, nullptr},
        {"self data of 33 bytes", nullptr,
         [](TLNBAPI& a, void* h, void* c, Out&) {
             // A refusal by length like the 31-byte case, so it must fail before anything is sent
             // and the expected request list is empty.
             const Bytes d(33, 1);
             return a.setSelfData(h, c, d.data(), d.size());
         },
         COSRet::DATA_LEN_ERROR, {}, nullptr},
        {"self data null", nullptr, [](TLNBAPI& a, void* h, void* c, Out&) { return a.setSelfData(h, c, nullptr, 32); },
         COSRet::ARGUMENTBAD, {}, nullptr},
        {"module refuses a command",
         [](TlnbModel& m) { m.FailNext(sim::CMD_TLNB_SET_SELF_DATA, 0xFC); },
         [](TLNBAPI& a, void* h, void* c, Out&) { return a.setSelfData(h, c, kSelf.data(), kSelf.size()); },
         COSRet::COMMAND_INVALID, {{0x50, kSelf}}, nullptr},

        // ---- templates ----
        {"template into slot 5", nullptr,
         [](TLNBAPI& a, void* h, void* c, Out&) {
             // Command 0x51 carries the slot as one byte before the template, so slot 5 gives 05
             // and then the 300 bytes; the check reads finger 5 back from the model.
             const _COSAPI_FPRecord r = Slot(5);
             return a.setTemplate(h, c, &r, kTemplate.data(), kTemplate.size());
         },
         COSRet::OK, {{0x51, Cat({0x05}, kTemplate)}},
         [](const Out&, const TlnbModel& m) { EXPECT_EQ(m.Fingers().at(5).tmpl, kTemplate); }},
        {"template into slot 255", nullptr,
         [](TLNBAPI& a, void* h, void* c, Out&) {
             // 255 is the largest slot one byte holds, so it is accepted; with two template bytes,
             // the request is FF 10 11.
             const _COSAPI_FPRecord r = Slot(255);
             return a.setTemplate(h, c, &r, kTemplate.data(), 2);
         },
         COSRet::OK, {{0x51, {0xFF, 0x10, 0x11}}}, nullptr},
        // One byte cannot carry slot 0x123: sent as 0x23 it would overwrite that finger.
        {"template into slot 0x123", nullptr,
         [](TLNBAPI& a, void* h, void* c, Out&) {
             const _COSAPI_FPRecord r = Slot(0x123);
             return a.setTemplate(h, c, &r, kTemplate.data(), kTemplate.size());
         },
         COSRet::ARGUMENTBAD, {}, nullptr},
        {"template for a data record", nullptr,
         [](TLNBAPI& a, void* h, void* c, Out&) {
             const _COSAPI_FPRecord r = DataRecord();
             return a.setTemplate(h, c, &r, kTemplate.data(), kTemplate.size());
         },
         COSRet::ARGUMENTBAD, {}, nullptr},
        {"template for a null record", nullptr,
         [](TLNBAPI& a, void* h, void* c, Out&) {
             // A null record is refused before any request, like a data record.
             return a.setTemplate(h, c, nullptr, kTemplate.data(), kTemplate.size());
         },
         COSRet::ARGUMENTBAD, {}, nullptr},
        {"template null", nullptr,
         [](TLNBAPI& a, void* h, void* c, Out&) {
             const _COSAPI_FPRecord r = Slot(5);
             // A null template is refused even with a nonzero length; a real pointer with length 0
             // is refused in the next case.
             return a.setTemplate(h, c, &r, nullptr, 4);
         },
         COSRet::ARGUMENTBAD, {}, nullptr},
        {"template of length 0", nullptr,
         [](TLNBAPI& a, void* h, void* c, Out&) {
             const _COSAPI_FPRecord r = Slot(5);
             return a.setTemplate(h, c, &r, kTemplate.data(), 0);
         },
         COSRet::ARGUMENTBAD, {}, nullptr},
        {"template length asked", [](TlnbModel& m) { m.SetFinger(7, {kTemplate, kHash, Bytes(96, 0)}); },
         [](TLNBAPI& a, void* h, void* c, Out& o) {
             // Finger 7 is stored in the model here (template, hash and 96 zero name bytes), and
             // the two template reads after this case use slot 7 without setting it again.
             const _COSAPI_FPRecord r = Slot(7);
             // A null buffer asks only for the length: 0 goes in and 300 must come out, and
             // request 52 07 is still sent to learn it.
             return ReadInto(o, 0, false, [&](unsigned char* b, uint64_t* l) { return a.getTemplate(h, c, &r, b, l); });
         },
         COSRet::OK, {{0x52, {0x07}}}, [](const Out& o, const TlnbModel&) { EXPECT_EQ(o.length, kTemplate.size()); }},
        {"template buffer one byte short", nullptr,
         [](TLNBAPI& a, void* h, void* c, Out& o) {
             const _COSAPI_FPRecord r = Slot(7);
             // One byte short of 300: BUFFER_TOO_SMALL, and both the length and the 0xCC-filled
             // buffer must be left as they were, though the request was sent.
             return ReadInto(o, kTemplate.size() - 1, true,
                             [&](unsigned char* b, uint64_t* l) { return a.getTemplate(h, c, &r, b, l); });
         },
         COSRet::BUFFER_TOO_SMALL, {{0x52, {0x07}}},
         [](const Out& o, const TlnbModel&) {
             EXPECT_EQ(o.length, kTemplate.size() - 1) << "length left as it was";
             EXPECT_EQ(o.bytes, Bytes(kTemplate.size() - 1, 0xCC)) << "buffer untouched";
         }},
        {"template read", nullptr,
         [](TLNBAPI& a, void* h, void* c, Out& o) {
             const _COSAPI_FPRecord r = Slot(7);
             // Ten bytes are spare, so the length comes back as 300 and only those first 300 bytes
             // are compared.
             return ReadInto(o, kTemplate.size() + 10, true,
                             [&](unsigned char* b, uint64_t* l) { return a.getTemplate(h, c, &r, b, l); });
         },
         COSRet::OK, {{0x52, {0x07}}},
         [](const Out& o, const TlnbModel&) {
             ASSERT_EQ(o.length, kTemplate.size());
             EXPECT_EQ(Bytes(o.bytes.begin(), o.bytes.begin() + o.length), kTemplate);
         }},
        {"template of an empty slot", nullptr,
         [](TLNBAPI& a, void* h, void* c, Out& o) {
             // Nothing was stored in slot 9, so the request is sent and the call returns
             // DEV_STORAGE_ERROR with the length left at 10.
             const _COSAPI_FPRecord r = Slot(9);
             return ReadInto(o, 10, true, [&](unsigned char* b, uint64_t* l) { return a.getTemplate(h, c, &r, b, l); });
         },
         COSRet::DEV_STORAGE_ERROR, {{0x52, {0x09}}}, [](const Out& o, const TlnbModel&) { EXPECT_EQ(o.length, 10u); }},
        {"template length pointer null", nullptr,
         [](TLNBAPI& a, void* h, void* c, Out&) {
             const _COSAPI_FPRecord r = Slot(7);
             unsigned char b[4];
             // A null length pointer is refused before sending, even with a real buffer.
             return a.getTemplate(h, c, &r, b, nullptr);
         },
         COSRet::ARGUMENTBAD, {}, nullptr},
        {"template of a data record", nullptr,
         [](TLNBAPI& a, void* h, void* c, Out& o) {
             const _COSAPI_FPRecord r = DataRecord();
             return ReadInto(o, 0, false, [&](unsigned char* b, uint64_t* l) { return a.getTemplate(h, c, &r, b, l); });
         },
         COSRet::ARGUMENTBAD, {}, nullptr},
        {"template of slot 0x123", nullptr,
         [](TLNBAPI& a, void* h, void* c, Out& o) {
             const _COSAPI_FPRecord r = Slot(0x123);
             // A read of slot 0x123 is refused the same way as a write of it, so no truncated slot
             // byte goes out.
             return ReadInto(o, 0, false, [&](unsigned char* b, uint64_t* l) { return a.getTemplate(h, c, &r, b, l); });
         },
         COSRet::ARGUMENTBAD, {}, nullptr},

        // ---- hashes ----
        {"hash of slot 3", nullptr,
         [](TLNBAPI& a, void* h, void* c, Out&) {
             // Command 0x53 carries the slot byte and then the 32-byte hash; the hash reads below
             // rely on slot 3 holding it.
             const _COSAPI_FPRecord r = Slot(3);
             return a.setHash(h, c, &r, kHash.data(), kHash.size());
         },
         COSRet::OK, {{0x53, Cat({0x03}, kHash)}},
         [](const Out&, const TlnbModel& m) { EXPECT_EQ(m.Fingers().at(3).hash, kHash); }},
        {"hash of 31 bytes", nullptr,
         [](TLNBAPI& a, void* h, void* c, Out&) {
             const _COSAPI_FPRecord r = Slot(3);
             // Hashes must be exactly 32 bytes, and 31 is refused before sending.
             return a.setHash(h, c, &r, kHash.data(), 31);
         },
         COSRet::DATA_LEN_ERROR, {}, nullptr},
        {"hash null", nullptr,
         [](TLNBAPI& a, void* h, void* c, Out&) {
             const _COSAPI_FPRecord r = Slot(3);
             return a.setHash(h, c, &r, nullptr, 32);
         },
         COSRet::ARGUMENTBAD, {}, nullptr},
        {"hash of slot 0x123", nullptr,
         [](TLNBAPI& a, void* h, void* c, Out&) {
             const _COSAPI_FPRecord r = Slot(0x123);
             return a.setHash(h, c, &r, kHash.data(), kHash.size());
         },
         COSRet::ARGUMENTBAD, {}, nullptr},
        {"hash length asked", nullptr,
         [](TLNBAPI& a, void* h, void* c, Out& o) {
             const _COSAPI_FPRecord r = Slot(3);
             // The length query returns 32 for the hash stored in slot 3 by the case above.
             return ReadInto(o, 0, false, [&](unsigned char* b, uint64_t* l) { return a.getHash(h, c, &r, b, l); });
         },
         COSRet::OK, {{0x54, {0x03}}}, [](const Out& o, const TlnbModel&) { EXPECT_EQ(o.length, 32u); }},
        {"hash buffer short", nullptr,
         [](TLNBAPI& a, void* h, void* c, Out& o) {
             const _COSAPI_FPRecord r = Slot(3);
             // 31 bytes of room for 32 gives BUFFER_TOO_SMALL, with the length left at 31.
             return ReadInto(o, 31, true, [&](unsigned char* b, uint64_t* l) { return a.getHash(h, c, &r, b, l); });
         },
         COSRet::BUFFER_TOO_SMALL, {{0x54, {0x03}}}, [](const Out& o, const TlnbModel&) { EXPECT_EQ(o.length, 31u); }},
        {"hash read", nullptr,
         [](TLNBAPI& a, void* h, void* c, Out& o) {
             const _COSAPI_FPRecord r = Slot(3);
             // Exactly 32 bytes of room is enough, so the whole buffer must equal the stored hash.
             return ReadInto(o, 32, true, [&](unsigned char* b, uint64_t* l) { return a.getHash(h, c, &r, b, l); });
         },
         COSRet::OK, {{0x54, {0x03}}}, [](const Out& o, const TlnbModel&) { EXPECT_EQ(o.bytes, kHash); }},

        // ---- names ----
        {"name of 95 characters", nullptr,
         [name95](TLNBAPI& a, void* h, void* c, Out&) {
             // 95 characters and their zero fill the 96-byte field exactly, which is the longest
             // name accepted.
             const _COSAPI_FPRecord r = Slot(4);
             const std::string s(name95.begin(), name95.end());
             return a.setFingerName(h, c, &r, s.c_str());
         },
         COSRet::OK, {{0x55, Cat({0x04}, nameField95)}}, nullptr},
        {"name of 96 characters", nullptr,
         [](TLNBAPI& a, void* h, void* c, Out&) {
             const _COSAPI_FPRecord r = Slot(4);
             // 96 characters leave no room for the zero inside the field, so the name is refused
             // before sending.
             const std::string s(96, 'n');
             return a.setFingerName(h, c, &r, s.c_str());
         },
         COSRet::DATA_LEN_ERROR, {}, nullptr},
        {"empty name", nullptr,
         [](TLNBAPI& a, void* h, void* c, Out&) {
             const _COSAPI_FPRecord r = Slot(4);
             // An empty name is still sent, as the slot byte and 96 zero bytes.
             return a.setFingerName(h, c, &r, "");
         },
         COSRet::OK, {{0x55, Cat({0x04}, zeros96)}}, nullptr},
        {"name null", nullptr,
         [](TLNBAPI& a, void* h, void* c, Out&) {
             const _COSAPI_FPRecord r = Slot(4);
             return a.setFingerName(h, c, &r, nullptr);
         },
         COSRet::ARGUMENTBAD, {}, nullptr},
        {"name \"ab\" written", nullptr,
         [](TLNBAPI& a, void* h, void* c, Out&) {
             const _COSAPI_FPRecord r = Slot(4);
             // The name reads that follow expect "ab" back from slot 4.
             return a.setFingerName(h, c, &r, "ab");
         },
         COSRet::OK, {{0x55, Cat({0x04}, nameAb)}}, nullptr},
        {"name length asked", nullptr,
         [](TLNBAPI& a, void* h, void* c, Out& o) {
             const _COSAPI_FPRecord r = Slot(4);
             // The length reported counts the terminating zero, so "ab" gives 3.
             return ReadInto(o, 0, false, [&](unsigned char* b, uint64_t* l) {
                 return a.getFingerName(h, c, &r, reinterpret_cast<char*>(b), l);
             });
         },
         COSRet::OK, {{0x56, {0x04}}}, [](const Out& o, const TlnbModel&) { EXPECT_EQ(o.length, 3u); }},
        {"name buffer short", nullptr,
         [](TLNBAPI& a, void* h, void* c, Out& o) {
             const _COSAPI_FPRecord r = Slot(4);
             // Two bytes cannot hold "ab" and its zero, so the result is BUFFER_TOO_SMALL with the
             // length and the 0xCC bytes unchanged.
             return ReadInto(o, 2, true, [&](unsigned char* b, uint64_t* l) {
                 return a.getFingerName(h, c, &r, reinterpret_cast<char*>(b), l);
             });
         },
         COSRet::BUFFER_TOO_SMALL, {{0x56, {0x04}}},
         [](const Out& o, const TlnbModel&) {
             EXPECT_EQ(o.length, 2u);
             EXPECT_EQ(o.bytes, Bytes(2, 0xCC));
         }},
        {"name read", nullptr,
         [](TLNBAPI& a, void* h, void* c, Out& o) {
             const _COSAPI_FPRecord r = Slot(4);
             // Three bytes fit exactly: 'a', 'b' and 0.
             return ReadInto(o, 3, true, [&](unsigned char* b, uint64_t* l) {
                 return a.getFingerName(h, c, &r, reinterpret_cast<char*>(b), l);
             });
         },
         COSRet::OK, {{0x56, {0x04}}},
         [](const Out& o, const TlnbModel&) {
             EXPECT_EQ(o.length, 3u);
             EXPECT_EQ(o.bytes, (Bytes{'a', 'b', 0}));
         }},
        // A reply without a zero byte is the whole text; the terminating zero is added.
        {"name reply without a zero byte", [](TlnbModel& m) { m.SetNameReply(Text("hello")); },
         [](TLNBAPI& a, void* h, void* c, Out& o) {
             const _COSAPI_FPRecord r = Slot(4);
             return ReadInto(o, 8, true, [&](unsigned char* b, uint64_t* l) {
                 return a.getFingerName(h, c, &r, reinterpret_cast<char*>(b), l);
             });
         },
         COSRet::OK, {{0x56, {0x04}}},
         [](const Out& o, const TlnbModel&) {
             // Five characters plus the added zero give length 6, and the last two of the 8 bytes
             // keep their 0xCC.
             EXPECT_EQ(o.length, 6u);
             EXPECT_EQ(o.bytes, (Bytes{'h', 'e', 'l', 'l', 'o', 0, 0xCC, 0xCC}));
         }},
        {"empty name reply", [](TlnbModel& m) { m.SetNameReply({}); },
         [](TLNBAPI& a, void* h, void* c, Out& o) {
             // An empty reply yields only the terminating zero, so the length is 1 and the second
             // byte is untouched.
             const _COSAPI_FPRecord r = Slot(4);
             return ReadInto(o, 2, true, [&](unsigned char* b, uint64_t* l) {
                 return a.getFingerName(h, c, &r, reinterpret_cast<char*>(b), l);
             });
         },
         COSRet::OK, {{0x56, {0x04}}},
         [](const Out& o, const TlnbModel&) {
             EXPECT_EQ(o.length, 1u);
             EXPECT_EQ(o.bytes, (Bytes{0, 0xCC}));
         }},
        {"name of slot 0x123", nullptr,
         [](TLNBAPI& a, void* h, void* c, Out&) {
             const _COSAPI_FPRecord r = Slot(0x123);
             // Names refuse slot 0x123 too, before sending.
             return a.setFingerName(h, c, &r, "x");
         },
         COSRet::ARGUMENTBAD, {}, nullptr},
        {"name length pointer null", nullptr,
         [](TLNBAPI& a, void* h, void* c, Out&) {
             const _COSAPI_FPRecord r = Slot(4);
             char b[4];
             // A null length pointer is refused even though a buffer is given.
             return a.getFingerName(h, c, &r, b, nullptr);
         },
         COSRet::ARGUMENTBAD, {}, nullptr},

        // ---- FIDO: the caller's bytes both ways ----
        {"FIDO command and reply unchanged", [](TlnbModel& m) { m.AddFidoReply({0x90, 0x00, 0x00, 0xEF, 0x01}); },
         [](TLNBAPI& a, void* h, void* c, Out& o) {
             // Command 0x5F carries the caller's bytes as they are, and the queued reply comes
             // back whole as data, its leading 90 00 included: 5 bytes into 16 of room.
             const Bytes cmd = {0x00, 0xEF, 0x01, 0xFF, 0xFF, 0x7E, 0x00};
             return ReadInto(o, 16, true, [&](unsigned char* b, uint64_t* l) {
                 return a.sendFidoCommand(h, c, cmd.data(), cmd.size(), b, l);
             });
         },
         COSRet::OK, {{0x5F, {0x00, 0xEF, 0x01, 0xFF, 0xFF, 0x7E, 0x00}}},
         [](const Out& o, const TlnbModel&) {
             ASSERT_EQ(o.length, 5u);
             EXPECT_EQ(Bytes(o.bytes.begin(), o.bytes.begin() + 5), (Bytes{0x90, 0x00, 0x00, 0xEF, 0x01}));
         }},
        {"FIDO reply length asked", nullptr,
         [](TLNBAPI& a, void* h, void* c, Out& o) {
             // With no reply queued by a setup, the 40-byte command yields a reply length of 40.
             const Bytes cmd = Counting(40, 0x30);
             return ReadInto(o, 0, false, [&](unsigned char* b, uint64_t* l) {
                 return a.sendFidoCommand(h, c, cmd.data(), cmd.size(), b, l);
             });
         },
         COSRet::OK, {{0x5F, Counting(40, 0x30)}}, [](const Out& o, const TlnbModel&) { EXPECT_EQ(o.length, 40u); }},
        {"FIDO reply buffer short", nullptr,
         [](TLNBAPI& a, void* h, void* c, Out& o) {
             const Bytes cmd = Counting(40, 0x30);
             // 39 bytes of room for 40 gives BUFFER_TOO_SMALL, with the length kept at 39.
             return ReadInto(o, 39, true, [&](unsigned char* b, uint64_t* l) {
                 return a.sendFidoCommand(h, c, cmd.data(), cmd.size(), b, l);
             });
         },
         COSRet::BUFFER_TOO_SMALL, {{0x5F, Counting(40, 0x30)}},
         [](const Out& o, const TlnbModel&) { EXPECT_EQ(o.length, 39u); }},
        {"FIDO command of length 0", nullptr,
         [](TLNBAPI& a, void* h, void* c, Out& o) {
             const Bytes cmd = {0x01};
             // A zero command length is refused even with a real pointer, and nothing is sent.
             return ReadInto(o, 4, true,
                             [&](unsigned char* b, uint64_t* l) { return a.sendFidoCommand(h, c, cmd.data(), 0, b, l); });
         },
         COSRet::ARGUMENTBAD, {}, nullptr},
        {"FIDO command null", nullptr,
         [](TLNBAPI& a, void* h, void* c, Out& o) {
             return ReadInto(o, 4, true,
                             [&](unsigned char* b, uint64_t* l) { return a.sendFidoCommand(h, c, nullptr, 3, b, l); });
         },
         COSRet::ARGUMENTBAD, {}, nullptr},
        {"FIDO reply length pointer null", nullptr,
         [](TLNBAPI& a, void* h, void* c, Out&) {
             const Bytes cmd = {0x01};
             unsigned char b[4];
             // A null reply length pointer is refused before sending.
             return a.sendFidoCommand(h, c, cmd.data(), cmd.size(), b, nullptr);
         },
         COSRet::ARGUMENTBAD, {}, nullptr},

        // ---- multi-finger flag ----
        {"flag on", nullptr, [](TLNBAPI& a, void* h, void* c, Out&) { return a.setMultiFingerFlag(h, c, 1); },
         COSRet::OK, {{0xA6, {0x55}}}, [](const Out&, const TlnbModel& m) { EXPECT_EQ(m.FlagByte(), 0x55); }},
        {"flag 7 is on", nullptr, [](TLNBAPI& a, void* h, void* c, Out&) { return a.setMultiFingerFlag(h, c, 7); },
         COSRet::OK, {{0xA6, {0x55}}}, nullptr},
        {"flag off", nullptr, [](TLNBAPI& a, void* h, void* c, Out&) { return a.setMultiFingerFlag(h, c, 0); },
         COSRet::OK, {{0xA6, {0xFF}}}, [](const Out&, const TlnbModel& m) { EXPECT_EQ(m.FlagByte(), 0xFF); }},
    };

    // The flag byte as read back.
    const struct {
        // Writing the flag sends 55 for any nonzero value (1 and 7 alike) and FF for 0; these rows
        // check the way back, from the bytes the model answers to the expected flag.
        Bytes reply;
        uint32_t want;
        uint8_t flag;
    } flags[] = {
        {{0x55}, COSRet::OK, 1},
        {{0x01}, COSRet::OK, 0},
        {{0xFF}, COSRet::OK, 0},
        {{0x55, 0x00, 0x00}, COSRet::OK, 1},
        {{}, COSRet::RECEIVE_DATA_INVALID, 0xEE},
    };
    // Five reads. Only the first reply byte matters: 55 is on, 01 and FF are off, and trailing
    // bytes are ignored. An empty reply fails with RECEIVE_DATA_INVALID and leaves the 0xEE
    // default in place.
    for (const auto& f : flags) {
        // Each read sends command A5 with no data, whatever the reply is.
        cases.push_back({"flag read",
                         [f](TlnbModel& m) { m.SetFlagReply(f.reply); },
                         [](TLNBAPI& a, void* h, void* c, Out& o) { return a.getMultiFingerFlag(h, c, &o.flag); },
                         f.want,
                         {{0xA5, {}}},
                         [f](const Out& o, const TlnbModel&) { EXPECT_EQ(o.flag, f.flag); }});
    }
    // A null output pointer is refused before any request.
    cases.push_back({"flag output null",
                     nullptr,
                     [](TLNBAPI& a, void* h, void* c, Out&) { return a.getMultiFingerFlag(h, c, nullptr); },
                     COSRet::ARGUMENTBAD,
                     {},
                     nullptr});
    // The table is built anew on each call, so captured values such as name95 live in the lambdas
    // themselves.
    return cases;
}

}  // namespace

// ASSERT returns from this function on failure, so no case runs without an API, a command table
// and a model.
void RunTLNBCaseTable(const TLNBTarget& t) {
    ASSERT_NE(t.api, nullptr);
    ASSERT_NE(t.table, nullptr);
    ASSERT_NE(t.model, nullptr);
    // Cases share the one model in table order, so state set by earlier cases (slot 3's hash, slot
    // 4's name, finger 7) is still there for later ones.
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        if (c.setup) c.setup(*t.model);
        // Clearing after the setup leaves only the operation's own requests in the log.
        t.table->ClearLog();
        Out out;
        EXPECT_EQ(c.op(*t.api, t.hDev, t.ctx, out), c.want);
        Sent sent;
        // Each logged request is reduced to its command byte and data, and the whole list is
        // compared. Order and count must match, and an empty list means the call was refused
        // before anything was sent.
        for (const sim::Request& r : t.table->Requests()) sent.emplace_back(r.cmd, r.data);
        EXPECT_EQ(sent, c.sent);
        // The check runs even when the code did not match, so its failures add detail to the same
        // case.
        if (c.check) c.check(out, *t.model);
    }
}

}  // namespace qvtest
