#!/bin/sh
# Runs shelfscan's fuzz targets for SECONDS (default 600) each, at once, in BUILD
# (default: build-fuzz). Usage: tests/shelfscan/fuzz/run.sh [SECONDS]
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../../../build-fuzz}
"$here/../../harness/fuzz/run-targets.sh" "$build" shelfscan_fuzz_targets "${1:-600}" <<TARGETS
shelfscan_rules_fuzz $here/corpus/shelfscan_rules_fuzz
shelfscan_dispatch_fuzz $here/corpus/shelfscan_dispatch_fuzz
shelfscan_list_line_fuzz $here/corpus/shelfscan_list_line_fuzz
TARGETS
