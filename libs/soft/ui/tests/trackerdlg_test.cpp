// The trackers' dialog: the caption by kind, the inputs offered, the output following its
// input (the range's full scale and data type), and the reset group's checks.
#include <gtest/gtest.h>

#include "sftui_fixture.h"

namespace {

using sftuitest::SoftDlgTest;

// Control IDs in dialog 506: kReset is the reset check box and kTrig is the trigger channel list.
enum : int { kReset = 21012, kTrig = 21014 };

class TrackerDlg : public SoftDlgTest {
protected:
    // True when the box caption ends with the given text. The size check keeps the start offset
    // from going below zero, so a caption shorter than the text is simply false.
    static bool captioned(const AfxDriver::Box &box, const std::string &caption) {
        return box.caption.size() >= caption.size() &&
               box.caption.compare(box.caption.size() - caption.size(), caption.size(), caption) == 0;
    }
};

TEST_F(TrackerDlg, AcceptedItemIsTheLoadedItem) {
    // A null reset means the reset box stays unchecked and ResetEnable=FALSE is written. fsMin,
    // fsMax and dataType are what the dialog-made item must carry.
    struct Case {
        const char *prefix, *caption, *input, *reset, *cond, *spec;
        float fsMin, fsMax;
        int32_t dataType;
    } cases[] = {
        {"MINTRACK", "Minimum Track Computed Channel", "F1", nullptr, nullptr, "F1", -10, 10, 32},
        {"MAXTRACK", "Maximum Track Computed Channel", "F1", "L1", "On False-True Edge", "F1 [Reset on L1]", -10, 10,
         32},
        // A signed 16-bit range is never negative.
        {"RNGTRACK", "Range Track Computed Channel", "I16", "L1", "When True", "I16 [Reset on L1]", 0, 20, 272},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.prefix);
        std::string lines = std::string("Prefix=") + k.prefix + "\nNumIDs=1\nID_1=Out\nDescription_1=Peak\n" +
                            "InputChs=1\nInputCh_1=" + k.input + "\n";
        // With a reset, the trigger channel and condition lines follow ResetEnable=TRUE. Without
        // one, only the disabled flag is written.
        lines += k.reset != nullptr ? std::string("ResetEnable=TRUE\nTrigChan=") + k.reset + "\nTrigCond=" + k.cond + "\n"
                                    : "ResetEnable=FALSE\n";
        _gensoft *loaded = load(lines);
        ASSERT_NE(loaded, nullptr);
        // Rates are settled before the saved section, the mode block and the spec text are
        // recorded, so the copies compare against an item with its rates in place.
        settleRates();
        const std::string section = save(loaded), block = softmode(loaded, 1), spec = loaded->SpecText;
        remove(loaded);
        std::string caption;
        // Cleared per case so that the empty check below counts only the boxes of this dialog run.
        drv.boxes.clear();
        drv.onDialog(506, [&](CDialog &d) {
            CString c;
            d.GetWindowText(c);
            caption = c.str();
            pickId(d, IDC_SOFT_INPUT, k.input);
            typeIn(d, IDC_SOFT_ID, "Out");
            typeIn(d, IDC_SOFT_DESC, "Peak");
            if (k.reset != nullptr) {
                // The reset box is clicked before picking, since the trigger and mode lists start
                // disabled (see InputsAndTriggersOffered).
                drv.click(d, kReset);
                pickText(d, kTrig, k.reset);
                pickText(d, IDC_SOFT_MODE, k.cond);
            }
            drv.click(d, IDOK);
        });
        _gensoft *made = nullptr;
        ASSERT_EQ(addNew(k.prefix, &made), 1);
        // gtest streams the message only on failure, so boxes[0] is read only when a box exists.
        EXPECT_TRUE(drv.boxes.empty()) << drv.boxes[0].text;
        EXPECT_EQ(caption, k.caption);
        EXPECT_EQ(spec, k.spec);
        EXPECT_EQ(made->SpecText, spec);
        EXPECT_EQ(made->FSMin, k.fsMin);
        EXPECT_EQ(made->FSMax, k.fsMax);
        EXPECT_EQ(made->ChanDataType, k.dataType);
        // The dialog-made item must round-trip to the same section, mode block and verify result
        // as the one loaded from text.
        EXPECT_EQ(save(made), section);
        EXPECT_EQ(softmode(made, 1), block);
        EXPECT_EQ(verify(made, nullptr), 1) << logText();
        remove(made);
    }
}

TEST_F(TrackerDlg, InputsAndTriggersOffered) {
    std::vector<std::string> inputs, triggers;
    // Both start true, so false can only come from reading the controls as disabled.
    bool trigOn = true, modeOn = true;
    drv.onDialog(506, [&](CDialog &d) {
        inputs = rows(d, IDC_SOFT_INPUT);
        triggers = rows(d, kTrig);
        trigOn = drv.enabled(d.GetDlgItem(kTrig)->m_hWnd);
        modeOn = drv.enabled(d.GetDlgItem(IDC_SOFT_MODE)->m_hWnd);
        drv.click(d, IDCANCEL);
    });
    // A cancelled dialog adds nothing and returns 0.
    EXPECT_EQ(addNew("MINTRACK"), 0);
    // Float and signed 16-bit channels that carry no messages; logical ones only as triggers.
    EXPECT_EQ(inputs, (std::vector<std::string>{"F1  [Flt32] 1000", "F2  [Flt32] 1000", "F200  [Flt32] 200",
                                                "F100  [Flt32] 100", "I16  [Int16] 1000", "VF  [Flt32] 1000"}));
    EXPECT_EQ(triggers, (std::vector<std::string>{"L1", "L100"}));
    EXPECT_FALSE(trigOn);
    EXPECT_FALSE(modeOn);
}

// Reset checked with no trigger: the warning with an empty name, then the refusal; the
// dialog stays open. Unchecking it then clears the choice and the channel is taken.
TEST_F(TrackerDlg, ResetWithoutTriggerThenUnchecked) {
    bool open = false;
    drv.onDialog(506, [&](CDialog &d) {
        pickId(d, IDC_SOFT_INPUT, "F1");
        typeIn(d, IDC_SOFT_ID, "Out");
        drv.click(d, kReset);
        // Two answers are queued before OK: one for the warning and one for the refusal that
        // follows it.
        drv.answerBox(IDOK);
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
        // After the refused OK, the dialog is still in its modal loop.
        open = d.InModalLoop();
        pickText(d, kTrig, "L1");
        // Unchecking reset after picking L1 drops the pick: the item is stored with ResetEnable 0
        // and an empty TrigChan.
        drv.click(d, kReset);
        drv.click(d, IDOK);
    });
    _gensoft *made = nullptr;
    ASSERT_EQ(addNew("MAXTRACK", &made), 1);
    EXPECT_TRUE(open);
    ASSERT_EQ(drv.boxes.size(), 2u);
    EXPECT_NE(drv.boxes[0].text.find("Computed channel <Out> : Trigger channel <> is not defined!"),
              std::string::npos)
        << drv.boxes[0].text;
    EXPECT_TRUE(captioned(drv.boxes[0], "QEM Warning")) << drv.boxes[0].caption;
    EXPECT_NE(drv.boxes[1].text.find("The Trigger channel field must not be empty"), std::string::npos)
        << drv.boxes[1].text;
    EXPECT_TRUE(captioned(drv.boxes[1], "QEM Message")) << drv.boxes[1].caption;
    auto *p = static_cast<_tracker *>(made->Parms);
    EXPECT_EQ(p->ResetEnable, 0);
    EXPECT_STREQ(p->TrigChan, "");
    EXPECT_STREQ(made->SpecText, "F1");
}

// Warnings that keep the channel: a stored trigger that is gone, a trigger at another rate.
TEST_F(TrackerDlg, WarningsKeepTheChannel) {
    // stored is written into TrigChan before the dialog opens. A null pick leaves it in place.
    // rate is the SampleRate the kept item ends with.
    struct Case {
        const char *name, *stored, *pick, *told;
        float rate;
    } cases[] = {
        {"stored trigger gone", "Gone", nullptr, "Trigger channel <Gone> is not defined!", 1000.0f},
        {"trigger at another rate", "", "L100", "Trigger channel rate is inconsistent", 0.0f},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        drv.boxes.clear();
        // The tracker's parameters are set directly to stand for a previously saved reset setup.
        _gensoft *s = create("MINTRACK");
        auto *p = static_cast<_tracker *>(s->Parms);
        p->ResetEnable = 1;
        snprintf(p->TrigChan, sizeof p->TrigChan, "%s", k.stored);
        drv.onDialog(506, [&](CDialog &d) {
            pickId(d, IDC_SOFT_INPUT, "F1");
            typeIn(d, IDC_SOFT_ID, "Out");
            if (k.pick != nullptr)
                pickText(d, kTrig, k.pick);
            drv.answerBox(IDOK);
            drv.click(d, IDOK);
        });
        // config is called on the prepared item rather than through addNew, so the stored trigger
        // is what the dialog starts from.
        ASSERT_EQ(config("MINTRACK")(s, &mainWnd), 1);
        append(s);
        ASSERT_EQ(drv.boxes.size(), 1u);
        EXPECT_NE(drv.boxes[0].text.find(k.told), std::string::npos) << drv.boxes[0].text;
        EXPECT_TRUE(captioned(drv.boxes[0], "QEM Warning")) << drv.boxes[0].caption;
        // With the trigger gone, the item takes F1's 1000 Hz. With L100 against F1's 1000 Hz, the
        // rate is left at 0.
        EXPECT_EQ(s->SampleRate, k.rate);
        remove(s);
    }
}

} // namespace
