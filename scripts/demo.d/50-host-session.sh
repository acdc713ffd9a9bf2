#!/usr/bin/env bash
# The four programs in one host session: the library's photos become a movie with music,
# rendered into a staging folder that drivewarden made on the Photo Drive, published by
# reelsmith, then listed and one photo streamed back by shelfscan.
set -euo pipefail
source "$(dirname "$0")/lib.sh.inc"

section "host session: the photos the library holds"
show mkdir -p camera
[ -e camera/IMG_0001.JPG ] || show vips gaussnoise camera/IMG_0001.JPG 1600 1200
[ -e camera/IMG_0002.HEIC ] || show vips gaussnoise camera/IMG_0002.HEIC 1200 1600
keep_sh "echo '{\"command\":\"search\"}' | galleryscout"
photos=$(sed -n 's/.*"total":\([0-9]*\).*/\1/p' <<<"$out")
echo "(galleryscout: ${photos:-0} photos found by an empty search)"
keep_sh "photolib albums | wc -l"
albums=$out

section "host session: a staging folder on the Photo Drive, made by drivewarden"
show mkdir -p drive
keep stat -c '%d %i' drive
read -r ddev dino <<<"$out"
keep drivewarden mkdir drive "$ddev" "$dino" Movies
read -r mdev mino _ <<<"$out"
keep drivewarden mkdir drive/Movies "$mdev" "$mino" .staging
read -r sdev sino _ <<<"$out"

section "host session: render the movie with a looped soundtrack"
show ffmpeg -v error -y -f lavfi -i "sine=frequency=440:duration=2.5" -ac 2 tune.m4a
write_file movie.json \
"{\"paths\": [\"$DEMO_SCRATCH/camera/IMG_0001.JPG\", \"$DEMO_SCRATCH/camera/IMG_0002.HEIC\"],
 \"title\": \"A Year in Pictures\", \"secondsPerPhoto\": 2, \"soundtrack\": \"$DEMO_SCRATCH/tune.m4a\",
 \"volume\": 0.7, \"output\": \"$DEMO_SCRATCH/drive/Movies/.staging/movie.mp4\", \"reserveBytes\": 0}"
show reelsmith movie.json
show ffprobe -v error -show_entries stream=codec_name,duration -of compact=p=0 \
  drive/Movies/.staging/movie.mp4

section "host session: publish it under its final name"
keep reelsmith --publish drive/Movies .staging "A Year in Pictures.mp4" "$mdev" "$mino" "$sdev" "$sino"
published=$out

section "host session: shelfscan lists the folder and streams one photo back"
show shelfscan list drive/Movies
keep_sh "shelfscan list camera | awk -F'\\t' -v n=$(printf IMG_0001.JPG | od -An -tx1 | tr -d ' \n') '\$2 == n { print \$3, \$4 }'"
read -r size mtime <<<"$out"
show_sh "shelfscan read camera $size $mtime IMG_0001.JPG >streamed.jpg 2>mtime.txt"
show cat mtime.txt
show cmp camera/IMG_0001.JPG streamed.jpg && streamed=intact

keep ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 \
  "drive/Movies/A Year in Pictures.mp4"
seconds=$out
printf '\nsummary: %s photos in the library, %s album(s); movie %s (%.1f s, H.264 + AAC); photo streamed %s\n' \
  "${photos:-0}" "$albums" "$published" "$seconds" "${streamed:-damaged}"
