// Records that cross the device library's COSAPI_* interface. Types only:
// the functions that create, fill, copy and free them are in COSAPI_Biometric.h
// and COSAPI_Blob.h.
#pragma once

#include <cstdint>

// COS type: the number of one device family (0 to 252).
typedef uint32_t _COSAPI_COSTYPE;

constexpr uint32_t COSAPI_DEVNAME_LEN = 512;

// One enumerated device; same layout as the device I/O element, with the COS
// type in place of the device type.
struct _COSAPI_ENUM_ELEMENT {
    _COSAPI_COSTYPE cosType;
    char devName[COSAPI_DEVNAME_LEN];
};

// Kind of a fingerprint record.
typedef uint32_t _COSAPI_FPDataType;
enum : _COSAPI_FPDataType {
    COSAPI_FPDATA_EMPTY = 0,
    COSAPI_FPDATA_INDEX = 1,  // a slot on the device
    COSAPI_FPDATA_DATA = 2,   // template bytes owned by the record
};

// One fingerprint record. An empty record has type 0, index 0 and length 0.
struct _COSAPI_FPRecord {
    _COSAPI_FPDataType type;
    union {
        uint64_t index;       // type 1: slot number on the device
        unsigned char* data;  // type 2: owned template bytes
    };
    uint64_t length;  // type 2: number of template bytes
};

// One enrollment request.
struct _COSAPI_EnrollFPMessage {
    _COSAPI_FPRecord record;  // the record to create (an index record: the slot)
    uint64_t pressCount;      // presses the enrollment takes
    uint8_t flag1;            // option flags handed to the module
    uint8_t flag2;
    uint8_t flag3;
};

// Verification modes.
enum : uint32_t {
    COSAPI_VERIFY_ONE = 1,   // against the embedded record
    COSAPI_VERIFY_LIST = 2,  // against the caller's array of records
};

// A list of candidate records belonging to the caller.
struct _COSAPI_FPRecordList {
    _COSAPI_FPRecord* records;
    uint64_t count;
};

// One verification request. Mode 1 owns its embedded record; the array of
// mode 2 belongs to the caller.
struct _COSAPI_VerifyFPMessage {
    uint32_t mode;
    union {
        _COSAPI_FPRecord record;    // mode 1
        _COSAPI_FPRecordList list;  // mode 2
    };
    uint64_t verifyParam;  // mode 1: carried to the module
};

// One verification result: the matched record and its score. The caller sets
// the record's type before the call to ask for index or data records.
struct _COSAPI_VerifyFPResult {
    _COSAPI_FPRecord record;
    uint32_t score;
};

// Optional parameter of the state polls; no family reads it.
struct _COSAPI_GetFPStatusParam {
    uint64_t reserved;
};

// Sensor parameters of the match-on-host modules.
struct _COSAPI_FPSensorParam {
    uint32_t param1;
    uint32_t param2;
    uint32_t param3;
};

// An owned byte string.
struct _COSAPI_DATA_BLOB {
    unsigned char* data;  // owned, or null
    uint64_t length;
};

// Host half of the secure-connection handshake: two values, sent in order.
struct _COSAPI_SDCP_Handshake_Host {
    _COSAPI_DATA_BLOB* value1;
    _COSAPI_DATA_BLOB* value2;
};

// Device half of the handshake, ten blobs in this order.
struct _COSAPI_SDCP_Handshake_Device {
    _COSAPI_DATA_BLOB* var1;    // first variable-length part of the reply
    _COSAPI_DATA_BLOB* var2;    // second variable-length part of the reply
    _COSAPI_DATA_BLOB* cert1;   // first constant certificate
    _COSAPI_DATA_BLOB* cert2;   // second constant certificate
    _COSAPI_DATA_BLOB* fix65a;  // 65 bytes of the reply
    _COSAPI_DATA_BLOB* fix65b;  // the next 65 bytes
    _COSAPI_DATA_BLOB* fix32a;  // the next 32 bytes
    _COSAPI_DATA_BLOB* fix64a;  // the next 64 bytes
    _COSAPI_DATA_BLOB* fix64b;  // the next 64 bytes
    _COSAPI_DATA_BLOB* fix32b;  // the next 32 bytes
};

// Host half of the reconnect.
struct _COSAPI_SDCP_Reconnect_Host {
    _COSAPI_DATA_BLOB* value;
};

// Device half of the reconnect: the first 32 bytes of the reply.
struct _COSAPI_SDCP_Reconnect_Device {
    _COSAPI_DATA_BLOB* value;
};

// Selector of the secure slot list.
typedef uint32_t _COSAPI_SDCP_SecureFingerType;
enum : _COSAPI_SDCP_SecureFingerType {
    COSAPI_SDCP_FINGER_KIND1 = 1,
    COSAPI_SDCP_FINGER_KIND2 = 2,
    COSAPI_SDCP_FINGER_BOTH = 3,
};
