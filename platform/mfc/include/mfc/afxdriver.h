// The test driver of the window layer: while one exists, modal dialogs run the script
// given for their template, message boxes and file dialogs take the next scripted
// answer, timers run on a stepped clock, and anything unscripted is reported as a
// failure naming the open windows (and then cancelled, so a test never hangs).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "mfc/afxwin.h"

struct AfxDrawOp {
    enum Kind { Line, Rectangle, Ellipse, Fill, Text, Blt, Polygon, FocusRect };
    Kind kind;
    RECT rect;      // device coordinates of the window
    COLORREF pen;   // line colour
    COLORREF brush; // fill colour
    COLORREF text;  // text colour
    std::string str;
};

// What was drawn into a window since it was made (or since the log was cleared) while
// a driver existed: without one nothing is recorded.
AFX_API const std::vector<AfxDrawOp> &AfxDrawLog(HWND wnd);
AFX_API void AfxClearDrawLog(HWND wnd);
// A pixel of the window's retained image (0xAARRGGBB; 0 where nothing was drawn).
AFX_API uint32_t AfxPixel(HWND wnd, int x, int y);
// A short description of every open top-level window.
AFX_API std::string AfxOpenWindows();

class AFX_API AfxDriver {
public:
    AfxDriver();
    ~AfxDriver();
    AfxDriver(const AfxDriver &) = delete;
    AfxDriver &operator=(const AfxDriver &) = delete;

    static AfxDriver *current();

    // The next modal dialog of this template runs the script once it is open.
    void onDialog(UINT templateId, std::function<void(CDialog &)> script);
    // The next message box answers this (IDOK, IDYES, ...).
    void answerBox(int answer);
    // The next message box runs the script while it is open (the windows under it as
    // they are then) and answers what the script returns.
    void answerBox(std::function<int()> script);
    // The next file dialog chooses this path, or is cancelled with this error code.
    void chooseFile(const std::string &path);
    void cancelFile(DWORD error = 0);

    struct Box {
        HWND owner;
        std::string text;
        std::string caption;
        UINT type;
    };
    struct FileCall {
        bool save;
        HWND owner;
        std::string initialDir, title, defExt, filter;
        DWORD flags;
        DWORD maxFile;
        DWORD filterIndex;
        // The name in the file buffer as the dialog opened: the name it offers.
        std::string file;
        // The filter lines as the dialog shows them, in order.
        std::vector<std::string> shownFilters;
    };
    std::vector<Box> boxes;
    std::vector<FileCall> fileCalls;
    std::vector<std::string> failures;
    // Programs started while the driver runs (recorded, not run).
    std::vector<std::vector<std::string>> programs;
    int beeps = 0;
    // What went to the desktop's opener (recorded, not opened): help pages by path,
    // shell opens by address.
    std::vector<std::string> helpPages;
    std::vector<std::string> shellOpens;
    // Set: what is recorded there goes on to the desktop's opener as well, as without a
    // driver (for a test of the opener itself, with a stand-in for it).
    bool desktopOpens = false;

    // The newest open top-level window made from the template, or with the title;
    // null when there is none.
    HWND findTemplate(UINT templateId) const;
    HWND findTitle(const std::string &title) const;
    // Writes the window's image as "<name>.png" into the build tree's "gallery" folder
    // (name: letters, digits, '_', '-' and '.', not starting with '.'); the path
    // written, or "" after a failure that is also reported.
    std::string render(HWND wnd, const std::string &name);
    // The window as the screen shows it, with its children (0xAARRGGBB pixels, row by row).
    struct Image {
        int width = 0, height = 0;
        std::vector<uint32_t> pixels;
        uint32_t at(int x, int y) const {
            return x >= 0 && y >= 0 && x < width && y < height ? pixels[static_cast<size_t>(y) * width + x] : 0;
        }
    };
    Image shown(HWND wnd);
    // Whether the screen shows the window now: it is visible and the window system has
    // exposed its top-level window. A window shown while nothing lets the toolkit deliver
    // its events (a long operation that pumps only the layer's queue) stays off the
    // screen, however often it paints into the layer. Lets nothing run.
    bool onScreen(HWND wnd) const;

    // User input: posted to the queue as the toolkit would post it, then pumped.
    void click(HWND button);
    void click(CWnd &dialog, int id);
    void type(HWND wnd, const char *text);
    void key(HWND wnd, UINT vk);
    // A key with modifiers held (FCONTROL, FSHIFT, FALT), as the keyboard sends them.
    void key(HWND wnd, UINT vk, BYTE modifiers);
    // A left click of the pointer at the middle of the window, given to the toolkit as
    // the window system gives it: to whatever lies under that point of its top-level
    // window, through the layer's input handling (a capture included).
    void mouseClick(HWND wnd);

    // Frames and bars: a menu choice through the bar by the items' texts or by command
    // (the popups open first; a greyed item does nothing; true when a command ran),
    // toolbar clicks and hovers (0: the mouse leaves), a drag of a window's border, and
    // what the bars and menus show.
    bool chooseMenu(HWND frame, const std::vector<std::string> &path);
    bool chooseMenu(HWND frame, UINT id);
    void clickTool(HWND bar, UINT id);
    void hoverTool(HWND bar, UINT id);
    void resize(HWND wnd, int cx, int cy);
    // Drags a toolbar by its gripper to a point of its frame's client area.
    void dragBar(HWND bar, POINT frameClientPoint);
    std::string toolTip(HWND bar);
    std::string paneText(HWND bar, int index);
    COLORREF paneColor(HWND bar, int index);
    RECT paneRect(HWND bar, int index);
    UINT menuState(HWND frame, UINT id);
    std::vector<std::string> menuItems(HWND frame, const std::vector<std::string> &path);
    void clickLine(HWND list, int index);
    void doubleClickLine(HWND list, int index);
    void close(HWND wnd);

    // Controls: a pick from a combo box's open list; a scroll request (SB_ codes; the
    // position for the thumb's) on a scroll bar or a window that scrolls; the focus
    // put into a control; clicks on report rows (with MK_CONTROL or MK_SHIFT to add
    // to the selection); clicks on header items and drags of them to a point of the
    // header (x in its client coordinates), through the list's header.
    void pick(HWND combo, int index);
    void scroll(HWND wnd, UINT code, int pos = 0);
    void focus(HWND control);
    void clickRow(HWND list, int row, UINT keys = 0);
    void doubleClickRow(HWND list, int row);
    void clickHeader(HWND list, int item);
    void dragHeader(HWND list, int item, int toX);

    // What a control shows: its text, check state, enabled state, items (lines of a
    // list box or combo box, first cells of report rows), selected lines or rows, and
    // the text of a report cell.
    std::string text(HWND control) const;
    int check(HWND control) const;
    bool enabled(HWND control) const;
    std::vector<std::string> items(HWND control) const;
    std::vector<int> selection(HWND control) const;
    std::string cell(HWND list, int row, int column) const;
    // The size in pixels of the image a static shows; 0 x 0 when it shows none.
    SIZE imageSize(HWND control) const;
    // Dispatches what is queued as the innermost modal loop would.
    void pump();
    // Lets the toolkit deliver what others sent the program (a bus call) for up to the
    // time given, then dispatches what that queued.
    void pumpToolkit(unsigned milliseconds);

    // Timers: the stepped clock. `onAdvance` lets a test step its other clocks (the
    // utility library's) in the same step, before the ticks are delivered.
    void advance(unsigned milliseconds);
    std::function<void(unsigned)> onAdvance;
    void refuseTimers(bool refuse);
    size_t activeTimers() const;

    // Internal: called by the layer.
    void fail(const std::string &what);
    bool runScript(CDialog &dialog);
    bool nextBox(int *answer);
    bool nextFile(std::string *path, DWORD *error);

private:
    struct Impl;
    Impl *impl_;
};
