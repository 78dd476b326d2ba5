#!/usr/bin/env bash
# Builds the client and runs every test: once in an optimised build, once
# with AddressSanitizer and UndefinedBehaviorSanitizer; then compiles the
# other optimised build types, whose warnings differ, without running them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh"
jobs=$(nproc)

# The page tests' npm packages, installed again whenever the lock file changed.
pages="$root/tests/pages"
if [ ! -d "$pages/node_modules" ] || [ "$pages/package-lock.json" -nt "$pages/node_modules" ]; then
  npm ci --prefix "$pages" --no-audit --no-fund
fi

# The benchmarks are named: a folder that tools/run.sh configured before
# may have them switched off.
"$root/tools/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVEL_BENCH=ON
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"

"$root/tools/build.sh" "$root/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DTOVEL_SANITIZE=ON -DTOVEL_BENCH=OFF
ctest --test-dir "$root/build-sanitize" --output-on-failure -j "$jobs"

# -O3 and -Os; Debug's -O0 is the sanitizer build's.
for type in Release MinSizeRel; do
  "$root/tools/compile-check.sh" "$root/build-$type" -DCMAKE_BUILD_TYPE=$type -DTOVEL_BENCH=ON
done
