#!/bin/bash
# Runs the two rack runs that once ended early now and then (the thermocouple run and the
# bus module run) over and over, side by side, and says how many passed. Not part of the
# ordinary test run: it takes many minutes.
#
#   bash scripts/repeat-rack-runs.sh [build dir (build-asan)] [runs (50)]
#
# VESK_JOBS sets how many run at once (default 4; each keeps two processors busy). The
# logs of failed runs are kept and named at the end. Exit status 0 only when all passed.
set -u

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-asan}
runs=${2:-50}
jobs=${VESK_JOBS:-4}
bin=$build/libs/chan/qemmschn_xdcrrun_server_test
filter='XdcrRun.ThermocoupleSetUpsInitialiseAndRunOnTheRack:XdcrRunVbm.BusModuleParameterAndMessageChannelsRun'

if [ ! -x "$bin" ]; then
  echo "no $bin: build the target qemmschn_xdcrrun_server_test first" >&2
  exit 2
fi
case $runs in '' | *[!0-9]*) echo "runs must be a number" >&2; exit 2 ;; esac
case $jobs in '' | *[!0-9]* | 0) echo "VESK_JOBS must be a positive number" >&2; exit 2 ;; esac

logs=$(mktemp -d "${TMPDIR:-/tmp}/vesk-rack-runs.XXXXXX")
export QT_QPA_PLATFORM=offscreen

one() {
  local n=$1
  if "$bin" --gtest_filter="$filter" >"$logs/run$n.log" 2>&1; then
    rm -f "$logs/run$n.log"
    echo "run $n: passed"
  else
    echo "run $n: FAILED ($logs/run$n.log)"
  fi
}

running=0
for n in $(seq 1 "$runs"); do
  one "$n" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

failed=$(find "$logs" -name 'run*.log' | wc -l)
echo "$((runs - failed)) of $runs runs passed"
if [ "$failed" -eq 0 ]; then
  rmdir "$logs"
  exit 0
fi
echo "logs of the failed runs: $logs"
exit 1
