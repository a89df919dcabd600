// The Wud data set writer on a RAM disk of its own: the bytes of a fresh data set, the
// chains, the keyword areas, the votes and the PC card reservation.
#include <errno.h>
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
#include "vesk/testing/run_fixture.h"
#include "vesk/testing/store_fixture.h"

namespace wud_test {

using store_test::count_of;
using store_test::log_text;

// Every field check reads words through the same record helper the writer uses, so the tests
// compare values and never depend on the host's byte order.
uint32_t w32(const uint8_t *p) { return rec_get_u32(p); }
// Kinds are read as signed 16-bit values because the state area's kind is -1, which an unsigned
// read would show as 65535.
int16_t i16(const uint8_t *p) { return static_cast<int16_t>(rec_get_u16(p)); }
// An area's offset inside the data set is its first self copy; the tests compare these offsets
// with chain pointers rather than comparing raw addresses.
uint32_t off_of(uint8_t *area) { return w32(area + WUD_AH_SELF); }

// Every copy of a triple of the area header (stride 16) or of a pointer table (stride 32).
void expect_triple(const uint8_t *p, uint32_t stride, uint32_t value, const char *what)
{
    // Checks the copies at p, p + stride and p + 2 * stride. For example, the header length at
    // WUD_AH_LENGTH with stride 16 has copies 16 and 32 bytes further on.
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(w32(p + k * stride), value) << what << " copy " << k + 1;
}

// The run number becomes the ".RN_n" suffix of channel names. The area counter is where sequence
// numbers start: with a counter of 10, the next channel area takes 11 and leaves the counter at
// 11.
void set_run(uint16_t run, uint32_t counter)
{
    rec_put_u16(rdsk_runparms() + RUNPARMS_RUN_NUMBER, run);
    rec_put_u32(rdsk_runparms() + RUNPARMS_AREA_COUNT, counter);
}

// Each test starts on a fresh data set made for the RAM disk only (pcm 0), so no component file is
// needed.
class Wud : public store_test::StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // This is set before wud_create, so every area the test makes is named for run 3 and
        // numbered from 11 on.
        set_run(3, 10);
        ASSERT_NE(wud_create("\\data\\test.wud", 0), nullptr);
    }
    void TearDown() override
    {
        // Clears any component file 0 stream a test installed, so the next test does not reserve
        // card bytes in a stream that is closed or belongs to another file.
        wud_set_component0(nullptr);
        StoreTest::TearDown();
    }
};

// The pcm flag given to wud_create, and the identifier text it must write at offset 56 of the
// header.
struct IdentCase {
    int pcm;
    const char *ident;
};

class WudCreate : public store_test::StoreTest, public ::testing::WithParamInterface<IdentCase> {};

// A fresh data set is exactly two areas, with nothing else written: the 184-byte header at 0 and
// the 140-byte state area at 184.
TEST_P(WudCreate, FreshDataSetBytes)
{
    const IdentCase c = GetParam();
    RdskFileEntry *e = wud_create("\\data\\fresh.wud", c.pcm);
    ASSERT_NE(e, nullptr);
    uint8_t *b = wud_base();
    ASSERT_EQ(b, rdsk_file_data(e));
    // 184 + 140 = 324 bytes, so the first area made afterwards lands at offset 324.
    EXPECT_EQ(wud_image_size(), 184u + 140u);
    // Header area.
    expect_triple(b + WUD_AH_SELF, 16, 0, "header self");
    // Self, length, next and prev are four triples with stride 16: a header alone in its chain has
    // self 0, next 0 and prev 0.
    expect_triple(b + WUD_AH_LENGTH, 16, 184, "header length");
    expect_triple(b + WUD_AH_NEXT, 16, 0, "header next");
    expect_triple(b + WUD_AH_PREV, 16, 0, "header prev");
    // Channel areas keep their sequence number in this word; the header's is 0.
    EXPECT_EQ(w32(b + 48), 0u);
    // The word at 52 is the area kind: 1 for the header, -1 for the state area, 2 for a channel, 7
    // for a global keyword and 8 for a channel keyword.
    EXPECT_EQ(i16(b + 52), 1);
    EXPECT_EQ(i16(b + 54), 0);
    EXPECT_STREQ(reinterpret_cast<const char *>(b + 56), c.ident);
    // Eight pointers, each a triple with stride 32, start at 88 (pointer i at 88 + 4i), so the
    // table ends at 88 + 96 = 184, the header's length. Only pointer 7 is set; it points to the
    // state area at 184.
    for (int i = 0; i < 8; ++i)
        expect_triple(b + 88 + 4 * i, 32, i == 7 ? 184u : 0u, "header pointer");
    // State area.
    uint8_t *sa = b + 184;
    // The state area directly follows the header, and wud_state_area returns that address.
    EXPECT_EQ(wud_state_area(), sa);
    expect_triple(sa + WUD_AH_SELF, 16, 184, "state self");
    expect_triple(sa + WUD_AH_LENGTH, 16, 140, "state length");
    // The state area's kind is -1.
    EXPECT_EQ(i16(sa + 52), -1);
    // Everything past the area header, bytes 56 to 139, starts at zero; last-channel, last-global,
    // head length and displacement are all unset.
    for (int i = 56; i < 140; ++i)
        ASSERT_EQ(sa[i], 0) << "state byte " << i;
}

// pcm 0 and pcm 1 select different identifier texts; nothing else in the fresh bytes depends on
// the flag.
INSTANTIATE_TEST_SUITE_P(Identifiers, WudCreate,
                         ::testing::Values(IdentCase{0, "Kelto6130DataFile-v1.1"},
                                           IdentCase{1, "KeltoVeskPCMDataFile-v1.1"}));

// Channel areas are 296 bytes each and are appended behind the state area: the first at 324, the
// second at 324 + 296 = 620.
TEST_F(Wud, ChannelAreasChainAndTakeTheRunAndCounter)
{
    uint8_t *a = wud_new_channel_area("TH1@CH1", WUD_TYPE_TIMHIS, "TIMHIS");
    uint8_t *b = wud_new_channel_area("TH1@CH2", WUD_TYPE_TIMHIS_PCM, "TIMHIS");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    uint8_t *base = wud_base();
    // Header pointer 0 heads the channel chain. Next and prev link the two channel areas, and the
    // state area's last-channel triple (stride 4) names the tail, so a new channel can be linked
    // without walking the chain.
    EXPECT_EQ(off_of(a), 324u);
    EXPECT_EQ(off_of(b), 324u + 296u);
    expect_triple(base + 88, 32, off_of(a), "header pointer 0");
    expect_triple(a + WUD_AH_NEXT, 16, off_of(b), "next of first");
    expect_triple(b + WUD_AH_PREV, 16, off_of(a), "prev of second");
    expect_triple(b + WUD_AH_NEXT, 16, 0, "next of second");
    expect_triple(wud_state_area() + WUD_SA_LAST_CHANNEL, 4, off_of(b), "last channel");
    // The stored name gets ".RN_3" appended from the run parameters. The run number goes at 88,
    // the type text at 92, and the channel pointer table from 104 onward stays zero.
    EXPECT_STREQ(reinterpret_cast<const char *>(a + 56), "TH1@CH1.RN_3");
    EXPECT_EQ(rec_get_u16(a + 88), 3);
    EXPECT_EQ(rec_get_u16(a + 90), 0);
    EXPECT_STREQ(reinterpret_cast<const char *>(a + 92), "TIMHIS");
    // Sequence numbers 11 and 12 come from the counter of 10 set in SetUp, and the run parameters'
    // counter follows to 12.
    EXPECT_EQ(w32(a + 48), 11u);
    EXPECT_EQ(w32(b + 48), 12u);
    EXPECT_EQ(w32(rdsk_runparms() + RUNPARMS_AREA_COUNT), 12u);
    EXPECT_EQ(i16(a + 52), 2);
    EXPECT_EQ(i16(a + 54), 1);
    // The word at 54 differs with the type code passed in: 1 for WUD_TYPE_TIMHIS and 201 for
    // WUD_TYPE_TIMHIS_PCM.
    EXPECT_EQ(i16(b + 54), 201);
    for (int i = 104; i < 296; ++i)
        ASSERT_EQ(a[i], 0) << "channel byte " << i;
    // A lookup by stored name needs the run suffix; the bare name matches nothing and gives 0.
    EXPECT_EQ(wud_find_channel_named("TH1@CH2.RN_3"), off_of(b));
    EXPECT_EQ(wud_find_channel_named("TH1@CH2"), 0u);
}

// No data set is made in SetUp, so each test chooses its own run number before calling wud_create.
class WudNames : public run_test::LoggedTest {};

// The name field runs from 56 to the run number at 88, which is 32 bytes, so 31 characters plus a
// NUL fit. With ".RN_3", a 26-character name reaches 31 and is kept, while 27 reaches 32 and is
// refused and reported.
TEST_F(WudNames, NamesPastThirtyOneCharactersAreRefusedNotCut)
{
    set_run(3, 0);
    ASSERT_NE(wud_create("\\data\\test.wud", 0), nullptr);
    struct Case {
        size_t length;  // of the channel name; ".RN_3" adds 5
        bool made;
    } cases[] = {{26, true}, {27, false}, {40, false}};
    for (const Case &c : cases) {
        forget_log();
        // The letter varies with the length ('A' for 26, 'B' for 27, 'O' for 40), so each case's
        // name is distinct.
        const std::string name(c.length, 'A' + static_cast<char>(c.length % 26));
        EXPECT_EQ(wud_channel_name_fits(name.c_str()), c.made ? 1 : 0) << c.length;
        uint8_t *ca = wud_new_channel_area(name.c_str(), 1, "TIMHIS");
        EXPECT_EQ(ca != nullptr, c.made) << c.length;
        // A refused name leaves a report in the log, and a made name leaves none.
        EXPECT_EQ(nothing_reported(), c.made) << c.length;
        if (ca) {
            EXPECT_EQ(strlen(reinterpret_cast<const char *>(ca + 56)), 31u);
        }
    }
    // A run number of five digits leaves less room for the name.
    set_run(12345, 0);
    // ".RN_12345" takes 9 characters, so 22 + 9 = 31 fits and 23 does not.
    EXPECT_EQ(wud_channel_name_fits(std::string(22, 'B').c_str()), 1);
    EXPECT_EQ(wud_channel_name_fits(std::string(23, 'B').c_str()), 0);
}

TEST_F(WudNames, AfterATrimNewAreasCountTheDisplacement)
{
    set_run(3, 0);
    ASSERT_NE(wud_create("\\data\\test.wud", 0), nullptr);
    uint8_t *a = wud_new_channel_area("A@X", 1, "TIMHIS");
    ASSERT_NE(a, nullptr);
    // The card storage kept the head (header, state area and channel A) and moved 5000
    // bytes behind it to component file 0.
    uint8_t *sa = wud_state_area();
    // The head is 324 + 296 = 620 bytes: header, state area and channel A. wud_put3 writes all
    // three copies so that later votes agree.
    wud_put3(sa + WUD_SA_HEAD_LENGTH, 324 + 296);
    wud_put3(sa + WUD_SA_DISPLACEMENT, 5000);
    uint8_t *b = wud_new_channel_area("B@X", 1, "TIMHIS");
    ASSERT_NE(b, nullptr);
    // New offsets past the head count the displacement: 5000 + 620 = 5620, although the area lies
    // right after A in the RAM image.
    EXPECT_EQ(w32(b + WUD_AH_SELF), 5000u + 620u);
    EXPECT_EQ(wud_area_at(5620), b);
    EXPECT_EQ(wud_area_at(324), a) << "the head keeps its offsets";
    // Offset 1000 is past the 620-byte head and below the displaced area, so no RAM address
    // answers for it.
    EXPECT_EQ(wud_area_at(1000), nullptr) << "trimmed bytes live only on the card";
    expect_triple(a + WUD_AH_NEXT, 16, 5620, "next of A");
    EXPECT_TRUE(nothing_reported()) << new_log();
    // The chain from A to B crosses the displacement, and finding either channel must do so
    // without a report.
    EXPECT_EQ(wud_find_channel_area("A@X", nullptr), a);
    EXPECT_TRUE(nothing_reported()) << new_log();
    // A channel area behind the head is found where it lies.
    EXPECT_EQ(wud_find_channel_area("B@X", nullptr), b);
    EXPECT_EQ(wud_find_channel_named("B@X.RN_3"), 5620u);
    EXPECT_TRUE(nothing_reported()) << new_log();
}

// ---- votes ----

struct VoteCase {
    // A name for failure messages, a function giving the first copy's address in a fresh channel
    // area, the spacing of the copies, and the vote that reads them.
    const char *name;
    // Where the three copies lie for a fresh channel area ca, and the vote itself.
    uint8_t *(*field)(uint8_t *ca);
    uint32_t stride;
    uint32_t (*vote)(uint8_t *ca, int quiet, uint16_t *failed);
};

// Four fields with three spacings: header pointer 5 at 88 + 5 * 4 with stride 32, channel pointer
// 6 at 104 + 6 * 4 with stride 32, next at 8 with stride 16, and the state displacement at 68 with
// stride 4.
const VoteCase kVotes[] = {
    {"header pointer 5", [](uint8_t *) { return wud_base() + 88 + 20; }, 32,
     [](uint8_t *, int q, uint16_t *f) { return WUD_verify_HdrPtrs(wud_base(), 5, q, f); }},
    {"channel pointer 6", [](uint8_t *ca) { return ca + 104 + 24; }, 32,
     [](uint8_t *ca, int q, uint16_t *f) { return WUD_verify_ChanPtrs(ca, 6, q, f); }},
    {"next", [](uint8_t *ca) { return ca + 8; }, 16,
     [](uint8_t *ca, int q, uint16_t *f) { return WUD_verify_SAPnext(ca, q, f); }},
    {"state displacement", [](uint8_t *) { return wud_state_area() + 68; }, 4,
     [](uint8_t *, int q, uint16_t *f) { return wud_vote3(wud_state_area() + 68, q, f); }},
};

// When two copies agree, the vote returns their value. A disagreeing copy is rewritten, and then
// ERR_ParityStatus is set and exactly one report is logged. In 7, 7, 9 the first two agree, so the
// 9 is never read and stays.
TEST_F(Wud, VotesRepairOneOddCopy)
{
    uint8_t *ca = wud_new_channel_area("V@C", 1, "TIMHIS");
    ASSERT_NE(ca, nullptr);
    struct Copies {
        uint32_t a, b, c;
        uint32_t result;
        bool repaired;
    } copies[] = {{7, 7, 9, 7, false}, {7, 9, 7, 7, true}, {9, 7, 7, 7, true}};
    for (const VoteCase &v : kVotes) {
        for (const Copies &c : copies) {
            // Error flags are cleared before each case, so errors() shows only what this vote set.
            sys_clear_flags(SYS_ERROR_FLAGS, 0xFFFFFFFFu);
            uint8_t *p = v.field(ca);
            rec_put_u32(p, c.a);
            rec_put_u32(p + v.stride, c.b);
            rec_put_u32(p + 2 * v.stride, c.c);
            // The log grows across the cases, so the count taken before the vote isolates this
            // vote's report.
            const size_t before = count_of(log_text(), "ERR_@ File Vesk/Applcatn/Wud");
            uint16_t failed = 0;
            EXPECT_EQ(v.vote(ca, 1, &failed), c.result) << v.name;
            EXPECT_EQ(failed, 0) << v.name;
            EXPECT_EQ(errors(), c.repaired ? ERR_ParityStatus : 0u) << v.name;
            EXPECT_EQ(count_of(log_text(), "ERR_@ File Vesk/Applcatn/Wud"), before + (c.repaired ? 1 : 0))
                << v.name;
            // The odd copy was rewritten; the third copy is never looked at when the first two agree.
            EXPECT_EQ(w32(p), c.result) << v.name;
            EXPECT_EQ(w32(p + v.stride), c.result) << v.name;
            EXPECT_EQ(w32(p + 2 * v.stride), c.repaired ? c.result : c.c) << v.name;
            // Put the field back so the data set stays sound for the next case.
            rec_put_u32(p, 0);
            rec_put_u32(p + v.stride, 0);
            rec_put_u32(p + 2 * v.stride, 0);
        }
    }
    // The message text is checked only when every case passed; otherwise it would add a confusing
    // second failure.
    if (HasFailure())
        return;
    // Repairing 7, 9, 7 logs the disagreeing pair in hex.
    EXPECT_NE(log_text().find("0x7 != 0x9"), std::string::npos);
}

// With quiet set and no two copies alike, the vote returns 0 and sets *failed to 1. It changes no
// copy, sets no flag and writes nothing to the log.
TEST_F(Wud, ThreeDifferentCopiesInQuietModeGiveZeroAndNoLog)
{
    uint8_t *ca = wud_new_channel_area("V@C", 1, "TIMHIS");
    ASSERT_NE(ca, nullptr);
    for (const VoteCase &v : kVotes) {
        sys_clear_flags(SYS_ERROR_FLAGS, 0xFFFFFFFFu);
        uint8_t *p = v.field(ca);
        rec_put_u32(p, 1);
        rec_put_u32(p + v.stride, 2);
        rec_put_u32(p + 2 * v.stride, 3);
        const std::string log_before = log_text();
        uint16_t failed = 0;
        EXPECT_EQ(v.vote(ca, 1, &failed), 0u) << v.name;
        EXPECT_EQ(failed, 1) << v.name;
        EXPECT_EQ(errors(), 0u) << v.name;
        EXPECT_EQ(log_text(), log_before) << v.name;
        EXPECT_EQ(w32(p + v.stride), 2u) << v.name;
    }
}

// Three different self copies with quiet off are reported and end the process with exit code 1.
// The report names 100 and 101 in hex.
TEST_F(Wud, ThreeDifferentCopiesReportedEndInTheShutdown)
{
    uint8_t *ca = wud_new_channel_area("V@C", 1, "TIMHIS");
    ASSERT_NE(ca, nullptr);
    for (int k = 0; k < 3; ++k)
        rec_put_u32(ca + k * 16, 100 + k);
    EXPECT_EXIT(wud_verify_self(ca), ::testing::ExitedWithCode(1), "");
    EXPECT_TRUE(errors() & ERR_ParityError);
    EXPECT_NE(log_text().find("0x64 != 0x65"), std::string::npos);
}

// ---- keywords ----

TEST_F(Wud, GlobalKeywordsChainFromHeaderPointerThree)
{
    // This confirms the fixture's data set is on the RAM disk before keywords are added to it.
    RdskFileEntry *probe = rdsk_find_file("\\data\\test.wud", RDSK_QUIET, nullptr);
    ASSERT_NE(probe, nullptr);
    // The value length passed is 4, for "abc" plus its NUL. The name "DF_One" takes 7 bytes with
    // its NUL, so the area is 64 + 7 + 4 = 75 bytes long.
    uint8_t *k1 = wud_add_keyword("abc", 4, "DF_One", 0);
    // The sized form fixes a 16-byte name field and a 20-byte value field, making 64 + 16 + 20 =
    // 100 bytes. The value then starts at 64 + 16 = 80.
    uint8_t *k2 = wud_add_keyword_sized("x", 2, "DF_Two", 16, 20, 0);
    ASSERT_NE(k1, nullptr);
    ASSERT_NE(k2, nullptr);
    // Header pointer 3 heads the global keyword chain. Next (at 8) and prev (at 12) link the
    // areas, and the state area's last-global triple names the tail.
    expect_triple(wud_base() + 88 + 12, 32, off_of(k1), "header pointer 3");
    expect_triple(k1 + 8, 16, off_of(k2), "next of first keyword");
    expect_triple(k2 + 12, 16, off_of(k1), "prev of second keyword");
    expect_triple(wud_state_area() + WUD_SA_LAST_GLOBAL, 4, off_of(k2), "last global");
    EXPECT_EQ(i16(k1 + 52), 7);
    EXPECT_EQ(i16(k2 + 52), 7);
    expect_triple(k1 + 4, 16, 64u + 7u + 4u, "first keyword length");
    expect_triple(k2 + 4, 16, 64u + 16u + 20u, "second keyword length");
    // The name length is stored at 56 and the value length at 60. The name starts at 64 and the
    // value right after it, at 64 + 7 = 71.
    EXPECT_EQ(w32(k1 + 56), 7u);
    EXPECT_EQ(w32(k1 + 60), 4u);
    EXPECT_STREQ(reinterpret_cast<const char *>(k1 + 64), "DF_One");
    EXPECT_STREQ(reinterpret_cast<const char *>(k1 + 71), "abc");
    EXPECT_EQ(w32(k2 + 56), 16u);
    EXPECT_EQ(w32(k2 + 60), 2u);
    EXPECT_EQ(wud_keyword_value(k2), k2 + 80);
}

class WudFiles : public store_test::StoreTest {};

// Data set calls must look for their file and find it missing; they must not treat whatever file
// is last on the RAM disk as one.
TEST_F(WudFiles, ALastFileThatIsNoDataSetIsNeverWalked)
{
    // Bytes that would read as links if taken for a data set.
    ASSERT_NE(add_file("\\batch\\t.bat", std::string(400, '\x7f')), nullptr);
    const std::string before = log_text();
    EXPECT_EQ(wud_base(), nullptr);
    EXPECT_EQ(wud_state_area(), nullptr);
    // Every lookup gives null or 0, with no log text and no error flag, and the 400-byte file
    // keeps its size.
    EXPECT_EQ(wud_set_keyword(nullptr, "DF_StartRunTime_1", "now", 0), nullptr);
    EXPECT_EQ(wud_find_channel_named("X.RN_1"), 0u);
    EXPECT_EQ(log_text(), before);
    EXPECT_EQ(errors(), 0u);
    EXPECT_EQ(rdsk_file_size(rdsk_find_file("\\batch\\t.bat", RDSK_QUIET, nullptr), RDSK_QUIET, nullptr), 400u);
}

// The keyword copies a file made before the data set into the data set, so it must be created
// first.
TEST_F(WudFiles, FileKeywordHoldsTheFileAndANul)
{
    // The data set is the last file; a file made before it is the source.
    RdskFileEntry *src = add_file("\\setup\\s.qem", "[Setup]\r\nA=1\r\n");
    ASSERT_NE(src, nullptr);
    ASSERT_NE(wud_create("\\data\\test.wud", 0), nullptr);
    uint32_t length = 0, offset = 0;
    uint8_t *k = wud_add_file_keyword(src, "DF_SetupFile", &length, &offset, 0);
    ASSERT_NE(k, nullptr);
    // "[Setup]\r\nA=1\r\n" is 14 bytes; the stored value adds a NUL, making 15. offset is counted
    // from the start of the RAM disk and points at the keyword's value.
    EXPECT_EQ(length, 15u);
    EXPECT_EQ(w32(k + 60), 15u);
    EXPECT_EQ(rdsk_base() + offset, wud_keyword_value(k));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(rdsk_base() + offset), 15),
              std::string("[Setup]\r\nA=1\r\n\0", 15));
}

TEST_F(Wud, ServerKeywordKeepsItsAreaOnlyForTheValueItHolds)
{
    // A global keyword is set here with no channel given.
    uint8_t *v1 = static_cast<uint8_t *>(wud_set_keyword(nullptr, "DF_GPS", "12:00:00 on the first of May", 0));
    ASSERT_NE(v1, nullptr);
    const uint32_t size = wud_image_size();
    // The value it holds: nothing is written.
    EXPECT_EQ(wud_set_keyword(nullptr, "DF_GPS", "12:00:00 on the first of May", 0), v1);
    EXPECT_EQ(wud_image_size(), size);
    // Any other value, shorter or longer, moves to a new area and the old name is blanked:
    // a value rewritten in place could be cut short half written.
    for (const char *value : {"11:00", "a longer value than before"}) {
        uint8_t *v = static_cast<uint8_t *>(wud_set_keyword(nullptr, "DF_GPS", value, 0));
        ASSERT_NE(v, nullptr);
        EXPECT_NE(v, v1);
        // "DF_GPS" plus its NUL is 7 bytes, so v1[-7] is the first byte of the old area's name;
        // zeroing it stops the name from matching.
        EXPECT_EQ(v1[-7], 0) << "old name blanked";
        EXPECT_EQ(memcmp(v, value, strlen(value)), 0);
        // After each change a lookup by name finds the newest area, and the next pass compares
        // against it.
        EXPECT_EQ(wud_keyword_value(wud_find_keyword("DF_GPS")), v);
        v1 = v;
    }
}

// The value set first, the value set second, and whether the second may reuse the first area.
struct GlobalFitCase {
    const char *first;
    const char *second;
    bool reused;
};

class WudGlobalFit : public Wud, public ::testing::WithParamInterface<GlobalFitCase> {};

// The last area of the global chain.
uint8_t *last_global_area()
{
    uint8_t *last = nullptr;
    uint32_t off = WUD_verify_HdrPtrs(wud_base(), WUD_HPTR_GLOBALS, 0, nullptr);
    for (int guard = 0; off && guard < 1000; ++guard) {
        last = wud_area_at(off);
        off = WUD_verify_SAPnext(last, 0, nullptr);
    }
    return last;
}

// An area is taken again only for the value it holds, whatever room it has: any other
// value, shorter or longer, goes to a new area of exactly its size.
TEST_P(WudGlobalFit, AreaIsKeptOnlyForTheValueItHolds)
{
    const GlobalFitCase c = GetParam();
    // "Operator" plus its NUL is 9 bytes at 64. The value follows at 73, and its length stored at
    // 60 is strlen, without a NUL.
    uint8_t *v1 = static_cast<uint8_t *>(wud_set_keyword(nullptr, "Operator", c.first, 0));
    ASSERT_NE(v1, nullptr);
    uint8_t *first = last_global_area();
    ASSERT_EQ(wud_keyword_value(first), v1);
    const uint32_t size = wud_image_size();
    uint8_t *v2 = static_cast<uint8_t *>(wud_set_keyword(nullptr, "Operator", c.second, 0));
    ASSERT_NE(v2, nullptr);
    const uint32_t second_length = static_cast<uint32_t>(strlen(c.second));
    if (c.reused) {
        EXPECT_EQ(v2, v1);
        EXPECT_EQ(wud_image_size(), size);
        EXPECT_EQ(last_global_area(), first);
        EXPECT_EQ(w32(first + 56), 9u);
        EXPECT_EQ(w32(first + 60), second_length);
        EXPECT_STREQ(reinterpret_cast<const char *>(first + 64), "Operator");
        EXPECT_EQ(memcmp(first + 73, c.second, second_length), 0);
        return;
    }
    // The old area keeps its lengths and value but no longer answers to the name.
    EXPECT_EQ(first[64], 0);
    EXPECT_EQ(memcmp(first + 65, "perator", 8), 0);
    EXPECT_EQ(w32(first + 56), 9u);
    EXPECT_EQ(w32(first + 60), strlen(c.first));
    EXPECT_EQ(memcmp(first + 73, c.first, strlen(c.first)), 0);
    // A new area of exactly the record's size ends the global chain.
    uint8_t *a = last_global_area();
    ASSERT_NE(a, first);
    EXPECT_EQ(wud_keyword_value(a), v2);
    EXPECT_EQ(i16(a + WUD_AH_KIND), 7);
    // The area holds a 56-byte area header, the two 4-byte lengths, the name and the value. For
    // "cd" that is 56 + 8 + 9 + 2 = 75 bytes, and the image grows by the same amount.
    EXPECT_EQ(w32(a + WUD_AH_LENGTH), 56u + 8u + 9u + second_length);
    EXPECT_EQ(wud_image_size(), size + 56u + 8u + 9u + second_length);
    EXPECT_EQ(w32(a + 56), 9u);
    EXPECT_EQ(w32(a + 60), second_length);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(a + 64), 9 + second_length),
              std::string("Operator\0", 9) + c.second);
}

// The cases cover shorter, equal-length and longer values, with and without spare room. Only the
// identical value is reused.
INSTANTIATE_TEST_SUITE_P(Sizes, WudGlobalFit,
                         ::testing::Values(GlobalFitCase{"ab", "cd", false}, GlobalFitCase{"0123456789", "cd", false},
                                           GlobalFitCase{"0123456789A", "cd", false},
                                           GlobalFitCase{"0123456789ABCDEF", "0123456", false},
                                           GlobalFitCase{"0123456789ABCDEF", "01234567", false},
                                           GlobalFitCase{"0123456789ABCDEF", "0123456789ABCDEF", true},
                                           GlobalFitCase{"ab", "abc", false}));

TEST_F(Wud, ChannelKeywordSetToAnotherValueMovesToTheEndOfTheChain)
{
    // Channel keywords chain from the channel's WUD_CPTR_KEYWORDS pointer, and they can be reached
    // either through the area pointer or through the channel's stored name with its run suffix.
    uint8_t *ca = wud_new_channel_area("TH1@CH1", 1, "TIMHIS");
    ASSERT_NE(ca, nullptr);
    ASSERT_TRUE(wud_set_channel_keyword(ca, "DM_Units", "V", 0));
    ASSERT_TRUE(wud_set_named_channel_keyword("TH1@CH1.RN_3", "DM_Note", "short", 0));
    uint32_t len = 0;
    char *v = static_cast<char *>(wud_get_named_channel_keyword("TH1@CH1.RN_3", "DM_Units", &len));
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "V");
    // For channel keywords the length returned counts the NUL: "V" gives 2.
    EXPECT_EQ(len, 2u);
    uint8_t *first = wud_area_at(WUD_verify_ChanPtrs(ca, WUD_CPTR_KEYWORDS, 0, nullptr));
    ASSERT_NE(first, nullptr);
    // A channel keyword area has kind 8 and carries its channel's sequence number.
    EXPECT_EQ(i16(first + 52), 8);
    EXPECT_EQ(w32(first + 48), w32(ca + 48)) << "sequence number of the channel";

    // The value it holds: nothing is written.
    uint32_t size = wud_image_size();
    ASSERT_TRUE(wud_set_channel_keyword(ca, "DM_Note", "short", 0));
    EXPECT_EQ(wud_image_size(), size);
    // Another value, even a shorter one, and a longer one: the old area is blanked and a
    // new one ends the chain.
    ASSERT_TRUE(wud_set_channel_keyword(ca, "DM_Note", "tiny", 0));
    EXPECT_GT(wud_image_size(), size);
    ASSERT_TRUE(wud_set_channel_keyword(ca, "DM_Units", "Volts", 0));
    // The replaced DM_Units area has its first name byte and its name length at 56 zeroed.
    EXPECT_EQ(first[64], 0);
    EXPECT_EQ(w32(first + 56), 0u);
    v = static_cast<char *>(wud_get_channel_keyword(ca, "DM_Units", &len));
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "Volts");
    uint8_t *a = first;
    uint8_t *last = nullptr;
    // Walks from the chain's first area to its tail; the new DM_Units value must be there.
    for (uint32_t off = off_of(a); off; off = WUD_verify_SAPnext(a, 0, nullptr)) {
        a = wud_area_at(off);
        last = a;
    }
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(wud_keyword_value(last), reinterpret_cast<uint8_t *>(v));
    EXPECT_STREQ(static_cast<char *>(wud_get_channel_keyword(ca, "DM_Note", nullptr)), "tiny");
    EXPECT_EQ(wud_get_channel_keyword(ca, "DM_None", nullptr), nullptr);
    // A channel name that matches nothing makes the setter return 0.
    EXPECT_EQ(wud_set_named_channel_keyword("NoSuch.RN_3", "DM_Units", "V", 0), 0);
}

TEST_F(Wud, FindChannelOfAnyRunAndItsAccumulateFlag)
{
    // The accumulate flag is read from the record that the channel's WUD_CPTR_HEADER pointer
    // names, so a header area with CDH_FLAG_ACCUMULATE is attached to this channel only.
    uint8_t *ca = wud_new_channel_area("RF@LOAD", 4, "RANFLW");
    ASSERT_NE(ca, nullptr);
    uint8_t *hdr = wud_new_area(56 + CDH_SIZE);
    ASSERT_NE(hdr, nullptr);
    wud_add_channel_pointer(hdr, ca, WUD_CPTR_HEADER);
    rec_put_u32(hdr + 56 + CDH_FLAGS, CDH_FLAG_ACCUMULATE | CDH_FLAG_FULL_SCALE);
    // The second channel is made under run 4, so the lookups must find channels across runs.
    set_run(4, 20);
    ASSERT_NE(wud_new_channel_area("RF@LOAD2", 4, "RANFLW"), nullptr);
    struct Case {
        const char *name;
        bool found;
    } cases[] = {{"RF@LOAD", true}, {"RF@LOA", false}, {"RF@LOAD2", true}, {"RF", false}};
    for (const Case &c : cases) {
        int acc = -1;
        uint8_t *f = wud_find_channel_area(c.name, &acc);
        EXPECT_EQ(f != nullptr, c.found) << c.name;
        // acc is 1 only for the channel whose header carries the flag, and 0 for any other result,
        // including not found.
        EXPECT_EQ(acc, f == ca ? 1 : 0) << c.name;
    }
}

TEST(WudSampleSize, ByTypeCode)
{
    const struct {
        uint32_t code, size;
    } cases[] = {{32, 4}, {288, 4}, {800, 4}, {264, 1}, {776, 1}, {272, 2}, {784, 2}, {48, 0}, {64, 0}};
    for (auto c : cases)
        EXPECT_EQ(wud_sample_size(c.code, 0), c.size) << c.code;
}

TEST_F(Wud, StartValuesOfTheDataModeRecords)
{
    uint8_t buf[232];
    memset(buf, 0xAB, sizeof buf);
    // The status flags set before the call decide the flags word at 32: power fail alone gives
    // CDH_FLAG_POWER_FAIL. Adding error reset gives both flags.
    sys_set_flags(SYS_STATUS_FLAGS, STAT_ContinuesPowerFail);
    wud_init_chan_header(buf);
    EXPECT_EQ(rec_get_u16(buf + 0), 0);
    EXPECT_EQ(rec_get_u16(buf + 2), 32);
    EXPECT_EQ(w32(buf + 4), 0x3F800000u);
    EXPECT_EQ(w32(buf + 8), 0u);
    // Year and month at 12 and 14 come from the clock when the record is made, so they are checked
    // only against ranges.
    EXPECT_GE(rec_get_u16(buf + 12), 2020);
    EXPECT_GE(rec_get_u16(buf + 14), 1);
    EXPECT_LE(rec_get_u16(buf + 14), 12);
    for (int at : {24, 28, 36, 40})
        EXPECT_EQ(w32(buf + at), 0u) << at;
    EXPECT_EQ(w32(buf + 32), uint32_t{CDH_FLAG_POWER_FAIL});
    sys_set_flags(SYS_STATUS_FLAGS, STAT_ContinuesErrorReset);
    wud_init_chan_header(buf);
    EXPECT_EQ(w32(buf + 32), uint32_t{CDH_FLAG_POWER_FAIL | CDH_FLAG_ERROR_RESET});

    // The buffer is refilled with 0xAB so that bytes the call leaves alone stay visible.
    memset(buf, 0xAB, sizeof buf);
    wud_init_axis(buf);
    EXPECT_EQ(w32(buf + 0), 0u);
    EXPECT_EQ(w32(buf + 4), 0u);
    EXPECT_EQ(w32(buf + 8), 0x3F800000u);
    for (int i = 12; i < 92; ++i)
        ASSERT_EQ(buf[i], 0) << i;
    // The axis record ends before byte 92, which keeps its 0xAB.
    EXPECT_EQ(buf[92], 0xAB);

    // The range record is checked over its first 20 bytes.
    wud_init_range(buf);
    EXPECT_EQ(w32(buf + 0), 0u);
    EXPECT_EQ(w32(buf + 4), 0u);
    EXPECT_EQ(w32(buf + 8), 0x7F7FFFFFu);
    EXPECT_EQ(w32(buf + 12), 0xFF7FFFFFu);
    EXPECT_EQ(w32(buf + 16), 0u);
}

TEST_F(Wud, NoRoomGivesNoArea)
{
    const uint32_t size = wud_image_size();
    // A request as large as the whole RAM disk cannot fit beside the data set. It sets
    // ERR_RAMDiskFull and leaves the image size unchanged.
    EXPECT_EQ(wud_new_area(kSize), nullptr);
    EXPECT_TRUE(errors() & ERR_RAMDiskFull);
    EXPECT_EQ(wud_image_size(), size);
}

// ---- a channel's data chain ----

struct ChainCase {
    // The channel's name, samples per area, bytes per sample, samples per append, and the expected
    // count and first-sample index of each area.
    const char *channel;
    uint32_t capacity, sample_size;
    std::vector<uint32_t> appends;        // samples per call
    std::vector<uint32_t> counts, firsts;  // per area, in chain order
};

TEST_F(Wud, DataChainsGrowByEqualAreasAndCountEverySample)
{
    // SPLIT holds 4 per area, and 3 + 3 + 2 = 8 samples fill two areas. The third area is made as
    // soon as the second fills, so it exists with count 0 and first 8. ONECALL puts 12 samples
    // into areas of 5, giving 5, 5 and 2 with firsts 0, 5 and 10. SMALL shows that an append of 0
    // adds nothing.
    const ChainCase cases[] = {
        {"SPLIT", 4, 2, {3, 3, 2}, {4, 4, 0}, {0, 4, 8}},  // a full area gets its successor at once
        {"ONECALL", 5, 4, {12}, {5, 5, 2}, {0, 5, 10}},
        {"SMALL", 3, 1, {0, 1}, {1}, {0}},
    };
    for (const ChainCase &c : cases) {
        SCOPED_TRACE(c.channel);
        uint8_t *channel = wud_new_channel_area(c.channel, WUD_TYPE_TIMHIS, "TIMHIS");
        uint8_t *harea = wud_new_area(static_cast<uint32_t>(WUD_AREA_HDR) + CDH_SIZE);
        ASSERT_NE(channel, nullptr);
        ASSERT_NE(harea, nullptr);
        uint8_t *header = harea + WUD_AREA_HDR;
        // Each area is sized for exactly the capacity: for SPLIT, WUD_DATA_SAMPLES + 4 * 2 bytes.
        const uint32_t length = WUD_DATA_SAMPLES + c.capacity * c.sample_size;
        WudDataChain chain;
        uint8_t *first = wud_chain_start(&chain, channel, header, length, c.sample_size, c.capacity);
        ASSERT_NE(first, nullptr);
        std::vector<uint8_t> all;
        for (uint32_t n : c.appends) {
            std::vector<uint8_t> samples(static_cast<size_t>(n) * c.sample_size);
            // Each byte holds its index in the whole stream (mod 256), so a lost, doubled or
            // reordered sample shows in the final comparison.
            for (auto &b : samples)
                b = static_cast<uint8_t>(all.size() + (&b - samples.data()));
            EXPECT_EQ(wud_chain_append(&chain, samples.data(), n), n);
            all.insert(all.end(), samples.begin(), samples.end());
        }
        // The header's axis-1 point count is the total number of samples across all areas.
        EXPECT_EQ(w32(header + CDH_AXIS1 + AXIS_POINTS), all.size() / c.sample_size);
        EXPECT_EQ(WUD_verify_ChanPtrs(channel, WUD_CPTR_FIRST_DATA, 1, nullptr), off_of(first));
        EXPECT_EQ(WUD_verify_ChanPtrs(channel, WUD_CPTR_LAST_DATA, 1, nullptr), off_of(chain.data));
        // Walk the chain: every area of the same length and kind, its samples in order.
        std::vector<uint8_t> got;
        size_t areas = 0;
        // chain.data is the area now being filled, so the walk stops there; the count vectors say
        // how many areas to expect.
        for (uint8_t *a = first; a; ++areas) {
            ASSERT_LT(areas, c.counts.size());
            EXPECT_EQ(i16(a + WUD_AH_KIND), WUD_KIND_DATA);
            EXPECT_EQ(i16(a + WUD_AH_TYPE), WUD_TYPE_TIMHIS);
            expect_triple(a + WUD_AH_LENGTH, 16, length, "length");
            EXPECT_EQ(w32(a + WUD_AREA_HDR + RANGE_COUNT), c.counts[areas]) << "area " << areas;
            EXPECT_EQ(w32(a + WUD_AREA_HDR + RANGE_FIRST), c.firsts[areas]) << "area " << areas;
            got.insert(got.end(), a + WUD_DATA_SAMPLES,
                       a + WUD_DATA_SAMPLES + static_cast<size_t>(c.counts[areas]) * c.sample_size);
            if (a == chain.data)
                break;
            a = wud_area_at(w32(a + WUD_AH_NEXT));
        }
        EXPECT_EQ(areas + 1, c.counts.size());
        EXPECT_EQ(got, all);
    }
    EXPECT_EQ(errors(), 0u);
}

TEST_F(Wud, AFullRamDiskEndsTheChainAndOnlyIt)
{
    uint8_t *channel = wud_new_channel_area("BIG", WUD_TYPE_TIMHIS, "TIMHIS");
    uint8_t *harea = wud_new_area(static_cast<uint32_t>(WUD_AREA_HDR) + CDH_SIZE);
    ASSERT_NE(harea, nullptr);
    // Areas of a third of the RAM disk: the third one finds no room.
    const uint32_t capacity = kSize / 3 / 4;
    WudDataChain chain;
    ASSERT_NE(wud_chain_start(&chain, channel, harea + WUD_AREA_HDR, WUD_DATA_SAMPLES + capacity * 4, 4, capacity),
              nullptr);
    std::vector<uint32_t> samples(3 * capacity, 7);
    // The append stores the two areas' worth of samples, reports 2 * capacity, and drops
    // chain.data. Later appends store nothing, and no space is offered.
    EXPECT_EQ(wud_chain_append(&chain, samples.data(), 3 * capacity), 2 * capacity);
    EXPECT_EQ(chain.data, nullptr);
    EXPECT_TRUE(errors() & ERR_RAMDiskFull);
    EXPECT_EQ(w32(harea + WUD_AREA_HDR + CDH_AXIS1 + AXIS_POINTS), 2 * capacity);
    EXPECT_EQ(wud_chain_append(&chain, samples.data(), 1), 0u) << "it stores no more";
    uint32_t room = 99;
    EXPECT_EQ(wud_chain_space(&chain, &room), nullptr);
    // Only this chain stops; a 100-byte area still has room on the same RAM disk.
    EXPECT_EQ(wud_new_area(100) != nullptr, true) << "smaller areas still have room";
}

// Misuse is a bad request or an internal error, which would end a booted device: here it
// is only logged.
class WudChainMisuse : public run_test::LoggedTest {};

TEST_F(WudChainMisuse, IsReportedNotStored)
{
    set_run(3, 10);
    ASSERT_NE(wud_create("\\data\\test.wud", 0), nullptr);
    uint8_t *channel = wud_new_channel_area("M", WUD_TYPE_TIMHIS, "TIMHIS");
    uint8_t *harea = wud_new_area(static_cast<uint32_t>(WUD_AREA_HDR) + CDH_SIZE);
    WudDataChain chain;
    // Samples that would not fit the area are refused at the start.
    EXPECT_EQ(wud_chain_start(&chain, channel, harea + WUD_AREA_HDR, WUD_DATA_SAMPLES + 7, 4, 2), nullptr);
    EXPECT_NE(new_log().find("ERR_@ File " WUD_SOURCE), std::string::npos);
    forget_log();
    ASSERT_NE(wud_chain_start(&chain, channel, harea + WUD_AREA_HDR, WUD_DATA_SAMPLES + 8, 4, 2), nullptr);
    ASSERT_TRUE(nothing_reported()) << new_log();
    // Committing 3 samples to room for 2 is reported, and the area's count stays 0.
    EXPECT_EQ(wud_chain_commit(&chain, 3), 0) << "more than the room";
    EXPECT_NE(new_log().find("ERR_@ File " WUD_SOURCE), std::string::npos);
    EXPECT_EQ(w32(chain.data + WUD_AREA_HDR + RANGE_COUNT), 0u);
}

// ---- PC card reservation ----

class WudCard : public run_test::LoggedTest {
protected:
    void SetUp() override
    {
        LoggedTest::SetUp();
        // The settings record comes before the data set, as test initialisation has it.
        std::string config(PCMCIA_CONFIG_MIN_SIZE, '\0');
        // Only the storage-on byte is set; every counter in the settings record starts at 0.
        config[PCMCIA_STORAGE_ON] = 1;
        ASSERT_NE(add_file(PCMCIA_CONFIG_NAME, config), nullptr);
        // The host file that stands as component file 0 on the card.
        card_ = host("/comp0.wuc");
    }
    void TearDown() override
    {
        wud_set_component0(nullptr);
        if (file_)
            fclose(file_);
        LoggedTest::TearDown();
    }
    // The byte total the settings record counts as reserved on the card.
    uint32_t total()
    {
        return rec_get_u32(rdsk_file_data(rdsk_find_file(PCMCIA_CONFIG_NAME, RDSK_QUIET, nullptr)) +
                           PCMCIA_BYTE_TOTAL);
    }
    std::string card_;
    FILE *file_ = nullptr;
};

TEST_F(WudCard, EveryAreaReservesItsLengthInComponentFileZero)
{
    file_ = fopen(card_.c_str(), "w+b");
    ASSERT_NE(file_, nullptr);
    wud_set_component0(file_);
    ASSERT_NE(wud_create("\\data\\test.wud", 1), nullptr);
    ASSERT_NE(wud_new_area(1000), nullptr);
    // With pcm 1, every area's length is reserved in component file 0: the fresh 324 bytes plus
    // the new 1000. The settings record counts the same total.
    EXPECT_EQ(store_test::read_text(card_).size(), 184u + 140u + 1000u);
    EXPECT_EQ(total(), 184u + 140u + 1000u);
    EXPECT_STREQ(reinterpret_cast<const char *>(wud_base() + 56), "KeltoVeskPCMDataFile-v1.1");
}

TEST_F(WudCard, WithoutComponentFileZeroNoAreaIsMade)
{
    // Without a component file 0 stream, the data set is not created, a report is logged, and no
    // file is left on the RAM disk.
    EXPECT_EQ(wud_create("\\data\\test.wud", 1), nullptr);
    EXPECT_NE(new_log().find("ERR_@ File Vesk/Applcatn/Wud"), std::string::npos);
    EXPECT_EQ(rdsk_find_file("\\data\\test.wud", RDSK_QUIET, nullptr), nullptr);
}

TEST_F(WudCard, CardWriteErrorReportsFullAndMakesNoArea)
{
    file_ = fopen(card_.c_str(), "w+b");
    ASSERT_NE(file_, nullptr);
    wud_set_component0(file_);
    ASSERT_NE(wud_create("\\data\\test.wud", 1), nullptr);
    fclose(file_);
    // A stream that cannot be written: the card is full.
    file_ = fopen(card_.c_str(), "rb");
    ASSERT_NE(file_, nullptr);
    wud_set_component0(file_);
    const uint32_t size = wud_image_size();
    // The failure is logged as PCMDiskFull. No area is made, and the card file stays the size of
    // the image.
    EXPECT_EQ(wud_new_area(500), nullptr);
    EXPECT_EQ(wud_image_size(), size);
    EXPECT_EQ(store_test::read_text(card_).size(), size);
    EXPECT_NE(new_log().find("PCMDiskFull"), std::string::npos);
}

// ---- a data mode's component file ----

TEST_F(WudCard, ComponentFilesTakeTheNextNumberAndKeepWholeRecords)
{
    // A file count of 4 names the next component file, and a run-data-closed value of 1 must be
    // cleared by the open.
    uint8_t *config = rdsk_file_data(rdsk_find_file(PCMCIA_CONFIG_NAME, RDSK_QUIET, nullptr));
    rec_put_u32(config + PCMCIA_FILE_COUNT, 4);
    rec_put_u32(config + PCMCIA_RUN_DATA_CLOSED, 1);
    ASSERT_EQ(mkdir(host("/hd").c_str(), 0755) == 0 || errno == EEXIST, true);
    ASSERT_EQ(mkdir(host("/hd/Vesk").c_str(), 0755) == 0 || errno == EEXIST, true);
    store_test::write_text(host("/hd/Vesk/wud00004.wuc"), "old contents");

    WudCardFile card;
    // The open takes number 4, advances the count to 5 and truncates the existing file, so "old
    // contents" is gone.
    ASSERT_EQ(wud_card_open(&card), 0);
    EXPECT_EQ(card.number, 4u);
    EXPECT_EQ(rec_get_u32(config + PCMCIA_FILE_COUNT), 5u);
    EXPECT_EQ(rec_get_u32(config + PCMCIA_RUN_DATA_CLOSED), 0u) << "the run's card data is open";
    EXPECT_EQ(wud_card_append(&card, "abcd", 4), 4u);
    EXPECT_EQ(wud_card_append(&card, "ef", 2), 2u);
    // Ending a 6-byte record moves good_bytes to 6; only whole records count there.
    EXPECT_EQ(wud_card_end_record(&card, 6), 1);
    EXPECT_EQ(card.good_bytes, 6u);
    EXPECT_EQ(store_test::read_text(host("/hd/Vesk/wud00004.wuc")), "abcdef") << "emptied when opened";
    // Close nulls the stream, so a second close does nothing.
    wud_card_close(&card);
    EXPECT_EQ(card.file, nullptr);
    wud_card_close(&card);  // twice is harmless

    // A stream that cannot be written: the record fails, is reported once and ends the file.
    ASSERT_EQ(wud_card_open(&card), 0);
    // The next open takes number 5.
    EXPECT_EQ(card.number, 5u);
    fclose(card.file);
    card.file = fopen(host("/hd/Vesk/wud00005.wuc").c_str(), "rb");
    ASSERT_NE(card.file, nullptr);
    wud_card_append(&card, "xyz", 3);
    // The first failed record sets write_error and is reported. Later appends and record ends
    // store nothing and return 0.
    EXPECT_EQ(wud_card_end_record(&card, 3), 0);
    EXPECT_EQ(card.write_error, 1);
    EXPECT_NE(new_log().find("PCMDiskFull"), std::string::npos) << new_log();
    EXPECT_EQ(wud_card_append(&card, "xyz", 3), 0u);
    EXPECT_EQ(wud_card_end_record(&card, 3), 0);
    wud_card_close(&card);
}

TEST_F(WudCard, MirroredBuffersGoOverTheHeadOfAnExistingComponentFileOnly)
{
    ASSERT_EQ(mkdir(host("/hd").c_str(), 0755) == 0 || errno == EEXIST, true);
    ASSERT_EQ(mkdir(host("/hd/Vesk").c_str(), 0755) == 0 || errno == EEXIST, true);
    store_test::write_text(host("/hd/Vesk/wud00007.wuc"), "0123456789");
    store_test::write_text(host("/elsewhere"), "keep");
    // Number 8 on the card is a link to a file outside it.
    ASSERT_EQ(symlink(host("/elsewhere").c_str(), host("/hd/Vesk/wud00008.wuc").c_str()), 0);
    struct {
        uint32_t number;
        const char *bytes;
        int ok;
        const char *file;  // device path, and what it holds after
        const char *want;
    } cases[] = {
        {7, "abc", 1, "/hd/Vesk/wud00007.wuc", "abc3456789"},
        {7, "", 1, "/hd/Vesk/wud00007.wuc", "abc3456789"},
        {9, "abc", 0, "/hd/Vesk/wud00009.wuc", ""},  // never made
        {8, "abc", 0, "/elsewhere", "keep"},          // a link is not written through
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.number);
        // Only the head of an existing file is overwritten: "abc" over "0123456789" gives
        // "abc3456789". An empty write still succeeds. A missing number is not created, and a link
        // is not followed.
        EXPECT_EQ(wud_card_overwrite(c.number, c.bytes, strlen(c.bytes)), c.ok);
        EXPECT_EQ(store_test::read_text(host(c.file)), c.want);
    }
    char path[8];
    // An 8-byte buffer cannot hold a component file path, so wud_card_path returns -1.
    EXPECT_EQ(wud_card_path(1, path, sizeof path), -1);
}

TEST_F(WudCard, AComponentFileThatCannotBeMadeGivesItsNumberBack)
{
    uint8_t *config = rdsk_file_data(rdsk_find_file(PCMCIA_CONFIG_NAME, RDSK_QUIET, nullptr));
    // The open would take number 2, which is where the link sits.
    rec_put_u32(config + PCMCIA_FILE_COUNT, 2);
    ASSERT_EQ(mkdir(host("/hd").c_str(), 0755) == 0 || errno == EEXIST, true);
    ASSERT_EQ(mkdir(host("/hd/Vesk").c_str(), 0755) == 0 || errno == EEXIST, true);
    // A link placed on the card under the file's name is not written through.
    store_test::write_text(host("/elsewhere"), "keep");
    ASSERT_EQ(symlink(host("/elsewhere").c_str(), host("/hd/Vesk/wud00002.wuc").c_str()), 0);
    WudCardFile card;
    // The open fails and is reported as PCMDiskFull. It leaves no stream, gives number 2 back by
    // keeping the count at 2, and leaves the link's target unchanged.
    EXPECT_EQ(wud_card_open(&card), -1);
    EXPECT_EQ(card.file, nullptr);
    EXPECT_EQ(rec_get_u32(config + PCMCIA_FILE_COUNT), 2u);
    EXPECT_NE(new_log().find("PCMDiskFull"), std::string::npos) << new_log();
    EXPECT_EQ(store_test::read_text(host("/elsewhere")), "keep");
}

}  // namespace wud_test
