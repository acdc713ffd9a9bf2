#!/bin/sh
# Runs the imaging fuzz targets for SECONDS (default 600) each, at once, from the committed
# corpus and regressions, in BUILD (default: build-fuzz-imaging). A picture over the limits
# that still takes memory shows as a finding past the memory limit.
# Usage: tests/imaging/fuzz/run.sh [SECONDS]
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../../../build-fuzz-imaging}
seeds=$here/corpus/ffmpeg_still_fuzz
[ ! -d "$here/regressions/ffmpeg_still_fuzz" ] || seeds="$seeds:$here/regressions/ffmpeg_still_fuzz"
"$here/../../harness/fuzz/run-targets.sh" "$build" imaging_fuzz_targets "${1:-600}" <<TARGETS
ffmpeg_still_fuzz $seeds -rss_limit_mb=2048 -max_len=65536
raw_decode_fuzz $here/corpus/raw_decode_fuzz -rss_limit_mb=2048 -max_len=262144
TARGETS
