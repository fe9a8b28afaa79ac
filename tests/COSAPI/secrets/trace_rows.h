// Rows of the secret-trace tables: a connection through the facade to a
// device the test plays, one operation that carries marker secrets, and the
// probe around the operation and the disconnect; or, for keys handled at
// connect time, the probe around the connection itself.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSInstance.h"
#include "secret_probe.h"
#include "test_side.h"

namespace qvtest {
namespace secrets {

// Marker secrets of the tables.
inline const Bytes kPin16 = MarkerText(16, 21);
inline const Bytes kNewPin16 = MarkerText(16, 22);
inline const Bytes kPin = MarkerText(12, 23);
inline const Bytes kNewPin = MarkerText(12, 24);
inline const Bytes kKey16 = Marker(16, 31);
inline const Bytes kKey32 = Marker(32, 32);
inline const Bytes kPlain = Marker(48, 41);

// What a test device holds: built as the test's own (see test_side.h).
class TestDevice {
public:
    virtual ~TestDevice() = default;
    // The enumeration name and the connect settings of its connection.
    virtual std::string Name() const { return "dev0"; }
    virtual const _cosDeviceContext* Settings() const { return nullptr; }

    // The caller's output buffer: the caller's own, kept past the probe.
    Bytes out = Bytes(64 * 1024, 0);
};

template <class Device, class... Args>
std::unique_ptr<Device> MakeTestDevice(Args&&... args) {
    TestSideScope side;
    return std::make_unique<Device>(std::forward<Args>(args)...);
}

// One row: the device and COS type of a facade connection, and the call.
struct FacadeRow {
    std::string name;
    _COSAPI_COSTYPE cosType;
    std::function<std::unique_ptr<TestDevice>()> device;
    std::function<std::vector<Needle>()> secrets;
    std::function<uint32_t(_COSAPIContext* ctx, TestDevice& device)> call;
    uint32_t expected = COSRet::OK;
};

inline void PrintTo(const FacadeRow& row, std::ostream* os) {
    *os << row.name;
}

inline std::string RowName(const ::testing::TestParamInfo<FacadeRow>& info) {
    return info.param.name;
}

inline _COSAPI_ENUM_ELEMENT FacadeElementOf(_COSAPI_COSTYPE cosType, const char* devName) {
    _COSAPI_ENUM_ELEMENT e;
    memset(&e, 0, sizeof(e));
    e.cosType = cosType;
    strncpy(e.devName, devName, sizeof(e.devName) - 1);
    return e;
}

// Connects cosType on the device with its settings.
inline uint32_t ConnectTo(TestDevice& device, _COSAPI_COSTYPE cosType, _COSAPIContext** ctx) {
    const _COSAPI_ENUM_ELEMENT element = FacadeElementOf(cosType, device.Name().c_str());
    _cosDeviceContext settings;
    if (device.Settings() != nullptr) settings = *device.Settings();
    return COSAPI_Connect(&element, device.Settings() != nullptr ? &settings : nullptr, ctx);
}

// Connects the row's COS type on the device, runs the call under the probe
// and disconnects (still under it).
inline void RunFacadeRow(const FacadeRow& row) {
    std::unique_ptr<TestDevice> device = row.device();
    ASSERT_NE(device, nullptr);
    _COSAPIContext* ctx = nullptr;
    ASSERT_EQ(ConnectTo(*device, row.cosType, &ctx), COSRet::OK);
    SecretProbe probe;
    for (const Needle& n : row.secrets()) probe.Watch(n);
    uint32_t ret = COSRet::UNKOWN;
    EXPECT_TRUE(probe.Run([&] { ret = row.call(ctx, *device); },
                          [&] { EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COSRet::OK); }));
    EXPECT_EQ(ret, row.expected);
}

// For keys the library handles as it connects: connects, runs the call (when
// the row has one) and disconnects, all under the probe. The device is
// released after the probe, so that its destructor may check what it got.
inline void RunConnectRow(const FacadeRow& row) {
    std::unique_ptr<TestDevice> device = row.device();
    ASSERT_NE(device, nullptr);
    SecretProbe probe;
    for (const Needle& n : row.secrets()) probe.Watch(n);
    _COSAPIContext* ctx = nullptr;
    uint32_t ret = COSRet::UNKOWN;
    EXPECT_TRUE(probe.Run(
        [&] {
            ret = ConnectTo(*device, row.cosType, &ctx);
            if (ret == COSRet::OK && row.call) ret = row.call(ctx, *device);
        },
        [&] {
            if (ctx != nullptr) {
                EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COSRet::OK);
            }
        }));
    EXPECT_EQ(ret, row.expected);
}

}  // namespace secrets
}  // namespace qvtest
