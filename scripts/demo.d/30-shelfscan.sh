#!/usr/bin/env bash
# shelfscan as the host uses it: list a selected folder, then stream one reviewed photo
# into a file, passing back the size from its list line, and compare the digests.
set -euo pipefail
source "$(dirname "$0")/lib.sh.inc"

section "shelfscan: a selected folder with a folder below it, a hidden file and a link"
show mkdir -p "shelf/2024 trip"
show vips gaussnoise shelf/IMG_0001.jpg 640 480
show vips gaussnoise "shelf/2024 trip/beach.jpg" 320 240
show_sh "printf 'a note' >shelf/.notes"
show ln -s IMG_0001.jpg shelf/latest.jpg

section "shelfscan: list the selected folder and one folder below it"
show shelfscan list shelf
show shelfscan list shelf "2024 trip"

# Names travel as hex so that any byte survives; decode them for reading.
printf '\nthe same listing, names decoded:'
show_sh 'shelfscan list shelf | while IFS=$'\''\t'\'' read -r kind name size mtime online; do
  printf "  %s  %-14s %8s bytes  mtime %s ms  online-only %s\n" \
    "$kind" "$(printf "$(sed "s/../\\\\x&/g" <<<"$name")")" "$size" "$mtime" "$online"
done'

section "shelfscan: stream one photo with the size and time from its list line"
keep_sh "printf IMG_0001.jpg | od -An -tx1 | tr -d ' \\n'"
hex_name=$out
keep_sh "shelfscan list shelf | awk -F'\\t' -v n=$hex_name '\$2 == n { print \$3, \$4 }'"
read -r size mtime <<<"$out"
show_sh "shelfscan read shelf $size $mtime IMG_0001.jpg >copy.jpg"
show sha256sum shelf/IMG_0001.jpg copy.jpg
show cmp shelf/IMG_0001.jpg copy.jpg
echo "(no output from cmp: the copy is exact)"

section "shelfscan: a photo that changed since the review is refused"
refused_sh 2 "shelfscan read shelf $((size - 1)) $mtime IMG_0001.jpg >/dev/null"
