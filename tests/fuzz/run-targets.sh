#!/bin/sh
# Builds fuzz targets with clang in BUILD and runs them all at once for SECONDS each, each
# from its committed corpus. Standard input names them, one per line:
#   TARGET CORPUS [LIBFUZZER FLAGS...]
# New inputs go to a scratch corpus under BUILD/fuzz-work/TARGET; a crash, leak or hang
# leaves its input there and makes the script fail.
# Usage: tests/fuzz/run-targets.sh BUILD CMAKE_TARGET SECONDS < targets
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
seconds=$3

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DFUZZ=ON >/dev/null
cmake --build "$build" --target "$2"

pids=""
targets=""
while read -r target corpus flags; do
  [ -n "$target" ] || continue
  targets="$targets $target"
  work="$build/fuzz-work/$target"
  mkdir -p "$work/corpus"
  # shellcheck disable=SC2086 # the flags are words of their own
  (cd "$work" && "$build/bin/$target" -max_total_time="$seconds" -timeout=10 $flags \
     -print_final_stats=1 corpus "$corpus" >log 2>&1) &
  pids="$pids $!"
done

status=0
for pid in $pids; do wait "$pid" || status=1; done
for target in $targets; do
  log="$build/fuzz-work/$target/log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  if grep -q "^==.*ERROR\|^SUMMARY\|crash-\|leak-\|timeout-" "$log"; then
    echo "$target: FAILED after $runs runs, see $log"
    status=1
  else
    echo "$target: $runs runs, no crash, leak or hang"
  fi
done
exit $status
