// The calibration tools in their first state as PNG in the build tree's gallery: the
// multi-point wizard's three pages and the shunt tools.
#include <gtest/gtest.h>

#include <filesystem>

#include "caltools.h"
#include "dlg_fixture.h"
#include "shunttools.h"

namespace {

using dlgtest::DlgTest;

// Answers every request with a linear signal, eng * 0.002 + 0.0005, so 250 reads as 0.5005;
// returning 1 reports a successful read.
int SteadyReader(TSharedGlobal *, _genchan *, float eng, float *out, int) {
    *out = eng * 0.002f + 0.0005f;
    return 1;
}

class CalToolsGallery : public DlgTest {
protected:
    // Fails the test if no image path came back, and expects the written file to exceed 1000
    // bytes.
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
        // The four point fields start at 17007; the fourth stays empty for the page 2 picture and
        // gets 750 afterwards.
        for (int i = 0; i < 4; ++i) typeIn(d, 17007 + i, values[i]);
        keep(drv.render(d.m_hWnd, "chan_489_multipoint_page2"));
        typeIn(d, 17010, "750");
        drv.click(d, 17000);
        keep(drv.render(d.m_hWnd, "chan_489_multipoint_page3"));
        drv.click(d, 17002);
    });
    // The run returns 0 once 17002 closes the third page.
    EXPECT_EQ(MPExtCalRun(c, SteadyReader, &offset, &slope), 0);
}

TEST_F(CalToolsGallery, ShuntTools) {
    _genchan *c = bridge("strain1", "br1.c01");
    snprintf(c->Units, sizeof c->Units, "lbf");
    int option = 1, mode = -1;
    float gage = 2.0f, bridgeFactor = 4.0f, shunt = 100.0f, value = 1000.0f, out = 0.0f;
    keep(QemGalleryRender(drv, 404, "chan_404_shunt_tools", [&] { CDlgShuntTools(nullptr, &option).DoModal(); }));
    keep(QemGalleryRender(drv, 416, "chan_416_gage_bridge_factors",
                          [&] { CDlgGageBridgeFactors(nullptr, &gage, &bridgeFactor).DoModal(); }));
    keep(QemGalleryRender(drv, 417, "chan_417_known_shunt",
                          [&] { CDlgKnownShunt(nullptr, &shunt, &value, "lbf").DoModal(); }));
    keep(QemGalleryRender(drv, 418, "chan_418_equiv_strain", [&] {
        CDlgEquivStrain(nullptr, g.get(), c->XdcrRec, 1, 350.0f, 1, &mode, &out, nullptr, nullptr).DoModal();
    }));
    // The span list opens its known shunt editor at once: given a shunt, the list is full.
    drv.onDialog(417, [&](CDialog &k) {
        typeIn(k, 15803, "100");
        typeIn(k, 15804, "1000");
        drv.click(k, IDOK);
    });
    drv.onDialog(419, [&](CDialog &d) {
        // Pumping lets the filled list paint before the render.
        drv.pump();
        keep(drv.render(d.m_hWnd, "chan_419_shunt_span_equiv"));
        drv.click(d, IDCANCEL);
    });
    CDlgShuntSpanEquiv(nullptr, g.get(), c->XdcrRec, 350.0f, &mode, &out, "lbf").DoModal();
}

} // namespace
