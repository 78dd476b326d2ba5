#!/usr/bin/env python3
"""Start time, idle memory and bridge speed of the desktop client, beside
chromium --app on the same fake-server page, in one run under Xvfb:

    python3 bench/desktop/bench.py --build build [--runs 3]

Start time: from starting the program to the page's load event (the page
reports Date.now() to the fake server). Memory: proportional set size and
resident size of the program and every process under it, 5 s after the
load event, before the page starts the bridge measurements. Bridge: median times measured in the page, from the
call to its settled promise: a command round trip, `notify` with a
2,000,000-byte picture, and raw echoes of the same bytes through a bare
message handler (bench-raw-echo) as JSON text and as base64 text."""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import e2e  # noqa: E402  (the end-to-end harness: Xvfb, services, fake server)

CHROMIUM_FLAGS = ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync"]
IDLE_SECONDS = 5


def tree(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def memory_mb(pid):
    pss = rss = 0
    names = []
    for p in tree(pid):
        try:
            own = 0
            with open("/proc/%d/smaps_rollup" % p) as f:
                for line in f:
                    key, value = line.split(":", 1)
                    if key == "Pss":
                        own = int(value.split()[0])
                        pss += own
                    elif key == "Rss":
                        rss += int(value.split()[0])
            with open("/proc/%d/comm" % p) as f:
                names.append("%s %.0f MB" % (f.read().strip(), own / 1024.0))
        except OSError:
            pass
    return pss / 1024.0, rss / 1024.0, names


def run_program(d, argv, started_report_count):
    t0 = time.time()
    proc = d.spawn(argv, cwd=d.root)
    load = e2e.wait_for("the page's load", lambda: d.page("load")[started_report_count:], timeout=60)[0]
    start_ms = load["at"] - t0 * 1000.0
    time.sleep(IDLE_SECONDS)
    pss, rss, names = memory_mb(proc.pid)
    bench = e2e.wait_for("the page's figures", lambda: d.page("bench")[started_report_count:], timeout=120)[0]
    d.stop(proc)
    return {"start_ms": start_ms, "pss_mb": pss, "rss_mb": rss, "processes": names, "bridge": bench}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable] + sys.argv)
    build = os.path.abspath(args.build)

    class Paths:
        app = os.path.join(build, "tests", "e2e", "tovel-e2e-app")
        client = os.path.join(build, "src", "tovel-desktop")
        tools = os.path.join(build, "tests", "e2e")
        out = os.path.join(build, "bench-desktop")

    d = e2e.Desktop(Paths, "bench")
    d.env.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
    d.env.pop("TOVEL_MOCK_CAPTURE_DEVICES", None)
    for key in ("WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_DISABLE_DMABUF_RENDERER"):
        if key in os.environ:
            d.env[key] = os.environ[key]
    results = {"client": [], "chromium": [], "raw_echo": []}
    try:
        d.start_x()
        d.start_notifications()
        d.register_default_handler()
        # The client always opens the server's /channels/me: the bench page
        # is served there too.
        d.start_server(channels_page="bench")
        url = d.origins["server"] + "/bench"
        config = os.path.join(d.env["XDG_CONFIG_HOME"], "org.tovel.desktop")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "server.json"), "w") as f:
            json.dump({"url": d.origins["server"] + "/"}, f)
        echo = os.path.join(build, "bench", "desktop", "bench-raw-echo")
        for run in range(args.runs):
            profile = os.path.join(d.root, "chromium-%d" % run)
            for name, argv in (("client", [Paths.client]),
                               ("chromium", ["chromium", "--user-data-dir=" + profile, "--app=" + url] + CHROMIUM_FLAGS),
                               ("raw_echo", [echo, url])):
                results[name].append(run_program(d, argv, len(d.page("load"))))
    finally:
        d.close()
    report(results)


def median(values):
    return statistics.median(values) if values else float("nan")


def report(results):
    def col(name, key):
        return median([r[key] for r in results[name]])

    print("%-10s %14s %10s %10s" % ("program", "start→load ms", "PSS MB", "RSS MB"))
    for name in ("client", "chromium"):
        print("%-10s %14.0f %10.1f %10.1f" % (name, col(name, "start_ms"), col(name, "pss_mb"), col(name, "rss_mb")))
    bridge = lambda name, key: median([r["bridge"].get(key, float("nan")) for r in results[name]])
    print()
    print("bridge (median ms): command round trip %.2f, notify with 2,000,000 bytes %.1f;"
          % (bridge("client", "round_trip_ms"), bridge("client", "notify_ms")))
    print("raw echo of the same bytes: JSON text %.1f, base64 text %.1f"
          % (bridge("raw_echo", "echo_json_ms"), bridge("raw_echo", "echo_base64_ms")))
    faster = min(bridge("raw_echo", "echo_json_ms"), bridge("raw_echo", "echo_base64_ms"))
    print("notify / faster echo: %.2f (aim: at most 1.5)" % (bridge("client", "notify_ms") / faster))
    for name in ("client", "raw_echo", "chromium"):
        print("%s pages: WebGL %s, %.0f frames per second of a moving element"
              % (name, results[name][0]["bridge"].get("webgl"), bridge(name, "fps")))
    print("processes (PSS) of the first run:")
    for name in ("client", "chromium"):
        print("  %s: %s" % (name, ", ".join(results[name][0]["processes"])))


if __name__ == "__main__":
    main()
