// Frames, menus, accelerators, status bars, toolbars, report lists, help calls and
// started programs.
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QToolButton>
#include <QTreeWidget>

#include <spawn.h>

#include <cstdio>

#include "internal.h"
#include "mfc/afxext.h"

extern char **environ;

using namespace afx;

CMenu::CMenu() = default;
CMenu::~CMenu() { DestroyMenu(); }
BOOL CMenu::CreateMenu() {
    created = true;
    return TRUE;
}
BOOL CMenu::CreatePopupMenu() { return CreateMenu(); }
BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, LPCTSTR text) {
    if (!created) return FALSE;
    items.push_back(Item{flags, id, text != nullptr ? text : ""});
    return TRUE;
}
UINT CMenu::GetMenuItemCount() const { return created ? static_cast<UINT>(items.size()) : static_cast<UINT>(-1); }
UINT CMenu::GetMenuItemID(int pos) const {
    if (pos < 0 || static_cast<size_t>(pos) >= items.size()) return static_cast<UINT>(-1);
    const Item &it = items[static_cast<size_t>(pos)];
    if ((it.flags & MF_POPUP) != 0) return static_cast<UINT>(-1);
    return (it.flags & MF_SEPARATOR) != 0 ? 0 : static_cast<UINT>(it.id);
}
namespace {
CMenu::Item *findItem(CMenu *m, UINT id) {
    for (auto &it : m->items) {
        if ((it.flags & MF_POPUP) != 0) {
            if (CMenu::Item *sub = findItem(reinterpret_cast<CMenu *>(it.id), id)) return sub;
        } else if ((it.flags & MF_SEPARATOR) == 0 && it.id == id) {
            return &it;
        }
    }
    return nullptr;
}
} // namespace
UINT CMenu::EnableMenuItem(UINT id, UINT enable) {
    Item *it = findItem(this, id);
    if (it == nullptr) return static_cast<UINT>(-1);
    const UINT old = it->flags & (MF_GRAYED | MF_DISABLED);
    it->flags = (it->flags & ~static_cast<UINT>(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
    return old;
}
UINT CMenu::CheckMenuItem(UINT id, UINT check) {
    Item *it = findItem(this, id);
    if (it == nullptr) return static_cast<UINT>(-1);
    const UINT old = it->flags & MF_CHECKED;
    it->flags = (it->flags & ~static_cast<UINT>(MF_CHECKED)) | (check & MF_CHECKED);
    return old;
}
UINT CMenu::GetMenuState(UINT id, UINT) const {
    Item *it = findItem(const_cast<CMenu *>(this), id);
    return it != nullptr ? it->flags : static_cast<UINT>(-1);
}
CMenu *CMenu::GetSubMenu(int pos) const {
    if (pos < 0 || static_cast<size_t>(pos) >= items.size()) return nullptr;
    const Item &it = items[static_cast<size_t>(pos)];
    return (it.flags & MF_POPUP) != 0 ? reinterpret_cast<CMenu *>(it.id) : nullptr;
}
BOOL CMenu::DestroyMenu() {
    const BOOL was = created;
    items.clear();
    created = false;
    return was;
}

namespace {
struct AccelTable {
    std::vector<ACCEL> entries;
};
} // namespace

HACCEL CreateAcceleratorTable(const ACCEL *entries, int count) {
    if (entries == nullptr || count <= 0) return nullptr;
    return new AccelTable{std::vector<ACCEL>(entries, entries + count)};
}
BOOL DestroyAcceleratorTable(HACCEL table) {
    delete static_cast<AccelTable *>(table);
    return table != nullptr;
}
int TranslateAccelerator(HWND wnd, HACCEL table, MSG *msg) {
    if (table == nullptr || msg == nullptr || msg->message != WM_KEYDOWN || !IsWindow(wnd)) return 0;
    const Qt::KeyboardModifiers mods =
        QGuiApplication::instance() != nullptr ? QGuiApplication::queryKeyboardModifiers() : Qt::NoModifier;
    for (const ACCEL &a : static_cast<AccelTable *>(table)->entries) {
        if ((a.fVirt & FVIRTKEY) == 0 || a.key != static_cast<WORD>(msg->wParam)) continue;
        if (((a.fVirt & FCONTROL) != 0) != mods.testFlag(Qt::ControlModifier)) continue;
        if (((a.fVirt & FSHIFT) != 0) != mods.testFlag(Qt::ShiftModifier)) continue;
        if (((a.fVirt & FALT) != 0) != mods.testFlag(Qt::AltModifier)) continue;
        SendMessage(wnd, WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0);
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------

BOOL CFrameWnd::Create(LPCTSTR, LPCTSTR title, DWORD style, const RECT &rect, CWnd *parent, LPCTSTR) {
    return CWnd::Create(nullptr, title, style, rect, parent, 0);
}
BOOL CFrameWnd::SetMenu(CMenu *menu) {
    menu_ = menu;
    return TRUE;
}
BOOL CFrameWnd::ChooseMenuCommand(UINT id) {
    if (menu_ == nullptr) return FALSE;
    // The frame sets its items' state as their menu opens.
    for (UINT i = 0; i < menu_->GetMenuItemCount(); ++i)
        if (CMenu *popup = menu_->GetSubMenu(static_cast<int>(i)))
            SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), MAKELPARAM(i, 0));
    const UINT state = menu_->GetMenuState(id, MF_BYCOMMAND);
    if (state == static_cast<UINT>(-1) || (state & (MF_GRAYED | MF_DISABLED)) != 0) return FALSE;
    PostMessage(WM_COMMAND, MAKEWPARAM(id, 0), 0);
    return TRUE;
}
void CFrameWnd::RecalcLayout() {}

CMDIChildWnd *CMDIFrameWnd::MDIGetActive() const { return active_; }
void CMDIFrameWnd::MDIActivate(CWnd *child) {
    if (child == nullptr) active_ = nullptr;
    for (CMDIChildWnd *c : children)
        if (c == child) {
            active_ = c;
            if (QWidget *w = static_cast<QWidget *>(c->GetWidget())) w->raise();
        }
}

BOOL CMDIChildWnd::Create(LPCTSTR, LPCTSTR title, DWORD style, const RECT &rect, CMDIFrameWnd *parent) {
    if (parent == nullptr) return FALSE;
    if (!CWnd::Create(nullptr, title, style | WS_CHILD, rect, parent, 0)) return FALSE;
    frame_ = parent;
    parent->children.push_back(this);
    parent->MDIActivate(this);
    return TRUE;
}
BOOL CMDIChildWnd::DestroyWindow() {
    if (frame_ != nullptr) {
        auto &c = frame_->children;
        c.erase(std::remove(c.begin(), c.end(), this), c.end());
        if (frame_->MDIGetActive() == this) frame_->MDIActivate(c.empty() ? nullptr : c.back());
        frame_ = nullptr;
    }
    return CWnd::DestroyWindow();
}
void CMDIChildWnd::MDIActivate() {
    if (frame_ != nullptr) frame_->MDIActivate(this);
}

namespace {
QWidget *widgetOf(HWND h) {
    WndRec *r = rec(h);
    return r != nullptr ? r->widget : nullptr;
}
} // namespace

BOOL CStatusBar::Create(CWnd *parent, DWORD style, UINT id) {
    if (parent == nullptr || m_hWnd != nullptr) return FALSE;
    const HWND h = createWindow(WndKind::StatusBar, parent->m_hWnd, static_cast<int>(id), style | WS_CHILD, nullptr,
                                QRect(0, 0, 100, 20));
    auto *layout = new QHBoxLayout(widgetOf(h));
    layout->setContentsMargins(2, 0, 2, 0);
    bindObject(h, this);
    return TRUE;
}
BOOL CStatusBar::SetIndicators(const UINT *ids, int count) {
    QWidget *w = widgetOf(m_hWnd);
    if (w == nullptr || (count > 0 && ids == nullptr)) return FALSE;
    auto *layout = static_cast<QHBoxLayout *>(w->layout());
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (int i = 0; i < count; ++i) {
        auto *pane = new QLabel(w);
        pane->setProperty("afxpane", ids[i]);
        pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        layout->addWidget(pane, i == 0 ? 1 : 0);
    }
    return TRUE;
}
namespace {
QLabel *pane(HWND h, int index) {
    QWidget *w = widgetOf(h);
    if (w == nullptr || w->layout() == nullptr || index < 0 || index >= w->layout()->count()) return nullptr;
    return qobject_cast<QLabel *>(w->layout()->itemAt(index)->widget());
}
} // namespace
BOOL CStatusBar::SetPaneText(int index, LPCTSTR text, BOOL) {
    QLabel *p = pane(m_hWnd, index);
    if (p == nullptr) return FALSE;
    p->setText(QString::fromLatin1(text != nullptr ? text : ""));
    return TRUE;
}
CString CStatusBar::GetPaneText(int index) const {
    QLabel *p = pane(m_hWnd, index);
    return p != nullptr ? CString(p->text().toLatin1().constData()) : CString();
}
int CStatusBar::CommandToIndex(UINT id) const {
    for (int i = 0; i < GetCount(); ++i)
        if (pane(m_hWnd, i)->property("afxpane").toUInt() == id) return i;
    return -1;
}
int CStatusBar::GetCount() const {
    QWidget *w = widgetOf(m_hWnd);
    return w != nullptr && w->layout() != nullptr ? w->layout()->count() : 0;
}

BOOL CToolBar::Create(CWnd *parent, DWORD style, UINT id) {
    if (parent == nullptr || m_hWnd != nullptr) return FALSE;
    const HWND h = createWindow(WndKind::ToolBar, parent->m_hWnd, static_cast<int>(id), style | WS_CHILD, nullptr,
                                QRect(0, 0, 200, 26));
    bindObject(h, this);
    return TRUE;
}
namespace {
// Buttons sit side by side at fixed places, separators as narrow gaps.
constexpr int kButtonW = 24, kButtonH = 22, kSeparatorW = 8;
std::vector<QToolButton *> buttonsOf(HWND h) {
    QWidget *w = widgetOf(h);
    std::vector<QToolButton *> out;
    if (w == nullptr) return out;
    for (QObject *o : w->children())
        if (auto *b = qobject_cast<QToolButton *>(o)) out.push_back(b);
    return out;
}
} // namespace
BOOL CToolBar::SetButtons(const UINT *ids, int count) {
    QWidget *w = widgetOf(m_hWnd);
    if (w == nullptr || (count > 0 && ids == nullptr)) return FALSE;
    for (QToolButton *b : buttonsOf(m_hWnd))
        delete b;
    int x = 2;
    for (int i = 0; i < count; ++i) {
        auto *b = new QToolButton(w);
        b->setProperty("afxcmd", ids[i]);
        const int width = ids[i] != 0 ? kButtonW : kSeparatorW;
        b->setGeometry(x, 2, width, kButtonH);
        b->setEnabled(ids[i] != 0);
        b->setAttribute(Qt::WA_TransparentForMouseEvents); // the bar itself takes the clicks
        if (ids[i] == 0) b->hide();
        else b->show();
        x += width + 1;
    }
    return TRUE;
}
int CToolBar::GetCount() const { return static_cast<int>(buttonsOf(m_hWnd).size()); }
UINT CToolBar::GetItemID(int index) const {
    const auto b = buttonsOf(m_hWnd);
    if (index < 0 || static_cast<size_t>(index) >= b.size()) return 0;
    return b[static_cast<size_t>(index)]->property("afxcmd").toUInt();
}
void CToolBar::GetItemRect(int index, LPRECT rect) const {
    if (rect == nullptr) return;
    *rect = RECT{0, 0, 0, 0};
    const auto b = buttonsOf(m_hWnd);
    if (index < 0 || static_cast<size_t>(index) >= b.size()) return;
    const QRect g = b[static_cast<size_t>(index)]->geometry();
    *rect = RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

namespace afx {
// A click on a toolbar button is its command to the bar's parent.
void toolbarClick(HWND bar, LPARAM at) {
    auto *tb = static_cast<CToolBar *>(CWnd::FromHandle(bar));
    const POINT p{static_cast<int16_t>(LOWORD(at)), static_cast<int16_t>(HIWORD(at))};
    for (int i = 0; i < tb->GetCount(); ++i) {
        RECT r;
        tb->GetItemRect(i, &r);
        const UINT id = tb->GetItemID(i);
        if (id != 0 && p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) {
            if (WndRec *br = rec(bar)) SendMessage(br->parent, WM_COMMAND, MAKEWPARAM(id, 0), 0);
            return;
        }
    }
}
} // namespace afx

BOOL CListCtrl::Create(DWORD style, const RECT &rect, CWnd *parent, UINT id) {
    if (parent == nullptr || m_hWnd != nullptr) return FALSE;
    ensureApp();
    auto *tree = new QTreeWidget(static_cast<QWidget *>(parent->GetWidget()));
    tree->setRootIsDecorated(false);
    tree->setColumnCount(0);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    const HWND h = adoptWidget(WndKind::ListCtrl, parent->m_hWnd, static_cast<int>(id), style | WS_CHILD, tree, true);
    adoptWidget(WndKind::Header, h, 0, WS_CHILD, tree->header(), false);
    bindObject(h, this);
    if ((style & WS_VISIBLE) != 0) tree->show();
    return TRUE;
}
namespace {
QTreeWidget *treeOf(HWND h) {
    WndRec *r = rec(h);
    return r != nullptr ? qobject_cast<QTreeWidget *>(r->widget) : nullptr;
}
} // namespace
int CListCtrl::InsertColumn(int index, LPCTSTR heading, int format, int width) {
    QTreeWidget *t = treeOf(m_hWnd);
    if (t == nullptr) return -1;
    const int n = t->columnCount();
    if (index < 0 || index > n) index = n;
    QTreeWidgetItem *head = t->headerItem();
    t->setColumnCount(n + 1);
    for (int c = n; c > index; --c) {
        head->setText(c, head->text(c - 1));
        head->setTextAlignment(c, Qt::Alignment(head->textAlignment(c - 1)));
        for (int i = 0; i < t->topLevelItemCount(); ++i)
            t->topLevelItem(i)->setText(c, t->topLevelItem(i)->text(c - 1));
    }
    head->setText(index, QString::fromLatin1(heading != nullptr ? heading : ""));
    const Qt::Alignment align = format == LVCFMT_RIGHT ? Qt::AlignRight : format == LVCFMT_CENTER ? Qt::AlignHCenter : Qt::AlignLeft;
    head->setTextAlignment(index, align | Qt::AlignVCenter);
    for (int i = 0; i < t->topLevelItemCount(); ++i)
        t->topLevelItem(i)->setText(index, QString());
    if (width >= 0) t->setColumnWidth(index, width);
    return index;
}
int CListCtrl::InsertItem(int index, LPCTSTR text) {
    QTreeWidget *t = treeOf(m_hWnd);
    if (t == nullptr) return -1;
    if (index < 0 || index > t->topLevelItemCount()) index = t->topLevelItemCount();
    auto *item = new QTreeWidgetItem;
    item->setText(0, QString::fromLatin1(text != nullptr ? text : ""));
    t->insertTopLevelItem(index, item);
    return index;
}
BOOL CListCtrl::SetItemText(int item, int subItem, LPCTSTR text) {
    QTreeWidget *t = treeOf(m_hWnd);
    if (t == nullptr || item < 0 || item >= t->topLevelItemCount() || subItem < 0 || subItem >= std::max(1, t->columnCount()))
        return FALSE;
    t->topLevelItem(item)->setText(subItem, QString::fromLatin1(text != nullptr ? text : ""));
    return TRUE;
}
CString CListCtrl::GetItemText(int item, int subItem) const {
    QTreeWidget *t = treeOf(m_hWnd);
    if (t == nullptr || item < 0 || item >= t->topLevelItemCount() || subItem < 0) return CString();
    return CString(t->topLevelItem(item)->text(subItem).toLatin1().constData());
}
int CListCtrl::GetItemCount() const {
    QTreeWidget *t = treeOf(m_hWnd);
    return t != nullptr ? t->topLevelItemCount() : 0;
}
BOOL CListCtrl::DeleteItem(int item) {
    QTreeWidget *t = treeOf(m_hWnd);
    if (t == nullptr || item < 0 || item >= t->topLevelItemCount()) return FALSE;
    delete t->takeTopLevelItem(item);
    return TRUE;
}
BOOL CListCtrl::DeleteAllItems() {
    QTreeWidget *t = treeOf(m_hWnd);
    if (t == nullptr) return FALSE;
    t->clear();
    return TRUE;
}
BOOL CListCtrl::SetItemState(int item, UINT state, UINT mask) {
    QTreeWidget *t = treeOf(m_hWnd);
    if (t == nullptr || item < 0 || item >= t->topLevelItemCount()) return FALSE;
    if ((mask & LVIS_SELECTED) != 0) t->topLevelItem(item)->setSelected((state & LVIS_SELECTED) != 0);
    return TRUE;
}
UINT CListCtrl::GetItemState(int item, UINT mask) const {
    QTreeWidget *t = treeOf(m_hWnd);
    if (t == nullptr || item < 0 || item >= t->topLevelItemCount()) return 0;
    return (mask & LVIS_SELECTED) != 0 && t->topLevelItem(item)->isSelected() ? static_cast<UINT>(LVIS_SELECTED) : 0u;
}
int CListCtrl::GetNextItem(int start, UINT flags) const {
    QTreeWidget *t = treeOf(m_hWnd);
    if (t == nullptr) return -1;
    for (int i = start + 1; i < t->topLevelItemCount(); ++i)
        if ((flags & LVNI_SELECTED) == 0 || t->topLevelItem(i)->isSelected()) return i;
    return -1;
}
int CListCtrl::GetColumnWidth(int column) const {
    QTreeWidget *t = treeOf(m_hWnd);
    return t != nullptr ? t->columnWidth(column) : 0;
}
CHeaderCtrl *CListCtrl::GetHeaderCtrl() const {
    WndRec *r = rec(m_hWnd);
    if (r == nullptr) return nullptr;
    for (HWND c : r->children)
        if (WndRec *cr = rec(c); cr != nullptr && cr->kind == WndKind::Header)
            return static_cast<CHeaderCtrl *>(CWnd::FromHandle(c));
    return nullptr;
}
int CHeaderCtrl::GetItemCount() const {
    WndRec *r = rec(m_hWnd);
    auto *h = r != nullptr ? qobject_cast<QHeaderView *>(r->widget) : nullptr;
    return h != nullptr ? h->count() : -1;
}

// ---------------------------------------------------------------------------------

namespace {
std::vector<AfxHelpCall> &helpCalls() {
    static std::vector<AfxHelpCall> calls;
    return calls;
}
} // namespace

BOOL WinHelp(HWND, LPCTSTR helpFile, UINT command, DWORD_PTR data) {
    if (helpFile == nullptr) return FALSE;
    helpCalls().push_back(AfxHelpCall{helpFile, command, data});
    // There is no help viewer for the old help files: the call fails when the file is
    // missing, as the dialogs expect ("Could not find help file.").
    return _access(helpFile, 4) == 0 ? TRUE : FALSE;
}
const std::vector<AfxHelpCall> &AfxHelpCalls() { return helpCalls(); }

long AfxStartProgram(const std::vector<std::string> &argv) {
    if (argv.empty() || argv[0].empty()) return -1;
    if (AfxDriver *d = AfxDriver::current()) {
        d->programs.push_back(argv);
        return 1;
    }
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    return static_cast<long>(pid);
}
