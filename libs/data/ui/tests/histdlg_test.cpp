// The histogram types' dialog sequence: main dialog, then the bounds of evenly divided
// bins or the user defined bin edges; the bounds and limits dialogs; the bin editor's
// rows, keys, defaults, scale and offset; and bin definition files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "datui_fixture.h"

namespace {

using datuitest::DataDlgTest;

// Test fixture for the histogram dialogs. It re-exports the driver and the input helpers as public
// so that the case tables' lambdas, which receive a HistDlg reference, can drive dialogs. It adds
// a save and reload round trip, a main dialog filler, and temp files that are deleted at teardown.
class HistDlg : public DataDlgTest {
public:
    using DataDlgTest::drv;
    using DataDlgTest::pickText;
    using DataDlgTest::selectLines;
    using DataDlgTest::typeIn;

protected:
    // Saves d as lines and builds a fresh object with the same prefix and inputs. It loads
    // "ID=<id>" plus those lines into that object and returns the object's save. Callers compare
    // the result with save(d), so any key that is lost or changed on reload shows up as a
    // difference.
    std::string reloaded(_gendata *d) {
        const std::string lines = saveLines(d);
        // The setup's generic keys (inputs) come before the type's.
        _gendata *again = create(d->Prefix, std::vector<std::string>(d->Inputs, d->Inputs + d->NumInputs));
        // The load must return 1; the log text is streamed on failure so that a refused key can be
        // seen.
        EXPECT_EQ(load(again, "ID=" + std::string(d->ID) + "\n" + lines), 1) << logText();
        return save(again);
    }
    // Fills the main dialog's common part and the bins; OK.
    void mainOk(CDialog &dlg, const std::vector<std::string> &inputs, const char *bins, const char *binType) {
        // Every main dialog in this file is given the ID H1, which is why the refusal messages
        // name module <H1>.
        typeIn(dlg, IDC_DM_ID, "H1");
        selectLines(dlg, IDC_DM_INPUTS, inputs);
        typeIn(dlg, IDC_DM_NUMBINS, bins);
        pickText(dlg, IDC_DM_BINTYPE, binType);
        // OK is clicked only after every field is set, so the dialog checks the whole filled state
        // at once.
        drv.click(dlg, IDOK);
    }
    // Paths handed out by tempPath, deleted in TearDown.
    std::vector<std::string> tempFiles_;
    std::string tempPath(const char *name) {
        // The process id in the name keeps parallel test processes apart. The path is recorded
        // before it is returned, so it is in the cleanup list even if the test never creates it.
        const std::string p = std::filesystem::temp_directory_path().string() + "/datui_" +
                              std::to_string(getpid()) + "_" + name;
        tempFiles_.push_back(p);
        return p;
    }
    // Temp files are deleted before the base teardown runs.
    void TearDown() override {
        for (const std::string &p : tempFiles_)
            std::filesystem::remove(p);
        DataDlgTest::TearDown();
    }
};

// One evenly divided run: the prefix, the main dialog it opens with, the input lines to select,
// the bin count text, field edits made before the common fields, and the text that SpecText must
// begin with.
struct EvenCase {
    const char *prefix;
    UINT dialog;
    std::vector<std::string> lines;
    const char *bins;
    std::function<void(HistDlg &, CDialog &)> extra;
    const char *spec;
};

// PVMATR with "Range Only" and hysteresis 0.5 must give "Hyst=0.5 Range Only Bins=10000 ". RANFLW,
// whose mode is not picked, shows "Range-Mean". TIMLEV accepts "9998, 9998" with a comma and a
// space: with underflow and overflow that is 10000 × 10000 = 100,000,000 bins, exactly the limit.
const EvenCase kEven[] = {
    {"PVMATR", 604, {"F1  [Flt32] 100"}, "10000",
     [](HistDlg &t, CDialog &d) {
         t.pickText(d, IDC_DM_MODE, "Range Only");
         t.typeIn(d, IDC_DM_HYST, "0.5");
     },
     "Hyst=0.5 Range Only Bins=10000 "},
    {"RANFLW", 604, {"F1  [Flt32] 100"}, "500", [](HistDlg &t, CDialog &d) { t.typeIn(d, IDC_DM_HYST, "0"); },
     "Hyst=0 Range-Mean Bins=500 "},
    {"TAL_1D", 601, {"F1  [Flt32] 100", "F2  [Flt32] 100"}, "20", [](HistDlg &, CDialog &) {}, "Bins=20 "},
    {"TIMLEV", 601, {"F1  [Flt32] 100", "F2  [Flt32] 100"}, "9998, 9998", [](HistDlg &, CDialog &) {},
     "Bins=9998 9998 "},
};

// For each case the main dialog is answered and dialog 605's list rows are captured before its OK.
// The run must return 1 with no message box. Then the first row, the spec prefix, verify, ChkLoadX
// and the reload round trip are checked, and the save must have no "UBB" key.
TEST_F(HistDlg, EvenlyDividedSequenceEndsWithTheBoundsAndNoEdges) {
    for (const EvenCase &k : kEven) {
        // All cases run inside one test, so the trace tags each failure with its prefix.
        SCOPED_TRACE(k.prefix);
        _gendata *d = create(k.prefix);
        // Handlers are registered before run(d) so they are in place when the dialogs open during
        // the run.
        drv.onDialog(k.dialog, [&](CDialog &dlg) {
            k.extra(*this, dlg);
            mainOk(dlg, k.lines, k.bins, "Evenly Divided");
        });
        std::vector<std::string> rowsShown;
        drv.onDialog(605, [&](CDialog &dlg) {
            rowsShown = rows(dlg, IDC_HB_LIST);
            drv.click(dlg, IDOK);
        });
        // r starts at -1 so that a result which is never written cannot pass as 1.
        int r = -1;
        d = run(d, &r);
        ASSERT_EQ(r, 1);
        // Any message box shown during a passing run fails the case with its text. The list is
        // cleared so the next case starts empty.
        for (const auto &b : drv.boxes)
            ADD_FAILURE() << b.text;
        drv.boxes.clear();
        ASSERT_FALSE(rowsShown.empty());
        // Row columns are tab separated; F1's bounds read -10 to 10.
        EXPECT_EQ(rowsShown[0], "F1\t-10\t10\tV");
        // rfind(spec, 0) returns 0 only when SpecText begins with spec, so text after the bin
        // counts is allowed.
        EXPECT_EQ(std::string(d->SpecText).rfind(k.spec, 0), 0u) << d->SpecText;
        // The log is cleared so that the text streamed on failure is only what verify and op2
        // wrote.
        clearLog();
        EXPECT_EQ(verify(d, nullptr, nullptr), 1) << logText();
        EXPECT_EQ(op2(d, "ChkLoadX", 1), 1) << logText();
        EXPECT_EQ(reloaded(d), save(d));
        // Evenly divided bins must leave no "UBB" edge keys in the save.
        EXPECT_EQ(save(d).find("UBB"), std::string::npos);
    }
}

// One input the main dialog must refuse, with the exact message expected; name labels the case in
// traces.
struct MainRefusal {
    const char *name;
    const char *prefix;
    UINT dialog;
    std::vector<std::string> lines;
    const char *bins;
    std::function<void(HistDlg &, CDialog &)> extra;
    const char *text;
};

// Each limit is probed one past its maximum: 501 evenly divided bins and 257 user defined bins.
// 4294967297 is 2^32 + 1. "9998;9999" expects the product message and not the delimiter message,
// so the semicolon is read as a separator: (9998 + 2) × (9999 + 2) = 100,010,000, past
// 100,000,000.
const MainRefusal kMainRefusals[] = {
    {"range-mean 501", "PVMATR", 604, {"F1  [Flt32] 100"}, "501", [](HistDlg &, CDialog &) {},
     "The number of evenly spaced bins must be between 1 and 500!"},
    {"user defined 257", "RANFLW", 604, {"F1  [Flt32] 100"}, "257",
     [](HistDlg &t, CDialog &d) { t.pickText(d, IDC_DM_BINTYPE, "User Defined"); },
     "The number of user defined bins must be between 1 and  256!"},
    {"bins past 32 bits", "PVMATR", 604, {"F1  [Flt32] 100"}, "4294967297", [](HistDlg &, CDialog &) {},
     "The Number of Bins field is not specified properly!"},
    {"negative hysteresis", "PVMATR", 604, {"F1  [Flt32] 100"}, "10",
     [](HistDlg &t, CDialog &d) { t.typeIn(d, IDC_DM_HYST, "-1"); }, "Hysteresis level must be 0 or greater."},
    {"unreadable hysteresis", "RANFLW", 604, {"F1  [Flt32] 100"}, "10",
     [](HistDlg &t, CDialog &d) { t.typeIn(d, IDC_DM_HYST, "abc"); }, "Please enter a number."},
    {"bins with letters", "PVMATR", 604, {"F1  [Flt32] 100"}, "3x", [](HistDlg &, CDialog &) {},
     "Please enter an integer."},
    {"count with letters", "TIMLEV", 601, {"F1  [Flt32] 100", "F2  [Flt32] 100"}, "10 5abc",
     [](HistDlg &, CDialog &) {},
     "In the <Number of Bins> field, specify a bin count for each of the 2 histogram dimensions.\n\nThe bin counts "
     "can be delimited using spaces or commas."},
    {"one count for two inputs", "TIMLEV", 601, {"F1  [Flt32] 100", "F2  [Flt32] 100"}, "10",
     [](HistDlg &, CDialog &) {},
     "In the <Number of Bins> field, specify a bin count for each of the 2 histogram dimensions.\n\nThe bin counts "
     "can be delimited using spaces or commas."},
    {"product past the limit", "TIMLEV", 601, {"F1  [Flt32] 100", "F2  [Flt32] 100"}, "9998;9999",
     [](HistDlg &, CDialog &) {}, "The total number of bins (including underflow and overflow) is limited to 100,000,000!"},
    {"mixed data types", "TIMLEV", 601, {"F1  [Flt32] 100", "I16  [Int16] 100"}, "10 10",
     [](HistDlg &, CDialog &) {},
     "Data mode module <H1> : All input channels must be the same output data type for the multi-dimensional Time @ "
     "Level data mode!"},
    {"user defined integer input", "TAL_1D", 601, {"I16  [Int16] 100"}, "10",
     [](HistDlg &t, CDialog &d) { t.pickText(d, IDC_DM_BINTYPE, "User Defined"); },
     "Data mode module <H1> : Input channels are limited to data type <32 Bit Float> when the bin type is <User "
     "Defined>!"},
    {"pc card accumulating", "TAL_1D", 601, {"F1  [Flt32] 100"}, "10",
     [](HistDlg &t, CDialog &d) {
         // PC card is clicked before accumulate; the refusal comes on OK with both set.
         t.drv.click(d, IDC_DM_PCCARD);
         t.drv.click(d, IDC_DM_ACCUMULATE);
     },
     "Histogram accumulation across all test runs is not currently supported for the PC Card data storage mode!"},
};

// Each case fills the fields, applies its extras and clicks OK, and the queued answer closes the
// one box that appears. The dialog must stay open with the bins text unchanged. Cancel then closes
// it, so run returns nullptr.
TEST_F(HistDlg, MainDialogRefusalsKeepItOpen) {
    for (const MainRefusal &k : kMainRefusals) {
        SCOPED_TRACE(k.name);
        _gendata *d = create(k.prefix);
        std::string binsAfter;
        drv.onDialog(k.dialog, [&](CDialog &dlg) {
            typeIn(dlg, IDC_DM_ID, "H1");
            selectLines(dlg, IDC_DM_INPUTS, k.lines);
            typeIn(dlg, IDC_DM_NUMBINS, k.bins);
            k.extra(*this, dlg);
            // Cleared inside the handler so that only boxes raised by this case's OK are counted.
            drv.boxes.clear();
            // The answer is queued before the click that raises the box.
            drv.answerBox(IDOK);
            drv.click(dlg, IDOK);
            // Read after the refused OK: if it still equals what was typed, the dialog neither
            // closed nor rewrote the field.
            binsAfter = text(dlg, IDC_DM_NUMBINS);
            drv.click(dlg, IDCANCEL);
        });
        EXPECT_EQ(run(d), nullptr);
        EXPECT_EQ(binsAfter, k.bins);
        ASSERT_EQ(drv.boxes.size(), 1u);
        EXPECT_EQ(drv.boxes[0].text, k.text);
    }
}

// Bounds are preset to -3 .. 3. The script first picks user defined bins and cancels 607, then
// picks evenly divided and cancels 605 after an edit in 606. Finally it returns to the main dialog
// once more and accepts 605. The list must still show -3 .. 3, and no edges may remain.
TEST_F(HistDlg, CancelledBinsLeadBackToTheMainDialogAndTheSavedBounds) {
    _gendata *d = create("TAL_1D", {"F1"});
    auto *p = static_cast<_tal_1d *>(d->Params);
    // One element each, as this histogram has one input.
    p->bounds->Lower = static_cast<float *>(calloc(1, sizeof(float)));
    p->bounds->Upper = static_cast<float *>(calloc(1, sizeof(float)));
    p->bounds->Lower[0] = -3;
    p->bounds->Upper[0] = 3;
    // Three handlers for 601 are registered, one for each time the main dialog is expected to open
    // in this script.
    drv.onDialog(601, [&](CDialog &dlg) { mainOk(dlg, {"F1  [Flt32] 100"}, "4", "User Defined"); });
    drv.onDialog(607, [&](CDialog &dlg) { drv.click(dlg, IDCANCEL); });
    drv.onDialog(601, [&](CDialog &dlg) { mainOk(dlg, {"F1  [Flt32] 100"}, "4", "Evenly Divided"); });
    // A cancelled bounds dialog drops what was edited in it.
    drv.onDialog(605, [&](CDialog &dlg) {
        // Registered inside 605's handler, just before IDC_HB_EDIT, so it answers only the edit
        // started here.
        drv.onDialog(606, [&](CDialog &lim) {
            typeIn(lim, IDC_HL_LOWER, "-1");
            drv.click(lim, IDOK);
        });
        drv.click(dlg, IDC_HB_EDIT);
        // Cancelling 605 must discard the -1 accepted in 606.
        drv.click(dlg, IDCANCEL);
    });
    drv.onDialog(601, [&](CDialog &dlg) { mainOk(dlg, {"F1  [Flt32] 100"}, "4", "Evenly Divided"); });
    std::vector<std::string> shown;
    drv.onDialog(605, [&](CDialog &dlg) {
        shown = rows(dlg, IDC_HB_LIST);
        drv.click(dlg, IDOK);
    });
    ASSERT_NE(run(d), nullptr);
    // -3 rather than -1 shows that the cancelled edit was dropped and the preset bounds survived.
    EXPECT_EQ(shown, (std::vector<std::string>{"F1\t-3\t3\tV"}));
    // The cancelled user defined pass must leave no edge array behind.
    EXPECT_EQ(p->edges[0], nullptr);
}

// TIMLEV with two inputs and user defined counts 2 and 3. Each list row is selected in turn, its
// editor is filled from the defaults dialog, and the editor is accepted.
TEST_F(HistDlg, AcceptedUserBinsKeepABoundPairPerInput) {
    _gendata *d = create("TIMLEV");
    std::vector<std::string> dims;
    drv.onDialog(601, [&](CDialog &dlg) { mainOk(dlg, {"F1  [Flt32] 100", "F2  [Flt32] 100"}, "2 3", "User Defined"); });
    drv.onDialog(607, [&](CDialog &dlg) {
        dims = rows(dlg, IDC_UB_LIST);
        // SetCurSel picks the row that IDC_UB_EDIT opens. The 608 handler is registered again each
        // pass because every row opens its own editor.
        for (int row : {0, 1}) {
            static_cast<CListBox *>(dlg.GetDlgItem(IDC_UB_LIST))->SetCurSel(row);
            drv.onDialog(608, [&](CDialog &ed) {
                // OK with 610's initial options, which give linear edges in DefaultSizes.
                drv.onDialog(610, [&](CDialog &def) { drv.click(def, IDOK); });
                drv.click(ed, IDC_EB_DEFAULTS);
                drv.click(ed, IDOK);
            });
            drv.click(dlg, IDC_UB_EDIT);
        }
        drv.click(dlg, IDOK);
    });
    ASSERT_NE(run(d), nullptr);
    for (const auto &b : drv.boxes)
        ADD_FAILURE() << b.text;
    // Each input's own full scale gives its default edges.
    EXPECT_EQ(dims, (std::vector<std::string>{"F1\t2\t?\t?", "F2\t3\t?\t?"}));
    auto *p = static_cast<_timlev *>(d->Params);
    ASSERT_NE(p->edges[1], nullptr);
    // F1's full scale -10 .. 10 over 2 bins gives a step of 10: -10, 0, 10.
    EXPECT_EQ(std::vector<float>(p->edges[0], p->edges[0] + 3), (std::vector<float>{-10, 0, 10}));
    // F2 runs 0 .. 5 over 3 bins, a step of 5/3: 0, 5/3, 10/3, 5. These are compared as exact
    // floats.
    EXPECT_EQ(std::vector<float>(p->edges[1], p->edges[1] + 4), (std::vector<float>{0, 5.0f / 3, 10.0f / 3, 5}));
    // Accepting user bins also fills the bounds pair; F2's upper bound equals its last edge, 5.
    ASSERT_NE(p->bounds->Lower, nullptr);
    EXPECT_EQ(p->bounds->Upper[1], 5.0f);
    EXPECT_EQ(reloaded(d), save(d));
    // D1_UBB3=5 matches edges[1][3] = 5, the last edge of the second dimension.
    EXPECT_NE(save(d).find("D1_UBB3=5"), std::string::npos);
}

// TAL_1D gets inputs FZ and F2, and the main dialog is accepted with only its ID. In 605 the first
// OK is refused for FZ. Row 1 (FZ) is then edited in 606 through three refused pairs before -1 ..
// 1 is accepted, and 605's second OK passes.
TEST_F(HistDlg, BoundsAndLimitsRefuseEqualOrUnreadableBounds) {
    _gendata *d = create("TAL_1D", {"FZ", "F2"});
    // FZ has a full scale of 0 .. 0: the bounds dialog refuses it until it is edited.
    std::vector<std::string> boxesSeen;
    // GetCurSel returns -1 when nothing is selected, so starting at -2 keeps an unread value apart
    // from both -1 and 0.
    int selectedFirst = -2;
    drv.onDialog(601, [&](CDialog &dlg) {
        typeIn(dlg, IDC_DM_ID, "H1");
        drv.click(dlg, IDOK);
    });
    drv.onDialog(605, [&](CDialog &dlg) {
        selectedFirst = static_cast<CListBox *>(dlg.GetDlgItem(IDC_HB_LIST))->GetCurSel();
        drv.answerBox(IDOK);
        drv.click(dlg, IDOK);
        drv.onDialog(606, [&](CDialog &lim) {
            // Each pair queues its own OK answer. The refused dialog stays open, so the next pair
            // types into the same fields.
            for (auto [lo, hi] : {std::pair{"1", "junk"}, std::pair{"junk", "2"}, std::pair{"2", "2"}}) {
                typeIn(lim, IDC_HL_LOWER, lo);
                typeIn(lim, IDC_HL_UPPER, hi);
                drv.answerBox(IDOK);
                drv.click(lim, IDOK);
            }
            typeIn(lim, IDC_HL_LOWER, "-1");
            typeIn(lim, IDC_HL_UPPER, "1");
            drv.click(lim, IDOK);
        });
        // The inputs are in list order: F2, then FZ.
        static_cast<CListBox *>(dlg.GetDlgItem(IDC_HB_LIST))->SetCurSel(1);
        drv.click(dlg, IDC_HB_EDIT);
        drv.click(dlg, IDOK);
    });
    ASSERT_NE(run(d), nullptr);
    // The list opens with its first row selected.
    EXPECT_EQ(selectedFirst, 0);
    std::vector<std::string> texts;
    for (const auto &b : drv.boxes)
        texts.push_back(b.text);
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Input channel <FZ> : Histogram max bound must be greater than histogram min bound.",
                         "Please enter a number.", "Please enter a number.",
                         "Histogram Min must be less than Max!"}));
    auto *p = static_cast<_tal_1d *>(d->Params);
    // The bounds arrays follow the list order: index 1 is FZ as edited, and index 0 is F2, whose
    // upper full scale is 5.
    EXPECT_EQ(p->bounds->Lower[1], -1.0f);
    EXPECT_EQ(p->bounds->Upper[1], 1.0f);
    EXPECT_EQ(p->bounds->Upper[0], 5.0f);
}

// The bin editor of one dimension, reached through TAL_1D with user defined bins.
class BinEditor : public HistDlg {
protected:
    // Runs the editor on n bins with the given edges (empty: zeros) and the script;
    // OK in the editor and the list when `accept`.
    std::vector<float> edit(int n, std::vector<float> edges, const std::function<void(CDialog &)> &script,
                            const char *input = "F1  [Flt32] 100") {
        // Creates TAL_1D and, when edges are given, presets NumBins and a copy of them. It accepts
        // the main dialog with n user defined bins, runs the script in editor 608, then cancels
        // 607 and the main dialog so the run ends.
        _gendata *d = create("TAL_1D");
        auto *p = static_cast<_tal_1d *>(d->Params);
        // Empty edges leave the params as created.
        if (!edges.empty()) {
            p->NumBins = n;
            // Callers pass n + 1 edges: one more edge than bins.
            p->edges[0] = static_cast<float *>(calloc(edges.size(), sizeof(float)));
            std::copy(edges.begin(), edges.end(), p->edges[0]);
        }
        drv.onDialog(601, [&](CDialog &dlg) {
            mainOk(dlg, {input}, std::to_string(n).c_str(), "User Defined");
        });
        drv.onDialog(607, [&](CDialog &dlg) {
            drv.onDialog(608, script);
            drv.click(dlg, IDC_UB_EDIT);
            drv.click(dlg, IDCANCEL);
        });
        // Cancelling 607 returns to the main dialog, which this handler cancels.
        drv.onDialog(601, [&](CDialog &dlg) { drv.click(dlg, IDCANCEL); });
        run(d);
        return result_;
    }
    // Reads the six visible rows as "label=edge"; rows with nothing in them read "=".
    std::vector<std::string> shown(CDialog &dlg) {
        std::vector<std::string> out;
        for (int i = 0; i < 6; ++i)
            out.push_back(text(dlg, IDC_EB_LABEL0 + i) + "=" + text(dlg, IDC_EB_EDGE0 + i));
        return out;
    }
    std::vector<float> result_;
};

// With 3 bins (4 edges) every row fits: the scroll bar and rows 4 and 5 are disabled, and labels
// read "uflow", 1, 2, 3. With 10 bins (11 edges), page down, a down arrow in the bottom row, and
// page up are checked.
TEST_F(BinEditor, RowsScrollByBarAndKeys) {
    std::vector<std::string> three, disabled, afterPage, afterDown, afterUp;
    bool scroll3 = true;
    edit(3, {0, 1, 2, 3}, [&](CDialog &dlg) {
        three = shown(dlg);
        scroll3 = drv.enabled(dlg.GetDlgItem(IDC_EB_SCROLL)->m_hWnd);
        disabled = {drv.enabled(dlg.GetDlgItem(IDC_EB_EDGE0 + 4)->m_hWnd) ? "on" : "off",
                    drv.enabled(dlg.GetDlgItem(IDC_EB_EDGE0 + 5)->m_hWnd) ? "on" : "off"};
        drv.click(dlg, IDCANCEL);
    });
    EXPECT_EQ(three, (std::vector<std::string>{"uflow=0", "1=1", "2=2", "3=3", "=", "="}));
    EXPECT_FALSE(scroll3);
    EXPECT_EQ(disabled, (std::vector<std::string>{"off", "off"}));

    std::vector<float> ten;
    for (int i = 0; i <= 10; ++i)
        ten.push_back(static_cast<float>(i * 10));
    edit(10, ten, [&](CDialog &dlg) {
        // 11 edges in 6 rows allow a top row of at most 5, so the page shows edges 5 through 10.
        drv.scroll(dlg.GetDlgItem(IDC_EB_SCROLL)->m_hWnd, SB_PAGEDOWN);
        afterPage = shown(dlg);
        drv.scroll(dlg.GetDlgItem(IDC_EB_SCROLL)->m_hWnd, SB_TOP);
        // Focus is in the bottom row, so VK_DOWN moves past the visible rows and scrolls by one:
        // the top becomes edge 1, "1=10".
        drv.focus(dlg.GetDlgItem(IDC_EB_EDGE0 + 5)->m_hWnd);
        drv.key(dlg.GetDlgItem(IDC_EB_EDGE0 + 5)->m_hWnd, VK_DOWN);
        afterDown = shown(dlg);
        // VK_PRIOR (Page Up) from top row 1 returns to the top, "uflow=0".
        drv.key(dlg.GetDlgItem(IDC_EB_EDGE0 + 5)->m_hWnd, VK_PRIOR);
        afterUp = shown(dlg);
        drv.click(dlg, IDCANCEL);
    });
    EXPECT_EQ(afterPage[0], "5=50");
    EXPECT_EQ(afterPage[5], "10=100");
    EXPECT_EQ(afterDown[0], "1=10");
    EXPECT_EQ(afterUp[0], "uflow=0");
}

// "x1" in row 1 raises one message when the focus leaves, and the focus comes back to row 1. After
// it is corrected to 1.5, leaving the row and pressing OK raise nothing more.
TEST_F(BinEditor, UnreadableEdgeGivesOneMessageAndTheFocusBack) {
    bool focusBack = false;
    edit(3, {0, 1, 2, 3}, [&](CDialog &dlg) {
        // Focus is set before typing, so the later focus change is what leaves the edited row.
        drv.focus(dlg.GetDlgItem(IDC_EB_EDGE0 + 1)->m_hWnd);
        typeIn(dlg, IDC_EB_EDGE0 + 1, "x1");
        drv.answerBox(IDOK);
        drv.focus(dlg.GetDlgItem(IDC_EB_EDGE0 + 2)->m_hWnd);
        focusBack = ::GetFocus() == dlg.GetDlgItem(IDC_EB_EDGE0 + 1)->m_hWnd;
        typeIn(dlg, IDC_EB_EDGE0 + 1, "1.5");
        drv.focus(dlg.GetDlgItem(IDC_EB_EDGE0 + 2)->m_hWnd);
        drv.click(dlg, IDOK);
    });
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_EQ(drv.boxes[0].text, "Please enter a number.");
    EXPECT_TRUE(focusBack);
}

// A bin count, an input line, the script for defaults dialog 610, and either the expected edges or
// the exact box text.
struct DefaultsCase {
    const char *name;
    int n;
    const char *input;
    std::function<void(HistDlg &, CDialog &)> options;
    std::vector<float> edges;
    const char *box;
};

// Linear over 4 bins gives 0, 0.25, 0.5, 0.75, 1, so F200's full scale here is 0 .. 1. Geometric
// with ratio 3 over 2 bins gives widths 0.25 and 0.75, the second three times the first. Ratio 200
// lies outside 0.01 .. 100.
const DefaultsCase kDefaults[] = {
    {"linear", 4, "F200  [Flt32] 200", [](HistDlg &t, CDialog &d) { t.drv.click(d, IDOK); }, {0, 0.25f, 0.5f, 0.75f, 1},
     nullptr},
    {"geometric", 2, "F200  [Flt32] 200",
     [](HistDlg &t, CDialog &d) {
         t.drv.click(d, IDC_BD_GEOMETRIC);
         t.typeIn(d, IDC_BD_RATIO, "3");
         t.drv.click(d, IDOK);
     },
     {0, 0.25f, 1}, nullptr},
    {"geometric one bin", 1, "F200  [Flt32] 200",
     [](HistDlg &t, CDialog &d) {
         t.drv.click(d, IDC_BD_GEOMETRIC);
         // The answer is queued before OK raises the box. Cancel then closes 610, which stayed
         // open after the refusal.
         t.drv.answerBox(IDOK);
         t.drv.click(d, IDOK);
         t.drv.click(d, IDCANCEL);
     },
     {}, "There number of bins must be 2 or more to use the Geomertic default option!"},
    {"ratio 200", 4, "F200  [Flt32] 200",
     [](HistDlg &t, CDialog &d) {
         t.drv.click(d, IDC_BD_GEOMETRIC);
         t.typeIn(d, IDC_BD_RATIO, "200");
         t.drv.answerBox(IDOK);
         t.drv.click(d, IDOK);
         t.drv.click(d, IDCANCEL);
     },
     {}, "The aspect ratio is limited to the range of 0.01 to 100.0."},
    {"no full scale", 4, "FZ  [Flt32] 100", [](HistDlg &, CDialog &) {}, {},
     "Request denied - could not find a Full Scale channel definition!"},
};

// Each case opens the editor with no preset edges, asks for defaults, reads the visible edges back
// with "%f", and cancels. Boxes are cleared first so that each case counts only its own.
TEST_F(BinEditor, DefaultSizes) {
    for (const DefaultsCase &k : kDefaults) {
        SCOPED_TRACE(k.name);
        drv.boxes.clear();
        std::vector<float> got;
        edit(
            k.n, {},
            [&](CDialog &dlg) {
                drv.onDialog(610, [&](CDialog &def) { k.options(*this, def); });
                // The FZ case has an empty 610 script, so its box answer is queued here instead.
                if (k.box != nullptr && std::string(k.name) == "no full scale")
                    drv.answerBox(IDOK);
                drv.click(dlg, IDC_EB_DEFAULTS);
                // i <= n reads the n + 1 edges, capped at the six visible rows.
                for (int i = 0; i <= k.n && i < 6; ++i) {
                    float v = 0;
                    QemReadNumber(text(dlg, IDC_EB_EDGE0 + i).c_str(), "%f", &v);
                    got.push_back(v);
                }
                drv.click(dlg, IDCANCEL);
            },
            k.input);
        if (k.box != nullptr) {
            ASSERT_EQ(drv.boxes.size(), 1u);
            EXPECT_EQ(drv.boxes[0].text, k.box);
        } else {
            EXPECT_TRUE(drv.boxes.empty());
            EXPECT_EQ(got, k.edges);
        }
    }
}

// Scale 2 and offset 1 map edges 0, 1, 2 to 1, 3, 5, that is 2x + 1: the scale is applied before
// the offset.
TEST_F(BinEditor, ScaleAndOffsetApplyToEveryEdge) {
    std::vector<std::string> after;
    edit(2, {0, 1, 2}, [&](CDialog &dlg) {
        drv.onDialog(609, [&](CDialog &so) {
            typeIn(so, IDC_SO_SCALE, "2");
            typeIn(so, IDC_SO_OFFSET, "1");
            drv.click(so, IDOK);
        });
        drv.click(dlg, IDC_EB_SCALE);
        after = shown(dlg);
        drv.click(dlg, IDCANCEL);
    });
    EXPECT_EQ(after[0], "uflow=1");
    EXPECT_EQ(after[1], "1=3");
    EXPECT_EQ(after[2], "2=5");
}

// Recording hooks count the wait calls. The 8-bin set is saved, then a 5-bin file is loaded after
// a partial-load question. Four invalid files are refused with one box each, the saved file is
// loaded back, and finally the chooser is cancelled.
TEST_F(BinEditor, FilesLoadAndSaveWithOneWaitEach) {
    host_.installRecordingHooks();
    const std::string saved = tempPath("saved.ubd"), five = tempPath("five.ubd"), big = tempPath("big.ubd"),
                      wide = tempPath("wide.ubd"), other = tempPath("other.ubd"), down = tempPath("down.ubd");
    // Five bins as six edges, -5 .. 0, under Upr_ keys.
    std::ofstream(five) << "[Main]\nFileType=UserDefinedBin\n\n[BinDef]\nNumBins=5\nUpr_0=-5\nUpr_1=-4\nUpr_2=-3\n"
                           "Upr_3=-2\nUpr_4=-1\nUpr_5=0\n";
    // 300 bins with no edges, past the limit of 256.
    std::ofstream(big) << "[Main]\nFileType=UserDefinedBin\n\n[BinDef]\nNumBins=300\n";
    // A count past 32 bits.
    std::ofstream(wide) << "[Main]\nFileType=UserDefinedBin\n\n[BinDef]\nNumBins=4294967297\nUpr_0=1\n";
    // A FileType other than UserDefinedBin.
    std::ofstream(other) << "[Main]\nFileType=Setup\n";
    // Edges that would never make bins are not taken.
    std::ofstream(down) << "[Main]\nFileType=UserDefinedBin\n\n[BinDef]\nNumBins=2\nUpr_0=3\nUpr_1=2\nUpr_2=1\n";
    std::vector<std::string> afterFive;
    std::vector<std::string> savedBack;
    edit(8, {0, 1, 2, 3, 4, 5, 6, 7, 8}, [&](CDialog &dlg) {
        drv.chooseFile(saved);
        drv.click(dlg, IDC_EB_SAVE);
        // Queued after the save, which raises no box, for the partial-load question the next load
        // asks.
        drv.answerBox(IDYES);
        drv.chooseFile(five);
        drv.click(dlg, IDC_EB_LOAD);
        afterFive = shown(dlg);
        // Each invalid file gets its own queued OK before its chooser and click.
        for (const std::string &bad : {big, wide, other, down}) {
            drv.answerBox(IDOK);
            drv.chooseFile(bad);
            drv.click(dlg, IDC_EB_LOAD);
        }
        drv.chooseFile(saved);
        drv.click(dlg, IDC_EB_LOAD);
        savedBack = shown(dlg);
        drv.cancelFile();
        drv.click(dlg, IDC_EB_LOAD);
        drv.click(dlg, IDCANCEL);
    });
    std::vector<std::string> texts;
    for (const auto &b : drv.boxes)
        texts.push_back(b.text);
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "The file defines only 5 bins; the last 3 bins of the current bin defintion set will not "
                         "be changed!\n\nDo you want to proceed?",
                         "The number of bins specified exceeds the limit of 256!",
                         "The file <" + wide + "> is not a valid user defined bin definition file!",
                         "The file <" + other + "> is not a valid user defined bin definition file!",
                         "The file <" + down + "> is not a valid user defined bin definition file!"}));
    // The five-bin file replaces the first six edges shown.
    EXPECT_EQ(afterFive, (std::vector<std::string>{"uflow=-5", "1=-4", "2=-3", "3=-2", "4=-1", "5=0"}));
    // Loading the saved file restores the original edges.
    EXPECT_EQ(savedBack, (std::vector<std::string>{"uflow=0", "1=1", "2=2", "3=3", "4=4", "5=5"}));
    // The saved file holds all nine edges of the 8-bin set, up to Upr_8=8.
    EXPECT_NE(datatest::readFile(saved).find("Upr_8=8"), std::string::npos);
    int inits = 0, exits = 0;
    for (const auto &c : host_.hookCalls()) {
        inits += c.hook == "InitKIVWait";
        exits += c.hook == "ExitKIVWait";
    }
    // One save and six loads with a file chosen; none for the load without a file.
    EXPECT_EQ(inits, 7);
    EXPECT_EQ(exits, 7);
    // Every dialog offered the bin files by their one filter.
    ASSERT_EQ(drv.fileCalls.size(), 8u);
    for (const auto &f : drv.fileCalls)
        EXPECT_EQ(f.shownFilters, std::vector<std::string>{"User Bins Def (*.ubd)"});
}

// The target is a folder with a file inside. Saving there must end with the disk-space message,
// and the inner file must still read "old".
TEST_F(BinEditor, FailedSaveSaysSoAndLeavesWhatWasThere) {
    // A name the new file cannot replace: a folder with a file in it.
    const std::string target = tempPath("taken.ubd");
    std::filesystem::create_directories(target);
    std::ofstream(target + "/inside") << "old";
    edit(2, {0, 1, 2}, [&](CDialog &dlg) {
        // Four yes answers are queued for questions the save may ask before it fails.
        for (int i = 0; i < 4; ++i)
            drv.answerBox(IDYES);
        drv.chooseFile(target);
        drv.click(dlg, IDC_EB_SAVE);
        drv.click(dlg, IDCANCEL);
    });
    ASSERT_FALSE(drv.boxes.empty());
    EXPECT_EQ(drv.boxes.back().text, "An error has occurred while attempting to save the file!\n\nPlease verify that "
                                     "there is sufficient disk space available and try again.");
    EXPECT_EQ(datatest::readFile(target + "/inside"), "old");
    // TearDown's std::filesystem::remove does not delete a folder with contents, so it is removed
    // here.
    std::filesystem::remove_all(target);
}

// RANFLW in Range Only with 2 user defined bins. Edges -1, 0, 1 are typed, and OK warns once about
// the negative upper boundary yet still closes the editor. Only edges[0] is set.
TEST_F(HistDlg, RangeDimensionWarnsOfANegativeFirstEdgeAndCloses) {
    _gendata *d = create("RANFLW");
    std::vector<std::string> dims;
    int edited = 0;
    drv.onDialog(604, [&](CDialog &dlg) {
        pickText(dlg, IDC_DM_MODE, "Range Only");
        mainOk(dlg, {"F1  [Flt32] 100"}, "2", "User Defined");
    });
    drv.onDialog(607, [&](CDialog &dlg) {
        drv.onDialog(608, [&](CDialog &ed) {
            for (int i = 0; i < 3; ++i) {
                drv.focus(ed.GetDlgItem(IDC_EB_EDGE0 + i)->m_hWnd);
                // i - 1 gives -1, 0, 1 in rows 0 through 2.
                typeIn(ed, IDC_EB_EDGE0 + i, std::to_string(i - 1).c_str());
            }
            // Focus moves off row 2 before OK.
            drv.focus(ed.GetDlgItem(IDC_EB_EDGE0)->m_hWnd);
            drv.answerBox(IDOK);
            drv.click(ed, IDOK);
            // Set only after the click returns, so 1 shows that the OK went through in this
            // handler.
            edited = 1;
        });
        drv.click(dlg, IDC_UB_EDIT);
        // Read after the editor closes, so the row shows the accepted edges.
        dims = rows(dlg, IDC_UB_LIST);
        drv.click(dlg, IDOK);
    });
    ASSERT_NE(run(d), nullptr);
    EXPECT_EQ(edited, 1);
    // The row reads "(All Channels) Ranges" with 2 bins from -1 to 1.
    EXPECT_EQ(dims, (std::vector<std::string>{"(All Channels) Ranges\t2\t-1\t1"}));
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_EQ(drv.boxes[0].text, "Warning : A negative upper bin boundary is defined for a Range dimension!");
    EXPECT_EQ(drv.boxes[0].caption, "QEM Warning");
    auto *p = static_cast<_ranflw *>(d->Params);
    EXPECT_EQ(std::vector<float>(p->edges[0], p->edges[0] + 3), (std::vector<float>{-1, 0, 1}));
    EXPECT_EQ(p->edges[1], nullptr);
}

// Edges 0, 2, 2, 3: bin 2's upper edge, 2, equals its lower edge, 2, so OK is refused naming bin
// #2.
TEST_F(BinEditor, OkRefusesEdgesThatDoNotIncrease) {
    std::string box;
    edit(3, {0, 2, 2, 3}, [&](CDialog &dlg) {
        drv.answerBox(IDOK);
        drv.click(dlg, IDOK);
        // Reads "" when no box appeared, so a missing refusal fails the comparison instead of
        // indexing an empty list.
        box = drv.boxes.empty() ? "" : drv.boxes[0].text;
        drv.click(dlg, IDCANCEL);
    });
    EXPECT_EQ(box, "The upper bound defined for bin #2 is not greater than the defined lower bound!");
}

} // namespace
