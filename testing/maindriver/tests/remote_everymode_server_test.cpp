// Remote RAM disk storage with every data mode, on the real "veskserver -qem": the time
// history in the RAM disk and every other data mode keeping its own storage on the PC card
// (the rig's Setup::EveryModeCardBesideRam), the desktop's preference "Use PC Card memory for
// Remote RAM Disk storage" on. The data set in the RAM disk then holds the card data modes'
// areas between the time history's, and each trim (from the fourth run's start on) leaves
// the head in the RAM disk, the older tail on the card only and the newer tail behind the
// head. After two trims the device is switched off and on, or its power fails at each step
// of the third trim or in the run after the second: the boot must take the trimmed image
// for what it is, and the upload must be byte for byte what the desktop's consolidation
// makes of the card's files and hold every run of every data mode on its generators. With
// a component file of the last run taken from the card before the switch off, the boot
// removes nothing, the next run's card check counts that run abnormal once, and the upload
// holds every run, the one that lost the file with its other data modes whole.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "everymode.h"
#include "kivmstack.h"
#include "powerfail_rig.h"
#include "vesk/testing/server.h"

namespace remote_everymode {

using vesk::maindriver::DataMode;
using vesk::maindriver::kDataModes;
using vesk::maindriver::kGenerators;
using vesk::maindriver::ModeCheck;
using vesk::maindriver::PowerFailRig;
using vesk::maindriver::Setup;
using vesk::maindriver::Storage;
using vesk::testing::WudSet;
using vesk::testing::WudSetChannel;

// Runs stopped by the desktop before the event: the device trims its image at the starts
// of runs 4 and 5, and the next run's start (run 6) trims a third time.
constexpr int kRuns = 5;
// Bytes of the RAM disk's data set (the time history's samples, about 8 kB a second) that
// a long run adds beyond a short one's whole.
constexpr uintmax_t kLongRun = 12000;

enum class Event {
    SwitchOff, // after five runs the device is switched off and on
    FileGone,  // the same, a file of the fifth run taken from the card before; a sixth run after
    TrimPoint, // the server ends at a step of the third trim (run 6's start)
    MidRun,    // the power fails in run 5, after two trims
};

struct Case {
    const char *what;
    Event how;
    // A step of the trim: armed at its third pass (the first two trims pass it once each).
    const char *point = nullptr;
    // What the boot after it logs of the trim it cut short.
    const char *recovery = nullptr;
    // Extra bytes per run (1-based, in units of kLongRun). A trim moves the tail down in
    // pieces no longer than the previous tail: runs that grow shorter from the second to the
    // fourth make each of the first two trims one piece, and a long fifth run makes the
    // third several, so that its third pass of "pcm.trim.moving" is the third trim's first
    // piece of several.
    std::vector<int> longer = {};
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }

std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &l : lines)
        text += "\n  " + l;
    return text;
}

// The card's data files (all component files but the copy of the RAM image), by name.
std::map<std::string, std::string> data_files(const std::string &dir)
{
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec))
        if (e.path().filename() != "wud00000.wuc")
            files[e.path().filename().string()] = vesk::maindriver::read_file(e.path().string());
    return files;
}

class RemoteEveryMode : public ::testing::TestWithParam<Case> {
protected:
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << rig_.report();
    }

    void runs(int from, int to)
    {
        const std::vector<int> &longer = GetParam().longer;
        for (int run = from; run <= to; ++run)
            ASSERT_TRUE(rig_.shortRun(run, kLongRun * static_cast<uintmax_t>(
                                               run <= static_cast<int>(longer.size()) ? longer[run - 1] : 0)))
                << rig_.why();
    }

    // Every data mode of every run from 1 to `last` holds what its generators make, the runs
    // the desktop stopped whole; the interrupted one only the generators' values, its time
    // history at least what the RAM disk held when the power failed, and no data mode of it
    // at all only when the power failed before its time history had channels. No run follows.
    void checkRuns(const WudSet &set, int last, int interrupted, int lost = 0)
    {
        int whole_of_lost = 0;
        const WudSet atDown =
            interrupted ? vesk::testing::read_wud_set(rig_.dataSetAtDown().back()) : WudSet();
        const bool setUp = interrupted && vesk::maindriver::channel_of(atDown, kGenerators[0].id, interrupted);
        for (int run = 1; run <= last; ++run)
            for (const DataMode &m : kDataModes) {
                const bool whole = run != interrupted;
                const ModeCheck c = vesk::maindriver::check_mode(set, m, run, whole);
                rig_.out() << "  run " << run << " " << m.name << ": " << (c.present ? "" : "missing, ") << c.values
                           << " values" << joined(c.problems) << "\n";
                if (!whole && !setUp && !c.present)
                    continue;
                if (run == lost) {
                    // The data mode whose file went has its channels, and no more.
                    EXPECT_TRUE(c.present) << m.name << " run " << run;
                    whole_of_lost += c.present && c.problems.empty();
                    continue;
                }
                EXPECT_TRUE(c.present && c.problems.empty()) << m.name << " run " << run << joined(c.problems);
                if (!whole && m.mode == vesk::maindriver::Mode::TimeHistory && setUp) {
                    const ModeCheck held = vesk::maindriver::check_mode(atDown, m, run, false);
                    rig_.out() << "  the RAM disk held " << held.values << " values of run " << run
                               << " when the power failed\n";
                    EXPECT_GE(c.values, held.values) << m.name << " run " << run;
                }
            }
        for (const DataMode &m : kDataModes)
            EXPECT_EQ(vesk::maindriver::channel_of(set, m.item, m.inputs[0], last + 1), nullptr) << m.name;
        if (lost) {
            EXPECT_GE(whole_of_lost, static_cast<int>(kDataModes.size()) - 1);
        }
    }

    PowerFailRig rig_{Storage::Remote, Setup::EveryModeCardBesideRam};
};

TEST_P(RemoteEveryMode, TheUploadHoldsEveryRunOfEveryDataMode)
{
    const Case &c = GetParam();
    PowerFailRig::Env env;
    if (c.point)
        env["VESK_CRASH_POINT"] = std::string(c.point) + "@3";
    ASSERT_TRUE(rig_.start(env)) << rig_.why();
    ASSERT_TRUE(rig_.initialise()) << rig_.why();
    int last = kRuns, interrupted = 0, lost = 0;
    switch (c.how) {
    case Event::SwitchOff:
    case Event::FileGone: {
        ASSERT_NO_FATAL_FAILURE(runs(1, kRuns - 1));
        ASSERT_TRUE(rig_.copyCard("before-last"));
        ASSERT_NO_FATAL_FAILURE(runs(kRuns, kRuns));
        EXPECT_EQ(rig_.trims(), 2);
        if (c.how == Event::FileGone) {
            ASSERT_TRUE(rig_.copyCard("after-last"));
            const std::map<std::string, std::string> before = data_files(rig_.work() + "/before-last");
            std::string gone;
            for (const auto &[name, bytes] : data_files(rig_.work() + "/after-last"))
                if (!before.count(name))
                    gone = name;
            ASSERT_FALSE(gone.empty());
            ASSERT_TRUE(std::filesystem::remove(rig_.root().path("/hd/Vesk/" + gone)));
            rig_.out() << "  " << gone << " taken from the card\n";
            lost = kRuns;
        }
        ASSERT_TRUE(rig_.switchOff()) << rig_.why();
        ASSERT_TRUE(rig_.copyCard("card-off"));
        ASSERT_TRUE(rig_.boot()) << rig_.why();
        ASSERT_TRUE(rig_.until("test initialised again, no run",
                               [](const TGenKIVRunState &s) { return s.TestInitialized && !s.RunStarted; }, 250))
            << rig_.why();
        const std::string log = rig_.serverLog();
        EXPECT_EQ(log.find("CTRL_RamDiskFormat"), std::string::npos) << "the store was formatted";
        EXPECT_EQ(log.find("cut off the data set"), std::string::npos) << "the boot cut the data set";
        EXPECT_EQ(log.find("ERR_PCMDataLosses"), std::string::npos);
        // The boot leaves the runs' files on the card as they were.
        ASSERT_TRUE(rig_.copyCard("card-on"));
        EXPECT_TRUE(data_files(rig_.work() + "/card-on") == data_files(rig_.work() + "/card-off"))
            << "the boot changed the card's data files";
        if (c.how == Event::FileGone) {
            // The next run's card check finds the file gone and counts the run that lost it.
            ASSERT_NO_FATAL_FAILURE(runs(kRuns + 1, kRuns + 1));
            last = kRuns + 1;
        }
        break;
    }
    case Event::TrimPoint: {
        ASSERT_NO_FATAL_FAILURE(runs(1, kRuns));
        ASSERT_EQ(rig_.trims(), 2);
        // A run start that the point ends gets no answer.
        if (!rig_.runStart())
            rig_.out() << "  (the run's start was not seen)\n";
        ASSERT_EQ(rig_.waitDown(std::chrono::seconds(90)), 128 + SIGKILL) << "the server did not end at " << c.point;
        ASSERT_NE(rig_.allLogs().find("crash point " + std::string(c.point) + " (pass 3)"), std::string::npos);
        EXPECT_EQ(rig_.trims(), 2);
        interrupted = kRuns + 1;
        break;
    }
    case Event::MidRun:
        ASSERT_NO_FATAL_FAILURE(runs(1, kRuns - 1));
        ASSERT_TRUE(rig_.runStart()) << rig_.why();
        EXPECT_EQ(rig_.trims(), 2);
        ASSERT_TRUE(rig_.storing()) << rig_.why();
        ASSERT_TRUE(rig_.powerFail()) << rig_.why();
        interrupted = kRuns;
        break;
    }
    if (interrupted) {
        // The device comes back with its test and starts the run again.
        ASSERT_TRUE(rig_.boot()) << rig_.why();
        ASSERT_TRUE(rig_.until("the run started again",
                               [](const TGenKIVRunState &s) { return s.TestInitialized && s.RunStarted; }, 250))
            << rig_.why();
        const std::string log = rig_.serverLog();
        EXPECT_EQ(log.find("CTRL_RamDiskFormat"), std::string::npos) << "the store was formatted";
        EXPECT_EQ(log.find("cut off the data set"), std::string::npos) << "the boot cut the data set";
        EXPECT_EQ(log.find("cannot be finished"), std::string::npos);
        if (c.recovery) {
            EXPECT_NE(log.find(c.recovery), std::string::npos) << c.recovery;
        }
        EXPECT_NE(log.find("TEST_RunStart #" + std::to_string(interrupted + 1)), std::string::npos);
        ASSERT_TRUE(rig_.storesValues(interrupted + 1)) << rig_.why();
        ASSERT_TRUE(rig_.stopRun()) << rig_.why();
        last = interrupted + 1;
    }

    const PowerFailRig::Upload up = rig_.upload("after.wud");
    // The data modes on the card make the interrupted run one that ended abnormally: the
    // card copy was not brought up to date when the power failed. The runs the desktop
    // stopped are whole.
    EXPECT_EQ(up.result, interrupted || lost ? 0 : 1);
    const int abnormal = interrupted ? interrupted : lost;
    EXPECT_EQ(rig_.keyword("after.wud", "DF_EndRunError_1"),
              abnormal ? std::to_string(abnormal) + " : Err_PCM_FilesOnDisk" : "(none)")
        << (lost ? "the run that lost a file is not counted abnormal" : "");
    EXPECT_EQ(rig_.keyword("after.wud", "DF_EndRunError_2"), "(none)");
    ASSERT_TRUE(rig_.copyCard("card"));
    // The consolidation judges the card's files as the upload does.
    int32_t consolidatedResult = -1;
    const std::string consolidated = rig_.consolidate("card", &consolidatedResult);
    ASSERT_FALSE(consolidated.empty()) << rig_.why();
    EXPECT_EQ(consolidatedResult, up.result);
    EXPECT_TRUE(up.bytes == consolidated) << up.bytes.size() << " bytes uploaded, " << consolidated.size()
                                          << " consolidated from the card";
    for (const std::string &t : rig_.shown())
        EXPECT_EQ(t.find("corrupt data links"), std::string::npos) << t;
    checkRuns(up.set, last, interrupted, lost);
}

const Case kCases[] = {
    {"SwitchedOffAndOn", Event::SwitchOff},
    {"SwitchedOffAndOnWithAFileGone", Event::FileGone},
    // Before anything moved: the trim is left undone. After: it is finished from the card.
    {"TrimJournal", Event::TrimPoint, "pcm.trim.journal", "left undone"},
    {"TrimDisplaced", Event::TrimPoint, "pcm.trim.displaced", "finished from the card"},
    {"TrimMoving", Event::TrimPoint, "pcm.trim.moving", "finished from the card", {0, 2, 1, 0, 1}},
    {"TrimShrunk", Event::TrimPoint, "pcm.trim.shrunk", "finished from the card"},
    {"MidRun", Event::MidRun},
};

INSTANTIATE_TEST_SUITE_P(Cases, RemoteEveryMode, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.what); });

} // namespace remote_everymode
