#!/usr/bin/env bash
# Takes docs/screenshot.png: starts Zendrix on a virtual X display with real files queued in an
# ordinary home folder, and captures the window while the queue is half done: two files
# compressed, a damaged .zdx that ended in "Error", a page whose .zdx is already there, which
# ended in "Exists" with its reason in the status line, a large archive in work, and one more
# file waiting behind it. Nothing is staged: the archive is large enough that the worker is
# still on it when the shot is taken, and the script checks that it was.
#
# Usage: scripts/screenshot.sh [path/to/zendrix]
# Without an argument it uses build/release/app/zendrix and builds it first when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh  # Xvfb, xwd and convert as well as the build tools
root=$PWD
corpus=$root/../shared/corpus
out=$root/docs/screenshot.png

app=${1:-build/release/app/zendrix}
if [ ! -x "$app" ]; then
  cmake --preset release >/dev/null
  cmake --build build/release --target zendrix -j "$(nproc)"
fi
app=$(realpath "$app")

work=$(mktemp -d /tmp/zendrix-screenshot.XXXXXX)
# The files sit in an ordinary home folder, as a user's would, so the list shows real-looking
# paths. The folder is made for the shot and removed afterwards; an existing one is left alone.
home=/home/alex
if [ -e "$home" ]; then
  echo "screenshot: $home exists; remove it or change 'home' in $0" >&2
  exit 1
fi
docs=$home/Documents
xvfb_pid=
app_pid=
cleanup() {
  # The application first, while its display is still there: it stops the job in work,
  # removes its temporary file and closes its window before the display goes.
  if [ -n "$app_pid" ]; then
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work" "$home"
}
trap cleanup EXIT

# Writable copies of real files, so that the outputs land beside them.
mkdir -p "$docs"
cp "$corpus/text/alice29.txt" "$corpus/audio/Front_Center.wav" "$corpus/text/cp.html" \
  "$corpus/text/lcet10.txt" "$docs/"
chmod u+w "$docs"/*
# A valid header (stored extension "txt", filter 1, 16 bytes) before bytes that are no stream.
printf 'ZDX1\003txt\001\020\000\000\000\000\000\000\000not a stream' >"$docs/notes.zdx"
# An older compressed copy of the page: the window leaves it alone and says so.
printf 'an older cp.zdx' >"$docs/cp.zdx"
# A real archive of some hundred megabytes (the corpus, a folder a week), which keeps the
# worker busy for several seconds.
archive=$docs/backup-2026.tar
for week in $(seq -w 1 16); do
  tar -rf "$archive" -C "$corpus" --transform "s,^\.,week-$week," .
done

# Xvfb picks a free display and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "screenshot: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
display=:$(head -n 1 "$work/display")

# The damaged file and the page come before the recording, so the recording's output tells
# that the first four are done; the page is the last problem, so the status line names its
# existing file. The archive is in work when the shot is taken, the last text waits behind it.
cd "$docs"
HOME=$home DISPLAY=$display QT_QPA_PLATFORM=xcb "$app" alice29.txt notes.zdx cp.html \
  Front_Center.wav backup-2026.tar lcet10.txt >"$work/app.log" 2>&1 &
app_pid=$!
cd "$root"

# The archive's job writes its output beside it as a file without a name until it is done; the
# window holds it open, and its /proc link reads "FOLDER/#INODE (deleted)". The texts before it
# are done by then, and the last one waits, so the file open is the archive's.
in_work() {
  local fd folder
  folder=$(realpath "$docs")
  for fd in /proc/"$app_pid"/fd/*; do
    [[ $(readlink "$fd" 2>/dev/null) == "$folder/#"*" (deleted)" ]] && return 0
  done
  return 1
}
ready=
for _ in $(seq 1 600); do
  if [ -f "$docs/alice29.zdx" ] && [ -f "$docs/Front_Center.zdx" ] && in_work; then
    ready=yes
    break
  fi
  if ! kill -0 "$app_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$ready" ]; then
  echo "screenshot: the archive never was in work" >&2
  cat "$work/app.log" >&2
  exit 1
fi
# Lets the bar move past its first percent and the display repaint.
sleep 1.5

mkdir -p "$(dirname "$out")"
# The window by its title, which counts the queue ("Zendrix — 5 of 6").
# Qt also makes a small unmapped window of that title; the main one carries the class.
window=$(xwininfo -display "$display" -root -tree |
  awk '/"Zendrix[^"]*": \("zendrix" "Zendrix"\)/ { print $1; exit }')
if [ -z "$window" ]; then
  echo "screenshot: no Zendrix window on $display" >&2
  exit 1
fi
xwd -display "$display" -id "$window" -silent >"$work/shot.xwd"
# The shot shows the archive in work only if its job had not ended by then.
if [ -f "$docs/backup-2026.zdx" ] || ! in_work; then
  echo "screenshot: the archive was done before the shot; make it larger" >&2
  exit 1
fi
convert "xwd:$work/shot.xwd" "$out"
echo "screenshot: wrote $out"
