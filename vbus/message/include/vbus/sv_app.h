// What the server core asks of the device application (board support and test control).
// The server sits below the application and never names its functions: the program that
// holds both installs the application's hooks with e_sv_install_app before e_sv_run. A
// server without the application (its own tests) installs nothing; then every call below
// says in the log that the application is missing and does nothing else.
#pragma once

#include <stdint.h>

#include "vbus/e_server.h"
#include "vbus/filter.h"
#include "vbus/sv_devtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// Bits of the application's error word that the server raises (through e_report of
// vesk/e_report.h, whose reporter the application installs).
#define E_SV_ERR_MEMORY 0x8u

typedef struct e_sv_AppHooks {
    // The application boot: called once by the start-up in application mode ("-qem"), with
    // the server lock held and sv->booting set. It maps the RAM disk (and attaches the
    // LogBook with e_sv_logbook_attach), creates the board objects and starts the link
    // service thread.
    void (*boot)(e_Server *sv);
    // The application's work for one loop-timer tick; application mode only, main thread,
    // lock held, never while booting and never nested.
    void (*timer_tick)(void);
    // Raises the application's error for a fault of the server (type 2: internal error,
    // 3: queue overflow, 4: card exception).
    void (*server_error)(int type);
    // Hands a board reader's device error to the board layer.
    void (*legacy_error)(int board_slot, int error_code);
    // The board layer's taker of a callback client's ready scans: it takes count scans
    // of the queue and pops them.
    void (*route_data)(int board_slot, int count, e_DataQueue *queue);
    // The device type whose prefix begins the name, or null.
    const e_sv_DeviceType *(*find_device_type)(const char *name);
    // Fills the Yub writer's services and frame hooks; called by the start-up in place of
    // e_sv_install_yub_services.
    void (*yub_services)(void);
    // Writes a system control code (4 and 5 switch the sample clock on and off).
    void (*set_control)(int code);
} e_sv_AppHooks;

// Installs the table (copied; null uninstalls every hook).
void e_sv_install_app(const e_sv_AppHooks *hooks);
const e_sv_AppHooks *e_sv_app_hooks(void);

// The server's calls through the hooks.
void e_sv_app_boot(e_Server *sv);
void e_sv_app_timer_tick(void);
void e_sv_app_server_error(int type);
void e_sv_app_legacy_error(int board_slot, int error_code);
// Without the board layer the scans are dropped (and said so once), so that the queue
// keeps running.
void e_sv_app_route_data(int board_slot, int count, e_DataQueue *queue);
void e_sv_app_yub_services(void);
void e_sv_app_set_control(int code);

#ifdef __cplusplus
}
#endif
