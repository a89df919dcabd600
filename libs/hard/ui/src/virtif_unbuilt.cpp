// Stand-in for the Cat setup file import: it says once that it is not built and writes
// nothing.
#include <stdio.h>

#include "virtif.h"

namespace {

void say(const char *name) {
    static bool said = false;
    if (!said)
        fprintf(stderr, "qemmshrdui: the Cat setup routines are not built; %s refused\n", name);
    said = true;
}

} // namespace

void ImportCatSetupFile(CWnd *, int, TSharedGlobal *, const char *) { say("ImportCatSetupFile"); }
