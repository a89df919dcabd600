// The regular-expression routes of the web port. The handlers of their requests belong to
// the hardware, smart module and test-control parts of the server; an entry whose handler
// is still null is answered "No such request" by the reader, so that its path stays with
// the server instead of going to the local web server. Install a handler by filling in its
// entry here.
#include "vbus/sv_http.h"
#include "vbus/sv_routes.h"
#include "vbus/sv_http_test.h"

#include <stdio.h>
#include <stdlib.h>

static const e_sv_http_request k_list[] = {{"list", http_hardware_list}, {nullptr, nullptr}};
static const e_sv_http_request k_smart[] = {{"factory_data", http_sm_data},
                                            {"led", http_sm_led},
                                            {"user_data", http_sm_data},
                                            {"user_data_write", http_sm_data_write},
                                            {nullptr, nullptr}};
static const e_sv_http_request k_rate[] = {{"master_sample_rate", http_master_sample_rate}, {nullptr, nullptr}};
static const e_sv_http_request k_test[] = {{"end_node", e_sv_http_testend},
                                           {"reinitialize", e_sv_http_testreinit},
                                           {"settings", e_sv_http_test_settings},
                                           {"start_node", e_sv_http_teststart},
                                           {"status", e_sv_http_test_status_route},
                                           {"stop", e_sv_http_teststop},
                                           {nullptr, nullptr}};

#define SM_PATH "(SM[A-Za-z0-9\\.\\-]+|([A-Z]+\\.[0-9]{2}\\-[0-9]+)/([0-9]+)/smartmodule)"

static e_sv_http_route g_routes[] = {
    {"^[\\~\\-]/hardware/(list)\\.(json|qem|txt)$", 1, k_list, {}, 0},
    {"^[\\~\\-]/hardware/" SM_PATH "/(factory_data|user_data)\\.(json|qem|txt)$", 4, k_smart, {}, 0},
    {"^\\~/hardware/" SM_PATH "/(user_data_write)\\.(qem)", 4, k_smart, {}, 0},
    {"^\\~/hardware/" SM_PATH "/(led)\\.(txt)", 4, k_smart, {}, 0},
    {"^[\\~\\-]/system/(master_sample_rate)\\.(json|qem|txt)$", 1, k_rate, {}, 0},
    {"^[\\~\\-]/test/(_DEFAULT_|[0-9A-F]{16})/(end_node|reinitialize|settings|start_node|status|stop)\\.(json|qem|txt)$",
     2, k_test, {}, 0},
};

extern "C" int e_sv_http_route_count(void) { return static_cast<int>(sizeof g_routes / sizeof g_routes[0]); }

extern "C" e_sv_http_route *e_sv_http_route_at(int index)
{
    if (index < 0 || index >= e_sv_http_route_count())
        return nullptr;
    return &g_routes[index];
}

extern "C" void e_sv_http_compile_routes(void)
{
    for (e_sv_http_route &r : g_routes) {
        if (r.is_compiled)
            continue;
        if (regcomp(&r.compiled, r.pattern, REG_EXTENDED) != 0) {
            fprintf(stderr, "Error compiling %s\n", r.pattern);
            exit(1);
        }
        r.is_compiled = 1;
    }
}
