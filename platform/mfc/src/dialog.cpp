// Dialog templates, dialogs (modal and modeless), dialog keyboard handling, data
// exchange and the controls' operations.
#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QLineEdit>
#include <QItemSelectionModel>
#include <QListWidget>
#include <QPlainTextEdit>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "controls.h"
#include "internal.h"

using namespace afx;

namespace {

// The registry of dialog templates is a function-local static, so it is built on first use and
// registration can run from any static initialiser. It maps each template id to a pointer into the
// caller's array. Nothing is copied, so a registered array must outlive every dialog built from
// it.
std::map<UINT, const AfxDlgTemplate *> &templates() {
    static std::map<UINT, const AfxDlgTemplate *> t;
    return t;
}

// Sizes the automatic layout gives each kind of control, in dialog units.
int autoHeight(const AfxDlgItem &it) {
    // Only rows laid out automatically use these heights. For example, a multi-line edit gets 40
    // units and a single-line one 12. A static gets 12 only when its masked style equals
    // SS_BLACKFRAME, and 10 otherwise.
    switch (it.kind) {
    case AfxCtl::Edit: return (it.style & ES_MULTILINE) != 0 ? 40 : 12;
    case AfxCtl::ListBox: return 80;
    case AfxCtl::ComboBox: return 12;
    case AfxCtl::ScrollBar: return 10;
    case AfxCtl::ListView: return 80;
    case AfxCtl::Static: return (it.style & 0x1F) == SS_BLACKFRAME ? 12 : 10;
    default: return 10;
    }
}

// Only the button's type bits are compared, so flags outside BS_TYPEMASK do not matter. Check
// boxes, radio buttons and group boxes have other types and are not push buttons.
bool pushButtonStyle(DWORD style) {
    const DWORD t = style & BS_TYPEMASK;
    return t == BS_PUSHBUTTON || t == BS_DEFPUSHBUTTON;
}

// This overload tests template items before any window exists. The overload further down tests
// live window records.
bool isPushButton(const AfxDlgItem &it) { return it.kind == AfxCtl::Button && pushButtonStyle(it.style); }

// This maps template control kinds to the window kinds that createWindow builds.
WndKind kindOf(AfxCtl c) {
    switch (c) {
    case AfxCtl::Button: return WndKind::Button;
    case AfxCtl::Edit: return WndKind::Edit;
    case AfxCtl::Static: return WndKind::Static;
    case AfxCtl::ListBox: return WndKind::ListBox;
    case AfxCtl::ComboBox: return WndKind::ComboBox;
    case AfxCtl::ScrollBar: return WndKind::ScrollBar;
    case AfxCtl::ListView: return WndKind::ListCtrl;
    }
    // A value outside the enumerators falls back to a static.
    return WndKind::Static;
}

// Children are scanned in creation order, and the first one whose record is flagged as default
// wins. Null means there is no default button, and Enter then sends IDOK with no control attached.
HWND findDefaultButton(HWND dialog) {
    WndRec *r = rec(dialog);
    if (r == nullptr) return nullptr;
    for (HWND c : r->children)
        if (WndRec *cr = rec(c); cr != nullptr && cr->defaultButton) return c;
    return nullptr;
}

// This is null-tolerant, so IsDialogMessage can pass the record of any window, including one with
// no record.
bool isPushButton(const WndRec *r) { return r != nullptr && r->kind == WndKind::Button && pushButtonStyle(r->style); }

bool isDescendant(HWND child, HWND ancestor) {
    // The walk starts at the child itself, so the dialog counts as its own descendant. It stops
    // after the first top-level window, so a key aimed at another top-level window is never
    // claimed.
    for (WndRec *r = rec(child); r != nullptr; r = r->topLevel ? nullptr : rec(r->parent))
        if (r->h == ancestor) return true;
    return false;
}

// The first control that can take the focus, or null. Asked once the dialog has set
// itself up: a control its initialisation disabled must not hold the focus, or the first
// key would go to it (Enter would press it once it is enabled again).
HWND firstFocusable(HWND dialog) {
    const WndRec *r = rec(dialog);
    if (r == nullptr) return nullptr;
    for (HWND c : r->children) {
        const WndRec *cr = rec(c);
        // Children are in creation order, which is template order. Statics are skipped, and so is
        // anything disabled at this point.
        if (cr->kind != WndKind::Static && cr->enabled) return c;
    }
    return nullptr;
}

} // namespace

QSize afx::baseUnits(const QFont &font) {
    // The average character width is the advance of the 52 letters rounded to the nearest pixel:
    // (letters / 26 + 1) / 2. For example, 364 px gives 364/26 = 14, then (14 + 1) / 2 = 7. Both
    // units are kept at 1 or more, because later conversions divide by them.
    const QFontMetrics fm(font);
    const int letters = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return QSize(std::max(1, (letters / 26 + 1) / 2), std::max(1, fm.height()));
}

int afx::textRowHeight(const QFont &font) {
    // The row must show the deepest descender fully. The depth is the larger of the font's descent
    // and the bottom of '_', 'g' and 'y' plus one, and the result adds the ascent and 2 px. For
    // example, ascent 11 and a 'g' reaching row 3 give 11 + 4 + 2 = 17.
    const QFontMetrics fm(font);
    int below = fm.descent();
    for (QChar c : {QLatin1Char('_'), QLatin1Char('g'), QLatin1Char('y')})
        below = std::max(below, fm.boundingRect(c).bottom() + 1);
    return fm.ascent() + below + 2;
}

namespace {
const WndRec *dialogOf(HWND h) {
    // This looks up the parent chain, stopping at the first top-level window, for the nearest
    // window with base units. A non-zero baseX marks a window that build made from a template.
    for (const WndRec *r = rec(h); r != nullptr; r = r->topLevel ? nullptr : rec(r->parent))
        if (r->baseX > 0) return r;
    return nullptr;
}
} // namespace

int afx::dialogX(HWND h, int x) {
    const WndRec *d = dialogOf(h);
    // Dialog units become pixels as x * baseX / 4. Adding 2 (or −2) before the truncating division
    // rounds halves away from zero; for example, baseX 7 and x 10 give (70 + 2) / 4 = 18. Windows
    // outside any dialog use duX instead.
    return d != nullptr ? (x * d->baseX + (x >= 0 ? 2 : -2)) / 4 : duX(x);
}
int afx::dialogY(HWND h, int y) {
    const WndRec *d = dialogOf(h);
    // The vertical conversion is y * baseY / 8 with the same rounding. For example, baseY 16 and y
    // 12 give (192 + 4) / 8 = 24.
    return d != nullptr ? (y * d->baseY + (y >= 0 ? 4 : -4)) / 8 : duY(y);
}

void AfxRegisterTemplates(const AfxDlgTemplate *list, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // Each library numbers its dialogs in a range of its own; a second library
        // claiming a number would open the wrong dialog, so the first one keeps it.
        const auto [it, added] = templates().emplace(list[i].id, &list[i]);
        // Registering the same array entry again is not a clash and stays silent. Only a different
        // entry with the same id is reported.
        if (!added && it->second != &list[i]) {
            const std::string what = "dialog template " + std::to_string(list[i].id) + " registered twice; the first is kept";
            std::fprintf(stderr, "window layer: %s\n", what.c_str());
            // The clash is always printed. When a driver is current, it records the clash as a
            // failure as well.
            if (AfxDriver *d = AfxDriver::current()) d->fail(what);
        }
    }
}

AFX_API std::vector<UINT> AfxTemplateIds() {
    std::vector<UINT> ids;
    // The map keeps its keys sorted, so the ids come back in ascending order.
    for (const auto &[id, t] : templates())
        ids.push_back(id);
    return ids;
}

const AfxDlgTemplate *AfxFindTemplate(UINT id) {
    const auto it = templates().find(id);
    // An unknown id gives null, and build then returns FALSE.
    return it != templates().end() ? it->second : nullptr;
}

// No window exists yet: Create or DoModal builds it from the template id.
CDialog::CDialog(UINT templateId, CWnd *parent) : templateId_(templateId), parent_(parent) {}
CDialog::CDialog() = default;
CDialog::~CDialog() {
    // A window that is still open, such as a modeless dialog's, goes with the object.
    if (m_hWnd != nullptr) DestroyWindow();
}

// IsDialogMessage turns Escape and Enter into IDOK and IDCANCEL commands, and this map routes
// those commands to OnOK and OnCancel.
BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, OnOK)
ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

BOOL CDialog::build(CWnd *parent) {
    const AfxDlgTemplate *t = AfxFindTemplate(templateId_);
    // An unknown template fails the build, and so does a dialog whose window already exists, so a
    // dialog object cannot be built twice at once.
    if (t == nullptr || m_hWnd != nullptr) return FALSE;
    // A dialog without a parent belongs to the main window.
    if (parent == nullptr) parent = AfxGetMainWnd();
    // The parent actually used is remembered, and DoModal takes its modal owner from it.
    parent_ = parent;

    // Layout in dialog units: explicit positions where the template gives them, else
    // one line per control (or per row), push buttons together on the last line unless
    // their row holds another kind of control (a Browse button beside its edit).
    const int margin = 7;
    // A template with no width gets 220 dialog units.
    const int width = t->cx > 0 ? t->cx : 220;
    // The dialog font's units, for the room a label of an automatic row needs.
    ensureApp();
    // This font is built the same way as the one set on the dialog widget below, so label widths
    // are measured in the font the dialog will show.
    QFont dialogFont = QApplication::font();
    if (t->font != nullptr) {
        dialogFont.setFamily(QString::fromLatin1(t->font));
        if (t->pointSize > 0) dialogFont.setPointSize(t->pointSize);
    }
    const QSize units = baseUnits(dialogFont);
    const QFontMetrics dialogMetrics(dialogFont);
    auto labelNeed = [&](const AfxDlgItem &c) {
        // Only static labels with text count; every other control needs 0. Ampersands are removed,
        // the pixel width becomes dialog units rounded up, and one unit is added. For example, 70
        // px at base width 7 gives (280 + 6) / 7 = 40, plus 1 is 41 units.
        if (c.kind != AfxCtl::Static || c.text == nullptr || c.text[0] == '\0') return 0;
        const int px = dialogMetrics.horizontalAdvance(QString::fromLatin1(c.text).remove(QLatin1Char('&')));
        return (px * 4 + units.width() - 1) / units.width() + 1;
    };
    // Each control gets its rectangle in dialog units here, before any window exists.
    struct Placed {
        const AfxDlgItem *item;
        int x, y, cx, cy;
    };
    std::vector<Placed> placed;
    int y = margin;
    std::vector<const AfxDlgItem *> buttons;
    std::set<int> mixedRows;
    // A row is mixed when any automatically placed control in it is not a push button. Push
    // buttons in such a row stay beside their neighbours instead of joining the bottom line. Row 0
    // means the control has no row.
    for (size_t i = 0; i < t->count; ++i)
        if (t->items[i].cx == 0 && t->items[i].row != 0 && !isPushButton(t->items[i]))
            mixedRows.insert(t->items[i].row);
    for (size_t i = 0; i < t->count; ++i) {
        const AfxDlgItem &it = t->items[i];
        // An explicit width means the template's rectangle is used as given. Explicit controls do
        // not advance the running y of the automatic layout.
        if (it.cx > 0) {
            placed.push_back({&it, it.x, it.y, it.cx, it.cy});
            continue;
        }
        if (isPushButton(it) && mixedRows.count(it.row) == 0) {
            // These buttons are placed later, together and in template order, on the last line.
            buttons.push_back(&it);
            continue;
        }
        // The row is the run of adjacent automatically placed items with the same row number. An
        // item with row 0, or one whose row number differs from its neighbours, stands alone.
        size_t n = 1;
        if (it.row != 0)
            while (i + n < t->count && t->items[i + n].row == it.row && t->items[i + n].cx == 0)
                ++n;
        const int inner = width - 2 * margin;
        const int gap = 4;
        // Push buttons in a row keep the buttons' width, or as much as their caption
        // needs; the other controls share the rest.
        auto buttonWidth = [](const AfxDlgItem &b) {
            // A caption gets 4 units per character plus 12, with 50 as the minimum. For example,
            // "Browse..." (9 characters) gives 48, which is raised to 50, and a 12-character
            // caption gives 60.
            return std::max(50, 4 * static_cast<int>(std::strlen(b.text != nullptr ? b.text : "")) + 12);
        };
        int pushes = 0, pushWidth = 0;
        for (size_t k = 0; k < n; ++k)
            if (isPushButton(t->items[i + k])) {
                ++pushes;
                pushWidth += buttonWidth(t->items[i + k]);
            }
        const int others = static_cast<int>(n) - pushes;
        // For example, at width 220 the inner width is 206. A row of a label, an edit and a
        // 50-unit button has two gaps of 4, so room = 206 − 8 − 50 = 148, and the two other
        // controls get 74 each.
        const int room = inner - gap * static_cast<int>(n - 1) - pushWidth;
        int each = others > 0 ? room / others : 0;
        // A label whose text needs more than an equal share keeps what it needs; the
        // other controls of the row share what is left.
        std::vector<int> need(n, 0);
        int wide = 0, wideRoom = 0;
        for (size_t k = 0; k < n; ++k) {
            if (isPushButton(t->items[i + k])) continue;
            need[k] = labelNeed(t->items[i + k]);
            if (need[k] > each) {
                ++wide;
                wideRoom += need[k];
            }
        }
        // Wide labels keep their need only if at least one narrower control remains and each
        // narrower control still gets 20 units or more. Otherwise every control shares equally.
        // Continuing the example, a label needing 90 leaves 148 − 90 = 58 for the edit.
        if (wide > 0 && others > wide && room - wideRoom >= 20 * (others - wide)) each = (room - wideRoom) / (others - wide);
        else std::fill(need.begin(), need.end(), 0);
        int h = 0;
        int x = margin;
        for (size_t k = 0; k < n; ++k) {
            const AfxDlgItem &cur = t->items[i + k];
            const int cx = isPushButton(cur) ? buttonWidth(cur) : need[k] > each ? need[k] : each;
            // Push buttons in a row are 14 units high, and the row's height is that of its tallest
            // control.
            const int cy = isPushButton(cur) ? 14 : autoHeight(cur);
            placed.push_back({&cur, x, y, cx, cy});
            x += cx + gap;
            h = std::max(h, cy);
        }
        y += h + 5;
        // The row's other members are already placed; this line together with the loop's increment
        // moves past them.
        i += n - 1;
    }
    if (!buttons.empty()) {
        // Bottom-line buttons are all 50 units wide whatever their caption, 6 apart, and centred.
        // For example, two buttons make 106 units, so at width 220 the first starts at x = 57.
        const int bw = 50, bh = 14, gap = 6;
        const int total = static_cast<int>(buttons.size()) * bw + static_cast<int>(buttons.size() - 1) * gap;
        int x = (width - total) / 2;
        y += 3;
        for (const AfxDlgItem *b : buttons) {
            placed.push_back({b, x, y, bw, bh});
            x += bw + gap;
        }
        y += bh + margin;
    }
    // Without a template height, the dialog is as tall as its content, but at least 30 units.
    const int height = t->cy > 0 ? t->cy : std::max(y, 30);

    // The window starts at 1×1 and is sized only once the base units of its own font are known.
    const HWND h = createWindow(WndKind::Dialog, parent != nullptr ? parent->m_hWnd : nullptr, 0, WS_POPUP | WS_CAPTION,
                                t->caption, QRect(0, 0, 1, 1));
    WndRec *r = rec(h);
    r->templateId = templateId_;
    // The object is bound before any child exists, so messages from the children's creation
    // already reach it.
    bindObject(h, this);
    if (t->font != nullptr) {
        QFont f = r->widget->font();
        f.setFamily(QString::fromLatin1(t->font));
        if (t->pointSize > 0) f.setPointSize(t->pointSize);
        r->widget->setFont(f);
    }
    // Dialog units count in the dialog font's own characters, so that each control gets
    // the room for its text that the template gives it whatever font stands in.
    const QSize base = baseUnits(r->widget->font());
    // Setting baseX is what lets dialogOf find this window, so the dialogX and dialogY calls that
    // follow use these units rather than the global ones.
    r->baseX = base.width();
    r->baseY = base.height();
    r->widget->resize(dialogX(h, width), dialogY(h, height));
    for (const Placed &p : placed) {
        const AfxDlgItem &it = *p.item;
        DWORD style = it.style | WS_CHILD | WS_VISIBLE;
        const HWND c = createWindow(kindOf(it.kind), h, it.id, style, it.text,
                                    QRect(dialogX(h, p.x), dialogY(h, p.y), dialogX(h, p.cx), dialogY(h, p.cy)));
        WndRec *cr = rec(c);
        cr->limit = it.limit;
        // Edits also have their template text set through setText after creation.
        if (it.kind == AfxCtl::Edit && it.text != nullptr) setText(c, it.text, false);
        if (it.font != nullptr) {
            QFont f = cr->widget->font();
            f.setFamily(QString::fromLatin1(it.font));
            if (it.pointSize > 0) f.setPointSize(it.pointSize);
            cr->widget->setFont(f);
        }
    }
    return TRUE;
}

namespace {

// A dialog whose initialisation left it where it was made opens centred over its owner
// (the main window when it has none), as the framework placed dialogs that have no
// position of their own; one that placed itself stays where it went.
void centreUnmoved(CDialog &dlg, const RECT &made) {
    // The position taken before OnInitDialog is compared with the current one. Any move made
    // during initialisation is kept.
    WndRec *r = rec(dlg.m_hWnd);
    if (r == nullptr || !r->topLevel) return;
    RECT now;
    ::GetWindowRect(dlg.m_hWnd, &now);
    if (now.left != made.left || now.top != made.top) return;
    HWND owner = topLevelOf(r->parent);
    // An absent or hidden owner is replaced by the main window. The main window is skipped when it
    // is the dialog itself, and null is passed when no visible owner is left.
    if (owner == nullptr || !rec(owner)->widget->isVisible()) {
        CWnd *main = AfxGetMainWnd();
        owner = main != nullptr && main->m_hWnd != dlg.m_hWnd ? main->m_hWnd : nullptr;
    }
    WndRec *o = rec(owner);
    dlg.CenterWindow(o != nullptr && o->widget->isVisible() ? CWnd::FromHandle(owner) : nullptr);
}

} // namespace

BOOL CDialog::Create(UINT templateId, CWnd *parent) {
    // Create builds a modeless dialog. The steps run in this order: build, record the position,
    // initialise, check the window still exists, find the first focusable control, centre, show,
    // then focus.
    templateId_ = templateId;
    ended_ = false;
    if (!build(parent)) return FALSE;
    // The first control that takes the focus gets it, unless the dialog sets its own.
    RECT made;
    ::GetWindowRect(m_hWnd, &made);
    const bool focusDefault = OnInitDialog() != FALSE;
    // OnInitDialog may have destroyed the window; Create then reports failure.
    if (m_hWnd == nullptr) return FALSE;
    const HWND first = firstFocusable(m_hWnd);
    centreUnmoved(*this, made);
    ShowWindow(SW_SHOW);
    // The default focus applies only when initialisation asked for it and nothing took the focus
    // meanwhile.
    if (focusDefault && first != nullptr && rec(first) != nullptr && ::GetFocus() == nullptr) ::SetFocus(first);
    return TRUE;
}

INT_PTR CDialog::DoModal() {
    // A template that cannot be built makes DoModal return −1 at once.
    ended_ = false;
    result_ = -1;
    if (!build(parent_)) return -1;
    const HWND self = m_hWnd;
    WndRec *r = rec(self);
    // The owner guard is held in an optional so it can be released at a chosen point: after the
    // loop, but before the window is destroyed and focus is handed back.
    std::optional<ModalOwner> owner(std::in_place, r->parent);
    const HWND oldFocus = ::GetFocus();
    // The dialog takes the mouse whatever its caller held: a capture (a wait cursor's,
    // say) would steer every click to a window the dialog has disabled. Capture and
    // cursor are handed back as they were once it is gone.
    const HWND heldCapture = ::GetCapture();
    const HCURSOR heldCursor = ::GetCursor();
    ::ReleaseCapture();
    ::SetCursor(::LoadCursor(nullptr, IDC_ARROW));
    RECT made;
    ::GetWindowRect(self, &made);
    // Initialisation runs before inModal_ is set. An EndDialog called during OnInitDialog
    // therefore hides the window, sets ended_, and skips the loop below.
    const bool focusDefault = OnInitDialog() != FALSE;
    const HWND first = firstFocusable(self);
    inModal_ = true;
    // The dialog is on the modal stack for as long as the loop runs; the stack is popped after it.
    modalStack().push_back(this);
    if (!ended_ && IsWindow(self)) {
        centreUnmoved(*this, made);
        ShowWindow(SW_SHOW);
        if (focusDefault && first != nullptr && IsWindow(first)) ::SetFocus(first);
        if (AfxDriver *d = AfxDriver::current()) {
            bool ran = false;
            // With a driver present, a script works the dialog instead of the event loop.
            try {
                ran = d->runScript(*this);
            } catch (const CUserException &) {
                // A script that called a refusing handler itself: the refusal ends it.
                ran = true;
            }
            // After a script runs, pending events are pumped, and any dialog still open is
            // reported and cancelled.
            if (ran) {
                d->pump();
                // A dialog its script destroyed has ended as the modal loop sees it.
                if (!ended_ && IsWindow(self)) {
                    d->fail("modal dialog " + std::to_string(templateId_) +
                            " was left open by its script; open windows: " + describeWindows());
                    EndDialog(IDCANCEL);
                }
            } else {
                // When runScript returns false, the dialog is cancelled straight away.
                EndDialog(IDCANCEL);
            }
        } else {
            while (!ended_ && IsWindow(self)) {
                // Each pass handles one message through pumpOne. When pumpOne returns false, the
                // loop blocks in Qt until more events arrive.
                if (!pumpOne()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            }
        }
    }
    // The teardown order matters: pop the stack, clear the modal flag, release the owner, destroy
    // the window, then restore focus, capture and cursor.
    modalStack().pop_back();
    inModal_ = false;
    owner.reset();
    if (IsWindow(self)) destroyWindow(self);
    if (oldFocus != nullptr && IsWindow(oldFocus)) ::SetFocus(oldFocus);
    if (heldCapture != nullptr && IsWindow(heldCapture)) ::SetCapture(heldCapture);
    else ::ReleaseCapture();
    ::SetCursor(heldCursor);
    // This is the value EndDialog set. A window destroyed without EndDialog leaves the initial −1.
    return result_;
}

void CDialog::EndDialog(int result) {
    // A modal dialog is only flagged here; DoModal's loop sees the flag and destroys the window. A
    // modeless dialog is only hidden.
    ended_ = true;
    result_ = result;
    if (!inModal_ && m_hWnd != nullptr) ShowWindow(SW_HIDE);
}

BOOL CDialog::OnInitDialog() {
    // The default initialisation pushes the members into the controls. Returning TRUE asks for the
    // default focus.
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    // A failed validation keeps the dialog open.
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::GotoDlgCtrl(CWnd *control) {
    if (control != nullptr) ::SetFocus(control->m_hWnd);
}

void CDialog::NextDlgCtrl() {
    WndRec *r = rec(m_hWnd);
    if (r == nullptr || r->children.empty()) return;
    const HWND f = ::GetFocus();
    auto &c = r->children;
    // When no child has the focus, at stays equal to the child count, and the search starts at
    // child 0.
    size_t at = c.size();
    for (size_t i = 0; i < c.size(); ++i)
        if (c[i] == f) at = i;
    for (size_t n = 1; n <= c.size(); ++n) {
        // The search moves forward and wraps, coming back to the focused child last. For example,
        // with 4 children and the focus at index 3, it tries 0, 1, 2, then 3. If no control
        // qualifies, the focus does not change.
        const HWND next = c[(at == c.size() ? n - 1 : at + n) % c.size()];
        WndRec *nr = rec(next);
        if (nr->kind != WndKind::Static && nr->enabled && (nr->style & WS_TABSTOP) != 0) {
            ::SetFocus(next);
            return;
        }
    }
}

void CDialog::MapDialogRect(LPRECT rect) const {
    if (rect == nullptr) return;
    // Each edge is converted on its own, with the same rounding as the layout.
    rect->left = dialogX(m_hWnd, rect->left);
    rect->right = dialogX(m_hWnd, rect->right);
    rect->top = dialogY(m_hWnd, rect->top);
    rect->bottom = dialogY(m_hWnd, rect->bottom);
}

BOOL CDialog::PreTranslateMessage(MSG *msg) {
    // A modeless dialog handles its own keys; a modal one's loop does it for it.
    if (inModal_ || msg == nullptr || msg->message < WM_KEYDOWN || msg->message > WM_CHAR) return FALSE;
    return IsDialogMessage(m_hWnd, msg);
}

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return CWnd::DefWindowProc(message, wParam, lParam);
}

BOOL IsDialogMessage(HWND dialog, MSG *msg) {
    // Messages for windows outside the dialog return FALSE. Every other message is consumed here:
    // dialog keys are acted on, and the rest are translated and dispatched here. A caller must
    // therefore not dispatch again after a TRUE.
    if (msg == nullptr || rec(dialog) == nullptr || !isDescendant(msg->hwnd, dialog)) return FALSE;
    if (msg->message == WM_KEYDOWN) {
        // The dialog keys: Escape cancels, Enter presses the default button, Tab moves on.
        switch (msg->wParam) {
        case VK_ESCAPE: SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); return TRUE;
        case VK_RETURN: {
            WndRec *target = rec(msg->hwnd);
            // A single Enter breaks out, so the edit receives it through normal dispatch and can
            // take a new line.
            if (target != nullptr && target->kind == WndKind::Edit && (target->style & ES_WANTRETURN) != 0) break;
            // A push button with the focus is the one Enter presses, as its user sees it
            // ringed; the dialog's default only answers for the other controls.
            const HWND def = isPushButton(target) ? msg->hwnd : findDefaultButton(dialog);
            const int id = def != nullptr ? rec(def)->id : IDOK;
            // If the default button, or any window above it, is disabled, the Enter is swallowed
            // and no command is sent.
            if (def == nullptr || isEnabledDeep(def))
                SendMessage(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(def));
            return TRUE;
        }
        case VK_TAB:
            if (auto *d = dynamic_cast<CDialog *>(CWnd::FromHandle(dialog))) d->NextDlgCtrl();
            return TRUE;
        default: break;
        }
    }
    TranslateMessage(msg);
    DispatchMessage(msg);
    return TRUE;
}

// ---------------------------------------------------------------------------------

void DDX_Control(CDataExchange *dx, int id, CWnd &control) {
    // Only the first exchange subclasses the control; later exchanges leave it alone.
    if (control.m_hWnd == nullptr) control.SubclassDlgItem(static_cast<UINT>(id), dx->m_pDlgWnd);
}

void DDX_Text(CDataExchange *dx, int id, CString &value) {
    // A TRUE m_bSaveAndValidate reads the control into the value; FALSE writes the value into the
    // control.
    if (dx->m_bSaveAndValidate) dx->m_pDlgWnd->GetDlgItemText(id, value);
    else dx->m_pDlgWnd->SetDlgItemText(id, value);
}

void AfxThrowUserException() { throw CUserException(); }

HWND CDataExchange::PrepareEditCtrl(int id) {
    // The control is remembered so that Fail can put the focus back on it.
    m_hWndLastControl = m_pDlgWnd != nullptr ? ::GetDlgItem(m_pDlgWnd->m_hWnd, id) : nullptr;
    return m_hWndLastControl;
}

void CDataExchange::Fail() {
    // On a save, the offending control gets the focus, and a single-line edit has its text
    // selected. The exception is thrown in either direction.
    if (m_bSaveAndValidate && m_hWndLastControl != nullptr && IsWindow(m_hWndLastControl)) {
        ::SetFocus(m_hWndLastControl);
        if (auto *e = qobject_cast<QLineEdit *>(rec(m_hWndLastControl)->widget)) e->selectAll();
    }
    AfxThrowUserException();
}

namespace {
const char *skipSpace(const char *p) {
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}
// Digits and the blanks after them up to the end of the text; where the digits end.
bool digitsToEnd(const char *p, const char **digitsEnd = nullptr) {
    // The text must have at least one digit followed only by blanks. For example, "12  " passes,
    // while "12a" and "" fail.
    const char *start = p;
    while (*p >= '0' && *p <= '9')
        ++p;
    if (digitsEnd != nullptr) *digitsEnd = p;
    return p != start && *skipSpace(p) == '\0';
}
} // namespace

BOOL AfxReadInteger(LPCTSTR text, long long *value) {
    if (text == nullptr || value == nullptr) return FALSE;
    // The accepted form is leading blanks, one optional sign, digits, then trailing blanks. For
    // example, " -0042 " reads as −42, and a lone "+" is refused.
    const char *p = skipSpace(text);
    const char *digits = p + (*p == '-' || *p == '+' ? 1 : 0);
    if (!digitsToEnd(digits)) return FALSE;
    errno = 0;
    const long long v = std::strtoll(p, nullptr, 10);
    // A value beyond long long makes strtoll set ERANGE, so the text is refused.
    if (errno == ERANGE) return FALSE;
    *value = v;
    return TRUE;
}

BOOL AfxReadUnsigned(LPCTSTR text, unsigned long long *value) {
    if (text == nullptr || value == nullptr) return FALSE;
    const char *p = skipSpace(text);
    // No minus sign is accepted, since strtoull would turn "-1" into a huge value.
    const char *digits = p + (*p == '+' ? 1 : 0);
    if (!digitsToEnd(digits)) return FALSE;
    errno = 0;
    const unsigned long long v = std::strtoull(p, nullptr, 10);
    if (errno == ERANGE) return FALSE;
    *value = v;
    return TRUE;
}

BOOL AfxReadReal(LPCTSTR text, double *value) {
    if (text == nullptr || value == nullptr) return FALSE;
    // Decimal forms only: the library reader would also take hexadecimal, "inf" and "nan".
    const char *p = skipSpace(text);
    const char *q = p + (*p == '-' || *p == '+' ? 1 : 0);
    // The reader accepts forms such as "1.", ".5", "1e5" and "-2.5E-3". A lone "." and an exponent
    // with no digits are refused.
    const char *mark = q;
    while (*q >= '0' && *q <= '9')
        ++q;
    bool some = q != mark;
    if (*q == '.') {
        mark = ++q;
        while (*q >= '0' && *q <= '9')
            ++q;
        some = some || q != mark;
    }
    if (!some) return FALSE;
    if (*q == 'e' || *q == 'E') {
        ++q;
        if (*q == '-' || *q == '+') ++q;
        if (!digitsToEnd(q)) return FALSE;
    } else if (*skipSpace(q) != '\0') {
        return FALSE;
    }
    const double v = std::strtod(p, nullptr);
    // Overflow makes strtod return an infinite value, so the check refuses text such as "1e999".
    if (!std::isfinite(v)) return FALSE;
    *value = v;
    return TRUE;
}

void AfxRefuseNumber(HWND control, AfxNumberKind kind) {
    // AfxRefuseNumber never returns normally: it shows the message, then Fail throws.
    AfxMessageBox(kind == AfxNumberKind::Integer    ? "Please enter an integer."
                  : kind == AfxNumberKind::Unsigned ? "Please enter a positive integer."
                                                    : "Please enter a number.");
    WndRec *r = rec(control);
    // The exchange is built in save mode with the control's parent as the dialog, so Fail focuses
    // and selects the control before throwing.
    CDataExchange dx{TRUE, r != nullptr ? CWnd::FromHandle(r->parent) : nullptr};
    dx.m_hWndLastControl = control;
    dx.Fail();
}

namespace {
template <class T> void exchangeInteger(CDataExchange *dx, int id, T &value) {
    const HWND control = dx->PrepareEditCtrl(id);
    if (!dx->m_bSaveAndValidate) {
        dx->m_pDlgWnd->SetDlgItemText(id, std::to_string(value).c_str());
        return;
    }
    const std::string text = getText(control);
    // Signed types are read as long long and then checked against T's range. For example, "40000"
    // is refused for a short.
    if constexpr (std::is_signed_v<T>) {
        long long v = 0;
        if (!AfxReadInteger(text.c_str(), &v) || v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
            AfxRefuseNumber(control, AfxNumberKind::Integer);
        // This is reached only for accepted text, because a refusal throws first.
        value = static_cast<T>(v);
    } else {
        unsigned long long v = 0;
        // Unsigned types are read as unsigned long long and checked against T's maximum, so
        // "5000000000" is refused for a 32-bit UINT.
        if (!AfxReadUnsigned(text.c_str(), &v) || v > std::numeric_limits<T>::max())
            AfxRefuseNumber(control, AfxNumberKind::Unsigned);
        value = static_cast<T>(v);
    }
}
template <class T> void exchangeReal(CDataExchange *dx, int id, T &value) {
    const HWND control = dx->PrepareEditCtrl(id);
    if (!dx->m_bSaveAndValidate) {
        char text[32];
        // Values are written with %g and digits10 significant digits, which is 6 for float and 15
        // for double.
        std::snprintf(text, sizeof text, "%.*g", std::numeric_limits<T>::digits10, static_cast<double>(value));
        dx->m_pDlgWnd->SetDlgItemText(id, text);
        return;
    }
    double v = 0;
    // Reading checks the magnitude against T's maximum, so "1e39" is refused for a float even
    // though a double holds it.
    if (!AfxReadReal(getText(control).c_str(), &v) || std::fabs(v) > static_cast<double>(std::numeric_limits<T>::max()))
        AfxRefuseNumber(control, AfxNumberKind::Real);
    value = static_cast<T>(v);
}
} // namespace

void DDX_Text(CDataExchange *dx, int id, int &value) { exchangeInteger(dx, id, value); }
void DDX_Text(CDataExchange *dx, int id, short &value) { exchangeInteger(dx, id, value); }
void DDX_Text(CDataExchange *dx, int id, long &value) { exchangeInteger(dx, id, value); }
void DDX_Text(CDataExchange *dx, int id, UINT &value) { exchangeInteger(dx, id, value); }
void DDX_Text(CDataExchange *dx, int id, unsigned long &value) { exchangeInteger(dx, id, value); }
void DDX_Text(CDataExchange *dx, int id, float &value) { exchangeReal(dx, id, value); }
void DDX_Text(CDataExchange *dx, int id, double &value) { exchangeReal(dx, id, value); }

void DDX_Check(CDataExchange *dx, int id, int &value) {
    if (dx->m_bSaveAndValidate) value = static_cast<int>(dx->m_pDlgWnd->IsDlgButtonChecked(id));
    else dx->m_pDlgWnd->CheckDlgButton(id, static_cast<UINT>(value));
}

// ---------------------------------------------------------------------------------
// Controls. Selections and checks set from code send no notification.

int CButton::GetCheck() const {
    WndRec *r = rec(m_hWnd);
    // With no window, GetCheck reports 0.
    return r != nullptr ? r->check : 0;
}
void CButton::SetCheck(int check) {
    WndRec *r = rec(m_hWnd);
    if (r == nullptr) return;
    r->check = check;
    // The record holds the state, and showCheck mirrors it on the widget.
    showCheck(r);
}
UINT CButton::GetButtonStyle() const {
    WndRec *r = rec(m_hWnd);
    return r != nullptr ? (r->style & BS_TYPEMASK) : 0;
}

void CEdit::LimitText(int limit) {
    if (WndRec *r = rec(m_hWnd)) r->limit = limit;
}
UINT CEdit::GetLimitText() const {
    WndRec *r = rec(m_hWnd);
    // A limit of 0 or below reports 30000. An edit with no window reports 0.
    return r == nullptr ? 0 : r->limit > 0 ? static_cast<UINT>(r->limit) : 30000u;
}
BOOL CEdit::SetReadOnly(BOOL readOnly) {
    WndRec *r = rec(m_hWnd);
    if (r == nullptr) return FALSE;
    // The style bit and the widget's read-only state are kept in step, for both single-line and
    // multi-line edits.
    if (readOnly) r->style |= ES_READONLY;
    else r->style &= ~static_cast<DWORD>(ES_READONLY);
    if (auto *e = qobject_cast<QLineEdit *>(r->widget)) e->setReadOnly(readOnly);
    else if (auto *p = qobject_cast<QPlainTextEdit *>(r->widget)) p->setReadOnly(readOnly);
    return TRUE;
}
void CEdit::SetSel(int start, int end, BOOL) {
    WndRec *r = rec(m_hWnd);
    if (r == nullptr) return;
    if (auto *e = qobject_cast<QLineEdit *>(r->widget)) {
        const int len = static_cast<int>(e->text().size());
        // A negative start clears the selection. A negative end, or one past the text, means the
        // end of the text.
        if (start < 0) {
            e->deselect();
            return;
        }
        if (end < 0 || end > len) end = len;
        e->setSelection(start, end - start);
    } else if (auto *p = qobject_cast<QPlainTextEdit *>(r->widget)) {
        // Positions count each line end as its two characters.
        const std::string crlf = getText(m_hWnd);
        const auto toPlain = [&](int at) {
            // A position counts one less for each CR LF pair that ends before it. For example, in
            // "ab\r\ncd", position 5 (the 'd') becomes 4 in "ab\ncd".
            if (at < 0 || at > static_cast<int>(crlf.size())) at = static_cast<int>(crlf.size());
            int pairs = 0;
            for (int i = 0; i + 1 < at; ++i)
                if (crlf[static_cast<size_t>(i)] == '\r' && crlf[static_cast<size_t>(i) + 1] == '\n') ++pairs;
            return at - pairs;
        };
        QTextCursor c = p->textCursor();
        if (start < 0) {
            c.clearSelection();
        } else {
            c.setPosition(toPlain(start));
            c.setPosition(toPlain(end), QTextCursor::KeepAnchor);
        }
        p->setTextCursor(c);
    }
}
void CEdit::ReplaceSel(LPCTSTR text, BOOL) {
    WndRec *r = rec(m_hWnd);
    if (r == nullptr) return;
    // Inserting replaces any selection. Null inserts nothing, and the text is read as Latin-1.
    if (auto *e = qobject_cast<QLineEdit *>(r->widget)) e->insert(QString::fromLatin1(text != nullptr ? text : ""));
    else if (auto *p = qobject_cast<QPlainTextEdit *>(r->widget))
        p->insertPlainText(QString::fromLatin1(text != nullptr ? text : ""));
}
void CEdit::Clear() {
    WndRec *r = rec(m_hWnd);
    if (r == nullptr) return;
    if (auto *e = qobject_cast<QLineEdit *>(r->widget)) {
        // Only a selection is removed; with none, Clear changes nothing.
        if (e->hasSelectedText()) e->insert(QString());
    } else if (auto *p = qobject_cast<QPlainTextEdit *>(r->widget)) {
        QTextCursor c = p->textCursor();
        c.removeSelectedText();
        p->setTextCursor(c);
    }
}
int CEdit::GetLineCount() const {
    WndRec *r = rec(m_hWnd);
    if (r == nullptr) return 0;
    // Each block of a multi-line edit is one line. A single-line edit always has one line.
    if (auto *p = qobject_cast<QPlainTextEdit *>(r->widget)) return p->blockCount();
    return 1;
}

namespace {
QListWidget *listOf(HWND h) {
    WndRec *r = rec(h);
    // This returns null when the window is missing or is not a list widget.
    return r != nullptr ? qobject_cast<QListWidget *>(r->widget) : nullptr;
}
} // namespace

int CListBox::GetCount() const {
    QListWidget *l = listOf(m_hWnd);
    return l != nullptr ? l->count() : LB_ERR;
}
int CListBox::AddString(LPCTSTR text) {
    QListWidget *l = listOf(m_hWnd);
    if (l == nullptr) return LB_ERR;
    const QString t = QString::fromLatin1(text != nullptr ? text : "");
    if ((rec(m_hWnd)->style & LBS_SORT) != 0) {
        int at = 0;
        // A sorted list inserts after every item that compares equal ignoring case, so equal
        // strings keep the order they were added in.
        while (at < l->count() && QString::compare(l->item(at)->text(), t, Qt::CaseInsensitive) <= 0)
            ++at;
        l->insertItem(at, t);
        return at;
    }
    l->addItem(t);
    return l->count() - 1;
}
int CListBox::InsertString(int index, LPCTSTR text) {
    QListWidget *l = listOf(m_hWnd);
    // Any negative index appends, as does an index equal to the count. An index beyond the count
    // fails.
    if (l == nullptr || index > l->count()) return LB_ERR;
    if (index < 0) index = l->count();
    l->insertItem(index, QString::fromLatin1(text != nullptr ? text : ""));
    return index;
}
int CListBox::DeleteString(UINT index) {
    QListWidget *l = listOf(m_hWnd);
    if (l == nullptr || index >= static_cast<UINT>(l->count())) return LB_ERR;
    // takeItem hands the item over, so it is deleted here. The return value is the number of items
    // left.
    delete l->takeItem(static_cast<int>(index));
    return l->count();
}
void CListBox::ResetContent() {
    if (QListWidget *l = listOf(m_hWnd)) l->clear();
}
int CListBox::GetCurSel() const {
    QListWidget *l = listOf(m_hWnd);
    if (l == nullptr) return LB_ERR;
    // A multiple-selection list reports its current row. A single-selection list reports its first
    // selected item.
    if ((rec(m_hWnd)->style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0) {
        const int row = l->currentRow();
        return row >= 0 ? row : LB_ERR;
    }
    for (int i = 0; i < l->count(); ++i)
        if (l->item(i)->isSelected()) return i;
    return LB_ERR;
}
int CListBox::SetCurSel(int index) {
    QListWidget *l = listOf(m_hWnd);
    if (l == nullptr) return LB_ERR;
    // A multiple-selection list refuses SetCurSel.
    if ((rec(m_hWnd)->style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0) return LB_ERR;
    l->clearSelection();
    // An out-of-range index, such as −1, clears the selection and the current row, and returns
    // LB_ERR.
    if (index < 0 || index >= l->count()) {
        l->setCurrentRow(-1, QItemSelectionModel::NoUpdate);
        return LB_ERR;
    }
    l->item(index)->setSelected(true);
    // NoUpdate moves the current row without changing the selection just set.
    l->setCurrentRow(index, QItemSelectionModel::NoUpdate);
    return index;
}
int CListBox::GetSel(int index) const {
    QListWidget *l = listOf(m_hWnd);
    if (l == nullptr || index < 0 || index >= l->count()) return LB_ERR;
    return l->item(index)->isSelected() ? 1 : 0;
}
int CListBox::SetSel(int index, BOOL select) {
    QListWidget *l = listOf(m_hWnd);
    if (l == nullptr) return LB_ERR;
    if ((rec(m_hWnd)->style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) == 0) return LB_ERR;
    // An index of −1 selects or clears every item.
    if (index == -1) {
        for (int i = 0; i < l->count(); ++i)
            l->item(i)->setSelected(select != FALSE);
        return LB_OKAY;
    }
    if (index < 0 || index >= l->count()) return LB_ERR;
    l->item(index)->setSelected(select != FALSE);
    return LB_OKAY;
}
int CListBox::GetSelCount() const {
    QListWidget *l = listOf(m_hWnd);
    if (l == nullptr || (rec(m_hWnd)->style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) == 0) return LB_ERR;
    // The selection as the model holds it: asking each line would cost a pass over the
    // selection per line.
    return static_cast<int>(l->selectionModel()->selectedIndexes().size());
}
int CListBox::GetSelItems(int max, int *items) const {
    QListWidget *l = listOf(m_hWnd);
    if (l == nullptr || items == nullptr || (rec(m_hWnd)->style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) == 0)
        return LB_ERR;
    std::vector<int> rows;
    for (const QModelIndex &i : l->selectionModel()->selectedIndexes())
        rows.push_back(i.row());
    // In list order, as the lines stand.
    std::sort(rows.begin(), rows.end());
    int n = 0;
    for (size_t i = 0; i < rows.size() && n < max; ++i)
        items[n++] = rows[i];
    return n;
}
int CListBox::GetText(int index, LPTSTR buffer) const {
    QListWidget *l = listOf(m_hWnd);
    if (l == nullptr || buffer == nullptr || index < 0 || index >= l->count()) return LB_ERR;
    const QByteArray t = l->item(index)->text().toLatin1();
    // The terminating zero is copied too, so the buffer must hold GetTextLen plus one bytes.
    std::memcpy(buffer, t.constData(), static_cast<size_t>(t.size()) + 1);
    return static_cast<int>(t.size());
}
void CListBox::GetText(int index, CString &text) const {
    QListWidget *l = listOf(m_hWnd);
    text = (l != nullptr && index >= 0 && index < l->count()) ? l->item(index)->text().toLatin1().constData() : "";
}
int CListBox::GetTextLen(int index) const {
    QListWidget *l = listOf(m_hWnd);
    if (l == nullptr || index < 0 || index >= l->count()) return LB_ERR;
    return static_cast<int>(l->item(index)->text().toLatin1().size());
}
int CListBox::FindStringExact(int start, LPCTSTR text) const {
    QListWidget *l = listOf(m_hWnd);
    if (l == nullptr || text == nullptr) return LB_ERR;
    const QString t = QString::fromLatin1(text);
    const int n = l->count();
    for (int k = 1; k <= n; ++k) {
        // The search starts after start and wraps, so start itself is checked last. With 5 items
        // and start 3, it checks 4, 0, 1, 2, 3. With start −1, it checks 0 to 4.
        const int i = (start + k) % n;
        if (QString::compare(l->item(i)->text(), t, Qt::CaseInsensitive) == 0) return i;
    }
    return LB_ERR;
}
BOOL CListBox::SetTabStops(int count, const int *tabStops) {
    WndRec *r = rec(m_hWnd);
    if (r == nullptr || count < 0 || (count > 0 && tabStops == nullptr)) return FALSE;
    // Only the stops are stored. A count of 0 clears them.
    r->tabStops.assign(tabStops, tabStops + count);
    return TRUE;
}
int CListBox::SetItemData(int index, DWORD_PTR data) {
    QListWidget *l = listOf(m_hWnd);
    if (l == nullptr || index < 0 || index >= l->count()) return LB_ERR;
    // Item data is held as a 64-bit value under Qt::UserRole, and GetItemData reads it back from
    // there.
    l->item(index)->setData(Qt::UserRole, static_cast<qulonglong>(data));
    return LB_OKAY;
}
DWORD_PTR CListBox::GetItemData(int index) const {
    QListWidget *l = listOf(m_hWnd);
    if (l == nullptr || index < 0 || index >= l->count()) return static_cast<DWORD_PTR>(LB_ERR);
    return static_cast<DWORD_PTR>(l->item(index)->data(Qt::UserRole).toULongLong());
}
int CListBox::GetTopIndex() const {
    QListWidget *l = listOf(m_hWnd);
    if (l == nullptr) return LB_ERR;
    // The top index is the item at the view's top-left corner. An empty view reports 0.
    QListWidgetItem *it = l->itemAt(0, 0);
    return it != nullptr ? l->row(it) : 0;
}
int CListBox::SetTopIndex(int index) {
    QListWidget *l = listOf(m_hWnd);
    if (l == nullptr || index < 0 || index >= l->count()) return LB_ERR;
    // The view scrolls so the chosen item becomes the top line.
    l->scrollToItem(l->item(index), QAbstractItemView::PositionAtTop);
    return LB_OKAY;
}
