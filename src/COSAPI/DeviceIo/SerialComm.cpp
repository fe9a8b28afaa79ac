// Serial transport: sysfs enumeration, raw port set-up and time-limited
// transfers under the port's named lock.
#include "COSAPI/DeviceIo/SerialComm.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/DeviceIo/SerialComm_Internal.h"

// The serial transport's entry points, in the order of _DEVIO_FUNC_LIST; the registry puts this
// table in slot 0 with type DEV_DEVTYPE_SERIAL.
_DEVIO_FUNC_LIST g_SerailComm_FuncList = {
    SerialComm_EnumDevice_Ex, SerialComm_Connect_Ex, SerialComm_DisConnect_Ex,
    SerialComm_SendCmd_Ex,    SerialComm_Reset_Ex,
};

namespace {

// Prefixed to the port path to name the port's lock, e.g. /dev/ttyS0 gives
// SerialComm_Lock_/dev/ttyS0, so the lock name follows the path.
const char* const kLockPrefix = "SerialComm_Lock_";
// Ports bound to this driver are listed only after ProbeLegacyPort finds hardware behind them;
// ports of other drivers are listed without a probe.
const char* const kLegacyDriver = "serial8250";

// A write that makes no progress gives up after the transfer's time-out, but
// never sooner than this.
constexpr uint64_t kMinWriteStallMs = 1000;
// Caps a deadline far beyond any real wait, so the sum cannot overflow.
constexpr uint64_t kMaxWaitMs = 1000ULL * 60 * 60 * 24 * 365;

struct EnumRoots {
    std::string sys = "/sys/class/tty/";
    std::string dev = "/dev/";
};

// Built on first use; SerialComm_Inner_SetEnumRoots changes the roots for every later enumeration,
// and a null argument there restores the built-in root.
EnumRoots& Roots() {
    static EnumRoots roots;
    return roots;
}

// Any rate not listed falls back to B9600: 14400 runs the line at 9,600 baud, while the handle
// still records 14400 for its time-outs.
speed_t SpeedFor(uint32_t baud) {
    switch (baud) {
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    case 2500000: return B2500000;
    case 3000000: return B3000000;
    case 3500000: return B3500000;
    case 4000000: return B4000000;
    default: return B9600;
    }
}

bool IsAllZero(const _deviceSerialPortInfo& info) {
    return info.baudRate == 0 && info.flowControl == 0 && info.dataBits == 0 && info.parity == 0 && info.stopBits == 0;
}

// True when the legacy driver reports real port hardware behind the path.
bool ProbeLegacyPort(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct serial_struct info;
    memset(&info, 0, sizeof(info));
    // TIOCGSERIAL reports the UART type, and type 0 means no UART is known behind the path; a
    // failing ioctl also counts as absent.
    bool present = ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != 0;
    close(fd);
    return present;
}

// Waits up to timeoutMs for the events; answers the poll revents, 0 on time-out, -1 on failure.
int WaitFor(int fd, short events, uint64_t timeoutMs) {
    struct pollfd p;
    p.fd = fd;
    p.events = events;
    p.revents = 0;
    // poll takes an int, so longer waits are clamped to INT_MAX ms, about 24.8 days.
    int ms = timeoutMs > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(timeoutMs);
    int n = poll(&p, 1, ms);
    // An interrupted poll answers 0, like a time-out; the callers recheck their clock and loop, so
    // the wait resumes with the time left.
    if (n < 0) return errno == EINTR ? 0 : -1;
    return n == 0 ? 0 : p.revents;
}

// A read whose bytes reach the caller only once all are in: a failed read
// hands nothing out. The bytes land in the handle's buffer meanwhile.
uint32_t ReadWhole(SerialCommHandle* handle, const _deviceContext* ctx, unsigned char* recv, size_t len) {
    // Allocated once per handle at the full transfer limit, reused by later reads and freed at
    // disconnect.
    if (handle->readBuf == nullptr) {
        handle->readBuf = static_cast<unsigned char*>(malloc(SERIALCOMM_MAX_TRANSFER));
        if (handle->readBuf == nullptr) return DevIoRet::HOST_MEMORY;
    }
    uint32_t ret = SerialComm_Inner_Input(handle, ctx, handle->readBuf, len);
    // Copied out only after every byte has arrived; on time-out or error the caller's buffer is
    // left untouched.
    if (ret == DevIoRet::OK) memcpy(recv, handle->readBuf, len);
    // The bytes may be a plain frame with a key, a PIN or an image.
    CommUtil_Wipe(handle->readBuf, len);
    return ret;
}

}  // namespace

void SerialComm_Inner_SetEnumRoots(const char* sysClassTty, const char* devDir) {
    Roots().sys = sysClassTty != nullptr ? sysClassTty : "/sys/class/tty/";
    Roots().dev = devDir != nullptr ? devDir : "/dev/";
}

// Answers the last part of the target of <sysPath>/device/driver, e.g. a target ending in
// /drivers/serial8250 gives serial8250. It answers empty when there is no device symlink or the
// link cannot be read, and the enumeration skips such entries.
std::string get_driver(const std::string& sysPath) {
    std::string device = sysPath + "/device";
    struct stat st;
    if (lstat(device.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::string();
    char target[1024];
    // One byte is held back for the NUL, because readlink does not write one.
    ssize_t n = readlink((device + "/driver").c_str(), target, sizeof(target) - 1);
    if (n <= 0) return std::string();
    target[n] = '\0';
    const char* slash = strrchr(target, '/');
    return std::string(slash != nullptr ? slash + 1 : target);
}

uint32_t SerialComm_Inner_EnumDevice(std::vector<std::string>* ports) {
    if (ports == nullptr) return DevIoRet::ARGUMENTBAD;
    ports->clear();
    const EnumRoots& roots = Roots();
    struct dirent** entries = nullptr;
    // A failed scan is printed and reported as success with an empty list, so a missing directory
    // reads as no ports.
    int n = scandir(roots.sys.c_str(), &entries, nullptr, nullptr);
    if (n < 0) {
        perror("scandir");
        return DevIoRet::OK;
    }
    uint32_t ret = DevIoRet::OK;
    try {
        std::vector<std::string> candidates;
        // Entries are visited from last to first, so ports appear in the reverse of scandir's
        // order, with legacy ports after all others.
        for (int i = n - 1; i >= 0; i--) {
            const char* name = entries[i]->d_name;
            if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
            std::string driver = get_driver(roots.sys + name);
            if (driver.empty()) continue;
            std::string port = roots.dev + name;
            if (driver == kLegacyDriver) candidates.push_back(port);
            else ports->push_back(port);
        }
        for (const std::string& port : candidates) {
            if (ProbeLegacyPort(port)) ports->push_back(port);
        }
    } catch (const std::bad_alloc&) {
        ports->clear();
        ret = DevIoRet::HOST_MEMORY;
    }
    for (int i = 0; i < n; i++) free(entries[i]);
    free(entries);
    return ret;
}

uint32_t SerialComm_EnumDevice_Ex(void* /*param*/, char* names, size_t* size, uint32_t* count) {
    if (size == nullptr || count == nullptr) return DevIoRet::ARGUMENTBAD;
    std::vector<std::string> ports;
    uint32_t ret = SerialComm_Inner_EnumDevice(&ports);
    if (ret != DevIoRet::OK) return ret;

    // One byte for the closing empty string plus each path and its NUL: /dev/ttyS0 and
    // /dev/ttyUSB0 need 1 + 11 + 13 = 25 bytes.
    size_t needed = 1;
    for (const std::string& p : ports) needed += p.size() + 1;
    const size_t given = *size;
    *size = needed;
    *count = static_cast<uint32_t>(ports.size());
    if (names == nullptr) return DevIoRet::OK;
    if (given < needed) return DevIoRet::BUFFER_TOO_SMALL;
    size_t pos = 0;
    for (const std::string& p : ports) {
        memcpy(names + pos, p.c_str(), p.size() + 1);
        pos += p.size() + 1;
    }
    // The extra NUL ends the list; with no ports the buffer holds just that NUL.
    names[pos] = '\0';
    return DevIoRet::OK;
}

// Starts from raw mode and then applies the 0-based codes of _deviceSerialPortInfo. Out-of-range
// codes take each switch's default: no flow control, eight data bits, no parity and one stop bit.
void SerialComm_Inner_BuildTermios(const _deviceSerialPortInfo& info, struct termios* tio) {
    memset(tio, 0, sizeof(*tio));
    cfmakeraw(tio);
    speed_t speed = SpeedFor(info.baudRate);
    cfsetispeed(tio, speed);
    cfsetospeed(tio, speed);

    switch (info.flowControl) {
    case 1: tio->c_cflag |= CRTSCTS | CLOCAL | CREAD; break;
    case 2:
        tio->c_cflag |= CLOCAL | CREAD;
        tio->c_iflag |= IXON | IXOFF | IXANY;
        break;
    default:
        tio->c_cflag |= CLOCAL | CREAD;
        tio->c_cflag &= ~CRTSCTS;
        break;
    }

    // CSIZE is a multi-bit field, not a flag, so it is cleared before one size is set.
    tio->c_cflag &= ~CSIZE;
    switch (info.dataBits) {
    case 0: tio->c_cflag |= CS5; break;
    case 1: tio->c_cflag |= CS6; break;
    case 2: tio->c_cflag |= CS7; break;
    default: tio->c_cflag |= CS8; break;
    }

    switch (info.parity) {
    case 1: tio->c_cflag |= PARENB | PARODD; break;
    case 2:
        tio->c_cflag |= PARENB;
        tio->c_cflag &= ~PARODD;
        break;
    default: tio->c_cflag &= ~PARENB; break;
    }

    if (info.stopBits == 1) tio->c_cflag |= CSTOPB;
    else tio->c_cflag &= ~CSTOPB;

    tio->c_oflag &= ~OPOST;
    // The port stays open with O_NONBLOCK, so reads return at once whatever VMIN and VTIME say;
    // the waiting is done by poll in WaitFor.
    tio->c_cc[VMIN] = 1;
    tio->c_cc[VTIME] = 1;
}

uint32_t SerialComm_Inner_SetPort(SerialCommHandle* handle, const _deviceSerialPortInfo& info) {
    struct termios current;
    // tcgetattr fails on a path that is not a terminal, which stops the set-up before anything is
    // changed.
    if (tcgetattr(handle->fd, &current) != 0) return DevIoRet::UNKOWN;
    struct termios tio;
    SerialComm_Inner_BuildTermios(info, &tio);
    // Discards input received under the old settings before the new ones apply.
    if (tcflush(handle->fd, TCIFLUSH) != 0) return DevIoRet::UNKOWN;
    if (tcsetattr(handle->fd, TCSANOW, &tio) != 0) return DevIoRet::UNKOWN;
    // Keeps the requested rate, not the rate SpeedFor chose, because SerialComm_Inner_TimeoutMs
    // divides by it.
    handle->baud = static_cast<int32_t>(info.baudRate);
    return DevIoRet::OK;
}

uint32_t SerialComm_Connect_Ex(const char* path, _deviceContext* ctx, void** transportHandle) {
    if (transportHandle != nullptr) *transportHandle = nullptr;
    if (path == nullptr || transportHandle == nullptr) return DevIoRet::ARGUMENTBAD;

    // An all-zero block is a context whose settings were never filled in: it
    // gets the same defaults as no context, not 9,600 baud with five data bits.
    _deviceSerialPortInfo settings = SERIALCOMM_DEFAULT_SETTINGS;
    // Any nonzero field makes the caller's whole block apply, so a block with only baudRate 115200
    // set gets five data bits, no parity and one stop bit.
    if (ctx != nullptr && !IsAllZero(ctx->serial)) settings = ctx->serial;

    SerialCommHandle* handle = new (std::nothrow) SerialCommHandle{-1, 0, nullptr};
    if (handle == nullptr) return DevIoRet::HOST_MEMORY;

    uint32_t ret = DevIoRet::OK;
    handle->fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (handle->fd < 0) {
        // Only a permission error gets its own code; any other open failure is CONNECT_FAIL.
        ret = errno == EACCES ? DevIoRet::PERMISSION_INVALID : DevIoRet::CONNECT_FAIL;
    } else if (SerialComm_Inner_SetPort(handle, settings) != DevIoRet::OK) {
        ret = DevIoRet::_3RD_LIB_INIT_FAIL;
    } else {
        char* name = static_cast<char*>(malloc(strlen(kLockPrefix) + strlen(path) + 1));
        if (name == nullptr) {
            ret = DevIoRet::HOST_MEMORY;
        } else {
            strcpy(name, kLockPrefix);
            strcat(name, path);
            ret = DEVComm_CommUtilRetConvert(CommUtil_Mutex_Init(name, &handle->portLock));
            free(name);
        }
    }

    // One cleanup serves every failed step: it closes what was opened and frees the handle,
    // leaving *transportHandle null.
    if (ret != DevIoRet::OK) {
        if (handle->fd >= 0) close(handle->fd);
        if (handle->portLock != nullptr) CommUtil_Mutex_Destroy(handle->portLock);
        delete handle;
        return ret;
    }
    *transportHandle = handle;
    return DevIoRet::OK;
}

// Always succeeds for a non-null handle, so the registry frees its wrapper after every serial
// close; ctx is not used.
uint32_t SerialComm_DisConnect_Ex(void* transportHandle, _deviceContext* /*ctx*/) {
    if (transportHandle == nullptr) return DevIoRet::ARGUMENTBAD;
    SerialCommHandle* handle = static_cast<SerialCommHandle*>(transportHandle);
    if (handle->fd >= 0) close(handle->fd);
    handle->fd = -1;
    if (handle->portLock != nullptr) CommUtil_Mutex_Destroy(handle->portLock);
    free(handle->readBuf);
    delete handle;
    return DevIoRet::OK;
}

// A set timeoutFlag returns timeoutMs as given, even 0. Otherwise seconds = len * 20 / baud + 5:
// 1000 bytes at 9600 baud give 2 + 5 = 7 s, that is 7000 ms, and a baud of 0 gives 5 s.
uint64_t SerialComm_Inner_TimeoutMs(const SerialCommHandle* handle, const _deviceContext* ctx, size_t len) {
    if (ctx != nullptr && ctx->timeoutFlag != 0) return ctx->timeoutMs;
    uint32_t baud = static_cast<uint32_t>(handle->baud);
    uint64_t seconds = baud == 0 ? 5 : static_cast<uint64_t>(len) * 20u / baud + 5u;
    return seconds * 1000u;
}

uint32_t SerialComm_Inner_Output(SerialCommHandle* handle, const _deviceContext* ctx, const unsigned char* data,
                                 size_t len) {
    // The limit counts from the last accepted byte, so a long write that keeps moving never times
    // out. It is kept between 1 s and one year.
    uint64_t stallMs = SerialComm_Inner_TimeoutMs(handle, ctx, len);
    if (stallMs < kMinWriteStallMs) stallMs = kMinWriteStallMs;
    if (stallMs > kMaxWaitMs) stallMs = kMaxWaitMs;
    uint64_t lastProgress = CommUtil_GetMonotonicMs();
    size_t done = 0;
    while (done < len) {
        ssize_t n = write(handle->fd, data + done, len - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            lastProgress = CommUtil_GetMonotonicMs();
            continue;
        }
        // EINTR retries at once, while a write of 0 bytes falls through to the wait like EAGAIN.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return DevIoRet::COMMUNICATE_FAIL;
        // The port takes nothing now: wait until it can, for a bounded time.
        uint64_t now = CommUtil_GetMonotonicMs();
        if (now - lastProgress >= stallMs) {
            errno = ETIMEDOUT;
            return DevIoRet::TIMEOUT;
        }
        // Waits for the rest of the stall window, which is positive here because the check above
        // passed.
        if (WaitFor(handle->fd, POLLOUT, lastProgress + stallMs - now) < 0) return DevIoRet::COMMUNICATE_FAIL;
    }
    return DevIoRet::OK;
}

uint32_t SerialComm_Inner_Input(SerialCommHandle* handle, const _deviceContext* ctx, unsigned char* data, size_t len) {
    uint64_t timeoutMs = SerialComm_Inner_TimeoutMs(handle, ctx, len);
    if (timeoutMs > kMaxWaitMs) timeoutMs = kMaxWaitMs;
    // Unlike the write, the read has a single deadline for the whole transfer, fixed before the
    // first read.
    const uint64_t deadline = CommUtil_GetMonotonicMs() + timeoutMs;
    size_t done = 0;
    bool hungUp = false;
    // Always at least one read, so data that is already waiting is taken
    // even when no time is left.
    for (;;) {
        ssize_t n = read(handle->fd, data + done, len - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            if (done == len) return DevIoRet::OK;
            continue;
        }
        if (n == 0) return DevIoRet::COMMUNICATE_FAIL;  // end of file: the far side has gone
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return DevIoRet::COMMUNICATE_FAIL;
        // Reached on the read that follows a seen hang-up: nothing more came, so the transfer
        // fails instead of waiting out the deadline.
        if (hungUp) return DevIoRet::COMMUNICATE_FAIL;

        uint64_t now = CommUtil_GetMonotonicMs();
        if (now >= deadline) {
            errno = ETIMEDOUT;
            return DevIoRet::TIMEOUT;
        }
        int revents = WaitFor(handle->fd, POLLIN, deadline - now);
        // POLLERR, POLLNVAL or a failed wait end the transfer at once.
        if (revents < 0 || (revents & (POLLERR | POLLNVAL)) != 0) return DevIoRet::COMMUNICATE_FAIL;
        // A hang-up with nothing left to read ends the transfer after one more read.
        if ((revents & POLLHUP) != 0 && (revents & POLLIN) == 0) hungUp = true;
    }
}

// Holds the port lock for the whole transfer, so transfers under one lock never interleave; once
// taken, the lock is released on every path.
uint32_t SerialComm_SendCmd_Ex(void* transportHandle, _deviceContext* ctx, const unsigned char* send, size_t sendLen,
                               unsigned char* recv, size_t* recvLen) {
    if (transportHandle == nullptr) return DevIoRet::ARGUMENTBAD;
    SerialCommHandle* handle = static_cast<SerialCommHandle*>(transportHandle);
    uint32_t ret = CommUtil_Mutex_Lock(handle->portLock);
    if (ret != CommUtilRet::OK) return DEVComm_CommUtilRetConvert(ret);

    if (ctx == nullptr) {
        ret = DevIoRet::ARGUMENTBAD;
    } else if (ctx->direction == DEVIO_DIRECTION_WRITE) {
        if (send == nullptr || sendLen == 0) ret = DevIoRet::ARGUMENTBAD;
        else if (sendLen > SERIALCOMM_MAX_TRANSFER) ret = DevIoRet::BUFFER_TOO_SMALL;
        else ret = SerialComm_Inner_Output(handle, ctx, send, sendLen);
    } else if (ctx->direction == DEVIO_DIRECTION_READ) {
        if (recv == nullptr || recvLen == nullptr || *recvLen == 0) ret = DevIoRet::ARGUMENTBAD;
        else if (*recvLen > SERIALCOMM_MAX_TRANSFER) ret = DevIoRet::BUFFER_TOO_SMALL;
        else ret = ReadWhole(handle, ctx, recv, *recvLen);
    } else {
        ret = DevIoRet::ARGUMENTBAD;
    }

    CommUtil_Mutex_Unlock(handle->portLock);
    return ret;
}

// Answers OK without touching the port, the answer buffer or *answerLen.
uint32_t SerialComm_Reset_Ex(void* /*transportHandle*/, _deviceContext* /*ctx*/, unsigned char* /*answer*/,
                             size_t* /*answerLen*/) {
    return DevIoRet::OK;
}
