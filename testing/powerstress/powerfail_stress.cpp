// vesk_powerfail_stress: one power failure at a random moment of a stored run, end to end
// on the power failure rig (testing/maindriver/powerfail_rig.h), for
// scripts/powerfail-stress.sh, which runs it over and over and explains the figures.
//
//   vesk_powerfail_stress --storage ram|card|remote --seed N
//                         [--setup main|everymode|card-beside-ram]
//                         [--min-ms A] [--max-ms B] [--keep DIR] [--verbose]
//
// The test of the main job's setup (or, with --setup everymode, of every data mode the
// simulated boards feed: testing/mainjob/everymode.qem; with --setup card-beside-ram, the
// same with its time history in the RAM disk and every other data mode on the PC card, for
// the RAM disk or remote storage only) is initialised and a run started
// through the host functions (the time history storing on the PC card, or in the RAM disk;
// with remote storage in the RAM disk with the desktop's remote RAM disk preference on, after
// four short runs stopped by the desktop, so that the device has trimmed its RAM image at the
// starts of the fourth and of this fifth run); A to B milliseconds (drawn from the seed)
// after the first status that shows the run started, the server is killed outright; it boots
// again on the same tree and must come back with its test and start the run again; the
// desktop stops it, uploads the data set and every run in it is checked against the
// generators (with remote storage the upload must also be byte for byte the desktop's
// consolidation of the card's component files). The last line is the result, tab-separated
// "key=value" fields after "RESULT": storage, seed, kill_ms, killed (1 once the server was
// killed), upload (1 when the data set came), runs_expected and runs_found (once the upload
// was asked for), produced, held and block (once killed), uploaded, lost and dropped (once
// the data set came), ok and reason. With every data mode, per data mode (by its item ID,
// once the data set came): runs_<ID> (the runs that hold its channels), got_<ID> (its
// values in the interrupted run) and lost_<ID> (the values that the samples the run had
// made by the kill make in the data mode, beyond those; see expected_values in
// testing/maindriver/everymode.h). With data modes on the card (card storage, or the
// card-beside-ram setup) the interrupted run is one that ended abnormally: the upload gives
// 0 and the data set names it in "DF_EndRunError_1".
// A failing iteration copies its device tree, the server's and simrack's logs, the rig's
// story of every step and what it uploaded into the --keep folder; --verbose prints that
// story in any case.
// Exit status 0 when the iteration passed, 1 when it failed, 2 on a usage error.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "everymode.h"
#include "kivmstack.h"
#include "powerfail_rig.h"
#include "vesk/testing/server.h"

namespace {

namespace fs = std::filesystem;
using vesk::maindriver::kGenerators;
using vesk::maindriver::PowerFailRig;
using vesk::maindriver::Setup;
using vesk::maindriver::Storage;
using Clock = std::chrono::steady_clock;

constexpr size_t kGeneratorCount = sizeof kGenerators / sizeof kGenerators[0];
constexpr Storage kStorages[] = {Storage::RamDisk, Storage::PcCard, Storage::Remote};

// The setups as the command line names them.
constexpr struct {
    const char *arg;
    Setup setup;
} kSetups[] = {{"main", Setup::MainJob},
               {"everymode", Setup::EveryDataMode},
               {"card-beside-ram", Setup::EveryModeCardBesideRam}};

// The storage as the command line and the result line name it.
const char *storage_arg(Storage s)
{
    switch (s) {
    case Storage::PcCard:
        return "card";
    case Storage::RamDisk:
        return "ram";
    case Storage::Remote:
        return "remote";
    }
    return "?";
}

const char *storage_text(Storage s)
{
    switch (s) {
    case Storage::PcCard:
        return "on the PC card";
    case Storage::RamDisk:
        return "in the RAM disk";
    case Storage::Remote:
        return "in the RAM disk with remote storage on the PC card, after two trims";
    }
    return "?";
}
// The setup's generators run at 1000 samples per second.
constexpr double kSamplesPerMs = 1.0;
// The run the device starts again stores this long before the desktop stops it.
constexpr int kSecondRunSteps = 25;
// With remote storage: the runs stopped by the desktop before the one the power fails in,
// and how long each stores. The device trims its RAM image from the fourth run's start on.
constexpr int kRemoteRunsBefore = 4;
constexpr int kRemoteRunSteps = 10;

struct Figures {
    long kill_ms = -1;
    bool killed = false;
    // Runs are only counted where the desktop came to ask for the data set.
    bool uploadTried = false;
    int upload = 0, runs_expected = 0, runs_found = 0;
    // Per channel, the least over the generators (see the script's header).
    long produced = -1, held = -1, uploaded = -1;
    // The least the store grew by between two looks where it grew: it grows by whole
    // blocks, so that is one block unless every look came after two or more.
    long block = 0;
    // Per data mode of the every-data-mode setup, in the order of kDataModes.
    struct Mode {
        int runs = 0;
        long got = 0, lost = 0;
    };
    std::vector<Mode> modes;
};

// Values from the start of one run of a data set that are the generator's, the least over
// both generators; -1 when a generator has no channel in that run.
long prefix_of_run(const vesk::testing::WudSet &set, int run)
{
    long least = -1;
    for (const auto &g : kGenerators) {
        const vesk::testing::WudSetChannel *ch = vesk::maindriver::channel_of(set, g.id, run);
        if (ch == nullptr)
            return -1;
        const long good = static_cast<long>(vesk::maindriver::generator_prefix(g, vesk::testing::wud_values(*ch)));
        least = least < 0 ? good : std::min(least, good);
    }
    return least;
}

class Iteration {
public:
    Iteration(Storage storage, Setup setup, unsigned long seed, std::string keep)
        : storage_(storage), setup_(setup), seed_(seed), keep_(std::move(keep)), rig_(storage, setup),
          interrupted_(storage == Storage::Remote ? kRemoteRunsBefore + 1 : 1)
    {
        f_.runs_expected = interrupted_ + 1;
    }

    // The whole iteration; false with reason_ set when a step or a check failed.
    bool run(long kill_ms)
    {
        f_.kill_ms = kill_ms;
        if (!step("start", rig_.start()) || !step("initialise", rig_.initialise()))
            return false;
        for (int run = 1; run < interrupted_; ++run) {
            if (!step("run start", rig_.runStart("power failure stress")))
                return false;
            for (int i = 0; i < kRemoteRunSteps; ++i)
                PowerFailRig::step();
            if (!step("stop", rig_.stopRun()))
                return false;
        }
        if (!step("run start", rig_.runStart("power failure stress")))
            return false;
        // Until the kill, the store is looked at every step. Whatever it held at a look, and
        // the samples the boards made from then to the kill, the run had made at least: the
        // store grows by whole blocks, and the first look after a block came is the one that
        // bounds the run best.
        const Clock::time_point seen = Clock::now(), kill = seen + std::chrono::milliseconds(kill_ms);
        const auto samplesSince = [&](Clock::time_point t) {
            return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(t - seen).count() *
                                     kSamplesPerMs);
        };
        long bound = 0; // the most of held - samplesSince(look)
        // What the first look found came before it in any number of blocks: growth counts
        // from there.
        long before = -1;
        for (Clock::time_point now = seen; now < kill; now = Clock::now()) {
            const long held = storedNow();
            // The look ended now: the store may have grown while it was read.
            bound = std::max(bound, held - samplesSince(Clock::now()));
            if (before >= 0)
                grew(held - before);
            before = held;
            std::this_thread::sleep_until(std::min(kill, now + std::chrono::milliseconds(40)));
        }
        const Clock::time_point killed = Clock::now();
        if (!step("power failure", rig_.powerFail()))
            return false;
        f_.killed = true;
        f_.held = heldAtKill();
        if (before >= 0)
            grew(f_.held - before);
        f_.produced = std::max(f_.held, bound + samplesSince(killed));
        rig_.out() << "  killed " << kill_ms << " ms after the run was seen started; the store held " << f_.held
                   << " samples per channel\n";

        if (!step("boot after the power failure", rig_.boot()))
            return false;
        const std::string log = rig_.serverLog();
        if (log.find("CTRL_RamDiskFormat") != std::string::npos)
            return failed("the store was formatted at the boot after the power failure");
        const std::string restarted = "TEST_RunStart #" + std::to_string(interrupted_ + 1);
        for (const std::string &line :
             {std::string("**RESET_TEST_Start"), std::string("BOOT_TestRunStopped_on_PowerFail"), restarted})
            if (log.find(line) == std::string::npos)
                return failed("the boot after the power failure did not log " + line);
        if (!step("the test and its run back", rig_.until("test initialised again with the run started again",
                                                          [](const TGenKIVRunState &s) {
                                                              return s.TestInitialized && s.RunStarted &&
                                                                     !s.RunPreview;
                                                          },
                                                          250)))
            return false;
        for (int i = 0; i < kSecondRunSteps; ++i)
            PowerFailRig::step();
        if (!step("stop", rig_.stopRun()))
            return false;
        const PowerFailRig::Upload up = rig_.upload("after.wud");
        f_.uploadTried = true;
        if (up.bytes.empty())
            return failed("the upload gave no data set (result " + std::to_string(up.result) + ")");
        f_.upload = 1;
        return checkUpload(up, log);
    }

    // The result line, and what a failure keeps.
    void finish(bool ok, bool verbose)
    {
        if (verbose)
            std::cout << rig_.report();
        std::ostringstream r;
        r << "RESULT\tstorage=" << storage_arg(storage_) << "\tseed=" << seed_
          << "\tkill_ms=" << f_.kill_ms << "\tkilled=" << f_.killed << "\tupload=" << f_.upload;
        if (f_.uploadTried)
            r << "\truns_expected=" << f_.runs_expected << "\truns_found=" << f_.runs_found;
        if (f_.produced >= 0)
            r << "\tproduced=" << f_.produced << "\theld=" << f_.held << "\tblock=" << f_.block;
        // Losses only where the data set came: without it every sample is gone, and the
        // reason says why.
        if (f_.produced >= 0 && f_.uploaded >= 0)
            r << "\tuploaded=" << f_.uploaded << "\tlost=" << std::max(0L, f_.produced - f_.uploaded)
              << "\tdropped=" << std::max(0L, f_.held - f_.uploaded);
        for (size_t k = 0; k < f_.modes.size(); ++k) {
            const char *id = vesk::maindriver::kDataModes[k].item;
            r << "\truns_" << id << "=" << f_.modes[k].runs << "\tgot_" << id << "=" << f_.modes[k].got << "\tlost_"
              << id << "=" << f_.modes[k].lost;
        }
        r << "\tsetup=" << vesk::maindriver::setup_name(setup_);
        r << "\tok=" << (ok ? 1 : 0) << "\treason=" << (ok ? "" : reason_);
        if (!ok)
            keep();
        std::cout << r.str() << std::endl;
    }

private:
    void grew(long by)
    {
        if (by > 0)
            f_.block = f_.block == 0 ? by : std::min(f_.block, by);
    }
    bool step(const char *what, bool ok)
    {
        return ok || failed(std::string(what) + ": " + rig_.why());
    }
    bool failed(const std::string &why)
    {
        if (reason_.empty())
            reason_ = why;
        rig_.out() << "  STRESS CHECK FAILED: " << why << "\n";
        std::cout << "failed: " << why << std::endl;
        return false;
    }

    // Samples per channel the store holds of the interrupted run in these card bytes (both
    // channels' frames) or RAM disk data set (the run in it, the values that are the
    // generators' from the run's start; with remote storage the data set as a whole, the
    // bytes trimmed to the card included).
    long held(uintmax_t cardBytes, const std::string &dataSet)
    {
        if (storage_ == Storage::PcCard && setup_ != Setup::MainJob)
            return timeHistoryOnCard();
        if (storage_ == Storage::PcCard)
            return static_cast<long>(cardBytes / (kGeneratorCount * sizeof(float)));
        return std::max(0L, prefix_of_run(vesk::testing::read_wud_set(dataSet), interrupted_));
    }
    // ... while the server writes (a torn look only counts fewer of the generators' values).
    long storedNow()
    {
        if (storage_ == Storage::PcCard)
            return held(rig_.cardDataBytes(), {});
        return held(0, rig_.ramDataSet());
    }
    // ... when the power failed.
    long heldAtKill() { return held(rig_.cardAtDown().back(), rig_.dataSetAtDown().back()); }
    // With every data mode on the card, each data mode has a component file of its own.
    long timeHistoryOnCard() { return vesk::maindriver::time_history_on_card(rig_.root().path("/hd/Vesk")); }

    // Every data mode of the upload: the run the device started again whole, the interrupted
    // one holding only the generators' values; its losses against what the samples the run
    // had made by the kill make in the data mode.
    bool checkModes(const vesk::testing::WudSet &set)
    {
        bool ok = true;
        for (const vesk::maindriver::DataMode &m : vesk::maindriver::kDataModes) {
            Figures::Mode fig;
            const vesk::maindriver::ModeCheck interrupted = vesk::maindriver::check_mode(set, m, interrupted_, false);
            const vesk::maindriver::ModeCheck last = vesk::maindriver::check_mode(set, m, interrupted_ + 1, true);
            fig.runs = (interrupted.present ? 1 : 0) + (last.present ? 1 : 0);
            fig.got = interrupted.values;
            if (f_.produced >= 0)
                fig.lost = std::max(0L, vesk::maindriver::expected_values(m, f_.produced) - fig.got);
            rig_.out() << "  " << m.name << ": " << fig.runs << " runs, " << fig.got
                       << " values in the interrupted run (lost " << fig.lost << "), " << last.values
                       << " in the run after it\n";
            for (const auto *c : {&interrupted, &last})
                for (const std::string &p : c->problems)
                    ok = failed(p);
            f_.modes.push_back(fig);
        }
        return ok;
    }

    bool checkUpload(const PowerFailRig::Upload &up, const std::string &log)
    {
        // Data modes with component files of their own on the card: the interrupted run left
        // the card copy behind, and the end-of-run work after the boot counts it as abnormal.
        const bool card = storage_ == Storage::PcCard || setup_ == Setup::EveryModeCardBesideRam;
        bool ok = true;
        for (int run = 1; run <= f_.runs_expected; ++run)
            if (prefix_of_run(up.set, run) >= 0)
                ++f_.runs_found;
        f_.uploaded = std::max(0L, prefix_of_run(up.set, interrupted_));
        for (const auto &g : kGenerators) {
            // The runs the desktop stopped before the power failed are whole.
            for (int run = 1; run < interrupted_; ++run)
                if (const vesk::testing::WudSetChannel *ch = vesk::maindriver::channel_of(up.set, g.id, run);
                    ch == nullptr || ch->points == 0 ||
                    vesk::maindriver::generator_prefix(g, vesk::testing::wud_values(*ch)) != ch->points)
                    ok = failed("run " + std::to_string(run) + " is not whole in the data set for generator " + g.id);
            // The interrupted run: what the store held comes back, the generator's from the
            // run's start.
            const vesk::testing::WudSetChannel *first = vesk::maindriver::channel_of(up.set, g.id, interrupted_);
            if (first == nullptr) {
                ok = failed(std::string("the interrupted run has no channel of generator ") + g.id);
                continue;
            }
            const std::vector<double> v = vesk::testing::wud_values(*first);
            const size_t good = vesk::maindriver::generator_prefix(g, v);
            rig_.out() << "  run 1 of " << g.id << ": " << v.size() << " values, the first " << good
                       << " the generator's\n";
            if (static_cast<long>(good) < f_.held)
                ok = failed("the interrupted run of " + std::string(g.id) + " has " + std::to_string(good) +
                            " of the generator's values from its start, the store held " + std::to_string(f_.held));
            if (good < v.size())
                ok = failed("the interrupted run of " + std::string(g.id) + " holds " + std::to_string(v.size() - good) +
                            " values after its first " + std::to_string(good) + " that are not the generator's");
            // The run the desktop stopped is whole, and there is no run after it.
            const vesk::testing::WudSetChannel *last = vesk::maindriver::channel_of(up.set, g.id, interrupted_ + 1);
            if (last == nullptr || last->points == 0)
                ok = failed(std::string("the run the device started again holds nothing of generator ") + g.id);
            else if (const size_t p = vesk::maindriver::generator_prefix(g, vesk::testing::wud_values(*last));
                     p != last->points)
                ok = failed("the run the device started again has " + std::to_string(p) + " of its " +
                            std::to_string(last->points) + " values of generator " + g.id + " the generator's");
            if (vesk::maindriver::channel_of(up.set, g.id, interrupted_ + 2) != nullptr)
                ok = failed(std::string("the data set holds a run after the one started again of generator ") + g.id);
        }
        if (storage_ == Storage::Remote) {
            // The whole data set is on the card: the upload is what the desktop makes of it.
            std::string consolidated;
            // With data modes on the card the consolidation finds the abnormal run too.
            int32_t result = -1;
            if (!rig_.copyCard("card") || (consolidated = rig_.consolidate("card", &result)).empty()) {
                ok = failed("the card's component files do not consolidate: " + rig_.why());
            } else {
                if (result != (card ? 0 : 1))
                    ok = failed("TAPI_Test_WUCConsolidate gave " + std::to_string(result) + ", not " +
                                (card ? "0" : "1"));
                if (up.bytes != consolidated)
                    ok = failed("the upload holds " + std::to_string(up.bytes.size()) +
                                " bytes, the consolidation of the card's files " + std::to_string(consolidated.size()));
            }
        }
        // The card's interrupted run is an abnormal one: the device says so at the boot, the
        // desktop tells the person and marks it in the data set; the RAM disk's is not.
        const std::string mark = rig_.keyword("after.wud", "DF_EndRunError_1");
        const std::string told = "1 of the test runs in this test ended abnormally";
        const bool shown = std::any_of(rig_.shown().begin(), rig_.shown().end(),
                                       [&](const std::string &t) { return t.find(told) != std::string::npos; });
        rig_.out() << "  upload result " << up.result << ", DF_EndRunError_1 " << mark << ", abnormal run "
                   << (shown ? "" : "not ") << "told\n";
        if (up.result != (card ? 0 : 1))
            ok = failed("TAPI_Test_GetDataFile gave " + std::to_string(up.result) + ", not " + (card ? "0" : "1"));
        if (mark != (card ? std::to_string(interrupted_) + " : Err_PCM_FilesOnDisk" : "(none)"))
            ok = failed("DF_EndRunError_1 is \"" + mark + "\"");
        if (const std::string second = rig_.keyword("after.wud", "DF_EndRunError_2"); second != "(none)")
            ok = failed("DF_EndRunError_2 is \"" + second + "\"");
        if (card && log.find("ERR_PCMDataLosses") == std::string::npos)
            ok = failed("the boot after the power failure did not log ERR_PCMDataLosses");
        if (shown != card)
            ok = failed(std::string("the desktop ") + (card ? "did not tell" : "told") + " of an abnormal run");
        if (setup_ != Setup::MainJob && !checkModes(up.set))
            ok = false;
        return ok;
    }

    // The device tree, the logs and the rig's story go to the keep folder.
    void keep()
    {
        if (keep_.empty())
            return;
        std::error_code ec;
        fs::create_directories(keep_, ec);
        // Folders, files and links; the device's sockets and pipes are no evidence and
        // cannot be copied.
        const auto copy = [&](const fs::path &from, const fs::path &to) {
            std::error_code e;
            const auto one = [&](const fs::path &f, const fs::path &t) {
                const fs::file_status st = fs::symlink_status(f, e);
                if (fs::is_directory(st))
                    fs::create_directories(t, e);
                else if (fs::is_regular_file(st) || fs::is_symlink(st))
                    fs::copy(f, t, fs::copy_options::copy_symlinks, e);
                if (e)
                    std::cout << "cannot keep " << f.string() << ": " << e.message() << std::endl;
                e.clear();
            };
            fs::create_directories(to.parent_path(), e);
            one(from, to);
            if (fs::is_directory(fs::symlink_status(from, e)))
                for (auto it = fs::recursive_directory_iterator(from, e); !e && it != fs::end(it); it.increment(e))
                    one(it->path(), to / fs::relative(it->path(), from, e));
        };
        // The tree with the server's log of the last boot and simrack's logs beside it.
        copy(rig_.root().scratch(), fs::path(keep_) / "device");
        // What the desktop fetched, without the installation the rig copied in.
        if (!rig_.work().empty())
            for (const auto &e : fs::directory_iterator(rig_.work(), ec))
                if (e.path().filename() != "install")
                    copy(e.path(), fs::path(keep_) / "work" / e.path().filename());
        const std::vector<std::string> &images = rig_.ramdiskAtDown();
        for (size_t k = 0; k < images.size(); ++k)
            std::ofstream(fs::path(keep_) / ("ramdisk-at-down-" + std::to_string(k + 1)), std::ios::binary)
                << images[k];
        std::ofstream(fs::path(keep_) / "report.txt") << "reason: " << reason_ << "\n" << rig_.report();
        std::cout << "kept in " << keep_ << std::endl;
    }

    Storage storage_;
    Setup setup_;
    unsigned long seed_;
    std::string keep_;
    PowerFailRig rig_;
    // The run the power fails in.
    int interrupted_;
    Figures f_;
    std::string reason_;
};

int usage()
{
    std::cerr << "usage: vesk_powerfail_stress --storage ram|card|remote --seed N "
                 "[--setup main|everymode|card-beside-ram] [--min-ms A] [--max-ms B] [--keep DIR] [--verbose]\n";
    return 2;
}

bool number(const char *text, unsigned long *out)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long v = strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-')
        return false;
    *out = v;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    std::string storage, keep, setup = "main";
    unsigned long seed = 0, min_ms = 150, max_ms = 3000;
    bool seeded = false;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--verbose") {
            verbose = true;
            continue;
        }
        if (i + 1 >= argc)
            return usage();
        const char *value = argv[++i];
        if (arg == "--storage")
            storage = value;
        else if (arg == "--keep")
            keep = value;
        else if (arg == "--setup")
            setup = value;
        else if (arg == "--seed" && number(value, &seed))
            seeded = true;
        else if (!(arg == "--min-ms" && number(value, &min_ms)) && !(arg == "--max-ms" && number(value, &max_ms)))
            return usage();
    }
    const Storage *chosen = nullptr;
    for (const Storage &s : kStorages)
        if (storage == storage_arg(s))
            chosen = &s;
    const Setup *chosenSetup = nullptr;
    for (const auto &s : kSetups)
        if (setup == s.arg)
            chosenSetup = &s.setup;
    if (chosen == nullptr || chosenSetup == nullptr || !seeded || min_ms > max_ms)
        return usage();
    // Its time history is in the RAM disk whatever the storage: there is no card form.
    if (*chosenSetup == Setup::EveryModeCardBesideRam && *chosen == Storage::PcCard) {
        std::cerr << "vesk_powerfail_stress: the setup card-beside-ram runs with ram or remote storage\n";
        return usage();
    }
    std::mt19937_64 random(seed);
    const long kill_ms = static_cast<long>(std::uniform_int_distribution<unsigned long>(min_ms, max_ms)(random));
    std::cout << "power failure " << kill_ms << " ms into a run stored " << storage_text(*chosen) << " (seed " << seed
              << ")" << std::endl;
    bool ok = false;
    {
        Iteration it(*chosen, *chosenSetup, seed, keep);
        ok = it.run(kill_ms);
        it.finish(ok, verbose);
    }
    return ok ? 0 : 1;
}
