// Holds on device objects: the live objects by the device reference a
// framework record keeps of each.
#include <mutex>
#include <new>
#include <unordered_map>

#include "devices/FingerDevice.h"
#include "devices/FingerDevice_internal.h"

namespace {

// The device objects in reach of holds, by the device reference a record
// keeps of each. Never destroyed: objects may still go at process exit.
struct LiveDevices {
    // The map is keyed by the TevorDbDevice base address, not by the FingerDevice address. Every
    // access to it, and to each device's m_holds, happens under this mutex.
    std::mutex mutex;
    std::unordered_map<const void*, FingerDevice*> byReference;
};

LiveDevices& Live() {
    // The heap object is never deleted, so it outlives static destruction. The function-local
    // static is initialised once, even under concurrent first calls.
    static LiveDevices* const live = new LiveDevices();
    return *live;
}

const void* ReferenceOf(const FingerDevice* device) {
    return static_cast<const TevorDbDevice*>(device);
}

}  // namespace

// Tracking the same reference again replaces the earlier object. An allocation failure leaves the
// map unchanged and returns false.
bool FingerDevice_Track(FingerDevice* device) {
    try {
        LiveDevices& live = Live();
        std::lock_guard<std::mutex> lock(live.mutex);
        live.byReference[ReferenceOf(device)] = device;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void FingerDevice_Untrack(const FingerDevice* device) {
    LiveDevices& live = Live();
    std::lock_guard<std::mutex> lock(live.mutex);
    auto it = live.byReference.find(ReferenceOf(device));
    // Erasing only while the entry still points at this device keeps a replaced object from
    // removing the one that took its place.
    if (it != live.byReference.end() && it->second == device) live.byReference.erase(it);
}

FingerDevice* FingerDevice::acquire(const void* reference) {
    if (reference == nullptr) return nullptr;
    LiveDevices& live = Live();
    std::lock_guard<std::mutex> lock(live.mutex);
    auto it = live.byReference.find(reference);
    if (it == live.byReference.end()) return nullptr;
    // Each acquire adds a hold that blocks retire until a matching release.
    ++it->second->m_holds;
    return it->second;
}

void FingerDevice::release() {
    std::lock_guard<std::mutex> lock(Live().mutex);
    // The count never goes below zero, so an unmatched release does nothing.
    if (m_holds > 0) --m_holds;
}

bool FingerDevice::referenceInUse(const void* reference) {
    if (reference == nullptr) return false;
    LiveDevices& live = Live();
    std::lock_guard<std::mutex> lock(live.mutex);
    auto it = live.byReference.find(reference);
    return it != live.byReference.end() && (it->second->m_holds != 0 || it->second->operationRunning());
}

// Unlike acquire, this takes no hold, so the object can be retired after the call.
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
    // Checking the holds and erasing under the same mutex means no acquire can slip in between.
    // The result is true even when the device was not tracked.
    if (m_holds != 0 || operationRunning()) return false;
    auto it = live.byReference.find(ReferenceOf(this));
    if (it != live.byReference.end() && it->second == this) live.byReference.erase(it);
    return true;
}

bool FingerDevice::operationRunning() {
    // Here m_op_state_mutex is taken while the registry mutex is held, so these two locks nest in
    // that order.
    std::lock_guard<std::mutex> lock(m_op_state_mutex);
    return m_op_running;
}
