// The Dravon interface board's dialog: the sample rate it shows as the factor is typed,
// the two counts it takes (the record, its summary, the saved profile loaded back), the
// counts it refuses with the dialog left open, and Cancel leaving the record.
#include "hrdui_fixture.h"

namespace dravondlg_test {

using hrduitest::HardDlgTest;
using vesk::testing::BoardStack;

// The dialog number that the driver's hook waits for.
constexpr UINT kDravon = 730;
constexpr int IDC_FACTOR = 28218, IDC_RATE = 28219, IDC_DELAY = 28220, IDC_DEFAULT = 28221, IDC_ENABLE = 28227;

class DravonDlg : public HardDlgTest {
protected:
    // Init runs on a low level board's stack entry, and the record then holds the defaults the
    // dialog opens with.
    _genhard *board() {
        return item("MS_MDI", BoardStack::lowLevel("MDI1"));
    }
    static _mdimod *rec(_genhard *h) { return static_cast<_mdimod *>(h->ModRec); }
    std::string text(CDialog &d, int id) {
        CString t;
        d.GetDlgItemText(id, t);
        return t.str();
    }
    // The field is cleared and then typed into through the driver rather than set directly, so the
    // dialog handles the edits as it would a user's; the rate line is updated from them.
    void typeIn(CDialog &d, int id, const char *t) {
        d.SetDlgItemText(id, "");
        drv.type(d.GetDlgItem(id)->m_hWnd, t);
    }
};

TEST_F(DravonDlg, RateFollowsTheFactorAsTyped) {
    struct Case {
        float master;
        const char *factor;
        const char *rate;
        const char *defaultDelay;
    } const cases[] = {
        {100000.0f, "10", "10000 Hz -->> 1000 Hz", "Default Delay Count = 10000"},
        {98304.0f, "8", "8192 Hz -->> 1024 Hz", "Default Delay Count = 10240"},
        {98304.0f, "1", "8192 Hz -->> ? Hz", "Default Delay Count = 10240"},
        {98304.0f, "65536", "8192 Hz -->> ? Hz", "Default Delay Count = 10240"},
        {98304.0f, "-8", "8192 Hz -->> ? Hz", "Default Delay Count = 10240"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.factor);
        // The master rate is set before the board is made, so that Init and the dialog both read
        // the case's rate.
        g->MasterSampleRate = k.master;
        _genhard *h = board();
        std::string rate, shownDefault;
        bool enableBox = true, delayEdit = false, factorEdit = false;
        drv.onDialog(kDravon, [&](CDialog &d) {
            typeIn(d, IDC_FACTOR, k.factor);
            rate = text(d, IDC_RATE);
            shownDefault = text(d, IDC_DEFAULT);
            enableBox = drv.enabled(d.GetDlgItem(IDC_ENABLE)->m_hWnd);
            delayEdit = drv.enabled(d.GetDlgItem(IDC_DELAY)->m_hWnd);
            factorEdit = drv.enabled(d.GetDlgItem(IDC_FACTOR)->m_hWnd);
            drv.click(d, IDCANCEL);
        });
        EXPECT_EQ(config("MS_MDI")(h), 0);
        EXPECT_EQ(rate, k.rate);
        EXPECT_EQ(shownDefault, k.defaultDelay);
        // The board has no switch: the box is off limits, the counts are not.
        EXPECT_FALSE(enableBox);
        EXPECT_TRUE(delayEdit);
        EXPECT_TRUE(factorEdit);
    }
}

TEST_F(DravonDlg, OkTakesTheCountsIntoTheRecordAndItsProfile) {
    _genhard *h = board();
    std::string first;
    drv.onDialog(kDravon, [&](CDialog &d) {
        first = text(d, IDC_DELAY) + " " + text(d, IDC_FACTOR) + " " + text(d, IDC_RATE);
        typeIn(d, IDC_DELAY, "5000");
        typeIn(d, IDC_FACTOR, "10");
        drv.click(d, IDOK);
    });
    EXPECT_EQ(config("MS_MDI")(h), 1);
    // These are the defaults as opened at 100000 Hz: delay 10000, factor 2, and 10000 Hz divided
    // by 2 gives 5000 Hz.
    EXPECT_EQ(first, "10000 2 10000 Hz -->> 5000 Hz");
    EXPECT_EQ(rec(h)->Delay, 5000u);
    EXPECT_EQ(rec(h)->Decimate, 10u);
    // A factor of 10 gives 10000 / 10 = 1000 Hz, and a delay of 5000 at 10000 Hz is 0.5 seconds.
    EXPECT_STREQ(h->SpecText, "ECNs=0 [Rate=1000:Delay=0.5 secs]");
    EXPECT_EQ(CallDLL(nullptr, "MS_MDIChk4Run", h), 1);
    const std::string keys = saved(h);
    EXPECT_NE(keys.find("Delay=5000"), std::string::npos) << keys;
    _genhard *back = loaded("MS_MDI", keys);
    EXPECT_EQ(rec(back)->Delay, 5000u);
    EXPECT_EQ(rec(back)->Decimate, 10u);
    // The item loaded from the saved keys must save the same text again.
    EXPECT_EQ(saved(back), keys);
    EXPECT_TRUE(drv.boxes.empty());
}

TEST_F(DravonDlg, CancelLeavesTheRecord) {
    _genhard *h = board();
    // The whole record is copied before the dialog opens, so the dialog's edits cannot change the
    // values compared below.
    const _mdimod before = *rec(h);
    const std::string spec = h->SpecText;
    drv.onDialog(kDravon, [&](CDialog &d) {
        typeIn(d, IDC_DELAY, "7");
        typeIn(d, IDC_FACTOR, "9");
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(config("MS_MDI")(h), 0);
    EXPECT_EQ(rec(h)->Delay, before.Delay);
    EXPECT_EQ(rec(h)->Decimate, before.Decimate);
    EXPECT_EQ(h->SpecText, spec);
}

TEST_F(DravonDlg, CountsOutOfRangeAreRefusedWithTheDialogOpen) {
    struct Case {
        const char *delay, *factor;
        const char *message;
    } const cases[] = {
        {"5000", "1", "The Down Sample Factor must be in the range of 2 to 65535!"},
        {"5000", "65536", "The Down Sample Factor must be in the range of 2 to 65535!"},
        {"5000", "4294967298", "The Down Sample Factor must be in the range of 2 to 65535!"},
        // What is not a count is refused as the framework refuses it, before the range.
        {"5000", "", "Please enter a positive integer."},
        {"5000", "10x", "Please enter a positive integer."},
        {"0", "10", "The Delay Count must be in the range of 1 to 65535!"},
        {"65536", "10", "The Delay Count must be in the range of 1 to 65535!"},
        {"-1", "10", "Please enter a positive integer."},
        {"4294967297", "10", "The Delay Count must be in the range of 1 to 65535!"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.delay) + " " + k.factor);
        drv.boxes.clear();
        _genhard *h = board();
        std::string kept;
        drv.onDialog(kDravon, [&](CDialog &d) {
            typeIn(d, IDC_DELAY, k.delay);
            typeIn(d, IDC_FACTOR, k.factor);
            // Exactly one box is expected, so one OK answer is queued before the click.
            drv.answerBox(IDOK);
            drv.click(d, IDOK);
            // Read after the refused OK: the dialog is still open and the fields keep the text as
            // typed.
            kept = text(d, IDC_DELAY) + "|" + text(d, IDC_FACTOR);
            drv.click(d, IDCANCEL);
        });
        EXPECT_EQ(config("MS_MDI")(h), 0);
        EXPECT_EQ(kept, std::string(k.delay) + "|" + k.factor);
        ASSERT_EQ(drv.boxes.size(), 1u);
        EXPECT_EQ(drv.boxes[0].text, k.message);
        // The framework's own "Please" boxes are checked by text only; the range boxes must also
        // carry the "QEM Message" caption and an information icon.
        if (std::string(k.message).rfind("Please", 0) == 0)
            continue;
        EXPECT_EQ(drv.boxes[0].caption, "QEM Message");
        EXPECT_EQ(drv.boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONINFORMATION));
    }
}

TEST_F(DravonDlg, Gallery) {
    _genhard *h = board();
    EXPECT_NE(QemGalleryRender(drv, kDravon, "hard_730_dravon", [&] { config("MS_MDI")(h); }), "");
}

}  // namespace dravondlg_test
