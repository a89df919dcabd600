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

#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "kivmstack.h"
#include "maindriver.h"
#include "msgtable.h"
#include "qemhost.h"
#include "qemmsmain.h"
#include "qemwud.h"
#include "vesk/testing/server.h"
#include "vesk/testing/wud_set.h"

namespace {

namespace fs = std::filesystem;
using vesk::maindriver::kGenerators;
using vesk::testing::ServerProcess;
using vesk::testing::WudSet;
using vesk::testing::WudSetChannel;

constexpr size_t kGeneratorCount = sizeof kGenerators / sizeof kGenerators[0];

std::string readFile(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Bytes the run's component files (all but the copy of the RAM image) hold on the card.
uintmax_t cardDataBytes(const fs::path &dir)
{
    uintmax_t n = 0;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file() && name.size() == 12 && name.rfind("wud", 0) == 0 && name.substr(8) == ".wuc" &&
            name != "wud00000.wuc")
            n += e.file_size(ec);
    }
    return n;
}

// How many of the values, from the first, are the generator's from its start, within one
// count of the setup's 16-bit range.
size_t generatorPrefix(const vesk::maindriver::Generator &g, const std::vector<double> &v)
{
    const std::vector<float> seq = g.sequence(v.size());
    size_t k = 0;
    while (k < v.size() && std::fabs(v[k] - seq[k]) <= 20.0 / 65535.0)
        ++k;
    return k;
}

// The channel of a generator in one run: "TH1@a.RN_<run>", with a '#' before it when suspect.
const WudSetChannel *channelOf(const WudSet &set, const char *id, int run)
{
    for (const auto &c : set.channels) {
        std::string name = c.name;
        if (!name.empty() && name[0] == '#')
            name.erase(0, 1);
        if (c.run == run && name.rfind(std::string("TH1@") + id + ".", 0) == 0)
            return &c;
    }
    return nullptr;
}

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
    void SetUp() override
    {
        ASSERT_TRUE(vesk::testing::write_boot_files(root_, vesk::testing::kEmptyHardwareDatabase, 4u << 20));
        ASSERT_TRUE(root_.write("/var/state/hd_ident", "  function: 4\n"));
        ASSERT_TRUE(root_.write("/hd/Vesk/.keep", ""));
        ASSERT_TRUE(root_.write("/hd/yub/.keep", ""));
        ASSERT_TRUE(root_.write("/proc/mounts", "/dev/hda1 /hd vfat rw 0 0\n"));
        rack_ = std::make_unique<vesk::testing::RackProcess>(root_);
        ASSERT_TRUE(rack_->start());
        ASSERT_NO_FATAL_FAILURE(boot());
        char tmpl[] = "/tmp/powerfail.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        work_ = tmpl;
        install_ = work_ + "/install";
        std::string why;
        ASSERT_TRUE(vesk::maindriver::make_installation(install_, &why)) << why;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        oldCwd_ = cwd;
        ASSERT_EQ(chdir(work_.c_str()), 0);
        std::string error;
        ASSERT_TRUE(host_.load(vesk::maindriver::built_libraries(), &error)) << error;
        loaded_ = true;
        host_.loadAllMessages();
        host_.installRecordingHooks();
        host_.setStrict(true);
        host_.onNotice([this](const qemhost::Notice &n) {
            out_ << "  desktop " << (n.shown ? "box" : "not shown") << ": " << n.caption << ": " << n.text << "\n";
            shown_.push_back(n.text);
        });
        host_.disableSave(1);
        host_.lockNetwork("127.0.0.1");
        TAPI_Set_InstallDir(install_.c_str());
        ASSERT_NE(TAPI_Instance_Create(), nullptr);
        instance_ = true;
        ASSERT_EQ(TAPI_Setup_CommPrefs("127.0.0.1", 5.0f, 61440), 1);
        ASSERT_EQ(TAPI_Setup_LoadFromPCFile((std::string(VESK_SOURCE_DIR) + "/testing/mainjob/generators.qem").c_str()),
                  1);
    }
    void TearDown() override
    {
        if (instance_)
            TAPI_Instance_Destroy();
        if (loaded_)
            host_.unload();
        if (!oldCwd_.empty()) {
            EXPECT_EQ(chdir(oldCwd_.c_str()), 0);
        }
        if (server_ && server_->running())
            server_->stop();
        std::error_code ec;
        if (!work_.empty())
            fs::remove_all(work_, ec);
        if (HasFailure())
            std::cerr << out_.str() << "server logs:\n" << logs_ << (server_ ? server_->log() : "") << "\n";
    }

    void boot()
    {
        server_ = std::make_unique<ServerProcess>(root_);
        ASSERT_TRUE(server_->start({"-no-fork", "-qem", "-db", "/Vesk/hw.db"}, {{"VESK_SIM_TIMER", "running"}}));
        ASSERT_TRUE(server_->wait_log("veskserver running", std::chrono::seconds(120))) << server_->log();
        ASSERT_TRUE(server_->wait_listening()) << server_->log();
        int fd = -1;
        for (int i = 0; i < 400 && (fd = vesk::testing::connect_tcp(KIV_LINK_PORT)) < 0; ++i)
            step();
        ASSERT_GE(fd, 0) << server_->log();
        close(fd);
    }

    // The power fails: the server ends at once, without a word (and simrack with it where
    // the case says so); then the device starts again on the same tree.
    void powerFailAndBoot()
    {
        ASSERT_EQ(kill(server_->pid(), SIGKILL), 0);
        EXPECT_EQ(server_->wait_exit(), 128 + SIGKILL);
        afterKill();
    }
    void afterKill()
    {
        shown_.clear();
        logs_ += "---- first boot ----\n" + server_->log();
        cardAtKill_.push_back(cardDataBytes(root_.path("/hd/Vesk")));
        out_ << "  the card's component files held " << cardAtKill_.back() << " bytes of run data\n";
        if (GetParam().rack_restarts) {
            rack_.reset();
            std::error_code ec;
            fs::remove(root_.path("/Vesk/hw.db"), ec);
            rack_ = std::make_unique<vesk::testing::RackProcess>(root_);
            ASSERT_TRUE(rack_->start());
        }
        ASSERT_NO_FATAL_FAILURE(boot());
    }

    // Lets the device's time go on between two looks at it.
    static void step()
    {
        struct timespec t = {0, 40000000};
        nanosleep(&t, nullptr);
    }

    // The device's status as the desktop reads it; false while it changes run states.
    bool status(TSpeKIVTestStatus &s)
    {
        TGenKIVRunState request{};
        long size = -1;
        host_.clearRecords();
        return TAPI_GetKIV_TestStatus(&s, &request, &size) != 0;
    }
    template <class Cond>
    bool until(const char *what, Cond cond, TSpeKIVTestStatus *reached = nullptr, int polls = 1500)
    {
        TSpeKIVTestStatus s{};
        for (int i = 0; i < polls; ++i) {
            if (status(s) && !s.RunState.RunStateChange && cond(s.RunState)) {
                out_ << "  reached: " << what << " (error flags 0x" << std::hex << s.ErrorFlags << std::dec << ")\n";
                if (reached)
                    *reached = s;
                return true;
            }
            step();
        }
        ADD_FAILURE() << "the device did not reach: " << what;
        return false;
    }

    int32_t answered(int32_t (*call)())
    {
        host_.scriptAnswers({QEM_ANSWER_YES});
        const int32_t r = call();
        host_.scriptAnswers({});
        return r;
    }

    void initialise()
    {
        snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "powerfail.bat");
        const int32_t r = TAPI_Test_Initialize();
        SharedGlobal.Paths[QEM_PATH_BATCH][0] = '\0';
        ASSERT_EQ(r, 1);
        ASSERT_TRUE(until("test initialised", [](const TGenKIVRunState &s) { return s.TestInitialized != 0; }));
    }
    // A run until the card holds some of its data.
    void runStoring()
    {
        ASSERT_EQ(TAPI_Test_RunStart("power failure"), 1);
        ASSERT_NO_FATAL_FAILURE(storing());
    }
    // The run goes on until the card holds more of its data.
    void storing()
    {
        ASSERT_TRUE(until("run started", [](const TGenKIVRunState &s) { return s.RunStarted != 0; }));
        const uintmax_t enough = cardAtKill_.back() + 16384;
        for (int i = 0; i < 1500 && cardDataBytes(root_.path("/hd/Vesk")) < enough; ++i)
            step();
        ASSERT_GE(cardDataBytes(root_.path("/hd/Vesk")), enough);
    }
    void stopRun()
    {
        ASSERT_EQ(answered(TAPI_Test_RunStop), 1);
        ASSERT_TRUE(until("run stopped, post-run work done",
                          [](const TGenKIVRunState &s) { return !s.RunStarted && !s.PostRunTasks; }));
    }
    // The data set; a clean upload gives 1, one with an abnormal run 0 after writing it.
    WudSet upload(const char *name, int32_t result, std::string *bytes = nullptr)
    {
        const fs::path to = fs::path(work_) / name;
        host_.clearRecords();
        EXPECT_EQ(TAPI_Test_GetDataFile(to.c_str()), result);
        const std::string b = readFile(to);
        if (bytes)
            *bytes = b;
        const WudSet set = vesk::testing::read_wud_set(b);
        out_ << "  uploaded " << name << " (" << b.size() << " bytes):\n" << vesk::maindriver::describe_data_set(set);
        return set;
    }
    std::string keyword(const char *set, const char *name)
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
    std::string serverLog() const { return server_ ? server_->log() : std::string(); }

    vesk::testing::DeviceRoot root_;
    std::unique_ptr<vesk::testing::RackProcess> rack_;
    std::unique_ptr<ServerProcess> server_;
    std::string work_, install_, oldCwd_, logs_;
    qemhost::Host host_;
    bool loaded_ = false, instance_ = false;
    std::ostringstream out_;
    std::vector<std::string> shown_;
    // Bytes of run data on the card at each power failure, from 0 before the first.
    std::vector<uintmax_t> cardAtKill_{0};
};

TEST_P(PowerFailure, TheDeviceComesBackWithItsTestAndData)
{
    const Case &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(initialise());
    switch (c.how) {
    case Interrupt::KilledInRun:
        ASSERT_NO_FATAL_FAILURE(runStoring());
        ASSERT_NO_FATAL_FAILURE(powerFailAndBoot());
        for (int k = 1; k < c.runs_killed; ++k) {
            // The run the device started again after the power failure fails in its turn.
            ASSERT_NO_FATAL_FAILURE(storing());
            ASSERT_NO_FATAL_FAILURE(powerFailAndBoot());
        }
        break;
    case Interrupt::KilledInPreview:
        ASSERT_EQ(TAPI_Test_RunPreview(), 1);
        ASSERT_TRUE(until("preview", [](const TGenKIVRunState &s) { return s.RunPreview != 0; }));
        for (int i = 0; i < 25; ++i)
            step();
        ASSERT_NO_FATAL_FAILURE(powerFailAndBoot());
        break;
    case Interrupt::KilledInitialised:
        ASSERT_NO_FATAL_FAILURE(powerFailAndBoot());
        break;
    case Interrupt::KilledEnded:
        ASSERT_NO_FATAL_FAILURE(runStoring());
        ASSERT_NO_FATAL_FAILURE(stopRun());
        ASSERT_EQ(answered(TAPI_Test_End), 1);
        ASSERT_TRUE(until("test ended", [](const TGenKIVRunState &s) { return !s.TestInitialized; }));
        // What the device holds of the ended test, as a copy of its card gives it.
        {
            const fs::path card = fs::path(work_) / "card";
            fs::create_directories(card);
            for (const auto &e : fs::directory_iterator(root_.path("/hd/Vesk")))
                if (e.path().extension() == ".wuc")
                    fs::copy_file(e.path(), card / e.path().filename());
        }
        ASSERT_NO_FATAL_FAILURE(powerFailAndBoot());
        break;
    case Interrupt::PanelReset:
        ASSERT_EQ(answered(TAPI_SetKIV_Reset), 1);
        // The reset is the device's emergency shutdown: its server ends.
        EXPECT_NE(server_->wait_exit(), -1) << server_->log();
        ASSERT_NO_FATAL_FAILURE(afterKill());
        break;
    }
    const std::string log = serverLog();
    EXPECT_EQ(log.find("CTRL_RamDiskFormat"), std::string::npos) << "the store was formatted";

    if (c.how == Interrupt::KilledEnded) {
        ASSERT_TRUE(until("the ended test stays ended", [](const TGenKIVRunState &s) { return !s.TestInitialized; }));
        EXPECT_EQ(log.find("**RESET_TEST_Start"), std::string::npos);
        std::string uploaded;
        const WudSet set = upload("after.wud", 1, &uploaded);
        EXPECT_TRUE(vesk::maindriver::check_data_set(set).empty()) << vesk::maindriver::describe_data_set(set);
        // The same bytes as the card's files gave before the power failure.
        std::set<fs::path> before;
        for (const auto &e : fs::directory_iterator(work_))
            before.insert(e.path());
        host_.clearRecords();
        ASSERT_EQ(TAPI_Test_WUCConsolidate((fs::path(work_) / "card" / "wud00000.wuc").c_str(),
                                           (fs::path(work_) / "consolidated.wud").c_str()),
                  1);
        std::string consolidated;
        for (const auto &e : fs::directory_iterator(work_))
            if (e.is_regular_file() && !before.count(e.path()) && e.path().extension() == ".wud")
                consolidated = readFile(e.path());
        ASSERT_FALSE(consolidated.empty());
        EXPECT_TRUE(uploaded == consolidated) << uploaded.size() << " bytes uploaded, " << consolidated.size()
                                              << " consolidated before the power failure";
        return;
    }
    // The test is initialised again; a run that the power failure stopped starts again
    // with the next run number, and each run the power failure stopped counts.
    const int killed = c.runs_killed;
    const bool wasRunning = killed > 0;
    EXPECT_NE(log.find("**RESET_TEST_Start"), std::string::npos);
    EXPECT_EQ(log.find("BOOT_TestRunStopped_on_PowerFail") != std::string::npos, wasRunning);
    ASSERT_TRUE(until("test initialised again", [&](const TGenKIVRunState &s) {
        return s.TestInitialized && (s.RunStarted != 0) == wasRunning && !s.RunPreview;
    }, nullptr, 250));
    // The person is told of the runs that ended abnormally.
    const std::string abnormal = std::to_string(killed) + " of the test runs in this test ended abnormally";
    const bool told = std::any_of(shown_.begin(), shown_.end(),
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
        step();
    ASSERT_NO_FATAL_FAILURE(stopRun());
    const WudSet set = upload("after.wud", wasRunning ? 0 : 1);
    const int lastRun = killed + 1;
    for (const auto &g : kGenerators) {
        SCOPED_TRACE(g.id);
        // Each run the power failed in: every sample its component files held on the card
        // (the frames of both channels) is in the data set, the generator's from the run's
        // start.
        for (int run = 1; run <= killed; ++run) {
            const WudSetChannel *ch = channelOf(set, g.id, run);
            ASSERT_NE(ch, nullptr) << "run " << run;
            const std::vector<double> v = vesk::testing::wud_values(*ch);
            const size_t good = generatorPrefix(g, v);
            out_ << "  run " << run << " of " << g.id << ": " << v.size() << " values, the first " << good
                 << " the generator's\n";
            EXPECT_GE(good * kGeneratorCount * vesk::testing::wud_sample_bytes(ch->sampleType),
                      cardAtKill_[static_cast<size_t>(run)] - cardAtKill_[static_cast<size_t>(run) - 1])
                << "run " << run;
        }
        // The run the desktop stopped is whole.
        const WudSetChannel *last = channelOf(set, g.id, lastRun);
        ASSERT_NE(last, nullptr);
        EXPECT_GT(last->points, 0u);
        EXPECT_EQ(generatorPrefix(g, vesk::testing::wud_values(*last)), last->points);
        EXPECT_EQ(channelOf(set, g.id, lastRun + 1), nullptr);
    }
    for (int run = 1; run <= killed + 1; ++run) {
        const std::string name = "DF_EndRunError_" + std::to_string(run);
        EXPECT_EQ(keyword("after.wud", name.c_str()),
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
