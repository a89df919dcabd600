// Stand-ins for the application boot, its timer work, its handling of the server's faults
// and the client kinds, which are not built yet. Each says in the log what is missing and
// does nothing else; none pretends that the work was done. Delete each one when its part
// lands.
#include "applcatn/app.h"
#include "applcatn/sysflags.h"

extern "C" void boot_startup(e_Server *sv)
{
    e_sv_logf(sv, "%T: application mode: the application boot is not built, nothing booted\n");
}

extern "C" void app_timer_tick(void)
{
    // Every tick would say it again; once is enough to find the cause.
    static bool told = false;
    if (!told) {
        told = true;
        sys_logf(1, "app_timer_tick: the application's timer work is not built, nothing done");
    }
}

extern "C" void linux_handle_server_error(int type)
{
    sys_logf(1, "linux_handle_server_error(%d): not built, the server's fault is not raised", type);
}

extern "C" void linux_handle_legacy_error(int board_slot, int error_code)
{
    sys_logf(1, "linux_handle_legacy_error(%d, %d): not built, the device error is not handed on", board_slot,
             error_code);
}

// No client kinds yet: every device names a kind this server does not know (device file
// rows are skipped, devices named on the command line get no setup).
extern "C" const e_sv_DeviceType *app_find_device_type(const char *name)
{
    sys_logf(1, "Device %s: no client kinds are built into this server", name ? name : "");
    return nullptr;
}
