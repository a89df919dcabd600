#!/usr/bin/env bash
# The main job on the simulator, with what the tree holds so far: the device server starts
# in a scratch device tree, listens on its ports, takes loop-timer ticks, and is stopped.
set -euo pipefail
build=$1
server="$build/vbus/message/veskserver"
if [ ! -x "$server" ]; then
  echo "demo: $server is not built" >&2
  exit 1
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/vesk-demo-XXXXXX")
log="$root.log"
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  if declare -F vesk_device_stop >/dev/null; then
    vesk_device_stop
  fi
  rm -rf "$root" "$log"
}
trap cleanup EXIT
mkdir -p "$root/dev/vesk" "$root/tmp" "$root/var/run" "$root/var/state" "$root/Vesk" "$root/hd"

echo "demo: starting veskserver -no-fork in VESK_ROOT=$root (board simulator, loop timer ticking)"
VESK_ROOT="$root" "$server" -no-fork >"$log" 2>&1 &
pid=$!

# Wait (up to 20 s) for the start-up to finish, then talk to the real socket.
listening=
for _ in $(seq 1 200); do
  if ! kill -0 "$pid" 2>/dev/null; then
    break
  fi
  if grep -q "veskserver running" "$log" && (exec 3<>/dev/tcp/127.0.0.1/2345) 2>/dev/null; then
    listening=yes
    break
  fi
  sleep 0.1
done
if [ -z "$listening" ]; then
  echo "demo: veskserver did not come up; its output:" >&2
  cat "$log" >&2
  exit 1
fi
echo "demo: veskserver (pid $pid) accepts TCP connections on 2345"
if grep -q ":1E36 " /proc/net/udp; then
  echo "demo: veskserver has its discovery socket on UDP 7734"
fi
# Ask the server for its client table over the HTTP control interface.
reply=$(exec 3<>/dev/tcp/127.0.0.1/2345 && printf 'GET /clientinfo HTTP/1.0\r\n\r\n' >&3 && timeout 5 cat <&3 || true)
if [ -n "$reply" ]; then
  echo "demo: GET /clientinfo on 2345 answers:"
  printf '%s\n' "$reply" | tr -d '\r' | grep -E '^(HTTP/|Client:|  name:|  Mode:)' | sed 's/^/  /'
fi
timer="$root/dev/timer"
if [ -p "$timer" ]; then
  echo "demo: loop timer FIFO at $timer is open and ticking"
fi

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
if (exec 3<>/dev/tcp/127.0.0.1/2345) 2>/dev/null; then
  echo "demo: port 2345 is still taken after the stop" >&2
  exit 1
fi
echo "demo: veskserver stopped (status $status), port 2345 released"
echo "demo: server log:"
sed 's/^/  /' "$log"

# The device application on the simulated rack of testing/racks/default.rack: simrack plays
# the boards, veskserver -qem boots on an empty RAM disk and its boot lines are shown.
simrack="$build/platform/sim/simrack"
rack="$(dirname "$0")/../testing/racks/default.rack"
if [ -x "$simrack" ] && [ -f "$rack" ]; then
  # shellcheck source=scripts/device.sh
  source "$(dirname "$0")/device.sh"
  qroot=$(mktemp -d "${TMPDIR:-/tmp}/vesk-qem-XXXXXX")
  qlog="$qroot.log"
  vesk_device_tree "$qroot"
  vesk_device_start "demo" "$simrack" "$server" "$rack" "$qroot" "$qroot.simrack.log" "$qlog" || true
  vesk_device_stop
  echo "demo: boot lines:"
  grep -E "CTRL_RamDiskFormat|BOOT_|not built|veskserver running" "$qlog" | sed 's/^e_sv_log: /  /'
  rm -rf "$qroot" "$qlog" "$qroot.simrack.log"
fi
