#!/bin/bash
# Kills photolib import with SIGKILL at random moments, then checks the library it leaves:
# the catalog passes SQLite's integrity check and lists, every file in resources/ is named
# by a catalog row and every local row's file is there, and the same import run again
# completes and leaves the library in that state too; files that no row names are judged
# after the rerun, which may reclaim them. Half the runs start from an empty folder (the
# import creates the library), half from a library that holds one other photo.
# Uses many-file import when `photolib import --help` offers it, else one file per run.
# The moment of each kill is drawn uniformly from the time a clean run takes, a little
# widened.
#
#   photolib_crash.sh BIN RUNS [SEED]
#
# BIN is the folder of the built programs. Exit status 1 when any run left a broken state.
set -u
bin=$1
runs=$2
seed=${3:-$$}
RANDOM=$seed
photolib=$bin/photolib
work=$(mktemp -d /tmp/photolib_crash.XXXXXX)
trap 'rm -rf "$work"' EXIT
broken=0

make_fixtures() {
  local i
  for i in 1 2 3 4; do
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=3000x2000:rate=1,noise=alls=100:allf=t" \
      -frames:v 1 -q:v 1 -vf "hue=h=$((i * 90))" "$work/photo$i.jpg" || exit 1
  done
  mv "$work/photo4.jpg" "$work/other.jpg"
}

if "$photolib" import --help 2>&1 | grep -q 'PATH\.\.\.\|FILE\.\.\.'; then
  sources=("$work/photo1.jpg" "$work/photo2.jpg" "$work/photo3.jpg")
  mode="many-file import, ${#sources[@]} files"
  many=1
else
  sources=("$work/photo1.jpg")
  mode="single-file import"
  many=0
fi

now_ms() { echo $(($(date +%s%N) / 1000000)); }

random_delay() {
  local ms=$(((RANDOM * 32768 + RANDOM) % ($1 * 12 / 10 + 1)))
  printf '%d.%03d' $((ms / 1000)) $((ms % 1000))
}

# SQLite's shell; never on a name that does not exist
# (it would create it).
sql() { sqlite3 "$@"; }

import_into() { "$photolib" --library "$1" import "${sources[@]}"; }

# Prints nothing when LIB is sound, else one line per fault: "orphan NAME" for a file in
# resources/ that no row names, "missing NAME" for a local row whose file is gone, or what
# else is wrong.
library_faults() {
  local lib=$1 catalog=$1/catalog.sqlite
  if [ ! -e "$catalog" ]; then
    [ -z "$(find "$lib" -type f 2>/dev/null)" ] || echo "files but no catalog"
    return
  fi
  local check
  check=$(sql "$catalog" 'PRAGMA integrity_check' 2>&1)
  [ "$check" = ok ] || echo "integrity_check: $check"
  "$photolib" --library "$lib" list >"$work/list.out" 2>"$work/list.err" ||
    echo "photolib list failed: $(cat "$work/list.err")"
  # A catalog killed while it was being made may have no tables yet: it names no file.
  if [ "$(sql "$catalog" "SELECT count(*) FROM sqlite_master WHERE name = 'resources'")" = 1 ]; then
    sql "$catalog" 'SELECT stored_name FROM resources WHERE local = 1' 2>&1 | sort >"$work/rows"
  else
    : >"$work/rows"
  fi
  (cd "$lib/resources" 2>/dev/null && find . -mindepth 1 | sed 's|^\./||' | sort) >"$work/files"
  comm -13 "$work/rows" "$work/files" | sed 's/^/orphan /'
  comm -23 "$work/rows" "$work/files" | sed 's/^/missing /'
}

asset_count() {
  [ -e "$1/catalog.sqlite" ] || { echo 0; return; }
  sql "$1/catalog.sqlite" 'SELECT count(*) FROM assets' 2>/dev/null || echo 0
}

report_broken() {
  echo "BROKEN: photolib run $1 (delay ${2}s, ${3}): $4"
  echo "  library left:"
  (cd "$5" && find . -mindepth 1 -printf '%y %8s %p\n' | sort -k3) | sed 's/^/    /'
  if [ -e "$5/catalog.sqlite" ]; then
    sql "$5/catalog.sqlite" \
      'SELECT asset_id, stored_name, local FROM resources' | sed 's/^/    row: /'
  fi
  broken=1
}

echo "photolib seed $seed, $runs runs"
make_fixtures
"$photolib" --library "$work/seed" import "$work/other.jpg" >/dev/null ||
  { echo "photolib_crash: seeding failed"; exit 1; }
start=$(now_ms)
import_into "$work/clean" >/dev/null || { echo "photolib_crash: a clean import failed"; exit 1; }
clean_ms=$(($(now_ms) - start))
expected_new=1
[ "$many" = 1 ] && expected_new=${#sources[@]}

before=0 mid=0 committed=0 finished=0 reclaimed=0
for run in $(seq 1 "$runs"); do
  lib=$work/run
  rm -rf "$lib"
  if [ $((run % 2)) = 0 ]; then
    cp -a "$work/seed" "$lib"
    start_label="library with one photo"
  else
    start_label="empty folder"
  fi
  base=$(asset_count "$lib")
  base_files=$(find "$lib" -path '*/resources/*' -type f 2>/dev/null | wc -l)
  delay=$(random_delay "$clean_ms")
  "$photolib" --library "$lib" import "${sources[@]}" >/dev/null 2>"$work/run.err" &
  pid=$!
  sleep "$delay"
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  status=$?
  if [ "$status" != 0 ] && [ "$status" != 137 ]; then
    report_broken "$run" "$delay" "$start_label" "the import failed by itself (status $status): $(cat "$work/run.err")" "$lib"
    continue
  fi
  faults=$(library_faults "$lib")
  after=$(asset_count "$lib")
  files=$(find "$lib" -path '*/resources/*' -type f 2>/dev/null | wc -l)
  if [ "$status" = 0 ]; then
    finished=$((finished + 1))
  elif [ "$after" != "$base" ]; then
    committed=$((committed + 1))
  elif [ "$files" = "$base_files" ]; then
    before=$((before + 1))
  else
    mid=$((mid + 1))
  fi
  # Unreferenced files are judged after the rerun: the next import may reclaim what a killed
  # one left. Anything else must be sound straight after the kill.
  other=$(echo "$faults" | grep -v '^orphan ')
  [ -z "$other" ] || report_broken "$run" "$delay" "$start_label" "after the kill: $(echo $other)" "$lib"
  if ! import_into "$lib" >/dev/null 2>"$work/again.err"; then
    report_broken "$run" "$delay" "$start_label" "the same import failed after the kill: $(cat "$work/again.err")" "$lib"
    continue
  fi
  # Many-file import skips files already in the library: there each is in it exactly once.
  again=$(library_faults "$lib")
  final=$(asset_count "$lib")
  if [ "$many" = 1 ]; then
    [ "$final" = $((base + expected_new)) ] || again="$again
expected $((base + expected_new)) assets, found $final"
  else
    [ "$final" -gt "$after" ] || again="$again
expected more than $after assets, found $final"
  fi
  if [ -n "$again" ]; then
    report_broken "$run" "$delay" "$start_label" "after the kill and the rerun: $(echo $again)" "$lib"
  elif echo "$faults" | grep -q '^orphan '; then
    reclaimed=$((reclaimed + 1))
  fi
done

printf 'photolib import (%s) %4d runs (clean run %d ms): %d killed before creating anything, %d killed mid-write (unreferenced files reclaimed by the rerun %d), %d killed after the commit, %d finished before the kill\n' \
  "$mode" "$runs" "$clean_ms" "$before" "$mid" "$reclaimed" "$committed" "$finished"
exit $broken
