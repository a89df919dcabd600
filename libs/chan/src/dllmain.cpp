// The library's entry point: its own text table and the option-name arrays cut from it.
#include <stdlib.h>
#include <string.h>

#include "chan.h"

namespace {
constexpr int kSlots = 500;
bool g_loaded = false;

// The Linux build has no string resources; these four entries carry their texts all the
// same, so that the option-name arrays have their names.
const char *Resource(int slot) {
    switch (slot) {
    case 5:
        return "Not Applicable|Interactive Only|First Run Only|All Runs (except power fails)|All Runs";
    case 6:
        return "Diff Ampl|Full Bridge|Half Bridge|Quarter Bridge";
    case 7:
        return "File|Sine|Triangle|Square";
    case 196:
        return "ASCII|Binary";
    default:
        return "";
    }
}
} // namespace

// Kept inside this library (hidden): every desktop library has a table of this name.
char *String[kSlots];


namespace {
// MakeResStrArray writes one pointer per piece; the pieces are counted first so that a
// text never writes past its array.
template <int N>
void Split(char *text, char *(&names)[N]) {
    int pieces = 1;
    for (const char *p = text; *p != '\0'; ++p)
        pieces += *p == '|';
    if (pieces != N)
        return;
    MakeResStrArray(text, names);
}
} // namespace

QEM_CAPI BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH && !g_loaded) {
        for (int i = 0; i < kSlots; ++i)
            String[i] = strdup(Resource(i));
        g_loaded = true;
        Split(String[5], RC_PrerunZeroMode);
        Split(String[6], RC_BridgeType);
        Split(String[7], RC_SimFGMode);
        Split(String[196], RC_MessageType);
    } else if (reason == DLL_PROCESS_DETACH && g_loaded) {
        for (char *&slot : String) {
            free(slot);
            slot = nullptr;
        }
        for (char *&n : RC_PrerunZeroMode) n = nullptr;
        for (char *&n : RC_BridgeType) n = nullptr;
        for (char *&n : RC_SimFGMode) n = nullptr;
        for (char *&n : RC_MessageType) n = nullptr;
        g_loaded = false;
    }
    return 1;
}
