// Serial port enumeration over a fake /sys/class/tty: driver links, the
// serial8250 probe, the order of the two groups and the output buffer rules.
#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/SerialComm.h"
#include "COSAPI/DeviceIo/SerialComm_Internal.h"
#include "fake_tty.h"
#include "namespace_util.h"
#include "simmodule/pty_pair.h"

using qvtest::PtyPair;

namespace {

// Each kind decides which links MakeSysTree creates: Driver gets a device link and a driver link,
// NoDeviceLink gets a plain "device" directory instead of a link, and NoDriverLink gets the device
// link but no driver link.
enum class Kind { Driver, NoDeviceLink, NoDriverLink };

struct Entry {
    std::string name;
    Kind kind;
    std::string driver;     // for Kind::Driver
    std::string devTarget;  // what /dev/<name> points to; empty: no node
};

// True only for a driver entry whose driver name is exactly "serial8250"; Expected lists these
// only when they were kept, and puts them after every other driver.
bool Legacy(const Entry& e) {
    return e.kind == Kind::Driver && e.driver == "serial8250";
}

// A real port of the legacy driver with hardware behind it, or empty.
std::string FindAnsweringLegacyPort() {
    // The loop stops at the first node that opens and answers TIOCGSERIAL with a nonzero type. If
    // glob matches nothing it returns nonzero and the result is empty.
    glob_t g;
    std::string found;
    if (glob("/dev/ttyS*", 0, nullptr, &g) != 0) return found;
    for (size_t i = 0; i < g.gl_pathc && found.empty(); i++) {
        // O_NONBLOCK keeps the open of a tty from waiting for carrier, and O_NOCTTY keeps the node
        // from becoming the test's controlling terminal.
        int fd = open(g.gl_pathv[i], O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) continue;
        struct serial_struct info;
        memset(&info, 0, sizeof(info));
        // A zero type counts as no port hardware, so such a node is passed over like one that
        // fails the ioctl.
        if (ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != 0) found = g.gl_pathv[i];
        close(fd);
    }
    globfree(&g);
    return found;
}

// The root must end in "/" because names are appended to it directly. A failed ASSERT returns from
// this helper only and is recorded as a fatal failure that the caller can test.
void MakeSysTree(const std::string& root, const std::vector<Entry>& entries) {
    for (const Entry& e : entries) {
        std::string dir = root + e.name;
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
        if (e.kind == Kind::NoDeviceLink) {
            ASSERT_EQ(mkdir((dir + "/device").c_str(), 0755), 0);
            continue;
        }
        // For both link kinds, "device" is a relative link to a real sibling directory, so
        // "<name>/device/driver" resolves inside the tree.
        ASSERT_EQ(mkdir((dir + "/devnode").c_str(), 0755), 0);
        ASSERT_EQ(symlink("devnode", (dir + "/device").c_str()), 0);
        if (e.kind == Kind::Driver) {
            // The link text alone carries the driver name, and its target need not exist; for
            // "ftdi_sio" it reads "../../../../bus/platform/drivers/ftdi_sio".
            std::string target = "../../../../bus/platform/drivers/" + e.driver;
            ASSERT_EQ(symlink(target.c_str(), (dir + "/devnode/driver").c_str()), 0);
        }
    }
}

// The listing order of the directory, unsorted, as the enumeration sees it.
std::vector<std::string> Listing(const std::string& root) {
    std::vector<std::string> names;
    struct dirent** list = nullptr;
    // With no filter and no compare, scandir gives raw read order, including "." and "..". Those
    // never match an entry name. On failure n is -1, nothing is pushed, list stays null and
    // free(nullptr) does nothing.
    int n = scandir(root.c_str(), &list, nullptr, nullptr);
    for (int i = 0; i < n; i++) {
        names.push_back(list[i]->d_name);
        free(list[i]);
    }
    free(list);
    return names;
}

// Other drivers first, then the answering 8250 ports, each in reverse listing order.
std::vector<std::string> Expected(const std::string& sysRoot, const std::string& devRoot,
                                  const std::vector<Entry>& entries, const std::vector<std::string>& kept8250) {
    // Entries of NoDeviceLink or NoDriverLink kind never appear. A non-legacy driver entry is
    // listed whether or not it has a /dev node, for example ttyUSB7 with an empty devTarget.
    std::vector<std::string> others;
    std::vector<std::string> legacy;
    std::vector<std::string> listing = Listing(sysRoot);
    // The listing is walked backwards, so if the directory yields ttyQA then ttyUSB7, the expected
    // order is devRoot+"ttyUSB7" and then devRoot+"ttyQA".
    for (auto it = listing.rbegin(); it != listing.rend(); ++it) {
        for (const Entry& e : entries) {
            if (e.name != *it || e.kind != Kind::Driver) continue;
            if (!Legacy(e)) {
                others.push_back(devRoot + e.name);
            } else {
                for (const std::string& k : kept8250)
                    if (k == e.name) legacy.push_back(devRoot + e.name);
            }
        }
    }
    // The kept 8250 names go after all other drivers, each group keeping its reversed listing
    // order.
    others.insert(others.end(), legacy.begin(), legacy.end());
    return others;
}

// buf holds names that each end in a NUL, packed back to back. At most count names are taken, and
// the loop stops if pos runs off the buffer.
std::vector<std::string> Split(const std::vector<char>& buf, uint32_t count) {
    std::vector<std::string> out;
    size_t pos = 0;
    for (uint32_t i = 0; i < count && pos < buf.size(); i++) {
        // Each name is read up to its NUL, and pos moves past it. For "ab\0c\0\0" with count 2,
        // this gives "ab" with pos 3, then "c" with pos 5.
        out.emplace_back(&buf[pos]);
        pos += out.back().size() + 1;
    }
    return out;
}

// Enumerates with the public entry and checks the size rules on the way.
std::vector<std::string> Enumerate() {
    // A null buffer asks only for the needed byte size and the name count.
    size_t size = 0;
    uint32_t count = 0;
    EXPECT_EQ(SerialComm_EnumDevice_Ex(nullptr, nullptr, &size, &count), DevIoRet::OK);
    // The buffer is filled with 'x', so the NULs checked below must have been written by the call.
    std::vector<char> buf(size + 8, 'x');
    // A buffer one byte short is refused, and the call still writes back the needed size and the
    // full count.
    if (size > 1) {
        size_t small = size - 1;
        uint32_t c2 = 0;
        EXPECT_EQ(SerialComm_EnumDevice_Ex(nullptr, buf.data(), &small, &c2), DevIoRet::BUFFER_TOO_SMALL);
        EXPECT_EQ(small, size);
        EXPECT_EQ(c2, count);
    }
    // A buffer of exactly the needed size is accepted, and the size comes back unchanged.
    size_t given = size;
    EXPECT_EQ(SerialComm_EnumDevice_Ex(nullptr, buf.data(), &given, &count), DevIoRet::OK);
    EXPECT_EQ(given, size);
    // The last name's terminator plus the list terminator give two trailing NULs. An empty list
    // has size 1 and only the terminator.
    EXPECT_EQ(buf[size - 1], '\0') << "the list ends with one more NUL";
    if (size >= 2) {
        EXPECT_EQ(buf[size - 2], '\0');
    }
    std::vector<std::string> names = Split(buf, count);
    // Start at 1 for the final NUL, and add length plus 1 for each name: "/dev/a" and "/dev/bc"
    // give 1+7+8 = 16.
    size_t sum = 1;
    for (const std::string& n : names) sum += n.size() + 1;
    EXPECT_EQ(sum, size);

    // The registry sees the same names as serial devices.
    uint32_t regCount = 0;
    // The registry must report the same number of devices, and its elements are then compared in
    // order with the serial names.
    EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, nullptr, &regCount), DevIoRet::OK);
    EXPECT_EQ(regCount, count);
    // One spare element is given beyond the reported count, and the loop is bounded by the value
    // the second call writes back.
    std::vector<_DEVIO_ENUM_ELEMENT> els(regCount + 1);
    regCount = static_cast<uint32_t>(els.size());
    EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, els.data(), &regCount), DevIoRet::OK);
    for (uint32_t i = 0; i < regCount && i < names.size(); i++) {
        EXPECT_EQ(els[i].devType, static_cast<uint32_t>(DEV_DEVTYPE_SERIAL));
        EXPECT_EQ(names[i], els[i].devName);
    }
    return names;
}

// mkdtemp replaces the X's in place. The trailing slash lets callers append names, and an empty
// result means failure, which SetUp asserts against.
std::string MakeTempDir() {
    char tmpl[] = "/tmp/qv_serial_enum_XXXXXX";
    char* d = mkdtemp(tmpl);
    return d ? std::string(d) + "/" : std::string();
}

// ---- with redirected roots ---------------------------------------------------

class SerialEnumRootsTest : public ::testing::Test {
protected:
    // Both roots end in "/" because MakeSysTree and Expected append names directly. Enumeration
    // then reads these directories for the rest of the test.
    void SetUp() override {
        base = MakeTempDir();
        ASSERT_FALSE(base.empty());
        sys = base + "sys/";
        dev = base + "dev/";
        ASSERT_EQ(mkdir(sys.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dev.c_str(), 0755), 0);
        SerialComm_Inner_SetEnumRoots(sys.c_str(), dev.c_str());
    }
    // The redirection is cleared before the tree is removed. The path comes from mkdtemp's
    // pattern, so it holds no quote that would break the shell command.
    void TearDown() override {
        SerialComm_Inner_SetEnumRoots(nullptr, nullptr);
        std::string cmd = "rm -rf '" + base + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    std::string base, sys, dev;
};

// Only ttyQA and ttyUSB7 survive. The two 8250 ports fail the probe or have no node, console has
// no device link and ttyQB has no driver link.
TEST_F(SerialEnumRootsTest, OtherDriversListedPlaceholdersDropped) {
    PtyPair a;
    PtyPair b;
    ASSERT_TRUE(a.Open());
    ASSERT_TRUE(b.Open());
    const std::vector<Entry> entries = {
        {"ttyQA", Kind::Driver, "qv_uart", a.slavePath()},
        {"ttyUSB7", Kind::Driver, "ftdi_sio", ""},             // listed without a probe, node or not
        {"ttyS5", Kind::Driver, "serial8250", b.slavePath()},  // answers no serial info: dropped
        {"ttyS6", Kind::Driver, "serial8250", ""},             // does not open: dropped
        {"console", Kind::NoDeviceLink, "", ""},
        {"ttyQB", Kind::NoDriverLink, "", a.slavePath()},
    };
    MakeSysTree(sys, entries);
    // Only entries with a target get a /dev symlink. ttyQB points at the same slave as ttyQA, yet
    // it is still left out because it lacks a driver link.
    for (const Entry& e : entries) {
        if (!e.devTarget.empty()) {
            ASSERT_EQ(symlink(e.devTarget.c_str(), (dev + e.name).c_str()), 0);
        }
    }

    std::vector<std::string> got = Enumerate();
    EXPECT_EQ(got, Expected(sys, dev, entries, {}));
    EXPECT_EQ(got.size(), 2u);
}

// With the sys root pointing at a missing directory, the result is an empty list: one NUL byte and
// a count of 0.
TEST_F(SerialEnumRootsTest, ListingFailureGivesAnEmptyList) {
    SerialComm_Inner_SetEnumRoots((base + "missing/").c_str(), dev.c_str());
    char buf[4] = {'x', 'x', 'x', 'x'};
    size_t size = sizeof(buf);
    uint32_t count = 99;
    EXPECT_EQ(SerialComm_EnumDevice_Ex(nullptr, buf, &size, &count), DevIoRet::OK);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(buf[0], '\0');
    // Even the empty list needs one byte, so size 0 is refused and 1 is written back.
    size = 0;
    EXPECT_EQ(SerialComm_EnumDevice_Ex(nullptr, buf, &size, &count), DevIoRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 1u);
}

// A null size pointer or a null count pointer is refused before anything else.
TEST_F(SerialEnumRootsTest, BadPointers) {
    size_t size = 0;
    uint32_t count = 0;
    EXPECT_EQ(SerialComm_EnumDevice_Ex(nullptr, nullptr, nullptr, &count), DevIoRet::ARGUMENTBAD);
    EXPECT_EQ(SerialComm_EnumDevice_Ex(nullptr, nullptr, &size, nullptr), DevIoRet::ARGUMENTBAD);
}

// ---- real paths in a private mount namespace ---------------------------------

// Inside the namespace: tmpfs over /sys/class/tty and /dev, with /dev/pts
// bound back and /dev/ptmx pointing into it so that pseudo-terminals keep
// working, and the named real node bound in.
void RunOnFakeTty(const std::string& realLegacy) {
    // All three pseudo-terminals are opened before /dev is replaced, so their slave paths under
    // /dev/pts keep resolving once /dev/pts is bound back.
    PtyPair a;
    PtyPair b;
    PtyPair c;
    ASSERT_TRUE(a.Open());
    ASSERT_TRUE(b.Open());
    ASSERT_TRUE(c.Open());
    // O_PATH descriptors hold the real /dev/pts and the real UART node without running the
    // device's open. The node can later be bound in through /proc/self/fd after /dev is covered.
    int pts = open("/dev/pts", O_PATH | O_DIRECTORY);
    ASSERT_GE(pts, 0);
    int uart = -1;
    if (!realLegacy.empty()) {
        uart = open(realLegacy.c_str(), O_PATH);
        ASSERT_GE(uart, 0);
    }

    std::vector<Entry> entries = {
        {"ttyQV0", Kind::Driver, "qv_uart", a.slavePath()},
        {"ttyAMA3", Kind::Driver, "uart-pl011", b.slavePath()},
        {"ttyS4", Kind::Driver, "serial8250", c.slavePath()},  // a pty answers no serial info
        {"ttyS9", Kind::Driver, "serial8250", ""},
        {"tty1", Kind::NoDeviceLink, "", ""},
        {"ttyQV1", Kind::NoDriverLink, "", a.slavePath()},
    };
    // ttyS0 has no devTarget because its /dev node is a bind mount rather than a symlink. Naming
    // it in kept makes Expected put it last.
    std::vector<std::string> kept;
    if (uart >= 0) {
        entries.push_back({"ttyS0", Kind::Driver, "serial8250", ""});
        kept.push_back("ttyS0");
    }

    std::string why;
    // The tmpfs hides the machine's real tty entries, so only the entries built here are
    // enumerated.
    ASSERT_TRUE(qvtest::MountTmpfsOver("/sys/class/tty", &why)) << why;
    MakeSysTree("/sys/class/tty/", entries);
    qvtest::MountFreshDev(pts);
    // Any fatal failure so far, including an ASSERT inside MakeSysTree, ends the run here rather
    // than enumerating a half-built tree.
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    if (uart >= 0) {
        // A bind mount needs an existing target, so an empty file is created first. close(-1)
        // fails, so the check also covers the open.
        ASSERT_GE(close(open("/dev/ttyS0", O_CREAT | O_WRONLY, 0600)), 0);
        ASSERT_TRUE(qvtest::BindMount("/proc/self/fd/" + std::to_string(uart), "/dev/ttyS0", &why)) << why;
    }
    for (const Entry& e : entries) {
        if (!e.devTarget.empty()) {
            ASSERT_EQ(symlink(e.devTarget.c_str(), ("/dev/" + e.name).c_str()), 0);
        }
    }

    // ttyQV0 and ttyAMA3 are always expected. ttyS4 is a pty that answers no serial info and ttyS9
    // has no node, while tty1 and ttyQV1 lack links.
    std::vector<std::string> got = Enumerate();
    std::vector<std::string> want = Expected("/sys/class/tty/", "/dev/", entries, kept);
    EXPECT_EQ(got, want);
    EXPECT_EQ(got.size(), 2u + kept.size());
    if (!kept.empty()) {
        EXPECT_EQ(got.back(), "/dev/ttyS0") << "the probed 8250 port comes after the others";
    }

    // The line behind a listed name works, and new pseudo-terminals can still be made.
    void* h = nullptr;
    // The listed name leads through its /dev symlink to pty a's slave, which must still connect
    // after the mounts.
    EXPECT_EQ(SerialComm_Connect_Ex("/dev/ttyQV0", nullptr, &h), DevIoRet::OK);
    if (h != nullptr) {
        EXPECT_EQ(SerialComm_DisConnect_Ex(h, nullptr), DevIoRet::OK);
    }
    // A new pair checks that /dev/ptmx and the bound /dev/pts still work inside the fresh /dev.
    PtyPair fresh;
    EXPECT_TRUE(fresh.Open(&why)) << why;
    close(pts);
    if (uart >= 0) close(uart);
}

// The mounts stay inside the private namespace. An empty path means no real port is bound in, so
// only the two other drivers are expected.
TEST(SerialEnumNamespace, RealPathsListOtherDriversAndDropPlaceholders) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    std::string why;
    EXPECT_TRUE(qvtest::RunInPrivateMountNamespace([] { RunOnFakeTty(""); }, &why)) << why;
}

// An 8250 candidate is kept only when the driver reports port hardware; a
// pseudo-terminal cannot answer that, so this needs a real UART of the machine.
TEST(SerialEnumNamespace, AnsweringLegacyPortComesLast) {
    QV_REQUIRE_MOUNT_NAMESPACE();
    // The port is looked up before entering the namespace, while the machine's real /dev is still
    // visible.
    std::string uart = FindAnsweringLegacyPort();
    if (uart.empty()) GTEST_SKIP() << "no /dev/ttyS* with port hardware on this machine";
    std::string why;
    EXPECT_TRUE(qvtest::RunInPrivateMountNamespace([&] { RunOnFakeTty(uart); }, &why)) << why;
}

}  // namespace
