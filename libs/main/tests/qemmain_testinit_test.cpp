// Test initialisation against the fake device's model: the files a node receives, the
// script frame around the item lists' lines, the run parameters and request, the test
// names of a setup with several nodes, the refusals of the first checks, a full disk,
// a request the device drops, the table file conversions, and two devices whose cards are
// purged and old files deleted only once every question of both nodes was answered Yes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>

#include "devicemodel.h"
#include "fakedevice.h"
#include "kivmstack.h"
#include "qemfixture.h"
#include "qemgolden.h"
#include "recordingmain.h"
#include "testcmd.h"

using qemfixture::Instance;
using qemfixture::readAll;
using qemfixture::writeAll;
using vesk::testing::DeviceModel;
using vesk::testing::FakeDevice;
using vesk::testing::SteppedClock;

namespace {

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The text without any of the key markers the test host's message table adds.
std::string unmarked(std::string text) {
    for (size_t at; (at = text.find("<[[")) != std::string::npos;) {
        const size_t end = text.find("]]>", at);
        if (end == std::string::npos)
            break;
        text.erase(at, end + 3 - at);
    }
    return text;
}

// The document of the tests: the hardware comparison with the devices is the hardware
// list's own (tested with it); here it answers as told.
class InitDoc : public qemfixture::RecordingMain {
public:
    int32_t VerifyTestHardware() override {
        ++hardwareChecks;
        return hardwareAnswer;
    }
    int hardwareChecks = 0;
    int32_t hardwareAnswer = 1;
};

std::string mpb(int n, const std::string &node, const std::string &id = "MPB_0") {
    return "[HardItem_" + std::to_string(n) + "]\nPrefix=MS_MPB\nNodeName=" + node + "\nID=" + id +
           "\nCode=v4.8\nSN=QXMPB.12-0001\nPCMCardState=0\n\n";
}

// The golden setup (two generators, a smoothing filter, a time history on nodeA) with the
// node's processor board.
std::string goldenSetup() {
    std::string s = qemgolden::setup();
    const std::string from = "NumHardItems=1\n";
    s.replace(s.find(from), from.size(), "NumHardItems=2\n");
    return s + mpb(2, "nodeA");
}

// Only nodes and their processor boards.
std::string bareSetup(const std::vector<std::pair<std::string, int>> &nodes) {
    std::string sections;
    int n = 1;
    for (const auto &node : nodes) {
        sections += qemfixture::node(n, node.first, node.second);
        ++n;
    }
    n = 1;
    for (const auto &node : nodes)
        sections += mpb(n++, node.first, "MPB_" + node.first);
    return qemfixture::setup("MasterSampleRate=100000\nNumHardItems=" + std::to_string(nodes.size()) +
                                 "\nNumNetNodes=" + std::to_string(nodes.size()) + "\n",
                             sections);
}

const char *kProlog = "\nSHL_rem *** Engine ***\nSHL_set engine.0 (PROF_create)\n\nSHL_rem *** Load Modules ***\n";

std::string summary(int devices, int modules, int frames) {
    return "\nSHL_rem *** Execute ***\nPROF_set %engine.0 NumDevices " + std::to_string(devices) +
           "\nPROF_set %engine.0 NumModules " + std::to_string(modules) + "\nPROF_set %engine.0 PipeFrameSize_5x " +
           std::to_string(frames) + "\nLINX_setup %engine.0\n";
}

int count(const std::vector<qemhost::HookCall> &calls, const std::string &hook) {
    int n = 0;
    for (const auto &c : calls)
        n += c.hook == hook ? 1 : 0;
    return n;
}

uint32_t le32(const std::string &b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
    return v;
}

class Init : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(install_.empty());
        ASSERT_TRUE(in->loaded()) << in->error();
        ASSERT_NE(in->handle(), nullptr);
        doc = std::make_unique<InitDoc>();
        in->host().setStrict(true);
        device.set_responder(&model);
        IopSetTestPort(device.port());
        MiStCommPrefs *p = SharedGlobal.CommPrefs;
        snprintf(p->NetworkAddr, sizeof p->NetworkAddr, "127.0.0.1");
        p->ConnectTimeout = 10.0f;
        p->SockBufsize = 61440;
        // The device's clock and the host's agree: 2026-01-01 12:00:00.
        struct tm t {};
        t.tm_year = 126;
        t.tm_mday = 1;
        t.tm_hour = 12;
        deviceSeconds = timegm(&t);
        in->host().setWallClock(deviceSeconds);
        {
            std::lock_guard<std::mutex> lock(model.mutex());
            const int clock[9] = {0, 0, 12, 1, 0, 4, 126, 0, 0};
            memcpy(model.state().clock, clock, sizeof clock);
        }
    }
    void TearDown() override {
        NetNodeClose(&SharedGlobal);
        IopSetTestPort(0);
        device.set_responder(nullptr);
        in->host().resetWallClock();
        doc.reset();
        for (const auto &n : in->host().unscripted())
            ADD_FAILURE() << "unscripted question: " << n.text;
    }
    // Opens the setup and sets the settings the cases rely on.
    void open(const std::string &text) {
        ASSERT_EQ(in->open("init.qem", text), 1) << in->log();
        IsDirty = 0;
        SharedGlobal.VerifyCtrlStep = 0;
        SharedGlobal.UnusedChanWarnMode = 3;
        SharedGlobal.ClockDelta = 10.0f;
        SharedGlobal.RemoteControlMode = 0;
        SharedGlobal.DIO_RemoteControlMode = 0;
        SharedGlobal.DoRemoteRamDisk = 0;
        in->host().clearRecords();
    }
    std::vector<std::string> noticeTexts() const {
        std::vector<std::string> out;
        for (const auto &n : in->host().notices())
            out.push_back(n.text);
        return out;
    }
    bool told(const std::string &part) const {
        for (const auto &n : in->host().notices())
            if (contains(unmarked(n.text), part))
                return true;
        return false;
    }
    void expectBalancedWait() {
        const auto &calls = in->host().hookCalls();
        EXPECT_EQ(count(calls, "InitKIVWait"), count(calls, "ExitKIVWait"));
    }

    std::string install_ = qemgolden::hardwareInstallation();
    std::unique_ptr<Instance> in = std::make_unique<Instance>(true, install_, qemgolden::libraries({QEMMSSFT_PATH, QEMMSHRD_PATH}));
    std::unique_ptr<InitDoc> doc;
    FakeDevice device;
    DeviceModel model;
    SteppedClock clock{&device};
    time_t deviceSeconds = 0;

public:
    ~Init() override {
        in.reset();
        std::error_code ec;
        if (!install_.empty())
            std::filesystem::remove_all(install_, ec);
    }
};

TEST_F(Init, GoldenNodeGetsEveryFile) {
    open(goldenSetup());
    ASSERT_EQ(doc->DoInit(), 1) << ::testing::PrintToString(noticeTexts());
    EXPECT_EQ(doc->hardwareChecks, 1);
    EXPECT_TRUE(in->host().notices().empty()) << ::testing::PrintToString(noticeTexts());
    expectBalancedWait();

    // The PC script: the frame around the item lists' golden lines.
    const std::string script = readAll(in->path("FileVesk_1.bat"));
    const std::string lines = readAll(std::string(QEMMAIN_TESTS_DIR) + "/golden/batch_lines.txt");
    ASSERT_TRUE(script.rfind(kProlog, 0) == 0) << script;
    const std::string tail = summary(2, 2, 1);
    ASSERT_GE(script.size(), tail.size());
    EXPECT_EQ(script.substr(script.size() - tail.size()), tail);
    EXPECT_TRUE(contains(script, lines)) << script;
    EXPECT_TRUE(contains(script, "MODULE_load XDSIMFG xdsimfg\n"));
    EXPECT_TRUE(contains(script, "MODULE_load MS_TIMHIS ms_timhis\n"));

    const auto files = model.files();
    for (const char *f : {"\\batch\\test.bat", "\\setup\\test.qem", "\\batch\\test.rtd", "\\last\\test.rtd",
                          "\\refshunt\\test.rsc", "\\pcmcia\\config"})
        EXPECT_EQ(files.count(f), 1u) << f;
    // The device gets the script as the Windows build writes it.
    EXPECT_TRUE(contains(model.file("\\batch\\test.bat"), "LINX_setup %engine.0\r\n"));
    // Three run time display records: a, b, then the computed s.
    const std::string rtd = model.file("\\batch\\test.rtd");
    ASSERT_EQ(rtd.size(), 3u * 52u);
    EXPECT_EQ(std::string(rtd.c_str()), "a");
    EXPECT_EQ(std::string(rtd.c_str() + 13), "V");
    EXPECT_EQ(std::string(rtd.c_str() + 52), "b");
    EXPECT_EQ(std::string(rtd.c_str() + 104), "s");
    float fs[3];
    memcpy(fs, rtd.data() + 32, 12);
    EXPECT_EQ(fs[0], -10.0f);
    EXPECT_EQ(fs[1], 10.0f);
    EXPECT_EQ(fs[2], 1000.0f);
    EXPECT_EQ(model.file("\\last\\test.rtd"), std::string(72, '\0'));
    // No reference shunts: the count alone, rounded up to four bytes.
    EXPECT_EQ(model.file("\\refshunt\\test.rsc"), std::string(4, '\0'));
    const std::string pcm = model.file("\\pcmcia\\config");
    ASSERT_EQ(pcm.size(), 76u);
    for (size_t off = 0; off < 76; off += 4)
        EXPECT_EQ(le32(pcm, off), (off == 48 || off == 52) ? 1u : 0u) << off;

    // The run parameters and the initialise request.
    const auto parms = model.runParmsSet();
    ASSERT_EQ(parms.size(), 1u);
    const std::string &p = parms[0];
    EXPECT_EQ(le32(p, 0), 3u); // the fixture's node is a Master
    EXPECT_EQ(std::string(p.c_str() + 48), "init");
    EXPECT_EQ(std::string(p.c_str() + 304), "test");
    EXPECT_EQ(std::string(p.c_str() + 316), "test");
    EXPECT_EQ(std::string(p.c_str() + 328), "");
    EXPECT_EQ(le32(p, 420), 4u);
    EXPECT_EQ(le32(p, 432), 3u);
    EXPECT_EQ(le32(p, 436), 150u);
    const auto requests = model.runRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], FakeDevice::u32(0) + FakeDevice::u32(1) + std::string(20, '\0'));
    {
        std::lock_guard<std::mutex> lock(model.mutex());
        EXPECT_EQ(model.state().run[1], 1u);
    }
    EXPECT_EQ(doc->last(2), "KIV test initialize completed");
    const auto pane = doc->pane(2);
    for (const char *step : {"Checking KIV Clock and Reset options ...", "Verifying test setup integrity ...",
                             "Preparing to download setup files to KIV ...", "Downloading setup files to KIV ...",
                             "Initializing KIV test ..."})
        EXPECT_NE(std::find(pane.begin(), pane.end(), step), pane.end()) << step;
    // The old data files were deleted before the new test.
    bool deleted = false;
    for (const auto &e : model.events())
        deleted = deleted || e.request == "!FILEDEL";
    EXPECT_TRUE(deleted);
}

TEST_F(Init, ScriptFrame) {
    struct Case {
        const char *name;
        std::vector<const char *> modules;
        int devices, modules_, frames;
        int result;
        std::string expected;
    } cases[] = {
        {"empty node", {}, 0, 0, 1, 1, std::string(kProlog) + summary(0, 0, 1)},
        {"two modules", {"XDMS_BRIDGE", "MS_TIMHIS"}, 3, 2, 0, 1,
         std::string(kProlog) + "MODULE_load XDMS_BRIDGE xdms_bridge\nMODULE_load MS_TIMHIS ms_timhis\n" +
             summary(3, 2, 0)},
        // A name the shell would split is left out and told.
        {"module name with a blank", {"MS TIMHIS"}, 0, 0, 1, 0, std::string(kProlog) + summary(0, 0, 1)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        _tstrList *names = nullptr;
        for (const char *m : c.modules)
            TStrListAdd(&names, m);
        FILE *f = fopen(in->path("frame.bat").c_str(), "w");
        ASSERT_NE(f, nullptr);
        SharedGlobal.BatchFile = f;
        EXPECT_EQ(doc->BatchKIVProlog(names), c.result);
        // The summary returns what its last line's write did.
        EXPECT_EQ(doc->BatchKIVSummary(c.devices, c.modules_, c.frames), 21);
        SharedGlobal.BatchFile = nullptr;
        fclose(f);
        TStrListDest(&names);
        EXPECT_EQ(readAll(in->path("frame.bat")), c.expected);
    }
}

// One node of a setup: a generator into a time history, and the processor board.
std::string nodeItems(int n, const std::string &node) {
    const std::string k = std::to_string(n);
    return "[ChanItem_" + k + "]\nPrefix=XDSIMFG\nNodeName=" + node + "\nNumIDs=1\nID_1=g" + k +
           "\nConnector=n/a\nSampleRate=1000\nDescription_1=Generator\nType_1=Voltage\nUnits_1=V\nFS_Min_1=-10\n"
           "FS_Max_1=10\nFGMode=Sine\nScale=2\nOffset=0.5\nPeriodSamples=100\nCycles=1000000\n\n"
           "[DataItem_" + k + "]\nPrefix=MS_TIMHIS\nNodeName=" + node + "\nID=TH" + k +
           "\nInputChs=1\nInputCh_1=g" + k +
           "\nConnector=n/a\nTrigCond=Always On\nTrigChan=\nDataType=Float32\nHaveTimeChan=0\nPCMStorage=0\n\n" +
           mpb(n, node, "MPB_" + k);
}

TEST_F(Init, ThreeNodeNames) {
    const std::vector<std::pair<std::string, int>> nodes = {{"nodeA", 3}, {"nodeB", 2}, {"nodeC", 2}};
    std::string sections;
    for (size_t i = 0; i < nodes.size(); ++i)
        sections += qemfixture::node(static_cast<int>(i + 1), nodes[i].first, nodes[i].second);
    for (size_t i = 0; i < nodes.size(); ++i)
        sections += nodeItems(static_cast<int>(i + 1), nodes[i].first);
    open(qemfixture::setup("MasterSampleRate=100000\nNumHardItems=3\nNumNetNodes=3\nNumChanItems=3\nNumDataItems=3\n",
                           sections));
    ASSERT_EQ(doc->DoInit(), 1) << ::testing::PrintToString(noticeTexts());
    for (const char *name : {"test_1_3", "test_2_3", "test_3_3"}) {
        EXPECT_TRUE(model.hasFile(std::string("\\batch\\") + name + ".bat")) << name;
        EXPECT_TRUE(model.hasFile(std::string("\\setup\\") + name + ".qem")) << name;
        EXPECT_TRUE(model.hasFile(std::string("\\pcmcia\\config"))) << name;
    }
    // Each node's script holds only its own channel.
    for (int n = 1; n <= 3; ++n) {
        const std::string script = readAll(in->path("FileVesk_" + std::to_string(n) + ".bat"));
        for (int other = 1; other <= 3; ++other)
            EXPECT_EQ(contains(script, "ID.0 g" + std::to_string(other) + "\n"), other == n) << n << " " << other;
    }
    const auto parms = model.runParmsSet();
    ASSERT_EQ(parms.size(), 3u);
    EXPECT_EQ(le32(parms[0], 0), 3u);
    EXPECT_EQ(le32(parms[1], 0), 2u);
    EXPECT_EQ(std::string(parms[1].c_str() + 304), "test_2_3");
    EXPECT_EQ(std::string(parms[1].c_str() + 316), "test_2_3");
    EXPECT_EQ(model.runRequests().size(), 3u);
    expectBalancedWait();
}

TEST_F(Init, FullDiskDeletesTheScriptAndSendsNothing) {
    open(goldenSetup());
    // Writes past a few bytes fail as on a full disk.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    struct Limited {
        struct rlimit old;
        ~Limited() { setrlimit(RLIMIT_FSIZE, &old); }
    } restore{old};
    {
        struct rlimit small = old;
        small.rlim_cur = 64;
        setrlimit(RLIMIT_FSIZE, &small);
        EXPECT_EQ(doc->DoInit(), 0);
        setrlimit(RLIMIT_FSIZE, &old);
    }
    EXPECT_FALSE(std::filesystem::exists(in->path("FileVesk_1.bat")));
    for (const auto &e : model.events())
        EXPECT_FALSE(contains(e.request, "\\batch\\")) << e.request;
    EXPECT_TRUE(model.runRequests().empty());
    EXPECT_TRUE(told("FileVesk_1.bat")) << ::testing::PrintToString(noticeTexts());
    EXPECT_EQ(doc->last(2), "");
    expectBalancedWait();
}

TEST_F(Init, FirstChecksRefuse) {
    struct Case {
        const char *name;
        std::vector<uint32_t> run;
        int clockOffsetSeconds; // device minus host
        bool clockNotSet;
        bool hostClockFails;
        std::deque<int> answers;
        const char *told;
        bool watchdogOff = false;
    } cases[] = {
        {"watchdog disabled, user stops", {0, 0, 0, 0, 0, 0, 0}, 0, false, false, {QEM_ANSWER_NO},
         "configured with the Watch Dog timer disabled", true},
        {"reset lock", {1, 0, 0, 0, 0, 0, 0}, 0, false, false, {}, "initializing from a reset"},
        {"test running", {0, 1, 0, 1, 0, 0, 0}, 0, false, false, {}, "Test cannot be initialized when a test is running."},
        {"preview running", {0, 1, 1, 0, 0, 0, 0}, 0, false, false, {}, "Test cannot be initialized when a test is running."},
        {"initialised, user keeps it", {0, 1, 0, 0, 0, 0, 0}, 0, false, false, {QEM_ANSWER_NO}, "is already initialized!"},
        {"clock not set", {0, 0, 0, 0, 0, 0, 0}, 0, true, false, {}, "The KIV clock is not set."},
        {"10 min 1 s off shows 10", {0, 0, 0, 0, 0, 0, 0}, 601, false, false, {QEM_ANSWER_NO}, "exceeds 10 minutes!"},
        {"20000 min off shows 10000", {0, 0, 0, 0, 0, 0, 0}, -20000 * 60, false, false, {QEM_ANSWER_NO},
         "exceeds 10000 minutes!"},
        {"host clock fails", {0, 0, 0, 0, 0, 0, 0}, 0, false, true, {QEM_ANSWER_NO},
         "KIV clock = Thursday 01/01/26 "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        open(goldenSetup());
        model.clearEvents();
        {
            std::lock_guard<std::mutex> lock(model.mutex());
            auto &s = model.state();
            for (int i = 0; i < 7; ++i)
                s.run[i] = c.run[static_cast<size_t>(i)];
            s.clock[0] = c.clockNotSet ? 77 : 0;
            s.nvram[14] = c.watchdogOff ? 1 : 0;
            s.runParms.replace(48, 6, std::string("other") + '\0');
        }
        in->host().setWallClock(c.hostClockFails ? -1 : deviceSeconds - c.clockOffsetSeconds);
        in->host().scriptAnswers(c.answers);
        EXPECT_EQ(doc->DoInit(), 0);
        EXPECT_TRUE(told(c.told)) << ::testing::PrintToString(noticeTexts());
        {
            std::lock_guard<std::mutex> lock(model.mutex());
            model.state().nvram[14] = 0;
        }
        EXPECT_TRUE(model.runParmsSet().empty());
        EXPECT_TRUE(model.runRequests().empty());
        EXPECT_EQ(doc->hardwareChecks, 0);
        EXPECT_EQ(doc->last(2), "");
        expectBalancedWait();
    }
}

TEST_F(Init, RefusedBeforeAnyNodeIsAsked) {
    struct Case {
        const char *name;
        std::string setup;
        std::string path; // the setup path the document holds; empty: as opened
        const char *told;
    } cases[] = {
        {"GPS Master", bareSetup({{"nodeA", 5}}), "", "GPS Master Network Mode is not supported"},
        // The device's field holds 255 characters of the name.
        {"setup name of 256", bareSetup({{"nodeA", 1}}), "\\setups\\" + std::string(256, 'n') + ".qem",
         "longer than the KIV can store"},
        {"no setup file", bareSetup({{"nodeA", 1}}), "-", "There is no test setup file loaded!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(in->open("init.qem", c.setup), 1) << in->log();
        if (!c.path.empty())
            snprintf(SharedGlobal.Paths[QEM_PATH_SETUP], QEM_PATH_LEN, "%s", c.path == "-" ? "" : c.path.c_str());
        IsDirty = 0;
        in->host().clearRecords();
        model.clearEvents();
        EXPECT_EQ(doc->DoInit(), 0);
        EXPECT_TRUE(told(c.told)) << ::testing::PrintToString(noticeTexts());
        EXPECT_TRUE(model.events().empty());
    }
}

TEST_F(Init, DroppedRequestTimesOut) {
    open(goldenSetup());
    {
        std::lock_guard<std::mutex> lock(model.mutex());
        model.state().drop_requests = true;
    }
    EXPECT_EQ(doc->DoInit(), 0);
    int timeouts = 0;
    for (const auto &n : in->host().notices())
        timeouts += contains(n.text, "timed out on a KIV control task") ? 1 : 0;
    EXPECT_EQ(timeouts, 1);
    EXPECT_EQ(model.runRequests().size(), 1u);
    EXPECT_EQ(count(in->host().hookCalls(), "CreateWaitProgress"), 1);
    EXPECT_EQ(doc->last(2), "");
    expectBalancedWait();
}

// The device takes the request up and drops it, its flags saying why (here the PC card
// it could not write): the initialisation tells the abort and the device's reason through
// the box hook at once, instead of waiting out its time.
TEST_F(Init, ARequestTheDeviceDropsIsToldWithItsReason) {
    open(goldenSetup());
    {
        std::lock_guard<std::mutex> lock(model.mutex());
        model.state().fail_requests = true;
        model.state().tail[2] = 1u << 17;
    }
    const uint32_t before = clock.waited();
    EXPECT_EQ(doc->DoInit(), 0);
    EXPECT_LT(clock.waited() - before, 15000u);
    EXPECT_TRUE(told("Test initialize has been aborted by the KIV!")) << ::testing::PrintToString(noticeTexts());
    EXPECT_TRUE(told("PCMAccessError")) << ::testing::PrintToString(noticeTexts());
    EXPECT_FALSE(told("timed out on a KIV control task")) << ::testing::PrintToString(noticeTexts());
    EXPECT_EQ(model.runRequests().size(), 1u);
    EXPECT_EQ(count(in->host().hookCalls(), "CreateWaitProgress"), 0);
    expectBalancedWait();
}

TEST_F(Init, TableFiles) {
    open(goldenSetup());
    ASSERT_EQ(doc->OpenNetwork(), 1);
    auto put = [&](const std::string &name, const std::string &text) {
        writeAll(in->path(name), text);
        return in->path(name);
    };
    std::string map32, map33;
    for (int i = 0; i < 33; ++i) {
        const std::string line = std::to_string(i) + " " + std::to_string(i + 1) + " " + std::to_string(i * 2) + "\n";
        if (i < 32)
            map32 += line;
        map33 += line;
    }
    struct MapCase {
        const char *name;
        std::string text;
        int result;
        const char *told;
        size_t bytes;
    } maps[] = {
        {"32 entries", map32, 1, "", 32 * 12},
        {"33 entries", map33, 0, "exceeds limit of 32.", 0},
        {"min not below max", "1 2 3\n5 5 1\n", 0, "Min >= Max for entry 2.", 0},
        {"two numbers", "1 2 3\n4 5\n", 0, "values for entry 2.", 0},
        {"words", "1 2 x\n", 0, "values for entry 1.", 0},
        {"empty", "\n  \n", 0, "There are no entries", 0},
    };
    for (const auto &c : maps) {
        SCOPED_TRACE(c.name);
        in->host().clearRecords();
        const std::string path = put("map.txt", c.text);
        EXPECT_EQ(doc->DownLoadStateMap(path.c_str(), 3), c.result);
        if (c.result) {
            EXPECT_EQ(model.file("\\statemap\\fil3.smb").size(), c.bytes);
            EXPECT_EQ(model.file("\\statemap\\fil3.sma"), c.text + "\nFile = " + path);
        } else {
            EXPECT_TRUE(told(c.told)) << ::testing::PrintToString(noticeTexts());
        }
    }
    std::string sim;
    for (int i = 0; i < 2600; ++i)
        sim += std::to_string(i) + ".5\n";
    struct SimCase {
        const char *name;
        std::string text;
        int result;
        size_t bytes;
        bool progress;
        const char *told;
    } sims[] = {
        {"2600 values with progress", sim, 1, 10400, true, ""},
        {"three values", "1 2.5 -3\n", 1, 12, false, ""},
        {"bad third field", "1 2 x 4\n", 0, 0, false, "Bad data field (3)"},
        {"empty", "", 0, 0, false, "There are no data points"},
    };
    for (const auto &c : sims) {
        SCOPED_TRACE(c.name);
        in->host().clearRecords();
        const std::string path = put("sim.txt", c.text);
        EXPECT_EQ(doc->DownLoadSimFile(path.c_str(), "\\sim\\fil1.sim"), c.result);
        if (c.result) {
            const std::string got = model.file("\\sim\\fil1.sim");
            ASSERT_EQ(got.size(), c.bytes);
            float last;
            memcpy(&last, got.data() + got.size() - 4, 4);
            EXPECT_EQ(last, c.bytes == 12 ? -3.0f : 2599.5f);
        } else {
            EXPECT_TRUE(told(c.told)) << ::testing::PrintToString(noticeTexts());
        }
        EXPECT_EQ(count(in->host().hookCalls(), "CreateFTPProgress"), c.progress ? 1 : 0);
        // The scratch file never stays behind.
        for (const auto &e : std::filesystem::directory_iterator(in->dir()))
            EXPECT_FALSE(contains(e.path().filename().string(), "FileVeskXX") ||
                         (contains(e.path().filename().string(), "FileVesk") &&
                          e.path().extension().string() != ".bat"))
                << e.path();
    }
    const std::string flow = put("flow.cal", "k 1\n");
    EXPECT_EQ(doc->DownLoadCatFlow(flow.c_str(), 2), 1);
    EXPECT_EQ(model.file("\\catflow\\fil2.cal"), "k 1\n\n\n\nFile = " + flow);
    EXPECT_EQ(doc->DownLoadCatFluid(in->path("missing.fld").c_str(), 1), 0);
    EXPECT_TRUE(told("Cat Fluid calibration file"));
    doc->CloseNetwork();
}

TEST_F(Init, UnusedChannels) {
    // a and b feed the time history; s is not used by any data mode or computed channel.
    std::string s = goldenSetup();
    const std::string from = "InputChs=3\nInputCh_1=a\nInputCh_2=b\nInputCh_3=s\n";
    s.replace(s.find(from), from.size(), "InputChs=1\nInputCh_1=b\n");
    open(s);
    struct Case {
        long mode;
        int count;
        std::vector<std::string> ids;
    } cases[] = {
        {3, 0, {}},
        {1, 1, {"s"}},        // a feeds the smoothing
        {2, 2, {"a", "s"}},   // only the data modes count
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        _tstrList *list = nullptr;
        EXPECT_EQ(doc->GetUnusedNetChsList("nodeA", c.mode, &list), c.count);
        std::vector<std::string> ids;
        for (_tstrList *p = list; p != nullptr; p = p->next)
            ids.push_back(p->text);
        EXPECT_EQ(ids, c.ids);
        TStrListDest(&list);
    }
    EXPECT_EQ(doc->ChanUsedInDM("nodeA", "b"), 1);
    EXPECT_EQ(doc->ChanUsedInDM("nodeA", "a"), 0);
    EXPECT_EQ(doc->ChanUsedInDM("nodeB", "b"), 0);
    EXPECT_EQ(doc->ChanUsedInCC("nodeA", "a"), 1);
    EXPECT_EQ(doc->ChanUsedInCC("nodeA", "b"), 0);
}

} // namespace

namespace {

// A Master and a Slave on two fake devices, each at its own address: the node names are
// the devices' addresses.
class InitTwoDevices : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(install_.empty());
        in_ = std::make_unique<Instance>(true, install_, qemgolden::libraries({QEMMSSFT_PATH, QEMMSHRD_PATH}));
        ASSERT_TRUE(in_->loaded()) << in_->error();
        in_->host().setStrict(true);
        in_->host().lockNetwork(nullptr);
        // The second device needs the first one's port on its own address: another
        // program may hold that port there, so a few ports are tried.
        for (int attempt = 0; attempt < 20 && slaveDevice_ == nullptr; ++attempt) {
            try {
                masterDevice_ = std::make_unique<FakeDevice>("127.0.0.2", 0);
                slaveDevice_ = std::make_unique<FakeDevice>("127.0.0.3", masterDevice_->port());
            } catch (const std::exception &) {
                slaveDevice_.reset();
                masterDevice_.reset();
            }
        }
        ASSERT_NE(slaveDevice_, nullptr);
        masterDevice_->set_responder(&master);
        slaveDevice_->set_responder(&slave);
        clock_ = std::make_unique<SteppedClock>(
            std::vector<const FakeDevice *>{masterDevice_.get(), slaveDevice_.get()});
        IopSetTestPort(masterDevice_->port());
        MiStCommPrefs *p = SharedGlobal.CommPrefs;
        snprintf(p->NetworkAddr, sizeof p->NetworkAddr, "127.0.0.2");
        p->ConnectTimeout = 10.0f;
        p->SockBufsize = 61440;
        struct tm t {};
        t.tm_year = 126;
        t.tm_mday = 1;
        t.tm_hour = 12;
        in_->host().setWallClock(timegm(&t));
        for (DeviceModel *m : {&master, &slave}) {
            std::lock_guard<std::mutex> lock(m->mutex());
            const int clockWords[9] = {0, 0, 12, 1, 0, 4, 126, 0, 0};
            memcpy(m->state().clock, clockWords, sizeof clockWords);
        }
    }
    void TearDown() override {
        NetNodeClose(&SharedGlobal);
        if (masterDevice_ != nullptr)
            masterDevice_->set_responder(nullptr);
        if (slaveDevice_ != nullptr)
            slaveDevice_->set_responder(nullptr);
        IopSetTestPort(0);
        if (in_ != nullptr) {
            in_->host().resetWallClock();
            for (const auto &n : in_->host().unscripted())
                ADD_FAILURE() << "unscripted question: " << n.text;
        }
        clock_.reset();
        in_.reset();
        std::error_code ec;
        if (!install_.empty())
            std::filesystem::remove_all(install_, ec);
    }
    // Opens the setup of the two nodes with their items and the settings the cases rely on.
    void open(const std::string &main, const std::string &items) {
        const std::string sections = qemfixture::node(1, "127.0.0.2", 3) + qemfixture::node(2, "127.0.0.3", 2) + items;
        ASSERT_EQ(in_->open("two.qem", qemfixture::setup("MasterSampleRate=100000\nNumNetNodes=2\n" + main, sections)), 1)
            << in_->log();
        IsDirty = 0;
        SharedGlobal.VerifyCtrlStep = 0;
        SharedGlobal.UnusedChanWarnMode = 3;
        SharedGlobal.RemoteControlMode = 0;
        in_->host().clearRecords();
    }
    qemhost::Host &host() { return in_->host(); }

    DeviceModel master, slave;

private:
    std::string install_ = qemgolden::hardwareInstallation();
    std::unique_ptr<Instance> in_;
    std::unique_ptr<FakeDevice> masterDevice_, slaveDevice_;
    std::unique_ptr<SteppedClock> clock_;
};

// Each device gets its own node's files and run parameters, and the requests go to the
// nodes in the setup's order.
TEST_F(InitTwoDevices, MasterAndSlave) {
    open("NumHardItems=2\nNumChanItems=2\nNumDataItems=2\n", nodeItems(1, "127.0.0.2") + nodeItems(2, "127.0.0.3"));
    InitDoc doc;
    EXPECT_EQ(doc.DoInit(), 1);
    for (const auto &n : host().notices())
        ADD_FAILURE() << n.text;
    EXPECT_TRUE(master.hasFile("\\batch\\test_1_2.bat"));
    EXPECT_FALSE(master.hasFile("\\batch\\test_2_2.bat"));
    EXPECT_TRUE(slave.hasFile("\\batch\\test_2_2.bat"));
    EXPECT_FALSE(slave.hasFile("\\batch\\test_1_2.bat"));
    ASSERT_EQ(master.runParmsSet().size(), 1u);
    ASSERT_EQ(slave.runParmsSet().size(), 1u);
    EXPECT_EQ(le32(master.runParmsSet()[0], 0), 3u);
    EXPECT_EQ(le32(slave.runParmsSet()[0], 0), 2u);
    EXPECT_EQ(std::string(slave.runParmsSet()[0].c_str() + 304), "test_2_2");
    for (DeviceModel *m : {&master, &slave}) {
        std::lock_guard<std::mutex> lock(m->mutex());
        EXPECT_EQ(m->state().run[1], 1u);
    }
}

// Both nodes store on their PC cards, which hold files, and each has a channel nobody
// uses: every node is asked about its card and its channel before any card is purged or
// any old data file deleted, so that a No anywhere leaves both devices as they were.
TEST_F(InitTwoDevices, NothingIsPurgedOrDeletedBeforeTheLastQuestion) {
    std::string items;
    for (int n = 1; n <= 2; ++n) {
        const std::string node = n == 1 ? "127.0.0.2" : "127.0.0.3";
        std::string own = nodeItems(n, node);
        for (const auto &[from, to] : {std::pair<std::string, std::string>{"PCMStorage=0\n", "PCMStorage=1\n"},
                                       {"PCMCardState=0\n", "PCMCardState=3\nPCMModelNum=CARD\nPCMSerialNum=SN1\n"
                                                           "PCMFormat=FAT\n"}})
            own.replace(own.find(from), from.size(), to);
        const std::string k = std::to_string(n + 2);
        items += own + "[ChanItem_" + k + "]\nPrefix=XDSIMFG\nNodeName=" + node + "\nNumIDs=1\nID_1=u" + k +
                 "\nConnector=n/a\nSampleRate=1000\nDescription_1=G\nType_1=Voltage\nUnits_1=V\nFS_Min_1=-1\n"
                 "FS_Max_1=1\nFGMode=Sine\nScale=1\nOffset=0\nPeriodSamples=100\nCycles=1000\n\n";
    }
    // The hardware library's text, by its key here.
    const std::string purge = "TEXT_PCMCIA_PURGE";
    const std::string unused = "There are 1 channels defined that are not used";
    struct Case {
        const char *name;
        std::deque<int> answers;
        int result;
        std::vector<std::string> asked;
    } cases[] = {
        {"Yes everywhere", {QEM_ANSWER_YES, QEM_ANSWER_YES, QEM_ANSWER_YES, QEM_ANSWER_YES}, 1,
         {purge, unused, purge, unused}},
        {"No at the second node's last question", {QEM_ANSWER_YES, QEM_ANSWER_YES, QEM_ANSWER_YES, QEM_ANSWER_NO}, 0,
         {purge, unused, purge, unused}},
        {"No at the second node's card", {QEM_ANSWER_YES, QEM_ANSWER_YES, QEM_ANSWER_NO}, 0, {purge, unused, purge}},
    };
    auto actions = [](const DeviceModel &m) {
        std::vector<std::string> out;
        for (const auto &e : m.events())
            if (e.request == "Z 4" || e.request == "!FILEDEL")
                out.push_back(e.request);
        return out;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        open("NumHardItems=2\nNumChanItems=4\nNumDataItems=2\n", items);
        SharedGlobal.UnusedChanWarnMode = 1;
        SharedGlobal.VerifyInitPCMPurge = 1;
        for (DeviceModel *m : {&master, &slave}) {
            m->clearEvents();
            m->putFile("\\data\\old.dat", "the last test's data");
            std::lock_guard<std::mutex> lock(m->mutex());
            m->state().card_files = 3;
            m->state().run[1] = 0;
        }
        // What the devices had been told to purge or delete when each question came.
        std::vector<size_t> doneAtQuestion;
        host().onNotice([&](const qemhost::Notice &) { doneAtQuestion.push_back(actions(master).size() + actions(slave).size()); });
        host().scriptAnswers(c.answers);
        InitDoc doc;
        EXPECT_EQ(doc.DoInit(), c.result);
        host().onNotice(nullptr);
        std::vector<std::string> asked;
        for (const auto &n : host().notices())
            asked.push_back(unmarked(n.text));
        ASSERT_EQ(asked.size(), c.asked.size()) << ::testing::PrintToString(asked);
        for (size_t i = 0; i < asked.size(); ++i)
            EXPECT_TRUE(contains(asked[i], c.asked[i])) << asked[i];
        EXPECT_EQ(doneAtQuestion, std::vector<size_t>(c.asked.size(), 0u));
        for (DeviceModel *m : {&master, &slave}) {
            SCOPED_TRACE(m == &master ? "master" : "slave");
            const std::vector<std::string> done = c.result ? std::vector<std::string>{"Z 4", "!FILEDEL"} : std::vector<std::string>{};
            EXPECT_EQ(actions(*m), done);
            EXPECT_EQ(m->hasFile("\\data\\old.dat"), c.result == 0);
            std::lock_guard<std::mutex> lock(m->mutex());
            EXPECT_EQ(m->state().card_files, c.result ? 0u : 3u);
            EXPECT_EQ(m->state().run[1], c.result ? 1u : 0u);
        }
    }
}

} // namespace

namespace {

// Remote control on the processor board's lines: the mode, the question, the device's
// digital I/O word against the remote-control bits, and what the run parameters carry.
TEST_F(Init, ProcessorBoardRemoteControl) {
    struct Case {
        const char *name;
        int16_t mode;
        std::deque<int> answers;
        uint16_t word; // bit n-1 set: line n is an output
        int result;
        uint16_t remoteControl;
        std::vector<const char *> told;
    } cases[] = {
        {"mode 1, lines as configured", 1, {}, 0x3C0, 1, 1, {"The MPB based Remote Test Control option is enabled"}},
        {"mode 2, Yes", 2, {QEM_ANSWER_YES}, 0x3C0, 1, 1,
         {"Do you want to use the Remote Test Control option", "The MPB based Remote Test Control option"}},
        {"mode 2, No: nothing checked", 2, {QEM_ANSWER_NO}, 0x0001, 1, 0, {"Do you want to use the Remote"}},
        {"mode 0: off", 0, {}, 0x0001, 1, 0, {}},
        {"input 1 is an output", 1, {}, 0x3C1, 0, 0, {"Remote Control input bit [1] is defined as an output bit"}},
        {"outputs are inputs", 1, {}, 0x380, 0, 0, {"Remote Control output bit [7] is defined as an input bit"}},
        {"both in one verification", 1, {}, 0x001, 0, 0,
         {"Remote Control input bit [1]", "Remote Control output bit [7]"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        open(goldenSetup());
        SharedGlobal.RemoteControlMode = c.mode;
        SharedGlobal.RemoteRunStopInBit = 1;
        SharedGlobal.RemoteRunningOutBit = 7;
        SharedGlobal.RemoteAlarmOutBit = 8;
        SharedGlobal.RemoteRAMMemLowOutBit = 9;
        SharedGlobal.RemotePCMMemLowOutBit = 10;
        SharedGlobal.DIO_RemoteRunStopInBit = 9;
        SharedGlobal.DIO_RemoteRunningOutBit = 5;
        model.clearEvents();
        {
            std::lock_guard<std::mutex> lock(model.mutex());
            auto &s = model.state();
            s.run[1] = 0;
            s.nvram[23] = static_cast<char>(c.word & 0xff);
            s.nvram[24] = static_cast<char>(c.word >> 8);
        }
        in->host().scriptAnswers(c.answers);
        EXPECT_EQ(doc->DoInit(), c.result);
        std::vector<std::string> texts;
        for (const auto &n : in->host().notices())
            texts.push_back(qemfixture::RecordingMain::plain(n.text));
        EXPECT_EQ(texts.size(), c.told.size()) << ::testing::PrintToString(texts);
        for (size_t i = 0; i < c.told.size() && i < texts.size(); ++i)
            EXPECT_TRUE(contains(texts[i], c.told[i])) << texts[i];
        const auto parms = model.runParmsSet();
        if (c.result) {
            ASSERT_EQ(parms.size(), 1u);
            EXPECT_EQ(static_cast<uint8_t>(parms[0][4]), c.remoteControl);
            // Without remote control the block carries the DIO board's settings.
            EXPECT_EQ(static_cast<uint8_t>(parms[0][8]), c.remoteControl ? 1 : 9);
            EXPECT_EQ(static_cast<uint8_t>(parms[0][12]), c.remoteControl ? 7 : 5);
        } else {
            EXPECT_TRUE(parms.empty());
        }
        expectBalancedWait();
    }
}

} // namespace

namespace {

std::string dio(int n, const std::string &node, const std::string &id, const std::string &extra) {
    return "[HardItem_" + std::to_string(n) + "]\nPrefix=MS_DIO\nNodeName=" + node + "\nID=" + id +
           "\nCode=v2.0\nSN=QXDIO.03-0001\nGPSModel=GPS18\n" + extra + "\n";
}

// The Dravon and GPS clock sources of the first pass, and the Dravon configuration block.
TEST_F(Init, ClockSources) {
    const std::string mdi = "[HardItem_3]\nPrefix=MS_MDI\nNodeName=nodeA\nID=MDI1\nCode=v1.0\nSN=QXMDI.01-0001\n"
                            "Delay=10000\nDecimate=4\n\n";
    struct Case {
        const char *name;
        int nodeType;
        std::string extraHard; // as HardItem_3
        int result;
        const char *told;
    } cases[] = {
        {"Dravon Master without a source", 4, "", 0, "Could not find the required Dravon Interface control source"},
        {"Dravon Master with its interface board", 4, mdi, 1, "generating a 2500 Hz sync clock"},
        {"Dravon Master with a DIO source", 4, dio(3, "nodeA", "DIO1", "MDI_Active=1\nMDI_Delay=9000\nMDI_Decimate=8\n"),
         1, "generating a 1250 Hz sync clock"},
        {"GPS Stand Alone without a source", 6, "", 0, "Could not find the required DIO/GPS control source"},
        {"GPS Stand Alone without a GPS channel", 6, dio(3, "nodeA", "DIO1", "GPS_Clock_Active=1\n"), 0,
         "At least one GPS channel must be defined"},
        {"GPS clock on a Stand Alone node", 1, dio(3, "nodeA", "DIO1", "GPS_Clock_Active=1\n"), 0,
         "For DIO board <DIO1> : The GPS Clock Generation option"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string s = goldenSetup();
        const std::string typeLine = "NodeType=3\n";
        s.replace(s.find(typeLine), typeLine.size(), "NodeType=" + std::to_string(c.nodeType) + "\n");
        if (!c.extraHard.empty()) {
            s.replace(s.find("NumHardItems=2\n"), 15, "NumHardItems=3\n");
            s += c.extraHard;
        }
        open(s);
        model.clearEvents();
        {
            std::lock_guard<std::mutex> lock(model.mutex());
            model.state().run[1] = 0;
        }
        EXPECT_EQ(doc->DoInit(), c.result);
        EXPECT_TRUE(told(c.told)) << ::testing::PrintToString(noticeTexts());
        if (c.result) {
            const std::string block = model.file("\\dravon\\config");
            ASSERT_EQ(block.size(), 21u);
            const bool board = contains(c.name, "interface");
            EXPECT_EQ(le32(block, 0), board ? 10000u : 9000u);
            EXPECT_EQ(le32(block, 4), board ? 4u : 8u);
            EXPECT_EQ(std::string(block.c_str() + 8), board ? "MDI1" : "DIO1");
        } else {
            EXPECT_TRUE(model.runRequests().empty());
        }
        model.putFile("\\dravon\\config", "");
        expectBalancedWait();
    }
}

// Channels that nothing uses: the first 16 IDs, broken after every fourth, and ", ...".
TEST_F(Init, UnusedChannelWarning) {
    std::string sections = qemfixture::node(1, "nodeA") + mpb(1, "nodeA");
    for (int i = 1; i <= 18; ++i)
        sections += "[ChanItem_" + std::to_string(i) + "]\nPrefix=XDSIMFG\nNodeName=nodeA\nNumIDs=1\nID_1=c" +
                    std::to_string(i) +
                    "\nConnector=n/a\nSampleRate=1000\nDescription_1=G\nType_1=Voltage\nUnits_1=V\nFS_Min_1=-1\n"
                    "FS_Max_1=1\nFGMode=Sine\nScale=1\nOffset=0\nPeriodSamples=100\nCycles=1000\n\n";
    sections += "[DataItem_1]\nPrefix=MS_TIMHIS\nNodeName=nodeA\nID=TH\nInputChs=1\nInputCh_1=c18\nConnector=n/a\n"
                "TrigCond=Always On\nTrigChan=\nDataType=Float32\nHaveTimeChan=0\nPCMStorage=0\n\n";
    open(qemfixture::setup("MasterSampleRate=100000\nNumHardItems=1\nNumNetNodes=1\nNumChanItems=18\nNumDataItems=1\n",
                           sections));
    SharedGlobal.UnusedChanWarnMode = 2;
    in->host().scriptAnswers({QEM_ANSWER_NO});
    EXPECT_EQ(doc->DoInit(), 0);
    ASSERT_EQ(in->host().notices().size(), 1u);
    EXPECT_EQ(qemfixture::RecordingMain::plain(in->host().notices()[0].text),
              "There are 17 channels defined that are not used in any Data Mode!\n\n"
              "c1, c2, c3, c4, \nc5, c6, c7, c8, \nc9, c10, c11, c12, \nc13, c14, c15, c16, ...\n\n"
              "Do you want to proceed?");
    EXPECT_EQ(in->host().notices()[0].type, 0x402u);
    // Refused before the device's data files were touched.
    for (const auto &e : model.events())
        EXPECT_NE(e.request, "!FILEDEL");
}

} // namespace

namespace {

// Remote control through a DIO board on a lite processor board: bank A's lines against
// the remote-control bits, the missing board, and the board's image sent without items.
TEST_F(Init, DioRemoteControl) {
    struct Case {
        const char *name;
        const char *inputMask; // bank A, hex; empty: no DIO board
        int result;
        const char *told;
    } cases[] = {
        {"lines as configured", "0F", 1, "The DIO based Remote Test Control option is enabled"},
        {"output 5 is an input", "1F", 0, "Remote Control output bit [5] is defined as an input bit in the hardware [DIO1 Bank A]"},
        {"input 1 is an output", "0E", 0, "Remote Control input bit [1] is defined as an output bit in the hardware [DIO1 Bank A]"},
        {"no DIO board", "", 0, "Can't find DIO board for Remote Test Run Control!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string s = goldenSetup();
        const std::string sn = "SN=QXMPB.12-0001";
        s.replace(s.find(sn), sn.size(), "SN=VLMPB.01-0001");
        if (c.inputMask[0] != '\0') {
            s.replace(s.find("NumHardItems=2\n"), 15, "NumHardItems=3\n");
            s += dio(3, "nodeA", "DIO1", std::string("InputMask_1=") + c.inputMask + "\n");
        }
        open(s);
        SharedGlobal.DIO_RemoteControlMode = 1;
        SharedGlobal.DIO_RemoteRunStopInBit = 1;
        SharedGlobal.DIO_RemoteRunningOutBit = 5;
        SharedGlobal.DIO_RemoteAlarmOutBit = 6;
        SharedGlobal.DIO_RemoteRAMMemLowOutBit = 7;
        SharedGlobal.DIO_RemotePCMMemLowOutBit = 8;
        model.clearEvents();
        {
            std::lock_guard<std::mutex> lock(model.mutex());
            model.state().run[1] = 0;
        }
        EXPECT_EQ(doc->DoInit(), c.result);
        EXPECT_TRUE(told(c.told)) << ::testing::PrintToString(noticeTexts());
        const auto parms = model.runParmsSet();
        if (c.result) {
            ASSERT_EQ(parms.size(), 1u);
            EXPECT_EQ(static_cast<uint8_t>(parms[0][4]), 2);
            EXPECT_EQ(static_cast<uint8_t>(parms[0][8]), 1);
            EXPECT_EQ(static_cast<uint8_t>(parms[0][12]), 5);
            EXPECT_EQ(model.file("\\xdcr\\test.DIO1").size(), 2508u);
        } else {
            EXPECT_TRUE(parms.empty());
        }
        expectBalancedWait();
    }
}

} // namespace

namespace {

// PC card storage against the processor board's card state.
TEST_F(Init, PcCardStorage) {
    struct Case {
        const char *name;
        int cardState;
        int pcmStorage;
        int remoteRamDisk;
        int result;
        const char *told;
        uint32_t word0, word72;
    } cases[] = {
        {"data mode on the card, no card", 0, 1, 0, 0,
         "PC Card storage is specified in the data mode set, but there is no valid PC Card inserted!", 0, 0},
        {"RAM disk header on the card, no card", 0, 0, 1, 0,
         "PC Card is specified for storage of the RAM disk header file, but there is no valid PC Card inserted!", 0, 0},
        {"a card nobody stores on", 3, 0, 0, 1,
         "A PC Card is installed in the KIV, but no PC Card storage is specified in the data mode set!", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string s = goldenSetup();
        const std::string card = "PCMCardState=0\n";
        s.replace(s.rfind(card), card.size(),
                  "PCMCardState=" + std::to_string(c.cardState) +
                      (c.cardState == 3 ? "\nPCMModelNum=CARD\nPCMSerialNum=SN1\nPCMFormat=FAT\n" : "\n"));
        const std::string storage = "PCMStorage=0\n";
        s.replace(s.find(storage), storage.size(), "PCMStorage=" + std::to_string(c.pcmStorage) + "\n");
        open(s);
        SharedGlobal.DoRemoteRamDisk = c.remoteRamDisk;
        model.clearEvents();
        {
            std::lock_guard<std::mutex> lock(model.mutex());
            model.state().run[1] = 0;
        }
        EXPECT_EQ(doc->DoInit(), c.result);
        EXPECT_TRUE(told(c.told)) << ::testing::PrintToString(noticeTexts());
        if (c.result) {
            const std::string pcm = model.file("\\pcmcia\\config");
            ASSERT_EQ(pcm.size(), 76u);
            EXPECT_EQ(le32(pcm, 0), c.word0);
            EXPECT_EQ(le32(pcm, 72), c.word72);
        } else {
            EXPECT_TRUE(model.runRequests().empty());
        }
        expectBalancedWait();
    }
}

} // namespace

namespace {

// After a good initialisation: the tip about a smart high level board without its
// engineering change, once per board; Cancel asks no more, Yes finds no help here.
TEST_F(Init, HighLevelBoardTip) {
    struct Case {
        const char *name;
        int answer;
        std::vector<const char *> told;
    } cases[] = {
        {"No", QEM_ANSWER_NO, {"The High Level SS board <QXHLS.02-0007> does not have ECN #1286 logged."}},
        {"Yes", QEM_ANSWER_YES,
         {"The High Level SS board <QXHLS.02-0007>", "Qem API restriction - can't access the Qem Help!"}},
        {"Cancel", QEM_ANSWER_CANCEL, {"The High Level SS board <QXHLS.02-0007>"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string s = goldenSetup();
        s.replace(s.find("NumHardItems=2\n"), 15, "NumHardItems=3\n");
        s += "[HardItem_3]\nPrefix=MS_HLSS\nNodeName=nodeA\nID=HLS1\nCode=v1.0\nSN=QXHLS.02-0007\n\n";
        open(s);
        {
            std::lock_guard<std::mutex> lock(model.mutex());
            model.state().run[1] = 0;
        }
        in->host().scriptAnswers({c.answer});
        EXPECT_EQ(doc->DoInit(), 1);
        std::vector<std::string> texts;
        for (const auto &n : in->host().notices())
            texts.push_back(unmarked(n.text));
        ASSERT_EQ(texts.size(), c.told.size()) << ::testing::PrintToString(texts);
        for (size_t i = 0; i < texts.size(); ++i)
            EXPECT_TRUE(contains(texts[i], c.told[i])) << texts[i];
        EXPECT_EQ(in->host().notices()[0].type, 0x404u);
    }
}

// Batch mode nobody can answer: the remote control question is not asked and the safe
// answer (off) holds, while the device's refusals to initialise are still reported.
TEST_F(Init, BatchModeTakesTheSafeAnswerAndReportsRefusals) {
    std::string sections = qemfixture::node(1, "nodeA", 3) + nodeItems(1, "nodeA");
    open(qemfixture::setup("MasterSampleRate=100000\nNumHardItems=1\nNumNetNodes=1\nNumChanItems=1\nNumDataItems=1\n",
                           sections));
    snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "remote.bat");
    SharedGlobal.RemoteControlMode = 2;
    {
        std::lock_guard<std::mutex> lock(model.mutex());
        model.state().run[1] = 0;
        model.state().nvram[23] = static_cast<char>(0xC0);
        model.state().nvram[24] = 0x03;
    }
    EXPECT_EQ(doc->DoInit(), 1) << ::testing::PrintToString(noticeTexts());
    EXPECT_FALSE(told("Remote Test Control option")) << ::testing::PrintToString(noticeTexts());
    const auto parms = model.runParmsSet();
    ASSERT_EQ(parms.size(), 1u);
    EXPECT_EQ(static_cast<uint8_t>(parms[0][4]), 0);

    struct Case {
        const char *name;
        std::vector<uint32_t> run;
        const char *told;
    } cases[] = {
        {"reset lock", {1, 0, 0, 0, 0, 0, 0}, "initializing from a reset"},
        {"test running", {0, 1, 0, 1, 0, 0, 0}, "Test cannot be initialized when a test is running."},
        {"preview running", {0, 1, 1, 0, 0, 0, 0}, "Test cannot be initialized when a test is running."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        open(goldenSetup());
        snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "remote.bat");
        model.clearEvents();
        {
            std::lock_guard<std::mutex> lock(model.mutex());
            for (int i = 0; i < 7; ++i)
                model.state().run[i] = c.run[static_cast<size_t>(i)];
        }
        EXPECT_EQ(doc->DoInit(), 0);
        EXPECT_TRUE(told(c.told)) << ::testing::PrintToString(noticeTexts());
        EXPECT_TRUE(model.runRequests().empty());
    }
    SharedGlobal.Paths[QEM_PATH_BATCH][0] = '\0';
}

// Remote control with a Slave in the setup: the reminder to keep the switch off, shown
// in batch mode too, while the Slave itself is verified without remote control.
TEST_F(Init, RemoteControlReminderWithASlave) {
    std::string sections = qemfixture::node(1, "nodeA", 3) + qemfixture::node(2, "nodeB", 2) +
                           nodeItems(1, "nodeA") + nodeItems(2, "nodeB");
    open(qemfixture::setup("MasterSampleRate=100000\nNumHardItems=2\nNumNetNodes=2\nNumChanItems=2\nNumDataItems=2\n",
                           sections));
    snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "remote.bat");
    SharedGlobal.RemoteControlMode = 1;
    SharedGlobal.RemoteRunStopInBit = 1;
    SharedGlobal.RemoteRunningOutBit = 7;
    SharedGlobal.RemoteAlarmOutBit = 8;
    SharedGlobal.RemoteRAMMemLowOutBit = 9;
    SharedGlobal.RemotePCMMemLowOutBit = 10;
    {
        std::lock_guard<std::mutex> lock(model.mutex());
        model.state().run[1] = 0;
        model.state().nvram[23] = static_cast<char>(0xC0);
        model.state().nvram[24] = 0x03;
    }
    EXPECT_EQ(doc->DoInit(), 1);
    SharedGlobal.Paths[QEM_PATH_BATCH][0] = '\0';
    int reminders = 0;
    for (const auto &n : in->host().notices())
        reminders += contains(n.text, "Verify that the Remote Control run switch is in the off position") ? 1 : 0;
    EXPECT_EQ(reminders, 1);
    // Both nodes carry the remote source the Master's verification chose.
    const auto parms = model.runParmsSet();
    ASSERT_EQ(parms.size(), 2u);
    EXPECT_EQ(static_cast<uint8_t>(parms[0][4]), 1);
    EXPECT_EQ(static_cast<uint8_t>(parms[1][4]), 1);
}

} // namespace
