// The computed channel and data mode windows on recording item types: their lines, the
// end line and selection rules, Add, Edit, Copy and Delete with accepted and refused
// dialogs, the memory estimate, typed letters, the library's refreshes and the View
// check marks.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <functional>
#include <map>

#include "itemwnd.h"
#include "button_room.h"
#include "program_fixture.h"
#include "qemupkeep.h"
#include "qemutlui.h"

// Gives the fake item calls below C linkage and default visibility, so they carry unmangled,
// exported names of the form prefix plus call, matching the "QWSC_A", "QWSC_B" and "QWDM_A"
// prefixes given to the types in SetUp.
#define DOUBLE extern "C" __attribute__((visibility("default")))

namespace {

// Every item call the fakes receive, in order. The tests compare whole sequences, so the list is
// cleared in SetUp and after each placing.
std::vector<std::string> g_calls;
// What the next Config does with its record: nonzero accepts.
std::function<int32_t(void *)> g_config;
// Read with operator[], so an ID the test did not set reports 0 bytes.
std::map<std::string, uint32_t> g_memory; // data mode ID -> bytes

void note(const std::string &s) { g_calls.push_back(s); }

// Allocates n zeroed ID buffers of QEM_ITEM_ID_SIZE, each holding one name cut to fit. freeIds,
// given the same n, frees the array and the buffers.
char **ids(int n, const char *const *names) {
    auto **out = static_cast<char **>(calloc(static_cast<size_t>(n), sizeof(char *)));
    for (int i = 0; i < n; ++i) {
        out[i] = static_cast<char *>(calloc(1, QEM_ITEM_ID_SIZE));
        snprintf(out[i], QEM_ITEM_ID_SIZE, "%s", names[i]);
    }
    return out;
}
// Frees each of the n buffers and then the array. A null list skips the loop, and free(nullptr)
// does nothing.
void freeIds(char **list, int n) {
    for (int i = 0; list != nullptr && i < n; ++i)
        free(list[i]);
    free(list);
}
// Every SpecText is a zeroed 256-byte buffer, and null gives an empty text. Tests write into it
// with snprintf and the size 256, so that size must stay.
char *ownText(const char *text) {
    auto *t = static_cast<char *>(calloc(1, 256));
    if (text != nullptr)
        snprintf(t, 256, "%s", text);
    return t;
}

// Computed channels of the recording types own their SpecText and ID list.
int32_t softInit(intptr_t r) {
    auto *s = reinterpret_cast<_gensoft *>(r);
    note(std::string("Init ") + s->Prefix);
    s->SpecText = ownText(nullptr);
    s->MaxIDs = 4;
    // The Add test expects ObjectID and LongUnits to be cleared on a new channel, so Init sets
    // both to values that would show if they were kept.
    s->ObjectID = 99;
    snprintf(s->LongUnits, sizeof s->LongUnits, "%s", "left by Init");
    return 1;
}
int32_t softCopy(intptr_t src, intptr_t dst) {
    auto *s = reinterpret_cast<_gensoft *>(src);
    auto *c = reinterpret_cast<_gensoft *>(dst);
    // The note holds the source's first ID and the copy's NumIDs as the window passed it in. Edit
    // gives "ids=1" and Copy gives "ids=0", which is how the tests tell the two apart.
    note(std::string("Copy ") + (s->NumIDs > 0 ? s->IDs[0] : "") + " ids=" + std::to_string(c->NumIDs));
    // The copy gets its own SpecText buffer and, when it has IDs, its own ID list, so destroying
    // either record leaves the other intact.
    c->SpecText = ownText(s->SpecText);
    if (c->NumIDs > 0)
        c->IDs = ids(c->NumIDs, s->IDs);
    return 1;
}
int32_t softDestroy(intptr_t r) {
    auto *s = reinterpret_cast<_gensoft *>(r);
    // "-" names a record without IDs, such as one refused before it was named.
    note(std::string("Destroy ") + (s->NumIDs > 0 ? s->IDs[0] : "-"));
    free(s->SpecText);
    freeIds(s->IDs, s->NumIDs);
    // The pointers are nulled after freeing, so a later Destroy on the same record frees nothing
    // twice.
    s->SpecText = nullptr;
    s->IDs = nullptr;
    return 1;
}
int32_t softConfig(intptr_t r, intptr_t parent) {
    auto *s = reinterpret_cast<_gensoft *>(r);
    // " parent" marks a call made with a nonzero parent handle. The computed channel window's
    // calls carry one; the data window's calls go through QWDM_AConfig, which does not log it.
    note(std::string("Config ") + (s->NumIDs > 0 ? s->IDs[0] : "-") + (parent != 0 ? " parent" : ""));
    // With no g_config set, Config returns 0, which is a refusal.
    return g_config ? g_config(s) : 0;
}

// Types A and B share one implementation, and their SetInherit and SetRate always report success.
DOUBLE int32_t QWSC_AInit(intptr_t r) { return softInit(r); }
DOUBLE int32_t QWSC_ACopy(intptr_t a, intptr_t b) { return softCopy(a, b); }
DOUBLE int32_t QWSC_ADestroy(intptr_t r) { return softDestroy(r); }
DOUBLE int32_t QWSC_AConfig(intptr_t r, intptr_t p) { return softConfig(r, p); }
DOUBLE int32_t QWSC_ASetInherit(intptr_t) { return 1; }
DOUBLE int32_t QWSC_ASetRate(_gensoft *, HWND, int32_t) { return 1; }
DOUBLE int32_t QWSC_BInit(intptr_t r) { return softInit(r); }
DOUBLE int32_t QWSC_BCopy(intptr_t a, intptr_t b) { return softCopy(a, b); }
DOUBLE int32_t QWSC_BDestroy(intptr_t r) { return softDestroy(r); }
DOUBLE int32_t QWSC_BConfig(intptr_t r, intptr_t p) { return softConfig(r, p); }
DOUBLE int32_t QWSC_BSetInherit(intptr_t) { return 1; }
DOUBLE int32_t QWSC_BSetRate(_gensoft *, HWND, int32_t) { return 1; }

// Data modes of the recording type set their own rate and own their SpecText.
DOUBLE int32_t QWDM_AInit(intptr_t r) {
    auto *d = reinterpret_cast<_gendata *>(r);
    note("Init QWDM_A");
    d->SpecText = ownText(nullptr);
    // A fresh data mode of this type sets its own rate and has connector "n/a" and ObjectID 77.
    d->OwnRate = 1;
    d->ObjectID = 77;
    snprintf(d->Connector, sizeof d->Connector, "%s", "n/a");
    return 1;
}
DOUBLE int32_t QWDM_ACopy(intptr_t a, intptr_t b) {
    auto *s = reinterpret_cast<_gendata *>(a);
    auto *c = reinterpret_cast<_gendata *>(b);
    // Logs the copy's ID and connector as they are on entry. Copy passes an empty ID and Edit the
    // source's, as in "Copy D1 id= conn=n/a" against "Copy D1 id=D1 conn=n/a".
    note(std::string("Copy ") + s->ID + " id=" + c->ID + " conn=" + c->Connector);
    c->SpecText = ownText(s->SpecText);
    return 1;
}
DOUBLE int32_t QWDM_ADestroy(intptr_t r) {
    auto *d = reinterpret_cast<_gendata *>(r);
    note(std::string("Destroy ") + d->ID);
    free(d->SpecText);
    d->SpecText = nullptr;
    return 1;
}
DOUBLE int32_t QWDM_AConfig(intptr_t r, intptr_t) {
    auto *d = reinterpret_cast<_gendata *>(r);
    // "-" stands for an ID that is still empty.
    note(std::string("Config ") + (d->ID[0] != '\0' ? d->ID : "-"));
    return g_config ? g_config(d) : 0;
}
DOUBLE int32_t QWDM_ASetUnAvail(intptr_t) { return 1; }
DOUBLE int32_t QWDM_AMemory(_gendata *d, uint32_t *bytes) {
    *bytes = g_memory[d->ID];
    // The byte count comes from g_memory as the test set it.
    return 1;
}

// Accepts and names the record.
std::function<int32_t(void *)> acceptSoft(const char *id, const char *node = "10.0.0.1") {
    // Used as g_config, it names the record and accepts it. A record without IDs, as from Add or
    // Copy, gets a new one-entry list, while on Edit the first ID is overwritten. It also sets the
    // node and a rate of 100.
    return [id, node](void *r) {
        auto *s = static_cast<_gensoft *>(r);
        if (s->NumIDs == 0) {
            s->IDs = ids(1, &id);
            s->NumIDs = 1;
        } else {
            snprintf(s->IDs[0], QEM_ITEM_ID_SIZE, "%s", id);
        }
        snprintf(s->NodeName, sizeof s->NodeName, "%s", node);
        s->SampleRate = 100;
        return 1;
    };
}
std::function<int32_t(void *)> acceptData(const char *id) {
    return [id](void *r) {
        auto *d = static_cast<_gendata *>(r);
        snprintf(d->ID, sizeof d->ID, "%s", id);
        snprintf(d->NodeName, sizeof d->NodeName, "%s", "10.0.0.1");
        d->SampleRate = 50;
        return 1;
    };
}
// Config refuses any record it gets.
std::function<int32_t(void *)> refuse() {
    return [](void *) { return 0; };
}

// Each test runs with two computed channel types and two data mode types installed in
// SharedGlobal, the second data type being "Digital Output". The tables that were in place before
// are saved and put back in TearDown.
class ItemWindows : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        ASSERT_TRUE(start());
        g_calls.clear();
        g_config = nullptr;
        g_memory.clear();
        // Kept so TearDown can put back the tables the program had before.
        saved_ = {SharedGlobal.SoftMods, SharedGlobal.NumSoftMods, SharedGlobal.DataMods, SharedGlobal.NumDataMods};
        memset(softTypes_, 0, sizeof softTypes_);
        memset(dataTypes_, 0, sizeof dataTypes_);
        const char *softNames[][2] = {{"Alpha Calc", "QWSC_A"}, {"Beta Calc", "QWSC_B"}};
        for (int i = 0; i < 2; ++i) {
            snprintf(softTypes_[i].name, sizeof softTypes_[i].name, "%s", softNames[i][0]);
            snprintf(softTypes_[i].prefix, sizeof softTypes_[i].prefix, "%s", softNames[i][1]);
        }
        const char *dataNames[][2] = {{"Recorder", "QWDM_A"}, {"Digital Output", "MS_DIGBWO"}};
        for (int i = 0; i < 2; ++i) {
            snprintf(dataTypes_[i].name, sizeof dataTypes_[i].name, "%s", dataNames[i][0]);
            snprintf(dataTypes_[i].prefix, sizeof dataTypes_[i].prefix, "%s", dataNames[i][1]);
        }
        // SharedGlobal points into the fixture's own arrays, which live only as long as the test.
        // TearDown puts the old pointers back.
        SharedGlobal.SoftMods = softTypes_;
        SharedGlobal.NumSoftMods = 2;
        SharedGlobal.DataMods = dataTypes_;
        SharedGlobal.NumDataMods = 2;
        // A nonzero master rate, since Add refuses when it is 0.
        SharedGlobal.MasterSampleRate = 1000;
        IsDirty = 0;
    }
    void TearDown() override {
        if (app_ != nullptr) {
            // Both lists are emptied while the type tables, into which each placed item's Prefix
            // points, are still installed and before the old tables are put back.
            PSoftMod->DeleteList();
            PDataMod->DeleteList();
            SharedGlobal.SoftMods = saved_.soft;
            SharedGlobal.NumSoftMods = saved_.numSoft;
            SharedGlobal.DataMods = saved_.data;
            SharedGlobal.NumDataMods = saved_.numData;
        }
        ProgramTest::TearDown();
    }

    // Places computed channels as a loaded setup would (IDs "<node>:<id>" not needed).
    void placeSoft(std::initializer_list<const char *> names, int type = 0, const char *node = "10.0.0.1") {
        // Each channel is made as a loaded setup would make it: Shared, type and Prefix set, the
        // fake Init run to own a SpecText, then one ID, rate 10 and the node. It is appended at an
        // index equal to the current list length.
        for (const char *name : names) {
            auto *s = static_cast<_gensoft *>(calloc(1, sizeof(_gensoft)));
            s->Shared = &SharedGlobal;
            s->TypeIdx = type;
            s->Prefix = softTypes_[type].prefix;
            softInit(reinterpret_cast<intptr_t>(s));
            s->IDs = ids(1, &name);
            s->NumIDs = 1;
            s->SampleRate = 10;
            snprintf(s->NodeName, sizeof s->NodeName, "%s", node);
            PSoftMod->AddItem(static_cast<int32_t>(count(SharedGlobal.SoftList)), s);
        }
        UpdateGlbSoftList(&SharedGlobal, 0, nullptr);
        // The Init calls made while placing are dropped, so tests see only the calls their own
        // commands make.
        g_calls.clear();
    }
    void placeData(std::initializer_list<const char *> names) {
        for (const char *name : names) {
            auto *d = static_cast<_gendata *>(calloc(1, sizeof(_gendata)));
            d->Shared = &SharedGlobal;
            d->Prefix = dataTypes_[0].prefix;
            QWDM_AInit(reinterpret_cast<intptr_t>(d));
            snprintf(d->ID, sizeof d->ID, "%s", name);
            snprintf(d->NodeName, sizeof d->NodeName, "%s", "10.0.0.1");
            d->SampleRate = 20;
            // Two inputs, which the data line shows in its last column.
            d->NumInputs = 2;
            PDataMod->AddItem(static_cast<int32_t>(count(SharedGlobal.DataList)), d);
        }
        UpdateGlbDataList(&SharedGlobal);
        g_calls.clear();
    }
    // Length of any item list linked through Next.
    template <class T> static long count(T *p) {
        long n = 0;
        for (; p != nullptr; p = p->Next)
            ++n;
        return n;
    }
    CSoftFrame *openSoft() {
        PSoftMod->CreateChild();
        // Gives nullptr when the module's window is not a CSoftFrame.
        return dynamic_cast<CSoftFrame *>(PSoftMod->WndList);
    }
    CDataFrame *openData() {
        PDataMod->CreateChild();
        return dynamic_cast<CDataFrame *>(PDataMod->WndList);
    }
    std::vector<std::string> softIds() {
        std::vector<std::string> out;
        for (_gensoft *s = SharedGlobal.SoftList; s != nullptr; s = s->Next)
            out.push_back(s->NumIDs > 0 ? s->IDs[0] : "");
        return out;
    }
    std::vector<std::string> dataIds() {
        std::vector<std::string> out;
        for (_gendata *d = SharedGlobal.DataList; d != nullptr; d = d->Next)
            out.push_back(d->ID);
        return out;
    }
    void select(CItemFrame *f, std::vector<long> lines) {
        // An empty vector's data() may be null, and the count 0 goes with it.
        f->UpdateWndList(static_cast<long>(lines.size()), lines.data());
    }
    void click(CItemFrame *f, UINT id) { drv.click(*f, static_cast<int>(id)); }
    std::string lastBox() const { return drv.boxes.empty() ? "" : drv.boxes.back().text; }
    std::string pane1() { return drv.paneText(frame_->status.m_hWnd, 1); }

    // The type tables that were in use before SetUp replaced them.
    struct Saved {
        TBaseModuleEntry *soft;
        int32_t numSoft;
        TBaseModuleEntry *data;
        int32_t numData;
    } saved_{};
    TBaseModuleEntry softTypes_[2];
    TBaseModuleEntry dataTypes_[2];
};

TEST_F(ItemWindows, AnEmptyListHasNoEndLineAndOnlyAddAndHelpEnabled) {
    CSoftFrame *soft = openSoft();
    CDataFrame *data = openData();
    ASSERT_NE(soft, nullptr);
    ASSERT_NE(data, nullptr);
    // Both kinds of window follow the same rules.
    for (CItemFrame *f : std::initializer_list<CItemFrame *>{soft, data}) {
        EXPECT_TRUE(drv.items(f->list.m_hWnd).empty());
        EXPECT_TRUE(drv.selection(f->list.m_hWnd).empty());
        // With no lines, Delete, Edit and Copy are disabled, while Add and Help stay enabled.
        for (UINT id : {kBtnDel, kBtnEdit, kBtnCopy})
            EXPECT_FALSE(drv.enabled(f->GetDlgItem(static_cast<int>(id))->m_hWnd)) << id;
        for (UINT id : {kBtnAdd, kBtnHelp})
            EXPECT_TRUE(drv.enabled(f->GetDlgItem(static_cast<int>(id))->m_hWnd)) << id;
    }
    // Mem, which only the data window has, is disabled too.
    EXPECT_FALSE(drv.enabled(data->GetDlgItem(kBtnMem)->m_hWnd));
    CString title;
    soft->GetWindowText(title);
    EXPECT_EQ(title.str(), "Computed Channel Setup");
    data->GetWindowText(title);
    EXPECT_EQ(title.str(), "Data Mode Setup");
    // The caption line holds the tab-separated column headings of the computed channel list.
    EXPECT_EQ(drv.items(soft->caption.m_hWnd),
              (std::vector<std::string>{"Node\tID\tModule\tRate\tComputed Channel Specifics"}));
}

TEST_F(ItemWindows, LinesShowTheColumnsOfEachKind) {
    placeSoft({"S1", "S2"});
    _gensoft *s2 = SharedGlobal.SoftList->Next;
    // A rate of 0 shows as "?".
    s2->SampleRate = 0;
    freeIds(s2->IDs, s2->NumIDs);
    const char *two[] = {"S2", "S2b"};
    // A channel with two IDs shows its first followed by ",..".
    s2->IDs = ids(2, two);
    s2->NumIDs = 2;
    snprintf(s2->SpecText, 256, "%s", "x * 2");
    // A node name too long for its column shows as "~" plus its last 19 characters.
    // "very-long-host-name.example.org" has 31 characters, so "st-name.example.org" is kept.
    snprintf(s2->NodeName, sizeof s2->NodeName, "%s", "very-long-host-name.example.org");
    placeData({"D1"});
    SharedGlobal.DataList->MessageInput = 1;
    CSoftFrame *soft = openSoft();
    CDataFrame *data = openData();
    // The columns are node, ID, type name and rate, followed by SpecText only when it is not
    // empty. The end line, a single space, follows the items.
    EXPECT_EQ(drv.items(soft->list.m_hWnd),
              (std::vector<std::string>{"10.0.0.1\tS1\tAlpha Calc\t10", "~st-name.example.org\tS2,..\tAlpha Calc\t?\tx * 2",
                                        " "}));
    // The data columns are node, ID, type name, connector and the number of inputs.
    EXPECT_EQ(drv.items(data->list.m_hWnd), (std::vector<std::string>{"10.0.0.1\tD1\tRecorder\tn/a\t2", " "}));
    // The window opens with its first line selected.
    EXPECT_EQ(drv.selection(soft->list.m_hWnd), (std::vector<int>{0}));
}

TEST_F(ItemWindows, CommandsOnNoLineOrOnlyTheEndLineSayNothingIsSelected) {
    placeSoft({"S1", "S2"});
    placeData({"D1", "D2"});
    CSoftFrame *soft = openSoft();
    CDataFrame *data = openData();
    struct Case {
        CItemFrame *frame;
        UINT button;
        std::vector<long> lines;
    };
    const Case cases[] = {{soft, kBtnEdit, {}},  {soft, kBtnCopy, {}}, {soft, kBtnDel, {}},  {soft, kBtnEdit, {2}},
                          {soft, kBtnCopy, {2}}, {soft, kBtnDel, {2}}, {data, kBtnMem, {}},  {data, kBtnMem, {2}},
                          {data, kBtnEdit, {2}}, {data, kBtnDel, {2}}, {data, kBtnCopy, {2}}};
    for (const Case &c : cases) {
        select(c.frame, c.lines);
        drv.boxes.clear();
        drv.answerBox(IDOK);
        click(c.frame, c.button);
        // Every kind of command gets the same text.
        EXPECT_EQ(lastBox(), "There are no channels selected!") << c.button;
    }
    EXPECT_EQ(softIds(), (std::vector<std::string>{"S1", "S2"}));
    EXPECT_EQ(dataIds(), (std::vector<std::string>{"D1", "D2"}));
    // No item call is made and nothing is marked.
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(IsDirty, 0);
}

TEST_F(ItemWindows, AddPlacesTheNewItemBeforeTheSelectedLineOrAtTheEnd) {
    struct Case {
        std::vector<long> selected;
        std::vector<std::string> ids;
        int line;
    };
    const Case cases[] = {
        {{1}, {"S1", "NEW", "S2", "S3"}, 1},
        {{3}, {"S1", "S2", "S3", "NEW"}, 3}, // the end line appends
        {{}, {"S1", "S2", "S3", "NEW"}, 3},
        {{0, 2}, {"NEW", "S1", "S2", "S3"}, 0},
    };
    for (const Case &c : cases) {
        placeSoft({"S1", "S2", "S3"});
        CSoftFrame *soft = openSoft();
        select(soft, c.selected);
        IsDirty = 0;
        g_calls.clear();
        g_config = acceptSoft("NEW");
        // Two types are installed, so the type dialog opens, and OK takes the first type, QWSC_A.
        drv.onDialog(809, [&](CDialog &dlg) { drv.click(dlg, IDOK); });
        click(soft, kBtnAdd);
        EXPECT_EQ(softIds(), c.ids);
        EXPECT_EQ(drv.selection(soft->list.m_hWnd), (std::vector<int>{c.line}));
        EXPECT_EQ(IsDirty, 1);
        EXPECT_EQ(pane1(), "Modified");
        // Init of the chosen type runs first, then Config with the window as parent, which names
        // and accepts the item.
        EXPECT_EQ(g_calls, (std::vector<std::string>{"Init QWSC_A", "Config - parent"}));
        // A new channel starts without what Init left in its object ID and long texts.
        _gensoft *added = PSoftMod->GetItem(c.line);
        // Zero and empty even though Init left 99 and a text.
        EXPECT_EQ(added->ObjectID, 0);
        EXPECT_STREQ(added->LongUnits, "");
        // The window and the list go, so the next case starts from a fresh three-item list.
        PSoftMod->DestroyChild();
        PSoftMod->DeleteList();
    }
}

TEST_F(ItemWindows, AddChoosesTheTypeOnlyAmongSeveralAndNeedsAMasterRate) {
    CSoftFrame *soft = openSoft();
    g_config = acceptSoft("N1");
    // Two types: dialog 809 with the kind's title, the second chosen.
    std::string title;
    drv.onDialog(809, [&](CDialog &dlg) {
        CString t;
        dlg.GetWindowText(t);
        title = t.str();
        drv.clickLine(GetDlgItem(dlg.m_hWnd, 4301), 1);
        drv.click(dlg, IDOK);
    });
    click(soft, kBtnAdd);
    EXPECT_EQ(title, "Select Computed Channel Type");
    ASSERT_EQ(softIds(), (std::vector<std::string>{"N1"}));
    EXPECT_STREQ(SharedGlobal.SoftList->Prefix, "QWSC_B");
    // Cancelled: nothing made.
    g_calls.clear();
    drv.onDialog(809, [&](CDialog &dlg) { drv.click(dlg, IDCANCEL); });
    click(soft, kBtnAdd);
    // A cancelled type choice makes no item call.
    EXPECT_TRUE(g_calls.empty());
    // One type: no dialog (an unscripted one would fail the test); the new channel goes
    // before the selected one.
    SharedGlobal.NumSoftMods = 1;
    g_config = acceptSoft("N2");
    // With a single type no dialog opens.
    click(soft, kBtnAdd);
    EXPECT_EQ(softIds(), (std::vector<std::string>{"N2", "N1"}));
    // No master rate: told, nothing made.
    SharedGlobal.MasterSampleRate = 0;
    g_calls.clear();
    drv.answerBox(IDOK);
    click(soft, kBtnAdd);
    // Only the message's first 53 characters are compared.
    EXPECT_EQ(lastBox().substr(0, 53), "A module cannot be added since the Master Sample Rate");
    // The master rate is checked before any item call.
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(ItemWindows, ADigitalOutputNeedsAFreeConnectorBeforeItIsMade) {
    CDataFrame *data = openData();
    drv.onDialog(809, [&](CDialog &dlg) {
        drv.clickLine(GetDlgItem(dlg.m_hWnd, 4301), 1);
        drv.click(dlg, IDOK);
    });
    drv.answerBox(IDOK);
    click(data, kBtnAdd);
    EXPECT_EQ(lastBox(), "There is no Digital Output connector available!");
    // No connector is free, so Init never runs and no item is made.
    EXPECT_TRUE(g_calls.empty());
    EXPECT_TRUE(dataIds().empty());
}

TEST_F(ItemWindows, EditPutsTheAcceptedCopyOrTheUntouchedSourceBackInPlace) {
    struct Case {
        bool accept;
        std::vector<std::string> ids;
        std::vector<std::string> calls;
        uint8_t dirty;
    };
    // Both cases make the same calls: a copy that keeps the source's ID, Config on that copy, then
    // Destroy. When accepted, the copy, renamed S2x, replaces the source, and the source, still
    // S2, is destroyed. When refused, the copy, still S2, is destroyed and the source returns
    // unchanged.
    const Case cases[] = {
        {true, {"S1", "S2x", "S3"}, {"Copy S2 ids=1", "Config S2 parent", "Destroy S2"}, 1},
        {false, {"S1", "S2", "S3"}, {"Copy S2 ids=1", "Config S2 parent", "Destroy S2"}, 0},
    };
    for (const Case &c : cases) {
        placeSoft({"S1", "S2", "S3"});
        CSoftFrame *soft = openSoft();
        select(soft, {1});
        IsDirty = 0;
        g_calls.clear();
        // While the dialog runs the item is out of the list.
        std::vector<std::string> during;
        // Captured by reference and run inside the click below, it records the list as Config sees
        // it.
        g_config = [&](void *r) {
            during = softIds();
            return c.accept ? acceptSoft("S2x")(r) : 0;
        };
        click(soft, kBtnEdit);
        EXPECT_EQ(during, (std::vector<std::string>{"S1", "S3"}));
        EXPECT_EQ(softIds(), c.ids);
        EXPECT_EQ(g_calls, c.calls);
        // Only an accepted edit marks the setup.
        EXPECT_EQ(IsDirty, c.dirty);
        // The edited line stays selected in either case.
        EXPECT_EQ(drv.selection(soft->list.m_hWnd), (std::vector<int>{1}));
        PSoftMod->DestroyChild();
        PSoftMod->DeleteList();
    }
}

TEST_F(ItemWindows, EditAndCopyTakeOneLineOnly) {
    placeSoft({"S1", "S2"});
    placeData({"D1", "D2"});
    CSoftFrame *soft = openSoft();
    CDataFrame *data = openData();
    // Three boxes, one for each refused click below.
    for (int i = 0; i < 3; ++i)
        drv.answerBox(IDOK);
    select(soft, {0, 1});
    click(soft, kBtnEdit);
    EXPECT_EQ(lastBox(), "The Edit operation for Computed Channels is limited to one channel at a time.");
    select(data, {0, 1});
    click(data, kBtnEdit);
    EXPECT_EQ(lastBox(), "The Edit operation for Data Mode Channels is limited to one channel at a time.");
    // Copy checks its one-line rule with the same two lines still selected.
    click(data, kBtnCopy);
    EXPECT_EQ(lastBox(), "Only one channel can be selected as the source of the Copy operation!");
    // No refusal reaches the item calls.
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(ItemWindows, ACopyStartsWithoutIDsAndFollowsItsSource) {
    placeSoft({"S1", "S2", "S3"});
    placeData({"D1", "D2"});
    // D1's connector is set so that the copy's "conn=" shows the source's value.
    snprintf(SharedGlobal.DataList->Connector, QEM_ITEM_ID_SIZE, "%s", "n/a");
    CSoftFrame *soft = openSoft();
    CDataFrame *data = openData();
    select(soft, {1});
    g_config = acceptSoft("S2c");
    click(soft, kBtnCopy);
    // The copy goes right after its source and is selected. It starts with no IDs ("ids=0"), and
    // Config names it.
    EXPECT_EQ(softIds(), (std::vector<std::string>{"S1", "S2", "S2c", "S3"}));
    EXPECT_EQ(drv.selection(soft->list.m_hWnd), (std::vector<int>{2}));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"Copy S2 ids=0", "Config - parent"}));
    select(data, {0});
    g_calls.clear();
    g_config = acceptData("D1c");
    click(data, kBtnCopy);
    EXPECT_EQ(dataIds(), (std::vector<std::string>{"D1", "D1c", "D2"}));
    // A data copy starts with an empty ID and the source's connector.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"Copy D1 id= conn=n/a", "Config -"}));
    // Refused: the copy goes, the list stays.
    select(data, {0});
    IsDirty = 0;
    g_calls.clear();
    g_config = refuse();
    click(data, kBtnCopy);
    EXPECT_EQ(dataIds(), (std::vector<std::string>{"D1", "D1c", "D2"}));
    // The refused copy is destroyed with its ID still empty, so the note names nothing, and the
    // list and the flag stay as they were.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"Copy D1 id= conn=n/a", "Config -", "Destroy "}));
    EXPECT_EQ(IsDirty, 0);
}

TEST_F(ItemWindows, DeleteRemovesExactlyTheSelectedLinesAfterYes) {
    placeSoft({"S0", "S1", "S2", "S3", "S4", "S5", "S6"});
    CSoftFrame *soft = openSoft();
    select(soft, {2, 5});
    // No leaves all seven items in place and makes no item call.
    drv.answerBox(IDNO);
    click(soft, kBtnDel);
    // The question counts the selected lines and names their IDs.
    EXPECT_EQ(lastBox(), "Delete the 2 selected computed channel(s) -\n\n<S2, S5>?");
    EXPECT_EQ(softIds().size(), 7u);
    select(soft, {2, 5});
    drv.answerBox(IDYES);
    click(soft, kBtnDel);
    EXPECT_EQ(softIds(), (std::vector<std::string>{"S0", "S1", "S3", "S4", "S6"}));
    // Destroy runs once for each selected item, in list order.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"Destroy S2", "Destroy S5"}));
    EXPECT_EQ(drv.selection(soft->list.m_hWnd), (std::vector<int>{1}));
    EXPECT_EQ(IsDirty, 1);
}

TEST_F(ItemWindows, DeleteNamesItemsUntilTheTextPasses128Characters) {
    placeSoft({"AAAAAAAAAA01", "AAAAAAAAAA02", "AAAAAAAAAA03", "AAAAAAAAAA04", "AAAAAAAAAA05", "AAAAAAAAAA06",
               "AAAAAAAAAA07", "AAAAAAAAAA08", "AAAAAAAAAA09", "AAAAAAAAAA10", "AAAAAAAAAA11", "AAAAAAAAAA12"});
    // A channel of several outputs is named by its first with ",..".
    _gensoft *first = SharedGlobal.SoftList;
    freeIds(first->IDs, first->NumIDs);
    const char *two[] = {"AAAAAAAAAA01", "B"};
    first->IDs = ids(2, two);
    first->NumIDs = 2;
    CSoftFrame *soft = openSoft();
    std::vector<long> all;
    for (long i = 0; i < 12; ++i)
        all.push_back(i);
    select(soft, all);
    drv.answerBox(IDNO);
    click(soft, kBtnDel);
    // The first name with ",.." is 15 characters long, and each further name adds 14 with its ",
    // ". After nine names the text is 127 characters, which is not past 128, so the tenth is added
    // and brings it to 141. Then ", ..." ends the list, leaving out names 11 and 12.
    std::string names = "AAAAAAAAAA01,..";
    for (int i = 2; i <= 10; ++i)
        names += ", AAAAAAAAAA" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    EXPECT_EQ(lastBox(), "Delete the 12 selected computed channel(s) -\n\n<" + names + ", ...>?");
}

TEST_F(ItemWindows, DeletingTheLastItemLeavesAnEmptyWindow) {
    placeData({"D1"});
    CDataFrame *data = openData();
    select(data, {0});
    drv.answerBox(IDYES);
    click(data, kBtnDel);
    EXPECT_TRUE(dataIds().empty());
    // With no items there is no end line either.
    EXPECT_TRUE(drv.items(data->list.m_hWnd).empty());
    EXPECT_TRUE(drv.selection(data->list.m_hWnd).empty());
    // Every button except Add and Help is disabled again, Mem included.
    for (UINT id : {kBtnDel, kBtnEdit, kBtnCopy, kBtnMem})
        EXPECT_FALSE(drv.enabled(data->GetDlgItem(static_cast<int>(id))->m_hWnd)) << id;
}

TEST_F(ItemWindows, MemSumsTheSelectedDataModesPastFourGiB) {
    placeData({"D1", "D2", "D3"});
    CDataFrame *data = openData();
    struct Case {
        uint32_t bytes[3];
        std::string shown;
    };
    // Three times 4,000,000,000 makes 12,000,000,000, past the 4,294,967,296 that a 32-bit total
    // can hold. The sum is shown in full with thousands separators.
    const Case cases[] = {{{1000, 2000, 3000}, "6,000"}, {{4000000000u, 4000000000u, 4000000000u}, "12,000,000,000"}};
    for (const Case &c : cases) {
        g_memory = {{"D1", c.bytes[0]}, {"D2", c.bytes[1]}, {"D3", c.bytes[2]}};
        select(data, {0, 1, 2, 3});
        drv.answerBox(IDOK);
        click(data, kBtnMem);
        EXPECT_EQ(lastBox(), "Wud file raw data memory to be allocated at the start of each test run for the 3 Data "
                             "Mode(s) selected = " +
                                 c.shown + " bytes.");
    }
}

TEST_F(ItemWindows, TypedLettersRunTheirCommands) {
    placeSoft({"S1"});
    placeData({"D1"});
    CSoftFrame *soft = openSoft();
    CDataFrame *data = openData();
    g_memory = {{"D1", 5}};
    // Config refuses, so "e" and "C" change nothing.
    g_config = refuse();
    struct Case {
        CItemFrame *frame;
        const char *typed;
        std::string box;    // the box it shows, "" none
        std::string call;   // the first item call, "" none
    };
    // "e" runs Edit, seen as "ids=1" or the data copy's "id=D1"; "C" runs Copy, seen as "ids=0";
    // "d" runs Delete; "m" runs Mem in the data window. "x" runs nothing.
    const Case cases[] = {
        {soft, "e", "", "Copy S1 ids=1"},
        {soft, "C", "", "Copy S1 ids=0"},
        {soft, "d", "Delete the 1 selected computed channel(s) -\n\n<S1>?", ""},
        {soft, "m", "", ""}, // no Mem here
        {soft, "x", "", ""},
        {data, "m", "Wud file raw data memory to be allocated at the start of each test run for the 1 Data Mode(s) "
                    "selected = 5 bytes.",
         ""},
        {data, "e", "", "Copy D1 id=D1 conn=n/a"},
    };
    for (const Case &c : cases) {
        select(c.frame, {0});
        drv.boxes.clear();
        g_calls.clear();
        // Only the delete question starts with 'D'. It is answered No so S1 stays, and the other
        // boxes take OK.
        if (!c.box.empty())
            drv.answerBox(c.box[0] == 'D' ? IDNO : IDOK);
        drv.type(c.frame->list.m_hWnd, c.typed);
        EXPECT_EQ(lastBox(), c.box) << c.typed;
        // Only the first item call is compared.
        EXPECT_EQ(g_calls.empty() ? "" : g_calls.front(), c.call) << c.typed;
    }
    // Help by letter and by button opens the window's own page.
    const size_t before = AfxHelpCalls().size();
    drv.boxes.clear();
    // Two boxes, one for each help request.
    drv.answerBox(IDOK);
    drv.answerBox(IDOK);
    drv.type(soft->list.m_hWnd, "h");
    click(data, kBtnHelp);
    ASSERT_EQ(AfxHelpCalls().size(), before + 2);
    // Each window passes its own value to the help call.
    EXPECT_EQ(AfxHelpCalls()[before].data, 3u);
    EXPECT_EQ(AfxHelpCalls()[before + 1].data, 4u);
    // This installation has no help pages: each says so with the warning icon.
    ASSERT_EQ(drv.boxes.size(), 2u);
    // The box's type is masked to its icon bits before it is compared with MB_ICONWARNING.
    EXPECT_EQ(drv.boxes[0].text, "Could not find help file.");
    EXPECT_EQ(drv.boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONWARNING));
}

TEST_F(ItemWindows, TheLibraryRefreshesAnOpenWindowAndSkipsAClosedOne) {
    // No window: the library changes its lists without a call.
    placeSoft({"S1"});
    // Called while no window is open.
    PSoftMod->RemoteUpdateWndList();
    PSoftMod->DeleteList();
    CSoftFrame *soft = openSoft();
    // Placed after the window opened, so the window shows these items only after the refresh.
    placeSoft({"S1", "S2"});
    select(soft, {1});
    PSoftMod->RemoteUpdateWndList();
    EXPECT_EQ(drv.items(soft->list.m_hWnd).size(), 3u);
    EXPECT_EQ(drv.selection(soft->list.m_hWnd), (std::vector<int>{1}));
    // DeleteList also empties the open window and clears its selection.
    PSoftMod->DeleteList();
    EXPECT_TRUE(drv.items(soft->list.m_hWnd).empty());
    EXPECT_TRUE(drv.selection(soft->list.m_hWnd).empty());
}

TEST_F(ItemWindows, ViewChecksFollowTheWindowsAndTheCaptionPassesTheFocusOn) {
    struct Case {
        UINT command;
        std::function<void *()> wnd;
    };
    // Each case pairs a View menu command with the module window it opens.
    const Case cases[] = {{33039, [] { return static_cast<void *>(PSoftMod->WndList); }},
                          {33040, [] { return static_cast<void *>(PDataMod->WndList); }}};
    for (const Case &c : cases) {
        // The window starts closed.
        EXPECT_EQ(c.wnd(), nullptr);
        EXPECT_TRUE(drv.chooseMenu(frame_->m_hWnd, c.command));
        ASSERT_NE(c.wnd(), nullptr);
        EXPECT_EQ(drv.menuState(frame_->m_hWnd, c.command) & MF_CHECKED, static_cast<UINT>(MF_CHECKED));
        // The case's lambda turns WndList into void*, so it is first cast back to
        // _TAPI_CUserWndList, the type it came from, before the downcast to CItemFrame.
        auto *f = static_cast<CItemFrame *>(static_cast<_TAPI_CUserWndList *>(c.wnd()));
        // Focusing the caption passes the focus on to the list.
        drv.focus(f->caption.m_hWnd);
        EXPECT_EQ(CWnd::GetFocus(), &f->list);
        // Closed by the user: the module forgets it and the check goes.
        drv.close(f->m_hWnd);
        EXPECT_EQ(c.wnd(), nullptr);
        // The check mark clears once the window is closed.
        EXPECT_EQ(drv.menuState(frame_->m_hWnd, c.command) & MF_CHECKED, 0u);
    }
}

TEST_F(ItemWindows, Gallery) {
    // Three channels, the second with rate 0, and three data modes, one with a SpecText, rendered
    // in windows of 640 by 260.
    placeSoft({"SPEED_X2", "TORQUE_AVG", "POWER"});
    snprintf(SharedGlobal.SoftList->SpecText, 256, "%s", "Scale 2.000 Offset 0.000");
    SharedGlobal.SoftList->Next->SampleRate = 0;
    placeData({"HIST_1", "PEAKS", "RAW_ALL"});
    snprintf(SharedGlobal.DataList->SpecText, 256, "%s", "Time history, 3 inputs, PC card");
    CSoftFrame *soft = openSoft();
    CDataFrame *data = openData();
    drv.resize(soft->m_hWnd, 640, 260);
    drv.resize(data->m_hWnd, 640, 260);
    EXPECT_FALSE(drv.render(soft->m_hWnd, "qemms_item_soft").empty());
    EXPECT_FALSE(drv.render(data->m_hWnd, "qemms_item_data").empty());
    QemExpectButtonsFitTheirLabels(soft->m_hWnd, 5);
    QemExpectButtonsFitTheirLabels(data->m_hWnd, 5);
}

} // namespace

namespace {

// The column widths of a whole list are those of its widest line in each column: a text
// measured once in one column still counts when it comes again in another, and a
// repeated line changes nothing.
TEST_F(ItemWindows, ColumnWidthsAreEachColumnsWidestField) {
    CFont font;
    int charH = 0, charW = 0;
    QemListFontInit(frame_, font, charH, charW);
    const std::string wide(12, 'W');
    // Three lists are measured. In the first, a 12-letter wide text sits in a different column on
    // each line; the second repeats a line; the third starts with a 250-character field. Only the
    // three fields under the headings are measured.
    const std::vector<std::vector<std::string>> lists = {
        {wide + "\tx\tm\t", "x\t" + wide + "\tm\t", "x\tx\t" + wide + "\t"},
        {"a\tb\t", "a\tb\t", "a\tb\tlast field is not measured"},
        {std::string(250, 'i') + "\tii\t" + wide + "\t", "x\tx\tx\t"},
    };
    for (const auto &lines : lists) {
        SCOPED_TRACE(lines[0].substr(0, 20));
        // Four slots for the per-line results, of which only the first three are compared.
        std::vector<int> widest(4, 0);
        for (const std::string &line : lines) {
            // Each line is measured on its own under the same three headings.
            const std::vector<int> one = QemColumnWidths(frame_, font, {line}, "ID\tNode\tType", 3);
            // Keeps the per-column maximum over all the lines.
            for (size_t i = 0; i < one.size() && i < widest.size(); ++i)
                widest[i] = std::max(widest[i], one[i]);
        }
        // Measured as a whole, the list must give the same three widths.
        const std::vector<int> all = QemColumnWidths(frame_, font, lines, "ID\tNode\tType", 3);
        ASSERT_GE(all.size(), 3u);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(all[i], widest[i]) << "column " << i;
    }
}

// A column as wide as its heading still parts it from the next heading by more than a
// space, in the list's own units (quarters of the font's average character width).
TEST_F(ItemWindows, ColumnsKeepRoomPastTheirHeadings) {
    CFont font;
    int charH = 0, charW = 0;
    QemListFontInit(frame_, font, charH, charW);
    const char *const headings[] = {"Connector", "Card type", "Cal Date", "Rate", "W"};
    std::string header;
    for (const char *h : headings)
        header += std::string(h) + "\t";
    // One short line under five headings, so each width comes from its heading.
    const std::vector<int> widths = QemColumnWidths(frame_, font, {"a\tb\tc\td\te\t"}, header.c_str(), 5);
    CClientDC dc(frame_);
    CFont *old = dc.SelectObject(&font);
    TEXTMETRIC tm{};
    dc.GetTextMetrics(&tm);
    ASSERT_GT(tm.tmAveCharWidth, 0);
    for (size_t i = 0; i < 5; ++i) {
        const int extent = dc.GetTextExtent(headings[i], static_cast<int>(strlen(headings[i]))).cx;
        // Widths are in quarters of the average character width, so widths[i] * tmAveCharWidth / 4
        // turns them into pixels, which must reach the heading's extent plus one and a half
        // characters. With an average width of 8 and a heading 40 pixels wide, the width must be
        // at least 26 units, since 26 * 8 / 4 = 52 = 40 + 12.
        EXPECT_GE(widths[i] * tm.tmAveCharWidth / 4, extent + tm.tmAveCharWidth * 3 / 2) << headings[i];
    }
    // The DC's earlier font is put back before dc goes out of scope.
    dc.SelectObject(old);
}

} // namespace

