// The run-time display's windows in their first state, as PNG in the build tree's
// gallery.
#include <gtest/gtest.h>

#include "mainui_fixture.h"
#include "rtdlgs.h"
#include "rtplot.h"

namespace {

using namespace mainuitest;

class RTDisplayGallery : public MainUiTest {
protected:
    // SumForces has equal limits 0..0, the form the other tests use for a channel without limits.
    // The bar and strip chart selections below leave its index 2 out.
    std::vector<RTDispChanRec> table{rtChan("LoadCell_1", -10, 10, "kN"),   rtChan("Speed", 0, 250, "km/h"),
                                     rtChan("SumForces", 0, 0, "kN"),       rtChan("Temp_Oil", -40, 150, "degC"),
                                     rtChan("Press_Brake", 0, 200, "bar"), rtChan("Acc_Z", -5, 5, "g")};
};

// Each window is taken twice. First shot captures it in its first state. Then a hook on its id
// pumps messages, advances the clock, renders the running window and closes it with Cancel.
TEST_F(RTDisplayGallery, EveryWindowInItsFirstState) {
    RTDispSelection sel{};
    sel.mode = rtdisp::kStripChart;
    sel.count = 3;
    sel.index[0] = 0, sel.index[1] = 1, sel.index[2] = 3;
    int32_t chooseNode = 0;
    // The selection dialog opens on sel, preset to the strip chart with channels 0, 1 and 3.
    shot(911, "rtdisplay_911_channel_select",
         [&] { CDlgRTChanSelect(&mainWnd, &sel, &chooseNode, table, 2).DoModal(); });

    // The windows open the device's real-time plot link as they start.
    vesk::testing::RealTimePlotModel plot([this] { return clock.now(); });
    // The plot model reads the fixture's clock, and it is attached before the network opens, since
    // the windows open their link as they start.
    model.setRealTimePlot(&plot);
    ASSERT_EQ(doc->OpenNetwork(), 1);
    // Only the first entries, as many as the count passed beside the array, are meant; the rest
    // stay zero.
    const int32_t all[16] = {0, 1, 2, 3, 4, 5};
    int repeat = 0, error = 0;
    shot(905, "rtdisplay_905_digital_readout",
         [&] { CDlgRTDigital(&mainWnd, 6, all, table, true, &repeat, &error).DoModal(); });
    SharedGlobal.RTDispTraceColor = 100;
    SharedGlobal.RTDispScreenColor = 64;
    const int32_t bars[16] = {0, 1, 3, 4, 5};
    shot(906, "rtdisplay_906_bar_chart",
         [&] { CDlgRTBarChart(&mainWnd, 5, bars, table, false, &repeat, &error).DoModal(); });
    // And at work: a sine on the load cell, steady values elsewhere.
    using vesk::testing::Signal;
    plot.setChannel(0, {Signal{2.0, 6.0, 0.013, 0.0}, 100.0});
    plot.setChannel(1, {Signal::constant(180.0), 100.0});
    plot.setChannel(3, {Signal{60.0, 3.0, 0.05, 0.0}, 100.0});
    plot.setChannel(4, {Signal{120.0, 30.0, 0.002, 0.0}, 100.0});
    plot.setChannel(5, {Signal::constant(-1.0), 100.0});
    // When dialog 906 opens, the hook takes one 250 ms step and seven of 100 ms so the bar chart
    // gathers samples before it is rendered. It then advances once more after the Cancel click.
    drv.onDialog(906, [&](CDialog &d) {
        drv.pump();
        for (int i = 0; i < 8; ++i)
            drv.advance(i == 0 ? 250 : 100);
        EXPECT_FALSE(drv.render(d.m_hWnd, "rtdisplay_906_bar_chart_running").empty());
        drv.click(d, IDCANCEL);
        drv.advance(100);
    });
    CDlgRTBarChart(&mainWnd, 5, bars, table, false, &repeat, &error).DoModal();

    SharedGlobal.RTDispTraceColor = 200;
    SharedGlobal.RTDispScreenColor = 0;
    SharedGlobal.RTDispStripMode = 1;
    SharedGlobal.RTDispGridLines = 1;
    const int32_t strips[16] = {0, 4, 3, 5};
    const char *names[] = {"rtdisplay_907_strip_chart_1", "rtdisplay_908_strip_chart_2", "rtdisplay_909_strip_chart_3",
                           "rtdisplay_910_strip_chart_4"};
    // With n channels the strip chart opens as dialog 906 + n, so 907 to 910. The hook on 909
    // below therefore fires for the three-channel window opened after it.
    for (int n = 1; n <= 4; ++n)
        shot(906 + static_cast<UINT>(n), names[n - 1],
             [&] { CDlgRTStripChart(&mainWnd, n, strips, table, false, &repeat, &error).DoModal(); });
    drv.onDialog(909, [&](CDialog &d) {
        drv.pump();
        drv.advance(250);
        // After the 250 ms step, 120 steps of 25 ms give the strip chart three more seconds of
        // samples before the render.
        for (int i = 0; i < 120; ++i)
            drv.advance(25);
        EXPECT_FALSE(drv.render(d.m_hWnd, "rtdisplay_909_strip_chart_running").empty());
        drv.click(d, IDCANCEL);
        drv.advance(25);
    });
    CDlgRTStripChart(&mainWnd, 3, strips, table, false, &repeat, &error).DoModal();

    SharedGlobal.ScopeTraceColor = 100;
    SharedGlobal.ScopeScreenColor = 64;
    SharedGlobal.ScopeGridLines = 1;
    shot(914, "rtdisplay_914_scope",
         [&] { CDlgRTScope(&mainWnd, 1, all, table, false, &repeat, &error).DoModal(); });
    drv.onDialog(914, [&](CDialog &d) {
        drv.pump();
        for (int i = 0; i < 24; ++i)
            drv.advance(i == 0 ? 250 : 100);
        EXPECT_FALSE(drv.render(d.m_hWnd, "rtdisplay_914_scope_running").empty());
        drv.click(d, IDCANCEL);
        drv.advance(100);
    });
    CDlgRTScope(&mainWnd, 1, all, table, false, &repeat, &error).DoModal();

    shot(915, "rtdisplay_915_spectrum",
         [&] { CDlgRTSpectrum(&mainWnd, 1, all, table, false, &repeat, &error).DoModal(); });
    // The load cell's signal changes only here, so the 915 shot above uses the earlier signal and
    // the running spectrum uses this one.
    plot.setChannel(0, {Signal{2.0, 6.0, 16.0 / 256.0, 0.0}, 100.0});
    drv.onDialog(915, [&](CDialog &d) {
        drv.pump();
        for (int i = 0; i < 60; ++i)
            drv.advance(i == 0 ? 250 : 100);
        EXPECT_FALSE(drv.render(d.m_hWnd, "rtdisplay_915_spectrum_running").empty());
        drv.click(d, IDCANCEL);
        drv.advance(100);
    });
    CDlgRTSpectrum(&mainWnd, 1, all, table, false, &repeat, &error).DoModal();
    // The plot model is a local of this test, so the network is closed and the model detached
    // before it goes out of scope.
    doc->CloseNetwork();
    model.setRealTimePlot(nullptr);
}

} // namespace
