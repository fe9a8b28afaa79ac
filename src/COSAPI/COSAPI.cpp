/*
 * Implements the library's C entry points: device enumeration, connect and disconnect, the type
 * tables, disk-name parsing, and the fingerprint, secure-connection, device-management and PIN
 * operations. A connection is an allocated _COSAPIContext that holds the device handle, the COS
 * type and a COSInstance obtained from COSFactory. Nearly every operation goes through QV_FORWARD,
 * which checks the context, picks one family object of the instance and calls its virtual method
 * with the stored handle. Guarded turns every exception into a return code, so none crosses the C
 * boundary. COSAPI_Connect must come before any operation, and COSAPI_DisConnect frees the
 * context, which must not be used afterwards.
 */
#include "COSAPI/COSAPI.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSFactory.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/commands/BaseAPIEx.h"
#include "COSAPI/device/DevAPI.h"
#include "COSAPI/fingerprint/FPAPI.h"
#include "COSAPI/secondary/AuthAPI.h"

// Ties the public constant to the factory's. This guarantees that the fixed list array in
// COSAPI_EnumDevice can hold the COS types of any device type.
static_assert(COSAPI_MAX_COSTYPES_PER_DEVTYPE == COSFactory::kMaxCOSTypesPerDevType, "longest COS-type list");
// Enumeration and connect copy devName between the two element types using the size of one side's
// field, so the two layouts are kept equal in size.
static_assert(sizeof(_COSAPI_ENUM_ELEMENT) == sizeof(_DEVIO_ENUM_ELEMENT), "enumeration elements alike");

namespace {

// Capacity of the scratch array for one enumeration. Finding more devices than this fails the
// whole call with BUFFER_TOO_SMALL.
constexpr uint32_t kEnumScratchCount = 256;

// COSAPI_SetLibraryConfigure stores only the low byte of its value here.
uint8_t g_libraryConfigure = 0;

// Runs one operation of the library with no exception leaving it.
template <class Fn>
uint32_t Guarded(Fn&& fn) {
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        return COSRet::HOST_MEMORY;
    } catch (...) {
        return COSRet::UNKOWN;
    }
}

// One virtual call on the connection's object of one family.
template <class Api, class Fn>
uint32_t Forward(_COSAPIContext* context, Api* COSInstance::*slot, Fn&& fn) {
    if (context == nullptr) return COSRet::ARGUMENTBAD;
    if (context->instance == nullptr) return COSRet::NOT_SUPPORTED;
    Api* api = context->instance->*slot;
    if (api == nullptr) return COSRet::NOT_SUPPORTED;
    void* hDev = context->hDev;
    return Guarded([&] { return fn(api, hDev); });
}

// Needs a variable named context in scope. The call text is expanded inside a generic lambda whose
// parameters are api and hDev, and devCtx and the other arguments are captured by reference.
#define QV_FORWARD(slot, call)                                                                                         \
    Forward(context, &COSInstance::slot, [&](auto* api, void* hDev) -> uint32_t { return api->call; })

// Disk device names: "...&part1&...&part2&number...#part3".
struct DiskNameParts {
    std::string part1;
    std::string part2;
    std::string part3;
    size_t number = 0;
};

// Trace of "a&b&c&d&42x#tail": the '&' signs sit at positions 1, 3, 5 and 7, so part1 is "b" and
// part2 is "d". The number 42 is read after the fourth '&', and part3 is "tail", taken after the
// first '#' past that '&'. Text before the first '&', between the second and third, and between
// the number and '#' is dropped.
uint32_t SplitDiskName(const char* devName, DiskNameParts* parts) {
    // strnlen stops at COSAPI_DEVNAME_LEN, so a name that fills the field without a terminator is
    // read only up to the field's end.
    const std::string name(devName, strnlen(devName, COSAPI_DEVNAME_LEN));
    const size_t a1 = name.find('&');
    const size_t a2 = a1 == std::string::npos ? a1 : name.find('&', a1 + 1);
    // Fewer than two '&' signs, or fewer than four, is a parse failure. A missing number instead
    // gives ARGUMENTBAD.
    if (a2 == std::string::npos) return COSRet::DEVNAME_PARSE_FAIL;
    const size_t a3 = name.find('&', a2 + 1);
    const size_t a4 = a3 == std::string::npos ? a3 : name.find('&', a3 + 1);
    if (a4 == std::string::npos) return COSRet::DEVNAME_PARSE_FAIL;
    ssize_t number = 0;
    // %zd reads into the signed ssize_t. Only the start of the text after the fourth '&' must be a
    // number.
    if (sscanf(name.c_str() + a4 + 1, "%zd", &number) != 1) return COSRet::ARGUMENTBAD;
    // The '#' is searched for only after the fourth '&', so an earlier '#' in the name does not
    // end part3's search.
    const size_t hash = name.find('#', a4 + 1);
    if (hash == std::string::npos) return COSRet::DEVNAME_PARSE_FAIL;
    parts->part1 = name.substr(a1 + 1, a2 - a1 - 1);
    parts->part2 = name.substr(a3 + 1, a4 - a3 - 1);
    parts->part3 = name.substr(hash + 1);
    parts->number = static_cast<size_t>(number);
    return COSRet::OK;
}

// The part needs room for its terminator: a 5-character part fits size 6 but not 5. On failure,
// out is left untouched.
uint32_t CopyPart(const std::string& part, char* out, size_t size) {
    if (part.size() + 1 > size) return COSRet::BUFFER_TOO_SMALL;
    memcpy(out, part.c_str(), part.size() + 1);
    return COSRet::OK;
}

}  // namespace

// ---- connections -----------------------------------------------------------

uint32_t COSAPI_EnumDevice(void* param, _COSAPI_ENUM_ELEMENT* elements, uint64_t* count) {
    // Callers can pass a null elements pointer to learn the count, then call again with a buffer
    // that large. count is required in both cases.
    if (count == nullptr) return COSRet::ARGUMENTBAD;
    return Guarded([&]() -> uint32_t {
        _DEVIO_ENUM_ELEMENT* devices =
            static_cast<_DEVIO_ENUM_ELEMENT*>(COSAPI_Inner_AllocArray(kEnumScratchCount, sizeof(_DEVIO_ENUM_ELEMENT)));
        if (devices == nullptr) return COSRet::HOST_MEMORY;
        // Scratch frees the device array on every return path, including an exception escaping to
        // Guarded.
        struct Scratch {
            void* p;
            ~Scratch() { free(p); }
        } scratch{devices};

        // found goes in as the scratch capacity. A value above that capacity after the call means
        // more devices exist than the array holds.
        uint32_t found = kEnumScratchCount;
        uint32_t ret = COSCommon_DeviceIoRetConvert(DeviceIo_EnumDevice_Ex(param, devices, &found));
        if (ret != COSRet::OK) return ret;
        if (found > kEnumScratchCount) return COSRet::BUFFER_TOO_SMALL;

        // A device type can map to several COS types, so needed counts elements, not devices. For
        // example, two devices with 3 and 1 COS types need 4 elements.
        uint64_t needed = 0;
        for (uint32_t i = 0; i < found; i++) {
            uint32_t n = 0;
            ret = COSFactory::cosTypesFromDevType(static_cast<_DEV_DEVTYPE>(devices[i].devType), nullptr, &n);
            if (ret != COSRet::OK) return ret;
            needed += n;
        }
        if (elements == nullptr) {
            *count = needed;
            return COSRet::OK;
        }
        // When the buffer is too small, count is overwritten with the number needed, so the caller
        // can retry with it.
        if (*count < needed) {
            *count = needed;
            return COSRet::BUFFER_TOO_SMALL;
        }

        uint64_t written = 0;
        // The second pass queries the factory again and writes one element per COS type of each
        // device.
        for (uint32_t i = 0; i < found; i++) {
            _COSAPI_COSTYPE list[COSFactory::kMaxCOSTypesPerDevType];
            uint32_t n = 0;
            ret = COSFactory::cosTypesFromDevType(static_cast<_DEV_DEVTYPE>(devices[i].devType), list, &n);
            if (ret != COSRet::OK) return ret;
            // written < needed keeps the writes within the capacity checked above, even if this
            // query returns more types than the counting pass did.
            for (uint32_t k = 0; k < n && written < needed; k++) {
                _COSAPI_ENUM_ELEMENT* e = &elements[written++];
                e->cosType = list[k];
                // Every COS type of a device gets its own element carrying the same devName.
                memcpy(e->devName, devices[i].devName, sizeof(e->devName));
            }
        }
        *count = written;
        return COSRet::OK;
    });
}

// The context is zeroed before the factory call. If the factory fails, the context is freed
// through COSAPI_Inner_FreeContext while its instance is still null.
uint32_t COSAPI_Inner_InitContext(_COSAPIContext** context, void* hDev, _COSAPI_COSTYPE cosType) {
    if (context == nullptr) return COSRet::ARGUMENTBAD;
    _COSAPIContext* made = static_cast<_COSAPIContext*>(COSAPI_Inner_Alloc(sizeof(_COSAPIContext)));
    if (made == nullptr) return COSRet::HOST_MEMORY;
    memset(made, 0, sizeof(*made));
    COSInstance* instance = nullptr;
    uint32_t ret = COSFactory::getCOSInstance(hDev, cosType, &instance);
    if (ret != COSRet::OK) {
        COSAPI_Inner_FreeContext(made);
        return ret;
    }
    made->hDev = hDev;
    made->instance = instance;
    made->cosType = cosType;
    *context = made;
    return COSRet::OK;
}

// The instance is handed back to the factory before the context memory is freed. The caller's
// pointer is dangling afterwards.
uint32_t COSAPI_Inner_FreeContext(_COSAPIContext* context) {
    if (context == nullptr) return COSRet::ARGUMENTBAD;
    COSFactory::releaseCOSInstance(context->instance);
    context->instance = nullptr;
    free(context);
    return COSRet::OK;
}

// Steps in order: map the COS type to a device type, open the device, build the context with its
// instance, then run initdevice on the device API. A failure after the open is undone in reverse
// order below.
uint32_t COSAPI_Connect(const _COSAPI_ENUM_ELEMENT* element, _cosDeviceContext* devCtx, _COSAPIContext** context) {
    if (element == nullptr || context == nullptr) return COSRet::ARGUMENTBAD;
    return Guarded([&]() -> uint32_t {
        _DEV_DEVTYPE devType = 0;
        uint32_t ret = COSFactory::devTypeFromCOSType(element->cosType, &devType);
        if (ret != COSRet::OK) return ret;

        _DEVIO_ENUM_ELEMENT device;
        device.devType = static_cast<uint32_t>(devType);
        memcpy(device.devName, element->devName, sizeof(device.devName));
        _cosDeviceContext settings;
        // settings is a local copy built from devCtx. It is used for the connect, for initdevice
        // and, on failure, for the disconnect.
        BaseAPIEx::init_cosctx(devCtx, &settings);

        void* hDev = nullptr;
        ret = COSCommon_DeviceIoRetConvert(DeviceIo_Connect_Ex(&device, &settings, &hDev));
        if (ret != COSRet::OK) return ret;

        _COSAPIContext* made = nullptr;
        // This inner try is needed even though Guarded wraps the whole lambda. An exception here
        // must still reach the cleanup below, which closes the handle already opened; Guarded
        // alone would return without closing it.
        try {
            ret = COSAPI_Inner_InitContext(&made, hDev, element->cosType);
            if (ret == COSRet::OK) {
                DevAPI* devAPI = made->instance->m_pDevAPI;
                // A context whose instance has no device API counts as a failed connect, so the
                // device is closed again.
                ret = devAPI == nullptr ? COSRet::NOT_SUPPORTED
                                        : devAPI->initdevice(hDev, &settings,
                                                             reinterpret_cast<const unsigned char*>(element->devName),
                                                             COSAPI_DEVNAME_LEN);
            }
        } catch (const std::bad_alloc&) {
            ret = COSRet::HOST_MEMORY;
        } catch (...) {
            ret = COSRet::UNKOWN;
        }
        if (ret != COSRet::OK) {
            // The family objects go before the device they may still talk to.
            if (made != nullptr) {
                made->instance->releaseFamilyObjects();
                // settleInput on the opened handle comes after the family objects are released and
                // before the close.
                if (made->instance->m_pBaseAPI != nullptr) made->instance->m_pBaseAPI->settleInput(hDev);
            }
            // The connect's own failure is answered, not the close's; a
            // handle that a failed close kept goes with the connection.
            if (DeviceIo_DisConnect_Ex(hDev, &settings) != DevIoRet::OK) (void)DeviceIo_ReleaseHandle_Ex(hDev);
            // made may still be null here if COSAPI_Inner_InitContext failed. That call's answer
            // is ignored, since ret already holds the connect's failure.
            COSAPI_Inner_FreeContext(made);
            return ret;
        }
        *context = made;
        return COSRet::OK;
    });
}

// The context is freed on every path after the argument check, including NOT_SUPPORTED and a
// caught exception, so the caller must never reuse it.
uint32_t COSAPI_DisConnect(_COSAPIContext* context, _cosDeviceContext* devCtx) {
    if (context == nullptr) return COSRet::ARGUMENTBAD;
    uint32_t ret = Guarded([&]() -> uint32_t {
        _cosDeviceContext settings;
        BaseAPIEx::init_cosctx(devCtx, &settings);
        COSInstance* instance = context->instance;
        if (instance == nullptr || instance->m_pDevAPI == nullptr) return COSRet::NOT_SUPPORTED;
        // Workers of the threaded families end before the device is closed.
        instance->releaseFamilyObjects();
        // The order is fixed: family objects first, then settleInput, then uninitdevice.
        if (instance->m_pBaseAPI != nullptr) instance->m_pBaseAPI->settleInput(context->hDev);
        const uint32_t closed = instance->m_pDevAPI->uninitdevice(context->hDev, &settings);
        // The connection goes whatever the close answered: a handle that a
        // failed close kept goes with it.
        if (instance->m_pDevAPI->closeKeptHandle()) (void)DeviceIo_ReleaseHandle_Ex(context->hDev);
        // Returns the close's own result, even though the connection is torn down whatever it was.
        return closed;
    });
    COSAPI_Inner_FreeContext(context);
    return ret;
}

uint32_t COSAPI_GetDeviceInfo(_COSAPIContext* context, _cosDeviceContext* devCtx, uint32_t flags,
                              _COSAPI_DevInfo* info) {
    if (context == nullptr || info == nullptr) return COSRet::ARGUMENTBAD;
    // info is zeroed first, so any field the device API does not fill reads as zero.
    memset(info, 0, sizeof(*info));
    if (flags & COSAPI_DEVINFO_COSTYPE) {
        // Only the low byte of the COS type fits bCOSType, so 0x114 is reported as 0x14. The bit
        // is then cleared so the device API does not answer it again; with no bits left, the
        // device API is still called, with flags 0.
        info->bCOSType = static_cast<uint8_t>(context->cosType & 0xFF);
        flags &= ~COSAPI_DEVINFO_COSTYPE;
    }
    return QV_FORWARD(m_pDevAPI, getDeviceInfo(hDev, devCtx, flags, info));
}

// ---- table queries and configuration ---------------------------------------

uint32_t COSAPI_DevTypeFromCOSType(_COSAPI_COSTYPE cosType, _DEV_DEVTYPE* devType) {
    // Plain table lookup. It needs no connection and runs outside Guarded.
    return COSFactory::devTypeFromCOSType(cosType, devType);
}

uint32_t COSAPI_COSTypesFromDevType(_DEV_DEVTYPE devType, _COSAPI_COSTYPE* list, uint32_t* count) {
    return COSFactory::cosTypesFromDevType(devType, list, count);
}

uint32_t COSAPI_SetLibraryConfigure(uint32_t value) {
    // Only the low byte is kept, so 0x1FF stores 0xFF.
    g_libraryConfigure = static_cast<uint8_t>(value & 0xFF);
    return COSRet::OK;
}

bool COSAPI_Inner_IsDiskDevice(_DEV_DEVTYPE devType) {
    // Linear search over a fixed list of device types. Any value not in the list is not a disk
    // device.
    static const _DEV_DEVTYPE kDiskDevTypes[] = {17, 18, 19, 23, 24, 27, 31, 32, 33, 43, 50};
    for (_DEV_DEVTYPE t : kDiskDevTypes)
        if (t == devType) return true;
    return false;
}

// All five pointers are required, and each size must include the terminator. Parts are copied in
// order, so if part2's buffer is too small, part1 has already been written when BUFFER_TOO_SMALL
// returns.
uint32_t COSAPI_Inner_GetDiskSeperateNames(const char* devName, char* part1, size_t part1Size, char* part2,
                                           size_t part2Size, char* part3, size_t part3Size, size_t* number) {
    if (devName == nullptr || part1 == nullptr || part2 == nullptr || part3 == nullptr || number == nullptr)
        return COSRet::ARGUMENTBAD;
    return Guarded([&]() -> uint32_t {
        DiskNameParts parts;
        uint32_t ret = SplitDiskName(devName, &parts);
        if (ret != COSRet::OK) return ret;
        if ((ret = CopyPart(parts.part1, part1, part1Size)) != COSRet::OK) return ret;
        if ((ret = CopyPart(parts.part2, part2, part2Size)) != COSRet::OK) return ret;
        if ((ret = CopyPart(parts.part3, part3, part3Size)) != COSRet::OK) return ret;
        *number = parts.number;
        return COSRet::OK;
    });
}

// sameDisk is set when all three parts match. newer is set only when they match and the number
// grew: "x&a&y&b&3#c" against "x&a&y&b&5#c" gives sameDisk and newer.
uint32_t QX_COSAPI_Inner_IsDiskNameNeedUpdate(const char* oldName, const char* newName, bool* sameDisk, bool* newer) {
    if (oldName == nullptr || newName == nullptr || sameDisk == nullptr || newer == nullptr) return COSRet::ARGUMENTBAD;
    // Each part buffer holds up to 511 characters plus the terminator, for both names, on the
    // stack.
    constexpr size_t kPartSize = 512;
    char oldParts[3][kPartSize];
    char newParts[3][kPartSize];
    size_t oldNumber = 0;
    size_t newNumber = 0;
    uint32_t ret = COSAPI_Inner_GetDiskSeperateNames(oldName, oldParts[0], kPartSize, oldParts[1], kPartSize,
                                                     oldParts[2], kPartSize, &oldNumber);
    if (ret == COSRet::OK) {
        // The new name is parsed only if the old one parsed.
        ret = COSAPI_Inner_GetDiskSeperateNames(newName, newParts[0], kPartSize, newParts[1], kPartSize, newParts[2],
                                                kPartSize, &newNumber);
    }
    // A part too long for these fixed 512-byte buffers is reported as an unparseable name, not as
    // a buffer problem of the caller.
    if (ret == COSRet::BUFFER_TOO_SMALL) return COSRet::DEVNAME_PARSE_FAIL;
    if (ret != COSRet::OK) return ret;
    bool same = true;
    // && stops the string comparisons at the first part that differs.
    for (int i = 0; i < 3; i++) same = same && strcmp(oldParts[i], newParts[i]) == 0;
    *sameDisk = same;
    *newer = same && oldNumber < newNumber;
    return COSRet::OK;
}

// ---- fingerprint operations ------------------------------------------------

uint32_t COSAPI_EnrollFP(_COSAPIContext* context, _cosDeviceContext* devCtx, const _COSAPI_EnrollFPMessage* message) {
    // Each fingerprint operation forwards to m_pFPAPI with the context's handle. No arguments are
    // checked here beyond the context.
    return QV_FORWARD(m_pFPAPI, enrollFP(hDev, devCtx, message));
}

uint32_t COSAPI_GetEnrollFPStateEx(_COSAPIContext* context, _cosDeviceContext* devCtx,
                                   const _COSAPI_GetFPStatusParam* param, _COSAPI_FPRecord* record) {
    return QV_FORWARD(m_pFPAPI, getEnrollFPState(hDev, devCtx, param, record));
}

uint32_t COSAPI_GetEnrollFPState(_COSAPIContext* context, _cosDeviceContext* devCtx, _COSAPI_FPRecord* record) {
    // The variant without Ex calls the same method as the Ex form, with a null status parameter.
    return QV_FORWARD(m_pFPAPI, getEnrollFPState(hDev, devCtx, nullptr, record));
}

uint32_t COSAPI_VerifyFP(_COSAPIContext* context, _cosDeviceContext* devCtx, const _COSAPI_VerifyFPMessage* message) {
    return QV_FORWARD(m_pFPAPI, verifyFP(hDev, devCtx, message));
}

uint32_t COSAPI_GetVerifyFPStateEx(_COSAPIContext* context, _cosDeviceContext* devCtx,
                                   const _COSAPI_GetFPStatusParam* param, _COSAPI_VerifyFPResult* results,
                                   uint64_t* count) {
    return QV_FORWARD(m_pFPAPI, getVerifyFPState(hDev, devCtx, param, results, count));
}

uint32_t COSAPI_GetVerifyFPState(_COSAPIContext* context, _cosDeviceContext* devCtx, _COSAPI_VerifyFPResult* results,
                                 uint64_t* count) {
    // Same pairing as above: no status parameter, and the same getVerifyFPState.
    return QV_FORWARD(m_pFPAPI, getVerifyFPState(hDev, devCtx, nullptr, results, count));
}

uint32_t COSAPI_GetFPVerifyState(_COSAPIContext* context, _cosDeviceContext* devCtx, const _COSAPI_FPRecord* record,
                                 uint8_t* state) {
    return QV_FORWARD(m_pFPAPI, getFPVerifyState(hDev, devCtx, record, state));
}

uint32_t COSAPI_GetFPList(_COSAPIContext* context, _cosDeviceContext* devCtx, _COSAPI_FPRecord* records,
                          uint64_t* count) {
    return QV_FORWARD(m_pFPAPI, getFPList(hDev, devCtx, records, count));
}

uint32_t COSAPI_GetFPList_BIOS(_COSAPIContext* context, _cosDeviceContext* devCtx, _COSAPI_FPRecord* records,
                               uint64_t* count) {
    return QV_FORWARD(m_pFPAPI, getFPListBios(hDev, devCtx, records, count));
}

uint32_t COSAPI_AbortFP(_COSAPIContext* context, _cosDeviceContext* devCtx) {
    return QV_FORWARD(m_pFPAPI, abortFP(hDev, devCtx));
}

uint32_t COSAPI_DeleteFP(_COSAPIContext* context, _cosDeviceContext* devCtx, const _COSAPI_FPRecord* records,
                         uint64_t count) {
    return QV_FORWARD(m_pFPAPI, deleteFP(hDev, devCtx, records, count));
}

uint32_t COSAPI_CalibrateFP(_COSAPIContext* context, _cosDeviceContext* devCtx) {
    return QV_FORWARD(m_pFPAPI, calibrateFP(hDev, devCtx));
}

uint32_t COSAPI_IsFPRecordsEqual(_COSAPIContext* context, _cosDeviceContext* devCtx, const _COSAPI_FPRecord* a,
                                 const _COSAPI_FPRecord* b) {
    return QV_FORWARD(m_pFPAPI, isFPRecordsEqual(hDev, devCtx, a, b));
}

uint32_t COSAPI_EnrollImage(_COSAPIContext* context, _cosDeviceContext* devCtx) {
    return QV_FORWARD(m_pFPAPI, enrollImage(hDev, devCtx));
}

uint32_t COSAPI_GetSensorImage(_COSAPIContext* context, _cosDeviceContext* devCtx, uint8_t type, unsigned char* image,
                               uint64_t* length) {
    return QV_FORWARD(m_pFPAPI, getSensorImage(hDev, devCtx, type, image, length));
}

uint32_t COSAPI_GetEnrollFPData(_COSAPIContext* context, _cosDeviceContext* devCtx, unsigned char* data,
                                uint64_t* length) {
    return QV_FORWARD(m_pFPAPI, getEnrollFPData(hDev, devCtx, data, length));
}

uint32_t COSAPI_GetEnrollFPModule(_COSAPIContext* context, _cosDeviceContext* devCtx, unsigned char* data,
                                  uint64_t* length) {
    return QV_FORWARD(m_pFPAPI, getEnrollFPModule(hDev, devCtx, data, length));
}

uint32_t COSAPI_ImportFPData(_COSAPIContext* context, _cosDeviceContext* devCtx, const unsigned char* data,
                             uint64_t length) {
    return QV_FORWARD(m_pFPAPI, importFPData(hDev, devCtx, data, length));
}

uint32_t COSAPI_ImportFPModule(_COSAPIContext* context, _cosDeviceContext* devCtx, const unsigned char* data,
                               uint64_t length) {
    return QV_FORWARD(m_pFPAPI, importFPModule(hDev, devCtx, data, length));
}

uint32_t COSAPI_WriteFPName(_COSAPIContext* context, _cosDeviceContext* devCtx, const _COSAPI_FPRecord* record,
                            const char* name) {
    return QV_FORWARD(m_pFPAPI, writeFPName(hDev, devCtx, record, name));
}

uint32_t COSAPI_ReadFPName(_COSAPIContext* context, _cosDeviceContext* devCtx, const _COSAPI_FPRecord* record,
                           char* name, uint64_t* length) {
    return QV_FORWARD(m_pFPAPI, readFPName(hDev, devCtx, record, name, length));
}

uint32_t COSAPI_SetFPSensorParam(_COSAPIContext* context, _cosDeviceContext* devCtx,
                                 const _COSAPI_FPSensorParam* param) {
    return QV_FORWARD(m_pFPAPI, setFPSensorParam(hDev, devCtx, param));
}

uint32_t COSAPI_GetFPSensorParam(_COSAPIContext* context, _cosDeviceContext* devCtx, _COSAPI_FPSensorParam* param) {
    return QV_FORWARD(m_pFPAPI, getFPSensorParam(hDev, devCtx, param));
}

// ---- secure-connection operations ------------------------------------------

uint32_t COSAPI_SDCP_GetCertSizes(_COSAPIContext* context, _cosDeviceContext* devCtx, uint64_t* size1, uint64_t* size2,
                                  uint64_t* size3) {
    // The secure-connection calls also go to the fingerprint family object. An instance without
    // m_pFPAPI answers NOT_SUPPORTED to all of them.
    return QV_FORWARD(m_pFPAPI, get_cert_sizes(hDev, devCtx, size1, size2, size3));
}

uint32_t COSAPI_SDCP_ConnectSecure(_COSAPIContext* context, _cosDeviceContext* devCtx,
                                   const _COSAPI_SDCP_Handshake_Host* host, _COSAPI_SDCP_Handshake_Device** device) {
    return QV_FORWARD(m_pFPAPI, connect_secure(hDev, devCtx, host, device));
}

uint32_t COSAPI_SDCP_ReonnectSecure(_COSAPIContext* context, _cosDeviceContext* devCtx,
                                    const _COSAPI_SDCP_Reconnect_Host* host, _COSAPI_SDCP_Reconnect_Device** device) {
    return QV_FORWARD(m_pFPAPI, reconnect_secure(hDev, devCtx, host, device));
}

uint32_t COSAPI_SDCP_EnrollBegin(_COSAPIContext* context, _cosDeviceContext* devCtx, _COSAPI_DATA_BLOB** blob) {
    return QV_FORWARD(m_pFPAPI, enroll_begin(hDev, devCtx, blob));
}

uint32_t COSAPI_SDCP_EnrollCommit(_COSAPIContext* context, _cosDeviceContext* devCtx, const _COSAPI_DATA_BLOB* blob) {
    return QV_FORWARD(m_pFPAPI, enroll_commit(hDev, devCtx, blob));
}

uint32_t COSAPI_SDCP_EnrollDiscard(_COSAPIContext* context, _cosDeviceContext* devCtx) {
    return QV_FORWARD(m_pFPAPI, enroll_discard(hDev, devCtx));
}

uint32_t COSAPI_SDCP_IdentifyConfirm(_COSAPIContext* context, _cosDeviceContext* devCtx, const _COSAPI_DATA_BLOB* blob,
                                     _COSAPI_DATA_BLOB** out1, _COSAPI_DATA_BLOB** out2) {
    return QV_FORWARD(m_pFPAPI, identify_confirm(hDev, devCtx, blob, out1, out2));
}

uint32_t COSAPI_SDCP_GetSecureFPList(_COSAPIContext* context, _cosDeviceContext* devCtx,
                                     _COSAPI_SDCP_SecureFingerType type, _COSAPI_FPRecord* records, uint64_t* count) {
    return QV_FORWARD(m_pFPAPI, get_secure_fp_list(hDev, devCtx, type, records, count));
}

uint32_t COSAPI_SDCP_SetCertProtect(_COSAPIContext* context, _cosDeviceContext* devCtx, bool on) {
    return QV_FORWARD(m_pFPAPI, set_cert_protect(hDev, devCtx, on));
}

// ---- device management -----------------------------------------------------

uint32_t COSAPI_FormatDevice(_COSAPIContext* context, _cosDeviceContext* devCtx, uint8_t kind,
                             const unsigned char* data, unsigned long length) {
    // The device-management calls go to m_pDevAPI, the same object that connect and disconnect use
    // for initdevice and uninitdevice.
    return QV_FORWARD(m_pDevAPI, formatDevice(hDev, devCtx, kind, data, length));
}

uint32_t COSAPI_SignWithSM2(_COSAPIContext* context, _cosDeviceContext* devCtx, const unsigned char* data,
                            unsigned long length, unsigned char* signature, unsigned long* signatureLength) {
    return QV_FORWARD(m_pDevAPI, signWithSM2(hDev, devCtx, data, length, signature, signatureLength));
}

uint32_t COSAPI_SetCommCryptKey(_COSAPIContext* context, _cosDeviceContext* devCtx, const unsigned char* key,
                                unsigned long length) {
    return QV_FORWARD(m_pDevAPI, setCommCryptKey(hDev, devCtx, key, length));
}

uint32_t COSAPI_ImportCommCryptKey(_COSAPIContext* context, _cosDeviceContext* devCtx, const unsigned char* keyData,
                                   unsigned long length) {
    return QV_FORWARD(m_pDevAPI, importCommCryptKey(hDev, devCtx, keyData, length));
}

uint32_t COSAPI_SwitchSerialParameter(_COSAPIContext* context, _cosDeviceContext* devCtx, unsigned int baudRate,
                                      uint8_t p1, uint8_t p2, uint8_t p3, uint8_t p4) {
    return QV_FORWARD(m_pDevAPI, switchSerialParameter(hDev, devCtx, baudRate, p1, p2, p3, p4));
}

uint32_t COSAPI_SendCommand(_COSAPIContext* context, _cosDeviceContext* devCtx, const unsigned char* command,
                            unsigned long length, unsigned char* reply, unsigned long* replyLength) {
    return QV_FORWARD(m_pDevAPI, sendCommand(hDev, devCtx, command, length, reply, replyLength));
}

uint32_t COSAPI_SendCommandEx(_COSAPIContext* context, _cosDeviceContext* devCtx, _COSAPI_CMDSET_TYPE type,
                              const unsigned char* command, unsigned long length, unsigned char* reply,
                              unsigned long* replyLength) {
    return QV_FORWARD(m_pDevAPI, sendCommandEx(hDev, devCtx, type, command, length, reply, replyLength));
}

uint32_t COSAPI_Shuffle(_COSAPIContext* context, _cosDeviceContext* devCtx) {
    return QV_FORWARD(m_pDevAPI, shuffle(hDev, devCtx));
}

uint32_t COSAPI_Control_LED(_COSAPIContext* context, _cosDeviceContext* devCtx, unsigned int led, unsigned int state) {
    return QV_FORWARD(m_pDevAPI, controlLED(hDev, devCtx, led, state));
}

uint32_t COSAPI_SetUSBSelectiveSuspend(_COSAPIContext* context, _cosDeviceContext* devCtx, unsigned long value) {
    return QV_FORWARD(m_pDevAPI, setUSBSelectiveSuspend(hDev, devCtx, value));
}

uint32_t COSAPI_FPModule_ToLoader(_COSAPIContext* context, _cosDeviceContext* devCtx, unsigned long arg1,
                                  unsigned long arg2) {
    // The three ToLoader entries differ only in the version constant passed as the last argument.
    return QV_FORWARD(m_pDevAPI, toLoader(hDev, devCtx, arg1, arg2, static_cast<unsigned int>(DEVAPI_TOLOADER_V1)));
}

uint32_t COSAPI_FPModule_ToLoader_V2(_COSAPIContext* context, _cosDeviceContext* devCtx, unsigned long arg1,
                                     unsigned long arg2) {
    return QV_FORWARD(m_pDevAPI, toLoader(hDev, devCtx, arg1, arg2, static_cast<unsigned int>(DEVAPI_TOLOADER_V2)));
}

uint32_t COSAPI_FPModule_ToLoader_V3(_COSAPIContext* context, _cosDeviceContext* devCtx, unsigned long arg1,
                                     unsigned long arg2) {
    return QV_FORWARD(m_pDevAPI, toLoader(hDev, devCtx, arg1, arg2, static_cast<unsigned int>(DEVAPI_TOLOADER_V3)));
}

uint32_t COSAPI_FPModule_UpdateCOS(_COSAPIContext* context, _cosDeviceContext* devCtx, const unsigned char* image,
                                   unsigned long length, COSAPI_ProgressCallback callback, void* userData) {
    // UpdateCOS always passes DEVAPI_UPDATECOS_FPMODULE as the update kind. DownloadCOS below
    // passes no kind at all.
    return QV_FORWARD(m_pDevAPI, updateCOS(hDev, devCtx, image, length, callback, userData,
                                           static_cast<unsigned int>(DEVAPI_UPDATECOS_FPMODULE)));
}

uint32_t COSAPI_FPModule_DownloadCOS(_COSAPIContext* context, _cosDeviceContext* devCtx, const unsigned char* image,
                                     unsigned long length, COSAPI_ProgressCallback callback, void* userData) {
    return QV_FORWARD(m_pDevAPI, downloadCOS(hDev, devCtx, image, length, callback, userData));
}

uint32_t COSAPI_FPModule_ClearCOS(_COSAPIContext* context, _cosDeviceContext* devCtx) {
    return QV_FORWARD(m_pDevAPI, clearCOS(hDev, devCtx));
}

uint32_t COSAPI_FPModule_SetDownloadBaseAddress(_COSAPIContext* context, _cosDeviceContext* devCtx,
                                                unsigned int address) {
    return QV_FORWARD(m_pDevAPI, setBaseAddress(hDev, devCtx, address));
}

uint32_t COSAPI_FPModule_WriteSN(_COSAPIContext* context, _cosDeviceContext* devCtx, const unsigned char* sn,
                                 unsigned long length) {
    return QV_FORWARD(m_pDevAPI, writeSN(hDev, devCtx, sn, length));
}

uint32_t COSAPI_FPModule_GetChallenge(_COSAPIContext* context, _cosDeviceContext* devCtx, unsigned char* challenge,
                                      unsigned long* length) {
    return QV_FORWARD(m_pDevAPI, getChallenge(hDev, devCtx, challenge, length));
}

// ---- PIN operations --------------------------------------------------------

uint32_t COSAPI_InitPIN(_COSAPIContext* context, _cosDeviceContext* devCtx, uint32_t pinType, const unsigned char* pin,
                        uint64_t pinLen) {
    // pinType is narrowed to uint8_t, so only its low byte reaches the auth API: 0x101 arrives as
    // 0x01. The same holds for every PIN call below.
    return QV_FORWARD(m_pAuthAPI, initPIN(hDev, devCtx, static_cast<uint8_t>(pinType), pin, pinLen));
}

uint32_t COSAPI_VerifyPIN(_COSAPIContext* context, _cosDeviceContext* devCtx, uint32_t pinType,
                          const unsigned char* pin, uint64_t pinLen) {
    return QV_FORWARD(m_pAuthAPI, verifyPIN(hDev, devCtx, static_cast<uint8_t>(pinType), pin, pinLen));
}

uint32_t COSAPI_ChangePIN(_COSAPIContext* context, _cosDeviceContext* devCtx, uint32_t pinType,
                          const unsigned char* oldPin, uint64_t oldPinLen, const unsigned char* newPin,
                          uint64_t newPinLen) {
    return QV_FORWARD(m_pAuthAPI,
                      changePIN(hDev, devCtx, static_cast<uint8_t>(pinType), oldPin, oldPinLen, newPin, newPinLen));
}

uint32_t COSAPI_GetRetryCount(_COSAPIContext* context, _cosDeviceContext* devCtx, uint32_t pinType, uint64_t* count) {
    // count is handed through unchecked, and a null context still answers ARGUMENTBAD.
    return QV_FORWARD(m_pAuthAPI, getRetryCount(hDev, devCtx, static_cast<uint8_t>(pinType), count));
}

uint32_t COSAPI_GetPINInitState(_COSAPIContext* context, _cosDeviceContext* devCtx, uint32_t pinType, uint8_t* state) {
    return QV_FORWARD(m_pAuthAPI, getPINInitState(hDev, devCtx, static_cast<uint8_t>(pinType), state));
}

uint32_t COSAPI_ClearPINState(_COSAPIContext* context, _cosDeviceContext* devCtx, uint32_t pinType) {
    return QV_FORWARD(m_pAuthAPI, clearPINState(hDev, devCtx, static_cast<uint8_t>(pinType)));
}

uint32_t COSAPI_GetPINVerifyState(_COSAPIContext* context, _cosDeviceContext* devCtx, uint32_t pinType,
                                  uint8_t* state) {
    // Like the other PIN calls, this answers NOT_SUPPORTED when the instance has no m_pAuthAPI.
    return QV_FORWARD(m_pAuthAPI, getPINVerifyState(hDev, devCtx, static_cast<uint8_t>(pinType), state));
}
