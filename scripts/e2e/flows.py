#!/usr/bin/python3
"""The end-to-end flows, run by scripts/e2e.sh inside the run's private
namespace once the simulated module and the private system bus are up.

    flows.py --mode harness|flows|demo --run DIR --daemon PATH --client PATH --device-name NAME
"""
import argparse
import itertools
import json
import os
import select
import signal
import socket
import subprocess
import sys
import termios
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_lib as e2e  # noqa: E402
from e2e_lib import check, log  # noqa: E402

PORT = "/dev/ttyQV0"
ENROLL_TIMES = 4        # presses one enrollment takes on the module
ALICE, BOB = "qvalice", "qvbob"
ALICE_FINGER, BOB_FINGER, STRANGER_FINGER = 1, 2, 7
HOLD_SECONDS = 1.5      # how long a held operation is watched for not going on
CMD_CALIBRATE = 0x40    # the module command of the one-time calibration
SAMPLE_LENGTH = 41020   # base64 length of the driver's stored sample record
SLEEP_LOG = "System is going to sleep..."  # the driver's log lines on the login manager's signals
WAKE_LOG = "System is waking up..."
HELD_LOG = "system is sleeping, waiting wakeup..."  # a running operation holding before its next poll
COS_VERSION = "01000002"  # the module's COS version: a family that verifies against record lists
LOGIN_SERVICE = "login"   # the run's PAM service: the framework's PAM module alone
HELPER_RETRY_PROMPT = "Choose the option"  # the PAM helper's question after a failed identification
ESC_ENTER = b"\x1b\r"     # Esc, then Enter: the retry prompt reads a whole line
PAM_SUCCESS = "pam_biometric.so return PAM_SUCCESS"  # the PAM module's debug line on success
# Bounds of a verification whose module stops answering (seconds), from the
# driver's time-outs and retry counts; see f_silence and f_port_gone.
POLL_TIMEOUT, INFO_TIMEOUT = 0.8, 0.3   # state poll and device-information read time-outs
EXCHANGES = 5                           # exchanges of one command while it times out
STALE_QUIET = 1.0                       # at most this quiet wait for stale input before a repeat
CONNECT_ATTEMPTS, RECONNECTS = 5, 3     # attempts of one connect; connects in place after a failed poll
CONNECT_TIMEOUT_LOG = "COSAPI_Connect return DEV_TIMEOUT"  # the driver's line on a failed connect attempt
CONNECT_FAIL_LOG = "COSAPI_Connect return CONNECT_FAIL"    # ... on a connect attempt to a missing port
POLL_TIMEOUT_LOG = "COSAPI_GetVerifyFPState return DEV_TIMEOUT"  # a state poll that waited out its time-out
# The retries above are counted exactly; their time only guards against a hang,
# as a loaded machine stretches every wait.
BUSY_FACTOR = 1.5


def crc16_kermit(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc


def module_exchange(body, timeout=5.0):
    """One plain frame to the module on PORT and its reply: (status, data)."""
    frame = bytes([0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, len(body) >> 8, len(body) & 0xFF]) + body
    crc = crc16_kermit(body)
    frame += bytes([crc >> 8, crc & 0xFF])
    fd = os.open(PORT, os.O_RDWR | os.O_NOCTTY)
    try:
        attrs = termios.tcgetattr(fd)
        attrs[0] = attrs[1] = attrs[3] = 0  # raw: no input, output or line processing
        termios.tcsetattr(fd, termios.TCSANOW, attrs)
        os.write(fd, frame)
        reply = b""
        deadline = time.monotonic() + timeout
        while True:
            if len(reply) >= 8:
                need = 8 + ((reply[6] << 8) | reply[7]) + 2
                if len(reply) >= need:
                    break
            left = deadline - time.monotonic()
            check(left > 0, "no whole reply from the module on " + PORT)
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                reply += os.read(fd, 4096)
    finally:
        os.close(fd)
    check(reply[:4] == bytes([0xEF, 0x01, 0xFF, 0xFF]), "reply without sync bytes: " + reply.hex())
    body = reply[8:need - 2]
    check(crc16_kermit(body) == (reply[need - 2] << 8 | reply[need - 1]), "reply with a bad CRC")
    return body[0], body[1:]


def harness(ctx):
    """The harness alone: a driver that cannot be loaded, the client listing no
    device, the module answering on its port, the login manager's stand-in."""
    t = ctx.daemon.start()
    log("  daemon up in %.1f s with a driver that cannot be loaded" % t)
    rc, out = ctx.client.run("get-driver-list")
    check(rc == 0, "get-driver-list failed (%d): %s" % (rc, out))
    log(out)
    rc, out = ctx.client.run("get-device-list")
    check(rc == 0, "get-device-list failed (%d): %s" % (rc, out))
    check(not any(ctx.device_name in r for r in e2e.table_rows(out)), "a device is listed: " + out)
    log("  client: no device listed")

    status, data = module_exchange(bytes([0xA1]))
    check(status == 0 and len(data) == 38, "device information: status %02X, %d bytes" % (status, len(data)))
    check(ctx.sim.requests(0xA1) == 1, "the module counted no A1 request")
    log("  module answers on %s (device information: %d bytes)" % (PORT, len(data)))

    login1 = e2e.Login1()
    login1.prepare_for_sleep(True)
    login1.prepare_for_sleep(False)
    login1.close()
    log("  stand-in login manager owns %s and sends its signals" % e2e.LOGIN1_NAME)
    rc = ctx.daemon.stop()
    log("  daemon stopped (exit %s)" % rc)


def prepare_module(ctx, enroll_times):
    """The module as the driver meets it at its first open."""
    ctx.sim.ask("cos-version " + COS_VERSION)
    ctx.sim.ask("enroll-times %d" % enroll_times)


def uid_of(name):
    with open("/etc/passwd") as f:
        for line in f:
            fields = line.split(":")
            if fields[0] == name:
                return int(fields[2])
    raise e2e.Failure("no user " + name)


def driver_row(out, device_name):
    rows = e2e.table_rows(out)
    check(rows, "no table in the client's output: " + out)
    header = rows[0]
    for row in rows[1:]:
        if len(row) == len(header) and device_name in row:
            return dict(zip(header, row))
    return None


def wait_result(ctx, drvid, result, timeout=30.0):
    """Waits until the device is idle with the given operation result."""
    def done():
        st = ctx.fw.status(drvid)
        return st if st[3] == 0 and st[4] == result else None
    try:
        return e2e.wait_for(done, "operation result %d" % result, timeout)
    except e2e.Failure:
        raise e2e.Failure("operation result %d expected; status (result, enable, devices, device status, "
                          "operation result, notify id) is %s" % (result, ctx.fw.status(drvid)))


def polls_running(ctx):
    """True once the module sees state polls coming in."""
    first = ctx.sim.requests(0xF1)
    e2e.wait_for(lambda: ctx.sim.requests(0xF1) > first, "state polls", 30)


def start_verify(ctx):
    """The client verifying ALICE's finger, once the module polls for a press."""
    ctx.sim.clear_presses()
    p = ctx.client.start("verify", "-u", ALICE, "-d", ctx.drvid, "-i", 0)
    e2e.wait_for(lambda: ctx.sim.phase() == "verifying", "the verification to start")
    polls_running(ctx)
    return p


def polls_stopped(ctx, window=0.5, timeout=15.0):
    """Waits until no state poll reaches the module for a whole window."""
    def quiet():
        before = ctx.sim.requests(0xF1)
        time.sleep(window)
        return ctx.sim.requests(0xF1) == before
    e2e.wait_for(quiet, "the state polls to stop", timeout, step=0)


def syslog_count(ctx, text):
    with open(os.path.join(ctx.run, "syslog.log"), encoding="utf-8", errors="replace") as f:
        return sum(1 for line in f if text in line)


SETTLE_MARKS = itertools.count(1)


def syslog_settled(ctx):
    """Waits until every line logged so far is in the run's syslog file: the
    sink takes the datagrams in order, so a mark sent now comes out behind
    them."""
    mark = "e2e: log settled %d" % next(SETTLE_MARKS)
    with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as s:
        s.sendto(mark.encode(), "/dev/log")
    e2e.wait_for(lambda: syslog_count(ctx, mark) > 0, "the syslog sink to write '%s'" % mark)


def settled_count(ctx, text):
    """syslog_count once every line logged so far is in the file."""
    syslog_settled(ctx)
    return syslog_count(ctx, text)


def signal_taken(ctx, text, before):
    """Waits until the driver logged text once more than before."""
    e2e.wait_for(lambda: syslog_count(ctx, text) > before, "the driver to log '%s'" % text)


def enroll(ctx, user, finger, name):
    ctx.sim.clear_presses()
    ctx.sim.press("partial")
    ctx.sim.press("finger %d" % finger, ENROLL_TIMES)
    slots_before = ctx.sim.slots()
    rc, out = ctx.client.run("enroll", "-u", user, "-d", ctx.drvid, "-n", name)
    check(rc == 0, "enroll %s: exit %d: %s" % (user, rc, out))
    check(ctx.sim.pending() == 0, "the module left presses of the enrollment untaken")
    new = {s: f for s, f in ctx.sim.slots().items() if s not in slots_before}
    check(list(new.values()) == [finger], "module slots after enrolling: %s (before %s)" %
          (ctx.sim.slots(), slots_before))
    return out


def f_device_list(ctx):
    rc, out = ctx.client.run("get-device-list", "-a")
    check(rc == 0, "get-device-list: exit %d" % rc)
    row = driver_row(out, ctx.device_name)
    check(row is not None, "the device list does not show %s:\n%s" % (ctx.device_name, out))
    check(row["Status"] == "Enable", "the driver is not enabled: %s" % row)
    check(row["Bus Type"] == "Serial" and row["Biometric Type"] == "Finger Print", "driver row: %s" % row)
    ctx.drvid = int(row["Driver ID"])
    devices = [d for d in ctx.fw.devices() if d["id"] == ctx.drvid]
    check(devices and devices[0]["dev_num"] == 1, "the daemon counts no device: %s" % ctx.fw.devices())
    log("  driver %d enabled, one device (the module on %s)" % (ctx.drvid, PORT))


def f_enroll(ctx):
    out = enroll(ctx, ALICE, ALICE_FINGER, "alice right thumb")
    check("%" in out, "no enrollment progress in the client's output:\n" + out)
    wait_result(ctx, ctx.drvid, 200)
    check(ctx.db.features(ctx.device_name) == [(uid_of(ALICE), 0, "alice right thumb", 1)],
          "database after enrolling: %s" % ctx.db.features(ctx.device_name))
    rc, out = ctx.client.run("get-feature-list", "-u", ALICE, "-d", ctx.drvid)
    rows = e2e.table_rows(out)
    check(rc == 1 and len(rows) == 2 and rows[1][2:] == ["qvalice", "Finger Print", ctx.device_name, "0",
                                                           "alice right thumb"],
          "feature list after enrolling: exit %d:\n%s" % (rc, out))
    # The second user's finger, for identification and search.
    enroll(ctx, BOB, BOB_FINGER, "bob index")
    check(len(ctx.db.features(ctx.device_name)) == 2, "database: %s" % ctx.db.features(ctx.device_name))
    check(ctx.db.sample_lengths(ctx.device_name) == [SAMPLE_LENGTH] * 2,
          "stored sample lengths: %s" % ctx.db.sample_lengths(ctx.device_name))
    calibrations = [e for e in ctx.config()["operation_logs"] if e["operation"] == "calibrate"]
    check(len(calibrations) == 1, "operation log after the first open: %s" % ctx.config()["operation_logs"])
    check(ctx.sim.requests(CMD_CALIBRATE) == 1, "calibration commands: %d" % ctx.sim.requests(CMD_CALIBRATE))
    log("  enrolled %s (finger %d) and %s (finger %d); module slots %s; calibrated once" %
        (ALICE, ALICE_FINGER, BOB, BOB_FINGER, ctx.sim.slots()))


def f_verify(ctx):
    ctx.sim.press("finger %d" % ALICE_FINGER)
    rc, out = ctx.client.run("verify", "-u", ALICE, "-d", ctx.drvid, "-i", 0)
    check(rc == 0, "verify with the enrolled finger: exit %d:\n%s" % (rc, out))
    wait_result(ctx, ctx.drvid, 300)
    ctx.sim.press("finger %d" % STRANGER_FINGER)
    rc, out = ctx.client.run("verify", "-u", ALICE, "-d", ctx.drvid, "-i", 0)
    check(rc == -1, "verify with another finger: exit %d:\n%s" % (rc, out))
    wait_result(ctx, ctx.drvid, 301)
    ctx.sim.press("finger %d" % BOB_FINGER)
    rc, out = ctx.client.run("verify", "-u", ALICE, "-d", ctx.drvid, "-i", 0)
    check(rc == -1, "verify with the other user's finger: exit %d:\n%s" % (rc, out))
    check(ctx.sim.pending() == 0, "presses left untaken")
    log("  the enrolled finger matches; a stranger's and the other user's fingers do not")


def pam_login(ctx, finger, **kwargs):
    """The login a person does at a text console, pressing finger when asked."""
    ctx.sim.clear_presses()
    ctx.sim.press("finger %d" % finger)
    rc, out = ctx.login.run(LOGIN_SERVICE, ALICE, **kwargs)
    check(ctx.sim.pending() == 0, "the finger was not taken during the login:\n" + out)
    return rc, out


def f_pam_login(ctx):
    rc, out = pam_login(ctx, ALICE_FINGER)
    check(rc == 0 and PAM_SUCCESS in out and "successfully authenticated" in out,
          "login with the enrolled finger: exit %d:\n%s" % (rc, out))
    wait_result(ctx, ctx.drvid, 400)
    log_terminal("with the enrolled finger", rc, out)
    # A stranger's finger is not let in; the person gives up at the helper's
    # question whether to try again.
    rc, out = pam_login(ctx, STRANGER_FINGER, type_at=[(HELPER_RETRY_PROMPT, ESC_ENTER)])
    check(rc != 0 and "AUTHENTICATION FAILED" in out and PAM_SUCCESS not in out and
          "successfully authenticated" not in out, "login with a stranger's finger: exit %d:\n%s" % (rc, out))
    wait_result(ctx, ctx.drvid, 401)
    log_terminal("with a stranger's finger, giving up at the helper's question (Esc, Enter)", rc, out)
    log("  the enrolled finger logs %s in through the framework's PAM module; a stranger's is refused" % ALICE)


def log_terminal(what, rc, out):
    log("  pamtester %s %s authenticate, %s: exit %d" % (LOGIN_SERVICE, ALICE, what, rc))
    for line in out.strip().splitlines():
        log("    | " + line)


def f_identify(ctx):
    for finger, owner in ((ALICE_FINGER, ALICE), (BOB_FINGER, BOB)):
        ctx.sim.press("finger %d" % finger)
        result, uid = ctx.fw.identify(ctx.drvid, -1, 0, -1)
        check((result, uid) == (0, uid_of(owner)), "identify finger %d: (%d, %d), owner %s is %d" %
              (finger, result, uid, owner, uid_of(owner)))
        wait_result(ctx, ctx.drvid, 400)
    ctx.sim.press("finger %d" % STRANGER_FINGER)
    result, uid = ctx.fw.identify(ctx.drvid, -1, 0, -1)
    check((result, uid) == (-1, -1), "identify a stranger's finger: (%d, %d)" % (result, uid))
    wait_result(ctx, ctx.drvid, 401)
    log("  identification names the owner of each finger, and nobody for a stranger's")


def f_search(ctx):
    ctx.sim.press("finger %d" % BOB_FINGER)
    rc, out = ctx.client.run("search", "-d", ctx.drvid)
    rows = e2e.table_rows(out)
    check(rc == 1 and len(rows) == 2 and rows[1][1:] == [str(uid_of(BOB)), BOB, "0", "bob index"],
          "search for the second finger: exit %d:\n%s" % (rc, out))
    wait_result(ctx, ctx.drvid, 600)
    ctx.sim.press("finger %d" % STRANGER_FINGER)
    rc, out = ctx.client.run("search", "-d", ctx.drvid)
    check(rc == 0 and "List of features found" not in out, "search for a stranger: exit %d:\n%s" % (rc, out))
    wait_result(ctx, ctx.drvid, 601)
    log("  search finds the finger's feature, and nothing for a stranger's")


def f_stop(ctx):
    p = start_verify(ctx)
    p.send_signal(signal.SIGINT)  # the client asks the daemon to stop the operation
    rc, out = ctx.client.finish(p)
    check(rc == 0 and "abort operation failed" not in out, "stopped verify: exit %d:\n%s" % (rc, out))
    wait_result(ctx, ctx.drvid, 303)
    polls_stopped(ctx)
    check(ctx.sim.phase() in ("cancelled", "idle"), "module phase after the stop: " + ctx.sim.phase())
    # The device goes on working.
    ctx.sim.press("finger %d" % ALICE_FINGER)
    rc, out = ctx.client.run("verify", "-u", ALICE, "-d", ctx.drvid, "-i", 0)
    check(rc == 0, "verify after the stop: exit %d:\n%s" % (rc, out))
    log("  a stop ends a running verification (result 303); the next one matches")


def f_sleep(ctx):
    login1 = e2e.Login1()
    impostor = e2e.Login1(own=False)
    try:
        p = start_verify(ctx)
        # The driver takes the signals in order: once it has taken the login
        # manager's wake-up, it has passed over the sleep signal sent before
        # by a connection that does not own the login manager's name.
        syslog_settled(ctx)
        asleep, awake = syslog_count(ctx, SLEEP_LOG), syslog_count(ctx, WAKE_LOG)
        impostor.prepare_for_sleep(True)
        login1.prepare_for_sleep(False)
        signal_taken(ctx, WAKE_LOG, awake)
        check(syslog_count(ctx, SLEEP_LOG) == asleep, "the driver took a sleep signal from a connection that "
              "does not own " + e2e.LOGIN1_NAME)
        polls_running(ctx)
        held = settled_count(ctx, HELD_LOG)
        login1.prepare_for_sleep(True)
        signal_taken(ctx, HELD_LOG, held)
        ctx.sim.press("finger %d" % ALICE_FINGER)
        time.sleep(HOLD_SECONDS)
        check(ctx.sim.pending() == 1, "the module took a press while the machine slept")
        check(p.poll() is None, "the verification ended while the machine slept")
        login1.prepare_for_sleep(False)
        rc, out = ctx.client.finish(p)
        check(rc == 0, "verify held over a sleep: exit %d:\n%s" % (rc, out))
        check(ctx.sim.pending() == 0, "the press was not taken after waking")
        wait_result(ctx, ctx.drvid, 300)

        # A stop while the machine sleeps ends the held verification.
        p = start_verify(ctx)
        held = settled_count(ctx, HELD_LOG)
        login1.prepare_for_sleep(True)
        signal_taken(ctx, HELD_LOG, held)
        requests = ctx.sim.requests()
        p.send_signal(signal.SIGINT)
        rc, out = ctx.client.finish(p)
        check(rc == 0 and "abort operation failed" not in out, "verify stopped asleep: exit %d:\n%s" % (rc, out))
        wait_result(ctx, ctx.drvid, 303)
        check(ctx.sim.requests() == requests, "the module was addressed while the machine slept")
        login1.prepare_for_sleep(False)

        # An operation started while the machine sleeps is refused without
        # addressing the module; after waking the device answers again.
        asleep = settled_count(ctx, SLEEP_LOG)
        login1.prepare_for_sleep(True)
        signal_taken(ctx, SLEEP_LOG, asleep)
        requests = ctx.sim.requests()
        rc, out = ctx.client.run("get-feature-list", "-u", ALICE, "-d", ctx.drvid)
        check(rc == -2 and "List of features found" not in out, "feature list while asleep: exit %d:\n%s" % (rc, out))
        check(ctx.sim.requests() == requests, "the module was addressed while the machine slept")
        awake = settled_count(ctx, WAKE_LOG)
        login1.prepare_for_sleep(False)
        signal_taken(ctx, WAKE_LOG, awake)
        rc, out = ctx.client.run("get-feature-list", "-u", ALICE, "-d", ctx.drvid)
        check(rc == 1, "feature list after waking: exit %d:\n%s" % (rc, out))
    finally:
        login1.close()
        impostor.close()
    log("  PrepareForSleep(true) from the login manager holds a running verification (a stop still ends it) "
        "and refuses new operations; false lets them go on")


def wait_for_fault(ctx, kind):
    e2e.wait_for(lambda: ctx.sim.faults()[kind] == 0, "the module to give its %s replies" % kind, 15)


def f_line_faults(ctx):
    """Line noise, busy replies and replies with a bad CRC while a verification
    polls: it still ends with the right answer."""
    for finger, expected, result in ((ALICE_FINGER, 0, 300), (STRANGER_FINGER, -1, 301)):
        p = start_verify(ctx)
        t0, polls = time.monotonic(), ctx.sim.requests(0xF1)
        reconnects = settled_count(ctx, "communicate failed, reconnectCount = 0")
        ctx.sim.fault("noise", 3, 64)
        wait_for_fault(ctx, "noise")
        ctx.sim.fault("busy", 6)  # fewer than the sender repeats a busy command
        wait_for_fault(ctx, "busy")
        ctx.sim.fault("bad-crc", 2)
        wait_for_fault(ctx, "bad-crc")
        polls_running(ctx)
        check(p.poll() is None, "the verification ended during the faults")
        ctx.sim.press("finger %d" % finger)
        rc, out = ctx.client.finish(p)
        check(rc == expected, "verify finger %d after line faults: exit %d:\n%s" % (finger, rc, out))
        wait_result(ctx, ctx.drvid, result)
        reconnects = settled_count(ctx, "communicate failed, reconnectCount = 0") - reconnects
        check(reconnects >= 1, "a reply with a bad CRC did not make the driver connect again")
        log("  64 random bytes before 3 replies, 6 busy replies, 2 replies with a bad CRC (reconnected in place "
            "%d time(s)), %d polls: finger %d %s, %.1f s" %
            (reconnects, ctx.sim.requests(0xF1) - polls, finger, "matches" if expected == 0 else "does not match",
             time.monotonic() - t0))


def module_gone(ctx, what, bound, go, come_back, attempt_log, attempts):
    """A verification during which the module goes away (go): it ends without
    a match after the driver's designed retries (attempts: the count of failed
    connect attempts it logs as attempt_log), within bound seconds give or take
    a busy machine's delays, while the daemon goes on answering its bus; once
    the module is back (come_back) the next verification matches, with nothing
    restarted."""
    daemon = ctx.daemon.proc.pid
    tried = settled_count(ctx, attempt_log)
    p = start_verify(ctx)
    go()
    t0 = time.monotonic()
    probes = []
    hung = bound * BUSY_FACTOR + 5
    while p.poll() is None:
        check(time.monotonic() - t0 < hung, "the verification still runs %.0f s after %s" %
              (time.monotonic() - t0, what))
        t = time.monotonic()
        running = ctx.fw.status(ctx.drvid)[3] != 0
        probes.append(time.monotonic() - t)
        if not running:
            # The operation ended; its client follows within moments.
            e2e.wait_for(lambda: p.poll() is not None, "the client to end with the operation", 5)
            break
        time.sleep(0.25)
    waited = time.monotonic() - t0
    rc, out = ctx.client.finish(p)
    check(rc == -2, "verify after %s: exit %d:\n%s" % (what, rc, out))
    wait_result(ctx, ctx.drvid, 302)
    told = ctx.fw.notify_text(ctx.drvid)
    tried = settled_count(ctx, attempt_log) - tried
    check(tried == attempts, "%d connect attempts after %s, %d expected" % (tried, what, attempts))
    check(waited <= bound * BUSY_FACTOR, "the verification ended %.1f s after %s, far beyond its bound of %.1f s" %
          (waited, what, bound))
    come_back()
    ctx.sim.press("finger %d" % ALICE_FINGER)
    rc, out = ctx.client.run("verify", "-u", ALICE, "-d", ctx.drvid, "-i", 0)
    check(rc == 0, "verify once the module is back: exit %d:\n%s" % (rc, out))
    check(ctx.daemon.proc.pid == daemon and ctx.daemon.running(), "the daemon was restarted")
    log("  %s during a verification: it ended after %.1f s (bound %.1f s) with result 302 (\"%s\"); the "
        "daemon answered %d status calls meanwhile (slowest %.2f s); once the module was back the next "
        "verification matched, nothing restarted" % (what, waited, bound, told, len(probes), max(probes, default=0)))


def f_silence(ctx):
    # The failing poll: its exchanges, each after a quiet wait for stale input
    # but the first, and one more quiet wait before its connection is closed;
    # then each reconnect in place makes its connect attempts, each ending on a
    # device-information read that times out the same way.
    poll = EXCHANGES * (POLL_TIMEOUT + min(STALE_QUIET, POLL_TIMEOUT))
    info = EXCHANGES * (INFO_TIMEOUT + min(STALE_QUIET, INFO_TIMEOUT))
    bound = poll + RECONNECTS * CONNECT_ATTEMPTS * info + 3.0  # 3 s for pauses and a busy machine
    module_gone(ctx, "the module falling silent", bound, lambda: ctx.sim.silent(True),
                lambda: ctx.sim.silent(False), CONNECT_TIMEOUT_LOG, RECONNECTS * CONNECT_ATTEMPTS)


def f_port_gone(ctx):
    # The poll fails at once on the hung-up line, with no time-out waited out,
    # and every reconnect at once on the missing port; the bound only guards
    # against a hang.
    timeouts = settled_count(ctx, POLL_TIMEOUT_LOG)
    module_gone(ctx, "the module's port going away", 5.0, ctx.sim.remove_port, ctx.sim.restore_port,
                CONNECT_FAIL_LOG, RECONNECTS * CONNECT_ATTEMPTS)
    check(syslog_count(ctx, POLL_TIMEOUT_LOG) == timeouts, "a state poll waited out its time-out on the hung-up "
          "line")


def f_clean(ctx):
    bob_slots = [s for s, f in ctx.sim.slots().items() if f == BOB_FINGER]
    rc, out = ctx.client.run("clean", "-u", BOB, "-d", ctx.drvid, "-i", 0)
    check(rc == 0, "clean: exit %d:\n%s" % (rc, out))
    wait_result(ctx, ctx.drvid, 700)
    check(ctx.db.features(ctx.device_name) == [(uid_of(ALICE), 0, "alice right thumb", 1)],
          "database after cleaning: %s" % ctx.db.features(ctx.device_name))
    check(not any(s in ctx.sim.slots() for s in bob_slots), "the module still holds slots %s: %s" %
          (bob_slots, ctx.sim.slots()))
    rc, out = ctx.client.run("get-feature-list", "-u", BOB, "-d", ctx.drvid)
    check(rc == 0 and len(e2e.table_rows(out)) == 1, "feature list after cleaning: exit %d:\n%s" % (rc, out))
    log("  clean removes the feature from the database and its record from the module")


def restart(ctx):
    ctx.daemon.stop()
    ctx.fw.close()
    t = ctx.daemon.start()
    ctx.fw = e2e.Framework(ctx.client.logfile)
    return t


def f_restart(ctx):
    alice_slot = [s for s, f in ctx.sim.slots().items() if f == ALICE_FINGER]
    t = restart(ctx)
    # The daemon's first open connects the device again.
    ctx.sim.press("finger %d" % ALICE_FINGER)
    rc, out = ctx.client.run("verify", "-u", ALICE, "-d", ctx.drvid, "-i", 0)
    check(rc == 0, "verify after a restart: exit %d:\n%s" % (rc, out))
    check(len([e for e in ctx.config()["operation_logs"] if e["operation"] == "calibrate"]) == 1,
          "calibrated again after a restart: %s" % ctx.config()["operation_logs"])
    check(ctx.sim.requests(CMD_CALIBRATE) == 1, "the module was calibrated again")

    # A record on the module that the database does not know is removed when
    # the daemon connects again.
    ctx.daemon.stop()
    ctx.sim.store(60, STRANGER_FINGER)
    restart(ctx)
    rc, out = ctx.client.run("get-feature-list", "-u", ALICE, "-d", ctx.drvid)
    check(rc == 1, "feature list after a restart: exit %d:\n%s" % (rc, out))
    check(ctx.sim.slots() == {s: ALICE_FINGER for s in alice_slot}, "module slots after a restart with a "
          "stray record: %s" % ctx.sim.slots())

    # A feature whose record left the module is removed from the database.
    ctx.daemon.stop()
    for s in alice_slot:
        ctx.sim.erase(s)
    restart(ctx)
    rc, out = ctx.client.run("get-feature-list", "-u", ALICE, "-d", ctx.drvid)
    check(ctx.db.features(ctx.device_name) == [], "database after a restart without the module's record: %s" %
          ctx.db.features(ctx.device_name))
    check(rc == 0 and len(e2e.table_rows(out)) == 1, "feature list: exit %d:\n%s" % (rc, out))
    log("  after restarts (up in %.1f s) the finger still matches, no second calibration; a stray module "
        "record and an orphaned feature are removed" % t)


FLOWS = [
    ("device list", f_device_list),
    ("enroll", f_enroll),
    ("verify", f_verify),
    ("pam login", f_pam_login),
    ("identify", f_identify),
    ("search", f_search),
    ("stop", f_stop),
    ("sleep", f_sleep),
    ("line faults", f_line_faults),
    ("silence", f_silence),
    ("port gone", f_port_gone),
    ("clean", f_clean),
    ("restart", f_restart),
]


def flows(ctx):
    prepare_module(ctx, ENROLL_TIMES)
    t = ctx.daemon.start()
    ctx.fw = e2e.Framework(ctx.client.logfile)
    log("  daemon up in %.1f s" % t)
    timings = []
    for name, flow in FLOWS:
        log("--- " + name)
        t0 = time.monotonic()
        flow(ctx)
        timings.append((name, time.monotonic() - t0))
    log("  timings: " + ", ".join("%s %.1f s" % t for t in timings))


class PacedPresses(threading.Thread):
    """Feeds presses to the module one by one, as a person's finger would come:
    each after the module took the one before, until stopped."""

    def __init__(self, sim, presses, pause=0.4):
        super().__init__(daemon=True)
        self.sim, self.presses, self.pause = sim, presses, pause
        self.stopping = threading.Event()

    def run(self):
        for what in self.presses:
            while self.sim.pending() > 0:
                if self.stopping.wait(0.05):
                    return
            if self.stopping.wait(self.pause):
                return
            self.sim.press(what)

    def stop(self):
        self.stopping.set()
        self.join()


def shown(ctx, *args, presses=()):
    """Runs the client and shows its output as it comes, without terminal
    controls: each message it rewrites in place on a line of its own."""
    print("\n$ biometric-auth-client " + " ".join(str(a) for a in args), flush=True)
    feeder = PacedPresses(ctx.sim, presses)
    feeder.start()
    try:
        p = subprocess.Popen([e2e.PYTHON, ctx.client.path] + [str(a) for a in args], stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        rc = e2e.show_output(p, timeout=120)
    finally:
        feeder.stop()
    check(ctx.sim.pending() == 0, "the module left presses untaken")
    return rc - 256 if rc > 127 else rc


def shown_login(ctx, presses=()):
    """Logs ALICE in through the run's PAM service, showing its terminal."""
    print("\n$ pamtester %s %s authenticate" % (LOGIN_SERVICE, ALICE), flush=True)
    feeder = PacedPresses(ctx.sim, presses)
    feeder.start()
    try:
        rc, out = ctx.login.run(LOGIN_SERVICE, ALICE)
    finally:
        feeder.stop()
    print(out, end="", flush=True)
    check(ctx.sim.pending() == 0, "the module left presses untaken")
    return rc


def demo(ctx):
    prepare_module(ctx, 6)
    ctx.daemon.start()
    ctx.fw = e2e.Framework(ctx.client.logfile)
    print("The framework's daemon runs the driver; the simulated module is the sensor on %s." % PORT)
    check(shown(ctx, "get-device-list") == 0, "get-device-list failed")
    ctx.drvid = [d["id"] for d in ctx.fw.devices() if d["name"] == ctx.device_name][0]
    rc = shown(ctx, "enroll", "-u", ALICE, "-d", ctx.drvid, "-n", "right thumb",
               presses=["finger 1", "partial", "finger 1", "finger 1", "redundant", "finger 1", "finger 1",
                        "finger 1"])
    check(rc == 0, "the enrollment failed (%d)" % rc)
    rc = shown(ctx, "get-feature-list", "-u", ALICE, "-d", ctx.drvid)
    check(rc == 1, "the feature list does not show the enrolled finger (%d)" % rc)
    rc = shown(ctx, "verify", "-u", ALICE, "-d", ctx.drvid, "-i", 0, presses=["finger 1"])
    check(rc == 0, "the enrolled finger was not verified (%d)" % rc)
    rc = shown(ctx, "verify", "-u", ALICE, "-d", ctx.drvid, "-i", 0, presses=["finger 2"])
    check(rc == -1, "another finger was verified (%d)" % rc)
    check(shown_login(ctx, presses=["finger 1"]) == 0, "the login with the enrolled finger failed")
    features = ctx.db.features(ctx.device_name)
    check(features == [(uid_of(ALICE), 0, "right thumb", 1)], "the framework's database holds %s" % features)
    print("\nEnrolled %s's right thumb through the framework and verified it; another finger was refused; "
          "the thumb logged %s in through the framework's PAM module." % (ALICE, ALICE))
    print("The framework's database holds its feature (uid %d, index 0, \"right thumb\"); the module holds its "
          "record in slot %s." % (uid_of(ALICE), ", ".join(str(slot) for slot in ctx.sim.slots())))



class Context:
    def __init__(self, args):
        self.run = args.run
        self.device_name = args.device_name
        self.sim = e2e.Sim(os.path.join(args.run, "sim.sock"))
        self.daemon = e2e.Daemon(args.daemon, os.path.join(args.run, "daemon.log"))
        self.client = e2e.Client(args.client, os.path.join(args.run, "client.log"))
        self.login = e2e.PamLogin(os.path.join(args.run, "login.log"))
        self.db = e2e.Database()
        self.fw = None
        self.drvid = None

    def config(self):
        with open("/etc/biometric-auth/extra.conf.d/quorvenix-k775.json") as f:
            return json.load(f)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=["harness", "flows", "demo"], required=True)
    parser.add_argument("--run", required=True)
    parser.add_argument("--daemon", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--device-name", required=True)
    args = parser.parse_args()
    ctx = Context(args)
    modes = {"harness": harness, "flows": flows, "demo": demo}
    try:
        modes[args.mode](ctx)
    except (e2e.Failure, AssertionError) as e:
        e2e.fail(str(e))
    finally:
        if ctx.fw is not None:
            ctx.fw.close()
        ctx.daemon.stop()


if __name__ == "__main__":
    main()
