// A private dbus-daemon on a socket in a temporary directory, and client
// connections to it that can own names and emit signals. Any connection may
// own any name on this bus (org.freedesktop.login1 included).
#pragma once

#include <dbus/dbus.h>
#include <sys/types.h>

#include <functional>
#include <string>

namespace qvtest {

class PrivateDbusDaemon {
public:
    PrivateDbusDaemon() = default;
    ~PrivateDbusDaemon();
    PrivateDbusDaemon(const PrivateDbusDaemon&) = delete;
    PrivateDbusDaemon& operator=(const PrivateDbusDaemon&) = delete;

    // Starts the daemon and reads its address; false and *why on failure.
    bool Start(std::string* why = nullptr);
    // Ends the daemon (the one this object started) and removes its directory.
    void Stop();
    // Ends the daemon but keeps its directory, so that Restart can listen on
    // the same socket path again.
    void Halt();
    // Ends the daemon if it runs and starts a new one on the same socket
    // path; connections to the old one are lost.
    bool Restart(std::string* why = nullptr);

    bool Running() const { return m_pid > 0; }
    // The address the daemon printed (with the daemon's guid).
    const std::string& Address() const { return m_address; }
    // The socket path alone, which stays valid across Restart.
    std::string SocketAddress() const;

private:
    std::string SocketPath() const;
    bool Spawn(std::string* why);

    pid_t m_pid = -1;
    std::string m_dir;
    std::string m_address;
};

// A private client connection, registered on the bus.
class DbusClient {
public:
    explicit DbusClient(const std::string& address);
    ~DbusClient();
    DbusClient(const DbusClient&) = delete;
    DbusClient& operator=(const DbusClient&) = delete;

    bool Ok() const { return m_connection != nullptr; }
    std::string UniqueName() const;

    // True when this connection became the primary owner of name.
    bool RequestName(const std::string& name);
    bool ReleaseName(const std::string& name);

    // Emits a signal; append (when given) adds its arguments.
    bool EmitSignal(const std::string& path, const std::string& interface, const std::string& member,
                    const std::function<bool(DBusMessage*)>& append = {});
    bool EmitBool(const std::string& path, const std::string& interface, const std::string& member, bool value);
    bool EmitString(const std::string& path, const std::string& interface, const std::string& member,
                    const std::string& value);

private:
    DBusConnection* m_connection = nullptr;
};

// The login manager's names, for tests of the power-state monitor.
constexpr const char* kLogin1Service = "org.freedesktop.login1";
constexpr const char* kLogin1Path = "/org/freedesktop/login1";
constexpr const char* kLogin1Interface = "org.freedesktop.login1.Manager";

}  // namespace qvtest
