#!/bin/sh
# Runs drivewarden's fuzz targets for SECONDS (default 600) each, at once, in BUILD
# (default: build-fuzz). Usage: tests/drivewarden/fuzz/run.sh [SECONDS]
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../../../build-fuzz}
"$here/../../harness/fuzz/run-targets.sh" "$build" drivewarden_fuzz_targets "${1:-600}" <<TARGETS
drivewarden_rules_fuzz $here/corpus/drivewarden_rules_fuzz
drivewarden_dispatch_fuzz $here/corpus/drivewarden_dispatch_fuzz
TARGETS
