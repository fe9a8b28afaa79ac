// The device object: life, connection, enumeration and the features of the
// configured device. Records, holds, the hand-over to a stop and the firmware
// update have sources of their own.
#include "devices/FingerDevice.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "devices/FingerDevice_internal.h"
#include "devices/deviceConfig/ConfigManager.h"
#include "devices/power_state_monitor.h"
#include "tevor_util.h"

namespace {

// Elements asked of the device library by one enumeration at first.
constexpr uint64_t kEnumElements = 256;
// Device information read when connecting (0x161808).
constexpr uint32_t kConnectInfoFlags = COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_FPCAPACITY |
                                       COSAPI_DEVINFO_FPSTARTINDEX | COSAPI_DEVINFO_ENROLLTIMES |
                                       COSAPI_DEVINFO_PRODUCTID | COSAPI_DEVINFO_ENROLLPHASETIMES;
// The combined flag value is pinned so that a change to any of the flag constants stops the build.
static_assert(kConnectInfoFlags == 0x161808u, "device information read when connecting");
// Attempts after the first while connecting fails on the line.
constexpr size_t kConnectRetries = 4;
// Passed to COSAPI_SetUSBSelectiveSuspend after a connect, and only when the configuration of the
// COS type enables selective suspend.
constexpr unsigned long kUsbSuspendValue = 800;
// Read timeout placed in every device context by getDeviceContext, together with timeoutFlag set
// to 1.
constexpr uint64_t kSerialTimeoutMs = 128;

// The device library's own calls, in the order of the structures' members.
constexpr FingerDeviceCalls kDefaultCalls{COSAPI_Connect, COSAPI_DisConnect, COSAPI_GetDeviceInfo, COSAPI_GetFPList,
                                          CommUtil_Mutex_Init};
constexpr FingerDeviceEngineCalls kDefaultEngineCalls{COSAPI_AbortFP,  COSAPI_EnrollFP,         COSAPI_GetEnrollFPState,
                                                      COSAPI_VerifyFP, COSAPI_GetVerifyFPState, COSAPI_Control_LED};

// Every device-library call in this source goes through these tables. FingerDevice_SetCalls and
// FingerDevice_SetEngineCalls replace them, and a null argument restores the defaults.
FingerDeviceCalls g_calls = kDefaultCalls;
FingerDeviceEngineCalls g_engine_calls = kDefaultEngineCalls;

const char* RetName(uint32_t code) {
    return Tevor_Util_GetCOSAPIRetString(code);
}

// Codes on which a connection is tried again.
bool IsLineFailure(uint32_t code) {
    // connectAttempts retries only these three codes, and connect starts the attempts at 1 instead
    // of 0 when the firmware step fails with one of them.
    return code == COSRet::RECEIVE_DATA_INVALID || code == COSRet::DEV_TIMEOUT || code == COSRet::CONNECT_FAIL;
}

}  // namespace

// Tries at most three buffer sizes, starting at 256 elements, and leaves out empty on any failure.
uint32_t FingerDevice_EnumerateAll(void* param, std::vector<_COSAPI_ENUM_ELEMENT>& out) {
    try {
        uint64_t capacity = kEnumElements;
        for (int attempt = 0; attempt < 3; ++attempt) {
            out.assign(capacity, _COSAPI_ENUM_ELEMENT{});
            uint64_t count = capacity;
            uint32_t rc = COSAPI_EnumDevice(param, out.data(), &count);
            // The buffer grows only when the library both reports BUFFER_TOO_SMALL and asks for
            // more. For example, 256 slots with 300 devices reports 300, so the second try assigns
            // 300. A third shortfall gives BUFFER_TOO_SMALL.
            if (rc == COSRet::BUFFER_TOO_SMALL && count > capacity) {
                capacity = count;
                continue;
            }
            if (rc != COSRet::OK) {
                out.clear();
                return rc;
            }
            // An OK count above capacity is clamped to capacity. Every name then gets a terminator
            // in its last byte, so later string use stays inside the array.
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

// Linear search in configuration order: the first matching COS type wins, and null means
// unsupported. all is dereferenced, so it must not be null.
const DevConfigSupportCOSType* FingerDevice_FindCOSType(const DevConfigAll* all, _COSAPI_COSTYPE cos_type) {
    for (size_t i = 0; i < all->getSupportCOSTypeCount(); ++i) {
        const DevConfigSupportCOSType* entry = all->getSupportCOSType(i);
        if (entry->getCOSType() == cos_type) return entry;
    }
    return nullptr;
}

void FingerDevice_SetCalls(const FingerDeviceCalls* calls) {
    g_calls = calls != nullptr ? *calls : kDefaultCalls;
}

FingerDeviceCalls FingerDevice_DefaultCalls() {
    return kDefaultCalls;
}

void FingerDevice_SetEngineCalls(const FingerDeviceEngineCalls* calls) {
    g_engine_calls = calls != nullptr ? *calls : kDefaultEngineCalls;
}

FingerDeviceEngineCalls FingerDevice_DefaultEngineCalls() {
    return kDefaultEngineCalls;
}

const FingerDeviceEngineCalls& FingerDevice_EngineCalls() {
    return g_engine_calls;
}

const FingerDeviceCalls& FingerDevice_Calls() {
    return g_calls;
}

// ---- life ----------------------------------------------------------------------

FingerDevice::FingerDevice(const _COSAPI_ENUM_ELEMENT* element)
    : m_context(nullptr), m_capture_started(false), m_op_enroll(false), m_enroll_progress(0), m_op_verify(false),
      m_op_mutex(nullptr), m_get_list_mutex(nullptr), m_connect_mutex(nullptr), m_abort_mutex(nullptr), m_inited(false),
      m_connected(false), m_abort_requested(false), m_get_list_requested(0), m_connect_requested(0), m_need_sync(false),
      m_screen_locked(false), m_ops_begun(0), m_ops_ended(0), m_op_running(false), m_abort_target(0), m_holds(0),
      m_led_cancel(false) {
    // Each early return leaves m_inited false and m_element zeroed. connect then rejects the
    // object with MUTEX_ERROR, and DeviceManager reports MUTEX_ERROR and discards it.
    TEVOR_ENTER();
    std::memset(&m_element, 0, sizeof(m_element));
    std::memset(&m_devInfo, 0, sizeof(m_devInfo));
    std::memset(&m_devFeature, 0, sizeof(m_devFeature));
    if (!FingerDevice_Track(this)) {
        // Out of reach of holds, the object is of no use to the driver.
        TEVOR_LEAVE(COSRet::HOST_MEMORY);
        return;
    }
    if (element == nullptr) {
        TEVOR_LEAVE(COSRet::ARGUMENTBAD);
        return;
    }
    // The name is measured only up to COSAPI_DEVNAME_LEN and printed with %.*s, so an element
    // without a terminator still gives a bounded mutex name.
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
    // The mutexes are created in this order. If one fails, those already made stay set, and the
    // destructor destroys every non-null handle.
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
    // The element is copied only after all four mutexes exist, and its last name byte is forced to
    // a terminator.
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
    FingerDevice_Untrack(this);
    // The LED thread uses the connection and the mutexes: it goes first.
    stopLedOff();
    // disconnect takes only m_context_mutex, so it runs before the named mutexes are destroyed.
    disconnect();
    for (void** handle : {&m_op_mutex, &m_get_list_mutex, &m_abort_mutex, &m_connect_mutex}) {
        if (*handle != nullptr) {
            CommUtil_Mutex_Destroy(*handle);
            *handle = nullptr;
        }
    }
    TEVOR_LEAVE(COSRet::OK);
}

// ---- connection ----------------------------------------------------------------

uint32_t FingerDevice::connect(unsigned char& already_connected, unsigned char force) {
    TEVOR_ENTER();
    TEVOR_LOG("force=%d", force);
    uint32_t rc = COSRet::OK;
    // Checked before any lock. While the system sleeps, connect returns DEV_STATE_INVALID and
    // leaves already_connected as the caller set it.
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
    // m_connect_requested counts callers waiting for or holding m_connect_mutex. Every exit path
    // decrements it, including a failed lock.
    m_connect_requested.fetch_add(1);
    if (CommUtil_Mutex_Lock(m_connect_mutex) != 0) {
        m_connect_requested.fetch_sub(1);
        rc = COSRet::MUTEX_ERROR;
        TEVOR_LEAVE(rc);
        return rc;
    }
    // The context mutex is recursive because disconnect, called below with it held, locks it
    // again.
    std::unique_lock<std::recursive_mutex> use(m_context_mutex);
    already_connected = 0;

    // force drops a live connection without a probe, so the rest of the call always opens a fresh
    // one.
    if (force != 0 && m_connected.load()) {
        disconnect();
    }
    bool done = false;
    if (m_connected.load()) {
        _COSAPI_DevInfo probe;
        std::memset(&probe, 0, sizeof(probe));
        // The probe reads only the COS version. Success reports already_connected = 1; failure
        // closes the context and falls through to a full connect.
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
            // The firmware step runs before any connect. On OK the attempts start at 0, giving
            // five connects at most. On a line failure they start at 1, so the failed step counts
            // as the first try and four connects remain. Any other code is returned without
            // connecting.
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
    // Released in reverse of acquisition: the context lock, then the counter, then the named
    // mutex.
    use.unlock();
    m_connect_requested.fetch_sub(1);
    CommUtil_Mutex_Unlock(m_connect_mutex);
    TEVOR_LEAVE(rc);
    return rc;
}

// Each pass opens a context, reads the connect information into m_devInfo, checks the product id
// and loads the features. A failure after the open closes that context before the retry decision.
// Starting at 0 with a steady DEV_TIMEOUT, this makes five connect calls and then returns
// DEV_TIMEOUT.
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
            // The connection succeeds whatever getFeature returns. With the COS type absent from
            // the configuration, only the data type and the product id are refreshed.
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
        // Every failing exit leaves m_connected false.
        m_connected.store(false);
        return rc;
    }
}

uint32_t FingerDevice::disconnect() {
    TEVOR_ENTER();
    std::lock_guard<std::recursive_mutex> use(m_context_mutex);
    // The test also catches a context left without the connected flag, so any open handle is
    // closed; with nothing open the call does nothing.
    if (m_connected.load() || m_context != nullptr) {
        g_calls.disconnect(m_context, nullptr);
        m_connected.store(false);
        m_context = nullptr;
    }
    TEVOR_LEAVE(COSRet::OK);
    return COSRet::OK;
}

// With elements null, only the number of supported devices is returned. When *count is too small,
// it receives the needed number and BUFFER_TOO_SMALL, and nothing is copied. USB configurations
// keep each found device whose COS type is configured, in enumeration order. UART configurations
// walk the paths in their order and take the first found device on each path whose type is
// supported, so a path configured twice selects its device twice.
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
        rc = FingerDevice_EnumerateAll(nullptr, found);
        TEVOR_LOG("COSAPI_EnumDevice return %s, innerElementCount = %zd", RetName(rc), found.size());
    }
    if (rc == COSRet::OK) {
        try {
            if (all->getHardwareType() == DEV_CONFIG_HW_USB) {
                for (size_t i = 0; i < found.size(); ++i) {
                    if (FingerDevice_FindCOSType(all, found[i].cosType) != nullptr) {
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
                        // path is a std::string compared with devName up to its terminator, which
                        // FingerDevice_EnumerateAll guarantees.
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
        // A null elements only asks for the count, and in that mode no copy is made.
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
        // Only the baud rate comes from the configuration; the other line settings and the timeout
        // are constants.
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
        // With no PIDs configured every product passes. Otherwise the product id must equal a
        // listed one, or the result is NOT_SUPPORTED, which connectAttempts does not retry.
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
    // m_fpdata_type and m_product_id are written before the COS-type lookup. An unknown type
    // therefore returns NOT_SUPPORTED with those two set and every other field unchanged.
    if (feature == nullptr || info == nullptr) return COSRet::ARGUMENTBAD;
    DevConfigAll* all = nullptr;
    uint32_t rc = ConfigManager::getInstance()->getCurConfig(&all);
    if (rc != COSRet::OK) return rc;
    feature->m_fpdata_type = COSAPI_FPDATA_INDEX;
    feature->m_product_id = static_cast<int>(info->ulProductID);
    const DevConfigSupportCOSType* entry = FingerDevice_FindCOSType(all, cos_type);
    if (entry == nullptr) return COSRet::NOT_SUPPORTED;

    feature->m_sn_binding = entry->getSnBinding() != 0;
    feature->m_max_user_record_count = entry->get_max_user_record_count();
    feature->m_sync_device_records = entry->get_sync_device_records() != 0;
    // A valid configured start id overrides the start index the device reports.
    feature->m_start_enroll_id =
        entry->get_start_enroll_id_valid() ? entry->get_start_enroll_id() : static_cast<uint64_t>(info->ulFPStartIndex);
    // Worked case: with no configured total, 1000 slots and a start of 100 give 900 records, and a
    // start of 1000 or more gives 0.
    if (entry->get_max_total_record_count() != 0) {
        feature->m_max_total_record_count = entry->get_max_total_record_count();
    } else if (info->ulMaxFPCount > feature->m_start_enroll_id) {
        feature->m_max_total_record_count = info->ulMaxFPCount - feature->m_start_enroll_id;
    } else {
        // A start index at or past the slot count leaves no usable slot.
        feature->m_max_total_record_count = 0;
    }
    // Written a second time from the configuration, replacing the index default set before the
    // lookup.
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
