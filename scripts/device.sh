# Sourced by the commands that run the desktop half against the simulated device (run.sh,
# desktop.sh): a scratch device tree, simrack playing the boards of a rack in it and
# `veskserver -no-fork -qem` on those boards. Each caller keeps its own messages' prefix.

# The device dies with the command that started it, also when that command is killed
# outright and cannot stop it: it never outlives a closed desktop or a killed test.
vesk_device_tied=()
if command -v setpriv >/dev/null; then
  vesk_device_tied=(setpriv --pdeathsig TERM)
fi

# vesk_device_tree <root>: an empty RAM disk (formatted at boot), a PC card (mounted) with
# its data and Yub directories.
vesk_device_tree() {
  local root=$1
  mkdir -p "$root/dev/vesk" "$root/tmp" "$root/var/run" "$root/var/state" "$root/Vesk" "$root/hd/Vesk" \
    "$root/hd/yub" "$root/proc"
  head -c 4194304 /dev/zero >"$root/dev/ramdisk"
  printf '  function: 4\n' >"$root/var/state/hd_ident"
  printf '/dev/hda1 /hd vfat rw 0 0\n' >"$root/proc/mounts"
}

# vesk_device_start <prefix> <simrack> <server> <rack> <root> <simrack log> <server log>:
# starts simrack on the rack and, once it wrote the hardware data base, the server; their
# process ids go to vesk_rack_pid and vesk_server_pid. Returns 1 (with the server's output
# on standard error) when the server did not come up.
vesk_device_start() {
  local prefix=$1 simrack=$2 server=$3 rack=$4 root=$5 rlog=$6 log=$7
  echo "$prefix: simrack plays the boards of $rack"
  VESK_ROOT="$root" "${vesk_device_tied[@]}" "$simrack" "$rack" /Vesk/hw.db >"$rlog" 2>&1 &
  vesk_rack_pid=$!
  for _ in $(seq 1 100); do
    [ -f "$root/Vesk/hw.db" ] && break
    sleep 0.1
  done
  echo "$prefix: starting veskserver -no-fork -qem -db /Vesk/hw.db in VESK_ROOT=$root"
  VESK_ROOT="$root" "${vesk_device_tied[@]}" "$server" -no-fork -qem -db /Vesk/hw.db >"$log" 2>&1 &
  vesk_server_pid=$!
  for _ in $(seq 1 200); do
    if ! kill -0 "$vesk_server_pid" 2>/dev/null || grep -q "veskserver running" "$log"; then
      break
    fi
    sleep 0.1
  done
  if ! kill -0 "$vesk_server_pid" 2>/dev/null; then
    echo "$prefix: veskserver did not come up; its output:" >&2
    cat "$log" >&2
    return 1
  fi
}

# vesk_device_stop: stops the server and simrack, whichever still runs.
vesk_device_stop() {
  local p
  for p in ${vesk_server_pid:-} ${vesk_rack_pid:-}; do
    if kill -0 "$p" 2>/dev/null; then
      kill -TERM "$p" 2>/dev/null || true
      wait "$p" 2>/dev/null || true
    fi
  done
  vesk_server_pid=
  vesk_rack_pid=
}
