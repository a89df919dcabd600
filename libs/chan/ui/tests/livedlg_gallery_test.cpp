// The live displays' templates in their first state, as PNG in the build tree's gallery.
#include <gtest/gtest.h>

#include <filesystem>

#include "dlg_fixture.h"
#include "livedlg.h"
#include "qem_xdcrrecs.h"

namespace {

using dlgtest::DlgTest;

class LiveDlgGallery : public DlgTest {
protected:
    void shot(UINT id, const char *name, const std::function<void()> &open) {
        SCOPED_TRACE(name);
        const std::string path = QemGalleryRender(drv, id, name, open);
        ASSERT_FALSE(path.empty());
        EXPECT_GT(std::filesystem::file_size(path), 1000u);
    }
};

TEST_F(LiveDlgGallery, EveryTemplateInItsFirstState) {
    bridgeBoard("br1", {1, 2, 3});
    _genchan *b = bridge("strain1", "br1.c01");
    snprintf(b->CalDate, sizeof b->CalDate, "2026-11-30");
    _genchan *l = lolev("volts1", "lo1.c01");
    int failed = 0;
    shot(410, "chan_410_dvm", [&] { CDlgBridgeDVM(nullptr, b, b->XdcrRec, g.get(), 1, 1.0f, &failed).DoModal(); });
    shot(402, "chan_402_lolev_dvm", [&] { CDlgLoLevDVM(nullptr, l, l->XdcrRec, g.get(), 0, 1.0f, &failed).DoModal(); });
}

} // namespace
