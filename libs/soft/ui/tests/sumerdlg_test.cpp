// The sample integrator's dialog: the inputs it offers, the option controls that tie the
// trigger, reset mode and exceed value together, and the checks of OK in their order.
#include <gtest/gtest.h>

#include <functional>

#include "sftui_fixture.h"

namespace {

using sftuitest::FrameworkRefusal;
using sftuitest::SoftDlgTest;

// Control ids of dialog 509. kSumTrue, kReset, kExceed and kDouble are clicked as check boxes,
// kTrig and kMode are picked by their text, and kExceedValue and kInitial are typed into.
enum : int {
    kReset = 21012,
    kTrig = 21014,
    kMode = 21013,
    kExceedValue = 21035,
    kSumTrue = 21510,
    kInitial = 21511,
    kExceed = 21512,
    kDouble = 21030,
};

// Captions that captioned() matches at the end of a box's caption. kCaption is expected on the
// information boxes that the OK checks show, and kWarning on the trigger channel warnings.
const char *const kCaption = "QEM Message";
const char *const kWarning = "QEM Warning";

// The caption's text, past the key mark the tests' message table puts before it.
bool captioned(const AfxDriver::Box &box, const std::string &caption) {
    // Compares the last caption.size() characters of the box's caption. For example, a
    // 13-character caption ending in the 11-character "QEM Message" is compared from offset 2. The
    // size test comes first because a shorter caption would make the unsigned offset wrap, and
    // compare would then throw instead of returning false.
    return box.caption.size() >= caption.size() &&
           box.caption.compare(box.caption.size() - caption.size(), caption.size(), caption) == 0;
}

// The using-declarations make the base's driver and helpers public, so the lambdas in the case
// tables can call them through the fixture reference they receive.
class SumerDlg : public SoftDlgTest {
public:
    using SoftDlgTest::drv;
    using SoftDlgTest::pickId;
    using SoftDlgTest::pickText;
    using SoftDlgTest::typeIn;
    // Asks the driver whether the window of control id is enabled. The id must exist in d, or
    // GetDlgItem gives nothing to read.
    bool enabled(CDialog &d, int id) { return drv.enabled(d.GetDlgItem(id)->m_hWnd); }

    // A good entry on the input.
    void fill(CDialog &d, const char *input) {
        // A null input leaves the input list unpicked, which is how the "no input" case reaches
        // "Input channel is not selected."
        if (input != nullptr)
            pickId(d, IDC_SOFT_INPUT, input);
        // These values equal the common section's ID_1, Description_1, Type_1, Units_1, FS_Min_1
        // and FS_Max_1 keys, so the item made through the dialog can save the same section as the
        // loaded one.
        typeIn(d, IDC_SOFT_ID, "Sum");
        typeIn(d, IDC_SOFT_DESC, "Total");
        typeIn(d, IDC_SOFT_TYPE, "Force");
        typeIn(d, IDC_SOFT_UNITS, "Ns");
        typeIn(d, IDC_SOFT_FSMIN, "0");
        typeIn(d, IDC_SOFT_FSMAX, "100");
    }
};

// Each case loads an item from section text and keeps its saved section, mode block and spec text,
// then removes it. It then makes a new item through the dialog with the same entries and expects
// all three to match.
TEST_F(SumerDlg, AcceptedItemIsTheLoadedItem) {
    struct Case {
        // name labels the trace, lines are appended to the common section, fill enters the same
        // settings in the dialog, and spec is the expected summary.
        const char *name, *lines;
        std::function<void(SumerDlg &, CDialog &)> fill;
        const char *spec;
    } cases[] = {
        {"gated sum with a true-false edge reset",
         "InputChs=1\nInputCh_1=F1\nInitialValue=2\nScaleFactor=0.001\nResetEnable=TRUE\nSumOnTrigTrue=TRUE\n"
         "TrigChan=L1\nTrigCond=After True-False Edge\nDoDoubleSum=TRUE\n",
         [](SumerDlg &t, CDialog &d) {
             // Both trigger options are checked here, so the mode must be After True-False Edge.
             // kDouble is not clicked, which matches DoDoubleSum=TRUE; the second case clicks it
             // to get FALSE.
             t.fill(d, "F1");
             t.typeIn(d, kInitial, "2");
             t.typeIn(d, IDC_SOFT_PARM, "0.001");
             t.drv.click(d, kSumTrue);
             t.drv.click(d, kReset);
             t.pickText(d, kTrig, "L1");
             t.pickText(d, kMode, "After True-False Edge");
         },
         "F1 ScaleFactor=0.001 [DoDoubleSum] [Sum when L1 True] [Reset on L1]"},
        {"unsigned count reset at a limit",
         "InputChs=1\nInputCh_1=U32\nResetOnSumExceed=TRUE\nSumExceedValue=5000\nDoDoubleSum=FALSE\n",
         [](SumerDlg &t, CDialog &d) {
             t.fill(d, "U32");
             // Neither trigger option is checked, since the OK check refuses the exceed reset
             // alongside either one (see the "an option with the exceed reset" case).
             t.drv.click(d, kExceed);
             t.typeIn(d, kExceedValue, "5000");
             // One click turns the double-sum box off, matching DoDoubleSum=FALSE in the lines.
             t.drv.click(d, kDouble);
         },
         "U32 [Reset on Sum Exceeds <5000>]"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        _gensoft *loaded = load(std::string("Prefix=SUMER\nNumIDs=1\nID_1=Sum\nDescription_1=Total\nType_1=Force\n"
                                            "Units_1=Ns\nFS_Min_1=0\nFS_Max_1=100\n") +
                                k.lines);
        ASSERT_NE(loaded, nullptr);
        settleRates();
        // The check before a test gives the output its input's data type.
        ASSERT_EQ(verify(loaded, nullptr), 1) << logText();
        // These are read before the loaded item is removed, so the dialog-made item can be
        // compared with them afterwards.
        const std::string section = save(loaded), block = softmode(loaded, 1), spec = loaded->SpecText;
        remove(loaded);
        // Boxes left over from the load and the check are dropped, so the emptiness test below
        // sees only boxes raised by the dialog.
        drv.boxes.clear();
        std::vector<std::string> inputs;
        drv.onDialog(509, [&](CDialog &d) {
            // The input rows are read before fill picks one, so they show what the dialog offers
            // on opening.
            inputs = rows(d, IDC_SOFT_INPUT);
            k.fill(*this, d);
            drv.click(d, IDOK);
        });
        _gensoft *made = nullptr;
        // addNew opens dialog 509, which runs the handler above, and returns 1 with made set once
        // OK is accepted.
        ASSERT_EQ(addNew("SUMER", &made), 1);
        // An empty list means OK passed every check on the first click.
        EXPECT_TRUE(drv.boxes.empty()) << drv.boxes[0].text;
        // Non-logical channels of the node kept as float, 32-bit unsigned or signed.
        EXPECT_EQ(inputs, (std::vector<std::string>{"F1  [Flt32] 1000", "F2  [Flt32] 1000", "F200  [Flt32] 200",
                                                    "F100  [Flt32] 100", "I32  [Int32] 1000", "U32  [Uns32] 1000",
                                                    "VF  [Flt32] 1000"}));
        EXPECT_EQ(made->SpecText, spec);
        // The loaded spec is also held to the literal, so the round trip cannot pass on two
        // equally wrong texts.
        EXPECT_EQ(spec, k.spec);
        EXPECT_EQ(save(made), section);
        EXPECT_EQ(softmode(made, 1), block);
        // The dialog-made item must pass the check before a test as well.
        EXPECT_EQ(verify(made, nullptr), 1) << logText();
        remove(made);
    }
}

// Records which controls each option enables and what the trigger and exceed fields hold after
// their options are turned off. It then closes with a valid entry so the stored trigger channel
// can be read.
TEST_F(SumerDlg, OptionsEnableTheirControls) {
    struct State {
        bool trig, mode;
    };
    std::vector<State> seen;
    std::string exceedAfterClick, trigAfterUncheck;
    // This starts true, so the later EXPECT_FALSE passes only if the handler ran and found the
    // edit disabled.
    bool exceedOn = true;
    drv.onDialog(509, [&](CDialog &d) {
        auto look = [&] { seen.push_back({enabled(d, kTrig), enabled(d, kMode)}); };
        // The exceed value edit is read before kExceed has ever been clicked.
        exceedOn = enabled(d, kExceedValue);
        look();                  // nothing checked
        drv.click(d, kReset);    // reset alone
        look();
        // Reset is turned off again so that kSumTrue is the only option on; seen[2] expects the
        // trigger enabled and the mode disabled.
        drv.click(d, kReset);
        drv.click(d, kSumTrue);  // integrate while true alone
        look();
        pickText(d, kTrig, "L1");
        drv.click(d, kSumTrue);  // both off again: the choice goes
        trigAfterUncheck = text(d, kTrig);
        drv.click(d, kExceed);
        typeIn(d, kExceedValue, "12");
        drv.click(d, kExceed);   // off: emptied
        drv.click(d, kExceed);   // on again: empty still
        // Typing "12", turning the option off and then on again leaves "" here, so the typed text
        // does not come back.
        exceedAfterClick = text(d, kExceedValue);
        fill(d, "F1");
        // This fourth click leaves kExceed off at OK. With it on, the emptied value would be
        // refused as not defined.
        drv.click(d, kExceed);
        drv.click(d, IDOK);
    });
    _gensoft *made = nullptr;
    ASSERT_EQ(addNew("SUMER", &made), 1);
    EXPECT_FALSE(exceedOn);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_FALSE(seen[0].trig);
    EXPECT_FALSE(seen[0].mode);
    EXPECT_TRUE(seen[1].trig);
    EXPECT_TRUE(seen[1].mode);
    EXPECT_TRUE(seen[2].trig);
    EXPECT_FALSE(seen[2].mode);
    EXPECT_EQ(trigAfterUncheck, "");
    EXPECT_EQ(exceedAfterClick, "");
    // No option was on at OK, so the stored trigger channel is empty.
    EXPECT_STREQ(static_cast<_sumer *>(made->Parms)->TrigChan, "");
}

// Each bad entry shows its texts (caption of id 1, information icon) and keeps the
// dialog open; the corrected entry then closes it.
TEST_F(SumerDlg, BadEntriesKeepTheDialogOpen) {
    // input is what fill picks (nullptr picks none), bad spoils the entry, mend corrects it, and
    // texts are the expected fragments of the boxes in the order they appear.
    struct Case {
        const char *name;
        const char *input;
        std::function<void(SumerDlg &, CDialog &)> bad, mend;
        std::vector<std::string> texts;
    } cases[] = {
        {"both options with When True", "F1",
         [](SumerDlg &t, CDialog &d) {
             // With both options checked, "When True" is refused; the mend switches to the edge
             // mode.
             t.drv.click(d, kSumTrue);
             t.drv.click(d, kReset);
             t.pickText(d, kTrig, "L1");
             t.pickText(d, kMode, "When True");
         },
         [](SumerDlg &t, CDialog &d) { t.pickText(d, kMode, "After True-False Edge"); },
         {"The Integrator Reset Mode is limited to the <After True-False Edge> option"}},
        {"an option with the exceed reset", "F1",
         [](SumerDlg &t, CDialog &d) {
             t.drv.click(d, kReset);
             t.pickText(d, kTrig, "L1");
             t.drv.click(d, kExceed);
             t.typeIn(d, kExceedValue, "10");
         },
         [](SumerDlg &t, CDialog &d) { t.drv.click(d, kExceed); },
         {"The Integrator <Reset on Sum Exceeds> option is available only when both"}},
        {"Int32 fractional", "I32",
         [](SumerDlg &t, CDialog &d) {
             // An Int32 input needs a whole exceed value, so "1.5" is refused and "2" is accepted.
             t.drv.click(d, kExceed);
             t.typeIn(d, kExceedValue, "1.5");
         },
         [](SumerDlg &t, CDialog &d) { t.typeIn(d, kExceedValue, "2"); },
         {"should not be fractional for the 32 Bit Integer"}},
        {"Int32 zero", "I32",
         [](SumerDlg &t, CDialog &d) {
             t.drv.click(d, kExceed);
             t.typeIn(d, kExceedValue, "0");
         },
         [](SumerDlg &t, CDialog &d) { t.typeIn(d, kExceedValue, "1"); },
         {"The <Reset on Sum Exceeds> value must be a positive value!"}},
        {"Uns32 zero", "U32",
         [](SumerDlg &t, CDialog &d) {
             t.drv.click(d, kExceed);
             t.typeIn(d, kExceedValue, "0");
         },
         [](SumerDlg &t, CDialog &d) { t.typeIn(d, kExceedValue, "4294967295"); },
         {"The <Reset on Sum Exceeds> value must be a positive value!"}},
        {"Uns32 past 32 bits", "U32",
         [](SumerDlg &t, CDialog &d) {
             t.drv.click(d, kExceed);
             t.typeIn(d, kExceedValue, "4294967296");
         },
         [](SumerDlg &t, CDialog &d) { t.typeIn(d, kExceedValue, "7"); },
         {"The <Reset on Sum Exceeds> value is not defined!"}},
        {"float negative", "F1",
         [](SumerDlg &t, CDialog &d) {
             t.drv.click(d, kExceed);
             t.typeIn(d, kExceedValue, "-1");
         },
         [](SumerDlg &t, CDialog &d) { t.typeIn(d, kExceedValue, "0.5"); },
         {"The <Reset on Sum Exceeds> value must be a positive value!"}},
        {"trailing letters", "F1",
         [](SumerDlg &t, CDialog &d) {
             t.drv.click(d, kExceed);
             // The whole text must parse, so trailing letters make the value not defined, just as
             // an empty one does.
             t.typeIn(d, kExceedValue, "10abc");
         },
         [](SumerDlg &t, CDialog &d) { t.typeIn(d, kExceedValue, "10"); },
         {"The <Reset on Sum Exceeds> value is not defined!"}},
        {"empty exceed value", "F1", [](SumerDlg &t, CDialog &d) { t.drv.click(d, kExceed); },
         [](SumerDlg &t, CDialog &d) { t.typeIn(d, kExceedValue, "10"); },
         {"The <Reset on Sum Exceeds> value is not defined!"}},
        {"empty initial value", "F1", [](SumerDlg &t, CDialog &d) { t.typeIn(d, kInitial, ""); },
         [](SumerDlg &t, CDialog &d) { t.typeIn(d, kInitial, "0"); }, {"Please enter a number."}},
        {"nan initial value", "F1", [](SumerDlg &t, CDialog &d) { t.typeIn(d, kInitial, "nan"); },
         [](SumerDlg &t, CDialog &d) { t.typeIn(d, kInitial, "0"); }, {"Please enter a number."}},
        {"empty scale factor", "F1", [](SumerDlg &t, CDialog &d) { t.typeIn(d, IDC_SOFT_PARM, ""); },
         [](SumerDlg &t, CDialog &d) { t.typeIn(d, IDC_SOFT_PARM, "1"); }, {"Please enter a number."}},
        {"no input", nullptr, [](SumerDlg &, CDialog &) {},
         [](SumerDlg &t, CDialog &d) { t.pickId(d, IDC_SOFT_INPUT, "F1"); }, {"Input channel is not selected."}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        drv.boxes.clear();
        bool openAfterBad = false;
        size_t shown = 0;
        drv.onDialog(509, [&](CDialog &d) {
            fill(d, k.input);
            k.bad(*this, d);
            // One OK answer is queued for each expected box before OK is clicked, so each box is
            // answered as it appears.
            for (size_t i = 0; i < k.texts.size(); ++i)
                drv.answerBox(IDOK);
            drv.click(d, IDOK);
            // Still in the modal loop after the first OK means the refusal kept the dialog open.
            openAfterBad = d.InModalLoop();
            // The count is taken before the mend, so the check below can require that the mended
            // OK added no box.
            shown = drv.boxes.size();
            k.mend(*this, d);
            drv.click(d, IDOK);
        });
        _gensoft *made = nullptr;
        ASSERT_EQ(addNew("SUMER", &made), 1);
        EXPECT_TRUE(openAfterBad);
        ASSERT_EQ(shown, k.texts.size());
        ASSERT_EQ(drv.boxes.size(), shown) << drv.boxes.back().text;
        for (size_t i = 0; i < k.texts.size(); ++i) {
            EXPECT_NE(drv.boxes[i].text.find(k.texts[i]), std::string::npos) << drv.boxes[i].text;
            // Boxes whose text FrameworkRefusal recognizes skip the caption and icon checks; all
            // other boxes must carry kCaption and the information icon.
            if (FrameworkRefusal(drv.boxes[i].text))
                continue;
            EXPECT_TRUE(captioned(drv.boxes[i], kCaption)) << drv.boxes[i].caption;
            EXPECT_EQ(drv.boxes[i].type & MB_ICONMASK, static_cast<UINT>(MB_ICONINFORMATION));
        }
        remove(made);
    }
}

// The trigger rule and the node check run both: an empty trigger channel and an input
// on another node are both told (after the warning about the trigger channel that names
// no channel).
TEST_F(SumerDlg, TriggerRuleAndNodeCheckBothTold) {
    _gensoft *s = create("SUMER");
    // The item's only input is FB, which the third box must name.
    setIds(&s->NumInputChs, &s->InputChIDs, {"FB"});
    drv.onDialog(509, [&](CDialog &d) {
        typeIn(d, IDC_SOFT_ID, "Sum");
        // Reset is checked with no trigger chosen, which leaves the trigger channel empty and
        // raises both trigger boxes.
        drv.click(d, kReset);
        // Three answers are queued for the warning, the empty-field refusal and the box naming FB.
        for (int i = 0; i < 3; ++i)
            drv.answerBox(IDOK);
        drv.click(d, IDOK);
        // OK was refused, so the dialog is still open and Cancel closes it; config then returns 0.
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(config("SUMER")(s, &mainWnd), 0);
    destroy(s);
    ASSERT_EQ(drv.boxes.size(), 3u);
    EXPECT_NE(drv.boxes[0].text.find("Trigger channel <> is not defined!"), std::string::npos) << drv.boxes[0].text;
    EXPECT_TRUE(captioned(drv.boxes[0], kWarning)) << drv.boxes[0].caption;
    EXPECT_NE(drv.boxes[1].text.find("The Trigger channel field must not be empty"), std::string::npos);
    EXPECT_NE(drv.boxes[2].text.find("FB"), std::string::npos) << drv.boxes[2].text;
}

// A stored trigger channel that is gone is a warning only; the setup's check before a
// test still refuses it.
TEST_F(SumerDlg, MissingTriggerIsAWarning) {
    _gensoft *s = create("SUMER");
    auto *p = static_cast<_sumer *>(s->Parms);
    // SumOnTrigTrue is set with a trigger channel name that is not among the channels, and the
    // dialog still shows it as stored.
    p->SumOnTrigTrue = 1;
    snprintf(p->TrigChan, sizeof p->TrigChan, "Gone");
    std::string shown;
    drv.onDialog(509, [&](CDialog &d) {
        shown = text(d, kTrig);
        fill(d, "F1");
        // One answer is queued for the warning; after it OK goes through, as config returning 1
        // shows.
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
    });
    ASSERT_EQ(config("SUMER")(s, &mainWnd), 1);
    append(s);
    EXPECT_EQ(shown, "Gone");
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_NE(drv.boxes[0].text.find("Integrator computed channel <Sum> : Trigger channel <Gone> is not defined!"),
              std::string::npos)
        << drv.boxes[0].text;
    EXPECT_TRUE(captioned(drv.boxes[0], kWarning)) << drv.boxes[0].caption;
    // The dialog accepted the gone trigger, but verify refuses it with 0.
    EXPECT_EQ(verify(s, nullptr), 0);
}

// A trigger at another rate than the input is told under the warning caption and the
// channel is kept with no rate.
TEST_F(SumerDlg, DifferingTriggerRateIsKept) {
    drv.onDialog(509, [&](CDialog &d) {
        fill(d, "F1");
        drv.click(d, kReset);
        // L100 is listed at 100 while the input F1 is at 1000, so the rates differ.
        pickText(d, kTrig, "L100");
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
    });
    _gensoft *made = nullptr;
    ASSERT_EQ(addNew("SUMER", &made), 1);
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_NE(drv.boxes[0].text.find("Trigger channel rate is inconsistent"), std::string::npos) << drv.boxes[0].text;
    EXPECT_TRUE(captioned(drv.boxes[0], kWarning)) << drv.boxes[0].caption;
    // A rate of zero is how the differing trigger rate is stored; the item is still made.
    EXPECT_EQ(made->SampleRate, 0.0f);
}

} // namespace
