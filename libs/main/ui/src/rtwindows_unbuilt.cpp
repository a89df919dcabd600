// The run-time display's spectrum is not built yet: the command's window says so once
// and ends as a window that failed, so the command stops.
#include <stdio.h>

#include "rtwindows.h"

namespace rtdisp {

bool RunPlotWindow(CWnd *, const RTDispSelection &sel, const std::vector<RTDispChanRec> &, bool, int *repeat,
                      int *error) {
    if (FindMode(sel.mode) == nullptr)
        return false;
    static bool told = false;
    if (!told) {
        told = true;
        fprintf(stderr, "qemmsmainui: the run-time display's spectrum is not built\n");
    }
    *repeat = 0;
    *error = 1;
    return true;
}

} // namespace rtdisp
