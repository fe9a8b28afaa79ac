// Common-utility layer: return codes, syslog logging, named recursive mutexes,
// hexadecimal text, byte and time helpers.
#pragma once

#include <cstddef>
#include <cstdint>

// Common-utility return codes (their own code space; 0 is success).
namespace CommUtilRet {
enum : uint32_t {
    OK = 0x00000000,
    FAIL = 0x80000001,         // general failure; operation refused for a curve
    ARGUMENTBAD = 0x80000002,  // null pointer, bad length, bad digit, over-long name, bad key length
    MUTEX_CREATE_FAIL = 0x80000003,
    MUTEX_DESTROY_FAIL = 0x80000004,
    MUTEX_UNLOCK_FAIL = 0x80000008,
    NOT_SUPPORTED = 0x80000009,  // operation not supported for the given curve
    HOST_MEMORY = 0x8000000A,    // allocation or library-object creation failed
    BUFFER_TOO_SMALL = 0x8000000B,
    CRYPTO_INIT_FAIL = 0x8000000C,    // creating/initialising a cipher, digest, key or bignum context
    CRYPTO_FINAL_FAIL = 0x8000000D,   // final step of a cipher, digest or check (some SM2 checks: signature invalid)
    CRYPTO_UPDATE_FAIL = 0x8000000E,  // update step, key operation or signature check (also: signature invalid)
    MUTEX_LOCK_FAIL = 0x80000012,
};
}  // namespace CommUtilRet

// Log levels 0..5 map to syslog priorities 2, 3, 4, 6, 7, 7; anything else to 7.
uint32_t CommUtil_RecLog(const char* ident, uint32_t level, const char* file, const char* function, int line,
                         const char* format, ...) __attribute__((format(printf, 6, 7)));
uint32_t CommUtil_RecData(const char* ident, uint32_t level, const char* file, const char* function, int line,
                          const char* label, const unsigned char* data, size_t length);

// Named recursive mutexes; a handle is an opaque pointer shared by every holder of one name.
uint32_t CommUtil_Mutex_Init(const char* name, void** handle);
uint32_t CommUtil_Mutex_Lock(void* handle);
uint32_t CommUtil_Mutex_Unlock(void* handle);
uint32_t CommUtil_Mutex_Destroy(void* handle);

// Hexadecimal text.
uint32_t CommUtil_String2Hex(const char* text, unsigned char* out, size_t* outLen);
uint32_t CommUtil_Hex2String(const unsigned char* data, size_t length, char* out, size_t* outLen, uint8_t upper);
uint32_t CommUtil_TrimString(char* text);

// Bytes.
uint32_t CommUtil_IsLittleEndian();
void CommUtil_ReverseData(unsigned char* buffer, size_t length);
uint32_t CommUtil_XorData(const unsigned char* a, size_t aLen, const unsigned char* b, size_t bLen, unsigned char* out,
                          size_t* outLen);
// Zeroes a secret's bytes in a way the compiler keeps (null or 0: nothing).
void CommUtil_Wipe(void* data, size_t length);

// Time and ids.
uint32_t CommUtil_Sleep(int milliseconds);
uint64_t CommUtil_GetTickCount();
uint64_t CommUtil_GetMonotonicMs();  // monotonic clock, for time-outs
long CommUtil_GetTID();
long CommUtil_GetPID();

uint32_t CommUtil_Inner_EntryStub(const void* pointer, size_t size);
uint32_t CommUtil_Inner_ExitStub(const void* pointer, size_t size);
