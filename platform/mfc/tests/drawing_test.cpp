// Drawing: the retained image, recorded operations, mapping modes, fonts and copies.
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include <QImage>

#include "mfc/afxtest.h"

namespace {

class Drawing : public afxtest::DriverTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(wnd.Create(nullptr, "plot", WS_OVERLAPPEDWINDOW, CRect(0, 0, 200, 100), nullptr, 0));
    }
    // Packs an opaque pixel word the way AfxPixel and QImage::pixel return it: alpha 0xFF on top,
    // then red, green and blue, so rgb(255, 0, 0) is 0xFF0000FF00… that is, 0xFFFF0000. The draw
    // log and GetPixel hold COLORREF values made by RGB instead, which keeps red in the low byte,
    // so the two kinds of value are never compared with each other.
    static uint32_t rgb(int r, int g, int b) { return 0xFF000000u | (r << 16) | (g << 8) | b; }
    CWnd wnd;
};

// A fresh window image reads 0 wherever nothing was drawn, which is what the excluded right edge
// shows.
TEST_F(Drawing, ShapesLandInTheImageAndTheLog) {
    CClientDC dc(&wnd);
    CBrush blue(RGB(0, 0, 255));
    CPen red(PS_SOLID, 1, RGB(255, 0, 0));
    // SelectObject hands back what was selected before, so the context can be put back as it was
    // once the shapes are drawn.
    CBrush *oldBrush = dc.SelectObject(&blue);
    CPen *oldPen = dc.SelectObject(&red);
    dc.Rectangle(10, 10, 50, 30);
    dc.MoveTo(0, 90);
    dc.LineTo(199, 90);
    CRect fill(100, 10, 120, 20);
    dc.FillSolidRect(&fill, RGB(0, 255, 0));
    dc.SelectObject(oldBrush);
    dc.SelectObject(oldPen);

    const auto &log = AfxDrawLog(wnd.m_hWnd);
    // Only Rectangle, LineTo and FillSolidRect make entries; selecting objects and MoveTo add
    // nothing, so three entries are expected.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].kind, AfxDrawOp::Rectangle);
    EXPECT_EQ(log[0].brush, RGB(0, 0, 255));
    EXPECT_EQ(log[0].pen, RGB(255, 0, 0));
    EXPECT_EQ(log[0].rect.left, 10);
    EXPECT_EQ(log[0].rect.right, 50);
    EXPECT_EQ(log[1].kind, AfxDrawOp::Line);
    EXPECT_EQ(log[2].kind, AfxDrawOp::Fill);
    // (30, 20) lies inside the rectangle and shows the brush. (10, 10) is its top left corner,
    // drawn by the pen. x = 50 is the exclusive right edge, so it keeps the untouched value 0.
    EXPECT_EQ(AfxPixel(wnd.m_hWnd, 30, 20), rgb(0, 0, 255));
    EXPECT_EQ(AfxPixel(wnd.m_hWnd, 10, 10), rgb(255, 0, 0)); // the outline
    EXPECT_EQ(AfxPixel(wnd.m_hWnd, 50, 20), 0u);              // right edge excluded
    // The line from (0, 90) to (199, 90) passes through x = 100; its last pixel, x = 199, is the
    // one it leaves out.
    EXPECT_EQ(AfxPixel(wnd.m_hWnd, 100, 90), rgb(255, 0, 0));
    EXPECT_EQ(AfxPixel(wnd.m_hWnd, 110, 15), rgb(0, 255, 0));
}

TEST_F(Drawing, AnisotropicMappingScalesLogicalUnits) {
    CClientDC dc(&wnd);
    dc.SetMapMode(MM_ANISOTROPIC);
    dc.SetWindowExt(1000, -1000); // y grows upwards, as plots draw
    dc.SetViewportExt(200, 100);
    // Device x = (lx - 0) * 200 / 1000 and device y = (ly - 1000) * 100 / -1000. Logical y = 1000
    // therefore lands on the top row and logical y = 0 on the bottom.
    dc.SetWindowOrg(0, 1000);
    dc.SetViewportOrg(0, 0);
    // (500, 500) gives x = 500 * 0.2 = 100 and y = (500 - 1000) * -0.1 = 50. (1000, 0) gives x =
    // 200 and y = 100, the far corner of the 200 x 100 client.
    POINT p[2] = {{500, 500}, {1000, 0}};
    dc.LPtoDP(p, 2);
    EXPECT_EQ(p[0].x, 100);
    EXPECT_EQ(p[0].y, 50);
    EXPECT_EQ(p[1].x, 200);
    EXPECT_EQ(p[1].y, 100);
    CBrush b(RGB(0, 0, 0));
    dc.SelectObject(&b);
    dc.Rectangle(0, 1000, 500, 500);
    // The logged rectangle is in device units. Logical (0, 1000, 500, 500) maps to (0, 0, 100,
    // 50); the checks allow one pixel either way for rounding.
    const auto &op = AfxDrawLog(wnd.m_hWnd).back();
    EXPECT_EQ(op.rect.left, 0);
    EXPECT_EQ(op.rect.top, 0);
    EXPECT_NEAR(op.rect.right, 100, 1);
    EXPECT_NEAR(op.rect.bottom, 50, 1);
}

TEST_F(Drawing, TextIsMeasuredDrawnAndTurnedByEscapement) {
    CClientDC dc(&wnd);
    LOGFONT lf{};
    lf.lfHeight = 20;
    std::strcpy(lf.lfFaceName, "DejaVu Sans");
    CFont big;
    ASSERT_TRUE(big.CreateFontIndirect(&lf));
    // Measured with the context's default font, before the 20-unit font is selected, so it serves
    // as the smaller reference.
    const CSize small = dc.GetTextExtent("Wide", 4);
    dc.SelectObject(&big);
    const CSize large = dc.GetTextExtent("Wide", 4);
    EXPECT_GT(large.cx, small.cx);
    EXPECT_GT(large.cy, small.cy);
    dc.SetTextColor(RGB(0, 0, 0));
    // A transparent background inks only the glyphs, which is what the pixel count below depends
    // on.
    dc.SetBkMode(TRANSPARENT);
    dc.TextOut(5, 5, "Wide", 4);
    EXPECT_EQ(AfxDrawLog(wnd.m_hWnd).back().str, "Wide");

    // Turned a quarter: the text runs upwards from its origin.
    lf.lfEscapement = 900;
    // lfEscapement is in tenths of a degree, so 900 turns the baseline by 90 degrees.
    CFont turned;
    turned.CreateFontIndirect(&lf);
    dc.SelectObject(&turned);
    dc.TextOut(150, 95, "Up", 2);
    // Counts inked pixels in the band x 150..174, y 40..94, just above the origin (150, 95).
    // "Wide" was drawn near (5, 5) and cannot reach this band, so any ink found here comes from
    // the turned text.
    int above = 0;
    for (int y = 40; y < 95; ++y)
        for (int x = 150; x < 175; ++x)
            above += AfxPixel(wnd.m_hWnd, x, y) != 0 ? 1 : 0;
    EXPECT_GT(above, 0);
}

TEST_F(Drawing, MemoryContextsCopyIntoWindows) {
    CClientDC dc(&wnd);
    CDC mem;
    ASSERT_TRUE(mem.CreateCompatibleDC(&dc));
    CBitmap bmp;
    ASSERT_TRUE(bmp.CreateCompatibleBitmap(&dc, 20, 20));
    mem.SelectObject(&bmp);
    CRect all(0, 0, 20, 20);
    mem.FillSolidRect(&all, RGB(255, 255, 0));
    // Filling the memory context writes into the selected bitmap, not into the window, so the
    // window's log stays empty until the copy.
    EXPECT_TRUE(AfxDrawLog(wnd.m_hWnd).empty());
    // Copies the 20 x 20 block from (0, 0) of the memory context to (60, 60) of the window; (70,
    // 70) lies in the middle of the copied block.
    dc.BitBlt(60, 60, 20, 20, &mem, 0, 0, SRCCOPY);
    EXPECT_EQ(AfxDrawLog(wnd.m_hWnd).back().kind, AfxDrawOp::Blt);
    EXPECT_EQ(AfxPixel(wnd.m_hWnd, 70, 70), rgb(255, 255, 0));
    // GetPixel on a context returns a COLORREF, so it is compared with RGB rather than with rgb.
    EXPECT_EQ(mem.GetPixel(5, 5), RGB(255, 255, 0));
}

// The picture generator keeps what it drew as PNG files: the pixels must come back as
// drawn, also while the bitmap is still selected into the context that drew them; a
// bitmap tells its size without the toolkit.
TEST_F(Drawing, BitmapsTellTheirSizeAndAreSavedAsPngFiles) {
    CClientDC dc(&wnd);
    CDC mem;
    ASSERT_TRUE(mem.CreateCompatibleDC(&dc));
    CBitmap bmp;
    ASSERT_TRUE(bmp.CreateCompatibleBitmap(&dc, 12, 7));
    mem.SelectObject(&bmp);
    // The whole 12 x 7 bitmap turns blue; the red line below then crosses row 3 from x 0 to 11.
    mem.FillSolidRect(0, 0, 12, 7, RGB(0, 0, 255));
    CPen red(PS_SOLID, 1, RGB(255, 0, 0));
    CPen *old = mem.SelectObject(&red);
    mem.MoveTo(0, 3);
    mem.LineTo(12, 3);
    // The pen is put back before saving, while the bitmap itself stays selected in mem, which is
    // the case the save must handle.
    mem.SelectObject(old);

    // mkdtemp replaces the trailing XXXXXX in place with a unique name and creates that directory.
    // It returns null on failure, so the buffer must be writable.
    char dir[] = "/tmp/afxpngXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/picture.png";
    ASSERT_TRUE(bmp.SaveAsPng(path.c_str()));
    QImage back(QString::fromStdString(path));
    ASSERT_EQ(back.size(), QSize(12, 7));
    // (5, 3) lies on the red row. (5, 0) and (11, 6) are at the top edge and bottom right corner,
    // away from the line, so they keep the blue fill.
    EXPECT_EQ(back.pixel(5, 3), rgb(255, 0, 0));
    EXPECT_EQ(back.pixel(5, 0), rgb(0, 0, 255));
    EXPECT_EQ(back.pixel(11, 6), rgb(0, 0, 255));

    // GetBitmap fills the BITMAP and returns non-zero only for a bitmap that was created.
    BITMAP info{};
    ASSERT_NE(bmp.GetBitmap(&info), 0);
    EXPECT_EQ(CSize(info.bmWidth, info.bmHeight), CSize(12, 7));
    EXPECT_EQ(info.bmBitsPixel, 32);

    // A CBitmap that was never created reports nothing and cannot be saved. A path into a missing
    // folder fails as well, so neither call leaves a file behind.
    CBitmap never;
    EXPECT_EQ(never.GetBitmap(&info), 0);
    EXPECT_FALSE(never.SaveAsPng((std::string(dir) + "/never.png").c_str()));
    EXPECT_FALSE(bmp.SaveAsPng((std::string(dir) + "/no/such/folder.png").c_str()));
    // The file goes first, because rmdir removes only an empty directory.
    std::remove(path.c_str());
    rmdir(dir);
}

TEST(SystemValues, ScreenAndColours) {
    // The offscreen platform is set before the driver exists, so that the application it creates
    // needs no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    AfxDriver drv;
    EXPECT_GT(GetSystemMetrics(SM_CXSCREEN), 0);
    EXPECT_GT(GetSystemMetrics(SM_CYSCREEN), 0);
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
    EXPECT_EQ(GetSysColor(COLOR_BTNTEXT), RGB(0, 0, 0));
    // Numbers print in the C locale once the application exists.
    char text[32];
    std::snprintf(text, sizeof text, "%g", 1.5);
    EXPECT_STREQ(text, "1.5");
}

} // namespace
