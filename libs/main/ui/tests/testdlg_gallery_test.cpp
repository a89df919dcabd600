// The test's check and rezero dialogs in their first state, as PNG in the build tree's
// gallery.
#include <gtest/gtest.h>

#include <filesystem>

#include "autorange.h"
#include "mainui_fixture.h"
#include "refshunt.h"
#include "rezerodisp.h"
#include "testcmd.h"
#include "xdcrchk.h"

namespace {

using namespace mainuitest;

class TestDlgGallery : public MainUiTest {};

// Builds one data check row. snprintf cuts a long name to fit Name and always ends it with a NUL.
TKIVDataChkParms entry(const char *name, float fsMin, float fsMax, float dataMin, float dataMax) {
    TKIVDataChkParms e{};
    snprintf(e.Name, sizeof e.Name, "%s", name);
    e.FSMin = fsMin, e.FSMax = fsMax, e.DataMin = dataMin, e.DataMax = dataMax;
    return e;
}

// The options dialog shows its rows as they are after a load.
class GalleryAutoRangeOptions : public CDlgAutoRangeOptions {
public:
    using CDlgAutoRangeOptions::CDlgAutoRangeOptions;
    // Replaces the device load with three fixed rows, which PrepareEntries prepares in place. A
    // non-empty refusal text from it makes the load return 0.
    int LoadDataCheck() override {
        m_Sorted = {entry("XDMS_BRIDGE@STRAIN_01.THD1", -2000, 2000, -1900, 1700),
                    entry("XDMS_LOLEV@LOAD_A.THD1", -100, 100, -10, 30), entry("SOFT_ENGSCL@TORQUE.THD1", 0, 100, 60, 70)};
        std::string refusal = autorange::PrepareEntries(&m_Sorted);
        // One multiplier per row. The resize matches m_Sorted's size should PrepareEntries change
        // it, and any added entries are 0.
        m_Multipliers = {200, -150, 0};
        m_Multipliers.resize(m_Sorted.size());
        return refusal.empty() ? 1 : 0;
    }
};

TEST_F(TestDlgGallery, EveryDialogInItsFirstState) {
    // The options dialog once its posted load has filled the rows.
    std::string path;
    drv.onDialog(CDlgAutoRangeOptions::IDD, [&](CDialog &d) {
        // Pumps first so the load the dialog posts has filled the rows before the image is taken.
        drv.pump();
        path = drv.render(d.m_hWnd, "dlg903_autorange_options");
        drv.click(d, IDCANCEL);
    });
    GalleryAutoRangeOptions(&mainWnd, "test_1_1.wud", 3).DoModal();
    ASSERT_FALSE(path.empty());
    // More than 1000 bytes is taken as a rendered image rather than an empty file.
    EXPECT_GT(std::filesystem::file_size(path), 1000u);
    std::vector<AutoRangeResult> results(3);
    const struct {
        const char *id, *units;
        float lo, hi;
        int zoom, hardware;
    } rows[] = {{"STRAIN_01", "ue", -3600, 3400, 0, 0}, {"LOAD_A", "kN", -10, 10, 0, 1}, {"TORQUE", "Nm", 64, 66, 1, 0}};
    for (size_t i = 0; i < results.size(); ++i) {
        snprintf(results[i].ChanID, sizeof results[i].ChanID, "%s", rows[i].id);
        snprintf(results[i].Units, sizeof results[i].Units, "%s", rows[i].units);
        results[i].FSMin = rows[i].lo, results[i].FSMax = rows[i].hi;
        results[i].Zoom = rows[i].zoom, results[i].Hardware = rows[i].hardware;
    }
    shot(CDlgAutoRangeReport::IDD, "dlg904_autorange_report", [&] {
        CDlgAutoRangeReport dlg(&mainWnd, results);
        dlg.DoModal();
    });

    // Transducer channels as the initialized test's list has them.
    const char *ids[] = {"STRAIN_01", "STRAIN_02", "LOAD_A", "LOAD_B", "PRESS_1", "TEMP_OIL"};
    const char *units[] = {"ue", "ue", "kN", "kN", "bar", "degC"};
    // The IDs live in idText and are reached through idSlots, because IDs holds a pointer to a
    // pointer. These arrays and records must outlive every dialog below.
    char idText[6][13] = {};
    char *idSlots[6] = {};
    std::vector<_genchan> records(6);
    std::vector<_genchan *> chans;
    for (size_t i = 0; i < records.size(); ++i) {
        snprintf(idText[i], sizeof idText[i], "%s", ids[i]);
        idSlots[i] = idText[i];
        records[i].NumIDs = 1, records[i].IDs = &idSlots[i];
        snprintf(records[i].Units, sizeof records[i].Units, "%s", units[i]);
        chans.push_back(&records[i]);
    }
    shot(CDlgXdcrChkOptions::IDD, "dlg919_xdcrchk_options", [&] {
        int32_t kind = kXdcrChkCalibration, count = 0;
        std::vector<int> chosen;
        CDlgXdcrChkOptions(&mainWnd, chans, &kind, &count, &chosen).DoModal();
    });
    const std::vector<float> offsets = {0.25f, -1.5f, 0, 0.0125f, 3, 0};
    shot(CDlgRezeroOffsets::IDD, "dlg920_rezero_offsets",
         [&] { CDlgRezeroOffsets(&mainWnd, chans, offsets).DoModal(); });

    shot(CDlgRezeroSetup::IDD, "dlg922_rezero_setup", [&] {
        int32_t count = 4;
        std::vector<int> chosen{0, 1, 2, 3};
        CDlgRezeroSetup(&mainWnd, chans, &count, &chosen).DoModal();
    });
    // Low-level channels with their prerun rezero settings, before the first run.
    char prefix[] = "XDMS_LOLEV";
    // The same records get a prefix and a transducer block each for the rezero display. The full
    // scale grows by 50 per channel; for example, channel 3 runs from -150 to 150.
    std::vector<_genxdcr> blocks(records.size());
    const int32_t modes[] = {2, 4, 1, 0, 3, 2};
    for (size_t i = 0; i < records.size(); ++i) {
        records[i].Prefix = prefix;
        records[i].XdcrRec = &blocks[i];
        records[i].FSMin = -50.0f * static_cast<float>(i + 1), records[i].FSMax = 50.0f * static_cast<float>(i + 1);
        blocks[i].PrerunZeroMode = modes[i];
        blocks[i].PrerunZeroValue = 1.25f * static_cast<float>(i);
    }
    TSpeKIVCardDevSet none{};
    _ptrList *lists[KIV_CDS_COUNT] = {};
    int32_t failed = 0;
    shot(CDlgRezeroDisplay::IDD, "dlg921_rezero_display",
         [&] { CDlgRezeroDisplay(&mainWnd, chans, &none, lists, 0, "rack.qem", &failed).DoModal(); });

    // A stored history of three checks of three channels, viewed from a data set.
    std::vector<refshunt::Record> history(3);
    const char *shuntIds[] = {"STRAIN_01", "STRAIN_02", "LOAD_A"};
    for (size_t i = 0; i < history.size(); ++i) {
        refshunt::Record &r = history[i];
        r.id = shuntIds[i], r.units = "ue", r.resist = 59.88f, r.count = 3;
        for (int k = 0; k < 3; ++k) {
            r.runs[k] = static_cast<int16_t>(k + 1);
            // The third channel's third check is invalid. Spans are 1000 + 7i + k(i + 1), for
            // example 1017 for i = 2 and k = 1.
            r.valid[k] = i == 2 && k == 2 ? 0 : 1;
            r.spans[k] = 1000.0f + static_cast<float>(i * 7 + k * (i + 1));
        }
    }
    // Two header bytes, then one record per channel; the first byte holds the count, 3.
    std::vector<uint8_t> stored(2 + refshunt::kRecordSize * history.size(), 0);
    stored[0] = static_cast<uint8_t>(history.size());
    refshunt::WriteBlock(history, &stored);
    static const std::vector<_genchan *> noChannels;
    drv.answerBox(IDOK); // the worst deviation
    shot(CDlgRefShuntReport::IDD, "dlg917_refshunt_report",
         [&] { CDlgRefShuntReport(&mainWnd, 0, noChannels, nullptr, 0, &stored, nullptr).DoModal(); });
    // The details of the record that holds the invalid check.
    shot(CDlgRefShuntDetails::IDD, "dlg918_refshunt_details",
         [&] { CDlgRefShuntDetails(&mainWnd, history[2]).DoModal(); });
}

} // namespace
