#!/usr/bin/env bash
# galleryscout against sqlite3, vipsthumbnail and sha256sum on the same data.
# Needs BENCH_BIN (the build's bin folder). ASSETS overrides the library size (100000).
set -euo pipefail
bin=${BENCH_BIN:?BENCH_BIN must name the bin folder}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/galleryscout-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Photos with some structure, at the sizes phones take them.
vips gaussnoise "$scratch/noise.v" 6000 4000 --sigma 40
vips gaussblur "$scratch/noise.v" "$scratch/big.jpg[Q=90]" 2
vips thumbnail "$scratch/big.jpg" "$scratch/big.heic[Q=60]" 4032 --height 3024 --size both
rm -f "$scratch/noise.v"
# A 2 GiB video resource (sparse: the bytes are zeros, the reading is real).
truncate -s 2G "$scratch/long.mov"

"$bin/galleryscout_bench" "$bin" "$scratch" "$scratch/big.jpg" "$scratch/big.heic" \
  "$scratch/long.mov" "${ASSETS:-100000}"
bash "$(dirname "$0")/search.sh"
