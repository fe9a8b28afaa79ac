// Named recursive mutexes: one registry per process, keyed by name, so that
// every holder of one name shares one lock.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

class CommMutex {
public:
    // Created on first use and never destroyed: handles stay valid for the
    // whole life of the process, exit-time code included.
    static CommMutex* getInstance();

    uint32_t create(const char* name, void** handle);
    uint32_t lock(void* handle);
    uint32_t unlock(void* handle);
    uint32_t destroy(void* handle);

    uint32_t sleep(int milliseconds);
    uint64_t getTickCount();
    uint32_t sleepBusy(uint32_t microseconds);

    CommMutex(const CommMutex&) = delete;
    CommMutex& operator=(const CommMutex&) = delete;

private:
    CommMutex() = default;

    // name -> record handle; looked up without copying the name, so that a
    // destroy needs no memory
    std::map<std::string, void*, std::less<>> m_names;

    static CommMutex* m_instance;
    static pthread_mutex_t m_contextMutex;  // guards m_names
};
