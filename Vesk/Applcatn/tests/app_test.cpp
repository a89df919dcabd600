// The application's installer: after the start-up every hook the server calls and every
// entry of the Yub writer's services and frame hooks is wired.
#include "applcatn/app.h"

#include <gtest/gtest.h>

#include <string>

#include "applcatn/sysflags.h"
#include "modules/registry.h"
#include "vbus/sv_app.h"
#include "vesk/e_report.h"
#include "vesk/e_yub.h"
#include "vesk/e_yubdm.h"

namespace {

class AppInstall : public ::testing::Test {
protected:
    void TearDown() override
    {
        e_sv_install_app(nullptr);
        shell_set_registry(nullptr);
        e_yub_set_services(nullptr);
        e_yub_set_frame_hooks(nullptr);
    }
};

TEST_F(AppInstall, EveryHookAndYubEntryIsWiredAfterStartUp)
{
    e_yub_set_services(nullptr);
    e_yub_set_frame_hooks(nullptr);
    // The check can tell an unwired table.
    ASSERT_STREQ(e_yub_services_unwired(), "log");
    ASSERT_STREQ(e_yub_frame_hooks_unwired(), "node_get");

    // What veskserver's entry point and then its start-up do.
    app_install(&module_shell_registry);
    e_sv_app_yub_services();

    const e_sv_AppHooks *h = e_sv_app_hooks();
    EXPECT_NE(h->boot, nullptr);
    EXPECT_NE(h->timer_tick, nullptr);
    EXPECT_NE(h->server_error, nullptr);
    EXPECT_NE(h->legacy_error, nullptr);
    EXPECT_NE(h->route_data, nullptr);
    EXPECT_NE(h->find_device_type, nullptr);
    EXPECT_NE(h->yub_services, nullptr);
    EXPECT_EQ(e_yub_services_unwired(), nullptr) << e_yub_services_unwired();
    EXPECT_EQ(e_yub_frame_hooks_unwired(), nullptr) << e_yub_frame_hooks_unwired();
    // Errors the layers below report reach the application's log and error word.
    EXPECT_EQ(e_set_error_reporter(nullptr), sys_report_error);
}

} // namespace
