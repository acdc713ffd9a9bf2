#!/bin/sh
# Runs galleryscout's line fuzz target for SECONDS (default 600) with the request
# dictionary, in BUILD (default: build-fuzz-gallery). Usage: tests/galleryscout/fuzz/run.sh [SECONDS]
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../../../build-fuzz-gallery}
"$here/../../harness/fuzz/run-targets.sh" "$build" galleryscout_line_fuzz "${1:-600}" <<TARGETS
galleryscout_line_fuzz $here/corpus -max_len=8192 -dict=$here/requests.dict
TARGETS
