// The transducer channel window on recording channel types: its lines, Add of one
// channel or of a group, Edit of one channel or a group of one type, Delete through the
// module and the sort by connector within each node.
#include <stdlib.h>
#include <string.h>

#include <functional>

#include "itemwnd.h"
#include "button_room.h"
#include "program_fixture.h"
#include "qemupkeep.h"
#include "qem_xdcrrecs.h"
#include "qemutlui.h"

// Marks a definition as extern "C" with default visibility, so each function it defines keeps its
// plain C name and is exported from the test binary. Those names join the prefixes that SetUp puts
// in the type table with fixed suffixes.
#define DOUBLE extern "C" __attribute__((visibility("default")))

namespace {

// Calls made by the fake type functions and the recording module, in the order they happened.
// Tests compare it to exact sequences, so SetUp, place and each case clear it first.
std::vector<std::string> g_calls;
// Answer of every fake type's Config. When it is empty, Config answers 0, which the window treats
// as a refusal.
std::function<int32_t(_genchan *)> g_config;
// Result every fake GrpEdit returns; the edit cases set it to the case's accept value.
int32_t g_grpEdit = 0;

void note(const std::string &s) { g_calls.push_back(s); }
// An ID-less channel logs as "-". This is why a new channel's Config shows up as "Config - mode=1"
// before the dialog names it.
std::string idOf(const _genchan *c) { return c->NumIDs > 0 && c->IDs != nullptr ? c->IDs[0] : "-"; }

// Frees the channel's current NumIDs strings and their array, then allocates one zeroed
// QEM_ITEM_ID_SIZE buffer per new ID. An empty list leaves IDs null and NumIDs 0. An ID longer
// than the buffer is cut by snprintf. Callers must leave IDs and NumIDs consistent, because both
// are trusted for the frees.
void setIds(_genchan *c, std::vector<std::string> ids) {
    for (int i = 0; i < c->NumIDs; ++i)
        free(c->IDs[i]);
    free(c->IDs);
    c->NumIDs = static_cast<int32_t>(ids.size());
    c->IDs = ids.empty() ? nullptr : static_cast<char **>(calloc(ids.size(), sizeof(char *)));
    for (size_t i = 0; i < ids.size(); ++i) {
        c->IDs[i] = static_cast<char *>(calloc(1, QEM_ITEM_ID_SIZE));
        snprintf(c->IDs[i], QEM_ITEM_ID_SIZE, "%s", ids[i].c_str());
    }
}

// Every channel of the fake types gets a zeroed 256-byte SpecText, which the copy below duplicates
// byte for byte, and room for four IDs.
int32_t chanInit(_genchan *c) {
    c->SpecText = static_cast<char *>(calloc(1, 256));
    c->MaxIDs = 4;
    return 1;
}
// The copy arrives with a NumIDs count and an IDs pointer. The count is kept, the strings are read
// from the source, and IDs and NumIDs are zeroed before setIds. That way setIds frees none of the
// pointers the copy arrived with, and the copy ends up owning its own strings. The logged mode is
// 2 for an Edit and 3 for a copy edited in place.
int32_t chanCopy(_genchan *s, _genchan *c, int32_t mode) {
    note("Copy " + idOf(s) + " mode=" + std::to_string(mode));
    c->SpecText = static_cast<char *>(calloc(1, 256));
    memcpy(c->SpecText, s->SpecText, 256);
    const int n = c->NumIDs;
    c->IDs = nullptr;
    c->NumIDs = 0;
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i)
        ids.push_back(s->IDs[i]);
    setIds(c, ids);
    return 1;
}
// The ID is logged before it is freed, so the log reads "Destroy S2" rather than "Destroy -".
int32_t chanDestroy(_genchan *c) {
    note("Destroy " + idOf(c));
    free(c->SpecText);
    setIds(c, {});
    return 1;
}
// The mode is logged with the ID the channel holds on entry, so a copy being edited shows its new
// incremented ID, as in "Config T10 mode=3".
int32_t chanConfig(_genchan *c, int32_t mode, const char *, const char *) {
    note("Config " + idOf(c) + " mode=" + std::to_string(mode));
    return g_config ? g_config(c) : 0;
}

// Defines the six entry points for one prefix, all routed to the shared fakes, so the five types
// differ only by their table entry. SetUnAvail always succeeds. GrpEdit logs the IDs of the list
// in list order and returns g_grpEdit.
#define CHAN_TYPE(P)                                                                                          \
    DOUBLE int32_t P##Init(_genchan *c) { return chanInit(c); }                                                \
    DOUBLE int32_t P##Copy(_genchan *s, _genchan *c, int32_t m) { return chanCopy(s, c, m); }                  \
    DOUBLE int32_t P##Destroy(_genchan *c) { return chanDestroy(c); }                                          \
    DOUBLE int32_t P##Config(_genchan *c, int32_t m, const char *a, const char *b) { return chanConfig(c, m, a, b); } \
    DOUBLE int32_t P##SetUnAvail(_genchan *) { return 1; }                                                     \
    DOUBLE int32_t P##GrpEdit(_ptrList *list) {                                                                \
        std::string ids;                                                                                      \
        for (_ptrList *p = list; p != nullptr; p = p->next)                                                   \
            ids += " " + idOf(static_cast<_genchan *>(p->data));                                              \
        note("GrpEdit" + ids);                                                                                \
        return g_grpEdit;                                                                                     \
    }
// The five types appear in the same order as SetUp's name table: index 0 is QWCH_A, 1 QWCH_B, 2
// XDMS_VBUS, 3 XDSIMFG and 4 XDMS_BRIDGE. The type argument of place indexes this order.
CHAN_TYPE(QWCH_A)
CHAN_TYPE(QWCH_B)
CHAN_TYPE(XDMS_VBUS)
CHAN_TYPE(XDSIMFG)
CHAN_TYPE(XDMS_BRIDGE)

int32_t g_definesOnly = 0;
// Answers the same for every channel. The copy test shows that 0 makes a copy lose its calibration
// date and 1 keeps it.
DOUBLE int32_t CalUsesDefinesOnly(const _genchan *) { return g_definesOnly; }

// A bus module's group: three message channels on the node of the first channel.
DOUBLE int32_t XDMS_VBUSGroupAdd(int32_t type, TSharedGlobal *g, _genchan **first, int32_t *count) {
    // Builds the group as a chain through Next. The new channels are message channels on n1 with
    // empty connectors, so they list as "BUS1@n1:" and so on.
    note("GroupAdd");
    // tail always points at the Next field still to be filled, starting at head. Appending through
    // it keeps BUS1, BUS2 and BUS3 in order.
    _genchan *head = nullptr, **tail = &head;
    for (const char *id : {"BUS1", "BUS2", "BUS3"}) {
        _genchan *c = nullptr;
        InitQEMChanMode(type, g, &c);
        setIds(c, {id});
        c->IsMessage = 1;
        snprintf(c->NodeName, sizeof c->NodeName, "%s", "n1");
        *tail = c;
        tail = &c->Next;
    }
    *first = head;
    *count = 3;
    return 1;
}

// Runs the real channel window over five fake recording types and two nodes. The global type
// table, the node list and the channel list are rebuilt for every test.
class ChanWindow : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        ASSERT_TRUE(start());
        g_calls.clear();
        g_config = nullptr;
        g_grpEdit = 0;
        // The program's own table is saved before the local one replaces it, so TearDown can put
        // it back.
        saved_ = SharedGlobal.ChanMods;
        savedCount_ = SharedGlobal.NumChanMods;
        // Zeroes every field of the entries that the loop below does not set.
        memset(types_, 0, sizeof types_);
        const char *names[][2] = {
            {"Alpha Input", "QWCH_A"},          {"Beta Input", "QWCH_B"}, {"Vehicle Bus", "XDMS_VBUS"},
            {"Function Generator", "XDSIMFG"}, {"Bridge", "XDMS_BRIDGE"}};
        // Fills name and prefix from the pairs; the listed names are what the window shows in its
        // Channel column.
        for (int i = 0; i < 5; ++i) {
            snprintf(types_[i].name, sizeof types_[i].name, "%s", names[i][0]);
            snprintf(types_[i].prefix, sizeof types_[i].prefix, "%s", names[i][1]);
        }
        SharedGlobal.ChanMods = types_;
        SharedGlobal.NumChanMods = 5;
        SharedGlobal.MasterSampleRate = 1000;
        PIdenMod->DeleteNodeList();
        for (const char *n : {"n1", "n2"}) {
            auto *node = static_cast<_netnode *>(calloc(1, sizeof(_netnode)));
            snprintf(node->NodeName, sizeof node->NodeName, "%s", n);
            node->NodeType = 2;
            // n1 goes to position 0 and n2 to position 1, which is the node order the sort test
            // relies on.
            PIdenMod->AddItem(n[1] == '1' ? 0 : 1, node);
        }
        // The global node list is refreshed only after both nodes are added.
        UpdateGlbNodeList(&SharedGlobal);
        // Starts every test unmodified, so IsDirty checks see only the test's own commands.
        IsDirty = 0;
    }
    void TearDown() override {
        // app_ is null when start failed, and then nothing was replaced.
        if (app_ != nullptr) {
            PChanMod->DeleteList();
            // types_ lives in this fixture, so the global table pointer is put back before the
            // fixture goes away. The channel list is emptied first, while the local table is still
            // installed.
            SharedGlobal.ChanMods = saved_;
            SharedGlobal.NumChanMods = savedCount_;
            PIdenMod->DeleteNodeList();
        }
        ProgramTest::TearDown();
    }
    // Channels as a loaded setup holds them: "ID@node:connector".
    void place(std::initializer_list<const char *> specs, int type = 0) {
        // Each spec is split at the first '@' and the first ':'. For example, "A1@n1:1.c1" gives
        // at 2 and colon 5, so the ID is "A1", the node is substr(3, 2) = "n1" and the connector
        // is "1.c1". "T09@n1:" gives an empty connector. Both separators must be present.
        for (const char *spec : specs) {
            std::string s = spec;
            const size_t at = s.find('@'), colon = s.find(':');
            _genchan *c = nullptr;
            InitQEMChanMode(type, &SharedGlobal, &c);
            setIds(c, {s.substr(0, at)});
            snprintf(c->NodeName, sizeof c->NodeName, "%s", s.substr(at + 1, colon - at - 1).c_str());
            snprintf(c->ConnID, sizeof c->ConnID, "%s", s.substr(colon + 1).c_str());
            // Every placed channel shows a rate of 100 in the Rate column.
            c->SampleRate = 100;
            // Counting the list puts each new channel at its end.
            long n = 0;
            for (_genchan *p = SharedGlobal.ChanList; p != nullptr; p = p->Next)
                ++n;
            PChanMod->AddItem(static_cast<int32_t>(n), c);
        }
        // The global list is refreshed once after all the adds. The log is then cleared, so tests
        // see only the calls their own commands make.
        UpdateGlbChanList(&SharedGlobal, 0, nullptr, nullptr);
        g_calls.clear();
    }
    CChanFrame *open() {
        PChanMod->CreateChild();
        // Null when the first window is not a CChanFrame; tests check for this before use.
        return dynamic_cast<CChanFrame *>(PChanMod->WndList);
    }
    std::vector<std::string> chans() {
        std::vector<std::string> out;
        for (_genchan *c = SharedGlobal.ChanList; c != nullptr; c = c->Next)
            out.push_back(idOf(c) + "@" + c->NodeName + ":" + c->ConnID);
        return out;
    }
    // Sets the list's selection to the given line indices, with the count taken from the vector.
    void select(CChanFrame *f, std::vector<long> lines) { f->UpdateWndList(static_cast<long>(lines.size()), lines.data()); }
    void click(CChanFrame *f, UINT id) { drv.click(*f, static_cast<int>(id)); }
    // "" when no message box has appeared, which is what cases expecting no box compare against.
    std::string lastBox() const { return drv.boxes.empty() ? "" : drv.boxes.back().text; }

    TBaseModuleEntry *saved_ = nullptr;
    int32_t savedCount_ = 0;
    // The table installed in place of the program's, five entries as SetUp fills them.
    TBaseModuleEntry types_[5];
};

TEST_F(ChanWindow, LinesShowIDsConnectorRateCalibrationAndSpecifics) {
    // The second channel's long node name checks how the Connector column shortens a value that
    // does not fit.
    place({"A1@n1:1.c1", "M1@a-rather-long-host-name.example:2.c3"});
    _genchan *a = SharedGlobal.ChanList;
    // Two IDs make the ID column show the first one followed by ",..".
    setIds(a, {"A1", "B1"});
    snprintf(a->SpecText, 256, "%s", "Gain 10");
    snprintf(a->CalDate, sizeof a->CalDate, "%s", "2026-11-02");
    _genchan *m = a->Next;
    m->IsMessage = 1;
    snprintf(m->CalDate, sizeof m->CalDate, "%s", "n/a");
    CChanFrame *f = open();
    ASSERT_NE(f, nullptr);
    // The long node:connector keeps only its tail behind a '~'. The message channel shows "n/a"
    // for rate, and the list ends with a blank " " line.
    EXPECT_EQ(drv.items(f->list.m_hWnd),
              (std::vector<std::string>{"A1,..\tn1:1.c1\tAlpha Input\t100\t2026-11-02\tGain 10",
                                        "M1\t~g-host-name.example:2.c3\tAlpha Input\tn/a\tn/a", " "}));
    EXPECT_EQ(drv.items(f->caption.m_hWnd),
              (std::vector<std::string>{"ID\tConnector\tChannel\tRate\tCal Date  \tChannel Specifics"}));
    // An empty date shows as "No" once the module refreshes the window.
    a->CalDate[0] = '\0';
    PChanMod->RemoteUpdateWndList();
    EXPECT_EQ(drv.items(f->list.m_hWnd).front(), "A1,..\tn1:1.c1\tAlpha Input\t100\tNo\tGain 10");
}

TEST_F(ChanWindow, SortOrdersEachNodesChannelsByConnectorInByteOrder) {
    // With a single channel, Sort asks nothing, so no box is scripted.
    place({"X@n1:1.c1"});
    CChanFrame *f = open();
    // One channel: nothing to sort, nothing asked.
    click(f, kBtnSort);
    EXPECT_TRUE(drv.boxes.empty());
    PChanMod->DeleteList();
    // Mixes nodes in the list order n2, n1, an unknown node, and repeats connector 1.c10 for A and
    // B.
    place({"D@n2:1.c1", "C@n1:1.c2", "A@n1:1.c10", "E@n2:1.c0", "F@elsewhere:1.c0", "B@n1:1.c10"});
    PChanMod->RemoteUpdateWndList();
    // Answering No leaves the order untouched, so D stays first.
    drv.answerBox(IDNO);
    click(f, kBtnSort);
    EXPECT_EQ(chans().front(), "D@n2:1.c1");
    drv.answerBox(IDYES);
    click(f, kBtnSort);
    EXPECT_EQ(lastBox(),
              "Ready to sort all channels alphabetically by Connector ID.\n\nDo you want to proceed with the sort?");
    // Channels are grouped by node in node-list order, n1 then n2, with the unknown node last.
    // Connectors are compared byte by byte, so "1.c10" sorts before "1.c2" because '1' < '2'. A
    // and B share a connector and keep their placed order.
    EXPECT_EQ(chans(), (std::vector<std::string>{"A@n1:1.c10", "B@n1:1.c10", "C@n1:1.c2", "E@n2:1.c0", "D@n2:1.c1",
                                                 "F@elsewhere:1.c0"}));
    EXPECT_TRUE(drv.selection(f->list.m_hWnd).empty());
    EXPECT_EQ(IsDirty, 1);
}

TEST_F(ChanWindow, AddPlacesOneChannelOrAWholeGroupAndSelectsWhatItAdded) {
    place({"S1@n1:1.c1", "S2@n1:1.c2"});
    CChanFrame *f = open();
    select(f, {1});
    // Accepting names the channel and puts it on n1. It gets no connector, so it lists as
    // "NEW@n1:".
    g_config = [](_genchan *c) {
        setIds(c, {"NEW"});
        snprintf(c->NodeName, sizeof c->NodeName, "%s", "n1");
        return 1;
    };
    drv.onDialog(809, [&](CDialog &dlg) { drv.click(dlg, IDOK); });
    click(f, kBtnAdd);
    EXPECT_EQ(chans(), (std::vector<std::string>{"S1@n1:1.c1", "NEW@n1:", "S2@n1:1.c2"}));
    EXPECT_EQ(drv.selection(f->list.m_hWnd), (std::vector<int>{1}));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"Config - mode=1"}));
    // The bus type adds its group before the selected line, all of it selected.
    select(f, {0});
    g_calls.clear();
    drv.onDialog(809, [&](CDialog &dlg) {
        drv.clickLine(GetDlgItem(dlg.m_hWnd, 4301), 2);
        drv.click(dlg, IDOK);
    });
    click(f, kBtnAdd);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"GroupAdd"}));
    // Six lines: three BUS channels before S1, then S1, NEW and S2.
    EXPECT_EQ(chans().size(), 6u);
    EXPECT_EQ(chans()[0], "BUS1@n1:");
    EXPECT_EQ(drv.selection(f->list.m_hWnd), (std::vector<int>{0, 1, 2}));
    // Refused: the new channel is destroyed.
    select(f, {6});
    g_calls.clear();
    // With no answer set, Config returns 0, so the window destroys the unnamed channel and the
    // list stays at six.
    g_config = nullptr;
    drv.onDialog(809, [&](CDialog &dlg) { drv.click(dlg, IDOK); });
    click(f, kBtnAdd);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"Config - mode=1", "Destroy -"}));
    EXPECT_EQ(chans().size(), 6u);
}

TEST_F(ChanWindow, EditPutsBackOneRecordAndGroupEditsNeedOneType) {
    place({"S1@n1:1.c1", "S2@n1:1.c2", "S3@n1:1.c3"});
    // T1 is of type 1, unlike S1 to S3, for the mixed-type case.
    place({"T1@n1:2.c1"}, 1);
    CChanFrame *f = open();
    struct Case {
        std::vector<long> lines;
        int accept; // Config or GrpEdit answer
        std::vector<std::string> calls;
        std::string box;
        uint8_t dirty;
    };
    const Case cases[] = {
        {{1}, 0, {"Copy S2 mode=2", "Config S2 mode=2", "Destroy S2"}, "", 0},
        {{1}, 1, {"Copy S2 mode=2", "Config S2 mode=2", "Destroy S2"}, "", 1},
        {{0, 2}, 1, {"GrpEdit S1 S3"}, "", 1},
        {{0, 3}, 1, {}, "Group edits are currently restricted to a common channel type!", 0},
        {{4}, 1, {}, "There are no channels selected!", 0},
    };
    for (const Case &c : cases) {
        select(f, c.lines);
        IsDirty = 0;
        g_calls.clear();
        drv.boxes.clear();
        g_grpEdit = c.accept;
        // Captures the case by reference; it is used only while this iteration runs.
        g_config = [&c](_genchan *) { return c.accept; };
        // Only the cases expecting a box script an answer for it.
        if (!c.box.empty())
            drv.answerBox(IDOK);
        click(f, kBtnEdit);
        EXPECT_EQ(g_calls, c.calls) << c.lines.size();
        EXPECT_EQ(lastBox(), c.box);
        EXPECT_EQ(IsDirty, c.dirty);
        EXPECT_EQ(chans(), (std::vector<std::string>{"S1@n1:1.c1", "S2@n1:1.c2", "S3@n1:1.c3", "T1@n1:2.c1"}));
    }
}

TEST_F(ChanWindow, DeleteRemovesTheSelectedChannelsThroughTheModule) {
    place({"C0@n1:1.c0", "C1@n1:1.c1", "C2@n1:1.c2", "C3@n1:1.c3", "C4@n1:1.c4", "C5@n1:1.c5", "C6@n1:1.c6"});
    CChanFrame *f = open();
    // Two separate lines are selected; the box lists their IDs in list order.
    select(f, {2, 5});
    drv.answerBox(IDYES);
    click(f, kBtnDel);
    EXPECT_EQ(lastBox(), "Delete the 2 selected transducer or message channel(s) -\n\n<C2, C5>?");
    EXPECT_EQ(chans(), (std::vector<std::string>{"C0@n1:1.c0", "C1@n1:1.c1", "C3@n1:1.c3", "C4@n1:1.c4",
                                                 "C6@n1:1.c6"}));
    // The module destroys each deleted channel through its type, in list order.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"Destroy C2", "Destroy C5"}));
    EXPECT_EQ(drv.selection(f->list.m_hWnd), (std::vector<int>{1}));
    EXPECT_EQ(IsDirty, 1);
}

TEST_F(ChanWindow, CopiesGetIncrementedIDsAfterTheirSourceAndLoseAMeasuredCalibration) {
    // Type 3 (XDSIMFG) channels with empty connectors, so copies need no free connector.
    place({"T09@n1:", "Z1@n1:"}, 3);
    snprintf(SharedGlobal.ChanList->CalDate, sizeof SharedGlobal.ChanList->CalDate, "%s", "2026-01-05");
    CChanFrame *f = open();
    struct Case {
        int32_t definesOnly;
        std::string calDate;
    };
    // The first case, with definesOnly 0, clears the copies' date; the second, with 1, keeps the
    // source's date.
    const Case cases[] = {{0, ""}, {1, "2026-01-05"}};
    for (const Case &c : cases) {
        g_definesOnly = c.definesOnly;
        select(f, {0});
        std::string proposed;
        std::vector<std::string> shown;
        drv.onDialog(812, [&](CDialog &dlg) {
            proposed = drv.text(dlg.GetDlgItem(4901)->m_hWnd);
            dlg.SetDlgItemText(4901, "2");
            // With 4906 unchecked, the copies are named in dialog 813 rather than edited through
            // Config.
            dlg.CheckDlgButton(4906, BST_UNCHECKED);
            drv.click(dlg, IDOK);
        });
        drv.onDialog(813, [&](CDialog &dlg) {
            for (int r = 0; r < 3; ++r)
                shown.push_back(drv.text(dlg.GetDlgItem(5001 + r)->m_hWnd));
            // Only two copies are asked for, so the third row stays empty and disabled.
            EXPECT_FALSE(drv.enabled(dlg.GetDlgItem(5003)->m_hWnd));
            drv.click(dlg, IDOK);
        });
        click(f, kBtnCopy);
        // The window proposes 16 copies; this is the most that dialog 812 accepts.
        EXPECT_EQ(proposed, "16");
        // The trailing digits are incremented with their width kept, so T09 gives T10 and T11.
        EXPECT_EQ(shown, (std::vector<std::string>{"T10", "T11", ""}));
        ASSERT_EQ(chans(), (std::vector<std::string>{"T09@n1:", "T10@n1:", "T11@n1:", "Z1@n1:"}));
        _genchan *copy = SharedGlobal.ChanList->Next;
        // The program sets the copy's description from its ID.
        EXPECT_STREQ(copy->Description, "Sim FG T10");
        EXPECT_EQ(copy->CalDate, c.calDate);
        EXPECT_EQ(drv.selection(f->list.m_hWnd), (std::vector<int>{2}));
        // Taken away again for the next case.
        long two[] = {1, 2};
        // Removes the two copies so the next case starts again from T09 and Z1.
        PChanMod->RemoteGrpChanDelete(2, two);
    }
}

TEST_F(ChanWindow, TheCopyDialogsRefuseWhatCannotBePlaced) {
    place({"T09@n1:"}, 3);
    CChanFrame *f = open();
    // 812: the number of copies, read as a field is: what is not one whole number is
    // refused before the count's checks.
    struct Case {
        const char *copies;
        std::string box;
    };
    // "0" fails the count check, while "x" and "2x" fail as non-integers first. "17" exceeds the
    // limit of 16.
    const Case cases[] = {{"0", "The number of copies must be 1 or more."},
                          {"x", "Please enter an integer."},
                          {"2x", "Please enter an integer."},
                          {"17", "The number of copies is currently limited to 16."}};
    for (const Case &c : cases) {
        select(f, {0});
        drv.onDialog(812, [&](CDialog &dlg) {
            dlg.SetDlgItemText(4901, c.copies);
            // The refusal box is answered, then Cancel closes dialog 812, so nothing is copied.
            drv.answerBox(IDOK);
            drv.click(dlg, IDOK);
            drv.click(dlg, IDCANCEL);
        });
        click(f, kBtnCopy);
        EXPECT_EQ(lastBox(), c.box) << c.copies;
    }
    // 813: a repeated ID in row 2.
    select(f, {0});
    drv.onDialog(812, [&](CDialog &dlg) {
        dlg.SetDlgItemText(4901, "2");
        drv.click(dlg, IDOK);
    });
    drv.onDialog(813, [&](CDialog &dlg) {
        // Row 2 is given the same ID as row 1, which the refusal names as "Copy 2".
        dlg.SetDlgItemText(5002, "T10");
        drv.answerBox(IDOK);
        drv.click(dlg, IDOK);
        drv.click(dlg, IDCANCEL);
    });
    click(f, kBtnCopy);
    EXPECT_EQ(lastBox(), "Copy 2 : Channel ID copy name duplication.");
    EXPECT_EQ(chans().size(), 1u);
    // A bus channel has no copy.
    PChanMod->DeleteList();
    // Type 2 is the bus type, for which Copy is refused outright.
    place({"BUS1@n1:"}, 2);
    PChanMod->RemoteUpdateWndList();
    select(f, {0});
    drv.answerBox(IDOK);
    click(f, kBtnCopy);
    EXPECT_EQ(lastBox(), "The Copy operation is not applicable to this type of channel!");
}

TEST_F(ChanWindow, OneCopyCanBeEditedInsteadOfNamed) {
    place({"T09@n1:"}, 3);
    CChanFrame *f = open();
    select(f, {0});
    std::vector<bool> enabled;
    drv.onDialog(812, [&](CDialog &dlg) {
        HWND edit = dlg.GetDlgItem(4901)->m_hWnd;
        // The edit option 4906 is enabled only when exactly one copy is typed.
        for (const char *typed : {"2", "1"}) {
            dlg.SetDlgItemText(4901, "");
            drv.type(edit, typed);
            enabled.push_back(drv.enabled(dlg.GetDlgItem(4906)->m_hWnd));
        }
        dlg.CheckDlgButton(4906, BST_CHECKED);
        drv.click(dlg, IDOK);
    });
    g_config = [](_genchan *c) {
        setIds(c, {"EDITED"});
        return 1;
    };
    // No dialog 813: the type's own dialog edits the one copy (an unscripted 813 fails).
    click(f, kBtnCopy);
    EXPECT_EQ(enabled, (std::vector<bool>{false, true}));
    // The copy is made in mode 3 and Config sees its incremented ID T10; the answer renames it
    // EDITED.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"Copy T09 mode=3", "Config T10 mode=3"}));
    EXPECT_EQ(chans(), (std::vector<std::string>{"T09@n1:", "EDITED@n1:"}));
}

TEST_F(ChanWindow, EveryIDOfASeveralIDCopyIsCheckedBeforeAnyIsPlaced) {
    place({"A1@n1:"}, 3);
    setIds(SharedGlobal.ChanList, {"A1", "B1"});
    UpdateGlbChanList(&SharedGlobal, 0, nullptr, nullptr);
    CChanFrame *f = open();
    select(f, {0});
    // Same as the source: the dialog shows the first copy's two IDs only, the second
    // copy's would repeat the source's.
    drv.onDialog(812, [&](CDialog &dlg) {
        dlg.SetDlgItemText(4901, "2");
        // Picks radio 4904 of the 4903–4905 group for how the copies' IDs are formed.
        dlg.CheckRadioButton(4903, 4905, 4904);
        drv.click(dlg, IDOK);
    });
    drv.onDialog(813, [&](CDialog &dlg) {
        dlg.SetDlgItemText(5001, "X1");
        dlg.SetDlgItemText(5002, "X2");
        drv.click(dlg, IDOK);
    });
    drv.answerBox(IDOK);
    click(f, kBtnCopy);
    // The second copy's clash is found before the first copy is placed. No channel is added and no
    // type call is made.
    EXPECT_EQ(lastBox(), "Copy 2 : Channel ID name has already been used.");
    EXPECT_EQ(chans(), (std::vector<std::string>{"A1@n1:"}));
    EXPECT_TRUE(g_calls.empty());
}

// What RunCalOptions returns, which the window turns into IsDirty.
int32_t g_calResult = 0;

// The module's displays and the document's link, recorded.
class RecordingChanModule : public CChanModule {
public:
    // Each override only logs its kind and its channel or count, so the tests see which channels
    // reach a display without any display opening.
    void RunDisplay(int32_t kind, _netnode *, long, _genchan *c, float, int32_t) override {
        note("RunDisplay " + std::to_string(kind) + " " + idOf(c));
    }
    void RunGrpDisplay(int32_t kind, _netnode *, long, int32_t count, _ptrList *, float, int32_t) override {
        note("RunGrpDisplay " + std::to_string(kind) + " " + std::to_string(count));
    }
    // Logs the mode, the node (or "-"), the count and the gathered IDs in list order.
    int32_t RunCalOptions(int32_t mode, _netnode *node, long, int32_t count, _ptrList *chans, float, int32_t) override {
        std::string ids;
        for (_ptrList *p = chans; p != nullptr; p = p->next)
            ids += " " + idOf(static_cast<_genchan *>(p->data));
        note("RunCalOptions " + std::to_string(mode) + " " + (node != nullptr ? node->NodeName : "-") + " " +
             std::to_string(count) + ids);
        return g_calResult;
    }
    void DispAmplifier(_netnode *, long, _genchan *c, float) override { note("DispAmplifier " + idOf(c)); }
    void SmartModuleOptions(_netnode *, long, int32_t count, _ptrList *) override {
        note("SmartModuleOptions " + std::to_string(count));
    }
};
class NoLinkDoc : public QemMainWin {
public:
    // The display commands in these tests reach this link before a display opens. Returning 0 ends
    // the command there, after the log entry.
    int32_t OpenNetNode(_netnode *node, long) override {
        note(std::string("OpenNetNode ") + (node != nullptr ? node->NodeName : "-"));
        return 0;
    }
};

class ChanDeviceCommands : public ChanWindow {
protected:
    // Installs the recording module and the no-link document as the program's globals. This
    // happens only after the base SetUp succeeded, so TearDown has something to restore.
    void SetUp() override {
        ChanWindow::SetUp();
        if (HasFatalFailure())
            return;
        original_ = PChanMod;
        PChanMod = &recording_;
        frame_->document = &doc_;
        PQemMain = &doc_;
        SharedGlobal.GrpDvmDisplayMode = 1;
    }
    void TearDown() override {
        // original_ stays null when SetUp stopped early, and then the globals were never replaced.
        if (app_ != nullptr && original_ != nullptr) {
            // The recording module's window and channels are removed before the original module is
            // put back.
            recording_.DestroyChild();
            recording_.DeleteList();
            PChanMod = original_;
        }
        ChanWindow::TearDown();
    }
    RecordingChanModule recording_;
    _TAPI_CChanModule *original_ = nullptr;
    NoLinkDoc doc_;
};

TEST_F(ChanDeviceCommands, EachCommandTakesOnlyTheChannelsItCanShow) {
    place({"A1@n1:1.c1", "A2@n1:1.c2"});
    place({"B1@n1:2.c1", "B2@n2:2.c2"}, 4);
    // A2 gets the date "n/a", and the last calibration case leaves it out of what the options
    // receive.
    snprintf(SharedGlobal.ChanList->Next->CalDate, QEM_ITEM_ID_SIZE, "%s", "n/a");
    CChanFrame *f = open();
    ASSERT_NE(f, nullptr);
    struct Case {
        UINT button;
        std::vector<long> lines;
        std::string box;
        std::vector<std::string> calls;
    };
    // Scope and Spectrum take one channel, DVM takes only bridge channels, Amplifier has nothing
    // for type 0, and Smart utilities find no smart module. Calibration gathers A1 and B1 on n1, a
    // count of 2.
    const Case cases[] = {
        {kBtnScope, {0, 1}, "The Scope display is currently limited to one channel at a time.", {}},
        {kBtnFreq, {0, 1}, "The Spectrum Analyzer display is currently limited to one channel at a time.", {}},
        {kBtnScope, {2}, "", {"OpenNetNode n1"}}, // the link fails: no display
        {kBtnDvm, {0, 1}, "There are no channels selected that are applicable for the DVM display!", {}},
        {kBtnDvm, {0, 2}, "", {"OpenNetNode n1"}}, // only the bridge channel is gathered
        {kBtnAmpl, {0}, "There is no Amplifier setup information available for this type of channel.", {}},
        {kBtnAmpl, {0, 2}, "The Amplifier setup display is limited to one channel at a time.", {}},
        {kBtnSmartUtils, {0, 2}, "There are no Smart Module channels selected!", {}},
        {kBtnCal, {1}, "The calibration options are not applicable to any of the channels selected!", {}},
        {kBtnCal, {0, 1, 2}, "", {"RunCalOptions 1 n1 2 A1 B1"}},
    };
    for (const Case &c : cases) {
        std::vector<long> l = c.lines;
        f->UpdateWndList(static_cast<long>(l.size()), l.data());
        g_calls.clear();
        drv.boxes.clear();
        if (!c.box.empty())
            drv.answerBox(IDOK);
        click(f, c.button);
        EXPECT_EQ(lastBox(), c.box) << c.button;
        EXPECT_EQ(g_calls, c.calls) << c.button;
    }
    // Channels of two nodes are refused before any link.
    long two[] = {2, 3};
    f->UpdateWndList(2, two);
    g_calls.clear();
    drv.answerBox(IDOK);
    click(f, kBtnDvm);
    EXPECT_TRUE(g_calls.empty());
    // Exactly one box appears, and the log stays empty.
    EXPECT_EQ(drv.boxes.size(), 1u);
}

TEST_F(ChanDeviceCommands, TypedLettersRunTheirCommandsAndTSmartUtils) {
    place({"A1@n1:1.c1", "A2@n1:1.c2"});
    CChanFrame *f = open();
    struct Case {
        const char *typed;
        std::string box; // "" none
    };
    // Each letter on the list runs its button's command with two lines selected. "u" shows no box,
    // and no letter reaches a logged call.
    const Case cases[] = {
        {"t", "There are no Smart Module channels selected!"},
        {"u", ""},
        {"s", "The Scope display is currently limited to one channel at a time."},
        {"f", "The Spectrum Analyzer display is currently limited to one channel at a time."},
        {"p", "The Amplifier setup display is limited to one channel at a time."},
        {"v", "There are no channels selected that are applicable for the DVM display!"},
        {"c", "Only one channel can be selected as the source of the Copy operation!"},
    };
    for (const Case &c : cases) {
        long both[] = {0, 1};
        f->UpdateWndList(2, both);
        drv.boxes.clear();
        if (!c.box.empty())
            drv.answerBox(IDOK);
        drv.type(f->list.m_hWnd, c.typed);
        EXPECT_EQ(lastBox(), c.box) << c.typed;
    }
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(ChanDeviceCommands, TheStaticGroupMeterTakesSixteenChannels) {
    // Seventeen bridge channels on n1, connectors 2.c1 to 2.c17.
    for (int i = 1; i <= 17; ++i) {
        const std::string spec = "B" + std::to_string(i) + "@n1:2.c" + std::to_string(i);
        place({spec.c_str()}, 4);
    }
    CChanFrame *f = open();
    std::vector<long> all;
    for (long i = 0; i < 17; ++i)
        all.push_back(i);
    f->UpdateWndList(17, all.data());
    drv.answerBox(IDOK);
    click(f, kBtnDvm);
    EXPECT_EQ(lastBox(), "The Group DVM display (Original Static mode) is limited to 16 channels at a time.");
    // The link to n1 is attempted along with the refusal of more than 16 channels.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"OpenNetNode n1"}));
}

TEST_F(ChanDeviceCommands, AcceptedCalibrationOptionsMarkTheSetupModified) {
    place({"A1@n1:1.c1"});
    CChanFrame *f = open();
    long first = 0;
    // A result of 0 leaves the setup unmodified; a result of 1 marks it modified.
    for (int32_t result : {0, 1}) {
        g_calResult = result;
        IsDirty = 0;
        f->UpdateWndList(1, &first);
        click(f, kBtnCal);
        EXPECT_EQ(IsDirty, result);
    }
}

TEST_F(ChanWindow, Gallery) {
    place({"LOAD_1@n1:1.c1", "LOAD_2@n1:1.c2", "TEMP_A@n2:3.c1"});
    snprintf(SharedGlobal.ChanList->SpecText, 256, "%s", "Full bridge, 350 ohm, 10 V");
    snprintf(SharedGlobal.ChanList->CalDate, sizeof SharedGlobal.ChanList->CalDate, "%s", "2026-11-02");
    CChanFrame *f = open();
    // Renders the window at a fixed 900 by 300 size, then requires at least 12 push buttons that
    // each fit their labels.
    drv.resize(f->m_hWnd, 900, 300);
    EXPECT_FALSE(drv.render(f->m_hWnd, "qemms_item_chan").empty());
    QemExpectButtonsFitTheirLabels(f->m_hWnd, 12);
    // Direct inputs for the two copy dialogs: three copies, radio 4903 and the single flag set.
    int copies = 3, mode = 4903, single = 1;
    EXPECT_FALSE(QemGalleryRender(drv, 812, "qemms_812_copyopt", [&] {
                     CDlgXdcrCopyOpt dlg(f, 3, &copies, &mode, &single);
                     dlg.DoModal();
                 }).empty());
    std::vector<std::string> ids{"LOAD_3", "LOAD_4", "LOAD_5"};
    const std::vector<std::string> conns{"n1:1.c3", "n1:1.c4", "n1:1.c5"};
    EXPECT_FALSE(QemGalleryRender(drv, 813, "qemms_813_copyids", [&] {
                     CDlgXdcrCopyIDs dlg(f, 3, &ids, &conns);
                     dlg.DoModal();
                 }).empty());
}

} // namespace

namespace {

// A copy with no free connector says why: a universal digital input names its hardware
// mode and a smart high-level channel with a module names the module; the others, and a
// smart high-level channel without one, have the plain message. The node has no board.
TEST_F(ChanWindow, ACopyWithoutAFreeConnectorTellsWhatIsMissing) {
    // The cases overwrite this channel's prefix, connector and record, so the originals are saved
    // for restoring at the end.
    place({"U1@n1:UDB_1.pc01"});
    CChanFrame *f = open();
    _genchan *c = SharedGlobal.ChanList;
    char *const ownPrefix = c->Prefix;
    void *const ownRecord = c->XdcrRec;
    // The mode labels must exist before modes[1] and modes[2] are used in the expected texts.
    const TQemLabels modes = SharedGlobal.DIOModeNames;
    ASSERT_NE(modes, nullptr);
    _univdigxdcr udb{};
    _hlssxdcr hlss{};
    struct Case {
        const char *prefix;
        const char *connector;
        int32_t mode;  // the universal input's mode, or the smart module type
        std::string box;
    };
    const Case cases[] = {
        {"XDMS_UDBIN", "UDB_1.pc01", 2,
         std::string("There is no available Alpha Input connector for the <") + modes[2] + "> (hardware) mode!"},
        {"XDMS_UDBIN", "UDB_1.di01", 1,
         std::string("There is no available Alpha Input connector for the <") + modes[1] + "> (hardware) mode!"},
        {"XDMS_HLSS", "HLSS_1.c01", 1,
         "There is either no Alpha Input connector available, or no compatible Smart Module defined in the "
         "hardware configuration!"},
        {"XDMS_HLSS", "HLSS_1.c01", 0, "There is no Alpha Input connector available!"},
        {"XDMS_LOLEV", "LoLev_1.c01", 0, "There is no Alpha Input connector available!"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.prefix) + " " + std::to_string(k.mode));
        c->Prefix = const_cast<char *>(k.prefix);
        snprintf(c->ConnID, sizeof c->ConnID, "%s", k.connector);
        udb.XdcrMode = k.mode;
        hlss.SmartType = k.mode;
        // The universal input reads the mode from udb; the smart channel reads its module type
        // from hlss.
        c->XdcrRec = strcmp(k.prefix, "XDMS_UDBIN") == 0 ? static_cast<void *>(&udb) : static_cast<void *>(&hlss);
        select(f, {0});
        drv.boxes.clear();
        drv.answerBox(IDOK);
        click(f, kBtnCopy);
        // Each copy attempt shows exactly one box and adds no channel.
        ASSERT_EQ(drv.boxes.size(), 1u);
        EXPECT_EQ(drv.boxes[0].text, k.box);
        EXPECT_EQ(chans().size(), 1u);
    }
    // Puts back the channel's own prefix and record before TearDown removes the channel. The
    // literals and local records set by the cases are no longer valid by then.
    c->Prefix = ownPrefix;
    c->XdcrRec = ownRecord;
}

} // namespace
