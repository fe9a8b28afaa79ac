// Process-wide holder of the one fingerprint device object: builds it from a
// fresh enumeration when there is none, probes it on every request and
// replaces it when it no longer answers, unless an operation still uses it.
#pragma once

#include <cstdint>
#include <mutex>

#include "devices/FingerDevice.h"

class DeviceManager {
public:
    static DeviceManager* getInstance();

    // A connected device; already_connected is 1 when the held connection
    // answered the probe, 0 when this call connected.
    uint32_t getDevice(FingerDevice** device, unsigned char& already_connected);
    // The same, with a hold on the device taken before the manager lets go.
    uint32_t getDevice(FingerDeviceHold& device, unsigned char& already_connected);
    uint32_t connect(unsigned char& already_connected);
    // Destroys the held device, unless it is in use.
    uint32_t disconnect();

private:
    DeviceManager();
    ~DeviceManager();
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    // With m_mutex held.
    uint32_t connectLocked(unsigned char& already_connected);
    bool discardLocked();

    // Serialises getDevice, connect and disconnect.
    std::mutex m_mutex;
    bool m_connected;
    FingerDevice* m_device;

    static DeviceManager* m_instance;

    class _GarbageCollector {
    public:
        ~_GarbageCollector();
    };
    static _GarbageCollector m_gc;
};
