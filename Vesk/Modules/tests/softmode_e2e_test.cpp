// The desktop's computed channel batch lines as its golden script holds them, run through
// the device shell and the run start: every block's set-up accepts what the desktop
// writes (the expression program included). Producers the simulator cannot make (logical,
// bit map, int32 and validity-marked channels) come from a test module of that type.
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "applcatn/frame.h"
#include "applcatn/node.h"
#include "applcatn/test_run.h"
#include "vbus/e_server.h"
#include "vesk/testing/inproc_server.h"
#include "vesk/testing/test_run_fixture.h"

namespace softmode_e2e_test {

struct Producer {
    // Points at its own state while the module is set up; finish clears it before deleting.
    Producer *self;
};

void producer_process(void *, List *work)
{
    // Every received frame is freed and nothing is sent on: the module only gives its output node
    // a type.
    while (void *f = list_pop(work))
        frame_free(static_cast<DataFrame *>(f));
}

void producer_finish(void *state)
{
    // Frees the state that producer_setup allocated and stored in m->state.
    auto *s = static_cast<Producer *>(state);
    s->self = nullptr;
    delete s;
}

// Subscribes to "inode.0" and gives "onode.0" the sample type of "odtype.0".
void producer_setup(void *vslot, Profile *p)
{
    auto *m = static_cast<ModuleSlot *>(vslot);
    auto *s = new Producer{};
    s->self = s;
    frame_subscribe(m, node_get(atol(prof_get(p, "inode.0")), 0));
    // The output node gets the sample type given in "odtype.0", so a consumer's set-up sees a
    // channel of that type.
    DataNode *out = node_get(atol(prof_get(p, "onode.0")), static_cast<uint32_t>(atol(prof_get(p, "odtype.0"))));
    out->scale = 1.0f;
    out->offset = 0.0f;
    prof_copy_keys(out->profile, p, 7220);
    m->state = s;
    m->process = producer_process;
    // finish is registered along with process, so the heap state is released when the module
    // finishes.
    m->finish = producer_finish;
}

std::vector<std::string> producer(int n, const std::string &v, const char *type)
{
    const std::string m = std::to_string(n);
    // Creates profile v fed from ch_F1's output node and registers it as module n of engine.0
    // under TESTPRODUCER, the name SetUp registers.
    return {"SHL_set " + v + " (PROF_create)", "PROF_set %" + v + " ID.0 " + v,
            "PROF_set %" + v + " inode.0 (PROF_get %ch_F1 onode.0)", "PROF_set %" + v + " onode.0 (LINX_create)",
            "PROF_set %" + v + " odtype.0 " + type, "PROF_set %" + v + " SampleRate 1000",
            "PROF_set %engine.0 Mod" + m + "Init TESTPRODUCER", "PROF_set %engine.0 Mod" + m + "Profile %" + v};
}

std::vector<std::string> generator(int n, const std::string &v, const char *rate, const char *type)
{
    std::vector<std::string> lines = run_test::fg_lines(n, v, "Sine", "2", "0", "8");
    // The sine generator's lines, with the sample rate and output type lines replaced by the
    // requested ones.
    for (std::string &l : lines) {
        if (l.find(" SampleRate ") != std::string::npos)
            l = "PROF_set %" + v + " SampleRate " + rate;
        if (l.find(" odtype.0 ") != std::string::npos)
            l = "PROF_set %" + v + " odtype.0 " + type;
    }
    return lines;
}

class SoftmodeEndToEnd : public run_test::RunTest {
protected:
    void SetUp() override
    {
        RunTest::SetUp();
        // Registered before any batch runs, so the engine can resolve TESTPRODUCER when the run
        // starts; TearDown removes it again.
        Test_register_setup("TESTPRODUCER", producer_setup);
        sv_ = vesk::testing::make_server();
        ASSERT_NE(sv_, nullptr);
        sys_set_server(sv_);
    }
    void TearDown() override
    {
        RunTest::TearDown();
        Test_register_setup("TESTPRODUCER", nullptr);
        sys_set_server(nullptr);
        vesk::testing::free_server(sv_);
    }
    e_Server *sv_ = nullptr;
};

TEST_F(SoftmodeEndToEnd, EveryBlockOfTheDesktopsScriptSetsUp)
{
    std::ifstream in(std::string(VESK_SOURCE_DIR) + "/libs/soft/tests/golden/softmode.bat", std::ios::binary);
    ASSERT_TRUE(in);
    std::vector<std::string> s = {"SHL_set engine.0 (PROF_create)"};
    run_test::append(s, generator(0, "ch_F1", "1000", "32"));
    run_test::append(s, generator(1, "ch_F2", "1000", "32"));
    run_test::append(s, generator(2, "ch_F100", "100", "32"));
    run_test::append(s, generator(3, "ch_I16", "1000", "784"));
    run_test::append(s, producer(0, "ch_L1", "264"));
    run_test::append(s, producer(1, "ch_BM", "264"));
    run_test::append(s, producer(2, "ch_I32", "800"));
    run_test::append(s, producer(3, "ch_VF", "784"));
    // The desktop numbers its modules from 1: after the four producers they come from 4.
    const std::regex mod("Mod([0-9]+)(Init|Profile)");
    std::string line;
    int modules = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::smatch m;
        if (std::regex_search(line, m, mod)) {
            // Desktop Mod1 becomes Mod4, and modules ends one past the highest number: if the
            // highest is Mod17 it becomes Mod20, so modules is 21.
            const int n = atoi(m[1].str().c_str()) + 3;
            modules = n + 1 > modules ? n + 1 : modules;
            line = m.prefix().str() + "Mod" + std::to_string(n) + m[2].str() + m.suffix().str();
        }
        s.push_back(line);
    }
    // 21 modules means the four producers plus seventeen desktop modules.
    ASSERT_EQ(modules, 21);
    run_test::append(s, run_test::engine_lines(4, modules));
    batch(s);

    // Test_start returning 1 means every module's set-up accepted its profile.
    ASSERT_EQ(Test_start(0), 1) << new_log();
    EXPECT_EQ(Test_module_count(), 21u);
    EXPECT_TRUE(nothing_reported()) << new_log();
    // Stopping the run must also report nothing.
    Test_stop();
    EXPECT_TRUE(nothing_reported()) << new_log();
}

}  // namespace softmode_e2e_test
