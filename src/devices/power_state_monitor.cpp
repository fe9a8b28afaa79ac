/*
 * Follows system power and screen-lock events over D-Bus and publishes them in atomic flags.
 * tevor_start_power_state_monitor runs tevor_power_state_monitor on a detached thread. That
 * monitor subscribes to the login manager's sleep and shutdown signals on a private system-bus
 * connection, sets g_system_sleeping from them, and reconnects with growing waits when the bus is
 * lost. tevor_user_login_monitor finds a session bus of the same user and mirrors the screen
 * saver's lock and unlock signals into the caller's flag. In both, ServiceOwner follows which
 * unique name owns the service, and dispatchMessage passes on only signals from that owner.
 */
#include "devices/power_state_monitor.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "devices/power_state_monitor_internal.h"
#include "tevor_util.h"

// Set from the moment a sleep or shutdown is announced until a wake-up or a cancelled shutdown.
// Other threads read it.
std::atomic<bool> g_system_sleeping{false};
// Set once by a compare-exchange so that only one monitor thread starts. It is cleared again only
// when the thread cannot be created.
std::atomic<bool> g_monitor_started{false};

namespace {

constexpr const char* kLoginService = "org.freedesktop.login1";
constexpr const char* kLoginInterface = "org.freedesktop.login1.Manager";
constexpr const char* kSleepRule = "type='signal',interface='org.freedesktop.login1.Manager',member='PrepareForSleep'";
constexpr const char* kShutdownRule =
    "type='signal',interface='org.freedesktop.login1.Manager',member='PrepareForShutdown'";

constexpr const char* kScreenSaverService = "org.ukui.ScreenSaver";
constexpr const char* kScreenSaverInterface = "org.ukui.ScreenSaver";
constexpr const char* kLockRule = "type='signal',interface='org.ukui.ScreenSaver',member='lock'";
constexpr const char* kUnlockRule = "type='signal',interface='org.ukui.ScreenSaver',member='unlock'";

constexpr const char* kSessionAddressKey = "DBUS_SESSION_BUS_ADDRESS=";

// The pause after each loop turn. It also bounds how late a signal or a stop request is noticed.
constexpr int kPollMs = 64;
// Waits between attempts to reach the system bus again after losing it.
constexpr uint32_t kReconnectFirstMs = 1000;
constexpr uint32_t kReconnectMaxMs = 30000;
constexpr int kBusCallTimeoutMs = 5000;
// An environ file larger than 1 MiB is skipped whole rather than searched in part.
constexpr size_t kMaxEnvironSize = 1024 * 1024;

// Guards the three seam strings below; the setters and the two readers lock it.
std::mutex g_seam_mutex;
std::string g_system_bus_address;  // empty: the system bus
std::string g_proc_root = "/proc";
std::string g_run_user_root = "/run/user";
// Read by the signal loop and by the reconnect wait. It keeps its value until
// tevor_set_power_monitor_stop changes it.
std::atomic<bool> g_power_monitor_stop{false};

// Returns a copy so that callers use the address without holding the mutex.
std::string systemBusAddress() {
    std::lock_guard<std::mutex> lock(g_seam_mutex);
    return g_system_bus_address;
}

void sessionSearchRoots(std::string* proc_root, std::string* run_user_root) {
    std::lock_guard<std::mutex> lock(g_seam_mutex);
    *proc_root = g_proc_root;
    *run_user_root = g_run_user_root;
}

// A private connection of this thread, so that no other user of libdbus in the
// process shares its message queue; a lost bus never ends the process.
DBusConnection* openBus(DBusBusType type, const std::string& address, DBusError* error) {
    DBusConnection* connection = nullptr;
    // An empty address uses the standard bus of the given type. Any other address is opened
    // directly and must then register with the bus before it receives signals.
    if (address.empty()) {
        connection = dbus_bus_get_private(type, error);
    } else {
        connection = dbus_connection_open_private(address.c_str(), error);
        if (connection != nullptr && !dbus_bus_register(connection, error)) {
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
            connection = nullptr;
        }
    }
    // Without this, libdbus would end the whole process when a bus connection is lost.
    if (connection != nullptr) dbus_connection_set_exit_on_disconnect(connection, FALSE);
    return connection;
}

void closeBus(DBusConnection* connection) {
    if (connection == nullptr) return;
    // libdbus requires a private connection to be closed before its last reference goes.
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
}

// Tracks the unique bus name that owns a well-known service name, so that the
// service's signals are taken from that sender only.
class ServiceOwner {
public:
    // A caller can start from a known owner; tevor_power_monitor_dispatch uses this.
    explicit ServiceOwner(const char* service, std::string owner = std::string())
        : m_service(service), m_owner(std::move(owner)) {}

    // Subscribes to owner changes first, then asks for the current owner, so no
    // change is missed in between.
    bool watch(DBusConnection* connection, DBusError* error) {
        // The arg0 match limits the subscription to changes of this one service name.
        const std::string rule = "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                                 "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" +
                                 m_service + "'";
        dbus_bus_add_match(connection, rule.c_str(), error);
        if (dbus_error_is_set(error)) return false;

        DBusMessage* call =
            dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetNameOwner");
        if (call == nullptr) return false;
        const char* name = m_service.c_str();
        if (!dbus_message_append_args(call, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
            dbus_message_unref(call);
            return false;
        }
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, call, kBusCallTimeoutMs, error);
        dbus_message_unref(call);
        if (reply == nullptr) {
            // A service without an owner is not a failure. With the owner empty, every signal of
            // the interface is ignored until a NameOwnerChanged names an owner.
            if (dbus_error_has_name(error, DBUS_ERROR_NAME_HAS_NO_OWNER)) {
                dbus_error_free(error);
                m_owner.clear();
                TEVOR_LOG("%s has no owner yet", m_service.c_str());
                return true;
            }
            return false;
        }
        const char* owner = nullptr;
        bool ok = dbus_message_get_args(reply, error, DBUS_TYPE_STRING, &owner, DBUS_TYPE_INVALID);
        if (ok) {
            // The owner is a unique connection name such as ":1.42".
            m_owner = owner;
            TEVOR_LOG("%s is owned by %s", m_service.c_str(), m_owner.c_str());
        }
        dbus_message_unref(reply);
        return ok;
    }

    // True when the message is an owner change announced by the bus itself.
    bool update(DBusMessage* message) {
        // The sender check keeps a NameOwnerChanged sent by any other client from being taken as
        // an owner change.
        if (!dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameOwnerChanged") ||
            !dbus_message_has_sender(message, DBUS_SERVICE_DBUS))
            return false;
        const char* name = nullptr;
        const char* old_owner = nullptr;
        const char* new_owner = nullptr;
        // A message whose arguments cannot be read leaves the owner unchanged, but it still counts
        // as consumed.
        if (dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &old_owner,
                                  DBUS_TYPE_STRING, &new_owner, DBUS_TYPE_INVALID) &&
            m_service == name) {
            // An empty new owner means the service left the bus, so isOwner then answers false for
            // every sender.
            m_owner = new_owner;
            TEVOR_LOG("%s is owned by %s", m_service.c_str(), m_owner.empty() ? "nobody" : m_owner.c_str());
        }
        return true;
    }

    bool isOwner(DBusMessage* message) const {
        const char* sender = dbus_message_get_sender(message);
        return sender != nullptr && !m_owner.empty() && m_owner == sender;
    }

    const std::string& service() const { return m_service; }
    const std::string& owner() const { return m_owner; }

private:
    std::string m_service;
    std::string m_owner;
};

// Connects as openBus does; null after a logged failure (no_bus_text when
// the bus gave no error).
DBusConnection* connectBus(DBusBusType type, const std::string& address, const char* no_bus_text) {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = openBus(type, address, &error);
    // When an error is set, even a returned connection is closed and null is answered.
    if (dbus_error_is_set(&error)) {
        TEVOR_LOG("Connection Error (%s)\n", error.message);
        dbus_error_free(&error);
        closeBus(connection);
        return nullptr;
    }
    if (connection == nullptr) TEVOR_LOG("%s", no_bus_text);
    return connection;
}

// Starts following the service's owner; false after a logged failure, with
// the connection closed.
bool watchOwner(ServiceOwner* owner, DBusConnection* connection) {
    DBusError error;
    dbus_error_init(&error);
    if (owner->watch(connection, &error)) return true;
    // watch can fail without setting the error, when a message cannot be allocated.
    TEVOR_LOG("Name owner Error (%s)\n", dbus_error_is_set(&error) ? error.message : "out of memory");
    dbus_error_free(&error);
    // The connection is closed here, so a caller must not use it after a false answer.
    closeBus(connection);
    return false;
}

// One message taken from the bus: an owner change, or a signal of the
// interface, which reaches on_signal only from the service's owner.
void dispatchMessage(DBusMessage* message, ServiceOwner& owner, const char* interface,
                     const std::function<void(DBusMessage*)>& on_signal) {
    // Owner changes are consumed first. Method calls, replies and signals of other interfaces are
    // dropped without a log line.
    if (owner.update(message) || dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_SIGNAL ||
        !dbus_message_has_interface(message, interface))
        return;
    if (owner.isOwner(message)) {
        on_signal(message);
        return;
    }
    const char* member = dbus_message_get_member(message);
    const char* sender = dbus_message_get_sender(message);
    // Signals of the interface from any sender other than the current owner are logged and
    // dropped.
    TEVOR_LOG("ignoring signal %s from %s: not the owner of %s", member ? member : "(none)", sender ? sender : "(none)",
              owner.service().c_str());
}

// One non-blocking read and at most one message per poll. Signals of the
// interface reach on_signal only from the service's owner. Returns when the
// connection is lost and its queue is empty, or when *stop is set.
void runSignalLoop(DBusConnection* connection, ServiceOwner& owner, const char* interface,
                   const std::function<void(DBusMessage*)>& on_signal, const std::atomic<bool>* stop = nullptr) {
    for (;;) {
        if (stop != nullptr && stop->load()) return;
        // A timeout of 0 never blocks. Messages already queued are still popped after the
        // connection is lost, and the loop ends only once the queue is empty.
        const bool connected = dbus_connection_read_write(connection, 0);
        DBusMessage* message = dbus_connection_pop_message(connection);
        if (message != nullptr) {
            dispatchMessage(message, owner, interface, on_signal);
            dbus_message_unref(message);
        } else if (!connected) {
            TEVOR_LOG("connection to the bus lost");
            return;
        }
        // The sleep follows every turn, even one that handled a message, so about 15 messages a
        // second are handled at most (1000 / 64).
        CommUtil_Sleep(kPollMs);
    }
}

bool firstArgBool(DBusMessage* message, bool* value) {
    DBusMessageIter iter;
    // A message whose first argument is missing or not a boolean gives false, and the callers then
    // do not act on its value.
    if (!dbus_message_iter_init(message, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_BOOLEAN)
        return false;
    dbus_bool_t b = FALSE;
    dbus_message_iter_get_basic(&iter, &b);
    *value = b != FALSE;
    return true;
}

// Reads a whole small file; false when it cannot be read or is too large.
bool readSmallFile(const std::string& path, std::string* out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string data;
    char chunk[4096];
    bool ok = true;
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) continue;
        // The size is checked before appending. For example, a file of 1 MiB plus one byte fails
        // whole instead of being cut.
        if (n < 0 || data.size() + static_cast<size_t>(n) > kMaxEnvironSize) {
            ok = false;
            break;
        }
        if (n == 0) break;
        data.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    // On failure out is left untouched.
    if (ok) out->swap(data);
    return ok;
}

// The session bus address in one environ block (NUL-separated entries), up to
// the end of the entry or a line feed.
bool sessionAddressIn(const std::string& environ_block, std::string* address) {
    // The key is 25 characters long, counting the '='.
    const size_t key_length = strlen(kSessionAddressKey);
    size_t start = 0;
    while (start < environ_block.size()) {
        size_t end = environ_block.find('\0', start);
        if (end == std::string::npos) end = environ_block.size();
        // Needs at least one character after '='. An entry like
        // "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus" gives
        // "unix:path=/run/user/1000/bus". An empty value or one that starts with a line feed is
        // passed over, and the search goes on.
        if (end - start > key_length && environ_block.compare(start, key_length, kSessionAddressKey) == 0) {
            std::string value = environ_block.substr(start + key_length, end - start - key_length);
            const size_t line_feed = value.find('\n');
            if (line_feed != std::string::npos) value.resize(line_feed);
            if (!value.empty()) {
                *address = value;
                return true;
            }
        }
        // Skips the NUL. When end reached the block's size, start now exceeds it and the loop
        // ends.
        start = end + 1;
    }
    return false;
}

}  // namespace

// A null address restores the standard system bus.
void tevor_set_system_bus_address(const char* address) {
    std::lock_guard<std::mutex> lock(g_seam_mutex);
    g_system_bus_address = address ? address : "";
}

void tevor_set_session_search_roots(const char* proc_root, const char* run_user_root) {
    std::lock_guard<std::mutex> lock(g_seam_mutex);
    // Null roots restore the defaults.
    g_proc_root = proc_root ? proc_root : "/proc";
    g_run_user_root = run_user_root ? run_user_root : "/run/user";
}

namespace {

// Connects to the system bus and subscribes to the login manager's signals,
// following the owner of its name; null after a logged failure.
DBusConnection* listenForLoginManager(ServiceOwner* login) {
    DBusConnection* connection =
        connectBus(DBUS_BUS_SYSTEM, systemBusAddress(), "Failed to connect to the D-Bus daemon.\n");
    if (connection == nullptr) return nullptr;
    DBusError error;
    dbus_error_init(&error);
    // Each rule is subscribed with an error, which waits for the bus's answer, so a refused rule
    // is caught right here.
    for (const char* rule : {kSleepRule, kShutdownRule}) {
        dbus_bus_add_match(connection, rule, &error);
        dbus_connection_flush(connection);
        if (dbus_error_is_set(&error)) {
            TEVOR_LOG("Match Error (%s)\n", error.message);
            dbus_error_free(&error);
            closeBus(connection);
            return nullptr;
        }
    }
    // watchOwner has already closed the connection when it fails.
    if (!watchOwner(login, connection)) return nullptr;
    TEVOR_LOG("Listening for sleep signals...\n");
    return connection;
}

void onLoginSignal(DBusMessage* message) {
    if (dbus_message_is_signal(message, kLoginInterface, "PrepareForSleep")) {
        bool sleeping = false;
        // A PrepareForSleep without a boolean first argument changes nothing.
        if (!firstArgBool(message, &sleeping)) return;
        if (sleeping) {
            g_system_sleeping.store(true);
            TEVOR_LOG("System is going to sleep...\n");
        } else {
            g_system_sleeping.store(false);
            TEVOR_LOG("System is waking up...\n");
        }
    } else if (dbus_message_is_signal(message, kLoginInterface, "PrepareForShutdown")) {
        // False: a shutdown that was announced has been cancelled.
        bool shutting_down = true;
        // A missing or non-boolean argument leaves shutting_down true, so the message counts as a
        // shutdown.
        if (firstArgBool(message, &shutting_down) && !shutting_down) {
            g_system_sleeping.store(false);
            TEVOR_LOG("System shutdown is cancelled...\n");
            return;
        }
        // A shutdown sets the same flag as a sleep, so readers see one flag for both.
        g_system_sleeping.store(true);
        TEVOR_LOG("System is going to shudown...\n");
    }
}

}  // namespace

// Dispatches one message against a login manager owned by owner and answers the owner afterwards.
// For example, a NameOwnerChanged for the login service with an empty new owner answers "".
std::string tevor_power_monitor_dispatch(DBusMessage* message, const std::string& owner) {
    ServiceOwner login(kLoginService, owner);
    if (message != nullptr) dispatchMessage(message, login, kLoginInterface, onLoginSignal);
    return login.owner();
}

namespace {

// Sleeps ms in polls; false when a stop is asked for meanwhile.
bool waitUnlessStopped(uint32_t ms) {
    // The monotonic clock keeps a clock change from stretching or cutting the wait. The wait can
    // overrun by up to one poll.
    const uint64_t start = CommUtil_GetMonotonicMs();
    while (CommUtil_GetMonotonicMs() - start < ms) {
        if (g_power_monitor_stop.load()) return false;
        CommUtil_Sleep(kPollMs);
    }
    // The final check catches a stop that arrived during the last poll.
    return !g_power_monitor_stop.load();
}

}  // namespace

// Starting from 0, the waits run 1000, 2000, 4000, 8000, 16000, then 30000 (16000 is at least
// 15000) and stay at 30000.
uint32_t tevor_power_monitor_retry_delay_ms(uint32_t previous_ms) {
    if (previous_ms < kReconnectFirstMs) return kReconnectFirstMs;
    if (previous_ms >= kReconnectMaxMs / 2) return kReconnectMaxMs;
    return previous_ms * 2;
}

void tevor_set_power_monitor_stop(bool stop) {
    // A stop stays in force until it is cleared with false. The signal loop checks the flag before
    // reading anything.
    g_power_monitor_stop.store(stop);
}

uint32_t tevor_power_state_monitor() {
    TEVOR_ENTER();
    // UNKOWN is answered only when the first connection fails. A loop ended by a stop or an
    // abandoned reconnect answers OK.
    uint32_t rc = COSRet::UNKOWN;
    ServiceOwner login(kLoginService);
    DBusConnection* connection = listenForLoginManager(&login);
    if (connection == nullptr) {
        TEVOR_LEAVE(rc);
        return rc;
    }
    // A lost bus (a restart of the bus daemon) is reached again, waiting
    // longer after each failed attempt; the flag keeps its value meanwhile.
    for (;;) {
        runSignalLoop(connection, login, kLoginInterface, onLoginSignal, &g_power_monitor_stop);
        closeBus(connection);
        connection = nullptr;
        // A stop seen here ends the monitor without trying to reconnect.
        if (g_power_monitor_stop.load()) break;
        // Reset for each loss, so the first wait after any loss is 1000 ms.
        uint32_t delay_ms = 0;
        while (connection == nullptr) {
            delay_ms = tevor_power_monitor_retry_delay_ms(delay_ms);
            TEVOR_LOG("reconnecting to the bus in %u ms", delay_ms);
            // A stop during the wait leaves connection null, which ends the outer loop below.
            if (!waitUnlessStopped(delay_ms)) break;
            // A fresh ServiceOwner: unique names from the lost connection have no meaning on the
            // new one.
            login = ServiceOwner(kLoginService);
            connection = listenForLoginManager(&login);
        }
        if (connection == nullptr) break;
        TEVOR_LOG("reconnected to the bus");
    }
    rc = COSRet::OK;
    TEVOR_LEAVE(rc);
    return rc;
}

uint32_t tevor_start_power_state_monitor() {
    bool expected = false;
    // A second call answers OK without starting another thread.
    if (!g_monitor_started.compare_exchange_strong(expected, true)) return COSRet::OK;
    try {
        std::thread(tevor_power_state_monitor).detach();
    } catch (const std::system_error& e) {
        TEVOR_LOG("cannot start the power state monitor: %s", e.what());
        // Clearing the flag lets a later call try again.
        g_monitor_started.store(false);
        return COSRet::UNKOWN;
    }
    return COSRet::OK;
}

uint32_t tevor_user_login_monitor(std::atomic<bool>* screen_locked) {
    TEVOR_ENTER();
    uint32_t rc = COSRet::UNKOWN;
    if (screen_locked == nullptr) {
        rc = COSRet::ARGUMENTBAD;
        TEVOR_LEAVE(rc);
        return rc;
    }
    // An address of 512 characters or more is refused by tevor_find_session_bus_address, so it is
    // never cut.
    char address[512] = {0};
    if (!tevor_find_session_bus_address(address, sizeof(address))) {
        TEVOR_LOG("Cannot find session bus address");
        TEVOR_LEAVE(rc);
        return rc;
    }
    TEVOR_LOG("Found session bus: %s", address);

    DBusConnection* connection = connectBus(DBUS_BUS_SESSION, address, "Failed to connect to the D-Bus session.\n");
    if (connection == nullptr) {
        TEVOR_LEAVE(rc);
        return rc;
    }
    for (const char* rule : {kLockRule, kUnlockRule}) {
        // With a null error, libdbus does not wait for the bus's answer, so a refused rule goes
        // unnoticed here.
        dbus_bus_add_match(connection, rule, nullptr);
        dbus_connection_flush(connection);
    }
    ServiceOwner screen_saver(kScreenSaverService);
    if (!watchOwner(&screen_saver, connection)) {
        TEVOR_LEAVE(rc);
        return rc;
    }

    TEVOR_LOG("Listening for lock screen signals...\n");
    // No stop flag is passed, so this returns only once the session connection is lost and its
    // queue is drained.
    runSignalLoop(connection, screen_saver, kScreenSaverInterface, [screen_locked](DBusMessage* message) {
        if (dbus_message_is_signal(message, kScreenSaverInterface, "lock")) {
            screen_locked->store(true);
            TEVOR_LOG("screen locked");
        } else if (dbus_message_is_signal(message, kScreenSaverInterface, "unlock")) {
            screen_locked->store(false);
            TEVOR_LOG("screen unlocked");
        }
    });
    closeBus(connection);
    TEVOR_LEAVE(rc);
    return rc;
}

bool tevor_find_session_bus_address(char* buffer, unsigned long size) {
    // A zero size leaves no room even for the terminator.
    if (buffer == nullptr || size == 0) return false;
    std::string proc_root, run_user_root;
    sessionSearchRoots(&proc_root, &run_user_root);

    // Only processes of this user: another user's environment could point
    // this process at a bus (or a transport) of that user's choosing.
    bool found = false;
    const std::string pattern = proc_root + "/*/environ";
    glob_t matches;
    memset(&matches, 0, sizeof(matches));
    if (glob(pattern.c_str(), GLOB_NOSORT, nullptr, &matches) == 0) {
        for (size_t i = 0; i < matches.gl_pathc && !found; ++i) {
            const std::string path = matches.gl_pathv[i];
            // For example, "/proc/1234/environ" gives "/proc/1234", whose owner is the owner of
            // that process.
            const std::string process_dir = path.substr(0, path.size() - strlen("/environ"));
            struct stat st;
            if (stat(process_dir.c_str(), &st) != 0 || st.st_uid != geteuid()) continue;
            std::string environ_block, address;
            if (!readSmallFile(path, &environ_block) || !sessionAddressIn(environ_block, &address)) continue;
            // The address plus its NUL must fit: 511 characters fit in 512 bytes, but 512 do not.
            if (address.size() >= size) continue;  // never connect to a cut address
            memcpy(buffer, address.c_str(), address.size() + 1);
            found = true;
        }
    }
    globfree(&matches);
    if (found) return true;

    // The fallback is the user's runtime socket. For uid 1000 it is "/run/user/1000/bus", written
    // as "unix:path=/run/user/1000/bus".
    const std::string socket = run_user_root + "/" + std::to_string(getuid()) + "/bus";
    const int n = snprintf(buffer, size, "unix:path=%s", socket.c_str());
    // A negative or cut snprintf answers false.
    if (n < 0 || static_cast<unsigned long>(n) >= size) return false;
    // The buffer already holds the address even when the socket does not exist and the answer is
    // false.
    return access(socket.c_str(), F_OK) == 0;
}
