#!/usr/bin/python3
"""The WebKitGTK half of compare-engines.mjs: loads one page in a WebKitGTK
view of the given size on a private Xvfb, runs a start-up script before the
page's own, then an async function body once the page has loaded, and prints
what the body returns.

    webkit_probe.py URL WIDTH HEIGHT INIT_SCRIPT_FILE BODY_FILE"""

import os
import subprocess
import sys


def start_x():
    read_fd, write_fd = os.pipe()
    # -noreset: a server without clients would reset, and refuse the view's
    # connection meanwhile.
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1200x24", "-nolisten",
                               "tcp", "-noreset"], pass_fds=(write_fd,), stderr=subprocess.DEVNULL,
                              start_new_session=True)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    if not number:
        sys.exit("Xvfb did not start")
    os.environ["DISPLAY"] = ":" + number
    return server


def main():
    url, width, height, init_file, body_file = sys.argv[1:6]
    with open(init_file, encoding="utf-8") as f:
        init_script = f.read()
    with open(body_file, encoding="utf-8") as f:
        body = f.read()
    server = start_x()
    os.environ.setdefault("WEBKIT_DISABLE_COMPOSITING_MODE", "1")
    os.environ["GDK_BACKEND"] = "x11"
    try:
        import gi

        gi.require_version("Gtk", "3.0")
        gi.require_version("WebKit2", "4.1")
        from gi.repository import GLib, Gtk, WebKit2

        outcome = {}
        content = WebKit2.UserContentManager()
        content.add_script(WebKit2.UserScript.new(init_script, WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                                  WebKit2.UserScriptInjectionTime.START, None, None))
        view = WebKit2.WebView.new_with_user_content_manager(content)
        window = Gtk.Window()
        window.set_default_size(int(width), int(height))
        window.add(view)
        window.show_all()

        def probed(source, result):
            try:
                outcome["text"] = source.call_async_javascript_function_finish(result).to_string()
            except GLib.Error as error:
                outcome["error"] = error.message
            Gtk.main_quit()

        def loaded(source, event):
            if event == WebKit2.LoadEvent.FINISHED:
                source.call_async_javascript_function(body, -1, None, None, None, None, probed)

        def failed(source, event, uri, error):
            outcome["error"] = "cannot load %s: %s" % (uri, error.message)
            Gtk.main_quit()
            return True

        view.connect("load-changed", loaded)
        view.connect("load-failed", failed)
        view.load_uri(url)
        GLib.timeout_add_seconds(30, lambda: (outcome.setdefault("error", "no answer within 30 s"), Gtk.main_quit()))
        Gtk.main()
    finally:
        server.terminate()
        server.wait()
    if "error" in outcome:
        sys.exit(outcome["error"])
    sys.stdout.write(outcome["text"])


if __name__ == "__main__":
    main()
