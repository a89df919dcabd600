// Stand-ins for the application boot and its timer work, which are not built yet.
// Each says in the log what is missing and does nothing else; none pretends
// that the work was done. Delete each one when its part lands.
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
