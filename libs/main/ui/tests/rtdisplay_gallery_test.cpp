// The run-time display's windows in their first state, as PNG in the build tree's
// gallery.
#include <gtest/gtest.h>

#include <filesystem>

#include "mainui_fixture.h"
#include "rtdlgs.h"

namespace {

using namespace mainuitest;

RTDispChanRec chan(const char *name, float lo, float hi, const char *units) {
    RTDispChanRec r{};
    snprintf(r.name, sizeof r.name, "%s", name);
    snprintf(r.units, sizeof r.units, "%s", units);
    r.fsMin = lo, r.fsMax = hi, r.rate = 100.0f, r.type = 32;
    return r;
}

class RTDisplayGallery : public MainUiTest {
protected:
    void shot(UINT id, const char *name, const std::function<void()> &open) {
        SCOPED_TRACE(name);
        const std::string path = QemGalleryRender(drv, id, name, open);
        ASSERT_FALSE(path.empty());
        EXPECT_GT(std::filesystem::file_size(path), 1000u);
    }
    std::vector<RTDispChanRec> table{chan("LoadCell_1", -10, 10, "kN"),   chan("Speed", 0, 250, "km/h"),
                                     chan("SumForces", 0, 0, "kN"),       chan("Temp_Oil", -40, 150, "degC"),
                                     chan("Press_Brake", 0, 200, "bar"), chan("Acc_Z", -5, 5, "g")};
};

TEST_F(RTDisplayGallery, EveryWindowInItsFirstState) {
    RTDispSelection sel{};
    sel.mode = rtdisp::kStripChart;
    sel.count = 3;
    sel.index[0] = 0, sel.index[1] = 1, sel.index[2] = 3;
    int32_t chooseNode = 0;
    shot(911, "rtdisplay_911_channel_select",
         [&] { CDlgRTChanSelect(&mainWnd, &sel, &chooseNode, table, 2).DoModal(); });
}

} // namespace
