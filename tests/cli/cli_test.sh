#!/usr/bin/env bash
# zdx as a user meets it: round trips of real files, exit codes and messages.
#   tests/cli/cli_test.sh ZDX CORPUS_DIR SCRIPTS_DIR
set -uo pipefail

zdx=$1
corpus=$2
scripts=$3  # zdxcat, zdxless and zdxgrep, which run the zdx on the PATH
work=$(mktemp -d)
trap '[ "$BASHPID" = "$$" ] && rm -rf "$work"' EXIT  # not in a background job's subshell
failures=0
checks=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect CODE STDERR_REGEX ARGS...: runs zdx and checks its exit status and standard error.
expect() {
  local code=$1 pattern=$2 status
  shift 2
  checks=$((checks + 1))
  timeout 60 "$zdx" "$@" >"$work/out" 2>"$work/err"  # a hang fails instead of stalling the suite
  status=$?
  [ "$status" -eq "$code" ] || fail "zdx $*: exit $status, expected $code ($(cat "$work/err"))"
  if [ -n "$pattern" ]; then
    grep -Eq -- "$pattern" "$work/err" || fail "zdx $*: stderr '$(cat "$work/err")' does not match '$pattern'"
  elif [ -s "$work/err" ]; then
    fail "zdx $*: unexpected stderr '$(cat "$work/err")'"
  fi
}

# Round trips: compress, test, expand elsewhere, compare bytes, mode and modification time.
while IFS= read -r -d '' file; do
  name=$(basename "$file")
  dir="$work/rt/$name"
  mkdir -p "$dir/back"
  cp "$file" "$dir/$name"
  chmod 640 "$dir/$name"
  touch -d '2001-02-03 04:05:06' "$dir/$name"
  stem=${name%.*}
  expect 0 "" -q "$dir/$name"
  container="$dir/$stem.zdx"
  [ -f "$container" ] || { fail "$name: no container $container"; continue; }
  expect 0 "" -t "$container"
  cp -p "$container" "$dir/back/"
  expect 0 "" -q "$dir/back/$stem.zdx"
  cmp -s "$file" "$dir/back/$name" || fail "$name: expanded bytes differ"
  [ "$(stat -c '%a %Y' "$dir/back/$name")" = "$(stat -c '%a %Y' "$dir/$name")" ] ||
    fail "$name: mode or mtime not restored: $(stat -c '%a %Y' "$dir/back/$name") vs $(stat -c '%a %Y' "$dir/$name")"
  [ -z "$(find "$dir" -name '.*' -type f)" ] || fail "$name: a temporary file was left behind"
done < <(find "$corpus" -type f -print0 | sort -z)

cd "$work" || exit 1
printf 'hello hello hello\n' >a.txt
printf 'other\n' >b.txt

# Usage errors.
while IFS='|' read -r pattern args; do
  # shellcheck disable=SC2086  # the arguments are split on purpose
  expect 2 "$pattern" $args
done <<'CASES'
unknown option -- -x|-x a.txt
unknown option -- --frobnicate|--frobnicate a.txt
option takes no argument -- --keep=1$|--keep=1 a.txt
option takes no argument -- --fast=3$|--fast=3 a.txt
cannot be combined|-t -l a.zdx
cannot be combined|-d -z a.txt
cannot be combined|-c -o x a.txt
exactly one input file|-o x a.txt b.txt
option requires an argument -- --output|--output
invalid thread count|-T x a.txt
CASES
expect 0 "" --help
grep -q -- "--force" out || fail "--help does not describe --force"
expect 0 "" -V
grep -Eq '^zdx \(Zendrix\) [0-9]' out || fail "-V prints '$(cat out)'"

# Output lines: nothing on success unless -v, which says it on standard error, never on
# standard output, where it would mix with data. Level options of other compressors are taken.
expect 0 "" a.txt
[ -s out ] && fail "a success printed '$(cat out)' on standard output"
rm a.zdx
expect 0 '^a\.txt: Compressed 18 -> [0-9]+ \([0-9]+\.[0-9] %\) in [0-9.]+ s, [0-9.]+ MB/s$' -v -9 --best a.txt
[ -s out ] && fail "-v printed '$(cat out)' on standard output"
for level in -1 --fast; do
  expect 0 "" -c "$level" a.txt
  cmp -s out a.zdx || fail "$level changed the output"
done
expect 0 "" -l a.zdx
grep -Eq '^ +[0-9]+ B +18 B +[0-9.]+ % +none +txt +a\.zdx$' out || fail "list line: '$(tail -n 1 out)'"
[ "$(wc -l <out)" -eq 2 ] || fail "one file is listed with a totals line: '$(cat out)'"
expect 0 "" -t a.zdx
[ -s out ] && fail "a check that succeeds prints '$(cat out)'"
expect 0 '^a\.zdx: OK' -tv a.zdx
checks=$((checks + 1))
"$zdx" -l a.zdx >/dev/full 2>"$work/err"
status=$?
if [ "$status" -ne 1 ] || ! grep -q "cannot write to standard output" "$work/err"; then
  fail "-l into a full standard output: exit $status, '$(cat "$work/err")'"
fi
# A check writes nothing, so a name too long to expand to does not fail it.
ext=$(printf 'e%.0s' {1..100})
printf 'data\n' >"x.$ext"
"$zdx" -q "x.$ext" && mv x.zdx "$(printf 's%.0s' {1..200}).zdx"
expect 0 "" -t "$(printf 's%.0s' {1..200}).zdx"
expect 1 "name too long" "$(printf 's%.0s' {1..200}).zdx"
# An -o name longer than a path can be is refused, not cut short into another file's name; a
# long one that the system takes is an ordinary name: a short name 30 folders down.
expect 1 "name too long" -o "$(printf 'o/%.0s' {1..2100})x.zdx" a.txt
deep=$(printf 'folder-%s/' {0..29})
mkdir -p "$deep" && cp a.txt "${deep}notes.txt"
expect 0 "" "${deep}notes.txt"
expect 0 "" -r -t folder-0
expect 0 "" -d -f "${deep}notes.zdx"
cmp -s a.txt "${deep}notes.txt" || fail "a deep path did not round-trip"

# Existing outputs are kept unless --force.
cp a.zdx keep.zdx
expect 1 "^zdx: a\.txt: output exists: a\.zdx \(use -f to replace it\)$" a.txt
expect 1 "^zdx: a\.zdx: output exists: a\.txt \(use -f to replace it\)$" a.zdx
expect 0 "" -f a.zdx
cmp -s a.zdx keep.zdx || fail "a refused job changed the existing output"

# Failures name the file and the reason, and leave nothing behind.
expect 1 "^zdx: missing: cannot open input: No such file or directory$" missing
mkdir adir
expect 1 "^zdx: adir: not a regular file$" adir
mkfifo apipe  # opened without waiting for a writer
expect 1 "^zdx: apipe: not a regular file$" apipe
expect 1 "^zdx: apipe: not a regular file$" -l apipe
expect 1 "^zdx: b\.txt: not a Zendrix file$" -t b.txt
expect 1 "^zdx: b\.txt: not a Zendrix file$" -l b.txt
printf 'ZDX0junk' >bad.zdx
expect 1 "^zdx: bad\.zdx: not a Zendrix file$" bad.zdx
# Containers whose stored extension (bytes 5..7 of a.zdx, "txt") is replaced: "zdx" would
# expand onto the container itself, "a/b" outside its folder.
cp a.zdx selfname.zdx
printf 'zdx' | dd of=selfname.zdx bs=1 seek=5 conv=notrunc status=none
expect 1 "^zdx: selfname\.zdx: output would overwrite the input$" selfname.zdx
cp a.zdx slash.zdx
printf 'a/b' | dd of=slash.zdx bs=1 seek=5 conv=notrunc status=none
expect 1 "^zdx: slash\.zdx: damaged header \(extension\)$" slash.zdx
# Damage one byte of the stream: the job fails, and neither a partial output nor a temporary
# file stays behind; the other files of the run are still handled.
mkdir dmg && cp a.txt dmg/d.txt && "$zdx" -q dmg/d.txt && rm dmg/d.txt
size=$(stat -c %s dmg/d.zdx)
printf '\377' | dd of=dmg/d.zdx bs=1 seek=$((size - 6)) conv=notrunc status=none
expect 1 "^zdx: dmg/d\.zdx: damaged data" dmg/d.zdx b.txt
[ "$(ls -A dmg)" = "d.zdx" ] || fail "a failed expansion left: $(ls -A dmg)"
[ -f b.zdx ] || fail "the file after a failed one was not handled"

# Pipes, standard input partly read by the caller, and the options that name inputs and outputs:
# each shell command must exit 0, print nothing on standard error, and leave the bytes of the file
# it names on standard output. A file of several chunks, so that a pipe is read across chunks.
audio=$(find "$corpus" -type f -size +600k -name '*.wav' | sort | head -n 1)
head -c 600000 "$audio" >big.wav && "$zdx" -q big.wav && cp a.zdx a.keep
# What compressing standard input must give: the same container without a stored extension.
{ printf 'ZDX1\0' && tail -c +9 big.zdx; } >stdin.zdx
export zdx
while IFS='|' read -r want command; do
  checks=$((checks + 1))
  if ! timeout 60 bash -o pipefail -c "$command" >pout 2>perr </dev/null || [ -s perr ]; then
    fail "$command: failed: $(cat perr)"
  elif ! cmp -s pout "$want"; then
    fail "$command: standard output differs from $want"
  fi
done <<'CASES'
stdin.zdx|"$zdx" <big.wav
stdin.zdx|cat big.wav | "$zdx" -c
stdin.zdx|cat big.wav | "$zdx" - -k
big.zdx|"$zdx" -c big.wav
big.zdx|"$zdx" -ck -- big.wav
big.wav|"$zdx" -dc big.zdx
big.wav|cat big.zdx | "$zdx" -d
big.wav|cat big.zdx - | "$zdx" -dc -T 1
big.wav|"$zdx" -d <big.zdx
big.wav|{ printf 'xy'; cat big.zdx; } >skip.zdx && (read -r -n 2 _; "$zdx" -d) <skip.zdx
a.txt|{ printf 'xy'; cat a.txt; } >skip.txt && (read -r -n 2 _; "$zdx" | "$zdx" -d) <skip.txt
a.zdx|"$zdx" -zc a.txt
a.keep|"$zdx" -zc a.keep | "$zdx" -dc
a.txt|cp a.zdx renamed.bin && "$zdx" -q -d renamed.bin && cat renamed.txt
a.txt|"$zdx" -q -o named.zdx a.txt && "$zdx" -q -do named.out named.zdx && cat named.out
a.txt|"$zdx" -q -o - a.txt | "$zdx" -q -o stdin.out -d && cat stdin.out
a.txt|"$zdx" -d -o /dev/stdout a.zdx >devstdout.out && cat devstdout.out
a.txt|"$zdx" -d -o /dev/fd/1 a.zdx >devstdout.out && cat devstdout.out
a.txt|"$zdx" -d -o /dev/fd/3 a.zdx 3>devfd3.out && cat devfd3.out
a.txt|"$zdx" -d -o /proc/self/fd/3 a.zdx 3>>devfd3b.out && cat devfd3b.out
big.wav|"$zdx" -q -f -k -o - <big.wav | "$zdx" -t && "$zdx" -dc big.zdx
CASES

# Refusals, with the system's reason where it gave one.
expect 1 "^zdx: a\.txt: output exists" -o a.zdx a.txt
expect 1 "^zdx: renamed\.bin: output would overwrite the input$" -z renamed.bin -o renamed.bin
expect 1 "^zdx: \(stdin\): not a Zendrix file" -d - <a.txt
# Standard input is never copied: onto a file, no temporary file is needed at all; into a pipe,
# only the output waits in one, and one that cannot be made says so.
checks=$((checks + 1))
if ! head -c 300000 big.wav | TMPDIR=/nonexistent "$zdx" >tmpless.zdx 2>err || [ -s err ]; then
  fail "standard input onto a file needed TMPDIR: '$(cat err)'"
fi
cmp -s tmpless.zdx <(head -c 300000 big.wav | "$zdx" | cat) || fail "standard input onto a file and into a pipe differ"
checks=$((checks + 1))
printf 'data' | TMPDIR=/nonexistent "$zdx" -c 2>err | cat >/dev/null
grep -q "^zdx: (stdin): cannot create a temporary file in /nonexistent: No such file or directory$" err ||
  fail "a spool in a missing TMPDIR: '$(cat err)'"
expect 1 "^zdx: \(stdin\): --list needs a file" -l - <a.zdx
expect 1 "^zdx: missing: cannot open input" -q missing b.txt

# -l: sizes with their units, the filter by name, and a totals line for more than one file.
expect 0 "" -l a.zdx big.zdx
grep -Eq '^ +[0-9]+ \([0-9.]+ [KM]iB\) +[0-9]+ \([0-9.]+ [KM]iB\) +[0-9.]+ % +(none|8-bit|16-bit|24-bit|stereo 16-bit) +wav +big\.zdx$' out ||
  fail "list line of big.zdx: '$(cat out)'"
grep -Eq ' total of 2 files$' out || fail "no totals line: '$(cat out)'"

# -r: every regular file under the folders, symbolic links and other files skipped (said with -v).
mkdir -p tree/sub && cp a.txt tree/x.txt && cp b.txt tree/sub/y.txt && ln -s x.txt tree/link
expect 0 "^zdx: tree/link: skipped: symbolic link$" -r -v tree
{ [ -f tree/x.zdx ] && [ -f tree/sub/y.zdx ] && [ ! -e tree/link.zdx ]; } ||
  fail "-r made: $(find tree | sort | tr '\n' ' ')"
expect 0 "" -r -t tree
expect 1 "^zdx: tree: not a regular file" tree

# Several containers in one file, as -c writes them for several files: expanded whole, checked
# whole, listed with the file's totals (and a line each with -v); bytes after the last container
# are an error that leaves no output.
"$zdx" -c a.txt big.wav b.txt >several.zdx
cat a.txt big.wav b.txt >several.want
checks=$((checks + 1))
"$zdx" -dc several.zdx | cmp -s - several.want || fail "-dc of several containers: not every one's data"
expect 0 "" -t several.zdx
mkdir cat && cp several.zdx cat/
expect 0 "" cat/several.zdx
cmp -s cat/several.txt several.want || fail "expanding several containers into a file"
expect 0 "" -l several.zdx
grep -Eq "^ +$(stat -c %s several.zdx) \([0-9.]+ KiB\) +$(stat -c %s several.want) \([0-9.]+ KiB\) .* txt +several\.zdx$" out ||
  fail "list of several containers: '$(cat out)'"
expect 0 "" -lv several.zdx
[ "$(grep -c 'several\.zdx (container [123])$' out)" -eq 3 ] || fail "-lv lines of several containers: '$(cat out)'"
{ cat several.zdx; echo trailing; } >trailing.zdx
for args in "-t trailing.zdx" "-l trailing.zdx" "-dc trailing.zdx" "-d -o trailing.out trailing.zdx"; do
  # shellcheck disable=SC2086  # the arguments are split on purpose
  expect 1 "^zdx: trailing\.zdx: trailing data after the container$" $args
done
[ ! -e trailing.out ] || fail "trailing data left an output"
checks=$((checks + 1))
{ cat several.zdx; echo trailing; } | "$zdx" -d >/dev/null 2>err && fail "trailing data on a pipe passed"
grep -q "trailing data after the container" err || fail "trailing data on a pipe: '$(cat err)'"

# Pipes and process substitutions are read as standard input is, where the output is not named
# after them; beside them they are refused as other compressors refuse them.
checks=$((checks + 1))
"$zdx" -dc <("$zdx" -c a.txt) 2>err | cmp -s - a.txt || fail "-dc of a process substitution: '$(cat err)'"
checks=$((checks + 1))
"$zdx" -c <(cat a.txt) 2>err | "$zdx" -dc | cmp -s - a.txt || fail "-c of a process substitution: '$(cat err)'"
expect 0 "" -t <("$zdx" -c a.txt b.txt)
checks=$((checks + 1))
if ! "$zdx" -o fromfifo.zdx <(cat a.txt) 2>err || ! "$zdx" -dc fromfifo.zdx | cmp -s - a.txt; then
  fail "-o of a pipe: '$(cat err)'"
fi

# Devices, pipes and sockets at the output's name are written into when -o names them, as a
# shell's redirection would, and never replaced by a file, even with -f.
expect 0 "" -f -o /dev/null a.txt
[ -c /dev/null ] || fail "-f -o /dev/null replaced the device"
ln -s /dev/null nulllink
expect 0 "" -f -o nulllink a.txt
{ [ -L nulllink ] && [ -c /dev/null ]; } || fail "-f -o onto a link to a device replaced something"
mkfifo outfifo
checks=$((checks + 1))
timeout 60 cat outfifo >fromout.zdx &  # a zdx that never writes fails the check, not the suite
reader=$!
"$zdx" -f -o outfifo a.txt 2>err || fail "-o onto a named pipe: '$(cat err)'"
wait "$reader"
cmp -s fromout.zdx a.zdx || fail "-o onto a named pipe: other bytes"
[ -p outfifo ] || fail "-o replaced the named pipe"
mkdir devtarget && cp a.txt devtarget/ && mkfifo devtarget/a.zdx
expect 1 "^zdx: devtarget/a\.txt: output is not a regular file: devtarget/a\.zdx$" -f devtarget/a.txt
[ -p devtarget/a.zdx ] || fail "-f replaced a named pipe at the output's name"

# One run never replaces its own output, even with -f: the later file ends "Exists" and names the
# file whose output it is.
mkdir own && printf 'text\n' >own/report.txt && printf '# notes\n' >own/report.md
expect 1 "^zdx: own/report\.md: output exists: own/report\.zdx, made from own/report\.txt in this run$" \
  -f own/report.txt own/report.md
"$zdx" -dc own/report.zdx | cmp -s - own/report.txt || fail "the first output of the run was replaced"
mkdir dots && printf 'a\n' >dots/.bashrc && printf 'b\n' >dots/.profile
expect 1 "^zdx: dots/\.profile: output exists: dots/\.zdx, made from dots/\.bashrc in this run$" -r dots
expect 0 "" -f own/report.md  # a later run may replace it, as asked

# Messages name what failed: the output when it cannot be made or written, and a full standard
# output once, with the system's words.
expect 1 "^zdx: missing-folder/x\.zdx: cannot create output: No such file or directory$" -o missing-folder/x.zdx a.txt
checks=$((checks + 1))
"$zdx" -c a.txt >/dev/full 2>err
status=$?
[ "$status" -eq 1 ] || fail "-c onto a full disk: exit $status"
if [ "$(wc -l <err)" -ne 1 ] || ! grep -q "^zdx: (stdout): disk full: No space left on device$" err; then
  fail "-c onto a full disk: '$(cat err)'"
fi

# Nobody gains access through an output: set-ID and sticky bits are never copied.
cp a.txt setid.txt && chmod 6755 setid.txt
expect 0 "" setid.txt
[ "$(stat -c %a setid.zdx)" = 755 ] || fail "set-ID bits copied: $(stat -c %a setid.zdx)"
# A stream's output takes the user's mask, also where the system's description of the process
# cannot tell it (a /proc that shows no status).
for proc in shown hidden; do
  if [ "$proc" = hidden ] && ! { [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; }; then
    continue
  fi
  checks=$((checks + 1))
  rm -f masked.zdx
  if [ "$proc" = hidden ]; then
    # shellcheck disable=SC2016  # expanded by the inner shell
    printf 'data\n' | (umask 077 && unshare -m sh -c 'mount --bind /dev/null /proc/$$/status && exec "$1" -o masked.zdx' _ "$zdx") 2>err
  else
    printf 'data\n' | (umask 077 && "$zdx" -o masked.zdx) 2>err
  fi
  [ "$(stat -c %a masked.zdx 2>&1)" = 600 ] || fail "umask 077, status $proc: $(stat -c %a masked.zdx 2>&1) $(cat err)"
done

# Names and stored extensions reach the terminal with their control characters escaped; a
# container whose stored extension holds one is refused.
esc=$(printf 'bad\033]0;owned\007name.txt')
cp a.txt "$esc"
expect 0 'bad\\x1b\]0;owned\\x07name\.txt: Compressed' -v "$esc"
grep -q "$(printf '\033')" err && fail "a raw escape reached standard error"
cp a.zdx ctrl.zdx
printf '\033[1' | dd of=ctrl.zdx bs=1 seek=5 conv=notrunc status=none
expect 1 "^zdx: ctrl\.zdx: damaged header \(extension\)$" -l ctrl.zdx
expect 1 "^zdx: ctrl\.zdx: damaged header \(extension\)$" ctrl.zdx
# A wide extension takes its columns: the names stay in line.
cp a.txt "wide.$(printf '\xe6\x97\xa5\xe6\x9c\xac')" && "$zdx" -q "wide.$(printf '\xe6\x97\xa5\xe6\x9c\xac')"
expect 0 "" -l a.zdx wide.zdx
[ "$(for n in 2 3; do sed -n "${n}s/[^ ]*\$//p" out | LC_ALL=C.UTF-8 wc -L; done | sort -u | wc -l)" -eq 1 ] ||
  fail "a wide extension moves the name column: $(cat out)"
cp a.zdx "$(printf 'ls\nname.zdx')"
expect 0 "" -l "$(printf 'ls\nname.zdx')"
grep -q 'ls\\nname\.zdx$' out || fail "a newline in a listed name: '$(cat out)'"

# -dcf copies what is not a container, as gzip -dcf does; zdxcat, zdxgrep and zdxless do the
# same through the zdx on the PATH.
checks=$((checks + 1))
"$zdx" -dcf a.zdx b.txt several.zdx 2>err | cmp -s - <(cat a.txt b.txt several.want) || fail "-dcf: '$(cat err)'"
expect 1 "not a Zendrix file" -dc b.txt
PATH="$(dirname "$zdx"):$PATH"
export PATH
checks=$((checks + 1))
"$scripts/zdxcat" a.zdx b.txt 2>err | cmp -s - <(cat a.txt b.txt) || fail "zdxcat: '$(cat err)'"
cp a.zdx ./-x.zdx  # "--" before names, as scripts write it for zcat
checks=$((checks + 1))
if ! "$scripts/zdxcat" -- -x.zdx b.txt >catout 2>err || [ -s err ] || ! cmp -s catout <(cat a.txt b.txt); then
  fail "zdxcat --: '$(cat err)'"
fi
checks=$((checks + 1))
[ "$("$scripts/zdxgrep" -c hello a.zdx b.txt)" = "$(printf 'a.zdx:1\nb.txt:0')" ] ||
  fail "zdxgrep -c: '$("$scripts/zdxgrep" -c hello a.zdx b.txt 2>&1)'"
# Its command line is read as grep reads one: "--", options after the pattern and the files, and
# a cluster of short options ending in one that takes a value.
while IFS='|' read -r want args; do
  checks=$((checks + 1))
  # shellcheck disable=SC2086  # the arguments are split on purpose
  got=$("$scripts/zdxgrep" $args 2>&1)
  [ "$got" = "$want" ] || fail "zdxgrep $args: '$got', expected '$want'"
done <<'CASES'
hello hello hello|hello -- -x.zdx
1|hello a.zdx -c
1|-ic HELLO a.zdx
1|-cie HELLO a.zdx
hello hello hello|-iA 1 HELLO a.zdx
hello hello hello|-e -x -e hello -- -x.zdx
CASES
"$scripts/zdxgrep" -q nothing-like-this a.zdx
[ $? -eq 1 ] || fail "zdxgrep without a match"
"$scripts/zdxgrep" -q hello missing.zdx 2>/dev/null
[ $? -eq 2 ] || fail "zdxgrep on a missing file"
checks=$((checks + 1))
[ "$(PAGER='cat' "$scripts/zdxless" a.zdx)" = "$(cat a.txt)" ] || fail "zdxless"
checks=$((checks + 1))
[ "$(PAGER='cat' "$scripts/zdxless" -- -x.zdx 2>&1)" = "$(cat a.txt)" ] || fail "zdxless --"

# --rm: the input goes once its output is complete; a failed job keeps it.
cp a.txt gone.txt
expect 0 "" --rm gone.txt
{ [ ! -e gone.txt ] && [ -f gone.zdx ]; } || fail "--rm: $(ls gone.*)"
expect 0 "" --rm gone.zdx
{ [ -f gone.txt ] && [ ! -e gone.zdx ]; } || fail "--rm back: $(ls gone.*)"
cmp -s gone.txt a.txt || fail "--rm: other bytes"
ln -s gone.txt gone-link.txt  # kept, as other compressors keep links: /dev/stdin is one
expect 1 "^zdx: gone-link\.txt: cannot remove input: Too many levels of symbolic links$" --rm gone-link.txt
{ [ -L gone-link.txt ] && [ -f gone.txt ] && [ -f gone-link.zdx ]; } || fail "--rm of a link: $(ls gone*)"
expect 1 "not a Zendrix file" --rm -d b.txt
[ -f b.txt ] || fail "--rm removed the input of a failed job"
expect 2 "cannot be combined" --rm -c a.txt
# Only a file's last name goes, and only into an output file of its own.
cp a.txt linked.txt && ln linked.txt linked-too.txt
expect 1 "^zdx: linked\.txt: has 1 other link: --rm would remove this name only \(use -f to remove it anyway\)$" \
  --rm linked.txt
{ [ -f linked.txt ] && [ ! -e linked.zdx ]; } || fail "--rm of a linked file did something"
expect 1 "^zdx: linked\.txt: --rm needs an output file of its own, not a device or pipe$" --rm -o /dev/null linked.txt
expect 0 "" --rm -f linked.txt
{ [ ! -e linked.txt ] && [ -f linked-too.txt ]; } || fail "--rm -f of a linked file: $(ls linked*)"

# Bash completion offers values after --threads= and files after --output=.
checks=$((checks + 1))
completion=$(dirname "$scripts")/completion/zdx.bash
got=$(bash -c '
  compopt() { :; }
  source "$1"
  COMP_WORDS=(zdx --threads = ""); COMP_CWORD=3; _zdx; echo "${COMPREPLY[*]}"
  COMP_WORDS=(zdx --output = "a.t"); COMP_CWORD=3; _zdx; echo "${COMPREPLY[*]}"' _ "$completion")
[ "$(sed -n 1p <<<"$got" | cut -d' ' -f1-3)" = "0 1 2" ] || fail "completion of --threads=: '$got'"
[ "$(sed -n 2p <<<"$got")" = "a.txt" ] || fail "completion of --output=: '$got'"

for ((i = 0; i < 8; i++)); do cat big.wav; done | "$zdx" >sig-input.zdx
# A terminal on standard output gets no compressed data unless -f; a progress line never wider
# than the terminal (a long path is shortened in its middle) and erased at the end.
if script -qec true /dev/null >/dev/null 2>&1; then
  checks=$((checks + 1))
  script -qec "$zdx -c a.txt" /dev/null >tty.out 2>&1 && fail "-c wrote compressed data to a terminal"
  grep -q "not written to a terminal (use -f to force)" tty.out || fail "-c to a terminal: '$(cat tty.out)'"
  long=$(printf 'folder%.0s/' {1..8})
  mkdir -p "$long" && cp big.wav "${long}big.wav"
  checks=$((checks + 1))
  script -qec "stty cols 40; $zdx ${long}big.wav" /dev/null >tty.out 2>&1 ||
    fail "compression on a terminal: $(cat tty.out)"
  tr '\r' '\n' <tty.out | sed 's/\x1b\[K//g' | grep -v ': Compressed' >tty.lines
  awk 'length($0) > 39 { bad = 1 } END { exit bad }' tty.lines ||
    fail "a progress line is wider than 39 columns: $(awk 'length($0) > 39' tty.lines)"
  grep -q '\.\.\..*big\.wav' tty.out || fail "the long path was not shortened in its middle"
  # On a terminal a success says so on standard error, as a summary.
  grep -q 'big\.wav: Compressed' tty.out || fail "no summary on a terminal: $(cat tty.out)"
  # Wide characters take two columns each: a name in Chinese is shortened to fit too.
  wide=$(printf '%.0s\xe6\x96\x87\xe4\xbb\xb6' {1..20}).wav
  cp big.wav "$wide"
  checks=$((checks + 1))
  LC_ALL=C.UTF-8 script -qec "stty cols 40; $zdx -q -T 1 '$wide'; $zdx -T 1 '$wide' -f" /dev/null >tty.out 2>&1 ||
    fail "a wide name on a terminal: $(cat tty.out)"
  tr '\r' '\n' <tty.out | sed 's/\x1b\[K//g' | grep ' %  ' | grep -v ': Compressed' >tty.lines
  [ -s tty.lines ] || fail "no progress line for a wide name"
  [ "$(LC_ALL=C.UTF-8 wc -L <tty.lines)" -le 39 ] || fail "a progress line of a wide name is wider than 39 columns"
  # Data expanded onto the terminal is not drawn over by a progress line.
  cat "$corpus"/text/*.txt >text.all && "$zdx" -q text.all
  checks=$((checks + 1))
  script -qec "$zdx -dc text.zdx" /dev/null >tty.out 2>&1 || fail "-dc on a terminal: $(tail -c 300 tty.out)"
  grep -q "$(printf '\033')" tty.out && fail "a progress line was drawn over data on the terminal"
  grep -q "Expanded" tty.out && fail "a summary was mixed into data on the terminal"
  # Expanding from a pipe shows how much has been read.
  checks=$((checks + 1))
  script -qec "cat sig-input.zdx | $zdx -d >/dev/null" /dev/null >tty.out 2>&1 || fail "pipe on a terminal: $(cat tty.out)"
  grep -Eq '[0-9]+\.[0-9] MB' tty.out || fail "no bytes read shown for a pipe: $(tr '\r' '\n' <tty.out | head -3)"
fi

# Interrupts: the output in work is removed, and the exit status is 128 + the signal's number.
# Each waits until the job is under way: an output, or the spool of a stream's output, is written
# as a file without a name, which the process holds open (its /proc link reads
# "FOLDER/#INODE (deleted)") until it is complete.
set -m  # background jobs keep the default handling of SIGINT
wait_for() {  # wait_for COMMAND...: true once COMMAND succeeds, within 60 s
  local i
  for ((i = 0; i < 6000; i++)); do
    "$@" && return 0
    sleep 0.01
  done
  return 1
}
named() { compgen -G "$1" >/dev/null; }  # named GLOB: a file matches
writing_in() {  # writing_in FOLDER: $pid holds an unnamed file of FOLDER open
  local fd folder
  folder=$(realpath "$1")
  for fd in /proc/"$pid"/fd/*; do
    [[ $(readlink "$fd" 2>/dev/null) == "$folder/#"*" (deleted)" ]] && return 0
  done
  return 1
}
interrupt() {  # interrupt SIGNAL GLOB COMMAND...: sends SIGNAL to $pid once COMMAND succeeds;
  local sig=$1 glob=$2 status  # nothing may match GLOB after
  shift 2
  checks=$((checks + 1))
  if ! wait_for "$@"; then
    fail "$sig: the job was never under way ($*)"
    kill -KILL "$pid" 2>/dev/null
  fi
  kill -"$sig" "$pid"
  wait "$pid"
  status=$?
  [ "$status" -eq $((128 + $(kill -l "$sig"))) ] || fail "$sig: exit status $status"
  if named "$glob"; then
    fail "$sig: left $(compgen -G "$glob")"
    # shellcheck disable=SC2086  # the pattern is to be expanded
    rm -f $glob  # so that the next case waits for its own file
  fi
}
mkdir sig spool
# A real compression of a big file, interrupted once its output is being written.
for ((i = 0; i < 40; i++)); do cat big.wav; done >sig/huge.wav
"$zdx" -T 1 sig/huge.wav >/dev/null 2>&1 &
pid=$!
interrupt INT 'sig/.huge.zdx.*' writing_in sig
[ ! -e sig/huge.zdx ] || fail "INT: a container was left"
"$zdx" -T 1 sig/huge.wav >/dev/null 2>&1 &
pid=$!
interrupt TERM 'sig/.huge.zdx.*' writing_in sig
[ ! -e sig/huge.zdx ] || fail "TERM: a container was left"
# An expansion reading a pipe that stays open: it is at work for as long as the test wants.
mkfifo sig/fifo
for sig in INT HUP; do
  "$zdx" -d -o sig/out.wav <sig/fifo 2>/dev/null &
  pid=$!
  exec 3>sig/fifo
  head -c 100000 big.zdx >&3
  interrupt "$sig" 'sig/*out.wav*' writing_in sig
  exec 3>&-
done
# Standard input compressed into a pipe, its output in the spool: even a kill leaves nothing.
for sig in TERM KILL; do
  TMPDIR=$work/spool "$zdx" -c <sig/fifo 2>/dev/null > >(cat >/dev/null) &
  pid=$!
  exec 3>sig/fifo
  cat big.wav >&3  # more than the first chunk, which the filter trials take
  checks=$((checks + 1))
  wait_for writing_in spool || fail "$sig: the spool was never in use"
  kill -"$sig" "$pid"
  wait "$pid"
  exec 3>&-
  [ -z "$(ls -A spool)" ] || fail "$sig: the spool left $(ls -A spool)"
done
set +m
# A reader that goes away ends the run by SIGPIPE.
checks=$((checks + 1))
"$zdx" -c sig/huge.wav 2>perr | head -c 1 >/dev/null
[ "${PIPESTATUS[0]}" -eq 141 ] || fail "SIGPIPE: exit status ${PIPESTATUS[0]} ($(cat perr))"

echo "cli: $((checks - failures)) of $checks checks passed"
[ "$failures" -eq 0 ]
