// Data mode outputs on their own, without the application's frames: a channel whose base
// channel was never described gets no data group.
#include "vesk/testing/yubdm_test_util.h"

#include <map>

using namespace yubdmtest;

namespace {

std::map<std::string, std::string> g_profile;

const char *profile_get(void *, const char *name) {
    auto it = g_profile.find(name);
    return it == g_profile.end() ? nullptr : it->second.c_str();
}

class DmOutput : public DmFixture {
protected:
    void SetUp() override {
        DmFixture::SetUp();
        e_YubFrameHooks h{};
        h.prof_get = profile_get;
        e_yub_set_frame_hooks(&h);
        ASSERT_TRUE(e_yub_write_header(f_));
    }
};

TEST_F(DmOutput, ChannelWithoutBaseChannelGetsNoGroup) {
    use_setup({channel("ChanItem_1", "CH1"), dm_section("TH1", "MS_TIMHIS", {{"InputCh_1", "CH1"}})});
    // The data mode metadata was not written, so the file has no channel record TH1@CH1.
    g_profile = {{"ID", "TH1"}};
    e_YubDatamode *dm = e_yub_datamode_new(f_, nullptr, nullptr);
    ASSERT_NE(dm, nullptr);
    cap().log.clear();
    cap().flags.clear();
    const int slots = f_->slot_count;
    EXPECT_TRUE(e_yub_datamode_add_channel(dm, 0, -1));
    ASSERT_EQ(dm->channel_count, 1);
    EXPECT_EQ(dm->channels[0].group_slot, -1);
    EXPECT_EQ(dm->channels[0].id, uint32_t(-1));
    EXPECT_EQ(f_->slot_count, slots);
    EXPECT_NE(cap().log.find("Error (Internal) [yubdatamodes:"), std::string::npos) << cap().log;
    EXPECT_NE(cap().log.find("]: FATAL e_yub_datamode_setup_channel_sbuf TH1: ch=TH1@CH1, ch_gr=NULL\n"),
              std::string::npos)
        << cap().log;
    EXPECT_EQ(cap().flags, std::vector<uint32_t>{E_YUB_ERR_INTERNAL});
    // Nothing can be appended to a channel without a group.
    const float x[1] = {1.0f};
    EXPECT_EQ(e_yub_datamode_append(dm, 0, x, 1), nullptr);
    EXPECT_EQ(f_->disk_full, 0);  // the other outputs of the file go on
    // A second input that does not exist is refused.
    EXPECT_FALSE(e_yub_datamode_add_channel(dm, 1, -1));
    EXPECT_EQ(dm->channel_count, 1);
    g_profile.clear();
}

}  // namespace
