// Serial transport: port enumeration from sysfs, raw termios set-up, and
// transfers of one complete write or one exact-length read with a time-out,
// serialised per port by the named lock "SerialComm_Lock_" + path.
#pragma once

#include "COSAPI/DeviceIo/DeviceIo.h"

// Largest single write or read.
constexpr size_t SERIALCOMM_MAX_TRANSFER = 102400;

uint32_t SerialComm_EnumDevice_Ex(void* param, char* names, size_t* size, uint32_t* count);
uint32_t SerialComm_Connect_Ex(const char* path, _deviceContext* ctx, void** transportHandle);
uint32_t SerialComm_DisConnect_Ex(void* transportHandle, _deviceContext* ctx);
uint32_t SerialComm_SendCmd_Ex(void* transportHandle, _deviceContext* ctx, const unsigned char* send, size_t sendLen,
                               unsigned char* recv, size_t* recvLen);
uint32_t SerialComm_Reset_Ex(void* transportHandle, _deviceContext* ctx, unsigned char* answer, size_t* answerLen);

// Entry points in registry order: enumerate, connect, disconnect, transfer, reset.
extern _DEVIO_FUNC_LIST g_SerailComm_FuncList;
