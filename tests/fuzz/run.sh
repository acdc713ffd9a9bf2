#!/bin/sh
# Builds the fuzz targets with clang and runs each of them for SECONDS (default 600), all
# at once, starting from the committed corpus. New inputs go to a scratch corpus under
# BUILD (default: build-fuzz); a crash, leak or hang leaves its input there and makes the
# script fail. Usage: tests/fuzz/run.sh [SECONDS]
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build-fuzz}
seconds=${1:-600}
targets="drivewarden_rules_fuzz drivewarden_dispatch_fuzz shelfscan_rules_fuzz shelfscan_dispatch_fuzz
  shelfscan_list_line_fuzz"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DFUZZ=ON >/dev/null
cmake --build "$build" --target fuzz_targets

pids=""
for target in $targets; do
  work="$build/fuzz-work/$target"
  mkdir -p "$work/corpus"
  (cd "$work" && "$build/bin/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
     corpus "$root/tests/fuzz/corpus/$target" >log 2>&1) &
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
