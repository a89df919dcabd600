// Combo boxes: a drop-down list, or an edit with a list. What code does to them is
// silent; what the user does (a pick from the open list, keys, typing) is told to the
// parent, in the order the desktop code expects: CBN_EDITUPDATE before CBN_EDITCHANGE,
// CBN_SELCHANGE before the list closes.
#include <QComboBox>
#include <QLineEdit>

#include <cstring>

#include "controls.h"

using namespace afx;

namespace {

QComboBox *comboOf(HWND h) {
    WndRec *r = rec(h);
    return r != nullptr ? qobject_cast<QComboBox *>(r->widget) : nullptr;
}

bool editable(const WndRec *r) { return (r->style & CBS_TYPEMASK) != CBS_DROPDOWNLIST; }

QString latin(LPCTSTR text) { return QString::fromLatin1(text != nullptr ? text : ""); }

// Moves the selection without touching the edit's text (the user's typing leaves the
// list without a selection, not the edit without its text).
void selectQuietly(QComboBox *c, int index, bool keepText) {
    const QSignalBlocker quiet(c);
    QLineEdit *e = c->lineEdit();
    const QString text = e != nullptr ? e->text() : QString();
    c->setCurrentIndex(index);
    if (e != nullptr) {
        if (keepText) e->setText(text);
        else if (index < 0) e->clear();
    }
}

int findFrom(const QComboBox *c, int start, const QString &text, bool exact) {
    const int n = c->count();
    if (n == 0) return CB_ERR;
    if (start < -1 || start >= n) start = -1;
    for (int k = 1; k <= n; ++k) {
        const int i = (start + k) % n;
        const QString item = c->itemText(i);
        const bool hit = exact ? QString::compare(item, text, Qt::CaseInsensitive) == 0
                               : item.startsWith(text, Qt::CaseInsensitive);
        if (hit) return i;
    }
    return CB_ERR;
}

// The user changed the edit's text: the list loses its selection and the parent hears
// of it, first before the new text shows, then after.
void userEdited(WndRec *r, QComboBox *c) {
    selectQuietly(c, -1, true);
    notifyParent(r->h, CBN_EDITUPDATE);
    if (rec(r->h) != nullptr) notifyParent(r->h, CBN_EDITCHANGE);
}

// The user moved the selection (keys, or a pick from the open list).
void userSelected(WndRec *r, QComboBox *c, int index) {
    selectQuietly(c, index, false);
    if (QLineEdit *e = c->lineEdit()) e->selectAll();
    notifyParent(r->h, CBN_SELCHANGE);
}

bool typeChar(WndRec *r, QComboBox *c, unsigned ch) {
    if (!editable(r)) {
        // A drop-down list moves to the next item starting with the key's letter.
        if (c->count() == 0) return true;
        const int at = findFrom(c, c->currentIndex(), QString(QChar(ch)), false);
        if (at != CB_ERR && at != c->currentIndex()) userSelected(r, c, at);
        return true;
    }
    QLineEdit *e = c->lineEdit();
    const int limit = r->limit > 0 ? r->limit : 30000;
    if (!e->hasSelectedText() && e->text().size() >= limit) {
        MessageBeep(0);
        return true;
    }
    g_bypassInput++;
    e->insert(QString(QChar(ch)));
    g_bypassInput--;
    userEdited(r, c);
    return true;
}

bool keyDown(WndRec *r, QComboBox *c, UINT vk) {
    const int n = c->count();
    const int cur = c->currentIndex();
    int to = -2;
    switch (vk) {
    case VK_DOWN: to = n == 0 ? -2 : cur < 0 ? 0 : std::min(cur + 1, n - 1); break;
    case VK_UP: to = n == 0 ? -2 : cur < 0 ? 0 : std::max(cur - 1, 0); break;
    default: break;
    }
    if (!editable(r)) {
        if (vk == VK_RIGHT) to = n == 0 ? -2 : std::min(cur + 1, n - 1);
        if (vk == VK_LEFT) to = n == 0 ? -2 : std::max(cur - 1, 0);
        if (vk == VK_HOME && n > 0) to = 0;
        if (vk == VK_END && n > 0) to = n - 1;
    }
    if (to >= 0) {
        if (to != cur) userSelected(r, c, to);
        return true;
    }
    QLineEdit *e = c->lineEdit();
    if (e == nullptr) return true;
    bool changed = false;
    g_bypassInput++;
    if (vk == VK_BACK && (e->cursorPosition() > 0 || e->hasSelectedText())) {
        e->backspace();
        changed = true;
    } else if (vk == VK_DELETE && (e->cursorPosition() < e->text().size() || e->hasSelectedText())) {
        e->del();
        changed = true;
    } else if (vk == VK_LEFT)
        e->cursorBackward(false);
    else if (vk == VK_RIGHT)
        e->cursorForward(false);
    else if (vk == VK_HOME)
        e->home(false);
    else if (vk == VK_END)
        e->end(false);
    g_bypassInput--;
    if (changed) userEdited(r, c);
    return true;
}

} // namespace

namespace afx {

QWidget *makeComboWidget(DWORD style, QWidget *parent) {
    auto *c = new QComboBox(parent);
    c->setEditable((style & CBS_TYPEMASK) != CBS_DROPDOWNLIST);
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setDuplicatesEnabled(true);
    // The list's order is the one the code gives; the edit completes nothing itself.
    if (c->isEditable()) c->setCompleter(nullptr);
    // A choice in the list the user opened comes back through the queue as a pick.
    QObject::connect(c, &QComboBox::activated, c, [c](int index) {
        const HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(c->property("afxhwnd").toULongLong()));
        PostMessage(h, WM_AFX_PICK, static_cast<WPARAM>(index), 1);
    });
    return c;
}

void comboSetText(WndRec *r, const char *text) {
    auto *c = qobject_cast<QComboBox *>(r->widget);
    if (c == nullptr) return;
    const QString t = latin(text);
    if (editable(r)) {
        const QSignalBlocker quiet(c);
        c->lineEdit()->setText(t);
        return;
    }
    // A drop-down list can only show one of its items.
    const int at = findFrom(c, -1, t, true);
    if (at != CB_ERR) selectQuietly(c, at, false);
}

std::vector<std::string> comboItems(HWND h) {
    std::vector<std::string> out;
    if (QComboBox *c = comboOf(h))
        for (int i = 0; i < c->count(); ++i)
            out.push_back(c->itemText(i).toLatin1().toStdString());
    return out;
}

bool comboProc(WndRec *r, UINT msg, WPARAM wp, LPARAM lp, LRESULT *result) {
    auto *c = qobject_cast<QComboBox *>(r->widget);
    if (c == nullptr) return false;
    *result = 0;
    switch (msg) {
    case WM_SETFOCUS:
        if (g_userInput > 0) notifyParent(r->h, CBN_SETFOCUS);
        return true;
    case WM_KILLFOCUS:
        if (g_userInput > 0) notifyParent(r->h, CBN_KILLFOCUS);
        return true;
    case WM_LBUTTONDOWN:
        SetFocus(r->h);
        // The user's click opens the list (an edit's list only from its arrow); under the
        // driver a pick stands for both.
        if (g_userInput > 0 && AfxDriver::current() == nullptr && rec(r->h) != nullptr && isEnabledDeep(r->h) &&
            (!editable(r) || static_cast<int16_t>(LOWORD(lp)) >= r->widget->width() - 20)) {
            notifyParent(r->h, CBN_DROPDOWN);
            if (rec(r->h) != nullptr) {
                g_bypassInput++;
                c->showPopup();
                g_bypassInput--;
            }
        }
        return true;
    case WM_CHAR:
        if (wp >= 0x20 && wp < 0x7f) typeChar(r, c, static_cast<unsigned>(wp));
        return true;
    case WM_KEYDOWN: keyDown(r, c, static_cast<UINT>(wp)); return true;
    case WM_AFX_PICK: {
        // A click opens the list, a click on an item chooses it and closes the list
        // (lParam 1: the list was opened by the user's own click).
        const int index = static_cast<int>(wp);
        if (!isEnabledDeep(r->h) || index < 0 || index >= c->count()) return true;
        const HWND h = r->h;
        if (lp != 1) {
            SetFocus(h);
            if (rec(h) == nullptr) return true;
            notifyParent(h, CBN_DROPDOWN);
            if (rec(h) == nullptr) return true;
        }
        userSelected(r, c, index);
        if (rec(h) == nullptr) return true;
        notifyParent(h, CBN_SELENDOK);
        if (rec(h) == nullptr) return true;
        notifyParent(h, CBN_CLOSEUP);
        return true;
    }
    default: return false;
    }
}

} // namespace afx

int CComboBox::AddString(LPCTSTR text) {
    QComboBox *c = comboOf(m_hWnd);
    if (c == nullptr) return CB_ERR;
    const QString t = latin(text);
    int at = c->count();
    if ((rec(m_hWnd)->style & CBS_SORT) != 0) {
        at = 0;
        while (at < c->count() && QString::compare(c->itemText(at), t, Qt::CaseInsensitive) <= 0)
            ++at;
    }
    const QSignalBlocker quiet(c);
    const QString keep = c->lineEdit() != nullptr ? c->lineEdit()->text() : QString();
    c->insertItem(at, t);
    // Adding an item never selects it (the toolkit selects the first one added).
    if (c->count() == 1) selectQuietly(c, -1, true);
    if (c->lineEdit() != nullptr) c->lineEdit()->setText(keep);
    return at;
}
int CComboBox::InsertString(int index, LPCTSTR text) {
    QComboBox *c = comboOf(m_hWnd);
    if (c == nullptr || index > c->count()) return CB_ERR;
    if (index < 0) index = c->count();
    const QSignalBlocker quiet(c);
    const QString keep = c->lineEdit() != nullptr ? c->lineEdit()->text() : QString();
    c->insertItem(index, latin(text));
    if (c->count() == 1) selectQuietly(c, -1, true);
    if (c->lineEdit() != nullptr) c->lineEdit()->setText(keep);
    return index;
}
int CComboBox::DeleteString(UINT index) {
    QComboBox *c = comboOf(m_hWnd);
    if (c == nullptr || index >= static_cast<UINT>(c->count())) return CB_ERR;
    const int i = static_cast<int>(index);
    const int cur = c->currentIndex();
    const QSignalBlocker quiet(c);
    const QString keep = c->lineEdit() != nullptr ? c->lineEdit()->text() : QString();
    c->removeItem(i);
    // The selection does not move to a neighbour of the deleted item.
    if (cur == i) selectQuietly(c, -1, true);
    else if (cur > i) selectQuietly(c, cur - 1, true);
    if (c->lineEdit() != nullptr) c->lineEdit()->setText(keep);
    return c->count();
}
void CComboBox::ResetContent() {
    QComboBox *c = comboOf(m_hWnd);
    if (c == nullptr) return;
    const QSignalBlocker quiet(c);
    c->clear();
    if (c->lineEdit() != nullptr) c->lineEdit()->clear();
}
int CComboBox::GetCount() const {
    QComboBox *c = comboOf(m_hWnd);
    return c != nullptr ? c->count() : CB_ERR;
}
int CComboBox::GetCurSel() const {
    QComboBox *c = comboOf(m_hWnd);
    return c != nullptr && c->currentIndex() >= 0 ? c->currentIndex() : CB_ERR;
}
int CComboBox::SetCurSel(int index) {
    QComboBox *c = comboOf(m_hWnd);
    if (c == nullptr) return CB_ERR;
    if (index < 0 || index >= c->count()) {
        selectQuietly(c, -1, false);
        return CB_ERR;
    }
    selectQuietly(c, index, false);
    return index;
}
int CComboBox::GetLBText(int index, LPTSTR buffer) const {
    QComboBox *c = comboOf(m_hWnd);
    if (c == nullptr || buffer == nullptr || index < 0 || index >= c->count()) return CB_ERR;
    const QByteArray t = c->itemText(index).toLatin1();
    std::memcpy(buffer, t.constData(), static_cast<size_t>(t.size()) + 1);
    return static_cast<int>(t.size());
}
void CComboBox::GetLBText(int index, CString &text) const {
    QComboBox *c = comboOf(m_hWnd);
    text = c != nullptr && index >= 0 && index < c->count() ? c->itemText(index).toLatin1().constData() : "";
}
int CComboBox::GetLBTextLen(int index) const {
    QComboBox *c = comboOf(m_hWnd);
    if (c == nullptr || index < 0 || index >= c->count()) return CB_ERR;
    return static_cast<int>(c->itemText(index).toLatin1().size());
}
int CComboBox::FindString(int start, LPCTSTR text) const {
    QComboBox *c = comboOf(m_hWnd);
    return c != nullptr && text != nullptr ? findFrom(c, start, latin(text), false) : CB_ERR;
}
int CComboBox::FindStringExact(int start, LPCTSTR text) const {
    QComboBox *c = comboOf(m_hWnd);
    return c != nullptr && text != nullptr ? findFrom(c, start, latin(text), true) : CB_ERR;
}
int CComboBox::SelectString(int start, LPCTSTR text) {
    const int at = FindString(start, text);
    if (at == CB_ERR) return CB_ERR;
    return SetCurSel(at);
}
int CComboBox::SetItemData(int index, DWORD_PTR data) {
    QComboBox *c = comboOf(m_hWnd);
    if (c == nullptr || index < 0 || index >= c->count()) return CB_ERR;
    c->setItemData(index, static_cast<qulonglong>(data));
    return 0;
}
DWORD_PTR CComboBox::GetItemData(int index) const {
    QComboBox *c = comboOf(m_hWnd);
    if (c == nullptr || index < 0 || index >= c->count()) return static_cast<DWORD_PTR>(CB_ERR);
    return static_cast<DWORD_PTR>(c->itemData(index).toULongLong());
}
BOOL CComboBox::LimitText(int limit) {
    WndRec *r = rec(m_hWnd);
    if (r == nullptr || !editable(r)) return FALSE;
    r->limit = limit > 0 ? limit : 0;
    return TRUE;
}
