#!/usr/bin/env bash
# shelfscan as the host uses it on a folder the user selected (one a cloud-sync service may
# keep): list it and a folder below it, then stream one reviewed photo, passing back the
# size and time from its list line; a photo whose size changed since is refused.
set -euo pipefail
source "$(dirname "$0")/lib.sh.inc"

section "shelfscan: a selected folder with a folder below it, a note and a link"
show mkdir -p "Cloud/Summer 2023"
show cp trip/IMG_0101.JPG Cloud/
show cp trip/IMG_0102.JPG trip/IMG_0103.HEIC "Cloud/Summer 2023/"
show_sh "echo 'pick the best ones' >Cloud/notes.txt"
show ln -s IMG_0101.JPG Cloud/latest.jpg

section "shelfscan: list the selected folder and the folder below it"
keep shelfscan list Cloud
listing=$out
show shelfscan list Cloud "Summer 2023"
echo "(kind, name in hex so that any byte survives, size, mtime in ms, online-only; decoded:)"
show_sh 'shelfscan list Cloud | while IFS=$'\''\t'\'' read -r kind name size mtime online; do
  printf "  %s  %-14b %8s bytes\n" "$kind" "$(sed "s/../\\\\x&/g" <<<"$name")" "$size"
done'

section "shelfscan: stream one photo with the size and time from its list line"
hex=$(printf IMG_0101.JPG | od -An -tx1 | tr -d ' \n')
read -r size mtime < <(awk -F'\t' -v n="$hex" '$2 == n { print $3, $4 }' <<<"$listing")
show_sh "shelfscan read Cloud $size $mtime IMG_0101.JPG >copy.jpg"
show cmp Cloud/IMG_0101.JPG copy.jpg
echo "(no output from cmp: the copy is exact)"

section "shelfscan: refused, because the photo changed since the review"
show_sh "echo 'an edit' >>Cloud/IMG_0101.JPG"
refused_sh 2 "shelfscan read Cloud $size $mtime IMG_0101.JPG >/dev/null"
