// The bridge page 2: the bridge configuration, its bounds and the shunt tools entry.
#include <gtest/gtest.h>

#include "dlg_fixture.h"

namespace {

using dlgtest::DlgTest;

class BridgePage2 : public DlgTest {
protected:
    // The channels' board is in the hardware list, so the page's closing consistency
    // check has nothing to say.
    void SetUp() override {
        DlgTest::SetUp();
        if (HasFatalFailure()) return;
        // Connectors 1 to 3 are free on br1, which covers the c01 the tests bind to.
        bridgeBoard("br1", {1, 2, 3});
    }
    _bridgexdcr *rec(_genchan *c) { return static_cast<_bridgexdcr *>(c->XdcrRec); }
    // Runs page 2 with the script; OK's result.
    INT_PTR run(_genchan *c, const std::function<void(CDialog &)> &script) {
        int back = 0, flag = 1;
        CDlgBridgePage2 page(485, nullptr, c, c->XdcrRec, &back, &flag, kSetAll);
        drv.onDialog(485, script);
        return page.DoModal();
    }
};

// Diff Ampl greys out the four bridge fields, which show "n/a", and clears lead wire correction.
// On OK the resistance and lead wire fields are zeroed, while the gage and bridge factors are
// kept.
TEST_F(BridgePage2, DiffAmplShowsNotApplicableAndStoresNoResistance) {
    _genchan *c = bridge("b1", "br1.c01");
    rec(c)->GageFactor = 2.1f;
    rec(c)->BridgeFactor = 4.0f;
    rec(c)->DoLeadWireCorr = 1;
    rec(c)->ExLeadWireOhms = 3.0f;
    const INT_PTR r = run(c, [&](CDialog &d) {
        pickText(d, IDC_BRIDGETYPE, "Diff Ampl");
        for (int id : {IDC_BRIDGERES, IDC_GAGEFACTOR, IDC_BRIDGEFACTOR, IDC_LEADWIREOHMS}) {
            EXPECT_EQ(text(d, id), "n/a") << id;
            EXPECT_FALSE(enabled(d, id)) << id;
        }
        EXPECT_EQ(drv.check(item(d, IDC_LEADWIRE)->m_hWnd), BST_UNCHECKED);
        drv.click(d, IDOK);
    });
    EXPECT_EQ(r, IDOK);
    EXPECT_EQ(rec(c)->BridgeType, 0);
    EXPECT_EQ(rec(c)->BridgeResist, 0.0f);
    EXPECT_EQ(rec(c)->DoLeadWireCorr, 0);
    EXPECT_EQ(rec(c)->ExLeadWireOhms, 0.0f);
    EXPECT_EQ(rec(c)->GageFactor, 2.1f);
    EXPECT_EQ(rec(c)->BridgeFactor, 4.0f);
}

// Values the page shows from the record come back as they were when the user leaves
// them: a check or an OK never rounds a stored calibration step or limit.
TEST_F(BridgePage2, StoredValuesComeBackWithEveryDigit) {
    _genchan *c = bridge("b1", "br1.c01");
    rec(c)->Gen.Step[0] = {2, 0.1f, 0.333333343f};
    rec(c)->Gen.Step[1] = {3, -435.97389f, 1.23456789f};
    rec(c)->BridgeResist = 350.123456f;
    rec(c)->GageFactor = 2.0123456f;
    c->FSMin = -2500.12345f;
    c->FSMax = 2500.98765f;
    // A copy of the record made before the page runs, to compare each value bit for bit
    // afterwards.
    const _bridgexdcr before = *rec(c);
    const float fsMin = c->FSMin, fsMax = c->FSMax;
    EXPECT_EQ(run(c, [&](CDialog &d) { drv.click(d, IDOK); }), IDOK);
    for (int s = 0; s < 2; ++s) {
        EXPECT_EQ(rec(c)->Gen.Step[s].EngValue, before.Gen.Step[s].EngValue) << s;
        EXPECT_EQ(rec(c)->Gen.Step[s].SigValue, before.Gen.Step[s].SigValue) << s;
    }
    EXPECT_EQ(rec(c)->BridgeResist, before.BridgeResist);
    EXPECT_EQ(rec(c)->GageFactor, before.GageFactor);
    EXPECT_EQ(c->FSMin, fsMin);
    EXPECT_EQ(c->FSMax, fsMax);
}

// Moving from Diff Ampl to Full Bridge ticks proportional excitation, shows the 350 ohm default
// and enables lead wire correction. The lead wire ohms stay "n/a" until the box is ticked, then
// show 0.
TEST_F(BridgePage2, FullBridgeAfterDiffAmplTicksProportional) {
    _genchan *c = bridge("b1", "br1.c01");
    rec(c)->BridgeType = 0;
    rec(c)->ExcitProportional = 0;
    rec(c)->DoLeadWireCorr = 0;
    run(c, [&](CDialog &d) {
        EXPECT_EQ(text(d, IDC_BRIDGERES), "n/a");
        EXPECT_FALSE(enabled(d, IDC_LEADWIRE));
        EXPECT_EQ(drv.check(item(d, IDC_PROPEXCIT)->m_hWnd), BST_UNCHECKED);
        pickText(d, IDC_BRIDGETYPE, "Full Bridge");
        EXPECT_EQ(drv.check(item(d, IDC_PROPEXCIT)->m_hWnd), BST_CHECKED);
        EXPECT_TRUE(enabled(d, IDC_BRIDGERES));
        EXPECT_EQ(text(d, IDC_BRIDGERES), "350");
        EXPECT_TRUE(enabled(d, IDC_LEADWIRE));
        EXPECT_EQ(text(d, IDC_LEADWIREOHMS), "n/a");
        drv.click(item(d, IDC_LEADWIRE)->m_hWnd);
        EXPECT_TRUE(enabled(d, IDC_LEADWIREOHMS));
        EXPECT_EQ(text(d, IDC_LEADWIREOHMS), "0");
        drv.click(d, IDCANCEL);
    });
}

// Each bound is accepted exactly at its limit. A value just past a limit gets the range message,
// and text that is not a number gets kNotANumber.
TEST_F(BridgePage2, ConfigurationBoundsAreInclusive) {
    struct Case {
        int id;
        const char *value;
        std::string message; // "" accepted
    };
    const Case cases[] = {
        {IDC_BRIDGERES, "99.9", F("TEXT_BADBRIDGERESIST", 100.0, 10000.0)},
        {IDC_BRIDGERES, "10000.1", F("TEXT_BADBRIDGERESIST", 100.0, 10000.0)},
        {IDC_BRIDGERES, "100", ""},
        {IDC_BRIDGERES, "10000", ""},
        {IDC_GAGEFACTOR, "0.1", ""},
        {IDC_GAGEFACTOR, "10", ""},
        {IDC_GAGEFACTOR, "10.01", F("TEXT_DLG_GAGE_RANGE", 0.1, 10.0)},
        {IDC_BRIDGEFACTOR, "0", T("TEXT_DLG_BRIDGEFACTOR_ZERO")},
        {IDC_BRIDGEFACTOR, "nan", kNotANumber},
        {IDC_LEADWIREOHMS, "-0.5", F("TEXT_BADLEADWIREOHMS", 0.0)},
        {IDC_LEADWIREOHMS, "", kNotANumber},
        {IDC_GAGEFACTOR, "2x", kNotANumber},
        {IDC_BRIDGERES, "350abc", kNotANumber},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.id << " = " << k.value);
        _genchan *c = bridge("b1", "br1.c01");
        // Set for every case, as the shunt check further down also sets it alongside Diff Ampl.
        rec(c)->Excitation = 5.0f;
        drv.boxes.clear();
        // Created on the heap with no out values so the script can call ReadBridgeConfig directly.
        // The script then closes the page with Cancel.
        auto *page = new CDlgBridgePage2(485, nullptr, c, c->XdcrRec, nullptr, nullptr, kSetAll);
        int read = -1;
        drv.onDialog(485, [&](CDialog &d) {
            typeIn(d, k.id, k.value);
            // The answer is queued before the read, because the refusal shows its box during that
            // read.
            if (!k.message.empty()) drv.answerBox(IDOK);
            read = readOrRefused([&] { return page->ReadBridgeConfig(); });
            d.EndDialog(IDCANCEL);
        });
        page->DoModal();
        delete page;
        // The expected read is 1 when accepted, 0 when refused with a message, and -2 when the
        // text is not a number.
        EXPECT_EQ(read, k.message.empty() ? 1 : k.message == kNotANumber ? -2 : 0);
        if (!k.message.empty()) {
            EXPECT_EQ(boxTexts(), std::vector<std::string>{k.message});
        } else {
            EXPECT_TRUE(drv.boxes.empty()) << boxTexts()[0];
        }
    }
}

// Shunt Tools cannot apply to Diff Ampl. The page shows the message, leaves step 2's mode combo
// with no selection and disables its engineering value.
TEST_F(BridgePage2, ShuntToolsOnDiffAmplLeavesTheStepWithoutMode) {
    _genchan *c = bridge("b1", "br1.c01");
    rec(c)->BridgeType = 0;
    rec(c)->Excitation = 5.0f;
    run(c, [&](CDialog &d) {
        drv.answerBox(IDOK);
        pickText(d, IDC_CALMODE2, "Shunt Tools ...");
        EXPECT_EQ(boxTexts(), std::vector<std::string>{T("TEXT_DLG_BRIDGE_NA")});
        EXPECT_EQ(drv.selection(item(d, IDC_CALMODE2)->m_hWnd), std::vector<int>{});
        EXPECT_FALSE(enabled(d, IDC_CALENG2));
        drv.click(d, IDCANCEL);
    });
}

// The first Page 1 click has FSMax -9000 and is refused, so flag stays 1. The second click, with
// 9000, ends the page with IDOK, back set to 1 and flag set to 0.
TEST_F(BridgePage2, PageOneButtonValidatesThenGoesBack) {
    _genchan *c = bridge("b1", "br1.c01");
    int back = 0, flag = 1;
    CDlgBridgePage2 page(485, nullptr, c, c->XdcrRec, &back, &flag, kSetAll);
    drv.onDialog(485, [&](CDialog &d) {
        EXPECT_EQ(caption(d), "Bridge Channel <b1> [2 of 2]");
        typeIn(d, IDC_FSMAX, "-9000");
        drv.answerBox(IDOK);
        drv.click(d, IDC_PAGE1);
        EXPECT_EQ(flag, 1) << "a refused page stays";
        typeIn(d, IDC_FSMAX, "9000");
        drv.click(d, IDC_PAGE1);
    });
    EXPECT_EQ(page.DoModal(), IDOK);
    EXPECT_EQ(back, 1);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(c->FSMax, 9000.0f);
}

} // namespace

namespace {

// The date marks the channel as calibrated, so step 1's mode is locked when the page opens.
TEST_F(BridgePage2, CalibrateDeleteReopensTableAndConfiguration) {
    _genchan *c = bridge("b1", "br1.c01");
    snprintf(c->CalDate, sizeof c->CalDate, "2026-12-01");
    // Step 1's signal was measured by the calibration; step 2's was typed in.
    rec(c)->Gen.Step[0] = {1, 100.0f, 1.5f};
    rec(c)->Gen.Step[1] = {2, 200.0f, 2.5f};
    run(c, [&](CDialog &d) {
        EXPECT_FALSE(enabled(d, IDC_CALMODE1));
        EXPECT_EQ(text(d, IDC_CALSIG1), "1.5");
        drv.onDialog(400, [&](CDialog &options) {
            // The options dialog opens with 15603 preset; 15604 is the one clicked.
            EXPECT_EQ(drv.check(item(options, 15603)->m_hWnd), BST_CHECKED);
            EXPECT_FALSE(enabled(options, 15606)); // no shunt loop from a page
            drv.click(item(options, 15604)->m_hWnd);
            drv.click(options, IDOK);
        });
        drv.click(d, IDC_CALIBRATE);
        // Choosing 15604 clears the calibration date and step 1's measured signal, but keeps step
        // 2's typed signal and unlocks the table and the bridge configuration.
        EXPECT_STREQ(c->CalDate, "");
        EXPECT_EQ(text(d, IDC_CALDATE), "");
        EXPECT_EQ(text(d, IDC_CALSIG1), "") << "the deleted calibration's measured signal stays on show";
        EXPECT_EQ(text(d, IDC_CALSIG2), "2.5");
        for (int id : {IDC_CALMODE1, IDC_CALMODE2, IDC_CALENG1, IDC_BRIDGETYPE, IDC_BRIDGERES, IDC_EXCITATION})
            EXPECT_TRUE(enabled(d, id)) << id;
        EXPECT_TRUE(enabled(d, IDC_CALIBRATE));
        drv.click(d, IDCANCEL);
    });
}

// Only ".c" followed by exactly two digits from 01 to 16 is accepted. A refusal quotes the suffix
// from the dot on, or "" when the ID has no dot.
TEST_F(BridgePage2, ConnectorSuffixMustNameConnector1To16) {
    struct Case {
        const char *conn;
        bool accepted;
    };
    const Case cases[] = {{"br1.c01", true}, {"br1.c16", true}, {"br1.c17", false}, {"br1.c00", false},
                          {"br1.c1", false}, {"br1.d01", false}, {"br1", false},    {"br1.c011", false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.conn);
        _genchan *c = bridge("b1", k.conn);
        drv.boxes.clear();
        if (!k.accepted) drv.answerBox(IDOK);
        EXPECT_EQ(ChanCheckConnSuffix(&mainWnd, c), k.accepted ? 1 : 0);
        if (!k.accepted) {
            const char *dot = strchr(k.conn, '.');
            EXPECT_EQ(boxTexts(), std::vector<std::string>{F("TEXT_DLG_BAD_SUFFIX", dot != nullptr ? dot : "")});
            EXPECT_EQ(drv.boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONEXCLAMATION));
        }
    }
}

} // namespace

namespace {

// An uncalibrated channel runs the calibration on its first click. This fills the date, sets slope
// 1000 and intercept 0, and locks the table and configuration, while the Calibrate button stays
// enabled.
TEST_F(BridgePage2, CalibrateRunLocksTheTableAndACheckOpensTheSlopePlot) {
    // Both steps carry their signal values (0 at 0, 1 V at 1000), so the run computes
    // 1000 units per volt without reading the board.
    _genchan *c = bridge("b1", "br1.c01");
    auto *x = static_cast<_genxdcr *>(c->XdcrRec);
    int plots = 0;
    std::string deviation;
    run(c, [&](CDialog &d) {
        ASSERT_TRUE(enabled(d, IDC_CALMODE1));
        drv.click(d, IDC_CALIBRATE);
        EXPECT_STRNE(c->CalDate, "");
        EXPECT_EQ(text(d, IDC_CALDATE), c->CalDate);
        EXPECT_EQ(x->CalSlope, 1000.0f);
        EXPECT_EQ(x->CalIntercept, 0.0f);
        for (int id : {IDC_CALMODE1, IDC_CALMODE2, IDC_CALENG1, IDC_CALENG2, IDC_CALSIG1, IDC_CALSIG2,
                       IDC_BRIDGETYPE, IDC_BRIDGERES, IDC_EXCITATION})
            EXPECT_FALSE(enabled(d, id)) << id;
        EXPECT_TRUE(enabled(d, IDC_CALIBRATE));
        EXPECT_TRUE(boxTexts().empty()) << boxTexts()[0];

        // A calibrated channel offers the options; the preset one is the check.
        const std::string date = c->CalDate;
        // On a calibrated channel the second click opens the options with the check preset.
        // Accepting them opens plot 401 once.
        drv.onDialog(400, [&](CDialog &options) {
            EXPECT_EQ(drv.check(item(options, 15603)->m_hWnd), BST_CHECKED);
            drv.click(options, IDOK);
        });
        drv.onDialog(401, [&](CDialog &plot) {
            ++plots;
            deviation = text(plot, 16208);
            drv.click(plot, IDOK);
        });
        drv.click(d, IDC_CALIBRATE);
        // The check changes nothing and leaves the table locked.
        EXPECT_EQ(c->CalDate, date);
        EXPECT_EQ(x->CalSlope, 1000.0f);
        EXPECT_FALSE(enabled(d, IDC_CALMODE1));
        EXPECT_FALSE(enabled(d, IDC_BRIDGETYPE));
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(plots, 1);
    // Both steps lie exactly on the fitted line, so the plot's maximum deviation is 0.
    EXPECT_NE(deviation.find("Max Deviation = 0 "), std::string::npos) << deviation;
}

} // namespace
