// What the run-time display's plots draw, worked out apart from the drawing: plain
// functions of the plot's size, the full scale and the readings, so that tables test
// them and the paint code only draws their results.
#pragma once

#include "mfc/afxwin.h"
#include "qem_export.h"

namespace rtdisp {

// A bar chart row in a bitmap of (W + 1) x (H + 1): the hatched band of the extremes
// since the last reset over the middle of the height, the bar of the last poll over the
// full height, and, for a bar narrower than 6 pixels, the triangle marking its centre.
struct BarShapes {
    RECT band;
    RECT bar;
    bool marker;
    POINT triangle[3];
};
// The band margin of a bar H pixels high.
QEM_API int BarMargin(int H);
QEM_API BarShapes BarRects(int W, int H, float fsMin, float fsMax, float resetMin, float resetMax, float min,
                           float max);

// The bar chart's colours of the ini's trace and screen codes.
struct BarColours {
    COLORREF bar, band, background;
};
QEM_API BarColours BarColoursOf(int traceCode, int screenCode);

// ---- strip chart ----

enum StripMode : int { kStripNormal = 1, kStripScroll = 2, kStripMixed = 3 };

// A column of a strip H pixels high for a poll's minimum and maximum: top at the
// maximum, bottom one past the minimum, y running from 0 at the full-scale maximum to H
// at the minimum and limited to 0..H.
struct StripColumn {
    int top, bottom;
};
QEM_API StripColumn StripColumnOf(int H, float fsMin, float fsMax, float min, float max);

// What a tick draws after the cursor moved: the whole strip, or only the newest column
// at x. mode outside 1-3 draws only when a full redraw is pending.
struct StripDraw {
    bool whole;
    bool column;
    int x;
};
QEM_API StripDraw StripDrawOf(int mode, bool fullRedraw, int cursor, int W, bool wrapped);

// The buffer index the whole strip starts drawing from at x = 0; the columns follow in
// buffer order (wrapping at W) up to and including the cursor.
QEM_API int StripStartOf(int mode, int cursor, int W, bool wrapped);

// The grid: 9 vertical lines at tenths of W, n - 1 horizontal ones at n-ths of H.
QEM_API int StripGridX(int W, int k);
QEM_API int StripGridY(int H, int n, int k);

} // namespace rtdisp
