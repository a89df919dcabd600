// pf tracing and dumps: the events a traced task sends, how a record prints under its
// masks and level window, tracer notices, and the task, frame and exception dumps.
#include "vbus/pf.h"
#include "pf_test_util.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

using namespace pftest;

namespace pf_trace_test {

const char X[] = "X";

// Addresses differ from run to run: each becomes "P".
std::string addrs(const std::string &s)
{
    // Each hex address printed with a 0x prefix becomes P, so "frame: 0x7ffd10" compares as
    // "frame: P" whatever the run.
    std::string r = std::regex_replace(s, std::regex("0x[0-9a-f]+"), "P");
    // The zone lines print base, top and allocation_pointer as bare hex with no 0x, so they need
    // their own rule; $1 keeps the field name.
    r = std::regex_replace(r, std::regex("(base|top|allocation_pointer): [0-9a-f]{8,}"), "$1: P");
    // A null pointer printed as "(nil)" also becomes P, so expected texts need not know which
    // fields are null.
    return std::regex_replace(r, std::regex("\\(nil\\)"), "P");
}

const Spec raise_x{"c", {}, RAISE, X};
// Parent script "p": catches X, calls raise_x, and on the catch pops the exception and returns 2,
// the one RETURN any trace of it shows.
const Spec catch_x{"p", {{X, CATCH}}, CALL_CHILD, nullptr, 0, &raise_x};

struct Traced : ::testing::Test {
    pf_Task *traced = nullptr, *tracer = nullptr;
    TracerConfig cfg;
    void SetUp() override
    {
        g_log.clear();
        traced = pf_task_new("traced");
        tracer = pf_task_new("tracer");
        pf_toplevel_call(tracer, tracer_fn, &cfg, 0);
        // One run with no record: tracer_fn pushes its two notice handlers and moves to S_RESUME,
        // so each later run hands it a record to print.
        pf_run_with_args(tracer, nullptr);
    }
    void TearDown() override
    {
        // A test that frees a task itself sets its pointer to nullptr before this runs.
        pf_task_free(traced);
        pf_task_free(tracer);
        pf_string_free(&cfg.out);
    }
    // The tracer's text with run-dependent addresses masked.
    std::string out() { return addrs(text_of(cfg.out)); }
};

// events, info and backtrace go to pf_trace_print as masks; expect is the whole masked text the
// run must leave.
struct MaskCase {
    const char *what;
    int events, info, backtrace;
    const char *expect;
};

class TraceMasks : public Traced, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(TraceMasks, EventsPrintAsAsked)
{
    const MaskCase &c = GetParam();
    cfg.events = c.events;
    cfg.info = c.info;
    cfg.backtrace = c.backtrace;
    pf_trace_attach(traced, tracer);
    // The whole script runs in one run: p calls c, c raises, p's handler catches, p returns, and
    // the task yields from the top level.
    pf_toplevel_call(traced, scripted, (void *)&catch_x, 0);
    pf_run_with_args(traced, nullptr);
    EXPECT_EQ(out(), c.expect) << c.what;
}

// With events -1 every kind prints, in order. p's frame shows state 10 in the backtrace because it
// called c with S_RESUME as its return state. Its handler shows S_CATCH's state. With events 0
// nothing prints even with info and backtrace at -1.
INSTANTIATE_TEST_SUITE_P(
    Table, TraceMasks,
    ::testing::Values(
        MaskCase{"every event", -1, 0, 0,
                 "CALL: scripted (P) (args: P, scripted.cpp:~42)\n"
                 "RUN: scripted (P s 2000000000) (run args: P)\n"
                 "HANDLER PUSH: \"X\" (P) in scripted (P)\n"
                 "CALL: scripted (P) (args: P, scripted.cpp:~42)\n"
                 "EXCEPTION: \"X\" (P) (data: P, scripted.cpp:7)\n"
                 "HANDLER: \"X\" (P) in scripted (P)\n"
                 "UNROLL: scripted (P)\n"
                 "HANDLER POP: \"X\" (P) in scripted (P)\n"
                 "RETURN: scripted (P) (return: P)\n"
                 "YIELD: (toplevel) (P s 0) (value: P)\n"},
        MaskCase{"calls and returns", PF_TRACE_CALL | PF_TRACE_RETURN, 0, 0,
                 "CALL: scripted (P) (args: P, scripted.cpp:~42)\n"
                 "CALL: scripted (P) (args: P, scripted.cpp:~42)\n"
                 "RETURN: scripted (P) (return: P)\n"},
        MaskCase{"runs with info", PF_TRACE_RUN | PF_TRACE_YIELD, PF_TRACE_RUN | PF_TRACE_YIELD, 0,
                 "RUN: scripted (P s 2000000000) (run args: P)\n"
                 "    scripted(p)\n"
                 "YIELD: (toplevel) (P s 0) (value: P)\n"
                 "    (no info)\n"},
        MaskCase{"exception with a backtrace", PF_TRACE_EXCEPTION, -1, PF_TRACE_EXCEPTION,
                 "EXCEPTION: \"X\" (P) (data: P, scripted.cpp:7)\n"
                 "0: scripted(c)\n"
                 "    output: (no output)\n"
                 "    frame: P  function: P  state: 2000000000\n"
                 "    locals: P  arguments: P  returned_value: P\n"
                 "1: scripted(p)\n"
                 "    output: (no output)\n"
                 "    frame: P  function: P  state: 10\n"
                 "    locals: P  arguments: P  returned_value: P\n"
                 "    Exception handlers:\n"
                 "    0: \"X\"\n"
                 "        handler: P  state: 20000001\n"
                 "\n"},
        MaskCase{"nothing", 0, -1, -1, ""}));

TEST_F(Traced, ReturnValueIsPrinted)
{
    cfg.events = PF_TRACE_RETURN;
    pf_trace_attach(traced, tracer);
    pf_toplevel_call(traced, scripted, (void *)&catch_x, 0);
    pf_run_with_args(traced, nullptr);
    // Raw text, not out(): addrs would turn the returned 0x2 into P.
    EXPECT_TRUE(std::regex_match(text_of(cfg.out), std::regex("RETURN: scripted \\(0x[0-9a-f]+\\) \\(return: 0x2\\)\n")))
        << text_of(cfg.out);
}

// level is the message's level; it prints only when min <= level <= max.
struct LevelCase {
    int event;
    int level, min, max;
    bool printed;
};

class TextLevels : public Traced, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(TextLevels, TextEventsOnlyInsideTheWindow)
{
    const LevelCase &c = GetParam();
    cfg.min_level = c.min;
    cfg.max_level = c.max;
    cfg.info = -1;       // neither info nor backtrace is added to a text event
    cfg.backtrace = -1;
    static const Spec waiting{"w", {}, YIELD};
    pf_toplevel_call(traced, scripted, (void *)&waiting, 0);
    // "w" yields on its first run and stays as traced's top frame. Attaching only afterwards keeps
    // that run's own events out of the text.
    pf_run_with_args(traced, nullptr);
    pf_trace_attach(traced, tracer);
    std::string expect;
    if (c.event == PF_TRACE_SOURCE_TEXT) {
        // Source text prints as "OUTPUT: file:line: text" with a newline.
        pf_trace_text(traced, c.level, "f.cpp", 12, "hello %d", 5);
        expect = "OUTPUT: f.cpp:12: hello 5\n";
    } else if (c.event == PF_TRACE_TEXT) {
        // Plain text is printed as given, with no prefix and no newline.
        pf_trace_output(traced->top, c.level, "plain %s", "text");
        expect = "plain text";
    } else {
        // The OUTPUT event's text comes from the frame's S_OUTPUT case, which describes "output of
        // w".
        traced->top->output_state = S_OUTPUT;
        pf_trace_event(traced, PF_TRACE_OUTPUT, c.level);
        expect = "OUTPUT: scripted:99: output of w\n";
    }
    // Printed means the text starts with the expected line.
    EXPECT_EQ(text_of(cfg.out).rfind(expect, 0) == 0 && !expect.empty(), c.printed) << text_of(cfg.out);
    // An OUTPUT event may print more after its line, so only the prefix is checked for it.
    if (c.printed && c.event != PF_TRACE_OUTPUT) {
        EXPECT_EQ(text_of(cfg.out), expect);
    }
    if (!c.printed) {
        EXPECT_EQ(text_of(cfg.out), "");
    }
}

// Level 3 is out of window 1..2 and inside 3..5. Level 6 is past 5. The window 4..4 shows both
// bounds are inclusive.
INSTANTIATE_TEST_SUITE_P(Table, TextLevels,
                         ::testing::Values(LevelCase{PF_TRACE_SOURCE_TEXT, 3, 1, 2, false},
                                           LevelCase{PF_TRACE_SOURCE_TEXT, 3, 3, 5, true},
                                           LevelCase{PF_TRACE_SOURCE_TEXT, 6, 3, 5, false},
                                           LevelCase{PF_TRACE_TEXT, 1, 0, 999, true},
                                           LevelCase{PF_TRACE_TEXT, 1, 2, 999, false},
                                           LevelCase{PF_TRACE_OUTPUT, 4, 4, 4, true},
                                           LevelCase{PF_TRACE_OUTPUT, 8, 1, 6, false}));

TEST_F(Traced, TracerHearsOfDeletionAndIsDetached)
{
    pf_trace_attach(traced, tracer);
    pf_trace_attach(traced, tracer);  // once only
    pf_trace_attach(tracer, tracer);  // never itself
    // Attaching twice leaves one entry, and a task attached to itself gets none.
    EXPECT_EQ(tracer->tracers, nullptr);
    ASSERT_NE(traced->tracers, nullptr);
    EXPECT_EQ(traced->tracers->next, nullptr);
    // Freeing traced sends the tracer "Traced task deleted". Its S_CATCH records the name, pops
    // the exception, re-pushes both handlers and waits at S_RESUME again, so its top frame stays.
    pf_task_free(traced);
    traced = nullptr;
    EXPECT_EQ(cfg.caught, std::vector<std::string>{"Traced task deleted"});
    EXPECT_NE(tracer->top, nullptr);  // it caught the notice and waits on
}

TEST_F(Traced, WatchersHearOfNewTasks)
{
    pf_watch_new_tasks(tracer);
    // Watching twice still gives one notice per new task.
    pf_watch_new_tasks(tracer);
    pf_Task *fresh = pf_task_new("fresh");
    EXPECT_EQ(cfg.caught, std::vector<std::string>{"New task created"});
    pf_unwatch_new_tasks(tracer);
    // After unwatching, new tasks send nothing.
    pf_Task *unseen = pf_task_new("unseen");
    EXPECT_EQ(cfg.caught.size(), 1u);
    pf_task_free(fresh);
    pf_task_free(unseen);
    // A watcher that is freed leaves the list.
    pf_watch_new_tasks(tracer);
    // Freeing a watching task must take it off the global watcher list.
    pf_task_free(tracer);
    tracer = nullptr;
    EXPECT_EQ(pf_new_task_watchers, nullptr);
}

// Two tasks that trace each other: the running one skips the event instead of being run
// again from inside its own run.
TEST_F(Traced, MutualTracersDoNotRecurse)
{
    TracerConfig other;
    pf_Task *t2 = pf_task_new("tracer 2");
    pf_toplevel_call(t2, tracer_fn, &other, 0);
    pf_run_with_args(t2, nullptr);
    pf_trace_attach(tracer, t2);
    pf_trace_attach(t2, tracer);
    // Running tracer makes t2 print the RUN event. t2's own run would trace back into tracer,
    // which is mid-run and skips it.
    pf_run_with_args(tracer, nullptr);
    EXPECT_NE(text_of(other.out).find("RUN: tracer_fn"), std::string::npos);
    // Only t2 and its buffer are freed here; tracer goes in TearDown.
    pf_task_free(t2);
    pf_string_free(&other.out);
}

// ---- dumps ----

TEST(Dumps, TaskDumpListsZonesLeftoverAndTracers)
{
    g_log.clear();
    // A task with no calls has one unused 4096-byte zone.
    pf_Task *t = pf_task_new("dump me");
    pf_StringBuffer b{};
    pf_dump_task(pf_string_printer, &b, t);
    EXPECT_EQ(addrs(text_of(b)), "task: P  description: \"dump me\"\n"
                                 "Number of runs: 0  Since last toplevel call: 0\n"
                                 "Current run arguments: P  Last yielded value: P\n"
                                 "Last returned value: P\n"
                                 "Stack allocation zones, current = 0:\n"
                                 "    0: base: P  top: P  allocation_pointer: P\n"
                                 "       size: 4096  used: 0  free: 4096\n");
    pf_string_free(&b);

    static const Spec raise{"c", {}, RAISE, X};
    pf_toplevel_call(t, scripted, (void *)&raise, 0);
    // The toplevel frame sits in zone 0, so this block needs a second, 8192-byte zone. After the
    // run the frame is gone and zone 0 shows 0 used, while zone 1 keeps the block.
    pf_malloc(t, 4096);  // the frame is below: this goes to the second zone
    // No handler takes X, so the exception stays on the task as the leftover one.
    pf_run_with_args(t, nullptr);
    // The watcher never runs; it only has to appear under Traces.
    pf_Task *watcher = pf_task_new("watcher");
    pf_trace_attach(t, watcher);
    pf_dump_task(pf_string_printer, &b, t);
    std::string s = addrs(text_of(b));
    pf_string_free(&b);
    EXPECT_NE(s.find("Number of runs: 1  Since last toplevel call: 1\n"), std::string::npos) << s;
    EXPECT_NE(s.find("Leftover exception:\n"
                     "0: \"X\"\n"
                     "    exception: P  data: P  options: 0\n"
                     "    file: scripted.cpp  line: 7  refcount: 1\n"
                     "Stack allocation zones, current = 0:\n"
                     "    0: base: P  top: P  allocation_pointer: P\n"
                     "       size: 4096  used: 0  free: 4096\n"
                     "    1: base: P  top: P  allocation_pointer: P\n"
                     "       size: 8192  used: 4112  free: 4080\n"
                     "Traces:\n"
                     "    0: tracing task: P\n"),
              std::string::npos)
        << s;
    // The one large block added exactly one zone.
    EXPECT_EQ(s.find("    2: base"), std::string::npos);
    pf_task_free(t);
    pf_task_free(watcher);
}

TEST(Dumps, FrameWithOutputHandlersAndExceptions)
{
    g_log.clear();
    // A deferring handler for X (pushed with state -1), then a yield that keeps the frame alive.
    static const Spec waits{"w", {{X, DEFER}}, YIELD};
    pf_Task *t = pf_task_new("frame dump");
    pf_toplevel_call(t, scripted, (void *)&waits, 0);
    pf_run_with_args(t, nullptr);
    // Raised from outside while the frame waits, as deferrable, X is held by the -1 handler and
    // printed under it as its deferred exception.
    pf_task_raise_data(t, X, nullptr, "outside.cpp", 6, PF_EXC_DEFERRABLE, nullptr);
    pf_Frame *f = t->top;
    f->output_state = S_OUTPUT;
    // A hand-built exception with one reference; the dump's "refcount: 1" after the release shows
    // the push took its own.
    pf_Exception *e = (pf_Exception *)calloc(1, sizeof(pf_Exception));
    e->name = "Held";
    e->refcount = 1;
    e->file = "held.cpp";
    e->line = 3;
    pf_exception_push(f, e);
    pf_exception_release(e);  // the frame's stack now holds the only reference

    pf_StringBuffer b{};
    // Frame 0 prints its S_OUTPUT text with its source, its handler stack and its exception stack.
    pf_print_frame(pf_string_printer, &b, f, 0);
    EXPECT_EQ(addrs(text_of(b)), "0: scripted(w)\n"
                                 "    output: output of w (from scripted.cpp:99)\n"
                                 "    frame: P  function: P  state: 10\n"
                                 "    locals: P  arguments: P  returned_value: P\n"
                                 "    Exception handlers:\n"
                                 "    0: \"X\"\n"
                                 "        handler: P  state: -1\n"
                                 "        Deferred exception:\n"
                                 "        0: \"X\"\n"
                                 "            exception: P  data: P  options: 8\n"
                                 "            file: outside.cpp  line: 6  refcount: 1\n"
                                 "    Exceptions:\n"
                                 "    0: \"Held\"\n"
                                 "        exception: P  data: P  options: 0\n"
                                 "        file: held.cpp  line: 3  refcount: 1\n");
    pf_string_free(&b);

    testing::internal::CaptureStdout();
    // The stdout dump starts with a "Task P: description" header, then the task dump, then a
    // backtrace of its frames.
    pf_dump_task_stdout(t);
    std::string out = addrs(testing::internal::GetCapturedStdout());
    EXPECT_EQ(out.rfind("Task P: frame dump\n\ntask: P  description: \"frame dump\"\n", 0), 0u) << out;
    EXPECT_NE(out.find("\nBacktrace:\n\n0: scripted(w)\n"), std::string::npos) << out;
    // Freeing the task also has to free the deferred and the held exceptions.
    pf_task_free(t);
}

}  // namespace pf_trace_test
