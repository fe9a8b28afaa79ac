/*
 * Keeps one lazily created DeviceManager and lets a static collector delete it at process exit.
 * Every request goes through connectLocked under m_mutex. A held device that answers its probe is
 * reused; otherwise it is retired, and a fresh enumeration builds a new FingerDevice from the
 * first element and connects it with force set. When retire refuses, the device in use is kept and
 * the probe's error is returned, so an object still in use is never deleted.
 */
#include "devices/DeviceManager.h"

#include <mutex>
#include <new>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "tevor_util.h"

namespace {

// Elements one enumeration keeps room for.
constexpr unsigned long kEnumElements = 256;

std::mutex& InstanceMutex() {
    static std::mutex m;
    return m;
}

}  // namespace

DeviceManager* DeviceManager::m_instance = nullptr;
DeviceManager::_GarbageCollector DeviceManager::m_gc;

DeviceManager::_GarbageCollector::~_GarbageCollector() {
    std::lock_guard<std::mutex> lock(InstanceMutex());
    delete DeviceManager::m_instance;
    DeviceManager::m_instance = nullptr;
}

DeviceManager* DeviceManager::getInstance() {
    std::lock_guard<std::mutex> lock(InstanceMutex());
    // With nothrow new, a failed allocation hands null to the caller, and the next call tries
    // again.
    if (m_instance == nullptr) m_instance = new (std::nothrow) DeviceManager();
    return m_instance;
}

DeviceManager::DeviceManager() : m_connected(false), m_device(nullptr) {}

DeviceManager::~DeviceManager() {
    // A device still in use at process exit is left to the thread using it.
    disconnect();
}

uint32_t DeviceManager::getDevice(FingerDevice** device, unsigned char& already_connected) {
    TEVOR_ENTER();
    uint32_t rc = COSRet::OK;
    if (device == nullptr) {
        rc = COSRet::ARGUMENTBAD;
    } else {
        std::lock_guard<std::mutex> lock(m_mutex);
        rc = connectLocked(already_connected);
        if (rc == COSRet::OK) *device = m_device;
    }
    TEVOR_LEAVE(rc);
    return rc;
}

uint32_t DeviceManager::getDevice(FingerDeviceHold& device, unsigned char& already_connected) {
    TEVOR_ENTER();
    device.reset();
    std::lock_guard<std::mutex> lock(m_mutex);
    uint32_t rc = connectLocked(already_connected);
    // The hold is taken before m_mutex is released, so a discard from another thread cannot delete
    // the device between the connect and the hold. A refused hold turns success into CONNECT_FAIL.
    if (rc == COSRet::OK && !device.acquire(static_cast<TevorDbDevice*>(m_device))) rc = COSRet::CONNECT_FAIL;
    TEVOR_LEAVE(rc);
    return rc;
}

uint32_t DeviceManager::connect(unsigned char& already_connected) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return connectLocked(already_connected);
}

uint32_t DeviceManager::connectLocked(unsigned char& already_connected) {
    TEVOR_ENTER();
    uint32_t rc = COSRet::OK;
    // On a successful probe, already_connected comes back as the device's connect set it, and no
    // enumeration runs.
    if (m_connected && m_device != nullptr) {
        rc = m_device->connect(already_connected, 0);
        if (rc == COSRet::OK) {
            TEVOR_LEAVE(rc);
            return rc;
        }
        // A device in use stays: the operation on it reconnects it or ends,
        // and a later call probes it again.
        if (!discardLocked()) {
            TEVOR_LEAVE(rc);
            return rc;
        }
    }

    // Only the first selected element is used; an enumeration that selects nothing ends in
    // ENUM_FAIL.
    std::vector<_COSAPI_ENUM_ELEMENT> elements;
    unsigned long count = kEnumElements;
    try {
        elements.resize(kEnumElements);
        rc = FingerDevice::enumDevice(elements.data(), &count);
    } catch (const std::bad_alloc&) {
        rc = COSRet::HOST_MEMORY;
    }
    TEVOR_LOG("enumDevice return %s", Tevor_Util_GetCOSAPIRetString(rc));
    if (rc == COSRet::OK && count == 0) rc = COSRet::ENUM_FAIL;
    if (rc != COSRet::OK) {
        TEVOR_LEAVE(rc);
        return rc;
    }

    m_device = new (std::nothrow) FingerDevice(&elements[0]);
    if (m_device == nullptr) {
        rc = COSRet::HOST_MEMORY;
    } else if (!m_device->isInited()) {
        // Without its mutexes the device object cannot keep the framework's
        // threads apart.
        rc = COSRet::MUTEX_ERROR;
    } else {
        rc = m_device->connect(already_connected, 1);
        TEVOR_LOG("connect return %s", Tevor_Util_GetCOSAPIRetString(rc));
    }
    // m_connected is set for any built object, because discardLocked skips an unconnected manager.
    // Setting it lets a failed connect delete the object, and a refused retire leaves it held.
    if (m_device != nullptr) m_connected = true;
    if (rc != COSRet::OK) discardLocked();
    TEVOR_LEAVE(rc);
    return rc;
}

uint32_t DeviceManager::disconnect() {
    TEVOR_ENTER();
    std::lock_guard<std::mutex> lock(m_mutex);
    discardLocked();
    TEVOR_LEAVE(COSRet::OK);
    return COSRet::OK;
}

bool DeviceManager::discardLocked() {
    // Returns true when nothing is held or the object was deleted. It returns false only when
    // retire refuses, and then both fields stay as they were.
    if (!m_connected || m_device == nullptr) return true;
    if (!m_device->retire()) {
        TEVOR_LOG("device in use, kept");
        return false;
    }
    m_connected = false;
    delete m_device;
    m_device = nullptr;
    return true;
}
