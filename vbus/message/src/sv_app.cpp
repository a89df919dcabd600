// The hooks through which the server reaches the application above it. Each call checks
// its hook: a server without the application says so in the log and does nothing, so
// that nothing it was asked for looks done.
#include "vbus/sv_app.h"

namespace {

e_sv_AppHooks g_app{};

} // namespace

extern "C" void e_sv_install_app(const e_sv_AppHooks *hooks) { g_app = hooks ? *hooks : e_sv_AppHooks{}; }

extern "C" const e_sv_AppHooks *e_sv_app_hooks(void) { return &g_app; }

extern "C" void e_sv_app_boot(e_Server *sv)
{
    if (g_app.boot) {
        g_app.boot(sv);
        return;
    }
    e_sv_logf(sv, "%T: application mode: the application is not built into this server, nothing booted\n");
}

extern "C" void e_sv_app_timer_tick(void)
{
    if (g_app.timer_tick) {
        g_app.timer_tick();
        return;
    }
    // Every tick would say it again; once is enough to find the cause.
    static bool told = false;
    if (!told) {
        told = true;
        e_sv_logf(nullptr, "%T: timer tick: the application is not built into this server\n");
    }
}

extern "C" void e_sv_app_server_error(int type)
{
    if (g_app.server_error) {
        g_app.server_error(type);
        return;
    }
    e_sv_logf(nullptr, "%T: server error type %d: the application is not built into this server\n", type);
}

extern "C" void e_sv_app_legacy_error(int board_slot, int error_code)
{
    if (g_app.legacy_error) {
        g_app.legacy_error(board_slot, error_code);
        return;
    }
    e_sv_logf(nullptr, "%T: device error %d on slot %d: the application is not built into this server\n",
              error_code, board_slot);
}

extern "C" void e_sv_app_route_data(int board_slot, int count, e_DataQueue *queue)
{
    if (g_app.route_data) {
        g_app.route_data(board_slot, count, queue);
        return;
    }
    static bool told = false;
    if (!told) {
        told = true;
        e_sv_logf(nullptr, "%T: slot %d: no board layer in this server, decoded scans dropped\n", board_slot);
    }
    for (int i = 0; i < count; i++)
        dataq_pop_scan(queue);
}

extern "C" void e_sv_app_yub_services(void)
{
    if (g_app.yub_services) {
        g_app.yub_services();
        return;
    }
    e_sv_install_yub_services();
}

// No client kinds without the application: every device names a kind this server does not
// know (device file rows are skipped, devices named on the command line get no setup).
extern "C" const e_sv_DeviceType *e_sv_find_device_type(const char *name)
{
    if (g_app.find_device_type)
        return g_app.find_device_type(name);
    e_sv_logf(nullptr, "%T: device %s: no client kinds are built into this server\n", name ? name : "");
    return nullptr;
}

extern "C" void e_sv_app_set_control(int code)
{
    if (g_app.set_control) {
        g_app.set_control(code);
        return;
    }
    e_sv_logf(nullptr, "%T: control code %d: the application is not built into this server\n", code);
}
