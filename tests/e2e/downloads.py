"""Downloads in the real client, started from the server's page as a person
starts them (tests/e2e/pages/downloads_me.html), beside files of the user's:

- downloads_taken_names: the server's attachment twice (a link clicked,
  then the page sent to its URL by a script, which leaves the page where it
  is), a blob: export and a data: link with download names, and a file of a
  type no browser shows, into the desktop's download folder, where the user
  has files of those names: the user's files stay as they were, each
  download is whole under the next free name ("report (1).pdf", "report
  (2).pdf"), nothing else is left in the folder, and a notification names
  each file and the folder;
- downloads_default_folder: the desktop names no download folder: the
  attachment lands in ~/Downloads, which is made, not loose in the home
  folder;
- downloads_unwritable: a download folder that the client cannot write
  (without the capabilities that let root write anywhere): nothing is
  written or removed, a notification says why and standard error has the
  line;
- downloads_full_disk: the same for a download folder on a file system too
  small for the file (a tmpfs in a mount namespace of the client's own);
- downloads_menu: the context menu's "Download Linked File" on a link to
  another origin hands the link to the default handler and requests
  nothing; on the server's own origin it downloads, into the named folder,
  which it makes."""

import os

from fake_server import attachment_bytes
from update_flow import choose_entry
from update_flow import harness as h
from update_flow import wait_popup_menu

APP_ID = "org.tovel.desktop"
COMPLETE = "Download complete"
FAILED = "Download failed"
REPORT = attachment_bytes(150000)
# Without these root writes wherever it likes, whatever a folder's mode.
WITHOUT_ROOTS_WRITE = ["setpriv", "--inh-caps=-all", "--bounding-set=-dac_override,-dac_read_search,-fowner"]
# The rows of a link's context menu that can be selected: Open Link, Open
# Link in New Window, Download Linked File, Copy Link Address.
DOWNLOAD_LINKED_FILE_ROW = 2


def name_download_folder(d, folder):
    """The desktop's download folder, as the XDG user directories name it."""
    relative = os.path.relpath(folder, d.env["HOME"])
    with open(os.path.join(d.env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
        f.write('XDG_DOCUMENTS_DIR="$HOME/Documents"\nXDG_DOWNLOAD_DIR="$HOME/%s"\n' % relative)


def start(d, prefix=(), before=None):
    """The desktop, and the real client remembering the fake server, run
    through the command `prefix`; `before` runs once the desktop is there.
    Gives the client, the page's first report and the main window once it
    shows the page alone."""
    d.start_all(tray=True, channels_page="downloads_me")
    config = os.path.join(d.env["XDG_CONFIG_HOME"], APP_ID)
    os.makedirs(config)
    with open(os.path.join(config, "server.json"), "w") as f:
        f.write('{"url": "%s/"}' % d.origins["server"])
    if before:
        before()
    client = d.spawn_program(list(prefix) + [d.args.client], cwd=d.root, preexec_fn=lambda: os.umask(0o022))
    loaded = h(d).wait_for("the server's page", lambda: d.page("main loaded"))[0]
    window = h(d).wait_main_alone(d)
    d.wait_painted(window=window)
    return client, loaded, window


def click(d, window, loaded, spot, button=1):
    x, y = loaded["spots"][spot]
    d.x("mousemove", "--window", window, str(x), str(y))
    d.x("click", str(button))


def notifications(d, count, what):
    return h(d).wait_for(what, lambda: (lambda n: n if len(n) >= count else None)(h(d).read_lines(d.notes)))


def expect_notification(d, note, summary, body):
    h(d).expect(note == {"app": APP_ID, "summary": summary, "body": body, "image": None, "desktop_entry": APP_ID},
                "the notification %r, not %r" % (note, {"summary": summary, "body": body}))


def files_in(folder):
    """Every entry of a folder (hidden ones too) with its bytes."""
    out = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as f:
            out[name] = f.read()
    return out


def expect_files(d, folder, wanted, what):
    found = files_in(folder)
    h(d).expect(found == wanted, "%s: %s holds %r, not %r" % (what, folder, summary(found), summary(wanted)))


def summary(files):
    return {name: (len(data), data[:24]) for name, data in sorted(files.items())}


def stderr_lines(d, proc):
    return h(d).read_text_lines(proc.stderr_path)


def check_downloads_taken_names(d):
    folder = os.path.join(d.env["HOME"], "Saved files")
    mine = {"report.pdf": b"the user's own report\n", "data.csv": b"the user's own data\n",
            "notes.txt": b"the user's own notes\n"}

    def setup():
        name_download_folder(d, folder)
        os.makedirs(folder)
        for name, data in mine.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)

    client, loaded, window = start(d, before=setup)
    exported, notes = loaded["exported"].encode(), loaded["notes"].encode()
    steps = [
        ("attachment", "report (1).pdf", REPORT),
        # Sent there by the page's script: asked at the response, which
        # becomes a download; the page stays.
        ("navigate", "report (2).pdf", REPORT),
        ("export", "data (1).csv", exported),
        ("data", "notes (1).txt", notes),
        ("binary", "table.bin", REPORT),
    ]
    for i, (spot, name, _) in enumerate(steps):
        click(d, window, loaded, spot)
        note = notifications(d, i + 1, "the notice of " + name)[i]
        expect_notification(d, note, COMPLETE, "%s in %s" % (name, folder))
    wanted = dict(mine)
    wanted.update({name: data for _, name, data in steps})
    expect_files(d, folder, wanted, "after the downloads")
    h(d).expect(len(h(d).read_lines(d.notes)) == len(steps), "notifications: %r" % h(d).read_lines(d.notes))
    h(d).expect(not os.path.exists(os.path.join(d.env["HOME"], "report.pdf")), "a download landed in the home folder")
    # The page that sent itself to the attachment is still there, running.
    seen = len(d.page("alive"))
    h(d).wait_for("the page going on", lambda: len(d.page("alive")) > seen + 1)
    h(d).expect(len(d.page("main loaded")) == 1 and all(a["token"] == loaded["token"] for a in d.page("alive")),
                "the page was left or loaded again: %r" % d.page("main loaded"))
    attachments = [r for r in h(d).read_lines(d.requests) if r["path"] == "/attachment"]
    h(d).expect(len(attachments) == 2, "the attachment was asked for %d times" % len(attachments))
    h(d).expect(client.poll() is None, "the client ended")


def check_downloads_default_folder(d):
    client, loaded, window = start(d)
    home = d.env["HOME"]
    before = set(os.listdir(home))
    click(d, window, loaded, "attachment")
    folder = os.path.join(home, "Downloads")
    note = notifications(d, 1, "the notice of the download")[0]
    expect_notification(d, note, COMPLETE, "report.pdf in " + folder)
    expect_files(d, folder, {"report.pdf": REPORT}, "the download")
    h(d).expect(set(os.listdir(home)) == before | {"Downloads"}, "the home folder holds %r" % os.listdir(home))
    # As the user makes folders and files, under the client's umask of 022.
    modes = [os.stat(path).st_mode & 0o7777 for path in (folder, os.path.join(folder, "report.pdf"))]
    h(d).expect(modes == [0o755, 0o644], "the folder and the file were made %s" % ["%o" % m for m in modes])
    h(d).expect(client.poll() is None, "the client ended")


def expect_failure(d, client, reason, folder_files, wanted):
    """One failure notification, its line on standard error, and the
    folder as it was."""
    note = notifications(d, 1, "the notice of the failure")[0]
    expect_notification(d, note, FAILED, "report.pdf: " + reason)
    line = "download of report.pdf failed: " + reason
    said = [l for l in stderr_lines(d, client) if l.startswith("download of")]
    h(d).expect(said == [line], "standard error said %r, not %r" % (said, line))
    found = folder_files()
    h(d).expect(found == wanted, "the folder holds %r, not %r" % (summary(found), summary(wanted)))
    h(d).expect(len(h(d).read_lines(d.notes)) == 1, "notifications: %r" % h(d).read_lines(d.notes))
    h(d).expect(client.poll() is None, "the client ended")


def check_downloads_unwritable(d):
    folder = os.path.join(d.env["HOME"], "Locked")
    mine = {"report.pdf": b"the user's own report\n"}
    prefix = WITHOUT_ROOTS_WRITE if os.geteuid() == 0 else []

    def setup():
        name_download_folder(d, folder)
        os.makedirs(folder)
        with open(os.path.join(folder, "report.pdf"), "wb") as f:
            f.write(mine["report.pdf"])
        os.chmod(folder, 0o555)
        # What the client may do there, tried as the client runs.
        probe = h(d).run(prefix + ["sh", "-c", 'echo x > "$1/probe" || exit 3; rm -f "$1/report.pdf"', "sh", folder],
                         d.env)
        h(d).expect(probe.returncode == 3 and files_in(folder) == mine,
                    "the folder can be written without the capabilities (%d: %s)" % (probe.returncode, probe.stderr))

    client, loaded, window = start(d, prefix=prefix, before=setup)
    click(d, window, loaded, "attachment")
    expect_failure(d, client, "Permission denied", lambda: files_in(folder), mine)


def check_downloads_full_disk(d):
    folder = os.path.join(d.env["HOME"], "Small disk")
    os.makedirs(folder)
    mine = {"report.pdf": b"the user's own report\n"}
    # The folder is a small file system of its own in the client's mount
    # namespace, with the user's file put there before the client starts.
    mount = 'mount -t tmpfs -o size=256k,mode=0755 tovel-e2e-small "$1" || exit 77; '
    probe = h(d).run(["unshare", "--mount", "--propagation", "private", "sh", "-c", mount, "sh", folder], d.env)
    if probe.returncode != 0:
        print("skipped: no small file system can be made here (a private mount namespace with a tmpfs needs the "
              "right to mount): %s" % probe.stderr.strip(), flush=True)
        return
    prefix = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
              mount + 'printf "the user\'s own report\\n" > "$1/report.pdf" && exec "$2"', "sh", folder]
    client, loaded, window = start(d, prefix=prefix, before=lambda: name_download_folder(d, folder))
    # The client's view of the folder, from its own namespace.
    seen = "/proc/%d/root%s" % (client.pid, folder)
    h(d).expect(files_in(seen) == mine and os.statvfs(seen).f_blocks * os.statvfs(seen).f_frsize <= 256 << 10,
                "the client's download folder is not the small file system: %r" % summary(files_in(seen)))
    free = os.statvfs(seen).f_bfree
    click(d, window, loaded, "big")
    note = notifications(d, 1, "the notice of the failure")[0]
    reason = note["body"][len("report.pdf: "):]
    print("WebKit's reason: %r" % reason, flush=True)
    h(d).expect(note["body"].startswith("report.pdf: ") and "space" in reason, "the notice %r" % note)
    expect_failure(d, client, reason, lambda: files_in(seen), mine)
    h(d).expect(os.statvfs(seen).f_bfree == free, "the download left %d blocks in use"
                % (free - os.statvfs(seen).f_bfree))
    h(d).expect([r for r in h(d).read_lines(d.requests) if r["path"].startswith("/attachment")],
                "the attachment was never asked for")


def check_downloads_menu(d):
    # Named, but not there yet: made by the download.
    folder = os.path.join(d.env["HOME"], "Saved files")
    client, loaded, window = start(d, before=lambda: name_download_folder(d, folder))
    other = d.origins["other"]
    classname = os.path.basename(d.args.client)

    def download_from_menu(spot):
        def opener(d, harness, classname):
            click(d, window, loaded, spot, button=3)
            return wait_popup_menu(d, harness, classname, "the context menu of the link " + spot)

        rows, _ = choose_entry(d, h(d), classname, lambda rows: DOWNLOAD_LINKED_FILE_ROW,
                               screenshot="downloads_menu_" + spot, opener=opener)
        h(d).expect(len(rows) == 4, "the link's menu has %d entries to choose" % len(rows))

    # Another origin's link: decided as a click on it is.
    download_from_menu("menu_other")
    h(d).wait_for("the default handler", lambda: other + "/attachment?menu" in h(d).read_text_lines(d.opened))
    heard = [r for r in h(d).read_lines(d.requests) if r.get("origin") == "other"]
    h(d).expect(not heard, "the other origin's server was asked %r" % heard)
    h(d).expect(not os.path.exists(folder), "the download folder was made for a link handed on")
    # The server's own: downloaded.
    download_from_menu("menu_own")
    note = notifications(d, 1, "the notice of the download")[0]
    expect_notification(d, note, COMPLETE, "report.pdf in " + folder)
    expect_files(d, folder, {"report.pdf": REPORT}, "the download from the menu")
    h(d).expect(d.origins["server"] + "/attachment?menu" not in h(d).read_text_lines(d.opened),
                "the server's own file went to the default handler")
    h(d).expect(not [r for r in h(d).read_lines(d.requests) if r.get("origin") == "other"],
                "the other origin's server was asked")
    h(d).expect(len(h(d).read_lines(d.notes)) == 1, "notifications: %r" % h(d).read_lines(d.notes))
    h(d).expect(client.poll() is None, "the client ended")


CHECKS = {
    "downloads_taken_names": check_downloads_taken_names,
    "downloads_default_folder": check_downloads_default_folder,
    "downloads_unwritable": check_downloads_unwritable,
    "downloads_full_disk": check_downloads_full_disk,
    "downloads_menu": check_downloads_menu,
}
