// What the fake item-type libraries share. Each library includes it once and keeps
// its own string slots, of its own size, under the one name every library uses.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fakeitems.h"
#include "qem_calldll.h"

namespace {

// Fills the slots with "<word> <index>" when the library is loaded and frees them when
// it goes; a second attach or detach in a row changes nothing.
template <int N>
BOOL fake_slots_main(char *(&slots)[N], const char *word, DWORD reason) {
    const bool filled = slots[0] != nullptr;
    if (reason == DLL_PROCESS_ATTACH && !filled) {
        for (int i = 0; i < N; ++i) {
            char text[32];
            snprintf(text, sizeof text, "%s %d", word, i);
            slots[i] = strdup(text);
        }
    } else if (reason == DLL_PROCESS_DETACH && filled) {
        for (char *&s : slots) {
            free(s);
            s = nullptr;
        }
    }
    return TRUE;
}

int32_t fake_init(void *arg, int32_t mark) {
    auto *item = static_cast<FakeItem *>(arg);
    if (item == nullptr) return 0;
    item->initialised = mark;
    return 1;
}

// Copies the text of slot first into the buffer whose address is second (64 bytes).
template <int N>
int32_t fake_string_slot(char *const (&slots)[N], intptr_t first, intptr_t second) {
    char *out = reinterpret_cast<char *>(second);
    if (out == nullptr || first < 0 || first >= N || slots[first] == nullptr) return 0;
    snprintf(out, 64, "%s", slots[first]);
    return 1;
}

} // namespace
