#!/usr/bin/env bash
# Builds the whole tree with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/deps.sh
build=${VESK_BUILD_DIR:-$top/build-asan}
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=ON
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300

# Fuzz targets: a short, bounded libFuzzer run of each (clang, its own build tree).
if [ "${VESK_SKIP_FUZZ:-0}" != 1 ] && command -v clang++ >/dev/null; then
  targets=$(cd fuzz && ls ./*_fuzz.cpp 2>/dev/null | sed 's|^\./||; s|\.cpp$||' || true)
  if [ -n "$targets" ]; then
    fbuild=${VESK_FUZZ_BUILD_DIR:-$top/build-fuzz}
    CC=clang CXX=clang++ cmake -S . -B "$fbuild" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_FUZZ=ON >/dev/null
    # shellcheck disable=SC2086
    cmake --build "$fbuild" -j "$jobs" --target $targets
    for t in $targets; do
      work=$(mktemp -d)
      seeds=fuzz/corpus/$t
      [ -d "$seeds" ] || seeds=
      echo "fuzzing $t for ${VESK_FUZZ_SECONDS:-10} s"
      # shellcheck disable=SC2086
      "$fbuild/fuzz/$t" -max_total_time="${VESK_FUZZ_SECONDS:-10}" -rss_limit_mb=2048 -print_final_stats=1 \
        "$work" $seeds 2>"$work.log" || { tail -50 "$work.log"; echo "fuzz target $t failed"; exit 1; }
      grep -E "stat::number_of_executed_units" "$work.log" || true
      rm -rf "$work" "$work.log"
    done
  fi
fi
echo "all tests and fuzz runs passed"
