/*
 * Tests a file store laid out inside one memory block: a header, a chain of entries starting at a
 * root entry named "!", and three system records (LogBook, RunReq, RunParms) that formatting
 * writes after the root. Every structural word and name is stored as three adjacent copies and
 * read by two-of-three voting (rdsk_validate_3rword, rdsk_vote_name). Voting repairs a single bad
 * copy and raises ERR_ParityStatus; when no two copies agree it marks damage in quiet mode, or
 * raises a parity error that leads to shutdown in reporting mode. The StoreTest fixture supplies
 * the store, add_file, restart, byte access through at() and readers for the error and status
 * flags. The tests cover the formatted layout, mount decisions, voting and repair, creating,
 * growing, shrinking and deleting files, checksum sealing, the line and word readers over a file's
 * data, and mapping the device.
 */
#include "applcatn/rdsk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesk/testing/store_fixture.h"

namespace {

using store_test::StoreTest;
using store_test::count_of;
using store_test::log_text;

// The system records follow one another, each placed after the previous entry's header plus
// payload; kFormattedUsed is therefore the used size right after formatting, for example kRunReqAt
// = kLogBookAt + RDSK_ENT_HDR + LOGBOOK_SIZE.
constexpr uint32_t kLogBookAt = RDSK_FORMATTED_USED;
constexpr uint32_t kRunReqAt = kLogBookAt + RDSK_ENT_HDR + LOGBOOK_SIZE;
constexpr uint32_t kRunParmsAt = kRunReqAt + RDSK_ENT_HDR + RUNREQ_SIZE;
constexpr uint32_t kFormattedUsed = kRunParmsAt + RDSK_ENT_HDR + RUNPARMS_SIZE;

using RdskStore = StoreTest;

// Checks that the three 4-byte copies at p, p+4 and p+8 all equal v.
void expect_triple(const uint8_t *p, uint32_t v, const char *what)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rec_get_u32(p + 4 * i), v) << what << " copy " << i;
}

// The expected text is the name padded with NULs to the field width, so bytes after the name must
// be zero in all three copies.
void expect_name3(const uint8_t *p, const char *name, uint32_t field, const char *what)
{
    for (int i = 0; i < 3; ++i) {
        std::string want(field, '\0');
        memcpy(want.data(), name, strlen(name));
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(p + i * field), field), want) << what << " copy " << i;
    }
}

// On a freshly formatted store, each entry's self holds its own offset, next holds the offset of
// the following entry (0 for the last one), and the check word is 0.
TEST_F(RdskStore, FormatLaysOutHeaderRootAndSystemRecords)
{
    const uint8_t *b = rdsk_base();
    expect_triple(b + RDSK_HDR_SELF, 0, "header self");
    expect_name3(b + RDSK_HDR_MAGIC, "RAMDISK-v4.8", RDSK_MAGIC_LEN, "magic");
    expect_triple(b + RDSK_HDR_TOTAL, kSize, "total");
    expect_triple(b + RDSK_HDR_USED, kFormattedUsed, "used");

    struct Entry {
        uint32_t at, next, size;
        const char *name;
    };
    // The root has size 0 and links to the LogBook; RunParms ends the chain with next 0.
    const Entry entries[] = {
        {RDSK_ROOT, kLogBookAt, 0, "!"},
        {kLogBookAt, kRunReqAt, LOGBOOK_SIZE, "\\system\\LogBook"},
        {kRunReqAt, kRunParmsAt, RUNREQ_SIZE, "\\system\\RunReq"},
        {kRunParmsAt, 0, RUNPARMS_SIZE, "\\system\\RunParms"},
    };
    for (const Entry &e : entries) {
        SCOPED_TRACE(e.name);
        expect_triple(b + e.at + RDSK_ENT_SELF, e.at, "self");
        expect_triple(b + e.at + RDSK_ENT_NEXT, e.next, "next");
        expect_name3(b + e.at + RDSK_ENT_NAME, e.name, RDSK_NAME_LEN, "name");
        expect_triple(b + e.at + RDSK_ENT_SIZE, e.size, "size");
        EXPECT_EQ(rec_get_u32(b + e.at + RDSK_ENT_CHECK), 0u);
    }

    // The LogBook: four leading words 0 and an empty ring (one new line, never wrapped).
    const uint8_t *lb = b + kLogBookAt + RDSK_ENT_HDR;
    EXPECT_EQ(rdsk_logbook(), lb);
    for (uint32_t w = 0; w < 16; w += 4)
        EXPECT_EQ(rec_get_u32(lb + w), 0u) << "LogBook word at " << w;
    EXPECT_EQ(rec_get_u32(lb + LOGBOOK_OLDEST), 16384u);
    // Write position 1 lies just past the single '\n' already in the ring, which is followed by a
    // NUL.
    EXPECT_EQ(rec_get_u32(lb + LOGBOOK_WRITE_POS), 1u);
    EXPECT_EQ(lb[LOGBOOK_TEXT], '\n');
    EXPECT_EQ(lb[LOGBOOK_TEXT + 1], 0);
    EXPECT_EQ(lb[LOGBOOK_GUARD], 0);

    const uint8_t *rq = b + kRunReqAt + RDSK_ENT_HDR;
    for (uint32_t w = 0; w < RUNREQ_SIZE; w += 4)
        EXPECT_EQ(rec_get_u32(rq + w), 0u) << "RunReq word at " << w;

    const uint8_t *rp = b + kRunParmsAt + RDSK_ENT_HDR;
    for (uint32_t i = 0; i < RUNPARMS_SIZE; i += 4) {
        // RunParms is zero except for sync mode, which is 1, and the budget window, which has all
        // bits set.
        const uint32_t want = i == RUNPARMS_SYNC_MODE ? 1u : i == RUNPARMS_BUDGET_WINDOW ? 0xFFFFFFFFu : 0u;
        EXPECT_EQ(rec_get_u32(rp + i), want) << "RunParms word at " << i;
    }
}

TEST_F(RdskStore, FormattedHeaderAloneUses232Bytes)
{
    // Writing only the header and root leaves 232 bytes used with the root as the last file;
    // rdsk_check returns 1 because the system records are absent.
    rdsk_format_header();
    EXPECT_EQ(rdsk_vote_used(), 232u);
    EXPECT_EQ(rdsk_last_file(RDSK_QUIET, nullptr), reinterpret_cast<RdskFileEntry *>(rdsk_base() + RDSK_ROOT));
    EXPECT_STREQ(rdsk_vote_name(rdsk_last_file(RDSK_QUIET, nullptr), RDSK_QUIET, nullptr), "!");
    // Without its system records the store is not usable.
    EXPECT_EQ(rdsk_check(), 1);
}

TEST_F(RdskStore, SurvivesRestartWithFilesAndFlags)
{
    ASSERT_NE(add_file("\\setup\\a.qem", "abc"), nullptr);
    // Both flag words set before restart must read back unchanged after it, along with the file's
    // size and data.
    sys_set_flags(SYS_ERROR_FLAGS, ERR_RAMDiskFull);
    sys_set_flags(SYS_STATUS_FLAGS, STAT_TestInitialised);

    // A restart return of 0 means the store was mounted without formatting.
    EXPECT_EQ(restart(), 0);
    RdskFileEntry *e = rdsk_find_file("\\setup\\a.qem", RDSK_QUIET, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(rdsk_file_size(e, RDSK_QUIET, nullptr), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rdsk_file_data(e)), 3), "abc");
    EXPECT_EQ(errors(), ERR_RAMDiskFull);
    EXPECT_EQ(status(), STAT_TestInitialised);
}

// force is passed to restart, request_word goes into the LogBook's format-request field, and
// formatted and indicator are the expected return value and output.
struct MountCase {
    const char *name;
    int force;
    uint16_t request_word;
    bool damage_magic;
    int formatted;
    uint16_t indicator;
};

class RdskMount : public StoreTest, public ::testing::WithParamInterface<MountCase> {};

TEST_P(RdskMount, FormatsWhenAskedOrUnusable)
{
    const MountCase &c = GetParam();
    ASSERT_NE(add_file("\\setup\\keep.qem", "x"), nullptr);
    // The format request is written into the LogBook before restart reads it.
    rec_put_u16(rdsk_logbook() + LOGBOOK_FORMAT_REQUEST, c.request_word);
    if (c.damage_magic) {
        // Two copies of the magic text differ from the third and from each other.
        at(RDSK_HDR_MAGIC)[0] = 'X';
        at(RDSK_HDR_MAGIC + RDSK_MAGIC_LEN)[0] = 'Y';
    }
    // Preset to 7 so the test sees that restart writes the indicator in every case.
    uint16_t indicator = 7;
    EXPECT_EQ(restart(c.force, &indicator), c.formatted);
    EXPECT_EQ(indicator, c.indicator);
    EXPECT_EQ(rdsk_find_file("\\setup\\keep.qem", RDSK_QUIET, nullptr) != nullptr, !c.formatted);
    // Without formatting, used still includes keep.qem: one entry header plus its one data byte.
    EXPECT_EQ(rdsk_vote_used(), c.formatted ? kFormattedUsed : kFormattedUsed + RDSK_ENT_HDR + 1);
    // Restart clears the request word whether or not it formatted.
    EXPECT_EQ(rec_get_u16(rdsk_logbook() + LOGBOOK_FORMAT_REQUEST), 0u);
}

// The indicator is 1 only for a forced or requested format of a sound store; when the store is
// unusable it is 0, even with force set.
INSTANTIATE_TEST_SUITE_P(Cases, RdskMount,
                         ::testing::Values(MountCase{"sound", 0, 0, false, 0, 0},
                                           MountCase{"forced", 1, 0, false, 1, 1},
                                           MountCase{"requested", 0, 1, false, 1, 1},
                                           MountCase{"unusable", 0, 0, true, 1, 0},
                                           MountCase{"unusable_and_forced", 1, 0, true, 1, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- votes ----

struct VoteCase {
    const char *name;
    uint32_t a, b, c;
    int mode;
    uint32_t value;
    uint32_t after_a, after_b, after_c;
    uint16_t damage;
    uint32_t flags;
};

class RdskVote : public StoreTest, public ::testing::WithParamInterface<VoteCase> {};

// damage is preset to 9 so that every case shows the vote overwrote it, with 0 when a value was
// found.
TEST_P(RdskVote, TwoOfThreeWithRepair)
{
    const VoteCase &c = GetParam();
    uint8_t t[12];
    rec_put_u32(t, c.a);
    rec_put_u32(t + 4, c.b);
    rec_put_u32(t + 8, c.c);
    uint16_t damage = 9;
    EXPECT_EQ(rdsk_validate_3rword(t, c.mode, &damage), c.value);
    EXPECT_EQ(rec_get_u32(t), c.after_a);
    EXPECT_EQ(rec_get_u32(t + 4), c.after_b);
    EXPECT_EQ(rec_get_u32(t + 8), c.after_c);
    EXPECT_EQ(damage, c.damage);
    EXPECT_EQ(errors(), c.flags);
    // For a repair, the log names the file and a line that depends on which copy was wrong, shows
    // the first two copies in hex, and names ERR_ParityStatus exactly once.
    if (c.flags & ERR_ParityStatus) {
        const std::string log = log_text();
        EXPECT_NE(log.find("ERR_@ File Vesk/Applcatn/Rdsk Line"), std::string::npos);
        EXPECT_NE(log.find(c.a == c.c ? "Line 771" : "Line 780"), std::string::npos);
        char mismatch[64];
        snprintf(mismatch, sizeof mismatch, "0x%X != 0x%X", c.a, c.b);
        EXPECT_NE(log.find(mismatch), std::string::npos) << log;
        EXPECT_EQ(count_of(log, "ERR_ParityStatus"), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RdskVote,
    ::testing::Values(VoteCase{"all_agree", 5, 5, 5, RDSK_REPORT, 5, 5, 5, 5, 0, 0},
                      // The third copy is not compared when the first two agree.
                      VoteCase{"third_odd_unseen", 5, 5, 6, RDSK_REPORT, 5, 5, 5, 6, 0, 0},
                      VoteCase{"second_repaired", 0x10, 0x99, 0x10, RDSK_REPORT, 0x10, 0x10, 0x10, 0x10, 0,
                               ERR_ParityStatus},
                      VoteCase{"first_repaired", 0x99, 0x20, 0x20, RDSK_QUIET, 0x20, 0x20, 0x20, 0x20, 0,
                               ERR_ParityStatus},
                      VoteCase{"all_differ_quiet", 1, 2, 3, RDSK_QUIET, 0, 1, 2, 3, 1, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// A single damaged copy of any structural word or name is repaired by the next walk.
struct RepairCase {
    const char *name;
    uint32_t offset; // relative to the entry of "\setup\b.qem", or absolute for the header
    bool header;
    uint32_t width;  // 4 for words, else the width of the text field
    // Which copy, 0 or 1, is damaged.
    int copy;
};

class RdskRepair : public StoreTest, public ::testing::WithParamInterface<RepairCase> {};

// Two files are added so that the walk to c.qem passes through b.qem's entry, where one copy of a
// field has been altered; rdsk_check must repair it back to its original bytes.
TEST_P(RdskRepair, SingleDamagedCopyIsRepaired)
{
    const RepairCase &c = GetParam();
    RdskFileEntry *e = add_file("\\setup\\b.qem", "hello");
    ASSERT_NE(e, nullptr);
    ASSERT_NE(add_file("\\setup\\c.qem", "world"), nullptr);
    const uint32_t base = c.header ? 0 : rdsk_entry_offset(e);
    // Copies of a field sit next to each other, width bytes apart, so copy n starts at offset +
    // n*width.
    const uint32_t stride = c.width;
    uint8_t *copy = at(base + c.offset + c.copy * stride);
    const std::vector<uint8_t> good(copy, copy + c.width);
    copy[0] ^= 0x5A;

    EXPECT_EQ(rdsk_check(), 0);
    EXPECT_NE(rdsk_find_file("\\setup\\c.qem", RDSK_REPORT, nullptr), nullptr);
    EXPECT_EQ(std::vector<uint8_t>(copy, copy + c.width), good);
    EXPECT_EQ(errors(), ERR_ParityStatus);
}

INSTANTIATE_TEST_SUITE_P(Cases, RdskRepair,
                         ::testing::Values(RepairCase{"entry_self_a", RDSK_ENT_SELF, false, 4, 0},
                                           RepairCase{"entry_next_b", RDSK_ENT_NEXT, false, 4, 1},
                                           RepairCase{"entry_next_a", RDSK_ENT_NEXT, false, 4, 0},
                                           RepairCase{"entry_size_b", RDSK_ENT_SIZE, false, 4, 1},
                                           RepairCase{"entry_name_a", RDSK_ENT_NAME, false, 32, 0},
                                           RepairCase{"entry_name_b", RDSK_ENT_NAME, false, 32, 1},
                                           RepairCase{"header_total_b", RDSK_HDR_TOTAL, true, 4, 1},
                                           RepairCase{"header_used_a", RDSK_HDR_USED, true, 4, 0},
                                           RepairCase{"header_self_a", RDSK_HDR_SELF, true, 4, 0},
                                           RepairCase{"header_magic_b", RDSK_HDR_MAGIC, true, 16, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(RdskStore, ThreeDifferentCopiesAreReportedAsParityError)
{
    RdskFileEntry *e = add_file("\\setup\\n.qem", "x");
    ASSERT_NE(e, nullptr);
    // After these writes all three name copies start differently: 'A', 'B' and the original first
    // byte.
    uint8_t *name = at(rdsk_entry_offset(e) + RDSK_ENT_NAME);
    name[0] = 'A';
    name[RDSK_NAME_LEN] = 'B';
    uint8_t triple[12];
    rec_put_u32(triple, 1);
    rec_put_u32(triple + 4, 2);
    rec_put_u32(triple + 8, 3);

    // Quiet mode only marks the damage and gives no value.
    uint16_t damage = 0;
    // Quiet voting only marks the damage: the name vote and the find both return null, and no flag
    // is raised.
    EXPECT_EQ(rdsk_vote_name(e, RDSK_QUIET, &damage), nullptr);
    EXPECT_EQ(damage, 1);
    EXPECT_EQ(rdsk_find_file("\\setup\\n.qem", RDSK_QUIET, &damage), nullptr);
    EXPECT_EQ(errors(), 0u);

    // Reporting mode raises the error, which ends in the emergency shutdown; the
    // store (and so the LogBook) is shared with the process that shut down.
    struct Case {
        const char *what;
        void (*vote)(RdskFileEntry *, uint8_t *);
        const char *location;
    };
    // Each reporting vote runs in an EXPECT_EXIT child; its flags and log lines remain readable in
    // the parent afterwards.
    const Case cases[] = {
        {"word", [](RdskFileEntry *, uint8_t *t) { rdsk_validate_3rword(t, RDSK_REPORT, nullptr); },
         "ERR_@ File Vesk/Applcatn/Rdsk Line 788\n"},
        {"name", [](RdskFileEntry *entry, uint8_t *) { rdsk_vote_name(entry, RDSK_REPORT, nullptr); },
         "ERR_@ File Vesk/Applcatn/Rdsk Line 831\n"},
        {"walk", [](RdskFileEntry *, uint8_t *) { rdsk_find_file("\\setup\\none", RDSK_REPORT, nullptr); },
         "ERR_@ File Vesk/Applcatn/Rdsk Line 831\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing both flag words first lets each case see only the error raised by its own
        // child.
        sys_clear_flags(SYS_ERROR_FLAGS, 0xFFFFFFFFu);
        sys_clear_flags(SYS_STATUS_FLAGS, 0xFFFFFFFFu);
        const size_t before = count_of(log_text(), c.location);
        EXPECT_EXIT(c.vote(e, triple), ::testing::ExitedWithCode(1), "");
        EXPECT_EQ(errors(), ERR_ParityError);
        EXPECT_EQ(status(), STAT_Shutdown);
        // Each case adds exactly one report at its location.
        EXPECT_EQ(count_of(log_text(), c.location), before + 1);
    }
    // The word vote logs its first two copies, 1 and 2, in this form.
    EXPECT_NE(log_text().find("\n0x1 != 0x2\n"), std::string::npos);
}

TEST_F(RdskStore, TwoDamagedCopiesOfNextMakeTheStoreUnusable)
{
    RdskFileEntry *e = add_file("\\setup\\b.qem", "hello");
    ASSERT_NE(e, nullptr);
    ASSERT_NE(add_file("\\setup\\c.qem", "world"), nullptr);
    const uint32_t next = rdsk_entry_offset(e) + RDSK_ENT_NEXT;
    // Copies 0 and 1 of next get different values while copy 2 keeps the real one, so all three
    // differ: the walk fails with damage, rdsk_check returns 1, restart formats, and b.qem is
    // gone.
    rec_put_u32(at(next), 0x1111);
    rec_put_u32(at(next + 4), 0x2222);

    uint16_t damage = 0;
    EXPECT_EQ(rdsk_find_file("\\setup\\c.qem", RDSK_QUIET, &damage), nullptr);
    EXPECT_EQ(damage, 1);
    EXPECT_EQ(rdsk_check(), 1);
    EXPECT_EQ(restart(), 1);
    EXPECT_EQ(rdsk_find_file("\\setup\\b.qem", RDSK_QUIET, nullptr), nullptr);
}

TEST_F(RdskStore, NextOffsetOutsideTheStoreIsDamageNotAStrayRead)
{
    RdskFileEntry *e = add_file("\\setup\\b.qem", "hello");
    ASSERT_NE(e, nullptr);
    // All three copies agree on an offset far beyond the used size.
    for (int i = 0; i < 3; ++i)
        rec_put_u32(at(rdsk_entry_offset(e) + RDSK_ENT_NEXT + 4 * i), 0x7FFFFF00u);
    uint16_t damage = 0;
    EXPECT_EQ(rdsk_last_file(RDSK_QUIET, &damage), nullptr);
    EXPECT_EQ(damage, 1);
    EXPECT_EQ(rdsk_check(), 1);
}

// ---- creating, growing, deleting ----

TEST_F(RdskStore, CreateNeedsMoreThan148FreeBytes)
{
    // Each case fills the store with an empty file and then extends it until exactly free_bytes
    // remain; rdsk_create fails at 148 free bytes and succeeds at 149.
    const uint32_t used = rdsk_vote_used();
    struct Case {
        uint32_t free_bytes;
        bool fits;
    };
    for (const Case c : {Case{148, false}, Case{149, true}}) {
        SCOPED_TRACE(c.free_bytes);
        ASSERT_NE(add_file("\\data\\fill.wud", ""), nullptr);
        ASSERT_NE(rdsk_extend(kSize - rdsk_vote_used() - c.free_bytes), nullptr);
        // Everything but the LogBook, which records the error.
        auto outside_logbook = [&] {
            std::vector<uint8_t> v(rdsk_base(), rdsk_base() + kLogBookAt);
            v.insert(v.end(), rdsk_base() + kRunReqAt, rdsk_base() + kSize);
            return v;
        };
        const std::vector<uint8_t> before = outside_logbook();
        RdskFileEntry *e = rdsk_create("\\data\\next");
        EXPECT_EQ(e != nullptr, c.fits);
        EXPECT_EQ(errors() & ERR_RAMDiskFull, c.fits ? 0u : ERR_RAMDiskFull);
        if (!c.fits) {
            // A refused create changes no store bytes outside the LogBook.
            EXPECT_TRUE(before == outside_logbook());
        }
        // Back to the formatted store for the next case.
        if (e) {
            // Only the last file can be deleted, so the new file goes before the fill file.
            ASSERT_EQ(rdsk_delete(e, RDSK_QUIET, nullptr), 1);
        }
        ASSERT_EQ(rdsk_delete(rdsk_find_file("\\data\\fill.wud", RDSK_QUIET, nullptr), RDSK_QUIET, nullptr), 1);
        ASSERT_EQ(rdsk_vote_used(), used);
        sys_clear_flags(SYS_ERROR_FLAGS, ERR_RAMDiskFull);
    }
}

TEST_F(RdskStore, ExtendBeyondTheStoreFailsAndChangesNothing)
{
    RdskFileEntry *e = add_file("\\data\\d.wud", "12");
    ASSERT_NE(e, nullptr);
    const uint32_t used = rdsk_vote_used();
    // Growing by all the free bytes fails, as does growing by 0xFFFFFFFF; neither changes used or
    // the file's size.
    EXPECT_EQ(rdsk_extend(kSize - used), nullptr);
    EXPECT_EQ(rdsk_extend(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(errors(), ERR_RAMDiskFull);
    EXPECT_EQ(rdsk_vote_used(), used);
    EXPECT_EQ(rdsk_file_size(e, RDSK_QUIET, nullptr), 2u);
    // The largest growth that leaves one byte free still works.
    EXPECT_NE(rdsk_extend(kSize - used - 1), nullptr);
}

TEST_F(RdskStore, ShrinkTakesBytesOffTheLastFile)
{
    RdskFileEntry *e = add_file("\\data\\d.wud", "123456");
    ASSERT_NE(e, nullptr);
    const uint32_t used = rdsk_vote_used();
    // Shrinking the 6-byte last file by 4 leaves 2 bytes and lowers used by 4, and the chain still
    // checks clean.
    rdsk_shrink(e, 4);
    EXPECT_EQ(rdsk_file_size(e, RDSK_QUIET, nullptr), 2u);
    EXPECT_EQ(rdsk_vote_used(), used - 4);
    EXPECT_EQ(rdsk_check(), 0);
}

struct DeleteCase {
    const char *name;
    const char *target; // "!" for the root entry
    int result;
    uint16_t damage;
};

class RdskDelete : public StoreTest, public ::testing::WithParamInterface<DeleteCase> {};

// Only the last entry may be deleted; any other target, including a system record or the root,
// returns 0 with damage 1 and leaves used as it was.
TEST_P(RdskDelete, OnlyTheLastFileGoes)
{
    const DeleteCase &c = GetParam();
    ASSERT_NE(add_file("\\setup\\first.qem", "1"), nullptr);
    ASSERT_NE(add_file("\\setup\\last.qem", "22"), nullptr);
    const uint32_t used = rdsk_vote_used();
    RdskFileEntry *target = strcmp(c.target, "!") == 0 ? reinterpret_cast<RdskFileEntry *>(at(RDSK_ROOT))
                                                        : rdsk_find_file(c.target, RDSK_QUIET, nullptr);
    ASSERT_NE(target, nullptr);
    uint16_t damage = 0;
    EXPECT_EQ(rdsk_delete(target, RDSK_QUIET, &damage), c.result);
    EXPECT_EQ(damage, c.damage);
    if (c.result) {
        // Deleting last.qem frees its header plus its 2 data bytes.
        EXPECT_EQ(rdsk_vote_used(), used - RDSK_ENT_HDR - 2);
        EXPECT_EQ(rdsk_find_file("\\setup\\last.qem", RDSK_QUIET, nullptr), nullptr);
        EXPECT_STREQ(rdsk_vote_name(rdsk_last_file(RDSK_QUIET, nullptr), RDSK_QUIET, nullptr), "\\setup\\first.qem");
        EXPECT_EQ(rdsk_check(), 0);
    } else {
        EXPECT_EQ(rdsk_vote_used(), used);
        EXPECT_NE(rdsk_find_file("\\setup\\last.qem", RDSK_QUIET, nullptr), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RdskDelete,
                         ::testing::Values(DeleteCase{"last", "\\setup\\last.qem", 1, 0},
                                           DeleteCase{"not_last", "\\setup\\first.qem", 0, 1},
                                           DeleteCase{"system_record", "\\system\\RunParms", 0, 1},
                                           DeleteCase{"root", "!", 0, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(RdskStore, DeleteOfSameNamedLastFileKeepsTheEarlierOne)
{
    ASSERT_NE(add_file("\\setup\\twin.qem", "first"), nullptr);
    ASSERT_NE(add_file("\\setup\\other.qem", "o"), nullptr);
    RdskFileEntry *twin2 = add_file("\\setup\\twin.qem", "second");
    ASSERT_NE(twin2, nullptr);
    // twin2 is the last entry and goes; the earlier entry with the same name keeps its "first"
    // data.
    ASSERT_EQ(rdsk_delete(twin2, RDSK_QUIET, nullptr), 1);
    EXPECT_NE(rdsk_find_file("\\setup\\other.qem", RDSK_QUIET, nullptr), nullptr);
    RdskFileEntry *twin1 = rdsk_find_file("\\setup\\twin.qem", RDSK_QUIET, nullptr);
    ASSERT_NE(twin1, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rdsk_file_data(twin1)), 5), "first");
    EXPECT_EQ(rdsk_check(), 0);
}

TEST_F(RdskStore, DeleteUserFilesStopsAtTheSystemRecords)
{
    for (const char *n : {"\\setup\\a.qem", "\\batch\\a.bat", "\\data\\a.wud"})
        ASSERT_NE(add_file(n, "x"), nullptr);
    // Removes entries from the end until RunParms is the last, leaving used at its formatted size.
    rdsk_delete_user_files(RDSK_QUIET, nullptr);
    EXPECT_STREQ(rdsk_vote_name(rdsk_last_file(RDSK_QUIET, nullptr), RDSK_QUIET, nullptr), "\\system\\RunParms");
    EXPECT_EQ(rdsk_vote_used(), kFormattedUsed);
}

TEST_F(RdskStore, FindWantsTheWholeName)
{
    ASSERT_NE(add_file("\\setup\\abc.qem", "x"), nullptr);
    // A prefix, a longer name, a different case and the empty name all miss.
    for (const char *miss : {"\\setup\\abc", "\\setup\\abc.qem2", "\\SETUP\\abc.qem", ""})
        EXPECT_EQ(rdsk_find_file(miss, RDSK_QUIET, nullptr), nullptr) << miss;
    EXPECT_NE(rdsk_find_file("\\setup\\abc.qem", RDSK_QUIET, nullptr), nullptr);
}

TEST_F(RdskStore, NamesLongerThan31AreRefused)
{
    const std::string at_limit(31, 'n');
    const std::string too_long(32, 'n');
    // A 31-character name is accepted; a 32-character one is refused without using space or
    // raising a flag.
    EXPECT_NE(rdsk_create(at_limit.c_str()), nullptr);
    const uint32_t used = rdsk_vote_used();
    EXPECT_EQ(rdsk_create(too_long.c_str()), nullptr);
    EXPECT_EQ(rdsk_vote_used(), used);
    EXPECT_EQ(errors(), 0u);
}

// ---- check words ----

TEST_F(RdskStore, SealedSetupFilesCatchChanges)
{
    RdskFileEntry *setup = add_file("\\setup\\s.qem", "setup text");
    RdskFileEntry *zero = add_file("\\sim\\zero", std::string(4, '\0'));
    RdskFileEntry *other = add_file("\\data\\x.wud", "data");
    ASSERT_TRUE(setup && zero && other);
    // After sealing, only the \setup file's check word holds its non-zero sum; the \data file and
    // the all-zero \sim file keep 0 and may change freely without failing verification.
    rdsk_seal_checksums();
    const uint32_t sum = rdsk_checksum(setup, RDSK_QUIET, nullptr);
    EXPECT_NE(sum, 0u);
    EXPECT_EQ(rec_get_u32(reinterpret_cast<uint8_t *>(setup) + RDSK_ENT_CHECK), sum);
    EXPECT_EQ(rec_get_u32(reinterpret_cast<uint8_t *>(zero) + RDSK_ENT_CHECK), 0u);
    EXPECT_EQ(rec_get_u32(reinterpret_cast<uint8_t *>(other) + RDSK_ENT_CHECK), 0u);
    EXPECT_EQ(rdsk_verify_checksums(RDSK_QUIET, nullptr), 1);

    // Files outside the sealed kinds and files summing to 0 may change freely.
    rdsk_file_data(other)[0] = 'D';
    rdsk_file_data(zero)[0] = 1;
    EXPECT_EQ(rdsk_verify_checksums(RDSK_QUIET, nullptr), 1);

    rdsk_file_data(setup)[0] = 'S';
    // Changing the sealed file fails verification and logs ERR_BadCheckSum with the file's name.
    EXPECT_EQ(rdsk_verify_checksums(RDSK_QUIET, nullptr), 0);
    const std::string log = log_text();
    EXPECT_NE(log.find("\nERR_BadCheckSum:\\setup\\s.qem\n\n"), std::string::npos) << log;
}

// ---- readers ----

class RdskReaders : public StoreTest {
protected:
    // Stores bytes as a \batch file and opens a reader on it; returns null if the file could not
    // be added.
    RdskReader *open_with(const std::string &bytes)
    {
        RdskFileEntry *e = add_file("\\batch\\t.bat", bytes);
        return e ? rdsk_open(e) : nullptr;
    }
};

TEST_F(RdskReaders, ScriptLinesDropBlanksCrLfAndEmptyLines)
{
    // Leading blanks, the CR before LF and the empty line are dropped; once the data is used up
    // the call returns 0 with an empty string.
    RdskReader *r = open_with("  SHL_rem comment\r\n\r\nPROF_create x\n");
    ASSERT_NE(r, nullptr);
    char buf[64];
    const char *want[] = {"SHL_rem comment", "PROF_create x", ""};
    for (const char *w : want) {
        EXPECT_EQ(rdsk_read_script_line(r, buf, sizeof buf), strlen(w));
        EXPECT_STREQ(buf, w);
    }
    EXPECT_EQ(rdsk_eof(r), 1);
    rdsk_close(r);
}

TEST_F(RdskReaders, ScriptLineKeepsTabsAndCutsWithOneCharacterLost)
{
    RdskReader *r = open_with("A\tB\nabcdefgh\n");
    ASSERT_NE(r, nullptr);
    char buf[6];
    // A tab is kept inside the line, so "A\tB" has length 3.
    EXPECT_EQ(rdsk_read_script_line(r, buf, sizeof buf), 3u);
    EXPECT_STREQ(buf, "A\tB");
    // Five bytes fit before the cut; the last of them gives way to the NUL.
    EXPECT_EQ(rdsk_read_script_line(r, buf, sizeof buf), 4u);
    EXPECT_STREQ(buf, "abcd");
    rdsk_close(r);
}

TEST_F(RdskReaders, TextLinesHandleCrLfNulAndTheEnd)
{
    // A NUL ends "three" as the end of the data does, so both "three" and "four" report at_end 1.
    RdskReader *r = open_with(std::string("one\r\ntwo\nthree", 14) + std::string("\0four", 5));
    ASSERT_NE(r, nullptr);
    struct Want {
        const char *text;
        int at_end;
    };
    const Want want[] = {{"one", 0}, {"two", 0}, {"three", 1}, {"four", 1}};
    char buf[32];
    for (const Want &w : want) {
        int end = -1;
        EXPECT_EQ(rdsk_read_line(r, buf, sizeof buf, &end), strlen(w.text));
        EXPECT_STREQ(buf, w.text);
        EXPECT_EQ(end, w.at_end) << w.text;
    }
    rdsk_close(r);
}

TEST_F(RdskReaders, WordsNeedAllTheirBytes)
{
    RdskReader *r = open_with(std::string("\x01\x02\x03\x04\x05\x06\x07", 7));
    ASSERT_NE(r, nullptr);
    // Bytes 01 02 03 04 make 0x04030201, so words are read low byte first.
    EXPECT_EQ(rdsk_read_u32(r), 0x04030201u);
    EXPECT_EQ(rdsk_read_u32(r), 0u); // three bytes left: no word, no movement
    EXPECT_EQ(rdsk_read_u16(r), 0x0605u);
    EXPECT_EQ(rdsk_read_u16(r), 0u);
    EXPECT_EQ(rdsk_read_byte(r), 0x07u);
    EXPECT_EQ(rdsk_eof(r), 1);
    EXPECT_EQ(rdsk_read_byte(r), 0u);
    // Rewind returns the reader to the first byte.
    rdsk_rewind(r);
    EXPECT_EQ(rdsk_read_byte(r), 0x01u);
    rdsk_close(r);
}

TEST_F(RdskStore, MapRefusesSmallOrMissingDevices)
{
    // Unmaps first so that each failed map leaves the base null.
    rdsk_unmap();
    make_device(RDSK_MIN_SIZE - 1);
    EXPECT_EQ(rdsk_map("/dev/ramdisk"), RDSK_MAP_SMALL);
    EXPECT_EQ(rdsk_map("/dev/no-such-ramdisk"), RDSK_MAP_OPEN);
    EXPECT_EQ(rdsk_base(), nullptr);
    make_device(RDSK_MIN_SIZE);
    EXPECT_EQ(rdsk_map("/dev/ramdisk"), RDSK_MAP_OK);
    // Mounting the newly mapped device returns 1, the value restart returns when it formats.
    EXPECT_EQ(rdsk_mount(0, nullptr), 1);
}

} // namespace
