// A fake hardware item-type library with the prefix "FAKE_HW".
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fakeitems.h"
#include "msgtable.h"
#include "qem_calldll.h"

// The library's own string slots; the same name as in every other library, kept
// inside this one by its hidden visibility.
char *String[FAKEHARD_SLOTS];
static bool g_filled = false;

QEM_CAPI BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH && !g_filled) {
        for (int i = 0; i < FAKEHARD_SLOTS; ++i) {
            char text[32];
            snprintf(text, sizeof text, "hard %d", i);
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

QEM_CAPI int32_t FAKE_HWInit(void *arg) {
    auto *item = static_cast<FakeItem *>(arg);
    if (item == nullptr) return 0;
    item->initialised = FAKEHARD_MARK;
    return 1;
}

// Asks the user; succeeds when the answer is Yes.
QEM_CAPI int32_t FAKE_HWVerify(void *arg) {
    auto *item = static_cast<FakeItem *>(arg);
    if (item == nullptr) return 0;
    item->verified = UserNotify(QEM_OWNER_DEFAULT, "Keep the board?", _get_string_entry("TEXT_CAP_QEM"),
                                QEM_NOTIFY_TYPE(QEM_ICON_QUESTION, QEM_BUTTONS_YESNO));
    return item->verified == QEM_ANSWER_YES ? 1 : 0;
}

// Copies the text of slot first into the buffer whose address is second (64 bytes).
QEM_CAPI int32_t FAKE_HWStringSlot(intptr_t first, intptr_t second) {
    char *out = reinterpret_cast<char *>(second);
    if (out == nullptr || first < 0 || first >= FAKEHARD_SLOTS || String[first] == nullptr) return 0;
    snprintf(out, 64, "%s", String[first]);
    return 1;
}

// Exported by both fake libraries: the global scope holds the first one loaded.
QEM_CAPI int32_t FAKE_SHAREDWhich(void *) { return FAKEHARD_MARK; }
