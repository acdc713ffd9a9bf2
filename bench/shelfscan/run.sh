#!/usr/bin/env bash
# shelfscan against what a user would run instead, in the same run on the same files:
# find for listing a folder of 100,000 entries, cat for streaming a 25 MiB photo into a pipe.
# Prints the best of several runs, the ratio, and each tool's peak memory.
set -euo pipefail
shelfscan=${BENCH_BIN:?BENCH_BIN must name the bin folder}/shelfscan
runs=${BENCH_RUNS:-7}
scratch=$(mktemp -d /tmp/shelfscan-bench-XXXXXX)
trap 'rm -rf "$scratch"' EXIT

# Milliseconds of the fastest of $runs runs of a shell command line.
best_ms() {
  local best=
  for _ in $(seq "$runs"); do
    local start end took
    start=$(date +%s%N)
    bash -c "$1"
    end=$(date +%s%N)
    took=$(( (end - start) / 1000 ))
    if [ -z "$best" ] || [ "$took" -lt "$best" ]; then best=$took; fi
  done
  awk -v us="$best" 'BEGIN { printf "%.1f", us / 1000 }'
}

# Peak resident memory in KiB of one run of a program, started directly (not via a shell).
peak_kib() {
  /usr/bin/time -v -o "$scratch/time.txt" "$@" >/dev/null 2>&1
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$scratch/time.txt"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

report() {  # name, ours ms, theirs ms, other tool, ours KiB, theirs KiB
  printf '%-8s shelfscan %8s ms   %-5s %8s ms   ratio %s   peak memory %s KiB vs %s KiB\n' \
    "$1" "$2" "$4" "$3" "$(ratio "$2" "$3")" "$5" "$6"
}

mkdir "$scratch/many"
(cd "$scratch/many" && seq -f 'IMG_%06g.jpg' 1 100000 | xargs touch)
head -c 26214400 /dev/urandom >"$scratch/photo.jpg"
mtime=$(stat -c %Y "$scratch/photo.jpg")000

list_ours="'$shelfscan' list '$scratch/many' >/dev/null"
list_find="find '$scratch/many' -mindepth 1 -maxdepth 1 -printf '%y %s %T@\n' >/dev/null"
# One stream takes a few milliseconds, so each timed run streams the photo 20 times.
repeat='for i in $(seq 20); do'
read_ours="$repeat '$shelfscan' read '$scratch' 26214400 $mtime photo.jpg 2>/dev/null | cat >/dev/null; done"
read_cat="$repeat cat '$scratch/photo.jpg' | cat >/dev/null; done"

mkdir "$scratch/few"
(cd "$scratch/few" && seq -f 'IMG_%06g.jpg' 1 1000 | xargs touch)
printf x >"$scratch/tiny.jpg"

# The streamed copy must be exact, or the timings mean nothing.
"$shelfscan" read "$scratch" 26214400 "$mtime" photo.jpg 2>/dev/null | cmp -s - "$scratch/photo.jpg" ||
  { echo "shelfscan read did not reproduce the photo" >&2; exit 1; }

# Warm the page cache and the directory cache for both sides.
bash -c "$list_find"; bash -c "$list_ours"; bash -c "$read_cat"; bash -c "$read_ours"

report list "$(best_ms "$list_ours")" "$(best_ms "$list_find")" find \
  "$(peak_kib "$shelfscan" list "$scratch/many")" \
  "$(peak_kib find "$scratch/many" -mindepth 1 -maxdepth 1 -printf '%y %s %T@\n')"
report "read x20" "$(best_ms "$read_ours")" "$(best_ms "$read_cat")" cat \
  "$(peak_kib "$shelfscan" read "$scratch" 26214400 "$mtime" photo.jpg)" \
  "$(peak_kib cat "$scratch/photo.jpg")"

# Flat memory: the same peak for a folder of 1,000 entries and a 1-byte photo.
printf 'flat     list of 1,000 entries %s KiB, read of 1 byte %s KiB\n' \
  "$(peak_kib "$shelfscan" list "$scratch/few")" \
  "$(peak_kib "$shelfscan" read "$scratch" 1 0 tiny.jpg)"
