// The calibration entries against the real device server ("-qem") on the simulated full
// rack: two bridges calibrated by their internal shunt, checked as a group and looped
// with the shunt loop's log, the board's shunts switched by the preparation each time.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <errno.h>
#include <math.h>
#include <poll.h>
#include <stdio.h>
#include <time.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "calentries.h"
#include "dlg_fixture.h"
#include "kivboards.h"
#include "kivmstack.h"
#include "qem_hardmods.h"
#include "qemchan.h"
#include "qemmsiop.h"
#include "shim.h"
#include "vesk/testing/link_device.h"
#include "vesk/testing/server.h"

namespace {

using vesk::testing::DeviceRoot;
using vesk::testing::RackProcess;
using vesk::testing::ServerProcess;

constexpr UINT kOptions = 400, kSummary = 421;
constexpr int kOptZero = 15605, kOptLoop = 15606, kLoopCount = 15607;

// What the wait messages were open for: the loop's messages are stepped, every other
// wait (the device's settling) is real.
struct Waits {
    std::string open;
    std::vector<std::pair<std::string, DWORD>> loopWaits;
    // Called with each loop's message before its wait.
    std::function<void(const std::string &)> onLoop;
};
Waits *g_waits = nullptr;

DWORD Now(void *) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<DWORD>(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}
void Wait(void *, DWORD ms) {
    if (g_waits != nullptr && g_waits->open.rfind("Shunt Loop ", 0) == 0) {
        g_waits->loopWaits.push_back({g_waits->open, ms});
        if (g_waits->onLoop) g_waits->onLoop(g_waits->open);
        return;
    }
    usleep(ms * 1000);
}
int WaitFd(void *, int fd, short events, DWORD ms) {
    struct pollfd p = {fd, events, 0};
    for (;;) {
        const int n = poll(&p, 1, static_cast<int>(ms));
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -1 : n == 0 ? 0 : p.revents;
    }
}

class CalEntriesServer : public dlgtest::DlgTest {
protected:
    void SetUp() override {
        // The server and its boards first: the private network is taken before the window
        // layer starts any thread of its own.
        ASSERT_NO_FATAL_FAILURE(vesk::testing::boot_qem_server(root_, rack_, server_));
        DlgTest::SetUp();
        if (HasFatalFailure()) return;
        g->ShuntDevPercent = 1.0f;
        // The hardware library joins the global scope, as the program loads it: the board
        // checks of a preparation reach it by name.
        hard = dlopen(QEMMSHRD_PATH, RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(hard, nullptr) << dlerror();
        if (auto dllMain = reinterpret_cast<BOOL (*)(HINSTANCE, DWORD, LPVOID)>(dlsym(hard, "DllMain")))
            dllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
        ASSERT_TRUE(host.loadMessages(QEMMSHRD_MESSAGE_FILE));
        for (const char *p : {"MS_MPB", "MS_BRIDGE"}) {
            TBaseModuleEntry e{};
            snprintf(e.name, sizeof e.name, "%s", p);
            snprintf(e.prefix, sizeof e.prefix, "%s", p);
            mods.push_back(e);
        }
        g->HardMods = mods.data();
        g->NumHardMods = static_cast<int32_t>(mods.size());
        // The bridge families of the test installation, which the rack's board takes.
        DelKIVFilters(g.get());
        const std::string install = std::string(VESK_SOURCE_DIR) + "/testing/filtertables/install";
        snprintf(g->Paths[QEM_PATH_INSTALL], QEM_PATH_LEN, "%s", install.c_str());
        snprintf(g->Paths[QEM_PATH_RESINI], QEM_PATH_LEN, "%s/QemMSRes.ini", install.c_str());
        int code = -1;
        ASSERT_EQ(LoadQEMFilterSets(g.get(), &code, 1), 1) << code;
        filtersLoaded = true;
        _genhard *h = bridgeBoard("Brg_3", {1, 2}, "127.0.0.1");
        snprintf(h->SerialNum, sizeof h->SerialNum, "QXBRG.02-1");
        modRec.assign(sizeof(_bridgemod), 0);
        h->ModRec = modRec.data();
        // The device's master rate, as the channel module has it before it calls an entry.
        ASSERT_NE(CreateMiStCommObject(g.get()), nullptr);
        g->CommLink->Network = CreateNetworkObject(KIV_LINK_PORT, "127.0.0.1", 5000, 61440);
        ASSERT_NE(g->CommLink->Network, nullptr);
        ASSERT_EQ(ControlLinkOpen(g.get(), 1), 1) << server_.log();
        ASSERT_EQ(GetKIVRate(g->CommLink, &rate), 1) << server_.log();
        CloseSubLink(g.get());
        NetNodeClose(g.get());
        snprintf(netNode.NodeName, sizeof netNode.NodeName, "127.0.0.1");
        netNode.ConnectTimeout = 10;
        netNode.SockBufsize = 61440;
        g->NodeList = &netNode;
        ASSERT_NO_FATAL_FAILURE(inputs("350,350", "brg3.bridges"));
        ASSERT_NO_FATAL_FAILURE(inputs("0.002,-0.001", "brg3.inputs"));
        g_waits = &waits;
        static const TQemClock clock = {Now, Wait, WaitFd, nullptr};
        TAPI_Unix_SetClock(&clock);
        SetInitKIVWaitMsgProc([](void **, const char *text) {
            if (g_waits != nullptr) g_waits->open = std::string(text);
            return 1;
        });
        SetExitKIVWaitMsgProc([](void *) {
            if (g_waits != nullptr) g_waits->open.clear();
            return 1;
        });
        ASSERT_NE(getcwd(old, sizeof old), nullptr);
        ASSERT_EQ(chdir(tmp.c_str()), 0);
    }
    void TearDown() override {
        TAPI_Unix_SetClock(nullptr);
        g_waits = nullptr;
        if (old[0] != '\0') {
            EXPECT_EQ(chdir(old), 0);
        }
        PtrListDest(&selection);
        if (g && g->CommLink != nullptr) {
            CloseSubLink(g.get());
            NetNodeClose(g.get());
            FreeMiStCommObject(g.get());
            DestroyNetworkObject();
            g->CommLink = nullptr;
        }
        if (g) {
            g->NodeList = nullptr;
            g->HardMods = nullptr;
            g->NumHardMods = 0;
        }
        if (g && filtersLoaded) FreeQEMFilterSets(g.get());
        DlgTest::TearDown();
        if (hard != nullptr) {
            if (auto dllMain = reinterpret_cast<BOOL (*)(HINSTANCE, DWORD, LPVOID)>(dlsym(hard, "DllMain")))
                dllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
            dlclose(hard);
        }
        IopSetTestPort(0);
        EXPECT_TRUE(server_.running()) << server_.log();
        if (HasFailure()) fprintf(stderr, "server:\n%s\n", server_.log().c_str());
        server_.stop();
    }

    // A board's inputs from now on, once the rack has them.
    void inputs(const std::string &values, const std::string &file) {
        const std::string path = root_.path("/dev/vesk/" + file);
        { std::ofstream(path + ".new") << values; }
        ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
        for (int i = 0; i < 2000; ++i) {
            std::ifstream taken(path + ".taken");
            std::stringstream text;
            text << taken.rdbuf();
            if (text.str() == values) return;
            usleep(5000);
        }
        FAIL() << "the rack did not take " << file << " " << values;
    }

    // A full 350-ohm strain bridge at 10 V, calibrated by its "100 KOhm Span" shunt from
    // a PreShunt Value of 0 with the shunt's own equivalent strain.
    _genchan *shuntBridge(const char *id, const char *conn) {
        _genchan *c = bridge(id, conn, 100.0f);
        snprintf(c->NodeName, sizeof c->NodeName, "127.0.0.1");
        auto *r = static_cast<_bridgexdcr *>(c->XdcrRec);
        r->Excitation = 10.0f;
        r->ExcitProportional = 1;
        r->DoLeadWireCorr = 1;
        r->BridgeType = 1;
        r->BridgeResist = 350.0f;
        r->BridgeFactor = 4.0f;
        r->GageFactor = 2.0f;
        snprintf(r->Filter, sizeof r->Filter, "Butterworth 8P");
        r->BreakFreq = 15.0f;
        const float eng = -1000000.0f * 350.0f / ((350.0f + 100000.0f) * 2.0f) / 4.0f;
        r->Gen.CalSteps = 2;
        r->Gen.Step[0] = {5, 0.0f, 0.002f};
        r->Gen.Step[1] = {8, eng, -0.0175f};
        r->Gen.CalSlope = eng / -0.0175f;
        r->Gen.CalIntercept = -r->Gen.CalSlope * 0.002f;
        snprintf(c->CalDate, sizeof c->CalDate, "12/01/26");
        PtrListAdd(&selection, c);
        return c;
    }
    std::string allBoxes() const {
        std::string out;
        for (const auto &b : drv.boxes) out += b.caption + ": " + b.text + "\n";
        return out;
    }
    static std::string slurp(const std::string &p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    DeviceRoot root_;
    RackProcess rack_{root_};
    ServerProcess server_{root_};
    std::vector<char> modRec;
    std::vector<TBaseModuleEntry> mods;
    void *hard = nullptr;
    _netnode netNode{};
    float rate = 0.0f;
    bool filtersLoaded = false;
    _ptrList *selection = nullptr;
    Waits waits;
    char old[4096] = {};
};

// A loop of two over two shunt calibrated bridges: each loop is announced for a second,
// the board's readings go through the check, the summary of the last loop opens, and the
// log names both connectors and the completed loops.
TEST_F(CalEntriesServer, ShuntLoopOfTwoWritesTheLog) {
    _genchan *a = shuntBridge("B1", "Brg_3.c01");
    _genchan *b = shuntBridge("B2", "Brg_3.c02");
    const _genxdcr before = *GetGenericXdcr(a);
    drv.onDialog(kOptions, [&](CDialog &d) {
        EXPECT_TRUE(enabled(d, kOptLoop));
        drv.click(d, kOptLoop);
        typeIn(d, kLoopCount, "2");
        drv.click(d, IDOK);
    });
    int summaries = 0;
    drv.onDialog(kSummary, [&](CDialog &d) {
        ++summaries;
        d.EndDialog(IDOK);
    });
    drv.answerBox(IDOK); // the ordered plan
    drv.answerBox(IDOK); // the log written
    EXPECT_EQ(CHANCalOptions(2, selection, &netNode, 0, 1, rate, 1), 0) << allBoxes() << server_.log();
    EXPECT_TRUE(drv.failures.empty()) << drv.failures[0] << allBoxes();
    EXPECT_EQ(summaries, 1);
    const std::vector<std::pair<std::string, DWORD>> wantWaits = {{"Shunt Loop 1 of 2", 1000}, {"Shunt Loop 2 of 2", 1000}};
    EXPECT_EQ(waits.loopWaits, wantWaits);
    ASSERT_EQ(drv.boxes.size(), 2u) << allBoxes();
    EXPECT_EQ(drv.boxes[1].caption, "Shunt Loop Log File Written");
    EXPECT_EQ(drv.boxes[1].type & MB_ICONMASK, static_cast<UINT>(MB_ICONINFORMATION));
    EXPECT_EQ(drv.boxes[1].text, tmp + "/shntloop.log");
    const std::string log = slurp(tmp + "/shntloop.log");
    EXPECT_EQ(log.rfind("Log of Shunt Calibration Loop Checks\n\nConnID\t%DevIdeal\t", 0), 0u) << log;
    EXPECT_NE(log.find("\nBrg_3.c01\t0002\t"), std::string::npos) << log;
    EXPECT_NE(log.find("\nBrg_3.c02\t0002\t"), std::string::npos) << log;
    const std::string end = "\n2 of 2 loops completed!";
    ASSERT_GE(log.size(), end.size());
    EXPECT_EQ(log.substr(log.size() - end.size()), end) << log;
    // A check leaves the stored calibrations as they were.
    EXPECT_EQ(memcmp(&before, GetGenericXdcr(a), sizeof before), 0);
    EXPECT_STREQ(b->CalDate, "12/01/26");
}

// The device is gone when the fourth of ten loops starts: that loop fails, the run ends,
// and the log still gets the statistics of the three loops done.
TEST_F(CalEntriesServer, AFailedLoopEndsTheRunAndTheLogCountsTheLoopsDone) {
    shuntBridge("B1", "Brg_3.c01");
    shuntBridge("B2", "Brg_3.c02");
    drv.onDialog(kOptions, [&](CDialog &d) {
        drv.click(d, kOptLoop);
        typeIn(d, kLoopCount, "10");
        drv.click(d, IDOK);
    });
    waits.onLoop = [](const std::string &text) {
        // A port nobody listens on: the node does not open.
        if (text == "Shunt Loop 4 of 10") IopSetTestPort(1);
    };
    drv.answerBox(IDOK); // the ordered plan
    drv.answerBox(IDOK); // the node that does not open
    drv.answerBox(IDOK); // the log written
    EXPECT_EQ(CHANCalOptions(2, selection, &netNode, 0, 1, rate, 1), 0) << allBoxes() << server_.log();
    IopSetTestPort(KIV_LINK_PORT);
    EXPECT_TRUE(drv.failures.empty()) << drv.failures[0] << allBoxes();
    ASSERT_EQ(waits.loopWaits.size(), 4u);
    EXPECT_EQ(waits.loopWaits.back().first, "Shunt Loop 4 of 10");
    const std::string log = slurp(tmp + "/shntloop.log");
    EXPECT_NE(log.find("\nBrg_3.c01\t0003\t"), std::string::npos) << log;
    EXPECT_NE(log.find("\nBrg_3.c02\t0003\t"), std::string::npos) << log;
    const std::string end = "\n3 of 10 loops completed!";
    ASSERT_GE(log.size(), end.size());
    EXPECT_EQ(log.substr(log.size() - end.size()), end) << log;
    ASSERT_EQ(drv.boxes.size(), 3u) << allBoxes();
    EXPECT_EQ(drv.boxes.back().text, tmp + "/shntloop.log") << allBoxes();
}

// The group meter over the two bridges in the layout of each display mode, reading the
// board until it is closed; the acquisition is stopped after it.
TEST_F(CalEntriesServer, GroupMeterOpensTheLayoutOfTheDisplayMode) {
    shuntBridge("B1", "Brg_3.c01");
    shuntBridge("B2", "Brg_3.c02");
    const std::pair<int, UINT> cases[] = {{1, 414}, {2, 430}, {3, 431}, {0, 430}};
    for (auto [mode, templ] : cases) {
        SCOPED_TRACE(mode);
        g->GrpDvmDisplayMode = mode;
        bool shown = false;
        drv.onDialog(templ, [&](CDialog &d) {
            shown = true;
            drv.advance(250);
            drv.click(d, IDCANCEL);
            drv.advance(250);
        });
        // The rack's board carries an older firmware than the board check wants: told, and
        // the meter goes on.
        drv.answerBox(IDOK);
        EXPECT_EQ(CHANGrpDisplay(2, selection, &netNode, 0, 1, rate, 0), 1) << allBoxes() << server_.log();
        EXPECT_TRUE(shown);
        EXPECT_TRUE(drv.failures.empty()) << drv.failures[0] << allBoxes();
    }
    EXPECT_EQ(drv.boxes.size(), 4u) << allBoxes();
}

// The batch mode's zero adjustment: the device setup prepared by the entry itself, the
// present readings moved to the value given, and no dialog or box on the way.
TEST_F(CalEntriesServer, BatchZeroAdjustMovesTheReadingsWithoutADialog) {
    _genchan *a = shuntBridge("B1", "Brg_3.c01");
    _genchan *b = shuntBridge("B2", "Brg_3.c02");
    snprintf(g->Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s/run.bat", tmp.c_str());
    const float slopes[2] = {GetGenericXdcr(a)->CalSlope, GetGenericXdcr(b)->CalSlope};
    EXPECT_EQ(CHANBatchZeroAdjust(25.0f, selection, &netNode, 0, g.get()), 1) << allBoxes() << server_.log();
    // The inputs read 2 mV and -1 mV: they now show 25 units.
    EXPECT_NEAR(GetGenericXdcr(a)->CalIntercept, 25.0f - slopes[0] * 0.002f, fabsf(slopes[0]) * 2e-6f);
    EXPECT_NEAR(GetGenericXdcr(b)->CalIntercept, 25.0f + slopes[1] * 0.001f, fabsf(slopes[1]) * 2e-6f);
    EXPECT_FLOAT_EQ(GetGenericXdcr(a)->CalSlope, slopes[0]);
    EXPECT_TRUE(drv.boxes.empty()) << allBoxes();
    EXPECT_TRUE(drv.failures.empty()) << drv.failures[0];
}

// The check runs the classes in their order: the board is shunted for the two shunt
// calibrated bridges before the two bridges of one external value and a span are read.
TEST_F(CalEntriesServer, CheckRunsTheClassesInOrderAsTheBoardSeesThem) {
    ASSERT_NO_FATAL_FAILURE(inputs("350,350,350,350", "brg3.bridges"));
    ASSERT_NO_FATAL_FAILURE(inputs("0.002,-0.001,0.003,0.004", "brg3.inputs"));
    // Listed first, checked last.
    for (const char *conn : {"Brg_3.c03", "Brg_3.c04"}) {
        _genchan *c = shuntBridge(conn + 6, conn);
        auto *r = static_cast<_bridgexdcr *>(c->XdcrRec);
        r->Gen.Step[0] = {0, 0.0f, 0.0f};
        r->Gen.Step[1] = {3, 1000.0f, 0.005f};
    }
    shuntBridge("B1", "Brg_3.c01");
    shuntBridge("B2", "Brg_3.c02");
    int rows = -1;
    drv.onDialog(kSummary, [&](CDialog &d) {
        rows = static_cast<int>(drv.items(item(d, 15701)->m_hWnd).size());
        d.EndDialog(IDOK);
    });
    drv.answerBox(IDYES); // the two external bridges in parallel
    drv.answerBox(IDOK);  // the ordered plan
    drv.answerBox(IDOK);  // impose the value
    EXPECT_EQ(CHANCalOptions(4, selection, &netNode, 0, 2, rate, 1), 0) << allBoxes() << server_.log();
    EXPECT_TRUE(drv.failures.empty()) << drv.failures[0] << allBoxes();
    EXPECT_EQ(rows, 4);
    // The board's own record: the shunt class is switched in and out before the other
    // class's channels are set up, and those are never shunted.
    const std::string t = slurp(root_.path("/dev/vesk/brg3.transcript"));
    const size_t shunted = t.find("CHANNEL=0 SHUNT=100K"), restored = t.rfind("CHANNEL=1 SHUNT=OFF"),
                 external = t.find("CHANNEL=2 BRIDGE_TYPE=");
    ASSERT_NE(shunted, std::string::npos) << t;
    ASSERT_NE(external, std::string::npos) << t;
    EXPECT_LT(shunted, external);
    EXPECT_LT(restored, external);
    EXPECT_EQ(t.find("CHANNEL=2 SHUNT=100K"), std::string::npos);
    EXPECT_EQ(t.find("CHANNEL=3 SHUNT=100K"), std::string::npos);
}

// Zero adjust chosen in the dialog: the present readings of both bridges become 0 and the
// entry gives the core's result.
TEST_F(CalEntriesServer, ZeroAdjustOptionMovesTheReadingsToZero) {
    _genchan *a = shuntBridge("B1", "Brg_3.c01");
    _genchan *b = shuntBridge("B2", "Brg_3.c02");
    ASSERT_NO_FATAL_FAILURE(inputs("0.003,0.001", "brg3.inputs"));
    const float slopes[2] = {GetGenericXdcr(a)->CalSlope, GetGenericXdcr(b)->CalSlope};
    drv.onDialog(kOptions, [&](CDialog &d) {
        drv.click(d, kOptZero);
        drv.click(d, IDOK);
    });
    EXPECT_EQ(CHANCalOptions(2, selection, &netNode, 0, 1, rate, 1), 1) << allBoxes() << server_.log();
    EXPECT_NEAR(GetGenericXdcr(a)->CalIntercept, -slopes[0] * 0.003f, fabsf(slopes[0]) * 2e-6f);
    EXPECT_NEAR(GetGenericXdcr(b)->CalIntercept, -slopes[1] * 0.001f, fabsf(slopes[1]) * 2e-6f);
    EXPECT_EQ(std::string(a->CalDate).back(), '~');
    EXPECT_TRUE(drv.failures.empty()) << drv.failures[0] << allBoxes();
}

// An uncalibrated selection is calibrated without the options dialog: the plan is
// confirmed and the board's shunt readings give both bridges their calibration.
TEST_F(CalEntriesServer, UncalibratedSelectionIsCalibratedByTheShunt) {
    _genchan *a = shuntBridge("B1", "Brg_3.c01");
    _genchan *b = shuntBridge("B2", "Brg_3.c02");
    for (_genchan *c : {a, b}) {
        c->CalDate[0] = '\0';
        GetGenericXdcr(c)->CalSlope = 1.0f;
        GetGenericXdcr(c)->CalIntercept = 0.0f;
    }
    drv.answerBox(IDOK); // the ordered plan
    EXPECT_EQ(CHANCalOptions(2, selection, &netNode, 0, 1, rate, 1), 1) << allBoxes() << server_.log();
    const float eng = GetGenericXdcr(a)->Step[1].EngValue;
    // The rack moves a 350-ohm full bridge at 10 V by this much under the 100 kOhm shunt.
    const double shift = -10.0 * 350.0 / (2.0 * (350.0 + 200000.0));
    for (_genchan *c : {a, b}) {
        SCOPED_TRACE(c->IDs[0]);
        EXPECT_NE(c->CalDate[0], '\0');
        EXPECT_NEAR(GetGenericXdcr(c)->CalSlope, eng / shift, fabs(eng / shift) * 1e-3);
    }
    EXPECT_TRUE(drv.failures.empty()) << drv.failures[0] << allBoxes();
}

// A check without the dialog (the channel module's check mode): the plan is confirmed,
// the class is measured on the board and its two results open the summary.
TEST_F(CalEntriesServer, CheckModeMeasuresTheClassAndShowsTheSummary) {
    shuntBridge("B1", "Brg_3.c01");
    shuntBridge("B2", "Brg_3.c02");
    int rows = -1;
    drv.onDialog(kSummary, [&](CDialog &d) {
        rows = static_cast<int>(drv.items(item(d, 15701)->m_hWnd).size());
        d.EndDialog(IDOK);
    });
    drv.answerBox(IDOK); // the ordered plan
    EXPECT_EQ(CHANCalOptions(2, selection, &netNode, 0, 2, rate, 1), 0) << allBoxes() << server_.log();
    EXPECT_TRUE(drv.failures.empty()) << drv.failures[0] << allBoxes();
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(drv.boxes.size(), 1u) << allBoxes();
}

} // namespace
