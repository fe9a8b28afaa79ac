// The facade over the fake disk at the device type of each disk COS type.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSCommon.h"
#include "fake_disk.h"

namespace {

using qvtest::disk::Bytes;

_COSAPI_ENUM_ELEMENT ElementOf(_COSAPI_COSTYPE cosType, const char* name) {
    _COSAPI_ENUM_ELEMENT e;
    memset(&e, 0, sizeof(e));
    e.cosType = cosType;
    strncpy(e.devName, name, sizeof(e.devName) - 1);
    return e;
}

// COS type 26, a disk running its test firmware (device type 31): connecting
// sends nothing, there is no device information, and clearCOS reboots the disk
// through the vendor block FC C1 00 00 01 00.
TEST(COSAPIDisk, TestFirmwareDisk) {
    qvtest::FakeDiskDevice dev(31);
    const _COSAPI_ENUM_ELEMENT e = ElementOf(26, "disk0");
    _COSAPIContext* ctx = nullptr;
    ASSERT_EQ(COSAPI_Connect(&e, nullptr, &ctx), COSRet::OK);
    ASSERT_NE(ctx, nullptr);
    EXPECT_TRUE(dev.transport().Sends().empty());

    _COSAPI_DevInfo info;
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, COSAPI_DEVINFO_SERIALNUMBER, &info), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, 0, &info), COSRet::NOT_SUPPORTED);
    EXPECT_TRUE(dev.transport().Sends().empty());

    ASSERT_EQ(COSAPI_FPModule_ClearCOS(ctx, nullptr), COSRet::OK);
    const auto sends = dev.transport().Sends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].direction, DEVIO_DIRECTION_WRITE);
    Bytes want = {0x10, 0xFC, 0xC1, 0x00, 0x00, 0x01, 0x00};
    want.resize(17, 0x00);
    EXPECT_EQ(sends[0].sent, want);

    EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COSRet::OK);
    EXPECT_EQ(dev.transport().OpenConnections(), 0u);
    EXPECT_TRUE(dev.disk().Errors().empty());
}

}  // namespace
