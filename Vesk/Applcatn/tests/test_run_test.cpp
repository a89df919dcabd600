/*
 * Drives the test run through its start, passes, stop and end, using batch scripts on the RAM disk
 * and stub modules that are registered by name with Test_register_setup. The recorder module
 * subscribes to each numbered input node. It logs the sample counts and sequences of every work
 * list it gets, so tests can check when a module runs and in what order its frames arrive. The
 * leaver module takes no frames. Other tests step the master clock through pass(), watch the
 * status flags and the run request record, or walk the keyword chain of a data set after one run
 * and compare it with a golden list.
 */
#include "applcatn/test_run.h"

#include <math.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "applcatn/frame.h"
#include "applcatn/pcmcia.h"
#include "applcatn/prof.h"
#include "applcatn/test_init.h"
#include "applcatn/yub_hooks.h"
#include "vbus/e_server.h"
#include "vesk/e_yub.h"
#include "vesk/e_yubdm.h"
#include "vesk/testing/inproc_server.h"
#include "vesk/testing/test_run_fixture.h"

namespace {

using run_test::append;
using run_test::engine_lines;
using run_test::fg_lines;

// Each fault test passes this to reported() together with the place where the fault is expected.
const char kTest[] = TEST_SOURCE;

// A module of these tests: subscribes to "inode.0", "inode.1", ... and notes every call.
struct Call {
    std::vector<uint32_t> counts;    // sample count of each frame, in work list order
    // Sequence number of each frame, in the same order as counts.
    std::vector<uint32_t> sequences;
};
// Shared by every recorder instance and by the leaver's finish. Two RECORDER modules in one script
// therefore give setups 2 and, after the stop, finishes 2.
struct Recorder {
    int setups = 0;
    int finishes = 0;
    std::vector<Call> calls;
} g_rec;

// Drains the whole work list and frees each frame. It records one Call even when the list is
// empty, so a module with no inputs still shows one empty call per run.
void rec_process(void *, List *work)
{
    Call c;
    while (auto *f = static_cast<DataFrame *>(list_pop(work))) {
        c.counts.push_back(f->count);
        c.sequences.push_back(f->sequence);
        frame_free(f);
    }
    g_rec.calls.push_back(c);
}

// The leaver also uses this, so finishes counts leavers too.
void rec_finish(void *) { ++g_rec.finishes; }

// Walks inode.0, inode.1, and so on until the first key that is missing, so the subscription order
// follows the key numbers. A profile without inode.0, like z's, gives a module with no inputs at
// all.
void rec_setup(void *vslot, Profile *p)
{
    auto *m = static_cast<ModuleSlot *>(vslot);
    ++g_rec.setups;
    for (int i = 0;; ++i) {
        const char *in = prof_get(p, ("inode." + std::to_string(i)).c_str());
        if (!in)
            break;
        frame_subscribe(m, node_get(atol(in), 0));
    }
    // The state is the global recorder rather than a per-module object, so finish has nothing to
    // free.
    m->state = &g_rec;
    m->process = rec_process;
    m->finish = rec_finish;
}

// A module that forgets to take its frames.
void leave_process(void *, List *) {}
// Subscribes to inode.0 alone, so its profile must hold that key. Its process leaves the work list
// untouched.
void leave_setup(void *vslot, Profile *p)
{
    auto *m = static_cast<ModuleSlot *>(vslot);
    frame_subscribe(m, node_get(atol(prof_get(p, "inode.0")), 0));
    m->state = m;
    m->process = leave_process;
    m->finish = rec_finish;
}

class TestRun : public run_test::RunTest {
protected:
    void SetUp() override
    {
        RunTest::SetUp();
        // Reset before each test because g_rec is global; otherwise counts would carry over from
        // the previous test.
        g_rec = Recorder{};
        Test_register_setup("RECORDER", rec_setup);
        Test_register_setup("LEAVER", leave_setup);
    }
    void TearDown() override
    {
        // The stub setups are unregistered so that other fixtures cannot find them by name.
        RunTest::TearDown();
        Test_register_setup("RECORDER", nullptr);
        Test_register_setup("LEAVER", nullptr);
    }

    // Full mask: every status bit is returned, so tests can compare the whole word or test single
    // bits.
    uint32_t status_bits() { return sys_test_flags(SYS_STATUS_FLAGS, 0xFFFFFFFFu); }
};

// A function generator and a message generator (1600 ticks a message) feed a two-input
// recorder; a second recorder has no input at all.
std::vector<std::string> two_input_script(const char *storage)
{
    // Only r takes the storage argument; z always stores nothing. A preview with storage "1"
    // therefore sets up z alone. engine_lines(2, 2) asks for the two devices and the two modules.
    std::vector<std::string> s = {"SHL_set engine.0 (PROF_create)"};
    append(s, fg_lines(0, "a", "Sine", "1", "0"));
    // MsgInterval 0.16 s at the 10 kHz clock is 0.16 × 10000 = 1600 ticks a message, which is why
    // the tests step 800 or 1600 ticks.
    append(s, {"SHL_set m (PROF_create)", "PROF_set %m onode.0 (LINX_create)", "PROF_set %m odtype.0 264",
               "PROF_set %m ID.0 m", "PROF_set %m MsgType ASCII", "PROF_set %m FrameSize 10",
               "PROF_set %m MsgSize 5", "PROF_set %m MsgInterval 0.16",
               "PROF_set %engine.0 Dev1Init (MODULE_address XDSIMMSG)", "PROF_set %engine.0 Dev1Profile %m",
               "SHL_set r (PROF_create)", "PROF_set %r inode.0 (PROF_get %a onode.0)",
               "PROF_set %r inode.1 (PROF_get %m onode.0)", std::string("PROF_set %r DataStorage ") + storage,
               "PROF_set %engine.0 Mod0Init RECORDER", "PROF_set %engine.0 Mod0Profile %r",
               "SHL_set z (PROF_create)", "PROF_set %z DataStorage 0", "PROF_set %engine.0 Mod1Init RECORDER",
               "PROF_set %engine.0 Mod1Profile %z"});
    append(s, engine_lines(2, 2));
    return s;
}

TEST_F(TestRun, ATwoInputModuleRunsOnlyWithBothFramesInInputOrder)
{
    arm_shutdown();
    batch(two_input_script("0"));
    ASSERT_EQ(Test_start(0), 1) << new_log();
    EXPECT_TRUE(status_bits() & STAT_RunStarted);
    EXPECT_EQ(g_rec.setups, 2);
    ASSERT_EQ(Test_module_count(), 2u);
    // Slot 0 belongs to Mod0, the two-input recorder r. z has no inputs and runs on every pass
    // with a clock.
    ModuleSlot *two = &Test_module_slots()[0];

    pass(0); // the master clock has not run yet: nothing happens
    EXPECT_TRUE(status_bits() & STAT_WaitingForClock);
    EXPECT_TRUE(g_rec.calls.empty());

    pass(800); // a sine frame, no message yet: only the input-less recorder runs
    EXPECT_FALSE(status_bits() & STAT_WaitingForClock);
    ASSERT_EQ(g_rec.calls.size(), 1u);
    EXPECT_TRUE(g_rec.calls[0].counts.empty());

    pass(800); // a second sine frame and the first message
    // Three calls in all: z's call from the last pass, then r and z here. r runs before z, in
    // module order.
    ASSERT_EQ(g_rec.calls.size(), 3u);
    EXPECT_EQ(g_rec.calls[1].counts, (std::vector<uint32_t>{80, 15})) << "sine first, then the message record";
    EXPECT_EQ(g_rec.calls[1].sequences, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(two->ready[0], 1u) << "the second sine frame still waits";

    pass(0); // the message input is empty again
    EXPECT_EQ(g_rec.calls.size(), 4u);
    EXPECT_TRUE(g_rec.calls[3].counts.empty());

    pass(1600); // a sine frame and a message: the older sine frame goes first
    ASSERT_EQ(g_rec.calls.size(), 6u);
    // Call 4 is r's call on this pass. The sine frame left waiting earlier (sequence 1) pairs with
    // message 1: one frame per input per call, even though a newer sine frame is now queued.
    EXPECT_EQ(g_rec.calls[4].sequences, (std::vector<uint32_t>{1, 1}));

    Test_stop();
    // Both recorders finish on the stop. Module slots and the node table are freed.
    EXPECT_EQ(g_rec.finishes, 2);
    EXPECT_FALSE(status_bits() & STAT_RunStarted);
    EXPECT_EQ(Test_module_slots(), nullptr);
    EXPECT_EQ(node_table(), nullptr);
    EXPECT_TRUE(nothing_reported()) << new_log();
}

TEST_F(TestRun, APreviewLeavesStoringModulesOut)
{
    arm_shutdown();
    batch(two_input_script("1"));
    ASSERT_EQ(Test_start(1), 1) << new_log();
    EXPECT_TRUE(status_bits() & STAT_Preview);
    EXPECT_FALSE(status_bits() & STAT_RunStarted);
    // r stores data, so a preview skips its setup. Only z's setup counts.
    EXPECT_EQ(g_rec.setups, 1) << "only the module that stores nothing";
    // The storing module's slot has no work list, so no frames are queued for it.
    EXPECT_EQ(Test_module_slots()[0].work, nullptr);
    for (int i = 0; i < 4; ++i)
        pass(800);
    // Any call with frames would have to be r's, because z has no inputs.
    for (const Call &c : g_rec.calls)
        EXPECT_TRUE(c.counts.empty()) << "the storing module was called";
    Test_stop();
    EXPECT_EQ(g_rec.finishes, 1);
    // A stop after a preview logs its own preview stop message.
    EXPECT_NE(new_log().find("TEST_PreviewRunStop"), std::string::npos);
    EXPECT_TRUE(nothing_reported()) << new_log();
}

TEST_F(TestRun, RunTimeCountsWholeSecondsOfTicks)
{
    arm_shutdown();
    std::vector<std::string> s = {"SHL_set engine.0 (PROF_create)"};
    append(s, engine_lines(0, 0));
    batch(s);
    ASSERT_EQ(Test_start(0), 1) << new_log();
    pass(9999);
    // 9999 ticks is short of one 10 kHz second, so the count is still zero.
    EXPECT_EQ(Test_run_time(), 0u);
    pass(1);
    EXPECT_EQ(Test_run_time(), 1u);
    // The run time is also written into the run parameters record.
    EXPECT_EQ(rec_get_u32(rdsk_runparms() + RUNPARMS_RUN_TIME), 1u);
    pass(20000);
    // 20000 more ticks make 30000 in all, which is three whole seconds.
    EXPECT_EQ(Test_run_time(), 3u);
}

TEST_F(TestRun, TheEightKilohertzClockCountsItsOwnSecond)
{
    arm_shutdown();
    // Set before the start so that the run counts seconds of 8192 ticks.
    sys_set_flags(SYS_OPTIONS, OPT_Clock8192);
    std::vector<std::string> s = {"SHL_set engine.0 (PROF_create)"};
    append(s, engine_lines(0, 0));
    batch(s);
    ASSERT_EQ(Test_start(0), 1) << new_log();
    pass(8191);
    // 8191 ticks is one short of an 8192-tick second.
    EXPECT_EQ(Test_run_time(), 0u);
    pass(1);
    EXPECT_EQ(Test_run_time(), 1u);
}

TEST_F(TestRun, AFrozenMasterClockCancelsTheRun)
{
    arm_shutdown();
    std::vector<std::string> s = {"SHL_set engine.0 (PROF_create)"};
    append(s, engine_lines(0, 0));
    batch(s);
    uint8_t *rq = rdsk_runreq();
    // With the run request set, a cancellation shows up as its run word being cleared.
    rec_put_u32(rq + RUNREQ_INITIALISE, 1);
    rec_put_u32(rq + RUNREQ_RUN, 1);
    ASSERT_EQ(Test_start(0), 1) << new_log();
    pass(800); // the clock is seen; the ticks went to that, so the pass's own read finds none
    pass(800);
    pass(0); // first pass without ticks
    pass(0); // second pass without ticks
    // Two passes in a row without ticks are tolerated.
    EXPECT_EQ(rec_get_u32(rq + RUNREQ_RUN), 1u) << "not cancelled before the next pass";
    EXPECT_EQ(store_test::count_of(new_log(), "** No MSR Clock"), 0u);
    // The third tickless pass in a row cancels the run. It clears the run and preview words, sets
    // the request-changed flag and logs the message exactly once.
    pass(0);
    EXPECT_EQ(rec_get_u32(rq + RUNREQ_RUN), 0u);
    EXPECT_EQ(rec_get_u32(rq + RUNREQ_PREVIEW), 0u);
    EXPECT_TRUE(status_bits() & STAT_RunRequestChanged);
    EXPECT_EQ(store_test::count_of(new_log(), "** No MSR Clock"), 1u);
}

// A main loop that fell behind runs its timer ticks back to back, so passes come in a
// burst, while the simulated master clock's thread is not scheduled. The counter must
// show the time each pass reads it at: a counter that moved only when the thread came
// round stood still through such a burst for more than a millisecond, and the run ended
// as if the clock had stopped, a second or so into a busy run. Seeded gaps between the
// passes, from a fraction of a tick to most of a millisecond, on a stepped clock.
TEST_F(TestRun, ABurstOfPassesWhileTheClockThreadIsLateKeepsTheRun)
{
    arm_shutdown();
    std::vector<std::string> s = {"SHL_set engine.0 (PROF_create)"};
    append(s, engine_lines(0, 0));
    batch(s);
    uint8_t *rq = rdsk_runreq();
    rec_put_u32(rq + RUNREQ_RUN, 1);
    // Points the simulated clock's time at fake_micros, sets its lateness and unfreezes it. The
    // destructor puts all three back even when an ASSERT returns early.
    struct Late {
        Late()
        {
            sim_clock_set_time_source([] { return static_cast<uint64_t>(run_test::fake_micros()); });
            sim_clock_set_late(600000);
            sim_clock_freeze(false);
        }
        ~Late()
        {
            sim_clock_freeze(true);
            sim_clock_set_late(0);
            sim_clock_set_time_source(nullptr);
        }
    } late;
    ASSERT_EQ(Test_start(0), 1) << new_log();
    pass(800); // the clock is seen
    // A fixed seed makes the gaps repeat from one run to the next.
    std::mt19937 rng(7);
    const long long from = run_test::fake_micros();
    // Runs for 2.5 s of fake time.
    while (run_test::fake_micros() - from < 2500000) {
        // Each gap is 10 to 709 microseconds (10 plus rng() % 700), from a fraction of a tick to
        // most of a millisecond.
        run_test::fake_micros() += 10 + static_cast<long long>(rng() % 700);
        // Calls the pass directly, not pass(), so no ticks are stepped. The clock's counter moves
        // only because fake_micros moves.
        Test_run_pass();
        ASSERT_EQ(rec_get_u32(rq + RUNREQ_RUN), 1u) << "after " << run_test::fake_micros() - from << " us";
    }
    EXPECT_EQ(store_test::count_of(new_log(), "** No MSR Clock"), 0u);
    // 2.5 s of fake time must give at least two whole seconds.
    EXPECT_GE(Test_run_time(), 2u);
}

TEST_F(TestRun, TicksAfterAShortStallKeepTheRunGoing)
{
    arm_shutdown();
    std::vector<std::string> s = {"SHL_set engine.0 (PROF_create)"};
    append(s, engine_lines(0, 0));
    batch(s);
    uint8_t *rq = rdsk_runreq();
    rec_put_u32(rq + RUNREQ_RUN, 1);
    ASSERT_EQ(Test_start(0), 1) << new_log();
    pass(800);
    // Every tickless pass is followed by one with ticks, so three empty passes never come in a
    // row.
    for (int i = 0; i < 10; ++i) {
        pass(800);
        pass(0);
    }
    EXPECT_EQ(rec_get_u32(rq + RUNREQ_RUN), 1u);
    EXPECT_EQ(store_test::count_of(new_log(), "** No MSR Clock"), 0u);
}

struct StartFault {
    const char *what;
    std::vector<std::string> script;
    uint32_t sync_mode;
    // The place in kTest where reported() must find the fault.
    unsigned long line;
};

class TestRunFaults : public TestRun, public ::testing::WithParamInterface<StartFault> {};

TEST_P(TestRunFaults, AreReportedWithTheirPlace)
{
    const StartFault &c = GetParam();
    // Written before the script runs, so the start reads this mode. The last case uses 9, which is
    // not a known mode.
    rec_put_u32(rdsk_runparms() + RUNPARMS_SYNC_MODE, c.sync_mode);
    batch(c.script);
    // Every case makes the start fail.
    EXPECT_EQ(Test_start(0), 0);
    EXPECT_TRUE(reported(kTest, c.line)) << new_log();
}

// Prepends the engine profile and appends the engine lines, so each fault script differs from a
// working one only by its own lines.
std::vector<std::string> with_engine(std::vector<std::string> s, int devices, int modules)
{
    s.insert(s.begin(), "SHL_set engine.0 (PROF_create)");
    append(s, engine_lines(devices, modules));
    return s;
}

// The name of each case becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, TestRunFaults,
    ::testing::Values(
        StartFault{"no_engine_profile", {"SHL_rem nothing"}, SYNC_INTERNAL, 1830},
        StartFault{"unknown_device_type",
                   with_engine({"SHL_set d (PROF_create)", "PROF_set %engine.0 Dev0Init (MODULE_address NOPE)",
                                "PROF_set %engine.0 Dev0Profile %d"},
                               1, 0),
                   SYNC_INTERNAL, 1877},
        StartFault{"device_without_profile",
                   with_engine({"PROF_set %engine.0 Dev0Init (MODULE_address XDSIMFG)"}, 1, 0), SYNC_INTERNAL, 1882},
        StartFault{"unknown_module_type",
                   with_engine({"SHL_set d (PROF_create)", "PROF_set %engine.0 Mod0Init (MODULE_address NOPE)",
                                "PROF_set %engine.0 Mod0Profile %d"},
                               0, 1),
                   SYNC_INTERNAL, 1907},
        StartFault{"module_without_profile", with_engine({"PROF_set %engine.0 Mod0Init RECORDER"}, 0, 1),
                   SYNC_INTERNAL, 1913},
        StartFault{"unknown_synchronisation_mode", with_engine({}, 0, 0), 9, 2132}),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(TestRun, AModuleThatLeavesFramesIsAnInternalError)
{
    std::vector<std::string> s = {"SHL_set engine.0 (PROF_create)"};
    append(s, fg_lines(0, "a", "Sine", "1", "0"));
    append(s, {"SHL_set l (PROF_create)", "PROF_set %l inode.0 (PROF_get %a onode.0)", "PROF_set %l DataStorage 0",
               "PROF_set %engine.0 Mod0Init LEAVER", "PROF_set %engine.0 Mod0Profile %l"});
    append(s, engine_lines(1, 1));
    batch(s);
    ASSERT_EQ(Test_start(0), 1) << new_log();
    // One 800-tick pass gives a sine frame, which the leaver leaves in its work list.
    pass(800);
    EXPECT_TRUE(reported(kTest, 2258)) << new_log();
    EXPECT_EQ(list_first(Test_module_slots()[0].work), nullptr) << "the frames left behind are dropped";
}

struct StatusCase {
    const char *what;
    uint32_t before;
    uint32_t after;
};

class TestRunStatus : public TestRun, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(TestRunStatus, StopsOfTheLastRunCarryOverToThisOne)
{
    const StatusCase &c = GetParam();
    arm_shutdown();
    std::vector<std::string> s = {"SHL_set engine.0 (PROF_create)"};
    append(s, engine_lines(0, 0));
    batch(s);
    // Flags left over from the previous run, set before this run starts.
    sys_set_flags(SYS_STATUS_FLAGS, c.before);
    ASSERT_EQ(Test_start(0), 1) << new_log();
    const uint32_t mask = STAT_StoppedByPowerFail | STAT_StoppedByErrorReset | STAT_ContinuesPowerFail |
                          STAT_ContinuesErrorReset;
    EXPECT_EQ(status_bits() & mask, c.after);
}

// A stop by power fail or by error reset becomes the matching "continues" mark. Continues marks
// from earlier runs are cleared.
INSTANTIATE_TEST_SUITE_P(
    Cases, TestRunStatus,
    ::testing::Values(StatusCase{"none", 0, 0},
                      StatusCase{"power_fail", STAT_StoppedByPowerFail, STAT_ContinuesPowerFail},
                      StatusCase{"error_reset", STAT_StoppedByErrorReset, STAT_ContinuesErrorReset},
                      StatusCase{"old_marks_go", STAT_ContinuesPowerFail | STAT_ContinuesErrorReset, 0}),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(TestRun, TestEndClearsTheStatus)
{
    arm_shutdown();
    // Sets two status bits so the test can see Test_end clear them; it also logs TEST_End.
    sys_set_flags(SYS_STATUS_FLAGS, STAT_TestInitialised | STAT_PostRun);
    Test_end();
    EXPECT_EQ(status_bits(), 0u);
    EXPECT_NE(new_log().find("TEST_End"), std::string::npos);
}


// The global keyword chain of a fresh data set after one run, as the desktop reads it:
// names, name field widths and value lengths in the order test initialisation and the run
// start add them. Parameter: the server's Wud output switch (on: the keywords that the
// switch leaves out are missing, the others keep their places).
class GoldenKeywords : public TestRun, public ::testing::WithParamInterface<bool> {
protected:
    // Runs only when the parameter made a server. The yub, the global server and the hooks are
    // detached before the server is freed, so no global still points at it.
    void TearDown() override
    {
        if (sv_) {
            e_yub_free(sv_->yub);
            sv_->yub = nullptr;
            sys_set_server(nullptr);
            e_yub_set_services(nullptr);
            e_yub_set_frame_hooks(nullptr);
            vesk::testing::free_server(sv_);
        }
        TestRun::TearDown();
    }
    e_Server *sv_ = nullptr;
};

TEST_P(GoldenKeywords, FreshDataSetAfterOneRunHoldsTheChain)
{
    const bool wud_off = GetParam();
    if (wud_off) {
        sv_ = vesk::testing::make_server();
        ASSERT_NE(sv_, nullptr);
        // Turns off the Yub output as well as the Wud output.
        sv_->wud_off = 1;
        sv_->yub_off = 1;
        sys_set_server(sv_);
        app_install_yub_services();
    }
    // 17 characters plus the NUL, so sizeof gives the value length of 18 expected for
    // DF_SetupFile.
    const char setup[] = "[Setup]\r\nName=t\r\n";
    uint8_t *p = rdsk_runparms();
    // The copy lengths include each string's NUL: 4 + 1 and 10 + 1.
    memcpy(p + RUNPARMS_DATA_NAME, "gold", 5);
    memcpy(p + RUNPARMS_LONG_NAME, "Golden rig", 11);
    rec_put_u32(p + RUNPARMS_SHUNT_SIZE, 3);
    // Run number 7 gives the _7 suffix of the run keywords and the "Run# 7" rezero text.
    rec_put_u16(p + RUNPARMS_RUN_NUMBER, 7);
    ASSERT_NE(add_file(PCMCIA_CONFIG_NAME, std::string(PCMCIA_CONFIG_MIN_SIZE, '\0')), nullptr);
    ASSERT_NE(add_file("\\setup\\t.qem", setup), nullptr);
    ASSERT_NE(add_file("\\refshunt\\t.rsc", "rsc"), nullptr);
    std::vector<std::string> s = {"SHL_set engine.0 (PROF_create)"};
    append(s, fg_lines(0, "a", "Sine", "1", "0"));
    append(s, engine_lines(1, 0));
    std::string text;
    for (const std::string &l : s)
        text += l + "\r\n";
    // Unlike the other tests, this one gives the script as a file and calls Test_initialize
    // instead of batch().
    ASSERT_NE(add_file("\\batch\\t.bat", text), nullptr);

    arm_shutdown();
    ASSERT_EQ(Test_initialize(0), 1) << new_log();
    ASSERT_EQ(Test_start(0), 1) << new_log();
    pass(0);
    // 38 × 800 = 30400 ticks, which is three whole 10 kHz seconds.
    for (int i = 0; i < 38; ++i)
        pass(800); // three seconds and a bit
    Test_stop();
    EXPECT_TRUE(nothing_reported()) << new_log();

    struct Keyword {
        std::string name;
        uint32_t name_field;
        uint32_t value_length;
    };
    std::vector<Keyword> got;
    std::vector<uint8_t *> areas;
    // Starts at the globals header pointer and follows each area's next pointer until none is
    // left.
    uint8_t *a = wud_area_at(WUD_verify_HdrPtrs(wud_base(), WUD_HPTR_GLOBALS, 0, nullptr));
    for (; a; a = wud_area_at(WUD_verify_SAPnext(a, 0, nullptr))) {
        got.push_back({reinterpret_cast<const char *>(a + WUD_KW_NAME), rec_get_u32(a + WUD_KW_NAME_FIELD),
                       rec_get_u32(a + WUD_KW_VALUE_LENGTH)});
        areas.push_back(a);
    }
    const char power[] = "POWER_STATUS_UNAVAILABLE -\r\n";
    const char rezero[] = "Run# 7\r\n";
    std::vector<Keyword> golden = {
        {"DF_SetupFile", 13, sizeof setup},
        {"DF_SetupFileName", 17, 11},
        {"DF_NodeFileName", 16, 2},
        {"DF_KIV_LogFile", 16, 16385},
        {"DF_RunDescFile", 16, 2049},
        {"DF_RefShuntFile", 16, 28},
        {"DF_XdcrRezero_7", 16, sizeof rezero},
        {"DF_ElapsedTimeRun_7", 24, 20},
        {"DF_PowerStatus_7", 17, sizeof power},
        {"DF_StartRunTime_7", 24, 25}, // "YYYY-mm-ddTHH:MM:SS+hhmm" and its NUL
    };
    if (wud_off)
        golden = {golden[0], golden[1], golden[3], golden[4], golden[5], golden[7]};
    ASSERT_EQ(got.size(), golden.size());
    for (size_t i = 0; i < golden.size(); ++i) {
        SCOPED_TRACE(golden[i].name);
        EXPECT_EQ(got[i].name, golden[i].name);
        EXPECT_EQ(got[i].name_field, golden[i].name_field);
        EXPECT_EQ(got[i].value_length, golden[i].value_length);
    }
    auto value = [&](const char *name) {
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i].name == name)
                return std::string(reinterpret_cast<const char *>(wud_keyword_value(areas[i])), got[i].value_length);
        return std::string("<none>");
    };
    // c_str() stops the comparison at the first NUL, so the padding of the 20-byte value is
    // ignored.
    EXPECT_EQ(value("DF_ElapsedTimeRun_7").c_str(), std::string("3")); // rewritten by the run loop
    if (!wud_off) {
        EXPECT_EQ(value("DF_XdcrRezero_7"), std::string(rezero, sizeof rezero));
        EXPECT_EQ(value("DF_PowerStatus_7"), std::string(power, sizeof power));
        const std::string when = value("DF_StartRunTime_7");
        // The start time changes from run to run, so only the final NUL and the separators at
        // offsets 4 and 10 are checked.
        EXPECT_EQ(when.back(), '\0');
        EXPECT_EQ(when[4], '-');
        EXPECT_EQ(when[10], 'T');
    }
    Test_end();
}

INSTANTIATE_TEST_SUITE_P(WudOutput, GoldenKeywords, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? std::string("Off") : std::string("On"); });

} // namespace
