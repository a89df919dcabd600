// The hooks through which the server reaches the application: a server without the
// application says so for every call and does nothing else; an installed hook gets the call.
#include "vbus/sv_app.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// One row of the missing-application table: a label for the failure trace, the hook call to make,
// and a fragment that the call's stderr output must contain.
struct Unwired {
    const char *what;
    std::function<void()> call;
    const char *says;
};

class AppHooks : public ::testing::Test {
protected:
    // Installing null before and after each test means every test starts and ends with no
    // application hooks installed, whatever an earlier test left behind.
    void SetUp() override { e_sv_install_app(nullptr); }
    void TearDown() override { e_sv_install_app(nullptr); }
};

TEST_F(AppHooks, WithoutTheApplicationEveryCallSaysSo)
{
    // The device-type row also checks that the lookup returns null when no application is
    // installed.
    const std::vector<Unwired> cases = {
        {"boot", [] { e_sv_app_boot(nullptr); }, "the application is not built into this server, nothing booted"},
        {"timer tick", [] { e_sv_app_timer_tick(); }, "timer tick: the application is not built into this server"},
        {"server error", [] { e_sv_app_server_error(3); }, "server error type 3: the application is not built"},
        {"device error", [] { e_sv_app_legacy_error(5, 7); }, "device error 7 on slot 5: the application is not built"},
        {"device type", [] { EXPECT_EQ(e_sv_find_device_type("VBus_1"), nullptr); },
         "device VBus_1: no client kinds are built into this server"},
    };
    for (const Unwired &c : cases) {
        SCOPED_TRACE(c.what);
        ::testing::internal::CaptureStderr();
        c.call();
        const std::string said = ::testing::internal::GetCapturedStderr();
        // Only a substring has to match, so extra wording around the message still passes; the
        // whole capture is printed on failure.
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
}

// Holds the hook calls in the order they arrive; it is global because the hook lambdas capture
// nothing.
std::vector<std::string> g_calls;

// Kept at namespace scope so the pointer that the lookup hook returns stays valid and can be
// compared by address.
const e_sv_DeviceType k_vbus = {"VBus_", nullptr, 1, 0};

TEST_F(AppHooks, InstalledHooksGetTheCalls)
{
    g_calls.clear();
    // The empty braces value-initialize the struct, so any hook not set below is null.
    e_sv_AppHooks h{};
    h.boot = [](e_Server *) { g_calls.push_back("boot"); };
    h.timer_tick = [] { g_calls.push_back("tick"); };
    h.server_error = [](int type) { g_calls.push_back("server " + std::to_string(type)); };
    h.legacy_error = [](int slot, int code) {
        g_calls.push_back("device " + std::to_string(slot) + " " + std::to_string(code));
    };
    h.route_data = [](int slot, int count, e_DataQueue *) {
        g_calls.push_back("route " + std::to_string(slot) + " " + std::to_string(count));
    };
    h.find_device_type = [](const char *) { return &k_vbus; };
    h.yub_services = [] { g_calls.push_back("yub"); };
    e_sv_install_app(&h);
    ::testing::internal::CaptureStderr();
    e_sv_app_boot(nullptr);
    e_sv_app_timer_tick();
    e_sv_app_server_error(4);
    e_sv_app_legacy_error(2, 9);
    // The table above has no route_data or yub_services row, so in this file these two hooks are
    // exercised only here.
    e_sv_app_route_data(1, 0, nullptr);
    e_sv_app_yub_services();
    EXPECT_EQ(e_sv_find_device_type("VBus_1"), &k_vbus);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "an installed hook is not reported missing";
    // The vector comparison checks that each hook ran exactly once and in call order; the
    // device-type lookup adds no entry.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"boot", "tick", "server 4", "device 2 9", "route 1 0", "yub"}));
}

} // namespace
