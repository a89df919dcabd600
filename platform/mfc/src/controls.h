// What the sources of the combo box, the report list, the header, the statics and the
// scroll bars share with the window map and the driver.
#pragma once

#include <QImage>
#include <QWidget>

#include <string>
#include <vector>

#include "internal.h"
#include "mfc/afxext.h"

namespace afx {

// Messages the driver posts for the user's actions that have no single mouse or key
// message of their own: they go through the queue like the rest of the input, so a
// disabled control or a modal loop treats them as it treats a click.
enum : UINT {
    WM_AFX_PICK = 0xBB01,   // a combo box item chosen from the open list (wParam: index)
    WM_AFX_SCROLL = 0xBB02, // a scroll bar request (wParam: code, lParam: thumb position)
    WM_AFX_FOCUS = 0xBB03,  // the user puts the focus into the control
};

// Set while the user's input is handled: focus moves made by code tell a combo box's
// parent nothing, the user's do.
extern int g_userInput;
bool isUserInput(UINT msg);
struct UserInputScope {
    explicit UserInputScope(UINT msg) : on(isUserInput(msg)) { g_userInput += on ? 1 : 0; }
    ~UserInputScope() { g_userInput -= on ? 1 : 0; }
    UserInputScope(const UserInputScope &) = delete;
    UserInputScope &operator=(const UserInputScope &) = delete;
    const bool on;
};

// Makes the widget of a combo box of this style.
QWidget *makeComboWidget(DWORD style, QWidget *parent);
// Gives a new report list its rows and its header (child 0).
void attachListHeader(HWND list);

// The default handling of the controls of these sources; false leaves the message to
// the layer's common handling.
bool comboProc(WndRec *r, UINT msg, WPARAM wp, LPARAM lp, LRESULT *result);
bool listProc(WndRec *r, UINT msg, WPARAM wp, LPARAM lp, LRESULT *result);
bool headerProc(WndRec *r, UINT msg, WPARAM wp, LPARAM lp, LRESULT *result);
bool controlProc(WndRec *r, UINT msg, WPARAM wp, LPARAM lp, LRESULT *result);

// Tells an edit's parent of its new text (EN_UPDATE, then EN_CHANGE).
void editChanged(HWND edit);

// Shows the image a template's image static names ("#<number>"), if there is one.
void loadStaticImage(HWND h);

// Shows a button's check state (a three-state box its grey state too).
void showCheck(WndRec *r);

// Sends a WM_NOTIFY from a control to its parent.
LRESULT notifyParentBy(HWND control, NMHDR *header);

// Combo boxes: their texts, selection and items for the driver and the window map.
void comboSetText(WndRec *r, const char *text);
std::vector<std::string> comboItems(HWND h);
// Report lists: their rows for the driver.
int listRowCount(HWND h);
std::string listCell(HWND h, int row, int column);
std::vector<int> listSelection(HWND h);
// The point of a row (its first column) or of a header item, in the control's client
// coordinates; false when there is none.
bool listRowPoint(HWND list, int row, POINT *at);
bool headerItemPoint(HWND header, int item, POINT *at);
HWND listHeader(HWND list);

} // namespace afx
