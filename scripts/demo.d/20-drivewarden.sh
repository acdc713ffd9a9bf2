#!/usr/bin/env bash
# drivewarden as the host uses it on a Photo Drive: every change is one run that names its
# target folder by path and identity, and the identities one run prints go into the next.
set -euo pipefail
source "$(dirname "$0")/lib.sh.inc"
# On the PATH, so that every step reads as the host would type it.
export PATH="$DEMO_BIN:$PATH"
dw=drivewarden
cd "$DEMO_SCRATCH"
mkdir -p PhotoDrive
printf 'HEIC photo bytes %.0s' $(seq 5000) >IMG_0001.HEIC

# Shows a run, its output, and keeps the output in $out (an identity line, say).
keep() {
  printf '\n$ %s\n' "$*"
  out=$("$@")
  echo "$out"
}

# Shows a run that must be refused: its message and exit status 2.
refused() {
  printf '\n$ %s\n' "$*"
  local status=0
  "$@" 2>&1 || status=$?
  echo "exit status $status"
  [ "$status" -eq 2 ]
}

# The host learns the drive folder's identity once, then passes it back every time.
read -r dev ino < <(stat -c '%d %i' PhotoDrive)

section "drivewarden: create the import folder; its identity line names it from now on"
keep "$dw" mkdir PhotoDrive "$dev" "$ino" Import-2024-06-01
read -r idev iino _ <<<"$out"
import=PhotoDrive/Import-2024-06-01
show ls -ld "$import"

section "drivewarden: write the import receipt atomically"
printf '\n$ echo ... | drivewarden atomic %s %s %s receipt.json.tmp receipt.json\n' "$import" "$idev" "$iino"
echo '{"items": 1, "state": "importing"}' | "$dw" atomic "$import" "$idev" "$iino" receipt.json.tmp receipt.json
show cat "$import/receipt.json"

section "drivewarden: append records to the ledger, then cut off a torn one"
for record in 'IMG_0001.HEIC staged' 'IMG_0001.HEIC published'; do
  printf '\n$ echo "%s" | drivewarden append %s %s %s ledger.txt\n' "$record" "$import" "$idev" "$iino"
  echo "$record" | "$dw" append "$import" "$idev" "$iino" ledger.txt
done
read -r ldev lino length < <(stat -c '%d %i %s' "$import/ledger.txt")
printf 'IMG_0002.HE' | "$dw" append "$import" "$idev" "$iino" ledger.txt >/dev/null
printf '\n(an interrupted append left a torn record after the %s bytes the host had measured)\n' "$length"
show cat "$import/ledger.txt"
echo
show "$dw" truncate "$import" "$idev" "$iino" ledger.txt "$ldev" "$lino" "$length"
show cat "$import/ledger.txt"

section "drivewarden: stage a photo, then publish exactly that file under its final name"
printf '\n$ drivewarden stage %s %s %s .stage-0001 < IMG_0001.HEIC\n' "$import" "$idev" "$iino"
out=$("$dw" stage "$import" "$idev" "$iino" .stage-0001 <IMG_0001.HEIC)
echo "$out"
read -r sdev sino _ <<<"$out"
show "$dw" publish "$import" "$idev" "$iino" .stage-0001 "$sdev" "$sino" IMG_0001.HEIC
cmp IMG_0001.HEIC "$import/IMG_0001.HEIC" && echo "the published photo is byte for byte the staged one"

section "drivewarden: refused, because publishing never replaces a file"
out=$(printf 'other bytes' | "$dw" stage "$import" "$idev" "$iino" .stage-0002)
read -r tdev tino _ <<<"$out"
refused "$dw" publish "$import" "$idev" "$iino" .stage-0002 "$tdev" "$tino" IMG_0001.HEIC
cmp IMG_0001.HEIC "$import/IMG_0001.HEIC" && echo "IMG_0001.HEIC is unchanged"

section "drivewarden: move a photo aside into a private recovery folder instead of deleting it"
keep "$dw" private "$import" "$idev" "$iino" .recovery-0001
read -r rdev rino _ <<<"$out"
read -r fdev fino < <(stat -c '%d %i' "$import/IMG_0001.HEIC")
show "$dw" remove "$import" "$idev" "$iino" IMG_0001.HEIC "$fdev" "$fino" .recovery-0001 "$rdev" "$rino"
echo "(after an interruption the host runs the same words again; nothing moves twice)"
show "$dw" remove "$import" "$idev" "$iino" IMG_0001.HEIC "$fdev" "$fino" .recovery-0001 "$rdev" "$rino"
show ls -lA "$import" "$import/.recovery-0001"

section "drivewarden: refused, because the target is no longer the folder the host knew"
mv "$import" PhotoDrive/Import-old
mkdir -m 700 "$import"
refused "$dw" append "$import" "$idev" "$iino" ledger.txt </dev/null
