// One fingerprint-module command over the serial module sender or the USB
// packet sender, shared by the module families: compose, exchange (retrying
// or plain), status mapping.
#pragma once

#include <cstdint>

#include "COSAPI/DeviceIo/DeviceIo.h"

class BaseAPIEx_SerialFPModule;
class BaseAPIEx_WBFKey;
class CmdSet_SModule;
class RecvParser_SModule;

// Sends command with its data under the sender's key block in force and maps
// the reply's status byte. timeoutMs 0 sends with the caller's context;
// otherwise a copy of it carries that time-out for each read. The reply must
// be prepared (resetInData) when its data is wanted.
[[nodiscard]] uint32_t SModule_Exchange(BaseAPIEx_SerialFPModule* sender, const RecvParser_SModule* parser, void* hDev,
                                        void* ctx, uint64_t timeoutMs, uint8_t command, const unsigned char* data,
                                        uint64_t length, CmdSet_SModule* reply);

// The same through the sender's combined exchange: on the serial sender one
// write and one read, no repetition; on the USB packet sender up to 4 attempts
// while the read fails with COMMUNICATE_FAIL.
[[nodiscard]] uint32_t SModule_ExchangeOnce(BaseAPIEx_SerialFPModule* sender, void* hDev, void* ctx, uint64_t timeoutMs,
                                            uint8_t command, const unsigned char* data, uint64_t length,
                                            CmdSet_SModule* reply);
[[nodiscard]] uint32_t SModule_ExchangeOnce(BaseAPIEx_WBFKey* sender, void* hDev, void* ctx, uint64_t timeoutMs,
                                            uint8_t command, const unsigned char* data, uint64_t length,
                                            CmdSet_SModule* reply);

// The matched slot and score of a verification answer (two 16-bit numbers,
// high byte first); RECEIVE_DATA_INVALID for fewer than 4 bytes, with both
// left as they were.
[[nodiscard]] uint32_t SModule_ReadMatch(const unsigned char* data, uint64_t length, uint16_t* slot, uint16_t* score);

// Copy of the caller's context with an explicit time-out.
[[nodiscard]] uint32_t SModule_TimeoutContext(void* ctx, uint64_t timeoutMs, _cosDeviceContext* local);
