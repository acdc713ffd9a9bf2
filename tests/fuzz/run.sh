#!/bin/sh
# Runs drivewarden's and shelfscan's fuzz targets for SECONDS (default 600) each, all at
# once, in BUILD (default: build-fuzz). Usage: tests/fuzz/run.sh [SECONDS]
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../../build-fuzz}
"$here/run-targets.sh" "$build" fuzz_targets "${1:-600}" <<TARGETS
drivewarden_rules_fuzz $here/corpus/drivewarden_rules_fuzz
drivewarden_dispatch_fuzz $here/corpus/drivewarden_dispatch_fuzz
shelfscan_rules_fuzz $here/corpus/shelfscan_rules_fuzz
shelfscan_dispatch_fuzz $here/corpus/shelfscan_dispatch_fuzz
shelfscan_list_line_fuzz $here/corpus/shelfscan_list_line_fuzz
TARGETS
