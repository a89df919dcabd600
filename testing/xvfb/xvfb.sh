# shellcheck shell=bash
# An X server (Xvfb) of a shell test's own, started as testing/xvfb/xvfb.h starts one for
# the C++ tests (sourced by bash).
#
# vesk_xvfb_start <folder> [<screen>]: starts the server and exports DISPLAY for it once it
# accepts clients; its process is vesk_xvfb_pid, its messages are in <folder>/xvfb.log.
# Returns 1 when no server came up. vesk_xvfb_stop ends it.
#
# The display number is taken by a lock file, /tmp/.vesk-xvfb-<n>.lock, that the server
# holds for its life (it inherits the locked descriptor): a test in a network of its own sees
# only the X servers in it when it looks for a free number, while the socket files and
# keymaps of all servers are shared.
#
# The server never resets (-noreset). Left to its default, an X server starts over whenever
# its last client leaves, and drops every connection it has not yet served while it does: a
# test that asks xdotool about the windows while the program it tests still connects lost
# that program's connection ("could not connect to display"), the more often the busier the
# machine.
#
# The server dies with the shell that started it, also when that is killed outright.
vesk_xvfb_pid=

vesk_xvfb_start() {
  local folder=$1 screen=${2:-1280x1024x24}
  local tied=() starts=0 n
  if command -v setpriv >/dev/null; then
    tied=(setpriv --pdeathsig KILL)
  fi
  for n in $(seq 100 999); do
    [ "$starts" -lt 20 ] || break
    # shellcheck disable=SC2094
    { exec 9<>"/tmp/.vesk-xvfb-$n.lock"; } 2>/dev/null || continue
    if ! flock -n 9; then
      exec 9>&-
      continue
    fi
    starts=$((starts + 1))
    rm -f "$folder/xvfb.display"
    "${tied[@]}" Xvfb ":$n" -displayfd 1 -noreset -screen 0 "$screen" -nolisten tcp \
      >"$folder/xvfb.display" 2>"$folder/xvfb.log" &
    vesk_xvfb_pid=$!
    exec 9>&-
    # The server writes its number once it listens and is ready; one that never does is given
    # up after a bound.
    local _
    for _ in $(seq 1 200); do
      [ -s "$folder/xvfb.display" ] && break
      kill -0 "$vesk_xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    if [ "$(head -n 1 "$folder/xvfb.display" 2>/dev/null)" = "$n" ]; then
      export DISPLAY=":$n"
      return 0
    fi
    # Only a server of another kind already on that number ends a start at once; one that
    # cannot start at all fails every try alike.
    kill -KILL "$vesk_xvfb_pid" 2>/dev/null || true
    wait "$vesk_xvfb_pid" 2>/dev/null || true
    vesk_xvfb_pid=
  done
  return 1
}

vesk_xvfb_stop() {
  if [ -n "$vesk_xvfb_pid" ] && kill -0 "$vesk_xvfb_pid" 2>/dev/null; then
    kill -TERM "$vesk_xvfb_pid" 2>/dev/null || true
    wait "$vesk_xvfb_pid" 2>/dev/null || true
  fi
  vesk_xvfb_pid=
}
