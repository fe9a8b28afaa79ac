// A temporary directory under /tmp, removed with its contents when destroyed.
#pragma once

#include <string>
#include <vector>

namespace qvtest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Empty when the directory could not be created.
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Whole file as text; empty when it cannot be read.
std::string ReadTextFile(const std::string& path);
// Writes text to path (created or truncated); false on failure.
bool WriteTextFile(const std::string& path, const std::string& text);
// Entry names of a folder but "." and "..", sorted; empty when it cannot be read.
std::vector<std::string> FolderNames(const std::string& dir);

}  // namespace qvtest
