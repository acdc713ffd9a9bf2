#!/usr/bin/env bash
# photolib's re-import against sha256sum over the same files, both pinned to the same cores
# (taskset), in one run: PHOTOLIB_REIMPORT_COUNT 1-MP camera JPEGs (default 1000) imported
# once, then
#   again:   the same tree, every file a duplicate, against sha256sum of every file
#            (limit 1.5x);
#   10% new: the tree with a tenth more new photos, against importing only the new photos
#            into the same library plus sha256sum of the others (limit 1.0x).
# PHOTOLIB_BENCH_BEFORE (as for run.sh) names another photolib build, whose first import and re-import are timed
# in the same run, alternately with this one's, for a before-and-after figure.
set -euo pipefail
photolib=${BENCH_BIN:?BENCH_BIN must name the bin folder}/photolib
before=${PHOTOLIB_BENCH_BEFORE:-}
count=${PHOTOLIB_REIMPORT_COUNT:-1000}
fresh_count=$((count / 10))
runs=${BENCH_RUNS:-3}
cores=${PHOTOLIB_REIMPORT_CORES:-4}
pin="taskset -c 0-$((cores - 1))"
scratch=$(mktemp -d /tmp/photolib-reimport-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
# shellcheck source=bench/photolib/common.sh
source "$(dirname "$0")/common.sh"

# One 1-MP picture of smooth noise, then copies that differ after the JPEG's end marker, so
# every file has its own SHA-256.
noise_photo "$scratch" 1000 1000 'base.jpg[Q=90]'
mkdir -p "$scratch/photos/100CANON" "$scratch/new" "$scratch/mixed"
for i in $(seq "$count"); do
  f=$(printf '%s/photos/100CANON/IMG_%05d.JPG' "$scratch" "$i")
  cp "$scratch/base.jpg" "$f"
  printf 'photo %s' "$i" >>"$f"
done
for i in $(seq "$fresh_count"); do
  f=$(printf '%s/new/IMG_N%04d.JPG' "$scratch" "$i")
  cp "$scratch/base.jpg" "$f"
  printf 'new photo %s' "$i" >>"$f"
done
# The card again with the new photos on it: links, so no byte is stored twice.
cp -al "$scratch/photos/100CANON" "$scratch/mixed/100CANON"
cp -al "$scratch/new/." "$scratch/mixed/100CANON/"
bytes=$(du -sb "$scratch/photos" | cut -f1)
cat "$scratch"/photos/100CANON/* "$scratch"/new/* >/dev/null  # page cache warm for every side

import() { echo "$pin '$1' --library '$2' import --quiet '$3'"; }
hash_all="find '$scratch/photos' -type f -print0 | $pin xargs -0 -n 64 -P $cores sha256sum"
fresh_lib="rm -rf '$scratch/lib'"
copy_base="rm -rf '$scratch/lib' && cp -a '$scratch/base-lib' '$scratch/lib'"

printf 'photolib re-import of %d 1-MP JPEGs (%d MB) on %d cores; best of %d\n' \
  "$count" "$((bytes / 1000000))" "$cores" "$runs"
if [ -n "$before" ]; then
  # Alternately, so the machine's moments fall on both alike.
  t_first='' t_first_before=''
  for _ in $(seq "$runs"); do
    mine=$(runs=1 best_ms "$(import "$photolib" "$scratch/lib" "$scratch/photos")" "$fresh_lib")
    theirs=$(runs=1 best_ms "$(import "$before" "$scratch/lib" "$scratch/photos")" "$fresh_lib")
    if [ -z "$t_first" ] || [ "$mine" -lt "$t_first" ]; then t_first=$mine; fi
    if [ -z "$t_first_before" ] || [ "$theirs" -lt "$t_first_before" ]; then
      t_first_before=$theirs
    fi
  done
  printf 'first import         photolib %6d ms   before %6d ms (%s)\n' \
    "$t_first" "$t_first_before" "$(ratio "$t_first" "$t_first_before")"
  # The before build's catalog for its own re-import.
  rm -rf "$scratch/lib-before"
  bash -c "$(import "$before" "$scratch/lib-before" "$scratch/photos")" >/dev/null
else
  t_first=$(best_ms "$(import "$photolib" "$scratch/lib" "$scratch/photos")" "$fresh_lib")
  printf 'first import         photolib %6d ms\n' "$t_first"
fi
rm -rf "${scratch:?}/lib" "${scratch:?}/base-lib"
bash -c "$(import "$photolib" "$scratch/base-lib" "$scratch/photos")" >/dev/null

t_again=$(best_ms "$(import "$photolib" "$scratch/base-lib" "$scratch/photos")" true)
t_hash=$(best_ms "$hash_all" true)
printf 'again, all duplicates photolib %6d ms   sha256sum %6d ms   ratio %s (limit 1.50)\n' \
  "$t_again" "$t_hash" "$(ratio "$t_again" "$t_hash")"
if [ -n "$before" ]; then
  t_again_before=$(best_ms "$(import "$before" "$scratch/lib-before" "$scratch/photos")" true)
  printf 'again, all duplicates before   %6d ms   (%s of before)\n' "$t_again_before" \
    "$(ratio "$t_again" "$t_again_before")"
fi

t_mixed=$(best_ms "$(import "$photolib" "$scratch/lib" "$scratch/mixed")" "$copy_base")
t_new=$(best_ms "$(import "$photolib" "$scratch/lib" "$scratch/new")" "$copy_base")
t_hash=$(best_ms "$hash_all" true)
printf '10%% new (%d)         photolib %6d ms   new ones alone %d ms + sha256sum %d ms = %d ms   ratio %s (limit 1.00)\n' \
  "$fresh_count" "$t_mixed" "$t_new" "$t_hash" "$((t_new + t_hash))" \
  "$(ratio "$t_mixed" "$((t_new + t_hash))")"
"$photolib" --library "$scratch/lib" list | wc -l | grep -qx "$((count + fresh_count))" ||
  { echo "photolib did not import every new file" >&2; exit 1; }
