// A device whose power can fail, driven through the desktop's host functions (see
// powerfail_rig.h).
#include "powerfail_rig.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "everymode.h"
#include "kivmstack.h"
#include "msgtable.h"
#include "qemhost.h"
#include "qemmsmain.h"
#include "qemwud.h"
#include "vesk/testing/ramdisk_image.h"
#include "vesk/testing/server.h"

namespace fs = std::filesystem;

namespace vesk::maindriver {

namespace {

// The desktop's document with a person's choice of runs in place of the whole data set.
class RunChoosingMain : public QemMain {
public:
    // Installs this document as PQemMain and keeps the one it replaces, so calls made through
    // PQemMain reach ChooseUploadRuns while it lives.
    explicit RunChoosingMain(const std::vector<uint32_t> &places) : places_(places), previous_(PQemMain)
    {
        PQemMain = this;
    }
    // Puts back the saved pointer, so documents of this kind must end in the reverse order they
    // were made.
    ~RunChoosingMain() override { PQemMain = previous_; }
    // A copy would keep the same saved pointer and put it back a second time when it ends.
    RunChoosingMain(const RunChoosingMain &) = delete;
    RunChoosingMain &operator=(const RunChoosingMain &) = delete;
    // The run numbers the last ChooseUploadRuns call was offered, in the list's order.
    std::vector<uint16_t> offered;

protected:
    // Records the offered run numbers and chooses the places given, which are positions in the
    // list rather than run numbers. A place past the list's end is skipped: with places {0, 5} and
    // a list of 3 runs only position 0 is chosen and count is 1. Returning 1 accepts the choice.
    int32_t ChooseUploadRuns(void *, const TWudRunList &list, TWudUploadChoice *c) override
    {
        offered.assign(list.numbers, list.numbers + list.count);
        c->allRuns = 0;
        c->withHead = 1;
        c->underscores = 1;
        c->count = 0;
        for (const uint32_t at : places_)
            if (at < list.count)
                c->runs[c->count++] = at;
        return 1;
    }

private:
    std::vector<uint32_t> places_;
    QemMain *previous_;
};

// The files of a folder with the time each was last written.
std::map<fs::path, fs::file_time_type> filesIn(const std::string &dir)
{
    // The error_code overloads leave a folder that cannot be listed as an empty or partial map
    // instead of throwing.
    std::map<fs::path, fs::file_time_type> files;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec))
        files[e.path()] = e.last_write_time(ec);
    return files;
}

} // namespace

// "?" for a value outside the three enumerators.
const char *storage_name(Storage s)
{
    switch (s) {
    case Storage::PcCard:
        return "PcCard";
    case Storage::RamDisk:
        return "RamDisk";
    case Storage::Remote:
        return "Remote";
    }
    return "?";
}

const char *setup_name(Setup s)
{
    switch (s) {
    case Setup::MainJob:
        return "MainJob";
    case Setup::EveryDataMode:
        return "EveryDataMode";
    case Setup::EveryModeCardBesideRam:
        return "EveryModeCardBesideRam";
    }
    return "?";
}

// The main job's or the every-mode setup, rewritten for the storage. A PC card keeps the text as
// it is, except the card-beside-RAM setup, which gives an empty text. Otherwise each
// "PCMStorage=1" that toRam accepts becomes "PCMStorage=0". The replacement has the same length,
// so the search positions stay valid.
std::string setup_text(Storage s, Setup setup)
{
    std::string text = read_file(setup == Setup::MainJob ? MAINJOB_SETUP : EVERYMODE_SETUP);
    if (s == Storage::PcCard)
        return setup == Setup::EveryModeCardBesideRam ? std::string() : text;
    // The card stays in the device (and in the setup's MPB item); only the data modes
    // named keep their data in the RAM disk: all of them, or the time history alone.
    const std::string timeHistory = std::string("\nID=") + kDataModes.front().item + "\n";
    // Only for the card-beside-RAM setup: the nearest "\n[" before the match starts its section.
    // The match is turned when the time history's "\nID=" line lies between that section's header
    // and the match. An ID line after PCMStorage in the same section is not seen.
    const auto toRam = [&](size_t at) {
        if (setup != Setup::EveryModeCardBesideRam)
            return true;
        const size_t section = text.rfind("\n[", at);
        return section != std::string::npos && text.substr(section, at - section).find(timeHistory) != std::string::npos;
    };
    const std::string on = "PCMStorage=1";
    int turned = 0;
    // Searching on from just past each match turns every occurrence, not only the first.
    for (size_t at = text.find(on); at != std::string::npos; at = text.find(on, at + on.size()))
        if (toRam(at)) {
            text.replace(at, on.size(), "PCMStorage=0");
            ++turned;
        }
    // Empty when nothing was turned; loadDesktop fails on an empty text.
    return turned > 0 ? text : std::string();
}

// Counts the leading values that match the generator within one count. If values 0 to 2 match and
// value 3 is off by two counts, it gives 3. It gives v.size() when all match, and 0 on an empty
// vector.
size_t generator_prefix(const Generator &g, const std::vector<double> &v)
{
    const std::vector<float> seq = g.sequence(v.size());
    size_t k = 0;
    while (k < v.size() && std::fabs(v[k] - seq[k]) <= kOneCount)
        ++k;
    return k;
}

const vesk::testing::WudSetChannel *channel_of(const vesk::testing::WudSet &set, const char *item, const char *input,
                                               int run)
{
    const std::string want = std::string(item) + "@" + input + ".";
    for (const auto &c : set.channels) {
        std::string name = c.name;
        if (!name.empty() && name[0] == '#')
            name.erase(0, 1);
        if (c.run == run && name.rfind(want, 0) == 0)
            return &c;
    }
    return nullptr;
}

// Bytes in the folder's component files, leaving out wud00000.wuc. A folder that cannot be listed
// counts 0.
uintmax_t card_data_bytes(const std::string &dir)
{
    uintmax_t n = 0;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file() && is_component_file(name) && name != "wud00000.wuc")
            n += e.file_size(ec);
    }
    return n;
}

// Only builds the parts; nothing runs until start.
PowerFailRig::PowerFailRig(Storage storage, Setup setup)
    : storage_(storage), setup_(setup), root_(std::make_unique<vesk::testing::DeviceRoot>()),
      host_(std::make_unique<qemhost::Host>()), state_(std::make_unique<TGenKIVRunState>())
{
}

// The instance goes before the libraries are unloaded. The working directory is restored before
// the scratch directory is removed. The server stops before the rack is released.
PowerFailRig::~PowerFailRig()
{
    if (instance_)
        TAPI_Instance_Destroy();
    if (loaded_)
        host_->unload();
    if (!oldCwd_.empty() && chdir(oldCwd_.c_str()) != 0)
        oldCwd_.clear();
    if (server_ && server_->running())
        server_->stop();
    server_.reset();
    rack_.reset();
    std::error_code ec;
    if (!work_.empty())
        fs::remove_all(work_, ec);
}

// Keeps the reason and returns false, so a step can end with "return fail(...)" or "ok ||
// fail(...)".
bool PowerFailRig::fail(const std::string &why)
{
    why_ = why;
    out_ << "  FAILED: " << why << "\n";
    return false;
}

// Writes the device tree: boot files with an empty hardware database and 4u << 20 = 4194304 bytes,
// the ident, the two /hd folders and a mount table. It then starts the rack, boots the server and
// loads the desktop, in that order. Any failure stops the sequence with its reason.
bool PowerFailRig::start(const Env &env)
{
    vesk::testing::DeviceRoot &r = *root_;
    if (!vesk::testing::write_boot_files(r, vesk::testing::kEmptyHardwareDatabase, 4u << 20) ||
        !r.write("/var/state/hd_ident", "  function: 4\n") || !r.write("/hd/Vesk/.keep", "") ||
        !r.write("/hd/yub/.keep", "") || !r.write("/proc/mounts", "/dev/hda1 /hd vfat rw 0 0\n"))
        return fail("the device tree cannot be written in " + r.root());
    rack_ = std::make_unique<vesk::testing::RackProcess>(r);
    if (!rack_->start())
        return fail("simrack does not start");
    return boot(env) && loadDesktop();
}

// Everything the desktop needs, in order: a scratch directory holding the installation and the
// setup, that directory as the working directory, the libraries with their hooks, one instance,
// the link preferences and the loaded setup.
bool PowerFailRig::loadDesktop()
{
    char tmpl[] = "/tmp/powerfail.XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return fail(std::string("no scratch directory: ") + strerror(errno));
    work_ = tmpl;
    const std::string install = work_ + "/install";
    std::string why;
    if (!make_installation(install, &why))
        return fail(why);
    const std::string setup =
        work_ + (setup_ == Setup::MainJob ? "/generators.qem" : "/everymode.qem");
    const std::string text = setup_text(storage_, setup_);
    // The stream is not checked; reading the file back catches a short or failed write.
    std::ofstream(setup, std::ios::binary) << text;
    if (text.empty() || read_file(setup) != text)
        return fail("the setup for storage " + std::string(storage_name(storage_)) + " cannot be written");
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return fail("no current directory");
    // The library keeps its user ini file and writes its data sets in the working directory.
    if (chdir(work_.c_str()) != 0)
        return fail("cannot enter " + work_);
    // Saved only once the directory has changed, so the destructor restores it only then.
    oldCwd_ = cwd;
    if (!host_->load(built_libraries(), &why))
        return fail("the desktop libraries do not load: " + why);
    loaded_ = true;
    host_->loadAllMessages();
    host_->installRecordingHooks();
    host_->setStrict(true);
    // Every notice is reported and its text kept in shown_, which each boot clears.
    host_->onNotice([this](const qemhost::Notice &n) {
        out_ << "  desktop " << (n.shown ? "box" : "not shown") << ": " << n.caption << ": " << n.text << "\n";
        shown_.push_back(n.text);
    });
    host_->disableSave(1);
    host_->lockNetwork("127.0.0.1");
    TAPI_Set_InstallDir(install.c_str());
    if (TAPI_Instance_Create() == nullptr)
        return fail("TAPI_Instance_Create gave no instance");
    instance_ = true;
    // The call and the setup load count as done only when they give 1.
    if (TAPI_Setup_CommPrefs("127.0.0.1", 5.0f, 61440) != 1)
        return fail("TAPI_Setup_CommPrefs failed");
    if (TAPI_Setup_LoadFromPCFile(setup.c_str()) != 1)
        return fail("TAPI_Setup_LoadFromPCFile failed on " + setup);
    // The preference as its dialog leaves it, read when the test is initialised.
    SharedGlobal.DoRemoteRamDisk = storage_ == Storage::Remote ? 1 : 0;
    return true;
}

// Boots one server: starts it with the caller's variables and VESK_SIM_TIMER, then waits up to 120
// s for its log line and for it to listen. It then tries the link port up to 400 times, one 40 ms
// step apart (about 16 s). The test connection is closed at once; it only shows the port accepts.
bool PowerFailRig::boot(const Env &env)
{
    Env all = {{"VESK_SIM_TIMER", "running"}};
    all.insert(env.begin(), env.end());
    shown_.clear();
    // Numbers the boots in the output and in the collected logs.
    ++boots_;
    out_ << "  boot " << boots_;
    for (const auto &[k, v] : env)
        out_ << " " << k << "=" << v;
    out_ << "\n";
    server_ = std::make_unique<vesk::testing::ServerProcess>(*root_);
    // This boot's log is not yet in logs_, so allLogs appends it.
    logKept_ = false;
    if (!server_->start({"-no-fork", "-qem", "-db", "/Vesk/hw.db"}, all))
        return fail("the server does not start");
    if (!server_->wait_log("veskserver running", std::chrono::seconds(120)))
        return fail("the server did not come up");
    if (!server_->wait_listening())
        return fail("the server does not listen");
    int fd = -1;
    for (int i = 0; i < 400 && (fd = vesk::testing::connect_tcp(KIV_LINK_PORT)) < 0; ++i)
        step();
    if (fd < 0)
        return fail("the link port takes no connection");
    close(fd);
    return true;
}

// Keeps this boot's log, then snapshots, one per down: card bytes, the RAM disk image, its data
// set and the stored bytes. storing compares against the last of these, so it is for use after a
// down.
void PowerFailRig::down()
{
    logs_ += "---- boot " + std::to_string(boots_) + " ----\n" + server_->log();
    logKept_ = true;
    cardAtDown_.push_back(cardDataBytes());
    ramdiskAtDown_.push_back(root_->read("/dev/ramdisk"));
    dataSetAtDown_.push_back(ramDataSet());
    storedAtDown_.push_back(storedBytes());
    out_ << "  the server is down; the card's component files held " << cardAtDown_.back()
         << " bytes of run data, the RAM disk's last file "
         << vesk::testing::ramdisk_last_file(ramdiskAtDown_.back()).size() << " bytes; component files:"
         << cardListing() << "\n";
}

// Cuts the power by SIGKILL. The wait must then give 128 + 9 = 137, the code for a kill.
bool PowerFailRig::powerFail()
{
    if (!server_ || kill(server_->pid(), SIGKILL) != 0)
        return fail("the server is not there to kill");
    const int status = server_->wait_exit();
    if (status != 128 + SIGKILL)
        return fail("the killed server ended with status " + std::to_string(status));
    down();
    return true;
}

// An orderly stop; -1 from stop means the server did not end.
bool PowerFailRig::switchOff()
{
    if (!server_ || !server_->running())
        return fail("the server is not there to switch off");
    const int status = server_->stop();
    out_ << "  switched off: the server ended with status " << status << "\n";
    if (status == -1)
        return fail("the server did not end when switched off");
    down();
    return true;
}

// -1 when there is no server or it has not ended within the limit. Only an ended server is
// recorded as down.
int PowerFailRig::waitDown(std::chrono::milliseconds limit)
{
    const int status = server_ ? server_->wait_exit(limit) : -1;
    out_ << "  the server ended with status " << status << "\n";
    if (status != -1)
        down();
    return status;
}

// The new rack starts without the hardware database the previous boot left.
bool PowerFailRig::restartRack()
{
    rack_.reset();
    std::error_code ec;
    fs::remove(root_->path("/Vesk/hw.db"), ec);
    rack_ = std::make_unique<vesk::testing::RackProcess>(*root_);
    return rack_->start() || fail("simrack does not start again");
}

// 40,000,000 ns = 40 ms between polls; the step counts of the waits below are multiples of it.
void PowerFailRig::step()
{
    struct timespec t = {0, 40000000};
    nanosleep(&t, nullptr);
}

// On a failed query the kept state and error flags stay as they were, and the poll returns false.
bool PowerFailRig::status()
{
    TSpeKIVTestStatus s{};
    TGenKIVRunState request{};
    long size = -1;
    host_->clearRecords();
    if (TAPI_GetKIV_TestStatus(&s, &request, &size) == 0)
        return false;
    *state_ = s.RunState;
    errorFlags_ = s.ErrorFlags;
    return true;
}

const TGenKIVRunState &PowerFailRig::state() const { return *state_; }

// A poll counts only when the query succeeds, no run state change is pending and the condition
// holds. Each other poll waits one step. The error flags are shown in hex, then decimal output is
// restored.
bool PowerFailRig::until(const char *what, const RunCondition &cond, int polls)
{
    for (int i = 0; i < polls; ++i) {
        if (status() && !state_->RunStateChange && cond(*state_)) {
            out_ << "  reached: " << what << " (error flags 0x" << std::hex << errorFlags_ << std::dec << ")\n";
            return true;
        }
        step();
    }
    return fail(std::string("the device did not reach: ") + what);
}

// Any question the call asks is answered yes. The script is then emptied, so later calls get no
// scripted answer.
int32_t PowerFailRig::answered(int32_t (*call)())
{
    host_->scriptAnswers({QEM_ANSWER_YES});
    const int32_t r = call();
    host_->scriptAnswers({});
    return r;
}

// The batch path is set, truncated to QEM_PATH_LEN, only for this call and emptied right after.
bool PowerFailRig::initialise()
{
    snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "powerfail.bat");
    const int32_t r = TAPI_Test_Initialize();
    SharedGlobal.Paths[QEM_PATH_BATCH][0] = '\0';
    if (r != 1)
        return fail("TAPI_Test_Initialize gave " + std::to_string(r));
    return until("test initialised", [](const TGenKIVRunState &s) { return s.TestInitialized != 0; });
}

bool PowerFailRig::runStart(const char *description)
{
    if (const int32_t r = TAPI_Test_RunStart(description); r != 1)
        return fail("TAPI_Test_RunStart gave " + std::to_string(r));
    return until("run started", [](const TGenKIVRunState &s) { return s.RunStarted != 0; });
}

// Waits until the run has started. Then the stored bytes must pass the larger of the last down's
// and the present count by more, within 1500 steps (60 s). With 10000 at the last down, 8000 now
// and more 4096, it waits for 14096.
bool PowerFailRig::storing(uintmax_t more)
{
    if (!until("run started", [](const TGenKIVRunState &s) { return s.RunStarted != 0; }))
        return false;
    const uintmax_t enough = std::max(storedAtDown_.back(), storedBytes()) + more;
    for (int i = 0; i < 1500 && storedBytes() < enough; ++i)
        step();
    if (const uintmax_t held = storedBytes(); held < enough)
        return fail(std::string("the ") + (storage_ == Storage::PcCard ? "card" : "RAM disk's data set") + " holds " +
                    std::to_string(held) + " bytes of run data, not " + std::to_string(enough));
    return true;
}

// Reads the RAM disk's data set anew each step, for up to 500 steps (20 s). It needs a channel
// with points in this run for each generator.
bool PowerFailRig::storesValues(int run)
{
    for (int i = 0; i < 500; ++i) {
        const vesk::testing::WudSet set = vesk::testing::read_wud_set(ramDataSet());
        bool all = true;
        for (const auto &g : kGenerators) {
            const vesk::testing::WudSetChannel *ch = channel_of(set, g.id, run);
            all = all && ch != nullptr && ch->points > 0;
        }
        if (all)
            return true;
        step();
    }
    return fail("run " + std::to_string(run) + " stored no values");
}

// more 0 skips waiting for stored bytes.
bool PowerFailRig::shortRun(int run, uintmax_t more)
{
    return runStart() && storesValues(run) && (more == 0 || storing(more)) && stopRun();
}

// Done when the run is stopped and no post-run work is left.
bool PowerFailRig::stopRun()
{
    if (const int32_t r = answered(TAPI_Test_RunStop); r != 1)
        return fail("TAPI_Test_RunStop gave " + std::to_string(r));
    return until("run stopped, post-run work done",
                 [](const TGenKIVRunState &s) { return !s.RunStarted && !s.PostRunTasks; });
}

// With after, a thread kills the server that long into the stop while TAPI_Test_RunStop is waited
// on. Without it, the stop itself must bring the server down. Either way the server must end
// killed (137) within 60 s.
bool PowerFailRig::stopRunFailing(std::optional<std::chrono::milliseconds> after)
{
    if (!server_ || !server_->running())
        return fail("the server is not there to stop");
    const pid_t pid = server_->pid();
    // The server stays a child of this process until it is waited for: its pid is not
    // taken by another process before the kill.
    std::thread killer;
    if (after)
        killer = std::thread([pid, delay = *after] {
            std::this_thread::sleep_for(delay);
            kill(pid, SIGKILL);
        });
    const int32_t r = answered(TAPI_Test_RunStop);
    // Joined before the wait, so the kill has been sent before the status is judged.
    if (killer.joinable())
        killer.join();
    out_ << "  TAPI_Test_RunStop gave " << r;
    if (after)
        out_ << ", the power failed " << after->count() << " ms into it";
    out_ << "\n";
    const int status = waitDown(std::chrono::seconds(60));
    if (status == -1)
        return fail("the server did not end in the stop");
    if (status != 128 + SIGKILL)
        return fail("the server ended in the stop with status " + std::to_string(status));
    return true;
}

// Done when the device no longer reports the test as initialised.
bool PowerFailRig::endTest()
{
    if (const int32_t r = answered(TAPI_Test_End); r != 1)
        return fail("TAPI_Test_End gave " + std::to_string(r));
    return until("test ended", [](const TGenKIVRunState &s) { return !s.TestInitialized; });
}

bool PowerFailRig::panelReset()
{
    const int32_t r = answered(TAPI_SetKIV_Reset);
    return r == 1 || fail("TAPI_SetKIV_Reset gave " + std::to_string(r));
}

// The file is read and parsed whatever the call gave. A missing file gives empty bytes.
PowerFailRig::Upload PowerFailRig::upload(const char *name)
{
    Upload u;
    u.path = (fs::path(work_) / name).string();
    host_->clearRecords();
    u.result = TAPI_Test_GetDataFile(u.path.c_str());
    u.bytes = read_file(u.path);
    u.set = vesk::testing::read_wud_set(u.bytes);
    out_ << "  uploaded " << name << " (result " << u.result << ", " << u.bytes.size() << " bytes):\n"
         << describe_data_set(u.set);
    return u;
}

// Uploads the runs at the given places through a document that replaces PQemMain only for this
// call. offered is copied before the document ends.
PowerFailRig::Upload PowerFailRig::uploadRuns(const char *name, const std::vector<uint32_t> &places,
                                              std::vector<uint16_t> *offered)
{
    Upload u;
    host_->clearRecords();
    std::vector<uint16_t> runs;
    {
        RunChoosingMain doc(places);
        u.result = doc.DoUpload(nullptr, (fs::path(work_) / name).c_str());
        runs = doc.offered;
    }
    // The upload names the file after the first and the last run chosen.
    std::vector<uint16_t> chosen;
    // Out-of-range places are skipped here as in ChooseUploadRuns, so the name follows the runs
    // chosen. With offered runs {3, 4, 7} and places {0, 2} the file is name_runs_3_7. One run
    // gives name_run_N; none gives the bare name.
    for (const uint32_t at : places)
        if (at < runs.size())
            chosen.push_back(runs[at]);
    u.path = (fs::path(work_) / name).string();
    if (chosen.size() == 1)
        u.path += "_run_" + std::to_string(chosen.front());
    else if (!chosen.empty())
        u.path += "_runs_" + std::to_string(chosen.front()) + "_" + std::to_string(chosen.back());
    if (offered)
        *offered = runs;
    u.bytes = read_file(u.path);
    u.set = vesk::testing::read_wud_set(u.bytes);
    out_ << "  uploaded runs of " << name << " as " << u.path << " (result " << u.result << ", " << u.bytes.size()
         << " bytes):\n"
         << describe_data_set(u.set);
    return u;
}

// "(no data set)" when the file does not open and "(none)" when the keyword is absent. The buffer
// is freed and the file closed either way.
std::string PowerFailRig::keyword(const char *set, const char *name) const
{
    FILE *f = WUD_OpenFile((fs::path(work_) / set).c_str(), 1, WUD_KIND_RAM | WUD_KIND_PCM | WUD_KIND_PCM_XLAT,
                           nullptr, nullptr, 0);
    if (!f)
        return "(no data set)";
    uint32_t len = 0;
    uint8_t *data = nullptr;
    int32_t err = 0;
    std::string text = "(none)";
    if (WUD_GlbKeywordData(f, name, &len, &data, &err))
        text = reinterpret_cast<const char *>(data);
    free(data);
    WUD_CloseFile(f);
    return text;
}

// Copies the card's component files into a folder of the working directory. A file already there
// of the same name fails the copy, since copy_file is called without overwrite options.
bool PowerFailRig::copyCard(const char *folder) const
{
    const fs::path card = fs::path(work_) / folder;
    std::error_code ec;
    fs::create_directories(card, ec);
    for (const auto &e : fs::directory_iterator(root_->path("/hd/Vesk"), ec))
        if (e.path().extension() == ".wuc" && !fs::copy_file(e.path(), card / e.path().filename(), ec))
            return false;
    return !ec;
}

// Consolidates from the copied folder's wud00000.wuc. With result given, the result is handed back
// and a failure is left to the caller. Otherwise anything but 1 fails. The data set is found as a
// .wud file new or rewritten since the snapshot before the call.
std::string PowerFailRig::consolidate(const std::string &from, int32_t *result)
{
    const auto before = filesIn(work_);
    host_->clearRecords();
    const int32_t r = TAPI_Test_WUCConsolidate((fs::path(work_) / from / "wud00000.wuc").c_str(),
                                               (fs::path(work_) / "consolidated.wud").c_str());
    out_ << "  consolidated " << from << " (result " << r << ")\n";
    if (result)
        *result = r;
    else if (r != 1) {
        fail("TAPI_Test_WUCConsolidate failed on " + from);
        return {};
    }
    // The data set is named after the setup: written anew by a later consolidation.
    for (const auto &[p, written] : filesIn(work_)) {
        const auto was = before.find(p);
        if ((was == before.end() || was->second != written) && p.extension() == ".wud")
            return read_file(p.string());
    }
    fail("the consolidation wrote no data set");
    return {};
}

uintmax_t PowerFailRig::cardDataBytes() const { return card_data_bytes(root_->path("/hd/Vesk")); }

// Card bytes for a PC card; for a RAM disk, the size of its data set.
uintmax_t PowerFailRig::storedBytes() const
{
    if (storage_ == Storage::PcCard)
        return cardDataBytes();
    return ramDataSet().size();
}

// The RAM disk's last file. For remote storage it is passed through untrimmed_data_set with the
// card's wud00000.wuc.
std::string PowerFailRig::ramDataSet() const
{
    std::string file = vesk::testing::ramdisk_last_file(root_->read("/dev/ramdisk"));
    if (storage_ != Storage::Remote)
        return file;
    return untrimmed_data_set(file, root_->read("/hd/Vesk/wud00000.wuc"));
}

// Counts the log lines that start with the marker and end in " bytes". The length check keeps
// compare within the line.
int PowerFailRig::trims() const
{
    const std::string logs = allLogs(), line = "Remote RAM Disk storage = ";
    int n = 0;
    for (size_t at = logs.find(line); at != std::string::npos; at = logs.find(line, at + 1)) {
        // Only a trim made: not a trim cut short and finished at a boot.
        const size_t end = logs.find('\n', at);
        const std::string l = logs.substr(at, end == std::string::npos ? std::string::npos : end - at);
        n += l.size() > 6 && l.compare(l.size() - 6, 6, " bytes") == 0;
    }
    return n;
}

std::string PowerFailRig::serverLog() const { return server_ ? server_->log() : std::string(); }

// logs_ holds the boots that have gone down. The running boot's log is added only when down has
// not yet kept it, so no log appears twice.
std::string PowerFailRig::allLogs() const
{
    std::string all = logs_;
    if (server_ && !logKept_)
        all += "---- boot " + std::to_string(boots_) + " ----\n" + server_->log();
    return all;
}

// The set lists names in order, each with its size; " none" when there is no component file.
std::string PowerFailRig::cardListing() const
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(root_->path("/hd/Vesk"), ec))
        if (is_component_file(e.path().filename().string()))
            names.insert(e.path().filename().string());
    std::string text;
    for (const std::string &n : names)
        text += " " + n + " " + std::to_string(fs::file_size(root_->path("/hd/Vesk/" + n), ec));
    return text.empty() ? " none" : text;
}

// The output so far, the card's files at this moment and every boot's log.
std::string PowerFailRig::report() const
{
    return out_.str() + "  the card's component files now:" + cardListing() + "\nserver logs:\n" + allLogs() + "\n";
}

} // namespace vesk::maindriver
