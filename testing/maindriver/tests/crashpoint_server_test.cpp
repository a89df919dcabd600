// The power fails at a named step of an update of the RAM disk, end to end: the real
// "veskserver -qem" is booted with a crash point armed, ends itself (SIGKILL) at the chosen
// pass through it while the main job's test starts or stores a run, and is booted again on
// the same tree and the same simrack without it. The device must come back with its test
// and start the run again; the desktop then stops it and uploads, whole and run by run,
// a data set in which the interrupted run holds the generators' values from its start, as
// far as the storage held them when the power failed, and the run after it is whole.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "kivmstack.h"
#include "powerfail_rig.h"
#include "vesk/testing/point_name.h"
#include "vesk/testing/server.h"
#include "vesk/testing/ramdisk_image.h"

namespace crashpoint {

using vesk::maindriver::kGenerators;
using vesk::maindriver::PowerFailRig;
using vesk::maindriver::Storage;
using vesk::testing::WudSet;
using vesk::testing::WudSetChannel;

constexpr size_t kGeneratorCount = sizeof kGenerators / sizeof kGenerators[0];

// Every generator's channel of the run is in the data set, with values, all the generator's.
void expect_whole_run(const WudSet &set, int run, const char *what)
{
    for (const auto &g : kGenerators) {
        SCOPED_TRACE(g.id);
        const WudSetChannel *ch = vesk::maindriver::channel_of(set, g.id, run);
        ASSERT_NE(ch, nullptr) << what;
        EXPECT_GT(ch->points, 0u) << what;
        EXPECT_EQ(vesk::maindriver::generator_prefix(g, vesk::testing::wud_values(*ch)), ch->points) << what;
    }
}

// Where in the first run the armed pass comes, by the line the server logs before it.
constexpr const char *kStarting = "PREP_RunStart #1";
constexpr const char *kStoring = "TEST_RunStart #1";

struct Case {
    const char *point;
    unsigned pass;
    Storage storage;
    // The server's log has this line before the crash point's.
    const char *after;
    // Data areas the RAM disk's data set held whole when the power failed, at least.
    unsigned dataAreas;
    // The generators (in order) whose channel of the interrupted run stays in the data set.
    // A run cut short while its start made the channels stores nothing: a channel left
    // without its header leaves the set, and on the card, where the channels of a run
    // share their component file and numbers, the whole run's channels do (the run then
    // counts as one that ended abnormally).
    size_t kept = 2;
    // A global keyword that was linked before the power failed and must stay in the set.
    const char *keyword = nullptr;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.point << "@" << c.pass << " (" << vesk::maindriver::storage_name(c.storage) << ")";
}

// How the passes were found: passes count from the server's start, so the point is armed
// from the first boot, and the areas the data set holds when the server dies show which
// update the pass ended (vesk::testing::wud_areas of the RAM image).
//
// Every area of the data set passes wud.area.header and then wud.area.grown, and with PC
// card storage wud.area.card before them. The test's initialisation makes the data set's
// first areas (8 with RAM storage, 9 with the card: the header, the state area and the
// global keywords), a run's start 12 more (a global keyword, then per generator its
// channel, channel header, channel keyword and first data area, then three global
// keywords). With RAM storage each generator then gets a new data area of 2048 samples
// about every two seconds of the run; with the card the samples go to the card's component
// file and the RAM disk gets no more areas in a run, so the card's points are passed only
// while a run starts.
//  - RAM: area 25 is the 5th data area, the 3rd one made while the run stores.
//  - Card: area 18 is the first data area of the second generator, the last data area a
//    run's start makes.
// rdsk.extend.used is passed by every growth of a RAM disk file: 12 while the setup is
// stored, then one per area (pass 12 + k ends area k).
// wud.chain.linked is passed by every area linked behind another in a chain: the global
// keywords but the first, the channels but the first, the data areas but each channel's
// first: 10 passes (RAM) or 11 (card) up to the end of a run's start. Pass 15 with RAM
// storage links area 25; pass 8 with the card links the second generator's channel (area
// 15), before the state area records it as the last channel.
// wud.channel.linked is passed once per channel: pass 2 is the second generator's.
// wud.keyword.linked is passed once per global keyword area: the run start's last (6 or 7
// made by the initialisation, then 4 by the run's start).
const Case kCases[] = {
    {"wud.area.grown", 25, Storage::RamDisk, kStoring, 4},
    {"wud.area.grown", 18, Storage::PcCard, kStarting, 1, 0},
    {"wud.area.header", 25, Storage::RamDisk, kStoring, 4},
    {"wud.area.header", 18, Storage::PcCard, kStarting, 1, 0},
    {"wud.area.card", 18, Storage::PcCard, kStarting, 1, 0},
    {"rdsk.extend.used", 37, Storage::RamDisk, kStoring, 4},
    {"rdsk.extend.used", 30, Storage::PcCard, kStarting, 1, 0},
    {"wud.chain.linked", 15, Storage::RamDisk, kStoring, 4},
    {"wud.chain.linked", 8, Storage::PcCard, kStarting, 1, 0},
    {"wud.channel.linked", 2, Storage::RamDisk, kStarting, 1, 1},
    {"wud.channel.linked", 2, Storage::PcCard, kStarting, 1, 0},
    {"wud.keyword.linked", 10, Storage::RamDisk, kStarting, 2, 2, "DF_StartRunTime_1"},
    {"wud.keyword.linked", 11, Storage::PcCard, kStarting, 2, 2, "DF_StartRunTime_1"},
};

// The data areas a RAM image's data set holds.
unsigned dataAreasIn(const std::string &image)
{
    unsigned n = 0;
    for (const auto &a : vesk::testing::wud_areas(vesk::testing::ramdisk_last_file(image)))
        n += a.kind == 4;
    return n;
}

class CrashPoint : public ::testing::TestWithParam<Case> {
protected:
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << rig_.report();
    }

    bool card() const { return GetParam().storage == Storage::PcCard; }

    // The interrupted run: the generator's values from its start, every one the storage
    // held when the power failed (on the card the frames of both generators, in the RAM
    // disk the samples of the channel's areas).
    void checkInterruptedRun(const WudSet &set, size_t k)
    {
        const vesk::maindriver::Generator &g = kGenerators[k];
        const WudSetChannel *first = vesk::maindriver::channel_of(set, g.id, 1);
        if (k >= GetParam().kept) {
            EXPECT_EQ(first, nullptr) << "a channel that its run's start never made whole is in the data set";
            return;
        }
        ASSERT_NE(first, nullptr) << "run 1 is not in the data set";
        const std::vector<double> v = vesk::testing::wud_values(*first);
        const size_t good = vesk::maindriver::generator_prefix(g, v);
        rig_.out() << "  run 1 of " << g.id << ": " << v.size() << " values, the first " << good
                   << " the generator's\n";
        if (card()) {
            EXPECT_GE(good * kGeneratorCount * vesk::testing::wud_sample_bytes(first->sampleType),
                      rig_.cardAtDown().back());
            return;
        }
        const WudSet atKill =
            vesk::testing::read_wud_set(vesk::testing::ramdisk_last_file(rig_.ramdiskAtDown().back()));
        const WudSetChannel *held = vesk::maindriver::channel_of(atKill, g.id, 1);
        const size_t stored = held ? vesk::testing::wud_values(*held).size() : 0;
        rig_.out() << "  the RAM disk held " << stored << " values of " << g.id << " when the power failed\n";
        EXPECT_GE(good, stored);
        EXPECT_EQ(good, v.size()) << "values that are not the generator's";
        EXPECT_EQ(first->points, v.size());
    }

    // The run the device started again is whole, and no other run follows.
    static void checkRestartedRun(const WudSet &set, const vesk::maindriver::Generator &g)
    {
        const WudSetChannel *second = vesk::maindriver::channel_of(set, g.id, 2);
        ASSERT_NE(second, nullptr) << "run 2 is not in the data set";
        EXPECT_GT(second->points, 0u);
        EXPECT_EQ(vesk::maindriver::generator_prefix(g, vesk::testing::wud_values(*second)), second->points);
        EXPECT_EQ(vesk::maindriver::channel_of(set, g.id, 3), nullptr);
    }

    // The run at that place of the device's list, uploaded alone: it holds that run's
    // channels as the whole data set does, and no others.
    void checkRunAlone(const PowerFailRig::Upload &whole, uint32_t place)
    {
        std::vector<uint16_t> offered;
        const PowerFailRig::Upload one = rig_.uploadRuns("alone", {place}, &offered);
        EXPECT_EQ(offered, (std::vector<uint16_t>{1, 2}));
        EXPECT_EQ(one.result, whole.result);
        EXPECT_EQ(one.set.format, whole.set.format);
        const int run = static_cast<int>(place) + 1;
        for (const auto &ch : one.set.channels)
            EXPECT_EQ(ch.run, run) << ch.name;
        for (const auto &g : kGenerators) {
            const WudSetChannel *mine = vesk::maindriver::channel_of(one.set, g.id, run);
            const WudSetChannel *all = vesk::maindriver::channel_of(whole.set, g.id, run);
            EXPECT_EQ(mine != nullptr, all != nullptr) << g.id;
            if (mine && all) {
                EXPECT_EQ(mine->points, all->points) << g.id;
                EXPECT_TRUE(mine->samples == all->samples) << g.id;
            }
        }
    }

    PowerFailRig rig_{GetParam().storage};
};

TEST_P(CrashPoint, TheDeviceComesBackAndTheTestUploads)
{
    const Case &c = GetParam();
    const std::string line = std::string("crash point ") + c.point + " (pass " + std::to_string(c.pass) + ")";
    ASSERT_TRUE(rig_.start({{"VESK_CRASH_POINT", std::string(c.point) + "@" + std::to_string(c.pass)}}))
        << rig_.why();
    ASSERT_TRUE(rig_.initialise()) << rig_.why();
    // A run start that the point ends gets no answer: where the point came is what the
    // server's log says.
    if (!rig_.runStart())
        rig_.out() << "  (the run's start was not seen)\n";
    ASSERT_EQ(rig_.waitDown(std::chrono::seconds(90)), 128 + SIGKILL) << "the server did not end at " << line;
    {
        const std::string first = rig_.allLogs();
        const size_t crashed = first.find(line);
        ASSERT_NE(crashed, std::string::npos) << "no \"" << line << "\"";
        EXPECT_LT(first.find(c.after), crashed) << "the point came before \"" << c.after << "\"";
        EXPECT_GE(dataAreasIn(rig_.ramdiskAtDown().back()), c.dataAreas);
    }

    // The device comes back on the same tree with its test and starts the run again.
    ASSERT_TRUE(rig_.boot()) << rig_.why();
    ASSERT_TRUE(rig_.until("the run started again",
                           [](const TGenKIVRunState &s) { return s.TestInitialized && s.RunStarted; }, 250))
        << rig_.why();
    {
        const std::string log = rig_.serverLog();
        EXPECT_EQ(log.find("CTRL_RamDiskFormat"), std::string::npos) << "the store was formatted";
        EXPECT_NE(log.find("BOOT_TestRunStopped_on_PowerFail"), std::string::npos);
        EXPECT_NE(log.find("TEST_RunStart #2"), std::string::npos);
    }
    ASSERT_TRUE(rig_.storing()) << rig_.why();
    ASSERT_TRUE(rig_.stopRun()) << rig_.why();

    // The whole data set. Only a run that stored on the card counts as an abnormal one.
    const PowerFailRig::Upload up = rig_.upload("after.wud");
    EXPECT_EQ(up.result, card() ? 0 : 1);
    for (size_t k = 0; k < kGeneratorCount; ++k) {
        SCOPED_TRACE(kGenerators[k].id);
        checkInterruptedRun(up.set, k);
        checkRestartedRun(up.set, kGenerators[k]);
    }
    if (c.keyword) {
        EXPECT_NE(rig_.keyword("after.wud", c.keyword), "(none)") << c.keyword << " was lost";
    }
    if (card()) {
        EXPECT_EQ(rig_.keyword("after.wud", "DF_EndRunError_1"), "1 : Err_PCM_FilesOnDisk");
        EXPECT_EQ(rig_.keyword("after.wud", "DF_EndRunError_2"), "(none)");
    }
    // Run by run: the device extracts each run with the data set's head.
    for (uint32_t place = 0; place < 2; ++place) {
        SCOPED_TRACE("run " + std::to_string(place + 1) + " alone");
        checkRunAlone(up, place);
    }
}

// The power fails in the boot after a power failure, while the end-of-run work marks the
// interrupted run and brings the card copy up to date: the boot after that does it again,
// and the run counts once.
TEST(CrashPointAfterAPowerFailure, TheEndOfRunWorkCutShortCountsTheRunOnce)
{
    PowerFailRig rig{Storage::PcCard};
    ASSERT_TRUE(rig.start()) << rig.why();
    ASSERT_TRUE(rig.initialise()) << rig.why();
    ASSERT_TRUE(rig.runStart()) << rig.why();
    ASSERT_TRUE(rig.storing()) << rig.why();
    ASSERT_TRUE(rig.powerFail()) << rig.why();
    for (const char *point : {"wud.keyword.linked@1", "pcm.endrun.keyword@1"}) {
        SCOPED_TRACE(point);
        // The point ends this boot before the server is up.
        if (!rig.boot({{"VESK_CRASH_POINT", point}}))
            rig.out() << "  (" << rig.why() << ")\n";
        ASSERT_EQ(rig.waitDown(std::chrono::seconds(90)), 128 + SIGKILL) << rig.report();
        const std::string name(point, strchr(point, '@'));
        EXPECT_NE(rig.allLogs().find("crash point " + name + " (pass 1)"), std::string::npos);
    }
    ASSERT_TRUE(rig.boot()) << rig.why();
    ASSERT_TRUE(rig.until("the run started again",
                          [](const TGenKIVRunState &s) { return s.TestInitialized && s.RunStarted; }, 250))
        << rig.why();
    ASSERT_TRUE(rig.storing()) << rig.why();
    ASSERT_TRUE(rig.stopRun()) << rig.why();
    const PowerFailRig::Upload up = rig.upload("after.wud");
    EXPECT_EQ(up.result, 0);
    EXPECT_EQ(rig.keyword("after.wud", "DF_EndRunError_1"), "1 : Err_PCM_FilesOnDisk");
    EXPECT_EQ(rig.keyword("after.wud", "DF_EndRunError_2"), "(none)");
    for (const auto &g : kGenerators) {
        SCOPED_TRACE(g.id);
        const WudSetChannel *first = vesk::maindriver::channel_of(up.set, g.id, 1);
        ASSERT_NE(first, nullptr);
        const std::vector<double> v = vesk::testing::wud_values(*first);
        EXPECT_GE(vesk::maindriver::generator_prefix(g, v) * kGeneratorCount *
                      vesk::testing::wud_sample_bytes(first->sampleType),
                  rig.cardAtDown()[1]);
    }
    // The boots the point ended came before the device raised the run number.
    expect_whole_run(up.set, 2, "the run the device started again");
    if (HasFailure())
        std::cerr << rig.report();
}

// The power fails in a run, and the device comes back on a card that takes no more bytes
// (the server may write no file at or beyond a limit, and the card copy already reaches it):
// the boot's end-of-run work cannot count the interrupted run, so it stays to be done and
// no run starts over it. The next try, once the copy's room was given back, counts it; the
// desktop's next run is run 2, and the data set uploads with both runs and one abnormal.
TEST(CrashPointAfterAPowerFailure, ARunEndedOnAFullCardIsCountedOnce)
{
    PowerFailRig rig{Storage::PcCard};
    ASSERT_TRUE(rig.start()) << rig.why();
    ASSERT_TRUE(rig.initialise()) << rig.why();
    ASSERT_TRUE(rig.runStart()) << rig.why();
    ASSERT_TRUE(rig.storing()) << rig.why();
    ASSERT_TRUE(rig.powerFail()) << rig.why();

    // Room the Yub output's reserve still takes; the card copy ends beyond it (room a power
    // failure left reserved behind the image).
    constexpr rlim_t kLimit = 1 << 20;
    ASSERT_EQ(truncate(rig.root().path("/hd/Vesk/wud00000.wuc").c_str(), static_cast<off_t>(kLimit) + 4096), 0);
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The server inherits the limit, and the signal ignored: a write beyond it fails.
    struct rlimit full = saved;
    full.rlim_cur = kLimit;
    signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    const bool up = rig.boot();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, SIG_DFL);
    ASSERT_TRUE(up) << rig.why() << rig.report();
    ASSERT_EQ(prlimit(rig.server().pid(), RLIMIT_FSIZE, &saved, nullptr), 0);
    ASSERT_TRUE(rig.until("the test initialised, no run",
                          [](const TGenKIVRunState &s) { return s.TestInitialized && !s.RunStarted; }, 250))
        << rig.why() << rig.report();
    {
        const std::string log = rig.serverLog();
        EXPECT_NE(log.find("PCMDiskFull"), std::string::npos) << "the full card was not reported";
        EXPECT_NE(log.find("Trace #5 : STAT_ERR_PCMAccessError"), std::string::npos);
        EXPECT_NE(log.find("the end-of-run work is still to be done"), std::string::npos);
        EXPECT_EQ(log.find("PREP_RunStart #2"), std::string::npos) << "a run started over the uncounted one";
    }

    ASSERT_TRUE(rig.runStart("after the full card")) << rig.why() << rig.report();
    ASSERT_TRUE(rig.storing()) << rig.why();
    ASSERT_TRUE(rig.stopRun()) << rig.why();
    const PowerFailRig::Upload after = rig.upload("after.wud");
    EXPECT_EQ(after.result, 0);
    EXPECT_EQ(rig.keyword("after.wud", "DF_EndRunError_1"), "1 : Err_PCM_FilesOnDisk");
    EXPECT_EQ(rig.keyword("after.wud", "DF_EndRunError_2"), "(none)");
    for (const auto &g : kGenerators) {
        SCOPED_TRACE(g.id);
        const WudSetChannel *first = vesk::maindriver::channel_of(after.set, g.id, 1);
        ASSERT_NE(first, nullptr);
        EXPECT_GT(first->points, 0u);
    }
    expect_whole_run(after.set, 2, "the run after the full card");
    if (HasFailure())
        std::cerr << rig.report();
}

// The card takes no more bytes at the end of a run, and the power fails in the run's stop
// once the card refused the copy: the refusal cancelled the test, and the full card's flag,
// which no status read took before the power failed, takes it back again at the boot. The
// device comes back with room: no run starts, and the test stays ended, but only after the
// interrupted run's end-of-run work: the run counts as abnormal once, at that boot and not
// again at a later one, and the set uploads with it.
class CrashPointOnAFullCard : public ::testing::TestWithParam<const char *> {};

TEST_P(CrashPointOnAFullCard, TheRunIsCountedOnceAtTheBootWithRoom)
{
    PowerFailRig rig{Storage::PcCard};
    // The server inherits the signal ignored: a write beyond its file size limit fails.
    signal(SIGXFSZ, SIG_IGN);
    const bool started = rig.start({{"VESK_CRASH_POINT", GetParam()}});
    signal(SIGXFSZ, SIG_DFL);
    ASSERT_TRUE(started) << rig.why();
    ASSERT_TRUE(rig.initialise()) << rig.why();
    ASSERT_TRUE(rig.runStart()) << rig.why();
    ASSERT_TRUE(rig.storing()) << rig.why();
    // The card fills: no file may grow beyond 4 KiB, less than the copy of the data set.
    struct rlimit full {};
    ASSERT_EQ(prlimit(rig.server().pid(), RLIMIT_FSIZE, nullptr, &full), 0);
    full.rlim_cur = 4096;
    ASSERT_EQ(prlimit(rig.server().pid(), RLIMIT_FSIZE, &full, nullptr), 0);
    ASSERT_TRUE(rig.stopRunFailing()) << rig.why() << rig.report();
    ASSERT_NE(rig.allLogs().find("PCMDiskFull"), std::string::npos) << "the card was not full" << rig.report();

    for (int boot = 1; boot <= 2; ++boot) {
        SCOPED_TRACE("boot " + std::to_string(boot) + " with room");
        if (boot == 2) {
            ASSERT_TRUE(rig.switchOff()) << rig.why();
        }
        ASSERT_TRUE(rig.boot()) << rig.why() << rig.report();
        ASSERT_TRUE(rig.until("the test ended, no run",
                              [](const TGenKIVRunState &s) { return !s.TestInitialized && !s.RunStarted; }, 250))
            << rig.why() << rig.report();
        const std::string log = rig.serverLog();
        EXPECT_EQ(log.find("PREP_RunStart"), std::string::npos) << "a run started on the full card's flag";
        const PowerFailRig::Upload up = rig.upload(boot == 1 ? "after.wud" : "again.wud");
        EXPECT_EQ(up.result, 0) << "the upload does not warn of the abnormal run";
        const char *name = boot == 1 ? "after.wud" : "again.wud";
        EXPECT_EQ(rig.keyword(name, "DF_EndRunError_1"), "1 : Err_PCM_FilesOnDisk");
        EXPECT_EQ(rig.keyword(name, "DF_EndRunError_2"), "(none)");
        for (const auto &g : kGenerators) {
            SCOPED_TRACE(g.id);
            const WudSetChannel *run = vesk::maindriver::channel_of(up.set, g.id, 1);
            ASSERT_NE(run, nullptr) << "the run is not in the data set";
            EXPECT_GT(run->points, 0u);
            EXPECT_EQ(vesk::maindriver::channel_of(up.set, g.id, 2), nullptr);
        }
    }
    if (HasFailure())
        std::cerr << rig.report();
}

// test.stop.copied: the copy that the card refused raised the full card's flag.
INSTANTIATE_TEST_SUITE_P(Points, CrashPointOnAFullCard, ::testing::Values("test.stop.copied@1"),
                         [](const auto &i) { return vesk::testing::point_test_name(i.param); });

// The power fails while the test is initialised: the device makes the half-made data set
// again when it comes back, and the test runs and uploads as any other.
class CrashPointInInitialisation : public ::testing::TestWithParam<std::pair<const char *, Storage>> {};

TEST_P(CrashPointInInitialisation, TheDataSetIsMadeAgain)
{
    PowerFailRig rig{GetParam().second};
    ASSERT_TRUE(rig.start({{"VESK_CRASH_POINT", GetParam().first}})) << rig.why();
    if (!rig.initialise())
        rig.out() << "  (the initialisation was not seen)\n";
    ASSERT_EQ(rig.waitDown(std::chrono::seconds(90)), 128 + SIGKILL) << rig.report();
    ASSERT_TRUE(rig.boot()) << rig.why();
    ASSERT_TRUE(rig.until("the test initialised", [](const TGenKIVRunState &s) { return s.TestInitialized != 0; },
                          250))
        << rig.why();
    EXPECT_EQ(rig.serverLog().find("CTRL_RamDiskFormat"), std::string::npos);
    ASSERT_TRUE(rig.runStart()) << rig.why();
    ASSERT_TRUE(rig.storing()) << rig.why();
    ASSERT_TRUE(rig.stopRun()) << rig.why();
    const PowerFailRig::Upload up = rig.upload("after.wud");
    EXPECT_EQ(up.result, 1);
    // The records the initialisation puts in the data set.
    for (const char *name : {"DF_SetupFile", "DF_NodeFileName", "DF_KIV_LogFile", "DF_RunDescFile", "DF_RefShuntFile"})
        EXPECT_NE(rig.keyword("after.wud", name), "(none)") << name;
    expect_whole_run(up.set, 1, "the run");
    if (HasFailure())
        std::cerr << rig.report();
}

// Passes: the data set's header is the first area made (wud.area.grown@1 ends it before
// its identifier is written); its third global keyword is linked before the state area
// records it.
INSTANTIATE_TEST_SUITE_P(Points, CrashPointInInitialisation,
                         ::testing::Values(std::make_pair("wud.area.grown@1", Storage::RamDisk),
                                           std::make_pair("wud.keyword.linked@3", Storage::PcCard)),
                         [](const auto &i) {
                             return vesk::testing::point_test_name(
                                 std::string(vesk::maindriver::storage_name(i.param.second)) + "_" + i.param.first);
                         });

INSTANTIATE_TEST_SUITE_P(Points, CrashPoint, ::testing::ValuesIn(kCases), [](const ::testing::TestParamInfo<Case> &i) {
    return vesk::testing::point_test_name(std::string(vesk::maindriver::storage_name(i.param.storage)) + "_" +
                                          i.param.point + "_" + std::to_string(i.param.pass));
});

} // namespace crashpoint
