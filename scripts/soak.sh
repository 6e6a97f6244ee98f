#!/usr/bin/env bash
# A soak run of the engine through zdx, outside CI: for a set time, on every core, makes files of
# random kinds and sizes (0 bytes to 20 MB), compresses, checks and expands each, and compares
# the result with the original byte for byte. Every fourth container is also damaged at random
# places: its check and its expansion must then fail and leave nothing, or, where only bytes the
# reader ignores were hit, give back the original exactly. Nothing may ever be left half-written.
#
#   bash scripts/soak.sh [MINUTES] [ZDX]
#
# MINUTES defaults to 30; ZDX to build/release/cli/zdx (built here if missing). Prints running
# counts and a summary; exits 1 on the first wrong result, keeping its files in the work folder
# (named in the message). Run it on a Release build; an ASan build is slower but also works.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

minutes=${1:-30}
zdx=${2:-build/release/cli/zdx}
if [ ! -x "$zdx" ]; then
  cmake --preset release >/dev/null
  cmake --build build/release --target zdx >/dev/null
fi
zdx=$(realpath "$zdx")
corpus=$(realpath "$root/../shared/corpus")
[ -d "$corpus" ] || { echo "soak: no corpus at $corpus" >&2; exit 1; }
mapfile -t sources < <(find "$corpus" -type f -size +0 | sort)

work=$(mktemp -d)
keep=0
cleanup() { if [ "$keep" = 0 ]; then rm -rf "$work"; fi; }
trap cleanup EXIT

# make_file FILE SIZE KIND: FILE gets SIZE bytes of one kind of data.
make_file() {
  local out=$1 size=$2 kind=$3
  case $kind in
    random) head -c "$size" /dev/urandom > "$out" ;;
    zeros) head -c "$size" /dev/zero > "$out" ;;
    pattern)
      # A unit of 1 to 300 random bytes, doubled until it is long enough.
      head -c $(( RANDOM % 300 + 1 )) /dev/urandom > "$out"
      while [ "$(stat -c %s "$out")" -lt "$size" ]; do cat "$out" "$out" > "$out.2"; mv "$out.2" "$out"; done
      truncate -s "$size" "$out" ;;
    corpus)
      # Corpus files (text, binaries, audio) one after another from a random start.
      : > "$out"
      while [ "$(stat -c %s "$out")" -lt "$size" ]; do cat "${sources[RANDOM % ${#sources[@]}]}" >> "$out"; done
      truncate -s "$size" "$out" ;;
    mixed)
      make_file "$out.a" $(( size / 2 )) corpus; make_file "$out.b" $(( size - size / 2 )) random
      cat "$out.a" "$out.b" > "$out"; rm -f "$out.a" "$out.b" ;;
  esac
}

# A size from 0 to 20 MB, most of them small: 10^(random 0..7.3), and some exact edges.
pick_size() {
  case $(( RANDOM % 10 )) in
    0) echo $(( RANDOM % 3 )) ;;
    1) echo $(( 196608 * (RANDOM % 4 + 1) + RANDOM % 3 - 1 )) ;;  # around chunk edges
    *) awk -v r="$RANDOM" 'BEGIN { printf "%d", 10 ^ (r / 32767 * 7.3) }' ;;
  esac
}

fail() {
  keep=1
  echo "soak: FAILED in $1: $2 (files kept in $work)" >&2
  exit 1
}

# worker N: runs rounds in its own folder until the deadline; counts go to its stats file.
worker() {
  local n=$1 deadline=$2 dir=$work/w$1 files=0 bytes=0 damaged=0 refused=0 harmless=0
  mkdir -p "$dir"
  local kinds=(random zeros pattern corpus mixed)
  while [ "$(date +%s)" -lt "$deadline" ]; do
    local size kind
    size=$(pick_size); kind=${kinds[RANDOM % ${#kinds[@]}]}
    rm -rf "${dir:?}"/*
    make_file "$dir/f.dat" "$size" "$kind"
    "$zdx" -q -T1 "$dir/f.dat" 2>"$dir/err" || fail "$dir" "compressing $kind of $size bytes: $(cat "$dir/err")"
    "$zdx" -q -t "$dir/f.zdx" 2>"$dir/err" || fail "$dir" "checking $kind of $size bytes: $(cat "$dir/err")"
    "$zdx" -q -o "$dir/back.dat" "$dir/f.zdx" 2>"$dir/err" || fail "$dir" "expanding $kind of $size bytes"
    cmp -s "$dir/f.dat" "$dir/back.dat" || fail "$dir" "round trip of $kind of $size bytes differs"
    files=$(( files + 1 )); bytes=$(( bytes + size ))
    if [ $(( RANDOM % 4 )) = 0 ]; then
      # Damage: 1 to 8 random bytes replaced anywhere in the container.
      cp "$dir/f.zdx" "$dir/bad.zdx"
      local csize hits=$(( RANDOM % 8 + 1 ))
      csize=$(stat -c %s "$dir/bad.zdx")
      for _ in $(seq "$hits"); do
        local at=$(( (RANDOM * 32768 + RANDOM) % csize ))
        printf '%b' "\\x$(printf %02x $(( RANDOM % 256 )))" | dd of="$dir/bad.zdx" bs=1 seek="$at" conv=notrunc status=none
      done
      damaged=$(( damaged + 1 ))
      if "$zdx" -q -o "$dir/bad.dat" "$dir/bad.zdx" 2>/dev/null; then
        cmp -s "$dir/f.dat" "$dir/bad.dat" || fail "$dir" "a damaged container expanded to other bytes"
        "$zdx" -q -t "$dir/bad.zdx" 2>/dev/null || fail "$dir" "expansion succeeded where the check failed"
        harmless=$(( harmless + 1 ))
      else
        [ ! -e "$dir/bad.dat" ] || fail "$dir" "a failed expansion left its output"
        ! "$zdx" -q -t "$dir/bad.zdx" 2>/dev/null || fail "$dir" "the check passed where expansion failed"
        refused=$(( refused + 1 ))
      fi
    fi
    if find "$dir" -name '.*' -type f | grep -q .; then fail "$dir" "a temporary file was left"; fi
    echo "$files $bytes $damaged $refused $harmless" > "$work/stats$n"
  done
}

cores=$(nproc)
deadline=$(( $(date +%s) + minutes * 60 ))
echo "soak: $cores workers for $minutes min with $zdx"
pids=()
for n in $(seq "$cores"); do worker "$n" "$deadline" & pids+=($!); done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
[ "$status" = 0 ] || { keep=1; exit 1; }
awk '{ f += $1; b += $2; d += $3; r += $4; h += $5 }
     END { printf "soak: %d files (%.1f MB) compressed, checked, expanded and compared; %d damaged: %d refused, %d harmless (expanded to the original)\n", f, b / 1e6, d, r, h }' "$work"/stats*
