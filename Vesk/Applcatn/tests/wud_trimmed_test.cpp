// A data set trimmed to the card by remote RAM disk storage is whole to every walk of the
// device: the boot's repair, keyword look-ups and their moves, the judgement of a run whose
// set-up was cut short, the card fix-up and the upload by runs see the head, the bytes the
// trim left on the card alone and the newer tail behind the head for what they are.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "applcatn/boot.h"
#include "applcatn/cpnl.h"
#include "applcatn/pcmcia.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/test_run.h"
#include "applcatn/wud.h"
#include "applcatn/wud_fixup.h"
#include "link_pair.h"
#include "vesk/testing/card_fixture.h"
#include "vesk/testing/cut_short.h"
#include "vesk/testing/file_size_limit.h"
#include "vesk/testing/run_fixture.h"
#include "vesk/testing/wud_card_set.h"

namespace {

using vesk::testing::set_run_number;

// Bytes a burst of the test's burst channel keeps in its component file.
constexpr uint32_t kBurstBytes = 400;

class WudTrimmed : public vesk::testing::CardDataSetTest {
protected:
    void SetUp() override
    {
        CardDataSetTest::SetUp();
        set(PCMCIA_REMOTE_STORAGE, 1);
    }

    // A burst history channel on the card: one burst whose area takes 116 bytes of the image
    // while its length also counts the burst's bytes in its component file.
    uint32_t burst_channel(const char *name)
    {
        vesk::testing::CardChannel c;
        c.name = name;
        c.type = WUD_TYPE_BRSHIS_PCM;
        c.samples = {};
        c.seq = wud_next_sequence_number();
        const uint32_t file = wud_next_file_number();
        uint8_t *ca = add_card_channel(c);
        EXPECT_NE(ca, nullptr);
        if (!ca)
            return 0;
        uint8_t *d = wud_new_area(WUD_PCM_BURST_LENGTH);
        EXPECT_NE(d, nullptr);
        if (!d)
            return 0;
        wud_add_channel_pointer(d, ca, WUD_CPTR_FIRST_DATA);
        wud_add_channel_pointer(d, ca, WUD_CPTR_LAST_DATA);
        rec_put_u16(d + WUD_AH_KIND, WUD_KIND_DATA);
        vesk::testing::put3_at(d + WUD_PCM_SEQUENCE + 16, c.seq);
        uint8_t *h = wud_area_at(WUD_verify_ChanPtrs(ca, WUD_CPTR_HEADER, 1, nullptr));
        rec_put_u32(h + WUD_AREA_HDR + CDH_MAX, kBurstBytes);
        rec_put_u32(h + WUD_AREA_HDR + CDH_AREA_LENGTH, WUD_PCM_BURST_LENGTH + kBurstBytes);
        for (int k = 0; k < 3; ++k)
            rec_put_u32(d + WUD_AH_LENGTH + k * WUD_AH_COPY, WUD_PCM_BURST_LENGTH + kBurstBytes);
        store_test::write_text(card_file(file), std::string(kBurstBytes, 'b'));
        return wud_verify_self(ca);
    }
    uint32_t channel(const char *name, bool make_file = true, uint32_t samples = 10)
    {
        uint8_t *ca = run_channel(name, make_file, samples);
        return ca ? wud_verify_self(ca) : 0;
    }
    // The run start of run n: its re-zero keyword follows the trim, as on the device.
    void run_start(uint16_t n)
    {
        set_run_number(n);
        pcm_trim_ram_image();
        ASSERT_NE(vesk::testing::add_rezero_keyword(n), nullptr);
    }
    // Four runs, the last area of run 1 a card burst: run 2 starts the head behind it, run 3
    // checks the tail, and run 4's start moves run 2 to the card. The image then holds run
    // 1 (the head) and runs 3 and 4 behind it; the head ends at the burst.
    // Run 2's channel and run 4's may be given one name (the same data mode in both runs), and
    // run 2's may get a channel keyword as it is made.
    void four_runs(bool whole_run_4 = true, const char *second = "C", const char *fourth = "E",
                   const char *second_units = nullptr)
    {
        ASSERT_NE(vesk::testing::add_rezero_keyword(1), nullptr);
        a_ = channel("A");
        burst_channel("B");
        run_start(2);
        c_ = channel(second);
        if (second_units) {
            ASSERT_EQ(wud_set_channel_keyword(wud_area_at(c_), "Units", second_units, 0), 1);
        }
        run_start(3);
        d_ = channel("D");
        const uint32_t size_before = wud_image_size();
        run_start(4);
        ASSERT_GT(layout().disp, 0u) << "no trim: " << new_log();
        ASSERT_LT(wud_image_size(), size_before);
        // Run 2 lies on the card alone, and the head ends with the burst.
        ASSERT_GE(c_, layout().head);
        ASSERT_LT(c_, layout().head + layout().disp);
        const std::string s = whole_set();
        const auto *p = reinterpret_cast<const uint8_t *>(s.data()) + layout().head - WUD_PCM_BURST_LENGTH;
        ASSERT_EQ(rec_get_u16(p + WUD_AH_TYPE), WUD_TYPE_BRSHIS_PCM);
        ASSERT_EQ(rec_get_u32(p + WUD_AH_LENGTH), WUD_PCM_BURST_LENGTH + kBurstBytes);
        // A run 4 not whole: its set-up was cut short after its channel took its numbers.
        e_ = channel(fourth, whole_run_4, whole_run_4 ? 10 : 0);
    }
    struct Layout {
        uint32_t head, disp;
    };
    Layout layout()
    {
        uint8_t *sa = wud_state_area();
        return {wud_vote3(sa + WUD_SA_HEAD_LENGTH, 1, nullptr), wud_vote3(sa + WUD_SA_DISPLACEMENT, 1, nullptr)};
    }
    std::string image() { return std::string(reinterpret_cast<const char *>(wud_base()), wud_image_size()); }
    // The data set at its offsets: the head, what the card alone holds, the tail.
    std::string whole_set()
    {
        const Layout l = layout();
        const std::string img = image();
        if (!l.disp)
            return img;
        return img.substr(0, l.head) + card().substr(l.head, l.disp) + img.substr(l.head);
    }
    // The channel areas of the whole set's chain, and the global keywords' names in order.
    std::vector<uint32_t> channels()
    {
        const std::string s = whole_set();
        std::vector<uint32_t> out;
        for (uint32_t at = rec_get_u32(reinterpret_cast<const uint8_t *>(s.data()) + WUD_HDR_PTRS + 4 * WUD_HPTR_CHANNELS);
             at && at + WUD_CA_SIZE <= s.size() && out.size() < 20;
             at = rec_get_u32(reinterpret_cast<const uint8_t *>(s.data()) + at + WUD_AH_NEXT))
            out.push_back(at);
        return out;
    }
    std::vector<std::string> keywords()
    {
        const std::string s = whole_set();
        const auto *p = reinterpret_cast<const uint8_t *>(s.data());
        std::vector<std::string> out;
        for (uint32_t at = rec_get_u32(p + WUD_HDR_PTRS + 4 * WUD_HPTR_GLOBALS);
             at && at + WUD_KW_NAME < s.size() && out.size() < 40; at = rec_get_u32(p + at + WUD_AH_NEXT))
            out.emplace_back(reinterpret_cast<const char *>(p + at + WUD_KW_NAME));
        return out;
    }

    // Another test's card in the slot; this test's back.
    void card_away()
    {
        magic_ = store_test::read_text(host(PCMCIA_MAGIC_FILE));
        store_test::write_text(host(PCMCIA_MAGIC_FILE), "19991231235959");
    }
    void card_back() { store_test::write_text(host(PCMCIA_MAGIC_FILE), magic_); }
    // The channel header area of the channel at offset (in the image).
    uint8_t *header_of(uint32_t channel)
    {
        return wud_area_at(WUD_verify_ChanPtrs(wud_area_at(channel), WUD_CPTR_HEADER, 1, nullptr));
    }
    // The offset of the global keyword area of that name in the whole set, 0 when none.
    uint32_t keyword_at(const std::string &name)
    {
        const std::string s = whole_set();
        const auto *p = reinterpret_cast<const uint8_t *>(s.data());
        for (uint32_t at = rec_get_u32(p + WUD_HDR_PTRS + 4 * WUD_HPTR_GLOBALS), n = 0;
             at && at + WUD_KW_NAME < s.size() && n < 40; at = rec_get_u32(p + at + WUD_AH_NEXT), ++n)
            if (name == reinterpret_cast<const char *>(p + at + WUD_KW_NAME))
                return at;
        return 0;
    }
    // The names of the channel keywords that the channel at offset holds, in chain order.
    std::vector<std::string> channel_keywords(uint32_t channel)
    {
        const std::string s = whole_set();
        const auto *p = reinterpret_cast<const uint8_t *>(s.data());
        std::vector<std::string> out;
        for (uint32_t at = rec_get_u32(p + channel + WUD_CA_PTRS + 4 * WUD_CPTR_KEYWORDS);
             at && at + WUD_KW_NAME < s.size() && out.size() < 20; at = rec_get_u32(p + at + WUD_AH_NEXT))
            out.emplace_back(reinterpret_cast<const char *>(p + at + WUD_KW_NAME));
        return out;
    }
    // Writes a word of the card copy.
    void put_card_word(uint32_t at, uint32_t v)
    {
        std::string c = card();
        ASSERT_LE(at + 4ull, c.size());
        rec_put_u32(reinterpret_cast<uint8_t *>(c.data()) + at, v);
        store_test::write_text(card_file(0), c);
    }

    uint32_t a_ = 0, c_ = 0, d_ = 0, e_ = 0;
    std::string magic_;
};

TEST_F(WudTrimmed, TheBootKeepsAWholeTrimmedSetWithACardBurstAtTheHead)
{
    four_runs();
    // The run's stop: the card copy is the whole set.
    Test_make_pcm_removable(nullptr);
    ASSERT_EQ(word(PCMCIA_COPY_REMOVABLE), 1u) << new_log();
    ASSERT_EQ(word(PCMCIA_COPY_DAMAGED), 0u) << new_log();
    const std::string set = whole_set();
    const std::string copy = card();
    ASSERT_EQ(restart(), 0);
    forget_log();
    EXPECT_EQ(boot_repair_data_set(), 0u) << new_log();
    EXPECT_TRUE(whole_set() == set) << new_log();
    EXPECT_EQ(new_log().find("Wud:"), std::string::npos) << new_log();
    // The next copy of the card finds the set as it left it.
    Test_make_pcm_removable(nullptr);
    EXPECT_TRUE(card() == copy) << card().size() << " bytes on the card, " << copy.size() << " before";
    EXPECT_EQ(word(PCMCIA_COPY_DAMAGED), 0u);
    EXPECT_EQ(errors() & (ERR_PCMDataLosses | ERR_PCMWudCorrupt), 0u);
}

TEST_F(WudTrimmed, KeywordsAreFoundAndMovedAcrossTheTrim)
{
    four_runs();
    // Run 2's keyword lies on the card alone, run 3's behind the head.
    for (const char *name : {"DF_XdcrRezero_1", "DF_XdcrRezero_2", "DF_XdcrRezero_3", "DF_XdcrRezero_4"}) {
        uint8_t *a = wud_find_keyword(name);
        ASSERT_NE(a, nullptr) << name;
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(wud_keyword_value(a))).substr(0, 4), "Run#") << name;
    }
    // New values: the old areas give up their names wherever they lie, so each name is
    // held once, by its new value at the end of the chain.
    ASSERT_NE(wud_set_keyword(nullptr, "DF_XdcrRezero_3", "three", 0), nullptr);
    ASSERT_NE(wud_set_keyword(nullptr, "DF_XdcrRezero_2", "two", 0), nullptr);
    const std::vector<std::string> names = keywords();
    EXPECT_EQ(std::count(names.begin(), names.end(), "DF_XdcrRezero_3"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "DF_XdcrRezero_2"), 1);
    uint8_t *two = wud_find_keyword("DF_XdcrRezero_2");
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(wud_keyword_value(two)), 3), "two");
    // Setting the value it holds writes nothing.
    const std::string set = whole_set();
    ASSERT_NE(wud_set_keyword(nullptr, "DF_XdcrRezero_2", "two", 0), nullptr);
    EXPECT_TRUE(whole_set() == set);
}

// The run's keyword lies behind the head: the boot after a power failure between the count
// and the run checked finds it, and the run counts once.
TEST_F(WudTrimmed, AnAbnormalRunCountedBeforeAPowerFailureCountsOnce)
{
    four_runs();
    ASSERT_TRUE(vesk::testing::cut_short_at("pcm.endrun.counted", [] { pcm_count_abnormal_run(4); }));
    ASSERT_EQ(restart(), 0);
    pcm_count_abnormal_run(4);
    EXPECT_EQ(word(PCMCIA_END_RUN_ERRORS), 1u) << new_log();
    EXPECT_EQ(word(PCMCIA_LAST_CHECKED_RUN), 4u);
    const std::vector<std::string> names = keywords();
    EXPECT_EQ(std::count(names.begin(), names.end(), "DF_EndRunError_1"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "DF_EndRunError_2"), 0);
}

TEST_F(WudTrimmed, KeywordsAreRefusedWithoutTheCardThatHoldsTheTrim)
{
    four_runs();
    store_test::write_text(host(PCMCIA_MAGIC_FILE), "19991231235959");
    const std::string set = image();
    EXPECT_EQ(wud_set_keyword(nullptr, "DF_XdcrRezero_3", "three", 0), nullptr);
    EXPECT_TRUE(image() == set) << "a value went in while an older one could not be retired";
}

TEST_F(WudTrimmed, AHalfMadeRunAfterATrimLeavesTheChainAtTheBoot)
{
    four_runs(false);
    ASSERT_EQ(channels(), (std::vector<uint32_t>{a_, channels()[1], c_, d_, e_}));
    ASSERT_EQ(restart(), 0);
    boot_repair_data_set();
    EXPECT_EQ(channels().back(), d_) << new_log();
    EXPECT_EQ(wud_vote3(wud_state_area() + WUD_SA_LAST_CHANNEL, 1, nullptr), d_);
    EXPECT_EQ(word(PCMCIA_END_RUN_ERRORS), 1u);
    EXPECT_EQ(word(PCMCIA_LAST_CHECKED_RUN), 4u);
    EXPECT_NE(errors() & ERR_PCMDataLosses, 0u);
}

// Run 4 got data in two channels; the file of one was taken from the card between runs.
// The boot keeps the run whole, and the card check counts it abnormal once.
TEST_F(WudTrimmed, ARunWithAFileGoneKeepsItsChannelsAndFilesAtTheBoot)
{
    four_runs();
    const uint32_t e2 = channel("E2");
    const uint32_t files = word(PCMCIA_FILE_COUNT), sequence = word(PCMCIA_SEQUENCE);
    ASSERT_EQ(unlink(card_file(files - 1).c_str()), 0);
    const std::vector<uint32_t> before = channels();
    ASSERT_EQ(before.back(), e2);
    ASSERT_EQ(restart(), 0);
    boot_repair_data_set();
    EXPECT_EQ(channels(), before) << new_log();
    EXPECT_EQ(card(files - 2), std::string(40, 'd')) << "the run's other file";
    EXPECT_EQ(word(PCMCIA_FILE_COUNT), files);
    EXPECT_EQ(word(PCMCIA_SEQUENCE), sequence);
    EXPECT_EQ(word(PCMCIA_END_RUN_ERRORS), 0u);
    Test_make_pcm_removable(nullptr);
    Test_make_pcm_removable(nullptr);
    EXPECT_EQ(channels(), before) << new_log();
    EXPECT_EQ(word(PCMCIA_END_RUN_ERRORS), 1u);
    EXPECT_EQ(word(PCMCIA_LAST_CHECKED_RUN), 4u);
}

// The channel the cut keeps lies on the card alone, and the card takes no write there: the
// chain stays as it is, every run in it, and the boot with a card that takes the write
// drops the run whose set-up was cut short. (A trim leaves the last run's channels in the
// image; this one is made to move all but run 5's set-up cut short.)
TEST_F(WudTrimmed, AChainThatCannotBeCutStaysWhole)
{
    four_runs();
    set_run_number(5);
    ASSERT_NE(vesk::testing::add_rezero_keyword(5), nullptr);
    const uint32_t f = channel("F", false, 0);
    wud_put3(wud_state_area() + WUD_SA_PREV_BYTES,
             static_cast<uint32_t>(wud_area_at(f) - wud_base()) - layout().head);
    pcm_trim_ram_image();
    ASSERT_GE(e_, layout().head);
    ASSERT_LT(e_, layout().head + layout().disp) << "run 4 is not on the card alone";
    const std::vector<uint32_t> before = channels();
    ASSERT_EQ(before.size(), 6u);
    ASSERT_EQ(before.back(), f);
    const uint32_t files = word(PCMCIA_FILE_COUNT);
    ASSERT_EQ(restart(), 0);
    {
        vesk::testing::FileSizeLimit limit(e_);
        boot_repair_data_set();
        // Chained behind the half-made run, a new run would keep it from ever being judged.
        set_run_number(6);
        EXPECT_EQ(pcm_prepare_run_start(), 0) << "a run started behind the half-made one";
    }
    EXPECT_EQ(channels(), before) << new_log();
    EXPECT_EQ(word(PCMCIA_FILE_COUNT), files);
    EXPECT_EQ(word(PCMCIA_END_RUN_ERRORS), 0u);
    ASSERT_EQ(restart(), 0);
    boot_repair_data_set();
    EXPECT_EQ(channels(), std::vector<uint32_t>(before.begin(), before.end() - 1)) << new_log();
    EXPECT_EQ(word(PCMCIA_FILE_COUNT), files - 1);
    EXPECT_EQ(word(PCMCIA_END_RUN_ERRORS), 1u);
}

TEST_F(WudTrimmed, AHalfMadeRunIsJudgedAtTheRunStartWhenTheBootHadNoCard)
{
    four_runs(false);
    const std::string magic = store_test::read_text(host(PCMCIA_MAGIC_FILE));
    store_test::write_text(host(PCMCIA_MAGIC_FILE), "19991231235959");
    ASSERT_EQ(restart(), 0);
    boot_repair_data_set();
    EXPECT_EQ(word(PCMCIA_END_RUN_ERRORS), 0u) << "judged on another card";
    store_test::write_text(host(PCMCIA_MAGIC_FILE), magic);
    set_run_number(5);
    ASSERT_EQ(pcm_prepare_run_start(), 1) << new_log();
    EXPECT_EQ(channels().back(), d_) << new_log();
    EXPECT_EQ(word(PCMCIA_END_RUN_ERRORS), 1u);
}

TEST_F(WudTrimmed, TheUploadByRunsReadsTheTrimFromTheCard)
{
    four_runs();
    store_test::make_dirs(host("/tmp"));
    WudRezeroIndex x{};
    ASSERT_EQ(wud_rezero_index(&x), 1) << new_log();
    EXPECT_EQ(x.count, 4u);
    EXPECT_EQ(x.bad, 0u);
    wud_rezero_index_free(&x);
    uint32_t status = 9;
    char path[256];
    const uint32_t n = wud_extract_rezero_range(1, 0, 0, path, sizeof path, &status);
    EXPECT_EQ(status, 0u) << new_log();
    EXPECT_EQ(n, whole_set().size());
    EXPECT_TRUE(store_test::read_text(host(path)) == whole_set()) << "the whole set by runs is the set";
}

// The card fix-up: a channel whose set-up was cut short ends the walk quietly only where it
// is the last; with channels behind it their files cannot be placed.
TEST_F(WudTrimmed, AHalfMadeChannelWithChannelsBehindItIsAMismatch)
{
    set(PCMCIA_REMOTE_STORAGE, 0);
    channel("A");
    set_run_number(2);
    channel("B");
    uint8_t *b = wud_area_at(channels().back());
    for (int k = 0; k < 3; ++k)
        rec_put_u32(b + WUD_CA_PTRS + 4 * WUD_CPTR_FIRST_DATA + k * WUD_CA_PTR_COPY, 0);
    std::vector<uint32_t> sizes(3), prefix(3);
    int mismatch = 0;
    wud_update_card_pointers(3, sizes.data(), prefix.data(), &mismatch);
    EXPECT_EQ(mismatch, 0) << "a half-made last channel holds no data yet";
    set_run_number(3);
    channel("C");
    sizes.assign(4, 0);
    prefix.assign(4, 0);
    wud_update_card_pointers(4, sizes.data(), prefix.data(), &mismatch);
    EXPECT_EQ(mismatch, 1) << "run 3's file placed as if run 2's were none";
}

// Run 5's trim cut short while it moved, a boot with another card in the slot (the trim stands
// unfinished), then this test's card back: the first look at the whole set finishes the trim,
// and the run index and the upload of the whole set measure the set as the finish leaves it.
TEST_F(WudTrimmed, TheUploadByRunsIsMeasuredAfterTheTrimItFinishes)
{
    four_runs();
    ASSERT_TRUE(vesk::testing::cut_short_at("pcm.trim.moving", [] {
        set_run_number(5);
        pcm_trim_ram_image();
    }));
    vesk::testing::drop_component0();
    ASSERT_EQ(restart(), 0);
    card_away();
    boot_repair_data_set();
    ASSERT_EQ(wud_vote3(wud_state_area() + WUD_SA_PREV_GLOBAL, 1, nullptr), 0xFFFFFFFFu)
        << "the trim was finished without the card";
    card_back();
    store_test::make_dirs(host("/tmp"));

    WudRezeroIndex x{};
    ASSERT_EQ(wud_rezero_index(&x), 1) << new_log();
    EXPECT_NE(wud_vote3(wud_state_area() + WUD_SA_PREV_GLOBAL, 1, nullptr), 0xFFFFFFFFu) << "not finished";
    const std::string set = whole_set();
    ASSERT_EQ(x.count, 4u);
    EXPECT_EQ(x.bad, 0u);
    uint64_t end = x.first_offset;
    for (uint32_t i = 0; i < x.count; ++i)
        end += x.lengths[i];
    EXPECT_EQ(end, set.size()) << "the index ends elsewhere than the set";
    wud_rezero_index_free(&x);
    uint32_t status = 9;
    char path[256];
    EXPECT_EQ(wud_extract_rezero_range(1, 0, 0, path, sizeof path, &status), set.size());
    EXPECT_EQ(status, 0u) << new_log();
    EXPECT_TRUE(store_test::read_text(host(path)) == set) << "the whole set by runs is not the set";
}

// Run 2 and run 4 each start the accumulating data mode's channel of one name anew: run 2's now
// lies on the card alone, where it cannot count in place; run 4's, in the image, carries on
// the next run's counts, with the card and without it.
TEST_F(WudTrimmed, TheAccumulatingChannelThatCarriesOnIsFoundBehindTheTrim)
{
    four_runs(true, "H", "H");
    for (uint32_t ch : {c_, e_}) {
        if (uint8_t *h = wud_area_at(ch) ? header_of(ch) : nullptr)
            rec_put_u32(h + WUD_AREA_HDR + CDH_FLAGS, CDH_FLAG_ACCUMULATE);
    }
    for (bool card : {true, false}) {
        if (!card)
            card_away();
        int accumulates = 0;
        EXPECT_EQ(wud_find_channel_area("H", &accumulates), wud_area_at(e_)) << (card ? "with" : "without") << " the card";
        EXPECT_EQ(accumulates, 1);
    }
}

// A channel of run 2 and its keyword lie on the card alone: the keyword reads there and moves
// to a new value, its old area giving up its name there; without the card nothing is set.
TEST_F(WudTrimmed, AChannelKeywordOnTheCardAloneIsReadAndMoved)
{
    four_runs(true, "C", "E", "V");
    uint32_t length = 0;
    const char *v = static_cast<const char *>(wud_get_named_channel_keyword("C.RN_2", "Units", &length));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(v, length), std::string("V", 2));
    ASSERT_EQ(wud_set_named_channel_keyword("C.RN_2", "Units", "millivolts", 0), 1) << new_log();
    v = static_cast<const char *>(wud_get_named_channel_keyword("C.RN_2", "Units", &length));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(v, length), std::string("millivolts", 11));
    const std::vector<std::string> names = channel_keywords(c_);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Units"), 1) << names.size() << " areas in the chain";
    ASSERT_EQ(names.size(), 2u);
    // A keyword added to it, and the value it holds set again, which writes nothing.
    ASSERT_EQ(wud_set_named_channel_keyword("C.RN_2", "Label", "load", 0), 1);
    const std::string set = whole_set();
    ASSERT_EQ(wud_set_named_channel_keyword("C.RN_2", "Units", "millivolts", 0), 1);
    EXPECT_TRUE(whole_set() == set);
    EXPECT_EQ(channel_keywords(c_), (std::vector<std::string>{"", "Units", "Label"}));

    card_away();
    const std::string img = image();
    EXPECT_EQ(wud_set_named_channel_keyword("C.RN_2", "Units", "kilovolts", 0), 0);
    EXPECT_TRUE(image() == img);
}

// Without the card the walks pass over what the trim left there alone and reach the newest
// runs behind the head: channels by name, global keywords and the ControlPanel's data check.
TEST_F(WudTrimmed, WithoutTheCardTheWalksReachTheRunsBehindTheHead)
{
    four_runs();
    uint8_t *h = header_of(e_);
    ASSERT_NE(h, nullptr);
    const float fs_max = 10.0f, fs_min = -10.0f;
    memcpy(h + WUD_AREA_HDR + CDH_FSMAX, &fs_max, 4);
    memcpy(h + WUD_AREA_HDR + CDH_FSMIN, &fs_min, 4);
    rec_put_u32(h + WUD_AREA_HDR + CDH_FLAGS, CDH_FLAG_MINMAX);
    card_away();

    const struct {
        const char *name;
        uint32_t at;
    } channels[] = {{"A.RN_1", a_}, {"C.RN_2", 0}, {"D.RN_3", d_}, {"E.RN_4", e_}};
    for (const auto &c : channels)
        EXPECT_EQ(wud_find_channel_named(c.name), c.at) << c.name;
    const struct {
        const char *name;
        const char *value;  // null: on the card alone
    } keywords[] = {{"DF_XdcrRezero_1", "Run# 1"},
                    {"DF_XdcrRezero_2", nullptr},
                    {"DF_XdcrRezero_3", "Run# 3"},
                    {"DF_XdcrRezero_4", "Run# 4"}};
    for (const auto &k : keywords) {
        uint8_t *a = wud_find_keyword(k.name);
        if (!k.value) {
            EXPECT_EQ(a, nullptr) << k.name;
            continue;
        }
        ASSERT_NE(a, nullptr) << k.name;
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(wud_keyword_value(a))).substr(0, 6), k.value);
    }
    link_test::Pair p;
    const std::string reply = p.run(cpnl_main, "D" + link_test::le16(4));
    ASSERT_EQ(reply.size(), 1u + 32 + 16 + 1) << "the data check did not reach run 4";
    EXPECT_EQ(reply[0], 1);
    EXPECT_STREQ(reply.c_str() + 1, "E.RN_4");
    EXPECT_EQ(reply.back(), 0);
}

// A keyword area on the card alone is read by the vote of its length, and one whose declared
// value its length does not hold is none: its readers read the whole value.
TEST_F(WudTrimmed, AKeywordOnTheCardAloneIsReadOnlyWhereItHoldsItsValue)
{
    four_runs();
    const uint32_t at = keyword_at("DF_XdcrRezero_2");
    ASSERT_GE(at, layout().head);
    ASSERT_LT(at, layout().head + layout().disp);
    const std::string copy = card();
    const struct {
        const char *what;
        uint32_t field, value;
        bool found;
    } damages[] = {{"copy 1 of its length", WUD_AH_LENGTH, 0x7FFFFFF0u, true},
                   {"a value longer than its area", WUD_KW_VALUE_LENGTH, 4000, false}};
    for (const auto &d : damages) {
        put_card_word(at + d.field, d.value);
        uint8_t *a = wud_find_keyword("DF_XdcrRezero_2");
        EXPECT_EQ(a != nullptr, d.found) << d.what;
        if (a) {
            // As every reader reads it: the whole declared value.
            const std::string value(reinterpret_cast<const char *>(wud_keyword_value(a)),
                                    rec_get_u32(a + WUD_KW_VALUE_LENGTH));
            EXPECT_EQ(value.substr(0, 6), "Run# 2") << d.what;
        }
        store_test::write_text(card_file(0), copy);
    }
}

// The boot's repair cuts the data set's end off only where a power failure left an area
// half made: nothing names it and nothing whole lies behind it, so its bytes never held a
// sample. An area damaged in the middle of the set (its length's or its self offset's copies
// all differing, or a length that runs past the image), in the head of a trimmed image or
// behind it, or a damaged last area that a chain reaches, leaves the set as it is with every
// run behind it, and the set is flagged damaged.
struct Break {
    const char *name;
    bool trimmed;  // four runs, run 2 on the card alone; else three runs and no trim
    enum Where { kRun1Keyword, kRun2Keyword, kRun3Keyword, kLastArea, kHalfMadeArea } where;
    // kStaleBehind: the half-made area's bytes still hold, behind its unmade header, a whole
    // area of an earlier test's data set at the same offset (the store never clears them).
    enum How { kLengths, kSelves, kRunsPast, kZeroed, kFirstCopies, kStaleBehind } how;
};

void PrintTo(const Break &b, std::ostream *os) { *os << b.name; }

class WudTrimmedBreak : public WudTrimmed, public ::testing::WithParamInterface<Break> {
protected:
    static constexpr uint32_t kHalfMade = 200;

    // The image position of the area the case damages.
    uint8_t *damaged_area()
    {
        switch (GetParam().where) {
        case Break::kRun1Keyword:
            return wud_find_keyword("DF_XdcrRezero_1");
        case Break::kRun2Keyword:
            return wud_find_keyword("DF_XdcrRezero_2");
        case Break::kRun3Keyword:
            return wud_find_keyword("DF_XdcrRezero_3");
        case Break::kLastArea: {
            uint8_t *d = wud_area_at(WUD_verify_ChanPtrs(wud_area_at(channels().back()), WUD_CPTR_FIRST_DATA, 1, nullptr));
            EXPECT_EQ(d + WUD_PCM_AREA_LENGTH, wud_base() + wud_image_size()) << "not the image's last area";
            return d;
        }
        case Break::kHalfMadeArea:
            break;
        }
        return nullptr;
    }
};

TEST_P(WudTrimmedBreak, TheBootCutsOnlyAnAreaThatNeverHeldASample)
{
    const Break &b = GetParam();
    if (b.trimmed) {
        four_runs();
    } else {
        ASSERT_NE(vesk::testing::add_rezero_keyword(1), nullptr);
        a_ = channel("A");
        run_start(2);
        c_ = channel("C");
        run_start(3);
        d_ = channel("D");
        ASSERT_EQ(layout().disp, 0u);
    }
    const std::vector<uint32_t> runs = channels();
    ASSERT_EQ(runs.back(), b.trimmed ? e_ : d_);
    const std::string whole = image();
    const uint32_t disp = layout().disp;
    if (b.where == Break::kHalfMadeArea) {
        // As a writer that took the bytes in before it made the area whole leaves them.
        uint8_t *p = static_cast<uint8_t *>(rdsk_extend(kHalfMade));
        ASSERT_NE(p, nullptr);
        memset(p, 0, kHalfMade);
        if (b.how == Break::kFirstCopies) {
            rec_put_u32(p + WUD_AH_SELF, static_cast<uint32_t>(p - wud_base()) + disp);
            rec_put_u32(p + WUD_AH_LENGTH, kHalfMade);
        }
        if (b.how == Break::kStaleBehind) {
            uint8_t *stale = p + 40;
            for (uint32_t n = 0; n < 3; ++n) {
                rec_put_u32(stale + WUD_AH_SELF + n * WUD_AH_COPY, static_cast<uint32_t>(stale - wud_base()) + disp);
                rec_put_u32(stale + WUD_AH_LENGTH + n * WUD_AH_COPY, 64);
            }
        }
    } else {
        uint8_t *a = damaged_area();
        ASSERT_NE(a, nullptr);
        if (b.where == Break::kRun1Keyword) {
            ASSERT_LT(a - wud_base(), layout().head) << "not in the head";
        }
        if (b.where == Break::kRun3Keyword) {
            ASSERT_GE(a - wud_base(), layout().head) << "not behind the head";
        }
        const uint32_t field = b.how == Break::kSelves ? WUD_AH_SELF : WUD_AH_LENGTH;
        const uint32_t was = rec_get_u32(a + field);
        for (uint32_t n = 0; n < 3; ++n)
            rec_put_u32(a + field + n * WUD_AH_COPY, b.how == Break::kRunsPast ? 0x7FFFFFF0u : was + 1 + n);
    }
    const std::string damaged = image();
    ASSERT_EQ(restart(), 0);
    forget_log();
    const uint32_t cut = boot_repair_data_set();
    if (b.where == Break::kHalfMadeArea) {
        EXPECT_EQ(cut, kHalfMade) << new_log();
        EXPECT_TRUE(image() == whole) << new_log();
        EXPECT_NE(new_log().find("cut off the data set"), std::string::npos);
        EXPECT_NE(errors() & ERR_PCMDataLosses, 0u);
        EXPECT_EQ(errors() & ERR_PCMWudCorrupt, 0u);
    } else {
        EXPECT_EQ(cut, 0u) << new_log();
        EXPECT_TRUE(image() == damaged) << image().size() << " bytes left of " << damaged.size() << "\n" << new_log();
        EXPECT_NE(new_log().find("damaged at"), std::string::npos) << new_log();
        EXPECT_EQ(errors() & ERR_PCMDataLosses, 0u);
        EXPECT_NE(errors() & ERR_PCMWudCorrupt, 0u);
    }
    EXPECT_EQ(channels(), runs) << "a run's channel left the set";
    EXPECT_EQ(layout().disp, disp);
}

INSTANTIATE_TEST_SUITE_P(
    , WudTrimmedBreak,
    ::testing::Values(Break{"LengthsDifferInTheMiddle", false, Break::kRun2Keyword, Break::kLengths},
                      Break{"SelvesDifferInTheMiddle", false, Break::kRun2Keyword, Break::kSelves},
                      Break{"ALengthRunsPastInTheMiddle", false, Break::kRun2Keyword, Break::kRunsPast},
                      Break{"ALastAreaAChainReaches", false, Break::kLastArea, Break::kSelves},
                      Break{"TrimmedLengthsDifferInTheHead", true, Break::kRun1Keyword, Break::kLengths},
                      Break{"TrimmedSelvesDifferInTheHead", true, Break::kRun1Keyword, Break::kSelves},
                      Break{"TrimmedLengthsDifferBehindTheHead", true, Break::kRun3Keyword, Break::kLengths},
                      Break{"TrimmedSelvesDifferBehindTheHead", true, Break::kRun3Keyword, Break::kSelves},
                      Break{"TrimmedALastAreaAChainReaches", true, Break::kLastArea, Break::kLengths},
                      Break{"HalfMadeLastAreaZeroed", false, Break::kHalfMadeArea, Break::kZeroed},
                      Break{"HalfMadeLastAreaWithItsFirstCopies", false, Break::kHalfMadeArea, Break::kFirstCopies},
                      Break{"TrimmedHalfMadeLastAreaZeroed", true, Break::kHalfMadeArea, Break::kZeroed},
                      Break{"TrimmedHalfMadeLastAreaWithItsFirstCopies", true, Break::kHalfMadeArea,
                            Break::kFirstCopies},
                      Break{"HalfMadeLastAreaOverAnEarlierSetsArea", false, Break::kHalfMadeArea,
                            Break::kStaleBehind},
                      Break{"TrimmedHalfMadeLastAreaOverAnEarlierSetsArea", true, Break::kHalfMadeArea,
                            Break::kStaleBehind}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
