// The main job's run through the test library's host functions (see maindriver.h).
#include "maindriver.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "kivmstack.h"
#include "msgtable.h"
#include "qemhost.h"
#include "qemmsmain.h"
#include "vesk/testing/fgen.h"
#include "vesk/testing/run_program.h"

namespace fs = std::filesystem;

namespace vesk::maindriver {

const Generator kGenerators[2] = {{"a", true, 2.0f, 0.5f, 100}, {"b", false, 1.0f, 0.0f, 50}};

std::vector<float> Generator::sequence(size_t n) const
{
    return vesk::testing::fgen_sequence(sine, scale, offset, period, 50.0, n);
}

namespace {

// The format texts of the three kinds of Wud data set.
const char *const kWudFormats[] = {"Kelto6130DataFile-v1.1", "Kelto6130PCMDataFile-v1.1", "KeltoVeskPCMDataFile-v1.1"};

const char kDescription[] = "Main job: generators a and b";

// The generator's lowest and highest value over one period.
std::pair<float, float> extremes(const Generator &g)
{
    const std::vector<float> v = g.sequence(g.period);
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return {*lo, *hi};
}

// Samples of a generator searched for the start of a block: its values of the first ten
// minutes at 1000 samples per second.
constexpr size_t kSearch = 600000;

// How values compare with a generator: the sample of the generator from which all of them
// are its values (-1: none), else the start that matches longest and where it stops.
struct Match {
    long start = -1;
    size_t best = 0, length = 0;
    std::string why() const
    {
        return "at best the values from the generator's sample " + std::to_string(best) + " on match for " +
               std::to_string(length);
    }
};

template <class V>
Match matchOf(const Generator &g, const std::vector<V> &v)
{
    Match m;
    const std::vector<float> seq = g.sequence(kSearch + v.size());
    for (size_t start = 0; start < kSearch; ++start) {
        size_t k = 0;
        while (k < v.size() && std::fabs(static_cast<double>(v[k]) - seq[start + k]) <= kOneCount)
            ++k;
        if (k == v.size()) {
            m.start = static_cast<long>(start);
            return m;
        }
        if (k > m.length) {
            m.best = start;
            m.length = k;
        }
    }
    return m;
}

// The channel of a data set that stores the generator: the device names a stored channel
// after its input and the run ("a.RN_1"); a leading '#' marks suspect data.
const vesk::testing::WudSetChannel *channelOf(const vesk::testing::WudSet &set, const Generator &g)
{
    for (const auto &c : set.channels) {
        std::string name = c.name;
        if (!name.empty() && name[0] == '#')
            name.erase(0, 1);
        // ... after the data mode that stores it ("TH1@a.RN_1").
        if (const size_t at = name.find('@'); at != std::string::npos)
            name.erase(0, at + 1);
        if (name == g.id || name.rfind(std::string(g.id) + ".", 0) == 0)
            return &c;
    }
    return nullptr;
}

template <class V>
std::string firstValues(const std::vector<V> &v, size_t n = 8)
{
    std::ostringstream s;
    for (size_t k = 0; k < v.size() && k < n; ++k)
        s << (k ? " " : "") << v[k];
    if (v.size() > n)
        s << " ...";
    return s.str();
}

const char *iconName(unsigned type)
{
    switch ((type >> 8) & 0xff) {
    case QEM_ICON_ERROR:
        return "error";
    case QEM_ICON_WARNING:
        return "warning";
    case QEM_ICON_INFORMATION:
        return "information";
    case QEM_ICON_QUESTION:
        return "question";
    default:
        return "plain";
    }
}

class Session {
public:
    Session(const Options &o, Result &r) : o_(o), r_(r), out_(o.out ? *o.out : null_) {}
    ~Session() { stop(); }

    void fail(const std::string &why)
    {
        r_.errors.push_back(why);
        out_ << "main job: ERROR " << why << "\n";
    }

    // Loads the libraries into the host and starts an instance of the test library.
    bool start()
    {
        char cwd[4096];
        oldCwd_ = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/";
        // The library keeps its user ini file and writes its data sets in the working directory.
        if (chdir(o_.work.c_str()) != 0) {
            fail("cannot enter the working directory " + o_.work + ": " + strerror(errno));
            return false;
        }
        std::string error;
        if (!host_.load(o_.libraries, &error)) {
            fail("the desktop libraries do not load: " + error);
            return false;
        }
        loaded_ = true;
        host_.loadAllMessages();
        host_.installRecordingHooks();
        // Nobody answers: a question gets Cancel, else No.
        host_.setStrict(true);
        host_.onNotice([this](const qemhost::Notice &n) {
            // What the batch kept from the screen is still why a step went as it did.
            out_ << "main job: " << (n.shown ? "box" : "not shown") << " (" << iconName(n.type) << ") " << n.caption
                 << ": " << n.text << "\n";
            const unsigned icon = (n.type >> 8) & 0xff;
            if (n.shown && (icon == QEM_ICON_ERROR || icon == QEM_ICON_WARNING))
                boxes_.push_back(std::string(iconName(n.type)) + " box: " + n.text);
        });
        // A script has no one to save the setup for before the initialisation.
        host_.disableSave(1);
        // Every node the setup names is the one device at the job's address.
        host_.lockNetwork(o_.address.c_str());
        TAPI_Set_InstallDir(o_.install.c_str());
        if (TAPI_Instance_Create() == nullptr) {
            fail("TAPI_Instance_Create gave no instance (install directory " + o_.install + ")");
            return false;
        }
        instance_ = true;
        out_ << "main job: the test library runs headless, installed in " << o_.install << "\n";
        return true;
    }

    void stop()
    {
        if (instance_)
            TAPI_Instance_Destroy();
        instance_ = false;
        if (loaded_)
            host_.unload();
        loaded_ = false;
        if (!oldCwd_.empty() && chdir(oldCwd_.c_str()) != 0)
            oldCwd_.clear();
    }

    // A host function's result: 0 fails the job with the messages it gave.
    bool call(const char *name, int32_t result)
    {
        out_ << "main job: " << name << " -> " << result << "\n";
        if (result != 0)
            return true;
        std::string told;
        for (const auto &n : host_.notices())
            told += "\n  " + n.text;
        fail(std::string(name) + " failed with code 0" + (told.empty() ? "" : "; the library said:" + told));
        return false;
    }

    bool status(TGenKIVRunState &state, bool print)
    {
        TSpeKIVTestStatus s{};
        TGenKIVRunState request{};
        long size = -1;
        host_.clearRecords();
        const int32_t read = TAPI_GetKIV_TestStatus(&s, &request, &size);
        if (read == 0 && changingRunStates()) {
            // The library refuses a status while the device is between two run states (for
            // a moment after its boot, and after each run request until the device's next
            // tick takes it): that is the state, and the next poll sees the new one.
            out_ << "main job: TAPI_GetKIV_TestStatus -> 0 (the device is changing run states)\n";
            state = TGenKIVRunState{};
            state.RunStateChange = 1;
            return true;
        }
        if (!call("TAPI_GetKIV_TestStatus", read))
            return false;
        state = s.RunState;
        if (print)
            out_ << "main job: status: reset lock " << state.ResetLock << ", initialised " << state.TestInitialized
                 << ", preview " << state.RunPreview << ", run " << state.RunStarted << ", post-run "
                 << state.PostRunTasks << ", changing " << state.RunStateChange << ", power fail " << state.PowerFail
                 << "; error flags 0x" << std::hex << s.ErrorFlags << std::dec << ", card files " << s.PCMFileCount
                 << "\n";
        if (s.ErrorFlags != 0)
            fail("the device raised error flags 0x" + [&] {
                std::ostringstream h;
                h << std::hex << s.ErrorFlags;
                return h.str();
            }());
        return true;
    }

    // The library's refusal of a status while the device changes its run state.
    bool changingRunStates() const
    {
        for (const auto &n : host_.notices())
            if (n.text.find("in the process of changing test run states") != std::string::npos)
                return true;
        return false;
    }

    template <class Cond>
    bool until(const char *what, Cond cond, TGenKIVRunState *reached = nullptr)
    {
        TGenKIVRunState st{};
        for (int i = 0; i < o_.max_polls; ++i) {
            if (!status(st, false))
                return false;
            if (cond(st)) {
                out_ << "main job: " << what << " after " << i + 1 << " status polls\n";
                if (reached != nullptr)
                    *reached = st;
                status(st, true);
                return true;
            }
            step();
        }
        fail(std::string("the device did not reach: ") + what);
        return false;
    }

    void step()
    {
        if (o_.step)
            o_.step();
    }

    // Live values of both generators through the link library's real-time display: the
    // extremes the device tracks, then a block of each captured.
    void live()
    {
        TSharedGlobal *g = &SharedGlobal;
        if (NetNodePrefOpen(g, 0) != 0) {
            fail("the real-time display cannot open the device's node");
            return;
        }
        if (RTPlotLinkOpen(g, 0) != 1) {
            NetNodeClose(g);
            fail("the real-time display's link does not open");
            return;
        }
        // The channels' nodes are handed out in the setup's channel order.
        for (uint32_t node = 0; node < 2; ++node)
            if (SetRTDispMinMaxChanActive(g, 1, node) != 1)
                fail(std::string("the device does not track generator ") + kGenerators[node].id);
        // More than a period of the slower generator at 1000 samples per second.
        for (int i = 0; i < 10; ++i)
            step();
        float mins[2] = {}, maxs[2] = {};
        uint8_t busy = 0, power = 0;
        bool read = false;
        for (int i = 0; i < o_.max_polls && !read; ++i) {
            if (ReadRTDispMinMaxChs(g, 2, mins, maxs, &busy, &power) != 1 || power) {
                fail("the live extremes cannot be read");
                break;
            }
            read = !busy;
            for (uint32_t node = 0; node < 2 && read; ++node)
                read = std::fabs(mins[node] - extremes(kGenerators[node]).first) <= kOneCount &&
                       std::fabs(maxs[node] - extremes(kGenerators[node]).second) <= kOneCount;
            if (!read)
                step();
        }
        for (uint32_t node = 0; node < 2; ++node) {
            const Generator &gen = kGenerators[node];
            const auto [lo, hi] = extremes(gen);
            out_ << "main job: live " << gen.id << ": minimum " << mins[node] << ", maximum " << maxs[node]
                 << " (the generator's " << lo << ", " << hi << ")\n";
            if (std::fabs(mins[node] - lo) > kOneCount || std::fabs(maxs[node] - hi) > kOneCount)
                fail(std::string("live extremes of ") + gen.id + " are not the generator's");
        }
        for (uint32_t node = 0; node < 2; ++node) {
            const Generator &gen = kGenerators[node];
            if (StartRTDispBlockChan(g, node, o_.capture, &busy, &power) != 1 || busy || power) {
                fail(std::string("no live block of ") + gen.id);
                continue;
            }
            std::vector<float> v(o_.capture);
            uint8_t ready = 0;
            for (int i = 0; i < o_.max_polls && !ready; ++i) {
                if (ReadRTDispBlockChan(g, node, static_cast<uint32_t>(v.size() * sizeof(float)), v.data(), &ready,
                                        &busy, &power, nullptr, nullptr) != 1)
                    break;
                if (!ready)
                    step();
            }
            if (!ready) {
                fail(std::string("the live block of ") + gen.id + " did not complete");
                continue;
            }
            const Match m = matchOf(gen, v);
            out_ << "main job: live block of " << gen.id << " (" << v.size() << " values): " << firstValues(v, 64)
                 << "\n";
            if (m.start < 0)
                fail(std::string("the live block of ") + gen.id + " is not the generator's: " + m.why());
            else
                out_ << "main job: live block of " << gen.id << " equals the generator from its sample " << m.start
                     << "\n";
        }
        for (uint32_t node = 0; node < 2; ++node)
            SetRTDispMinMaxChanActive(g, 0, node);
        RTPlotLinkClose(g);
        NetNodeClose(g);
    }

    // The data set fetched from the device, then the card's component files consolidated.
    void dataSets()
    {
        const fs::path work(o_.work);
        const fs::path fetched = work / "fetched.wud";
        host_.clearRecords();
        if (call("TAPI_Test_GetDataFile", TAPI_Test_GetDataFile(fetched.c_str()))) {
            r_.fetched = fetched.string();
            checkSet("fetched", fetched, r_.fetched_set);
        }
        if (o_.root.empty())
            return;
        // The card's component files as a copy from the card gives them.
        const fs::path card = work / "card";
        std::error_code ec;
        fs::create_directories(card, ec);
        size_t copied = 0;
        for (const auto &e : fs::directory_iterator(fs::path(o_.root) / "hd" / "Vesk", ec)) {
            const std::string name = e.path().filename().string();
            if (e.is_regular_file() && is_component_file(name) && fs::copy_file(e.path(), card / name, ec))
                ++copied;
        }
        out_ << "main job: " << copied << " component file(s) copied from the PC card to " << card.string() << "\n";
        std::set<fs::path> before;
        for (const auto &e : fs::directory_iterator(work, ec))
            before.insert(e.path());
        host_.clearRecords();
        // The library names the consolidated file after the setup, in the working directory.
        if (!call("TAPI_Test_WUCConsolidate",
                  TAPI_Test_WUCConsolidate((card / "wud00000.wuc").c_str(), (work / "consolidated.wud").c_str())))
            return;
        for (const auto &e : fs::directory_iterator(work, ec))
            if (e.is_regular_file() && !before.count(e.path()) && e.path().extension() == ".wud")
                r_.consolidated = e.path().string();
        if (r_.consolidated.empty()) {
            fail("the consolidation wrote no data set in " + work.string());
            return;
        }
        checkSet("consolidated", r_.consolidated, r_.consolidated_set);
        if (!r_.fetched.empty() && read_file(r_.fetched) != read_file(r_.consolidated))
            fail("the fetched and the consolidated data sets differ");
    }

    void checkSet(const char *what, const fs::path &path, vesk::testing::WudSet &set)
    {
        const std::string bytes = read_file(path);
        if (bytes.empty()) {
            fail(std::string("the ") + what + " data set " + path.string() + " is missing or empty");
            return;
        }
        set = vesk::testing::read_wud_set(bytes);
        out_ << "main job: " << what << " data set " << path.string() << " (" << bytes.size() << " bytes):\n"
             << describe_data_set(set);
        for (const std::string &e : check_data_set(set))
            fail(std::string("the ") + what + " data set: " + e);
    }

    void yubinfo()
    {
        if (o_.root.empty() || o_.yubinfo.empty())
            return;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(fs::path(o_.root) / "hd" / "yub", ec);
             !ec && it != fs::end(it); it.increment(ec))
            if (it->is_regular_file() && it->path().extension() == ".yb")
                r_.yub_file = it->path().string();
        if (r_.yub_file.empty()) {
            fail("no Yub file under " + o_.root + "/hd/yub");
            return;
        }
        std::string why;
        const int status = vesk::testing::run_program({o_.yubinfo, r_.yub_file}, r_.yubinfo_output, &why);
        out_ << "main job: yubinfo " << r_.yub_file << ":\n" << r_.yubinfo_output;
        if (status != 0)
            fail(why.empty() ? "yubinfo failed on " + r_.yub_file + " (status " + std::to_string(status) + ")" : why);
        for (const Generator &g : kGenerators)
            if (r_.yubinfo_output.find(std::string("@") + g.id + " ") == std::string::npos)
                fail(std::string("the Yub file has no channel of generator ") + g.id);
    }

    void job()
    {
        if (!start())
            return;
        host_.clearRecords();
        if (!call("TAPI_Setup_CommPrefs", TAPI_Setup_CommPrefs(o_.address.c_str(), 5.0f, 61440)))
            return;
        host_.clearRecords();
        if (!call("TAPI_Setup_LoadFromPCFile", TAPI_Setup_LoadFromPCFile(o_.setup.c_str())))
            return;
        TGenKIVRunState st{};
        if (!until("the device settled", [](const TGenKIVRunState &s) { return !s.RunStateChange; }, &st))
            return;
        if (o_.continue_test && st.TestInitialized) {
            out_ << "main job: the device holds the test the desktop program initialised: continuing it\n";
        } else {
            host_.clearRecords();
            // In place of the desktop program's batch step, which initialises the test
            // unattended: the library is in batch mode (a batch file named) while it
            // initialises, so it asks nothing and leaves remote control off.
            snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "mainjob.bat");
            const int32_t initialised = TAPI_Test_Initialize();
            SharedGlobal.Paths[QEM_PATH_BATCH][0] = '\0';
            if (!call("TAPI_Test_Initialize", initialised))
                return;
        }
        host_.clearRecords();
        if (!call("TAPI_Test_RunStart", TAPI_Test_RunStart(kDescription)))
            return;
        if (!until("run started", [](const TGenKIVRunState &s) { return s.RunStarted && !s.RunStateChange; }))
            return;
        live();
        // A run of a few seconds: many periods of both generators on the card.
        for (int i = 0; i < 20; ++i)
            step();
        host_.clearRecords();
        // The script's own answer to "Stop Test Run - Are you sure?".
        host_.scriptAnswers({QEM_ANSWER_YES});
        const int32_t stopped = TAPI_Test_RunStop();
        // An answer the library did not ask for must not answer a later question.
        host_.scriptAnswers({});
        if (!call("TAPI_Test_RunStop", stopped))
            return;
        if (!until("run stopped and post-run work done", [](const TGenKIVRunState &s) {
                return !s.RunStarted && !s.PostRunTasks && !s.RunStateChange;
            }))
            return;
        dataSets();
        host_.clearRecords();
        // ... and to the question before the test ends.
        host_.scriptAnswers({QEM_ANSWER_YES});
        const int32_t ended = TAPI_Test_End();
        host_.scriptAnswers({});
        call("TAPI_Test_End", ended);
        until("test ended", [](const TGenKIVRunState &s) { return !s.TestInitialized && !s.RunStateChange; });
    }

    void finish()
    {
        stop();
        yubinfo();
        for (const std::string &b : boxes_)
            fail("the library showed an " + b);
    }

private:
    const Options &o_;
    Result &r_;
    std::ostringstream null_;
    std::ostream &out_;
    qemhost::Host host_;
    std::string oldCwd_;
    bool loaded_ = false, instance_ = false;
    std::vector<std::string> boxes_;
};

} // namespace

std::vector<std::string> check_data_set(const vesk::testing::WudSet &set)
{
    std::vector<std::string> errors;
    if (std::find_if(std::begin(kWudFormats), std::end(kWudFormats),
                     [&](const char *f) { return set.format == f; }) == std::end(kWudFormats))
        errors.push_back("not a Wud data set (format \"" + set.format + "\")");
    for (const Generator &g : kGenerators) {
        const vesk::testing::WudSetChannel *c = channelOf(set, g);
        if (c == nullptr) {
            errors.push_back(std::string("no channel of generator ") + g.id);
            continue;
        }
        const std::vector<double> v = vesk::testing::wud_values(*c);
        if (v.empty() || c->points == 0) {
            errors.push_back("channel " + c->name + " holds no samples");
            continue;
        }
        if (c->points != v.size())
            errors.push_back("channel " + c->name + " says " + std::to_string(c->points) + " points but stores " +
                             std::to_string(v.size()));
        if (const Match m = matchOf(g, v); m.start < 0)
            errors.push_back("channel " + c->name + " does not hold the values of generator " + g.id + ": " + m.why());
    }
    return errors;
}

std::string describe_data_set(const vesk::testing::WudSet &set)
{
    std::ostringstream s;
    s << "  format: " << set.format << "\n  channels: " << set.channels.size() << "\n";
    for (const auto &c : set.channels)
        s << "  " << c.name << ": storage type " << c.type << ", sample type " << c.sampleType << ", points "
          << c.points << ", first values: " << firstValues(vesk::testing::wud_values(c)) << "\n";
    return s.str();
}

bool is_component_file(const std::string &name)
{
    return name.size() == 12 && name.rfind("wud", 0) == 0 && name.substr(8) == ".wuc" &&
           std::all_of(name.begin() + 3, name.begin() + 8, [](char c) { return c >= '0' && c <= '9'; });
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool make_installation(const std::string &dir, std::string *why)
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!ec)
        fs::copy(MAINJOB_INSTALL, dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec && why)
        *why = "cannot make the installation in " + dir + ": " + ec.message();
    return !ec;
}

std::vector<std::string> built_libraries()
{
    return {MAINJOB_LIBRARIES};
}

Result run(const Options &o)
{
    Result r;
    {
        Session s(o, r);
        s.job();
        s.finish();
    }
    r.ok = r.errors.empty();
    return r;
}

} // namespace vesk::maindriver
