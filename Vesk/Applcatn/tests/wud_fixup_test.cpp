// The card pointer fix-up on hand-built PC card data sets (both forms), the re-zero index
// and the extraction of a range of runs, read back as a data set of its own.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applcatn/pcmcia.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/test_run.h"
#include "applcatn/wud.h"
#include "applcatn/wud_fixup.h"
#include "vesk/testing/run_fixture.h"
#include "vesk/testing/wud_card_set.h"

namespace {

using vesk::testing::add_card_channel;
using vesk::testing::add_rezero_keyword;
using vesk::testing::CardChannel;

uint32_t w32(const uint8_t *p) { return rec_get_u32(p); }
uint32_t off_of(const uint8_t *area) { return w32(area + WUD_AH_SELF); }
uint32_t data_offset(uint8_t *ca, int ptr = WUD_CPTR_FIRST_DATA)
{
    uint8_t *d = wud_area_at(WUD_verify_ChanPtrs(ca, ptr, 1, nullptr));
    return d ? w32(d + 76) : 0xFFFFFFFFu;
}

class WudFixup : public run_test::LoggedTest {
protected:
    void SetUp() override
    {
        LoggedTest::SetUp();
        vesk::testing::set_run_number(1);
        ASSERT_NE(wud_create("\\data\\t.wud", 1), nullptr);
    }
    void TearDown() override
    {
        unlink(host(WUD_EXTRACT_PATH).c_str());
        LoggedTest::TearDown();
    }
    int fix(uint32_t files)
    {
        sizes_.assign(files, 0xAAAAAAAAu);
        prefix_.assign(files, 0xAAAAAAAAu);
        mismatch_ = -1;
        return wud_update_card_pointers(files, sizes_.data(), prefix_.data(), &mismatch_);
    }
    // A time history of three inputs into component file 1, blocks of 40 bytes.
    std::vector<uint8_t *> three_inputs(uint32_t first_seq = 1, uint32_t file = 1)
    {
        std::vector<uint8_t *> ch;
        const uint32_t samples[3] = {25, 7, 10};
        for (uint32_t i = 0; i < 3; ++i) {
            CardChannel c;
            c.name = i == 0 ? "a" : i == 1 ? "b" : "c";
            c.samples = {samples[i]};
            c.seq = first_seq + i;
            c.block = 40;
            c.block_offset = 40 * i;
            c.record = 120;
            c.file = file;
            c.inputs = 3;
            ch.push_back(add_card_channel(c));
        }
        return ch;
    }
    std::vector<uint32_t> sizes_, prefix_;
    int mismatch_ = -1;
};

TEST_F(WudFixup, TimeHistoryOfThreeInputsSharesOnePositionAndOneFile)
{
    const auto ch = three_inputs();
    const uint32_t size = wud_image_size();
    EXPECT_EQ(fix(1), 0);
    EXPECT_EQ(mismatch_, 0);
    for (uint8_t *c : ch)
        EXPECT_EQ(data_offset(c), size);
    // 100, 28 and 40 bytes, each taken up to a multiple of 40.
    EXPECT_EQ(sizes_[0], 120u + 40u + 40u);
    EXPECT_EQ(prefix_[0], 0u);
    EXPECT_EQ(wud_data_offset_of(ch[1]), size);
    EXPECT_TRUE(nothing_reported()) << new_log();
}

TEST_F(WudFixup, RainflowTakesTwoFilesBothWithTheirCount)
{
    CardChannel c;
    c.type = WUD_TYPE_RANFLW_PCM;
    c.samples = {10};
    c.seq = 1;
    c.second_seq = 2;
    c.second_words = 6;
    uint8_t *ca = add_card_channel(c);
    ASSERT_NE(ca, nullptr);
    const uint32_t size = wud_image_size();
    EXPECT_EQ(fix(2), 0);
    EXPECT_EQ(mismatch_, 0);
    EXPECT_EQ(sizes_[0], 10u * 4 + 4);
    EXPECT_EQ(sizes_[1], 4u * 6 + 4);
    EXPECT_EQ(prefix_[0], 1u);
    EXPECT_EQ(prefix_[1], 1u);
    EXPECT_EQ(data_offset(ca), size);
    EXPECT_EQ(data_offset(ca, WUD_CPTR_DATA2), size + 44);
}

TEST_F(WudFixup, SingleChannelsFollowOneAnotherAndSetTheirAreaLength)
{
    CardChannel a;
    a.type = WUD_TYPE_PEKVAL_PCM;
    a.code = 272;  // int16
    a.samples = {5, 3};
    uint8_t *ca = add_card_channel(a);
    CardChannel b;
    b.type = WUD_TYPE_PVMATR_PCM;
    b.samples = {4};
    b.seq = 2;
    uint8_t *cb = add_card_channel(b);
    const uint32_t size = wud_image_size();
    EXPECT_EQ(fix(2), 0);
    EXPECT_EQ(mismatch_, 0);
    EXPECT_EQ(sizes_[0], 16u);
    EXPECT_EQ(sizes_[1], 16u + 8 + 4);
    EXPECT_EQ(prefix_[0], 0u);
    EXPECT_EQ(prefix_[1], 1u);
    EXPECT_EQ(data_offset(ca), size);
    EXPECT_EQ(data_offset(cb), size + 16);
    // The second data area of the peak-valley channel follows its first.
    uint8_t *d1 = wud_area_at(WUD_verify_ChanPtrs(ca, WUD_CPTR_FIRST_DATA, 1, nullptr));
    uint8_t *d2 = wud_area_at(WUD_verify_SAPnext(d1, 1, nullptr));
    EXPECT_EQ(w32(d2 + 76), size + 10);
    uint8_t *h = wud_area_at(WUD_verify_ChanPtrs(ca, WUD_CPTR_HEADER, 1, nullptr));
    EXPECT_EQ(w32(h + WUD_AREA_HDR + CDH_AREA_LENGTH), 6u + 100);
}

// A component file shorter than the counts (the card lost its last buffers when the power
// failed): the counts are cut back to the whole samples, or the whole records of an
// interleaved file, that the file holds; the file's size follows, and the channel header's
// point count goes down with its areas.
struct HeldCase {
    const char *name;
    int16_t type;
    uint16_t code;                  // sample type (272: int16, 32: float32)
    std::vector<uint32_t> samples;  // per data area; interleaved (201): per input
    uint64_t held;                  // bytes in component file 1
    std::vector<uint32_t> kept;     // the counts after the fix-up
    uint32_t size;                  // component file 1's size after it
    bool cut;
    // Burst history: the bursts' byte total over areas of 64 bytes, and after the fix-up.
    uint32_t burst_total = 0, burst_kept = 0;
};

void PrintTo(const HeldCase &c, std::ostream *os) { *os << c.name; }

class WudFixupHeld : public WudFixup, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(WudFixupHeld, NoCountReachesBeyondTheFile)
{
    const HeldCase &t = GetParam();
    std::vector<uint8_t *> channels;
    if (t.type == WUD_TYPE_TIMHIS_PCM) {
        for (uint32_t i = 0; i < t.samples.size(); ++i) {
            CardChannel c;
            c.name = i == 0 ? "a" : i == 1 ? "b" : "c";
            c.samples = {t.samples[i]};
            c.seq = i + 1;
            c.block = 40;
            c.block_offset = 40 * i;
            c.record = 40 * static_cast<uint32_t>(t.samples.size());
            c.file = 1;
            c.inputs = static_cast<uint32_t>(t.samples.size());
            channels.push_back(add_card_channel(c));
        }
    } else {
        CardChannel c;
        c.type = t.type;
        c.code = t.code;
        c.samples = t.samples;
        channels.push_back(add_card_channel(c));
    }
    // Every header counts its channel's samples, as the data modes keep it.
    std::vector<uint8_t *> areas;
    for (uint8_t *ca : channels) {
        ASSERT_NE(ca, nullptr);
        uint32_t points = 0;
        for (uint8_t *d = wud_area_at(WUD_verify_ChanPtrs(ca, WUD_CPTR_FIRST_DATA, 1, nullptr)); d;
             d = wud_area_at(WUD_verify_SAPnext(d, 1, nullptr))) {
            areas.push_back(d);
            points += w32(d + WUD_AREA_HDR + RANGE_COUNT);
        }
        rec_put_u32(wud_area_at(WUD_verify_ChanPtrs(ca, WUD_CPTR_HEADER, 1, nullptr)) + WUD_AREA_HDR + CDH_AXIS1 +
                        AXIS_POINTS,
                    points);
    }
    uint8_t *header = wud_area_at(WUD_verify_ChanPtrs(channels[0], WUD_CPTR_HEADER, 1, nullptr));
    if (t.burst_total) {
        rec_put_u32(header + WUD_AREA_HDR + CDH_MAX, t.burst_total);
        rec_put_u32(header + WUD_AREA_HDR + CDH_AREA_LENGTH, 116 + 64);
    }
    const std::vector<uint64_t> held = {t.held};
    uint32_t size = 0, prefix = 0;
    int mismatch = -1, cut = -1;
    uint16_t run = 0;
    // Asked first whether a cut is due, the fix-up tells the run and writes nothing: the run
    // is counted before its counts change.
    const std::string untouched(reinterpret_cast<const char *>(wud_base()), wud_image_size());
    std::vector<uint16_t> runs = {9};
    EXPECT_EQ(wud_card_cut_due(0, 1, held.data(), &runs), t.cut ? 1 : 0);
    EXPECT_EQ(runs.size(), t.cut ? 1u : 0u);
    EXPECT_EQ(runs.empty() ? 0u : runs[0], t.cut ? 1u : 0u);
    EXPECT_TRUE(std::string(reinterpret_cast<const char *>(wud_base()), wud_image_size()) == untouched)
        << "asking wrote to the data set";
    run = 0;
    EXPECT_EQ(wud_update_card_pointers_held(0, 1, held.data(), &size, &prefix, &mismatch, &cut, &run), 0);
    EXPECT_EQ(mismatch, 0);
    EXPECT_EQ(cut, t.cut ? 1 : 0);
    EXPECT_EQ(run, t.cut ? 1u : 0u);
    EXPECT_EQ(size, t.size);
    std::vector<uint32_t> kept;
    for (uint8_t *d : areas)
        kept.push_back(w32(d + WUD_AREA_HDR + RANGE_COUNT));
    EXPECT_EQ(kept, t.kept);
    if (t.burst_total) {
        EXPECT_EQ(w32(header + WUD_AREA_HDR + CDH_MAX), t.burst_kept);
    }
    for (uint8_t *ca : channels) {
        uint32_t sum = 0;
        for (uint8_t *d = wud_area_at(WUD_verify_ChanPtrs(ca, WUD_CPTR_FIRST_DATA, 1, nullptr)); d;
             d = wud_area_at(WUD_verify_SAPnext(d, 1, nullptr)))
            sum += w32(d + WUD_AREA_HDR + RANGE_COUNT);
        uint8_t *h = wud_area_at(WUD_verify_ChanPtrs(ca, WUD_CPTR_HEADER, 1, nullptr));
        EXPECT_EQ(w32(h + WUD_AREA_HDR + CDH_AXIS1 + AXIS_POINTS), sum);
    }
    // Fixed once more, the cut data set agrees with the file.
    EXPECT_EQ(wud_update_card_pointers_held(0, 1, held.data(), &size, &prefix, &mismatch, &cut, &run), 0);
    EXPECT_EQ(cut, t.cut && ((t.type >= WUD_TYPE_RANFLW_PCM && t.type <= WUD_TYPE_TIMLEV_PCM) ||
                             t.held == WUD_CARD_FILE_MISSING)
                       ? 1
                       : 0);
}

INSTANTIATE_TEST_SUITE_P(
    , WudFixupHeld,
    ::testing::Values(
        HeldCase{"WholeFile", WUD_TYPE_PEKVAL_PCM, 272, {5, 3}, 16, {5, 3}, 16, false},
        HeldCase{"LongerFile", WUD_TYPE_PEKVAL_PCM, 272, {5, 3}, 20, {5, 3}, 16, false},
        HeldCase{"UnknownLength", WUD_TYPE_PEKVAL_PCM, 272, {5, 3}, UINT64_MAX, {5, 3}, 16, false},
        HeldCase{"InsideTheSecondArea", WUD_TYPE_PEKVAL_PCM, 272, {5, 3}, 13, {5, 1}, 12, true},
        HeldCase{"InsideTheFirstArea", WUD_TYPE_PEKVAL_PCM, 272, {5, 3}, 7, {3, 0}, 6, true},
        HeldCase{"MessagesOfNoFile", WUD_TYPE_MESSAGE_PCM, 264, {9}, 0, {0}, 0, true},
        HeldCase{"InterleavedInsideASecondRecord", WUD_TYPE_TIMHIS_PCM, 32, {25, 7, 10}, 130, {10, 7, 10}, 120, true},
        HeldCase{"InterleavedWhole", WUD_TYPE_TIMHIS_PCM, 32, {25, 7, 10}, 360, {25, 7, 10}, 200, false},
        HeldCase{"BurstsWhole", WUD_TYPE_BRSHIS_PCM, 32, {16, 9}, 100, {16, 9}, 100, false, 100, 100},
        HeldCase{"BurstsInsideTheFirstArea", WUD_TYPE_BRSHIS_PCM, 32, {16, 9}, 50, {16, 9}, 50, true, 100, 50},
        // A histogram image is whole or not at all: the run is cut, its counts stay.
        HeldCase{"HistogramImage", WUD_TYPE_TIMLEV_PCM, 32, {4}, 10, {4}, 20, true},
        // A file that is not there has no length: the run goes down, its counts stay.
        HeldCase{"MissingFile", WUD_TYPE_PEKVAL_PCM, 272, {5, 3}, WUD_CARD_FILE_MISSING, {5, 3}, 16, true},
        HeldCase{"MissingInterleavedFile", WUD_TYPE_TIMHIS_PCM, 32, {25, 7, 10}, WUD_CARD_FILE_MISSING, {25, 7, 10},
                 200, true}),
    [](const auto &info) { return std::string(info.param.name); });

struct FaultCase {
    const char *what;
    int ram_check;   // check number of the RAM form
    int card_check;  // and of the card form
};

class WudFixupFaults : public WudFixup, public ::testing::WithParamInterface<FaultCase> {
protected:
    void damage(const std::string &what, uint8_t *ca)
    {
        uint8_t *d = wud_area_at(WUD_verify_ChanPtrs(ca, WUD_CPTR_FIRST_DATA, 1, nullptr));
        auto spoil = [](uint8_t *p, uint32_t stride) {
            rec_put_u32(p, 1);
            rec_put_u32(p + stride, 2);
            rec_put_u32(p + 2 * stride, 3);
        };
        if (what == "sequence out of order")
            vesk::testing::put3_at(d + WUD_PCM_SEQUENCE, 3);
        else if (what == "sequence vote")
            spoil(d + WUD_PCM_SEQUENCE, 4);
        else if (what == "channel pointer 0 vote")
            spoil(ca + WUD_CA_PTRS, WUD_CA_PTR_COPY);
        else if (what == "channel pointer 1 vote")
            spoil(ca + WUD_CA_PTRS + 4, WUD_CA_PTR_COPY);
        else if (what == "file number out of order")
            vesk::testing::put3_at(d + WUD_PCM_FILE_NUMBER, 5);
        else if (what == "unrecognised sample type") {
            uint8_t *h = wud_area_at(WUD_verify_ChanPtrs(ca, WUD_CPTR_HEADER, 1, nullptr));
            rec_put_u16(h + WUD_AREA_HDR + CDH_TYPE, 99);
        } else if (what == "block bytes vote")
            spoil(d + WUD_PCM_BLOCK_BYTES, 4);
    }
};

TEST_P(WudFixupFaults, BothFormsStopWithTheirCheckNumber)
{
    const FaultCase c = GetParam();
    const auto ch = three_inputs();
    damage(c.what, ch[1]);
    EXPECT_EQ(fix(1), c.ram_check) << c.what;
    EXPECT_EQ(mismatch_, 1);
    EXPECT_NE(new_log().find("ERR_Wud_updatePCMPtrs = " + std::to_string(c.ram_check)), std::string::npos)
        << new_log();

    // The card form over the same bytes in component file 0.
    store_test::make_dirs(host("/hd/Vesk"));
    const std::string image(reinterpret_cast<const char *>(wud_base()), wud_image_size());
    store_test::write_text(host("/hd/Vesk/wud00000.wuc"), image);
    sizes_.assign(1, 0);
    prefix_.assign(1, 0);
    mismatch_ = 0;
    EXPECT_EQ(wud_update_card_pointers_remote(1, sizes_.data(), prefix_.data(), &mismatch_), c.card_check);
    EXPECT_EQ(mismatch_, 1);
    EXPECT_NE(new_log().find("ERR_Wud_remote_updatePCMPtrs = " + std::to_string(c.card_check)), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(, WudFixupFaults,
                         ::testing::Values(FaultCase{"sequence out of order", 11, 11},
                                           FaultCase{"sequence vote", 5, 5},
                                           FaultCase{"channel pointer 0 vote", 1, 3},
                                           FaultCase{"channel pointer 1 vote", 3, 1},
                                           FaultCase{"file number out of order", 12, 12},
                                           FaultCase{"unrecognised sample type", 2, 4},
                                           FaultCase{"block bytes vote", 6, 6}));

TEST_F(WudFixup, CardFormWritesTheOffsetsIntoComponentFileZero)
{
    three_inputs();
    store_test::make_dirs(host("/hd/Vesk"));
    // A trimmed head: 100 bytes of the image live only on the card.
    std::string file(reinterpret_cast<const char *>(wud_base()), wud_image_size());
    file.append(100, '\0');
    store_test::write_text(host("/hd/Vesk/wud00000.wuc"), file);
    sizes_.assign(1, 0);
    prefix_.assign(1, 0);
    EXPECT_EQ(wud_update_card_pointers_remote(1, sizes_.data(), prefix_.data(), &mismatch_), 0);
    EXPECT_EQ(mismatch_, 0);
    EXPECT_EQ(sizes_[0], 200u);
    const std::string after = store_test::read_text(host("/hd/Vesk/wud00000.wuc"));
    ASSERT_EQ(after.size(), file.size());
    const uint8_t *img = reinterpret_cast<const uint8_t *>(after.data());
    uint32_t found = 0;
    uint32_t ca = w32(img + WUD_HDR_PTRS);
    while (ca) {
        const uint32_t d = w32(img + ca + WUD_CA_PTRS + 4);
        EXPECT_EQ(w32(img + d + 76), file.size());
        ++found;
        ca = w32(img + ca + WUD_AH_NEXT);
    }
    EXPECT_EQ(found, 3u);
}

TEST_F(WudFixup, MissingComponentFileOrWrongIdentifierIsAMismatch)
{
    three_inputs();
    sizes_.assign(1, 0);
    prefix_.assign(1, 0);
    mismatch_ = 0;
    wud_update_card_pointers_remote(1, sizes_.data(), prefix_.data(), &mismatch_);
    EXPECT_EQ(mismatch_, 1);
    store_test::make_dirs(host("/hd/Vesk"));
    store_test::write_text(host("/hd/Vesk/wud00000.wuc"), std::string(400, 'x'));
    mismatch_ = 0;
    wud_update_card_pointers_remote(1, sizes_.data(), prefix_.data(), &mismatch_);
    EXPECT_EQ(mismatch_, 1);
}

TEST_F(WudFixup, ChainThatTurnsBackEndsTheWalk)
{
    const auto ch = three_inputs();
    // The third channel links back to the first: a loop.
    vesk::testing::put3_at(ch[2] + WUD_AH_NEXT, 0);
    for (int k = 0; k < 3; ++k)
        rec_put_u32(ch[2] + WUD_AH_NEXT + 16 * k, off_of(ch[0]));
    EXPECT_EQ(fix(1), 0);
    EXPECT_EQ(mismatch_, 1);
}

TEST_F(WudFixup, MoreChannelsThanComponentFilesIsAMismatch)
{
    three_inputs(1, 1);
    three_inputs(4, 2);
    EXPECT_EQ(fix(1), 0);
    EXPECT_EQ(mismatch_, 1);
    EXPECT_EQ(fix(2), 0);
    EXPECT_EQ(mismatch_, 0);
}

TEST_F(WudFixup, RezeroIndexWithoutKeywordsReportsTheLength)
{
    three_inputs();
    WudRezeroIndex x;
    ASSERT_EQ(wud_rezero_index(&x), 1);
    EXPECT_EQ(x.bad, 0u);
    EXPECT_EQ(x.count, 0u);
    EXPECT_EQ(x.first_offset, wud_image_size());
    wud_rezero_index_free(&x);
}

TEST_F(WudFixup, ExtractionWithFirstAboveLastIsRefused)
{
    add_rezero_keyword(1);
    three_inputs();
    uint32_t status = 0;
    EXPECT_EQ(wud_extract_rezero_range(1, 2, 1, nullptr, 0, &status), 0u);
    EXPECT_EQ(status, 2u);
    EXPECT_NE(access(host(WUD_EXTRACT_PATH).c_str(), F_OK), 0);
    EXPECT_EQ(wud_extract_rezero_range(1, 7, 7, nullptr, 0, &status), 0u);
    EXPECT_EQ(status, 1u);
}

// Three runs, each a re-zero keyword and a time history of three inputs in a file of its
// own; the upload takes runs 2 and 3.
class WudRuns : public WudFixup {
protected:
    void SetUp() override
    {
        WudFixup::SetUp();
        wud_add_keyword("setup", 6, "DF_SetupFile", 1);
        for (uint16_t run = 1; run <= 3; ++run) {
            vesk::testing::set_run_number(run);
            rezero_.push_back(off_of(add_rezero_keyword(run)));
            runs_.push_back(three_inputs(3u * (run - 1) + 1, run));
        }
        ASSERT_EQ(fix(3), 0);
        ASSERT_EQ(mismatch_, 0);
    }
    std::vector<uint32_t> rezero_;
    std::vector<std::vector<uint8_t *>> runs_;
};

TEST_F(WudRuns, IndexGivesEachSegmentItsFiles)
{
    WudRezeroIndex x;
    ASSERT_EQ(wud_rezero_index(&x), 1);
    ASSERT_EQ(x.count, 3u);
    EXPECT_EQ(x.bad, 0u);
    EXPECT_EQ(x.first_offset, rezero_[0]);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(x.numbers[i], i + 1);
        const uint32_t end = i < 2 ? rezero_[i + 1] : wud_image_size();
        EXPECT_EQ(x.lengths[i], end - rezero_[i]);
        EXPECT_EQ(x.first_files[i], i + 1);
        EXPECT_EQ(x.file_counts[i], 1u);
    }
    wud_rezero_index_free(&x);
}

TEST_F(WudRuns, RunsTwoAndThreeReadBackAsADataSetOfTheirOwn)
{
    store_test::make_dirs(host("/tmp"));
    char path[64];
    uint32_t status = 99;
    const uint32_t size = wud_extract_rezero_range(1, 2, 3, path, sizeof path, &status);
    ASSERT_EQ(status, 0u) << new_log();
    EXPECT_STREQ(path, WUD_EXTRACT_PATH);
    const uint32_t head = rezero_[0];
    EXPECT_EQ(size, head + (wud_image_size() - rezero_[1]));
    std::string file = store_test::read_text(host(WUD_EXTRACT_PATH));
    ASSERT_EQ(file.size(), size);
    struct stat st {};
    ASSERT_EQ(stat(host(WUD_EXTRACT_PATH).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    uint8_t *img = reinterpret_cast<uint8_t *>(file.data());

    // The global chain: the head's keywords, then the re-zero keywords of runs 2 and 3.
    std::vector<std::string> names;
    for (uint32_t g = w32(img + WUD_HDR_PTRS + 4 * WUD_HPTR_GLOBALS); g && g < size; g = w32(img + g + WUD_AH_NEXT))
        names.emplace_back(reinterpret_cast<const char *>(img + g + WUD_KW_NAME));
    EXPECT_EQ(names, (std::vector<std::string>{"DF_SetupFile", "DF_XdcrRezero_2", "DF_XdcrRezero_3"}));

    // The channels of runs 2 and 3, renumbered from sequence 1, their data from the end of
    // the new file on (run 3's behind run 2's 200 bytes).
    uint32_t channels = 0;
    for (uint32_t ca = w32(img + WUD_HDR_PTRS); ca && ca < size; ca = w32(img + ca + WUD_AH_NEXT)) {
        EXPECT_GE(rec_get_u16(img + ca + WUD_CA_RUN), 2u);
        const uint32_t d = w32(img + ca + WUD_CA_PTRS + 4);
        ASSERT_LT(d, size);
        EXPECT_EQ(w32(img + d + WUD_PCM_SEQUENCE), channels + 1);
        EXPECT_EQ(w32(img + d + 76), channels < 3 ? size : size + 200);
        EXPECT_EQ(w32(img + d + WUD_AH_SELF), d);
        ++channels;
    }
    EXPECT_EQ(channels, 6u);
    // The state area stays where the header names it.
    const uint32_t sa = w32(img + WUD_HDR_PTRS + 4 * WUD_HPTR_STATE);
    EXPECT_EQ(rec_get_u16(img + sa + WUD_AH_KIND), static_cast<uint16_t>(WUD_KIND_STATE));
}

TEST_F(WudRuns, LeftoverOrLinkAtTheExtractionPathIsReplacedNotFollowed)
{
    store_test::make_dirs(host("/tmp"));
    store_test::write_text(host("/tmp/victim"), "keep");
    ASSERT_EQ(symlink(host("/tmp/victim").c_str(), host(WUD_EXTRACT_PATH).c_str()), 0);
    uint32_t status = 99;
    EXPECT_GT(wud_extract_rezero_range(0, 0, 0, nullptr, 0, &status), 0u);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(store_test::read_text(host("/tmp/victim")), "keep");
    struct stat st {};
    ASSERT_EQ(lstat(host(WUD_EXTRACT_PATH).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(WudRuns, TrimmedImageIsRefused)
{
    vesk::testing::put3_at(wud_state_area() + WUD_SA_DISPLACEMENT, 100);
    uint32_t status = 0;
    EXPECT_EQ(wud_extract_rezero_range(1, 2, 3, nullptr, 0, &status), 0u);
    EXPECT_NE(status, 0u);
    arm_shutdown();  // a refusal, never the shutdown
    WudRezeroIndex x;
    EXPECT_EQ(wud_rezero_index(&x), 0);
    wud_rezero_index_free(&x);
    EXPECT_EQ(errors(), 0u);
    vesk::testing::put3_at(wud_state_area() + WUD_SA_DISPLACEMENT, 0);
}


// The ended test's data set, with a file the desktop sent afterwards behind it (the filter
// of a channel it calibrates): the run index, the extraction and the card pointers are
// those of the set before the file came, the set no longer grows, and the file stays as
// it was sent.
class WudRunsBehindAFile : public WudRuns {
protected:
    void SetUp() override
    {
        WudRuns::SetUp();
        memcpy(rdsk_runparms() + RUNPARMS_DATA_NAME, "t", 2);
        store_test::make_dirs(host("/tmp"));
    }
    struct Seen {
        std::vector<uint32_t> index;
        std::string extract;
        std::vector<uint32_t> sizes;
        uint8_t *base;
        uint32_t size;
    };
    Seen seen()
    {
        Seen s;
        WudRezeroIndex x;
        if (wud_rezero_index(&x) == 1) {
            s.index = {x.bad, x.count, x.first_offset};
            for (uint16_t i = 0; i < x.count; ++i)
                s.index.insert(s.index.end(), {x.numbers[i], x.lengths[i], x.first_files[i], x.file_counts[i]});
        }
        wud_rezero_index_free(&x);
        uint32_t status = 99;
        if (wud_extract_rezero_range(1, 2, 3, nullptr, 0, &status) > 0 && status == 0)
            s.extract = store_test::read_text(host(WUD_EXTRACT_PATH));
        fix(3);
        s.sizes = sizes_;
        s.sizes.push_back(static_cast<uint32_t>(mismatch_));
        s.base = wud_base();
        s.size = wud_image_size();
        return s;
    }
};

TEST_F(WudRunsBehindAFile, EndedTestsSetIsFoundBehindTheFile)
{
    const Seen before = seen();
    ASSERT_FALSE(before.index.empty());
    ASSERT_FALSE(before.extract.empty());
    RdskFileEntry *filter = rdsk_create("\\hsfilter\\BW8P_15");
    ASSERT_NE(filter, nullptr);
    const std::string bytes(300, 'f');
    uint8_t *at = static_cast<uint8_t *>(rdsk_extend(static_cast<uint32_t>(bytes.size())));
    ASSERT_NE(at, nullptr);
    memcpy(at, bytes.data(), bytes.size());

    const Seen after = seen();
    EXPECT_EQ(after.index, before.index);
    EXPECT_TRUE(after.extract == before.extract) << after.extract.size() << " bytes, before " << before.extract.size();
    EXPECT_EQ(after.sizes, before.sizes);
    EXPECT_EQ(after.base, before.base);
    EXPECT_EQ(after.size, before.size);
    EXPECT_EQ(wud_file(), rdsk_find_file("\\data\\t.wud", RDSK_QUIET, nullptr));

    // Growing it would take the filter's bytes, and deleting it would take the filter.
    const uint32_t used = rdsk_vote_used();
    EXPECT_EQ(wud_new_area(WUD_AREA_HDR), nullptr);
    EXPECT_EQ(Test_reinitialize(), 0);
    EXPECT_EQ(rdsk_vote_used(), used);
    EXPECT_EQ(wud_base(), before.base);
    EXPECT_EQ(rdsk_file_size(filter, RDSK_QUIET, nullptr), bytes.size());
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rdsk_file_data(filter)), bytes.size()), bytes);
}

// Only the set the run parameters name is taken for the test's: without the name, or
// under another, the file behind it leaves no data set to find.
TEST_F(WudRunsBehindAFile, OnlyTheNamedSetIsTaken)
{
    ASSERT_NE(rdsk_create("\\hsfilter\\BW8P_15"), nullptr);
    ASSERT_NE(rdsk_extend(64), nullptr);
    for (const char *name : {"", "u"}) {
        SCOPED_TRACE(name);
        memset(rdsk_runparms() + RUNPARMS_DATA_NAME, 0, RUNPARMS_DATA_NAME_LEN);
        memcpy(rdsk_runparms() + RUNPARMS_DATA_NAME, name, strlen(name));
        EXPECT_EQ(wud_base(), nullptr);
        EXPECT_EQ(wud_image_size(), 0u);
        WudRezeroIndex x;
        EXPECT_EQ(wud_rezero_index(&x), 0);
        wud_rezero_index_free(&x);
    }
}

}  // namespace
