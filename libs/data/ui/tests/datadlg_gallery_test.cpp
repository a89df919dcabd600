// Every data mode dialog template built so far, in its first state, as PNG in the build
// tree's gallery.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "datui_fixture.h"
#include "qem_datarecs.h"
#include "qem_hardmods.h"

namespace {

using datuitest::DataDlgTest;

// For each row, a record of the row's prefix is created with the row's inputs, the prefix's Config
// routine opens its dialog under QemGalleryRender, and the PNG written at the returned path must
// exceed 1000 bytes.
TEST_F(DataDlgTest, GalleryOfEveryTemplate) {
    struct Shot {
        UINT id;
        const char *name;
        const char *prefix;
        std::vector<std::string> inputs;
    };
    // Each row holds the dialog template number, the PNG name, the record type whose Config
    // routine opens that dialog, and the inputs the new record starts with.
    const Shot shots[] = {
        {602, "data_602_brshis", "BRSHIS", {"F1", "F2"}},
        {611, "data_611_msglog", "MSGLOG", {"MSG"}},
        {612, "data_612_evslice", "EVSLICE", {"F1", "F2", "TIME"}},
        {620, "data_620_timhis", "MS_TIMHIS", {"F1", "I16"}},
        {621, "data_621_pekval", "MS_PEKVAL", {"F1"}},
        {622, "data_622_pvslice", "MS_PVSLICE", {"F1", "I8"}},
        {601, "data_601_timlev", "TIMLEV", {"F1", "F2"}},
        {604, "data_604_pvmatr", "PVMATR", {"F1"}},
    };
    for (const Shot &k : shots) {
        SCOPED_TRACE(k.name);
        _gendata *d = create(k.prefix, k.inputs);
        // Only the EVSLICE row has three inputs, with TIME last, so only that record gets
        // HaveTimeChan set and carries a time channel into its dialog.
        if (k.inputs.size() == 3)
            d->HaveTimeChan = 1;
        // The lambda opens the dialog with the fixture's main window as parent; an empty returned
        // path means no image was produced and ends this test.
        const std::string path = QemGalleryRender(drv, k.id, k.name, [&] { config(k.prefix)(d, &mainWnd); });
        ASSERT_FALSE(path.empty());
        EXPECT_GT(std::filesystem::file_size(path), 1000u);
    }
}

// The bit-wise output dialogs of the three board kinds, a row filled in each.
TEST_F(DataDlgTest, GalleryOfTheBitwiseOutputs) {
    // addBoard keeps only a pointer to each module record, so these locals back the four boards
    // for the whole loop.
    _mpbmod mpb{};
    _diomod dio{};
    _udbmod udb8{}, udb16{};
    // This flag is what separates the 16-channel universal board from the 8-channel one, matching
    // the MaxInputChs and DaughterBoard lines its row loads.
    udb16.DaughterBoard = 1;
    addBoard("NodeA", "MPB1", "MS_MPB", &mpb);
    addBoard("NodeA", "DIO1", "MS_DIO", &dio);
    addBoard("NodeA", "UDB1", "MS_UDB", &udb8);
    addBoard("NodeA", "UDB2", "MS_UDB", &udb16);
    struct Shot {
        UINT id;
        const char *name;
        const char *prefix;
        const char *connector;
        int32_t daughter; // the universal digital board's, -1 for the others
        const char *bits;
    };
    // The connector names a registered board ID plus an output suffix, and the bits text is loaded
    // into the record as setup lines, so each dialog opens with its first row filled.
    const Shot shots[] = {
        {623, "data_623_digbwo", "MS_DIGBWO", "MPB1.bwo", -1, "Bit_1=2 1 0\n"},
        {625, "data_625_diobwo", "MS_DIOBWO", "DIO1.bbwo", -1, "Bit_1=2 3 1\n"},
        {627, "data_627_udbbwo", "MS_UDBBWO", "UDB1.bwo", 0, "MaxInputChs=8\nDaughterBoard=0\nBit_1=2 1 0 1\n"},
        {628, "data_628_udbbwo16", "MS_UDBBWO", "UDB2.bwo", 1, "MaxInputChs=16\nDaughterBoard=1\nBit_1=12 5 1 0\n"},
    };
    for (const Shot &k : shots) {
        SCOPED_TRACE(k.name);
        _gendata *d = create(k.prefix, {"L25"});
        // The node and connector are set before the bit lines are loaded, so the load sees a
        // record already tied to that board on NodeA.
        snprintf(d->NodeName, sizeof d->NodeName, "%s", "NodeA");
        snprintf(d->Connector, sizeof d->Connector, "%s", k.connector);
        // load returns 1 on success; the log text is printed when it refuses the lines.
        ASSERT_EQ(load(d, k.bits), 1) << logText();
        const std::string path = QemGalleryRender(drv, k.id, k.name, [&] { config(k.prefix)(d, &mainWnd); });
        ASSERT_FALSE(path.empty());
        EXPECT_GT(std::filesystem::file_size(path), 1000u);
    }
}

// The histograms' second dialogs, reached through the time at level sequence.
TEST_F(DataDlgTest, GalleryOfTheHistogramSequence) {
    // user selects user-defined bins, which routes the sequence to 607 instead of 605; reach, when
    // set, is run on that second dialog to open the dialog being shot.
    struct Shot {
        UINT id;
        const char *name;
        bool user;
        std::function<void(CDialog &)> reach; // from the second dialog to the shot
    };
    // The built handler presses one button of the second dialog, which opens the dialog being
    // shot, then cancels the second dialog so the sequence can unwind.
    auto click = [this](int id) { return [this, id](CDialog &d) { drv.click(d, id); drv.click(d, IDCANCEL); }; };
    // For the scale-offset and defaults shots the path is one level deeper: the handler first
    // queues a script for the bin editor 608 that presses the wanted button and cancels, then
    // opens 608 from the second dialog and cancels that too.
    auto editor = [this](int id) {
        return [this, id](CDialog &d) {
            drv.onDialog(608, [this, id](CDialog &e) {
                drv.click(e, id);
                drv.click(e, IDCANCEL);
            });
            drv.click(d, IDC_UB_EDIT);
            drv.click(d, IDCANCEL);
        };
    };
    // Rows with no reach shoot the second dialog itself, 605 or 607, as it first appears.
    const Shot shots[] = {
        {605, "data_605_histbounds", false, nullptr},
        {606, "data_606_histlimits", false, click(IDC_HB_EDIT)},
        {607, "data_607_userbins", true, nullptr},
        {608, "data_608_editbins", true, click(IDC_UB_EDIT)},
        {609, "data_609_scaleoffset", true, editor(IDC_EB_SCALE)},
        {610, "data_610_bindefaults", true, editor(IDC_EB_DEFAULTS)},
    };
    for (const Shot &k : shots) {
        SCOPED_TRACE(k.name);
        _gendata *d = create("TAL_1D", {"F1", "F2"});
        // BinType 0 is evenly divided bins and 1 user-defined, the order RC_BinType lists them in,
        // so a user row leads to 607 and the others to 605.
        static_cast<_tal_1d *>(d->Params)->BinType = k.user ? 1 : 0;
        // Two scripts are queued for 601 in order: the first presses OK to move on to the second
        // dialog, and a later opening of 601 is cancelled so Config returns.
        drv.onDialog(601, [&](CDialog &dlg) { drv.click(dlg, IDOK); });
        if (k.reach)
            drv.onDialog(k.user ? 607 : 605, k.reach);
        drv.onDialog(601, [&](CDialog &dlg) { drv.click(dlg, IDCANCEL); });
        const std::string path = QemGalleryRender(drv, k.id, k.name, [&] { config("TAL_1D")(d, &mainWnd); });
        ASSERT_FALSE(path.empty());
        EXPECT_GT(std::filesystem::file_size(path), 1000u);
    }
}

} // namespace
