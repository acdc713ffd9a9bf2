#!/usr/bin/env bash
# photolib import against what a user would script instead, in the same run on the same
# files: N 12-MP camera JPEGs and N/10 HEICs (PHOTOLIB_BENCH_COUNT, default 200; 2000 for
# the full figure), on 2 cores (taskset) and on every core this process may use.
#   ours:        photolib import --quiet FOLDER into a new library
#   copy+hash:   xargs -P sha256sum and cp into a folder (the same work as an import, but
#                the copies may still sit in the page cache when it ends)
#   +sync:       the same with each copy flushed to the disk (sync -d), as the import does
#   +thumbnail:  the same plus vipsthumbnail -s 320 of each file (what a user adds to get
#                previews; photolib's import makes none yet)
#   before:      another photolib build (PHOTOLIB_BENCH_BEFORE names its binary), to compare
#                a change with what it changes, in the same run
# Prints the best of BENCH_RUNS runs (default 3), the ratios (photolib's time over the
# other's, in parentheses), and peak memory.
set -euo pipefail
photolib=${BENCH_BIN:?BENCH_BIN must name the bin folder}/photolib
count=${PHOTOLIB_BENCH_COUNT:-200}
heics=${PHOTOLIB_BENCH_HEICS:-$((count / 10))}
runs=${BENCH_RUNS:-3}
scratch=$(mktemp -d /tmp/photolib-bench-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
all=$(nproc)
# shellcheck source=bench/photolib/common.sh
source "$(dirname "$0")/common.sh"

# One 12-MP picture of smooth noise (compresses like a photo: about 3.7 MB as JPEG), then
# copies that differ in their last bytes, so every file has its own SHA-256: after the
# JPEG's end marker, and as a trailing "free" box of the HEIC.
noise_photo "$scratch" 4000 3000 'base.jpg[Q=90]' 'base.heic[Q=50]'
mkdir "$scratch/photos"
for i in $(seq "$count"); do
  name=$(printf 'IMG_%05d' "$i")
  cp "$scratch/base.jpg" "$scratch/photos/$name.JPG"
  printf 'photo %s' "$i" >>"$scratch/photos/$name.JPG"
done
for i in $(seq "$heics"); do
  name=$(printf 'IMG_H%04d' "$i")
  cp "$scratch/base.heic" "$scratch/photos/$name.HEIC"
  printf '\0\0\0\020free%08d' "$i" >>"$scratch/photos/$name.HEIC"
done
files=$((count + heics))
bytes=$(du -sb "$scratch/photos" | cut -f1)

# Peak resident memory in KiB of one run of a shell command line (its largest process).
peak_kib() {
  bash -c "$2"
  /usr/bin/time -v -o "$scratch/time.txt" bash -c "$1" >/dev/null 2>&1
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$scratch/time.txt"
}

rate() { awk -v n="$files" -v ms="$1" 'BEGIN { printf "%.0f", n * 1000 / ms }'; }

fresh="rm -rf '$scratch/library' '$scratch/copies' '$scratch/thumbs'; mkdir '$scratch/copies' '$scratch/thumbs'"
cat "$scratch"/photos/* >/dev/null  # page cache warm for every side

printf 'photolib import of %d files (%d JPEG 12 MP, %d HEIC 12 MP, %d MB); best of %d\n' \
  "$files" "$count" "$heics" "$((bytes / 1000000))" "$runs"
for cores in 2 "$all"; do
  pin="taskset -c 0-$((cores - 1))"
  ours="$pin '$photolib' --library '$scratch/library' import --quiet '$scratch/photos' >/dev/null"
  xp="find '$scratch/photos' -type f -print0 | $pin xargs -0 -n 16 -P $cores"
  copyhash="$xp sh -c 'sha256sum \"\$@\" >/dev/null; cp \"\$@\" $scratch/copies/' _"
  synced="$xp sh -c 'sha256sum \"\$@\" >/dev/null; cp \"\$@\" $scratch/copies/; for f; do sync -d \"$scratch/copies/\${f##*/}\"; done' _"
  thumbs="$xp sh -c 'sha256sum \"\$@\" >/dev/null; cp \"\$@\" $scratch/copies/; vipsthumbnail -s 320 -o $scratch/thumbs/%s.jpg \"\$@\"' _"
  t_ours=$(best_ms "$ours" "$fresh")
  t_copy=$(best_ms "$copyhash" "$fresh")
  t_sync=$(best_ms "$synced" "$fresh")
  t_thumb=$(best_ms "$thumbs" "$fresh")
  printf '%2d cores  photolib %6d ms (%4d files/s)   copy+hash %6d ms (%s)   +sync %6d ms (%s)   +thumbnail %6d ms (%s)\n' \
    "$cores" "$t_ours" "$(rate "$t_ours")" "$t_copy" "$(ratio "$t_ours" "$t_copy")" \
    "$t_sync" "$(ratio "$t_ours" "$t_sync")" "$t_thumb" "$(ratio "$t_ours" "$t_thumb")"
  if [ -n "${PHOTOLIB_BENCH_BEFORE:-}" ]; then
    before="$pin '$PHOTOLIB_BENCH_BEFORE' --library '$scratch/library' import --quiet '$scratch/photos' >/dev/null"
    t_before=$(best_ms "$before" "$fresh")
    t_again=$(best_ms "$ours" "$fresh")  # once more, after it, for the machine's drift
    printf '          before   %6d ms, photolib again %6d ms (%s of before, best of both)\n' \
      "$t_before" "$t_again" "$(ratio "$((t_ours < t_again ? t_ours : t_again))" "$t_before")"
  fi
done
printf 'peak memory of the import (all cores) %s KiB; vipsthumbnail of 16 files %s KiB\n' \
  "$(peak_kib "'$photolib' --library '$scratch/library' import --quiet '$scratch/photos'" "$fresh")" \
  "$(peak_kib "vipsthumbnail -s 320 -o $scratch/thumbs/%s.jpg $(find "$scratch/photos" -type f | head -16 | tr '\n' ' ')" true)"
"$photolib" --library "$scratch/library" list | wc -l | grep -qx "$files" ||
  { echo "photolib did not import every file" >&2; exit 1; }
# A second import of the same folder: every file a duplicate, nothing copied.
t_again=$(best_ms "'$photolib' --library '$scratch/library' import --quiet '$scratch/photos' >/dev/null" true)
printf 'import again (all %d files duplicates) %d ms\n' "$files" "$t_again"
bash "$(dirname "$0")/reimport.sh"
