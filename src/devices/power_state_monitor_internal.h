// Test seams of the monitors; not part of the driver's interface.
#pragma once

// Connects the power-state monitor to this bus address instead of the system
// bus (null restores the system bus).
void tevor_set_system_bus_address(const char* address);

// Roots searched by tevor_find_session_bus_address instead of "/proc" and
// "/run/user" (null restores each).
void tevor_set_session_search_roots(const char* proc_root, const char* run_user_root);
