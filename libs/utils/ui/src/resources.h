// The utility library's own dialog templates and numbered texts (private to it).
#pragma once

#include "mfc/afxwin.h"

namespace qemui {

enum : UINT {
    IDD_WAITMSG = 300,
    IDD_BASICPROGRESS = 301,
    IDD_FTPPROGRESS = 302,
    IDD_FIRMWAREPROGRESS = 303,
    IDD_PCMIOPROGRESS = 304,
    IDD_WAITPROGRESS = 305,
    IDD_SELECTITEM = 306,
    IDD_WAITFOREXIT = 307,
};

enum : int {
    IDC_SELECTLIST = 10003,
    IDC_WAITMSG = 10101,
    IDC_TITLE = 10202,
    IDC_PERCENT = 10203,
    IDC_BAR = 10204,
    IDC_INFO = 10205,
    IDC_INFO2 = 10206,
    IDC_REMAINING = 10207,
    IDC_BYTES = 10251,
    IDC_FROM = 10252,
    IDC_TO = 10253,
    IDC_FTPPERCENT = 10254,
    IDC_FTPBAR = 10255,
};

// The numbered texts of the dialogs ("" for a number without one).
const char *String(int number);

// Registers the templates with the window layer (once).
void registerTemplates();

} // namespace qemui
