#!/usr/bin/env bash
# galleryscout as the host uses it: a photo library built with photolib, then one service
# session that asks for access, searches, pages, takes a preview and makes a verified album.
set -euo pipefail
source "$(dirname "$0")/lib.sh.inc"

section "A photo library built with photolib"
show mkdir -p camera
show vips gaussnoise camera/IMG_0001.JPG 1600 1200
show vips gaussnoise camera/IMG_0002.HEIC 1200 1600
show vips gaussnoise camera/IMG_0003.HEIC 1600 1200
show_sh "printf '\\0\\0\\0\\24ftypqt  \\0\\0\\0\\0qt  motion of IMG_0003' >camera/IMG_0003.MOV"
show photolib import --created 2023-06-01T09:30:00Z camera/IMG_0001.JPG
show photolib import --created 2023-12-24T18:00:00Z --favorite camera/IMG_0002.HEIC
show photolib import --created 2024-02-10T12:00:00.5Z --live camera/IMG_0003.MOV camera/IMG_0003.HEIC
show photolib list

section "The digests of the files the host imported"
show sha256sum camera/IMG_0003.HEIC camera/IMG_0003.MOV camera/IMG_0001.JPG
digest() { sha256sum "$1" | cut -d' ' -f1; }

section "One galleryscout session: each > line goes to its standard input, < is its reply"
printf '\n$ galleryscout\n'
coproc GALLERY { galleryscout; }
ask() {  # ask REQUEST [WIDTH]: sends one line, shows it and its reply (cut to WIDTH)
  printf '> %s\n' "$1"
  printf '%s\n' "$1" >&"${GALLERY[1]}"
  IFS= read -r reply <&"${GALLERY[0]}"
  if [ -n "${2:-}" ]; then printf '< %s...\n' "${reply:0:$2}"; else printf '< %s\n' "$reply"; fi
}
field() {  # field NAME: a string value of the last reply
  sed -n "s/.*\"$1\":\"\\([^\"]*\\)\".*/\\1/p" <<<"$reply"
}

ask '{"command":"status"}'
ask '{"command":"authorize"}'
ask '{"command":"search"}'
generation=$(field generation)
ask '{"command":"page","generation":"'"$generation"'","offset":2}'
ask '{"command":"search","query":"IMG_0003.mov"}'
live=$(sed -n 's/.*"id":"\([^"]*\)".*/\1/p' <<<"$reply")
ask '{"command":"search","favorite":true,"year":2023}'
ask '{"command":"search"}'
ask '{"command":"thumbnail","id":"'"$live"'"}' 60

items='[{"id":1,"files":[{"name":"IMG_0003.HEIC","sha256":"'$(digest camera/IMG_0003.HEIC)'"},'
items+='{"name":"IMG_0003.MOV","sha256":"'$(digest camera/IMG_0003.MOV)'"}]},'
items+='{"id":2,"files":[{"name":"IMG_0001.JPG","sha256":"'$(digest camera/IMG_0001.JPG)'"}]}]'
ask '{"command":"match-verified-album","items":'"$items"'}'
matches=$(sed -n 's/.*"matches":\(\[.*\]\).*/\1/p' <<<"$reply")
ask '{"command":"create-verified-album","title":"Verified import","matches":'"$matches"'}'
exec {GALLERY[1]}>&-
wait "$GALLERY_PID"
echo "(end of input: galleryscout exits with status 0)"

section "The album in the library"
show photolib albums
