// The fatigue damage channel's dialog: the model dialogs on a copy of the coefficients,
// the units' full scale, the trigger option, the window's rate and the type's checks.
#include <gtest/gtest.h>

#include <functional>

#include "sftui_fixture.h"

namespace fatdamagedlg_test {

using sftuitest::SoftDlgTest;

// Control IDs of the trigger combo, the rate display, the sum-when-true check box, hysteresis, the
// model combo, the model dialogs' coefficient edits, scale factor, output units, and the button
// that opens the current model's dialog.
enum : int {
    kTrig = 21014,
    kRate = 21026,
    kSumTrue = 21510,
    kHyst = 21581,
    kModel = 21600,
    kE = 21611,
    kCoeff = 21612,
    kDuct = 21613,
    kExpB = 21614,
    kExpC = 21615,
    kLimit = 21616,
    kScale = 21617,
    kUnits = 21618,
    kEditModel = 21619,
};

// Fixture for the FATDAMAGE dialog and the model dialogs it opens from inside its own modal loop.
class FatDamageDlg : public SoftDlgTest {
protected:
    // The load-life model's coefficients through its dialog, then the other fields.
    void fill(CDialog &d) {
        pickText(d, IDC_SOFT_INPUT, "F1  [Flt32] 1000");
        typeIn(d, IDC_SOFT_ID, "Damage");
        typeIn(d, IDC_SOFT_DESC, "Axle");
        // Registered before the click that opens dialog 530, so the driver runs this script once
        // that nested dialog comes up. It enters coefficient 2000, exponent -0.1 and limit 5.
        drv.onDialog(530, [&](CDialog &m) {
            typeIn(m, kCoeff, "2000");
            typeIn(m, kExpB, "-0.1");
            typeIn(m, kLimit, "5");
            drv.click(m, IDOK);
        });
        // Opens the dialog of the model chosen when the main dialog opened; that is 530 for a new
        // item.
        drv.click(d, kEditModel);
        typeIn(d, kHyst, "0.5");
        typeIn(d, kScale, "2");
        typeIn(d, IDC_SOFT_PARM, "100");
    }
};

// Besides comparing the loaded and made items, the test checks the trigger combo's state and
// contents, the full scale set by the units, and the rate.
TEST_F(FatDamageDlg, AcceptedItemIsTheLoadedItem) {
    _gensoft *loaded = load(
        "Prefix=FATDAMAGE\nNumIDs=1\nID_1=Damage\nDescription_1=Axle\nType_1=Fatigue Damage\nUnits_1=percent life\n"
        "FS_Min_1=0\nFS_Max_1=100\nInputChs=1\nInputCh_1=F1\nFatigueModel=Basic Stress-Life\nHyst=0.5\n"
        "FatigueStrengthCoeff=900\nFatigueStrengthExp=-0.2\nEnduranceLimit=3\nScaleFactor=2\n"
        "OutputUnits=percent life\nSumOnTrigTrue=TRUE\nTrigChan=L1\nFactor=100\n");
    ASSERT_NE(loaded, nullptr);
    settleRates();
    const std::string section = save(loaded), block = softmode(loaded, 1), spec = loaded->SpecText;
    remove(loaded);
    std::string fsMin, fsMax, rate;
    std::vector<std::string> triggers;
    bool trigEnabled = true;
    drv.onDialog(527, [&](CDialog &d) {
        // Read before anything is checked: the trigger combo starts disabled.
        trigEnabled = drv.enabled(d.GetDlgItem(kTrig)->m_hWnd);
        triggers = rows(d, kTrig);
        // The coefficients fill gives through dialog 530 are replaced when the model is switched
        // below: dialog 529 then takes 900, -0.2 and 3, the section's values.
        fill(d);
        // Choosing the model opens its dialog at once.
        drv.onDialog(529, [&](CDialog &m) {
            typeIn(m, kCoeff, "900");
            typeIn(m, kExpB, "-0.2");
            typeIn(m, kLimit, "3");
            drv.click(m, IDOK);
        });
        pickText(d, kModel, "Basic Stress-Life");
        // "percent life" sets the full scale to 0 and 100, checked below.
        pickText(d, kUnits, "percent life");
        fsMin = text(d, IDC_SOFT_FSMIN);
        fsMax = text(d, IDC_SOFT_FSMAX);
        // Checking the option enables the trigger combo, so L1 can be picked.
        drv.click(d, kSumTrue);
        pickText(d, kTrig, "L1");
        // 1000 Hz divided by the window of 100 gives 10 Hz.
        rate = text(d, kRate);
        drv.click(d, IDOK);
    });
    _gensoft *made = nullptr;
    ASSERT_EQ(addNew("FATDAMAGE", &made), 1);
    // The streamed text reads boxes[0] only when the expectation fails, that is, when the vector
    // is not empty.
    EXPECT_TRUE(drv.boxes.empty()) << drv.boxes[0].text;
    EXPECT_FALSE(trigEnabled);
    // The node's logical channels by their IDs alone.
    EXPECT_EQ(triggers, (std::vector<std::string>{"L1", "L100"}));
    EXPECT_EQ(fsMin, "0");
    EXPECT_EQ(fsMax, "100");
    EXPECT_EQ(rate, "10 Hz");
    EXPECT_EQ(made->SpecText, spec);
    // The SpecText layout: input, then model and hysteresis, then the trigger condition.
    EXPECT_EQ(spec, "F1 [Model=Basic Stress-Life : Hyst=0.5] [Sum when L1 True]");
    EXPECT_EQ(save(made), section);
    EXPECT_EQ(softmode(made, 1), block);
    EXPECT_EQ(verify(made, nullptr), 1) << logText();
}

// Each output unit sets its own full scale, with the minimum at 0 even if another minimum was
// typed first.
TEST_F(FatDamageDlg, UnitsSetTheirFullScale) {
    struct Case {
        const char *units, *max;
    };
    for (const Case &k : {Case{"percent life", "100"}, Case{"microdamage", "1e+06"}, Case{"damage", "1"}}) {
        SCOPED_TRACE(k.units);
        std::string fsMin, fsMax;
        drv.onDialog(527, [&](CDialog &d) {
            // -5 is typed first to show that picking the units overwrites it.
            typeIn(d, IDC_SOFT_FSMIN, "-5");
            pickText(d, kUnits, k.units);
            fsMin = text(d, IDC_SOFT_FSMIN);
            fsMax = text(d, IDC_SOFT_FSMAX);
            // Filled after the readings so the item can be accepted. fill does not touch the
            // units, so the picked units survive into the item.
            fill(d);
            drv.click(d, IDOK);
        });
        _gensoft *made = nullptr;
        ASSERT_EQ(addNew("FATDAMAGE", &made), 1);
        EXPECT_EQ(fsMin, "0");
        EXPECT_EQ(fsMax, k.max);
        EXPECT_STREQ(made->Units, k.units);
        remove(made);
    }
}

// Each model dialog edits a copy of the coefficients: Cancel keeps the stored ones, and OK writes
// the accepted ones back into the item's parameters.
TEST_F(FatDamageDlg, ModelDialogsWorkOnACopy) {
    _gensoft *s = create("FATDAMAGE");
    // Points into s's parameters, so after config returns it shows what the dialogs wrote.
    auto *p = static_cast<_fatdamage *>(s->Parms);
    // Seeded so the test can see which value the strain-life dialog shows first.
    p->StrainLife[0] = 7;
    std::string shownE;
    bool openAfterBad = false;
    drv.onDialog(527, [&](CDialog &d) {
        // Cancel keeps the old coefficients while the new model stays chosen.
        drv.onDialog(528, [&](CDialog &m) {
            shownE = text(m, kE);
            typeIn(m, kE, "99");
            drv.click(m, IDCANCEL);
        });
        // Picking the strain-life model opens dialog 528 at once, run by the cancelling script
        // above.
        pickText(d, kModel, "Basic Strain-Life");
        // An unreadable value keeps the model dialog open; a good one closes it.
        drv.onDialog(528, [&](CDialog &m) {
            typeIn(m, kE, "200000");
            typeIn(m, kExpC, "nan");
            drv.answerBox(IDOK);
            drv.click(m, IDOK);
            openAfterBad = m.InModalLoop();
            typeIn(m, kExpC, "-0.6");
            drv.click(m, IDOK);
        });
        // The button opens 528 a second time, now run by the second script: "nan" is refused with
        // one box, then -0.6 is accepted.
        drv.click(d, kEditModel);
        drv.click(d, IDCANCEL);
    });
    // The main dialog was cancelled, so config returns 0. Yet the checks below find the chosen
    // model and the coefficients from the model dialog's OK in s's parameters.
    EXPECT_EQ(config("FATDAMAGE")(s, &mainWnd), 0);
    // The first strain-life dialog showed the seeded E of 7.
    EXPECT_EQ(shownE, "7");
    EXPECT_EQ(p->FatigueModel, 2);
    EXPECT_TRUE(openAfterBad);
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_EQ(drv.boxes[0].text, "Please enter a number.");
    // E typed into kE lands in StrainLife[0], and the kExpC value lands in StrainLife[4].
    EXPECT_EQ(p->StrainLife[0], 200000.0f);
    EXPECT_EQ(p->StrainLife[4], -0.6f);
    destroy(s);
}

// Field by field, a bad value raises one box and keeps the dialog open; then the good value closes
// it. A last case leaves the coefficients for the type's own check.
TEST_F(FatDamageDlg, BadEntriesKeepTheDialogOpen) {
    struct Case {
        const char *what;
        int field;
        const char *bad, *good;
        std::string message;
    };
    const Case cases[] = {
        {"scale factor empty", kScale, "", "2", "Please enter a number."},
        {"scale factor NaN", kScale, "nan", "2", "Please enter a number."},
        {"hysteresis empty", kHyst, "", "0.5", "Please enter a number."},
        {"hysteresis negative", kHyst, "-1", "0.5", "Hysteresis level must be 0 or greater!"},
        {"window empty", IDC_SOFT_PARM, "", "100", "Please enter an integer."},
        {"window 1", IDC_SOFT_PARM, "1", "100", "The Down Sample Factor must be a positive integer greater than 1!"},
        {"full scale max empty", IDC_SOFT_FSMAX, "", "1", "Please enter a number."},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        drv.boxes.clear();
        bool open = false;
        drv.onDialog(527, [&](CDialog &d) {
            fill(d);
            typeIn(d, k.field, k.bad);
            // The reply is queued before the OK that raises the box.
            drv.answerBox(IDOK);
            drv.click(d, IDOK);
            open = d.InModalLoop();
            typeIn(d, k.field, k.good);
            drv.click(d, IDOK);
        });
        _gensoft *made = nullptr;
        EXPECT_EQ(addNew("FATDAMAGE", &made), 1);
        EXPECT_TRUE(open);
        ASSERT_EQ(drv.boxes.size(), 1u);
        // Matched with find, because the box text may carry more than the message itself.
        EXPECT_NE(drv.boxes[0].text.find(k.message), std::string::npos) << drv.boxes[0].text;
        if (made != nullptr)
            remove(made);
    }
    // Coefficients left at 0 are the type's to refuse.
    drv.boxes.clear();
    // Only the input and the ID are given; fill is skipped, so the model dialog never runs and
    // every coefficient stays 0.
    drv.onDialog(527, [&](CDialog &d) {
        pickText(d, IDC_SOFT_INPUT, "F1  [Flt32] 1000");
        typeIn(d, IDC_SOFT_ID, "Damage");
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
        // The refused OK leaves the dialog open, and Cancel ends it, so addNew returns 0.
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(addNew("FATDAMAGE"), 0);
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_NE(drv.boxes[0].text.find("Coefficient <P'> must be greater than 0.0!"), std::string::npos)
        << drv.boxes[0].text;
}

// The sum-when-true option without a trigger is accepted with a warning. Unchecking it on an edit
// clears the trigger, and a trigger at another rate is accepted with a sample rate of 0.
TEST_F(FatDamageDlg, TriggerOption) {
    // Checked without a trigger: a warning, and the channel is kept.
    drv.onDialog(527, [&](CDialog &d) {
        fill(d);
        // Checked, but no trigger is picked, which leads to the warning below; OK still accepts
        // the item.
        drv.click(d, kSumTrue);
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
    });
    _gensoft *made = nullptr;
    ASSERT_EQ(addNew("FATDAMAGE", &made), 1);
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_NE(drv.boxes[0].text.find("Computed channel <Damage> : Trigger channel <> is not defined!"),
              std::string::npos)
        << drv.boxes[0].text;
    EXPECT_NE(drv.boxes[0].caption.find("QEM Warning"), std::string::npos) << drv.boxes[0].caption;
    // The check before a test still refuses it.
    EXPECT_EQ(verify(made, nullptr), 0);
    // Unchecked on an edit: the trigger goes.
    auto *p = static_cast<_fatdamage *>(made->Parms);
    // Set in the stored parameters, so the edit dialog opens with the option checked and L1 shown.
    p->SumOnTrigTrue = 1;
    snprintf(p->TrigChan, sizeof p->TrigChan, "L1");
    drv.boxes.clear();
    std::string shown;
    drv.onDialog(527, [&](CDialog &d) {
        shown = text(d, kTrig);
        // Unchecking empties and disables the trigger combo.
        drv.click(d, kSumTrue);
        EXPECT_EQ(text(d, kTrig), "");
        EXPECT_FALSE(drv.enabled(d.GetDlgItem(kTrig)->m_hWnd));
        drv.click(d, IDOK);
    });
    _gensoft *kept = nullptr;
    // On OK, edit returns 1 and gives back the accepted item in kept. The parameters are then read
    // from kept.
    ASSERT_EQ(edit(made, &kept), 1);
    EXPECT_EQ(shown, "L1");
    EXPECT_TRUE(drv.boxes.empty());
    p = static_cast<_fatdamage *>(kept->Parms);
    EXPECT_EQ(p->SumOnTrigTrue, 0);
    EXPECT_STREQ(p->TrigChan, "");
    // A trigger at another rate: message 4, accepted with no rate.
    drv.onDialog(527, [&](CDialog &d) {
        drv.click(d, kSumTrue);
        pickText(d, kTrig, "L100");
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
    });
    _gensoft *again = nullptr;
    // Accepted despite the rate warning, and the resulting SampleRate is 0.
    ASSERT_EQ(edit(kept, &again), 1);
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_EQ(drv.boxes[0].text,
              "Computed channel <Damage> : Trigger channel rate is inconsistent with input channel sample rate(s).");
    EXPECT_EQ(drv.boxes[0].caption, "QEM Warning");
    EXPECT_EQ(again->SampleRate, 0.0f);
}

// Changing the node empties the input and trigger choices in both the dialog and the item, even
// though the dialog is then cancelled.
TEST_F(FatDamageDlg, NodeChangeEmptiesTheTriggerAndTheInput) {
    _gensoft *s = create("FATDAMAGE");
    auto *p = static_cast<_fatdamage *>(s->Parms);
    // A stored trigger and input on the first node, which the node change must clear.
    p->SumOnTrigTrue = 1;
    snprintf(p->TrigChan, sizeof p->TrigChan, "L1");
    setIds(&s->NumInputChs, &s->InputChIDs, {"F1"});
    std::vector<std::string> inputs, triggers;
    drv.onDialog(527, [&](CDialog &d) {
        // Picks the second row of the node combo by its index.
        drv.pick(d.GetDlgItem(IDC_SOFT_NODE)->m_hWnd, 1);
        inputs = rows(d, IDC_SOFT_INPUT);
        triggers = rows(d, kTrig);
        EXPECT_EQ(text(d, IDC_SOFT_INPUT), "");
        EXPECT_EQ(text(d, kTrig), "");
        drv.click(d, IDCANCEL);
    });
    // Cancelled, yet the checks below find the trigger and the input list already emptied in s.
    EXPECT_EQ(config("FATDAMAGE")(s, &mainWnd), 0);
    // The other node offers only FB and FB2, and has no logical channel to list as a trigger.
    EXPECT_EQ(inputs, (std::vector<std::string>{"FB  [Flt32] 1000", "FB2  [Flt32] 1000"}));
    EXPECT_TRUE(triggers.empty());
    EXPECT_STREQ(p->TrigChan, "");
    EXPECT_EQ(s->NumInputChs, 0);
    destroy(s);
}

}  // namespace fatdamagedlg_test
