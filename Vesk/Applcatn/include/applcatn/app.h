// The application inside veskserver: the one call that installs it into the server
// below, and the functions that call wires into the server's hooks (vbus/sv_app.h).
#pragma once

#include "applcatn/shell.h"
#include "vbus/e_server.h"
#include "vbus/sv_devtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// Installs the application into the server before e_sv_run: boot, timer tick, error
// hooks, device types, Yub services; and hands the run-time modules' registry to the
// shell. The program calls it once from its entry point.
void app_install(const ShellRegistry *modules);
// The operations of the server's HTTP test requests (installed by app_install).
void app_install_http_test_ops(void);

// The application boot, called by the server's start-up in application mode ("-qem").
void boot_startup(e_Server *sv);
// The application's work for one loop-timer tick.
void app_timer_tick(void);
// Raises the application's error for a fault of the server (type 2: internal error,
// 3: queue overflow, 4: card exception).
void linux_handle_server_error(int type);
// Hands a board reader's device error to the board layer.
void linux_handle_legacy_error(int board_slot, int error_code);
// The client kind whose prefix begins a device's name, or null.
const e_sv_DeviceType *app_find_device_type(const char *name);

#ifdef __cplusplus
}
#endif
