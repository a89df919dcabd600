// A fake transducer channel item-type library with the prefix "FAKE_CH".
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fakeitems.h"
#include "msgtable.h"
#include "qem_calldll.h"

// The library's own string slots; the same name as in every other library, kept
// inside this one by its hidden visibility.
char *String[FAKECHAN_SLOTS];
static bool g_filled = false;

QEM_CAPI BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH && !g_filled) {
        for (int i = 0; i < FAKECHAN_SLOTS; ++i) {
            char text[32];
            snprintf(text, sizeof text, "chan %d", i);
            String[i] = strdup(text);
        }
        g_filled = true;
    } else if (reason == DLL_PROCESS_DETACH && g_filled) {
        for (char *&s : String) {
            free(s);
            s = nullptr;
        }
        g_filled = false;
    }
    return TRUE;
}

QEM_CAPI int32_t FAKE_CHInit(void *arg) {
    auto *item = static_cast<FakeItem *>(arg);
    if (item == nullptr) return 0;
    item->initialised = FAKECHAN_MARK;
    return 1;
}

QEM_CAPI int32_t FAKE_CHDestroy(void *arg) {
    auto *item = static_cast<FakeItem *>(arg);
    if (item == nullptr) return 0;
    item->initialised = 0;
    return 1;
}

// Copies the text of slot first into the buffer whose address is second (64 bytes).
QEM_CAPI int32_t FAKE_CHStringSlot(intptr_t first, intptr_t second) {
    char *out = reinterpret_cast<char *>(second);
    if (out == nullptr || first < 0 || first >= FAKECHAN_SLOTS || String[first] == nullptr) return 0;
    snprintf(out, 64, "%s", String[first]);
    return 1;
}

// Exported by both fake libraries: the global scope holds the first one loaded.
QEM_CAPI int32_t FAKE_SHAREDWhich(void *) { return FAKECHAN_MARK; }
