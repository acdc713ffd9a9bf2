#!/bin/sh
# Kills drivewarden at random moments, RUNS times per command (default 1000), and checks
# every state it leaves; then does the same to reelsmith renders and photolib imports, which
# take seconds rather than milliseconds a run: they get RUNS/20 runs per scenario, at least
# 10. Usage: tests/crash/run.sh [RUNS] [SEED]; BUILD names the build folder (default: build).
# Exit status 1 when any program left a broken state.
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$here/build}
runs=${1:-1000}
slow_runs=$((runs / 20))
[ "$slow_runs" -ge 10 ] || slow_runs=10
cmake --build "$build" --target drivewarden drivewarden_crash reelsmith photolib name_swap \
  >/dev/null ||
  exit 1
status=0
"$build/bin/drivewarden_crash" "$runs" ${2:+"$2"} || status=1
"$here/tests/crash/reelsmith_crash.sh" "$build/bin" "$slow_runs" ${2:+"$2"} || status=1
"$here/tests/crash/photolib_crash.sh" "$build/bin" "$slow_runs" ${2:+"$2"} || status=1
exit $status
