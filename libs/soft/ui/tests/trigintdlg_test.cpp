// The interactive trigger's dialog: the trigger index read and checked, the invert box,
// and the summary text.
#include <gtest/gtest.h>

#include "sftui_fixture.h"

namespace {

using sftuitest::FrameworkRefusal;
using sftuitest::SoftDlgTest;

// Control IDs of the trigger index edit and the invert check box in dialog 512.
enum : int { kIndex = 21530, kInvert = 21531 };

class TrigIntDlg : public SoftDlgTest {};

TEST_F(TrigIntDlg, AcceptedItemIsTheLoadedItem) {
    _gensoft *loaded = load("Prefix=TRIG_INT\nNumIDs=1\nID_1=User\nDescription_1=Button\nType_1=Logical\nUnits_1=on\n"
                            "InputChs=1\nInputCh_1=F1\nTrigIndex=3\nTrigInvert=1\n");
    ASSERT_NE(loaded, nullptr);
    settleRates();
    const std::string section = save(loaded), block = softmode(loaded, 1), spec = loaded->SpecText;
    remove(loaded);
    std::string index;
    std::vector<std::string> inputs;
    drv.onDialog(512, [&](CDialog &d) {
        // Read before typing: a new item shows index 1, and 15 inputs are offered.
        index = text(d, kIndex);
        inputs = rows(d, IDC_SOFT_INPUT);
        typeIn(d, IDC_SOFT_ID, "User");
        typeIn(d, IDC_SOFT_DESC, "Button");
        typeIn(d, IDC_SOFT_TYPE, "Logical");
        typeIn(d, IDC_SOFT_UNITS, "on");
        pickId(d, IDC_SOFT_INPUT, "F1");
        typeIn(d, kIndex, "3");
        // Typing 3 and clicking invert must give the loaded item's spec "F1 [TrigIndex=3
        // Inverted]" and F1's 1000 Hz rate.
        drv.click(d, kInvert);
        drv.click(d, IDOK);
    });
    _gensoft *made = nullptr;
    ASSERT_EQ(addNew("TRIG_INT", &made), 1);
    EXPECT_TRUE(drv.boxes.empty()) << drv.boxes[0].text;
    EXPECT_EQ(index, "1");
    EXPECT_EQ(inputs.size(), 15u);
    EXPECT_EQ(spec, "F1 [TrigIndex=3 Inverted]");
    EXPECT_EQ(made->SpecText, spec);
    EXPECT_EQ(made->SampleRate, 1000.0f);
    EXPECT_EQ(save(made), section);
    EXPECT_EQ(softmode(made, 1), block);
    EXPECT_EQ(verify(made, nullptr), 1) << logText();
}

TEST_F(TrigIntDlg, TriggerIndex) {
    // The refusal text, trailing "!." included, is matched as a substring of the box.
    const std::string range = "Trigger Index must be between 1 and 8!.";
    struct Case {
        const char *typed;
        std::string told; // "" when accepted
    } cases[] = {
        {"1", ""},
        {"8", ""},
        {"0", range},
        {"9", range},
        {"", "Please enter a positive integer."},
        {"-", "Please enter a positive integer."},
        // The edit takes one character.
        {"12", ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.typed);
        drv.boxes.clear();
        const bool told = !k.told.empty();
        bool open = false;
        drv.onDialog(512, [&](CDialog &d) {
            typeIn(d, IDC_SOFT_ID, "User");
            pickId(d, IDC_SOFT_INPUT, "L1");
            typeIn(d, kIndex, k.typed);
            if (told)
                drv.answerBox(IDOK);
            drv.click(d, IDOK);
            // A modal result of -1 is read as the dialog still open after OK. That must match
            // whether a box was expected.
            open = d.ModalResult() == -1;
            if (open)
                drv.click(d, IDCANCEL);
        });
        _gensoft *made = nullptr;
        EXPECT_EQ(addNew("TRIG_INT", &made), told ? 0 : 1);
        EXPECT_EQ(open, told);
        ASSERT_EQ(drv.boxes.size(), told ? 1u : 0u);
        if (told) {
            EXPECT_NE(drv.boxes[0].text.find(k.told), std::string::npos) << drv.boxes[0].text;
            if (!FrameworkRefusal(drv.boxes[0].text)) {
                EXPECT_NE(drv.boxes[0].caption.find("QEM Message"), std::string::npos) << drv.boxes[0].caption;
                EXPECT_EQ(drv.boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONINFORMATION));
            }
        }
        if (made != nullptr) {
            // The stored index is the first typed digit: "8" gives 8, and "12" gives 1 because the
            // edit keeps one character.
            EXPECT_EQ(static_cast<_trig_int *>(made->Parms)->TrigIndex, k.typed[0] - '0');
            remove(made);
        }
    }
}

} // namespace
