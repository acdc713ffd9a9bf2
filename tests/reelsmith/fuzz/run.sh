#!/bin/sh
# Builds reelsmith's fuzz targets with clang and runs each of them for SECONDS (default
# 600), both at once, starting from the committed corpus. New inputs go to a scratch corpus
# under BUILD (default: build-fuzz-reel); a crash, leak or hang leaves its input there and
# makes the script fail. Usage: tests/reelsmith/fuzz/run.sh [SECONDS]
set -e
root=$(cd "$(dirname "$0")/../../.." && pwd)
here=$root/tests/reelsmith/fuzz
build=${BUILD:-$root/build-fuzz-reel}
seconds=${1:-600}
targets="reelsmith_request_fuzz reelsmith_publish_fuzz"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DFUZZ=ON >/dev/null
cmake --build "$build" --target reelsmith_fuzz_targets

pids=""
for target in $targets; do
  work="$build/fuzz-work/$target"
  mkdir -p "$work/corpus"
  dict=""
  [ "$target" = reelsmith_request_fuzz ] && dict="-dict=$here/request.dict"
  (cd "$work" && "$build/bin/$target" -max_total_time="$seconds" -timeout=10 $dict \
     -print_final_stats=1 corpus "$here/corpus/$target" >log 2>&1) &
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
