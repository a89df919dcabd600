#!/usr/bin/env bash
# Builds the programs of the main job and runs it on the simulator: the server
# demonstration, then a whole test of the setup testing/mainjob/generators.qem as a user's
# script runs it: the desktop program qemms prepares the test from a batch file, headless,
# and the driver of testing/maindriver runs it through the test library's host functions.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/deps.sh
# shellcheck source=scripts/ccache.sh
source scripts/ccache.sh
build=${VESK_BUILD_DIR:-$top/build}
vesk_ccache_start "$build"
# Line tables only (-g1): backtraces and profiles still name functions, files and lines,
# while full debug info made the compiler spend two fifths of its time on the toolkit's
# headers alone.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
# Only the programs the job runs, the device's first: the server and the board simulator
# show the server demonstration before the desktop program, the driver (with the desktop
# libraries it loads) and the Yub tool are built, so that a cold build on a small
# machine shows its first test lines after the device half alone.
cmake --build "$build" -j "${VESK_JOBS:-$(nproc)}" --target veskserver simrack
bash scripts/demo.sh "$build"
cmake --build "$build" -j "${VESK_JOBS:-$(nproc)}" --target qemms vesk_maindriver_prog yubinfo
vesk_ccache_report

# ---- the main job: a test run through the desktop libraries on the booted device ----
server="$build/vbus/message/veskserver"
simrack="$build/platform/sim/simrack"
qemms="$build/desktop/qemms"
driver="$build/testing/maindriver/vesk_maindriver"
yubinfo="$build/platform/yub/yubinfo"
rack="$top/testing/racks/default.rack"
setup="$top/testing/mainjob/generators.qem"
for f in "$server" "$simrack" "$qemms" "$driver" "$yubinfo"; do
  if [ ! -x "$f" ]; then
    echo "main job: $f is not built" >&2
    exit 1
  fi
done

root=$(mktemp -d "${TMPDIR:-/tmp}/vesk-main-XXXXXX")
log="$root.server.log"
rlog="$root.simrack.log"
pid=
rpid=
cleanup() {
  for p in $pid $rpid; do
    if kill -0 "$p" 2>/dev/null; then
      kill -TERM "$p" 2>/dev/null || true
      wait "$p" 2>/dev/null || true
    fi
  done
  rm -rf "$root" "$root.qemms" "$log" "$rlog"
}
trap cleanup EXIT

# The device tree: an empty RAM disk (formatted at boot), a PC card (mounted) with its data
# and Yub directories.
mkdir -p "$root/dev/vesk" "$root/tmp" "$root/var/run" "$root/var/state" "$root/Vesk" "$root/hd/Vesk" "$root/hd/yub" "$root/proc"
head -c 4194304 /dev/zero >"$root/dev/ramdisk"
printf '  function: 4\n' >"$root/var/state/hd_ident"
printf '/dev/hda1 /hd vfat rw 0 0\n' >"$root/proc/mounts"

echo "main job: simrack plays the boards of $rack"
VESK_ROOT="$root" "$simrack" "$rack" /Vesk/hw.db >"$rlog" 2>&1 &
rpid=$!
for _ in $(seq 1 100); do
  [ -f "$root/Vesk/hw.db" ] && break
  sleep 0.1
done
echo "main job: starting veskserver -no-fork -qem -db /Vesk/hw.db in VESK_ROOT=$root"
VESK_ROOT="$root" "$server" -no-fork -qem -db /Vesk/hw.db >"$log" 2>&1 &
pid=$!
for _ in $(seq 1 200); do
  if ! kill -0 "$pid" 2>/dev/null || grep -q "veskserver running" "$log"; then
    break
  fi
  sleep 0.1
done
if ! kill -0 "$pid" 2>/dev/null; then
  echo "main job: veskserver did not come up; its output:" >&2
  cat "$log" >&2
  exit 1
fi

# ---- step 1: the desktop program prepares the test from a batch file ----
scratch="$root.qemms"
mkdir -p "$scratch/config" "$scratch/data" "$scratch/cache" "$scratch/runtime"
chmod 700 "$scratch/runtime"
job="$scratch/job.bat"
address=${VESK_LINK_ADDRESS:-127.0.0.1}
if [ "$address" != 127.0.0.1 ]; then
  # The setup names its unit by the address it is reached at: the job's copy names it by
  # the address the server listens on.
  if ! [[ "$address" =~ ^[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}$ ]]; then
    echo "main job: VESK_LINK_ADDRESS=$address is not a dotted IPv4 address" >&2
    exit 1
  fi
  sed "s/^NodeName=127\.0\.0\.1\$/NodeName=$address/" "$setup" >"$scratch/generators.qem"
  setup="$scratch/generators.qem"
  echo "main job: the setup names its unit $address: $setup"
fi
{
  echo "Set_ExitQEM=OnOK"
  echo "CommPrefs=$address 5 61440"
  echo "OpenSetup=$setup"
  echo "InitTest=*"
  echo "SaveSetup=$scratch/prepared.qem"
} >"$job"
echo "main job: step 1: qemms runs the batch file $job:"
sed 's/^/  /' "$job"
qstatus=0
env -u DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$scratch/config" \
  XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime" \
  timeout 300 "$qemms" "-w $scratch" "-b $job" >"$scratch/qemms.out" 2>&1 || qstatus=$?
echo "main job: qemms printed:"
sed 's/^/  /' "$scratch/qemms.out"
qlog=$(cat "$scratch/job.log" 2>/dev/null || echo "(no log)")
echo "main job: the batch log reads: $qlog"
fail1=
[ "$qstatus" -eq 124 ] && fail1="qemms did not exit within 300 s"
[ -z "$fail1" ] && [ "$qstatus" -ne 0 ] && fail1="qemms exited with status $qstatus"
[ -z "$fail1" ] && [ "$qlog" != "OK" ] && fail1="the batch log is not OK"
# A box qemms printed with the error or warning icon.
[ -z "$fail1" ] && grep -qE "^message box \[(error|warning)\]" "$scratch/qemms.out" && fail1="qemms showed an error or warning box"
if [ -n "$fail1" ]; then
  echo "main job: FAILED: $fail1" >&2
  exit 1
fi
setup="$scratch/prepared.qem"

# ---- step 2: the run of the test qemms initialised, through the host functions ----
echo "main job: step 2: the driver runs $setup through the test library's host functions on $address"
status=0
"$driver" --setup "$setup" --root "$root" --yubinfo "$yubinfo" --continue || status=$?

kill -TERM "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
pid=
kill -TERM "$rpid" 2>/dev/null || true
wait "$rpid" 2>/dev/null || true
rpid=
echo "main job: the test as the server logged it:"
grep -E "BOOT_|TEST_|PREP_|File = |ERR_|not built" "$log" | sed 's/^e_sv_log: /  /'
if [ "$status" -eq 0 ] && grep -q "ERR_" "$log"; then
  echo "main job: the server logged an error" >&2
  status=1
fi
if [ "$status" -ne 0 ]; then
  echo "main job: FAILED (driver status $status); the whole server log:" >&2
  sed 's/^/  /' "$log" >&2
  exit 1
fi
echo "main job: passed"
