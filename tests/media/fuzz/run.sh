#!/bin/sh
# Builds the media fuzz targets with clang and runs both for SECONDS (default 600) at
# once, starting from the committed corpus and regressions. Each runs in libFuzzer's fork
# mode, so that a finding is kept and fuzzing goes on rather than stopping at the first.
# New inputs go to a scratch corpus under BUILD (default: build-fuzz-media); every crash,
# leak, hang or memory blow-up leaves its input there and makes the script fail.
# Usage: tests/media/fuzz/run.sh [SECONDS]
set -e
root=$(cd "$(dirname "$0")/../../.." && pwd)
here=$root/tests/media/fuzz
build=${BUILD:-$root/build-fuzz-media}
seconds=${1:-600}
targets="media_photo_fuzz media_soundtrack_fuzz"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DFUZZ=ON >/dev/null
cmake --build "$build" --target media_fuzz_targets

pids=""
for target in $targets; do
  work="$build/fuzz-work/$target"
  mkdir -p "$work/corpus"
  seeds="$here/corpus/$target"
  [ -d "$here/regressions/$target" ] && seeds="$seeds $here/regressions/$target"
  # Decoders hold memory in proportion to the size a header declares: past the limit
  # that is reported as a finding rather than taking the machine down.
  # Findings of an earlier run are kept aside, not counted again.
  mkdir -p "$work/earlier"
  find "$work" -maxdepth 1 -type f -regex '.*/\(crash\|leak\|timeout\|oom\)-.*' \
    -exec mv {} "$work/earlier/" \;
  (cd "$work" && "$build/bin/$target" -fork=1 -ignore_crashes=1 -max_total_time="$seconds" \
     -timeout=10 -rss_limit_mb=2048 corpus $seeds >log 2>&1) &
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
