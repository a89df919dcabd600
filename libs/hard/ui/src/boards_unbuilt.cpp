// Stand-in for the processor board dialog:
// each says once that it is not built and refuses, so the caller keeps its item.
#include <stdio.h>

#include "hardui.h"

namespace {

int32_t refuse(const char *name) {
    static bool said = false;
    if (!said)
        fprintf(stderr, "qemmshrdui: the board dialog is not built; %s refused\n", name);
    said = true;
    return 0;
}

} // namespace

QEM_CAPI int32_t MS_MPBConfig(_genhard *) { return refuse("MS_MPBConfig"); }
