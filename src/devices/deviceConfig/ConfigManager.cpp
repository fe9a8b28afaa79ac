/*
 * Keeps one process-wide parsed configuration, created by getInstance on first call and deleted,
 * with the configuration it holds, by the static _GarbageCollector object when statics are
 * destroyed. getCurConfig and loadConfig fill it through load, which calls readFile twice and
 * hands the text to DevConfigAll::parseJson. A failed load leaves no configuration held, so the
 * next request tries the file again. storeConfig serialises the held configuration, and writeFile
 * replaces the file through tevor_replace_file. Every read and write uses g_path, which
 * ConfigManager_SetFilePath can redirect.
 */
#include "devices/deviceConfig/ConfigManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "devices/deviceConfig/ConfigManager_internal.h"
#include "devices/file_replace.h"
#include "tevor_util.h"

namespace {

// Far above any real configuration; guards the allocation of the read buffer.
constexpr off_t kMaxConfigSize = 16 * 1024 * 1024;
// Permission bits handed to tevor_replace_file as the first field of its mode.
constexpr mode_t kNewFileMode = 0644;

// Changed only by ConfigManager_SetFilePath; a null path there restores this installed path.
std::string g_path = DEV_CONFIG_FILE_PATH;

// The file a rewrite replaces: the target of a symbolic link, else the path.
std::string rewriteTarget(const std::string& path) {
    // Resolving first means a symbolic link stays in place and its target is rewritten. When
    // resolution fails, for instance because the file does not exist yet, the path is used as
    // given.
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr) return resolved;
    return path;
}

}  // namespace

void ConfigManager_SetFilePath(const char* path) {
    g_path = path ? path : DEV_CONFIG_FILE_PATH;
}

// Stays null until getInstance; if the nothrow allocation fails, getInstance returns null and a
// later call tries again.
ConfigManager* ConfigManager::m_instance = nullptr;
ConfigManager::_GarbageCollector ConfigManager::m_gc;

ConfigManager::_GarbageCollector::~_GarbageCollector() {
    delete ConfigManager::m_instance;
    ConfigManager::m_instance = nullptr;
}

ConfigManager::ConfigManager() : m_config(nullptr) {}

ConfigManager::~ConfigManager() {
    delete m_config;
    m_config = nullptr;
}

ConfigManager* ConfigManager::getInstance() {
    // First use is ops_configure, before the framework runs operations on other threads.
    if (m_instance == nullptr) m_instance = new (std::nothrow) ConfigManager();
    return m_instance;
}

uint32_t ConfigManager::getCurConfig(DevConfigAll** out) {
    if (out == nullptr) return COSRet::ARGUMENTBAD;
    // Loads lazily; after a failed load m_config is still null, so each later call retries the
    // file.
    if (m_config == nullptr) {
        uint32_t rc = load();
        if (rc != COSRet::OK) return rc;
    }
    *out = m_config;
    return COSRet::OK;
}

uint32_t ConfigManager::loadConfig(unsigned char force) {
    TEVOR_ENTER();
    uint32_t rc = COSRet::OK;
    // Dropping first makes load run even when a configuration is held; if that reload fails, none
    // is held afterwards.
    if (force != 0) {
        delete m_config;
        m_config = nullptr;
    }
    if (m_config == nullptr) rc = load();
    TEVOR_LEAVE(rc);
    return rc;
}

// The first readFile asks only for the size plus one; the second fills a buffer of exactly that
// length. A file that grew between the two calls gets BUFFER_TOO_SMALL, and the load fails.
uint32_t ConfigManager::load() {
    unsigned long length = 0;
    uint32_t rc = readFile(nullptr, &length);
    if (rc != COSRet::OK) return rc;
    try {
        std::vector<char> buffer(length);
        rc = readFile(buffer.data(), &length);
        if (rc != COSRet::OK) return rc;
        m_config = new DevConfigAll();
        rc = m_config->parseJson(buffer.data());
    } catch (const std::bad_alloc&) {
        rc = COSRet::HOST_MEMORY;
    }
    // On any failure, including bad_alloc from new or the vector, the half-filled configuration is
    // dropped so nothing partial stays held.
    if (rc == COSRet::OK) {
        TEVOR_LOG("readed config: %s", m_config->getJSON().c_str());
    } else {
        delete m_config;
        m_config = nullptr;
    }
    return rc;
}

uint32_t ConfigManager::storeConfig() {
    TEVOR_ENTER();
    uint32_t rc;
    if (m_config == nullptr) {
        TEVOR_LOG("device config not inited");
        rc = COSRet::IN_DATA_INVALID;
    } else {
        try {
            const std::string text = m_config->getJSON();
            rc = writeFile(text.c_str());
            if (rc == COSRet::OK) TEVOR_LOG("written config: %s", text.c_str());
        } catch (const std::bad_alloc&) {
            rc = COSRet::HOST_MEMORY;
        }
    }
    TEVOR_LEAVE(rc);
    return rc;
}

uint32_t ConfigManager::readFile(char* buffer, unsigned long* length) {
    TEVOR_ENTER();
    uint32_t rc = COSRet::OK;
    int fd = -1;
    do {
        if (length == nullptr) {
            rc = COSRet::ARGUMENTBAD;
            break;
        }
        // Opened without blocking: a FIFO or device in its place is refused, not waited on.
        fd = open(g_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            rc = COSRet::FILE_NOT_FOUND;
            break;
        }
        // The cap is checked before any buffer is sized from st_size.
        if (st.st_size < 0 || st.st_size > kMaxConfigSize) {
            rc = COSRet::IN_DATA_INVALID;
            break;
        }
        // One byte more than the file for the terminating zero; e.g. a 100-byte file asks for 101.
        const unsigned long need = static_cast<unsigned long>(st.st_size) + 1;
        if (buffer == nullptr) {
            *length = need;
            break;
        }
        if (*length < need) {
            *length = need;
            rc = COSRet::BUFFER_TOO_SMALL;
            break;
        }
        // A file that shrank since its size was taken ends where the data ends.
        size_t done = 0;
        const size_t size = need - 1;
        while (done < size) {
            ssize_t n = read(fd, buffer + done, size - done);
            // An interrupted read is retried. Any other error stops the loop with FILE_NOT_FOUND,
            // and the text read so far is still terminated below.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                rc = COSRet::FILE_NOT_FOUND;
                break;
            }
            if (n == 0) break;
            done += static_cast<size_t>(n);
        }
        // done never exceeds need - 1, and *length is at least need, so the zero always lands
        // inside the buffer.
        buffer[done] = '\0';
    } while (false);
    if (fd >= 0) close(fd);
    TEVOR_LEAVE(rc);
    return rc;
}

uint32_t ConfigManager::writeFile(const char* text) {
    TEVOR_ENTER();
    uint32_t rc;
    if (text == nullptr) {
        rc = COSRet::ARGUMENTBAD;
    } else {
        // bad_alloc from building the resolved path string is answered as HOST_MEMORY.
        try {
            const FileReplaceMode how{kNewFileMode, true, true, true};
            rc = tevor_replace_file(rewriteTarget(g_path), text, strlen(text), how);
        } catch (const std::bad_alloc&) {
            rc = COSRet::HOST_MEMORY;
        }
    }
    TEVOR_LEAVE(rc);
    return rc;
}
