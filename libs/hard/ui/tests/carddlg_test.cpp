// The card option dialogs: their entries by name, 1 on OK and Cancel alike, and the
// board task on the fake device: the board in the item's slot checked against the item
// before its characterization data is read, every way out closing what it opened.
#include <functional>

#include "hrdui_fixture.h"

namespace {

using hrduitest::g_waitBegun;
using hrduitest::g_waitEnded;
using hrduitest::HardDlgTest;
using vesk::testing::BoardStack;
using vesk::testing::StackBoard;

class CardDlg : public HardDlgTest {};

// Each listed prefix must resolve through config() to a non-null entry; the prefix is streamed so
// that a failure names the kind that has none.
TEST_F(CardDlg, EveryBoardKindWithOptionsHasItsEntry) {
    for (const char *prefix :
         {"MS_HILEV", "MS_LOLEV", "MS_HLSS", "MS_BRIDGE", "MS_MPB", "MS_DIO", "MS_MDI"})
        EXPECT_NE(config(prefix), nullptr) << prefix;
}

// For each of the four card kinds and for both buttons, the dialog must open with its caption and
// away from the screen's top-left corner, and the entry must still return 1.
TEST_F(CardDlg, CardEntriesReturnOneOnOkAndCancel) {
    struct Case {
        const char *prefix;
        UINT dialog;
        const char *caption;
    } const cases[] = {
        {"MS_HILEV", 721, "HLB Card Config Options"},
        {"MS_LOLEV", 722, "LLB Card Config Options"},
        {"MS_HLSS", 731, "HLS Card Config Options"},
        {"MS_BRIDGE", 737, "BRG Card Config Options"},
    };
    for (const Case &k : cases) {
        for (int button : {IDOK, IDCANCEL}) {
            SCOPED_TRACE(std::string(k.prefix) + (button == IDOK ? " OK" : " Cancel"));
            // A fresh item on each pass, built from a generic low-level board, so that nothing
            // chosen in one pass carries into the next.
            _genhard *h = item(k.prefix, BoardStack::lowLevel("C1"));
            std::string caption;
            bool centred = false;
            // Runs when the dialog with this resource number opens; caption and position are read
            // before the click, because the click ends the dialog.
            drv.onDialog(k.dialog, [&](CDialog &d) {
                CString c;
                d.GetWindowText(c);
                caption = c.str();
                CRect r, screen;
                d.GetWindowRect(&r);
                // A positive left and top is the test's sign of centring; a dialog left at the
                // origin fails it.
                centred = r.left > 0 && r.top > 0;
                drv.click(d, button);
            });
            // OK and Cancel both give 1, so the return value alone does not tell the two buttons
            // apart.
            EXPECT_EQ(config(k.prefix)(h), 1);
            EXPECT_EQ(caption, k.caption);
            EXPECT_TRUE(centred);
        }
    }
    // Checked once, after all eight runs: no card dialog may send anything to the device unless
    // its board task is pressed.
    EXPECT_TRUE(model.events().empty()) << "a card dialog spoke to the device";
}

// One press of View Characterization Data: what the device was asked, the boxes, and the
// wait state and link as the task left them.
struct Task {
    const char *name;
    const char *prefix;
    UINT dialog;
    std::function<StackBoard()> board;               // the board in the device's slot
    // Runs after the per-case reset and before the dialog opens, so that it can bend exactly one
    // condition, such as the run state or the port.
    std::function<void(HardDlgTest &, _genhard *)> setup;
    const char *message;                             // the one box (a part of it), or null
    // The device commands the task must send, compared in order; an empty list means the task
    // never reached the device.
    std::vector<std::string> requests;
    // Zero means no characterization view may open; otherwise this resource number is answered
    // with OK when it does.
    UINT view = 0;                                   // the characterization view that opens
};

// The low-level board used both as the setup's item and, in most cases, as the slot's board: a
// 1788-byte block, locks on and lock entry 1 set to 8.
StackBoard llb() {
    StackBoard b = BoardStack::lowLevel("LLB1");
    b.charData = std::string(1788, '\x5a');
    b.locks = true;
    b.lock[1] = 8;
    return b;
}
// Smart-module board with a 1248-byte characterization block.
StackBoard hls() {
    StackBoard b = BoardStack::smartHighLevel("HLS1");
    b.charData = std::string(1248, '\x44');
    return b;
}
// Bridge board with a 1464-byte characterization block.
StackBoard brg() {
    StackBoard b = BoardStack::bridge("BRG1");
    b.charData = std::string(1464, '\x33');
    return b;
}

// Requests every low-level case shares up to the slot check; the cases append what follows once
// the board matches.
const std::vector<std::string> kLlbQuery = {"N get", "?", "Q", "H LLB1", "i LLB1", "J 4"};

// Takes the first list by value, so appending never changes the shared kLlbQuery.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A matched board ends with the "h" request, and the low-level one adds "i" and "I 3 4" before its
// view opens; a mismatched one stops right after "J". The "initialised test" case stops after "?",
// the board that is not in the stack stops after "Q", and the unopened node sends nothing.
const Task kTasks[] = {
    {"low level card in its slot", "MS_LOLEV", 722, llb, nullptr, nullptr,
     with(kLlbQuery, {"h LLB1", "i LLB1", "I 3 4"}), 723},
    {"bridge card in its slot", "MS_BRIDGE", 737, brg, nullptr, nullptr,
     {"N get", "?", "Q", "H BRG1", "i BRG1", "J 5", "h BRG1"}, 723},
    {"smart-module card in its slot", "MS_HLSS", 731, hls, nullptr, nullptr,
     {"N get", "?", "Q", "j 9 HLS1", "i HLS1", "J 6", "h HLS1"}, 723},
    {"another smart-module card in the slot", "MS_HLSS", 731,
     [] {
         // Same kind and id as the setup's board, but with another serial, so the slot holds a
         // different smart-module board.
         StackBoard b = hls();
         b.serial = "QX.06-0002";
         return b;
     },
     nullptr, "The HLS card defined in the setup is not in the Vesk stack!",
     {"N get", "?", "Q", "j 9 HLS1", "i HLS1", "J 6"}},
    {"board that reports no block", "MS_LOLEV", 722,
     [] {
         // The board still matches and "h LLB1" is sent, but with an empty block neither a box nor
         // the view appears.
         StackBoard b = llb();
         b.charData.clear();
         return b;
     },
     nullptr, nullptr, with(kLlbQuery, {"h LLB1"})},
    {"another card in the slot", "MS_LOLEV", 722,
     [] {
         // Another serial on the same id gives the mismatch message instead of the block read.
         StackBoard b = llb();
         b.serial = "QX.04-0002";
         return b;
     },
     nullptr, "The LLB card defined in the setup is not in the Vesk stack!", kLlbQuery},
    {"another bridge card in the slot", "MS_BRIDGE", 737,
     [] {
         // For the bridge card, a changed version alone counts as a different board and gives the
         // same message as a changed serial.
         StackBoard b = brg();
         b.version = "v1.2";
         return b;
     },
     nullptr, "The BRG card defined in the setup is not in the Vesk stack!",
     {"N get", "?", "Q", "H BRG1", "i BRG1", "J 5"}},
    {"initialised test", "MS_LOLEV", 722, llb,
     [](HardDlgTest &t, _genhard *) {
         // The model's state is guarded by its mutex; setting run[1] to 1 makes the task refuse
         // after its first two requests.
         std::lock_guard<std::mutex> lock(t.model.mutex());
         t.model.state().run[1] = 1;
     },
     "Card configuration options are not available after a test is initialized.", {"N get", "?"}},
    {"board not in the stack", "MS_LOLEV", 722, [] { return BoardStack::processor("MPB1"); }, nullptr,
     "There is no card in the Vesk slot associated with the hardware ID (LLB1)", {"N get", "?", "Q"}},
    {"node that cannot be opened", "MS_LOLEV", 722, llb,
     [](HardDlgTest &t, _genhard *) {
         // Pointing the test port at 1 with a 0.2 s timeout makes the node fail to open quickly;
         // the loop restores both settings for the next case.
         IopSetTestPort(1);
         t.node.ConnectTimeout = 0.2f;
     },
     "Could not open network communications with the Vesk unit", {}},
};

// Runs every task through the same steps: reset, open the dialog, press View, cancel. Then it
// checks the boxes, the requests, the view, balanced wait calls and closed links.
TEST_F(CardDlg, BoardTaskChecksTheSlotAndClosesWhatItOpened) {
    for (const Task &k : kTasks) {
        SCOPED_TRACE(k.name);
        // The board factory is called once per case, so each case gets its own copy.
        const StackBoard board = k.board();
        // The setup's item is the board the slot held when the hardware was queried.
        StackBoard setup = k.prefix[3] == 'B' ? brg() : k.prefix[3] == 'H' ? hls() : llb();
        _genhard *h = item(k.prefix, setup);
        // The slot is refilled only after the item is made, so that the item can describe a board
        // that the slot no longer holds.
        stack.clear();
        stack.add(board);
        // Each reset undoes what an earlier case may have changed: the events, run[1], the port
        // and timeout the node case set, queued boxes, host records and the wait counters.
        model.clearEvents();
        {
            std::lock_guard<std::mutex> lock(model.mutex());
            model.state().run[1] = 0;
        }
        IopSetTestPort(device.port());
        node.ConnectTimeout = 10;
        drv.boxes.clear();
        host.clearRecords();
        g_waitBegun = g_waitEnded = 0;
        if (k.setup)
            k.setup(*this, h);
        bool viewed = false;
        if (k.view != 0)
            drv.onDialog(k.view, [&](CDialog &v) {
                viewed = true;
                drv.click(v, IDOK);
            });
        // The box answer is queued before the View click, so that any box the task raises gets OK;
        // Cancel then closes the card dialog.
        drv.onDialog(k.dialog, [&](CDialog &d) {
            drv.answerBox(IDOK);
            drv.click(d, IDC_HRD_VIEWCHAR);
            drv.click(d, IDCANCEL);
        });
        EXPECT_EQ(config(k.prefix)(h), 1);
        const auto texts = boxTexts();
        // A null message means the task must show no box at all.
        if (k.message == nullptr) {
            EXPECT_EQ(texts, std::vector<std::string>{});
        } else {
            // Only part of the message is given, so the check looks for it inside the single box
            // text.
            ASSERT_EQ(texts.size(), 1u) << texts[0];
            EXPECT_NE(texts[0].find(k.message), std::string::npos) << texts[0];
        }
        EXPECT_EQ(requests(), k.requests);
        EXPECT_EQ(viewed, k.view != 0);
        // Each case, even the ones that fail at once, must begin at least one wait and end every
        // wait it began.
        EXPECT_GE(g_waitBegun, 1);
        EXPECT_EQ(g_waitEnded, g_waitBegun);
        // Whichever way the task ended, both the sub-link and the node must be released.
        EXPECT_EQ(g->CommLink->Link, nullptr) << "the sub-link stayed open";
        EXPECT_EQ(g->CommLink->Network, nullptr) << "the node stayed open";
    }
}

// Renders each card dialog into a named gallery image; only a non-empty result is checked.
TEST_F(CardDlg, GalleryOfTheCardDialogs) {
    struct Shot {
        const char *prefix;
        UINT dialog;
        const char *name;
    } const shots[] = {
        {"MS_HILEV", 721, "hard_721_hlbcard"},
        {"MS_LOLEV", 722, "hard_722_llbcard"},
        {"MS_HLSS", 731, "hard_731_hlscard"},
        {"MS_BRIDGE", 737, "hard_737_brgcard"},
    };
    for (const Shot &k : shots) {
        _genhard *h = item(k.prefix, BoardStack::lowLevel("C1"));
        // The entry call is handed over as a lambda, so the render helper opens the dialog itself;
        // an empty string counts as a failure.
        EXPECT_NE(QemGalleryRender(drv, k.dialog, k.name, [&] { config(k.prefix)(h); }), "") << k.name;
    }
}

} // namespace
