// Enroll and verify workers of the threaded fingerprint-module families: a
// started enrollment or verification is polled (module command 0xF1) by a
// worker thread of its own while the caller's state calls only collect what
// the worker left. Written once; each family binds its transport (a link) and
// its timing.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "COSAPI/DeviceIo/DeviceIo.h"

class BaseAPIEx_SerialFPModule;
class CmdSet_SModule;
class RecvParser_SModule;

// How the workers reach the module.
class SModuleWorkerLink {
public:
    virtual ~SModuleWorkerLink() = default;

    // The family's sender and reply-parser checks.
    virtual uint32_t ready() const = 0;
    // One whole exchange under the sender's key block in force: write, pause
    // writeDelayMs, read. Exchanges of several threads do not interleave.
    virtual uint32_t exchange(void* hDev, const _cosDeviceContext* ctx, const CmdSet_SModule& command,
                              CmdSet_SModule* reply, uint32_t writeDelayMs) = 0;
    // A write whose answer nobody reads: the next exchange drops it first.
    virtual uint32_t writeAlone(void* hDev, const _cosDeviceContext* ctx, const CmdSet_SModule& command) = 0;
    // Context of the workers' exchanges: the caller's, without an explicit time-out.
    virtual uint32_t workerContext(const _cosDeviceContext* ctx, _cosDeviceContext* out) const;
};

struct SModuleWorkerTiming {
    uint32_t pauseBeforeEnrollMs;  // before each enrollment start
    uint32_t pauseBetweenPollsMs;  // between two polls of a worker
    uint32_t writeDelayMs;         // after each write of a worker
};

// The serial module sender's binding: the plain exchange (no repetition) and
// the lone write of the tagless line.
class SModuleSerialLink : public SModuleWorkerLink {
public:
    SModuleSerialLink(BaseAPIEx_SerialFPModule* sender, const RecvParser_SModule* parser)
        : m_sender(sender), m_parser(parser) {}

    uint32_t ready() const override;
    uint32_t exchange(void* hDev, const _cosDeviceContext* ctx, const CmdSet_SModule& command, CmdSet_SModule* reply,
                      uint32_t writeDelayMs) override;
    uint32_t writeAlone(void* hDev, const _cosDeviceContext* ctx, const CmdSet_SModule& command) override;

private:
    BaseAPIEx_SerialFPModule* m_sender;
    const RecvParser_SModule* m_parser;
};

class SModuleWorkers {
public:
    SModuleWorkers(SModuleWorkerLink& link, const SModuleWorkerTiming& timing);
    // Stops both workers.
    ~SModuleWorkers();

    SModuleWorkers(const SModuleWorkers&) = delete;
    SModuleWorkers& operator=(const SModuleWorkers&) = delete;

    static constexpr uint64_t kAbortTimeoutMs = 1000;

    // The codes on which a worker keeps polling.
    static bool inProgress(uint32_t code);

    // Ends the previous worker of a kind: one that still polls is told to
    // stop, the module gets 0xF2 (its answer dropped) and the worker is
    // joined; one that has ended is joined.
    void endEnroll();
    void endVerify();

    // Send a start command with the caller's context (an enrollment after
    // the pause before it); answer the transfer's failure or the mapped status.
    uint32_t sendEnrollStart(void* hDev, void* ctx, uint8_t command, const unsigned char* data, uint64_t length);
    uint32_t sendVerifyStart(void* hDev, void* ctx, uint8_t command, const unsigned char* data, uint64_t length);
    // After an accepted start: empties the mailbox (or the verify result) to
    // DEV_WAITING and starts the worker with a copy of the context.
    uint32_t runEnroll(void* hDev, void* ctx);
    uint32_t runVerify(void* hDev, void* ctx);

    // The enroll mailbox: DEV_WAITING when empty, else the status it held.
    uint32_t takeEnrollStatus();
    // The verify result: its status and, for 0, the matched slot and score.
    uint32_t verifyResult(uint16_t* slot, uint16_t* score);

    // Writes 0xF2 alone with a copy of the context carrying 1000 ms: a
    // running worker reads the module's cancel state; the abort's own answer
    // is dropped before the next exchange.
    uint32_t abort(void* hDev, void* ctx);

    bool enrollRunning() const { return m_enroll.running.load(); }
    bool verifyRunning() const { return m_verify.running.load(); }

private:
    struct Worker {
        std::thread thread;
        std::atomic<bool> running{false};
        std::atomic<bool> stop{false};
        void* hDev = nullptr;
        _cosDeviceContext ctx{};  // the caller's, from the start
    };

    void end(Worker& w);
    uint32_t sendStart(void* hDev, void* ctx, uint8_t command, const unsigned char* data, uint64_t length);
    uint32_t run(Worker& w, void* hDev, void* ctx, void (SModuleWorkers::*body)(Worker&));
    uint32_t poll(Worker& w, const _cosDeviceContext* ctx, CmdSet_SModule* reply);
    void enrollLoop(Worker& w);
    void verifyLoop(Worker& w);
    void deliverEnroll(uint32_t code);
    void deliverVerify(uint32_t code, uint16_t slot, uint16_t score);

    SModuleWorkerLink& m_link;
    const SModuleWorkerTiming m_timing;

    // Hand-over between the workers and the state calls; never held across
    // an exchange or a join.
    std::mutex m_stateLock;
    uint32_t m_enrollStatus;
    bool m_newState = false;
    uint32_t m_verifyStatus;
    uint16_t m_matchIndex = 0;
    uint16_t m_matchScore = 0;

    Worker m_verify;
    Worker m_enroll;
};
