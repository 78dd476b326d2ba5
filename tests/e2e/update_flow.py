"""The client's self-update, end to end on the desktop: the real client,
built to trust the updater tests' release key, against the loopback HTTPS
server of tests/updater under Xvfb with the tray host.

The start-up check finds nothing (204), so the launch window gives way to
the main window; then a newer signed release is published, "Check for
updates…" in the tray menu downloads and stages it, the menu's restart
entry becomes selectable, and choosing it hands the installer to the
default handler for its kind of file, with the installer's parameters, and
ends the client with exit code 0.

Needs `--release-client` (the client with the test key) and `--release-key`
(the folder holding release.pub and release.key) in the harness's
arguments."""

import base64
import glob
import hashlib
import json
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.realpath(__file__))
HTTPS_SERVER = os.path.join(HERE, "..", "updater", "https_server.py")
ENDPOINT = "/downloads/desktop/latest.json"
RELEASE = "0.3.7"
INSTALLER_PATH = "/releases/Tovel-%s-setup.exe" % RELEASE
# Offered under the plain platform key as well: the build's own installer
# kind (NSIS) comes first, so this one must never be fetched.
FALLBACK_PATH = "/releases/Tovel-%s-fallback.exe" % RELEASE
READY_BODY = "Click \"Update available\" at the top of the app, or restart it, to update."
# One argument of the client's, which the installer gets back to start the
# client again; the blank and the slash make it travel quoted.
CLIENT_ARGUMENT = "e2e relaunch/arg"
PROXY_VARIABLES = ("http_proxy", "https_proxy", "HTTPS_PROXY", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                   "NO_PROXY")
POPUP_MENU = "_NET_WM_WINDOW_TYPE_POPUP_MENU"


def harness(d):
    """The module that made `d`. e2e.py runs as the main program: importing
    it by name here would load a second copy, whose CheckFailed its main()
    would not catch."""
    return sys.modules[type(d).__module__]


def installer_bytes(size, seed):
    """An installer-like file: "MZ", then a pattern."""
    return b"MZ" + bytes((i * 131 + seed) & 0xFF for i in range(size - 2))


def write_atomically(path, data):
    part = path + ".part"
    with open(part, "wb") as f:
        f.write(data)
    os.replace(part, path)


class ReleaseServer:
    """tests/updater/https_server.py in a folder of the check's, ended by
    d.close()."""

    def __init__(self, d, h):
        self.dir = os.path.join(d.root, "release-server")
        os.makedirs(self.dir)
        self.routes = {}
        announced = os.path.join(d.root, "release-server.out")
        with open(announced, "w") as out:
            d.spawn([sys.executable, HTTPS_SERVER, self.dir], stdout=out, stderr=subprocess.DEVNULL,
                    stdin=subprocess.DEVNULL)

        def first_line():
            with open(announced) as f:
                text = f.read()
            return text if text.endswith("\n") else None

        info = json.loads(h.wait_for("the HTTPS server", first_line))
        self.origin = "https://127.0.0.1:%d" % info["https"]
        self.ca = info["ca"]

    def route(self, path, route):
        self.routes[path] = route
        write_atomically(os.path.join(self.dir, "routes.json"), json.dumps(self.routes).encode())

    def put(self, path, data):
        target = os.path.join(self.dir, "www", path.lstrip("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        write_atomically(target, data)

    def requests(self):
        log = os.path.join(self.dir, "requests.log")
        if not os.path.exists(log):
            return []
        with open(log) as f:
            return [json.loads(line) for line in f if line.strip()]

    def gets(self, path):
        return [r for r in self.requests() if r.get("method") == "GET" and r.get("path") == path]


def signature(d, h, data, name):
    """The manifest's signature of `data`: the signature file that minisign
    makes with the release key, in base64."""
    work = os.path.join(d.root, "signing")
    os.makedirs(work, exist_ok=True)
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(data)
    comment = "file:%s\tversion:%s" % (name, RELEASE)
    h.run(["minisign", "-S", "-s", os.path.join(d.args.release_key, "release.key"), "-m", path, "-x",
           path + ".minisig", "-t", comment], d.env, check=True)
    with open(path + ".minisig", "rb") as f:
        return base64.b64encode(f.read()).decode()


def content_type(d, h, sample):
    """The content type that GIO gives the file `sample`."""
    info = h.run(["gio", "info", "-a", "standard::content-type", sample], d.env, check=True).stdout
    found = re.search(r"standard::content-type: (\S+)", info)
    h.expect(found, "gio gave no content type for the installer: %r" % info)
    return found.group(1)


def register_installer_handler(d, h, sample):
    """Makes a recorder the default handler for the kind of file that GIO
    sees in `sample` (named and made like the installer the client writes);
    each launch leaves a JSON file with the arguments it got and the digest
    of the file named first. Returns the folder of those files."""
    kind = content_type(d, h, sample)
    launches = os.path.join(d.root, "installer-launches")
    os.makedirs(launches)
    recorder = os.path.join(d.root, "record-installer")
    with open(recorder, "w") as f:
        f.write("#!%s\n" % sys.executable)
        f.write("import hashlib, json, os, sys\n"
                "args = sys.argv[1:]\n"
                "try:\n"
                "    with open(args[0], 'rb') as f:\n"
                "        digest = hashlib.sha256(f.read()).hexdigest()\n"
                "except (IndexError, OSError):\n"
                "    digest = None\n"
                "out = os.path.join(%r, 'launch-%%d.json' %% os.getpid())\n"
                "with open(out + '.part', 'w') as f:\n"
                "    json.dump({'args': args, 'sha256': digest}, f)\n"
                "os.replace(out + '.part', out)\n" % launches)
    os.chmod(recorder, 0o755)
    apps = os.path.join(d.env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "e2e-installer.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=e2e installer recorder\nExec=%s %%f\nNoDisplay=true\n"
                "MimeType=%s;\n" % (recorder, kind))
    # A group may come twice in the file; its keys add up.
    with open(os.path.join(d.env["XDG_CONFIG_HOME"], "mimeapps.list"), "a") as f:
        f.write("\n[Default Applications]\n%s=e2e-installer.desktop\n" % kind)
    return launches


class WindowLog:
    """Every map, unmap and destruction of a top-level window, as the X
    server reports them to a listener on the root window (xev): the order
    of the client's windows shows there even when it changes faster than
    anyone could look."""

    def __init__(self, d):
        self.path = os.path.join(d.root, "x-events.txt")
        with open(self.path, "w") as out:
            d.spawn(["xev", "-root", "-event", "substructure"], stdout=out, stderr=subprocess.DEVNULL)

    def events(self):
        """(kind, window id) of each event, in the order they came."""
        with open(self.path, errors="replace") as f:
            text = f.read()
        out = []
        # A blank line comes before each event, and the listener writes
        # each one out whole; an unfinished last line is left for later.
        blocks = text.split("\n\n")
        if not text.endswith("\n"):
            blocks.pop()
        for block in blocks:
            head = re.match(r"\s*(\w+) event, serial \d+, synthetic (YES|NO)", block)
            windows = re.findall(r"window (0x[0-9a-f]+)", block)
            if head and head.group(2) == "NO" and windows:
                out.append((head.group(1), int(windows[-1], 16)))
        return out

    def index(self, kind, window):
        for i, event in enumerate(self.events()):
            if event == (kind, window):
                return i
        return None


# --- the tray menu, as a user at the keyboard sees it ---------------------------------------

def visible_windows(d, classname):
    return [int(w) for w in d.x("search", "--onlyvisible", "--classname", "^%s$" % classname).split()]


def placement(d, window):
    """x, y, width and height of a window on the screen; zeros once it has gone."""
    shell = dict(line.split("=", 1) for line in d.x("getwindowgeometry", "--shell", str(window)).splitlines()
                 if "=" in line)
    return tuple(int(shell.get(key, 0)) for key in ("X", "Y", "WIDTH", "HEIGHT"))


def geometry(d, window):
    return placement(d, window)[2:]


def wait_popup_menu(d, h, classname, what):
    """Waits for a menu of the program to show; its window."""
    def shown():
        for w in visible_windows(d, classname):
            if POPUP_MENU in h.run(["xprop", "-id", str(w), "_NET_WM_WINDOW_TYPE"], d.env).stdout:
                return w
        return None

    return h.wait_for(what, shown)


def open_menu(d, h, classname):
    d.click_tray_icon(3)
    return wait_popup_menu(d, h, classname, "the tray menu")


def highlight(d, h, menu):
    """The first and last row of the highlighted entry, from a column of
    pixels left of the entries' texts; None while no entry is selected.
    Read off the root window: asked for a window that has gone, the
    capture tool would wait for a click instead."""
    x, y, _, height = placement(d, menu)
    if height < 10:
        return None
    r = h.run(["import", "-window", "root", "-crop", "1x%d+%d+%d" % (height, x + 8, y), "-depth", "8", "txt:-"],
              d.env)
    colours = []
    for line in r.stdout.splitlines()[1:]:
        found = re.search(r"#[0-9A-Fa-f]{6}", line)
        colours.append(found.group(0).lower() if found else "")
    if len(colours) != height:
        return None
    background = max(set(colours), key=colours.count)
    best, start = None, None
    for y, colour in enumerate(colours + [background]):
        if colour != background and start is None:
            start = y
        elif colour == background and start is not None:
            # Borders and separators are a pixel or two high; an entry is
            # far higher.
            if y - start >= 8 and (best is None or y - start > best[1] - best[0] + 1):
                best = (start, y - 1)
            start = None
    return best


def press_and_see_move(d, h, menu, key, current):
    d.x("key", key)
    return h.wait_for("the selection to move", lambda: (lambda b: b if b and b != current else None)(
        highlight(d, h, menu)), timeout=10)


def choose_entry(d, h, classname, pick, screenshot=None, opener=open_menu):
    """Opens the tray menu (or the menu that `opener` opens, with the same
    arguments as open_menu), walks its entries with the Down key to learn
    which rows can be selected (the toolkit skips disabled entries and
    separators, and wraps around), and chooses the row that `pick` names
    by its position among them, with Return, after a screenshot named
    `screenshot` and the row when one is named. When `pick` gives None the
    menu is closed with Escape. Returns the selectable rows and the one
    picked."""
    menu = opener(d, h, classname)

    # Keys sent before the menu holds the keyboard go elsewhere: Down is
    # sent until an entry is selected.
    def selected():
        band = highlight(d, h, menu)
        if not band:
            d.x("key", "Down")
        return band

    current = h.wait_for("an entry selected", selected, interval=0.3)
    seen = [current]
    for _ in range(10):
        current = press_and_see_move(d, h, menu, "Down", current)
        if current in seen:
            break
        seen.append(current)
    h.expect(current in seen, "the menu's selection did not come round: %r" % seen)
    rows = sorted(seen)
    target = pick(rows)
    if target is None:
        d.x("key", "Escape")
    else:
        while current != rows[target]:
            current = press_and_see_move(d, h, menu, "Down", current)
        if screenshot:
            d.screenshot("%s_%d_of_%d" % (screenshot, target + 1, len(rows)))
        d.x("key", "Return")
    h.wait_for("the menu to close", lambda: menu not in visible_windows(d, classname))
    return rows, (rows[target] if target is not None else None)


# --- the check ------------------------------------------------------------------------------

def check_client_update(d):
    h = harness(d)
    client_path = getattr(d.args, "release_client", None)
    key_dir = getattr(d.args, "release_key", None)
    h.expect(client_path and os.path.isfile(client_path), "no client with the test release key (--release-client)")
    h.expect(key_dir and os.path.isfile(os.path.join(key_dir, "release.key")),
             "no test release key (--release-key)")
    classname = os.path.basename(client_path)

    d.start_x()
    windows = WindowLog(d)
    d.start_notifications()
    d.start_tray_host()
    # The listener is in place once it has seen a window mapped. The tray
    # host's first map may come before the listener has asked for the
    # events: its window is mapped again until the listener tells of it.
    host = d.x("search", "--class", "^trayer$").split()[0]

    def listening():
        if any(kind == "MapNotify" for kind, _ in windows.events()):
            return True
        d.x("windowunmap", host)
        d.x("windowmap", host)
        return False

    h.wait_for("the window listener", listening, interval=0.2)
    d.register_default_handler()

    installer = installer_bytes(300_000, 7)
    sample = os.path.join(d.root, "Tovel-%s-installer.exe" % RELEASE)
    with open(sample, "wb") as f:
        f.write(installer)
    launches = register_installer_handler(d, h, sample)

    server = ReleaseServer(d, h)
    server.route(ENDPOINT, {"status": 204})
    config = os.path.join(d.env["XDG_CONFIG_HOME"], "org.tovel.desktop")
    os.makedirs(config)
    with open(os.path.join(config, "server.json"), "w") as f:
        json.dump({"url": server.origin + "/"}, f)

    env = dict(d.env)
    for name in PROXY_VARIABLES:
        env.pop(name, None)
    env["SSL_CERT_FILE"] = server.ca
    client = d.spawn_program([client_path, CLIENT_ARGUMENT], env=env, cwd=d.root, stdout=subprocess.DEVNULL)

    def client_stderr():
        with open(client.stderr_path, errors="replace") as f:
            return f.read()

    try:
        # --- start-up: the launch window, then the main window ---------------------------------
        launch = int(h.wait_for("the launch window", lambda: h.client_window(d, "updater"), interval=0.02))
        main = int(h.wait_window(d, "main"))
        h.wait_for("the launch window to close", lambda: windows.index("DestroyNotify", launch) is not None)
        launch_shown = windows.index("MapNotify", launch)
        main_shown = windows.index("MapNotify", main)
        launch_hidden = windows.index("UnmapNotify", launch)
        h.expect(launch_shown is not None and main_shown is not None and launch_shown < main_shown,
                 "the main window showed before the launch window (%r, %r)" % (launch_shown, main_shown))
        h.expect(launch_hidden is not None and main_shown < launch_hidden,
                 "the launch window went before the main window showed (%r, %r)" % (main_shown, launch_hidden))
        h.expect(geometry(d, main) != (300, 340), "the main window has the launch window's size")
        startup_checks = server.gets(ENDPOINT)
        h.expect(len(startup_checks) == 1, "the start-up check asked %d times" % len(startup_checks))
        h.expect(startup_checks[0]["accept"] == "application/json",
                 "the start-up check asked with Accept %r" % startup_checks[0]["accept"])
        h.expect("update failed" not in client_stderr(), "the start-up check failed: %s" % client_stderr())
        h.expect(not h.read_lines(d.notes), "a notification at start: %r" % h.read_lines(d.notes))

        # The main window covers the tray host; closing it sends it to the tray.
        h.hide_main_window(d, str(main))

        # --- a newer release, found from the tray ------------------------------------------------
        fallback = installer_bytes(2_000, 99)
        server.put(INSTALLER_PATH, installer)
        server.put(FALLBACK_PATH, fallback)
        server.route(ENDPOINT, {"type": "application/json", "body": json.dumps({
            "version": "v" + RELEASE,
            "notes": "end-to-end release",
            "pub_date": "2024-05-01T12:00:00Z",
            "platforms": {
                "windows-x86_64": {"url": server.origin + FALLBACK_PATH,
                                   "signature": signature(d, h, fallback, "fallback.exe")},
                "windows-x86_64-nsis": {"url": server.origin + INSTALLER_PATH,
                                        "signature": signature(d, h, installer, "setup.exe")},
            },
        })})

        # Open, Change server, Check for updates, Quit: the restart entry
        # cannot be selected yet.
        rows, _ = choose_entry(d, h, classname, lambda rows: 2 if len(rows) == 4 else None,
                               screenshot="client_update_menu")
        h.expect(len(rows) == 4, "before any update the menu offers %d entries: %r" % (len(rows), rows))
        before = rows

        h.wait_for("the download", lambda: server.gets(INSTALLER_PATH))
        note = h.wait_for("the update notification", lambda: h.read_lines(d.notes))[0]
        h.expect(note.get("summary") == "Tovel %s is ready" % RELEASE and note.get("body") == READY_BODY,
                 "notification %r" % note)

        # The entry between "Check for updates…" and "Quit" becomes selectable.
        def restart_entry_chosen():
            rows, chosen = choose_entry(d, h, classname, lambda rows: 3 if len(rows) == 5 else None,
                                         screenshot="client_update_menu")
            return (rows, chosen) if chosen is not None else None

        rows, chosen = h.wait_for("the restart entry", restart_entry_chosen, interval=0.3)
        h.expect(rows[:3] == before[:3] and rows[4] == before[3] and before[2][1] < chosen[0] < before[3][0],
                 "the new entry is not the one after \"Check for updates…\": %r, then %r" % (before, rows))

        # --- the installer ------------------------------------------------------------------------
        # The client ends; a failed install would say so in a notification
        # and leave it running.
        h.wait_for("the client to end", lambda: client.poll() is not None or len(h.read_lines(d.notes)) > 1)
        h.expect(client.poll() == 0, "the client did not end with 0 (%r) after \"Restart to update\"; "
                 "notifications: %r" % (client.poll(), h.read_lines(d.notes)))
        launched = h.wait_for("the installer's launch", lambda: glob.glob(os.path.join(launches, "launch-*.json")))
        h.expect(len(launched) == 1, "the installer was started %d times" % len(launched))
        with open(launched[0]) as f:
            record = json.load(f)
        args = record["args"]
        h.expect(len(args) >= 1, "the handler got no file")
        path = args[0]
        folder, name = os.path.split(path)
        h.expect(os.path.dirname(folder) == d.env["TMPDIR"]
                 and re.fullmatch(r"Tovel-%s-updater-[^/]{6}" % re.escape(RELEASE), os.path.basename(folder))
                 and name == "Tovel-%s-installer.exe" % RELEASE, "the installer was written to %r" % path)
        h.expect(record["sha256"] == hashlib.sha256(installer).hexdigest(),
                 "the file handed over is not the published installer")
        with open(path, "rb") as f:
            h.expect(f.read() == installer, "the installer left behind differs from the published one")
        h.expect(args[1:] == ["/P", "/UPDATE", "/R", "/ARGS", CLIENT_ARGUMENT],
                 "the installer's parameters: %r" % args[1:])

        h.expect(len(server.gets(ENDPOINT)) == 2, "the manifest was asked for %d times" % len(server.gets(ENDPOINT)))
        downloads = server.gets(INSTALLER_PATH)
        h.expect(len(downloads) == 1 and downloads[0]["accept"] == "application/octet-stream",
                 "the installer was fetched as %r" % downloads)
        h.expect(not server.gets(FALLBACK_PATH), "the plain platform key's file was fetched")
        h.expect("update failed" not in client_stderr(), "an update step failed: %s" % client_stderr())
        h.expect([n.get("summary") for n in h.read_lines(d.notes)] == ["Tovel %s is ready" % RELEASE],
                 "notifications: %r" % h.read_lines(d.notes))
    except h.CheckFailed:
        print("--- client stderr\n%s" % client_stderr())
        print("--- requests\n%s" % "\n".join(json.dumps(r) for r in server.requests()))
        print("--- top-level windows shown, hidden and gone\n%s" % [
            e for e in windows.events() if e[0] in ("MapNotify", "UnmapNotify", "DestroyNotify")])
        raise


# --- an installer that nothing on this desktop starts, and an MSI package -------------------

MSI_SIGNATURE = bytes([0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1])


class ReleaseClient:
    """The client with the test key, remembering `server`, as one start of
    it; its standard error in a file of its own."""

    def __init__(self, d, h, server, classname):
        self.d, self.h, self.classname = d, h, classname
        env = dict(d.env)
        for name in PROXY_VARIABLES:
            env.pop(name, None)
        env["SSL_CERT_FILE"] = server.ca
        self.proc = d.spawn_program([d.args.release_client, CLIENT_ARGUMENT], env=env, cwd=d.root,
                                    stdout=subprocess.DEVNULL)

    def stderr(self):
        with open(self.proc.stderr_path, errors="replace") as f:
            return f.read()

    def main_window(self):
        """Waits for the main window, and then for the launch window to go,
        which ends the start-up: the main window shows first, and until the
        other has gone, the start-up may still be revealing it."""
        return self.h.wait_main_alone(self.d)

    def tray_icon_settled(self):
        """Waits until the tray host shows this start's icon at its final
        size: a click on an icon still being embedded opens no menu."""
        seen = []

        def settled():
            icons = visible_windows(self.d, "tray")
            own = [w for w in icons if self.d.x("getwindowpid", str(w)) in ("", str(self.proc.pid))]
            size = geometry(self.d, own[0]) if len(own) == 1 else None
            seen.append(size)
            return size and size[0] >= 16 and seen[-3:] == [size] * 3

        self.h.wait_for("this start's tray icon", settled, interval=0.2)

    def hide_main(self, main):
        """A close request on the main window, which covers the tray host,
        sends it to the tray."""
        self.h.hide_main_window(self.d, main)

    def quit(self):
        """"Quit Tovel" from the tray icon's menu, which is there to be
        clicked; the exit code."""
        choose_entry(self.d, self.h, self.classname, lambda rows: len(rows) - 1)
        return self.h.wait_exit(self.proc, "the client after Quit")


def remember(d, server):
    config = os.path.join(d.env["XDG_CONFIG_HOME"], "org.tovel.desktop")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "server.json"), "w") as f:
        json.dump({"url": server.origin + "/"}, f)


def publish(d, h, server, path, data, key):
    server.put(path, data)
    server.route(ENDPOINT, {"type": "application/json", "body": json.dumps({
        "version": RELEASE,
        "platforms": {key: {"url": server.origin + path, "signature": signature(d, h, data, os.path.basename(path))}},
    })})


def update_folders(d):
    return sorted(glob.glob(os.path.join(d.env["TMPDIR"], "Tovel-%s-updater-*" % RELEASE)))


def desktop_for_release_client(d):
    h = harness(d)
    h.expect(d.args.release_client and os.path.isfile(d.args.release_client),
             "no client with the test release key (--release-client)")
    h.expect(d.args.release_key and os.path.isfile(os.path.join(d.args.release_key, "release.key")),
             "no test release key (--release-key)")
    d.start_x()
    d.start_notifications()
    d.start_tray_host()
    d.register_default_handler()
    return h, os.path.basename(d.args.release_client)


def check_client_update_no_handler(d):
    """No handler for the installer's kind of file: the update fails before
    the client cleans up for its exit, with the launch's own text, at start
    (twice: the release is downloaded again each time) and after "Restart
    to update"; each time the tray icon stays, "Quit Tovel" ends the client
    with 0, and no update folder is left behind."""
    h, classname = desktop_for_release_client(d)
    installer = installer_bytes(200_000, 3)
    sample = os.path.join(d.root, "Tovel-%s-installer.exe" % RELEASE)
    with open(sample, "wb") as f:
        f.write(installer)
    kind = content_type(d, h, sample)
    handlers = h.run(["gio", "mime", kind], d.env).stdout
    h.expect("No default applications" in handlers, "this desktop has a handler for %s: %s" % (kind, handlers))
    failed = "startup update failed: no application is associated with the installer\n"

    server = ReleaseServer(d, h)
    remember(d, server)
    publish(d, h, server, INSTALLER_PATH, installer, "windows-x86_64-nsis")
    client = None
    try:
        for start in (1, 2):
            client = ReleaseClient(d, h, server, classname)
            # The failure comes before the main window shows.
            h.wait_for("the start-up failure", lambda: failed in client.stderr())
            main = client.main_window()
            client.hide_main(main)
            client.tray_icon_settled()
            h.expect(client.stderr().count(failed) == 1, "start %d: %r" % (start, client.stderr()))
            h.expect(len(server.gets(INSTALLER_PATH)) == start,
                     "start %d: the installer was fetched %d times" % (start, len(server.gets(INSTALLER_PATH))))
            if start == 1:
                h.expect(client.quit() == 0, "start 1: the client did not end with 0 after Quit")
            h.expect(not update_folders(d), "start %d left %r" % (start, update_folders(d)))

        # The same release found from the tray, then "Restart to update".
        choose_entry(d, h, classname, lambda rows: 2 if len(rows) == 4 else None)
        note = h.wait_for("the update notification", lambda: h.read_lines(d.notes))[0]
        h.expect(note.get("summary") == "Tovel %s is ready" % RELEASE, "notification %r" % note)

        def restart_entry_chosen():
            rows, chosen = choose_entry(d, h, classname, lambda rows: 3 if len(rows) == 5 else None)
            return chosen

        h.wait_for("the restart entry", restart_entry_chosen, interval=0.3)
        notes = h.wait_for("the failure's notification", lambda: h.read_lines(d.notes)[1:])
        h.expect(notes[0].get("summary") == "Couldn't update"
                 and notes[0].get("body") == "no application is associated with the installer",
                 "notification %r" % notes[0])
        h.expect(client.proc.poll() is None, "the client ended (%r)" % client.proc.poll())
        h.expect(not update_folders(d), "the restart left %r" % update_folders(d))
        h.expect(client.quit() == 0, "the client did not end with 0 after Quit")
        h.expect(len(server.gets(INSTALLER_PATH)) == 3, "the installer was fetched %d times"
                 % len(server.gets(INSTALLER_PATH)))
    except h.CheckFailed:
        if client:
            print("--- client stderr\n%s" % client.stderr())
        print("--- requests\n%s" % "\n".join(json.dumps(r) for r in server.requests()))
        raise


def check_client_update_msi(d):
    """An MSI package found at start goes to the handler registered for MSI
    packages, followed by the parameters that follow the package on
    msiexec's command line; the client ends with 0."""
    h, classname = desktop_for_release_client(d)
    package = MSI_SIGNATURE + installer_bytes(100_000, 5)[2:]
    sample = os.path.join(d.root, "Tovel-%s-installer.msi" % RELEASE)
    with open(sample, "wb") as f:
        f.write(package)
    launches = register_installer_handler(d, h, sample)

    server = ReleaseServer(d, h)
    remember(d, server)
    path = "/releases/Tovel-%s.msi" % RELEASE
    publish(d, h, server, path, package, "windows-x86_64")
    client = ReleaseClient(d, h, server, classname)
    try:
        h.wait_exit(client.proc, "the client to end for its installer")
        h.expect(client.proc.returncode == 0, "the client ended with %r" % client.proc.returncode)
        launched = h.wait_for("the package's launch", lambda: glob.glob(os.path.join(launches, "launch-*.json")))
        h.expect(len(launched) == 1, "the package was started %d times" % len(launched))
        with open(launched[0]) as f:
            record = json.load(f)
        args = record["args"]
        h.expect(args and re.fullmatch(r".*/Tovel-%s-updater-[^/]{6}/Tovel-%s-installer\.msi" % (
            re.escape(RELEASE), re.escape(RELEASE)), args[0]), "the handler got %r" % args)
        h.expect(record["sha256"] == hashlib.sha256(package).hexdigest(), "the file handed over is not the package")
        h.expect(args[1:] == ["/passive", "/promptrestart", "AUTOLAUNCHAPP=True",
                              "LAUNCHAPPARGS=\"%s\"" % CLIENT_ARGUMENT],
                 "the package's parameters: %r" % args[1:])
        h.expect("update failed" not in client.stderr(), "an update step failed: %s" % client.stderr())
    except h.CheckFailed:
        print("--- client stderr\n%s" % client.stderr())
        print("--- requests\n%s" % "\n".join(json.dumps(r) for r in server.requests()))
        raise
