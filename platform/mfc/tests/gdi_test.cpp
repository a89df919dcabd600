// The pixel rules of drawing: which pixels each operation sets and leaves, clipping,
// saved states, mapped coordinates and the fonts under them.
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include "mfc/afxtest.h"

namespace {

// Colours as AfxPixel returns them: 0xAARRGGBB with full alpha.
constexpr uint32_t kWhite = 0xFFFFFFFFu, kBlack = 0xFF000000u, kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu,
                   kGreen = 0xFF00FF00u;

// The bounding box of the inked pixels starts inverted, so the first pixel found sets all four
// edges. right and bottom lie one past the last pixel, so a single pixel at (5, 7) gives left 5,
// right 6 and width 1. width and height return 0 while count is 0; otherwise INT_MIN - INT_MAX
// would overflow.
struct Box {
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN; // exclusive right and bottom
    int count = 0;
    int width() const { return count != 0 ? right - left : 0; }
    int height() const { return count != 0 ? bottom - top : 0; }
};

class Gdi : public afxtest::DriverTest {
protected:
    void SetUp() override { make(200, 100); }
    // Each call replaces the window. The client size is read back from the window rather than
    // taken from w and h. The client is then painted white, because ink() treats every non-white
    // pixel as drawn.
    void make(int w, int h) {
        if (wnd.m_hWnd != nullptr) wnd.DestroyWindow();
        ASSERT_TRUE(wnd.Create(nullptr, "plot", WS_OVERLAPPEDWINDOW, CRect(0, 0, w, h), nullptr, 0));
        CRect rc;
        wnd.GetClientRect(&rc);
        width = rc.Width();
        height = rc.Height();
        CClientDC dc(&wnd);
        dc.FillSolidRect(&rc, RGB(255, 255, 255));
    }
    uint32_t px(int x, int y) const { return AfxPixel(wnd.m_hWnd, x, y); }
    // The pixels of the window that are not white.
    Box ink(int x0 = 0, int y0 = 0, int x1 = INT_MAX, int y1 = INT_MAX) const {
        Box b;
        // The loops stop at the smaller of the requested bound and the client size. The default
        // bounds of INT_MAX therefore scan the whole client.
        for (int y = y0; y < std::min(y1, height); ++y)
            for (int x = x0; x < std::min(x1, width); ++x)
                if (px(x, y) != kWhite) {
                    b.left = std::min(b.left, x);
                    b.top = std::min(b.top, y);
                    b.right = std::max(b.right, x + 1);
                    b.bottom = std::max(b.bottom, y + 1);
                    ++b.count;
                }
        return b;
    }
    static void plotMapping(CDC &dc, int w, int h) {
        // A plot's frame: 32000 units each way, y up from -16000 at the bottom.
        dc.SetMapMode(MM_ANISOTROPIC);
        // The negative y extent makes y grow upwards. Window origin (0, 16000) maps to device (0,
        // 0): device x = lx * w / 32000 and device y = (ly - 16000) * h / -32000. For a 200 x 100
        // client, logical (16000, 0) lands on (100, 50) and (32000, -16000) lands on (200, 100).
        dc.SetWindowExt(32000, -32000);
        dc.SetViewportExt(w, h);
        dc.SetWindowOrg(0, 16000);
        dc.SetViewportOrg(0, 0);
    }
    CWnd wnd;
    // width and height hold the client size of the window from the latest make.
    int width = 0, height = 0;
};

struct Pixel {
    int x, y;
    uint32_t colour;
};
// A named drawing step run on a fresh white window, followed by the exact colours expected at
// chosen pixels.
struct PixelCase {
    const char *name;
    std::function<void(CDC &)> draw;
    std::vector<Pixel> expect;
};

TEST_F(Gdi, OperationsSetTheirPixelsAndNoOthers) {
    const std::vector<PixelCase> cases = {
        {"a line leaves out its last pixel",
         [](CDC &dc) {
             // The line covers x 10..19 on row 10; its end point, x = 20, is left out.
             dc.MoveTo(10, 10);
             dc.LineTo(20, 10);
         },
         {{10, 10, kBlack}, {19, 10, kBlack}, {20, 10, kWhite}, {9, 10, kWhite}}},
        {"a line drawn backwards leaves out its own last pixel",
         [](CDC &dc) {
             // Drawn from right to left, it starts at 20 and stops at 11, so here x = 10 is the
             // pixel left out.
             dc.MoveTo(20, 20);
             dc.LineTo(10, 20);
         },
         {{20, 20, kBlack}, {11, 20, kBlack}, {10, 20, kWhite}, {21, 20, kWhite}}},
        {"a steep line upwards",
         [](CDC &dc) {
             // From (15, 40) up to (17, 30), the end pixel (17, 30) stays white while (17, 31),
             // one step before it, is drawn.
             dc.MoveTo(15, 40);
             dc.LineTo(17, 30);
         },
         {{15, 40, kBlack}, {17, 31, kBlack}, {17, 30, kWhite}}},
        {"a polyline draws each joint once and leaves out its end",
         [](CDC &dc) {
             // Each segment leaves out its end, but the next segment starts there, so the inner
             // joints are still drawn. Only the final point (30, 14) stays white. (31, 15) lies on
             // the last segment: 20 - 6 * 9 / 10 = 14.6 rounds to 15.
             const POINT p[] = {{30, 10}, {40, 10}, {40, 20}, {30, 14}};
             dc.Polyline(p, 4);
         },
         {{30, 10, kBlack}, {40, 10, kBlack}, {40, 20, kBlack}, {31, 15, kBlack}, {30, 14, kWhite}, {41, 10, kWhite}}},
        {"a rectangle covers [left, right) x [top, bottom), outline inside",
         [](CDC &dc) {
             CPen red(PS_SOLID, 1, RGB(255, 0, 0));
             CBrush blue(RGB(0, 0, 255));
             dc.SelectObject(&red);
             dc.SelectObject(&blue);
             dc.Rectangle(50, 10, 60, 20);
             // Stock objects go back into the context before red and blue leave scope at the end
             // of the lambda.
             dc.SelectStockObject(BLACK_PEN);
             dc.SelectStockObject(WHITE_BRUSH);
         },
         {{50, 10, kRed}, {59, 19, kRed}, {55, 15, kBlue}, {51, 11, kBlue}, {60, 15, kWhite}, {55, 20, kWhite}, {49, 15, kWhite}}},
        {"the null brush leaves a rectangle's inside alone",
         [](CDC &dc) {
             // With no brush, only the black pen's outline on columns 50 and 59 and rows 30 and 39
             // is drawn; (55, 35) stays white.
             dc.SelectStockObject(NULL_BRUSH);
             dc.Rectangle(50, 30, 60, 40);
         },
         {{50, 30, kBlack}, {59, 39, kBlack}, {55, 35, kWhite}, {60, 35, kWhite}}},
        {"a polygon fills its inside and outlines every vertex",
         [](CDC &dc) {
             CBrush red(RGB(255, 0, 0));
             dc.SelectObject(&red);
             // The hypotenuse from (30, 50) to (10, 70) is x + y = 80. (13, 53) is inside it,
             // while (20, 62), with a sum of 82, lies outside and stays white.
             const POINT p[] = {{10, 50}, {30, 50}, {10, 70}};
             dc.Polygon(p, 3);
             dc.SelectStockObject(WHITE_BRUSH);
         },
         {{10, 50, kBlack}, {30, 50, kBlack}, {10, 70, kBlack}, {13, 53, kRed}, {31, 50, kWhite}, {20, 62, kWhite}}},
        {"a polygon without a pen fills up to its right and bottom edges only",
         [](CDC &dc) {
             CBrush red(RGB(255, 0, 0));
             dc.SelectObject(&red);
             // Without a pen only the fill shows, and it stops one short of the right and bottom
             // edges: x = 59 and y = 69 are red, x = 60 and y = 70 are white.
             dc.SelectStockObject(NULL_PEN);
             const POINT p[] = {{40, 50}, {60, 50}, {40, 70}};
             dc.Polygon(p, 3);
             dc.SelectStockObject(WHITE_BRUSH);
             dc.SelectStockObject(BLACK_PEN);
         },
         {{40, 50, kRed}, {59, 50, kRed}, {60, 50, kWhite}, {40, 69, kRed}, {40, 70, kWhite}}},
        {"a clip rectangle keeps fills and lines inside it",
         [](CDC &dc) {
             // The clip is x 110..119, y 10..19. The 40 x 40 fill and the line across y = 15 land
             // only inside it, and the line paints (115, 15) black over the green.
             dc.IntersectClipRect(110, 10, 120, 20);
             dc.FillSolidRect(100, 0, 40, 40, RGB(0, 255, 0));
             dc.MoveTo(100, 15);
             dc.LineTo(140, 15);
         },
         {{110, 10, kGreen}, {119, 19, kGreen}, {115, 15, kBlack}, {120, 20, kWhite}, {109, 15, kWhite}, {125, 15, kWhite}}},
        {"a rectangle region clips in device pixels until it is removed",
         [](CDC &dc) {
             CRgn rgn;
             rgn.CreateRectRgn(150, 10, 160, 20);
             dc.SelectClipRgn(&rgn);
             dc.FillSolidRect(140, 0, 40, 40, RGB(0, 255, 0));
             // Selecting a null region removes the clip, so the later fill at (170, 30), outside
             // the old region, lands.
             dc.SelectClipRgn(nullptr);
             dc.FillSolidRect(170, 30, 2, 2, RGB(0, 0, 255));
         },
         {{150, 10, kGreen}, {159, 19, kGreen}, {160, 19, kWhite}, {170, 30, kBlue}}},
        {"RestoreDC brings back the pen and the clip of SaveDC",
         [](CDC &dc) {
             CPen red(PS_SOLID, 1, RGB(255, 0, 0));
             // SaveDC returns the level that RestoreDC takes back. The red pen and the clip to x
             // 0..9 are both undone by it, so the line at y = 85 is black up to x = 49.
             const int saved = dc.SaveDC();
             dc.SelectObject(&red);
             dc.IntersectClipRect(0, 80, 10, 90);
             EXPECT_TRUE(dc.RestoreDC(saved));
             dc.MoveTo(0, 85);
             dc.LineTo(50, 85);
             // RestoreDC(-1) asks for the latest saved state. The only one was used above, so it
             // fails.
             EXPECT_FALSE(dc.RestoreDC(-1)); // nothing saved any more
         },
         {{0, 85, kBlack}, {30, 85, kBlack}, {49, 85, kBlack}}},
        {"a focus rectangle inverts every other pixel of its edge",
         [](CDC &dc) {
             const RECT r{60, 80, 70, 90};
             // On white, inverted pixels turn black. Along the edge of [60, 70) x [80, 90) every
             // other pixel flips: 60 and 62 black, 61 white, and the corner (69, 89) black. The
             // inside and x = 70 are left alone.
             dc.DrawFocusRect(&r);
         },
         {{60, 80, kBlack}, {61, 80, kWhite}, {62, 80, kBlack}, {69, 89, kBlack}, {65, 85, kWhite}, {70, 80, kWhite}}},
        {"a dotted pen leaves gaps, filled by an opaque background",
         [](CDC &dc) {
             // The dot pattern leaves a gap at x = 103 between drawn pixels at 100, 102 and 106.
             // With OPAQUE the gap takes the blue background; with TRANSPARENT the white stays.
             // The end pixel, x = 112, is left out.
             CPen dot(PS_DOT, 1, RGB(255, 0, 0));
             dc.SelectObject(&dot);
             dc.SetBkColor(RGB(0, 0, 255));
             dc.SetBkMode(OPAQUE);
             dc.MoveTo(100, 60);
             dc.LineTo(112, 60);
             dc.SetBkMode(TRANSPARENT);
             dc.MoveTo(100, 62);
             dc.LineTo(112, 62);
             dc.SelectStockObject(BLACK_PEN);
         },
         {{100, 60, kRed}, {102, 60, kRed}, {103, 60, kBlue}, {106, 60, kRed}, {100, 62, kRed}, {103, 62, kWhite}, {112, 60, kWhite}}},
    };
    // SCOPED_TRACE tags every failure inside the loop with the case name, and make gives each case
    // a new white window.
    for (const PixelCase &c : cases) {
        SCOPED_TRACE(c.name);
        make(200, 100);
        {
            CClientDC dc(&wnd);
            c.draw(dc);
        }
        for (const Pixel &p : c.expect)
            EXPECT_EQ(px(p.x, p.y), p.colour) << "at " << p.x << "," << p.y;
    }
}

TEST_F(Gdi, EllipseCoversItsRectangleExactly) {
    CClientDC dc(&wnd);
    CBrush grey(RGB(128, 128, 128));
    dc.SelectObject(&grey);
    // The ink's bounding box must equal [70, 90) x [10, 30), the same exclusive right and bottom
    // as a rectangle. The corner (70, 10) falls outside the curve, and the centre shows the grey
    // brush.
    dc.Ellipse(70, 10, 90, 30);
    const Box b = ink();
    EXPECT_EQ(b.left, 70);
    EXPECT_EQ(b.top, 10);
    EXPECT_EQ(b.right, 90);
    EXPECT_EQ(b.bottom, 30);
    EXPECT_EQ(px(80, 20), 0xFF808080u);
    EXPECT_EQ(px(70, 10), kWhite); // corners stay outside
}

TEST_F(Gdi, HatchesRepeatEveryEightPixels) {
    const struct {
        int hatch;
        bool fullRow, fullColumn;
    } cases[] = {{HS_HORIZONTAL, true, false}, {HS_VERTICAL, false, true}, {HS_CROSS, true, true},
                 {HS_FDIAGONAL, false, false}, {HS_BDIAGONAL, false, false}, {HS_DIAGCROSS, false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hatch);
        make(200, 100);
        CClientDC dc(&wnd);
        // Red hatch lines on a green background in OPAQUE mode for the block at x 0..31. The block
        // at x 40..71 is drawn the same way in TRANSPARENT mode and keeps its white gaps.
        CBrush hatch(c.hatch, RGB(255, 0, 0));
        dc.SetBkColor(RGB(0, 255, 0));
        dc.SetBkMode(OPAQUE);
        CRect area(0, 0, 32, 32);
        dc.FillRect(&area, &hatch);
        dc.SetBkMode(TRANSPARENT);
        CRect clear(40, 0, 72, 32);
        dc.FillRect(&clear, &hatch);
        int red = 0, green = 0;
        bool rowFull = false, columnFull = false;
        // The 16 x 16 patch, shifted by 8 along either axis, stays inside the 32 x 32 block. x +
        // 40 has the same phase as x because 40 is a multiple of 8, so the transparent copy
        // matches red for red.
        for (int y = 0; y < 16; ++y) {
            bool row = true;
            for (int x = 0; x < 16; ++x) {
                const uint32_t v = px(x, y);
                red += v == kRed;
                green += v == kGreen;
                row = row && v == kRed;
                EXPECT_EQ(v, px(x + 8, y));
                EXPECT_EQ(v, px(x, y + 8));
                // A transparent background keeps what was there.
                EXPECT_EQ(px(40 + x, y), v == kRed ? kRed : kWhite);
            }
            rowFull = rowFull || row;
        }
        for (int x = 0; x < 16; ++x) {
            bool column = true;
            for (int y = 0; y < 16; ++y)
                column = column && px(x, y) == kRed;
            columnFull = columnFull || column;
        }
        EXPECT_GT(red, 0);
        // The gaps outnumber the lines, so there are more green pixels than red. (32, 0) lies past
        // the block's exclusive right edge.
        EXPECT_GT(green, red);
        EXPECT_EQ(rowFull, c.fullRow);
        EXPECT_EQ(columnFull, c.fullColumn);
        EXPECT_EQ(px(32, 0), kWhite);
    }
}

TEST_F(Gdi, PlotMappingRunsUpwardsOverTheClient) {
    CClientDC dc(&wnd);
    plotMapping(dc, width, height);
    // Device y = (8000 - 16000) * 100 / -32000 = 25, so the line runs along row 25. It spans
    // device x 0..199, the end at x = 200 being left out.
    dc.MoveTo(0, 8000); // a quarter below the top
    dc.LineTo(32000, 8000);
    CBrush blue(RGB(0, 0, 255));
    dc.SelectObject(&blue);
    dc.SelectStockObject(NULL_PEN);
    // Maps to device (0, 0, 100, 50), so (99, 49) is blue and x = 100 and y = 50 stay white. The
    // fill also covers the line's left half, which is why (150, 25) is checked for black instead.
    dc.Rectangle(0, 16000, 16000, 0); // the top left quarter
    EXPECT_EQ(px(150, 25), kBlack);
    EXPECT_EQ(px(150, 75), kWhite);
    EXPECT_EQ(px(199, 25), kBlack);
    EXPECT_EQ(px(99, 49), kBlue);
    EXPECT_EQ(px(100, 49), kWhite);
    EXPECT_EQ(px(99, 50), kWhite);
    // The clip box comes back in the same logical units, top above bottom.
    dc.IntersectClipRect(0, 16000, 16000, 0);
    RECT box;
    EXPECT_EQ(dc.GetClipBox(&box), SIMPLEREGION);
    EXPECT_EQ(box.left, 0);
    EXPECT_EQ(box.top, 16000);
    EXPECT_EQ(box.right, 16000);
    EXPECT_EQ(box.bottom, 0);
    // The bottom right corner of the plot: x = 32000 * width / 32000 and y = (-16000 - 16000) *
    // height / -32000, exactly the client size; DPtoLP must bring back the same logical point.
    POINT p{32000, -16000};
    dc.LPtoDP(&p);
    EXPECT_EQ(p.x, width);
    EXPECT_EQ(p.y, height);
    dc.DPtoLP(&p);
    EXPECT_EQ(p.x, 32000);
    EXPECT_EQ(p.y, -16000);
}

// Returns a zeroed LOGFONT with the given height, weight, escapement and face. strcpy does not
// check length, so the face must fit lfFaceName with its terminator.
LOGFONT logFont(int h, int weight = FW_NORMAL, const char *face = "Arial", int escapement = 0) {
    LOGFONT lf{};
    lf.lfHeight = h;
    lf.lfWeight = weight;
    lf.lfEscapement = escapement;
    std::strcpy(lf.lfFaceName, face);
    return lf;
}

TEST_F(Gdi, FontsUnderAPlotMappingScaleByHeightOnly) {
    // A 400 x 100 client gives 320 logical units per pixel in y but only 80 in x, so any sideways
    // stretching of the glyphs would show.
    make(400, 100);
    Box mapped, plain;
    CSize extent, plainExtent;
    TEXTMETRIC tm{};
    {
        CClientDC dc(&wnd);
        plotMapping(dc, width, height);
        CFont f;
        const LOGFONT lf = logFont(30000, 600);
        f.CreateFontIndirect(&lf); // a cell 30000 units high: 94 pixels
        dc.SelectObject(&f);
        dc.SetBkMode(TRANSPARENT);
        ASSERT_TRUE(dc.GetTextMetrics(&tm));
        extent = dc.GetTextExtent("80", 2);
        dc.TextOut(0, 16000, "80", 2);
        // The stock font is selected back before f is destroyed at the end of the block.
        dc.SelectStockObject(SYSTEM_FONT);
    }
    mapped = ink();
    const double yPerPixel = 32000.0 / height, xPerPixel = 32000.0 / width;
    // Metrics and extents come back in logical units; the tolerance is one pixel's worth, 320
    // units.
    EXPECT_NEAR(tm.tmHeight, 30000, yPerPixel);
    EXPECT_GT(mapped.height(), 40);
    EXPECT_LE(mapped.bottom, height);
    EXPECT_NEAR(extent.cy, 30000, yPerPixel);
    make(400, 100);
    {
        CClientDC dc(&wnd);
        CFont f;
        // The same font in plain pixels: 30000 / 320 = 93.75, which rounds to 94.
        const LOGFONT lf = logFont(static_cast<int>(30000 / yPerPixel + 0.5), 600);
        f.CreateFontIndirect(&lf);
        dc.SelectObject(&f);
        dc.SetBkMode(TRANSPARENT);
        plainExtent = dc.GetTextExtent("80", 2);
        dc.TextOut(0, 0, "80", 2);
        dc.SelectStockObject(SYSTEM_FONT);
    }
    plain = ink();
    // The glyphs are those of the same font in pixels: not stretched sideways.
    EXPECT_NEAR(mapped.width(), plain.width(), 1);
    EXPECT_NEAR(mapped.height(), plain.height(), 1);
    // Extents come back in logical units and go out again to the pixel extents.
    EXPECT_NEAR(extent.cx / xPerPixel, plainExtent.cx, 1);
    EXPECT_NEAR(extent.cy / yPerPixel, plainExtent.cy, 1);
}

TEST_F(Gdi, EscapementTurnsTextAQuarter) {
    CClientDC dc(&wnd);
    dc.SetBkMode(TRANSPARENT);
    CFont down;
    // An escapement of -900 turns the text a quarter the other way, so it reads downwards.
    const LOGFONT lf = logFont(-14, FW_BOLD, "Arial", -900);
    down.CreateFontIndirect(&lf);
    dc.SelectObject(&down);
    dc.TextOut(60, 2, "Sine Amplitude", 14);
    dc.SelectStockObject(SYSTEM_FONT);
    const Box b = ink();
    ASSERT_GT(b.count, 0);
    // Turned text is tall and narrow: more than three times as high as it is wide.
    EXPECT_GT(b.height(), 3 * b.width());
    // Reading downwards: the text lies below its origin and left of it.
    EXPECT_GE(b.top, 2);
    // b.right is exclusive, so 61 means that no ink lies right of column 60, the origin's column.
    EXPECT_LE(b.right, 61);
}

TEST_F(Gdi, HeightsWeightsAndFacesMapToOneFamily) {
    CClientDC dc(&wnd);
    // Selects the font, reads its metrics and puts the previous font back before f is destroyed;
    // advance does the same for one string's width.
    const auto metrics = [&](const LOGFONT &c) {
        CFont f;
        f.CreateFontIndirect(&c);
        CFont *old = dc.SelectObject(&f);
        TEXTMETRIC tm{};
        dc.GetTextMetrics(&tm);
        dc.SelectObject(old);
        return tm;
    };
    const auto advance = [&](const LOGFONT &c, const char *text) {
        CFont f;
        f.CreateFontIndirect(&c);
        CFont *old = dc.SelectObject(&f);
        const CSize s = dc.GetTextExtent(text, static_cast<int>(std::strlen(text)));
        dc.SelectObject(old);
        return s.cx;
    };
    // A positive height is the cell, a negative one the character without its leading.
    EXPECT_NEAR(metrics(logFont(20)).tmHeight, 20, 1);
    const TEXTMETRIC em = metrics(logFont(-20));
    EXPECT_NEAR(em.tmHeight - em.tmInternalLeading, 20, 1);
    EXPECT_GT(em.tmHeight, 20);
    EXPECT_EQ(metrics(logFont(20, 300)).tmWeight, 300);
    EXPECT_EQ(metrics(logFont(20, 600)).tmWeight, 600);
    // A weight of 0 is reported as FW_NORMAL.
    EXPECT_EQ(metrics(logFont(20, 0)).tmWeight, FW_NORMAL);
    // Every proportional face measures alike; "Courier New" is fixed.
    EXPECT_EQ(advance(logFont(-16, FW_NORMAL, "Arial"), "Scope 123"), advance(logFont(-16, FW_NORMAL, "Times New Roman"), "Scope 123"));
    EXPECT_LT(advance(logFont(-16, FW_NORMAL, "Arial"), "iii"), advance(logFont(-16, FW_NORMAL, "Arial"), "WWW"));
    EXPECT_EQ(advance(logFont(-16, FW_NORMAL, "Courier New"), "iii"), advance(logFont(-16, FW_NORMAL, "Courier New"), "WWW"));
    // Bit 0 of tmPitchAndFamily is set for a variable pitch font, so the fixed face reports 0 and
    // the proportional one 1.
    EXPECT_EQ(metrics(logFont(-16, FW_NORMAL, "Courier New")).tmPitchAndFamily & 1, 0);
    EXPECT_EQ(metrics(logFont(-16, FW_NORMAL, "Arial")).tmPitchAndFamily & 1, 1);
    // The widest character is the widest of those the font is said to hold, whose text
    // the windows laid out in units of it show.
    for (const LOGFONT &lf : {logFont(-11, FW_BOLD, "Helv"), logFont(-16), logFont(-16, FW_NORMAL, "Courier New")}) {
        SCOPED_TRACE(testing::Message() << lf.lfFaceName << " " << lf.lfHeight << " " << lf.lfWeight);
        const TEXTMETRIC tm = metrics(lf);
        int widest = 0;
        // Casting to unsigned char keeps characters above 127 positive, so the loop walks from the
        // first to the last character in order.
        for (int c = static_cast<unsigned char>(tm.tmFirstChar); c <= static_cast<unsigned char>(tm.tmLastChar); ++c) {
            const char one[2] = {static_cast<char>(c), '\0'};
            widest = std::max(widest, static_cast<int>(advance(lf, one)));
        }
        EXPECT_EQ(tm.tmMaxCharWidth, widest);
        // The widest single advance must equal tmMaxCharWidth exactly, and it is never below the
        // average width.
        EXPECT_GE(tm.tmMaxCharWidth, tm.tmAveCharWidth);
    }
    // Bold text inks more than normal text.
    const auto inked = [&](int weight) {
        make(200, 100);
        CClientDC pdc(&wnd);
        CFont f;
        const LOGFONT lf = logFont(-20, weight);
        f.CreateFontIndirect(&lf);
        pdc.SelectObject(&f);
        pdc.SetBkMode(TRANSPARENT);
        pdc.TextOut(2, 2, "WWWW", 4);
        pdc.SelectStockObject(SYSTEM_FONT);
        return ink().count;
    };
    const int normal = inked(FW_NORMAL);
    EXPECT_GT(inked(FW_BOLD), normal);
    EXPECT_GT(inked(FW_SEMIBOLD), normal);
}

TEST_F(Gdi, WindowFontsComeFromTheSameMapping) {
    CWnd edit;
    // A visible child of wnd with id 10; its toolkit widget is read below.
    ASSERT_TRUE(edit.Create(nullptr, "field", WS_CHILD | WS_VISIBLE, CRect(0, 0, 80, 20), &wnd, 10));
    CFont fixed;
    const LOGFONT lfixed = logFont(-13, FW_BOLD, "Courier New");
        fixed.CreateFontIndirect(&lfixed);
    edit.SetFont(&fixed);
    const QFont f = static_cast<QWidget *>(edit.GetWidget())->font();
    // SetFont maps the LOGFONT onto the widget's font: "Courier New" becomes "DejaVu Sans Mono",
    // height -13 becomes a pixel size of 13, and FW_BOLD becomes QFont::Bold.
    EXPECT_EQ(f.family().toStdString(), "DejaVu Sans Mono");
    EXPECT_EQ(f.pixelSize(), 13);
    EXPECT_EQ(f.weight(), QFont::Bold);
    // GetFont returns the very CFont that was handed to SetFont.
    EXPECT_EQ(edit.GetFont(), &fixed);
}

TEST_F(Gdi, StockObjectsAndDeviceValues) {
    CClientDC dc(&wnd);
    EXPECT_EQ(GetStockObject(WHITE_BRUSH), GetStockObject(WHITE_BRUSH));
    // Each call for the same stock index returns the same object; an unknown index such as 99
    // gives null.
    EXPECT_EQ(GetStockObject(99), nullptr);
    // Deleting a copy of a stock object leaves the stock object whole.
    CBrush copy;
    ASSERT_TRUE(copy.CreateStockObject(GRAY_BRUSH));
    // CreateStockObject copies the stock brush's colour into this CBrush.
    EXPECT_EQ(copy.color, RGB(128, 128, 128));
    // DeleteObject on the stock object itself must leave its handle in place for the next caller.
    static_cast<CGdiObject *>(GetStockObject(GRAY_BRUSH))->DeleteObject();
    EXPECT_NE(static_cast<CGdiObject *>(GetStockObject(GRAY_BRUSH))->GetSafeHandle(), nullptr);
    EXPECT_NE(GetStockObject(DEFAULT_GUI_FONT), nullptr);
    // The fixed font is a device font: its size stays in pixels under a plot mapping,
    // so its letters come back large in logical units.
    dc.SelectStockObject(SYSTEM_FIXED_FONT);
    const CSize pixels = dc.GetTextExtent("H", 1);
    // In the fixed font "i" is as wide as "H".
    EXPECT_EQ(dc.GetTextExtent("i", 1).cx, pixels.cx);
    plotMapping(dc, width, height);
    const CSize logical = dc.GetTextExtent("H", 1);
    // A device font keeps its pixel size under the plot mapping, so its logical height is its
    // pixel height times 32000 / height. A 16 pixel cell on a 100 pixel client would be 5120
    // units, give or take one pixel's 320.
    EXPECT_NEAR(logical.cy, pixels.cy * 32000 / height, 32000 / height);
    dc.SelectStockObject(SYSTEM_FONT);
    // Both the member and the free function, given the raw handle, report 96 dots per inch.
    EXPECT_EQ(dc.GetDeviceCaps(LOGPIXELSY), 96);
    EXPECT_EQ(GetDeviceCaps(dc.GetSafeHdc(), LOGPIXELSX), 96);

    const struct {
        int a, b, c, result;
    } muls[] = {{10, 96, 72, 13}, {-10, 96, 72, -13}, {3, 1, 2, 2}, {-3, 1, 2, -2}, {3, -1, 2, -2},
                {1, 1, 0, -1},   {INT_MAX, 2, 1, -1}, {INT_MAX, 2, 2, INT_MAX}, {9, 96, 72, 12}};
    for (const auto &m : muls)
        EXPECT_EQ(MulDiv(m.a, m.b, m.c), m.result) << m.a << " " << m.b << " " << m.c;
}

TEST_F(Gdi, DrawTextEllipsisPrefixAndClip) {
    const char *title = "Channel Description Column";
    const int len = static_cast<int>(std::strlen(title));
    const struct {
        const char *name;
        UINT format;
        // The rectangle spans x 10..69, far narrower than the title. Without DT_NOCLIP the ink
        // stays inside it; with DT_END_ELLIPSIS the text is shortened to fit even though clipping
        // is off.
        bool beyond; // ink right of the rectangle
    } cases[] = {{"clipped", DT_SINGLELINE | DT_NOPREFIX, false},
                 {"not clipped", DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP, true},
                 {"ellipsis", DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP | DT_END_ELLIPSIS, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        make(200, 100);
        CClientDC tdc(&wnd);
        tdc.SetBkMode(TRANSPARENT);
        tdc.SelectStockObject(DEFAULT_GUI_FONT);
        RECT r{10, 10, 70, 30};
        tdc.DrawText(title, len, &r, c.format | DT_VCENTER);
        const Box b = ink();
        ASSERT_GT(b.count, 0);
        EXPECT_GE(b.left, 10);
        EXPECT_EQ(b.right > 70, c.beyond) << b.right;
        tdc.SelectStockObject(SYSTEM_FONT);
    }
    CClientDC dc(&wnd);
    dc.SelectStockObject(DEFAULT_GUI_FONT);
    // "&F" is an underlined F, unless prefixes are off.
    RECT plain{0, 0, 0, 0}, prefixed{0, 0, 0, 0};
    // DT_CALCRECT measures into the rectangle instead of drawing. With DT_NOPREFIX the '&' counts
    // as a character, so the width is that of "&File". Without it the '&' only marks an underline,
    // and the width comes to that of "File".
    dc.DrawText("&File", 5, &plain, DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
    dc.DrawText("&File", 5, &prefixed, DT_SINGLELINE | DT_CALCRECT);
    EXPECT_EQ(plain.right, dc.GetTextExtent("&File", 5).cx);
    EXPECT_NEAR(prefixed.right, dc.GetTextExtent("File", 4).cx, 1);
    EXPECT_LT(prefixed.right, plain.right);
    // The calculated height is one line of the font, the height of "F".
    EXPECT_EQ(plain.bottom, dc.GetTextExtent("F", 1).cy);
    dc.SelectStockObject(SYSTEM_FONT);
}

TEST_F(Gdi, DrawTextAlignsInItsRectangle) {
    const RECT r{20, 10, 180, 90};
    const struct {
        const char *name;
        UINT format;
        int x;    // -1 left, 0 centre, 1 right
        int y;    // -1 top, 0 centre, 1 bottom
    } cases[] = {{"left top", DT_SINGLELINE | DT_LEFT | DT_TOP, -1, -1},
                 {"centre", DT_SINGLELINE | DT_CENTER | DT_VCENTER, 0, 0},
                 {"right bottom", DT_SINGLELINE | DT_RIGHT | DT_BOTTOM, 1, 1},
                 {"vertical centring needs a single line", DT_CENTER | DT_VCENTER, 0, -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        make(200, 100);
        CClientDC dc(&wnd);
        dc.SetBkMode(TRANSPARENT);
        RECT at = r;
        dc.DrawText("Ch 12", 5, &at, c.format);
        const Box b = ink();
        ASSERT_GT(b.count, 0);
        const int slack = 6;
        // How far the ink lies from where it should.
        const int offX = c.x < 0   ? b.left - r.left
                         : c.x > 0 ? r.right - b.right
                                   : std::abs((b.left + b.right) - (r.left + r.right)) / 2;
        const int offY = c.y < 0   ? b.top - r.top
                         : c.y > 0 ? r.bottom - b.bottom
                                   : std::abs((b.top + b.bottom) - (r.top + r.bottom)) / 2;
        EXPECT_GE(offX, 0);
        EXPECT_LE(offX, slack);
        EXPECT_GE(offY, 0);
        EXPECT_LE(offY, slack);
    }
    // An opaque background lies behind the text only, not the whole rectangle.
    make(200, 100);
    CClientDC dc(&wnd);
    dc.SetBkMode(OPAQUE);
    dc.SetBkColor(RGB(0, 0, 255));
    RECT at = r;
    dc.DrawText("Ch 12", 5, &at, DT_SINGLELINE | DT_LEFT | DT_TOP);
    // Only the text's own box is painted blue: the rectangle's top left pixel is blue, its bottom
    // right pixel (179, 89) stays white.
    EXPECT_EQ(px(r.left, r.top), kBlue);
    EXPECT_EQ(px(r.right - 1, r.bottom - 1), kWhite);
}

// One line of text lands on the very pixels the toolkit's own rectangle drawing gives
// it, whatever its alignment, clipping, prefix and background.
TEST_F(Gdi, SingleLinesLandWhereTheToolkitDrawsThem) {
    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPointSize(8);
    QFont bold(QStringLiteral("DejaVu Sans"));
    bold.setPixelSize(13);
    bold.setBold(true);
    QFont serif(QStringLiteral("DejaVu Serif"));
    serif.setPixelSize(11);
    serif.setItalic(true);
    // roomy has space to spare. tight, 48 x 9, is lower and narrower than most of the texts. odd
    // starts at odd coordinates.
    const QRect roomy(10, 10, 180, 80), tight(12, 10, 48, 9), odd(11, 7, 139, 19);
    const struct {
        const char *text;
        const QFont *font;
        QRect rect;
        UINT format;
        bool opaque;
    } cases[] = {
        {"  12.3456", &small, roomy, DT_LEFT | DT_TOP, false},
        {"  12.3456", &small, odd, DT_LEFT | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX, true},
        {"volts", &small, odd, DT_RIGHT | DT_VCENTER, false},
        {"volts", &bold, roomy, DT_CENTER | DT_BOTTOM, true},
        {"-10.0000 : 10.0000", &bold, odd, DT_CENTER | DT_VCENTER | DT_END_ELLIPSIS, false},
        {"-10.0000 : 10.0000", &serif, tight, DT_LEFT | DT_VCENTER, true},
        {"-10.0000 : 10.0000", &serif, tight, DT_RIGHT | DT_VCENTER | DT_NOCLIP, true},
        {"Wj fy", &serif, odd, DT_RIGHT | DT_BOTTOM | DT_NOCLIP, false},
        {"Wj fy", &small, tight, DT_CENTER | DT_TOP, false},
        {"A&B", &bold, roomy, DT_LEFT | DT_VCENTER | DT_NOPREFIX, true},
        {"A&B", &bold, roomy, DT_LEFT | DT_VCENTER, false},
        {"trailing  ", &small, odd, DT_RIGHT | DT_VCENTER, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.rect.x()) + "," + std::to_string(c.rect.y()) +
                     " format " + std::to_string(c.format));
        make(200, 100);
        // No font is selected into the context below, so it draws with the widget's font that is
        // set here.
        static_cast<QWidget *>(wnd.GetWidget())->setFont(*c.font);
        const QString q = QString::fromLatin1(c.text);
        // The DT flags are turned into Qt flags: right over centre over left, vertical centre over
        // bottom over top, the mnemonic shown unless DT_NOPREFIX, and no clipping for DT_NOCLIP.
        int flags = Qt::TextSingleLine | ((c.format & DT_RIGHT) != 0    ? Qt::AlignRight
                                          : (c.format & DT_CENTER) != 0 ? Qt::AlignHCenter
                                                                        : Qt::AlignLeft);
        flags |= (c.format & DT_VCENTER) != 0 ? Qt::AlignVCenter : (c.format & DT_BOTTOM) != 0 ? Qt::AlignBottom : Qt::AlignTop;
        if ((c.format & DT_NOPREFIX) == 0) flags |= Qt::TextShowMnemonic;
        if ((c.format & DT_NOCLIP) != 0) flags |= Qt::TextDontClip;
        QImage expected(width, height, QImage::Format_ARGB32_Premultiplied);
        expected.fill(Qt::white);
        {
            QPainter p(&expected);
            p.setFont(*c.font);
            if (c.opaque) {
                // The opaque background covers the text's bounding box, cut to the rectangle
                // unless DT_NOCLIP is set.
                const QRect box = QFontMetrics(*c.font).boundingRect(c.rect, flags, q);
                p.fillRect((c.format & DT_NOCLIP) != 0 ? box : box & c.rect, QColor(0, 0, 255));
            }
            p.setPen(Qt::black);
            p.drawText(c.rect, flags, q);
        }
        {
            CClientDC dc(&wnd);
            dc.SetBkMode(c.opaque ? OPAQUE : TRANSPARENT);
            dc.SetBkColor(RGB(0, 0, 255));
            dc.SetTextColor(RGB(0, 0, 0));
            // QRect's right() and bottom() are the last pixel inside, so adding 1 gives RECT's
            // exclusive edges: roomy's right() is 10 + 180 - 1 = 189, which becomes 190.
            RECT r{c.rect.left(), c.rect.top(), c.rect.right() + 1, c.rect.bottom() + 1};
            // A length of -1 means the text runs to its terminator. The returned height must be
            // that of the toolkit's bounding box.
            const int h = dc.DrawText(c.text, -1, &r, c.format | DT_SINGLELINE);
            EXPECT_EQ(h, QFontMetrics(*c.font).boundingRect(c.rect, flags, q).height());
        }
        int differ = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                differ += px(x, y) != expected.pixel(x, y) ? 1 : 0;
        // Every pixel of the window must match the toolkit's drawing, not just those near the
        // text.
        EXPECT_EQ(differ, 0);
    }
    // A text exactly as wide as its rectangle is drawn whole; a pixel less cuts it.
    const QString q = QStringLiteral("-10.0000 : 10.0000");
    const int whole = QFontMetrics(small).horizontalAdvance(q);
    // With less = 0 the rectangle is exactly the text's advance and the whole text must be drawn.
    // With less = 1 the ellipsis cuts the text, so the result must differ from the whole drawing.
    for (const int less : {0, 1}) {
        SCOPED_TRACE(less);
        make(200, 100);
        static_cast<QWidget *>(wnd.GetWidget())->setFont(small);
        const QRect rect(10, 10, whole - less, 20);
        QImage expected(width, height, QImage::Format_ARGB32_Premultiplied);
        expected.fill(Qt::white);
        {
            QPainter p(&expected);
            p.setFont(small);
            p.setPen(Qt::black);
            p.drawText(rect, Qt::TextSingleLine | Qt::AlignLeft | Qt::AlignVCenter, q);
        }
        {
            CClientDC dc(&wnd);
            dc.SetBkMode(TRANSPARENT);
            RECT r{rect.left(), rect.top(), rect.right() + 1, rect.bottom() + 1};
            dc.DrawText("-10.0000 : 10.0000", -1, &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
        }
        int differ = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                differ += px(x, y) != expected.pixel(x, y) ? 1 : 0;
        EXPECT_EQ(differ == 0, less == 0) << differ;
    }
}

// Records, at each paint, the update rectangle before the paint context exists, the clip box and
// RectVisible for every probe. It then fills the whole client blue, so only the invalidated pixels
// change.
class PaintedWnd : public CWnd {
public:
    RECT clipBox{};
    std::vector<RECT> probes; // rectangles asked about at the next paint
    std::vector<BOOL> visible;
    BOOL seenAny = FALSE; // what the update rectangle was as the paint began
    RECT seen{};
    void OnPaint() {
        // Read before CPaintDC is constructed, because the paint context takes the waiting area
        // and leaves nothing pending.
        seenAny = GetUpdateRect(&seen);
        CPaintDC dc(this);
        dc.GetClipBox(&clipBox);
        visible.clear();
        for (const RECT &r : probes) visible.push_back(dc.RectVisible(&r));
        CRect all(0, 0, 200, 100);
        dc.FillSolidRect(&all, RGB(0, 0, 255));
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(PaintedWnd, CWnd)
ON_WM_PAINT()
END_MESSAGE_MAP()

TEST_F(Gdi, PaintContextsDrawOnlyWhereInvalidated) {
    PaintedWnd p;
    ASSERT_TRUE(p.Create(nullptr, "painted", WS_OVERLAPPEDWINDOW, CRect(0, 0, 200, 100), nullptr, 0));
    p.ShowWindow(SW_SHOW);
    // The first paint covers the whole client, so (150, 80) turns blue.
    p.UpdateWindow(); // the first paint covers everything
    EXPECT_EQ(AfxPixel(p.m_hWnd, 150, 80), kBlue);
    {
        // A client context is not limited to the update area, so this returns the whole client to
        // white.
        CClientDC dc(&p);
        CRect all(0, 0, 200, 100);
        dc.FillSolidRect(&all, RGB(255, 255, 255));
    }
    // FALSE asks for no erasing, so only the paint handler's fill changes the pixels.
    CRect part(10, 20, 30, 40), more(50, 20, 60, 30);
    p.InvalidateRect(&part, FALSE);
    p.InvalidateRect(&more, FALSE);
    // Inside either area, touching one at a corner, between them, beside and beyond.
    p.probes = {{12, 22, 14, 24}, {29, 39, 45, 50}, {35, 22, 45, 38}, {30, 20, 50, 25}, {61, 20, 90, 30},
                {55, 25, 56, 26}, {55, 25, 55, 26}};
    const std::vector<BOOL> visibleThere = {TRUE, TRUE, FALSE, FALSE, FALSE, TRUE, FALSE};
    CRect pending;
    EXPECT_TRUE(p.GetUpdateRect(&pending));
    // The pending rectangle is the bounding box of both areas, (10, 20)-(60, 40), although the
    // paint itself covers only the two areas.
    EXPECT_EQ(pending.left, 10);
    EXPECT_EQ(pending.top, 20);
    EXPECT_EQ(pending.right, 60);
    EXPECT_EQ(pending.bottom, 40);
    p.UpdateWindow();
    EXPECT_FALSE(p.GetUpdateRect(&pending));
    EXPECT_EQ(pending.Width(), 0);
    EXPECT_EQ(p.clipBox.left, 10);
    EXPECT_EQ(p.clipBox.top, 20);
    EXPECT_EQ(p.clipBox.right, 60);
    EXPECT_EQ(p.clipBox.bottom, 40);
    EXPECT_EQ(p.visible, visibleThere);
    EXPECT_EQ(AfxPixel(p.m_hWnd, 10, 20), kBlue);
    EXPECT_EQ(AfxPixel(p.m_hWnd, 29, 39), kBlue);
    EXPECT_EQ(AfxPixel(p.m_hWnd, 55, 25), kBlue);
    EXPECT_EQ(AfxPixel(p.m_hWnd, 30, 20), kWhite);
    // The gap between the two areas lies inside the clip box but outside the region, so it stays
    // white.
    EXPECT_EQ(AfxPixel(p.m_hWnd, 40, 25), kWhite); // between the two areas
    EXPECT_EQ(AfxPixel(p.m_hWnd, 55, 35), kWhite);
    EXPECT_EQ(AfxPixel(p.m_hWnd, 150, 80), kWhite);
    p.DestroyWindow();
}

// A paint handler sees the area waiting for it until its paint context takes it, whether
// the paint came from the queue or was asked for at once.
TEST_F(Gdi, APaintSeesItsAreaBeforeItsContextTakesIt) {
    PaintedWnd p;
    ASSERT_TRUE(p.Create(nullptr, "painted", WS_OVERLAPPEDWINDOW, CRect(0, 0, 200, 100), nullptr, 0));
    p.ShowWindow(SW_SHOW);
    // The pump delivers the paint caused by showing the window, so each route starts with nothing
    // pending.
    drv.pump();
    const struct {
        const char *route;
        std::function<void()> paint;
    } routes[] = {{"queued", [&] { drv.pump(); }}, {"at once", [&] { p.UpdateWindow(); }}};
    for (const auto &r : routes) {
        SCOPED_TRACE(r.route);
        // Cleared before each route, so each check sees only its own paint.
        p.seenAny = FALSE;
        const CRect part(10, 20, 30, 40);
        p.InvalidateRect(&part, FALSE);
        r.paint();
        EXPECT_TRUE(p.seenAny);
        EXPECT_EQ(p.seen.left, 10);
        EXPECT_EQ(p.seen.top, 20);
        EXPECT_EQ(p.seen.right, 30);
        EXPECT_EQ(p.seen.bottom, 40);
        CRect after;
        EXPECT_FALSE(p.GetUpdateRect(&after));
    }
    p.DestroyWindow();
}

// A window that widens what it paints before it starts, as a list with full-width rows
// does: that part is painted with the rest, once.
class WideningWnd : public CWnd {
public:
    // Counts the paints. Each paint invalidates the strip x 150..199 before its CPaintDC is made,
    // so the context takes the strip along with the area that started the paint.
    int paints = 0;
    RECT clipBox{};
    void OnPaint() {
        ++paints;
        CRect strip(150, 0, 200, 100);
        InvalidateRect(&strip, FALSE);
        CPaintDC dc(this);
        dc.GetClipBox(&clipBox);
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(WideningWnd, CWnd)
ON_WM_PAINT()
END_MESSAGE_MAP()

TEST_F(Gdi, WhatAPaintInvalidatesBeforeItStartsIsPaintedWithIt) {
    WideningWnd w;
    ASSERT_TRUE(w.Create(nullptr, "widening", WS_OVERLAPPEDWINDOW, CRect(0, 0, 200, 100), nullptr, 0));
    w.ShowWindow(SW_SHOW);
    // The pump takes the paint from showing the window; the counter is then zeroed, so only the
    // paint for part is counted.
    drv.pump();
    w.paints = 0;
    CRect part(10, 20, 30, 40);
    w.InvalidateRect(&part, FALSE);
    drv.pump();
    EXPECT_EQ(w.paints, 1);
    EXPECT_EQ(w.clipBox.left, 10);
    // The clip box runs from part's left edge, 10, to the strip's right edge, 200, in one paint,
    // and nothing is pending afterwards.
    EXPECT_EQ(w.clipBox.right, 200);
    CRect pending;
    EXPECT_FALSE(w.GetUpdateRect(&pending));
    w.DestroyWindow();
}

TEST_F(Gdi, ContextsOutlastWhatTheyDrawOn) {
    // A bitmap that goes while selected, a window that goes while a context is open and
    // two contexts on one window at once.
    CClientDC dc(&wnd);
    CDC mem;
    ASSERT_TRUE(mem.CreateCompatibleDC(&dc));
    {
        // The bitmap is destroyed at the end of this block while it is still selected into mem.
        CBitmap bmp;
        ASSERT_TRUE(bmp.CreateCompatibleBitmap(&dc, 20, 20));
        mem.SelectObject(&bmp);
        mem.FillSolidRect(0, 0, 20, 20, RGB(255, 0, 0));
        EXPECT_EQ(mem.GetPixel(5, 5), RGB(255, 0, 0));
    }
    mem.FillSolidRect(0, 0, 20, 20, RGB(0, 0, 255));
    // (5, 5) lies outside mem's own single pixel, so the read yields all ones rather than the blue
    // just drawn.
    EXPECT_EQ(mem.GetPixel(5, 5), 0xFFFFFFFFu); // only its own single pixel is left

    // Two contexts on one window interleave: each fill lands where it was drawn, whichever context
    // drew it.
    CClientDC other(&wnd);
    dc.FillSolidRect(0, 0, 10, 10, RGB(255, 0, 0));
    other.FillSolidRect(10, 0, 10, 10, RGB(0, 255, 0));
    dc.FillSolidRect(20, 0, 10, 10, RGB(0, 0, 255));
    EXPECT_EQ(px(5, 5), kRed);
    EXPECT_EQ(px(15, 5), kGreen);
    EXPECT_EQ(px(25, 5), kBlue);

    CWnd gone;
    ASSERT_TRUE(gone.Create(nullptr, "gone", WS_OVERLAPPEDWINDOW, CRect(0, 0, 50, 50), nullptr, 0));
    // The window is destroyed while this context is still open; drawing through it afterwards must
    // still be accepted, and LineTo must report success.
    CClientDC orphan(&gone);
    orphan.FillSolidRect(0, 0, 10, 10, RGB(255, 0, 0));
    gone.DestroyWindow();
    orphan.FillSolidRect(0, 0, 10, 10, RGB(0, 255, 0));
    orphan.MoveTo(0, 0);
    EXPECT_TRUE(orphan.LineTo(10, 10));
}

TEST_F(Gdi, FarPointsDrawOnlyWhatShows) {
    CClientDC dc(&wnd);
    // The span between the two points exceeds the int range, yet the visible part must still cover
    // x 0..199 and only row 50.
    dc.MoveTo(-2000000000, 50);
    dc.LineTo(2000000000, 50);
    EXPECT_EQ(px(0, 50), kBlack);
    EXPECT_EQ(px(199, 50), kBlack);
    EXPECT_EQ(px(100, 49), kWhite);
    // A far diagonal lands on the same pixels as a near one: walking starts mid-line.
    dc.MoveTo(-100000000, -100000000);
    dc.LineTo(100000000, 100000000);
    EXPECT_EQ(px(30, 30), kBlack);
    EXPECT_EQ(px(31, 30), kWhite);
    EXPECT_EQ(px(30, 31), kWhite);
    EXPECT_EQ(px(99, 99), kBlack);
    plotMapping(dc, width, height);
    // Under the plot mapping logical (0, 0) is device (0, 50). The middle point maps to about y =
    // (1000000 - 16000) * 100 / -32000, some 3075 pixels above the client.
    const POINT p[] = {{0, 0}, {16000, 1000000}, {32000, 0}};
    dc.Polyline(p, 3); // a spike far above the plot is cut at its edge
    EXPECT_EQ(px(0, 50), kBlack);
}

// Without the fixture, the driver's lifetime can be ended and begun again around the same window.
TEST(GdiLog, KeptOnlyWhileADriverExists) {
    auto drv = std::make_unique<AfxDriver>();
    CWnd w;
    ASSERT_TRUE(w.Create(nullptr, "log", WS_OVERLAPPEDWINDOW, CRect(0, 0, 50, 50), nullptr, 0));
    drv.reset();
    {
        CClientDC dc(&w);
        dc.MoveTo(0, 0);
        dc.LineTo(10, 10);
    }
    // With no driver, drawing still reaches the image, but no entry is logged. With a driver
    // again, LineTo adds one entry and MoveTo none.
    EXPECT_TRUE(AfxDrawLog(w.m_hWnd).empty());
    EXPECT_NE(AfxPixel(w.m_hWnd, 5, 5), 0u);
    drv = std::make_unique<AfxDriver>();
    {
        CClientDC dc(&w);
        dc.MoveTo(0, 0);
        dc.LineTo(10, 10);
    }
    EXPECT_EQ(AfxDrawLog(w.m_hWnd).size(), 1u);
    w.DestroyWindow();
}

// Single characters are measured once per font: whatever changes the font of the moment
// (another font, the same font object made again, a new mapping) must be measured anew,
// exactly as a context that never measured anything would.
TEST_F(Gdi, ASingleCharacterIsMeasuredWithTheFontOfTheMoment) {
    CFont small, big;
    const LOGFONT smallLf = logFont(12), bigLf = logFont(40), remadeLf = logFont(26);
    ASSERT_TRUE(small.CreateFontIndirect(&smallLf));
    ASSERT_TRUE(big.CreateFontIndirect(&bigLf));
    // The reference: a new context that has never measured anything, given the same font and
    // mapping.
    const auto fresh = [this](CFont *f, bool mapped, const char *c) {
        CClientDC dc(&wnd);
        if (mapped) plotMapping(dc, width, height);
        CFont *old = dc.SelectObject(f);
        const CSize s = dc.GetTextExtent(c, 1);
        dc.SelectObject(old);
        return s;
    };
    CClientDC dc(&wnd);
    CFont *old = dc.SelectObject(&small);
    struct Step {
        const char *name;
        std::function<void()> change;
        CFont *font;
        bool mapped;
    };
    const Step steps[] = {
        {"first font", [] {}, &small, false},
        {"larger font", [&] { dc.SelectObject(&big); }, &big, false},
        {"first font again", [&] { dc.SelectObject(&small); }, &small, false},
        {"same object made again",
         [&] {
             dc.SelectObject(&big);
             small.DeleteObject();
             small.CreateFontIndirect(&remadeLf);
             dc.SelectObject(&small);
         },
         &small, false},
        {"new mapping", [&] { plotMapping(dc, width, height); }, &small, true},
    };
    // Starts at -1 so that the first step passes. The unmapped fonts go 12, 40, 12, 26, and each
    // differs from the one before.
    int lastSpace = -1;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        s.change();
        // The second space, measured after "W", must match the fresh measurement too.
        for (const char *c : {" ", "W", " "}) {
            const CSize got = dc.GetTextExtent(c, 1), want = fresh(s.font, s.mapped, c);
            EXPECT_EQ(got.cx, want.cx) << '"' << c << '"';
            EXPECT_EQ(got.cy, want.cy) << '"' << c << '"';
        }
        const int space = dc.GetTextExtent(" ", 1).cx;
        // The mapped step is left out of the width change check, and lastSpace keeps the previous
        // unmapped width.
        if (s.mapped) continue;
        EXPECT_NE(space, lastSpace); // each step really changed the width
        lastSpace = space;
    }
    dc.SelectObject(old);
}

// The toolkit's own drawing of one line of text in its rectangle, with the background
// box an opaque context fills: what a context's DrawText must leave, pixel for pixel,
// and the height of the box it returns.
QImage toolkitLine(int w, int h, const QFont &font, const char *text, const QRect &rect, UINT format, bool opaque,
                   int *boxHeight) {
    const QString q = QString::fromLatin1(text);
    // The same flag translation as in SingleLinesLandWhereTheToolkitDrawsThem. boxHeight must
    // point somewhere; it receives the bounding box height whether or not the background is
    // filled.
    int flags = Qt::TextSingleLine | ((format & DT_RIGHT) != 0    ? Qt::AlignRight
                                      : (format & DT_CENTER) != 0 ? Qt::AlignHCenter
                                                                  : Qt::AlignLeft);
    flags |= (format & DT_VCENTER) != 0 ? Qt::AlignVCenter : (format & DT_BOTTOM) != 0 ? Qt::AlignBottom : Qt::AlignTop;
    if ((format & DT_NOPREFIX) == 0) flags |= Qt::TextShowMnemonic;
    if ((format & DT_NOCLIP) != 0) flags |= Qt::TextDontClip;
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setFont(font);
    const QRect box = QFontMetrics(font).boundingRect(rect, flags, q);
    *boxHeight = box.height();
    // The background is cut to the rectangle unless DT_NOCLIP is set, as an opaque context does.
    if (opaque) p.fillRect((format & DT_NOCLIP) != 0 ? box : box & rect, QColor(0, 0, 255));
    p.setPen(Qt::black);
    p.drawText(rect, flags, q);
    return image;
}

// Numbers are drawn from glyphs a context learns once per font. One context draws a
// sequence in which the text, the font or the rectangle changes alone, and each drawing
// must be the toolkit's own drawing of that text in that font at that place: a glyph,
// an advance, an overhang or a font kept from the step before shows as pixels astray.
TEST_F(Gdi, NumbersFollowTheirTextFontAndRectangle) {
    // A 240 x 100 client makes room for the wide rectangle: x 5 to 224.
    make(240, 100);
    LOGFONT lfs[] = {logFont(-11), logFont(-11, FW_BOLD), logFont(-23), logFont(-16, FW_NORMAL, "Courier New"),
                     logFont(-13), logFont(-40, FW_BOLD)};
    // Fonts 4 and 5 are italic, so their last glyph can reach past its advance.
    lfs[4].lfItalic = 1;
    lfs[5].lfItalic = 1;
    constexpr size_t kFonts = sizeof lfs / sizeof lfs[0];
    CFont fonts[kFonts];
    QFont qfonts[kFonts];
    // A window set to a font holds the toolkit's font for it.
    CWnd probe;
    ASSERT_TRUE(probe.Create(nullptr, "probe", WS_CHILD, CRect(0, 0, 10, 10), &wnd, 11));
    for (size_t i = 0; i < kFonts; ++i) {
        ASSERT_TRUE(fonts[i].CreateFontIndirect(&lfs[i]));
        probe.SetFont(&fonts[i]);
        // After SetFont the probe widget holds the toolkit font for lfs[i]; a copy is kept for
        // drawing the expected image.
        qfonts[i] = static_cast<QWidget *>(probe.GetWidget())->font();
    }
    const QRect cell(60, 10, 90, 18), wide(5, 40, 220, 50), tight(20, 30, 41, 12);
    const UINT cellFormat = DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS;
    const struct {
        const char *change;
        const char *text;
        size_t font;
        QRect rect;
        UINT format;
        bool opaque;
    } steps[] = {
        {"first", "  12.3456", 0, cell, cellFormat | DT_RIGHT, true},
        {"text", "  12.3457", 0, cell, cellFormat | DT_RIGHT, true},
        {"font", "  12.3457", 1, cell, cellFormat | DT_RIGHT, true},
        {"rectangle", "  12.3457", 1, wide, cellFormat | DT_RIGHT, true},
        {"larger font", "  12.3457", 2, wide, cellFormat | DT_RIGHT, true},
        {"fixed font", "- - - - - -", 3, wide, DT_CENTER | DT_VCENTER, true},
        {"italic", "-1.2345e+07", 4, wide, cellFormat | DT_LEFT, true},
        {"overhang of the last glyph only", "17", 4, cell, cellFormat | DT_RIGHT, true},
        {"no overhang after it", "71", 4, cell, cellFormat | DT_RIGHT, true},
        {"large bold italic", "++++++", 5, wide, DT_CENTER | DT_BOTTOM, false},
        {"clipped to its rectangle", "-10.0000 : 10.0000", 2, tight, DT_LEFT | DT_VCENTER, true},
        {"not clipped", "-10.0000 : 10.0000", 2, tight, DT_LEFT | DT_VCENTER | DT_NOCLIP, true},
        {"centred on a half pixel", "3.5", 0, QRect(10, 10, 30, 17), DT_CENTER | DT_VCENTER, true},
        {"a word among numbers", "1.5 volts", 0, cell, cellFormat | DT_RIGHT, true},
        {"back to a number", "  99.0000", 0, cell, cellFormat | DT_RIGHT, true},
    };
    // One context draws every step, so anything it learned from one step's font or text is still
    // there at the next.
    CClientDC dc(&wnd);
    CFont *old = dc.SelectObject(&fonts[0]);
    dc.SetBkColor(RGB(0, 0, 255));
    dc.SetTextColor(RGB(0, 0, 0));
    for (const auto &s : steps) {
        SCOPED_TRACE(s.change);
        const CRect all(0, 0, width, height);
        // The white fill clears the previous step's drawing through the same context before the
        // font changes.
        dc.FillSolidRect(&all, RGB(255, 255, 255));
        dc.SelectObject(&fonts[s.font]);
        dc.SetBkMode(s.opaque ? OPAQUE : TRANSPARENT);
        // As before, QRect's inclusive right() and bottom() become exclusive edges by adding 1.
        RECT r{s.rect.left(), s.rect.top(), s.rect.right() + 1, s.rect.bottom() + 1};
        const int h = dc.DrawText(s.text, -1, &r, s.format | DT_SINGLELINE);
        int boxHeight = 0;
        const QImage expected = toolkitLine(width, height, qfonts[s.font], s.text, s.rect, s.format, s.opaque, &boxHeight);
        // The returned height must equal the toolkit's bounding box height, and every pixel must
        // match its drawing.
        EXPECT_EQ(h, boxHeight);
        int differ = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                differ += px(x, y) != expected.pixel(x, y) ? 1 : 0;
        EXPECT_EQ(differ, 0);
    }
    dc.SelectObject(old);
}

} // namespace
