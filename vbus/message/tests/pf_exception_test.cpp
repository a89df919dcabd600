// pf exceptions: which handler takes what, finally parts, deferral, the options and raises
// from outside a task.
#include "vbus/pf.h"
#include "pf_test_util.h"

#include <gtest/gtest.h>

#include <string>

using namespace pftest;

namespace {

// These names are raised by the children and named by the parents' handlers.
const char X[] = "X";
const char Z[] = "Z";

// Raising children.
const Spec raise_x{"c", {}, RAISE, X};
const Spec raise_z{"c", {}, RAISE, Z};
const Spec raise_z_named_only{"c", {}, RAISE, Z, PF_EXC_NAMED_ONLY};
const Spec raise_x_ignored{"c", {}, RAISE, X, PF_EXC_IGNORE_UNCAUGHT};
// The child raises a deferrable X and then returns normally; a DEFER handler above it keeps the
// exception until its frame is popped.
const Spec defer_x{"c", {}, RAISE_THEN_RETURN, X, PF_EXC_DEFERRABLE};
// Raises twice before returning. The matrix then expects the first record to be freed and two
// records freed in all.
const Spec defer_x_twice{"c", {}, RAISE_TWICE_THEN_RETURN, X, PF_EXC_DEFERRABLE};
const Spec defer_x_ignored{"c", {}, RAISE_THEN_RETURN, X, PF_EXC_DEFERRABLE | PF_EXC_IGNORE_UNCAUGHT};
const Spec returns{"c", {}, RETURN};

// Parents.
const Spec catch_x{"p", {{X, CATCH}}, CALL_CHILD, nullptr, 0, &raise_x};
// One handler block holding finally, universal, X and Y. The matrix shows X caught with 1 in the
// log and the finally running after that catch.
const Spec siblings{"p", {{PF_FINALLY, FINALLY}, {PF_UNIVERSAL, CATCH}, {X, CATCH}, {"Y", CATCH}}, CALL_CHILD,
                    nullptr, 0, &raise_x};
const Spec universal_z{"p", {{PF_UNIVERSAL, CATCH}}, CALL_CHILD, nullptr, 0, &raise_z};
const Spec universal_named_only{"p", {{PF_UNIVERSAL, CATCH}}, CALL_CHILD, nullptr, 0, &raise_z_named_only};
const Spec named_named_only{"p", {{Z, CATCH}}, CALL_CHILD, nullptr, 0, &raise_z_named_only};
const Spec universal_x{"p", {{PF_UNIVERSAL, CATCH}}, CALL_CHILD, nullptr, 0, &raise_x};
const Spec nearest_frame_first{"gp", {{X, CATCH}}, CALL_CHILD, nullptr, 0, &universal_x};
const Spec finally_x{"p", {{PF_FINALLY, FINALLY}}, CALL_CHILD, nullptr, 0, &raise_x};
const Spec finally_unwound{"gp", {{X, CATCH}}, CALL_CHILD, nullptr, 0, &finally_x};
const Spec finally_normal{"p", {{PF_FINALLY, FINALLY}}, CALL_CHILD, nullptr, 0, &returns};
const Spec no_handler{"p", {}, CALL_CHILD, nullptr, 0, &raise_x};
const Spec no_handler_ignored{"p", {}, CALL_CHILD, nullptr, 0, &raise_x_ignored};
const Spec defers{"p", {{X, DEFER}}, CALL_CHILD, nullptr, 0, &defer_x};
const Spec defers_then_caught{"gp", {{X, CATCH}}, CALL_CHILD, nullptr, 0, &defers};
const Spec defer_refuses{"p", {{X, DEFER}}, CALL_CHILD, nullptr, 0, &raise_x};
const Spec not_deferrable{"gp", {{X, CATCH}}, CALL_CHILD, nullptr, 0, &defer_refuses};
const Spec defers_twice{"p", {{X, DEFER}}, CALL_CHILD, nullptr, 0, &defer_x_twice};
const Spec defers_twice_caught{"gp", {{X, CATCH}}, CALL_CHILD, nullptr, 0, &defers_twice};
const Spec defers_ignored{"p", {{X, DEFER}}, CALL_CHILD, nullptr, 0, &defer_x_ignored};
// The trailing true makes the parent raise again after catching. The matrix shows gp catching it
// after p's finally has run.
const Spec catch_and_reraise{"p", {{PF_FINALLY, FINALLY}, {X, CATCH}}, CALL_CHILD, nullptr, 0, &raise_x, true};
const Spec outer_of_reraise{"gp", {{X, CATCH}}, CALL_CHILD, nullptr, 0, &catch_and_reraise};

// Each row gives the expected log and whether the task ends idle. It also gives the returned
// value, the leftover's name and the count of freed records.
struct MatrixCase {
    const char *what;
    const Spec *top;
    const char *log;
    bool idle;
    intptr_t returned;        // when idle
    const char *leftover;     // name of the leftover exception, or null
    int freed_after_run;      // exception records freed once the run is over
};

class ExceptionMatrix : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(ExceptionMatrix, HandlersTakeWhatTheyShould)
{
    const MatrixCase &c = GetParam();
    g_log.clear();
    g_freed = 0;
    pf_Task *t = pf_task_new("matrix %s", c.what);
    // The first zone's allocation point before the run; an idle task must have given back
    // everything down to it.
    char *empty = t->zones[0].alloc;
    pf_toplevel_call(t, scripted, (void *)c.top, 0);
    pf_run_with_args(t, nullptr);
    // The whole log of the run must equal the row's, in order.
    EXPECT_EQ(joined(), c.log);
    EXPECT_EQ(t->top == nullptr, c.idle);
    if (c.idle) {
        EXPECT_EQ((intptr_t)t->returned, c.returned);
        EXPECT_EQ(t->zones[0].alloc, empty);
        EXPECT_EQ(t->zone_index, 0);
    }
    if (c.leftover) {
        ASSERT_NE(t->leftover, nullptr);
        EXPECT_STREQ(t->leftover->name, c.leftover);
        // The leftover is kept by the task with a refcount of 1.
        EXPECT_EQ(t->leftover->refcount, 1);
    } else {
        EXPECT_EQ(t->leftover, nullptr);
    }
    EXPECT_EQ(g_freed, c.freed_after_run);
    pf_task_free(t);
}

// In the "option 4" rows PF_EXC_IGNORE_UNCAUGHT is set. Without a taker the task is not left idle
// and nothing is logged, or, when deferred, the exception is dropped at the pop.
INSTANTIATE_TEST_SUITE_P(
    Table, ExceptionMatrix,
    ::testing::Values(
        MatrixCase{"named handler in the caller", &catch_x, "c:unroll p:caught:X:0 p:unroll", true, 2, nullptr, 1},
        MatrixCase{"catch handlers of one block go together", &siblings,
                   "c:unroll p:caught:X:1 p:finally p:unroll", true, 2, nullptr, 1},
        MatrixCase{"universal takes any name", &universal_z, "c:unroll p:caught:Z:0 p:unroll", true, 2, nullptr, 1},
        MatrixCase{"universal refuses named-only", &universal_named_only, "c:unroll p:unroll", true, 0, "Z", 0},
        MatrixCase{"named handler takes named-only", &named_named_only, "c:unroll p:caught:Z:0 p:unroll", true, 2,
                   nullptr, 1},
        MatrixCase{"nearest frame first", &nearest_frame_first,
                   "c:unroll p:caught:X:0 p:unroll gp:normal gp:unroll", true, 1, nullptr, 1},
        MatrixCase{"finally runs while unwinding", &finally_unwound,
                   "c:unroll p:finally p:unroll gp:caught:X:0 gp:unroll", true, 2, nullptr, 1},
        MatrixCase{"finally runs at a normal end", &finally_normal, "c:unroll p:normal p:finally p:unroll", true, 1,
                   nullptr, 0},
        MatrixCase{"uncaught empties the task", &no_handler, "c:unroll p:unroll", true, 0, "X", 0},
        MatrixCase{"uncaught with option 4 is dropped", &no_handler_ignored, "", false, 0, nullptr, 1},
        MatrixCase{"deferred until the pop, then caught", &defers_then_caught,
                   "c:freed:0 c:unroll p:normal p:unroll gp:caught:X:0 gp:unroll", true, 2, nullptr, 1},
        MatrixCase{"deferring handler refuses a plain exception", &not_deferrable,
                   "c:unroll p:unroll gp:caught:X:0 gp:unroll", true, 2, nullptr, 1},
        MatrixCase{"a second deferred exception replaces the first", &defers_twice_caught,
                   "c:freed:1 c:unroll p:normal p:unroll gp:caught:X:0 gp:unroll", true, 2, nullptr, 2},
        MatrixCase{"deferred with option 4 and no taker is dropped at the pop", &defers_ignored,
                   "c:freed:0 c:unroll p:normal p:unroll", true, 1, nullptr, 1},
        MatrixCase{"caught, raised again, caught outside", &outer_of_reraise,
                   "c:unroll p:caught:X:1 p:finally p:unroll gp:caught:X:0 gp:unroll", true, 2, nullptr, 1},
        MatrixCase{"deferred without option 4 and no taker is left over", &defers,
                   "c:freed:0 c:unroll p:normal p:unroll", true, 0, "X", 0}));

// ---- raises from outside ----

const Spec waits{"c", {}, YIELD};
// These parents call a child that yields, so the task stays suspended and exceptions can arrive
// from outside.
const Spec catches_waiting{"p", {{X, CATCH}}, CALL_CHILD, nullptr, 0, &waits};
const Spec defers_waiting{"p", {{X, DEFER}}, CALL_CHILD, nullptr, 0, &waits};
const Spec plain_waiting{"p", {}, CALL_CHILD, nullptr, 0, &waits};

struct ExternalFixture : ::testing::Test {
    pf_Task *t = nullptr;
    void start(const Spec *top)
    {
        g_log.clear();
        g_freed = 0;
        t = pf_task_new("external");
        pf_toplevel_call(t, scripted, (void *)top, 0);
        pf_run_with_args(t, nullptr);
        // The run must stop at the yield, so that the raise has frames to land on.
        ASSERT_NE(t->top, nullptr);
    }
    void TearDown() override { pf_task_free(t); }
};

TEST_F(ExternalFixture, HandlerRunsAtTheNextRunOnly)
{
    start(&catches_waiting);
    // With option 1 the data goes with the record (the leak check sees it otherwise).
    pf_task_raise_data(t, X, malloc(16), "outside.cpp", 3, PF_EXC_FREE_DATA, fresh_cleanup());
    // The raise itself runs no handler. The child is unwound, and the parent waits in S_CATCH with
    // the exception until the next run.
    EXPECT_EQ(t->run_again, 0);
    EXPECT_EQ(joined(), "c:unroll");
    ASSERT_NE(t->top, nullptr);
    EXPECT_EQ(t->top->state, (int)S_CATCH);
    EXPECT_STREQ(t->top->exception->name, X);
    // The stored record has the PF_EXC_EXTERNAL bit cleared.
    EXPECT_EQ(t->top->exception->options & PF_EXC_EXTERNAL, 0);
    pf_run_with_args(t, nullptr);
    EXPECT_EQ(joined(), "c:unroll p:caught:X:0 p:unroll");
    EXPECT_EQ(t->top, nullptr);
    // PF_EXC_FREE_DATA makes the data go with the record, counted once.
    EXPECT_EQ(g_freed, 1);
}

TEST_F(ExternalFixture, AbortiveRaiseNobodyTakesIsDropped)
{
    start(&plain_waiting);
    // With a last argument of 1 and no taker, nothing unwinds, the frames stay and no leftover is
    // kept.
    pf_task_raise(t, X, nullptr, "outside.cpp", 4, 1);
    EXPECT_EQ(joined(), "");
    EXPECT_NE(t->top, nullptr);
    EXPECT_EQ(t->leftover, nullptr);
    // A plain raise from outside that nobody takes empties the task.
    pf_task_raise(t, X, nullptr, "outside.cpp", 5, 0);
    EXPECT_EQ(joined(), "c:unroll p:unroll");
    EXPECT_EQ(t->top, nullptr);
    ASSERT_NE(t->leftover, nullptr);
    EXPECT_STREQ(t->leftover->file, "outside.cpp");
}

TEST_F(ExternalFixture, DeferredFromOutsideWaitsForThePop)
{
    start(&defers_waiting);
    // The deferring handler on the parent holds the exception in handlers->deferred, and nothing
    // runs until the next run.
    pf_task_raise_data(t, X, nullptr, "outside.cpp", 6, PF_EXC_DEFERRABLE, fresh_cleanup());
    EXPECT_EQ(joined(), "");
    ASSERT_NE(t->top->caller->handlers, nullptr);
    pf_Exception *held = t->top->caller->handlers->deferred;
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->options & PF_EXC_EXTERNAL, 0);
    // On that run the child returns normally. At the parent's pop no handler takes X, so it
    // becomes the leftover.
    pf_run_with_args(t, nullptr);
    EXPECT_EQ(joined(), "c:normal c:unroll p:normal p:unroll");
    ASSERT_NE(t->leftover, nullptr);
    EXPECT_STREQ(t->leftover->name, X);
}

TEST_F(ExternalFixture, RaiseIntoAnIdleTaskLetsGoOfItsData)
{
    g_freed = 0;
    t = pf_task_new("idle");
    // A task with no frames frees the data and record at once and keeps no leftover; a null task
    // is accepted too.
    pf_task_raise_data(t, X, malloc(8), "outside.cpp", 7, PF_EXC_FREE_DATA, fresh_cleanup());
    EXPECT_EQ(g_freed, 1);
    EXPECT_EQ(t->leftover, nullptr);
    pf_task_raise(nullptr, X, nullptr, "outside.cpp", 8, 0);
}

// ---- handler helpers on a frame of their own ----

static int g_finally_runs;
// Moves from PF_STATE_ENTER to 1 on the first run. It counts calls in state 31, which is the state
// given to the finally handler.
static int helper_fn(pf_Frame *f)
{
    if (f->state == 31)
        g_finally_runs++;
    if (f->state == PF_STATE_ENTER)
        f->state = 1;
    return 0;
}

TEST(HandlerHelpers, PopStateUntilAndTo)
{
    pf_Task *t = pf_task_new("helpers");
    pf_toplevel_call(t, helper_fn, nullptr, 0);
    pf_run_with_args(t, nullptr);
    pf_Frame *f = t->top;
    char *before = t->zone->alloc;
    // Five handlers go on one frame with states 31, 20, 20, 21 and 21. Q and R, pushed last, end
    // up at the head.
    pf_handler_push(f, PF_FINALLY, 31);
    pf_handler_push(f, X, 20);
    pf_handler_push(f, Z, 20);
    pf_handler_push(f, "Q", 21);
    pf_handler_push(f, "R", 21);
    EXPECT_EQ(count_handlers(f), 5);

    // Removes the two state-21 handlers, leaving Z, then X, then finally.
    EXPECT_EQ(pf_handler_pop_state(f, 21), 0);
    EXPECT_EQ(count_handlers(f), 3);

    pf_Exception e{};
    e.name = X;
    // Z is newest and so first, which makes X the second handler.
    EXPECT_EQ(pf_find_handler(f, &e), f->handlers->next);
    // Pops the handlers above the one taking e, leaving X at the head.
    EXPECT_EQ(pf_handler_pop_until(f, &e), 0);
    EXPECT_STREQ(f->handlers->name, X);

    g_finally_runs = 0;
    // Popping to null removes every handler. The finally runs the frame once in state 31, the
    // state returns to 1, and the zone allocation falls back to where it was before the pushes.
    EXPECT_EQ(pf_handler_pop_to(f, nullptr, 1), 0);
    EXPECT_EQ(f->handlers, nullptr);
    EXPECT_EQ(g_finally_runs, 1);
    EXPECT_EQ(f->state, 1);
    EXPECT_EQ(t->zone->alloc, before);
    pf_task_free(t);
}

} // namespace
