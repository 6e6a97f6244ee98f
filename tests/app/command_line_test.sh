#!/usr/bin/env bash
# zendrix's command line, read before any display is opened: --help, --version and a wrong option
# are answered with an empty environment (no display, no platform chosen), and files, even ones
# named like options after --, still reach the queue.
#   tests/app/command_line_test.sh ZENDRIX ZDX
set -uo pipefail

zendrix=$(realpath "$1")
zdx=$(realpath "$2")
work=$(mktemp -d)
app_pid=
cleanup() {
  if [ -n "$app_pid" ]; then kill -KILL "$app_pid" 2>/dev/null; fi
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
kill -TERM "$app_pid" 2>/dev/null
wait "$app_pid"
status=$?
app_pid=
[ "$status" -eq 143 ] || fail "zendrix -- -style --help: exit $status after SIGTERM, expected 143"
for name in -style --help; do
  [ "$("$zdx" -dc -- "./$name.zdx")" = "$(cat -- "./$name")" ] || fail "$name.zdx: wrong content"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "zendrix command line: all checks passed"
