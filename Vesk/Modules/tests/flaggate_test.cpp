// The flag gate, run stop and fault-injection channels through the module harness: the
// validity gate over several inputs, the one stop request with and without a run and
// remote control, and the fault modes (mode 1 ends in the emergency shutdown).
#include <errno.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applcatn/rdsk.h"
#include "applcatn/sysflags.h"
#include "applcatn/sysrec.h"
#include "applcatn/test_run.h"
#include "modules/setups.h"
#include "vesk/testing/module_harness.h"

namespace flaggate_test {

using vesk::testing::samples;

// Harness fixture whose helper sets the flag gate up over a chosen number of inputs and one
// output, so each test starts from the same keys and varies only the count or the output data
// type.
class Flaggate : public vesk::testing::ModuleHarness {
protected:
    // Builds `inputs` input nodes, all with the same node description, and one output node, then
    // passes `NumInputChs`, one `inode.<i>` key per input and the output keys to `setup_FLAGGATE`.
    // For example, `flaggate(2)` adds `inode.0` and `inode.1`. It returns false when the module
    // refuses the settings.
    bool flaggate(int inputs, const char *type = "264")
    {
        std::vector<vesk::testing::InputNode> in(static_cast<size_t>(inputs), {784});
        nodes(in, 1);
        vesk::testing::Keys keys = {{"NumInputChs", std::to_string(inputs)}, {"SampleRate", "100"}, {"ID.0", "X"},
                                    {"odtype.0", type}, {"onode.0", out_no(0)}};
        for (int i = 0; i < inputs; ++i)
            keys.push_back({"inode." + std::to_string(i), in_no(i)});
        return set_up(setup_FLAGGATE, keys);
    }
};

TEST_F(Flaggate, OpensWhereNoInputMarksTheSampleInvalid)
{
    ASSERT_TRUE(flaggate(2)) << new_log();
    EXPECT_EQ(output_node(0)->scale, 1.0f);
    EXPECT_EQ(output_node(0)->offset, 0.0f);
    // Each frame carries its samples plus one validity byte per sample. Sample 0 is valid on both
    // inputs and gives 1. Sample 1 is marked by the second input and gives 0. Sample 2 is marked
    // by the first input and gives 0.
    ASSERT_TRUE(feed({samples(std::vector<int16_t>{1, 2, 3}, {0, 0, 1}), samples(std::vector<int16_t>{4, 5, 6}, {0, 1, 0})}));
    EXPECT_EQ(out_samples<uint8_t>(0), (std::vector<uint8_t>{1, 0, 0}));
    EXPECT_TRUE(nothing_reported()) << new_log();
}

// Two frames are not read here: one where an input frame lacks validity bytes (the module logs an
// error naming them), and one where the frames differ in length (2 samples against 1). Neither
// feed writes any output sample.
TEST_F(Flaggate, FramesWithoutValidityBytesOrOfOtherLengthsAreNotRead)
{
    ASSERT_TRUE(flaggate(2));
    ASSERT_TRUE(feed({samples(std::vector<int16_t>{1, 2}, {0, 0}), samples(std::vector<int16_t>{4, 5})}));
    EXPECT_NE(new_log().find("ERR_@ File Vesk/Modules/Flaggate"), std::string::npos) << new_log();
    EXPECT_NE(new_log().find("no validity bytes"), std::string::npos) << new_log();
    ASSERT_TRUE(feed({samples(std::vector<int16_t>{1, 2}, {0, 0}), samples(std::vector<int16_t>{4}, {0})}));
    EXPECT_TRUE(out(0).empty());
}

TEST_F(Flaggate, BadSettingsAreRefused)
{
    // An output data type of "32" is refused for the gate.
    EXPECT_FALSE(flaggate(1, "32"));
    EXPECT_TRUE(refused("Vesk/Modules/Flaggate")) << new_log();
    // A fresh harness, because `set_up` has already run once in this test.
    TearDown();
    SetUp();
    nodes({{784}}, 1);
    // Input counts of 0 and 257 are both refused with otherwise valid keys.
    for (const char *n : {"0", "257"}) {
        EXPECT_FALSE(set_up(setup_FLAGGATE, {{"NumInputChs", n}, {"inode.0", "0"}, {"SampleRate", "100"}, {"ID.0", "X"},
                                             {"odtype.0", "264"}, {"onode.0", "1"}}));
        EXPECT_TRUE(refused("Vesk/Modules/Flaggate")) << n;
    }
}

// Fixture for the run stop and run crash modules. It maps the system flags after the base set-up,
// so the modules can read and change the run state.
class RunStop : public vesk::testing::ModuleHarness {
protected:
    void SetUp() override
    {
        ModuleHarness::SetUp();
        map_flags();
    }
    // Both set-ups get the same keys: one input and one output of node type 264, plus
    // `RunCrasherMode` (default "7"), which the crash modes read.
    bool run_stop(void (*setup)(void *, Profile *) = setup_RUN_STOP, const char *mode = "7")
    {
        nodes({{264}}, 1);
        return set_up(setup, {{"inode.0", "0"}, {"onode.0", "1"}, {"SampleRate", "100"}, {"ID.0", "X"}, {"odtype.0", "264"},
                              {"RunCrasherMode", mode}});
    }
    uint8_t *rq() { return rdsk_runreq(); }
    uint8_t *rp() { return rdsk_runparms(); }
    // Fakes a run in progress. `RunStarted` is set, `RunRequestChanged` is cleared so a new
    // request shows, the run request word is 1, and the remote mode and suspended words take the
    // given values.
    void running(uint16_t remote, uint16_t suspended)
    {
        sys_set_flags(SYS_STATUS_FLAGS, STAT_RunStarted);
        sys_clear_flags(SYS_STATUS_FLAGS, STAT_RunRequestChanged);
        rec_put_u32(rq() + RUNREQ_RUN, 1);
        rec_put_u16(rp() + RUNPARMS_REMOTE_MODE, remote);
        rec_put_u16(rp() + RUNPARMS_REMOTE_SUSPENDED, suspended);
    }
};

TEST_F(RunStop, TheFirstTrueSampleRequestsTheEndOfTheRunOnce)
{
    // The run request and run parameter records must exist before the test writes to them.
    ASSERT_TRUE(rq() && rp());
    running(0, 0);
    ASSERT_TRUE(run_stop()) << new_log();
    ASSERT_TRUE(feed({samples(std::vector<uint8_t>{0, 0, 1})}));
    EXPECT_EQ(rec_get_u32(rq() + RUNREQ_RUN), 0u);
    EXPECT_TRUE(sys_test_flags(SYS_STATUS_FLAGS, STAT_RunRequestChanged));
    // A later true sample asks nothing more.
    rec_put_u32(rq() + RUNREQ_RUN, 1);
    sys_clear_flags(SYS_STATUS_FLAGS, STAT_RunRequestChanged);
    ASSERT_TRUE(feed({samples(std::vector<uint8_t>{1, 0})}));
    EXPECT_EQ(rec_get_u32(rq() + RUNREQ_RUN), 1u);
    EXPECT_FALSE(sys_test_flags(SYS_STATUS_FLAGS, STAT_RunRequestChanged));
    // The output stays 1 until the first true sample (the third of the first frame), then stays 0
    // for every later sample. The stop request is made only once.
    EXPECT_EQ(out_samples<uint8_t>(0), (std::vector<uint8_t>{1, 1, 0, 0, 0}));
    EXPECT_EQ(rec_get_u16(rp() + RUNPARMS_REMOTE_SUSPENDED), 0u) << "no remote control";
}

// With no run started, a true sample still drops the output to 0 from then on, but the run request
// word and the changed flag are left alone.
TEST_F(RunStop, WithoutARunItOnlyDisarms)
{
    sys_clear_flags(SYS_STATUS_FLAGS, STAT_RunStarted | STAT_RunRequestChanged);
    rec_put_u32(rq() + RUNREQ_RUN, 1);
    ASSERT_TRUE(run_stop());
    ASSERT_TRUE(feed({samples(std::vector<uint8_t>{0, 1, 0})}));
    EXPECT_EQ(out_samples<uint8_t>(0), (std::vector<uint8_t>{1, 0, 0}));
    EXPECT_EQ(rec_get_u32(rq() + RUNREQ_RUN), 1u);
    EXPECT_FALSE(sys_test_flags(SYS_STATUS_FLAGS, STAT_RunRequestChanged));
}

// Under remote control (mode 1), the stop sets the suspended word. `finish()` clears it again only
// when the suspended word was 0 before the stop; a word already 1 stays 1.
TEST_F(RunStop, RemoteControlIsSuspendedAndRestoredOnlyWhenItSetTheWord)
{
    const struct {
        uint16_t before, after_stop, after_finish;
    } cases[] = {{0, 1, 0}, {1, 1, 1}};
    for (const auto &c : cases) {
        TearDown();
        SetUp();
        running(1, c.before);
        ASSERT_TRUE(run_stop());
        ASSERT_TRUE(feed({samples(std::vector<uint8_t>{1})}));
        EXPECT_EQ(rec_get_u16(rp() + RUNPARMS_REMOTE_SUSPENDED), c.after_stop);
        // Ending the module is what restores the suspended word.
        finish();
        EXPECT_EQ(rec_get_u16(rp() + RUNPARMS_REMOTE_SUSPENDED), c.after_finish);
    }
}

// For crash modes 2, 6, 7 and 8, the output behaves like the run stop's (1 until the first true
// sample, 0 after), and no error flag or `errno` is set.
TEST_F(RunStop, CrashModesThatProvokeNoFaultOnlyDropTheOutput)
{
    for (const char *mode : {"2", "6", "7", "8"}) {
        SCOPED_TRACE(mode);
        TearDown();
        SetUp();
        ASSERT_TRUE(run_stop(setup_RUN_CRASH, mode)) << new_log();
        // Cleared first so that any `errno` the feeds set would show.
        errno = 0;
        ASSERT_TRUE(feed({samples(std::vector<uint8_t>{0, 1, 1})}));
        ASSERT_TRUE(feed({samples(std::vector<uint8_t>{0, 1})}));
        EXPECT_EQ(out_samples<uint8_t>(0), (std::vector<uint8_t>{1, 0, 0, 0, 0}));
        EXPECT_EQ(error_flags(), 0u);
        EXPECT_EQ(errno, 0);
    }
}

// Without the flags mapped: a refusal is logged, not the shutdown.
TEST_F(Flaggate, CrashModesOutsideOneToEightAreRefused)
{
    // Crash modes 0 and 9 are refused at set-up; the comment above the test gives the range as one
    // to eight. Because this fixture does not map the flags, the refusal is only logged.
    for (const char *mode : {"0", "9"}) {
        TearDown();
        SetUp();
        nodes({{264}}, 1);
        EXPECT_FALSE(set_up(setup_RUN_CRASH, {{"inode.0", "0"}, {"onode.0", "1"}, {"SampleRate", "100"}, {"ID.0", "X"},
                                              {"odtype.0", "264"}, {"RunCrasherMode", mode}}));
        EXPECT_TRUE(refused("Vesk/Modules/Run_crash")) << new_log();
    }
    TearDown();
    SetUp();
    nodes({{264}}, 1);
    // The run stop refuses an output data type of "32".
    EXPECT_FALSE(set_up(setup_RUN_STOP, {{"inode.0", "0"}, {"onode.0", "1"}, {"SampleRate", "100"}, {"ID.0", "X"}, {"odtype.0", "32"}}));
    EXPECT_TRUE(refused("Vesk/Modules/Run_stop")) << new_log();
}

using RunCrashDeathTest = RunStop;

// The suite name ends in `DeathTest`, so gtest runs it as a death test. In mode 1 the first true
// sample ends the process with exit code 1. The empty pattern accepts any stderr output.
TEST_F(RunCrashDeathTest, ModeOneReportsABadRequestAndTheDeviceShutsDown)
{
    ASSERT_TRUE(run_stop(setup_RUN_CRASH, "1"));
    EXPECT_EXIT(feed({samples(std::vector<uint8_t>{0, 1})}), ::testing::ExitedWithCode(1), "");
}

}  // namespace flaggate_test
