// The channel window's commands that are not built yet: each says so once and does
// nothing.
#include <stdio.h>

#include "itemwnd.h"

namespace {
void refuse(const char *what) {
    static bool told = false;
    if (!told)
        fprintf(stderr, "qemms: the channel window's %s is not available in this build\n", what);
    told = true;
}
} // namespace

void CChanFrame::OnScope() { refuse("Scope"); }
void CChanFrame::OnFreq() { refuse("Freq"); }
void CChanFrame::OnDvm() { refuse("DVM"); }
void CChanFrame::OnCal() { refuse("Cal"); }
void CChanFrame::OnAmpl() { refuse("Ampl"); }
void CChanFrame::OnSmartUtils() { refuse("Smart Utils"); }
void CChanFrame::RunChannelDisplay(int) { refuse("display"); }
