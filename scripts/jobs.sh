# Sourced by the scripts that run many commands side by side: at most a given number at once.
#   jobs_start <how many at once>; jobs_add <command...> (runs it in the background, waiting
#   first while that many run); jobs_wait (waits for all of them).
jobs_start() {
  jobs_max=$1
  jobs_running=0
}

jobs_add() {
  "$@" &
  jobs_running=$((jobs_running + 1))
  if [ "$jobs_running" -ge "$jobs_max" ]; then
    wait -n
    jobs_running=$((jobs_running - 1))
  fi
}

jobs_wait() {
  wait
  jobs_running=0
}
