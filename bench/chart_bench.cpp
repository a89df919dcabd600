// A full redraw of a 16-trace chart (background, frame, grid and traces with their pens,
// in plot units mapped onto the frame), once through the window layer's device contexts
// (memory context, plot mapping, polylines, copy to the window) and once with a plain
// painter doing the same drawing: the same traces, pens and clip, checked pixel against
// pixel before any time is taken. plain time / context time is what the layer gains or
// costs for the same picture.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mfc/afxwin.h"

namespace {

constexpr int kWidth = 640, kHeight = 400, kTraces = 16, kPoints = 1000;
constexpr COLORREF kTraceColours[8] = {RGB(0, 0, 255),   RGB(0, 160, 0), RGB(0, 160, 160), RGB(200, 0, 0),
                                       RGB(160, 0, 160), RGB(160, 160, 0), RGB(0, 0, 0),   RGB(255, 128, 0)};

// Samples in plot units: x 0..31968 (the frame's width from its left edge), y -16000..16000.
const std::vector<std::vector<POINT>> &traces() {
    static const std::vector<std::vector<POINT>> all = [] {
        std::vector<std::vector<POINT>> t(kTraces, std::vector<POINT>(kPoints));
        for (int k = 0; k < kTraces; ++k)
            for (int i = 0; i < kPoints; ++i) {
                const double v = std::sin(i * (0.01 + k * 0.003) + k) * (15000 - k * 600) + ((i * 7919 + k * 31) % 401 - 200);
                t[k][i] = POINT{i * 32000 / kPoints, static_cast<LONG>(v)};
            }
        return t;
    }();
    return all;
}

CWnd &window() {
    static CWnd *w = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static char name[] = "chart_bench";
        static char *argv[] = {name, nullptr};
        AfxWinInit(1, argv);
        auto *wnd = new CWnd;
        wnd->Create(nullptr, "chart", WS_OVERLAPPEDWINDOW, CRect(0, 0, kWidth, kHeight), nullptr, 0);
        return wnd;
    }();
    return *w;
}

// The plot's frame, in pixels; grid and traces are clipped to it.
struct Layout {
    QRect frame{kWidth * 15 / 100, kHeight / 100, kWidth * 84 / 100, kHeight * 84 / 100};
};

void plotMapping(CDC &dc, const QRect &r) {
    dc.SetMapMode(MM_ANISOTROPIC);
    dc.SetWindowExt(32000, -32000);
    dc.SetWindowOrg(0, 16000);
    dc.SetViewportExt(r.width(), r.height());
    dc.SetViewportOrg(r.left(), r.top());
}

// `only`: that trace alone without the grid (for the check), else the whole chart.
void drawThroughContexts(CDC &windowDc, int only = -1) {
    const Layout g;
    CDC mem;
    mem.CreateCompatibleDC(&windowDc);
    CBitmap bmp;
    bmp.CreateCompatibleBitmap(&windowDc, kWidth, kHeight);
    CBitmap *oldBmp = mem.SelectObject(&bmp);
    mem.FillSolidRect(0, 0, kWidth, kHeight, RGB(192, 192, 192));
    mem.SetBkMode(TRANSPARENT);

    // The frame, then the grid and the traces in plot units.
    mem.SetMapMode(MM_TEXT);
    mem.SetViewportOrg(0, 0);
    mem.SetWindowOrg(0, 0);
    CBrush back(RGB(0, 0, 0));
    CPen frame(PS_SOLID, 1, RGB(0, 0, 0));
    CBrush *oldBrush = mem.SelectObject(&back);
    CPen *oldPen = mem.SelectObject(&frame);
    mem.Rectangle(g.frame.left(), g.frame.top(), g.frame.left() + g.frame.width(), g.frame.top() + g.frame.height());
    mem.IntersectClipRect(g.frame.left(), g.frame.top(), g.frame.left() + g.frame.width(), g.frame.top() + g.frame.height());
    plotMapping(mem, g.frame);
    CPen grid(PS_SOLID, 0, RGB(96, 96, 96));
    mem.SelectObject(&grid);
    for (int k = 1; k <= 9 && only < 0; ++k) {
        mem.MoveTo(k * 3200, 16000);
        mem.LineTo(k * 3200, -16000);
        mem.MoveTo(0, (k - 5) * 3200);
        mem.LineTo(32000, (k - 5) * 3200);
    }
    for (int k = 0; k < kTraces; ++k) {
        if (only >= 0 && k != only)
            continue;
        CPen pen(PS_SOLID, 0, kTraceColours[k % 8]);
        mem.SelectObject(&pen);
        mem.Polyline(traces()[k].data(), kPoints);
        mem.SelectObject(&grid);
    }
    mem.SelectObject(oldPen);
    mem.SelectObject(oldBrush);

    mem.SetMapMode(MM_TEXT);
    mem.SetViewportOrg(0, 0);
    mem.SetWindowOrg(0, 0);
    windowDc.BitBlt(0, 0, kWidth, kHeight, &mem, 0, 0, SRCCOPY);
    mem.SelectObject(oldBmp);
}

// The same chart with a painter: the points mapped by hand, as a chart would do.
struct Mapping {
    double sx, sy, ox, oy;
    explicit Mapping(const QRect &r)
        : sx(r.width() / 32000.0), sy(-r.height() / 32000.0), ox(r.left()), oy(r.top() + 16000.0 * r.height() / 32000.0) {}
    QPoint operator()(long x, long y) const {
        return QPoint(static_cast<int>(std::floor(x * sx + ox + 0.5)), static_cast<int>(std::floor(y * sy + oy + 0.5)));
    }
};

void drawWithPainter(QImage &target, int only = -1) {
    const Layout g;
    QImage img(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&img);
        p.fillRect(img.rect(), QColor(192, 192, 192));
        p.fillRect(g.frame, Qt::black);
        p.setClipRect(g.frame);
        const Mapping map(g.frame);
        QPen grid(QColor(96, 96, 96));
        grid.setWidth(0);
        p.setPen(grid);
        for (int k = 1; k <= 9 && only < 0; ++k) {
            p.drawLine(map(k * 3200, 16000), map(k * 3200, -16000));
            p.drawLine(map(0, (k - 5) * 3200), map(32000, (k - 5) * 3200));
        }
        std::vector<QPoint> pts(kPoints);
        for (int k = 0; k < kTraces; ++k) {
            if (only >= 0 && k != only)
                continue;
            const COLORREF c = kTraceColours[k % 8];
            QPen pen(QColor(GetRValue(c), GetGValue(c), GetBValue(c)));
            pen.setWidth(0);
            p.setPen(pen);
            const auto &t = traces()[k];
            for (int i = 0; i < kPoints; ++i)
                pts[i] = map(t[i].x, t[i].y);
            p.drawPolyline(pts.data(), kPoints);
        }
    }
    QPainter w(&target);
    w.setCompositionMode(QPainter::CompositionMode_Source);
    w.drawImage(0, 0, img);
}

// One picture of each way, as RGB; outside it, a colour no pixel has.
constexpr COLORREF kNoPixel = 0xFFFFFFFFu;
struct Picture {
    std::vector<COLORREF> px = std::vector<COLORREF>(static_cast<size_t>(kWidth) * kHeight);
    COLORREF at(int x, int y) const {
        return x < 0 || y < 0 || x >= kWidth || y >= kHeight ? kNoPixel : px[static_cast<size_t>(y) * kWidth + x];
    }
    // Pixels that are neither the face nor the frame's black.
    int inked() const {
        int n = 0;
        for (COLORREF c : px)
            n += c != RGB(192, 192, 192) && c != RGB(0, 0, 0);
        return n;
    }
};

// Inked pixels of a with no pixel of their colour in b at most one pixel away: two ways of
// stepping a thin line may part by a pixel where a step is a tie, never more.
int strays(const Picture &a, const Picture &b) {
    int n = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const COLORREF c = a.at(x, y);
            if (c == RGB(192, 192, 192) || c == RGB(0, 0, 0))
                continue;
            bool near = false;
            for (int dy = -1; dy <= 1 && !near; ++dy)
                for (int dx = -1; dx <= 1 && !near; ++dx)
                    near = b.at(x + dx, y + dy) == c;
            n += near ? 0 : 1;
        }
    return n;
}

Picture ofLayer(int only) {
    CClientDC dc(&window());
    drawThroughContexts(dc, only);
    Picture p;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            p.px[static_cast<size_t>(y) * kWidth + x] = dc.GetPixel(x, y);
    return p;
}

Picture ofPainter(int only) {
    QImage target(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    drawWithPainter(target, only);
    Picture p;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const QRgb c = target.pixel(x, y);
            p.px[static_cast<size_t>(y) * kWidth + x] = RGB(qRed(c), qGreen(c), qBlue(c));
        }
    return p;
}

// The two ways draw the same picture, or the program ends before any figure: each trace
// on its own, every pixel of either near one of its colour in the other (a later trace or
// grid line covers an earlier one's pixels wherever they cross, so the whole chart is
// compared by its face and its ink).
int checkedPictures() {
    static const int inked = [] {
        int worst = 0;
        for (int k = 0; k < kTraces; ++k) {
            const Picture a = ofLayer(k), b = ofPainter(k);
            worst = std::max({worst, strays(a, b), strays(b, a)});
        }
        const Picture a = ofLayer(-1), b = ofPainter(-1);
        int face = 0, same = 0;
        for (size_t i = 0; i < a.px.size(); ++i) {
            same += a.px[i] == b.px[i];
            face += (a.px[i] == RGB(192, 192, 192)) != (b.px[i] == RGB(192, 192, 192));
        }
        std::fprintf(stderr,
                     "chart pictures: %d of %d pixels the same; inked %d by the layer, %d by the painter; a trace's "
                     "pixels at most %d without a pixel of their colour one pixel away; face differing at %d\n",
                     same, kWidth * kHeight, a.inked(), b.inked(), worst, face);
        if (worst != 0 || face != 0 || std::abs(a.inked() - b.inked()) * 100 > a.inked()) {
            std::fprintf(stderr, "the two ways no longer draw the same chart\n");
            std::exit(1);
        }
        return a.inked();
    }();
    return inked;
}

void BM_ChartThroughDeviceContexts(benchmark::State &state) {
    CWnd &wnd = window();
    state.counters["inked"] = checkedPictures();
    for (auto _ : state) {
        CClientDC dc(&wnd);
        drawThroughContexts(dc);
        benchmark::DoNotOptimize(dc.GetPixel(kWidth / 2, kHeight / 2));
    }
}
BENCHMARK(BM_ChartThroughDeviceContexts)->Unit(benchmark::kMillisecond);

void BM_ChartWithPlainPainter(benchmark::State &state) {
    checkedPictures(); // the same application, and the same picture
    QImage target(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        drawWithPainter(target);
        benchmark::DoNotOptimize(target.pixel(kWidth / 2, kHeight / 2));
    }
}
BENCHMARK(BM_ChartWithPlainPainter)->Unit(benchmark::kMillisecond);

} // namespace
