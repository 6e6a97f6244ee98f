#!/usr/bin/env bash
# Takes the screenshots in docs/screenshots/ from the real window on a virtual X display, with
# real files in an ordinary home folder and settings of its own:
#   empty.png        the window as it first opens
#   queue.png        a queue half done: two files compressed, a damaged .zdx in "Error", a page
#                    whose .zdx is already there (the window asks what to do), a large archive
#                    in work and one more file waiting behind it
#   details.png      the Details pane of a compressed recording after its Test
#   preferences.png  the Preferences dialog
# Nothing is staged: the archive is large enough that the worker is still on it when the shot is
# taken, and the script checks that it was; keys reach the window as a user's would (xdotool).
#
# Usage: scripts/screenshot.sh [path/to/zendrix]
# Without an argument it uses build/release/app/zendrix and builds it first when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh  # Xvfb, xwd, xdotool and convert as well as the build tools
root=$PWD
corpus=$root/../shared/corpus
out=$root/docs/screenshots
convert=/usr/bin/convert  # ImageMagick's, from scripts/setup.sh

app=${1:-build/release/app/zendrix}
if [ ! -x "$app" ]; then
  cmake --preset release >/dev/null
  cmake --build build/release --target zendrix -j "$(nproc)"
fi
app=$(realpath "$app")

work=$(mktemp -d /tmp/zendrix-screenshot.XXXXXX)
# The files sit in an ordinary home folder, as a user's would, so the list shows real-looking
# paths. The folder is made for the shots and removed afterwards; an existing one is left alone.
home=/home/alex
if [ -e "$home" ]; then
  echo "screenshot: $home exists; remove it or change 'home' in $0" >&2
  exit 1
fi
docs=$home/Documents
xvfb_pid=
app_pid=
# Ends the application while its display is still there: it stops the job in work, removes its
# temporary file and closes its window before the display goes.
stop_app() {
  if [ -n "$app_pid" ]; then
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  app_pid=
}
cleanup() {
  stop_app
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work" "$home"
}
trap cleanup EXIT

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
mkdir -p "$out" "$work/runtime" "$work/config/Zendrix"
chmod 700 "$work/runtime"

# start SETTINGS FILE...: the application in $docs with a fresh settings file (SETTINGS, its
# lines, may be empty) and its own runtime folder.
start() {
  local settings=$1
  shift
  printf '%b\n' "$settings" >"$work/config/Zendrix/Zendrix.conf"
  (cd "$docs" && exec env HOME=$home DISPLAY="$display" QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$work/config" \
    XDG_RUNTIME_DIR="$work/runtime" "$app" "$@" >"$work/app.log" 2>&1) &
  app_pid=$!
}

# The X window whose title matches the pattern, once it is mapped (up to 30 s). Qt also makes a
# small unmapped window of the main window's title; the main one carries the class.
window_of() {
  local pattern=$1 id=
  for _ in $(seq 1 300); do
    id=$(xwininfo -display "$display" -root -tree |
      awk -v p="$pattern" '$0 ~ p && /\("zendrix" "Zendrix"\)/ { print $1; exit }')
    if [ -n "$id" ] && xwininfo -display "$display" -id "$id" | grep -q 'IsViewable'; then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  echo "screenshot: no window matching $pattern on $display" >&2
  cat "$work/app.log" >&2
  return 1
}

# shoot ID NAME: the window's picture as docs/screenshots/NAME.png.
shoot() {
  xwd -display "$display" -id "$1" -silent >"$work/shot.xwd"
  "$convert" "xwd:$work/shot.xwd" "$out/$2.png"
  echo "screenshot: wrote $out/$2.png"
}

# keys ID KEY...: the window gets the focus, then the keys, as typed.
keys() {
  DISPLAY=$display xdotool windowfocus --sync "$1"
  DISPLAY=$display xdotool key --delay 100 "${@:2}"
}

# Writable copies of real files, so that the outputs land beside them.
mkdir -p "$docs"
cp "$corpus/text/alice29.txt" "$corpus/audio/Front_Center.wav" "$corpus/text/cp.html" \
  "$corpus/text/lcet10.txt" "$docs/"
chmod u+w "$docs"/*

# 1. The window as it first opens.
start ''
window=$(window_of '"Zendrix"')
sleep 1
shoot "$window" empty
stop_app

# 2. A queue half done.
# A valid header (stored extension "txt", filter 1, 16 bytes) before bytes that are no stream.
printf 'ZDX1\003txt\001\020\000\000\000\000\000\000\000not a stream' >"$docs/notes.zdx"
# An older compressed copy of the page: the window leaves it alone and asks.
printf 'an older cp.zdx' >"$docs/cp.zdx"
# A real archive of some hundred megabytes (the corpus, a folder a week), which keeps the
# worker busy for several seconds.
archive=$docs/backup-2026.tar
for week in $(seq -w 1 16); do
  tar -rf "$archive" -C "$corpus" --transform "s,^\.,week-$week," .
done
start '' alice29.txt notes.zdx cp.html Front_Center.wav backup-2026.tar lcet10.txt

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
# The window by its title, which counts the queue ("Zendrix — 5 of 6").
window=$(window_of '"Zendrix [^"]* [0-9]+ of [0-9]+"')
shoot "$window" queue
# The shot shows the archive in work only if its job had not ended by then.
if [ -f "$docs/backup-2026.zdx" ] || ! in_work; then
  echo "screenshot: the archive was done before the shot; make it larger" >&2
  exit 1
fi
stop_app
rm -f "$docs"/*.zdx "$archive"

# 3. The details of a compressed recording, after its Test: the Details pane open (as the last
# session left it), the first row selected from the keyboard, then Test.
start '[window]\ndetails=true' Front_Center.wav alice29.txt
for _ in $(seq 1 600); do
  [ -f "$docs/Front_Center.zdx" ] && [ -f "$docs/alice29.zdx" ] && break
  sleep 0.1
done
window=$(window_of '"Zendrix"')
sleep 1
keys "$window" Home ctrl+t
sleep 3
shoot "$window" details
stop_app
rm -f "$docs"/*.zdx

# 4. The Preferences dialog, over the window.
start ''
window=$(window_of '"Zendrix"')
sleep 0.5
keys "$window" ctrl+comma
dialog=$(window_of '"Zendrix Preferences"')
sleep 1
shoot "$dialog" preferences
stop_app
