// Stored samples of the framework's feature database: entries whose samples
// come from the input (the base64 text of a stored record built from it, or
// any text) are checked against a device record, the way the driver looks up
// which entry holds a record, in an in-memory database of the framework's
// layout.
//
// Input: flags, the device's serial number, the device record to look for,
// the number of entries, then per entry its index and samples.
#include <biometric_common.h>
#include <biometric_storage.h>
#include <pwd.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "COSAPI/COSAPI_Biometric.h"
#include "devices/FingerDevice.h"
#include "framework_db_schema.h"
#include "fuzz_support.h"
#include "tevor_database.h"
#include "tevor_database_internal.h"

using qvfuzz::Bytes;

namespace {

constexpr size_t kMaxEntries = 2;
constexpr size_t kMaxSamples = 2;
const char kDriverName[] = "quorvenix-k775";

class Device : public TevorDbDevice {
public:
    uint32_t getFPList(_COSAPI_FPRecord** list, unsigned long* count) override {
        *list = nullptr;
        *count = 0;
        return 0;
    }
    uint32_t deleteFPList(const _COSAPI_FPRecord*, unsigned long) override { return 0; }
    const _COSAPI_DevInfo* getDevInfo() const override { return &info; }
    bool snBinding() const override { return binding; }
    bool syncDeviceRecords() const override { return true; }

    _COSAPI_DevInfo info;
    bool binding = false;
};

// A uid the framework stores entries for without a home folder to write to.
int UnusedUid() {
    int uid = 40000;
    while (getpwuid(static_cast<uid_t>(uid)) != nullptr) ++uid;
    return uid;
}

struct Fixture {
    sqlite3* db = nullptr;
    bio_dev* record = nullptr;
    Device device;
    int uid = UnusedUid();

    Fixture() {
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db, qvfuzz::kFeatureTableSchema, nullptr, nullptr, nullptr);
        // Allocated the C way, as the framework does: the record has a const member.
        record = static_cast<bio_dev*>(calloc(1, sizeof(bio_dev)));
        record->device_name = strdup(kDriverName);
        record->bioinfo.biotype = BioT_FingerPrint;
        record->dev_priv = &device;
        tevor_db_set_device_resolver([](void* p) -> TevorDbDevice* { return static_cast<Device*>(p); });
    }
};

// A device record: an index (four bytes, high first) or template bytes.
uint32_t ReadRecord(qvfuzz::Input& in, _COSAPI_FPRecord** record) {
    const uint8_t kind = in.byte() & 1 ? COSAPI_FPDATA_DATA : COSAPI_FPDATA_INDEX;
    const Bytes bytes = kind == COSAPI_FPDATA_INDEX ? in.bytes(4) : in.run(TEVOR_DB_STORE_DATA_LEN);
    Bytes padded = bytes;
    padded.resize(std::max<size_t>(bytes.size(), 4));
    return FingerDevice::newFPRecord(kind, padded.data(), kind == COSAPI_FPDATA_INDEX ? 4 : bytes.size(), record);
}

// The text of one sample: the base64 text of a stored record whose fields
// come from the input over a valid version 1 record, or the input as text.
std::vector<char> SampleText(qvfuzz::Input& in) {
    const uint8_t mode = in.byte();
    if (mode & 1) {
        const Bytes text = in.run();
        std::vector<char> out(text.begin(), text.end());
        out.push_back('\0');
        return out;
    }
    _db_store_data store;
    memset(&store, 0, sizeof(store));
    store.version[0] = 1;
    const Bytes head = in.run(offsetof(_db_store_data, data));
    qvfuzz::CopyTo(&store, head, head.size());
    const Bytes body = in.run(TEVOR_DB_STORE_DATA_LEN);
    qvfuzz::CopyTo(store.data, body, sizeof(store.data));
    std::vector<char> out(TEVOR_DB_SAMPLE_TEXT_LEN + 1, '\0');
    bio_base64_encode(reinterpret_cast<unsigned char*>(&store), out.data(), static_cast<int>(sizeof(store)));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture* f = new Fixture();
    sqlite3_exec(f->db, "DELETE FROM EIGEN_INFO", nullptr, nullptr, nullptr);

    qvfuzz::Input in(data, size);
    const uint8_t flags = in.byte();
    f->device.binding = (flags & 1) != 0;
    memset(&f->device.info, 0, sizeof(f->device.info));
    const Bytes serial = in.bytes(sizeof(f->device.info.pbSerialNumber));
    qvfuzz::CopyTo(f->device.info.pbSerialNumber, serial, serial.size());

    _COSAPI_FPRecord* wanted = nullptr;
    if (ReadRecord(in, &wanted) != 0) {
        COSAPI_DeleteFPRecord(wanted, 1);
        return 0;
    }

    feature_info* last = nullptr;
    const size_t entries = 1 + in.byte() % kMaxEntries;
    for (size_t e = 0; e < entries; ++e) {
        char name[] = "finger";
        feature_info* entry =
            bio_sto_new_feature_info(f->uid, BioT_FingerPrint, const_cast<char*>(kDriverName), in.byte(), name);
        const size_t samples = 1 + in.byte() % kMaxSamples;
        feature_sample** tail = &entry->sample;
        for (size_t s = 0; s < samples; ++s) {
            std::vector<char> text = SampleText(in);
            *tail = bio_sto_new_feature_sample(static_cast<int>(s + 1), text.data());
            tail = &(*tail)->next;
        }
        bio_sto_set_feature_info(f->db, entry);
        if (last != nullptr) bio_sto_free_feature_info(last);
        last = entry;
    }

    int uid = 0;
    tevor_check_record_valid(f->record, f->db, wanted, &uid);
    tevor_check_db_info_valid(f->record, f->db, last, wanted);
    bio_sto_free_feature_info(last);
    COSAPI_DeleteFPRecord(wanted, 1);
    return 0;
}
