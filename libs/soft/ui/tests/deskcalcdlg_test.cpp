// The desk calculator's dialog: the expression typed or picked from its two lists, its
// compilation into inputs and program, and the SpecText it leaves.
#include <gtest/gtest.h>

#include "sftui_fixture.h"

namespace {

using sftuitest::SoftDlgTest;

// Control ID of the expression edit box: the tests set a whole expression in it and read back what
// the list picks appended.
constexpr int kExpr = 21201;
// Control ID of the operators list, whose rows are double-clicked to append their first word to
// the expression.
constexpr int kOperators = 21008;

// Fixture for the DESKCALC dialog: it adds expression filling and double-click picking to the
// shared SoftDlgTest helpers.
class DeskCalcDlg : public SoftDlgTest {
protected:
    // Types the output fields to match the section the first test loads. The expression is set
    // with SetDlgItemText instead of being typed, so multi-line text such as "F1 +\r\nF2" reaches
    // the box unchanged.
    void fill(CDialog &d, const char *expr) {
        typeIn(d, IDC_SOFT_ID, "Calc");
        typeIn(d, IDC_SOFT_DESC, "Sum");
        pickText(d, IDC_SOFT_TYPE, "Force");
        typeIn(d, IDC_SOFT_UNITS, "N");
        typeIn(d, IDC_SOFT_FSMAX, "100");
        typeIn(d, IDC_SOFT_FSMIN, "-100");
        d.SetDlgItemText(kExpr, expr);
    }
    // Returns the index of the row whose whole text equals entry. An absent entry records a
    // failure and falls back to row 0, so the test keeps running and fails on its own checks.
    int row(CDialog &d, int list, const std::string &entry) {
        const auto all = rows(d, list);
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i] == entry)
                return static_cast<int>(i);
        ADD_FAILURE() << "no row " << entry;
        return 0;
    }
    // Double-clicks the row, which is the gesture that appends the row's first word to the
    // expression.
    void pickInto(CDialog &d, int list, const std::string &entry) {
        drv.doubleClickLine(d.GetDlgItem(list)->m_hWnd, row(d, list, entry));
    }
};

// A DESKCALC item loaded from a setup section must equal, in section, Softmode block and SpecText,
// the item made by typing the same fields and expression.
TEST_F(DeskCalcDlg, AcceptedItemIsTheLoadedItem) {
    _gensoft *loaded = load("Prefix=DESKCALC\nNumIDs=1\nID_1=Calc\nDescription_1=Sum\nType_1=Force\nUnits_1=N\n"
                            "FS_Min_1=-100\nFS_Max_1=100\nInputChs=1\nInputCh_1=F1\nInFixExpr=F1 * 2 + sin(F2) ^ 2\n");
    ASSERT_NE(loaded, nullptr);
    settleRates();
    const std::string section = save(loaded), block = softmode(loaded, 1), spec = loaded->SpecText;
    // The loaded item is removed before the dialog runs, so the dialog's item with the same ID
    // "Calc" does not meet it.
    remove(loaded);
    drv.onDialog(501, [&](CDialog &d) {
        fill(d, "F1 * 2 + sin(F2) ^ 2");
        drv.click(d, IDOK);
    });
    _gensoft *made = nullptr;
    // addNew returns 1 and fills made when OK accepts the item; a cancelled dialog returns 0 (see
    // the next test).
    ASSERT_EQ(addNew("DESKCALC", &made), 1);
    // No message box appeared, so the expression compiled without complaint.
    EXPECT_TRUE(drv.boxes.empty());
    EXPECT_EQ(made->SpecText, spec);
    EXPECT_EQ(save(made), section);
    EXPECT_EQ(softmode(made, 1), block);
    EXPECT_EQ(verify(made, nullptr), 1) << logText();
    // The section lists only F1, yet the accepted item has two inputs. They come from compiling
    // the expression, which names F1 and then F2.
    ASSERT_EQ(made->NumInputChs, 2);
    EXPECT_STREQ(made->InputChIDs[1], "F2");
}

// Picks from the operator and input lists append only the row's first word, after a space when the
// text is not empty, and are refused once the result would pass 255 characters.
TEST_F(DeskCalcDlg, ListsAppendTheirFirstWordWithinTheLimit) {
    std::string afterPi, afterPlus, at255, refused;
    std::vector<std::string> inputs;
    drv.onDialog(501, [&](CDialog &d) {
        // Read before any pick, to check which channels the input list offers.
        inputs = rows(d, IDC_SOFT_INPUTLIST);
        // From the row "PI {3.1415927}" only "PI" is appended; the braced part is dropped.
        pickInto(d, kOperators, "PI {3.1415927}");
        afterPi = text(d, kExpr);
        // The expression is not empty, so a space goes in first: "PI" becomes "PI +".
        pickInto(d, kOperators, "+");
        afterPlus = text(d, kExpr);
        // 250 characters plus " F200" make 250 + 1 + 4 = 255, exactly at the limit, so that pick
        // is accepted.
        d.SetDlgItemText(kExpr, std::string(250, '1').c_str());
        pickInto(d, IDC_SOFT_INPUTLIST, "F200  [Flt32] 200");
        at255 = text(d, kExpr);
        // Appending " log10" would make 255 + 6 = 261 characters, so the pick is refused and the
        // text stays as it was.
        pickInto(d, kOperators, "log10");
        refused = text(d, kExpr);
        drv.click(d, IDCANCEL);
    });
    // Cancelled, so addNew returns 0 and no item is created.
    EXPECT_EQ(addNew("DESKCALC"), 0);
    EXPECT_EQ(afterPi, "PI");
    EXPECT_EQ(afterPlus, "PI +");
    EXPECT_EQ(at255, std::string(250, '1') + " F200");
    EXPECT_EQ(refused, at255);
    // Float and logical channels only.
    EXPECT_EQ(inputs, (std::vector<std::string>{"F1  [Flt32] 1000", "F2  [Flt32] 1000", "F200  [Flt32] 200",
                                                "F100  [Flt32] 100", "L1  [Uns8] 1000", "L100  [Uns8] 100",
                                                "VF  [Flt32] 1000"}));
}

// SpecText is the expression with each CR LF pair written as two backslashes, cut to its first 128
// characters followed by ",..".
TEST_F(DeskCalcDlg, SpecTextOfTheExpression) {
    // Grows by 5 characters (" + F1") from 2 until it passes 140: 2, 7, ..., 137, 142. The result
    // is 142 characters, well past the 128 cut.
    std::string longExpr = "F1";
    while (longExpr.size() <= 140)
        longExpr += " + F1";
    struct Case {
        const char *what;
        std::string expr, spec;
    };
    const Case cases[] = {
        {"two lines", "F1 +\r\nF2", "F1 +\\\\F2"},
        {"over 128", longExpr, longExpr.substr(0, 128) + ",.."},
    };
    // Each case makes its own item and removes it at the end, so the ID "Calc" is free for the
    // next case.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        drv.onDialog(501, [&](CDialog &d) {
            fill(d, k.expr.c_str());
            drv.click(d, IDOK);
        });
        _gensoft *made = nullptr;
        ASSERT_EQ(addNew("DESKCALC", &made), 1);
        EXPECT_EQ(made->SpecText, k.spec);
        remove(made);
    }
}

// A refused expression raises a box and leaves the dialog in its modal loop; the corrected
// expression then closes it with OK.
TEST_F(DeskCalcDlg, RefusedExpressionsKeepTheDialogOpen) {
    struct Case {
        const char *what;
        const char *expr;
        std::string message;
    };
    const Case cases[] = {
        {"empty", "", "Desk Calculator Expression field should not be empty."},
        {"unknown token", "F1 # 2",
         "Desk Calculator channel <Calc> : Syntax Error : Unknown token '#' found!"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        drv.boxes.clear();
        drv.onDialog(501, [&](CDialog &d) {
            fill(d, k.expr);
            // The reply is queued before the click that raises the box, so the box is answered
            // without blocking the script.
            drv.answerBox(IDOK);
            drv.click(d, IDOK);
            EXPECT_TRUE(d.InModalLoop());
            // The corrected expression, which the second OK accepts.
            d.SetDlgItemText(kExpr, "F1 * 2");
            drv.click(d, IDOK);
        });
        _gensoft *made = nullptr;
        // EXPECT rather than ASSERT, so a failing case still reaches the box checks and the
        // cleanup.
        EXPECT_EQ(addNew("DESKCALC", &made), 1);
        ASSERT_GE(drv.boxes.size(), 1u);
        EXPECT_EQ(drv.boxes[0].text, k.message);
        // made stays null if the dialog never accepted an item.
        if (made != nullptr)
            remove(made);
    }
}

} // namespace
