// Device I/O registry: the library's single door to its transports.
#pragma once

#include <cstddef>
#include <cstdint>

// Device I/O return codes (their own code space; 0 is success). Transports
// answer them as plain numbers.
namespace DevIoRet {
enum Value : uint32_t {
    OK = 0x00000000,
    UNKOWN = 0x80000001,
    ARGUMENTBAD = 0x80000002,
    COMMUNICATE_FAIL = 0x80000003,
    _3RD_LIB_LOAD_FAIL = 0x80000004,
    _3RD_LIB_INIT_FAIL = 0x80000005,
    BUFFER_TOO_SMALL = 0x80000006,
    HOST_MEMORY = 0x80000007,
    CONNECT_FAIL = 0x80000008,
    MUTEX_ERROR = 0x80000009,
    CALL_NOT_SUPPORTED = 0x8000000A,
    COMMAND_INVALID = 0x8000000B,
    RECEIVE_DATA_INVALID = 0x8000000C,
    REGISTER_FAIL = 0x8000000D,
    ENUM_FAIL = 0x8000000E,
    DEVNAME_TOO_LONG = 0x8000000F,
    DEVNAME_PARSE_FAIL = 0x80000010,
    DEVTYPE_INVALID = 0x80000011,
    CRYPTO_FAIL = 0x80000012,
    TIMEOUT = 0x80000013,
    DEV_WAITING = 0x80000014,
    DEV_BUSY = 0x80000015,
    PERMISSION_INVALID = 0x80000016,
    DEV_FUNC_INVALID = 0x80000017,
    DEV_COMMAND_FAIL = 0x80000018,
    DEV_COMMUNICATE_INTER = 0x80000019,
};
}  // namespace DevIoRet

// A device I/O code as the registry's transfer doors answer it. It has a type
// of its own because the COS codes reuse the same numbers with other meanings
// (0x8000000C is a receive error here, NOT_SUPPORTED there): it does not pass
// for a plain number, so it enters the command layer and the facade only
// through COSCommon_DeviceIoRetConvert. It compares with the DevIoRet names.
class [[nodiscard]] DevIoCode {
public:
    constexpr DevIoCode(DevIoRet::Value value) : m_value(value) {}
    // A code as a transport reported it.
    static constexpr DevIoCode fromTransport(uint32_t value) { return DevIoCode(value, 0); }
    constexpr uint32_t value() const { return m_value; }

    friend constexpr bool operator==(DevIoCode a, DevIoCode b) { return a.m_value == b.m_value; }
    friend constexpr bool operator!=(DevIoCode a, DevIoCode b) { return a.m_value != b.m_value; }

private:
    constexpr DevIoCode(uint32_t value, int) : m_value(value) {}
    uint32_t m_value;
};

// Device types (transport numbers).
typedef int32_t _DEV_DEVTYPE;
constexpr _DEV_DEVTYPE DEV_DEVTYPE_SERIAL = 20;

constexpr size_t DEVIO_SLOT_COUNT = 128;
constexpr size_t DEVIO_FIRST_USER_SLOT = 32;
constexpr size_t DEVIO_DEVNAME_LEN = 512;

// Transfer directions of the device context.
enum : uint32_t {
    DEVIO_DIRECTION_WRITE = 1,
    DEVIO_DIRECTION_READ = 2,
    DEVIO_DIRECTION_INTERRUPT = 4,
};

// Serial settings carried inside the device context.
struct _deviceSerialPortInfo {
    uint32_t baudRate;    // bits per second
    uint8_t flowControl;  // 0 none, 1 RTS/CTS, 2 XON/XOFF
    uint8_t dataBits;     // 0 five, 1 six, 2 seven, 3+ eight
    uint8_t parity;       // 0 none, 1 odd, 2 even
    uint8_t stopBits;     // 0 one, 1 two
};

// Settings of one transfer, handed unchanged to the transport.
struct _deviceContext {
    uint32_t direction;    // 1 write, 2 read, 4 wait for the device's interrupt
    uint32_t requestCode;  // transport request beside the data
    void* requestBlock;    // parameter block of that request, or null
    uint8_t byte1;
    _deviceSerialPortInfo serial;
    uint8_t timeoutFlag;  // nonzero: timeoutMs applies to each read
    uint64_t timeoutMs;
    uint8_t extra1;
    uint8_t extra2;
    uint32_t extra3;
    uint8_t reserved[16];
};

// The callers' name for the same record.
typedef _deviceContext _cosDeviceContext;

// One enumerated device.
struct _DEVIO_ENUM_ELEMENT {
    uint32_t devType;
    char devName[DEVIO_DEVNAME_LEN];
};

// Transport function table, five entry points in this order.
typedef uint32_t (*DevIo_EnumDevice_Fn)(void* param, char* names, size_t* size, uint32_t* count);
typedef uint32_t (*DevIo_Connect_Fn)(const char* name, _deviceContext* ctx, void** transportHandle);
typedef uint32_t (*DevIo_DisConnect_Fn)(void* transportHandle, _deviceContext* ctx);
typedef uint32_t (*DevIo_SendCmd_Fn)(void* transportHandle, _deviceContext* ctx, const unsigned char* send,
                                     size_t sendLen, unsigned char* recv, size_t* recvLen);
typedef uint32_t (*DevIo_Reset_Fn)(void* transportHandle, _deviceContext* ctx, unsigned char* answer,
                                   size_t* answerLen);

struct _DEVIO_FUNC_LIST {
    DevIo_EnumDevice_Fn EnumDevice;
    DevIo_Connect_Fn Connect;
    DevIo_DisConnect_Fn DisConnect;
    DevIo_SendCmd_Fn SendCmd;
    DevIo_Reset_Fn Reset;
};

// Opaque to callers. Holds its own copy of the transport's entry points, so
// that replacing or deleting a user device type never leaves it dangling.
struct _DEVIO_HANDLE {
    _DEV_DEVTYPE devType;
    void* transportHandle;
    _DEVIO_FUNC_LIST funcList;
};

// The transfer doors, through which the command layer and the facade reach a
// device.
DevIoCode DeviceIo_EnumDevice_Ex(void* param, _DEVIO_ENUM_ELEMENT* elements, uint32_t* count);
DevIoCode DeviceIo_Connect_Ex(const _DEVIO_ENUM_ELEMENT* element, _deviceContext* ctx, void** handle);
// After a failed close the handle stays valid (the close may be tried again).
DevIoCode DeviceIo_DisConnect_Ex(void* handle, _deviceContext* ctx);
// Frees a handle whose close failed, without calling its transport again:
// for an owner that gives the device up.
DevIoCode DeviceIo_ReleaseHandle_Ex(void* handle);
DevIoCode DeviceIo_SendCmd_Ex(void* handle, _deviceContext* ctx, const unsigned char* send, size_t sendLen,
                              unsigned char* recv, size_t* recvLen);
DevIoCode DeviceIo_Reset_Ex(void* handle, _deviceContext* ctx, unsigned char* answer, size_t* answerLen);

// Registration of transports, used by transports' owners: plain codes, as the
// transport table speaks them.
uint32_t DeviceIo_AddUserDeviceType(_DEV_DEVTYPE devType, const _DEVIO_FUNC_LIST* funcList);
uint32_t DeviceIo_GetUserDevFuncList(_DEV_DEVTYPE devType, _DEVIO_FUNC_LIST* funcList);
uint32_t DeviceIo_DeleteUserDeviceType(_DEV_DEVTYPE devType);

// Common-utility code -> device I/O code.
uint32_t DEVComm_CommUtilRetConvert(uint32_t commUtilCode);
