#!/usr/bin/env bash
# Peak memory and time of galleryscout on hostile request lines: 100 MB lines, deep nesting,
# invalid UTF-8 and a million verified import items. Each run also sends "{}" afterwards, to
# show that the service went on. Usage: hostile.sh GALLERYSCOUT DATA_HOME SCRATCH
set -euo pipefail
program=$1 home=$2 scratch=$3

repeat() { head -c "$2" /dev/zero | tr '\0' "$1"; }

make_inputs() {
  { printf '{"command":"search","query":"'; repeat x 100000000; printf '"}\n{}\n'; } >"$scratch/long-string"
  { repeat a 100000000; printf '\n{}\n'; } >"$scratch/long-garbage"
  { printf '{"command":"status","pad":['; repeat 1 30000000 | sed 's/1/1,/g'; printf '1]}\n{}\n'; } >"$scratch/long-array"
  { printf '{"command":"status","a":'; repeat '[' 100000; repeat ']' 100000; printf '}\n'; repeat '[' 100000
    printf '\n{}\n'; } >"$scratch/deep"
  { head -c 100000000 /dev/urandom; printf '\n{}\n'; } >"$scratch/random-bytes"
  { printf '{"command":"match-verified-album","items":['
    awk 'BEGIN { for (i = 0; i < 1000000; i++) printf "%s{\"id\":%d,\"files\":[{\"name\":\"IMG_%d.JPG\",\"sha256\":\"%064d\"}]}", (i ? "," : ""), i, i, i }'
    printf ']}\n{}\n'; } >"$scratch/million-items"
}

make_inputs
printf '%-14s %10s %12s %8s  %s\n' input "bytes" "peak KiB" seconds "last reply"
for input in long-string long-garbage long-array deep random-bytes million-items; do
  /usr/bin/time -f '%M %e' -o "$scratch/time" env XDG_DATA_HOME="$home" "$program" <"$scratch/$input" >"$scratch/out"
  read -r peak seconds <"$scratch/time"
  printf '%-14s %10s %12s %8s  %s\n' "$input" "$(stat -c %s "$scratch/$input")" "$peak" "$seconds" "$(tail -n 1 "$scratch/out")"
  rm -f "$scratch/$input"
done
