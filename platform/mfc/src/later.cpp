// Report lists, help calls and started programs.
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
