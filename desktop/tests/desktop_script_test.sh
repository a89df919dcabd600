#!/usr/bin/env bash
# scripts/desktop.sh as a person starts it, on an X server of the test's own (Xvfb):
# without a display, or with one that no X server answers on, it says so and exits 1 before
# it starts a device; with one, the main frame comes up with the
# setup open, the function keys F1 to F4 show the setup's windows in it (the screenshot is
# kept as desktop_script.png beside this test's build files), the device starts again when
# its server ends, and File > Exit ends qemms, the script and the simulated device.
#
# desktop_script_test.sh <source dir> <build dir> <folder for the screenshot>
set -euo pipefail
# The device's ports are fixed: where the machine allows it the test takes a network of its
# own, so that a device someone runs meanwhile is never met.
if [ "${VESK_TEST_OWN_NETWORK:-}" != 1 ] && command -v unshare >/dev/null && command -v ip >/dev/null &&
  unshare --net true 2>/dev/null; then
  exec env VESK_TEST_OWN_NETWORK=1 unshare --net -- bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
src=$1
build=$2
out=$3
for program in Xvfb xdotool import convert; do
  if ! command -v "$program" >/dev/null; then
    echo "skipped: $program is not installed"
    exit 77
  fi
done

# shellcheck source=testing/xvfb/xvfb.sh
source "$src/testing/xvfb/xvfb.sh"

# The X server (testing/xvfb/xvfb.sh) and the script die with this test, also when it is
# killed outright (a kill that reaches this shell alone) and cannot stop them itself.
tied=()
if command -v setpriv >/dev/null; then
  tied=(setpriv --pdeathsig KILL)
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vesk-desktop-test-XXXXXX")
spid=
cleanup() {
  if [ -n "$spid" ] && kill -0 "$spid" 2>/dev/null; then
    kill -TERM "$spid" 2>/dev/null || true
    wait "$spid" 2>/dev/null || true
  fi
  vesk_xvfb_stop
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  if [ -f "$scratch/desktop.out" ]; then
    echo "the script printed:" >&2
    sed 's/^/  /' "$scratch/desktop.out" >&2
  fi
  exit 1
}

# The script's surroundings: the built tree as it is, scratch folders of its own.
mkdir -p "$scratch/config" "$scratch/data" "$scratch/cache" "$scratch/runtime" "$scratch/tmp"
chmod 700 "$scratch/runtime"
script_env=(VESK_SKIP_BUILD=1 VESK_BUILD_DIR="$build" TMPDIR="$scratch/tmp" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
  XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime")

# ---- without a display ----
status=0
env -u DBUS_SESSION_BUS_ADDRESS -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY -u DISPLAY "${script_env[@]}" \
  bash "$src/scripts/desktop.sh" >"$scratch/nodisplay.out" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "without a display the script exited with $status, not 1"
grep -q "no display" "$scratch/nodisplay.out" || fail "without a display the script did not say so: $(cat "$scratch/nodisplay.out")"

# ---- with a display no X server answers on ----
status=0
env -u DBUS_SESSION_BUS_ADDRESS -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY=:65000 "${script_env[@]}" \
  bash "$src/scripts/desktop.sh" >"$scratch/deaddisplay.out" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "with a display that cannot be reached the script exited with $status, not 1"
grep -q "cannot be reached" "$scratch/deaddisplay.out" ||
  fail "with a display that cannot be reached the script did not say so: $(cat "$scratch/deaddisplay.out")"

# ---- on Xvfb ----
vesk_xvfb_start "$scratch" 1280x1024x24 || fail "Xvfb did not start: $(cat "$scratch/xvfb.log" 2>/dev/null)"
echo "on Xvfb $DISPLAY (process $vesk_xvfb_pid)"

# open_desktop: starts the script (its process spid) and waits for its main frame (wid),
# once the frame's title names the setup it opened.
open_desktop() {
  "${tied[@]}" env -u DBUS_SESSION_BUS_ADDRESS -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY "${script_env[@]}" \
    bash "$src/scripts/desktop.sh" >"$scratch/desktop.out" 2>&1 &
  spid=$!
  wid=
  for _ in $(seq 1 1200); do
    kill -0 "$spid" 2>/dev/null || fail "the script ended before the main frame showed the setup"
    wid=$(xdotool search --name 'Qem Vesk \[.*generators\.qem\]' 2>/dev/null | head -n 1 || true)
    [ -n "$wid" ] && break
    sleep 0.1
  done
  [ -n "$wid" ] || fail "no main frame with the setup open appeared"
}
open_desktop
grep -q "veskserver -no-fork -qem" "$scratch/desktop.out" || fail "the script started no device"

# The share of the screen in the white of the item lists.
white() {
  convert "$1" -fill black +opaque white -format '%[fx:mean]' info:
}
# screen_until <file> <condition on w> [<tries>]: takes the screen into the file until its
# white share w meets the condition (awk), every half second, for at most a minute or the
# tries given; w is the last share.
screen_until() {
  local _
  for _ in $(seq 1 "${3:-120}"); do
    import -window root "$1"
    w=$(white "$1")
    awk -v w="$w" "BEGIN { exit !($2) }" && return 0
    sleep 0.5
  done
  return 1
}
# The frame's title names the setup as soon as qemms starts loading it, and item windows show
# while it loads: on a busy machine a second after the title was not enough for them to go
# again. The keys are pressed once the frame has stood alone on two screens a second apart.
# On a busy machine qemms may also keep the setup's windows shown from the load on; the keys
# then bring them to the front, and the screen with them is all that is checked.
sleep 1
if screen_until "$scratch/before.png" "w < 0.05" 20 && sleep 1 && screen_until "$scratch/before.png" "w < 0.05" 20; then
  before=$w
else
  echo "the setup's windows showed with the setup (white share $w)"
  before=0
fi
xdotool windowfocus "$wid"
for key in F1 F2 F3 F4; do
  xdotool key "$key"
  sleep 0.5
done
mkdir -p "$out"
shot="$out/desktop_script.png"
screen_until "$shot" "w > $before + 0.05" ||
  fail "the setup's windows did not show in the main frame (white share $before, then $w)"
echo "white share of the screen: $before before the windows, $w with them ($shot)"

# A reset ends the device's server (the master sample rate dialog's does): the script starts
# the device again while qemms stays open.
server_pid=$(pgrep -P "$spid" -f "veskserver -no-fork -qem" | head -n 1 || true)
[ -n "$server_pid" ] || fail "no device server among the script's processes"
kill -TERM "$server_pid"
again=
for _ in $(seq 1 600); do
  kill -0 "$spid" 2>/dev/null || fail "the script ended when the device's server ended"
  if grep -q "the device starts again" "$scratch/desktop.out" &&
    [ -n "$(pgrep -P "$spid" -f "veskserver -no-fork -qem" || true)" ] &&
    (exec 3<>/dev/tcp/127.0.0.1/7734) 2>/dev/null; then
    again=1
    break
  fi
  sleep 0.1
done
[ -n "$again" ] || fail "the device did not start again after its server ended"
[ -n "$(xdotool search --name 'Qem Vesk \[.*generators\.qem\]' 2>/dev/null || true)" ] ||
  fail "the main frame went away when the device's server ended"

# File > Exit: qemms ends, the script stops the device and ends too.
xdotool windowfocus "$wid"
xdotool key alt+f
sleep 0.5
xdotool key x
status=
for _ in $(seq 1 600); do
  if ! kill -0 "$spid" 2>/dev/null; then
    status=0
    wait "$spid" || status=$?
    spid=
    break
  fi
  sleep 0.1
done
[ -n "$status" ] || fail "qemms did not end after File > Exit"
[ "$status" -eq 0 ] || fail "the script ended with status $status"
grep -q "stopping the device" "$scratch/desktop.out" || fail "the script did not stop the device"
if (exec 3<>/dev/tcp/127.0.0.1/7734) 2>/dev/null; then
  fail "the device still listens on 7734"
fi
# Killed outright, the script cannot stop the device: the device ends with it all the same.
open_desktop
device=$(pgrep -P "$spid" -f "veskserver -no-fork -qem|simrack" | tr '\n' ' ' || true)
qemms=$(pgrep -P "$spid" -f "desktop/qemms" | tr '\n' ' ' || true)
[ "$(echo $device | wc -w)" -eq 2 ] || fail "not a server and a simrack among the script's processes: $device"
kill -KILL "$spid"
wait "$spid" 2>/dev/null || true
spid=
# An orphan that ended may stay a zombie where nothing reaps it.
running() {
  local p state
  for p in "$@"; do
    state=$(ps -o stat= -p "$p" 2>/dev/null || true)
    [ -n "$state" ] && [ "${state#Z}" = "$state" ] && return 0
  done
  return 1
}
# shellcheck disable=SC2086
for _ in $(seq 1 100); do
  running $device || break
  sleep 0.1
done
# shellcheck disable=SC2086
running $device && fail "the device outlived the killed script: $(ps -o pid,stat,args -p "$(echo $device | tr " " ,)" 2>/dev/null)"
if (exec 3<>/dev/tcp/127.0.0.1/7734) 2>/dev/null; then
  fail "the device still listens on 7734 after the script was killed"
fi
# qemms has no device to stop; a person closes it.
# shellcheck disable=SC2086
[ -z "$qemms" ] || kill -TERM $qemms 2>/dev/null || true
echo "desktop.sh: passed"
