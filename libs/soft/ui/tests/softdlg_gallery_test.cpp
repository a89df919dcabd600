// Every computed channel dialog template built so far, in its first state, as PNG in the
// build tree's gallery.
#include <gtest/gtest.h>

#include <filesystem>

#include "sftui_fixture.h"

namespace {

using sftuitest::SoftDlgTest;

TEST_F(SoftDlgTest, GalleryOfEveryTemplate) {
    struct Shot {
        UINT id;
        const char *name;
        const char *prefix;
    };
    const Shot shots[] = {
        {501, "soft_501_deskcalc", "DESKCALC"},
        {503, "soft_503_pulse", "PULSE"},
        {513, "soft_513_engscale", "ENGSCALE"},
        {514, "soft_514_flaggate", "FLAGGATE"},
        {516, "soft_516_runstop", "RUN_STOP"},
        {519, "soft_519_equivload", "EQUIVLOAD"},
        {521, "soft_521_anomdetect", "ANOM_DETECT"},
        {524, "soft_524_bitmtrig", "BITMTRIG"},
        {525, "soft_525_runcrash", "RUN_CRASH"},
    };
    for (const Shot &k : shots) {
        SCOPED_TRACE(k.name);
        _gensoft *s = create(k.prefix);
        setIds(&s->NumIDs, &s->IDs, {"Out1"});
        snprintf(s->Description, sizeof s->Description, "Shown in the gallery");
        const std::string path = QemGalleryRender(drv, k.id, k.name, [&] { config(k.prefix)(s, &mainWnd); });
        ASSERT_FALSE(path.empty());
        EXPECT_GT(std::filesystem::file_size(path), 1000u);
        destroy(s);
    }
}

} // namespace
