/*
 * Supplies the utility library's fixed English texts by number and describes its dialogs as
 * in-code templates. String maps a text number to its text. Each AfxDlgItem table lists one
 * dialog's controls, and kTemplates ties every dialog id to its caption, size, font and control
 * table. registerTemplates hands kTemplates to the window layer; a load-time initializer calls it,
 * and dialog openers call it again before creating a dialog, which the once-guard makes harmless.
 */
#include "resources.h"

namespace qemui {

const char *String(int number) {
    switch (number) {
    case 1: return "Qem Message";
    case 6: return "Abort file transfer : Are you sure?";
    case 11: return "Abort I/O test : Are you sure?";
    case 16: return "Bytes to transfer = ";
    case 17: return "Abort firmware task : Are you sure?";
    case 18: return "Abort : Are you sure?";
    // The %s is filled with a file path by the caller's formatter.
    case 19: return "File <%s> already exists.\n\nReplace existing file?";
    case 40: return "The file path specified is too long!";
    case 41: return "The reason is unknown!";
    case 42: return "Common Dialog Error";
    default: return "";
    }
}

namespace {

// The bar is a framed static control whose client area the progress code paints over.
constexpr DWORD kBar = SS_BLACKFRAME;
constexpr DWORD kAbort = BS_PUSHBUTTON | WS_TABSTOP;
// The default push button is the one the dialog's Enter key presses.
constexpr DWORD kDefault = BS_DEFPUSHBUTTON | WS_TABSTOP;

const AfxDlgItem kWaitMsg[] = {
    {IDC_WAITMSG, AfxCtl::Static, SS_CENTER, ""},
};
const AfxDlgItem kBasic[] = {
    {IDC_STATIC, AfxCtl::Static, SS_RIGHT, "Progress is now", 0, 0, 0, 0, 1},
    {IDC_PERCENT, AfxCtl::Static, SS_CENTER, "0%", 0, 0, 0, 0, 1},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "complete", 0, 0, 0, 0, 1},
    {IDC_BAR, AfxCtl::Static, kBar, ""},
    {IDCANCEL, AfxCtl::Button, kDefault, "Abort"},
};
// Read-only edits with automatic scrolling, so a path longer than the box can still be scrolled
// through.
const AfxDlgItem kFtp[] = {
    {IDC_FROM, AfxCtl::Edit, ES_READONLY | ES_AUTOHSCROLL, ""},
    {IDC_TO, AfxCtl::Edit, ES_READONLY | ES_AUTOHSCROLL, ""},
    {IDC_BYTES, AfxCtl::Static, SS_LEFT, ""},
    {IDC_STATIC, AfxCtl::Static, SS_RIGHT, "Transfer is now", 0, 0, 0, 0, 1},
    {IDC_FTPPERCENT, AfxCtl::Static, SS_CENTER, "0%", 0, 0, 0, 0, 1},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "complete", 0, 0, 0, 0, 1},
    {IDC_FTPBAR, AfxCtl::Static, kBar, ""},
    {IDCANCEL, AfxCtl::Button, kAbort, "Abort"},
};
const AfxDlgItem kFirmware[] = {
    {IDC_TITLE, AfxCtl::Static, SS_CENTER, ""},
    {IDC_INFO, AfxCtl::Static, SS_LEFT, ""},
    {IDC_STATIC, AfxCtl::Static, SS_RIGHT, "Firmware task is now", 0, 0, 0, 0, 1},
    {IDC_PERCENT, AfxCtl::Static, SS_CENTER, "0%", 0, 0, 0, 0, 1},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "complete", 0, 0, 0, 0, 1},
    {IDC_BAR, AfxCtl::Static, kBar, ""},
    {IDCANCEL, AfxCtl::Button, kAbort, "Abort"},
};
const AfxDlgItem kPcmIo[] = {
    {IDC_TITLE, AfxCtl::Static, SS_CENTER, ""},
    {IDC_INFO, AfxCtl::Static, SS_LEFT, ""},
    {IDC_INFO2, AfxCtl::Static, SS_LEFT, ""},
    {IDC_STATIC, AfxCtl::Static, SS_RIGHT, "I/O test is now", 0, 0, 0, 0, 1},
    {IDC_PERCENT, AfxCtl::Static, SS_CENTER, "0%", 0, 0, 0, 0, 1},
    {IDC_STATIC, AfxCtl::Static, SS_LEFT, "complete", 0, 0, 0, 0, 1},
    {IDC_BAR, AfxCtl::Static, kBar, ""},
    {IDCANCEL, AfxCtl::Button, kAbort, "Abort"},
};
const AfxDlgItem kWaitProgress[] = {
    {IDC_REMAINING, AfxCtl::Static, SS_CENTER, ""},
    {IDC_BAR, AfxCtl::Static, kBar, ""},
    {IDCANCEL, AfxCtl::Button, kAbort, "Abort"},
};
// Only this table gives nonzero position and size values. LBS_NOTIFY makes the list send its
// double-click notification, which the picker's message map turns into OK.
const AfxDlgItem kSelectItem[] = {
    {IDC_SELECTLIST, AfxCtl::ListBox, LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP, "", 8, 9, 156, 123},
    {IDOK, AfxCtl::Button, kDefault, "OK", 50, 139, 33, 16},
    {IDCANCEL, AfxCtl::Button, kAbort, "Cancel", 91, 139, 33, 16},
};
const AfxDlgItem kWaitForExit[] = {
    {IDC_BAR, AfxCtl::Static, kBar, ""},
    {IDCANCEL, AfxCtl::Button, kDefault, "Exit"},
};

// Expands to the array followed by its element count, filling two template fields. It works only
// on real arrays, not on pointers.
#define QEMUI_ITEMS(a) a, sizeof(a) / sizeof((a)[0])
// Only IDD_SELECTITEM has a nonzero size. An empty caption is replaced at run time by the dialogs
// that set their own window text.
const AfxDlgTemplate kTemplates[] = {
    {IDD_WAITMSG, "Qem : Please Wait", 0, 0, "Arial", 14, QEMUI_ITEMS(kWaitMsg)},
    {IDD_BASICPROGRESS, "", 0, 0, "Helv", 8, QEMUI_ITEMS(kBasic)},
    {IDD_FTPPROGRESS, "File Transfer Utility", 0, 0, "Helv", 8, QEMUI_ITEMS(kFtp)},
    {IDD_FIRMWAREPROGRESS, "Firmware Task Progress", 0, 0, "Helv", 8, QEMUI_ITEMS(kFirmware)},
    {IDD_PCMIOPROGRESS, "PC Card I/O Test Progress", 0, 0, "Helv", 8, QEMUI_ITEMS(kPcmIo)},
    {IDD_WAITPROGRESS, "", 0, 0, "Helv", 8, QEMUI_ITEMS(kWaitProgress)},
    {IDD_SELECTITEM, "Select Item", 173, 166, "Helv", 8, QEMUI_ITEMS(kSelectItem)},
    {IDD_WAITFOREXIT, "", 0, 0, "Helv", 8, QEMUI_ITEMS(kWaitForExit)},
};

} // namespace

void registerTemplates() {
    // A function-local static runs its initializer once, even with several threads, so the
    // templates are registered at most once.
    static const bool done = [] {
        AfxRegisterTemplates(kTemplates, sizeof kTemplates / sizeof kTemplates[0]);
        return true;
    }();
    (void)done;
}

// The library's templates are known as soon as it is loaded.
namespace {
// Registers the templates during static initialization, before any caller asks. Later calls find
// the guard already set.
const bool g_registered = [] {
    registerTemplates();
    return true;
}();
} // namespace

} // namespace qemui
