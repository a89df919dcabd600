// A device whose power can fail, driven the way the desktop drives it: a device tree of its
// own, simrack playing the main job's rack, the real "veskserver -qem" with its timer
// running, and the desktop libraries in a headless host, run only through their host
// functions with the main job's setup (two generators into a time history on the PC card or
// in the RAM disk). The server can be killed (or end by itself at an armed crash point) and
// started again on the same tree, so that a test or a stress program can check what the
// device makes of the interruption and what the desktop then uploads.
//
// Free of any test framework: each step returns whether it went as asked, and why() says
// what went wrong; report() gives the story of the whole session (the steps, what the
// desktop showed and the server's logs of every boot) for the failure message.
//
//   vesk::maindriver::PowerFailRig rig(vesk::maindriver::Storage::RamDisk);
//   if (!rig.start() || !rig.initialise() || !rig.runStart() || !rig.powerFail() ||
//       !rig.boot() || !rig.stopRun())
//       fail(rig.why(), rig.report());
//   const auto up = rig.upload("after.wud");
//
// The host functions work in the process's current directory: the rig enters its own
// scratch directory for its life, and one process holds one rig at a time.
#pragma once

#include <stdint.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "maindriver.h"
#include "vesk/testing/wud_set.h"
#include "vesk/testing/wud_trimmed.h"

struct TGenKIVRunState;

namespace qemhost {
class Host;
}

namespace vesk::testing {
class DeviceRoot;
class RackProcess;
class ServerProcess;
} // namespace vesk::testing

namespace vesk::maindriver {

// Where the setup's time history stores its data. Remote: in the RAM disk, with the
// desktop's preference "Use PC Card memory for Remote RAM Disk storage" on, so that each
// run start moves what the card copy holds already out of the RAM disk.
enum class Storage { PcCard, RamDisk, Remote };
const char *storage_name(Storage s);

// The setup the rig's test runs: the main job's (two generators into a time history), or
// testing/mainjob/everymode.qem, the same generators into every data mode that stores
// (see kDataModes); EveryModeCardBesideRam is that file with its time history in the RAM
// disk and every other data mode keeping its own storage on the PC card, so that the data
// set in the RAM disk holds card areas beside the time history's (with Storage::Remote,
// the layout a trim cuts through).
enum class Setup { MainJob, EveryDataMode, EveryModeCardBesideRam };
const char *setup_name(Setup s);

// The setup with its data modes storing there: the file as it is for the PC card, with PC
// card storage turned off for the RAM disk (and for remote storage, which is a preference
// of the desktop, not of the setup). EveryModeCardBesideRam turns it off for the time
// history alone and is the same for the RAM disk and remote storage; it has no form for
// the PC card (empty), where its time history would not be beside anything.
std::string setup_text(Storage s, Setup setup = Setup::MainJob);

// The whole data set of a RAM-disk data-set file whose image was trimmed (remote storage).
using vesk::testing::untrimmed_data_set;

// How many of the values, from the first, are the generator's from its start (within one
// count of the setup's 16-bit range).
size_t generator_prefix(const Generator &g, const std::vector<double> &v);

// The channel of a data item's input in one run ("<item>@<input>.RN_<run>", '#' before it
// when suspect); null when the data set has none.
const vesk::testing::WudSetChannel *channel_of(const vesk::testing::WudSet &set, const char *item, const char *input,
                                               int run);
// The channel of a generator in the time history "TH1" of one run.
inline const vesk::testing::WudSetChannel *channel_of(const vesk::testing::WudSet &set, const char *id, int run)
{
    return channel_of(set, "TH1", id, run);
}

// Bytes of run data (all component files but the RAM image's copy, wud00000.wuc) in a
// card directory.
uintmax_t card_data_bytes(const std::string &dir);

class PowerFailRig {
public:
    using Env = std::map<std::string, std::string>;
    using RunCondition = std::function<bool(const TGenKIVRunState &)>;

    explicit PowerFailRig(Storage storage = Storage::PcCard, Setup setup = Setup::MainJob);
    ~PowerFailRig();
    PowerFailRig(const PowerFailRig &) = delete;
    PowerFailRig &operator=(const PowerFailRig &) = delete;

    // The device tree with a card and a 4 MiB RAM disk, simrack, the first boot (with env
    // added to the server's environment), the desktop libraries loaded and the setup read.
    bool start(const Env &env = {});

    // The server starts on the tree (again, after it ended) with env added to its
    // environment, and takes connections on the link port.
    bool boot(const Env &env = {});
    // The power fails now: the server is killed outright (SIGKILL) and has ended; then
    // down() has run. False when it had ended already or did not end.
    bool powerFail();
    // The device is switched off between runs (its battery keeps the RAM disk): the server
    // ends (SIGTERM) and has ended; then down() has run. False when it was not running.
    bool switchOff();
    // Waits for the server to end by itself (as at a crash point): its exit status (128 +
    // signal for a signal), -1 when it still runs after the limit. When it ended, down() has
    // run.
    int waitDown(std::chrono::milliseconds limit = std::chrono::seconds(120));
    // simrack ends and starts again, its hardware database written anew (with the server
    // down, as when the whole device loses its power).
    bool restartRack();

    // Status polls until the device, not changing run states, is in a state the condition
    // takes (and *reached holds its status); false after `polls` polls with the time going on.
    bool until(const char *what, const RunCondition &cond, int polls = 1500);
    // The device's run state of the last poll that gave one.
    const TGenKIVRunState &state() const;
    uint32_t errorFlags() const { return errorFlags_; }

    // TAPI_Test_Initialize in batch mode, until the test is initialised. A first test asks
    // nothing; a later one that stores on the card asks before it purges the ended test's
    // files there, and the caller scripts the answer.
    bool initialise();
    // TAPI_Test_RunStart, until the run has started.
    bool runStart(const char *description = "power failure");
    // Until the run has started and then the storage holds `more` bytes of run data than it
    // did then and at the last time the server went down (the card's component files, or
    // the data set in the RAM disk).
    bool storing(uintmax_t more = 16384);
    // Bytes the storage holds now (see storing); for remote storage the whole data set,
    // trimmed bytes and all.
    uintmax_t storedBytes() const;
    // Until the RAM disk's data set holds values of both generators in the time history of
    // that run.
    bool storesValues(int run);
    // TAPI_Test_RunStop answered Yes, until the run has stopped and its post-run work is done.
    bool stopRun();
    // TAPI_Test_RunStop answered Yes while the power fails: `after` into the call the server
    // is killed (SIGKILL); without it, the server ends by itself at an armed crash point of
    // the stop. True once the server has ended so (then down() has run), whatever the stop
    // gave; false when it went on running or ended otherwise.
    bool stopRunFailing(std::optional<std::chrono::milliseconds> after = std::nullopt);
    // A run from its start until it stored values (and `more` bytes of run data beyond them
    // when asked), then the desktop stops it.
    bool shortRun(int run, uintmax_t more = 0);
    // TAPI_Test_End answered Yes, until the test has ended.
    bool endTest();
    // TAPI_SetKIV_Reset answered Yes (the device shuts down: waitDown() follows).
    bool panelReset();
    // A host function called with a Yes scripted for its question.
    int32_t answered(int32_t (*call)());

    // The data set uploaded by TAPI_Test_GetDataFile into the scratch directory: 1 for a
    // clean upload, 0 for one with an abnormal run (the file is still written).
    struct Upload {
        int32_t result = -1;
        std::string path, bytes;
        vesk::testing::WudSet set;
    };
    Upload upload(const char *name);
    // The upload of some runs only, as the windowed program's choice of runs asks for it:
    // the device extracts the runs at these places of its run list (from 0) with the data
    // set's head into an image of its own. The file is named after `name` with the runs
    // ("<name>_run_2"); *offered gets the numbers of the runs the device listed.
    Upload uploadRuns(const char *name, const std::vector<uint32_t> &places, std::vector<uint16_t> *offered = nullptr);
    // A global keyword of an uploaded data set as the desktop's reader gives it; "(none)"
    // when it has none, "(no data set)" when the file does not open.
    std::string keyword(const char *set, const char *name) const;
    // TAPI_Test_WUCConsolidate of the card's component file 0 copied to `from` (a folder in
    // the scratch directory) into a new data set; its bytes, empty on failure. Without
    // `result` only a clean consolidation counts; with it, one with an abnormal run or a
    // suspect component file too (its data set is still written, as an upload's is), and
    // *result gets the call's result.
    std::string consolidate(const std::string &from, int32_t *result = nullptr);

    // The card's component files copied into a folder of the scratch directory.
    bool copyCard(const char *folder) const;
    uintmax_t cardDataBytes() const;
    // Bytes of run data on the card each time the server went down, from 0 before the first.
    const std::vector<uintmax_t> &cardAtDown() const { return cardAtDown_; }
    // storedBytes() each time the server went down, from 0 before the first.
    const std::vector<uintmax_t> &storedAtDown() const { return storedAtDown_; }
    // The RAM disk image each time the server went down.
    const std::vector<std::string> &ramdiskAtDown() const { return ramdiskAtDown_; }
    // The data set in the RAM disk as a whole (untrimmed_data_set with the card's
    // component file 0 for remote storage) now, and each time the server went down.
    std::string ramDataSet() const;
    const std::vector<std::string> &dataSetAtDown() const { return dataSetAtDown_; }
    // Times the device trimmed its RAM image so far ("Remote RAM Disk storage = <n> bytes"
    // in the logs of every boot).
    int trims() const;

    Storage storage() const { return storage_; }
    Setup setup() const { return setup_; }
    vesk::testing::DeviceRoot &root() { return *root_; }
    vesk::testing::ServerProcess &server() { return *server_; }
    qemhost::Host &host() { return *host_; }
    const std::string &work() const { return work_; }
    // What the desktop showed since the last boot (texts of its notices).
    const std::vector<std::string> &shown() const { return shown_; }

    // The reason the last step that failed gave.
    const std::string &why() const { return why_; }
    // The running server's log; every boot's log, the running one last.
    std::string serverLog() const;
    std::string allLogs() const;
    // The steps so far, what the desktop showed, and the logs of every boot.
    std::string report() const;
    // A line for the report.
    std::ostream &out() { return out_; }

    // Lets the device's time go on between two looks at it.
    static void step();

private:
    bool fail(const std::string &why);
    bool status();
    bool loadDesktop();
    // The server has ended: its log kept, the card's bytes and the RAM disk noted.
    void down();
    // The card's component files and their sizes, for the report.
    std::string cardListing() const;

    Storage storage_;
    Setup setup_;
    std::unique_ptr<vesk::testing::DeviceRoot> root_;
    std::unique_ptr<vesk::testing::RackProcess> rack_;
    std::unique_ptr<vesk::testing::ServerProcess> server_;
    std::unique_ptr<qemhost::Host> host_;
    std::unique_ptr<TGenKIVRunState> state_;
    uint32_t errorFlags_ = 0;
    std::string work_, oldCwd_, why_, logs_;
    bool loaded_ = false, instance_ = false;
    int boots_ = 0;
    bool logKept_ = false; // the server's log is in logs_
    std::ostringstream out_;
    std::vector<std::string> shown_;
    std::vector<uintmax_t> cardAtDown_{0};
    std::vector<std::string> ramdiskAtDown_;
    std::vector<std::string> dataSetAtDown_;
    // storedBytes() each time the server went down, from 0 before the first.
    std::vector<uintmax_t> storedAtDown_{0};
};

} // namespace vesk::maindriver
