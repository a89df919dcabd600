// The smart-module channels on the window layer (offscreen): the user data and the text
// written to a module for 256 channels, each module's pass-through entries filling what
// the module has room for; and the group add of 256 programmed modules into a setup of
// 2000 channels whose IDs the modules' own clash with, so that every one is renamed.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "benchtoken.h"
#include "benchwindow.h"
#include "chandlg.h"
#include "hlssdlg.h"
#include "qem_hardmods.h"
#include "qemlabels.h"
#include "qemlists.h"
#include "qemupkeep.h"
#include "vesk/testing/hard_table.h"
#include "xdcrtypes.h"

QEM_CAPI int32_t XDMS_HLSSInit(_genchan *c);
QEM_CAPI int32_t XDMS_HLSSGroupAdd(int32_t typeIndex, TSharedGlobal *shared, _genchan **head, int32_t *count);

namespace {

constexpr int kPerBoard = 16;
constexpr const char *kDate = "12/01/26";

int moduleCount() { return vesk_bench::sized(256, 16); }
int setupChannels() { return vesk_bench::sized(2000, 40); }

// "<stem><n>"; built by snprintf, which an optimised build does not misjudge as it does
// a concatenation here.
std::string numbered(const char *stem, int n) {
    char out[32];
    snprintf(out, sizeof out, "%s%d", stem, n);
    return out;
}

// What a module programmed with a calibrated full-bridge channel holds; the ID is the
// n-th of the setup's own.
std::vector<std::pair<std::string, std::string>> programmed(int n) {
    return {{"ProgramDate", kDate},          {"Format", "QemIniChanFile_v1"},  {"ID_1", numbered("c", n)},
            {"MasterSampleRate", "100000"},  {"SampleRate", "1000"},           {"Description_1", "Axle load"},
            {"Type_1", "Strain"},            {"Units_1", "microstrain"},       {"ChanDataType", "784"},
            {"FS_Min_1", "-3.00000000e+03"}, {"FS_Max_1", "3.00000000e+03"},   {"ObjectID", "0"},
            {"TransducerID", "0"},           {"LongDescription", ""},          {"LongUnits", ""},
            {"CalDate", kDate},              {"CalSteps", "2"},                {"PrerunZeroMode", "Undefined"},
            {"PrerunZeroValue", ""},         {"XdcrMode", "0"},                {"Filter", "Butterworth 8P"},
            {"BreakFreq", "200"},            {"ExcitMode", "2"},               {"Bridge_Resist", "350"},
            {"GageFactor", "2.1"},           {"BridgeFactor", "4"},            {"DoLeadWireCorr", "FALSE"},
            {"ExLeadWireOhms", "0"}};
}

char **idArray(const std::string &id) {
    auto **ids = static_cast<char **>(calloc(1, sizeof(char *)));
    ids[0] = static_cast<char *>(calloc(1, QEM_ID_SIZE));
    id.copy(ids[0], QEM_ID_SIZE - 1);
    return ids;
}

// The n-th connector of a run of boards, sixteen a board from "<board>1.c01".
std::string connID(const char *board, int n) {
    char conn[32];
    snprintf(conn, sizeof conn, "%s%d.c%02d", board, n / kPerBoard + 1, n % kPerBoard + 1);
    return conn;
}

struct Setup : vesk_bench::WindowInstall {
    TBaseModuleEntry types[1] = {};
    vesk::testing::HardTable boards{&g};
    std::vector<std::unique_ptr<_smartmod>> modules;
    std::vector<std::unique_ptr<_genchan>> chans; // the setup's and the programmed ones
    std::vector<_genchan *> items;
    std::vector<_genchan *> smart; // one a module

    Setup() : WindowInstall("hlssbench") {
        AssignSetupKeyStrings(&g);
        g.MasterSampleRate = 100000.0f;
        snprintf(types[0].name, sizeof types[0].name, "High Level SS");
        snprintf(types[0].prefix, sizeof types[0].prefix, "XDMS_HLSS");
        g.ChanMods = types;
        g.NumChanMods = 1;
        const int count = moduleCount();
        for (int b = 0; b * kPerBoard < count; ++b) {
            // Every connector that carries a module is free.
            std::vector<int> free;
            for (int k = 0; k < kPerBoard && b * kPerBoard + k < count; ++k) free.push_back(k + 1);
            _genhard &h = *boards.addFree("MS_HLSS", "Node1", numbered("SS", b + 1).c_str(), free, sizeof(_hlssmod));
            _hlssmod &rec = *vesk::testing::HardTable::mod<_hlssmod>(&h);
            for (int k = 0; k < kPerBoard && b * kPerBoard + k < count; ++k) {
                const int n = b * kPerBoard + k;
                auto m = std::make_unique<_smartmod>();
                snprintf(m->SerialNum, sizeof m->SerialNum, "SMSTRF1DA-%04d", n);
                snprintf(m->CodeVersion, sizeof m->CodeVersion, "v1.1");
                for (const auto &[key, value] : programmed(n)) KeyValueListAdd(&m->CharData, key.c_str(), value.c_str());
                rec.SmartType[k] = 1;
                rec.Smart[k] = m.get();
                modules.push_back(std::move(m));
            }
        }

        // The setup's channels: bridge-free plain channels whose IDs the modules repeat.
        for (int i = 0; i < setupChannels(); ++i) {
            auto c = std::make_unique<_genchan>();
            c->Shared = &g;
            c->Prefix = const_cast<char *>("XDMS_HLSS");
            XDMS_HLSSInit(c.get());
            c->IDs = idArray(numbered("c", i));
            c->NumIDs = 1;
            snprintf(c->NodeName, sizeof c->NodeName, "Node2");
            snprintf(c->ConnID, sizeof c->ConnID, "%s", connID("XS", i).c_str());
            items.push_back(c.get());
            chans.push_back(std::move(c));
        }
        g.ChanItems = items.data();
        g.NumChan = static_cast<uint32_t>(items.size());

        // One calibrated channel a module, its pass-through entries filling the module.
        for (int n = 0; n < count; ++n) {
            auto c = std::make_unique<_genchan>();
            c->Shared = &g;
            c->Prefix = const_cast<char *>("XDMS_HLSS");
            XDMS_HLSSInit(c.get());
            c->IDs = idArray(numbered("load", n));
            c->NumIDs = 1;
            snprintf(c->NodeName, sizeof c->NodeName, "Node1");
            snprintf(c->ConnID, sizeof c->ConnID, "%s", connID("SS", n).c_str());
            snprintf(c->HardType, sizeof c->HardType, "MS_HLSS");
            snprintf(c->Type, sizeof c->Type, "Strain");
            snprintf(c->Units, sizeof c->Units, "microstrain");
            snprintf(c->CalDate, sizeof c->CalDate, "%s", kDate);
            c->SampleRate = 1000.0f;
            c->FSMin = -3000.0f;
            c->FSMax = 3000.0f;
            auto *r = static_cast<_hlssxdcr *>(c->XdcrRec);
            snprintf(r->Filter, sizeof r->Filter, "Butterworth 8P");
            r->BreakFreq = 200.0f;
            r->Gen.Step[0] = {2, 0.0f, 0.0f};
            r->Gen.Step[1] = {3, 1000.0f, 1.0f};
            r->Gen.CalSlope = 1234.5678f;
            r->Gen.CalIntercept = -0.125f;
            r->SmartType = 1;
            snprintf(r->SmartModSN, sizeof r->SmartModSN, "%s", modules[static_cast<size_t>(n)]->SerialNum);
            InitHlssSmartModParms(c.get());
            SetHlssSmartModDefaults(c.get());
            fillPassThru(c.get(), modules[static_cast<size_t>(n)].get());
            smart.push_back(c.get());
            chans.push_back(std::move(c));
        }
    }

    static size_t entrySize(const char *key, const char *value) { return strlen(key) + strlen(value) + 4; }

    static void fillPassThru(_genchan *c, _smartmod *m) {
        _ptrList *user = nullptr;
        HlssUserDataList(c, kDate, &user);
        size_t used = static_cast<size_t>(GetSmartUserDataTextLen(user));
        KeyValueListDest(&user);
        const std::string value(40, 'p');
        for (int i = 0;; ++i) {
            const std::string key = numbered("UI_Note", i);
            if (used + entrySize(key.c_str(), value.c_str()) > kSmartModuleLimit) break;
            used += entrySize(key.c_str(), value.c_str());
            KeyValueListAdd(&m->UserData, key.c_str(), value.c_str());
        }
    }
};

Setup &setup() {
    static Setup *s = [] {
        vesk_bench::startWindowLayer("hlss_bench");
        return new Setup;
    }();
    return *s;
}

// Each channel's entries and the whole text its module receives, as programming builds
// them; every text must fit its module.
void BM_SmartUserDataText(benchmark::State &state) {
    Setup &s = setup();
    size_t bytes = 0;
    bool fits = true;
    for (auto _ : state) {
        for (_genchan *c : s.smart) {
            _ptrList *user = nullptr, *pass = nullptr;
            HlssUserDataList(c, kDate, &user);
            KeyValueListCopy(&pass, HlssModuleAt(c)->UserData);
            std::string text;
            fits = HlssUserDataText(user, pass, &text) && fits;
            bytes += text.size();
            KeyValueListDest(&user);
            KeyValueListDest(&pass);
        }
    }
    // A full module's text is near its limit: a short one means entries went missing.
    const size_t perText = bytes / (state.iterations() * s.smart.size());
    if (!fits || perText + 200 < kSmartModuleLimit) state.SkipWithError("a module's text is short or does not fit");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.smart.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_SmartUserDataText)->Unit(benchmark::kMillisecond);

// Every module offered and chosen; each made channel takes the next free "smart_" ID.
void BM_SmartGroupAdd(benchmark::State &state) {
    Setup &s = setup();
    const int count = moduleCount();
    int made = 0;
    std::string last;
    for (auto _ : state) {
        s.driver.onDialog(IDD_SMARTCHANSELECT, [&s](CDialog &d) { s.driver.click(d, IDOK); });
        // The rename message names the replaced IDs once.
        s.driver.answerBox(IDOK);
        _genchan *head = nullptr;
        int32_t n = 0;
        if (XDMS_HLSSGroupAdd(0, &s.g, &head, &n) == 1) made += n;
        for (_genchan *c = head; c != nullptr;) {
            _genchan *next = c->Next;
            if (c->Next == nullptr && c->IDs != nullptr) last = c->IDs[0];
            DestQEMChanMode(c);
            c = next;
        }
    }
    char want[32];
    snprintf(want, sizeof want, "smart_%05d", count);
    if (made != count * static_cast<int>(state.iterations()) || last != want || !s.driver.failures.empty())
        state.SkipWithError(!s.driver.failures.empty() ? s.driver.failures[0].c_str()
                                                       : ("made " + std::to_string(made) + ", last " + last).c_str());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}
BENCHMARK(BM_SmartGroupAdd)->Unit(benchmark::kMillisecond);

} // namespace
