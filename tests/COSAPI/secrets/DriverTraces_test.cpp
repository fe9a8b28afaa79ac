// Templates that pass the driver's database bridge or the interface's record
// functions leave no copy behind: a template record stored as a framework
// sample, and a template record released.
#include <gtest/gtest.h>

#include <biometric_common.h>
#include <biometric_storage.h>

#include <memory>

#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "driver/fake_db_device.h"
#include "framework_db.h"
#include "seam_guard.h"
#include "secret_probe.h"
#include "tevor_database.h"
#include "tevor_database_internal.h"

namespace {

using qvtest::secrets::Bytes;
using qvtest::secrets::Marker;
using qvtest::secrets::Secret;
using qvtest::secrets::SecretProbe;

// Both tests watch this template, so each checks the same bytes.
const Bytes kDriverTemplate = Marker(1200, 91);

TEST(DriverTraces, TemplateStoredAsSampleLeavesNoTrace) {
    // The driver's private pointer is taken as the fake device, and the guard clears the resolver
    // when the test ends so no later test sees it.
    tevor_db_set_device_resolver([](void* p) -> TevorDbDevice* { return static_cast<qvtest::FakeDbDevice*>(p); });
    qvtest::SeamGuard reset([] { tevor_db_set_device_resolver(nullptr); });
    qvtest::FrameworkDriverRecord record;
    qvtest::FakeDbDevice device;
    // The resolver set above turns this pointer back into the fake device.
    record->dev_priv = &device;
    qvtest::Rec rec(kDriverTemplate);
    feature_info* info = nullptr;
    SecretProbe probe;
    probe.Watch(Secret("template", kDriverTemplate));
    // Starting from UNKOWN makes the OK check fail if the probed call never stores a result.
    uint32_t ret = COSRet::UNKOWN;
    EXPECT_TRUE(
        probe.Run([&] { ret = tevor_record_2_feature_info(record.get(), 41000, 5, "left", rec.get(), &info); }));
    EXPECT_EQ(ret, COSRet::OK);
    // The test stops here on a null result, so the free below only ever gets a real feature_info.
    ASSERT_NE(info, nullptr);
    bio_sto_free_feature_info(info);
}

// The second record is a copy of the first. Inside the probe one copy is overwritten and then the
// list is deleted, so both paths are watched for a leftover template.
TEST(DriverTraces, ReleasedTemplateRecordLeavesNoTrace) {
    _COSAPI_FPRecord* records = nullptr;
    ASSERT_EQ(COSAPI_NewFPRecord(2, &records), COSRet::OK);
    ASSERT_EQ(COSAPI_InitFPRecord_Data(&records[0], kDriverTemplate.data(), kDriverTemplate.size()), COSRet::OK);
    // The copy is made before watching starts, so the probe can find it in memory that is later
    // overwritten or freed.
    ASSERT_EQ(COSAPI_CopyFPRecord(&records[1], &records[0]), COSRet::OK);
    SecretProbe probe;
    probe.Watch(Secret("template", kDriverTemplate));
    const unsigned char other[4] = {1, 2, 3, 4};
    EXPECT_TRUE(probe.Run([&] {
        // One replaced, both released with the list.
        EXPECT_EQ(COSAPI_InitFPRecord_Data(&records[1], other, sizeof(other)), COSRet::OK);
        COSAPI_DeleteFPRecord(records, 2);
    }));
}

}  // namespace
