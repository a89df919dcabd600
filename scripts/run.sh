#!/usr/bin/env bash
# Builds the programs of the main job and runs it on the simulator: the server
# demonstration, then a whole test of the setup testing/mainjob/generators.qem as a user's
# script runs it: the desktop program qemms prepares the test from a batch file, headless,
# and the driver of testing/maindriver runs it through the test library's host functions.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/deps.sh
# shellcheck source=scripts/build.sh
source scripts/build.sh
build=${VESK_BUILD_DIR:-$top/build}
vesk_configure_build "$build"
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
vesk_require_built "main job" "$server" "$simrack" "$qemms" "$driver" "$yubinfo" || exit 1

root=$(mktemp -d "${TMPDIR:-/tmp}/vesk-main-XXXXXX")
log="$root.server.log"
rlog="$root.simrack.log"
# shellcheck source=scripts/device.sh
source scripts/device.sh
cleanup() {
  vesk_device_stop
  rm -rf "$root" "$root.qemms" "$log" "$rlog"
}
trap cleanup EXIT

vesk_device_tree "$root"
vesk_device_start "main job" "$simrack" "$server" "$rack" "$root" "$rlog" "$log" || exit 1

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

vesk_device_stop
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
