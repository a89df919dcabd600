#!/usr/bin/env bash
# The main job on the simulator, with what the tree holds so far.
set -euo pipefail
build=$1
if [ -x "$build/bench/vesk_bench" ]; then
  "$build/bench/vesk_bench" --benchmark_min_time=0.05
fi
