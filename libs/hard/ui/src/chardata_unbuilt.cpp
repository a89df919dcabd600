// Stand-ins for the characterization views: each says once that it is not built and
// shows nothing.
#include <stdio.h>

#include "hardui.h"

namespace {

int refuse(const char *name) {
    static bool said = false;
    if (!said)
        fprintf(stderr, "qemmshrdui: the characterization views are not built; %s refused\n", name);
    said = true;
    return 0;
}

} // namespace

QEM_CAPI int RunDlgLoLevCharData(CWnd *, const void *, int16_t) { return refuse("RunDlgLoLevCharData"); }
QEM_CAPI int RunDlgHlssCharData(CWnd *, const void *) { return refuse("RunDlgHlssCharData"); }
QEM_CAPI int RunDlgHlssLiteCharData(CWnd *, const void *) { return refuse("RunDlgHlssLiteCharData"); }
QEM_CAPI int RunDlgBridgeCharData(CWnd *, const void *, int) { return refuse("RunDlgBridgeCharData"); }
QEM_CAPI int RunDlgBridgeLiteCharData(CWnd *, const void *) { return refuse("RunDlgBridgeLiteCharData"); }
