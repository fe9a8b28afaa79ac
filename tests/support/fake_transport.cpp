/*
 * Plays a transport behind the device I/O registry. The registry takes plain function pointers, so
 * each FakeTransport claims one of four global slots and registers that slot's table of static
 * trampolines. Each trampoline finds its slot's fake and forwards through Serve. Serve runs the
 * call on the caller's thread or, when ServeOnOwnThreads is on, on a new thread joined before
 * returning. The On* entry points record one Transfer per call; OnSend and OnReset check the
 * handle, then share AnswerRead for the reply.
 */
#include "fake_transport.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "test_side.h"

namespace qvtest {

// Its address is the transport handle handed out by OnConnect; device is copied into every later
// Transfer on that handle.
struct FakeTransport::Connection {
    FakeTransport* owner;
    std::string device;
};

namespace {

// Must equal the number of Trampolines instances listed in kLists.
constexpr int kMaxFakes = 4;

std::mutex& FakesMutex() {
    // Allocated and never destroyed, so locking it stays valid however late a FakeTransport is
    // destroyed.
    static std::mutex* m = new std::mutex();
    return *m;
}

FakeTransport* g_fakes[kMaxFakes] = {};

// Atomic because every registry call on any thread reads it.
std::atomic<bool> g_ownThreads{false};

// Runs a call of the registry as the test device's code: on the calling
// thread, or on a thread of its own (then nothing of the device's work stays
// on the caller's stack).
template <class Call>
uint32_t Serve(Call call) {
    // TestSideScope is held for the whole call on whichever thread runs it.
    if (!g_ownThreads.load()) {
        TestSideScope side;
        return call();
    }
    // The lambda captures by reference; joining before return keeps call and result alive while
    // the thread uses them.
    uint32_t result = 0;
    std::thread device([&] {
        TestSideScope side;
        result = call();
    });
    device.join();
    return result;
}

// One instantiation per slot: N fixes which g_fakes entry a stateless function pointer reaches. An
// empty slot answers each entry's failure code.
template <int N>
struct Trampolines {
    static uint32_t Enum(void* param, char* names, size_t* size, uint32_t* count) {
        FakeTransport* f = g_fakes[N];
        return f != nullptr ? Serve([&] { return f->OnEnum(param, names, size, count); }) : DevIoRet::ENUM_FAIL;
    }
    static uint32_t Connect(const char* name, _deviceContext* ctx, void** transportHandle) {
        FakeTransport* f = g_fakes[N];
        return f != nullptr ? Serve([&] { return f->OnConnect(name, ctx, transportHandle); })
                            : DevIoRet::CONNECT_FAIL;
    }
    static uint32_t DisConnect(void* transportHandle, _deviceContext* ctx) {
        FakeTransport* f = g_fakes[N];
        return f != nullptr ? Serve([&] { return f->OnDisConnect(transportHandle, ctx); }) : DevIoRet::ARGUMENTBAD;
    }
    static uint32_t Send(void* transportHandle, _deviceContext* ctx, const unsigned char* send, size_t sendLen,
                         unsigned char* recv, size_t* recvLen) {
        FakeTransport* f = g_fakes[N];
        return f != nullptr ? Serve([&] { return f->OnSend(transportHandle, ctx, send, sendLen, recv, recvLen); })
                            : DevIoRet::COMMUNICATE_FAIL;
    }
    static uint32_t Reset(void* transportHandle, _deviceContext* ctx, unsigned char* answer, size_t* answerLen) {
        FakeTransport* f = g_fakes[N];
        return f != nullptr ? Serve([&] { return f->OnReset(transportHandle, ctx, answer, answerLen); })
                            : DevIoRet::COMMUNICATE_FAIL;
    }
    static constexpr _DEVIO_FUNC_LIST kList = {Enum, Connect, DisConnect, Send, Reset};
};

// Entry i holds the functions bound to g_fakes[i].
const _DEVIO_FUNC_LIST* const kLists[kMaxFakes] = {&Trampolines<0>::kList, &Trampolines<1>::kList,
                                                   &Trampolines<2>::kList, &Trampolines<3>::kList};

// The timestamp is always set; context fields stay zero when no context is passed.
void FillContext(FakeTransport::Transfer& t, const _deviceContext* ctx) {
    t.at = std::chrono::steady_clock::now();
    if (ctx == nullptr) return;
    t.direction = ctx->direction;
    t.requestCode = ctx->requestCode;
    t.requestBlock = ctx->requestBlock;
    t.timeoutFlag = ctx->timeoutFlag;
    t.timeoutMs = ctx->timeoutMs;
}

// Reads and clears the armed code, so a failure hits one call only; 0 means none armed.
uint32_t TakeOneShot(uint32_t& slot) {
    uint32_t v = slot;
    slot = 0;
    return v;
}

// Runs f under the lock m.
template <class F>
void Locked(std::mutex& m, F f) {
    std::lock_guard<std::mutex> lock(m);
    f();
}

}  // namespace

// Global: it changes how calls to every existing and later fake are served.
void FakeTransport::ServeOnOwnThreads(bool on) {
    g_ownThreads.store(on);
}

// Takes the first free slot. With all four taken, m_index stays -1, nothing is registered,
// registerResult stays UNKOWN and funcList is empty.
FakeTransport::FakeTransport(_DEV_DEVTYPE devType, std::vector<std::string> devices)
    : m_devType(devType), m_devices(std::move(devices)) {
    std::lock_guard<std::mutex> lock(FakesMutex());
    for (int i = 0; i < kMaxFakes; i++) {
        if (g_fakes[i] == nullptr) {
            m_index = i;
            g_fakes[i] = this;
            break;
        }
    }
    if (m_index >= 0) m_registerResult = DeviceIo_AddUserDeviceType(m_devType, kLists[m_index]);
}

FakeTransport::~FakeTransport() {
    std::lock_guard<std::mutex> lock(FakesMutex());
    // Unregisters only after a successful registration, so a fake that failed does not remove a
    // type registered by another.
    if (m_registerResult == DevIoRet::OK) DeviceIo_DeleteUserDeviceType(m_devType);
    if (m_index >= 0) g_fakes[m_index] = nullptr;
    for (Connection* c : m_connections) delete c;
}

const _DEVIO_FUNC_LIST& FakeTransport::funcList() const {
    static const _DEVIO_FUNC_LIST kNone = {};
    return m_index >= 0 ? *kLists[m_index] : kNone;
}

// The name is cut to one byte under devName's size, so the zeroed element keeps it NUL-terminated.
_DEVIO_ENUM_ELEMENT FakeTransport::Element(const std::string& device) const {
    _DEVIO_ENUM_ELEMENT e;
    memset(&e, 0, sizeof(e));
    e.devType = static_cast<uint32_t>(m_devType);
    memcpy(e.devName, device.data(), std::min(device.size(), sizeof(e.devName) - 1));
    return e;
}

void FakeTransport::SetDevices(std::vector<std::string> devices) {
    Locked(m_mutex, [&] { m_devices = std::move(devices); });
}

void FakeTransport::QueueReply(std::vector<uint8_t> data, uint32_t result) {
    Locked(m_mutex, [&] { m_replies.push_back(Reply{std::move(data), result}); });
}

void FakeTransport::QueueResetAnswer(std::vector<uint8_t> data, uint32_t result) {
    Locked(m_mutex, [&] { m_resetAnswers.push_back(Reply{std::move(data), result}); });
}

void FakeTransport::SetResponder(Responder responder) {
    Locked(m_mutex, [&] { m_responder = std::move(responder); });
}

void FakeTransport::SetUnscriptedReadResult(uint32_t result) {
    Locked(m_mutex, [&] { m_unscriptedReadResult = result; });
}

void FakeTransport::FailNextEnum(uint32_t result) {
    Locked(m_mutex, [&] { m_failEnum = result; });
}

void FakeTransport::FailNextConnect(uint32_t result) {
    Locked(m_mutex, [&] { m_failConnect = result; });
}

void FakeTransport::FailNextDisConnect(uint32_t result) {
    Locked(m_mutex, [&] { m_failDisConnect = result; });
}

void FakeTransport::FailNextSend(uint32_t result) {
    Locked(m_mutex, [&] { m_failSend = result; });
}

// Stays in force for every later enumeration; nothing here turns it off.
void FakeTransport::OverrideEnumCount(uint32_t count) {
    Locked(m_mutex, [&] {
        m_overrideCount = true;
        m_enumCount = count;
    });
}

void FakeTransport::OverrideEnumSize(size_t size) {
    Locked(m_mutex, [&] {
        m_overrideSize = true;
        m_enumSize = size;
    });
}

// Returns a copy, so the test can inspect it while calls continue.
std::vector<FakeTransport::Transfer> FakeTransport::Transfers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_transfers;
}

std::vector<FakeTransport::Transfer> FakeTransport::Sends() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Transfer> out;
    for (const Transfer& t : m_transfers)
        if (t.kind == Kind::Send) out.push_back(t);
    return out;
}

size_t FakeTransport::PendingReplies() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_replies.size();
}

size_t FakeTransport::OpenConnections() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections.size();
}

void FakeTransport::ClearTransfers() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_transfers.clear();
}

void FakeTransport::DropReplies() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replies.clear();
    m_resetAnswers.clear();
}

// An armed failure wins before any argument check. Names go out back to back, each with its NUL:
// "disk0","disk1" need 12 bytes. A smaller *size answers BUFFER_TOO_SMALL and leaves *size and
// *count unchanged.
uint32_t FakeTransport::OnEnum(void*, char* names, size_t* size, uint32_t* count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Transfer t;
    t.kind = Kind::Enum;
    uint32_t result = TakeOneShot(m_failEnum);
    if (result == 0) {
        if (names == nullptr || size == nullptr || count == nullptr) {
            result = DevIoRet::ARGUMENTBAD;
        } else {
            size_t used = 0;
            for (const std::string& d : m_devices) used += d.size() + 1;
            t.recvCapacity = *size;
            if (used > *size) {
                result = DevIoRet::BUFFER_TOO_SMALL;
            } else {
                size_t pos = 0;
                for (const std::string& d : m_devices) {
                    memcpy(names + pos, d.c_str(), d.size() + 1);
                    pos += d.size() + 1;
                }
                *size = m_overrideSize ? m_enumSize : used;
                *count = m_overrideCount ? m_enumCount : static_cast<uint32_t>(m_devices.size());
            }
        }
    }
    t.result = result;
    m_transfers.push_back(t);
    return result;
}

uint32_t FakeTransport::OnConnect(const char* name, _deviceContext* ctx, void** transportHandle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Transfer t;
    t.kind = Kind::Connect;
    t.device = name != nullptr ? name : "";
    FillContext(t, ctx);
    // A name not in the device list fails to connect even with no failure armed.
    uint32_t result = TakeOneShot(m_failConnect);
    if (result == 0) {
        if (name == nullptr || transportHandle == nullptr) {
            result = DevIoRet::ARGUMENTBAD;
        } else if (std::find(m_devices.begin(), m_devices.end(), t.device) == m_devices.end()) {
            result = DevIoRet::CONNECT_FAIL;
        } else {
            Connection* c = new Connection{this, t.device};
            m_connections.push_back(c);
            *transportHandle = c;
        }
    }
    t.result = result;
    m_transfers.push_back(t);
    return result;
}

uint32_t FakeTransport::OnDisConnect(void* transportHandle, _deviceContext* ctx) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Transfer t;
    t.kind = Kind::DisConnect;
    FillContext(t, ctx);
    auto it = std::find(m_connections.begin(), m_connections.end(), static_cast<Connection*>(transportHandle));
    // The armed failure is consumed even when the handle is unknown. A failed disconnect keeps the
    // connection open.
    uint32_t result = TakeOneShot(m_failDisConnect);
    if (it == m_connections.end()) {
        result = DevIoRet::ARGUMENTBAD;
    } else {
        t.device = (*it)->device;
        if (result == 0) {
            delete *it;
            m_connections.erase(it);
        }
    }
    t.result = result;
    m_transfers.push_back(t);
    return result;
}

uint32_t FakeTransport::AnswerRead(Transfer& t, std::deque<Reply>& queue, unsigned char* out, size_t* outLen) {
    // A read needs a receive buffer and nonzero capacity. Other calls never take queued replies.
    const bool isRead = out != nullptr && outLen != nullptr && *outLen > 0;
    t.recvCapacity = isRead ? *outLen : 0;

    uint32_t result = 0;
    bool decided = false;
    std::vector<uint8_t> data;
    Responder responder;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The choice goes in order: an armed send failure (for Send, read or not), then a queued
        // reply (reads only), then the responder. Without a responder, a Send read gets the
        // unscripted code, and everything else gets OK with no data.
        if (t.kind == Kind::Send && m_failSend != 0) {
            result = TakeOneShot(m_failSend);
            decided = true;
        } else if (isRead && !queue.empty()) {
            result = queue.front().result;
            data = std::move(queue.front().data);
            queue.pop_front();
            decided = true;
        } else {
            responder = m_responder;
        }
        if (!decided && !responder) {
            result = (isRead && t.kind == Kind::Send) ? m_unscriptedReadResult : DevIoRet::OK;
            decided = true;
        }
    }
    // Called outside the lock because the responder may call QueueReply or other setters that lock
    // the same non-recursive mutex.
    if (!decided) result = responder(t, data);  // outside the lock: it may queue replies

    if (isRead) {
        // Copies at most the capacity: 600 bytes into a 512-byte buffer copies 512 and turns an OK
        // into BUFFER_TOO_SMALL; a failure code is kept.
        size_t n = std::min(data.size(), *outLen);
        if (n > 0) memcpy(out, data.data(), n);
        *outLen = n;
        t.recvBuffer = out;
        t.received = n;
        if (data.size() > n && result == DevIoRet::OK) result = DevIoRet::BUFFER_TOO_SMALL;
    }
    t.result = result;
    // Recorded last, with its result, so a responder never sees its own transfer in Transfers.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_transfers.push_back(t);
    return result;
}

uint32_t FakeTransport::OnSend(void* transportHandle, _deviceContext* ctx, const unsigned char* send, size_t sendLen,
                               unsigned char* recv, size_t* recvLen) {
    Transfer t;
    t.kind = Kind::Send;
    FillContext(t, ctx);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = std::find(m_connections.begin(), m_connections.end(), static_cast<Connection*>(transportHandle));
        // An unknown handle returns without recording a transfer.
        if (it == m_connections.end()) return DevIoRet::ARGUMENTBAD;
        t.device = (*it)->device;
    }
    if (send != nullptr && sendLen > 0) t.sent.assign(send, send + sendLen);
    t.sendBuffer = send;
    return AnswerRead(t, m_replies, recv, recvLen);
}

uint32_t FakeTransport::OnReset(void* transportHandle, _deviceContext* ctx, unsigned char* answer, size_t* answerLen) {
    Transfer t;
    t.kind = Kind::Reset;
    FillContext(t, ctx);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = std::find(m_connections.begin(), m_connections.end(), static_cast<Connection*>(transportHandle));
        if (it == m_connections.end()) return DevIoRet::ARGUMENTBAD;
        t.device = (*it)->device;
    }
    // Same path as OnSend but drawing on the reset answers, and never subject to FailNextSend.
    return AnswerRead(t, m_resetAnswers, answer, answerLen);
}

}  // namespace qvtest
