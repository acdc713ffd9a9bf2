#!/usr/bin/env bash
# The soundtrack's chunked AAC encode against one encoder for the whole mix, on two
# sources faded in and out as the movie maker does: music (two sines, as the movie
# bench's MP3), and the music under drums (a pitched kick, a noise snare, sharp high
# clicks: attacks switch the encoder to short blocks). Noise is coded by its spectrum,
# not its waveform, so the drums' windows score low for any encode. Both are decoded
# by ffmpeg (which drops the encoder's priming by the MP4's edit list) and compared with
# the source in 100 ms windows; the chunked encode also against the single one around its
# joins. Also checks that the chunked packets are the same on one worker and on all, and
# carry the single encode's times. The chunked worst window must be within 0.5 dB of the
# single encode's.
set -euo pipefail
bin=${BENCH_BIN:?set BENCH_BIN to the bin folder}
seconds=${BENCH_SOUNDTRACK_SECONDS:-120}
work=$(mktemp -d "${TMPDIR:-/tmp}/bench-soundtrack.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
for tool in media_encode_mix media_compare_mix; do
  [ -x "$bin/$tool" ] || { echo "no $tool in $bin"; exit 1; }
done

echo "making ${seconds}-second sources: two sines as MP3, alone and under drums ..."
ffmpeg -v error -f lavfi -i "sine=frequency=330:duration=$seconds" -f lavfi \
  -i "sine=frequency=495:duration=$seconds" -filter_complex "[0][1]amerge=inputs=2" \
  -c:a libmp3lame -b:a 192k music.mp3
kick='0.35*sin(2*PI*(50+190*exp(-30*mod(t\,0.48)))*t)*exp(-9*mod(t\,0.48))'
snare='0.18*(random(0)*2-1)*exp(-60*mod(t+0.24\,0.96))'
click='0.2*sin(2*PI*2700*t)*exp(-400*mod(t+0.11\,0.31))'
fades="afade=t=in:d=0.5,afade=t=out:st=$((seconds - 2)):d=1.25"
# The movie bench's music alone, and under the drums.
ffmpeg -v error -i music.mp3 -af "aresample=48000,volume=0.8,$fades" -f f32le -ac 2 \
  -ar 48000 sines.f32
ffmpeg -v error -i music.mp3 -f lavfi \
  -i "aevalsrc=exprs='$kick+$snare+$click|$kick+$snare+$click':s=48000:d=$seconds" \
  -filter_complex "[0]aresample=48000,volume=0.5[m];[m][1]amix=inputs=2:normalize=0,$fades" \
  -f f32le -ac 2 -ar 48000 drums.f32

timed() {  # timed NAME CMD... : runs CMD, appends "NAME wall cpu" to times.txt
  local name=$1; shift
  /usr/bin/time -f "%e %U %S" -o "$name.time" "$@" >"$name.out" 2>"$name.err" ||
    { echo "$name failed:"; cat "$name.err"; exit 1; }
  awk -v n="$name" '{ printf "%s %s %.2f\n", n, $1, $2 + $3 }' "$name.time" >>times.txt
}
worst() { echo "$1" | sed -n 's/.*worst window \(-\?[0-9.]*\) dB.*/\1/p' | head -1; }
later() { echo "$1" | sed -n 's/.*from the first join on \(-\?[0-9.]*\) dB.*/\1/p'; }

compare() {  # compare SOURCE : encodes SOURCE.f32 both ways and reports
  local src=$1
  timed "$src-single" "$bin/media_encode_mix" "$src.f32" "$src-single.mp4" 0 0 1
  timed "$src-chunked" "$bin/media_encode_mix" "$src.f32" "$src-chunked.mp4"
  local chunking frames warmup join
  chunking=$(head -1 "$src-chunked.out")
  frames=$(echo "$chunking" | awk '{ print $3 }')
  warmup=$(echo "$chunking" | awk '{ print $6 }')
  join=$((frames * 1024))
  # The same chunks on one worker, one after another.
  "$bin/media_encode_mix" "$src.f32" "$src-one-worker.mp4" "$frames" "$warmup" 1 >/dev/null 2>&1
  for name in "$src-single" "$src-chunked"; do
    ffmpeg -v error -i "$name.mp4" -f f32le -ac 2 -ar 48000 "$name.f32"
    ffprobe -v error -select_streams a -show_entries packet=pts,duration -of csv=p=0 \
      "$name.mp4" >"$name.packets"
  done
  echo
  echo "== $src, ${seconds} s; chunked encode: $chunking"
  local same times
  cmp -s "$src-chunked.mp4" "$src-one-worker.mp4" && same="yes" || same="NO"
  echo "chunked output the same on one worker and on all: $same"
  cmp -s "$src-single.packets" "$src-chunked.packets" && times="yes" || times="NO"
  echo "packet count, times and durations equal to the single encode's: $times" \
    "($(wc -l <"$src-chunked.packets") packets)"
  printf "%-10s %8s %8s\n" encode wall-s cpu-s
  for name in single chunked; do
    awk -v n="$src-$name" -v s="$name" '$1 == n { printf "%-10s %8s %8s\n", s, $2, $3 }' times.txt
  done
  echo "against the source, 100 ms windows (silence left out):"
  local single chunked joins a b verdict
  single=$("$bin/media_compare_mix" "$src.f32" "$src-single.f32" "$join")
  chunked=$("$bin/media_compare_mix" "$src.f32" "$src-chunked.f32" "$join")
  joins=$("$bin/media_compare_mix" "$src-single.f32" "$src-chunked.f32" "$join")
  echo "  single:  $(echo "$single" | paste -sd';')"
  echo "  chunked: $(echo "$chunked" | paste -sd';')"
  echo "chunked against single: $(echo "$joins" | paste -sd';')"
  a=$(worst "$single") b=$(worst "$chunked")
  verdict=$(awk -v a="$a" -v b="$b" 'BEGIN { print (b >= a - 0.5) ? "within" : "NOT within" }')
  echo "worst window: chunked $b dB, single $a dB: $verdict 0.5 dB"
  a=$(later "$single") b=$(later "$chunked")
  verdict=$(awk -v a="$a" -v b="$b" 'BEGIN { print (b >= a - 0.5) ? "within" : "NOT within" }')
  echo "worst window from the first join on: chunked $b dB, single $a dB: $verdict 0.5 dB"
}
compare sines
compare drums
