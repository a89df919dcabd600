// Remote RAM disk storage when the power fails in a run's stop, on the real "veskserver
// -qem": every data mode of the setup in the RAM disk (the main job's time history, or
// every data mode of testing/mainjob/everymode.qem), the desktop's preference "Use PC Card
// memory for Remote RAM Disk storage" on, so that the card holds the data set's copy alone
// and, from the fourth run's start on, the only bytes of the older runs. Four runs stopped
// by the desktop first; then, one run after another on the same device, the power fails in
// the desktop's stop: at each step of the device's stop (before it closes the run, inside
// its copy to the card, after the copy before the end-of-run work) and a short time into
// the desktop's call. After the boot the run is closed and the card copy up to date
// without a run counted abnormal (nothing but the copy is on the card), and the upload is
// the whole set, byte for byte what the desktop's consolidation makes of the card's files,
// every run on the generators.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "everymode.h"
#include "kivmstack.h"
#include "powerfail_rig.h"
#include "vesk/testing/ramdisk_image.h"

namespace remote_stop {

using vesk::maindriver::DataMode;
using vesk::maindriver::kDataModes;
using vesk::maindriver::kGenerators;
using vesk::maindriver::PowerFailRig;
using vesk::maindriver::Setup;
using vesk::maindriver::Storage;
using vesk::testing::WudSet;
using vesk::testing::WudSetChannel;

// Runs the desktop stops before the first failure: the start of the fourth trims.
constexpr int kRuns = 4;

struct Moment {
    Setup setup;
    const char *what;
    // A crash point of the stop, armed at its first pass from a boot right before the run.
    const char *point = nullptr;
    // Otherwise: the power fails this long into the desktop's stop.
    int killMs = 0;
};

// One device per setup goes through its moments in order, a run each.
const Moment kMoments[] = {
    {Setup::MainJob, "StopBegun", "test.stop.begun"},
    {Setup::MainJob, "RunClosedBeforeTheCopy", "test.stop.closed"},
    {Setup::MainJob, "CopyAfterTheHead", "pcm.copy.head"},
    {Setup::MainJob, "CopyWrittenNotVouchedFor", "pcm.copy.written"},
    {Setup::MainJob, "CopiedBeforeTheEndOfRunWork", "test.stop.copied"},
    {Setup::MainJob, "Killed30msIntoTheStop", nullptr, 30},
    {Setup::MainJob, "Killed60msIntoTheStop", nullptr, 60},
    {Setup::MainJob, "Killed90msIntoTheStop", nullptr, 90},
    {Setup::EveryDataMode, "StopBegun", "test.stop.begun"},
    {Setup::EveryDataMode, "CopyAfterTheHead", "pcm.copy.head"},
    {Setup::EveryDataMode, "Killed50msIntoTheStop", nullptr, 50},
};

std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &l : lines)
        text += "\n  " + l;
    return text;
}

class RemoteStop : public ::testing::TestWithParam<Setup> {
protected:
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << rig_.report();
    }

    // The time history of the main job: every run from 1 to `last` holds the generators'
    // values from its start and nothing else; the interrupted one at least what the data
    // set held when the power failed. No run follows.
    void checkTimeHistory(const WudSet &set, int last, int interrupted, const WudSet &atFailure)
    {
        for (const auto &g : kGenerators) {
            SCOPED_TRACE(g.id);
            for (int run = 1; run <= last; ++run) {
                const WudSetChannel *ch = vesk::maindriver::channel_of(set, g.id, run);
                ASSERT_NE(ch, nullptr) << "run " << run << " is not in the data set";
                const std::vector<double> v = vesk::testing::wud_values(*ch);
                const size_t good = vesk::maindriver::generator_prefix(g, v);
                EXPECT_EQ(good, v.size()) << "run " << run << " holds values that are not the generator's";
                EXPECT_GT(v.size(), 0u) << "run " << run;
                if (run == interrupted) {
                    const WudSetChannel *held = vesk::maindriver::channel_of(atFailure, g.id, run);
                    const size_t stored = held ? vesk::testing::wud_values(*held).size() : 0;
                    rig_.out() << "  run " << run << " of " << g.id << ": " << v.size() << " values, " << stored
                               << " when the power failed\n";
                    EXPECT_GE(good, stored) << "run " << run;
                }
            }
            EXPECT_EQ(vesk::maindriver::channel_of(set, g.id, last + 1), nullptr);
        }
    }

    // Every data mode of every run holds what its generators make, the runs the desktop
    // stopped whole; the interrupted one's time history at least what the data set held when
    // the power failed. No run follows.
    void checkEveryMode(const WudSet &set, int last, int interrupted, const WudSet &atFailure)
    {
        for (int run = 1; run <= last; ++run)
            for (const DataMode &m : kDataModes) {
                const bool whole = run != interrupted;
                const vesk::maindriver::ModeCheck c = vesk::maindriver::check_mode(set, m, run, whole);
                EXPECT_TRUE(c.present && c.problems.empty()) << m.name << " run " << run << joined(c.problems);
                if (!whole && m.mode == vesk::maindriver::Mode::TimeHistory) {
                    const vesk::maindriver::ModeCheck held = vesk::maindriver::check_mode(atFailure, m, run, false);
                    rig_.out() << "  run " << run << " " << m.name << ": " << c.values << " values, " << held.values
                               << " when the power failed\n";
                    EXPECT_GE(c.values, held.values) << m.name << " run " << run;
                }
            }
        for (const DataMode &m : kDataModes)
            EXPECT_EQ(vesk::maindriver::channel_of(set, m.item, m.inputs[0], last + 1), nullptr) << m.name;
    }

    PowerFailRig rig_{Storage::Remote, GetParam()};
};

TEST_P(RemoteStop, TheUploadHoldsEveryRunAfterAPowerFailureInAStop)
{
    ASSERT_TRUE(rig_.start()) << rig_.why();
    ASSERT_TRUE(rig_.initialise()) << rig_.why();
    for (int run = 1; run <= kRuns; ++run)
        ASSERT_TRUE(rig_.shortRun(run)) << rig_.why();
    ASSERT_EQ(rig_.trims(), 1);
    int run = kRuns;
    for (const Moment &m : kMoments) {
        if (m.setup != GetParam())
            continue;
        SCOPED_TRACE(m.what);
        rig_.out() << " " << m.what << ":\n";
        if (m.point) {
            // The device switched off and on between runs, the point armed from that boot.
            ASSERT_TRUE(rig_.switchOff()) << rig_.why();
            ASSERT_TRUE(rig_.boot({{"VESK_CRASH_POINT", m.point}})) << rig_.why();
            ASSERT_TRUE(rig_.until("test initialised, no run",
                                   [](const TGenKIVRunState &s) { return s.TestInitialized && !s.RunStarted; }))
                << rig_.why();
        }
        const int interrupted = ++run;
        ASSERT_TRUE(rig_.runStart()) << rig_.why();
        ASSERT_TRUE(rig_.storesValues(interrupted)) << rig_.why();
        ASSERT_TRUE(rig_.stopRunFailing(m.point ? std::nullopt
                                                : std::optional<std::chrono::milliseconds>(m.killMs)))
            << rig_.why();
        if (m.point) {
            ASSERT_NE(rig_.allLogs().find("crash point " + std::string(m.point) + " (pass 1)"), std::string::npos);
        }
        const WudSet atFailure = vesk::testing::read_wud_set(rig_.dataSetAtDown().back());
        {
            // Where in the stop the power failed, as the battery kept it.
            const std::string disk = rig_.ramdiskAtDown().back();
            const std::string config = vesk::testing::ramdisk_file(disk, "\\pcmcia\\config");
            const std::string request = vesk::testing::ramdisk_file(disk, "\\system\\RunReq");
            const auto word = [](const std::string &bytes, size_t at) {
                return bytes.size() >= at + 4 ? vesk::testing::wud_at32(bytes, at) : 0xFFFFFFFFu;
            };
            rig_.out() << "  at the failure: run requested " << word(request, 12) << ", run data closed "
                       << word(config, 48) << ", copy vouched for " << word(config, 52) << "\n";
        }

        ASSERT_TRUE(rig_.boot()) << rig_.why();
        ASSERT_TRUE(rig_.until("the device back with its test",
                               [](const TGenKIVRunState &s) { return s.TestInitialized && !s.PostRunTasks; }))
            << rig_.why();
        const std::string log = rig_.serverLog();
        EXPECT_EQ(log.find("CTRL_RamDiskFormat"), std::string::npos) << "the store was formatted";
        if (rig_.state().RunStarted) {
            // The power failed before the stop reached the device: the boot starts the run
            // again, as after any power failure in a run, and the desktop stops that one.
            rig_.out() << "  the device started the run again\n";
            ASSERT_TRUE(rig_.storesValues(++run)) << rig_.why();
            ASSERT_TRUE(rig_.stopRun()) << rig_.why();
        }

        const std::string name = "after" + std::to_string(interrupted) + ".wud";
        const PowerFailRig::Upload up = rig_.upload(name.c_str());
        EXPECT_EQ(up.result, 1);
        for (const std::string &shown : rig_.shown())
            EXPECT_EQ(shown.find("Wud file upload aborted"), std::string::npos) << shown;
        EXPECT_EQ(rig_.keyword(name.c_str(), "DF_EndRunError_1"), "(none)");
        const std::string card = "card" + std::to_string(interrupted);
        ASSERT_TRUE(rig_.copyCard(card.c_str()));
        const std::string consolidated = rig_.consolidate(card);
        ASSERT_FALSE(consolidated.empty()) << rig_.why();
        EXPECT_TRUE(up.bytes == consolidated) << up.bytes.size() << " bytes uploaded, " << consolidated.size()
                                              << " consolidated from the card";
        if (GetParam() == Setup::MainJob)
            checkTimeHistory(up.set, run, interrupted, atFailure);
        else
            checkEveryMode(up.set, run, interrupted, atFailure);
        if (HasFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Setups, RemoteStop, ::testing::Values(Setup::MainJob, Setup::EveryDataMode),
                         [](const auto &i) { return std::string(vesk::maindriver::setup_name(i.param)); });

} // namespace remote_stop
