// The window layer: the application object, windows, dialogs, controls, drawing,
// timers and boxes of the desktop libraries, under the names their code uses, on Qt 6
// Widgets. Each window object owns a Qt widget through the window map; a window handle
// is a number into that map (never an address), so a stale handle is recognised.
#pragma once

#include <stdarg.h>

#include <string>
#include <vector>

#include "mfc/wintypes.h"

class CWnd;
class CDC;
class CDialog;
class CFont;
class CScrollBar;
class CMenu;
class CFrameWnd;

// ---------------------------------------------------------------------------------
// Text

class AFX_API CString {
public:
    CString() = default;
    CString(const char *text) : s_(text != nullptr ? text : "") {}
    CString(const std::string &text) : s_(text) {}
    operator LPCTSTR() const { return s_.c_str(); }
    int GetLength() const { return static_cast<int>(s_.size()); }
    bool IsEmpty() const { return s_.empty(); }
    void Empty() { s_.clear(); }
    char GetAt(int i) const { return s_.at(static_cast<size_t>(i)); }
    CString Left(int n) const { return CString(s_.substr(0, n < 0 ? 0 : static_cast<size_t>(n))); }
    CString Mid(int first) const;
    int Find(char c) const;
    void Format(const char *format, ...) __attribute__((format(printf, 2, 3)));
    CString &operator=(const char *text) {
        s_ = text != nullptr ? text : "";
        return *this;
    }
    CString &operator+=(const char *text) {
        s_ += text != nullptr ? text : "";
        return *this;
    }
    CString &operator+=(char c) {
        s_ += c;
        return *this;
    }
    friend CString operator+(const CString &a, const char *b) {
        CString r(a);
        r += b;
        return r;
    }
    bool operator==(const char *text) const { return text != nullptr && s_ == text; }
    const std::string &str() const { return s_; }

private:
    std::string s_;
};

class CPoint : public POINT {
public:
    CPoint() : POINT{0, 0} {}
    CPoint(int px, int py) : POINT{px, py} {}
};
class CSize : public SIZE {
public:
    CSize() : SIZE{0, 0} {}
    CSize(int w, int h) : SIZE{w, h} {}
    bool operator==(const SIZE &other) const { return cx == other.cx && cy == other.cy; }
};
class CRect : public RECT {
public:
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
    CRect(const RECT &r) : RECT(r) {}
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    operator LPRECT() { return this; }
    operator const RECT *() const { return this; }
};

// ---------------------------------------------------------------------------------
// Message maps: each class lists its handlers; dispatch walks the list of the class,
// then of each base class.

typedef LRESULT (*AFX_PMSG)(CWnd *self, WPARAM wParam, LPARAM lParam);

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;
    UINT nCode;
    UINT nID;
    UINT nLastID;
    AFX_PMSG pfn;
};
struct AFX_MSGMAP {
    const AFX_MSGMAP *(*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY *lpEntries;
};

#define DECLARE_MESSAGE_MAP()                                                                                  \
protected:                                                                                                     \
    static const AFX_MSGMAP *GetThisMessageMap();                                                              \
    const AFX_MSGMAP *GetMessageMap() const override;                                                          \
                                                                                                               \
private:

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                                 \
    const AFX_MSGMAP *theClass::GetMessageMap() const { return GetThisMessageMap(); }                          \
    const AFX_MSGMAP *theClass::GetThisMessageMap() {                                                          \
        using ThisClass [[maybe_unused]] = theClass;                                                           \
        using TheBaseClass = baseClass;                                                                        \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {

#define END_MESSAGE_MAP()                                                                                      \
    {0, 0, 0, 0, nullptr}                                                                                      \
    }                                                                                                          \
    ;                                                                                                          \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]};              \
    return &messageMap;                                                                                        \
    }

#define AFX_ENTRY(msg, code, id, last, body)                                                                   \
    {(msg), (code), static_cast<UINT>(id), static_cast<UINT>(last),                                            \
     [](CWnd *afxSelf, [[maybe_unused]] WPARAM wParam, [[maybe_unused]] LPARAM lParam) -> LRESULT {           \
         [[maybe_unused]] ThisClass *self = static_cast<ThisClass *>(afxSelf);                                 \
         body                                                                                                  \
     }},

#define ON_COMMAND(id, fn) AFX_ENTRY(WM_COMMAND, 0, id, id, self->fn(); return 0;)
#define ON_COMMAND_RANGE(first, last, fn) AFX_ENTRY(WM_COMMAND, 0, first, last, self->fn(LOWORD(wParam)); return 0;)
#define ON_CONTROL(code, id, fn) AFX_ENTRY(WM_COMMAND, code, id, id, self->fn(); return 0;)
#define ON_BN_CLICKED(id, fn) ON_CONTROL(BN_CLICKED, id, fn)
#define ON_BN_DOUBLECLICKED(id, fn) ON_CONTROL(BN_DOUBLECLICKED, id, fn)
#define ON_EN_CHANGE(id, fn) ON_CONTROL(EN_CHANGE, id, fn)
#define ON_EN_SETFOCUS(id, fn) ON_CONTROL(EN_SETFOCUS, id, fn)
#define ON_EN_KILLFOCUS(id, fn) ON_CONTROL(EN_KILLFOCUS, id, fn)
#define ON_EN_MAXTEXT(id, fn) ON_CONTROL(EN_MAXTEXT, id, fn)
#define ON_LBN_SELCHANGE(id, fn) ON_CONTROL(LBN_SELCHANGE, id, fn)
#define ON_LBN_DBLCLK(id, fn) ON_CONTROL(LBN_DBLCLK, id, fn)
#define ON_LBN_SETFOCUS(id, fn) ON_CONTROL(LBN_SETFOCUS, id, fn)
#define ON_LBN_KILLFOCUS(id, fn) ON_CONTROL(LBN_KILLFOCUS, id, fn)
#define ON_CBN_SELCHANGE(id, fn) ON_CONTROL(CBN_SELCHANGE, id, fn)
#define ON_STN_CLICKED(id, fn) ON_CONTROL(STN_CLICKED, id, fn)
#define ON_CBN_EDITCHANGE(id, fn) ON_CONTROL(CBN_EDITCHANGE, id, fn)
#define ON_CBN_EDITUPDATE(id, fn) ON_CONTROL(CBN_EDITUPDATE, id, fn)
#define ON_CBN_SETFOCUS(id, fn) ON_CONTROL(CBN_SETFOCUS, id, fn)
#define ON_CBN_KILLFOCUS(id, fn) ON_CONTROL(CBN_KILLFOCUS, id, fn)
#define ON_CBN_DROPDOWN(id, fn) ON_CONTROL(CBN_DROPDOWN, id, fn)
#define ON_CBN_CLOSEUP(id, fn) ON_CONTROL(CBN_CLOSEUP, id, fn)
#define ON_CBN_SELENDOK(id, fn) ON_CONTROL(CBN_SELENDOK, id, fn)
#define ON_CBN_DBLCLK(id, fn) ON_CONTROL(CBN_DBLCLK, id, fn)
#define ON_EN_UPDATE(id, fn) ON_CONTROL(EN_UPDATE, id, fn)
// One handler for a notification of a run of controls; it hears which one sent it.
#define ON_CONTROL_RANGE(code, first, last, fn)                                                                \
    AFX_ENTRY(WM_COMMAND, code, first, last, self->fn(static_cast<UINT>(LOWORD(wParam))); return 0;)
// Notifications that come as WM_NOTIFY: the handler takes the notification's header
// and the result slot.
#define ON_NOTIFY(code, id, fn)                                                                                \
    AFX_ENTRY(WM_NOTIFY, static_cast<UINT>(code), id, id, LRESULT afxResult = 0;                               \
              self->fn(reinterpret_cast<NMHDR *>(lParam), &afxResult); return afxResult;)
#define ON_NOTIFY_REFLECT(code, fn)                                                                            \
    AFX_ENTRY(static_cast<UINT>(WM_NOTIFY) + WM_REFLECT_BASE, static_cast<UINT>(code), 0, 0, LRESULT afxResult = 0;               \
              self->fn(reinterpret_cast<NMHDR *>(lParam), &afxResult); return afxResult;)
#define ON_CONTROL_REFLECT(code, fn) AFX_ENTRY(WM_COMMAND + WM_REFLECT_BASE, code, 0, 0, self->fn(); return 1;)
#define ON_MESSAGE(msg, fn) AFX_ENTRY(msg, 0, 0, 0, return self->fn(wParam, lParam);)
#define ON_WM_TIMER() AFX_ENTRY(WM_TIMER, 0, 0, 0, self->OnTimer(static_cast<UINT_PTR>(wParam)); return 0;)
#define ON_WM_PAINT() AFX_ENTRY(WM_PAINT, 0, 0, 0, self->OnPaint(); return 0;)
#define ON_WM_CLOSE() AFX_ENTRY(WM_CLOSE, 0, 0, 0, self->OnClose(); return 0;)
#define ON_WM_DESTROY() AFX_ENTRY(WM_DESTROY, 0, 0, 0, self->OnDestroy(); return 0;)
#define ON_WM_SIZE()                                                                                           \
    AFX_ENTRY(WM_SIZE, 0, 0, 0, self->OnSize(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam)); return 0;)
#define ON_WM_KEYDOWN()                                                                                        \
    AFX_ENTRY(WM_KEYDOWN, 0, 0, 0,                                                                             \
              self->OnKeyDown(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam)); return 0;)
#define ON_WM_CHAR()                                                                                           \
    AFX_ENTRY(WM_CHAR, 0, 0, 0, self->OnChar(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam)); return 0;)
#define ON_WM_SETFOCUS()                                                                                       \
    AFX_ENTRY(WM_SETFOCUS, 0, 0, 0, self->OnSetFocus(CWnd::FromHandle(reinterpret_cast<HWND>(wParam))); return 0;)
#define ON_WM_KILLFOCUS()                                                                                      \
    AFX_ENTRY(WM_KILLFOCUS, 0, 0, 0, self->OnKillFocus(CWnd::FromHandle(reinterpret_cast<HWND>(wParam))); return 0;)
#define AFX_MOUSE_ENTRY(msg, fn)                                                                               \
    AFX_ENTRY(msg, 0, 0, 0,                                                                                    \
              self->fn(static_cast<UINT>(wParam), CPoint(static_cast<int16_t>(LOWORD(lParam)),                 \
                                                         static_cast<int16_t>(HIWORD(lParam))));               \
              return 0;)
#define ON_WM_LBUTTONDOWN() AFX_MOUSE_ENTRY(WM_LBUTTONDOWN, OnLButtonDown)
#define ON_WM_LBUTTONUP() AFX_MOUSE_ENTRY(WM_LBUTTONUP, OnLButtonUp)
#define ON_WM_LBUTTONDBLCLK() AFX_MOUSE_ENTRY(WM_LBUTTONDBLCLK, OnLButtonDblClk)
#define ON_WM_RBUTTONDOWN() AFX_MOUSE_ENTRY(WM_RBUTTONDOWN, OnRButtonDown)
#define ON_WM_MOUSEMOVE() AFX_MOUSE_ENTRY(WM_MOUSEMOVE, OnMouseMove)
#define AFX_SCROLL_ENTRY(msg, fn)                                                                              \
    AFX_ENTRY(msg, 0, 0, 0,                                                                                    \
              self->fn(LOWORD(wParam), HIWORD(wParam),                                                         \
                       reinterpret_cast<CScrollBar *>(CWnd::FromHandle(reinterpret_cast<HWND>(lParam))));      \
              return 0;)
#define ON_WM_HSCROLL() AFX_SCROLL_ENTRY(WM_HSCROLL, OnHScroll)
#define ON_WM_VSCROLL() AFX_SCROLL_ENTRY(WM_VSCROLL, OnVScroll)
#define ON_WM_INITMENUPOPUP()                                                                                  \
    AFX_ENTRY(WM_INITMENUPOPUP, 0, 0, 0,                                                                       \
              self->OnInitMenuPopup(reinterpret_cast<CMenu *>(wParam), LOWORD(lParam), HIWORD(lParam) != 0);   \
              return 0;)
#define AFX_CTLCOLOR_ENTRY(msg, kind)                                                                          \
    AFX_ENTRY(msg, 0, 0, 0,                                                                                    \
              return reinterpret_cast<LRESULT>(self->OnCtlColor(reinterpret_cast<CDC *>(wParam),               \
                                                                CWnd::FromHandle(reinterpret_cast<HWND>(lParam)), \
                                                                kind));)
#define ON_WM_CTLCOLOR()                                                                                       \
    AFX_CTLCOLOR_ENTRY(WM_CTLCOLORSTATIC, CTLCOLOR_STATIC)                                                     \
    AFX_CTLCOLOR_ENTRY(WM_CTLCOLOREDIT, CTLCOLOR_EDIT)                                                         \
    AFX_CTLCOLOR_ENTRY(WM_CTLCOLORLISTBOX, CTLCOLOR_LISTBOX)                                                   \
    AFX_CTLCOLOR_ENTRY(WM_CTLCOLORBTN, CTLCOLOR_BTN)                                                           \
    AFX_CTLCOLOR_ENTRY(WM_CTLCOLORDLG, CTLCOLOR_DLG)

// A control that chooses its own colours: its CtlColor(dc, kind) is asked before the
// parent's OnCtlColor; a null brush leaves the choice to the parent.
#define ON_WM_CTLCOLOR_REFLECT()                                                                               \
    AFX_ENTRY(WM_CTLCOLOR + WM_REFLECT_BASE, 0, 0, 0,                                                          \
              return reinterpret_cast<LRESULT>(self->CtlColor(reinterpret_cast<CDC *>(wParam),                 \
                                                              static_cast<UINT>(lParam)));)

enum : UINT { CTLCOLOR_EDIT = 1, CTLCOLOR_LISTBOX = 2, CTLCOLOR_BTN = 3, CTLCOLOR_DLG = 4, CTLCOLOR_STATIC = 6 };

// ---------------------------------------------------------------------------------
// Drawing objects

class AFX_API CGdiObject {
public:
    virtual ~CGdiObject();
    // Stock objects are never deleted: the call only detaches this object from them.
    BOOL DeleteObject();
    HGDIOBJ GetSafeHandle() const { return m_hObject; }
    // Makes this object a copy of a stock pen, brush or font (by the object's kind).
    BOOL CreateStockObject(int index);
    HGDIOBJ m_hObject = nullptr;
};

class AFX_API CPen : public CGdiObject {
public:
    CPen() = default;
    CPen(int style, int width, COLORREF color) { CreatePen(style, width, color); }
    BOOL CreatePen(int style, int width, COLORREF color);
    int style = PS_SOLID;
    int width = 1; // logical units; 0 is one pixel whatever the mapping
    COLORREF color = 0;
};

class AFX_API CBrush : public CGdiObject {
public:
    CBrush() = default;
    explicit CBrush(COLORREF color) { CreateSolidBrush(color); }
    CBrush(int hatch, COLORREF color) { CreateHatchBrush(hatch, color); }
    BOOL CreateSolidBrush(COLORREF color);
    BOOL CreateHatchBrush(int hatch, COLORREF color);
    int style = BS_SOLID;
    int hatch = 0;
    COLORREF color = RGB(255, 255, 255);
};
typedef CBrush *HBRUSH;

class AFX_API CFont : public CGdiObject {
public:
    BOOL CreateFontIndirect(const LOGFONT *font);
    BOOL CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic,
                    BYTE underline, BYTE strikeOut, BYTE charSet, BYTE outPrecision, BYTE clipPrecision,
                    BYTE quality, BYTE pitchAndFamily, LPCTSTR face);
    // Size in tenths of a point, as the dialog templates give it.
    BOOL CreatePointFont(int pointSize10, LPCTSTR face, CDC *dc = nullptr);
    int GetLogFont(LOGFONT *font) const;
    LOGFONT lf{};
    // A device font (the stock fixed font): its height is in pixels under any mapping.
    bool deviceUnits = false;
};

class AFX_API CBitmap : public CGdiObject {
public:
    ~CBitmap() override;
    BOOL CreateCompatibleBitmap(CDC *dc, int width, int height);
    // A copy of the program's image of this number (resources).
    BOOL LoadBitmap(UINT id);
    // Its size and depth (32 bits a pixel); 0 for a bitmap never created.
    int GetBitmap(BITMAP *info) const;
    // Writes the pixels as a PNG file (the form the program's images are kept in);
    // FALSE for a bitmap never created or a file that cannot be written.
    BOOL SaveAsPng(LPCTSTR path);
    static CBitmap *FromHandle(HBITMAP bitmap) { return static_cast<CBitmap *>(bitmap); }
    void *image = nullptr; // the pixels (a QImage)
    CDC *selectedIn = nullptr; // the memory context drawing into it, if any
};

// Regions: rectangles in device coordinates, for clipping.
class AFX_API CRgn : public CGdiObject {
public:
    BOOL CreateRectRgn(int left, int top, int right, int bottom);
    BOOL CreateRectRgnIndirect(const RECT *rect) {
        return rect != nullptr && CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
    }
    RECT rect{0, 0, 0, 0};
};

AFX_API HGDIOBJ GetStockObject(int index);
// a x b / c rounded half away from zero, in 64 bits; -1 when c is 0 or the result
// does not fit.
AFX_API int MulDiv(int a, int b, int c);

// ---------------------------------------------------------------------------------
// Device contexts: a painter on the window's retained image (or a bitmap). Lines
// follow the pixel rules of the desktop's drawing (the last pixel of a line is left
// out; shapes cover [left, right) x [top, bottom)); while a test driver exists every
// operation is also recorded for the window.

struct AfxDcState;

class AFX_API CDC {
public:
    CDC();
    virtual ~CDC();
    CDC(const CDC &) = delete;
    CDC &operator=(const CDC &) = delete;

    HDC GetSafeHdc() const { return m_hDC; }
    static CDC *FromHandle(HDC dc) { return static_cast<CDC *>(dc); }
    BOOL CreateCompatibleDC(CDC *dc);
    BOOL DeleteDC();

    CPen *SelectObject(CPen *pen);
    CBrush *SelectObject(CBrush *brush);
    CFont *SelectObject(CFont *font);
    CBitmap *SelectObject(CBitmap *bitmap);
    // A pen, brush or font by its base (stock objects); anything else gives null.
    CGdiObject *SelectObject(CGdiObject *object);
    CGdiObject *SelectStockObject(int index);

    int SetMapMode(int mode);
    int GetMapMode() const;
    CSize SetWindowExt(int cx, int cy);
    CSize SetViewportExt(int cx, int cy);
    CPoint SetWindowOrg(int x, int y);
    CPoint SetViewportOrg(int x, int y);
    void LPtoDP(POINT *points, int count = 1) const;
    void DPtoLP(POINT *points, int count = 1) const;

    COLORREF SetTextColor(COLORREF color);
    COLORREF SetBkColor(COLORREF color);
    int SetBkMode(int mode);
    COLORREF GetTextColor() const;
    COLORREF GetBkColor() const;
    int GetBkMode() const;

    // Returns the saved state's number (from 1); RestoreDC(-1) restores the last one.
    int SaveDC();
    BOOL RestoreDC(int saved);
    int IntersectClipRect(int left, int top, int right, int bottom);
    int IntersectClipRect(const RECT *rect) { return IntersectClipRect(rect->left, rect->top, rect->right, rect->bottom); }
    // Null removes the clip this context set (a paint context stays inside its area).
    int SelectClipRgn(CRgn *region);
    int GetClipBox(RECT *rect) const;
    // Whether any part of the rectangle lies where this context may draw.
    BOOL RectVisible(const RECT *rect) const;
    int GetDeviceCaps(int index) const;

    CPoint MoveTo(int x, int y);
    BOOL LineTo(int x, int y);
    BOOL Polyline(const POINT *points, int count);
    BOOL Polygon(const POINT *points, int count);
    BOOL Rectangle(int x1, int y1, int x2, int y2);
    BOOL Rectangle(const RECT *rect) { return Rectangle(rect->left, rect->top, rect->right, rect->bottom); }
    BOOL Ellipse(int x1, int y1, int x2, int y2);
    void FillRect(const RECT *rect, CBrush *brush);
    void FillSolidRect(const RECT *rect, COLORREF color);
    void FillSolidRect(int x, int y, int cx, int cy, COLORREF color) {
        const RECT r{x, y, x + cx, y + cy};
        FillSolidRect(&r, color);
    }
    void DrawFocusRect(const RECT *rect);
    BOOL TextOut(int x, int y, LPCTSTR text, int count);
    BOOL TextOut(int x, int y, const CString &text) { return TextOut(x, y, text, text.GetLength()); }
    int DrawText(LPCTSTR text, int count, RECT *rect, UINT format);
    int DrawText(const CString &text, RECT *rect, UINT format) { return DrawText(text, text.GetLength(), rect, format); }
    CSize GetTextExtent(LPCTSTR text, int count) const;
    CSize GetTextExtent(const CString &text) const { return GetTextExtent(text, text.GetLength()); }
    BOOL GetTextMetrics(TEXTMETRIC *metrics) const;
    BOOL BitBlt(int x, int y, int width, int height, CDC *source, int sx, int sy, DWORD rop);
    COLORREF GetPixel(int x, int y) const;

    HDC m_hDC = nullptr;
    AfxDcState *state = nullptr;

protected:
    void attachWindow(HWND wnd);
};

class AFX_API CClientDC : public CDC {
public:
    explicit CClientDC(CWnd *wnd);
    ~CClientDC() override;
};

// Drawing in answer to WM_PAINT: clipped to what was invalidated, which it validates.
class AFX_API CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd *wnd);
    ~CPaintDC() override;

private:
    HWND wnd_;
};

// Text measuring as the Win32 call names it (the utility dialogs measure through it).
AFX_API BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int count, SIZE *size);
AFX_API int GetDeviceCaps(HDC dc, int index);

// ---------------------------------------------------------------------------------
// Windows

// The exception that ends the handling of a message after the user was told why (a
// field refused by data exchange); the message's dispatch takes it, as it does nothing more.
class AFX_API CUserException {};
[[noreturn]] AFX_API void AfxThrowUserException();

class AFX_API CDataExchange {
public:
    BOOL m_bSaveAndValidate;
    CWnd *m_pDlgWnd;
    // The control the exchange is at, for Fail.
    HWND m_hWndLastControl = nullptr;
    HWND PrepareEditCtrl(int id);
    // Puts the focus back on the control the exchange is at (its text selected) and ends
    // the exchange: UpdateData returns FALSE.
    [[noreturn]] void Fail();
};

// Numbers as data exchange reads a field's text: the whole text one number, blanks
// around it allowed. An empty text, anything before or after the number, a minus in an
// unsigned field, a real number in hexadecimal, infinity or NaN, and a value past 64 bits
// are refused.
AFX_API BOOL AfxReadInteger(LPCTSTR text, long long *value);
AFX_API BOOL AfxReadUnsigned(LPCTSTR text, unsigned long long *value);
AFX_API BOOL AfxReadReal(LPCTSTR text, double *value);
enum class AfxNumberKind { Integer, Unsigned, Real };
// The refusal of a field whose text is not a number of its kind: the framework's message
// ("Please enter an integer.", "Please enter a positive integer.", "Please enter a
// number."), the focus back on the control with its text selected, and the end of the
// handling under way (CUserException).
[[noreturn]] AFX_API void AfxRefuseNumber(HWND control, AfxNumberKind kind);

struct CREATESTRUCT {
    HWND hwndParent;
    int cx, cy, x, y;
    DWORD style;
    LPCTSTR lpszName = nullptr;
    LPCTSTR lpszClass = nullptr;
    DWORD dwExStyle = 0;
};
typedef CREATESTRUCT *LPCREATESTRUCT;

class AFX_API CCmdTarget {
public:
    virtual ~CCmdTarget();
};

class AFX_API CWnd : public CCmdTarget {
public:
    CWnd();
    ~CWnd() override;
    CWnd(const CWnd &) = delete;
    CWnd &operator=(const CWnd &) = delete;

    HWND m_hWnd = nullptr;
    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return GetSafeHwnd(); }

    // The object of a handle: the one bound to it, else a temporary of the control's
    // class that lives as long as the window.
    static CWnd *FromHandle(HWND wnd);
    static CWnd *FromHandlePermanent(HWND wnd);
    static CWnd *GetFocus();
    static CWnd *GetActiveWindow();

    // A plain child or top-level window. Dialogs and controls add their own forms beside
    // this one (using CWnd::Create), so a call through the derived class still finds it.
    virtual BOOL Create(LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT &rect, CWnd *parent,
                        UINT id);
    virtual BOOL DestroyWindow();
    BOOL SubclassWindow(HWND wnd);
    BOOL SubclassDlgItem(UINT id, CWnd *parent);
    HWND UnsubclassWindow();
    HWND Detach();

    BOOL ShowWindow(int command);
    void UpdateWindow();
    void Invalidate(BOOL erase = TRUE);
    void InvalidateRect(const RECT *rect, BOOL erase = TRUE);
    void ValidateRect(const RECT *rect);
    // The box around what waits to be painted; FALSE (and an empty box) when nothing does.
    BOOL GetUpdateRect(LPRECT rect, BOOL erase = FALSE);
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL IsWindowVisible() const;
    void SetRedraw(BOOL redraw = TRUE);

    void SetWindowText(LPCTSTR text);
    int GetWindowText(LPTSTR buffer, int size) const;
    void GetWindowText(CString &text) const;
    int GetWindowTextLength() const;

    CWnd *GetDlgItem(int id) const;
    int GetDlgCtrlID() const;
    void SetDlgItemText(int id, LPCTSTR text);
    int GetDlgItemText(int id, LPTSTR buffer, int size) const;
    int GetDlgItemText(int id, CString &text) const;
    void SetDlgItemInt(int id, UINT value, BOOL isSigned = TRUE);
    UINT GetDlgItemInt(int id, BOOL *translated = nullptr, BOOL isSigned = TRUE) const;
    void CheckDlgButton(int id, UINT check);
    UINT IsDlgButtonChecked(int id) const;
    void CheckRadioButton(int first, int last, int check);
    CWnd *GetParent() const;
    DWORD GetStyle() const;

    void GetClientRect(LPRECT rect) const;
    void GetWindowRect(LPRECT rect) const;
    void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
    void MoveWindow(const RECT *rect, BOOL repaint = TRUE);
    // Centres the window over its owner (or over the screen for a top-level window
    // without one).
    void CenterWindow(CWnd *alternateOwner = nullptr);
    void ScreenToClient(POINT *point) const;
    void ClientToScreen(POINT *point) const;

    CWnd *SetFocus();
    CWnd *SetCapture();
    CDC *GetDC();
    int ReleaseDC(CDC *dc);
    void SetFont(CFont *font, BOOL redraw = TRUE);
    CFont *GetFont() const;

    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc = nullptr);
    BOOL KillTimer(UINT_PTR id);

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    int MessageBox(LPCTSTR text, LPCTSTR caption = nullptr, UINT type = MB_OK);

    // The message handling of the window: its message map, else the default.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual BOOL PreTranslateMessage(MSG *msg);
    virtual void DoDataExchange(CDataExchange *dx);
    virtual void PostNcDestroy();
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    // The default handling of the message being handled.
    LRESULT Default();

    // The handlers a message map may name; each does the default handling.
    void OnTimer(UINT_PTR id);
    void OnPaint();
    void OnClose();
    void OnDestroy();
    void OnSize(UINT type, int cx, int cy);
    void OnKeyDown(UINT key, UINT repeat, UINT flags);
    void OnChar(UINT key, UINT repeat, UINT flags);
    void OnSetFocus(CWnd *old);
    void OnKillFocus(CWnd *next);
    void OnLButtonDown(UINT flags, CPoint point);
    void OnLButtonUp(UINT flags, CPoint point);
    void OnLButtonDblClk(UINT flags, CPoint point);
    void OnRButtonDown(UINT flags, CPoint point);
    void OnMouseMove(UINT flags, CPoint point);
    void OnHScroll(UINT code, UINT pos, CScrollBar *bar);
    void OnVScroll(UINT code, UINT pos, CScrollBar *bar);
    HBRUSH OnCtlColor(CDC *dc, CWnd *wnd, UINT kind);
    void OnInitMenuPopup(CMenu *popup, UINT index, BOOL sysMenu);

    // The Qt widget of the window (for tests and screenshots).
    void *GetWidget() const;

    // Styles, neighbours and notifications of controls.
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
    CWnd *GetWindow(UINT command) const;
    CWnd *GetNextDlgTabItem(CWnd *control, BOOL previous = FALSE) const;
    // A control's WM_NOTIFY: the control's own reflected handler first, then the map.
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT *result);
    // Called as an object takes over a window (subclassing or creation).
    virtual void PreSubclassWindow();

    // Frames: the menu of the window's frame, the frame a window lies in, and the
    // frame states and places (an MDI child's are those of its frame in the client).
    CMenu *GetMenu() const;
    void DrawMenuBar();
    CFrameWnd *GetParentFrame() const;
    void BringWindowToTop();
    BOOL IsIconic() const;
    BOOL IsZoomed() const;
    BOOL SetWindowPos(const CWnd *after, int x, int y, int cx, int cy, UINT flags);

protected:
    static const AFX_MSGMAP *GetThisMessageMap();
    virtual const AFX_MSGMAP *GetMessageMap() const;
    friend struct AfxWndAccess;
};

// ---------------------------------------------------------------------------------
// Dialog templates: each library registers its own table at load.

enum class AfxCtl : uint8_t { Button, Edit, Static, ListBox, ComboBox, ScrollBar, ListView };

struct AfxDlgItem {
    int id;
    AfxCtl kind;
    DWORD style;
    const char *text;
    int x = 0, y = 0, cx = 0, cy = 0; // dialog units; cx 0 places the control automatically
    int row = 0;                      // automatic layout: items of one nonzero row share a line
    int limit = 0;                    // edit length limit
    const char *font = nullptr;
    int pointSize = 0;
};

struct AfxDlgTemplate {
    UINT id;
    const char *caption;
    int cx, cy; // dialog units; 0 sizes the dialog from its controls
    const char *font;
    int pointSize;
    const AfxDlgItem *items;
    size_t count;
};

AFX_API void AfxRegisterTemplates(const AfxDlgTemplate *templates, size_t count);
AFX_API const AfxDlgTemplate *AfxFindTemplate(UINT id);

class AFX_API CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId, CWnd *parent = nullptr);
    CDialog();
    ~CDialog() override;

    virtual INT_PTR DoModal();
    using CWnd::Create;
    BOOL Create(UINT templateId, CWnd *parent = nullptr);
    void EndDialog(int result);
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    void GotoDlgCtrl(CWnd *control);
    void NextDlgCtrl();
    void MapDialogRect(LPRECT rect) const;
    UINT GetTemplateId() const { return templateId_; }
    BOOL InModalLoop() const { return inModal_; }
    int ModalResult() const { return result_; }

protected:
    BOOL PreTranslateMessage(MSG *msg) override;
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    static const AFX_MSGMAP *GetThisMessageMap();
    const AFX_MSGMAP *GetMessageMap() const override;

private:
    BOOL build(CWnd *parent);
    UINT templateId_ = 0;
    CWnd *parent_ = nullptr;
    bool inModal_ = false;
    bool ended_ = false;
    int result_ = -1;
    friend struct AfxWndAccess;
};

AFX_API void DDX_Control(CDataExchange *dx, int id, CWnd &control);
AFX_API void DDX_Text(CDataExchange *dx, int id, CString &value);
AFX_API void DDX_Text(CDataExchange *dx, int id, int &value);
AFX_API void DDX_Text(CDataExchange *dx, int id, short &value);
AFX_API void DDX_Text(CDataExchange *dx, int id, long &value);
AFX_API void DDX_Text(CDataExchange *dx, int id, UINT &value);
AFX_API void DDX_Text(CDataExchange *dx, int id, unsigned long &value);
AFX_API void DDX_Text(CDataExchange *dx, int id, float &value);
AFX_API void DDX_Text(CDataExchange *dx, int id, double &value);
AFX_API void DDX_Check(CDataExchange *dx, int id, int &value);

// ---------------------------------------------------------------------------------
// Controls

class AFX_API CButton : public CWnd {
public:
    using CWnd::Create;
    BOOL Create(LPCTSTR caption, DWORD style, const RECT &rect, CWnd *parent, UINT id);
    int GetCheck() const;
    void SetCheck(int check);
    UINT GetButtonStyle() const;
    // The size that shows the label whole (BCM_GETIDEALSIZE): its text in the button's
    // font and the margins the style puts around a button's contents.
    BOOL GetIdealSize(SIZE *size) const;
};

class AFX_API CEdit : public CWnd {
public:
    using CWnd::Create;
    BOOL Create(DWORD style, const RECT &rect, CWnd *parent, UINT id);
    void LimitText(int limit = 0);
    void SetLimitText(UINT limit) { LimitText(static_cast<int>(limit)); }
    UINT GetLimitText() const;
    BOOL SetReadOnly(BOOL readOnly = TRUE);
    void SetSel(int start, int end, BOOL noScroll = FALSE);
    void ReplaceSel(LPCTSTR text, BOOL canUndo = FALSE);
    // Deletes the selected text; without a selection the text stays as it is.
    void Clear();
    int GetLineCount() const;
};

// A static shows its text, or an image (SS_BITMAP, SS_ICON). A bitmap's pixels are
// copied as it is set; the handle given is what GetBitmap answers.
class AFX_API CStatic : public CWnd {
public:
    using CWnd::Create;
    BOOL Create(LPCTSTR text, DWORD style, const RECT &rect, CWnd *parent, UINT id = 0xFFFF);
    HBITMAP SetBitmap(HBITMAP bitmap);
    HBITMAP GetBitmap() const;
    HICON SetIcon(HICON icon);
    HICON GetIcon() const;
};

class AFX_API CListBox : public CWnd {
public:
    using CWnd::Create;
    BOOL Create(DWORD style, const RECT &rect, CWnd *parent, UINT id);
    int GetCount() const;
    int AddString(LPCTSTR text);
    int InsertString(int index, LPCTSTR text);
    int DeleteString(UINT index);
    void ResetContent();
    int GetCurSel() const;
    int SetCurSel(int index);
    int GetSel(int index) const;
    int SetSel(int index, BOOL select = TRUE);
    int GetSelCount() const;
    int GetSelItems(int max, int *items) const;
    int GetText(int index, LPTSTR buffer) const;
    void GetText(int index, CString &text) const;
    int GetTextLen(int index) const;
    int FindStringExact(int start, LPCTSTR text) const;
    BOOL SetTabStops(int count, const int *tabStops);
    int SetItemData(int index, DWORD_PTR data);
    DWORD_PTR GetItemData(int index) const;
    int GetTopIndex() const;
    int SetTopIndex(int index);
};

// A combo box: a drop-down list (CBS_DROPDOWNLIST) or an edit with a list
// (CBS_DROPDOWN, CBS_SIMPLE). Changes made from code send no notification; the user's
// picks and typing do.
class AFX_API CComboBox : public CWnd {
public:
    using CWnd::Create;
    BOOL Create(DWORD style, const RECT &rect, CWnd *parent, UINT id);
    int AddString(LPCTSTR text);
    int InsertString(int index, LPCTSTR text);
    int DeleteString(UINT index);
    void ResetContent();
    int GetCount() const;
    int GetCurSel() const;
    int SetCurSel(int index);
    int GetLBText(int index, LPTSTR buffer) const;
    void GetLBText(int index, CString &text) const;
    int GetLBTextLen(int index) const;
    int FindString(int start, LPCTSTR text) const;
    int FindStringExact(int start, LPCTSTR text) const;
    int SelectString(int start, LPCTSTR text);
    int SetItemData(int index, DWORD_PTR data);
    DWORD_PTR GetItemData(int index) const;
    // The most characters the user may type into the edit (0: no limit of its own).
    BOOL LimitText(int limit);
};

class AFX_API CScrollBar : public CWnd {
public:
    using CWnd::Create;
    BOOL Create(DWORD style, const RECT &rect, CWnd *parent, UINT id);
    void SetScrollRange(int minimum, int maximum, BOOL redraw = TRUE);
    void GetScrollRange(int *minimum, int *maximum) const;
    int SetScrollPos(int pos, BOOL redraw = TRUE);
    int GetScrollPos() const;
    BOOL SetScrollInfo(LPSCROLLINFO info, BOOL redraw = TRUE);
    BOOL GetScrollInfo(LPSCROLLINFO info, UINT mask = SIF_ALL) const;
    int GetScrollLimit() const;
};

// ---------------------------------------------------------------------------------
// Application and message loop

class AFX_API CWinApp : public CCmdTarget {
public:
    explicit CWinApp(LPCTSTR appName = nullptr);
    ~CWinApp() override;
    virtual BOOL InitInstance();
    virtual int ExitInstance();
    virtual int Run();
    HCURSOR LoadStandardCursor(LPCTSTR id) const;
    CWnd *m_pMainWnd = nullptr;
    const char *m_pszAppName = nullptr;
    // The help file: the program's own path with the extension ".hlp" until the
    // program points it elsewhere (at text it keeps).
    const char *m_pszHelpFilePath = nullptr;
    // The registry key name: only kept, as settings go to ini files.
    void SetRegistryKey(LPCTSTR key);
    const char *m_pszRegistryKey = nullptr;

private:
    std::string registryKey_;
};

// Makes the process's Qt application (once); numbers are read and printed in the C
// locale afterwards, as the desktop code expects of "%f" and "%g".
AFX_API BOOL AfxWinInit(int argc, char **argv);
AFX_API CWinApp *AfxGetApp();
AFX_API CWnd *AfxGetMainWnd();
AFX_API int AfxMessageBox(LPCTSTR text, UINT type = MB_OK, UINT helpId = 0);

AFX_API BOOL PostMessage(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam);
AFX_API LRESULT SendMessage(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam);
AFX_API BOOL PeekMessage(MSG *msg, HWND wnd, UINT first, UINT last, UINT remove);
// PeekMessage sees the layer's own queue only. A long operation that keeps the program's
// loop from running and pumps for itself (a status report) calls this first: the toolkit
// hands over what it holds for the program, its timer ticks and the user's input as
// queued messages (for that pump to decide what reaches a window) and the repaints and
// windows it has to show. Nothing while the toolkit is delivering already, nor off the
// program's thread.
AFX_API void AfxDeliverToolkitEvents();
AFX_API BOOL TranslateMessage(const MSG *msg);
AFX_API LRESULT DispatchMessage(const MSG *msg);
AFX_API BOOL IsDialogMessage(HWND dialog, MSG *msg);
AFX_API BOOL IsWindow(HWND wnd);
AFX_API BOOL UpdateWindow(HWND wnd);
AFX_API BOOL InvalidateRect(HWND wnd, const RECT *rect, BOOL erase);
AFX_API BOOL GetWindowRect(HWND wnd, RECT *rect);
AFX_API BOOL GetClientRect(HWND wnd, RECT *rect);
AFX_API BOOL MoveWindow(HWND wnd, int x, int y, int width, int height, BOOL repaint);
AFX_API HWND GetDlgItem(HWND dialog, int id);
AFX_API int GetClassName(HWND wnd, LPSTR name, int size);
AFX_API HWND GetWindow(HWND wnd, UINT command);
AFX_API int GetDlgCtrlID(HWND wnd);
AFX_API int GetSystemMetrics(int index);
AFX_API DWORD GetSysColor(int index);
AFX_API BOOL MessageBeep(UINT type);
AFX_API int MessageBox(HWND owner, LPCTSTR text, LPCTSTR caption, UINT type);
AFX_API HWND GetActiveWindow();
AFX_API HWND GetFocus();
AFX_API HWND SetFocus(HWND wnd);
AFX_API HWND SetCapture(HWND wnd);
AFX_API HWND GetCapture();
AFX_API BOOL ReleaseCapture();
AFX_API HCURSOR LoadCursor(HINSTANCE instance, LPCTSTR id);
AFX_API HCURSOR SetCursor(HCURSOR cursor);
AFX_API HCURSOR GetCursor();

// Common file dialogs.
AFX_API BOOL GetOpenFileNameA(OPENFILENAMEA *ofn);
AFX_API BOOL GetSaveFileNameA(OPENFILENAMEA *ofn);
AFX_API DWORD CommDlgExtendedError();
AFX_API int _access(const char *path, int mode);

// ---------------------------------------------------------------------------------
// Timers go through one seam: Qt timers in a program, a stepped clock under test.

class AFX_API AfxTimerSeam {
public:
    virtual ~AfxTimerSeam();
    // Starts or restarts a timer; false refuses it.
    virtual bool start(HWND wnd, UINT_PTR id, UINT elapse) = 0;
    virtual void stop(HWND wnd, UINT_PTR id) = 0;
};
AFX_API void AfxSetTimerSeam(AfxTimerSeam *seam);
