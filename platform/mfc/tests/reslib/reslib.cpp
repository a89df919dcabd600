// A library with its own texts under numbers another library uses too.
#include <cstring>

#include "mfc/afxres.h"

#define RESLIB_STR2(x) #x
#define RESLIB_STR(x) RESLIB_STR2(x)
#define RESLIB_JOIN2(a, b) a##b
#define RESLIB_JOIN(a, b) RESLIB_JOIN2(a, b)

namespace {
const AfxStringRes kStrings[] = {
    {5, "text 5 of " RESLIB_STR(RESLIB_NAME)},
    {6, RESLIB_STR(RESLIB_NAME)},
};
const AfxResources kResources{RESLIB_STR(RESLIB_NAME), AFX_RES_TABLE(kStrings)};
const HINSTANCE g_self = AfxRegisterResources(kResources);
} // namespace

// The library's text of a number, through its own handle.
extern "C" __attribute__((visibility("default"))) const char *RESLIB_JOIN(RESLIB_NAME, _text)(UINT id) {
    static char buffer[64];
    LoadString(g_self, id, buffer, sizeof buffer);
    return buffer;
}

extern "C" __attribute__((visibility("default"))) HINSTANCE RESLIB_JOIN(RESLIB_NAME, _module)() { return g_self; }
