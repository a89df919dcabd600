// Item-type registry and calls by name, shared by every desktop library.
// An item operation is found by its type's prefix followed by the operation's name
// ("XDMS_BRIDGE" + "Init" = XDMS_BRIDGEInit) and called through these prototypes.
// Arguments and handles are pointer-sized: an item record travels in them.
#pragma once

#include <stdint.h>

#include "qem_export.h"
#include "qemwin.h"

#define QEM_MODNAME_LEN 32
#define QEM_MODPREFIX_LEN 16

// One registered item type.
typedef struct TBaseModuleEntry {
    char name[QEM_MODNAME_LEN];     // display name; '_' of the ini value shown as blanks
    HINSTANCE lib;                  // library of the type (Windows); null in the Linux build
    char prefix[QEM_MODPREFIX_LEN]; // prefix of every entry point of the type
} TBaseModuleEntry;

// The prototypes of item operations reached through CallDLL and CallDLL2. An item
// library defines each such operation with exactly this shape (a record travels as
// its address in the argument); nonzero means success.
typedef int32_t (*QEM_ITEMPROC)(void *arg);
typedef int32_t (*QEM_ITEMPROC2)(intptr_t first, intptr_t second);

struct TSharedGlobal;

// Failure codes of LoadQEMBaseModules.
enum {
    QEM_MODS_OK = 0,
    QEM_MODS_NOHARD = 1,
    QEM_MODS_NOCHAN = 2,
    QEM_MODS_NOSOFT = 3,
    QEM_MODS_NODATA = 4,
};

// Reads the item types from the resource ini file named in the shared global state.
// Returns 1, or 0 with *failure set when a list is empty.
QEM_CAPI int LoadQEMBaseModules(int hardAndChanOnly, struct TSharedGlobal *global, int *failure,
                                int showMessages, HWND owner);
// Frees the tables present and clears their pointers and counts, so a second call
// finds nothing left to free.
QEM_CAPI void FreeQEMBaseModules(struct TSharedGlobal *global);

QEM_CAPI FARPROC GetProcAddressW(HINSTANCE lib, const char *name);
// Calls the operation with one argument; a missing operation is fatal.
QEM_CAPI int32_t CallDLL(HINSTANCE lib, const char *name, void *arg);
QEM_CAPI int32_t CallDLL2(HINSTANCE lib, const char *name, intptr_t first, intptr_t second);
// The same for the windowed program's dialog operations (item record, parent window).
QEM_CAPI int32_t CallDLL3(HINSTANCE lib, const char *name, intptr_t first, intptr_t second);
// Tells the user that the entry point is missing and aborts the process.
QEM_CAPI void CallDLLError(const char *name) __attribute__((noreturn));
