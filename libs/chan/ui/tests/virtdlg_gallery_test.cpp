// Every virtual channel dialog template in its first state, as PNG in the build tree's
// gallery.
#include <gtest/gtest.h>

#include <filesystem>

#include "virt_fixture.h"

namespace {

using virttest::VirtTest;

class VirtDlgGallery : public VirtTest {
protected:
    // Renders the template id through the driver while `open` runs the dialog. It then requires a
    // PNG path and a file over 1000 bytes, so an empty or failed render fails; the trace names the
    // shot.
    void shot(UINT id, const char *name, const std::function<void()> &open) {
        SCOPED_TRACE(name);
        const std::string path = QemGalleryRender(drv, id, name, open);
        // A failed ASSERT returns only from shot, so the remaining templates are still rendered.
        ASSERT_FALSE(path.empty());
        EXPECT_GT(std::filesystem::file_size(path), 1000u);
    }
};

TEST_F(VirtDlgGallery, EveryTemplateInItsFirstState) {
    // Two boards with a channel on each give the pages connectors and filled records; the 108
    // channel is shown on the Cat page template.
    virtBoard(107, "VB1", {1, 2, 3});
    virtBoard(108, "PCM1", {1, 2});
    _genchan *v = virt(107, "EngSpd", "VB1.v001");
    snprintf(v->Description, sizeof v->Description, "Engine Speed");
    snprintf(rec(v)->Request, sizeof rec(v)->Request, "0x18EA00FE");
    snprintf(rec(v)->AcceptMask, sizeof rec(v)->AcceptMask, "0x00FFFF00");
    snprintf(rec(v)->AcceptValue, sizeof rec(v)->AcceptValue, "0x00F00400");
    rec(v)->ActiveQuery = 1;
    rec(v)->QueryRate = 1.0f;
    rec(v)->DBChecksum = 0xED6F;
    _genchan *p = virt(108, "Boost", "PCM1.v001");
    snprintf(p->Description, sizeof p->Description, "Boost Pressure");
    snprintf(rec(p)->PCMAVTName, sizeof rec(p)->PCMAVTName, "Boost Pressure");
    snprintf(rec(p)->Gen.SigUnits, sizeof rec(p)->Gen.SigUnits, "A/D Counts");
    rec(p)->PCMAVTCal = 1;
    // Output slots the pages may write; their values are not checked.
    int page2 = 0, back = 0;
    shot(IDD_VIRTPAGE1, "chan_454_virt_page1", [&] {
        CDlgVirtChanPage1(IDD_VIRTPAGE1, nullptr, v, rec(v), &page2, kVirtAll, nullptr, nullptr).DoModal();
    });
    shot(IDD_VIRTCATPAGE1, "chan_472_virt_cat_page1", [&] {
        CDlgVirtChanPage1(IDD_VIRTCATPAGE1, nullptr, p, rec(p), &page2, kVirtAll, nullptr, nullptr).DoModal();
    });
    shot(IDD_VIRTPAGE2, "chan_455_virt_page2", [&] {
        CDlgVirtChanPage2(nullptr, p, rec(p), &back, &page2, kSetAll).DoModal();
    });
    shot(IDD_VIRTDBINFO, "chan_458_virt_db_info", [&] { CDlgVirtDBInfo(nullptr, p).DoModal(); });
    // The group options page opens with kGrpRate chosen, for type 107.
    int option = kGrpRate;
    shot(IDD_VIRTGRPOPTIONS, "chan_459_virt_grp_options",
         [&] { CDlgVirtGrpOptions(nullptr, &option, 107).DoModal(); });
    shot(IDD_VIRTGRPRATES, "chan_460_virt_grp_rates", [&] { CDlgVirtGrpEditRates(nullptr, v).DoModal(); });
    shot(IDD_VIRTGRPOUTPUT, "chan_461_virt_grp_output", [&] { CDlgVirtGrpEditOutput(nullptr, v).DoModal(); });
    shot(IDD_VIRTGRPSTALE, "chan_473_virt_grp_stale", [&] { CDlgVirtGrpEditStale(nullptr, v).DoModal(); });

    // Three interface lines, two interfaces across one board, for the interface selection list.
    const std::vector<std::string> lines = {"Node1 : VB1 : CAN : engine", "Node1 : VB1 : CAN : trans",
                                            "Node1 : VB1 : J1708 : body"};
    int chosen = 0;
    shot(IDD_VIRTIFSELECT, "chan_456_virt_if_select", [&] { CDlgVirtIfSelect(nullptr, lines, &chosen).DoModal(); });
    // The data bases are read from the fixture's install tree, so the path is set before Open; a
    // failed Open stops the test before a selection gets a table.
    snprintf(g->Paths[QEM_PATH_INSTALL], QEM_PATH_LEN, "%s/install", QEMFIXTURE_DIR);
    _virtdbparm *entries = nullptr;
    int count = 0;
    VirtDataBase vbus, pcm;
    ASSERT_TRUE(vbus.Open(1, g.get(), "CAN", "engine"));
    ASSERT_TRUE(pcm.Open(2, g.get(), "PCM", "engine"));
    // The vehicle bus view offers two connectors and the Cat PCM list four; both selections share
    // the same entries and count outputs.
    const VirtSelection vsel{1, "Vehicle Bus", "engine", vbus.Table(), {"Node1:VB1.v001", "Node1:VB1.v002"}, 2,
                             &entries, &count};
    shot(IDD_VIRTDBVIEW, "chan_474_virt_db_view", [&] { CDlgVirtDBListView(nullptr, vsel).DoModal(); });
    const VirtSelection psel{2, "Cat PCM", "engine", pcm.Table(),
                             {"Node1:PCM1.v001", "Node1:PCM1.v002", "Node1:PCM1.v004", "Node1:PCM1.v005"}, 4,
                             &entries, &count};
    shot(IDD_VIRTDBLIST, "chan_457_virt_db_list", [&] { CDlgVirtDBListBox(nullptr, psel).DoModal(); });
}

} // namespace
