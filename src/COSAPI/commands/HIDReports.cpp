/*
 * Sends a framed command to a HID device as fixed-size output reports and gathers the reply from
 * input reports, holding the device's named lock across the whole exchange. exchange is the entry
 * point: it allocates two frame buffers, takes the lock and has the framer wrap the command. It
 * then calls write and read, which both validate the format with check and use a zero-filled
 * scratch report that is cleared when they return. read waits for each report through nextReport,
 * which applies the time-out and the format's accept and refusal bytes.
 */
#include "COSAPI/commands/HIDReports.h"

#include <cstring>
#include <new>
#include <vector>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdProtocal.h"
#include "COSAPI/commands/CmdSet.h"
#include "COSAPI/commands/FrameBuffer.h"

namespace {

constexpr char kLockPrefix[] = "COSAPI_Lock_";
constexpr uint64_t kLockPrefixLen = sizeof(kLockPrefix) - 1;
// This ties kMaxLockNameLen to the real length of the prefix, so the lock-name buffer always fits
// the prefix plus the longest device name.
static_assert(HIDDeviceLock::kMaxLockNameLen == kLockPrefixLen + HIDDeviceLock::kMaxDevNameLen, "lock name size");

// Bytes of a first report before its data, besides the prefix: marker and L.
constexpr uint64_t kFirstLead = 3;

uint64_t lesser(uint64_t a, uint64_t b) {
    return a < b ? a : b;
}

// Every report transfer passes through here, so device-layer codes come back as COSRet codes.
uint32_t transfer(void* hDev, _deviceContext& dc, const unsigned char* send, size_t sendLen, unsigned char* recv,
                  size_t* recvLen) {
    return COSCommon_DeviceIoRetConvert(DeviceIo_SendCmd_Ex(hDev, &dc, send, sendLen, recv, recvLen));
}

// Reads until a report counts: one that brought bytes and, as the first
// report of a reply, passes the format's tests. Reads that bring nothing and
// dropped reports end after the context's time-out.
uint32_t nextReport(void* hDev, _deviceContext& dc, const HIDReportFormat& f, bool first, unsigned char* report,
                    HIDReports::Clock clock) {
    // The context's time-out counts only when its flag is set and it is positive; otherwise the
    // wait is kDefaultWaitMs.
    const uint64_t bound = dc.timeoutFlag != 0 && dc.timeoutMs > 0 ? dc.timeoutMs : HIDReports::kDefaultWaitMs;
    const uint64_t start = clock();
    for (;;) {
        // The report is zeroed before each read, so nothing of a dropped report stays behind the
        // next one.
        memset(report, 0, f.reportSize);
        size_t got = f.reportSize;
        // This is a receive-only transfer. On entry, got is the report size; afterwards it is the
        // number of bytes received.
        const uint32_t ret = transfer(hDev, dc, nullptr, 0, report, &got);
        if (ret != COSRet::OK) return ret;
        if (got != 0) {
            // A report is whole or not taken: the zeros behind a short one are no reply.
            if (got != f.reportSize) return COSRet::RECEIVE_DATA_INVALID;
            // Continuation reports skip the accept and refusal tests.
            if (!first) return COSRet::OK;
            // The refusal byte is tested before the accept filter, so a refusal counts even in a
            // report the filter would drop.
            if (f.refusable && report[f.refusalIndex] == f.refusalByte) return COSRet::COMMAND_INVALID;
            if (!f.filtered || report[f.acceptIndex] == f.acceptByte) return COSRet::OK;
        } else {
            CommUtil_Sleep(HIDReports::kEmptyReadPauseMs);
        }
        // The clock is checked only after a read that did not count, so at least one read always
        // happens. Empty reads and dropped reports share the same bound.
        if (clock() - start >= bound) return COSRet::DEV_TIMEOUT;
    }
}

// Clears a report buffer when it goes: reports carry the frame's bytes.
struct ClearedReport {
    // It is declared after the vector it refers to, so at scope exit it clears the bytes before
    // the vector frees them.
    std::vector<unsigned char>& report;
    ~ClearedReport() {
        if (!report.empty()) FrameBuffer::clear(report.data(), report.size());
    }
};

// The report's receive prefix; the reader is left behind it.
bool hasPrefix(ByteReader& r, const HIDReportFormat& f) {
    // With a zero-length prefix nothing is compared; a report too short for the prefix makes the
    // reader fail.
    const unsigned char* prefix = r.bytes(f.recvPrefixLen);
    return r.ok() && (f.recvPrefixLen == 0 || memcmp(prefix, f.recvPrefix, f.recvPrefixLen) == 0);
}

}  // namespace

uint32_t HIDReports::check(const HIDReportFormat& f) {
    // A send prefix is required; the receive prefix may be absent only when its length is zero.
    if (f.sendPrefix == nullptr || f.sendPrefixLen == 0) return COSRet::ARGUMENTBAD;
    if (f.recvPrefix == nullptr && f.recvPrefixLen > 0) return COSRet::ARGUMENTBAD;
    // Example: with a 2-byte prefix, reportSize must be at least 6, which leaves one data byte
    // beside the 3 lead bytes.
    const uint64_t longest = f.sendPrefixLen > f.recvPrefixLen ? f.sendPrefixLen : f.recvPrefixLen;
    // Room for the prefix, the lead and one data byte in a first report.
    if (f.reportSize > CMDSET_INDATA_SIZE || f.reportSize <= longest || f.reportSize - longest <= kFirstLead)
        return COSRet::ARGUMENTBAD;
    // An index is bounded only when its test is switched on.
    if ((f.filtered && f.acceptIndex >= f.reportSize) || (f.refusable && f.refusalIndex >= f.reportSize))
        return COSRet::ARGUMENTBAD;
    return COSRet::OK;
}

uint32_t HIDReports::write(void* hDev, const _deviceContext& ctx, const HIDReportFormat& f, const unsigned char* data,
                           uint64_t length) {
    uint32_t ret = check(f);
    if (ret != COSRet::OK) return ret;
    // Null data is allowed only for an empty message, which still sends one first report carrying
    // L = 0.
    if (data == nullptr && length > 0) return COSRet::ARGUMENTBAD;
    if (length > kMaxMessageLen) return COSRet::DATA_LEN_ERROR;
    std::vector<unsigned char> report;
    ret = COSAPI_TryAlloc([&] { report.resize(f.reportSize); });
    if (ret != COSRet::OK) return ret;
    const ClearedReport cleared{report};

    // A copy, so the direction and request code set below never reach the caller's context.
    _deviceContext dc = ctx;
    dc.direction = DEVIO_DIRECTION_WRITE;
    const uint64_t p = f.sendPrefixLen;
    unsigned char* at = report.data();
    memcpy(at, f.sendPrefix, p);
    uint64_t pos = p;
    // Example with a 64-byte report and a 1-byte prefix: the marker is at 1, L at 2 and 3, and
    // data starts at 4 (at 3 without a marker).
    if (f.marked) at[pos++] = f.marker;
    at[pos++] = static_cast<unsigned char>(length >> 8);
    at[pos++] = static_cast<unsigned char>(length);
    // The first report leaves its last byte free also without a marker.
    uint64_t done = lesser(length, f.reportSize - p - kFirstLead);
    if (done > 0) memcpy(at + pos, data, done);
    // Only the first report's transfer carries this request code; it is reset to 0 for the
    // continuations.
    dc.requestCode = kFirstReportRequest;
    ret = transfer(hDev, dc, at, f.reportSize, nullptr, nullptr);
    dc.requestCode = 0;
    // Same example: the first report carries 60 bytes, so 200 bytes continue as 62, 62 and 16 with
    // k = 0, 1, 2. k wraps from 255 to 0 on long messages. The loop stops at the first failed
    // transfer.
    for (unsigned char k = 0; ret == COSRet::OK && done < length; ++k) {
        // Zeroing keeps the last, shorter continuation zero-filled behind its data.
        memset(at, 0, f.reportSize);
        memcpy(at, f.sendPrefix, p);
        at[p] = k;
        const uint64_t n = lesser(length - done, f.reportSize - p - 1);
        memcpy(at + p + 1, data + done, n);
        done += n;
        ret = transfer(hDev, dc, at, f.reportSize, nullptr, nullptr);
    }
    return ret;
}

uint32_t HIDReports::read(void* hDev, const _deviceContext& ctx, const HIDReportFormat& f, unsigned char* out,
                          uint64_t* length, Clock clock) {
    uint32_t ret = check(f);
    if (ret != COSRet::OK) return ret;
    // out may be null only when the capacity is zero.
    if (length == nullptr || (out == nullptr && *length > 0)) return COSRet::ARGUMENTBAD;
    std::vector<unsigned char> report;
    ret = COSAPI_TryAlloc([&] { report.resize(f.reportSize); });
    if (ret != COSRet::OK) return ret;
    const ClearedReport cleared{report};

    _deviceContext dc = ctx;
    dc.direction = DEVIO_DIRECTION_READ;
    // The first report must pass the accept and refusal tests; a refusal comes back here as
    // COMMAND_INVALID.
    ret = nextReport(hDev, dc, f, true, report.data(), clock);
    if (ret != COSRet::OK) return ret;
    ByteReader r(report.data(), report.size());
    if (!hasPrefix(r, f)) return COSRet::RECEIVE_DATA_INVALID;
    // In formats with a marker, the byte after the receive prefix is skipped, not checked.
    if (f.marked) r.skip(1);
    const uint64_t total = r.be16();
    if (!r.ok()) return r.status();
    // Nothing is copied when the reply does not fit; the caller learns the size it needs.
    if (total > *length) {
        *length = total;
        return COSRet::BUFFER_TOO_SMALL;
    }
    // The first report's data runs to the report's end, and L decides how much of it is reply.
    uint64_t done = lesser(total, r.remaining());
    r.copy(out, done);
    while (done < total) {
        ret = nextReport(hDev, dc, f, false, report.data(), clock);
        if (ret != COSRet::OK) return ret;
        ByteReader c(report.data(), report.size());
        if (!hasPrefix(c, f)) return COSRet::RECEIVE_DATA_INVALID;
        // The sequence byte is skipped unchecked.
        c.skip(1);
        const uint64_t n = lesser(total - done, c.remaining());
        c.copy(out + done, n);
        if (!c.ok()) return c.status();
        done += n;
    }
    // The extra report's content and length are ignored; only a failed transfer counts.
    if (f.trailingRead) {
        size_t got = f.reportSize;
        ret = transfer(hDev, dc, nullptr, 0, report.data(), &got);
        if (ret != COSRet::OK) return ret;
    }
    *length = total;
    return COSRet::OK;
}

uint32_t HIDReports::exchange(void* hDev, const _deviceContext& ctx, HIDReportFormat format, const HIDDeviceLock& lock,
                              CmdProtocal& framer, const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd,
                              CmdSet* reply, const Retry& retry, Clock clock) {
    // Both buffers are allocated before the lock is taken, and their destructors wipe them on
    // every return.
    FrameBuffer frame;
    FrameBuffer answer;
    if (!frame.alloc() || !answer.alloc()) return COSRet::HOST_MEMORY;

    // The lock is held from framing through unframing, so no other sender sharing the lock name
    // can interleave its reports.
    HIDDeviceLock::Hold hold(lock);
    uint32_t ret = hold.status();
    if (ret != COSRet::OK) return ret;
    // On entry this is the frame buffer's capacity; wrapCmd sets it to the frame's length.
    uint64_t frameLen = CMDSET_INDATA_SIZE;
    ret = framer.wrapCmd(crypt, param, cmd, frame.get(), &frameLen);
    if (ret != COSRet::OK) return ret;
    // Marking the length limits the later wipe to the frame's bytes.
    frame.used(frameLen);
    uint64_t length = 0;
    // At most two passes. The second comes only after a COMMAND_INVALID read and a retry callback
    // that returns true.
    for (bool retried = false;; retried = true) {
        ret = write(hDev, ctx, format, frame.get(), frameLen);
        if (ret != COSRet::OK) return ret;
        length = CMDSET_INDATA_SIZE;
        // length is reset on each pass, because read leaves the previous reply's length, or the
        // size it needed, in it.
        ret = read(hDev, ctx, format, answer.get(), &length, clock);
        // A failed read may have filled any part of the buffer.
        answer.used(ret == COSRet::OK ? length : CMDSET_INDATA_SIZE);
        // format is exchange's own copy, so changes made by the callback reach the second pass but
        // never the caller.
        if (ret != COSRet::COMMAND_INVALID || retried || !retry || !retry(format)) break;
    }
    if (ret != COSRet::OK) return ret;
    // Only the reply's length bytes of answer are handed to the framer.
    return framer.unwrapCmd(crypt, param, answer.get(), length, reply);
}

// ---- named lock ----

HIDDeviceLock::~HIDDeviceLock() {
    // The result is ignored because a destructor cannot report it.
    if (m_handle != nullptr) (void)CommUtil_Mutex_Destroy(m_handle);
}

uint32_t HIDDeviceLock::lockName(const char* devName, size_t devNameLen, char* out) {
    if (devName == nullptr || out == nullptr) return COSRet::ARGUMENTBAD;
    // Never more than one byte past the longest name is looked at.
    const size_t len = strnlen(devName, devNameLen < kMaxDevNameLen + 1 ? devNameLen : kMaxDevNameLen + 1);
    // A name of 512 or more bytes is refused.
    if (len > kMaxDevNameLen) return COSRet::ARGUMENTBAD;
    const char* suffix = devName;
    // Example: "a&b&c" gives the suffix "&c" and the lock name "COSAPI_Lock_&c". "a&b" has only
    // one '&', so the whole name is kept.
    const char* first = static_cast<const char*>(memchr(devName, '&', len));
    if (first != nullptr) {
        // Only the bytes after the first '&' and within len are searched.
        const char* second = static_cast<const char*>(memchr(first + 1, '&', len - (first + 1 - devName)));
        if (second != nullptr) suffix = second;
    }
    const size_t suffixLen = len - (suffix - devName);
    memcpy(out, kLockPrefix, kLockPrefixLen);
    memcpy(out + kLockPrefixLen, suffix, suffixLen);
    // The result is at most 12 + 511 characters plus the terminator, which is why out needs
    // kMaxLockNameLen + 1 bytes.
    out[kLockPrefixLen + suffixLen] = '\0';
    return COSRet::OK;
}

uint32_t HIDDeviceLock::create(const char* devName, size_t devNameLen) {
    char name[kMaxLockNameLen + 1];
    uint32_t ret = lockName(devName, devNameLen, name);
    if (ret != COSRet::OK) return ret;
    void* handle = nullptr;
    // The new handle is obtained before the old one is destroyed, so a failed create leaves the
    // previous lock in place.
    ret = CommUtil_Mutex_Init(name, &handle);
    if (ret != CommUtilRet::OK) return COSCommon_CommUtilRetConvert(ret);
    if (m_handle != nullptr) (void)CommUtil_Mutex_Destroy(m_handle);
    m_handle = handle;
    return COSRet::OK;
}

HIDDeviceLock::Hold::Hold(const HIDDeviceLock& lock) {
    // Without a handle, nothing is locked and the status keeps its initial value.
    if (lock.m_handle == nullptr) return;
    const uint32_t ret = CommUtil_Mutex_Lock(lock.m_handle);
    // On failure m_handle stays null, so the destructor unlocks nothing.
    if (ret != CommUtilRet::OK) m_status = COSCommon_CommUtilRetConvert(ret);
    else m_handle = lock.m_handle;
}

HIDDeviceLock::Hold::~Hold() {
    if (m_handle != nullptr) (void)CommUtil_Mutex_Unlock(m_handle);
}
