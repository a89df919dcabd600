// Every smart-module channel dialog template in its first state, as PNG in the build
// tree's gallery.
#include <gtest/gtest.h>

#include <filesystem>

#include "hlss_fixture.h"
#include "kivboards.h"

namespace {

using namespace hlsstest;

class HlssGallery : public HlssTest {
protected:
    // Renders dialog id through open into a PNG. A missing path fails, and a file of 1000 bytes or
    // fewer counts as an empty image.
    void shot(UINT id, const char *name, const std::function<void()> &open) {
        SCOPED_TRACE(name);
        const std::string path = QemGalleryRender(drv, id, name, open);
        ASSERT_FALSE(path.empty());
        EXPECT_GT(std::filesystem::file_size(path), 1000u);
    }
};

TEST_F(HlssGallery, EveryTemplateInItsFirstState) {
    // A channel on c06, which has no module, is a direct input; the lite board's c02 is empty in
    // the same way.
    _genchan *plain = hlss("supply", "SS1.c06");
    snprintf(plain->Description, sizeof plain->Description, "Sensor supply");
    rec(plain)->ExcitRange = 12;
    _genchan *lite = hlss("accel", "SS2.c02");
    rec(lite)->ExcitRange = 24;
    // Types 4 and 5 match the universal bridge module on c04 and the thermocouple module on c05.
    _genchan *bridge = hlss("strain1", "SS1.c04", 4, kUniversalSN);
    _genchan *tc = hlss("oven", "SS1.c05", 5, kTCSN);
    // These only receive the dialogs' outputs; nothing reads them afterwards.
    int back = 0, flag = 0, changed = 0;
    shot(IDD_HLSSPAGE2, "chan_477_hlss_page2", [&] {
        CDlgHlssPage2(IDD_HLSSPAGE2, nullptr, plain, plain->XdcrRec, &back, &flag, kSetAll).DoModal();
    });
    shot(IDD_HLSSPAGE2LITE, "chan_487_hlss_lite_page2", [&] {
        CDlgHlssPage2(IDD_HLSSPAGE2LITE, nullptr, lite, lite->XdcrRec, &back, &flag, kSetAll).DoModal();
    });
    shot(IDD_SMARTBRIDGECFG, "chan_480_smart_bridge_cfg", [&] { CDlgSmartBridgeCfg(nullptr, bridge).DoModal(); });
    shot(IDD_SMARTHARDPARMS, "chan_481_smart_hard_parms",
         [&] { CDlgSmartModHardParms(nullptr, moduleAt("SS1", 1)).DoModal(); });
    shot(IDD_SMARTTCCFG, "chan_486_smart_tc_cfg", [&] { CDlgSmartTCCfg(nullptr, tc, &changed).DoModal(); });

    // The divider flag is set first, so the group divider dialog has a set flag to show.
    rec(plain)->XdcrMode = 1;
    shot(465, "chan_465_hlss_grp_divider", [&] { CDlgHlssGrpDivider(nullptr, plain).DoModal(); });
    int option = 2;
    shot(475, "chan_475_hlss_grp_options", [&] { CDlgHlssGrpEditOpts(nullptr, &option).DoModal(); });

    _tstrList *avail = nullptr;
    // Collects the connectors that carry smart modules for the selection dialog; the list is freed
    // once the shot is taken.
    ListAvailHlssNetConn(KIV_SMART_WITH, g.get(), &avail, nullptr, nullptr);
    _tstrList *chosen = nullptr;
    int chosenCount = 0;
    shot(IDD_SMARTCHANSELECT, "chan_466_smart_chan_select", [&] {
        CDlgSmartChanSelect(nullptr, g.get(), avail, 7, &chosen, &chosenCount).DoModal();
    });
    TStrListDest(&avail);
    TStrListDest(&chosen);

    // Three channels are selected, which matches the count of 3 passed to the utilities dialog.
    _ptrList *sel = nullptr;
    PtrListAdd(&sel, hlss("load1", "SS1.c01", 1, kFullSN));
    PtrListAdd(&sel, hlss("strain2", "SS1.c02", 2, kHalfSN));
    PtrListAdd(&sel, tc);
    _netnode node{};
    snprintf(node.NodeName, sizeof node.NodeName, "Node1");
    shot(IDD_SMARTMODUTILS, "chan_471_smart_mod_utils", [&] { CDlgSmartModUtils(nullptr, 3, sel, &node, 0).DoModal(); });
    PtrListDest(&sel);

    // The list is passed by address to the editor and freed only after the entry dialog, which
    // reads it too.
    _ptrList *entries = kvList({{"UI_Gain", "2"}, {"UI_Note", "spare"}, {"UI_Zone", "3"}});
    shot(IDD_PASSTHRUEDIT, "chan_482_pass_thru_edit", [&] { CDlgPassThruEdit(nullptr, &entries, 1500).DoModal(); });
    _keyvalue *entry = nullptr;
    shot(IDD_PASSTHRUENTRY, "chan_483_pass_thru_entry",
         [&] { CDlgPassThruEntry(nullptr, entries, &entry, "UI_").DoModal(); });
    KeyValueListDest(&entries);
}

} // namespace
