// The smart-module channel dialogs' tests: two smart-module high-level boards of "Node1"
// in the hardware list, SS1 and the lite SS2, with modules of every type. Each module
// record holds a user data list (its CharData) and "UI_" pass-through entries (its
// UserData), as a hardware query leaves them.
#pragma once

#include <string.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "dlg_fixture.h"
#include "hlssdlg.h"
#include "qemlists.h"

QEM_CAPI int32_t XDMS_HLSSInit(_genchan *c);
QEM_CAPI int32_t XDMS_HLSSConfig(_genchan *c, int32_t mode, const char *orderNode, const char *orderConn);

namespace hlsstest {

using Entries = std::vector<std::pair<std::string, std::string>>;

// One module on a board: connector number (1-16), type (1-5), serial number, user data
// and pass-through entries.
struct Module {
    int conn;
    int type;
    const char *serial;
    Entries userData;
    Entries passThru;
};

// The serial numbers of the fixture's modules: the bridge ones name their kind, up/down
// flag and (quarter and universal) completion resistance as the modules do.
constexpr const char *kFullSN = "SMSTRF1DA-0001";
constexpr const char *kHalfSN = "SMSTRH1UA-0002";
constexpr const char *kQuarterSN = "SMSTRQ1DA-350-0003";
constexpr const char *kUniversalSN = "SMSTRBA-350-0004";
constexpr const char *kTCSN = "SMITC1-0005";
constexpr const char *kLiteTCSN = "SMITC1-0006";
constexpr const char *kLiteFullSN = "SMSTRF1DA-0007";

class HlssTest : public dlgtest::DlgTest {
protected:
    void SetUp() override {
        DlgTest::SetUp();
        if (HasFatalFailure()) return;
        snprintf(mods[0].name, sizeof mods[0].name, "High Level SS");
        snprintf(mods[0].prefix, sizeof mods[0].prefix, "XDMS_HLSS");
        g->ChanMods = mods;
        g->NumChanMods = 1;
        // SS1: a module of each type on c01-c05, nothing on c06-c08; SS2 (lite): a
        // thermocouple module on c01, none on c02, a full bridge on c03.
        smartBoard("SS1", false, {1, 2, 3, 4, 5, 6, 7, 8},
                   {{1, 1, kFullSN, {{"Format", "QemIniChanFile_v1"}, {"ID_1", "load1"}}, {{"UI_Rack", "A7"}}},
                    {2, 2, kHalfSN, {}, {{"UI_Gain", "2"}, {"UI_Note", "spare"}}},
                    {3, 3, kQuarterSN, {{"Format", "QemIniChanFile_v1"}}, {}},
                    {4, 4, kUniversalSN, {}, {}},
                    {5, 5, kTCSN, {{"Format", "QemIniChanFile_v1"}, {"ID_1", "oven"}}, {{"UI_Zone", "3"}}}});
        smartBoard("SS2", true, {1, 2, 3}, {{1, 5, kLiteTCSN, {}, {}}, {3, 1, kLiteFullSN, {}, {}}});
    }
    void TearDown() override {
        for (_genchan *c : hlssChans) {
            auto *r = static_cast<_hlssxdcr *>(c->XdcrRec);
            if (r == nullptr) continue;
            free(r->SmartParms);
            r->SmartParms = nullptr;
        }
        for (_smartmod *m : modules) {
            KeyValueListDest(&m->CharData);
            KeyValueListDest(&m->UserData);
            free(m);
        }
        DlgTest::TearDown();
    }

    static _ptrList *kvList(const Entries &entries) {
        _ptrList *list = nullptr;
        for (const auto &[k, v] : entries) KeyValueListAdd(&list, k.c_str(), v.c_str());
        return list;
    }

    // A smart-module board with its free connectors and modules.
    _genhard *smartBoard(const char *id, bool lite, std::vector<int> free, const std::vector<Module> &mounted) {
        _genhard *h = bridgeBoard(id, std::move(free), "Node1", "MS_HLSS");
        _hlssmod &rec = boardRecs.emplace_back();
        memset(&rec, 0, sizeof rec);
        rec.Lite = lite ? 1 : 0;
        for (const Module &m : mounted) {
            auto *sm = static_cast<_smartmod *>(calloc(1, sizeof(_smartmod)));
            snprintf(sm->SerialNum, sizeof sm->SerialNum, "%s", m.serial);
            snprintf(sm->CodeVersion, sizeof sm->CodeVersion, "v1.%d", m.type);
            sm->CharData = kvList(m.userData);
            sm->UserData = kvList(m.passThru);
            modules.push_back(sm);
            rec.SmartType[m.conn - 1] = m.type;
            rec.Smart[m.conn - 1] = sm;
        }
        h->ModRec = &rec;
        return h;
    }
    _smartmod *moduleAt(const char *board, int conn) {
        for (auto &b : boards)
            if (strcmp(b.BoardID, board) == 0) return static_cast<_hlssmod *>(b.ModRec)->Smart[conn - 1];
        return nullptr;
    }

    static _hlssxdcr *rec(_genchan *c) { return static_cast<_hlssxdcr *>(c->XdcrRec); }
    static _smartbridgeparms *bridgeOf(_genchan *c) { return static_cast<_smartbridgeparms *>(rec(c)->SmartParms); }
    static _smarttcparms *tcOf(_genchan *c) { return static_cast<_smarttcparms *>(rec(c)->SmartParms); }

    // A channel on a connector of "Node1" ("SS1.c06"): with module type 0 a direct input
    // in millivolts (1 V reads 1000 mV); with a module its type, serial number and part
    // as the type's defaults make them.
    _genchan *hlss(const char *id, const char *conn, int type = 0, const char *serial = "") {
        _genchan *c = placedChan("XDMS_HLSS", XDMS_HLSSInit, id, conn, "MS_HLSS", 1000.0f, "Voltage", "millivolts");
        hlssChans.push_back(c);
        _hlssxdcr *r = rec(c);
        r->Gen.Step[0] = {2, 0.0f, 0.0f};
        r->Gen.Step[1] = {3, 1000.0f, 1.0f};
        r->Gen.CalSlope = 1000.0f;
        c->FSMin = -10000.0f;
        c->FSMax = 10000.0f;
        snprintf(r->Filter, sizeof r->Filter, "Butterworth 8P");
        r->BreakFreq = 200.0f;
        r->SmartType = type;
        snprintf(r->SmartModSN, sizeof r->SmartModSN, "%s", serial);
        EXPECT_EQ(InitHlssSmartModParms(c), 1);
        if (type != 0) {
            EXPECT_EQ(SetHlssSmartModDefaults(c), 1);
            setID(c, id);
        }
        return c;
    }

    TBaseModuleEntry mods[1] = {};
    std::deque<_hlssmod> boardRecs;
    std::vector<_smartmod *> modules;
    std::vector<_genchan *> hlssChans;
};

} // namespace hlsstest
