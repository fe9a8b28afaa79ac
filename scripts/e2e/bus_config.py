#!/usr/bin/python3
"""Writes the configuration of the run's private system bus, derived from the
machine's own (/usr/share/dbus-1/system.conf): the same default policy and
socket path (/run/dbus/system_bus_socket, private to the run's namespace), but
no user switch, fork, pid file, syslog, service activation or included
folders. It includes the framework's bus policy, polkit's (the daemon asks
polkit before enrolling and cleaning) and the run's own policy, which lets
root own the login manager's name for the stand-in login manager.

    bus_config.py BUS_CONF RUN_POLICY_CONF
"""
import sys
import xml.etree.ElementTree as ET

SYSTEM_CONF = "/usr/share/dbus-1/system.conf"
FRAMEWORK_POLICY = "/etc/dbus-1/system.d/org.ukui.Biometric.conf"
POLKIT_POLICY = "/usr/share/dbus-1/system.d/org.freedesktop.PolicyKit1.conf"
DOCTYPE = ('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n'
           ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n')
DROPPED = {"user", "fork", "pidfile", "syslog", "servicehelper", "standard_system_servicedirs",
           "servicedir", "include", "includedir", "listen", "keep_umask"}

RUN_POLICY = DOCTYPE + """<busconfig>
  <!-- The run's stand-in login manager -->
  <policy user="root">
    <allow own="org.freedesktop.login1"/>
  </policy>
</busconfig>
"""


def main():
    bus_conf, run_policy = sys.argv[1], sys.argv[2]
    root = ET.parse(SYSTEM_CONF).getroot()
    for child in list(root):
        if child.tag in DROPPED:
            root.remove(child)
    listen = ET.Element("listen")
    listen.text = "unix:path=/run/dbus/system_bus_socket"
    root.insert(1, listen)
    for path in (FRAMEWORK_POLICY, POLKIT_POLICY, run_policy):
        include = ET.SubElement(root, "include")
        include.text = path
    for element in root.iter():
        element.tail = None
        if len(element):
            element.text = None
    ET.indent(root)
    with open(run_policy, "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n' + RUN_POLICY)
    with open(bus_conf, "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n' + DOCTYPE)
        f.write(ET.tostring(root, encoding="unicode"))
        f.write("\n")


if __name__ == "__main__":
    main()
