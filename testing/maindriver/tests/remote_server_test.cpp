// Remote RAM disk storage end to end: the main job's setup with the time history storing in
// the RAM disk and the desktop's preference "Use PC Card memory for Remote RAM Disk storage"
// on, on the real "veskserver -qem". From the fourth run on, each run start moves the part
// of the RAM image that the card's component file 0 holds already out of the RAM disk (a
// trim): the card copy then holds the head and every trimmed byte, the RAM disk the head and
// the newest runs. The desktop's upload must still give the whole data set, byte for byte
// what the desktop's consolidation makes of the card's files, every run on the generators;
// also when the power fails in the middle of a trim or of a run after one.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "kivmstack.h"
#include "msgtable.h"
#include "qemhost.h"
#include "powerfail_rig.h"
#include "vesk/testing/point_name.h"

namespace remote {

using vesk::maindriver::kGenerators;
using vesk::maindriver::PowerFailRig;
using vesk::maindriver::Storage;
using vesk::testing::WudSet;
using vesk::testing::WudSetChannel;

// Runs of a test before the power fails: the device trims its image at the starts of runs
// 4 and 5.
constexpr int kRuns = 5;
// Bytes a long run adds to the data set, more than a short run's whole: the trim at the
// start of the run after it moves that run's bytes down in several pieces.
constexpr uintmax_t kLongRun = 20000;

enum class Failure {
    None,    // five runs, stopped by the desktop
    AtPoint, // the server ends itself at a crash point of the first trim (run 4's start)
    MidRun,  // the power fails in run 5, after two trims
};

struct Case {
    const char *what;
    Failure how;
    // Armed from the first boot: a trim's steps are passed only by trims.
    const char *point = nullptr;
    // What the boot after it logs of the trim it cut short.
    const char *recovery = nullptr;
    // Run 3 stores longer than run 2, so that the trim at run 4's start moves run 3 down
    // over run 2 in several pieces.
    bool longThirdRun = false;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }

class RemoteStorage : public ::testing::TestWithParam<Case> {
protected:
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << rig_.report();
    }

    // A run from its start until it stored values (and a long one more), then the desktop
    // stops it.
    void shortRun(int run, bool longer = false)
    {
        ASSERT_TRUE(rig_.shortRun(run, longer ? kLongRun : 0)) << rig_.why();
    }

    // Every run from 1 to `last` holds the generators' values from its start and nothing
    // else, and no run follows; the interrupted one as far as the data set held it when the
    // power failed, or not at all when it failed before the run made its channels.
    void checkRuns(const WudSet &set, int last, int interrupted)
    {
        for (const auto &g : kGenerators) {
            SCOPED_TRACE(g.id);
            for (int run = 1; run <= last; ++run) {
                const WudSetChannel *ch = vesk::maindriver::channel_of(set, g.id, run);
                const WudSetChannel *held = nullptr;
                WudSet atDown;
                if (run == interrupted) {
                    atDown = vesk::testing::read_wud_set(rig_.dataSetAtDown().back());
                    held = vesk::maindriver::channel_of(atDown, g.id, run);
                    if (held == nullptr && ch == nullptr)
                        continue;
                }
                ASSERT_NE(ch, nullptr) << "run " << run << " is not in the data set";
                const std::vector<double> v = vesk::testing::wud_values(*ch);
                const size_t good = vesk::maindriver::generator_prefix(g, v);
                rig_.out() << "  run " << run << " of " << g.id << ": " << v.size() << " values, the first " << good
                           << " the generator's\n";
                EXPECT_EQ(good, v.size()) << "run " << run << " holds values that are not the generator's";
                EXPECT_EQ(ch->points, v.size()) << "run " << run;
                if (held) {
                    const size_t stored = vesk::testing::wud_values(*held).size();
                    rig_.out() << "  the data set held " << stored << " values of run " << run
                               << " when the power failed\n";
                    EXPECT_GE(good, stored) << "run " << run;
                } else {
                    EXPECT_GT(v.size(), 0u) << "run " << run;
                }
            }
            EXPECT_EQ(vesk::maindriver::channel_of(set, g.id, last + 1), nullptr);
        }
    }

    PowerFailRig rig_{Storage::Remote};
};

TEST_P(RemoteStorage, TheUploadHoldsEveryRun)
{
    const Case &c = GetParam();
    PowerFailRig::Env env;
    if (c.point)
        env["VESK_CRASH_POINT"] = c.point;
    ASSERT_TRUE(rig_.start(env)) << rig_.why();
    ASSERT_TRUE(rig_.initialise()) << rig_.why();
    int last = kRuns, interrupted = 0;
    switch (c.how) {
    case Failure::None:
        for (int run = 1; run <= kRuns; ++run)
            ASSERT_NO_FATAL_FAILURE(shortRun(run));
        EXPECT_GE(rig_.trims(), 2);
        break;
    case Failure::AtPoint: {
        for (int run = 1; run < 4; ++run)
            ASSERT_NO_FATAL_FAILURE(shortRun(run, run == 3 && c.longThirdRun));
        // A run start that the point ends gets no answer.
        if (!rig_.runStart())
            rig_.out() << "  (the run's start was not seen)\n";
        ASSERT_EQ(rig_.waitDown(std::chrono::seconds(90)), 128 + SIGKILL) << "the server did not end at " << c.point;
        const std::string name(c.point, strchr(c.point, '@'));
        ASSERT_NE(rig_.allLogs().find("crash point " + name + " (pass 1)"), std::string::npos);
        EXPECT_EQ(rig_.trims(), 0);
        interrupted = 4;
        break;
    }
    case Failure::MidRun:
        for (int run = 1; run < kRuns; ++run)
            ASSERT_NO_FATAL_FAILURE(shortRun(run));
        ASSERT_TRUE(rig_.runStart()) << rig_.why();
        EXPECT_EQ(rig_.trims(), 2);
        ASSERT_TRUE(rig_.storing()) << rig_.why();
        ASSERT_TRUE(rig_.powerFail()) << rig_.why();
        interrupted = kRuns;
        break;
    }
    if (c.how != Failure::None) {
        // The device comes back with its test and starts the run again; the run after that
        // trims again.
        ASSERT_TRUE(rig_.boot()) << rig_.why();
        ASSERT_TRUE(rig_.until("the run started again",
                               [](const TGenKIVRunState &s) { return s.TestInitialized && s.RunStarted; }, 250))
            << rig_.why();
        const std::string log = rig_.serverLog();
        EXPECT_EQ(log.find("CTRL_RamDiskFormat"), std::string::npos) << "the store was formatted";
        EXPECT_EQ(log.find("cannot be finished"), std::string::npos);
        if (c.recovery) {
            EXPECT_NE(log.find(c.recovery), std::string::npos) << c.recovery;
        }
        EXPECT_NE(log.find("TEST_RunStart #" + std::to_string(interrupted + 1)), std::string::npos);
        ASSERT_TRUE(rig_.storesValues(interrupted + 1)) << rig_.why();
        ASSERT_TRUE(rig_.stopRun()) << rig_.why();
        const int before = rig_.trims();
        ASSERT_NO_FATAL_FAILURE(shortRun(interrupted + 2));
        EXPECT_EQ(rig_.trims(), before + 1) << "no trim after the power failure";
        last = interrupted + 2;
    }

    const PowerFailRig::Upload up = rig_.upload("after.wud");
    EXPECT_EQ(up.result, 1);
    ASSERT_TRUE(rig_.copyCard("card"));
    const std::string consolidated = rig_.consolidate("card");
    ASSERT_FALSE(consolidated.empty()) << rig_.why();
    EXPECT_TRUE(up.bytes == consolidated) << up.bytes.size() << " bytes uploaded, " << consolidated.size()
                                          << " consolidated from the card";
    checkRuns(up.set, last, interrupted);
}

const Case kCases[] = {
    {"FiveRuns", Failure::None},
    // Before anything moved: the trim is left undone. After: it is finished from the card
    // (the move ends after the first of its pieces).
    {"TrimJournal", Failure::AtPoint, "pcm.trim.journal@1", "left undone"},
    {"TrimDisplaced", Failure::AtPoint, "pcm.trim.displaced@1", "finished from the card"},
    {"TrimMoving", Failure::AtPoint, "pcm.trim.moving@1", "finished from the card", true},
    {"TrimShrunk", Failure::AtPoint, "pcm.trim.shrunk@1", "finished from the card"},
    {"MidRunAfterTwoTrims", Failure::MidRun},
};

INSTANTIATE_TEST_SUITE_P(Cases, RemoteStorage, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.what); });

} // namespace remote

// A new test of the same setup carries on the run numbers of the last one, whatever the
// storage: the run number comes from the setup's Yub file, which the new test resumes, and
// the desktop asks for the number after it. With remote storage the old test's runs were
// trimmed to the card first; its data set goes at the new initialisation all the same.
namespace newtest {

using vesk::maindriver::kGenerators;
using vesk::maindriver::PowerFailRig;
using vesk::maindriver::Storage;

struct Case {
    Storage storage;
    // Runs of the ended test, two at least (after a single run the Yub file's count of one
    // test leaves the number, and the new test starts at 1 again); with remote storage
    // five, so that the starts of runs 4 and 5 trim.
    int runs;
};

void PrintTo(const Case &c, std::ostream *os) { *os << vesk::maindriver::storage_name(c.storage) << ", " << c.runs; }

class NewTest : public ::testing::TestWithParam<Case> {
protected:
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << rig_.report();
    }

    // A run that stores `bytes` of data (none asked: whatever it stores at once) before
    // the desktop stops it.
    void run(uintmax_t bytes)
    {
        ASSERT_TRUE(rig_.runStart()) << rig_.why();
        if (bytes) {
            ASSERT_TRUE(rig_.storing(bytes)) << rig_.why();
        }
        ASSERT_TRUE(rig_.stopRun()) << rig_.why();
    }

    // The number the device gave the first run since it last initialised a test; 0 when none.
    int firstRunOfTest() const
    {
        const std::string log = rig_.serverLog(), start = "PREP_RunStart #";
        const size_t init = log.rfind("TEST_Initialized");
        const size_t at = init == std::string::npos ? init : log.find(start, init);
        return at == std::string::npos ? 0 : atoi(log.c_str() + at + start.size());
    }

    PowerFailRig rig_{GetParam().storage};
};

TEST_P(NewTest, NumbersItsRunsAfterTheLastTests)
{
    const Case &c = GetParam();
    ASSERT_TRUE(rig_.start()) << rig_.why();
    ASSERT_TRUE(rig_.initialise()) << rig_.why();
    for (int k = 0; k < c.runs; ++k)
        ASSERT_NO_FATAL_FAILURE(run(0));
    if (c.storage == Storage::Remote) {
        EXPECT_EQ(rig_.trims(), 2);
    }
    ASSERT_TRUE(rig_.endTest()) << rig_.why();
    // A test that stores on the card asks before it purges the ended test's files there.
    if (c.storage != Storage::RamDisk)
        rig_.host().scriptAnswers({QEM_ANSWER_YES});
    ASSERT_TRUE(rig_.initialise()) << rig_.why();
    rig_.host().scriptAnswers({});
    ASSERT_NO_FATAL_FAILURE(run(4000));

    const int next = c.runs + 1;
    EXPECT_EQ(firstRunOfTest(), next);
    const PowerFailRig::Upload up = rig_.upload("new.wud");
    EXPECT_EQ(up.result, 1);
    // The new data set holds the new test's run alone.
    EXPECT_EQ(up.set.channels.size(), std::size(kGenerators)) << vesk::maindriver::describe_data_set(up.set);
    for (const auto &g : kGenerators) {
        const vesk::testing::WudSetChannel *ch = vesk::maindriver::channel_of(up.set, g.id, next);
        ASSERT_NE(ch, nullptr) << g.id << " has no run " << next;
        EXPECT_GT(ch->points, 0u) << g.id;
    }
}

const Case kNewTests[] = {
    {Storage::PcCard, 2},
    {Storage::RamDisk, 2},
    {Storage::Remote, 5},
};

INSTANTIATE_TEST_SUITE_P(Storages, NewTest, ::testing::ValuesIn(kNewTests),
                         [](const auto &i) { return std::string(vesk::maindriver::storage_name(i.param.storage)); });

} // namespace newtest
