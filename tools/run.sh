#!/usr/bin/env bash
# Builds the client and starts it. Only the client is built here; the folder
# is the one tools/test.sh uses, which builds the rest when it runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh"
"$root/tools/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -- tovel-desktop
exec "$root/build/src/tovel-desktop" "$@"
