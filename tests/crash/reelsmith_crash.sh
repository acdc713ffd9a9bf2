#!/bin/bash
# Stops reelsmith renders at random moments, then checks what is left in the output folder.
#   kill scenarios: SIGKILL, then the same request again must make the movie (or, when the
#     killed run had finished it, fail with "already exists" over a complete movie); the
#     folder then holds the finished movie and nothing else.
#   signal scenarios: SIGTERM, SIGINT or SIGHUP; the run cleans up, so the folder holds
#     nothing, or the complete movie when the run had finished it.
#   race scenarios: the same signals while a racer exchanges the output's name with a file
#     of its own; whatever the run removed, the racer's file is still there.
# Each scenario runs without and with a soundtrack. The moment of each stop is drawn
# uniformly from the time a clean run takes, a little widened.
#
#   reelsmith_crash.sh BIN RUNS [SEED]
#
# BIN is the folder of the built programs. Exit status 1 when any run left a broken state.
set -u
bin=$1
runs=$2
seed=${3:-$$}
RANDOM=$seed
reelsmith=$bin/reelsmith
work=$(mktemp -d /tmp/reelsmith_crash.XXXXXX)
trap 'rm -rf "$work"' EXIT
photos=3
frames=$((30 * (2 + photos * 2)))
broken=0

make_fixtures() {
  local i
  for i in $(seq 1 $photos); do
    ffmpeg -v error -y -f lavfi -i testsrc=size=640x480:rate=1 -frames:v 1 \
      -vf "hue=h=$((i * 90))" "$work/photo$i.jpg" || exit 1
  done
  ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=3 -c:a aac "$work/music.m4a" ||
    exit 1
}

# write_request FILE OUTPUT SOUNDTRACK(JSON)
write_request() {
  local paths="" i
  for i in $(seq 1 $photos); do paths="$paths${paths:+,}\"$work/photo$i.jpg\""; done
  printf '{"paths":[%s],"title":"Crash run","secondsPerPhoto":2,"soundtrack":%s,' \
    "$paths" "$3" >"$1"
  printf '"volume":0.5,"output":"%s","reserveBytes":0}\n' "$2" >>"$1"
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# A random delay in seconds, uniform over 0 .. 1.2 x the clean run's milliseconds.
random_delay() {
  local ms=$(((RANDOM * 32768 + RANDOM) % ($1 * 12 / 10 + 1)))
  printf '%d.%03d' $((ms / 1000)) $((ms % 1000))
}

# complete_movie FILE WITH_AUDIO: the file decodes to the full picture track (and audio).
complete_movie() {
  local streams
  streams=$(ffprobe -v error -count_frames -show_entries stream=codec_type,nb_read_frames \
    -of csv=p=0 "$1" 2>&1) || return 1
  echo "$streams" | grep -qx "video,$frames" || return 1
  if [ "$2" = 1 ]; then echo "$streams" | grep -q '^audio,[1-9]' || return 1; fi
  return 0
}

# folder_is_only DIR NAME: DIR holds exactly NAME.
folder_is_only() { [ "$(ls -A "$1")" = "$2" ]; }

report_broken() {
  echo "BROKEN: $1 run $2 (delay ${3}s): $4"
  echo "  left in the output folder:"
  ls -la "$5" | sed 's/^/    /'
  [ -f "$6" ] && sed 's/^/  stderr: /' "$6"
  broken=1
}

measure_clean_run() {
  local out=$work/clean/movie.mp4 start
  rm -rf "$work/clean" && mkdir "$work/clean"
  write_request "$work/clean.json" "$out" "$1"
  start=$(now_ms)
  "$reelsmith" "$work/clean.json" >/dev/null 2>"$work/clean.err" || {
    echo "reelsmith_crash: a clean render failed:" && cat "$work/clean.err" && exit 1
  }
  echo $(($(now_ms) - start))
}

# stop_run REQUEST ERR DELAY SIGNAL: runs reelsmith on REQUEST, its errors to ERR, sends it
# SIGNAL after DELAY seconds, and sets the caller's `status` to how it ended.
stop_run() {
  local pid
  "$reelsmith" "$1" >/dev/null 2>"$2" &
  pid=$!
  sleep "$3"
  kill -s "$4" "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  status=$?
}

# scenario NAME SOUNDTRACK(JSON) WITH_AUDIO MODE(kill|signal)
scenario() {
  local name=$1 soundtrack=$2 audio=$3 mode=$4
  local clean_ms before=0 mid=0 finished=0 cleaned=0 run left_silent=0 left_output=0
  clean_ms=$(measure_clean_run "$soundtrack")
  local signals=(TERM INT HUP) counts_term=0 counts_int=0 counts_hup=0
  for run in $(seq 1 "$runs"); do
    local dir=$work/run out req=$work/run.json err=$work/run.err delay status sig
    rm -rf "$dir" && mkdir "$dir"
    out=$dir/movie.mp4
    write_request "$req" "$out" "$soundtrack"
    delay=$(random_delay "$clean_ms")
    sig=KILL
    [ "$mode" = signal ] && sig=${signals[$((run % 3))]}
    stop_run "$req" "$err" "$delay" "$sig"
    if [ "$mode" = kill ]; then
      if [ "$status" = 0 ]; then
        finished=$((finished + 1))
        if ! folder_is_only "$dir" movie.mp4 || ! complete_movie "$out" "$audio"; then
          report_broken "$name" "$run" "$delay" "a finished run left more or less than its movie" "$dir" "$err"
        fi
        continue
      fi
      if [ "$status" != 137 ]; then
        report_broken "$name" "$run" "$delay" "the run failed by itself (status $status)" "$dir" "$err"
        continue
      fi
      local left
      left=$(ls -A "$dir")
      if "$reelsmith" "$req" >/dev/null 2>"$err.again"; then
        if [ -z "$left" ]; then
          before=$((before + 1))
        else
          mid=$((mid + 1))
          case $left in *silent-*) left_silent=$((left_silent + 1)) ;; esac
          case $left in *movie.mp4*) left_output=$((left_output + 1)) ;; esac
        fi
      elif [ "$left" = movie.mp4 ] && grep -q "already exists" "$err.again" &&
        complete_movie "$out" "$audio"; then
        # Killed after the movie was finished, before the process ended.
        finished=$((finished + 1))
      else
        report_broken "$name" "$run" "$delay" "the same request failed after the kill (left: ${left:-nothing})" "$dir" "$err.again"
        continue
      fi
      if ! folder_is_only "$dir" movie.mp4 || ! complete_movie "$out" "$audio"; then
        report_broken "$name" "$run" "$delay" "after the rerun the folder is not exactly the finished movie" "$dir" "$err.again"
      fi
    else
      local expected=$((128 + $(kill -l "$sig")))
      if [ "$status" = 0 ]; then
        finished=$((finished + 1))
        if ! folder_is_only "$dir" movie.mp4 || ! complete_movie "$out" "$audio"; then
          report_broken "$name" "$run" "$delay" "a finished run left more or less than its movie" "$dir" "$err"
        fi
      elif [ "$status" != "$expected" ]; then
        report_broken "$name" "$run" "$delay" "SIG$sig ended the run with status $status, not by the signal" "$dir" "$err"
      elif [ -z "$(ls -A "$dir")" ]; then
        cleaned=$((cleaned + 1))
        eval "counts_$(echo "$sig" | tr A-Z a-z)=\$((counts_$(echo "$sig" | tr A-Z a-z) + 1))"
      elif folder_is_only "$dir" movie.mp4 && complete_movie "$out" "$audio"; then
        finished=$((finished + 1))
      else
        report_broken "$name" "$run" "$delay" "SIG$sig left files behind" "$dir" "$err"
      fi
    fi
  done
  if [ "$mode" = kill ]; then
    printf 'reelsmith %-22s %4d runs (clean run %d ms): %d killed before creating anything, %d killed mid-write (left a silent movie %d, an unfinished output %d), %d finished before the kill\n' \
      "$name" "$runs" "$clean_ms" "$before" "$mid" "$left_silent" "$left_output" "$finished"
  else
    printf 'reelsmith %-22s %4d runs (clean run %d ms): %d stopped and cleaned up (TERM %d, INT %d, HUP %d), %d finished before the signal\n' \
      "$name" "$runs" "$clean_ms" "$cleaned" "$counts_term" "$counts_int" "$counts_hup" "$finished"
  fi
}

# race_scenario NAME SOUNDTRACK(JSON)
race_scenario() {
  local name=$1 soundtrack=$2 clean_ms run stopped=0 finished=0 lost=0 signals=(TERM INT HUP)
  clean_ms=$(measure_clean_run "$soundtrack")
  for run in $(seq 1 "$runs"); do
    local dir=$work/run req=$work/run.json err=$work/run.err delay racer status kept
    rm -rf "$dir" && mkdir "$dir"
    echo "the racer's own file" >"$dir/decoy"
    write_request "$req" "$dir/movie.mp4" "$soundtrack"
    delay=$(random_delay "$clean_ms")
    "$bin/name_swap" "$dir/movie.mp4" "$dir/decoy" &
    racer=$!
    stop_run "$req" "$err" "$delay" "${signals[$((run % 3))]}"
    kill -s KILL "$racer" && wait "$racer" 2>/dev/null
    kept=$(grep -l "the racer's own file" "$dir"/* 2>/dev/null | wc -l)
    if [ "$kept" != 1 ]; then
      lost=$((lost + 1))
      report_broken "$name" "$run" "$delay" "the racer's file was lost (status $status)" "$dir" "$err"
    elif [ "$status" = 0 ]; then
      finished=$((finished + 1))
    else
      stopped=$((stopped + 1))
    fi
  done
  printf 'reelsmith %-22s %4d runs (clean run %d ms): %d stopped, %d finished before the signal, the racer'"'"'s file lost in %d\n' \
    "$name" "$runs" "$clean_ms" "$stopped" "$finished" "$lost"
}

echo "reelsmith seed $seed, $runs runs per scenario"
make_fixtures
scenario "kill, silent" null 0 kill
scenario "kill, soundtrack" "\"$work/music.m4a\"" 1 kill
scenario "signal, silent" null 0 signal
scenario "signal, soundtrack" "\"$work/music.m4a\"" 1 signal
race_scenario "race, silent" null
race_scenario "race, soundtrack" "\"$work/music.m4a\""
exit $broken
