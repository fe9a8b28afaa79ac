/*
 * Turns device-library return codes into log names and framework notify ids. The name table is
 * indexed by a code's distance from UNKOWN, and the static_assert ties its length to that
 * contiguous range of codes. The notify mapping first gives a few codes fixed ids, then maps two
 * code ranges by their offset from kBase, each range with its own base id. Anything left over gets
 * kNotifyUnknown.
 */
#include "tevor_util.h"

#include <cstddef>

#include "COSAPI/COSCommon.h"

namespace {

// Names of 0x80000001 .. 0x8000003B, in code order.
const char* const kRetNames[] = {
    "UNKOWN",
    "ARGUMENTBAD",
    "COMMUNICATE_FAIL",
    "PERMISSION_INVALID",
    "FILE_NOT_FOUND",
    "3RD_LIB_LOAD_FAIL",
    "3RD_LIB_INIT_FAIL",
    "BUFFER_TOO_SMALL",
    "HOST_MEMORY",
    "CONNECT_FAIL",
    "MUTEX_ERROR",
    "NOT_SUPPORTED",
    "COMMAND_INVALID",
    "IN_DATA_INVALID",
    "RECEIVE_DATA_INVALID",
    "REGISTER_FAIL",
    "ENUM_FAIL",
    "DEVNAME_TOO_LONG",
    "DEVNAME_PARSE_FAIL",
    "DEVTYPE_INVALID",
    "DEVDATA_BUFFER_TOO_SMALL",
    "COSTYPE_UNSUPPORT",
    "DISK_FORMAT_FAIL",
    "FUNC_NOT_IMPLEMENT",
    "CRYPTO_FAIL",
    "DEV_TIMEOUT",
    "DEV_WAITING",
    "DEV_BUSY",
    "DEV_FUNC_INVALID",
    "DEV_FP_COMMON_ERROR",
    "DEV_FP_NO_FINGER",
    "DEV_FP_NOT_FULL_FINGER",
    "DEV_FP_NO_FINGER_FEATURE",
    "DEV_FP_BAD_IMAGE",
    "DEV_FP_REDUNDANT",
    "DEV_FP_GOOD_FINGER",
    "DEV_STORAGE_FULL",
    "DEV_SENSOR_ERROR",
    "DEV_STORAGE_ERROR",
    "DEV_PIN_VERIFY_FAIL",
    "DEV_OP_CANCEL",
    "DEV_NEED_PIN",
    "DEV_PIN_LOCKED",
    "DEV_STATE_INVALID",
    "DEV_RUN_COMMAND_FAIL",
    "DEV_AUTH_FAIL",
    "DEV_PIN_CONFIRM_FAIL",
    "DEV_CHECKDATA_FAIL",
    "DEV_DEV_OPERATING",
    "DEV_PIN_UNINIT",
    "DEV_ALREADY_AVAILABLE",
    "DEV_DATA_NOT_FOUND",
    "DATA_LEN_ERROR",
    "BASEAPI_INVALID",
    "DEV_TYPE_UNSUPPORT",
    "CMD_COMPOSER_INVALID",
    "DEV_STRUCT_INVALID",
    "DEV_P1P2_INVALID",
    "DEV_LE_INVALID",
};
// If a code is added to the range without a name, the build fails here, so kRetNames[code -
// UNKOWN] stays in bounds.
static_assert(sizeof(kRetNames) / sizeof(kRetNames[0]) == COSRet::DEV_LE_INVALID - COSRet::UNKOWN + 1,
              "one name per code from UNKOWN to DEV_LE_INVALID");

// Offsets in the notify ranges are measured from this value, not from UNKOWN.
constexpr uint32_t kBase = 0x80000000u;
constexpr unsigned int kNotifyUnknown = 1006;

}  // namespace

// The switch runs before the range tests, so the codes it lists keep their fixed ids even where
// they also fall inside a range.
unsigned int Tevor_Util_GetNotifyIdFromCOSRet(uint32_t code) {
    switch (code) {
    case COSRet::OK: return 1005;
    case COSRet::HOST_MEMORY: return 6;
    case COSRet::DEV_TIMEOUT: return 4;
    case COSRet::DEV_FP_WAIT_FINGEROFF: return 1092;
    case COSRet::DEV_FP_NOT_FULL_FINGER_ACCEPT: return 1093;
    case COSRet::DEV_FP_SIMILAR: return 1042;
    default: break;
    }
    // Example: a code 2 above kBase gives 1005 + 2 = 1007. Codes below ARGUMENTBAD, such as
    // UNKOWN, fall through to kNotifyUnknown.
    if (code >= COSRet::ARGUMENTBAD && code <= COSRet::DEV_FP_GOOD_FINGER) return 1005 + (code - kBase);
    // This base is one higher than the first range's. Codes that lie between the two ranges or
    // above FILE_SIZE_OVERFLOW get kNotifyUnknown.
    if (code >= COSRet::DEV_STORAGE_FULL && code <= COSRet::FILE_SIZE_OVERFLOW) return 1006 + (code - kBase);
    return kNotifyUnknown;
}

const char* Tevor_Util_GetCOSAPIRetString(uint32_t code) {
    if (code == COSRet::OK) return "OK";
    // UNKOWN maps to entry 0 and DEV_LE_INVALID to the last entry. Codes outside this range go to
    // the switch, and any code it does not list is named "unknown error type".
    if (code >= COSRet::UNKOWN && code <= COSRet::DEV_LE_INVALID) return kRetNames[code - COSRet::UNKOWN];
    switch (code) {
    case COSRet::DEV_FP_WAIT_FINGEROFF: return "DEV_FP_WAIT_FINGEROFF";
    case COSRet::DEV_FP_NOT_FULL_FINGER_ACCEPT: return "DEV_FP_NOT_FULL_FINGER_ACCEPT";
    case COSRet::DEV_FP_SIMILAR: return "DEV_FP_SIMILAR";
    default: return "unknown error type";
    }
}
