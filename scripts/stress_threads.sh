#!/usr/bin/env bash
# Runs the thread tests again and again under ThreadSanitizer while two busy loops keep both
# cores loaded, to shake out tests that race with the threads they wait for.
#
#   scripts/stress_threads.sh [RUNS] [GTEST_FILTER]
#
# RUNS defaults to 50. The filter defaults to the tests that wait on another thread (mailbox,
# requests, locks, events, worker threads, the worker loop); '*' runs every thread test, codec
# comparisons included, which takes minutes per run. A failing run's output is kept in
# build/tsan/stress-fail-N.log.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-50}
filter=${2:-'Mailbox*:Requests*:X*:WorkerTest*'}

cmake --preset tsan >/dev/null
cmake --build build/tsan --target zdx_threads_tests >/dev/null

yes >/dev/null &
load1=$!
yes >/dev/null &
load2=$!
trap 'kill "$load1" "$load2" 2>/dev/null || true' EXIT

passed=0
failed=0
for i in $(seq 1 "$runs"); do
  if TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build/tsan/tests/zdx_threads_tests \
      --gtest_filter="$filter" >build/tsan/stress-run.log 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    cp build/tsan/stress-run.log "build/tsan/stress-fail-$i.log"
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
