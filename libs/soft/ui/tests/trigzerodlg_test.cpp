// The triggered zero suppression's dialog: the value read and shown by the input's data
// type, the inputs offered, and a missing trigger channel as a warning.
#include <gtest/gtest.h>

#include "sftui_fixture.h"

namespace trigzerodlg_test {

using sftuitest::SoftDlgTest;

enum : int { kTrig = 21014, kValue = 21511 };

class TrigZeroDlg : public SoftDlgTest {
protected:
    static bool captioned(const AfxDriver::Box &box, const std::string &caption) {
        return box.caption.size() >= caption.size() &&
               box.caption.compare(box.caption.size() - caption.size(), caption.size(), caption) == 0;
    }
};

TEST_F(TrigZeroDlg, AcceptedItemIsTheLoadedItem) {
    _gensoft *loaded = load("Prefix=TRIGZERO\nNumIDs=1\nID_1=Zeroed\nDescription_1=Count\nInputChs=1\nInputCh_1=I32\n"
                            "TrigChan=L1\nTrigCond=On False-True Edge\nSuppressionValue=-12\n");
    ASSERT_NE(loaded, nullptr);
    settleRates();
    const std::string section = save(loaded), block = softmode(loaded, 1), spec = loaded->SpecText;
    remove(loaded);
    std::vector<std::string> inputs;
    drv.onDialog(518, [&](CDialog &d) {
        inputs = rows(d, IDC_SOFT_INPUT);
        pickId(d, IDC_SOFT_INPUT, "I32");
        typeIn(d, IDC_SOFT_ID, "Zeroed");
        typeIn(d, IDC_SOFT_DESC, "Count");
        pickText(d, kTrig, "L1");
        pickText(d, IDC_SOFT_MODE, "On False-True Edge");
        typeIn(d, kValue, "-12");
        drv.click(d, IDOK);
    });
    _gensoft *made = nullptr;
    ASSERT_EQ(addNew("TRIGZERO", &made), 1);
    EXPECT_TRUE(drv.boxes.empty()) << drv.boxes[0].text;
    // Float and 32-bit integer channels that are not logical and carry no messages.
    EXPECT_EQ(inputs, (std::vector<std::string>{"F1  [Flt32] 1000", "F2  [Flt32] 1000", "F200  [Flt32] 200",
                                                "F100  [Flt32] 100", "I32  [Int32] 1000", "U32  [Uns32] 1000",
                                                "VF  [Flt32] 1000"}));
    EXPECT_EQ(spec, "I32 [Reset to -12 on L1]");
    EXPECT_EQ(made->SpecText, spec);
    EXPECT_EQ(save(made), section);
    EXPECT_EQ(softmode(made, 1), block);
    EXPECT_EQ(verify(made, nullptr), 1) << logText();
}

// The value by the input's type: refused texts get message 46, keep the dialog open and
// leave the value 0; taken ones are shown again in their own form at the next opening.
TEST_F(TrigZeroDlg, ValueByInputType) {
    struct Case {
        const char *input, *text;
        bool taken;
        const char *shownAgain;
    } cases[] = {
        {"U32", "-1", false, nullptr},           {"U32", "1.5", false, nullptr},
        {"U32", "4000000000", true, "4000000000"}, {"U32", "4294967296", false, nullptr},
        {"I32", "-2000000000", true, "-2000000000"}, {"I32", "1.5", false, nullptr},
        {"F1", "1e3", true, "1000"},             {"F1", "", false, nullptr},
        {"I32", "", false, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.input) + " '" + k.text + "'");
        drv.boxes.clear();
        bool open = false;
        uint32_t refused = 1;
        _gensoft *s = create("TRIGZERO");
        drv.onDialog(518, [&](CDialog &d) {
            pickId(d, IDC_SOFT_INPUT, k.input);
            typeIn(d, IDC_SOFT_ID, "Zeroed");
            pickText(d, kTrig, "L1");
            typeIn(d, kValue, k.text);
            if (!k.taken)
                drv.answerBox(IDOK);
            drv.click(d, IDOK);
            if (!k.taken) {
                open = d.InModalLoop();
                refused = static_cast<_trigzero *>(s->Parms)->SuppressionValue;
                drv.click(d, IDCANCEL);
            }
        });
        const int r = config("TRIGZERO")(s, &mainWnd);
        EXPECT_EQ(r, k.taken ? 1 : 0);
        if (!k.taken) {
            EXPECT_TRUE(open);
            EXPECT_EQ(refused, 0u);
            ASSERT_EQ(drv.boxes.size(), 1u);
            EXPECT_NE(drv.boxes[0].text.find("The zero suppression Value field is not valid for the input channel "
                                             "data type!"),
                      std::string::npos)
                << drv.boxes[0].text;
            EXPECT_TRUE(captioned(drv.boxes[0], "QEM Message"));
            destroy(s);
            continue;
        }
        EXPECT_TRUE(drv.boxes.empty()) << drv.boxes[0].text;
        append(s);
        std::string shown;
        drv.onDialog(518, [&](CDialog &d) {
            shown = text(d, kValue);
            drv.click(d, IDCANCEL);
        });
        _gensoft *kept = nullptr;
        EXPECT_EQ(edit(s, &kept), 0);
        EXPECT_EQ(shown, k.shownAgain);
        remove(kept);
    }
}

// A value typed for a new input of another type is read by that type.
TEST_F(TrigZeroDlg, NewInputReadsByItsType) {
    _gensoft *s = create("TRIGZERO");
    setIds(&s->NumInputChs, &s->InputChIDs, {"U32"});
    drv.onDialog(518, [&](CDialog &d) {
        pickId(d, IDC_SOFT_INPUT, "I32");
        typeIn(d, IDC_SOFT_ID, "Zeroed");
        pickText(d, kTrig, "L1");
        typeIn(d, kValue, "-3");
        drv.click(d, IDOK);
    });
    ASSERT_EQ(config("TRIGZERO")(s, &mainWnd), 1);
    append(s);
    EXPECT_TRUE(drv.boxes.empty()) << drv.boxes[0].text;
    EXPECT_EQ(static_cast<int32_t>(static_cast<_trigzero *>(s->Parms)->SuppressionValue), -3);
    EXPECT_STREQ(s->SpecText, "I32 [Reset to -3 on L1]");
}

// No trigger channel: the warning with an empty name, and the channel is taken; the
// setup's check before a test still refuses it.
TEST_F(TrigZeroDlg, NoTriggerIsAWarning) {
    drv.onDialog(518, [&](CDialog &d) {
        pickId(d, IDC_SOFT_INPUT, "F1");
        typeIn(d, IDC_SOFT_ID, "Zeroed");
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
    });
    _gensoft *made = nullptr;
    ASSERT_EQ(addNew("TRIGZERO", &made), 1);
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_NE(drv.boxes[0].text.find("Computed channel <Zeroed> : Trigger channel <> is not defined!"),
              std::string::npos)
        << drv.boxes[0].text;
    EXPECT_TRUE(captioned(drv.boxes[0], "QEM Warning")) << drv.boxes[0].caption;
    EXPECT_EQ(verify(made, nullptr), 0);
}

}  // namespace trigzerodlg_test
