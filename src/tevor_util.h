// Driver helpers: log macros (ident "tevor", level 4), byte order, and the
// tables that turn device-library return codes into log names and framework
// notify ids.
#pragma once

#include <cstdint>

#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"

#define TEVOR_LOG_IDENT "tevor"
#define TEVOR_LOG_LEVEL 4

#define TEVOR_LOG(...) CommUtil_RecLog(TEVOR_LOG_IDENT, TEVOR_LOG_LEVEL, __FILE__, __FUNCTION__, __LINE__, __VA_ARGS__)
#define TEVOR_LOG_DATA(label, data, length)                                                                            \
    CommUtil_RecData(TEVOR_LOG_IDENT, TEVOR_LOG_LEVEL, __FILE__, __FUNCTION__, __LINE__, label,                        \
                     reinterpret_cast<const unsigned char*>(data), length)
#define TEVOR_ENTER() TEVOR_LOG("enter function %s", __FUNCTION__)
#define TEVOR_LEAVE(code)                                                                                              \
    TEVOR_LOG("leave function %s, return code 0x%x", __FUNCTION__, static_cast<unsigned int>(code))

// Multi-byte integers of stored records and tables.
inline uint32_t tevor_get_le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline void tevor_put_le32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

inline uint32_t tevor_get_be32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           static_cast<uint32_t>(p[3]);
}

inline void tevor_put_be32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Framework notify id under which a device state is reported.
unsigned int Tevor_Util_GetNotifyIdFromCOSRet(uint32_t code);

// Name of a return code for log lines ("OK", "DEV_TIMEOUT", ..., "unknown error type").
const char* Tevor_Util_GetCOSAPIRetString(uint32_t code);
