// Buttons' check states, image statics, scroll bars, the user's focus moves, window
// classes and neighbours, styles changed after creation and notifications by WM_NOTIFY.
#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>
#include <cstring>

#include "controls.h"
#include "mfc/afxres.h"

using namespace afx;

namespace {

// Yields null when the handle is unknown or its widget is not a scroll bar; every CScrollBar
// method below checks for that and falls back to 0 or FALSE.
QScrollBar *barOf(HWND h) {
    WndRec *r = rec(h);
    return r != nullptr ? qobject_cast<QScrollBar *>(r->widget) : nullptr;
}

// A scroll request as the user makes it: the owner of the bar moves it (a bar never
// moves itself), and every request but a thumb drag in progress ends with
// SB_ENDSCROLL. A bar control tells its parent; a list scrolls itself; any other
// window is told of its own scroll bar.
void userScroll(WndRec *r, UINT code, int pos) {
    const HWND h = r->h;
    HWND to = h;
    LPARAM bar = 0;
    bool vertical = true;
    // A bar control reports to its parent, passes its own handle as lParam and takes its direction
    // from SBS_VERT; for any other window lParam stays 0.
    if (r->kind == WndKind::ScrollBar) {
        to = r->parent;
        bar = reinterpret_cast<LPARAM>(h);
        vertical = (r->style & SBS_VERT) != 0;
    } else if (r->kind != WndKind::ListCtrl && (r->style & WS_VSCROLL) == 0 && (r->style & WS_HSCROLL) != 0) {
        // Only a window with a horizontal bar and no vertical one hears WM_HSCROLL; a list control
        // always hears WM_VSCROLL.
        vertical = false;
    }
    const UINT msg = vertical ? WM_VSCROLL : WM_HSCROLL;
    // Only the thumb codes carry a position in the high word of wParam; every other code sends 0
    // there.
    const bool thumb = code == SB_THUMBPOSITION || code == SB_THUMBTRACK;
    SendMessage(to, msg, MAKEWPARAM(code, thumb ? pos : 0), bar);
    // The first send may destroy either window, so the closing SB_ENDSCROLL goes out only while
    // both still exist. For example, SB_LINEDOWN on a vertical bar control sends
    // WM_VSCROLL(SB_LINEDOWN, 0) and then WM_VSCROLL(SB_ENDSCROLL, 0) to its parent.
    if (code != SB_ENDSCROLL && code != SB_THUMBTRACK && rec(h) != nullptr && rec(to) != nullptr)
        SendMessage(to, msg, MAKEWPARAM(SB_ENDSCROLL, 0), bar);
}

bool staticProc(WndRec *r, UINT msg, WPARAM wp, LPARAM lp, LRESULT *result) {
    const DWORD type = r->style & SS_TYPEMASK;
    auto *label = qobject_cast<QLabel *>(r->widget);
    if (label == nullptr) return false;
    switch (msg) {
    case STM_SETIMAGE:
    case STM_SETICON: {
        // STM_SETICON always counts as an icon; STM_SETIMAGE counts as one only when wParam is
        // IMAGE_ICON, and otherwise as a bitmap.
        const bool icon = msg == STM_SETICON || wp == IMAGE_ICON;
        const char *key = icon ? "afxicon" : "afxbitmap";
        *result = static_cast<LRESULT>(label->property(key).toULongLong());
        // STM_SETICON brings the handle in wParam, STM_SETIMAGE in lParam.
        const LPARAM handle = msg == STM_SETICON ? static_cast<LPARAM>(wp) : lp;
        // The previous handle was read into the result just above, so a caller gets the old image
        // back.
        label->setProperty(key, static_cast<qulonglong>(handle));
        // A static of the other type keeps the handle for STM_GETIMAGE but draws nothing.
        if (type != (icon ? SS_ICON : SS_BITMAP)) return true;
        // The image's pixels are copied now: the static keeps showing them whatever
        // becomes of the caller's bitmap (an icon handle is a bitmap too).
        const auto *bitmap = reinterpret_cast<CBitmap *>(handle);
        const QImage image = bitmap != nullptr && bitmap->image != nullptr ? *static_cast<QImage *>(bitmap->image) : QImage();
        // Without SS_CENTERIMAGE the control takes the image's size; with it, the control keeps
        // its size and the image is centred.
        if (!image.isNull() && (r->style & SS_CENTERIMAGE) == 0) r->widget->resize(image.size());
        QImage &back = backing(r);
        // Clearing first means a null or empty handle leaves the static blank.
        back.fill(Qt::transparent);
        if (!image.isNull()) {
            QPainter p(&back);
            // For example, a 100x50 backing with a 32x32 image draws at (34, 9); a larger image
            // gets negative offsets and the painter crops it evenly.
            const QPoint at = (r->style & SS_CENTERIMAGE) != 0
                                  ? QPoint((back.width() - image.width()) / 2, (back.height() - image.height()) / 2)
                                  : QPoint(0, 0);
            p.drawImage(at, image);
        }
        r->widget->update();
        return true;
    }
    // Handles never set read back as 0, since an unset property converts to 0.
    case STM_GETIMAGE:
        *result = static_cast<LRESULT>(label->property(wp == IMAGE_ICON ? "afxicon" : "afxbitmap").toULongLong());
        return true;
    case STM_GETICON: *result = static_cast<LRESULT>(label->property("afxicon").toULongLong()); return true;
    default: return false;
    }
}

} // namespace

namespace afx {

// comboProc reads this counter and sends focus and drop-down notifications only while it is above
// zero.
int g_userInput = 0;

bool isUserInput(UINT msg) {
    // These ranges rest on the standard message numbers: key down, key up and char, then mouse
    // move through right button up, plus the three private messages.
    return (msg >= WM_KEYDOWN && msg <= WM_CHAR) || (msg >= WM_MOUSEMOVE && msg <= WM_RBUTTONUP) ||
           msg == WM_AFX_PICK || msg == WM_AFX_SCROLL || msg == WM_AFX_FOCUS;
}

void showCheck(WndRec *r) {
    // A tri-state box shows all three states; any other checkable button shows checked only for
    // BST_CHECKED, so BST_INDETERMINATE shows unchecked there.
    if (auto *box = qobject_cast<QCheckBox *>(r->widget); box != nullptr && box->isTristate()) {
        box->setCheckState(r->check == BST_CHECKED         ? Qt::Checked
                           : r->check == BST_INDETERMINATE ? Qt::PartiallyChecked
                                                           : Qt::Unchecked);
        return;
    }
    if (auto *b = qobject_cast<QAbstractButton *>(r->widget); b != nullptr && b->isCheckable())
        b->setChecked(r->check == BST_CHECKED);
}

void loadStaticImage(HWND h) {
    WndRec *r = rec(h);
    if (r == nullptr || r->kind != WndKind::Static) return;
    const DWORD type = r->style & SS_TYPEMASK;
    if (type != SS_BITMAP && type != SS_ICON) return;
    // The template names the image by its number, "#815", in the current resources.
    const std::string &name = r->text;
    // The length test allows '#' plus one to five digits, so id stays at most 99999 and cannot
    // overflow.
    if (name.size() < 2 || name.size() > 6 || name[0] != '#') return;
    unsigned id = 0;
    for (size_t i = 1; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return;
        id = id * 10 + static_cast<unsigned>(name[i] - '0');
    }
    // Resource numbers go through MAKEINTRESOURCE, so only 1 to 65535 pass; "#815" yields 815.
    if (id == 0 || id > 0xFFFF) return;
    const HBITMAP image = type == SS_BITMAP ? LoadBitmap(nullptr, MAKEINTRESOURCE(id)) : LoadIcon(nullptr, MAKEINTRESOURCE(id));
    // The image goes through STM_SETIMAGE, so it takes the same copy and resize path as one set by
    // the program.
    if (image != nullptr)
        SendMessage(h, STM_SETIMAGE, type == SS_BITMAP ? IMAGE_BITMAP : IMAGE_ICON, reinterpret_cast<LPARAM>(image));
}

// The room a button's label needs. A push button: its text as its font draws it (the
// mnemonic's '&' takes none) with the margins its style puts around a button's contents,
// but not the least width the style gives a button with text, which is no room the label
// needs. Other buttons: what the toolkit asks for them.
SIZE idealButtonSize(const WndRec *r) {
    if (auto *b = qobject_cast<QPushButton *>(r->widget)) {
        QStyleOptionButton o;
        o.initFrom(b);
        // Default and auto-default flags are passed because the style can add room for the default
        // frame.
        if (b->isDefault()) o.features |= QStyleOptionButton::DefaultButton;
        if (b->autoDefault()) o.features |= QStyleOptionButton::AutoDefaultButton;
        // TextShowMnemonic makes the '&' of a mnemonic take no width.
        const QSize label = b->fontMetrics().size(Qt::TextShowMnemonic, b->text());
        const QSize s = b->style()->sizeFromContents(QStyle::CT_PushButton, &o, label, b);
        return SIZE{s.width(), s.height()};
    }
    const QSize s = r->widget != nullptr ? r->widget->sizeHint() : QSize();
    // An invalid size hint (negative sides) and a missing widget both clamp to zero.
    return SIZE{std::max(0, s.width()), std::max(0, s.height())};
}

LRESULT notifyParentBy(HWND control, NMHDR *header) {
    WndRec *r = rec(control);
    // Fills the sender's handle and id itself, so callers set only the code and payload; returns
    // the parent's answer, or 0 when there is no parent or header.
    if (r == nullptr || r->parent == nullptr || header == nullptr) return 0;
    header->hwndFrom = control;
    header->idFrom = static_cast<UINT_PTR>(r->id);
    return SendMessage(r->parent, WM_NOTIFY, static_cast<WPARAM>(r->id), reinterpret_cast<LPARAM>(header));
}

bool controlProc(WndRec *r, UINT msg, WPARAM wp, LPARAM lp, LRESULT *result) {
    // Focus and scroll requests are handled here for every kind of control before the
    // kind-specific dispatch below.
    if (msg == WM_AFX_FOCUS) {
        // The user's click or Tab puts the focus into a control that can take it.
        if (isEnabledDeep(r->h) && r->widget->isVisible() && r->kind != WndKind::Static) SetFocus(r->h);
        *result = 0;
        return true;
    }
    if (msg == WM_AFX_SCROLL) {
        // A request to a disabled control is still consumed, so nothing else handles it.
        if (isEnabledDeep(r->h)) userScroll(r, static_cast<UINT>(wp), static_cast<int>(lp));
        *result = 0;
        return true;
    }
    // Kinds not listed return false and fall through to default handling.
    switch (r->kind) {
    case WndKind::ComboBox: return comboProc(r, msg, wp, lp, result);
    case WndKind::ListCtrl: return listProc(r, msg, wp, lp, result);
    case WndKind::Header: return headerProc(r, msg, wp, lp, result);
    case WndKind::Static: return staticProc(r, msg, wp, lp, result);
    case WndKind::Button:
        if (msg == BM_GETCHECK) {
            *result = r->check;
            return true;
        }
        if (msg == BM_SETCHECK) {
            // wParam is stored as given, then showCheck maps it onto the widget.
            r->check = static_cast<int>(wp);
            showCheck(r);
            *result = 0;
            return true;
        }
        if (msg == BCM_GETIDEALSIZE) {
            // lParam points to the caller's SIZE; a zero lParam yields FALSE and writes nothing.
            if (lp != 0) *reinterpret_cast<SIZE *>(lp) = idealButtonSize(r);
            *result = lp != 0 ? TRUE : FALSE;
            return true;
        }
        return false;
    default: return false;
    }
}

} // namespace afx

// ---------------------------------------------------------------------------------
// Controls made in code rather than from a template: the same windows, bound to their
// objects at once.

namespace {
BOOL createControl(CWnd *self, WndKind kind, LPCTSTR text, DWORD style, const RECT &rect, CWnd *parent, UINT id) {
    // Refuses an object that already has a window, or a parent without one.
    if (self->m_hWnd != nullptr || parent == nullptr || rec(parent->m_hWnd) == nullptr) return FALSE;
    // Id 0xFFFF becomes IDC_STATIC, and WS_CHILD is always added to the style.
    const HWND h = createWindow(kind, parent->m_hWnd, id == 0xFFFF ? IDC_STATIC : static_cast<int>(id), style | WS_CHILD, text,
                                QRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top));
    // An edit's initial text is set through setText after creation; other kinds take it from
    // createWindow.
    if (kind == WndKind::Edit && text != nullptr) setText(h, text, false);
    // The object is bound before PreSubclassWindow runs, so the hook runs on a window already
    // bound to it.
    bindObject(h, self);
    self->PreSubclassWindow();
    return TRUE;
}
} // namespace

BOOL CButton::Create(LPCTSTR caption, DWORD style, const RECT &rect, CWnd *parent, UINT id) {
    return createControl(this, WndKind::Button, caption, style, rect, parent, id);
}
BOOL CButton::GetIdealSize(SIZE *size) const {
    // TRUE only when there is a buffer, a window, and that window answers BCM_GETIDEALSIZE with
    // nonzero.
    return size != nullptr && m_hWnd != nullptr &&
           ::SendMessage(m_hWnd, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(size)) != 0;
}
BOOL CEdit::Create(DWORD style, const RECT &rect, CWnd *parent, UINT id) {
    return createControl(this, WndKind::Edit, nullptr, style, rect, parent, id);
}
BOOL CStatic::Create(LPCTSTR text, DWORD style, const RECT &rect, CWnd *parent, UINT id) {
    return createControl(this, WndKind::Static, text, style, rect, parent, id);
}
BOOL CListBox::Create(DWORD style, const RECT &rect, CWnd *parent, UINT id) {
    return createControl(this, WndKind::ListBox, nullptr, style, rect, parent, id);
}
BOOL CComboBox::Create(DWORD style, const RECT &rect, CWnd *parent, UINT id) {
    return createControl(this, WndKind::ComboBox, nullptr, style, rect, parent, id);
}
BOOL CScrollBar::Create(DWORD style, const RECT &rect, CWnd *parent, UINT id) {
    return createControl(this, WndKind::ScrollBar, nullptr, style, rect, parent, id);
}

HBITMAP CStatic::SetBitmap(HBITMAP bitmap) {
    // STM_SETIMAGE answers with the previous bitmap handle, which is returned here.
    return reinterpret_cast<HBITMAP>(SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
}
HBITMAP CStatic::GetBitmap() const {
    return reinterpret_cast<HBITMAP>(::SendMessage(m_hWnd, STM_GETIMAGE, IMAGE_BITMAP, 0));
}
HICON CStatic::SetIcon(HICON icon) {
    // The icon travels in wParam, as staticProc expects for STM_SETICON.
    return reinterpret_cast<HICON>(SendMessage(STM_SETICON, reinterpret_cast<WPARAM>(icon), 0));
}
HICON CStatic::GetIcon() const { return reinterpret_cast<HICON>(::SendMessage(m_hWnd, STM_GETICON, 0, 0)); }

void CScrollBar::SetScrollRange(int minimum, int maximum, BOOL) {
    if (QScrollBar *b = barOf(m_hWnd)) {
        const QSignalBlocker quiet(b);
        // The toolkit's maximum is the last position the thumb can take: a page shown
        // at once leaves its size less one out.
        const int page = b->property("afxpage").toInt();
        // Example: page 10 and range 0 to 100 give the toolkit a maximum of 91; std::max keeps the
        // range from inverting when the page exceeds the span.
        b->setRange(minimum, std::max(minimum, maximum - std::max(0, page - 1)));
        // The requested maximum is kept so GetScrollRange reports it, not the page-reduced one.
        b->setProperty("afxmax", maximum);
    }
}
void CScrollBar::GetScrollRange(int *minimum, int *maximum) const {
    QScrollBar *b = barOf(m_hWnd);
    if (minimum != nullptr) *minimum = b != nullptr ? b->minimum() : 0;
    if (maximum != nullptr) {
        const QVariant m = b != nullptr ? b->property("afxmax") : QVariant();
        *maximum = b == nullptr ? 0 : m.isValid() ? m.toInt() : b->maximum();
    }
}
int CScrollBar::SetScrollPos(int pos, BOOL) {
    QScrollBar *b = barOf(m_hWnd);
    if (b == nullptr) return 0;
    const int old = b->value();
    const QSignalBlocker quiet(b);
    // Signals are blocked so this moves the thumb silently; the toolkit clamps pos into the range,
    // and the old value is returned.
    b->setValue(pos);
    return old;
}
int CScrollBar::GetScrollPos() const {
    QScrollBar *b = barOf(m_hWnd);
    return b != nullptr ? b->value() : 0;
}
BOOL CScrollBar::SetScrollInfo(LPSCROLLINFO info, BOOL redraw) {
    QScrollBar *b = barOf(m_hWnd);
    if (b == nullptr || info == nullptr) return FALSE;
    int minimum = 0, maximum = 0;
    // Reading the current range first lets a mask without SIF_RANGE reapply the old range under a
    // new page.
    GetScrollRange(&minimum, &maximum);
    // The page is clamped to INT32_MAX because it is kept as an int property.
    if ((info->fMask & SIF_PAGE) != 0) b->setProperty("afxpage", static_cast<int>(std::min<UINT>(info->nPage, INT32_MAX)));
    if ((info->fMask & SIF_RANGE) != 0) {
        minimum = info->nMin;
        maximum = info->nMax;
    }
    // The range is always reapplied, since a new page alone changes the toolkit's maximum.
    SetScrollRange(minimum, maximum, redraw);
    // The position is set after the range so it is clamped against the new limits.
    if ((info->fMask & SIF_POS) != 0) SetScrollPos(info->nPos, redraw);
    return TRUE;
}
BOOL CScrollBar::GetScrollInfo(LPSCROLLINFO info, UINT mask) const {
    QScrollBar *b = barOf(m_hWnd);
    if (b == nullptr || info == nullptr) return FALSE;
    info->fMask = mask;
    if ((mask & SIF_RANGE) != 0) GetScrollRange(&info->nMin, &info->nMax);
    if ((mask & SIF_PAGE) != 0) info->nPage = static_cast<UINT>(b->property("afxpage").toInt());
    if ((mask & SIF_POS) != 0) info->nPos = b->value();
    // The track position reports the current value, the same as nPos.
    if ((mask & SIF_TRACKPOS) != 0) info->nTrackPos = b->value();
    return TRUE;
}
int CScrollBar::GetScrollLimit() const {
    QScrollBar *b = barOf(m_hWnd);
    // This is the page-reduced maximum: 91 in the example above, not 100.
    return b != nullptr ? b->maximum() : 0;
}

// ---------------------------------------------------------------------------------

int GetClassName(HWND wnd, LPSTR name, int size) {
    WndRec *r = rec(wnd);
    if (r == nullptr || name == nullptr || size <= 0) return 0;
    // Kinds not named in the switch report "AfxWnd".
    const char *cls = "AfxWnd";
    switch (r->kind) {
    case WndKind::Window: cls = "AfxWnd"; break;
    case WndKind::Dialog: cls = "#32770"; break;
    case WndKind::Button: cls = "Button"; break;
    case WndKind::Edit: cls = "Edit"; break;
    case WndKind::Static: cls = "Static"; break;
    case WndKind::ListBox: cls = "ListBox"; break;
    case WndKind::ComboBox: cls = "ComboBox"; break;
    case WndKind::ScrollBar: cls = "ScrollBar"; break;
    case WndKind::ListCtrl: cls = "SysListView32"; break;
    case WndKind::Header: cls = "SysHeader32"; break;
    case WndKind::StatusBar: cls = "msctls_statusbar32"; break;
    case WndKind::ToolBar: cls = "ToolbarWindow32"; break;
    }
    // Copies at most size - 1 characters and returns their count; with size 1 the result is an
    // empty string.
    const size_t n = std::min(std::strlen(cls), static_cast<size_t>(size - 1));
    std::memcpy(name, cls, n);
    name[n] = '\0';
    return static_cast<int>(n);
}

namespace {
// The child windows of a window in their order (owned top-level windows left out).
std::vector<HWND> childrenOf(HWND h) {
    std::vector<HWND> out;
    if (WndRec *r = rec(h))
        for (HWND c : r->children)
            if (WndRec *cr = rec(c); cr != nullptr && !cr->topLevel) out.push_back(c);
    return out;
}
} // namespace

HWND GetWindow(HWND wnd, UINT command) {
    WndRec *r = rec(wnd);
    if (r == nullptr) return nullptr;
    if (command == GW_CHILD) {
        const auto c = childrenOf(wnd);
        return c.empty() ? nullptr : c.front();
    }
    // Only a top-level window has an owner, and its owner is the recorded parent.
    if (command == GW_OWNER) return r->topLevel ? r->parent : nullptr;
    // A top-level window has no siblings among child windows.
    if (r->topLevel) return nullptr;
    const auto sib = childrenOf(r->parent);
    const auto at = std::find(sib.begin(), sib.end(), wnd);
    // A window missing from its parent's filtered list has no neighbours.
    if (at == sib.end()) return nullptr;
    switch (command) {
    case GW_HWNDFIRST: return sib.front();
    case GW_HWNDLAST: return sib.back();
    case GW_HWNDNEXT: return at + 1 != sib.end() ? *(at + 1) : nullptr;
    case GW_HWNDPREV: return at != sib.begin() ? *(at - 1) : nullptr;
    default: return nullptr;
    }
}

// An unknown handle gives id 0.
int GetDlgCtrlID(HWND wnd) {
    WndRec *r = rec(wnd);
    return r != nullptr ? r->id : 0;
}

CWnd *CWnd::GetWindow(UINT command) const { return FromHandle(::GetWindow(m_hWnd, command)); }

CWnd *CWnd::GetNextDlgTabItem(CWnd *control, BOOL previous) const {
    const auto c = childrenOf(m_hWnd);
    if (c.empty()) return nullptr;
    // Skips statics, windows whose own enabled flag is off, hidden windows and those without
    // WS_TABSTOP.
    const auto takes = [](HWND h) {
        WndRec *r = rec(h);
        return r != nullptr && r->kind != WndKind::Static && r->enabled && r->widget->isVisible() &&
               (r->style & WS_TABSTOP) != 0;
    };
    const size_t n = c.size();
    // at stays n when control is null or not a child; then the search starts at the first child,
    // or at the last when going backward.
    size_t at = n;
    for (size_t i = 0; i < n; ++i)
        if (control != nullptr && c[i] == control->m_hWnd) at = i;
    for (size_t k = 1; k <= n; ++k) {
        size_t i;
        if (at == n) i = previous ? n - k : k - 1;
        else i = previous ? (at + n - k) % n : (at + k) % n;
        if (takes(c[i])) return FromHandle(c[i]);
    }
    return nullptr;
}

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT) {
    WndRec *r = rec(m_hWnd);
    if (r == nullptr) return FALSE;
    const DWORD style = (r->style & ~remove) | add;
    // When the style is unchanged, nothing is repainted and FALSE is returned.
    if (style == r->style) return FALSE;
    r->style = style;
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
    return TRUE;
}

// The default hook does nothing; createControl calls it after binding.
void CWnd::PreSubclassWindow() {}
