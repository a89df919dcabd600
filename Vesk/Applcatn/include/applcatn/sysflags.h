// The application's three flag words, its error conditions, its log and the emergency
// shutdown.
//
// Error and status flags live in the LogBook record of the RAM disk, so they survive a
// restart; the system options live in memory. Every application function reports a
// problem the same way: sys_error_at with its own source and line, then sys_set_flags of
// the error bit. Once the LogBook is mapped, a severe error never returns: it ends in
// sys_emergency_shutdown, which saves the run's data and exits the server.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "vbus/e_server.h"
#include "vesk/e_rel.h"

#ifdef __cplusplus
extern "C" {
#endif

// Flag kinds.
enum { SYS_ERROR_FLAGS = 0, SYS_OPTIONS = 1, SYS_STATUS_FLAGS = 2 };

// ErrorFlags bits.
#define ERR_Internal 0x1u
#define ERR_TimeOut 0x2u
#define ERR_InvalidConnector 0x4u
#define ERR_Memory 0x8u
#define ERR_BadRequest 0x10u
#define ERR_Calibration 0x20u
#define ERR_RAMDiskFull 0x80u
#define ERR_MathException 0x100u
#define ERR_ParityStatus 0x200u
#define ERR_WarmBoot 0x400u
#define ERR_RainFlow 0x800u
#define ERR_BadNVRAM 0x1000u
#define ERR_RAMDiskCorrupt 0x2000u
#define ERR_MissedInterrupt 0x4000u
#define ERR_ParityError 0x8000u
#define ERR_PCMDiskFull 0x10000u
#define ERR_PCMAccess 0x20000u
#define ERR_PCMDataLosses 0x40000u
#define ERR_DeviceOverFlow 0x80000u
#define ERR_QueueOverFlow 0x100000u
#define ERR_PCMDiskError 0x200000u
#define ERR_ChrChkSumError 0x400000u
#define ERR_BootError 0x800000u
#define ERR_RingBufInterface 0x1000000u
#define ERR_CardException 0x2000000u
#define ERR_RingBufInvalid 0x4000000u
#define ERR_PCMWudCorrupt 0x8000000u
#define ERR_SmartModuleError 0x10000000u

// StatusFlags bits.
#define STAT_RunRequestChanged 0x0001u
#define STAT_TestInitialised 0x0002u
#define STAT_RunStarted 0x0004u
#define STAT_PostRun 0x0008u
#define STAT_StoppedByPowerFail 0x0010u
#define STAT_StoppedByErrorReset 0x0020u
#define STAT_ContinuesPowerFail 0x0040u
#define STAT_ContinuesErrorReset 0x0080u
#define STAT_BootRecovery 0x0100u
#define STAT_WaitingForClock 0x0200u
#define STAT_SuspendRequested 0x0400u
#define STAT_PowerDown 0x0800u
#define STAT_Shutdown 0x1000u
#define STAT_CardSpeedTest 0x2000u
#define STAT_Preview 0x4000u

// SystemOptions bits.
#define OPT_Allocated 0x01u
#define OPT_WarmReset 0x02u
#define OPT_Clock8192 0x08u
#define OPT_NvSetting 0x10u
#define OPT_SevereEndsRun 0x20u
#define OPT_AltCentring 0x40u

// Source path of the flag operations in error locations.
#define SYS_SOURCE "Vesk/Applcatn/Sysutls"

// ---- the application's server and its LogBook ----
// The server object of the application (the boot records it); logging and the shutdown
// go through it.
void sys_set_server(e_Server *sv);
e_Server *sys_server(void);
// Attaches the LogBook record (the data of "\system\LogBook", 16412 bytes) to the flags
// and to the server log; null detaches both. Until it is attached, error and status
// flags read 0 and raising them changes nothing.
void sys_map_logbook(uint8_t *logbook);
uint8_t *sys_logbook(void);
// Sets the four leading words to 0 and empties the log text ring.
void sys_format_logbook(uint8_t *logbook);

// ---- flags ----
uint32_t sys_test_flags(int kind, uint32_t mask);
void sys_set_flags(int kind, uint32_t mask);
void sys_clear_flags(int kind, uint32_t mask);
// Sets error bits for the next status read without logging or acting on them: the mark
// of a peer's bad request, which must not shut the device down.
void sys_mark_error_flags(uint32_t mask);
// Takes the whole ErrorFlags word and clears it in one step (0 without a LogBook).
uint32_t sys_take_error_flags(void);
// The name of one error bit ("ERR_TimeOut"), null for a bit without a logged name.
const char *sys_error_name(uint32_t bit);

// ---- log ----
void sys_log(const char *text, int stamp);
void sys_logf(int stamp, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void sys_vlogf(int stamp, const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));
void sys_error_at(unsigned long line, const char *source);
// sys_error_at, then sys_set_flags of the error bit flag: the reporter behind e_report
// (vesk/e_report.h), installed by sys_set_server and sys_map_logbook.
void sys_report_error(unsigned long line, const char *source, uint32_t flag);
void sys_log_mismatch(unsigned long a, unsigned long b);
// For each set bit i logs "ERR_BA_%hd : Slot %s" with the board address and the name of
// board slot i.
void sys_log_bad_slots(uint32_t mask);
void sys_log_backtrace(void);
// The power daemon's state file "/var/state/power_vars" as a relation of its name=value
// lines (lines of at most 255 characters); a missing file gives the one entry
// "POWER_STATUS_UNAVAILABLE" = "-". Null when the relation cannot be made. The caller
// frees it (e_rel_free).
e_Relation *sys_read_power_status(void);
void sys_log_power_status(void);
void sys_copy_log_to_dataset(void);

// ---- the emergency shutdown ----
// Stops acquisition, saves the run's data, signals the power daemon and exits the
// server with status 1. Not async-signal-safe: a signal handler asks the main loop for
// it (e_sv_signal_exit with sys_emergency_shutdown_action installed).
void sys_emergency_shutdown(void) __attribute__((noreturn));
// Signal action for e_sv_set_signal_action: runs the shutdown on the main loop.
void sys_emergency_shutdown_action(e_Server *sv, int status) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif
