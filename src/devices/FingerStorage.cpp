/*
 * Keeps finger records as files in one folder per user under a settable root. Each file holds one
 * fixed-size _qx_store_data record and is named by a decimal number. storeFinger writes a new file
 * at the smallest free number, through a temporary file that is renamed into place. readFingers
 * returns the records in numeric order, deleteFingers and renameFinger walk the folder matching
 * records, and reorderFinger closes gaps in the numbering. getValidRecords and getValidStores
 * compare the stored records with the device's list and delete stored records the device lacks,
 * when the caller's filter accepts them. Files that are malformed, linked or not regular are
 * skipped on reading.
 */
#include "devices/FingerStorage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "devices/FingerStorage_internal.h"
#include "devices/file_replace.h"
#include "tevor_util.h"

namespace {

// The longest path accepted for a user folder with its file name room, and for each folder removed
// by rmdir.
constexpr size_t kMaxPath = 4095;
// Room left in a path for a record number and a temporary suffix.
constexpr size_t kFileNameRoom = 40;
constexpr size_t kMaxUserText = NAME_MAX;
// The comparison with the device sees only the first this many records the device lists.
constexpr unsigned long kDeviceListCount = 100;
constexpr mode_t kDirMode = 0755;
// Record files may hold templates: readable by their owner only.
constexpr mode_t kNewFileMode = 0600;

// FingerStorage_SetRoot gives this a trailing '/', and userDir appends the user's name directly.
std::string g_root = FINGER_STORAGE_ROOT;

// The number orders and allocates files; the name is kept because different names such as "01" and
// "1" give the same number.
struct RecordFile {
    unsigned long number;
    std::string name;
};

// The user's folder (root + user + "/"), or ARGUMENTBAD when the user text is
// not one plain path component or the path would be too long.
uint32_t userDir(const char* user, std::string* dir) {
    // strnlen stops one past the limit, so an overlong name is found without reading all of it.
    if (user == nullptr) return COSRet::ARGUMENTBAD;
    const size_t len = strnlen(user, kMaxUserText + 1);
    if (len == 0 || len > kMaxUserText || std::strcmp(user, ".") == 0 || std::strcmp(user, "..") == 0 ||
        std::strchr(user, '/') != nullptr) {
        TEVOR_LOG("refusing user text as a folder name");
        return COSRet::ARGUMENTBAD;
    }
    // Example: a root of 100 characters and a user of 20 characters need 100 + 20 + 1 + 40 = 161,
    // which is well under 4095.
    if (g_root.size() + len + 1 + kFileNameRoom > kMaxPath) return COSRet::ARGUMENTBAD;
    *dir = g_root + user + "/";
    return COSRet::OK;
}

// Adds a '/' only when dir lacks one, since rmdir also receives folders given without a trailing
// slash.
std::string joinPath(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// A record file name: digits only, of a number that fits.
bool recordNumber(const char* name, unsigned long* number) {
    // The empty name is refused here because validateRecordFileName accepts it. Digits are folded
    // in with an overflow check, so a number above ULONG_MAX makes the name no record file.
    if (name[0] == '\0' || FingerStorage::validateRecordFileName(name) != COSRet::OK) return false;
    unsigned long value = 0;
    for (const char* p = name; *p != '\0'; ++p) {
        const unsigned long digit = static_cast<unsigned long>(*p - '0');
        if (value > (ULONG_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    *number = value;
    return true;
}

// The record files of a folder in folder order; false when it cannot be opened.
bool listRecordFiles(const std::string& dir, std::vector<RecordFile>* files) {
    // Entries are kept only when their names are all digits, which also drops "." and "..". A
    // subfolder with a digit name is listed as well and is later rejected by read_file.
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return false;
    while (struct dirent* entry = readdir(d)) {
        unsigned long number = 0;
        if (recordNumber(entry->d_name, &number)) files->push_back(RecordFile{number, entry->d_name});
    }
    closedir(d);
    return true;
}

// Lengths and COS versions are stored in host byte order; memcpy reads them from unaligned byte
// fields.
uint32_t getHost32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

void putHost32(unsigned char* p, uint32_t v) {
    std::memcpy(p, &v, sizeof(v));
}

// A record whose fields can be used: a known kind, a length that fits the
// data field and a terminated name.
bool wellFormed(const _qx_store_data& data) {
    // An index record must hold exactly 4 bytes, and a template between 1 and QX_STORE_DATA_LEN
    // bytes. Any other data_type makes the record malformed.
    const uint32_t len = getHost32(data.data_len);
    if (data.data_type == COSAPI_FPDATA_INDEX) {
        if (len != 4) return false;
    } else if (data.data_type == COSAPI_FPDATA_DATA) {
        if (len == 0 || len > QX_STORE_DATA_LEN) return false;
    } else {
        return false;
    }
    // The name must end within its field, so string functions on it stay inside the record.
    return std::memchr(data.name, '\0', sizeof(data.name)) != nullptr;
}

namespace internal {

// Ascending order of record file numbers.
int compare_index(unsigned long a, unsigned long b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Writes the record to a temporary file in the same folder, flushes it and
// renames it over path, so a failed write leaves the old file whole. With
// replace false an existing path is never replaced.
uint32_t write_file(const std::string& path, const _qx_store_data* data, bool replace) {
    if (data == nullptr) return COSRet::ARGUMENTBAD;
    const FileReplaceMode how{kNewFileMode, replace, false, false};
    return tevor_replace_file(path, data, sizeof(*data), how);
}

// Reads one record file. A file that is not a regular file of exactly one
// well-formed record answers IN_DATA_INVALID; one that cannot be opened or
// read FILE_NOT_FOUND. The output is zero unless the answer is 0.
uint32_t read_file(const std::string& path, _qx_store_data* out) {
    if (out == nullptr) return COSRet::ARGUMENTBAD;
    std::memset(out, 0, sizeof(*out));
    // With O_NOFOLLOW a link fails with ELOOP, and it is reported as malformed so readers skip it.
    // O_NONBLOCK keeps a FIFO from blocking the open, and the type check below then refuses it.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP ? COSRet::IN_DATA_INVALID : COSRet::FILE_NOT_FOUND;
    uint32_t rc = COSRet::OK;
    struct stat st;
    // Only a regular file of exactly one record's size is read.
    if (fstat(fd, &st) != 0) {
        rc = COSRet::FILE_NOT_FOUND;
    } else if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(sizeof(*out))) {
        rc = COSRet::IN_DATA_INVALID;
    } else {
        unsigned char* p = reinterpret_cast<unsigned char*>(out);
        size_t done = 0;
        // The loop reads until the record is full, retrying after EINTR. A file that ends early
        // counts as malformed.
        while (done < sizeof(*out)) {
            ssize_t n = read(fd, p + done, sizeof(*out) - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                rc = COSRet::FILE_NOT_FOUND;
                break;
            }
            if (n == 0) {
                rc = COSRet::IN_DATA_INVALID;
                break;
            }
            done += static_cast<size_t>(n);
        }
        if (rc == COSRet::OK && !wellFormed(*out)) rc = COSRet::IN_DATA_INVALID;
    }
    close(fd);
    if (rc != COSRet::OK) std::memset(out, 0, sizeof(*out));
    return rc;
}

// Creates each prefix that ends before a '/', then the whole path. Example: "/a/b/" makes "/a",
// then "/a/b", then checks "/a/b/". A folder that already exists, or appears meanwhile (EEXIST),
// counts as made.
uint32_t mkdirs(const char* path) {
    if (path == nullptr) return COSRet::ARGUMENTBAD;
    const std::string whole = path;
    if (whole.size() > kMaxPath) return COSRet::ARGUMENTBAD;
    auto make = [](const std::string& dir) {
        struct stat st;
        if (stat(dir.c_str(), &st) == 0) return true;
        TEVOR_LOG("mkdir %s", dir.c_str());
        return mkdir(dir.c_str(), kDirMode) == 0 || errno == EEXIST;
    };
    // The scan starts at index 1, so the leading '/' of an absolute path is never made a prefix of
    // its own.
    for (size_t i = 1; i < whole.size(); ++i) {
        if (whole[i] == '/' && !make(whole.substr(0, i))) return COSRet::FILE_NOT_FOUND;
    }
    if (!whole.empty() && !make(whole)) return COSRet::FILE_NOT_FOUND;
    return COSRet::OK;
}

// Removes a folder with its regular files and folders. Entries of other
// kinds (links, devices) are left, and the folder with them.
uint32_t rmdir(const char* path) {
    // All entries are collected before anything is removed, so the folder is not changed while it
    // is being read. Subfolders are removed recursively, and the first failure stops the walk with
    // its code.
    if (path == nullptr) return COSRet::ARGUMENTBAD;
    const std::string dir = path;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return COSRet::FILE_NOT_FOUND;
    std::vector<std::pair<std::string, unsigned char>> entries;
    while (struct dirent* entry = readdir(d)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        entries.emplace_back(entry->d_name, entry->d_type);
    }
    closedir(d);
    for (const auto& entry : entries) {
        const std::string child = joinPath(dir, entry.first);
        unsigned char type = entry.second;
        // When the folder does not give the type, lstat decides it. Anything neither regular nor a
        // folder is treated as a link and left.
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (lstat(child.c_str(), &st) != 0) return COSRet::UNKOWN;
            type = S_ISREG(st.st_mode) ? DT_REG : (S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK);
        }
        if (type == DT_REG) {
            if (unlink(child.c_str()) != 0) return COSRet::UNKOWN;
        } else if (type == DT_DIR) {
            if (child.size() > kMaxPath) return COSRet::UNKOWN;
            uint32_t rc = rmdir(child.c_str());
            if (rc != COSRet::OK) return rc;
        }
    }
    // A folder that still holds left entries cannot be removed, and this answers UNKOWN.
    if (::rmdir(dir.c_str()) != 0) return COSRet::UNKOWN;
    return COSRet::OK;
}

}  // namespace internal

void sortRecordFiles(std::vector<RecordFile>* files) {
    // Sorted by number, then by name, so the order is fixed. Example: "2", "01", "1" sort to "01",
    // "1", "2".
    std::sort(files->begin(), files->end(), [](const RecordFile& a, const RecordFile& b) {
        int order = internal::compare_index(a.number, b.number);
        return order != 0 ? order < 0 : a.name < b.name;
    });
}

// Reads a record file; false with *rc = 0 for a file that is skipped.
bool readRecordFile(const std::string& path, _qx_store_data* out, uint32_t* rc) {
    *rc = internal::read_file(path, out);
    // A malformed file is logged and skipped with rc 0. Other read failures return false with
    // their code, and the callers stop on them.
    if (*rc == COSRet::IN_DATA_INVALID) {
        TEVOR_LOG("skipping malformed record file %s", path.c_str());
        *rc = COSRet::OK;
        return false;
    }
    return *rc == COSRet::OK;
}

// Calls visit(path, record, &rc) for each record file of dir in folder order,
// skipping malformed ones, until visit answers false or rc is not 0.
// FILE_NOT_FOUND when the folder cannot be listed.
template <typename Visit>
uint32_t forEachRecord(const std::string& dir, Visit visit) {
    std::vector<RecordFile> files;
    // The path is built as dir + name, which relies on userDir's trailing '/'.
    if (!listRecordFiles(dir, &files)) return COSRet::FILE_NOT_FOUND;
    // One record at a time; it may hold a template.
    SecretVector<_qx_store_data> file(1);
    uint32_t rc = COSRet::OK;
    for (const RecordFile& f : files) {
        const std::string path = dir + f.name;
        // visit may change the record it receives, as renameFinger does before writing it back.
        if (!readRecordFile(path, file.data(), &rc)) {
            if (rc != COSRet::OK) break;
            continue;
        }
        if (!visit(path, file.data(), &rc) || rc != COSRet::OK) break;
    }
    return rc;
}

// This overload is used by getValidRecords and copies the matching device record.
void copyOut(_COSAPI_FPRecord* out, const _COSAPI_FPRecord& device, const _qx_store_data&, uint32_t* rc) {
    *rc = COSAPI_CopyFPRecord(out, &device);
}

// This overload is used by getValidStores and copies the stored record.
void copyOut(_qx_store_data* out, const _COSAPI_FPRecord&, const _qx_store_data& stored, uint32_t* rc) {
    *out = stored;
    *rc = COSRet::OK;
}

// The code of body, or HOST_MEMORY when it runs out of memory.
template <typename Body>
uint32_t guarded(Body body) {
    // Turns running out of memory in strings or vectors into a code, so no exception leaves the
    // storage calls.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return COSRet::HOST_MEMORY;
    }
}

// An operation on the user's folder: ARGUMENTBAD unless argsOk, then the
// folder's check, then body(dir), all guarded.
template <typename Body>
uint32_t inUserDir(const char* user, bool argsOk, Body body) {
    return guarded([&]() -> uint32_t {
        if (!argsOk) return COSRet::ARGUMENTBAD;
        std::string dir;
        const uint32_t rc = userDir(user, &dir);
        return rc != COSRet::OK ? rc : body(dir);
    });
}

// The body of getValidRecords and getValidStores.
template <typename Out>
uint32_t getValid(const char* user, void* device, _COSAPI_FPDataType kind, Out* out, unsigned long* count,
                  FingerStorage::RecordFilter filter, const void* filter_context, const char* name) {
    // Lists the device's records of `kind`, then reads all stored records of the user. Each stored
    // record, with the given name if one is given, is searched in the device list through
    // isSameRecord. A found record is paired for output. One not found is deleted from storage
    // when the filter answers 0 for it. The output follows the size-query rule of readFingers.
    if (filter == nullptr || count == nullptr) return COSRet::ARGUMENTBAD;
    std::string dir;
    uint32_t rc = userDir(user, &dir);
    if (rc != COSRet::OK) return rc;

    _COSAPI_FPRecord* list = nullptr;
    // This also tells the listing how many slots it has.
    uint64_t listed = kDeviceListCount;
    rc = COSAPI_NewFPRecord(kDeviceListCount, &list);
    if (rc != COSRet::OK) return rc;
    try {
        do {
            for (unsigned long i = 0; i < kDeviceListCount; ++i) list[i].type = kind;
            rc = COSAPI_GetFPList(static_cast<_COSAPIContext*>(device), nullptr, list, &listed);
            if (rc != COSRet::OK) break;
            // A device that names more records than fit is cut to the buffer.
            if (listed > kDeviceListCount) listed = kDeviceListCount;

            unsigned long stored = 0;
            // Stored records are counted first and then read. A file added between the two calls
            // makes the second one answer BUFFER_TOO_SMALL, which ends the call.
            rc = FingerStorage::readFingers(user, nullptr, &stored);
            if (rc != COSRet::OK) break;
            if (stored == 0) {
                *count = 0;
                break;
            }
            SecretVector<_qx_store_data> stores(stored);
            rc = FingerStorage::readFingers(user, stores.data(), &stored);
            if (rc != COSRet::OK) break;

            // Pairs of (stored record, device record) that match.
            std::vector<std::pair<unsigned long, unsigned long>> valid;
            for (unsigned long k = 0; k < stored && rc == COSRet::OK; ++k) {
                const _qx_store_data& s = stores[k];
                if (name != nullptr && std::strcmp(s.name, name) != 0) continue;
                unsigned long d = 0;
                // isSameRecord also asks the filter, so a stored record the filter refuses matches
                // no device record.
                while (d < listed && FingerStorage::isSameRecord(&s, &list[d], filter, filter_context) != COSRet::OK)
                    ++d;
                if (d < listed) {
                    valid.emplace_back(k, d);
                } else if (filter(&s, filter_context) == 0) {
                    TEVOR_LOG("delete records that not exists in device");
                    rc = FingerStorage::deleteFingers(user, &s, 1);
                }
            }
            if (rc != COSRet::OK) break;

            // With no output buffer only the number of matches is returned. A buffer smaller than
            // that number gets BUFFER_TOO_SMALL with the needed count.
            if (out == nullptr) {
                *count = valid.size();
                break;
            }
            if (*count < valid.size()) {
                *count = valid.size();
                rc = COSRet::BUFFER_TOO_SMALL;
                break;
            }
            for (size_t i = 0; i < valid.size() && rc == COSRet::OK; ++i)
                copyOut(&out[i], list[valid[i].second], stores[valid[i].first], &rc);
            if (rc == COSRet::OK) *count = valid.size();
        } while (false);
    } catch (const std::bad_alloc&) {
        rc = COSRet::HOST_MEMORY;
    }
    // The device list is freed with the full count it was allocated with, whatever `listed`
    // became.
    COSAPI_DeleteFPRecord(list, kDeviceListCount);
    return rc;
}

}  // namespace

// Null restores the built-in root. A trailing '/' is added when missing, because user folders are
// formed by appending the user's name directly.
void FingerStorage_SetRoot(const char* root) {
    g_root = root != nullptr ? root : FINGER_STORAGE_ROOT;
    if (g_root.empty() || g_root.back() != '/') g_root += '/';
}

uint32_t FingerStorage::fpRecord2StoreData(const _COSAPI_DevInfo* info, const char* name,
                                           const _COSAPI_FPRecord* record, _qx_store_data* out) {
    // Templates must hold 1 to QX_STORE_DATA_LEN bytes. Index records must fit in 32 bits, because
    // they are stored as 4 big-endian bytes.
    if (info == nullptr || name == nullptr || record == nullptr || out == nullptr) return COSRet::ARGUMENTBAD;
    if (record->type == COSAPI_FPDATA_DATA) {
        if (record->length == 0 || record->length > QX_STORE_DATA_LEN) return COSRet::DATA_LEN_ERROR;
        if (record->data == nullptr) return COSRet::ARGUMENTBAD;
    } else if (record->type == COSAPI_FPDATA_INDEX && record->index > UINT32_MAX) {
        return COSRet::IN_DATA_INVALID;
    }
    const size_t nameLen = strnlen(name, sizeof(out->name));
    // The name must fit in its field with room for its terminator; an overlong name is refused,
    // not cut.
    if (nameLen >= sizeof(out->name)) return COSRet::DATA_LEN_ERROR;

    std::memset(out, 0, sizeof(*out));
    putHost32(out->cos_version, info->ulCOSVersion);
    std::memcpy(out->serial, info->pbSerialNumber, sizeof(out->serial));
    std::memcpy(out->name, name, nameLen);
    out->data_type = static_cast<unsigned char>(record->type);
    if (record->type == COSAPI_FPDATA_DATA) {
        putHost32(out->data_len, static_cast<uint32_t>(record->length));
        std::memcpy(out->data, record->data, record->length);
    } else if (record->type == COSAPI_FPDATA_INDEX) {
        putHost32(out->data_len, 4);
        tevor_put_be32(out->data, static_cast<uint32_t>(record->index));
    } else {
        return COSRet::NOT_SUPPORTED;
    }
    return COSRet::OK;
}

// The record is checked before the folder is made, so a malformed record creates nothing. The
// folder is created on first use.
uint32_t FingerStorage::storeFinger(const char* user, const _qx_store_data* data) {
    TEVOR_ENTER();
    const uint32_t rc = inUserDir(user, data != nullptr, [&](const std::string& dir) -> uint32_t {
        if (!wellFormed(*data)) return COSRet::IN_DATA_INVALID;
        const uint32_t made = internal::mkdirs(dir.c_str());
        if (made != COSRet::OK) return made;
        std::vector<RecordFile> files;
        if (!listRecordFiles(dir, &files)) return COSRet::FILE_NOT_FOUND;
        sortRecordFiles(&files);
        // The smallest number no file uses.
        unsigned long number = 0;
        // Walks the sorted numbers and stops at the first gap. Example: files 0, 1 and 3 give 2,
        // and files 1 and 2 give 0. A repeated number such as "1" beside "01" is passed over.
        for (const RecordFile& f : files) {
            if (f.number == number) ++number;
            else if (f.number > number) break;
        }
        const std::string path = dir + std::to_string(number);
        TEVOR_LOG("store record in file: %s", path.c_str());
        // With replace false, an existing file of that number is not overwritten.
        return internal::write_file(path, data, false);
    });
    TEVOR_LEAVE(rc);
    return rc;
}

// A folder that cannot be listed counts as holding no records. With a null `out` the number of
// record files is returned. That number counts files later skipped as malformed, so the count
// after reading can be smaller, as in 3 files giving 2 records.
uint32_t FingerStorage::readFingers(const char* user, _qx_store_data* out, unsigned long* count) {
    TEVOR_ENTER();
    const uint32_t rc = inUserDir(user, count != nullptr, [&](const std::string& dir) -> uint32_t {
        std::vector<RecordFile> files;
        if (!listRecordFiles(dir, &files)) {
            *count = 0;
            return COSRet::OK;
        }
        if (out == nullptr) {
            *count = files.size();
            return COSRet::OK;
        }
        // A buffer too small for every file gets the needed number and BUFFER_TOO_SMALL, and
        // nothing is read.
        if (*count < files.size()) {
            *count = files.size();
            return COSRet::BUFFER_TOO_SMALL;
        }
        sortRecordFiles(&files);
        uint32_t code = COSRet::OK;
        unsigned long read = 0;
        for (const RecordFile& f : files) {
            // A skipped file takes no slot, so records stay packed in numeric file order.
            if (readRecordFile(dir + f.name, &out[read], &code)) ++read;
            if (code != COSRet::OK) break;
        }
        *count = code == COSRet::OK ? read : 0;
        return code;
    });
    TEVOR_LEAVE(rc);
    return rc;
}

// Every record file is compared with each given record byte by byte, and a file that equals any of
// them is unlinked. The walk goes through the whole folder, so duplicates are all removed. A
// failed unlink stops it with UNKOWN.
uint32_t FingerStorage::deleteFingers(const char* user, const _qx_store_data* records, unsigned long count) {
    TEVOR_ENTER();
    const uint32_t rc = inUserDir(user, records != nullptr && count != 0, [&](const std::string& dir) {
        return forEachRecord(dir, [&](const std::string& path, const _qx_store_data* file, uint32_t* code) {
            for (unsigned long i = 0; i < count; ++i) {
                if (std::memcmp(file, &records[i], sizeof(*file)) != 0) continue;
                TEVOR_LOG("deleting %s", path.c_str());
                if (unlink(path.c_str()) != 0) *code = COSRet::UNKOWN;
                break;
            }
            return true;
        });
    });
    TEVOR_LEAVE(rc);
    return rc;
}

// Removes the whole root with every user's folder.
uint32_t FingerStorage::deleteAllFingers() {
    TEVOR_ENTER();
    const uint32_t rc = guarded([] { return internal::rmdir(g_root.c_str()); });
    TEVOR_LEAVE(rc);
    return rc;
}

// Only the first file in folder order whose name equals `old_name` is renamed, because the visit
// then answers false. The record is written back over its own file.
uint32_t FingerStorage::renameFinger(const char* user, const char* old_name, const char* new_name) {
    TEVOR_ENTER();
    const bool named = old_name != nullptr && new_name != nullptr && old_name[0] != '\0' && new_name[0] != '\0';
    const uint32_t rc = inUserDir(user, named, [&](const std::string& dir) {
        return forEachRecord(dir, [&](const std::string& path, _qx_store_data* file, uint32_t* code) {
            if (std::strcmp(file->name, old_name) != 0) return true;
            TEVOR_LOG("rename %s to %s", old_name, new_name);
            std::memset(file->name, 0, sizeof(file->name));
            // A new name longer than the field is cut to fit, leaving its last byte as the
            // terminator.
            std::memcpy(file->name, new_name, strnlen(new_name, sizeof(file->name) - 1));
            *code = internal::write_file(path, file, true);
            return false;
        });
    });
    TEVOR_LEAVE(rc);
    return rc;
}

// Renames files so their numbers run from 0 without gaps. Example: files 0, 2 and 5 become 0, 1
// and 2. A missing or empty folder is not an error.
uint32_t FingerStorage::reorderFinger(const char* user) {
    TEVOR_ENTER();
    const uint32_t rc = inUserDir(user, true, [&](const std::string& dir) -> uint32_t {
        std::vector<RecordFile> files;
        if (!listRecordFiles(dir, &files) || files.empty()) return COSRet::OK;
        sortRecordFiles(&files);
        for (unsigned long j = 0; j < files.size(); ++j) {
            if (files[j].number == j) continue;
            const std::string from = dir + files[j].name;
            const std::string to = dir + std::to_string(j);
            TEVOR_LOG("rename file: %s to %s", from.c_str(), to.c_str());
            // Renaming does not replace an existing target.
            tevor_rename_no_replace(from, to);
        }
        // The folder is synced once, after all the renames.
        tevor_sync_folder(dir);
        return COSRet::OK;
    });
    TEVOR_LEAVE(rc);
    return rc;
}

uint32_t FingerStorage::getValidRecords(const char* user, void* device, _COSAPI_FPDataType kind, _COSAPI_FPRecord* out,
                                        unsigned long* count, RecordFilter filter, const void* filter_context,
                                        const char* name) {
    TEVOR_ENTER();
    uint32_t rc = getValid(user, device, kind, out, count, filter, filter_context, name);
    TEVOR_LEAVE(rc);
    return rc;
}

uint32_t FingerStorage::getValidStores(const char* user, void* device, _COSAPI_FPDataType kind, _qx_store_data* out,
                                       unsigned long* count, RecordFilter filter, const void* filter_context,
                                       const char* name) {
    TEVOR_ENTER();
    uint32_t rc = getValid(user, device, kind, out, count, filter, filter_context, name);
    TEVOR_LEAVE(rc);
    return rc;
}

// A nonzero answer from the filter is returned as the code. Otherwise OK means the stored record
// holds the same index (4 big-endian bytes) or the same template bytes as the device record.
uint32_t FingerStorage::isSameRecord(const _qx_store_data* stored, const _COSAPI_FPRecord* record, RecordFilter filter,
                                     const void* filter_context) {
    if (stored == nullptr || record == nullptr || filter == nullptr) return COSRet::ARGUMENTBAD;
    int refused = filter(stored, filter_context);
    if (refused != 0) return static_cast<uint32_t>(refused);
    if (stored->data_type != record->type) return COSRet::IN_DATA_INVALID;
    const uint32_t len = getHost32(stored->data_len);
    if (record->type == COSAPI_FPDATA_INDEX) {
        if (len == 4 && tevor_get_be32(stored->data) == record->index) return COSRet::OK;
    } else if (record->type == COSAPI_FPDATA_DATA) {
        if (len <= QX_STORE_DATA_LEN && len == record->length && record->data != nullptr &&
            std::memcmp(stored->data, record->data, len) == 0)
            return COSRet::OK;
    }
    return COSRet::IN_DATA_INVALID;
}

// Accepts any string of only digits, including the empty one; recordNumber refuses the empty name
// itself.
uint32_t FingerStorage::validateRecordFileName(const char* name) {
    if (name == nullptr) return COSRet::ARGUMENTBAD;
    for (const char* p = name; *p != '\0'; ++p)
        if (*p < '0' || *p > '9') return COSRet::IN_DATA_INVALID;
    return COSRet::OK;
}

// Expects the records in ascending index order. Records that are not indexes, or lie below start,
// are skipped at the front, then consecutive indexes from start are counted. Example: start 1 and
// indexes 0, 1, 2, 4 give 3. A non-index record after the skip ends the count.
uint32_t FingerStorage::findFreeIndex(unsigned long start, const _COSAPI_FPRecord* records, unsigned long count,
                                      unsigned long* free_index) {
    if (free_index == nullptr || (records == nullptr && count != 0)) return COSRet::ARGUMENTBAD;
    unsigned long k = 0;
    while (k < count && (records[k].type != COSAPI_FPDATA_INDEX || records[k].index < start)) ++k;
    unsigned long candidate = start;
    for (; k < count; ++k) {
        if (records[k].type != COSAPI_FPDATA_INDEX || records[k].index != candidate) break;
        ++candidate;
    }
    *free_index = candidate;
    return COSRet::OK;
}

// Works the same way on plain ascending indexes. Example: start 5 and indexes 5, 6, 8 give 7;
// start 5 and indexes 6, 7 give 5.
uint32_t FingerStorage::findFreeIndex(unsigned long start, const unsigned long* indexes, unsigned long count,
                                      unsigned long* free_index) {
    if (free_index == nullptr || (indexes == nullptr && count != 0)) return COSRet::ARGUMENTBAD;
    unsigned long k = 0;
    while (k < count && indexes[k] < start) ++k;
    unsigned long candidate = start;
    for (; k < count && indexes[k] == candidate; ++k) ++candidate;
    *free_index = candidate;
    return COSRet::OK;
}
