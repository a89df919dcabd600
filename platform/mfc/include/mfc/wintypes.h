// The Windows type names and constants the window layer speaks. The plain types and
// handles come from the desktop libraries' own Windows names header, so a translation
// unit that includes both sees one definition; only what windows add stands here.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qemwin.h"

// Gives a declaration default symbol visibility, so it stays exported from the shared library even
// when the build hides symbols by default.
#define AFX_API __attribute__((visibility("default")))

// UINT_PTR and DWORD_PTR are both uintptr_t, so a pointer fits in them unchanged on 32- and 64-bit
// builds. TIMERPROC timer ids and DRAWITEMSTRUCT itemData rely on that width.
typedef uintptr_t UINT_PTR;
typedef intptr_t INT_PTR;
typedef uintptr_t DWORD_PTR;
// Holds a colour packed by RGB below: red in the low byte, green in the next byte and blue in the
// third. The top byte is zero for every RGB result and 0xFF in CLR_DEFAULT.
typedef DWORD COLORREF;
// These handles are opaque pointers that nothing in this header looks inside.
typedef void *HCURSOR;
typedef void *HDC;
typedef void *HFONT;
typedef void *HGDIOBJ;

struct POINT {
    LONG x;
    LONG y;
};
struct SIZE {
    LONG cx;
    LONG cy;
};
// Stores four edges rather than an origin and a size, so a width is right - left and a height is
// bottom - top.
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
typedef RECT *LPRECT;

// One queued message, with the time it was posted and the cursor position at that moment.
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

// Each argument is cut to a BYTE before shifting. For example, RGB(0x12, 0x34, 0x56) gives
// 0x00563412, and RGB(256, 0, 0) gives red 0.
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r)) | ((WORD)((BYTE)(g)) << 8) | (((DWORD)(BYTE)(b)) << 16)))
// The three Get*Value macros undo RGB. For example, GetGValue(0x00563412) shifts right by 8 and
// keeps a byte, giving 0x34.
#define GetRValue(c) ((BYTE)(c))
#define GetGValue(c) ((BYTE)(((WORD)(c)) >> 8))
#define GetBValue(c) ((BYTE)((c) >> 16))
// Casting through uintptr_t lets these take pointers and 64-bit LPARAMs. For example,
// LOWORD(0x00120034) is 0x34 and HIWORD of the same value is 0x12; HIWORD ignores bits above 31.
#define LOWORD(l) ((WORD)(((uintptr_t)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((uintptr_t)(l)) >> 16) & 0xffff))
// Each half is cut to 16 bits and the result goes through DWORD, so it never exceeds 32 bits even
// where WPARAM is wider. For example, MAKEWPARAM(7, 0x300) is 0x03000007.
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)(((WORD)(l)) | ((DWORD)((WORD)(h))) << 16))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)(((WORD)(l)) | ((DWORD)((WORD)(h))) << 16))

// Messages.
enum : UINT {
    WM_NULL = 0x0000,
    WM_CREATE = 0x0001,
    WM_DESTROY = 0x0002,
    WM_MOVE = 0x0003,
    WM_SIZE = 0x0005,
    WM_ACTIVATE = 0x0006,
    WM_SETFOCUS = 0x0007,
    WM_KILLFOCUS = 0x0008,
    WM_ENABLE = 0x000A,
    WM_SETTEXT = 0x000C,
    WM_GETTEXT = 0x000D,
    WM_PAINT = 0x000F,
    WM_CLOSE = 0x0010,
    WM_ERASEBKGND = 0x0014,
    WM_SHOWWINDOW = 0x0018,
    WM_SETCURSOR = 0x0020,
    WM_KEYDOWN = 0x0100,
    WM_KEYUP = 0x0101,
    WM_CHAR = 0x0102,
    WM_INITDIALOG = 0x0110,
    WM_COMMAND = 0x0111,
    WM_SYSCOMMAND = 0x0112,
    WM_TIMER = 0x0113,
    WM_HSCROLL = 0x0114,
    WM_VSCROLL = 0x0115,
    WM_INITMENUPOPUP = 0x0117,
    // The one colour request a control hears back from its parent, whatever its kind.
    WM_CTLCOLOR = 0x0019,
    WM_CTLCOLOREDIT = 0x0133,
    WM_CTLCOLORLISTBOX = 0x0134,
    WM_CTLCOLORBTN = 0x0135,
    WM_CTLCOLORDLG = 0x0136,
    WM_CTLCOLORSTATIC = 0x0138,
    WM_MOUSEMOVE = 0x0200,
    WM_LBUTTONDOWN = 0x0201,
    WM_LBUTTONUP = 0x0202,
    WM_LBUTTONDBLCLK = 0x0203,
    WM_RBUTTONDOWN = 0x0204,
    WM_RBUTTONUP = 0x0205,
    WM_USER = 0x0400,
    // A control notification that its parent hands back to the control.
    WM_REFLECT_BASE = 0xBC00,
};

// Control notifications.
enum : UINT {
    // Notification codes are per control kind, so values repeat across families. BN_CLICKED and
    // STN_CLICKED are both 0, and LBN_SELCHANGE and CBN_SELCHANGE are both 1, so a code means
    // something only together with the sender's kind.
    BN_CLICKED = 0,
    BN_DOUBLECLICKED = 5,
    EN_SETFOCUS = 0x0100,
    EN_KILLFOCUS = 0x0200,
    EN_CHANGE = 0x0300,
    EN_UPDATE = 0x0400,
    EN_MAXTEXT = 0x0501,
    LBN_SELCHANGE = 1,
    LBN_DBLCLK = 2,
    LBN_SELCANCEL = 3,
    LBN_SETFOCUS = 4,
    LBN_KILLFOCUS = 5,
    CBN_SELCHANGE = 1,
    CBN_DBLCLK = 2,
    CBN_EDITCHANGE = 5,
    STN_CLICKED = 0,
};

// Dialog answers and command ids.
enum : int {
    // IDOK through IDNO are the answers that MessageBox and headlessAnswer in boxes.cpp return.
    IDOK = 1,
    IDCANCEL = 2,
    IDABORT = 3,
    IDRETRY = 4,
    IDIGNORE = 5,
    IDYES = 6,
    IDNO = 7,
    IDC_STATIC = -1,
};

// Message box types.
enum : UINT {
    // The button set is a value in the low nibble (MB_TYPEMASK) and the icon is a value in the
    // next nibble (MB_ICONMASK). For example, MB_YESNO | MB_ICONQUESTION is 0x24, which is type 4
    // and icon 0x20. Because aliases share a value, a switch can name only one of them per case.
    MB_OK = 0x0000,
    MB_OKCANCEL = 0x0001,
    MB_ABORTRETRYIGNORE = 0x0002,
    MB_YESNOCANCEL = 0x0003,
    MB_YESNO = 0x0004,
    MB_RETRYCANCEL = 0x0005,
    MB_TYPEMASK = 0x000F,
    MB_ICONHAND = 0x0010,
    MB_ICONERROR = 0x0010,
    MB_ICONSTOP = 0x0010,
    MB_ICONQUESTION = 0x0020,
    MB_ICONEXCLAMATION = 0x0030,
    MB_ICONWARNING = 0x0030,
    MB_ICONASTERISK = 0x0040,
    MB_ICONINFORMATION = 0x0040,
    MB_ICONMASK = 0x00F0,
    MB_DEFBUTTON2 = 0x0100,
    MB_APPLMODAL = 0x0000,
    MB_TASKMODAL = 0x2000,
};

// Window and control styles.
enum : DWORD {
    // The high word holds window styles and the low word holds per-class control styles, so one
    // low bit means different things per kind: 0x1 is BS_DEFPUSHBUTTON, ES_CENTER, SS_CENTER and
    // LBS_NOTIFY.
    WS_OVERLAPPED = 0x00000000u,
    WS_POPUP = 0x80000000u,
    WS_CHILD = 0x40000000u,
    WS_VISIBLE = 0x10000000u,
    WS_DISABLED = 0x08000000u,
    WS_BORDER = 0x00800000u,
    // WS_CAPTION contains WS_BORDER's bit. WS_OVERLAPPEDWINDOW is 0xC00000 | 0x80000 | 0x40000 |
    // 0x20000 | 0x10000, which reuses the bits of WS_GROUP and WS_TABSTOP as the minimize and
    // maximize boxes declared further down.
    WS_CAPTION = 0x00C00000u,
    WS_SYSMENU = 0x00080000u,
    WS_VSCROLL = 0x00200000u,
    WS_HSCROLL = 0x00100000u,
    WS_GROUP = 0x00020000u,
    WS_TABSTOP = 0x00010000u,
    WS_OVERLAPPEDWINDOW = 0x00CF0000u,

    // The button kind is a value, not a set of flags, so compare (style & BS_TYPEMASK) == kind. A
    // bit test misleads: BS_AUTO3STATE (0x6) shares a bit with BS_RADIOBUTTON (0x4).
    BS_PUSHBUTTON = 0x0,
    BS_DEFPUSHBUTTON = 0x1,
    BS_CHECKBOX = 0x2,
    BS_AUTOCHECKBOX = 0x3,
    BS_RADIOBUTTON = 0x4,
    BS_3STATE = 0x5,
    BS_AUTO3STATE = 0x6,
    BS_GROUPBOX = 0x7,
    BS_AUTORADIOBUTTON = 0x9,
    BS_OWNERDRAW = 0xB,
    BS_TYPEMASK = 0xF,

    // Alignment (0 to 2) is a value, while the rest of the edit styles are independent flags.
    ES_LEFT = 0x0,
    ES_CENTER = 0x1,
    ES_RIGHT = 0x2,
    ES_MULTILINE = 0x4,
    ES_AUTOVSCROLL = 0x40,
    ES_AUTOHSCROLL = 0x80,
    ES_READONLY = 0x800,
    ES_WANTRETURN = 0x1000,

    SS_LEFT = 0x0,
    SS_CENTER = 0x1,
    SS_RIGHT = 0x2,
    SS_BLACKFRAME = 0x7,
    SS_OWNERDRAW = 0xD,
    SS_SUNKEN = 0x1000,
    SS_NOTIFY = 0x100,

    LBS_NOTIFY = 0x1,
    LBS_SORT = 0x2,
    LBS_MULTIPLESEL = 0x8,
    LBS_USETABSTOPS = 0x80,
    LBS_EXTENDEDSEL = 0x800,
    LBS_DISABLENOSCROLL = 0x1000,
    LBS_NOINTEGRALHEIGHT = 0x100,
    // LBS_STANDARD is LBS_NOTIFY | LBS_SORT (0x3) plus WS_VSCROLL (0x200000) and WS_BORDER
    // (0x800000).
    LBS_STANDARD = 0x00A00003u,

    // The combo kind is a value in the low two bits. CBS_DROPDOWNLIST equals the CBS_TYPEMASK
    // defined further down.
    CBS_DROPDOWN = 0x2,
    CBS_DROPDOWNLIST = 0x3,
    CBS_SORT = 0x100,

    // A horizontal bar is simply the absence of SBS_VERT.
    SBS_HORZ = 0x0,
    SBS_VERT = 0x1,
};

// Button states.
enum : int { BST_UNCHECKED = 0, BST_CHECKED = 1, BST_INDETERMINATE = 2 };

// Results of list boxes and combo boxes.
enum : int { LB_ERR = -1, LB_OKAY = 0, CB_ERR = -1 };

// Virtual keys.
enum : UINT {
    // VK_F1 through VK_F12 (the later ones are declared further down) run consecutively from 0x70,
    // so function key n is VK_F1 + n - 1; VK_F12 is 0x7B.
    VK_BACK = 0x08,
    VK_TAB = 0x09,
    VK_RETURN = 0x0D,
    VK_ESCAPE = 0x1B,
    VK_SPACE = 0x20,
    VK_PRIOR = 0x21,
    VK_NEXT = 0x22,
    VK_END = 0x23,
    VK_HOME = 0x24,
    VK_LEFT = 0x25,
    VK_UP = 0x26,
    VK_RIGHT = 0x27,
    VK_DOWN = 0x28,
    VK_DELETE = 0x2E,
    VK_F1 = 0x70,
};

// Scroll bar requests.
enum : UINT {
    // Horizontal and vertical names share values, so one set of cases handles both bars.
    SB_LINEUP = 0,
    SB_LINELEFT = 0,
    SB_LINEDOWN = 1,
    SB_LINERIGHT = 1,
    SB_PAGEUP = 2,
    SB_PAGELEFT = 2,
    SB_PAGEDOWN = 3,
    SB_PAGERIGHT = 3,
    SB_THUMBPOSITION = 4,
    SB_ENDSCROLL = 8,
};

// ShowWindow.
enum : int { SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOW = 5, SW_SHOWMINIMIZED = 2, SW_SHOWMAXIMIZED = 3 };

// System metrics and colours.
enum : int { SM_CXSCREEN = 0, SM_CYSCREEN = 1, SM_CXVSCROLL = 2, SM_CYHSCROLL = 3, SM_CYCAPTION = 4 };
enum : int {
    COLOR_WINDOW = 5,
    COLOR_WINDOWTEXT = 8,
    COLOR_HIGHLIGHT = 13,
    COLOR_HIGHLIGHTTEXT = 14,
    COLOR_BTNFACE = 15,
    COLOR_BTNSHADOW = 16,
    COLOR_GRAYTEXT = 17,
    COLOR_BTNTEXT = 18,
    COLOR_BTNHIGHLIGHT = 20,
};

// Mapping modes, pens, brushes, text.
enum : int { MM_TEXT = 1, MM_ANISOTROPIC = 8 };
enum : int { PS_SOLID = 0, PS_DASH = 1, PS_DOT = 2, PS_DASHDOT = 3, PS_DASHDOTDOT = 4, PS_NULL = 5 };
enum : int { TRANSPARENT = 1, OPAQUE = 2 };
enum : int { SRCCOPY = 0x00CC0020 };
enum : UINT {
    // DT_TOP and DT_LEFT are zero: they are the defaults when no other flag is set and cannot be
    // detected with a bit test.
    DT_TOP = 0x0,
    DT_LEFT = 0x0,
    DT_CENTER = 0x1,
    DT_RIGHT = 0x2,
    DT_VCENTER = 0x4,
    DT_BOTTOM = 0x8,
    DT_WORDBREAK = 0x10,
    DT_SINGLELINE = 0x20,
    DT_NOCLIP = 0x100,
    DT_CALCRECT = 0x400,
    DT_NOPREFIX = 0x800,
    DT_END_ELLIPSIS = 0x8000,
};
enum : int { FW_DONTCARE = 0, FW_LIGHT = 300, FW_NORMAL = 400, FW_SEMIBOLD = 600, FW_BOLD = 700 };

// Brushes, stock objects, regions and device capabilities.
enum : int { BS_SOLID = 0, BS_NULL = 1, BS_HOLLOW = 1, BS_HATCHED = 2 };
enum : int { HS_HORIZONTAL = 0, HS_VERTICAL = 1, HS_FDIAGONAL = 2, HS_BDIAGONAL = 3, HS_CROSS = 4, HS_DIAGCROSS = 5 };
// These are indexes of stock objects, with gaps, not flags. NULL_BRUSH and HOLLOW_BRUSH name the
// same object.
enum : int {
    WHITE_BRUSH = 0,
    LTGRAY_BRUSH = 1,
    GRAY_BRUSH = 2,
    DKGRAY_BRUSH = 3,
    BLACK_BRUSH = 4,
    NULL_BRUSH = 5,
    HOLLOW_BRUSH = 5,
    WHITE_PEN = 6,
    BLACK_PEN = 7,
    NULL_PEN = 8,
    SYSTEM_FONT = 13,
    SYSTEM_FIXED_FONT = 16,
    DEFAULT_GUI_FONT = 17,
};
enum : int { RGN_ERROR = 0, NULLREGION = 1, SIMPLEREGION = 2, COMPLEXREGION = 3 };
enum : int { HORZRES = 8, VERTRES = 10, BITSPIXEL = 12, LOGPIXELSX = 88, LOGPIXELSY = 90 };
// Pitch sits in the low bits and the family in the high nibble, so FIXED_PITCH | FF_MODERN is
// 0x31.
enum : BYTE { DEFAULT_PITCH = 0, FIXED_PITCH = 1, VARIABLE_PITCH = 2, FF_MODERN = 0x30 };

// The character fields are plain char, in line with narrow-only text.
struct TEXTMETRIC {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    char tmFirstChar;
    char tmLastChar;
    char tmDefaultChar;
    char tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
};

struct LOGFONT {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement; // tenths of a degree, counter-clockwise
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    // The face name is 32 chars, so it holds at most 31 characters plus the terminating zero.
    char lfFaceName[32];
};

// Cursors: small handles, never addresses.
#define IDC_ARROW ((const char *)(intptr_t)32512)
#define IDC_WAIT ((const char *)(intptr_t)32514)

// Timers.
typedef void (*TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

// PeekMessage.
enum : UINT { PM_NOREMOVE = 0, PM_REMOVE = 1 };

// Common dialogs.
struct OPENFILENAMEA {
    // fileDialog in boxes.cpp fills lpstrFile, a buffer of nMaxFile bytes. It sets nFileOffset to
    // the index where the name starts and nFileExtension to the index just past the last dot of
    // that name.
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCSTR lpstrFilter;
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;
    LPSTR lpstrFile;
    DWORD nMaxFile;
    LPSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;
    LPCSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCSTR lpstrDefExt;
};
enum : DWORD {
    // Of these flags, the toolkit path of fileDialog tests only OFN_FILEMUSTEXIST and
    // OFN_OVERWRITEPROMPT. The scripted path records Flags whole.
    OFN_READONLY = 0x1,
    OFN_OVERWRITEPROMPT = 0x2,
    OFN_HIDEREADONLY = 0x4,
    OFN_NOCHANGEDIR = 0x8,
    OFN_PATHMUSTEXIST = 0x800,
    OFN_FILEMUSTEXIST = 0x1000,
    OFN_SHAREAWARE = 0x4000,
};
// These are the error codes that fileDialog leaves for CommDlgExtendedError.
enum : DWORD { FNERR_BUFFERTOOSMALL = 0x3003, FNERR_INVALIDFILENAME = 0x3002, CDERR_GENERALCODES = 0 };

// ---------------------------------------------------------------------------------
// Frames, menus, bars, metrics and resources.

// A menu handle is its CMenu; a bitmap or icon handle is the CBitmap that holds it.
typedef void *HMENU;
typedef void *HBITMAP;
typedef void *HICON;

// What a bitmap tells of itself; its pixels stay the layer's.
struct BITMAP {
    // bmWidthBytes is the length of one row in bytes, which can differ from bmWidth times the
    // bytes per pixel.
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    void *bmBits;
};

// Packs a numeric id into a pointer value, cut to 16 bits, so MAKEINTRESOURCE(0x12345) gives
// 0x2345. IS_INTRESOURCE is true for any pointer value below 0x10000, which covers every id made
// this way and IDC_ARROW's 32512.
#define MAKEINTRESOURCE(i) ((LPCTSTR)(uintptr_t)(WORD)(i))
#define IS_INTRESOURCE(p) ((((uintptr_t)(p)) >> 16) == 0)

enum : UINT {
    WM_GETMINMAXINFO = 0x0024,
    WM_SYSKEYDOWN = 0x0104,
    WM_SYSKEYUP = 0x0105,
    WM_INITMENU = 0x0116,
    WM_MENUSELECT = 0x011F,
    WM_MOUSELEAVE = 0x02A3,
    WM_MDIACTIVATE = 0x0222,
    WM_MDICASCADE = 0x0227,
    WM_MDITILE = 0x0226,
    WM_MDIICONARRANGE = 0x0228,
    WM_MDINEXT = 0x0224,
    WM_MDIMAXIMIZE = 0x0225,
    WM_MDIRESTORE = 0x0223,
    WM_MDIGETACTIVE = 0x0229,
    // The frame's fly-by prompt of a command (wParam), and its idle text.
    WM_SETMESSAGESTRING = 0x0362,
    WM_POPMESSAGESTRING = 0x0375,
    SB_SETBKCOLOR = 0x2001,
};

// Menu flags beyond the basic ones, and the "menu closed" mark of WM_MENUSELECT.
enum : UINT { MF_HILITE = 0x80, MF_MENUBARBREAK = 0x20 };
enum : UINT { AFX_MENU_CLOSED = 0xFFFF };

// Status bar panes.
inline constexpr UINT SBPS_NORMAL = 0x0000;
inline constexpr UINT SBPS_NOBORDERS = 0x0100;
inline constexpr UINT SBPS_POPOUT = 0x0200;
inline constexpr UINT SBPS_DISABLED = 0x04000000;
inline constexpr UINT SBPS_STRETCH = 0x08000000;
enum : UINT { ID_SEPARATOR = 0 };
// The top byte is 0xFF, so this never equals any RGB() result, whose top byte is always zero.
#define CLR_DEFAULT ((COLORREF)0xFF000000)

// Control bar styles and docking.
inline constexpr DWORD CBRS_ALIGN_LEFT = 0x1000;
inline constexpr DWORD CBRS_ALIGN_TOP = 0x2000;
inline constexpr DWORD CBRS_ALIGN_RIGHT = 0x4000;
inline constexpr DWORD CBRS_ALIGN_BOTTOM = 0x8000;
// CBRS_ALIGN_ANY is the four alignment bits together. CBRS_TOP adds 0x0200 (0x2200) and
// CBRS_BOTTOM adds 0x0100 (0x8100) to their alignment bit.
inline constexpr DWORD CBRS_ALIGN_ANY = 0xF000;
inline constexpr DWORD CBRS_TOOLTIPS = 0x0010;
inline constexpr DWORD CBRS_FLYBY = 0x0020;
inline constexpr DWORD CBRS_SIZE_DYNAMIC = 0x0400;
inline constexpr DWORD CBRS_GRIPPER = 0x00400000;
inline constexpr DWORD CBRS_TOP = CBRS_ALIGN_TOP | 0x0200;
inline constexpr DWORD CBRS_BOTTOM = CBRS_ALIGN_BOTTOM | 0x0100;
inline constexpr DWORD TBSTYLE_FLAT = 0x0800;

// Frame window styles and the frame's standard ids.
inline constexpr DWORD FWS_ADDTOTITLE = 0x00008000;
inline constexpr DWORD FWS_PREFIXTITLE = 0x00004000;
// These fill the bits already counted into WS_OVERLAPPEDWINDOW above.
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
enum : UINT {
    AFX_IDW_TOOLBAR = 0xE800,
    AFX_IDW_STATUS_BAR = 0xE801,
    AFX_IDW_PANE_FIRST = 0xE900,
    AFX_IDS_IDLEMESSAGE = 0xE001,
    // Each view command id equals the window id of the bar it toggles: ID_VIEW_TOOLBAR is
    // AFX_IDW_TOOLBAR and ID_VIEW_STATUS_BAR is AFX_IDW_STATUS_BAR.
    ID_VIEW_TOOLBAR = 0xE800,
    ID_VIEW_STATUS_BAR = 0xE801,
    ID_WINDOW_ARRANGE = 0xE131,
    ID_WINDOW_CASCADE = 0xE132,
    ID_WINDOW_TILE_HORZ = 0xE133,
    ID_WINDOW_TILE_VERT = 0xE134,
    // The Window menu's list of children: the first nine, then "More Windows...".
    AFX_IDM_FIRST_MDICHILD = 0xFF00,
    AFX_IDM_WINDOW_MORE = 0xFF09,
    // The layer's own dialog that chooses a child from all of them.
    AFX_IDD_MDI_SELECT = 0x7801,
};

// ShowWindow beyond the basic commands.
// The kinds of a WM_SIZE.
enum : UINT { SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2 };
enum : int { SW_SHOWNOACTIVATE = 4, SW_MINIMIZE = 6, SW_SHOWMINNOACTIVE = 7, SW_SHOWNA = 8, SW_RESTORE = 9, SW_MAXIMIZE = 3 };

// SetWindowPos.
#define HWND_TOP ((HWND)0)
// These are flags that combine; SWP_NOSIZE | SWP_NOZORDER is 0x5.
inline constexpr UINT SWP_NOSIZE = 0x1;
inline constexpr UINT SWP_NOMOVE = 0x2;
inline constexpr UINT SWP_NOZORDER = 0x4;
inline constexpr UINT SWP_NOREDRAW = 0x8;
inline constexpr UINT SWP_NOACTIVATE = 0x10;
inline constexpr UINT SWP_SHOWWINDOW = 0x40;
inline constexpr UINT SWP_HIDEWINDOW = 0x80;

// System metrics of frames.
enum : int {
    SM_CXBORDER = 5,
    SM_CYBORDER = 6,
    SM_CXICON = 11,
    SM_CYICON = 12,
    SM_CYMENU = 15,
    SM_CXFULLSCREEN = 16,
    SM_CYFULLSCREEN = 17,
    SM_CXFRAME = 32,
    SM_CYFRAME = 33,
    SM_CXMINTRACK = 34,
    SM_CYMINTRACK = 35,
};

struct MINMAXINFO {
    POINT ptReserved;
    POINT ptMaxSize;
    POINT ptMaxPosition;
    POINT ptMinTrackSize;
    POINT ptMaxTrackSize;
};

// Keys of accelerators and modifiers.
enum : UINT {
    VK_SHIFT = 0x10,
    VK_CONTROL = 0x11,
    VK_MENU = 0x12,
    VK_F2 = 0x71,
    VK_F3 = 0x72,
    VK_F4 = 0x73,
    VK_F5 = 0x74,
    VK_F6 = 0x75,
    VK_F7 = 0x76,
    VK_F8 = 0x77,
    VK_F9 = 0x78,
    VK_F10 = 0x79,
    VK_F11 = 0x7A,
    VK_F12 = 0x7B,
};

// ---------------------------------------------------------------------------------
// Combo boxes, edits, buttons, statics, scroll bars, report lists and headers.

typedef void *HBITMAP;
typedef void *HICON;

enum : UINT {
    WM_NOTIFY = 0x004E,
    WM_DRAWITEM = 0x002B,
    WM_GETDLGCODE = 0x0087,
    STM_SETICON = 0x0170,
    STM_GETICON = 0x0171,
    STM_SETIMAGE = 0x0172,
    STM_GETIMAGE = 0x0173,
    BM_GETCHECK = 0x00F0,
    BM_SETCHECK = 0x00F1,
    BCM_GETIDEALSIZE = 0x1601,
};

enum : UINT {
    CBN_SETFOCUS = 3,
    CBN_KILLFOCUS = 4,
    CBN_EDITUPDATE = 6,
    CBN_DROPDOWN = 7,
    CBN_CLOSEUP = 8,
    CBN_SELENDOK = 9,
    CBN_SELENDCANCEL = 10,
};

// Static kinds are values under SS_TYPEMASK (0x1F), such as SS_BLACKFRAME 0x7, SS_OWNERDRAW 0xD
// and SS_BITMAP 0xE, so compare with ==. SS_NOPREFIX, SS_NOTIFY and SS_CENTERIMAGE lie outside the
// mask.
enum : DWORD {
    CBS_SIMPLE = 0x1,
    CBS_TYPEMASK = 0x3,
    CBS_AUTOHSCROLL = 0x40,
    CBS_HASSTRINGS = 0x200,
    BS_LEFTTEXT = 0x20,
    BS_PUSHLIKE = 0x1000,
    SS_ICON = 0x3,
    SS_LEFTNOWORDWRAP = 0xC,
    SS_BITMAP = 0xE,
    SS_TYPEMASK = 0x1F,
    SS_CENTERIMAGE = 0x200,
    SS_NOPREFIX = 0x80,
    ES_UPPERCASE = 0x8,
    ES_NUMBER = 0x2000,
};
enum : UINT { IMAGE_BITMAP = 0, IMAGE_ICON = 1 };

// Scroll requests beyond the line and page ones.
enum : UINT { SB_THUMBTRACK = 5, SB_TOP = 6, SB_LEFT = 6, SB_BOTTOM = 7, SB_RIGHT = 7 };
// These select a bar (SB_CTL being a scroll bar control) and are a separate enum from the scroll
// requests above, whose values overlap them.
enum : int { SB_HORZ = 0, SB_VERT = 1, SB_CTL = 2 };
enum : UINT {
    SIF_RANGE = 0x1,
    SIF_PAGE = 0x2,
    SIF_POS = 0x4,
    SIF_DISABLENOSCROLL = 0x8,
    SIF_TRACKPOS = 0x10,
    // SIF_ALL is RANGE | PAGE | POS | TRACKPOS (1 + 2 + 4 + 0x10) and leaves out
    // SIF_DISABLENOSCROLL.
    SIF_ALL = 0x17,
};
// fMask tells which of the fields below a call reads or fills.
struct SCROLLINFO {
    UINT cbSize;
    UINT fMask;
    int nMin;
    int nMax;
    UINT nPage;
    int nPos;
    int nTrackPos;
};
typedef SCROLLINFO *LPSCROLLINFO;

// Mouse key states carried in the wParam of mouse messages.
enum : UINT { MK_LBUTTON = 0x1, MK_RBUTTON = 0x2, MK_SHIFT = 0x4, MK_CONTROL = 0x8 };

// Neighbours of a window.
enum : UINT { GW_HWNDFIRST = 0, GW_HWNDLAST = 1, GW_HWNDNEXT = 2, GW_HWNDPREV = 3, GW_OWNER = 4, GW_CHILD = 5 };

// Notifications carried by WM_NOTIFY.
struct NMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
};
typedef NMHDR *LPNMHDR;

enum : UINT {
    // Negative codes are stored as UINT, so NM_CLICK is 0xFFFFFFFE.
    NM_CLICK = static_cast<UINT>(-2),
    NM_DBLCLK = static_cast<UINT>(-3),
    NM_RCLICK = static_cast<UINT>(-5),
    NM_SETFOCUS = static_cast<UINT>(-7),
    NM_KILLFOCUS = static_cast<UINT>(-8),
    LVN_ITEMCHANGING = static_cast<UINT>(-100),
    LVN_ITEMCHANGED = static_cast<UINT>(-101),
    LVN_COLUMNCLICK = static_cast<UINT>(-108),
    // One code for the narrow and wide forms: the layer's texts are narrow only, and a
    // map naming both reaches its handler once.
    HDN_ITEMCLICK = static_cast<UINT>(-302),
    HDN_ITEMCLICKA = static_cast<UINT>(-302),
    HDN_ITEMCLICKW = static_cast<UINT>(-302),
};

// Owner-drawn items.
enum : UINT { ODT_BUTTON = 4, ODT_LISTVIEW = 102 };
enum : UINT { ODA_DRAWENTIRE = 0x1, ODA_SELECT = 0x2, ODA_FOCUS = 0x4 };
// ODS_ states are flags that combine, and ODA_ actions are flags too.
enum : UINT { ODS_SELECTED = 0x1, ODS_GRAYED = 0x2, ODS_DISABLED = 0x4, ODS_CHECKED = 0x8, ODS_FOCUS = 0x10 };
struct DRAWITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    UINT itemAction;
    UINT itemState;
    HWND hwndItem;
    HDC hDC;
    RECT rcItem;
    DWORD_PTR itemData;
};
typedef DRAWITEMSTRUCT *LPDRAWITEMSTRUCT;

// Report lists.
enum : DWORD {
    // The view kind is a value under LVS_TYPEMASK. LVS_ICON is zero, so it is the kind when no
    // kind bits are set.
    LVS_ICON = 0x0,
    LVS_REPORT = 0x1,
    LVS_SMALLICON = 0x2,
    LVS_LIST = 0x3,
    LVS_TYPEMASK = 0x3,
    LVS_SINGLESEL = 0x4,
    LVS_SHOWSELALWAYS = 0x8,
    LVS_SORTASCENDING = 0x10,
    LVS_SORTDESCENDING = 0x20,
    LVS_NOLABELWRAP = 0x80,
    LVS_OWNERDRAWFIXED = 0x400,
    LVS_NOCOLUMNHEADER = 0x4000,
    LVS_NOSORTHEADER = 0x8000,
};
// Several families share one enum, so values repeat across them. LVHT_ONITEM is ONITEMICON |
// ONITEMLABEL | ONITEMSTATEICON (2 | 4 | 8).
enum : UINT {
    LVIF_TEXT = 0x1,
    LVIF_IMAGE = 0x2,
    LVIF_PARAM = 0x4,
    LVIF_STATE = 0x8,
    LVIS_FOCUSED = 0x1,
    LVIS_SELECTED = 0x2,
    LVIS_CUT = 0x4,
    LVIS_DROPHILITED = 0x8,
    LVIS_OVERLAYMASK = 0xF00,
    LVIS_STATEIMAGEMASK = 0xF000,
    LVNI_ALL = 0x0,
    LVNI_FOCUSED = 0x1,
    LVNI_SELECTED = 0x2,
    LVCF_FMT = 0x1,
    LVCF_WIDTH = 0x2,
    LVCF_TEXT = 0x4,
    LVCF_SUBITEM = 0x8,
    LVHT_NOWHERE = 0x1,
    LVHT_ONITEMICON = 0x2,
    LVHT_ONITEMLABEL = 0x4,
    LVHT_ONITEMSTATEICON = 0x8,
    LVHT_ONITEM = 0xE,
    LVHT_ABOVE = 0x8,
    LVHT_BELOW = 0x10,
};
enum : int { LVCFMT_LEFT = 0, LVCFMT_RIGHT = 1, LVCFMT_CENTER = 2, LVCFMT_JUSTIFYMASK = 3 };
enum : int { LVIR_BOUNDS = 0, LVIR_ICON = 1, LVIR_LABEL = 2, LVIR_SELECTBOUNDS = 3 };
// These negative numbers are passed where a pixel width would go, to ask for automatic sizing.
enum : int { LVSCW_AUTOSIZE = -1, LVSCW_AUTOSIZE_USEHEADER = -2 };
struct LVITEM {
    UINT mask;
    int iItem;
    int iSubItem;
    UINT state;
    UINT stateMask;
    LPSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
};
typedef LVITEM *LPLVITEM;
struct LVCOLUMN {
    UINT mask;
    int fmt;
    int cx;
    LPSTR pszText;
    int cchTextMax;
    int iSubItem;
};
typedef LVCOLUMN *LPLVCOLUMN;
struct LVHITTESTINFO {
    POINT pt;
    UINT flags;
    int iItem;
    int iSubItem;
};
struct NMLISTVIEW {
    NMHDR hdr;
    int iItem;
    int iSubItem;
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
};
typedef NMLISTVIEW *LPNMLISTVIEW;
// NMITEMACTIVATE has the same layout as NMLISTVIEW with uKeyFlags added at the end, so code
// reading only the shared prefix works on both.
struct NMITEMACTIVATE {
    NMHDR hdr;
    int iItem;
    int iSubItem;
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
    UINT uKeyFlags;
};

// Headers.
enum : UINT {
    HDI_WIDTH = 0x1,
    HDI_TEXT = 0x2,
    HDI_FORMAT = 0x4,
    HDI_LPARAM = 0x8,
    HDI_BITMAP = 0x10,
    HHT_NOWHERE = 0x1,
    HHT_ONHEADER = 0x2,
    HHT_ONDIVIDER = 0x4,
    HHT_TOLEFT = 0x800,
    HHT_TORIGHT = 0x400,
};
enum : int {
    HDF_LEFT = 0x0,
    HDF_RIGHT = 0x1,
    HDF_CENTER = 0x2,
    HDF_JUSTIFYMASK = 0x3,
    HDF_BITMAP = 0x2000,
    HDF_STRING = 0x4000,
    HDF_OWNERDRAW = 0x8000,
};
struct HDITEM {
    UINT mask;
    int cxy;
    LPSTR pszText;
    HBITMAP hbm;
    int cchTextMax;
    int fmt;
    LPARAM lParam;
};
typedef HDITEM *LPHDITEM;
struct HDHITTESTINFO {
    POINT pt;
    UINT flags;
    int iItem;
};
struct NMHEADER {
    NMHDR hdr;
    int iItem;
    int iButton;
    // pitem points to item data owned by the sender; the struct holds only the pointer.
    HDITEM *pitem;
};
typedef NMHEADER *LPNMHEADER;

// The frame's docking places of its control bars.
inline constexpr UINT AFX_IDW_DOCKBAR_TOP = 0xE81B;
inline constexpr UINT AFX_IDW_DOCKBAR_LEFT = 0xE81C;
inline constexpr UINT AFX_IDW_DOCKBAR_RIGHT = 0xE81D;
inline constexpr UINT AFX_IDW_DOCKBAR_BOTTOM = 0xE81E;
