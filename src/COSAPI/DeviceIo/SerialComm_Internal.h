// Internals of the serial transport, for its own source and its tests only.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"

// Transport handle of one open port.
struct SerialCommHandle {
    int fd;          // -1 when closed
    int32_t baud;    // the rate asked for (not the speed chosen), for the read time-out rule
    void* portLock;  // named mutex "SerialComm_Lock_" + path, shared by every connection to the path
    // Where reads land until they are whole (SERIALCOMM_MAX_TRANSFER bytes,
    // allocated by the first read, used under the port lock).
    unsigned char* readBuf = nullptr;
};

// Settings used when the connect has no context.
constexpr _deviceSerialPortInfo SERIALCOMM_DEFAULT_SETTINGS = {115200, 0, 3, 0, 0};

// Lists the ports: other drivers first, then the answering serial8250 ports,
// each group in reverse listing order.
uint32_t SerialComm_Inner_EnumDevice(std::vector<std::string>* ports);

// Driver name of one sysfs tty entry; empty when it has none.
std::string get_driver(const std::string& sysPath);

// Redirects enumeration to other roots (both end with '/'); null restores
// "/sys/class/tty/" and "/dev/". Not thread-safe: for tests.
void SerialComm_Inner_SetEnumRoots(const char* sysClassTty, const char* devDir);

// The raw terminal settings for a settings block (no system call).
void SerialComm_Inner_BuildTermios(const _deviceSerialPortInfo& info, struct termios* tio);

// Applies the settings to the open port and stores the baud in the handle.
uint32_t SerialComm_Inner_SetPort(SerialCommHandle* handle, const _deviceSerialPortInfo& info);

// Time-out of one transfer of len bytes, in milliseconds.
uint64_t SerialComm_Inner_TimeoutMs(const SerialCommHandle* handle, const _deviceContext* ctx, size_t len);

uint32_t SerialComm_Inner_Output(SerialCommHandle* handle, const _deviceContext* ctx, const unsigned char* data,
                                 size_t len);
uint32_t SerialComm_Inner_Input(SerialCommHandle* handle, const _deviceContext* ctx, unsigned char* data, size_t len);
