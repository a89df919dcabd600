// The hardware dialogs' numbered texts, boxes and help.
#include <string.h>

#include "hardui.h"

namespace {

constexpr int kSlots = 150;

const QemNumberedText kNumbered[] = {
#include "hardtexts.inc"
};

char *String[kSlots];
bool g_filled = false;

void fillTexts() {
    QemLoadNumberedTexts(String, kSlots, kNumbered, sizeof kNumbered / sizeof kNumbered[0]);
    g_filled = true;
}

struct Unload {
    ~Unload() { QemFreeNumberedTexts(String, kSlots); }
} g_unload;

HWND ownerOf(CWnd *wnd) {
    if (wnd != nullptr && wnd->m_hWnd != nullptr)
        return wnd->m_hWnd;
    if (HWND active = ::GetActiveWindow())
        return active;
    CWnd *main = AfxGetMainWnd();
    return main != nullptr ? main->m_hWnd : nullptr;
}

} // namespace

QEM_CAPI int HardUiInstall(void) {
    fillTexts();
    return 1;
}

const char *HrdString(int number) {
    // Filled at first use when the program did not install it: the program loads the
    // message table after the libraries.
    if (!g_filled)
        fillTexts();
    if (number < 0 || number >= kSlots || String[number] == nullptr)
        return "";
    return String[number];
}

int HrdMessage(CWnd *owner, const std::string &text, int caption, UINT type) {
    return ::MessageBox(ownerOf(owner), text.c_str(), HrdString(caption), type);
}

void HrdHelp(CWnd *owner, DWORD context) { QemHelp(ownerOf(owner), context, HrdString(kHrdNoHelp)); }

