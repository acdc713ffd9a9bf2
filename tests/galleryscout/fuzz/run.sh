#!/bin/sh
# Builds galleryscout's line fuzz target with clang and runs it for SECONDS (default 600)
# from the committed corpus, with the request dictionary. New inputs go to a scratch
# corpus under BUILD (default: build-fuzz-gallery); a crash, leak or hang leaves its input
# there and makes the script fail. Usage: tests/galleryscout/fuzz/run.sh [SECONDS]
set -e
root=$(cd "$(dirname "$0")/../../.." && pwd)
here=$root/tests/galleryscout/fuzz
build=${BUILD:-$root/build-fuzz-gallery}
seconds=${1:-600}
target=galleryscout_line_fuzz

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DFUZZ=ON >/dev/null
cmake --build "$build" --target "$target"

work="$build/fuzz-work/$target"
mkdir -p "$work/corpus"
status=0
(cd "$work" && "$build/bin/$target" -max_total_time="$seconds" -timeout=10 -max_len=8192 \
   -dict="$here/requests.dict" -print_final_stats=1 corpus "$here/corpus" >log 2>&1) || status=1
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
if [ "$status" -ne 0 ] || grep -q "^==.*ERROR\|^SUMMARY\|crash-\|leak-\|timeout-" "$work/log"; then
  echo "$target: FAILED after $runs runs, see $work/log"
  exit 1
fi
echo "$target: $runs runs, no crash, leak or hang"
