// Enroll and verify workers of the threaded fingerprint families: a started
// enrollment or verification is polled by a worker thread of its own while
// the caller's state calls only collect what the worker left. Written once;
// each family binds its transport and its commands (a port: the state poll
// and the lone abort; module command 0xF1 and 0xF2 for the module families'
// links) and its timing.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "COSAPI/DeviceIo/DeviceIo.h"

class BaseAPIEx_SerialFPModule;
class BaseAPIEx_WBFKey;
class CmdSet_SModule;
class RecvParser_SModule;

// The matched records of a verification, as a poll left them.
struct SModuleMatch {
    static constexpr uint64_t kMaxSlots = 256;
    uint16_t slots[kMaxSlots] = {};
    uint64_t count = 0;
    uint16_t score = 0;
};

// How the workers reach the device.
class SModuleWorkerPort {
public:
    virtual ~SModuleWorkerPort() = default;

    // The family's sender and reply-parser checks.
    virtual uint32_t ready() const = 0;
    // One poll of a running enrollment (verify false) or verification: its
    // code and, for a verification, the matches (emptied first).
    virtual uint32_t pollState(void* hDev, const _cosDeviceContext* ctx, bool verify, uint32_t writeDelayMs,
                               SModuleMatch* match) = 0;
    // The family's abort written alone; its answer is not read.
    virtual uint32_t writeAbort(void* hDev, const _cosDeviceContext* ctx) = 0;
    // Context of the workers' exchanges: the caller's, without an explicit time-out.
    virtual uint32_t workerContext(const _cosDeviceContext* ctx, _cosDeviceContext* out) const;
};

// The module families' port: module command 0xF1 polls, 0xF2 aborts.
class SModuleWorkerLink : public SModuleWorkerPort {
public:
    uint32_t pollState(void* hDev, const _cosDeviceContext* ctx, bool verify, uint32_t writeDelayMs,
                       SModuleMatch* match) override;
    uint32_t writeAbort(void* hDev, const _cosDeviceContext* ctx) override;
    // One whole exchange under the sender's key block in force: write, pause
    // writeDelayMs, read. Exchanges of several threads do not interleave.
    virtual uint32_t exchange(void* hDev, const _cosDeviceContext* ctx, const CmdSet_SModule& command,
                              CmdSet_SModule* reply, uint32_t writeDelayMs) = 0;
    // A write whose answer nobody reads: the next exchange drops it first.
    virtual uint32_t writeAlone(void* hDev, const _cosDeviceContext* ctx, const CmdSet_SModule& command) = 0;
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

// The USB packet sender's binding. The sender locks its writes and its reads
// apart, so the link pairs them: each exchange (the sender's sendCommand, the
// worker's write delay in its parameter block) and each lone write hold the
// link's lock. A lone write leaves its answer on the bus; the sender's next
// exchange, whoever makes it, reads it first and drops it.
class SModuleWBFLink : public SModuleWorkerLink {
public:
    SModuleWBFLink(BaseAPIEx_WBFKey* sender, const RecvParser_SModule* parser) : m_sender(sender), m_parser(parser) {}

    uint32_t ready() const override;
    uint32_t exchange(void* hDev, const _cosDeviceContext* ctx, const CmdSet_SModule& command, CmdSet_SModule* reply,
                      uint32_t writeDelayMs) override;
    uint32_t writeAlone(void* hDev, const _cosDeviceContext* ctx, const CmdSet_SModule& command) override;

private:
    BaseAPIEx_WBFKey* m_sender;
    const RecvParser_SModule* m_parser;
    std::mutex m_lock;
};

class SModuleWorkers {
public:
    SModuleWorkers(SModuleWorkerLink& link, const SModuleWorkerTiming& timing);
    // A family of its own commands: no module start commands.
    SModuleWorkers(SModuleWorkerPort& port, const SModuleWorkerTiming& timing);
    // Stops both workers.
    ~SModuleWorkers();

    SModuleWorkers(const SModuleWorkers&) = delete;
    SModuleWorkers& operator=(const SModuleWorkers&) = delete;

    static constexpr uint64_t kAbortTimeoutMs = 1000;
    // Pause of a worker while an abort is on its way to the link.
    static constexpr int kAbortTurnPollMs = 1;

    // The codes on which a worker keeps polling.
    static bool inProgress(uint32_t code);

    // Ends the previous worker of a kind: one that still polls is told to
    // stop, the module gets 0xF2 (its answer dropped) and the worker is
    // joined; one that has ended is joined.
    void endEnroll();
    void endVerify();

    // Send a module start command with the caller's context (an enrollment
    // after the pause before it); answer the transfer's failure or the mapped
    // status. Module links only.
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
    // The verify result with every match the last poll left.
    uint32_t verifyMatches(SModuleMatch* match);

    // Writes the abort alone with a copy of the context carrying 1000 ms: a
    // running worker reads the device's cancel state; the abort's own answer
    // is dropped before the next exchange. From the abort's start until its
    // write returns or throws, a worker starts no new poll; a poll already
    // under way (or started as the abort began) goes first, and the abort
    // waits for the link behind it. A worker that polls without pause would
    // otherwise keep the abort from the link on a busy machine.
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
    void enrollLoop(Worker& w);
    void verifyLoop(Worker& w);
    // Waits while an abort is on its way.
    void letAbortsGoFirst() const;
    void deliverEnroll(uint32_t code);
    void deliverVerify(uint32_t code, const SModuleMatch& match);

    SModuleWorkerPort& m_link;
    SModuleWorkerLink* m_moduleLink = nullptr;  // the same, for module links
    const SModuleWorkerTiming m_timing;

    // Hand-over between the workers and the state calls; never held across
    // an exchange or a join.
    std::mutex m_stateLock;
    uint32_t m_enrollStatus;
    bool m_newState = false;
    uint32_t m_verifyStatus;
    SModuleMatch m_match;

    std::atomic<int> m_abortsOnTheirWay{0};
    Worker m_verify;
    Worker m_enroll;
};
