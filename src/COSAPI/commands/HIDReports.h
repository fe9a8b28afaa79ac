// Report layer of the HID senders. A framed command goes out as output
// reports of one fixed size, each zero-filled behind its content:
//   first:        send prefix | marker (formats that have one) | L (2, high first) | data
//   continuation: send prefix | k (0, 1, ..., 255, 0, ...) | data
// The first report carries at most size - prefix - 3 data bytes, a
// continuation size - prefix - 1. A reply comes back the same way:
//   first:        receive prefix | one byte (formats with a marker) | L (2, high first) | data
//   continuation: receive prefix | sequence byte (not checked) | data
// A format can make a first input report count only with a given byte at a
// given index (others are dropped) and make another byte at an index a
// refusal of the device. Waiting for a report ends after the context's
// time-out (DEV_TIMEOUT), so that a device that keeps answering nothing or
// foreign reports cannot hold the exchange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/DeviceIo/DeviceIo.h"

class CmdCryptParam;
class CmdProtocal;
class CmdSet;
class HIDDeviceLock;
class ProtocalParam;

struct HIDReportFormat {
    const unsigned char* sendPrefix = nullptr;
    uint64_t sendPrefixLen = 0;
    const unsigned char* recvPrefix = nullptr;
    uint64_t recvPrefixLen = 0;
    uint64_t reportSize = 0;
    // Byte after the send prefix of a first output report (a tag, a channel).
    bool marked = false;
    unsigned char marker = 0;
    // A first input report counts only with acceptByte at acceptIndex.
    bool filtered = false;
    uint64_t acceptIndex = 0;
    unsigned char acceptByte = 0;
    // A first input report with refusalByte at refusalIndex: COMMAND_INVALID.
    bool refusable = false;
    uint64_t refusalIndex = 0;
    unsigned char refusalByte = 0;
    // One more report read and dropped after the reply.
    bool trailingRead = false;
};

class HIDReports {
public:
    // The length field has 16 bits.
    static constexpr uint64_t kMaxMessageLen = 0xFFFF;
    // Request code of the transfer of each first output report.
    static constexpr uint32_t kFirstReportRequest = 5;
    // Longest wait for a report when the context has no time-out of its own.
    static constexpr uint64_t kDefaultWaitMs = 5000;
    // Pause after a read that brought nothing.
    static constexpr int kEmptyReadPauseMs = 1;
    // The clock the wait for a report is measured on (milliseconds, monotonic).
    using Clock = uint64_t (*)();

    // ARGUMENTBAD for a format whose reports cannot carry data: no send
    // prefix, prefixes that leave no room, a size past the frame buffer, an
    // index outside the report.
    [[nodiscard]] static uint32_t check(const HIDReportFormat& format);
    // Writes length bytes as reports, the context's settings on every
    // transfer. More than kMaxMessageLen: DATA_LEN_ERROR, nothing written.
    [[nodiscard]] static uint32_t write(void* hDev, const _deviceContext& ctx, const HIDReportFormat& format,
                                        const unsigned char* data, uint64_t length);
    // Reads one reply into out; *length is the capacity on entry and the
    // reply's length after. A reply longer than the capacity: its length is
    // written, BUFFER_TOO_SMALL. A report shorter than the report size, or
    // without the receive prefix: RECEIVE_DATA_INVALID.
    [[nodiscard]] static uint32_t read(void* hDev, const _deviceContext& ctx, const HIDReportFormat& format,
                                       unsigned char* out, uint64_t* length, Clock clock = CommUtil_GetMonotonicMs);

    // A format changed after a refusal of the device; true sends the same
    // frame once more in it.
    using Retry = std::function<bool(HIDReportFormat& format)>;
    // One exchange of a HID sender, the device's lock held across it: the
    // command framed, written as reports, the reply read and unframed. When
    // the read answers COMMAND_INVALID, retry (when given) may have the frame
    // written and read once more.
    [[nodiscard]] static uint32_t exchange(void* hDev, const _deviceContext& ctx, HIDReportFormat format,
                                           const HIDDeviceLock& lock, CmdProtocal& framer, const CmdCryptParam* crypt,
                                           ProtocalParam* param, const CmdSet* cmd, CmdSet* reply,
                                           const Retry& retry = nullptr, Clock clock = CommUtil_GetMonotonicMs);
};

// Named lock of one HID device, shared by every sender in the process whose
// device name gives the same lock name: "COSAPI_Lock_" and the device name
// from its second '&' on, that '&' included (the whole name when it holds
// fewer than two).
class HIDDeviceLock {
public:
    // A device name must end within 512 bytes.
    static constexpr size_t kMaxDevNameLen = 511;

    HIDDeviceLock() = default;
    ~HIDDeviceLock();
    HIDDeviceLock(const HIDDeviceLock&) = delete;
    HIDDeviceLock& operator=(const HIDDeviceLock&) = delete;

    // The lock name of a device name: its bytes up to the first zero byte, at
    // most devNameLen; ARGUMENTBAD for a null name or one longer than
    // kMaxDevNameLen. out holds kMaxLockNameLen + 1 bytes.
    static constexpr size_t kMaxLockNameLen = 12 + kMaxDevNameLen;
    [[nodiscard]] static uint32_t lockName(const char* devName, size_t devNameLen, char* out);
    // Creates (or joins) the lock of the device; a lock held before is let go.
    [[nodiscard]] uint32_t create(const char* devName, size_t devNameLen);
    void* handle() const { return m_handle; }

    // The lock, when there is one, held for the life of the object.
    class Hold {
    public:
        explicit Hold(const HIDDeviceLock& lock);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        // The lock's failure, converted.
        [[nodiscard]] uint32_t status() const { return m_status; }

    private:
        void* m_handle = nullptr;
        uint32_t m_status = 0;
    };

private:
    void* m_handle = nullptr;
};
