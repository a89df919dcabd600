// Device contexts: a painter on the window's retained image or on a bitmap. Every
// drawing operation on a window is recorded in device coordinates for that window.
#include <QFontMetrics>
#include <QPainter>
#include <QTransform>
#include <QWidget>

#include <cmath>
#include <cstring>
#include <utility>

#include "internal.h"

using namespace afx;

struct AfxDcState {
    HWND wnd = nullptr;
    QImage *target = nullptr;
    QImage own; // a memory context's one-pixel image until a bitmap is selected
    CPen *pen = nullptr;
    CBrush *brush = nullptr;
    CFont *font = nullptr;
    CBitmap *bitmap = nullptr;
    CPen defaultPen;
    CBrush defaultBrush;
    COLORREF textColor = RGB(0, 0, 0);
    COLORREF bkColor = RGB(255, 255, 255);
    int bkMode = OPAQUE;
    int mapMode = MM_TEXT;
    QPoint windowOrg{0, 0}, viewportOrg{0, 0};
    QSize windowExt{1, 1}, viewportExt{1, 1};
    QPoint pos{0, 0};
    QFont qfont;
    bool haveFont = false;
};

namespace {

QColor qc(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

QTransform transformOf(const AfxDcState &s) {
    QTransform t;
    if (s.mapMode == MM_ANISOTROPIC && s.windowExt.width() != 0 && s.windowExt.height() != 0) {
        t.translate(s.viewportOrg.x(), s.viewportOrg.y());
        t.scale(static_cast<double>(s.viewportExt.width()) / s.windowExt.width(),
                static_cast<double>(s.viewportExt.height()) / s.windowExt.height());
        t.translate(-s.windowOrg.x(), -s.windowOrg.y());
    } else {
        t.translate(s.viewportOrg.x() - s.windowOrg.x(), s.viewportOrg.y() - s.windowOrg.y());
    }
    return t;
}

QFont fontOf(const AfxDcState &s) {
    if (s.font != nullptr) {
        QFont f;
        const LOGFONT &lf = s.font->lf;
        if (lf.lfFaceName[0] != '\0') f.setFamily(QString::fromLatin1(lf.lfFaceName));
        f.setPixelSize(lf.lfHeight != 0 ? std::abs(static_cast<int>(lf.lfHeight)) : 13);
        f.setBold(lf.lfWeight >= FW_BOLD);
        f.setItalic(lf.lfItalic != 0);
        f.setUnderline(lf.lfUnderline != 0);
        return f;
    }
    if (s.haveFont) return s.qfont;
    QFont f;
    f.setPixelSize(13);
    return f;
}

// Runs one drawing operation with the context's transform and records it.
template <class F> void draw(AfxDcState *s, AfxDrawOp::Kind kind, const QRect &logical, const std::string &text, F &&fn) {
    if (s == nullptr || s->target == nullptr) return;
    {
        QPainter p(s->target);
        p.setTransform(transformOf(*s));
        fn(p);
    }
    if (WndRec *r = rec(s->wnd)) {
        const QRect d = transformOf(*s).mapRect(logical);
        r->drawLog.push_back(AfxDrawOp{kind,
                                       RECT{d.left(), d.top(), d.left() + d.width(), d.top() + d.height()},
                                       s->pen != nullptr ? s->pen->color : 0,
                                       s->brush != nullptr ? s->brush->color : RGB(255, 255, 255),
                                       s->textColor,
                                       text});
    }
}

void applyPenBrush(QPainter &p, AfxDcState *s) {
    const CPen *pen = s->pen != nullptr ? s->pen : &s->defaultPen;
    if (pen->style == PS_NULL) p.setPen(Qt::NoPen);
    else {
        QPen qp(qc(pen->color));
        qp.setWidth(std::max(1, pen->width));
        qp.setStyle(pen->style == PS_DASH ? Qt::DashLine : pen->style == PS_DOT ? Qt::DotLine : Qt::SolidLine);
        p.setPen(qp);
    }
    const CBrush *b = s->brush != nullptr ? s->brush : &s->defaultBrush;
    p.setBrush(QBrush(qc(b->color)));
}

} // namespace

CGdiObject::~CGdiObject() = default;
BOOL CGdiObject::DeleteObject() {
    const BOOL had = m_hObject != nullptr;
    m_hObject = nullptr;
    return had;
}

BOOL CPen::CreatePen(int s, int w, COLORREF c) {
    style = s;
    width = w;
    color = c;
    m_hObject = this;
    return TRUE;
}
BOOL CBrush::CreateSolidBrush(COLORREF c) {
    color = c;
    m_hObject = this;
    return TRUE;
}
BOOL CFont::CreateFontIndirect(const LOGFONT *font) {
    if (font == nullptr) return FALSE;
    lf = *font;
    lf.lfFaceName[sizeof lf.lfFaceName - 1] = '\0';
    m_hObject = this;
    return TRUE;
}
BOOL CFont::CreatePointFont(int pointSize10, LPCTSTR face, CDC *) {
    LOGFONT f{};
    // 96 pixels per inch: a point is 4/3 of a pixel.
    f.lfHeight = -((pointSize10 * 4 + 15) / 30);
    f.lfWeight = FW_NORMAL;
    if (face != nullptr) {
        std::strncpy(f.lfFaceName, face, sizeof f.lfFaceName - 1);
    }
    return CreateFontIndirect(&f);
}
int CFont::GetLogFont(LOGFONT *font) const {
    if (font == nullptr) return 0;
    *font = lf;
    return static_cast<int>(sizeof(LOGFONT));
}

CBitmap::~CBitmap() { delete static_cast<QImage *>(image); }
BOOL CBitmap::CreateCompatibleBitmap(CDC *, int w, int h) {
    if (w <= 0 || h <= 0) return FALSE;
    delete static_cast<QImage *>(image);
    auto *img = new QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    img->fill(Qt::black);
    image = img;
    m_hObject = this;
    return TRUE;
}

CDC::CDC() : state(new AfxDcState) { m_hDC = this; }
CDC::~CDC() { delete state; }

void CDC::attachWindow(HWND wnd) {
    WndRec *r = rec(wnd);
    if (r == nullptr) return;
    state->wnd = wnd;
    state->target = &backing(r);
    if (r->widget != nullptr) {
        state->qfont = r->widget->font();
        state->haveFont = true;
    }
}

BOOL CDC::CreateCompatibleDC(CDC *) {
    state->own = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
    state->own.fill(Qt::black);
    state->target = &state->own;
    return TRUE;
}
BOOL CDC::DeleteDC() {
    state->target = nullptr;
    return TRUE;
}

CPen *CDC::SelectObject(CPen *pen) {
    CPen *old = state->pen != nullptr ? state->pen : &state->defaultPen;
    state->pen = pen;
    return old;
}
CBrush *CDC::SelectObject(CBrush *brush) {
    CBrush *old = state->brush != nullptr ? state->brush : &state->defaultBrush;
    state->brush = brush;
    return old;
}
CFont *CDC::SelectObject(CFont *font) { return std::exchange(state->font, font); }
CBitmap *CDC::SelectObject(CBitmap *bitmap) {
    CBitmap *old = state->bitmap;
    state->bitmap = bitmap;
    state->target = bitmap != nullptr && bitmap->image != nullptr ? static_cast<QImage *>(bitmap->image) : &state->own;
    return old;
}

int CDC::SetMapMode(int mode) { return std::exchange(state->mapMode, mode); }
int CDC::GetMapMode() const { return state->mapMode; }
CSize CDC::SetWindowExt(int cx, int cy) {
    const CSize old(state->windowExt.width(), state->windowExt.height());
    state->windowExt = QSize(cx, cy);
    return old;
}
CSize CDC::SetViewportExt(int cx, int cy) {
    const CSize old(state->viewportExt.width(), state->viewportExt.height());
    state->viewportExt = QSize(cx, cy);
    return old;
}
CPoint CDC::SetWindowOrg(int x, int y) {
    const CPoint old(state->windowOrg.x(), state->windowOrg.y());
    state->windowOrg = QPoint(x, y);
    return old;
}
CPoint CDC::SetViewportOrg(int x, int y) {
    const CPoint old(state->viewportOrg.x(), state->viewportOrg.y());
    state->viewportOrg = QPoint(x, y);
    return old;
}
void CDC::LPtoDP(POINT *points, int count) const {
    const QTransform t = transformOf(*state);
    for (int i = 0; i < count; ++i) {
        const QPointF p = t.map(QPointF(points[i].x, points[i].y));
        points[i].x = static_cast<LONG>(std::lround(p.x()));
        points[i].y = static_cast<LONG>(std::lround(p.y()));
    }
}

COLORREF CDC::SetTextColor(COLORREF c) { return std::exchange(state->textColor, c); }
COLORREF CDC::SetBkColor(COLORREF c) { return std::exchange(state->bkColor, c); }
int CDC::SetBkMode(int mode) { return std::exchange(state->bkMode, mode); }
COLORREF CDC::GetTextColor() const { return state->textColor; }
COLORREF CDC::GetBkColor() const { return state->bkColor; }

CPoint CDC::MoveTo(int x, int y) {
    const CPoint old(state->pos.x(), state->pos.y());
    state->pos = QPoint(x, y);
    return old;
}
BOOL CDC::LineTo(int x, int y) {
    const QPoint from = state->pos;
    const QPoint to(x, y);
    draw(state, AfxDrawOp::Line, QRect(from, to).normalized(), {}, [&](QPainter &p) {
        applyPenBrush(p, state);
        p.drawLine(from, to);
    });
    state->pos = to;
    return TRUE;
}
BOOL CDC::Polyline(const POINT *points, int count) {
    if (points == nullptr || count < 2) return FALSE;
    QPolygon poly;
    for (int i = 0; i < count; ++i)
        poly << QPoint(points[i].x, points[i].y);
    draw(state, AfxDrawOp::Line, poly.boundingRect(), {}, [&](QPainter &p) {
        applyPenBrush(p, state);
        p.drawPolyline(poly);
    });
    return TRUE;
}
BOOL CDC::Rectangle(int x1, int y1, int x2, int y2) {
    const QRect r(QPoint(x1, y1), QPoint(x2 - 1, y2 - 1));
    draw(state, AfxDrawOp::Rectangle, r, {}, [&](QPainter &p) {
        applyPenBrush(p, state);
        // The outline lies inside the rectangle, as the desktop code expects.
        const CBrush *b = state->brush != nullptr ? state->brush : &state->defaultBrush;
        p.fillRect(r, qc(b->color));
        if (p.pen().style() != Qt::NoPen) {
            p.setBrush(Qt::NoBrush);
            if (r.width() > 1 && r.height() > 1) p.drawRect(r.adjusted(0, 0, -1, -1));
        }
    });
    return TRUE;
}
BOOL CDC::Ellipse(int x1, int y1, int x2, int y2) {
    const QRect r(QPoint(x1, y1), QPoint(x2 - 1, y2 - 1));
    draw(state, AfxDrawOp::Ellipse, r, {}, [&](QPainter &p) {
        applyPenBrush(p, state);
        p.drawEllipse(r);
    });
    return TRUE;
}
void CDC::FillRect(const RECT *rect, CBrush *brush) {
    if (rect == nullptr || brush == nullptr) return;
    const QRect r(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1));
    CBrush *old = state->brush;
    state->brush = brush;
    draw(state, AfxDrawOp::Fill, r, {}, [&](QPainter &p) { p.fillRect(r, qc(brush->color)); });
    state->brush = old;
}
void CDC::FillSolidRect(const RECT *rect, COLORREF color) {
    CBrush b(color);
    FillRect(rect, &b);
}
BOOL CDC::TextOut(int x, int y, LPCTSTR text, int count) {
    if (text == nullptr || count < 0) return FALSE;
    const std::string s(text, static_cast<size_t>(count));
    const QFont f = fontOf(*state);
    const QFontMetrics fm(f);
    const QString q = QString::fromLatin1(s.c_str());
    const QRect box(x, y, fm.horizontalAdvance(q), fm.height());
    const int esc = state->font != nullptr ? static_cast<int>(state->font->lf.lfEscapement) : 0;
    draw(state, AfxDrawOp::Text, box, s, [&](QPainter &p) {
        p.setFont(f);
        p.translate(x, y);
        // Escapement turns the text counter-clockwise about its origin.
        if (esc != 0) p.rotate(-esc / 10.0);
        if (state->bkMode == OPAQUE) p.fillRect(QRect(0, 0, box.width(), box.height()), qc(state->bkColor));
        p.setPen(qc(state->textColor));
        p.drawText(0, fm.ascent(), q);
    });
    return TRUE;
}
int CDC::DrawText(LPCTSTR text, int count, RECT *rect, UINT format) {
    if (text == nullptr || rect == nullptr) return 0;
    const std::string s = count < 0 ? std::string(text) : std::string(text, static_cast<size_t>(count));
    const QFont f = fontOf(*state);
    const QRect r(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1));
    int flags = (format & DT_CENTER) != 0 ? Qt::AlignHCenter : (format & DT_RIGHT) != 0 ? Qt::AlignRight : Qt::AlignLeft;
    flags |= (format & DT_VCENTER) != 0 ? Qt::AlignVCenter : Qt::AlignTop;
    draw(state, AfxDrawOp::Text, r, s, [&](QPainter &p) {
        p.setFont(f);
        if (state->bkMode == OPAQUE) p.fillRect(r, qc(state->bkColor));
        p.setPen(qc(state->textColor));
        p.drawText(r, flags, QString::fromLatin1(s.c_str()));
    });
    return QFontMetrics(f).height();
}
CSize CDC::GetTextExtent(LPCTSTR text, int count) const {
    if (text == nullptr || count <= 0) return CSize(0, QFontMetrics(fontOf(*state)).height());
    const QFontMetrics fm(fontOf(*state));
    return CSize(fm.horizontalAdvance(QString::fromLatin1(text, count)), fm.height());
}
BOOL CDC::BitBlt(int x, int y, int width, int height, CDC *source, int sx, int sy, DWORD) {
    if (source == nullptr || source->state->target == nullptr) return FALSE;
    const QImage part = source->state->target->copy(sx, sy, width, height);
    draw(state, AfxDrawOp::Blt, QRect(x, y, width, height), {}, [&](QPainter &p) {
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(x, y, part);
    });
    return TRUE;
}
COLORREF CDC::GetPixel(int x, int y) const {
    if (state->target == nullptr || !state->target->valid(x, y)) return 0xFFFFFFFFu;
    const QColor c = state->target->pixelColor(x, y);
    return RGB(c.red(), c.green(), c.blue());
}

CClientDC::CClientDC(CWnd *wnd) {
    if (wnd != nullptr) attachWindow(wnd->m_hWnd);
}
CClientDC::~CClientDC() {
    // What was drawn shows at the widget's next paint.
    if (WndRec *r = rec(state->wnd); r != nullptr && r->widget != nullptr) r->widget->update();
}

CPaintDC::CPaintDC(CWnd *wnd) : wnd_(wnd != nullptr ? wnd->m_hWnd : nullptr) {
    attachWindow(wnd_);
    if (WndRec *r = rec(wnd_)) r->invalid = false;
}
CPaintDC::~CPaintDC() {
    if (WndRec *r = rec(wnd_); r != nullptr && r->widget != nullptr) r->widget->update();
}

BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int count, SIZE *size) {
    if (dc == nullptr || size == nullptr) return FALSE;
    const CSize s = static_cast<CDC *>(dc)->GetTextExtent(text, count);
    *size = s;
    return TRUE;
}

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
