#!/bin/sh
# Kills drivewarden at random moments, RUNS times per command (default 1000), and checks
# every state it leaves. Usage: tests/crash/run.sh [RUNS] [SEED]; BUILD names the build
# folder (default: build).
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$here/build}
cmake --build "$build" --target drivewarden drivewarden_crash >/dev/null
exec "$build/bin/drivewarden_crash" "${1:-1000}" ${2:+"$2"}
