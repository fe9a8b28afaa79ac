/*
 * Runs dbus-daemon as a child process, with a generated session-bus configuration in a fresh /tmp
 * folder, and gives tests private libdbus connections to it. Start creates the folder and bus.conf
 * and calls Spawn, which forks, execs the daemon and reads the address it prints through a pipe.
 * Halt ends the child but keeps the folder, so Restart can spawn a new daemon on the same socket
 * path; Stop also deletes the folder. DbusClient opens and registers one connection, owns or
 * releases names, and emits signals, waiting on a bus round trip after each one.
 */
#include "dbus_daemon.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace qvtest {

namespace {

// These are wait limits in milliseconds: for the printed address, for the daemon to exit after
// SIGTERM, and for the Ping reply.
constexpr int kStartTimeoutMs = 30000;
constexpr int kStopTimeoutMs = 10000;
constexpr int kCallTimeoutMs = 10000;

// remove deletes files and, since FTW_DEPTH visits a directory after its contents, emptied
// directories too; a nonzero return stops the walk.
int removeBusDirEntry(const char* path, const struct stat*, int, struct FTW*) {
    return remove(path);
}

void setBusWhy(std::string* why, const std::string& text) {
    if (why) *why = text;
}

// The policy lets any connection send anywhere, eavesdrop and own any name; Start replaces
// @SOCKET@ with the socket path.
const char* kConfigTemplate = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

PrivateDbusDaemon::~PrivateDbusDaemon() {
    Stop();
}

bool PrivateDbusDaemon::Start(std::string* why) {
    if (Running()) return true;
    // A nonempty m_dir with no running child means Halt was called, so the same folder and
    // configuration are reused.
    if (!m_dir.empty()) return Restart(why);  // halted: same socket path again
    char pattern[] = "/tmp/qvtest-dbus-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        setBusWhy(why, std::string("mkdtemp: ") + strerror(errno));
        return false;
    }
    m_dir = pattern;
    const std::string config_path = m_dir + "/bus.conf";
    std::string config = kConfigTemplate;
    // Only the first @SOCKET@ is replaced, and the template holds exactly one.
    config.replace(config.find("@SOCKET@"), strlen("@SOCKET@"), SocketPath());
    {
        std::ofstream out(config_path);
        out << config;
        if (!out) {
            setBusWhy(why, "cannot write " + config_path);
            // Stop removes the folder just made and clears m_dir, so a later Start creates a new
            // one.
            Stop();
            return false;
        }
    }
    return Spawn(why);
}

bool PrivateDbusDaemon::Restart(std::string* why) {
    if (m_dir.empty()) {
        setBusWhy(why, "never started");
        return false;
    }
    Halt();
    unlink(SocketPath().c_str());
    return Spawn(why);
}

std::string PrivateDbusDaemon::SocketAddress() const {
    return m_dir.empty() ? std::string() : "unix:path=" + SocketPath();
}

std::string PrivateDbusDaemon::SocketPath() const {
    return m_dir + "/bus";
}

bool PrivateDbusDaemon::Spawn(std::string* why) {
    const std::string config_path = m_dir + "/bus.conf";
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of other programs this process execs; the child clears
    // the flag on the write end alone.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        setBusWhy(why, std::string("pipe: ") + strerror(errno));
        Stop();
        return false;
    }
    // Everything the child needs is prepared before fork.
    const std::string config_arg = "--config-file=" + config_path;
    const std::string log_path = m_dir + "/daemon.log";
    // The daemon writes its address and a newline to this descriptor number, which is the same in
    // the child after fork.
    const std::string print_arg = "--print-address=" + std::to_string(fds[1]);
    std::vector<char*> argv = {const_cast<char*>("dbus-daemon"),
                               const_cast<char*>(config_arg.c_str()),
                               const_cast<char*>(print_arg.c_str()),
                               const_cast<char*>("--nofork"),
                               const_cast<char*>("--nopidfile"),
                               const_cast<char*>("--nosyslog"),
                               nullptr};
    pid_t pid = fork();
    if (pid < 0) {
        setBusWhy(why, std::string("fork: ") + strerror(errno));
        close(fds[0]);
        close(fds[1]);
        Stop();
        return false;
    }
    if (pid == 0) {
        // The daemon's own complaints go to a file of its folder, not the test's output.
        int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (log >= 0) dup2(log, STDERR_FILENO);
        // Clearing FD_CLOEXEC lets the write end survive execv, so the daemon can print its
        // address to it.
        fcntl(fds[1], F_SETFD, 0);
        execv("/usr/bin/dbus-daemon", argv.data());
        // This is reached only when execv fails, and the parent then reads end of file instead of
        // an address.
        _exit(127);
    }
    m_pid = pid;
    // Closing the parent's write end lets read return 0 once the daemon exits or closes the pipe,
    // ending the loop instead of waiting out the deadline.
    close(fds[1]);

    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    // Reading goes on until a newline arrives, the 30-second deadline passes, the pipe closes or
    // an error occurs; EINTR from poll or read is retried with the time that is left.
    while (line.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        struct pollfd p = {fds[0], POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char chunk[256];
        ssize_t n = read(fds[0], chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        line.append(chunk, static_cast<size_t>(n));
    }
    close(fds[0]);
    const size_t end = line.find('\n');
    // An empty first line also counts as no address, and the daemon's log text goes into why.
    if (end == std::string::npos || end == 0) {
        std::ifstream log(log_path);
        std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        setBusWhy(why, "dbus-daemon printed no address: " + text);
        Stop();
        return false;
    }
    m_address = line.substr(0, end);
    return true;
}

void PrivateDbusDaemon::Stop() {
    Halt();
    if (!m_dir.empty()) {
        // FTW_PHYS removes symlinks themselves instead of following them into other folders.
        nftw(m_dir.c_str(), removeBusDirEntry, 16, FTW_DEPTH | FTW_PHYS);
        m_dir.clear();
    }
}

void PrivateDbusDaemon::Halt() {
    m_address.clear();
    if (m_pid > 0) {
        // The child gets SIGTERM first, and waitpid is then polled every 5 ms. Past 10 s it gets
        // SIGKILL and a blocking wait. A waitpid error other than EINTR also ends the wait.
        kill(m_pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopTimeoutMs);
        int status = 0;
        for (;;) {
            pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid || (r < 0 && errno != EINTR)) break;
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Setting m_pid to -1 makes Running false and turns a second Halt into a no-op for the
        // child.
        m_pid = -1;
    }
}

DbusClient::DbusClient(const std::string& address) {
    DBusError error;
    dbus_error_init(&error);
    m_connection = dbus_connection_open_private(address.c_str(), &error);
    // dbus_bus_register sends the Hello call that gives the connection its unique name; a
    // connection that fails it is closed and released, leaving Ok false.
    if (m_connection != nullptr && !dbus_bus_register(m_connection, &error)) {
        dbus_connection_close(m_connection);
        dbus_connection_unref(m_connection);
        m_connection = nullptr;
    }
    // A disconnect, as after Halt, Restart or Stop, must not end the test process.
    if (m_connection != nullptr) dbus_connection_set_exit_on_disconnect(m_connection, FALSE);
    dbus_error_free(&error);
}

DbusClient::~DbusClient() {
    if (m_connection == nullptr) return;
    dbus_connection_close(m_connection);
    dbus_connection_unref(m_connection);
}

std::string DbusClient::UniqueName() const {
    if (m_connection == nullptr) return std::string();
    const char* name = dbus_bus_get_unique_name(m_connection);
    return name ? name : "";
}

bool DbusClient::RequestName(const std::string& name) {
    if (m_connection == nullptr) return false;
    DBusError error;
    dbus_error_init(&error);
    // With DO_NOT_QUEUE, a name held by another connection fails at once instead of waiting in
    // line; only primary ownership returns true.
    int r = dbus_bus_request_name(m_connection, name.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
    dbus_error_free(&error);
    return r == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
}

bool DbusClient::ReleaseName(const std::string& name) {
    if (m_connection == nullptr) return false;
    DBusError error;
    dbus_error_init(&error);
    int r = dbus_bus_release_name(m_connection, name.c_str(), &error);
    dbus_error_free(&error);
    // Only an actual release returns true; a name this connection does not own gives false.
    return r == DBUS_RELEASE_NAME_REPLY_RELEASED;
}

bool DbusClient::EmitSignal(const std::string& path, const std::string& interface, const std::string& member,
                            const std::function<bool(DBusMessage*)>& append) {
    if (m_connection == nullptr) return false;
    DBusMessage* message = dbus_message_new_signal(path.c_str(), interface.c_str(), member.c_str());
    if (message == nullptr) return false;
    // When append fails the message is not sent, and it is unreffed either way.
    bool ok = !append || append(message);
    ok = ok && dbus_connection_send(m_connection, message, nullptr);
    dbus_message_unref(message);
    if (ok) dbus_connection_flush(m_connection);
    // A round trip to the bus, so the signal has been routed when this returns.
    if (ok) {
        // The Ping goes to the bus itself, and its reply or error is discarded because only the
        // wait matters. If the Ping cannot be created, the result is false even though the signal
        // was sent.
        DBusMessage* ping =
            dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, "org.freedesktop.DBus.Peer", "Ping");
        if (ping == nullptr) return false;
        DBusError error;
        dbus_error_init(&error);
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(m_connection, ping, kCallTimeoutMs, &error);
        dbus_message_unref(ping);
        if (reply) dbus_message_unref(reply);
        dbus_error_free(&error);
    }
    return ok;
}

bool DbusClient::EmitBool(const std::string& path, const std::string& interface, const std::string& member,
                          bool value) {
    return EmitSignal(path, interface, member, [value](DBusMessage* message) {
        dbus_bool_t b = value ? TRUE : FALSE;
        return dbus_message_append_args(message, DBUS_TYPE_BOOLEAN, &b, DBUS_TYPE_INVALID) != FALSE;
    });
}

bool DbusClient::EmitString(const std::string& path, const std::string& interface, const std::string& member,
                            const std::string& value) {
    // Capturing value by reference holds because EmitSignal calls append before it returns.
    return EmitSignal(path, interface, member, [&value](DBusMessage* message) {
        const char* text = value.c_str();
        return dbus_message_append_args(message, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID) != FALSE;
    });
}

}  // namespace qvtest
