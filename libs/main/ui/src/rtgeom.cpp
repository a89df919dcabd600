#include "rtgeom.h"

#include <math.h>

#include "qemutlui.h"

namespace rtdisp {

namespace {

// Where a value lies across the full scale, 0 to 1; limited before any pixel is worked
// out, so that readings far outside the scale (or a scale of no width) stay in the bar.
double across(float v, float fsMin, float fsMax) {
    const double span = static_cast<double>(fsMax) - fsMin;
    const double x = span != 0.0 ? (static_cast<double>(v) - fsMin) / span : 0.0;
    return x > 0.0 ? (x < 1.0 ? x : 1.0) : 0.0; // a NaN lands at 0
}

} // namespace

int BarMargin(int H) { return static_cast<int>(floor(0.3 * H + 0.5)); }

BarShapes BarRects(int W, int H, float fsMin, float fsMax, float resetMin, float resetMax, float min, float max) {
    BarShapes s{};
    const int F = BarMargin(H);
    s.band.left = static_cast<LONG>(floor(across(resetMin, fsMin, fsMax) * W + 0.5));
    s.band.right = static_cast<LONG>(floor(across(resetMax, fsMin, fsMax) * W + 0.5)) + 1;
    s.band.top = F;
    s.band.bottom = H - F + 1;
    s.bar.left = static_cast<LONG>(across(min, fsMin, fsMax) * W);
    s.bar.right = static_cast<LONG>(across(max, fsMin, fsMax) * W) + 1;
    s.bar.top = 0;
    s.bar.bottom = H + 1;
    s.marker = s.bar.right - s.bar.left < 6;
    if (s.marker) {
        const LONG c = (s.bar.left + s.bar.right) / 2;
        s.triangle[0] = POINT{c + 3, 0};
        s.triangle[1] = POINT{c, F};
        s.triangle[2] = POINT{c - 3, 0};
    }
    return s;
}

BarColours BarColoursOf(int traceCode, int screenCode) {
    BarColours c{};
    c.background = QemScreenColour(screenCode);
    c.bar = QemTraceColour(traceCode);
    c.band = traceCode == TRACE_WHITE ? RGB(128, 128, 128) : c.bar;
    return c;
}

StripColumn StripColumnOf(int H, float fsMin, float fsMax, float min, float max) {
    const double span = static_cast<double>(fsMax) - fsMin;
    auto y = [&](float v) {
        const double t = span != 0.0 ? H * (static_cast<double>(fsMax) - v) / span : 0.0;
        return t > 0.0 ? (t < H ? t : static_cast<double>(H)) : 0.0; // a NaN lands at 0
    };
    return StripColumn{static_cast<int>(floor(y(max) + 0.5)), static_cast<int>(floor(y(min) + 0.5)) + 1};
}

StripDraw StripDrawOf(int mode, bool fullRedraw, int cursor, int W, bool wrapped) {
    StripDraw d{false, false, cursor};
    if (fullRedraw) {
        d.whole = true;
        return d;
    }
    const int half = W / 2;
    switch (mode) {
    case kStripNormal:
        d.whole = cursor == 0;
        d.column = !d.whole;
        break;
    case kStripScroll: d.whole = true; break;
    case kStripMixed:
        d.whole = cursor == 0 || cursor == half;
        d.column = !d.whole;
        d.x = wrapped && cursor < half ? half + cursor : cursor;
        break;
    default: break;
    }
    return d;
}

int StripStartOf(int mode, int cursor, int W, bool wrapped) {
    if (!wrapped)
        return 0;
    if (mode == kStripScroll)
        return cursor + 1 < W ? cursor + 1 : 0;
    // The moved half takes the left W / 2 columns, as new columns are drawn from x = W / 2
    // on: an odd strip leaves its middle old column out, or a repaint would shift the new
    // columns one pixel right of where they were drawn.
    if (mode == kStripMixed)
        return cursor < W / 2 ? W - W / 2 : 0;
    return 0;
}

int StripGridX(int W, int k) { return static_cast<int>(floor(k * W / 10.0 + 0.5)); }
int StripGridY(int H, int n, int k) { return static_cast<int>(floor(static_cast<double>(k) * H / n + 0.5)); }

} // namespace rtdisp
