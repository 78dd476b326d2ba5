#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, and those
# named as arguments. Idempotent: it asks apt only for what is missing,
# after one `apt-get update`.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  # libraries
  libicu-dev libpcre2-dev libsimdjson-dev libspng-dev libcurl4-openssl-dev
  libsodium-dev libarchive-dev libbrotli-dev libsqlite3-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  minisign openssl binutils-mingw-w64-x86-64
  # the updater's tests and benchmark (tests/updater, bench/updater)
  python3 curl
  # page tests (tests/pages), and the comparison of the pages in both
  # engines (tests/pages/compare-engines.mjs: WebKitGTK through Python)
  chromium nodejs python3-gi gir1.2-webkit2-4.1
  # the desktop backend (platform/gtk)
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libnotify-dev libx11-dev
  # its end-to-end checks (tests/e2e): X server, session bus, tray host,
  # input and screenshots
  xvfb xauth dbus-daemon trayer xdotool xclip x11-utils imagemagick python3
  # a window manager for the placement checks, and its command line
  openbox wmctrl
  # a Wayland session for the check that the client runs on X11 there: a
  # compositor with a headless backend, and its X server
  weston xwayland
  # the update check: the installer's kind of file and its default handler
  shared-mime-info libglib2.0-bin
)
# Callers may ask for more (tools/fuzz.sh: its compiler).
packages+=("$@")
# Some Node.js builds bring npm with them and conflict with Debian's npm
# package, so that one is asked for only when no npm is there.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
