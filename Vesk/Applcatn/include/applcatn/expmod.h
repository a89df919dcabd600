// The board modules' command sender: a text command to a board slot's expansion-board
// command channel, the wait for its response while the main loop keeps running, and the
// response as a relation; and the glue between the application and the server on Linux.
#pragma once

#include <stdarg.h>

#include "vbus/e_server.h"
#include "vesk/e_rel.h"

#ifdef __cplusplus
extern "C" {
#endif

// Flags of a command (the channel's, vbus/sv_expmod2.h, plus 4: wait, then drop the
// response).
#define EXPMOD_DETACHED 1
#define EXPMOD_ERROR_RESET 2
#define EXPMOD_DISCARD 4
#define EXPMOD_RESET_AFTER_RESPONSE 8
#define EXPMOD_EXCEPTION_PORT 16

// The response of the command to board slot 0..31 as a relation the caller frees, or
// null (detached, discarded, or failed: the failure is raised as the application's error).
e_Relation *expmod_send_packet(int slot, int flags, const char *fmt, va_list ap) __attribute__((format(printf, 3, 0)));
e_Relation *expmod_sendf(int slot, int flags, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// Waits until no expansion-board client has a command outstanding; a board that keeps
// one for 100 tries is raised as a time-out.
void expmod_wait_idle(void);

// Whether a main loop pass run now comes back by itself: the server has its loop timer,
// or the caller is not the main thread.
int expmod_pass_returns(e_Server *sv);
// Lets the main loop run one pass (nothing when the pass could wait for ever).
void linux_yield(void);
// Signals the processor board's serial device after the boards were started.
void linux_poke_mpb_serial(void);

#ifdef __cplusplus
}
#endif
