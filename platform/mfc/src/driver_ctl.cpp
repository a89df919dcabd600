// The driver's reach into the controls: the user's picks, scrolls, focus moves, row
// and header clicks go through the queue; reads look at what the control shows.
#include <QComboBox>
#include <QListWidget>

#include "controls.h"

using namespace afx;

namespace {
// Names a window in failure messages by its control id, or as a closed window when it has no
// record.
std::string name(HWND h) {
    WndRec *r = rec(h);
    return r != nullptr ? "control " + std::to_string(r->id) : "a closed window";
}
// The record of a window only when the window exists and is of the given kind; otherwise null.
WndRec *kindOf(HWND h, WndKind kind) {
    WndRec *r = rec(h);
    return r != nullptr && r->kind == kind ? r : nullptr;
}
} // namespace

// A window that is not a combo box, or an index outside its items, is recorded as a failure and
// nothing is posted.
void AfxDriver::pick(HWND combo, int index) {
    auto *c = kindOf(combo, WndKind::ComboBox) != nullptr ? qobject_cast<QComboBox *>(rec(combo)->widget) : nullptr;
    if (c == nullptr || index < 0 || index >= c->count()) {
        fail("no item " + std::to_string(index) + " to pick in " + name(combo));
        return;
    }
    // The pick goes through the queue as WM_AFX_PICK with the index in wParam, so it reaches the
    // control the way the user's choice would.
    PostMessage(combo, WM_AFX_PICK, static_cast<WPARAM>(index), 0);
    pump();
}

void AfxDriver::scroll(HWND wnd, UINT code, int pos) {
    // A closed window, or a code above SB_ENDSCROLL, is recorded as a failure and nothing is
    // posted.
    if (rec(wnd) == nullptr || code > SB_ENDSCROLL) {
        fail("no scroll request " + std::to_string(code) + " for " + name(wnd));
        return;
    }
    // The scroll code goes in wParam and the thumb position in lParam.
    PostMessage(wnd, WM_AFX_SCROLL, code, pos);
    pump();
}

// A closed window is recorded as a failure; otherwise the focus move is posted as WM_AFX_FOCUS and
// pumped.
void AfxDriver::focus(HWND control) {
    if (rec(control) == nullptr) {
        fail("no control to focus");
        return;
    }
    PostMessage(control, WM_AFX_FOCUS, 0, 0);
    pump();
}

// keys adds modifier flags to both messages. MK_LBUTTON is set on the press only, because the
// button is already up when the release arrives.
void AfxDriver::clickRow(HWND list, int row, UINT keys) {
    POINT at{};
    // Fails for a window that is not a list control, or when listRowPoint cannot give a point for
    // the row.
    if (kindOf(list, WndKind::ListCtrl) == nullptr || !listRowPoint(list, row, &at)) {
        fail("no row " + std::to_string(row) + " to click in " + name(list));
        return;
    }
    const LPARAM lp = MAKELPARAM(at.x, at.y);
    PostMessage(list, WM_LBUTTONDOWN, MK_LBUTTON | keys, lp);
    PostMessage(list, WM_LBUTTONUP, keys, lp);
    pump();
}

// Posted as the native sequence press, release, double-click, release; the double-click carries
// MK_LBUTTON like the first press.
void AfxDriver::doubleClickRow(HWND list, int row) {
    POINT at{};
    if (kindOf(list, WndKind::ListCtrl) == nullptr || !listRowPoint(list, row, &at)) {
        fail("no row " + std::to_string(row) + " to double-click in " + name(list));
        return;
    }
    const LPARAM lp = MAKELPARAM(at.x, at.y);
    PostMessage(list, WM_LBUTTONDOWN, MK_LBUTTON, lp);
    PostMessage(list, WM_LBUTTONUP, 0, lp);
    PostMessage(list, WM_LBUTTONDBLCLK, MK_LBUTTON, lp);
    PostMessage(list, WM_LBUTTONUP, 0, lp);
    pump();
}

// The clicks go to the list's header window, at the point headerItemPoint gives for the item, not
// to the list itself.
void AfxDriver::clickHeader(HWND list, int item) {
    const HWND header = listHeader(list);
    POINT at{};
    if (header == nullptr || !headerItemPoint(header, item, &at)) {
        fail("no header item " + std::to_string(item) + " to click in " + name(list));
        return;
    }
    const LPARAM lp = MAKELPARAM(at.x, at.y);
    PostMessage(header, WM_LBUTTONDOWN, MK_LBUTTON, lp);
    PostMessage(header, WM_LBUTTONUP, 0, lp);
    pump();
}

// Presses on the header item, moves the pointer in four even steps to toX on the same row, then
// releases there. Each message is pumped on its own, so the header sees the press before the first
// move.
void AfxDriver::dragHeader(HWND list, int item, int toX) {
    const HWND header = listHeader(list);
    POINT at{};
    if (header == nullptr || !headerItemPoint(header, item, &at)) {
        fail("no header item " + std::to_string(item) + " to drag in " + name(list));
        return;
    }
    PostMessage(header, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
    pump();
    // The pointer moves in steps, as a hand does; each move goes to the window that
    // holds the mouse, if one does.
    const int steps = 4;
    // With at.x 10 and toX 90, the moves land at x = 30, 50, 70 and 90.
    for (int i = 1; i <= steps; ++i) {
        const int x = at.x + (toX - at.x) * i / steps;
        // Capture is checked again at each step because the header may take or release it while
        // handling the press or an earlier move.
        const HWND target = GetCapture() != nullptr ? GetCapture() : header;
        PostMessage(target, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, at.y));
        pump();
    }
    // The release goes to the window that holds capture, at toX, so a drag the header captured
    // ends where it is handled.
    const HWND target = GetCapture() != nullptr ? GetCapture() : header;
    PostMessage(target, WM_LBUTTONUP, 0, MAKELPARAM(toX, at.y));
    pump();
}

// The text the control shows, as getText reads it.
std::string AfxDriver::text(HWND control) const { return getText(control); }

// The check state kept in the window's record; a closed window reads as 0.
int AfxDriver::check(HWND control) const {
    WndRec *r = rec(control);
    return r != nullptr ? r->check : 0;
}

// isEnabledDeep is used rather than the control's own flag alone.
bool AfxDriver::enabled(HWND control) const { return isEnabledDeep(control); }

// A combo box gives its items, a list box its lines, and a list control the text of column 0 in
// each row. Other kinds, or a closed window, give an empty list.
std::vector<std::string> AfxDriver::items(HWND control) const {
    std::vector<std::string> out;
    WndRec *r = rec(control);
    if (r == nullptr) return out;
    switch (r->kind) {
    case WndKind::ComboBox: return comboItems(control);
    case WndKind::ListBox:
        if (auto *l = qobject_cast<QListWidget *>(r->widget))
            for (int i = 0; i < l->count(); ++i)
                out.push_back(l->item(i)->text().toLatin1().toStdString());
        return out;
    case WndKind::ListCtrl:
        for (int i = 0; i < listRowCount(control); ++i)
            out.push_back(listCell(control, i, 0));
        return out;
    default: return out;
    }
}

// Selected indices in ascending order: a combo box gives its current index if it has one, a list
// box every selected line, and a list control what listSelection reports. Other kinds give an
// empty list.
std::vector<int> AfxDriver::selection(HWND control) const {
    std::vector<int> out;
    WndRec *r = rec(control);
    if (r == nullptr) return out;
    switch (r->kind) {
    case WndKind::ComboBox:
        if (auto *c = qobject_cast<QComboBox *>(r->widget); c != nullptr && c->currentIndex() >= 0)
            out.push_back(c->currentIndex());
        return out;
    case WndKind::ListBox:
        if (auto *l = qobject_cast<QListWidget *>(r->widget))
            for (int i = 0; i < l->count(); ++i)
                if (l->item(i)->isSelected()) out.push_back(i);
        return out;
    case WndKind::ListCtrl: return listSelection(control);
    default: return out;
    }
}

std::string AfxDriver::cell(HWND list, int row, int column) const { return listCell(list, row, column); }
