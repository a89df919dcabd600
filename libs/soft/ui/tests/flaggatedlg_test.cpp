// The valid data gate's dialog: its multiple-selection input list, the count, stored
// inputs that are doubled or gone, the input limit and differing rates.
#include <gtest/gtest.h>

#include <deque>

#include "sftui_fixture.h"

namespace {

using sftuitest::SoftDlgTest;

// The setup's channels with invalid-data flags: VF of the common setup, 257 more at
// 1000 Hz and one at 500 Hz.
class FlagGateDlg : public SoftDlgTest {
protected:
    // Before the base SetUp runs, it appends 257 flagged float channels, V000 to V256 at 1000 Hz,
    // plus VSLOW at 500 Hz, to specs_.
    void SetUp() override {
        for (int i = 0; i < 257; ++i) {
            char id[16];
            // "%03d" pads to three digits: 0 gives "V000" and 256 gives "V256". The 257 channels
            // are one more than the limit of 256 tested below.
            snprintf(id, sizeof id, "V%03d", i);
            // names_ is a deque, so appending does not move the earlier strings. The c_str()
            // pointers that specs_ keeps into them stay valid.
            names_.emplace_back(id);
            specs_.push_back({names_.back().c_str(), 32, 1000, 0, 0, 0, 1, "NodeA", 0, 1, "Flow", "l/s"});
        }
        specs_.push_back({"VSLOW", 32, 500, 0, 0, 0, 1, "NodeA", 0, 1, "Flow", "l/s"});
        SoftDlgTest::SetUp();
    }
    // The input list cast to CListBox, so that tests can call SetSel on its multiple selection.
    CListBox &list(CDialog &d) { return *static_cast<CListBox *>(d.GetDlgItem(IDC_SOFT_INPUTLIST)); }
    // Unlike the DESKCALC helper, it returns -1 for a missing row.
    int row(CDialog &d, const std::string &entry) {
        const auto all = rows(d, IDC_SOFT_INPUTLIST);
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i] == entry)
                return static_cast<int>(i);
        ADD_FAILURE() << "no row " << entry;
        return -1;
    }
    void fill(CDialog &d) {
        typeIn(d, IDC_SOFT_ID, "Gate");
        typeIn(d, IDC_SOFT_DESC, "Valid");
        typeIn(d, IDC_SOFT_UNITS, "on");
    }
    std::deque<std::string> names_;
};

// The section's two inputs, VF and V001, are selected one click each. The count field must show 2,
// and the item must match the loaded one.
TEST_F(FlagGateDlg, AcceptedItemIsTheLoadedItem) {
    const std::string lines =
        "Prefix=FLAGGATE\nNumIDs=1\nID_1=Gate\nDescription_1=Valid\nType_1=Logical\nUnits_1=on\nInputChs=2\n"
        "InputCh_1=VF\nInputCh_2=V001\n";
    _gensoft *loaded = load(lines);
    ASSERT_NE(loaded, nullptr);
    settleRates();
    const std::string section = save(loaded), block = softmode(loaded, 1), spec = loaded->SpecText;
    remove(loaded);
    std::string count;
    drv.onDialog(514, [&](CDialog &d) {
        fill(d);
        // Each clickLine adds one row to the multiple selection.
        drv.clickLine(list(d).m_hWnd, row(d, "VF  [Flt32] 1000"));
        drv.clickLine(list(d).m_hWnd, row(d, "V001  [Flt32] 1000"));
        count = text(d, IDC_SOFT_COUNT);
        drv.click(d, IDOK);
    });
    _gensoft *made = nullptr;
    ASSERT_EQ(addNew("FLAGGATE", &made), 1);
    EXPECT_TRUE(drv.boxes.empty());
    EXPECT_EQ(count, "2");
    EXPECT_EQ(made->SpecText, spec);
    // SpecText shows the count and only the first input.
    EXPECT_EQ(spec, "Chs=2, VF, ...");
    EXPECT_EQ(save(made), section);
    EXPECT_EQ(softmode(made, 1), block);
    EXPECT_EQ(verify(made, nullptr), 1) << logText();
}

TEST_F(FlagGateDlg, StoredInputsDoubledOrGone) {
    _gensoft *s = create("FLAGGATE");
    setIds(&s->NumIDs, &s->IDs, {"Gate"});
    // VF is stored twice, and "Gone" is in no list of the setup.
    setIds(&s->NumInputChs, &s->InputChIDs, {"VF", "Gone", "VF"});
    std::vector<int> selected;
    std::string count;
    // The box about the duplicate appears while the dialog opens, before its script runs, so its
    // answer is queued here.
    drv.answerBox(IDOK); // the doubled entry, as the dialog opens
    drv.onDialog(514, [&](CDialog &d) {
        selected = drv.selection(list(d).m_hWnd);
        count = text(d, IDC_SOFT_COUNT);
        // The stored ID that is not listed is appended as a bare row at the end of the list.
        EXPECT_EQ(rows(d, IDC_SOFT_INPUTLIST).back(), "Gone");
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
    });
    // OK accepts with a warning, and config returns 1. The duplicate is dropped, and the two
    // remaining IDs keep their order.
    EXPECT_EQ(config("FLAGGATE")(s, &mainWnd), 1);
    EXPECT_EQ(count, "2");
    ASSERT_EQ(drv.boxes.size(), 2u);
    EXPECT_EQ(drv.boxes[0].text, "1 duplicated channel(s) deleted from the list!");
    EXPECT_EQ(drv.boxes[1].text, "Input channels are not all defined.");
    EXPECT_EQ(drv.boxes[1].caption, "QEM Warning");
    ASSERT_EQ(s->NumInputChs, 2);
    EXPECT_STREQ(s->InputChIDs[0], "VF");
    EXPECT_STREQ(s->InputChIDs[1], "Gone");
    destroy(s);
}

// No selection and 257 selections are each refused with one box. Then 1 and 256 selections are
// accepted.
TEST_F(FlagGateDlg, SelectionLimits) {
    struct Case {
        const char *what;
        int count;
        std::string message;
    };
    const Case cases[] = {
        {"none", 0, "As least one Input Channel must be selected."},
        {"257", 257, "The number of selected Input Channels exceeds the limit of 256 for this computed channel."},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        drv.boxes.clear();
        drv.onDialog(514, [&](CDialog &d) {
            fill(d);
            for (int i = 0; i < k.count; ++i)
                list(d).SetSel(row(d, "V" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i) +
                                          "  [Flt32] 1000"));
            drv.answerBox(IDOK);
            drv.click(d, IDOK);
            EXPECT_TRUE(d.InModalLoop());
            // 256 pass.
            if (k.count == 257)
                list(d).SetSel(row(d, "V000  [Flt32] 1000"), FALSE);
            else
                list(d).SetSel(row(d, "VF  [Flt32] 1000"));
            drv.click(d, IDOK);
        });
        _gensoft *made = nullptr;
        EXPECT_EQ(addNew("FLAGGATE", &made), 1);
        ASSERT_EQ(drv.boxes.size(), 1u);
        EXPECT_EQ(drv.boxes[0].text, k.message);
        ASSERT_NE(made, nullptr);
        // 257 selected minus the one deselected makes 256. The "none" case then selects VF alone,
        // which makes 1.
        EXPECT_EQ(made->NumInputChs, k.count == 257 ? 256 : 1);
        remove(made);
    }
}

// Inputs at 1000 Hz and 500 Hz are accepted with a warning, and the item's SampleRate is 0.
TEST_F(FlagGateDlg, DifferingRatesAreAcceptedWithoutARate) {
    drv.onDialog(514, [&](CDialog &d) {
        fill(d);
        drv.clickLine(list(d).m_hWnd, row(d, "VF  [Flt32] 1000"));
        drv.clickLine(list(d).m_hWnd, row(d, "VSLOW  [Flt32] 500"));
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
    });
    _gensoft *made = nullptr;
    ASSERT_EQ(addNew("FLAGGATE", &made), 1);
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_EQ(drv.boxes[0].text, "Computed channel <Gate> : Input channels have inconsistent sample rates.");
    EXPECT_EQ(drv.boxes[0].caption, "QEM Warning");
    EXPECT_EQ(made->SampleRate, 0.0f);
}

// 259 rows = VF + 257 V channels + VSLOW; the setup's channels without flags are not listed.
TEST_F(FlagGateDlg, OnlyChannelsWithFlagsAreListed) {
    std::vector<std::string> listed;
    drv.onDialog(514, [&](CDialog &d) {
        listed = rows(d, IDC_SOFT_INPUTLIST);
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(addNew("FLAGGATE"), 0);
    ASSERT_EQ(listed.size(), 259u);
    EXPECT_EQ(listed.front(), "VF  [Flt32] 1000");
    EXPECT_EQ(listed.back(), "VSLOW  [Flt32] 500");
}

} // namespace
