// The link job against the real "veskserver -qem" on the simulator, with the loop
// timer and the master clock stepped by the test: the uploaded setup runs, the plot's
// extremes and captured blocks are the generators', the data set's component file
// streams back and the Yub file passes yubinfo.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "linkjob.h"
#include "sim/devices.h"
#include "vesk/testing/server.h"

namespace {

constexpr uint32_t kTicks = 0x803C;

class MainJob : public vesk::testing::ServerTest {
protected:
    // One loop tick, the master clock 400 ticks (40 ms at 10 kHz) on before it.
    void step()
    {
        const std::string window = root().path("/dev/mem");
        sim_window_poke16(window, kTicks, static_cast<uint16_t>(sim_window_peek16(window, kTicks) + 400));
        ASSERT_TRUE(server().step_ticks(1));
        ASSERT_TRUE(server().wait_ticks_taken());
    }
};

TEST_F(MainJob, TheGeneratorsRunThroughTheLinkAndTheirValuesComeBack)
{
    ASSERT_TRUE(vesk::testing::write_boot_files(root(), vesk::testing::kEmptyHardwareDatabase, 4u << 20));
    ASSERT_TRUE(root().write("/var/state/hd_ident", "  function: 4\n"));
    ASSERT_TRUE(root().write("/hd/Vesk/.keep", ""));
    ASSERT_TRUE(root().write("/hd/yub/.keep", ""));
    ASSERT_TRUE(start_server({"-qem"}, {{"VESK_SIM_CLOCK", "manual"}}));

    std::ostringstream out;
    vesk::linkjob::Options o;
    o.step = [this] { step(); };
    o.root = root().root();
    o.yubinfo = std::string(VESK_BINARY_DIR) + "/platform/yub/yubinfo";
    o.out = &out;
    const vesk::linkjob::Result r = vesk::linkjob::run(o);
    ASSERT_TRUE(r.ok) << out.str() << "\nserver:\n" << server().log();

    for (const char *ch : {"a", "b"}) {
        ASSERT_EQ(r.captured.count(ch), 1u) << ch;
        const std::vector<float> &v = r.captured.at(ch);
        ASSERT_EQ(v.size(), o.capture) << ch;
        // The plot starts the capture at the next frame: some phase of the generator.
        bool matched = false;
        for (uint32_t phase = 0; phase < 8 && !matched; ++phase) {
            matched = true;
            for (size_t k = 0; k < v.size() && matched; ++k)
                matched = v[k] == vesk::linkjob::generator_value(ch, phase + k);
        }
        EXPECT_TRUE(matched) << ch;
    }
    EXPECT_EQ(r.extremes.at("a"), std::make_pair(-1.0f, 3.0f));
    EXPECT_EQ(r.extremes.at("b"), std::make_pair(-2.5f, 3.5f));
    ASSERT_EQ(r.components.size(), 1u);
    EXPECT_EQ(r.components[0].first, "/hd/Vesk/wud00000.wuc");
    EXPECT_GT(r.components[0].second, 0u);
    EXPECT_EQ(r.components[0].second, root().read("/hd/Vesk/wud00000.wuc").size());
    EXPECT_FALSE(r.yub_file.empty());
    EXPECT_NE(r.yubinfo_output.find("damage: 0 bytes"), std::string::npos) << r.yubinfo_output;
    EXPECT_NE(server().log().find("TEST_End"), std::string::npos) << server().log();
}

// On the default rack the setup names the unit by its address and its processor board's
// serial, beside a data mode of another unit: the device finds its node name and its Yub
// file describes its own data mode only.
TEST_F(MainJob, TheYubFileDescribesTheDataModesOfTheUnitsNode)
{
    ASSERT_TRUE(vesk::testing::write_boot_files(root(), vesk::testing::kEmptyHardwareDatabase, 4u << 20));
    ASSERT_TRUE(root().write("/var/state/hd_ident", "  function: 4\n"));
    ASSERT_TRUE(root().write("/hd/Vesk/.keep", ""));
    ASSERT_TRUE(root().write("/hd/yub/.keep", ""));
    vesk::testing::RackProcess rack(root());
    ASSERT_TRUE(rack.start());
    ASSERT_TRUE(start_server({"-qem", "-db", "/Vesk/hw.db"}, {{"VESK_SIM_CLOCK", "manual"}}));

    std::ostringstream out;
    vesk::linkjob::Options o;
    o.step = [this] { step(); };
    o.root = root().root();
    o.yubinfo = std::string(VESK_BINARY_DIR) + "/platform/yub/yubinfo";
    o.node_name = "127.0.0.1";
    o.out = &out;
    const vesk::linkjob::Result r = vesk::linkjob::run(o);
    ASSERT_TRUE(r.ok) << out.str() << "\nserver:\n" << server().log();
    EXPECT_EQ(r.board, "MPB_0");
    EXPECT_EQ(r.serial, "SN-1001");
    EXPECT_NE(r.yubinfo_output.find(" TH1@a "), std::string::npos) << r.yubinfo_output;
    EXPECT_NE(r.yubinfo_output.find(" TH1@b "), std::string::npos) << r.yubinfo_output;
    EXPECT_EQ(r.yubinfo_output.find("TH2@"), std::string::npos) << r.yubinfo_output;
    EXPECT_NE(r.yubinfo_output.find("damage: 0 bytes"), std::string::npos) << r.yubinfo_output;
}

} // namespace
