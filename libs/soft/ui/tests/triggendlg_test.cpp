// The trigger generator's dialog: the periods' checks against the input's rate and the
// sample counts shown on acceptance.
#include <gtest/gtest.h>

#include "sftui_fixture.h"

namespace {

using sftuitest::FrameworkRefusal;
using sftuitest::SoftDlgTest;

// Control IDs of the delay, on and off period edits in dialog 511.
enum : int { kDelay = 21520, kOn = 21521, kOff = 21522 };

// The common setup, a fast input and one without a rate.
class TrigGenDlg : public SoftDlgTest {
protected:
    // The extra specs are pushed before the base SetUp, so they are among the channels it builds.
    // F50K is offered at 50000 Hz and F0 with a rate of 0.
    void SetUp() override {
        specs_.push_back({"F50K", 32, 50000, 0, 0, 0, 0, "NodeA", 0, 1, "Voltage", "V"});
        specs_.push_back({"F0", 32, 0, 0, 0, 0, 0, "NodeA", 0, 1, "Voltage", "V"});
        SoftDlgTest::SetUp();
    }
};

TEST_F(TrigGenDlg, AcceptedItemIsTheLoadedItem) {
    _gensoft *loaded = load("Prefix=TRIG_GEN\nNumIDs=1\nID_1=Gen\nDescription_1=Pulses\nType_1=Logical\nUnits_1=on\n"
                            "InputChs=1\nInputCh_1=F1\nDelayPeriod=0.25\nOnPeriod=0.5\nOffPeriod=1\n");
    ASSERT_NE(loaded, nullptr);
    settleRates();
    const std::string section = save(loaded), block = softmode(loaded, 1), spec = loaded->SpecText;
    remove(loaded);
    drv.onDialog(511, [&](CDialog &d) {
        pickId(d, IDC_SOFT_INPUT, "F1");
        typeIn(d, IDC_SOFT_ID, "Gen");
        typeIn(d, IDC_SOFT_DESC, "Pulses");
        typeIn(d, IDC_SOFT_UNITS, "on");
        typeIn(d, kDelay, "0.25");
        typeIn(d, kOn, "0.5");
        typeIn(d, kOff, "1");
        // One box is expected on acceptance: the sample count summary.
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
    });
    _gensoft *made = nullptr;
    ASSERT_EQ(addNew("TRIG_GEN", &made), 1);
    ASSERT_EQ(drv.boxes.size(), 1u);
    // At F1's 1000 Hz, a 0.25 s delay is 0.25 × 1000 = 250 samples.
    EXPECT_NE(drv.boxes[0].text.find("Delay : Samples = 250 [Secs = 0.25]"), std::string::npos) << drv.boxes[0].text;
    EXPECT_EQ(spec, "F1 [Delay:0.25 On:0.5 Off:1] secs");
    EXPECT_EQ(made->SpecText, spec);
    EXPECT_EQ(save(made), section);
    EXPECT_EQ(softmode(made, 1), block);
    EXPECT_EQ(verify(made, nullptr), 1) << logText();
}

TEST_F(TrigGenDlg, Periods) {
    // At 1000 Hz, 0.0004 s shows 1 sample and 1.2345 s shows 1235. Each is echoed back as
    // samples/1000 seconds: 0.001 and 1.235. At 50 kHz the cap is 85000 s, so 90000 is refused. At
    // rate 0 there is no count and no limit.
    struct Case {
        const char *name, *input, *delay, *on, *off;
        bool accepted;
        const char *told; // the one box shown, "" for none
    } cases[] = {
        {"counts at 1000 Hz", "F1", "0", "0.0004", "1.2345", true,
         "Based on the sample rate of 1000 Hz :\n\nDelay : Samples = 0 [Secs = 0]\nOn : Samples = 1 [Secs = 0.001]\n"
         "Off : Samples = 1235 [Secs = 1.235]"},
        {"on 0", "F1", "0", "0", "1", false, "On Period must be greater than 0.0."},
        {"off 0", "F1", "0", "1", "0", false, "Off Period must be greater than 0.0."},
        {"delay below 0", "F1", "-1", "1", "1", false, "Delay Period must be 0.0 or greater."},
        {"past the limit at 50 kHz", "F50K", "0", "90000", "1", false,
         "Based on the input channel sample rate of 50000 Hz, none of the time Periods can exceed 85000 secs."},
        {"no rate, no counts", "F0", "0", "90000", "1", true, ""},
        {"empty delay", "F1", "", "1", "1", false, "Please enter a number."},
        {"empty on", "F1", "0", "", "1", false, "Please enter a number."},
        {"nan off", "F1", "0", "1", "nan", false, "Please enter a number."},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        drv.boxes.clear();
        const bool told = k.told[0] != '\0';
        bool open = false;
        drv.onDialog(511, [&](CDialog &d) {
            pickId(d, IDC_SOFT_INPUT, k.input);
            typeIn(d, IDC_SOFT_ID, "Gen");
            typeIn(d, kDelay, k.delay);
            typeIn(d, kOn, k.on);
            typeIn(d, kOff, k.off);
            // An answer is queued only when a box is expected, so an unexpected box is not
            // silently answered.
            if (told)
                drv.answerBox(IDOK);
            drv.click(d, IDOK);
            // On refusal the dialog must still be open. Cancel then ends it so addNew returns 0.
            if (!k.accepted) {
                open = d.InModalLoop();
                drv.click(d, IDCANCEL);
            }
        });
        _gensoft *made = nullptr;
        EXPECT_EQ(addNew("TRIG_GEN", &made), k.accepted ? 1 : 0);
        if (!k.accepted) {
            EXPECT_TRUE(open);
        }
        ASSERT_EQ(drv.boxes.size(), told ? 1u : 0u);
        if (told) {
            EXPECT_NE(drv.boxes[0].text.find(k.told), std::string::npos) << drv.boxes[0].text;
            // Boxes that FrameworkRefusal recognizes skip the caption and icon checks. All others
            // must be information boxes captioned QEM Message.
            if (!FrameworkRefusal(drv.boxes[0].text)) {
                EXPECT_NE(drv.boxes[0].caption.find("QEM Message"), std::string::npos) << drv.boxes[0].caption;
                EXPECT_EQ(drv.boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONINFORMATION));
            }
        }
        if (made != nullptr)
            remove(made);
    }
}

} // namespace
