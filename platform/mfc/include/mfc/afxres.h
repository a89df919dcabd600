// Resources: each library keeps its own tables (numbered texts, menus, accelerators,
// toolbars, images) private to it and registers them when it is loaded; what it
// registers is found only through the handle the registration gives back, so two
// libraries may use the same numbers without ever seeing each other's.
#pragma once

#include <stddef.h>

#include "mfc/afxext.h"

struct AfxStringRes {
    UINT id;
    const char *text;
};

// A menu item; a popup (MF_POPUP) lists its own items.
struct AfxMenuItem {
    UINT flags;
    UINT id;
    const char *text;
    const AfxMenuItem *popup = nullptr;
    size_t count = 0;
};
struct AfxMenuRes {
    UINT id;
    const AfxMenuItem *items;
    size_t count;
};

struct AfxAccelRes {
    UINT id;
    const ACCEL *keys;
    size_t count;
};

// A toolbar: its commands left to right (0 for a separator); the buttons' pictures are
// the image of the same number, a strip of cx-wide pictures, one per command.
struct AfxToolBarRes {
    UINT id;
    int cx, cy;
    const UINT *commands;
    size_t count;
};

// An image as the bytes of a PNG file (made from the library's res/ folder by
// vesk_embed_images).
struct AfxImageRes {
    UINT id;
    const unsigned char *png;
    size_t size;
};

struct AfxResources {
    const char *module; // the library's name, for messages
    const AfxStringRes *strings = nullptr;
    size_t stringCount = 0;
    const AfxMenuRes *menus = nullptr;
    size_t menuCount = 0;
    const AfxAccelRes *accels = nullptr;
    size_t accelCount = 0;
    const AfxToolBarRes *toolbars = nullptr;
    size_t toolbarCount = 0;
    const AfxImageRes *images = nullptr;
    size_t imageCount = 0;
};

#define AFX_RES_TABLE(a) a, sizeof(a) / sizeof((a)[0])

// Registers a library's tables and gives back its handle (the same one when the same
// tables come again). A number that a table holds twice is refused, loudly: the first
// entry stays and the refusal is reported (a failure of the test driver, if one runs).
AFX_API HINSTANCE AfxRegisterResources(const AfxResources &resources);
// The program's own tables, used wherever a call names no handle (a null handle).
AFX_API void AfxSetResourceHandle(HINSTANCE module);
AFX_API HINSTANCE AfxGetResourceHandle();

// The text of a number ("" when the table has none); the length copied.
AFX_API int LoadString(HINSTANCE module, UINT id, LPSTR buffer, int size);
AFX_API CString AfxLoadString(HINSTANCE module, UINT id);

// A fresh menu of the table (the caller destroys it with DestroyMenu).
AFX_API HMENU LoadMenu(HINSTANCE module, LPCTSTR name);
AFX_API BOOL DestroyMenu(HMENU menu);
// The table's accelerators; the table lives as long as the program.
AFX_API HACCEL LoadAccelerators(HINSTANCE module, LPCTSTR name);
// The table's image as a bitmap or icon; both live as long as the program.
AFX_API HBITMAP LoadBitmap(HINSTANCE module, LPCTSTR name);
AFX_API HICON LoadIcon(HINSTANCE module, LPCTSTR name);
AFX_API const AfxToolBarRes *AfxFindToolBar(HINSTANCE module, UINT id);
