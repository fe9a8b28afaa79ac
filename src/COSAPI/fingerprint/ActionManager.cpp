/*
 * Runs each delayed callback on a detached thread that sleeps in kStepMs steps until a deadline on
 * m_clock. Starting a callback clears the map of waiting ones, so at most the latest can run. Each
 * waiting thread checks on wake that its own context is still the one registered under its id.
 * m_mutex guards m_actions and m_running. drop_actions waits on m_ended until no callback of the
 * owner is listed in m_running.
 */
#include "COSAPI/fingerprint/ActionManager.h"

#include <algorithm>
#include <system_error>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommRandom.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"

ActionManager* ActionManager::m_instance = nullptr;

ActionManager::ActionContext::ActionContext(ActionType type, std::function<void()> action, const void* owner)
    : m_type(type), m_action(std::move(action)), m_owner(owner) {}

// Setting m_stop first makes a waiter still holding this context leave its loop without running.
// Joining is skipped on the context's own thread, because a thread cannot join itself.
ActionManager::ActionContext::~ActionContext() {
    m_stop = true;
    if (m_thread && m_thread->joinable() && m_thread->get_id() != std::this_thread::get_id()) m_thread->join();
    m_thread.reset();
    m_action = nullptr;
}

ActionManager& ActionManager::instance() {
    static std::once_flag made;
    // call_once keeps two first callers from each making a manager; the manager is never deleted.
    std::call_once(made, [] { m_instance = new ActionManager(); });
    return *m_instance;
}

uint32_t ActionManager::start_new_action(ActionType type, uint64_t delayMs, std::function<void()> action, uint32_t& id,
                                         const void* owner) {
    // The type is checked before the lock is taken, so a refused call leaves the waiting callbacks
    // in place.
    if (type != ACTION_LED_START && type != ACTION_LED_STOP) return COSRet::ARGUMENTBAD;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Waiting threads of the dropped callbacks find their ids gone and end.
    m_actions.clear();

    uint32_t drawn = 0;
    do {
        // Four random bytes become the id, and a failing generator ends the call with its code
        // converted before anything is registered.
        uint32_t ret = CommUtil_GenRandom(reinterpret_cast<unsigned char*>(&drawn), sizeof(drawn));
        if (ret != 0) return COSCommon_CommUtilRetConvert(ret);
    } while (m_actions.count(drawn) != 0);
    id = drawn;

    // Polling rounds the delay up to whole steps: with delayMs 500 the thread sees the deadline
    // only on its third 200 ms step, about 600 ms in.
    const uint64_t deadline = m_clock.load()() + delayMs;
    try {
        auto context = std::make_shared<ActionContext>(type, std::move(action), owner);
        // The thread keeps its own shared_ptr to the context, so the wait stays valid after the
        // map entry is erased.
        context->m_thread = std::make_shared<std::thread>(&ActionManager::waitAndRun, this, context, deadline, drawn);
        context->m_thread->detach();
        m_actions[drawn] = std::move(context);
    } catch (const std::bad_alloc&) {
        return COSRet::HOST_MEMORY;
    } catch (const std::system_error&) {
        return COSRet::HOST_MEMORY;
    }
    return COSRet::OK;
}

bool ActionManager::runsFor(const void* owner) const {
    const std::thread::id self = std::this_thread::get_id();
    return std::any_of(m_running.begin(), m_running.end(),
                       [&](const Running& r) { return r.owner == owner && r.thread != self; });
}

void ActionManager::drop_actions(const void* owner) {
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    for (auto it = m_actions.begin(); it != m_actions.end();) {
        if (it->second->m_owner == owner) {
            it->second->m_stop = true;
            it = m_actions.erase(it);
        } else {
            ++it;
        }
    }
    // Threads running a callback of this owner are waited for, except this thread, so a callback
    // that drops its own owner's actions does not wait on itself.
    m_ended.wait(lock, [&] { return !runsFor(owner); });
}

size_t ActionManager::pending() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_actions.size();
}

void ActionManager::waitAndRun(const std::shared_ptr<ActionContext>& context, uint64_t deadline, uint32_t id) {
    bool due = false;
    while (!context->m_stop) {
        CommUtil_Sleep(kStepMs);
        if (m_clock.load()() >= deadline) {
            due = true;
            break;
        }
    }

    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    auto it = m_actions.find(id);
    // Still registered, and not a newer callback that was given the same id.
    const bool mine = it != m_actions.end() && it->second == context;
    // The callback runs with the lock released, so it can call back into the manager and other
    // threads can start or drop actions meanwhile. m_running lets drop_actions see that it is
    // still in progress.
    if (due && mine && !context->m_stop && context->m_action) {
        m_running.push_back(Running{context->m_owner, std::this_thread::get_id()});
        lock.unlock();
        context->m_action();
        lock.lock();
        m_running.erase(std::find_if(m_running.begin(), m_running.end(),
                                     [](const Running& r) { return r.thread == std::this_thread::get_id(); }));
        m_ended.notify_all();
        // The map may have changed while the callback ran, so the iterator is looked up again
        // before the entry is erased.
        it = m_actions.find(id);
    }
    if (it != m_actions.end() && it->second == context) m_actions.erase(it);
}
