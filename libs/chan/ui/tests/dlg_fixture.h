// The channel dialogs' tests: the libraries through the host with the utility dialogs
// installed (the core's messages become scripted boxes too), a shared state with the
// option tables and a small filter installation, bridge boards and channels.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "chandlg.h"
#include "chnui_fixture.h"
#include "msgtable.h"
#include "qemlabels.h"
#include "vesk/testing/hard_table.h"

QEM_CAPI int32_t XDMS_BRIDGEConfig(_genchan *c, int32_t mode, const char *orderNode, const char *orderConn);
QEM_CAPI int32_t XDMS_BRIDGEInit(_genchan *c);
QEM_CAPI int32_t XDMS_BRIDGEDestroy(_genchan *c);
QEM_CAPI int32_t XDMS_LOLEVConfig(_genchan *c, int32_t mode, const char *orderNode, const char *orderConn);
QEM_CAPI int32_t XDMS_LOLEVInit(_genchan *c);
QEM_CAPI int32_t XDMS_HILEVInit(_genchan *c);
QEM_CAPI int32_t XDMS_ISOTCInit(_genchan *c);
QEM_CAPI int32_t XDMS_STDTCInit(_genchan *c);
QEM_CAPI int32_t XDMS_DIGBWIInit(_genchan *c);
QEM_CAPI int32_t XDMS_DIOBWIInit(_genchan *c);
QEM_CAPI int32_t XDMS_DIGPCInit(_genchan *c);
QEM_CAPI int32_t XDMS_DIOPCInit(_genchan *c);
QEM_CAPI int32_t XDSIMMSGInit(_genchan *c);
QEM_CAPI int32_t XDSIMFGInit(_genchan *c);
QEM_CAPI int32_t XDSIMFILInit(_genchan *c);

namespace dlgtest {

class DlgTest : public chnuitest::ChnUiTest {
protected:
    void SetUp() override {
        ChnUiTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(QemUtlUiInstall(), 1);
        g = std::make_unique<TSharedGlobal>();
        boardTable.shared = g.get();
        AssignSetupKeyStrings(g.get());
        g->MasterSampleRate = 100000.0f;
        g->CalToFSPercent = 10.0f;
        g->MainWnd = mainWnd.m_hWnd;
        g->ScopeTraceColor = 400; // the ini default: red on black
        g->ScopeScreenColor = 0;
        char dir[] = "/tmp/chnuidlgXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        tmp = dir;
        snprintf(g->Paths[QEM_PATH_INSTALL], QEM_PATH_LEN, "%s", tmp.c_str());
        mkdir((tmp + "/sfilter").c_str(), 0755);
        mkdir((tmp + "/hsfilter").c_str(), 0755);
        write("hsfilter/one.cof", "1 0 1.0\n1.0\n");
        write("sfilter/n.tbl", "None\n1000 y 0 A 1 B 2 C 3 D 4\n");
        write("sfilter/b.tbl", "Butterworth_8P\n100 n 15 A 1 B 2 C 3 D 4\n1000 y 200 A 1 B 2 C 3 D 4\n"
                               "1000 n 100 E 1 F 2 G 3 H 4\n2500 y 250 A 1 B 2 C 3 D 4\n5000 y 500 A 1 B 2 C 3 D 4\n");
        write("hsfilter/n.tbl", "None\n1000 y n 0\n50000 y n 0\n");
        write("hsfilter/b.tbl", "Butterworth_8P\n100 y y 15 one.cof 1\n1000 n n 100 one.cof 1\n"
                                "1000 y n 200 one.cof 1\n50000 y n 5000 one.cof 1\n");
        for (auto *v : {&llbStd, &llbPwr, &hlsStd, &hlsPwr}) {
            v->push_back(named("n.tbl", "None", "None"));
            v->push_back(named("b.tbl", "Butterworth_8P", "Butterworth 8P"));
        }
        g->LLBStdFilters = llbStd.data();
        g->LLBPwrFilters = llbPwr.data();
        g->HLSStdFilters = hlsStd.data();
        g->HLSPwrFilters = hlsPwr.data();
        g->NumLLBStdFilters = g->NumLLBPwrFilters = g->NumHLSStdFilters = g->NumHLSPwrFilters = 2;
        ASSERT_EQ(LoadKIVFilters(g.get()), 1);
    }
    void TearDown() override {
        for (auto &c : chans) {
            GenXdcrDestroy(c.get());
            free(c->XdcrRec);
            free(c->SpecText);
        }
        if (g) DelKIVFilters(g.get());
        SetUserNotifyProc(nullptr);
        SetInitKIVWaitMsgProc(nullptr);
        SetExitKIVWaitMsgProc(nullptr);
        SetInitKIVWaitProc(nullptr);
        SetExitKIVWaitProc(nullptr);
        if (!tmp.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(tmp, ignored);
        }
        ChnUiTest::TearDown();
    }

    void write(const std::string &name, const std::string &text) { std::ofstream(tmp + "/" + name) << text; }
    static _filtertable named(const char *file, const char *ini, const char *caption) {
        _filtertable t{};
        snprintf(t.IniName, sizeof t.IniName, "%s", ini);
        snprintf(t.IniName2, sizeof t.IniName2, "%s", caption);
        for (char &ch : t.IniName)
            if (ch == '_') ch = ' ';
        snprintf(t.FileName, sizeof t.FileName, "%s", file);
        return t;
    }

    // A bridge board with free connectors (1-based numbers).
    _genhard *bridgeBoard(const char *id, std::vector<int> free, const char *node = "Node1",
                          const char *prefix = "MS_BRIDGE") {
        return boardTable.addFree(prefix, node, id, free);
    }

    // A new record of the type as its initialisation makes it, owned by the test; not in
    // the lists.
    _genchan *newChan(const char *prefix, int32_t (*init)(_genchan *)) {
        auto owned = std::make_unique<_genchan>();
        _genchan *c = owned.get();
        c->Shared = g.get();
        c->Prefix = const_cast<char *>(prefix);
        EXPECT_EQ(init(c), 1);
        chans.push_back(std::move(owned));
        return c;
    }
    // A new record of the type with one ID, on a connector of a board of the kind on
    // "Node1", measuring the type in the units at the rate.
    _genchan *placedChan(const char *prefix, int32_t (*init)(_genchan *), const char *id, const char *conn,
                         const char *hardType, float rate, const char *type, const char *units) {
        _genchan *c = newChan(prefix, init);
        setID(c, id);
        snprintf(c->NodeName, sizeof c->NodeName, "Node1");
        snprintf(c->ConnID, sizeof c->ConnID, "%s", conn);
        snprintf(c->HardType, sizeof c->HardType, "%s", hardType);
        c->SampleRate = rate;
        snprintf(c->Type, sizeof c->Type, "%s", type);
        snprintf(c->Units, sizeof c->Units, "%s", units);
        return c;
    }
    // A new bridge record as the type's initialisation makes it; not in the lists.
    _genchan *newBridge() { return newChan("XDMS_BRIDGE", XDMS_BRIDGEInit); }
    // A configured bridge channel on a connector, optionally in the channel list.
    _genchan *bridge(const char *id, const char *conn, float rate = 1000.0f, bool listed = false) {
        _genchan *c = placedChan("XDMS_BRIDGE", XDMS_BRIDGEInit, id, conn, "MS_BRIDGE", rate, "Strain", "microstrain");
        auto *r = static_cast<_bridgexdcr *>(c->XdcrRec);
        snprintf(r->Filter, sizeof r->Filter, "Butterworth 8P");
        r->BreakFreq = 200.0f;
        r->Excitation = 10.0f;
        r->Gen.Step[0] = {2, 0.0f, 0.0f};
        r->Gen.Step[1] = {3, 1000.0f, 1.0f};
        c->FSMin = -2500.0f;
        c->FSMax = 2500.0f;
        if (listed) list(c);
        return c;
    }
    // A configured low-level channel on a connector, optionally in the channel list.
    _genchan *lolev(const char *id, const char *conn, float rate = 1000.0f, bool listed = false) {
        _genchan *c = placedChan("XDMS_LOLEV", XDMS_LOLEVInit, id, conn, "MS_LOLEV", rate, "Voltage", "mV");
        auto *r = static_cast<_lolevxdcr *>(c->XdcrRec);
        snprintf(r->Filter, sizeof r->Filter, "Butterworth 8P");
        r->BreakFreq = 200.0f;
        c->FSMin = -100.0f;
        c->FSMax = 100.0f;
        if (listed) list(c);
        return c;
    }
    // A configured high-level channel: direct input in millivolts, 1 V reads 1000 mV.
    _genchan *hilev(const char *id, const char *conn, float rate = 1000.0f, bool listed = false) {
        _genchan *c = placedChan("XDMS_HILEV", XDMS_HILEVInit, id, conn, "MS_HILEV", rate, "Voltage", "millivolts");
        auto *r = static_cast<_genxdcr *>(c->XdcrRec);
        r->Step[0] = {2, 0.0f, 0.0f};
        r->Step[1] = {3, 1000.0f, 1.0f};
        r->CalSlope = 1000.0f;
        c->FSMin = -10000.0f;
        c->FSMax = 10000.0f;
        if (listed) list(c);
        return c;
    }
    // A configured thermocouple channel (type code 110 isolated, 113 standard) in degrees C.
    _genchan *thermo(int type, const char *id, const char *conn, float rate = 1.0f, bool listed = false) {
        const bool iso = type == 110;
        _genchan *c = placedChan(iso ? "XDMS_ISOTC" : "XDMS_STDTC", iso ? XDMS_ISOTCInit : XDMS_STDTCInit, id, conn,
                                 iso ? "MS_ISOTC" : "MS_STDTC", rate, "Temperature", "C");
        auto *r = static_cast<_gentcxdcr *>(c->XdcrRec);
        r->Gen.Step[0] = {2, 0.0f, 0.0f};
        r->Gen.Step[1] = {3, 1.0f, 1.0f};
        r->Gen.CalSlope = 1.0f;
        c->FSMin = -200.0f;
        c->FSMax = 400.0f;
        if (listed) list(c);
        return c;
    }
    // A new bit-wise digital input channel (board kind 1 processor board, 2 DIO bank) on
    // a connector, without IDs; not in the lists.
    _genchan *bitwise(int kind, const char *conn, float rate = 100.0f) {
        _genchan *c = kind == 1 ? newChan("XDMS_DIGBWI", XDMS_DIGBWIInit) : newChan("XDMS_DIOBWI", XDMS_DIOBWIInit);
        snprintf(c->NodeName, sizeof c->NodeName, "Node1");
        snprintf(c->ConnID, sizeof c->ConnID, "%s", conn);
        c->SampleRate = rate;
        return c;
    }
    // A pulse counter channel (board kind 1 processor board, 2 DIO board) on a connector,
    // measuring frequency in Hz in the mode with a two-step table that page 2 accepts;
    // not in the lists.
    _genchan *pulse(int kind, const char *id, const char *conn, int mode = 2) {
        _genchan *c = kind == 1 ? placedChan("XDMS_DIGPC", XDMS_DIGPCInit, id, conn, "MS_MPB", 100.0f, "Frequency", "Hz")
                                : placedChan("XDMS_DIOPC", XDMS_DIOPCInit, id, conn, "MS_DIO", 100.0f, "Frequency", "Hz");
        auto *r = static_cast<_digpcxdcr *>(c->XdcrRec);
        r->XdcrMode = mode;
        r->Gen.Step[0] = {2, 0.0f, 0.0f};
        r->Gen.Step[1] = {3, 1.0f, 1.0f};
        r->Gen.CalSlope = 1.0f;
        c->FSMin = 0.0f;
        c->FSMax = 1000.0f;
        return c;
    }
    // The setup's network nodes in list order.
    void netNodes(std::initializer_list<const char *> names) {
        nodes.clear();
        for (const char *n : names) {
            _netnode &node = nodes.emplace_back();
            memset(&node, 0, sizeof node);
            snprintf(node.NodeName, sizeof node.NodeName, "%s", n);
        }
        for (size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i].Next = &nodes[i + 1];
        g->NodeList = nodes.empty() ? nullptr : &nodes.front();
        g->NumNodes = static_cast<uint32_t>(nodes.size());
    }
    // A new simulated channel as its type's initialisation makes it; not in the lists.
    _genchan *simMsg() { return newChan("XDSIMMSG", XDSIMMSGInit); }
    _genchan *simFG() { return newChan("XDSIMFG", XDSIMFGInit); }
    _genchan *simFil() { return newChan("XDSIMFIL", XDSIMFILInit); }
    void setID(_genchan *c, const char *id) {
        for (int i = 0; i < c->NumIDs; ++i) free(c->IDs[i]);
        free(c->IDs);
        c->IDs = static_cast<char **>(calloc(1, sizeof(char *)));
        c->IDs[0] = static_cast<char *>(calloc(1, QEM_ID_SIZE));
        snprintf(c->IDs[0], QEM_ID_SIZE, "%s", id);
        c->NumIDs = 1;
    }
    void list(_genchan *c) {
        chanTable.push_back(c);
        ids.emplace_back(c->IDs[0]);
        idPtrs.clear();
        for (auto &s : ids) idPtrs.push_back(s.data());
        for (size_t i = 0; i + 1 < chanTable.size(); ++i) chanTable[i]->Next = chanTable[i + 1];
        chanTable.back()->Next = nullptr;
        g->ChanItems = chanTable.data();
        g->ChanList = chanTable.front();
        g->ChanIDs = idPtrs.data();
        g->NumChan = static_cast<uint32_t>(chanTable.size());
    }

    static CWnd *item(CDialog &d, int id) { return d.GetDlgItem(id); }
    static std::string text(CDialog &d, int id) {
        CString t;
        d.GetDlgItemText(id, t);
        return t.str();
    }
    static std::string caption(CWnd &w) {
        CString t;
        w.GetWindowText(t);
        return t.str();
    }
    static bool enabled(CDialog &d, int id) { return d.GetDlgItem(id)->IsWindowEnabled() != FALSE; }
    void pick(CDialog &d, int id, int row) { drv.pick(item(d, id)->m_hWnd, row); }
    void pickText(CDialog &d, int id, const std::string &t) {
        const auto rows = drv.items(item(d, id)->m_hWnd);
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i] == t) {
                pick(d, id, static_cast<int>(i));
                return;
            }
        ADD_FAILURE() << "no row " << t << " in " << id;
    }
    void typeIn(CDialog &d, int id, const char *t) {
        d.SetDlgItemText(id, "");
        drv.type(item(d, id)->m_hWnd, t);
    }
    // Answers the next group options dialog of the template: it opens on the sample rate
    // option; picks the button's option and confirms.
    void pickGroupOption(UINT templateId, int button) {
        drv.onDialog(templateId, [this, button](CDialog &d) {
            EXPECT_EQ(drv.check(item(d, 16402)->m_hWnd), BST_CHECKED);
            drv.click(item(d, button)->m_hWnd);
            drv.click(d, IDOK);
        });
    }
    // Answers the next group dialog of the template that holds one check box: it shows
    // the box as `shown`, is left as `tick`, and confirms.
    void answerGroupCheck(UINT templateId, int box, bool shown, bool tick) {
        drv.onDialog(templateId, [this, box, shown, tick](CDialog &d) {
            EXPECT_EQ(drv.check(item(d, box)->m_hWnd), shown ? BST_CHECKED : BST_UNCHECKED);
            if (tick != shown) drv.click(item(d, box)->m_hWnd);
            drv.click(d, IDOK);
        });
    }
    // A page's read called from a script as its handler calls it: 0 or 1 as it returns, or
    // -2 when the framework's refusal of a field that holds no number ended it.
    template <class Read> static int readOrRefused(Read read) {
        try {
            return read();
        } catch (const CUserException &) {
            return -2;
        }
    }
    static constexpr const char *kNotANumber = "Please enter a number.";
    static constexpr const char *kNotAnInteger = "Please enter an integer.";
    // The texts of the boxes shown so far.
    std::vector<std::string> boxTexts() const {
        std::vector<std::string> out;
        for (const auto &b : drv.boxes) out.push_back(b.text);
        return out;
    }

    std::unique_ptr<TSharedGlobal> g;
    std::string tmp;
    std::vector<_filtertable> llbStd, llbPwr, hlsStd, hlsPwr;
    vesk::testing::HardTable boardTable;
    std::deque<_genhard> &boards = boardTable.boards;
    std::vector<std::unique_ptr<_genchan>> chans;
    std::vector<_genchan *> chanTable;
    std::deque<std::string> ids;
    std::vector<char *> idPtrs;
    std::deque<_netnode> nodes;
};

} // namespace dlgtest
