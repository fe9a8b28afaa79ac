/*
 * Gives tests a real libbiometric database that exists only in their private mount namespace.
 * MakePrivateDir covers or creates the framework's folders on tmpfs, and SetUpFrameworkDatabase
 * lets the framework create and check its database there. RunWithFrameworkDatabase does that setup
 * before running a test body. Other helpers make the database unusable, build a calloc'd driver
 * record, read and store entries through the framework's storage calls, and wrap its base64
 * functions.
 */
#include "framework_db.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "namespace_util.h"
#include "temp_dir.h"

#if defined(__SANITIZE_ADDRESS__)
// Defined when AddressSanitizer is on, through either GCC's macro or clang's feature check; its
// leak checker supplies the __lsan calls used below.
#define QV_HAVE_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_HAVE_LSAN 1
#endif
#endif
#ifdef QV_HAVE_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace qvtest {

const char* const kFrameworkDbDir = "/var/lib/biometric-auth";
const char* const kFrameworkConfigDir = "/etc/biometric-auth";
const char* const kFrameworkDbPath = DB_PATH;

namespace {

// Appends strerror(errno), so it must run right after the failing call, before anything else can
// change errno; a null why is allowed.
void setDbWhy(std::string* why, const std::string& text) {
    if (why) *why = text + ": " + std::strerror(errno);
}

bool isDir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// For example, "/var/lib/biometric-auth" gives "/var/lib", "/etc" gives "/", and a name with no
// slash gives ".".
std::string parentOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Makes parent writable in this namespace only: an overlay whose upper layer
// lives on a tmpfs that is detached again once the overlay holds it.
bool overlayParent(const std::string& parent, std::string* why) {
    // Named after the test process (the parent of the namespace child), so a
    // test can count its own scratch folders while other tests run.
    std::string name = "/tmp/qvtest-overlay-" + std::to_string(getppid()) + "-XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy
    // of the template.
    std::vector<char> scratchBuf(name.begin(), name.end());
    scratchBuf.push_back('\0');
    char* scratch = scratchBuf.data();
    if (mkdtemp(scratch) == nullptr) {
        setDbWhy(why, "mkdtemp");
        return false;
    }
    // The upper and work folders go on a tmpfs, so the overlay never writes to the machine's /tmp;
    // overlayfs also needs both of them on one file system.
    bool ok = MountTmpfsOver(scratch, why);
    std::string upper = std::string(scratch) + "/upper";
    std::string work = std::string(scratch) + "/work";
    if (ok && (mkdir(upper.c_str(), 0755) != 0 || mkdir(work.c_str(), 0755) != 0)) {
        setDbWhy(why, "mkdir in " + std::string(scratch));
        ok = false;
    }
    if (ok) {
        std::string options = "lowerdir=" + parent + ",upperdir=" + upper + ",workdir=" + work;
        if (mount("overlay", parent.c_str(), "overlay", 0, options.c_str()) != 0) {
            setDbWhy(why, "mount overlay over " + parent);
            ok = false;
        }
    }
    // This runs on both success and failure. The lazy unmount takes the scratch tmpfs out of the
    // tree while a mounted overlay keeps using it, and rmdir then removes the empty mkdtemp
    // folder.
    umount2(scratch, MNT_DETACH);
    rmdir(scratch);
    return ok;
}

}  // namespace

bool MakePrivateDir(const std::string& path, std::string* why) {
    // An existing folder just gets a tmpfs. A missing one needs its parent to exist, since no
    // parents are created: for example, a missing /etc/biometric-auth puts an overlay over /etc
    // and is then made inside it.
    if (!isDir(path)) {
        std::string parent = parentOf(path);
        if (!isDir(parent)) {
            errno = ENOENT;
            setDbWhy(why, "missing parent folder " + parent);
            return false;
        }
        if (!overlayParent(parent, why)) return false;
        if (mkdir(path.c_str(), 0755) != 0) {
            setDbWhy(why, "mkdir " + path);
            return false;
        }
    }
    return MountTmpfsOver(path, why);
}

bool SetUpFrameworkDatabase(std::string* why) {
    // Both folders must be private before connecting, because the first connection creates the
    // database under kFrameworkDbDir.
    if (!MakePrivateDir(kFrameworkDbDir, why) || !MakePrivateDir(kFrameworkConfigDir, why)) return false;
    sqlite3* db = bio_sto_connect_db();
    if (db == nullptr) {
        if (why) *why = "bio_sto_connect_db failed";
        return false;
    }
    int format = bio_sto_check_and_upgrade_db_format(db);
    // The handle is released before the answer is checked, so both paths free it; only 0 is
    // accepted.
    bio_sto_disconnect_db(db);
    if (format != 0) {
        if (why) *why = "bio_sto_check_and_upgrade_db_format answered " + std::to_string(format);
        return false;
    }
    if (access(kFrameworkDbPath, R_OK | W_OK) != 0) {
        setDbWhy(why, std::string("no database at ") + kFrameworkDbPath);
        return false;
    }
    return true;
}

bool MakeFrameworkDatabaseUnavailable(std::string* why) {
    // Stacks a read-only tmpfs with mode 0555 over the folder, which hides the database file and
    // stops a new one from being created there.
    if (mount("tmpfs", kFrameworkDbDir, "tmpfs", MS_RDONLY, "mode=0555") != 0) {
        setDbWhy(why, std::string("mount read-only tmpfs over ") + kFrameworkDbDir);
        return false;
    }
    return true;
}

UnreadableFrameworkDatabase::UnreadableFrameworkDatabase(Kind kind) {
    if (kind == Locked) {
        // BEGIN EXCLUSIVE takes the write lock at once and keeps it until the destructor's COMMIT.
        m_ok = sqlite3_open(kFrameworkDbPath, &m_lock) == SQLITE_OK &&
               sqlite3_exec(m_lock, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr) == SQLITE_OK;
        return;
    }
    // The saved text is what the destructor writes back. An empty read counts as failure: nothing
    // is written, and nothing is restored later.
    m_saved = ReadTextFile(kFrameworkDbPath);
    std::string garbage(8192, '\0');
    // The bytes are (i * 7 + 1) modulo 256, so byte 0 is 1, byte 1 is 8 and byte 37 is 4; the file
    // therefore cannot begin with SQLite's header string.
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 7 + 1);
    m_ok = !m_saved.empty() && WriteTextFile(kFrameworkDbPath, garbage);
}

UnreadableFrameworkDatabase::~UnreadableFrameworkDatabase() {
    // Only Locked sets m_lock and only Damaged fills m_saved, so at most one branch has work to
    // do.
    if (m_lock != nullptr) {
        sqlite3_exec(m_lock, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(m_lock);
    } else if (!m_saved.empty()) {
        EXPECT_TRUE(WriteTextFile(kFrameworkDbPath, m_saved)) << "database not restored";
    }
}

FrameworkOpenLeakIgnored::FrameworkOpenLeakIgnored() {
#ifdef QV_HAVE_LSAN
    // Leak checking stays off for this thread until the matching __lsan_enable in the destructor;
    // without the sanitizer, both calls are empty.
    __lsan_disable();
#endif
}

FrameworkOpenLeakIgnored::~FrameworkOpenLeakIgnored() {
#ifdef QV_HAVE_LSAN
    __lsan_enable();
#endif
}

bool RunWithFrameworkDatabase(const std::function<void()>& fn, std::string* why) {
    return RunInPrivateMountNamespace(
        [&fn]() {
            std::string setupWhy;
            // A setup failure is recorded as a test failure inside the child, and fn is not run.
            if (!SetUpFrameworkDatabase(&setupWhy)) {
                ADD_FAILURE() << "framework database: " << setupWhy;
                return;
            }
            fn();
#ifdef QV_HAVE_LSAN
            // The child ends with _exit, which skips the exit-time leak check.
            if (__lsan_do_recoverable_leak_check() != 0) ADD_FAILURE() << "memory leaked (see the report above)";
#endif
        },
        why);
}

// calloc zeroes every field the constructor leaves unset, dev_priv included; the destructor frees
// with free to match.
FrameworkDriverRecord::FrameworkDriverRecord(const char* device_name, const char* full_name)
    : m_dev(static_cast<bio_dev*>(calloc(1, sizeof(bio_dev)))) {
    // Allocated the C way, as the framework does: the record has a const member.
    if (m_dev == nullptr) throw std::bad_alloc();
    m_dev->device_name = strdup(device_name);
    m_dev->full_name = strdup(full_name);
    m_dev->drv_api_version = {0, 10, 2};
    m_dev->enable = 1;
    m_dev->bioinfo.biotype = BioT_FingerPrint;
    m_dev->bioinfo.stotype = StoT_Device;
    m_dev->bioinfo.eigtype = EigT_Eigenvalue;
    m_dev->bioinfo.vertype = VerT_Hardware;
    m_dev->bioinfo.idtype = IdT_Hardware;
    m_dev->bioinfo.bustype = BusT_Serial;
}

FrameworkDriverRecord::~FrameworkDriverRecord() {
    free(m_dev->device_name);
    free(m_dev->full_name);
    free(m_dev);
}

void PrintTo(const RecordStatus& s, std::ostream* os) {
    *os << "(status " << s.status << ", result " << s.result << ", notify " << s.notify << ")";
}

RecordStatus ReadRecordStatus(bio_dev* record) {
    return {bio_get_dev_status(record), bio_get_ops_result(record), bio_get_notify_mid(record)};
}

int UnusedUid(int from) {
    int uid = from;
    while (getpwuid(static_cast<uid_t>(uid)) != nullptr) ++uid;
    return uid;
}

std::string LoginName(int uid) {
    struct passwd* pw = getpwuid(static_cast<uid_t>(uid));
    // pw_name is copied into the string at once, because the next getpwuid call may overwrite the
    // result.
    return pw != nullptr ? pw->pw_name : "";
}

std::vector<StoredEntry> ReadStoredEntries(const bio_dev* record, int uid) {
    std::vector<StoredEntry> out;
    sqlite3* db = bio_sto_connect_db();
    if (db == nullptr) return out;
    feature_info* list = bio_sto_get_feature_info(db, uid, record->bioinfo.biotype, record->device_name, 0, -1);
    // Walks the framework's linked list, turning null names and null sample data into empty
    // strings; the list is freed before the connection is closed.
    for (feature_info* info = list; info != nullptr; info = info->next) {
        StoredEntry entry;
        entry.uid = info->uid;
        entry.index = info->index;
        entry.index_name = info->index_name ? info->index_name : "";
        for (feature_sample* s = info->sample; s != nullptr; s = s->next)
            entry.samples.push_back(s->data ? s->data : "");
        out.push_back(entry);
    }
    bio_sto_free_feature_info_list(list);
    bio_sto_disconnect_db(db);
    return out;
}

bool StoreRawEntry(const bio_dev* record, int uid, int index, const std::string& index_name,
                   const std::vector<std::string>& samples) {
    feature_info* info = bio_sto_new_feature_info(uid, record->bioinfo.biotype, record->device_name, index,
                                                  const_cast<char*>(index_name.c_str()));
    if (info == nullptr) return false;
    // tail always points at the next link to fill, so samples are appended in order and numbered
    // 1, 2, 3 and so on. A sample that cannot be made ends the chain, and the entry is stored with
    // the samples before it.
    feature_sample** tail = &info->sample;
    int no = 1;
    for (const std::string& text : samples) {
        *tail = bio_sto_new_feature_sample(no++, const_cast<char*>(text.c_str()));
        if (*tail == nullptr) break;
        tail = &(*tail)->next;
    }
    bool ok = false;
    sqlite3* db = bio_sto_connect_db();
    if (db != nullptr) {
        ok = bio_sto_set_feature_info(db, info) == 0;
        bio_sto_disconnect_db(db);
    }
    bio_sto_free_feature_info(info);
    return ok;
}

std::string FrameworkBase64Encode(const std::vector<unsigned char>& bytes) {
    // The buffer has four characters per whole group of three bytes, plus five. For example, 3
    // bytes give 9 characters of room and 4 encoded characters, and 5 bytes give 9 and 8. The
    // string is cut to the encoder's answer, and is empty if that answer is not positive.
    std::string text(bytes.size() / 3 * 4 + 5, '\0');
    std::vector<unsigned char> copy(bytes);
    int n = bio_base64_encode(copy.data(), &text[0], static_cast<int>(copy.size()));
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

std::vector<unsigned char> FrameworkBase64Decode(const std::string& text) {
    // The framework's decoder reads whole groups of four characters.
    if (text.empty() || text.size() % 4 != 0) return {};
    // text.size() bytes is more than enough room, since each group of four characters decodes to
    // at most three bytes; the result is cut to the decoder's count.
    std::vector<unsigned char> bytes(text.size());
    std::string copy(text);
    int n = bio_base64_decode(&copy[0], bytes.data());
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
}

}  // namespace qvtest
