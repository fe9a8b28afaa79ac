// The secure disks, the fingerprint-disk loader and the tax disk through the
// facade, each on the fake disk at its COS type's device type.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/DiskCores.h"
#include "COSAPI/device/FPDiskDefaults.h"
#include "fake_disk.h"
#include "sim_facade_fixture.h"

namespace {

using qvtest::FakeDisk;
using qvtest::FakeDiskDevice;
using qvtest::disk::Bytes;
using Kind = FakeDisk::Event::Kind;

// Copies the characters of the string, without a terminator.
Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The sender a family object holds.
template <class Family>
struct Held : Family {
    // Forms the member pointer through Held, which a derived class may do even for a protected
    // member, then applies it to p. p must point to a Family.
    template <class Iface>
    static BaseAPIEx* Of(Iface* p) {
        return dynamic_cast<Family*>(p)->*(&Held::m_sender);
    }
};

// A connection of the facade, closed at the end.
class Connection {
public:
    Connection(FakeDiskDevice& dev, _COSAPI_COSTYPE cosType) {
        const _COSAPI_ENUM_ELEMENT e = qvtest::FacadeElement(cosType, "disk0");
        m_result = COSAPI_Connect(&e, nullptr, &m_ctx);
        (void)dev;
    }
    // Disconnects only if Close() has not already done so.
    ~Connection() {
        if (m_ctx != nullptr) (void)COSAPI_DisConnect(m_ctx, nullptr);
    }
    // Nulls the context so the destructor does not disconnect a second time.
    uint32_t Close() {
        const uint32_t ret = COSAPI_DisConnect(m_ctx, nullptr);
        m_ctx = nullptr;
        return ret;
    }
    uint32_t result() const { return m_result; }
    _COSAPIContext* ctx() const { return m_ctx; }
    // Valid only after a successful connect.
    COSInstance* instance() const { return m_ctx->instance; }

private:
    _COSAPIContext* m_ctx = nullptr;
    uint32_t m_result = 0;
};

// ---- Tulm disks: 13, 14, 15 -----------------------------------------------------

struct TulmCase {
    _COSAPI_COSTYPE cosType;
    _DEV_DEVTYPE devType;
};

class TulmDisk : public ::testing::TestWithParam<TulmCase> {};

// Tests are named by COS type; the device types are 17, 18 and 19.
INSTANTIATE_TEST_SUITE_P(COSTypes, TulmDisk, ::testing::Values(TulmCase{13, 17}, TulmCase{14, 18}, TulmCase{15, 19}),
                         [](const auto& info) { return std::to_string(info.param.cosType); });

// Connecting reads the random, proves the host with the marker block under the
// reversed random (the disk decrypts it), opens the vendor mode; the version
// text "-v1.23" reads as 01 00 02 03; the serial number follows; disconnecting
// closes the vendor mode.
TEST_P(TulmDisk, ConnectInformationDisconnect) {
    FakeDiskDevice dev(GetParam().devType);
    FakeDisk& d = dev.disk();
    d.SetCommandKey(qvtest::disk::kKeyB);
    Bytes random(32);
    for (size_t i = 0; i < 32; i++) random[i] = static_cast<uint8_t>(0x91 + 5 * i);
    d.SetRandom(random);
    d.SetMarker(qvtest::disk::TulmMarker());
    const Bytes serial = Text("TULM-0042");
    d.SetCommandHandler(0x7F, [](const qvtest::disk::Request&) { return FakeDisk::Reply{0, Text("QX-TULM-v1.23")}; });
    d.SetCommandHandler(0x7E, [&](const qvtest::disk::Request&) { return FakeDisk::Reply{0, serial}; });

    Connection c(dev, GetParam().cosType);
    ASSERT_EQ(c.result(), COSRet::OK);
    const auto events = d.Events();
    // Exactly three events: the random read, then the device authentication, then opening the
    // vendor mode.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, Kind::RandomRead);
    EXPECT_EQ(events[1].kind, Kind::DeviceAuth);
    EXPECT_TRUE(events[1].authOk) << "the disk decrypts the marker under the reversed random";
    EXPECT_EQ(events[2].kind, Kind::VendorMode);
    EXPECT_TRUE(d.VendorMode());

    _COSAPI_DevInfo info;
    // Filled with 0xEE first, so only the fields the call writes can match.
    memset(&info, 0xEE, sizeof(info));
    ASSERT_EQ(COSAPI_GetDeviceInfo(c.ctx(), nullptr, COSAPI_DEVINFO_COSVERSION | COSAPI_DEVINFO_SERIALNUMBER, &info),
              COSRet::OK);
    unsigned char version[4];
    // The four version bytes are compared in memory order.
    memcpy(version, &info.ulCOSVersion, 4);
    EXPECT_EQ(Bytes(version, version + 4), (Bytes{0x01, 0x00, 0x02, 0x03}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.pbSerialNumber)), "TULM-0042");
    EXPECT_EQ(COSAPI_GetDeviceInfo(c.ctx(), nullptr, COSAPI_DEVINFO_MODULEVERSION, &info), COSRet::NOT_SUPPORTED);

    // The disk information record, decrypted under the sender's key.
    Bytes record = {0x34, 0x12, 0x02, 0x01};
    const Bytes texts = Text("TEXT1-8BTEXT2-16-BYTES..TEXT3-20-BYTES-HERE");
    record.insert(record.end(), texts.begin(), texts.end());
    record.resize(48, 'z');
    d.SetDiskInfo(record);
    _Tulm_DiskInfo di;
    ASSERT_EQ(static_cast<DevAPI_TulmDisk*>(c.instance()->m_pDevAPI)->getDiskInfo(c.ctx()->hDev, nullptr, &di),
              COSRet::OK);
    EXPECT_EQ(di.usValue1, 0x1234);
    EXPECT_EQ(di.usValue2, 0x0102);
    EXPECT_EQ(std::string(di.szText1), "TEXT1-8B");
    EXPECT_EQ(std::string(di.szText2), std::string(record.begin() + 12, record.begin() + 28));
    EXPECT_EQ(std::string(di.szText3), std::string(record.begin() + 28, record.begin() + 48));

    // Format: Ostrel 0x55 under the sender's key.
    d.ClearEvents();
    ASSERT_EQ(COSAPI_FormatDevice(c.ctx(), nullptr, 0, nullptr, 0), COSRet::OK);
    const auto format = d.EventsOf(Kind::Command);
    // Formatting is a single command, 0x55.
    ASSERT_EQ(format.size(), 1u);
    EXPECT_EQ(format[0].cmd, 0x55);

    ASSERT_EQ(c.Close(), COSRet::OK);
    EXPECT_FALSE(d.VendorMode());
    EXPECT_TRUE(d.Errors().empty()) << d.Errors().front();
}

// A device authentication that fails answers DEV_AUTH_FAIL whatever the
// transport said, and the vendor mode stays closed; so does a marker under
// another key (the disk refuses it).
TEST_P(TulmDisk, FailedDeviceAuthentication) {
    FakeDiskDevice dev(GetParam().devType);
    dev.disk().SetCommandKey(qvtest::disk::kKeyB);
    // The transport fails with COMMUNICATE_FAIL, yet the connect reports DEV_AUTH_FAIL. No
    // vendor-mode event follows, and the device connection is closed.
    dev.disk().SetFailure(Kind::DeviceAuth, DevIoRet::COMMUNICATE_FAIL);
    Connection c(dev, GetParam().cosType);
    EXPECT_EQ(c.result(), COSRet::DEV_AUTH_FAIL);
    EXPECT_FALSE(dev.disk().VendorMode());
    EXPECT_TRUE(dev.disk().EventsOf(Kind::VendorMode).empty());
    EXPECT_EQ(dev.transport().OpenConnections(), 0u);
}

// ---- secure disks on the ReriVuda sectors: 19, 50, 175 --------------------------

struct ReriVudaCase {
    _COSAPI_COSTYPE cosType;
    _DEV_DEVTYPE devType;
};

class SecureDisk : public ::testing::TestWithParam<ReriVudaCase> {};

// The disk speaks under key A and knows the two host keys.
void KnowsTheHost(FakeDisk& d) {
    // The commands run under key A, and the disk also holds both host keys from FPDiskDefaults.
    d.SetCommandKey(qvtest::disk::kKeyA);
    d.SetHostKeys(Bytes(std::begin(FPDiskDefaults::kHostKey0), std::end(FPDiskDefaults::kHostKey0)),
                  Bytes(std::begin(FPDiskDefaults::kHostKey1), std::end(FPDiskDefaults::kHostKey1)));
}

INSTANTIATE_TEST_SUITE_P(COSTypes, SecureDisk,
                         ::testing::Values(ReriVudaCase{19, 24}, ReriVudaCase{50, 43}, ReriVudaCase{175, 107}),
                         [](const auto& info) { return std::to_string(info.param.cosType); });

// Connecting is one challenge read and one host authentication with key 1
// (3B 07 01 01); the serial number and a pre-built APDU follow.
TEST_P(SecureDisk, ConnectSerialPassThrough) {
    FakeDiskDevice dev(GetParam().devType);
    FakeDisk& d = dev.disk();
    KnowsTheHost(d);
    d.SetSerial(Text("RV-77"));
    Bytes apduSeen;
    d.SetCommandHandler(0x00, [&](const qvtest::disk::Request& r) {
        apduSeen = r.data;
        return FakeDisk::Reply{0, {0xCA, 0xFE, 0x90, 0x00}};
    });
    Connection c(dev, GetParam().cosType);
    ASSERT_EQ(c.result(), COSRet::OK);
    const auto events = d.Events();
    // Two events only: the challenge read, then an external authentication with key 1 whose CDB
    // begins 3B 07 01 01.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, Kind::ChallengeRead);
    EXPECT_EQ(events[1].kind, Kind::ExternalAuth);
    EXPECT_EQ(events[1].keyIndex, 1);
    EXPECT_TRUE(events[1].authOk);
    EXPECT_EQ(Bytes(events[1].cdb.begin(), events[1].cdb.begin() + 4), (Bytes{0x3B, 0x07, 0x01, 0x01}));

    _COSAPI_DevInfo info;
    memset(&info, 0, sizeof(info));
    ASSERT_EQ(COSAPI_GetDeviceInfo(c.ctx(), nullptr, COSAPI_DEVINFO_SERIALNUMBER, &info), COSRet::OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.pbSerialNumber)), "RV-77");
    // The COS version and formatting are refused on these disks.
    EXPECT_EQ(COSAPI_GetDeviceInfo(c.ctx(), nullptr, COSAPI_DEVINFO_COSVERSION, &info), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_FormatDevice(c.ctx(), nullptr, 0, nullptr, 0), COSRet::NOT_SUPPORTED);

    const Bytes apdu = {0x00, 0xCA, 0x00, 0x00, 0x02};
    unsigned long len = 0;
    // The pass-through travels plain: the disk reads it without a key.
    d.SetCommandKey({});
    // A null reply buffer reports the reply length: the four bytes CA FE 90 00.
    ASSERT_EQ(
        COSAPI_SendCommandEx(c.ctx(), nullptr, COSAPI_CMDSET_TYPE_UKEYBIN, apdu.data(), apdu.size(), nullptr, &len),
        COSRet::OK);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(apduSeen, apdu);
    unsigned char reply[8] = {};
    len = sizeof(reply);
    ASSERT_EQ(COSAPI_SendCommandEx(c.ctx(), nullptr, COSAPI_CMDSET_TYPE_UKEYBIN, apdu.data(), apdu.size(), reply, &len),
              COSRet::OK);
    EXPECT_EQ(Bytes(reply, reply + len), (Bytes{0xCA, 0xFE, 0x90, 0x00}));
    // A binary stream with data is NOT_SUPPORTED, but with no input it is BASEAPI_INVALID.
    EXPECT_EQ(
        COSAPI_SendCommandEx(c.ctx(), nullptr, COSAPI_CMDSET_TYPE_BINSTREAM, apdu.data(), apdu.size(), reply, &len),
        COSRet::NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_SendCommandEx(c.ctx(), nullptr, COSAPI_CMDSET_TYPE_BINSTREAM, nullptr, 0, reply, &len),
              COSRet::BASEAPI_INVALID);
    EXPECT_TRUE(d.Errors().empty()) << d.Errors().front();
}

// Challenge, serial-number write (plain) and the boot ROM switch (under the
// sender's key) on the connection.
TEST_P(SecureDisk, ChallengeSerialWriteBootRom) {
    FakeDiskDevice dev(GetParam().devType);
    FakeDisk& d = dev.disk();
    KnowsTheHost(d);
    Connection c(dev, GetParam().cosType);
    ASSERT_EQ(c.result(), COSRet::OK);
    const Bytes challenge = Bytes(32, 0x3C);
    // A 32-byte challenge of 0x3C comes back as it is.
    d.SetChallenge(challenge);
    unsigned char out[32];
    unsigned long len = sizeof(out);
    ASSERT_EQ(COSAPI_FPModule_GetChallenge(c.ctx(), nullptr, out, &len), COSRet::OK);
    EXPECT_EQ(Bytes(out, out + 32), challenge);
    const Bytes sn = Text("SN-2026");
    ASSERT_EQ(COSAPI_FPModule_WriteSN(c.ctx(), nullptr, sn.data(), sn.size()), COSRet::OK);
    EXPECT_EQ(d.Serial(), sn);
    // Clearing the COS produces exactly one boot-ROM switch on the disk.
    ASSERT_EQ(COSAPI_FPModule_ClearCOS(c.ctx(), nullptr), COSRet::OK);
    EXPECT_EQ(d.EventsOf(Kind::BootRom).size(), 1u);
    EXPECT_TRUE(d.Errors().empty()) << d.Errors().front();
}

// A host authentication write that fails fails the connection.
TEST_P(SecureDisk, FailedHostAuthentication) {
    FakeDiskDevice dev(GetParam().devType);
    dev.disk().SetCommandKey(qvtest::disk::kKeyA);
    // Unlike the Tulm disks, the result here is the transport's failure converted, not
    // DEV_AUTH_FAIL. The device connection is closed either way.
    dev.disk().SetFailure(Kind::ExternalAuth, DevIoRet::COMMUNICATE_FAIL);
    Connection c(dev, GetParam().cosType);
    EXPECT_EQ(c.result(), COSCommon_DeviceIoRetConvert(DevIoRet::COMMUNICATE_FAIL));
    EXPECT_EQ(dev.transport().OpenConnections(), 0u);
}

// ---- fingerprint-disk loader: 23 -------------------------------------------------

// The loader behind the vendor blocks FC cmd ...: answers the model id and the
// serial record, and records every write (CDB and data).
struct Loader {
    explicit Loader(FakeDisk& d) {
        // Claims only CDBs of two or more bytes that start with FC. Writes are logged. Reads
        // answer C0 with the model and C4 with the serial record. Any other read is claimed with
        // the answer left as it was.
        d.SetBlockHandler([this](const Bytes& cdb, bool write, const Bytes& payload, Bytes* answer) {
            if (cdb.size() < 2 || cdb[0] != 0xFC) return false;
            if (write) {
                writes.push_back({cdb, payload});
            } else if (cdb[1] == 0xC0) {
                *answer = model;
            } else if (cdb[1] == 0xC4) {
                *answer = serialRecord;
            }
            return true;
        });
    }
    struct Write {
        Bytes cdb;
        Bytes data;
    };
    Bytes model = Text(FPDiskDefaults::kLoaderModel);
    Bytes serialRecord;
    std::vector<Write> writes;
};

// Pads the given head bytes with zeros to a 16-byte CDB.
Bytes LoaderCdb(std::initializer_list<uint8_t> head) {
    Bytes c(head);
    c.resize(16, 0);
    return c;
}

// Connecting checks the model id; a 0x8001-byte image is one full chunk and a
// 1-byte chunk at address + 0x8000; an update erases 0x7F000, then 0x0 to
// 0x20000, writes both images and starts the user firmware.
TEST(FPDiskLoader, ConnectDownloadUpdate) {
    FakeDiskDevice dev(28);
    Loader loader(dev.disk());
    // The leading 5 matches the five characters "LD-09" that the serial number reads back. The
    // rest is padded with 0xFF to 32 bytes.
    loader.serialRecord = {5, 'L', 'D', '-', '0', '9'};
    loader.serialRecord.resize(32, 0xFF);
    Connection c(dev, 23);
    ASSERT_EQ(c.result(), COSRet::OK);
    auto* obj = static_cast<DevAPI_FPDiskLoader*>(c.instance()->m_pDevAPI);
    void* h = c.ctx()->hDev;

    _COSAPI_DevInfo info;
    memset(&info, 0, sizeof(info));
    ASSERT_EQ(COSAPI_GetDeviceInfo(c.ctx(), nullptr, COSAPI_DEVINFO_SERIALNUMBER, &info), COSRet::OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.pbSerialNumber)), "LD-09");

    Bytes image(0x8001);
    for (size_t i = 0; i < image.size(); i++) image[i] = static_cast<uint8_t>(i * 7);
    // Each chunk CDB is FC C5, then a 2-byte little-endian length, then a 4-byte little-endian
    // address. 0x8001 bytes at 0x10000 become 0x8000 at 0x10000 and 1 byte at 0x18000.
    ASSERT_EQ(obj->downloadCOSFile(h, nullptr, image.data(), image.size(), 0x10000), COSRet::OK);
    ASSERT_EQ(loader.writes.size(), 2u);
    EXPECT_EQ(loader.writes[0].cdb, LoaderCdb({0xFC, 0xC5, 0x00, 0x80, 0x00, 0x00, 0x01, 0x00}));
    EXPECT_EQ(loader.writes[0].data, Bytes(image.begin(), image.begin() + 0x8000));
    EXPECT_EQ(loader.writes[1].cdb, LoaderCdb({0xFC, 0xC5, 0x01, 0x00, 0x00, 0x80, 0x01, 0x00}));
    EXPECT_EQ(loader.writes[1].data, Bytes{image.back()});

    loader.writes.clear();
    const Bytes a(100, 0xA1), b(0x8000, 0xB2);
    ASSERT_EQ(obj->updateCOS(h, nullptr, a.data(), static_cast<unsigned long>(a.size()), 0x1000ul, b.data(),
                             static_cast<unsigned long>(b.size()), 0x40000ul, COSAPI_ProgressCallback(nullptr),
                             static_cast<void*>(nullptr), 2u),
              COSRet::OK);
    // The writes are 1 + 33 erases, 2 image writes, and one start command.
    ASSERT_EQ(loader.writes.size(), 34u + 2u + 1u);
    // Bytes 4 to 6 are 00 F0 07, which is 0x7F000 little-endian.
    EXPECT_EQ(loader.writes[0].cdb, LoaderCdb({0xFC, 0xC3, 0x00, 0x00, 0x00, 0xF0, 0x07, 0x00, 0x00, 0x00}));
    // Erases go every 0x1000, for s = 0 to 32, ending at 0x20000.
    for (uint32_t s = 0; s < 33; s++) {
        const uint32_t at = s * 0x1000;
        EXPECT_EQ(loader.writes[1 + s].cdb,
                  LoaderCdb({0xFC, 0xC3, 0x00, 0x00, static_cast<uint8_t>(at), static_cast<uint8_t>(at >> 8),
                       static_cast<uint8_t>(at >> 16), 0x00, 0x00, 0x00}))
            << "erase " << s;
    }
    // Image a is 100 bytes (0x64) at 0x1000. Image b is 0x8000 bytes at 0x40000. FC C1 then starts
    // the firmware.
    EXPECT_EQ(loader.writes[34].cdb, LoaderCdb({0xFC, 0xC5, 0x64, 0x00, 0x00, 0x10, 0x00, 0x00}));
    EXPECT_EQ(loader.writes[35].cdb, LoaderCdb({0xFC, 0xC5, 0x00, 0x80, 0x00, 0x00, 0x04, 0x00}));
    EXPECT_EQ(loader.writes[36].cdb, LoaderCdb({0xFC, 0xC1, 0x00, 0x00, 0x00, 0x00}));

    // Kind 1 erases nothing.
    loader.writes.clear();
    // Kind 1 is refused before any write reaches the loader.
    EXPECT_EQ(obj->updateCOS(h, nullptr, a.data(), static_cast<unsigned long>(a.size()), 0x1000ul, b.data(),
                             static_cast<unsigned long>(b.size()), 0x40000ul, COSAPI_ProgressCallback(nullptr),
                             static_cast<void*>(nullptr), 1u),
              COSRet::ARGUMENTBAD);
    EXPECT_TRUE(loader.writes.empty());
}

// A loader answering a 5-byte model id (or another id) fails the connection.
TEST(FPDiskLoader, WrongModelFailsTheConnection) {
    // A model id one byte longer, or a different id, both fail with DEV_AUTH_FAIL and leave no
    // open connection.
    for (const Bytes& model : {Text(std::string(FPDiskDefaults::kLoaderModel) + "X"), Text("ZZZZ")}) {
        FakeDiskDevice dev(28);
        Loader loader(dev.disk());
        loader.model = model;
        Connection c(dev, 23);
        EXPECT_EQ(c.result(), COSRet::DEV_AUTH_FAIL);
        EXPECT_EQ(dev.transport().OpenConnections(), 0u);
    }
}

// ---- tax disk: 59 -----------------------------------------------------------------

// The APDUs the tax disk saw, and what it answers to each INS.
struct TaxDisk {
    explicit TaxDisk(FakeDisk& d) {
        // Logs each APDU. It answers with the reply stored for its INS byte, or with nothing,
        // followed by `sw` big-endian, so 0x9000 appends 90 00.
        d.SetCommandHandler(0x00, [this](const qvtest::disk::Request& r) {
            apdus.push_back(r.data);
            Bytes field = r.data.size() > 1 && replies.count(r.data[1]) ? replies[r.data[1]] : Bytes{};
            field.push_back(static_cast<uint8_t>(sw >> 8));
            field.push_back(static_cast<uint8_t>(sw));
            return FakeDisk::Reply{0, field};
        });
    }
    std::vector<Bytes> apdus;
    std::map<uint8_t, Bytes> replies;
    uint16_t sw = 0x9000;
};

struct TaxRow {
    const char* name;
    std::function<uint32_t(TaxAPI*, void*, Bytes* out)> call;
    uint32_t code;
    // Both fields are compared only as the loop below decides: apdu always, out only on OK.
    Bytes apdu;  // the one APDU sent (empty: none)
    Bytes out;   // what the call hands out
};

// For example, Seq(3, 0x10) is 10 11 12.
Bytes Seq(size_t n, uint8_t from) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(from + i);
    return b;
}

// Builds header, then Lc and data when data is present, then Le when le >= 0. For example,
// TaxApdu({80 84 00 00}, {}, 8) is 80 84 00 00 08, and le = 0 appends a 00 byte.
Bytes TaxApdu(std::initializer_list<uint8_t> head, const Bytes& data = {}, int le = -1) {
    Bytes a(head);
    if (!data.empty()) {
        a.push_back(static_cast<uint8_t>(data.size()));
        a.insert(a.end(), data.begin(), data.end());
    }
    if (le >= 0) a.push_back(static_cast<uint8_t>(le));
    return a;
}

// Replies by INS: a challenge of 16 bytes, keys, the state bytes 00 07 01, the mode 05.
const std::map<uint8_t, Bytes> kTaxReplies = {
    {0x84, Seq(16, 0x10)}, {0xA2, Seq(65, 0x40)}, {0xA4, Seq(32, 0x60)},      {0xA6, Seq(10, 0x70)},
    {0xA8, Seq(11, 0x80)}, {0xAC, Seq(12, 0x90)}, {0xB0, {0x00, 0x07, 0x01}}, {0xBA, {0x05}},
};

// The rows run in this order against one connection. The loop clears the APDU log before each row.
std::vector<TaxRow> TaxRows() {
    const Bytes key64 = Seq(64, 0x01);
    const Bytes data = Seq(20, 0x21);
    // Output operations: the caller's buffer holds 500 bytes.
    auto outCall = [](auto op) {
        return [op](TaxAPI* t, void* h, Bytes* out) {
            out->assign(500, 0);
            uint64_t len = 0;
            const uint32_t ret = op(t, h, out->data(), &len);
            out->resize(ret == COSRet::OK ? len : 0);
            return ret;
        };
    };
    return {
        {"initKey 64",
         [key64](TaxAPI* t, void* h, Bytes*) { return t->initKey(h, nullptr, key64.data(), 64); },
         COSRet::OK,
         TaxApdu({0x80, 0xA0, 0x00, 0x00}, key64),
         {}},
        {"initKey 63",
         [key64](TaxAPI* t, void* h, Bytes*) { return t->initKey(h, nullptr, key64.data(), 63); },
         COSRet::ARGUMENTBAD,
         {},
         {}},
        {"initKey 65",
         [key64](TaxAPI* t, void* h, Bytes*) {
             const Bytes k65 = Seq(65, 0x01);
             return t->initKey(h, nullptr, k65.data(), 65);
         },
         COSRet::ARGUMENTBAD,
         {},
         {}},
        {"getChallenge 8",
         [](TaxAPI* t, void* h, Bytes* out) {
             // Le 8 against the 16-byte challenge hands out its first 8 bytes, 10 to 17.
             out->assign(8, 0);
             return t->getChallenge(h, nullptr, out->data(), 8);
         },
         COSRet::OK, TaxApdu({0x80, 0x84, 0x00, 0x00}, {}, 8), Seq(8, 0x10)},
        // Mended: Le is one byte; a reply shorter than the length asked for is refused.
        {"getChallenge 0",
         [](TaxAPI* t, void* h, Bytes* out) { return t->getChallenge(h, nullptr, out->data(), 0); },
         COSRet::ARGUMENTBAD,
         {},
         {}},
        {"getChallenge 256",
         [](TaxAPI* t, void* h, Bytes* out) {
             out->assign(256, 0);
             return t->getChallenge(h, nullptr, out->data(), 256);
         },
         COSRet::ARGUMENTBAD,
         {},
         {}},
        {"getChallenge 17 against 16 bytes",
         [](TaxAPI* t, void* h, Bytes* out) {
             out->assign(17, 0);
             return t->getChallenge(h, nullptr, out->data(), 17);
         },
         COSRet::RECEIVE_DATA_INVALID,
         TaxApdu({0x80, 0x84, 0x00, 0x00}, {}, 17),
         {}},
        {"readProtectPubKey", outCall([](TaxAPI* t, void* h, unsigned char* o, uint64_t* l) {
             return t->readProtectPubKey(h, nullptr, o, l);
         }),
         COSRet::OK, TaxApdu({0x80, 0xA2, 0x00, 0x00}, {}, 0), Seq(65, 0x40)},
        {"exportKeys 2",
         outCall([](TaxAPI* t, void* h, unsigned char* o, uint64_t* l) { return t->exportKeys(h, nullptr, 2, o, l); }),
         COSRet::OK, TaxApdu({0x80, 0xA4, 0x02, 0x00}, {}, 0), Seq(32, 0x60)},
        {"exportKeys 4",
         outCall([](TaxAPI* t, void* h, unsigned char* o, uint64_t* l) { return t->exportKeys(h, nullptr, 4, o, l); }),
         COSRet::ARGUMENTBAD,
         {},
         {}},
        {"internalAuth", outCall([data](TaxAPI* t, void* h, unsigned char* o, uint64_t* l) {
             return t->internalAuth(h, nullptr, data.data(), data.size(), o, l);
         }),
         COSRet::OK, TaxApdu({0x80, 0xA6, 0x00, 0x00}, data), Seq(10, 0x70)},
        {"openDiskOnline", outCall([data](TaxAPI* t, void* h, unsigned char* o, uint64_t* l) {
             return t->openDiskOnline(h, nullptr, data.data(), data.size(), o, l);
         }),
         COSRet::OK, TaxApdu({0x80, 0xA8, 0x00, 0x00}, data), Seq(11, 0x80)},
        {"openDiskOffline", outCall([data](TaxAPI* t, void* h, unsigned char* o, uint64_t* l) {
             return t->openDiskOffline(h, nullptr, data.data(), data.size(), o, l);
         }),
         COSRet::OK, TaxApdu({0x80, 0xAC, 0x00, 0x00}, data), Seq(12, 0x90)},
        // A short APDU carries 255 data bytes at most.
        {"internalAuth of 256 bytes",
         outCall([](TaxAPI* t, void* h, unsigned char* o, uint64_t* l) {
             const Bytes big(256, 0x33);
             return t->internalAuth(h, nullptr, big.data(), big.size(), o, l);
         }),
         COSRet::DATA_LEN_ERROR,
         {},
         {}},
        {"externalAuth 1",
         [data](TaxAPI* t, void* h, Bytes*) {
             // Mode 1 is refused before any APDU is sent, whatever the data.
             return t->externalAuth(h, nullptr, 1, data.data(), data.size(), data.data(), 4);
         },
         COSRet::ARGUMENTBAD,
         {},
         {}},
        {"externalAuth 3 sends the second data only",
         [](TaxAPI* t, void* h, Bytes*) {
             const Bytes first = {0xF1, 0xF2}, second = {0x51, 0x52, 0x53};
             return t->externalAuth(h, nullptr, 3, first.data(), first.size(), second.data(), second.size());
         },
         COSRet::OK,
         TaxApdu({0x80, 0xAF, 0x00, 0x00}, {0x51, 0x52, 0x53}),
         {}},
        {"externalAuth 0",
         [](TaxAPI* t, void* h, Bytes*) {
             const Bytes second = {0x61};
             return t->externalAuth(h, nullptr, 0, nullptr, 0, second.data(), second.size());
         },
         COSRet::OK,
         TaxApdu({0x80, 0xAE, 0x00, 0x00}, {0x61}),
         {}},
        {"externalAuth of 256 bytes",
         [](TaxAPI* t, void* h, Bytes*) {
             const Bytes big(256, 0x44);
             return t->externalAuth(h, nullptr, 3, nullptr, 0, big.data(), big.size());
         },
         COSRet::DATA_LEN_ERROR,
         {},
         {}},
        {"getAuthState 1",
         [](TaxAPI* t, void* h, Bytes* out) {
             uint32_t s = 0;
             // The state reply is 00 07 01. Index 1 picks 07. Index 5, in the next row, falls
             // outside the three bytes and is refused only after the exchange.
             const uint32_t ret = t->getAuthState(h, nullptr, 1, &s);
             *out = {static_cast<uint8_t>(s)};
             return ret;
         },
         COSRet::OK,
         TaxApdu({0x80, 0xB0, 0x00, 0x00}, {}, 0),
         {0x07}},
        {"getAuthState 5 after its exchange",
         [](TaxAPI* t, void* h, Bytes*) {
             uint32_t s = 0;
             return t->getAuthState(h, nullptr, 5, &s);
         },
         COSRet::ARGUMENTBAD,
         TaxApdu({0x80, 0xB0, 0x00, 0x00}, {}, 0),
         {}},
        {"clearAuthState",
         [](TaxAPI* t, void* h, Bytes*) { return t->clearAuthState(h, nullptr); },
         COSRet::OK,
         TaxApdu({0x80, 0xB6, 0x00, 0x00}, {}, 0),
         {}},
        {"setWorkMode",
         [](TaxAPI* t, void* h, Bytes*) { return t->setWorkMode(h, nullptr, 0x03); },
         COSRet::OK,
         TaxApdu({0x80, 0xB8, 0x00, 0x00}, {0x03}),
         {}},
        {"getWorkMode",
         [](TaxAPI* t, void* h, Bytes* out) {
             uint8_t m = 0;
             const uint32_t ret = t->getWorkMode(h, nullptr, &m);
             *out = {m};
             return ret;
         },
         COSRet::OK,
         TaxApdu({0x80, 0xBA, 0x00, 0x00}, {}, 1),
         {0x05}},
        {"importManagePubKey",
         [key64](TaxAPI* t, void* h, Bytes*) { return t->importManagePubKey(h, nullptr, key64.data(), 64); },
         COSRet::NOT_SUPPORTED,
         {},
         {}},
    };
}

// Connect 59: the five objects share the connection's sender; the tax
// operations on the connection's TaxAPI object, one APDU each under key A.
TEST(TaxDiskConnection, TaxOperations) {
    // COS type 59 runs on device type 50.
    FakeDiskDevice dev(50);
    FakeDisk& d = dev.disk();
    d.SetCommandKey(qvtest::disk::kKeyA);
    TaxDisk tax(d);
    tax.replies = kTaxReplies;
    Connection c(dev, 59);
    ASSERT_EQ(c.result(), COSRet::OK);
    COSInstance* in = c.instance();
    ASSERT_NE(in->m_pTaxAPI, nullptr);
    // All five family objects hold the instance's own sender, so they share its connection and
    // keys.
    EXPECT_EQ(Held<FPAPI_FPDiskMVRQ>::Of(in->m_pFPAPI), in->m_pBaseAPI);
    EXPECT_EQ(Held<AuthAPI_FPDiskMVRQ>::Of(in->m_pAuthAPI), in->m_pBaseAPI);
    EXPECT_EQ(Held<DevAPI_FPDiskMVRQ>::Of(in->m_pDevAPI), in->m_pBaseAPI);
    EXPECT_EQ(Held<DiskAPI_FPDiskMVRQ>::Of(in->m_pDiskAPI), in->m_pBaseAPI);
    EXPECT_EQ(Held<TaxAPI_TaxDisk>::Of(in->m_pTaxAPI), in->m_pBaseAPI);

    for (const TaxRow& row : TaxRows()) {
        SCOPED_TRACE(row.name);
        tax.apdus.clear();
        Bytes out;
        EXPECT_EQ(row.call(in->m_pTaxAPI, c.ctx()->hDev, &out), row.code);
        if (row.apdu.empty()) {
            EXPECT_TRUE(tax.apdus.empty());
        } else {
            ASSERT_EQ(tax.apdus.size(), 1u);
            EXPECT_EQ(tax.apdus[0], row.apdu);
        }
        // The output is checked only on success, because failing rows may leave it in any state.
        if (row.code == COSRet::OK) {
            EXPECT_EQ(out, row.out);
        }
    }

    // A status word other than 9000 is mapped.
    tax.sw = 0x6982;
    // Status 6982 must not come back as OK.
    EXPECT_NE(in->m_pTaxAPI->clearAuthState(c.ctx()->hDev, nullptr), COSRet::OK);
    // A reply whose field fills the sector: its data, never more than 500 bytes, delivered.
    tax.sw = 0x9000;
    // The 496 data bytes plus the 2 status bytes fill 498. The length is 496, and byte 496 keeps
    // its 0xEE, so the status word is not copied.
    tax.replies[0xA2] = Seq(496, 0x01);
    Bytes buf(600, 0xEE);
    uint64_t len = 0;
    ASSERT_EQ(in->m_pTaxAPI->readProtectPubKey(c.ctx()->hDev, nullptr, buf.data(), &len), COSRet::OK);
    EXPECT_EQ(len, 496u);
    EXPECT_EQ(buf[496], 0xEE);
    EXPECT_TRUE(d.Errors().empty()) << d.Errors().front();
}

}  // namespace
