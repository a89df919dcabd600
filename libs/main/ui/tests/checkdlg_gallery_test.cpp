// The test's check, range and preference dialogs in their first state, as PNG in the
// build tree's gallery.
#include <gtest/gtest.h>

#include "mainui_fixture.h"

namespace {

using namespace mainuitest;

class CheckGallery : public MainUiTest {};

TEST_F(CheckGallery, EveryDialogInItsFirstState) {
    TSharedGlobal &g = SharedGlobal;
    // The ini's defaults, as the windowed program starts with them.
    g.ScopeTraceColor = 400, g.ScopeScreenColor = 0;
    g.RTDisplayMode = 1, g.RTDispTraceColor = 400, g.RTDispScreenColor = 0, g.RTDispStripMode = 1;
    g.RTDispGridLines = 1, g.GrpDvmDisplayMode = 2;
    shot(939, "dlg939_pref_scope", [&] { doc->DoPrefScope(); });
    shot(933, "dlg933_pref_rtdisplay", [&] { doc->DoPrefRTDisplay(); });
    shot(937, "dlg937_pref_groupdvm", [&] { doc->DoPrefGroupDvm(); });
    shot(934, "dlg934_pref_general", [&] { doc->DoPrefGeneral(); });
    shot(935, "dlg935_pref_specific", [&] { doc->DoPrefSpecific(); });
    shot(938, "dlg938_pref_remote_source", [&] { doc->DoPrefRemoteCtrl(); });
    // The setup of the processor board, after its source was chosen.
    drv.onDialog(938, [&](CDialog &dlg) { drv.click(dlg, IDOK); });
    shot(936, "dlg936_pref_remote_ctrl", [&] { doc->DoPrefRemoteCtrl(); });
}

} // namespace
