# shellcheck shell=bash
# What photolib's benchmarks share; sourced, with $runs set.

# Makes in folder $1 a picture of smooth noise, $2 by $3 pixels (compresses like a photo),
# saved under each further name (vips' save options in brackets).
noise_photo() {
  local folder=$1 width=$2 height=$3
  shift 3
  (
    cd "$folder" || exit
    vips gaussnoise noise.v $((width / 4)) $((height / 4)) --mean 128 --sigma 40
    vips resize noise.v big.v 4
    vips bandjoin "big.v big.v big.v" rgb.v
    vips cast rgb.v rgb8.v uchar
    for name; do vips copy rgb8.v "$name"; done
    rm -f ./*.v
  )
}

# Milliseconds of the fastest of $runs runs of a shell command line; $2 runs before each.
best_ms() {
  local best=
  for _ in $(seq "${runs:?}"); do
    bash -c "$2"
    local start end took
    start=$(date +%s%N)
    bash -c "$1" >/dev/null
    end=$(date +%s%N)
    took=$(((end - start) / 1000))
    if [ -z "$best" ] || [ "$took" -lt "$best" ]; then best=$took; fi
  done
  awk -v us="$best" 'BEGIN { printf "%.0f", us / 1000 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
