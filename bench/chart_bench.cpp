// A full redraw of a 16-trace chart, once through the window layer's device contexts
// (memory context, plot mapping, fonts, polylines, copy to the window) and once with a
// plain painter on an image doing the same work, so that the two times compare in one
// run: plain time / context time is what the layer costs.
#include <benchmark/benchmark.h>

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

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

// Samples in plot units: x 0..32000, y -16000..16000.
const std::vector<std::vector<POINT>> &traces() {
    static const std::vector<std::vector<POINT>> all = [] {
        std::vector<std::vector<POINT>> t(kTraces, std::vector<POINT>(kPoints));
        for (int k = 0; k < kTraces; ++k)
            for (int i = 0; i < kPoints; ++i) {
                const double v = std::sin(i * (0.01 + k * 0.003) + k) * (15000 - k * 600) + ((i * 7919 + k * 31) % 401 - 200);
                t[k][i] = POINT{(i + 1) * 32000 / kPoints, static_cast<LONG>(v)};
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

// The plot's geometry: the frame and the two axis bands, in pixels.
struct Layout {
    QRect frame{kWidth * 15 / 100, kHeight / 100, kWidth * 84 / 100, kHeight * 84 / 100};
    QRect bottom{kWidth * 15 / 100, kHeight * 85 / 100, kWidth * 84 / 100, kHeight * 15 / 100};
    QRect left{0, kHeight / 100, kWidth * 15 / 100, kHeight * 84 / 100};
};

void plotMapping(CDC &dc, const QRect &r) {
    dc.SetMapMode(MM_ANISOTROPIC);
    dc.SetWindowExt(32000, -32000);
    dc.SetWindowOrg(0, 16000);
    dc.SetViewportExt(r.width(), r.height());
    dc.SetViewportOrg(r.left(), r.top());
}

void drawThroughContexts(CDC &windowDc) {
    const Layout g;
    CDC mem;
    mem.CreateCompatibleDC(&windowDc);
    CBitmap bmp;
    bmp.CreateCompatibleBitmap(&windowDc, kWidth, kHeight);
    CBitmap *oldBmp = mem.SelectObject(&bmp);
    mem.FillSolidRect(0, 0, kWidth, kHeight, RGB(192, 192, 192));
    mem.SetBkMode(TRANSPARENT);

    // Axis texts: the title 1.1 times the height of "H" in the fixed font.
    CFont *oldFont = static_cast<CFont *>(mem.SelectStockObject(SYSTEM_FIXED_FONT));
    plotMapping(mem, g.bottom);
    const int titleHeight = mem.GetTextExtent("H", 1).cy * 11 / 10;
    CFont title;
    title.CreateFont(titleHeight, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    mem.SelectObject(&title);
    CSize ext = mem.GetTextExtent("milliseconds", 12);
    mem.TextOut(16000 - ext.cx / 2, 16000, "milliseconds", 12);
    mem.SelectStockObject(SYSTEM_FIXED_FONT);
    mem.TextOut(0, 16000, "0", 1);
    ext = mem.GetTextExtent("2000", 4);
    mem.TextOut(32000 - ext.cx, 16000, "2000", 4);
    // The left band's title reads downwards, centred, sized in the band's own units.
    plotMapping(mem, g.left);
    mem.SelectStockObject(SYSTEM_FIXED_FONT);
    CFont turned;
    turned.CreateFont(mem.GetTextExtent("H", 1).cy * 11 / 10, 0, -900, -900, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    mem.SelectObject(&turned);
    ext = mem.GetTextExtent("Volts", 5);
    POINT at{g.left.left() + g.left.width() / 8, g.left.center().y() - MulDiv(ext.cx, g.left.width(), 32000) / 2};
    mem.DPtoLP(&at);
    mem.TextOut(at.x, at.y, "Volts", 5);
    mem.SelectStockObject(SYSTEM_FIXED_FONT);
    ext = mem.GetTextExtent("+10.000 ", 8);
    mem.TextOut(32000 - ext.cx, 16000, "+10.000 ", 8);
    mem.TextOut(32000 - ext.cx, -16000 + ext.cy, "-10.000 ", 8);
    mem.SelectObject(oldFont);

    // The frame, then the grid and the traces in plot units.
    mem.SetMapMode(MM_TEXT);
    mem.SetViewportOrg(0, 0);
    mem.SetWindowOrg(0, 0);
    CBrush back(RGB(0, 0, 0));
    CPen frame(PS_SOLID, 1, RGB(0, 0, 0));
    CBrush *oldBrush = mem.SelectObject(&back);
    CPen *oldPen = mem.SelectObject(&frame);
    mem.Rectangle(g.frame.left(), g.frame.top(), g.frame.left() + g.frame.width(), g.frame.top() + g.frame.height());
    plotMapping(mem, g.frame);
    CPen grid(PS_SOLID, 0, RGB(96, 96, 96));
    mem.SelectObject(&grid);
    for (int k = 1; k <= 9; ++k) {
        mem.MoveTo(k * 3200, 16000);
        mem.LineTo(k * 3200, -16000);
        mem.MoveTo(0, (k - 5) * 3200);
        mem.LineTo(32000, (k - 5) * 3200);
    }
    for (int k = 0; k < kTraces; ++k) {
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

void drawWithPainter(QImage &target) {
    const Layout g;
    QImage img(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&img);
        p.fillRect(img.rect(), QColor(192, 192, 192));
        QFont fixed(QStringLiteral("DejaVu Sans Mono"));
        fixed.setPixelSize(13);
        const QFontMetrics fixedMetrics(fixed);
        QFont title(QStringLiteral("DejaVu Sans"));
        title.setPixelSize(fixedMetrics.height() * 11 / 10 * 86 / 100);
        title.setWeight(QFont::Bold);
        const QFontMetrics titleMetrics(title);
        p.setPen(Qt::black);
        p.setFont(title);
        const QString ms = QStringLiteral("milliseconds");
        p.drawText(g.bottom.center().x() - titleMetrics.horizontalAdvance(ms) / 2, g.bottom.top() + titleMetrics.ascent(), ms);
        p.setFont(fixed);
        p.drawText(g.bottom.left(), g.bottom.top() + fixedMetrics.ascent(), QStringLiteral("0"));
        const QString right = QStringLiteral("2000");
        p.drawText(g.bottom.right() - fixedMetrics.horizontalAdvance(right), g.bottom.top() + fixedMetrics.ascent(), right);
        p.setFont(title);
        p.save();
        const QString volts = QStringLiteral("Volts");
        p.translate(g.left.left() + g.left.width() / 8, g.left.center().y() - titleMetrics.horizontalAdvance(volts) / 2);
        p.rotate(90);
        p.drawText(0, titleMetrics.ascent(), volts);
        p.restore();
        p.setFont(fixed);
        const QString top = QStringLiteral("+10.000 "), bottom = QStringLiteral("-10.000 ");
        p.drawText(g.left.right() - fixedMetrics.horizontalAdvance(top), g.left.top() + fixedMetrics.ascent(), top);
        p.drawText(g.left.right() - fixedMetrics.horizontalAdvance(bottom), g.left.bottom() - fixedMetrics.descent(), bottom);

        p.fillRect(g.frame, Qt::black);
        const Mapping map(g.frame);
        QPen grid(QColor(96, 96, 96));
        grid.setWidth(0);
        p.setPen(grid);
        for (int k = 1; k <= 9; ++k) {
            p.drawLine(map(k * 3200, 16000), map(k * 3200, -16000));
            p.drawLine(map(0, (k - 5) * 3200), map(32000, (k - 5) * 3200));
        }
        std::vector<QPoint> pts(kPoints);
        for (int k = 0; k < kTraces; ++k) {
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

// Pixels that are neither the face nor the frame's black: the two ways must ink alike.
template <class F> double inked(F &&pixel) {
    int n = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const COLORREF c = pixel(x, y);
            n += c != RGB(192, 192, 192) && c != RGB(0, 0, 0);
        }
    return n;
}

void BM_ChartThroughDeviceContexts(benchmark::State &state) {
    CWnd &wnd = window();
    for (auto _ : state) {
        CClientDC dc(&wnd);
        drawThroughContexts(dc);
        benchmark::DoNotOptimize(dc.GetPixel(kWidth / 2, kHeight / 2));
    }
    CClientDC dc(&wnd);
    state.counters["inked"] = inked([&](int x, int y) { return dc.GetPixel(x, y); });
}
BENCHMARK(BM_ChartThroughDeviceContexts)->Unit(benchmark::kMillisecond);

void BM_ChartWithPlainPainter(benchmark::State &state) {
    window(); // the same application and fonts
    QImage target(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        drawWithPainter(target);
        benchmark::DoNotOptimize(target.pixel(kWidth / 2, kHeight / 2));
    }
    state.counters["inked"] = inked([&](int x, int y) {
        const QRgb c = target.pixel(x, y);
        return RGB(qRed(c), qGreen(c), qBlue(c));
    });
}
BENCHMARK(BM_ChartWithPlainPainter)->Unit(benchmark::kMillisecond);

} // namespace
