// A scriptable transport for the device I/O registry: registers itself as a
// user device type, lists the device names it is given, records every call
// and answers reads from a script of replies.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"

namespace qvtest {

class FakeTransport {
public:
    enum class Kind { Enum, Connect, DisConnect, Send, Reset };

    // One recorded call.
    struct Transfer {
        Kind kind = Kind::Send;
        std::string device;      // device name of the connection (or of the connect)
        uint32_t direction = 0;  // device context fields as the caller set them
        uint32_t requestCode = 0;
        void* requestBlock = nullptr;
        uint8_t timeoutFlag = 0;
        uint64_t timeoutMs = 0;
        std::vector<uint8_t> sent;         // bytes handed to SendCmd
        size_t recvCapacity = 0;           // *recvLen / *answerLen on entry (0 without a buffer)
        const void* sendBuffer = nullptr;  // the caller's buffers, as passed
        const void* recvBuffer = nullptr;
        size_t received = 0;                       // bytes copied into the receive buffer
        uint32_t result = 0;                       // what the fake answered
        std::chrono::steady_clock::time_point at;  // when the call came
    };

    // One scripted reply: copied into the receive buffer of a read.
    struct Reply {
        std::vector<uint8_t> data;
        uint32_t result = DevIoRet::OK;
    };

    // Computes the answer of a transfer: fill reply, return the code.
    using Responder = std::function<uint32_t(const Transfer& transfer, std::vector<uint8_t>& reply)>;

    // Registers as user device type devType (slots 32..127 of the registry).
    // Up to four fakes may exist at once.
    explicit FakeTransport(_DEV_DEVTYPE devType, std::vector<std::string> devices = {"fake0"});
    ~FakeTransport();  // unregisters; frees connections still open
    FakeTransport(const FakeTransport&) = delete;
    FakeTransport& operator=(const FakeTransport&) = delete;

    // Every fake from now on serves each call on a thread of its own instead
    // of the caller's (the secret-trace tests: the device's work then leaves
    // nothing on the caller's stack). Off by default.
    static void ServeOnOwnThreads(bool on);

    _DEV_DEVTYPE devType() const { return m_devType; }
    uint32_t registerResult() const { return m_registerResult; }
    const _DEVIO_FUNC_LIST& funcList() const;

    // Element for DeviceIo_Connect_Ex.
    _DEVIO_ENUM_ELEMENT Element(const std::string& device) const;

    void SetDevices(std::vector<std::string> devices);

    // A read is a SendCmd with a receive buffer and a nonzero *recvLen (or a
    // Reset with an answer buffer). Each read takes the next queued reply;
    // with none queued the responder answers, and without one the read gives
    // unscriptedReadResult with no data. Calls that are not reads answer 0
    // unless a responder or a failure below says otherwise.
    void QueueReply(std::vector<uint8_t> data, uint32_t result = DevIoRet::OK);
    void QueueResetAnswer(std::vector<uint8_t> data, uint32_t result = DevIoRet::OK);
    void SetResponder(Responder responder);
    void SetUnscriptedReadResult(uint32_t result);

    // One-shot failures: the next call of that kind answers the code.
    void FailNextEnum(uint32_t result);
    void FailNextConnect(uint32_t result);
    void FailNextDisConnect(uint32_t result);
    void FailNextSend(uint32_t result);

    // Enumeration quirks: report this many names / this size instead of the true ones.
    void OverrideEnumCount(uint32_t count);
    void OverrideEnumSize(size_t size);

    std::vector<Transfer> Transfers() const;
    std::vector<Transfer> Sends() const;  // Send transfers only
    size_t PendingReplies() const;
    size_t OpenConnections() const;
    void ClearTransfers();
    // Drops the queued replies and reset answers that no read took.
    void DropReplies();

    // Entry points (called through the registry).
    uint32_t OnEnum(void* param, char* names, size_t* size, uint32_t* count);
    uint32_t OnConnect(const char* name, _deviceContext* ctx, void** transportHandle);
    uint32_t OnDisConnect(void* transportHandle, _deviceContext* ctx);
    uint32_t OnSend(void* transportHandle, _deviceContext* ctx, const unsigned char* send, size_t sendLen,
                    unsigned char* recv, size_t* recvLen);
    uint32_t OnReset(void* transportHandle, _deviceContext* ctx, unsigned char* answer, size_t* answerLen);

private:
    struct Connection;
    uint32_t AnswerRead(Transfer& t, std::deque<Reply>& queue, unsigned char* out, size_t* outLen);

    _DEV_DEVTYPE m_devType;
    int m_index = -1;
    uint32_t m_registerResult = DevIoRet::UNKOWN;

    mutable std::mutex m_mutex;
    std::vector<std::string> m_devices;
    std::deque<Reply> m_replies;
    std::deque<Reply> m_resetAnswers;
    Responder m_responder;
    uint32_t m_unscriptedReadResult = DevIoRet::TIMEOUT;
    uint32_t m_failEnum = 0, m_failConnect = 0, m_failDisConnect = 0, m_failSend = 0;
    bool m_overrideCount = false, m_overrideSize = false;
    uint32_t m_enumCount = 0;
    size_t m_enumSize = 0;
    std::vector<Transfer> m_transfers;
    std::vector<Connection*> m_connections;
};

}  // namespace qvtest
