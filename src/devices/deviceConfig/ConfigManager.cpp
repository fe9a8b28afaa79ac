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
#include "tevor_util.h"

namespace {

// Far above any real configuration; guards the allocation of the read buffer.
constexpr off_t kMaxConfigSize = 16 * 1024 * 1024;
constexpr mode_t kNewFileMode = 0644;

std::string g_path = DEV_CONFIG_FILE_PATH;

bool writeAll(int fd, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The file a rewrite replaces: the target of a symbolic link, else the path.
std::string rewriteTarget(const std::string& path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr) return resolved;
    return path;
}

void syncFolder(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    if (fsync(fd) != 0) TEVOR_LOG("fsync of %s failed: %s", folder.c_str(), strerror(errno));
    close(fd);
}

}  // namespace

void ConfigManager_SetFilePath(const char* path) { g_path = path ? path : DEV_CONFIG_FILE_PATH; }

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
    if (force != 0) {
        delete m_config;
        m_config = nullptr;
    }
    if (m_config == nullptr) rc = load();
    TEVOR_LEAVE(rc);
    return rc;
}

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
        fd = open(g_path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            rc = COSRet::FILE_NOT_FOUND;
            break;
        }
        if (st.st_size < 0 || st.st_size > kMaxConfigSize) {
            rc = COSRet::IN_DATA_INVALID;
            break;
        }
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
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                rc = COSRet::FILE_NOT_FOUND;
                break;
            }
            if (n == 0) break;
            done += static_cast<size_t>(n);
        }
        buffer[done] = '\0';
    } while (false);
    if (fd >= 0) close(fd);
    TEVOR_LEAVE(rc);
    return rc;
}

uint32_t ConfigManager::writeFile(const char* text) {
    TEVOR_ENTER();
    uint32_t rc = COSRet::OK;
    std::string temp;
    int fd = -1;
    try {
        do {
            if (text == nullptr) {
                rc = COSRet::ARGUMENTBAD;
                break;
            }
            const std::string target = rewriteTarget(g_path);
            const size_t slash = target.find_last_of('/');
            const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
            const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);

            struct stat st;
            const bool exists = stat(target.c_str(), &st) == 0;
            if (exists && !S_ISREG(st.st_mode)) {
                rc = COSRet::FILE_NOT_FOUND;
                break;
            }

            std::vector<char> pattern;
            const std::string prefix = folder + "/." + name + ".XXXXXX";
            pattern.assign(prefix.begin(), prefix.end());
            pattern.push_back('\0');
            fd = mkostemp(pattern.data(), O_CLOEXEC);
            if (fd < 0) {
                TEVOR_LOG("cannot create a temporary file in %s: %s", folder.c_str(), strerror(errno));
                rc = COSRet::FILE_NOT_FOUND;
                break;
            }
            temp = pattern.data();

            const mode_t mode = exists ? (st.st_mode & 07777) : kNewFileMode;
            if (exists && (st.st_uid != geteuid() || st.st_gid != getegid()) && fchown(fd, st.st_uid, st.st_gid) != 0)
                TEVOR_LOG("cannot keep the owner of %s: %s", target.c_str(), strerror(errno));
            if (fchmod(fd, mode) != 0 || !writeAll(fd, text, strlen(text)) || fsync(fd) != 0) {
                TEVOR_LOG("cannot write %s: %s", temp.c_str(), strerror(errno));
                rc = COSRet::FILE_NOT_FOUND;
                break;
            }
            int closed = close(fd);
            fd = -1;
            if (closed != 0 || rename(temp.c_str(), target.c_str()) != 0) {
                TEVOR_LOG("cannot replace %s: %s", target.c_str(), strerror(errno));
                rc = COSRet::FILE_NOT_FOUND;
                break;
            }
            temp.clear();
            syncFolder(folder);
        } while (false);
    } catch (const std::bad_alloc&) {
        rc = COSRet::HOST_MEMORY;
    }
    if (fd >= 0) close(fd);
    if (!temp.empty()) unlink(temp.c_str());
    TEVOR_LEAVE(rc);
    return rc;
}
