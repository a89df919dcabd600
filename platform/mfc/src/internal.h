// State shared by the layer's sources: the window map, the queue and the Qt side.
#pragma once

#include <QFont>
#include <QImage>
#include <QRegion>
#include <QWidget>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mfc/afxdriver.h"
#include "mfc/afxwin.h"

struct ACCEL;

enum class WndKind { Window, Dialog, Button, Edit, Static, ListBox, ComboBox, ScrollBar, ListCtrl, Header, StatusBar, ToolBar };

struct WndRec {
    HWND h = nullptr;
    QWidget *widget = nullptr;
    CWnd *obj = nullptr;
    bool ownsObj = false; // a temporary object made by FromHandle
    bool ownsWidget = true; // false for a part of another window's widget
    HWND parent = nullptr;
    std::vector<HWND> children; // in creation order (the dialog's tab and group order)
    WndKind kind = WndKind::Window;
    int id = 0;
    DWORD style = 0;
    bool enabled = true;
    bool topLevel = false;
    // A button the left mouse button went down on and has not come up from yet; a
    // toolbar's item the press went down on (-1: none).
    bool pressed = false;
    int pressedItem = -1;
    bool defaultButton = false;
    int check = 0;
    int limit = 0; // edit: 0 = the default limit
    int textWidthLimit = 0;
    std::vector<int> tabStops;
    CFont *font = nullptr;
    QImage backing;
    std::vector<AfxDrawOp> drawLog;
    bool invalid = false;
    QRegion invalidArea; // what the next paint context draws into (client coordinates)
    bool redraw = true;
    std::string text; // text of windows whose widget does not hold one
    UINT templateId = 0;
    // The widget that carries the window's frame when it is not the window's own (an
    // MDI child's subwindow): window rectangles, moves and show states act on it.
    QWidget *outer = nullptr;
    // A dialog's base units: the average character width and the height of its font,
    // which its dialog units are counted in (4 to a character across, 8 down).
    int baseX = 0, baseY = 0;
};

namespace afx {

void ensureApp();
WndRec *rec(HWND h);
HWND newHandle(WndRec *r);
// Makes the record and widget of a window of this kind.
HWND createWindow(WndKind kind, HWND parent, int id, DWORD style, const char *text, const QRect &rect);
// Makes the record of a widget made elsewhere (its input goes through the queue too).
HWND adoptWidget(WndKind kind, HWND parent, int id, DWORD style, QWidget *widget, bool ownsWidget);
void destroyWindow(HWND h);
void setText(HWND h, const char *text, bool notify);
std::string getText(HWND h);
void bindObject(HWND h, CWnd *obj);
bool isEnabledDeep(HWND h);
// The top-level window a window belongs to (itself when it is one).
HWND topLevelOf(HWND h);
// Disables, for as long as it lives, the top-level window of the owner of a modal
// dialog or message box, so that nothing else in that window takes input meanwhile.
// It enables the window again only when it was enabled before and is still there.
class ModalOwner {
public:
    explicit ModalOwner(HWND owner);
    ~ModalOwner();
    ModalOwner(const ModalOwner &) = delete;
    ModalOwner &operator=(const ModalOwner &) = delete;

private:
    HWND disabled_ = nullptr;
};
// Shows the window's enabled state: a control is drawn disabled; a window that holds
// controls keeps its look and only its input stops.
void showEnabled(WndRec *r);
// Sends a control notification to the control's parent.
void notifyParent(HWND control, UINT code);
QImage &backing(WndRec *r);
// Shows what was drawn into the window: at the toolkit's next paint, or now.
void showPainted(WndRec *r, bool now);
void repaintNow(WndRec *r);
// What BeginPaint does: nothing of the window waits to be painted any more, so that
// what its painting invalidates before it starts is painted with it, not again.
void validateWindow(HWND h);
// Top-level windows in the order they became active.
std::vector<HWND> &activeOrder();
void activate(HWND h);
// The modal loops now running, innermost last.
std::vector<CDialog *> &modalStack();
void postTimer(HWND h, UINT_PTR id);
void timerGone(HWND h);
std::string describeWindows();
// Runs one queued message through the innermost modal loop's filter; false when none.
bool pumpOne();
extern int g_bypassInput;
// The toolbar's item under the point (client coordinates), or -1.
int toolbarItemAt(HWND bar, LPARAM at);
// A click on the toolbar's item: its command goes to the toolbar's parent.
void toolbarClick(HWND bar, int item);
// The message map entry of a message (of a command: its code and id), or null.
const AFX_MSGMAP_ENTRY *findEntry(const AFX_MSGMAP *map, UINT msg, UINT code, UINT id, bool command);
// An accelerator table of a library's resources (it lives as long as the program).
void *resourceAccelerators(const ACCEL *keys, int count);
void freeResourceAccelerators(void *table);
// Keeps the state of the modifier keys as their messages are taken from the queue.
void noteKey(const MSG &msg);
// Lets go of the modifier keys that the toolkit says are not held with a key that comes
// in: their release went elsewhere (to a menu the keyboard opened).
void forgetReleasedModifiers(Qt::KeyboardModifiers held);
inline QWidget *outerOf(WndRec *r) { return r->outer != nullptr ? r->outer : r->widget; }

// Drawing. The one way from a LOGFONT to a toolkit font: heights are multiplied by
// `scale` (the vertical scale of a mapped context); a negative height is the em, a
// positive one the cell (ascent + descent), 0 the default size.
constexpr int kDefaultFontPixels = 13;
QFont fontOf(const LOGFONT &lf, double scale = 1.0);
// Ends every context's painter on the window's retained image (before it is replaced
// or goes away).
void releasePainters(WndRec *r);
// Ends every context's painter on a bitmap's image (before it is replaced or goes away).
void releaseBitmapPainters(const QImage *img);
// Limits a context to the area its window's paint covers, as a paint context is.
void setPaintArea(CDC *dc, const QRegion &area);
// Top-level windows, oldest first.
std::vector<HWND> topLevelWindows();
// The program's path with ".hlp" for its extension (the default help file).
const char *defaultHelpFile();

// Dialog units to pixels at the one fixed factor of the layer, for what lies in no dialog.
inline int duX(int x) { return x * 3 / 2; }
inline int duY(int y) { return y * 13 / 8; }
// The base units of a font: its average width over the letters and its height.
QSize baseUnits(const QFont &font);
// Dialog units of the dialog that holds the window (itself or the nearest dialog above
// it) to pixels; the fixed factor above outside of dialogs.
int dialogX(HWND h, int x);
int dialogY(HWND h, int y);
// The height of a list's row of text in the font: the line with the ink of its lowest
// glyph (an underscore hangs below the descent in some fonts) and a pixel of room above
// and below, so that neither the selection's fill nor the next row covers it.
int textRowHeight(const QFont &font);

} // namespace afx

struct AfxWndAccess {
    static BOOL buildDialog(CDialog &d, CWnd *parent) { return d.build(parent); }
    static void setEnded(CDialog &d, int result) {
        d.ended_ = true;
        d.result_ = result;
    }
    static bool ended(const CDialog &d) { return d.ended_; }
    static const AFX_MSGMAP *mapOf(const CWnd *w) { return w->GetMessageMap(); }
};
