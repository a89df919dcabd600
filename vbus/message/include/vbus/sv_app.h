// What the server core calls of the device application (board support and test control).
// The application defines these; the server only calls them.
#pragma once

#include "vbus/e_server.h"

#ifdef __cplusplus
extern "C" {
#endif

// The application boot: called once by the start-up in application mode ("-qem"), with
// the server lock held and sv->booting set. It maps the RAM disk (and attaches the LogBook
// with e_sv_logbook_attach), creates the board objects and starts the link service thread.
void boot_startup(e_Server *sv);

// The application's work for one loop-timer tick; application mode only, main thread, lock
// held, never while booting and never nested.
void app_timer_tick(void);

// Raises the application's error for a fault of the server (type 2: internal error,
// 3: queue overflow, 4: card exception).
void linux_handle_server_error(int type);

// Hands a board reader's device error to the board layer.
void linux_handle_legacy_error(int board_slot, int error_code);

#ifdef __cplusplus
}
#endif
