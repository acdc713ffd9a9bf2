#!/usr/bin/env bash
# reelsmith as the host uses it: a movie of the trip with the tune looped underneath,
# rendered into a staging folder that drivewarden made on the Photo Drive, then published
# under its final name without replacing anything.
set -euo pipefail
source "$(dirname "$0")/lib.sh.inc"

section "reelsmith: a staging folder for the movie, made by drivewarden"
keep stat -c '%d %i' PhotoDrive
remember drive "$out" "the drive folder's identity, as before"
keep_sh 'drivewarden mkdir PhotoDrive $drive Movies'
remember movies "$(first_two "$out")" "the Movies folder's identity"
keep_sh 'drivewarden mkdir PhotoDrive/Movies $movies .staging'
remember staging "$(first_two "$out")" "the staging folder's identity"

section "reelsmith: render the movie: a title card, four photos of 3 seconds, the tune"
write_file movie.json \
'{"paths": ["trip/IMG_0101.JPG", "trip/IMG_0102.JPG", "trip/IMG_0103.HEIC", "phone/IMG_0104.HEIC"],
 "title": "Summer by the Coast", "secondsPerPhoto": 3, "soundtrack": "music/tune.m4a",
 "volume": 0.8, "output": "PhotoDrive/Movies/.staging/movie.mp4", "reserveBytes": 0}'
show reelsmith movie.json
echo "(no output: a render prints nothing until it ends, and exit status 0 says it is done)"
show ffprobe -v error -show_entries stream=codec_name,width,height,avg_frame_rate,duration \
  -of compact=p=0 PhotoDrive/Movies/.staging/movie.mp4

section "reelsmith: publish it under its final name, then see that nothing is ever replaced"
show_sh "reelsmith --publish PhotoDrive/Movies .staging 'Summer by the Coast.mp4' \$movies \$staging"
show cp 'PhotoDrive/Movies/Summer by the Coast.mp4' PhotoDrive/Movies/.staging/movie.mp4
show_sh "reelsmith --publish PhotoDrive/Movies .staging 'Summer by the Coast.mp4' \$movies \$staging"
show rm PhotoDrive/Movies/.staging/movie.mp4
show ls -A PhotoDrive/Movies

section "reelsmith: a request it refuses (7 seconds a photo; 2 to 5 are allowed)"
write_file bad.json \
'{"paths": ["trip/IMG_0101.JPG"], "title": "Too slow", "secondsPerPhoto": 7, "volume": 1,
 "output": "PhotoDrive/Movies/.staging/movie.mp4", "reserveBytes": 0}'
refused 1 reelsmith bad.json
