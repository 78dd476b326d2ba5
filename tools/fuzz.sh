#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each on a copy of its
# seed corpus: tools/fuzz.sh [SECONDS] [TARGET…] (default 60 seconds, every
# target in tests/fuzz). Reports executions and findings per target and
# exits non-zero when any target finds something; the crashing inputs stay
# in the run's folder, which is printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=60
if [[ $# -gt 0 && $1 =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
targets=("$@")
if ((${#targets[@]} == 0)); then
  for src in "$root"/tests/fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

"$root/tools/install-deps.sh" clang libclang-rt-14-dev

build="$root/build-fuzz"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DTOVEL_FUZZ=ON -DTOVEL_BENCH=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}"

run_dir=$(mktemp -d "${TMPDIR:-/tmp}/tovel-fuzz-XXXXXX")
echo "Runs in $run_dir"
failed=0
for target in "${targets[@]}"; do
  corpus="$run_dir/$target/corpus"
  mkdir -p "$corpus"
  if [ -d "$root/tests/fuzz/corpus/$target" ]; then cp -r "$root/tests/fuzz/corpus/$target/." "$corpus/"; fi
  log="$run_dir/$target/log"
  status=0
  (cd "$run_dir/$target" && "$build/tests/fuzz/$target" -max_total_time="$seconds" \
    -print_final_stats=1 "$corpus" >"$log" 2>&1) || status=$?
  runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' | tail -1 || true)
  findings=$(find "$run_dir/$target" -maxdepth 1 -name 'crash-*' -o -maxdepth 1 -name 'leak-*' -o -maxdepth 1 \
    -name 'timeout-*' -o -maxdepth 1 -name 'oom-*' | wc -l)
  if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
    failed=1
    echo "$target: FINDING after ${runs:-?} executions (exit $status, $findings saved input(s)); log: $log"
  else
    echo "$target: clean, ${runs:-?} executions in ${seconds} s"
  fi
done
exit "$failed"
