// The test identification and network node window and its node dialog: proposed
// modes, one master kept, the spacer line, edits out of the list, deletes carried into
// the other item lists, and the dialog's checks.
#include <stdlib.h>
#include <string.h>

#include <fstream>

#include "itemwnd.h"
#include "button_room.h"
#include "program_fixture.h"
#include "qemupkeep.h"
#include "qemutlui.h"

namespace {

// Control IDs of the node dialog: three edit fields and six mode radios. The radio IDs run without
// a gap from kStandAlone to kGpsStandAlone, which the CheckRadioButton call in answer() needs,
// since it checks one ID of that range and clears the rest of the range.
enum : int {
    kAddress = 2302,
    kTimeout = 2300,
    kBufSize = 2301,
    kStandAlone = 5202,
    kSlave = 5203,
    kMaster = 5204,
    kDravonMaster = 5205,
    kGpsMaster = 5206,
    kGpsStandAlone = 5207,
};

// Each test starts from an empty node list with IsDirty cleared, so the node orders and the dirty
// flag that the cases expect come only from what the test itself does.
class IdenWindow : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        ASSERT_TRUE(start());
        // The node list is emptied after start() so that no earlier node shifts the line numbers
        // the cases use. IsDirty is cleared only after that, so emptying the list cannot leave the
        // flag set.
        PIdenMod->DeleteNodeList();
        IsDirty = 0;
    }
    void TearDown() override {
        // The module is reached only when app_ is set. The node list is emptied so that nodes
        // placed in one test do not stay for the next.
        if (app_ != nullptr)
            PIdenMod->DeleteNodeList();
        ProgramTest::TearDown();
    }
    // The dynamic_cast gives nullptr when the module's window is not a CIdenFrame, which is why
    // callers check the result with ASSERT_NE before they use it.
    CIdenFrame *open() {
        PIdenMod->CreateChild();
        return dynamic_cast<CIdenFrame *>(PIdenMod->Wnd);
    }
    // Puts a node in as a loaded setup would, without the dialog. calloc zeroes every field not
    // set here, and a name longer than NodeName is cut to fit.
    void place(const char *name, uint32_t mode, float timeout = 10, uint32_t bufsize = 61440) {
        auto *n = static_cast<_netnode *>(calloc(1, sizeof(_netnode)));
        snprintf(n->NodeName, sizeof n->NodeName, "%s", name);
        n->NodeType = mode;
        n->ConnectTimeout = timeout;
        n->SockBufsize = bufsize;
        // The count of nodes already in the global list becomes the index for AddItem, so each
        // node is appended: with "a" and "b" placed, "c" goes in at index 2.
        int count = 0;
        for (_netnode *p = SharedGlobal.NodeList; p != nullptr; p = p->Next)
            ++count;
        PIdenMod->AddItem(count, n);
        // UpdateGlbNodeList runs after each AddItem and before nodes() or the next place() walks
        // SharedGlobal.NodeList.
        UpdateGlbNodeList(&SharedGlobal);
    }
    std::vector<std::string> nodes() {
        std::vector<std::string> out;
        for (_netnode *n = SharedGlobal.NodeList; n != nullptr; n = n->Next)
            out.push_back(std::string(n->NodeName) + ":" + std::to_string(n->NodeType));
        return out;
    }
    // Gives the mode of the first checked radio in table order, from kStandAlone as 1 up to
    // kGpsStandAlone as 6, or 0 when none is checked; with kMaster checked it returns 3.
    static int checkedMode(CDialog &dlg) {
        const std::pair<int, int> radios[] = {{kStandAlone, 1}, {kSlave, 2}, {kMaster, 3}, {kDravonMaster, 4},
                                              {kGpsMaster, 5},  {kGpsStandAlone, 6}};
        for (const auto &[id, mode] : radios)
            if (dlg.IsDlgButtonChecked(id))
                return mode;
        return 0;
    }
    // Fills the dialog (an empty address keeps what it shows) and presses OK; a refusal's
    // box is answered and the dialog cancelled.
    void answer(const char *address, const char *timeout = nullptr, int radio = 0, int *proposed = nullptr,
                bool refused = false) {
        // The handler is kept by value and runs later, when the click on the window's button opens
        // dialog 819. Every pointer passed in must therefore still be alive at that click,
        // proposed above all; the tests pass string literals and a local of the calling loop.
        drv.onDialog(819, [=, this](CDialog &dlg) {
            // Read before any field is written, so it records the mode the dialog proposed on its
            // own and not one set here.
            if (proposed != nullptr)
                *proposed = checkedMode(dlg);
            // A null address leaves the field as the dialog filled it, which Edit uses to keep the
            // node's own name.
            if (address != nullptr)
                dlg.SetDlgItemText(kAddress, address);
            if (timeout != nullptr)
                dlg.SetDlgItemText(kTimeout, timeout);
            if (radio != 0)
                dlg.CheckRadioButton(kStandAlone, kGpsStandAlone, radio);
            // The refusal box comes up inside the OK click, so its answer must be given before
            // that click.
            if (refused)
                drv.answerBox(IDOK);
            drv.click(dlg, IDOK);
            // After a refusal the dialog stays open, and Cancel closes it so that the window's
            // command can return.
            if (refused)
                drv.click(dlg, IDCANCEL);
        });
    }
    void click(CIdenFrame *f, UINT id) { drv.click(*f, static_cast<int>(id)); }
    // An empty string stands for "no box shown", which the cases use to mean the entry was
    // accepted.
    std::string lastBox() const { return drv.boxes.empty() ? "" : drv.boxes.back().text; }
};

TEST_F(IdenWindow, AddProposesTheModeTheSetupNeedsAndKeepsOneMaster) {
    CIdenFrame *f = open();
    ASSERT_NE(f, nullptr);
    // A window with no nodes has no lines at all, not even the spacer, and its Delete button is
    // disabled.
    EXPECT_TRUE(drv.items(f->nodeList.m_hWnd).empty());
    EXPECT_FALSE(drv.enabled(f->del.m_hWnd));
    struct Case {
        const char *name;
        int radio; // 0 keeps the proposal
        int proposed;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {"10.0.0.1", 0, 1, {"10.0.0.1:1"}},
        // A second node: nobody is master yet, so Master; the stand-alone one becomes a slave.
        {"10.0.0.2", 0, 3, {"10.0.0.1:2", "10.0.0.2:3"}},
        {"10.0.0.3", 0, 2, {"10.0.0.1:2", "10.0.0.2:3", "10.0.0.3:2"}},
        // Choosing Master demotes the old master.
        {"10.0.0.4", kMaster, 2, {"10.0.0.1:2", "10.0.0.2:2", "10.0.0.3:2", "10.0.0.4:3"}},
    };
    for (const Case &c : cases) {
        // checkedMode never returns -1, so a dialog that never opened fails the comparison instead
        // of matching a case.
        int proposed = -1;
        // Nothing selected but the spacer after each add: appends.
        long spacer = static_cast<long>(nodes().size());
        f->UpdateWndList(nodes().empty() ? 0 : 1, &spacer);
        answer(c.name, nullptr, c.radio, &proposed);
        // Add opens dialog 819, where the handler set up just before fills it and presses OK.
        click(f, kBtnAdd);
        EXPECT_EQ(proposed, c.proposed) << c.name;
        EXPECT_EQ(nodes(), c.after) << c.name;
    }
    // One add is enough to set the flag.
    EXPECT_EQ(IsDirty, 1);
    // The spacer line, a single space, stays last after all the adds.
    EXPECT_EQ(drv.items(f->nodeList.m_hWnd).back(), " ");
    // The columns are name, mode text, timeout and buffer size, separated by tabs. The timeout is
    // 5 because answer() left that field as the dialog opened it.
    EXPECT_EQ(drv.items(f->nodeList.m_hWnd).front(), "10.0.0.1\tSlave\t5\t61440");
}

TEST_F(IdenWindow, TheDialogChecksTimeoutAddressAndUniqueness) {
    place("10.0.0.1", 3);
    CIdenFrame *f = open();
    struct Case {
        const char *address;
        const char *timeout;
        std::string box; // "" accepted
    };
    // Both timeout bounds are inclusive: 2 and 10000 are accepted, while 1 and 20000 are refused.
    // A tab in the name counts as no address at all, and reusing the placed node's name is refused
    // as a duplicate.
    const Case cases[] = {
        {"10.0.0.9", "1", "The Connect Timeout Period must be in the range of 2 to 10000 secs!"},
        {"10.0.0.9", "20000", "The Connect Timeout Period must be in the range of 2 to 10000 secs!"},
        // Text that is not one number is refused before the range is looked at.
        {"10.0.0.9", "abc", "Please enter a number."},
        {"10.0.0.9", "5abc", "Please enter a number."},
        {"", "5", "There is no IP Address or Host Name entered!"},
        {"bad\tname", "5", "There is no IP Address or Host Name entered!"},
        {"10.0.0.1", "5", "The IP Address or Node Name must be unique!"},
        {"10.0.0.9", "2", ""},
        {"10.0.0.8", "10000", ""},
    };
    for (const Case &c : cases) {
        drv.boxes.clear();
        // An accepted case must add exactly one node and a refused case none, both checked against
        // this count.
        const size_t before = nodes().size();
        long none = 0;
        // With no line selected, an accepted node is appended.
        f->UpdateWndList(0, &none);
        // A case that expects a box is a refusal, so its box is answered and the dialog cancelled.
        answer(c.address, c.timeout, 0, nullptr, !c.box.empty());
        click(f, kBtnAdd);
        EXPECT_EQ(lastBox(), c.box) << c.address << " " << c.timeout;
        EXPECT_EQ(nodes().size(), before + (c.box.empty() ? 1 : 0)) << c.address;
    }
}

TEST_F(IdenWindow, EditTakesTheNodeOutWhileItsDialogRuns) {
    place("10.0.0.1", 3);
    place("10.0.0.2", 2);
    CIdenFrame *f = open();
    long line = 1;
    f->UpdateWndList(1, &line);
    // The unchanged name is its own, not a duplicate; no other list is told.
    answer(nullptr, "7");
    click(f, kBtnEdit);
    EXPECT_EQ(nodes(), (std::vector<std::string>{"10.0.0.1:3", "10.0.0.2:2"}));
    // The typed timeout reaches the second node, which is back at its own place in the list.
    EXPECT_EQ(SharedGlobal.NodeList->Next->ConnectTimeout, 7.0f);
    // The edited line stays selected.
    EXPECT_EQ(drv.selection(f->nodeList.m_hWnd), (std::vector<int>{1}));
    EXPECT_EQ(IsDirty, 1);
    // Cancelled: the node as it was, at its place.
    IsDirty = 0;
    // The handler is replaced by one that only cancels.
    drv.onDialog(819, [&](CDialog &dlg) { drv.click(dlg, IDCANCEL); });
    click(f, kBtnEdit);
    EXPECT_EQ(nodes(), (std::vector<std::string>{"10.0.0.1:3", "10.0.0.2:2"}));
    // A cancelled edit leaves the dirty flag as it was.
    EXPECT_EQ(IsDirty, 0);
    // Several lines, or only the spacer.
    struct Case {
        std::vector<long> lines;
        std::string box;
    };
    const Case cases[] = {{{0, 1}, "The Edit operation for Network Nodes is limited to one Node at a time."},
                          {{2}, "There are no network nodes selected!"},
                          {{}, "There are no network nodes selected!"}};
    for (const Case &c : cases) {
        std::vector<long> l = c.lines;
        f->UpdateWndList(static_cast<long>(l.size()), l.data());
        // Each case shows exactly one box, answered before the click that raises it.
        drv.answerBox(IDOK);
        click(f, kBtnEdit);
        EXPECT_EQ(lastBox(), c.box);
    }
}

TEST_F(IdenWindow, ANodeStoredAsGpsMasterOpensAsMasterAfterTheNotice) {
    place("10.0.0.1", 2);
    place("10.0.0.5", 5);
    CIdenFrame *f = open();
    long line = 1;
    f->UpdateWndList(1, &line);
    int shown = -1;
    // The notice comes before the dialog opens, so its answer is given first.
    drv.answerBox(IDOK);
    drv.onDialog(819, [&](CDialog &dlg) {
        shown = checkedMode(dlg);
        // For this node the dialog offers neither GPS Master nor Stand Alone.
        EXPECT_FALSE(drv.enabled(dlg.GetDlgItem(kGpsMaster)->m_hWnd));
        EXPECT_FALSE(drv.enabled(dlg.GetDlgItem(kStandAlone)->m_hWnd));
        drv.click(dlg, IDOK);
    });
    click(f, kBtnEdit);
    EXPECT_EQ(lastBox(), "The GPS Master Network Mode is not supported in this release!");
    // The dialog shows Master (3) in place of the stored 5, and OK stores 3.
    EXPECT_EQ(shown, 3);
    EXPECT_EQ(nodes(), (std::vector<std::string>{"10.0.0.1:2", "10.0.0.5:3"}));
}

TEST_F(IdenWindow, DeleteKeepsOneNodeAndSelectsTheLineBefore) {
    struct Case {
        std::vector<long> lines;
        std::string box;
        std::vector<std::string> after;
        std::vector<int> selected;
    };
    const Case cases[] = {
        {{1}, "", {"a:3", "c:2"}, {0}},
        // The master gone: the library warns that no node gives the master clock.
        {{0}, "", {"b:2", "c:2"}, {0}},
        {{3}, "There are no network nodes selected!", {"a:3", "b:2", "c:2"}, {3}},
        {{0, 1, 2}, "All of the network nodes are selected. You cannot delete all of the network nodes.\n\nYou must "
                    "deselect one network node from the list.",
         {"a:3", "b:2", "c:2"}, {0, 1, 2}},
    };
    for (const Case &c : cases) {
        // Every case starts from the same three nodes.
        PIdenMod->DeleteNodeList();
        place("a", 3);
        place("b", 2);
        place("c", 2);
        // The window opened in an earlier case is reused, so it is opened only on the first case.
        CIdenFrame *f = dynamic_cast<CIdenFrame *>(PIdenMod->Wnd);
        if (f == nullptr)
            f = open();
        std::vector<long> l = c.lines;
        f->UpdateWndList(static_cast<long>(l.size()), l.data());
        drv.boxes.clear();
        // Only the case that deletes the master "a" leaves "b:2" first, so this flag marks the
        // case where a warning box follows the confirmation.
        const bool warns = c.after.front() == "b:2";
        // A delete that goes ahead is confirmed with Yes, while the refusal boxes take OK.
        drv.answerBox(c.box.empty() ? IDYES : IDOK);
        if (warns)
            drv.answerBox(IDOK);
        click(f, kBtnDel);
        ASSERT_FALSE(drv.boxes.empty());
        // Only a refusal's text is known in full. The confirmation is compared on its fixed
        // 36-character start, "Deleting a Network Node will delete ".
        if (!c.box.empty())
            EXPECT_EQ(drv.boxes[0].text, c.box);
        else
            EXPECT_EQ(drv.boxes[0].text.substr(0, 36), "Deleting a Network Node will delete ");
        // There is one box, or two when the master goes.
        EXPECT_EQ(drv.boxes.size(), warns ? 2u : 1u);
        EXPECT_EQ(nodes(), c.after);
        // When a delete is refused, the selection stays as it was set.
        EXPECT_EQ(drv.selection(f->nodeList.m_hWnd), c.selected);
    }
}

TEST_F(IdenWindow, DeletingANodeDeletesTheItemsOfThatNode) {
    place("a", 3);
    place("b", 2);
    // A data mode of node b, with no type library behind it (no Destroy to call).
    auto *d = static_cast<_gendata *>(calloc(1, sizeof(_gendata)));
    snprintf(d->NodeName, sizeof d->NodeName, "%s", "b");
    snprintf(d->ID, sizeof d->ID, "%s", "DM");
    snprintf(d->Connector, sizeof d->Connector, "%s", "n/a");
    d->OwnRate = 1;
    d->TypeIndex = -1;
    static char prefix[] = "NONE";
    d->Prefix = prefix;
    // Index 0 of the empty data list.
    PDataMod->AddItem(0, d);
    CIdenFrame *f = open();
    long line = 1;
    f->UpdateWndList(1, &line);
    drv.answerBox(IDYES);
    click(f, kBtnDel);
    EXPECT_EQ(nodes(), (std::vector<std::string>{"a:3"}));
    // The data list held only b's item, so it is empty once "b" is deleted.
    EXPECT_EQ(SharedGlobal.DataList, nullptr);
}

// Renders the window at 640 by 380 with two nodes, one of them with a long host name. It then
// renders the node dialog on a node with mode 2, with DoModal running inside the render callback.
TEST_F(IdenWindow, Gallery) {
    place("192.168.1.20", 3, 10);
    place("vesk-unit-7.lab.example", 2, 15, 32768);
    CIdenFrame *f = open();
    drv.resize(f->m_hWnd, 640, 380);
    EXPECT_FALSE(drv.render(f->m_hWnd, "qemms_item_iden").empty());
    QemExpectButtonsFitTheirLabels(f->m_hWnd, 6);
    // Value-initialised, so every field the dialog reads but this test does not set is zero.
    _netnode node{};
    node.NodeType = 2;
    node.ConnectTimeout = 5;
    node.SockBufsize = 61440;
    EXPECT_FALSE(QemGalleryRender(drv, 819, "qemms_819_node", [&] {
                     // The dialog gets the window as parent, the node to show, and the user ini
                     // path.
                     CDlgGetNetNodeConfig dlg(f, &node, SharedGlobal.Paths[QEM_PATH_USERINI], 0);
                     dlg.DoModal();
                 }).empty());
}

} // namespace

namespace {

// Edit ID through the identification type's own dialog: its pairs as lines, the text
// the window shows from the type's listing, the modified flag only for a change, and
// lines the setup file could not hold refused with the dialog kept open.
class IdenEditId : public IdenWindow {
protected:
    // IDs of the type's Edit ID dialog and of its multi-line field of pairs.
    static constexpr int kIdenDialog = 8900, kPairs = 1001;
    // Runs the dialog: what it showed, then the text typed and the button pressed; a
    // refusal's box is answered and the dialog cancelled.
    std::string editId(CIdenFrame *f, const std::string &typed, int button = IDOK, bool refused = false) {
        // The handler fills this with the field's text as the dialog opened, before typed replaces
        // it. It is captured by reference, which holds because the handler runs inside click()
        // below while these locals live.
        std::string shown;
        drv.onDialog(kIdenDialog, [&](CDialog &dlg) {
            CString text;
            dlg.GetDlgItemText(kPairs, text);
            shown = text.str();
            dlg.SetDlgItemText(kPairs, typed.c_str());
            // As in answer(): the refusal's box is answered before OK raises it, and Cancel then
            // closes the dialog, which stays open.
            if (refused)
                drv.answerBox(IDOK);
            drv.click(dlg, button);
            if (refused)
                drv.click(dlg, IDCANCEL);
        });
        click(f, kBtnEditId);
        return shown;
    }
    // Reads back the text the window shows for the record.
    static std::string idenText(CIdenFrame *f) {
        CString text;
        f->idenText.GetWindowText(text);
        return text.str();
    }
};

TEST_F(IdenEditId, TheTypesDialogEditsThePairsAndOnlyAChangeMarksTheSetup) {
    CIdenFrame *f = open();
    ASSERT_NE(f, nullptr);
    // There is no record at the start, so the first edit opens on an empty field.
    ASSERT_EQ(SharedGlobal.IdenRecord, nullptr);
    // Blank lines are dropped and the spaces around "=" trimmed. The window lists each key behind
    // two spaces, padded to 19 characters, so "Operator" gets 11 spaces before "= " and "Rig" gets
    // 16.
    EXPECT_EQ(editId(f, "Operator = Kim\r\n\r\nRig=7\r\n"), "");
    ASSERT_NE(SharedGlobal.IdenRecord, nullptr);
    EXPECT_EQ(IsDirty, 1);
    EXPECT_EQ(idenText(f), "  Operator           = Kim\r\n  Rig                = 7\r\n");

    IsDirty = 0;
    // The field opens on the record as stored, one "key=value" per line ending in CRLF. Typing the
    // same text back is no change, so IsDirty stays 0.
    EXPECT_EQ(editId(f, "Operator=Kim\r\nRig=7\r\n"), "Operator=Kim\r\nRig=7\r\n");
    EXPECT_EQ(IsDirty, 0);
    // Cancel drops "Rig=8": the record stays as it was and nothing is marked.
    EXPECT_EQ(editId(f, "Rig=8", IDCANCEL), "Operator=Kim\r\nRig=7\r\n");
    EXPECT_EQ(IsDirty, 0);
    EXPECT_TRUE(drv.boxes.empty());

    struct Case {
        const char *typed;
        const char *box;
    };
    // Each refusal names the first bad line, counted from 1. The lines break these rules: no "=",
    // an empty key, a bracketed key, a reserved key, a repeated key, and a control character.
    const Case refusals[] = {
        {"Operator=Kim\r\nno pair here", "Line 2 is not of the form  key = value."},
        {" = 7", "Line 1 is not of the form  key = value."},
        {"[Main]=1", "Line 1 is not of the form  key = value."},
        {"ObjectID=3", "Line 1 names a key the setup file keeps for itself."},
        {"Rig=7\r\nRig=8", "Line 2 repeats the key <Rig>."},
        {"Rig=7\tx\x01", "Line 1 holds a control character."},
    };
    // Each refusal shows exactly one box and leaves the record's text and the dirty flag as they
    // were.
    for (const Case &c : refusals) {
        SCOPED_TRACE(c.typed);
        drv.boxes.clear();
        editId(f, c.typed, IDOK, true);
        ASSERT_EQ(drv.boxes.size(), 1u);
        EXPECT_EQ(drv.boxes[0].text, c.box);
        EXPECT_EQ(IsDirty, 0);
        EXPECT_EQ(idenText(f), "  Operator           = Kim\r\n  Rig                = 7\r\n");
    }
    // The dialog as it opens on the record.
    EXPECT_FALSE(QemGalleryRender(drv, kIdenDialog, "qemms_iden_config", [&] { click(f, kBtnEditId); }).empty());
}

} // namespace

namespace {

// Import from a second setup file through the real item libraries: the chosen node of
// that file joins the node list after the selected line, and its items, only its own,
// join the other four lists, each shown in its window.
class IdenImport : public IdenWindow {
protected:
    // Writes the text to a file in the scratch directory and opens it as the current setup. The
    // boxes and the dirty flag are cleared afterwards, so the test sees only what the import does.
    void openSetup(const std::string &name, const std::string &text) {
        const std::string path = scratch_ + "/" + name;
        std::ofstream(path) << text;
        int32_t hardLoaded = 0;
        // (the load log's offer: no)
        drv.answerBox(IDNO);
        // If the open fails, the last box's text is printed with the failure.
        ASSERT_EQ(PQemMain->ExecFileOpen(path.c_str(), nullptr, hardLoaded, 0), 1)
            << (drv.boxes.empty() ? "" : drv.boxes.back().text);
        drv.boxes.clear();
        IsDirty = 0;
    }
    // Renders a list as "node id" lines in list order.
    template <class Item> static std::vector<std::string> items(Item *list) {
        std::vector<std::string> out;
        for (; list != nullptr; list = list->Next)
            out.push_back(std::string(list->NodeName) + " " + itemId(list));
        return out;
    }
    // Hardware items are named by BoardID and data modes by ID; other kinds use their first ID, or
    // "" when they have none. For _genhard and _gendata the plain overloads win over the template,
    // because on an equal match a non-template function is preferred.
    static std::string itemId(const _genhard *h) { return h->BoardID; }
    template <class Item> static std::string itemId(const Item *i) { return i->NumIDs > 0 ? i->IDs[0] : ""; }
    static std::string itemId(const _gendata *d) { return d->ID; }
    // Whether the module's window is open and shows a line with the text.
    template <class Module> bool shows(Module *m, const std::string &text) {
        // Returns false when the module or its window is missing; otherwise it is true when any
        // line contains the text.
        if (m == nullptr || m->Child() == nullptr)
            return false;
        for (const std::string &line : drv.items(m->Child()->list.m_hWnd))
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
};

// A [NetNode_n] section for a node of mode 2 with timeout 10 and buffer size 61440.
std::string nodeSection(int n, const char *name) {
    return "[NetNode_" + std::to_string(n) + "]\nNodeName=" + name +
           "\nNodeType=2\nConnectTimeout=10.000000\nSockBufsize=61440\n\n";
}
// A [ChanItem_n] section with one ID on the given node, so that node decides whether an import
// takes the channel.
std::string generator(int n, const char *node, const char *id) {
    return "[ChanItem_" + std::to_string(n) + "]\nPrefix=XDSIMFG\nNodeName=" + node + "\nNumIDs=1\nID_1=" + id +
           "\nConnector=n/a\nSampleRate=1000\nDescription_1=Generator\nType_1=Voltage\nUnits_1=V\nFS_Min_1=-10\n"
           "FS_Max_1=10\nFGMode=Sine\nScale=2\nOffset=0.5\nPeriodSamples=100\nCycles=1000000\n\n";
}

TEST_F(IdenImport, TheChosenNodesItemsJoinAllFiveLists) {
    openSetup("first.qem", "[Main]\nQEMVersion=V3.9.0\nFileVersion=1.2\nTargetKIV=Vesk\nMasterSampleRate=100000\n"
                           "NumNetNodes=1\nNumHardItems=1\nNumChanItems=1\n\n" +
                               nodeSection(1, "nodeA") +
                               "[HardItem_1]\nPrefix=MS_MPB\nNodeName=nodeA\nID=MPB_1\nCode=v4.8\nSN=QXMPB.12-0002\n"
                               "PCMCardState=0\n\n" +
                               generator(1, "nodeA", "a"));
    // The second file has nodeA again plus nodeB, and items on both. The expectations below leave
    // out nodeA's MPB_9 and "x" from this file, so only nodeB's items may join.
    const std::string second =
        scratch_ + "/second.qem";
    std::ofstream(second)
        << "[Main]\nQEMVersion=V3.9.0\nFileVersion=1.2\nTargetKIV=Vesk\nMasterSampleRate=100000\nNumNetNodes=2\n"
           "NumHardItems=2\nNumChanItems=2\nNumSoftItems=1\nNumDataItems=1\n\n" +
               nodeSection(1, "nodeA") + nodeSection(2, "nodeB") +
               "[HardItem_1]\nPrefix=MS_MPB\nNodeName=nodeB\nID=MPB_0\nCode=v4.8\nSN=QXMPB.12-0001\nPCMCardState=0\n\n"
               "[HardItem_2]\nPrefix=MS_MPB\nNodeName=nodeA\nID=MPB_9\nCode=v4.8\nSN=QXMPB.12-0009\nPCMCardState=0\n\n" +
               generator(1, "nodeB", "g") + generator(2, "nodeA", "x") +
               "[SoftItem_1]\nPrefix=SMOOTH\nNodeName=nodeB\nNumIDs=1\nID_1=s\nDescription_1=Smoothed g\n"
               "Type_1=Voltage\nUnits_1=V\nFS_Min_1=-10\nFS_Max_1=10\nInputChs=1\nInputCh_1=g\nTapCount=5\n\n"
               "[DataItem_1]\nPrefix=MS_TIMHIS\nNodeName=nodeB\nID=TH2\nInputChs=2\nInputCh_1=g\nInputCh_2=s\n"
               "Connector=n/a\nTrigCond=Always On\nTrigChan=\nDataType=Float32\nHaveTimeChan=0\nPCMStorage=0\n\n";
    CIdenFrame *f = open();
    ASSERT_NE(f, nullptr);
    // The spacer selected: the node goes to the end.
    f->nodeList.SetSel(-1, FALSE);
    f->nodeList.SetSel(1, TRUE);
    drv.chooseFile(second);
    // (the import log's offer, if made: no)
    drv.answerBox(IDNO);
    click(f, kBtnImport);
    // nodeB is appended, and nodeA, already present, is kept only once.
    EXPECT_EQ(nodes(), (std::vector<std::string>{"nodeA:2", "nodeB:2"}));
    // The first file's items stay first and nodeB's follow; the second file's nodeA items are left
    // out.
    EXPECT_EQ(items(SharedGlobal.HardList), (std::vector<std::string>{"nodeA MPB_1", "nodeB MPB_0"}));
    EXPECT_EQ(items(SharedGlobal.ChanList), (std::vector<std::string>{"nodeA a", "nodeB g"}));
    EXPECT_EQ(items(SharedGlobal.SoftList), (std::vector<std::string>{"nodeB s"}));
    EXPECT_EQ(items(SharedGlobal.DataList), (std::vector<std::string>{"nodeB TH2"}));
    EXPECT_EQ(IsDirty, 1);
    EXPECT_NE(drv.items(f->nodeList.m_hWnd)[1].find("nodeB"), std::string::npos);
    // Each of the other kinds' windows shows its imported item.
    EXPECT_TRUE(shows(dynamic_cast<CHardModule *>(PHardMod), "MPB_0"));
    EXPECT_TRUE(shows(dynamic_cast<CChanModule *>(PChanMod), "g"));
    EXPECT_TRUE(shows(dynamic_cast<CSoftModule *>(PSoftMod), "s"));
    EXPECT_TRUE(shows(dynamic_cast<CDataModule *>(PDataMod), "TH2"));
}

} // namespace
