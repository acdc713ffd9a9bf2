#!/usr/bin/env bash
# drivewarden against what a user would run instead, in the same run on the same input:
# `dd bs=64k conv=fsync` writing the same bytes from standard input. `stage` writes a new
# file, `append` adds to an existing ledger (dd with oflag=append). Prints the best of
# several runs as throughput, the ratio to dd, and peak memory for a large and a tiny
# input, which should be the same.
# BENCH_SIZE_MIB (default 1024) and BENCH_RUNS (default 3) shorten a trial run.
set -euo pipefail
drivewarden=${BENCH_BIN:?BENCH_BIN must name the bin folder}/drivewarden
size_mib=${BENCH_SIZE_MIB:-1024}
runs=${BENCH_RUNS:-3}
scratch=$(mktemp -d "${BENCH_SCRATCH:-/tmp}/drivewarden-bench-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

input=$scratch/input
drive=$scratch/drive
mkdir "$drive"
head -c "$((size_mib * 1048576))" /dev/urandom >"$input"
printf x >"$scratch/tiny"
read -r dev ino < <(stat -c '%d %i' "$drive")

now_ns() { date +%s%N; }

# Nanoseconds of one run of the command line in $1, after `prepare` in $2.
timed_ns() {
  bash -c "$2"
  local start end
  start=$(now_ns)
  bash -c "$1"
  end=$(now_ns)
  echo $((end - start))
}

# The fastest of $runs runs of each of two command lines, as "ours theirs" in MiB/s. The
# runs alternate, so that both see the disk in the same states.
best_pair_mibs() {  # ours, theirs, prepare
  local best_ours= best_theirs= took
  for _ in $(seq "$runs"); do
    took=$(timed_ns "$1" "$3")
    if [ -z "$best_ours" ] || [ "$took" -lt "$best_ours" ]; then best_ours=$took; fi
    took=$(timed_ns "$2" "$3")
    if [ -z "$best_theirs" ] || [ "$took" -lt "$best_theirs" ]; then best_theirs=$took; fi
  done
  awk -v a="$best_ours" -v b="$best_theirs" -v mib="$size_mib" \
    'BEGIN { printf "%.0f %.0f\n", mib / (a / 1e9), mib / (b / 1e9) }'
}

# Peak resident memory in KiB of one run, started directly (not via a shell).
peak_kib() {  # input file, program and words...
  local in=$1
  shift
  /usr/bin/time -v -o "$scratch/time.txt" "$@" <"$in" >/dev/null 2>&1
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$scratch/time.txt"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

stage="'$drivewarden' stage '$drive' $dev $ino stage <'$input' >/dev/null"
stage_dd="dd of='$drive/copy' bs=64k conv=fsync status=none <'$input'"
clear_stage="rm -f '$drive/stage' '$drive/copy'"
append="'$drivewarden' append '$drive' $dev $ino ledger <'$input' >/dev/null"
append_dd="dd of='$drive/dd-ledger' bs=64k oflag=append conv=notrunc,fsync status=none <'$input'"
# Each append lands on a ledger that already holds one record.
fresh_ledgers="rm -f '$drive/ledger' '$drive/dd-ledger'; printf 'first\n' >'$drive/ledger'; printf 'first\n' >'$drive/dd-ledger'; sync"

# The written copies must be exact, or the timings mean nothing.
bash -c "$clear_stage; $stage; $stage_dd"
cmp -s "$input" "$drive/stage" || { echo "drivewarden stage did not reproduce the input" >&2; exit 1; }
bash -c "$fresh_ledgers; $append; $append_dd"
cmp -s "$drive/ledger" "$drive/dd-ledger" || { echo "drivewarden append differs from dd" >&2; exit 1; }

report() {  # name, ours MiB/s, dd MiB/s
  printf '%-7s %s MiB: drivewarden %6s MiB/s   dd %6s MiB/s   ratio %s\n' \
    "$1" "$size_mib" "$2" "$3" "$(ratio "$2" "$3")"
}
read -r ours theirs < <(best_pair_mibs "$stage" "$stage_dd" "$clear_stage")
report stage "$ours" "$theirs"
read -r ours theirs < <(best_pair_mibs "$append" "$append_dd" "$fresh_ledgers")
report append "$ours" "$theirs"

# Flat memory: the peak is the same for 1 MiB and for the whole input (a 1-byte input
# touches less of the one copy buffer).
peak_stage() {  # input file
  bash -c "$clear_stage"
  peak_kib "$1" "$drivewarden" stage "$drive" "$dev" "$ino" stage
}
head -c 1048576 "$input" >"$scratch/one-mib"
big=$(peak_stage "$input")
small=$(peak_stage "$scratch/one-mib")
tiny=$(peak_stage "$scratch/tiny")
bash -c "$clear_stage"
dd_peak=$(peak_kib "$input" dd of="$drive/copy" bs=64k conv=fsync status=none)
printf 'peak memory: drivewarden stage %s KiB for %s MiB, %s KiB for 1 MiB, %s KiB for 1 byte; dd %s KiB\n' \
  "$big" "$size_mib" "$small" "$tiny" "$dd_peak"
