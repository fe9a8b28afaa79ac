// Firmware update of the module before a connection, once per installation.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "devices/FingerDevice.h"
#include "devices/FingerDevice_internal.h"
#include "devices/deviceConfig/ConfigManager.h"
#include "devices/firmware_configure.h"
#include "devices/one_time_actions.h"
#include "tevor_util.h"

namespace {

// Pauses in milliseconds: after switching the module to its loader, after writing an image, and
// after clearing it. kUpdateAttempts caps how many times UpdateCOS or DownloadCOS is tried within
// one call.
constexpr int kToLoaderPauseMs = 1100;
constexpr int kUpdatePauseMs = 1100;
constexpr int kClearPauseMs = 800;
constexpr int kUpdateAttempts = 2;
// A version field holds at most this many characters.
constexpr size_t kVersionFieldMax = 15;

// Two elements count as the same port when their device names agree in the first
// COSAPI_DEVNAME_LEN characters.
bool SamePort(const _COSAPI_ENUM_ELEMENT& a, const _COSAPI_ENUM_ELEMENT& b) {
    return std::strncmp(a.devName, b.devName, COSAPI_DEVNAME_LEN) == 0;
}

// Reads one version field ending at sep into *value; p moves past sep.
bool ReadVersionField(const char*& p, char sep, unsigned char* value) {
    // A field runs from p up to the next sep. A missing separator, an empty field or one over 15
    // characters fails. strtoul reads only the leading digits, so "12a" gives 12. The result is
    // cut to one byte, so "300" gives 44. Example: p at "1.2.3_4|" with sep '.' gives 1 and leaves
    // p at "2.3_4|".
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

// Progress callback for UpdateCOS and DownloadCOS. It only logs the value.
void update_firmware_callback(void* /*context*/, unsigned long progress) {
    TEVOR_LOG("update firmware: %zd", static_cast<size_t>(progress));
}

// What a firmware check works with: the configuration entry of the element's
// COS type and the embedded image it names.
struct FirmwareJob {
    // Both pointers stay null until FirmwareJob_Prepare fills them, and they are valid only on a
    // true return.
    const DevConfigSupportCOSType* entry = nullptr;
    const firmware_configure* firmware = nullptr;
};

// The steps before the device is touched, for the update (download false) or
// the download check. False when the check ends here, with its answer in *rc.
bool FirmwareJob_Prepare(const _COSAPI_ENUM_ELEMENT& element, bool download, FirmwareJob* job, uint32_t* rc) {
    DevConfigAll* all = nullptr;
    *rc = ConfigManager::getInstance()->getCurConfig(&all);
    if (*rc != COSRet::OK) return false;
    job->entry = FingerDevice_FindCOSType(all, element.cosType);
    if (job->entry == nullptr) {
        *rc = COSRet::NOT_SUPPORTED;
        return false;
    }
    // A configuration entry that disables this kind of firmware work ends the check quietly.
    if (download ? job->entry->get_download_firmware_valid() == 0 : job->entry->get_update_firmware_valid() == 0) {
        TEVOR_LOG("%s", download ? "m_download_firmware_valid == 0" : "m_update_firmware_valid == 0");
        return false;
    }
    // The flag set by an earlier successful run skips the work, so the module is written at most
    // once per flag.
    if (download ? Tevor_Util_GetDownloadFWFlag() : Tevor_Util_GetUpdateFWFlag()) {
        TEVOR_LOG("%s", download ? "already downloaded firmware" : "already updated firmware");
        return false;
    }
    const std::string& name = download ? job->entry->get_download_fw_name() : job->entry->get_update_fw_name();
    // Linear search of the embedded images. The first image whose name equals the configured name
    // is used.
    for (const firmware_configure& f : g_dev_fw_list) {
        if (f.m_name == name) {
            job->firmware = &f;
            break;
        }
    }
    if (job->firmware == nullptr) {
        TEVOR_LOG("firmware config not found, need %s", name.c_str());
        *rc = COSRet::FILE_NOT_FOUND;
        return false;
    }
    TEVOR_LOG("found firmware config: %s", job->firmware->m_name.c_str());
    return true;
}

// The module's version text, zero-terminated, into a cleared record; the
// request's code.
uint32_t ReadModuleVersion(_COSAPIContext* handle, _cosDeviceContext& context, _COSAPI_DevInfo* info) {
    std::memset(info, 0, sizeof(*info));
    const uint32_t rc = COSAPI_GetDeviceInfo(handle, &context, COSAPI_DEVINFO_MODULEVERSION, info);
    info->szModuleVersion[COSAPI_DEVINFO_MODULEVERSION_LEN - 1] = '\0';
    return rc;
}

// The first element on the element's port whose COS type is one of cosTypes.
const _COSAPI_ENUM_ELEMENT* FindOnPort(const std::vector<_COSAPI_ENUM_ELEMENT>& found,
                                       const _COSAPI_ENUM_ELEMENT& element, const std::vector<uint32_t>& cosTypes) {
    // The outer loop follows the enumeration order. So the first element on the port matching any
    // listed type wins, not the first listed type.
    for (const _COSAPI_ENUM_ELEMENT& e : found) {
        if (!SamePort(e, element)) continue;
        for (uint32_t cos : cosTypes) {
            if (e.cosType == cos) return &e;
        }
    }
    return nullptr;
}

}  // namespace

// The first character of text is skipped, whatever it is. The rest must read
// "<major>.<minor>.<build>_<sub>|" with the trailing '|' present. Example: "V1.2.30_4|" gives 1,
// 2, 30, 4. The outputs are written only after all four fields parse, so a failure leaves them
// untouched.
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

// Unlike check_need_update, any difference in major, minor or build asks for a download, and sub
// is ignored. Unparsable text on either side gives false.
bool FingerDevice::check_need_download(const char* table_version, const char* device_version) {
    Version table;
    Version device;
    if (!ParseVersion(table_version, &table) || !ParseVersion(device_version, &device)) return false;
    return table.major != device.major || table.minor != device.minor || table.build != device.build;
}

// Picks the ToLoader variant from the running version. Example: 3.1.68 gives 2, while 3.1.67 and
// 3.2.90 give 1. Any major 9 gives 3. On a parse failure it returns false and leaves variant
// untouched.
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

// The loop repeats only through the continue after a failed UpdateCOS. Every other path leaves it
// with a break, and each retry starts again from connecting the element and checking its version.
uint32_t FingerDevice::try_update_firmware(_COSAPI_ENUM_ELEMENT& element, _cosDeviceContext& context) {
    TEVOR_ENTER();
    FirmwareJob job;
    uint32_t rc = COSRet::OK;
    if (!FirmwareJob_Prepare(element, false, &job, &rc)) {
        TEVOR_LEAVE(rc);
        return rc;
    }
    const DevConfigSupportCOSType* entry = job.entry;
    const firmware_configure* firmware = job.firmware;

    std::vector<_COSAPI_ENUM_ELEMENT> found;
    for (int failures = 0;;) {
        _COSAPIContext* handle = nullptr;
        rc = COSAPI_Connect(&element, &context, &handle);
        if (rc == COSRet::OK) {
            _COSAPI_DevInfo info;
            rc = ReadModuleVersion(handle, context, &info);
            // A module that cannot report its version is taken to be in its loader already. It is
            // disconnected and the code goes straight to writing the image.
            if (rc == COSRet::NOT_SUPPORTED) {
                TEVOR_LOG("device do not support get module version, assume is loader");
                COSAPI_DisConnect(handle, &context);
            } else {
                TEVOR_LOG("dest version: %s, device module version: %s\n", firmware->m_version.c_str(),
                          info.szModuleVersion);
                if (!check_need_update(firmware->m_version.c_str(), info.szModuleVersion)) {
                    TEVOR_LOG("firmware do not need to update.\n");
                    COSAPI_DisConnect(handle, nullptr);
                    rc = COSRet::OK;
                    break;
                }
                // The default of 1 stands when the version does not parse, so the plain ToLoader
                // request is used.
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
                // After switching to the loader the round ends with FILE_NOT_FOUND, without
                // writing the image. The image is written only on a path where the module is
                // already in its loader: connect returns DEV_STATE_INVALID, or the version request
                // is NOT_SUPPORTED.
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
        rc = FingerDevice_EnumerateAll(&context, found);
        if (rc != COSRet::OK) break;
        // The loader must sit on the same port as the element and carry one of the entry's loader
        // COS types.
        const _COSAPI_ENUM_ELEMENT* loader = FindOnPort(found, element, entry->get_loader_cos_types());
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
        // After the first failure the loop restarts. After the second, the UpdateCOS error is
        // returned.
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
        // The pause gives the module time to restart before it is enumerated again.
        CommUtil_Sleep(kUpdatePauseMs);

        // The module again, on the same port under its own COS type.
        rc = FingerDevice_EnumerateAll(&context, found);
        if (rc != COSRet::OK) break;
        if (found.empty()) {
            TEVOR_LOG("enum found no target device");
            rc = COSRet::ENUM_FAIL;
            break;
        }
        const _COSAPI_ENUM_ELEMENT* module = nullptr;
        for (const _COSAPI_ENUM_ELEMENT& e : found) {
            // The rewritten module must come back on the same port under the element's original
            // COS type.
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
        // The caller's element is replaced with the freshly enumerated record, so later
        // connections use the restarted device. The copy is taken before found is reused.
        element = *module;
        Tevor_Util_SetUpdateFWFlag();
        rc = COSRet::OK;
        break;
    }
    TEVOR_LEAVE(rc);
    return rc;
}

// This follows try_update_firmware, with one difference: after a ClearCOS the raw loader is
// searched for in the same round, instead of ending with FILE_NOT_FOUND.
uint32_t FingerDevice::try_download_firmware(_COSAPI_ENUM_ELEMENT& element, _cosDeviceContext& context) {
    TEVOR_ENTER();
    FirmwareJob job;
    uint32_t rc = COSRet::OK;
    if (!FirmwareJob_Prepare(element, true, &job, &rc)) {
        TEVOR_LEAVE(rc);
        return rc;
    }
    const firmware_configure* firmware = job.firmware;

    std::vector<_COSAPI_ENUM_ELEMENT> found;
    for (int failures = 0;;) {
        // A module that cannot tell its version stays connected until the
        // round ends.
        _COSAPIContext* module = nullptr;
        rc = COSAPI_Connect(&element, &context, &module);
        if (rc == COSRet::OK) {
            _COSAPI_DevInfo info;
            if (ReadModuleVersion(module, context, &info) == COSRet::OK) {
                TEVOR_LOG("dest version: %s, device module version: %s\n", firmware->m_version.c_str(),
                          info.szModuleVersion);
                if (!check_need_download(firmware->m_version.c_str(), info.szModuleVersion)) {
                    TEVOR_LOG("firmware do not need to download.\n");
                    COSAPI_DisConnect(module, &context);
                    rc = COSRet::OK;
                    break;
                }
                (void)COSAPI_FPModule_ClearCOS(module, &context);
                COSAPI_DisConnect(module, &context);
                module = nullptr;
                CommUtil_Sleep(kClearPauseMs);
            }
        } else if (rc != COSRet::DEV_STATE_INVALID) {
            TEVOR_LOG("connect failed, iRtn = 0x%x", rc);
            break;
        }

        // The raw loader on the module's port.
        bool again = false;
        // If enumeration fails, rc keeps its error and loader stays null, so nothing is connected
        // and the round ends with that code.
        rc = FingerDevice_EnumerateAll(&context, found);
        const _COSAPI_ENUM_ELEMENT* loader = nullptr;
        if (rc == COSRet::OK && found.empty()) {
            TEVOR_LOG("enum found no loader device");
            rc = COSRet::ENUM_FAIL;
        } else if (rc == COSRet::OK) {
            loader = FindOnPort(found, element, job.entry->get_raw_loader_cos_types());
            if (loader == nullptr) {
                TEVOR_LOG("enum found no raw loader device");
                rc = COSRet::ENUM_FAIL;
            }
        }
        _COSAPIContext* handle = nullptr;
        if (loader != nullptr) rc = COSAPI_Connect(loader, &context, &handle);
        if (loader != nullptr && rc == COSRet::OK) {
            TEVOR_LOG("connect raw loader success");
            rc = COSAPI_FPModule_DownloadCOS(handle, &context, firmware->m_image.data(), firmware->m_image.size(),
                                             update_firmware_callback, nullptr);
            if (rc != COSRet::OK) {
                ++failures;
                TEVOR_LOG("download cos faild(%zd/%zd): 0x%x", static_cast<size_t>(failures),
                          static_cast<size_t>(kUpdateAttempts), rc);
                COSAPI_DisConnect(handle, nullptr);
                // Only a failed download with attempts left starts another round. Every other
                // outcome, success included, leaves the loop.
                again = failures < kUpdateAttempts;
            } else {
                TEVOR_LOG("download firmware success");
                COSAPI_DisConnect(handle, nullptr);
                CommUtil_Sleep(kUpdatePauseMs);
                Tevor_Util_SetUpdateFWFlag();
            }
        }
        // Closes a module left open when its version was unreadable. This runs before each retry
        // and before leaving.
        if (module != nullptr) COSAPI_DisConnect(module, &context);
        if (!again) break;
    }
    TEVOR_LEAVE(rc);
    return rc;
}
