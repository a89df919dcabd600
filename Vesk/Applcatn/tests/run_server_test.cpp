// A whole test on the real server process ("-qem") in a device tree: the RAM disk holds an
// uploaded setup whose batch script feeds two function generators into a time history
// stored on the PC card; the remote-control input of the processor board starts and stops
// the run; the master clock is stepped through the simulated register window. Then the
// power-down signal, a kill in the middle of a run, a warm reset, another card and a crash.
#include <math.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <string>
#include <vector>

#include "applcatn/pcmcia.h"
#include "applcatn/rdsk.h"
#include "applcatn/sysrec.h"
#include "applcatn/test_run.h"
#include "applcatn/wud.h"
#include "applcatn/wud_fixup.h"
#include "sim/devices.h"
#include "vesk/testing/ramdisk_prep.h"
#include "vesk/testing/server.h"
#include "vesk/testing/test_run_fixture.h"
#include "vesk/testing/yub_decode.h"

namespace run_server_test {

using vesk::testing::DeviceRoot;
using vesk::testing::ServerProcess;

constexpr uint32_t kInputs = 0x8036, kTicks = 0x803C;

const char kSetup[] = "[ChanItem_1]\nID_1=a\nChanDataType=32\nSampleRate=1000\n[ChanItem_2]\nID_1=b\n"
                      "ChanDataType=32\nSampleRate=1000\n[DataItem_TH1]\nID=TH1\nPrefix=MS_TIMHIS\nInputCh_1=a\n"
                      "InputCh_2=b\nDataType=Float32\n";

float generator_a(uint32_t i) { return 2.0f * sinf(6.28318530718f * static_cast<float>(i % 8) * 0.125f) + 1.0f; }

std::vector<std::string> batch_lines()
{
    std::vector<std::string> s = {"SHL_set engine.0 (PROF_create)"};
    run_test::append(s, run_test::fg_lines(0, "a", "Sine", "2", "1"));
    run_test::append(s, run_test::fg_lines(1, "b", "Square", "1", "0"));
    run_test::append(s, {"SHL_set t (PROF_create)", "PROF_set %t ID TH1", "PROF_set %t NumInputChs 2",
                         "PROF_set %t inode.0 (PROF_get %a onode.0)", "PROF_set %t inode.1 (PROF_get %b onode.0)",
                         "PROF_set %t SampleRate 1000", "PROF_set %t DataType Float32", "PROF_set %t HaveTimeChan 0",
                         "PROF_set %t PCMStorage 1", "PROF_set %t TriggerMode 0", "PROF_set %t TrackMinMax 0",
                         "PROF_set %t LabelDesc 0", "PROF_set %t Dim1Label Time", "PROF_set %t Dim1Units secs",
                         "PROF_set %engine.0 Mod0Init (MODULE_address MS_TIMHIS)",
                         "PROF_set %engine.0 Mod0Profile %t"});
    run_test::append(s, run_test::engine_lines(2, 1));
    return s;
}

class RunServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(vesk::testing::write_boot_files(root_));
        ASSERT_TRUE(root_.write("/var/state/hd_ident", "  function: 4\n"));
        ASSERT_TRUE(root_.write("/hd/Vesk/.keep", ""));
        ASSERT_TRUE(root_.write("/hd/yub/.keep", ""));
        prep_.setup_text = kSetup;
        prep_.long_name = "Remote rig";
        prep_.batch = batch_lines();
        prep_.card = true;
        prep_.remote_mode = 1;
        prep_.remote_input = 1;
    }
    bool start()
    {
        return server_.start({"-no-fork", "-qem"}, {{"VESK_SIM_CLOCK", "manual"}}) &&
               server_.wait_log("BOOT_v4.8 (");
    }
    std::string window() { return root_.path("/dev/mem"); }
    void input(bool on) { ASSERT_EQ(sim_window_poke16(window(), kInputs, on ? 1 : 0), 0); }
    // n loop ticks, the master clock moving 400 ticks (40 ms at 10 kHz) before each.
    void ticks(unsigned n)
    {
        for (unsigned i = 0; i < n; ++i) {
            const uint16_t t = sim_window_peek16(window(), kTicks);
            sim_window_poke16(window(), kTicks, static_cast<uint16_t>(t + 400));
            ASSERT_TRUE(server_.step_ticks(1));
            ASSERT_TRUE(server_.wait_ticks_taken());
        }
    }
    // Steps ticks (as above) until the log holds the text; false after max ticks. The
    // server may need ticks to get there (a main loop pass inside the run start). Start a
    // server as start() does first: until its boot has the loop timer open, the attempts
    // count too, and a start-up slowed by a busy machine would use them up.
    bool tick_until(const char *text, unsigned max = 100) { return tick_until(server_, text, max); }
    bool tick_until(ServerProcess &s, const char *text, unsigned max = 100)
    {
        for (unsigned i = 0; i < max; ++i) {
            if (s.log().find(text) != std::string::npos)
                return true;
            const uint16_t t = sim_window_peek16(window(), kTicks);
            sim_window_poke16(window(), kTicks, static_cast<uint16_t>(t + 400));
            if (!s.step_ticks(1)) {
                // The loop timer is not open yet, or the server ended.
                if (!s.running())
                    break;
                usleep(10000);
                continue;
            }
            s.wait_ticks_taken(std::chrono::seconds(5));
        }
        // The last tick's work may still be writing its lines.
        return s.wait_log(text, std::chrono::seconds(5));
    }
    // Asks the running server to end the test, as the desktop's run request write does:
    // through the shared RAM disk, the initialise word cleared and status bit 1 set.
    void request_test_end()
    {
        setenv("VESK_ROOT", root_.root().c_str(), 1);
        ASSERT_EQ(rdsk_map("/dev/ramdisk"), RDSK_MAP_OK);
        ASSERT_EQ(rdsk_mount(0, nullptr), 0);
        rec_put_u32(rdsk_runreq() + RUNREQ_INITIALISE, 0);
        uint8_t *lb = rdsk_logbook();
        rec_put_u32(lb + LOGBOOK_STATUS_FLAGS, rec_get_u32(lb + LOGBOOK_STATUS_FLAGS) | 1u);
        rdsk_unmap();
        unsetenv("VESK_ROOT");
    }
    // Reads the RAM disk the server left (the server must have ended).
    template <typename F> void with_ramdisk(F f)
    {
        setenv("VESK_ROOT", root_.root().c_str(), 1);
        ASSERT_EQ(rdsk_map("/dev/ramdisk"), RDSK_MAP_OK);
        ASSERT_EQ(rdsk_mount(0, nullptr), 0);
        f();
        rdsk_unmap();
        unsetenv("VESK_ROOT");
    }
    uint32_t config_word(uint32_t at)
    {
        return rec_get_u32(rdsk_file_data(rdsk_find_file(PCMCIA_CONFIG_NAME, RDSK_QUIET, nullptr)) + at);
    }
    // Boots, initialises and runs with the input on for `run_ticks` ticks.
    void boot_and_run(unsigned run_ticks)
    {
        ASSERT_TRUE(vesk::testing::prepare_ramdisk(root_.root(), prep_));
        ASSERT_TRUE(start()) << server_.log();
        ASSERT_TRUE(tick_until("TEST_Initialized")) << server_.log();
        input(true);
        ASSERT_TRUE(tick_until("TEST_RunStart #2", 8)) << server_.log();
        ticks(run_ticks);
    }

    DeviceRoot root_;
    ServerProcess server_{root_};
    vesk::testing::RamDiskPrep prep_;
};

TEST_F(RunServer, RemoteInputRunsATestOntoThePcCard)
{
    ASSERT_NO_FATAL_FAILURE(boot_and_run(30));
    input(false);
    ASSERT_TRUE(tick_until("TEST_RunStop", 8)) << server_.log();
    request_test_end();
    ASSERT_TRUE(tick_until("\nTEST_End", 8)) << server_.log();
    EXPECT_EQ(server_.log().find("ERR_@"), std::string::npos) << server_.log();
    server_.stop();
    const std::string server_log = server_.log();

    const std::string card0 = root_.read("/hd/Vesk/wud00000.wuc");
    const std::string card1 = root_.read("/hd/Vesk/wud00001.wuc");
    with_ramdisk([&] {
        EXPECT_EQ(rec_get_u32(rdsk_runparms() + RUNPARMS_RUN_TIME), 1u);
        EXPECT_EQ(config_word(PCMCIA_COPY_REMOVABLE), 1u) << server_log;
        EXPECT_EQ(config_word(PCMCIA_RUN_DATA_CLOSED), 1u);
        EXPECT_EQ(config_word(PCMCIA_FILE_COUNT), 2u);
        ASSERT_NE(wud_base(), nullptr);
        // The card copy is the RAM image, whose card data areas carry the consolidated
        // offsets: both channels' data begin right behind it.
        EXPECT_EQ(card0, std::string(reinterpret_cast<const char *>(wud_base()), wud_image_size()));
        const uint32_t ca = wud_find_channel_named("TH1@a.RN_2");
        ASSERT_NE(ca, 0u);
        EXPECT_EQ(wud_data_offset_of(wud_area_at(ca)), wud_image_size());
    });
    // Records of one 80-sample block per input, input a first.
    ASSERT_GE(card1.size(), 640u) << server_log;
    for (uint32_t i = 0; i < 80; ++i) {
        float v;
        memcpy(&v, card1.data() + 4 * i, 4);
        ASSERT_EQ(v, generator_a(i)) << i;
    }
    // The Yub file holds the same values.
    std::vector<std::filesystem::path> yub;
    for (auto &e : std::filesystem::recursive_directory_iterator(root_.path("/hd/yub")))
        if (e.path().extension() == ".yb")
            yub.push_back(e.path());
    ASSERT_EQ(yub.size(), 1u);
    const vesk::testing::YubRows r = vesk::testing::decode_yub_channel(yub[0], "TH1@a", 2);
    EXPECT_TRUE(r.found_run);
    ASSERT_GE(r.rows.size(), 80u);
    for (uint32_t i = 0; i < 80; ++i)
        ASSERT_EQ(static_cast<float>(r.rows[i][1]), generator_a(i)) << i;
}

// The master clock runs on its own, its thread as late as on a host far too busy to
// schedule it: the run reads the time that passed all the same and goes on.
TEST_F(RunServer, ALateMasterClockThreadLosesTheRunNoTime)
{
    ASSERT_TRUE(vesk::testing::prepare_ramdisk(root_.root(), prep_));
    ASSERT_TRUE(server_.start({"-no-fork", "-qem"}, {{"VESK_SIM_CLOCK_LATE_MS", "600000"}}) &&
                server_.wait_log("BOOT_v4.8 ("))
        << server_.log();
    ASSERT_TRUE(tick_until("TEST_Initialized")) << server_.log();
    input(true);
    ASSERT_TRUE(tick_until("TEST_RunStart #2", 8)) << server_.log();
    // The run sees the clock move once (its thread came round then)...
    ticks(1);
    // ...then loop ticks only, the counter left to the clock, over more than a second of
    // real time (the time the clock derives its count from).
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(server_.step_ticks(1));
        ASSERT_TRUE(server_.wait_ticks_taken());
    }
    input(false);
    ASSERT_TRUE(tick_until("TEST_RunStop", 8)) << server_.log();
    request_test_end();
    ASSERT_TRUE(tick_until("\nTEST_End", 8)) << server_.log();
    server_.stop();
    // A run that lost its clock stands at 0 s.
    with_ramdisk([&] { EXPECT_GE(rec_get_u32(rdsk_runparms() + RUNPARMS_RUN_TIME), 1u); });
}

TEST_F(RunServer, PowerDownInARunStopsItAndTheNextBootGoesOn)
{
    ASSERT_NO_FATAL_FAILURE(boot_and_run(10));
    ASSERT_EQ(kill(server_.pid(), SIGPWR), 0);
    tick_until("veskserver never logs this", 8);
    EXPECT_EQ(server_.wait_exit(), 1) << server_.log();
    EXPECT_NE(server_.log().find("Power down event: (no reason indicated)"), std::string::npos) << server_.log();
    EXPECT_NE(server_.log().find("TEST_RunStop"), std::string::npos);

    ServerProcess again(root_);
    ASSERT_TRUE(again.start({"-no-fork", "-qem"}, {{"VESK_SIM_CLOCK", "manual"}}));
    ASSERT_TRUE(again.wait_log("BOOT_v4.8 (")) << again.log();
    ASSERT_TRUE(tick_until(again, "BOOT_TestRunStopped_on_PowerFail")) << again.log();
    EXPECT_TRUE(tick_until(again, "TEST_RunStart #3")) << again.log();
    again.stop();
}

TEST_F(RunServer, PowerDownLogsTheDaemonsReason)
{
    ASSERT_NO_FATAL_FAILURE(boot_and_run(2));
    ASSERT_TRUE(root_.write("/var/state/power_pd_reason", "Battery below 10.5 V\nsecond line\n"));
    ASSERT_EQ(kill(server_.pid(), SIGPWR), 0);
    tick_until("veskserver never logs this", 8);
    EXPECT_EQ(server_.wait_exit(), 1) << server_.log();
    EXPECT_NE(server_.log().find("Power down event: Battery below 10.5 V\n"), std::string::npos) << server_.log();
}

TEST_F(RunServer, KilledInARunTheNextBootCountsTheLostCardData)
{
    ASSERT_NO_FATAL_FAILURE(boot_and_run(10));
    ASSERT_EQ(kill(server_.pid(), SIGKILL), 0);
    server_.wait_exit();

    ServerProcess again(root_);
    ASSERT_TRUE(again.start({"-no-fork", "-qem"}, {{"VESK_SIM_CLOCK", "manual"}}));
    ASSERT_TRUE(again.wait_log("BOOT_v4.8 (")) << again.log();
    ASSERT_TRUE(tick_until(again, "TEST_RunStart #3")) << again.log();
    EXPECT_NE(again.log().find("ERR_PCMDataLosses"), std::string::npos) << again.log();
    again.stop();
    with_ramdisk([&] {
        EXPECT_EQ(config_word(PCMCIA_END_RUN_ERRORS), 1u);
        uint32_t length = 0;
        bool found = false;
        for (uint8_t *a = wud_area_at(WUD_verify_HdrPtrs(wud_base(), WUD_HPTR_GLOBALS, 1, nullptr)); a;
             a = wud_area_at(WUD_verify_SAPnext(a, 1, nullptr)))
            if (strcmp(reinterpret_cast<const char *>(a + WUD_KW_NAME), "DF_EndRunError_1") == 0) {
                found = true;
                EXPECT_STREQ(reinterpret_cast<const char *>(wud_keyword_value(a)), "2 : Err_PCM_FilesOnDisk");
            }
        (void)length;
        EXPECT_TRUE(found);
    });
}

TEST_F(RunServer, WarmResetInARunMarksTheNextRun)
{
    ASSERT_NO_FATAL_FAILURE(boot_and_run(10));
    server_.stop();
    ASSERT_TRUE(root_.write("/var/state/warm_reset", ""));
    ServerProcess again(root_);
    ASSERT_TRUE(again.start({"-no-fork", "-qem"}, {{"VESK_SIM_CLOCK", "manual"}}));
    ASSERT_TRUE(again.wait_log("BOOT_v4.8 (")) << again.log();
    ASSERT_TRUE(tick_until(again, "BOOT_TestRunStopped_on_ErrorReset")) << again.log();
    EXPECT_TRUE(tick_until(again, "TEST_RunStart #3")) << again.log();
    again.stop();
    // The run goes on marked as continued after an error reset.
    with_ramdisk([&] { EXPECT_TRUE(rec_get_u32(rdsk_logbook() + LOGBOOK_STATUS_FLAGS) & 0x80u); });
}

TEST_F(RunServer, AnotherCardRefusesTheRunStart)
{
    ASSERT_TRUE(vesk::testing::prepare_ramdisk(root_.root(), prep_));
    ASSERT_TRUE(start()) << server_.log();
    ASSERT_TRUE(tick_until("TEST_Initialized")) << server_.log();
    ASSERT_TRUE(root_.write("/hd/magic", "19990101000000"));
    input(true);
    EXPECT_TRUE(tick_until("Trace #4 : STAT_ERR_PCMAccessError", 8)) << server_.log();
    EXPECT_EQ(server_.log().find("TEST_RunStart"), std::string::npos) << server_.log();
    server_.stop();
}

TEST_F(RunServer, CrashTrapWritesItsLineAndExits)
{
    // The traps are the device's way when it makes no core files.
    struct rlimit core {};
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &core), 0);
    const struct rlimit none = {0, core.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &none), 0);
    ASSERT_TRUE(vesk::testing::write_boot_files(root_));
    const bool started = start();
    setrlimit(RLIMIT_CORE, &core);
    ASSERT_TRUE(started) << server_.log();
    ASSERT_EQ(kill(server_.pid(), SIGSEGV), 0);
    EXPECT_EQ(server_.wait_exit(), 1);
    EXPECT_NE(server_.log().find("Signal Trap of SIGSEGV"), std::string::npos) << server_.log();
}

}  // namespace run_server_test
