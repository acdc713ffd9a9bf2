#!/usr/bin/env bash
# drivewarden as the host uses it on a Photo Drive: every change is one run that names its
# target folder by path and identity, and the identities one run prints go into the next.
set -euo pipefail
source "$(dirname "$0")/lib.sh.inc"

section "drivewarden: a Photo Drive folder and a photo to import"
show mkdir -p PhotoDrive
show_sh "printf 'HEIC photo bytes %.0s' \$(seq 5000) >IMG_0001.HEIC"
# The host learns the drive folder's identity once, then passes it back every time.
keep stat -c '%d %i' PhotoDrive
read -r dev ino <<<"$out"

section "drivewarden: create the import folder; its identity line names it from now on"
keep drivewarden mkdir PhotoDrive "$dev" "$ino" Import-2024-06-01
read -r idev iino _ <<<"$out"
import=PhotoDrive/Import-2024-06-01
show ls -ld "$import"

section "drivewarden: write the import receipt atomically"
show_sh "echo '{\"items\": 1, \"state\": \"importing\"}' | $(quote drivewarden atomic "$import" "$idev" "$iino" receipt.json.tmp receipt.json)"
show cat "$import/receipt.json"

section "drivewarden: append records to the ledger, then cut off a torn one"
for record in 'IMG_0001.HEIC staged' 'IMG_0001.HEIC published'; do
  show_sh "echo $(quote "$record") | $(quote drivewarden append "$import" "$idev" "$iino" ledger.txt)"
done
keep stat -c '%d %i %s' "$import/ledger.txt"
read -r ldev lino length <<<"$out"
printf '\n(an interrupted append leaves a torn record after the %s bytes the host measured)\n' "$length"
show_sh "printf IMG_0002.HE | $(quote drivewarden append "$import" "$idev" "$iino" ledger.txt)"
show cat "$import/ledger.txt"
echo
show drivewarden truncate "$import" "$idev" "$iino" ledger.txt "$ldev" "$lino" "$length"
show cat "$import/ledger.txt"

section "drivewarden: stage a photo, then publish exactly that file under its final name"
keep_sh "$(quote drivewarden stage "$import" "$idev" "$iino" .stage-0001) <IMG_0001.HEIC"
read -r sdev sino _ <<<"$out"
show drivewarden publish "$import" "$idev" "$iino" .stage-0001 "$sdev" "$sino" IMG_0001.HEIC
show cmp IMG_0001.HEIC "$import/IMG_0001.HEIC"
echo "(no output from cmp: the published photo is byte for byte the staged one)"

section "drivewarden: refused, because publishing never replaces a file"
keep_sh "printf 'other bytes' | $(quote drivewarden stage "$import" "$idev" "$iino" .stage-0002)"
read -r tdev tino _ <<<"$out"
refused 2 drivewarden publish "$import" "$idev" "$iino" .stage-0002 "$tdev" "$tino" IMG_0001.HEIC
show cmp IMG_0001.HEIC "$import/IMG_0001.HEIC"
echo "(IMG_0001.HEIC is unchanged)"

section "drivewarden: move a photo aside into a private recovery folder instead of deleting it"
keep drivewarden private "$import" "$idev" "$iino" .recovery-0001
read -r rdev rino _ <<<"$out"
keep stat -c '%d %i' "$import/IMG_0001.HEIC"
read -r fdev fino <<<"$out"
show drivewarden remove "$import" "$idev" "$iino" IMG_0001.HEIC "$fdev" "$fino" .recovery-0001 "$rdev" "$rino"
echo "(after an interruption the host runs the same words again; nothing moves twice)"
show drivewarden remove "$import" "$idev" "$iino" IMG_0001.HEIC "$fdev" "$fino" .recovery-0001 "$rdev" "$rino"
show ls -lA "$import" "$import/.recovery-0001"

section "drivewarden: refused, because the target is no longer the folder the host knew"
show mv "$import" PhotoDrive/Import-old
show mkdir -m 700 "$import"
refused_sh 2 "$(quote drivewarden append "$import" "$idev" "$iino" ledger.txt) </dev/null"
