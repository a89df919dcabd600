// pf tasks: the task stack and its zones, calls, returns and yields, cleanup lists and the
// describe protocol.
#include "vbus/pf.h"
#include "pf_test_util.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

using namespace pftest;

namespace {

// Clears the script log before each test and frees the fixture's task afterwards.
struct TaskFixture : ::testing::Test {
    pf_Task *task = nullptr;
    void SetUp() override { g_log.clear(); }
    void TearDown() override { pf_task_free(task); }
};

// ---- stack zones ----

struct ZoneCase {
    const char *what;
    size_t first_zone;               // 0: the default
    std::vector<size_t> allocations; // in order
    int zone_after;                  // current zone index afterwards
    // Counts the zones whose base is set, that is, zones that have memory behind them.
    int zones_with_memory;
};

class StackZones : public ::testing::TestWithParam<ZoneCase> {};

// Every allocation must come out aligned and lie wholly inside the zone that is current. After the
// run, the zone index, the number of zones with memory and the current zone's size are checked.
// The size is the first size shifted by the index, so 256 at index 1 gives 512.
TEST_P(StackZones, GrowIntoTheRightZone)
{
    const ZoneCase &c = GetParam();
    pf_Task *t = pf_task_new_sized(c.first_zone, "zones %s", c.what);
    for (size_t n : c.allocations) {
        char *p = (char *)pf_malloc(t, n);
        ASSERT_EQ((uintptr_t)p % PF_ALIGN, 0u) << c.what;
        // The block lies whole in the current zone.
        EXPECT_GE(p, t->zone->base);
        EXPECT_LE(p + n, t->zone->end);
        memset(p, 0xAB, n);
    }
    EXPECT_EQ(t->zone_index, c.zone_after) << c.what;
    int with_memory = 0;
    for (int i = 0; i < PF_ZONES; i++)
        with_memory += t->zones[i].base != nullptr;
    EXPECT_EQ(with_memory, c.zones_with_memory) << c.what;
    if (c.zone_after > 0) {
        EXPECT_EQ(t->zone->end - t->zone->base, (long)((c.first_zone ? c.first_zone : 4096) << c.zone_after));
    }
    pf_task_free(t);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StackZones,
    ::testing::Values(ZoneCase{"exactly the first zone", 0, {4096}, 0, 1},
                      ZoneCase{"just past the first zone", 0, {4000, 112}, 1, 2},
                      ZoneCase{"8192 at once skips to the third zone", 0, {8192}, 2, 3},
                      ZoneCase{"8191 fits the second zone", 0, {8176}, 1, 2},
                      ZoneCase{"every zone filled", 0, {4096, 8000, 16000, 32000}, 3, 4},
                      ZoneCase{"odd sizes stay aligned", 0, {4, 12, 20, 1, 3}, 0, 1},
                      ZoneCase{"a small first zone", 256, {200, 200}, 1, 2}));

TEST(StackZonesDeath, PastTheLastZoneAborts)
{
    // Once all four zones hold memory, 800 more bytes cannot be placed anywhere. An allocation of
    // 32768 at once also aborts with the overflow message.
    EXPECT_DEATH(
        {
            pf_Task *t = pf_task_new("overflow");
            pf_malloc(t, 4096);
            pf_malloc(t, 8000);
            pf_malloc(t, 16000);
            pf_malloc(t, 32000);
            pf_malloc(t, 800);
        },
        "\\*\\*\\* STACK OVERFLOW");
    EXPECT_DEATH(
        {
            pf_Task *t = pf_task_new("overflow at once");
            pf_malloc(t, 32768);
        },
        "\\*\\*\\* STACK OVERFLOW");
}

TEST(StackZonesDeath, FirstZoneSmallerThanAFrameAborts)
{
    // A first zone of half a frame is refused when the task is made.
    EXPECT_DEATH(pf_task_new_sized(sizeof(pf_Frame) / 2, "tiny"),
                 "Tried to make a stack with initial size less than a single frame!");
}

TEST_F(TaskFixture, ReleaseGivesBackAcrossZones)
{
    task = pf_task_new("release");
    // 4000 bytes leave too little room in the first zone for the next 200, so b begins the second
    // zone.
    char *a = (char *)pf_malloc(task, 4000);
    char *zone0_top = task->zones[0].alloc;
    ASSERT_EQ(task->zone_index, 0);
    char *b = (char *)pf_malloc(task, 200);
    ASSERT_EQ(task->zone_index, 1);
    EXPECT_EQ(b, task->zones[1].base);

    // Releasing b's 200 bytes empties the second zone, and the first zone becomes current again
    // with its top unchanged.
    pf_release(task, 200);
    EXPECT_EQ(task->zone_index, 0);
    EXPECT_EQ(task->zones[0].alloc, zone0_top);

    // The second zone keeps its memory and is reused.
    char *zone1 = task->zones[1].base;
    char *c = (char *)pf_malloc(task, 300);
    EXPECT_EQ(c, zone1);
    // One release reaching back into the first zone.
    pf_release(task, 300 + 96);
    EXPECT_EQ(task->zone_index, 0);
    EXPECT_EQ(task->zones[0].alloc, zone0_top - 96);

    // Freeing to a resets the first zone to its base. A release of 0 afterwards changes nothing.
    pf_free_to(task, a);
    EXPECT_EQ(task->zones[0].alloc, task->zones[0].base);
    pf_release(task, 0);
    EXPECT_EQ(task->zones[0].alloc, task->zones[0].base);
}

TEST(StackZonesDeath, OverReleaseAborts)
{
    struct Case {
        std::vector<size_t> allocations;
        size_t release;
    };
    // Each case releases more than was ever allocated: 16 from an empty stack, 80 after 64, and
    // more than the two earlier blocks together.
    for (const Case &c : std::vector<Case>{{{}, 16}, {{64}, 80}, {{4000, 200}, 4000 + 208 + 16}}) {
        EXPECT_DEATH(
            {
                pf_Task *t = pf_task_new("over release");
                for (size_t n : c.allocations)
                    pf_malloc(t, n);
                pf_release(t, c.release);
            },
            "\\*\\*\\* FREED TO BAD POINTER");
    }
}

TEST(StackZonesDeath, FreeToAPointOutsideTheStackAborts)
{
    EXPECT_DEATH(
        {
            pf_Task *t = pf_task_new("bad point");
            static char elsewhere[16];
            pf_free_to(t, elsewhere);
        },
        "\\*\\*\\* FREED TO BAD POINTER");
}

TEST_F(TaskFixture, CallocClearsRecycledMemory)
{
    task = pf_task_new("calloc");
    unsigned char *p = (unsigned char *)pf_malloc(task, 64);
    memset(p, 0xFF, 64);
    pf_release(task, 64);
    unsigned char *q = (unsigned char *)pf_calloc(task, 64);
    // The released block is handed out again, so this shows that pf_calloc clears memory that
    // already held 0xFF.
    ASSERT_EQ(p, q);
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(q[i], 0) << i;
}

// ---- calls, returns, yields ----

TEST_F(TaskFixture, IdleTaskRunReturnsNullAndCountsNothing)
{
    task = pf_task_new("idle");
    // A task with no top-level call does nothing when run. It returns null and neither run counter
    // moves.
    EXPECT_EQ(pf_run_with_args(task, (void *)1), nullptr);
    EXPECT_EQ(task->runs, 0);
    EXPECT_EQ(task->runs_since_toplevel, 0);
}

TEST_F(TaskFixture, NestedCallsYieldReturnAndGoIdle)
{
    static const Spec leaf{"leaf", {}, YIELD};
    static const Spec mid{"mid", {}, CALL_CHILD, nullptr, 0, &leaf};
    static const Spec top{"top", {}, CALL_CHILD, nullptr, 0, &mid};
    task = pf_task_new("nested");
    char *empty = task->zones[0].alloc;
    // A result of 1 means the call was accepted. The frame does not run until the task is run.
    ASSERT_EQ(pf_toplevel_call(task, scripted, (void *)&top, 0), 1);

    // The first run calls down to the leaf, which yields its spec.
    EXPECT_EQ(pf_run_with_args(task, nullptr), &leaf);
    // Three frames are stacked with the leaf on top, so the third caller up is null.
    EXPECT_EQ(task->top->caller->caller->caller, nullptr);
    EXPECT_EQ(task->runs, 1);

    // A second top-level call on the busy task is refused and changes nothing.
    pf_Frame *before = task->top;
    testing::internal::CaptureStdout();
    // The refusal prints a message and leaves the frame stack exactly as it was.
    EXPECT_EQ(pf_toplevel_call(task, scripted, (void *)&top, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "*** tried a toplevel call when task not idle!\n");
    EXPECT_EQ(task->top, before);

    // The leaf resumes and returns 1, which each caller sees and returns again.
    pf_run_with_args(task, (void *)7);
    // The argument of each run is kept in run_args.
    EXPECT_EQ(task->run_args, (void *)7);
    EXPECT_EQ(task->top, nullptr);
    EXPECT_EQ(task->returned, (void *)1);
    // The log shows each frame's normal return followed by its unroll, from the leaf down to the
    // top frame.
    EXPECT_EQ(joined(), "leaf:normal leaf:unroll mid:normal mid:unroll top:normal top:unroll");
    // Everything on the task stack went with the frames.
    EXPECT_EQ(task->zone_index, 0);
    // The stack pointer is back where it was before the first call.
    EXPECT_EQ(task->zones[0].alloc, empty);
    EXPECT_EQ(task->runs, 2);

    // Idle again: a new top-level call is taken and its runs are counted anew.
    g_log.clear();
    static const Spec ret{"ret", {}, RETURN};
    ASSERT_EQ(pf_toplevel_call(task, scripted, (void *)&ret, 0), 1);
    EXPECT_EQ(task->runs_since_toplevel, 0);
    pf_run_with_args(task, nullptr);
    // The RETURN spec returns 3.
    EXPECT_EQ(task->returned, (void *)3);
    EXPECT_EQ(task->runs, 3);
    // The total run count goes on from 2 to 3, while runs_since_toplevel starts again from the new
    // top-level call.
    EXPECT_EQ(task->runs_since_toplevel, 1);
}

// Yields without setting a value: the caller sees the value of the earlier yield.
static int yield_twice(pf_Frame *f)
{
    switch (f->state) {
    case PF_STATE_ENTER:
        // yielded is set only here, yet both of the first two runs return it.
        f->task->yielded = (void *)0x55;
        f->state = 1;
        return 0;
    case 1:
        f->state = 2;
        return 0;
    case 2:
        f->task->run_again = 1;
        // The value 9 passed to pf_return becomes the task's returned value.
        pf_return(f->task, 9, 0);
        return 0;
    default:
        return 0;
    }
}

TEST_F(TaskFixture, YieldWithoutValueRepeatsTheEarlierOne)
{
    task = pf_task_new("yields");
    pf_toplevel_call(task, yield_twice, nullptr, 0);
    EXPECT_EQ(pf_run_with_args(task, nullptr), (void *)0x55);
    EXPECT_EQ(pf_run_with_args(task, nullptr), (void *)0x55);
    pf_run_with_args(task, nullptr);
    EXPECT_EQ(task->returned, (void *)9);
}

// The first frame placed in the second zone returns: the first zone is current again.
static int deep_fn(pf_Frame *f)
{
    // args points to the remaining depth. The locals take 1008 bytes and are made only on the
    // first entry.
    int *depth = (int *)f->args;
    switch (f->state) {
    case PF_STATE_ENTER:
        if (!f->locals)
            f->locals = pf_calloc(f->task, 1008);
        if (*depth > 0) {
            // The callee's depth lives on the task stack, and PF_ARGS_ON_STACK marks it as such.
            // When the callee returns, this frame resumes in state 3.
            int *a = (int *)pf_malloc(f->task, sizeof(int));
            *a = *depth - 1;
            f->task->run_again = 1;
            pf_call(f->task, deep_fn, a, 3, PF_ARGS_ON_STACK);
            return 0;
        }
        f->state = 1;  // the deepest frame waits
        return 0;
    case 3:            // the callee returned: wait once more
        f->state = 1;
        return 0;
    case 1:
        f->task->run_again = 1;
        pf_return(f->task, 0, 0);
        return 0;
    default:
        return 0;
    }
}

TEST_F(TaskFixture, ReturningIntoTheFirstZoneRestoresIt)
{
    task = pf_task_new("deep");
    // Fill the first zone so that the bottom frame with its locals ends exactly at its end.
    size_t frame_bytes = (sizeof(pf_Frame) + PF_ALIGN - 1) / PF_ALIGN * PF_ALIGN;
    char *filler = (char *)pf_malloc(task, 4096 - frame_bytes - 1008);
    int depth = 1;
    pf_toplevel_call(task, deep_fn, &depth, 0);
    pf_run_with_args(task, nullptr);
    ASSERT_EQ(task->zones[0].alloc, task->zones[0].end);
    ASSERT_EQ(task->zone_index, 1);
    EXPECT_EQ((char *)task->top->args, task->zones[1].base);

    // When the callee returns, its argument and frame leave the second zone. The first zone
    // becomes current again and is still full.
    pf_run_with_args(task, nullptr);  // the callee returns
    EXPECT_EQ(task->zone_index, 0);
    EXPECT_EQ(task->zones[0].alloc, task->zones[0].end);
    pf_run_with_args(task, nullptr);  // the bottom frame returns
    EXPECT_EQ(task->top, nullptr);
    // After the bottom frame returns, the first zone's top is back just past the filler.
    EXPECT_EQ(task->zones[0].alloc, filler + (4096 - frame_bytes - 1008));
}

TEST(TaskDeath, RecursiveRunAborts)
{
    // The frame function runs its own task again from inside a run, and that aborts.
    EXPECT_DEATH(
        {
            static pf_Task *self;
            self = pf_task_new("recursive");
            pf_toplevel_call(
                self, [](pf_Frame *) { return (int)(intptr_t)pf_run_with_args(self, nullptr); }, nullptr, 0);
            pf_run_with_args(self, nullptr);
        },
        "recursive pf_run_with_args!");
}

TEST_F(TaskFixture, LongDescriptionIsKeptWhole)
{
    // Lengths on both sides of 1024, together with empty and long text, are all kept whole.
    for (size_t len : {size_t(0), size_t(1023), size_t(1024), size_t(5000)}) {
        std::string text(len, 'd');
        pf_Task *t = pf_task_new("%s", text.c_str());
        EXPECT_EQ(std::string(t->description), text);
        pf_task_free(t);
    }
}

TEST_F(TaskFixture, FreeingABusyTaskUnrollsEveryFrameTopFirst)
{
    // Freeing a task that is still busy gives each frame its finally and its unroll, starting with
    // the top frame.
    static const Spec leaf{"leaf", {{PF_FINALLY, FINALLY}}, YIELD};
    static const Spec top{"top", {{PF_FINALLY, FINALLY}}, CALL_CHILD, nullptr, 0, &leaf};
    pf_Task *t = pf_task_new("busy");
    pf_toplevel_call(t, scripted, (void *)&top, 0);
    pf_run_with_args(t, nullptr);
    pf_task_free(t);
    EXPECT_EQ(joined(), "leaf:finally leaf:unroll top:finally top:unroll");
}

// ---- frame flags and cleanup lists ----

static int free_flags_fn(pf_Frame *f)
{
    if (f->state == PF_STATE_ENTER) {
        // Both the locals and, in the test, the arguments are heap blocks. The free flags have
        // them freed when the frame returns.
        f->locals = malloc(32);
        f->task->run_again = 1;
        pf_return(f->task, 0, 0);
    }
    return 0;
}

TEST_F(TaskFixture, FreeFlagsReleaseHeapArgumentsAndLocals)
{
    // The sanitizer's leak check is what fails when a flag is not honoured.
    task = pf_task_new("flags");
    pf_toplevel_call(task, free_flags_fn, malloc(16), PF_FREE_ARGS | PF_FREE_LOCALS);
    pf_run_with_args(task, nullptr);
    EXPECT_EQ(task->top, nullptr);
}

// Records the name instead of freeing anything, since the registered pointers are string literals.
static std::vector<std::string> g_freed_names;
static void record_free(void *p)
{
    g_freed_names.push_back((const char *)p);
}

struct CleanupCase {
    const char *what;
    std::vector<const char *> add;
    std::vector<const char *> remove;
    std::vector<const char *> add_after;
    std::vector<std::string> freed;  // order in which they are freed
    // This is the list capacity expected after every add and remove has been made. A value of 0
    // means no list exists.
    int capacity;
};

class CleanupLists : public ::testing::TestWithParam<CleanupCase> {};

static const CleanupCase *g_cleanup_case;
static int cleanup_fn(pf_Frame *f)
{
    if (f->state != PF_STATE_ENTER)
        return 0;
    const CleanupCase &c = *g_cleanup_case;
    for (auto *n : c.add)
        pf_cleanup_add(f, (void *)n, record_free);
    for (auto *n : c.remove)
        pf_cleanup_remove(f, (void *)n, record_free);
    // Every case makes this removal of null with no function. The "none" case still expects no
    // list afterwards.
    pf_cleanup_remove(f, nullptr, nullptr);
    for (auto *n : c.add_after)
        pf_cleanup_add(f, (void *)n, record_free);
    EXPECT_EQ(f->cleanup ? f->cleanup->capacity : 0, c.capacity) << c.what;
    f->task->run_again = 1;
    pf_return(f->task, 0, 0);
    return 0;
}

TEST_P(CleanupLists, RunLastRegisteredFirst)
{
    g_cleanup_case = &GetParam();
    g_freed_names.clear();
    pf_Task *t = pf_task_new("cleanup");
    pf_toplevel_call(t, cleanup_fn, nullptr, 0);
    pf_run_with_args(t, nullptr);
    // The frame's return runs the cleanups last-registered first. Removed entries are skipped, and
    // a slot freed by a removal takes the next add, as "d" does in b's place.
    EXPECT_EQ(g_freed_names, GetParam().freed) << GetParam().what;
    pf_task_free(t);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CleanupLists,
    ::testing::Values(CleanupCase{"none", {}, {}, {}, {}, 0},
                      CleanupCase{"three in reverse", {"a", "b", "c"}, {}, {}, {"c", "b", "a"}, 4},
                      CleanupCase{"removed is skipped", {"a", "b", "c"}, {"b"}, {}, {"c", "a"}, 4},
                      CleanupCase{"removed slot is reused", {"a", "b", "c"}, {"b"}, {"d"}, {"c", "d", "a"}, 4},
                      CleanupCase{"doubling", {"a", "b", "c", "d", "e"}, {}, {}, {"e", "d", "c", "b", "a"}, 8},
                      CleanupCase{"remove of all", {"a", "a"}, {"a"}, {}, {}, 2}));

static int realloc_fn(pf_Frame *f)
{
    if (f->state != PF_STATE_ENTER)
        return 0;
    // A fresh block is registered; growing it keeps one registration.
    char *p = (char *)pf_realloc(f, nullptr, 8);
    strcpy(p, "abc");
    p = (char *)pf_realloc(f, p, 4096);
    EXPECT_STREQ(p, "abc");
    EXPECT_EQ(f->cleanup->count, 1);
    EXPECT_EQ(f->cleanup->entries[0].ptr, p);
    // A block registered with its own free function is not taken over.
    char *q = (char *)malloc(4);
    pf_cleanup_add(f, q, count_free);
    // q keeps its own registration with count_free, and the reallocated block gets another one.
    // That makes three entries, and q's entry is removed afterwards.
    char *q2 = (char *)pf_realloc(f, q, 64);
    EXPECT_EQ(f->cleanup->count, 3);
    pf_cleanup_remove(f, q, count_free);
    (void)q2;
    f->task->run_again = 1;
    pf_return(f->task, 0, 0);
    return 0;
}

TEST_F(TaskFixture, ReallocFollowsTheRegisteredBlock)
{
    task = pf_task_new("realloc");
    pf_toplevel_call(task, realloc_fn, nullptr, 0);
    pf_run_with_args(task, nullptr);  // the leak check finds a block left behind
    EXPECT_EQ(task->top, nullptr);
}

// ---- describe protocol ----

static int silent_fn(pf_Frame *f)
{
    // The function returns 77 while describing but never calls pf_describe.
    if (f->state == PF_STATE_ENTER)
        f->state = 5;
    return f->state == PF_STATE_DESCRIBE ? 77 : 0;
}

TEST_F(TaskFixture, DescribeReportsAndChangesNothing)
{
    static const Spec s{"described", {}, YIELD};
    task = pf_task_new("describe");
    pf_toplevel_call(task, scripted, (void *)&s, 0);
    pf_run_with_args(task, nullptr);
    pf_Frame *f = task->top;
    int state = f->state;

    const char *name, *file;
    int line;
    // Frame info comes from running the describe state. The frame's state is restored afterwards
    // and no describe context is left on it.
    pf_frame_info(f, &name, &file, &line);
    EXPECT_STREQ(name, "scripted");
    EXPECT_STREQ(file, "scripted.cpp");
    EXPECT_EQ(line, 42);
    EXPECT_EQ(f->state, state);
    EXPECT_EQ(f->describe, nullptr);

    pf_StringBuffer buf{};
    pf_print_describe(pf_string_printer, &buf, f);
    EXPECT_EQ(text_of(buf), "scripted(described)");
    pf_string_free(&buf);

    // A function that gives no description.
    pf_Task *t2 = pf_task_new("silent");
    pf_toplevel_call(t2, silent_fn, nullptr, 0);
    pf_run_with_args(t2, nullptr);
    pf_frame_info(t2->top, &name, &file, &line);
    EXPECT_STREQ(name, "(no info)");
    EXPECT_STREQ(file, "(no info)");
    pf_DescribeContext ctx;
    // Running the describe state returns the function's own result. With no pf_describe call,
    // described stays 0 and the state stays 5.
    EXPECT_EQ(pf_run_state(&ctx, pf_null_printer, nullptr, t2->top, PF_STATE_DESCRIBE), 77);
    EXPECT_EQ(ctx.described, 0);
    EXPECT_EQ(t2->top->state, 5);
    pf_print_describe(pf_string_printer, &buf, t2->top);
    EXPECT_EQ(text_of(buf), "(no info)");
    pf_string_free(&buf);
    pf_task_free(t2);
}

TEST_F(TaskFixture, BadStatePrintsExceptWhenDescribing)
{
    static const Spec s{"bad", {}, YIELD};
    task = pf_task_new("bad state");
    pf_toplevel_call(task, scripted, (void *)&s, 0);
    pf_Frame *f = task->top;
    struct Case {
        int state;
        const char *printed;
    } cases[] = {{12345, "*** bad state 12345, scripted.cpp:44\n"}, {PF_STATE_DESCRIBE, ""}, {-3, "*** bad state -3, scripted.cpp:44\n"}};
    for (auto &c : cases) {
        f->state = c.state;
        testing::internal::CaptureStdout();
        pf_bad_state(f, "scripted.cpp", 44);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    }
    f->state = PF_STATE_ENTER;
}

TEST(StringPrinter, GrowsAndKeepsEverything)
{
    pf_StringBuffer buf{};
    std::string expect;
    // Three hundred pieces outgrow the inline text. The buffer then moves to memory of its own
    // with room for the text and its terminator, and pf_string_free clears the pointer.
    for (int i = 0; i < 300; i++) {
        pf_printf(pf_string_printer, &buf, "piece %d;", i);
        expect += "piece " + std::to_string(i) + ";";
    }
    EXPECT_EQ(text_of(buf), expect);
    EXPECT_NE(buf.text, buf.inline_text);
    EXPECT_GE(buf.capacity, (int)expect.size() + 1);
    pf_string_free(&buf);
    EXPECT_EQ(buf.text, nullptr);
}

} // namespace
