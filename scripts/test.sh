#!/usr/bin/env bash
# Builds the whole tree with AddressSanitizer and UndefinedBehaviorSanitizer and runs every
# test (every benchmark once among them, for a token time), builds the fuzz targets with
# clang and libFuzzer meanwhile, then fuzzes them within one time budget.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/deps.sh
# shellcheck source=scripts/ccache.sh
source scripts/ccache.sh
build=${VESK_BUILD_DIR:-$top/build-asan}
# nproc counts only the CPUs this process may run on (taskset, cgroup cpusets).
jobs=${VESK_JOBS:-$(nproc)}
vesk_ccache_start "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=ON -DVESK_BENCH=ON
# The build lists each test program's tests as soon as it is linked, over a hundred short
# runs: their leak check, a scan of every loaded library's globals, cost more than the
# listing itself and checks nothing a test run does not check again.
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} cmake --build "$build" -j "$jobs"
vesk_ccache_report
# Fuzzing (clang, its own build tree): VESK_FUZZ_SECONDS (default 120) of fuzzing for all
# targets together, each an equal share (whole seconds, at least one), run side by side on the
# CPUs at hand; more CPUs finish the same fuzzing sooner rather than fuzz more. The fuzz
# targets build at the lowest priority while the tests run: the tests leave processors idle
# while they wait on the device's clock, and where they do not the build simply takes its
# turn after them.
fuzz=0
fbuild=${VESK_FUZZ_BUILD_DIR:-$top/build-fuzz}
if [ "${VESK_SKIP_FUZZ:-0}" != 1 ] && command -v clang++ >/dev/null; then
  targets=$(cd fuzz && ls ./*_fuzz.cpp 2>/dev/null | sed 's|^\./||; s|\.cpp$||' || true)
  count=$(printf '%s\n' $targets | grep -c . || true)
  [ "$count" -eq 0 ] || fuzz=1
fi
if [ "$fuzz" = 1 ]; then
  mkdir -p "$fbuild"
  # A process group of its own, so that a failed test run ends the build with it.
  set -m
  (
    vesk_ccache_start "$fbuild"
    # -O1 and line tables, as libFuzzer's own examples build: a quarter less compiling than
    # -O2 with full debug information (the fuzz tree is some eleven minutes of a two-core
    # machine), and a crash still names its file and line.
    CC=clang CXX=clang++ nice -n 19 cmake -S . -B "$fbuild" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_FUZZ=ON \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" >/dev/null
    # shellcheck disable=SC2086
    nice -n 19 cmake --build "$fbuild" -j "$jobs" --target $targets
    vesk_ccache_report
  ) >"$fbuild/build.log" 2>&1 &
  fpid=$!
  set +m
  trap 'kill -- -"$fpid" 2>/dev/null || true' EXIT
fi

# Reports are symbolised only for the tests that fail. Every process of a windowed test ends
# with the leaks of the toolkit's font libraries that the tests leave out by library, and
# matching them with symbols started a symbolizer over the whole binary, costing more than
# most tests themselves. The sanitizers find the same faults either way: a test that fails
# runs again with its report symbolised, and the run still fails.
# Freed memory stays with the allocator instead of going back to the system every few
# seconds, which a long test paid for by faulting the same pages in again and again (a
# tenth to a quarter of an FFT plot test's time); a test process lives too short for it to
# matter.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:symbolize=0:allocator_release_to_os_interval_ms=-1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# ctest ends a test that outlives its time limit without a word of where it waited: the
# threads' stacks of a test a minute short of that limit (and of the processes it started)
# are kept for the end of the output.
limit=300
long_tests="$build/Testing/Temporary/LongTests.log"
rm -f "$long_tests"
watch_long_tests() {
  while sleep 20; do
    for p in $(pgrep -f "^$build/" || true); do
      [ "$(ps -o etimes= -p "$p" 2>/dev/null | tr -d ' ')" -gt $((limit - 60)) ] 2>/dev/null || continue
      grep -q "^== $p " "$long_tests" 2>/dev/null && continue
      for q in "$p" $(pgrep -P "$p" || true); do
        echo "== $q $(tr '\0' ' ' <"/proc/$q/cmdline" 2>/dev/null)"
        gdb -q -batch -p "$q" -ex "thread apply all bt" 2>&1 | grep -E '^(Thread |#)' || true
      done >>"$long_tests"
    done
  done
}
watcher=
if command -v gdb >/dev/null; then
  watch_long_tests &
  watcher=$!
fi
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout "$limit" || status=$?
[ -z "$watcher" ] || kill "$watcher" 2>/dev/null || true
if [ "$status" -ne 0 ]; then
  # The run again overwrites ctest's record of the first; what failed there is shown last,
  # where a shortened copy of this output still has it.
  first="$build/Testing/Temporary/FirstRun.log"
  cp "$build/Testing/Temporary/LastTest.log" "$first" 2>/dev/null || true
  failed_names=$(cut -d: -f2- "$build/Testing/Temporary/LastTestsFailed.log" 2>/dev/null || true)
  echo "the failed tests again, with symbolised reports:"
  ASAN_OPTIONS=${ASAN_OPTIONS//symbolize=0/symbolize=1} \
    ctest --test-dir "$build" --rerun-failed --output-on-failure -j "$jobs" --timeout "$limit" || true
  if [ -s "$long_tests" ]; then
    echo "==== stacks of the tests that ran over $((limit - 60)) s"
    head -c 200000 "$long_tests"
  fi
  for name in $failed_names; do
    echo "==== $name, first run: the end of its output, then its failures"
    awk -v name="$name" '
      $0 ~ "^[0-9]+/[0-9]+ Test: " && substr($0, index($0, ": ") + 2) == name { on = 1; n = 0; next }
      on && /^<end of output>$/ { on = 0 }
      on { lines[n++] = $0 }
      END {
        for (i = (n > 15 ? n - 15 : 0); i < n; i++) print lines[i]
        print "  ..."
        shown = 0
        for (i = 0; i < n && shown < 20; i++)
          if (lines[i] ~ /Failure|error:|ERROR|Expected|Which is|Value of|Actual|actual/) { print lines[i]; shown++ }
      }' "$first" 2>/dev/null || true
  done
  exit 1
fi

if [ "$fuzz" = 1 ]; then
  if ! wait "$fpid"; then
    cat "$fbuild/build.log"
    echo "the fuzz targets did not build" >&2
    exit 1
  fi
  trap - EXIT
  sed -n '/^ccache:/,$p' "$fbuild/build.log"
  budget=${VESK_FUZZ_SECONDS:-120}
  # The seconds the equal shares leave over go one each to the first targets.
  each=$(( budget / count ))
  extra=$(( budget - each * count ))
  if [ "$each" -lt 1 ]; then
    each=1
    extra=0
  fi
  artifacts="$fbuild/fuzz-artifacts"
  mkdir -p "$artifacts"
  echo "fuzzing $count targets for $each s each ($extra of them a second more), $jobs at a time (budget $budget s)"
  fuzz_one() {
    local t=$1 seconds=$2 work seeds status=0
    work=$(mktemp -d)
    seeds=fuzz/corpus/$t
    [ -d "$seeds" ] || seeds=
    # shellcheck disable=SC2086
    "$fbuild/fuzz/$t" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$t-" "$work" $seeds >"$work.log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
      tail -50 "$work.log"
      echo "fuzz target $t failed (status $status); its input is in $artifacts"
    else
      echo "$t: $(grep -E "stat::number_of_executed_units" "$work.log" | tr -s ' ' || true)"
    fi
    rm -rf "$work" "$work.log"
    return "$status"
  }
  failed=0
  running=0
  for t in $targets; do
    if [ "$running" -ge "$jobs" ]; then
      wait -n || failed=1
      running=$((running - 1))
    fi
    seconds=$each
    if [ "$extra" -gt 0 ]; then
      seconds=$((each + 1))
      extra=$((extra - 1))
    fi
    fuzz_one "$t" "$seconds" &
    running=$((running + 1))
  done
  while [ "$running" -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
  done
  if [ "$failed" -ne 0 ]; then
    echo "fuzzing failed" >&2
    exit 1
  fi
fi
echo "all tests and fuzz runs passed"
