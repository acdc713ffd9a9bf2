#!/usr/bin/env bash
# reelsmith: render a short slideshow into a staging folder, show what ffprobe sees, then
# publish it under its final name and try once more to show that nothing is replaced.
set -euo pipefail
. "$(dirname "$0")/lib.sh.inc"

work=$DEMO_SCRATCH/reelsmith
movies=$work/Movies
stage=$movies/.staging
mkdir -p "$work/photos" "$stage"

section "reelsmith: photos and a soundtrack made for the demo"
ffmpeg -v error -y -f lavfi -i "color=c=0x3a6ea5:s=4000x3000" -frames:v 1 "$work/photos/lake.jpg"
ffmpeg -v error -y -f lavfi -i "color=c=0xc8553d:s=3000x4000" -frames:v 1 "$work/photos/tower.jpg"
ffmpeg -v error -y -f lavfi -i "sine=frequency=330:duration=3" -ac 1 "$work/tune.wav"
show ls "$work/photos"

summary() {
  ffprobe -v error -count_frames -show_entries \
    stream=codec_type,codec_name,width,height,avg_frame_rate,duration,nb_read_frames \
    -of compact=p=0 "$1"
}

section "reelsmith: a silent movie, title card and two photos of 2 seconds"
cat >"$work/silent.json" <<JSON
{"paths": ["$work/photos/lake.jpg", "$work/photos/tower.jpg"], "title": "Autumn by the Lake",
 "secondsPerPhoto": 2, "volume": 1, "output": "$stage/movie.mp4", "reserveBytes": 0}
JSON
show cat "$work/silent.json"
show "$DEMO_BIN/reelsmith" "$work/silent.json"
show summary "$stage/movie.mp4"

section "reelsmith: publish it, then publish again"
ids() { stat -c '%d %i' "$1"; }
read -r ddev dino < <(ids "$movies")
read -r sdev sino < <(ids "$stage")
show "$DEMO_BIN/reelsmith" --publish "$movies" .staging "Autumn.mp4" "$ddev" "$dino" "$sdev" "$sino"
# Stage another movie under the name that is now taken: nothing is replaced.
show cp "$movies/Autumn.mp4" "$stage/movie.mp4"
show "$DEMO_BIN/reelsmith" --publish "$movies" .staging "Autumn.mp4" "$ddev" "$dino" "$sdev" "$sino"
show ls "$movies" "$stage"
rm "$stage/movie.mp4"

section "reelsmith: the same movie with the tune looped underneath"
cat >"$work/music.json" <<JSON
{"paths": ["$work/photos/lake.jpg", "$work/photos/tower.jpg"], "title": "Autumn by the Lake",
 "secondsPerPhoto": 2, "soundtrack": "$work/tune.wav", "volume": 0.8,
 "output": "$stage/movie.mp4", "reserveBytes": 0}
JSON
show "$DEMO_BIN/reelsmith" "$work/music.json"
show summary "$stage/movie.mp4"
show ls "$stage"
show "$DEMO_BIN/reelsmith" --publish "$movies" .staging "Autumn with music.mp4" "$ddev" "$dino" "$sdev" "$sino"
show ls "$movies"

section "reelsmith: a request it refuses"
echo '{"paths": [], "title": "x", "secondsPerPhoto": 2, "volume": 1, "output": "o.mp4", "reserveBytes": 0}' \
  >"$work/bad.json"
if "$DEMO_BIN/reelsmith" "$work/bad.json"; then exit 1; else echo " (exit status $?)"; fi
