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

# MiB/s of the fastest of $runs runs; ours and theirs alternate so both see the same disk.
best_mibs() {  # command, prepare
  local best=
  for _ in $(seq "$runs"); do
    local took
    took=$(timed_ns "$1" "$2")
    if [ -z "$best" ] || [ "$took" -lt "$best" ]; then best=$took; fi
  done
  awk -v ns="$best" -v mib="$size_mib" 'BEGIN { printf "%.0f", mib / (ns / 1e9) }'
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
ours=$(best_mibs "$stage" "$clear_stage")
theirs=$(best_mibs "$stage_dd" "$clear_stage")
report stage "$ours" "$theirs"
ours=$(best_mibs "$append" "$fresh_ledgers")
theirs=$(best_mibs "$append_dd" "$fresh_ledgers")
report append "$ours" "$theirs"

bash -c "$clear_stage"
big=$(peak_kib "$input" "$drivewarden" stage "$drive" "$dev" "$ino" stage)
bash -c "$clear_stage"
tiny=$(peak_kib "$scratch/tiny" "$drivewarden" stage "$drive" "$dev" "$ino" stage)
dd_peak=$(peak_kib "$input" dd of="$drive/copy" bs=64k conv=fsync status=none)
printf 'peak memory: drivewarden stage %s KiB for %s MiB, %s KiB for 1 byte; dd %s KiB\n' \
  "$big" "$size_mib" "$tiny" "$dd_peak"
