"""Building blocks of the end-to-end run, used inside the run's private namespace
(scripts/e2e.sh): the simulated module's control socket, the framework's
daemon, its client, its D-Bus interface and database, a login through the
framework's PAM module, and a stand-in for the login manager on the private
system bus."""
import codecs
import os
import re
import select
import signal
import socket
import sqlite3
import subprocess
import sys
import time

import dbus
import dbus.bus
import dbus.lowlevel

PYTHON = "/usr/bin/python3"
PAMTESTER = "/usr/bin/pamtester"
SETSID = "/usr/bin/setsid"
BUS_SOCKET = "/run/dbus/system_bus_socket"
BUS_ADDRESS = "unix:path=" + BUS_SOCKET
BIO_NAME = "org.ukui.Biometric"
BIO_PATH = "/org/ukui/Biometric"
DB_PATH = "/var/lib/biometric-auth/biometric.db"
LOGIN1_NAME = "org.freedesktop.login1"
LOGIN1_PATH = "/org/freedesktop/login1"
LOGIN1_INTERFACE = "org.freedesktop.login1.Manager"

# Terminal controls in a program's output: CSI sequences (cursor moves, erases,
# colours), OSC sequences (titles), other escapes, a stray ESC, and the C0
# controls but tab, line feed and carriage return.
CONTROL = re.compile(r"\x1b\[[0-?]*[ -/]*[@-~]"
                     r"|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)"
                     r"|\x1b[ -/]*[0-~]"
                     r"|\x1b"
                     r"|[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]")
# An escape sequence cut off at the end of what has been read so far.
PARTIAL_CONTROL = re.compile(r"\x1b(?:\[[0-?]*[ -/]*|\][^\x07\x1b]*\x1b?|[ -/]*)\Z")


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def wait_for(predicate, what, timeout=30.0, step=0.05):
    """Polls predicate until it answers a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(step)


def log(text):
    print(text, flush=True)


class Sim:
    """The simulated module's control socket (see simmodule/sim_control.h)."""

    def __init__(self, path):
        self.path = path

    def ask(self, line):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(10)
            s.connect(self.path)
            s.sendall((line + "\n").encode())
            answer = b""
            while not answer.endswith(b"\n"):
                chunk = s.recv(4096)
                if not chunk:
                    break
                answer += chunk
        answer = answer.decode().strip()
        if not answer.startswith("ok"):
            raise Failure("module control '%s': %s" % (line, answer))
        return answer[2:].strip()

    def press(self, what, count=1):
        return int(self.ask("press %s %d" % (what, count)))

    def pending(self):
        return int(self.ask("presses"))

    def clear_presses(self):
        self.ask("presses clear")

    def slots(self):
        """slot -> finger"""
        pairs = self.ask("slots").split()
        return {int(a): int(b) for a, b in (p.split(":") for p in pairs)}

    def store(self, slot, finger):
        self.ask("store %d %d" % (slot, finger))

    def erase(self, slot):
        self.ask("erase %d" % slot)

    def phase(self):
        return self.ask("phase")

    def requests(self, code=None):
        return int(self.ask("requests" if code is None else "requests %02X" % code))

    def fault(self, kind, count, length=None):
        """The next count replies are busy, carry a bad CRC or follow line noise."""
        self.ask("fault %s %d%s" % (kind, count, "" if length is None else " %d" % length))

    def silent(self, on):
        self.ask("fault silent " + ("on" if on else "off"))

    def faults(self):
        """What is left of the faults: {"busy": n, "bad-crc": n, "noise": n, "silent": "on"|"off"}"""
        pairs = (p.split(":") for p in self.ask("faults").split())
        return {k: (v if k == "silent" else int(v)) for k, v in pairs}

    def remove_port(self):
        self.ask("port remove")

    def restore_port(self):
        return self.ask("port restore")


class Daemon:
    """The framework's daemon, started and stopped by the run."""

    def __init__(self, path, logfile):
        self.path = path
        self.logfile = logfile
        self.proc = None
        self.starts = 0

    def start(self, timeout=60.0):
        check(self.proc is None, "daemon already running")
        out = open(self.logfile, "a")
        self.starts += 1
        out.write("===== start %d\n" % self.starts)
        out.flush()
        env = dict(os.environ)
        env["BIO_PRINT_LEVEL"] = "7"
        env.pop("BIO_PRINT_COLOR", None)
        self.proc = subprocess.Popen([self.path], stdout=out, stderr=subprocess.STDOUT, env=env,
                                     stdin=subprocess.DEVNULL)
        out.close()
        t0 = time.monotonic()
        bus = dbus.bus.BusConnection(BUS_ADDRESS)
        try:
            def owned():
                check(self.proc.poll() is None, "the daemon exited with %s" % self.proc.returncode)
                return bus.name_has_owner(BIO_NAME)
            wait_for(owned, "the daemon to own " + BIO_NAME, timeout)
        finally:
            bus.close()
        return time.monotonic() - t0

    def stop(self, timeout=20.0):
        if self.proc is None:
            return None
        self.proc.send_signal(signal.SIGTERM)
        try:
            rc = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            rc = self.proc.wait()
            log("  (the daemon did not end on SIGTERM; killed)")
        self.proc = None
        return rc

    def running(self):
        return self.proc is not None and self.proc.poll() is None


class Client:
    """The framework's own command-line client, run as a person runs it."""

    def __init__(self, path, logfile):
        self.path = path
        self.logfile = logfile

    def _record(self, args, rc, out):
        with open(self.logfile, "a") as f:
            f.write("$ biometric-auth-client %s\n%s\n[exit %s]\n" % (" ".join(args), out, rc))

    def run(self, *args, timeout=120.0):
        """Runs to its end; answers (exit code as a signed byte, output without terminal controls)."""
        args = [str(a) for a in args]
        p = subprocess.run([PYTHON, self.path] + args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           stdin=subprocess.DEVNULL, timeout=timeout)
        out = clean(p.stdout.decode("utf-8", "replace"))
        rc = p.returncode - 256 if p.returncode > 127 else p.returncode
        self._record(args, rc, out)
        return rc, out

    def start(self, *args):
        args = [str(a) for a in args]
        p = subprocess.Popen([PYTHON, self.path] + args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             stdin=subprocess.DEVNULL)
        p.e2e_args = args
        return p

    def finish(self, p, timeout=120.0):
        out, _ = p.communicate(timeout=timeout)
        out = clean(out.decode("utf-8", "replace"))
        rc = p.returncode - 256 if p.returncode > 127 else p.returncode
        self._record(p.e2e_args, rc, out)
        return rc, out


def clean(text):
    """Output without terminal controls and carriage returns, for checks."""
    return CONTROL.sub("", text).replace("\r", "")


class TerminalText:
    """A terminal program's output, fed piece by piece, as plain lines for a
    log. Terminal controls are dropped. A message that the program writes over
    the one before (carriage return, cursor up, erase) goes on a new line, so
    each message it showed stays readable in turn; one that only writes the
    same text again is shown once, as on the screen."""

    def __init__(self):
        self.held = ""         # an escape sequence not complete yet
        self.column = 0        # characters on the current output line
        self.previous = ""     # the message written over
        self.current = ""      # the message being written
        self.repeating = False  # the current message is so far the previous one again, not shown

    def _emit(self, text, out):
        for c in text:
            out.append(c)
            self.column = 0 if c == "\n" else self.column + 1

    def _show_current(self, out):
        # A message that was held back starts on a line of its own.
        if self.column:
            self._emit("\n", out)
        self._emit(self.current, out)
        self.repeating = False

    def _finish_message(self, out):
        if self.repeating and self.current != self.previous:
            self._show_current(out)
        self.previous = self.current
        self.current = ""
        self.repeating = bool(self.previous)

    def feed(self, text):
        text = self.held + text
        partial = PARTIAL_CONTROL.search(text)
        self.held = partial.group(0) if partial else ""
        if partial:
            text = text[:partial.start()]
        out = []
        for c in CONTROL.sub("", text):
            if c == "\r":
                if self.current:
                    self._finish_message(out)
                continue
            self.current += c
            if not self.repeating:
                if self.column and len(self.current) == 1:
                    self._emit("\n", out)
                self._emit(c, out)
            elif c == "\n" and self.current[:-1] == self.previous:
                # The same text again, then the program goes on below it.
                self._emit("\n", out)
                self.previous = self.current
                self.repeating = False
            elif not self.previous.startswith(self.current):
                self._show_current(out)
        return "".join(out)

    def end(self):
        out = []
        self._finish_message(out)
        if self.column:
            self._emit("\n", out)
        self.held = ""
        return "".join(out)


def show_output(p, timeout):
    """Copies the output of process p to standard output as TerminalText
    until it ends; answers its exit code."""
    text = TerminalText()
    decoder = codecs.getincrementaldecoder("utf-8")("replace")
    deadline = time.monotonic() + timeout
    fd = p.stdout.fileno()
    try:
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure("the client did not end within %d s" % timeout)
            ready, _, _ = select.select([fd], [], [], min(left, 1.0))
            if not ready:
                continue
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            sys.stdout.write(text.feed(decoder.decode(chunk)))
            sys.stdout.flush()
        sys.stdout.write(text.feed(decoder.decode(b"", final=True)) + text.end())
        sys.stdout.flush()
        return p.wait(timeout=max(deadline - time.monotonic(), 1.0))
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
        p.stdout.close()


class PamLogin:
    """pamtester authenticating a user through a PAM service on a pseudo-terminal
    of its own, as a person logs in at a text console: the framework's PAM
    module starts its helper (bioauth) there, which shows its prompts and reads
    the person's keys (Q or Esc give up) from that terminal."""

    def __init__(self, logfile):
        self.logfile = logfile

    def run(self, service, user, type_at=(), timeout=90.0, show=None):
        """Runs to its end. type_at: (text, keys) pairs: keys are typed once the
        output shows text, in order. show: called with each piece of output as
        it comes. Answers (exit code, output without terminal controls)."""
        args = [PAMTESTER, service, user, "authenticate"]
        env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k != "LANGUAGE"}
        env.update(LANG="C.UTF-8", TERM="xterm")
        master, slave = os.openpty()
        try:
            # A session of its own with the terminal as its controlling one.
            p = subprocess.Popen([SETSID, "--ctty"] + args, stdin=slave, stdout=slave, stderr=slave, env=env)
        finally:
            os.close(slave)
        raw = b""
        pending = list(type_at)
        deadline = time.monotonic() + timeout
        try:
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    p.kill()
                    raise Failure("%s did not end within %.0f s; output so far:\n%s" %
                                  (" ".join(args), timeout, clean(raw.decode("utf-8", "replace"))))
                ready, _, _ = select.select([master], [], [], min(left, 0.5))
                if not ready:
                    continue
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # every end of the terminal closed: the login has ended
                    break
                if not chunk:
                    break
                raw += chunk
                if show is not None:
                    show(chunk)
                if pending and pending[0][0] in clean(raw.decode("utf-8", "replace")):
                    os.write(master, pending.pop(0)[1])
            rc = p.wait(timeout=max(deadline - time.monotonic(), 1))
        finally:
            os.close(master)
        out = clean(raw.decode("utf-8", "replace"))
        with open(self.logfile, "a") as f:
            f.write("$ pamtester %s   (on a pseudo-terminal)\n%s\n[exit %d]\n" % (" ".join(args[1:]), out, rc))
        return rc, out


def table_rows(text):
    """Rows of the client's tables, as lists of stripped cells."""
    rows = []
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("|") and line.endswith("|"):
            rows.append([c.strip() for c in line[1:-1].split("|")])
    return rows


class Framework:
    """The daemon's D-Bus interface, for what the client has no command for."""

    def __init__(self, logfile=None):
        self.bus = dbus.bus.BusConnection(BUS_ADDRESS)
        self.logfile = logfile

    def _iface(self):
        return dbus.Interface(self.bus.get_object(BIO_NAME, BIO_PATH), dbus_interface=BIO_NAME)

    def devices(self):
        """The daemon's device list (drivers that found a device)."""
        _, infos = self._iface().GetDevList()
        return [{"id": int(i[0]), "name": str(i[1]), "enable": int(i[3]), "dev_num": int(i[4])} for i in infos]

    def identify(self, drvid, uid, idx_start=0, idx_end=-1, timeout=120):
        result, owner = self._iface().Identify(drvid, uid, idx_start, idx_end, timeout=timeout)
        if self.logfile:
            with open(self.logfile, "a") as f:
                f.write("$ (D-Bus) %s.Identify(%d, %d, %d, %d)\n-> result %d, uid %d\n" %
                        (BIO_NAME, drvid, uid, idx_start, idx_end, result, owner))
        return int(result), int(owner)

    def status(self, drvid):
        """(result, enable, dev_num, dev_status, ops_result, notify_mid)"""
        r = self._iface().UpdateStatus(drvid)
        return tuple(int(v) for v in r[:6])

    def notify_text(self, drvid):
        return str(self._iface().GetNotifyMesg(drvid)[0])

    def close(self):
        self.bus.close()


class Login1:
    """Stand-in for the login manager: owns its bus name and sends its signals.
    With own=False, a connection that sends the same signals without owning
    the name (an impostor)."""

    def __init__(self, own=True):
        self.bus = dbus.bus.BusConnection(BUS_ADDRESS)
        if own:
            reply = self.bus.request_name(LOGIN1_NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
            check(reply == dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER, "could not own " + LOGIN1_NAME)

    def prepare_for_sleep(self, going):
        self._emit("PrepareForSleep", going)

    def _emit(self, member, value):
        msg = dbus.lowlevel.SignalMessage(LOGIN1_PATH, LOGIN1_INTERFACE, member)
        msg.append(dbus.Boolean(value))
        self.bus.send_message(msg)
        self.bus.flush()
        # A round trip, so the signal has been routed when this returns.
        self.bus.name_has_owner(LOGIN1_NAME)

    def close(self):
        self.bus.close()


class Database:
    """The framework's database, read directly."""

    def features(self, driver):
        """(uid, index, index name, number of samples) of the driver's entries."""
        if not os.path.exists(DB_PATH):
            return []
        db = sqlite3.connect("file:%s?mode=ro" % DB_PATH, uri=True, timeout=10)
        try:
            rows = db.execute("SELECT UID, EigenIndex, EigenIndexName, COUNT(*) FROM EIGEN_INFO WHERE Driver = ? "
                              "GROUP BY UID, EigenIndex, EigenIndexName ORDER BY UID, EigenIndex",
                              (driver,)).fetchall()
        finally:
            db.close()
        return [tuple(r) for r in rows]

    def sample_lengths(self, driver):
        """Lengths of the driver's stored sample texts."""
        db = sqlite3.connect("file:%s?mode=ro" % DB_PATH, uri=True, timeout=10)
        try:
            rows = db.execute("SELECT LENGTH(EigenData) FROM EIGEN_INFO WHERE Driver = ?", (driver,)).fetchall()
        finally:
            db.close()
        return [r[0] for r in rows]


def fail(text):
    print("e2e: FAILED: " + text, file=sys.stderr, flush=True)
    sys.exit(1)
