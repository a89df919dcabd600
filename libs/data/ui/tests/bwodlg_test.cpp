// The bit-wise digital output dialog on the processor board's outputs: the rows it
// accepts are the record a setup loads back, Cancel leaves the caller's record, the
// refusals keep the dialog open, and the logical channel list fills a row.
#include <gtest/gtest.h>

#include <functional>

#include "bwodlg.h"
#include "datui_fixture.h"
#include "qem_hardmods.h"

namespace {

using datuitest::DataDlgTest;

// Builds a setup of processor, DIO and universal digital boards on two nodes, and gives the cases
// helpers that type a row into the dialog and read its ten rows back. Each case registers a
// callback with drv.onDialog that runs once run() opens the dialog, so every step inside the
// callback happens while the dialog is modal.
class BwoDlg : public DataDlgTest {
public:
    using DataDlgTest::drv;
    using DataDlgTest::pickText;
    using DataDlgTest::text;
    using DataDlgTest::typeIn;

protected:
    void SetUp() override {
        DataDlgTest::SetUp();
        // gtest skips the test body after a fatal failure in SetUp, so the boards are added only
        // to a base that came up whole.
        if (HasFatalFailure())
            return;
        // NodeA holds MPB1, the board the items use; NodeB holds MPB2, whose connector the dialog
        // lists and the refusal cases record as taken.
        addBoard("NodeA", "MPB1", "MS_MPB", &mpbA_);
        addBoard("NodeB", "MPB2", "MS_MPB", &mpbB_);
        // UDB2 is marked as a daughter board before it is added; the board-kind cases open a
        // different dialog for it and fill a sixteenth row there, while UDB1 stays at eight.
        udb16_.DaughterBoard = 1;
        addBoard("NodeA", "DIO1", "MS_DIO", &dio_);
        addBoard("NodeA", "UDB1", "MS_UDB", &udb8_);
        addBoard("NodeA", "UDB2", "MS_UDB", &udb16_);
    }

public:
    // The item starts on NodeA bound to MPB1's .bwo connector; inputs go to create as the item's
    // channels, for records that are loaded with their channels already named.
    _gendata *item(const std::vector<std::string> &inputs = {}) {
        _gendata *d = create("MS_DIGBWO", inputs);
        snprintf(d->NodeName, sizeof d->NodeName, "%s", "NodeA");
        snprintf(d->Connector, sizeof d->Connector, "%s", "MPB1.bwo");
        return d;
    }
    // Relies on each column's control IDs being consecutive from row 0, so row r is the base ID
    // plus r.
    void row(CDialog &d, int r, const char *chan, const char *mode, const char *initial) {
        typeIn(d, IDC_BWO_CHAN0 + r, chan);
        typeIn(d, IDC_BWO_MODE0 + r, mode);
        typeIn(d, IDC_BWO_INITIAL0 + r, initial);
    }
    // Each row reads "chan|mode|initial", and an empty row reads "||"; tests compare these strings
    // before and after an action.
    std::vector<std::string> table(CDialog &d) {
        std::vector<std::string> out;
        for (int r = 0; r < 10; ++r)
            out.push_back(text(d, IDC_BWO_CHAN0 + r) + "|" + text(d, IDC_BWO_MODE0 + r) + "|" +
                          text(d, IDC_BWO_INITIAL0 + r));
        return out;
    }
    // The entries follow the filled rows in row order, so an empty row between two filled ones
    // adds no entry.
    static const _bwoentry *entries(const _gendata *d) { return static_cast<const _bwoentry *>(d->Params); }

protected:

    // addBoard keeps the addresses of these records, so they live as long as the fixture.
    _mpbmod mpbA_{}, mpbB_{};
    _diomod dio_{};
    _udbmod udb8_{}, udb16_{};
};

// Row 2 left empty between filled rows: the inputs are numbered in row order and keep
// their rows as output bits; row 3 is filled from the logical channel list.
TEST_F(BwoDlg, AcceptedRowsAreTheRecordASetupLoadsBack) {
    _gendata *d = item();
    std::vector<std::string> logical, connectors;
    std::string connector;
    // The lists are captured before any typing, so they show what the dialog offers on opening.
    drv.onDialog(623, [&](CDialog &dlg) {
        logical = rows(dlg, IDC_DM_INPUTS);
        connectors = rows(dlg, IDC_BWO_CONNECTOR);
        connector = text(dlg, IDC_BWO_CONNECTOR);
        typeIn(dlg, IDC_DM_ID, "Outs");
        // Row 0 is typed directly and row 1 stays empty; row 2 is filled from the channel list
        // below.
        row(dlg, 0, "L25", "N-U", "Lo");
        // The mode and state combos are set before the double-click, which fills the row from
        // their current values: Toggle-Latched shows as "T-L".
        pickText(dlg, IDC_BWO_OUTMODE, "Toggle-Latched");
        pickText(dlg, IDC_BWO_INITSTATE, "Hi");
        // The third line of the target-bit list makes row 2 the one the double-click fills.
        drv.clickLine(dlg.GetDlgItem(IDC_BWO_TARGETBIT)->m_hWnd, 2);
        const auto chans = rows(dlg, IDC_DM_INPUTS);
        // The channel's position is looked up, so the test does not depend on the order of the
        // list.
        const auto at = std::find(chans.begin(), chans.end(), "L25");
        ASSERT_NE(at, chans.end());
        // An ASSERT inside the callback only leaves the callback, so the test goes on to run()'s
        // result.
        drv.doubleClickLine(dlg.GetDlgItem(IDC_DM_INPUTS)->m_hWnd, static_cast<int>(at - chans.begin()));
        EXPECT_EQ(table(dlg)[2], "L25|T-L|Hi");
        drv.click(dlg, IDOK);
    });
    int r = -1;
    // run returns the record as the dialog left it and stores the dialog's result in r, 1 for OK.
    d = run(d, &r);
    ASSERT_EQ(r, 1);
    // An accepted entry must not raise a single message box.
    for (const auto &b : drv.boxes)
        ADD_FAILURE() << b.caption << ": " << b.text;
    // Sorted, because only which connectors are offered matters: both processor boards, each
    // written as node:connector.
    std::sort(connectors.begin(), connectors.end());
    EXPECT_EQ(connectors, (std::vector<std::string>{"NodeA:MPB1.bwo", "NodeB:MPB2.bwo"}));
    EXPECT_EQ(connector, "NodeA:MPB1.bwo");
    // LB belongs to NodeB and F1 is not a logical channel, so neither may be offered for a NodeA
    // item.
    EXPECT_EQ(std::count(logical.begin(), logical.end(), "LB"), 0) << "a channel of another node is listed";
    EXPECT_EQ(std::count(logical.begin(), logical.end(), "F1"), 0) << "a channel that is not logical is listed";
    EXPECT_STREQ(d->ID, "Outs");
    // One input per filled row, in row order: row 0 and then row 2.
    EXPECT_EQ(inputsOf(d), "L25 L25");
    const _bwoentry *e = entries(d);
    // Bits are 1-based and keep their rows: row 0 is bit 1 and row 2 is bit 3. N-U is stored as
    // mode 1 and T-L as 5; Lo is 0 and Hi is 1.
    EXPECT_EQ(e[0].Bit, 1);
    EXPECT_EQ(e[0].OutputMode, 1);
    EXPECT_EQ(e[0].InitState, 0);
    EXPECT_EQ(e[1].Bit, 3);
    EXPECT_EQ(e[1].OutputMode, 5);
    EXPECT_EQ(e[1].InitState, 1);
    // 12.8 is what the rate test gets for a master of 98304 with small frames.
    EXPECT_FLOAT_EQ(d->SampleRate, 12.8f);
    EXPECT_STREQ(d->SpecText, "");
    // Clearing the log first makes the failure text show only what verify and the load check
    // wrote.
    clearLog();
    EXPECT_EQ(verify(d, nullptr, nullptr), 1) << logText();
    EXPECT_EQ(op2(d, "ChkLoadX", 1), 1) << logText();
    // A fresh item with the same two channels loads the saved lines; saving it again must give the
    // same text, so save and load round-trip.
    _gendata *again = item({"L25", "L25"});
    ASSERT_EQ(load(again, saveLines(d)), 1) << logText();
    EXPECT_EQ(save(again), save(d));

    // Opened again, the dialog shows the rows as they were saved.
    std::vector<std::string> shown;
    drv.onDialog(623, [&](CDialog &dlg) {
        shown = table(dlg);
        drv.click(dlg, IDCANCEL);
    });
    // A copy is run so that Cancel cannot reach d; run returns null on Cancel.
    _gendata *copy = copyOf(d);
    EXPECT_EQ(run(copy), nullptr);
    ASSERT_EQ(shown.size(), 10u);
    EXPECT_EQ(shown[0], "L25|N-U|Lo");
    // The gap left between the filled rows is shown as it was saved.
    EXPECT_EQ(shown[1], "||");
    EXPECT_EQ(shown[2], "L25|T-L|Hi");
}

TEST_F(BwoDlg, CancelLeavesTheCallersRecordAsItWas) {
    _gendata *original = item({"L25"});
    // The loaded entry puts L25 in row 3, as the callback's first check confirms.
    ASSERT_EQ(load(original, "Bit_1=4 2 1\n"), 1) << logText();
    // The saved text and SpecText are taken before the dialog, so any change the cancelled dialog
    // made to the original would show.
    const std::string before = save(original), spec = original->SpecText;
    _gendata *copy = copyOf(original);
    drv.onDialog(623, [&](CDialog &dlg) {
        EXPECT_EQ(text(dlg, IDC_BWO_CHAN0 + 3), "L25");
        typeIn(dlg, IDC_DM_ID, "Other");
        // The ID, row 3 and row 0 all change before Cancel; none of them may reach the original.
        row(dlg, 3, "", "", "");
        row(dlg, 0, "L25", "I-L", "Hi");
        drv.click(dlg, IDCANCEL);
    });
    EXPECT_EQ(run(copy), nullptr);
    EXPECT_EQ(save(original), before);
    EXPECT_EQ(original->SpecText, spec);
}

// One refused entry: fill types the offending data after the ID "New", and text, caption and icon
// give the box that OK must raise.
struct Refused {
    const char *name;
    std::function<void(BwoDlg &, CDialog &)> fill;
    const char *text; // null: the library's own message, shown once
    const char *caption;
    UINT icon;
};

// Each case must leave the dialog open after OK with its rows as typed and raise exactly one box.
const Refused kRefused[] = {
    {"no connector",
     [](BwoDlg &t, CDialog &d) {
         // Clearing the selection leaves the connector empty, even though the item has one.
         static_cast<CComboBox *>(d.GetDlgItem(IDC_BWO_CONNECTOR))->SetCurSel(-1);
         t.row(d, 0, "L25", "N-U", "Lo");
     },
     "Connector ID field should not be empty.", "QEM Message", MB_ICONINFORMATION},
    {"connector of another output",
     [](BwoDlg &t, CDialog &d) {
         // NodeB:MPB2.bwo is the connector that the test lists as used by the setup's one existing
         // output.
         t.pickText(d, IDC_BWO_CONNECTOR, "NodeB:MPB2.bwo");
         t.row(d, 0, "LB", "N-U", "Lo");
     },
     "Connector <NodeB:MPB2.bwo> has already been used.", "QEM Message", MB_ICONINFORMATION},
    {"no rows", [](BwoDlg &, CDialog &) {}, "There are no control channels defined.", "QEM Message",
     MB_ICONINFORMATION},
    {"mode in lower case", [](BwoDlg &t, CDialog &d) { t.row(d, 1, "L25", "n-u", "Lo"); },
     "The Output Mode for bit 2 is not defined.", "QEM Message", MB_ICONINFORMATION},
    {"mode empty", [](BwoDlg &t, CDialog &d) { t.row(d, 9, "L25", "", "Lo"); },
     "The Output Mode for bit 10 is not defined.", "QEM Message", MB_ICONINFORMATION},
    {"state in lower case", [](BwoDlg &t, CDialog &d) { t.row(d, 0, "L25", "N-L", "hi"); },
     "The Initial State for bit 1 is not defined.", "QEM Message", MB_ICONINFORMATION},
    {"taken ID",
     [](BwoDlg &t, CDialog &d) {
         // "Taken" overwrites "New" with the ID that the test lists as used.
         t.typeIn(d, IDC_DM_ID, "Taken");
         t.row(d, 0, "L25", "N-U", "Lo");
     },
     "Data mode ID name has already been used.", "QEM Message", MB_ICONINFORMATION},
    {"rate not a multiple of two", [](BwoDlg &t, CDialog &d) { t.row(d, 0, "L12", "N-U", "Lo"); }, nullptr, "", 0},
    {"channel of another node", [](BwoDlg &t, CDialog &d) { t.row(d, 0, "LB", "N-U", "Lo"); }, nullptr, "", 0},
    {"not logical", [](BwoDlg &t, CDialog &d) { t.row(d, 0, "F1", "N-U", "Lo"); }, nullptr, "", 0},
};

TEST_F(BwoDlg, RefusedEntryShowsItsMessageAndKeepsTheDialog) {
    // One output of the setup: its ID and its connector are taken.
    char takenId[] = "Taken", takenNode[] = "NodeB", takenConn[] = "MPB2.bwo";
    // The arrays live on the test's stack, so they are unhooked again after the loop.
    char *dataIds[] = {takenId}, *dataNodes[] = {takenNode}, *dataConns[] = {takenConn};
    g_->DataIDs = dataIds;
    g_->DataNodeAddrs = dataNodes;
    g_->DataConnIDs = dataConns;
    g_->NumData = 1;
    for (const Refused &k : kRefused) {
        SCOPED_TRACE(k.name);
        // Each case gets a fresh item, so no entry from an earlier case carries over.
        _gendata *d = item();
        std::vector<std::string> typed, kept;
        drv.onDialog(623, [&](CDialog &dlg) {
            typeIn(dlg, IDC_DM_ID, "New");
            k.fill(*this, dlg);
            typed = table(dlg);
            // Boxes from typing are dropped, so only the boxes raised by OK are counted.
            drv.boxes.clear();
            // One IDOK answer is queued for the one box that OK raises.
            drv.answerBox(IDOK);
            drv.click(dlg, IDOK);
            // Read after the refused OK: the dialog is still open and must show the rows that were
            // typed.
            kept = table(dlg);
            // Cancel is what closes the dialog, so run returns null.
            drv.click(dlg, IDCANCEL);
        });
        EXPECT_EQ(run(d), nullptr);
        EXPECT_EQ(kept, typed);
        ASSERT_EQ(drv.boxes.size(), 1u);
        if (k.text != nullptr) {
            EXPECT_EQ(drv.boxes[0].text, k.text);
            EXPECT_EQ(drv.boxes[0].caption, k.caption);
            EXPECT_EQ(drv.boxes[0].type & MB_ICONMASK, k.icon);
        }
    }
    // The data list is emptied, so later tests see a setup with no outputs.
    g_->DataIDs = nullptr;
    g_->DataNodeAddrs = nullptr;
    g_->DataConnIDs = nullptr;
    g_->NumData = 0;
}

// A connector whose board the node's hardware lacks, or holds as another kind, only
// informs: the record is taken.
TEST_F(BwoDlg, ConnectorBoardMessagesOnlyInform) {
    // MPB9 is a board the node lacks, and DIO1 is a board of another kind than this item needs.
    struct Case {
        const char *connector;
        const char *text;
    } const cases[] = {
        {"NodeA:MPB9.bwo", "Referenced hardware connector <MPB9.bwo> is not defined."},
        {"NodeA:DIO1.bwo", "Referenced hardware connector <DIO1.bwo> is not compatible with this transducer type."},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.connector);
        drv.boxes.clear();
        _gendata *d = item();
        drv.onDialog(623, [&](CDialog &dlg) {
            typeIn(dlg, IDC_DM_ID, "Outs");
            CComboBox *c = static_cast<CComboBox *>(dlg.GetDlgItem(IDC_BWO_CONNECTOR));
            // The connector is added to the list, since the dialog does not offer it; the index
            // that AddString returns selects it.
            c->SetCurSel(c->AddString(k.connector));
            row(dlg, 0, "L25", "N-U", "Lo");
            // More answers are queued than the warning needs, so any box that follows it also gets
            // OK.
            for (int i = 0; i < 4; ++i)
                drv.answerBox(IDOK);
            drv.click(dlg, IDOK);
        });
        int r = -1;
        d = run(d, &r);
        EXPECT_EQ(r, 1);
        // The warning is the first box; boxes after it are not checked.
        ASSERT_GE(drv.boxes.size(), 1u);
        EXPECT_EQ(drv.boxes[0].text, k.text);
        EXPECT_EQ(drv.boxes[0].caption, "QEM Warning");
        if (d != nullptr) {
            // The record keeps the connector without its "NodeA:" prefix; strchr + 1 gives the
            // text after the colon.
            EXPECT_STREQ(d->Connector, strchr(k.connector, ':') + 1);
        }
    }
}

// A channel that names nothing of the setup only informs, and the record is taken.
TEST_F(BwoDlg, UnknownChannelInformsAndSaves) {
    _gendata *d = item();
    drv.onDialog(623, [&](CDialog &dlg) {
        typeIn(dlg, IDC_DM_ID, "Outs");
        // "Nowhere" names no channel of the setup, so OK raises a warning and still saves.
        row(dlg, 0, "Nowhere", "N-U", "Lo");
        drv.answerBox(IDOK);
        drv.click(dlg, IDOK);
    });
    int r = -1;
    d = run(d, &r);
    EXPECT_EQ(r, 1);
    ASSERT_GE(drv.boxes.size(), 1u);
    EXPECT_EQ(drv.boxes[0].text, "Input channels are not all defined.");
    EXPECT_EQ(drv.boxes[0].caption, "QEM Warning");
}

TEST_F(BwoDlg, OutputRateFollowsMasterRateAndFrameSize) {
    struct Case {
        float master;
        int32_t large;
        float rate;
    };
    // Each rate is the master rate over 8000 (100000 gives 12.5) or over 7680 (98304 gives 12.8),
    // and a fifth of that with large pipe frames (2.5 and 2.56).
    for (const Case &c : {Case{100000.0f, 0, 12.5f}, Case{100000.0f, 1, 2.5f}, Case{98304.0f, 0, 12.8f},
                          Case{98304.0f, 1, 2.56f}}) {
        SCOPED_TRACE(c.rate);
        g_->MasterSampleRate = c.master;
        // The frame setting is read from MPB1's record on NodeA, the board the item's connector
        // names.
        mpbA_.LargePipeFrames = c.large;
        _gendata *d = item();
        drv.onDialog(623, [&](CDialog &dlg) { drv.click(dlg, IDCANCEL); });
        // The config entry is called directly: it returns 0 for Cancel, yet SampleRate is already
        // set on d.
        EXPECT_EQ(config("MS_DIGBWO")(d, &mainWnd), 0);
        EXPECT_FLOAT_EQ(d->SampleRate, c.rate);
    }
}

TEST_F(BwoDlg, ConnectorOnAnotherNodeEmptiesTheRowsAndListsThatNode) {
    _gendata *d = item({"L25"});
    // One entry loaded with channel L25, so there is a filled row for the node change to clear.
    ASSERT_EQ(load(d, "Bit_1=1 1 0\n"), 1) << logText();
    std::vector<std::string> logical, after;
    drv.onDialog(623, [&](CDialog &dlg) {
        // Choosing NodeB's connector clears every row and lists only that node's logical channels.
        pickText(dlg, IDC_BWO_CONNECTOR, "NodeB:MPB2.bwo");
        logical = rows(dlg, IDC_DM_INPUTS);
        after = table(dlg);
        drv.click(dlg, IDCANCEL);
    });
    _gendata *copy = copyOf(d);
    EXPECT_EQ(run(copy), nullptr);
    EXPECT_EQ(logical, std::vector<std::string>{"LB"});
    // All ten rows read empty afterwards.
    EXPECT_EQ(after, std::vector<std::string>(10, "||"));
}

TEST_F(BwoDlg, LogicalChannelWithoutTargetBitChangesNothing) {
    _gendata *d = item();
    std::vector<std::string> before, after, spaced;
    drv.onDialog(623, [&](CDialog &dlg) {
        before = table(dlg);
        // With no target bit chosen, the double-click leaves every row as it was.
        drv.doubleClickLine(dlg.GetDlgItem(IDC_DM_INPUTS)->m_hWnd, 0);
        after = table(dlg);
        // The space key fills the row once a target bit is chosen.
        drv.clickLine(dlg.GetDlgItem(IDC_BWO_TARGETBIT)->m_hWnd, 4);
        drv.clickLine(dlg.GetDlgItem(IDC_DM_INPUTS)->m_hWnd, 0);
        // Space on the selected channel fills the chosen row, as a double-click would.
        drv.key(dlg.GetDlgItem(IDC_DM_INPUTS)->m_hWnd, VK_SPACE);
        spaced = table(dlg);
        drv.click(dlg, IDCANCEL);
    });
    EXPECT_EQ(run(d), nullptr);
    EXPECT_EQ(after, before);
    ASSERT_EQ(spaced.size(), 10u);
    EXPECT_NE(spaced[4], "||");
    // Only mode and state are compared, since the channel is whatever the list's first line holds;
    // the defaults read N-U and Lo.
    EXPECT_EQ(spaced[4].substr(spaced[4].find('|')), "|N-U|Lo");
}

// The other board kinds: the DIO bank suffixes, the power column and the number of
// outputs of the universal digital board.
struct KindCase {
    const char *name;
    const char *prefix;
    const char *connector; // the item's before the dialog
    // The dialog ID the kind opens; the test registers its callback on this ID.
    UINT dialog;
    std::function<void(BwoDlg &, CDialog &)> fill;
    // The result that run stores: 1 for an accepted record, 0 where OK is refused and the case
    // cancels.
    int result;
    const char *box;        // the one message box, or null for none
    UINT icon;              // its icon
    const char *connAfter;  // the item's connector after OK, or null
    int32_t power;          // the first entry's power mode after OK (-1: not checked)
};

// Row 0 with its power column, which only the universal board's dialogs have.
void udbRow(BwoDlg &t, CDialog &d, const char *power) {
    t.row(d, 0, "L25", "N-U", "Lo");
    t.typeIn(d, IDC_BWO_POWER0, power);
}

const KindCase kKinds[] = {
    {"DIO bank b", "MS_DIOBWO", "DIO1.abwo", 625,
     [](BwoDlg &t, CDialog &d) {
         // Bank b is picked from the list, so the record must end with DIO1.bbwo.
         t.pickText(d, IDC_BWO_CONNECTOR, "NodeA:DIO1.bbwo");
         t.row(d, 0, "L25", "N-U", "Lo");
     },
     1, nullptr, 0, "DIO1.bbwo", -1},
    {"DIO suffix .bwo", "MS_DIOBWO", "DIO1.abwo", 625,
     [](BwoDlg &t, CDialog &d) {
         CComboBox *c = static_cast<CComboBox *>(d.GetDlgItem(IDC_BWO_CONNECTOR));
         // ".bwo" is not offered for a DIO board, so it is added by hand; the dialog refuses the
         // suffix with a warning and stays open.
         c->SetCurSel(c->AddString("NodeA:DIO1.bwo"));
         t.row(d, 0, "L25", "N-U", "Lo");
     },
     0, "Connector ID has illegal suffix <.bwo>.", MB_ICONWARNING, nullptr, -1},
    {"UDB 12V", "MS_UDBBWO", "UDB1.bwo", 627, [](BwoDlg &t, CDialog &d) { udbRow(t, d, "12V"); }, 1, nullptr, 0,
     "UDB1.bwo", 1},
    {"UDB power in lower case", "MS_UDBBWO", "UDB1.bwo", 627, [](BwoDlg &t, CDialog &d) { udbRow(t, d, "12v"); }, 0,
     "The Power Mode for bit 1 is not defined.", MB_ICONINFORMATION, nullptr, -1},
    {"UDB 16 outputs", "MS_UDBBWO", "UDB2.bwo", 628,
     [](BwoDlg &t, CDialog &d) {
         // Row 15 is bit 16, which exists only in the dialog for the board of sixteen outputs.
         t.row(d, 15, "L25", "N-U", "Hi");
         t.typeIn(d, IDC_BWO_POWER0 + 15, "5V");
     },
     1, nullptr, 0, "UDB2.bwo", 0},
    {"UDB board of 16 outputs for 8", "MS_UDBBWO", "UDB1.bwo", 627,
     [](BwoDlg &t, CDialog &d) {
         // Picking UDB2 for a UDB1 item is denied with a warning, and the selection goes back to
         // UDB1, as the next check shows.
         t.pickText(d, IDC_BWO_CONNECTOR, "NodeA:UDB2.bwo");
         EXPECT_EQ(BwoDlg::text(d, IDC_BWO_CONNECTOR), "NodeA:UDB1.bwo");
         udbRow(t, d, "5V");
     },
     1,
     "Request denied! Selecting a different Universal Digital board connector that has a different number of output "
     "channels is not supported!",
     MB_ICONWARNING, "UDB1.bwo", 0},
};

TEST_F(BwoDlg, BoardKindsTakeTheirConnectorsAndRows) {
    for (const KindCase &k : kKinds) {
        SCOPED_TRACE(k.name);
        drv.boxes.clear();
        // The record starts with no channels and gets its node and connector by hand, since item()
        // is fixed to the processor board.
        _gendata *d = create(k.prefix);
        snprintf(d->NodeName, sizeof d->NodeName, "%s", "NodeA");
        snprintf(d->Connector, sizeof d->Connector, "%s", k.connector);
        bool opened = false;
        drv.onDialog(k.dialog, [&](CDialog &dlg) {
            opened = true;
            typeIn(dlg, IDC_DM_ID, "Outs");
            // The answer is queued before fill, because the denial box can appear while fill is
            // picking a connector.
            drv.answerBox(IDOK);
            k.fill(*this, dlg);
            drv.click(dlg, IDOK);
            // A refused OK keeps the dialog open, so it must be cancelled for run to return.
            if (k.result == 0)
                drv.click(dlg, IDCANCEL);
        });
        int r = -1;
        d = run(d, &r);
        EXPECT_TRUE(opened);
        EXPECT_EQ(r, k.result);
        if (k.box != nullptr) {
            ASSERT_EQ(drv.boxes.size(), 1u);
            EXPECT_EQ(drv.boxes[0].text, k.box);
            EXPECT_EQ(drv.boxes[0].type & MB_ICONMASK, k.icon);
        } else {
            for (const auto &b : drv.boxes) {
                ADD_FAILURE() << b.caption << ": " << b.text;
            }
        }
        // Refused cases return null, so there is no record to check.
        if (d == nullptr)
            continue;
        EXPECT_STREQ(d->Connector, k.connAfter);
        EXPECT_EQ(inputsOf(d), "L25");
        clearLog();
        EXPECT_EQ(verify(d, nullptr, nullptr), 1) << logText();
        if (k.power >= 0) {
            // Entry[0] is the first filled row, which is row 15 in the sixteen-output case; 12V
            // reads 1 and 5V reads 0.
            EXPECT_EQ(static_cast<const _bwoudb *>(d->Params)->Entry[0].PowerMode, k.power);
        }
    }
}

TEST_F(BwoDlg, NodeWithoutProcessorBoardOpensNothing) {
    _gendata *d = item();
    // NodeC has no processor board, so run shows one box, returns null with r 0, and opens no
    // dialog.
    snprintf(d->NodeName, sizeof d->NodeName, "%s", "NodeC");
    drv.onDialog(623, [&](CDialog &) { ADD_FAILURE() << "the dialog opened"; });
    drv.answerBox(IDOK);
    int r = -1;
    EXPECT_EQ(run(d, &r), nullptr);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(drv.boxes.size(), 1u);
}

} // namespace
