// Device I/O registry: a fixed table of transports, enumerated, connected and
// used through the handle that DeviceIo_Connect_Ex returns.
#include "COSAPI/DeviceIo/DeviceIo.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/DeviceIo/SerialComm.h"

namespace {

// Size of the buffer each transport's EnumDevice fills with NUL-separated names; a transport that
// reports a larger size makes the whole enumeration fail with DEVNAME_PARSE_FAIL.
constexpr size_t kEnumScratchSize = 128 * 1024;

// Slot 0 is the serial transport; 1..31 are reserved for built-in transports,
// 32..127 take user device types.
_DEV_DEVTYPE g_DevTypeList[DEVIO_SLOT_COUNT] = {DEV_DEVTYPE_SERIAL};
// Runs parallel to g_DevTypeList, so slot i's type selects slot i's entry points. Every other slot
// starts as type 0 with a null table, which enumeration skips and connect refuses.
_DEVIO_FUNC_LIST* g_DevFuncLists[DEVIO_SLOT_COUNT] = {&g_SerailComm_FuncList};

// Searches only the user slots 32..127. Passing 0 finds the first free user slot, because unused
// and deleted slots hold type 0.
int FindUserSlot(_DEV_DEVTYPE devType) {
    for (size_t i = DEVIO_FIRST_USER_SLOT; i < DEVIO_SLOT_COUNT; i++) {
        if (g_DevTypeList[i] == devType) return static_cast<int>(i);
    }
    return -1;
}

// Frees the scratch on every return path of the enumeration, the early error returns included.
struct ScratchBuffer {
    char* data = nullptr;
    ~ScratchBuffer() { free(data); }
};

}  // namespace

DevIoCode DeviceIo_EnumDevice_Ex(void* param, _DEVIO_ENUM_ELEMENT* elements, uint32_t* count) {
    if (count == nullptr) return DevIoRet::ARGUMENTBAD;
    // One byte more than the transports are told, always NUL: no name read runs off the end.
    ScratchBuffer scratch;
    scratch.data = static_cast<char*>(malloc(kEnumScratchSize + 1));
    if (scratch.data == nullptr) return DevIoRet::HOST_MEMORY;

    // With elements null, capacity is ignored and the loop only counts, so *count ends as the
    // total number of names across all transports.
    const uint32_t capacity = *count;
    uint32_t index = 0;
    bool full = false;
    for (size_t slot = 0; slot < DEVIO_SLOT_COUNT; slot++) {
        const _DEVIO_FUNC_LIST* funcs = g_DevFuncLists[slot];
        if (funcs == nullptr || funcs->EnumDevice == nullptr) continue;
        memset(scratch.data, 0, kEnumScratchSize + 1);
        size_t size = kEnumScratchSize;
        uint32_t names = 0;
        // A transport that fails or lists nothing is skipped, not reported; only a size outside
        // 1..kEnumScratchSize stops the whole enumeration.
        if (funcs->EnumDevice(param, scratch.data, &size, &names) != DevIoRet::OK) continue;
        if (names == 0) continue;
        if (size == 0 || size > kEnumScratchSize) return DevIoRet::DEVNAME_PARSE_FAIL;

        size_t pos = 0;
        // Names are packed back to back, each ending in NUL. For "a" and "bc" with size 6, the
        // first is read at 0, pos moves to 2 and the second is read there; pos is checked against
        // size only between names.
        for (uint32_t n = 0; n < names; n++) {
            const char* name = scratch.data + pos;
            size_t len = strlen(name);
            if (elements != nullptr && index < capacity) {
                // A name must leave room for its NUL in the 512-byte field, so 511 characters is
                // the longest accepted.
                if (len >= DEVIO_DEVNAME_LEN) return DevIoRet::DEVNAME_TOO_LONG;
                _DEVIO_ENUM_ELEMENT* e = &elements[index];
                e->devType = static_cast<uint32_t>(g_DevTypeList[slot]);
                memset(e->devName, 0, sizeof(e->devName));
                memcpy(e->devName, name, len);
            } else if (elements != nullptr) {
                // Counting goes on after the array is full, so *count reports how many elements
                // are needed and the caller can retry with that many.
                full = true;
            }
            index++;
            if (n + 1 < names) {
                pos += len + 1;
                if (pos >= size) return DevIoRet::DEVNAME_PARSE_FAIL;
            }
        }
    }
    *count = index;
    return full ? DevIoRet::BUFFER_TOO_SMALL : DevIoRet::OK;
}

DevIoCode DeviceIo_Connect_Ex(const _DEVIO_ENUM_ELEMENT* element, _deviceContext* ctx, void** handle) {
    // Cleared first, so a caller never keeps a stale handle from an earlier call, whatever the
    // outcome.
    if (handle != nullptr) *handle = nullptr;
    if (element == nullptr || handle == nullptr) return DevIoRet::ARGUMENTBAD;
    // The name is passed on as a C string, so its NUL must lie within the field.
    if (memchr(element->devName, '\0', sizeof(element->devName)) == nullptr) return DevIoRet::DEVNAME_TOO_LONG;

    const _DEV_DEVTYPE devType = static_cast<_DEV_DEVTYPE>(element->devType);
    size_t slot = 0;
    while (slot < DEVIO_SLOT_COUNT && g_DevTypeList[slot] != devType) slot++;
    if (slot == DEVIO_SLOT_COUNT) return DevIoRet::DEVTYPE_INVALID;
    const _DEVIO_FUNC_LIST* funcs = g_DevFuncLists[slot];
    if (funcs == nullptr || funcs->Connect == nullptr) return DevIoRet::DEV_FUNC_INVALID;

    _DEVIO_HANDLE* h = new (std::nothrow) _DEVIO_HANDLE();
    if (h == nullptr) return DevIoRet::HOST_MEMORY;
    const DevIoCode ret = DevIoCode::fromTransport(funcs->Connect(element->devName, ctx, &h->transportHandle));
    // On failure only the wrapper is freed, and the transport's code passes through unchanged.
    if (ret != DevIoRet::OK) {
        delete h;
        return ret;
    }
    h->devType = devType;
    h->funcList = *funcs;
    *handle = h;
    return DevIoRet::OK;
}

DevIoCode DeviceIo_DisConnect_Ex(void* handle, _deviceContext* ctx) {
    if (handle == nullptr) return DevIoRet::ARGUMENTBAD;
    _DEVIO_HANDLE* h = static_cast<_DEVIO_HANDLE*>(handle);
    if (h->funcList.DisConnect == nullptr) return DevIoRet::DEV_FUNC_INVALID;
    const DevIoCode ret = DevIoCode::fromTransport(h->funcList.DisConnect(h->transportHandle, ctx));
    // The transport closes first; the wrapper is deleted only once that close reports OK.
    if (ret == DevIoRet::OK) delete h;
    return ret;
}

DevIoCode DeviceIo_ReleaseHandle_Ex(void* handle) {
    if (handle == nullptr) return DevIoRet::ARGUMENTBAD;
    // Deletes only the wrapper; the transport handle inside it is neither closed nor freed here.
    delete static_cast<_DEVIO_HANDLE*>(handle);
    return DevIoRet::OK;
}

DevIoCode DeviceIo_SendCmd_Ex(void* handle, _deviceContext* ctx, const unsigned char* send, size_t sendLen,
                              unsigned char* recv, size_t* recvLen) {
    if (handle == nullptr) return DevIoRet::ARGUMENTBAD;
    _DEVIO_HANDLE* h = static_cast<_DEVIO_HANDLE*>(handle);
    if (h->funcList.SendCmd == nullptr) return DevIoRet::DEV_FUNC_INVALID;
    // ctx goes to the transport unchanged, and the transport's raw number is wrapped as a
    // DevIoCode.
    return DevIoCode::fromTransport(h->funcList.SendCmd(h->transportHandle, ctx, send, sendLen, recv, recvLen));
}

DevIoCode DeviceIo_Reset_Ex(void* handle, _deviceContext* ctx, unsigned char* answer, size_t* answerLen) {
    if (handle == nullptr) return DevIoRet::ARGUMENTBAD;
    _DEVIO_HANDLE* h = static_cast<_DEVIO_HANDLE*>(handle);
    if (h->funcList.Reset == nullptr) return DevIoRet::DEV_FUNC_INVALID;
    return DevIoCode::fromTransport(h->funcList.Reset(h->transportHandle, ctx, answer, answerLen));
}

// A registered type is replaced in its own slot; a new type takes the first free user slot.
// DEVTYPE_INVALID means all 96 user slots are taken.
uint32_t DeviceIo_AddUserDeviceType(_DEV_DEVTYPE devType, const _DEVIO_FUNC_LIST* funcList) {
    if (devType == 0 || funcList == nullptr) return DevIoRet::ARGUMENTBAD;
    int slot = FindUserSlot(devType);
    if (slot < 0) slot = FindUserSlot(0);
    if (slot < 0) return DevIoRet::DEVTYPE_INVALID;
    delete g_DevFuncLists[slot];
    // The caller's table is copied, so it need not outlive this call.
    g_DevFuncLists[slot] = new (std::nothrow) _DEVIO_FUNC_LIST(*funcList);
    if (g_DevFuncLists[slot] == nullptr) return DevIoRet::HOST_MEMORY;
    // The type is recorded only after the copy exists, so a new type is not registered when
    // allocation fails.
    g_DevTypeList[slot] = devType;
    return DevIoRet::OK;
}

uint32_t DeviceIo_GetUserDevFuncList(_DEV_DEVTYPE devType, _DEVIO_FUNC_LIST* funcList) {
    if (devType == 0) return DevIoRet::ARGUMENTBAD;
    int slot = FindUserSlot(devType);
    if (slot < 0) return DevIoRet::DEVTYPE_INVALID;
    if (g_DevFuncLists[slot] == nullptr) return DevIoRet::DEV_FUNC_INVALID;
    // A null funcList turns the call into a test that the type is registered with a table.
    if (funcList != nullptr) *funcList = *g_DevFuncLists[slot];
    return DevIoRet::OK;
}

uint32_t DeviceIo_DeleteUserDeviceType(_DEV_DEVTYPE devType) {
    if (devType == 0) return DevIoRet::ARGUMENTBAD;
    int slot = FindUserSlot(devType);
    if (slot < 0) return DevIoRet::DEVTYPE_INVALID;
    // Type 0 marks the slot free for the next DeviceIo_AddUserDeviceType.
    g_DevTypeList[slot] = 0;
    delete g_DevFuncLists[slot];
    g_DevFuncLists[slot] = nullptr;
    return DevIoRet::OK;
}

// Success and ARGUMENTBAD keep their meaning. The listed common-utility codes fold into
// MUTEX_ERROR or CRYPTO_FAIL, NOT_SUPPORTED becomes CALL_NOT_SUPPORTED, and any other code becomes
// UNKOWN. The serial transport passes its lock results through it.
uint32_t DEVComm_CommUtilRetConvert(uint32_t commUtilCode) {
    switch (commUtilCode) {
    case CommUtilRet::OK: return DevIoRet::OK;
    case CommUtilRet::ARGUMENTBAD: return DevIoRet::ARGUMENTBAD;
    case 0x80000003:
    case 0x80000004:
    case 0x80000005:
    case 0x80000006:
    case 0x80000007:
    case 0x80000008: return DevIoRet::MUTEX_ERROR;
    case CommUtilRet::NOT_SUPPORTED: return DevIoRet::CALL_NOT_SUPPORTED;
    case 0x8000000C:
    case 0x8000000D:
    case 0x8000000E: return DevIoRet::CRYPTO_FAIL;
    default: return DevIoRet::UNKOWN;
    }
}
