// Monitors of the machine's power state (login manager, system bus) and of the
// desktop's screen lock (screen saver, session bus). Each runs as a thread body.
#pragma once

#include <atomic>
#include <cstdint>

// The machine sleeps or shuts down: set by PrepareForSleep(true) and by
// PrepareForShutdown unless its argument is false, cleared by
// PrepareForSleep(false) and PrepareForShutdown(false). Process-wide.
extern std::atomic<bool> g_system_sleeping;
// The power-state monitor thread has been started in this process.
extern std::atomic<bool> g_monitor_started;

// Thread body: follows the login manager's PrepareForSleep and
// PrepareForShutdown on the system bus, taking them only from the owner of
// org.freedesktop.login1. Answers UNKOWN when the bus or a match rule fails
// at the start; a connection lost later is made again (1 s to 30 s apart
// between attempts), so otherwise it does not return.
uint32_t tevor_power_state_monitor();

// Starts tevor_power_state_monitor on a detached thread, once per process:
// 0 when it runs (or already ran), UNKOWN when the thread cannot be started.
uint32_t tevor_start_power_state_monitor();

// Thread body: follows the screen saver's lock and unlock on the user's session
// bus (taken only from the owner of org.ukui.ScreenSaver) into *screen_locked.
// Returns on failure or when its bus connection is lost.
uint32_t tevor_user_login_monitor(std::atomic<bool>* screen_locked);

// Session bus address of a process of this user ("/proc/*/environ"), else
// "unix:path=/run/user/<uid>/bus" and whether that socket exists.
bool tevor_find_session_bus_address(char* buffer, unsigned long size);
