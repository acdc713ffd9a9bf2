#!/usr/bin/env bash
# Drives photolib's bash completion the way readline does and checks what it offers:
# commands, options, option values in both "--opt value" and "--opt=value" forms, files,
# and the asset identifiers of the library that the line names.
# Usage: check_completion.sh COMPLETION_FILE PHOTOLIB_BIN_DIR
set -uo pipefail
completion=$(realpath "$1")
export PATH="$(realpath "$2"):$PATH" LC_ALL=C
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

compopt() { :; }  # only meaningful inside readline
source "$completion"

failures=0
# offers "LINE" "EXPECTED": LINE is what the user typed before pressing Tab.
offers() {
  local line=$1 expected=$2 got
  # bash breaks words at blanks and around "=".
  read -r -a COMP_WORDS <<<"${line//=/ = }"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _photolib
  # A blank inside one reply shows as "\ ", so that "a\ b" is one reply and "a b" two.
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d; s/ /\\ /g' | sort | paste -sd' ')
  if [ "$got" != "$expected" ]; then
    echo "FAIL: '$line' offers '$got', expected '$expected'"
    failures=$((failures + 1))
  fi
}

# A 32 x 24 grey JPEG, and a library holding it.
base64 -d >photo.jpg <<'JPEG'
/9j/2wBDABQODxIPDRQSEBIXFRQYHjIhHhwcHj0sLiQySUBMS0dARkVQWnNiUFVtVkVGZIhlbXd7gYKBTmCNl4x9lnN+gXz/wAALCAAYACABAREA/8QAHwAAAQUBAQEBAQEAAAAAAAAAAAECAwQFBgcICQoL/8QAtRAAAgEDAwIEAwUFBAQAAAF9AQIDAAQRBRIhMUEGE1FhByJxFDKBkaEII0KxwRVS0fAkM2JyggkKFhcYGRolJicoKSo0NTY3ODk6Q0RFRkdISUpTVFVWV1hZWmNkZWZnaGlqc3R1dnd4eXqDhIWGh4iJipKTlJWWl5iZmqKjpKWmp6ipqrKztLW2t7i5usLDxMXGx8jJytLT1NXW19jZ2uHi4+Tl5ufo6erx8vP09fb3+Pn6/9oACAEBAAA/AONFPFSCniqop4qQU8VVFPFSCniv/9k=
JPEG
mkdir lib out "my trip"
id=$(photolib --library lib import --created 2024-01-01T00:00:00Z photo.jpg) ||
  { echo "FAIL: photolib import: $id"; exit 1; }
[ -n "$id" ] || { echo "FAIL: photolib import printed no identifier"; exit 1; }
# Another library in the default place must not be the one asked.
export XDG_DATA_HOME=$work/elsewhere

offers "photolib " "access albums delete export favorite help import list offload pick prompt-answer touch"
offers "photolib help " "access albums delete export favorite import list offload pick prompt-answer touch"
offers "photolib help p" "pick prompt-answer"
offers "photolib help list " ""
offers "photolib pr" "prompt-answer"
offers "photolib --" "--help --library --version"
offers "photolib access " "authorized denied limited notDetermined restricted"
offers "photolib prompt-answer d" "denied"
offers "photolib access limited " ""
offers "photolib list --format " "jsonl table"
offers "photolib list --format=j" "jsonl"
offers "photolib list --f" "--favorites --format --from"
offers "photolib list --year " "$(date +%Y)"
offers "photolib import -" "--allow-duplicates --also --created --dry-run --favorite --library --live --no-date --quiet --skip-copies --verbose"
offers "photolib import --fa" "--favorite"
offers "photolib import --a" "--allow-duplicates --also"
offers "photolib import ph" "photo.jpg"
offers "photolib import my" 'my\ trip'
offers "photolib --library lib export $id my" 'my\ trip'
offers "photolib import --live ph" "photo.jpg"
offers "photolib import --created 2024-01-01T00:00:00Z --also photo.jpg o" "out"
offers "photolib --library l" "lib"
offers "photolib --library=l" "lib"
offers "photolib --library lib favorite " "$id"
offers "photolib --library=lib touch " "$id"
offers "photolib --library lib favorite $id " "off on"
offers "photolib --library lib delete $id " "$id"
# Identifiers hold slashes: never offered as file names (shown as their last part, "001"),
# nor mixed with the folders that may follow them.
offers "photolib --library lib export $id " "$id"
offers "photolib --library lib export $id o" "out"
offers "photolib --library lib pick $id " "$id"
[ "$failures" = 0 ] || exit 1
