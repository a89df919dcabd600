#!/usr/bin/env bash
# Opens the desktop program on the simulated device, on the person's display: builds what
# it runs, starts simrack on testing/racks/default.rack and `veskserver -no-fork -qem` in a
# scratch device tree, then qemms with its link preferences set to that device and a copy of
# testing/mainjob/generators.qem opened. The device starts again when a reset ends its
# server, and stops when qemms exits.
#
# VESK_BUILD_DIR names the build tree (default build/); VESK_SKIP_BUILD=1 takes the
# programs as that tree holds them (a test's tree).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "desktop: there is no display to open the windows on (DISPLAY and WAYLAND_DISPLAY are unset)" >&2
  exit 1
fi
# An X display that is named but cannot be reached (its server ended, a forwarding closed) is
# told now, before the device starts, rather than by the toolkit's abort after it. Where no
# X client to ask with is installed, qemms finds out itself.
if [ -n "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  probe=()
  if command -v xdpyinfo >/dev/null; then
    probe=(xdpyinfo)
  elif command -v xdotool >/dev/null; then
    probe=(xdotool getdisplaygeometry)
  fi
  if [ "${#probe[@]}" -gt 0 ] && ! "${probe[@]}" >/dev/null 2>&1; then
    echo "desktop: the display $DISPLAY cannot be reached: is its X server running?" >&2
    exit 1
  fi
fi
build=${VESK_BUILD_DIR:-$top/build}
# shellcheck source=scripts/build.sh
source scripts/build.sh
if [ "${VESK_SKIP_BUILD:-}" != 1 ]; then
  bash scripts/deps.sh
  vesk_configure_build "$build"
  cmake --build "$build" -j "${VESK_JOBS:-$(nproc)}" --target veskserver simrack qemms
  vesk_ccache_report
fi
server="$build/vbus/message/veskserver"
simrack="$build/platform/sim/simrack"
qemms="$build/desktop/qemms"
vesk_require_built "desktop" "$server" "$simrack" "$qemms" || exit 1

root=$(mktemp -d "${TMPDIR:-/tmp}/vesk-desktop-XXXXXX")
work="$root.qemms"
log="$root.server.log"
rlog="$root.simrack.log"
# shellcheck source=scripts/device.sh
source scripts/device.sh
qpid=
cleanup() {
  if [ -n "$qpid" ] && kill -0 "$qpid" 2>/dev/null; then
    kill -TERM "$qpid" 2>/dev/null || true
    wait "$qpid" 2>/dev/null || true
  fi
  vesk_device_stop
  rm -rf "$root" "$work" "$log" "$rlog"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

vesk_device_tree "$root"
vesk_device_start "desktop" "$simrack" "$server" "$top/testing/racks/default.rack" "$root" "$rlog" "$log" || exit 1

# qemms works in its own folder: the link preferences of the device (its defaults ini
# there) and the copy of the setup it opens.
mkdir -p "$work"
sed 's/^NetworkAddr=.*/NetworkAddr=127.0.0.1/' "$build/desktop/QemMS.ini" >"$work/QemMS.ini"
cp "$top/testing/mainjob/generators.qem" "$work/generators.qem"
echo "desktop: qemms opens $work/generators.qem on the device at 127.0.0.1; close it to stop the device"
status=0
"$qemms" "-w $work" "-i $work/generators.qem" &
qpid=$!
# A reset of the device (the master sample rate dialog's, the ControlPanel's "RESET") ends
# its server, and a device boots again after it: so does this one, on the same RAM disk and
# card, while qemms is open. A device that does not come up again is left down.
while kill -0 "$qpid" 2>/dev/null; do
  if [ -n "$vesk_server_pid" ] && ! kill -0 "$vesk_server_pid" 2>/dev/null; then
    echo "desktop: the device's server ended; the device starts again"
    vesk_device_stop
    rm -f "$root/Vesk/hw.db"
    if ! vesk_device_start "desktop" "$simrack" "$server" "$top/testing/racks/default.rack" "$root" "$rlog" "$log"; then
      echo "desktop: the device did not come up again; qemms stays open without it" >&2
      vesk_device_stop
    fi
  fi
  sleep 1
done
wait "$qpid" || status=$?
qpid=
echo "desktop: qemms ended (status $status); stopping the device"
exit "$status"
