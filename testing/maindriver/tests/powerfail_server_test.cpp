// Power failures and resets of the device in the middle of a test, end to end: the real
// "veskserver -qem" on simrack's default rack, the test library driven through its host
// functions with the main job's setup (two generators into a time history on the PC card).
// The server is killed outright (SIGKILL, as a power failure ends it) or reset through the
// ControlPanel, then started again on the same device tree; the device must come back with
// its test, close an interrupted run as an abnormal one and start the run again, and the
// desktop must then stop and upload a data set that holds what the first run wrote.
//
// With VESK_SIM_FLAT_BATTERY=1 in the environment every boot formats the RAM disk, and every
// case here fails: the device forgets its test.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kivmstack.h"
#include "powerfail_rig.h"
#include "qemmsmain.h"

namespace {

using vesk::maindriver::kGenerators;
using vesk::maindriver::PowerFailRig;
using vesk::testing::WudSet;
using vesk::testing::WudSetChannel;

constexpr size_t kGeneratorCount = sizeof kGenerators / sizeof kGenerators[0];

enum class Interrupt {
    KilledInRun,      // SIGKILL while a run stores on the card (and again in the run after)
    KilledInPreview,  // SIGKILL during a preview
    KilledInitialised, // SIGKILL with the test initialised and no run
    KilledEnded,      // SIGKILL after the test ended, before its data set was uploaded
    PanelReset,       // the ControlPanel's reset with the test initialised
};

struct Case {
    const char *what;
    Interrupt how;
    bool rack_restarts; // simrack is started again with the server
    int runs_killed = 0; // runs the power failed in, one after the other
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }

class PowerFailure : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { ASSERT_TRUE(rig_.start()) << rig_.why(); }
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << rig_.report();
    }

    // The power fails: the server ends at once, without a word (and simrack with it where
    // the case says so); then the device starts again on the same tree.
    void powerFailAndBoot()
    {
        ASSERT_TRUE(rig_.powerFail()) << rig_.why();
        ASSERT_NO_FATAL_FAILURE(afterKill());
    }
    void afterKill()
    {
        if (GetParam().rack_restarts) {
            ASSERT_TRUE(rig_.restartRack()) << rig_.why();
        }
        ASSERT_TRUE(rig_.boot()) << rig_.why();
    }
    // A run until the card holds some of its data.
    void runStoring()
    {
        ASSERT_TRUE(rig_.runStart()) << rig_.why();
        ASSERT_TRUE(rig_.storing()) << rig_.why();
    }

    PowerFailRig rig_;
};

TEST_P(PowerFailure, TheDeviceComesBackWithItsTestAndData)
{
    const Case &c = GetParam();
    ASSERT_TRUE(rig_.initialise()) << rig_.why();
    switch (c.how) {
    case Interrupt::KilledInRun:
        ASSERT_NO_FATAL_FAILURE(runStoring());
        ASSERT_NO_FATAL_FAILURE(powerFailAndBoot());
        for (int k = 1; k < c.runs_killed; ++k) {
            // The run the device started again after the power failure fails in its turn.
            ASSERT_TRUE(rig_.storing()) << rig_.why();
            ASSERT_NO_FATAL_FAILURE(powerFailAndBoot());
        }
        break;
    case Interrupt::KilledInPreview:
        ASSERT_EQ(TAPI_Test_RunPreview(), 1);
        ASSERT_TRUE(rig_.until("preview", [](const TGenKIVRunState &s) { return s.RunPreview != 0; })) << rig_.why();
        for (int i = 0; i < 25; ++i)
            PowerFailRig::step();
        ASSERT_NO_FATAL_FAILURE(powerFailAndBoot());
        break;
    case Interrupt::KilledInitialised:
        ASSERT_NO_FATAL_FAILURE(powerFailAndBoot());
        break;
    case Interrupt::KilledEnded:
        ASSERT_NO_FATAL_FAILURE(runStoring());
        ASSERT_TRUE(rig_.stopRun()) << rig_.why();
        ASSERT_TRUE(rig_.endTest()) << rig_.why();
        // What the device holds of the ended test, as a copy of its card gives it.
        ASSERT_TRUE(rig_.copyCard("card"));
        ASSERT_NO_FATAL_FAILURE(powerFailAndBoot());
        break;
    case Interrupt::PanelReset:
        ASSERT_TRUE(rig_.panelReset()) << rig_.why();
        // The reset is the device's emergency shutdown: its server ends.
        EXPECT_NE(rig_.waitDown(std::chrono::seconds(20)), -1) << rig_.serverLog();
        ASSERT_NO_FATAL_FAILURE(afterKill());
        break;
    }
    const std::string log = rig_.serverLog();
    EXPECT_EQ(log.find("CTRL_RamDiskFormat"), std::string::npos) << "the store was formatted";

    if (c.how == Interrupt::KilledEnded) {
        ASSERT_TRUE(rig_.until("the ended test stays ended",
                               [](const TGenKIVRunState &s) { return !s.TestInitialized; }))
            << rig_.why();
        EXPECT_EQ(log.find("**RESET_TEST_Start"), std::string::npos);
        const PowerFailRig::Upload up = rig_.upload("after.wud");
        EXPECT_EQ(up.result, 1);
        EXPECT_TRUE(vesk::maindriver::check_data_set(up.set).empty()) << vesk::maindriver::describe_data_set(up.set);
        // The same bytes as the card's files gave before the power failure.
        const std::string consolidated = rig_.consolidate("card");
        ASSERT_FALSE(consolidated.empty()) << rig_.why();
        EXPECT_TRUE(up.bytes == consolidated) << up.bytes.size() << " bytes uploaded, " << consolidated.size()
                                              << " consolidated before the power failure";
        return;
    }
    // The test is initialised again; a run that the power failure stopped starts again
    // with the next run number, and each run the power failure stopped counts.
    const int killed = c.runs_killed;
    const bool wasRunning = killed > 0;
    EXPECT_NE(log.find("**RESET_TEST_Start"), std::string::npos);
    EXPECT_EQ(log.find("BOOT_TestRunStopped_on_PowerFail") != std::string::npos, wasRunning);
    ASSERT_TRUE(rig_.until("test initialised again", [&](const TGenKIVRunState &s) {
        return s.TestInitialized && (s.RunStarted != 0) == wasRunning && !s.RunPreview;
    }, 250)) << rig_.why();
    // The person is told of the runs that ended abnormally.
    const std::string abnormal = std::to_string(killed) + " of the test runs in this test ended abnormally";
    const bool told = std::any_of(rig_.shown().begin(), rig_.shown().end(),
                                  [&](const std::string &t) { return t.find(abnormal) != std::string::npos; });
    EXPECT_EQ(told, wasRunning) << abnormal;
    if (wasRunning) {
        EXPECT_NE(log.find("ERR_PCMDataLosses"), std::string::npos);
        EXPECT_NE(log.find("TEST_RunStart #" + std::to_string(killed + 1)), std::string::npos);
    } else {
        // A run now, as after any initialisation.
        ASSERT_NO_FATAL_FAILURE(runStoring());
    }
    for (int i = 0; i < 25; ++i)
        PowerFailRig::step();
    ASSERT_TRUE(rig_.stopRun()) << rig_.why();
    const PowerFailRig::Upload up = rig_.upload("after.wud");
    EXPECT_EQ(up.result, wasRunning ? 0 : 1);
    const WudSet &set = up.set;
    const std::vector<uintmax_t> &cardAtKill = rig_.cardAtDown();
    const int lastRun = killed + 1;
    for (const auto &g : kGenerators) {
        SCOPED_TRACE(g.id);
        // Each run the power failed in: every sample its component files held on the card
        // (the frames of both channels) is in the data set, the generator's from the run's
        // start.
        for (int run = 1; run <= killed; ++run) {
            const WudSetChannel *ch = vesk::maindriver::channel_of(set, g.id, run);
            ASSERT_NE(ch, nullptr) << "run " << run;
            const std::vector<double> v = vesk::testing::wud_values(*ch);
            const size_t good = vesk::maindriver::generator_prefix(g, v);
            rig_.out() << "  run " << run << " of " << g.id << ": " << v.size() << " values, the first " << good
                       << " the generator's\n";
            EXPECT_GE(good * kGeneratorCount * vesk::testing::wud_sample_bytes(ch->sampleType),
                      cardAtKill[static_cast<size_t>(run)] - cardAtKill[static_cast<size_t>(run) - 1])
                << "run " << run;
        }
        // The run the desktop stopped is whole.
        const WudSetChannel *last = vesk::maindriver::channel_of(set, g.id, lastRun);
        ASSERT_NE(last, nullptr);
        EXPECT_GT(last->points, 0u);
        EXPECT_EQ(vesk::maindriver::generator_prefix(g, vesk::testing::wud_values(*last)), last->points);
        EXPECT_EQ(vesk::maindriver::channel_of(set, g.id, lastRun + 1), nullptr);
    }
    for (int run = 1; run <= killed + 1; ++run) {
        const std::string name = "DF_EndRunError_" + std::to_string(run);
        EXPECT_EQ(rig_.keyword("after.wud", name.c_str()),
                  run <= killed ? std::to_string(run) + " : Err_PCM_FilesOnDisk" : "(none)");
    }
}

const Case kCases[] = {
    {"KilledInARun", Interrupt::KilledInRun, false, 1},
    {"KilledInTheRunAfterToo", Interrupt::KilledInRun, true, 2},
    {"KilledInAPreview", Interrupt::KilledInPreview, false},
    {"KilledWithATestInitialised", Interrupt::KilledInitialised, true},
    {"KilledAfterEndBeforeUpload", Interrupt::KilledEnded, false},
    {"ControlPanelResetWithATestInitialised", Interrupt::PanelReset, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, PowerFailure, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.what); });

} // namespace
