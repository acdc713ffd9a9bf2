#!/bin/sh
# The one fuzz runner: builds fuzz targets with clang in BUILD and runs them all at once for
# SECONDS each. Standard input names them, one per line:
#   TARGET SEEDS [LIBFUZZER FLAGS...]
# SEEDS is one folder or several joined by ':' (a corpus and its regressions). Each target
# runs in libFuzzer's fork mode, so that a finding is kept and fuzzing goes on. New inputs
# go to a scratch corpus under BUILD/fuzz-work/TARGET; every crash, leak, hang or memory
# blow-up leaves its input there and makes the script fail.
# Usage: tests/harness/fuzz/run-targets.sh BUILD CMAKE_TARGET SECONDS < targets
set -e
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$1
seconds=$3

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DFUZZ=ON >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target "$2"

pids=""
targets=""
while read -r target seeds flags; do
  [ -n "$target" ] || continue
  targets="$targets $target"
  work="$build/fuzz-work/$target"
  mkdir -p "$work/corpus" "$work/earlier"
  # Findings of an earlier run are kept aside, not counted again.
  find "$work" -maxdepth 1 -type f -regex '.*/\(crash\|leak\|timeout\|oom\)-.*' \
    -exec mv {} "$work/earlier/" \;
  dirs=$(echo "$seeds" | tr ':' ' ')
  # shellcheck disable=SC2086 # the flags and folders are words of their own
  (cd "$work" && "$build/bin/$target" -fork=1 -ignore_crashes=1 -max_total_time="$seconds" \
     -timeout=10 $flags corpus $dirs >log 2>&1) &
  pids="$pids $!"
done

status=0
for pid in $pids; do wait "$pid" || status=1; done
for target in $targets; do
  work="$build/fuzz-work/$target"
  runs=$(sed -n 's/^#\([0-9]*\): cov.*/\1/p' "$work/log" | tail -n 1)
  findings=$(ls "$work" | grep -c '^\(crash\|leak\|timeout\|oom\)-' || true)
  if [ "$findings" -gt 0 ]; then
    echo "$target: $findings findings in $runs runs, inputs in $work"
    status=1
  else
    echo "$target: $runs runs, no crash, leak or hang"
  fi
done
exit $status
