#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test:
#   1. the threading, mailbox and worker tests and the window's tests (its worker, mailbox and
#      intake on real threads) under ThreadSanitizer,
#   2. a bounded smoke run of each fuzz target (clang, libFuzzer + ASan + UBSan),
#   3. the Release build of every program, warnings as errors,
#   4. the whole suite in Debug under AddressSanitizer + UndefinedBehaviorSanitizer, warnings as errors.
# ZDX_FUZZ_SECONDS sets the length of each fuzz run (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup.sh

jobs=$(nproc)
fuzz_seconds=${ZDX_FUZZ_SECONDS:-60}

echo "== shellcheck"
mapfile -t shell_scripts < <(find scripts bench fuzz tests -name '*.sh' 2>/dev/null; find cli/scripts -type f)
shellcheck .ci/run "${shell_scripts[@]}"

echo "== ThreadSanitizer: threads, mailbox, worker and the window"
cmake --preset tsan >/dev/null
cmake --build build/tsan --target zdx_threads_tests zdx_app_tests zendrix zdx -j "$jobs"
# The golden files' byte-for-byte runs on 1 to 3 threads take minutes under ThreadSanitizer and
# run no thread code that the other tests do not; the Debug suite below checks them.
# scripts/tsan.supp: Qt and the libraries under it are not instrumented (see there).
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp" QT_QPA_PLATFORM=offscreen \
  ctest --test-dir build/tsan -L 'threads|app' --output-on-failure -j "$jobs" -E '^Golden/GoldenFiles\.'


if [ -f fuzz/CMakeLists.txt ]; then
  echo "== fuzz smoke runs (${fuzz_seconds}s each)"
  cmake --preset fuzz >/dev/null
  cmake --build build/fuzz -j "$jobs" --target zdx_fuzz_extract zdx_fuzz_roundtrip zdx_fuzz_job zdx_fuzz_handover \
    zdx_fuzz_seeds
  bash fuzz/run.sh build/fuzz "$fuzz_seconds"
fi

# The programs as the README builds them: the optimiser sees warnings that a Debug build does not.
echo "== Release build, warnings as errors"
cmake --preset release >/dev/null
cmake --build build/release -j "$jobs"

echo "== Debug, AddressSanitizer + UndefinedBehaviorSanitizer"
cmake --preset asan >/dev/null
cmake --build build/asan -j "$jobs"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build/asan --output-on-failure -j "$jobs"
