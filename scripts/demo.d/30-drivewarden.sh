#!/usr/bin/env bash
# drivewarden as the host uses it to copy photos onto a Photo Drive: every change is one
# run that names its target folder by path and by identity (device and inode); the
# identity one run prints is what the next run passes back.
set -euo pipefail
source "$(dirname "$0")/lib.sh.inc"

section "drivewarden: an import folder on the Photo Drive"
show mkdir -p PhotoDrive
keep stat -c '%d %i' PhotoDrive
remember drive "$out" "the drive folder's device and inode, learnt once"
import=PhotoDrive/Import-2023-07
keep_sh 'drivewarden mkdir PhotoDrive $drive Import-2023-07'
remember folder "$(first_two "$out")" "the new folder's identity, from its line above"

section "drivewarden: stage a photo, then publish exactly that file under its final name"
keep_sh "drivewarden stage $import \$folder .stage-0101 <trip/IMG_0101.JPG"
remember staged "$(first_two "$out")" "the staged file's identity"
show_sh "drivewarden publish $import \$folder .stage-0101 \$staged IMG_0101.JPG"
show cmp trip/IMG_0101.JPG "$import/IMG_0101.JPG"
echo "(no output from cmp: the published photo is byte for byte the one staged)"

section "drivewarden: refused, because publishing never replaces a file"
keep_sh "drivewarden stage $import \$folder .stage-0102 <trip/IMG_0102.JPG"
remember other "$(first_two "$out")" "another photo, staged"
refused_sh 2 "drivewarden publish $import \$folder .stage-0102 \$other IMG_0101.JPG"
show cmp trip/IMG_0101.JPG "$import/IMG_0101.JPG"

section "drivewarden: a receipt written atomically, a ledger appended to and repaired"
show_sh "echo '{\"photos\": 1, \"state\": \"importing\"}' | drivewarden atomic $import \$folder receipt.json.tmp receipt.json"
show_sh "echo 'IMG_0101.JPG published' | drivewarden append $import \$folder ledger.txt"
keep stat -c '%d %i %s' "$import/ledger.txt"
remember ledger "$out" "the ledger's identity and the length the host last saw"
echo "(an interrupted append leaves a torn record; truncate cuts the ledger back to that length)"
show_sh "printf 'IMG_0102.JP' | drivewarden append $import \$folder ledger.txt"
show_sh "drivewarden truncate $import \$folder ledger.txt \$ledger"
show cat "$import/ledger.txt"

section "drivewarden: a photo moved aside into a private recovery folder, never deleted"
keep_sh "drivewarden private $import \$folder .recovery"
remember recovery "$(first_two "$out")" "the recovery folder's identity"
keep stat -c '%d %i' "$import/IMG_0101.JPG"
remember photo "$out" "the photo's identity"
show_sh "drivewarden remove $import \$folder IMG_0101.JPG \$photo .recovery \$recovery"
echo "(after an interruption the host runs the same words again; nothing moves twice)"
show_sh "drivewarden remove $import \$folder IMG_0101.JPG \$photo .recovery \$recovery"
show ls -A "$import" "$import/.recovery"

section "drivewarden: refused, because the folder is no longer the one the host knew"
show mv "$import" PhotoDrive/Import-old
show mkdir -m 700 "$import"
refused_sh 2 "drivewarden append $import \$folder ledger.txt </dev/null"
