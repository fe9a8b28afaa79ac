// Device-information record, its request flags, the progress callback of
// image transfers and the command kinds of the raw pass-through.
#pragma once

#include <cstddef>
#include <cstdint>

// Request flags of _COSAPI_DevInfo, one per field.
#define COSAPI_DEVINFO_COSTYPE 0x00000002u
#define COSAPI_DEVINFO_SERIALNUMBER 0x00000008u
#define COSAPI_DEVINFO_COSVERSION 0x00000010u
#define COSAPI_DEVINFO_FPCAPACITY 0x00000800u
#define COSAPI_DEVINFO_FPSTARTINDEX 0x00001000u
#define COSAPI_DEVINFO_MODULEVERSION 0x00008000u
#define COSAPI_DEVINFO_EXTINFO 0x00010000u
#define COSAPI_DEVINFO_ENROLLTIMES 0x00020000u
#define COSAPI_DEVINFO_PRODUCTID 0x00040000u
#define COSAPI_DEVINFO_DEVICETEXT 0x00080000u
#define COSAPI_DEVINFO_ENROLLPHASETIMES 0x00100000u
#define COSAPI_DEVINFO_MODULEDATA 0x00200000u

// Every flag some family can fill.
#define COSAPI_DEVINFO_ALL                                                                                             \
    (COSAPI_DEVINFO_COSTYPE | COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_COSVERSION | COSAPI_DEVINFO_FPCAPACITY |    \
     COSAPI_DEVINFO_FPSTARTINDEX | COSAPI_DEVINFO_MODULEVERSION | COSAPI_DEVINFO_EXTINFO |                             \
     COSAPI_DEVINFO_ENROLLTIMES | COSAPI_DEVINFO_PRODUCTID | COSAPI_DEVINFO_DEVICETEXT |                               \
     COSAPI_DEVINFO_ENROLLPHASETIMES | COSAPI_DEVINFO_MODULEDATA)

#define COSAPI_DEVINFO_SERIALNUMBER_LEN 32
#define COSAPI_DEVINFO_MODULEVERSION_LEN 128
#define COSAPI_DEVINFO_EXTINFO_LEN 64
#define COSAPI_DEVINFO_DEVICETEXT_LEN 32
#define COSAPI_DEVINFO_MODULEDATA_LEN 32

// 352 bytes, owned by the caller. Numbers are in host byte order except
// ulCOSVersion, which holds the four version bytes as the device sent them.
// The reserved bytes are written by nobody.
struct _COSAPI_DevInfo {
    uint8_t reserved0[2];
    uint8_t bCOSType;
    uint8_t reserved1;
    uint8_t pbSerialNumber[COSAPI_DEVINFO_SERIALNUMBER_LEN];
    uint32_t ulCOSVersion;
    uint8_t reserved2[28];
    uint32_t ulMaxFPCount;
    uint32_t ulFPStartIndex;
    uint32_t ulEnrollTimes;
    uint32_t ulEnrollPhaseTimes;
    uint8_t reserved3[2];
    char szModuleVersion[COSAPI_DEVINFO_MODULEVERSION_LEN];
    uint8_t pbExtInfo[COSAPI_DEVINFO_EXTINFO_LEN];
    uint8_t reserved4[2];
    uint32_t ulProductID;
    char szDeviceText[COSAPI_DEVINFO_DEVICETEXT_LEN];
    uint8_t pbModuleData[COSAPI_DEVINFO_MODULEDATA_LEN];
    uint8_t reserved5[4];
};

static_assert(sizeof(_COSAPI_DevInfo) == 352, "device information record is 352 bytes");
static_assert(offsetof(_COSAPI_DevInfo, bCOSType) == 2, "layout");
static_assert(offsetof(_COSAPI_DevInfo, ulCOSVersion) == 36, "layout");
static_assert(offsetof(_COSAPI_DevInfo, szModuleVersion) == 86, "layout");
static_assert(offsetof(_COSAPI_DevInfo, ulProductID) == 280, "layout");
static_assert(offsetof(_COSAPI_DevInfo, pbModuleData) == 316, "layout");

// Progress of an image transfer: (user data, percentage 0..100). May be null.
typedef void (*COSAPI_ProgressCallback)(void* userData, unsigned long percent);

// Command kind of sendCommandEx.
enum _COSAPI_CMDSET_TYPE : unsigned int {
    COSAPI_CMDSET_TYPE_FRAMED = 1,      // the family's framed command kind
    COSAPI_CMDSET_TYPE_BINSTREAM = 2,   // raw byte stream
    COSAPI_CMDSET_TYPE_UKEYBIN = 3,     // pre-built APDU in the secure disk's sectors
    COSAPI_CMDSET_TYPE_LOCKMODULE = 4,  // pre-built lock-module packet
};
