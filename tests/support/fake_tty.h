// Fake serial ports: device I/O elements, sysfs entries of tty ports, and a
// private /sys/class/tty and /dev inside a private mount namespace
// (namespace_util.h).
#pragma once

#include <string>

#include "COSAPI/DeviceIo/DeviceIo.h"

namespace qvtest {

// The device I/O element of the serial port at path (cut to the name field).
_DEVIO_ENUM_ELEMENT SerialElement(const std::string& path);

// Under a tty class folder (ending in '/'): the entry of port name whose
// device is bound to driver, laid out as sysfs does (name/device -> devnode,
// devnode/driver -> a link ending in the driver's name).
void AddSysTtyPort(const std::string& sysDir, const std::string& name, const std::string& driver = "qv_uart");

// Inside a private mount namespace: a fresh tmpfs over /dev that keeps the
// pseudo-terminals working: the old /dev/pts (pts, an O_PATH descriptor taken
// before) bound back and /dev/ptmx pointing into it.
void MountFreshDev(int pts);

// Inside a private mount namespace: a fake /sys/class/tty holding the one port
// of a non-legacy driver, and a fresh /dev.
void MountFakeTty(const std::string& port = "ttyQV0");

}  // namespace qvtest
