// The system utilities that follow the uploaded setup: the slots' settings loaded from
// and saved to the setup's transducer files, and the Yub output opened for the setup
// with run numbers that go on in a resumed file.
#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applcatn/rdsk.h"
#include "applcatn/sysdev.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/test_run.h"
#include "vesk/testing/run_fixture.h"
#include "vbus/e_server.h"
#include "vesk/e_yub.h"
#include "vesk/testing/inproc_server.h"

namespace {

const char kSetup[] = "[DataItem_1]\nID=DM1\nPrefix=MS_TIMHIS\n[ChanItem_1]\nID=C1\nID_1=Strain\n";

class SetupTest : public run_test::SlotsTest {
protected:
    void SetUp() override
    {
        SlotsTest::SetUp();
        set_short_name("t");
        set_long_name("Bench rig, left front corner");
    }
    void set_short_name(const std::string &name)
    {
        uint8_t *p = rdsk_runparms() + RUNPARMS_SHORT_NAME;
        memset(p, 0, RUNPARMS_SHORT_NAME_LEN);
        memcpy(p, name.data(), name.size());
    }
    std::string file(const char *name)
    {
        RdskFileEntry *e = rdsk_find_file(name, RDSK_QUIET, nullptr);
        if (!e)
            return "<missing>";
        return std::string(reinterpret_cast<const char *>(rdsk_file_data(e)), rdsk_file_size(e, RDSK_QUIET, nullptr));
    }
};

// ---- slot settings ----

struct SlotFiles {
    const char *name;
    uint32_t size;       // settings size of the slot
    const char *xdcr;    // "\xdcr\t.<name>", null: none
    const char *working; // "\system\.<name>", null: none
};

// Slot 0 and 1 copy; slot 2 has settings size 0; slot 3's transducer file is shorter than
// its settings; slot 4 has no transducer file; slot 5's name holds a separator; slot 6's
// settings file is missing.
const SlotFiles kSlots[] = {
    {"MPB", 4, "ABCDwxyz", "abcd1234"},
    {"LLB1", 6, "LLLLLLtail", "llllllTAIL"},
    {"HLB", 0, "HHHH", "hhhh"},
    {"BRG", 5, "BBB", "bbbbb"},
    {"DIO", 3, nullptr, "ddd"},
    {"X\\Y", 2, "XX", "xx"},
    {"UDB", 2, "UU", nullptr},
};

struct SlotCase {
    const char *what;
    bool load;
    uint32_t mask;
    uint32_t copied;
};

class SlotFilesTest : public SetupTest {
protected:
    void SetUp() override
    {
        SetupTest::SetUp();
        for (size_t i = 0; i < std::size(kSlots); ++i) {
            const SlotFiles &s = kSlots[i];
            memcpy(Sys_SlotArray[i].name, s.name, strlen(s.name));
            Sys_SlotArray[i].settings_size = s.size;
            if (s.working) {
                ASSERT_NE(add_file(working(i).c_str(), s.working), nullptr);
            }
            if (s.xdcr) {
                ASSERT_NE(add_file(xdcr(i).c_str(), s.xdcr), nullptr);
            }
        }
    }
    static std::string xdcr(size_t i) { return std::string("\\xdcr\\t.") + kSlots[i].name; }
    static std::string working(size_t i) { return std::string("\\system\\.") + kSlots[i].name; }
    static std::string or_missing(const char *s) { return s ? s : "<missing>"; }
};

class SlotSettings : public SlotFilesTest, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(SlotSettings, CopiesTheSettingsSizeOfEachSlotInTheMaskOnly)
{
    const SlotCase &c = GetParam();
    const uint32_t copied = c.load ? sys_load_slot_settings(c.mask) : sys_save_slot_settings(c.mask);
    EXPECT_EQ(copied, c.copied);
    for (size_t i = 0; i < std::size(kSlots); ++i) {
        SCOPED_TRACE(kSlots[i].name);
        const SlotFiles &s = kSlots[i];
        std::string want_xdcr = or_missing(s.xdcr), want_working = or_missing(s.working);
        if (c.copied & (1u << i)) {
            // Exactly the settings size moves; what lies beyond it stays.
            if (c.load)
                want_working.replace(0, s.size, want_xdcr, 0, s.size);
            else
                want_xdcr.replace(0, s.size, want_working, 0, s.size);
        }
        EXPECT_EQ(file(xdcr(i).c_str()), want_xdcr);
        EXPECT_EQ(file(working(i).c_str()), want_working);
    }
    EXPECT_TRUE(nothing_reported());
}

INSTANTIATE_TEST_SUITE_P(
    Masks, SlotSettings,
    ::testing::Values(SlotCase{"load_all", true, 0xFFFFFFFFu, 0x3}, SlotCase{"save_all", false, 0xFFFFFFFFu, 0x3},
                      SlotCase{"load_second_only", true, 0x2, 0x2}, SlotCase{"save_first_only", false, 0x1, 0x1},
                      SlotCase{"load_none", true, 0, 0}, SlotCase{"save_skipped_slots", false, 0x7C, 0}),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(SlotFilesTest, ShortFileIsLoggedAndSetupNameWithSeparatorCopiesNothing)
{
    EXPECT_EQ(sys_load_slot_settings(1u << 3), 0u);
    EXPECT_NE(new_log().find("Slot BRG"), std::string::npos) << new_log();
    EXPECT_EQ(file("\\system\\.BRG"), "bbbbb");

    // The same transducer file reached through a setup name with a separator is refused.
    ASSERT_NE(add_file("\\xdcr\\a\\t.MPB", "EFGH"), nullptr);
    set_short_name("a\\t");
    EXPECT_EQ(sys_load_slot_settings(0x1), 0u);
    EXPECT_EQ(file("\\system\\.MPB"), "abcd1234");
    EXPECT_NE(new_log().find("Setup name refused"), std::string::npos);
}

// ---- the Yub output ----

class YubOutput : public SetupTest {
protected:
    void SetUp() override
    {
        SetupTest::SetUp();
        sv_ = vesk::testing::make_server(false);
        ASSERT_NE(sv_, nullptr);
        sys_set_server(sv_);
        rec_put_u16(rdsk_runparms() + RUNPARMS_RUN_NUMBER, 7);
    }
    void TearDown() override
    {
        e_yub_free(sv_->yub);
        sys_set_server(nullptr);
        vesk::testing::free_server(sv_, false);
        SetupTest::TearDown();
    }
    uint16_t run_number() { return rec_get_u16(rdsk_runparms() + RUNPARMS_RUN_NUMBER); }
    // One test in the open output, as the run start and stop write it.
    void write_test(int number)
    {
        e_YubFile *f = sv_->yub;
        ASSERT_NE(f, nullptr);
        ASSERT_TRUE(e_yub_test_start(f, number));
        ASSERT_TRUE(e_yub_test_groups(f));
        ASSERT_TRUE(e_yub_test_channels(f));
        ASSERT_TRUE(e_yub_test_start_done(f));
        ASSERT_TRUE(e_yub_release_crisis_buffer(f));
        ASSERT_TRUE(e_yub_test_stop_begin(f));
        ASSERT_TRUE(e_yub_test_stop(f));
    }
    size_t test_dirs()
    {
        size_t n = 0;
        if (DIR *d = opendir(host("/hd/yub").c_str())) {
            while (dirent *e = readdir(d))
                n += e->d_name[0] != '.';
            closedir(d);
        }
        return n;
    }
    e_Server *sv_ = nullptr;
};

TEST_F(YubOutput, WithoutTheSetupFileTheOutputStaysAsItIs)
{
    EXPECT_EQ(sys_open_yub_output(), 0);
    EXPECT_EQ(sv_->yub, nullptr);
    EXPECT_EQ(test_dirs(), 0u);

    ASSERT_NE(add_file("\\setup\\t.qem", kSetup), nullptr);
    ASSERT_EQ(sys_open_yub_output(), 1);
    e_YubFile *open = sv_->yub;
    ASSERT_NE(open, nullptr);

    set_short_name("other");
    EXPECT_EQ(sys_open_yub_output(), 1);
    EXPECT_EQ(sv_->yub, open);
    EXPECT_EQ(run_number(), 7);
}

TEST_F(YubOutput, ResumedFileMakesTheRunNumberFollowItsTestCount)
{
    struct Case {
        int tests_before;   // tests written into the output before it is opened again
        uint16_t run_number;
    };
    // Test ids start at 0: one test leaves a count of 1, which keeps the run number. A
    // count below the run number keeps it too: the numbers already used stay used.
    const Case cases[] = {{0, 7}, {1, 7}, {3, 7}, {7, 7}, {9, 9}};
    ASSERT_NE(add_file("\\setup\\t.qem", kSetup), nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tests_before);
        // Each case its own setup (the output's directory follows the setup's name).
        set_long_name("rig " + std::to_string(c.tests_before));
        rec_put_u16(rdsk_runparms() + RUNPARMS_RUN_NUMBER, 7);
        ASSERT_EQ(sys_open_yub_output(), 1);
        EXPECT_EQ(run_number(), 7);
        for (int i = 0; i < c.tests_before; ++i)
            write_test(i + 1);
        ASSERT_EQ(sys_open_yub_output(), 1);
        ASSERT_NE(sv_->yub, nullptr);
        EXPECT_EQ(sv_->yub->next_test, static_cast<uint32_t>(c.tests_before));
        EXPECT_EQ(run_number(), c.run_number);
    }
    // Opening again resumed the same file each time: one directory per setup name.
    EXPECT_EQ(test_dirs(), std::size(cases));
}

TEST_F(YubOutput, SetupNamesFromTheRunParameters)
{
    struct Case {
        const char *short_name;  // exactly as in the field (12 characters fill it, no NUL)
        const char *file;        // the setup file put in the RAM disk
        int open;
    };
    const Case cases[] = {
        {"abcdefghijkl", "\\setup\\abcdefghijkl.qem", 1},
        {"a\\b", "\\setup\\a\\b.qem", 0},
        {"", "\\setup\\.qem", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.short_name);
        e_yub_free(sv_->yub);
        sv_->yub = nullptr;
        ASSERT_NE(add_file(c.file, kSetup), nullptr);
        set_short_name(c.short_name);
        EXPECT_EQ(sys_open_yub_output(), c.open);
        EXPECT_EQ(sv_->yub != nullptr, c.open == 1);
    }
}

TEST_F(YubOutput, WithoutAServerNothingIsOpen)
{
    ASSERT_NE(add_file("\\setup\\t.qem", kSetup), nullptr);
    sys_set_server(nullptr);
    EXPECT_EQ(sys_open_yub_output(), 0);
    EXPECT_EQ(test_dirs(), 0u);
}

} // namespace
