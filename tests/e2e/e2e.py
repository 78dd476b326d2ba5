#!/usr/bin/env python3
"""End-to-end checks of the desktop backend, one per invocation:

    dbus-run-session -- python3 e2e.py CHECK --app PATH --tools DIR --out DIR

Each check starts its own Xvfb, notification service, tray host, isolated
XDG folders with a fake default handler, the fake Tovel server and the
program under test, waits for conditions (never for fixed times), and
stops everything it started, also on failure."""

import argparse
import ctypes
import glob
import html
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

import update_flow
from downloads import CHECKS as DOWNLOAD_CHECKS
from placement import CHECKS as PLACEMENT_CHECKS
from update_flow import (ENDPOINT, PROXY_VARIABLES, ReleaseServer, check_client_update, check_client_update_msi,
                         check_client_update_no_handler)

HERE = os.path.dirname(os.path.abspath(__file__))
TIMEOUT = 45.0
# A whole check stops itself before the test runner's limit would kill it,
# so that a hang still prints what the check saw.
CHECK_LIMIT = 150
STARTED = time.monotonic()


class CheckFailed(Exception):
    pass


# What GLib's logging writes for a critical or a warning of the toolkit's
# libraries, e.g. "(tovel-desktop:42): Gdk-CRITICAL **: 12:00:00.000: …", or
# of a program without a log domain of its own ("** (WebKitWebProcess:2):
# WARNING **: …"), and what GStreamer's own log writes at its error and
# warning levels ("0:00:01.000000000 42 0x5580 WARN  default file.c:1:f: …"):
# each one is a call made out of order or a fault that the program's own
# messages would hide behind.
TOOLKIT_COMPLAINT = re.compile(
    r"(?:\b(?:GLib|Gdk|Gtk|WebKit|libnotify|libsoup|Pango|Atk|atk-bridge|GStreamer)[\w-]*-|\*\* \([^()]*\): )"
    r"(?:CRITICAL|WARNING) \*\*"
    r"|\b\d+:\d\d:\d\d\.\d+ +\d+ +0x[0-9a-f]+ +(?:ERROR|WARN) ")


def read_lines(path):
    if not os.path.exists(path):
        return []
    out = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line:
                try:
                    out.append(json.loads(line))
                except ValueError:
                    out.append({"unparsed": line})
    return out


def read_text_lines(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [l.rstrip("\n") for l in f if l.strip()]


def wait_for(what, condition, timeout=TIMEOUT, interval=0.05):
    """Polls `condition` until it gives a true value, which it returns."""
    start = time.monotonic()
    while True:
        value = condition()
        if value:
            # The time line shows in the test's output when a slow machine
            # runs out of the test's time limit.
            print("%7.2f s  %s (%.2f s)" % (start - STARTED, what, time.monotonic() - start), flush=True)
            return value
        if time.monotonic() - start > timeout:
            raise CheckFailed("timed out waiting for " + what)
        time.sleep(interval)


def expect(condition, message):
    if not condition:
        raise CheckFailed(message)


def run(argv, env, check=False, timeout=20):
    """A helper command, which may not hang the check."""
    try:
        return subprocess.run(argv, env=env, check=check, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise CheckFailed("%s did not end within %d s" % (argv[0], timeout))
    except subprocess.CalledProcessError as e:
        raise CheckFailed("%s ended with %d: %s" % (argv[0], e.returncode, e.stderr.strip()))


def wait_exit(proc, what, timeout=TIMEOUT):
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        raise CheckFailed("%s did not end within %d s" % (what, timeout))


def become_subreaper():
    """Makes processes that the programs under test leave behind (WebKit's
    helpers, daemons started on demand) our children, so close() can end
    them: a survivor holding the test's output open would keep the test
    runner waiting."""
    PR_SET_CHILD_SUBREAPER = 36
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def end_orphans(keep=()):
    """Ends the processes that have become ours, but those in `keep`."""
    me = str(os.getpid())
    for _ in range(50):
        children = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if fields[1] == me and int(entry) not in keep:
                children.append(int(entry))
        if not children:
            return
        for pid in children:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for pid in children:
            try:
                os.waitpid(pid, 0)
            except ChildProcessError:
                pass


class Desktop:
    """Xvfb, the session services, the folders and the fake server."""

    def __init__(self, args, name):
        self.args = args
        self.name = name
        self.procs = []
        self.root = tempfile.mkdtemp(prefix="tovel-e2e-" + name + "-")
        self.env = dict(os.environ)
        for key in ("XDG_RUNTIME_DIR", "WAYLAND_DISPLAY", "DISPLAY"):
            self.env.pop(key, None)
        for key, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache"),
                         ("XDG_DATA_HOME", "data"), ("TMPDIR", "tmp")):
            path = os.path.join(self.root, sub)
            os.makedirs(path, mode=0o700)
            self.env[key] = path
        self.env["XDG_DATA_DIRS"] = "/usr/share"
        # The programs choose their display backend themselves, as they do
        # for their users.
        self.env.pop("GDK_BACKEND", None)
        self.env["NO_AT_BRIDGE"] = "1"
        self.env["GTK_A11Y"] = "none"
        # No accessibility bus for WebKit's web processes either: nothing
        # reads it here, and a web process whose connection to it closes
        # under it warns on standard error.
        self.env["WEBKIT_A11Y_BUS_ADDRESS"] = ""
        self.env["TOVEL_MOCK_CAPTURE_DEVICES"] = "1"
        # A critical is found on standard error at the end, with the rest
        # of what the check saw, rather than ending the program mid-check.
        self.env.pop("G_DEBUG", None)
        self.env["WEBKIT_DISABLE_COMPOSITING_MODE"] = self.env.get("WEBKIT_DISABLE_COMPOSITING_MODE", "1")
        self.app_report = os.path.join(self.root, "app-report.jsonl")
        self.page_report = os.path.join(self.root, "page-report.jsonl")
        self.requests = os.path.join(self.root, "requests.jsonl")
        self.opened = os.path.join(self.root, "opened.txt")
        self.notes = os.path.join(self.root, "notifications.jsonl")
        self.stderr_files = []

    # --- processes --------------------------------------------------------------
    def spawn(self, argv, **kw):
        proc = subprocess.Popen(argv, env=kw.pop("env", self.env), start_new_session=True, **kw)
        self.procs.append(proc)
        return proc

    def spawn_program(self, argv, **kw):
        """The client or the program on the backend, with its standard
        error (and that of WebKit's processes) in a file of its own, for
        toolkit_complaints."""
        path = os.path.join(self.root, "stderr-%d-%s.txt" % (len(self.stderr_files), os.path.basename(argv[0])))
        with open(path, "wb") as stderr:
            proc = self.spawn(argv, stderr=stderr, **kw)
        proc.stderr_path = path
        self.stderr_files.append(path)
        return proc

    def program_stderr(self):
        out = []
        for path in self.stderr_files:
            with open(path, encoding="utf-8", errors="replace") as f:
                out += ["%s: %s" % (os.path.basename(path), line.rstrip("\n")) for line in f]
        return out

    def toolkit_complaints(self):
        return [line for line in self.program_stderr() if TOOLKIT_COMPLAINT.search(line)]

    def stop(self, proc):
        if proc.poll() is None:
            try:
                os.killpg(proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()

    def end_programs(self):
        """Ends everything the check started, so that nothing writes to the
        programs' standard error any more: what they print while they shut
        down is read with the rest. What a program left behind goes first,
        while the X server and the bus are still there: a WebKit helper of a
        client that has ended would complain of a display that had gone."""
        end_orphans(keep={proc.pid for proc in self.procs})
        for proc in reversed(self.procs):
            self.stop(proc)
        end_orphans()

    def close(self):
        self.end_programs()
        shutil.rmtree(self.root, ignore_errors=True)

    # --- services ------------------------------------------------------------------
    def start_x(self):
        """Xvfb on a free display. It never resets: by default an X server
        resets when its last client leaves, and refuses connections while it
        does, which the short-lived clients of the checks' polls would make
        it do between two of them, under a program that is starting."""
        read_fd, write_fd = os.pipe()
        self.spawn(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                    "-noreset"], pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        expect(number, "Xvfb did not start")
        self.env["DISPLAY"] = ":" + number

    def start_wayland(self):
        """A Wayland session instead of the X server: a headless compositor
        whose X server for X11 programs (XWayland) starts on their first
        connection. WAYLAND_DISPLAY and DISPLAY are set, as in a desktop's
        Wayland session."""
        runtime = os.path.join(self.root, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.env["XDG_RUNTIME_DIR"] = runtime
        # The compositor starts XWayland with -terminate, to end when its
        # last X client leaves (its own window manager stays connected, but
        # nothing of the check should hang on that): started through this,
        # it stays and never resets, as Xvfb does.
        xserver = os.path.join(self.root, "xwayland")
        with open(xserver, "w") as f:
            f.write('#!/bin/sh\nfor a; do shift; [ "$a" = -terminate ] || set -- "$@" "$a"; done\n'
                    'exec Xwayland "$@" -noreset\n')
        os.chmod(xserver, 0o755)
        config = os.path.join(self.root, "weston.ini")
        with open(config, "w") as f:
            f.write("[xwayland]\npath=%s\n" % xserver)
        # Where X servers put their sockets; XWayland, unlike Xvfb, does not
        # make it on a machine that has run no X server yet.
        if not os.path.isdir("/tmp/.X11-unix"):
            os.makedirs("/tmp/.X11-unix", exist_ok=True)
            os.chmod("/tmp/.X11-unix", 0o1777)
        log = os.path.join(self.root, "compositor.log")
        self.spawn(["weston", "--config=" + config, "--backend=headless-backend.so", "--xwayland",
                    "--socket=wayland-e2e", "--width=1280", "--height=1024", "--idle-time=0", "--log=" + log],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def x_display():
            found = re.search(r"xserver listening on display (:\d+)", "\n".join(read_text_lines(log)))
            return found and found.group(1)

        self.env["DISPLAY"] = wait_for("the compositor's X display", x_display)
        wait_for("the compositor's socket", lambda: os.path.exists(os.path.join(runtime, "wayland-e2e")))
        self.env["WAYLAND_DISPLAY"] = "wayland-e2e"

    def start_notifications(self, body_markup=False):
        argv = [os.path.join(self.args.tools, "e2e-fake-notifyd"), self.notes]
        self.notifyd = self.spawn(argv + (["--body-markup"] if body_markup else []), stdout=subprocess.PIPE)
        expect(self.notifyd.stdout.readline().strip() == b"ready", "the notification service did not start")

    def start_tray_host(self):
        self.spawn(["trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel", "--width", "96",
                    "--heighttype", "pixel", "--height", "32", "--SetDockType", "false", "--expand", "false",
                    "--transparent", "false"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("the tray host", lambda: self.x("search", "--class", "trayer"))

    def register_default_handler(self):
        recorder = os.path.join(self.root, "record-open")
        with open(recorder, "w") as f:
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n" % self.opened)
        os.chmod(recorder, 0o755)
        apps = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        os.makedirs(apps)
        schemes = ["https", "http", "mailto", "ms-settings"]
        with open(os.path.join(apps, "e2e-open.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=e2e recorder\nExec=%s %%u\nNoDisplay=true\nMimeType=%s\n"
                    % (recorder, "".join("x-scheme-handler/%s;" % s for s in schemes)))
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" + "".join("x-scheme-handler/%s=e2e-open.desktop\n" % s for s in schemes))

    def start_server(self, channels_page=None):
        origins = os.path.join(self.root, "origins.json")
        argv = [sys.executable, os.path.join(HERE, "fake_server.py"), "--report", self.page_report,
                "--requests", self.requests, "--origins", origins]
        if channels_page:
            argv += ["--channels-page", channels_page]
        self.server = self.spawn(argv, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
        wait_for("the fake server", lambda: os.path.exists(origins))
        with open(origins) as f:
            self.origins = json.load(f)

    def start_all(self, tray=False, channels_page=None, wayland=False):
        if wayland:
            self.start_wayland()
        else:
            self.start_x()
        self.start_notifications()
        if tray:
            self.start_tray_host()
        self.register_default_handler()
        self.start_server(channels_page)

    # --- the program -------------------------------------------------------------------
    def start_app(self, page="/channels/me", extra_env=None, args=(), cwd=None):
        env = dict(self.env)
        env.update({"E2E_REPORT": self.app_report, "E2E_SERVER_ORIGIN": self.origins["server"],
                    "E2E_START_URL": self.origins["server"] + page})
        env.update(extra_env or {})
        return self.spawn_program([self.args.app] + list(args), env=env, cwd=cwd or self.root)

    def x(self, *argv):
        r = run(["xdotool"] + list(argv), self.env)
        return r.stdout.strip() if r.returncode == 0 else ""

    def app_events(self, name):
        return [e for e in read_lines(self.app_report) if e.get("event") == name]

    def page(self, what):
        return [e for e in read_lines(self.page_report) if e.get("what") == what]

    def origin_of(self, window):
        """Where a window is on the screen, or None once it has gone."""
        shell = dict(l.split("=", 1) for l in self.x("getwindowgeometry", "--shell", window).splitlines() if "=" in l)
        return (int(shell["X"]), int(shell["Y"]), int(shell["WIDTH"])) if "X" in shell else None

    def pixel(self, window, x, y):
        """The colour of one pixel of a window as the screen shows it, as
        "#rrggbb". Read off the root window: asked for a window that has
        just gone, the capture tool would wait for a click instead."""
        origin = self.origin_of(window)
        if not origin:
            return ""
        r = run(["import", "-window", "root", "-crop", "1x1+%d+%d" % (origin[0] + x, origin[1] + y), "-depth", "8",
                 "txt:-"], self.env)
        for word in r.stdout.split():
            if word.startswith("#") and len(word) >= 7:
                return word[:7].lower()
        return ""

    def wait_painted(self, title=None, colour="#203040", window=None):
        """Waits until the window (the one given, or any visible window
        whose title matches) shows the fake server's page background."""
        def painted():
            windows = [window] if window else self.x("search", "--onlyvisible", "--name", title).split()
            return any(self.pixel(w, 200, 300) == colour for w in windows)

        wait_for("the page painted in " + ("window %s" % window if window else title), painted)

    def click_tray_icon(self, button):
        """Clicks the middle of the program's tray icon once the tray host
        has embedded it."""
        icon = wait_for("the tray icon", lambda: self.x("search", "--onlyvisible", "--classname", "^tray$").split())[0]
        self.x("mousemove", "--window", icon, "16", "15")
        self.x("click", str(button))

    def screenshot(self, name):
        os.makedirs(self.args.out, exist_ok=True)
        path = os.path.join(self.args.out, name + ".png")
        run(["import", "-window", "root", path], self.env, check=True)
        return path


# --- checks ------------------------------------------------------------------------------

def check_window_and_bridge(d):
    d.start_all()
    app = d.start_app()
    setup = wait_for("setup", lambda: d.app_events("setup"))[0]
    expect(setup["local_origin"].startswith("http://127.0.0.1:"), "local origin %r" % setup["local_origin"])
    expect(setup["icon"], "the backend's icon source gave no default window icon")
    loaded = wait_for("the page's first report", lambda: d.page("main loaded"))[0]
    expect(loaded["at_start"] == {"init": "yes", "titlebar": None, "api": "object"},
           "document start offered %r instead of the init script's mark and the page API" % loaded["at_start"])
    wait_for("the checks of the page", lambda: d.page("checks done"))
    frame = wait_for("the frame", lambda: d.page("frame loaded"))[0]
    expect(frame["init"] is None and frame["api"] == "undefined" and frame["handler"] == "undefined",
           "the child frame got the top document's scripts or the handler: %r" % frame)

    echo = d.page("echo")[0]
    expect(echo["ok"], "echo was rejected: %r" % echo)
    expect(json.loads(echo["value"]["args"]) == {"word": "hello", "n": 3} and echo["value"]["image_length"] is None,
           "echo carried %r" % echo["value"])
    expect(echo["value"]["page"] == d.origins["server"] + "/channels/me", "calling page %r" % echo["value"]["page"])
    data = d.page("bytes")[0]
    expect(data["ok"] and data["value"]["image_length"] == 1000
           and data["value"]["image_sum"] == sum((i * 7) % 256 for i in range(1000))
           and json.loads(data["value"]["args"]) == {"word": "with bytes"},
           "the byte argument did not arrive whole: %r" % data)
    bad = d.page("bad bytes")[0]
    expect(not bad["ok"] and bad["error"].startswith("invalid args `image` for command `e2e_echo`: "),
           "an array with 256 in it was not refused by the argument reader: %r" % bad)
    rejected = d.page("rejected")[0]
    expect(rejected == {"what": "rejected", "ok": False, "error": {"reason": "asked to fail"}, "origin": "server"},
           "a rejection did not arrive as its JSON value: %r" % rejected)
    denied = d.page("not granted")[0]
    expect(denied["error"] == "Command e2e_report not allowed by ACL", "ungranted command: %r" % denied)
    # The bridge's own message with texts that a C string would cut short:
    # the reader sees all of each, so the command does not run.
    echo_of_nothing = {"page": d.origins["server"] + "/channels/me", "args": "{}", "image_length": None,
                       "image_sum": 0}
    direct = [
        ("direct", True, {"page": d.origins["server"] + "/channels/me", "args": '{"word":"a b"}', "image_length": 3,
                          "image_sum": 6}),
        ("nul after the arguments", False,
         "invalid args `image` for command `e2e_echo`: trailing characters at line 1 column 12"),
        ("nul in a string", False,
         "invalid args `image` for command `e2e_echo`: control character (\\u0000-\\u001F) found while parsing a "
         "string at line 1 column 11"),
        ("nul in the name", False, "Command e2e_echo\u0000x not allowed by ACL"),
        ("lone surrogate after the arguments", False,
         "invalid args `image` for command `e2e_echo`: trailing characters at line 1 column 12"),
        ("lone surrogate in the name", False, "Command e2e_echo\ufffdx not allowed by ACL"),
        ("nul in a byte argument's key", True, echo_of_nothing),
        ("nul in a byte argument", False, "a call with malformed byte arguments"),
        ("byte payload", False, "invalid args `image` for command `e2e_echo`: command e2e_echo expected a value for "
                                "key image but the IPC call used a bytes payload"),
        ("nul in a byte payload", False, "a call with malformed byte arguments"),
        ("byte argument with one pad", True, dict(echo_of_nothing, image_length=2, image_sum=3)),
        ("byte argument cut short", False, "a call with malformed byte arguments"),
        ("byte argument padded inside", False, "a call with malformed byte arguments"),
    ]
    for what, ok, value in direct:
        got = d.page(what)
        expect(got and got[0] == {"what": what, "ok": ok, "value": value, "origin": "server"},
               "%s: %r instead of %r" % (what, got[0] if got else None, {"ok": ok, "value": value}))
    maximized = d.page("is maximized")[0]
    expect(maximized["ok"] and maximized["value"] is False, "isMaximized: %r" % maximized)
    call = wait_for("the frame's call", lambda: d.page("frame call"))[0]
    expect(call["ok"] is False and call["value"] == "Command e2e_echo not allowed by ACL",
           "a call from a child frame was not refused by the access check: %r" % call)
    media = d.page("media")[0]
    expect(media["ok"] and media["value"] == ["audio", "video"], "camera and microphone: %r" % media)
    kinds = sorted(e["kind"] for e in d.app_events("permission"))
    expect(kinds == [0, 1], "permission kinds asked: %r" % kinds)
    finished = [e["url"] for e in d.app_events("load_finished")]
    expect(d.origins["server"] + "/channels/me" in finished, "page-load hook saw %r" % finished)
    # The window is on screen: keep a picture of it.
    d.wait_painted("^Tovel e2e$")
    shot = d.screenshot("window_and_bridge")
    expect(os.path.getsize(shot) > 1000, "the screenshot is empty")
    expect(app.poll() is None, "the program ended")


def program_window(d):
    """The id of the window of the program on the backend, once it shows."""
    return wait_for("the window on screen", lambda: (d.x("search", "--onlyvisible", "--name", "^Tovel e2e$").split()
                                                     or [None])[0])


def check_close_request(d):
    d.start_all()
    app = d.start_app()
    window = program_window(d)
    close_window(d, window)
    wait_for("the close request", lambda: d.app_events("close_requested"))
    expect(app.poll() is None and window in d.x("search", "--onlyvisible", "--name", "^Tovel e2e$").split(),
           "the window closed although the handler refused")
    d.stop(app)
    wait_for("the first program's window to go", lambda: not d.x("search", "--name", "^Tovel e2e$"))
    # A handler that lets it close: the window goes, the program stays.
    os.remove(d.app_report)
    app = d.start_app(extra_env={"E2E_REFUSE_CLOSE": "0"})
    window = program_window(d)
    close_window(d, window)
    wait_for("the close request", lambda: d.app_events("close_requested"))
    wait_for("the window to go", lambda: window not in d.x("search", "--name", "^Tovel e2e$").split())
    expect(app.poll() is None, "closing the window ended the program")


def check_second_start(d):
    d.start_all()
    first = d.start_app()
    wait_for("setup", lambda: d.app_events("setup"))
    elsewhere = os.path.join(d.root, "elsewhere")
    os.makedirs(elsewhere)
    second = d.start_app(args=["tovel://auth?code=abc&state=def", "--flag"], cwd=elsewhere)
    code = wait_exit(second, "the second start")
    expect(code == 0, "the second start ended with %r" % code)
    handed = wait_for("the hand-over", lambda: d.app_events("second_instance"))[0]
    expect(handed["args"][1:] == ["tovel://auth?code=abc&state=def", "--flag"] and handed["cwd"] == elsewhere,
           "handed over %r" % handed)
    expect(len(d.app_events("setup")) == 1, "the second start set itself up")
    # A crashed first start leaves nothing that blocks the next one.
    first.send_signal(signal.SIGKILL)
    wait_exit(first, "the killed first start")
    third = d.start_app()
    wait_for("a new first start", lambda: len(d.app_events("setup")) == 2)
    expect(third.poll() is None, "the start after a crash ended")


class ChannelLoad(threading.Thread):
    """Peers of the same user on the single-instance socket: one that sends
    a byte every 0.3 s and never finishes its message, and some that send
    nothing. Each one the client drops connects again, so the load lasts
    until stop()."""

    def __init__(self, path, idle=6, interval=0.3):
        super().__init__(daemon=True)
        self.path = path
        self.idle = idle
        self.interval = interval
        self.stopping = threading.Event()
        self.dripped = 0  # bytes sent on the dripping connection of the moment
        self.dropped = 0  # connections the client has closed
        self.error = None

    def connect(self):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(1.0)
        try:
            s.connect(self.path)
        except OSError:
            s.close()
            return None
        s.setblocking(False)
        return s

    def run(self):
        idle, drip, next_byte = [], None, 0.0
        try:
            while not self.stopping.is_set():
                while len(idle) < self.idle:
                    s = self.connect()
                    if not s:
                        break
                    idle.append(s)
                if drip is None:
                    drip, self.dripped = self.connect(), 0
                if drip is not None and time.monotonic() >= next_byte:
                    try:
                        drip.send(b"x")
                        self.dripped += 1
                    except OSError:
                        pass  # dropped: seen below
                    next_byte = time.monotonic() + self.interval
                watched = idle + ([drip] if drip is not None else [])
                readable = select.select(watched, [], [], 0.05)[0] if watched else []
                for s in readable:
                    try:
                        data = s.recv(16)
                    except OSError:
                        data = b""
                    if data:
                        continue
                    s.close()
                    self.dropped += 1
                    if s is drip:
                        drip = None
                    else:
                        idle.remove(s)
        except Exception as e:  # reported by the check
            self.error = e
        finally:
            for s in idle + ([drip] if drip is not None else []):
                s.close()

    def stop(self):
        self.stopping.set()
        self.join(timeout=10)


def ended_within(procs, limit):
    """Waits up to `limit` seconds after the last start for the processes
    (each with its start time) to end; gives each one's time to its end, or
    None for one still running."""
    ends = {}
    give_up = max(t for t, _ in procs) + limit
    while len(ends) < len(procs) and time.monotonic() < give_up:
        for i, (t, proc) in enumerate(procs):
            if i not in ends and proc.poll() is not None:
                ends[i] = time.monotonic() - t
        time.sleep(0.02)
    return [ends.get(i) for i in range(len(procs))]


def check_second_start_busy(d):
    """A later start, a command round trip and a close request while other
    local peers hold the single-instance socket, and later starts while the
    running program is stopped."""
    d.start_all()
    app = d.start_app(page="/pulse", extra_env={"E2E_REFUSE_CLOSE": "0"})
    window = program_window(d)
    wait_for("the page's first round trip", lambda: d.page("pulse"))
    path = wait_for("the single-instance socket", lambda: glob.glob(
        os.path.join(d.env["TMPDIR"], "org.tovel.desktop.e2e-*", "org.tovel.desktop.e2e.sock")))[0]
    # Well above what each takes on a quiet machine, well below the stalls
    # of a main loop that waits on a peer.
    later_limit, arrival_limit, round_trip_ms, close_limit = 8.0, 5.0, 1500, 3.0
    problems = []
    load = ChannelLoad(path)
    load.start()
    try:
        wait_for("a peer dripping its message", lambda: load.dripped >= 3)
        begun = time.time()
        started = time.monotonic()
        later = d.start_app(args=["tovel://auth?code=abc&state=def", "--beside-a-dripping-peer"])
        took = ended_within([(started, later)], 20)[0]
        print("measured: a later start beside the peers ended after %s s" % took, flush=True)
        if took is None or took > later_limit or later.returncode != 0:
            problems.append("the later start beside a dripping peer took %s s (code %r)" % (took, later.poll()))

        def handed():
            return [e for e in d.app_events("second_instance") if "--beside-a-dripping-peer" in e["args"]]

        while not handed() and time.monotonic() - started < arrival_limit:
            time.sleep(0.02)
        if not handed():
            problems.append("the hand-over did not arrive within %.0f s of the later start" % arrival_limit)

        def under_load():
            return [p for p in d.page("pulse") if p["at"] >= begun * 1000]

        while not under_load() and time.time() - begun < 10:
            time.sleep(0.02)
        slow = [p for p in under_load() if p["ms"] > round_trip_ms or not p["ok"]]
        if not under_load() or slow:
            problems.append("command round trips under load: %d done, slow or failed: %r" % (len(under_load()), slow))

        asked = time.monotonic()
        close_window(d, window)
        while window in d.x("search", "--name", "^Tovel e2e$").split() and time.monotonic() - asked < 10:
            time.sleep(0.02)
        closed = time.monotonic() - asked
        print("measured: the close request took %.2f s" % closed, flush=True)
        if closed > close_limit:
            problems.append("the close request took %.1f s to take the window away" % closed)
        # The peers that never finish are dropped, and connect again.
        while load.dropped < 2 and time.time() - begun < 15:
            time.sleep(0.05)
        if load.dropped < 2:
            problems.append("the client dropped %d of the peers that never finish" % load.dropped)
        expect(load.error is None, "the peers failed: %r" % load.error)
    finally:
        load.stop()
    expect(not problems, "under load:\n" + "\n".join(problems))
    expect(app.poll() is None, "the program ended")

    # Stopped: more later starts than the socket queues. Those it queues
    # wait for an answer; the others find the queue full at every try.
    app.send_signal(signal.SIGSTOP)
    try:
        procs = [(time.monotonic(), d.start_app(args=["--while-stopped-%d" % i])) for i in range(12)]
        times = ended_within(procs, 10)
    finally:
        app.send_signal(signal.SIGCONT)
    for _, proc in procs:
        wait_exit(proc, "a later start after the program went on")
    unanswered = "cannot hand over to the running instance: no answer within 2 s"
    unreached = "cannot hand over to the running instance: not reached in 40 tries"
    said = [read_text_lines(proc.stderr_path) for _, proc in procs]
    queued = [i for i, lines in enumerate(said) if lines == [unanswered]]
    full = [i for i, lines in enumerate(said) if lines == [unreached]]
    print("measured: later starts while stopped, queued: %s s; queue full: %s s" % (
        ["%.2f" % times[i] for i in queued if times[i] is not None],
        ["%.2f" % times[i] for i in full if times[i] is not None]), flush=True)
    expect(all(t is not None and t < later_limit for t in times),
           "later starts while the program was stopped took %r s" % times)
    expect(all(proc.returncode == 0 for _, proc in procs), "codes %r" % [p.returncode for _, p in procs])
    expect(len(queued) + len(full) == len(procs) and queued and full,
           "the later starts said %r" % said)
    # What the queued ones wrote waited in the socket: it arrives now.
    wait_for("the queued hand-overs", lambda: len(
        [e for e in d.app_events("second_instance") if any(a.startswith("--while-stopped-") for a in e["args"])])
        == len(queued))

    # More than the running program takes: refused by the later start itself.
    big = ["--big-%d-" % i + "b" * 120000 for i in range(9)]
    size = len(d.root.encode()) + 1 + len(d.args.app.encode()) + 1 + sum(len(a) + 1 for a in big)
    refused = d.start_app(args=big)
    expect(wait_exit(refused, "the later start with too much to hand over") == 0, "code %r" % refused.returncode)
    expect(read_text_lines(refused.stderr_path) == [
        "cannot hand over to the running instance: the arguments and working folder take %d bytes, more than the "
        "limit of 1048576" % size], "the refused later start said %r" % read_text_lines(refused.stderr_path))
    expect(not [e for e in d.app_events("second_instance") if any(a.startswith("--big-") for a in e["args"])],
           "a message over the limit was handed over")
    expect(app.poll() is None, "the program ended")

    # A first start whose socket cannot be made says so and runs on; a later
    # start then finds no one to hand over to.
    app.send_signal(signal.SIGKILL)
    wait_exit(app, "the killed program")
    os.remove(path)
    os.mkdir(path)
    setups = len(d.app_events("setup"))
    first = d.start_app(page="/pulse")
    wait_for("a new first start", lambda: len(d.app_events("setup")) > setups)
    said = "cannot take hand-overs from later starts: cannot bind %s: Address already in use (os error 98)" % path
    wait_for("the first start to say it has no socket", lambda: said in read_text_lines(first.stderr_path))
    unreachable = d.start_app(args=["--unreachable"])
    expect(wait_exit(unreachable, "the later start without a socket to reach") == 0, "code %r" % unreachable.returncode)
    expect(read_text_lines(unreachable.stderr_path) == [unreached],
           "the later start without a socket said %r" % read_text_lines(unreachable.stderr_path))
    expect(first.poll() is None, "the first start without its socket ended")


def check_tray(d):
    d.start_all(tray=True)
    d.start_app(extra_env={"E2E_DECORATIONS": "1"})
    wait_for("setup", lambda: d.app_events("setup"))
    d.click_tray_icon(1)
    wait_for("a left click", lambda: [(e["button"], e["state"]) for e in d.app_events("tray")
                                     if e["kind"] == "click"] == [("left", "down"), ("left", "up")], timeout=15)
    d.click_tray_icon(3)
    wait_for("a right click", lambda: ("right", "up") in [(e["button"], e["state"]) for e in d.app_events("tray")])
    # The menu opens: its first entry is chosen from the keyboard, once the
    # menu has the keyboard (keys before that go nowhere that matters).
    def choose_first_entry():
        d.x("key", "Down")
        d.x("key", "Return")
        return d.app_events("menu")

    menu = wait_for("the menu entry", choose_first_entry, interval=0.2)
    expect(menu[0]["id"] == "open", "menu entry %r" % menu)


def check_services(d):
    d.start_all()
    d.start_app(page="/navigation")
    wait_for("the navigation page", lambda: d.page("navigation page"))
    frame = wait_for("the cross-origin frame", lambda: d.page("frame loaded"))
    expect(frame, "the frame did not load in place")
    other = d.origins["other"]
    opened_by_command = wait_for("the program's own open", lambda: d.page("opened"))[0]
    expect(opened_by_command["value"] == "opened", "open_with_default_handler answered %r" % opened_by_command)
    failed = wait_for("the failed open", lambda: d.page("not opened"))[0]["value"]
    # GIO's own message, as the display text.
    expect(failed not in ("opened", "") and "no-such-scheme:x" not in read_text_lines(d.opened),
           "an unhandled scheme answered %r" % failed)
    wanted = [other + "/target", "https://unreachable.invalid/away#part", "mailto:someone@example.invalid",
              "ms-settings:privacy-webcam"]
    opened = wait_for("the default handler", lambda: (lambda got: got if all(w in got for w in wanted) else None)(
        read_text_lines(d.opened)))
    expect(not any(u.startswith(other + "/frame") for u in opened), "the frame was handed to the default handler")
    refused = [e["url"] for e in d.app_events("navigation_refused")]
    expect(all(w in refused for w in wanted[:3]), "navigation hook refused %r" % refused)
    wanted_windows = [other + "/target", other + "/target?scripted"]
    wait_for("the new-window hook", lambda: all(w in [e["url"] for e in d.app_events("new_window")]
                                                for w in wanted_windows))
    # The page goes on after the refusals, and the refused page never showed.
    count = len(d.page("alive"))
    wait_for("the page going on", lambda: len(d.page("alive")) > count + 1)
    expect(not d.page("target shown"), "a refused navigation showed its target: %r" % d.page("target shown"))


def check_notification(d):
    """Notifications from the page reach the notification service, title
    and body as the page sent them: escaped for a service that reads the
    body as markup, byte for byte for one that does not; the title is plain
    text for both."""
    d.start_all()
    picture = os.path.join(d.root, "picture.png")
    with open(picture, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
    markup = '<b>x</b> & <img src="file:///etc/passwd">'
    plain = "nothing to escape \u2026 \u00e9 \U0001f600"
    escaped = "&lt;b&gt;x&lt;/b&gt; &amp; &lt;img src=&quot;file:///etc/passwd&quot;&gt;"
    app = None
    for body_markup in (False, True):
        if body_markup:
            # The same desktop with a service that reads markup, and a new
            # start of the program.
            d.stop(app)
            d.stop(d.notifyd)
            for path in (d.notes, d.page_report, d.app_report):
                os.remove(path)
            d.start_notifications(body_markup=True)
        mode = "with body-markup" if body_markup else "without body-markup"
        # After the notifications the page sends the program to its local page.
        app = d.start_app(page="/notify?picture=" + urllib.parse.quote(picture))
        notes = wait_for("the notifications " + mode,
                         lambda: (lambda n: n if len(n) >= 3 else None)(read_lines(d.notes)))
        result = wait_for("the page's report", lambda: d.page("notified"))[0]
        expect(result["ok"] and result["value"] == [None, None, None], "notify answered %r" % result)
        expect(len(notes) == 3, "%d notifications %s: %r" % (len(notes), mode, notes))
        first = notes[0]
        expect(first["app"] == "org.tovel.desktop" and first["summary"] == "Hello from the page"
               and first["body"] == "e2e body", "notification %s: %r" % (mode, first))
        expect(first["image"] == "file://" + picture, "picture %r" % first["image"])
        expect(notes[1]["summary"] == "Tom & Jerry <b>", "the title %s arrived as %r" % (mode, notes[1]["summary"]))
        expect(notes[1]["body"] == (escaped if body_markup else markup),
               "the body with markup %s arrived as %r" % (mode, notes[1]["body"]))
        if body_markup:
            unescaped = html.unescape(notes[1]["body"])
            expect(unescaped == markup, "the escaped body reads %r" % unescaped)
        expect(notes[2]["summary"] == "Plain" and notes[2]["body"] == plain,
               "the body without markup %s arrived as %r" % (mode, notes[2]))
        local = wait_for("the local page", lambda: d.app_events("page_report"))[0]
        expect(local["page"].startswith("http://127.0.0.1:") and local["args"]["what"] == "local page",
               "local page report %r" % local)


def start_client(d, channels_page="client_me", wayland=False):
    """The real client, remembering the fake server, with a tray host."""
    d.start_all(tray=True, channels_page=channels_page, wayland=wayland)
    config = os.path.join(d.env["XDG_CONFIG_HOME"], "org.tovel.desktop")
    os.makedirs(config)
    with open(os.path.join(config, "server.json"), "w") as f:
        json.dump({"url": d.origins["server"] + "/"}, f)
    return d.spawn_program([d.args.client], cwd=d.root)


def client_windows(d):
    """The client's visible windows (the tray icon carries its class too,
    but is not one of them once embedded), without the tooltip that the tray
    icon shows while the pointer rests on it, as it does after a click. The
    class is the program's file name: the client, or the client with the
    test release key."""
    return [w for w in d.x("search", "--onlyvisible", "--classname", "^tovel-desktop(-release-key)?$").split()
            if "_NET_WM_WINDOW_TYPE_TOOLTIP" not in run(["xprop", "-id", w, "_NET_WM_WINDOW_TYPE"], d.env).stdout]


# The client's windows by their role (their label, which the backend gives
# them as WM_WINDOW_ROLE), as the checks name them: the launch window and the
# main window share the title and the class.
WINDOW_NAMES = {"main": "the main window", "updater": "the launch window"}


def role_of(d, window):
    found = re.search(r'= "(.*)"', run(["xprop", "-id", str(window), "WM_WINDOW_ROLE"], d.env).stdout)
    return found.group(1) if found else None


def client_window(d, role):
    """The id of the client's visible window with that role, or None."""
    for w in client_windows(d):
        if role_of(d, w) == role:
            return w
    return None


def wait_window(d, role, what=None):
    """Waits for the client's window with that role to show; its id."""
    return wait_for(what or WINDOW_NAMES[role], lambda: client_window(d, role))


def wait_main_alone(d):
    """Waits for the main window to show and the launch window to be gone,
    which ends the start-up; the main window's id."""
    try:
        main = wait_window(d, "main")
        wait_for("the launch window to close", lambda: client_window(d, "updater") is None)
    except CheckFailed as e:
        shown = [(w, role_of(d, w), d.origin_of(w)) for w in client_windows(d)]
        raise CheckFailed("%s; the client shows (window, role, origin and width) %r" % (e, shown))
    return main


def close_window(d, window):
    """A close request to that window, as its title bar's close button makes.
    Fails the check when the window has gone before the request reached it."""
    r = run([os.path.join(d.args.tools, "e2e-x11-close"), str(window)], d.env)
    expect(r.returncode == 0, "the close request to window %s: %s (code %d)" % (window, r.stderr.strip(),
                                                                                r.returncode))


def hide_main_window(d, main=None):
    """A close request on the main window (found when not given), which
    sends it to the tray; waits for that window to hide."""
    main = main or wait_window(d, "main")
    close_window(d, main)
    wait_for("the main window to hide", lambda: main not in client_windows(d))


def quit_from_tray(d, client):
    """"Quit Tovel", the tray menu's last entry; the client's exit code."""
    update_flow.choose_entry(d, update_flow.harness(d), os.path.basename(d.args.client), lambda rows: len(rows) - 1)
    return wait_exit(client, "the client after Quit")


def check_client(d):
    """The real client against the fake server: the main window loads the
    server's page hidden behind the launch window until the start-up check
    (which finds no update here, the server being plain http) reveals it.
    The page calls the client's commands; links and new windows leave for
    the default handler; closing hides the window, the tray shows it again
    with the page as it was; a browser login completes through a second
    start."""
    client = start_client(d)
    server, other = d.origins["server"], d.origins["other"]
    loaded = wait_for("the server's page in the main window", lambda: d.page("main loaded"))[0]
    expect(loaded["url"] == server + "/channels/me", "main window page %r" % loaded["url"])
    expect(loaded["at_start"] == {"titlebar": "windows", "api": "object"},
           "the client's page saw %r at document start" % loaded["at_start"])
    token = loaded["token"]
    frame = wait_for("the frame", lambda: d.page("frame loaded"))[0]
    expect(frame["titlebar"] is None and frame["api"] == "undefined" and frame["handler"] == "undefined",
           "the child frame got the top document's mark or API: %r" % frame)
    call = wait_for("the frame's call", lambda: d.page("frame call"))[0]
    expect(call == {"what": "frame call", "ok": False, "value": "Command app_version not allowed by ACL",
                    "origin": "other"}, "a child frame of another origin called a command: %r" % call)
    wait_for("the page's calls", lambda: d.page("checks done"))
    answers = {what: d.page(what)[0] for what in ("app version", "current server", "notify", "badge", "unknown")}
    expect(answers["app version"]["ok"] and answers["app version"]["value"] == "0.3.6",
           "app_version answered %r" % answers["app version"])
    # The connect page's own commands are not the server's.
    expect(answers["current server"].get("error") == "Command current_server not allowed by ACL",
           "current_server answered the server's page: %r" % answers["current server"])
    for what in ("notify", "badge"):
        expect(answers[what]["ok"] and answers[what]["value"] is None, "%s answered %r" % (what, answers[what]))
    expect(answers["unknown"] == {"what": "unknown", "token": token, "ok": False,
                                  "error": "Command no_such_command not allowed by ACL", "origin": "server"},
           "an unknown command answered %r" % answers["unknown"])
    # The bridge's own message, with a NUL that a C string would end at.
    for what, value in (
            ("badge after a nul", "invalid args `count` for command `set_badge`: trailing characters at line 1 column 12"),
            ("version after a nul", "Command app_version\u0000x not allowed by ACL")):
        got = d.page(what)
        expect(got == [{"what": what, "token": token, "ok": False, "value": value, "origin": "server"}],
               "%s: %r" % (what, got))
    # The notification shows the page's picture from the client's cache.
    note = wait_for("the notification", lambda: read_lines(d.notes))[0]
    expect(note["summary"] == "Hello from the server" and note["body"] == "with a picture",
           "notification %r" % note)
    cache = d.env["XDG_CACHE_HOME"] + "/"
    expect(note["image"].startswith("file://" + cache), "the picture %r is not in the cache" % note["image"])
    with open(urllib.parse.unquote(note["image"][len("file://"):]), "rb") as f:
        expect(list(f.read()) == d.page("picture")[0]["bytes"], "the cached picture differs from the page's")
    # Links to elsewhere, a link to a new window and window.open go to the
    # default handler, and so does the login page; no window opens.
    login_prefix = server + "/desktop-login?state="
    wanted = [other + "/target", other + "/target?popup", other + "/target?scripted"]
    opened = wait_for("the default handler", lambda: (lambda got: got if all(w in got for w in wanted) and any(
        u.startswith(login_prefix) for u in got) else None)(read_text_lines(d.opened)))
    expect(not any(u.startswith(other + "/frame") for u in opened), "the frame was handed to the default handler")
    login = [u for u in opened if u.startswith(login_prefix)]
    expect(len(login) == 1 and d.page("login")[0]["ok"], "begin_browser_login: %r, %r" % (login, d.page("login")))
    state = login[0][len(login_prefix):]
    # The launch window goes once the check found nothing; then only main.
    main = wait_main_alone(d)
    d.wait_painted(window=main)
    expect(not d.page("target shown"), "a page of another server showed: %r" % d.page("target shown"))
    hide_main_window(d, main)
    expect(client.poll() is None, "closing the main window ended the client")
    d.click_tray_icon(1)
    main = wait_window(d, "main", "the main window back from the tray")
    d.wait_painted(window=main)
    d.screenshot("client")
    # The same document, still running.
    seen = len(d.page("alive"))
    wait_for("the page going on", lambda: len(d.page("alive")) > seen + 1)
    expect(len(d.page("main loaded")) == 1 and all(e["token"] == token for e in d.page("alive")),
           "the page was loaded again: %r" % d.page("main loaded"))
    # Hidden again, and back through the menu's first entry, "Open Tovel".
    hide_main_window(d, main)
    d.click_tray_icon(3)

    def choose_open():
        d.x("key", "Down")
        d.x("key", "Return")
        return client_window(d, "main")

    main = wait_for("the menu's open entry", choose_open, interval=0.3)
    d.wait_painted(window=main)
    expect(len(d.page("main loaded")) == 1, "the page was loaded again: %r" % d.page("main loaded"))
    # The browser hands the login back through a second start.
    code = "e2e-code-0123456789"
    second = d.spawn_program([d.args.client, "tovel://auth?code=%s&state=%s" % (code, state)], cwd=d.root)
    expect(wait_exit(second, "the client's second start") == 0, "the client's second start did not end with 0")
    auth = wait_for("the sign-in page", lambda: d.page("auth page"))[0]
    expect(auth["url"] == "%s/desktop-auth?code=%s&state=%s" % (server, code, state), "sign-in page %r" % auth["url"])
    expect(client.poll() is None, "the client ended")


def ancestors(d, window):
    """The windows that hold `window`, up to the root window, as numbers."""
    out = []
    while True:
        tree = run(["xwininfo", "-tree", "-id", str(window)], d.env).stdout
        root = re.search(r"Root window id: (0x[0-9a-f]+)", tree)
        parent = re.search(r"Parent window id: (0x[0-9a-f]+)", tree)
        if not root or not parent or parent.group(1) == root.group(1):
            return out
        window = int(parent.group(1), 16)
        out.append(window)


def check_client_wayland(d):
    """In a Wayland session the real client runs on X11, through XWayland:
    with WAYLAND_DISPLAY set and nothing else said, its window and its tray
    icon are on the X display and the server's page loads. A GDK_BACKEND of
    the user's that leaves X11 out is refused in a line that says so, rather
    than giving a client without its tray icon."""
    client = start_client(d, wayland=True)
    wait_for("the server's page in the main window", lambda: d.page("main loaded"))
    wait_window(d, "main", "the main window on the X display")
    wait_for("the tray icon on the X display", lambda: d.x("search", "--onlyvisible", "--classname", "^tray$").split())

    # The host takes the icon in a moment after it shows.
    def embedded():
        hosts = {int(w) for w in d.x("search", "--class", "^trayer$").split()}
        icons = d.x("search", "--onlyvisible", "--classname", "^tray$").split()
        return any(hosts & set(ancestors(d, int(icon))) for icon in icons)

    wait_for("the tray icon embedded in the tray host", embedded)
    expect(client.poll() is None, "the client ended")
    d.stop(client)
    refused = d.spawn_program([d.args.client], env=dict(d.env, GDK_BACKEND="wayland"), cwd=d.root)
    expect(wait_exit(refused, "the client with GDK_BACKEND=wayland") != 0,
           "the client ran with GDK_BACKEND=wayland")
    with open(refused.stderr_path, encoding="utf-8", errors="replace") as f:
        said = f.read()
    expect("the client runs on X11 only, and GDK_BACKEND=wayland leaves it out" in said,
           "standard error of the refused start: %r" % said)


def check_client_connect(d):
    """The connect page in the real client: the server's page asks for
    another server; the page offers the default address selected, refuses a
    plain http address of another host with its sentence under the field,
    and takes a local address into server.json and to its start page."""
    client = start_client(d, channels_page="change_me")
    server = d.origins["server"]
    wait_for("the server's page", lambda: d.page("main loaded"))
    window = wait_main_alone(d)
    d.wait_painted(window=window, colour="#1a1b1f")
    # Its own title bar: three buttons drawn at the top right, nothing at
    # the top left.
    d.x("mousemove", "--window", window, "600", "400")

    left, top, width = d.origin_of(window)

    def colours(x, y, w, h):
        part = os.path.join(d.root, "part.png")
        run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, left + x, top + y), part], d.env, check=True)
        r = run(["convert", part, "-depth", "8", "-unique-colors", "txt:-"], d.env, check=True)
        return len([l for l in r.stdout.splitlines() if not l.startswith("#")])

    buttons = [colours(width - 46 * (i + 1), 0, 46, 32) for i in range(3)]
    expect(all(n > 1 for n in buttons) and colours(0, 0, 46, 32) == 1,
           "title bar colours %r, top left %d" % (buttons, colours(0, 0, 46, 32)))
    d.screenshot("client_connect")

    def clipboard():
        return run(["xclip", "-o", "-selection", "clipboard"], d.env).stdout

    def copied(keys):
        for key in keys:
            d.x("key", key)
        return clipboard()

    # Keys go where the keyboard focus is, as they would from a keyboard.
    d.x("windowfocus", window)
    # Changing server forgets the remembered one: the built-in default is
    # offered, selected, so copying takes exactly the address.
    config = os.path.join(d.env["XDG_CONFIG_HOME"], "org.tovel.desktop", "server.json")
    expect(not os.path.exists(config), "server.json is still there after the change of server")
    wait_for("the offered address", lambda: copied(["ctrl+c"]) == "https://tovel.example/", interval=0.2)
    # Typing replaces it; a refused address stays, with the reason below.
    d.x("type", "http://example.invalid")
    d.x("key", "Return")
    sentence = "Use an https:// address (plain http only works for localhost)."
    # With the focus on the button, select-all takes the page's text.
    shown = wait_for("the refusal", lambda: sentence in copied(["Tab", "ctrl+a", "ctrl+c", "shift+Tab"]), interval=0.3)
    expect(shown and "http://example.invalid" not in clipboard(), "the field's text is in the page text")
    expect(not os.path.exists(config), "a refused address was written to server.json")
    d.screenshot("client_connect_refused")
    # Back in the field, select all, a local address, Enter.
    local = server.replace("127.0.0.1", "localhost")
    d.x("key", "ctrl+a")
    d.x("type", local)
    d.x("key", "Return")
    landed = wait_for("the new server's page", lambda: [e for e in d.page("main loaded") if e["url"].startswith(local)])
    expect(landed[0]["url"] == local + "/channels/me", "landed on %r" % landed[0]["url"])
    with open(config) as f:
        expect(json.load(f) == {"url": local + "/"}, "server.json holds %r" % open(config).read())
    expect(client.poll() is None, "the client ended")


def check_client_links(d):
    """What a person starts in the real client's top document is decided
    before anything is requested: a link to another origin, followed from
    the keyboard, by a click, by a middle click and by the context menu's
    "Open Link", a form posted to it and one sent from a field go to the
    default handler, and the other origin's server hears nothing of the
    client; a link that the page keeps for itself goes nowhere, and links to
    the server's own origin are followed, from the menu and by a click."""
    client = start_client(d, channels_page="links_me")
    other = d.origins["other"]
    loaded = wait_for("the server's page", lambda: d.page("main loaded"))[0]
    expect(loaded["handlers"] == ["undefined", "undefined"], "the page reaches the client's message handlers: %r"
           % loaded["handlers"])
    spots = loaded["spots"]
    window = wait_main_alone(d)
    d.wait_painted(window=window)

    def handed(url):
        return url in read_text_lines(d.opened)

    def click(spot, button=1):
        d.x("mousemove", "--window", window, str(spots[spot][0]), str(spots[spot][1]))
        d.x("click", str(button))

    # The page keeps its first link focused; keys go where the keyboard
    # focus is once the window has it.
    def press_return():
        if handed(other + "/target?keyed"):
            return True
        d.x("windowfocus", window)
        d.x("key", "Return")
        return False

    wait_for("the link followed from the keyboard", press_return, interval=0.5)
    click("prevented")
    wait_for("the page to keep its link", lambda: d.page("kept"))
    click("clicked")
    wait_for("the clicked link", lambda: handed(other + "/target?clicked#part"))
    click("middle", 2)
    wait_for("the middle-clicked link", lambda: handed(other + "/target?middle"))
    click("send")
    wait_for("the page's submit event", lambda: d.page("submitting"))
    wait_for("the posted form", lambda: handed(other + "/posted?to=other"))
    # Enter in a field submits its form; a GET form's data is its query.
    click("field")
    d.x("key", "Return")
    wait_for("the form sent from its field", lambda: handed(other + "/found?q=a+b"))
    # The context menu's first entry, "Open Link".
    classname = os.path.basename(d.args.client)

    def open_link_from_menu(spot, name):
        def opener(d, h, classname):
            d.x("mousemove", "--window", window, str(spots[spot][0]), str(spots[spot][1]))
            d.x("click", "3")
            return update_flow.wait_popup_menu(d, h, classname, "the context menu of the link " + spot)

        update_flow.choose_entry(d, update_flow.harness(d), classname, lambda rows: 0, screenshot=name,
                                 opener=opener)

    open_link_from_menu("menu", "links_menu")
    wait_for("the link opened from the menu", lambda: handed(other + "/target?menu"))
    expect(not handed(other + "/target?prevented"), "a link that the page kept went to the default handler")
    heard = [r for r in read_lines(d.requests) if r.get("origin") == "other"]
    expect(not heard, "the other origin's server was asked %r" % heard)
    expect(len(d.page("main loaded")) == 1 and not d.page("target shown"),
           "the main window left its page: %r, %r" % (d.page("main loaded"), d.page("target shown")))
    open_link_from_menu("menu_own", "links_menu_own")
    again = wait_for("the server's page opened from the menu", lambda: d.page("main loaded")[1:])[0]
    expect(again["url"] == d.origins["server"] + "/links_me?menu", "the menu's link showed %r" % again["url"])
    expect(not handed(d.origins["server"] + "/links_me?menu"), "the server's own link went to the default handler")
    # A link to the server's own origin is followed in the window.
    click("own")
    shown = wait_for("the server's own page", lambda: d.page("target shown"))[0]
    expect(shown["url"] == d.origins["server"] + "/target?own" and shown["top"],
           "the server's link showed %r" % shown)
    expect(client.poll() is None, "the client ended")


def check_launch_window(d):
    """The real client's launch window: neither a triple click nor a drag
    over its status line selects any of its text. The server holds the
    start-up check's answer for 6 seconds, the launch window reading
    "Checking for updates…" meanwhile, and then offers a release whose
    download never comes, so that the window stays, reading "Downloading
    update…", however slow the machine is to paint it; the check says which
    of the two texts each gesture met. WebKitGTK hands every selection to
    the X PRIMARY selection, which an empty text holds before each gesture,
    so whatever is there afterwards is what the gesture selected."""
    d.start_x()
    server = ReleaseServer(d, sys.modules[__name__])
    release = {"version": "9.9.9", "platforms": {"windows-x86_64": {"url": server.origin + "/held.exe",
                                                                     "signature": "never checked"}}}
    server.route(ENDPOINT, {"delay": 6, "type": "application/json", "body": json.dumps(release)})
    server.route("/held.exe", {"silent": True})
    config = os.path.join(d.env["XDG_CONFIG_HOME"], "org.tovel.desktop")
    os.makedirs(config)
    with open(os.path.join(config, "server.json"), "w") as f:
        json.dump({"url": server.origin + "/"}, f)
    env = {key: value for key, value in d.env.items() if key not in PROXY_VARIABLES}
    env["SSL_CERT_FILE"] = server.ca
    d.spawn_program([d.args.client], env=env, cwd=d.root, stdout=subprocess.DEVNULL)

    def launch_window():
        """The launch window once it has its size."""
        w = client_window(d, "updater")
        return w if w and (d.origin_of(w) or (0, 0, 0))[2] == 300 else None

    window = wait_for("the launch window", launch_window)
    wait_for("the launch window painted", lambda: d.pixel(window, 5, 5) == "#1b1c22")
    wait_for("the start-up check's request", lambda: server.gets(ENDPOINT))

    def primary():
        return run(["xclip", "-o", "-selection", "primary"], d.env)

    def selected_by(gesture):
        d.spawn(["xclip", "-i", "-selection", "primary", "/dev/null"], stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
        wait_for("PRIMARY emptied", lambda: primary().returncode == 0)
        gesture()
        # Nothing to wait for when nothing is selected: a selection reaches
        # PRIMARY well within this time after the button goes up.
        deadline = time.monotonic() + 0.75
        while time.monotonic() < deadline:
            text = primary().stdout
            if text:
                return text
            time.sleep(0.05)
        return ""

    # The status line is centred, 189 to 206 pixels down in either engine.
    row = "197"

    def triple_click():
        d.x("mousemove", "--window", window, "150", row)
        d.x("click", "--repeat", "3", "--delay", "80", "1")

    def drag():
        d.x("mousemove", "--window", window, "80", row)
        d.x("mousedown", "1")
        for x in range(110, 240, 30):
            d.x("mousemove", "--window", window, str(x), row)
        d.x("mouseup", "1")

    for name, gesture in (("a triple click", triple_click), ("a drag", drag)):
        text = selected_by(gesture)
        expect(launch_window() == window, "the launch window went before %s was done" % name)
        # The client asks for the download only once it shows that phase.
        shown = "Downloading update…" if server.gets("/held.exe") else "Checking for updates…"
        print("%s while the launch window read %s" % (name, shown), flush=True)
        expect(text == "", "%s over the launch window selected %r" % (name, text))
    d.screenshot("launch_window")


def check_client_profile(d, damaged_store=None):
    """What the webview keeps across a restart of the real client: the
    server's page gets a login cookie that lasts a day and a session cookie,
    and stores a value in localStorage; the client is quit from the tray and
    started again with the same folders. The lasting cookie comes back, the
    session cookie does not, the stored value is still there, and the
    profile lies under the application identifier, private to the user,
    although the client runs with a umask that lets others read. With
    `damaged_store`, the cookie store holds those bytes before the first
    start."""
    d.start_all(tray=True, channels_page="profile_me")
    config = os.path.join(d.env["XDG_CONFIG_HOME"], "org.tovel.desktop")
    os.makedirs(config)
    with open(os.path.join(config, "server.json"), "w") as f:
        json.dump({"url": d.origins["server"] + "/"}, f)
    data = os.path.join(d.env["XDG_DATA_HOME"], "org.tovel.desktop", "webview")
    cache = os.path.join(d.env["XDG_CACHE_HOME"], "org.tovel.desktop", "webview")
    cookie_store = os.path.join(data, "cookies.sqlite")
    if damaged_store is not None:
        os.makedirs(data, mode=0o700)
        with open(os.open(cookie_store, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "wb") as f:
            f.write(damaged_store)

    def start():
        return d.spawn_program([d.args.client], cwd=d.root, preexec_fn=lambda: os.umask(0o022))

    def requests(start_at):
        return [r for r in read_lines(d.requests)[start_at:] if r.get("origin") == "server"]

    def cookies(request):
        return dict(part.strip().split("=", 1) for part in (request.get("cookie") or "").split(";") if "=" in part)

    def files_holding(text):
        found = []
        for folder, _, names in os.walk(data):
            for name in names:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    content = f.read()
                if text.encode("utf-8") in content or text.encode("utf-16-le") in content:
                    found.append(path)
        return found

    try:
        client = start()
        first = wait_for("the page of the first run", lambda: d.page("profile"))[0]
        expect(first["found"] is None and first["stored"], "a new profile held %r" % first)
        set_cookie = requests(0)[0]["set_cookie"]
        login, session = (c.split(";", 1)[0].split("=", 1) for c in set_cookie)
        probe = wait_for("the page's later request", lambda: [r for r in requests(0) if r["path"] == "/profile-probe"])
        expect(cookies(probe[0]) == {login[0]: login[1], session[0]: session[1]},
               "a later request of the first run carried %r, not the cookies %r" % (probe[0]["cookie"], set_cookie))
        # Both kinds of the page's data are on the disk before the quit.
        wait_for("the login cookie in its store",
                 lambda: os.path.exists(cookie_store) and cookie_store in files_holding(login[1]))
        wait_for("the stored value in the profile", lambda: files_holding(first["stored"]))
        # The main window, once shown, covers the tray host's menu; closing it
        # sends it to the tray, from whose menu the user quits.
        hide_main_window(d, wait_main_alone(d))
        seen = len(read_lines(d.requests))
        expect(quit_from_tray(d, client) == 0, "the client did not end with 0 after Quit")

        client = start()
        second = wait_for("the page of the second run", lambda: d.page("profile")[1:])[0]
        expect(second["found"] == first["stored"], "localStorage after the restart held %r, not %r"
               % (second["found"], first["stored"]))
        again = requests(seen)
        expect(again and again[0]["path"] == "/channels/me", "the second run's requests: %r" % again)
        expect(cookies(again[0]) == {login[0]: login[1]},
               "the second run's first request carried %r; the lasting cookie was %r"
               % (again[0]["cookie"], set_cookie[0]))

        # Where the profile is, and that only its user can read it.
        def mode(path):
            return oct(os.lstat(path).st_mode & 0o7777)

        for folder in (data, cache):
            expect(os.path.isdir(folder) and not os.path.islink(folder) and mode(folder) == "0o700",
                   "the profile folder %s: %s" % (folder, mode(folder) if os.path.lexists(folder) else "missing"))
        store_files = sorted(n for n in os.listdir(data) if n.startswith("cookies.sqlite"))
        expect("cookies.sqlite" in store_files, "no cookie store in %s: %r" % (data, os.listdir(data)))
        modes = {n: mode(os.path.join(data, n)) for n in store_files}
        expect(all(m == "0o600" for m in modes.values()), "the cookie store's files: %r" % modes)
        for home in (d.env["XDG_DATA_HOME"], d.env["XDG_CACHE_HOME"]):
            expect(not os.path.exists(os.path.join(home, "tovel-desktop")),
                   "website data under the program's name in %s: %r" % (home, os.listdir(home)))
        if damaged_store is not None:
            # Set aside once, by the first start, and kept as it was.
            said = [line for line in d.program_stderr() if "cookie store" in line]
            aside = [n for n in store_files if n.startswith("cookies.sqlite.damaged-")]
            expect(len(aside) == 1, "the damaged store set aside as %r" % aside)
            with open(os.path.join(data, aside[0]), "rb") as f:
                expect(f.read() == damaged_store, "the store set aside is not the damaged one")
            line = "the cookie store %s is damaged (file is not a database); it is kept as %s and a new one is " \
                   "started" % (cookie_store, os.path.join(data, aside[0]))
            expect(len(said) == 1 and said[0].endswith(": " + line), "standard error said %r, not once %r"
                   % (said, line))
            expect(re.fullmatch(r"cookies\.sqlite\.damaged-\d{8}T\d{6}Z", aside[0]), "set aside as %r" % aside[0])
        expect(client.poll() is None, "the client ended")
    except CheckFailed:
        print("--- requests\n" + "\n".join(read_text_lines(d.requests)))
        raise


def check_client_profile_damaged(d):
    """The same with a cookie store that is not a database, as a write cut
    off before its data reached the disk leaves it: the first start sets it
    aside with one line on standard error and starts a new store, so that the
    login made in that run survives the restart, and the webview's HTTP
    library never complains about the store (the check of standard error)."""
    check_client_profile(d, damaged_store=bytes(4096))


def check_drag_and_ui_thread(d):
    d.start_all()
    d.start_app(extra_env={"E2E_CONTRACT": "1"})
    contract = wait_for("the UI-thread checks", lambda: d.app_events("contract"))[0]
    expect(contract == {"event": "contract", "hidden_at_once": True, "shown_at_once": True, "in_order": True,
                        "posted_requests_ok": True, "visible_after": True},
           "the UI-thread rule did not hold: %r" % contract)
    wait_for("the page's checks", lambda: d.page("checks done"))
    window = program_window(d)
    d.wait_painted(window=window)

    def position():
        shell = dict(line.split("=", 1) for line in d.x("getwindowgeometry", "--shell", window).splitlines() if "=" in line)
        return int(shell["X"]), int(shell["Y"])

    x, y = position()
    # A press on the drag region, then motion with the button held.
    d.x("mousemove", str(x + 300), str(y + 20))
    d.x("mousedown", "1")
    for step in range(1, 11):
        d.x("mousemove", str(x + 300 + 10 * step), str(y + 20 + 8 * step))
    d.x("mouseup", "1")
    moved = wait_for("the window to move", lambda: (lambda p: p if p != (x, y) else None)(position()))
    expect(moved[0] - x > 20 and moved[1] - y > 20, "the window moved from %r to %r" % ((x, y), moved))
    # A press elsewhere on the page moves nothing: once the page has seen
    # its release, the window is where it was.
    released = len(d.page("released"))
    d.x("mousemove", str(moved[0] + 300), str(moved[1] + 300))
    d.x("mousedown", "1")
    for step in range(1, 6):
        d.x("mousemove", str(moved[0] + 300 + 10 * step), str(moved[1] + 300 + 10 * step))
    d.x("mouseup", "1")
    last = wait_for("the page to see the release", lambda: d.page("released")[released:])[-1]
    expect(last["region"] is False, "the second press landed on the drag region")
    expect(position() == moved, "a press outside the drag region moved the window")


CHECKS = {
    "drag_and_ui_thread": check_drag_and_ui_thread,
    "client": check_client,
    "client_connect": check_client_connect,
    "client_links": check_client_links,
    "client_profile": check_client_profile,
    "client_profile_damaged": check_client_profile_damaged,
    "client_wayland": check_client_wayland,
    "client_update": check_client_update,
    "client_update_no_handler": check_client_update_no_handler,
    "client_update_msi": check_client_update_msi,
    "launch_window": check_launch_window,
    "window_and_bridge": check_window_and_bridge,
    "close_request": check_close_request,
    "second_start": check_second_start,
    "second_start_busy": check_second_start_busy,
    "tray": check_tray,
    "services": check_services,
    "notification": check_notification,
    **PLACEMENT_CHECKS,
    **DOWNLOAD_CHECKS,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("check", choices=sorted(CHECKS))
    parser.add_argument("--app", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--tools", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--release-client", help="the client trusting the test release key")
    parser.add_argument("--release-key", help="the folder of the test release key pair")
    args = parser.parse_args()
    args.app, args.client, args.tools, args.out = (os.path.abspath(p) for p in (args.app, args.client, args.tools, args.out))
    for name in ("release_client", "release_key"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    become_subreaper()

    def out_of_time(signum, frame):
        raise CheckFailed("the check did not finish within %d s" % CHECK_LIMIT)

    signal.signal(signal.SIGALRM, out_of_time)
    signal.alarm(CHECK_LIMIT)
    d = Desktop(args, args.check)
    try:
        CHECKS[args.check](d)
        d.end_programs()
        complaints = d.toolkit_complaints()
        expect(not complaints, "the toolkit complained on standard error:\n" + "\n".join(complaints))
    except CheckFailed as e:
        print("FAILED %s: %s" % (args.check, e), flush=True)
        d.end_programs()
        for name in ("app_report", "page_report", "opened", "notes"):
            path = getattr(d, name)
            print("--- %s\n%s" % (name, "\n".join(read_text_lines(path))))
        print("--- standard error\n%s" % "\n".join(d.program_stderr()))
        return 1
    finally:
        signal.alarm(0)
        d.close()
    print("passed %s" % args.check)
    return 0


if __name__ == "__main__":
    sys.exit(main())
