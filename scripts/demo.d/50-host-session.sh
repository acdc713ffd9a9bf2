#!/usr/bin/env bash
# The four programs in one host session: the library's photos become a movie with music,
# rendered into a staging folder that drivewarden made on the Photo Drive, published by
# reelsmith, then listed and one photo streamed back by shelfscan.
set -euo pipefail
source "$(dirname "$0")/lib.sh.inc"
export PATH="$DEMO_BIN:$PATH"
export XDG_DATA_HOME=$DEMO_SCRATCH/gallery-data TZ=UTC
cd "$DEMO_SCRATCH"

# Shows a run and keeps its standard output in $out.
keep() {
  printf '\n$ %s\n' "$*"
  out=$("$@")
  echo "$out"
}

section "host session: the photos the library holds"
mkdir -p camera
[ -e camera/IMG_0001.JPG ] || vips gaussnoise camera/IMG_0001.JPG 1600 1200
[ -e camera/IMG_0002.HEIC ] || vips gaussnoise camera/IMG_0002.HEIC 1200 1600
photos=$(printf '{"command":"search"}\n' | galleryscout | sed -n 's/.*"total":\([0-9]*\).*/\1/p')
echo "galleryscout: ${photos:-0} photos found by an empty search"
albums=$(photolib albums | wc -l)
echo "photolib: $albums album(s) in the library"

section "host session: a staging folder on the Photo Drive, made by drivewarden"
mkdir -p drive
read -r ddev dino < <(stat -c '%d %i' drive)
keep drivewarden mkdir drive "$ddev" "$dino" Movies
read -r mdev mino _ <<<"$out"
keep drivewarden mkdir drive/Movies "$mdev" "$mino" .staging
read -r sdev sino _ <<<"$out"

section "host session: render the movie with a looped soundtrack"
ffmpeg -v error -y -f lavfi -i "sine=frequency=440:duration=2.5" -ac 2 tune.m4a
cat >movie.json <<JSON
{"paths": ["$DEMO_SCRATCH/camera/IMG_0001.JPG", "$DEMO_SCRATCH/camera/IMG_0002.HEIC"],
 "title": "A Year in Pictures", "secondsPerPhoto": 2, "soundtrack": "$DEMO_SCRATCH/tune.m4a",
 "volume": 0.7, "output": "$DEMO_SCRATCH/drive/Movies/.staging/movie.mp4", "reserveBytes": 0}
JSON
show reelsmith movie.json
show ffprobe -v error -show_entries stream=codec_name,duration -of compact=p=0 \
  drive/Movies/.staging/movie.mp4

section "host session: publish it under its final name"
keep reelsmith --publish drive/Movies .staging "A Year in Pictures.mp4" "$mdev" "$mino" "$sdev" "$sino"
published=$out

section "host session: shelfscan lists the folder and streams one photo back"
show shelfscan list drive/Movies
read -r size mtime < <(shelfscan list camera |
  awk -F'\t' -v n="$(printf IMG_0001.JPG | od -An -tx1 | tr -d ' \n')" '$2 == n { print $3, $4 }')
printf '\n$ shelfscan read camera %s %s IMG_0001.JPG > streamed.jpg\n' "$size" "$mtime"
shelfscan read camera "$size" "$mtime" IMG_0001.JPG >streamed.jpg 2>mtime.txt
cat mtime.txt
cmp camera/IMG_0001.JPG streamed.jpg && streamed=intact

seconds=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 \
  "drive/Movies/A Year in Pictures.mp4")
printf '\nsummary: %s photos in the library, %s album(s); movie %s (%.1f s, H.264 + AAC); photo streamed %s\n' \
  "${photos:-0}" "$albums" "$published" "$seconds" "${streamed:-damaged}"
