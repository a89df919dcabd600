// Every computed channel dialog template built so far, in its first state, as PNG in the
// build tree's gallery.
#include <gtest/gtest.h>

#include <filesystem>

#include "sftui_fixture.h"

namespace {

using sftuitest::SoftDlgTest;

// Each template opens on a fresh item with one output Out1 and a description. Its render must
// write a PNG of more than 1000 bytes.
TEST_F(SoftDlgTest, GalleryOfEveryTemplate) {
    struct Shot {
        UINT id;
        const char *name;
        const char *prefix;
    };
    // Template id, PNG name and the prefix whose config routine opens it. Ids 507, 522, 523 and
    // 528 to 530 are rendered by the next two tests, from their owning dialogs.
    const Shot shots[] = {
        {501, "soft_501_deskcalc", "DESKCALC"},
        {502, "soft_502_dsample", "DSAMPLE"},
        {503, "soft_503_pulse", "PULSE"},
        {504, "soft_504_timebase", "TIMEBASE"},
        {505, "soft_505_smooth", "SMOOTH"},
        {506, "soft_506_rngtrack", "RNGTRACK"},
        {508, "soft_508_statemap", "STATEMAP"},
        {509, "soft_509_sumer", "SUMER"},
        {510, "soft_510_timechan", "TIMECHAN"},
        {511, "soft_511_triggen", "TRIG_GEN"},
        {512, "soft_512_trigint", "TRIG_INT"},
        {513, "soft_513_engscale", "ENGSCALE"},
        {514, "soft_514_flaggate", "FLAGGATE"},
        {515, "soft_515_timetrig", "TIMETRIG"},
        {516, "soft_516_runstop", "RUN_STOP"},
        {517, "soft_517_sgnspeed", "SGNSPEED"},
        {518, "soft_518_trigzero", "TRIGZERO"},
        {519, "soft_519_equivload", "EQUIVLOAD"},
        {520, "soft_520_catvflow", "CATVFLOW"},
        {521, "soft_521_anomdetect", "ANOM_DETECT"},
        {524, "soft_524_bitmtrig", "BITMTRIG"},
        {525, "soft_525_runcrash", "RUN_CRASH"},
        {526, "soft_526_statistics", "STATISTICS"},
        {527, "soft_527_fatdamage", "FATDAMAGE"},
    };
    for (const Shot &k : shots) {
        SCOPED_TRACE(k.name);
        _gensoft *s = create(k.prefix);
        setIds(&s->NumIDs, &s->IDs, {"Out1"});
        snprintf(s->Description, sizeof s->Description, "Shown in the gallery");
        // The render gets the template id, the file name and a callable that opens the dialog. It
        // returns the PNG's path, and an empty path fails the case.
        const std::string path = QemGalleryRender(drv, k.id, k.name, [&] { config(k.prefix)(s, &mainWnd); });
        ASSERT_FALSE(path.empty());
        EXPECT_GT(std::filesystem::file_size(path), 1000u);
        destroy(s);
    }
}

// These templates open only from a button in their owner dialog. The owner's handler clicks that
// button and then cancels.
TEST_F(SoftDlgTest, GalleryOfTheFileViewersAndTheMapCheck) {
    const std::string cal = ::testing::TempDir() + "sftui_gallery.cal";
    const std::string map = ::testing::TempDir() + "sftui_gallery.txt";
    // Temporary files are written so that each viewer has a file to show.
    std::ofstream(cal, std::ios::binary) << "Meter\nSerial 1234\nDate 2026-12-13\nUnits l/min\n10 90\n1 1\n2 2\n";
    std::ofstream(map, std::ios::binary) << "0 1 1\n1 2.5 2\n2.5 4 3\n4 8 4\n";
    struct Shot {
        UINT id;
        const char *name;
        const char *prefix;
        UINT owner;
        int button;
    };
    // owner is the dialog holding the button, and button is the control clicked in it. For 520,
    // the button also picks which file name field the calibration path goes into.
    for (const Shot &k : {Shot{522, "soft_522_catvflow_cal", "CATVFLOW", 520, 21016},
                          Shot{523, "soft_523_catvflow_fluid", "CATVFLOW", 520, 21032},
                          Shot{507, "soft_507_statemap_check", "STATEMAP", 508, 21016}}) {
        SCOPED_TRACE(k.name);
        _gensoft *s = create(k.prefix);
        if (k.owner == 520) {
            // 21016 fills FileName and the other button fills FileName2, each bounded by
            // CATVFLOW_PATH_SIZE.
            auto *p = static_cast<_catvflow *>(s->Parms);
            snprintf(k.button == 21016 ? p->FileName : p->FileName2, CATVFLOW_PATH_SIZE, "%s", cal.c_str());
        } else {
            auto *p = static_cast<_statemap *>(s->Parms);
            snprintf(p->FileName, sizeof p->FileName, "%s", map.c_str());
        }
        const std::string png = QemGalleryRender(drv, k.id, k.name, [&] {
            drv.onDialog(k.owner, [&](CDialog &d) {
                drv.click(d, k.button);
                drv.click(d, IDCANCEL);
            });
            // config opens the owner dialog, and its handler above opens the rendered template.
            config(k.prefix)(s, &mainWnd);
        });
        ASSERT_FALSE(png.empty());
        EXPECT_GT(std::filesystem::file_size(png), 1000u);
        destroy(s);
    }
    // The temporary files are removed after every shot.
    unlink(cal.c_str());
    unlink(map.c_str());
}

TEST_F(SoftDlgTest, GalleryOfTheFatigueModels) {
    struct Shot {
        UINT id;
        const char *name;
        int model;
    };
    // Models 2, 1 and 0 each open their own template, 528, 529 and 530, from the same button in
    // dialog 527.
    for (const Shot &k : {Shot{528, "soft_528_fatdamage_strain", 2}, Shot{529, "soft_529_fatdamage_stress", 1},
                          Shot{530, "soft_530_fatdamage_load", 0}}) {
        SCOPED_TRACE(k.name);
        _gensoft *s = create("FATDAMAGE");
        // The model is set before config runs, so the owner dialog opens on it.
        static_cast<_fatdamage *>(s->Parms)->FatigueModel = k.model;
        const std::string png = QemGalleryRender(drv, k.id, k.name, [&] {
            drv.onDialog(527, [&](CDialog &d) {
                drv.click(d, 21619);
                drv.click(d, IDCANCEL);
            });
            config("FATDAMAGE")(s, &mainWnd);
        });
        ASSERT_FALSE(png.empty());
        EXPECT_GT(std::filesystem::file_size(png), 1000u);
        destroy(s);
    }
}

} // namespace
