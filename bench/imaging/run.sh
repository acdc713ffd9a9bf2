#!/usr/bin/env bash
# Photo decoding through the imaging module, in one run on the same files:
#  - a plain sRGB JPEG as a movie frame needs it, against the former pipeline (built into
#    the driver) and against vipsthumbnail making the same 1920-pixel picture;
#  - the cost of colour management: the same photo under Display P3, and tagged sRGB;
#  - the largest accepted progressive JPEG (120 MP): peak memory and time of reelsmith's
#    decode against vipsthumbnail on the same file;
#  - a 24 MP camera raw (DNG) developed for a movie frame and for a preview, against LibRaw's
#    own dcraw_emu developing it at half size, as the module does for these boxes.
# Needs BENCH_BIN (the build's bin folder). RUNS overrides the repetitions (9).
set -euo pipefail
bin=${BENCH_BIN:?set BENCH_BIN to the bin folder}
runs=${RUNS:-9}
work=$(mktemp -d "${TMPDIR:-/tmp}/bench-imaging.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "making a 12 MP photo (plain, Display P3, sRGB-tagged) and a 120 MP progressive one ..."
vips gaussnoise noise.v 4000 3000 --sigma 40
vips gaussblur noise.v blur.v 2
vips cast blur.v grey.v uchar
vips bandjoin "grey.v grey.v grey.v" rgb.v
vips copy rgb.v srgb.v --interpretation srgb
vips copy srgb.v plain.jpg[Q=90,strip]
vips icc_transform srgb.v p3.jpg[Q=90] p3 --input-profile srgb
vips icc_transform srgb.v tagged.jpg[Q=90] srgb --input-profile srgb
vips gaussnoise big.v 12000 10000 --sigma 30
vips cast big.v bigband.v uchar
vips bandjoin "bigband.v bigband.v bigband.v" bigrgb.v
vips copy bigrgb.v big.jpg[Q=85,interlace,strip]
rm -f ./*.v

ms() { "$bin/imaging_decode_bench" "$@" "$runs"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# Median wall milliseconds of RUNS runs of a command (whatever its exit status: the probe
# exits 1 when it decoded).
median_ms() {
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e" -o t.txt "$@" >/dev/null 2>&1
    tail -1 t.txt | awk '{ print $1 * 1000 }' 
  done | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}

before=$(ms before plain.jpg)
after=$(ms new plain.jpg)
thumb=$(median_ms vipsthumbnail plain.jpg -s 1920 -o "$work/vt.jpg")
probe=$(median_ms "$bin/media_decode_probe" plain.jpg)
echo "plain sRGB JPEG 4000 x 3000 to 1920 (median of $runs):"
echo "  imaging module    ${after} ms"
echo "  former pipeline   ${before} ms   module/former $(ratio "$after" "$before")"
echo "  whole process: media_decode_probe ${probe} ms, vipsthumbnail ${thumb} ms" \
  "  ratio $(ratio "$probe" "$thumb")"
p3=$(ms new p3.jpg)
tagged=$(ms new tagged.jpg)
preview=$(ms preview plain.jpg)
previewBefore=$(ms before-preview plain.jpg)
previewP3=$(ms preview p3.jpg)
echo "colour management (frame 1920 / preview 320):"
echo "  Display P3 JPEG   ${p3} ms / ${previewP3} ms   cost $(ratio "$p3" "$after") x of plain"
echo "  sRGB-tagged JPEG  ${tagged} ms   $(ratio "$tagged" "$after") x of plain (no transform)"
echo "plain sRGB JPEG as a 320 preview: imaging module ${preview} ms, former ${previewBefore} ms" \
  "  module/former $(ratio "$preview" "$previewBefore")"

peak() {  # peak NAME CMD... : "seconds KiB"
  local name=$1; shift
  /usr/bin/time -f "%e %M" -o "$name.time" "$@" >/dev/null 2>&1 || true
  tail -1 "$name.time"
}
read -r probeS probeKiB < <(peak probe "$bin/media_decode_probe" big.jpg)
read -r vtS vtKiB < <(peak vt vipsthumbnail big.jpg -s 1920 -o "$work/vt-big.jpg")
"$bin/media_decode_probe" big.jpg && { echo "the 120 MP progressive JPEG was refused"; exit 1; }
echo "120 MP progressive JPEG (12000 x 10000, $(($(stat -c %s big.jpg) / 1048576)) MiB) to 1920:"
echo "  reelsmith's decode  ${probeS} s  $((probeKiB / 1024)) MiB peak"
echo "  vipsthumbnail       ${vtS} s  $((vtKiB / 1024)) MiB peak"
echo "  ratio time $(ratio "$probeS" "$vtS")  memory $(ratio "$probeKiB" "$vtKiB")"

"$bin/imaging_write_dng" raw.dng 6000 4000
rawFrame=$(ms new raw.dng)
rawPreview=$(ms preview raw.dng)
dcraw=$(median_ms dcraw_emu -h -w -T raw.dng)
echo "24 MP DNG (6000 x 4000), developed with the camera's white balance (median of $runs):"
echo "  imaging module    ${rawFrame} ms as a frame, ${rawPreview} ms as a preview"
echo "  dcraw_emu -h -w   ${dcraw} ms (whole process, half size, to TIFF)" \
  "  module/dcraw_emu $(ratio "$rawFrame" "$dcraw")"
