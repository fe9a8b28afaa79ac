/*
 * Drives the DeviceIo dispatch layer through FakeTransport, a scripted transport registered as a
 * user device type, and through hand-made function tables. Enumeration tests count against the
 * devices the other registered transports already report, so results are checked as a baseline
 * plus the fake's names. Connection tests follow a handle from Connect through SendCmd and Reset
 * to DisConnect, then read back in order the calls the fake recorded. Other tests cover the
 * user-type registry's add, replace, lookup and delete, its 96 slots, and how CommUtil return
 * codes map to DevIo codes.
 */
#include "COSAPI/DeviceIo/DeviceIo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_transport.h"

namespace {

using qvtest::FakeTransport;
using Bytes = std::vector<unsigned char>;

// Device type for the fake in most tests; kFakeType + 1 gives a second one.
constexpr _DEV_DEVTYPE kFakeType = 77;

// Number of devices that the other registered transports list (the serial
// ports of this machine, when the serial transport is there).
uint32_t BaselineCount() {
    // A null element array asks only for the total. Taken before a fake is built, this total is
    // also the index where the fake's devices start in the array.
    uint32_t count = 0;
    EXPECT_EQ(DevIoRet::OK, DeviceIo_EnumDevice_Ex(nullptr, nullptr, &count));
    return count;
}

std::vector<std::string> NamesOfType(const std::vector<_DEVIO_ENUM_ELEMENT>& elements, uint32_t n, _DEV_DEVTYPE type) {
    std::vector<std::string> names;
    // Stops at both n and the array size, so a count that reports more devices than were stored
    // never reads past the array.
    for (uint32_t i = 0; i < n && i < elements.size(); i++)
        if (elements[i].devType == static_cast<uint32_t>(type)) names.push_back(elements[i].devName);
    return names;
}

TEST(DeviceIoEnumTest, NullArrayOnlyCounts) {
    const uint32_t base = BaselineCount();
    FakeTransport fake(kFakeType, {"fk/a", "fk/b", "fk/c"});
    ASSERT_EQ(0u, fake.registerResult());
    uint32_t count = 0;
    EXPECT_EQ(DevIoRet::OK, DeviceIo_EnumDevice_Ex(nullptr, nullptr, &count));
    // The three fake names add to the baseline. With a null count pointer nothing can be returned,
    // so the call is refused.
    EXPECT_EQ(base + 3, count);
    EXPECT_EQ(DevIoRet::ARGUMENTBAD, DeviceIo_EnumDevice_Ex(nullptr, nullptr, nullptr));
}

TEST(DeviceIoEnumTest, ElementsCarryTypeAndZeroFilledName) {
    const uint32_t base = BaselineCount();
    FakeTransport fake(kFakeType, {"fk/a", "fk/b"});
    std::vector<_DEVIO_ENUM_ELEMENT> elements(base + 4);
    // The 0xEE fill marks bytes the call did not write. The array has two spare slots beyond the
    // base + 2 devices, and count is lowered to the number filled.
    memset(elements.data(), 0xEE, elements.size() * sizeof(elements[0]));
    uint32_t count = static_cast<uint32_t>(elements.size());
    ASSERT_EQ(DevIoRet::OK, DeviceIo_EnumDevice_Ex(nullptr, elements.data(), &count));
    ASSERT_EQ(base + 2, count);
    EXPECT_EQ((std::vector<std::string>{"fk/a", "fk/b"}), NamesOfType(elements, count, kFakeType));
    const _DEVIO_ENUM_ELEMENT& e = elements[base];
    // Every byte after the terminator is zero, so the whole name field is cleared, not only
    // terminated.
    for (size_t i = strlen(e.devName); i < sizeof(e.devName); i++) ASSERT_EQ(0, e.devName[i]);
}

TEST(DeviceIoEnumTest, ArrayTooSmallFillsWhatFitsAndCountsAll) {
    const uint32_t base = BaselineCount();
    FakeTransport fake(kFakeType, {"fk/a", "fk/b", "fk/c"});
    std::vector<_DEVIO_ENUM_ELEMENT> elements(base + 2);
    uint32_t count = static_cast<uint32_t>(elements.size());
    // With room for base + 2 of base + 3 devices, the call returns BUFFER_TOO_SMALL and raises
    // count to the full total. The slots that fit still hold the first two fake names.
    EXPECT_EQ(DevIoRet::BUFFER_TOO_SMALL, DeviceIo_EnumDevice_Ex(nullptr, elements.data(), &count));
    EXPECT_EQ(base + 3, count);
    EXPECT_EQ((std::vector<std::string>{"fk/a", "fk/b"}), NamesOfType(elements, base + 2, kFakeType));
}

TEST(DeviceIoEnumTest, NameListShorterThanItsCountIsAParseFailure) {
    FakeTransport fake(kFakeType, {"fk/a", "fk/b"});
    std::vector<_DEVIO_ENUM_ELEMENT> elements(64);
    const struct {
        const char* what;
        uint32_t names;
        size_t size;
    } cases[] = {
        {"size ends right after the first name", 2, 5},
        {"names counted but size 0", 2, 0},
        {"size beyond the scratch buffer", 2, 1u << 30},
    };
    // The fake claims two names but reports a byte size that cannot hold them: 5 bytes is exactly
    // fk/a and its terminator, 0 holds nothing, and 1 << 30 is larger than the layer's own buffer.
    // Both the filling call and the counting call must fail and leave count untouched.
    for (const auto& c : cases) {
        fake.OverrideEnumCount(c.names);
        fake.OverrideEnumSize(c.size);
        uint32_t count = 1234;
        EXPECT_EQ(DevIoRet::DEVNAME_PARSE_FAIL, DeviceIo_EnumDevice_Ex(nullptr, elements.data(), &count)) << c.what;
        EXPECT_EQ(1234u, count) << c.what;
        count = 1234;
        EXPECT_EQ(DevIoRet::DEVNAME_PARSE_FAIL, DeviceIo_EnumDevice_Ex(nullptr, nullptr, &count)) << c.what;
        EXPECT_EQ(1234u, count) << c.what;
    }
}

TEST(DeviceIoEnumTest, OverlongNameIsRefusedOnlyWhenStored) {
    const uint32_t base = BaselineCount();
    // 511 characters is the longest name stored. 512 is refused with DEVNAME_TOO_LONG when an
    // array is given, while a count-only call still succeeds and includes the name.
    const std::string longest(511, 'x');
    const std::string tooLong(512, 'y');
    {
        FakeTransport fake(kFakeType, {longest});
        std::vector<_DEVIO_ENUM_ELEMENT> elements(base + 1);
        uint32_t count = static_cast<uint32_t>(elements.size());
        EXPECT_EQ(DevIoRet::OK, DeviceIo_EnumDevice_Ex(nullptr, elements.data(), &count));
        EXPECT_EQ((std::vector<std::string>{longest}), NamesOfType(elements, count, kFakeType));
    }
    FakeTransport fake(kFakeType, {tooLong});
    std::vector<_DEVIO_ENUM_ELEMENT> elements(base + 1);
    uint32_t count = static_cast<uint32_t>(elements.size());
    EXPECT_EQ(DevIoRet::DEVNAME_TOO_LONG, DeviceIo_EnumDevice_Ex(nullptr, elements.data(), &count));
    EXPECT_EQ(base + 1, count);  // unchanged
    count = 0;
    EXPECT_EQ(DevIoRet::OK, DeviceIo_EnumDevice_Ex(nullptr, nullptr, &count));
    EXPECT_EQ(base + 1, count);
}

TEST(DeviceIoEnumTest, FailingTransportContributesNothing) {
    const uint32_t base = BaselineCount();
    FakeTransport fake(kFakeType, {"fk/a"});
    // When one transport's enumerate fails, its devices are dropped, but the call as a whole still
    // returns OK with the baseline.
    fake.FailNextEnum(DevIoRet::ENUM_FAIL);
    uint32_t count = 0;
    EXPECT_EQ(DevIoRet::OK, DeviceIo_EnumDevice_Ex(nullptr, nullptr, &count));
    EXPECT_EQ(base, count);
}

TEST(DeviceIoEnumTest, TwoUserTransportsAreListedInSlotOrder) {
    const uint32_t base = BaselineCount();
    // Registered first, so its device is listed before those of the second type.
    FakeTransport first(kFakeType, {"one/a"});
    FakeTransport second(kFakeType + 1, {"two/a", "two/b"});
    std::vector<_DEVIO_ENUM_ELEMENT> elements(base + 3);
    uint32_t count = static_cast<uint32_t>(elements.size());
    ASSERT_EQ(DevIoRet::OK, DeviceIo_EnumDevice_Ex(nullptr, elements.data(), &count));
    ASSERT_EQ(base + 3, count);
    EXPECT_STREQ("one/a", elements[base].devName);
    // The second type's devices follow in their own order, with devType carried through.
    EXPECT_EQ(static_cast<uint32_t>(kFakeType + 1), elements[base + 1].devType);
    EXPECT_STREQ("two/b", elements[base + 2].devName);
}

TEST(DeviceIoConnectTest, EnumerateConnectSendResetDisconnectThroughTheRegistry) {
    const uint32_t base = BaselineCount();
    FakeTransport fake(kFakeType, {"fk/dev0"});
    std::vector<_DEVIO_ENUM_ELEMENT> elements(base + 1);
    uint32_t count = static_cast<uint32_t>(elements.size());
    ASSERT_EQ(DevIoRet::OK, DeviceIo_EnumDevice_Ex(nullptr, elements.data(), &count));
    const _DEVIO_ENUM_ELEMENT& element = elements[base];
    ASSERT_STREQ("fk/dev0", element.devName);

    // The timeout settings in the context are passed to the transport's Connect, as the recorded
    // transfer below confirms.
    _deviceContext ctx;
    memset(&ctx, 0, sizeof(ctx));
    ctx.timeoutFlag = 1;
    ctx.timeoutMs = 1500;
    void* handle = nullptr;
    ASSERT_EQ(DevIoRet::OK, DeviceIo_Connect_Ex(&element, &ctx, &handle));
    ASSERT_NE(nullptr, handle);
    EXPECT_EQ(1u, fake.OpenConnections());

    const Bytes request = {0xEF, 0x01, 0xFF, 0xFF, 0x00};
    ctx.direction = DEVIO_DIRECTION_WRITE;
    // A write carries the request and no receive buffer.
    EXPECT_EQ(DevIoRet::OK, DeviceIo_SendCmd_Ex(handle, &ctx, request.data(), request.size(), nullptr, nullptr));

    // The queued reply is what the next read returns, and recvLen drops from 16 to 3.
    fake.QueueReply({0x12, 0x34, 0x56});
    ctx.direction = DEVIO_DIRECTION_READ;
    unsigned char recv[16] = {};
    size_t recvLen = sizeof(recv);
    EXPECT_EQ(DevIoRet::OK, DeviceIo_SendCmd_Ex(handle, &ctx, nullptr, 0, recv, &recvLen));
    EXPECT_EQ((Bytes{0x12, 0x34, 0x56}), Bytes(recv, recv + recvLen));

    recvLen = sizeof(recv);  // nothing scripted: the read times out
    EXPECT_EQ(DevIoRet::TIMEOUT, DeviceIo_SendCmd_Ex(handle, &ctx, nullptr, 0, recv, &recvLen));
    // A timed-out read also sets recvLen to 0.
    EXPECT_EQ(0u, recvLen);

    fake.QueueResetAnswer({0x3B, 0x00});
    unsigned char atr[8];
    size_t atrLen = sizeof(atr);
    // Reset returns the queued answer through atr along with its length.
    EXPECT_EQ(DevIoRet::OK, DeviceIo_Reset_Ex(handle, &ctx, atr, &atrLen));
    EXPECT_EQ((Bytes{0x3B, 0x00}), Bytes(atr, atr + atrLen));

    EXPECT_EQ(DevIoRet::OK, DeviceIo_DisConnect_Ex(handle, &ctx));
    EXPECT_EQ(0u, fake.OpenConnections());

    // Seven calls in order: the enumeration, Connect, the write, both reads, Reset and DisConnect.
    // Entry 3 holds the read's 16-byte capacity, and entry 6 holds the device name at close.
    auto transfers = fake.Transfers();
    std::vector<FakeTransport::Kind> kinds;
    for (const auto& t : transfers) kinds.push_back(t.kind);
    using K = FakeTransport::Kind;
    EXPECT_EQ((std::vector<K>{K::Enum, K::Connect, K::Send, K::Send, K::Send, K::Reset, K::DisConnect}), kinds);
    ASSERT_EQ(7u, transfers.size());
    EXPECT_EQ("fk/dev0", transfers[1].device);
    EXPECT_EQ(1500u, transfers[1].timeoutMs);
    EXPECT_EQ(1u, transfers[1].timeoutFlag);
    EXPECT_EQ(request, transfers[2].sent);
    EXPECT_EQ(static_cast<uint32_t>(DEVIO_DIRECTION_WRITE), transfers[2].direction);
    EXPECT_EQ(static_cast<uint32_t>(DEVIO_DIRECTION_READ), transfers[3].direction);
    EXPECT_EQ(sizeof(recv), transfers[3].recvCapacity);
    EXPECT_EQ("fk/dev0", transfers[6].device);
}

TEST(DeviceIoConnectTest, ResponderAnswersFromTheRequest) {
    FakeTransport fake(kFakeType, {"fk/echo"});
    Bytes last;
    // Stores each written request and answers reads with it reversed, so {1, 2, 3} comes back as
    // {3, 2, 1}.
    fake.SetResponder([&last](const FakeTransport::Transfer& t, std::vector<uint8_t>& reply) {
        if (t.direction == DEVIO_DIRECTION_WRITE) {
            last = t.sent;
            return DevIoRet::OK;
        }
        reply.assign(last.rbegin(), last.rend());
        return DevIoRet::OK;
    });
    _DEVIO_ENUM_ELEMENT e = fake.Element("fk/echo");
    _deviceContext ctx = {};
    void* handle = nullptr;
    ASSERT_EQ(DevIoRet::OK, DeviceIo_Connect_Ex(&e, &ctx, &handle));
    const Bytes out = {1, 2, 3};
    ctx.direction = DEVIO_DIRECTION_WRITE;
    ASSERT_EQ(DevIoRet::OK, DeviceIo_SendCmd_Ex(handle, &ctx, out.data(), out.size(), nullptr, nullptr));
    ctx.direction = DEVIO_DIRECTION_READ;
    unsigned char in[2];
    size_t inLen = sizeof(in);  // reply longer than the buffer
    EXPECT_EQ(DevIoRet::BUFFER_TOO_SMALL, DeviceIo_SendCmd_Ex(handle, &ctx, nullptr, 0, in, &inLen));
    // Only the first two bytes fit, so inLen is 2 and the call reports BUFFER_TOO_SMALL.
    EXPECT_EQ((Bytes{3, 2}), Bytes(in, in + inLen));
    EXPECT_EQ(DevIoRet::OK, DeviceIo_DisConnect_Ex(handle, &ctx));
}

TEST(DeviceIoConnectTest, ConnectFailures) {
    FakeTransport fake(kFakeType, {"fk/dev0"});
    // A non-null sentinel shows that every failed connect resets the handle to null.
    void* sentinel = reinterpret_cast<void*>(0x1);
    const struct {
        const char* what;
        uint32_t devType;
        const char* name;
        uint32_t failConnect;
        DevIoRet::Value expected;
    } cases[] = {
        {"unregistered device type", 5, "fk/dev0", 0, DevIoRet::DEVTYPE_INVALID},
        {"device type 0 finds an empty slot", 0, "fk/dev0", 0, DevIoRet::DEV_FUNC_INVALID},
        {"transport refuses the name", static_cast<uint32_t>(kFakeType), "fk/none", 0, DevIoRet::CONNECT_FAIL},
        {"transport fails", static_cast<uint32_t>(kFakeType), "fk/dev0", DevIoRet::PERMISSION_INVALID,
         DevIoRet::PERMISSION_INVALID},
    };
    for (const auto& c : cases) {
        _DEVIO_ENUM_ELEMENT e = fake.Element(c.name);
        e.devType = c.devType;
        if (c.failConnect != 0) fake.FailNextConnect(c.failConnect);
        void* handle = sentinel;
        // A null context is accepted by Connect.
        EXPECT_EQ(c.expected, DeviceIo_Connect_Ex(&e, nullptr, &handle)) << c.what;
        EXPECT_EQ(nullptr, handle) << c.what;
    }
    EXPECT_EQ(0u, fake.OpenConnections());

    void* handle = sentinel;
    EXPECT_EQ(DevIoRet::ARGUMENTBAD, DeviceIo_Connect_Ex(nullptr, nullptr, &handle));
    EXPECT_EQ(nullptr, handle);
    _DEVIO_ENUM_ELEMENT e = fake.Element("fk/dev0");
    // A null handle pointer is refused.
    EXPECT_EQ(DevIoRet::ARGUMENTBAD, DeviceIo_Connect_Ex(&e, nullptr, nullptr));

    // A name that fills the whole field without a terminator never reaches the transport.
    memset(e.devName, 'z', sizeof(e.devName));
    handle = sentinel;
    EXPECT_EQ(DevIoRet::DEVNAME_TOO_LONG, DeviceIo_Connect_Ex(&e, nullptr, &handle));
    EXPECT_EQ(nullptr, handle);
}

// A device of the fake opened, and its first close failed.
void* OpenedAfterAFailedClose(FakeTransport& fake) {
    // Uses EXPECT rather than ASSERT because the helper returns a value. The scripted close
    // failure leaves the device open in the fake.
    _DEVIO_ENUM_ELEMENT e = fake.Element("fk/dev0");
    void* handle = nullptr;
    EXPECT_EQ(DevIoRet::OK, DeviceIo_Connect_Ex(&e, nullptr, &handle));
    fake.FailNextDisConnect(DevIoRet::COMMUNICATE_FAIL);
    EXPECT_EQ(DevIoRet::COMMUNICATE_FAIL, DeviceIo_DisConnect_Ex(handle, nullptr));
    return handle;
}

TEST(DeviceIoConnectTest, FailedDisconnectLeavesHandleUsable) {
    FakeTransport fake(kFakeType, {"fk/dev0"});
    void* handle = OpenedAfterAFailedClose(fake);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(1u, fake.OpenConnections());
    // A second DisConnect after the failure really closes the device.
    EXPECT_EQ(DevIoRet::OK, DeviceIo_DisConnect_Ex(handle, nullptr));
    EXPECT_EQ(0u, fake.OpenConnections());
}

// An owner that gives the device up after a failed close releases the handle
// alone: the transport is not called again (its device stays its own).
TEST(DeviceIoConnectTest, HandleKeptByAFailedCloseIsReleasedAlone) {
    FakeTransport fake(kFakeType, {"fk/dev0"});
    void* handle = OpenedAfterAFailedClose(fake);
    ASSERT_NE(handle, nullptr);
    const size_t calls = fake.Transfers().size();
    // ReleaseHandle frees the layer's handle without calling the transport: no new transfer
    // appears, and the fake still counts one open connection.
    EXPECT_EQ(DevIoRet::OK, DeviceIo_ReleaseHandle_Ex(handle));
    EXPECT_EQ(calls, fake.Transfers().size());
    EXPECT_EQ(1u, fake.OpenConnections());
    EXPECT_EQ(DevIoRet::ARGUMENTBAD, DeviceIo_ReleaseHandle_Ex(nullptr));
}

TEST(DeviceIoConnectTest, NullHandleIsRefused) {
    unsigned char buf[4];
    size_t len = sizeof(buf);
    EXPECT_EQ(DevIoRet::ARGUMENTBAD, DeviceIo_DisConnect_Ex(nullptr, nullptr));
    EXPECT_EQ(DevIoRet::ARGUMENTBAD, DeviceIo_SendCmd_Ex(nullptr, nullptr, buf, 1, buf, &len));
    EXPECT_EQ(DevIoRet::ARGUMENTBAD, DeviceIo_Reset_Ex(nullptr, nullptr, buf, &len));
}

// A transport table with only Connect and DisConnect.
uint32_t BareConnect(const char*, _deviceContext*, void** h) {
    // Returns the address of a static token as the device handle, so every connect gives the same
    // non-null value.
    static int token;
    *h = &token;
    return 0;
}
uint32_t BareDisConnect(void*, _deviceContext*) {
    return 0;
}

TEST(DeviceIoConnectTest, MissingEntryPointsGiveDevFuncInvalid) {
    // The initializer order puts EnumDevice first, then Connect and DisConnect; the last two
    // entries stay null here.
    const _DEVIO_FUNC_LIST bare = {nullptr, BareConnect, BareDisConnect, nullptr, nullptr};
    const _DEVIO_FUNC_LIST none = {nullptr, nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(0u, DeviceIo_AddUserDeviceType(91, &bare));
    ASSERT_EQ(0u, DeviceIo_AddUserDeviceType(92, &none));

    _DEVIO_ENUM_ELEMENT e = {};
    e.devType = 92;
    void* handle = nullptr;
    // Type 92 has no Connect, so connecting fails with DEV_FUNC_INVALID.
    EXPECT_EQ(DevIoRet::DEV_FUNC_INVALID, DeviceIo_Connect_Ex(&e, nullptr, &handle));
    uint32_t count = 0;
    EXPECT_EQ(DevIoRet::OK, DeviceIo_EnumDevice_Ex(nullptr, nullptr, &count));  // no EnumDevice: skipped

    e.devType = 91;
    ASSERT_EQ(DevIoRet::OK, DeviceIo_Connect_Ex(&e, nullptr, &handle));
    unsigned char buf[4];
    size_t len = sizeof(buf);
    // With this table, SendCmd and Reset both fail with DEV_FUNC_INVALID, while DisConnect still
    // succeeds.
    EXPECT_EQ(DevIoRet::DEV_FUNC_INVALID, DeviceIo_SendCmd_Ex(handle, nullptr, buf, 1, buf, &len));
    EXPECT_EQ(DevIoRet::DEV_FUNC_INVALID, DeviceIo_Reset_Ex(handle, nullptr, buf, &len));
    EXPECT_EQ(DevIoRet::OK, DeviceIo_DisConnect_Ex(handle, nullptr));

    // Without a DisConnect the handle cannot be closed.
    const _DEVIO_FUNC_LIST noClose = {nullptr, BareConnect, nullptr, nullptr, nullptr};
    // Adding type 91 again replaces its table.
    ASSERT_EQ(0u, DeviceIo_AddUserDeviceType(91, &noClose));
    ASSERT_EQ(DevIoRet::OK, DeviceIo_Connect_Ex(&e, nullptr, &handle));
    EXPECT_EQ(DevIoRet::DEV_FUNC_INVALID, DeviceIo_DisConnect_Ex(handle, nullptr));
    // The failed DisConnect leaves the handle allocated, so the test frees it here as a
    // _DEVIO_HANDLE.
    delete static_cast<_DEVIO_HANDLE*>(handle);

    EXPECT_EQ(0u, DeviceIo_DeleteUserDeviceType(91));
    EXPECT_EQ(0u, DeviceIo_DeleteUserDeviceType(92));
}

TEST(DeviceIoConnectTest, HandleOutlivesRemovalOfItsUserType) {
    FakeTransport fake(kFakeType, {"fk/dev0"});
    _DEVIO_ENUM_ELEMENT e = fake.Element("fk/dev0");
    void* handle = nullptr;
    ASSERT_EQ(DevIoRet::OK, DeviceIo_Connect_Ex(&e, nullptr, &handle));
    // The handle keeps working after its type is deleted: the send still reaches the fake, which
    // records exactly one.
    ASSERT_EQ(0u, DeviceIo_DeleteUserDeviceType(kFakeType));
    const unsigned char b = 0x55;
    EXPECT_EQ(DevIoRet::OK, DeviceIo_SendCmd_Ex(handle, nullptr, &b, 1, nullptr, nullptr));
    EXPECT_EQ(DevIoRet::OK, DeviceIo_DisConnect_Ex(handle, nullptr));
    EXPECT_EQ(1u, fake.Sends().size());
}

TEST(DeviceIoConnectTest, UserTypeEqualToBuiltInNeverShadowsIt) {
    // Registering under the built-in serial type succeeds, yet no connect to the name reaches the
    // fake. The connect result is ignored because the serial transport decides it.
    FakeTransport fake(DEV_DEVTYPE_SERIAL, {"fk/dev0"});
    EXPECT_EQ(0u, fake.registerResult());
    _DEVIO_ENUM_ELEMENT e = fake.Element("fk/dev0");
    void* handle = nullptr;
    if (DeviceIo_Connect_Ex(&e, nullptr, &handle) == DevIoRet::OK) (void)DeviceIo_DisConnect_Ex(handle, nullptr);
    for (const auto& t : fake.Transfers()) EXPECT_NE(FakeTransport::Kind::Connect, t.kind);
}

uint32_t EnumA(void*, char*, size_t*, uint32_t*) {
    return 0xA;
}
uint32_t EnumB(void*, char*, size_t*, uint32_t*) {
    return 0xB;
}

TEST(DeviceIoUserTypeTest, AddGetReplaceDelete) {
    const _DEVIO_FUNC_LIST a = {EnumA, nullptr, nullptr, nullptr, nullptr};
    const _DEVIO_FUNC_LIST b = {EnumB, nullptr, nullptr, nullptr, nullptr};
    _DEVIO_FUNC_LIST got = {};

    // Type 0 and a null table are argument errors, while a type that is not registered gives
    // DEVTYPE_INVALID.
    EXPECT_EQ(DevIoRet::ARGUMENTBAD, DeviceIo_AddUserDeviceType(0, &a));
    EXPECT_EQ(DevIoRet::ARGUMENTBAD, DeviceIo_AddUserDeviceType(300, nullptr));
    EXPECT_EQ(DevIoRet::ARGUMENTBAD, DeviceIo_GetUserDevFuncList(0, &got));
    EXPECT_EQ(DevIoRet::ARGUMENTBAD, DeviceIo_DeleteUserDeviceType(0));
    EXPECT_EQ(DevIoRet::DEVTYPE_INVALID, DeviceIo_GetUserDevFuncList(300, &got));
    EXPECT_EQ(DevIoRet::DEVTYPE_INVALID, DeviceIo_DeleteUserDeviceType(300));
    // The built-in serial transport is not a user type.
    EXPECT_EQ(DevIoRet::DEVTYPE_INVALID, DeviceIo_GetUserDevFuncList(DEV_DEVTYPE_SERIAL, &got));

    ASSERT_EQ(0u, DeviceIo_AddUserDeviceType(300, &a));
    ASSERT_EQ(0u, DeviceIo_GetUserDevFuncList(300, &got));
    EXPECT_EQ(&EnumA, got.EnumDevice);
    // A null output pointer still succeeds, so Get can check whether a type is registered.
    EXPECT_EQ(0u, DeviceIo_GetUserDevFuncList(300, nullptr));

    ASSERT_EQ(0u, DeviceIo_AddUserDeviceType(300, &b));  // replaces
    ASSERT_EQ(0u, DeviceIo_GetUserDevFuncList(300, &got));
    EXPECT_EQ(&EnumB, got.EnumDevice);

    EXPECT_EQ(0u, DeviceIo_DeleteUserDeviceType(300));
    EXPECT_EQ(DevIoRet::DEVTYPE_INVALID, DeviceIo_GetUserDevFuncList(300, &got));
    EXPECT_EQ(DevIoRet::DEVTYPE_INVALID, DeviceIo_DeleteUserDeviceType(300));
}

TEST(DeviceIoUserTypeTest, NinetySixUserSlots) {
    const _DEVIO_FUNC_LIST a = {nullptr, nullptr, nullptr, nullptr, nullptr};
    int added = 0;
    // Adds new types 1000 to 1095, stopping at the first refusal, so added counts the slots
    // actually taken.
    for (int type = 1000; type < 1000 + 96; type++) {
        if (DeviceIo_AddUserDeviceType(type, &a) != 0) break;
        added++;
    }
    EXPECT_EQ(96, added);
    // A 97th new type is refused, but adding 1000 again only replaces its table and needs no free
    // slot.
    EXPECT_EQ(DevIoRet::DEVTYPE_INVALID, DeviceIo_AddUserDeviceType(2000, &a));
    EXPECT_EQ(0u, DeviceIo_AddUserDeviceType(1000, &a));  // a present type is still replaced
    for (int type = 1000; type < 1000 + added; type++) EXPECT_EQ(0u, DeviceIo_DeleteUserDeviceType(type));
    // Once all 96 are deleted, a slot is free again for type 2000.
    EXPECT_EQ(0u, DeviceIo_AddUserDeviceType(2000, &a));
    EXPECT_EQ(0u, DeviceIo_DeleteUserDeviceType(2000));
}

TEST(DeviceIoCodesTest, CommUtilCodesConvert) {
    const struct {
        uint32_t commUtil;
        uint32_t devIo;
    } cases[] = {
        {0, 0},
        {0x80000001, DevIoRet::UNKOWN},
        {0x80000002, DevIoRet::ARGUMENTBAD},
        {0x80000003, DevIoRet::MUTEX_ERROR},
        {0x80000004, DevIoRet::MUTEX_ERROR},
        {0x80000005, DevIoRet::MUTEX_ERROR},
        {0x80000006, DevIoRet::MUTEX_ERROR},
        {0x80000007, DevIoRet::MUTEX_ERROR},
        {0x80000008, DevIoRet::MUTEX_ERROR},
        {0x80000009, DevIoRet::CALL_NOT_SUPPORTED},
        {0x8000000A, DevIoRet::UNKOWN},
        {0x8000000B, DevIoRet::UNKOWN},
        {0x8000000C, DevIoRet::CRYPTO_FAIL},
        {0x8000000D, DevIoRet::CRYPTO_FAIL},
        {0x8000000E, DevIoRet::CRYPTO_FAIL},
        {0x8000000F, DevIoRet::UNKOWN},
        {0x80000012, DevIoRet::UNKOWN},
        {0x80000013, DevIoRet::UNKOWN},
        {0x7FFFFFFF, DevIoRet::UNKOWN},
        {1, DevIoRet::UNKOWN},
        {0xFFFFFFFF, DevIoRet::UNKOWN},
    };
    // Values outside the tested CommUtil range (1, 0x7FFFFFFF and 0xFFFFFFFF) map to UNKOWN, as
    // several inside it do. The code is printed in hex on a mismatch.
    for (const auto& c : cases) EXPECT_EQ(c.devIo, DEVComm_CommUtilRetConvert(c.commUtil)) << std::hex << c.commUtil;
}

}  // namespace
