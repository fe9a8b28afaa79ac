// A device for the database bridge: a list of records, device information and
// the two feature switches, with failure knobs.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "COSAPI/COSAPI_Biometric.h"
#include "tevor_database.h"

namespace qvtest {

// Record as the fake keeps it: type decides which of index and data carries meaning, and the other
// is left zero or empty by the factory functions.
struct FakeRecord {
    uint32_t type;                    // 1 index, 2 template
    uint64_t index;                   // type 1
    std::vector<unsigned char> data;  // type 2

    static FakeRecord Index(uint64_t i) { return {COSAPI_FPDATA_INDEX, i, {}}; }
    static FakeRecord Data(std::vector<unsigned char> bytes) { return {COSAPI_FPDATA_DATA, 0, std::move(bytes)}; }

    // Compares only the field the type uses, so two index records never differ by data.
    bool operator==(const FakeRecord& o) const {
        return type == o.type && (type == COSAPI_FPDATA_INDEX ? index == o.index : data == o.data);
    }
    // Compares with a device-format record; the empty check skips memcmp for a zero-length
    // template, whose data pointer need not be usable.
    bool matches(const _COSAPI_FPRecord& r) const {
        if (r.type != type) return false;
        if (type == COSAPI_FPDATA_INDEX) return r.index == index;
        return r.length == data.size() && (data.empty() || std::memcmp(r.data, data.data(), data.size()) == 0);
    }
    // Copies the bytes out, so the fake's copy stays valid after the COSAPI record is freed.
    static FakeRecord From(const _COSAPI_FPRecord& r) {
        if (r.type == COSAPI_FPDATA_INDEX) return Index(r.index);
        return Data(std::vector<unsigned char>(r.data, r.data + r.length));
    }
};

// An index as the data of a stored index record: four bytes, high byte first.
inline std::vector<unsigned char> IndexBytes(uint32_t index) {
    // For example 5 gives {0, 0, 0, 5} and 0x01020304 gives {1, 2, 3, 4}.
    return {static_cast<unsigned char>(index >> 24), static_cast<unsigned char>(index >> 16),
            static_cast<unsigned char>(index >> 8), static_cast<unsigned char>(index)};
}

// A device record owned by the test.
struct Rec {
    // Filled by the COSAPI init call in each constructor and freed by the destructor; copying is
    // deleted so the record is freed once.
    _COSAPI_FPRecord r{};
    explicit Rec(uint64_t index) { COSAPI_InitFPRecord_Index(&r, index); }
    explicit Rec(const std::vector<unsigned char>& data) { COSAPI_InitFPRecord_Data(&r, data.data(), data.size()); }
    ~Rec() { COSAPI_FreeFPRecord(&r); }
    Rec(const Rec&) = delete;
    Rec& operator=(const Rec&) = delete;
    const _COSAPI_FPRecord* get() const { return &r; }
};

class FakeDbDevice : public TevorDbDevice {
public:
    // The serial bytes run 0xA0 to 0xBF, a fixed 32-byte value tests can compare with; the version
    // packs 4, 3, 2, 1 from high byte to low.
    FakeDbDevice() {
        std::memset(&info, 0, sizeof(info));
        for (int i = 0; i < 32; ++i) info.pbSerialNumber[i] = static_cast<uint8_t>(0xA0 + i);
        info.ulCOSVersion = 0x04030201;
    }

    uint32_t getFPList(_COSAPI_FPRecord** list, unsigned long* count) override {
        // Counted before the failure check, so a test can tell whether the device was asked at
        // all.
        ++listCalls;
        // On a forced failure the outputs are left as the caller set them.
        if (listCode != 0) return listCode;
        *list = nullptr;
        *count = 0;
        if (records.empty()) return 0;
        // The list is allocated only when there are records; on success the caller owns it and
        // must delete it with its count.
        uint32_t rc = COSAPI_NewFPRecord(records.size(), list);
        if (rc != 0) return rc;
        for (size_t i = 0; i < records.size(); ++i) {
            if (records[i].type == COSAPI_FPDATA_INDEX) COSAPI_InitFPRecord_Index(&(*list)[i], records[i].index);
            else COSAPI_InitFPRecord_Data(&(*list)[i], records[i].data.data(), records[i].data.size());
        }
        *count = records.size();
        return 0;
    }

    // Every requested record is noted in deleted whether or not it is stored; each request removes
    // at most the first matching stored record, so two equal stored records need two requests.
    uint32_t deleteFPList(const _COSAPI_FPRecord* list, unsigned long count) override {
        if (deleteCode != 0) return deleteCode;
        for (unsigned long i = 0; i < count; ++i) {
            deleted.push_back(FakeRecord::From(list[i]));
            for (size_t k = 0; k < records.size(); ++k) {
                if (records[k].matches(list[i])) {
                    // The break stops the scan right after the erase, so k is not used on the
                    // shifted vector.
                    records.erase(records.begin() + static_cast<long>(k));
                    break;
                }
            }
        }
        return 0;
    }

    const _COSAPI_DevInfo* getDevInfo() const override { return &info; }
    bool snBinding() const override { return sn_binding; }
    bool syncDeviceRecords() const override { return sync_records; }

    // records is what getFPList reports and deleteFPList removes from; deleted keeps every request
    // in call order.
    std::vector<FakeRecord> records;
    std::vector<FakeRecord> deleted;
    _COSAPI_DevInfo info;
    bool sn_binding = false;
    bool sync_records = false;
    // A non-zero code makes the matching call return it without doing anything else.
    uint32_t listCode = 0;
    uint32_t deleteCode = 0;
    int listCalls = 0;
};

}  // namespace qvtest
