// The device library's flat interface: enumeration, connections, device
// information, the registry's table queries and the operations that reach a
// connection's fingerprint, device-management and PIN objects. Every function
// answers a COS return code (COSCommon.h) unless said otherwise; no exception
// leaves it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSAPI_Blob.h"
#include "COSAPI/COSAPI_Types.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/device/DevInfo.h"

class COSInstance;

// One open connection. Callers hold it as an opaque handle; it is created by
// COSAPI_Connect and freed by COSAPI_DisConnect.
struct _COSAPIContext {
    void* hDev;             // device I/O handle
    COSInstance* instance;  // the connection's objects, owned
    _COSAPI_COSTYPE cosType;
};

// ---- connections -----------------------------------------------------------

// One element per device and per COS type of its device type. *count is the
// capacity of elements on entry and the number written (or needed) on return;
// a null array asks for the number only. param goes to the device I/O
// enumeration unchanged.
uint32_t COSAPI_EnumDevice(void* param, _COSAPI_ENUM_ELEMENT* elements, uint64_t* count);

// Opens the element's device as a connection of the element's COS type. On
// any failure the device is closed again and nothing is left behind.
uint32_t COSAPI_Connect(const _COSAPI_ENUM_ELEMENT* element, _cosDeviceContext* devCtx, _COSAPIContext** context);

// Closes the device and frees the connection, whatever the close answers.
uint32_t COSAPI_DisConnect(_COSAPIContext* context, _cosDeviceContext* devCtx);

// Clears the record and fills what the flags ask for; the COS type field
// (COSAPI_DEVINFO_COSTYPE) is filled here.
uint32_t COSAPI_GetDeviceInfo(_COSAPIContext* context, _cosDeviceContext* devCtx, uint32_t flags,
                              _COSAPI_DevInfo* info);

// ---- table queries and configuration ---------------------------------------

uint32_t COSAPI_DevTypeFromCOSType(_COSAPI_COSTYPE cosType, _DEV_DEVTYPE* devType);

// The COS types of a device type, in list order, and their number in *count
// (only written, never read). A non-null list must hold
// COSAPI_MAX_COSTYPES_PER_DEVTYPE (22) entries, or the count that a first
// call with a null list answered.
constexpr uint32_t COSAPI_MAX_COSTYPES_PER_DEVTYPE = 22;
uint32_t COSAPI_COSTypesFromDevType(_DEV_DEVTYPE devType, _COSAPI_COSTYPE* list, uint32_t* count);

// Stores the low byte of value as the library configuration byte.
uint32_t COSAPI_SetLibraryConfigure(uint32_t value);

// ---- internal helpers --------------------------------------------------------

uint32_t COSAPI_Inner_InitContext(_COSAPIContext** context, void* hDev, _COSAPI_COSTYPE cosType);
uint32_t COSAPI_Inner_FreeContext(_COSAPIContext* context);

// True for the device types of the disk transports.
bool COSAPI_Inner_IsDiskDevice(_DEV_DEVTYPE devType);

// Splits a disk device name "...&part1&...&part2&number...#part3" into its
// three name parts (each written NUL-terminated into a buffer of the given
// size) and the number.
uint32_t COSAPI_Inner_GetDiskSeperateNames(const char* devName, char* part1, size_t part1Size, char* part2,
                                           size_t part2Size, char* part3, size_t part3Size, size_t* number);

// Same disk: all three name parts equal; newer: the same disk with a larger number.
uint32_t QX_COSAPI_Inner_IsDiskNameNeedUpdate(const char* oldName, const char* newName, bool* sameDisk, bool* newer);

// ---- fingerprint operations ------------------------------------------------

uint32_t COSAPI_EnrollFP(_COSAPIContext* context, _cosDeviceContext* devCtx, const _COSAPI_EnrollFPMessage* message);
uint32_t COSAPI_GetEnrollFPStateEx(_COSAPIContext* context, _cosDeviceContext* devCtx,
                                   const _COSAPI_GetFPStatusParam* param, _COSAPI_FPRecord* record);
uint32_t COSAPI_GetEnrollFPState(_COSAPIContext* context, _cosDeviceContext* devCtx, _COSAPI_FPRecord* record);
uint32_t COSAPI_VerifyFP(_COSAPIContext* context, _cosDeviceContext* devCtx, const _COSAPI_VerifyFPMessage* message);
uint32_t COSAPI_GetVerifyFPStateEx(_COSAPIContext* context, _cosDeviceContext* devCtx,
                                   const _COSAPI_GetFPStatusParam* param, _COSAPI_VerifyFPResult* results,
                                   uint64_t* count);
uint32_t COSAPI_GetVerifyFPState(_COSAPIContext* context, _cosDeviceContext* devCtx, _COSAPI_VerifyFPResult* results,
                                 uint64_t* count);
uint32_t COSAPI_GetFPVerifyState(_COSAPIContext* context, _cosDeviceContext* devCtx, const _COSAPI_FPRecord* record,
                                 uint8_t* state);
uint32_t COSAPI_GetFPList(_COSAPIContext* context, _cosDeviceContext* devCtx, _COSAPI_FPRecord* records,
                          uint64_t* count);
uint32_t COSAPI_GetFPList_BIOS(_COSAPIContext* context, _cosDeviceContext* devCtx, _COSAPI_FPRecord* records,
                               uint64_t* count);
uint32_t COSAPI_AbortFP(_COSAPIContext* context, _cosDeviceContext* devCtx);
uint32_t COSAPI_DeleteFP(_COSAPIContext* context, _cosDeviceContext* devCtx, const _COSAPI_FPRecord* records,
                         uint64_t count);
uint32_t COSAPI_CalibrateFP(_COSAPIContext* context, _cosDeviceContext* devCtx);
uint32_t COSAPI_IsFPRecordsEqual(_COSAPIContext* context, _cosDeviceContext* devCtx, const _COSAPI_FPRecord* a,
                                 const _COSAPI_FPRecord* b);
uint32_t COSAPI_EnrollImage(_COSAPIContext* context, _cosDeviceContext* devCtx);
uint32_t COSAPI_GetSensorImage(_COSAPIContext* context, _cosDeviceContext* devCtx, uint8_t type, unsigned char* image,
                               uint64_t* length);
uint32_t COSAPI_GetEnrollFPData(_COSAPIContext* context, _cosDeviceContext* devCtx, unsigned char* data,
                                uint64_t* length);
uint32_t COSAPI_GetEnrollFPModule(_COSAPIContext* context, _cosDeviceContext* devCtx, unsigned char* data,
                                  uint64_t* length);
uint32_t COSAPI_ImportFPData(_COSAPIContext* context, _cosDeviceContext* devCtx, const unsigned char* data,
                             uint64_t length);
uint32_t COSAPI_ImportFPModule(_COSAPIContext* context, _cosDeviceContext* devCtx, const unsigned char* data,
                               uint64_t length);
uint32_t COSAPI_WriteFPName(_COSAPIContext* context, _cosDeviceContext* devCtx, const _COSAPI_FPRecord* record,
                            const char* name);
uint32_t COSAPI_ReadFPName(_COSAPIContext* context, _cosDeviceContext* devCtx, const _COSAPI_FPRecord* record,
                           char* name, uint64_t* length);
uint32_t COSAPI_SetFPSensorParam(_COSAPIContext* context, _cosDeviceContext* devCtx,
                                 const _COSAPI_FPSensorParam* param);
uint32_t COSAPI_GetFPSensorParam(_COSAPIContext* context, _cosDeviceContext* devCtx, _COSAPI_FPSensorParam* param);

// ---- secure-connection operations ------------------------------------------

uint32_t COSAPI_SDCP_GetCertSizes(_COSAPIContext* context, _cosDeviceContext* devCtx, uint64_t* size1, uint64_t* size2,
                                  uint64_t* size3);
uint32_t COSAPI_SDCP_ConnectSecure(_COSAPIContext* context, _cosDeviceContext* devCtx,
                                   const _COSAPI_SDCP_Handshake_Host* host, _COSAPI_SDCP_Handshake_Device** device);
uint32_t COSAPI_SDCP_ReonnectSecure(_COSAPIContext* context, _cosDeviceContext* devCtx,
                                    const _COSAPI_SDCP_Reconnect_Host* host, _COSAPI_SDCP_Reconnect_Device** device);
uint32_t COSAPI_SDCP_EnrollBegin(_COSAPIContext* context, _cosDeviceContext* devCtx, _COSAPI_DATA_BLOB** blob);
uint32_t COSAPI_SDCP_EnrollCommit(_COSAPIContext* context, _cosDeviceContext* devCtx, const _COSAPI_DATA_BLOB* blob);
uint32_t COSAPI_SDCP_EnrollDiscard(_COSAPIContext* context, _cosDeviceContext* devCtx);
uint32_t COSAPI_SDCP_IdentifyConfirm(_COSAPIContext* context, _cosDeviceContext* devCtx, const _COSAPI_DATA_BLOB* blob,
                                     _COSAPI_DATA_BLOB** out1, _COSAPI_DATA_BLOB** out2);
uint32_t COSAPI_SDCP_GetSecureFPList(_COSAPIContext* context, _cosDeviceContext* devCtx,
                                     _COSAPI_SDCP_SecureFingerType type, _COSAPI_FPRecord* records, uint64_t* count);
uint32_t COSAPI_SDCP_SetCertProtect(_COSAPIContext* context, _cosDeviceContext* devCtx, bool on);

// ---- device management -----------------------------------------------------

uint32_t COSAPI_FormatDevice(_COSAPIContext* context, _cosDeviceContext* devCtx, uint8_t kind,
                             const unsigned char* data, unsigned long length);
uint32_t COSAPI_SignWithSM2(_COSAPIContext* context, _cosDeviceContext* devCtx, const unsigned char* data,
                            unsigned long length, unsigned char* signature, unsigned long* signatureLength);
uint32_t COSAPI_SetCommCryptKey(_COSAPIContext* context, _cosDeviceContext* devCtx, const unsigned char* key,
                                unsigned long length);
uint32_t COSAPI_ImportCommCryptKey(_COSAPIContext* context, _cosDeviceContext* devCtx, const unsigned char* keyData,
                                   unsigned long length);
uint32_t COSAPI_SwitchSerialParameter(_COSAPIContext* context, _cosDeviceContext* devCtx, unsigned int baudRate,
                                      uint8_t p1, uint8_t p2, uint8_t p3, uint8_t p4);
uint32_t COSAPI_SendCommand(_COSAPIContext* context, _cosDeviceContext* devCtx, const unsigned char* command,
                            unsigned long length, unsigned char* reply, unsigned long* replyLength);
uint32_t COSAPI_SendCommandEx(_COSAPIContext* context, _cosDeviceContext* devCtx, _COSAPI_CMDSET_TYPE type,
                              const unsigned char* command, unsigned long length, unsigned char* reply,
                              unsigned long* replyLength);
uint32_t COSAPI_Shuffle(_COSAPIContext* context, _cosDeviceContext* devCtx);
uint32_t COSAPI_Control_LED(_COSAPIContext* context, _cosDeviceContext* devCtx, unsigned int led, unsigned int state);
uint32_t COSAPI_SetUSBSelectiveSuspend(_COSAPIContext* context, _cosDeviceContext* devCtx, unsigned long value);
// Switch to the loader with mode 1 (ToLoader), 3 (V2) or 4 (V3).
uint32_t COSAPI_FPModule_ToLoader(_COSAPIContext* context, _cosDeviceContext* devCtx, unsigned long arg1,
                                  unsigned long arg2);
uint32_t COSAPI_FPModule_ToLoader_V2(_COSAPIContext* context, _cosDeviceContext* devCtx, unsigned long arg1,
                                     unsigned long arg2);
uint32_t COSAPI_FPModule_ToLoader_V3(_COSAPIContext* context, _cosDeviceContext* devCtx, unsigned long arg1,
                                     unsigned long arg2);
uint32_t COSAPI_FPModule_UpdateCOS(_COSAPIContext* context, _cosDeviceContext* devCtx, const unsigned char* image,
                                   unsigned long length, COSAPI_ProgressCallback callback, void* userData);
uint32_t COSAPI_FPModule_DownloadCOS(_COSAPIContext* context, _cosDeviceContext* devCtx, const unsigned char* image,
                                     unsigned long length, COSAPI_ProgressCallback callback, void* userData);
uint32_t COSAPI_FPModule_ClearCOS(_COSAPIContext* context, _cosDeviceContext* devCtx);
uint32_t COSAPI_FPModule_SetDownloadBaseAddress(_COSAPIContext* context, _cosDeviceContext* devCtx,
                                                unsigned int address);
uint32_t COSAPI_FPModule_WriteSN(_COSAPIContext* context, _cosDeviceContext* devCtx, const unsigned char* sn,
                                 unsigned long length);
uint32_t COSAPI_FPModule_GetChallenge(_COSAPIContext* context, _cosDeviceContext* devCtx, unsigned char* challenge,
                                      unsigned long* length);

// ---- PIN operations (the PIN type is the low byte of pinType) ------------------

uint32_t COSAPI_InitPIN(_COSAPIContext* context, _cosDeviceContext* devCtx, uint32_t pinType, const unsigned char* pin,
                        uint64_t pinLen);
uint32_t COSAPI_VerifyPIN(_COSAPIContext* context, _cosDeviceContext* devCtx, uint32_t pinType,
                          const unsigned char* pin, uint64_t pinLen);
uint32_t COSAPI_ChangePIN(_COSAPIContext* context, _cosDeviceContext* devCtx, uint32_t pinType,
                          const unsigned char* oldPin, uint64_t oldPinLen, const unsigned char* newPin,
                          uint64_t newPinLen);
uint32_t COSAPI_GetRetryCount(_COSAPIContext* context, _cosDeviceContext* devCtx, uint32_t pinType, uint64_t* count);
uint32_t COSAPI_GetPINInitState(_COSAPIContext* context, _cosDeviceContext* devCtx, uint32_t pinType, uint8_t* state);
uint32_t COSAPI_ClearPINState(_COSAPIContext* context, _cosDeviceContext* devCtx, uint32_t pinType);
uint32_t COSAPI_GetPINVerifyState(_COSAPIContext* context, _cosDeviceContext* devCtx, uint32_t pinType, uint8_t* state);
