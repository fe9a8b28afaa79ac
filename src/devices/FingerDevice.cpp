#include "devices/FingerDevice.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "devices/FingerDevice_internal.h"
#include "devices/deviceConfig/ConfigManager.h"
#include "devices/firmware_configure.h"
#include "devices/power_state_monitor.h"
#include "tevor_util.h"

namespace {

// Elements asked of the device library by one enumeration at first.
constexpr uint64_t kEnumElements = 256;
// Records read by one listing at first.
constexpr uint64_t kListRecords = 100;
// The most records a listing grows to when the device holds more.
constexpr uint64_t kMaxListRecords = 65536;
// Device information read when connecting (0x161808).
constexpr uint32_t kConnectInfoFlags = COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_FPCAPACITY |
                                       COSAPI_DEVINFO_FPSTARTINDEX | COSAPI_DEVINFO_ENROLLTIMES |
                                       COSAPI_DEVINFO_PRODUCTID | COSAPI_DEVINFO_ENROLLPHASETIMES;
static_assert(kConnectInfoFlags == 0x161808u, "device information read when connecting");
// Attempts after the first while connecting fails on the line.
constexpr size_t kConnectRetries = 4;
constexpr unsigned long kUsbSuspendValue = 800;
constexpr uint64_t kSerialTimeoutMs = 128;
constexpr int kHandOverPollMs = 20;
constexpr int kSleepingPollMs = 50;
constexpr int kToLoaderPauseMs = 1100;
constexpr int kUpdatePauseMs = 1100;
constexpr int kUpdateAttempts = 2;
// A version field holds at most this many characters.
constexpr size_t kVersionFieldMax = 15;

FingerDeviceCalls DefaultCalls() {
    FingerDeviceCalls calls;
    calls.connect = COSAPI_Connect;
    calls.disconnect = COSAPI_DisConnect;
    calls.getDeviceInfo = COSAPI_GetDeviceInfo;
    calls.getFPList = COSAPI_GetFPList;
    calls.mutexInit = CommUtil_Mutex_Init;
    return calls;
}

FingerDeviceCalls g_calls = DefaultCalls();

FingerDeviceEngineCalls DefaultEngineCalls() {
    FingerDeviceEngineCalls calls;
    calls.abortFP = COSAPI_AbortFP;
    calls.enrollFP = COSAPI_EnrollFP;
    calls.getEnrollFPState = COSAPI_GetEnrollFPState;
    calls.verifyFP = COSAPI_VerifyFP;
    calls.getVerifyFPState = COSAPI_GetVerifyFPState;
    calls.controlLED = COSAPI_Control_LED;
    return calls;
}

FingerDeviceEngineCalls g_engine_calls = DefaultEngineCalls();

const char* RetName(uint32_t code) {
    return Tevor_Util_GetCOSAPIRetString(code);
}

// Codes on which a connection is tried again.
bool IsLineFailure(uint32_t code) {
    return code == COSRet::RECEIVE_DATA_INVALID || code == COSRet::DEV_TIMEOUT || code == COSRet::CONNECT_FAIL;
}

// Every enumerated element; the list grows when the device library finds more.
uint32_t EnumerateAll(void* param, std::vector<_COSAPI_ENUM_ELEMENT>& out) {
    try {
        uint64_t capacity = kEnumElements;
        for (int attempt = 0; attempt < 3; ++attempt) {
            out.assign(capacity, _COSAPI_ENUM_ELEMENT{});
            uint64_t count = capacity;
            uint32_t rc = COSAPI_EnumDevice(param, out.data(), &count);
            if (rc == COSRet::BUFFER_TOO_SMALL && count > capacity) {
                capacity = count;
                continue;
            }
            if (rc != COSRet::OK) {
                out.clear();
                return rc;
            }
            out.resize(count < capacity ? count : capacity);
            for (_COSAPI_ENUM_ELEMENT& e : out) e.devName[COSAPI_DEVNAME_LEN - 1] = '\0';
            return COSRet::OK;
        }
        out.clear();
        return COSRet::BUFFER_TOO_SMALL;
    } catch (const std::bad_alloc&) {
        out.clear();
        return COSRet::HOST_MEMORY;
    }
}

bool SamePort(const _COSAPI_ENUM_ELEMENT& a, const _COSAPI_ENUM_ELEMENT& b) {
    return std::strncmp(a.devName, b.devName, COSAPI_DEVNAME_LEN) == 0;
}

const DevConfigSupportCOSType* FindCOSTypeEntry(const DevConfigAll* all, _COSAPI_COSTYPE cos_type) {
    for (size_t i = 0; i < all->getSupportCOSTypeCount(); ++i) {
        const DevConfigSupportCOSType* entry = all->getSupportCOSType(i);
        if (entry->getCOSType() == cos_type) return entry;
    }
    return nullptr;
}

// Reads one version field ending at sep into *value; p moves past sep.
bool ReadVersionField(const char*& p, char sep, unsigned char* value) {
    const char* end = std::strchr(p, sep);
    if (end == nullptr || end == p) return false;
    size_t len = static_cast<size_t>(end - p);
    if (len > kVersionFieldMax) return false;
    char field[kVersionFieldMax + 1];
    std::memcpy(field, p, len);
    field[len] = '\0';
    if (!std::isdigit(static_cast<unsigned char>(field[0]))) return false;
    *value = static_cast<unsigned char>(std::strtoul(field, nullptr, 10));
    p = end + 1;
    return true;
}

struct Version {
    unsigned char major, minor, build, sub;
};

bool ParseVersion(const char* text, Version* v) {
    return FingerDevice::parse_ver_string(text, &v->major, &v->minor, &v->build, &v->sub);
}

void update_firmware_callback(void* /*context*/, unsigned long progress) {
    TEVOR_LOG("update firmware: %zd", static_cast<size_t>(progress));
}

// The device objects in reach of holds, by the device reference a record
// keeps of each. Never destroyed: objects may still go at process exit.
struct LiveDevices {
    std::mutex mutex;
    std::unordered_map<const void*, FingerDevice*> byReference;
};

LiveDevices& Live() {
    static LiveDevices* const live = new LiveDevices();
    return *live;
}

const void* ReferenceOf(const FingerDevice* device) {
    return static_cast<const TevorDbDevice*>(device);
}

}  // namespace

uint32_t FingerDevice_ReadDeviceList(_COSAPIContext* context, _COSAPI_FPDataType kind, FingerRecordList& out) {
    uint64_t capacity = kListRecords;
    for (int attempt = 0; attempt < 3; ++attempt) {
        out.reset();
        uint32_t rc = COSAPI_NewFPRecord(capacity, &out.records);
        if (rc != COSRet::OK) return rc;
        out.capacity = capacity;
        for (uint64_t i = 0; i < capacity; ++i) out.records[i].type = kind;
        uint64_t n = capacity;
        rc = g_calls.getFPList(context, nullptr, out.records, &n);
        if (rc != COSRet::OK) {
            out.reset();
            if ((rc == COSRet::BUFFER_TOO_SMALL || rc == 0xFFFFFFFFu) && n > capacity && n <= kMaxListRecords) {
                capacity = n;
                continue;
            }
            return rc;
        }
        if (n > capacity) {
            out.reset();
            return COSRet::RECEIVE_DATA_INVALID;
        }
        out.count = n;
        return COSRet::OK;
    }
    return COSRet::BUFFER_TOO_SMALL;
}

void FingerDevice_SetCalls(const FingerDeviceCalls* calls) {
    g_calls = calls != nullptr ? *calls : DefaultCalls();
}

FingerDeviceCalls FingerDevice_DefaultCalls() {
    return DefaultCalls();
}

void FingerDevice_SetEngineCalls(const FingerDeviceEngineCalls* calls) {
    g_engine_calls = calls != nullptr ? *calls : DefaultEngineCalls();
}

FingerDeviceEngineCalls FingerDevice_DefaultEngineCalls() {
    return DefaultEngineCalls();
}

const FingerDeviceEngineCalls& FingerDevice_EngineCalls() {
    return g_engine_calls;
}

// ---- life ----------------------------------------------------------------------

FingerDevice::FingerDevice(const _COSAPI_ENUM_ELEMENT* element)
    : m_context(nullptr), m_capture_started(false), m_op_enroll(false), m_enroll_progress(0), m_op_verify(false),
      m_op_mutex(nullptr), m_get_list_mutex(nullptr), m_connect_mutex(nullptr), m_abort_mutex(nullptr), m_inited(false),
      m_connected(false), m_abort_requested(false), m_get_list_requested(0), m_connect_requested(0), m_need_sync(false),
      m_screen_locked(false), m_ops_begun(0), m_ops_ended(0), m_op_running(false), m_abort_target(0), m_holds(0),
      m_led_cancel(false) {
    TEVOR_ENTER();
    std::memset(&m_element, 0, sizeof(m_element));
    std::memset(&m_devInfo, 0, sizeof(m_devInfo));
    std::memset(&m_devFeature, 0, sizeof(m_devFeature));
    try {
        LiveDevices& live = Live();
        std::lock_guard<std::mutex> lock(live.mutex);
        live.byReference[ReferenceOf(this)] = this;
    } catch (const std::bad_alloc&) {
        // Out of reach of holds, the object is of no use to the driver.
        TEVOR_LEAVE(COSRet::HOST_MEMORY);
        return;
    }
    if (element == nullptr) {
        TEVOR_LEAVE(COSRet::ARGUMENTBAD);
        return;
    }
    const int nameLen = static_cast<int>(strnlen(element->devName, COSAPI_DEVNAME_LEN));
    const struct {
        const char* format;
        void** handle;
    } mutexes[] = {
        {"op_mutex_%.*s", &m_op_mutex},
        {"get_list_mutex_%.*s", &m_get_list_mutex},
        {"abort_mutex_%.*s", &m_abort_mutex},
        {"connect_mutex_%.*s", &m_connect_mutex},
    };
    for (const auto& m : mutexes) {
        char name[1024];
        std::snprintf(name, sizeof(name), m.format, nameLen, element->devName);
        uint32_t rc = g_calls.mutexInit(name, m.handle);
        if (rc != 0) {
            *m.handle = nullptr;
            TEVOR_LOG("create mutex %s failed, iRtn = 0x%x", name, rc);
            TEVOR_LEAVE(COSRet::MUTEX_ERROR);
            return;
        }
    }
    std::memcpy(&m_element, element, sizeof(m_element));
    m_element.devName[COSAPI_DEVNAME_LEN - 1] = '\0';
    m_inited = true;
    m_need_sync.store(true);
    m_screen_locked.store(true);
    tevor_start_power_state_monitor();
    TEVOR_LEAVE(COSRet::OK);
}

FingerDevice::~FingerDevice() {
    TEVOR_ENTER();
    {
        LiveDevices& live = Live();
        std::lock_guard<std::mutex> lock(live.mutex);
        auto it = live.byReference.find(ReferenceOf(this));
        if (it != live.byReference.end() && it->second == this) live.byReference.erase(it);
    }
    // The LED thread uses the connection and the mutexes: it goes first.
    stopLedOff();
    disconnect();
    for (void** handle : {&m_op_mutex, &m_get_list_mutex, &m_abort_mutex, &m_connect_mutex}) {
        if (*handle != nullptr) {
            CommUtil_Mutex_Destroy(*handle);
            *handle = nullptr;
        }
    }
    TEVOR_LEAVE(COSRet::OK);
}

FingerDevice* FingerDevice::acquire(const void* reference) {
    if (reference == nullptr) return nullptr;
    LiveDevices& live = Live();
    std::lock_guard<std::mutex> lock(live.mutex);
    auto it = live.byReference.find(reference);
    if (it == live.byReference.end()) return nullptr;
    ++it->second->m_holds;
    return it->second;
}

void FingerDevice::release() {
    std::lock_guard<std::mutex> lock(Live().mutex);
    if (m_holds > 0) --m_holds;
}

bool FingerDevice::referenceInUse(const void* reference) {
    if (reference == nullptr) return false;
    LiveDevices& live = Live();
    std::lock_guard<std::mutex> lock(live.mutex);
    auto it = live.byReference.find(reference);
    return it != live.byReference.end() && (it->second->m_holds != 0 || it->second->operationRunning());
}

FingerDevice* FingerDevice::lookup(const void* reference) {
    if (reference == nullptr) return nullptr;
    LiveDevices& live = Live();
    std::lock_guard<std::mutex> lock(live.mutex);
    auto it = live.byReference.find(reference);
    return it != live.byReference.end() ? it->second : nullptr;
}

bool FingerDevice::retire() {
    LiveDevices& live = Live();
    std::lock_guard<std::mutex> lock(live.mutex);
    if (m_holds != 0 || operationRunning()) return false;
    auto it = live.byReference.find(ReferenceOf(this));
    if (it != live.byReference.end() && it->second == this) live.byReference.erase(it);
    return true;
}

bool FingerDevice::operationRunning() {
    std::lock_guard<std::mutex> lock(m_op_state_mutex);
    return m_op_running;
}

// ---- connection ----------------------------------------------------------------

uint32_t FingerDevice::connect(unsigned char& already_connected, unsigned char force) {
    TEVOR_ENTER();
    TEVOR_LOG("force=%d", force);
    uint32_t rc = COSRet::OK;
    if (g_system_sleeping.load()) {
        TEVOR_LOG("system is sleeping, skip connect");
        rc = COSRet::DEV_STATE_INVALID;
        TEVOR_LEAVE(rc);
        return rc;
    }
    if (!m_inited) {
        rc = COSRet::MUTEX_ERROR;
        TEVOR_LEAVE(rc);
        return rc;
    }
    m_connect_requested.fetch_add(1);
    if (CommUtil_Mutex_Lock(m_connect_mutex) != 0) {
        m_connect_requested.fetch_sub(1);
        rc = COSRet::MUTEX_ERROR;
        TEVOR_LEAVE(rc);
        return rc;
    }
    std::unique_lock<std::recursive_mutex> use(m_context_mutex);
    already_connected = 0;

    if (force != 0 && m_connected.load()) {
        disconnect();
    }
    bool done = false;
    if (m_connected.load()) {
        _COSAPI_DevInfo probe;
        std::memset(&probe, 0, sizeof(probe));
        rc = g_calls.getDeviceInfo(m_context, nullptr, COSAPI_DEVINFO_COSVERSION, &probe);
        TEVOR_LOG("COSAPI_GetDeviceInfo return %s", RetName(rc));
        if (rc == COSRet::OK) {
            already_connected = 1;
            done = true;
        } else {
            disconnect();
        }
    }
    if (!done) {
        TEVOR_LOG("not connected yet, connecting %s...", m_element.devName);
        _cosDeviceContext context;
        rc = getDeviceContext(&context);
        if (rc == COSRet::OK) {
            rc = try_update_firmware(m_element, context);
            TEVOR_LOG("try_update_firmware return %s", RetName(rc));
            if (rc == COSRet::OK) {
                rc = connectAttempts(0, context);
            } else if (IsLineFailure(rc)) {
                TEVOR_LOG("retryCount = %zd", static_cast<size_t>(0));
                rc = connectAttempts(1, context);
            }
        }
    }
    use.unlock();
    m_connect_requested.fetch_sub(1);
    CommUtil_Mutex_Unlock(m_connect_mutex);
    TEVOR_LEAVE(rc);
    return rc;
}

uint32_t FingerDevice::connectAttempts(size_t retry_count, _cosDeviceContext& context) {
    for (;;) {
        bool opened = false;
        _COSAPIContext* handle = nullptr;
        uint32_t rc = g_calls.connect(&m_element, &context, &handle);
        TEVOR_LOG("COSAPI_Connect return %s", RetName(rc));
        if (rc == COSRet::OK) {
            opened = true;
            m_context = handle;
            rc = g_calls.getDeviceInfo(m_context, nullptr, kConnectInfoFlags, &m_devInfo);
            TEVOR_LOG("COSAPI_GetDeviceInfo return %s", RetName(rc));
            if (rc == COSRet::OK) {
                TEVOR_LOG_DATA("m_devInfo.pbSerialNumber", m_devInfo.pbSerialNumber, sizeof(m_devInfo.pbSerialNumber));
                rc = checkDeviceSupported(&m_devInfo);
                TEVOR_LOG("checkDeviceSupported return %s", RetName(rc));
            }
            if (rc == COSRet::OK) {
                getFeature(m_element.cosType, &m_devInfo, &m_devFeature);
                if (m_devFeature.m_support_usb_selective_suspend) {
                    COSAPI_SetUSBSelectiveSuspend(m_context, nullptr, kUsbSuspendValue);
                }
                m_connected.store(true);
                return COSRet::OK;
            }
        }
        if (opened) {
            g_calls.disconnect(m_context, nullptr);
            m_context = nullptr;
        }
        if (IsLineFailure(rc)) {
            TEVOR_LOG("retryCount = %zd", retry_count);
            if (retry_count < kConnectRetries) {
                ++retry_count;
                continue;
            }
        }
        m_connected.store(false);
        return rc;
    }
}

uint32_t FingerDevice::disconnect() {
    TEVOR_ENTER();
    std::lock_guard<std::recursive_mutex> use(m_context_mutex);
    if (m_connected.load() || m_context != nullptr) {
        g_calls.disconnect(m_context, nullptr);
        m_connected.store(false);
        m_context = nullptr;
    }
    TEVOR_LEAVE(COSRet::OK);
    return COSRet::OK;
}

uint32_t FingerDevice::enumDevice(_COSAPI_ENUM_ELEMENT* elements, unsigned long* count) {
    TEVOR_ENTER();
    uint32_t rc = COSRet::OK;
    DevConfigAll* all = nullptr;
    std::vector<_COSAPI_ENUM_ELEMENT> found;
    std::vector<size_t> selected;
    if (count == nullptr) {
        rc = COSRet::ARGUMENTBAD;
    } else {
        rc = ConfigManager::getInstance()->getCurConfig(&all);
    }
    if (rc == COSRet::OK) {
        rc = EnumerateAll(nullptr, found);
        TEVOR_LOG("COSAPI_EnumDevice return %s, innerElementCount = %zd", RetName(rc), found.size());
    }
    if (rc == COSRet::OK) {
        try {
            if (all->getHardwareType() == DEV_CONFIG_HW_USB) {
                for (size_t i = 0; i < found.size(); ++i) {
                    if (FindCOSTypeEntry(all, found[i].cosType) != nullptr) {
                        TEVOR_LOG("get supported cosType[%zd] = %d, devName[%zd]: %s", i, found[i].cosType, i,
                                  found[i].devName);
                        selected.push_back(i);
                    }
                }
            } else {
                for (size_t p = 0; p < all->getUartPathCount(); ++p) {
                    const std::string& path = all->getUartPath(p);
                    TEVOR_LOG("checking uart_path[%zd]: %s", p, path.c_str());
                    bool matched = false;
                    for (size_t i = 0; i < found.size() && !matched; ++i) {
                        if (path != found[i].devName) continue;
                        TEVOR_LOG("devName[%zd]: %s matched", i, found[i].devName);
                        for (size_t j = 0; j < all->getSupportCOSTypeCount(); ++j) {
                            const uint32_t supported = all->getSupportCOSType(j)->getCOSType();
                            TEVOR_LOG("comparing cosType[%zd] = %d to supportCOSType(%zd) = %d", i, found[i].cosType, j,
                                      supported);
                            if (found[i].cosType == supported) {
                                TEVOR_LOG("get supported cosType[%zd] = %d, devName[%zd]: %s", i, found[i].cosType, i,
                                          found[i].devName);
                                selected.push_back(i);
                                matched = true;
                                break;
                            }
                        }
                    }
                    if (!matched) TEVOR_LOG("uart_path[%zd]: %s not found in device list", p, path.c_str());
                }
            }
        } catch (const std::bad_alloc&) {
            rc = COSRet::HOST_MEMORY;
        }
    }
    if (rc == COSRet::OK) {
        if (elements == nullptr) {
            *count = selected.size();
        } else if (*count < selected.size()) {
            *count = selected.size();
            rc = COSRet::BUFFER_TOO_SMALL;
        } else {
            for (size_t k = 0; k < selected.size(); ++k) elements[k] = found[selected[k]];
            *count = selected.size();
        }
    }
    TEVOR_LEAVE(rc);
    return rc;
}

uint32_t FingerDevice::getDeviceContext(_cosDeviceContext* context) {
    TEVOR_ENTER();
    uint32_t rc = COSRet::OK;
    DevConfigAll* all = nullptr;
    if (context == nullptr) {
        rc = COSRet::ARGUMENTBAD;
    } else {
        rc = ConfigManager::getInstance()->getCurConfig(&all);
    }
    if (rc == COSRet::OK) {
        _cosDeviceContext c;
        std::memset(&c, 0, sizeof(c));
        c.serial.baudRate = all->getUartBaudrate();
        c.serial.flowControl = 0;
        c.serial.dataBits = 3;
        c.serial.parity = 0;
        c.serial.stopBits = 0;
        c.timeoutFlag = 1;
        c.timeoutMs = kSerialTimeoutMs;
        *context = c;
    }
    TEVOR_LEAVE(rc);
    return rc;
}

uint32_t FingerDevice::checkDeviceSupported(const _COSAPI_DevInfo* info) {
    TEVOR_ENTER();
    uint32_t rc = COSRet::OK;
    DevConfigAll* all = nullptr;
    if (info == nullptr) {
        rc = COSRet::ARGUMENTBAD;
    } else {
        rc = ConfigManager::getInstance()->getCurConfig(&all);
    }
    if (rc == COSRet::OK) {
        const int pid = static_cast<int>(info->ulProductID);
        if (all->getSupportPIDCount() == 0) {
            TEVOR_LOG("product_id  = %d, and no pid filters, success", pid);
        } else {
            rc = COSRet::NOT_SUPPORTED;
            for (size_t i = 0; i < all->getSupportPIDCount(); ++i) {
                if (all->getSupportPID(i) == info->ulProductID) {
                    rc = COSRet::OK;
                    break;
                }
            }
            TEVOR_LOG(rc == COSRet::OK ? "product_id %d is valid" : "product_id %d is invalid", pid);
        }
    }
    TEVOR_LEAVE(rc);
    return rc;
}

uint32_t FingerDevice::getFeature(_COSAPI_COSTYPE cos_type, const _COSAPI_DevInfo* info, fingerDevFeature* feature) {
    if (feature == nullptr || info == nullptr) return COSRet::ARGUMENTBAD;
    DevConfigAll* all = nullptr;
    uint32_t rc = ConfigManager::getInstance()->getCurConfig(&all);
    if (rc != COSRet::OK) return rc;
    feature->m_fpdata_type = COSAPI_FPDATA_INDEX;
    feature->m_product_id = static_cast<int>(info->ulProductID);
    const DevConfigSupportCOSType* entry = FindCOSTypeEntry(all, cos_type);
    if (entry == nullptr) return COSRet::NOT_SUPPORTED;

    feature->m_sn_binding = entry->getSnBinding() != 0;
    feature->m_max_user_record_count = entry->get_max_user_record_count();
    feature->m_sync_device_records = entry->get_sync_device_records() != 0;
    feature->m_start_enroll_id =
        entry->get_start_enroll_id_valid() ? entry->get_start_enroll_id() : static_cast<uint64_t>(info->ulFPStartIndex);
    if (entry->get_max_total_record_count() != 0) {
        feature->m_max_total_record_count = entry->get_max_total_record_count();
    } else if (info->ulMaxFPCount > feature->m_start_enroll_id) {
        feature->m_max_total_record_count = info->ulMaxFPCount - feature->m_start_enroll_id;
    } else {
        // A start index at or past the slot count leaves no usable slot.
        feature->m_max_total_record_count = 0;
    }
    feature->m_fpdata_type = entry->get_record_is_vector() != 0 ? COSAPI_FPDATA_DATA : COSAPI_FPDATA_INDEX;
    feature->m_support_usb_selective_suspend = entry->get_support_usb_selective_suspend() != 0;
    feature->m_verify_before_enroll = entry->get_verify_before_enroll() != 0;
    feature->m_support_led_control = entry->get_support_led_control() != 0;
    TEVOR_LOG("m_fpdata_type = %d, m_product_id = %d, m_sn_binding = %d, m_max_user_record_count = %zd, "
              "m_max_total_record_count = %zd, m_start_enroll_id = %zd",
              feature->m_fpdata_type, feature->m_product_id, feature->m_sn_binding ? 1 : 0,
              static_cast<size_t>(feature->m_max_user_record_count),
              static_cast<size_t>(feature->m_max_total_record_count), static_cast<size_t>(feature->m_start_enroll_id));
    return COSRet::OK;
}

// ---- records -------------------------------------------------------------------

uint32_t FingerDevice::getFPList(_COSAPI_FPRecord** list, unsigned long* count) {
    TEVOR_ENTER();
    uint32_t rc = COSRet::OK;
    if (count == nullptr || list == nullptr) {
        rc = COSRet::ARGUMENTBAD;
    } else if (g_system_sleeping.load()) {
        TEVOR_LOG("system is sleeping, skip get list");
        rc = COSRet::DEV_STATE_INVALID;
    } else if (!m_inited) {
        rc = COSRet::MUTEX_ERROR;
    } else {
        *list = nullptr;
        m_get_list_requested.fetch_add(1);
        if (CommUtil_Mutex_Lock(m_get_list_mutex) != 0) {
            m_get_list_requested.fetch_sub(1);
            rc = COSRet::MUTEX_ERROR;
        } else {
            {
                std::lock_guard<std::recursive_mutex> use(m_context_mutex);
                rc = selectRecords(list, count);
            }
            m_get_list_requested.fetch_sub(1);
            CommUtil_Mutex_Unlock(m_get_list_mutex);
        }
    }
    TEVOR_LEAVE(rc);
    return rc;
}

uint32_t FingerDevice::selectRecords(_COSAPI_FPRecord** out, unsigned long* out_count) {
    const bool templates = m_devFeature.m_fpdata_type == COSAPI_FPDATA_DATA;
    const uint64_t start = m_devFeature.m_start_enroll_id;
    const uint64_t range = m_devFeature.m_max_total_record_count;

    FingerRecordList device;
    uint32_t rc = FingerDevice_ReadDeviceList(m_context, templates ? COSAPI_FPDATA_DATA : COSAPI_FPDATA_INDEX, device);
    if (rc != COSRet::OK) return rc;
    FingerRecordList indexes;
    if (templates) {
        rc = FingerDevice_ReadDeviceList(m_context, COSAPI_FPDATA_INDEX, indexes);
        if (rc != COSRet::OK) return rc;
        if (indexes.count != device.count) return COSRet::IN_DATA_INVALID;
    }

    std::vector<uint64_t> picked;
    try {
        for (uint64_t k = 0; k < device.count; ++k) {
            if (templates) {
                const uint64_t index = indexes.records[k].index;
                if (index >= start && index - start < range) picked.push_back(k);
            } else if (device.records[k].index >= start) {
                picked.push_back(k);
            }
        }
    } catch (const std::bad_alloc&) {
        return COSRet::HOST_MEMORY;
    }
    TEVOR_LOG("finger record list count: %zd", picked.size());
    if (picked.empty()) {
        *out = nullptr;
        *out_count = 0;
        return COSRet::OK;
    }
    _COSAPI_FPRecord* list = nullptr;
    rc = COSAPI_NewFPRecord(picked.size(), &list);
    if (rc != COSRet::OK) return rc;
    for (size_t i = 0; i < picked.size(); ++i) {
        rc = COSAPI_CopyFPRecord(&list[i], &device.records[picked[i]]);
        if (rc != COSRet::OK) {
            COSAPI_DeleteFPRecord(list, picked.size());
            return rc;
        }
    }
    printFPRecords(list, picked.size());
    *out = list;
    *out_count = picked.size();
    return COSRet::OK;
}

uint32_t FingerDevice::deleteFPList(const _COSAPI_FPRecord* list, unsigned long count) {
    TEVOR_ENTER();
    uint32_t rc = COSRet::OK;
    if (list == nullptr) {
        // The device library reads a null list as "delete every record".
        rc = COSRet::ARGUMENTBAD;
    } else if (!m_inited || CommUtil_Mutex_Lock(m_op_mutex) != 0) {
        rc = COSRet::MUTEX_ERROR;
    } else {
        {
            std::lock_guard<std::recursive_mutex> use(m_context_mutex);
            rc = COSAPI_DeleteFP(m_context, nullptr, list, count);
        }
        CommUtil_Mutex_Unlock(m_op_mutex);
    }
    TEVOR_LEAVE(rc);
    return rc;
}

uint32_t FingerDevice::calibrate() {
    TEVOR_ENTER();
    uint32_t rc = COSRet::OK;
    if (!m_inited || CommUtil_Mutex_Lock(m_op_mutex) != 0) {
        rc = COSRet::MUTEX_ERROR;
    } else {
        {
            std::lock_guard<std::recursive_mutex> use(m_context_mutex);
            rc = COSAPI_CalibrateFP(m_context, nullptr);
        }
        CommUtil_Mutex_Unlock(m_op_mutex);
    }
    TEVOR_LEAVE(rc);
    return rc;
}

uint32_t FingerDevice::isFingerIdentical(const _COSAPI_FPRecord* a, const _COSAPI_FPRecord* b) {
    return tevor_is_finger_identical(a, b);
}

uint32_t FingerDevice::newFPList(unsigned long n, _COSAPI_FPRecord** list) {
    return COSAPI_NewFPRecord(n, list);
}

uint32_t FingerDevice::newFPRecord(_COSAPI_FPDataType kind, const unsigned char* data, unsigned long length,
                                   _COSAPI_FPRecord** record) {
    return tevor_new_fp_record(kind, data, length, record);
}

uint32_t FingerDevice::newFPRecord(unsigned long index, _COSAPI_FPRecord** record) {
    if (record == nullptr) return COSRet::ARGUMENTBAD;
    uint32_t rc = COSAPI_NewFPRecord(1, record);
    if (rc != COSRet::OK) return rc;
    return COSAPI_InitFPRecord_Index(*record, index);
}

uint32_t FingerDevice::freeFPList(_COSAPI_FPRecord* list, unsigned long n) {
    COSAPI_DeleteFPRecord(list, n);
    return COSRet::OK;
}

uint32_t FingerDevice::freeFPRecord(_COSAPI_FPRecord* record) {
    COSAPI_DeleteFPRecord(record, 1);
    return COSRet::OK;
}

uint32_t FingerDevice::copyFPRecord(const _COSAPI_FPRecord* source, _COSAPI_FPRecord* target) {
    if (source == nullptr || target == nullptr) return COSRet::ARGUMENTBAD;
    return COSAPI_CopyFPRecord(target, source);
}

uint32_t FingerDevice::printFPRecords(const _COSAPI_FPRecord* list, unsigned long n) {
    if (list == nullptr) return COSRet::ARGUMENTBAD;
    for (unsigned long i = 0; i < n; ++i) {
        if (list[i].type == COSAPI_FPDATA_INDEX) {
            TEVOR_LOG("finger[%zd]: %zd", static_cast<size_t>(i), static_cast<size_t>(list[i].index));
        } else if (list[i].type == COSAPI_FPDATA_DATA) {
            // Templates are never written to the log, only their size.
            TEVOR_LOG("finger[%zd]: template of %zd bytes", static_cast<size_t>(i),
                      static_cast<size_t>(list[i].length));
        }
    }
    return COSRet::OK;
}

// ---- hand-over and stopping ------------------------------------------------------

void FingerDevice::beginOperation() {
    std::lock_guard<std::mutex> lock(m_op_state_mutex);
    ++m_ops_begun;
    m_op_running = true;
    if (m_abort_target != 0 && m_abort_target < m_ops_begun) {
        m_abort_target = 0;
        m_abort_requested.store(false);
    }
    m_op_state_cv.notify_all();
}

void FingerDevice::endOperation() {
    std::lock_guard<std::mutex> lock(m_op_state_mutex);
    m_ops_ended = m_ops_begun;
    m_op_running = false;
    if (m_abort_target != 0 && m_abort_target <= m_ops_ended) {
        m_abort_target = 0;
        m_abort_requested.store(false);
    }
    m_op_state_cv.notify_all();
}

uint32_t FingerDevice::lockOperationMutexes() {
    if (!m_inited) return COSRet::MUTEX_ERROR;
    void* const order[] = {m_op_mutex, m_abort_mutex, m_get_list_mutex, m_connect_mutex};
    for (size_t i = 0; i < 4; ++i) {
        if (CommUtil_Mutex_Lock(order[i]) != 0) {
            while (i > 0) CommUtil_Mutex_Unlock(order[--i]);
            return COSRet::MUTEX_ERROR;
        }
    }
    return COSRet::OK;
}

void FingerDevice::unlockOperationMutexes() {
    CommUtil_Mutex_Unlock(m_connect_mutex);
    CommUtil_Mutex_Unlock(m_get_list_mutex);
    CommUtil_Mutex_Unlock(m_abort_mutex);
    CommUtil_Mutex_Unlock(m_op_mutex);
}

void FingerDevice::waitRequestServed(const std::atomic<uint32_t>& requests, void* mutex, const char* what) {
    TEVOR_LOG("start waiting %s...", what);
    CommUtil_Mutex_Unlock(mutex);
    while (requests.load() != 0) CommUtil_Sleep(kHandOverPollMs);
    CommUtil_Mutex_Lock(mutex);
    TEVOR_LOG("stop wait %s", what);
}

uint32_t FingerDevice::loop_condition(bool& go) {
    go = true;
    bool sleeping_logged = false;
    for (;;) {
        if (m_abort_requested.load()) {
            TEVOR_LOG("start waiting abort...");
            // Nothing is sent to the module while the machine sleeps.
            if (!g_system_sleeping.load()) {
                uint32_t rc = FingerDevice_EngineCalls().abortFP(m_context, nullptr);
                TEVOR_LOG("abort over, iRtn = 0x%x", rc);
            }
            TEVOR_LOG("stop wait abort");
            go = false;
            return COSRet::DEV_OP_CANCEL;
        }
        if (m_get_list_requested.load() != 0) {
            waitRequestServed(m_get_list_requested, m_get_list_mutex, "get list");
            return COSRet::UNKOWN;
        }
        if (m_connect_requested.load() != 0) {
            waitRequestServed(m_connect_requested, m_connect_mutex, "connect");
            return COSRet::UNKOWN;
        }
        if (g_system_sleeping.load()) {
            if (!sleeping_logged) {
                TEVOR_LOG("system is sleeping, waiting wakeup...");
                sleeping_logged = true;
            }
            CommUtil_Sleep(kSleepingPollMs);
            continue;
        }
        return COSRet::OK;
    }
}

uint32_t FingerDevice::stop(const char* what, unsigned long wait_ms) {
    std::unique_lock<std::mutex> lock(m_op_state_mutex);
    if (!m_op_running && !m_connected.load()) {
        TEVOR_LOG("device not connected");
        return COSRet::CONNECT_FAIL;
    }
    const auto now = std::chrono::steady_clock::now();
    const auto deadline = now + std::chrono::milliseconds(wait_ms);
    const bool running = m_op_running;
    // The running operation, or the next one when none runs yet.
    const uint64_t target = running ? m_ops_begun : m_ops_begun + 1;
    m_abort_target = target;
    m_abort_requested.store(true);
    TEVOR_LOG("aborting %s...", what);

    if (!running) {
        const auto grace = now + std::chrono::milliseconds(wait_ms < kStopGraceMs ? wait_ms : kStopGraceMs);
        if (!m_op_state_cv.wait_until(lock, grace, [&] { return m_ops_begun >= target; })) {
            if (m_abort_target == target) {
                m_abort_target = 0;
                m_abort_requested.store(false);
            }
            TEVOR_LOG("device is not in verify or enroll operation");
            return COSRet::OK;
        }
    }
    if (!m_op_state_cv.wait_until(lock, deadline, [&] { return m_ops_ended >= target; })) {
        TEVOR_LOG("abort %s timed out after %zd ms", what, static_cast<size_t>(wait_ms));
        return COSRet::DEV_TIMEOUT;
    }
    m_capture_started.store(false);
    TEVOR_LOG("abort %s over", what);
    return COSRet::OK;
}

uint32_t FingerDevice::stopEnroll(unsigned long wait_ms) {
    TEVOR_ENTER();
    uint32_t rc = stop("enroll", wait_ms);
    TEVOR_LEAVE(rc);
    return rc;
}

uint32_t FingerDevice::stopVerify(unsigned long wait_ms) {
    TEVOR_ENTER();
    uint32_t rc = stop("verify", wait_ms);
    TEVOR_LEAVE(rc);
    return rc;
}

// ---- firmware ------------------------------------------------------------------

bool FingerDevice::parse_ver_string(const char* text, unsigned char* major, unsigned char* minor, unsigned char* build,
                                    unsigned char* sub) {
    if (text == nullptr || major == nullptr || minor == nullptr || build == nullptr || sub == nullptr) return false;
    if (text[0] == '\0') return false;
    const char* p = text + 1;
    unsigned char v[4];
    if (!ReadVersionField(p, '.', &v[0]) || !ReadVersionField(p, '.', &v[1]) || !ReadVersionField(p, '_', &v[2]) ||
        !ReadVersionField(p, '|', &v[3])) {
        return false;
    }
    *major = v[0];
    *minor = v[1];
    *build = v[2];
    *sub = v[3];
    return true;
}

bool FingerDevice::check_need_update(const char* table_version, const char* device_version) {
    Version table;
    Version device;
    if (!ParseVersion(table_version, &table) || !ParseVersion(device_version, &device)) return false;
    if (device.major == 6 && device.minor == 7) {
        return (table.major == 6 && table.minor == 3) ||
               (table.major == 6 && table.minor == 7 && table.build != device.build);
    }
    return table.major == device.major && table.minor == device.minor && table.build != device.build;
}

bool FingerDevice::get_to_loader_version(const char* device_version, unsigned char& variant) {
    Version v;
    if (!ParseVersion(device_version, &v)) return false;
    if (v.major == 3 && v.minor <= 1 && v.build > 67) {
        variant = 2;
    } else if (v.major == 9) {
        variant = 3;
    } else {
        variant = 1;
    }
    return true;
}

uint32_t FingerDevice::try_update_firmware(_COSAPI_ENUM_ELEMENT& element, _cosDeviceContext& context) {
    TEVOR_ENTER();
    DevConfigAll* all = nullptr;
    uint32_t rc = ConfigManager::getInstance()->getCurConfig(&all);
    const DevConfigSupportCOSType* entry = nullptr;
    const firmware_configure* firmware = nullptr;
    if (rc == COSRet::OK) {
        entry = FindCOSTypeEntry(all, element.cosType);
        if (entry == nullptr) rc = COSRet::NOT_SUPPORTED;
    }
    if (rc == COSRet::OK && entry->get_update_firmware_valid() == 0) {
        TEVOR_LOG("m_update_firmware_valid == 0");
        TEVOR_LEAVE(rc);
        return rc;
    }
    if (rc == COSRet::OK && Tevor_Util_GetUpdateFWFlag()) {
        TEVOR_LOG("already updated firmware");
        TEVOR_LEAVE(rc);
        return rc;
    }
    if (rc == COSRet::OK) {
        for (const firmware_configure& f : g_dev_fw_list) {
            if (f.m_name == entry->get_update_fw_name()) {
                firmware = &f;
                break;
            }
        }
        if (firmware == nullptr) {
            TEVOR_LOG("firmware config not found, need %s", entry->get_update_fw_name().c_str());
            rc = COSRet::FILE_NOT_FOUND;
        } else {
            TEVOR_LOG("found firmware config: %s", firmware->m_name.c_str());
        }
    }
    if (rc != COSRet::OK) {
        TEVOR_LEAVE(rc);
        return rc;
    }

    std::vector<_COSAPI_ENUM_ELEMENT> found;
    for (int failures = 0;;) {
        _COSAPIContext* handle = nullptr;
        rc = COSAPI_Connect(&element, &context, &handle);
        if (rc == COSRet::OK) {
            _COSAPI_DevInfo info;
            std::memset(&info, 0, sizeof(info));
            rc = COSAPI_GetDeviceInfo(handle, &context, COSAPI_DEVINFO_MODULEVERSION, &info);
            if (rc == COSRet::NOT_SUPPORTED) {
                TEVOR_LOG("device do not support get module version, assume is loader");
                COSAPI_DisConnect(handle, &context);
            } else {
                info.szModuleVersion[COSAPI_DEVINFO_MODULEVERSION_LEN - 1] = '\0';
                TEVOR_LOG("dest version: %s, device module version: %s\n", firmware->m_version.c_str(),
                          info.szModuleVersion);
                if (!check_need_update(firmware->m_version.c_str(), info.szModuleVersion)) {
                    TEVOR_LOG("firmware do not need to update.\n");
                    COSAPI_DisConnect(handle, nullptr);
                    rc = COSRet::OK;
                    break;
                }
                unsigned char variant = 1;
                get_to_loader_version(info.szModuleVersion, variant);
                if (variant == 2) {
                    rc = COSAPI_FPModule_ToLoader_V2(handle, &context, 0, 0);
                } else if (variant == 3) {
                    rc = COSAPI_FPModule_ToLoader_V3(handle, &context, 0, 0);
                } else {
                    rc = COSAPI_FPModule_ToLoader(handle, &context, 0, 0);
                }
                if (rc != COSRet::OK) {
                    // The module stays in its firmware: the update failed.
                    TEVOR_LOG("to loader failed, iRtn = 0x%x", rc);
                    COSAPI_DisConnect(handle, &context);
                    break;
                }
                TEVOR_LOG("to loader success");
                COSAPI_DisConnect(handle, &context);
                CommUtil_Sleep(kToLoaderPauseMs);
                TEVOR_LOG("return file not found, as need replugin");
                rc = COSRet::FILE_NOT_FOUND;
                break;
            }
        } else if (rc != COSRet::DEV_STATE_INVALID) {
            TEVOR_LOG("connect failed, iRtn = 0x%x", rc);
            break;
        }

        // The loader of the module on this port.
        rc = EnumerateAll(&context, found);
        if (rc != COSRet::OK) break;
        const _COSAPI_ENUM_ELEMENT* loader = nullptr;
        for (const _COSAPI_ENUM_ELEMENT& e : found) {
            if (!SamePort(e, element)) continue;
            for (uint32_t cos : entry->get_loader_cos_types()) {
                if (e.cosType == cos) {
                    loader = &e;
                    break;
                }
            }
            if (loader != nullptr) break;
        }
        if (loader == nullptr) {
            TEVOR_LOG("enum found no loader device");
            rc = COSRet::ENUM_FAIL;
            break;
        }
        rc = COSAPI_Connect(loader, &context, &handle);
        if (rc != COSRet::OK) break;
        TEVOR_LOG("connect loader success");
        rc = COSAPI_FPModule_UpdateCOS(handle, &context, firmware->m_image.data(), firmware->m_image.size(),
                                       update_firmware_callback, nullptr);
        if (rc != COSRet::OK) {
            ++failures;
            TEVOR_LOG("update cos faild(%zd/%zd): 0x%x", static_cast<size_t>(failures),
                      static_cast<size_t>(kUpdateAttempts), rc);
            COSAPI_DisConnect(handle, nullptr);
            if (failures < kUpdateAttempts) continue;
            break;
        }
        TEVOR_LOG("update firmware success");
        COSAPI_DisConnect(handle, nullptr);
        CommUtil_Sleep(kUpdatePauseMs);

        // The module again, on the same port under its own COS type.
        rc = EnumerateAll(&context, found);
        if (rc != COSRet::OK) break;
        if (found.empty()) {
            TEVOR_LOG("enum found no target device");
            rc = COSRet::ENUM_FAIL;
            break;
        }
        const _COSAPI_ENUM_ELEMENT* module = nullptr;
        for (const _COSAPI_ENUM_ELEMENT& e : found) {
            if (SamePort(e, element) && e.cosType == element.cosType) {
                module = &e;
                break;
            }
        }
        if (module == nullptr) {
            TEVOR_LOG("enum found no loader device");
            rc = COSRet::ENUM_FAIL;
            break;
        }
        element = *module;
        Tevor_Util_SetUpdateFWFlag();
        rc = COSRet::OK;
        break;
    }
    TEVOR_LEAVE(rc);
    return rc;
}
