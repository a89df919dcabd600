// The test library's dialogs in their first state, as PNG in the build tree's gallery.
#include <gtest/gtest.h>

#include <filesystem>

#include "mainui_fixture.h"

namespace {

using namespace mainuitest;

class MainGallery : public MainUiTest {
protected:
    void shot(UINT id, const char *name, const std::function<void()> &open) {
        SCOPED_TRACE(name);
        const std::string path = QemGalleryRender(drv, id, name, open);
        ASSERT_FALSE(path.empty());
        EXPECT_GT(std::filesystem::file_size(path), 1000u);
    }
};

TEST_F(MainGallery, EveryDialogInItsFirstState) {
    {
        std::lock_guard<std::mutex> lock(model.mutex());
        DeviceModel::State &s = model.state();
        s.run[1] = s.run[3] = 1;
        s.runParms.replace(48, 5, std::string("bench", 5));
        s.runParms.replace(40, 2, FakeDevice::u16(3));
        s.runParms.replace(424, 4, FakeDevice::u32(3725));
        s.runParms.replace(4, 2, FakeDevice::u16(1));
        s.pcmConfig.replace(0, 4, FakeDevice::u32(1));
        s.pcmConfig.replace(36, 4, FakeDevice::u32(1000000000u));
        s.pcmConfig.replace(44, 4, FakeDevice::u32(600000000u));
        s.pcmConfig.replace(52, 4, FakeDevice::u32(1));
        s.tail[5] = 123456789u;
    }
    model.putFile("\\data\\bench.wud", std::string(4321, 'w'));
    model.putFile("\\setup\\bench.tci", "x");
    ASSERT_EQ(doc->OpenNetwork(), 1);
    TSpeKIVTestStatus status{};
    TGenKIVRunState request{};
    char data[256] = {}, setup[256] = {};
    long size = 0;
    shot(916, "dlg916_test_status", [&] { doc->DoGetStatus_Main(&status, &request, data, setup, &size); });
    doc->CloseNetwork();
    // The settings refuse while a test is initialized: the device is idle for them.
    {
        std::lock_guard<std::mutex> lock(model.mutex());
        model.state().run[1] = model.state().run[3] = 0;
        model.state().nvram.replace(23, 2, std::string("\x05\x02", 2));
        model.state().nvram[14] = 1;
    }
    ASSERT_EQ(doc->OpenNetwork(), 1);
    shot(901, "dlg901_master_rate", [&] { doc->DoSetKIVRate(0); });
    shot(902, "dlg902_reset_options", [&] { doc->DoSetResetOpts(0, 0); });
    shot(927, "dlg927_digital_io", [&] { doc->DoSetKIVDigitalIO(0); });
    shot(928, "dlg928_aom_invert", [&] { doc->DoSetKIVAOMInvert(0); });
    doc->CloseNetwork();
    shot(929, "dlg929_control_panel", [&] { doc->DoPanel(); });
}

} // namespace
