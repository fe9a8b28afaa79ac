// Test seams of the monitors; not part of the driver's interface.
#pragma once

#include <dbus/dbus.h>

#include <cstdint>
#include <string>

// Connects the power-state monitor to this bus address instead of the system
// bus (null restores the system bus).
void tevor_set_system_bus_address(const char* address);

// Roots searched by tevor_find_session_bus_address instead of "/proc" and
// "/run/user" (null restores each).
void tevor_set_session_search_roots(const char* proc_root, const char* run_user_root);

// True: a running power-state monitor returns 0 at its next poll, also while
// it waits to reconnect; false lets the next one run.
void tevor_set_power_monitor_stop(bool stop);

// Wait before the next attempt to reach a lost system bus, given the last
// wait (0 before the first attempt).
uint32_t tevor_power_monitor_retry_delay_ms(uint32_t previous_ms);

// One message handled as the power-state monitor's loop handles it, with
// owner as the owner of the login manager's name so far: an owner change of
// the name, or a login manager signal, obeyed only from that owner. Answers
// the owner afterwards.
std::string tevor_power_monitor_dispatch(DBusMessage* message, const std::string& owner);
