// Stand-ins for the device's power daemon and system clock program.
//
// simpowerd --pid-file P --vars-file V --signal-log L [--ready-fd N] [--die-with-parent]
//   writes its pid to P and its state to V (name=value lines), then appends one line
//   "<signal number>\n" to L for every signal it receives, until SIGTERM (not
//   recorded), when it removes P and exits 0.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct SimPowerdPaths {
    std::string pid_file;    // host path of "/var/run/powerd.pid"
    std::string vars_file;   // host path of "/var/state/power_vars"
    std::string signal_log;  // host path of the record of signals
};

// Starts simpowerd (the program built with this library, or $VESK_SIM_POWERD) and
// returns once its pid and state files are written; the pid, or -1. It ends with the
// thread that started it.
pid_t sim_powerd_start(const SimPowerdPaths &paths);
// SIGTERM and reap; the exit status, or -1.
int sim_powerd_stop(pid_t pid);
// The signal numbers recorded so far, in order.
std::vector<int> sim_powerd_signals(const std::string &signal_log);
// Waits until at least count signals are recorded or timeout_ms passed; true when they are.
bool sim_powerd_wait_signals(const std::string &signal_log, size_t count, int timeout_ms);

// Installs the system clock program at the host path (for example that of
// "/sbin/hwclock"): a script that appends its arguments as one line to "<path>.log".
// 0, or -1 with errno.
int sim_hwclock_install(const std::string &host_path);
// The argument lines it was run with, in order.
std::vector<std::string> sim_hwclock_calls(const std::string &host_path);
