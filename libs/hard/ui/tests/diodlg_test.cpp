// The digital I/O card dialog: its sub-dialogs write the copy the caller handed in, OK
// is refused while the GPS clock has no module or runs beside the Dravon interface, the
// accepted record is the profile a setup loads back, and Cancel leaves the setup's item.
#include <functional>

#include "hrdui_fixture.h"

namespace {

using hrduitest::HardDlgTest;
using vesk::testing::BoardStack;

// The dialog numbers the driver's hooks wait for: the card dialog and the two sub-dialogs that its
// IDC_GPS and IDC_DRAVON buttons open.
constexpr UINT kDio = 733, kGps = 736, kDravon = 730;
// IDC_ENABLE is the switch in both sub-dialogs, so setGps and setDravon read and click the same id
// in different dialogs.
constexpr int IDC_BANKA = 28222, IDC_BANKB = 28223, IDC_BANKC = 28224, IDC_DRAVON = 28225, IDC_GPS = 28226,
              IDC_ENABLE = 28227;

class DioDlg : public HardDlgTest {
public:
    // The model text is written after Init has run, so it replaces whatever Init left in the
    // record; snprintf cuts it to the field's size. The cases pass an empty text for a board
    // without a GPS module.
    _genhard *board(const char *gpsModel = "Generic") {
        _genhard *h = item("MS_DIO", BoardStack::dio("DIO1", {}));
        snprintf(rec(h)->GPSModel, sizeof rec(h)->GPSModel, "%s", gpsModel);
        return h;
    }
    // The cast is only valid for items made with the MS_DIO prefix, whose Init builds a _diomod
    // record.
    static _diomod *rec(_genhard *h) { return static_cast<_diomod *>(h->ModRec); }
    // Opens the GPS clock or Dravon dialog from the hub and sets its switch.
    void setGps(CDialog &d, bool on) {
        // The hook must be in place before the click on IDC_GPS, because that click runs the modal
        // sub-dialog and the hook inside it. The switch is clicked only when its state differs
        // from `on`, so it ends at `on` whatever the record held.
        drv.onDialog(kGps, [&, on](CDialog &g) {
            if ((drv.check(g.GetDlgItem(IDC_ENABLE)->m_hWnd) != 0) != on)
                drv.click(g, IDC_ENABLE);
            drv.click(g, IDOK);
        });
        drv.click(d, IDC_GPS);
    }
    // Works the same way as setGps, with the Dravon sub-dialog opened from the IDC_DRAVON button.
    void setDravon(CDialog &d, bool on) {
        drv.onDialog(kDravon, [&, on](CDialog &v) {
            if ((drv.check(v.GetDlgItem(IDC_ENABLE)->m_hWnd) != 0) != on)
                drv.click(v, IDC_ENABLE);
            drv.click(v, IDOK);
        });
        drv.click(d, IDC_DRAVON);
    }
    std::vector<std::string> shown() const { return boxTexts(); }
};

TEST_F(DioDlg, ClockSwitchesDecideWhetherOkPasses) {
    struct Case {
        const char *name;
        const char *gpsModel;
        bool gps, dravon;
        std::vector<const char *> messages; // parts of the boxes shown on OK; none: OK passes
    } const cases[] = {
        {"GPS clock alone", "Generic", true, false, {}},
        {"Dravon alone", "", false, true, {}},
        {"both", "Generic", true, true,
         {"Cannot have both the QXDIO/GPS Clock and the Dravon Interface controls active on the same board "
          "[127.0.0.1:DIO1]!"}},
        {"GPS clock without a module", "", true, false,
         {"Cannot have QXDIO/GPS Clock active on board [127.0.0.1:DIO1] that has no GPS module!"}},
        {"both without a module", "", true, true, {"no GPS module", "Cannot have both"}},
    };
    // Boxes and host records are cleared for each case so that shown() returns only this case's
    // boxes; each case also gets a fresh board.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        drv.boxes.clear();
        host.clearRecords();
        _genhard *h = board(k.gpsModel);
        std::vector<std::string> onOk;
        bool fixed = false;
        drv.onDialog(kDio, [&](CDialog &d) {
            setGps(d, k.gps);
            setDravon(d, k.dravon);
            // One OK answer is queued for each box the case expects, and all of them before the
            // click, so that every modal box the refused OK raises is answered.
            for (size_t i = 0; i < k.messages.size(); ++i)
                drv.answerBox(IDOK);
            drv.click(d, IDOK);
            // Read before the retry, so the comparison below covers only the boxes raised by the
            // first OK.
            onOk = shown();
            if (k.messages.empty())
                return;
            // Turning the GPS clock off lets OK pass.
            setGps(d, false);
            drv.click(d, IDOK);
            fixed = true;
        });
        // The result is 1 in every case: OK either passed at once or passed after the GPS clock
        // was switched off.
        EXPECT_EQ(config("MS_DIO")(h), 1);
        ASSERT_EQ(onOk.size(), k.messages.size());
        for (size_t i = 0; i < onOk.size(); ++i)
            EXPECT_NE(onOk[i].find(k.messages[i]), std::string::npos) << onOk[i];
        EXPECT_EQ(fixed, !k.messages.empty());
        // In the "both" case the GPS clock ends at 0 after the retry while the Dravon switch stays
        // at 1; in "GPS clock alone" OK passes first time and the record keeps 1.
        EXPECT_EQ(rec(h)->GPSClockActive, fixed ? 0 : k.gps ? 1 : 0);
        EXPECT_EQ(rec(h)->MDIActive, k.dravon ? 1 : 0);
    }
}

TEST_F(DioDlg, AcceptedRecordIsTheProfileASetupLoadsBack) {
    _genhard *h = board();
    drv.onDialog(kDio, [&](CDialog &d) {
        drv.onDialog(kDravon, [&](CDialog &v) {
            if (drv.check(v.GetDlgItem(IDC_ENABLE)->m_hWnd) == 0)
                drv.click(v, IDC_ENABLE);
            // 28220 and 28218 are the ids that the Dravon dialog test names IDC_DELAY and
            // IDC_FACTOR. Each is cleared first so it holds only the typed digits.
            v.SetDlgItemText(28220, "");
            drv.type(v.GetDlgItem(28220)->m_hWnd, "4000");
            v.SetDlgItemText(28218, "");
            drv.type(v.GetDlgItem(28218)->m_hWnd, "20");
            drv.click(v, IDOK);
        });
        drv.click(d, IDC_DRAVON);
        drv.click(d, IDOK);
    });
    EXPECT_EQ(config("MS_DIO")(h), 1);
    EXPECT_EQ(rec(h)->MDIActive, 1);
    EXPECT_EQ(rec(h)->MDIDelay, 4000u);
    EXPECT_EQ(rec(h)->MDIDecimate, 20u);
    // The accepted record must also pass the kind's run check.
    EXPECT_EQ(CallDLL(nullptr, "MS_DIOChk4Run", h), 1);
    const std::string keys = saved(h);
    EXPECT_NE(keys.find("MDI_Decimate=20"), std::string::npos) << keys;
    // loaded() builds a new item and runs Load on the saved keys. Saving that item again must give
    // back the same text, which proves the round trip.
    _genhard *back = loaded("MS_DIO", keys);
    EXPECT_EQ(rec(back)->MDIDelay, 4000u);
    EXPECT_EQ(saved(back), keys);
    EXPECT_TRUE(shown().empty());
}

// The sub-dialogs wrote the copy; Cancel returns 0 and the caller drops the copy, so the
// setup's item stays as it was.
TEST_F(DioDlg, CancelLeavesTheSetupsItemAfterSubDialogsWroteTheCopy) {
    _genhard *original = board();
    const std::string before = saved(original);
    _genhard *copy = copyOf(original);
    drv.onDialog(kDio, [&](CDialog &d) {
        setGps(d, true);
        drv.click(d, IDCANCEL);
    });
    // Cancel returns 0, yet the copy already holds the GPS switch that the sub-dialog wrote before
    // Cancel was pressed.
    EXPECT_EQ(config("MS_DIO")(copy), 0);
    EXPECT_EQ(rec(copy)->GPSClockActive, 1);
    EXPECT_EQ(saved(original), before);
}

TEST_F(DioDlg, LiteBoardOffersOnlyBankA) {
    for (int lite : {0, 1}) {
        SCOPED_TRACE(lite);
        _genhard *h = board();
        // Lite is set after Init so the dialog sees it when it opens and sets each bank's enabled
        // state from it.
        rec(h)->Lite = lite;
        std::vector<bool> banks;
        drv.onDialog(kDio, [&](CDialog &d) {
            for (int id : {IDC_BANKA, IDC_BANKB, IDC_BANKC})
                banks.push_back(drv.enabled(d.GetDlgItem(id)->m_hWnd));
            drv.click(d, IDCANCEL);
        });
        EXPECT_EQ(config("MS_DIO")(h), 0);
        // Bank A stays enabled in both cases; banks B and C are enabled only when Lite is 0.
        EXPECT_EQ(banks, (std::vector<bool>{true, lite == 0, lite == 0}));
    }
}

TEST_F(DioDlg, Gallery) {
    _genhard *h = board();
    EXPECT_NE(QemGalleryRender(drv, kDio, "hard_733_diocard", [&] { config("MS_DIO")(h); }), "");
    // The GPS dialog can only be captured from inside the card dialog, so its render runs in this
    // hook, and the config call below opens the card dialog to fire it.
    drv.onDialog(kDio, [&](CDialog &d) {
        EXPECT_NE(QemGalleryRender(drv, kGps, "hard_736_gpsclock", [&] { drv.click(d, IDC_GPS); }), "");
        drv.click(d, IDCANCEL);
    });
    config("MS_DIO")(h);
}

} // namespace
