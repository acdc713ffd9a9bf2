#!/bin/sh
# Runs the media fuzz targets for SECONDS (default 600) each, at once, from the committed
# corpus and regressions, in BUILD (default: build-fuzz-media). Decoders hold memory in
# proportion to the size a header declares: past the limit that is reported as a finding
# rather than taking the machine down. Usage: tests/media/fuzz/run.sh [SECONDS]
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../../../build-fuzz-media}
"$here/../../harness/fuzz/run-targets.sh" "$build" media_fuzz_targets "${1:-600}" <<TARGETS
media_photo_fuzz $here/corpus/media_photo_fuzz:$here/regressions/media_photo_fuzz -rss_limit_mb=2048
media_soundtrack_fuzz $here/corpus/media_soundtrack_fuzz -rss_limit_mb=2048
TARGETS
