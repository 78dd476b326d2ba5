#!/usr/bin/env bash
# Builds the client and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh"
"$root/tools/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVEL_BENCH=OFF
exec "$root/build/src/tovel-desktop" "$@"
