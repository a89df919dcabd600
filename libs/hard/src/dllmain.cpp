// The library's entry point and its own message slots.
#include <stdlib.h>
#include <string.h>

#include "msgtable.h"
#include "qem_export.h"

namespace {
constexpr int kSlots = 150;
bool g_filled = false;
} // namespace

// Kept inside this library (hidden): every desktop library has a table of this name.
char *String[kSlots];

QEM_CAPI BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH && !g_filled) {
        // The Linux build has no text resources: every slot is an empty text.
        for (char *&slot : String)
            slot = strdup("");
        g_filled = true;
    } else if (reason == DLL_PROCESS_DETACH && g_filled) {
        for (char *&slot : String) {
            free(slot);
            slot = nullptr;
        }
        g_filled = false;
    }
    return 1;
}
