// The hardware window on recording board kinds: its lines with a blank line between
// nodes, the title with the rate and the line selection, Config by kind (on a copy or on
// the board, accepted or refused, with what follows for channels and data modes), the
// query, the commands that refuse to start again while they run, the ECN report against
// a golden file and the report file's safety.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "itemwnd.h"
#include "button_room.h"
#include "program_fixture.h"
#include "vesk/testing/qem_item_fixture.h"
#include "qem_hardmods.h"
#include "qemupkeep.h"

// Marks each fake kind function as exported with C linkage and default visibility, so it keeps the
// plain prefixed name that HARD_KIND builds.
#define DOUBLE extern "C" __attribute__((visibility("default")))

namespace {

using qemtest::readFile;

// Every fake kind hook and recording module appends here. Tests compare the whole sequence, so
// both order and count matter. SetUp clears it.
std::vector<std::string> g_calls;
// What the next dialog does with its board: nonzero accepts.
std::function<int32_t(_genhard *)> g_config;
// What the next ConfigEx reports: channels changed, and the channel positions to drop.
int32_t g_changed = 0;
// ConfigEx hands these positions back in a freshly allocated array.
std::vector<long> g_drop;
// Runs inside a board's ECN list look-up, as a click could while the report runs.
std::function<void()> g_duringEcn;

// Appends one entry to `g_calls`; every fake hook and recording module reports through it.
void note(const std::string &s) { g_calls.push_back(s); }

// The kinds' own record: the board's ECN list and a setting their dialogs change.
struct FakeHardRec {
    // The record hangs off each board's ModRec: place() allocates it with calloc, hardCopy with
    // malloc, and free() releases it in both hardDestroy and clearBoards.
    _ecninfo ecn;
    int32_t setting;
};

// This cast is only valid for boards whose ModRec was made by place() or hardCopy.
FakeHardRec *rec(const _genhard *h) { return static_cast<FakeHardRec *>(h->ModRec); }

// Gives the copy its own record duplicated from the source, so a dialog that changes the copy's
// setting leaves the original untouched. Only a board the window puts back shows the change.
int32_t hardCopy(intptr_t src, intptr_t dst) {
    auto *s = reinterpret_cast<_genhard *>(src);
    auto *c = reinterpret_cast<_genhard *>(dst);
    note(std::string("Copy ") + s->BoardID);
    auto *r = static_cast<FakeHardRec *>(malloc(sizeof(FakeHardRec)));
    memcpy(r, rec(s), sizeof *r);
    c->ModRec = r;
    return 1;
}
// Frees the board's record and nulls the pointer. The " head" suffix shows whether the destroyed
// board was the first in the shared list; none of the Config cases expect it.
int32_t hardDestroy(intptr_t p) {
    auto *h = reinterpret_cast<_genhard *>(p);
    note(std::string("Destroy ") + h->BoardID + (h == SharedGlobal.HardList ? " head" : ""));
    free(h->ModRec);
    h->ModRec = nullptr;
    return 1;
}
// With no script set, every dialog counts as refused (0).
int32_t hardConfig(intptr_t p) {
    auto *h = reinterpret_cast<_genhard *>(p);
    note(std::string("Config ") + h->BoardID);
    return g_config ? g_config(h) : 0;
}
// Runs the hook first, so a key typed inside it arrives while the report is being made. It then
// hands out a pointer into the board's own record rather than a copy.
int32_t hardEcn(intptr_t p, intptr_t out) {
    auto *h = reinterpret_cast<_genhard *>(p);
    if (g_duringEcn)
        g_duringEcn();
    *reinterpret_cast<_ecninfo **>(out) = &rec(h)->ecn;
    return 1;
}

// Defines the export set each kind needs except Config. The Vehicle Bus kind uses ConfigEx
// instead, so Config is added per kind below.
#define HARD_KIND(P)                                                                                                   \
    DOUBLE int32_t P##Copy(intptr_t a, intptr_t b) { return hardCopy(a, b); }                                         \
    DOUBLE int32_t P##Destroy(intptr_t a) { return hardDestroy(a); }                                                  \
    DOUBLE int32_t P##ECNInfo(intptr_t a, intptr_t b) { return hardEcn(a, b); }                                      \
    DOUBLE int32_t P##ResetInAvail(intptr_t) { return 1; }                                                            \
    DOUBLE int32_t P##ResetOutAvail(intptr_t) { return 1; }
// These four kinds have ECN lists. The fifth kind, QWHW_N, is defined by hand without one.
HARD_KIND(MS_VBUS)
HARD_KIND(MS_MPB)
HARD_KIND(MS_DIO)
HARD_KIND(QWHW_B)
DOUBLE int32_t MS_MPBConfig(intptr_t a) { return hardConfig(a); }
DOUBLE int32_t MS_DIOConfig(intptr_t a) { return hardConfig(a); }
DOUBLE int32_t QWHW_BConfig(intptr_t a) { return hardConfig(a); }
// The channel flag and the drop count always come from the globals. Positions are allocated only
// when there is something to drop; otherwise *positions is not written. With `g_drop` = {4, 7},
// count is 2 and the array holds 4 and 7.
DOUBLE int32_t MS_VBUSConfigEx(_genhard *h, int32_t *changed, int32_t *count, long **positions) {
    note(std::string("ConfigEx ") + h->BoardID);
    const int32_t accepted = g_config ? g_config(h) : 0;
    *changed = g_changed;
    *count = static_cast<int32_t>(g_drop.size());
    if (!g_drop.empty()) {
        *positions = static_cast<long *>(malloc(g_drop.size() * sizeof(long)));
        memcpy(*positions, g_drop.data(), g_drop.size() * sizeof(long));
    }
    return accepted;
}
// The processor kind of "MS_MPBSER" has no ECN list of its own.
DOUBLE int32_t QWHW_NCopy(intptr_t a, intptr_t b) { return hardCopy(a, b); }
DOUBLE int32_t QWHW_NDestroy(intptr_t a) { return hardDestroy(a); }
DOUBLE int32_t QWHW_NConfig(intptr_t a) { return hardConfig(a); }
DOUBLE int32_t QWHW_NResetInAvail(intptr_t) { return 1; }
DOUBLE int32_t QWHW_NResetOutAvail(intptr_t) { return 1; }

// The channel and data mode modules' refreshes, as the hardware window asks for them.
class RecordingChan : public CChanModule {
public:
    // With count 2 and positions {4, 7}, this logs "chan delete 4 7".
    void RemoteGrpChanDelete(long count, long *positions) override {
        std::string s = "chan delete";
        for (long i = 0; i < count; ++i)
            s += " " + std::to_string(positions[i]);
        note(s);
    }
    void RemoteUpdateWndList() override { note("chan refresh"); }
};
class RecordingData : public CDataModule {
public:
    void RemoteUpdateWndList() override { note("data refresh"); }
};
// A query that tells when it runs and can be scripted to fail.
class RecordingHard : public CHardModule {
public:
    // `during` runs inside the preparation, while the window has the query under way. A zero
    // `prepResult` makes the window stop before DoQuery.
    int32_t DoPrepQuery() override {
        note("prep");
        if (during)
            during();
        return prepResult;
    }
    int32_t DoQuery(int32_t *) override {
        note("query");
        return 1;
    }
    std::function<void()> during;
    int32_t prepResult = 1;
};

// Fixture that installs five fake board kinds and recording channel and data modules in the shared
// state. Boards are added through the real hardware module, and TearDown puts every replaced
// global back.
class HardWindow : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        // Everything after this needs a running program; a failed start ends the test here.
        ASSERT_TRUE(start());
        g_calls.clear();
        g_config = nullptr;
        g_changed = 0;
        g_drop.clear();
        g_duringEcn = nullptr;
        // These globals are pointed at fixture members below. TearDown restores them, so nothing
        // refers to the fixture after it is gone.
        saved_ = {SharedGlobal.HardMods, SharedGlobal.NumHardMods, PChanMod, PDataMod};
        memset(types_, 0, sizeof types_);
        // The row index is the kind's type index used by place(): 0 Vehicle Bus, 1 Processor, 2
        // Digital IO, 3 Bridge_Card, 4 No ECNs.
        const char *names[][2] = {{"Vehicle Bus", "MS_VBUS"}, {"Processor", "MS_MPB"},  {"Digital IO", "MS_DIO"},
                                  {"Bridge_Card", "QWHW_B"},  {"No ECNs", "QWHW_N"}};
        for (int i = 0; i < 5; ++i) {
            snprintf(types_[i].name, sizeof types_[i].name, "%s", names[i][0]);
            snprintf(types_[i].prefix, sizeof types_[i].prefix, "%s", names[i][1]);
        }
        SharedGlobal.HardMods = types_;
        SharedGlobal.NumHardMods = 5;
        // This rate appears in the window title as "Hardware Setup [1000 Hz]".
        SharedGlobal.MasterSampleRate = 1000;
        PChanMod = &chan_;
        PDataMod = &data_;
        IsDirty = 0;
    }
    void TearDown() override {
        if (app_ != nullptr) {
            // The window is destroyed before the boards it lists are freed.
            PHardMod->DestroyChild();
            query_.DestroyChild();
            g_calls.clear();
            clearBoards();
            SharedGlobal.HardMods = saved_.types;
            SharedGlobal.NumHardMods = saved_.num;
            PChanMod = saved_.chan;
            PDataMod = saved_.data;
            QemShowECNs = 0;
        }
        ProgramTest::TearDown();
    }

    // A board of the kind at the end of the list.
    _genhard *place(const char *node, int type, const char *id, const char *serial = "S0000001",
                    std::vector<uint32_t> ecns = {}) {
        // calloc leaves Next null and the record's setting at 0, which the Config test reads as
        // "not accepted".
        auto *h = static_cast<_genhard *>(calloc(1, sizeof(_genhard)));
        h->Shared = &SharedGlobal;
        h->TypeIdx = type;
        // Prefix points into `types_`, so a placed board must not outlive the fixture; clearBoards
        // frees every board before the fixture goes.
        h->Prefix = types_[type].prefix;
        h->ModuleLoaded = 1;
        h->SpecText = static_cast<char *>(calloc(1, 256));
        auto *r = static_cast<FakeHardRec *>(calloc(1, sizeof(FakeHardRec)));
        r->ecn.Count = static_cast<uint32_t>(ecns.size());
        for (size_t i = 0; i < ecns.size(); ++i)
            r->ecn.Entry[i].Number = ecns[i];
        h->ModRec = r;
        snprintf(h->NodeName, sizeof h->NodeName, "%s", node);
        snprintf(h->BoardID, sizeof h->BoardID, "%s", id);
        snprintf(h->SerialNum, sizeof h->SerialNum, "%s", serial);
        snprintf(h->CodeVersion, sizeof h->CodeVersion, "%s", "V2.1");
        // Counting the list gives the end position, so AddItem appends. With two boards placed, n
        // is 2.
        long n = 0;
        for (_genhard *p = SharedGlobal.HardList; p != nullptr; p = p->Next)
            ++n;
        PHardMod->AddItem(static_cast<int32_t>(n), h);
        return h;
    }
    // Two nodes with two boards each: lines 0, 1, the blank line 2, then 3, 4.
    void placeTwoNodes() {
        // The two node names differ, which makes the window insert the blank line between the
        // second and third board.
        place("10.0.0.1", 1, "MPB1", "MPB01.02-0007");
        place("10.0.0.1", 2, "DIO1", "DIO07.01-0001");
        place("10.0.0.2", 0, "VBUS", "VBS01.01-0003");
        place("10.0.0.2", 3, "BR1", "BRG02.04-0044");
    }
    CHardFrame *open(CHardModule *module = PHardModWin()) {
        module->CreateChild();
        return module->Child();
    }
    static CHardModule *PHardModWin() { return dynamic_cast<CHardModule *>(PHardMod); }
    std::vector<std::string> boards() {
        std::vector<std::string> out;
        for (_genhard *h = SharedGlobal.HardList; h != nullptr; h = h->Next)
            out.push_back(h->BoardID);
        return out;
    }
    void clearBoards() {
        // Next is read before the node is freed; the record and spec text are freed along with
        // each board.
        for (_genhard *h = SharedGlobal.HardList; h != nullptr;) {
            _genhard *next = h->Next;
            free(h->ModRec);
            free(h->SpecText);
            free(h);
            h = next;
        }
        SharedGlobal.HardList = nullptr;
    }
    bool enabled(CHardFrame *f, UINT id) { return drv.enabled(f->GetDlgItem(static_cast<int>(id))->m_hWnd); }
    // Sends the character to the list as a single typed key (repeat count 1).
    void key(CHardFrame *f, char c) { f->list.OnChar(static_cast<UINT>(c), 1, 0); }

    struct Saved {
        TBaseModuleEntry *types;
        int32_t num;
        _TAPI_CChanModule *chan;
        _TAPI_CDataModule *data;
    } saved_{};
    TBaseModuleEntry types_[5];
    RecordingChan chan_;
    RecordingData data_;
    // Used in place of the program's hardware module by passing it to open(); TearDown destroys
    // its window as well.
    RecordingHard query_;
};

TEST_F(HardWindow, LinesPutABlankLineBetweenNodesAndTheTitleCarriesTheRate) {
    placeTwoNodes();
    // Only the first board gets hardware specifics, so only its line has a sixth column; the
    // others end after the code version.
    snprintf(SharedGlobal.HardList->SpecText, 256, "%s", "PC card");
    CHardFrame *f = open();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(drv.items(f->list.m_hWnd),
              (std::vector<std::string>{"10.0.0.1\tMPB1\tProcessor\tMPB01.02-0007\tV2.1\tPC card",
                                        "10.0.0.1\tDIO1\tDigital IO\tDIO07.01-0001\tV2.1", "",
                                        "10.0.0.2\tVBUS\tVehicle Bus\tVBS01.01-0003\tV2.1",
                                        "10.0.0.2\tBR1\tBridge_Card\tBRG02.04-0044\tV2.1"}));
    EXPECT_EQ(drv.items(f->caption.m_hWnd),
              (std::vector<std::string>{"Node\tConnector\tCard type\tSerial #\tCode\tHardware Specifics"}));
    CString title;
    f->GetWindowText(title);
    EXPECT_EQ(title.str(), "Hardware Setup [1000 Hz]");
    // The ECNs button is there only when the shared state asks for it.
    EXPECT_EQ(f->GetDlgItem(kBtnEcns), nullptr);

    struct Case {
        long line;
        int selected;
    };
    for (const Case c : {Case{-1, 0}, Case{3, 3}, Case{0, 0}, Case{4, 4}}) {
        f->UpdateWndList(c.line, nullptr);
        EXPECT_EQ(f->GetSelIdx(), c.selected) << c.line;
    }
    // The library's refresh keeps the selected line and shows a changed rate.
    SharedGlobal.MasterSampleRate = 2500;
    // The library refresh must rebuild the lines: five boards plus the blank line make six, and
    // selection 3 survives.
    place("10.0.0.2", 3, "BR2");
    f->UpdateWndList(3, nullptr);
    PHardMod->RemoteUpdateWndList();
    EXPECT_EQ(f->GetSelIdx(), 3);
    EXPECT_EQ(drv.items(f->list.m_hWnd).size(), 6u);
    f->GetWindowText(title);
    EXPECT_EQ(title.str(), "Hardware Setup [2500 Hz]");
}

TEST_F(HardWindow, AnEmptyListLeavesConfigAndEcnsOffAndTheEcnButtonFollowsTheSharedState) {
    // The ECN button is created with the window, so the shared flag has to be set before open().
    QemShowECNs = 1;
    CHardFrame *f = open();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(drv.items(f->list.m_hWnd).empty());
    EXPECT_EQ(f->GetSelIdx(), -1);
    ASSERT_NE(f->GetDlgItem(kBtnEcns), nullptr);
    EXPECT_FALSE(enabled(f, kBtnConfig));
    EXPECT_FALSE(enabled(f, kBtnEcns));
    EXPECT_TRUE(enabled(f, kBtnQuery));
    EXPECT_TRUE(enabled(f, kBtnHelp));
    // Nothing to report and nothing to configure.
    key(f, 'e');
    EXPECT_TRUE(g_calls.empty());
    drv.answerBox(IDOK);
    key(f, 'c');
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{"There is no channel selected!"}));
    place("10.0.0.1", 1, "MPB1");
    // Adding a board and refreshing turns Config and ECNs on without reopening the window.
    PHardMod->RemoteUpdateWndList();
    EXPECT_TRUE(enabled(f, kBtnConfig));
    EXPECT_TRUE(enabled(f, kBtnEcns));
}

TEST_F(HardWindow, ConfigRunsEachKindsDialogAndPutsTheBoardBack) {
    struct Case {
        const char *name;
        int line;
        int accept;
        int32_t changed;
        std::vector<long> drop;
        std::vector<std::string> calls;
        std::vector<std::string> order; // the boards afterwards
        bool replaced;                  // the board at the line is a new record
        int dirty;
        std::vector<std::string> boxes;
    };
    const std::vector<std::string> same{"MPB1", "DIO1", "VBUS", "BR1"};
    // Each case builds fresh boards. For the kinds copied before configuring, `replaced` is true
    // exactly when the dialog accepts. The Processor refreshes data modes only when accepted, and
    // the Vehicle Bus result drives the channel module: drop positions, refresh, or nothing.
    const Case cases[] = {
        {"the blank line", 2, 1, 0, {}, {}, same, false, 0, {"There is no channel selected!"}},
        {"digital board refused", 1, 0, 0, {}, {"Copy DIO1", "Config DIO1", "Destroy DIO1"}, same, false, 0, {}},
        {"digital board accepted", 1, 1, 0, {}, {"Copy DIO1", "Config DIO1", "Destroy DIO1"}, same, true, 1, {}},
        {"processor accepted", 0, 1, 0, {}, {"Copy MPB1", "Config MPB1", "Destroy MPB1", "data refresh"}, same, true,
         1, {}},
        {"processor refused", 0, 0, 0, {}, {"Copy MPB1", "Config MPB1", "Destroy MPB1"}, same, false, 0, {}},
        {"vehicle bus refused", 3, 0, 1, {4, 7}, {"Copy VBUS", "ConfigEx VBUS", "Destroy VBUS"}, same, false, 0, {}},
        {"vehicle bus drops channels", 3, 1, 1, {4, 7},
         {"Copy VBUS", "ConfigEx VBUS", "Destroy VBUS", "chan delete 4 7"}, same, true, 1, {}},
        {"vehicle bus changes channels", 3, 1, 1, {}, {"Copy VBUS", "ConfigEx VBUS", "Destroy VBUS", "chan refresh"},
         same, true, 1, {}},
        {"vehicle bus unchanged", 3, 1, 0, {}, {"Copy VBUS", "ConfigEx VBUS", "Destroy VBUS"}, same, true, 1, {}},
        // A kind of its own dialog works on the board itself; what it answers changes nothing.
        {"other kind", 4, 1, 0, {}, {"Config BR1"}, same, false, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        placeTwoNodes();
        CHardFrame *f = open();
        ASSERT_NE(f, nullptr);
        const long position = c.line < 2 ? c.line : c.line - 1;
        _genhard *before = c.line == 2 ? nullptr : PHardMod->GetItem(static_cast<int32_t>(position));
        g_calls.clear();
        drv.boxes.clear();
        IsDirty = 0;
        // Clearing the modified pane first makes the check below reflect only this case.
        frame_->SetStatusMsg(1, "");
        for (size_t i = 0; i < c.boxes.size(); ++i)
            drv.answerBox(IDOK);
        g_changed = c.changed;
        g_drop = c.drop;
        // The lambda captures the case by reference, and sets the setting to 5 on whatever board
        // the dialog receives.
        g_config = [&](_genhard *h) {
            // The board is out of the list while its dialog runs on a copy.
            if (c.accept)
                rec(h)->setting = 5;
            return c.accept;
        };
        drv.doubleClickLine(f->list.m_hWnd, c.line);
        EXPECT_EQ(g_calls, c.calls);
        EXPECT_EQ(boards(), c.order);
        EXPECT_EQ(boxTexts(), c.boxes);
        EXPECT_EQ(IsDirty, c.dirty);
        if (before != nullptr) {
            _genhard *after = PHardMod->GetItem(static_cast<int32_t>(position));
            // An accepted copied kind puts its copy in the original's place. For "other kind" the
            // dialog changed the board itself, so it is the same record with setting 5.
            EXPECT_EQ(after != before, c.replaced);
            EXPECT_EQ(rec(after)->setting, c.accept ? 5 : 0);
            // Only the last position may end the list; this checks the replaced board was linked
            // back in.
            EXPECT_EQ(after->Next == nullptr, position == 3);
        }
        EXPECT_EQ(f->GetSelIdx(), c.line);
        EXPECT_TRUE(enabled(f, kBtnConfig));
        EXPECT_EQ(drv.paneText(frame_->status.m_hWnd, 2), "");
        EXPECT_EQ(drv.paneText(frame_->status.m_hWnd, 1), c.dirty ? "Modified" : "");
        // Each case gets a new window and new boards, so pointers from one case never reach the
        // next.
        PHardMod->DestroyChild();
        clearBoards();
    }
}

TEST_F(HardWindow, ABoardWithoutTypeDataIsNotConfigured) {
    placeTwoNodes();
    // The head board is marked as having no loaded kind module; Config must refuse it with a
    // message and call nothing.
    SharedGlobal.HardList->ModuleLoaded = 0;
    CHardFrame *f = open();
    f->UpdateWndList(0, nullptr);
    g_calls.clear();
    drv.answerBox(IDOK);
    key(f, 'c');
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{"The Config option is not applicable to this hardware card."}));
    EXPECT_TRUE(enabled(f, kBtnConfig));
}

TEST_F(HardWindow, QueryConfigAndEcnsRefuseToStartAgainWhileTheyRun) {
    placeTwoNodes();
    QemShowECNs = 1;
    // The ECN report reads the master list from the installation path and writes into the work
    // directory; both are pointed at the scratch directory.
    snprintf(SharedGlobal.Paths[QEM_PATH_INSTALL], QEM_PATH_LEN, "%s", scratch_.c_str());
    snprintf(SharedGlobal.Paths[QEM_PATH_WORKDIR], QEM_PATH_LEN, "%s", scratch_.c_str());
    std::ofstream(scratch_ + "/ECN_masterlist.txt")
        << "Board and Rev\tCustomer notification\tECO number\tBrief description\nMPB01.02\tY\t1234\tFix\n";
    CHardFrame *f = open(&query_);
    ASSERT_NE(f, nullptr);
    // Query: its button is off while it runs and a second Q does nothing.
    bool queryButtonOn = true;
    // Runs inside the preparation: it records the Query button's state and types a second Q, which
    // must leave the log at exactly one prep and one query.
    query_.during = [&] {
        queryButtonOn = enabled(f, kBtnQuery);
        key(f, 'q');
    };
    key(f, 'q');
    EXPECT_EQ(g_calls, (std::vector<std::string>{"prep", "query"}));
    EXPECT_FALSE(queryButtonOn);
    EXPECT_TRUE(enabled(f, kBtnQuery));
    EXPECT_EQ(drv.paneText(frame_->status.m_hWnd, 2), "Kiv hardware query completed");
    // A failed preparation leaves the pane empty and does not query.
    g_calls.clear();
    query_.during = nullptr;
    query_.prepResult = 0;
    key(f, 'q');
    EXPECT_EQ(g_calls, (std::vector<std::string>{"prep"}));
    EXPECT_EQ(drv.paneText(frame_->status.m_hWnd, 2), "");

    // Config: a C typed while the dialog runs (its board out of the list) is refused.
    g_calls.clear();
    f->UpdateWndList(1, nullptr);
    // Runs inside the dialog, while the board is out of the list, and types a second C. The log
    // must still show one Copy, Config and Destroy.
    g_config = [&](_genhard *) {
        EXPECT_FALSE(enabled(f, kBtnConfig));
        key(f, 'c');
        return 1;
    };
    key(f, 'c');
    EXPECT_EQ(g_calls, (std::vector<std::string>{"Copy DIO1", "Config DIO1", "Destroy DIO1"}));
    EXPECT_EQ(boards(), (std::vector<std::string>{"MPB1", "DIO1", "VBUS", "BR1"}));

    // ECNs: an E while the report is written starts no second report.
    int lookups = 0;
    // Each ECN lookup types E. Four boards with ECN lists give four lookups for one report; a
    // second report would double the count.
    g_duringEcn = [&] {
        ++lookups;
        key(f, 'e');
    };
    // OK answers the missing-ECN box and No answers the view question, so no viewer is opened.
    drv.answerBox(IDOK);
    drv.answerBox(IDNO);
    drv.boxes.clear();
    drv.click(*f, kBtnEcns);
    EXPECT_EQ(lookups, 4);
    EXPECT_EQ(drv.boxes.size(), 2u); // the missing ECN and the view question, once
    EXPECT_TRUE(enabled(f, kBtnEcns));
}

class EcnReportFile : public HardWindow {
protected:
    void SetUp() override {
        HardWindow::SetUp();
        if (HasFatalFailure())
            return;
        snprintf(SharedGlobal.Paths[QEM_PATH_INSTALL], QEM_PATH_LEN, "%s", scratch_.c_str());
        snprintf(SharedGlobal.Paths[QEM_PATH_WORKDIR], QEM_PATH_LEN, "%s", scratch_.c_str());
        // The second column flags whether an ECN counts toward the customer notification.
        std::ofstream(scratch_ + "/ECN_masterlist.txt")
            << "Board and Rev\tCustomer notification\tECO number\tBrief description\n"
               "MPB01.02\tY\t1234\tWatchdog reset on brown-out\n"
               "MPB01.02\tY\t1240\tClock drift at cold start\n"
               "MPB01.02\tN\t1250\tSilk screen fix\n"
               "DIO07.01\tY\t2001\tInput filter\n";
        report_ = scratch_ + "/Vesk_ECN_information.txt";
    }
    std::string report_;
};

TEST_F(EcnReportFile, TheReportMatchesTheGoldenFile) {
    // Two boards with one serial number are told once; a board no master record names
    // gets its line; the processor lacks 1240, logs 1250 unflagged and 1999 unknown.
    place("10.0.0.1", 1, "MPB1", "MPB01.02-0007", {1234, 1250, 1999});
    place("10.0.0.1", 1, "MPB1b", "MPB01.02-0007", {1234});
    place("10.0.0.1", 2, "DIO1", "DIO07.01-0001", {2001});
    // Type 4 has no ECN lookup of its own.
    place("10.0.0.1", 4, "NOECN", "NOE01.01-0001");
    place("10.0.0.2", 3, "BR1", "BRG02.04-0044", {3001});
    CHardFrame *f = open();
    ASSERT_NE(f, nullptr);
    // One answer per box, in order: the missing count, the unknown count, and Yes to viewing.
    drv.answerBox(IDOK);
    drv.answerBox(IDOK);
    drv.answerBox(IDYES);
    key(f, 'e');
    EXPECT_EQ(readFile(report_), readFile(std::string(QEMMS_GOLDEN_DIR) + "/ecn_report.txt"));
    // Yes: the report goes to the desktop's viewer.
    EXPECT_EQ(drv.shellOpens, std::vector<std::string>{"file://" + report_});
    EXPECT_EQ(boxTexts(),
              (std::vector<std::string>{
                  "There are 1 missing ECNs in the hardware board set!",
                  "There are 1 ECNs in the hardware board set that are not defined in the Master ECN list!",
                  "Do you want to view the Qem log file <" + scratch_ +
                      "/Vesk_ECN_information.txt> that details the ECN information (with a text viewer)?"}));
    EXPECT_EQ(drv.paneText(frame_->status.m_hWnd, 2), "");
}

TEST_F(EcnReportFile, ALinkAtTheReportNameIsReplacedNotWrittenThrough) {
    place("10.0.0.1", 2, "DIO1", "DIO07.01-0001", {2001});
    const std::string victim = scratch_ + "/victim.txt";
    std::ofstream(victim) << "keep me";
    // The report path starts as a symbolic link to a file that already holds text.
    ASSERT_EQ(symlink(victim.c_str(), report_.c_str()), 0);
    CHardFrame *f = open();
    drv.answerBox(IDNO);
    key(f, 'e');
    EXPECT_EQ(readFile(victim), "keep me");
    struct stat st {};
    // lstat does not follow links, so a regular file here means the link itself was replaced.
    ASSERT_EQ(lstat(report_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_NE(readFile(report_).find("Board S/N <DIO07.01-0001> has <1> ECNs logged."), std::string::npos);
}

TEST_F(EcnReportFile, AReportThatCannotBeMadeIsToldAndNotOffered) {
    struct Case {
        const char *name;
        std::function<void()> arrange;
        std::string box; // the end of the message
        UINT icon;
    };
    const std::string workDir = scratch_ + "/gone";
    // The cases are not reset between runs: the second still has the first's missing work
    // directory, and also loses the master list.
    const Case cases[] = {
        {"no working directory", [&] { snprintf(SharedGlobal.Paths[QEM_PATH_WORKDIR], QEM_PATH_LEN, "%s", workDir.c_str()); },
         "Could not open Hardware ECN log file <" + workDir +
             "/Vesk_ECN_information.txt>! If this file is being used by another application, quit that application "
             "and try the Hardware Query again.",
         MB_ICONERROR},
        // The module tells this one itself.
        {"no master list", [&] { unlink((scratch_ + "/ECN_masterlist.txt").c_str()); },
         "ECN_masterlist.txt] open failure.", 0},
    };
    place("10.0.0.1", 2, "DIO1", "DIO07.01-0001", {2001});
    CHardFrame *f = open();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        drv.boxes.clear();
        drv.answerBox(IDOK);
        key(f, 'e');
        // One OK was queued, so exactly one box is allowed per attempt.
        ASSERT_EQ(drv.boxes.size(), 1u);
        EXPECT_NE(drv.boxes.front().text.find(c.box), std::string::npos) << drv.boxes.front().text;
        // An icon of 0 means the icon is not checked.
        if (c.icon != 0) {
            EXPECT_EQ(drv.boxes.front().type & MB_ICONMASK, c.icon);
        }
        EXPECT_EQ(drv.paneText(frame_->status.m_hWnd, 2), "");
        // No report may be left in the scratch directory after either failure.
        EXPECT_FALSE(std::filesystem::exists(report_));
    }
}

TEST_F(HardWindow, Gallery) {
    placeTwoNodes();
    snprintf(SharedGlobal.HardList->SpecText, 256, "%s", "PC card, 16 MB");
    // The ECN button is shown so the rendered window includes it.
    QemShowECNs = 1;
    CHardFrame *f = open();
    ASSERT_NE(f, nullptr);
    drv.resize(f->m_hWnd, 640, 260);
    EXPECT_FALSE(drv.render(f->m_hWnd, "qemms_item_hard").empty());
    QemExpectButtonsFitTheirLabels(f->m_hWnd, 4);
}

} // namespace
