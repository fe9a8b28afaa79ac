// End to end through the facade only, on the simulated module behind a fake
// serial port in a private mount namespace: enumerate, connect as the module,
// read its information, enroll, verify, list, delete, abort, disconnect; then
// switch it to its loader and load images under the two loader COS types.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSCommon.h"
#include "fake_tty.h"
#include "fp_poll.h"
#include "namespace_util.h"
#include "sim_pty_fixture.h"
#include "simmodule/dev_commands.h"
#include "simmodule/fp_commands.h"
#include "simmodule/loader.h"
#include "simmodule/sim_module.h"

namespace {

namespace sim = qvtest::sim;
using qvtest::Bytes;

// The path the simulated module is started on (options.linkPath), and the device name that every
// enumerated element is expected to carry.
const char kPort[] = "/dev/ttyQV0";

// The enumerated element of one COS type.
_COSAPI_ENUM_ELEMENT EnumeratedElement(_COSAPI_COSTYPE cosType) {
    // COSAPI_EnumDevice is called twice. The first call passes a null array to learn the count,
    // and the second fills an array of exactly that size.
    uint64_t count = 0;
    EXPECT_EQ(COSAPI_EnumDevice(nullptr, nullptr, &count), COSRet::OK);
    std::vector<_COSAPI_ENUM_ELEMENT> els(count);
    EXPECT_EQ(COSAPI_EnumDevice(nullptr, els.data(), &count), COSRet::OK);
    for (const _COSAPI_ENUM_ELEMENT& e : els)
        if (e.cosType == cosType) return e;
    // No element matched, so a non-fatal failure is recorded and a zeroed element is returned so
    // the caller can continue.
    ADD_FAILURE() << "COS type " << cosType << " not enumerated";
    return _COSAPI_ENUM_ELEMENT{};
}

// Deterministic test bytes: byte i is seed + 13*i + i/257, taken modulo 256. For example, with
// seed 1, i=0 gives 1, i=1 gives 14, and i=257 gives 1+3341+1=3343, which is 15 after wrapping.
Bytes LoaderPattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(seed + i * 13 + i / 257);
    return b;
}

// This is a one-shot SHA-256 through the EVP interface, and n receives the digest length, 32.
Bytes Sha256(const Bytes& data) {
    unsigned char out[32];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, EVP_sha256(), nullptr);
    return Bytes(out, out + n);
}

// Builds a record with a seven-byte header: 0xE0, the instruction byte, three zero bytes, then the
// data length low byte first. Only the low 16 bits of the length are kept. For example, 4000
// (0x0FA0) is written as A0 0F.
Bytes LoaderRecord(uint8_t ins, const Bytes& data) {
    Bytes cmd = {
        0xE0, ins, 0x00, 0x00, 0x00, static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8)};
    cmd.insert(cmd.end(), data.begin(), data.end());
    return cmd;
}

// A progress callback whose user pointer must be a std::vector<unsigned long>. It appends each
// reported percentage in call order.
void RecordProgress(void* user, unsigned long percent) {
    static_cast<std::vector<unsigned long>*>(user)->push_back(percent);
}

// The fake tty is mounted before the module starts. The loader, the device commands and the
// fingerprint model are all attached to the module before Start, which publishes it at kPort.
void ModuleSession() {
    qvtest::MountFakeTty();
    sim::SimModule module;
    sim::SimLoader loader(module);
    sim::DevCommands dev(module, &loader);
    std::shared_ptr<sim::FpModel> model = sim::FpModel::InstallIn(module);
    sim::Options options;
    options.linkPath = kPort;
    std::string why;
    ASSERT_TRUE(module.Start(options, &why)) << why;

    // Enumeration: the port once per COS type of the serial device type.
    uint64_t count = 0;
    ASSERT_EQ(COSAPI_EnumDevice(nullptr, nullptr, &count), COSRet::OK);
    // All 22 elements name the same port, one per COS type of the serial device type.
    ASSERT_EQ(count, 22u);
    std::vector<_COSAPI_ENUM_ELEMENT> els(count);
    ASSERT_EQ(COSAPI_EnumDevice(nullptr, els.data(), &count), COSRet::OK);
    for (const _COSAPI_ENUM_ELEMENT& e : els) EXPECT_STREQ(e.devName, kPort);
    // The first element, COS type 20, is the one used to connect as the module.
    EXPECT_EQ(els[0].cosType, 20u);

    _cosDeviceContext settings = qvtest::SerialModuleSettings();
    _COSAPIContext* ctx = nullptr;
    ASSERT_EQ(COSAPI_Connect(&els[0], &settings, &ctx), COSRet::OK);
    ASSERT_NE(ctx, nullptr);

    // Device information.
    _COSAPI_DevInfo info;
    // The flags select which fields of info GetDeviceInfo fills. Only these fields are compared
    // below.
    const uint32_t flags = COSAPI_DEVINFO_COSTYPE | COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_FPCAPACITY |
                           COSAPI_DEVINFO_FPSTARTINDEX | COSAPI_DEVINFO_MODULEVERSION;
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, flags, &info), COSRet::OK);
    EXPECT_EQ(info.bCOSType, 20);
    // Returning s by value takes a copy of the simulator state, which is then compared outside
    // WithState.
    sim::State state = module.WithState([](sim::State& s) { return s; });
    EXPECT_EQ(info.ulMaxFPCount, state.capacity);
    EXPECT_EQ(info.ulFPStartIndex, state.startIndex);
    EXPECT_EQ(std::memcmp(info.pbSerialNumber, state.serial.data(), sizeof(info.pbSerialNumber)), 0);
    EXPECT_STREQ(info.szModuleVersion, "QVSIM-FW-1.00");

    // Enroll slot 5 with three presses of finger 7.
    ASSERT_EQ(COSAPI_AbortFP(ctx, nullptr), COSRet::OK);
    // A redundant press sits between the first and second presses of finger 7, in addition to the
    // three presses the enrollment asks for.
    model->AddPresses(
        {sim::Press::Finger(7), sim::Press::Of(sim::Press::Redundant), sim::Press::Finger(7), sim::Press::Finger(7)});
    _COSAPI_EnrollFPMessage enroll;
    COSAPI_InitEnrollFPMessage(&enroll);
    COSAPI_InitFPRecord_Index(&enroll.record, 5);
    enroll.pressCount = 3;
    ASSERT_EQ(COSAPI_EnrollFP(ctx, nullptr, &enroll), COSRet::OK);
    _COSAPI_FPRecord created;
    COSAPI_InitFPRecord(&created);
    // The enrollment state is polled until it finishes, and created receives the record the module
    // reports.
    EXPECT_EQ(qvtest::PollUntilDone([&] { return COSAPI_GetEnrollFPState(ctx, nullptr, &created); }), COSRet::OK);
    EXPECT_EQ(created.type, COSAPI_FPDATA_INDEX);
    EXPECT_EQ(created.index, 5u);
    EXPECT_EQ(model->Slots().count(5), 1u);

    // Verify it.
    model->AddPress(sim::Press::Finger(7));
    _COSAPI_VerifyFPMessage verify;
    COSAPI_InitVerifyFPMessage(&verify);
    verify.mode = COSAPI_VERIFY_ONE;
    COSAPI_InitFPRecord_Index(&verify.record, 5);
    ASSERT_EQ(COSAPI_AbortFP(ctx, nullptr), COSRet::OK);
    ASSERT_EQ(COSAPI_VerifyFP(ctx, nullptr, &verify), COSRet::OK);
    _COSAPI_VerifyFPResult result;
    COSAPI_InitVerifyFPResult(&result);
    // The result record type is set to index before polling. results is in/out: it goes in as the
    // room for one result and comes out as the number returned.
    result.record.type = COSAPI_FPDATA_INDEX;
    uint64_t results = 1;
    EXPECT_EQ(qvtest::PollUntilDone([&] { return COSAPI_GetVerifyFPState(ctx, nullptr, &result, &results); }),
              COSRet::OK);
    EXPECT_EQ(results, 1u);
    EXPECT_EQ(result.record.index, 5u);

    // A finger that is not enrolled.
    model->AddPress(sim::Press::Finger(8));
    ASSERT_EQ(COSAPI_VerifyFP(ctx, nullptr, &verify), COSRet::OK);
    EXPECT_EQ(qvtest::PollUntilDone([&] { return COSAPI_GetVerifyFPState(ctx, nullptr, &result, &results); }),
              COSRet::DEV_FP_COMMON_ERROR);

    // List, delete, list again.
    _COSAPI_FPRecord* list = nullptr;
    ASSERT_EQ(COSAPI_NewFPRecord(4, &list), COSRet::OK);
    // listed is in/out: it goes in as the capacity of list and comes out as the number of records
    // filled. It must therefore be reset to 4 before every call.
    uint64_t listed = 4;
    ASSERT_EQ(COSAPI_GetFPList(ctx, nullptr, list, &listed), COSRet::OK);
    ASSERT_EQ(listed, 1u);
    EXPECT_EQ(list[0].index, 5u);
    ASSERT_EQ(COSAPI_DeleteFP(ctx, nullptr, list, 1), COSRet::OK);
    listed = 4;
    ASSERT_EQ(COSAPI_GetFPList(ctx, nullptr, list, &listed), COSRet::OK);
    EXPECT_EQ(listed, 0u);
    EXPECT_TRUE(model->Slots().empty());
    // The record array is freed with the same count it was allocated with.
    COSAPI_DeleteFPRecord(list, 4);

    // Abort an enrollment in progress.
    ASSERT_EQ(COSAPI_EnrollFP(ctx, nullptr, &enroll), COSRet::OK);
    EXPECT_EQ(COSAPI_GetEnrollFPState(ctx, nullptr, &created), COSRet::DEV_WAITING);
    size_t aborts = module.CountOf(sim::CMD_ABORT);
    EXPECT_EQ(COSAPI_AbortFP(ctx, nullptr), COSRet::OK);
    EXPECT_EQ(module.CountOf(sim::CMD_ABORT), aborts + 1);
    // PIN verification is reported as not supported on this connection.
    EXPECT_EQ(COSAPI_VerifyPIN(ctx, nullptr, 1, reinterpret_cast<const unsigned char*>("1234"), 4),
              COSRet::NOT_SUPPORTED);

    // The enroll, verify and result structures are freed only after the disconnect.
    EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COSRet::OK);
    COSAPI_FreeEnrollFPMessage(&enroll);
    COSAPI_FreeVerifyFPMessage(&verify);
    COSAPI_FreeVerifyFPResult(&result);
    module.Stop();
}

TEST(COSAPIEndToEnd, ModuleThroughTheFacade) {
    // The session runs in a private mount namespace so the fake tty mount stays out of the host.
    // Failures are reported through why.
    QV_REQUIRE_MOUNT_NAMESPACE();
    std::string why;
    EXPECT_TRUE(qvtest::RunInPrivateMountNamespace(ModuleSession, &why)) << why;
}

// Unlike the module session, no fingerprint model is installed. Only the loader path is used.
void LoaderSession() {
    qvtest::MountFakeTty();
    sim::SimModule module;
    sim::SimLoader loader(module);
    sim::DevCommands dev(module, &loader);
    sim::Options options;
    options.linkPath = kPort;
    std::string why;
    ASSERT_TRUE(module.Start(options, &why)) << why;
    _cosDeviceContext settings = qvtest::SerialModuleSettings();

    // The module goes into its loader.
    _COSAPI_ENUM_ELEMENT moduleEl = EnumeratedElement(20);
    _COSAPIContext* ctx = nullptr;
    ASSERT_EQ(COSAPI_Connect(&moduleEl, &settings, &ctx), COSRet::OK);
    ASSERT_EQ(COSAPI_FPModule_ToLoader(ctx, nullptr, 0, 0), COSRet::OK);
    ASSERT_TRUE(qvtest::WaitFor([&] { return loader.Get().active; }));
    EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COSRet::OK);

    // A record-stream image under COS type 32.
    std::vector<Bytes> parts = {LoaderPattern(300, 1), LoaderPattern(4000, 2)};
    Bytes image;
    Bytes all;
    for (const Bytes& p : parts) {
        Bytes r = LoaderRecord(0x01, p);
        image.insert(image.end(), r.begin(), r.end());
        all.insert(all.end(), p.begin(), p.end());
    }
    Bytes closing = Sha256(all);
    closing.push_back(0x05);
    Bytes last = LoaderRecord(0x03, closing);
    image.insert(image.end(), last.begin(), last.end());

    _COSAPI_ENUM_ELEMENT recordEl = EnumeratedElement(32);
    ASSERT_EQ(COSAPI_Connect(&recordEl, &settings, &ctx), COSRet::OK);
    std::vector<unsigned long> progress;
    ASSERT_EQ(COSAPI_FPModule_UpdateCOS(ctx, nullptr, image.data(), image.size(), &RecordProgress, &progress),
              COSRet::OK);
    EXPECT_TRUE(loader.Get().verified);
    // The loader keeps the record payloads without their headers, so they must equal the
    // concatenation of the parts.
    EXPECT_EQ(loader.Get().recordData, all);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100u);
    _COSAPI_DevInfo info;
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, COSAPI_DEVINFO_COSTYPE | COSAPI_DEVINFO_COSVERSION, &info),
              COSRet::OK);
    EXPECT_EQ(info.bCOSType, 32);
    EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COSRet::OK);

    // Encrypted blocks under COS type 227.
    Bytes blocks = LoaderPattern(5000, 7);
    _COSAPI_ENUM_ELEMENT blockEl = EnumeratedElement(227);
    ASSERT_EQ(COSAPI_Connect(&blockEl, &settings, &ctx), COSRet::OK);
    progress.clear();
    ASSERT_EQ(COSAPI_FPModule_UpdateCOS(ctx, nullptr, blocks.data(), blocks.size(), &RecordProgress, &progress),
              COSRet::OK);
    EXPECT_TRUE(loader.Get().verified);
    EXPECT_EQ(loader.Get().image, blocks);
    // The callback must be called exactly three times, with these percentages.
    EXPECT_EQ(progress, (std::vector<unsigned long>{0, 81, 100}));
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, COSAPI_DEVINFO_MODULEVERSION, &info), COSRet::OK);
    // After the load the module version reads 2.00, where the module session read 1.00.
    EXPECT_STREQ(info.szModuleVersion, "QVSIM-FW-2.00");
    EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COSRet::OK);
    module.Stop();
}

TEST(COSAPIEndToEnd, LoaderImagesThroughTheFacade) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    std::string why;
    EXPECT_TRUE(qvtest::RunInPrivateMountNamespace(LoaderSession, &why)) << why;
}

}  // namespace
