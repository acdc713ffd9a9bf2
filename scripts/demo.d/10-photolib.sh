#!/usr/bin/env bash
# Pictures for the demo, drawn at run time, and a photo library built from them with
# photolib: a live photo imported on its own, then a whole folder at once.
set -euo pipefail
source "$(dirname "$0")/lib.sh.inc"

section "Pictures for the demo: a trip, a live photo from a phone, a tune"
show "$DEMO_SCRIPTS/sample-media" .
show ls trip phone music

section "photolib: the live photo (a photo and its video), then the trip folder"
show photolib import --favorite --live phone/IMG_0104.MOV phone/IMG_0104.HEIC
show photolib import trip
show photolib list --format table
