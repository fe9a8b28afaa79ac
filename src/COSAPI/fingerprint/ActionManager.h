// Short delayed callbacks, each waited out on a thread of its own; starting
// one drops every callback still waiting, so at most the last one started
// runs. One manager per process. The module families run their LED actions
// through it and drop their own pending ones when they are destroyed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"

class ActionManager {
public:
    enum ActionType : uint32_t {
        ACTION_LED_START = 1,
        ACTION_LED_STOP = 2,
    };

    // One registered callback.
    struct ActionContext {
        ActionContext(ActionType type, std::function<void()> action, const void* owner);
        ~ActionContext();
        ActionContext(const ActionContext&) = delete;
        ActionContext& operator=(const ActionContext&) = delete;

        ActionType m_type;
        std::shared_ptr<std::thread> m_thread;  // detached once started
        std::atomic<bool> m_stop{false};        // ends the wait without running
        std::function<void()> m_action;
        const void* m_owner;  // who may drop it (drop_actions)
    };

    // Pause between two looks at the deadline.
    static constexpr int kStepMs = 200;

    // The process's manager, made on first use and kept until the process ends.
    static ActionManager& instance();

    // Drops every waiting callback and registers action to run delayMs from
    // now (at the first 200 ms step that reaches it) on a thread of its own;
    // id receives its id. ARGUMENTBAD for another type (nothing changes);
    // HOST_MEMORY when the callback or its thread cannot be had.
    uint32_t start_new_action(ActionType type, uint64_t delayMs, std::function<void()> action, uint32_t& id,
                              const void* owner = nullptr);

    // Drops the waiting callbacks of owner and waits for one of them that is
    // running, unless it runs on this thread. Nothing of owner runs afterwards.
    void drop_actions(const void* owner);

    // Callbacks registered now.
    size_t pending() const;

    // The clock the deadlines are measured on (milliseconds, monotonic).
    std::atomic<uint64_t (*)()> m_clock{CommUtil_GetMonotonicMs};

private:
    ActionManager() = default;

    struct Running {
        const void* owner;
        std::thread::id thread;
    };

    void waitAndRun(const std::shared_ptr<ActionContext>& context, uint64_t deadline, uint32_t id);
    bool runsFor(const void* owner) const;

    std::map<uint32_t, std::shared_ptr<ActionContext>> m_actions;
    mutable std::recursive_mutex m_mutex;
    std::condition_variable_any m_ended;  // a callback finished running
    std::vector<Running> m_running;

    static ActionManager* m_instance;
};
