// The boot's repair of a PC card data set whose last run's set-up was cut short: it judges
// the card's files only on the test's own card, and its own writes survive a second power
// failure: cut short at each of them, the next boot ends with the same data set, counters
// and files as a repair that ran through.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applcatn/boot.h"
#include "applcatn/pcmcia.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/test_run.h"
#include "applcatn/wud.h"
#include "vesk/testing/card_fixture.h"
#include "vesk/testing/cut_short.h"
#include "vesk/testing/run_fixture.h"
#include "vesk/testing/wud_card_set.h"

namespace {

class WudRepair : public vesk::testing::CardDataSetTest {
protected:
    bool has_file(uint32_t n) { return access(card_file(n).c_str(), F_OK) == 0; }

    // The offset of a channel area from `run_channel`, 0 when none was made.
    uint32_t channel(const char *name, bool make_file = true, uint32_t samples = 10)
    {
        uint8_t *ca = run_channel(name, make_file, samples);
        return ca ? wud_verify_self(ca) : 0;
    }
    // The channel areas the chain reaches, at most ten.
    std::vector<uint32_t> chain()
    {
        std::vector<uint32_t> out;
        for (uint32_t at = WUD_verify_HdrPtrs(wud_base(), WUD_HPTR_CHANNELS, 1, nullptr); at && out.size() < 10;
             at = WUD_verify_SAPnext(wud_area_at(at), 1, nullptr))
            out.push_back(at);
        return out;
    }
    uint32_t last_channel() { return wud_vote3(wud_state_area() + WUD_SA_LAST_CHANNEL, 1, nullptr); }
    std::string image() { return std::string(reinterpret_cast<const char *>(wud_base()), wud_image_size()); }

    // Run 1 whole (channel A, file 1); run 2's set-up cut short after its channel B took
    // its numbers (file 2, which was never made): B counts no sample.
    void half_made_second_run()
    {
        a_ = channel("A");
        vesk::testing::set_run_number(2);
        b_ = channel("B", false, 0);
        ASSERT_EQ(word(PCMCIA_FILE_COUNT), 3u);
        ASSERT_EQ(word(PCMCIA_SEQUENCE), 2u);
    }
    // What a repair that ran through leaves of half_made_second_run.
    void expect_run_2_dropped()
    {
        EXPECT_EQ(chain(), std::vector<uint32_t>{a_});
        EXPECT_EQ(last_channel(), a_);
        EXPECT_EQ(word(PCMCIA_SEQUENCE), 1u);
        EXPECT_EQ(word(PCMCIA_FILE_COUNT), 2u);
        EXPECT_EQ(word(PCMCIA_END_RUN_ERRORS), 1u) << "the run is counted abnormal once";
        EXPECT_EQ(word(PCMCIA_LAST_CHECKED_RUN), 2u);
        EXPECT_TRUE(has_file(1));
        EXPECT_FALSE(has_file(2));
        EXPECT_NE(errors() & ERR_PCMDataLosses, 0u);
    }

    uint32_t a_ = 0, b_ = 0;
};

TEST_F(WudRepair, AHalfMadeLastRunLeavesTheChainAndGivesItsNumbersBack)
{
    half_made_second_run();
    ASSERT_EQ(restart(), 0);
    wud_mount_repair();
    expect_run_2_dropped();
}

// A run that got data keeps its channels, files and counts whatever part of it went
// missing since (a component file taken from the card, read and changed elsewhere): the
// next run's start drops a run as a set-up cut short only when no channel of it counts a
// sample and none of its files holds more than its set-up wrote. Run 1 has channels A and
// B on the card; B's file is not there.
struct StoredRun {
    const char *what;
    bool histogram;           // A a peak-valley matrix (its image written whole at the finish)
    uint32_t a_samples, b_samples;
    std::string a_file;       // what A's component file holds
    bool kept;
};

// A histogram's image: its cells zero as the set-up writes them, or as the finish writes
// them back (a cell counted, the last word 1).
std::string histogram_image(bool written_back)
{
    std::string image(28, '\0');  // four cells, two turning points, the last word
    if (written_back)
        image[4] = image[24] = 1;
    return image;
}

void PrintTo(const StoredRun &r, std::ostream *os) { *os << r.what; }

class WudRepairStoredRun : public WudRepair, public ::testing::WithParamInterface<StoredRun> {};

TEST_P(WudRepairStoredRun, OnlyARunThatNeverGotDataIsDropped)
{
    const StoredRun &p = GetParam();
    const std::string &a_file = p.a_file;
    if (p.histogram) {
        vesk::testing::CardChannel c;
        c.name = "A";
        c.type = WUD_TYPE_PVMATR_PCM;
        c.samples = {4};  // the cells it sets up
        c.seq = wud_next_sequence_number();
        wud_next_file_number();
        uint8_t *ca = vesk::testing::add_card_channel(c);
        ASSERT_NE(ca, nullptr);
        a_ = wud_verify_self(ca);
    } else {
        a_ = channel("A", false, p.a_samples);
    }
    store_test::write_text(card_file(1), a_file);
    b_ = channel("B", false, p.b_samples);
    ASSERT_EQ(word(PCMCIA_FILE_COUNT), 3u);
    ASSERT_EQ(word(PCMCIA_SEQUENCE), 2u);

    vesk::testing::set_run_number(2);
    ASSERT_EQ(pcm_prepare_run_start(), 1) << new_log();
    if (!p.kept) {
        EXPECT_TRUE(chain().empty()) << new_log();
        EXPECT_FALSE(has_file(1));
        EXPECT_EQ(word(PCMCIA_FILE_COUNT), 1u);
        EXPECT_EQ(word(PCMCIA_SEQUENCE), 0u);
        EXPECT_EQ(word(PCMCIA_END_RUN_ERRORS), 1u);
        return;
    }
    EXPECT_EQ(chain(), (std::vector<uint32_t>{a_, b_})) << new_log();
    EXPECT_EQ(last_channel(), b_);
    EXPECT_TRUE(has_file(1)) << "a file of the run was deleted";
    EXPECT_EQ(card(1), a_file);
    EXPECT_EQ(word(PCMCIA_FILE_COUNT), 3u);
    EXPECT_EQ(word(PCMCIA_SEQUENCE), 2u);
    EXPECT_EQ(word(PCMCIA_END_RUN_ERRORS), 0u);
    // The card check of the next stop counts the run abnormal once for what it lost.
    Test_make_pcm_removable(nullptr);
    Test_make_pcm_removable(nullptr);
    EXPECT_EQ(word(PCMCIA_END_RUN_ERRORS), p.b_samples ? 1u : 0u) << new_log();
    EXPECT_EQ(chain(), (std::vector<uint32_t>{a_, b_}));
    EXPECT_TRUE(has_file(1));
}

INSTANTIATE_TEST_SUITE_P(
    , WudRepairStoredRun,
    ::testing::Values(
        StoredRun{"SamplesCountedAndAFileGone", false, 10, 10, std::string(40, 'd'), true},
        // The record reached the card; the power failed before the counts took it in.
        StoredRun{"ARecordOnTheCardNotYetCounted", false, 0, 0, std::string(40, 'd'), true},
        StoredRun{"AHistogramWrittenBackAtItsFinish", true, 0, 0, histogram_image(true), true},
        StoredRun{"AHistogramAsItsSetUpWroteIt", true, 0, 0, histogram_image(false), false},
        StoredRun{"ATimeHistoryAsItsSetUpMadeIt", false, 0, 0, std::string(), false}),
    [](const auto &info) { return std::string(info.param.what); });

// The card takes no more bytes when the boot judges the half-made run: it cannot be counted,
// so it stays in the chain, and no run starts behind it; the boot with room drops it and
// counts it once.
TEST_F(WudRepair, AHalfMadeRunThatCannotBeCountedStaysForTheNextBoot)
{
    half_made_second_run();
    ASSERT_EQ(restart(), 0);
    card_full();
    wud_mount_repair();
    EXPECT_EQ(chain(), (std::vector<uint32_t>{a_, b_})) << "cut out while not counted";
    EXPECT_EQ(word(PCMCIA_FILE_COUNT), 3u) << "its numbers given back while not counted";
    EXPECT_EQ(word(PCMCIA_SEQUENCE), 2u);
    EXPECT_EQ(word(PCMCIA_END_RUN_ERRORS), 0u);
    EXPECT_TRUE(errors() & ERR_PCMAccess);
    EXPECT_EQ(pcm_prepare_run_start(), 0) << "a run started behind the uncounted one";
    EXPECT_EQ(chain(), (std::vector<uint32_t>{a_, b_}));

    vesk::testing::drop_component0();
    ASSERT_EQ(restart(), 0);
    wud_mount_repair();
    expect_run_2_dropped();
}

// The card in the slot is not the test's (or there is none): the run's files cannot be
// judged there, and the same numbers may name another test's files. The repair changes
// nothing; the boot with the test's own card does the work.
struct ForeignCard {
    const char *what;
    const char *magic;  // the magic file's text; null: no card at all
};

void PrintTo(const ForeignCard &c, std::ostream *os) { *os << c.what; }

class WudRepairForeignCard : public WudRepair, public ::testing::WithParamInterface<ForeignCard> {};

TEST_P(WudRepairForeignCard, NothingIsDroppedOrDeleted)
{
    const ForeignCard &p = GetParam();
    // An ended test of one run, two channels, both whole on its card.
    a_ = channel("A");
    b_ = channel("B");
    const std::string before = image();
    const std::string config(reinterpret_cast<const char *>(cfg()), PCMCIA_CONFIG_MIN_SIZE);
    // Another card: it holds a file of the same first number, not the second.
    unlink(card_file(2).c_str());
    if (p.magic) {
        store_test::write_text(host(PCMCIA_MAGIC_FILE), p.magic);
    } else {
        unlink(card_file(1).c_str());
        unlink(host(PCMCIA_MAGIC_FILE).c_str());
    }
    ASSERT_EQ(restart(), 0);
    EXPECT_EQ(boot_repair_data_set(), 0u);
    EXPECT_TRUE(image() == before) << "the run left the RAM set\n" << new_log();
    EXPECT_TRUE(std::string(reinterpret_cast<const char *>(cfg()), PCMCIA_CONFIG_MIN_SIZE) == config);
    EXPECT_EQ(has_file(1), p.magic != nullptr) << "the other card's file was deleted";
    EXPECT_EQ(errors() & ERR_PCMDataLosses, 0u);
}

INSTANTIATE_TEST_SUITE_P(, WudRepairForeignCard,
                         ::testing::Values(ForeignCard{"no_card", nullptr},
                                           ForeignCard{"another_card", "19991231235959"}),
                         [](const auto &info) { return std::string(info.param.what); });

// A second power failure at each write of the repair: the next boot's repair ends where one
// that ran through ends, and a run after it is kept by the boot after that.
class WudRepairCut : public WudRepair, public ::testing::WithParamInterface<const char *> {};

TEST_P(WudRepairCut, TheNextBootEndsTheRepair)
{
    half_made_second_run();
    ASSERT_TRUE(vesk::testing::cut_short_at(GetParam(), [] { wud_mount_repair(); }))
        << "the repair never passed " << GetParam();
    ASSERT_EQ(restart(), 0);
    boot_repair_data_set();
    expect_run_2_dropped();

    // Run 3 takes the numbers given back; its channel is reached and the next boot keeps it.
    vesk::testing::set_run_number(3);
    const uint32_t c = channel("C");
    EXPECT_EQ(chain(), (std::vector<uint32_t>{a_, c}));
    const std::string whole = image();
    ASSERT_EQ(restart(), 0);
    forget_log();
    wud_mount_repair();
    EXPECT_TRUE(image() == whole) << new_log();
    EXPECT_EQ(word(PCMCIA_END_RUN_ERRORS), 1u);
    EXPECT_TRUE(has_file(2));
}

INSTANTIATE_TEST_SUITE_P(Points, WudRepairCut,
                         ::testing::Values("wud.repair.files", "wud.repair.counters", "pcm.endrun.keyword",
                                           "wud.repair.counted", "wud.repair.last"),
                         [](const auto &info) { return vesk::testing::point_test_name(info.param); });

} // namespace
