"""The main window's placement in the real client under a window manager
(openbox), which places, frames and re-places windows as desktops do:

- placement_oversize: a saved size larger than the screen comes up within
  the work area (the tray host reserves a strip at the top), and the next
  quit saves the size the window got;
- placement_maximized: a saved maximized window with its normal size goes
  back to that size and position when the window manager unmaximizes it;
- placement_hidden: a window partly past the screen's edge, one that left
  fullscreen, or one that was moved, and was then hidden comes back from
  the tray as and where it was hidden;
- placement_normal_maximized, placement_normal_fullscreen: a window
  maximized or fullscreen, by the saved placement or by the window manager,
  keeps its normal placement through a hide, a quit and the next start, and
  goes back to it;
- placement_hidden_state: a window hidden maximized or fullscreen comes back
  so from the tray, and the next quit and start keep it so;
- placement_work_area_maximized: a maximized window whose normal placement
  is the whole work area stays maximized across quits and starts."""

import json
import os
import shlex
import subprocess

from update_flow import harness as h

WINDOW_STATE = ".window-state.json"
# The strip the tray host reserves at the top edge of the screen.
TRAY_HEIGHT = 32
SCREEN = (1280, 1024)


def config_dir(d):
    return os.path.join(d.env["XDG_CONFIG_HOME"], "org.tovel.desktop")


def start_desktop(d):
    """Xvfb, openbox, the session services, the tray host, and the fake
    server the client remembers."""
    d.start_x()
    # Openbox names itself the window manager early in its start; a window
    # mapped before it takes on the windows already there (the tray host's
    # panel) can stay unmapped, unmanaged, and its strut unseen. Its start-up
    # command runs once it manages windows.
    running = os.path.join(d.root, "openbox-running")
    d.spawn(["openbox", "--sm-disable", "--startup", "touch " + shlex.quote(running)], stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
    h(d).wait_for("the window manager", lambda: os.path.exists(running))
    d.start_notifications()
    d.start_tray_host()
    # The tray host keeps its strip at the top out of the work area, as a
    # desktop's panel does.
    panel = h(d).wait_for("the tray host's panel", lambda: d.x("search", "--classname", "^panel$").split())[0]
    h(d).run(["xprop", "-id", panel, "-f", "_NET_WM_STRUT_PARTIAL", "32c", "-set", "_NET_WM_STRUT_PARTIAL",
              "0,0,%d,0,0,0,0,0,0,95,0,0" % TRAY_HEIGHT], d.env, check=True)
    h(d).wait_for("the work area below the tray host", lambda: work_area(d)[1] == TRAY_HEIGHT)
    d.register_default_handler()
    d.start_server("client_me")
    os.makedirs(config_dir(d))
    with open(os.path.join(config_dir(d), "server.json"), "w") as f:
        json.dump({"url": d.origins["server"] + "/"}, f)


def work_area(d):
    """x, y, width and height of the window manager's work area."""
    text = h(d).run(["xprop", "-root", "_NET_WORKAREA"], d.env).stdout
    if "=" not in text:
        return (0, 0, 0, 0)
    return tuple(int(v) for v in text.split("=", 1)[1].split(",")[:4])


def write_placement(d, **fields):
    placement = {"x": 0, "y": 0, "width": 1280, "height": 800, "maximized": False, "visible": True,
                 "decorated": False, "fullscreen": False}
    placement.update(fields)
    with open(os.path.join(config_dir(d), WINDOW_STATE), "w") as f:
        json.dump({"main": placement}, f)


def saved_placement(d):
    with open(os.path.join(config_dir(d), WINDOW_STATE)) as f:
        return json.load(f)["main"]


def start(d):
    """The client, until its main window shows the server's page and the
    launch window has gone; the client and the main window."""
    loaded = len(d.page("main loaded"))
    client = d.spawn_program([d.args.client], cwd=d.root)
    h(d).wait_for("the server's page", lambda: len(d.page("main loaded")) > loaded)
    window = h(d).wait_main_alone(d)
    d.wait_painted(window=window)
    return client, window


def states(d, window):
    return h(d).run(["xprop", "-id", window, "_NET_WM_STATE"], d.env).stdout


def is_maximized(d, window):
    return "_NET_WM_STATE_MAXIMIZED_VERT" in states(d, window)


def is_fullscreen(d, window):
    return "_NET_WM_STATE_FULLSCREEN" in states(d, window)


def outer(d, window):
    """The window's frame position and its own (content) size, as the
    client reads and writes them."""
    shell = dict(l.split("=", 1) for l in d.x("getwindowgeometry", "--shell", window).splitlines() if "=" in l)
    if "X" not in shell:
        return None
    extents = h(d).run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"], d.env).stdout
    left, _, top, _ = (int(v) for v in extents.split("=", 1)[1].split(",")) if "=" in extents else (0, 0, 0, 0)
    return (int(shell["X"]) - left, int(shell["Y"]) - top, int(shell["WIDTH"]), int(shell["HEIGHT"]))


def wait_placement(d, window, wanted, what):
    seen = []

    def there():
        seen[:] = [outer(d, window)]
        return seen[0] == wanted

    try:
        h(d).wait_for(what, there, timeout=10)
    except h(d).CheckFailed:
        raise h(d).CheckFailed("%s: the window is at %r, not %r" % (what, seen[0], wanted))


def wm_state(d, window, change, *properties):
    h(d).run(["wmctrl", "-i", "-r", window, "-b", ",".join((change,) + properties)], d.env, check=True)


# The window manager's state properties of each state the store keeps.
STATE_PROPERTIES = {"maximized": ("maximized_vert", "maximized_horz"), "fullscreen": ("fullscreen",)}


def in_state(d, window, state):
    return {"maximized": is_maximized, "fullscreen": is_fullscreen}[state](d, window)


def wait_state(d, window, state, what):
    h(d).wait_for("%s: the window %s" % (what, state), lambda: in_state(d, window, state), timeout=10)


def expect_saved(d, normal, state, what):
    """The saved file holds the normal placement `normal` (x, y, width,
    height) and the one state named, or none."""
    saved = saved_placement(d)
    wanted = tuple(normal) + (state == "maximized", state == "fullscreen")
    h(d).expect((saved["x"], saved["y"], saved["width"], saved["height"], saved["maximized"], saved["fullscreen"]) ==
                wanted, "%s: saved %r, not %r" % (what, saved, wanted))


def saved_state(normal, state):
    return dict(zip(("x", "y", "width", "height"), normal), **{state: True})


def show_from_tray(d):
    d.click_tray_icon(1)
    window = h(d).wait_window(d, "main", "the main window back from the tray")
    d.wait_painted(window=window)
    return window


def check_placement_oversize(d):
    start_desktop(d)
    area = work_area(d)
    h(d).expect(area == (0, TRAY_HEIGHT, SCREEN[0], SCREEN[1] - TRAY_HEIGHT), "work area %r" % (area,))
    for size in ((20000, 15000), (2560, 1440)):
        write_placement(d, x=0, y=0, width=size[0], height=size[1])
        client, window = start(d)
        wait_placement(d, window, area, "a saved %dx%d within the work area" % size)
        h(d).quit_from_tray(d, client)
        expect_saved(d, area, None, "a saved %dx%d saved again" % size)


def check_placement_maximized(d):
    start_desktop(d)
    write_placement(d, x=200, y=150, width=1000, height=650, maximized=True)
    client, window = start(d)
    h(d).wait_for("the window maximized", lambda: is_maximized(d, window))
    wm_state(d, window, "remove", "maximized_vert", "maximized_horz")
    h(d).wait_for("the window unmaximized", lambda: not is_maximized(d, window))
    wait_placement(d, window, (200, 150, 1000, 650), "the normal size back")
    h(d).quit_from_tray(d, client)
    expect_saved(d, (200, 150, 1000, 650), None, "unmaximized")


def back_from_tray(d, placement, what):
    """Hides the main window and brings it back from the tray, at
    `placement` (x, y, width, height) again. Gives the window."""
    h(d).hide_main_window(d)
    window = show_from_tray(d)
    wait_placement(d, window, placement, what)
    return window


def check_placement_hidden(d):
    start_desktop(d)
    # Partly past the right edge of the screen: a window manager moves a
    # window that it places itself fully onto the screen.
    past_edge = (333, 244, 1010, 700)
    write_placement(d, **dict(zip(("x", "y", "width", "height"), past_edge)))
    client, window = start(d)
    wait_placement(d, window, past_edge, "a window started partly past the screen's edge")
    back_from_tray(d, past_edge, "a window partly past the screen's edge back where it was hidden")
    h(d).quit_from_tray(d, client)
    expect_saved(d, past_edge, None, "partly past the screen's edge, hidden and shown")

    write_placement(d, x=200, y=150, width=1000, height=650, fullscreen=True)
    client, window = start(d)
    h(d).wait_for("the window fullscreen", lambda: is_fullscreen(d, window))
    wm_state(d, window, "remove", "fullscreen")
    wait_placement(d, window, (200, 150, 1000, 650), "the window out of fullscreen")
    window = back_from_tray(d, (200, 150, 1000, 650), "the window back where it was hidden")
    h(d).expect(not is_fullscreen(d, window), "the window came back fullscreen")
    # Moved as a user drags it, then hidden, more than once.
    d.x("windowmove", window, "190", "303")
    wait_placement(d, window, (190, 303, 1000, 650), "the window moved")
    for _ in range(3):
        window = back_from_tray(d, (190, 303, 1000, 650), "the moved window back where it was hidden")
    h(d).expect(not is_fullscreen(d, window), "the window came back fullscreen")
    h(d).quit_from_tray(d, client)
    expect_saved(d, (190, 303, 1000, 650), None, "moved and hidden")


def normal_kept_through_a_hide_and_a_quit(d, normal, state):
    """Starts from a saved placement with the state, hides the window at
    once, quits and starts again, and takes the state away through the
    window manager: the window goes back to its normal placement. Gives the
    client and its window."""
    what = "saved %s at %r" % (state, normal)
    write_placement(d, **saved_state(normal, state))
    client, window = start(d)
    wait_state(d, window, state, what)
    h(d).hide_main_window(d)
    expect_saved(d, normal, state, what + ", hidden at once")
    h(d).quit_from_tray(d, client)
    expect_saved(d, normal, state, what + ", after the quit")
    client, window = start(d)
    wait_state(d, window, state, what + ", started again")
    wm_state(d, window, "remove", *STATE_PROPERTIES[state])
    wait_placement(d, window, normal, what + ", started again: the normal placement back")
    return client, window


def check_placement_normal_maximized(d):
    start_desktop(d)
    for normal in ((200, 150, 1000, 650), (20, 50, 1200, 900)):
        client, _ = normal_kept_through_a_hide_and_a_quit(d, normal, "maximized")
        h(d).quit_from_tray(d, client)
        expect_saved(d, normal, None, "saved maximized at %r, back to normal" % (normal,))


def check_placement_normal_fullscreen(d):
    start_desktop(d)
    normal = (200, 150, 1000, 650)
    client, window = normal_kept_through_a_hide_and_a_quit(d, normal, "fullscreen")
    # Then maximized by the window manager alone, not at the client's asking.
    wm_state(d, window, "add", *STATE_PROPERTIES["maximized"])
    wait_state(d, window, "maximized", "maximized during the run")
    h(d).hide_main_window(d)
    expect_saved(d, normal, "maximized", "maximized during the run, hidden")
    h(d).quit_from_tray(d, client)
    client, window = start(d)
    wait_state(d, window, "maximized", "maximized during the last run, started again")
    wm_state(d, window, "remove", *STATE_PROPERTIES["maximized"])
    wait_placement(d, window, normal, "maximized during the last run: the normal placement back")
    h(d).quit_from_tray(d, client)
    expect_saved(d, normal, None, "maximized during the last run, back to normal")


def check_placement_hidden_state(d):
    start_desktop(d)
    normal = (200, 150, 1000, 650)
    for state in ("fullscreen", "maximized"):
        write_placement(d, **saved_state(normal, state))
        client, window = start(d)
        wait_state(d, window, state, "saved " + state)
        h(d).hide_main_window(d)
        window = show_from_tray(d)
        wait_state(d, window, state, "hidden %s, back from the tray" % state)
        h(d).hide_main_window(d)
        h(d).quit_from_tray(d, client)
        expect_saved(d, normal, state, "hidden %s, then quit" % state)
        client, window = start(d)
        wait_state(d, window, state, "hidden %s, then quit and started again" % state)
        # The state entered during the run.
        wm_state(d, window, "remove", *STATE_PROPERTIES[state])
        wait_placement(d, window, normal, "out of " + state)
        wm_state(d, window, "add", *STATE_PROPERTIES[state])
        wait_state(d, window, state, state + " during the run")
        h(d).hide_main_window(d)
        window = show_from_tray(d)
        wait_state(d, window, state, "%s during the run, hidden, back from the tray" % state)
        # The tray menu opens below a fullscreen window.
        if state == "fullscreen":
            h(d).hide_main_window(d)
        h(d).quit_from_tray(d, client)
        expect_saved(d, normal, state, "%s during the run, hidden, shown, then quit" % state)


def check_placement_work_area_maximized(d):
    start_desktop(d)
    area = work_area(d)
    write_placement(d, **saved_state(area, "maximized"))
    for hide in (False, True, False):
        what = "maximized at the work area's size%s" % (", hidden before the quit" if hide else "")
        client, window = start(d)
        wait_state(d, window, "maximized", what)
        if hide:
            h(d).hide_main_window(d)
        h(d).quit_from_tray(d, client)
        expect_saved(d, area, "maximized", what)


CHECKS = {
    "placement_oversize": check_placement_oversize,
    "placement_maximized": check_placement_maximized,
    "placement_hidden": check_placement_hidden,
    "placement_normal_maximized": check_placement_normal_maximized,
    "placement_normal_fullscreen": check_placement_normal_fullscreen,
    "placement_hidden_state": check_placement_hidden_state,
    "placement_work_area_maximized": check_placement_work_area_maximized,
}

