#!/usr/bin/env bash
# zendrix's command line, read before any display is opened: --help, --version and a wrong option
# are answered with an empty environment (no display, no platform chosen), and files, even ones
# named like options after --, still reach the queue. While a window is open, later starts hand
# their files to it (or show it), with no display either, or say why they could not.
#   tests/app/command_line_test.sh ZENDRIX ZDX
set -uo pipefail

zendrix=$(realpath "$1")
zdx=$(realpath "$2")
work=$(mktemp -d)
app_pid=
holder=
cleanup() {
  if [ -n "$app_pid" ]; then kill -KILL "$app_pid" 2>/dev/null; fi
  if [ -n "$holder" ]; then kill -KILL "$holder" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# check WHAT FILE REGEX: FILE matches REGEX, or is empty when REGEX is.
check() {
  if [ -z "$3" ]; then
    [ ! -s "$2" ] || fail "$1: unexpected output '$(cat "$2")'"
  elif ! grep -Eq -- "$3" "$2"; then
    fail "$1: '$(cat "$2")' does not match '$3'"
  fi
}

# Both programs print the same version: "zdx (Zendrix) 1.2.3", "zendrix (Zendrix) 1.2.3".
version=$(env -i "$zdx" --version) || fail "zdx --version: exit $?"
version=$(printf '%s' "${version#zdx }" | sed 's/[].[()*+?^$\\]/\\&/g')

# status|stdout regex (empty: nothing)|stderr regex (empty: nothing)|arguments
while IFS='|' read -r code out err args; do
  # shellcheck disable=SC2086  # the arguments are split on purpose
  timeout 60 env -i "$zendrix" $args >"$work/out" 2>"$work/err"
  status=$?
  what="zendrix $args"
  [ "$status" -eq "$code" ] || fail "$what: exit $status, expected $code ($(cat "$work/err"))"
  check "$what (stdout)" "$work/out" "$out"
  check "$what (stderr)" "$work/err" "$err"
done <<EOF
0|^Usage: zendrix \[OPTION\]\.\.\. \[FILE\]\.\.\.$||--help
0|^  -V, --version ||-h
0|^zendrix $version$||--version
0|^zendrix $version$||-V file-that-is-not-there
0|^Usage: zendrix||-platform offscreen --help
2||^zendrix: unknown option -- -x$|-x
2||^Try 'zendrix --help' for more information\.$|--frobnicate
2||^zendrix: unknown option -- --frobnicate$|a.txt --frobnicate --help
2||^zendrix: option requires an argument -- -style$|-style
EOF
[ "$(env -i "$zendrix" --version | wc -l)" -eq 1 ] || fail "zendrix --version: not one line"

# Files after --, named like zendrix's and Qt's options, are queued and compressed. The window
# stays open when its queue is done, so it is ended with SIGTERM once both outputs are there.
cd "$work" || exit 1
mkdir runtime && chmod 700 runtime
printf 'first\n' >./-style
printf 'second\n' >./--help
env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$work/runtime" \
  "$zendrix" -platform offscreen -- -style --help >"$work/app.log" 2>&1 &
app_pid=$!
for _ in $(seq 1 600); do
  [ -f ./-style.zdx ] && [ -f ./--help.zdx ] && break
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -f ./-style.zdx ] || [ ! -f ./--help.zdx ]; then
  fail "zendrix -- -style --help: outputs missing: $(ls -A) ($(cat "$work/app.log"))"
fi

# While that window is open it keeps the session: a start without files shows it and ends at once
# (not a second window that takes the socket over), and a later start with a file hands the file
# to it and ends, and the first window compresses it.
timeout 60 env -i XDG_RUNTIME_DIR="$work/runtime" "$zendrix" >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 0 ] || fail "zendrix while a window is open: exit $status, expected 0 ($(cat "$work/err"))"
check "zendrix while a window is open (stderr)" "$work/err" ""
[ -S "$work/runtime/io.zendrix.Zendrix" ] || fail "zendrix while a window is open: the socket is gone"
printf 'third\n' >third.txt
timeout 60 env -i XDG_RUNTIME_DIR="$work/runtime" "$zendrix" third.txt >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 0 ] || fail "zendrix third.txt: exit $status, expected 0 ($(cat "$work/err"))"
for _ in $(seq 1 600); do
  [ -f third.zdx ] && break
  sleep 0.1
done
[ -f third.zdx ] || fail "zendrix third.txt: the open window did not compress it"

kill -TERM "$app_pid" 2>/dev/null
wait "$app_pid"
status=$?
app_pid=
[ "$status" -eq 143 ] || fail "zendrix -- -style --help: exit $status after SIGTERM, expected 143"
[ ! -e "$work/runtime/io.zendrix.Zendrix" ] || fail "the socket outlived its window"

# A window that holds the session and never listens: the start waits for it a while, then says
# that the file was not added, and why, and ends with 1; it opens no second window.
mkdir runtime2 && chmod 700 runtime2
# The holder is the lock's only process, so that killing it frees the lock at once.
(exec 9>runtime2/io.zendrix.Zendrix.lock && flock 9 && exec sleep 120) >/dev/null 2>&1 &
holder=$!
for _ in $(seq 1 100); do
  flock -n runtime2/io.zendrix.Zendrix.lock true || break
  sleep 0.1
done
timeout 60 env -i XDG_RUNTIME_DIR="$work/runtime2" "$zendrix" third.txt >"$work/out" 2>"$work/err"
status=$?
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null
holder=
[ "$status" -eq 1 ] || fail "zendrix with an open window that does not listen: exit $status, expected 1"
check "zendrix with an open window that does not listen (stderr)" "$work/err" \
  "^zendrix: 1 file not added to the open window: it has not listened on its socket for 10 seconds$"
for name in -style --help; do
  [ "$("$zdx" -dc -- "./$name.zdx")" = "$(cat -- "./$name")" ] || fail "$name.zdx: wrong content"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "zendrix command line: all checks passed"
