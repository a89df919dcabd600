#!/usr/bin/env bash
# Builds the programs of the main job and runs it on the simulator: the server
# demonstration, then a whole test of the setup testing/mainjob/generators.qem run, as a
# user's script runs it, through the test library's host functions by the driver of
# testing/maindriver.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/deps.sh
# shellcheck source=scripts/ccache.sh
source scripts/ccache.sh
build=${VESK_BUILD_DIR:-$top/build}
vesk_ccache_start "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Only the programs the job runs: the server, the board simulator, the driver (with the
# desktop libraries it loads), the Yub tool.
cmake --build "$build" -j "${VESK_JOBS:-$(nproc)}" --target veskserver simrack vesk_maindriver_prog yubinfo
vesk_ccache_report
bash scripts/demo.sh "$build"

# ---- the main job: a test run through the desktop libraries on the booted device ----
server="$build/vbus/message/veskserver"
simrack="$build/platform/sim/simrack"
driver="$build/testing/maindriver/vesk_maindriver"
yubinfo="$build/platform/yub/yubinfo"
rack="$top/testing/racks/default.rack"
setup="$top/testing/mainjob/generators.qem"
for f in "$server" "$simrack" "$driver" "$yubinfo"; do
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
  rm -rf "$root" "$log" "$rlog"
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

echo "main job: the driver runs $setup through the test library's host functions on ${VESK_LINK_ADDRESS:-127.0.0.1}"
status=0
"$driver" --setup "$setup" --root "$root" --yubinfo "$yubinfo" || status=$?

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
