#!/usr/bin/env bash
# Power failures at random moments of a stored run, over and over: each iteration boots the
# real veskserver on simrack's default rack in a fresh device tree, initialises the test of
# testing/mainjob/generators.qem and starts a run through the test library's host functions,
# (or of testing/mainjob/everymode.qem, every data mode the simulated boards can feed, with
# -S everymode or -S card-beside-ram) kills the server outright (SIGKILL, as a power
# failure ends it) at a moment drawn from the iteration's seed, boots it again on the same
# tree, lets the device start its run
# again, stops it, uploads the data set and checks every run in it against the generators.
# The work of one iteration is the program testing/powerstress (vesk_powerfail_stress); this
# script runs the iterations, side by side where asked, and sums them up. Not part of the
# ordinary test run.
#
#   bash scripts/powerfail-stress.sh [options] N [ram|card|remote|both]
#     -j JOBS      iterations at once (default 1); each runs in a network of its own
#     -s SEED      seed of the first iteration (default: from the clock); iteration i of a
#                  storage runs with SEED + i, so one iteration is repeated by its seed
#     -k DIR       folder for the device tree and logs of each failing iteration (default:
#                  a new folder under /tmp)
#     -o FILE      the summary also goes to FILE
#     -S SETUP     main (default: the main job's time history), everymode (every data
#                  mode: time and burst histories, peak-valley, rainflow, peak-valley
#                  matrix, time at level, slices) or card-beside-ram (every data mode, the
#                  time history in the RAM disk and the others on the PC card; ram or
#                  remote storage only)
#     -m MIN-MAX   the window of the kill in milliseconds after the run is seen storing
#                  (default 150-3000)
#
# Storage: "card" runs the setup as it stands (its data modes store on the PC card); "ram"
# runs a copy with PCMStorage=0 (stored in the data set on the battery-backed RAM disk);
# "remote" runs that copy with the desktop's preference "Use PC Card memory for Remote RAM
# Disk storage" on: four short runs are stopped by the desktop first, so that the device
# has moved the older runs out of the RAM disk onto the card copy (at the starts of the
# fourth and fifth runs) when the power fails in the fifth; "both" (the default) runs N of
# ram and of card. With -S card-beside-ram the storage is that of the time history: "ram"
# or "remote" (the other data modes keep their own files on the card either way), and the
# interrupted run is one that ended abnormally, as on the card.
#
# What counts as lost, per channel (the two generators store in step):
#   held      what the store held of the run: for the card the run's component files'
#             bytes (both channels' frames, 4 bytes a sample) in samples, for the RAM disk
#             the values of the interrupted run in the data set of the device tree's RAM
#             disk image that are the generators' from the run's start (with remote
#             storage the data set as a whole: the RAM disk's file with the bytes moved
#             out of it read back from the card's component file 0); "held" in the
#             lines and the sums is what it held right after the kill
#   produced  the least the run had made by the kill: until the kill the store is looked
#             at every 40 ms; what it held at a look, plus the setup's 1000 samples per
#             second for the time from that look to the kill, is a lower bound of what the
#             boards had made; the most of these over the looks (and at least "held"). The
#             store grows by whole blocks, so the look just after a block came bounds best;
#             the figure assumes that simrack's boards keep the wall clock's pace
#   uploaded  the interrupted run's values in the uploaded data set that are the
#             generator's from the run's start
#   lost      produced - uploaded (0 when negative): what the power failure cost, the
#             samples still in the device's buffers; at most its last unflushed block
#   dropped   held - uploaded (0 when negative): data the store held that did not come
#             back; anything but 0 fails the iteration
#   block     the least the store grew by between two looks where it grew: one block, as
#             it grows by whole blocks (unless every look of the iteration came after two);
#             the summary counts the kills that lost more than the largest block of any
#             iteration of that storage
# With -S everymode or card-beside-ram, "held", "produced", "uploaded", "lost" and "dropped"
# are the time history's (on the card: its own component file), and each data mode has its
# figures:
#   runs      runs of the two (the interrupted one and the one the device started again)
#             that hold the data mode's channels; the summary counts the runs lost
#   lost      its values (samples, burst samples, turning points, cycles, counts) that
#             "produced" samples make in the data mode, beyond those the interrupted run
#             holds: what the power failure cost it (a turning point or cycle more or less
#             at the end is noise)
# and every data mode of the whole run must hold what its generators make, and of the
# interrupted run only values its generators make (testing/maindriver/everymode.h).
# An iteration also fails when a host function fails, the device does not come back with
# its test and the run it started again, the upload fails, a run is missing or does not
# hold the generators' values from its start, the run the desktop stopped is not whole,
# the interrupted run with data modes on the card lacks its abnormal-run keyword
# "DF_EndRunError_1" = "<run> : Err_PCM_FilesOnDisk", the store was formatted at the boot after the kill, or (remote)
# a run stopped before the kill is not whole or the upload is not byte for byte the
# desktop's consolidation of the card's component files.
#
# VESK_BUILD_DIR names the build tree (default build/, optimised as run.sh builds it);
# VESK_SKIP_BUILD=1 takes the programs as that tree holds them. VESK_JOBS sets the build's
# parallelism. Each iteration has VESK_STRESS_TIMEOUT seconds (default 600).
# Exit status 0 when every iteration passed, 1 when one failed, 2 on a usage error.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top" || exit 1

# The command line as the header gives it.
usage() {
  sed -n '/^#   bash/,/^#                  (default 150/p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

jobs=1
seed=
keep=
summary_file=
window=150-3000
setup=main
while getopts "j:s:k:o:m:S:h" opt; do
  case $opt in
    j) jobs=$OPTARG ;;
    s) seed=$OPTARG ;;
    k) keep=$OPTARG ;;
    o) summary_file=$OPTARG ;;
    m) window=$OPTARG ;;
    S) setup=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  usage
fi
count=$1
storage=${2:-both}
case $count in '' | *[!0-9]* | 0) echo "powerfail-stress: N must be a positive number" >&2; exit 2 ;; esac
case $jobs in '' | *[!0-9]* | 0) echo "powerfail-stress: -j must be a positive number" >&2; exit 2 ;; esac
[ -z "$seed" ] && seed=$(($(date +%s) % 1000000 * 1000))
case $seed in *[!0-9]*) echo "powerfail-stress: -s must be a number" >&2; exit 2 ;; esac
if ! [[ "$window" =~ ^([0-9]+)-([0-9]+)$ ]] || [ "${BASH_REMATCH[1]}" -gt "${BASH_REMATCH[2]}" ]; then
  echo "powerfail-stress: -m must be MIN-MAX in milliseconds" >&2
  exit 2
fi
case $setup in
  main | everymode | card-beside-ram) ;;
  *) echo "powerfail-stress: -S is main, everymode or card-beside-ram, not $setup" >&2; exit 2 ;;
esac
min_ms=${BASH_REMATCH[1]}
max_ms=${BASH_REMATCH[2]}
case $storage in
  ram | card | remote) storages=("$storage") ;;
  both) storages=(ram card) ;;
  *) echo "powerfail-stress: the storage is ram, card, remote or both, not $storage" >&2; exit 2 ;;
esac
if [ "$setup" = card-beside-ram ] && [[ " ${storages[*]} " == *" card "* ]]; then
  echo "powerfail-stress: -S card-beside-ram keeps its time history in the RAM disk: the storage is ram or remote" >&2
  exit 2
fi
# The server's ports are fixed: side by side, each iteration needs a network of its own,
# which its program takes on its first start of a server where the machine allows it.
if [ "$jobs" -gt 1 ] && ! unshare --net true 2>/dev/null; then
  echo "powerfail-stress: this user may not make network namespaces; run with -j 1" >&2
  exit 2
fi

build=${VESK_BUILD_DIR:-$top/build}
# shellcheck source=scripts/build.sh
source scripts/build.sh
if [ "${VESK_SKIP_BUILD:-}" != 1 ]; then
  vesk_configure_build "$build" >/dev/null || exit 1
  cmake --build "$build" -j "${VESK_JOBS:-$(nproc)}" --target veskserver simrack vesk_powerfail_stress || exit 1
  vesk_ccache_report
fi
program="$build/testing/powerstress/vesk_powerfail_stress"
vesk_require_built "powerfail-stress" "$program" "$build/vbus/message/veskserver" "$build/platform/sim/simrack" ||
  exit 1

if [ -z "$keep" ]; then
  keep=$(mktemp -d "${TMPDIR:-/tmp}/vesk-powerfail-XXXXXX") || exit 1
else
  mkdir -p "$keep" || exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-powerfail-work-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
limit=${VESK_STRESS_TIMEOUT:-600}
export QT_QPA_PLATFORM=offscreen

# The value of one field of a result line ("key=value", tab-separated).
field() {
  printf '%s\n' "$1" | tr '\t' '\n' | sed -n "s/^$2=//p" | head -n 1
}

# one <storage> <index>: one iteration; its line goes to standard output, its result line
# to $work/<storage>-<index>.result.
one() {
  local st=$1 i=$2
  local s=$((seed + i)) name
  name=$(printf '%s-%04d' "$st" "$i")
  local out="$work/$name.out" kept="$keep/$name"
  local status=0
  # The iteration's own folder for what it keeps when it fails; its program copies the
  # device tree and the server's and simrack's logs there.
  timeout -k 10 "$limit" "$program" --storage "$st" --seed "$s" --setup "$setup" --min-ms "$min_ms" --max-ms "$max_ms" \
    --keep "$kept" >"$out" 2>&1 || status=$?
  local result
  result=$(grep -a '^RESULT	' "$out" | tail -n 1)
  if [ -z "$result" ]; then
    local why="the program ended with status $status without a result"
    [ "$status" -eq 124 ] && why="no result within $limit s"
    [ "$status" -gt 128 ] && [ "$status" -ne 124 ] && why="the program was killed by signal $((status - 128))"
    result=$(printf 'RESULT\tstorage=%s\tseed=%s\tok=0\treason=%s' "$st" "$s" "$why")
  elif [ "$status" -ne 0 ] && [ "$(field "$result" ok)" = 1 ]; then
    result=$(printf 'RESULT\tstorage=%s\tseed=%s\tok=0\treason=the program ended with status %s after passing' \
      "$st" "$s" "$status")
  fi
  printf '%s\titeration=%s\n' "$result" "$i" >"$work/$name.result"
  if [ "$(field "$result" ok)" != 1 ]; then
    mkdir -p "$kept"
    cp "$out" "$kept/program.out"
  fi
  line "$result" "$i"
}

# The iteration's line from its result.
line() {
  local r=$1 i=$2
  local st s ok reason
  st=$(field "$r" storage)
  s=$(field "$r" seed)
  ok=$(field "$r" ok)
  reason=$(field "$r" reason)
  local text
  text="$st #$i seed $s:"
  if [ "$(field "$r" killed)" = 0 ]; then
    text="$text not killed (planned $(field "$r" kill_ms) ms into the run);"
  elif [ -n "$(field "$r" killed)" ]; then
    text="$text killed $(field "$r" kill_ms) ms into the run;"
    if [ -n "$(field "$r" runs_found)" ]; then
      text="$text upload $( [ "$(field "$r" upload)" = 1 ] && echo ok || echo FAILED);"
      text="$text runs $(field "$r" runs_found)/$(field "$r" runs_expected);"
    else
      text="$text no upload;"
    fi
  fi
  if [ -n "$(field "$r" uploaded)" ]; then
    text="$text interrupted run: $(field "$r" uploaded) uploaded of at least $(field "$r" produced) produced"
    text="$text (lost $(field "$r" lost)), the store held $(field "$r" held) at the kill (dropped $(field "$r" dropped));"
  elif [ -n "$(field "$r" held)" ]; then
    text="$text the store held $(field "$r" held) at the kill;"
  fi
  if [ "$ok" = 1 ]; then
    echo "$text passed"
  else
    echo "$text FAILED: $reason (kept in $keep/$(printf '%s-%04d' "$st" "$i"))"
  fi
}

# The summary of one storage's results.
summarise() {
  local st=$1
  cat "$work/$st"-*.result 2>/dev/null | awk -F '\t' -v storage="$st" -v keep="$keep" -v setup="$setup" '
    function get(k,   j, kv) {
      for (j = 2; j <= NF; j++) {
        kv = $j
        if (index(kv, k "=") == 1)
          return substr(kv, length(k) + 2)
      }
      return ""
    }
    {
      n++
      if (get("killed") == "1")
        kills++
      if (get("upload") == "1")
        uploads++
      if (get("runs_expected") != "" && get("runs_found") != "")
        runs_lost += get("runs_expected") - get("runs_found")
      if (get("lost") != "") {
        measured++
        l = get("lost") + 0
        sum += l
        if (l > max || measured == 1) {
          max = l
          where = sprintf("iteration %s, seed %s, killed %s ms into the run", get("iteration"), get("seed"), get("kill_ms"))
        }
      }
      if (get("dropped") != "")
        dropped += get("dropped")
      if (get("block") + 0 > block)
        block = get("block") + 0
      if (get("lost") != "")
        losses[measured] = get("lost") + 0
      for (j = 2; j <= NF; j++) {
        if (index($j, "runs_") == 1 && index($j, "runs_expected") != 1 && index($j, "runs_found") != 1) {
          split(substr($j, 6), kv, "=")
          if (!(kv[1] in mode_runs))
            order[++nm] = kv[1]
          mode_runs[kv[1]] += 2 - kv[2]
        }
        if (index($j, "lost_") == 1) {
          split(substr($j, 6), kv, "=")
          mode_n[kv[1]]++
          mode_sum[kv[1]] += kv[2]
          if (kv[2] + 0 > mode_max[kv[1]])
            mode_max[kv[1]] = kv[2] + 0
        }
      }
      if (get("ok") != "1") {
        failed++
        failures[failed] = sprintf("    #%s seed %s: %s (kept in %s/%s-%04d)", get("iteration"), get("seed"),
                                   get("reason"), keep, storage, get("iteration"))
      }
    }
    END {
      printf "power failure stress, %s storage, setup %s: %d iteration(s)\n", storage, setup, n
      printf "  kills: %d\n", kills
      printf "  uploads that succeeded: %d\n", uploads
      printf "  runs lost: %d\n", runs_lost
      if (measured > 0) {
        printf "  samples lost per kill (per channel): mean %.1f, max %d\n", sum / measured, max
        printf "  largest loss: %d samples (%s)\n", max, where
        over = 0
        for (k = 1; k <= measured; k++)
          if (losses[k] > block)
            over++
        printf "  the store'"'"'s block (least it grew by between two looks): %d samples; kills that lost more: %d\n", block, over
      } else {
        printf "  samples lost per kill: none measured\n"
      }
      printf "  samples the store held that did not come back: %d\n", dropped
      if (nm > 0) {
        printf "  per data mode (by its ID in the setup; values: samples, burst samples, turning points,\n"
        printf "  cycles or counts over its inputs):\n"
        for (k = 1; k <= nm; k++) {
          id = order[k]
          printf "    %-4s runs lost %d; values lost per kill: mean %.1f, max %d\n", id, mode_runs[id],
                 mode_n[id] ? mode_sum[id] / mode_n[id] : 0, mode_max[id]
        }
      }
      printf "  failures: %d\n", failed
      for (k = 1; k <= failed; k++)
        print failures[k]
    }'
}

echo "powerfail-stress: $count iteration(s) of ${storages[*]} with setup $setup, $jobs at once, seeds from $seed, kill window" \
  "$min_ms-$max_ms ms; failing iterations kept in $keep"
# shellcheck source=scripts/jobs.sh
source scripts/jobs.sh
jobs_start "$jobs"
for st in "${storages[@]}"; do
  for i in $(seq 1 "$count"); do
    jobs_add one "$st" "$i"
  done
done
jobs_wait

report=$(for st in "${storages[@]}"; do summarise "$st"; done)
echo "$report"
[ -n "$summary_file" ] && printf '%s\n' "$report" >"$summary_file"
if grep -q '^  failures: [1-9]' <<<"$report"; then
  exit 1
fi
rmdir "$keep" 2>/dev/null || true
exit 0
