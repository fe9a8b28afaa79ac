// Operation-log entries and the rewrite of the configuration file.
#include <cjson/cJSON.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "config_fixture.h"
#include "wait_util.h"

namespace {

using configtest::ConfigTest;
using configtest::kValidConfig;
using configtest::Mutate;

// Keys of the top-level object in file order.
std::vector<std::string> TopKeys(const std::string& text) {
    std::vector<std::string> keys;
    // A text that fails to parse gives a null root, so the loop visits nothing and the list comes
    // back empty.
    cJSON* root = cJSON_Parse(text.c_str());
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, root) keys.push_back(item->string);
    cJSON_Delete(root);
    return keys;
}

// "%04d-%02d-%02d %02d:%02d:%02d:%03ld"
bool IsTimeStamp(const std::string& text) {
    // Each 'd' must be a digit and every other character must match exactly, so "0000-00-00
    // 00:00:00:000" passes, while a two-digit millisecond field gives 22 characters and fails the
    // size check.
    const std::string shape = "dddd-dd-dd dd:dd:dd:ddd";
    if (text.size() != shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        // The cast to unsigned char keeps isdigit defined for bytes above 127.
        if (shape[i] == 'd' ? !isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i]) return false;
    }
    return true;
}

std::string Reprinted(const std::string& text) {
    cJSON* root = cJSON_Parse(text.c_str());
    char* printed = cJSON_Print(root);
    // A failed parse leaves root null and cJSON_Print then returns null, so the result is an empty
    // string.
    std::string out = printed ? printed : "";
    cJSON_free(printed);
    cJSON_Delete(root);
    return out;
}

TEST_F(ConfigTest, AppendedEntryStandsFirstInMemoryAndFile) {
    ASSERT_EQ(Load(kValidConfig), 0u);
    DevConfigAll* all = Current();
    // Each append puts its entry at index 0, so after two appends the configuration's own
    // update_firmware entry sits at index 2.
    ASSERT_EQ(all->appendOpLog("0123ABCD", "calibrate"), 0u);
    ASSERT_EQ(all->appendOpLog("0000000000000000", "download_firmware"), 0u);

    ASSERT_EQ(all->getOpLogCount(), 3u);
    EXPECT_EQ(all->getOpLog(0)->getOperation(), "download_firmware");
    EXPECT_EQ(all->getOpLog(1)->getSN(), "0123ABCD");
    EXPECT_EQ(all->getOpLog(1)->getOperation(), "calibrate");
    EXPECT_EQ(all->getOpLog(2)->getOperation(), "update_firmware");
    EXPECT_TRUE(IsTimeStamp(all->getOpLog(0)->getTimeStamp())) << all->getOpLog(0)->getTimeStamp();

    // Only memory has changed so far.
    EXPECT_EQ(qvtest::ReadTextFile(configPath), kValidConfig);
    // The file must equal getJSON() and cJSON's formatted reprint of itself, and keep the
    // top-level key order of the original.
    ASSERT_EQ(ConfigManager::getInstance()->storeConfig(), 0u);
    const std::string written = qvtest::ReadTextFile(configPath);
    EXPECT_EQ(written, all->getJSON());
    EXPECT_EQ(written, Reprinted(written));  // cJSON's formatted print
    EXPECT_EQ(TopKeys(written), TopKeys(kValidConfig));
    EXPECT_GE(qvtest::CountSyslogLines("written config: {"), 1u);

    // A new process reads the same entries.
    const std::string newest = all->getOpLog(0)->getTimeStamp();
    // Reloading reads the entries back from disk, so a matching timestamp shows it was stored, not
    // regenerated.
    ASSERT_EQ(ConfigManager::getInstance()->loadConfig(1), 0u);
    DevConfigAll* again = Current();
    ASSERT_EQ(again->getOpLogCount(), 3u);
    EXPECT_EQ(again->getOpLog(0)->getOperation(), "download_firmware");
    EXPECT_EQ(again->getOpLog(0)->getTimeStamp(), newest);
    EXPECT_EQ(again->getOpLog(1)->getSN(), "0123ABCD");
}

TEST_F(ConfigTest, EntryTextsAreEscaped) {
    ASSERT_EQ(Load(kValidConfig), 0u);
    DevConfigAll* all = Current();
    // The serial holds a quote, a backslash, a newline and a fragment shaped like the end of one
    // entry and the start of another. Unescaped, it would break the parse or add an entry, so a
    // count of 2 shows it stayed one string.
    const std::string odd = "a\"b\\c\n}, {\"x\": 1";
    ASSERT_EQ(all->appendOpLog(odd.c_str(), "calibrate"), 0u);
    ASSERT_EQ(ConfigManager::getInstance()->storeConfig(), 0u);
    ASSERT_EQ(ConfigManager::getInstance()->loadConfig(1), 0u);
    ASSERT_EQ(Current()->getOpLogCount(), 2u);
    EXPECT_EQ(Current()->getOpLog(0)->getSN(), odd);
}

TEST_F(ConfigTest, AppendArguments) {
    DevConfigAll empty;
    // A DevConfigAll with nothing loaded refuses appends with IN_DATA_INVALID.
    EXPECT_EQ(empty.appendOpLog("0", "calibrate"), COSRet::IN_DATA_INVALID);
    ASSERT_EQ(Load(Mutate(kValidConfig, {"operation_logs"}, "[]")), 0u);
    DevConfigAll* all = Current();
    // Null serial or operation is refused with ARGUMENTBAD and adds nothing, as the count of 0
    // below shows.
    EXPECT_EQ(all->appendOpLog(nullptr, "calibrate"), COSRet::ARGUMENTBAD);
    EXPECT_EQ(all->appendOpLog("0", nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(all->getOpLogCount(), 0u);
    ASSERT_EQ(all->appendOpLog("0", "calibrate"), 0u);  // into an empty log
    EXPECT_EQ(all->getOpLogCount(), 1u);
}

TEST_F(ConfigTest, RewriteKeepsPermissionsOwnerAndLink) {
    const std::string real = dir.file("real.json");
    ASSERT_TRUE(qvtest::WriteTextFile(real, kValidConfig));
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    // Only root may chown, so the owner checks run only then.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(real.c_str(), 1234, 5678), 0);
    }
    // The configuration path becomes a relative link to real.json in the same folder.
    ASSERT_EQ(symlink("real.json", configPath.c_str()), 0);

    ASSERT_EQ(ConfigManager::getInstance()->loadConfig(1), 0u);
    ASSERT_EQ(Current()->appendOpLog("00", "calibrate"), 0u);
    ASSERT_EQ(ConfigManager::getInstance()->storeConfig(), 0u);

    struct stat link;
    // lstat shows the path is still a link, so the rewrite went through to its target instead of
    // replacing it.
    ASSERT_EQ(lstat(configPath.c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    struct stat st;
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
    }
    EXPECT_EQ(qvtest::ReadTextFile(real), Current()->getJSON());
    // Only the link and its target remain, so no temporary file is left behind.
    EXPECT_EQ(qvtest::FolderNames(dir.path()), (std::vector<std::string>{"quorvenix-k775.json", "real.json"}));
}

TEST_F(ConfigTest, FailedRewriteLeavesTheOldFileWhole) {
    ASSERT_EQ(Load(kValidConfig), 0u);
    ASSERT_EQ(Current()->appendOpLog("0123ABCD", "calibrate"), 0u);
    const std::string before = qvtest::ReadTextFile(configPath);
    ASSERT_GT(Current()->getJSON().size(), before.size() / 2);

    // In a child: files may grow to half the new text only, as on a full disk.
    const rlim_t limit = Current()->getJSON().size() / 2;
    // Flushing first keeps the child from writing the parent's buffered output a second time.
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Ignored, SIGXFSZ no longer kills the child, and a write past the limit fails with EFBIG
        // instead.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {limit, limit};
        // Exit 2 marks a failed setrlimit, 1 any store result other than FILE_NOT_FOUND.
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(2);
        uint32_t rc = ConfigManager::getInstance()->storeConfig();
        // _exit skips exit handlers and gtest teardown in the child.
        _exit(rc == COSRet::FILE_NOT_FOUND ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    EXPECT_EQ(qvtest::ReadTextFile(configPath), before);
    EXPECT_EQ(qvtest::FolderNames(dir.path()), std::vector<std::string>{"quorvenix-k775.json"});  // no temporary left

    // The entry stays in memory and reaches the file with the next store.
    ASSERT_EQ(ConfigManager::getInstance()->storeConfig(), 0u);
    ASSERT_EQ(ConfigManager::getInstance()->loadConfig(1), 0u);
    EXPECT_EQ(Current()->getOpLog(0)->getSN(), "0123ABCD");
}

}  // namespace
