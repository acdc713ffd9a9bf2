#!/usr/bin/env bash
# shelfscan as the host uses it: list a selected folder, then stream one reviewed photo
# into a file, passing back the size from its list line, and compare the digests.
set -euo pipefail
source "$(dirname "$0")/lib.sh.inc"
shelfscan=$DEMO_BIN/shelfscan
shelf=$DEMO_SCRATCH/shelf

make_photo() {  # path width height
  vips gaussnoise "$1" "$2" "$3" 2>/dev/null || head -c $(($2 * $3)) /dev/urandom >"$1"
}
mkdir -p "$shelf/2024 trip"
make_photo "$shelf/IMG_0001.jpg" 640 480
make_photo "$shelf/2024 trip/beach.jpg" 320 240
printf 'a note' >"$shelf/.notes"
ln -s IMG_0001.jpg "$shelf/latest.jpg"

section "shelfscan: list the selected folder and one folder below it"
show "$shelfscan" list "$shelf"
show "$shelfscan" list "$shelf" "2024 trip"

# Names travel as hex so that any byte survives; decode them for reading.
printf '\nthe same listing, names decoded:\n'
"$shelfscan" list "$shelf" | while IFS=$'\t' read -r kind name size mtime online; do
  printf '  %s  %-14s %8s bytes  mtime %s ms  online-only %s\n' \
    "$kind" "$(printf "$(sed 's/../\\x&/g' <<<"$name")")" "$size" "$mtime" "$online"
done

section "shelfscan: stream one photo with the size and time from its list line"
hex_name=$(printf 'IMG_0001.jpg' | od -An -tx1 | tr -d ' \n')
read -r size mtime < <("$shelfscan" list "$shelf" | awk -F'\t' -v n="$hex_name" '$2 == n { print $3, $4 }')
printf '\n$ %s read %s %s %s IMG_0001.jpg > copy.jpg\n' "$shelfscan" "$shelf" "$size" "$mtime"
"$shelfscan" read "$shelf" "$size" "$mtime" IMG_0001.jpg >"$DEMO_SCRATCH/copy.jpg"
show sha256sum "$shelf/IMG_0001.jpg" "$DEMO_SCRATCH/copy.jpg"
cmp "$shelf/IMG_0001.jpg" "$DEMO_SCRATCH/copy.jpg" && echo "digests match: the copy is exact"

section "shelfscan: a photo that changed since the review is refused"
printf '\n$ %s read %s %s %s IMG_0001.jpg > /dev/null\n' "$shelfscan" "$shelf" "$((size - 1))" "$mtime"
status=0
"$shelfscan" read "$shelf" "$((size - 1))" "$mtime" IMG_0001.jpg >/dev/null || status=$?
echo "exit status $status"
[ "$status" -eq 2 ]
