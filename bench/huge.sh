#!/usr/bin/env bash
# A real round trip of a file over 4 GiB, too slow for the test suite: compresses, lists, checks
# and expands it with zdx, compares the result with the original byte for byte, and prints the
# time and peak resident memory of each step.
#
#   bench/huge.sh [ZDX] [FOLDER]
#
# The input is sparse (4 GiB + 1 MiB + 7 bytes, mostly a hole that reads as zero bytes) with
# random data at its start, across the 4 GiB mark and at its end, so the bytes on both sides of
# every 32-bit boundary are real. It needs about 4.3 GB free in FOLDER (default: a new folder in
# TMPDIR) for the expanded copy. ZDX defaults to build/release/cli/zdx, built here if missing.
set -euo pipefail
cd "$(dirname "$0")/.."

zdx=${1:-build/release/cli/zdx}
if [ ! -x "$zdx" ]; then
  cmake --preset release >/dev/null
  cmake --build build/release --target zdx >/dev/null
fi
zdx=$(realpath "$zdx")
command -v /usr/bin/time >/dev/null || { echo "huge: /usr/bin/time is missing (run scripts/setup.sh)" >&2; exit 1; }

if [ -n "${2:-}" ]; then
  work=$(mktemp -d "$2/zdx-huge.XXXXXX")
else
  work=$(mktemp -d)
fi
trap 'rm -rf "$work"' EXIT

# ZDX_HUGE_SIZE sets another size, to compare the speed per byte with a smaller file's.
size=${ZDX_HUGE_SIZE:-$(( (1 << 32) + (1 << 20) + 7 ))}
in=$work/disk.img
truncate -s "$size" "$in"
# 64 KiB of random bytes at the start, around the 4 GiB mark and at the very end.
for at in 0 $(( (1 << 32) - 32768 )) $(( size - 65536 )); do
  [ "$at" -le $(( size - 65536 )) ] || continue
  head -c 65536 /dev/urandom | dd of="$in" bs=65536 seek="$at" oflag=seek_bytes conv=notrunc status=none
done

step() {  # step LABEL COMMAND...: runs it, prints "| LABEL | seconds | peak RSS MB |"
  local label=$1; shift
  /usr/bin/time -f '%e %M' -o "$work/time" "$@"
  read -r secs kb < "$work/time"
  printf '| %s | %s | %.1f |\n' "$label" "$secs" "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')"
}

echo "input: $size bytes ($(du -k "$in" | cut -f1) KB on disk); zdx: $zdx"
echo
echo "| step | seconds | peak RSS MB |"
echo "|---|---:|---:|"
step "compress" "$zdx" -q "$in"
step "test (-t)" "$zdx" -t "$work/disk.zdx"
mv "$in" "$work/original.img"
step "expand" "$zdx" -q "$work/disk.zdx"
echo
"$zdx" -l "$work/disk.zdx"
printf 'magic: %s\n' "$(head -c 4 "$work/disk.zdx")"
printf 'container: %s bytes; expanded: %s bytes\n' "$(stat -c %s "$work/disk.zdx")" "$(stat -c %s "$in")"
if cmp "$work/original.img" "$in"; then
  echo "cmp: the expanded file is the original, byte for byte"
else
  echo "cmp: the expanded file differs" >&2
  exit 1
fi
