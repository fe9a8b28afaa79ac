// The shipped library as the framework sees it: loaded with dlopen, its one
// exported entry filling a real driver record, and its install rules.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include "framework_db.h"
#include "namespace_util.h"
#include "temp_dir.h"

namespace {

// InLibrary compares dladdr's file name with this exact string, the same one passed to dlopen
// below, so a slot matches only if it points into the library opened by that name.
const char kLibrary[] = QV_DRIVER_LIBRARY;
const char kConfigDir[] = "/etc/biometric-auth/extra.conf.d";
// The doubled slash still names the file inside kConfigDir; the string is only used to write that
// file.
const char kConfigPath[] = "/etc/biometric-auth/extra.conf.d//quorvenix-k775.json";
const char kDriverDir[] = "/usr/lib/biometric-authentication/drivers";

// Output of a shell command and its exit status.
std::string RunCommand(const std::string& command, int* status) {
    std::string out;
    // Adding 2>&1 merges stderr into the captured text, so messages from nm or cmake show up in
    // the assertion output.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    // If popen fails, the status is -1 and the output is empty, so every caller sees a failed
    // command.
    if (pipe == nullptr) {
        *status = -1;
        return out;
    }
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    *status = pclose(pipe);
    return out;
}

bool IsFile(const std::string& path) {
    struct stat st;
    // stat follows symlinks, so a link to a regular file counts; a missing path gives false.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The usbIds and paths arguments are spliced in as raw JSON arrays, so callers pass text such as
// "[]" or ["/dev/ttyQV7"]; only hwType is quoted here. The driver_config numbers are the ones the
// load test expects to find in bioinfo.
std::string LibraryConfigText(const std::string& hwType, const std::string& usbIds, const std::string& paths) {
    return R"({"hw_type": ")" + hwType + R"(", "usb_id_table": )" + usbIds + R"(,
      "driver_config": {"device_name": "quorvenix-k775", "full_name": "Quorvenix K775 Module", "biotype": 0,
                        "stotype": 2, "eigtype": 1, "vertype": 0, "idtype": 3, "bustype": 1},
      "support_pids": [], "support_cos_types": [{"cos_type": 20, "sn_binding": 0, "max_user_record_count": 10,
                                                 "max_total_record_count": 0}],
      "operation_logs": [], "uart_baudrate": 115200, "uart_paths": )" +
           paths + "}";
}

// The framework's own configuration with the driver's group.
GKeyFile* DriverListKeyFile(bool enabled) {
    // The caller owns the returned key file and must release it with g_key_file_free.
    GKeyFile* conf = g_key_file_new();
    const std::string text = std::string("[quorvenix-k775]\nEnable=") + (enabled ? "true" : "false") +
                             "\nDriver=" + kDriverDir + "/quorvenix_k775.so.1.0.1\n";
    // Load errors are ignored. The group name is the same as the device_name in the JSON.
    g_key_file_load_from_data(conf, text.c_str(), text.size(), G_KEY_FILE_NONE, nullptr);
    return conf;
}

// A record as the framework hands it to a driver: zeroed, no names yet.
void ClearNames(bio_dev* record) {
    // free on a null pointer does nothing, so this works whether or not the holder's record
    // already had names.
    free(record->device_name);
    free(record->full_name);
    record->device_name = nullptr;
    record->full_name = nullptr;
}

// Stands for the framework's status callback, which the driver leaves alone.
void StatusChanged(int, int) {}

bool InLibrary(const void* fn) {
    // The null check comes first, so a missing slot fails without being looked up. Otherwise
    // dladdr maps the address to the loaded object that contains it.
    Dl_info info{};
    return fn != nullptr && dladdr(fn, &info) != 0 && info.dli_fname != nullptr &&
           std::strcmp(info.dli_fname, kLibrary) == 0;
}

// Names of the dynamic symbols a library defines, by the toolchain's nm
// (which reads the library's architecture); *out gets nm's output.
std::set<std::string> DefinedExports(const std::string& library, std::string* out) {
    int status = 0;
    *out = RunCommand(std::string("'") + QV_NM + "' -D --defined-only '" + library + "'", &status);
    std::set<std::string> names;
    // If nm fails, the empty set makes the caller's equality check fail and print nm's output.
    if (status != 0) return names;
    std::istringstream lines(*out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address, type, name;
        // A line such as "0000000000001234 T ops_configure" adds ops_configure; lines with fewer
        // than three fields are skipped.
        if (fields >> address >> type >> name) names.insert(name);
    }
    return names;
}

TEST(DriverLibrary, ExportsOnlyOpsConfigure) {
    std::string out;
    // Comparing the whole set means ops_configure must be the one and only defined dynamic symbol,
    // and the " T " match requires it to sit in the text section.
    EXPECT_EQ(DefinedExports(kLibrary, &out), (std::set<std::string>{"ops_configure"})) << out;
    EXPECT_NE(out.find(" T ops_configure"), std::string::npos) << out;

    // If the path has no slash, the whole string is compared as the file name.
    const char* base = std::strrchr(kLibrary, '/');
    EXPECT_STREQ(base != nullptr ? base + 1 : kLibrary, "quorvenix_k775.so.1.0.1");
}

TEST(DriverLibrary, LoadedLibraryFillsTheFrameworkRecord) {
    // The lambda creates and writes files under /etc, so it needs its own mount namespace.
    QV_REQUIRE_MOUNT_NAMESPACE();
    std::string why;
    EXPECT_TRUE(qvtest::RunWithFrameworkDatabase(
        [] {
            // Requiring mkdir to succeed means the directory must not exist yet in this view of
            // the filesystem.
            ASSERT_EQ(mkdir(kConfigDir, 0755), 0);
            ASSERT_TRUE(qvtest::WriteTextFile(kConfigPath, LibraryConfigText("uart", "[]", R"(["/dev/ttyQV7"])")));

            // RTLD_NOW resolves every symbol at load time, so an unresolved dependency fails here;
            // RTLD_LOCAL keeps the library's symbols out of the global scope.
            void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
            ASSERT_NE(handle, nullptr) << dlerror();
            using Configure = int (*)(bio_dev*, GKeyFile*);
            auto configure = reinterpret_cast<Configure>(dlsym(handle, "ops_configure"));
            ASSERT_NE(configure, nullptr);
            // Neither the plain nor the C++-mangled ops_open name can be found, so the other
            // operations are reachable only through the record.
            EXPECT_EQ(dlsym(handle, "ops_open"), nullptr);
            EXPECT_EQ(dlsym(handle, "_Z8ops_openP9bio_dev_t"), nullptr);

            // The loop runs on two fresh records, once with Enable=true and once with false, to
            // check that each maps to enable 1 or 0.
            for (bool enabled : {true, false}) {
                qvtest::FrameworkDriverRecord holder;
                bio_dev* record = holder.get();
                ClearNames(record);
                record->ops_status_changed_callback = &StatusChanged;
                // This non-null marker must be replaced by configure, which the dev_priv check
                // below expects to be nullptr.
                record->dev_priv = record;
                GKeyFile* conf = DriverListKeyFile(enabled);
                // The key file is freed right after the call; none of the following checks use it.
                ASSERT_EQ(configure(record, conf), 0);
                g_key_file_free(conf);

                EXPECT_GE(record->driver_id, BIO_DRVID_DYNAMIC_START);
                EXPECT_STREQ(record->device_name, "quorvenix-k775");
                EXPECT_STREQ(record->full_name, "Quorvenix K775 Module");
                EXPECT_EQ(record->drv_api_version.major, 0);
                EXPECT_EQ(record->drv_api_version.minor, 10);
                EXPECT_EQ(record->drv_api_version.function, 2);
                EXPECT_EQ(record->enable, enabled ? 1 : 0);
                EXPECT_EQ(record->bioinfo.biotype, 0);
                EXPECT_EQ(record->bioinfo.stotype, 2);
                EXPECT_EQ(record->bioinfo.eigtype, 1);
                EXPECT_EQ(record->bioinfo.vertype, 0);
                EXPECT_EQ(record->bioinfo.idtype, 3);
                EXPECT_EQ(record->bioinfo.bustype, 1);
                // The path comes from the uart_paths array written above. The empty usb_id_table
                // is why id_table is expected to stay null.
                EXPECT_STREQ(record->serial_info.path, "/dev/ttyQV7");
                EXPECT_EQ(record->usb_info.id_table, nullptr);
                EXPECT_EQ(record->dev_priv, nullptr);
                EXPECT_EQ(bio_get_dev_status(record), 0);
                EXPECT_EQ(bio_get_ops_result(record), 0);
                EXPECT_EQ(bio_get_notify_mid(record), 0);

                // Every slot the framework calls without a check is set, and
                // into the loaded library; the two unused slots are empty and
                // the status callback is the framework's.
                const void* slots[] = {
                    reinterpret_cast<void*>(record->ops_configure),
                    reinterpret_cast<void*>(record->ops_driver_init),
                    reinterpret_cast<void*>(record->ops_free),
                    reinterpret_cast<void*>(record->ops_discover),
                    reinterpret_cast<void*>(record->ops_open),
                    reinterpret_cast<void*>(record->ops_close),
                    reinterpret_cast<void*>(record->ops_enroll),
                    reinterpret_cast<void*>(record->ops_verify),
                    reinterpret_cast<void*>(record->ops_identify),
                    reinterpret_cast<void*>(record->ops_search),
                    reinterpret_cast<void*>(record->ops_clean),
                    reinterpret_cast<void*>(record->ops_get_feature_list),
                    reinterpret_cast<void*>(record->ops_stop_by_user),
                    reinterpret_cast<void*>(record->ops_get_dev_status_mesg),
                    reinterpret_cast<void*>(record->ops_get_ops_result_mesg),
                    reinterpret_cast<void*>(record->ops_get_notify_mid_mesg),
                    reinterpret_cast<void*>(record->ops_attach),
                    reinterpret_cast<void*>(record->ops_detach),
                };
                // The slot index in the message identifies which entry failed.
                for (size_t i = 0; i < sizeof(slots) / sizeof(slots[0]); ++i)
                    EXPECT_TRUE(InLibrary(slots[i])) << "slot " << i;
                EXPECT_EQ(reinterpret_cast<void*>(record->ops_configure), reinterpret_cast<void*>(configure));
                EXPECT_EQ(record->ops_capture, nullptr);
                EXPECT_EQ(record->ops_feature_rename, nullptr);
                EXPECT_EQ(record->ops_status_changed_callback, &StatusChanged);
                record->ops_status_changed_callback = nullptr;

                // Through the record, as the framework calls them.
                EXPECT_EQ(record->ops_driver_init(record), 0);
                EXPECT_EQ(record->ops_get_dev_status_mesg(record), nullptr);
                EXPECT_EQ(record->ops_get_ops_result_mesg(record), nullptr);
                // The message lookup is checked against the notify mid set here. The ASSERT stops
                // this iteration if the lookup returns null.
                bio_set_notify_abs_mid(record, 1091);
                ASSERT_NE(record->ops_get_notify_mid_mesg(record), nullptr);
                EXPECT_STREQ(record->ops_get_notify_mid_mesg(record), "正在打开设备");
                EXPECT_EQ(record->ops_stop_by_user(record, 100), 0);
                // Enrolling on a device that was never opened is expected to return -1, keep the
                // device status at 0, and set both the operation result and the notify mid to 202.
                EXPECT_EQ(record->ops_enroll(record, ACTION_START, 1000, 0, const_cast<char*>("f")), -1);
                EXPECT_EQ(bio_get_dev_status(record), 0);
                EXPECT_EQ(bio_get_ops_result(record), 202);
                EXPECT_EQ(bio_get_notify_mid(record), 202);
                record->ops_attach(record);
                record->ops_detach(record);
                // Closing a device that was never opened is expected to leave its status at 0.
                record->ops_close(record);
                EXPECT_EQ(bio_get_dev_status(record), 0);

                // The checks below require free to leave the name and id-table pointers null, so
                // freeing those fields again is harmless.
                record->ops_free(record);
                EXPECT_EQ(record->device_name, nullptr);
                EXPECT_EQ(record->full_name, nullptr);
                EXPECT_EQ(record->usb_info.id_table, nullptr);
            }
            // dlclose runs after the loop, so both records have been freed before the code their
            // slots point into is unmapped.
            EXPECT_EQ(dlclose(handle), 0);
        },
        &why))
        << why;
}

TEST(DriverLibrary, InstallPutsTheLibraryAndKeepsAnExistingConfiguration) {
    qvtest::TempDir dest;
    ASSERT_FALSE(dest.path().empty());
    // DESTDIR is prefixed to every install path, so the files land under the temporary directory
    // instead of the real system paths.
    const std::string install =
        "DESTDIR='" + dest.path() + "' '" + QV_CMAKE_COMMAND + "' --install '" + QV_BUILD_DIR + "'";
    const std::string library = dest.path() + kDriverDir + "/quorvenix_k775.so.1.0.1";
    const std::string config = dest.path() + "/etc/biometric-auth/extra.conf.d/quorvenix-k775.json";

    int status = 0;
    std::string out = RunCommand(install, &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_TRUE(IsFile(library)) << out;
    std::string symbols;
    EXPECT_EQ(DefinedExports(library, &symbols), (std::set<std::string>{"ops_configure"})) << symbols;
    ASSERT_TRUE(IsFile(config)) << out;
    const std::string example = qvtest::ReadTextFile(QV_CONFIG_EXAMPLE);
    ASSERT_FALSE(example.empty());
    // The first install must copy the example configuration byte for byte.
    EXPECT_EQ(qvtest::ReadTextFile(config), example);

    // A configuration changed since (its operation log, a port) is kept.
    const std::string changed = example + "\n";
    ASSERT_TRUE(qvtest::WriteTextFile(config, changed));
    // Deleting the library and checking that it comes back shows the second install really ran, so
    // the unchanged configuration cannot come from a no-op.
    ASSERT_EQ(unlink(library.c_str()), 0);
    out = RunCommand(install, &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_TRUE(IsFile(library)) << out;
    EXPECT_EQ(qvtest::ReadTextFile(config), changed);
}

}  // namespace
