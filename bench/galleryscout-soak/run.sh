#!/usr/bin/env bash
# Soak: one galleryscout serving a long run of mixed requests (browsing, previews, bad lines,
# import checks) against a library of many assets; throughput and resident memory early and
# late in the run. Needs BENCH_BIN (the build's bin folder). ASSETS (10000) and REQUESTS
# (1000000) override the sizes. Then hostile request lines against the same library.
set -euo pipefail
bin=${BENCH_BIN:?BENCH_BIN must name the bin folder}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/galleryscout-soak.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# One small photo, stored once per asset: the library is about many assets, not big files.
vips gaussnoise "$scratch/noise.v" 64 48
vips copy "$scratch/noise.v" "$scratch/photo.jpg[Q=80]"
rm -f "$scratch/noise.v"
digest=$(sha256sum "$scratch/photo.jpg" | cut -d' ' -f1)

"$bin/galleryscout_soak" "$bin/galleryscout" "$scratch" "$scratch/photo.jpg" "$digest" \
  "${ASSETS:-10000}" "${REQUESTS:-1000000}"

echo "hostile request lines:"
bash "$(dirname "$0")/hostile.sh" "$bin/galleryscout" "$scratch" "$scratch"
