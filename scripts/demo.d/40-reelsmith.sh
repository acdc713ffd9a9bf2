#!/usr/bin/env bash
# reelsmith: render a short slideshow into a staging folder, show what ffprobe sees, then
# publish it under its final name and try once more to show that nothing is replaced.
set -euo pipefail
source "$(dirname "$0")/lib.sh.inc"

section "reelsmith: photos and a soundtrack made for the demo"
show mkdir -p reelsmith/photos reelsmith/Movies/.staging
show ffmpeg -v error -y -f lavfi -i "color=c=0x3a6ea5:s=4000x3000" -frames:v 1 reelsmith/photos/lake.jpg
show ffmpeg -v error -y -f lavfi -i "color=c=0xc8553d:s=3000x4000" -frames:v 1 reelsmith/photos/tower.jpg
show ffmpeg -v error -y -f lavfi -i "sine=frequency=330:duration=3" -ac 1 reelsmith/tune.wav
show ls reelsmith/photos

summary() {
  show ffprobe -v error -count_frames -show_entries \
    stream=codec_type,codec_name,width,height,avg_frame_rate,duration,nb_read_frames \
    -of compact=p=0 "$1"
}

# Request files name their files by absolute path, as a host writes them.
work=$DEMO_SCRATCH/reelsmith
section "reelsmith: a silent movie, title card and two photos of 2 seconds"
write_file reelsmith/silent.json \
"{\"paths\": [\"$work/photos/lake.jpg\", \"$work/photos/tower.jpg\"], \"title\": \"Autumn by the Lake\",
 \"secondsPerPhoto\": 2, \"volume\": 1, \"output\": \"$work/Movies/.staging/movie.mp4\", \"reserveBytes\": 0}"
show reelsmith reelsmith/silent.json
summary reelsmith/Movies/.staging/movie.mp4

section "reelsmith: publish it, then publish again"
keep stat -c '%d %i' reelsmith/Movies
read -r ddev dino <<<"$out"
keep stat -c '%d %i' reelsmith/Movies/.staging
read -r sdev sino <<<"$out"
show reelsmith --publish reelsmith/Movies .staging Autumn.mp4 "$ddev" "$dino" "$sdev" "$sino"
# Stage another movie under the name that is now taken: nothing is replaced.
show cp reelsmith/Movies/Autumn.mp4 reelsmith/Movies/.staging/movie.mp4
show reelsmith --publish reelsmith/Movies .staging Autumn.mp4 "$ddev" "$dino" "$sdev" "$sino"
show ls -A reelsmith/Movies reelsmith/Movies/.staging
show rm reelsmith/Movies/.staging/movie.mp4

section "reelsmith: the same movie with the tune looped underneath"
write_file reelsmith/music.json \
"{\"paths\": [\"$work/photos/lake.jpg\", \"$work/photos/tower.jpg\"], \"title\": \"Autumn by the Lake\",
 \"secondsPerPhoto\": 2, \"soundtrack\": \"$work/tune.wav\", \"volume\": 0.8,
 \"output\": \"$work/Movies/.staging/movie.mp4\", \"reserveBytes\": 0}"
show reelsmith reelsmith/music.json
summary reelsmith/Movies/.staging/movie.mp4
show ls -A reelsmith/Movies/.staging
show reelsmith --publish reelsmith/Movies .staging "Autumn with music.mp4" "$ddev" "$dino" "$sdev" "$sino"
show ls reelsmith/Movies

section "reelsmith: a request it refuses (no photos)"
write_file reelsmith/bad.json \
'{"paths": [], "title": "x", "secondsPerPhoto": 2, "volume": 1, "output": "o.mp4", "reserveBytes": 0}'
refused 1 reelsmith reelsmith/bad.json
