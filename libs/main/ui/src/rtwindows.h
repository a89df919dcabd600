// The run-time display windows as the command runs them: the window of the selection's
// mode, modal over the parent, on the device link the command left open.
#pragma once

#include <vector>

#include "mfc/afxwin.h"
#include "rtselect.h"

namespace rtdisp {

// Runs the window of sel.mode with sel's channels of the table until it closes. The
// window clears *repeat when it opens and sets it again when the user asks for another
// selection (Setup); it sets *error when it ended on an error. canStartRun: the device
// previews, so the window may start the run. False when the mode has no window (nothing
// opened, both flags untouched).
bool RunDisplayWindow(CWnd *parent, const RTDispSelection &sel, const std::vector<RTDispChanRec> &table,
                      bool canStartRun, int *repeat, int *error);

} // namespace rtdisp
