// Power failures in the middle of an update of the RAM disk store and of the data set: a
// child process is cut short (SIGKILL) at each named crash point of the update, and the
// store it leaves is mounted again as the next boot mounts it. The store must never be
// formatted for it, nothing torn may be left in the data set, and what was stored before
// the cut must still be there and still extract.
#include <string.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "applcatn/rdsk.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/wud.h"
#include "applcatn/wud_fixup.h"
#include "vesk/testing/cut_short.h"
#include "vesk/testing/store_fixture.h"

namespace {

using store_test::StoreTest;
using store_test::log_text;
using vesk::testing::cut_short_at;

uint32_t end_of_last_file()
{
    RdskFileEntry *last = rdsk_last_file(RDSK_QUIET, nullptr);
    return rdsk_entry_offset(last) + RDSK_ENT_HDR + rdsk_file_size(last, RDSK_QUIET, nullptr);
}

struct StoreCut {
    const char *point;
    // The update, on a store holding "\setup\a.qem" with 10 bytes as its last file.
    std::function<void()> update;
    // After the next mount: the update took effect, and the bytes the mount gave back.
    bool done;
    uint32_t given_back;
};

void PrintTo(const StoreCut &c, std::ostream *os) { *os << c.point; }

class StoreCutShort : public StoreTest, public ::testing::WithParamInterface<StoreCut> {};

TEST_P(StoreCutShort, TheNextMountNeitherFormatsNorKeepsBytesOfNoFile)
{
    const StoreCut &c = GetParam();
    ASSERT_NE(add_file("\\setup\\a.qem", "0123456789"), nullptr);
    const uint32_t used = rdsk_vote_used();
    ASSERT_TRUE(cut_short_at(c.point, c.update)) << "the update never passed " << c.point;

    uint16_t requested = 0;
    EXPECT_EQ(restart(0, &requested), 0) << "the store was formatted";
    EXPECT_EQ(rdsk_mount_cut(), c.given_back);
    EXPECT_EQ(rdsk_check(), 0);
    EXPECT_EQ(rdsk_vote_used(), end_of_last_file());
    RdskFileEntry *a = rdsk_find_file("\\setup\\a.qem", RDSK_QUIET, nullptr);
    RdskFileEntry *b = rdsk_find_file("\\setup\\b.qem", RDSK_QUIET, nullptr);
    const std::string p(c.point);
    if (p.rfind("rdsk.create", 0) == 0) {
        EXPECT_EQ(b != nullptr, c.done);
        EXPECT_EQ(rdsk_vote_used(), used);
    } else if (p.rfind("rdsk.extend", 0) == 0) {
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(rdsk_file_size(a, RDSK_QUIET, nullptr), c.done ? 110u : 10u);
    } else if (p.rfind("rdsk.shrink", 0) == 0) {
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(rdsk_file_size(a, RDSK_QUIET, nullptr), c.done ? 4u : 10u);
    } else {
        EXPECT_EQ(a != nullptr, !c.done);
    }
    if (a) {
        EXPECT_EQ(std::string(reinterpret_cast<char *>(rdsk_file_data(a)), 4), "0123");
    }
    // The store goes on as any other: a new file follows the last one.
    EXPECT_NE(add_file("\\setup\\c.qem", "xyz"), nullptr);
    EXPECT_EQ(restart(), 0);
    EXPECT_NE(rdsk_find_file("\\setup\\c.qem", RDSK_QUIET, nullptr), nullptr);
}

RdskFileEntry *file_a() { return rdsk_find_file("\\setup\\a.qem", RDSK_QUIET, nullptr); }

INSTANTIATE_TEST_SUITE_P(
    Points, StoreCutShort,
    ::testing::Values(StoreCut{"rdsk.create.entry", [] { rdsk_create("\\setup\\b.qem"); }, false, 0},
                      StoreCut{"rdsk.create.used", [] { rdsk_create("\\setup\\b.qem"); }, false, RDSK_ENT_HDR},
                      StoreCut{"rdsk.extend.used", [] { rdsk_extend(100); }, false, 100},
                      StoreCut{"rdsk.shrink.size", [] { rdsk_shrink(file_a(), 6); }, true, 6},
                      StoreCut{"rdsk.delete.unlinked", [] { rdsk_delete(file_a(), RDSK_QUIET, nullptr); }, true,
                               RDSK_ENT_HDR + 10}),
    [](const auto &info) { return vesk::testing::point_test_name(info.param.point); });

// ---- the data set ----

constexpr uint32_t kCapacity = 16;  // samples of 4 bytes per data area
constexpr uint32_t kAreaLength = WUD_DATA_SAMPLES + kCapacity * 4;

class DataSetCut : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        store_test::make_dirs(host("/tmp"));
        rec_put_u16(rdsk_runparms() + RUNPARMS_RUN_NUMBER, 1);
        ASSERT_NE(wud_create("\\data\\test.wud", 0), nullptr);
        ASSERT_NE(wud_add_keyword("x", 2, "DF_XdcrRezero_1", 0), nullptr);
        channel_ = wud_new_channel_area("A", WUD_TYPE_TIMHIS, "TIMHIS");
        ASSERT_NE(channel_, nullptr);
        uint8_t *h = wud_new_area(static_cast<uint32_t>(WUD_AREA_HDR) + CDH_SIZE);
        ASSERT_NE(h, nullptr);
        wud_add_channel_pointer(h, channel_, WUD_CPTR_HEADER);
        ASSERT_NE(wud_chain_start(&chain_, channel_, h + WUD_AREA_HDR, kAreaLength, 4, kCapacity), nullptr);
        // Two and a half areas of samples 0, 1, 2, ...
        append(kCapacity * 2 + kCapacity / 2);
    }

    void append(uint32_t n)
    {
        std::vector<uint32_t> v(n);
        for (uint32_t &s : v)
            s = next_++;
        ASSERT_EQ(wud_chain_append(&chain_, v.data(), n), n);
    }

    // The samples of channel A's chain, in chain order, as the walk from its first data
    // area reads them after a mount.
    std::vector<uint32_t> samples_of_a()
    {
        std::vector<uint32_t> out;
        uint8_t *ca = wud_area_at(wud_find_channel_named("A.RN_1"));
        if (!ca)
            return out;
        for (uint8_t *a = wud_area_at(WUD_verify_ChanPtrs(ca, WUD_CPTR_FIRST_DATA, 1, nullptr)); a;) {
            const uint32_t n = rec_get_u32(a + WUD_AREA_HDR + RANGE_COUNT);
            for (uint32_t k = 0; k < n && k < kCapacity; ++k)
                out.push_back(rec_get_u32(a + WUD_DATA_SAMPLES + 4 * k));
            const uint32_t next = WUD_verify_SAPnext(a, 1, nullptr);
            a = next ? wud_area_at(next) : nullptr;
        }
        return out;
    }

    uint8_t *channel_ = nullptr;
    WudDataChain chain_{};
    uint32_t next_ = 0;
};

// The areas of the chain that a header pointer starts, at most ten: how many and the last.
struct Chain {
    uint32_t count = 0, last = 0;
};

Chain walk_chain(int header_pointer)
{
    Chain c;
    for (uint32_t at = WUD_verify_HdrPtrs(wud_base(), header_pointer, 1, nullptr); at && c.count < 10;
         at = WUD_verify_SAPnext(wud_area_at(at), 1, nullptr)) {
        ++c.count;
        c.last = at;
    }
    return c;
}

struct SetCut {
    const char *point;
    int pass;
    // What the child does to the data set of the fixture (cut short inside it).
    enum { kMoreSamples, kNewChannel, kNewKeyword } update;
    // The new channel or keyword reached its chain before the cut (and so must stay).
    bool linked;
};

void PrintTo(const SetCut &c, std::ostream *os) { *os << c.point << "@" << c.pass; }

class DataSetCutShort : public DataSetCut, public ::testing::WithParamInterface<SetCut> {};

TEST_P(DataSetCutShort, NothingTornIsLeftAndEverySampleStoredBeforeExtracts)
{
    const SetCut &c = GetParam();
    const uint32_t stored = next_;
    const std::string spec = std::string(c.point) + "@" + std::to_string(c.pass);
    ASSERT_TRUE(cut_short_at(spec.c_str(), [&] {
        switch (c.update) {
        case SetCut::kMoreSamples:
            append(kCapacity * 2);  // the chain grows by two areas
            break;
        case SetCut::kNewChannel:
            wud_new_channel_area("B", WUD_TYPE_TIMHIS, "TIMHIS");
            break;
        case SetCut::kNewKeyword:
            wud_add_keyword("y", 2, "DF_Other", 0);
            break;
        }
    })) << "the update never passed " << spec;

    EXPECT_EQ(restart(), 0) << "the store was formatted";
    // What the writer's order leaves needs no cut: the set holds no torn area.
    EXPECT_EQ(wud_mount_repair(), 0u);
    EXPECT_EQ(errors() & ERR_PCMDataLosses, 0u);

    // Every sample committed before the cut, in order; of the samples the child stored,
    // those of whole areas that reached the chain.
    const std::vector<uint32_t> got = samples_of_a();
    ASSERT_GE(got.size(), stored);
    for (uint32_t k = 0; k < got.size(); ++k)
        ASSERT_EQ(got[k], k) << "sample " << k;

    // The set extracts whole, as the desktop's upload asks for it.
    uint32_t status = 99;
    EXPECT_GT(wud_extract_rezero_range(1, 0, 0, nullptr, 0, &status), 0u);
    EXPECT_EQ(status, 0u);

    // New areas chain behind whatever the cut left as the last one.
    uint8_t *b = wud_new_channel_area("C", WUD_TYPE_TIMHIS, "TIMHIS");
    ASSERT_NE(b, nullptr);
    uint8_t *kw = wud_add_keyword("z", 2, "DF_Last", 0);
    ASSERT_NE(kw, nullptr);
    const Chain channels = walk_chain(WUD_HPTR_CHANNELS);
    EXPECT_EQ(channels.last, rec_get_u32(b + WUD_AH_SELF));
    // A channel cut short before it got its header never holds data: it leaves the chain
    // rather than have a reader take the set's header for its own.
    EXPECT_EQ(channels.count, 2u) << "a channel was lost, chained twice or kept without its header";
    const Chain globals = walk_chain(WUD_HPTR_GLOBALS);
    EXPECT_EQ(globals.last, rec_get_u32(kw + WUD_AH_SELF));
    const bool keyword_kept = c.update == SetCut::kNewKeyword && c.linked;
    EXPECT_EQ(globals.count, keyword_kept ? 3u : 2u) << "a keyword was lost or chained twice";
    EXPECT_EQ(wud_extract_rezero_range(1, 0, 0, nullptr, 0, &status) > 0 && status == 0, true);
}

INSTANTIATE_TEST_SUITE_P(
    Points, DataSetCutShort,
    ::testing::Values(SetCut{"wud.area.header", 1, SetCut::kMoreSamples, false},
                      SetCut{"rdsk.extend.used", 1, SetCut::kMoreSamples, false},
                      SetCut{"wud.area.grown", 1, SetCut::kMoreSamples, false},
                      SetCut{"wud.chain.linked", 1, SetCut::kMoreSamples, true},
                      SetCut{"wud.area.grown", 2, SetCut::kMoreSamples, false},
                      SetCut{"wud.area.grown", 1, SetCut::kNewChannel, false},
                      SetCut{"wud.chain.linked", 1, SetCut::kNewChannel, true},
                      SetCut{"wud.channel.linked", 1, SetCut::kNewChannel, true},
                      SetCut{"wud.area.grown", 1, SetCut::kNewKeyword, false},
                      SetCut{"wud.chain.linked", 1, SetCut::kNewKeyword, true},
                      SetCut{"wud.keyword.linked", 1, SetCut::kNewKeyword, true}),
    [](const auto &info) {
        return vesk::testing::point_test_name(std::string(info.param.point) + "_" + std::to_string(info.param.pass) +
                                              "_" +
                                              (info.param.update == SetCut::kMoreSamples  ? "samples"
                                               : info.param.update == SetCut::kNewChannel ? "channel"
                                                                                          : "keyword"));
    });

// A store written before the writer made each area whole before the set took it in may
// hold a set that ends in an area without its header: the mount cuts it off, says so and
// raises the data-loss flag; the set then extracts and grows again.
TEST_F(DataSetCut, AnAreaWithoutItsHeaderAtTheEndIsCutOffAtMount)
{
    const uint32_t whole = wud_image_size();
    ASSERT_NE(rdsk_extend(kAreaLength), nullptr);  // grown, never filled: all zero
    ASSERT_EQ(restart(), 0);
    EXPECT_EQ(wud_mount_repair(), kAreaLength);
    EXPECT_EQ(wud_image_size(), whole);
    EXPECT_NE(errors() & ERR_PCMDataLosses, 0u);
    EXPECT_NE(log_text().find("cut off the data set"), std::string::npos);
    uint32_t status = 99;
    EXPECT_GT(wud_extract_rezero_range(1, 0, 0, nullptr, 0, &status), 0u);
    EXPECT_EQ(status, 0u);
    append(kCapacity);
    EXPECT_EQ(samples_of_a().size(), next_);
}

} // namespace

namespace {

// A keyword set to another value moves to a new area at the end of its chain, whether the
// value grows or shrinks: a value rewritten in place (its length, then its bytes) could be
// cut between the two. Cut short anywhere in the move, the keyword reads as its old value
// or its new one, whole, never as none.
struct MoveCut {
    const char *point;
    bool global;            // a global keyword, else a channel keyword
    const char *from, *to;  // the value before and the value set
    bool moved;             // the new value is what reads after the cut
};

void PrintTo(const MoveCut &c, std::ostream *os) { *os << c.point << " " << c.from << "->" << c.to; }

class KeywordMoveCutShort : public DataSetCut, public ::testing::WithParamInterface<MoveCut> {
protected:
    void set_units(uint8_t *channel, const char *value)
    {
        if (GetParam().global)
            wud_set_keyword(nullptr, "DF_Units", value, static_cast<uint32_t>(strlen(value) + 1));
        else
            wud_set_channel_keyword(channel, "Units", value, 0);
    }
    const char *units(uint8_t *channel, uint32_t *length)
    {
        if (!GetParam().global)
            return static_cast<const char *>(wud_get_channel_keyword(channel, "Units", length));
        uint8_t *a = wud_find_keyword("DF_Units");
        if (!a)
            return nullptr;
        *length = rec_get_u32(a + WUD_KW_VALUE_LENGTH);
        return reinterpret_cast<const char *>(wud_keyword_value(a));
    }
};

TEST_P(KeywordMoveCutShort, TheKeywordKeepsAWholeValue)
{
    const MoveCut &c = GetParam();
    set_units(channel_, c.from);
    ASSERT_TRUE(cut_short_at(c.point, [&] { set_units(channel_, c.to); })) << "the move never passed " << c.point;
    ASSERT_EQ(restart(), 0);
    wud_mount_repair();
    uint8_t *ca = wud_area_at(wud_find_channel_named("A.RN_1"));
    ASSERT_NE(ca, nullptr);
    uint32_t length = 0;
    const char *v = units(ca, &length);
    ASSERT_NE(v, nullptr) << "the keyword was lost";
    EXPECT_EQ(length, strlen(c.moved ? c.to : c.from) + 1);
    EXPECT_EQ(std::string(v, length), std::string(c.moved ? c.to : c.from, length)) << "a torn value";
    // Set to the value it reads, the keyword costs no write.
    const std::string image(reinterpret_cast<const char *>(wud_base()), wud_image_size());
    set_units(ca, v);
    EXPECT_TRUE(image == std::string(reinterpret_cast<const char *>(wud_base()), wud_image_size()));
    // Set again after the boot, the keyword holds the newest value.
    set_units(ca, "kilovolts");
    EXPECT_STREQ(units(ca, &length), "kilovolts");
}

INSTANTIATE_TEST_SUITE_P(
    Points, KeywordMoveCutShort,
    ::testing::Values(MoveCut{"wud.area.grown", false, "V", "millivolts", false},
                      MoveCut{"wud.chain.linked", false, "V", "millivolts", false},
                      MoveCut{"wud.keyword.moved", false, "V", "millivolts", false},
                      MoveCut{"wud.area.grown", false, "millivolts", "volts", false},
                      MoveCut{"wud.keyword.moved", false, "millivolts", "volts", false},
                      MoveCut{"wud.area.grown", true, "millivolts", "V", false},
                      MoveCut{"wud.keyword.moved", true, "millivolts", "V", false}),
    [](const auto &info) {
        const bool grows = strlen(info.param.to) > strlen(info.param.from);
        return vesk::testing::point_test_name(std::string(info.param.point) + (info.param.global ? "_global" : "") +
                                              (grows ? "_grows" : "_shrinks"));
    });

} // namespace
