// Replacing a file whole: the new contents go to a temporary file in the same
// folder, flushed and renamed over the path, so a crash or a full disk leaves
// the old file whole.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct FileReplaceMode {
    mode_t new_file_mode;  // permissions of a file that did not exist
    bool replace;          // false: an existing path is never replaced
    bool follow_link;      // the existing file is looked at through a link (stat, not lstat)
    bool keep_owner;       // the new file gets the owner and group of the old one
};

// Writes size bytes of data to path. An existing file keeps its permissions;
// one that is not a regular file is refused. Answers 0, FILE_NOT_FOUND on any
// file failure (logged) or HOST_MEMORY; the temporary file never stays behind.
uint32_t tevor_replace_file(const std::string& path, const void* data, size_t size, const FileReplaceMode& how);

// Flushes a folder's entries (after a rename); a failure is logged only.
void tevor_sync_folder(const std::string& folder);

// Renames from to to unless to exists.
bool tevor_rename_no_replace(const std::string& from, const std::string& to);
