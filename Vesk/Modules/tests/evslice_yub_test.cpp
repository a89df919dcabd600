// The event slice's Yub output on its own (Wud output off): the slice output in its event
// form stores every input's value where the master changed, and the master's first sample
// too with "StoreInitState". Read back through our Yub reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applcatn/frame.h"
#include "applcatn/node.h"
#include "applcatn/prof.h"
#include "applcatn/slots.h"
#include "applcatn/yub_hooks.h"
#include "modules/dmcommon.h"
#include "vesk/testing/module_harness.h"
#include "vesk/testing/yub_decode.h"
#include "vesk/testing/yubdm_module_fixture.h"

using namespace yubdmtest;

namespace {

class EvsliceYub : public ModuleYubFixture {
protected:
    EvsliceYub() : ModuleYubFixture({32, 32}) {}
    void run(const char *store_init, const std::vector<std::vector<float>> &master,
             const std::vector<std::vector<float>> &slave)
    {
        use_setup({channel("ChanItem_1", "m"), channel("ChanItem_2", "s"),
                   dm_section("EV", "EVSLICE", {{"InputCh_1", "m"}, {"InputCh_2", "s"}, {"DataType", "Float32"},
                                                {"StoreInitState", store_init}})});
        e_YubDatamode *dm = attach(&dm_slice_yub_ops, "EV", {{"inode.0", "0"}, {"inode.1", "1"}});
        ASSERT_NE(dm, nullptr);
        e_yub_test_channels(f_);
        e_yub_test_start_done(f_);
        for (size_t k = 0; k < master.size(); ++k) {
            vesk::testing::publish_frame(node_get(0, 0), vesk::testing::samples(master[k]));
            vesk::testing::publish_frame(node_get(1, 0), vesk::testing::samples(slave[k]));
            vesk::testing::step_module(slot_, [dm](List *work) { dm->ops.write(dm, work); });
        }
        dm->ops.finish(dm);
        e_yub_test_stop_begin(f_);
        e_yub_test_stop(f_);
    }
    std::vector<double> values(const char *channel)
    {
        std::vector<double> v;
        for (const auto &r : vesk::testing::decode_yub_channel(data_path().string(), channel, 1).rows)
            v.push_back(r.back());
        return v;
    }
};

TEST_F(EvsliceYub, ValuesWhereTheMasterChanged)
{
    const struct {
        const char *store_init;
        std::vector<double> master, slave;
    } cases[] = {
        {"0", {2, 3, 4}, {12, 14, 16}},
        {"1", {1, 2, 3, 4}, {10, 12, 14, 16}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.store_init);
        TearDown();
        SetUp();
        // The change from 3 to 4 lies across the frames.
        run(c.store_init, {{1, 1, 2, 2, 3}, {4, 4}}, {{10, 11, 12, 13, 14}, {16, 17}});
        EXPECT_EQ(values("EV@m"), c.master);
        EXPECT_EQ(values("EV@s"), c.slave);
    }
}

} // namespace
