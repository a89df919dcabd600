// Draws the program's two pictures into the folder given: about_815.png (the about box,
// 64 x 64) and banner_816.png (the start-up window, 344 x 72). The PNG files beside this
// program are its output, committed so that a build needs no drawing; run it again
// (QT_QPA_PLATFORM=offscreen qemms_drawpictures desktop/res) after changing a picture.
// It draws with the window layer's device contexts, as the program's windows do.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "mfc/afxwin.h"

namespace {

const COLORREF kNavy = RGB(0x1f, 0x3a, 0x5f);
const COLORREF kBlue = RGB(0x32, 0x64, 0x96);
const COLORREF kAmber = RGB(0xf5, 0xb7, 0x00);
const COLORREF kPale = RGB(0xd6, 0xe4, 0xf2);

COLORREF Mix(COLORREF from, COLORREF to, double t) {
    const auto part = [t](int a, int b) { return static_cast<int>(lround(a + (b - a) * t)); };
    return RGB(part(GetRValue(from), GetRValue(to)), part(GetGValue(from), GetGValue(to)),
               part(GetBValue(from), GetBValue(to)));
}

// A gradient as the desktop's drawing makes one: a solid run per row or column.
void Gradient(CDC &dc, const CRect &r, COLORREF from, COLORREF to, bool across) {
    const int steps = across ? r.Width() : r.Height();
    for (int i = 0; i < steps; ++i) {
        const COLORREF c = Mix(from, to, steps > 1 ? static_cast<double>(i) / (steps - 1) : 0.0);
        if (across)
            dc.FillSolidRect(r.left + i, r.top, 1, r.Height(), c);
        else
            dc.FillSolidRect(r.left, r.top + i, r.Width(), 1, c);
    }
}

void Text(CDC &dc, const char *text, CRect r, int pixels, int weight, COLORREF color, UINT align) {
    CFont font;
    // A negative height is the character's own height in pixels.
    font.CreateFont(-pixels, 0, 0, 0, weight, 0, 0, 0, 0, 0, 0, 0, 0, "DejaVu Sans");
    CFont *old = dc.SelectObject(&font);
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(color);
    dc.DrawText(text, static_cast<int>(strlen(text)), &r, align | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    dc.SelectObject(old);
}

// The emblem: a signal trace over a grid on a framed tile, the program's name under it.
void Emblem(CDC &dc, const CRect &r) {
    Gradient(dc, r, kBlue, kNavy, false);
    CPen frame(PS_SOLID, 1, Mix(kNavy, RGB(0, 0, 0), 0.3));
    CPen *oldPen = dc.SelectObject(&frame);
    dc.SelectStockObject(NULL_BRUSH);
    dc.Rectangle(&r);

    // The grid and the trace keep to the upper part; the name sits below.
    const CRect plot(r.left + 7, r.top + 7, r.right - 7, r.top + 7 + r.Height() / 2);
    CPen grid(PS_SOLID, 1, Mix(kBlue, RGB(255, 255, 255), 0.22));
    dc.SelectObject(&grid);
    for (int i = 0; i <= 4; ++i) {
        const int x = plot.left + (plot.Width() - 1) * i / 4;
        dc.MoveTo(x, plot.top);
        dc.LineTo(x, plot.bottom);
    }
    for (int i = 0; i <= 2; ++i) {
        const int y = plot.top + (plot.Height() - 1) * i / 2;
        dc.MoveTo(plot.left, y);
        dc.LineTo(plot.right, y);
    }
    const int steps = 64;
    POINT trace[steps + 1];
    const double middle = plot.top + plot.Height() / 2.0;
    for (int i = 0; i <= steps; ++i) {
        const double t = static_cast<double>(i) / steps;
        trace[i].x = static_cast<LONG>(lround(plot.left + (plot.Width() - 1) * t));
        trace[i].y = static_cast<LONG>(lround(middle - plot.Height() * 0.42 * sin(t * 3.0 * M_PI)));
    }
    CPen line(PS_SOLID, 2, kAmber);
    dc.SelectObject(&line);
    dc.Polyline(trace, steps + 1);
    dc.SelectObject(oldPen);

    Text(dc, "Qem", CRect(r.left, plot.bottom + 2, r.right, r.bottom - 2), r.Height() / 4, FW_BOLD,
         RGB(255, 255, 255), DT_CENTER);
}

void About(CDC &dc) { Emblem(dc, CRect(0, 0, 64, 64)); }

void Banner(CDC &dc) {
    const CRect all(0, 0, 344, 72);
    Gradient(dc, all, kNavy, kBlue, true);
    dc.FillSolidRect(0, all.bottom - 3, all.Width(), 3, kAmber);
    Emblem(dc, CRect(6, 4, 66, 64));
    Text(dc, "Qem", CRect(82, 6, 332, 42), 30, FW_BOLD, RGB(255, 255, 255), DT_LEFT);
    Text(dc, "Test setup for Vesk data acquisition", CRect(82, 40, 332, 62), 14, FW_NORMAL, kPale, DT_LEFT);
}

bool Draw(void (*draw)(CDC &), int width, int height, const std::string &path) {
    CDC dc;
    CBitmap picture;
    if (!dc.CreateCompatibleDC(nullptr) || !picture.CreateCompatibleBitmap(&dc, width, height)) return false;
    CBitmap *old = dc.SelectObject(&picture);
    draw(dc);
    const bool saved = picture.SaveAsPng(path.c_str()) != FALSE;
    dc.SelectObject(old);
    return saved;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    if (!AfxWinInit(argc, argv)) {
        fprintf(stderr, "%s: the window layer did not start\n", argv[0]);
        return 1;
    }
    const std::string dir = argv[1];
    const bool ok = Draw(About, 64, 64, dir + "/about_815.png") && Draw(Banner, 344, 72, dir + "/banner_816.png");
    if (!ok) {
        fprintf(stderr, "%s: cannot write the pictures into %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
