// Driver input from outside the device, each reader fed the bytes of its
// resource: the login manager's messages as the power-state monitor takes
// them from the system bus, the process environments it searches for the
// session bus, the first output line of a host program, the feature database
// behind the readers, its range deletion and the operation callbacks, the
// BIOS finger reader, the serial-port listing behind the device list, the
// configuration's one-time actions, and the record listing a device reports.
// Files go to a scratch folder, the database is in memory.
//
// Every input starts from nothing the one before left: an empty scratch
// folder (no BIOS table, configuration, environments or ports), no
// configuration loaded, a new database, record and device, the library's
// seams at their defaults, the sleep flag down and no log lines captured.
//
// Input: the reader (byte), then what it reads (see each below).
#include <biometric_common.h>
#include <biometric_storage.h>
#include <dbus/dbus.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../driver/fake_db_device.h"
#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/DeviceIo/SerialComm_Internal.h"
#include "COSAPI/fingerprint/HostCommand_internal.h"
#include "capture/syslog_capture.h"
#include "devices/FingerDevice.h"
#include "devices/FingerDevice_internal.h"
#include "devices/deviceConfig/ConfigManager.h"
#include "devices/deviceConfig/ConfigManager_internal.h"
#include "devices/deviceConfig/bios_info/user_info.h"
#include "devices/deviceConfig/bios_info/user_info_internal.h"
#include "devices/one_time_actions.h"
#include "devices/power_state_monitor.h"
#include "devices/power_state_monitor_internal.h"
#include "framework_db_schema.h"
#include "fuzz_support.h"
#include "tevor_bios_finger.h"
#include "tevor_callbacks.h"
#include "tevor_database.h"
#include "tevor_database_internal.h"

using qvfuzz::Bytes;
using qvfuzz::Input;

namespace {

const char kDriverInputsName[] = "quorvenix-k775";

std::string InputText(const Bytes& b) {
    return std::string(b.begin(), std::find(b.begin(), b.end(), 0));
}

// ---- the login manager's messages ----

const char* const kBusMembers[] = {"PrepareForSleep", "PrepareForShutdown", "NameOwnerChanged", "Other"};
const char* const kBusInterfaces[] = {"org.freedesktop.login1.Manager", "org.freedesktop.DBus", "org.other.Iface"};
const char* const kBusSenders[] = {":1.5", "org.freedesktop.DBus", ":1.6", nullptr};

// A signal built from the input: interface, member and sender from tables,
// then up to four arguments of the input's types.
DBusMessage* BuildBusSignal(Input& in) {
    const uint8_t pick = in.byte();
    DBusMessage* m =
        dbus_message_new_signal("/org/freedesktop/login1", kBusInterfaces[pick % 3], kBusMembers[(pick >> 2) % 4]);
    if (m == nullptr) return nullptr;
    if (const char* sender = kBusSenders[(pick >> 4) % 4]) dbus_message_set_sender(m, sender);
    DBusMessageIter it;
    dbus_message_iter_init_append(m, &it);
    for (int i = 0; i < 4 && !in.empty(); ++i) {
        const uint8_t type = in.byte();
        switch (type % 4) {
        case 0: {
            const dbus_bool_t b = (type >> 2) & 1;
            dbus_message_iter_append_basic(&it, DBUS_TYPE_BOOLEAN, &b);
            break;
        }
        case 1: {
            // Only valid UTF-8 goes into a string argument.
            std::string text = InputText(in.run(64));
            if (!dbus_validate_utf8(text.c_str(), nullptr)) text = ":1.7";
            const char* s = text.c_str();
            dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &s);
            break;
        }
        case 2: {
            const dbus_int32_t v = static_cast<dbus_int32_t>(in.u32());
            dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &v);
            break;
        }
        default: {
            const unsigned char y = in.byte();
            dbus_message_iter_append_basic(&it, DBUS_TYPE_BYTE, &y);
            break;
        }
        }
    }
    return m;
}

// Input: a mode byte (bit 0: the message as its wire bytes; bit 1: no owner
// known yet), then the wire bytes or the signal's parts.
void BusMessage(Input& in) {
    const uint8_t mode = in.byte();
    DBusMessage* m = nullptr;
    if (mode & 1) {
        const Bytes wire = in.rest();
        DBusError error;
        dbus_error_init(&error);
        if (!wire.empty())
            m = dbus_message_demarshal(reinterpret_cast<const char*>(wire.data()), static_cast<int>(wire.size()),
                                       &error);
        dbus_error_free(&error);
    } else {
        m = BuildBusSignal(in);
    }
    if (m == nullptr) return;
    g_system_sleeping.store(false);
    (void)tevor_power_monitor_dispatch(m, (mode & 2) ? std::string() : std::string(":1.5"));
    dbus_message_unref(m);
    g_system_sleeping.store(false);
}

// ---- process environments ----

// Input: the caller's room (byte, 1 to 256), then two environ blocks as runs,
// of processes 1 and 2 of this user.
void SessionEnvironments(Input& in) {
    const std::string proc = qvfuzz::ScratchDir() + "/proc";
    for (const char* d : {"", "/1", "/2"}) mkdir((proc + d).c_str(), 0700);
    const size_t room = 1 + in.byte();
    for (const char* pid : {"/1/environ", "/2/environ"}) {
        const Bytes block = in.run(4096);
        qvfuzz::WriteFile(proc + pid, block.data(), block.size());
    }
    tevor_set_session_search_roots(proc.c_str(), (qvfuzz::ScratchDir() + "/no-run-user").c_str());
    std::vector<char> buffer(room + 16, '\x5A');
    if (tevor_find_session_bus_address(buffer.data(), room)) {
        // A whole address, terminated inside the room; nothing written past it.
        if (memchr(buffer.data(), 0, room) == nullptr) __builtin_trap();
    }
    for (size_t i = room; i < buffer.size(); ++i)
        if (buffer[i] != '\x5A') __builtin_trap();
    tevor_set_session_search_roots(nullptr, nullptr);
}

// ---- a host program's first output line ----

// Input: the characters kept (byte), then the program's output.
void ProgramOutput(Input& in) {
    const size_t keep = in.byte();
    const Bytes output = in.rest();
    int fds[2];
    if (pipe(fds) != 0) return;
    // The whole output fits the pipe (libFuzzer's inputs are far smaller).
    size_t done = 0;
    while (done < output.size()) {
        const ssize_t n = write(fds[1], output.data() + done, output.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fds[1]);
    // The writer is closed: the read ends at the end of the output, the
    // deadline only guards against a hang.
    std::string first;
    const bool inTime = HostCommand_ReadFirstLine(fds[0], CommUtil_GetMonotonicMs() + 30000, keep, &first);
    close(fds[0]);
    if (!inTime || first.size() > keep || first.find('\n') != std::string::npos) __builtin_trap();
}

// ---- the feature database and the device behind a record ----

sqlite3* g_driverInputsDb = nullptr;

sqlite3* DriverInputsConnect() {
    return g_driverInputsDb;
}
void DriverInputsDisconnect(sqlite3*) {}

// A uid that belongs to no user.
int UnusedUid() {
    static const int uid = [] {
        int u = 40000;
        while (getpwuid(static_cast<uid_t>(u)) != nullptr) ++u;
        return u;
    }();
    return uid;
}

// The record, the device behind it and the in-memory database, made for one
// input and gone with it.
struct DriverInputsWorld {
    qvtest::FakeDbDevice device;
    bio_dev* record = nullptr;
    int uid = UnusedUid();

    DriverInputsWorld() {
        sqlite3_open(":memory:", &g_driverInputsDb);
        sqlite3_exec(g_driverInputsDb, qvfuzz::kFeatureTableSchema, nullptr, nullptr, nullptr);
        tevor_db_set_connector(DriverInputsConnect, DriverInputsDisconnect);
        tevor_db_set_device_resolver([](void* p) -> TevorDbDevice* { return static_cast<qvtest::FakeDbDevice*>(p); });
        memset(&device.info, 0, sizeof(device.info));
        // Allocated the C way, as the framework does: the record has a const member.
        record = static_cast<bio_dev*>(calloc(1, sizeof(bio_dev)));
        if (record == nullptr) abort();
        record->device_name = strdup(kDriverInputsName);
        record->bioinfo.biotype = BioT_FingerPrint;
        record->dev_priv = &device;
    }
    ~DriverInputsWorld() {
        free(record->device_name);
        free(record);
        sqlite3_close(g_driverInputsDb);
        g_driverInputsDb = nullptr;
    }
    DriverInputsWorld(const DriverInputsWorld&) = delete;
    DriverInputsWorld& operator=(const DriverInputsWorld&) = delete;
};

// A device record: an index or template bytes (at least four).
qvtest::FakeRecord ReadDeviceRecord(Input& in) {
    if ((in.byte() & 1) == 0) return qvtest::FakeRecord::Index(in.u16() % 300);
    Bytes bytes = in.run(256);
    bytes.resize(std::max<size_t>(bytes.size(), 4));
    return qvtest::FakeRecord::Data(bytes);
}

// The same, as a record of the caller's.
void ReadDeviceRecord(Input& in, _COSAPI_FPRecord* out) {
    const qvtest::FakeRecord r = ReadDeviceRecord(in);
    if (r.type == COSAPI_FPDATA_INDEX) COSAPI_InitFPRecord_Index(out, r.index);
    else COSAPI_InitFPRecord_Data(out, r.data.data(), r.data.size());
}

// Entries of the world's user: each an index, then either a device record
// stored the driver's way or a sample text as it came.
void WriteEntries(Input& in, DriverInputsWorld& w, size_t max) {
    const size_t entries = in.byte() % (max + 1);
    for (size_t e = 0; e < entries; ++e) {
        const int index = in.byte() % 8;
        const uint8_t how = in.byte();
        feature_info* info = nullptr;
        if ((how & 1) == 0) {
            _COSAPI_FPRecord r{};
            ReadDeviceRecord(in, &r);
            (void)tevor_record_2_feature_info(w.record, w.uid, index, "finger", &r, &info);
            COSAPI_FreeFPRecord(&r);
        } else {
            char name[] = "finger";
            info = bio_sto_new_feature_info(w.uid, BioT_FingerPrint, const_cast<char*>(kDriverInputsName), index, name);
            std::string text = InputText(in.run(4096));
            info->sample = bio_sto_new_feature_sample(1, &text[0]);
        }
        if (info == nullptr) continue;
        bio_sto_set_feature_info(g_driverInputsDb, info);
        bio_sto_free_feature_info(info);
    }
}

// The device's flags, serial number and records.
void SetUpDevice(Input& in, DriverInputsWorld& w) {
    const uint8_t flags = in.byte();
    w.device.sn_binding = (flags & 1) != 0;
    w.device.sync_records = (flags & 2) == 0;
    w.device.listCode = (flags & 4) ? 0x80000003u : 0;
    const Bytes serial = in.bytes(4);
    qvfuzz::CopyTo(w.device.info.pbSerialNumber, serial, serial.size());
    const size_t count = in.byte() % 5;
    for (size_t i = 0; i < count; ++i) w.device.records.push_back(ReadDeviceRecord(in));
}

// Input: the reader (byte), the device (SetUpDevice), the entries
// (WriteEntries), the index range (two bytes), then a record to look up.
void DatabaseReaders(Input& in) {
    DriverInputsWorld w;
    const uint8_t which = in.byte();
    SetUpDevice(in, w);
    WriteEntries(in, w, 3);
    const int from = in.byte() % 8;
    const int to = in.byte() % 8;
    _COSAPI_FPRecord* records = nullptr;
    unsigned long count = 0;
    feature_info* list = nullptr;
    switch (which % 8) {
    case 0:
        if (tevor_db_read_range(w.record, w.uid, from, to, (which & 0x80) ? nullptr : &records, &count) == 0 &&
            records != nullptr)
            COSAPI_DeleteFPRecord(records, count);
        break;
    case 1:
        if (tevor_db_read_single(w.record, w.uid, from, &records, &count) == 0) COSAPI_DeleteFPRecord(records, count);
        break;
    case 2: (void)tevor_db_read_infolist(w.record, w.uid, from, to, &list); break;
    case 3: {
        _COSAPI_VerifyFPResult result{};
        ReadDeviceRecord(in, &result.record);
        (void)tevor_db_read_infolist_from_verify_result(w.record, w.uid, from, to, &result, 1, &list);
        COSAPI_FreeFPRecord(&result.record);
        break;
    }
    case 4: {
        _COSAPI_FPRecord r{};
        ReadDeviceRecord(in, &r);
        int uid = 0;
        (void)tevor_get_uid_of_record(w.record, &r, &uid);
        COSAPI_FreeFPRecord(&r);
        break;
    }
    case 5: (void)tevor_sync_invalid_db(w.record); break;
    case 6: (void)tevor_sync_invalid_device_record(w.record); break;
    default: (void)tevor_db_delete_range(w.record, w.uid, from, to); break;
    }
    bio_sto_free_feature_info_list(list);
}

// ---- the operation callbacks ----

// The BIOS table every configuration load reads (Clean points the
// reader at it); only BiosFingers writes one.
const std::string& BiosTablePath() {
    static const std::string path = qvfuzz::ScratchDir() + "/bios_info";
    return path;
}

// A configuration of the driver; with BIOS fingers, root's finger id is id.
void LoadDriverConfig(bool bios, int id) {
    static const std::string path = qvfuzz::ScratchDir() + "/quorvenix-k775.json";
    std::string text =
        "{\"hw_type\":\"uart\",\"usb_id_table\":[],\"driver_config\":{\"device_name\":\"quorvenix-k775\","
        "\"full_name\":\"Q\",\"biotype\":0,\"stotype\":0,\"eigtype\":0,\"vertype\":0,\"idtype\":0,\"bustype\":0},"
        "\"support_pids\":[],\"support_cos_types\":[{\"cos_type\":20,\"sn_binding\":1,\"max_user_record_count\":10,"
        "\"max_total_record_count\":0,\"sync_device_records\":1,\"update_firmware_valid\":0,"
        "\"verify_before_enroll\":0,\"support_led_control\":0}],\"operation_logs\":[],\"uart_baudrate\":115200,"
        "\"uart_paths\":[\"" +
        qvfuzz::ScratchDir() + "/dev/ttyQV0\"]";
    if (bios) text += ",\"bios_fingers\":[{\"finger_id\":" + std::to_string(id) + ",\"user_type\":\"root\"}]";
    text += "}";
    ConfigManager_SetFilePath(path.c_str());
    qvfuzz::WriteFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    (void)ConfigManager::getInstance()->loadConfig(1);
}

// Input: the callback (byte), its state (u32), final (byte), the device,
// the entries, the range, then up to three matched records.
void Callbacks(Input& in) {
    DriverInputsWorld w;
    const uint8_t which = in.byte();
    uint32_t state = in.u32();
    // Refused enrollments pause before their result: their codes stay out.
    if (state == COSRet::DEV_STORAGE_FULL || state == TEVOR_FINGER_ALREADY_ENROLLED) state = COSRet::UNKOWN;
    const unsigned char final = in.byte() & 1;
    SetUpDevice(in, w);
    WriteEntries(in, w, 3);
    const int from = in.byte() % 8;
    const int to = in.byte() % 8;
    LoadDriverConfig((which & 0x80) != 0, 1);
    _COSAPI_VerifyFPResult results[3] = {};
    unsigned long count = 0;
    while (count < 3 && !in.empty()) ReadDeviceRecord(in, &results[count++].record);
    const int code = static_cast<int>(state);
    switch (which % 4) {
    case 0: {
        tevor_enroll_context ctx{{w.record, false, 0}, w.uid, from, "finger"};
        (void)tevor_enroll_callback(code, to * 10u, count > 0 ? &results[0].record : nullptr, &ctx);
        (void)tevor_enroll_finish(state, &ctx);
        break;
    }
    case 1: {
        tevor_identify_context ctx{{w.record, false, 0}, w.uid, from, to};
        (void)tevor_identify_callback(code, final, count > 0 ? results : nullptr, count, &ctx);
        break;
    }
    case 2: {
        tevor_search_context ctx{{w.record, false, 0}, w.uid, from, to, nullptr};
        (void)tevor_search_callback(code, final, count > 0 ? results : nullptr, count, &ctx);
        bio_sto_free_feature_info_list(ctx.result_list);
        break;
    }
    default: {
        tevor_verify_context ctx{{w.record, false, 0}, w.uid, from};
        (void)tevor_verify_callback(code, final, count > 0 ? results : nullptr, count, &ctx);
        (void)tevor_verify_finish(tevor_verify_callback, state, &ctx);
        break;
    }
    }
    (void)ops_get_notify_mid_mesg(w.record);
    for (unsigned long i = 0; i < count; ++i) COSAPI_FreeFPRecord(&results[i].record);
}

// ---- the BIOS finger reader ----

// Input: the reader (byte: bit 0 the list reader, else the finger reader
// and with bit 1 the list of what it read; bit 7 a uid of no user), root's
// finger id in the configuration (byte), the device, then the BIOS table as
// it came.
void BiosFingers(Input& in) {
    DriverInputsWorld w;
    const uint8_t which = in.byte();
    const int id = in.byte();
    SetUpDevice(in, w);
    const Bytes bytes = in.rest();
    qvfuzz::WriteFile(BiosTablePath(), bytes.data(), bytes.size());
    LoadDriverConfig(true, id);
    const int uid = (which & 0x80) ? w.uid : 0;
    feature_info* list = nullptr;
    if (which & 1) {
        (void)tevor_bios_read_infolist(w.record, uid, &list);
    } else {
        _COSAPI_FPRecord* records = nullptr;
        unsigned long count = 0;
        if (tevor_bios_finger_read(w.record, uid, &records, &count) == 0) {
            if (count != 1) __builtin_trap();
            // The records' list made here as well: the list reader's own call
            // of it is inlined where the library is optimised.
            if ((which & 2) != 0) (void)tevor_bios_records_2_infolist(w.record, uid, records, count, &list);
            COSAPI_DeleteFPRecord(records, count);
        }
    }
    bio_sto_free_feature_info_list(list);
}

// ---- the serial ports behind the device list ----

// Input: up to four ports, each a name (run) and its driver's name (run);
// an empty driver gives the port no device link.
void DeviceList(Input& in) {
    static const std::string sys = qvfuzz::ScratchDir() + "/sys/";
    static const std::string dev = qvfuzz::ScratchDir() + "/dev/";
    mkdir(sys.c_str(), 0700);
    mkdir(dev.c_str(), 0700);
    for (int i = 0; i < 4 && !in.empty(); ++i) {
        std::string name = InputText(in.run(32));
        name.erase(std::remove(name.begin(), name.end(), '/'), name.end());
        const std::string driver = InputText(in.run(32));
        if (name.empty() || name == "." || name == "..") continue;
        const std::string entry = sys + name;
        if (mkdir(entry.c_str(), 0700) != 0) continue;
        if (driver.empty()) continue;
        const std::string target = entry + "/hw";
        mkdir(target.c_str(), 0700);
        if (symlink(target.c_str(), (entry + "/device").c_str()) != 0) continue;
        (void)symlink(("/bus/" + driver).c_str(), (target + "/driver").c_str());
    }
    LoadDriverConfig(false, 0);
    SerialComm_Inner_SetEnumRoots(sys.c_str(), dev.c_str());
    std::vector<_COSAPI_ENUM_ELEMENT> elements(8);
    unsigned long count = elements.size();
    if (FingerDevice::enumDevice(elements.data(), &count) == 0 && count > elements.size()) __builtin_trap();
    SerialComm_Inner_SetEnumRoots(nullptr, nullptr);
}

// ---- the configuration's one-time actions ----

// Input: the configuration file as it came.
void OneTimeActions(Input& in) {
    static const std::string path = qvfuzz::ScratchDir() + "/one-time.json";
    const Bytes text = in.rest();
    ConfigManager_SetFilePath(path.c_str());
    qvfuzz::WriteFile(path, text.data(), text.size());
    if (ConfigManager::getInstance()->loadConfig(1) != 0) return;
    const bool update = Tevor_Util_GetUpdateFWFlag();
    const bool download = Tevor_Util_GetDownloadFWFlag();
    if (!update) Tevor_Util_SetUpdateFWFlag();
    if (!download) Tevor_Util_SetDownloadFWFlag();
    // The flags as stored.
    if (ConfigManager::getInstance()->loadConfig(1) == 0) {
        (void)Tevor_Util_GetUpdateFWFlag();
        (void)Tevor_Util_GetDownloadFWFlag();
    }
}

// ---- the record listing a device reports ----

Input* g_listing = nullptr;

const uint32_t kListingCodes[] = {COSRet::OK, COSRet::BUFFER_TOO_SMALL, 0xFFFFFFFFu, COSRet::DEV_TIMEOUT};

// The device library's listing, one answer from g_listing per call: the code
// (byte), the count it reports (u32), how many of the records in the room it
// fills (byte), then each one's index (u16) or template (run).
uint32_t ScriptedListing(_COSAPIContext*, _cosDeviceContext*, _COSAPI_FPRecord* records, uint64_t* count) {
    Input& in = *g_listing;
    const uint32_t code = kListingCodes[in.byte() % 4];
    const uint64_t room = *count;
    *count = in.u32();
    const uint64_t filled = std::min<uint64_t>(in.byte(), room);
    for (uint64_t i = 0; i < filled; ++i) {
        if (records[i].type == COSAPI_FPDATA_DATA) {
            const Bytes bytes = in.run(64);
            (void)COSAPI_InitFPRecord_Data(&records[i], bytes.data(), bytes.size());
        } else {
            (void)COSAPI_InitFPRecord_Index(&records[i], in.u16());
        }
    }
    return code;
}

// Input: the kind listed (byte, bit 0: templates), then the answers
// (ScriptedListing).
void DeviceRecords(Input& in) {
    const _COSAPI_FPDataType kind = (in.byte() & 1) ? COSAPI_FPDATA_DATA : COSAPI_FPDATA_INDEX;
    FingerDeviceCalls calls = FingerDevice_DefaultCalls();
    calls.getFPList = ScriptedListing;
    g_listing = &in;
    FingerDevice_SetCalls(&calls);
    FingerRecordList list;
    const uint32_t rc = FingerDevice_ReadDeviceList(nullptr, kind, list);
    FingerDevice_SetCalls(nullptr);
    g_listing = nullptr;
    // A refused listing holds nothing; a listing never counts past its room.
    if (rc != 0) {
        if (list.records != nullptr || list.count != 0) __builtin_trap();
        return;
    }
    if (list.count > list.capacity) __builtin_trap();
    volatile uint64_t sum = 0;
    for (uint64_t i = 0; i < list.count; ++i) {
        const _COSAPI_FPRecord& r = list.records[i];
        if (r.type != kind) __builtin_trap();
        if (r.type == COSAPI_FPDATA_INDEX) sum = sum + r.index;
        else
            for (uint64_t k = 0; k < r.length; ++k) sum = sum + r.data[k];
    }
}

// ---- between inputs ----

// Puts back everything an input may have changed (see the top). Run before
// and after each input: an input's leftovers are cleared by that input.
void Clean() {
    static const std::string missing = qvfuzz::ScratchDir() + "/no-config.json";
    qvfuzz::ClearScratch();
    user_info_set_path(BiosTablePath().c_str());
    user_info_set_open_retry_pause(0);
    // A forced load of a missing file leaves no configuration loaded.
    ConfigManager_SetFilePath(missing.c_str());
    (void)ConfigManager::getInstance()->loadConfig(1);
    tevor_set_session_search_roots(nullptr, nullptr);
    SerialComm_Inner_SetEnumRoots(nullptr, nullptr);
    FingerDevice_SetCalls(nullptr);
    g_system_sleeping.store(false);
    // The log capture's lines and ident.
    qvtest::SyslogClear();
    closelog();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Clean();
    Input in(data, size);
    switch (in.byte() % 9) {
    case 0: BusMessage(in); break;
    case 1: SessionEnvironments(in); break;
    case 2: ProgramOutput(in); break;
    case 3: DatabaseReaders(in); break;
    case 4: Callbacks(in); break;
    case 5: BiosFingers(in); break;
    case 6: DeviceList(in); break;
    case 7: OneTimeActions(in); break;
    default: DeviceRecords(in); break;
    }
    Clean();
    return 0;
}
