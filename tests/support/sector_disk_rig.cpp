/*
 * Runs one sector-disk family against a FakeDiskDevice in one of two ways. Either it opens a
 * facade connection of a COS type, or it holds objects built on their own sender. Every accessor
 * and operation checks m_context: with a connection it goes through the connection's instance and
 * the COSAPI_ calls, else through m_objects and handle(). Release ends either form and leaves the
 * fake disk in place.
 */
#include "sector_disk_rig.h"

#include <cstring>

#include "COSAPI/COSInstance.h"

namespace qvtest {

// The disk gets its command key before COSAPI_Connect, so anything exchanged during connect is
// already under that key.
SectorDiskRig::SectorDiskRig(_COSAPI_COSTYPE cosType, _DEV_DEVTYPE devType, const disk::Bytes& key)
    : m_device(devType) {
    disk().SetCommandKey(key);
    _COSAPI_ENUM_ELEMENT e;
    // Zeroing the element clears every field the facade may read that the code leaves unset.
    memset(&e, 0, sizeof(e));
    e.cosType = cosType;
    // The copy stops one byte short of devName's size, and the memset has already zeroed that last
    // byte, so the name always ends in a terminator.
    strncpy(e.devName, "disk0", sizeof(e.devName) - 1);
    // The result is stored for connectResult() and not checked, so a test can also assert on a
    // failed connect.
    m_connectResult = COSAPI_Connect(&e, nullptr, &m_context);
}

// Without a connection m_context stays null, so every accessor and call below uses m_objects and
// the fake device's handle.
SectorDiskRig::SectorDiskRig(_DEV_DEVTYPE devType, const disk::Bytes& key, Objects objects)
    : m_device(devType), m_objects(std::move(objects)) {
    disk().SetCommandKey(key);
}

SectorDiskRig::~SectorDiskRig() {
    Release();
}

// Nulling m_context makes a second Release, such as the destructor after an explicit call, do
// nothing more. The objects go before the sender, because a family's make (AuthOnOwnSender) gives
// the auth object a raw pointer to that sender.
void SectorDiskRig::Release() {
    // The disconnect's return code is thrown away, since Release also runs from the destructor.
    if (m_context != nullptr) (void)COSAPI_DisConnect(m_context, nullptr);
    m_context = nullptr;
    m_objects.fp.reset();
    m_objects.auth.reset();
    m_objects.disk.reset();
    m_objects.sender.reset();
}

// With a connection the handle is the connection's hDev. Otherwise it is the fake device's own
// handle.
void* SectorDiskRig::handle() {
    return m_context != nullptr ? m_context->hDev : m_device.handle();
}

BaseAPIEx* SectorDiskRig::sender() const {
    return m_context != nullptr ? m_context->instance->m_pBaseAPI : m_objects.sender.get();
}

FPAPI* SectorDiskRig::fp() const {
    return m_context != nullptr ? m_context->instance->m_pFPAPI : m_objects.fp.get();
}

AuthAPI* SectorDiskRig::auth() const {
    return m_context != nullptr ? m_context->instance->m_pAuthAPI : m_objects.auth.get();
}

DiskAPI* SectorDiskRig::diskAPI() const {
    return m_context != nullptr ? m_context->instance->m_pDiskAPI : m_objects.disk.get();
}

// Every operation follows this pattern. The facade call gets a null device context; the direct
// call gets handle() and nulls where the object takes a context.
uint32_t SectorDiskRig::EnrollFP(const _COSAPI_EnrollFPMessage* message) {
    if (m_context != nullptr) return COSAPI_EnrollFP(m_context, nullptr, message);
    return fp()->enrollFP(handle(), nullptr, message);
}

uint32_t SectorDiskRig::GetEnrollFPState(_COSAPI_FPRecord* record) {
    if (m_context != nullptr) return COSAPI_GetEnrollFPState(m_context, nullptr, record);
    // The state getters on the object take two context arguments, and both are passed as null
    // here.
    return fp()->getEnrollFPState(handle(), nullptr, nullptr, record);
}

uint32_t SectorDiskRig::VerifyFP(const _COSAPI_VerifyFPMessage* message) {
    if (m_context != nullptr) return COSAPI_VerifyFP(m_context, nullptr, message);
    return fp()->verifyFP(handle(), nullptr, message);
}

uint32_t SectorDiskRig::GetVerifyFPState(_COSAPI_VerifyFPResult* results, uint64_t* count) {
    if (m_context != nullptr) return COSAPI_GetVerifyFPState(m_context, nullptr, results, count);
    return fp()->getVerifyFPState(handle(), nullptr, nullptr, results, count);
}

uint32_t SectorDiskRig::AbortFP() {
    if (m_context != nullptr) return COSAPI_AbortFP(m_context, nullptr);
    return fp()->abortFP(handle(), nullptr);
}

uint32_t SectorDiskRig::CalibrateFP() {
    if (m_context != nullptr) return COSAPI_CalibrateFP(m_context, nullptr);
    return fp()->calibrateFP(handle(), nullptr);
}

uint32_t SectorDiskRig::GetFPList(_COSAPI_FPRecord* records, uint64_t* count) {
    if (m_context != nullptr) return COSAPI_GetFPList(m_context, nullptr, records, count);
    return fp()->getFPList(handle(), nullptr, records, count);
}

uint32_t SectorDiskRig::DeleteFP(const _COSAPI_FPRecord* records, uint64_t count) {
    if (m_context != nullptr) return COSAPI_DeleteFP(m_context, nullptr, records, count);
    return fp()->deleteFP(handle(), nullptr, records, count);
}

uint32_t SectorDiskRig::WriteFPName(const _COSAPI_FPRecord* record, const char* name) {
    if (m_context != nullptr) return COSAPI_WriteFPName(m_context, nullptr, record, name);
    return fp()->writeFPName(handle(), nullptr, record, name);
}

uint32_t SectorDiskRig::ReadFPName(const _COSAPI_FPRecord* record, char* name, uint64_t* length) {
    if (m_context != nullptr) return COSAPI_ReadFPName(m_context, nullptr, record, name, length);
    return fp()->readFPName(handle(), nullptr, record, name, length);
}

uint32_t SectorDiskRig::GetFPVerifyState(const _COSAPI_FPRecord* record, uint8_t* state) {
    if (m_context != nullptr) return COSAPI_GetFPVerifyState(m_context, nullptr, record, state);
    return fp()->getFPVerifyState(handle(), nullptr, record, state);
}

// The PIN goes as the vector's data and size. An empty pin passes a length of 0.
uint32_t SectorDiskRig::InitPIN(uint8_t type, const disk::Bytes& pin) {
    if (m_context != nullptr) return COSAPI_InitPIN(m_context, nullptr, type, pin.data(), pin.size());
    return auth()->initPIN(handle(), nullptr, type, pin.data(), pin.size());
}

uint32_t SectorDiskRig::VerifyPIN(uint8_t type, const unsigned char* pin, uint64_t length) {
    if (m_context != nullptr) return COSAPI_VerifyPIN(m_context, nullptr, type, pin, length);
    return auth()->verifyPIN(handle(), nullptr, type, pin, length);
}

uint32_t SectorDiskRig::ChangePIN(uint8_t type, const disk::Bytes& oldPin, const disk::Bytes& newPin) {
    if (m_context != nullptr)
        return COSAPI_ChangePIN(m_context, nullptr, type, oldPin.data(), oldPin.size(), newPin.data(), newPin.size());
    return auth()->changePIN(handle(), nullptr, type, oldPin.data(), oldPin.size(), newPin.data(), newPin.size());
}

uint32_t SectorDiskRig::GetRetryCount(uint8_t type, uint64_t* count) {
    if (m_context != nullptr) return COSAPI_GetRetryCount(m_context, nullptr, type, count);
    return auth()->getRetryCount(handle(), nullptr, type, count);
}

uint32_t SectorDiskRig::GetPINInitState(uint8_t type, uint8_t* state) {
    if (m_context != nullptr) return COSAPI_GetPINInitState(m_context, nullptr, type, state);
    return auth()->getPINInitState(handle(), nullptr, type, state);
}

uint32_t SectorDiskRig::ClearPINState(uint8_t type) {
    if (m_context != nullptr) return COSAPI_ClearPINState(m_context, nullptr, type);
    return auth()->clearPINState(handle(), nullptr, type);
}

uint32_t SectorDiskRig::GetPINVerifyState(uint8_t type, uint8_t* state) {
    if (m_context != nullptr) return COSAPI_GetPINVerifyState(m_context, nullptr, type, state);
    return auth()->getPINVerifyState(handle(), nullptr, type, state);
}

}  // namespace qvtest
