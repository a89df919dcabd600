// The anomaly detector's dialog: the detectors' boxes and values, the window's output
// rate, the float input's description, units and limits, and the type's own checks.
#include <gtest/gtest.h>

#include <functional>

#include "sftui_fixture.h"

namespace {

using sftuitest::SoftDlgTest;

// Control IDs of the anomaly dialog's rate and units texts, the four detector boxes and the
// detector values.
enum : int {
    kRate = 21026,
    kUnits = 21027,
    kOn1 = 21550,
    kOn2 = 21551,
    kOn3 = 21552,
    kOn4 = 21553,
    kFlat = 21560,
    kDrift = 21561,
    kLimMin = 21562,
    kLimMax = 21563,
    kKurt = 21564,
};

// drv and typeIn are made public so the Bad cases' lambdas, which take an AnomalyDlg reference,
// can reach them.
class AnomalyDlg : public SoftDlgTest {
public:
    using SoftDlgTest::drv;
    using SoftDlgTest::typeIn;

protected:
    // Every detector on, as a new item has none.
    void fill(CDialog &d) {
        typeIn(d, IDC_SOFT_ID, "Anom");
        pickText(d, IDC_SOFT_INPUT, "F1  [Flt32] 1000");
        typeIn(d, IDC_SOFT_DESC, "Watch");
        // Each click toggles a box, so one click turns on a detector that starts off.
        for (int box : {kOn1, kOn2, kOn3, kOn4})
            drv.click(d, box);
        typeIn(d, kFlat, "0.01");
        typeIn(d, kDrift, "0.5");
        typeIn(d, kLimMin, "-9.5");
        typeIn(d, kLimMax, "9.5");
        typeIn(d, kKurt, "6");
        typeIn(d, IDC_SOFT_PARM, "100");
    }
};

// Loads a section, keeps its saved text, block and spec, removes it so its ID is free again, then
// builds the same item through the dialog and expects identical output.
TEST_F(AnomalyDlg, AcceptedItemIsTheLoadedItem) {
    _gensoft *loaded = load("Prefix=ANOM_DETECT\nNumIDs=1\nID_1=Anom\nDescription_1=Watch\nType_1=Bitmap Logical\n"
                            "Units_1=logic\nFS_Min_1=0\nFS_Max_1=15\nInputChs=1\nInputCh_1=F1\nActiveBitMap=15\n"
                            "FlatLineGate=0.01\nDriftGate=0.5\nLimit_Max=9.5\nLimit_Min=-9.5\nKurtosis_Max=6\n"
                            "Factor=100\n");
    ASSERT_NE(loaded, nullptr);
    settleRates();
    const std::string section = save(loaded), block = softmode(loaded, 1), spec = loaded->SpecText;
    remove(loaded);
    std::string rate, units;
    drv.onDialog(521, [&](CDialog &d) {
        fill(d);
        rate = text(d, kRate);
        units = text(d, kUnits);
        drv.click(d, IDOK);
    });
    _gensoft *made = nullptr;
    ASSERT_EQ(addNew("ANOM_DETECT", &made), 1);
    EXPECT_TRUE(drv.boxes.empty());
    // F1's 1000 Hz over a window of 100 samples shows as 10 Hz.
    EXPECT_EQ(rate, "10 Hz");
    EXPECT_EQ(units, "Input Channel Units = N");
    EXPECT_EQ(made->SpecText, spec);
    EXPECT_EQ(save(made), section);
    EXPECT_EQ(softmode(made, 1), block);
    EXPECT_EQ(verify(made, nullptr), 1) << logText();
}

// One bad entry: spoil breaks one field of a filled dialog, mend repairs it, and message is the
// text of the one box expected.
struct Bad {
    const char *what;
    std::function<void(AnomalyDlg &, CDialog &)> spoil, mend;
    std::string message;
};

TEST_F(AnomalyDlg, BadEntriesKeepTheDialogOpen) {
    // Builds a lambda that types v into id; both are captured by value because the lambda outlives
    // this call.
    auto set = [](int id, const char *v) {
        return [id, v](AnomalyDlg &t, CDialog &d) { t.typeIn(d, id, v); };
    };
    const Bad cases[] = {
        {"no detector",
         [](AnomalyDlg &t, CDialog &d) {
             for (int box : {kOn1, kOn2, kOn3, kOn4})
                 t.drv.click(d, box);
         },
         // Switched off, the flat line gate lost its text.
         [](AnomalyDlg &t, CDialog &d) {
             t.drv.click(d, kOn1);
             t.typeIn(d, kFlat, "0.01");
         },
         "There are no Anomaly Detection options selected!"},
        {"flat line gate", set(kFlat, ""), set(kFlat, "0.01"), "Please enter a number."},
        {"drift gate", set(kDrift, "inf"), set(kDrift, "0.5"), "Please enter a number."},
        {"limit minimum", set(kLimMin, ""), set(kLimMin, "-9.5"), "Please enter a number."},
        {"limit maximum", set(kLimMax, "nan"), set(kLimMax, "9.5"), "Please enter a number."},
        {"limits 5 and 5",
         [](AnomalyDlg &t, CDialog &d) {
             t.typeIn(d, kLimMin, "5");
             t.typeIn(d, kLimMax, "5");
         },
         set(kLimMax, "9.5"), "Anomaly Detect channel <Anom> : The Maximum Limit must exceed the Minimum Limit!"},
        {"kurtosis", set(kKurt, "x"), set(kKurt, "6"), "Please enter a number."},
        {"window empty", set(IDC_SOFT_PARM, ""), set(IDC_SOFT_PARM, "100"),
         "Please enter an integer."},
        {"window 0", set(IDC_SOFT_PARM, "0"), set(IDC_SOFT_PARM, "100"),
         "Computed channel <Anom> : The Window Samples must be a positive integer greater than 1!"},
    };
    // Each case fills, spoils and presses OK, expects the dialog still open, then mends and
    // presses OK again, so exactly one box must have appeared.
    for (const Bad &k : cases) {
        SCOPED_TRACE(k.what);
        drv.boxes.clear();
        std::string rate;
        drv.onDialog(521, [&](CDialog &d) {
            fill(d);
            k.spoil(*this, d);
            rate = text(d, kRate);
            // The box's answer is queued before the click that raises it.
            drv.answerBox(IDOK);
            drv.click(d, IDOK);
            EXPECT_TRUE(d.InModalLoop());
            k.mend(*this, d);
            drv.click(d, IDOK);
        });
        _gensoft *made = nullptr;
        EXPECT_EQ(addNew("ANOM_DETECT", &made), 1);
        ASSERT_EQ(drv.boxes.size(), 1u);
        EXPECT_EQ(drv.boxes[0].text, k.message);
        // With no usable window the rate text shows ? Hz instead of a number.
        if (k.what == std::string("window 0") || k.what == std::string("window empty")) {
            EXPECT_EQ(rate, "? Hz");
        }
        // Removed so the next case can create an item with the ID Anom again.
        if (made != nullptr)
            remove(made);
    }
}

// Without an input the rate is unknown and the flat gate disabled; choosing F2 overwrites typed
// limits with its own 0 and 5 and its units; unchecking a box disables its edits, keeping the
// limits' text but clearing the flat gate's.
TEST_F(AnomalyDlg, InputChoiceFillsTheLimitsAndBoxesSwitchTheirEdits) {
    std::vector<std::string> listed;
    drv.onDialog(521, [&](CDialog &d) {
        listed = rows(d, IDC_SOFT_INPUT);
        EXPECT_EQ(text(d, kRate), "? Hz");
        EXPECT_FALSE(d.GetDlgItem(kFlat)->IsWindowEnabled());
        drv.click(d, kOn3);
        typeIn(d, kLimMin, "1");
        pickText(d, IDC_SOFT_INPUT, "F2  [Flt32] 1000");
        EXPECT_EQ(text(d, kLimMin), "0");
        EXPECT_EQ(text(d, kLimMax), "5");
        EXPECT_EQ(text(d, kUnits), "Input Channel Units = ue");
        drv.click(d, kOn3);
        EXPECT_EQ(text(d, kLimMin), "0");
        EXPECT_FALSE(d.GetDlgItem(kLimMin)->IsWindowEnabled());
        drv.click(d, kOn1);
        typeIn(d, kFlat, "2");
        drv.click(d, kOn1);
        EXPECT_EQ(text(d, kFlat), "");
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(addNew("ANOM_DETECT"), 0);
    // Only float channels are listed, in this order.
    EXPECT_EQ(listed, (std::vector<std::string>{"F1  [Flt32] 1000", "F2  [Flt32] 1000", "F200  [Flt32] 200",
                                                "F100  [Flt32] 100", "VF  [Flt32] 1000"}));
}

} // namespace
