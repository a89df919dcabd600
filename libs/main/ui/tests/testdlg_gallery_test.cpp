// The test's check and rezero dialogs in their first state, as PNG in the build tree's
// gallery.
#include <gtest/gtest.h>

#include <filesystem>

#include "autorange.h"
#include "mainui_fixture.h"

namespace {

using namespace mainuitest;

class TestDlgGallery : public MainUiTest {
protected:
    void shot(UINT id, const char *name, const std::function<void()> &open) {
        SCOPED_TRACE(name);
        const std::string path = QemGalleryRender(drv, id, name, open);
        ASSERT_FALSE(path.empty());
        EXPECT_GT(std::filesystem::file_size(path), 1000u);
    }
};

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
    int LoadDataCheck() override {
        m_Sorted = {entry("XDMS_BRIDGE@STRAIN_01.THD1", -2000, 2000, -1900, 1700),
                    entry("XDMS_LOLEV@LOAD_A.THD1", -100, 100, -10, 30), entry("SOFT_ENGSCL@TORQUE.THD1", 0, 100, 60, 70)};
        std::string refusal = autorange::PrepareEntries(&m_Sorted);
        m_Multipliers = {200, -150, 0};
        m_Multipliers.resize(m_Sorted.size());
        return refusal.empty() ? 1 : 0;
    }
};

TEST_F(TestDlgGallery, EveryDialogInItsFirstState) {
    // The options dialog once its posted load has filled the rows.
    std::string path;
    drv.onDialog(CDlgAutoRangeOptions::IDD, [&](CDialog &d) {
        drv.pump();
        path = drv.render(d.m_hWnd, "dlg903_autorange_options");
        drv.click(d, IDCANCEL);
    });
    GalleryAutoRangeOptions(&mainWnd, "test_1_1.wud", 3).DoModal();
    ASSERT_FALSE(path.empty());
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
}

} // namespace
