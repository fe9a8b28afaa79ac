// Records of the smart-key interface, packed as they lie on the wire, and
// their builders (request bodies) and parsers (replies). Integer fields of the
// bodies and replies are big-endian; the device information is stored as its
// bytes arrive. The records without members only name types of the
// interface's signatures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"

#pragma pack(push, 1)

// Device information (reply of 234 bytes; integers keep the device's order).
struct _COSAPI_SKF_DevInfo {
    unsigned char abVersion1[2];
    unsigned char abVersion2[2];
    unsigned char szManufacturer[64];
    unsigned char szIssuer[64];
    unsigned char szLabel[32];
    unsigned char szSerialNumber[32];
    unsigned char abHWVersion[2];
    unsigned char abFirmwareVersion[2];
    uint32_t ulAlgSymCap;
    uint32_t ulAlgAsymCap;
    uint32_t ulAlgHashCap;
    uint32_t ulDevAuthAlgId;
    uint32_t ulTotalSpace;
    uint32_t ulFreeSpace;
    uint16_t usDevExt1;
    uint16_t usDevExt2;
    uint16_t usDevExt3;
    uint8_t bDevExt1;
    uint8_t bDevExt2;
    uint16_t usDevExt4;
};

// PIN information: the three reply bytes in order.
struct _COSAPI_SKF_PinInfo {
    uint8_t bPinInfo1;
    uint8_t bPinInfo2;
    uint8_t bPinInfo3;
};

// Parameters of a new application (request body of 80 bytes).
struct Struct_cosAPPLICATIONINFO {
    unsigned char szAppName[32];
    unsigned char szAdminPin[16];
    uint32_t ulAdminPinRetryCount;
    unsigned char szUserPin[16];
    uint32_t ulUserPinRetryCount;
    uint32_t ulCreateFileRights;
    uint8_t bAppExtra1;
    uint8_t bAppExtra2;
    uint16_t usAppExtra3;
};

// What the device answers when an application is opened (reply of 10 bytes).
struct _COSAPI_SKF_AppOpenInfo {
    uint32_t ulOpenInfo;
    uint8_t bOpenInfo1;
    uint8_t bOpenInfo2;
    uint16_t usOpenInfo1;
    uint16_t usOpenInfo2;
};

// Parameters of a new file (request body of 44 bytes).
struct _COSAPI_SKF_FileAttr {
    unsigned char szFileName[32];
    uint32_t ulFileSize;
    uint32_t ulReadRights;
    uint32_t ulWriteRights;
};

// What the device answers about a file (reply of 12 bytes).
struct _COSAPI_SKF_FileInfo {
    uint32_t ulFileSize;
    uint32_t ulReadRights;
    uint32_t ulWriteRights;
};

// What the device answers about a container (reply of 11 bytes).
struct _COSAPI_SKF_ContainerInfo {
    uint8_t bContainerInfo1;
    uint32_t ulContainerInfo1;
    uint32_t ulContainerInfo2;
    uint8_t bContainerInfo2;
    uint8_t bContainerInfo3;
};

// An RSA private key with its public part, for keys of up to 4096 bits. With
// n = BitLen / 8 and h = BitLen / 16, Modulus and PrivateExponent hold n
// bytes and the five prime fields h bytes each, every value at the start of
// its field as the device sends it (SKFRsaKey.h reads and writes them).
struct _COSAPI_SKF_RSAPRIVATEKEYBLOB {
    uint32_t AlgID;
    uint32_t BitLen;
    unsigned char Modulus[512];
    unsigned char PublicExponent[4];
    unsigned char PrivateExponent[512];
    unsigned char Prime1[256];
    unsigned char Prime2[256];
    unsigned char Prime1Exponent[256];
    unsigned char Prime2Exponent[256];
    unsigned char Coefficient[256];
};
// ECC key records: each value at the start of its 64-byte field, the rest zero.
struct _COSAPI_SKF_ECCPUBLICKEYBLOB {
    uint32_t BitLen;
    unsigned char XCoordinate[64];
    unsigned char YCoordinate[64];
};
struct _COSAPI_SKF_ECCPRIVATEKEYBLOB {
    uint32_t BitLen;
    unsigned char PrivateKey[64];
};

// SM9 records: no operation reads or writes them.
struct _COSAPI_SKF_SM9KEYBLOB1 {};
struct _COSAPI_SKF_SM9KEYBLOB2 {};
struct _COSAPI_SKF_SM9SIGNENCAPSULATEDKEYBLOB {};
struct _COSAPI_SKF_SM9SIGNENVELOPEDKEYBLOB {};
struct _COSAPI_SKF_SM9ENCENCAPSULATEDKEYBLOB {};
struct _COSAPI_SKF_SM9ENCENVELOPEDKEYBLOB {};
struct _COSAPI_SKF_SM9SIGNATUREBLOB {};
struct _COSAPI_SKF_SM9KEYPACKAGEBLOB {};
struct _COSAPI_SKF_SM9CIPHERBLOB {};

#pragma pack(pop)

static_assert(sizeof(_COSAPI_SKF_DevInfo) == 234, "device information");
static_assert(sizeof(_COSAPI_SKF_ECCPUBLICKEYBLOB) == 132, "ECC public key");
static_assert(offsetof(_COSAPI_SKF_ECCPUBLICKEYBLOB, XCoordinate) == 4, "ECC public key");
static_assert(offsetof(_COSAPI_SKF_ECCPUBLICKEYBLOB, YCoordinate) == 68, "ECC public key");
static_assert(sizeof(_COSAPI_SKF_ECCPRIVATEKEYBLOB) == 68, "ECC private key");
static_assert(offsetof(_COSAPI_SKF_ECCPRIVATEKEYBLOB, PrivateKey) == 4, "ECC private key");
static_assert(offsetof(_COSAPI_SKF_DevInfo, szManufacturer) == 4, "device information");
static_assert(offsetof(_COSAPI_SKF_DevInfo, szIssuer) == 68, "device information");
static_assert(offsetof(_COSAPI_SKF_DevInfo, szLabel) == 132, "device information");
static_assert(offsetof(_COSAPI_SKF_DevInfo, szSerialNumber) == 164, "device information");
static_assert(offsetof(_COSAPI_SKF_DevInfo, abHWVersion) == 196, "device information");
static_assert(offsetof(_COSAPI_SKF_DevInfo, abFirmwareVersion) == 198, "device information");
static_assert(offsetof(_COSAPI_SKF_DevInfo, ulAlgSymCap) == 200, "device information");
static_assert(offsetof(_COSAPI_SKF_DevInfo, ulTotalSpace) == 216, "device information");
static_assert(offsetof(_COSAPI_SKF_DevInfo, ulFreeSpace) == 220, "device information");
static_assert(offsetof(_COSAPI_SKF_DevInfo, usDevExt1) == 224, "device information");
static_assert(offsetof(_COSAPI_SKF_DevInfo, bDevExt1) == 230, "device information");
static_assert(offsetof(_COSAPI_SKF_DevInfo, usDevExt4) == 232, "device information");
static_assert(sizeof(_COSAPI_SKF_PinInfo) == 3, "PIN information");
static_assert(sizeof(Struct_cosAPPLICATIONINFO) == 80, "application parameters");
static_assert(offsetof(Struct_cosAPPLICATIONINFO, ulAdminPinRetryCount) == 48, "application parameters");
static_assert(offsetof(Struct_cosAPPLICATIONINFO, szUserPin) == 52, "application parameters");
static_assert(offsetof(Struct_cosAPPLICATIONINFO, ulUserPinRetryCount) == 68, "application parameters");
static_assert(offsetof(Struct_cosAPPLICATIONINFO, ulCreateFileRights) == 72, "application parameters");
static_assert(offsetof(Struct_cosAPPLICATIONINFO, bAppExtra1) == 76, "application parameters");
static_assert(offsetof(Struct_cosAPPLICATIONINFO, usAppExtra3) == 78, "application parameters");
static_assert(sizeof(_COSAPI_SKF_AppOpenInfo) == 10, "application open information");
static_assert(offsetof(_COSAPI_SKF_AppOpenInfo, bOpenInfo1) == 4, "application open information");
static_assert(offsetof(_COSAPI_SKF_AppOpenInfo, usOpenInfo1) == 6, "application open information");
static_assert(offsetof(_COSAPI_SKF_AppOpenInfo, usOpenInfo2) == 8, "application open information");
static_assert(sizeof(_COSAPI_SKF_FileAttr) == 44, "file attributes");
static_assert(offsetof(_COSAPI_SKF_FileAttr, ulFileSize) == 32, "file attributes");
static_assert(offsetof(_COSAPI_SKF_FileAttr, ulWriteRights) == 40, "file attributes");
static_assert(sizeof(_COSAPI_SKF_FileInfo) == 12, "file information");
static_assert(sizeof(_COSAPI_SKF_RSAPRIVATEKEYBLOB) == 2316, "RSA private key");
static_assert(offsetof(_COSAPI_SKF_RSAPRIVATEKEYBLOB, BitLen) == 4, "RSA private key");
static_assert(offsetof(_COSAPI_SKF_RSAPRIVATEKEYBLOB, Modulus) == 8, "RSA private key");
static_assert(offsetof(_COSAPI_SKF_RSAPRIVATEKEYBLOB, PublicExponent) == 520, "RSA private key");
static_assert(offsetof(_COSAPI_SKF_RSAPRIVATEKEYBLOB, PrivateExponent) == 524, "RSA private key");
static_assert(offsetof(_COSAPI_SKF_RSAPRIVATEKEYBLOB, Prime1) == 1036, "RSA private key");
static_assert(offsetof(_COSAPI_SKF_RSAPRIVATEKEYBLOB, Prime2) == 1292, "RSA private key");
static_assert(offsetof(_COSAPI_SKF_RSAPRIVATEKEYBLOB, Prime1Exponent) == 1548, "RSA private key");
static_assert(offsetof(_COSAPI_SKF_RSAPRIVATEKEYBLOB, Prime2Exponent) == 1804, "RSA private key");
static_assert(offsetof(_COSAPI_SKF_RSAPRIVATEKEYBLOB, Coefficient) == 2060, "RSA private key");
static_assert(sizeof(_COSAPI_SKF_ContainerInfo) == 11, "container information");
static_assert(offsetof(_COSAPI_SKF_ContainerInfo, ulContainerInfo1) == 1, "container information");
static_assert(offsetof(_COSAPI_SKF_ContainerInfo, ulContainerInfo2) == 5, "container information");
static_assert(offsetof(_COSAPI_SKF_ContainerInfo, bContainerInfo2) == 9, "container information");
static_assert(offsetof(_COSAPI_SKF_ContainerInfo, bContainerInfo3) == 10, "container information");

// Reply lengths and body lengths of the records.
constexpr uint64_t SKF_DEVINFO_REPLY_LEN = 234;
constexpr uint64_t SKF_PININFO_REPLY_LEN = 3;
constexpr uint64_t SKF_APPOPENINFO_REPLY_LEN = 10;
constexpr uint64_t SKF_FILEINFO_REPLY_LEN = 12;
constexpr uint64_t SKF_CONTAINERINFO_REPLY_LEN = 11;
constexpr uint64_t SKF_APPINFO_BODY_LEN = 80;
constexpr uint64_t SKF_FILEATTR_BODY_LEN = 44;

// Parsers: the record is written only when the reply has its length
// (RECEIVE_DATA_INVALID otherwise); the device information takes the first
// 234 bytes of a reply of at least that many, the others exactly their length.
[[nodiscard]] uint32_t SKF_ParseDevInfo(const unsigned char* data, uint64_t length, _COSAPI_SKF_DevInfo* info);
[[nodiscard]] uint32_t SKF_ParsePinInfo(const unsigned char* data, uint64_t length, _COSAPI_SKF_PinInfo* info);
[[nodiscard]] uint32_t SKF_ParseAppOpenInfo(const unsigned char* data, uint64_t length, _COSAPI_SKF_AppOpenInfo* info);
[[nodiscard]] uint32_t SKF_ParseFileInfo(const unsigned char* data, uint64_t length, _COSAPI_SKF_FileInfo* info);
// The device information with its integer fields (offsets 200 to 229 and 232)
// read high byte first into host order; the rest as it arrives.
[[nodiscard]] uint32_t SKF_ParseDevInfoHostOrder(const unsigned char* data, uint64_t length, _COSAPI_SKF_DevInfo* info);
// The first 11 bytes of a reply of at least that many.
[[nodiscard]] uint32_t SKF_ParseContainerInfo(const unsigned char* data, uint64_t length,
                                              _COSAPI_SKF_ContainerInfo* info);

// A certificate reply: its length L in the first four bytes (high byte
// first), then at least L bytes; *cert points into data.
[[nodiscard]] uint32_t SKF_ParseCertificate(const unsigned char* data, uint64_t length, const unsigned char** cert,
                                            uint32_t* certLen);

// Builders: append the body to out (HOST_MEMORY when it cannot grow).
[[nodiscard]] uint32_t SKF_BuildAppInfo(const Struct_cosAPPLICATIONINFO& info, SecretBytes& out);
[[nodiscard]] uint32_t SKF_BuildFileAttr(const _COSAPI_SKF_FileAttr& attr, std::vector<unsigned char>& out);
