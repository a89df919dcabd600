// The timed trigger's dialog: logical inputs only, the delay and sustain groups, and the
// periods checked against the input's rate.
#include <gtest/gtest.h>

#include <functional>

#include "sftui_fixture.h"

namespace {

using sftuitest::FrameworkRefusal;
using sftuitest::SoftDlgTest;

// Control ids of dialog 515. The check boxes enable their period and mode controls.
enum : int {
    kDelayPeriod = 21520,
    kSustainPeriod = 21570,
    kUseDelay = 21571,
    kUseSustain = 21572,
    kDelayMode = 21573,
    kSustainMode = 21574,
};

// The common setup and a logical channel without a rate.
class TimeTrigDlg : public SoftDlgTest {
public:
    using SoftDlgTest::drv;
    using SoftDlgTest::pickText;
    using SoftDlgTest::typeIn;

protected:
    // The channel spec is added before the base SetUp runs, so it is already in specs_ when that
    // setup reads them.
    void SetUp() override {
        specs_.push_back({"L0", 264, 0, 1, 0, 0, 0, "NodeA", 0, 1, "Logical", ""});
        SoftDlgTest::SetUp();
    }
};

// Round trip with both the delay and the sustain groups on, each with a non-default mode.
TEST_F(TimeTrigDlg, AcceptedItemIsTheLoadedItem) {
    _gensoft *loaded = load("Prefix=TIMETRIG\nNumIDs=1\nID_1=Timed\nDescription_1=Held\nType_1=Logical\nUnits_1=on\n"
                            "InputChs=1\nInputCh_1=L1\nTrigCond=After True-False Edge\nUseTrigDelay=1\n"
                            "DelayPeriod=0.1\nDelayMode=If True Continuously\nUseTrigSustain=1\nSustainPeriod=2\n"
                            "SustainMode=While True\n");
    ASSERT_NE(loaded, nullptr);
    settleRates();
    const std::string section = save(loaded), block = softmode(loaded, 1), spec = loaded->SpecText;
    remove(loaded);
    std::vector<std::string> inputs;
    bool delayOn = true, sustainOn = true;
    drv.onDialog(515, [&](CDialog &d) {
        inputs = rows(d, IDC_SOFT_INPUT);
        // Read before any click: both groups open disabled.
        delayOn = drv.enabled(d.GetDlgItem(kDelayPeriod)->m_hWnd);
        sustainOn = drv.enabled(d.GetDlgItem(kSustainMode)->m_hWnd);
        pickId(d, IDC_SOFT_INPUT, "L1");
        typeIn(d, IDC_SOFT_ID, "Timed");
        typeIn(d, IDC_SOFT_DESC, "Held");
        typeIn(d, IDC_SOFT_UNITS, "on");
        pickText(d, IDC_SOFT_MODE, "After True-False Edge");
        // Each group's period and mode are entered only after its check box has enabled them.
        drv.click(d, kUseDelay);
        typeIn(d, kDelayPeriod, "0.1");
        pickText(d, kDelayMode, "If True Continuously");
        drv.click(d, kUseSustain);
        typeIn(d, kSustainPeriod, "2");
        pickText(d, kSustainMode, "While True");
        drv.click(d, IDOK);
    });
    _gensoft *made = nullptr;
    ASSERT_EQ(addNew("TIMETRIG", &made), 1);
    EXPECT_TRUE(drv.boxes.empty()) << drv.boxes[0].text;
    EXPECT_FALSE(delayOn);
    EXPECT_FALSE(sustainOn);
    // The node's logical channels, whatever their data type.
    EXPECT_EQ(inputs, (std::vector<std::string>{"L1  [Uns8] 1000", "L100  [Uns8] 100", "L0  [Uns8] ?"}));
    EXPECT_EQ(spec, "L1 [Delay=0.1 : If True Continuously] [Sustain=2 : While True]");
    EXPECT_EQ(made->SpecText, spec);
    EXPECT_EQ(save(made), section);
    EXPECT_EQ(softmode(made, 1), block);
    EXPECT_EQ(verify(made, nullptr), 1) << logText();
}

// Unchecking an option puts "0" and the first mode back; the channel then has no delay.
TEST_F(TimeTrigDlg, OptionOffResetsItsGroup) {
    std::string period, mode;
    bool enabled = true;
    drv.onDialog(515, [&](CDialog &d) {
        pickId(d, IDC_SOFT_INPUT, "L1");
        typeIn(d, IDC_SOFT_ID, "Timed");
        drv.click(d, kUseDelay);
        typeIn(d, kDelayPeriod, "3");
        pickText(d, kDelayMode, "If True At End");
        // This second click unchecks the delay and resets its group.
        drv.click(d, kUseDelay);
        period = text(d, kDelayPeriod);
        mode = text(d, kDelayMode);
        enabled = drv.enabled(d.GetDlgItem(kDelayPeriod)->m_hWnd);
        drv.click(d, IDOK);
    });
    _gensoft *made = nullptr;
    ASSERT_EQ(addNew("TIMETRIG", &made), 1);
    EXPECT_EQ(period, "0");
    EXPECT_EQ(mode, "Unconditional");
    EXPECT_FALSE(enabled);
    // With the option off, the stored delay is 0 and the summary shows n/a for both groups.
    EXPECT_EQ(static_cast<_timetrig *>(made->Parms)->DelayPeriod, 0.0f);
    EXPECT_STREQ(made->SpecText, "L1 [Delay=n/a] [Sustain=n/a]");
}

// Each bad period is told (caption of id 1, information icon) and keeps the dialog open;
// the good one then closes it.
TEST_F(TimeTrigDlg, Periods) {
    // bad spoils the entry, told is the expected fragment, and mend corrects the entry; cases with
    // no told are accepted on the first OK.
    struct Case {
        const char *name, *input;
        std::function<void(TimeTrigDlg &, CDialog &)> bad;
        const char *told; // nullptr: accepted at once
        std::function<void(TimeTrigDlg &, CDialog &)> mend;
    } cases[] = {
        {"delay on with 0", "L1", [](TimeTrigDlg &t, CDialog &d) { t.drv.click(d, kUseDelay); },
         "The Delay Period must be a positive value!",
         [](TimeTrigDlg &t, CDialog &d) { t.typeIn(d, kDelayPeriod, "1"); }},
        {"0.004 s at 100 Hz", "L100",
         [](TimeTrigDlg &t, CDialog &d) {
             t.drv.click(d, kUseDelay);
             t.typeIn(d, kDelayPeriod, "0.004");
         },
         "The Delay Period of 0.004 secs rounds off to 0.0 secs (based on the sample rate of 100 Hz)!",
         [](TimeTrigDlg &t, CDialog &d) { t.typeIn(d, kDelayPeriod, "0.01"); }},
        {"0 Hz checks signs only", "L0",
         [](TimeTrigDlg &t, CDialog &d) {
             t.drv.click(d, kUseSustain);
             t.typeIn(d, kSustainPeriod, "0.0001");
         },
         nullptr, nullptr},
        {"2^32 samples", "L1",
         [](TimeTrigDlg &t, CDialog &d) {
             t.drv.click(d, kUseSustain);
             t.typeIn(d, kSustainPeriod, "4294967.296");
         },
         "The Sustain Period of 4.29497e+06 secs exceeds the limit of 4.29497e+06 secs (based on the sample rate of "
         "1000 Hz)!",
         [](TimeTrigDlg &t, CDialog &d) { t.typeIn(d, kSustainPeriod, "4000000"); }},
        // The edit of an option that is off takes no typing; its text is set as a program would.
        // An empty period is no number: refused as a field is, before the period's checks.
        {"empty delay, option off", "L1", [](TimeTrigDlg &, CDialog &d) { d.SetDlgItemText(kDelayPeriod, ""); },
         "Please enter a number.",
         [](TimeTrigDlg &, CDialog &d) { d.SetDlgItemText(kDelayPeriod, "0"); }},
        {"empty sustain, option on", "L1",
         [](TimeTrigDlg &t, CDialog &d) {
             t.drv.click(d, kUseSustain);
             t.typeIn(d, kSustainPeriod, "");
         },
         "Please enter a number.",
         [](TimeTrigDlg &t, CDialog &d) { t.typeIn(d, kSustainPeriod, "1"); }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        drv.boxes.clear();
        bool open = false;
        drv.onDialog(515, [&](CDialog &d) {
            pickId(d, IDC_SOFT_INPUT, k.input);
            typeIn(d, IDC_SOFT_ID, "Timed");
            k.bad(*this, d);
            // An answer is queued only when a box is expected.
            if (k.told != nullptr)
                drv.answerBox(IDOK);
            drv.click(d, IDOK);
            // An accepted entry closes the dialog at the first OK, so nothing is left to mend.
            if (k.told == nullptr)
                return;
            open = d.InModalLoop();
            k.mend(*this, d);
            drv.click(d, IDOK);
        });
        _gensoft *made = nullptr;
        ASSERT_EQ(addNew("TIMETRIG", &made), 1);
        if (k.told != nullptr) {
            EXPECT_TRUE(open);
            ASSERT_EQ(drv.boxes.size(), 1u);
            EXPECT_NE(drv.boxes[0].text.find(k.told), std::string::npos) << drv.boxes[0].text;
            if (!FrameworkRefusal(drv.boxes[0].text)) {
                // The caption is matched anywhere in the text here, not only at its end as
                // captioned() does.
                EXPECT_NE(drv.boxes[0].caption.find("QEM Message"), std::string::npos) << drv.boxes[0].caption;
                EXPECT_EQ(drv.boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONINFORMATION));
            }
        } else {
            // Accepted at once means no box was shown.
            EXPECT_TRUE(drv.boxes.empty()) << drv.boxes[0].text;
        }
        remove(made);
    }
}

} // namespace
