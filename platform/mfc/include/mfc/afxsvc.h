// Desktop services of the window system in their Linux form: window classes as
// per-user locks (so that a second instance finds the first), the shell's "open" of
// web addresses and files, and the window procedure of a registered class. Help calls
// and started programs are in afxext.h.
#pragma once

#include "mfc/afxwin.h"

typedef LRESULT (*WNDPROC)(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam);

struct WNDCLASS {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    void *hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground; // a brush, or a system colour index plus one
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};
enum : UINT { CS_VREDRAW = 0x1, CS_HREDRAW = 0x2, CS_DBLCLKS = 0x8 };

// The default handling of the window's messages.
AFX_API LRESULT DefWindowProc(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam);

// Registers the class for this process and takes the user's lock named after it
// ("vesk-<class>.lock" in $XDG_RUNTIME_DIR) until the class is unregistered or the
// process ends. TRUE when registered (again TRUE when this process holds it already);
// FALSE when another process holds the lock, the name is not one of letters, digits,
// '_', '.' and '-' (at most 64, not starting with '.'), or the lock cannot be made.
// Without $XDG_RUNTIME_DIR the class is registered without a lock (said once on
// standard error): no other instance can then be seen.
AFX_API BOOL AfxRegisterClass(WNDCLASS *wndClass);
AFX_API BOOL UnregisterClass(LPCSTR className, HINSTANCE instance);
// With a class name: non-null while another process holds the class's lock (the
// handle stands for that process's window and is no window of this one). With a title
// only: the newest top-level window of this process with that text. Otherwise null.
AFX_API HWND FindWindow(LPCSTR className, LPCSTR windowName);

// ShellExecute's failures (its result is above 32 on success).
enum : int { SE_ERR_FNF = 2, SE_ERR_ACCESSDENIED = 5, SE_ERR_NOASSOC = 31 };
// The "open" verb (or none) on an "http://" or "https://" address with a host, a
// "file:" URL or a path (with '\' or '/', relative ones to the directory given, else
// the working directory) of something that exists: handed to the desktop's opener,
// never to a shell; parameters are not passed on. Any other verb or scheme gives
// SE_ERR_NOASSOC, a file that is not there SE_ERR_FNF; a desktop with no opener to
// start (no xdg-open on the PATH, or the offscreen platform) gives SE_ERR_NOASSOC too.
// Under the test driver the address is recorded instead.
AFX_API HINSTANCE ShellExecute(HWND owner, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR directory,
                               int showCommand);

// Automation in its Linux form: an object on the user's session bus, under the service
// name and object path, whose one method (interface and name given) takes a variant
// and answers a boolean. A string passes its text to the handler, any other value "".
// Calls arrive through the program's message loop on the user-interface thread. FALSE,
// said in one line on standard error, when there is no session bus or the name is
// another program's.
typedef BOOL (*AfxAutomationHandler)(const char *text);
AFX_API BOOL AfxRegisterAutomation(const char *service, const char *path, const char *interfaceName,
                                   const char *method, AfxAutomationHandler handler);
