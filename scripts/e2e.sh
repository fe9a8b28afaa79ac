#!/usr/bin/env bash
# End-to-end run of the driver inside the real biometric framework: the
# framework's daemon (biometric-authenticationd) loads the driver library and
# its client (biometric-auth-client) enrolls, verifies, identifies, searches,
# lists and cleans fingers, with the simulated fingerprint module standing in
# for the sensor on /dev/ttyQV0; a login through the framework's PAM module
# (pamtester on a pseudo-terminal) lets the enrolled finger in and refuses a
# stranger's; and the module misbehaves in the middle of verifications (line
# noise, busy and bad-CRC replies, silence, its port going away).
#
# Everything runs in a private mount and PID namespace: the framework's
# configuration, database, /dev, /sys/class/tty, /tmp, /etc/pam.d and the
# system bus seen there are private, so the machine's own are never read or
# written, and every process started ends with the namespace at the latest.
# The run checks afterwards that nothing of it runs or is mounted and that the
# machine's PAM and framework configuration are unchanged.
#
#   scripts/e2e.sh [--build DIR] [--driver LIB] [--demo | --harness]
#
#   --build DIR  build folder holding the driver library and qv_simmodule
#                (default: build/plain)
#   --driver LIB the driver library to load (default: the one under DIR)
#   --demo       enroll and verify one finger, showing the client's output as
#                a person sees it
#   --harness    check the harness alone: the daemon with a driver that cannot
#                be loaded, the client listing no device, the module answering
#
# Run as root. Logs stay in DIR/e2e-run.
set -euo pipefail
export PYTHONDONTWRITEBYTECODE=1  # no byte-code files in the source tree

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
top="$(cd "$here/.." && pwd)"

DAEMON=/usr/lib/biometric-authentication/biometric-authenticationd
POLKITD=/usr/lib/polkit-1/polkitd
CLIENT=/usr/bin/biometric-auth-client
PYTHON=/usr/bin/python3
LIBNAME=quorvenix_k775.so.1.0.1
DEVICE_NAME=quorvenix-k775
DRIVERS=/usr/lib/biometric-authentication/drivers
PORT=/dev/ttyQV0
PAMTESTER=/usr/bin/pamtester
PAM_MODULE=/lib/security/pam_biometric.so
BIOAUTH=/usr/bin/bioauth

die() { echo "e2e: $*" >&2; exit 1; }

# ---------------------------------------------------------------------------
# Outside: checks, the run folder, then the namespace.

outside() {
    local build="$top/build/plain" mode=flows lib=""
    while [ $# -gt 0 ]; do
        case "$1" in
            --build) [ $# -ge 2 ] || die "--build needs a folder"; build="$2"; shift 2 ;;
            --driver) [ $# -ge 2 ] || die "--driver needs a library"; lib="$2"; shift 2 ;;
            --demo) mode=demo; shift ;;
            --harness) mode=harness; shift ;;
            -h|--help) sed -n '2,28p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
            *) die "unknown option: $1" ;;
        esac
    done
    [ "$(id -u)" -eq 0 ] || die "run as root (private mount namespaces)"
    build="$(cd "$build" 2>/dev/null && pwd)" || die "no build folder: $build"

    local tool
    for tool in unshare mount umount dbus-daemon; do
        command -v "$tool" >/dev/null || die "missing $tool"
    done
    [ -x "$DAEMON" ] || die "missing $DAEMON (package biometric-auth)"
    [ -r "$CLIENT" ] || die "missing $CLIENT (package biometric-utils)"
    [ -x "$PYTHON" ] || die "missing $PYTHON"
    [ -x "$POLKITD" ] || die "missing $POLKITD (package polkitd)"
    if [ "$mode" != harness ]; then
        [ -x "$PAMTESTER" ] || die "missing $PAMTESTER (package pamtester)"
        [ -f "$PAM_MODULE" ] && [ -x "$BIOAUTH" ] || die "missing $PAM_MODULE or $BIOAUTH (package libpam-biometric)"
    fi

    local sim="$build/tests/qv_simmodule"
    [ -x "$sim" ] || die "missing $sim: build the tests first"
    if [ "$mode" = harness ]; then
        lib=missing
    elif [ -n "$lib" ]; then
        [ -f "$lib" ] || die "no driver library $lib"
        lib="$(cd "$(dirname "$lib")" && pwd)/$(basename "$lib")"
    else
        [ -n "$(find "$build" -name "$LIBNAME" -type f -print -quit)" ] || die "no $LIBNAME under $build"
        command -v cmake >/dev/null || die "missing cmake"
    fi

    local run="$build/e2e-run"
    rm -rf "$run"
    mkdir -p "$run"
    echo "=== e2e ($mode): $(basename "$build"), logs in $run"
    local start=$SECONDS rc=0
    machine_state > "$run/machine-before.txt"
    unshare --mount --pid --fork --propagation private --mount-proc -- \
        /bin/bash "$0" --inside "$mode" "$run" "$build" "$lib" "$sim" || rc=$?
    machine_state > "$run/machine-after.txt"
    if ! left_behind "$run" || ! diff -u "$run/machine-before.txt" "$run/machine-after.txt" >&2; then
        echo "e2e: the run changed the machine (see above)" >&2
        [ "$rc" -ne 0 ] || rc=1
    fi
    if [ "$rc" -ne 0 ]; then
        echo "=== e2e failed ($rc) after $((SECONDS - start)) s; logs in $run" >&2
        tail_logs "$run" >&2
        exit "$rc"
    fi
    echo "=== e2e passed in $((SECONDS - start)) s; nothing of it left running or mounted, the machine's PAM" \
        "and framework configuration unchanged"
}

# What of the machine the run must leave as it was: the PAM configuration
# (/etc/pam.d and pam-auth-update's state), the framework's configuration and
# the fixed paths that the daemon, the PAM module, its helper and the module's
# port use.
machine_state() {
    local dir path
    for dir in /etc/pam.d /var/lib/pam /etc/biometric-auth; do
        [ -d "$dir" ] || { echo "$dir: missing"; continue; }
        find "$dir" -xdev \( -type f -o -type l \) -print0 | sort -z | xargs -0 -r sha256sum
    done
    for path in /tmp/biometric-authentication.pid /tmp/bio.fifo /tmp/bio_com /tmp/bio.log "$PORT"; do
        if [ -e "$path" ] || [ -L "$path" ]; then echo "$path: present"; else echo "$path: absent"; fi
    done
}

# Fails when a process of the run's PID namespace is still alive or a mount
# of the run shows on the machine.
left_behind() {
    local run="$1" ns="" procs deadline=$((SECONDS + 5))
    [ -s "$run/pidns" ] && ns="$(cat "$run/pidns")"
    while [ -n "$ns" ]; do
        procs="$(find /proc -mindepth 3 -maxdepth 3 -path '/proc/[0-9]*/ns/pid' -lname "${ns//[/\\[}" \
            -printf '%h\n' 2>/dev/null | cut -d/ -f3 | tr '\n' ' ')"
        [ -z "$procs" ] && break
        if [ $SECONDS -ge $deadline ]; then
            echo "e2e: processes of the run still alive: $procs" >&2
            return 1
        fi
        sleep 0.1
    done
    if grep -F -- "$run" /proc/self/mountinfo >&2; then
        echo "e2e: mounts of the run left on the machine" >&2
        return 1
    fi
    return 0
}

tail_logs() {
    local f
    for f in "$1"/*.log; do
        [ -s "$f" ] || continue
        echo "--- $f (last 40 lines)"
        tail -n 40 "$f"
    done
}

# ---------------------------------------------------------------------------
# Inside the namespace (this shell is its PID 1).

pids=()
names=()

start_bg() {  # name command...: started in the background, stopped at the end
    local name="$1"; shift
    "$@" &
    pids+=("$!")
    names+=("$name")
}

stop_all() {
    local i pid deadline
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid="${pids[$i]}"
        kill -TERM "$pid" 2>/dev/null || continue
        deadline=$((SECONDS + 10))
        while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
        if kill -0 "$pid" 2>/dev/null; then
            echo "e2e: ${names[$i]} did not stop; killing it" >&2
            kill -KILL "$pid" 2>/dev/null || true
        fi
        wait "$pid" 2>/dev/null || true
    done
    pids=()
    names=()
}

# An empty private folder at path: a tmpfs over it; a missing folder is first
# made in a private overlay of its parent, so the machine's tree is not written.
private_dir() {
    local path="$1" parent scratch
    if [ ! -d "$path" ]; then
        parent="$(dirname "$path")"
        [ -d "$parent" ] || die "missing folder $parent"
        scratch="$(mktemp -d "$run/overlay.XXXXXX")"
        mount -t tmpfs tmpfs "$scratch"
        mkdir "$scratch/upper" "$scratch/work"
        mount -t overlay overlay -o "lowerdir=$parent,upperdir=$scratch/upper,workdir=$scratch/work" "$parent"
        umount -l "$scratch"
        rmdir "$scratch"
        mkdir "$path"
    fi
    mount -t tmpfs -o mode=0755 tmpfs "$path"
}

# /dev: a tmpfs with the nodes the daemon, the client and the tools use bound
# in from the machine, its pseudo-terminals, and room for the module's link.
private_dev() {
    local stage n
    stage="$(mktemp -d "$run/dev.XXXXXX")"
    mount -t tmpfs -o mode=0755 tmpfs "$stage"
    for n in null zero full random urandom tty; do
        [ -e "/dev/$n" ] || continue
        : > "$stage/$n"
        mount --bind "/dev/$n" "$stage/$n"
    done
    mkdir "$stage/pts" "$stage/shm"
    chmod 1777 "$stage/shm"
    mount --bind /dev/pts "$stage/pts"
    ln -s pts/ptmx "$stage/ptmx"
    ln -s /proc/self/fd "$stage/fd"
    ln -s /proc/self/fd/0 "$stage/stdin"
    ln -s /proc/self/fd/1 "$stage/stdout"
    ln -s /proc/self/fd/2 "$stage/stderr"
    mount --move "$stage" /dev
    rmdir "$stage"
}

# /sys/class/tty: one port, ttyQV0, served by a driver other than the legacy
# 8250 one, so the enumeration lists /dev/ttyQV0 without probing it.
private_tty_class() {
    mount -t tmpfs -o mode=0755 tmpfs /sys/class/tty
    mkdir -p /sys/class/tty/ttyQV0/devnode
    ln -s devnode /sys/class/tty/ttyQV0/device
    ln -s ../../../../bus/platform/drivers/qv_uart /sys/class/tty/ttyQV0/devnode/driver
}

# Two users of the run, with homes in the run folder (the framework writes a
# file into the home of every user it stores a feature for).
private_users() {
    local uid=40000 name
    cp /etc/passwd "$run/passwd"
    for name in qvalice qvbob; do
        while getent passwd "$uid" >/dev/null || grep -q "^[^:]*:[^:]*:$uid:" "$run/passwd"; do
            uid=$((uid + 1))
        done
        mkdir -p "$run/home/$name"
        chown "$uid:$uid" "$run/home/$name"
        echo "$name:x:$uid:$uid:e2e user:$run/home/$name:/usr/sbin/nologin" >> "$run/passwd"
    done
    mount --bind "$run/passwd" /etc/passwd
}

# The driver installed the way the README says, into private folders: the
# project's install rule puts the library beside the framework's drivers and
# its example configuration into extra.conf.d (or LIB and the example are
# copied there), the configuration names the module's port, and the
# framework's driver list names the library.
install_driver() {
    local build="$1" lib="$2" config=/etc/biometric-auth/extra.conf.d/quorvenix-k775.json
    private_dir /etc/biometric-auth
    private_dir "$DRIVERS"
    case "$lib" in
        "")
            cmake --install "$build" >"$run/install.log" 2>&1 || die "cmake --install failed (see $run/install.log)"
            lib="$DRIVERS/$LIBNAME" ;;
        missing)
            lib="$DRIVERS/missing/$LIBNAME" ;;
        *)
            cp "$lib" "$DRIVERS/$LIBNAME"
            lib="$DRIVERS/$LIBNAME" ;;
    esac
    if [ ! -f "$config" ]; then
        mkdir -p "$(dirname "$config")"
        cp "$top/config/quorvenix-k775.json" "$config"
    fi
    "$PYTHON" - "$config" "$PORT" <<'PY'
import json, sys
path, port = sys.argv[1], sys.argv[2]
with open(path) as f:
    config = json.load(f)
config["uart_paths"] = [port]
with open(path, "w") as f:
    json.dump(config, f, indent=2)
PY
    local name
    name="$("$PYTHON" -c 'import json, sys; print(json.load(open(sys.argv[1]))["driver_config"]["device_name"])' \
        "$config")"
    [ "$name" = "$DEVICE_NAME" ] || die "the example configuration names the driver $name, not $DEVICE_NAME"
    printf '[%s]\nEnable=true\nDriver=%s\n' "$DEVICE_NAME" "$lib" > /etc/biometric-auth/biometric-drivers.conf
    private_dir /var/lib/biometric-auth
}

# /tmp: an empty tmpfs (the daemon keeps its pid file there, the PAM module
# and its helper files of fixed names); the source and build folders stay
# reachable where they lie under /tmp.
private_tmp() {
    local build="$1" keep=() path i
    for path in "$top" "$build"; do
        case "$path/" in
            "$top"/?*/) continue ;;  # inside the source folder: kept with it
            /tmp/*) keep+=("$path") ;;
        esac
    done
    for i in "${!keep[@]}"; do
        mkdir "/dev/.keep$i"
        mount --bind "${keep[$i]}" "/dev/.keep$i"
    done
    mount -t tmpfs -o mode=1777 tmpfs /tmp
    for i in "${!keep[@]}"; do
        mkdir -p "${keep[$i]}"
        mount --move "/dev/.keep$i" "${keep[$i]}"
        rmdir "/dev/.keep$i"
    done
}

# The login of the run: a private /etc/pam.d whose login service
# authenticates by the framework's PAM module alone, and the module's
# configuration with biometric authentication on and this driver as the
# default device (the package's defaults otherwise). The flows have the
# module log its decisions (debug); the demo shows what a person sees.
private_pam() {
    local mode="$1" options=""
    [ "$mode" = demo ] || options=" debug"
    private_dir /etc/pam.d
    printf 'auth\trequired\tpam_biometric.so%s\n' "$options" > /etc/pam.d/login
    printf 'auth\trequired\tpam_deny.so\naccount\trequired\tpam_deny.so\n' > /etc/pam.d/other
    cat > /etc/biometric-auth/ukui-biometric.conf <<EOF
[General]
EnableAuth=true
DefaultDevice=$DEVICE_NAME
DoubleAuth=false
UserBind=false
isShownInControlCenter=false
UseFirstDevice=false
MaxFailedTimes=3
HiddenSwitchButton=false
EOF
}

# Waits until a name has an owner on the private system bus.
wait_for_name() {
    local name="$1" deadline=$((SECONDS + 30)) answer
    # The answer is read whole, then matched: no pipe whose reader stops early.
    while answer="$(dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
                      org.freedesktop.DBus.NameHasOwner "string:$name" 2>/dev/null || true)"
          [[ "$answer" != *"boolean true"* ]]; do
        [ $SECONDS -lt $deadline ] || die "nobody took $name on the private bus"
        sleep 0.05
    done
}

# Waits until file holds a line; prints it.
wait_line() {
    local file="$1" what="$2" deadline=$((SECONDS + 30))
    while [ ! -s "$file" ] || ! grep -q . "$file"; do
        [ $SECONDS -lt $deadline ] || die "$what did not start"
        sleep 0.05
    done
    head -n 1 "$file"
}

wait_for_socket() {
    local path="$1" what="$2" deadline=$((SECONDS + 30))
    while [ ! -S "$path" ]; do
        [ $SECONDS -lt $deadline ] || die "$what did not start"
        sleep 0.05
    done
}

inside() {
    local mode="$1" build="$3" lib="$4" sim="$5"
    run="$2"
    trap stop_all EXIT
    trap 'exit 130' INT TERM HUP
    unset DBUS_SYSTEM_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS DISPLAY

    readlink /proc/self/ns/pid > "$run/pidns"
    private_dev
    private_tty_class
    private_users
    install_driver "$build" "$lib"
    private_tmp "$build"
    [ "$mode" = harness ] || private_pam "$mode"
    private_dir /run/dbus

    # Syslog of the run: the driver's log lines.
    start_bg syslog "$PYTHON" "$here/e2e/syslog_sink.py" /dev/log "$run/syslog.log" 2>>"$run/syslog-sink.log"
    wait_for_socket /dev/log "the syslog sink"

    # The simulated module on its port, steered through its control socket.
    start_bg simmodule "$sim" --link "$PORT" --control "$run/sim.sock" >"$run/sim.out" 2>"$run/sim.log"
    wait_line "$run/sim.out" "the simulated module" >/dev/null

    # The private system bus on the standard socket path.
    "$PYTHON" "$here/e2e/bus_config.py" "$run/bus.conf" "$run/bus-policy.conf"
    start_bg dbus-daemon dbus-daemon --config-file="$run/bus.conf" --nofork --nopidfile --nosyslog \
        --print-address=1 >"$run/bus.address" 2>"$run/bus.log"
    wait_line "$run/bus.address" "the private system bus" >/dev/null
    [ -S /run/dbus/system_bus_socket ] || die "no socket /run/dbus/system_bus_socket"

    # polkit on the private bus: the daemon asks it before enrolling and
    # cleaning; it authorises root, as which the run's client runs. It
    # switches to its own user by itself.
    start_bg polkitd "$POLKITD" --no-debug >"$run/polkit.log" 2>&1
    wait_for_name org.freedesktop.PolicyKit1

    "$PYTHON" "$here/e2e/flows.py" --mode "$mode" --run "$run" --daemon "$DAEMON" --client "$CLIENT" \
        --device-name "$DEVICE_NAME"
}

if [ "${1:-}" = "--inside" ]; then
    shift
    inside "$@"
else
    outside "$@"
fi
