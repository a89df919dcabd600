// The application, the window map, the message queue and the windows' default
// handling. Input that the toolkit delivers to our widgets is turned into queued
// messages (and swallowed), so that every loop decides what reaches a window, as the
// desktop code expects of its message pumps.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <cerrno>
#include <cmath>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <set>

#include "controls.h"
#include "internal.h"
#include "mfc/afxext.h"

namespace afx {

// While above zero, InputFilter returns false at once and the toolkit handles its own events; the
// code raises it around its own calls on a QLineEdit, so that events those calls cause reach the
// widget instead of being turned into queued messages.
int g_bypassInput = 0;

namespace {

// What a text static shows: its lines, and its '&' marks taken as mnemonics ("&&" is one
// '&') unless the static says its text has none.
QString staticShown(const QString &text, DWORD style) {
    // Line breaks become "\n" first, even with SS_NOPREFIX. Traced: "Save && &Quit" gives "Save &
    // Quit": the pair becomes one '&', and the single '&' before 'Q' is dropped. A lone '&' at the
    // end is dropped as well.
    QString shown = QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if ((style & SS_NOPREFIX) != 0) return shown;
    QString out;
    out.reserve(shown.size());
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (shown[i] == QLatin1Char('&')) {
            if (i + 1 < shown.size() && shown[i + 1] == QLatin1Char('&')) {
                out += QLatin1Char('&');
                ++i;
            }
            continue;
        }
        out += shown[i];
    }
    return out;
}

// The one shared state of the layer. The windows map owns every WndRec through its unique_ptr,
// keyed by the handle's value; destroyWindow erases the entry, and that is what makes rec() return
// null for the handle from then on.
struct State {
    std::map<uintptr_t, std::unique_ptr<WndRec>> windows;
    // Only newHandle takes from it, and it only grows, so a handle is not given out twice in a run
    // and a destroyed window's handle finds no record instead of a newer window. Starting above
    // zero keeps every handle non-null.
    uintptr_t nextHandle = 0x1000;
    // PostMessage appends here and PeekMessage reads it from the front. TranslateMessage pushes
    // its WM_CHAR onto the front, so the character comes before anything posted later.
    std::deque<MSG> posted;
    std::vector<HWND> invalid; // windows waiting for WM_PAINT, in order
    // Top-level windows in the order they were activated, most recent last. activate moves a
    // handle to the end; GetActiveWindow searches from the back for a visible one.
    std::vector<HWND> active;
    // pumpOne offers every message to the last (innermost) dialog here through IsDialogMessage
    // before anything else sees it.
    std::vector<CDialog *> modal;
    // The handle SetFocus records. InputFilter sends keys here rather than to the widget the
    // toolkit gave them to; destroyWindow and EnableWindow clear it.
    HWND focus = nullptr;
    // While set, every mouse message goes to this window, with its point mapped into its client
    // coordinates.
    HWND capture = nullptr;
    HCURSOR cursor = nullptr;
    // Whether the wait cursor is pushed as the toolkit's override cursor, so that SetCursor pushes
    // it once and restores it once, however often it is asked.
    bool overrideCursor = false;
    CWinApp *app = nullptr;
    // Callbacks given to SetTimer, by window and timer id; WindowProc calls one instead of the
    // message map when a WM_TIMER for that pair arrives.
    std::map<std::pair<HWND, UINT_PTR>, TIMERPROC> timerProcs;
    // The timers running, so that KillTimer, destroyWindow and AfxSetTimerSeam can tell the seam
    // to stop each of them.
    std::set<std::pair<HWND, UINT_PTR>> timers;
    // Set during static initialisation by SeamInit to the toolkit seam, and replaced by
    // AfxSetTimerSeam.
    AfxTimerSeam *seam = nullptr;
    std::vector<MSG> current; // messages being handled, innermost last
};

// A function-local static, built on first use, so static initialisers such as g_seamInit can reach
// the state whatever order the sources are initialised in.
State &st() {
    static State s;
    return s;
}

// The arguments ensureApp hands to QApplication, which keeps references to argc and argv for its
// whole life; they are globals for that reason.
char g_argv0[] = "qemms";
char *g_argv[] = {g_argv0, nullptr};
int g_argc = 1;

// Walks up the QObject parents to the first object carrying the "afxhwnd" property that watch
// sets, so a toolkit child inside a control (a combo box's edit, a list's viewport) maps to the
// control's handle. Null when no ancestor carries it.
HWND handleOfObject(QObject *o) {
    while (o != nullptr) {
        const QVariant v = o->property("afxhwnd");
        if (v.isValid()) return reinterpret_cast<HWND>(static_cast<uintptr_t>(v.toULongLong()));
        o = o->parent();
    }
    return nullptr;
}

// Keys with no case here fall to two ranges. The toolkit's codes for '0'-'9' and 'A'-'Z' equal
// their ASCII values, which are also the virtual key codes, so they are returned unchanged
// (Qt::Key_A gives 0x41). F2 to F12 are offset from VK_F2: Qt::Key_F5 gives VK_F2 + 3. Anything
// else gives 0.
UINT vkOfQtKey(int key) {
    switch (key) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_F1: return VK_F1;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    default: break;
    }
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z)) return static_cast<UINT>(key);
    if (key >= Qt::Key_F2 && key <= Qt::Key_F12) return VK_F2 + static_cast<UINT>(key - Qt::Key_F2);
    return 0;
}

// Turns the toolkit's input on our widgets into queued messages.
class InputFilter : public QObject {
public:
    // Returning true swallows the toolkit event; what reaches the window instead is the message
    // posted here. Objects that belong to no live window pass through untouched.
    bool eventFilter(QObject *o, QEvent *e) override {
        if (g_bypassInput > 0) return false;
        const HWND h = handleOfObject(o);
        if (h == nullptr || rec(h) == nullptr) return false;
        switch (e->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            auto *k = static_cast<QKeyEvent *>(e);
            const UINT vk = vkOfQtKey(k->key());
            const QString t = k->text();
            // Only a single printable ASCII character is kept; it is packed into the bits from 16
            // up of lParam with a repeat count of 1, where TranslateMessage reads it back. For
            // 'a': 1 | (0x61 << 16) = 0x00610001.
            const unsigned ch = t.size() == 1 && t[0].unicode() >= 0x20 && t[0].unicode() < 0x7f ? t[0].unicode() : 0u;
            // Neither a known key nor a printable character: swallowed with no message posted.
            if (vk == 0 && ch == 0) return true;
            // Alt of a menu's mnemonic is let go while the menu has the keys: without the
            // toolkit's word on what is held, it would stay down for every key after it
            // and no window key (F5, F7) would match its accelerator again.
            if (e->type() == QEvent::KeyPress && vk != VK_SHIFT && vk != VK_CONTROL && vk != VK_MENU)
                forgetReleasedModifiers(k->modifiers());
            // Keys go to the window with the focus, not to the widget the toolkit delivered them
            // to; only without a focus do they go to that widget's window.
            const HWND target = st().focus != nullptr ? st().focus : h;
            PostMessage(target, e->type() == QEvent::KeyPress ? WM_KEYDOWN : WM_KEYUP, vk,
                        static_cast<LPARAM>(1 | (ch << 16)));
            return true;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove: {
            auto *m = static_cast<QMouseEvent *>(e);
            // A window holding the capture takes every mouse message. The point is mapped from the
            // widget that got the event, through global coordinates, into the target's widget, so
            // a viewport's point becomes the list's client point and a captured window gets points
            // relative to itself.
            HWND target = st().capture != nullptr ? st().capture : h;
            QPoint p = m->position().toPoint();
            if (auto *w = qobject_cast<QWidget *>(o)) {
                WndRec *tr = rec(target);
                if (tr != nullptr && tr->widget != nullptr) p = tr->widget->mapFromGlobal(w->mapToGlobal(p));
            }
            // Any press or release other than the right button's is posted as the left button's;
            // every double click is posted as WM_LBUTTONDBLCLK.
            UINT msg = WM_MOUSEMOVE;
            if (e->type() == QEvent::MouseButtonPress)
                msg = m->button() == Qt::RightButton ? WM_RBUTTONDOWN : WM_LBUTTONDOWN;
            else if (e->type() == QEvent::MouseButtonRelease)
                msg = m->button() == Qt::RightButton ? WM_RBUTTONUP : WM_LBUTTONUP;
            else if (e->type() == QEvent::MouseButtonDblClick)
                msg = WM_LBUTTONDBLCLK;
            UINT keys = 0;
            if ((m->buttons() & Qt::LeftButton) != 0) keys |= MK_LBUTTON;
            if ((m->buttons() & Qt::RightButton) != 0) keys |= MK_RBUTTON;
            if ((m->modifiers() & Qt::ShiftModifier) != 0) keys |= MK_SHIFT;
            if ((m->modifiers() & Qt::ControlModifier) != 0) keys |= MK_CONTROL;
            // MAKELPARAM keeps 16 bits of each coordinate; readers cast the words back to int16_t,
            // so a point left of or above a captured window arrives negative.
            PostMessage(target, msg, keys, MAKELPARAM(p.x(), p.y()));
            return true;
        }
        // The close box is turned into a posted WM_CLOSE, and the toolkit's close is ignored so
        // the window stays; defaultProc's WM_CLOSE handling then decides whether it goes.
        case QEvent::Close:
            PostMessage(h, WM_CLOSE, 0, 0);
            e->ignore();
            return true;
        case QEvent::Wheel:
        // The wheel and the context menu are swallowed without posting anything.
        case QEvent::ContextMenu: return true;
        // Everything else (painting, resizing, showing) goes on to the widget as usual.
        default: return false;
        }
    }
};

// One filter object serves every watched widget; it is made on first use and not deleted.
InputFilter *inputFilter() {
    static InputFilter *f = new InputFilter;
    return f;
}

// What the user does to a window with the pointer, the wheel and the keyboard (and the
// window system's close box): what a disabled window does not take.
bool isToolkitInput(const QEvent *e) {
    // Used only by DisabledWindowFilter. A close counts as input only when it is spontaneous, that
    // is from the window system; a close asked for by code is let through.
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::Enter:
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: return true;
    case QEvent::Close: return e->spontaneous();
    default: return false;
    }
}

// A disabled window that holds controls (the owner of a modal dialog) is not disabled in
// the toolkit, which would draw it and every control in it greyed: it keeps its look,
// and the toolkit's input for anything inside it (its controls, menus and child windows)
// goes nowhere. A disabled control is disabled in the toolkit as well and drawn so.
class DisabledWindowFilter : public QObject {
public:
    using QObject::QObject;
    // Installed on the application, so it sees every object's events; returning true drops the
    // event before it reaches its target.
    bool eventFilter(QObject *o, QEvent *e) override {
        if (!isToolkitInput(e)) return false;
        // The window system's input reaches the window first, which would give the focus
        // to the control under a click before the control is asked. A release goes on to
        // the window, which ends there the press it saw before it was disabled.
        if (auto *window = qobject_cast<QWindow *>(o)) {
            if (e->type() == QEvent::MouseButtonRelease) return false;
            // A QWindow carries no handle property, so its top-level widget is looked up and the
            // walk below starts from there; when none matches, the walk starts from null and the
            // event passes.
            o = widgetOf(window);
        }
        // Walks from the object up through its parents; the first one that is a window whose
        // record is disabled drops the event. A control inside a disabled window is caught here
        // through its parent even though its own record is enabled.
        for (QObject *p = o; p != nullptr; p = p->parent()) {
            const QVariant v = p->property("afxhwnd");
            if (!v.isValid()) continue;
            WndRec *r = rec(reinterpret_cast<HWND>(static_cast<uintptr_t>(v.toULongLong())));
            if (r != nullptr && !r->enabled) {
                // Said to be taken, so that no shortcut acts on the key either.
                if (e->type() == QEvent::ShortcutOverride) e->accept();
                return true;
            }
        }
        return false;
    }

private:
    // A linear search over the application's top-level widgets; null when the window belongs to
    // none of them.
    static QWidget *widgetOf(const QWindow *window) {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->windowHandle() == window) return w;
        return nullptr;
    }
};

// Only these two kinds are kept enabled in the toolkit by showEnabled; every other kind is enabled
// and disabled there directly.
bool holdsControls(const WndRec *r) { return r->kind == WndKind::Window || r->kind == WndKind::Dialog; }

// Widgets that show the window's retained image over their own look: the desktop
// code draws into windows outside of paint handling.
template <class Base> class Painted : public Base {
public:
    using Base::Base;
    // Set by painted() right after construction; paintEvent looks the record up on every paint, so
    // once the window is destroyed the overlay is no longer drawn.
    HWND hwnd = nullptr;

protected:
    // The toolkit's own look is drawn first and the retained image over it at the origin;
    // backing() fills a new image with transparency, so what was never drawn into leaves the
    // widget's look visible.
    void paintEvent(QPaintEvent *e) override {
        Base::paintEvent(e);
        WndRec *r = rec(hwnd);
        if (r != nullptr && !r->backing.isNull()) {
            QPainter p(this);
            p.drawImage(0, 0, r->backing);
        }
    }
};

// Lines of a list box: each as high as its font's text with what hangs below it.
class LineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Only the height is replaced, by textRowHeight of the option's font; the width stays the
    // toolkit's.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(textRowHeight(option.font));
        return size;
    }
};

// Lines of a list box with tab stops: each tab-separated field starts at its stop
// (quarters of the list font's average character width from the left edge, the units
// its columns were measured in; every 32 units when none are set).
class TabStopDelegate : public LineDelegate {
public:
    TabStopDelegate(HWND h, QObject *parent) : LineDelegate(parent), hwnd_(h) {}
    // Tab stops come from the record: field i starts at stop i-1, and past the last set stop the
    // last stop is scaled by the field's index. With stops {40, 80}: fields 1 and 2 start at 40
    // and 80, field 3 at 80 * 3 / 2 = 120. Units become pixels as (stop * width + 2) / 4, rounded:
    // width 8, stop 40 gives 80 pixels. A field never starts before the previous one's end plus 4
    // pixels.
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        QStyleOptionViewItem plain(option);
        initStyleOption(&plain, index);
        const QStringList fields = plain.text.split(QLatin1Char('\t'));
        // The text is cleared so that the style draws only the background, focus and selection;
        // the fields are drawn one by one below.
        plain.text.clear();
        // The item's background and selection, without its text.
        QStyle *style = plain.widget != nullptr ? plain.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &plain, p, plain.widget);
        WndRec *r = rec(hwnd_);
        p->save();
        // A selected line's text takes the highlighted-text colour, others the plain text colour.
        p->setPen(option.palette.color((option.state & QStyle::State_Selected) ? QPalette::HighlightedText
                                                                                : QPalette::Text));
        int x = option.rect.left() + 2;
        const int unit = std::max(1, option.fontMetrics.averageCharWidth());
        for (int i = 0; i < fields.size(); ++i) {
            if (i > 0) {
                int stop = 32 * i;
                if (r != nullptr && !r->tabStops.empty())
                    stop = static_cast<size_t>(i - 1) < r->tabStops.size()
                               ? r->tabStops[static_cast<size_t>(i - 1)]
                               : r->tabStops.back() * i / static_cast<int>(r->tabStops.size());
                x = std::max(x, option.rect.left() + 2 + (stop * unit + 2) / 4);
            }
            p->drawText(QRect(x, option.rect.top(), option.rect.right() - x, option.rect.height()),
                        Qt::AlignVCenter | Qt::AlignLeft, fields[i]);
            x += option.fontMetrics.horizontalAdvance(fields[i]) + 4;
        }
        p->restore();
    }

private:
    HWND hwnd_;
};

// A list box that its window paints itself (the control panel's light) shows what was
// drawn into it over its lines. The lines are drawn in the viewport inside the frame, so
// the image goes there too, in the window's coordinates.
class PaintedList : public QListWidget {
public:
    using QListWidget::QListWidget;
    HWND hwnd = nullptr;

protected:
    // The viewport sits inside the list's frame, so drawing at minus its position puts each point
    // of the window's image where it lies in the list's own coordinates.
    void paintEvent(QPaintEvent *e) override {
        QListWidget::paintEvent(e);
        WndRec *r = rec(hwnd);
        if (r != nullptr && !r->backing.isNull()) {
            QPainter p(viewport());
            p.drawImage(-viewport()->pos(), r->backing);
        }
    }
};

// A group box as the template places it: the frame's top line runs through the middle of
// the caption's line, the caption sits on it near the left, and the rest of the box is the
// frame around its controls (which lie over it, as they come after it).
class GroupFrame : public QWidget {
public:
    GroupFrame(const QString &text, QWidget *parent) : QWidget(parent), text_(text) {}
    void setText(const QString &text) {
        text_ = text;
        update();
    }
    const QString &text() const { return text_; }

protected:
    // The box starts half a text line down, so its top line runs through the caption's middle:
    // font height 16 puts it at y = 8. Two rectangles one pixel apart in the Mid and Dark colours
    // give the frame its etched line. The caption's strip is filled with the window colour before
    // the text, which hides the frame line behind it.
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        const QFontMetrics fm(font());
        const int mid = fm.height() / 2;
        const QRect box = rect().adjusted(0, mid, -1, -1);
        p.setPen(palette().color(QPalette::Mid));
        p.drawRect(box.translated(1, 1));
        p.setPen(palette().color(QPalette::Dark));
        p.drawRect(box.adjusted(0, 0, -1, -1));
        if (text_.isEmpty()) return;
        // The caption starts one average character width in and has the width less twice that as
        // room: width 100 and a width of 6 leave 88, so a caption measuring 30 is drawn whole in a
        // strip 34 wide.
        const int left = fm.averageCharWidth();
        // Shortened only where the box is narrower than the caption: the whole advance
        // is rounded, and eliding to it would cut a caption that fits ("Vi..." for "View").
        const int room = std::max(0, width() - 2 * left);
        const int whole = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text_)));
        const QString shown = whole <= room ? text_ : fm.elidedText(text_, Qt::ElideRight, room);
        const QRect caption(left, 0, std::min(whole, room) + 4, fm.height());
        p.fillRect(caption, palette().color(QPalette::Window));
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        p.drawText(caption.adjusted(2, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextHideMnemonic, shown);
    }

private:
    QString text_;
};

// Tags the new widget with its handle and hands it back, so making and tagging fit in one
// expression in createWindow.
template <class W> W *painted(HWND h, W *w) {
    w->hwnd = h;
    return w;
}

// The property is what handleOfObject and DisabledWindowFilter look for. A scroll area's viewport
// gets the property and the input filter too, since the mouse events of a list arrive at its
// viewport rather than at the list.
void watch(QWidget *w, HWND h) {
    w->setProperty("afxhwnd", static_cast<qulonglong>(reinterpret_cast<uintptr_t>(h)));
    w->installEventFilter(inputFilter());
    // An editable combo box's edit takes the keys while it has the focus.
    if (auto *combo = qobject_cast<QComboBox *>(w); combo != nullptr && combo->lineEdit() != nullptr)
        combo->lineEdit()->installEventFilter(inputFilter());
    if (auto *area = qobject_cast<QAbstractScrollArea *>(w)) {
        area->viewport()->installEventFilter(inputFilter());
        area->viewport()->setProperty("afxhwnd", static_cast<qulonglong>(reinterpret_cast<uintptr_t>(h)));
    }
}

// The C++ object FromHandle makes for a window that has none; the record owns it (ownsObj) and
// destroyWindow deletes it. Kinds not listed get a plain CWnd.
CWnd *objectForKind(WndKind k) {
    switch (k) {
    case WndKind::Button: return new CButton;
    case WndKind::Edit: return new CEdit;
    case WndKind::Static: return new CStatic;
    case WndKind::ListBox: return new CListBox;
    case WndKind::ComboBox: return new CComboBox;
    case WndKind::ScrollBar: return new CScrollBar;
    case WndKind::ListCtrl: return new CListCtrl;
    case WndKind::Header: return new CHeaderCtrl;
    case WndKind::StatusBar: return new CStatusBar;
    case WndKind::ToolBar: return new CToolBar;
    default: return new CWnd;
    }
}

// Null when the window's widget is not a toolkit list.
QListWidget *listOf(WndRec *r) { return qobject_cast<QListWidget *>(r->widget); }

// Sends only while the window still has a record.
void sendNow(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (rec(h) != nullptr) SendMessage(h, msg, w, l);
}

// A line edit or a multi-line edit: text operations of both.
void editInsert(WndRec *r, const std::string &s) {
    // Text goes in as Latin-1, as getText reads it back; QLineEdit::insert replaces any selected
    // text. A multi-line edit inserts at its cursor.
    if (auto *e = qobject_cast<QLineEdit *>(r->widget)) {
        g_bypassInput++;
        e->insert(QString::fromLatin1(s.c_str()));
        g_bypassInput--;
    } else if (auto *p = qobject_cast<QPlainTextEdit *>(r->widget)) {
        p->insertPlainText(QString::fromLatin1(s.c_str()));
    }
}

// A line edit counts its characters; a multi-line edit counts getText's text, in which each line
// break is "\r\n" and so counts as two.
int editLength(WndRec *r) {
    if (auto *e = qobject_cast<QLineEdit *>(r->widget)) return static_cast<int>(e->text().size());
    return static_cast<int>(getText(r->h).size());
}

// A multiple-selection list flips the line; any other list makes it the only selected line.
// Choosing again with LBN_SELCHANGE a line that was already the selection only moves the current
// row and tells the parent nothing, as nothing changed. The current row moves without touching the
// selection (NoUpdate), and the parent hears only when the list has LBS_NOTIFY.
void listSelect(WndRec *r, int row, UINT notifyCode) {
    QListWidget *l = listOf(r);
    if (l == nullptr || row < 0 || row >= l->count()) return;
    const bool multiple = (r->style & LBS_MULTIPLESEL) != 0;
    if (multiple) {
        l->item(row)->setSelected(!l->item(row)->isSelected());
    } else {
        const bool was = l->item(row)->isSelected();
        l->clearSelection();
        l->item(row)->setSelected(true);
        if (was && notifyCode == LBN_SELCHANGE) {
            l->setCurrentRow(row, QItemSelectionModel::NoUpdate);
            return;
        }
    }
    l->setCurrentRow(row, QItemSelectionModel::NoUpdate);
    if ((r->style & LBS_NOTIFY) != 0) notifyParent(r->h, notifyCode);
}

// The user's click on a line. An extended list selects the line alone, flips it with
// Ctrl, and with Shift selects from its anchor (the line last clicked without Shift) to
// it; other lists select the line, or flip it when they take several.
void listClick(WndRec *r, int row, UINT keys) {
    QListWidget *l = listOf(r);
    if (l == nullptr || row < 0 || row >= l->count()) return;
    if ((r->style & LBS_EXTENDEDSEL) == 0) {
        listSelect(r, row, LBN_SELCHANGE);
        return;
    }
    // The anchor is kept as the widget's "afxanchor" property; when it is unset or no longer a
    // line, the clicked line is the anchor.
    const QVariant kept = l->property("afxanchor");
    const int anchor = kept.isValid() && kept.toInt() >= 0 && kept.toInt() < l->count() ? kept.toInt() : row;
    if ((keys & MK_CONTROL) != 0) {
        l->item(row)->setSelected(!l->item(row)->isSelected());
    } else {
        const bool extend = (keys & MK_SHIFT) != 0;
        const int from = extend ? std::min(anchor, row) : row, to = extend ? std::max(anchor, row) : row;
        for (int i = 0; i < l->count(); ++i)
            l->item(i)->setSelected(i >= from && i <= to);
    }
    if ((keys & MK_SHIFT) == 0) l->setProperty("afxanchor", row);
    l->setCurrentRow(row, QItemSelectionModel::NoUpdate);
    if ((r->style & LBS_NOTIFY) != 0) notifyParent(r->h, LBN_SELCHANGE);
}

// The click's point is in the list's coordinates and is mapped into the viewport, where the lines
// are; -1 when no line lies there (below the last line, or on the frame).
int listRowAt(WndRec *r, LPARAM l) {
    QListWidget *lw = listOf(r);
    if (lw == nullptr) return -1;
    const QPoint p(static_cast<int16_t>(LOWORD(l)), static_cast<int16_t>(HIWORD(l)));
    QListWidgetItem *it = lw->itemAt(lw->viewport()->mapFrom(lw, p));
    return it != nullptr ? lw->row(it) : -1;
}

// An automatic check box toggles; an automatic three-state box cycles through (check + 1) % 3,
// unchecked to checked to grey and back. Other push and plain buttons change no state and only
// tell their parent. showCheck runs before BN_CLICKED, so the parent's handler sees the new state
// on screen.
void buttonClicked(WndRec *r) {
    const DWORD type = r->style & BS_TYPEMASK;
    if (type == BS_AUTOCHECKBOX) r->check = r->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
    else if (type == BS_AUTO3STATE) r->check = (r->check + 1) % 3;
    else if (type == BS_AUTORADIOBUTTON) {
        // An automatic radio button clears the others of its group.
        WndRec *p = rec(r->parent);
        if (p != nullptr) {
            auto &sib = p->children;
            size_t at = 0;
            while (at < sib.size() && sib[at] != r->h)
                ++at;
            // The group starts at the nearest child at or before this one carrying WS_GROUP, or at
            // the first child.
            size_t first = at;
            while (first > 0 && (rec(sib[first])->style & WS_GROUP) == 0)
                --first;
            for (size_t i = first; i < sib.size(); ++i) {
                WndRec *s = rec(sib[i]);
                // The group ends before the next WS_GROUP child. Children [label, R1 (WS_GROUP),
                // R2, R3, R4 (WS_GROUP)]: a click on R3 walks back to R1, clears R1 to R3, stops
                // at R4, and then checks R3.
                if (i > first && (s->style & WS_GROUP) != 0) break;
                if (s->kind == WndKind::Button && (s->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON) {
                    s->check = BST_UNCHECKED;
                    if (auto *b = qobject_cast<QAbstractButton *>(s->widget)) b->setChecked(false);
                }
            }
        }
        r->check = BST_CHECKED;
    }
    showCheck(r);
    notifyParent(r->h, BN_CLICKED);
}

} // namespace

// Hands the shared ordering and the dialog stack to the other sources.
std::vector<HWND> &activeOrder() { return st().active; }
std::vector<CDialog *> &modalStack() { return st().modal; }

// Removing before appending keeps each handle in the list once, with the most recent last.
void activate(HWND h) {
    auto &a = st().active;
    a.erase(std::remove(a.begin(), a.end(), h), a.end());
    a.push_back(h);
}

// Makes the application only when none exists yet, with the built-in arguments; it is not deleted
// here.
void ensureApp() {
    if (QApplication::instance() == nullptr) {
        new QApplication(g_argc, g_argv);
        // The desktop code reads and prints numbers with "%f" and "%g" in the C locale.
        std::setlocale(LC_NUMERIC, "C");
    }
}

// The lookup nearly every function here starts with: null for a null handle and for one whose
// window is destroyed, so a stale handle makes them return without doing anything.
WndRec *rec(HWND h) {
    if (h == nullptr) return nullptr;
    auto &w = st().windows;
    const auto it = w.find(reinterpret_cast<uintptr_t>(h));
    return it != w.end() ? it->second.get() : nullptr;
}

// The map takes ownership of the record from here on.
HWND newHandle(WndRec *r) {
    const uintptr_t key = st().nextHandle++;
    r->h = reinterpret_cast<HWND>(key);
    st().windows.emplace(key, std::unique_ptr<WndRec>(r));
    return r->h;
}

// A window record of the given kind; a window without WS_CHILD stands on its own.
static WndRec *newRec(WndKind kind, HWND parent, int id, DWORD style) {
    // The record is not yet in the map; newHandle registers it and gives it its handle.
    auto *r = new WndRec;
    r->kind = kind;
    r->id = id;
    r->style = style;
    r->parent = parent;
    r->topLevel = (style & WS_CHILD) == 0;
    return r;
}

// The record and handle come first so that painted() and watch can tag the widget with its handle.
// After the widget: its geometry, its enabled look, its place among its parent's children, its
// visibility, and last the list header and static image, which need a registered record. Top-level
// windows have no toolkit parent and stay hidden until ShowWindow.
HWND createWindow(WndKind kind, HWND parent, int id, DWORD style, const char *text, const QRect &rect) {
    ensureApp();
    WndRec *pr = rec(parent);
    WndRec *r = newRec(kind, parent, id, style);
    // A dialog stands on its own even with WS_CHILD in its style.
    if (kind == WndKind::Dialog) r->topLevel = true;
    r->enabled = (style & WS_DISABLED) == 0;
    const HWND h = newHandle(r);
    QWidget *qparent = (!r->topLevel && pr != nullptr) ? pr->widget : nullptr;
    const QString qtext = QString::fromLatin1(text != nullptr ? text : "");
    QWidget *w = nullptr;
    switch (kind) {
    case WndKind::Window:
    case WndKind::Dialog: {
        auto *pw = painted(h, new Painted<QWidget>(qparent));
        if (r->topLevel) {
            pw->setWindowFlags(kind == WndKind::Dialog ? Qt::Dialog : Qt::Window);
            pw->setWindowTitle(qtext);
            pw->setAutoFillBackground(true);
        }
        r->text = text != nullptr ? text : "";
        w = pw;
        break;
    }
    case WndKind::Button: {
        const DWORD t = style & BS_TYPEMASK;
        if (t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_3STATE || t == BS_AUTO3STATE) {
            auto *cb = painted(h, new Painted<QCheckBox>(qtext, qparent));
            cb->setTristate(t == BS_3STATE || t == BS_AUTO3STATE);
            w = cb;
        }
        else if (t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON) {
            auto *rb = painted(h, new Painted<QRadioButton>(qtext, qparent));
            // The toolkit's own exclusivity is off; buttonClicked clears the group's other radio
            // buttons by the WS_GROUP rule instead.
            rb->setAutoExclusive(false);
            w = rb;
        } else if (t == BS_GROUPBOX)
            w = new GroupFrame(staticShown(qtext, style & ~static_cast<DWORD>(SS_NOPREFIX)), qparent);
        else {
            auto *pb = painted(h, new Painted<QPushButton>(qtext, qparent));
            // The toolkit's automatic default is off; only a BS_DEFPUSHBUTTON is the default, and
            // the record notes it.
            pb->setAutoDefault(false);
            pb->setDefault(t == BS_DEFPUSHBUTTON);
            r->defaultButton = t == BS_DEFPUSHBUTTON;
            w = pb;
        }
        break;
    }
    case WndKind::Edit:
        if ((style & ES_MULTILINE) != 0) {
            auto *pe = new QPlainTextEdit(qparent);
            pe->setReadOnly((style & ES_READONLY) != 0);
            w = pe;
        } else {
            auto *le = new QLineEdit(qparent);
            le->setReadOnly((style & ES_READONLY) != 0);
            // The low two style bits choose the alignment, as for statics below.
            const DWORD a = style & 0x3;
            le->setAlignment((a == ES_CENTER ? Qt::AlignHCenter : a == ES_RIGHT ? Qt::AlignRight : Qt::AlignLeft) |
                             Qt::AlignVCenter);
            // The widget's own cap; typed characters meet the record's limit (30000 when none is
            // set) in the WM_CHAR handling.
            le->setMaxLength(32767);
            w = le;
        }
        break;
    case WndKind::Static:
        if ((style & SS_TYPEMASK) == SS_BITMAP || (style & SS_TYPEMASK) == SS_ICON) {
            // The image is drawn into the window's retained image as it is set.
            w = painted(h, new Painted<QLabel>(qparent));
        } else if ((style & 0x1F) == SS_BLACKFRAME) {
            auto *f = painted(h, new Painted<QFrame>(qparent));
            f->setFrameStyle(QFrame::Box | QFrame::Plain);
            w = f;
        } else {
            auto *l = painted(h, new Painted<QLabel>(staticShown(qtext, style), qparent));
            const DWORD a = style & 0x3;
            // Centred texts are messages and may run over several lines, and so does a
            // text given room for more than two lines, from its top; labels stay on one.
            const bool block = a != SS_CENTER && rect.height() > 2 * l->fontMetrics().height();
            l->setAlignment((a == SS_CENTER ? Qt::AlignHCenter : a == SS_RIGHT ? Qt::AlignRight : Qt::AlignLeft) |
                            (block ? Qt::AlignTop : Qt::AlignVCenter));
            l->setWordWrap(a == SS_CENTER || block);
            w = l;
        }
        break;
    case WndKind::ListBox: {
        auto *l = painted(h, new PaintedList(qparent));
        l->setSelectionMode((style & LBS_MULTIPLESEL) != 0   ? QAbstractItemView::MultiSelection
                            : (style & LBS_EXTENDEDSEL) != 0 ? QAbstractItemView::ExtendedSelection
                                                             : QAbstractItemView::SingleSelection);
        l->setSortingEnabled(false);
        // Lists with LBS_USETABSTOPS draw their fields at the record's tab stops; others draw
        // plain lines, both with the font's line height.
        if ((style & LBS_USETABSTOPS) != 0) l->setItemDelegate(new TabStopDelegate(h, l));
        else l->setItemDelegate(new LineDelegate(l));
        // A list without its bar never shows one (a one-line caption strip); with
        // LBS_DISABLENOSCROLL the bar stays, disabled while every line fits.
        l->setVerticalScrollBarPolicy((style & WS_VSCROLL) == 0                ? Qt::ScrollBarAlwaysOff
                                      : (style & LBS_DISABLENOSCROLL) != 0 ? Qt::ScrollBarAlwaysOn
                                                                           : Qt::ScrollBarAsNeeded);
        w = l;
        break;
    }
    case WndKind::ComboBox: w = makeComboWidget(style, qparent); break;
    case WndKind::ScrollBar:
        w = new QScrollBar((style & SBS_VERT) != 0 ? Qt::Vertical : Qt::Horizontal, qparent);
        break;
    default: w = painted(h, new Painted<QWidget>(qparent)); break;
    }
    r->widget = w;
    // Statics and group boxes answer getText from r->text, so the raw text (with its '&' marks) is
    // kept there as well as in the widget.
    if (kind == WndKind::Static || dynamic_cast<GroupFrame *>(w) != nullptr) r->text = text != nullptr ? text : "";
    watch(w, h);
    w->setGeometry(rect);
    // A drop-down combo's height is that of its dropped list; closed, it is one line high.
    if (kind == WndKind::ComboBox && (style & CBS_TYPEMASK) != CBS_SIMPLE)
        w->setGeometry(rect.x(), rect.y(), rect.width(), w->sizeHint().height());
    showEnabled(r);
    // Children are kept in creation order, the order GetDlgItem searches and radio groups are read
    // in.
    if (pr != nullptr) pr->children.push_back(h);
    if (!r->topLevel && (style & WS_VISIBLE) != 0) w->show();
    if (!r->topLevel && (style & WS_VISIBLE) == 0) w->hide();
    // Only now is the record complete and registered with its parent, which is what the header and
    // image code read.
    if (kind == WndKind::ListCtrl) attachListHeader(h);
    if (kind == WndKind::Static) loadStaticImage(h);
    return h;
}

// Wraps a widget made elsewhere: no geometry, visibility or enabled state is applied. ownsWidget
// decides whether destroyWindow deletes the widget.
HWND adoptWidget(WndKind kind, HWND parent, int id, DWORD style, QWidget *widget, bool ownsWidget) {
    WndRec *pr = rec(parent);
    WndRec *r = newRec(kind, parent, id, style);
    r->widget = widget;
    r->ownsWidget = ownsWidget;
    const HWND h = newHandle(r);
    watch(widget, h);
    if (pr != nullptr) pr->children.push_back(h);
    return h;
}

// A different object bound before is unlinked, and deleted when it was a temporary made by
// FromHandle. The new object is not owned by the record, so FromHandlePermanent returns it and
// destroyWindow calls its PostNcDestroy instead of deleting it.
void bindObject(HWND h, CWnd *obj) {
    WndRec *r = rec(h);
    if (r == nullptr) return;
    if (r->obj != nullptr && r->obj != obj) {
        r->obj->m_hWnd = nullptr;
        if (r->ownsObj) delete r->obj;
    }
    r->obj = obj;
    r->ownsObj = false;
    obj->m_hWnd = h;
}

// The owned windows are collected before WM_DESTROY, so the window hears of its destruction before
// its children go. WM_DESTROY is sent only to a window that already has an object; SendMessage
// would make a temporary one otherwise.
void destroyWindow(HWND h) {
    WndRec *r = rec(h);
    if (r == nullptr) return;
    // Owned windows and children go first, as their owner's destruction takes them.
    std::vector<HWND> owned;
    for (auto &[key, w] : st().windows)
        if (w->parent == h) owned.push_back(w->h);
    if (r->obj != nullptr) SendMessage(h, WM_DESTROY, 0, 0);
    for (HWND c : owned)
        destroyWindow(c);
    // The WM_DESTROY handling or a child's destruction may already have destroyed this window, so
    // the record is looked up again.
    r = rec(h);
    if (r == nullptr) return;
    auto &s = st();
    if (s.focus == h) s.focus = nullptr;
    if (s.capture == h) s.capture = nullptr;
    // Every trace of the handle in the shared state is cleared: pending paint, queued messages,
    // activation order and timers, both running and their callbacks.
    s.invalid.erase(std::remove(s.invalid.begin(), s.invalid.end(), h), s.invalid.end());
    // What was queued for the window goes with it.
    s.posted.erase(std::remove_if(s.posted.begin(), s.posted.end(), [h](const MSG &m) { return m.hwnd == h; }),
                   s.posted.end());
    s.active.erase(std::remove(s.active.begin(), s.active.end(), h), s.active.end());
    for (auto it = s.timers.begin(); it != s.timers.end();) {
        if (it->first == h) {
            if (s.seam != nullptr) s.seam->stop(h, it->second);
            it = s.timers.erase(it);
        } else
            ++it;
    }
    timerGone(h);
    if (WndRec *p = rec(r->parent)) p->children.erase(std::remove(p->children.begin(), p->children.end(), h), p->children.end());
    CWnd *obj = r->obj;
    const bool owns = r->ownsObj;
    // The record is erased before the widget is deleted and before the object is told, so anything
    // either triggers finds no record for the handle. Deleting the outer widget also takes any
    // toolkit children still inside it.
    QWidget *w = r->ownsWidget ? outerOf(r) : nullptr;
    r->widget = nullptr;
    releasePainters(r);
    s.windows.erase(reinterpret_cast<uintptr_t>(h));
    delete w;
    if (obj != nullptr) {
        obj->m_hWnd = nullptr;
        if (owns) delete obj;
        else obj->PostNcDestroy();
    }
}

// A null text is the empty text; text is converted as Latin-1. A multi-line edit gets "\n" line
// breaks, which getText turns back to "\r\n". Only edits tell their parent, and only when notify
// is set. Group boxes and statics keep the raw text in r->text and show it with mnemonics
// stripped.
void setText(HWND h, const char *text, bool notify) {
    WndRec *r = rec(h);
    if (r == nullptr) return;
    const char *t = text != nullptr ? text : "";
    const QString q = QString::fromLatin1(t);
    switch (r->kind) {
    case WndKind::Edit:
        if (auto *e = qobject_cast<QLineEdit *>(r->widget)) e->setText(q);
        else if (auto *p = qobject_cast<QPlainTextEdit *>(r->widget)) {
            QString plain = q;
            plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            p->setPlainText(plain);
        }
        // An edit's text set from code tells its parent, as a typed one does.
        if (notify) editChanged(h);
        break;
    case WndKind::Button:
        if (auto *b = qobject_cast<QAbstractButton *>(r->widget)) b->setText(q);
        else if (auto *g = dynamic_cast<GroupFrame *>(r->widget)) {
            g->setText(staticShown(q, 0));
            r->text = t;
        }
        break;
    case WndKind::Static:
        if (auto *l = qobject_cast<QLabel *>(r->widget)) l->setText(staticShown(q, r->style));
        r->text = t;
        break;
    case WndKind::ComboBox: comboSetText(r, t); break;
    default:
        r->text = t;
        if (r->topLevel) r->widget->setWindowTitle(q);
        break;
    }
}

std::string getText(HWND h) {
    WndRec *r = rec(h);
    if (r == nullptr) return {};
    switch (r->kind) {
    case WndKind::Edit:
        // Latin-1 back out of the widget. A multi-line edit's "a\nb" comes back as "a\r\nb", four
        // characters.
        if (auto *e = qobject_cast<QLineEdit *>(r->widget)) return e->text().toLatin1().toStdString();
        if (auto *p = qobject_cast<QPlainTextEdit *>(r->widget)) {
            QString t = p->toPlainText();
            t.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
            return t.toLatin1().toStdString();
        }
        return {};
    case WndKind::Button:
        if (auto *b = qobject_cast<QAbstractButton *>(r->widget)) return b->text().toLatin1().toStdString();
        if (dynamic_cast<GroupFrame *>(r->widget) != nullptr) return r->text;
        return {};
    case WndKind::ComboBox:
        if (auto *c = qobject_cast<QComboBox *>(r->widget)) return c->currentText().toLatin1().toStdString();
        return {};
    // Statics, group boxes handled above, and windows answer with the text recorded for them.
    default: return r->text;
    }
}

// Every kind except windows and dialogs takes its enabled state in the toolkit. A window or dialog
// stays enabled there; the filter is made the first time such a window is disabled and stays
// installed, asking each record on every event. The QPointer turns null if the application goes,
// so a new application gets a new filter.
void showEnabled(WndRec *r) {
    if (!holdsControls(r)) {
        r->widget->setEnabled(r->enabled);
        return;
    }
    r->widget->setEnabled(true);
    // One filter for the application, made with it and gone with it.
    static QPointer<DisabledWindowFilter> filter;
    if (filter.isNull() && !r->enabled) {
        if (QCoreApplication *app = QCoreApplication::instance()) {
            filter = new DisabledWindowFilter(app);
            app->installEventFilter(filter);
        }
    }
}

// The first window from this one up that is top-level or has no parent; null for an unknown
// handle.
HWND topLevelOf(HWND h) {
    for (WndRec *r = rec(h); r != nullptr; r = rec(r->parent))
        if (r->topLevel || r->parent == nullptr) return r->h;
    return nullptr;
}

// When the top-level window is already disabled (by an outer modal loop, say), nothing is
// recorded, so this scope's end leaves it to whoever disabled it.
ModalOwner::ModalOwner(HWND owner) {
    // Disabling only a child the dialog was opened from would leave the frame's menus
    // and its other windows open to a second command under the dialog.
    const HWND top = topLevelOf(owner);
    WndRec *r = rec(top);
    if (r == nullptr || !r->enabled) return;
    CWnd::FromHandle(top)->EnableWindow(FALSE);
    disabled_ = top;
}

ModalOwner::~ModalOwner() {
    // Re-enabled only when it still exists.
    if (disabled_ != nullptr && rec(disabled_) != nullptr) CWnd::FromHandle(disabled_)->EnableWindow(TRUE);
}

// Walks up to and including the top-level window but not to its owner; an unknown handle is never
// enabled.
bool isEnabledDeep(HWND h) {
    for (WndRec *r = rec(h); r != nullptr; r = r->topLevel ? nullptr : rec(r->parent))
        if (!r->enabled) return false;
    return rec(h) != nullptr;
}

void editChanged(HWND edit) {
    // The parent hears of a new text before it shows and again after.
    notifyParent(edit, EN_UPDATE);
    // The second notice goes out only if the edit survived the first.
    if (rec(edit) != nullptr) notifyParent(edit, EN_CHANGE);
}

// Sends WM_COMMAND with the id in the low word, the code in the high word and the control in
// lParam: id 1001 with EN_CHANGE (0x300) gives wParam 0x030003E9. Nothing is sent for an unknown
// or parentless control.
void notifyParent(HWND control, UINT code) {
    WndRec *r = rec(control);
    if (r == nullptr || r->parent == nullptr) return;
    SendMessage(r->parent, WM_COMMAND, MAKEWPARAM(r->id, code), reinterpret_cast<LPARAM>(control));
}

// The image follows the widget's size, at least 1 by 1. On a size change a new transparent image
// is made and the old one drawn into its top-left corner, so content survives growth and is
// cropped on shrink. releasePainters comes first, so no painter made on the old image is left on
// it when it is replaced.
QImage &backing(WndRec *r) {
    const QSize size = r->widget != nullptr ? r->widget->size() : QSize(1, 1);
    if (r->backing.size() != size) {
        releasePainters(r);
        QImage img(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        if (!r->backing.isNull()) {
            QPainter p(&img);
            p.drawImage(0, 0, r->backing);
        }
        r->backing = img;
    }
    return r->backing;
}

void showPainted(WndRec *r, bool now) {
    if (r->widget == nullptr) return;
    // A list draws its lines, and what its window painted, in the viewport inside its
    // frame: on a real screen the frame's repaint alone leaves the viewport as it was.
    auto *area = qobject_cast<QAbstractScrollArea *>(r->widget);
    for (QWidget *w : {r->widget, area != nullptr ? area->viewport() : nullptr}) {
        if (w == nullptr) continue;
        // repaint draws at once; update only schedules a paint for the toolkit's next pass.
        if (now) w->repaint();
        else w->update();
    }
}

void repaintNow(WndRec *r) {
    // Nothing is drawn while SetRedraw has turned redrawing off or while the widget is hidden.
    if (r->widget != nullptr && r->redraw && r->widget->isVisible()) showPainted(r, true);
}

// In map order, that is by handle value, which is creation order.
std::vector<HWND> topLevelWindows() {
    std::vector<HWND> out;
    for (auto &[key, w] : st().windows)
        if (w->topLevel) out.push_back(w->h);
    return out;
}

// A list such as [0x1000 dialog 101 "Options"], [0x1004 "Main"], with "none" when there is no
// top-level window; only windows from a template show their template id.
std::string describeWindows() {
    std::string out;
    for (auto &[key, w] : st().windows) {
        if (!w->topLevel) continue;
        char line[64];
        std::snprintf(line, sizeof line, "%s[%#lx", out.empty() ? "" : ", ", static_cast<unsigned long>(key));
        out += line;
        if (w->templateId != 0) out += " dialog " + std::to_string(w->templateId);
        out += " \"" + getText(w->h) + "\"]";
    }
    return out.empty() ? "none" : out;
}

// A tick is not queued while one for the same window and id is still waiting, so a slow loop gets
// one WM_TIMER, not a backlog.
void postTimer(HWND h, UINT_PTR id) {
    for (const MSG &m : st().posted)
        if (m.hwnd == h && m.message == WM_TIMER && static_cast<UINT_PTR>(m.wParam) == id) return;
    PostMessage(h, WM_TIMER, static_cast<WPARAM>(id), 0);
}

// Takes one message and handles it; false when neither a posted message nor a pending paint is
// waiting. The innermost modal dialog sees it first; then the permanent objects from the target up
// to its top-level window, innermost first; only then is it translated and dispatched.
bool pumpOne() {
    MSG msg;
    if (!PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
    const UserInputScope user(msg.message);
    auto &m = st().modal;
    if (!m.empty() && m.back()->m_hWnd != nullptr && IsDialogMessage(m.back()->m_hWnd, &msg)) return true;
    // The window and those around it may take the message first (a modeless dialog
    // its keys), innermost first.
    for (HWND w = msg.hwnd; w != nullptr;) {
        WndRec *r = rec(w);
        if (r == nullptr) break;
        const bool top = r->topLevel;
        // Read before PreTranslateMessage, which may destroy the window and its record.
        const HWND parent = r->parent;
        if (CWnd *obj = CWnd::FromHandlePermanent(w); obj != nullptr && obj->PreTranslateMessage(&msg)) return true;
        if (top) break;
        w = parent;
    }
    TranslateMessage(&msg);
    DispatchMessage(&msg);
    return true;
}

// A click on a scroll bar asks its parent to scroll (by a line at the arrows, by a
// page beside the thumb); the parent moves the bar, as the desktop code does.
void scrollBarClick(WndRec *r, LPARAM lp) {
    auto *bar = qobject_cast<QScrollBar *>(r->widget);
    if (bar == nullptr) return;
    const bool vertical = bar->orientation() == Qt::Vertical;
    const int at = vertical ? static_cast<int16_t>(HIWORD(lp)) : static_cast<int16_t>(LOWORD(lp));
    const int length = vertical ? bar->height() : bar->width();
    const int arrow = std::min(16, length / 3);
    const int span = std::max(1, bar->maximum() - bar->minimum());
    const int thumb = arrow + (length - 2 * arrow) * (bar->value() - bar->minimum()) / span;
    UINT code;
    if (at < arrow) code = SB_LINEUP;
    else if (at >= length - arrow) code = SB_LINEDOWN;
    else code = at < thumb ? SB_PAGEUP : SB_PAGEDOWN;
    const LPARAM self = reinterpret_cast<LPARAM>(r->h);
    const UINT msg = vertical ? WM_VSCROLL : WM_HSCROLL;
    SendMessage(r->parent, msg, MAKEWPARAM(code, bar->value()), self);
    // SB_ENDSCROLL follows only if the handler of the first message left the bar in place.
    if (rec(r->h) != nullptr) SendMessage(r->parent, msg, MAKEWPARAM(SB_ENDSCROLL, 0), self);
}

// Asks the window for the colours of its statics, edits and list boxes, as they paint.
void applyCtlColors(WndRec *r) {
    const std::vector<HWND> children = r->children;
    for (HWND c : children) {
        WndRec *cr = rec(c);
        if (cr == nullptr || cr->topLevel) continue;
        UINT msg = 0;
        if (cr->kind == WndKind::Static) msg = WM_CTLCOLORSTATIC;
        else if (cr->kind == WndKind::Edit) msg = WM_CTLCOLOREDIT;
        else if (cr->kind == WndKind::ListBox) msg = WM_CTLCOLORLISTBOX;
        else continue;
        CDC dc;
        const LRESULT brush = SendMessage(r->h, msg, reinterpret_cast<WPARAM>(&dc), reinterpret_cast<LPARAM>(c));
        // The handler may have destroyed the child, so its record is looked up again.
        if (brush == 0 || (cr = rec(c)) == nullptr) continue;
        const auto colour = [](COLORREF v) { return QColor(GetRValue(v), GetGValue(v), GetBValue(v)); };
        QPalette pal = cr->widget->palette();
        // Statics colour the window roles; edits and lists the roles for text on a base.
        const QPalette::ColorRole text = cr->kind == WndKind::Static ? QPalette::WindowText : QPalette::Text;
        const QPalette::ColorRole back = cr->kind == WndKind::Static ? QPalette::Window : QPalette::Base;
        pal.setColor(text, colour(dc.GetTextColor()));
        pal.setColor(back, colour(reinterpret_cast<CBrush *>(brush)->color));
        cr->widget->setPalette(pal);
        cr->widget->setAutoFillBackground(true);
    }
}

namespace {

// A button that the mouse and the space bar press (not a group box's frame).
bool isPressable(const WndRec *r) { return r->kind == WndKind::Button && (r->style & BS_TYPEMASK) != BS_GROUPBOX; }

// Whether the point (client coordinates) lies on the window.
bool inside(const WndRec *r, LPARAM lp) {
    // The words are read as signed, so points left of or above the window fall outside.
    const QPoint p(static_cast<int16_t>(LOWORD(lp)), static_cast<int16_t>(HIWORD(lp)));
    return r->widget != nullptr && r->widget->rect().contains(p);
}

void showDown(WndRec *r, bool down) {
    if (auto *b = qobject_cast<QAbstractButton *>(r->widget)) b->setDown(down);
}

// The mouse button goes down on a button: it takes the focus and shows itself pressed.
void pressButton(HWND h) {
    // SetFocus sends WM_KILLFOCUS and WM_SETFOCUS, whose handlers may destroy the button.
    SetFocus(h);
    // The focus's notices may have taken the button away.
    if (WndRec *r = rec(h)) {
        r->pressed = true;
        showDown(r, true);
    }
}

} // namespace

// The default handling of each kind of window.
LRESULT defaultProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    // The controls of the other sources answer first through controlProc; only what it leaves
    // comes to the handling below. Unknown handles and unlisted messages give 0.
    WndRec *r = rec(h);
    if (r == nullptr) return 0;
    if (LRESULT result = 0; controlProc(r, msg, wp, lp, &result)) return result;
    switch (msg) {
    case WM_SETTEXT:
        setText(h, reinterpret_cast<const char *>(lp), true);
        return TRUE;
    case WM_PAINT:
        // Validating first keeps the window from being painted again for the same invalidation;
        // windows that hold controls then ask for their controls' colours.
        validateWindow(h);
        if (r->kind == WndKind::Dialog || r->kind == WndKind::Window) applyCtlColors(r);
        repaintNow(r);
        return 0;
    case WM_CLOSE:
        // A dialog's close box acts as its Cancel button; another top-level window is destroyed,
        // and a child window ignores it.
        if (r->kind == WndKind::Dialog) SendMessage(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        else if (r->topLevel) destroyWindow(h);
        return 0;
    case WM_SETFOCUS:
        if (r->kind == WndKind::Edit) notifyParent(h, EN_SETFOCUS);
        if (r->kind == WndKind::ListBox && (r->style & LBS_NOTIFY) != 0) notifyParent(h, LBN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        // A button that loses the focus while pressed lets the press go.
        if (r->pressed) {
            r->pressed = false;
            showDown(r, false);
        }
        if (r->kind == WndKind::Edit) notifyParent(h, EN_KILLFOCUS);
        if (r->kind == WndKind::ListBox && (r->style & LBS_NOTIFY) != 0) notifyParent(h, LBN_KILLFOCUS);
        return 0;
    case WM_LBUTTONDOWN:
        if (r->kind == WndKind::ListBox) {
            SetFocus(h);
            listClick(r, listRowAt(r, lp), static_cast<UINT>(wp));
        } else if (r->kind == WndKind::Edit) {
            SetFocus(h);
        } else if (isPressable(r)) {
            pressButton(h);
        } else if (r->kind == WndKind::ScrollBar) {
            scrollBarClick(r, lp);
        } else if (r->kind == WndKind::ToolBar) {
            // The item under the press is remembered, to be matched against the one under the
            // release.
            r->pressedItem = toolbarItemAt(h, lp);
        }
        return 0;
    case WM_MOUSEMOVE:
        // A pressed button looks pressed while the pointer is over it and comes up when it
        // leaves, as a sign that letting go there will not press it.
        if (r->pressed) showDown(r, inside(r, lp));
        return 0;
    case WM_KEYUP:
        // The space bar presses the button that has the focus, as a click does.
        if (wp == VK_SPACE && isPressable(r)) buttonClicked(r);
        return 0;
    case WM_LBUTTONUP:
        // A button or a toolbar's item acts only when the mouse button goes down and comes
        // up on it: a press taken off it and let go elsewhere does nothing.
        if (r->kind == WndKind::ToolBar) {
            const int pressed = r->pressedItem;
            r->pressedItem = -1;
            const int at = toolbarItemAt(h, lp);
            if (at >= 0 && at == pressed) toolbarClick(h, at);
        } else if (isPressable(r)) {
            const bool pressed = r->pressed;
            r->pressed = false;
            showDown(r, false);
            if (pressed && inside(r, lp)) buttonClicked(r);
        } else if (r->kind == WndKind::Static && (r->style & SS_NOTIFY) != 0) {
            notifyParent(h, STN_CLICKED);
        }
        return 0;
    case WM_LBUTTONDBLCLK:
        if (r->kind == WndKind::ListBox) {
            const int row = listRowAt(r, lp);
            // A double click selects its line first, unless the line is already selected, then
            // reports LBN_DBLCLK.
            if (row >= 0 && !listOf(r)->item(row)->isSelected()) listSelect(r, row, LBN_SELCHANGE);
            if ((r->style & LBS_NOTIFY) != 0) notifyParent(h, LBN_DBLCLK);
        } else if (isPressable(r)) {
            // The second press of a double click: its release presses the button again.
            pressButton(h);
        }
        return 0;
    case WM_KEYDOWN:
        // With 5 lines and the current row at 3, Down gives 4; at 4 it stays 4, and Up at 0 stays
        // 0. With no current row (-1), both keys give 0. An empty list gives -1 and nothing
        // happens. A multiple-selection list only moves its current row, and Space flips that row.
        if (r->kind == WndKind::ListBox) {
            QListWidget *l = listOf(r);
            int row = l->currentRow();
            if (wp == VK_DOWN || wp == VK_UP) {
                row = wp == VK_DOWN ? std::min(row + 1, l->count() - 1) : std::max(row - 1, 0);
                if (row >= 0 && (r->style & LBS_MULTIPLESEL) == 0) {
                    // Clearing first means listSelect sees the line as unselected, so the parent
                    // is told even when the line was already the selection.
                    l->clearSelection();
                    listSelect(r, row, LBN_SELCHANGE);
                } else if (row >= 0)
                    l->setCurrentRow(row, QItemSelectionModel::NoUpdate);
            } else if (wp == VK_SPACE && (r->style & LBS_MULTIPLESEL) != 0 && row >= 0) {
                listSelect(r, row, LBN_SELCHANGE);
            }
        } else if (r->kind == WndKind::Edit && (r->style & ES_READONLY) == 0) {
            bool changed = false;
            if (auto *e = qobject_cast<QLineEdit *>(r->widget)) {
                g_bypassInput++;
                // Backspace counts as a change only when there is a character before the cursor or
                // a selection to remove.
                if (wp == VK_BACK && (e->cursorPosition() > 0 || e->hasSelectedText())) {
                    e->backspace();
                    changed = true;
                } else if (wp == VK_DELETE) {
                    e->del();
                    changed = true;
                } else if (wp == VK_LEFT)
                    e->cursorBackward(false);
                else if (wp == VK_RIGHT)
                    e->cursorForward(false);
                else if (wp == VK_HOME)
                    e->home(false);
                else if (wp == VK_END)
                    e->end(false);
                g_bypassInput--;
            } else if (auto *p = qobject_cast<QPlainTextEdit *>(r->widget)) {
                // A multi-line edit handles only Backspace and, with ES_WANTRETURN, Return; other
                // keys leave it unchanged.
                QTextCursor c = p->textCursor();
                if (wp == VK_BACK && c.position() > 0) {
                    c.deletePreviousChar();
                    changed = true;
                } else if (wp == VK_RETURN && (r->style & ES_WANTRETURN) != 0) {
                    // Without ES_AUTOVSCROLL an edit holds no more typed lines than it
                    // shows; with it the text scrolls up to show the new line.
                    const int room = p->viewport()->height() - 2 * static_cast<int>(p->document()->documentMargin());
                    const int shown = std::max(1, room / QFontMetrics(p->font()).lineSpacing());
                    if ((r->style & ES_AUTOVSCROLL) == 0 && p->document()->blockCount() >= shown) {
                        MessageBeep(MB_OK);
                    } else {
                        c.insertText(QStringLiteral("\n"));
                        changed = true;
                    }
                }
                // The edited cursor is handed back so the widget's cursor follows the deletion or
                // the new line.
                p->setTextCursor(c);
            }
            if (changed) editChanged(h);
        }
        return 0;
    case WM_CHAR:
        // Only printable ASCII is typed into an edit; other characters are ignored.
        if (r->kind == WndKind::Edit && (r->style & ES_READONLY) == 0 && wp >= 0x20 && wp < 0x7f) {
            // At the limit the parent hears EN_MAXTEXT and the character is dropped. A multi-line
            // edit's line breaks count two towards it, as editLength counts them.
            const int limit = r->limit > 0 ? r->limit : 30000;
            if (editLength(r) >= limit) {
                notifyParent(h, EN_MAXTEXT);
                return 0;
            }
            editInsert(r, std::string(1, static_cast<char>(wp)));
            editChanged(h);
        }
        return 0;
    default: return 0;
    }
}

} // namespace afx

using namespace afx;

// ---------------------------------------------------------------------------------

CCmdTarget::~CCmdTarget() = default;

CWnd::CWnd() = default;

// Clearing the record's object before destroying keeps destroyWindow from sending WM_DESTROY to an
// object being destroyed, or deleting it or calling its PostNcDestroy. A window bound to another
// object is left alone.
CWnd::~CWnd() {
    if (m_hWnd != nullptr) {
        WndRec *r = rec(m_hWnd);
        if (r != nullptr && r->obj == this) {
            r->obj = nullptr;
            destroyWindow(m_hWnd);
        }
        m_hWnd = nullptr;
    }
}

// A map with only its terminator and no base; findEntry stops at the first entry whose handler is
// null, so nothing matches here.
const AFX_MSGMAP *CWnd::GetThisMessageMap() {
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}
const AFX_MSGMAP *CWnd::GetMessageMap() const { return GetThisMessageMap(); }

// Only objects bound through bindObject are returned; a temporary made by FromHandle, or no
// object, gives null.
CWnd *CWnd::FromHandlePermanent(HWND wnd) {
    WndRec *r = rec(wnd);
    return r != nullptr && !r->ownsObj ? r->obj : nullptr;
}

// The first call for a window without an object makes one of its kind and the record keeps it, so
// later calls return the same pointer until the window goes or another object is bound. Null for
// an unknown handle.
CWnd *CWnd::FromHandle(HWND wnd) {
    WndRec *r = rec(wnd);
    if (r == nullptr) return nullptr;
    if (r->obj == nullptr) {
        r->obj = objectForKind(r->kind);
        r->obj->m_hWnd = wnd;
        r->ownsObj = true;
    }
    return r->obj;
}

// With no focus, FromHandle gets a null handle and returns null.
CWnd *CWnd::GetFocus() { return FromHandle(st().focus); }
CWnd *CWnd::GetActiveWindow() { return FromHandle(::GetActiveWindow()); }

// The class name is not used; the window is always a plain window. WM_CREATE is sent after
// binding, so the object's own handlers receive it, and the window is shown only after it; its
// answer is not read.
BOOL CWnd::Create(LPCTSTR, LPCTSTR windowName, DWORD style, const RECT &rect, CWnd *parent, UINT id) {
    if (m_hWnd != nullptr) return FALSE;
    const HWND h = createWindow(WndKind::Window, parent != nullptr ? parent->m_hWnd : nullptr, static_cast<int>(id),
                                style, windowName,
                                QRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top));
    bindObject(h, this);
    SendMessage(WM_CREATE, 0, 0);
    if ((style & WS_VISIBLE) != 0) ShowWindow(SW_SHOW);
    return TRUE;
}

BOOL CWnd::DestroyWindow() {
    if (rec(m_hWnd) == nullptr) return FALSE;
    destroyWindow(m_hWnd);
    return TRUE;
}

// Fails when this object already has a window or the handle is unknown; PreSubclassWindow runs
// once the object is bound.
BOOL CWnd::SubclassWindow(HWND wnd) {
    if (rec(wnd) == nullptr || m_hWnd != nullptr) return FALSE;
    bindObject(wnd, this);
    PreSubclassWindow();
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd *parent) {
    return parent != nullptr && SubclassWindow(::GetDlgItem(parent->m_hWnd, static_cast<int>(id)));
}

HWND CWnd::UnsubclassWindow() { return Detach(); }

// The record lets go of the object only when it is this one; the window lives on, and FromHandle
// makes a temporary object for it later.
HWND CWnd::Detach() {
    const HWND h = m_hWnd;
    if (WndRec *r = rec(h); r != nullptr && r->obj == this) r->obj = nullptr;
    m_hWnd = nullptr;
    return h;
}

// Returns whether the widget was visible before. Showing marks the style visible, shows a framed
// window's inner widget as well as its frame, activates a top-level window, and then invalidates
// the window and every non-top-level window under it, so each gets a WM_PAINT queued.
BOOL CWnd::ShowWindow(int command) {
    WndRec *r = rec(m_hWnd);
    if (r == nullptr) return FALSE;
    const BOOL was = r->widget->isVisible();
    QWidget *outer = outerOf(r);
    if (command == SW_HIDE) outer->hide();
    else {
        r->style |= WS_VISIBLE;
        if (outer != r->widget) r->widget->show();
        switch (command) {
        case SW_SHOWMAXIMIZED: outer->showMaximized(); break;
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
        case SW_SHOWMINNOACTIVE: outer->showMinimized(); break;
        case SW_RESTORE:
        case SW_SHOWNORMAL: outer->showNormal(); break;
        default: outer->show(); break;
        }
        if (r->topLevel) activate(m_hWnd);
        // Showing a window paints it and everything in it.
        std::vector<HWND> todo{m_hWnd};
        while (!todo.empty()) {
            const HWND h = todo.back();
            todo.pop_back();
            ::InvalidateRect(h, nullptr, TRUE);
            if (WndRec *wr = rec(h))
                for (HWND c : wr->children)
                    if (WndRec *cr = rec(c); cr != nullptr && !cr->topLevel) todo.push_back(c);
        }
    }
    return was;
}

void CWnd::UpdateWindow() { ::UpdateWindow(m_hWnd); }
void CWnd::Invalidate(BOOL erase) { ::InvalidateRect(m_hWnd, nullptr, erase); }
void CWnd::InvalidateRect(const RECT *rect, BOOL erase) { ::InvalidateRect(m_hWnd, rect, erase); }
namespace afx {
// Clears the area and the flag and takes the window off the paint list, so no WM_PAINT is queued
// for it.
void validateWindow(HWND h) {
    WndRec *r = rec(h);
    if (r == nullptr) return;
    r->invalid = false;
    r->invalidArea = QRegion();
    auto &inv = st().invalid;
    inv.erase(std::remove(inv.begin(), inv.end(), h), inv.end());
}
} // namespace afx

// The box's right and bottom are made exclusive: an area QRect(0, 0, 10, 10), whose right() is 9,
// gives RECT{0, 0, 10, 10}. FALSE when nothing is invalid.
BOOL CWnd::GetUpdateRect(LPRECT rect, BOOL) {
    WndRec *r = rec(m_hWnd);
    // The area stays until a paint context or a validation takes it: a paint taken from
    // the queue is no longer waiting, yet its handler still asks what it is to paint.
    const QRect box = r != nullptr ? r->invalidArea.boundingRect() : QRect();
    if (rect != nullptr)
        *rect = box.isEmpty() ? RECT{0, 0, 0, 0} : RECT{box.left(), box.top(), box.right() + 1, box.bottom() + 1};
    return box.isEmpty() ? FALSE : TRUE;
}
// A RECT's exclusive corners become a QRect's inclusive ones: {0, 0, 10, 10} covers (0,0) to
// (9,9). When part of the area remains, the window stays on the paint list; a null rectangle
// validates all of it.
void CWnd::ValidateRect(const RECT *rect) {
    if (WndRec *r = rec(m_hWnd)) {
        if (rect != nullptr) {
            r->invalidArea -= QRect(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1));
            if (!r->invalidArea.isEmpty()) return;
        }
        r->invalidArea = QRegion();
        r->invalid = false;
        auto &inv = st().invalid;
        inv.erase(std::remove(inv.begin(), inv.end(), m_hWnd), inv.end());
    }
}

// Returns nonzero when the window was disabled before. Disabling clears the focus directly, with
// no WM_KILLFOCUS, and drops a pending button or toolbar press.
BOOL CWnd::EnableWindow(BOOL enable) {
    WndRec *r = rec(m_hWnd);
    if (r == nullptr) return FALSE;
    const BOOL wasDisabled = !r->enabled;
    r->enabled = enable != FALSE;
    showEnabled(r);
    if (!r->enabled) {
        if (st().focus == m_hWnd) st().focus = nullptr;
        // A press on a button that is disabled before its release comes to nothing.
        r->pressed = false;
        r->pressedItem = -1;
        if (auto *b = qobject_cast<QAbstractButton *>(r->widget)) b->setDown(false);
    }
    return wasDisabled;
}
BOOL CWnd::IsWindowEnabled() const {
    WndRec *r = rec(m_hWnd);
    return r != nullptr && r->enabled;
}
// The toolkit's visibility, so a window inside a hidden window counts as hidden.
BOOL CWnd::IsWindowVisible() const {
    WndRec *r = rec(m_hWnd);
    return r != nullptr && r->widget->isVisible();
}
void CWnd::SetRedraw(BOOL redraw) {
    if (WndRec *r = rec(m_hWnd)) {
        r->redraw = redraw != FALSE;
        // The toolkit stops painting the widget too, and repaintNow skips it while redrawing is
        // off.
        r->widget->setUpdatesEnabled(r->redraw);
    }
}

// Through the window's messages, so that a window may refuse a text.
void CWnd::SetWindowText(LPCTSTR text) { SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)); }
// Copies at most size - 1 characters and always ends the buffer: "Hello world" into 5 bytes gives
// "Hell" and returns 4.
int CWnd::GetWindowText(LPTSTR buffer, int size) const {
    if (buffer == nullptr || size <= 0) return 0;
    const std::string t = getText(m_hWnd);
    const size_t n = std::min(t.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, t.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}
void CWnd::GetWindowText(CString &text) const { text = getText(m_hWnd).c_str(); }
// Counted from getText, so a multi-line edit's line breaks count two each.
int CWnd::GetWindowTextLength() const { return static_cast<int>(getText(m_hWnd).size()); }

CWnd *CWnd::GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
int CWnd::GetDlgCtrlID() const {
    WndRec *r = rec(m_hWnd);
    return r != nullptr ? r->id : 0;
}
// Goes straight to setText rather than through WM_SETTEXT, so the window's own WM_SETTEXT handler
// is not asked; an edit still tells its parent.
void CWnd::SetDlgItemText(int id, LPCTSTR text) { setText(::GetDlgItem(m_hWnd, id), text, true); }
int CWnd::GetDlgItemText(int id, LPTSTR buffer, int size) const {
    CWnd *w = GetDlgItem(id);
    return w != nullptr ? w->GetWindowText(buffer, size) : 0;
}
int CWnd::GetDlgItemText(int id, CString &text) const {
    text = getText(::GetDlgItem(m_hWnd, id)).c_str();
    return text.GetLength();
}
// A signed value is printed as an int, so 0xFFFFFFFF shows as "-1"; 16 bytes hold the longest,
// "-2147483648".
void CWnd::SetDlgItemInt(int id, UINT value, BOOL isSigned) {
    char buf[16];
    if (isSigned) std::snprintf(buf, sizeof buf, "%d", static_cast<int>(value));
    else std::snprintf(buf, sizeof buf, "%u", value);
    SetDlgItemText(id, buf);
}
// The whole text must be read as a number, so "12a" or "" gives 0 with translated FALSE. A signed
// value must fit an int: "-5" gives 0xFFFFFFFB. Unsigned, "-5" is read by strtoull and, cast back,
// is -5, which fails the range check.
UINT CWnd::GetDlgItemInt(int id, BOOL *translated, BOOL isSigned) const {
    const std::string t = getText(::GetDlgItem(m_hWnd, id));
    char *end = nullptr;
    errno = 0;
    const long long v = isSigned ? std::strtoll(t.c_str(), &end, 10) : static_cast<long long>(std::strtoull(t.c_str(), &end, 10));
    const bool ok = !t.empty() && end != nullptr && *end == '\0' && errno == 0 &&
                    (isSigned ? (v >= INT32_MIN && v <= INT32_MAX) : (v >= 0 && v <= UINT32_MAX));
    if (translated != nullptr) *translated = ok;
    return ok ? static_cast<UINT>(v) : 0;
}
void CWnd::CheckDlgButton(int id, UINT check) {
    // Nothing happens when the dialog has no item with the id.
    if (auto *b = static_cast<CButton *>(GetDlgItem(id))) b->SetCheck(static_cast<int>(check));
}
UINT CWnd::IsDlgButtonChecked(int id) const {
    auto *b = static_cast<CButton *>(GetDlgItem(id));
    return b != nullptr ? static_cast<UINT>(b->GetCheck()) : 0;
}
void CWnd::CheckRadioButton(int first, int last, int check) {
    // Every id from first to last is set, the chosen one checked and the rest unchecked; ids with
    // no item are skipped.
    for (int id = first; id <= last; ++id)
        CheckDlgButton(id, id == check ? BST_CHECKED : BST_UNCHECKED);
}
CWnd *CWnd::GetParent() const {
    WndRec *r = rec(m_hWnd);
    // The record's parent, which for a top-level window is its owner.
    return r != nullptr ? FromHandle(r->parent) : nullptr;
}
DWORD CWnd::GetStyle() const {
    WndRec *r = rec(m_hWnd);
    return r != nullptr ? r->style : 0;
}

void CWnd::GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
void CWnd::GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }
void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
    ::MoveWindow(m_hWnd, x, y, width, height, repaint);
}
void CWnd::MoveWindow(const RECT *rect, BOOL repaint) {
    MoveWindow(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
}

// Centres over the given owner, or else the parent, when that window is visible, and otherwise
// over the primary screen: 1920 by 1080 and a 400 by 300 window gives 760, 390. A child window's
// screen position is turned into its parent's client coordinates before the move.
void CWnd::CenterWindow(CWnd *alternateOwner) {
    WndRec *r = rec(m_hWnd);
    if (r == nullptr) return;
    RECT me;
    ::GetWindowRect(m_hWnd, &me);
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    const HWND owner = alternateOwner != nullptr ? alternateOwner->m_hWnd : r->parent;
    if (WndRec *o = rec(owner); o != nullptr && o->widget->isVisible()) ::GetWindowRect(owner, &area);
    const int w = me.right - me.left;
    const int h = me.bottom - me.top;
    int x = area.left + (area.right - area.left - w) / 2;
    int y = area.top + (area.bottom - area.top - h) / 2;
    if (!r->topLevel) {
        POINT p{x, y};
        if (CWnd *parent = GetParent()) parent->ScreenToClient(&p);
        x = p.x;
        y = p.y;
    }
    ::MoveWindow(m_hWnd, x, y, w, h, FALSE);
}

void CWnd::ScreenToClient(POINT *point) const {
    WndRec *r = rec(m_hWnd);
    if (r == nullptr || point == nullptr) return;
    const QPoint p = r->widget->mapFromGlobal(QPoint(point->x, point->y));
    point->x = p.x();
    point->y = p.y();
}
void CWnd::ClientToScreen(POINT *point) const {
    WndRec *r = rec(m_hWnd);
    if (r == nullptr || point == nullptr) return;
    const QPoint p = r->widget->mapToGlobal(QPoint(point->x, point->y));
    point->x = p.x();
    point->y = p.y();
}

// Returns the object of the window that had the focus before, or null.
CWnd *CWnd::SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
CWnd *CWnd::SetCapture() { return FromHandle(::SetCapture(m_hWnd)); }

// Each call makes a new client DC; ReleaseDC deletes it and always answers 1.
CDC *CWnd::GetDC() { return new CClientDC(this); }
int CWnd::ReleaseDC(CDC *dc) {
    delete dc;
    return 1;
}

void CWnd::SetFont(CFont *font, BOOL) {
    WndRec *r = rec(m_hWnd);
    if (r == nullptr || font == nullptr) return;
    // The pointer itself is kept, and GetFont hands back the same object.
    r->font = font;
    // The font is the window's own: the controls in it keep theirs, as each control is
    // told its font by itself. The toolkit would hand it down to every one of them.
    for (HWND c : r->children) {
        WndRec *cr = rec(c);
        if (cr == nullptr || cr->topLevel || cr->widget == nullptr) continue;
        QFont kept = cr->widget->font();
        // Setting each attribute to its own value marks it as the child's own in its font, so the
        // window's new font is no longer handed down to replace it. A font given in pixels keeps
        // its pixel size, others their point size.
        kept.setFamily(kept.family());
        if (kept.pixelSize() > 0) kept.setPixelSize(kept.pixelSize());
        else kept.setPointSizeF(kept.pointSizeF());
        kept.setWeight(kept.weight());
        kept.setItalic(kept.italic());
        cr->widget->setFont(kept);
    }
    r->widget->setFont(fontOf(font->lf));
}
CFont *CWnd::GetFont() const {
    WndRec *r = rec(m_hWnd);
    return r != nullptr ? r->font : nullptr;
}

// Needs a live window and a seam, and fails (0) when the seam cannot start the timer. Setting an
// id again restarts it and replaces its callback, or drops it when none is given; without a
// callback the ticks go to the window as WM_TIMER.
UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc) {
    auto &s = st();
    if (rec(m_hWnd) == nullptr || s.seam == nullptr) return 0;
    if (!s.seam->start(m_hWnd, id, elapse)) return 0;
    s.timers.insert({m_hWnd, id});
    if (proc != nullptr) s.timerProcs[{m_hWnd, id}] = proc;
    else s.timerProcs.erase({m_hWnd, id});
    return id;
}

BOOL CWnd::KillTimer(UINT_PTR id) {
    auto &s = st();
    // FALSE when no such timer is running for this window.
    if (s.timers.erase({m_hWnd, id}) == 0) return FALSE;
    s.timerProcs.erase({m_hWnd, id});
    if (s.seam != nullptr) s.seam->stop(m_hWnd, id);
    // A tick already queued for a killed timer is not delivered.
    s.posted.erase(std::remove_if(s.posted.begin(), s.posted.end(),
                                  [&](const MSG &m) {
                                      return m.hwnd == m_hWnd && m.message == WM_TIMER &&
                                             static_cast<UINT_PTR>(m.wParam) == id;
                                  }),
                   s.posted.end());
    return TRUE;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendMessage(m_hWnd, message, wParam, lParam);
}
BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::PostMessage(m_hWnd, message, wParam, lParam);
}
int CWnd::MessageBox(LPCTSTR text, LPCTSTR caption, UINT type) {
    // A null caption is shown as an empty one.
    return ::MessageBox(m_hWnd, text, caption != nullptr ? caption : "", type);
}

// Searches the map and then each base map; a map's entries end at the first one without a handler.
// Command entries match the code exactly and take an id between nID and nLastID; other entries
// match only with a code of 0, whatever their ids. The first match wins, so a derived map's entry
// hides a base's.
const AFX_MSGMAP_ENTRY *afx::findEntry(const AFX_MSGMAP *map, UINT msg, UINT code, UINT id, bool command) {
    for (; map != nullptr; map = map->pfnGetBaseMap != nullptr ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY *e = map->lpEntries; e->pfn != nullptr; ++e) {
            if (e->nMessage != msg) continue;
            if (command) {
                if (e->nCode == code && id >= e->nID && id <= e->nLastID) return e;
            } else if (e->nCode == 0) {
                return e;
            }
        }
    }
    return nullptr;
}

namespace {
// The control asked about answers first when it colours itself.
LRESULT reflectCtlColor(UINT message, WPARAM wParam, LPARAM lParam) {
    UINT kind;
    switch (message) {
    case WM_CTLCOLOREDIT: kind = CTLCOLOR_EDIT; break;
    case WM_CTLCOLORLISTBOX: kind = CTLCOLOR_LISTBOX; break;
    case WM_CTLCOLORBTN: kind = CTLCOLOR_BTN; break;
    case WM_CTLCOLORSTATIC: kind = CTLCOLOR_STATIC; break;
    default: return 0;
    }
    CWnd *child = CWnd::FromHandlePermanent(reinterpret_cast<HWND>(lParam));
    if (child == nullptr) return 0;
    const AFX_MSGMAP_ENTRY *e = afx::findEntry(AfxWndAccess::mapOf(child), WM_CTLCOLOR + WM_REFLECT_BASE, 0, 0, false);
    return e != nullptr ? e->pfn(child, wParam, static_cast<LPARAM>(kind)) : 0;
}
} // namespace

// The order is: commands, notifications, a timer's callback, a child's reflected colour, the
// message map, then the default handling. A WM_TIMER with no callback goes on to the map.
LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND) {
        if (OnCommand(wParam, lParam)) return 0;
        return DefWindowProc(message, wParam, lParam);
    }
    if (message == WM_NOTIFY) {
        LRESULT result = 0;
        if (OnNotify(wParam, lParam, &result)) return result;
        return DefWindowProc(message, wParam, lParam);
    }
    if (message == WM_TIMER) {
        auto &procs = st().timerProcs;
        const auto it = procs.find({m_hWnd, static_cast<UINT_PTR>(wParam)});
        if (it != procs.end()) {
            it->second(m_hWnd, WM_TIMER, static_cast<UINT_PTR>(wParam), 0);
            return 0;
        }
    }
    if (const LRESULT brush = reflectCtlColor(message, wParam, lParam)) return brush;
    if (const AFX_MSGMAP_ENTRY *e = findEntry(GetMessageMap(), message, 0, 0, false)) return e->pfn(this, wParam, lParam);
    return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return defaultProc(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    const UINT id = LOWORD(wParam);
    const HWND control = reinterpret_cast<HWND>(lParam);
    // An accelerator's command is handled as the menu's.
    const UINT code = control == nullptr && HIWORD(wParam) == 1 ? 0 : HIWORD(wParam);
    // A control handles its own notification first when its class asks for it.
    if (control != nullptr) {
        CWnd *child = FromHandlePermanent(control);
        if (child != nullptr) {
            // The child's reflected entry handles the notification only when it answers nonzero;
            // otherwise the parent's map is searched too.
            if (const AFX_MSGMAP_ENTRY *e =
                    findEntry(child->GetMessageMap(), WM_COMMAND + WM_REFLECT_BASE, code, 0, true)) {
                if (e->pfn(child, wParam, lParam) != 0) return TRUE;
            }
        }
    }
    // Finding a parent entry is enough to handle the command; the handler's answer is not read.
    if (const AFX_MSGMAP_ENTRY *e = findEntry(GetMessageMap(), WM_COMMAND, code, id, true)) {
        e->pfn(this, wParam, lParam);
        return TRUE;
    }
    return FALSE;
}

BOOL CWnd::OnNotify(WPARAM, LPARAM lParam, LRESULT *result) {
    const auto *header = reinterpret_cast<const NMHDR *>(lParam);
    if (header == nullptr) return FALSE;
    // Unlike commands, a reflected notification entry handles the message whatever it answers, and
    // its answer is the result.
    if (CWnd *child = FromHandlePermanent(header->hwndFrom)) {
        if (const AFX_MSGMAP_ENTRY *e =
                findEntry(child->GetMessageMap(), static_cast<UINT>(WM_NOTIFY) + WM_REFLECT_BASE, header->code, 0, true)) {
            *result = e->pfn(child, static_cast<WPARAM>(header->idFrom), lParam);
            return TRUE;
        }
    }
    if (const AFX_MSGMAP_ENTRY *e =
            findEntry(GetMessageMap(), WM_NOTIFY, header->code, static_cast<UINT>(header->idFrom), true)) {
        *result = e->pfn(this, static_cast<WPARAM>(header->idFrom), lParam);
        return TRUE;
    }
    return FALSE;
}

BOOL CWnd::PreTranslateMessage(MSG *) { return FALSE; }
void CWnd::DoDataExchange(CDataExchange *) {}
void CWnd::PostNcDestroy() {}

// A CUserException from the exchange gives FALSE; other exceptions pass to the caller.
BOOL CWnd::UpdateData(BOOL saveAndValidate) {
    CDataExchange dx{saveAndValidate, this};
    try {
        DoDataExchange(&dx);
    } catch (const CUserException &) {
        return FALSE;
    }
    return TRUE;
}

// Runs the default handling of the innermost message being sent, with its own parameters; 0 when
// no message is being handled.
LRESULT CWnd::Default() {
    auto &cur = st().current;
    if (cur.empty()) return 0;
    const MSG m = cur.back();
    return DefWindowProc(m.message, m.wParam, m.lParam);
}

// Each of these runs Default, so the arguments a handler passes to its base are not used: the
// original message's are.
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnPaint() { Default(); }
void CWnd::OnClose() { Default(); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnKeyDown(UINT, UINT, UINT) { Default(); }
void CWnd::OnChar(UINT, UINT, UINT) { Default(); }
void CWnd::OnSetFocus(CWnd *) { Default(); }
void CWnd::OnKillFocus(CWnd *) { Default(); }
void CWnd::OnLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnLButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnLButtonDblClk(UINT, CPoint) { Default(); }
void CWnd::OnRButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnMouseMove(UINT, CPoint) { Default(); }
void CWnd::OnHScroll(UINT, UINT, CScrollBar *) { Default(); }
void CWnd::OnVScroll(UINT, UINT, CScrollBar *) { Default(); }
// A null brush: the control keeps its colours.
HBRUSH CWnd::OnCtlColor(CDC *, CWnd *, UINT) { return nullptr; }
void CWnd::OnInitMenuPopup(CMenu *, UINT, BOOL) { Default(); }

void *CWnd::GetWidget() const {
    WndRec *r = rec(m_hWnd);
    return r != nullptr ? r->widget : nullptr;
}

// ---------------------------------------------------------------------------------
// The queue

BOOL PostMessage(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // A null window is accepted and later dropped by DispatchMessage; an unknown one is refused.
    // Waking the dispatcher brings Run back from waiting for toolkit events, so the new message is
    // taken.
    if (wnd != nullptr && rec(wnd) == nullptr) return FALSE;
    st().posted.push_back(MSG{wnd, message, wParam, lParam, 0, {0, 0}});
    if (QCoreApplication::instance() != nullptr) {
        if (auto *d = QAbstractEventDispatcher::instance()) d->wakeUp();
    }
    return TRUE;
}

// Handled at once, through a temporary object if the window has none. The message is on the
// current stack while it is handled, for Default. A CUserException ends the handling with result
// 0.
LRESULT SendMessage(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (rec(wnd) == nullptr) return 0;
    CWnd *obj = CWnd::FromHandle(wnd);
    auto &cur = st().current;
    cur.push_back(MSG{wnd, message, wParam, lParam, 0, {0, 0}});
    LRESULT result = 0;
    try {
        result = obj->WindowProc(message, wParam, lParam);
    } catch (const CUserException &) {
        // The user was told why the handling stopped; there is nothing more to do.
    }
    cur.pop_back();
    return result;
}

// A filter of 0 and 0 takes every message; a window filter takes messages for that window or any
// window under it up to its top-level one. Posted messages are searched in order, and only then
// the paint list, for which a WM_PAINT is made; removing it does not clear the window's invalid
// flag, which DispatchMessage does.
BOOL PeekMessage(MSG *msg, HWND wnd, UINT first, UINT last, UINT remove) {
    auto &s = st();
    const auto inRange = [&](UINT m) { return (first == 0 && last == 0) || (m >= first && m <= last); };
    const auto forWnd = [&](HWND h) {
        if (wnd == nullptr) return true;
        for (WndRec *r = rec(h); r != nullptr; r = r->topLevel ? nullptr : rec(r->parent))
            if (r->h == wnd) return true;
        return false;
    };
    for (auto it = s.posted.begin(); it != s.posted.end(); ++it) {
        if (!inRange(it->message) || !forWnd(it->hwnd)) continue;
        *msg = *it;
        if (remove & PM_REMOVE) {
            s.posted.erase(it);
            noteKey(*msg);
        }
        return TRUE;
    }
    // Painting comes after everything posted.
    if (inRange(WM_PAINT)) {
        for (auto it = s.invalid.begin(); it != s.invalid.end(); ++it) {
            if (!forWnd(*it)) continue;
            *msg = MSG{*it, WM_PAINT, 0, 0, 0, {0, 0}};
            if (remove & PM_REMOVE) s.invalid.erase(it);
            return TRUE;
        }
    }
    return FALSE;
}

namespace {
int g_deliveringToolkit = 0;
} // namespace

void AfxDeliverToolkitEvents() {
    auto *app = QCoreApplication::instance();
    // Runs the toolkit's pending events once, on the application's thread only, and not again from
    // inside itself; input met there becomes queued messages through InputFilter.
    if (g_deliveringToolkit > 0 || app == nullptr || QThread::currentThread() != app->thread()) return;
    ++g_deliveringToolkit;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    --g_deliveringToolkit;
}

BOOL TranslateMessage(const MSG *msg) {
    if (msg == nullptr || msg->message != WM_KEYDOWN) return FALSE;
    // The character is the 8 bits from bit 16 of lParam: 0x00610001 gives 'a'. Keys without a
    // character get no WM_CHAR.
    const unsigned ch = static_cast<unsigned>((msg->lParam >> 16) & 0xFF);
    if (ch == 0) return FALSE;
    // The character comes before anything posted after its key.
    st().posted.push_front(MSG{msg->hwnd, WM_CHAR, static_cast<WPARAM>(ch), msg->lParam, 0, {0, 0}});
    return TRUE;
}

namespace {
// WM_KEYDOWN to WM_CHAR and WM_MOUSEMOVE to WM_RBUTTONUP, which takes in both buttons' presses,
// releases and the left double click.
bool isInput(UINT m) { return (m >= WM_KEYDOWN && m <= WM_CHAR) || (m >= WM_MOUSEMOVE && m <= WM_RBUTTONUP); }
} // namespace

LRESULT DispatchMessage(const MSG *msg) {
    if (msg == nullptr || msg->hwnd == nullptr) return 0;
    if (rec(msg->hwnd) == nullptr) return 0;
    // Input never reaches a disabled window (or one beneath a disabled one).
    if (isInput(msg->message) && !isEnabledDeep(msg->hwnd)) return 0;
    const UserInputScope user(msg->message);
    if (msg->message == WM_PAINT) {
        WndRec *r = rec(msg->hwnd);
        // Only the flag is cleared; the area stays for GetUpdateRect until the handler validates
        // it.
        r->invalid = false;
    }
    return SendMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL IsWindow(HWND wnd) { return rec(wnd) != nullptr; }

// A pending paint is sent at once and taken off the list; the widget is then repainted whether a
// paint was pending or not.
BOOL UpdateWindow(HWND wnd) {
    WndRec *r = rec(wnd);
    if (r == nullptr) return FALSE;
    auto &inv = st().invalid;
    const bool pending = std::find(inv.begin(), inv.end(), wnd) != inv.end();
    if (pending) {
        inv.erase(std::remove(inv.begin(), inv.end(), wnd), inv.end());
        SendMessage(wnd, WM_PAINT, 0, 0);
    }
    repaintNow(r);
    return TRUE;
}

// The area is clipped to the widget, all of it when no rectangle is given: a 100 by 50 widget and
// RECT{90, 40, 120, 60} add (90,40) to (99,49). The erase flag is not used. The window is queued
// once, in the order of its first invalidation, and a toolkit update is scheduled so the retained
// image shows.
BOOL InvalidateRect(HWND wnd, const RECT *rect, BOOL) {
    WndRec *r = rec(wnd);
    if (r == nullptr) return FALSE;
    const QRect all(QPoint(0, 0), r->widget != nullptr ? r->widget->size() : QSize(1, 1));
    r->invalidArea += rect != nullptr ? QRect(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1)) & all : all;
    auto &inv = st().invalid;
    if (std::find(inv.begin(), inv.end(), wnd) == inv.end()) inv.push_back(wnd);
    r->invalid = true;
    showPainted(r, false);
    return TRUE;
}

BOOL GetWindowRect(HWND wnd, RECT *rect) {
    WndRec *r = rec(wnd);
    if (r == nullptr || rect == nullptr) return FALSE;
    // Window rectangles leave out the toolkit's frame, so that moving a window to its
    // own rectangle never changes it.
    QWidget *outer = outerOf(r);
    const QRect g = outer->geometry();
    QPoint tl = g.topLeft();
    // A child's top-left corner is turned into screen coordinates through its parent; a top-level
    // window's geometry already is in them.
    if (!r->topLevel && outer->parentWidget() != nullptr) tl = outer->parentWidget()->mapToGlobal(tl);
    *rect = RECT{tl.x(), tl.y(), tl.x() + g.width(), tl.y() + g.height()};
    return TRUE;
}

BOOL GetClientRect(HWND wnd, RECT *rect) {
    WndRec *r = rec(wnd);
    if (r == nullptr || rect == nullptr) return FALSE;
    *rect = RECT{0, 0, r->widget->width(), r->widget->height()};
    return TRUE;
}

// Negative sizes become 0. Only an unframed window is sent WM_SIZE here, and only when the
// requested size differs from the old one; a repaint invalidates all of it.
BOOL MoveWindow(HWND wnd, int x, int y, int width, int height, BOOL repaint) {
    WndRec *r = rec(wnd);
    if (r == nullptr) return FALSE;
    const QSize old = r->widget->size();
    // A framed child hears of its new client size from its frame.
    if (r->outer != nullptr) r->outer->setGeometry(x, y, std::max(width, 0), std::max(height, 0));
    else r->widget->setGeometry(x, y, std::max(width, 0), std::max(height, 0));
    if (r->outer == nullptr && old != QSize(width, height)) SendMessage(wnd, WM_SIZE, 0, MAKELPARAM(width, height));
    if (repaint) InvalidateRect(wnd, nullptr, TRUE);
    return TRUE;
}

HWND GetDlgItem(HWND dialog, int id) {
    WndRec *r = rec(dialog);
    if (r == nullptr) return nullptr;
    // Only direct children, first in creation order; windows standing on their own with the dialog
    // as owner are skipped.
    for (HWND c : r->children) {
        WndRec *cr = rec(c);
        if (cr != nullptr && !cr->topLevel && cr->id == id) return c;
    }
    return nullptr;
}

// Fixed sizes except the screen's, which falls back to 800 by 600 with no screen; unknown indices
// give 0.
int GetSystemMetrics(int index) {
    ensureApp();
    const QScreen *s = QGuiApplication::primaryScreen();
    const QSize size = s != nullptr ? s->size() : QSize(800, 600);
    switch (index) {
    case SM_CXSCREEN: return size.width();
    case SM_CYSCREEN: return size.height();
    case SM_CXVSCROLL:
    case SM_CYHSCROLL: return 16;
    case SM_CYCAPTION: return 20;
    case SM_CXFULLSCREEN:
    case SM_CYFULLSCREEN: {
        // The work area less a caption, as a maximised window's client has it.
        const QRect a = s != nullptr ? s->availableGeometry() : QRect(0, 0, 800, 600);
        return index == SM_CXFULLSCREEN ? a.width() : a.height() - 20;
    }
    case SM_CXFRAME:
    case SM_CYFRAME: return 4;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXMINTRACK: return 112;
    case SM_CYMINTRACK: return 27;
    case SM_CXICON:
    case SM_CYICON: return 32;
    case SM_CYMENU: return 20;
    default: return 0;
    }
}

// A fixed set of colours; any other index gives black.
DWORD GetSysColor(int index) {
    switch (index) {
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT:
    case COLOR_BTNTEXT: return RGB(0, 0, 0);
    case COLOR_HIGHLIGHT: return RGB(0, 120, 215);
    case COLOR_HIGHLIGHTTEXT: return RGB(255, 255, 255);
    case COLOR_BTNFACE: return RGB(240, 240, 240);
    case COLOR_BTNSHADOW: return RGB(160, 160, 160);
    case COLOR_GRAYTEXT: return RGB(109, 109, 109);
    case COLOR_BTNHIGHLIGHT: return RGB(255, 255, 255);
    default: return RGB(0, 0, 0);
    }
}

// The most recently activated top-level window that is still visible; null when none is.
HWND GetActiveWindow() {
    auto &a = st().active;
    for (auto it = a.rbegin(); it != a.rend(); ++it) {
        WndRec *r = rec(*it);
        if (r != nullptr && r->widget->isVisible()) return *it;
    }
    return nullptr;
}

HWND GetFocus() { return st().focus; }

// Asking for the window that already has the focus sends nothing; an unknown window gives null and
// leaves the focus as it was. The state and the toolkit's focus move before WM_KILLFOCUS and
// WM_SETFOCUS go out, so both handlers see the new focus from GetFocus.
HWND SetFocus(HWND wnd) {
    auto &s = st();
    const HWND old = s.focus;
    if (wnd == old) return old;
    WndRec *r = rec(wnd);
    if (wnd != nullptr && r == nullptr) return nullptr;
    s.focus = wnd;
    if (r != nullptr) r->widget->setFocus();
    if (old != nullptr) sendNow(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(wnd), 0);
    if (wnd != nullptr) sendNow(wnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

HWND SetCapture(HWND wnd) {
    const HWND old = st().capture;
    // An unknown window releases the capture instead of taking it; the previous holder is
    // returned.
    st().capture = rec(wnd) != nullptr ? wnd : nullptr;
    return old;
}
HWND GetCapture() { return st().capture; }
BOOL ReleaseCapture() {
    st().capture = nullptr;
    return TRUE;
}

HCURSOR LoadCursor(HINSTANCE, LPCTSTR id) {
    // Only the arrow and wait cursors are known, and their handle is the id itself; any other id
    // gives null.
    const intptr_t v = reinterpret_cast<intptr_t>(id);
    return v == reinterpret_cast<intptr_t>(IDC_ARROW) || v == reinterpret_cast<intptr_t>(IDC_WAIT)
               ? reinterpret_cast<HCURSOR>(v)
               : nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
    auto &s = st();
    const HCURSOR old = s.cursor;
    s.cursor = cursor;
    if (QGuiApplication::instance() != nullptr) {
        // The wait cursor pushes one override; any other cursor takes it off. Repeats do neither,
        // so pushes and restores stay paired.
        const bool wait = cursor == reinterpret_cast<HCURSOR>(const_cast<char *>(IDC_WAIT));
        if (wait && !s.overrideCursor) {
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
            s.overrideCursor = true;
        } else if (!wait && s.overrideCursor) {
            QGuiApplication::restoreOverrideCursor();
            s.overrideCursor = false;
        }
    }
    return old;
}
HCURSOR GetCursor() { return st().cursor; }

// ---------------------------------------------------------------------------------
// Application

namespace {
// One toolkit timer per window and id, reused when the id is started again; its ticks go through
// postTimer, so they are coalesced. Starting never fails.
class QtTimerSeam : public AfxTimerSeam {
public:
    bool start(HWND wnd, UINT_PTR id, UINT elapse) override {
        auto &t = timers_[{wnd, id}];
        if (t == nullptr) {
            t = new QTimer;
            QObject::connect(t, &QTimer::timeout, [wnd, id] { postTimer(wnd, id); });
        }
        // The interval is clamped to INT32_MAX.
        t->start(static_cast<int>(std::min<UINT>(elapse, INT32_MAX)));
        return true;
    }
    void stop(HWND wnd, UINT_PTR id) override {
        const auto it = timers_.find({wnd, id});
        if (it == timers_.end()) return;
        delete it->second;
        timers_.erase(it);
    }

private:
    // Owns the timers it made; stop deletes them.
    std::map<std::pair<HWND, UINT_PTR>, QTimer *> timers_;
};

QtTimerSeam &qtSeam() {
    static QtTimerSeam s;
    return s;
}
} // namespace

namespace afx {
// Drops every callback of the window.
void timerGone(HWND h) {
    auto &s = st();
    for (auto it = s.timerProcs.begin(); it != s.timerProcs.end();)
        it = it->first.first == h ? s.timerProcs.erase(it) : std::next(it);
}
} // namespace afx

AfxTimerSeam::~AfxTimerSeam() = default;

// Every running timer is stopped in the old seam and forgotten with its callback; timers are not
// carried over to the new seam and have to be set again. A null seam brings back the toolkit's.
void AfxSetTimerSeam(AfxTimerSeam *seam) {
    auto &s = st();
    for (const auto &t : s.timers)
        if (s.seam != nullptr) s.seam->stop(t.first, t.second);
    s.timers.clear();
    s.timerProcs.clear();
    s.seam = seam != nullptr ? seam : &qtSeam();
}

namespace {
struct SeamInit {
    // Set during static initialisation, so SetTimer works before anyone calls AfxSetTimerSeam.
    SeamInit() { st().seam = &qtSeam(); }
} g_seamInit;
} // namespace

CWinApp::CWinApp(LPCTSTR appName) : m_pszAppName(appName), m_pszHelpFilePath(defaultHelpFile()) {
    // The first application object becomes the one AfxGetApp returns; later ones do not replace
    // it.
    if (st().app == nullptr) st().app = this;
}
CWinApp::~CWinApp() {
    // Only the registered application clears the registration.
    if (st().app == this) st().app = nullptr;
}
BOOL CWinApp::InitInstance() { return TRUE; }
int CWinApp::ExitInstance() { return 0; }
int CWinApp::Run() {
    ensureApp();
    // Runs while the main window exists. With nothing queued it waits for toolkit events (input,
    // timer ticks, PostMessage's wake-up); otherwise it lets the toolkit run its pending events
    // between messages without waiting, so input keeps arriving. The main window's destruction
    // ends the loop.
    while (m_pMainWnd != nullptr && IsWindow(m_pMainWnd->m_hWnd)) {
        if (!pumpOne()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        else QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return ExitInstance();
}
HCURSOR CWinApp::LoadStandardCursor(LPCTSTR id) const { return LoadCursor(nullptr, id); }

BOOL AfxWinInit(int argc, char **argv) {
    if (QApplication::instance() == nullptr && argc > 0 && argv != nullptr) {
        // QApplication keeps a reference to argc, so the count is copied into a static that lives
        // as long as it does. With no arguments, ensureApp makes the application with the built-in
        // ones.
        static int s_argc;
        s_argc = argc;
        new QApplication(s_argc, argv);
        std::setlocale(LC_NUMERIC, "C");
    }
    ensureApp();
    return TRUE;
}
CWinApp *AfxGetApp() { return st().app; }
CWnd *AfxGetMainWnd() {
    CWinApp *app = st().app;
    return app != nullptr ? app->m_pMainWnd : nullptr;
}

std::string AfxOpenWindows() { return describeWindows(); }
