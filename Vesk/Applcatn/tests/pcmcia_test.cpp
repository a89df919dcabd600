// PC card storage on a RAM disk and a card directory of its own: the card's identity, the
// run start, the card copy, the end-of-run work after a normal and an interrupted run,
// single range writes, re-initialisation, the boot's card check, trimming the RAM image
// and the speed test.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applcatn/app.h"
#include "applcatn/boot.h"
#include "applcatn/link.h"
#include "applcatn/pcmcia.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/test_run.h"
#include "applcatn/wud.h"
#include "applcatn/wud_fixup.h"
#include "link_pair.h"
#include "vbus/e_server.h"
#include "vbus/sv_http_test.h"
#include "vesk/testing/card_fixture.h"
#include "vesk/testing/cut_short.h"
#include "vesk/testing/file_size_limit.h"
#include "vesk/testing/run_fixture.h"
#include "vesk/testing/wud_card_set.h"
#include "vesk/testing/wud_trimmed.h"

namespace {

using store_test::count_of;
using vesk::testing::CardChannel;

class Pcmcia : public vesk::testing::CardDataSetTest {
protected:
    void SetUp() override
    {
        CardDataSetTest::SetUp();
        arm_shutdown();
    }
    void TearDown() override
    {
        pcm_test_end();
        e_sv_set_sleep(nullptr);
        CardDataSetTest::TearDown();
    }
    std::string image() { return std::string(reinterpret_cast<const char *>(wud_base()), wud_image_size()); }
    static std::string card_name(uint32_t n)
    {
        char name[32];
        snprintf(name, sizeof name, "/hd/Vesk/wud%05u.wuc", n);
        return name;
    }
    // The stored keywords of the global chain.
    std::vector<std::pair<std::string, std::string>> globals()
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (uint8_t *a = wud_area_at(WUD_verify_HdrPtrs(wud_base(), WUD_HPTR_GLOBALS, 1, nullptr)); a;
             a = wud_area_at(WUD_verify_SAPnext(a, 1, nullptr)))
            out.emplace_back(reinterpret_cast<const char *>(a + WUD_KW_NAME),
                             reinterpret_cast<const char *>(wud_keyword_value(a)));
        return out;
    }
    uint32_t request(uint32_t at) { return rec_get_u32(rdsk_runreq() + at); }
    // The abnormal-run keywords of the global chain, "name=value".
    std::vector<std::string> abnormal_runs()
    {
        std::vector<std::string> out;
        for (const auto &kv : globals())
            if (kv.first.rfind("DF_EndRunError_", 0) == 0)
                out.push_back(kv.first + "=" + kv.second);
        return out;
    }
};

struct MagicCase {
    const char *file;       // null: no magic file
    const char *settings;
    int expect;
};

class PcmciaMagic : public Pcmcia, public ::testing::WithParamInterface<MagicCase> {};

TEST_P(PcmciaMagic, FirstWordOfTheFileMustBeTheSettingsText)
{
    const MagicCase c = GetParam();
    unlink(host(PCMCIA_MAGIC_FILE).c_str());
    if (c.file)
        store_test::write_text(host(PCMCIA_MAGIC_FILE), c.file);
    memset(cfg() + PCMCIA_MAGIC, 0, 24);
    memcpy(cfg() + PCMCIA_MAGIC, c.settings, strlen(c.settings));
    forget_log();
    EXPECT_EQ(pcm_check_magic(0), c.expect);
    EXPECT_TRUE(new_log().empty());
    EXPECT_EQ(pcm_check_magic(1), c.expect);
    EXPECT_EQ(count_of(new_log(), "Trace #3 : STAT_ERR_PCMAccessError"), c.expect ? 0u : 1u);
    EXPECT_EQ(errors() & ERR_PCMAccess, c.expect ? 0u : ERR_PCMAccess);
}

INSTANTIATE_TEST_SUITE_P(, PcmciaMagic,
                         ::testing::Values(MagicCase{"20261212093005", "20261212093005", 1},
                                           MagicCase{"20261212093005\n", "20261212093005", 1},
                                           MagicCase{"20261212093005 more", "20261212093005", 1},
                                           MagicCase{"2026121209300", "20261212093005", 0},
                                           MagicCase{"202612120930055", "20261212093005", 0},
                                           MagicCase{nullptr, "20261212093005", 0},
                                           MagicCase{"", "", 0}));

TEST_F(Pcmcia, MagicTextIsTheUtcTimeWithEveryFieldPadded)
{
    const std::string magic = store_test::read_text(host(PCMCIA_MAGIC_FILE));
    ASSERT_EQ(magic.size(), 14u);
    EXPECT_EQ(magic.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_STREQ(reinterpret_cast<const char *>(cfg() + PCMCIA_MAGIC), magic.c_str());
    EXPECT_EQ(pcm_check_magic(1), 1);
}

TEST_F(Pcmcia, RunStartOnAnotherCardIsRefused)
{
    store_test::write_text(host(PCMCIA_MAGIC_FILE), "19990101000000");
    rec_put_u32(rdsk_runreq() + RUNREQ_RUN, 1);
    EXPECT_EQ(pcm_prepare_run_start(), 0);
    EXPECT_NE(new_log().find("Trace #4 : STAT_ERR_PCMAccessError"), std::string::npos) << new_log();
    EXPECT_TRUE(errors() & ERR_PCMAccess);
    EXPECT_EQ(request(RUNREQ_RUN), 0u);
}

TEST_F(Pcmcia, RunStartOpensTheCopyAndMarksTheRunDataOpen)
{
    Test_make_pcm_removable(nullptr);
    ASSERT_EQ(wud_component0(), nullptr);
    set(PCMCIA_RUN_DATA_CLOSED, 1);
    sys_set_flags(SYS_ERROR_FLAGS, ERR_PCMAccess);
    EXPECT_EQ(pcm_prepare_run_start(), 1);
    ASSERT_NE(wud_component0(), nullptr);
    EXPECT_EQ(ftello(wud_component0()), static_cast<off_t>(wud_image_size()));
    EXPECT_EQ(word(PCMCIA_RUN_DATA_CLOSED), 0u);
    EXPECT_EQ(word(PCMCIA_COPY_REMOVABLE), 0u);
    EXPECT_EQ(errors() & ERR_PCMAccess, 0u);
}

TEST_F(Pcmcia, CardCopyIsTheRamImageWithConsolidatedOffsets)
{
    uint8_t *ca = run_channel();
    Test_make_pcm_removable(nullptr);
    EXPECT_EQ(wud_component0(), nullptr);
    EXPECT_EQ(card(0), image());
    EXPECT_EQ(word(PCMCIA_COPY_REMOVABLE), 1u);
    EXPECT_EQ(word(PCMCIA_COPY_DAMAGED), 0u);
    EXPECT_EQ(wud_data_offset_of(ca), wud_image_size());
    EXPECT_EQ(errors(), 0u) << new_log();
}

TEST_F(Pcmcia, WrappedOrHugeFileCountMarksTheCopyDamaged)
{
    for (uint32_t count : {0u, 100000u, 0xFFFFFFFFu}) {
        set(PCMCIA_FILE_COUNT, count);
        set(PCMCIA_COPY_DAMAGED, 0);
        sys_clear_flags(SYS_ERROR_FLAGS, ERR_PCMWudCorrupt);
        Test_make_pcm_removable(nullptr);
        const bool damaged = count > 99999;
        EXPECT_EQ(word(PCMCIA_COPY_DAMAGED), damaged ? 1u : 0u) << count;
        EXPECT_EQ(word(PCMCIA_COPY_REMOVABLE), damaged ? 0u : 1u) << count;
        EXPECT_EQ(errors() & ERR_PCMWudCorrupt, damaged ? ERR_PCMWudCorrupt : 0u) << count;
        EXPECT_EQ(card(0), image());
    }
}

TEST_F(Pcmcia, NormalStopLeavesTheEndOfRunWorkNothingButTheFlag)
{
    run_channel();
    set(PCMCIA_RUN_DATA_CLOSED, 1);
    Test_make_pcm_removable(nullptr);
    rec_put_u32(rdsk_runreq() + RUNREQ_END_RUN, 1);
    const std::string before = image();
    Test_endrun();
    EXPECT_EQ(status() & STAT_PostRun, 0u);
    EXPECT_EQ(request(RUNREQ_END_RUN), 0u);
    EXPECT_EQ(errors() & ERR_PCMDataLosses, 0u);
    EXPECT_EQ(image(), before);
}

TEST_F(Pcmcia, InterruptedRunIsCountedOnceAndTheCopyRewritten)
{
    run_channel();
    rec_put_u32(rdsk_runreq() + RUNREQ_END_RUN, 1);
    ASSERT_EQ(word(PCMCIA_COPY_REMOVABLE), 0u);
    Test_endrun();
    EXPECT_TRUE(errors() & ERR_PCMDataLosses);
    EXPECT_EQ(word(PCMCIA_END_RUN_ERRORS), 1u);
    EXPECT_EQ(word(PCMCIA_LAST_CHECKED_RUN), 1u);
    EXPECT_EQ(word(PCMCIA_COPY_REMOVABLE), 1u);
    EXPECT_EQ(card(0), image());
    EXPECT_EQ(request(RUNREQ_END_RUN), 0u);
    EXPECT_EQ(status() & STAT_PostRun, 0u);
    const auto g = globals();
    ASSERT_FALSE(g.empty());
    EXPECT_EQ(g.back().first, "DF_EndRunError_1");
    EXPECT_EQ(g.back().second, "1 : Err_PCM_FilesOnDisk");

    // Once more in the same run: the copy is brought up to date, the count stays.
    set(PCMCIA_COPY_REMOVABLE, 0);
    Test_endrun();
    EXPECT_EQ(word(PCMCIA_END_RUN_ERRORS), 1u);
    EXPECT_EQ(globals().size(), g.size());
    EXPECT_EQ(word(PCMCIA_COPY_REMOVABLE), 1u);
}

// The end-of-run work after a power failure with another test's card in the slot: that
// card's copy is left alone (counting the run would reserve room in it, and where that card
// takes no more bytes cut it to this data set's length), and the work stays to be done for
// this test's card, which counts the run once.
class PcmciaEndRunOtherCard : public Pcmcia, public ::testing::WithParamInterface<bool> {};

TEST_P(PcmciaEndRunOtherCard, WaitsForTheTestsOwnCard)
{
    const bool full = GetParam();
    run_channel();
    rec_put_u32(rdsk_runreq() + RUNREQ_END_RUN, 1);
    ASSERT_EQ(word(PCMCIA_COPY_REMOVABLE), 0u);
    const std::string magic = store_test::read_text(host(PCMCIA_MAGIC_FILE));
    const std::string before = image();
    store_test::write_text(host(PCMCIA_MAGIC_FILE), "19990101000000");
    const std::string other = std::string(3 * wud_image_size(), 'o');
    store_test::write_text(card_file(0), other);
    {
        vesk::testing::FileSizeLimit limit(full ? other.size() : 1u << 30);
        Test_endrun();
    }
    vesk::testing::drop_component0();
    EXPECT_TRUE(card(0) == other) << "another test's card copy was written: " << card(0).size() << " bytes";
    EXPECT_TRUE(image() == before) << "the data set changed";
    EXPECT_EQ(word(PCMCIA_END_RUN_ERRORS), 0u);
    EXPECT_EQ(request(RUNREQ_END_RUN), 1u) << "the run's count is no longer asked for";
    EXPECT_TRUE(status() & STAT_PostRun);
    EXPECT_TRUE(errors() & ERR_PCMAccess);

    store_test::write_text(host(PCMCIA_MAGIC_FILE), magic);
    Test_endrun();
    EXPECT_EQ(word(PCMCIA_END_RUN_ERRORS), 1u);
    EXPECT_EQ(abnormal_runs(), std::vector<std::string>{"DF_EndRunError_1=1 : Err_PCM_FilesOnDisk"});
    EXPECT_EQ(request(RUNREQ_END_RUN), 0u);
    EXPECT_EQ(status() & STAT_PostRun, 0u);
    EXPECT_EQ(word(PCMCIA_COPY_REMOVABLE), 1u);
    EXPECT_TRUE(card(0) == image());
    sys_clear_flags(SYS_STATUS_FLAGS, 0xFFFFFFFFu);
}

INSTANTIATE_TEST_SUITE_P(, PcmciaEndRunOtherCard, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Full" : "WithRoom"; });

// The end-of-run work after a power failure is itself cut short: done again at the next
// boot, the run still counts once under one keyword.
class PcmciaEndRunCut : public Pcmcia, public ::testing::WithParamInterface<const char *> {};

TEST_P(PcmciaEndRunCut, TheRunCountsOnce)
{
    run_channel();
    rec_put_u32(rdsk_runreq() + RUNREQ_END_RUN, 1);
    ASSERT_TRUE(vesk::testing::cut_short_at(GetParam(), [] { Test_endrun(); })) << GetParam();
    vesk::testing::drop_component0();
    ASSERT_EQ(restart(), 0);
    wud_mount_repair();
    Test_endrun();
    EXPECT_EQ(word(PCMCIA_END_RUN_ERRORS), 1u);
    EXPECT_EQ(word(PCMCIA_LAST_CHECKED_RUN), 1u);
    EXPECT_EQ(word(PCMCIA_COPY_REMOVABLE), 1u);
    EXPECT_EQ(card(0), image());
    std::vector<std::string> names;
    for (const auto &kv : globals())
        if (kv.first.rfind("DF_EndRunError_", 0) == 0)
            names.push_back(kv.first + "=" + kv.second);
    EXPECT_EQ(names, std::vector<std::string>{"DF_EndRunError_1=1 : Err_PCM_FilesOnDisk"});
}

INSTANTIATE_TEST_SUITE_P(Points, PcmciaEndRunCut,
                         ::testing::Values("wud.keyword.linked", "pcm.endrun.keyword", "pcm.endrun.counted",
                                           "wud.area.card"),
                         [](const auto &info) { return vesk::testing::point_test_name(info.param); });

// The card takes no more bytes when the end-of-run work comes: the run cannot be counted,
// and nothing that stands for its count is done (status bit 8, the request and the stale
// copy stay), however often it is tried. Once the card has room, the next end of run, or
// the next boot, counts it once.
class PcmciaFullCardEndRun : public Pcmcia, public ::testing::WithParamInterface<bool> {};

TEST_P(PcmciaFullCardEndRun, TheRunIsCountedOnceTheCardHasRoom)
{
    const bool boot = GetParam();
    run_channel();
    rec_put_u32(rdsk_runreq() + RUNREQ_END_RUN, 1);
    rec_put_u32(rdsk_runreq() + RUNREQ_INITIALISE, 1);
    sys_set_flags(SYS_STATUS_FLAGS, STAT_TestInitialised);
    card_full();
    Test_endrun();
    // The timer tick tries the work again when the run request changes (the first refusal
    // raises ERR_PCMAccess, which says so once), not on every tick.
    for (int tick = 0; tick < 40; ++tick)
        app_timer_tick();
    EXPECT_EQ(word(PCMCIA_END_RUN_ERRORS), 0u);
    EXPECT_EQ(abnormal_runs(), std::vector<std::string>{});
    EXPECT_EQ(request(RUNREQ_END_RUN), 1u) << "the run's count is no longer asked for";
    EXPECT_TRUE(status() & STAT_PostRun);
    EXPECT_EQ(word(PCMCIA_COPY_REMOVABLE), 0u);
    EXPECT_TRUE(errors() & ERR_PCMAccess);
    EXPECT_TRUE(errors() & ERR_PCMDiskFull);
    const size_t tries = count_of(new_log(), "Trace #5 : STAT_ERR_PCMAccessError");
    EXPECT_GE(tries, 1u);
    EXPECT_LE(tries, 3u) << new_log();

    vesk::testing::drop_component0();
    if (boot) {
        ASSERT_EQ(restart(), 0);
        wud_mount_repair();
        sys_clear_flags(SYS_STATUS_FLAGS, STAT_PostRun);
        Test_endrun();
    } else {
        // Any change of the run request (the desktop's next command) tries it again.
        sys_set_flags(SYS_STATUS_FLAGS, STAT_RunRequestChanged);
        app_timer_tick();
    }
    for (int again = 0; again < 2; ++again) {
        SCOPED_TRACE(again);
        EXPECT_EQ(word(PCMCIA_END_RUN_ERRORS), 1u);
        EXPECT_EQ(word(PCMCIA_LAST_CHECKED_RUN), 1u);
        EXPECT_EQ(abnormal_runs(), std::vector<std::string>{"DF_EndRunError_1=1 : Err_PCM_FilesOnDisk"});
        EXPECT_EQ(request(RUNREQ_END_RUN), 0u);
        EXPECT_EQ(status() & STAT_PostRun, 0u);
        EXPECT_EQ(word(PCMCIA_COPY_REMOVABLE), 1u);
        EXPECT_EQ(card(0), image());
        // The copy goes stale again in the same run: counted once all the same.
        set(PCMCIA_COPY_REMOVABLE, 0);
        rec_put_u32(rdsk_runreq() + RUNREQ_END_RUN, 1);
        Test_endrun();
    }
    sys_clear_flags(SYS_STATUS_FLAGS, 0xFFFFFFFFu);
}

INSTANTIATE_TEST_SUITE_P(, PcmciaFullCardEndRun, ::testing::Bool(),
                         [](const auto &info) { return std::string(info.param ? "AfterABoot" : "AtTheNextEndOfRun"); });

// The power failed in a run's stop on a full card, after the request for the test was
// taken back: by the full card's flag, which the boot finds still raised, or by the
// refused copy, which cancels the test. The boot brings the test up on its data set for
// its end-of-run work alone and ends it again, no run started: the run is counted once,
// at the first boot whose card has room, and not again at a later one.
struct EndedTestBoot {
    const char *name;
    bool flag_raised;  // ERR_PCMDiskFull still raised, the test still asked for
    bool card_full;    // the first boot's card takes no more bytes either
};

void PrintTo(const EndedTestBoot &c, std::ostream *os) { *os << c.name; }

class PcmciaEndedTestBoot : public Pcmcia, public ::testing::WithParamInterface<EndedTestBoot> {};

TEST_P(PcmciaEndedTestBoot, TheRunIsCountedOnceAndNoRunStarts)
{
    const EndedTestBoot &c = GetParam();
    uint8_t *p = rdsk_runparms();
    memcpy(p + RUNPARMS_SHORT_NAME, "t", 2);
    memcpy(p + RUNPARMS_DATA_NAME, "t", 2);
    rec_put_u32(p + RUNPARMS_SYNC_MODE, SYNC_INTERNAL);
    run_channel();
    ASSERT_EQ(word(PCMCIA_COPY_REMOVABLE), 0u);
    rec_put_u32(rdsk_runreq() + RUNREQ_INITIALISE, c.flag_raised ? 1 : 0);
    rec_put_u32(rdsk_runreq() + RUNREQ_END_RUN, 1);
    if (c.flag_raised)
        sys_set_flags(SYS_ERROR_FLAGS, ERR_PCMDiskFull);
    if (c.card_full)
        card_full();

    for (int boot = 1; boot <= 3; ++boot) {
        SCOPED_TRACE("boot " + std::to_string(boot));
        if (boot > 1) {
            vesk::testing::drop_component0();
            ASSERT_EQ(restart(), 0);
            wud_mount_repair();
        }
        boot_take_run_request();
        EXPECT_EQ(boot_recover_test(), 0);
        EXPECT_EQ(status() & (STAT_TestInitialised | STAT_RunStarted | STAT_Preview | STAT_PostRun), 0u);
        EXPECT_EQ(request(RUNREQ_INITIALISE), 0u);
        EXPECT_EQ(request(RUNREQ_RUN), 0u);
        EXPECT_EQ(Test_run_number(), 1u);
        if (boot == 1 && c.card_full) {
            EXPECT_EQ(abnormal_runs(), std::vector<std::string>{});
            EXPECT_EQ(request(RUNREQ_END_RUN), 1u) << "the run's count is no longer asked for";
            continue;
        }
        EXPECT_EQ(word(PCMCIA_END_RUN_ERRORS), 1u);
        EXPECT_EQ(abnormal_runs(), std::vector<std::string>{"DF_EndRunError_1=1 : Err_PCM_FilesOnDisk"});
        EXPECT_EQ(request(RUNREQ_END_RUN), 0u);
        EXPECT_EQ(word(PCMCIA_COPY_REMOVABLE), 1u);
        EXPECT_EQ(card(0), image());
    }
    EXPECT_EQ(new_log().find("PREP_RunStart"), std::string::npos);
    sys_clear_flags(SYS_STATUS_FLAGS, 0xFFFFFFFFu);
}

INSTANTIATE_TEST_SUITE_P(, PcmciaEndedTestBoot,
                         ::testing::Values(EndedTestBoot{"FullCardsFlag", true, false},
                                           EndedTestBoot{"CancelledTest", false, false},
                                           EndedTestBoot{"CardStillFull", true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A damaged end-of-run error count (a number that no data set reaches) makes no check walk
// for it: the set's keywords are walked once, and the run is counted as the next after the
// highest the set holds, which is what a reader counting from 1 finds. A count behind the
// keywords never takes over a number that names another run.
struct DamagedCount {
    const char *name;
    uint16_t earlier;  // abnormal runs counted before, runs 1 ..
    uint32_t count;    // the count word then
};

void PrintTo(const DamagedCount &c, std::ostream *os) { *os << c.name; }

class PcmciaDamagedCount : public Pcmcia, public ::testing::WithParamInterface<DamagedCount> {};

TEST_P(PcmciaDamagedCount, TheCheckEndsAtOnceAndCountsTheRun)
{
    const DamagedCount &t = GetParam();
    std::vector<std::string> expected;
    for (uint16_t r = 1; r <= t.earlier; ++r) {
        vesk::testing::set_run_number(r);
        ASSERT_EQ(pcm_count_abnormal_run(r), 1);
        expected.push_back("DF_EndRunError_" + std::to_string(r) + "=" + std::to_string(r) + " : Err_PCM_FilesOnDisk");
    }
    ASSERT_EQ(abnormal_runs(), expected);
    const uint16_t run = static_cast<uint16_t>(t.earlier + 1);
    vesk::testing::set_run_number(run);
    run_channel();
    set(PCMCIA_END_RUN_ERRORS, t.count);
    rec_put_u32(rdsk_runreq() + RUNREQ_END_RUN, 1);
    // A check that walks the count runs for hours: the alarm ends the program.
    alarm(5);
    EXPECT_EQ(pcm_run_counted(run), 0);
    Test_endrun();
    EXPECT_EQ(pcm_run_counted(run), 1);
    set(PCMCIA_END_RUN_ERRORS, t.count);
    set(PCMCIA_LAST_CHECKED_RUN, 0);
    EXPECT_EQ(pcm_run_counted(999), 0);
    EXPECT_EQ(pcm_count_abnormal_run(run), 1);
    alarm(0);
    expected.push_back("DF_EndRunError_" + std::to_string(run) + "=" + std::to_string(run) + " : Err_PCM_FilesOnDisk");
    EXPECT_EQ(abnormal_runs(), expected);
    EXPECT_EQ(word(PCMCIA_END_RUN_ERRORS), run) << "the count follows the keywords";
    EXPECT_EQ(word(PCMCIA_LAST_CHECKED_RUN), run);
    EXPECT_EQ(request(RUNREQ_END_RUN), 0u);
}

INSTANTIATE_TEST_SUITE_P(, PcmciaDamagedCount,
                         ::testing::Values(DamagedCount{"HugeWithoutKeywords", 0, 0xFFFFFFF0u},
                                           DamagedCount{"HugeBehindTwoRuns", 2, 0xFFFFFFF0u},
                                           DamagedCount{"BehindTheKeywords", 2, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// A power failure loses what the card had not written yet of the last run, while the
// battery keeps the counts that took it in. Run 2 stores a time history of two inputs
// (records of two 40-byte blocks, component file 2) and a peak-valley channel (4-byte
// values, file 3) and is killed after five records (the last peak-valley record is on the
// card but not counted); the power failure then leaves one of its files shorter. The boot's end-of-run work cuts the run back to what the file holds
// and counts it abnormal; run 1 stays whole.
struct ShortCardCase {
    const char *name;
    bool remote;          // remote RAM disk storage: the fix-up works on the card copy
    uint32_t file;        // the component file the power failure shortened
    uint32_t length;      // what it still holds
    uint32_t th_samples;  // each time history input's samples after the boot
    uint32_t pv_samples;  // the peak-valley channel's
};

void PrintTo(const ShortCardCase &c, std::ostream *os) { *os << c.name; }

class ShortCardRun : public Pcmcia {
protected:
    // A channel of run 2 with no samples yet; its channel area and header offsets.
    std::pair<uint32_t, uint32_t> channel(const char *name, int16_t type, uint32_t file, uint32_t seq)
    {
        CardChannel c;
        c.name = name;
        c.type = type;
        c.seq = seq;
        if (type == WUD_TYPE_TIMHIS_PCM) {
            c.block = 40;
            c.record = 80;
            c.file = file;
            c.inputs = 2;
            c.block_offset = seq == 3 ? 40 : 0;
        }
        uint8_t *ca = vesk::testing::add_card_channel(c);
        EXPECT_NE(ca, nullptr);
        if (!ca)
            return {0, 0};
        return {wud_verify_self(ca), WUD_verify_ChanPtrs(ca, WUD_CPTR_HEADER, 1, nullptr)};
    }
    uint32_t data_area(uint32_t ca) { return WUD_verify_ChanPtrs(wud_area_at(ca), WUD_CPTR_FIRST_DATA, 1, nullptr); }
    // A count of the data set as the upload reads it: in the card copy with remote storage.
    uint32_t count_in(bool remote, uint32_t offset)
    {
        if (!remote)
            return rec_get_u32(wud_base() + offset);
        const std::string copy = card(0);
        return offset + 4 <= copy.size() ? rec_get_u32(reinterpret_cast<const uint8_t *>(copy.data()) + offset) : 0;
    }
    // Run 1 ends normally; run 2 stores its three channels and is killed after five records
    // (the last peak-valley record is on the card but not counted); then the power failure
    // leaves component file `file` holding `length` bytes.
    void store_run_2(bool remote, uint32_t file, uint32_t length)
    {
        if (remote)
            set(PCMCIA_REMOTE_STORAGE, 1);
        run1 = wud_verify_self(run_channel());
        set(PCMCIA_RUN_DATA_CLOSED, 1);
        Test_make_pcm_removable(nullptr);
        ASSERT_EQ(word(PCMCIA_COPY_REMOVABLE), 1u);

        vesk::testing::set_run_number(2);
        ASSERT_EQ(pcm_prepare_run_start(), 1);
        const uint32_t th_file = wud_next_file_number();
        a = channel("a", WUD_TYPE_TIMHIS_PCM, th_file, wud_next_sequence_number());
        b = channel("b", WUD_TYPE_TIMHIS_PCM, th_file, wud_next_sequence_number());
        const uint32_t pv_file = wud_next_file_number();
        pv = channel("pv", WUD_TYPE_PEKVAL_PCM, 0, wud_next_sequence_number());
        ASSERT_EQ(th_file, 2u);
        ASSERT_EQ(pv_file, 3u);
        rec_put_u32(rdsk_runreq() + RUNREQ_END_RUN, 1);
        store_five_records(th_file, pv_file);
        // The power failure: the card never wrote the file's last bytes.
        ASSERT_EQ(truncate(card_file(file).c_str(), static_cast<off_t>(length)), 0);
        vesk::testing::drop_component0();
        ASSERT_EQ(restart(), 0);
        wud_mount_repair();
    }
    void store_five_records(uint32_t th_file, uint32_t pv_file);
    // The samples of a channel's areas, and its header's point count.
    std::pair<uint32_t, uint32_t> counts_of(bool remote, std::pair<uint32_t, uint32_t> ch)
    {
        return {count_in(remote, data_area(ch.first) + WUD_AREA_HDR + RANGE_COUNT),
                count_in(remote, ch.second + WUD_AREA_HDR + CDH_AXIS1 + AXIS_POINTS)};
    }
    uint32_t run1 = 0;
    std::pair<uint32_t, uint32_t> a, b, pv;
};

class PcmciaShortCard : public ShortCardRun, public ::testing::WithParamInterface<ShortCardCase> {
protected:
    uint32_t count_at(uint32_t offset) { return count_in(GetParam().remote, offset); }
};

void ShortCardRun::store_five_records(uint32_t th_file, uint32_t pv_file)
{
    // The run loop as the data modes keep it: a record reaches the card (flushed), then
    // the counts take it in. The kill comes after the fifth peak-valley record reached
    // the card, before its counts.
    ASSERT_TRUE(vesk::testing::cut_short_at("wud.card.recorded@10", [&] {
        WudCardFile th{wud_card_create(th_file), th_file, 0, 0};
        WudCardFile pk{wud_card_create(pv_file), pv_file, 0, 0};
        const std::string record(80, 'r'), values(8, 'v');
        for (int k = 0; k < 5; ++k) {
            wud_card_append(&th, record.data(), record.size());
            wud_card_end_record(&th, 80);
            for (const auto &ch : {a, b}) {
                uint8_t *d = wud_area_at(data_area(ch.first));
                rec_put_u32(d + WUD_AREA_HDR + RANGE_COUNT, rec_get_u32(d + WUD_AREA_HDR + RANGE_COUNT) + 10);
                uint8_t *h = wud_area_at(ch.second) + WUD_AREA_HDR + CDH_AXIS1 + AXIS_POINTS;
                rec_put_u32(h, rec_get_u32(h) + 10);
            }
            wud_card_append(&pk, values.data(), values.size());
            wud_card_end_record(&pk, 8);
            uint8_t *d = wud_area_at(data_area(pv.first));
            rec_put_u32(d + WUD_AREA_HDR + RANGE_COUNT, rec_get_u32(d + WUD_AREA_HDR + RANGE_COUNT) + 2);
            uint8_t *h = wud_area_at(pv.second) + WUD_AREA_HDR + CDH_AXIS1 + AXIS_POINTS;
            rec_put_u32(h, rec_get_u32(h) + 2);
        }
    }));
}

TEST_P(PcmciaShortCard, TheRunIsCutBackToTheCardAndCountedAbnormal)
{
    const ShortCardCase &t = GetParam();
    store_run_2(t.remote, t.file, t.length);
    if (HasFatalFailure())
        return;
    Test_endrun();

    EXPECT_TRUE(errors() & ERR_PCMDataLosses);
    EXPECT_EQ(word(PCMCIA_END_RUN_ERRORS), 1u);
    EXPECT_EQ(word(PCMCIA_COPY_DAMAGED), 0u);
    EXPECT_EQ(word(PCMCIA_COPY_REMOVABLE), 1u);
    EXPECT_EQ(abnormal_runs(), std::vector<std::string>{"DF_EndRunError_1=2 : Err_PCM_FilesOnDisk"});

    // Run 2 keeps what its files hold, in its areas and in its headers.
    for (const auto &ch : {a, b}) {
        EXPECT_EQ(count_at(data_area(ch.first) + WUD_AREA_HDR + RANGE_COUNT), t.th_samples);
        EXPECT_EQ(count_at(ch.second + WUD_AREA_HDR + CDH_AXIS1 + AXIS_POINTS), t.th_samples);
    }
    EXPECT_EQ(count_at(data_area(pv.first) + WUD_AREA_HDR + RANGE_COUNT), t.pv_samples);
    EXPECT_EQ(count_at(pv.second + WUD_AREA_HDR + CDH_AXIS1 + AXIS_POINTS), t.pv_samples);
    // Run 1 is whole, and every file follows the one before it at the length counted.
    const uint64_t root = card(0).size();
    auto offset_of = [&](uint32_t ca) { return count_at(data_area(ca) + 76); };
    EXPECT_EQ(count_at(data_area(run1) + WUD_AREA_HDR + RANGE_COUNT), 10u);
    EXPECT_EQ(offset_of(run1), root);
    EXPECT_EQ(offset_of(a.first), root + 40);
    EXPECT_EQ(offset_of(b.first), root + 40);
    EXPECT_EQ(offset_of(pv.first), root + 40 + 80 * (t.th_samples / 10));
    EXPECT_EQ(word(PCMCIA_BYTE_TOTAL), root + 40 + 80 * (t.th_samples / 10) + 4 * t.pv_samples);
    EXPECT_LE(80 * (t.th_samples / 10), card(2).size());
    EXPECT_LE(4 * t.pv_samples, card(3).size());

    // Run 3 ends normally: the copy it writes keeps run 2 as cut, and run 2 counts once.
    vesk::testing::set_run_number(3);
    ASSERT_EQ(pcm_prepare_run_start(), 1);
    sys_clear_flags(SYS_ERROR_FLAGS, ERR_PCMDataLosses);
    forget_log();
    set(PCMCIA_RUN_DATA_CLOSED, 1);
    Test_make_pcm_removable(nullptr);
    EXPECT_EQ(errors() & ERR_PCMDataLosses, 0u) << new_log();
    EXPECT_EQ(word(PCMCIA_END_RUN_ERRORS), 1u);
    EXPECT_EQ(count_at(data_area(a.first) + WUD_AREA_HDR + RANGE_COUNT), t.th_samples);
    EXPECT_EQ(count_at(data_area(pv.first) + WUD_AREA_HDR + RANGE_COUNT), t.pv_samples);
}

INSTANTIATE_TEST_SUITE_P(
    , PcmciaShortCard,
    ::testing::Values(ShortCardCase{"TimeHistoryInsideARecord", false, 2, 250, 30, 8},
                      ShortCardCase{"TimeHistoryEmpty", false, 2, 0, 0, 8},
                      ShortCardCase{"PeakValleyInsideAValue", false, 3, 27, 50, 6},
                      ShortCardCase{"RemoteTimeHistoryInsideARecord", true, 2, 250, 30, 8}),
    [](const auto &info) { return std::string(info.param.name); });

// Run 2 ended normally, but the power failed before its card copy was made and the card
// lost the last bytes of one file; a second power failure then cuts short the copy that the
// next boot makes. Wherever it comes, the boot after it still cuts the run back to its file
// and counts it abnormal, once, and no channel's header ever counts more than its areas
// hold: counted after the cut, the run was cut and never counted.
struct CheckCut {
    const char *point;
    bool remote;
    uint32_t file;        // the component file the power failure shortened
    uint32_t length;      // what it still holds
    uint32_t th_samples;  // each time history input's samples after the boot
    uint32_t pv_samples;  // the peak-valley channel's
};

void PrintTo(const CheckCut &c, std::ostream *os) { *os << c.point << (c.remote ? " remote" : "") << " file " << c.file; }

class PcmciaShortCardCopyCut : public ShortCardRun, public ::testing::WithParamInterface<CheckCut> {};

TEST_P(PcmciaShortCardCopyCut, TheRunIsCountedOnceAndCutWhereverThePowerFails)
{
    const CheckCut &t = GetParam();
    store_run_2(t.remote, t.file, t.length);
    if (HasFatalFailure())
        return;
    rec_put_u32(rdsk_runreq() + RUNREQ_END_RUN, 0);
    set(PCMCIA_RUN_DATA_CLOSED, 1);
    set(PCMCIA_COPY_REMOVABLE, 0);
    ASSERT_TRUE(vesk::testing::cut_short_at(t.point, [] { boot_update_stale_copy(); })) << t.point;
    vesk::testing::drop_component0();
    ASSERT_EQ(restart(), 0);
    for (const auto &ch : {a, b, pv}) {
        const auto [samples, points] = counts_of(t.remote, ch);
        EXPECT_LE(points, samples) << "a header counts samples that no area holds";
    }
    wud_mount_repair();
    boot_update_stale_copy();

    EXPECT_TRUE(errors() & ERR_PCMDataLosses);
    EXPECT_EQ(word(PCMCIA_END_RUN_ERRORS), 1u);
    EXPECT_EQ(abnormal_runs(), std::vector<std::string>{"DF_EndRunError_1=2 : Err_PCM_FilesOnDisk"});
    EXPECT_EQ(word(PCMCIA_COPY_DAMAGED), 0u);
    EXPECT_EQ(word(PCMCIA_COPY_REMOVABLE), 1u);
    using Counts = std::pair<uint32_t, uint32_t>;
    EXPECT_EQ(counts_of(t.remote, a), Counts(t.th_samples, t.th_samples));
    EXPECT_EQ(counts_of(t.remote, b), Counts(t.th_samples, t.th_samples));
    EXPECT_EQ(counts_of(t.remote, pv), Counts(t.pv_samples, t.pv_samples));
    EXPECT_EQ(counts_of(t.remote, {run1, 0}).first, 10u);
}

INSTANTIATE_TEST_SUITE_P(
    Points, PcmciaShortCardCopyCut,
    ::testing::Values(CheckCut{"wud.keyword.linked", false, 2, 250, 30, 8},
                      CheckCut{"pcm.endrun.keyword", false, 2, 250, 30, 8},
                      CheckCut{"pcm.endrun.counted", false, 2, 250, 30, 8},
                      CheckCut{"pcm.cut.counted", false, 2, 250, 30, 8},
                      CheckCut{"wud.cut.points", false, 2, 250, 30, 8},
                      CheckCut{"wud.cut.points@2", false, 2, 250, 30, 8},
                      CheckCut{"wud.cut.points", false, 3, 27, 50, 6},
                      CheckCut{"pcm.endrun.keyword", true, 2, 250, 30, 8},
                      CheckCut{"pcm.cut.counted", true, 2, 250, 30, 8},
                      CheckCut{"wud.cut.points", true, 2, 250, 30, 8},
                      CheckCut{"wud.cut.points@2", true, 2, 250, 30, 8}),
    [](const auto &info) {
        return vesk::testing::point_test_name(std::string(info.param.remote ? "remote_" : "") + info.param.point +
                                              "_file" + std::to_string(info.param.file));
    });

class PcmciaShortCardCopyMissing : public ShortCardRun, public ::testing::WithParamInterface<bool> {};

// A component file that the card does not show has no length to cut back to: the counts of
// its channels stay (a card taken out would otherwise lose them for good). Found on this
// test's card, it is a loss its run goes down for as abnormal, once, however often a later
// copy finds it again.
TEST_P(PcmciaShortCardCopyMissing, TheCountsStayAndTheRunCountsOnce)
{
    const bool remote = GetParam();
    store_run_2(remote, 3, 40);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(unlink(card_file(3).c_str()), 0);
    rec_put_u32(rdsk_runreq() + RUNREQ_END_RUN, 0);
    set(PCMCIA_RUN_DATA_CLOSED, 1);
    set(PCMCIA_COPY_REMOVABLE, 0);
    boot_update_stale_copy();
    using Counts = std::pair<uint32_t, uint32_t>;
    EXPECT_EQ(counts_of(remote, pv), Counts(8, 8));
    EXPECT_EQ(counts_of(remote, a), Counts(50, 50));
    EXPECT_TRUE(errors() & ERR_PCMDataLosses);
    EXPECT_EQ(abnormal_runs(), std::vector<std::string>{"DF_EndRunError_1=2 : Err_PCM_FilesOnDisk"});
    EXPECT_EQ(word(PCMCIA_COPY_REMOVABLE), 1u);

    // Run 3 ends abnormally and is counted; a later copy finds run 2's file missing again.
    vesk::testing::set_run_number(3);
    ASSERT_EQ(pcm_prepare_run_start(), 1);
    pcm_count_abnormal_run(3);
    sys_clear_flags(SYS_ERROR_FLAGS, ERR_PCMDataLosses);
    Test_make_pcm_removable(nullptr);
    EXPECT_EQ(errors() & ERR_PCMDataLosses, 0u);
    EXPECT_EQ(word(PCMCIA_END_RUN_ERRORS), 2u);
    EXPECT_EQ(abnormal_runs(), (std::vector<std::string>{"DF_EndRunError_1=2 : Err_PCM_FilesOnDisk",
                                                         "DF_EndRunError_2=3 : Err_PCM_FilesOnDisk"}));
    EXPECT_EQ(counts_of(remote, pv), Counts(8, 8));
}

INSTANTIATE_TEST_SUITE_P(, PcmciaShortCardCopyMissing, ::testing::Bool(),
                         [](const auto &info) { return std::string(info.param ? "Remote" : "Ram"); });

// Two runs of one data set lost bytes on the card (run 1's file is short, run 2's is not
// there at all): one check counts each, once, and a later check counts neither again.
TEST_F(ShortCardRun, EveryRunWithAShortOrMissingFileIsCounted)
{
    store_run_2(false, 3, 40);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(unlink(card_file(3).c_str()), 0);
    ASSERT_EQ(truncate(card_file(1).c_str(), 20), 0);
    rec_put_u32(rdsk_runreq() + RUNREQ_END_RUN, 0);
    set(PCMCIA_RUN_DATA_CLOSED, 1);
    const std::vector<std::string> both{"DF_EndRunError_1=1 : Err_PCM_FilesOnDisk",
                                        "DF_EndRunError_2=2 : Err_PCM_FilesOnDisk"};
    for (int check = 0; check < 2; ++check) {
        SCOPED_TRACE(check);
        set(PCMCIA_COPY_REMOVABLE, 0);
        boot_update_stale_copy();
        EXPECT_EQ(abnormal_runs(), both);
        EXPECT_EQ(word(PCMCIA_END_RUN_ERRORS), 2u);
        EXPECT_EQ(word(PCMCIA_COPY_REMOVABLE), 1u);
        EXPECT_EQ(counts_of(false, {run1, 0}).first, 0u) << "run 1 is cut back to its file: no whole record";
    }
}

// What the card tells of a component file: its length only when it is a file there. One
// that is not there is a loss only when the card was this test's all along and its
// directory read; otherwise nothing is known.
struct HeldLook {
    const char *name;
    void (*spoil)(const std::string &root);
    uint64_t first, second;  // component files 1 and 2
};

class PcmciaCardFileSizes : public Pcmcia, public ::testing::WithParamInterface<HeldLook> {};

TEST_P(PcmciaCardFileSizes, AFileNotThereIsNoLength)
{
    store_test::write_text(card_file(1), "1234567");
    GetParam().spoil(host("/hd"));
    uint64_t held[2] = {0, 0};
    wud_card_file_sizes(2, held);
    EXPECT_EQ(held[0], GetParam().first);
    EXPECT_EQ(held[1], GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(
    , PcmciaCardFileSizes,
    ::testing::Values(
        HeldLook{"ThisCard", [](const std::string &) {}, 7, WUD_CARD_FILE_MISSING},
        HeldLook{"AnotherCard", [](const std::string &root) { store_test::write_text(root + "/magic", "19990101000000"); },
                 7, UINT64_MAX},
        HeldLook{"NoDirectory",
                 [](const std::string &root) {
                     ASSERT_EQ(rename((root + "/Vesk").c_str(), (root + "/aside").c_str()), 0);
                 },
                 UINT64_MAX, UINT64_MAX},
        HeldLook{"ALinkInItsPlace",
                 [](const std::string &root) {
                     ASSERT_EQ(symlink("wud00001.wuc", (root + "/Vesk/wud00002.wuc").c_str()), 0);
                 },
                 7, UINT64_MAX}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Pcmcia, EndOfRunWorkWithoutTheCardStaysPending)
{
    run_channel();
    vesk::testing::drop_component0();
    unlink(host("/hd/Vesk/wud00000.wuc").c_str());
    rec_put_u32(rdsk_runreq() + RUNREQ_END_RUN, 1);
    Test_endrun();
    EXPECT_NE(new_log().find("Trace #5 : STAT_ERR_PCMAccessError"), std::string::npos);
    EXPECT_TRUE(status() & STAT_PostRun);
    EXPECT_EQ(request(RUNREQ_END_RUN), 1u);
    sys_clear_flags(SYS_STATUS_FLAGS, STAT_PostRun);
}

TEST_F(Pcmcia, RangeWriteReachesTheCopy)
{
    Test_make_pcm_removable(nullptr);
    wud_base()[200] = 0x5A;
    EXPECT_EQ(pcm_write_range(200, 1), 1);
    EXPECT_EQ(card(0), image());
    EXPECT_EQ(word(PCMCIA_COPY_REMOVABLE), 1u);
    // A range beyond the image is refused, the copy untouched.
    EXPECT_EQ(pcm_write_range(wud_image_size() - 1, 2), 0);

    unlink(host("/hd/Vesk/wud00000.wuc").c_str());
    rec_put_u32(rdsk_runreq() + RUNREQ_RUN, 1);
    EXPECT_EQ(pcm_write_range(0, 4), 0);
    EXPECT_NE(new_log().find("Trace #6 : STAT_ERR_PCMAccessError"), std::string::npos);
    EXPECT_EQ(request(RUNREQ_RUN), 0u);
    EXPECT_EQ(word(PCMCIA_COPY_REMOVABLE), 0u);
}

// A range write cut short leaves the copy out of date. Between runs (the last run's data
// closed and its end-of-run work done) the boot writes the copy again and counts no run;
// in a run the run was cut short with it and counts as any interrupted run.
class PcmciaRangeCut : public Pcmcia, public ::testing::WithParamInterface<bool> {};

TEST_P(PcmciaRangeCut, TheBootCountsARunOnlyWhenOneWasCutShort)
{
    const bool between_runs = GetParam();
    run_channel();
    set(PCMCIA_RUN_DATA_CLOSED, between_runs ? 1 : 0);
    Test_make_pcm_removable(nullptr);
    wud_base()[200] = 0x5A;
    ASSERT_TRUE(vesk::testing::cut_short_at("pcm.range.written", [] { pcm_write_range(200, 1); }));
    vesk::testing::drop_component0();
    ASSERT_EQ(restart(), 0);
    ASSERT_EQ(word(PCMCIA_COPY_REMOVABLE), 0u);
    if (!between_runs)
        rec_put_u32(rdsk_runreq() + RUNREQ_END_RUN, 1);
    boot_update_stale_copy();
    Test_endrun();
    EXPECT_EQ(errors() & ERR_PCMDataLosses, between_runs ? 0u : ERR_PCMDataLosses) << new_log();
    EXPECT_EQ(word(PCMCIA_END_RUN_ERRORS), between_runs ? 0u : 1u);
    EXPECT_EQ(word(PCMCIA_COPY_REMOVABLE), 1u);
    EXPECT_EQ(card(0), image());
    size_t counted = 0;
    for (const auto &kv : globals())
        counted += kv.first.rfind("DF_EndRunError_", 0) == 0;
    EXPECT_EQ(counted, between_runs ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(, PcmciaRangeCut, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "BetweenRuns" : "InARun"; });

// The test's card taken out and another test's card put in: every path that brings the
// copy up to date leaves that card's copy as it was, says why, and keeps the test's copy
// marked out of date until its own card is back.
struct ForeignCardCase {
    const char *what;
    void (*bring_up_to_date)();
};

class PcmciaForeignCard : public Pcmcia, public ::testing::WithParamInterface<ForeignCardCase> {};

TEST_P(PcmciaForeignCard, ItsCopyIsNotOverwritten)
{
    run_channel();
    set(PCMCIA_RUN_DATA_CLOSED, 1);
    set(PCMCIA_COPY_REMOVABLE, 0);
    vesk::testing::drop_component0();
    const std::string ours = store_test::read_text(host(PCMCIA_MAGIC_FILE));
    const std::string our_copy = card(0);
    const std::string theirs(5000, 'T');
    store_test::write_text(host(PCMCIA_MAGIC_FILE), "19990101000000");
    store_test::write_text(host("/hd/Vesk/wud00000.wuc"), theirs);
    forget_log();

    GetParam().bring_up_to_date();
    EXPECT_TRUE(card(0) == theirs) << "that card's copy was written over";
    EXPECT_NE(new_log().find("Trace #7 : STAT_ERR_PCMAccessError"), std::string::npos) << new_log();
    EXPECT_EQ(word(PCMCIA_COPY_REMOVABLE), 0u);

    // The test's own card back: the next copy brings it up to date.
    store_test::write_text(host(PCMCIA_MAGIC_FILE), ours);
    store_test::write_text(host("/hd/Vesk/wud00000.wuc"), our_copy);
    GetParam().bring_up_to_date();
    EXPECT_TRUE(card(0) == image()) << "the test's own copy was not brought up to date";
    EXPECT_EQ(word(PCMCIA_COPY_REMOVABLE), 1u);
}

INSTANTIATE_TEST_SUITE_P(, PcmciaForeignCard,
                         ::testing::Values(ForeignCardCase{"Copy", [] { Test_make_pcm_removable(nullptr); }},
                                           ForeignCardCase{"Boot", [] { boot_update_stale_copy(); }}),
                         [](const auto &info) { return std::string(info.param.what); });

TEST_F(Pcmcia, DiskFullIsReportedOnceUnlessForced)
{
    errno = ENOSPC;
    sys_report_pcm_disk_full(0);
    sys_report_pcm_disk_full(0);
    EXPECT_EQ(count_of(new_log(), "STAT_PCM No space left on device"), 1u);
    sys_report_pcm_disk_full(1);
    EXPECT_EQ(count_of(new_log(), "STAT_PCM No space left on device"), 2u);
    EXPECT_TRUE(errors() & ERR_PCMDiskFull);
}

TEST_F(Pcmcia, ReinitialisingEmptiesCardAndDataSet)
{
    run_channel();
    Test_make_pcm_removable(nullptr);
    rec_put_u32(rdsk_runparms() + RUNPARMS_RUN_TIME, 77);
    memcpy(rdsk_runparms() + RUNPARMS_DESCRIPTION, "desc", 4);
    ASSERT_EQ(Test_reinitialize(), 1);
    EXPECT_EQ(wud_base(), nullptr);
    EXPECT_EQ(sys_count_card_files(1), 0u);
    EXPECT_EQ(word(PCMCIA_FILE_COUNT), 0u);
    EXPECT_EQ(word(PCMCIA_SEQUENCE), 0u);
    EXPECT_EQ(word(PCMCIA_BYTE_TOTAL), 0u);
    EXPECT_EQ(word(PCMCIA_RUN_DATA_CLOSED), 1u);
    EXPECT_EQ(word(PCMCIA_COPY_REMOVABLE), 1u);
    EXPECT_EQ(word(PCMCIA_STORAGE_ON), 1u);
    EXPECT_EQ(rec_get_u32(rdsk_runparms() + RUNPARMS_RUN_TIME), 0u);
    EXPECT_EQ(rdsk_runparms()[RUNPARMS_DESCRIPTION], 0);
    // The other RAM-disk files stay.
    EXPECT_NE(rdsk_find_file(PCMCIA_CONFIG_NAME, RDSK_QUIET, nullptr), nullptr);
}

TEST_F(Pcmcia, BootOnAnEmptyCardStartsTheStorageAnew)
{
    memcpy(rdsk_runparms() + RUNPARMS_DATA_NAME, "t", 2);
    rec_put_u32(rdsk_runreq() + RUNREQ_INITIALISE, 1);
    rec_put_u32(rdsk_runreq() + RUNREQ_END_RUN, 1);
    // A card with files: nothing happens.
    Test_make_pcm_removable(nullptr);
    boot_check_card();
    EXPECT_NE(wud_base(), nullptr);
    EXPECT_EQ(request(RUNREQ_END_RUN), 1u);

    sys_clear_card_files();
    boot_check_card();
    EXPECT_NE(new_log().find("**BOOT_TEST_ReInit Success"), std::string::npos) << new_log();
    EXPECT_EQ(wud_base(), nullptr);
    EXPECT_EQ(request(RUNREQ_END_RUN), 0u);
    EXPECT_EQ(request(RUNREQ_RUN), 1u);
}

// A range write (the desktop's raw write into the data set) with another test's card in the
// slot leaves that card's copy alone: the copy stays stale, for this test's card to take.
TEST_F(Pcmcia, RangeWriteLeavesAnotherTestsCardAlone)
{
    wud_add_keyword("a", 2, "DF_A", 1);
    run_channel();
    Test_make_pcm_removable(nullptr);
    ASSERT_EQ(word(PCMCIA_COPY_REMOVABLE), 1u);
    store_test::write_text(host(PCMCIA_MAGIC_FILE), "19990101000000");
    const std::string other = card(0);
    wud_base()[WUD_HDR_SIZE + 8] ^= 0x5A;
    EXPECT_EQ(pcm_write_range(WUD_HDR_SIZE + 8, 1), 0);
    EXPECT_TRUE(card(0) == other) << "another test's card copy was written";
    EXPECT_EQ(word(PCMCIA_COPY_REMOVABLE), 0u);
    EXPECT_NE(errors() & ERR_PCMAccess, 0u);
}

TEST_F(Pcmcia, RemoteStorageTrimsWhatReachedTheCardAtThePreviousCheck)
{
    set(PCMCIA_REMOTE_STORAGE, 1);
    // Run 1 stores, stops and copies.
    wud_add_keyword("a", 2, "DF_A", 1);
    run_channel();
    Test_make_pcm_removable(nullptr);
    // Run 2's start fixes the head; the run stores more.
    vesk::testing::set_run_number(2);
    ASSERT_EQ(pcm_prepare_run_start(), 1);
    uint8_t *sa = wud_state_area();
    const uint32_t head = wud_vote3(sa + WUD_SA_HEAD_LENGTH, 1, nullptr);
    EXPECT_EQ(head, wud_image_size());
    wud_add_keyword("b", 2, "DF_B", 1);
    run_channel();
    Test_make_pcm_removable(nullptr);
    // Run 3's start records run 2's bytes as the tail; they reach the card at its stop.
    vesk::testing::set_run_number(3);
    ASSERT_EQ(pcm_prepare_run_start(), 1);
    const uint32_t tail = wud_vote3(wud_state_area() + WUD_SA_PREV_BYTES, 1, nullptr);
    EXPECT_EQ(tail, wud_image_size() - head);
    wud_add_keyword("c", 2, "DF_C", 1);
    uint8_t *last = run_channel();
    const uint32_t last_off = wud_verify_self(last);
    Test_make_pcm_removable(nullptr);
    const std::string whole = card(0);
    ASSERT_EQ(whole.size(), wud_image_size());

    // Run 4's start: run 2's bytes are on the card and leave the RAM disk.
    vesk::testing::set_run_number(4);
    const uint32_t size_before = wud_image_size();
    ASSERT_EQ(pcm_prepare_run_start(), 1);
    sa = wud_state_area();
    EXPECT_EQ(wud_vote3(sa + WUD_SA_DISPLACEMENT, 1, nullptr), tail);
    EXPECT_EQ(wud_image_size(), size_before - tail);
    EXPECT_NE(new_log().find("Remote RAM Disk storage = " + std::to_string(tail) + " bytes"), std::string::npos);
    // Areas keep their offsets: run 3's channel is still found where it was.
    uint8_t *again = wud_area_at(last_off);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(wud_verify_self(again), last_off);
    // The copy keeps the trimmed bytes and puts the rest behind them.
    Test_make_pcm_removable(nullptr);
    const std::string now = card(0);
    ASSERT_EQ(now.size(), size_before);
    // (The copy holds the consolidated offsets, the RAM image does not.)
    EXPECT_EQ(now.substr(head, tail), whole.substr(head, tail));
    for (const char *kw : {"DF_A", "DF_B", "DF_C"})
        EXPECT_EQ(now.find(kw), whole.find(kw)) << kw;
    EXPECT_EQ(word(PCMCIA_COPY_DAMAGED), 0u);
    EXPECT_EQ(word(PCMCIA_COPY_REMOVABLE), 1u);
}

// Three runs with remote RAM disk storage, each copied to the card at its stop; run 3
// stores more than twice what run 2 did, so that the trim at run 4's start moves its bytes
// in several pieces.
class PcmciaTrim : public Pcmcia {
protected:
    void store_three_runs()
    {
        set(PCMCIA_REMOTE_STORAGE, 1);
        for (uint16_t run = 1; run <= 3; ++run) {
            vesk::testing::set_run_number(run);
            if (run > 1) {
                ASSERT_EQ(pcm_prepare_run_start(), 1);
            }
            for (int k = 0; k < (run == 3 ? 8 : 1); ++k)
                wud_add_keyword("k", 2, ("DF_K" + std::to_string(run) + "_" + std::to_string(k)).c_str(), 1);
            run_channel();
            Test_make_pcm_removable(nullptr);
        }
        whole_ = card(0);
        head_ = field(WUD_SA_HEAD_LENGTH);
        tail_ = field(WUD_SA_PREV_BYTES);
        ASSERT_GT(tail_, 0u);
        vesk::testing::set_run_number(4);
    }
    // Run 4's start cut short at the point, then the boot's repair of the data set.
    void cut_run_start_and_boot(const char *point)
    {
        ASSERT_TRUE(vesk::testing::cut_short_at(point, [] { pcm_prepare_run_start(); }))
            << "the trim never passed " << point;
        vesk::testing::drop_component0();
        ASSERT_EQ(restart(), 0);
    }
    uint32_t field(uint32_t at) { return wud_vote3(wud_state_area() + at, 1, nullptr); }
    // The trim is whole: trimmed by the tail of run 2 or not at all, the check record that
    // of the image as it is, and the end of a run copies the same data set to the card.
    void expect_whole_trim(bool moved)
    {
        const uint32_t disp = field(WUD_SA_DISPLACEMENT);
        EXPECT_EQ(disp, moved ? tail_ : 0u);
        EXPECT_EQ(wud_image_size(), whole_.size() - disp);
        EXPECT_EQ(field(WUD_SA_HEAD_LENGTH), head_);
        EXPECT_EQ(field(WUD_SA_PREV_BYTES), wud_image_size() - head_);
        EXPECT_EQ(field(WUD_SA_PREV_GLOBAL), field(WUD_SA_LAST_GLOBAL));
        EXPECT_EQ(field(WUD_SA_PREV_CHANNEL), field(WUD_SA_LAST_CHANNEL));
        Test_make_pcm_removable(nullptr);
        EXPECT_EQ(word(PCMCIA_COPY_DAMAGED), 0u);
        const std::string now = card(0);
        ASSERT_EQ(now.size(), whole_.size());
        const size_t state_end = static_cast<size_t>(WUD_HDR_SIZE) + WUD_SA_SIZE;
        EXPECT_TRUE(now.substr(state_end) == whole_.substr(state_end)) << "the areas behind the state area differ";
    }
    std::string whole_;
    uint32_t head_ = 0, tail_ = 0;
};

// With remote storage a range write behind the head goes where the copy keeps those bytes,
// behind the trimmed ones; the trimmed bytes, on the card alone, stay.
TEST_F(PcmciaTrim, RangeWriteBehindTheHeadSkipsTheTrimmedBytes)
{
    store_three_runs();
    ASSERT_EQ(pcm_prepare_run_start(), 1);
    const uint32_t disp = field(WUD_SA_DISPLACEMENT);
    ASSERT_EQ(disp, tail_);
    Test_make_pcm_removable(nullptr);
    struct Range {
        uint32_t offset, length;
    } ranges[] = {{head_ + 10, 1}, {head_ - 2, 4}, {head_ - 3, 3}};
    for (const Range &r : ranges) {
        std::string expected = card(0);
        for (uint32_t k = 0; k < r.length; ++k) {
            const uint32_t at = r.offset + k;
            wud_base()[at] ^= 0x5A;
            expected[at < head_ ? at : at + disp] = static_cast<char>(wud_base()[at]);
        }
        EXPECT_EQ(pcm_write_range(r.offset, r.length), 1);
        EXPECT_TRUE(card(0) == expected) << r.length << " bytes at " << r.offset;
    }
    EXPECT_EQ(word(PCMCIA_COPY_REMOVABLE), 1u);
}

// A power failure anywhere in the trim of run 4's start, and with some a second one in the
// boot's finish of it: the next boot finishes the trim from the card (or leaves it undone
// when nothing had moved), and the card copy that the end of the run writes is the same as
// without the failure.
struct TrimCut {
    const char *point;
    const char *in_boot = nullptr;  // the second failure, in the boot's repair
};

void PrintTo(const TrimCut &c, std::ostream *os)
{
    *os << c.point;
    if (c.in_boot)
        *os << " then " << c.in_boot;
}

class PcmciaTrimCut : public PcmciaTrim, public ::testing::WithParamInterface<TrimCut> {};

TEST_P(PcmciaTrimCut, TheBootFinishesTheTrimFromTheCard)
{
    const TrimCut &c = GetParam();
    store_three_runs();
    cut_run_start_and_boot(c.point);
    if (c.in_boot) {
        ASSERT_TRUE(vesk::testing::cut_short_at(c.in_boot, [] { boot_repair_data_set(); }))
            << "the boot's repair never passed " << c.in_boot;
        ASSERT_EQ(restart(), 0);
    }
    EXPECT_EQ(boot_repair_data_set(), 0u) << new_log();
    EXPECT_EQ(errors() & (ERR_PCMWudCorrupt | ERR_PCMDataLosses), 0u) << new_log();
    const std::string p(c.point);
    expect_whole_trim(p != "pcm.trim.begun" && p != "pcm.trim.journal");
    // The run goes on: its areas work as after any trim.
    wud_set_component0(fopen(host("/hd/Vesk/wud00000.wuc").c_str(), "r+b"));
    uint8_t *k4 = wud_add_keyword("k", 2, "DF_K4", 1);
    ASSERT_NE(k4, nullptr);
    EXPECT_EQ(field(WUD_SA_LAST_GLOBAL), wud_verify_self(k4));
    EXPECT_EQ(wud_mount_repair(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Points, PcmciaTrimCut,
    ::testing::Values(TrimCut{"pcm.trim.begun"}, TrimCut{"pcm.trim.journal"}, TrimCut{"pcm.trim.displaced"},
                      TrimCut{"pcm.trim.moving"}, TrimCut{"pcm.trim.moving@2"}, TrimCut{"rdsk.shrink.size"},
                      TrimCut{"pcm.trim.shrunk"}, TrimCut{"pcm.trim.record"},
                      TrimCut{"pcm.trim.moving", "rdsk.shrink.size"}, TrimCut{"pcm.trim.moving", "pcm.trim.record"},
                      TrimCut{"pcm.trim.shrunk", "pcm.trim.record"}, TrimCut{"pcm.trim.begun", "pcm.trim.record"},
                      TrimCut{"pcm.trim.record", "pcm.trim.record"}),
    [](const auto &info) {
        return vesk::testing::point_test_name(std::string(info.param.point) +
                                              (info.param.in_boot ? std::string("_then_") + info.param.in_boot : ""));
    });

// A trim cut short half way that the card in the slot cannot finish: the image stays as
// the failure left it (nothing cut, the mark kept), no copy, range write or run is made
// from it, and once this test's card copy is back the next run start finishes the trim.
struct Unfinished {
    const char *name;
    // Spoils what the card offers; gives it back.
    void (*spoil)(const std::string &root, bool back);
};

void PrintTo(const Unfinished &u, std::ostream *os) { *os << u.name; }

class PcmciaTrimUnfinished : public PcmciaTrim, public ::testing::WithParamInterface<Unfinished> {};

TEST_P(PcmciaTrimUnfinished, NothingIsCutCopiedOrRunUntilTheCardIsBack)
{
    store_three_runs();
    cut_run_start_and_boot("pcm.trim.moving");
    const std::string root = host("/hd");
    const std::string card_before = card(0);
    GetParam().spoil(root, false);
    const std::string card_spoilt = card(0);
    const std::string image_before = image();

    EXPECT_EQ(boot_repair_data_set(), 0u);
    EXPECT_TRUE(image() == image_before) << "the image was changed";
    EXPECT_EQ(field(WUD_SA_PREV_GLOBAL), 0xFFFFFFFFu) << "the trim's mark was cleared";
    EXPECT_TRUE(errors() & ERR_PCMWudCorrupt);
    EXPECT_NE(new_log().find("cannot be finished"), std::string::npos);
    forget_log();

    rec_put_u32(rdsk_runreq() + RUNREQ_RUN, 1);
    EXPECT_EQ(pcm_prepare_run_start(), 0);
    EXPECT_EQ(request(RUNREQ_RUN), 0u);
    EXPECT_NE(new_log().find("Trace #4 : STAT_ERR_PCMAccessError"), std::string::npos);
    Test_make_pcm_removable(nullptr);
    EXPECT_NE(new_log().find("Trace #7 : STAT_ERR_PCMAccessError"), std::string::npos);
    EXPECT_EQ(pcm_write_range(0, 4), 0);
    EXPECT_TRUE(card(0) == card_spoilt) << "the card copy was written";
    EXPECT_TRUE(image() == image_before) << "the image was changed";
    // Only the boot says it: the tries that the card copy's users make are quiet.
    EXPECT_EQ(new_log().find("cannot be finished"), std::string::npos);

    GetParam().spoil(root, true);
    ASSERT_TRUE(card(0) == card_before);
    sys_clear_flags(SYS_ERROR_FLAGS, ERR_PCMWudCorrupt | ERR_PCMAccess);
    ASSERT_EQ(pcm_prepare_run_start(), 1) << new_log();
    EXPECT_NE(new_log().find("finished from the card"), std::string::npos);
    expect_whole_trim(true);
    EXPECT_EQ(errors() & ERR_PCMWudCorrupt, 0u);
}

// Nor does a peer add to the half-moved image, read it or write into it while the trim
// stands: the HTTP keyword request fails as one that cannot open the card copy, and the
// desktop's consolidation ('u' 1), its raw reads and writes of the image behind the head
// ('M') and its FileTransfer reads and writes of them are refused as requests the device
// cannot serve now (as the run index and the extraction of a trimmed image are). A write
// taken there would be overwritten from the card when the trim finishes. The head reads as
// ever, and everything is served once this test's card copy is back.
TEST_P(PcmciaTrimUnfinished, PeersNeitherAddToNorReadTheHalfMovedImage)
{
    using link_test::le16;
    using link_test::le32;
    using link_test::le8;
    store_three_runs();
    cut_run_start_and_boot("pcm.trim.moving");
    const std::string root = host("/hd");
    GetParam().spoil(root, false);
    ASSERT_EQ(boot_repair_data_set(), 0u);
    const std::string image_before = image();
    const std::string card_spoilt = card(0);
    const uint32_t data = rdsk_entry_offset(wud_file()) + RDSK_ENT_HDR;
    struct Ops {
        e_sv_TestOps saved = *e_sv_test_ops();
        Ops() { app_install_http_test_ops(); }
        ~Ops() { e_sv_install_test_ops(&saved); }
    } installed;
    const e_sv_TestOps *ops = e_sv_test_ops();
    // One session of an application over the request: the reply.
    const auto session = [](void (*app)(LinkConnection *), const std::string &request) {
        link_test::Pair p;
        return p.run(app, request);
    };
    // 28 bytes when the session goes on: a refusal ends it before.
    const std::string run_state = "r" + le8(1);
    // Bytes other than those the image holds at an offset of its own.
    const auto flipped = [&image_before](uint32_t at, uint32_t n) {
        std::string s = image_before.substr(at, n);
        for (char &ch : s)
            ch = static_cast<char>(~ch);
        return s;
    };
    struct Request {
        const char *what;
        void (*app)(LinkConnection *);
        std::string request;
    };
    const std::vector<Request> behind_head = {
        {"'u' 1", cpnl_main, "u" + le8(1) + run_state},
        {"'u' 4", cpnl_main, "u" + le8(4) + run_state},
        {"'M' behind the head", cpnl_main, "M" + le8(1) + le32(8) + le32(data + head_ - 4) + run_state},
        {"FileTransfer 'R' behind the head", ftp_main,
         le32(data - RDSK_ENT_HDR) + "R" + le32(head_ + 16) + le32(8) + le32(0xFFFFFFFFu)},
        {"'M' write behind the head", cpnl_main,
         "M" + le8(0) + le32(8) + le32(data + head_ - 4) + flipped(head_ - 4, 8) + run_state},
        {"FileTransfer 'W' behind the head", ftp_main,
         le32(data - RDSK_ENT_HDR) + "W" + le32(head_ + 16) + le32(8) + flipped(head_ + 16, 8) + le32(0xFFFFFFFFu)},
    };

    EXPECT_EQ(ops->card_holds_data_set(), 0) << "testgetwud would serve the half-made card copy";
    if (ops->keywords_begin()) {
        // The request goes on as the server's handler does when the card copy opened.
        ops->set_global_keyword("Operator", "JD");
        ops->keywords_end();
        ADD_FAILURE() << "the keyword request opened the card copy";
    }
    for (const Request &r : behind_head) {
        sys_clear_flags(SYS_ERROR_FLAGS, 0xFFFFFFFFu);
        EXPECT_EQ(session(r.app, r.request), "") << r.what;
        EXPECT_TRUE(errors() & ERR_BadRequest) << r.what;
    }
    // Grown at its end, the image would no longer be the size the trim's finish knows it by.
    sys_clear_flags(SYS_ERROR_FLAGS, 0xFFFFFFFFu);
    const uint32_t size_before = wud_image_size();
    EXPECT_EQ(session(ftp_main, le32(data - RDSK_ENT_HDR) + "W" + le32(size_before) + le32(8) + std::string(8, 'x') +
                                    le32(0xFFFFFFFFu)),
              "")
        << "FileTransfer 'W' growing the image";
    EXPECT_TRUE(errors() & ERR_BadRequest) << "FileTransfer 'W' growing the image";
    EXPECT_EQ(wud_image_size(), size_before);
    EXPECT_EQ(session(cpnl_main, "u" + le8(5) + le32(1) + le16(0) + le16(0)), le32(1))
        << "the extraction finds no data set it can read";
    // The head, which no trim moves, reads as ever.
    EXPECT_TRUE(session(cpnl_main, "M" + le8(1) + le32(head_) + le32(data)) == image_before.substr(0, head_));
    EXPECT_TRUE(session(ftp_main, le32(data - RDSK_ENT_HDR) + "R" + le32(0) + le32(64) + le32(0xFFFFFFFFu)) ==
                le32(64) + image_before.substr(0, 64));
    EXPECT_TRUE(image() == image_before) << "the image was changed";
    EXPECT_TRUE(card(0) == card_spoilt) << "the card copy was written";

    // This test's card is back: the first of them finishes the trim, and all are served.
    GetParam().spoil(root, true);
    sys_clear_flags(SYS_ERROR_FLAGS, 0xFFFFFFFFu);
    for (const Request &r : behind_head) {
        if (std::string(r.what) == "'u' 4")
            continue;  // never of a trimmed image
        EXPECT_NE(session(r.app, r.request), "") << r.what;
    }
    EXPECT_EQ(errors() & ERR_BadRequest, 0u);
    EXPECT_NE(field(WUD_SA_PREV_GLOBAL), 0xFFFFFFFFu) << "the trim was not finished";
    EXPECT_EQ(wud_image_size(), whole_.size() - tail_);
    EXPECT_TRUE(image().substr(head_ - 4, 8) == flipped(head_ - 4, 8)) << "the 'M' write was lost";
    EXPECT_TRUE(image().substr(head_ + 16, 8) == flipped(head_ + 16, 8)) << "the FileTransfer 'W' was lost";
    ASSERT_EQ(ops->keywords_begin(), 1);
    EXPECT_EQ(ops->set_global_keyword("Operator", "JD"), 1);
    ops->keywords_end();
    EXPECT_EQ(ops->card_holds_data_set(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cards, PcmciaTrimUnfinished,
    ::testing::Values(
        Unfinished{"CopyMissing",
                   [](const std::string &root, bool back) {
                       const std::string file = root + "/Vesk/wud00000.wuc", aside = root + "/aside";
                       ASSERT_EQ(back ? rename(aside.c_str(), file.c_str()) : rename(file.c_str(), aside.c_str()), 0);
                   }},
        Unfinished{"CopyOfAnotherSize",
                   [](const std::string &root, bool back) {
                       const std::string file = root + "/Vesk/wud00000.wuc";
                       static std::string kept;
                       if (!back) {
                           kept = store_test::read_text(file);
                           ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(kept.size() - 1)), 0);
                       } else {
                           store_test::write_text(file, kept);
                       }
                   }},
        Unfinished{"AnotherCard",
                   [](const std::string &root, bool back) {
                       const std::string magic = root + "/magic";
                       static std::string kept;
                       if (!back) {
                           kept = store_test::read_text(magic);
                           store_test::write_text(magic, "19990101000000");
                       } else {
                           store_test::write_text(magic, kept);
                       }
                   }}),
    [](const auto &info) { return std::string(info.param.name); });

// A trim cut short that this test's card can finish is finished by the first request that
// reaches behind the head, and the finish shrinks the data set by the bytes it moved out:
// each request checks its range against the set as the finish leaves it. The bytes at the
// set's old end are then gone: a FileTransfer read of them is refused, not served from
// behind the end; a write there, by FileTransfer or as raw memory, is refused, not
// acknowledged and lost. A raw read names bytes of the RAM disk, not of the file: it reads
// what the disk holds after the finish.
struct TrimRequest {
    const char *name;
    bool ftp;  // FileTransfer; else ControlPanel
    // The request, given the set's first data byte, its size before the finish and the
    // head's length.
    std::string (*request)(uint32_t data, uint32_t size, uint32_t head);
    bool served;
};

void PrintTo(const TrimRequest &r, std::ostream *os) { *os << r.name; }

class PcmciaTrimRequest : public PcmciaTrim, public ::testing::WithParamInterface<TrimRequest> {};

TEST_P(PcmciaTrimRequest, TheRangeIsCheckedAgainstTheSetAsTheFinishLeavesIt)
{
    const TrimRequest &r = GetParam();
    store_three_runs();
    cut_run_start_and_boot("pcm.trim.moving");
    ASSERT_EQ(field(WUD_SA_PREV_GLOBAL), 0xFFFFFFFFu);
    const uint32_t size_before = wud_image_size();
    ASSERT_EQ(size_before, whole_.size());
    ASSERT_GT(tail_, 8u);
    const uint32_t data = rdsk_entry_offset(wud_file()) + RDSK_ENT_HDR;
    sys_clear_flags(SYS_ERROR_FLAGS, 0xFFFFFFFFu);
    link_test::Pair p;
    const std::string reply = p.run(r.ftp ? ftp_main : cpnl_main, r.request(data, size_before, head_));

    EXPECT_NE(field(WUD_SA_PREV_GLOBAL), 0xFFFFFFFFu) << "the request did not finish the trim";
    EXPECT_EQ(wud_image_size(), size_before - tail_);
    if (!r.served) {
        EXPECT_EQ(reply, "") << "served or acknowledged";
        EXPECT_TRUE(errors() & ERR_BadRequest);
        return;
    }
    ASSERT_GE(reply.size(), 8u);
    EXPECT_TRUE(reply.substr(0, 8) == image().substr(head_ + 16, 8)) << "not the bytes the finish left";
    EXPECT_EQ(errors() & ERR_BadRequest, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    , PcmciaTrimRequest,
    ::testing::Values(
        TrimRequest{"FileTransferReadAtTheOldEnd", true,
                    [](uint32_t data, uint32_t size, uint32_t) {
                        using link_test::le32;
                        return le32(data - RDSK_ENT_HDR) + "R" + le32(size - 8) + le32(8) + le32(0xFFFFFFFFu);
                    },
                    false},
        TrimRequest{"FileTransferWriteAtTheOldEnd", true,
                    [](uint32_t data, uint32_t size, uint32_t) {
                        using link_test::le32;
                        return le32(data - RDSK_ENT_HDR) + "W" + le32(size - 8) + le32(8) + std::string(8, 'x') +
                               le32(0xFFFFFFFFu);
                    },
                    false},
        TrimRequest{"MemoryWriteAtTheOldEnd", false,
                    [](uint32_t data, uint32_t size, uint32_t) {
                        using link_test::le32;
                        using link_test::le8;
                        return "M" + le8(0) + le32(8) + le32(data + size - 8) + std::string(8, 'x') + "r" + le8(1);
                    },
                    false},
        TrimRequest{"MemoryReadBehindTheHead", false,
                    [](uint32_t data, uint32_t, uint32_t head) {
                        using link_test::le32;
                        using link_test::le8;
                        return "M" + le8(1) + le32(8) + le32(data + head + 16) + "r" + le8(1);
                    },
                    true}),
    [](const auto &info) { return std::string(info.param.name); });

// A trimmed set whose image ends inside its head (the RAM disk lost the bytes from an area
// of the head on). Only the card holds the trimmed bytes behind the head, and a copy made
// from the image would cut them off: the copy stays byte for byte and is marked damaged.
TEST_F(PcmciaTrim, ACopyOfAnImageEndingInsideItsHeadKeepsWhatOnlyTheCardHolds)
{
    store_three_runs();
    ASSERT_EQ(pcm_prepare_run_start(), 1);
    ASSERT_EQ(field(WUD_SA_DISPLACEMENT), tail_);
    Test_make_pcm_removable(nullptr);
    ASSERT_EQ(word(PCMCIA_COPY_REMOVABLE), 1u);
    const std::string before = card(0);
    uint8_t *k = wud_find_keyword("DF_K1_0");
    ASSERT_NE(k, nullptr);
    const uint32_t at = static_cast<uint32_t>(k - wud_base());
    ASSERT_LT(at, head_);
    rdsk_shrink(rdsk_last_file(RDSK_QUIET, nullptr), wud_image_size() - at);
    vesk::testing::drop_component0();
    ASSERT_EQ(restart(), 0);
    boot_repair_data_set();
    ASSERT_EQ(wud_image_size(), at) << new_log();
    Test_make_pcm_removable(nullptr);
    EXPECT_TRUE(card(0) == before) << "the card copy was written over: " << card(0).size() << " bytes, "
                                   << before.size() << " before";
    EXPECT_EQ(word(PCMCIA_COPY_REMOVABLE), 0u);
    EXPECT_EQ(word(PCMCIA_COPY_DAMAGED), 1u);
    EXPECT_TRUE(errors() & ERR_PCMWudCorrupt);
}

// Remote RAM disk storage with every data mode in the RAM disk: the card holds the copy
// alone. Four runs stopped as the desktop stops them (the start of run 4 trims, as does
// run 5's), then the power fails in run 5's stop, after the desktop asked for it: before
// the stop closed the run, after it, or in the stop's copy. The boot finds no run to count
// (nothing beyond the copy is on the card) but must close the run and bring the copy up to
// date: only it holds the trimmed runs, and an upload takes the whole set from it. With
// the card out at that boot the copy waits for the next boot with the card, which writes it.
struct StopCut {
    const char *name;
    uint32_t closed;            // the run data closed when the power failed
    const char *point;          // the copy cut short there; null: no copy began
    bool card_out = false;      // another card in the slot at the first boot
};

void PrintTo(const StopCut &c, std::ostream *os) { *os << c.name; }

class PcmciaCopyAlone : public Pcmcia, public ::testing::WithParamInterface<StopCut> {
protected:
    // The keyword and a channel of a run in the RAM disk.
    void store(uint16_t run)
    {
        ASSERT_NE(wud_add_keyword("k", 2, ("DF_K" + std::to_string(run)).c_str(), 1), nullptr);
        uint8_t *ca = wud_new_channel_area(("ch" + std::to_string(run)).c_str(), WUD_TYPE_TIMHIS, "TEST");
        ASSERT_NE(ca, nullptr);
        uint8_t *h = wud_new_area(static_cast<uint32_t>(WUD_AREA_HDR) + CDH_SIZE);
        ASSERT_NE(h, nullptr);
        rec_put_u16(h + WUD_AH_KIND, WUD_KIND_CHAN_HEADER);
        rec_put_u16(h + WUD_AREA_HDR + CDH_TYPE, 32);
        wud_add_channel_pointer(h, ca, WUD_CPTR_HEADER);
    }
    // What the run stop does to the card copy.
    void stop_copy()
    {
        set(PCMCIA_COPY_REMOVABLE, 0);
        set(PCMCIA_RUN_DATA_CLOSED, 1);
        Test_make_pcm_removable(nullptr);
    }
    // The boot's work on the card copy with the run request as the desktop's stop left it.
    void boot()
    {
        vesk::testing::drop_component0();
        ASSERT_EQ(restart(), 0);
        rec_put_u32(rdsk_runreq() + RUNREQ_RUN, 0);
        rec_put_u32(rdsk_runreq() + RUNREQ_END_RUN, 1);
        boot_repair_data_set();
        boot_update_stale_copy();
        Test_endrun();
    }
    // The card copy is the whole set, every run in it, no run counted.
    void expect_whole_copy()
    {
        EXPECT_EQ(word(PCMCIA_COPY_REMOVABLE), 1u);
        EXPECT_EQ(word(PCMCIA_RUN_DATA_CLOSED), 1u);
        EXPECT_EQ(word(PCMCIA_END_RUN_ERRORS), 0u);
        EXPECT_EQ(errors() & ERR_PCMDataLosses, 0u) << new_log();
        EXPECT_EQ(request(RUNREQ_END_RUN), 0u);
        EXPECT_EQ(status() & STAT_PostRun, 0u);
        const std::string copy = card(0);
        ASSERT_GT(wud_vote3(wud_state_area() + WUD_SA_DISPLACEMENT, 1, nullptr), 0u);
        EXPECT_TRUE(vesk::testing::untrimmed_data_set(image(), copy) == copy)
            << "the card copy is not the whole set: " << copy.size() << " bytes";
        for (int run = 1; run <= 5; ++run)
            EXPECT_NE(copy.find("DF_K" + std::to_string(run)), std::string::npos) << "run " << run;
    }
};

TEST_P(PcmciaCopyAlone, TheBootBringsTheCopyUpToDate)
{
    const StopCut &c = GetParam();
    set(PCMCIA_REMOTE_STORAGE, 1);
    for (uint16_t run = 1; run <= 5; ++run) {
        vesk::testing::set_run_number(run);
        if (run > 1) {
            ASSERT_EQ(pcm_prepare_run_start(), 1);
        }
        ASSERT_NO_FATAL_FAILURE(store(run));
        if (run < 5)
            stop_copy();
    }
    ASSERT_EQ(word(PCMCIA_FILE_COUNT), 1u);
    ASSERT_NE(new_log().find("Remote RAM Disk storage = "), std::string::npos) << "nothing was trimmed";
    set(PCMCIA_RUN_DATA_CLOSED, c.closed);
    if (c.point) {
        ASSERT_TRUE(vesk::testing::cut_short_at(c.point, [] { Test_make_pcm_removable(nullptr); })) << c.point;
    }
    const std::string ours = store_test::read_text(host(PCMCIA_MAGIC_FILE));
    if (c.card_out) {
        store_test::write_text(host(PCMCIA_MAGIC_FILE), "19990101000000");
        ASSERT_NO_FATAL_FAILURE(boot());
        // Nothing to count and nothing lost: the run is closed, the copy waits for the card.
        EXPECT_EQ(word(PCMCIA_COPY_REMOVABLE), 0u);
        EXPECT_EQ(word(PCMCIA_RUN_DATA_CLOSED), 1u);
        EXPECT_EQ(word(PCMCIA_END_RUN_ERRORS), 0u);
        store_test::write_text(host(PCMCIA_MAGIC_FILE), ours);
        vesk::testing::drop_component0();
        ASSERT_EQ(restart(), 0);
        boot_update_stale_copy();
        Test_endrun();
    } else {
        ASSERT_NO_FATAL_FAILURE(boot());
    }
    expect_whole_copy();
}

INSTANTIATE_TEST_SUITE_P(, PcmciaCopyAlone,
                         ::testing::Values(StopCut{"BeforeTheStop", 0, nullptr},
                                           StopCut{"StopClosedTheRun", 1, nullptr},
                                           StopCut{"InTheCopyAfterTheHead", 1, "pcm.copy.head"},
                                           StopCut{"InTheCopyBeforeItIsVouchedFor", 1, "pcm.copy.written"},
                                           StopCut{"BeforeTheStopWithAnotherCardAtTheBoot", 0, nullptr, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Pcmcia, SpeedTestWritesReadsAndCountsVerifyErrorsPerPair)
{
    e_sv_set_sleep([](int) {});
    auto run = [](int mode, uint32_t pattern) {
        pcm_test_setup(mode, 1, 3, pattern);
        for (int i = 0; i < 10 && sys_test_flags(SYS_STATUS_FLAGS, STAT_CardSpeedTest); ++i)
            pcm_test_step();
        PcmTestResults r{};
        pcm_test_results(&r);
        return r;
    };
    PcmTestResults r = run(PCM_TEST_WRITE, 0x55AA55AAu);
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(r.blocks_done, 3u);
    EXPECT_EQ(card(PCMCIA_TEST_FILE_NUMBER).size(), 3u * 1024);
    r = run(PCM_TEST_VERIFY, 0x55AA55AAu);
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(r.verify_errors, 0u);
    // Another pattern: the second word of every pair differs.
    r = run(PCM_TEST_VERIFY, 7);
    EXPECT_EQ(r.verify_errors, 3u * 1024 / 8);
    // A read test with no write test before it makes its own buffer.
    r = run(PCM_TEST_READ, 0);
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(r.started, 1u);

    unlink(host("/hd/Vesk/wud99999.wuc").c_str());
    r = run(PCM_TEST_READ, 0);
    EXPECT_EQ(r.error, PCM_TEST_ERR_OPEN);
    EXPECT_EQ(r.started, 0u);
    // A block a peer cannot have meant is refused at the first step.
    r = run(PCM_TEST_WRITE, 0);
    EXPECT_EQ(r.error, 0u);
    pcm_test_setup(PCM_TEST_WRITE, 1u << 20, 1, 0);
    pcm_test_step();
    pcm_test_results(&r);
    EXPECT_NE(r.error, 0u);
    EXPECT_EQ(sys_test_flags(SYS_STATUS_FLAGS, STAT_CardSpeedTest), 0u);
}

TEST_F(Pcmcia, StopRequestEndsTheSpeedTest)
{
    e_sv_set_sleep([](int) {});
    pcm_test_setup(PCM_TEST_WRITE, 1, 100, 1);
    pcm_test_step();
    pcm_test_step();
    pcm_test_request_stop();
    pcm_test_step();
    PcmTestResults r{};
    pcm_test_results(&r);
    EXPECT_EQ(r.blocks_done, 1u);
    EXPECT_EQ(sys_test_flags(SYS_STATUS_FLAGS, STAT_CardSpeedTest), 0u);
}

}  // namespace
