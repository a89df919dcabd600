// Stand-ins for parts of the program that other parts of the tree bring later. Each one
// says in the log that its part is missing and does nothing else; none of them pretends
// that work was done. They are weak, so the real definitions replace them when they are
// linked in; delete each one here when its part lands.
#include "vbus/e_server.h"
#include "vbus/sv_app.h"
#include "vbus/sv_devtypes.h"

#define SV_WEAK __attribute__((weak))

extern "C" SV_WEAK void boot_startup(e_Server *sv)
{
    e_sv_logf(sv, "%T: application mode: the application is not built into this server, nothing booted\n");
}

extern "C" SV_WEAK void app_timer_tick(void) {}

extern "C" SV_WEAK void linux_handle_server_error(int type)
{
    e_sv_logf(nullptr, "%T: server error type %d: the application is not built into this server\n", type);
}

extern "C" SV_WEAK void linux_handle_legacy_error(int board_slot, int error_code)
{
    e_sv_logf(nullptr, "%T: device error %d on slot %d: the application is not built into this server\n",
              error_code, board_slot);
}

// No client kinds yet: every device names a kind this server does not know (device file
// rows are skipped, devices named on the command line get no setup).
extern "C" SV_WEAK const e_sv_DeviceType *e_sv_find_device_type(const char *name)
{
    e_sv_logf(nullptr, "%T: device %s: no client kinds are built into this server\n", name ? name : "");
    return nullptr;
}
