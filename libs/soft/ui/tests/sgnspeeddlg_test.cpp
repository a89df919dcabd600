// The directional velocity's dialog: the two lists, the rollover box following the
// direction's type, the symmetric full scale, and the checks on OK.
#include <gtest/gtest.h>

#include "sftui_fixture.h"

namespace {

using sftuitest::SoftDlgTest;

// Control IDs of dialog 517: the direction list and the rollover check box.
enum : int { kDirection = 21021, kRollover = 21012 };

class SgnSpeedDlg : public SoftDlgTest {
protected:
    void SetUp() override {
        // Adds V50, which the lists show as a 1000 Hz float channel, to the common setup.
        specs_.push_back({"V50", 32, 1000, 0, 0, 0, 0, "NodeA", 0, 50, "Speed", "m/s"});
        SoftDlgTest::SetUp();
    }
    bool checked(CDialog &d) { return d.IsDlgButtonChecked(kRollover) == BST_CHECKED; }
    // Reports whether the driver can act on the box, which is separate from whether it is checked.
    bool enabled(CDialog &d) { return drv.enabled(d.GetDlgItem(kRollover)->m_hWnd); }
};

TEST_F(SgnSpeedDlg, AcceptedItemIsTheLoadedItem) {
    // The item is built from setup text first; its saved section, mode block and spec text are
    // what the dialog-made item must reproduce.
    _gensoft *loaded = load("Prefix=SGNSPEED\nNumIDs=1\nID_1=Speed\nDescription_1=Signed\nFS_Min_1=-50\nFS_Max_1=50\n"
                            "InputChs=2\nInputCh_1=V50\nInputCh_2=I32\nChkRollover=1\n");
    ASSERT_NE(loaded, nullptr);
    settleRates();
    const std::string section = save(loaded), block = softmode(loaded, 1), spec = loaded->SpecText;
    // The loaded item is removed, so the lists in the dialog match a setup without it.
    remove(loaded);
    std::vector<std::string> speeds, directions;
    std::string fsMin, fsMax;
    drv.onDialog(517, [&](CDialog &d) {
        speeds = rows(d, IDC_SOFT_INPUT);
        directions = rows(d, kDirection);
        typeIn(d, IDC_SOFT_ID, "Speed");
        pickId(d, IDC_SOFT_INPUT, "V50");
        // The full scale is read just after V50 is picked, so the values checked below are the
        // ones that pick filled in.
        fsMin = text(d, IDC_SOFT_FSMIN);
        fsMax = text(d, IDC_SOFT_FSMAX);
        typeIn(d, IDC_SOFT_DESC, "Signed");
        pickId(d, kDirection, "I32");
        drv.click(d, kRollover);
        drv.click(d, IDOK);
    });
    _gensoft *made = nullptr;
    ASSERT_EQ(addNew("SGNSPEED", &made), 1);
    EXPECT_TRUE(drv.boxes.empty()) << drv.boxes[0].text;
    // The velocity list leaves out I32, which the direction list offers; both list the same float
    // channels in the same order.
    EXPECT_EQ(speeds, (std::vector<std::string>{"F1  [Flt32] 1000", "F2  [Flt32] 1000", "F200  [Flt32] 200",
                                                "F100  [Flt32] 100", "VF  [Flt32] 1000", "V50  [Flt32] 1000"}));
    EXPECT_EQ(directions, (std::vector<std::string>{"F1  [Flt32] 1000", "F2  [Flt32] 1000", "F200  [Flt32] 200",
                                                    "F100  [Flt32] 100", "I32  [Int32] 1000", "VF  [Flt32] 1000",
                                                    "V50  [Flt32] 1000"}));
    EXPECT_EQ(fsMin, "-50");
    EXPECT_EQ(fsMax, "50");
    // The spec text is the velocity's ID, followed by the direction's ID in brackets.
    EXPECT_EQ(spec, "V50 [Sign=I32]");
    EXPECT_EQ(made->SpecText, spec);
    EXPECT_EQ(save(made), section);
    EXPECT_EQ(softmode(made, 1), block);
    EXPECT_EQ(verify(made, nullptr), 1) << logText();
}

// The box follows the direction's type: a float direction unchecks and disables it; a
// signed 32-bit one enables it and leaves its check as it was.
TEST_F(SgnSpeedDlg, RolloverBoxFollowsTheDirection) {
    struct Seen {
        bool checked, enabled;
    };
    std::vector<Seen> seen;
    drv.onDialog(517, [&](CDialog &d) {
        // With no direction picked, the box starts unchecked but enabled.
        seen.push_back({checked(d), enabled(d)});
        pickId(d, kDirection, "I32");
        drv.click(d, kRollover);
        seen.push_back({checked(d), enabled(d)});
        // Picking a float direction clears the check that was just set.
        pickId(d, kDirection, "F2");
        seen.push_back({checked(d), enabled(d)});
        // Going back to I32 enables the box again, but the check is not restored.
        pickId(d, kDirection, "I32");
        seen.push_back({checked(d), enabled(d)});
        drv.click(d, kRollover);
        // Picking the same direction again leaves the check that was just set.
        pickId(d, kDirection, "I32");
        seen.push_back({checked(d), enabled(d)});
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(addNew("SGNSPEED"), 0);
    const Seen want[] = {{false, true}, {true, true}, {false, false}, {false, true}, {true, true}};
    ASSERT_EQ(seen.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].checked, want[i].checked);
        EXPECT_EQ(seen[i].enabled, want[i].enabled);
    }
    // A stored float direction opens with the box off and disabled.
    _gensoft *s = create("SGNSPEED");
    setIds(&s->NumInputChs, &s->InputChIDs, {"F1", "F2"});
    static_cast<_sgnspeed *>(s->Parms)->ChkRollover = 1;
    drv.onDialog(517, [&](CDialog &d) {
        seen.push_back({checked(d), enabled(d)});
        drv.click(d, IDCANCEL);
    });
    // Cancel gives 0; the record was never appended, so it is destroyed directly.
    EXPECT_EQ(config("SGNSPEED")(s, &mainWnd), 0);
    EXPECT_FALSE(seen.back().checked);
    EXPECT_FALSE(seen.back().enabled);
    destroy(s);
}

TEST_F(SgnSpeedDlg, ChecksOnOk) {
    struct Case {
        const char *name, *velocity, *direction;
        bool rollover;
        std::vector<std::string> told; // in order, "" for none
        const char *caption;           // of the last box
        int result;
        float rate;
    } cases[] = {
        {"no velocity", nullptr, "I32", false, {"Input channel is not selected."}, "QEM Message", 0, 0},
        {"no direction", "F1", nullptr, false, {"Input channel is not selected."}, "QEM Message", 0, 0},
        {"two rates", "F100", "I32", false,
         {"Computed channel <Out> : Input channels have inconsistent sample rates."}, "QEM Warning", 1, 0},
        {"both at 1000 Hz", "F1", "I32", true, {}, "", 1, 1000},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        drv.boxes.clear();
        bool open = false;
        drv.onDialog(517, [&](CDialog &d) {
            typeIn(d, IDC_SOFT_ID, "Out");
            if (k.velocity != nullptr)
                pickId(d, IDC_SOFT_INPUT, k.velocity);
            if (k.direction != nullptr)
                pickId(d, kDirection, k.direction);
            if (k.rollover)
                drv.click(d, kRollover);
            for (size_t i = 0; i < k.told.size(); ++i)
                drv.answerBox(IDOK);
            drv.click(d, IDOK);
            // -1 from ModalResult means OK did not end the dialog, so it is cancelled to let
            // Config return.
            open = d.ModalResult() == -1;
            if (open)
                drv.click(d, IDCANCEL);
        });
        _gensoft *made = nullptr;
        EXPECT_EQ(addNew("SGNSPEED", &made), k.result);
        EXPECT_EQ(open, k.result == 0);
        ASSERT_EQ(drv.boxes.size(), k.told.size());
        for (size_t i = 0; i < k.told.size(); ++i)
            EXPECT_NE(drv.boxes[i].text.find(k.told[i]), std::string::npos) << drv.boxes[i].text;
        if (!k.told.empty()) {
            EXPECT_NE(drv.boxes.back().caption.find(k.caption), std::string::npos) << drv.boxes.back().caption;
        }
        if (made != nullptr) {
            EXPECT_EQ(made->SampleRate, k.rate);
            EXPECT_EQ(static_cast<_sgnspeed *>(made->Parms)->ChkRollover, k.rollover ? 1 : 0);
            remove(made);
        }
    }
}

// A stored direction that is gone: with the rollover check it is refused with the
// reason; without it, only the warning and the channel is kept.
TEST_F(SgnSpeedDlg, MissingDirection) {
    // With rollover 1 the missing direction refuses OK; with 0 the same box is only a warning and
    // Config returns 1.
    for (int rollover : {1, 0}) {
        SCOPED_TRACE(rollover);
        drv.boxes.clear();
        _gensoft *s = create("SGNSPEED");
        setIds(&s->NumInputChs, &s->InputChIDs, {"F1", "Gone"});
        static_cast<_sgnspeed *>(s->Parms)->ChkRollover = rollover;
        std::string shown;
        bool open = false;
        drv.onDialog(517, [&](CDialog &d) {
            shown = text(d, kDirection);
            typeIn(d, IDC_SOFT_ID, "Out");
            drv.answerBox(IDOK);
            drv.click(d, IDOK);
            open = d.ModalResult() == -1;
            if (open)
                drv.click(d, IDCANCEL);
        });
        const int r = config("SGNSPEED")(s, &mainWnd);
        // A stored ID that is no longer in the setup is shown with two spaces and a question mark.
        EXPECT_EQ(shown, "Gone  ?");
        EXPECT_EQ(r, rollover ? 0 : 1);
        EXPECT_EQ(open, rollover != 0);
        ASSERT_EQ(drv.boxes.size(), 1u);
        EXPECT_NE(drv.boxes.back().text.find("Input channel is not defined."), std::string::npos)
            << drv.boxes.back().text;
        EXPECT_NE(drv.boxes.back().caption.find(rollover ? "QEM Message" : "QEM Warning"), std::string::npos)
            << drv.boxes.back().caption;
        // Config never appends the item, so it is destroyed here whatever the result.
        destroy(s);
    }
}

} // namespace
