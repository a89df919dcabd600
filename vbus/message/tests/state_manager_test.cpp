// The state manager: bit layout, the next-state rules, holds, run-once sections, the delay
// and the manager's end, with channel tasks that follow a script of steps.
#include "vbus/e_state.h"
#include "vbus/sv_app.h"
#include "vbus/sv_expmod2.h"
#include "vesk/testing/inproc_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Codes given to the app's set_control hook, in call order; SetUp clears them.
std::vector<int> g_controls;
void on_control(int code) { g_controls.push_back(code); }

// Lines of the form "id:event" that the scripts append; each test compares the whole sequence.
std::vector<std::string> g_log;

// The step kinds scripted() carries out; WAIT, RUN_ONCE and DELAY suspend the task, while the
// other kinds act and move on.
enum Op { REQUIRE, TOGGLE, RELEASE, WAIT, RUN_ONCE, HOLD_UNTIL, LOG, DELAY };
struct Step {
    Op op;
    const char *name = nullptr;
    int instance = 0;
    const char *mode = nullptr;
    const char *mode2 = nullptr;
    int value = 0;  // run-once value, hook list index, delay ms
};

// Hook lists that HOLD_UNTIL hands to e_state_hold_until, indexed by the step's value; tests fire
// them with e_sv_hooks_call_once.
e_Hook *g_lists[4];

// One channel task's state record, its log id and its steps; the fixture owns it and deletes it in
// its destructor.
struct Script {
    e_StateTask *rec;
    std::string id;
    std::vector<Step> steps;
};

// S_NEXT is the state a frame resumes in after a suspending call; S_CAUGHT, one above
// PF_STATE_CATCH, is the state the run-once handler resumes it in.
enum { S_NEXT = 1, S_CAUGHT = PF_STATE_CATCH + 1 };

// A resumable step interpreter: its step counter lives in the frame's locals, every suspending
// step returns and resumes in S_NEXT, and the frame's unroll logs "id:end".
int scripted(pf_Frame *f)
{
    Script *s = (Script *)f->args;
    pf_Task *t = f->task;
    int *pc = (int *)f->locals;
    if (!pc)
        f->locals = pc = (int *)pf_calloc(t, sizeof(int));
    switch (f->state) {
    case PF_STATE_ENTER:
    case S_NEXT:
        break;
    // The exception carries the run-once values this task received; they are logged in array
    // order, then the exception is popped before the next step.
    case S_CAUGHT: {
        e_StateRunOnce *ro = (e_StateRunOnce *)f->exception->data;
        std::string line = s->id + ":run_once";
        for (int i = 0; i < ro->count; i++)
            line += " " + std::to_string(ro->values[i]);
        g_log.push_back(line);
        pf_exception_pop(f);
        break;
    }
    // The ":end" lines in every expected log come from here, when the frame is unrolled after
    // pf_return.
    case PF_STATE_UNROLL:
        g_log.push_back(s->id + ":end");
        return 0;
    default:
        return 0;
    }
    while (*pc < (int)s->steps.size()) {
        // The counter advances before the step runs, so the resume after a suspending step
        // continues with the step after it.
        const Step &st = s->steps[(size_t)(*pc)++];
        switch (st.op) {
        case REQUIRE:
            e_state_task_require(s->rec, st.name, st.instance, st.mode);
            break;
        case TOGGLE:
            e_state_task_toggle(s->rec, st.name, st.instance, st.mode, st.mode2);
            break;
        case RELEASE:
            e_state_task_release(s->rec, st.name, st.instance);
            break;
        case WAIT:
            // run_again with a call to e_st_wait makes the task yield until the manager wakes it,
            // after which it resumes in S_NEXT.
            t->run_again = 1;
            pf_call(t, e_st_wait, s->rec, S_NEXT, 0);
            return 0;
        case RUN_ONCE:
            // The run-once fields are filled in before the wait, and a handler for
            // E_STATE_EXECUTE_RUN_ONCE is pushed so that delivery resumes this frame in S_CAUGHT.
            s->rec->run_once_name = "state_manager_test.cpp";
            s->rec->run_once_number = 77;
            s->rec->run_once_value = st.value;
            pf_handler_push(f, E_STATE_EXECUTE_RUN_ONCE, S_CAUGHT);
            t->run_again = 1;
            pf_call(t, e_st_wait, s->rec, S_NEXT, 0);
            return 0;
        case HOLD_UNTIL:
            e_state_hold_until(s->rec, st.name, st.instance, &g_lists[st.value]);
            break;
        case LOG:
            g_log.push_back(s->id + ":" + st.name);
            break;
        case DELAY: {
            // The delay arguments are allocated on the task and passed with PF_ARGS_ON_STACK.
            e_StDelayArgs *a = (e_StDelayArgs *)pf_malloc(t, sizeof *a);
            a->task = s->rec;
            a->ms = st.value;
            t->run_again = 1;
            pf_call(t, e_st_delay, a, S_NEXT, PF_ARGS_ON_STACK);
            return 0;
        }
        }
    }
    // Handlers still pushed after the last step are popped before returning; a nonzero pop ends
    // this run at once.
    while (f->handlers)
        if (pf_handler_pop(f))
            return 0;
    t->run_again = 1;
    pf_return(t, 0, 0);
    return 0;
}

class StateManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_controls.clear();
        g_log.clear();
        for (auto &l : g_lists)
            l = nullptr;
        // Every app hook but set_control is left zeroed.
        e_sv_AppHooks h{};
        h.set_control = on_control;
        e_sv_install_app(&h);
        sv = vesk::testing::open_server(root);
        ASSERT_NE(sv, nullptr);
        m = e_state_manager_new(sv);
    }
    void TearDown() override
    {
        // Teardown reverses setup: the manager first, then the test hook lists against the
        // still-open server, then the server, then the app hooks.
        e_state_manager_free(m);
        for (auto &l : g_lists)
            e_sv_hooks_clear(sv, &l);
        vesk::testing::close_server(sv);
        e_sv_install_app(nullptr);
    }
    // A channel task as the starters make them; run once.
    e_StateTask *add(const std::string &id, std::vector<Step> steps)
    {
        pf_Task *t = pf_task_new("%s task", id.c_str());
        e_StateTask *rec = e_state_task_new(m, t);
        scripts.push_back(new Script{rec, id, std::move(steps)});
        pf_toplevel_call(t, scripted, scripts.back(), 0);
        pf_run_with_args(t, nullptr);
        return rec;
    }
    // The manager and delays hang on the server's pass and tick hook lists; these call those lists
    // directly.
    void pass() { e_sv_hooks_call(sv, &sv->pass_hooks, nullptr); }
    void tick() { e_sv_hooks_call(sv, &sv->tick_hooks, nullptr); }
    // A board client on /dev/null for commands nobody answers.
    int sv_expmod2_setup_for_test()
    {
        e_Client *c = e_sv_new_client(sv, open("/dev/null", O_RDWR | O_CLOEXEC));
        c->mode = ModeDevice;
        cmd_id = c->client_id;
        return sv_expmod2_setup(sv, cmd_id);
    }
    int cmd_id = -1;
    ~StateManager() override
    {
        for (Script *s : scripts)
            delete s;
    }
    vesk::testing::DeviceRoot root;
    e_Server *sv = nullptr;
    e_StateManager *m = nullptr;
    std::vector<Script *> scripts;
};

// Each state instance takes 2 bits: SCLK 0 at bit 0, 32 HLS_RUN instances from bit 2 (31 at 2+31*2
// = 64), then 64-bit blocks, and 512 SM_REQ from 386, so 511 sits at 1408 and the total is 1410.
TEST(StateBits, LayoutOfTheTable)
{
    e_state_build_map();
    EXPECT_EQ(e_state_num_bits, 1410);
    struct Row {
        const char *name;
        int instance, first;
    } rows[] = {{"SCLK", 0, 0},          {"HLS_RUN", 0, 2},          {"HLS_RUN", 31, 64},
                {"HLS_START_SYNC", 0, 66}, {"HLS_QUERY_SYNC", 0, 130}, {"HLS_FILTER_SYNC", 0, 194},
                {"HLS_CATCH_UP", 0, 258}, {"HLS_EXPIRATION", 0, 322}, {"SM_REQ", 0, 386},
                {"SM_REQ", 511, 1408}};
    for (const Row &r : rows) {
        e_StateLoc loc;
        EXPECT_EQ(e_state_find_bits(&loc, r.name, r.instance), r.instance);
        EXPECT_EQ(loc.first_bit, r.first) << r.name << " " << r.instance;
        EXPECT_EQ(loc.num_bits, 2) << r.name;
        // Looking up either bit of an instance gives the location of its first bit.
        EXPECT_EQ(e_state_bit_loc(r.first + 1)->first_bit, r.first);
    }
}

TEST(StateBits, ModesValuesAndToggles)
{
    e_state_build_map();
    e_Bitset *b = bitset_new(e_state_num_bits);
    // HLS_RUN 5 starts at 2+5*2 = 12; FRAME is value 2, which sets bit 13 and leaves bit 12 clear.
    e_state_set_mode(b, "HLS_RUN", 5, "FRAME");
    EXPECT_EQ(e_state_get_value(b, "HLS_RUN", 5), 2);
    EXPECT_TRUE(bitset_get(b, 2 + 5 * 2 + 1));
    EXPECT_FALSE(bitset_get(b, 2 + 5 * 2));
    EXPECT_STREQ(e_state_get_mode(b, "HLS_RUN", 4), "STOP");
    e_state_set_mode(b, "HLS_QUERY_SYNC", 1, "UP");
    // A toggle from UP gives DOWN, and a second toggle gives UP again.
    e_state_toggle_mode(b, "HLS_QUERY_SYNC", 1, "UP", "DOWN");
    EXPECT_STREQ(e_state_get_mode(b, "HLS_QUERY_SYNC", 1), "DOWN");
    e_state_toggle_mode(b, "HLS_QUERY_SYNC", 1, "UP", "DOWN");
    EXPECT_STREQ(e_state_get_mode(b, "HLS_QUERY_SYNC", 1), "UP");
    bitset_free(b);
}

// An unknown name, an instance SCLK lacks, an unknown mode, a toggle whose from-mode is not the
// current one, and a value with no mode each end the process.
TEST(StateBitsDeath, MisuseEndsTheProcess)
{
    e_state_build_map();
    e_Bitset *b = bitset_new(e_state_num_bits);
    EXPECT_DEATH(e_state_set_mode(b, "NO_SUCH", 0, "ON"), "unknown state");
    EXPECT_DEATH(e_state_set_mode(b, "SCLK", 1, "ON"), "instance");
    EXPECT_DEATH(e_state_set_mode(b, "SCLK", 0, "MAYBE"), "no mode");
    e_state_set_mode(b, "HLS_RUN", 0, "SAMPLE");
    EXPECT_DEATH(e_state_toggle_mode(b, "HLS_RUN", 0, "STOP", "FRAME"), "assertion");
    e_state_set_value(b, "HLS_RUN", 1, 3);
    EXPECT_DEATH(e_state_get_mode(b, "HLS_RUN", 1), "value");
    bitset_free(b);
}

TEST(StateDelay, TicksOfADelay)
{
    struct Row {
        int ms, ticks;
    } rows[] = {{0, 0}, {1, 1}, {20, 1}, {40, 1}, {41, 2}, {80, 2}, {81, 3}};
    for (const Row &r : rows)
        EXPECT_EQ(e_st_delay_ticks(r.ms), r.ticks) << r.ms;
}

TEST_F(StateManager, DelayCountsOnlyTimerTicks)
{
    // "z" has no ticks to wait, so it finishes inside add; "a" needs 2 ticks for 41 ms.
    add("a", {{DELAY, nullptr, 0, nullptr, nullptr, 41}, {LOG, "after"}});
    add("z", {{DELAY, nullptr, 0, nullptr, nullptr, 0}, {LOG, "zero"}});
    EXPECT_EQ(g_log, (std::vector<std::string>{"z:zero", "z:end"}));
    // Runs for other reasons than the timer do not count.
    pf_run_with_args(scripts[0]->rec->task, nullptr);
    pass();
    tick();
    EXPECT_EQ(g_log.size(), 2u);
    tick();
    EXPECT_EQ(g_log, (std::vector<std::string>{"z:zero", "z:end", "a:after", "a:end"}));
    // Once the last delay ends, nothing is left on the tick hook list.
    EXPECT_EQ(sv->tick_hooks, nullptr);
}

TEST_F(StateManager, SatisfiedTaskIsWokenWithoutAChange)
{
    // SCLK is already ON, so the requirement holds and the manager's run wakes the task without
    // any set_control call.
    e_state_set_mode(m->current, "SCLK", 0, "ON");
    add("a", {{REQUIRE, "SCLK", 0, "ON"}, {WAIT}, {LOG, "woken"}});
    pf_run_with_args(m->task, nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"a:woken", "a:end"}));
    EXPECT_TRUE(g_controls.empty());
    // The round after the wake finds every task finished.
    EXPECT_TRUE(m->done);
}

TEST_F(StateManager, ChangeRunsTheTransitionOnce)
{
    e_state_set_mode(m->current, "SCLK", 0, "ON");
    // Both tasks want OFF, which gives one transition and one control code; after b releases, a's
    // ON gives the second code.
    add("a", {{REQUIRE, "SCLK", 0, "OFF"}, {WAIT}, {LOG, "off"}, {REQUIRE, "SCLK", 0, "ON"}, {WAIT}, {LOG, "on"}});
    add("b", {{REQUIRE, "SCLK", 0, "OFF"}, {WAIT}, {LOG, "off"}, {RELEASE, "SCLK", 0}});
    pf_run_with_args(m->task, nullptr);
    EXPECT_EQ(g_controls, (std::vector<int>{5, 4}));
    EXPECT_EQ(g_log, (std::vector<std::string>{"a:off", "b:off", "b:end", "a:on", "a:end"}));
}

// A finished task that keeps its requirement keeps the state for itself.
TEST_F(StateManager, UnreleasedRequirementKeepsTheState)
{
    e_state_set_mode(m->current, "SCLK", 0, "ON");
    add("a", {{REQUIRE, "SCLK", 0, "OFF"}, {WAIT}, {REQUIRE, "SCLK", 0, "ON"}, {WAIT}, {LOG, "on"}});
    add("b", {{REQUIRE, "SCLK", 0, "OFF"}, {WAIT}});
    pf_run_with_args(m->task, nullptr);
    // b finishes still requiring OFF, so a's ON is never granted: only one control code, and a
    // never logs "on".
    pass();
    EXPECT_EQ(g_controls, (std::vector<int>{5}));
    EXPECT_EQ(g_log, (std::vector<std::string>{"b:end"}));
}

TEST_F(StateManager, NoTaskMeansDoneAfterThePass)
{
    EXPECT_FALSE(m->done);
    pass();
    // With no tasks the first pass finishes the manager and removes its pass hook.
    EXPECT_TRUE(m->done);
    EXPECT_EQ(sv->pass_hooks, nullptr);
}

TEST_F(StateManager, DoneOnlyWhenEveryTaskFinished)
{
    add("a", {{LOG, "x"}});
    // "a" finishes inside add; "b" waits 40 ms, one tick, so done needs the tick and then another
    // pass.
    add("b", {{DELAY, nullptr, 0, nullptr, nullptr, 40}});
    pass();
    EXPECT_FALSE(m->done);
    tick();
    EXPECT_FALSE(m->done);
    pass();
    EXPECT_TRUE(m->done);
}

TEST_F(StateManager, HeldInstanceNeverChanges)
{
    // While instance 3 is held, passes leave it at STOP and the waiting task asleep; the pass
    // after unhold sets FRAME and wakes it.
    e_state_hold(m, "HLS_RUN", 3);
    add("a", {{REQUIRE, "HLS_RUN", 3, "FRAME"}, {WAIT}, {LOG, "woken"}});
    pf_run_with_args(m->task, nullptr);
    pass();
    pass();
    EXPECT_TRUE(g_log.empty());
    EXPECT_STREQ(e_state_get_mode(m->current, "HLS_RUN", 3), "STOP");
    e_state_unhold(m, "HLS_RUN", 3);
    pass();
    EXPECT_EQ(g_log, (std::vector<std::string>{"a:woken", "a:end"}));
    EXPECT_STREQ(e_state_get_mode(m->current, "HLS_RUN", 3), "FRAME");
}

// Two tasks with requests on one module: both get YES, and NO only when every hold is gone.
TEST_F(StateManager, TwoSmartModuleTasksWaitForEachOther)
{
    // "a" waits on list 0 and "b" on list 1; NO is granted only after both lists have fired, so
    // after list 0 alone the state stays YES.
    for (int i = 0; i < 2; i++)
        add(i ? "b" : "a", {{REQUIRE, "SM_REQ", 19, "YES"},
                            {WAIT},
                            {LOG, "yes"},
                            {HOLD_UNTIL, "SM_REQ", 19, nullptr, nullptr, i},
                            {REQUIRE, "SM_REQ", 19, "NO"},
                            {WAIT},
                            {LOG, "no"},
                            {RELEASE, "SM_REQ", 19}});
    pf_run_with_args(m->task, nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"a:yes", "b:yes"}));
    pass();
    e_sv_hooks_call_once(sv, &g_lists[0], nullptr);
    pass();
    EXPECT_EQ(g_log.size(), 2u);
    EXPECT_STREQ(e_state_get_mode(m->current, "SM_REQ", 19), "YES");
    e_sv_hooks_call_once(sv, &g_lists[1], nullptr);
    pass();
    EXPECT_EQ(g_log, (std::vector<std::string>{"a:yes", "b:yes", "a:no", "a:end", "b:no", "b:end"}));
}

TEST_F(StateManager, RunOnceGoesToTheFirstTaskWithEveryValue)
{
    // Tasks a, b and c share slot 2 with values 1, 2 and 4; the first task receives all three and
    // the others only go on, while "x" on slot 7 gets 64 alone.
    for (int i = 0; i < 3; i++)
        add(std::string(1, (char)('a' + i)), {{REQUIRE, "HLS_QUERY_SYNC", 2, "ENTRY"},
                                              {WAIT},
                                              {REQUIRE, "HLS_QUERY_SYNC", 2, "UP"},
                                              {RUN_ONCE, nullptr, 0, nullptr, nullptr, 1 << i},
                                              {LOG, "after"}});
    // A task of another slot meets no one.
    add("x", {{REQUIRE, "HLS_QUERY_SYNC", 7, "UP"}, {RUN_ONCE, nullptr, 0, nullptr, nullptr, 64}});
    pf_run_with_args(m->task, nullptr);
    pass();
    std::vector<std::string> want{"x:run_once 64", "x:end", "a:run_once 1 2 4", "a:after", "a:end",
                                  "b:after",       "b:end", "c:after",          "c:end"};
    EXPECT_EQ(g_log, want);
    // Each task's run_once_value is back to 0 after delivery.
    for (Script *s : scripts)
        EXPECT_EQ(s->rec->run_once_value, 0);
}

TEST_F(StateManager, DetachedBoardCommandDoesNotWait)
{
    ASSERT_EQ(sv_expmod2_setup_for_test(), 1);
    pf_Task *t = pf_task_new("cmd");
    // The command is strdup'd because the frame frees it and sets the field to null, as checked
    // below.
    e_StExpmodCmdArgs a{sv, cmd_id, 1, strdup("SET RUN=ON")};
    pf_toplevel_call(t, e_st_expmod_cmd_pf, &a, 0);
    pf_run_with_args(t, nullptr);
    // A single run ends the command frame with no return value, with no reply to wait for.
    EXPECT_EQ(t->top, nullptr);
    EXPECT_EQ(t->returned, nullptr);
    EXPECT_EQ(a.command, nullptr);  // freed when the frame left
    pf_task_free(t);
}

TEST_F(StateManager, ComputeNextForcesWhatGrantedTasksWant)
{
    e_StateTask *a = add("a", {{REQUIRE, "HLS_RUN", 1, "SAMPLE"}, {WAIT}, {LOG, "got"}});
    pf_run_with_args(m->task, nullptr);
    ASSERT_EQ(g_log.front(), "a:got");
    // Granted SAMPLE and now wanting FRAME: the instance is forced, a newcomer cannot stop it.
    e_state_task_require(a, "HLS_RUN", 1, "FRAME");
    // "b" has no pf task; it only adds a competing STOP requirement.
    e_StateTask *b = e_state_task_new(m, nullptr);
    e_state_task_require(b, "HLS_RUN", 1, "STOP");
    // "a" was granted SAMPLE and now wants FRAME, so the next state forces FRAME over b's STOP;
    // the caller frees the returned bitset.
    e_Bitset *n = e_state_compute_next(m);
    EXPECT_STREQ(e_state_get_mode(n, "HLS_RUN", 1), "FRAME");
    bitset_free(n);
    // Wanting what it was granted keeps the instance.
    e_state_task_require(a, "HLS_RUN", 1, "SAMPLE");
    n = e_state_compute_next(m);
    EXPECT_STREQ(e_state_get_mode(n, "HLS_RUN", 1), "SAMPLE");
    bitset_free(n);
}

} // namespace
