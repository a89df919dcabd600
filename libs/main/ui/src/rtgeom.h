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

} // namespace rtdisp
