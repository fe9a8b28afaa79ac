// Per-user record files: a user folder holding files made from the input
// (whole records, or bytes of any size) is read, matched against the
// device's index table, renamed in, renumbered and deleted from. The device
// is a serial module connection over a scripted line whose index table comes
// from the input.
//
// Input: flags, the 32 bytes of the device's index table, the number of files,
// then per file its number, its kind and its bytes (runs).
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPI_Biometric.h"
#include "devices/FingerStorage.h"
#include "devices/FingerStorage_internal.h"
#include "fuzz_support.h"

using qvfuzz::Bytes;

namespace {

constexpr size_t kMaxFiles = 6;
const char kUser[] = "fuzzuser";

int AcceptAll(const _qx_store_data*, const void*) {
    return 0;
}

int AcceptNamed(const _qx_store_data* stored, const void* context) {
    return std::strcmp(stored->name, static_cast<const char*>(context)) == 0 ? 0 : 1;
}

// A whole record file: the head of the input over a zeroed record.
Bytes RecordFile(const Bytes& head, const Bytes& data, uint8_t kind) {
    _qx_store_data record;
    memset(&record, 0, sizeof(record));
    qvfuzz::CopyTo(&record, head, offsetof(_qx_store_data, data));
    if (kind & 0x10) {
        record.data_type = COSAPI_FPDATA_INDEX;
        const uint32_t four = 4;
        memcpy(record.data_len, &four, sizeof(four));
    }
    qvfuzz::CopyTo(record.data, data, sizeof(record.data));
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    return Bytes(p, p + sizeof(record));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static qvfuzz::ScriptedLine line;
    static const std::string root = qvfuzz::ScratchDir() + "/storage/";
    FingerStorage_SetRoot(root.c_str());
    FingerStorage::deleteAllFingers();
    const std::string dir = root + kUser + "/";
    mkdir(root.c_str(), 0700);
    mkdir(dir.c_str(), 0700);

    qvfuzz::Input in(data, size);
    const uint8_t flags = in.byte();
    Bytes table = in.bytes(32);
    table.insert(table.begin(), 0x00);
    const size_t files = in.byte() % (kMaxFiles + 1);
    for (size_t i = 0; i < files; ++i) {
        const uint8_t number = in.byte();
        const uint8_t kind = in.byte();
        const std::string name = (kind & 0x80) ? "x" + std::to_string(number) : std::to_string(number);
        Bytes bytes = in.run();
        if ((kind & 0x01) == 0) bytes = RecordFile(bytes, in.run(), kind);
        qvfuzz::WriteFile(dir + name, bytes.data(), bytes.size());
    }
    std::string user = kUser;
    if (flags & 0x01) {
        // A user text from the framework, up to its first zero byte.
        const Bytes text = in.run(300);
        user.assign(text.begin(), std::find(text.begin(), text.end(), 0));
    }

    unsigned long count = 0;
    FingerStorage::readFingers(user.c_str(), nullptr, &count);
    std::vector<_qx_store_data> stored(count + 1);
    count = stored.size();
    if (FingerStorage::readFingers(user.c_str(), stored.data(), &count) != 0) count = 0;

    // Index records the device still holds, by the index table of the reply.
    line.Script({});
    line.AnswerAlways(qvfuzz::ModuleFrame(table));
    _COSAPIContext* ctx = nullptr;
    if (COSAPI_Inner_InitContext(&ctx, line.handle(), 20) == 0) {
        const char* name = count > 0 && (flags & 0x02) ? stored[0].name : nullptr;
        unsigned long valid = 0;
        FingerStorage::getValidRecords(user.c_str(), ctx, COSAPI_FPDATA_INDEX, nullptr, &valid, AcceptAll, nullptr,
                                       name);
        _COSAPI_FPRecord* records = nullptr;
        const unsigned long capacity = valid + 1;
        if (COSAPI_NewFPRecord(capacity, &records) == 0) {
            valid = capacity;
            FingerStorage::getValidRecords(user.c_str(), ctx, COSAPI_FPDATA_INDEX, records, &valid, AcceptAll, nullptr,
                                           name);
            COSAPI_DeleteFPRecord(records, capacity);
        }
        std::vector<_qx_store_data> stores(valid + 1);
        valid = stores.size();
        FingerStorage::getValidStores(user.c_str(), ctx, COSAPI_FPDATA_INDEX, stores.data(), &valid,
                                      (flags & 0x04) ? AcceptNamed : AcceptAll, "finger", name);
        COSAPI_Inner_FreeContext(ctx);
    }

    if (count > 0) {
        if (flags & 0x08) FingerStorage::renameFinger(user.c_str(), stored[0].name, "renamed");
        if (flags & 0x10) FingerStorage::deleteFingers(user.c_str(), stored.data(), 1);
        if (flags & 0x20) FingerStorage::storeFinger(user.c_str(), &stored[count - 1]);
    }
    FingerStorage::reorderFinger(user.c_str());
    return 0;
}
