// Stand-ins for the Cat kinds' re-mapping and setup file import: each says once that it
// is not built. The re-mapping refuses OK so that no channel is left pointing into a data
// base it did not come from; the import writes nothing.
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

int RemapCatPCMChannels(CWnd *, _genhard *, const _virtiface *, int32_t *, int32_t *, long **) {
    say("RemapCatPCMChannels");
    return 0;
}

void ImportCatSetupFile(CWnd *, int, TSharedGlobal *, const char *) { say("ImportCatSetupFile"); }
