/*
 * Writes a file whole through a hidden temporary file in the same folder. tevor_replace_file
 * builds the temporary name from the path and checks any existing file. It then writes and flushes
 * the data with writeAll. Finally it renames the temporary file over the path, or moves it with
 * tevor_rename_no_replace when replacing is not allowed, and flushes the folder with
 * tevor_sync_folder. Once the temporary file exists, every failure unlinks it before answering.
 */
#include "devices/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "COSAPI/COSCommon.h"
#include "tevor_util.h"

namespace {

// Loops because write may take fewer bytes than asked. EINTR retries the same write, and a write
// of zero bytes counts as a failure so the loop cannot spin.
bool writeAll(int fd, const void* data, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void tevor_sync_folder(const std::string& folder) {
    // O_DIRECTORY makes the open fail on anything but a folder. An open that fails is not logged.
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    if (fsync(fd) != 0) TEVOR_LOG("fsync of %s failed: %s", folder.c_str(), strerror(errno));
    close(fd);
}

bool tevor_rename_no_replace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Only EINVAL and ENOSYS, which mean the flag is not supported, fall through to the link. Any
    // other error, such as EEXIST when to exists, fails at once.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without the flag: a hard link never replaces either.
    if (link(from.c_str(), to.c_str()) != 0) return false;
    // The answer of unlink is not checked; if it fails, from stays behind as a second name of the
    // same file.
    unlink(from.c_str());
    return true;
}

uint32_t tevor_replace_file(const std::string& path, const void* data, size_t size, const FileReplaceMode& how) {
    std::string folder, temp;
    try {
        const size_t slash = path.find_last_of('/');
        // For "/etc/x.conf" the folder is "/etc" and temp is "/etc/.x.conf.XXXXXX". For "x.conf"
        // the folder is ".". For "/x" the folder is "/" and temp is "//.x.XXXXXX".
        folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        temp = folder + "/." + name + ".XXXXXX";
    } catch (const std::bad_alloc&) {
        return COSRet::HOST_MEMORY;
    }

    struct stat st;
    // With follow_link false, lstat sees a link at path as a non-regular file, so the next line
    // refuses it.
    const bool exists = (how.follow_link ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) == 0;
    // FILE_NOT_FOUND also answers for a path that exists but may not be replaced.
    if (exists && (!how.replace || !S_ISREG(st.st_mode))) return COSRet::FILE_NOT_FOUND;

    // mkostemp rewrites the six X characters inside temp, so from here on temp holds the real name
    // to unlink or rename.
    int fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) {
        TEVOR_LOG("cannot create a temporary file in %s: %s", folder.c_str(), strerror(errno));
        return COSRet::FILE_NOT_FOUND;
    }
    // 07777 keeps the permission bits plus the setuid, setgid and sticky bits and drops the
    // file-type bits.
    const mode_t mode = exists ? (st.st_mode & 07777) : how.new_file_mode;
    // chown is tried only when the owner differs from this process. A failure is logged and the
    // write still goes on.
    if (how.keep_owner && exists && (st.st_uid != geteuid() || st.st_gid != getegid()) &&
        fchown(fd, st.st_uid, st.st_gid) != 0)
        TEVOR_LOG("cannot keep the owner of %s: %s", path.c_str(), strerror(errno));
    // The data is flushed before the rename, so the name never points at contents that are not yet
    // on disk.
    if (fchmod(fd, mode) != 0 || !writeAll(fd, data, size) || fsync(fd) != 0) {
        TEVOR_LOG("cannot write %s: %s", temp.c_str(), strerror(errno));
        close(fd);
        unlink(temp.c_str());
        return COSRet::FILE_NOT_FOUND;
    }
    const bool closed = close(fd) == 0;
    // A failed close can report a write that was lost, so it also aborts. The plain rename
    // replaces the path in one step.
    if (!closed || !(how.replace ? rename(temp.c_str(), path.c_str()) == 0 : tevor_rename_no_replace(temp, path))) {
        TEVOR_LOG("cannot replace %s: %s", path.c_str(), strerror(errno));
        unlink(temp.c_str());
        return COSRet::FILE_NOT_FOUND;
    }
    // Flushing the folder makes the rename itself survive a crash.
    tevor_sync_folder(folder);
    return COSRet::OK;
}
