// Windowed operations whose dialogs are not built yet: each says so once, in the status
// bar's message pane and on standard error, and does nothing.
#include <stdio.h>

#include <set>
#include <string>

#include "qemmainui.h"

namespace {

int32_t notBuilt(QemMainWin *doc, const char *name) {
    static std::set<std::string> told;
    if (told.insert(name).second)
        fprintf(stderr, "qemmsmainui: %s is not built\n", name);
    doc->SetStatusMsg(2, "not built");
    return 0;
}

} // namespace

int32_t QemMainWin::ShowRefShuntBlock(const std::vector<uint8_t> &) { return notBuilt(this, "ShowRefShuntBlock"); }
