#!/usr/bin/env bash
# The slideshow movie against the ffmpeg command a user would write for the same movie,
# on two cores (taskset -c 0,1, or BENCH_TWO_CORES) and on all cores, and the soundtrack mix against ffmpeg
# doing the same, in one run on the same inputs. Reports wall time, CPU time (user +
# system), peak memory, file size and picture quality (mean PSNR of sampled frames
# against the picture they should show).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${BENCH_BIN:?set BENCH_BIN to the bin folder}
photos=${BENCH_PHOTOS:-60}
seconds=5
work=$(mktemp -d "${TMPDIR:-/tmp}/bench-reelsmith.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

measure() {  # measure NAME CMD... : appends "NAME wall-s peak-KiB cpu-s" to times.txt
  local name=$1; shift
  /usr/bin/time -f "%e %M %U %S" -o "$name.time" "$@" >/dev/null 2>"$name.err" ||
    { echo "$name failed:"; cat "$name.err"; exit 1; }
  awk -v n="$name" '{ printf "%s %s %s %.2f\n", n, $1, $2, $3 + $4 }' "$name.time" >>times.txt
}
field() { awk -v n="$1" -v f="$2" '$1 == n { print $f }' times.txt; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
size() { stat -c %s "$1"; }

echo "making $photos photos of 4000 x 3000 and a 4-minute stereo MP3 ..."
ffmpeg -v error -f lavfi -i "testsrc2=size=4000x3000:rate=1,noise=alls=12:allf=t" \
  -frames:v "$photos" -q:v 2 photo%02d.jpg
ffmpeg -v error -f lavfi -i "sine=frequency=330:duration=240" -f lavfi \
  -i "sine=frequency=495:duration=240" -filter_complex "[0][1]amerge=inputs=2" -c:a libmp3lame \
  -b:a 192k music.mp3

# The movie maker's request, and the same slideshow as an ffmpeg concat list: a 2-second
# card of the background colour, then each photo for 5 seconds, fitted and centred.
background=0x11161A
# The card has the photos' size: a change of size midway resets ffmpeg's filters.
ffmpeg -v error -f lavfi -i "color=c=$background:size=4000x3000" -frames:v 1 -q:v 1 card.jpg
{
  echo "file 'card.jpg'"; echo "duration 2"
  for p in photo*.jpg; do echo "file '$p'"; echo "duration $seconds"; done
  echo "file '$(ls photo*.jpg | tail -1)'"
} >list.txt
paths=$(ls "$work"/photo*.jpg | sed 's/.*/"&"/' | paste -sd,)
request() {  # request OUTPUT [SOUNDTRACK] : the movie maker's request for this slideshow
  local soundtrack=
  [ -n "${2:-}" ] && soundtrack=", \"soundtrack\": \"$2\""
  cat <<JSON
{"paths": [$paths], "title": "Bench", "secondsPerPhoto": $seconds, "volume": 1,
 "output": "$work/$1", "reserveBytes": 0$soundtrack}
JSON
}
[ -x "$bin/reelsmith" ] || { echo "no reelsmith executable in $bin"; exit 1; }

cores=$(nproc)
# The two cores of the 2-core runs; another pair when 0 and 1 are busy with something else.
two=${BENCH_TWO_CORES:-0,1}
for run in "2:$two" "all:0-$((cores - 1))"; do
  label=${run%%:*}
  request "reelsmith-$label.mp4" >"request-$label.json"
  measure "reelsmith-$label" taskset -c "${run#*:}" "$bin/reelsmith" "request-$label.json"
  request "music-$label.mp4" "$work/music.mp3" >"request-music-$label.json"
  measure "music-$label" taskset -c "${run#*:}" "$bin/reelsmith" "request-music-$label.json"
  measure "ffmpeg-$label" taskset -c "${run#*:}" ffmpeg -v error -nostdin -f concat -safe 0 \
    -i list.txt \
    -vf "scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:(ow-iw)/2:(oh-ih)/2:color=$background,fps=30,format=yuv420p" \
    -t $((2 + photos * seconds)) -c:v libx264 -b:v 8M -movflags +faststart "ffmpeg-$label.mp4"
done

# Quality: the middle frame of every photo's segment against that photo fitted into the
# frame by libvips (a third party to both). Compared as 4:2:0 video, the way video PSNR is
# measured: the references go through the colour matrix each movie was written with,
# BT.709 (tagged) for reelsmith, BT.601 for ffmpeg's, which keeps the JPEG's matrix and
# leaves it untagged. In RGB the chroma subsampling of the photos' fine noise alone holds
# both near 32 dB.
for p in photo*.jpg; do
  vips thumbnail "$p" "fit-$p.v" 1920 --height 1080
  vips gravity "fit-$p.v" "ref-${p%.jpg}.png" centre 1920 1080 --extend background \
    --background "17 22 26"
  rm "fit-$p.v"
done
psnr() {  # psnr MOVIE REFERENCES MATRIX
  ffmpeg -nostdin -i "$1" -framerate 1 -i "$2" -lavfi \
    "[0:v]select='gte(n\,60)*eq(mod(n-60\,150)\,75)',setpts=N/TB[a];[1:v]scale=out_color_matrix=$3:out_range=tv,format=yuv420p,setpts=N/TB[b];[a][b]psnr" \
    -f null - 2>&1 | sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p' | tail -1
}
# And reelsmith against the very frames it composed, the pictures its encoder was given.
for p in photo*.jpg; do "$bin/media_compose_frame" "$p" "composed-${p%.jpg}.png"; done
frames() { ffprobe -v error -count_packets -select_streams v -show_entries stream=nb_read_packets -of csv=p=0 "$1"; }

for label in 2 all; do
  echo
  [ "$label" = 2 ] && cores_text="2 cores (taskset -c $two)" || cores_text="all $cores cores"
  echo "slideshow: $photos photos x $seconds s + 2 s title, 1920 x 1080 at 30 fps, on $cores_text"
  printf "%-10s %8s %8s %10s %12s %7s %9s\n" tool wall-s cpu-s "peak MiB" bytes frames "PSNR dB"
  for t in reelsmith:bt709 ffmpeg:bt601; do
    name=${t%:*}-$label
    printf "%-10s %8s %8s %10d %12s %7s %9s\n" "${t%:*}" "$(field $name 2)" "$(field $name 4)" \
      $(( $(field $name 3) / 1024 )) "$(size $name.mp4)" "$(frames $name.mp4)" \
      "$(psnr $name.mp4 ref-photo%02d.png ${t#*:})"
  done
  echo "ffmpeg / reelsmith: wall time $(ratio "$(field ffmpeg-$label 2)" "$(field reelsmith-$label 2)")x," \
    "CPU time $(ratio "$(field ffmpeg-$label 4)" "$(field reelsmith-$label 4)")x"
done
echo
echo "reelsmith PSNR against the frames it composed: $(psnr reelsmith-2.mp4 composed-photo%02d.png bt709) dB"
if ffmpeg -v error -xerror -nostdin -i reelsmith-2.mp4 -f null - 2>/dev/null; then
  echo "strict decode of reelsmith's movie: no errors"
else
  echo "strict decode of reelsmith's movie: FAILED"
fi
if cmp -s reelsmith-2.mp4 reelsmith-all.mp4; then
  echo "reelsmith's movie is the same on 2 cores and on all cores"
fi

# The soundtrack step on its own: loop the 4-minute MP3 under the 302-second movie, fade
# in 0.5 s and out 1.25 s, copy the video, encode AAC.
duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 reelsmith-all.mp4)
measure mix "$bin/media_mix_soundtrack" reelsmith-all.mp4 music.mp3 mixed.mp4 0.8
measure ffmpeg-mix ffmpeg -v error -nostdin -i reelsmith-all.mp4 -stream_loop -1 -i music.mp3 \
  -filter_complex "[1:a]atrim=0:$duration,afade=t=in:d=0.5,afade=t=out:st=$(awk -v d="$duration" 'BEGIN{print d-1.25}'):d=1.25,volume=0.8[a]" \
  -map 0:v -map "[a]" -c:v copy -c:a aac -movflags +faststart ffmpeg-mixed.mp4
echo
echo "soundtrack: 4-minute MP3 looped under the ${duration}-second movie"
printf "%-12s %8s %10s %12s\n" tool seconds "peak MiB" bytes
printf "%-12s %8s %10d %12s\n" component "$(field mix 2)" $(( $(field mix 3) / 1024 )) "$(size mixed.mp4)"
printf "%-12s %8s %10d %12s\n" ffmpeg "$(field ffmpeg-mix 2)" $(( $(field ffmpeg-mix 3) / 1024 )) "$(size ffmpeg-mixed.mp4)"
echo "wall-time ratio component / ffmpeg: $(ratio "$(field mix 2)" "$(field ffmpeg-mix 2)")"

# The summary. Limits: on all cores at least 30 times faster than ffmpeg and within 1.5
# times the CPU time spread over the cores; on 2 cores at least 25 times faster; with a
# soundtrack at most 1.3 times the silent run. ffmpeg's figure for a movie with music is
# its slideshow plus its soundtrack mix, the two steps a user would run.
measure ffmpeg-mix-2 taskset -c "$two" ffmpeg -v error -nostdin -i reelsmith-all.mp4 -stream_loop -1 \
  -i music.mp3 \
  -filter_complex "[1:a]atrim=0:$duration,afade=t=in:d=0.5,afade=t=out:st=$(awk -v d="$duration" 'BEGIN{print d-1.25}'):d=1.25,volume=0.8[a]" \
  -map 0:v -map "[a]" -c:v copy -c:a aac -movflags +faststart ffmpeg-mixed-2.mp4
sum() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a + b }'; }
echo
echo "| cores | reelsmith wall | reelsmith CPU | ffmpeg wall | ratio | limit |"
echo "|---|---|---|---|---|---|"
for label in 2 all; do
  [ "$label" = 2 ] && n=2 || n=$cores
  [ "$label" = 2 ] && mix=ffmpeg-mix-2 || mix=ffmpeg-mix
  wall=$(field reelsmith-$label 2) cpu=$(field reelsmith-$label 4) ff=$(field ffmpeg-$label 2)
  r=$(ratio "$ff" "$wall")
  if [ "$label" = 2 ]; then
    limit="ratio $r / 25 = $(ratio "$r" 25)"
  else
    limit="ratio $r / 30 = $(ratio "$r" 30); wall / (CPU / $n) = $(ratio "$wall" "$(ratio "$cpu" "$n")") (at most 1.5)"
  fi
  echo "| $n | $wall s | $cpu s | $ff s | ${r}x | $limit |"
  mwall=$(field music-$label 2) mcpu=$(field music-$label 4)
  mff=$(sum "$ff" "$(field $mix 2)")
  echo "| $n, soundtrack | $mwall s | $mcpu s | $mff s | $(ratio "$mff" "$mwall")x |" \
    "wall / silent wall = $(ratio "$mwall" "$wall") (at most 1.3); peak $(( $(field music-$label 3) / 1024 )) MiB |"
done
echo "peak memory of reelsmith on all cores: $(( $(field reelsmith-all 3) / 1024 )) MiB (under 300)"

# The soundtrack's quality: the chunked encode against one encoder for the whole mix.
echo
BENCH_BIN="$bin" "$here/soundtrack_quality.sh"
