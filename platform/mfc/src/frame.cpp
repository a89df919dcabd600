// Frames and MDI children, menus and their bar, accelerators, the status bar and the
// toolbar.
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>
#include <set>

#include "internal.h"
#include "mfc/afxres.h"

using namespace afx;

// The toolkit layout behind a frame window, from top to bottom: menu bar, top dock, a middle row
// (left dock, the view's place, right dock), bottom dock and status bar.
struct AfxFrameParts {
    QVBoxLayout *layout = nullptr;
    QMenuBar *menuBar = nullptr;
    QVBoxLayout *top = nullptr;    // toolbars docked at each edge
    QHBoxLayout *middle = nullptr; // left bars, the view, right bars
    QHBoxLayout *left = nullptr;
    QHBoxLayout *right = nullptr;
    QVBoxLayout *bottomDock = nullptr;
    QVBoxLayout *bottom = nullptr; // the status bar
    // Bars created in this frame. GetControlBar searches them by id and RecalcLayout activates
    // their layouts.
    std::vector<HWND> bars;
    // MDIActivate moves a handle to the front; MDINext sends the former front to the back.
    std::vector<HWND> zorder; // MDI children, the active one first
    // The edges the frame accepts bars at, from EnableDocking; DockControlBar intersects it with
    // each bar's own docking edges.
    DWORD docking = 0;
};

// ---------------------------------------------------------------------------------
// Menus

CMenu::CMenu() = default;
// Destroying the menu also deletes the popups it owns.
CMenu::~CMenu() { DestroyMenu(); }

// A menu is its own handle. Creating one that already exists fails and leaves it as it is.
BOOL CMenu::CreateMenu() {
    if (created) return FALSE;
    created = true;
    m_hMenu = this;
    return TRUE;
}
BOOL CMenu::CreatePopupMenu() { return CreateMenu(); }

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, LPCTSTR text) {
    // Appending is an insert by position at the current end.
    return InsertMenu(static_cast<UINT>(items.size()), flags | MF_BYPOSITION, id, text);
}

// An uncreated menu takes no items. By position, a position past the end appends. By command, the
// scan covers only this menu's own plain items and the new item goes before the last one with that
// id, or at the end when none has it.
BOOL CMenu::InsertMenu(UINT position, UINT flags, UINT_PTR id, LPCTSTR text) {
    if (!created) return FALSE;
    size_t at = items.size();
    if ((flags & MF_BYPOSITION) != 0) {
        at = std::min(static_cast<size_t>(position), items.size());
    } else {
        for (size_t i = 0; i < items.size(); ++i)
            if ((items[i].flags & (MF_POPUP | MF_SEPARATOR)) == 0 && items[i].id == position) at = i;
    }
    // MF_BYPOSITION is dropped so the stored flags describe only the item; a null text is stored
    // as empty.
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(at),
                 Item{flags & ~static_cast<UINT>(MF_BYPOSITION), id, text != nullptr ? text : ""});
    return TRUE;
}

namespace {

// Where an item is: its menu and position (by command, the popups are searched too).
struct ItemAt {
    CMenu *menu = nullptr;
    size_t pos = 0;
};

// By position, only this menu's own items count. By command, the search is depth-first: popups are
// entered in order and the first plain item with the id wins, so a command in an early popup hides
// a later one with the same id.
ItemAt locate(CMenu *m, UINT item, UINT flags) {
    if (m == nullptr) return {};
    if ((flags & MF_BYPOSITION) != 0) return item < m->items.size() ? ItemAt{m, item} : ItemAt{};
    for (size_t i = 0; i < m->items.size(); ++i) {
        const CMenu::Item &it = m->items[i];
        if ((it.flags & MF_POPUP) != 0) {
            // A popup item's id holds the handle of its submenu.
            if (ItemAt sub = locate(CMenu::FromHandle(reinterpret_cast<HMENU>(it.id)), item, flags); sub.menu != nullptr)
                return sub;
        } else if ((it.flags & MF_SEPARATOR) == 0 && it.id == item) {
            return ItemAt{m, i};
        }
    }
    return {};
}

// The positions from the bar down to a command's item; empty when it is not there.
bool pathTo(CMenu *m, UINT id, std::vector<size_t> &path) {
    // Each position is pushed before its branch is tried and popped when the branch fails. On
    // success the path holds one index per level; for example {2, 0} is the first item of the
    // bar's third popup.
    for (size_t i = 0; m != nullptr && i < m->items.size(); ++i) {
        const CMenu::Item &it = m->items[i];
        path.push_back(i);
        if ((it.flags & MF_POPUP) != 0) {
            if (pathTo(CMenu::FromHandle(reinterpret_cast<HMENU>(it.id)), id, path)) return true;
        } else if ((it.flags & MF_SEPARATOR) == 0 && it.id == id) {
            return true;
        }
        path.pop_back();
    }
    return false;
}

// Either bit makes an item unusable through the bar, an accelerator or ChooseMenuPath.
constexpr UINT kStateBits = MF_GRAYED | MF_DISABLED;

// Toolbar buttons sit side by side (one above the other at a side edge) after a
// gripper, separators as narrow gaps.
constexpr int kSeparatorW = 8;
// The space before the first button, left for the gripper; a press there picks up a dockable bar.
constexpr int kGripper = 8;

QWidget *widgetOf(HWND h) {
    WndRec *r = rec(h);
    return r != nullptr ? r->widget : nullptr;
}

// The bar's direct child tool buttons in creation order; a button's index in this list is its
// index on the toolbar.
std::vector<QToolButton *> buttonsOf(HWND h) {
    QWidget *w = widgetOf(h);
    std::vector<QToolButton *> out;
    if (w == nullptr) return out;
    for (QObject *o : w->children())
        if (auto *b = qobject_cast<QToolButton *>(o)) out.push_back(b);
    return out;
}

// Lays the buttons out one after another from the gripper with 1-pixel gaps, 2 pixels in from the
// side. Horizontally, with 23-pixel buttons, the first sits at x = 8 and the second at x = 32.
// Separators take 8 pixels.
void arrangeTools(HWND h) {
    QWidget *w = widgetOf(h);
    if (w == nullptr) return;
    const int bw = w->property("afxbtnw").toInt();
    const int bh = w->property("afxbtnh").toInt();
    const bool vertical = w->property("afxvert").toBool();
    int at = kGripper;
    for (QToolButton *b : buttonsOf(h)) {
        // A command id of 0 marks a separator.
        const bool separator = b->property("afxcmd").toUInt() == 0;
        const int along = separator ? kSeparatorW : vertical ? bh : bw;
        if (vertical) b->setGeometry(2, at, bw, separator ? kSeparatorW : bh);
        else b->setGeometry(at, 2, separator ? kSeparatorW : bw, bh);
        at += along + 1;
    }
    // The limits are reset first because setFixedWidth or setFixedHeight from the other
    // orientation would otherwise still pin the old axis.
    w->setMinimumSize(0, 0);
    w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (vertical) {
        w->setFixedWidth(bw + 4);
        // A vertical bar is at least tall enough for its last button plus a 2-pixel margin; a
        // horizontal bar's width is left to the layout.
        w->setMinimumHeight(at + 2);
    } else {
        w->setFixedHeight(bh + 4);
    }
}

} // namespace

// Puts a toolbar at an edge of its frame.
static void afxDockAt(CFrameWnd *frame, HWND bar, DWORD edge) {
    // The bar is removed from every dock first, so a bar that moves edges is never held by two
    // layouts.
    AfxFrameParts *p = frame->parts();
    WndRec *r = rec(bar);
    if (p == nullptr || r == nullptr) return;
    for (QBoxLayout *l : {static_cast<QBoxLayout *>(p->top), static_cast<QBoxLayout *>(p->left),
                          static_cast<QBoxLayout *>(p->right), static_cast<QBoxLayout *>(p->bottomDock)})
        l->removeWidget(r->widget);
    QBoxLayout *to = edge == CBRS_ALIGN_BOTTOM ? static_cast<QBoxLayout *>(p->bottomDock)
                     : edge == CBRS_ALIGN_LEFT ? static_cast<QBoxLayout *>(p->left)
                     : edge == CBRS_ALIGN_RIGHT ? static_cast<QBoxLayout *>(p->right)
                                                : static_cast<QBoxLayout *>(p->top);
    // The style's alignment bits are replaced by the single edge docked at.
    r->style = (r->style & ~CBRS_ALIGN_ANY) | edge;
    // The orientation is set before arrangeTools, which reads it to stack the buttons.
    r->widget->setProperty("afxvert", edge == CBRS_ALIGN_LEFT || edge == CBRS_ALIGN_RIGHT);
    arrangeTools(bar);
    to->addWidget(r->widget);
    frame->RecalcLayout();
}

// Removes an item found by position or command. A removed popup is deleted when the menu that held
// it owns it; otherwise it is only emptied by DestroyMenu and its object lives on.
BOOL CMenu::DeleteMenu(UINT position, UINT flags) {
    const ItemAt at = locate(this, position, flags);
    if (at.menu == nullptr) return FALSE;
    // Copied before the erase, which would invalidate a reference into the vector.
    const Item it = at.menu->items[at.pos];
    at.menu->items.erase(at.menu->items.begin() + static_cast<std::ptrdiff_t>(at.pos));
    if ((it.flags & MF_POPUP) != 0) {
        CMenu *sub = FromHandle(reinterpret_cast<HMENU>(it.id));
        // at.menu may be a popup found by command, so ownership is checked in that menu's list,
        // not this one's.
        auto &own = at.menu->owned_;
        if (std::find(own.begin(), own.end(), sub) != own.end()) {
            own.erase(std::remove(own.begin(), own.end(), sub), own.end());
            delete sub;
        } else if (sub != nullptr) {
            sub->DestroyMenu();
        }
    }
    return TRUE;
}

BOOL CMenu::RemoveMenu(UINT position, UINT flags) {
    // A popup taken out stays with the menu that made it, so that its handle stays good.
    const ItemAt at = locate(this, position, flags);
    if (at.menu == nullptr) return FALSE;
    // Unlike DeleteMenu, the popup is neither deleted nor emptied.
    at.menu->items.erase(at.menu->items.begin() + static_cast<std::ptrdiff_t>(at.pos));
    return TRUE;
}

// A menu that was never created, or was destroyed, answers -1 (all bits set).
UINT CMenu::GetMenuItemCount() const { return created ? static_cast<UINT>(items.size()) : static_cast<UINT>(-1); }

// -1 for a position out of range or a popup, 0 for a separator, otherwise the command id.
UINT CMenu::GetMenuItemID(int pos) const {
    if (pos < 0 || static_cast<size_t>(pos) >= items.size()) return static_cast<UINT>(-1);
    const Item &it = items[static_cast<size_t>(pos)];
    if ((it.flags & MF_POPUP) != 0) return static_cast<UINT>(-1);
    return (it.flags & MF_SEPARATOR) != 0 ? 0 : static_cast<UINT>(it.id);
}

// The enable argument also carries MF_BYPOSITION, which chooses how item is read. It returns the
// previous grey or disabled bits, or -1 when no item is found; MF_BYPOSITION | MF_GRAYED on a
// usable item returns 0 and greys it.
UINT CMenu::EnableMenuItem(UINT item, UINT enable) {
    const ItemAt at = locate(this, item, enable);
    if (at.menu == nullptr) return static_cast<UINT>(-1);
    UINT &f = at.menu->items[at.pos].flags;
    const UINT old = f & kStateBits;
    // Only the state bits of enable are kept, so MF_BYPOSITION never ends up in the item's flags.
    f = (f & ~kStateBits) | (enable & kStateBits);
    return old;
}

// Returns the previous MF_CHECKED bit, or -1 when no item is found; any value without MF_CHECKED
// clears the check.
UINT CMenu::CheckMenuItem(UINT item, UINT check) {
    const ItemAt at = locate(this, item, check);
    if (at.menu == nullptr) return static_cast<UINT>(-1);
    UINT &f = at.menu->items[at.pos].flags;
    const UINT old = f & MF_CHECKED;
    f = (f & ~static_cast<UINT>(MF_CHECKED)) | (check & MF_CHECKED);
    return old;
}

UINT CMenu::GetMenuState(UINT item, UINT flags) const {
    const ItemAt at = locate(const_cast<CMenu *>(this), item, flags);
    if (at.menu == nullptr) return static_cast<UINT>(-1);
    const Item &it = at.menu->items[at.pos];
    if ((it.flags & MF_POPUP) != 0) {
        // A popup answers its number of items in the high byte.
        const CMenu *sub = FromHandle(reinterpret_cast<HMENU>(it.id));
        // For a popup with 5 items this returns 5 << 8 = 0x500 ORed with the low byte of its
        // flags; a popup whose handle gives no menu counts 0 items.
        return (it.flags & 0xFF) | ((sub != nullptr ? static_cast<UINT>(sub->items.size()) : 0u) << 8);
    }
    return it.flags;
}

// Copies at most max - 1 characters and always ends them with a terminator: "File" with max 3
// writes "Fi" and returns 2. A null buffer or a max of 0 or less writes nothing and returns the
// full length; an item not found reads as empty.
int CMenu::GetMenuString(UINT item, LPTSTR text, int max, UINT flags) const {
    const ItemAt at = locate(const_cast<CMenu *>(this), item, flags);
    const std::string s = at.menu != nullptr ? at.menu->items[at.pos].text : std::string();
    if (text == nullptr || max <= 0) return static_cast<int>(s.size());
    const size_t n = std::min(s.size(), static_cast<size_t>(max - 1));
    // The text holds single-byte characters, so the copy is a plain character copy.
    std::copy(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n), text);
    text[n] = '\0';
    return static_cast<int>(n);
}

int CMenu::GetMenuString(UINT item, CString &text, UINT flags) const {
    const ItemAt at = locate(const_cast<CMenu *>(this), item, flags);
    text = at.menu != nullptr ? at.menu->items[at.pos].text.c_str() : "";
    return text.GetLength();
}

// By position only; a plain item, a separator or a position out of range gives null.
CMenu *CMenu::GetSubMenu(int pos) const {
    if (pos < 0 || static_cast<size_t>(pos) >= items.size()) return nullptr;
    const Item &it = items[static_cast<size_t>(pos)];
    return (it.flags & MF_POPUP) != 0 ? FromHandle(reinterpret_cast<HMENU>(it.id)) : nullptr;
}

// Returns whether the menu was created. Afterwards it has no items or handle, and the popups it
// owned are deleted.
BOOL CMenu::DestroyMenu() {
    const BOOL was = created;
    items.clear();
    // Only owned popups are deleted; a popup added from elsewhere loses its item here but is left
    // alive.
    for (CMenu *m : owned_)
        delete m;
    owned_.clear();
    created = false;
    m_hMenu = nullptr;
    return was;
}

// ---------------------------------------------------------------------------------
// Keys and accelerators

namespace {
// An accelerator table. resource marks a table made from resources, which DestroyAcceleratorTable
// refuses to free.
struct AccelTable {
    std::vector<ACCEL> entries;
    bool resource = false;
};

// Keys currently down as noteKey has seen them, shared by all windows; GetKeyState reads it.
std::set<UINT> &keysDown() {
    static std::set<UINT> down;
    return down;
}
} // namespace

// A key-down adds the key and a key-up removes it; other messages leave the set alone.
void afx::noteKey(const MSG &m) {
    if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN) keysDown().insert(static_cast<UINT>(m.wParam));
    else if (m.message == WM_KEYUP || m.message == WM_SYSKEYUP) keysDown().erase(static_cast<UINT>(m.wParam));
}

// Drops Shift, Control and Alt when the toolkit reports them not held, so a modifier whose key-up
// message was never seen does not stay down.
void afx::forgetReleasedModifiers(Qt::KeyboardModifiers held) {
    const std::pair<UINT, Qt::KeyboardModifier> modifiers[] = {
        {VK_SHIFT, Qt::ShiftModifier}, {VK_CONTROL, Qt::ControlModifier}, {VK_MENU, Qt::AltModifier}};
    for (const auto &[vk, modifier] : modifiers)
        if (!held.testFlag(modifier)) keysDown().erase(vk);
}

// Only the high bit is reported, so a key that is down reads as negative; toggle states are not
// tracked.
short GetKeyState(int vk) { return keysDown().count(static_cast<UINT>(vk)) != 0 ? static_cast<short>(0x8000) : 0; }

// Copies the entries; a null pointer or a count of zero or less gives no table.
HACCEL CreateAcceleratorTable(const ACCEL *entries, int count) {
    if (entries == nullptr || count <= 0) return nullptr;
    return new AccelTable{std::vector<ACCEL>(entries, entries + count), false};
}

// A table made this way is marked as the resources', so only freeResourceAccelerators frees it.
void *afx::resourceAccelerators(const ACCEL *keys, int count) {
    auto *t = static_cast<AccelTable *>(CreateAcceleratorTable(keys, count));
    if (t != nullptr) t->resource = true;
    return t;
}

void afx::freeResourceAccelerators(void *table) { delete static_cast<AccelTable *>(table); }

BOOL DestroyAcceleratorTable(HACCEL table) {
    auto *t = static_cast<AccelTable *>(table);
    // A table of the resources belongs to them.
    if (t == nullptr || t->resource) return FALSE;
    delete t;
    return TRUE;
}

namespace {
// Opens the popups on the way to a command as a choice through the bar would, and
// answers whether the item may run then. A command outside the menu may always run.
bool openTowards(CFrameWnd *frame, UINT id) {
    CMenu *bar = frame != nullptr ? frame->GetMenu() : nullptr;
    std::vector<size_t> path;
    if (bar == nullptr || !pathTo(bar, id, path)) return true;
    // WM_INITMENU goes to the frame, then WM_INITMENUPOPUP for each popup from the bar down, so
    // handlers update item states before the item is checked, as when the user opens the menu.
    frame->SendMessage(WM_INITMENU, reinterpret_cast<WPARAM>(bar->GetSafeHmenu()), 0);
    CMenu *cur = bar;
    // The path's last index is the item itself, so every level but the last names a popup to open.
    for (size_t level = 0; level + 1 < path.size() && cur != nullptr; ++level) {
        CMenu *sub = cur->GetSubMenu(static_cast<int>(path[level]));
        if (sub == nullptr) break;
        frame->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(sub), MAKELPARAM(path[level], 0));
        cur = sub;
    }
    // The state is read only after the init handlers ran. An item they removed reads as -1 and
    // does not run.
    const UINT state = bar->GetMenuState(id, MF_BYCOMMAND);
    return state != static_cast<UINT>(-1) && (state & kStateBits) == 0;
}
} // namespace

// Only virtual-key entries match, and every modifier must agree both ways: a Ctrl+S entry does not
// match Ctrl+Shift+S. The first matching entry wins, and a match returns 1 even when its command
// is greyed, so the key is consumed either way.
int TranslateAccelerator(HWND wnd, HACCEL table, MSG *msg) {
    if (table == nullptr || msg == nullptr || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN) ||
        !IsWindow(wnd))
        return 0;
    const bool ctrl = GetKeyState(VK_CONTROL) < 0;
    const bool shift = GetKeyState(VK_SHIFT) < 0;
    const bool alt = GetKeyState(VK_MENU) < 0;
    for (const ACCEL &a : static_cast<AccelTable *>(table)->entries) {
        if ((a.fVirt & FVIRTKEY) == 0 || a.key != static_cast<WORD>(msg->wParam)) continue;
        if (((a.fVirt & FCONTROL) != 0) != ctrl || ((a.fVirt & FSHIFT) != 0) != shift || ((a.fVirt & FALT) != 0) != alt)
            continue;
        // Only a frame that is not minimised opens its menu first and may refuse a greyed command;
        // any other window gets the command directly.
        auto *frame = dynamic_cast<CFrameWnd *>(CWnd::FromHandlePermanent(wnd));
        if (frame != nullptr && !IsIconic(wnd) && !openTowards(frame, a.cmd)) return 1;
        // A high word of 1 in wParam marks the command as coming from an accelerator.
        SendMessage(wnd, WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0);
        return 1;
    }
    return 0;
}

BOOL IsIconic(HWND wnd) {
    WndRec *r = rec(wnd);
    // Minimised and maximised states are read from the outer widget, the sub-window for an MDI
    // child.
    return r != nullptr && outerOf(r)->isMinimized();
}

BOOL IsZoomed(HWND wnd) {
    WndRec *r = rec(wnd);
    return r != nullptr && outerOf(r)->isMaximized();
}

BOOL CWnd::IsIconic() const { return ::IsIconic(m_hWnd); }
BOOL CWnd::IsZoomed() const { return ::IsZoomed(m_hWnd); }
BOOL CWnd::SetWindowPos(const CWnd *after, int x, int y, int cx, int cy, UINT flags) {
    return ::SetWindowPos(m_hWnd, after != nullptr ? after->m_hWnd : nullptr, x, y, cx, cy, flags);
}

// Only a frame has a menu; any other window gives null.
CMenu *CWnd::GetMenu() const {
    auto *frame = dynamic_cast<const CFrameWnd *>(this);
    return frame != nullptr ? frame->GetMenu() : nullptr;
}

void CWnd::DrawMenuBar() {
    if (auto *frame = dynamic_cast<CFrameWnd *>(this)) frame->DrawMenuBar();
}

// A top-level window has no parent frame. Otherwise the ancestors are walked up to and including
// the first top-level one, and the nearest that is a frame is returned.
CFrameWnd *CWnd::GetParentFrame() const {
    for (WndRec *r = rec(m_hWnd); r != nullptr && !r->topLevel;) {
        r = rec(r->parent);
        if (r == nullptr) break;
        if (auto *f = dynamic_cast<CFrameWnd *>(CWnd::FromHandlePermanent(r->h))) return f;
    }
    return nullptr;
}

void CWnd::BringWindowToTop() {
    // An MDI child comes up as the active one; another window is raised.
    if (auto *child = dynamic_cast<CMDIChildWnd *>(this)) {
        child->MDIActivate();
        return;
    }
    if (WndRec *r = rec(m_hWnd)) outerOf(r)->raise();
}

// With SWP_NOMOVE or SWP_NOSIZE the current position or size is used; with both nothing is moved.
// Among insert-after values only HWND_TOP changes the stacking.
BOOL SetWindowPos(HWND wnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
    WndRec *r = rec(wnd);
    if (r == nullptr) return FALSE;
    QWidget *outer = outerOf(r);
    const QRect g = outer->geometry();
    if ((flags & SWP_NOMOVE) != 0) {
        x = g.x();
        y = g.y();
    }
    if ((flags & SWP_NOSIZE) != 0) {
        cx = g.width();
        cy = g.height();
    }
    if ((flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE))
        MoveWindow(wnd, x, y, cx, cy, (flags & SWP_NOREDRAW) == 0);
    // A handler run by MoveWindow may destroy the window, so the record is looked up again; a
    // window that went reports TRUE.
    if ((r = rec(wnd)) == nullptr) return TRUE;
    if ((flags & SWP_NOZORDER) == 0 && after == HWND_TOP) outerOf(r)->raise();
    if ((flags & SWP_SHOWWINDOW) != 0) CWnd::FromHandle(wnd)->ShowWindow(SW_SHOW);
    if ((flags & SWP_HIDEWINDOW) != 0) CWnd::FromHandle(wnd)->ShowWindow(SW_HIDE);
    return TRUE;
}

// ---------------------------------------------------------------------------------
// Frames


namespace {

std::string promptOf(UINT id) {
    // A command's prompt is its text before "\n"; its tool tip the text after.
    const std::string s = AfxLoadString(nullptr, id).str();
    // A string without "\n" is all prompt.
    return s.substr(0, s.find('\n'));
}

// Empty when the string has no "\n".
std::string tipOf(HINSTANCE module, UINT id) {
    const std::string s = AfxLoadString(module, id).str();
    const size_t nl = s.find('\n');
    return nl == std::string::npos ? std::string() : s.substr(nl + 1);
}

// Asks the window for its tracking limits and makes them the widget's.
void applyMinMax(HWND h) {
    // Only the minimum tracking size is applied; the maximum sizes are filled in for the handler
    // but not used afterwards.
    WndRec *r = rec(h);
    if (r == nullptr) return;
    MINMAXINFO mmi{};
    // The handler starts from the system's minimum tracking size, an unbounded maximum and the
    // screen size.
    mmi.ptMinTrackSize = POINT{GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
    mmi.ptMaxTrackSize = POINT{QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    mmi.ptMaxSize = POINT{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SendMessage(h, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    // The handler may destroy the window, so the record is looked up again.
    if ((r = rec(h)) == nullptr) return;
    // Negative limits from the handler are raised to 0.
    outerOf(r)->setMinimumSize(std::max<LONG>(0, mmi.ptMinTrackSize.x), std::max<LONG>(0, mmi.ptMinTrackSize.y));
}

// Input on the parts the toolkit runs for us: an MDI child's frame (its close box,
// its sizing) and the toolbar's leaving mouse.
class FrameWatch : public QObject {
public:
    // hwnd_ is looked up on each event, so a filter that outlives its window does nothing.
    explicit FrameWatch(HWND h, QObject *parent) : QObject(parent), hwnd_(h) {}
    // Close on the outer widget becomes a posted WM_CLOSE and the toolkit's close is ignored, so
    // the window's own handler decides. A resize of the inner widget sends WM_SIZE, and the mouse
    // leaving a toolbar posts WM_MOUSELEAVE. Only Close is consumed.
    bool eventFilter(QObject *o, QEvent *e) override {
        WndRec *r = rec(hwnd_);
        if (r == nullptr) return false;
        switch (e->type()) {
        case QEvent::Close:
            if (o == r->outer) {
                PostMessage(hwnd_, WM_CLOSE, 0, 0);
                e->ignore();
                return true;
            }
            return false;
        case QEvent::Resize:
            if (o == r->widget && r->outer != nullptr) {
                // The WM_SIZE kind is 1 when minimised, 2 when maximised and 0 otherwise; the size
                // is the inner widget's, not the sub-window's.
                const UINT kind = r->outer->isMinimized() ? 1u : r->outer->isMaximized() ? 2u : 0u;
                SendMessage(hwnd_, WM_SIZE, kind, MAKELPARAM(r->widget->width(), r->widget->height()));
            }
            return false;
        case QEvent::Leave:
            if (o == r->widget && r->kind == WndKind::ToolBar) PostMessage(hwnd_, WM_MOUSELEAVE, 0, 0);
            return false;
        default: return false;
        }
    }

private:
    HWND hwnd_;
};

// Declared ahead because connectPopup and fillQMenu call each other for nested popups.
void fillQMenu(QMenu *qm, HWND frame, CMenu *menu);

// A popup of the bar: as it opens the frame hears of it, then it shows the menu's
// items as they are then.
void connectPopup(QMenu *qm, HWND frame, CMenu *parent, int pos, bool top) {
    // The submenu is fetched by position each time the popup opens, so a popup replaced in the
    // menu since the bar was drawn is the one shown.
    QObject::connect(qm, &QMenu::aboutToShow, qm, [qm, frame, parent, pos] {
        CMenu *sub = parent->GetSubMenu(pos);
        if (sub == nullptr || rec(frame) == nullptr) return;
        SendMessage(frame, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(sub), MAKELPARAM(pos, 0));
        // Fetched again because the WM_INITMENUPOPUP handler may have replaced the popup.
        fillQMenu(qm, frame, parent->GetSubMenu(pos));
    });
    // Only popups on the bar report the menu closing; nested popups closing leave the menu open.
    if (top)
        QObject::connect(qm, &QMenu::aboutToHide, qm, [frame] {
            // The frame may be gone by the time the popup hides, so it is checked first.
            if (rec(frame) != nullptr) SendMessage(frame, WM_MENUSELECT, MAKEWPARAM(0, AFX_MENU_CLOSED), 0);
        });
}

// Rebuilds a toolkit menu from a menu's current items each time it opens, so item states set by
// the init handlers are what the user sees.
void fillQMenu(QMenu *qm, HWND frame, CMenu *menu) {
    // The submenus made the last time go with their items.
    for (QMenu *old : qm->findChildren<QMenu *>(Qt::FindDirectChildrenOnly))
        old->deleteLater();
    // A null menu leaves the popup empty.
    qm->clear();
    if (menu == nullptr) return;
    for (size_t i = 0; i < menu->items.size(); ++i) {
        const CMenu::Item &it = menu->items[i];
        const QString text = QString::fromLatin1(it.text.c_str());
        const bool enabled = (it.flags & kStateBits) == 0;
        // A separator's other flags are ignored.
        if ((it.flags & MF_SEPARATOR) != 0) {
            qm->addSeparator();
        } else if ((it.flags & MF_POPUP) != 0) {
            QMenu *sub = qm->addMenu(text);
            sub->setEnabled(enabled);
            connectPopup(sub, frame, menu, static_cast<int>(i), false);
        } else {
            QAction *a = qm->addAction(text);
            a->setEnabled(enabled);
            // Only checked items are made checkable, so unchecked items show no check box.
            a->setCheckable((it.flags & MF_CHECKED) != 0);
            a->setChecked((it.flags & MF_CHECKED) != 0);
            const UINT id = static_cast<UINT>(it.id);
            const UINT flags = it.flags;
            const HMENU owner = menu->GetSafeHmenu();
            // The command is posted with a high word of 0, the menu source, so it runs from the
            // queue rather than inside the toolkit's trigger signal.
            QObject::connect(a, &QAction::triggered, a, [frame, id] { PostMessage(frame, WM_COMMAND, MAKEWPARAM(id, 0), 0); });
            // Hovering reports WM_MENUSELECT with the item's flags, highlighted, and the owning
            // menu's handle, from which the frame shows the command's prompt.
            QObject::connect(a, &QAction::hovered, a, [frame, id, flags, owner] {
                if (rec(frame) != nullptr)
                    SendMessage(frame, WM_MENUSELECT, MAKEWPARAM(id, (flags & 0xFFFF) | MF_HILITE),
                                reinterpret_cast<LPARAM>(owner));
            });
        }
    }
}

// Finds an item by its text three ways: exactly, by the part before a tab (the shortcut text), or
// with ampersands removed and the tab part dropped on both sides. So "&Open...\tCtrl+O" matches
// "Open...". Separators are skipped, the first match wins, and -1 means none.
int findByText(const CMenu *m, const std::string &want) {
    const auto strip = [](const std::string &s) {
        std::string out;
        for (char c : s.substr(0, s.find('\t')))
            if (c != '&') out += c;
        return out;
    };
    for (size_t i = 0; i < m->items.size(); ++i) {
        const std::string &t = m->items[i].text;
        if ((m->items[i].flags & MF_SEPARATOR) != 0) continue;
        if (t == want || t.substr(0, t.find('\t')) == want || strip(t) == strip(want)) return static_cast<int>(i);
    }
    return -1;
}

} // namespace

CFrameWnd::CFrameWnd() = default;
// The layouts are owned by the window's widget; only the parts record is deleted here.
CFrameWnd::~CFrameWnd() { delete parts_; }

// The class and menu names are ignored; the window gets no control id.
BOOL CFrameWnd::Create(LPCTSTR, LPCTSTR title, DWORD style, const RECT &rect, CWnd *parent, LPCTSTR) {
    return createFrame(title, style, rect, parent, 0);
}

BOOL CFrameWnd::PreCreateWindow(CREATESTRUCT &) { return TRUE; }

// Makes the window, builds the layout skeleton, sends WM_CREATE, then applies size limits, lays
// out and shows. Calling it on a frame that already has a window fails.
BOOL CFrameWnd::createFrame(LPCTSTR title, DWORD style, const RECT &rect, CWnd *parent, UINT id) {
    if (m_hWnd != nullptr) return FALSE;
    ensureApp();
    CREATESTRUCT cs{parent != nullptr ? parent->m_hWnd : nullptr,
                    static_cast<int>(rect.right - rect.left),
                    static_cast<int>(rect.bottom - rect.top),
                    static_cast<int>(rect.left),
                    static_cast<int>(rect.top),
                    style};
    cs.lpszName = title;
    if (!PreCreateWindow(cs)) return FALSE;
    if (cs.cx <= 0 || cs.cy <= 0) {
        // No size given: three quarters of the screen.
        cs.cx = GetSystemMetrics(SM_CXSCREEN) * 3 / 4;
        // So on a 1920 by 1080 screen the frame is 1440 by 810.
        cs.cy = GetSystemMetrics(SM_CYSCREEN) * 3 / 4;
    }
    // Created without WS_VISIBLE; it is shown only at the end, once WM_CREATE has succeeded and
    // the layout has run.
    const HWND h = createWindow(WndKind::Window, cs.hwndParent, static_cast<int>(id), cs.style & ~WS_VISIBLE,
                                cs.lpszName, QRect(cs.x, cs.y, cs.cx, cs.cy));
    // Bound to this object before WM_CREATE is sent to it.
    bindObject(h, this);
    QWidget *w = rec(h)->widget;
    parts_ = new AfxFrameParts;
    parts_->layout = new QVBoxLayout(w);
    parts_->layout->setContentsMargins(0, 0, 0, 0);
    parts_->layout->setSpacing(0);
    parts_->menuBar = new QMenuBar(w);
    // Not the platform's native bar, so the menu stays inside the window where the driver can
    // reach it.
    parts_->menuBar->setNativeMenuBar(false);
    // Hidden until a menu is set; DrawMenuBar shows it.
    parts_->menuBar->setVisible(false);
    parts_->layout->addWidget(parts_->menuBar);
    parts_->top = new QVBoxLayout;
    parts_->top->setSpacing(0);
    parts_->layout->addLayout(parts_->top);
    parts_->middle = new QHBoxLayout;
    parts_->middle->setSpacing(0);
    parts_->left = new QHBoxLayout;
    parts_->left->setSpacing(0);
    parts_->right = new QHBoxLayout;
    parts_->right->setSpacing(0);
    parts_->middle->addLayout(parts_->left);
    // Index 1 of the middle row holds this stretch as a placeholder; an MDI frame's OnCreateClient
    // replaces it with the client area.
    parts_->middle->addStretch(1); // the view's place
    parts_->middle->addLayout(parts_->right);
    parts_->layout->addLayout(parts_->middle, 1);
    parts_->bottomDock = new QVBoxLayout;
    parts_->bottomDock->setSpacing(0);
    parts_->layout->addLayout(parts_->bottomDock);
    parts_->bottom = new QVBoxLayout;
    parts_->layout->addLayout(parts_->bottom);
    // The watch is parented to the widget, so it goes when the widget does.
    w->installEventFilter(new FrameWatch(h, w));
    // A menu set before the window existed is drawn now.
    if (menu_ != nullptr) DrawMenuBar();
    // A handler returning -1 fails the creation, and the window is destroyed.
    if (SendMessage(WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow();
        return FALSE;
    }
    // A WM_CREATE handler may have destroyed the window without failing.
    if (m_hWnd == nullptr) return FALSE;
    applyMinMax(m_hWnd);
    RecalcLayout();
    if ((cs.style & WS_VISIBLE) != 0) ShowWindow(SW_SHOW);
    return TRUE;
}

// Menu, accelerators, icon and title all come from resources with the same id. menu_ is set only
// when the menu loads, and a zero rectangle gives createFrame's default size.
BOOL CFrameWnd::LoadFrame(UINT id, DWORD style, CWnd *parent) {
    frameId_ = id;
    if (ownMenu_.LoadMenu(id)) menu_ = &ownMenu_;
    m_hAccelTable = LoadAccelerators(nullptr, MAKEINTRESOURCE(id));
    if (!createFrame(nullptr, style, RECT{0, 0, 0, 0}, parent, 0)) return FALSE;
    // The icon is set on the outer widget, where the title bar shows it.
    if (const auto *icon = static_cast<CBitmap *>(LoadIcon(nullptr, MAKEINTRESOURCE(id)))) {
        if (WndRec *r = rec(m_hWnd))
            outerOf(r)->setWindowIcon(QIcon(QPixmap::fromImage(*static_cast<const QImage *>(icon->image))));
    }
    // The title is the table's text up to its first "\n"; the window may refuse it.
    const std::string title = promptOf(id);
    // An empty prompt leaves the window untitled.
    if (!title.empty()) SetWindowText(title.c_str());
    return TRUE;
}

// The frame does not take ownership of the menu, which must stay alive while it is set. The bar is
// redrawn at once.
BOOL CFrameWnd::SetMenu(CMenu *menu) {
    menu_ = menu;
    DrawMenuBar();
    return TRUE;
}

// Rebuilds the toolkit bar from menu_. Popups are filled only as they open, through connectPopup;
// plain items on the bar become actions, and separators on the bar are dropped.
void CFrameWnd::DrawMenuBar() {
    if (parts_ == nullptr) return;
    QMenuBar *bar = parts_->menuBar;
    // Later, as this may run while one of them tells that it opens.
    for (QMenu *old : bar->findChildren<QMenu *>(Qt::FindDirectChildrenOnly))
        old->deleteLater();
    bar->clear();
    // With no menu the bar is hidden and stays empty.
    bar->setVisible(menu_ != nullptr);
    if (menu_ == nullptr) return;
    for (size_t i = 0; i < menu_->items.size(); ++i) {
        const CMenu::Item &it = menu_->items[i];
        const QString text = QString::fromLatin1(it.text.c_str());
        if ((it.flags & MF_POPUP) != 0) {
            QMenu *qm = bar->addMenu(text);
            qm->setEnabled((it.flags & kStateBits) == 0);
            connectPopup(qm, m_hWnd, menu_, static_cast<int>(i), true);
        } else if ((it.flags & MF_SEPARATOR) == 0) {
            QAction *a = bar->addAction(text);
            a->setEnabled((it.flags & kStateBits) == 0);
            // The handle and id are copied into the lambda, so it posts to the frame without
            // reaching this object.
            const HWND frame = m_hWnd;
            const UINT id = static_cast<UINT>(it.id);
            QObject::connect(a, &QAction::triggered, a, [frame, id] { ::PostMessage(frame, WM_COMMAND, MAKEWPARAM(id, 0), 0); });
        }
    }
}

// Turns the command into the texts of the items on its path and chooses that path, so the same
// init and select messages reach the frame as for a choice by text. A command absent from the menu
// fails.
BOOL CFrameWnd::ChooseMenuCommand(UINT id) {
    std::vector<size_t> path;
    if (menu_ == nullptr || !pathTo(menu_, id, path)) return FALSE;
    std::vector<std::string> texts;
    CMenu *cur = menu_;
    for (size_t p : path) {
        texts.push_back(cur->items[p].text);
        cur = cur->GetSubMenu(static_cast<int>(p));
    }
    return ChooseMenuPath(texts);
}

// Walks the menu as the user would: WM_INITMENU, then for each text find the item, highlight it
// and, for a popup, initialise it. Every ending sends the closing WM_MENUSELECT. A command is
// posted only when the last text names a usable plain item.
BOOL CFrameWnd::ChooseMenuPath(const std::vector<std::string> &path) {
    if (menu_ == nullptr || path.empty() || m_hWnd == nullptr) return FALSE;
    const HWND self = m_hWnd;
    // Handlers may destroy the frame, so the closing message is sent only to a live window.
    const auto close = [self] {
        if (IsWindow(self)) ::SendMessage(self, WM_MENUSELECT, MAKEWPARAM(0, AFX_MENU_CLOSED), 0);
    };
    SendMessage(WM_INITMENU, reinterpret_cast<WPARAM>(menu_->GetSafeHmenu()), 0);
    CMenu *cur = menu_;
    for (size_t level = 0; level < path.size(); ++level) {
        const int pos = findByText(cur, path[level]);
        if (pos < 0) {
            close();
            return FALSE;
        }
        // Copied because a handler may change the menu and invalidate references into it.
        const CMenu::Item it = cur->items[static_cast<size_t>(pos)];
        const bool last = level + 1 == path.size();
        const bool usable = (it.flags & kStateBits) == 0;
        if ((it.flags & MF_POPUP) != 0) {
            SendMessage(WM_MENUSELECT, MAKEWPARAM(pos, (it.flags & 0xFFFF) | MF_HILITE),
                        reinterpret_cast<LPARAM>(cur->GetSafeHmenu()));
            // A greyed popup does not open.
            if (!usable || !IsWindow(self)) {
                close();
                return FALSE;
            }
            CMenu *sub = cur->GetSubMenu(pos);
            SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(sub), MAKELPARAM(pos, 0));
            // A path that ends at a popup opens it but runs nothing.
            if (last) {
                close();
                return FALSE;
            }
            cur = sub;
            continue;
        }
        const UINT id = static_cast<UINT>(it.id);
        SendMessage(WM_MENUSELECT, MAKEWPARAM(id, (it.flags & 0xFFFF) | MF_HILITE),
                    reinterpret_cast<LPARAM>(cur->GetSafeHmenu()));
        close();
        // A plain item before the end of the path, or a greyed one, is highlighted but runs
        // nothing.
        if (!last || !usable) return FALSE;
        // Returns the result of posting; the command itself runs when the queue is pumped.
        return ::PostMessage(self, WM_COMMAND, MAKEWPARAM(id, 0), 0);
    }
    return FALSE;
}

// Activates the frame's layout and then each bar's, so geometry is current right after the call.
void CFrameWnd::RecalcLayout() {
    if (parts_ == nullptr || m_hWnd == nullptr) return;
    parts_->layout->activate();
    for (HWND b : parts_->bars)
        if (WndRec *r = rec(b); r != nullptr && r->widget->layout() != nullptr) r->widget->layout()->activate();
}

void CFrameWnd::EnableDocking(DWORD style) {
    // Replaces the edges allowed earlier; 0 refuses all docking.
    if (parts_ != nullptr) parts_->docking = style;
}

// An explicit dock id overrides the bar's own alignment. Otherwise the first of top, bottom, left
// and right among the bar's alignment bits is taken, and top when there are none.
BOOL CFrameWnd::DockControlBar(CWnd *bar, UINT dockBarId) {
    WndRec *r = bar != nullptr ? rec(bar->m_hWnd) : nullptr;
    if (r == nullptr || parts_ == nullptr) return FALSE;
    DWORD edge = r->style & CBRS_ALIGN_ANY;
    switch (dockBarId) {
    case AFX_IDW_DOCKBAR_TOP: edge = CBRS_ALIGN_TOP; break;
    case AFX_IDW_DOCKBAR_BOTTOM: edge = CBRS_ALIGN_BOTTOM; break;
    case AFX_IDW_DOCKBAR_LEFT: edge = CBRS_ALIGN_LEFT; break;
    case AFX_IDW_DOCKBAR_RIGHT: edge = CBRS_ALIGN_RIGHT; break;
    default: break;
    }
    if ((edge & CBRS_ALIGN_TOP) != 0) edge = CBRS_ALIGN_TOP;
    else if ((edge & CBRS_ALIGN_BOTTOM) != 0) edge = CBRS_ALIGN_BOTTOM;
    else if ((edge & CBRS_ALIGN_LEFT) != 0) edge = CBRS_ALIGN_LEFT;
    else if ((edge & CBRS_ALIGN_RIGHT) != 0) edge = CBRS_ALIGN_RIGHT;
    else edge = CBRS_ALIGN_TOP;
    // A bar that never enabled docking has no docking edges, so it cannot be docked here. For
    // example, a bar docking at the top in a frame that allows only the left edge is refused.
    const auto allowed = static_cast<DWORD>(r->widget->property("afxdock").toUInt()) & parts_->docking;
    if ((allowed & edge) == 0) return FALSE;
    afxDockAt(this, bar->m_hWnd, edge);
    return TRUE;
}

// The widget's visibility and the record's WS_VISIBLE bit are set together.
void CFrameWnd::ShowControlBar(CWnd *bar, BOOL show, BOOL) {
    if (bar == nullptr) return;
    if (WndRec *r = rec(bar->m_hWnd)) {
        r->widget->setVisible(show != FALSE);
        if (show) r->style |= WS_VISIBLE;
        else r->style &= ~static_cast<DWORD>(WS_VISIBLE);
    }
    RecalcLayout();
}

// Only bars created in this frame are searched; the first with the id wins.
CWnd *CFrameWnd::GetControlBar(UINT id) const {
    if (parts_ == nullptr) return nullptr;
    for (HWND b : parts_->bars)
        if (WndRec *r = rec(b); r != nullptr && static_cast<UINT>(r->id) == id) return CWnd::FromHandle(b);
    return nullptr;
}

// The status bar, found by its standard id.
CWnd *CFrameWnd::GetMessageBar() const { return GetControlBar(AFX_IDW_STATUS_BAR); }

// A frame without a status bar ignores the text.
void CFrameWnd::SetMessageText(LPCTSTR text) {
    if (CWnd *bar = GetMessageBar()) bar->SetWindowText(text);
}

// The command's prompt, the text before any "\n".
void CFrameWnd::SetMessageText(UINT id) { SetMessageText(promptOf(id).c_str()); }

int CFrameWnd::OnCreate(LPCREATESTRUCT) { return static_cast<int>(Default()); }
void CFrameWnd::OnGetMinMaxInfo(MINMAXINFO *) { Default(); }
void CFrameWnd::OnMenuSelect(UINT, UINT, HMENU) { Default(); }

BOOL CFrameWnd::OnCreateClient(LPCREATESTRUCT) { return TRUE; }

// Only key-downs are offered to the accelerators; the result is true when a table entry matched.
BOOL CFrameWnd::PreTranslateMessage(MSG *msg) {
    if ((msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) && m_hAccelTable != nullptr)
        return TranslateAccelerator(m_hWnd, m_hAccelTable, msg) != 0;
    return FALSE;
}

// Handlers in the message map come first. A nonzero lParam means a control's notification, which
// the frame does not handle itself.
BOOL CFrameWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (CWnd::OnCommand(wParam, lParam)) return TRUE;
    if (lParam != 0) return FALSE;
    // The frame's own commands: the bars shown or hidden.
    const UINT id = LOWORD(wParam);
    if (id == ID_VIEW_TOOLBAR || id == ID_VIEW_STATUS_BAR) {
        CWnd *bar = GetControlBar(id == ID_VIEW_TOOLBAR ? AFX_IDW_TOOLBAR : AFX_IDW_STATUS_BAR);
        if (bar == nullptr) return FALSE;
        // The toolbar and status bar commands toggle their bar; when the bar does not exist the
        // command is unhandled.
        ShowControlBar(bar, !bar->IsWindowVisible(), FALSE);
        return TRUE;
    }
    return FALSE;
}

void CFrameWnd::PostNcDestroy() {
    // A frame goes with its window; the program's main window is then none.
    if (CWinApp *app = AfxGetApp(); app != nullptr && app->m_pMainWnd == this) app->m_pMainWnd = nullptr;
    // The frame deletes itself, so it must have been made with new.
    delete this;
}

// Closing destroys the frame at once.
void CFrameWnd::OnClose() { DestroyWindow(); }

namespace {
// Declared ahead because the window list is built in the MDI section below.
bool isWindowMenu(const CMenu *popup);
void listWindows(CMDIFrameWnd *f, CMenu *popup);
} // namespace

// WM_CREATE calls OnCreateClient, WM_SETTEXT also titles the outer widget, WM_INITMENUPOPUP
// updates the Window list, the bar toggles and automatic enabling, and the menu-select and
// message-string messages feed the status bar.
LRESULT CFrameWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    // A failed OnCreateClient returns -1, which makes createFrame fail.
    case WM_CREATE: return OnCreateClient(reinterpret_cast<LPCREATESTRUCT>(lParam)) ? 0 : -1;
    case WM_SETTEXT: {
        const LRESULT done = CWnd::DefWindowProc(message, wParam, lParam);
        WndRec *r = rec(m_hWnd);
        if (r != nullptr && r->outer != nullptr)
            r->outer->setWindowTitle(QString::fromLatin1(lParam != 0 ? reinterpret_cast<const char *>(lParam) : ""));
        return done;
    }
    case WM_CLOSE: DestroyWindow(); return 0;
    case WM_INITMENUPOPUP: {
        auto *popup = reinterpret_cast<CMenu *>(wParam);
        if (popup == nullptr) return 0;
        // The window list is rebuilt before the loop, so its entries are enabled by the MDI rule
        // below.
        if (auto *mdi = dynamic_cast<CMDIFrameWnd *>(this); mdi != nullptr && isWindowMenu(popup)) listWindows(mdi, popup);
        for (size_t i = 0; i < popup->items.size(); ++i) {
            const CMenu::Item &it = popup->items[i];
            if ((it.flags & (MF_POPUP | MF_SEPARATOR)) != 0) continue;
            const UINT id = static_cast<UINT>(it.id);
            const UINT pos = static_cast<UINT>(i);
            if (id == ID_VIEW_TOOLBAR || id == ID_VIEW_STATUS_BAR) {
                CWnd *bar = GetControlBar(id == ID_VIEW_TOOLBAR ? AFX_IDW_TOOLBAR : AFX_IDW_STATUS_BAR);
                // Checked while the bar is visible, greyed when the frame has no such bar.
                popup->CheckMenuItem(pos, MF_BYPOSITION | (bar != nullptr && bar->IsWindowVisible() ? MF_CHECKED : MF_UNCHECKED));
                popup->EnableMenuItem(pos, MF_BYPOSITION | (bar != nullptr ? MF_ENABLED : MF_GRAYED));
                continue;
            }
            // With automatic enabling off, other items keep the state the program set.
            if (!m_bAutoMenuEnable) continue;
            // Automatic enabling: an item is usable when someone handles its command.
            bool handled = findEntry(AfxWndAccess::mapOf(this), WM_COMMAND, 0, id, true) != nullptr;
            // An MDI frame also counts commands the active child handles, the window arrangement
            // commands, and the child-list and More Windows ids it handles itself.
            if (auto *mdi = dynamic_cast<CMDIFrameWnd *>(this); mdi != nullptr && !handled) {
                if (CMDIChildWnd *child = mdi->MDIGetActive())
                    handled = findEntry(AfxWndAccess::mapOf(child), WM_COMMAND, 0, id, true) != nullptr;
                handled = handled || id == ID_WINDOW_CASCADE || id == ID_WINDOW_TILE_HORZ || id == ID_WINDOW_TILE_VERT ||
                          id == ID_WINDOW_ARRANGE || (id >= AFX_IDM_FIRST_MDICHILD && id <= AFX_IDM_WINDOW_MORE);
            }
            popup->EnableMenuItem(pos, MF_BYPOSITION | (handled ? MF_ENABLED : MF_GRAYED));
        }
        return 0;
    }
    case WM_MENUSELECT: {
        const UINT id = LOWORD(wParam);
        const UINT flags = HIWORD(wParam);
        // A menu closing with no handle shows the idle message; id 0, a separator or a popup
        // clears the text; a command shows its prompt.
        if (flags == AFX_MENU_CLOSED && lParam == 0) SetMessageText(AFX_IDS_IDLEMESSAGE);
        else if (id == 0 || (flags & (MF_SEPARATOR | MF_POPUP)) != 0) SetMessageText("");
        else SetMessageText(id);
        return 0;
    }
    // Text in lParam takes precedence over the string id in wParam.
    case WM_SETMESSAGESTRING:
        if (lParam != 0) SetMessageText(reinterpret_cast<LPCTSTR>(lParam));
        else SetMessageText(static_cast<UINT>(wParam));
        return 0;
    // Restores the idle message, as when the pointer leaves a toolbar.
    case WM_POPMESSAGESTRING: SetMessageText(AFX_IDS_IDLEMESSAGE); return 0;
    default: return CWnd::DefWindowProc(message, wParam, lParam);
    }
}

// ---------------------------------------------------------------------------------
// MDI

namespace {

// The MDI client: the area that holds the children, and answers the MDI messages.
class MdiClient : public CWnd {
public:
    // frame is the MDI frame whose MDI functions the messages call.
    explicit MdiClient(CMDIFrameWnd *f) : frame(f) {}
    CMDIFrameWnd *frame;

protected:
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        // wParam is looked up for every message but only maximize, restore and activate use it.
        CWnd *child = CWnd::FromHandlePermanent(reinterpret_cast<HWND>(wParam));
        switch (message) {
        // An lParam of 0 activates the next child, anything else the previous one.
        case WM_MDINEXT:
            if (lParam == 0) frame->MDINext();
            else frame->MDIPrev();
            return 0;
        case WM_MDICASCADE: frame->MDICascade(); return TRUE;
        case WM_MDITILE: frame->MDITile(); return TRUE;
        case WM_MDIICONARRANGE: frame->MDIIconArrange(); return 0;
        case WM_MDIMAXIMIZE: frame->MDIMaximize(child); return 0;
        case WM_MDIRESTORE: frame->MDIRestore(child); return 0;
        case WM_MDIACTIVATE: frame->MDIActivate(child); return 0;
        case WM_MDIGETACTIVE: {
            BOOL maximized = FALSE;
            CMDIChildWnd *active = frame->MDIGetActive(&maximized);
            // lParam is an optional BOOL out pointer for the maximised state.
            if (lParam != 0) *reinterpret_cast<BOOL *>(lParam) = maximized;
            return reinterpret_cast<LRESULT>(active != nullptr ? active->m_hWnd : nullptr);
        }
        default: return CWnd::DefWindowProc(message, wParam, lParam);
        }
    }
    // The client object is made with new in OnCreateClient and deletes itself.
    void PostNcDestroy() override { delete this; }
};

QMdiArea *areaOf(const CMDIFrameWnd *f) {
    WndRec *r = rec(f->m_hWndMDIClient);
    return r != nullptr ? qobject_cast<QMdiArea *>(r->widget) : nullptr;
}

// An MDI child's outer widget is its sub-window, set in CMDIChildWnd::Create; other windows give
// null.
QMdiSubWindow *subOf(const CWnd *child) {
    WndRec *r = child != nullptr ? rec(child->m_hWnd) : nullptr;
    return r != nullptr ? qobject_cast<QMdiSubWindow *>(r->outer) : nullptr;
}

// The children the Window menu lists, in creation order: the shown ones, nine at most
// (the active one takes the ninth place when it comes later); all of them with `all`.
std::vector<CMDIChildWnd *> windowList(const CMDIFrameWnd *f, bool all = false) {
    // Hidden children and those without a sub-window are left out.
    std::vector<CMDIChildWnd *> out;
    for (CMDIChildWnd *c : f->children)
        if (QMdiSubWindow *sub = subOf(c); sub != nullptr && !sub->isHidden()) out.push_back(c);
    if (all || out.size() <= 9) return out;
    CMDIChildWnd *active = f->MDIGetActive();
    // With 12 children shown and the active one 11th, the list is the first eight followed by the
    // active one.
    const bool laterActive = std::find(out.begin() + 9, out.end(), active) != out.end();
    out.resize(9);
    if (laterActive) out[8] = active;
    return out;
}

std::string titleOf(CWnd *child) {
    CString t;
    child->GetWindowText(t);
    return t.str();
}

// A child chosen from the Window menu comes forward, restored when it was minimised.
void bringForward(CMDIFrameWnd *f, CMDIChildWnd *child) {
    // A minimised child is restored before it is activated and given focus.
    if (::IsIconic(child->m_hWnd)) child->ShowWindow(SW_RESTORE);
    f->MDIActivate(child);
    child->SetFocus();
}

// The only control id in the select dialog other than OK and Cancel.
enum { IDC_MDI_LIST = 100 };
const AfxDlgItem kSelectItems[] = {
    {IDC_MDI_LIST, AfxCtl::ListBox, LBS_NOTIFY | WS_VSCROLL | WS_TABSTOP, ""},
    {IDOK, AfxCtl::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK"},
    {IDCANCEL, AfxCtl::Button, BS_PUSHBUTTON | WS_TABSTOP, "Cancel"},
};
// One template, registered by selectWindow before the dialog is made.
const AfxDlgTemplate kSelectTemplate[] = {{AFX_IDD_MDI_SELECT, "Select Window", 180, 0, nullptr, 0, kSelectItems,
                                          sizeof kSelectItems / sizeof kSelectItems[0]}};

// "More Windows...": every child by its title, the active one selected.
class SelectWindowDlg : public CDialog {
public:
    // The list is taken once, when the dialog is made, and includes every shown child, beyond nine
    // too.
    explicit SelectWindowDlg(CMDIFrameWnd *f) : CDialog(AFX_IDD_MDI_SELECT, f), frame_(f), all_(windowList(f, true)) {}
    CMDIChildWnd *chosen = nullptr;

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        auto *list = static_cast<CListBox *>(GetDlgItem(IDC_MDI_LIST));
        for (CMDIChildWnd *c : all_) {
            list->AddString(titleOf(c).c_str());
            // The active child is selected as it is added, at the index of the line just added.
            if (c == frame_->MDIGetActive()) list->SetCurSel(list->GetCount() - 1);
        }
        return TRUE;
    }
    void OnOK() override {
        const int at = static_cast<CListBox *>(GetDlgItem(IDC_MDI_LIST))->GetCurSel();
        // With no selection, chosen stays null and nothing is brought forward.
        if (at >= 0 && static_cast<size_t>(at) < all_.size()) chosen = all_[static_cast<size_t>(at)];
        EndDialog(IDOK);
    }
    // A double-click on a line confirms it like OK.
    void OnDouble() { OnOK(); }
    DECLARE_MESSAGE_MAP()

private:
    CMDIFrameWnd *frame_;
    std::vector<CMDIChildWnd *> all_;
};
BEGIN_MESSAGE_MAP(SelectWindowDlg, CDialog)
ON_LBN_DBLCLK(IDC_MDI_LIST, OnDouble)
END_MESSAGE_MAP()

void selectWindow(CMDIFrameWnd *f) {
    // The template is registered each time the dialog is opened.
    AfxRegisterTemplates(kSelectTemplate, 1);
    SelectWindowDlg dlg(f);
    // The children may go while the dialog is open (a command of another window).
    if (dlg.DoModal() == IDOK && dlg.chosen != nullptr &&
        std::find(f->children.begin(), f->children.end(), dlg.chosen) != f->children.end())
        bringForward(f, dlg.chosen);
}

// A popup counts as the Window menu when it holds any of the four arrangement commands as a plain
// item.
bool isWindowMenu(const CMenu *popup) {
    for (const CMenu::Item &it : popup->items)
        if ((it.flags & (MF_POPUP | MF_SEPARATOR)) == 0 &&
            (it.id == ID_WINDOW_CASCADE || it.id == ID_WINDOW_TILE_HORZ || it.id == ID_WINDOW_TILE_VERT ||
             it.id == ID_WINDOW_ARRANGE))
            return true;
    return false;
}

// The Window menu ends with the list of children as it is now: a separator, "&1 " and
// the title of each, the active one checked, and "&More Windows..." past nine.
void listWindows(CMDIFrameWnd *f, CMenu *popup) {
    // List entries are recognised by their id range alone, so a program's own items with ids in
    // that range are removed too.
    auto listed = [](const CMenu::Item &it) {
        return (it.flags & (MF_POPUP | MF_SEPARATOR)) == 0 && it.id >= AFX_IDM_FIRST_MDICHILD && it.id <= AFX_IDM_WINDOW_MORE;
    };
    auto &items = popup->items;
    const size_t before = items.size();
    items.erase(std::remove_if(items.begin(), items.end(), listed), items.end());
    // The trailing separator is removed only when list entries were removed, so a separator the
    // program put last stays while the list was empty.
    if (items.size() != before && !items.empty() && (items.back().flags & MF_SEPARATOR) != 0) items.pop_back();
    const std::vector<CMDIChildWnd *> shown = windowList(f);
    // With no shown children no separator or list is added.
    if (shown.empty()) return;
    popup->AppendMenu(MF_SEPARATOR, 0, nullptr);
    CMDIChildWnd *active = f->MDIGetActive();
    for (size_t i = 0; i < shown.size(); ++i) {
        const std::string text = "&" + std::to_string(i + 1) + " " + titleOf(shown[i]);
        // Ids count up from AFX_IDM_FIRST_MDICHILD in list order; OnCommand maps them back through
        // the same windowList.
        popup->AppendMenu(MF_STRING | (shown[i] == active ? static_cast<UINT>(MF_CHECKED) : 0u), AFX_IDM_FIRST_MDICHILD + i, text.c_str());
    }
    // More Windows appears only when more than nine children are shown.
    if (windowList(f, true).size() > 9) popup->AppendMenu(MF_STRING, AFX_IDM_WINDOW_MORE, "&More Windows...");
}

} // namespace

// Makes the MDI client: a toolkit MDI area that becomes a child window with the first pane's id,
// bound to an MdiClient, kept in step with the toolkit's activations, and set in the view's place.
BOOL CMDIFrameWnd::OnCreateClient(LPCREATESTRUCT) {
    WndRec *fr = rec(m_hWnd);
    auto *area = new QMdiArea(fr->widget);
    // The client is as large as the frame makes it: its children never widen the frame.
    // A child that lies beyond it, as tiled or cascaded children too large for it do, is
    // reached by scrolling.
    area->setMinimumSize(1, 1);
    // The scroll bars appear only when a child lies beyond the visible area.
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The toolkit orders activation by stacking, as the frame's own z-order list does.
    area->setActivationOrder(QMdiArea::StackingOrder);
    m_hWndMDIClient = adoptWidget(WndKind::Window, m_hWnd, static_cast<int>(AFX_IDW_PANE_FIRST), WS_CHILD | WS_VISIBLE,
                                  area, true);
    bindObject(m_hWndMDIClient, new MdiClient(this));
    // A child the user brings forward with the mouse (its title bar, a control in it) is
    // activated by the toolkit: it becomes the frame's active child too, which the Window
    // menu checks and the commands for the active child reach.
    const HWND frameWnd = m_hWnd;
    QObject::connect(area, &QMdiArea::subWindowActivated, area, [frameWnd](QMdiSubWindow *sub) {
        auto *f = dynamic_cast<CMDIFrameWnd *>(CWnd::FromHandlePermanent(frameWnd));
        if (f == nullptr || sub == nullptr) return;
        for (CMDIChildWnd *c : f->children)
            if (subOf(c) == sub) {
                if (f->MDIGetActive() != c) f->MDIActivate(c);
                return;
            }
    });
    // The client takes the view's place between the bars.
    QLayoutItem *place = parts_->middle->takeAt(1);
    delete place;
    parts_->middle->insertWidget(1, area, 1);
    return TRUE;
}

// The active child is the front of the z-order list; null when there are none. maximized, if
// given, reports whether that child is zoomed.
CMDIChildWnd *CMDIFrameWnd::MDIGetActive(BOOL *maximized) const {
    CMDIChildWnd *active = nullptr;
    if (parts_ != nullptr && !parts_->zorder.empty())
        active = dynamic_cast<CMDIChildWnd *>(CWnd::FromHandlePermanent(parts_->zorder.front()));
    if (maximized != nullptr) *maximized = active != nullptr && ::IsZoomed(active->m_hWnd);
    return active;
}

// A child not in this frame's list is ignored. The child moves to the front of the z-order, a
// maximised predecessor hands its state on, and the sub-window is raised and made the toolkit's
// active one.
void CMDIFrameWnd::MDIActivate(CWnd *child) {
    if (parts_ == nullptr) return;
    auto &z = parts_->zorder;
    if (child == nullptr || std::find(z.begin(), z.end(), child->m_hWnd) == z.end()) return;
    CMDIChildWnd *old = MDIGetActive();
    const bool wasZoomed = old != nullptr && old != child && ::IsZoomed(old->m_hWnd);
    z.erase(std::remove(z.begin(), z.end(), child->m_hWnd), z.end());
    z.insert(z.begin(), child->m_hWnd);
    // A maximised child hands its state on to the one that takes its place.
    if (wasZoomed) {
        old->ShowWindow(SW_RESTORE);
        child->ShowWindow(SW_SHOWMAXIMIZED);
    }
    if (QMdiSubWindow *sub = subOf(child)) {
        sub->raise();
        // The toolkit then reports this activation, and its handler finds the child already active
        // and stops there.
        if (QMdiArea *area = areaOf(this)) area->setActiveSubWindow(sub);
    }
}

void CMDIFrameWnd::MDINext() {
    // The one behind the active child comes up; the former active one goes to the bottom.
    if (parts_ == nullptr || parts_->zorder.size() < 2) return;
    // With the order A, B, C, B is activated (B, A, C) and A then moves to the back, giving B, C,
    // A.
    auto &z = parts_->zorder;
    const HWND first = z.front();
    MDIActivate(CWnd::FromHandlePermanent(z[1]));
    z.erase(std::remove(z.begin(), z.end(), first), z.end());
    z.push_back(first);
}

void CMDIFrameWnd::MDIPrev() {
    if (parts_ == nullptr || parts_->zorder.size() < 2) return;
    // The last child comes to the front: A, B, C becomes C, A, B, so MDINext undoes it.
    MDIActivate(CWnd::FromHandlePermanent(parts_->zorder.back()));
}

void CMDIFrameWnd::MDIMaximize(CWnd *child) {
    // A null child is ignored; so in MDIRestore.
    if (child != nullptr) child->ShowWindow(SW_SHOWMAXIMIZED);
}

void CMDIFrameWnd::MDIRestore(CWnd *child) {
    if (child != nullptr) child->ShowWindow(SW_RESTORE);
}

namespace {
// The children to arrange (shown, not minimised) in creation order, and the part of
// the client they may cover: all of it but the row of minimised ones at the bottom, as
// it is without scroll bars. Each child's least size is asked of the child again.
std::vector<QMdiSubWindow *> arranged(const CMDIFrameWnd *f, QRect *area) {
    // Minimised children are not arranged, but their presence reserves a row at the bottom.
    std::vector<QMdiSubWindow *> out;
    QMdiArea *a = areaOf(f);
    if (a == nullptr) return out;
    bool icons = false;
    for (CMDIChildWnd *c : f->children) {
        QMdiSubWindow *sub = subOf(c);
        if (sub == nullptr || sub->isHidden()) continue;
        if (sub->isMinimized()) icons = true;
        else {
            // The child is asked for its limits again so the arrangement honours its current least
            // size.
            applyMinMax(c->m_hWnd);
            out.push_back(sub);
        }
    }
    // They are set out from the client's origin: one scrolled away comes back first.
    a->horizontalScrollBar()->setValue(0);
    // Scrolling back to the origin means placed coordinates count from the client's top left.
    a->verticalScrollBar()->setValue(0);
    *area = QRect(QPoint(0, 0), a->maximumViewportSize());
    // The icon row takes one line of text plus 16 pixels.
    if (icons) area->setBottom(area->bottom() - QFontMetrics(a->font()).height() - 16);
    return out;
}
// A child takes the place given, which is never below its least size; the client
// scrolls to what lies outside it.
void place(QMdiSubWindow *sub, const QRect &at) {
    // A maximised child is brought to its normal state first, so the geometry given applies.
    if (sub->isMaximized()) sub->showNormal();
    sub->setGeometry(at);
}
// The width of a scroll bar in the area's style, which AfxPlanTile leaves free beside least-size
// lines.
int scrollBarExtent(const QMdiArea *a) { return a->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, a); }
} // namespace

// Works only on sizes: given each child's least size, the client size and the scroll bar width, it
// returns a rectangle per child in order and the number of lines used. Example: 5 children tiled
// horizontally in 600 by 400 get two columns, x 0 to 300 with two children 200 high, and x 300 to
// 600 with three.
AfxTilePlan AfxPlanTile(const std::vector<SIZE> &least, SIZE client, BOOL horizontal, int scrollBar) {
    AfxTilePlan plan;
    const int n = static_cast<int>(least.size());
    if (n == 0) return plan;
    // Horizontal tiling makes the lines columns of children stacked one above the other;
    // vertical tiling makes them rows of children side by side. A line's children share
    // its length; the later lines take one child more when the count does not divide.
    const auto across = [&](const SIZE &s) { return static_cast<int>(horizontal ? s.cx : s.cy); };
    // horizontal swaps the axes: across is the width of a column, along is the height along it.
    const auto along = [&](const SIZE &s) { return static_cast<int>(horizontal ? s.cy : s.cx); };
    const int A = std::max(0, across(client)), B = std::max(0, along(client));
    // The last n % lines lines take one child more: 5 children in 2 lines gives 2 then 3.
    const auto inLine = [n](int lines, int line) { return n / lines + (line >= lines - n % lines ? 1 : 0); };
    const auto rect = [&](int a0, int b0, int a1, int b1) {
        return horizontal ? RECT{a0, b0, a1, b1} : RECT{b0, a0, b1, a1};
    };
    // The grid of that many lines over the whole client, and the least ratio of a cell to
    // the least size of its child (below 1: some child does not fit).
    const auto grid = [&](int lines, double *room) {
        // room is the smallest ratio of cell to least size over all cells and both axes; 1 or more
        // means every child fits.
        std::vector<RECT> cells;
        *room = 1e300;
        for (int line = 0, next = 0; line < lines; ++line) {
            const int a0 = A * line / lines, a1 = A * (line + 1) / lines, k = inLine(lines, line);
            for (int i = 0; i < k; ++i, ++next) {
                const int b0 = B * i / k, b1 = B * (i + 1) / k;
                const SIZE &s = least[static_cast<size_t>(next)];
                *room = std::min({*room, static_cast<double>(a1 - a0) / std::max(1, across(s)),
                                  static_cast<double>(b1 - b0) / std::max(1, along(s))});
                cells.push_back(rect(a0, b0, a1, b1));
            }
        }
        return cells;
    };
    // The usual grid of floor(sqrt(n)) lines when every child fits in it; else the grid
    // that leaves the children the most room, when one fits.
    int usual = 1;
    // usual is floor(sqrt(n)): 5 children give 2 lines, 9 give 3.
    while ((usual + 1) * (usual + 1) <= n)
        ++usual;
    double room = 0;
    plan.places = grid(usual, &room);
    plan.lines = usual;
    if (room >= 1) return plan;
    double best = 0;
    // Every line count is tried; on equal room the smaller count found first is kept.
    for (int lines = 1; lines <= n; ++lines) {
        std::vector<RECT> cells = grid(lines, &room);
        if (room >= 1 && room > best) {
            best = room;
            plan.places = std::move(cells);
            plan.lines = lines;
        }
    }
    if (best >= 1) return plan;
    // None fits: every child at its least size, as many lines side by side as the client
    // holds beside the scroll bar the overflow brings; the client scrolls along them.
    plan.leastSizes = true;
    // Each line is as wide as its widest child.
    const auto lineWidths = [&](int lines) {
        std::vector<int> widths;
        for (int line = 0, next = 0; line < lines; ++line) {
            int w = 0;
            for (int i = inLine(lines, line); i > 0; --i)
                w = std::max(w, across(least[static_cast<size_t>(next++)]));
            widths.push_back(w);
        }
        return widths;
    };
    plan.lines = 1;
    for (int lines = 2; lines <= n; ++lines) {
        const std::vector<int> widths = lineWidths(lines);
        // The largest line count whose widths fit beside the scroll bar is kept; 1 when none from
        // 2 up fits.
        if (std::accumulate(widths.begin(), widths.end(), 0) <= A - scrollBar) plan.lines = lines;
    }
    plan.places.clear();
    const std::vector<int> widths = lineWidths(plan.lines);
    // Lines sit side by side at the running sum of their widths, and each child is stacked along
    // its line at its least size.
    for (int line = 0, next = 0, a = 0; line < plan.lines; a += widths[static_cast<size_t>(line)], ++line)
        for (int i = inLine(plan.lines, line), b = 0; i > 0; --i) {
            const SIZE &s = least[static_cast<size_t>(next++)];
            plan.places.push_back(rect(a, b, a + across(s), b + along(s)));
            b += along(s);
        }
    return plan;
}

void CMDIFrameWnd::MDICascade() {
    QRect area;
    const std::vector<QMdiSubWindow *> subs = arranged(this, &area);
    if (subs.empty()) return;
    // Each child one caption further in, at least its least size; the run starts again at
    // the corner when the next would leave the client. A child larger than the client
    // lies out of it, where the client scrolls to it.
    const int step = std::max(16, QFontMetrics(subs.front()->font()).height() + 8);
    // The step is one line of text plus 8, but at least 16 pixels.
    const int n = static_cast<int>(subs.size());
    // With a client 600 wide, 4 children and a step of 24, each is max(400, 600 - 72) = 528 wide.
    const int w = std::max(area.width() * 2 / 3, area.width() - (n - 1) * step);
    const int h = std::max(area.height() * 2 / 3, area.height() - (n - 1) * step);
    int k = 0;
    for (QMdiSubWindow *sub : subs) {
        const QSize size = QSize(std::min(w, area.width()), std::min(h, area.height())).expandedTo(sub->minimumSize());
        // A child that would cross the client's bottom or right edge starts the run again at the
        // corner; the first child is always at the corner.
        if (k > 0 && (k * step + size.height() > area.height() || k * step + size.width() > area.width())) k = 0;
        place(sub, QRect(QPoint(area.left() + k * step, area.top() + k * step), size));
        ++k;
    }
    // The active child stays on top.
    if (CMDIChildWnd *active = MDIGetActive())
        if (QMdiSubWindow *sub = subOf(active)) sub->raise();
}

// horizontal chooses columns of children stacked one above the other, as AfxPlanTile describes.
void CMDIFrameWnd::MDITile(BOOL horizontal) {
    QRect area;
    const std::vector<QMdiSubWindow *> subs = arranged(this, &area);
    if (subs.empty()) return;
    std::vector<SIZE> least;
    for (QMdiSubWindow *sub : subs)
        least.push_back(SIZE{sub->minimumWidth(), sub->minimumHeight()});
    const AfxTilePlan plan =
        AfxPlanTile(least, SIZE{area.width(), area.height()}, horizontal, scrollBarExtent(areaOf(this)));
    for (size_t i = 0; i < subs.size(); ++i) {
        const RECT &r = plan.places[i];
        // Plan rectangles are relative to the area, so they are shifted by its origin.
        place(subs[i], QRect(area.left() + r.left, area.top() + r.top, r.right - r.left, r.bottom - r.top));
    }
}

void CMDIFrameWnd::MDIIconArrange() {
    // Minimised children line up along the bottom of the client.
    QMdiArea *area = areaOf(this);
    if (area == nullptr) return;
    // Minimised children line up from the left in creation order, each after the previous one's
    // width.
    int x = 0;
    const int bottom = area->viewport()->height();
    for (CMDIChildWnd *c : children) {
        QMdiSubWindow *sub = subOf(c);
        if (sub == nullptr || !sub->isMinimized()) continue;
        sub->move(x, bottom - sub->height());
        x += sub->width();
    }
}

BOOL CMDIFrameWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    const UINT id = LOWORD(wParam);
    // A menu or key command goes to the active child first.
    if (lParam == 0) {
        // A menu or key command goes to the active child only when its map has an entry for it;
        // otherwise the frame tries.
        if (CMDIChildWnd *child = MDIGetActive();
            child != nullptr && findEntry(AfxWndAccess::mapOf(child), WM_COMMAND, 0, id, true) != nullptr)
            return child->OnCommand(wParam, lParam);
    }
    if (CFrameWnd::OnCommand(wParam, lParam)) return TRUE;
    if (lParam != 0) return FALSE;
    switch (id) {
    case ID_WINDOW_CASCADE: MDICascade(); return TRUE;
    case ID_WINDOW_TILE_HORZ: MDITile(TRUE); return TRUE;
    case ID_WINDOW_TILE_VERT: MDITile(FALSE); return TRUE;
    case ID_WINDOW_ARRANGE: MDIIconArrange(); return TRUE;
    case AFX_IDM_WINDOW_MORE: selectWindow(this); return TRUE;
    default: break;
    }
    // AFX_IDM_WINDOW_MORE is handled above, so it is excluded here. An id past the current list is
    // still taken as handled and does nothing.
    if (id >= AFX_IDM_FIRST_MDICHILD && id < AFX_IDM_WINDOW_MORE) {
        const std::vector<CMDIChildWnd *> listed = windowList(this);
        const size_t at = id - AFX_IDM_FIRST_MDICHILD;
        if (at < listed.size()) bringForward(this, listed[at]);
        return TRUE;
    }
    return FALSE;
}

CMDIFrameWnd::~CMDIFrameWnd() {
    // Children that outlive this object must not reach back into it.
    for (CMDIChildWnd *c : children)
        c->frame_ = nullptr;
    // The list is cleared so nothing in it can be reached through this object afterwards.
    children.clear();
}

BOOL CMDIChildWnd::Create(LPCTSTR, LPCTSTR title, DWORD style, const RECT &rect, CMDIFrameWnd *parent) {
    // Without a parent the main window is used, if it is an MDI frame.
    if (parent == nullptr) parent = dynamic_cast<CMDIFrameWnd *>(AfxGetMainWnd());
    if (parent == nullptr || m_hWnd != nullptr) return FALSE;
    QMdiArea *area = areaOf(parent);
    if (area == nullptr) return FALSE;
    CREATESTRUCT cs{parent->m_hWndMDIClient,
                    static_cast<int>(rect.right - rect.left),
                    static_cast<int>(rect.bottom - rect.top),
                    static_cast<int>(rect.left),
                    static_cast<int>(rect.top),
                    style | WS_CHILD};
    cs.lpszName = title;
    if (!PreCreateWindow(cs)) return FALSE;
    if (cs.cx <= 0 || cs.cy <= 0) {
        // No size given: two thirds of the client, each new child a step further in.
        const int step = 20 * static_cast<int>(parent->children.size() % 8);
        // Each new child is 20 pixels further in, repeating every 8: with 3 children already open
        // the new one starts at (60, 60).
        cs.x = step;
        cs.y = step;
        // Two thirds of the client, but at least 200 by 150.
        cs.cx = std::max(200, area->width() * 2 / 3);
        cs.cy = std::max(150, area->height() * 2 / 3);
    }
    // The inner window is created at the origin and hidden; the sub-window that wraps it gets the
    // position and size.
    const HWND h = createWindow(WndKind::Window, cs.hwndParent, 0, (cs.style | WS_CHILD) & ~WS_VISIBLE, cs.lpszName,
                                QRect(0, 0, cs.cx, cs.cy));
    WndRec *r = rec(h);
    QMdiSubWindow *sub = area->addSubWindow(r->widget);
    // The toolkit never deletes the sub-window on close; closing goes through WM_CLOSE, which
    // FrameWatch posts.
    sub->setAttribute(Qt::WA_DeleteOnClose, false);
    sub->setWindowTitle(QString::fromLatin1(cs.lpszName != nullptr ? cs.lpszName : ""));
    sub->setGeometry(cs.x, cs.y, cs.cx, cs.cy);
    sub->hide();
    r->outer = sub;
    // One watch, parented to the sub-window, filters both the sub-window (close, minimise state)
    // and the inner widget (resize).
    auto *watch = new FrameWatch(h, sub);
    sub->installEventFilter(watch);
    r->widget->installEventFilter(watch);
    bindObject(h, this);
    // The handle is kept separately so unlink can still find the z-order entry when it runs from
    // the destructor.
    handle_ = h;
    frame_ = parent;
    parent->children.push_back(this);
    parent->parts()->zorder.push_back(h);
    // The child is listed and activated before WM_CREATE, so creation handlers already see it as
    // the active child.
    parent->MDIActivate(this);
    if (SendMessage(WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow();
        return FALSE;
    }
    if (m_hWnd == nullptr) return FALSE;
    applyMinMax(m_hWnd);
    if ((cs.style & WS_VISIBLE) != 0) ShowWindow(SW_SHOW);
    return TRUE;
}

// A parent that is not an MDI frame is passed as null, and Create then falls back to the main
// window.
BOOL CMDIChildWnd::LoadFrame(UINT id, DWORD style, CWnd *parent) {
    frameId_ = id;
    auto *frame = dynamic_cast<CMDIFrameWnd *>(parent);
    const std::string title = promptOf(id);
    if (!Create(nullptr, title.empty() ? nullptr : title.c_str(), style, RECT{0, 0, 0, 0}, frame)) return FALSE;
    if (const auto *icon = static_cast<CBitmap *>(LoadIcon(nullptr, MAKEINTRESOURCE(id)))) {
        if (QMdiSubWindow *sub = subOf(this))
            sub->setWindowIcon(QIcon(QPixmap::fromImage(*static_cast<const QImage *>(icon->image))));
    }
    return TRUE;
}

// Takes the child out of its frame's lists; when it was active, the next in z-order becomes
// active. frame_ is cleared, so later calls do nothing.
void CMDIChildWnd::unlink() {
    if (frame_ == nullptr) return;
    auto &c = frame_->children;
    c.erase(std::remove(c.begin(), c.end(), this), c.end());
    if (AfxFrameParts *p = frame_->parts()) {
        auto &z = p->zorder;
        const bool wasActive = !z.empty() && z.front() == handle_;
        z.erase(std::remove(z.begin(), z.end(), handle_), z.end());
        if (wasActive && !z.empty()) frame_->MDIActivate(CWnd::FromHandlePermanent(z.front()));
    }
    frame_ = nullptr;
}

BOOL CMDIChildWnd::DestroyWindow() {
    // Unlinked first, so the frame's lists never hold a window being destroyed and the next child
    // is activated at once.
    handle_ = m_hWnd;
    unlink();
    return CWnd::DestroyWindow();
}

void CMDIChildWnd::PostNcDestroy() {
    unlink();
    CFrameWnd::PostNcDestroy();
}

CMDIChildWnd::~CMDIChildWnd() { unlink(); }

void CMDIChildWnd::MDIActivate() {
    if (frame_ != nullptr) frame_->MDIActivate(this);
}
void CMDIChildWnd::MDIMaximize() { ShowWindow(SW_SHOWMAXIMIZED); }
void CMDIChildWnd::MDIRestore() { ShowWindow(SW_RESTORE); }

// ---------------------------------------------------------------------------------
// Bars

namespace {

// A bar made in a frame takes its place in the frame's layout.
void placeBar(HWND bar, CWnd *parent, bool bottom) {
    // A parent that is not a frame with parts leaves the bar out of any layout and out of bars.
    auto *frame = dynamic_cast<CFrameWnd *>(parent);
    if (frame == nullptr || frame->parts() == nullptr) return;
    AfxFrameParts *p = frame->parts();
    p->bars.push_back(bar);
    if (bottom) {
        // The status bar always goes in the bottom slot below the docks.
        p->bottom->addWidget(widgetOf(bar));
        frame->RecalcLayout();
        return;
    }
    WndRec *r = rec(bar);
    // A toolbar docks at the first edge among its alignment bits, top when it has none.
    const DWORD s = r->style & CBRS_ALIGN_ANY;
    afxDockAt(frame, bar,
              (s & CBRS_ALIGN_TOP) != 0      ? CBRS_ALIGN_TOP
              : (s & CBRS_ALIGN_BOTTOM) != 0 ? CBRS_ALIGN_BOTTOM
              : (s & CBRS_ALIGN_LEFT) != 0   ? CBRS_ALIGN_LEFT
              : (s & CBRS_ALIGN_RIGHT) != 0  ? CBRS_ALIGN_RIGHT
                                             : CBRS_ALIGN_TOP);
}

// Panes are the layout's items in order; an index outside them, or an item that is not a label,
// gives null.
QLabel *paneOf(HWND h, int index) {
    QWidget *w = widgetOf(h);
    if (w == nullptr || w->layout() == nullptr || index < 0 || index >= w->layout()->count()) return nullptr;
    return qobject_cast<QLabel *>(w->layout()->itemAt(index)->widget());
}

// The parent frame's layout is activated before the bar's own, so pane and button geometry read
// afterwards is current.
void activateBar(HWND h) {
    WndRec *r = rec(h);
    if (r == nullptr) return;
    if (auto *frame = dynamic_cast<CFrameWnd *>(CWnd::FromHandlePermanent(r->parent))) frame->RecalcLayout();
    if (r->widget->layout() != nullptr) r->widget->layout()->activate();
}

// The status bar's fixed height in pixels.
constexpr int kBarHeight = 22;

// The bar's colours: its background, and its texts in the normal text colour in every
// state. A modal dialog disables the frame and with it the bar, which goes on showing the
// progress of the work under way: greyed on a coloured background it could not be read.
void statusPalette(QWidget *w, COLORREF colour) {
    QPalette pal = QApplication::palette(w);
    if (colour != CLR_DEFAULT)
        pal.setColor(QPalette::Window, QColor(GetRValue(colour), GetGValue(colour), GetBValue(colour)));
    // The disabled text colours are copied from the active ones, so a disabled bar still shows its
    // text in the normal colour.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text})
        pal.setColor(QPalette::Disabled, role, pal.color(QPalette::Active, role));
    w->setPalette(pal);
}

} // namespace

BOOL CStatusBar::Create(CWnd *parent, DWORD style, UINT id) {
    if (parent == nullptr || m_hWnd != nullptr) return FALSE;
    const HWND h = createWindow(WndKind::StatusBar, parent->m_hWnd, static_cast<int>(id), style | WS_CHILD, nullptr,
                                QRect(0, 0, 100, kBarHeight));
    auto *layout = new QHBoxLayout(widgetOf(h));
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    widgetOf(h)->setFixedHeight(kBarHeight);
    // afxbk holds the background colour set by SB_SETBKCOLOR; CLR_DEFAULT means the palette's own.
    widgetOf(h)->setProperty("afxbk", static_cast<qulonglong>(CLR_DEFAULT));
    statusPalette(widgetOf(h), CLR_DEFAULT);
    bindObject(h, this);
    placeBar(h, parent, true);
    return TRUE;
}

// Replaces every pane. The first separator becomes the stretching message pane without a border;
// later separators are plain 100-pixel panes. Other ids show their string, 4 pixels wider than its
// text, or stay 100 wide and empty without one.
BOOL CStatusBar::SetIndicators(const UINT *ids, int count) {
    QWidget *w = widgetOf(m_hWnd);
    if (w == nullptr || (count > 0 && ids == nullptr)) return FALSE;
    auto *layout = static_cast<QHBoxLayout *>(w->layout());
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        // The layout item is deleted separately from its widget.
        delete item;
    }
    bool stretched = false;
    for (int i = 0; i < count; ++i) {
        auto *pane = new QLabel(w);
        pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        layout->addWidget(pane);
        // A message pane (a separator) stretches when it is the first; an indicator is
        // as wide as its text.
        UINT style = SBPS_NORMAL;
        // 100 pixels unless the string gives a width.
        int width = 100;
        if (ids[i] == ID_SEPARATOR) {
            if (!stretched) style = SBPS_STRETCH | SBPS_NOBORDERS;
            stretched = true;
        } else {
            const CString text = AfxLoadString(nullptr, ids[i]);
            if (!text.IsEmpty()) width = pane->fontMetrics().horizontalAdvance(QString::fromLatin1(text.str().c_str())) + 4;
            pane->setText(QString::fromLatin1(text.str().c_str()));
        }
        SetPaneInfo(i, ids[i], style, width);
    }
    activateBar(m_hWnd);
    return TRUE;
}

// The id, style and width are kept as properties on the label. A stretching pane gets the width as
// its minimum, others as a fixed width; negative widths count as 0.
void CStatusBar::SetPaneInfo(int index, UINT id, UINT style, int width) {
    QLabel *p = paneOf(m_hWnd, index);
    if (p == nullptr) return;
    p->setProperty("afxpane", id);
    p->setProperty("afxstyle", style);
    p->setProperty("afxwidth", width);
    auto *layout = static_cast<QHBoxLayout *>(widgetOf(m_hWnd)->layout());
    if ((style & SBPS_STRETCH) != 0) {
        p->setMinimumWidth(std::max(0, width));
        p->setMaximumWidth(QWIDGETSIZE_MAX);
        layout->setStretch(index, 1);
    } else {
        p->setFixedWidth(std::max(0, width));
        layout->setStretch(index, 0);
    }
    p->setFrameStyle((style & SBPS_NOBORDERS) != 0 ? QFrame::NoFrame : QFrame::Panel | QFrame::Sunken);
    // SBPS_DISABLED greys the pane, which statusPalette keeps readable.
    p->setEnabled((style & SBPS_DISABLED) == 0);
    activateBar(m_hWnd);
}

void CStatusBar::GetPaneInfo(int index, UINT &id, UINT &style, int &width) const {
    QLabel *p = paneOf(m_hWnd, index);
    id = p != nullptr ? p->property("afxpane").toUInt() : 0;
    style = p != nullptr ? p->property("afxstyle").toUInt() : 0;
    width = p != nullptr ? p->property("afxwidth").toInt() : 0;
}

UINT CStatusBar::GetPaneStyle(int index) const {
    QLabel *p = paneOf(m_hWnd, index);
    return p != nullptr ? p->property("afxstyle").toUInt() : 0;
}

// The pane's id and width are kept; only its style changes.
void CStatusBar::SetPaneStyle(int index, UINT style) {
    UINT id, old;
    int width;
    GetPaneInfo(index, id, old, width);
    SetPaneInfo(index, id, style, width);
}

BOOL CStatusBar::SetPaneText(int index, LPCTSTR text, BOOL update) {
    QLabel *p = paneOf(m_hWnd, index);
    if (p == nullptr) return FALSE;
    p->setText(QString::fromLatin1(text != nullptr ? text : ""));
    // With update set the pane is repainted immediately rather than at the next paint.
    if (update) p->repaint();
    return TRUE;
}

CString CStatusBar::GetPaneText(int index) const {
    QLabel *p = paneOf(m_hWnd, index);
    return p != nullptr ? CString(p->text().toLatin1().constData()) : CString();
}

// The first pane with the id, or -1; ID_SEPARATOR finds the first message pane.
int CStatusBar::CommandToIndex(UINT id) const {
    for (int i = 0; i < GetCount(); ++i)
        if (paneOf(m_hWnd, i)->property("afxpane").toUInt() == id) return i;
    return -1;
}

UINT CStatusBar::GetItemID(int index) const {
    QLabel *p = paneOf(m_hWnd, index);
    return p != nullptr ? p->property("afxpane").toUInt() : 0;
}

void CStatusBar::GetItemRect(int index, LPRECT rect) const {
    if (rect == nullptr) return;
    *rect = RECT{0, 0, 0, 0};
    // Layouts are activated first so the pane's geometry is current; a bad index leaves the zero
    // rectangle.
    activateBar(m_hWnd);
    if (QLabel *p = paneOf(m_hWnd, index)) {
        const QRect g = p->geometry();
        *rect = RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
    }
}

int CStatusBar::GetCount() const {
    QWidget *w = widgetOf(m_hWnd);
    return w != nullptr && w->layout() != nullptr ? w->layout()->count() : 0;
}

LRESULT CStatusBar::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SETTEXT: {
        // The window's text is its message pane's.
        const int pane = CommandToIndex(ID_SEPARATOR);
        // Without a separator pane the text goes nowhere and the message returns FALSE.
        return pane >= 0 && SetPaneText(pane, reinterpret_cast<LPCTSTR>(lParam));
    }
    // Stores the new colour and returns the previous one; CLR_DEFAULT turns background filling off
    // again.
    case SB_SETBKCOLOR: {
        QWidget *w = widgetOf(m_hWnd);
        if (w == nullptr) return static_cast<LRESULT>(CLR_DEFAULT);
        const auto old = static_cast<COLORREF>(w->property("afxbk").toULongLong());
        const auto colour = static_cast<COLORREF>(lParam);
        w->setProperty("afxbk", static_cast<qulonglong>(colour));
        statusPalette(w, colour);
        w->setAutoFillBackground(colour != CLR_DEFAULT);
        w->update();
        return static_cast<LRESULT>(old);
    }
    default: return CWnd::DefWindowProc(message, wParam, lParam);
    }
}


// Buttons default to 23 by 22 pixels until LoadToolBar sets them from the resource.
BOOL CToolBar::Create(CWnd *parent, DWORD style, UINT id) {
    if (parent == nullptr || m_hWnd != nullptr) return FALSE;
    const HWND h = createWindow(WndKind::ToolBar, parent->m_hWnd, static_cast<int>(id), style | WS_CHILD, nullptr,
                                QRect(0, 0, 200, 26));
    QWidget *w = widgetOf(h);
    w->setMouseTracking(true);
    w->setProperty("afxbtnw", 23);
    w->setProperty("afxbtnh", 22);
    w->installEventFilter(new FrameWatch(h, w));
    bindObject(h, this);
    placeBar(h, parent, false);
    return TRUE;
}

BOOL CToolBar::CreateEx(CWnd *parent, DWORD, DWORD style, const RECT &, UINT id) { return Create(parent, style, id); }

// Replaces all buttons. An id of 0 is a hidden, disabled separator. Buttons let mouse events
// through to the bar, whose DefWindowProc handles hover and clicks.
BOOL CToolBar::SetButtons(const UINT *ids, int count) {
    QWidget *w = widgetOf(m_hWnd);
    if (w == nullptr || (count > 0 && ids == nullptr)) return FALSE;
    for (QToolButton *b : buttonsOf(m_hWnd))
        delete b;
    for (int i = 0; i < count; ++i) {
        auto *b = new QToolButton(w);
        b->setProperty("afxcmd", ids[i]);
        b->setEnabled(ids[i] != 0);
        b->setAutoRaise(true);
        b->setAttribute(Qt::WA_TransparentForMouseEvents); // the bar itself takes the clicks
        if (ids[i] == 0) b->hide();
        else b->show();
    }
    arrangeTools(m_hWnd);
    return TRUE;
}

BOOL CToolBar::LoadToolBar(UINT id) {
    // Both the resource and the window must exist, else FALSE and nothing changes.
    const AfxToolBarRes *res = AfxFindToolBar(nullptr, id);
    QWidget *w = widgetOf(m_hWnd);
    if (res == nullptr || w == nullptr) return FALSE;
    // Buttons are the picture and a small margin, as the toolbar control makes them.
    w->setProperty("afxbtnw", res->cx + 7);
    // A 16 by 15 picture gives 23 by 21 buttons.
    w->setProperty("afxbtnh", res->cy + 6);
    if (!SetButtons(res->commands, static_cast<int>(res->count))) return FALSE;
    // Without the strip the buttons stay, without icons.
    const auto *strip = static_cast<CBitmap *>(LoadBitmap(nullptr, MAKEINTRESOURCE(id)));
    if (strip != nullptr) {
        const QImage &img = *static_cast<const QImage *>(strip->image);
        int k = 0;
        for (QToolButton *b : buttonsOf(m_hWnd)) {
            // Separators have no picture, so the k-th real button takes the k-th picture of the
            // strip, starting at x = k * cx.
            if (b->property("afxcmd").toUInt() == 0) continue;
            b->setIcon(QIcon(QPixmap::fromImage(img.copy(k * res->cx, 0, res->cx, res->cy))));
            b->setIconSize(QSize(res->cx, res->cy));
            ++k;
        }
    }
    activateBar(m_hWnd);
    return TRUE;
}

int CToolBar::GetCount() const { return static_cast<int>(buttonsOf(m_hWnd).size()); }

UINT CToolBar::GetItemID(int index) const {
    const auto b = buttonsOf(m_hWnd);
    // An index out of range gives 0, as a separator does.
    if (index < 0 || static_cast<size_t>(index) >= b.size()) return 0;
    return b[static_cast<size_t>(index)]->property("afxcmd").toUInt();
}

int CToolBar::CommandToIndex(UINT id) const {
    const auto b = buttonsOf(m_hWnd);
    for (size_t i = 0; i < b.size(); ++i)
        if (id != 0 && b[i]->property("afxcmd").toUInt() == id) return static_cast<int>(i);
    return -1;
}

void CToolBar::GetItemRect(int index, LPRECT rect) const {
    if (rect == nullptr) return;
    *rect = RECT{0, 0, 0, 0};
    const auto b = buttonsOf(m_hWnd);
    if (index < 0 || static_cast<size_t>(index) >= b.size()) return;
    const QRect g = b[static_cast<size_t>(index)]->geometry();
    *rect = RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

void CToolBar::EnableDocking(DWORD style) {
    // Only the alignment bits are kept; the frame's DockControlBar checks them against its own.
    if (QWidget *w = widgetOf(m_hWnd)) w->setProperty("afxdock", static_cast<uint>(style & CBRS_ALIGN_ANY));
}

DWORD CToolBar::GetDockedEdge() const { return GetStyle() & CBRS_ALIGN_ANY; }

DWORD CToolBar::GetBarStyle() const { return GetStyle(); }

void CToolBar::SetBarStyle(DWORD style) {
    // The high word of the window style is kept and the low word replaced; CBRS_GRIPPER is taken
    // from the new style wherever its bit lies.
    if (WndRec *r = rec(m_hWnd)) r->style = (r->style & 0xFFFF0000u) | (style & 0xFFFFu) | (style & CBRS_GRIPPER);
}

CString CToolBar::GetToolTipText() const {
    QWidget *w = widgetOf(m_hWnd);
    // The tip stored by the last hover change, empty when there is none.
    return w != nullptr ? CString(w->property("afxtip").toString().toLatin1().constData()) : CString();
}

LRESULT CToolBar::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    WndRec *r = rec(m_hWnd);
    if (r == nullptr) return 0;
    // Mouse coordinates are signed 16-bit values, so points left of or above the bar come through
    // negative.
    const POINT at{static_cast<int16_t>(LOWORD(lParam)), static_cast<int16_t>(HIWORD(lParam))};
    // A press on the gripper picks the bar up; the release docks it at the frame's edge
    // nearest to where it was let go.
    if (message == WM_LBUTTONDOWN && r->widget->property("afxdock").toUInt() != 0 &&
        (r->widget->property("afxvert").toBool() ? at.y : at.x) < kGripper) {
        // A press in the gripper's first 8 pixels along the bar's axis, on a bar that may dock,
        // starts a drag and takes the mouse capture.
        r->widget->setProperty("afxdrag", true);
        ::SetCapture(m_hWnd);
        return 0;
    }
    if (message == WM_LBUTTONUP && r->widget->property("afxdrag").toBool()) {
        r->widget->setProperty("afxdrag", false);
        ::ReleaseCapture();
        // A bar whose parent is not a frame is released without docking.
        auto *frame = dynamic_cast<CFrameWnd *>(CWnd::FromHandlePermanent(r->parent));
        if (frame == nullptr) return 0;
        POINT p = at;
        ClientToScreen(&p);
        frame->ScreenToClient(&p);
        RECT client;
        frame->GetClientRect(&client);
        // Distances from the release point to each client edge; the smallest wins and ties go to
        // the earlier of top, bottom, left and right. Released at (50, 300) in an 800 by 600
        // client, the distances are 300, 300, 50 and 750, so the bar docks left.
        const LONG distances[] = {p.y - client.top, client.bottom - p.y, p.x - client.left, client.right - p.x};
        const UINT places[] = {AFX_IDW_DOCKBAR_TOP, AFX_IDW_DOCKBAR_BOTTOM, AFX_IDW_DOCKBAR_LEFT, AFX_IDW_DOCKBAR_RIGHT};
        size_t best = 0;
        for (size_t i = 1; i < 4; ++i)
            if (distances[i] < distances[best]) best = i;
        frame->DockControlBar(this, places[best]);
        return 0;
    }
    // Anything other than a drag, a move or a leave gets the default handling.
    if (message != WM_MOUSEMOVE && message != WM_MOUSELEAVE) return CWnd::DefWindowProc(message, wParam, lParam);
    UINT id = 0;
    if (message == WM_MOUSEMOVE) {
        const POINT p{static_cast<int16_t>(LOWORD(lParam)), static_cast<int16_t>(HIWORD(lParam))};
        for (int i = 0; i < GetCount(); ++i) {
            RECT b;
            GetItemRect(i, &b);
            if (GetItemID(i) != 0 && p.x >= b.left && p.x < b.right && p.y >= b.top && p.y < b.bottom) id = GetItemID(i);
        }
    }
    // Nothing happens while the pointer stays over the same button, so the tip and status text are
    // not resent on every move.
    if (r->widget->property("afxhover").toUInt() == id) return 0;
    r->widget->setProperty("afxhover", id);
    // The tip is the part of the command's text after "\n"; the frame shows the part
    // before it while the mouse stays.
    const std::string tip = id != 0 && (r->style & CBRS_TOOLTIPS) != 0 ? tipOf(nullptr, id) : std::string();
    // The tip is stored even when no tooltip is shown, so GetToolTipText can read it.
    r->widget->setProperty("afxtip", QString::fromLatin1(tip.c_str()));
    // The offscreen platform shows no tooltips.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
        if (tip.empty()) QToolTip::hideText();
        else QToolTip::showText(QCursor::pos(), QString::fromLatin1(tip.c_str()), r->widget);
    }
    // With CBRS_FLYBY the parent's status bar shows the button's prompt, and the idle message once
    // the pointer is over no button.
    if ((r->style & CBRS_FLYBY) != 0 && r->parent != nullptr) {
        if (id != 0) ::SendMessage(r->parent, WM_SETMESSAGESTRING, id, 0);
        else ::SendMessage(r->parent, WM_POPMESSAGESTRING, 0, 0);
    }
    return 0;
}

namespace afx {
// A click on a toolbar button is its command to the bar's parent.
int toolbarItemAt(HWND bar, LPARAM at) {
    // The index of the button under the point, skipping separators, or -1.
    auto *tb = static_cast<CToolBar *>(CWnd::FromHandle(bar));
    const POINT p{static_cast<int16_t>(LOWORD(at)), static_cast<int16_t>(HIWORD(at))};
    for (int i = 0; i < tb->GetCount(); ++i) {
        RECT r;
        tb->GetItemRect(i, &r);
        if (tb->GetItemID(i) != 0 && p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) return i;
    }
    return -1;
}

void toolbarClick(HWND bar, int item) {
    auto *tb = static_cast<CToolBar *>(CWnd::FromHandle(bar));
    // An index out of range does nothing.
    if (item < 0 || item >= tb->GetCount()) return;
    // The command is sent to the bar's parent with a high word of 0.
    if (WndRec *br = rec(bar)) SendMessage(br->parent, WM_COMMAND, MAKEWPARAM(tb->GetItemID(item), 0), 0);
}
} // namespace afx

// ---------------------------------------------------------------------------------
// The driver's reach into frames and bars

bool AfxDriver::chooseMenu(HWND frame, const std::vector<std::string> &path) {
    // A window that is not a frame is recorded as a failure. The result says whether a command was
    // posted; the pump then runs it.
    auto *f = dynamic_cast<CFrameWnd *>(CWnd::FromHandlePermanent(frame));
    if (f == nullptr) {
        fail("no frame to choose a menu item in");
        return false;
    }
    const bool ran = f->ChooseMenuPath(path) != FALSE;
    pump();
    return ran;
}

bool AfxDriver::chooseMenu(HWND frame, UINT id) {
    auto *f = dynamic_cast<CFrameWnd *>(CWnd::FromHandlePermanent(frame));
    if (f == nullptr) {
        fail("no frame to choose a menu item in");
        return false;
    }
    const bool ran = f->ChooseMenuCommand(id) != FALSE;
    pump();
    return ran;
}

void AfxDriver::key(HWND wnd, UINT vk, BYTE modifiers) {
    // Modifiers go down in the order Control, Shift, Alt before the key and come up in the same
    // order after it, so the key arrives while they count as down.
    const UINT mods[] = {(modifiers & FCONTROL) != 0 ? VK_CONTROL : 0u, (modifiers & FSHIFT) != 0 ? VK_SHIFT : 0u,
                         (modifiers & FALT) != 0 ? VK_MENU : 0u};
    for (UINT m : mods)
        if (m != 0) PostMessage(wnd, WM_KEYDOWN, m, 1);
    PostMessage(wnd, WM_KEYDOWN, vk, 1);
    PostMessage(wnd, WM_KEYUP, vk, 1);
    for (UINT m : mods)
        if (m != 0) PostMessage(wnd, WM_KEYUP, m, 1);
    pump();
}

namespace {
// The centre of the button with the command, in bar coordinates; (-1, -1) when the window is not a
// toolbar or has no such button.
LPARAM toolPoint(HWND bar, UINT id) {
    auto *tb = dynamic_cast<CToolBar *>(CWnd::FromHandle(bar));
    const int i = tb != nullptr ? tb->CommandToIndex(id) : -1;
    if (i < 0) return MAKELPARAM(-1, -1);
    RECT r;
    tb->GetItemRect(i, &r);
    return MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}
} // namespace

// The pointer moves onto the button first, so hover, tip and status text change as they would for
// a real pointer before the click.
void AfxDriver::clickTool(HWND bar, UINT id) {
    const LPARAM at = toolPoint(bar, id);
    PostMessage(bar, WM_MOUSEMOVE, 0, at);
    PostMessage(bar, WM_LBUTTONDOWN, 0, at);
    PostMessage(bar, WM_LBUTTONUP, 0, at);
    pump();
}

void AfxDriver::hoverTool(HWND bar, UINT id) {
    // An id of 0 means the pointer leaves the bar.
    if (id == 0) PostMessage(bar, WM_MOUSELEAVE, 0, 0);
    else PostMessage(bar, WM_MOUSEMOVE, 0, toolPoint(bar, id));
    pump();
}

std::string AfxDriver::toolTip(HWND bar) {
    auto *tb = dynamic_cast<CToolBar *>(CWnd::FromHandle(bar));
    return tb != nullptr ? tb->GetToolTipText().str() : std::string();
}

std::string AfxDriver::paneText(HWND bar, int index) {
    auto *sb = dynamic_cast<CStatusBar *>(CWnd::FromHandle(bar));
    return sb != nullptr ? sb->GetPaneText(index).str() : std::string();
}

// The colour applies to the whole bar, so the pane index is ignored; the default background reads
// as the button face colour.
COLORREF AfxDriver::paneColor(HWND bar, int) {
    QWidget *w = widgetOf(bar);
    if (w == nullptr) return CLR_DEFAULT;
    const auto c = static_cast<COLORREF>(w->property("afxbk").toULongLong());
    return c == CLR_DEFAULT ? GetSysColor(COLOR_BTNFACE) : c;
}

RECT AfxDriver::paneRect(HWND bar, int index) {
    RECT r{0, 0, 0, 0};
    if (auto *sb = dynamic_cast<CStatusBar *>(CWnd::FromHandle(bar))) sb->GetItemRect(index, &r);
    return r;
}

// -1 when the window is not a frame or has no menu.
UINT AfxDriver::menuState(HWND frame, UINT id) {
    auto *f = dynamic_cast<CFrameWnd *>(CWnd::FromHandlePermanent(frame));
    return f != nullptr && f->GetMenu() != nullptr ? f->GetMenu()->GetMenuState(id, MF_BYCOMMAND) : static_cast<UINT>(-1);
}

// Follows the path by text, as findByText matches it; any text not found gives an empty list.
// Separators appear as their stored, usually empty, text.
std::vector<std::string> AfxDriver::menuItems(HWND frame, const std::vector<std::string> &path) {
    std::vector<std::string> out;
    auto *f = dynamic_cast<CFrameWnd *>(CWnd::FromHandlePermanent(frame));
    CMenu *cur = f != nullptr ? f->GetMenu() : nullptr;
    for (const std::string &p : path) {
        const int pos = cur != nullptr ? findByText(cur, p) : -1;
        cur = pos >= 0 ? cur->GetSubMenu(pos) : nullptr;
    }
    if (cur != nullptr)
        for (const CMenu::Item &it : cur->items)
            out.push_back(it.text);
    return out;
}

void AfxDriver::resize(HWND wnd, int cx, int cy) {
    // A drag of the border: the window's tracking limits hold.
    applyMinMax(wnd);
    // applyMinMax has just refreshed the limits, so the requested size is raised to at least the
    // minimum while the position stays.
    WndRec *r = rec(wnd);
    if (r == nullptr) return;
    QWidget *outer = outerOf(r);
    cx = std::max(cx, outer->minimumWidth());
    cy = std::max(cy, outer->minimumHeight());
    MoveWindow(wnd, outer->x(), outer->y(), cx, cy, TRUE);
    pump();
}

// The press at (2, 2) lies in the gripper, so a dockable bar starts its drag. The target, given in
// the frame's client coordinates, is converted to the bar's before the move and release.
void AfxDriver::dragBar(HWND bar, POINT frameClientPoint) {
    WndRec *r = rec(bar);
    CWnd *frame = r != nullptr ? CWnd::FromHandle(r->parent) : nullptr;
    if (frame == nullptr) {
        fail("no toolbar to drag");
        return;
    }
    POINT to = frameClientPoint;
    frame->ClientToScreen(&to);
    CWnd::FromHandle(bar)->ScreenToClient(&to);
    PostMessage(bar, WM_LBUTTONDOWN, 0, MAKELPARAM(2, 2));
    PostMessage(bar, WM_MOUSEMOVE, 0, MAKELPARAM(to.x, to.y));
    PostMessage(bar, WM_LBUTTONUP, 0, MAKELPARAM(to.x, to.y));
    pump();
}
