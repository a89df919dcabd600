// The strip chart: the column of a poll, what each mode draws at each cursor position and
// where the whole strip starts, and the window on the fake device (templates by channel
// count, columns copied over polls without a reading, pending mode and grid, pixels).
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "mainui_fixture.h"
#include "rtdlgs.h"
#include "rtgeom.h"
#include "rtplot.h"

namespace {

using namespace mainuitest;
using rtdisp::kStripMixed;
using rtdisp::kStripNormal;
using rtdisp::kStripScroll;
using vesk::testing::RealTimePlotModel;
using vesk::testing::Signal;

enum : int { kStrip1 = 6301, kAxis1 = 6321, kNormal = 6331, kScroll = 6332, kMixed = 6333, kGrids = 6335, kHold = 6254,
             kScan = 6253 };

TEST(RTDispStrip, ColumnsRunFromTheMaximumDownAndStayInTheStrip) {
    struct Case {
        float fsMin, fsMax, min, max;
        int top, bottom;
    } cases[] = {
        {-10, 10, -10, 10, 0, 101}, {-10, 10, 0, 0, 50, 51},    {-10, 10, -2.5f, 2.5f, 38, 64},
        {-10, 10, -20, 20, 0, 101}, {-10, 10, 15, 30, 0, 1},     {-10, 10, -30, -15, 100, 101},
        {0, 1, 0.25f, 0.25f, 75, 76}, {5, 5, 5, 5, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " on " << c.fsMin << ".." << c.fsMax);
        const rtdisp::StripColumn col = rtdisp::StripColumnOf(100, c.fsMin, c.fsMax, c.min, c.max);
        EXPECT_EQ(col.top, c.top);
        EXPECT_EQ(col.bottom, c.bottom);
    }
}

TEST(RTDispStrip, EachModeDrawsTheColumnOrTheWholeStrip) {
    constexpr int W = 100;
    struct Case {
        const char *name;
        int mode;
        bool full;
        int cursor;
        bool wrapped;
        bool whole, column;
        int x;
    } cases[] = {
        {"normal, first column", kStripNormal, false, 0, false, true, false, 0},
        {"normal, middle", kStripNormal, false, W / 2, true, false, true, W / 2},
        {"normal, after the wrap", kStripNormal, false, 7, true, false, true, 7},
        {"scroll draws all", kStripScroll, false, 7, false, true, false, 7},
        {"scroll at the wrap", kStripScroll, false, 0, true, true, false, 0},
        {"mixed at 0", kStripMixed, false, 0, true, true, false, 0},
        {"mixed at half", kStripMixed, false, W / 2, true, true, false, W / 2},
        {"mixed filling from the left", kStripMixed, false, 30, false, false, true, 30},
        {"mixed after the wrap: into the right half", kStripMixed, false, 30, true, false, true, 80},
        {"mixed in the right half", kStripMixed, false, 70, true, false, true, 70},
        {"full redraw", kStripNormal, true, 30, true, true, false, 30},
        {"no mode", 0, false, 30, true, false, false, 30},
        {"no mode, full redraw", 7, true, 30, true, true, false, 30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const rtdisp::StripDraw d = rtdisp::StripDrawOf(c.mode, c.full, c.cursor, W, c.wrapped);
        EXPECT_EQ(d.whole, c.whole);
        EXPECT_EQ(d.column, c.column);
        if (c.column) {
            EXPECT_EQ(d.x, c.x);
        }
    }
    struct Start {
        int mode, cursor;
        bool wrapped;
        int start;
    } starts[] = {
        {kStripScroll, 10, false, 0}, {kStripScroll, 10, true, 11}, {kStripScroll, W - 1, true, 0},
        {kStripMixed, 10, false, 0},  {kStripMixed, 10, true, W / 2}, {kStripMixed, 60, true, 0},
        {kStripNormal, 10, true, 0},
    };
    for (const Start &s : starts) {
        SCOPED_TRACE(testing::Message() << s.mode << " at " << s.cursor << (s.wrapped ? " wrapped" : ""));
        EXPECT_EQ(rtdisp::StripStartOf(s.mode, s.cursor, W, s.wrapped), s.start);
    }
    // An odd strip: the moved half fills x 0 to 49, so that a repaint puts the new columns
    // where the column draw put them (x = W / 2 + cursor).
    EXPECT_EQ(rtdisp::StripStartOf(kStripMixed, 10, 101, true), 51);
    EXPECT_EQ(rtdisp::StripStartOf(kStripMixed, 49, 101, true), 51);
    EXPECT_EQ(rtdisp::StripStartOf(kStripMixed, 50, 101, true), 0);
    EXPECT_EQ(rtdisp::StripGridX(283, 5), 142);
    EXPECT_EQ(rtdisp::StripGridY(47, 4, 1), 12);
}

class RTStrip : public MainUiTest {
protected:
    void SetUp() override {
        MainUiTest::SetUp();
        model.setRealTimePlot(&plot);
        plot.setChannel(0, {Signal::constant(5.0), 100.0});
        plot.setChannel(1, {Signal::constant(0.25), 5.0}); // a sample every 200 ms
        SharedGlobal.RTDispTraceColor = 400;
        SharedGlobal.RTDispScreenColor = 64;
        SharedGlobal.RTDispGridLines = 0;
        SharedGlobal.RTDispStripMode = kStripNormal;
    }
    void TearDown() override {
        model.setRealTimePlot(nullptr);
        MainUiTest::TearDown();
    }
    void strip(int count, const std::function<void(CDlgRTStripChart &)> &script) {
        int32_t chans[16] = {0, 1, 0, 1};
        drv.onDialog(906 + static_cast<UINT>(count), [&](CDialog &d) {
            drv.pump();
            script(static_cast<CDlgRTStripChart &>(d));
            drv.click(d, IDCANCEL);
            drv.advance(250); // the next tick, the first one included
            EXPECT_NE(d.ModalResult(), -1);
        });
        ASSERT_EQ(doc->OpenNetwork(), 1);
        CDlgRTStripChart dlg(&mainWnd, count, chans, table, false, &repeat, &error);
        dlg.DoModal();
        doc->CloseNetwork();
    }
    static size_t blts(HWND wnd) {
        size_t n = 0;
        for (const AfxDrawOp &op : AfxDrawLog(wnd))
            n += op.kind == AfxDrawOp::Blt ? 1 : 0;
        return n;
    }
    RealTimePlotModel plot{[this] { return clock.now(); }};
    std::vector<RTDispChanRec> table{rtChan("Load", -10, 10, "kN"), rtChan("Flag", 0, 0, "on", 1)};
    int repeat = -1, error = -1;
};

TEST_F(RTStrip, TheTemplateFollowsTheChannelCount) {
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        strip(n, [&](CDlgRTStripChart &d) {
            EXPECT_EQ(d.GetTemplateId(), 906u + static_cast<UINT>(n));
            EXPECT_EQ(text(d, 6131), "Load (kN)");
            EXPECT_EQ(d.GetDlgItem(kStrip1 + n - 1) != nullptr, true);
            EXPECT_EQ(check(d, kNormal), BST_CHECKED);
            EXPECT_GT(d.StripWidth(), 300);
            EXPECT_GT(d.StripHeight(), 30);
        });
    }
}

// The slow channel reads only every eighth poll: the polls between copy its column, so
// the strip shows one steady line at a quarter from the bottom.
TEST_F(RTStrip, ColumnsWithoutAReadingCopyThePreviousOne) {
    strip(2, [&](CDlgRTStripChart &d) {
        const int H = d.StripHeight();
        HWND s1 = d.GetDlgItem(kStrip1)->m_hWnd, s2 = d.GetDlgItem(kStrip1 + 1)->m_hWnd;
        drv.advance(250);
        EXPECT_EQ(d.Cursor(), 0);
        for (int i = 0; i < 12; ++i)
            drv.advance(25);
        EXPECT_EQ(d.Cursor(), 12);
        const int y2 = rtdisp::StripColumnOf(H, 0, 1, 0.25f, 0.25f).top;
        const int y1 = rtdisp::StripColumnOf(H, -10, 10, 5, 5).top; // 5 on -10..10
        for (int x = 0; x <= 12; ++x) {
            EXPECT_EQ(AfxPixel(s2, x, y2) & 0xFFFFFF, 0xFF0000u) << x;
            if (x > 0) { // the outline is the first column's background
                EXPECT_EQ(AfxPixel(s2, x, y1) & 0xFFFFFF, 0xFFFFFFu) << x;
            }
            EXPECT_EQ(AfxPixel(s1, x, y1) & 0xFFFFFF, 0xFF0000u) << x;
        }
        EXPECT_EQ(AfxPixel(s1, 20, y1) & 0xFFFFFF, 0xFFFFFFu); // not drawn yet
        // Normal mode draws the newest column alone: one whole paint, at the first column.
        EXPECT_EQ(blts(s1), 1u);
    });
    EXPECT_EQ(error, 0);
}

// A steady 5 fills every column once; then the channel reads -5 for three polls, so the
// newest columns lie after the wrap. Each mode shows them where it puts the newest part.
TEST_F(RTStrip, EachModeShowsTheColumnsAfterTheWrap) {
    enum Where { Old, New, Empty };
    // Column 0 is left out: the strip's black outline runs there.
    struct Case {
        const char *name;
        int mode;
        // Pixel columns (as functions of W) and what each shows.
        std::vector<std::pair<std::function<int(int)>, Where>> columns;
    } cases[] = {
        {"normal starts again at the left",
         kStripNormal,
         {{[](int) { return 1; }, New}, {[](int) { return 2; }, New}, {[](int) { return 3; }, Empty},
          {[](int W) { return W - 1; }, Empty}}},
        {"scroll keeps the newest at the right",
         kStripScroll,
         {{[](int) { return 1; }, Old}, {[](int W) { return W - 4; }, Old}, {[](int W) { return W - 3; }, New},
          {[](int W) { return W - 1; }, New}}},
        {"mixed moves the right half to the left and fills the right",
         kStripMixed,
         {{[](int) { return 1; }, Old}, {[](int W) { return W / 2 - 1; }, Old}, {[](int W) { return W / 2; }, New},
          {[](int W) { return W / 2 + 2; }, New}, {[](int W) { return W / 2 + 3; }, Empty},
          {[](int W) { return W - 1; }, Empty}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SharedGlobal.RTDispStripMode = c.mode;
        plot.setChannel(0, {Signal::constant(5.0), 100.0});
        strip(1, [&](CDlgRTStripChart &d) {
            const int W = d.StripWidth(), H = d.StripHeight();
            HWND s1 = d.GetDlgItem(kStrip1)->m_hWnd;
            drv.advance(250);
            for (int i = 1; i < W; ++i)
                drv.advance(25);
            ASSERT_EQ(d.Cursor(), W - 1);
            plot.setChannel(0, {Signal::constant(-5.0), 100.0});
            for (int i = 0; i < 3; ++i)
                drv.advance(25);
            ASSERT_EQ(d.Cursor(), 2);
            const int yOld = rtdisp::StripColumnOf(H, -10, 10, 5, 5).top;
            const int yNew = rtdisp::StripColumnOf(H, -10, 10, -5, -5).top;
            for (const auto &[at, where] : c.columns) {
                const int x = at(W);
                SCOPED_TRACE(testing::Message() << "x " << x << " of W " << W);
                EXPECT_EQ(AfxPixel(s1, x, yOld) & 0xFFFFFF, where == Old ? 0xFF0000u : 0xFFFFFFu);
                EXPECT_EQ(AfxPixel(s1, x, yNew) & 0xFFFFFF, where == New ? 0xFF0000u : 0xFFFFFFu);
            }
        });
        EXPECT_EQ(error, 0);
    }
}

// Each axis has three 8-pixel ticks ending at its right edge, level with the strip's top,
// middle and bottom rows as the first channel's areas place them (the lower channels'
// areas are laid out alike, give or take a pixel of rounding); the full-scale values
// stand left of them.
TEST_F(RTStrip, AxisTicksLineUpWithTheStrip) {
    strip(2, [&](CDlgRTStripChart &d) {
        drv.advance(250);
        const int H = d.StripHeight();
        CRect strip, box;
        d.GetDlgItem(kStrip1)->GetWindowRect(&strip);
        d.GetDlgItem(kAxis1)->GetWindowRect(&box);
        const int offset = strip.top - box.top;
        for (int ch = 0; ch < 2; ++ch) {
            SCOPED_TRACE(ch);
            CWnd *axis = d.GetDlgItem(kAxis1 + ch);
            CRect rc;
            axis->GetClientRect(&rc);
            const int w = rc.Width();
            const COLORREF face = GetSysColor(COLOR_BTNFACE) & 0xFFFFFF;
            for (int y : {offset, offset + H / 2, offset + H}) {
                SCOPED_TRACE(y);
                for (int x : {w - 8, w - 1})
                    EXPECT_EQ(AfxPixel(axis->m_hWnd, x, y) & 0xFFFFFF, 0u) << x;
                EXPECT_EQ(AfxPixel(axis->m_hWnd, w - 9, y) & 0xFFFFFF, face);
                EXPECT_EQ(AfxPixel(axis->m_hWnd, w - 4, y + 3) & 0xFFFFFF, face);
            }
            // Some text stands left of the top tick, none right of its end.
            int dark = 0;
            for (int x = 0; x < w - 10; ++x)
                for (int y = offset - 6; y <= offset + 6; ++y)
                    dark += (AfxPixel(axis->m_hWnd, x, y) & 0xFFFFFF) != face ? 1 : 0;
            EXPECT_GT(dark, 10);
        }
    });
}

// A mode or grid change made on hold waits for the first tick after Scan, which draws
// the whole strip again; an ini mode outside the three checks no mode and draws only
// then.
TEST_F(RTStrip, PendingModeAndGridRedrawTheWholeStrip) {
    SharedGlobal.RTDispStripMode = 5;
    strip(1, [&](CDlgRTStripChart &d) {
        HWND s1 = d.GetDlgItem(kStrip1)->m_hWnd;
        for (int id : {kNormal, kScroll, kMixed})
            EXPECT_EQ(check(d, id), BST_UNCHECKED) << id;
        drv.advance(250);
        for (int i = 0; i < 4; ++i)
            drv.advance(25);
        EXPECT_EQ(blts(s1), 0u);
        drv.click(d, kHold);
        drv.click(d, kGrids);
        drv.click(d, kScroll);
        drv.advance(25);
        EXPECT_EQ(blts(s1), 0u);
        drv.click(d, kScan);
        drv.advance(25);
        EXPECT_EQ(blts(s1), 1u);
        // Scroll from now on: every tick draws the whole strip, with its grid.
        drv.advance(25);
        EXPECT_EQ(blts(s1), 2u);
        const int W = d.StripWidth(), H = d.StripHeight();
        EXPECT_EQ(AfxPixel(s1, rtdisp::StripGridX(W, 5), H - 3) & 0xFFFFFF, 0xAAAAAAu);
        EXPECT_EQ(AfxPixel(s1, W - 3, rtdisp::StripGridY(H, 10, 9)) & 0xFFFFFF, 0xAAAAAAu);
        EXPECT_EQ(AfxPixel(s1, W - 3, H - 3) & 0xFFFFFF, 0xFFFFFFu);
        EXPECT_EQ(AfxPixel(s1, 0, H / 2) & 0xFFFFFF, 0u); // the outline
    });
}

} // namespace
