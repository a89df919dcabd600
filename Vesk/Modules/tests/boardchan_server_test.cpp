// A bridge channel and two bit channels of a DIO bank stored by a time history, on the
// real "veskserver -qem" with the default rack played by simrack: the link job (a desktop
// session on the link client) uploads the setup, the batch script and the boards' transducer settings over the link,
// runs the test with the loop timer and the master clock stepped, and the Yub file holds
// what the simulated boards fed: the bridge's input voltage and the DIO bank's input lines.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "linkclient.h"
#include "linkjob.h"
#include "sim/devices.h"
#include "vesk/testing/server.h"
#include "vesk/testing/yub_decode.h"

namespace {

constexpr uint32_t kTicks = 0x803C;
constexpr uint32_t kCapture = 400;

void put_u32(std::string &b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); }
void put_f32(std::string &b, size_t at, float v) { memcpy(&b[at], &v, 4); }
void put_text(std::string &b, size_t at, const char *t) { memcpy(&b[at], t, strlen(t) + 1); }

// The bridge slot's settings: channel 0 selected, 1000 samples/s (every tenth of the
// board's 10 kHz), no filter stages, excitation off, calibrated 1:1 to volts over +-2 V.
std::string bridge_settings()
{
    std::string s(7368, '\0');
    put_u32(s, 0, 1);
    const size_t rec = 8;
    put_text(s, rec, "B0");
    put_text(s, rec + 16, "Bridge");
    put_text(s, rec + 32, "V");
    put_text(s, rec + 48, "bridge channel 0");
    put_f32(s, rec + 80, 1000.0f);
    put_u32(s, rec + 408, 10);
    put_f32(s, 7048, -2.0f);
    put_f32(s, 7048 + 4, 2.0f);
    put_f32(s, 7048 + 8, 1.0f);
    put_f32(s, 7048 + 12, 0.0f);
    return s;
}

// The DIO slot's settings: bank A's input word at 1000 words/s; every bank's excitation
// and input threshold set.
std::string dio_settings()
{
    std::string s(3 * 836, '\0');
    for (size_t bank = 0; bank < 3; ++bank) {
        put_u32(s, 836 * bank + 4, 12);
        put_u32(s, 836 * bank + 8, 2500);
    }
    put_u32(s, 60, 2);
    put_f32(s, 80, 1000.0f);
    put_u32(s, 84, 100);
    put_u32(s, 88, 1);
    return s;
}

std::string setup_text()
{
    return "[ChanItem_1]\nID_1=B0\nChanDataType=32\nSampleRate=1000\nUnits_1=V\nFS_Min_1=-2\nFS_Max_1=2\n"
           "[ChanItem_2]\nID_1=D0\nID_2=D1\nChanDataType=264\nSampleRate=1000\n"
           "[DataItem_TH1]\nID=TH1\nPrefix=MS_TIMHIS\nInputCh_1=B0\nInputCh_2=D0\nInputCh_3=D1\nDataType=Float32\n";
}

std::string batch_text()
{
    const std::vector<std::string> l = {
        "SHL_rem A bridge channel and two bit channels stored by a time history",
        "SHL_set engine.0 (PROF_create)",
        "SHL_set br (PROF_create)",
        "PROF_set %br onode.0 (LINX_create)",
        "PROF_set %br odtype.0 32",
        "PROF_set %br NumIDs 1",
        "PROF_set %br ID.0 B0",
        "PROF_set %br Connector Brg_3",
        "PROF_set %br DeviceID 0",
        "PROF_set %br SampleRate 1000",
        "PROF_set %br FSMin -2",
        "PROF_set %br FSMax 2",
        "PROF_set %engine.0 Dev0Init (MODULE_address XDMS_BRIDGE)",
        "PROF_set %engine.0 Dev0Profile %br",
        "SHL_set dw (PROF_create)",
        "PROF_set %dw onode.0 (LINX_create)",
        "PROF_set %dw onode.1 (LINX_create)",
        "PROF_set %dw odtype.0 264",
        "PROF_set %dw odtype.1 264",
        "PROF_set %dw NumIDs 2",
        "PROF_set %dw ID.0 D0",
        "PROF_set %dw ID.1 D1",
        "PROF_set %dw Bit.0 1",
        "PROF_set %dw Bit.1 16",
        "PROF_set %dw Connector DIO_5",
        "PROF_set %dw BankIndex 0",
        "PROF_set %dw SampleRate 1000",
        "PROF_set %dw Type Digital",
        "PROF_set %dw Units state",
        "PROF_set %dw FSMin 0",
        "PROF_set %dw FSMax 1",
        "PROF_set %engine.0 Dev1Init (MODULE_address XDMS_DIOBWI)",
        "PROF_set %engine.0 Dev1Profile %dw",
        "SHL_set th (PROF_create)",
        "PROF_set %th ID TH1",
        "PROF_set %th NumInputChs 3",
        "PROF_set %th inode.0 (PROF_get %br onode.0)",
        "PROF_set %th inode.1 (PROF_get %dw onode.0)",
        "PROF_set %th inode.2 (PROF_get %dw onode.1)",
        "PROF_set %th SampleRate 1000",
        "PROF_set %th DataType Float32",
        "PROF_set %th HaveTimeChan 0",
        "PROF_set %th PCMStorage 0",
        "PROF_set %th TriggerMode 0",
        "PROF_set %th TrackMinMax 0",
        "PROF_set %th LabelDesc 0",
        "PROF_set %th Dim1Label Time",
        "PROF_set %th Dim1Units secs",
        "PROF_set %engine.0 Mod0Init (MODULE_address MS_TIMHIS)",
        "PROF_set %engine.0 Mod0Profile %th",
        "PROF_set %engine.0 NumDevices 2",
        "PROF_set %engine.0 NumModules 1",
        "PROF_set %engine.0 PipeFrameSize_5x 0",
        "LINX_setup %engine.0"};
    std::string s;
    for (const std::string &x : l)
        s += x + "\r\n";
    return s;
}

class BoardChannelJob : public vesk::testing::ServerTest {
protected:
    // One loop tick, the master clock 400 ticks (40 ms at 10 kHz) on before it. simrack
    // looks at the tick counter every 10 ms: steps faster than its looks would turn the
    // 16-bit counter past it and lose whole turns of board data, so each step leaves it
    // time to see the ticks (the rack's own period, not a time-out the test could step).
    void step()
    {
        const std::string window = root().path("/dev/mem");
        sim_window_poke16(window, kTicks, static_cast<uint16_t>(sim_window_peek16(window, kTicks) + 400));
        ASSERT_TRUE(server().step_ticks(1));
        ASSERT_TRUE(server().wait_ticks_taken());
        usleep(20000);
    }
    std::string yub_file()
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root().path("/hd/yub"), ec); !ec && it != fs::end(it);
             it.increment(ec))
            if (it->is_regular_file() && it->path().extension() == ".yb")
                return it->path().string();
        return "";
    }

    vesk::testing::RackProcess rack_{root()};
};

TEST_F(BoardChannelJob, StoredValuesAreWhatTheBoardsFed)
{
    ASSERT_TRUE(vesk::testing::write_boot_files(root(), vesk::testing::kEmptyHardwareDatabase, 4u << 20));
    ASSERT_TRUE(root().write("/var/state/hd_ident", "  function: 4\n"));
    ASSERT_TRUE(root().write("/hd/Vesk/.keep", ""));
    ASSERT_TRUE(root().write("/hd/yub/.keep", ""));
    ASSERT_TRUE(rack_.start());
    ASSERT_TRUE(start_server({"-qem", "-db", "/Vesk/hw.db"}, {{"VESK_SIM_CLOCK", "manual"}}));

    std::ostringstream out;
    vesk::linkjob::Options o;
    o.step = [this] { step(); };
    o.out = &out;
    o.card = false;
    o.setup = setup_text();
    o.batch = batch_text();
    o.files = {{"\\xdcr\\demo.Brg_3", bridge_settings()}, {"\\xdcr\\demo.DIO_5", dio_settings()}};
    // In place of the generators' plot: a block of the bridge and of the first bit channel
    // captured live, the run stepped until each is complete (the boards' data comes from
    // simrack, a process of its own, a few ticks late).
    std::map<uint32_t, std::string> captured;
    o.plot = [this, &captured] {
        namespace lc = vesk::linkclient;
        std::vector<std::string> errors;
        lc::Connection c = lc::Connection::tcp("127.0.0.1");
        lc::RealTimePlot rt(c);
        rt.open_app();
        for (const auto &[node, size] : {std::pair<uint32_t, uint32_t>{0, 4}, {1, 1}}) {
            const auto [stop, armed] = rt.start_capture(node, kCapture);
            if (!stop.clear() || armed != 1) {
                errors.push_back("node " + std::to_string(node) + " cannot be captured");
                continue;
            }
            lc::Capture cap;
            int i = 0;
            for (; i < 500 && !cap.ready && cap.stop.clear(); ++i) {
                step();
                cap = rt.read_capture(node, kCapture, size);
            }
            if (cap.ready)
                captured[node] = cap.raw;
            else
                errors.push_back("the capture of node " + std::to_string(node) + " did not complete after " +
                                 std::to_string(i) + " steps (busy " + std::to_string(cap.stop.busy) + ", power " +
                                 std::to_string(cap.stop.power_fail) + ")");
        }
        rt.end();
        return errors;
    };
    const vesk::linkjob::Result r = vesk::linkjob::run(o);
    ASSERT_TRUE(r.ok) << out.str() << "\nserver:\n" << server().log();

    // Live: the bridge's engineering values and the bit channel's bytes. The rack feeds
    // 0.5 V on channel 0, which the board centres over +-2.02 V in 65535 counts.
    ASSERT_EQ(captured[0].size(), 4 * kCapture);
    ASSERT_EQ(captured[1].size(), kCapture);
    const double count = 4.04 / 65535.0;
    float first = 0;
    memcpy(&first, captured[0].data(), 4);
    EXPECT_NEAR(first, 0.5, count / 2 + 1e-6);
    for (uint32_t i = 0; i < kCapture; ++i) {
        float v;
        memcpy(&v, captured[0].data() + 4 * i, 4);
        EXPECT_EQ(v, first) << i;
        EXPECT_EQ(captured[1][i], '\0') << i;
    }

    const std::string file = yub_file();
    ASSERT_FALSE(file.empty()) << server().log();
    const vesk::testing::YubRows bridge = vesk::testing::decode_yub_channel(file, "TH1@B0", 1);
    const vesk::testing::YubRows low = vesk::testing::decode_yub_channel(file, "TH1@D0", 1);
    const vesk::testing::YubRows high = vesk::testing::decode_yub_channel(file, "TH1@D1", 1);
    // Everything captured went through the time history too.
    ASSERT_GE(bridge.rows.size(), kCapture) << server().log();
    EXPECT_EQ(low.rows.size(), bridge.rows.size());
    EXPECT_EQ(high.rows.size(), bridge.rows.size());
    for (const auto &row : bridge.rows) {
        ASSERT_EQ(row.size(), 2u); // time, value
        EXPECT_EQ(row[1], first);
    }
    // The rack's DIO holds its input lines low.
    for (const auto *rows : {&low.rows, &high.rows})
        for (const auto &row : *rows) {
            ASSERT_EQ(row.size(), 2u);
            EXPECT_EQ(row[1], 0.0);
        }
}

} // namespace
