// A whole test on the device, in process: the batch script in the RAM disk describes two
// function generators feeding a summing module; the run start sets them up from it, the
// run loop runs pass by pass on the stepped master clock, and the summed frames come out
// with the expected samples. (The summing module is the test's own: no computed channel
// of the registry is built yet.)
#include <math.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applcatn/frame.h"
#include "applcatn/node.h"
#include "applcatn/prof.h"
#include "applcatn/test_run.h"
#include "vesk/testing/test_run_fixture.h"
#include "vesk/testing/inproc_server.h"

namespace {

using run_test::append;
using run_test::engine_lines;
using run_test::fg_lines;

struct Sum {
    Sum *self;
    DataNode *out;
    uint32_t frame_size;
    uint32_t sequence;
};

void sum_process(void *state, List *work)
{
    auto *s = static_cast<Sum *>(state);
    auto *a = static_cast<DataFrame *>(list_pop(work));
    auto *b = static_cast<DataFrame *>(list_pop(work));
    DataFrame *o = frame_new(s->frame_size, 4, 0);
    const uint32_t n = a->count < b->count ? a->count : b->count;
    for (uint32_t i = 0; i < n; ++i)
        static_cast<float *>(o->samples)[i] = static_cast<const float *>(a->samples)[i] +
                                              static_cast<const float *>(b->samples)[i];
    o->count = n;
    o->sequence = s->sequence++;
    frame_free(a);
    frame_free(b);
    frame_publish(s->out, o);
}

void sum_finish(void *state)
{
    auto *s = static_cast<Sum *>(state);
    s->self = nullptr;
    delete s;
}

void sum_setup(void *vslot, Profile *p)
{
    auto *m = static_cast<ModuleSlot *>(vslot);
    auto *s = new Sum{};
    s->self = s;
    frame_subscribe(m, node_get(atol(prof_get(p, "inode.0")), 0));
    frame_subscribe(m, node_get(atol(prof_get(p, "inode.1")), 0));
    s->frame_size = Test_frame_size(strtof(prof_get(p, "SampleRate"), nullptr));
    s->out = node_get(atol(prof_get(p, "onode.0")), 32);
    s->out->scale = 1.0f;
    s->out->offset = 0.0f;
    prof_copy_keys(s->out->profile, p, 7220);
    m->state = s;
    m->process = sum_process;
    m->finish = sum_finish;
}

class EndToEnd : public run_test::RunTest {
protected:
    void SetUp() override
    {
        RunTest::SetUp();
        Test_register_setup("TESTSUM", sum_setup);
        // The run start and stop work the server as on the device: its lock, pending
        // operations and filter chains.
        sv_ = vesk::testing::make_server();
        ASSERT_NE(sv_, nullptr);
        sys_set_server(sv_);
    }
    void TearDown() override
    {
        if (sub_)
            frame_free_subscriptions(&probe_);
        RunTest::TearDown();
        Test_register_setup("TESTSUM", nullptr);
        sys_set_server(nullptr);
        vesk::testing::free_server(sv_);
    }
    e_Server *sv_ = nullptr;
    ModuleSlot probe_{};
    FrameSubscription *sub_ = nullptr;
};

TEST_F(EndToEnd, TwoGeneratorsFeedASumThroughTheBatchScript)
{
    arm_shutdown();
    std::vector<std::string> s = {"SHL_rem *** Engine ***", "SHL_set engine.0 (PROF_create)",
                                  "SHL_rem *** Load Modules ***", "MODULE_load XDSIMFG xdsim"};
    append(s, fg_lines(0, "ch_a", "Sine", "2", "1"));
    append(s, fg_lines(1, "ch_b", "Square", "1", "0"));
    append(s, {"SHL_set ch_sum (PROF_create)", "PROF_set %ch_sum onode.0 (LINX_create)",
               "PROF_set %ch_sum odtype.0 32", "PROF_set %ch_sum inode.0 (PROF_get %ch_a onode.0)",
               "PROF_set %ch_sum inode.1 (PROF_get %ch_b onode.0)", "PROF_set %ch_sum NumIDs 1",
               "PROF_set %ch_sum ID.0 Total", "PROF_set %ch_sum Description \"a plus b\"",
               "PROF_set %ch_sum SampleRate 1000", "PROF_set %ch_sum DataStorage 0",
               "PROF_set %engine.0 Mod0Init TESTSUM", "PROF_set %engine.0 Mod0Profile %ch_sum",
               "SHL_rem *** Execute ***"});
    append(s, engine_lines(2, 1));
    batch(s);

    ASSERT_EQ(Test_start(0), 1) << new_log();
    EXPECT_EQ(Test_device_count(), 2u);
    EXPECT_EQ(Test_module_count(), 1u);
    DataNode *total = node_get(2, 0);
    ASSERT_NE(total, nullptr);
    EXPECT_STREQ(prof_get(total->profile, "ID"), "Total");
    EXPECT_STREQ(prof_get(total->profile, "Description"), "a plus b");
    EXPECT_STREQ(prof_get(node_get(0, 0)->profile, "ID"), "ch_a");
    probe_.self = &probe_;
    sub_ = frame_subscribe(&probe_, total);
    ASSERT_NE(sub_, nullptr);

    // Four frames' worth of ticks in timer-tick steps of 400 (25 passes a second at 10 kHz).
    pass(0);
    for (int i = 0; i < 8; ++i)
        pass(400);

    std::vector<float> got;
    uint32_t expected_sequence = 0;
    while (auto *f = static_cast<DataFrame *>(list_pop(sub_->queue))) {
        EXPECT_EQ(f->sequence, expected_sequence++);
        EXPECT_EQ(f->count, 80u);
        got.insert(got.end(), static_cast<const float *>(f->samples), static_cast<const float *>(f->samples) + f->count);
        frame_free(f);
    }
    ASSERT_EQ(got.size(), 4u * 80u);
    for (size_t i = 0; i < got.size(); ++i) {
        const float phi = static_cast<float>(i % 8) * 0.125f;
        const float a = 2.0f * sinf(6.28318530718f * phi) + 1.0f;
        const float b = phi <= 0.5f ? -1.0f : 1.0f;
        EXPECT_EQ(got[i], a + b) << "sample " << i;
    }
    float latest;
    memcpy(&latest, &total->latest, sizeof latest);
    EXPECT_EQ(latest, got.back());

    frame_free_subscriptions(&probe_);
    sub_ = nullptr;
    Test_stop();
    EXPECT_EQ(Test_device_slots(), nullptr);
    EXPECT_EQ(node_table(), nullptr);
    Test_end();
    EXPECT_EQ(sys_test_flags(SYS_STATUS_FLAGS, 0xFFFFFFFFu), 0u);
    EXPECT_TRUE(nothing_reported()) << new_log();
}

} // namespace
