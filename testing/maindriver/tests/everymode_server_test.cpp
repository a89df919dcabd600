// Every data mode that the simulated boards can feed, end to end across a restart of the
// device: the real "veskserver -qem" on simrack's default rack, the test library driven
// through its host functions with testing/mainjob/everymode.qem (the main job's two
// generators into a time history, a burst history, peak-valley sequences, a rainflow
// histogram, a peak-valley matrix, time-at-level histograms and peak-valley slices), every
// data mode storing on the PC card or in the RAM disk.
//  - The device switched off and on between two runs (its battery keeps the test) changes
//    nothing: the boot leaves the card's files as they were, and the data set uploads
//    byte for byte as it did before.
//  - A power failure in a run after a whole one: the boot closes the interrupted run, the
//    device starts it again, and the upload holds every run, each data mode's values as
//    its generators make them; of the interrupted run no more is missing than the storage
//    had not taken in when the power failed.
//  - A component file of a stored run taken from the card between runs (PC card storage,
//    plain and remote): the next run's start keeps the run, the upload holds every run and
//    the stored run's other data modes, and names the run abnormal once.
#include <signal.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "everymode.h"
#include "kivmstack.h"
#include "powerfail_rig.h"
#include "vesk/testing/server.h"
#include "vesk/testing/ramdisk_image.h"

namespace everymode {

using vesk::maindriver::DataMode;
using vesk::maindriver::kDataModes;
using vesk::maindriver::ModeCheck;
using vesk::maindriver::PowerFailRig;
using vesk::maindriver::Setup;
using vesk::maindriver::Storage;
using vesk::testing::WudSet;

// Steps of a run after the storage holds some of its data: about a second, enough for a
// few bursts and cycles.
constexpr int kRunSteps = 30;

std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &l : lines)
        text += "\n  " + l;
    return text;
}

// The component files of a copy of the card, by name, with their bytes.
std::map<std::string, std::string> card_files(const std::string &dir)
{
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec))
        files[e.path().filename().string()] = vesk::maindriver::read_file(e.path().string());
    return files;
}

// The rig with the data modes of the setup stored as the test's parameter says.
template <class Param>
class EveryModeTest : public ::testing::TestWithParam<Param> {
protected:
    EveryModeTest(Storage storage, Setup setup) : rig_(storage, setup) {}
    void SetUp() override { ASSERT_TRUE(rig_.start()) << rig_.why(); }
    void TearDown() override
    {
        if (::testing::Test::HasFailure())
            std::cerr << rig_.report();
    }

    // A run that stores for a while and is stopped by the desktop.
    void wholeRun()
    {
        ASSERT_TRUE(rig_.runStart()) << rig_.why();
        ASSERT_TRUE(rig_.storing()) << rig_.why();
        for (int i = 0; i < kRunSteps; ++i)
            PowerFailRig::step();
        ASSERT_TRUE(rig_.stopRun()) << rig_.why();
    }

    // Every data mode of one run of the data set holds what its generators make.
    void expectModes(const WudSet &set, int run, bool whole)
    {
        for (const DataMode &m : kDataModes) {
            const ModeCheck c = vesk::maindriver::check_mode(set, m, run, whole);
            rig_.out() << "  run " << run << " " << m.name << ": " << (c.present ? "" : "missing, ") << c.values
                       << " values" << joined(c.problems) << "\n";
            EXPECT_TRUE(c.present && c.problems.empty()) << m.name << " run " << run << joined(c.problems);
        }
    }

    PowerFailRig rig_;
};

class EveryDataMode : public EveryModeTest<Storage> {
protected:
    EveryDataMode() : EveryModeTest(GetParam(), Setup::EveryDataMode) {}
};

TEST_P(EveryDataMode, SwitchedOffAndOnBetweenRunsTheUploadIsTheSame)
{
    ASSERT_TRUE(rig_.initialise()) << rig_.why();
    ASSERT_NO_FATAL_FAILURE(wholeRun());
    const PowerFailRig::Upload before = rig_.upload("before.wud");
    ASSERT_EQ(before.result, 1);
    expectModes(before.set, 1, true);

    ASSERT_TRUE(rig_.switchOff()) << rig_.why();
    ASSERT_TRUE(rig_.copyCard("card-off"));
    ASSERT_TRUE(rig_.boot()) << rig_.why();
    ASSERT_TRUE(rig_.until("test initialised again, no run",
                           [](const TGenKIVRunState &s) { return s.TestInitialized && !s.RunStarted; }, 250))
        << rig_.why();
    // The boot leaves the card's files as they were.
    ASSERT_TRUE(rig_.copyCard("card-on"));
    EXPECT_EQ(card_files(rig_.work() + "/card-on"), card_files(rig_.work() + "/card-off"));
    const std::string log = rig_.serverLog();
    EXPECT_EQ(log.find("CTRL_RamDiskFormat"), std::string::npos) << "the store was formatted";
    EXPECT_EQ(log.find("ERR_PCMDataLosses"), std::string::npos);

    const PowerFailRig::Upload after = rig_.upload("after.wud");
    EXPECT_EQ(after.result, 1);
    EXPECT_TRUE(after.bytes == before.bytes)
        << before.bytes.size() << " bytes uploaded before the device was switched off, " << after.bytes.size()
        << " after";
    expectModes(after.set, 1, true);
}

TEST_P(EveryDataMode, APowerFailureInARunKeepsEveryRun)
{
    const bool card = GetParam() == Storage::PcCard;
    ASSERT_TRUE(rig_.initialise()) << rig_.why();
    ASSERT_NO_FATAL_FAILURE(wholeRun());
    ASSERT_TRUE(rig_.copyCard("before-run-2"));
    ASSERT_TRUE(rig_.runStart()) << rig_.why();
    ASSERT_TRUE(rig_.storing()) << rig_.why();
    ASSERT_TRUE(rig_.powerFail()) << rig_.why();
    ASSERT_TRUE(rig_.copyCard("at-kill"));
    ASSERT_TRUE(rig_.boot()) << rig_.why();
    const std::string log = rig_.serverLog();
    EXPECT_EQ(log.find("CTRL_RamDiskFormat"), std::string::npos) << "the store was formatted";
    EXPECT_NE(log.find("BOOT_TestRunStopped_on_PowerFail"), std::string::npos);
    EXPECT_NE(log.find("TEST_RunStart #3"), std::string::npos);
    ASSERT_TRUE(rig_.until("test initialised again with the run started again", [](const TGenKIVRunState &s) {
        return s.TestInitialized && s.RunStarted && !s.RunPreview;
    }, 250)) << rig_.why();
    for (int i = 0; i < kRunSteps; ++i)
        PowerFailRig::step();
    ASSERT_TRUE(rig_.stopRun()) << rig_.why();

    const PowerFailRig::Upload up = rig_.upload("after.wud");
    // The card's interrupted run is an abnormal one; the RAM disk's is not.
    EXPECT_EQ(up.result, card ? 0 : 1);
    expectModes(up.set, 1, true);
    expectModes(up.set, 2, false);
    expectModes(up.set, 3, true);
    for (const DataMode &m : kDataModes)
        EXPECT_EQ(vesk::maindriver::channel_of(up.set, m.item, m.inputs[0], 4), nullptr) << m.name;
    // The data set names each abnormal run in turn: the second is the first and only.
    EXPECT_EQ(rig_.keyword("after.wud", "DF_EndRunError_1"), card ? "2 : Err_PCM_FilesOnDisk" : "(none)");
    EXPECT_EQ(rig_.keyword("after.wud", "DF_EndRunError_2"), "(none)");
    // The interrupted run: every sample of it that the store held when the power failed.
    const long uploaded = vesk::maindriver::run_samples(up.set, 2);
    if (card) {
        // On the card each data mode has a component file of its own: the time history's is
        // one of the interrupted run's files.
        const long held =
            vesk::maindriver::time_history_on_card(rig_.work() + "/at-kill", rig_.work() + "/before-run-2");
        rig_.out() << "  run 2 time history: " << held << " samples held on the card at the power failure, "
                   << uploaded << " uploaded\n";
        EXPECT_GT(held, 0);
        EXPECT_GE(uploaded, held);
    } else {
        const WudSet atKill = vesk::testing::read_wud_set(vesk::testing::ramdisk_last_file(rig_.ramdiskAtDown().back()));
        for (const DataMode &m : kDataModes) {
            const ModeCheck held = vesk::maindriver::check_mode(atKill, m, 2, false);
            const ModeCheck got = vesk::maindriver::check_mode(up.set, m, 2, false);
            rig_.out() << "  run 2 " << m.name << ": " << held.values << " values held at the power failure, "
                       << got.values << " uploaded\n";
            EXPECT_GT(held.values, 0) << m.name;
            EXPECT_GE(got.values, held.values) << m.name;
        }
    }
    EXPECT_GT(uploaded, 0);
}

// The power fails where the time history's record and the data set's counts part (the
// point armed for run 2 alone): the upload holds every sample of the whole records the card
// held, and nothing more.
class TimeHistoryRecordCut : public EveryModeTest<const char *> {
protected:
    TimeHistoryRecordCut() : EveryModeTest(Storage::PcCard, Setup::EveryDataMode) {}
};

TEST_P(TimeHistoryRecordCut, TheUploadHoldsTheWholeRecordsTheCardHeld)
{
    ASSERT_TRUE(rig_.initialise()) << rig_.why();
    ASSERT_NO_FATAL_FAILURE(wholeRun());
    ASSERT_TRUE(rig_.copyCard("before-run-2"));
    ASSERT_TRUE(rig_.switchOff()) << rig_.why();
    ASSERT_TRUE(rig_.boot({{"VESK_CRASH_POINT", GetParam()}})) << rig_.why();
    ASSERT_TRUE(rig_.until("test initialised again, no run",
                           [](const TGenKIVRunState &s) { return s.TestInitialized && !s.RunStarted; }, 250))
        << rig_.why();
    if (!rig_.runStart())
        rig_.out() << "  (the run's start was not seen)\n";
    ASSERT_EQ(rig_.waitDown(std::chrono::seconds(90)), 128 + SIGKILL) << "the server did not end at " << GetParam();
    ASSERT_TRUE(rig_.copyCard("at-kill"));
    ASSERT_TRUE(rig_.boot()) << rig_.why();
    ASSERT_TRUE(rig_.until("test initialised again with the run started again", [](const TGenKIVRunState &s) {
        return s.TestInitialized && s.RunStarted && !s.RunPreview;
    }, 250)) << rig_.why();
    for (int i = 0; i < kRunSteps; ++i)
        PowerFailRig::step();
    ASSERT_TRUE(rig_.stopRun()) << rig_.why();

    const PowerFailRig::Upload up = rig_.upload("after.wud");
    EXPECT_EQ(up.result, 0);
    expectModes(up.set, 1, true);
    expectModes(up.set, 2, false);
    expectModes(up.set, 3, true);
    EXPECT_EQ(rig_.keyword("after.wud", "DF_EndRunError_1"), "2 : Err_PCM_FilesOnDisk");
    EXPECT_EQ(rig_.keyword("after.wud", "DF_EndRunError_2"), "(none)");
    const long held =
        vesk::maindriver::time_history_on_card(rig_.work() + "/at-kill", rig_.work() + "/before-run-2");
    const long uploaded = vesk::maindriver::run_samples(up.set, 2);
    rig_.out() << "  run 2 time history: " << held << " samples held on the card at the power failure, " << uploaded
               << " uploaded\n";
    EXPECT_GT(held, 0);
    EXPECT_EQ(uploaded, held);
}

// Counted, not yet on the card; on the card (the last point of a record's write).
INSTANTIATE_TEST_SUITE_P(Points, TimeHistoryRecordCut,
                         ::testing::Values("timhis.record.counted@4", "wud.card.recorded@12"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             std::string name;
                             for (const char *c = i.param; *c; ++c)
                                 name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// Data modes on the card: every one with plain PC card storage; all but the time history
// (in the RAM disk) with remote storage, as the desktop's preference keeps them.
struct CardStorage {
    const char *name;
    Storage storage;
    Setup setup;
};

class StoredRunOnCard : public EveryModeTest<CardStorage> {
protected:
    StoredRunOnCard() : EveryModeTest(GetParam().storage, GetParam().setup) {}
};

TEST_P(StoredRunOnCard, AStoredRunMissingAFileKeepsItsOtherDataModes)
{
    ASSERT_TRUE(rig_.initialise()) << rig_.why();
    ASSERT_TRUE(rig_.shortRun(1)) << rig_.why();
    ASSERT_TRUE(rig_.copyCard("after-run-1"));
    ASSERT_TRUE(rig_.shortRun(2)) << rig_.why();
    ASSERT_TRUE(rig_.copyCard("after-run-2"));
    // The last of run 2's component files leaves the card (read and changed elsewhere).
    const std::map<std::string, std::string> before = card_files(rig_.work() + "/after-run-1");
    std::string gone;
    for (const auto &[name, bytes] : card_files(rig_.work() + "/after-run-2"))
        if (name != "wud00000.wuc" && !before.count(name))
            gone = name;
    ASSERT_FALSE(gone.empty());
    ASSERT_TRUE(std::filesystem::remove(rig_.root().path("/hd/Vesk/" + gone)));
    rig_.out() << "  " << gone << " taken from the card\n";
    ASSERT_TRUE(rig_.shortRun(3)) << rig_.why();
    // The run start kept run 2's files.
    ASSERT_TRUE(rig_.copyCard("after-run-3"));
    const std::map<std::string, std::string> after = card_files(rig_.work() + "/after-run-3");
    for (const auto &[name, bytes] : card_files(rig_.work() + "/after-run-2")) {
        if (name != "wud00000.wuc" && name != gone) {
            EXPECT_TRUE(after.count(name) && after.at(name) == bytes) << name << " changed or deleted";
        }
    }

    const PowerFailRig::Upload up = rig_.upload("after.wud");
    EXPECT_EQ(up.result, 0) << "run 2 lost a file";
    for (const std::string &t : rig_.shown())
        EXPECT_EQ(t.find("corrupt data links"), std::string::npos) << t;
    EXPECT_EQ(rig_.keyword("after.wud", "DF_EndRunError_1"), "2 : Err_PCM_FilesOnDisk");
    EXPECT_EQ(rig_.keyword("after.wud", "DF_EndRunError_2"), "(none)");
    expectModes(up.set, 1, true);
    expectModes(up.set, 3, true);
    // Run 2: every data mode's channels, and all but the one whose file went whole.
    int whole = 0;
    for (const DataMode &m : kDataModes) {
        const ModeCheck c = vesk::maindriver::check_mode(up.set, m, 2, true);
        rig_.out() << "  run 2 " << m.name << ": " << (c.present ? "" : "missing, ") << c.values << " values"
                   << joined(c.problems) << "\n";
        EXPECT_TRUE(c.present) << m.name;
        whole += c.present && c.problems.empty();
    }
    EXPECT_GE(whole, static_cast<int>(kDataModes.size()) - 1);
}

INSTANTIATE_TEST_SUITE_P(Storages, StoredRunOnCard,
                         ::testing::Values(CardStorage{"PcCard", Storage::PcCard, Setup::EveryDataMode},
                                           CardStorage{"Remote", Storage::Remote, Setup::EveryModeCardBesideRam}),
                         [](const ::testing::TestParamInfo<CardStorage> &i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(Storages, EveryDataMode, ::testing::Values(Storage::PcCard, Storage::RamDisk),
                         [](const ::testing::TestParamInfo<Storage> &i) {
                             return std::string(vesk::maindriver::storage_name(i.param));
                         });

} // namespace everymode
