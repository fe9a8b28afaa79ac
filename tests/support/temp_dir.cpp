/*
 * Gives each test its own directory under /tmp, created on construction and removed with all its
 * contents on destruction, plus helpers that read or write a whole file and list a folder's
 * entries.
 */
#include "temp_dir.h"

#include <dirent.h>
#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

namespace qvtest {

namespace {
int removeTreeEntry(const char* path, const struct stat*, int, struct FTW*) {
    return remove(path);
}
}  // namespace

TempDir::TempDir() {
    // mkdtemp fills in the X's in place; if it fails, m_path stays empty and the destructor
    // removes nothing.
    char pattern[] = "/tmp/qvtest-XXXXXX";
    if (mkdtemp(pattern) != nullptr) m_path = pattern;
}

TempDir::~TempDir() {
    // FTW_DEPTH removes each entry before the folder that holds it, and FTW_PHYS removes links
    // without following them.
    if (!m_path.empty()) nftw(m_path.c_str(), removeTreeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool WriteTextFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

std::vector<std::string> FolderNames(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace qvtest
