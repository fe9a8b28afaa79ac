// Connection facade: enumeration by COS type, connecting through the Core the
// registry picks with roll-back on every failure, disconnecting, the table
// queries and the disk-name helpers.
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSFactory.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/DeviceIo/SerialComm_Internal.h"
#include "COSAPI/device/DevAPI.h"
#include "COSAPI/fingerprint/FPAPI.h"
#include "fake_transport.h"
#include "fake_tty.h"
#include "sim_pty_fixture.h"
#include "simmodule/pty_pair.h"
#include "simmodule/sim_module.h"

namespace {

using qvtest::FakeTransport;

// Builds a zeroed element; strncpy stops one byte short of the field, so devName always ends in a
// NUL, even when the name is truncated.
_COSAPI_ENUM_ELEMENT Element(_COSAPI_COSTYPE cosType, const std::string& name) {
    _COSAPI_ENUM_ELEMENT e;
    std::memset(&e, 0, sizeof(e));
    e.cosType = cosType;
    std::strncpy(e.devName, name.c_str(), sizeof(e.devName) - 1);
    return e;
}

// Descriptors of this process open on the file behind path.
int OpenDescriptorsOn(const std::string& path) {
    char target[PATH_MAX];
    // readlink writes no terminator, so n is used as the length; a result of 0 or -1 falls back to
    // path.
    ssize_t n = readlink(path.c_str(), target, sizeof(target) - 1);
    std::string real = n > 0 ? std::string(target, static_cast<size_t>(n)) : path;
    if (!real.empty() && real[0] != '/') real = path;
    int count = 0;
    for (int fd = 0; fd < 1024; fd++) {
        char link[64];
        snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
        n = readlink(link, target, sizeof(target) - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == real) count++;
    }
    return count;
}

// mkdtemp replaces the XXXXXX in place; the result ends in a slash so that names can be appended,
// and is empty if creation failed.
std::string MakeTempDir() {
    char tmpl[] = "/tmp/qv_cosapi_XXXXXX";
    char* d = mkdtemp(tmpl);
    return d ? std::string(d) + "/" : std::string();
}

// Serial enumeration pointed at a private sysfs/dev tree (empty unless ports are added).
class SerialRoots {
public:
    // Creates sys/ and dev/ under a fresh temporary directory and points serial enumeration at
    // them, so only ports added through AddPort are found.
    SerialRoots() {
        m_base = MakeTempDir();
        mkdir((m_base + "sys").c_str(), 0755);
        mkdir((m_base + "dev").c_str(), 0755);
        SerialComm_Inner_SetEnumRoots((m_base + "sys/").c_str(), (m_base + "dev/").c_str());
    }
    // The enumeration roots are reset to their defaults before the tree is removed; a failing rm
    // is reported as a test failure.
    ~SerialRoots() {
        SerialComm_Inner_SetEnumRoots(nullptr, nullptr);
        std::string cmd = "rm -rf '" + m_base + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
    }
    // A port of a non-legacy driver whose node points at target; returns its path.
    std::string AddPort(const std::string& name, const std::string& target) {
        qvtest::AddSysTtyPort(m_base + "sys/", name);
        std::string node = m_base + "dev/" + name;
        // The dev node is a symlink to target, so enumeration reports the node's path, not the
        // target's.
        EXPECT_EQ(symlink(target.c_str(), node.c_str()), 0);
        return node;
    }

private:
    std::string m_base;
};

// ---- enumeration ---------------------------------------------------------------

TEST(COSAPIEnum, NoDeviceAnswersZero) {
    SerialRoots roots;
    // Preset to a nonzero value so that the zero seen afterwards must have been written by the
    // call.
    uint64_t count = 99;
    EXPECT_EQ(COSAPI_EnumDevice(nullptr, nullptr, &count), COSRet::OK);
    EXPECT_EQ(count, 0u);
    _COSAPI_ENUM_ELEMENT e[2];
    count = 2;
    EXPECT_EQ(COSAPI_EnumDevice(nullptr, e, &count), COSRet::OK);
    EXPECT_EQ(count, 0u);
    // A list with no count pointer is refused, even though nothing would have been written.
    EXPECT_EQ(COSAPI_EnumDevice(nullptr, e, nullptr), COSRet::ARGUMENTBAD);
}

TEST(COSAPIEnum, OneElementPerCOSTypeOfEachDevice) {
    SerialRoots roots;
    FakeTransport a(54, {"a0", "a1"});  // 63, 62, 208
    FakeTransport b(49, {"b0"});        // 57, 58
    ASSERT_EQ(a.registerResult(), DevIoRet::OK);
    ASSERT_EQ(b.registerResult(), DevIoRet::OK);
    struct Want {
        _COSAPI_COSTYPE cos;
        const char* name;
    };
    // Elements come device by device in registration order, and within each name in the order of
    // that device type's COS-type list: three types for each name of a, two for b.
    const std::vector<Want> want = {{63, "a0"}, {62, "a0"},  {208, "a0"}, {63, "a1"},
                                    {62, "a1"}, {208, "a1"}, {57, "b0"},  {58, "b0"}};

    uint64_t count = 0;
    ASSERT_EQ(COSAPI_EnumDevice(nullptr, nullptr, &count), COSRet::OK);
    EXPECT_EQ(count, want.size());

    std::vector<_COSAPI_ENUM_ELEMENT> els(want.size() + 1);
    // Filled with 0x5A so that any byte the call writes stands out against the copy kept in
    // untouched.
    for (auto& e : els) std::memset(&e, 0x5A, sizeof(e));
    const _COSAPI_ENUM_ELEMENT untouched = els[0];

    // One element short: the call fails, reports the full count needed (8), and writes no element
    // at all.
    count = want.size() - 1;
    EXPECT_EQ(COSAPI_EnumDevice(nullptr, els.data(), &count), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(count, want.size());
    for (const auto& e : els) EXPECT_EQ(std::memcmp(&e, &untouched, sizeof(e)), 0) << "nothing written";

    // Room for 9 gets 8 elements; the ninth must keep its fill pattern.
    count = els.size();
    ASSERT_EQ(COSAPI_EnumDevice(nullptr, els.data(), &count), COSRet::OK);
    ASSERT_EQ(count, want.size());
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(els[i].cosType, want[i].cos) << i;
        EXPECT_STREQ(els[i].devName, want[i].name) << i;
        // The whole name field is copied: NUL-padded.
        EXPECT_EQ(els[i].devName[sizeof(els[i].devName) - 1], '\0');
    }
    EXPECT_EQ(std::memcmp(&els.back(), &untouched, sizeof(untouched)), 0) << "nothing past the elements";
}

TEST(COSAPIEnum, DeviceTypeWithoutListEndsTheEnumeration) {
    SerialRoots roots;
    FakeTransport a(54, {"a0"});
    FakeTransport b(51, {"b0"});  // device type 51 has no COS types
    uint64_t count = 77;
    // One device type without COS types fails the whole enumeration, and the count keeps its
    // preset value of 77.
    EXPECT_EQ(COSAPI_EnumDevice(nullptr, nullptr, &count), COSRet::DEV_TYPE_UNSUPPORT);
    EXPECT_EQ(count, 77u);
}

TEST(COSAPIEnum, SerialPortGivesEveryCOSTypeOfTheSerialDeviceType) {
    qvtest::PtyPair pty;
    std::string why;
    ASSERT_TRUE(pty.Open(&why)) << why;
    SerialRoots roots;
    // The port's dev node links to the pty slave, giving enumeration a real terminal to find.
    std::string path = roots.AddPort("ttyQV7", pty.slavePath());

    _COSAPI_COSTYPE serial[COSAPI_MAX_COSTYPES_PER_DEVTYPE];
    uint32_t n = COSAPI_MAX_COSTYPES_PER_DEVTYPE;
    ASSERT_EQ(COSAPI_COSTypesFromDevType(DEV_DEVTYPE_SERIAL, serial, &n), COSRet::OK);
    ASSERT_EQ(n, 22u);

    std::vector<_COSAPI_ENUM_ELEMENT> els(30);
    uint64_t count = els.size();
    // The single serial port yields one element per serial COS type, in table order, each naming
    // the dev node path instead of the pty it links to.
    ASSERT_EQ(COSAPI_EnumDevice(nullptr, els.data(), &count), COSRet::OK);
    ASSERT_EQ(count, 22u);
    for (uint32_t i = 0; i < n; i++) {
        EXPECT_EQ(els[i].cosType, serial[i]) << i;
        EXPECT_EQ(path, els[i].devName) << i;
    }
}

// ---- connecting ----------------------------------------------------------------

TEST(COSAPIConnect, Arguments) {
    _COSAPI_ENUM_ELEMENT e = Element(20, "/nonexistent/tty");
    // The out handle is preset to a non-null marker so that a write by the call would show.
    _COSAPIContext* ctx = reinterpret_cast<_COSAPIContext*>(0x1);
    EXPECT_EQ(COSAPI_Connect(nullptr, nullptr, &ctx), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSAPI_Connect(&e, nullptr, nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(ctx, reinterpret_cast<_COSAPIContext*>(0x1));
}

TEST(COSAPIConnect, COSTypeWithoutDeviceTypeOpensNothing) {
    // None of these COS types, including the all-ones value, maps to a device type, so the call
    // returns DEV_TYPE_UNSUPPORT without touching the out handle.
    for (_COSAPI_COSTYPE cos : {2u, 28u, 49u, 228u, 253u, 0xFFFFFFFFu}) {
        _COSAPI_ENUM_ELEMENT e = Element(cos, "fake0");
        _COSAPIContext* ctx = reinterpret_cast<_COSAPIContext*>(0x1);
        EXPECT_EQ(COSAPI_Connect(&e, nullptr, &ctx), COSRet::DEV_TYPE_UNSUPPORT) << cos;
        EXPECT_EQ(ctx, reinterpret_cast<_COSAPIContext*>(0x1));
    }
}

// The device is opened with a copy of the caller's settings, then closed again
// because the COS type cannot be built.
TEST(COSAPIConnect, COSTypeWithoutCoreClosesTheDevice) {
    struct Case {
        _COSAPI_COSTYPE cos;
        _DEV_DEVTYPE dev;
        uint32_t ret;
    };
    // Each pair is a COS type and the device type its transport registers; the device opens, then
    // closes again, and the result is NOT_SUPPORTED.
    for (const Case& c : {Case{57, 49, COSRet::NOT_SUPPORTED}, Case{73, 63, COSRet::NOT_SUPPORTED},
                          Case{3, 7, COSRet::NOT_SUPPORTED}, Case{173, 106, COSRet::NOT_SUPPORTED}}) {
        SCOPED_TRACE(c.cos);
        FakeTransport fake(c.dev, {"dev0"});
        _COSAPI_ENUM_ELEMENT e = Element(c.cos, "dev0");
        _cosDeviceContext settings;
        std::memset(&settings, 0, sizeof(settings));
        // Distinct values in three fields show that the transport received the caller's settings
        // unchanged.
        settings.direction = 2;
        settings.timeoutFlag = 1;
        settings.timeoutMs = 4321;
        _COSAPIContext* ctx = reinterpret_cast<_COSAPIContext*>(0x1);
        EXPECT_EQ(COSAPI_Connect(&e, &settings, &ctx), c.ret);
        EXPECT_EQ(ctx, reinterpret_cast<_COSAPIContext*>(0x1));
        std::vector<FakeTransport::Transfer> t = fake.Transfers();
        // Exactly two transfers, a connect then a disconnect, and no connection left open.
        ASSERT_EQ(t.size(), 2u);
        EXPECT_EQ(t[0].kind, FakeTransport::Kind::Connect);
        EXPECT_EQ(t[0].device, "dev0");
        EXPECT_EQ(t[0].direction, 2u);
        EXPECT_EQ(t[0].timeoutFlag, 1u);
        EXPECT_EQ(t[0].timeoutMs, 4321u);
        EXPECT_EQ(t[1].kind, FakeTransport::Kind::DisConnect);
        EXPECT_EQ(fake.OpenConnections(), 0u);
    }
}

TEST(COSAPIConnect, NullSettingsAreZeros) {
    FakeTransport fake(49, {"dev0"});
    _COSAPI_ENUM_ELEMENT e = Element(57, "dev0");
    _COSAPIContext* ctx = nullptr;
    // With null settings the transport still receives settings, all three of whose fields are
    // zero.
    EXPECT_EQ(COSAPI_Connect(&e, nullptr, &ctx), COSRet::NOT_SUPPORTED);
    std::vector<FakeTransport::Transfer> t = fake.Transfers();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t[0].direction, 0u);
    EXPECT_EQ(t[0].timeoutFlag, 0u);
    EXPECT_EQ(t[0].timeoutMs, 0u);
}

TEST(COSAPIConnect, OpenFailureIsConverted) {
    FakeTransport fake(49, {"dev0"});
    // A DevIoRet connect failure comes back as the matching COSRet code, the out handle stays null
    // and nothing stays open.
    fake.FailNextConnect(DevIoRet::CONNECT_FAIL);
    _COSAPI_ENUM_ELEMENT e = Element(57, "dev0");
    _COSAPIContext* ctx = nullptr;
    EXPECT_EQ(COSAPI_Connect(&e, nullptr, &ctx), COSRet::CONNECT_FAIL);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(fake.OpenConnections(), 0u);
}

// Roll-back on the serial module: initdevice fails, the port is closed and
// every object freed (the sanitizer build checks for leaks); the same element
// connects on the next try.
class SerialConnect : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(sim.Start(qvtest::sim::Options(), &why)) << why;
        // The handler reads failIV at each request, so a test can switch the failure on and off
        // between connects.
        sim.SetHandler(qvtest::sim::CMD_GET_IV, [this](qvtest::sim::State& s, const qvtest::sim::Request&) {
            if (failIV) return qvtest::sim::Reply::Status(qvtest::sim::STATUS_COMMAND_INVALID);
            return qvtest::sim::Reply::Ok(s.iv);
        });
        element = Element(20, sim.SlavePath());
        settings = qvtest::SerialModuleSettings();
        // Taken after the simulator has started, so descriptors that the simulator itself holds on
        // the slave are part of the baseline.
        baseline = OpenDescriptorsOn(sim.SlavePath());
    }
    void TearDown() override { sim.Stop(); }

    qvtest::sim::SimModule sim;
    bool failIV = false;
    _COSAPI_ENUM_ELEMENT element;
    _cosDeviceContext settings;
    int baseline = 0;
};

TEST_F(SerialConnect, InitdeviceFailureClosesThePortAndFreesEverything) {
    failIV = true;
    _COSAPIContext* ctx = reinterpret_cast<_COSAPIContext*>(0x1);
    uint32_t ret = COSAPI_Connect(&element, &settings, &ctx);
    EXPECT_NE(ret, COSRet::OK);
    EXPECT_EQ(ctx, reinterpret_cast<_COSAPIContext*>(0x1)) << "out handle not written";
    EXPECT_EQ(OpenDescriptorsOn(sim.SlavePath()), baseline) << "port closed again";
    // At least one IV request shows that initialisation was reached before the failure.
    EXPECT_GE(sim.CountOf(qvtest::sim::CMD_GET_IV), 1u);

    failIV = false;
    ctx = nullptr;
    ASSERT_EQ(COSAPI_Connect(&element, &settings, &ctx), COSRet::OK);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->cosType, 20u);
    EXPECT_NE(ctx->hDev, nullptr);
    ASSERT_NE(ctx->instance, nullptr);
    EXPECT_NE(ctx->instance->m_pFPAPI, nullptr);
    // A live connection holds exactly one more descriptor on the slave, and the disconnect
    // releases it.
    EXPECT_EQ(OpenDescriptorsOn(sim.SlavePath()), baseline + 1);
    EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COSRet::OK);
    EXPECT_EQ(OpenDescriptorsOn(sim.SlavePath()), baseline);
}

TEST_F(SerialConnect, ContextAllocationFailureClosesThePort) {
    // Every allocation through the hook fails; the hook is reset right after the call so that
    // later calls allocate normally.
    COSAPI_Inner_SetAllocHook([](size_t) -> void* { return nullptr; });
    _COSAPIContext* ctx = nullptr;
    EXPECT_EQ(COSAPI_Connect(&element, &settings, &ctx), COSRet::HOST_MEMORY);
    COSAPI_Inner_SetAllocHook(nullptr);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(OpenDescriptorsOn(sim.SlavePath()), baseline);
    // The failing allocation comes before any request reaches the module.
    EXPECT_TRUE(sim.Requests().empty()) << "nothing sent before the objects exist";
}

TEST_F(SerialConnect, EnumerationScratchAllocationFailure) {
    COSAPI_Inner_SetAllocHook([](size_t) -> void* { return nullptr; });
    uint64_t count = 5;
    // Enumeration fails even with no list to fill, and the count keeps its preset value of 5.
    EXPECT_EQ(COSAPI_EnumDevice(nullptr, nullptr, &count), COSRet::HOST_MEMORY);
    COSAPI_Inner_SetAllocHook(nullptr);
    EXPECT_EQ(count, 5u);
}

TEST_F(SerialConnect, ModuleWithoutAuthObject) {
    _COSAPIContext* ctx = nullptr;
    ASSERT_EQ(COSAPI_Connect(&element, &settings, &ctx), COSRet::OK);
    const unsigned char pin[] = "123456";
    // On this COS type the PIN and SDCP calls answer NOT_SUPPORTED, and the loader call with zero
    // arguments is refused with ARGUMENTBAD.
    EXPECT_EQ(COSAPI_VerifyPIN(ctx, nullptr, 1, pin, 6), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_SDCP_ConnectSecure(ctx, nullptr, nullptr, nullptr), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_FPModule_ToLoader_V2(ctx, nullptr, 0, 0), COSRet::ARGUMENTBAD) << "mode 3 refused";
    EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COSRet::OK);
}

// ---- disconnecting ---------------------------------------------------------------

// The close is tried once; its failure is answered and the connection, with
// the device I/O handle the failed close kept, is freed all the same (the
// leak checker of the sanitizer build sees the handle). The transport is not
// called again.
TEST(COSAPIDisConnect, CloseFailureStillFreesTheConnection) {
    FakeTransport fake(60, {"dev0"});
    _DEVIO_ENUM_ELEMENT el = fake.Element("dev0");
    void* hDev = nullptr;
    // The device is opened directly through DeviceIo and wrapped with InitContext, so the
    // transport's failure can be injected at the close.
    ASSERT_EQ(DeviceIo_Connect_Ex(&el, nullptr, &hDev), DevIoRet::OK);
    _COSAPIContext* ctx = nullptr;
    ASSERT_EQ(COSAPI_Inner_InitContext(&ctx, hDev, 20), COSRet::OK);
    fake.FailNextDisConnect(DevIoRet::TIMEOUT);
    // The injected timeout comes back as DEV_TIMEOUT, after a single close attempt.
    EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COSRet::DEV_TIMEOUT);
    size_t closes = 0;
    for (const FakeTransport::Transfer& t : fake.Transfers()) closes += t.kind == FakeTransport::Kind::DisConnect;
    EXPECT_EQ(closes, 1u);
    // The transport still counts the connection as open, because its close failed.
    EXPECT_EQ(fake.OpenConnections(), 1u);
    EXPECT_EQ(COSAPI_DisConnect(nullptr, nullptr), COSRet::ARGUMENTBAD);
}

// Destructors have no other way to report, so each test points this at its own list and clears it
// at the end.
std::vector<std::string>* g_events = nullptr;

struct EventFP : FPAPI {
    ~EventFP() override { g_events->push_back("FPAPI deleted"); }
};

struct EventDev : DevAPI {
    uint32_t getSupportedDevInfo(unsigned int*) override { return 0; }
    uint32_t getDeviceInfo(void*, void*, unsigned int, _COSAPI_DevInfo*) override { return 0; }
    // Records the call, checks that the handle is the one HandMadeContext set and that the
    // settings arrive as a copy, and fails with COMMUNICATE_FAIL so that the test can see the
    // result passed back by DisConnect.
    uint32_t uninitdevice(void* h, void* c) override {
        g_events->push_back("uninitdevice");
        EXPECT_EQ(h, reinterpret_cast<void*>(0xD0D0));
        const _cosDeviceContext* copy = static_cast<const _cosDeviceContext*>(c);
        // With null settings a zeroed copy is expected, which the default expectTimeout of 0
        // matches.
        EXPECT_NE(copy, nullptr) << "a copy of the settings, zeros for none";
        if (copy != nullptr) {
            EXPECT_EQ(copy->timeoutMs, expectTimeout);
        }
        return COSRet::COMMUNICATE_FAIL;
    }
    ~EventDev() override { g_events->push_back("DevAPI deleted"); }
    uint64_t expectTimeout = 0;
};

// Builds the context with malloc in place of InitContext so the test decides which objects the
// instance holds; only hDev, instance and cosType are set.
_COSAPIContext* HandMadeContext(COSInstance* instance) {
    _COSAPIContext* ctx = static_cast<_COSAPIContext*>(malloc(sizeof(_COSAPIContext)));
    ctx->hDev = reinterpret_cast<void*>(0xD0D0);
    ctx->instance = instance;
    ctx->cosType = 20;
    return ctx;
}

// The fingerprint object (and any worker of it) is gone before the device is
// closed; the management object closes it and goes last.
TEST(COSAPIDisConnect, FamilyObjectsGoBeforeTheClose) {
    std::vector<std::string> events;
    g_events = &events;
    EventDev* dev = new EventDev();
    dev->expectTimeout = 250;
    // DevAPI goes in the second constructor slot and FPAPI in the fourth; every other slot is
    // null.
    COSInstance* instance = new COSInstance(nullptr, dev, nullptr, new EventFP(), nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    _cosDeviceContext settings;
    std::memset(&settings, 0, sizeof(settings));
    settings.timeoutMs = 250;
    EXPECT_EQ(COSAPI_DisConnect(HandMadeContext(instance), &settings), COSRet::COMMUNICATE_FAIL);
    // The FPAPI object is deleted first, then the device is uninitialised through DevAPI, which is
    // deleted last; the DevAPI result is what DisConnect returns.
    EXPECT_EQ(events, (std::vector<std::string>{"FPAPI deleted", "uninitdevice", "DevAPI deleted"}));

    events.clear();
    dev = new EventDev();
    instance = new COSInstance(nullptr, dev, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr);
    // Without an FPAPI object only the DevAPI steps run; null settings reach uninitdevice as a
    // zeroed copy.
    EXPECT_EQ(COSAPI_DisConnect(HandMadeContext(instance), nullptr), COSRet::COMMUNICATE_FAIL);
    EXPECT_EQ(events, (std::vector<std::string>{"uninitdevice", "DevAPI deleted"}));
    g_events = nullptr;
}

TEST(COSAPIDisConnect, WithoutManagementObjectStillFrees) {
    std::vector<std::string> events;
    g_events = &events;
    COSInstance* instance = new COSInstance(nullptr, nullptr, nullptr, new EventFP(), nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // With no DevAPI object DisConnect answers NOT_SUPPORTED, yet the FPAPI object is still
    // deleted.
    EXPECT_EQ(COSAPI_DisConnect(HandMadeContext(instance), nullptr), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(events, (std::vector<std::string>{"FPAPI deleted"}));
    // An instance pointer of null gives the same answer.
    EXPECT_EQ(COSAPI_DisConnect(HandMadeContext(nullptr), nullptr), COSRet::NOT_SUPPORTED);
    g_events = nullptr;
}

// ---- context helpers, table queries, configuration --------------------------------

TEST(COSAPIContextHelpers, InitAndFree) {
    EXPECT_EQ(COSAPI_Inner_InitContext(nullptr, nullptr, 20), COSRet::ARGUMENTBAD);
    _COSAPIContext* ctx = reinterpret_cast<_COSAPIContext*>(0x1);
    // COS type 18 cannot be built, so the out handle keeps its marker.
    EXPECT_EQ(COSAPI_Inner_InitContext(&ctx, nullptr, 18), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(ctx, reinterpret_cast<_COSAPIContext*>(0x1));
    // The handle is stored as given; a COS type 47 instance has a DevAPI object and no FPAPI
    // object.
    ASSERT_EQ(COSAPI_Inner_InitContext(&ctx, reinterpret_cast<void*>(0x77), 47), COSRet::OK);
    EXPECT_EQ(ctx->hDev, reinterpret_cast<void*>(0x77));
    EXPECT_EQ(ctx->cosType, 47u);
    ASSERT_NE(ctx->instance, nullptr);
    EXPECT_NE(ctx->instance->m_pDevAPI, nullptr);
    EXPECT_EQ(ctx->instance->m_pFPAPI, nullptr);
    EXPECT_EQ(COSAPI_Inner_FreeContext(ctx), COSRet::OK);
    EXPECT_EQ(COSAPI_Inner_FreeContext(nullptr), COSRet::ARGUMENTBAD);
}

TEST(COSAPITables, Queries) {
    _DEV_DEVTYPE dev = -1;
    EXPECT_EQ(COSAPI_DevTypeFromCOSType(20, &dev), COSRet::OK);
    EXPECT_EQ(dev, 20);
    dev = -1;
    EXPECT_EQ(COSAPI_DevTypeFromCOSType(228, &dev), COSRet::DEV_TYPE_UNSUPPORT);
    // On failure the out value keeps its preset of -1.
    EXPECT_EQ(dev, -1);
    EXPECT_EQ(COSAPI_DevTypeFromCOSType(20, nullptr), COSRet::ARGUMENTBAD);

    // The count is only written: a caller with room for the longest list
    // need not set it.
    _COSAPI_COSTYPE list[COSAPI_MAX_COSTYPES_PER_DEVTYPE];
    // Filled with 7 so that list[3] shows nothing is written past the three entries.
    std::fill(std::begin(list), std::end(list), 7u);
    // The presets 0, 2 and all-ones all give the same three entries, so the incoming value is not
    // read as a capacity.
    for (uint32_t preset : {0u, 2u, 0xFFFFFFFFu}) {
        uint32_t count = preset;
        EXPECT_EQ(COSAPI_COSTypesFromDevType(54, list, &count), COSRet::OK) << preset;
        EXPECT_EQ(count, 3u);
        EXPECT_EQ(list[0], 63u);
        EXPECT_EQ(list[1], 62u);
        EXPECT_EQ(list[2], 208u);
        EXPECT_EQ(list[3], 7u);
    }
    EXPECT_EQ(COSAPI_COSTypesFromDevType(54, list, nullptr), COSRet::ARGUMENTBAD);

    // Both a wide bit mask and zero are accepted.
    EXPECT_EQ(COSAPI_SetLibraryConfigure(0x1FF), COSRet::OK);
    EXPECT_EQ(COSAPI_SetLibraryConfigure(0), COSRet::OK);
}

// ---- disk names ---------------------------------------------------------------------

TEST(COSAPIDiskNames, DiskDeviceTypes) {
    const std::vector<int> disks = {17, 18, 19, 23, 24, 27, 31, 32, 33, 43, 50};
    // Sweeps -1 to 299; only the listed device types may report true.
    for (int t = -1; t < 300; t++) {
        bool want = std::find(disks.begin(), disks.end(), t) != disks.end();
        EXPECT_EQ(COSAPI_Inner_IsDiskDevice(t), want) << t;
    }
}

TEST(COSAPIDiskNames, Split) {
    char p1[16], p2[16], p3[16];
    size_t number = 0;
    // Fields are split on '&': p1 takes the second (vid_1234) and p2 the fourth (pid_5678); the
    // fifth gives number from its leading digits (12, the rest ignored); p3 takes the text after
    // '#'.
    ASSERT_EQ(COSAPI_Inner_GetDiskSeperateNames("usb&vid_1234&x&pid_5678&12tail#serial-9", p1, sizeof(p1), p2,
                                                sizeof(p2), p3, sizeof(p3), &number),
              COSRet::OK);
    EXPECT_STREQ(p1, "vid_1234");
    EXPECT_STREQ(p2, "pid_5678");
    EXPECT_STREQ(p3, "serial-9");
    EXPECT_EQ(number, 12u);

    // Empty fields fit one-byte buffers, which receive only the terminator; the number 0 is
    // accepted.
    ASSERT_EQ(COSAPI_Inner_GetDiskSeperateNames("&&&&0#", p1, 1, p2, 1, p3, 1, &number), COSRet::OK);
    EXPECT_STREQ(p1, "");
    EXPECT_STREQ(p3, "");
    EXPECT_EQ(number, 0u);

    struct Case {
        const char* name;
        uint32_t ret;
    };
    // Fewer than four '&' before the number, or no '#', fails parsing; a number not starting with
    // a digit, or empty, gives ARGUMENTBAD; a 16-character field does not fit a 16-byte buffer,
    // while 15 characters do.
    for (const Case& c : {Case{"no-amp#x", COSRet::DEVNAME_PARSE_FAIL}, Case{"a&b#c", COSRet::DEVNAME_PARSE_FAIL},
                          Case{"a&b&c&d#5", COSRet::DEVNAME_PARSE_FAIL}, Case{"a&b&c&d&5", COSRet::DEVNAME_PARSE_FAIL},
                          Case{"a&b&c&d&x5#e", COSRet::ARGUMENTBAD}, Case{"a&b&c&d&#e", COSRet::ARGUMENTBAD},
                          Case{"a&0123456789abcdef&c&d&5#e", COSRet::BUFFER_TOO_SMALL},
                          Case{"a&b&c&0123456789abcdef&5#e", COSRet::BUFFER_TOO_SMALL},
                          Case{"a&b&c&d&5#0123456789abcdef", COSRet::BUFFER_TOO_SMALL},
                          Case{"a&b&c&d&5#0123456789abcde", COSRet::OK}}) {
        EXPECT_EQ(COSAPI_Inner_GetDiskSeperateNames(c.name, p1, sizeof(p1), p2, sizeof(p2), p3, sizeof(p3), &number),
                  c.ret)
            << c.name;
    }
    EXPECT_EQ(COSAPI_Inner_GetDiskSeperateNames(nullptr, p1, 1, p2, 1, p3, 1, &number), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSAPI_Inner_GetDiskSeperateNames("a&b&c&d&5#e", nullptr, 1, p2, 1, p3, 1, &number), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSAPI_Inner_GetDiskSeperateNames("a&b&c&d&5#e", p1, 1, p2, 1, p3, 1, nullptr), COSRet::ARGUMENTBAD);
}

TEST(COSAPIDiskNames, SplitReadsNoFurtherThanTheNameField) {
    std::vector<char> name(COSAPI_DEVNAME_LEN + 64, 'z');
    // The ten-character prefix is followed by 'z' up to past the name field, so the only NUL lies
    // beyond COSAPI_DEVNAME_LEN.
    std::memcpy(name.data(), "a&b&c&d&5#", 10);  // the rest has no NUL within the field
    name.back() = '\0';
    char p1[8], p2[8], p3[600];
    size_t number = 0;
    ASSERT_EQ(COSAPI_Inner_GetDiskSeperateNames(name.data(), p1, sizeof(p1), p2, sizeof(p2), p3, sizeof(p3), &number),
              COSRet::OK);
    // p3 stops at the field's end: DEVNAME_LEN bytes minus the 10-byte prefix; the OK result shows
    // that p3 had room for them.
    EXPECT_EQ(std::strlen(p3), COSAPI_DEVNAME_LEN - 10);
}

TEST(COSAPIDiskNames, NeedUpdate) {
    struct Case {
        const char* oldName;
        const char* newName;
        bool same;
        bool newer;
    };
    // same compares the second and fourth fields and the text after '#', ignoring the first and
    // third; newer is true only when the names are the same and the new number is greater (3 to 4
    // yes, 4 to 4 and 5 to 4 no).
    for (const Case& c :
         {Case{"x&A&x&B&3#C", "y&A&y&B&4#C", true, true}, Case{"x&A&x&B&4#C", "x&A&x&B&4#C", true, false},
          Case{"x&A&x&B&5#C", "x&A&x&B&4#C", true, false}, Case{"x&A&x&B&3#C", "x&A&x&B2&4#C", false, false},
          Case{"x&A&x&B&3#C", "x&A&x&B&4#D", false, false}, Case{"x&A&x&B&3#C", "x&Z&x&B&4#C", false, false}}) {
        // Both outputs are preset to the wrong answer, so a result is seen only if the call writes
        // it.
        bool same = !c.same;
        bool newer = !c.newer;
        ASSERT_EQ(QX_COSAPI_Inner_IsDiskNameNeedUpdate(c.oldName, c.newName, &same, &newer), COSRet::OK);
        EXPECT_EQ(same, c.same) << c.oldName << " " << c.newName;
        EXPECT_EQ(newer, c.newer) << c.oldName << " " << c.newName;
    }
    bool same = false;
    bool newer = false;
    // An unparsable old name fails parsing, an empty number in the new name gives ARGUMENTBAD, and
    // a null name or output pointer is refused.
    EXPECT_EQ(QX_COSAPI_Inner_IsDiskNameNeedUpdate("bad", "x&A&x&B&4#C", &same, &newer), COSRet::DEVNAME_PARSE_FAIL);
    EXPECT_EQ(QX_COSAPI_Inner_IsDiskNameNeedUpdate("x&A&x&B&4#C", "x&A&x&B&#C", &same, &newer), COSRet::ARGUMENTBAD);
    EXPECT_EQ(QX_COSAPI_Inner_IsDiskNameNeedUpdate(nullptr, "a", &same, &newer), COSRet::ARGUMENTBAD);
    EXPECT_EQ(QX_COSAPI_Inner_IsDiskNameNeedUpdate("a", "a", &same, nullptr), COSRet::ARGUMENTBAD);
}

}  // namespace
