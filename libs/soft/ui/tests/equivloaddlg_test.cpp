// The damage equivalent load's dialog: two outputs, the float input's properties, the
// window's output rate and the type's own checks.
#include <gtest/gtest.h>

#include "sftui_fixture.h"

namespace equivloaddlg_test {

using sftuitest::SoftDlgTest;

// Control IDs of the second output's ID, description and full scale fields, the shown output rate,
// and the slope and hysteresis edits.
enum : int { kId2 = 21022, kDesc2 = 21023, kFsMin2 = 21024, kFsMax2 = 21025, kRate = 21026, kSlope = 21580, kHyst = 21581 };

// Fixture for the EQUIVLOAD dialog, whose one float input feeds two outputs.
class EquivLoadDlg : public SoftDlgTest {
protected:
    // Fills every field that an accepted item needs, except the first output's full scale: picking
    // the input sets that (see the first test). The window factor "100" is the section's Factor.
    void fill(CDialog &d) {
        pickText(d, IDC_SOFT_INPUT, "F1  [Flt32] 1000");
        typeIn(d, IDC_SOFT_ID, "Eq");
        typeIn(d, kId2, "Cyc");
        typeIn(d, IDC_SOFT_DESC, "Load");
        typeIn(d, kDesc2, "Cycles");
        typeIn(d, kFsMin2, "0");
        typeIn(d, kFsMax2, "1000");
        typeIn(d, kHyst, "0.5");
        typeIn(d, kSlope, "4");
        typeIn(d, IDC_SOFT_PARM, "100");
    }
};

// The loaded section's FS_Max_1 of 10 is never typed. The dialog's item still matches it, because
// picking F1 writes its full scale into the first output.
TEST_F(EquivLoadDlg, AcceptedItemIsTheLoadedItem) {
    _gensoft *loaded = load("Prefix=EQUIVLOAD\nNumIDs=2\nID_1=Eq\nID_2=Cyc\nDescription_1=Load\nType_1=Force\n"
                            "Units_1=N\nFS_Min_1=0\nFS_Max_1=10\nInputChs=1\nInputCh_1=F1\nDescription_2=Cycles\n"
                            "Type_2=Cycles\nUnits_2=counts\nFS_Min_2=0\nFS_Max_2=1000\nHyst=0.5\nSlope=4\nFactor=100\n");
    ASSERT_NE(loaded, nullptr);
    settleRates();
    const std::string section = save(loaded), block = softmode(loaded, 1), spec = loaded->SpecText;
    remove(loaded);
    std::string fsMin, fsMax, rate;
    drv.onDialog(519, [&](CDialog &d) {
        fill(d);
        fsMin = text(d, IDC_SOFT_FSMIN);
        fsMax = text(d, IDC_SOFT_FSMAX);
        // Read before OK. The rate shown is the input's rate divided by the window factor.
        rate = text(d, kRate);
        drv.click(d, IDOK);
    });
    _gensoft *made = nullptr;
    ASSERT_EQ(addNew("EQUIVLOAD", &made), 1);
    // No box: every field passed the dialog's and the type's checks.
    EXPECT_TRUE(drv.boxes.empty());
    // The input's full scale maximum, and 0.
    EXPECT_EQ(fsMax, "10");
    EXPECT_EQ(fsMin, "0");
    // F1's 1000 Hz divided by the window of 100 gives 10 Hz.
    EXPECT_EQ(rate, "10 Hz");
    EXPECT_EQ(made->SpecText, spec);
    EXPECT_EQ(save(made), section);
    EXPECT_EQ(softmode(made, 1), block);
    EXPECT_EQ(verify(made, nullptr), 1) << logText();
}

// One spoiled field: the text that is refused, the text that then passes, and the exact text of
// the box.
struct Bad {
    const char *what;
    int field;
    const char *bad, *good;
    std::string message;
};

// Each case fills a good entry, spoils one field and presses OK. The refusal must keep the dialog
// open, and the good value then closes it.
TEST_F(EquivLoadDlg, BadEntriesKeepTheDialogOpen) {
    const Bad cases[] = {
        {"empty closed cycle ID", kId2, "", "Cyc", "Output channel ID field should not be empty."},
        {"closed cycle ID equal to the first", kId2, "Eq", "Cyc", "Output channel ID name has already been used."},
        {"closed cycle ID of a transducer", kId2, "F2", "Cyc", "Output channel ID name has already been used."},
        {"second full scale min above max", kFsMin2, "2000", "0", "Full Scale Min is greater than full scale Max."},
        {"hysteresis empty", kHyst, "", "0.5", "Please enter a number."},
        {"hysteresis NaN", kHyst, "nan", "0.5", "Please enter a number."},
        {"slope empty", kSlope, "", "4", "Please enter a number."},
        {"slope 0.5", kSlope, "0.5", "4",
         "Equivalent Load channel <Eq> : The Damage Slope must be between 1 and 20!"},
        {"window empty", IDC_SOFT_PARM, "", "100", "Please enter an integer."},
        {"window 1", IDC_SOFT_PARM, "1", "100",
         "Computed channel <Eq> : The Down Sample Factor must be a positive integer "
         "greater than 1!"},
    };
    for (const Bad &k : cases) {
        SCOPED_TRACE(k.what);
        drv.boxes.clear();
        std::string rate;
        drv.onDialog(519, [&](CDialog &d) {
            fill(d);
            // Only this one field differs from a good entry, so the single box comes from this
            // field alone.
            typeIn(d, k.field, k.bad);
            // Read after the bad text is typed, so it shows how the rate display handles that
            // text.
            rate = text(d, kRate);
            drv.answerBox(IDOK);
            drv.click(d, IDOK);
            EXPECT_TRUE(d.InModalLoop());
            typeIn(d, k.field, k.good);
            drv.click(d, IDOK);
        });
        _gensoft *made = nullptr;
        EXPECT_EQ(addNew("EQUIVLOAD", &made), 1);
        // Exactly one box: the corrected value raised no further box.
        ASSERT_EQ(drv.boxes.size(), 1u);
        EXPECT_EQ(drv.boxes[0].text, k.message);
        if (k.field == IDC_SOFT_PARM) {
            // The rate display follows the typed factor: "1" gives 1000 / 1 = 1000 Hz, and an
            // empty field, which is not a number, gives "? Hz".
            EXPECT_EQ(rate, std::string(k.bad[0] == '1' ? "1000 Hz" : "? Hz"));
        }
        if (made != nullptr)
            remove(made);
    }
}

// Picking another input refreshes the first output's full scale from that input but leaves the
// second output's typed maximum alone.
TEST_F(EquivLoadDlg, InputChoiceLeavesTheClosedCycleEstimate) {
    std::vector<std::string> listed;
    std::string max2, min2;
    drv.onDialog(519, [&](CDialog &d) {
        listed = rows(d, IDC_SOFT_INPUT);
        // Typed before the pick, so the later check shows that the pick did not overwrite it.
        typeIn(d, kFsMax2, "77");
        pickText(d, IDC_SOFT_INPUT, "F2  [Flt32] 1000");
        max2 = text(d, kFsMax2);
        // F2's full scale gives a maximum of 5 and a minimum of 0.
        EXPECT_EQ(text(d, IDC_SOFT_FSMAX), "5");
        EXPECT_EQ(text(d, IDC_SOFT_FSMIN), "0");
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(addNew("EQUIVLOAD"), 0);
    EXPECT_EQ(max2, "77");
    // Only float channels are offered here; the logical L channels that DESKCALC lists are absent.
    EXPECT_EQ(listed, (std::vector<std::string>{"F1  [Flt32] 1000", "F2  [Flt32] 1000", "F200  [Flt32] 200",
                                                "F100  [Flt32] 100", "VF  [Flt32] 1000"}));
}

}  // namespace equivloaddlg_test
