// System utilities: the master sample clock's control word, the front-panel indicators,
// the board slot lookups and signalling other programs through their pid files.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Sets or clears one bit of the control word (codes 0 to 11) and copies the word into
// the hardware control register; code 5 stops the master sample clock.
void sys_set_control(int code);

// Indicators: 0 green, 1 yellow, 2 red; modes 0 off, 1 on, 2 blink (with on and off
// times). sys_write_led_file rewrites the indicator state file when the table changed.
enum { SYS_LED_GREEN = 0, SYS_LED_YELLOW = 1, SYS_LED_RED = 2 };
enum { SYS_LED_OFF = 0, SYS_LED_ON = 1, SYS_LED_BLINK = 2 };
void sys_set_led(int indicator, int mode, int on_time, int off_time);
void sys_write_led_file(void);

// 1 and the index of the first board slot with exactly that name, else 0.
int sys_find_slot(const char *name, int *index);

// Reads a decimal process id from the pid file (a device path) and sends it the signal.
// The process must be the program the pid file is named for ("/var/run/powerd.pid":
// "powerd"; under the board simulator also its stand-in "simpowerd"): a pid file left
// behind by a program that died must not make us signal whatever reuses its id.
// 1 only when the id is at least 2, the process is that program and the signal was
// delivered.
int sys_signal_pid_file(const char *path, int sig);

// The power daemon's files.
#define SYS_POWERD_PID_FILE "/var/run/powerd.pid"
#define SYS_POWER_VARS_FILE "/var/state/power_vars"

#ifdef __cplusplus
}
#endif
