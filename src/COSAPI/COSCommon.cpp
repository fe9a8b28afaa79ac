// COS return codes: names, and conversions from the device I/O and
// common-utility code spaces.
#include "COSAPI/COSCommon.h"

#include <cstdio>

#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/DeviceIo/DeviceIo.h"

namespace {

// Returned for any code missing from a table; like every name here it is a string literal, never
// to be freed or modified.
const char* const kUnknown = "unknown error type";

// Pairs a code with its printable name; tables are scanned linearly, so entry order does not
// matter, but of two entries with the same code only the first is ever returned.
struct CodeName {
    uint32_t code;
    const char* name;
};

// Names omit the COSRet:: prefix and the leading underscore of the _3RD_ constants.
const CodeName kCOSNames[] = {
    {COSRet::OK, "OK"},
    {COSRet::UNKOWN, "UNKOWN"},
    {COSRet::ARGUMENTBAD, "ARGUMENTBAD"},
    {COSRet::COMMUNICATE_FAIL, "COMMUNICATE_FAIL"},
    {COSRet::PERMISSION_INVALID, "PERMISSION_INVALID"},
    {COSRet::FILE_NOT_FOUND, "FILE_NOT_FOUND"},
    {COSRet::_3RD_LIB_LOAD_FAIL, "3RD_LIB_LOAD_FAIL"},
    {COSRet::_3RD_LIB_INIT_FAIL, "3RD_LIB_INIT_FAIL"},
    {COSRet::BUFFER_TOO_SMALL, "BUFFER_TOO_SMALL"},
    {COSRet::HOST_MEMORY, "HOST_MEMORY"},
    {COSRet::CONNECT_FAIL, "CONNECT_FAIL"},
    {COSRet::MUTEX_ERROR, "MUTEX_ERROR"},
    {COSRet::NOT_SUPPORTED, "NOT_SUPPORTED"},
    {COSRet::COMMAND_INVALID, "COMMAND_INVALID"},
    {COSRet::IN_DATA_INVALID, "IN_DATA_INVALID"},
    {COSRet::RECEIVE_DATA_INVALID, "RECEIVE_DATA_INVALID"},
    {COSRet::REGISTER_FAIL, "REGISTER_FAIL"},
    {COSRet::ENUM_FAIL, "ENUM_FAIL"},
    {COSRet::DEVNAME_TOO_LONG, "DEVNAME_TOO_LONG"},
    {COSRet::DEVNAME_PARSE_FAIL, "DEVNAME_PARSE_FAIL"},
    {COSRet::DEVTYPE_INVALID, "DEVTYPE_INVALID"},
    {COSRet::DEVDATA_BUFFER_TOO_SMALL, "DEVDATA_BUFFER_TOO_SMALL"},
    {COSRet::COSTYPE_UNSUPPORT, "COSTYPE_UNSUPPORT"},
    {COSRet::DISK_FORMAT_FAIL, "DISK_FORMAT_FAIL"},
    {COSRet::FUNC_NOT_IMPLEMENT, "FUNC_NOT_IMPLEMENT"},
    {COSRet::CRYPTO_FAIL, "CRYPTO_FAIL"},
    {COSRet::DEV_TIMEOUT, "DEV_TIMEOUT"},
    {COSRet::DEV_WAITING, "DEV_WAITING"},
    {COSRet::DEV_BUSY, "DEV_BUSY"},
    {COSRet::DEV_FUNC_INVALID, "DEV_FUNC_INVALID"},
    {COSRet::DEV_FP_COMMON_ERROR, "DEV_FP_COMMON_ERROR"},
    {COSRet::DEV_FP_NO_FINGER, "DEV_FP_NO_FINGER"},
    {COSRet::DEV_FP_NOT_FULL_FINGER, "DEV_FP_NOT_FULL_FINGER"},
    {COSRet::DEV_FP_NO_FINGER_FEATURE, "DEV_FP_NO_FINGER_FEATURE"},
    {COSRet::DEV_FP_BAD_IMAGE, "DEV_FP_BAD_IMAGE"},
    {COSRet::DEV_FP_REDUNDANT, "DEV_FP_REDUNDANT"},
    {COSRet::DEV_FP_GOOD_FINGER, "DEV_FP_GOOD_FINGER"},
    {COSRet::DEV_STORAGE_FULL, "DEV_STORAGE_FULL"},
    {COSRet::DEV_SENSOR_ERROR, "DEV_SENSOR_ERROR"},
    {COSRet::DEV_STORAGE_ERROR, "DEV_STORAGE_ERROR"},
    {COSRet::DEV_PIN_VERIFY_FAIL, "DEV_PIN_VERIFY_FAIL"},
    {COSRet::DEV_OP_CANCEL, "DEV_OP_CANCEL"},
    {COSRet::DEV_NEED_PIN, "DEV_NEED_PIN"},
    {COSRet::DEV_PIN_LOCKED, "DEV_PIN_LOCKED"},
    {COSRet::DEV_STATE_INVALID, "DEV_STATE_INVALID"},
    {COSRet::DEV_RUN_COMMAND_FAIL, "DEV_RUN_COMMAND_FAIL"},
    {COSRet::DEV_AUTH_FAIL, "DEV_AUTH_FAIL"},
    {COSRet::DEV_PIN_CONFIRM_FAIL, "DEV_PIN_CONFIRM_FAIL"},
    {COSRet::DEV_CHECKDATA_FAIL, "DEV_CHECKDATA_FAIL"},
    {COSRet::DEV_DEV_OPERATING, "DEV_DEV_OPERATING"},
    {COSRet::DEV_PIN_UNINIT, "DEV_PIN_UNINIT"},
    {COSRet::DEV_ALREADY_AVAILABLE, "DEV_ALREADY_AVAILABLE"},
    {COSRet::DEV_DATA_NOT_FOUND, "DEV_DATA_NOT_FOUND"},
    {COSRet::DATA_LEN_ERROR, "DATA_LEN_ERROR"},
    {COSRet::BASEAPI_INVALID, "BASEAPI_INVALID"},
    {COSRet::DEV_TYPE_UNSUPPORT, "DEV_TYPE_UNSUPPORT"},
    {COSRet::CMD_COMPOSER_INVALID, "CMD_COMPOSER_INVALID"},
    {COSRet::DEV_STRUCT_INVALID, "DEV_STRUCT_INVALID"},
    {COSRet::DEV_P1P2_INVALID, "DEV_P1P2_INVALID"},
    {COSRet::DEV_LE_INVALID, "DEV_LE_INVALID"},
    {COSRet::DEV_FP_WAIT_FINGEROFF, "DEV_FP_WAIT_FINGEROFF"},
    {COSRet::DEV_FP_NOT_FULL_FINGER_ACCEPT, "DEV_FP_NOT_FULL_FINGER_ACCEPT"},
    {COSRet::DEV_FP_SIMILAR, "DEV_FP_SIMILAR"},
    {COSRet::DEV_FP_MULTI_FINGER, "DEV_FP_MULTI_FINGER"},
    {COSRet::DEV_FP_VERIFY_OK_WITHOUT_AUTH, "DEV_FP_VERIFY_OK_WITHOUT_AUTH"},
};

// Kept apart from kCOSNames: each getter searches only its own table, so a code is named in the
// space the caller asks about.
const CodeName kDeviceIoNames[] = {
    {DevIoRet::OK, "OK"},
    {DevIoRet::UNKOWN, "UNKOWN"},
    {DevIoRet::ARGUMENTBAD, "ARGUMENTBAD"},
    {DevIoRet::COMMUNICATE_FAIL, "COMMUNICATE_FAIL"},
    {DevIoRet::_3RD_LIB_LOAD_FAIL, "3RD_LIB_LOAD_FAIL"},
    {DevIoRet::_3RD_LIB_INIT_FAIL, "3RD_LIB_INIT_FAIL"},
    {DevIoRet::BUFFER_TOO_SMALL, "BUFFER_TOO_SMALL"},
    {DevIoRet::HOST_MEMORY, "HOST_MEMORY"},
    {DevIoRet::CONNECT_FAIL, "CONNECT_FAIL"},
    {DevIoRet::MUTEX_ERROR, "MUTEX_ERROR"},
    {DevIoRet::CALL_NOT_SUPPORTED, "CALL_NOT_SUPPORTED"},
    {DevIoRet::COMMAND_INVALID, "COMMAND_INVALID"},
    {DevIoRet::RECEIVE_DATA_INVALID, "RECEIVE_DATA_INVALID"},
    {DevIoRet::REGISTER_FAIL, "REGISTER_FAIL"},
    {DevIoRet::ENUM_FAIL, "ENUM_FAIL"},
    {DevIoRet::DEVNAME_TOO_LONG, "DEVNAME_TOO_LONG"},
    {DevIoRet::DEVNAME_PARSE_FAIL, "DEVNAME_PARSE_FAIL"},
    {DevIoRet::DEVTYPE_INVALID, "DEVTYPE_INVALID"},
    {DevIoRet::CRYPTO_FAIL, "CRYPTO_FAIL"},
    {DevIoRet::TIMEOUT, "TIMEOUT"},
    {DevIoRet::DEV_WAITING, "DEV_WAITING"},
    {DevIoRet::DEV_BUSY, "DEV_BUSY"},
    {DevIoRet::PERMISSION_INVALID, "PERMISSION_INVALID"},
    {DevIoRet::DEV_FUNC_INVALID, "DEV_FUNC_INVALID"},
    {DevIoRet::DEV_COMMAND_FAIL, "DEV_COMMAND_FAIL"},
    {DevIoRet::DEV_COMMUNICATE_INTER, "DEV_COMMUNICATE_INTER"},
};

// Returns the first match, e.g. COSRet::HOST_MEMORY gives "HOST_MEMORY"; an unlisted code gives
// kUnknown, so the result is never null.
template <size_t N>
const char* Lookup(const CodeName (&table)[N], uint32_t code) {
    for (const CodeName& e : table) {
        if (e.code == code) return e.name;
    }
    return kUnknown;
}

// Device I/O code -> COS code, indexed by the device I/O code's low bits.
const uint32_t kDeviceIoToCOS[] = {
    COSRet::OK,                    // 0x00
    COSRet::UNKOWN,                // 0x01 UNKOWN
    COSRet::ARGUMENTBAD,           // 0x02
    COSRet::COMMUNICATE_FAIL,      // 0x03
    COSRet::_3RD_LIB_LOAD_FAIL,    // 0x04
    COSRet::_3RD_LIB_INIT_FAIL,    // 0x05
    COSRet::BUFFER_TOO_SMALL,      // 0x06
    COSRet::HOST_MEMORY,           // 0x07
    COSRet::CONNECT_FAIL,          // 0x08
    COSRet::MUTEX_ERROR,           // 0x09
    COSRet::NOT_SUPPORTED,         // 0x0A CALL_NOT_SUPPORTED
    COSRet::COMMAND_INVALID,       // 0x0B
    COSRet::RECEIVE_DATA_INVALID,  // 0x0C
    COSRet::REGISTER_FAIL,         // 0x0D
    COSRet::ENUM_FAIL,             // 0x0E
    COSRet::DEVNAME_TOO_LONG,      // 0x0F
    COSRet::DEVNAME_PARSE_FAIL,    // 0x10
    COSRet::DEVTYPE_INVALID,       // 0x11
    COSRet::CRYPTO_FAIL,           // 0x12
    COSRet::DEV_TIMEOUT,           // 0x13 TIMEOUT
    COSRet::DEV_WAITING,           // 0x14
    COSRet::DEV_BUSY,              // 0x15
    COSRet::PERMISSION_INVALID,    // 0x16
    COSRet::DEV_FUNC_INVALID,      // 0x17
    COSRet::UNKOWN,                // 0x18 DEV_COMMAND_FAIL: no counterpart
    COSRet::UNKOWN,                // 0x19 DEV_COMMUNICATE_INTER: no counterpart
};

}  // namespace

// Names a COS return code, or "unknown error type".
const char* COSCommon_GetCOSReturnString(uint32_t code) {
    return Lookup(kCOSNames, code);
}

// Names a device I/O return code, or "unknown error type".
const char* COSCommon_GetDeviceReturnString(uint32_t code) {
    return Lookup(kDeviceIoNames, code);
}

uint32_t COSCommon_DeviceIoRetConvert(DevIoCode code) {
    // Device I/O failures are 0x80000000 plus an index into kDeviceIoToCOS; e.g. 0x80000013 maps
    // to entry 0x13, DEV_TIMEOUT, while 0x8000001A and above become UNKOWN.
    const uint32_t devIoCode = code.value();
    if (devIoCode == DevIoRet::OK) return COSRet::OK;
    // The strict > keeps the subtraction from wrapping and means base itself is never looked up:
    // it maps to UNKOWN unless it equals DevIoRet::OK.
    const uint32_t base = 0x80000000u;
    if (devIoCode > base && devIoCode - base < sizeof(kDeviceIoToCOS) / sizeof(kDeviceIoToCOS[0]))
        return kDeviceIoToCOS[devIoCode - base];
    return COSRet::UNKOWN;
}

uint32_t COSCommon_CommUtilRetConvert(uint32_t commUtilCode) {
    // Tests run in order and the first match wins; named constants are checked singly, ranges by
    // literal bounds.
    if (commUtilCode == CommUtilRet::OK) return COSRet::OK;
    if (commUtilCode == CommUtilRet::ARGUMENTBAD) return COSRet::ARGUMENTBAD;
    // e.g. 0x80000005, if not caught by the two tests above, gives MUTEX_ERROR.
    if (commUtilCode >= 0x80000003u && commUtilCode <= 0x80000008u) return COSRet::MUTEX_ERROR;
    if (commUtilCode == CommUtilRet::NOT_SUPPORTED) return COSRet::NOT_SUPPORTED;
    if (commUtilCode == CommUtilRet::HOST_MEMORY) return COSRet::HOST_MEMORY;
    if (commUtilCode == CommUtilRet::BUFFER_TOO_SMALL) return COSRet::BUFFER_TOO_SMALL;
    if (commUtilCode >= 0x8000000Cu && commUtilCode <= 0x8000000Eu) return COSRet::CRYPTO_FAIL;
    if (commUtilCode >= 0x8000000Fu && commUtilCode <= 0x80000012u) return COSRet::MUTEX_ERROR;
    if (commUtilCode >= 0x80000013u && commUtilCode <= 0x8000001Bu) return COSRet::CRYPTO_FAIL;
    // Any code outside these names and ranges becomes UNKOWN.
    return COSRet::UNKOWN;
}

// Trace helper printing module, function and line to stdout; a null module or function prints
// nothing and returns ARGUMENTBAD.
uint32_t COSCommon_EntryStub(const char* module, const char* function, int line) {
    if (module == nullptr || function == nullptr) return COSRet::ARGUMENTBAD;
    // The leading newline sets each entry apart from earlier output.
    printf("\n%s: Enter %s, Line %d\n", module, function, line);
    return COSRet::OK;
}

// Same checks as the entry stub; the trailing blank line closes the Enter and Exit pair.
uint32_t COSCommon_ExitStub(const char* module, const char* function, int line) {
    if (module == nullptr || function == nullptr) return COSRet::ARGUMENTBAD;
    printf("%s: Exit %s, Line %d\n\n", module, function, line);
    return COSRet::OK;
}
