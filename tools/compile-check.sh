#!/usr/bin/env bash
# Compiles every source file of the project in one build folder, without
# linking or running anything: tools/compile-check.sh DIR [cmake options…]
#
# The optimizer's warnings (-Wrestrict, -Wstringop-overflow, …) change with
# the -O level, so a build type that is never compiled can stop building
# warning-free unnoticed; compiling its objects is enough to know.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
# Ninja names each object with its compile rule; generated sources are made
# on the way, with the tools that make them.
mapfile -t objects < <(ninja -C "$dir" -t targets all | sed -n 's/^\(.*\.o\): C\(XX\)\?_COMPILER__.*/\1/p')
if ((${#objects[@]} == 0)); then
  echo "compile-check: no object files in $dir" >&2
  exit 1
fi
cmake --build "$dir" --target "${objects[@]}"
