// The low-level page 2: excitation, bridge and leadwire settings, their bounds, the
// calibrated page's lock and the shunt tools entry.
#include <gtest/gtest.h>

#include "dlg_fixture.h"

namespace {

using dlgtest::DlgTest;

// Drives the low-level channel's second page through a scripted dialog driver. Each test builds a
// channel on the "lo1" board and registers a script for template 453 that types, picks and clicks.
// It then runs the page modally and checks the record afterwards. fullBridge gives every test the
// same starting record, and run ties construction, script registration and DoModal together. The
// script must be registered before DoModal because the driver calls it once the dialog is open.
// Tests cover the inclusive resistance and leadwire bounds, how bridge types change the fields,
// how excitation is shown and read back, the calibrated lock, the shunt tools refusal and the
// page-one button.
class LoLevPage2 : public DlgTest {
protected:
    // The channels' board is in the hardware list, so the consistency report has
    // nothing to say.
    void SetUp() override {
        DlgTest::SetUp();
        // A fatal failure in the base setup leaves the fixture unusable, so the board is not added
        // on top of it.
        if (HasFatalFailure()) return;
        // Channels on this board are addressed as "lo1.c01" and so on, which fullBridge relies on.
        bridgeBoard("lo1", {1, 2, 3}, "Node1", "MS_LOLEV");
    }
    // The cast assumes the channel was made by lolev, whose XdcrRec holds a _lolevxdcr.
    _lolevxdcr *rec(_genchan *c) { return static_cast<_lolevxdcr *>(c->XdcrRec); }
    // A 350 ohm full bridge at 5 V with leadwire correction.
    _genchan *fullBridge(const char *id = "l1") {
        _genchan *c = lolev(id, "lo1.c01");
        _lolevxdcr *r = rec(c);
        r->Excitation = 5.0f;
        r->ExcitProportional = 1;
        r->BridgeType = 1;
        r->BridgeResist = 350.0f;
        r->DoLeadWireCorr = 1;
        r->ExLeadWireOhms = 1.5f;
        r->ShuntTarget = 0;
        // Fixed values for the first two Gen.Step entries, so every test starts from the same
        // complete record.
        r->Gen.Step[0] = {2, 0.0f, 0.0f};
        r->Gen.Step[1] = {3, 100.0f, 0.1f};
        return c;
    }
    // back and page2 are handed to the page unchanged and are null unless a test watches them. The
    // result is whatever the script's click or EndDialog decided.
    INT_PTR run(_genchan *c, const std::function<void(CDialog &)> &script, int *back = nullptr,
                int *page2 = nullptr) {
        CDlgLoLevPage2 page(453, nullptr, c, c->XdcrRec, back, page2, kSetAll);
        drv.onDialog(453, script);
        return page.DoModal();
    }
    // Only BST_CHECKED counts, so an indeterminate box reads as unchecked.
    bool checked(CDialog &d, int id) { return drv.check(item(d, id)->m_hWnd) == BST_CHECKED; }
};

TEST_F(LoLevPage2, BridgeAndLeadwireBoundsAreInclusive) {
    struct Case {
        int id;
        const char *value;
        std::string message; // "" accepted
    };
    // Resistance is accepted from 100 to 10000 inclusive, and leadwire ohms from 0 up.
    // Out-of-range text gets the range message, while text that is not wholly a number ("350abc",
    // empty) gets kNotANumber before any range check.
    const Case cases[] = {
        {IDC_BRIDGERES, "99.9", F("TEXT_BADBRIDGERESIST", 100.0, 10000.0)},
        {IDC_BRIDGERES, "10000.1", F("TEXT_BADBRIDGERESIST", 100.0, 10000.0)},
        {IDC_BRIDGERES, "ohms", kNotANumber},
        {IDC_BRIDGERES, "350abc", kNotANumber},
        {IDC_BRIDGERES, "100", ""},
        {IDC_BRIDGERES, "10000", ""},
        {IDC_LEADWIREOHMS, "0", ""},
        {IDC_LEADWIREOHMS, "-0.5", F("TEXT_BADLEADWIREOHMS", 0.0)},
        {IDC_LEADWIREOHMS, "", kNotANumber},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.id << " = " << k.value);
        // No excitation: a 100 ohm bridge would draw more current than the card gives.
        _genchan *c = fullBridge();
        rec(c)->Excitation = 0.0f;
        rec(c)->ExcitProportional = 0;
        // Clearing per case keeps boxTexts to this case's messages only.
        drv.boxes.clear();
        // The page is on the heap so the script can call ReadExcitationAndBridge on it through a
        // pointer captured before DoModal starts.
        auto *page = new CDlgLoLevPage2(453, nullptr, c, c->XdcrRec, nullptr, nullptr, kSetAll);
        int read = -1;
        drv.onDialog(453, [&](CDialog &d) {
            typeIn(d, k.id, k.value);
            // A refusal opens a message box, so its answer is queued before the read that raises
            // it.
            if (!k.message.empty()) drv.answerBox(IDOK);
            read = readOrRefused([&] { return page->ReadExcitationAndBridge(); });
            // The dialog is cancelled so only the direct read, not OK, touches the record.
            d.EndDialog(IDCANCEL);
        });
        page->DoModal();
        delete page;
        // Accepted reads give 1, range refusals 0 and not-a-number refusals -2. For example,
        // "99.9" expects 0, "ohms" expects -2 and "100" expects 1.
        EXPECT_EQ(read, k.message.empty() ? 1 : k.message == kNotANumber ? -2 : 0);
        if (!k.message.empty()) {
            EXPECT_EQ(boxTexts(), std::vector<std::string>{k.message});
        } else {
            // On failure the first unexpected box text is printed.
            EXPECT_TRUE(drv.boxes.empty()) << boxTexts()[0];
            // The typed text is converted to float, so "10000" compares exactly with the stored
            // float.
            const float typed = static_cast<float>(atof(k.value));
            EXPECT_EQ(k.id == IDC_BRIDGERES ? rec(c)->BridgeResist : rec(c)->ExLeadWireOhms, typed);
        }
    }
}

TEST_F(LoLevPage2, DiffAmplStoresNoResistanceAndNoLeadwire) {
    _genchan *c = fullBridge();
    const INT_PTR r = run(c, [&](CDialog &d) {
        // The caption carries the channel ID in angle brackets and the page count.
        EXPECT_EQ(caption(d), "Low Level Channel <l1> [2 of 2]");
        EXPECT_EQ(text(d, IDC_BRIDGERES), "350");
        EXPECT_EQ(text(d, IDC_LEADWIREOHMS), "1.5");
        typeIn(d, IDC_BRIDGERES, "120");
        // Choosing Diff Ampl after typing 120 must blank and disable both resistance fields and
        // the leadwire box.
        pickText(d, IDC_BRIDGETYPE, "Diff Ampl");
        for (int id : {IDC_BRIDGERES, IDC_LEADWIREOHMS}) {
            EXPECT_EQ(text(d, id), "n/a") << id;
            EXPECT_FALSE(enabled(d, id)) << id;
        }
        EXPECT_FALSE(enabled(d, IDC_LEADWIRE));
        EXPECT_FALSE(checked(d, IDC_LEADWIRE));
        // The typed resistance was kept when the type changed.
        EXPECT_EQ(rec(c)->BridgeResist, 120.0f);
        drv.click(d, IDOK);
    });
    // On failure the first box text shows why OK was refused.
    EXPECT_EQ(r, IDOK) << (boxTexts().empty() ? "" : boxTexts()[0]);
    // Diff Ampl is stored as type 0, where fullBridge had set 1; its resistance and leadwire are
    // zeroed on OK.
    EXPECT_EQ(rec(c)->BridgeType, 0);
    EXPECT_EQ(rec(c)->BridgeResist, 0.0f);
    EXPECT_EQ(rec(c)->DoLeadWireCorr, 0);
    EXPECT_EQ(rec(c)->ExLeadWireOhms, 0.0f);
}

TEST_F(LoLevPage2, EveryBridgeTypeTicksProportional) {
    for (const char *type : {"Full Bridge", "Half Bridge", "Quarter Bridge"}) {
        SCOPED_TRACE(type);
        _genchan *c = fullBridge();
        // Starts as Diff Ampl with nothing ticked, then picks each bridge type in turn.
        rec(c)->BridgeType = 0;
        rec(c)->ExcitProportional = 0;
        rec(c)->DoLeadWireCorr = 0;
        run(c, [&](CDialog &d) {
            EXPECT_EQ(text(d, IDC_BRIDGERES), "n/a");
            EXPECT_FALSE(enabled(d, IDC_LEADWIRE));
            EXPECT_FALSE(checked(d, IDC_PROPEXCIT));
            pickText(d, IDC_BRIDGETYPE, type);
            EXPECT_TRUE(checked(d, IDC_PROPEXCIT));
            EXPECT_TRUE(enabled(d, IDC_BRIDGERES));
            // The record's 350 reappears once a bridge type is chosen.
            EXPECT_EQ(text(d, IDC_BRIDGERES), "350");
            EXPECT_TRUE(enabled(d, IDC_LEADWIRE));
            EXPECT_FALSE(enabled(d, IDC_LEADWIREOHMS));
            // The ohms field opens only after the leadwire box is clicked, and then shows the
            // record's 1.5.
            drv.click(item(d, IDC_LEADWIRE)->m_hWnd);
            EXPECT_TRUE(enabled(d, IDC_LEADWIREOHMS));
            EXPECT_EQ(text(d, IDC_LEADWIREOHMS), "1.5");
            drv.click(d, IDCANCEL);
        });
    }
}

TEST_F(LoLevPage2, ExcitationShowsItsRangeAndReadsBackItsVolts) {
    const struct {
        float volts;
        const char *shown;
        float stored;
    } cases[] = {{4.0f, "0.0", 0.0f}, {4.5f, "5.0", 5.0f}, {10.0f, "10.0", 10.0f}, {21.5f, "~22", 22.0f}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.volts);
        _genchan *c = fullBridge();
        // Diff Ampl without proportional excitation, before the volts under test are set.
        rec(c)->BridgeType = 0;
        rec(c)->ExcitProportional = 0;
        rec(c)->Excitation = k.volts;
        int read = -1;
        auto *page = new CDlgLoLevPage2(453, nullptr, c, c->XdcrRec, nullptr, nullptr, kSetAll);
        drv.onDialog(453, [&](CDialog &d) {
            EXPECT_EQ(text(d, IDC_EXCITATION), k.shown);
            // Called without typing, so it reads back exactly what the page displayed.
            read = page->ReadExcitationAndBridge();
            d.EndDialog(IDCANCEL);
        });
        page->DoModal();
        delete page;
        EXPECT_EQ(read, 1) << (boxTexts().empty() ? "" : boxTexts()[0]);
        EXPECT_EQ(rec(c)->Excitation, k.stored);
    }
}

TEST_F(LoLevPage2, CalibratedPageKeepsItsSettingsUntilTheCalibrationIsDeleted) {
    // Every control here must be disabled while CalDate is set and enabled again once the
    // calibration is deleted.
    static const int kLocked[] = {IDC_EXCITATION, IDC_PROPEXCIT, IDC_BRIDGETYPE, IDC_BRIDGERES,
                                  IDC_LEADWIRE,   IDC_LEADWIREOHMS, IDC_SHUNTACROSS, IDC_SIXWIRE};
    _genchan *c = fullBridge();
    // Any non-empty CalDate marks the channel calibrated.
    snprintf(c->CalDate, sizeof c->CalDate, "2026-12-01");
    run(c, [&](CDialog &d) {
        for (int id : kLocked) EXPECT_FALSE(enabled(d, id)) << id;
        // The reference shunt stays open on a calibrated page.
        EXPECT_TRUE(enabled(d, IDC_REFSHUNT));
        // The options dialog opens modally inside this script when IDC_CALIBRATE is clicked, so
        // its script is registered first.
        drv.onDialog(400, [&](CDialog &options) {
            drv.click(item(options, 15604)->m_hWnd); // delete
            drv.click(options, IDOK);
        });
        drv.click(d, IDC_CALIBRATE);
        EXPECT_STREQ(c->CalDate, "");
        for (int id : kLocked) EXPECT_TRUE(enabled(d, id)) << id;
        // After deletion the calibration controls are open as well.
        for (int id : {IDC_CALMODE1, IDC_CALMODE2, IDC_REFSHUNT, IDC_CALIBRATE}) EXPECT_TRUE(enabled(d, id)) << id;
        drv.click(d, IDCANCEL);
    });
}

TEST_F(LoLevPage2, ShuntToolsNeedABridgeWithResistance) {
    const struct {
        const char *type;
        const char *resistance; // null: as shown
    } cases[] = {{"Diff Ampl", nullptr}, {"Full Bridge", "0"}, {"Quarter Bridge", "ohms"}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.type);
        _genchan *c = fullBridge();
        drv.boxes.clear();
        run(c, [&](CDialog &d) {
            pickText(d, IDC_BRIDGETYPE, k.type);
            if (k.resistance != nullptr) typeIn(d, IDC_BRIDGERES, k.resistance);
            // The box appears during the pick, so its answer is queued first.
            drv.answerBox(IDOK);
            pickText(d, IDC_CALMODE2, "Shunt Tools ...");
            EXPECT_EQ(boxTexts(), std::vector<std::string>{T("TEXT_DLG_BRIDGE_NA")});
            // The refused choice leaves the list with nothing selected.
            EXPECT_EQ(drv.selection(item(d, IDC_CALMODE2)->m_hWnd), std::vector<int>{});
            EXPECT_FALSE(enabled(d, IDC_CALENG2));
            drv.click(d, IDCANCEL);
        });
    }
}

TEST_F(LoLevPage2, PageOneButtonValidatesThenGoesBack) {
    _genchan *c = fullBridge();
    // back and flag are the page's back and page2 pointers, and their values after each click show
    // whether the page left.
    int back = 0, flag = 1;
    const INT_PTR r = run(
        c,
        [&](CDialog &d) {
            typeIn(d, IDC_BRIDGERES, "99");
            drv.answerBox(IDOK);
            // "99" is below 100, so the click is refused and the page stays.
            drv.click(d, IDC_PAGE1);
            EXPECT_EQ(flag, 1) << "a refused page stays";
            EXPECT_EQ(back, 0);
            typeIn(d, IDC_BRIDGERES, "1000");
            pickText(d, IDC_REFSHUNT, "40 KOhm");
            drv.click(d, IDC_PAGE1);
        },
        &back, &flag);
    EXPECT_EQ(r, IDOK);
    EXPECT_EQ(back, 1);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(rec(c)->BridgeResist, 1000.0f);
    // "40 KOhm" is stored as RefShuntIdx 3.
    EXPECT_EQ(rec(c)->RefShuntIdx, 3);
}

} // namespace
