// Private mount namespaces for tests that must not touch the machine's own
// files (/sys/class/tty, /dev, the framework's database and configuration).
#pragma once

#include <functional>
#include <string>

namespace qvtest {

// True when this process may create mount namespaces (root with CAP_SYS_ADMIN).
bool CanUseMountNamespace();

// Runs fn in a forked child inside a private mount namespace (all mounts made
// private first). GoogleTest assertions inside fn work: a failure makes the
// child exit nonzero. Returns true when the child exited 0; otherwise *why
// (when given) says what happened.
bool RunInPrivateMountNamespace(const std::function<void()>& fn, std::string* why = nullptr);

// Inside such a namespace: mounts a fresh tmpfs over target (which must exist
// as a directory). Returns false and sets *why on failure.
bool MountTmpfsOver(const std::string& target, std::string* why = nullptr);

// Inside such a namespace: bind-mounts source over target.
bool BindMount(const std::string& source, const std::string& target, std::string* why = nullptr);

}  // namespace qvtest

// Runs the rest of the test body's block in a private mount namespace, or
// skips the test when namespaces are not available.
#define QV_REQUIRE_MOUNT_NAMESPACE()                                                                                   \
    do {                                                                                                               \
        if (!::qvtest::CanUseMountNamespace()) GTEST_SKIP() << "needs root to create a private mount namespace";       \
    } while (0)
