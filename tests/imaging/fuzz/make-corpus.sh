#!/bin/sh
# Writes the seed corpus of the still-image fuzzer: a tiny picture in every format and layout
# the decoder reads, made with ffmpeg, and hand-written BMPs, icons and Netpbm files for the
# layouts ffmpeg does not write. Each is a few KB at most. (The raw fuzzer's seeds, in
# corpus/raw_decode_fuzz, are tiny DNGs in both layouts from tests/imaging/dng_writer.cc.)
# Usage: tests/imaging/fuzz/make-corpus.sh
set -e
here=$(cd "$(dirname "$0")" && pwd)
out=$here/corpus/ffmpeg_still_fuzz
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$out"

ff() { ffmpeg -v error -nostdin -y "$@"; }
ff -f lavfi -i "testsrc2=size=12x10,format=rgba,geq=r='r(X,Y)':a='128+X*10'" -frames:v 1 \
  "$scratch/rgba.pam"
src=$scratch/rgba.pam

ff -i "$src" "$out/bgra.bmp" -pix_fmt bgr24 "$out/bgr24.bmp" -pix_fmt pal8 "$out/pal8.bmp" \
  -pix_fmt rgb555 "$out/rgb555.bmp" -pix_fmt monob "$out/mono.bmp"
ff -i "$src" -pix_fmt bgra "$out/rle.tga" -pix_fmt bgr24 -rle 0 "$out/raw.tga" \
  -pix_fmt pal8 "$out/pal8.tga" -pix_fmt gray "$out/gray.tga"
ff -i "$src" -c:v bmp -pix_fmt bgra "$out/bmp.ico" -c:v png -pix_fmt rgba "$out/png.ico"
ff -i "$src" -c:v jpeg2000 -pix_fmt rgb24 "$out/native.jp2" \
  -c:v jpeg2000 -format j2k -pix_fmt yuv420p "$out/yuv420.j2k" \
  -c:v jpeg2000 -pix_fmt gray "$out/gray.jp2" \
  -c:v libopenjpeg -numresolution 2 -pix_fmt rgba "$out/openjpeg.jp2"
ff -i "$src" -pix_fmt rgb24 "$out/rgb.ppm" -pix_fmt gray16be "$out/gray16.pgm" \
  -pix_fmt monow "$out/mono.pbm" -pix_fmt rgba "$out/rgba.pam"
ff -i "$src" -i "$out/rgb.ppm" -map 0 -map 1 -vf scale=24:20 -c:v bmp -f ico "$out/two.ico"

# A cursor: an icon directory of type 2.
{ printf '\000\000\002\000'; tail -c +5 "$out/bmp.ico"; } >"$out/cursor.cur"

# BMPs with a 40-byte header: 4 x 2 pixels, two palette entries (red, blue).
bmp() {  # bits compression pixel-bytes height-bytes
  size=$(printf "$3" | wc -c)
  printf 'BM'; le32 $((62 + size)); le32 0; le32 62; le32 40; le32 4; printf "$4"
  printf '\001\000'; printf "$1"; le32 "$2"; le32 "$size"; le32 2835; le32 2835; le32 2; le32 0
  printf '\000\000\377\000\377\000\000\000'; printf "$3"
}
le32() { printf "\\$(printf %03o $(($1 & 255)))\\$(printf %03o $(($1 >> 8 & 255)))"; printf '\000\000'; }
bmp '\010\000' 1 '\004\000\000\000\000\003\001\001\000\000\001\000\000\001' '\002\000\000\000' \
  >"$out/rle8.bmp"
bmp '\004\000' 2 '\004\001\000\000\000\004\001\020\000\001' '\002\000\000\000' >"$out/rle4.bmp"
bmp '\010\000' 0 '\000\001\000\001\001\000\001\000' '\376\377\377\377' >"$out/top-down.bmp"
# OS/2 1.x: a 12-byte header with 16-bit sizes, 1 x 1 at 24 bits.
printf 'BM\036\000\000\000\000\000\000\000\032\000\000\000\014\000\000\000\001\000\001\000\001\000\030\000\377\000\000\000' \
  >"$out/os2.bmp"

printf 'P3\n2 2\n255\n255 0 10  1 2 3\n4 5 6  7 8 9\n' >"$out/ascii.ppm"
printf 'P2\n2 1\n65535\n7 60000\n' >"$out/ascii.pgm"
printf 'P1\n3 1\n1 0 1\n' >"$out/ascii.pbm"
printf 'P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n\001\002\003\004' \
  >"$out/gray-alpha.pam"
