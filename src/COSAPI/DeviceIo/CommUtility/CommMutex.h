// Named recursive mutexes: one registry per process, keyed by name, so that
// every holder of one name shares one lock.
#pragma once

#include <pthread.h>

#include <cstdint>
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

    std::map<std::string, void*> m_names;  // name -> record handle

    static CommMutex* m_instance;
    static pthread_mutex_t m_contextMutex;  // guards m_names
};
