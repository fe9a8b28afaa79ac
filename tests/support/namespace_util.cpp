/*
 * Runs test code in private mount namespaces. The capability probe unshares in a throwaway child,
 * so the test process never leaves its own namespace. The runner forks, makes every mount private
 * and runs fn in the child, so mounts fn makes cannot propagate to the host. MountTmpfsOver and
 * BindMount are meant to be called inside fn. Each helper explains a failure through the optional
 * why string.
 */
#include "namespace_util.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qvtest {

namespace {
void setMountWhy(std::string* why, const std::string& text) {
    // errno is read here, so this must be called straight after the failing call, before anything
    // else can change it.
    if (why) *why = text + ": " + std::strerror(errno);
}
}  // namespace

bool CanUseMountNamespace() {
    // A non-root process is refused without forking.
    if (geteuid() != 0) return false;
    pid_t pid = fork();
    if (pid < 0) return false;
    // _exit keeps the child from running the exit handlers and destructors of its copy of the
    // parent's state.
    if (pid == 0) _exit(unshare(CLONE_NEWNS) == 0 ? 0 : 1);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool RunInPrivateMountNamespace(const std::function<void()>& fn, std::string* why) {
    // Flushing before fork keeps buffered output from being written twice, once by each process.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        setMountWhy(why, "fork");
        return false;
    }
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0) {
            perror("unshare(CLONE_NEWNS)");
            _exit(2);
        }
        // Without a recursive private remount, mounts made by fn could propagate to shared mounts
        // of the host namespace.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            perror("mount --make-rprivate /");
            _exit(3);
        }
        fn();
        fflush(stdout);
        fflush(stderr);
        // Exit code 1 reports assertion failures recorded in the child; codes 2 and 3 report
        // failed setup, and the parent turns each code into why.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    // waitpid is retried when a signal interrupts it.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            setMountWhy(why, "waitpid");
            return false;
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    if (why) {
        if (WIFEXITED(status)) *why = "namespace child exited with " + std::to_string(WEXITSTATUS(status));
        else if (WIFSIGNALED(status)) *why = "namespace child killed by signal " + std::to_string(WTERMSIG(status));
        else *why = "namespace child ended abnormally";
    }
    return false;
}

bool MountTmpfsOver(const std::string& target, std::string* why) {
    if (mount("tmpfs", target.c_str(), "tmpfs", 0, "mode=0755") != 0) {
        setMountWhy(why, "mount tmpfs over " + target);
        return false;
    }
    return true;
}

bool BindMount(const std::string& source, const std::string& target, std::string* why) {
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        setMountWhy(why, "bind " + source + " over " + target);
        return false;
    }
    return true;
}

}  // namespace qvtest
