// Key operations leave no key and no decrypted byte behind: the modules'
// session-key install followed by an encrypted exchange (its reply decrypted),
// the import of a key blob, the TF card's key store (main and work keys, and
// decryption and encryption in chunks), the tax disk's key and exported keys;
// and the keys handled as a device connects: the Tulm disk's
// device-authentication key and its sender's built-in key, the
// match-on-sensor module's session key.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/DeviceIo/CommUtility/CommRandom_internal.h"
#include "COSAPI/commands/SectorDiskDefaults.h"
#include "COSAPI/device/DevAPI_HIDEWallet_internal.h"
#include "COSAPI/secondary/KVRWAPI.h"
#include "COSAPI/secondary/TaxAPI.h"
#include "ewallet_peer.h"
#include "fake_disk.h"
#include "fake_transport.h"
#include "module_rig.h"
#include "scripted_exchange.h"
#include "secret_probe.h"
#include "simmodule/fp_commands.h"
#include "simmodule/mos_auth.h"
#include "skf_peer.h"
#include "trace_rows.h"

namespace {

using qvtest::FakeTransport;
using qvtest::secrets::Bytes;
using qvtest::secrets::FacadeRow;
using qvtest::secrets::kKey16;
using qvtest::secrets::kKey32;
using qvtest::secrets::kPlain;
using qvtest::secrets::Marker;
using qvtest::secrets::MarkerText;
using qvtest::secrets::ModuleOf;
using qvtest::secrets::ModuleRig;
using qvtest::secrets::Needle;
using qvtest::secrets::Secret;
using qvtest::secrets::TestDevice;
using Link = ModuleRig::Link;

// The module's version text stands for a reply that comes encrypted.
const Bytes kVersion = MarkerText(24, 71);
const Bytes kKeyBlob = Marker(112, 72);

// ---- module session keys ----

void VersionMarker(ModuleRig& rig) {
    rig.dev().Update([](qvtest::sim::DevState& s) { s.version = kVersion; });
}

// The caller's record goes in the device's output buffer.
uint32_t KeyThenInfo(_COSAPIContext* ctx, TestDevice& d) {
    const uint32_t ret = COSAPI_SetCommCryptKey(ctx, nullptr, kKey16.data(), kKey16.size());
    if (ret != COSRet::OK) return ret;
    auto* info = reinterpret_cast<_COSAPI_DevInfo*>(d.out.data());
    return COSAPI_GetDeviceInfo(ctx, nullptr, COSAPI_DEVINFO_MODULEVERSION, info);
}

const Bytes kChunkedPlainImage = Marker(3000, 76);

void ImageMarker(ModuleRig& rig) {
    auto fp = qvtest::sim::FpModel::InstallIn(rig.table());
    fp->SetChunkCapture({}, {Bytes(kChunkedPlainImage.begin(), kChunkedPlainImage.begin() + 1500), Bytes(kChunkedPlainImage.begin() + 1500, kChunkedPlainImage.end())});
    rig.Keep(fp);
}

uint32_t KeyThenImage(_COSAPIContext* ctx, TestDevice& d) {
    const uint32_t ret = COSAPI_SetCommCryptKey(ctx, nullptr, kKey16.data(), kKey16.size());
    if (ret != COSRet::OK) return ret;
    uint64_t length = d.out.size();
    return COSAPI_GetSensorImage(ctx, nullptr, 3, d.out.data(), &length);
}

uint32_t ImportBlob(_COSAPIContext* ctx, TestDevice&) {
    return COSAPI_ImportCommCryptKey(ctx, nullptr, kKeyBlob.data(), kKeyBlob.size());
}

std::vector<Needle> SessionSecrets() {
    return {Secret("session key", kKey16), Secret("decrypted reply", kVersion)};
}

std::vector<Needle> BlobSecrets() {
    return {Secret("key blob", kKeyBlob)};
}

std::vector<FacadeRow> ModuleKeyRows() {
    std::vector<FacadeRow> rows;
    const struct {
        const char* name;
        Link link;
        _COSAPI_COSTYPE cosType;
    } modules[] = {
        {"SerialMOC", Link::Serial, 20},
        {"UsbMOC", Link::Usb, 56},
        {"HidMOC", Link::Hid, 24},
    };
    // The mass-storage module reads no version: its chunked image stands for
    // the reply that comes encrypted.
    rows.push_back({"MassStorageModuleSessionKey", 33, ModuleOf(Link::MassStorage, 33, ImageMarker),
                    [] {
                        return std::vector<Needle>{Secret("session key", kKey16), Secret("decrypted reply", kChunkedPlainImage)};
                    },
                    KeyThenImage});
    rows.push_back({"MassStorageModuleImportKey", 33, ModuleOf(Link::MassStorage, 33), BlobSecrets, ImportBlob});
    for (const auto& m : modules) {
        rows.push_back({std::string(m.name) + "SessionKey", m.cosType, ModuleOf(m.link, m.cosType, VersionMarker),
                        SessionSecrets, KeyThenInfo});
        rows.push_back(
            {std::string(m.name) + "ImportKey", m.cosType, ModuleOf(m.link, m.cosType), BlobSecrets, ImportBlob});
    }
    return rows;
}

// The HID e-wallet (COS types 0 and 1): the key agreed under the wallet's
// RSA key, then a command whose answer comes encrypted under it.
class EWallet : public TestDevice {
public:
    explicit EWallet(_COSAPI_COSTYPE cosType) : m_line(cosType == 0 ? 5 : 6), m_wallet(m_line) {
        static const Bytes issuer = qvtest::ewallet::IssuerKey().Modulus();
        DevAPI_HIDEWallet_SetIssuerModulus(issuer.data(), issuer.size());
        m_wallet.answer = [](const Bytes&) {
            Bytes reply = kPlain;
            reply.push_back(0x90);
            reply.push_back(0x00);
            return reply;
        };
    }
    ~EWallet() override {
        DevAPI_HIDEWallet_SetIssuerModulus(nullptr, 0);
        EXPECT_TRUE(m_line.Done());
    }
    std::string Name() const override { return m_line.Element().devName; }

private:
    qvtest::ScriptedExchange m_line;
    qvtest::ewallet::Wallet m_wallet;
};

uint32_t AgreeThenSend(_COSAPIContext* ctx, TestDevice& d) {
    const uint32_t ret = COSAPI_SetCommCryptKey(ctx, nullptr, kKey32.data(), kKey32.size());
    if (ret != COSRet::OK) return ret;
    static const unsigned char kCommand[] = {0x80, 0x30, 0x00, 0x00, 0x00};
    unsigned long length = d.out.size();
    return COSAPI_SendCommand(ctx, nullptr, kCommand, sizeof(kCommand), d.out.data(), &length);
}

std::vector<FacadeRow> AllKeyRows() {
    std::vector<FacadeRow> rows = ModuleKeyRows();
    for (_COSAPI_COSTYPE cos : {0u, 1u}) {
        rows.push_back({"EWallet" + std::to_string(cos), cos,
                        [cos] { return qvtest::secrets::MakeTestDevice<EWallet>(cos); },
                        [] {
                            return std::vector<Needle>{Secret("agreed key", kKey32), Secret("decrypted reply", kPlain)};
                        },
                        AgreeThenSend});
    }
    return rows;
}

class ModuleKeys : public ::testing::TestWithParam<FacadeRow> {};

TEST_P(ModuleKeys, LeaveNoTrace) {
    qvtest::secrets::RunFacadeRow(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Modules, ModuleKeys, ::testing::ValuesIn(AllKeyRows()), qvtest::secrets::RowName);

// ---- TF card key store, tax disk ----

// A card that answers each APDU with the next queued answer, then 90 00.
class AnsweringCard : public TestDevice {
public:
    // The answers are made as the device's own.
    AnsweringCard(_DEV_DEVTYPE devType, const std::function<std::vector<Bytes>()>& answers)
        : m_fake(devType, {"dev0"}) {
        if (answers)
            for (Bytes& a : answers()) m_fake.QueueReply(std::move(a));
        m_fake.SetResponder([](const FakeTransport::Transfer& t, std::vector<uint8_t>& reply) {
            if (t.recvCapacity > 0) reply = {0x90, 0x00};
            return uint32_t(0);
        });
    }

private:
    FakeTransport m_fake;
};

Bytes WithStatus(const Bytes& data) {
    Bytes b = data;
    b.push_back(0x90);
    b.push_back(0x00);
    return b;
}

// The plain text in chunks of the card's 4,000 bytes: the collected answers grow.
const Bytes kLongPlain = Marker(9000, 73);
const Bytes kKeyId = Bytes(13, 0x4B);

std::vector<Bytes> ChunkAnswers(const Bytes& data) {
    std::vector<Bytes> answers = {{0x90, 0x00}};  // the set-up
    for (size_t at = 0; at < data.size(); at += 4000) {
        const size_t n = data.size() - at < 4000 ? data.size() - at : 4000;
        answers.push_back(WithStatus(Bytes(data.begin() + at, data.begin() + at + n)));
    }
    return answers;
}

KVRWAPI* KeyStore(_COSAPIContext* ctx) {
    return ctx->instance->m_pKVRWAPI;
}

std::vector<FacadeRow> CardRows() {
    std::vector<FacadeRow> rows;
    for (const auto& [name, cos, dev] :
         {std::make_tuple("TFCard39", 39u, 38u), std::make_tuple("TFCard43", 43u, 40u)}) {
        const _DEV_DEVTYPE devType = dev;
        const std::string n = name;
        rows.push_back({n + "ImportMainKey", cos,
                        [devType] { return qvtest::secrets::MakeTestDevice<AnsweringCard>(devType, nullptr); },
                        [] { return std::vector<Needle>{Secret("main key", kKey16)}; },
                        [](_COSAPIContext* ctx, TestDevice&) {
                            return KeyStore(ctx)->importMainKey(ctx->hDev, nullptr, kKeyId.data(), kKey16.data(), 16,
                                                                16, 1);
                        }});
        rows.push_back({n + "ImportWorkKey", cos,
                        [devType] { return qvtest::secrets::MakeTestDevice<AnsweringCard>(devType, nullptr); },
                        [] { return std::vector<Needle>{Secret("work key", kKey16)}; },
                        [](_COSAPIContext* ctx, TestDevice&) {
                            return KeyStore(ctx)->importWorkKey(ctx->hDev, nullptr, kKeyId.data(), kKey16.data(), 16,
                                                                16, 1, 0x01, 0x02);
                        }});
        // Into the caller's whole buffer, and into one too short (BUFFER_TOO_SMALL).
        for (const auto& [suffix, shortBuffer] :
             {std::make_pair("Decrypt", false), std::make_pair("DecryptIntoShortBuffer", true)}) {
            const bool tooShort = shortBuffer;
            rows.push_back({n + suffix, cos,
                            [devType] {
                                return qvtest::secrets::MakeTestDevice<AnsweringCard>(
                                    devType, [] { return ChunkAnswers(kLongPlain); });
                            },
                            [] { return std::vector<Needle>{Secret("plain text", kLongPlain)}; },
                            [tooShort](_COSAPIContext* ctx, TestDevice& d) {
                                const Bytes cipher(kLongPlain.size(), 0x3C);
                                uint32_t length = tooShort ? 16 : static_cast<uint32_t>(d.out.size());
                                return KeyStore(ctx)->decryptWithWorkKey(ctx->hDev, nullptr, cipher.data(),
                                                                         static_cast<uint32_t>(cipher.size()),
                                                                         kKeyId.data(), d.out.data(), &length);
                            },
                            tooShort ? uint32_t(COSRet::BUFFER_TOO_SMALL) : uint32_t(COSRet::OK)});
        }
        rows.push_back({n + "Encrypt", cos,
                        [devType] {
                            return qvtest::secrets::MakeTestDevice<AnsweringCard>(
                                devType, [] { return ChunkAnswers(Bytes(kLongPlain.size(), 0x3C)); });
                        },
                        [] { return std::vector<Needle>{Secret("plain text", kLongPlain)}; },
                        [](_COSAPIContext* ctx, TestDevice& d) {
                            uint32_t length = static_cast<uint32_t>(d.out.size());
                            return KeyStore(ctx)->encryptWithWorkKey(ctx->hDev, nullptr, kLongPlain.data(),
                                                                     static_cast<uint32_t>(kLongPlain.size()),
                                                                     kKeyId.data(), d.out.data(), &length);
                        }});
    }
    return rows;
}

// The tax disk (COS type 59) under its command key: every APDU answered
// with the reply of its INS, then 90 00.
class TaxDisk : public TestDevice {
public:
    explicit TaxDisk(const Bytes& keys) : m_dev(50, "dev0") {
        qvtest::FakeDisk& d = m_dev.disk();
        d.SetCommandKey(qvtest::disk::kKeyA);
        d.SetCommandHandler(0x00, [keys](const qvtest::disk::Request& r) {
            Bytes field = r.data.size() > 1 && r.data[1] == 0xA4 ? keys : Bytes{};
            field.push_back(0x90);
            field.push_back(0x00);
            return qvtest::FakeDisk::Reply{0, field};
        });
    }

private:
    qvtest::FakeDiskDevice m_dev;
};

std::vector<FacadeRow> TaxRows() {
    const Bytes key64 = Marker(64, 74);
    const Bytes keys = Marker(32, 75);
    return {
        {"TaxDiskInitKey", 59, [] { return qvtest::secrets::MakeTestDevice<TaxDisk>(Bytes{}); },
         [key64] { return std::vector<Needle>{Secret("key", key64)}; },
         [key64](_COSAPIContext* ctx, TestDevice&) {
             return ctx->instance->m_pTaxAPI->initKey(ctx->hDev, nullptr, key64.data(), key64.size());
         }},
        {"TaxDiskExportKeys", 59, [keys] { return qvtest::secrets::MakeTestDevice<TaxDisk>(keys); },
         [keys] { return std::vector<Needle>{Secret("exported keys", keys)}; },
         [](_COSAPIContext* ctx, TestDevice& d) {
             uint64_t length = d.out.size();
             return ctx->instance->m_pTaxAPI->exportKeys(ctx->hDev, nullptr, 2, d.out.data(), &length);
         }},
    };
}

std::vector<FacadeRow> CardAndTaxRows() {
    std::vector<FacadeRow> rows = CardRows();
    for (FacadeRow& r : TaxRows()) rows.push_back(r);
    return rows;
}

class CardKeys : public ::testing::TestWithParam<FacadeRow> {};

TEST_P(CardKeys, LeaveNoTrace) {
    qvtest::secrets::RunFacadeRow(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cards, CardKeys, ::testing::ValuesIn(CardAndTaxRows()), qvtest::secrets::RowName);

// ---- keys handled at connect time ----

// A Tulm disk (COS type 13): at connect the library reads the disk's random
// and proves itself with the marker block under the random reversed; its
// sender holds the built-in key B for the whole connection.
const Bytes kTulmRandom = Marker(32, 77);

class TulmConnectDisk : public TestDevice {
public:
    TulmConnectDisk() : m_dev(17, "dev0") {
        qvtest::FakeDisk& d = m_dev.disk();
        d.SetCommandKey(qvtest::disk::kKeyB);
        d.SetRandom(kTulmRandom);
        d.SetMarker(qvtest::disk::TulmMarker());
    }
    ~TulmConnectDisk() override {
        // The key watched is the one the marker came under.
        const auto auth = m_dev.disk().EventsOf(qvtest::FakeDisk::Event::DeviceAuth);
        EXPECT_TRUE(auth.size() == 1 && auth[0].authOk);
    }

private:
    qvtest::FakeDiskDevice m_dev;
};

std::vector<Needle> TulmConnectSecrets() {
    const Bytes builtIn(SectorDiskDefaults::kKeyB, SectorDiskDefaults::kKeyB + SectorDiskDefaults::kKeyLen);
    return {Secret("device-authentication key", Bytes(kTulmRandom.rbegin(), kTulmRandom.rend())),
            Secret("sender key", builtIn)};
}

// The USB match-on-sensor module (COS type 63): at connect the library draws
// a session key, installs it and has the module sign a challenge. The random
// source gives the marker key as its first draw (counting bytes after it);
// the module must have got that key.
const Bytes kMosSessionKey = Marker(16, 78);
std::atomic<int> g_mosDraws{0};

ssize_t MosKeyFirst(void* buffer, size_t length, unsigned int flags) {
    if (g_mosDraws++ == 0 && length == kMosSessionKey.size()) {
        memcpy(buffer, kMosSessionKey.data(), length);
        return static_cast<ssize_t>(length);
    }
    return qvtest::CountingRandomSource(buffer, length, flags);
}

void MosAuthentication(ModuleRig& rig) {
    rig.Keep(qvtest::sim::MosAuth::InstallIn(rig.table()));
}

class MosConnectModule : public ModuleRig {
public:
    MosConnectModule() : ModuleRig(Link::Usb, 63, MosAuthentication) {
        g_mosDraws = 0;
        CommRandom_SetSource(MosKeyFirst);
    }
    ~MosConnectModule() override {
        CommRandom_SetSource(nullptr);
        EXPECT_EQ(dev().Get().sessionKey, kMosSessionKey) << "the module got another key than the one watched";
    }
};

std::vector<FacadeRow> ConnectRows() {
    return {
        {"TulmDisk", 13, [] { return qvtest::secrets::MakeTestDevice<TulmConnectDisk>(); }, TulmConnectSecrets,
         nullptr},
        {"UsbMOSModule", 63, [] { return qvtest::secrets::MakeTestDevice<MosConnectModule>(); },
         [] { return std::vector<Needle>{Secret("session key", kMosSessionKey)}; }, nullptr},
    };
}

class ConnectKeys : public ::testing::TestWithParam<FacadeRow> {};

TEST_P(ConnectKeys, LeaveNoTrace) {
    qvtest::secrets::RunConnectRow(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Devices, ConnectKeys, ::testing::ValuesIn(ConnectRows()), qvtest::secrets::RowName);

}  // namespace
