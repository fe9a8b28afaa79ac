// Fingerprint images and templates leave no copy behind: whole and chunked
// images of the match-on-chip modules, sensor images of the match-on-host
// module, the template store, and the images and templates of the class-FE
// keys and key modules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/fingerprint/TLNBAPI.h"
#include "COSAPI/fingerprint/fp_messages.h"
#include "hid_report.h"
#include "hid_steps.h"
#include "module_rig.h"
#include "scripted_exchange.h"
#include "secret_probe.h"
#include "simmodule/fp_commands.h"
#include "simmodule/moh_commands.h"
#include "simmodule/tlnb_commands.h"
#include "trace_rows.h"

namespace {

namespace sim = qvtest::sim;
using qvtest::ScriptedExchange;
using qvtest::Step;
using qvtest::secrets::Bytes;
using qvtest::secrets::FacadeRow;
using qvtest::secrets::MakeTestDevice;
using qvtest::secrets::Marker;
using qvtest::secrets::ModuleOf;
using qvtest::secrets::ModuleRig;
using qvtest::secrets::Needle;
using qvtest::secrets::Secret;
using qvtest::secrets::TestDevice;
using Link = ModuleRig::Link;

// Every row hands these bytes to a device. ImageSecret and TemplateSecret name the same bytes as
// what must leave no copy.
const Bytes kCapturedImage = Marker(3000, 81);
const Bytes kModuleTemplate = Marker(700, 82);

// Splits the input into consecutive n-byte pieces with a shorter last piece, so 10 bytes in pieces
// of 4 give 4, 4 and 2. Empty input gives no pieces, and n must not be 0.
std::vector<Bytes> ImageChunks(const Bytes& whole, size_t n) {
    std::vector<Bytes> out;
    for (size_t at = 0; at < whole.size(); at += n)
        out.emplace_back(whole.begin() + at, whole.begin() + std::min(whole.size(), at + n));
    return out;
}

std::vector<Needle> ImageSecret() {
    return {Secret("image", kCapturedImage)};
}

std::vector<Needle> TemplateSecret() {
    return {Secret("template", kModuleTemplate)};
}

// The length starts at the device's output capacity. The type selects the capture: the rows use 0
// for whole images, 3 for chunked ones, and 1 for the key module.
uint32_t SensorImage(_COSAPIContext* ctx, TestDevice& d, uint8_t type) {
    uint64_t length = d.out.size();
    return COSAPI_GetSensorImage(ctx, nullptr, type, d.out.data(), &length);
}

// ---- modules ----

void WholeImage(ModuleRig& rig) {
    // Keep holds the installed model for the rest of the row.
    auto fp = sim::FpModel::InstallIn(rig.table());
    fp->SetImage(kCapturedImage);
    rig.Keep(fp);
}

void ChunkedImage(ModuleRig& rig) {
    auto fp = sim::FpModel::InstallIn(rig.table());
    // The chunked capture takes an empty first argument and the image in 512-byte pieces.
    fp->SetChunkCapture({}, ImageChunks(kCapturedImage, 512));
    rig.Keep(fp);
}

void HostImage(ModuleRig& rig) {
    // The device is configured as match-on-host before its model is installed. The image goes to
    // index 0.
    sim::ConfigureDevice(sim::ModuleModel::MatchOnHost, rig.dev());
    auto moh = sim::MohModel::InstallIn(rig.table());
    moh->SetImage(0, kCapturedImage);
    rig.Keep(moh);
}

// The template store, slot 1 holding the template.
void TemplateStore(ModuleRig& rig) {
    auto store = sim::TlnbModel::InstallIn(rig.table());
    sim::TlnbModel::Finger finger;
    finger.tmpl = kModuleTemplate;
    store->SetFinger(1, finger);
    rig.Keep(store);
}

// Each row gives a name, a COS type, a device factory, the secrets to look for, and the one facade
// call that handles them.
std::vector<FacadeRow> ModuleRows() {
    std::vector<FacadeRow> rows;
    const struct {
        const char* name;
        Link link;
        _COSAPI_COSTYPE cosType;
    } mocs[] = {{"SerialMOC", Link::Serial, 20}, {"UsbMOC", Link::Usb, 56}, {"HidMOC", Link::Hid, 24}};
    for (const auto& m : mocs) {
        rows.push_back({std::string(m.name) + "Image", m.cosType, ModuleOf(m.link, m.cosType, WholeImage), ImageSecret,
                        [](_COSAPIContext* ctx, TestDevice& d) { return SensorImage(ctx, d, 0); }});
    }
    // Only the serial and mass-storage families capture in chunks (the latter's
    // whole images are short).
    rows.push_back({"SerialMOCChunkedImage", 20, ModuleOf(Link::Serial, 20, ChunkedImage), ImageSecret,
                    [](_COSAPIContext* ctx, TestDevice& d) { return SensorImage(ctx, d, 3); }});
    rows.push_back({"MassStorageModuleChunkedImage", 33, ModuleOf(Link::MassStorage, 33, ChunkedImage), ImageSecret,
                    [](_COSAPIContext* ctx, TestDevice& d) { return SensorImage(ctx, d, 3); }});
    rows.push_back({"SerialMOHImage", 52, ModuleOf(Link::Serial, 52, HostImage), ImageSecret,
                    [](_COSAPIContext* ctx, TestDevice& d) { return SensorImage(ctx, d, 0); }});
    // Slot 1 here is the same slot TemplateStore filled.
    rows.push_back({"TemplateStoreSet", 132, ModuleOf(Link::Usb, 132, TemplateStore), TemplateSecret,
                    [](_COSAPIContext* ctx, TestDevice&) {
                        const _COSAPI_FPRecord slot = fptest::IndexRec(1);
                        return ctx->instance->m_pTLNBAPI->setTemplate(ctx->hDev, nullptr, &slot, kModuleTemplate.data(),
                                                                      kModuleTemplate.size());
                    }});
    rows.push_back({"TemplateStoreGet", 132, ModuleOf(Link::Usb, 132, TemplateStore), TemplateSecret,
                    [](_COSAPIContext* ctx, TestDevice& d) {
                        const _COSAPI_FPRecord slot = fptest::IndexRec(1);
                        uint64_t length = d.out.size();
                        return ctx->instance->m_pTLNBAPI->getTemplate(ctx->hDev, nullptr, &slot, d.out.data(), &length);
                    }});
    return rows;
}

class ModuleBiometrics : public ::testing::TestWithParam<FacadeRow> {};

TEST_P(ModuleBiometrics, LeaveNoTrace) {
    qvtest::secrets::RunFacadeRow(GetParam());
}

// RowName turns each row into its test name.
INSTANTIATE_TEST_SUITE_P(Modules, ModuleBiometrics, ::testing::ValuesIn(ModuleRows()), qvtest::secrets::RowName);

// ---- class-FE keys and key modules (HID reports) ----

const Bytes kOk = {0x90, 0x00};

// The three length bytes (00, high, low) are added only when there is data or le is set. For
// example, a four-byte head with le and no data gives head plus 00 00 00.
Bytes KeyApdu(std::initializer_list<uint8_t> head, const Bytes& data = {}, bool le = false) {
    Bytes a(head);
    if (!data.empty() || le) {
        a.push_back(0x00);
        a.push_back(static_cast<uint8_t>(data.size() >> 8));
        a.push_back(static_cast<uint8_t>(data.size()));
    }
    a.insert(a.end(), data.begin(), data.end());
    return a;
}

Bytes WithOk(const Bytes& data) {
    Bytes b = data;
    b.insert(b.end(), kOk.begin(), kOk.end());
    return b;
}

// A key that plays a script of exchanges in its HID reports.
class ScriptedKey : public TestDevice {
public:
    // Every exchange is queued at construction, in the order given.
    ScriptedKey(_DEV_DEVTYPE devType, const std::vector<std::pair<Bytes, Bytes>>& exchanges) : m_line(devType) {
        for (const auto& e : exchanges)
            m_line.Play(qvtest::hid::ExchangeSteps(qvtest::hid::KeyFormat(), e.first, e.second, true));
    }
    // Fails the test if any scripted exchange was not played.
    ~ScriptedKey() override { EXPECT_TRUE(m_line.Done()); }
    // The facade finds the key by the name of its scripted line.
    std::string Name() const override { return m_line.Element().devName; }

private:
    ScriptedExchange m_line;
};

std::vector<FacadeRow> KeyRows() {
    std::vector<FacadeRow> rows;
    // The class-FE keys: the capture polled, its chunks read, the capture ended.
    const std::vector<Bytes> two = ImageChunks(kCapturedImage, 2000);
    // Start of the capture, a poll, two chunk reads told apart by P2, and the end of the capture,
    // each answered in order.
    const std::vector<std::pair<Bytes, Bytes>> capture = {
        {{0xFE, 0x77, 0x00, 0x00}, kOk},
        {{0xFE, 0x78, 0x00, 0x00}, {0xD1, 0x02, 0x90, 0x00}},
        {{0xFE, 0x78, 0x01, 0x00}, WithOk(two[0])},
        {{0xFE, 0x78, 0x01, 0x01}, WithOk(two[1])},
        {{0xFE, 0x10, 0x00, 0x00}, kOk},
    };
    // COS 7 and 40 share device type 11 and one script. Each lambda holds its own copy of that
    // script to build its device.
    for (_COSAPI_COSTYPE cos : {7u, 40u}) {
        rows.push_back({"FEKey" + std::to_string(cos) + "Image", cos,
                        [capture] { return MakeTestDevice<ScriptedKey>(11, capture); }, ImageSecret,
                        [](_COSAPIContext* ctx, TestDevice& d) { return SensorImage(ctx, d, 3); }});
    }
    // The key module (COS type 16): templates both ways, the image in chunks.
    const std::vector<Bytes> three = ImageChunks(kCapturedImage, 1000);
    rows.push_back(
        {"KeyModuleGetTemplate", 16,
         [] {
             return MakeTestDevice<ScriptedKey>(
                 22, std::vector<std::pair<Bytes, Bytes>>{{KeyApdu({0xFE, 0x7F, 0, 0}, {}, true), WithOk(kModuleTemplate)}});
         },
         TemplateSecret,
         [](_COSAPIContext* ctx, TestDevice& d) {
             uint64_t length = d.out.size();
             return COSAPI_GetEnrollFPData(ctx, nullptr, d.out.data(), &length);
         }});
    rows.push_back({"KeyModuleImportTemplate", 16,
                    [] {
                        return MakeTestDevice<ScriptedKey>(
                            22, std::vector<std::pair<Bytes, Bytes>>{{KeyApdu({0xFE, 0x7E, 0, 0}, kModuleTemplate), kOk}});
                    },
                    TemplateSecret,
                    [](_COSAPIContext* ctx, TestDevice&) {
                        return COSAPI_ImportFPData(ctx, nullptr, kModuleTemplate.data(), kModuleTemplate.size());
                    }});
    rows.push_back(
        {"KeyModuleImage", 16,
         [three] {
             // The first exchange is answered with 0x03, then three chunk reads follow with P1 1
             // and P2 0 to 2.
             std::vector<std::pair<Bytes, Bytes>> x = {{KeyApdu({0xFE, 0x79, 0, 0}, {}, true), {0x03, 0x90, 0x00}}};
             for (uint8_t i = 0; i < 3; ++i) x.push_back({KeyApdu({0xFE, 0x79, 1, i}, {}, true), WithOk(three[i])});
             return MakeTestDevice<ScriptedKey>(22, x);
         },
         ImageSecret, [](_COSAPIContext* ctx, TestDevice& d) { return SensorImage(ctx, d, 1); }});
    return rows;
}

class KeyBiometrics : public ::testing::TestWithParam<FacadeRow> {};

TEST_P(KeyBiometrics, LeaveNoTrace) {
    qvtest::secrets::RunFacadeRow(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyBiometrics, ::testing::ValuesIn(KeyRows()), qvtest::secrets::RowName);

}  // namespace
