// The application's installer: everything the server below reaches of it goes through
// the hooks filled here.
#include "applcatn/app.h"

#include "applcatn/hlsqx01.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysutls.h"
#include "applcatn/vbbqx01.h"
#include "applcatn/yub_hooks.h"
#include "vbus/sv_app.h"
#include "vesk/e_report.h"

extern "C" void app_install(const ShellRegistry *modules)
{
    e_sv_AppHooks h{};
    h.boot = boot_startup;
    h.timer_tick = app_timer_tick;
    h.server_error = linux_handle_server_error;
    h.legacy_error = linux_handle_legacy_error;
    h.route_data = VBBQX01_route_data;
    h.find_device_type = app_find_device_type;
    h.yub_services = app_install_yub_services;
    h.set_control = sys_set_control;
    e_sv_install_app(&h);
    hls_install_board_ops();
    app_install_http_test_ops();
    // Error reports of every layer below reach the application's log and error word.
    e_set_error_reporter(sys_report_error);
    shell_set_registry(modules);
}
