// The desktop's batch lines of the anomaly detector and the later computed channel types,
// as their golden script holds them, run through the device shell and the run start with
// the files the test preparation puts into the RAM disk: every block sets up.
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "applcatn/frame.h"
#include "applcatn/node.h"
#include "applcatn/prof.h"
#include "applcatn/rdsk.h"
#include "applcatn/test_run.h"
#include "vbus/e_server.h"
#include "vesk/testing/inproc_server.h"
#include "vesk/testing/test_run_fixture.h"

namespace {

// A module that only gives "onode.0" the sample type of "odtype.0": the producers of
// logical and integer channels the simulator's generators cannot make.
void producer_process(void *, List *work)
{
    while (void *f = list_pop(work))
        frame_free(static_cast<DataFrame *>(f));
}

void producer_setup(void *vslot, Profile *p)
{
    auto *m = static_cast<ModuleSlot *>(vslot);
    frame_subscribe(m, node_get(atol(prof_get(p, "inode.0")), 0));
    DataNode *out = node_get(atol(prof_get(p, "onode.0")), static_cast<uint32_t>(atol(prof_get(p, "odtype.0"))));
    out->scale = 1.0f;
    out->offset = 0.0f;
    prof_copy_keys(out->profile, p, 7221);
    m->state = nullptr;
    m->process = producer_process;
}

std::vector<std::string> producer(int n, const std::string &v, const char *type)
{
    const std::string m = std::to_string(n);
    return {"SHL_set " + v + " (PROF_create)", "PROF_set %" + v + " ID.0 " + v,
            "PROF_set %" + v + " inode.0 (PROF_get %ch_F1 onode.0)", "PROF_set %" + v + " onode.0 (LINX_create)",
            "PROF_set %" + v + " odtype.0 " + type, "PROF_set %" + v + " SampleRate 1000",
            "PROF_set %engine.0 Mod" + m + "Init TESTPRODUCER2", "PROF_set %engine.0 Mod" + m + "Profile %" + v};
}

std::vector<std::string> generator(int n, const std::string &v, const char *rate, const char *type)
{
    std::vector<std::string> lines = run_test::fg_lines(n, v, "Sine", "2", "0", "8");
    for (std::string &l : lines) {
        if (l.find(" SampleRate ") != std::string::npos)
            l = "PROF_set %" + v + " SampleRate " + rate;
        if (l.find(" odtype.0 ") != std::string::npos)
            l = "PROF_set %" + v + " odtype.0 " + type;
    }
    return lines;
}

void ramdisk_file(const std::string &name, const std::string &bytes)
{
    ASSERT_NE(rdsk_create(name.c_str()), nullptr) << name;
    if (!bytes.empty())
        memcpy(rdsk_extend(static_cast<uint32_t>(bytes.size())), bytes.data(), bytes.size());
}

class Softmode2EndToEnd : public run_test::RunTest {
protected:
    void SetUp() override
    {
        RunTest::SetUp();
        Test_register_setup("TESTPRODUCER2", producer_setup);
        sv_ = vesk::testing::make_server();
        ASSERT_NE(sv_, nullptr);
        sys_set_server(sv_);
    }
    void TearDown() override
    {
        RunTest::TearDown();
        Test_register_setup("TESTPRODUCER2", nullptr);
        sys_set_server(nullptr);
        vesk::testing::free_server(sv_);
    }
    e_Server *sv_ = nullptr;
};

TEST_F(Softmode2EndToEnd, EveryBlockOfTheLaterTypesSetsUp)
{
    // The files as the test preparation sends them: the PC files with their tail, and the
    // state map as float32 triples (min, max, out).
    const std::string tail = "\r\n\r\n\r\nFile = C:\\setups\\";
    ramdisk_file("\\catflow\\fil1.cal",
                 "Meter\r\nSerial\r\nDate\r\nUnits\r\n10 90\r\n1 1\r\n2 2\r\n\r\n10 50\r\n1 1\r\n2 2\r\n\r\n10 20\r\n1 1\r\n"
                 "2 2" + tail + "golden_meter.cal");
    ramdisk_file("\\catfluid\\fil1.fld", "Oil\r\nSAE 30\r\n40 100\r\n100 11" + tail + "golden_oil.fld");
    const float map[] = {-10, 0, 1, 0, 10, 2};
    ramdisk_file("\\statemap\\fil1.smb", std::string(reinterpret_cast<const char *>(map), sizeof map));

    std::ifstream in(std::string(VESK_SOURCE_DIR) + "/libs/soft/tests/golden/softmode2.bat", std::ios::binary);
    ASSERT_TRUE(in);
    std::vector<std::string> s = {"SHL_set engine.0 (PROF_create)"};
    run_test::append(s, generator(0, "ch_F1", "1000", "32"));
    run_test::append(s, generator(1, "ch_F2", "1000", "32"));
    run_test::append(s, generator(2, "ch_F100", "100", "32"));
    run_test::append(s, generator(3, "ch_I16", "1000", "784"));
    run_test::append(s, producer(0, "ch_L1", "264"));
    run_test::append(s, producer(1, "ch_I32", "800"));
    run_test::append(s, producer(2, "ch_U32", "288"));
    // The desktop numbers its modules from 1: after the three producers they come from 3.
    const std::regex mod("Mod([0-9]+)(Init|Profile)");
    std::string line;
    int modules = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::smatch m;
        if (std::regex_search(line, m, mod)) {
            const int n = atoi(m[1].str().c_str()) + 2;
            modules = n + 1 > modules ? n + 1 : modules;
            line = m.prefix().str() + "Mod" + std::to_string(n) + m[2].str() + m.suffix().str();
        }
        s.push_back(line);
    }
    ASSERT_EQ(modules, 15);
    run_test::append(s, run_test::engine_lines(4, modules));
    batch(s);

    ASSERT_EQ(Test_start(0), 1) << new_log();
    EXPECT_EQ(Test_module_count(), 15u);
    EXPECT_TRUE(nothing_reported()) << new_log();
    // The equivalent load's second node carries the texts of its second channel.
    const DataNode *second = nullptr;
    for (long i = 0; i < node_table_size(); ++i) {
        const char *id = prof_get(node_table()[i].profile, "ID");
        if (id && strcmp(id, "DeqCycles") == 0)
            second = &node_table()[i];
    }
    ASSERT_NE(second, nullptr);
    for (const auto &[key, want] : {std::pair{"Description", "Closed cycles"}, std::pair{"Type", "Cycles"},
                                    std::pair{"Units", "counts"}}) {
        const char *got = prof_get(second->profile, key);
        EXPECT_STREQ(got ? got : "(none)", want) << key;
    }
    Test_stop();
    EXPECT_TRUE(nothing_reported()) << new_log();
}

} // namespace
