// Device contexts: drawing on a window's retained image or on a bitmap by the pixel
// rules the desktop's charts count on. Coordinates are mapped to device pixels here
// (never by a scaling painter), so that glyphs keep their shape under any mapping and
// lines land on the pixels the desktop's drawing would set. Lines of one pixel are
// set pixel by pixel; everything else goes through one painter that stays open while
// the context draws.
#include <QFontMetrics>
#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "internal.h"

using namespace afx;

struct NumberGlyphs;

struct AfxDcSaved {
    CPen *pen;
    CBrush *brush;
    CFont *font;
    CBitmap *bitmap;
    COLORREF textColor, bkColor;
    int bkMode, mapMode;
    QPoint windowOrg, viewportOrg;
    QSize windowExt, viewportExt;
    QPoint pos;
    std::optional<QRegion> clip;
};

struct AfxDcState {
    CDC *dc = nullptr;
    HWND wnd = nullptr;
    bool memory = false;
    QImage own; // a memory context's one-pixel image until a bitmap is selected
    CPen *pen = nullptr;
    CBrush *brush = nullptr;
    CFont *font = nullptr;
    CBitmap *bitmap = nullptr;
    COLORREF textColor = RGB(0, 0, 0);
    COLORREF bkColor = RGB(255, 255, 255);
    int bkMode = OPAQUE;
    int mapMode = MM_TEXT;
    QPoint windowOrg{0, 0}, viewportOrg{0, 0};
    QSize windowExt{1, 1}, viewportExt{1, 1};
    QPoint pos{0, 0};
    int stylePhase = 0;
    std::optional<QRegion> clip;    // set by the drawing code, device coordinates
    std::optional<QRegion> sysClip; // a paint context's area
    std::vector<AfxDcSaved> saved;
    QFont windowFont;
    bool haveWindowFont = false;

    // Logical to device: d = l * scale + offset.
    double sx = 1, sy = 1, ox = 0, oy = 0;

    // The open surface: the image the painter is on and its pixels.
    QImage *open = nullptr;
    QPainter painter;
    uchar *bits = nullptr;
    qsizetype bpl = 0;
    QRect bounds;                // the image's rectangle
    QRegion effective;           // where drawing may land (device coordinates)
    QRect effectiveBox;
    bool effectiveSimple = true; // one rectangle
    bool clipDirty = true;

    // The font for the current font and scale.
    bool fontValid = false;
    LOGFONT fontLf{};
    double fontScale = 0;
    bool fontDevice = false;
    const CFont *fontObj = nullptr;
    QFont qfont;
    std::optional<QFontMetrics> metrics;
    // Single characters measured with this font: owner-drawn rows ask for the width of
    // a space on every row, and a text layout costs far more than the look-up.
    std::array<int, 256> charAdvance{};
    bool charAdvanceValid = false;
    // The open painter holds qfont: setting a painter's font builds a font for its
    // device, which rows of text would otherwise pay for each time.
    bool painterFont = false;
    // The glyphs numbers are written with in the painter's font, looked up again
    // whenever the painter takes another font.
    std::shared_ptr<const NumberGlyphs> numbers;
};

namespace {

std::vector<AfxDcState *> &openStates() {
    static std::vector<AfxDcState *> all;
    return all;
}

QColor qc(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
uint32_t argb(COLORREF c) { return 0xFF000000u | (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c); }

// Stock objects live as long as the process; the pen, brush and font a context starts
// with are among them.
struct Stock {
    CBrush brushes[6];
    CPen pens[3];
    CFont systemFont, fixedFont, guiFont;
    Stock() {
        const COLORREF greys[5] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128), RGB(64, 64, 64),
                                   RGB(0, 0, 0)};
        for (int i = 0; i < 5; ++i)
            brushes[i].CreateSolidBrush(greys[i]);
        brushes[NULL_BRUSH].CreateSolidBrush(0);
        brushes[NULL_BRUSH].style = BS_NULL;
        pens[0].CreatePen(PS_SOLID, 0, RGB(255, 255, 255));
        pens[1].CreatePen(PS_SOLID, 0, RGB(0, 0, 0));
        pens[2].CreatePen(PS_NULL, 0, 0);
        LOGFONT lf{};
        lf.lfHeight = 16;
        lf.lfWeight = FW_BOLD;
        lf.lfPitchAndFamily = VARIABLE_PITCH;
        std::strcpy(lf.lfFaceName, "System");
        systemFont.CreateFontIndirect(&lf);
        systemFont.deviceUnits = true;
        lf.lfHeight = 15;
        lf.lfWeight = FW_NORMAL;
        lf.lfPitchAndFamily = FIXED_PITCH;
        std::strcpy(lf.lfFaceName, "Fixedsys");
        fixedFont.CreateFontIndirect(&lf);
        fixedFont.deviceUnits = true;
        lf.lfHeight = -11;
        lf.lfPitchAndFamily = VARIABLE_PITCH;
        std::strcpy(lf.lfFaceName, "MS Shell Dlg");
        guiFont.CreateFontIndirect(&lf);
    }
    CGdiObject *find(int index) {
        if (index >= WHITE_BRUSH && index <= NULL_BRUSH) return &brushes[index];
        if (index >= WHITE_PEN && index <= NULL_PEN) return &pens[index - WHITE_PEN];
        if (index == SYSTEM_FONT) return &systemFont;
        if (index == SYSTEM_FIXED_FONT) return &fixedFont;
        if (index == DEFAULT_GUI_FONT) return &guiFont;
        return nullptr;
    }
    bool owns(const CGdiObject *o) const {
        const auto *p = reinterpret_cast<const char *>(o);
        return p >= reinterpret_cast<const char *>(this) && p < reinterpret_cast<const char *>(this + 1);
    }
};

Stock &stock() {
    static Stock *s = new Stock; // never destroyed: contexts may outlive static destruction order
    return *s;
}

CPen *penOf(const AfxDcState *s) { return s->pen != nullptr ? s->pen : &stock().pens[1]; }
CBrush *brushOf(const AfxDcState *s) { return s->brush != nullptr ? s->brush : &stock().brushes[WHITE_BRUSH]; }

void updateMapping(AfxDcState *s) {
    if (s->mapMode == MM_ANISOTROPIC && s->windowExt.width() != 0 && s->windowExt.height() != 0) {
        s->sx = static_cast<double>(s->viewportExt.width()) / s->windowExt.width();
        s->sy = static_cast<double>(s->viewportExt.height()) / s->windowExt.height();
    } else {
        s->sx = s->sy = 1;
    }
    s->ox = s->viewportOrg.x() - s->windowOrg.x() * s->sx;
    s->oy = s->viewportOrg.y() - s->windowOrg.y() * s->sy;
    // The font follows the scale by itself (currentFont compares it).
}

// Device coordinates are kept well inside 32 bits, so that line arithmetic in 64 bits
// never overflows whatever the mapping makes of a point.
constexpr double kFar = 1 << 28;
int64_t toDevice(double v) { return static_cast<int64_t>(std::floor(std::clamp(v, -kFar, kFar) + 0.5)); }
int64_t devX(const AfxDcState *s, long x) { return toDevice(x * s->sx + s->ox); }
int64_t devY(const AfxDcState *s, long y) { return toDevice(y * s->sy + s->oy); }
QPoint dev(const AfxDcState *s, long x, long y) { return QPoint(static_cast<int>(devX(s, x)), static_cast<int>(devY(s, y))); }
// A logical rectangle as device pixels [left, right) x [top, bottom), whichever way the
// axes run.
QRect devRect(const AfxDcState *s, long l, long t, long r, long b) {
    int64_t x1 = devX(s, l), x2 = devX(s, r), y1 = devY(s, t), y2 = devY(s, b);
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    return QRect(static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2 - x1), static_cast<int>(y2 - y1));
}

QImage *imageOf(AfxDcState *s) {
    if (s->memory) return s->bitmap != nullptr ? static_cast<QImage *>(s->bitmap->image) : &s->own;
    WndRec *r = rec(s->wnd);
    return r != nullptr ? &backing(r) : nullptr;
}

void closeSurface(AfxDcState *s) {
    if (s->open == nullptr) return;
    s->painter.end();
    s->open = nullptr;
    s->bits = nullptr;
    auto &all = openStates();
    all.erase(std::remove(all.begin(), all.end(), s), all.end());
}

void closeSurfacesOn(const QImage *img) {
    const std::vector<AfxDcState *> all = openStates();
    for (AfxDcState *s : all)
        if (s->open == img) closeSurface(s);
}

void updateClip(AfxDcState *s) {
    QRegion eff(s->bounds);
    if (s->sysClip) eff &= *s->sysClip;
    if (s->clip) eff &= *s->clip;
    s->effective = eff;
    s->effectiveBox = eff.boundingRect();
    s->effectiveSimple = eff.rectCount() <= 1;
    if (s->open != nullptr) {
        if (s->sysClip || s->clip) s->painter.setClipRegion(eff);
        else s->painter.setClipping(false);
    }
    s->clipDirty = false;
}

// Opens (or keeps) the painter on the context's image; null when there is nothing to
// draw on.
QPainter *surface(AfxDcState *s) {
    QImage *img = imageOf(s);
    if (img == nullptr || img->isNull()) {
        closeSurface(s);
        return nullptr;
    }
    if (s->open != img) {
        closeSurface(s);
        // An image takes one painter at a time: another context drawing on it stops.
        closeSurfacesOn(img);
        if (img->format() != QImage::Format_ARGB32_Premultiplied)
            *img = img->convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (!s->painter.begin(img)) return nullptr;
        s->open = img;
        s->bits = img->bits();
        s->bpl = img->bytesPerLine();
        openStates().push_back(s);
        s->bounds = img->rect();
        s->clipDirty = true;
        s->painterFont = false;
    }
    if (s->clipDirty) updateClip(s);
    return &s->painter;
}

bool visible(const AfxDcState *s, int64_t x, int64_t y) {
    if (x < s->effectiveBox.left() || x > s->effectiveBox.right() || y < s->effectiveBox.top() ||
        y > s->effectiveBox.bottom())
        return false;
    return s->effectiveSimple || s->effective.contains(QPoint(static_cast<int>(x), static_cast<int>(y)));
}

void setPixel(AfxDcState *s, int64_t x, int64_t y, uint32_t v) {
    reinterpret_cast<uint32_t *>(s->bits + y * s->bpl)[x] = v;
}

void record(AfxDcState *s, AfxDrawOp::Kind kind, const QRect &d, const std::string &text = {}) {
    // The log serves tests only: without a driver nothing would ever read or free it.
    if (s->memory || AfxDriver::current() == nullptr) return;
    if (WndRec *r = rec(s->wnd))
        r->drawLog.push_back(AfxDrawOp{kind, RECT{d.left(), d.top(), d.left() + d.width(), d.top() + d.height()},
                                       penOf(s)->color, brushOf(s)->color, s->textColor, text});
}

// The dash patterns of one-pixel styled lines (pixels on, off, on, ...).
struct Pattern {
    const int *runs;
    int count;
    int length;
};
Pattern patternOf(int style) {
    static const int dash[] = {18, 6}, dot[] = {3, 3}, dashDot[] = {9, 6, 3, 6}, dashDotDot[] = {9, 3, 3, 3, 3, 3};
    switch (style) {
    case PS_DASH: return {dash, 2, 24};
    case PS_DOT: return {dot, 2, 6};
    case PS_DASHDOT: return {dashDot, 4, 24};
    case PS_DASHDOTDOT: return {dashDotDot, 6, 24};
    default: return {nullptr, 0, 0};
    }
}
bool patternOn(const Pattern &p, int phase) {
    phase %= p.length;
    for (int i = 0; i < p.count; ++i) {
        if (phase < p.runs[i]) return i % 2 == 0;
        phase -= p.runs[i];
    }
    return true;
}

int penPixels(const AfxDcState *s, const CPen *pen) {
    if (pen->width <= 0) return 1;
    return std::max(1, static_cast<int>(std::lround(pen->width * std::abs(s->sx))));
}

// The pixels of the line from (x0, y0) to (x1, y1) in device coordinates, the last one
// left out. Only the steps that can reach the clip box are walked.
void rasterLine(AfxDcState *s, int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint32_t colour,
                const Pattern &pattern, std::optional<uint32_t> gaps) {
    const int64_t dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const int64_t n = std::max(dx, dy);
    if (n == 0) return;
    const int64_t stepX = x1 > x0 ? 1 : -1, stepY = y1 > y0 ? 1 : -1;
    const bool xMajor = dx >= dy;
    const int64_t major0 = xMajor ? x0 : y0, minor0 = xMajor ? y0 : x0;
    const int64_t majorStep = xMajor ? stepX : stepY, minorStep = xMajor ? stepY : stepX;
    const int64_t dMajor = xMajor ? dx : dy, dMinor = xMajor ? dy : dx;
    const QRect &box = s->effectiveBox;
    if (box.isEmpty()) return;
    const int64_t majLo = xMajor ? box.left() : box.top(), majHi = xMajor ? box.right() : box.bottom();
    const int64_t minLo = xMajor ? box.top() : box.left(), minHi = xMajor ? box.bottom() : box.right();
    // Steps whose major coordinate lies in the box.
    int64_t first = majorStep > 0 ? majLo - major0 : major0 - majHi;
    int64_t last = majorStep > 0 ? majHi - major0 : major0 - majLo;
    first = std::max<int64_t>(first, 0);
    last = std::min<int64_t>(last, n - 1);
    // Steps whose minor coordinate can lie in the box (the minor offset after i steps
    // is about i * dMinor / dMajor; the margin covers the rounding of far points, and
    // each pixel is still checked).
    const int64_t offLo = minorStep > 0 ? minLo - minor0 : minor0 - minHi;
    const int64_t offHi = minorStep > 0 ? minHi - minor0 : minor0 - minLo;
    if (dMinor == 0) {
        if (offLo > 0 || offHi < 0) return;
    } else {
        constexpr int64_t margin = 64;
        first = std::max(first, static_cast<int64_t>(std::floor(static_cast<double>(offLo - 1) * dMajor / dMinor)) - margin);
        last = std::min(last, static_cast<int64_t>(std::ceil(static_cast<double>(offHi + 1) * dMajor / dMinor)) + margin);
    }
    if (first > last) return;
    // Minor offset after i steps: floor((2 i dMinor + dMajor) / (2 dMajor)), kept as a
    // quotient and a remainder.
    const int64_t twoMajor = 2 * dMajor, twoMinor = 2 * dMinor;
    const int64_t num = 2 * first * dMinor + dMajor;
    int64_t q = num / twoMajor, rem = num % twoMajor;
    int64_t major = major0 + majorStep * first;
    for (int64_t i = first; i <= last; ++i) {
        const int64_t minor = minor0 + minorStep * q;
        const int64_t x = xMajor ? major : minor, y = xMajor ? minor : major;
        if (visible(s, x, y)) {
            if (pattern.runs == nullptr) setPixel(s, x, y, colour);
            else if (patternOn(pattern, static_cast<int>((s->stylePhase + i) % pattern.length))) setPixel(s, x, y, colour);
            else if (gaps) setPixel(s, x, y, *gaps);
        }
        major += majorStep;
        rem += twoMinor;
        if (rem >= twoMajor) {
            rem -= twoMajor;
            ++q;
        }
    }
}

// Draws the segments between consecutive device points with the current pen.
void strokePath(AfxDcState *s, const std::vector<QPoint> &pts, bool closed) {
    const CPen *pen = penOf(s);
    if (pen->style == PS_NULL || pts.size() < 2) return;
    QPainter *p = surface(s);
    if (p == nullptr) return;
    const int width = penPixels(s, pen);
    if (width > 1) {
        QPen qp(qc(pen->color));
        qp.setWidth(width);
        qp.setCapStyle(Qt::RoundCap);
        qp.setJoinStyle(Qt::RoundJoin);
        p->setPen(qp);
        p->setBrush(Qt::NoBrush);
        if (closed) p->drawPolygon(pts.data(), static_cast<int>(pts.size()));
        else p->drawPolyline(pts.data(), static_cast<int>(pts.size()));
        return;
    }
    const Pattern pattern = patternOf(pen->style);
    std::optional<uint32_t> gaps;
    if (pattern.runs != nullptr && s->bkMode == OPAQUE) gaps = argb(s->bkColor);
    const uint32_t colour = argb(pen->color);
    const size_t count = closed ? pts.size() : pts.size() - 1;
    for (size_t i = 0; i < count; ++i) {
        const QPoint &a = pts[i], &b = pts[(i + 1) % pts.size()];
        rasterLine(s, a.x(), a.y(), b.x(), b.y(), colour, pattern, gaps);
        if (pattern.runs != nullptr)
            s->stylePhase = static_cast<int>((s->stylePhase + std::max(std::abs(b.x() - a.x()), std::abs(b.y() - a.y()))) %
                                             pattern.length);
    }
}

Qt::BrushStyle hatchStyle(int hatch) {
    switch (hatch) {
    case HS_HORIZONTAL: return Qt::HorPattern;
    case HS_VERTICAL: return Qt::VerPattern;
    case HS_FDIAGONAL: return Qt::FDiagPattern;
    case HS_BDIAGONAL: return Qt::BDiagPattern;
    case HS_CROSS: return Qt::CrossPattern;
    default: return Qt::DiagCrossPattern;
    }
}

// Sets the painter's brush for a fill; false for the null brush. A hatch's gaps take
// the background colour when the background is opaque.
bool useBrush(AfxDcState *s, QPainter *p, const CBrush *b) {
    if (b->style == BS_NULL) return false;
    if (b->style == BS_HATCHED) {
        p->setBackgroundMode(s->bkMode == OPAQUE ? Qt::OpaqueMode : Qt::TransparentMode);
        p->setBackground(qc(s->bkColor));
        p->setBrush(QBrush(qc(b->color), hatchStyle(b->hatch)));
    } else {
        p->setBackgroundMode(Qt::TransparentMode);
        p->setBrush(QBrush(qc(b->color)));
    }
    return true;
}

void fillDevice(AfxDcState *s, const QRect &r, const CBrush *b) {
    QPainter *p = surface(s);
    if (p == nullptr || r.isEmpty() || b->style == BS_NULL) return;
    if (b->style == BS_SOLID) {
        p->fillRect(r, qc(b->color));
        return;
    }
    useBrush(s, p, b);
    p->setPen(Qt::NoPen);
    p->drawRect(r);
}

const QFont &currentFont(AfxDcState *s) {
    const CFont *f = s->font;
    if (f == nullptr) {
        if (s->haveWindowFont) {
            if (!s->metrics || s->fontObj != nullptr || !s->fontValid) {
                s->qfont = s->windowFont;
                s->metrics.emplace(s->qfont);
                s->painterFont = false;
                s->fontObj = nullptr;
                s->fontValid = true;
            }
            return s->qfont;
        }
        f = &stock().systemFont;
    }
    const double scale = f->deviceUnits ? 1.0 : std::abs(s->sy);
    if (!s->fontValid || s->fontObj != f || s->fontScale != scale || s->fontDevice != f->deviceUnits ||
        std::memcmp(&s->fontLf, &f->lf, sizeof(LOGFONT)) != 0) {
        s->qfont = fontOf(f->lf, scale);
        s->metrics.emplace(s->qfont);
        s->charAdvanceValid = false;
        s->painterFont = false;
        s->fontObj = f;
        s->fontLf = f->lf;
        s->fontScale = scale;
        s->fontDevice = f->deviceUnits;
        s->fontValid = true;
    }
    return s->qfont;
}
void usePainterFont(AfxDcState *s, QPainter *p) {
    if (s->painterFont) return;
    p->setFont(s->qfont);
    s->painterFont = true;
    s->numbers.reset();
}
const QFontMetrics &currentMetrics(AfxDcState *s) {
    currentFont(s);
    return *s->metrics;
}
// Device extents of a font that ignores the mapping come back to logical units.
double horizontalScale(const AfxDcState *s) { return std::abs(s->sx) > 0 ? std::abs(s->sx) : 1; }
double verticalScale(const AfxDcState *s) { return std::abs(s->sy) > 0 ? std::abs(s->sy) : 1; }
int toLogicalX(const AfxDcState *s, double v) { return static_cast<int>(std::lround(v / horizontalScale(s))); }
int toLogicalY(const AfxDcState *s, double v) { return static_cast<int>(std::lround(v / verticalScale(s))); }

int escapementOf(const AfxDcState *s) { return s->font != nullptr ? static_cast<int>(s->font->lf.lfEscapement) : 0; }

// The text with "..." at its end cut to fit the width (the whole text when it fits).
QString elided(const QFontMetrics &fm, const QString &text, int width) {
    if (fm.horizontalAdvance(text) <= width) return text;
    const QString dots = QStringLiteral("...");
    int n = static_cast<int>(text.size());
    while (n > 0 && fm.horizontalAdvance(text.left(n) + dots) > width)
        --n;
    return text.left(n) + dots;
}

void loadSaved(AfxDcState *s, const AfxDcSaved &v);

} // namespace

// ---------------------------------------------------------------------------------
// Objects

CGdiObject::~CGdiObject() = default;
BOOL CGdiObject::DeleteObject() {
    if (stock().owns(this)) return TRUE;
    const BOOL had = m_hObject != nullptr;
    m_hObject = nullptr;
    return had;
}
BOOL CGdiObject::CreateStockObject(int index) {
    CGdiObject *o = stock().find(index);
    if (o == nullptr) return FALSE;
    if (auto *to = dynamic_cast<CPen *>(this), *from = dynamic_cast<CPen *>(o); to != nullptr && from != nullptr) {
        to->CreatePen(from->style, from->width, from->color);
        return TRUE;
    }
    if (auto *to = dynamic_cast<CBrush *>(this), *from = dynamic_cast<CBrush *>(o); to != nullptr && from != nullptr) {
        to->style = from->style;
        to->hatch = from->hatch;
        to->color = from->color;
        to->m_hObject = to;
        return TRUE;
    }
    if (auto *to = dynamic_cast<CFont *>(this), *from = dynamic_cast<CFont *>(o); to != nullptr && from != nullptr) {
        to->CreateFontIndirect(&from->lf);
        to->deviceUnits = from->deviceUnits;
        return TRUE;
    }
    return FALSE;
}
HGDIOBJ GetStockObject(int index) {
    CGdiObject *o = stock().find(index);
    return o != nullptr ? o->m_hObject : nullptr;
}

int MulDiv(int a, int b, int c) {
    if (c == 0) return -1;
    const int64_t p = static_cast<int64_t>(a) * b;
    const int64_t half = std::abs(static_cast<int64_t>(c)) / 2;
    // Rounded half away from zero.
    int64_t q = ((p < 0) != (c < 0)) ? (p - ((p < 0) ? half : -half)) / c : (p + ((p < 0) ? -half : half)) / c;
    if (q > INT32_MAX || q < INT32_MIN) return -1;
    return static_cast<int>(q);
}

BOOL CPen::CreatePen(int s, int w, COLORREF c) {
    style = s;
    width = w;
    color = c;
    m_hObject = this;
    return TRUE;
}
BOOL CBrush::CreateSolidBrush(COLORREF c) {
    style = BS_SOLID;
    color = c;
    m_hObject = this;
    return TRUE;
}
BOOL CBrush::CreateHatchBrush(int h, COLORREF c) {
    if (h < HS_HORIZONTAL || h > HS_DIAGCROSS) return FALSE;
    style = BS_HATCHED;
    hatch = h;
    color = c;
    m_hObject = this;
    return TRUE;
}
BOOL CFont::CreateFontIndirect(const LOGFONT *font) {
    if (font == nullptr) return FALSE;
    lf = *font;
    lf.lfFaceName[sizeof lf.lfFaceName - 1] = '\0';
    deviceUnits = false;
    m_hObject = this;
    return TRUE;
}
BOOL CFont::CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic,
                       BYTE underline, BYTE strikeOut, BYTE charSet, BYTE outPrecision, BYTE clipPrecision,
                       BYTE quality, BYTE pitchAndFamily, LPCTSTR face) {
    LOGFONT f{};
    f.lfHeight = height;
    f.lfWidth = width;
    f.lfEscapement = escapement;
    f.lfOrientation = orientation;
    f.lfWeight = weight;
    f.lfItalic = italic;
    f.lfUnderline = underline;
    f.lfStrikeOut = strikeOut;
    f.lfCharSet = charSet;
    f.lfOutPrecision = outPrecision;
    f.lfClipPrecision = clipPrecision;
    f.lfQuality = quality;
    f.lfPitchAndFamily = pitchAndFamily;
    if (face != nullptr) std::strncpy(f.lfFaceName, face, sizeof f.lfFaceName - 1);
    return CreateFontIndirect(&f);
}
BOOL CFont::CreatePointFont(int pointSize10, LPCTSTR face, CDC *) {
    LOGFONT f{};
    // 96 pixels per inch.
    f.lfHeight = -MulDiv(pointSize10, 96, 720);
    f.lfWeight = FW_NORMAL;
    if (face != nullptr) std::strncpy(f.lfFaceName, face, sizeof f.lfFaceName - 1);
    return CreateFontIndirect(&f);
}
int CFont::GetLogFont(LOGFONT *font) const {
    if (font == nullptr) return 0;
    *font = lf;
    return static_cast<int>(sizeof(LOGFONT));
}

CBitmap::~CBitmap() {
    // A bitmap that goes while selected leaves its context drawing on nothing.
    if (selectedIn != nullptr) selectedIn->SelectObject(static_cast<CBitmap *>(nullptr));
    auto *img = static_cast<QImage *>(image);
    if (img != nullptr) closeSurfacesOn(img);
    delete img;
}
BOOL CBitmap::CreateCompatibleBitmap(CDC *, int w, int h) {
    if (w <= 0 || h <= 0) return FALSE;
    auto *old = static_cast<QImage *>(image);
    if (old != nullptr) closeSurfacesOn(old);
    delete old;
    auto *img = new QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    img->fill(Qt::black);
    image = img;
    m_hObject = this;
    return TRUE;
}

int CBitmap::GetBitmap(BITMAP *info) const {
    const auto *img = static_cast<const QImage *>(image);
    if (img == nullptr || info == nullptr) return 0;
    *info = BITMAP{0, img->width(), img->height(), static_cast<LONG>(img->bytesPerLine()), 1, 32, nullptr};
    return static_cast<int>(sizeof(BITMAP));
}

BOOL CBitmap::SaveAsPng(LPCTSTR path) {
    auto *img = static_cast<QImage *>(image);
    if (img == nullptr || path == nullptr) return FALSE;
    // A context still drawing into it has its strokes ended first.
    closeSurfacesOn(img);
    return img->save(QString::fromLocal8Bit(path), "PNG") ? TRUE : FALSE;
}

BOOL CRgn::CreateRectRgn(int l, int t, int r, int b) {
    rect = RECT{std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b)};
    m_hObject = this;
    return TRUE;
}

// ---------------------------------------------------------------------------------
// Contexts

namespace afx {
void releasePainters(WndRec *r) {
    if (r != nullptr) closeSurfacesOn(&r->backing);
}
void releaseBitmapPainters(const QImage *img) {
    if (img != nullptr) closeSurfacesOn(img);
}
void setPaintArea(CDC *dc, const QRegion &area) {
    if (dc == nullptr) return;
    dc->state->sysClip = area;
    dc->state->clipDirty = true;
}
} // namespace afx

CDC::CDC() : state(new AfxDcState) {
    m_hDC = this;
    state->dc = this;
}
CDC::~CDC() {
    DeleteDC();
    delete state;
}

void CDC::attachWindow(HWND wnd) {
    WndRec *r = rec(wnd);
    if (r == nullptr) return;
    state->wnd = wnd;
    if (r->widget != nullptr) {
        state->windowFont = r->widget->font();
        state->haveWindowFont = true;
    }
}

BOOL CDC::CreateCompatibleDC(CDC *) {
    closeSurface(state);
    state->memory = true;
    state->wnd = nullptr;
    state->own = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
    state->own.fill(Qt::black);
    return TRUE;
}
BOOL CDC::DeleteDC() {
    closeSurface(state);
    if (state->bitmap != nullptr) state->bitmap->selectedIn = nullptr;
    state->bitmap = nullptr;
    state->wnd = nullptr;
    state->memory = false;
    return TRUE;
}

CPen *CDC::SelectObject(CPen *pen) {
    CPen *old = std::exchange(state->pen, pen);
    return old != nullptr ? old : &stock().pens[1];
}
CBrush *CDC::SelectObject(CBrush *brush) {
    CBrush *old = std::exchange(state->brush, brush);
    return old != nullptr ? old : &stock().brushes[WHITE_BRUSH];
}
CFont *CDC::SelectObject(CFont *font) {
    state->fontValid = false;
    CFont *old = std::exchange(state->font, font);
    return old != nullptr ? old : &stock().systemFont;
}
CBitmap *CDC::SelectObject(CBitmap *bitmap) {
    if (!state->memory) return nullptr;
    closeSurface(state);
    CBitmap *old = state->bitmap;
    if (old != nullptr) old->selectedIn = nullptr;
    if (bitmap != nullptr) {
        // A bitmap draws in one context at a time.
        if (bitmap->selectedIn != nullptr && bitmap->selectedIn != this)
            bitmap->selectedIn->SelectObject(static_cast<CBitmap *>(nullptr));
        bitmap->selectedIn = this;
    }
    state->bitmap = bitmap;
    return old;
}
CGdiObject *CDC::SelectObject(CGdiObject *object) {
    if (auto *p = dynamic_cast<CPen *>(object)) return SelectObject(p);
    if (auto *b = dynamic_cast<CBrush *>(object)) return SelectObject(b);
    if (auto *f = dynamic_cast<CFont *>(object)) return SelectObject(f);
    return nullptr;
}
CGdiObject *CDC::SelectStockObject(int index) { return SelectObject(stock().find(index)); }

int CDC::SetMapMode(int mode) {
    const int old = std::exchange(state->mapMode, mode);
    updateMapping(state);
    return old;
}
int CDC::GetMapMode() const { return state->mapMode; }
CSize CDC::SetWindowExt(int cx, int cy) {
    const CSize old(state->windowExt.width(), state->windowExt.height());
    if (cx == 0 || cy == 0) return old;
    state->windowExt = QSize(cx, cy);
    updateMapping(state);
    return old;
}
CSize CDC::SetViewportExt(int cx, int cy) {
    const CSize old(state->viewportExt.width(), state->viewportExt.height());
    if (cx == 0 || cy == 0) return old;
    state->viewportExt = QSize(cx, cy);
    updateMapping(state);
    return old;
}
CPoint CDC::SetWindowOrg(int x, int y) {
    const CPoint old(state->windowOrg.x(), state->windowOrg.y());
    state->windowOrg = QPoint(x, y);
    updateMapping(state);
    return old;
}
CPoint CDC::SetViewportOrg(int x, int y) {
    const CPoint old(state->viewportOrg.x(), state->viewportOrg.y());
    state->viewportOrg = QPoint(x, y);
    updateMapping(state);
    return old;
}
void CDC::LPtoDP(POINT *points, int count) const {
    for (int i = 0; points != nullptr && i < count; ++i) {
        points[i].x = static_cast<LONG>(devX(state, points[i].x));
        points[i].y = static_cast<LONG>(devY(state, points[i].y));
    }
}
void CDC::DPtoLP(POINT *points, int count) const {
    for (int i = 0; points != nullptr && i < count; ++i) {
        points[i].x = static_cast<LONG>(std::lround((points[i].x - state->ox) / state->sx));
        points[i].y = static_cast<LONG>(std::lround((points[i].y - state->oy) / state->sy));
    }
}

COLORREF CDC::SetTextColor(COLORREF c) { return std::exchange(state->textColor, c); }
COLORREF CDC::SetBkColor(COLORREF c) { return std::exchange(state->bkColor, c); }
int CDC::SetBkMode(int mode) { return std::exchange(state->bkMode, mode); }
COLORREF CDC::GetTextColor() const { return state->textColor; }
COLORREF CDC::GetBkColor() const { return state->bkColor; }
int CDC::GetBkMode() const { return state->bkMode; }

int CDC::SaveDC() {
    AfxDcState *s = state;
    s->saved.push_back(AfxDcSaved{s->pen, s->brush, s->font, s->bitmap, s->textColor, s->bkColor, s->bkMode, s->mapMode,
                             s->windowOrg, s->viewportOrg, s->windowExt, s->viewportExt, s->pos, s->clip});
    return static_cast<int>(s->saved.size());
}

namespace {
void loadSaved(AfxDcState *s, const AfxDcSaved &v) {
    s->pen = v.pen;
    s->brush = v.brush;
    s->font = v.font;
    if (s->bitmap != v.bitmap) s->dc->SelectObject(v.bitmap);
    s->textColor = v.textColor;
    s->bkColor = v.bkColor;
    s->bkMode = v.bkMode;
    s->mapMode = v.mapMode;
    s->windowOrg = v.windowOrg;
    s->viewportOrg = v.viewportOrg;
    s->windowExt = v.windowExt;
    s->viewportExt = v.viewportExt;
    s->pos = v.pos;
    s->clip = v.clip;
    s->clipDirty = true;
    updateMapping(s);
}
} // namespace

BOOL CDC::RestoreDC(int which) {
    auto &saved = state->saved;
    const long n = static_cast<long>(saved.size());
    const long index = which < 0 ? n + which : which - 1;
    if (which == 0 || index < 0 || index >= n) return FALSE;
    const AfxDcSaved v = saved[static_cast<size_t>(index)];
    saved.resize(static_cast<size_t>(index));
    loadSaved(state, v);
    return TRUE;
}

namespace {
int regionType(const QRegion &r) { return r.isEmpty() ? NULLREGION : r.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION; }
// The region where drawing lands, without opening a painter.
QRegion effectiveOf(AfxDcState *s) {
    QImage *img = imageOf(s);
    QRegion eff(img != nullptr ? img->rect() : QRect());
    if (s->sysClip) eff &= *s->sysClip;
    if (s->clip) eff &= *s->clip;
    return eff;
}
} // namespace

int CDC::IntersectClipRect(int l, int t, int r, int b) {
    const QRect d = devRect(state, l, t, r, b);
    state->clip = state->clip ? (*state->clip & d) : QRegion(d);
    state->clipDirty = true;
    return regionType(effectiveOf(state));
}
int CDC::SelectClipRgn(CRgn *region) {
    if (region == nullptr) state->clip.reset();
    else
        state->clip = QRegion(QRect(QPoint(region->rect.left, region->rect.top),
                                    QSize(region->rect.right - region->rect.left, region->rect.bottom - region->rect.top)));
    state->clipDirty = true;
    return regionType(effectiveOf(state));
}
int CDC::GetClipBox(RECT *rect) const {
    const QRegion eff = effectiveOf(state);
    if (rect != nullptr) {
        const QRect b = eff.boundingRect();
        POINT p[2] = {{b.left(), b.top()}, {b.left() + b.width(), b.top() + b.height()}};
        DPtoLP(p, 2);
        *rect = RECT{p[0].x, p[0].y, p[1].x, p[1].y};
    }
    return regionType(eff);
}
BOOL CDC::RectVisible(const RECT *rect) const {
    if (rect == nullptr) return FALSE;
    const QRect d = devRect(state, rect->left, rect->top, rect->right, rect->bottom);
    return !d.isEmpty() && effectiveOf(state).intersects(d) ? TRUE : FALSE;
}
int CDC::GetDeviceCaps(int index) const {
    switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    case BITSPIXEL: return 32;
    case HORZRES:
    case VERTRES: {
        const QImage *img = imageOf(state);
        if (img == nullptr) return 0;
        return index == HORZRES ? img->width() : img->height();
    }
    default: return 0;
    }
}

CPoint CDC::MoveTo(int x, int y) {
    const CPoint old(state->pos.x(), state->pos.y());
    state->pos = QPoint(x, y);
    state->stylePhase = 0;
    return old;
}
BOOL CDC::LineTo(int x, int y) {
    const QPoint from = dev(state, state->pos.x(), state->pos.y()), to = dev(state, x, y);
    strokePath(state, {from, to}, false);
    record(state, AfxDrawOp::Line, QRect(from, to).normalized());
    state->pos = QPoint(x, y);
    return TRUE;
}
BOOL CDC::Polyline(const POINT *points, int count) {
    if (points == nullptr || count < 2) return FALSE;
    std::vector<QPoint> pts(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        pts[static_cast<size_t>(i)] = dev(state, points[i].x, points[i].y);
    state->stylePhase = 0;
    strokePath(state, pts, false);
    record(state, AfxDrawOp::Line, QPolygon(QList<QPoint>(pts.begin(), pts.end())).boundingRect());
    return TRUE;
}
BOOL CDC::Polygon(const POINT *points, int count) {
    if (points == nullptr || count < 2) return FALSE;
    std::vector<QPoint> pts(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        pts[static_cast<size_t>(i)] = dev(state, points[i].x, points[i].y);
    QPainter *p = surface(state);
    if (p == nullptr) return FALSE;
    if (useBrush(state, p, brushOf(state))) {
        p->setPen(Qt::NoPen);
        p->drawPolygon(pts.data(), count, Qt::OddEvenFill);
    }
    state->stylePhase = 0;
    strokePath(state, pts, true);
    record(state, AfxDrawOp::Polygon, QPolygon(QList<QPoint>(pts.begin(), pts.end())).boundingRect());
    return TRUE;
}
BOOL CDC::Rectangle(int x1, int y1, int x2, int y2) {
    const QRect r = devRect(state, x1, y1, x2, y2);
    if (QPainter *p = surface(state); p != nullptr && !r.isEmpty()) {
        const CPen *pen = penOf(state);
        fillDevice(state, r, brushOf(state));
        if (pen->style != PS_NULL) {
            const int w = penPixels(state, pen);
            if (patternOf(pen->style).runs == nullptr || w > 1) {
                // The outline lies inside the rectangle.
                const QColor c = qc(pen->color);
                const int wx = std::min(w, r.width()), wy = std::min(w, r.height());
                p->fillRect(QRect(r.left(), r.top(), r.width(), wy), c);
                p->fillRect(QRect(r.left(), r.bottom() - wy + 1, r.width(), wy), c);
                p->fillRect(QRect(r.left(), r.top(), wx, r.height()), c);
                p->fillRect(QRect(r.right() - wx + 1, r.top(), wx, r.height()), c);
            } else {
                state->stylePhase = 0;
                strokePath(state, {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()}, true);
            }
        }
    }
    record(state, AfxDrawOp::Rectangle, r);
    return TRUE;
}
BOOL CDC::Ellipse(int x1, int y1, int x2, int y2) {
    const QRect r = devRect(state, x1, y1, x2, y2);
    if (QPainter *p = surface(state); p != nullptr && r.width() > 0 && r.height() > 0) {
        const CPen *pen = penOf(state);
        const bool filled = useBrush(state, p, brushOf(state));
        if (!filled) p->setBrush(Qt::NoBrush);
        if (pen->style == PS_NULL) p->setPen(Qt::NoPen);
        else {
            QPen qp(qc(pen->color));
            qp.setWidth(penPixels(state, pen) > 1 ? penPixels(state, pen) : 0);
            p->setPen(qp);
        }
        // An outline through the pixel centres of [left, right) x [top, bottom).
        if (filled || pen->style != PS_NULL) p->drawEllipse(QRect(r.left(), r.top(), r.width() - 1, r.height() - 1));
    }
    record(state, AfxDrawOp::Ellipse, r);
    return TRUE;
}
void CDC::FillRect(const RECT *rect, CBrush *brush) {
    if (rect == nullptr || brush == nullptr) return;
    const QRect r = devRect(state, rect->left, rect->top, rect->right, rect->bottom);
    fillDevice(state, r, brush);
    CBrush *old = std::exchange(state->brush, brush);
    record(state, AfxDrawOp::Fill, r);
    state->brush = old;
}
void CDC::FillSolidRect(const RECT *rect, COLORREF color) {
    CBrush b(color);
    FillRect(rect, &b);
}
void CDC::DrawFocusRect(const RECT *rect) {
    if (rect == nullptr) return;
    const QRect r = devRect(state, rect->left, rect->top, rect->right, rect->bottom);
    if (surface(state) == nullptr || r.isEmpty()) return;
    // Every other pixel of the edge is inverted, so drawing it again takes it away.
    const auto flip = [&](int x, int y) {
        if (((x + y) & 1) != 0 || !visible(state, x, y)) return;
        auto *px = reinterpret_cast<uint32_t *>(state->bits + y * state->bpl) + x;
        *px = (*px ^ 0x00FFFFFFu) | 0xFF000000u;
    };
    for (int x = r.left(); x <= r.right(); ++x) {
        flip(x, r.top());
        if (r.height() > 1) flip(x, r.bottom());
    }
    for (int y = r.top() + 1; y < r.bottom(); ++y) {
        flip(r.left(), y);
        if (r.width() > 1) flip(r.right(), y);
    }
    record(state, AfxDrawOp::FocusRect, r);
}

BOOL CDC::TextOut(int x, int y, LPCTSTR text, int count) {
    if (text == nullptr || count < 0) return FALSE;
    const std::string str(text, static_cast<size_t>(count));
    const QString q = QString::fromLatin1(str.c_str(), count);
    const QFontMetrics &fm = currentMetrics(state);
    const QPoint at = dev(state, x, y);
    const QRect cell(0, 0, fm.horizontalAdvance(q), fm.height());
    if (QPainter *p = surface(state)) {
        usePainterFont(state, p);
        p->setBackgroundMode(Qt::TransparentMode);
        const int esc = escapementOf(state);
        p->translate(at);
        // Escapement turns the text counter-clockwise on the screen about its origin.
        if (esc != 0) p->rotate(-esc / 10.0);
        if (state->bkMode == OPAQUE) p->fillRect(cell, qc(state->bkColor));
        p->setPen(qc(state->textColor));
        p->drawText(0, fm.ascent(), q);
        p->resetTransform();
    }
    record(state, AfxDrawOp::Text, cell.translated(at), str);
    return TRUE;
}

namespace {

// A text the toolkit would lay out as one plain line: no prefix to underline, no
// characters it rewrites first, no trailing space (its measure of a line leaves those
// out, while the ellipsis test counts them), and a font without lines of its own.
bool plainLine(const QString &q, UINT format, const QFont &font) {
    if (q.isEmpty() || q.back() == QLatin1Char(' ')) return false;
    if (font.underline() || font.strikeOut() || font.overline()) return false;
    const bool prefixes = (format & DT_NOPREFIX) == 0;
    for (const QChar c : q) {
        const char16_t u = c.unicode();
        if (u == u'\r' || u == u'\n' || u == u'\t' || u == u'\x9c' || (prefixes && u == u'&')) return false;
    }
    return true;
}

// One line of text laid out as the toolkit lays out a line to draw it.
QTextLine layOut(QTextLayout &layout, Qt::LayoutDirection direction) {
    QTextOption option;
    option.setTextDirection(direction);
    option.setAlignment(Qt::AlignLeft);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
        line.setLineWidth(0x01000000);
        line.setPosition(QPointF(0, 0));
    }
    layout.endLayout();
    return line;
}

} // namespace

// The glyphs of the characters numbers are written with, each laid out once in one font.
// The values of a live list change on every tick, and shaping each new text was the
// larger part of drawing it; these characters take no ligatures, no kerning (our fonts
// have it off) and no marks, so a number put together glyph by glyph from them lands on
// the very positions and pixels a layout of the whole text gives. Whatever the font does
// that breaks this (a glyph from another font, a run of its own, a missing glyph) leaves
// the font to the layout.
struct NumberGlyphs {
    static constexpr char kChars[] = "0123456789+-.: Ee";
    static constexpr int kLongest = 32;
    struct Piece {
        quint32 glyph = 0;
        qreal advance = 0;
        qreal overhang = 0; // how far the ink reaches past the advance when it ends the text
    };
    QFont font;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    bool usable = false;
    QRawFont raw;
    qreal ascent = 0, descent = 0;
    std::array<signed char, 128> index{};
    std::array<Piece, sizeof kChars - 1> pieces{};

    NumberGlyphs(const QFont &f, Qt::LayoutDirection dir) : font(f), direction(dir) {
        index.fill(-1);
        usable = learn();
    }

    bool learn() {
        for (size_t i = 0; i + 1 < sizeof kChars; ++i) {
            const QChar c = QLatin1Char(kChars[i]);
            // The advance is where the next glyph starts; the overhang is measured with
            // the character last, as it is then that the line's width takes it.
            QTextLayout pair(QString(c) + QLatin1Char('0'), font), alone(QString(c), font);
            const QTextLine inPair = layOut(pair, direction), byItself = layOut(alone, direction);
            if (!inPair.isValid() || !byItself.isValid()) return false;
            const QList<QGlyphRun> runs = inPair.glyphRuns();
            if (runs.size() != 1) return false;
            const QList<quint32> glyphs = runs[0].glyphIndexes();
            const QList<QPointF> at = runs[0].positions();
            if (glyphs.size() != 2 || at.size() != 2 || glyphs[0] == 0) return false;
            if (i == 0) {
                raw = runs[0].rawFont();
                ascent = inPair.ascent();
                descent = inPair.descent();
            } else if (!(runs[0].rawFont() == raw) || inPair.ascent() != ascent || inPair.descent() != descent) {
                return false;
            }
            if (at[0] != QPointF(0, ascent) || at[1].y() != ascent || byItself.ascent() != ascent ||
                byItself.descent() != descent)
                return false;
            pieces[i] = Piece{glyphs[0], at[1].x(), byItself.naturalTextWidth() - byItself.horizontalAdvance()};
            index[static_cast<unsigned char>(kChars[i])] = static_cast<signed char>(i);
        }
        return raw.isValid();
    }

    // The glyphs of q from the origin of its line, its advance and its width as a line
    // of it measures them; false for a text that is not a short number.
    bool compose(const QString &q, QGlyphRun *run, qreal *advance, qreal *width) const {
        if (!usable || q.isEmpty() || q.size() > kLongest) return false;
        QList<quint32> glyphs;
        QList<QPointF> at;
        glyphs.reserve(q.size());
        at.reserve(q.size());
        qreal x = 0;
        const Piece *last = nullptr;
        for (const QChar c : q) {
            const char16_t u = c.unicode();
            const int i = u < index.size() ? index[u] : -1;
            if (i < 0) return false;
            last = &pieces[static_cast<size_t>(i)];
            glyphs.push_back(last->glyph);
            at.push_back(QPointF(x, ascent));
            x += last->advance;
        }
        run->setRawFont(raw);
        run->setGlyphIndexes(glyphs);
        run->setPositions(at);
        *advance = x;
        *width = x + last->overhang;
        return true;
    }
};

namespace {

// The number glyphs of a font, kept for the process: a paint makes a new context, and
// learning a font's glyphs costs a few dozen layouts. Few fonts are ever used at once;
// the oldest goes when more come (contexts drawing with it keep their share).
std::shared_ptr<const NumberGlyphs> numberGlyphsOf(const QFont &font, Qt::LayoutDirection direction) {
    static auto *known = new std::vector<std::shared_ptr<const NumberGlyphs>>; // outlives every context
    for (const auto &g : *known)
        if (g->direction == direction && g->font == font) return g;
    constexpr size_t kFonts = 32;
    if (known->size() >= kFonts) known->erase(known->begin());
    known->push_back(std::make_shared<const NumberGlyphs>(font, direction));
    return known->back();
}

// Draws one line of text laid out once (a number put together from its font's number
// glyphs): the width the ellipsis test needs, the box an opaque background takes and
// the glyphs all come from that one layout, placed where the toolkit's own rectangle
// drawing places them. Rows of a live list draw their cells on every tick, and laying
// each text out three times was most of the cost. False, with nothing drawn, when the
// text does not fit and must be cut to an ellipsis.
bool drawLine(AfxDcState *s, QPainter *p, const QString &q, const QRect &d, int flags, UINT format, QRect *used) {
    if (!s->numbers || s->numbers->direction != p->layoutDirection())
        s->numbers = numberGlyphsOf(p->font(), p->layoutDirection());
    QGlyphRun run;
    qreal advance = 0, width = 0, height = 0;
    std::optional<QTextLayout> layout;
    QTextLine line;
    if (s->numbers->compose(q, &run, &advance, &width)) {
        height = s->numbers->ascent + s->numbers->descent;
    } else {
        layout.emplace(q, p->font());
        line = layOut(*layout, p->layoutDirection());
        if (!line.isValid()) return false;
        advance = line.horizontalAdvance();
        width = line.naturalTextWidth();
        height = line.ascent() + line.descent();
    }
    if ((format & DT_END_ELLIPSIS) != 0 && qRound(advance) > d.width()) return false;

    const QRectF r(d);
    qreal yoff = 0;
    if ((flags & Qt::AlignBottom) != 0) yoff = r.height() - height;
    else if ((flags & Qt::AlignVCenter) != 0) yoff = (r.height() - height) / 2;
    qreal xoff = 0;
    if ((flags & Qt::AlignRight) != 0) xoff = r.width() - width;
    else if ((flags & Qt::AlignHCenter) != 0) xoff = (r.width() - width) / 2;
    const QRectF bounds(r.x() + xoff, r.y() + yoff, width, height);
    *used = bounds.toAlignedRect();

    p->setBackgroundMode(Qt::TransparentMode);
    if (s->bkMode == OPAQUE) p->fillRect((format & DT_NOCLIP) != 0 ? *used : *used & d, qc(s->bkColor));
    p->setPen(qc(s->textColor));
    const bool clipped = (format & DT_NOCLIP) == 0 && !r.contains(bounds);
    if (clipped) {
        p->save();
        p->setClipRect(r, Qt::IntersectClip);
    }
    // The glyphs start from the line's advance, the box from its ink.
    qreal x = 0;
    if ((flags & Qt::AlignRight) != 0) x = r.width() - advance;
    else if ((flags & Qt::AlignHCenter) != 0) x = (r.width() - advance) / 2;
    if (layout) line.draw(p, QPointF(r.x() + x, r.y() + yoff));
    else p->drawGlyphRun(QPointF(r.x() + x, r.y() + yoff), run);
    if (clipped) p->restore();
    return true;
}

} // namespace

int CDC::DrawText(LPCTSTR text, int count, RECT *rect, UINT format) {
    if (text == nullptr || rect == nullptr) return 0;
    const std::string str = count < 0 ? std::string(text) : std::string(text, static_cast<size_t>(count));
    const QFontMetrics &fm = currentMetrics(state);
    const QRect d = devRect(state, rect->left, rect->top, rect->right, rect->bottom);
    int flags = (format & DT_CENTER) != 0 ? Qt::AlignHCenter : (format & DT_RIGHT) != 0 ? Qt::AlignRight : Qt::AlignLeft;
    const bool single = (format & DT_SINGLELINE) != 0;
    if (single) {
        flags |= Qt::TextSingleLine;
        flags |= (format & DT_VCENTER) != 0 ? Qt::AlignVCenter : (format & DT_BOTTOM) != 0 ? Qt::AlignBottom : Qt::AlignTop;
    } else {
        flags |= Qt::AlignTop;
        if ((format & DT_WORDBREAK) != 0) flags |= Qt::TextWordWrap;
    }
    if ((format & DT_NOPREFIX) == 0) flags |= Qt::TextShowMnemonic;
    QString q = QString::fromLatin1(str.c_str(), static_cast<qsizetype>(str.size()));
    if (single && (format & DT_CALCRECT) == 0 && plainLine(q, format, state->qfont)) {
        QPainter *p = surface(state);
        QRect used;
        if (p != nullptr) {
            // The painter's font is the one the line is laid out in.
            usePainterFont(state, p);
            if (p->layoutDirection() != Qt::RightToLeft && drawLine(state, p, q, d, flags, format, &used)) {
                record(state, AfxDrawOp::Text, d, str);
                return toLogicalY(state, used.height());
            }
        }
    }
    if ((format & DT_END_ELLIPSIS) != 0) {
        QStringList lines = single ? QStringList{q} : q.split(QLatin1Char('\n'));
        for (QString &l : lines)
            l = elided(fm, l, d.width());
        q = lines.join(QLatin1Char('\n'));
    }
    const QRect used = fm.boundingRect(d, flags, q);
    const int height = toLogicalY(state, used.height());
    if ((format & DT_CALCRECT) != 0) {
        // The rectangle grows or shrinks to the text, from its top-left corner.
        const LONG w = toLogicalX(state, used.width());
        rect->right = rect->left + (state->sx < 0 ? -w : w);
        rect->bottom = rect->top + (state->sy < 0 ? -height : height);
        return height;
    }
    if (QPainter *p = surface(state)) {
        // The toolkit keeps text inside its rectangle unless told otherwise.
        if ((format & DT_NOCLIP) != 0) flags |= Qt::TextDontClip;
        usePainterFont(state, p);
        p->setBackgroundMode(Qt::TransparentMode);
        if (state->bkMode == OPAQUE) p->fillRect((format & DT_NOCLIP) != 0 ? used : used & d, qc(state->bkColor));
        p->setPen(qc(state->textColor));
        p->drawText(d, flags, q);
    }
    record(state, AfxDrawOp::Text, d, str);
    return height;
}

CSize CDC::GetTextExtent(LPCTSTR text, int count) const {
    const QFontMetrics &fm = currentMetrics(state);
    int width = 0;
    if (text != nullptr && count == 1) {
        if (!state->charAdvanceValid) {
            state->charAdvance.fill(-1);
            state->charAdvanceValid = true;
        }
        int &known = state->charAdvance[static_cast<unsigned char>(text[0])];
        if (known < 0) known = fm.horizontalAdvance(QString::fromLatin1(text, 1));
        width = known;
    } else if (text != nullptr && count > 0) {
        width = fm.horizontalAdvance(QString::fromLatin1(text, count));
    }
    return CSize(toLogicalX(state, width), toLogicalY(state, fm.height()));
}

BOOL CDC::GetTextMetrics(TEXTMETRIC *tm) const {
    if (tm == nullptr) return FALSE;
    const QFontMetrics &fm = currentMetrics(state);
    const QFont &f = state->qfont;
    *tm = TEXTMETRIC{};
    tm->tmHeight = toLogicalY(state, fm.height());
    tm->tmAscent = toLogicalY(state, fm.ascent());
    tm->tmDescent = toLogicalY(state, fm.descent());
    tm->tmInternalLeading = toLogicalY(state, std::max(0, fm.height() - f.pixelSize()));
    tm->tmExternalLeading = toLogicalY(state, std::max(0, fm.leading()));
    tm->tmAveCharWidth = toLogicalX(state, fm.averageCharWidth());
    // The widest of the characters the metrics say the font holds (tmFirstChar to
    // tmLastChar), as a Windows font of that range measures it: the toolkit's widest
    // glyph is one of thousands no text of ours holds, about twice as wide, and windows
    // laid out in units of it came out twice as wide as they are meant to be.
    int widest = 0;
    for (char c = ' '; c <= '~'; ++c)
        widest = std::max(widest, fm.horizontalAdvance(QLatin1Char(c)));
    tm->tmMaxCharWidth = toLogicalX(state, widest);
    tm->tmWeight = f.weight();
    tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = 96;
    tm->tmFirstChar = ' ';
    tm->tmLastChar = '~';
    tm->tmDefaultChar = '?';
    tm->tmBreakChar = ' ';
    tm->tmItalic = f.italic() ? 1 : 0;
    tm->tmUnderlined = f.underline() ? 1 : 0;
    tm->tmStruckOut = f.strikeOut() ? 1 : 0;
    // The low bit set means a variable pitch, as the desktop's text metrics have it.
    tm->tmPitchAndFamily = f.fixedPitch() || f.styleHint() == QFont::Monospace ? 0 : 1;
    return TRUE;
}

BOOL CDC::BitBlt(int x, int y, int width, int height, CDC *source, int sx, int sy, DWORD rop) {
    if (source == nullptr || rop != static_cast<DWORD>(SRCCOPY)) return FALSE;
    const QImage *from = imageOf(source->state);
    if (from == nullptr) return FALSE;
    const QRect to = devRect(state, x, y, x + width, y + height);
    const QRect part = devRect(source->state, sx, sy, sx + width, sy + height);
    QPainter *p = surface(state);
    if (p == nullptr) return FALSE;
    p->setCompositionMode(QPainter::CompositionMode_Source);
    if (to.size() == part.size()) p->drawImage(to.topLeft(), *from, part);
    else p->drawImage(to, *from, part);
    p->setCompositionMode(QPainter::CompositionMode_SourceOver);
    record(state, AfxDrawOp::Blt, to);
    return TRUE;
}
COLORREF CDC::GetPixel(int x, int y) const {
    const QImage *img = imageOf(state);
    const int64_t dx = devX(state, x), dy = devY(state, y);
    if (img == nullptr || !img->valid(static_cast<int>(dx), static_cast<int>(dy))) return 0xFFFFFFFFu;
    const QColor c = img->pixelColor(static_cast<int>(dx), static_cast<int>(dy));
    return RGB(c.red(), c.green(), c.blue());
}

CClientDC::CClientDC(CWnd *wnd) {
    if (wnd != nullptr) attachWindow(wnd->m_hWnd);
}
CClientDC::~CClientDC() {
    closeSurface(state);
    // What was drawn shows at the widget's next paint.
    if (WndRec *r = rec(state->wnd)) showPainted(r, false);
}

CPaintDC::CPaintDC(CWnd *wnd) : wnd_(wnd != nullptr ? wnd->m_hWnd : nullptr) {
    attachWindow(wnd_);
    if (WndRec *r = rec(wnd_)) {
        r->invalid = false;
        // A paint that nothing asked for (the layer's own repaints) covers the window.
        if (!r->invalidArea.isEmpty()) state->sysClip = r->invalidArea;
        validateWindow(wnd_);
    }
}
CPaintDC::~CPaintDC() {
    closeSurface(state);
    if (WndRec *r = rec(wnd_)) showPainted(r, false);
}

BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int count, SIZE *size) {
    if (dc == nullptr || size == nullptr) return FALSE;
    const CSize s = static_cast<CDC *>(dc)->GetTextExtent(text, count);
    *size = s;
    return TRUE;
}
int GetDeviceCaps(HDC dc, int index) { return dc != nullptr ? static_cast<CDC *>(dc)->GetDeviceCaps(index) : 0; }

const std::vector<AfxDrawOp> &AfxDrawLog(HWND wnd) {
    static const std::vector<AfxDrawOp> none;
    WndRec *r = rec(wnd);
    return r != nullptr ? r->drawLog : none;
}
void AfxClearDrawLog(HWND wnd) {
    if (WndRec *r = rec(wnd)) r->drawLog.clear();
}
uint32_t AfxPixel(HWND wnd, int x, int y) {
    WndRec *r = rec(wnd);
    if (r == nullptr || !r->backing.valid(x, y)) return 0;
    return r->backing.pixel(x, y);
}
