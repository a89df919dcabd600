// The library's entry point, its own message slots and the option-name arrays.
#include <stdlib.h>
#include <string.h>

#include "data.h"

// Kept inside this library (hidden): every desktop library has a table of this name.
char *String[151];

namespace {
constexpr int kSlots = 151;
constexpr int kFilled = 150;
bool g_filled = false;
char g_empty[] = "";

// Splits slot `text` into `names`; entries the split does not produce stay "". A text
// with more names than the array holds is not split (the array would overflow).
template <size_t N> void split(int text, char *(&names)[N]) {
    for (char *&n : names)
        n = g_empty;
    char *t = String[text];
    if (t == nullptr)
        return;
    size_t parts = 1;
    for (const char *p = t; *p; ++p)
        parts += *p == '|';
    if (parts <= N)
        MakeResStrArray(t, names);
}
} // namespace

static_assert(sizeof String / sizeof String[0] == kSlots);


QEM_CAPI BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH && !g_filled) {
        // The Linux build has no text resources: every slot is an empty text.
        for (int i = 0; i < kFilled; ++i)
            String[i] = strdup("");
        g_filled = true;
        split(2, RC_FloatStoreType);
        split(3, RC_HistMode);
        split(4, RC_StdTrigCond);
        split(5, RC_BrsTrigCond);
        split(6, RC_BinType);
        split(16, RC_BWOMode);
        split(17, RC_BWOModeAbbr);
        split(18, RC_BWOState);
        split(117, RC_BWOPowerAbbr);
    } else if (reason == DLL_PROCESS_DETACH && g_filled) {
        for (int i = 0; i < kFilled; ++i) {
            free(String[i]);
            String[i] = nullptr;
        }
        g_filled = false;
    }
    return 1;
}
