// Fingerprint records, enrollment and verification requests, verification
// results and the secure-connection records of the COSAPI_* interface.
// Whoever creates a record with a New function frees it with the matching
// Delete or Free function.
#pragma once

#include <cstdint>

#include "COSAPI/COSAPI_Types.h"

// Fingerprint records.
uint32_t COSAPI_InitFPRecord(_COSAPI_FPRecord* record);
// Sets type INDEX and the slot; releases nothing, so use it on a record holding no template bytes.
uint32_t COSAPI_InitFPRecord_Index(_COSAPI_FPRecord* record, uint64_t index);
// Copies length bytes into a new buffer the record owns; on HOST_MEMORY the record is unchanged.
uint32_t COSAPI_InitFPRecord_Data(_COSAPI_FPRecord* record, const unsigned char* data, uint64_t length);
// Gives the record an uninitialised owned buffer of length bytes.
uint32_t COSAPI_InitFPRecord_Buffer(_COSAPI_FPRecord* record, uint64_t length);
// Wipes and frees any owned bytes, then leaves the record EMPTY; it can be called again on the
// same record.
uint32_t COSAPI_FreeFPRecord(_COSAPI_FPRecord* record);
// dest and src must differ; an EMPTY or unknown source still resets dest but returns ARGUMENTBAD.
uint32_t COSAPI_CopyFPRecord(_COSAPI_FPRecord* dest, const _COSAPI_FPRecord* src);
// One block of count EMPTY records in *records; count 0 still yields a non-null block.
uint32_t COSAPI_NewFPRecord(uint64_t count, _COSAPI_FPRecord** records);
// count must be the one given to New; a null block is ignored.
void COSAPI_DeleteFPRecord(_COSAPI_FPRecord* records, uint64_t count);

// Enrollment requests.
uint32_t COSAPI_InitEnrollFPMessage(_COSAPI_EnrollFPMessage* message);
uint32_t COSAPI_FreeEnrollFPMessage(_COSAPI_EnrollFPMessage* message);
uint32_t COSAPI_NewEnrollFPMessage(uint64_t count, _COSAPI_EnrollFPMessage** messages);
void COSAPI_DeleteEnrollFPMessage(_COSAPI_EnrollFPMessage* messages, uint64_t count);

// Verification requests.
uint32_t COSAPI_InitVerifyFPMessage(_COSAPI_VerifyFPMessage* message);
// Releases the embedded record only in mode 1; a mode 2 list stays with the caller.
uint32_t COSAPI_FreeVerifyFPMessage(_COSAPI_VerifyFPMessage* message);
uint32_t COSAPI_NewVerifyFPMessage(uint64_t count, _COSAPI_VerifyFPMessage** messages);
void COSAPI_DeleteVerifyFPMessage(_COSAPI_VerifyFPMessage* messages, uint64_t count);

// Verification results.
uint32_t COSAPI_InitVerifyFPResult(_COSAPI_VerifyFPResult* result);
uint32_t COSAPI_FreeVerifyFPResult(_COSAPI_VerifyFPResult* result);
uint32_t COSAPI_NewVerifyFPResult(uint64_t count, _COSAPI_VerifyFPResult** results);
void COSAPI_DeleteVerifyFPResult(_COSAPI_VerifyFPResult* results, uint64_t count);

// Secure-connection records. Every value must be non-null with a nonzero
// length; a failed New leaves nothing allocated and the out pointer unchanged.
uint32_t COSAPI_SDCP_Handshake_Host_New(const unsigned char* value1, uint64_t value1Len, const unsigned char* value2,
                                        uint64_t value2Len, _COSAPI_SDCP_Handshake_Host** record);
// Frees both blobs and the record, then nulls *record; a null pointer or a null record returns
// ARGUMENTBAD.
uint32_t COSAPI_SDCP_Handshake_Host_Free(_COSAPI_SDCP_Handshake_Host** record);

// Each pointer and length pair is copied into the blob of the same position in
// _COSAPI_SDCP_Handshake_Device.
uint32_t COSAPI_SDCP_Handshake_Device_New(const unsigned char* var1, uint64_t var1Len, const unsigned char* var2,
                                          uint64_t var2Len, const unsigned char* cert1, uint64_t cert1Len,
                                          const unsigned char* cert2, uint64_t cert2Len, const unsigned char* fix65a,
                                          uint64_t fix65aLen, const unsigned char* fix65b, uint64_t fix65bLen,
                                          const unsigned char* fix32a, uint64_t fix32aLen, const unsigned char* fix64a,
                                          uint64_t fix64aLen, const unsigned char* fix64b, uint64_t fix64bLen,
                                          const unsigned char* fix32b, uint64_t fix32bLen,
                                          _COSAPI_SDCP_Handshake_Device** record);
uint32_t COSAPI_SDCP_Handshake_Device_Free(_COSAPI_SDCP_Handshake_Device** record);

uint32_t COSAPI_SDCP_Reconnect_Host_New(const unsigned char* value, uint64_t length,
                                        _COSAPI_SDCP_Reconnect_Host** record);
uint32_t COSAPI_SDCP_Reconnect_Host_Free(_COSAPI_SDCP_Reconnect_Host** record);

uint32_t COSAPI_SDCP_Reconnect_Device_New(const unsigned char* value, uint64_t length,
                                          _COSAPI_SDCP_Reconnect_Device** record);
uint32_t COSAPI_SDCP_Reconnect_Device_Free(_COSAPI_SDCP_Reconnect_Device** record);
