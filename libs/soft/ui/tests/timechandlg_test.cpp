// The elapsed time channel's dialog: the output data type, the 64-bit sum box following
// it, and the inputs offered.
#include <gtest/gtest.h>

#include "sftui_fixture.h"

namespace {

using sftuitest::SoftDlgTest;

// Control ids of dialog 510: the output data type list and the double-sum check box.
enum : int { kDataType = 21018, kDouble = 21030 };

class TimeChanDlg : public SoftDlgTest {};

// Round trip as in the integrator test. pick is a data type to choose (nullptr keeps the shown "32
// Bit Unsigned"), and clickDouble toggles the double-sum box, which starts checked in every case.
TEST_F(TimeChanDlg, AcceptedItemIsTheLoadedItem) {
    struct Case {
        const char *keys, *pick, *spec;
        bool clickDouble;
    } cases[] = {
        {"ChanDataType=288\nDoDoubleSum=TRUE\n", nullptr, "Time[U8] [Uns32]", false},
        {"ChanDataType=32\nDoDoubleSum=TRUE\n", "32 Bit Float", "Time[U8] [Flt32 DoDoubleSum]", false},
        {"ChanDataType=32\nDoDoubleSum=FALSE\n", "32 Bit Float", "Time[U8] [Flt32]", true},
        // The unsigned count keeps the box's state; only the summary leaves it out.
        {"ChanDataType=288\nDoDoubleSum=FALSE\n", nullptr, "Time[U8] [Uns32]", true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.spec);
        _gensoft *loaded = load(std::string("Prefix=TIMECHAN\nNumIDs=1\nID_1=Elapsed\nDescription_1=Run\nType_1=Time\n"
                                            "Units_1=s\nFS_Min_1=0\nFS_Max_1=3600\nInputChs=1\nInputCh_1=U8\n") +
                                k.keys);
        ASSERT_NE(loaded, nullptr);
        settleRates();
        const std::string section = save(loaded), block = softmode(loaded, 1), spec = loaded->SpecText;
        remove(loaded);
        std::vector<std::string> types;
        bool doubleOn = false, doubleChecked = false;
        drv.onDialog(510, [&](CDialog &d) {
            types = rows(d, kDataType);
            // Every case opens on "32 Bit Unsigned", including the ones whose section stores the
            // float type.
            EXPECT_EQ(text(d, kDataType), "32 Bit Unsigned");
            doubleChecked = d.IsDlgButtonChecked(kDouble) == BST_CHECKED;
            typeIn(d, IDC_SOFT_ID, "Elapsed");
            typeIn(d, IDC_SOFT_DESC, "Run");
            typeIn(d, IDC_SOFT_TYPE, "Time");
            typeIn(d, IDC_SOFT_UNITS, "s");
            typeIn(d, IDC_SOFT_FSMIN, "0");
            typeIn(d, IDC_SOFT_FSMAX, "3600");
            pickId(d, IDC_SOFT_INPUT, "U8");
            if (k.pick != nullptr)
                pickText(d, kDataType, k.pick);
            if (k.clickDouble)
                drv.click(d, kDouble);
            drv.click(d, IDOK);
            // Read after OK. The box is enabled only when Float was picked, which is what the test
            // at 402 checks.
            doubleOn = drv.enabled(d.GetDlgItem(kDouble)->m_hWnd);
        });
        _gensoft *made = nullptr;
        ASSERT_EQ(addNew("TIMECHAN", &made), 1);
        EXPECT_TRUE(drv.boxes.empty()) << drv.boxes[0].text;
        EXPECT_EQ(types, (std::vector<std::string>{"32 Bit Float", "32 Bit Unsigned"}));
        EXPECT_TRUE(doubleChecked);
        EXPECT_EQ(doubleOn, k.pick != nullptr);
        // The stored flag follows the click even under Uns32, where the spec leaves it out.
        EXPECT_EQ(static_cast<_timechan *>(made->Parms)->DoDoubleSum, k.clickDouble ? 0 : 1);
        EXPECT_EQ(spec, k.spec);
        EXPECT_EQ(made->SpecText, spec);
        EXPECT_EQ(save(made), section);
        EXPECT_EQ(softmode(made, 1), block);
        EXPECT_EQ(verify(made, nullptr), 1) << logText();
        remove(made);
    }
}

// Switches the type Float, Unsigned, Float and then clicks the box. It is enabled only under
// Float, and only the click clears its check; the type switches do not.
TEST_F(TimeChanDlg, DataTypeSwitchesTheSumBox) {
    std::vector<bool> enabled, checked;
    std::vector<std::string> inputs;
    drv.onDialog(510, [&](CDialog &d) {
        inputs = rows(d, IDC_SOFT_INPUT);
        auto look = [&] {
            enabled.push_back(drv.enabled(d.GetDlgItem(kDouble)->m_hWnd));
            checked.push_back(d.IsDlgButtonChecked(kDouble) == BST_CHECKED);
        };
        pickText(d, kDataType, "32 Bit Float");
        look();
        pickText(d, kDataType, "32 Bit Unsigned");
        look();
        pickText(d, kDataType, "32 Bit Float");
        drv.click(d, kDouble);
        look();
        drv.click(d, IDCANCEL);
    });
    // Cancel makes addNew return 0 and make no item.
    EXPECT_EQ(addNew("TIMECHAN"), 0);
    EXPECT_EQ(enabled, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(checked, (std::vector<bool>{true, true, false}));
    // Every channel of the node but the message channel, whatever its type.
    EXPECT_EQ(inputs.size(), 15u);
    // No row's first word is MSG.
    for (const auto &row : inputs)
        EXPECT_NE(SftFirstWord(row), "MSG");
}

// OK with no input shows exactly the one refusal and keeps the dialog open; Cancel then ends it.
TEST_F(TimeChanDlg, NoInputIsRefused) {
    bool open = false;
    drv.onDialog(510, [&](CDialog &d) {
        typeIn(d, IDC_SOFT_ID, "Elapsed");
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
        // A ModalResult of -1 is taken as the dialog still being open.
        open = d.ModalResult() == -1;
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(addNew("TIMECHAN"), 0);
    EXPECT_TRUE(open);
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_EQ(drv.boxes[0].text, "Input channel is not selected.");
}

} // namespace
