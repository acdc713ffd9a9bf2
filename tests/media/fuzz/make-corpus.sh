#!/bin/sh
# Writes the seed corpora of the media fuzzers: tiny photos made with vips (one JPEG
# carrying an EXIF orientation) and tiny sounds made with ffmpeg, each a few KB at most.
# Usage: tests/media/fuzz/make-corpus.sh
set -e
here=$(cd "$(dirname "$0")" && pwd)
photos=$here/corpus/media_photo_fuzz
sounds=$here/corpus/media_soundtrack_fuzz
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$photos" "$sounds"

# ---- Photos: a small noisy picture, with alpha, in grey and at 16 bits, in each format.
vips gaussnoise "$scratch/noise.v" 24 16 --mean 128 --sigma 40 --seed 9
vips cast "$scratch/noise.v" "$scratch/band.v" uchar
vips bandjoin "$scratch/band.v $scratch/band.v $scratch/band.v" "$scratch/rgb.v"
vips copy "$scratch/rgb.v" "$scratch/srgb.v" --interpretation srgb
vips bandjoin_const "$scratch/srgb.v" "$scratch/rgba.v" 200
vips cast "$scratch/band.v" "$scratch/grey16.v" ushort
vips copy "$scratch/srgb.v" "$photos/rgb.jpg[Q=40,strip]"
vips copy "$scratch/srgb.v" "$photos/progressive.jpg[Q=40,interlace,strip]"
vips copy "$scratch/band.v" "$photos/grey.jpg[Q=40,strip]"
vips copy "$scratch/rgba.v" "$photos/rgba.png[strip]"
vips copy "$scratch/grey16.v" "$photos/grey16.png[strip]"
vips copy "$scratch/srgb.v" "$photos/interlaced.png[interlace,strip]"
vips copy "$scratch/rgba.v" "$photos/rgba.webp[Q=40,strip]"
vips copy "$scratch/srgb.v" "$photos/lossless.webp[lossless,strip]"
vips copy "$scratch/srgb.v" "$photos/rgb.tif[compression=lzw,strip]"
vips copy "$scratch/grey16.v" "$photos/grey16.tif[compression=deflate,strip]"
vips copy "$scratch/srgb.v" "$photos/rgb.heic[Q=30,strip]"
vips copy "$scratch/rgba.v" "$photos/rgba.gif[strip]"

# Colour-managed: a Display P3 JPEG (libvips' own profile), an untagged CMYK JPEG; formats
# read through FFmpeg's image decoders; a PNG cut short; a GIF declaring 65535 x 65535.
vips icc_transform "$scratch/srgb.v" "$photos/p3.jpg[Q=40]" p3 --input-profile srgb
vips colourspace "$scratch/srgb.v" "$scratch/cmyk.v" cmyk
vips copy "$scratch/cmyk.v" "$photos/cmyk.jpg[Q=40,strip]"
vips copy "$scratch/rgba.v" "$scratch/rgba.png"
ffmpeg -nostdin -loglevel error -y -i "$scratch/rgba.png" -pix_fmt bgr24 "$photos/rgb.bmp"
ffmpeg -nostdin -loglevel error -y -i "$scratch/rgba.png" -pix_fmt bgra "$photos/rgba.bmp"
ffmpeg -nostdin -loglevel error -y -i "$scratch/rgba.png" -c:v targa "$photos/rle.tga"
head -c "$(($(wc -c <"$photos/interlaced.png") - 30))" "$photos/interlaced.png" >"$photos/short.png"
printf 'GIF89a\377\377\377\377\200\000\000\000\000\000\377\377\377,\000\000\000\000\377\377\377\377\000\002\002D\001\000;' \
  >"$photos/bomb.gif"

# A JPEG turned a quarter to the right by its EXIF orientation (6): an APP1 segment with
# one IFD entry, inserted after the start-of-image marker.
{
  printf '\377\330\377\341\000\042Exif\000\000II*\000\010\000\000\000\001\000'
  printf '\022\001\003\000\001\000\000\000\006\000\000\000\000\000\000\000'
  tail -c +3 "$photos/rgb.jpg"
} >"$photos/rotated.jpg"

# ---- Sounds: a fifth of a second of tone in each format; two files long enough to be laid
# under a movie as a soundtrack.
sound() {
  rate=$1 channels=$2 out=$3
  shift 3
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "sine=frequency=440:duration=${length:-0.2}:sample_rate=$rate" \
    -ac "$channels" -fflags +bitexact -flags:a +bitexact "$@" "$sounds/$out"
}
sound 8000 1 mono.wav -c:a pcm_s16le
sound 8000 2 stereo-u8.wav -c:a pcm_u8
sound 22050 1 tone.mp3 -c:a libmp3lame -b:a 32k
sound 22050 1 tone.aac -c:a aac -b:a 24k
sound 22050 2 tone.m4a -c:a aac -b:a 24k
sound 22050 1 tone.ogg -c:a libvorbis -q:a 0
sound 48000 1 tone.opus -c:a libopus -b:a 12k
sound 8000 1 tone.flac -c:a flac
length=1.3 sound 1000 1 long.wav -c:a pcm_u8
# More channels than a standard layout: nine with no layout (read back from raw samples),
# ten with an unpaired side speaker; both are mixed down to stereo.
copies() {
  split="[0:a]asplit=$1" merge=""
  for i in $(seq 1 "$1"); do split="$split[s$i]" merge="$merge[s$i]"; done
  echo "$split;${merge}amerge=inputs=$1"
}
tone="sine=frequency=440:duration=1.3:sample_rate=1000"
ffmpeg -nostdin -loglevel error -y -f lavfi -i "$tone" -filter_complex "$(copies 9)" \
  -f s16le "$scratch/nine.raw"
ffmpeg -nostdin -loglevel error -y -f s16le -ar 1000 -ac 9 -i "$scratch/nine.raw" \
  -fflags +bitexact -flags:a +bitexact -c:a pcm_s16le "$sounds/nine.wav"
ffmpeg -nostdin -loglevel error -y -f lavfi -i "$tone" -filter_complex "$(copies 10)" \
  -fflags +bitexact -flags:a +bitexact -c:a pcm_s16le "$sounds/ten.wav"
length=1.3 sound 8000 1 long.mp3 -c:a libmp3lame -b:a 8k
# A movie file: a video track beside the audio, and a file with only video.
ffmpeg -nostdin -loglevel error -y -f lavfi -i "sine=frequency=440:duration=0.2:sample_rate=8000" \
  -f lavfi -i "color=black:size=16x16:rate=5:duration=0.2" -c:a aac -b:a 16k -c:v libx264 \
  -preset ultrafast "$sounds/movie.mp4"
ffmpeg -nostdin -loglevel error -y -f lavfi -i "color=black:size=16x16:rate=5:duration=0.2" \
  -c:v libx264 -preset ultrafast "$sounds/video-only.mp4"
ls -l "$photos" "$sounds"
