#!/usr/bin/env bash
# Phone photos against the same photos as JPEG, in one run on the same pictures:
#  - a 20-photo movie of 12 MP HEIC grids (512 x 512 tiles, a thumbnail item, a quarter
#    turn with its EXIF orientation, Display P3) against the JPEGs, on all cores and on
#    2 cores: wall and CPU time, peak memory, and whether the movie's bytes are the same
#    on both; with BENCH_BEFORE_BIN (an older build's bin folder) also the JPEG movie
#    before and after;
#  - a cold page of 20 previews (derivatives removed) through galleryscout against 20
#    vipsthumbnail runs on the same files, with the page's previews made ahead of the
#    requests (a search whose page holds them) and without (a search whose page is empty);
#  - photolib import of N phone HEICs against the same as JPEGs (PHONE_BENCH_IMPORTS,
#    default 200);
#  - peak memory of photolib importing three 100 MP progressive JPEGs and five JPEG 2000
#    tile bombs (500 x 500 in 4 x 4 tiles), and one in 2 x 2 tiles, which is refused.
# The HEVC decoders on the same tile data are compared on one core by bench/imaging
# (tiles-ffmpeg, tiles-libde265), printed here too. Needs BENCH_BIN.
set -euo pipefail
# Absolute: the runs below are made from a folder of their own.
bin=$(cd "${BENCH_BIN:?set BENCH_BIN to the bin folder}" && pwd)
before=${BENCH_BEFORE_BIN:+$(cd "$BENCH_BEFORE_BIN" && pwd)}
imports=${PHONE_BENCH_IMPORTS:-200}
photos=20
work=$(mktemp -d "${TMPDIR:-/tmp}/bench-phone.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
cores=$(nproc)
two=${BENCH_TWO_CORES:-0,1}

measure() {  # measure NAME CMD... : appends "NAME wall-s peak-KiB cpu-s" to times.txt
  local name=$1; shift
  /usr/bin/time -f "%e %M %U %S" -o "$name.time" "$@" >"$name.out" 2>"$name.err" ||
    [ -n "${ALLOW_FAILURE:-}" ] || { echo "$name failed:"; cat "$name.err"; exit 1; }
  tail -1 "$name.time" |
    awk -v n="$name" '{ printf "%s %s %s %.2f\n", n, $1, $2, $3 + $4 }' >>times.txt
}
summary() { cat "$1.out" "$1.err" | grep -v '^Command exited' | tail -1; }
field() { awk -v n="$1" -v f="$2" '$1 == n { print $f }' times.txt; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mib() { echo $(($(field "$1" 3) / 1024)); }
within() {  # within RATIO LIMIT : how close to the limit
  awk -v r="$1" -v l="$2" 'BEGIN { printf "%s (limit %s: %s)", r, l, r <= l ? "within" : "over" }'
}

echo "making $photos phone photos of 4032 x 3024 (JPEG, and HEIC grids) ..."
mkdir jpg heic
ffmpeg -v error -f lavfi -i "testsrc2=size=4032x3024:rate=1,noise=alls=10:allf=t" \
  -frames:v "$photos" -q:v 2 jpg/IMG_%04d.jpg
ls jpg/*.jpg | xargs -P "$cores" -I{} sh -c \
  '"$0" "$1" "heic/$(basename "$1" .jpg).heic" 50' "$bin/make_phone_heic" {}
echo "  JPEG $(($(du -sb jpg | cut -f1) / photos / 1024)) KiB, HEIC" \
  "$(($(du -sb heic | cut -f1) / photos / 1024)) KiB a photo"

# On one core, so that neither decoder's threads count.
echo "HEVC decoders on the same tiles of one photo, one core (median of 5):"
ffm=$(taskset -c 0 "$bin/imaging_decode_bench" tiles-ffmpeg heic/IMG_0001.heic 5)
de265=$(taskset -c 0 "$bin/imaging_decode_bench" tiles-libde265 heic/IMG_0001.heic 5)
echo "  FFmpeg (with RGB rows) ${ffm} ms, libde265 through libheif ${de265} ms," \
  "FFmpeg/libde265 $(ratio "$ffm" "$de265")"

request() {  # request KIND OUTPUT
  local paths
  paths=$(ls "$work/$1"/*.* | sed 's/.*/"&"/' | paste -sd,)
  echo "{\"paths\": [$paths], \"title\": \"Phone\", \"secondsPerPhoto\": 2, \"volume\": 1,
    \"output\": \"$work/$2\", \"reserveBytes\": 0}"
}
for kind in jpg heic; do
  for run in "2:$two" "all:0-$((cores - 1))"; do
    label=${run%%:*}
    request "$kind" "movie-$kind-$label.mp4" >"request-$kind-$label.json"
    measure "movie-$kind-$label" taskset -c "${run#*:}" "$bin/reelsmith" "request-$kind-$label.json"
  done
done
if [ -n "$before" ]; then
  request jpg movie-jpg-before.mp4 >request-jpg-before.json
  measure movie-jpg-before "$before/reelsmith" request-jpg-before.json
  request jpg movie-jpg-after.mp4 >request-jpg-after.json
  measure movie-jpg-after "$bin/reelsmith" request-jpg-after.json
fi
same() { cmp -s "$1" "$2" && echo same || echo DIFFERENT; }
echo "$photos-photo movie (wall s, CPU s, peak MiB):"
for label in all 2; do
  h="movie-heic-$label" j="movie-jpg-$label"
  limit=2.0
  [ "$label" = 2 ] && limit=3.0
  echo "  $label cores: HEIC $(field "$h" 2) s, $(field "$h" 4) s CPU, $(mib "$h") MiB;" \
    "JPEG $(field "$j" 2) s, $(field "$j" 4) s CPU, $(mib "$j") MiB;" \
    "HEIC/JPEG $(within "$(ratio "$(field "$h" 2)" "$(field "$j" 2)")" "$limit")"
done
echo "  bytes on 2 and on all cores: HEIC $(same movie-heic-2.mp4 movie-heic-all.mp4)," \
  "JPEG $(same movie-jpg-2.mp4 movie-jpg-all.mp4)"
echo "  peak memory limits: JPEG under 300 MiB, HEIC under 600 MiB (all cores)"
if [ -n "$before" ]; then
  echo "  JPEG movie before $(field movie-jpg-before 2) s $(mib movie-jpg-before) MiB," \
    "after $(field movie-jpg-after 2) s $(mib movie-jpg-after) MiB," \
    "after/before $(ratio "$(field movie-jpg-after 2)" "$(field movie-jpg-before 2)")," \
    "bytes $(same movie-jpg-before.mp4 movie-jpg-after.mp4)"
fi

echo "cold previews of 20 phone HEICs:"
mkdir -p data
"$bin/photolib" import --library data/photo-library --quiet heic >/dev/null 2>&1
"$bin/photolib" access authorized --library data/photo-library >/dev/null
rm -rf data/photo-library/derivatives
ids=$(echo '{"command": "search"}' | XDG_DATA_HOME="$work/data" "$bin/galleryscout" |
  grep -o '"id":"[^"]*"' | cut -d'"' -f4)
{
  echo '{"command": "search"}'
  for id in $ids; do echo "{\"command\": \"thumbnail\", \"id\": \"$id\"}"; done
} >requests.txt
# The same previews after a search whose page is empty: nothing is made ahead of them.
sed '1s/.*/{"command": "search", "offset": '"$photos"'}/' requests.txt >requests-no-page.txt
rm -rf data/photo-library/derivatives
measure previews env XDG_DATA_HOME="$work/data" "$bin/galleryscout" <requests.txt
served=$(grep -c '"dataUrl"' previews.out || true)
rm -rf data/photo-library/derivatives
measure previews-no-page env XDG_DATA_HOME="$work/data" "$bin/galleryscout" <requests-no-page.txt
served_no_page=$(grep -c '"dataUrl"' previews-no-page.out || true)
measure vipsthumbnail sh -c 'for f in heic/*.heic; do vipsthumbnail "$f" -s 320 -o "$PWD/vt-%s.jpg"; done'
echo "  galleryscout (search and $served previews, the page made ahead) $(field previews 2) s," \
  "20 vipsthumbnail runs $(field vipsthumbnail 2) s, ratio" \
  "$(within "$(ratio "$(field previews 2)" "$(field vipsthumbnail 2)")" 0.25)"
echo "  without the page made ahead ($served_no_page previews) $(field previews-no-page 2) s," \
  "ratio to vipsthumbnail $(ratio "$(field previews-no-page 2)" "$(field vipsthumbnail 2)")," \
  "with/without $(ratio "$(field previews 2)" "$(field previews-no-page 2)")"

echo "photolib import of $imports phone photos, all cores:"
mkdir many-heic many-jpg
for i in $(seq "$imports"); do
  n=$(( (i - 1) % photos + 1 ))
  name=$(printf 'IMG_%05d' "$i")
  cp "heic/$(printf 'IMG_%04d' "$n").heic" "many-heic/$name.HEIC"
  printf '\0\0\0\020free%08d' "$i" >>"many-heic/$name.HEIC"
  cp "jpg/$(printf 'IMG_%04d' "$n").jpg" "many-jpg/$name.JPG"
  printf 'photo %s' "$i" >>"many-jpg/$name.JPG"
done
measure import-heic "$bin/photolib" import --library lib-heic --quiet many-heic
measure import-jpg "$bin/photolib" import --library lib-jpg --quiet many-jpg
echo "  HEIC $(field import-heic 2) s $(mib import-heic) MiB, JPEG $(field import-jpg 2) s" \
  "$(mib import-jpg) MiB, HEIC/JPEG $(ratio "$(field import-heic 2)" "$(field import-jpg 2)")"
echo "  HEIC: $(summary import-heic)"

echo "photolib import of hostile files, all cores (limit 600 MiB):"
mkdir progressive bombs refused
vips black big.v 10000 10000 --bands 3
vips copy big.v big.jpg[Q=85,interlace,strip]
rm -f big.v
for i in 1 2 3; do cp big.jpg "progressive/big$i.jpg"; printf 'copy %s' "$i" >>"progressive/big$i.jpg"; done
ffmpeg -v error -f lavfi -i testsrc=size=500x500 -frames:v 1 -c:v jpeg2000 -pix_fmt rgb24 \
  -tile_width 4 -tile_height 4 -f image2 bomb4.j2k
ffmpeg -v error -f lavfi -i testsrc=size=500x500 -frames:v 1 -c:v jpeg2000 -pix_fmt rgb24 \
  -tile_width 2 -tile_height 2 -f image2 refused/bomb2.jpg
for i in 1 2 3 4 5; do cp bomb4.j2k "bombs/bomb$i.jpg"; printf 'copy %s' "$i" >>"bombs/bomb$i.jpg"; done
for set in progressive bombs refused; do
  ALLOW_FAILURE=1 measure "hostile-$set" "$bin/photolib" import --library "lib-$set" --quiet \
    "$set"
  echo "  $set: $(field "hostile-$set" 2) s, $(mib "hostile-$set") MiB peak;" \
    "$(summary "hostile-$set")"
done
