#!/usr/bin/env bash
# galleryscout as the host uses it: one service session that asks for access, searches,
# pages, takes a preview and makes a verified album of what the host imported.
set -euo pipefail
source "$(dirname "$0")/lib.sh.inc"

section "galleryscout: one session; > goes to its standard input, < is its reply"
echo "(replies are one line each; shown here with each item on a line of its own)"
printf '\n$ galleryscout\n'
coproc GALLERY { galleryscout; }
ask() {  # ask REQUEST: sends one line, shows it and the reply
  printf '> %s\n' "$(wrapped "$1")"
  printf '%s\n' "$1" >&"${GALLERY[1]}"
  IFS= read -r reply <&"${GALLERY[0]}"
  printf '< %s\n' "$(wrapped "$reply")"
}
field() {  # field NAME: a string value of the last reply
  sed -n "s/.*\"$1\":\"\\([^\"]*\\)\".*/\\1/p" <<<"$reply"
}

ask '{"command":"status"}'
ask '{"command":"authorize"}'
ask '{"command":"search","year":2023}'
generation=$(field generation)
ask '{"command":"page","generation":"'"$generation"'","offset":2}'
ask '{"command":"search","favorite":true}'
live=$(field id)

# The preview's data URL is long: keep it as a file instead of printing it.
printf '> %s\n' '{"command":"thumbnail","id":"'"$live"'"}'
printf '%s\n' '{"command":"thumbnail","id":"'"$live"'"}' >&"${GALLERY[1]}"
IFS= read -r reply <&"${GALLERY[0]}"
printf '< %s...\n' "${reply:0:60}"
sed -n 's/.*"dataUrl":"data:image\/jpeg;base64,\([^"]*\)".*/\1/p' <<<"$reply" | base64 -d >preview.jpg

digest() { sha256sum "$1" | cut -d' ' -f1; }
items='[{"id":1,"files":[{"name":"IMG_0104.HEIC","sha256":"'$(digest phone/IMG_0104.HEIC)'"},'
items+='{"name":"IMG_0104.MOV","sha256":"'$(digest phone/IMG_0104.MOV)'"}]},'
items+='{"id":2,"files":[{"name":"IMG_0101.JPG","sha256":"'$(digest trip/IMG_0101.JPG)'"}]}]'
ask '{"command":"match-verified-album","items":'"$items"'}'
matches=$(sed -n 's/.*"matches":\(\[.*\]\).*/\1/p' <<<"$reply")
ask '{"command":"create-verified-album","title":"Verified import","matches":'"$matches"'}'
exec {GALLERY[1]}>&-
wait "$GALLERY_PID"
echo "(end of input: galleryscout exits with status 0)"

section "What the session left: the preview the host shows, and the album in the library"
show vipsheader preview.jpg
show photolib albums
