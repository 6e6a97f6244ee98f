#!/usr/bin/env bash
# Compares zdx with gzip -9, xz -6 and zstd -19 on the files of a folder, in one run, and prints a
# markdown table: ratio (compressed / original), compression and expansion speed in MB/s
# (1 MB = 10^6 bytes) and peak resident memory, per file and in total. Each tool runs on one
# thread and on all cores: zdx -T1 and zdx, xz -6 and xz -6 -T0, zstd -19 and zstd -19 -T0.
#
#   bench/bench.sh FOLDER [ZDX]
#   bench/bench.sh --big [MB] [ZDX]
#   bench/bench.sh --patterns [MB] [ZDX]
#   bench/bench.sh --window [ZENDRIX] [ZDX]
#   bench/bench.sh --small [ZDX]
#
# --big builds one text file of MB (default 60) million bytes from the text on this machine (the
# corpus's text files, /usr/share/common-licenses and the man pages, repeated as needed) and runs
# on it alone.
#
# --patterns runs on inputs of MB (default 10) million bytes each that make a block sort work
# hard, beside text of the same size: 2-byte, 7-byte and 1000-random-byte patterns repeated, one
# byte value repeated, and text followed by itself. Each should compress in a small multiple of
# the text's time.
#
# --small times one command on many small files, as users hand them over: 100 texts of 10 KB and
# 200 texts of 100 KB (cut from the text on this machine), each set compressed by one zdx command
# on every core, on two threads and on one, by xz -6 and zstd -19 on one thread and on all (-k:
# the inputs stay, as zdx keeps them). Three rounds taken in turn; the table gives the medians and
# each time over xz -6 -T1's.
#
# ZDX defaults to build/release/cli/zdx, built here from the release preset if it is missing.
# Small files are run several times so that each timing covers at least about 2 MB. With
# ZDX_BEFORE set to another zdx (an earlier build), that one also runs on one thread, as
# "before-T1", in the same run; its containers must be the same bytes as ZDX's. With --small it
# runs on every core and on one ("before", "before -T1"), in turn with the others.
#
# --window times the desktop application against zdx on the same files with the same thread
# count (all cores): one text of 100 MB, and 200 files of 10 KB. The window runs on Qt's
# offscreen platform, started with the files as arguments, and is timed until every output is
# there (it is then idle); zdx is timed as a whole command. Each is run three times; the table
# gives the median. ZENDRIX defaults to build/release/app/zendrix (built here from the release
# preset if missing), ZDX to the zdx of the same build.
set -euo pipefail
cd "$(dirname "$0")/.."

# A text of $2 bytes in the file $1, from the corpus's text files, the licences and man pages.
make_text() {
  local out=$1 want=$2 seed
  seed=$(mktemp)
  {
    cat ../shared/corpus/text/*.txt 2>/dev/null || true
    cat /usr/share/common-licenses/* 2>/dev/null || true
    find /usr/share/man -name '*.gz' 2>/dev/null | sort | head -n 3000 | xargs -r zcat -f 2>/dev/null || true
  } > "$seed"
  [ -s "$seed" ] || { echo "bench: no text found to build the input" >&2; exit 1; }
  : > "$out"
  while [ "$(stat -c %s "$out")" -lt "$want" ]; do cat "$seed" >> "$out"; done
  truncate -s "$want" "$out"
  rm -f "$seed"
}

if [ "${1:-}" = --window ]; then
  shift
  app=${1:-build/release/app/zendrix}
  zdx=${2:-build/release/cli/zdx}
  if [ ! -x "$app" ] || [ ! -x "$zdx" ]; then
    cmake --preset release >/dev/null
    cmake --build build/release --target zendrix zdx >/dev/null
  fi
  app=$(realpath "$app")
  zdx=$(realpath "$zdx")
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  make_text "$work/seed.txt" 100000000
  mkdir -p "$work/big" "$work/small"
  cp "$work/seed.txt" "$work/big/big.txt"
  for i in $(seq -w 1 200); do
    dd if="$work/seed.txt" of="$work/small/f$i.txt" bs=10000 skip=$(( 10#$i * 4 )) count=1 status=none
  done
  rm -f "$work/seed.txt"
  now() { date +%s%N; }
  median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }

  # window_run FOLDER: seconds from the start of the window until every output is there.
  window_run() {
    local dir=$1 want t0 t1 pid
    rm -f "$dir"/*.zdx
    want=$(find "$dir" -name '*.txt' | wc -l)
    t0=$(now)
    QT_QPA_PLATFORM=offscreen "$app" "$dir"/*.txt >/dev/null 2>&1 &
    pid=$!
    # The outputs are counted with the shell's own globbing: a find and a wc every few
    # milliseconds would take a good part of a core from the window being timed.
    local outs
    until outs=("$dir"/*.zdx); [ -e "${outs[0]}" ] && [ "${#outs[@]}" -ge "$want" ]; do
      kill -0 "$pid" 2>/dev/null || { echo "bench: the window ended early" >&2; exit 1; }
      sleep 0.01
    done
    t1=$(now)
    kill -TERM "$pid"; wait "$pid" 2>/dev/null || true
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", (b - a) / 1e9 }'
  }
  zdx_run() {
    local dir=$1 t0 t1
    rm -f "$dir"/*.zdx
    t0=$(now)
    "$zdx" -q "$dir"/*.txt
    t1=$(now)
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", (b - a) / 1e9 }'
  }

  echo "| input | zdx (s) | window (s) | window / zdx |"
  echo "|---|---:|---:|---:|"
  for set in big small; do
    w=(); z=()
    for _ in 1 2 3; do
      z+=("$(zdx_run "$work/$set")")
      w+=("$(window_run "$work/$set")")
    done
    zm=$(median "${z[@]}"); wm=$(median "${w[@]}")
    case $set in big) label="one text of 100 MB" ;; small) label="200 files of 10 KB" ;; esac
    echo "| $label | $zm | $wm | $(awk -v w="$wm" -v z="$zm" 'BEGIN { printf "%.2f", w / z }') |"
  done
  exit 0
fi

if [ "${1:-}" = --small ]; then
  shift
  zdx=${1:-build/release/cli/zdx}
  if [ ! -x "$zdx" ]; then
    cmake --preset release >/dev/null
    cmake --build build/release --target zdx >/dev/null
  fi
  zdx=$(realpath "$zdx")
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  make_text "$work/seed.txt" 30000000
  mkdir -p "$work/s10k" "$work/s100k"
  for i in $(seq -w 1 100); do
    dd if="$work/seed.txt" of="$work/s10k/f$i.txt" bs=10000 skip=$(( 10#$i * 7 )) count=1 status=none
  done
  for i in $(seq -w 1 200); do
    dd if="$work/seed.txt" of="$work/s100k/f$i.txt" bs=100000 skip=$(( 10#$i + 50 )) count=1 status=none
  done
  rm -f "$work/seed.txt"
  now() { date +%s%N; }
  median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
  # timed DIR CMD...: seconds CMD takes on DIR's texts, the outputs of the run before removed.
  timed() {
    local dir=$1 t0 t1
    shift
    rm -f "$dir"/*.zdx "$dir"/*.xz "$dir"/*.zst
    t0=$(now)
    "$@" "$dir"/*.txt
    t1=$(now)
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'
  }
  tools=("zdx" "zdx -T2" "zdx -T1" "xz -6 -T1" "xz -6 -T0" "zstd -19" "zstd -19 -T0")
  declare -A cmd=(["zdx"]="$zdx -q" ["zdx -T2"]="$zdx -q -T2" ["zdx -T1"]="$zdx -q -T1"
    ["xz -6 -T1"]="xz -6 -T1 -k -f" ["xz -6 -T0"]="xz -6 -T0 -k -f"
    ["zstd -19"]="zstd -19 -k -f -q" ["zstd -19 -T0"]="zstd -19 -T0 -k -f -q")
  if [ -n "${ZDX_BEFORE:-}" ]; then
    before=$(realpath "$ZDX_BEFORE")
    tools=("before" "before -T1" "${tools[@]}")
    cmd["before"]="$before -q"
    cmd["before -T1"]="$before -q -T1"
  fi
  echo "| files | tool | seconds | / xz -6 -T1 |"
  echo "|---|---|---:|---:|"
  for set in s10k s100k; do
    declare -A times=()
    for _ in 1 2 3; do
      for t in "${tools[@]}"; do
        # shellcheck disable=SC2086  # the command's words are split on purpose
        times[$t]="${times[$t]:-} $(timed "$work/$set" ${cmd[$t]})"
      done
    done
    # shellcheck disable=SC2086
    xz1=$(median ${times["xz -6 -T1"]})
    case $set in s10k) label="100 texts of 10 KB" ;; s100k) label="200 texts of 100 KB" ;; esac
    for t in "${tools[@]}"; do
      # shellcheck disable=SC2086
      m=$(median ${times[$t]})
      echo "| $label | $t | $m | $(awk -v a="$m" -v b="$xz1" 'BEGIN { printf "%.2f", a / b }') |"
    done
    unset times
  done
  exit 0
fi

big=0
patterns=0
if [ "${1:-}" = --big ] || [ "${1:-}" = --patterns ]; then
  if [ "$1" = --big ]; then big=1; big_mb=60; else patterns=1; big_mb=10; fi
  shift
  if [[ "${1:-}" =~ ^[0-9]+$ ]]; then big_mb=$1; shift; fi
  folder=
else
  folder=${1:?usage: bench/bench.sh FOLDER [ZDX] | bench/bench.sh --big|--patterns [MB] [ZDX]}
  shift
fi
zdx=${1:-build/release/cli/zdx}
if [ ! -x "$zdx" ]; then
  cmake --preset release >/dev/null
  cmake --build build/release --target zdx >/dev/null
fi
zdx=$(realpath "$zdx")
before=${ZDX_BEFORE:-}
if [ -n "$before" ]; then
  [ -x "$before" ] || { echo "bench: ZDX_BEFORE=$before is not a program" >&2; exit 1; }
  before=$(realpath "$before")
fi
for tool in gzip xz zstd /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (run scripts/setup.sh)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "$big" = 1 ] || [ "$patterns" = 1 ]; then
  mkdir -p "$work/big"
  want=$(( big_mb * 1000000 ))
  make_text "$work/big/text.txt" "$want"
  folder="$work/big"
fi

if [ "$patterns" = 1 ]; then
  # repeat FILE UNIT: FILE becomes the bytes of UNIT repeated to the size of the text.
  repeat() {
    local out=$1 unit=$2
    cp "$unit" "$out"
    while [ "$(stat -c %s "$out")" -lt "$want" ]; do cat "$out" "$out" > "$out.2"; mv "$out.2" "$out"; done
    truncate -s "$want" "$out"
  }
  printf 'ab' > "$work/unit"; repeat "$folder/pattern-2.bin" "$work/unit"
  printf 'abcdefg' > "$work/unit"; repeat "$folder/pattern-7.bin" "$work/unit"
  head -c 1000 /dev/urandom > "$work/unit"; repeat "$folder/pattern-1000.bin" "$work/unit"
  printf 'x' > "$work/unit"; repeat "$folder/one-byte.bin" "$work/unit"
  head -c $(( want / 2 )) "$folder/text.txt" > "$work/unit"
  cat "$work/unit" "$work/unit" > "$folder/text-twice.txt"
fi

now() { date +%s%N; }

# run REPS CMD...: runs CMD REPS times; sets secs (per run) and rss (peak KiB of one run).
run() {
  local reps=$1; shift
  local t0 t1
  /usr/bin/time -f '%M' -o "$work/rss" "$@"
  rss=$(tail -n 1 "$work/rss")
  t0=$(now)
  for ((r = 0; r < reps; r++)); do "$@"; done
  t1=$(now)
  secs=$(awk -v a="$t0" -v b="$t1" -v n="$reps" 'BEGIN { printf "%.6f", (b - a) / 1e9 / n }')
}

tools=(zdx-T1 zdx gzip xz xz-T0 zstd zstd-T0)
if [ -n "$before" ]; then tools=(before-T1 "${tools[@]}"); fi
declare -A csize ctime dtime crss drss tot_c tot_ct tot_dt max_rss
for t in "${tools[@]}"; do tot_c[$t]=0; tot_ct[$t]=0; tot_dt[$t]=0; max_rss[$t]=0; done
tot_size=0
rows=()

mb() { awk -v b="$1" -v s="$2" 'BEGIN { if (s > 0) printf "%.1f", b / s / 1e6; else printf "-" }'; }
ratio() { awk -v c="$1" -v o="$2" 'BEGIN { if (o > 0) printf "%.3f", c / o; else printf "-" }'; }

while IFS= read -r -d '' file; do
  size=$(stat -c %s "$file")
  [ "$size" -gt 0 ] || continue
  name=$(basename "$file")
  reps=$(( 2000000 / size )); (( reps < 1 )) && reps=1; (( reps > 50 )) && reps=50
  rm -rf "$work/in" "$work/out"; mkdir -p "$work/in" "$work/out"
  cp "$file" "$work/in/$name"

  # zdx: compress beside the input, expand a copy of the container in another folder.
  for t in ${before:+before-T1} zdx-T1 zdx; do
    case $t in before-T1) zt=(-T1); bin=$before ;; zdx-T1) zt=(-T1); bin=$zdx ;; zdx) zt=(); bin=$zdx ;; esac
    rm -f "$work/in/"*.zdx "$work/out/"*
    run "$reps" "$bin" "${zt[@]}" -q -f "$work/in/$name"
    ctime[$t]=$secs; crss[$t]=$rss
    container=$(ls "$work/in/"*.zdx)
    csize[$t]=$(stat -c %s "$container")
    if [ "$t" = before-T1 ]; then
      cp "$container" "$work/before.zdx"
    elif [ -n "$before" ] && ! cmp -s "$container" "$work/before.zdx"; then
      echo "bench: $t wrote other bytes than before-T1 for $name" >&2; exit 1
    fi
    cp "$container" "$work/out/"
    run "$reps" "$bin" "${zt[@]}" -q -f "$work/out/$(basename "$container")"
    dtime[$t]=$secs; drss[$t]=$rss
    cmp -s "$file" "$work/out/$name" || { echo "bench: $t round trip of $name differs" >&2; exit 1; }
  done

  for t in gzip xz xz-T0 zstd zstd-T0; do
    case $t in
      gzip) c=(gzip -9 -c); d=(gzip -d -c) ;;
      xz) c=(xz -6 -T1 -c); d=(xz -d -T1 -c) ;;
      xz-T0) c=(xz -6 -T0 -c); d=(xz -d -T0 -c) ;;
      zstd) c=(zstd -19 -T1 -q -c); d=(zstd -d -q -c) ;;
      zstd-T0) c=(zstd -19 -T0 -q -c); d=(zstd -d -q -c) ;;
    esac
    # shellcheck disable=SC2016 # the inner shell expands them
    run "$reps" sh -c '"$@" > "$0"' "$work/c.$t" "${c[@]}" "$work/in/$name"
    ctime[$t]=$secs; crss[$t]=$rss
    csize[$t]=$(stat -c %s "$work/c.$t")
    # shellcheck disable=SC2016
    run "$reps" sh -c '"$@" > "$0"' "$work/d.$t" "${d[@]}" "$work/c.$t"
    dtime[$t]=$secs; drss[$t]=$rss
    cmp -s "$file" "$work/d.$t" || { echo "bench: $t round trip of $name differs" >&2; exit 1; }
  done

  for t in "${tools[@]}"; do
    r=${crss[$t]}; (( drss[$t] > r )) && r=${drss[$t]}
    rows+=("| $name | $t | $size | $(ratio "${csize[$t]}" "$size") | $(mb "$size" "${ctime[$t]}") | $(mb "$size" "${dtime[$t]}") | $r |")
    tot_c[$t]=$(( tot_c[$t] + csize[$t] ))
    tot_ct[$t]=$(awk -v a="${tot_ct[$t]}" -v b="${ctime[$t]}" 'BEGIN { printf "%.6f", a + b }')
    tot_dt[$t]=$(awk -v a="${tot_dt[$t]}" -v b="${dtime[$t]}" 'BEGIN { printf "%.6f", a + b }')
    (( r > max_rss[$t] )) && max_rss[$t]=$r
  done
  tot_size=$(( tot_size + size ))
done < <(find "$folder" -type f -print0 | sort -z)

echo "| file | tool | size (bytes) | ratio | compress MB/s | expand MB/s | peak RSS (KiB) |"
echo "|---|---|---:|---:|---:|---:|---:|"
printf '%s\n' "${rows[@]}"
for t in "${tools[@]}"; do
  echo "| **total** | $t | $tot_size | $(ratio "${tot_c[$t]}" "$tot_size") | $(mb "$tot_size" "${tot_ct[$t]}") | $(mb "$tot_size" "${tot_dt[$t]}") | ${max_rss[$t]} |"
done
