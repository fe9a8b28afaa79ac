/*
 * A process-wide registry of named recursive pthread mutexes, reached through the CommUtil_Mutex_*
 * functions. create returns the record already registered under a name and raises its count, or
 * builds and registers a new one; lock and unlock act on the record alone; destroy drops one count
 * and tears the record down when none is left. m_contextMutex guards the name map and every count,
 * so create and destroy may be called from several threads at once.
 */
#include "COSAPI/DeviceIo/CommUtility/CommMutex.h"

#include <sys/select.h>

#include <cstring>
#include <new>
#include <string_view>

#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"

namespace {

// Longest name accepted; the record keeps a copy plus its terminator.
constexpr size_t kMaxNameLen = 4095;

// One per name; its address is the handle given out, so it stays put until its last destroy.
struct CommMutexRecord {
    char name[kMaxNameLen + 1];
    pthread_mutex_t mutex;
    pthread_mutexattr_t attr;
    // Number of holders: one per create call, minus one per destroy.
    uint64_t refCount;
};

// Scoped hold of a mutex, so every return and every exception in create or destroy releases it.
class ContextLock {
public:
    explicit ContextLock(pthread_mutex_t* m) : m_m(m) { pthread_mutex_lock(m_m); }
    ~ContextLock() { pthread_mutex_unlock(m_m); }
    ContextLock(const ContextLock&) = delete;
    ContextLock& operator=(const ContextLock&) = delete;

private:
    pthread_mutex_t* m_m;
};

}  // namespace

CommMutex* CommMutex::m_instance = nullptr;
pthread_mutex_t CommMutex::m_contextMutex = PTHREAD_MUTEX_INITIALIZER;

CommMutex* CommMutex::getInstance() {
    // Thread-safe first use; built in static storage so that it needs no
    // allocation that could fail, and never destroyed (see the header).
    alignas(CommMutex) static unsigned char storage[sizeof(CommMutex)];
    static CommMutex* const instance = [] {
        m_instance = new (storage) CommMutex();
        return m_instance;
    }();
    return instance;
}

uint32_t CommMutex::create(const char* name, void** handle) {
    if (name == nullptr || handle == nullptr) return CommUtilRet::ARGUMENTBAD;
    // strnlen stops one past the limit, so an over-long name is refused without scanning all of
    // it: a 4096-character name gives 4096 and ARGUMENTBAD.
    size_t len = strnlen(name, kMaxNameLen + 1);
    if (len > kMaxNameLen) return CommUtilRet::ARGUMENTBAD;

    ContextLock guard(&m_contextMutex);
    // Building the key or inserting into the map may throw bad_alloc; the outer handler returns
    // HOST_MEMORY, and the record built in this call is always released first.
    try {
        std::string key(name, len);
        auto it = m_names.find(key);
        if (it != m_names.end()) {
            // A second create of the same name gives the same handle, and each call needs its own
            // destroy.
            static_cast<CommMutexRecord*>(it->second)->refCount++;
            *handle = it->second;
            return CommUtilRet::OK;
        }

        CommMutexRecord* rec = new (std::nothrow) CommMutexRecord();
        if (rec == nullptr) return CommUtilRet::HOST_MEMORY;
        if (pthread_mutexattr_init(&rec->attr) != 0) {
            delete rec;
            return CommUtilRet::MUTEX_CREATE_FAIL;
        }
        // Recursive, so a thread holding the lock may take it again, but each lock needs a
        // matching unlock before another thread gets it.
        if (pthread_mutexattr_setpshared(&rec->attr, PTHREAD_PROCESS_SHARED) != 0 ||
            pthread_mutexattr_settype(&rec->attr, PTHREAD_MUTEX_RECURSIVE) != 0 ||
            pthread_mutex_init(&rec->mutex, &rec->attr) != 0) {
            pthread_mutexattr_destroy(&rec->attr);
            delete rec;
            return CommUtilRet::MUTEX_CREATE_FAIL;
        }
        memcpy(rec->name, name, len);
        rec->name[len] = '\0';
        rec->refCount = 1;
        try {
            // key is moved into the map only here, after the record is complete, so a throw leaves
            // nothing half registered.
            m_names.emplace(std::move(key), rec);
        } catch (...) {
            pthread_mutex_destroy(&rec->mutex);
            pthread_mutexattr_destroy(&rec->attr);
            delete rec;
            return CommUtilRet::HOST_MEMORY;
        }
        *handle = rec;
        return CommUtilRet::OK;
    } catch (...) {
        return CommUtilRet::HOST_MEMORY;
    }
}

uint32_t CommMutex::lock(void* handle) {
    if (handle == nullptr) return CommUtilRet::ARGUMENTBAD;
    auto* rec = static_cast<CommMutexRecord*>(handle);
    // No context lock here: the handle must stay valid until its matching destroy.
    return pthread_mutex_lock(&rec->mutex) == 0 ? CommUtilRet::OK : CommUtilRet::MUTEX_LOCK_FAIL;
}

uint32_t CommMutex::unlock(void* handle) {
    if (handle == nullptr) return CommUtilRet::ARGUMENTBAD;
    auto* rec = static_cast<CommMutexRecord*>(handle);
    return pthread_mutex_unlock(&rec->mutex) == 0 ? CommUtilRet::OK : CommUtilRet::MUTEX_UNLOCK_FAIL;
}

uint32_t CommMutex::destroy(void* handle) {
    if (handle == nullptr) return CommUtilRet::ARGUMENTBAD;
    auto* rec = static_cast<CommMutexRecord*>(handle);

    ContextLock guard(&m_contextMutex);
    // A record left at count 0 by a refused destroy skips the decrement and goes straight to the
    // teardown retry.
    if (rec->refCount > 0) {
        rec->refCount--;
        if (rec->refCount > 0) return CommUtilRet::OK;
    }
    // Last holder gone. The mutex goes first: a mutex still locked refuses,
    // and the record then stays registered, whole, with count 0 for a retry.
    if (pthread_mutex_destroy(&rec->mutex) != 0) return CommUtilRet::MUTEX_DESTROY_FAIL;
    pthread_mutexattr_destroy(&rec->attr);

    // Looked up by its stored name without allocating, and erased only if the entry still points
    // at this record.
    auto it = m_names.find(std::string_view(rec->name));
    if (it != m_names.end() && it->second == rec) m_names.erase(it);
    delete rec;
    return CommUtilRet::OK;
}

uint32_t CommMutex::sleep(int milliseconds) {
    return CommUtil_Sleep(milliseconds);
}

uint64_t CommMutex::getTickCount() {
    return CommUtil_GetTickCount();
}

uint32_t CommMutex::sleepBusy(uint32_t microseconds) {
    if (microseconds == 0) return 0;
    struct timeval tv;
    tv.tv_sec = microseconds / 1000000;
    tv.tv_usec = microseconds % 1000000;
    // select with no descriptors serves as a microsecond timer: 1500000 becomes 1 s and 500000 us.
    // A signal ends the wait early, and the result is 0 either way.
    select(0, nullptr, nullptr, nullptr, &tv);
    return 0;
}

uint32_t CommUtil_Mutex_Init(const char* name, void** handle) {
    // Each wrapper forwards to the one registry that getInstance returns.
    CommMutex* m = CommMutex::getInstance();
    if (m == nullptr) return CommUtilRet::HOST_MEMORY;
    return m->create(name, handle);
}

uint32_t CommUtil_Mutex_Lock(void* handle) {
    CommMutex* m = CommMutex::getInstance();
    if (m == nullptr) return CommUtilRet::HOST_MEMORY;
    return m->lock(handle);
}

uint32_t CommUtil_Mutex_Unlock(void* handle) {
    CommMutex* m = CommMutex::getInstance();
    if (m == nullptr) return CommUtilRet::HOST_MEMORY;
    return m->unlock(handle);
}

uint32_t CommUtil_Mutex_Destroy(void* handle) {
    CommMutex* m = CommMutex::getInstance();
    if (m == nullptr) return CommUtilRet::HOST_MEMORY;
    return m->destroy(handle);
}
