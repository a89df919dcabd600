// The application's installer: everything the server below reaches of it goes through
// the hooks filled here.
#include "applcatn/app.h"

#include "applcatn/sysflags.h"
#include "applcatn/vbbqx01.h"
#include "applcatn/yub_hooks.h"
#include "vbus/sv_app.h"

namespace {

void raise_error(unsigned long line, const char *source, uint32_t error_bits)
{
    sys_error_at(line, source);
    sys_set_flags(SYS_ERROR_FLAGS, error_bits);
}

} // namespace

extern "C" void app_install(const ShellRegistry *modules)
{
    e_sv_AppHooks h{};
    h.boot = boot_startup;
    h.timer_tick = app_timer_tick;
    h.server_error = linux_handle_server_error;
    h.legacy_error = linux_handle_legacy_error;
    h.route_data = VBBQX01_route_data;
    h.error = raise_error;
    h.find_device_type = app_find_device_type;
    h.yub_services = app_install_yub_services;
    e_sv_install_app(&h);
    shell_set_registry(modules);
}
