#!/bin/sh
# Runs reelsmith's fuzz targets for SECONDS (default 600) each, both at once, in BUILD
# (default: build-fuzz-reel). Usage: tests/reelsmith/fuzz/run.sh [SECONDS]
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../../../build-fuzz-reel}
"$here/../../harness/fuzz/run-targets.sh" "$build" reelsmith_fuzz_targets "${1:-600}" <<TARGETS
reelsmith_request_fuzz $here/corpus/reelsmith_request_fuzz -dict=$here/request.dict
reelsmith_publish_fuzz $here/corpus/reelsmith_publish_fuzz
TARGETS
