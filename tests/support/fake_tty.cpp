/*
 * Builds fake serial ports for tests: a zeroed device I/O element naming a path, a sysfs-shaped
 * tty entry whose device links to a driver, and a private /dev where pseudo-terminals still work.
 * MountFakeTty ties these together and must run inside a private mount namespace, because it
 * mounts over /sys/class/tty and /dev.
 */
#include "fake_tty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "namespace_util.h"

namespace qvtest {

_DEVIO_ENUM_ELEMENT SerialElement(const std::string& path) {
    _DEVIO_ENUM_ELEMENT el;
    std::memset(&el, 0, sizeof(el));
    el.devType = DEV_DEVTYPE_SERIAL;
    // At most size - 1 bytes are copied, so the memset zero in the last byte always ends the name;
    // longer paths are cut.
    std::strncpy(el.devName, path.c_str(), sizeof(el.devName) - 1);
    return el;
}

void AddSysTtyPort(const std::string& sysDir, const std::string& name, const std::string& driver) {
    const std::string dir = sysDir + name;
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
    ASSERT_EQ(mkdir((dir + "/devnode").c_str(), 0755), 0);
    ASSERT_EQ(symlink("devnode", (dir + "/device").c_str()), 0);
    const std::string target = "../../../../bus/platform/drivers/" + driver;
    ASSERT_EQ(symlink(target.c_str(), (dir + "/devnode/driver").c_str()), 0);
}

void MountFreshDev(int pts) {
    std::string why;
    ASSERT_TRUE(MountTmpfsOver("/dev", &why)) << why;
    ASSERT_EQ(mkdir("/dev/pts", 0755), 0);
    ASSERT_TRUE(BindMount("/proc/self/fd/" + std::to_string(pts), "/dev/pts", &why)) << why;
    ASSERT_EQ(symlink("pts/ptmx", "/dev/ptmx"), 0);
}

void MountFakeTty(const std::string& port) {
    std::string why;
    // This is opened before /dev is covered, because afterwards /dev/pts can no longer be reached
    // by path.
    int pts = open("/dev/pts", O_PATH | O_DIRECTORY);
    ASSERT_GE(pts, 0);
    ASSERT_TRUE(MountTmpfsOver("/sys/class/tty", &why)) << why;
    AddSysTtyPort("/sys/class/tty/", port);
    // An ASSERT failure inside AddSysTtyPort returns only from that helper, so this check is what
    // stops the work here too.
    if (!::testing::Test::HasFatalFailure()) MountFreshDev(pts);
    close(pts);
}

}  // namespace qvtest
