#!/bin/bash
# Runs rack tests over and over, side by side, and says how many passed. Not part of the
# ordinary test run: it takes many minutes. By default the two rack runs that once ended
# early now and then (the thermocouple run and the bus module run); any others are named as
# a test program of the build tree and a GoogleTest filter, each run of the count running
# every one of them once. A folder's tests are built into a few programs: the program that
# runs a test is named on its command line in `ctest --test-dir build-asan -N -V -R <test>`.
#
#   bash scripts/repeat-rack-runs.sh [build dir (build-asan)] [runs (50)] [program:filter ...]
#   bash scripts/repeat-rack-runs.sh build-asan 100 \
#     libs/main/qemmain_server_tests2:XdcrTypes.DesktopAndDeviceAgree \
#     libs/link/link_server_tests1:BoardQueries.FirmwareChecksOfTheRacksBoards
#
# VESK_JOBS sets how many run at once (default 4; each keeps two processors busy). The
# logs of failed runs are kept and named at the end. Exit status 0 only when all passed.
set -u

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-asan}
runs=${2:-50}
jobs=${VESK_JOBS:-4}
shift 2 2>/dev/null || shift $#
tests=("$@")
if [ ${#tests[@]} -eq 0 ]; then
  tests=("libs/chan/qemmschn_xdcrrun_server_test:XdcrRun.ThermocoupleSetUpsInitialiseAndRunOnTheRack:XdcrRunVbm.BusModuleParameterAndMessageChannelsRun")
fi

case $runs in '' | *[!0-9]*) echo "runs must be a number" >&2; exit 2 ;; esac
case $jobs in '' | *[!0-9]* | 0) echo "VESK_JOBS must be a positive number" >&2; exit 2 ;; esac
for t in "${tests[@]}"; do
  bin=$build/${t%%:*}
  if [ "$t" = "${t#*:}" ] || [ ! -x "$bin" ]; then
    echo "no test program $bin with a filter after ':': build its target first" >&2
    exit 2
  fi
done

logs=$(mktemp -d "${TMPDIR:-/tmp}/vesk-rack-runs.XXXXXX")
export QT_QPA_PLATFORM=offscreen

one() {
  local n=$1 k=$2 t=$3
  local log="$logs/run$n-$k.log"
  if "$build/${t%%:*}" --gtest_filter="${t#*:}" >"$log" 2>&1; then
    rm -f "$log"
    echo "run $n, ${t#*:}: passed"
  else
    echo "run $n, ${t#*:}: FAILED ($log)"
  fi
}

# shellcheck source=scripts/jobs.sh
source "$here/scripts/jobs.sh"
jobs_start "$jobs"
for n in $(seq 1 "$runs"); do
  for k in "${!tests[@]}"; do
    jobs_add one "$n" "$k" "${tests[$k]}"
  done
done
jobs_wait

total=$((runs * ${#tests[@]}))
failed=$(find "$logs" -name 'run*.log' | wc -l)
echo "$((total - failed)) of $total runs passed"
if [ "$failed" -eq 0 ]; then
  rmdir "$logs"
  exit 0
fi
echo "logs of the failed runs: $logs"
exit 1
