// The calibration tools in their first state as PNG in the build tree's gallery: the
// multi-point wizard's three pages and the shunt tools.
#include <gtest/gtest.h>

#include <filesystem>

#include "caltools.h"
#include "dlg_fixture.h"

namespace {

using dlgtest::DlgTest;

int SteadyReader(TSharedGlobal *, _genchan *, float eng, float *out, int) {
    *out = eng * 0.002f + 0.0005f;
    return 1;
}

class CalToolsGallery : public DlgTest {
protected:
    void keep(const std::string &path) {
        ASSERT_FALSE(path.empty());
        EXPECT_GT(std::filesystem::file_size(path), 1000u);
    }
};

TEST_F(CalToolsGallery, MultiPointWizardPages) {
    _genchan *c = bridge("load1", "br1.c01");
    snprintf(c->Units, sizeof c->Units, "lbf");
    float offset = 0, slope = 0;
    drv.onDialog(489, [&](CDialog &d) {
        keep(drv.render(d.m_hWnd, "chan_489_multipoint_page1"));
        typeIn(d, 17011, "4");
        drv.click(d, 17000);
        const char *values[] = {"0", "250", "500", ""};
        for (int i = 0; i < 4; ++i) typeIn(d, 17007 + i, values[i]);
        keep(drv.render(d.m_hWnd, "chan_489_multipoint_page2"));
        typeIn(d, 17010, "750");
        drv.click(d, 17000);
        keep(drv.render(d.m_hWnd, "chan_489_multipoint_page3"));
        drv.click(d, 17002);
    });
    EXPECT_EQ(MPExtCalRun(c, SteadyReader, &offset, &slope), 0);
}

} // namespace
