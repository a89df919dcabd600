// The smart module configuration dialogs: the smart bridge's bounds and which of its
// controls a module type and a calibration leave open, the thermocouple rows and their
// full scale check, and the hardware view of a module.
#include <gtest/gtest.h>

#include "hlss_fixture.h"

namespace {

using namespace hlsstest;

// SmartModCfg adds runBridge, which registers the script for the bridge template and returns the
// result of DoModal.
class SmartModCfg : public HlssTest {
protected:
    INT_PTR runBridge(_genchan *c, const std::function<void(CDialog &)> &script) {
        drv.onDialog(IDD_SMARTBRIDGECFG, script);
        return CDlgSmartBridgeCfg(nullptr, c).DoModal();
    }
};

// Bounds include their ends. Resistance runs from 100 to 10000 and the gage factor from 0.1 to 10.
// The bridge factor may be any non-zero value, including -2. Lead-wire ohms must be 0 or more.
// Text that is not a number gives kNotANumber.
TEST_F(SmartModCfg, BridgeBoundsAreInclusive) {
    struct Case {
        int id;
        const char *value;
        std::string message; // "" accepted
    };
    const std::string resist = F("TEXT_BADBRIDGERESIST", 100.0, 10000.0);
    const std::string gage = F("TEXT_DLG_GAGE_RANGE", 0.1, 10.0);
    const Case cases[] = {
        {IDC_BRIDGERES, "99.9", resist},   {IDC_BRIDGERES, "10000.1", resist}, {IDC_BRIDGERES, "100", ""},
        {IDC_BRIDGERES, "10000", ""},      {IDC_BRIDGERES, "n/a", kNotANumber}, {IDC_GAGEFACTOR, "0.1", ""},
        {IDC_GAGEFACTOR, "2x", kNotANumber},
        {IDC_GAGEFACTOR, "10", ""},        {IDC_GAGEFACTOR, "0.09", gage},     {IDC_GAGEFACTOR, "10.01", gage},
        {IDC_BRIDGEFACTOR, "0", T("TEXT_DLG_BRIDGEFACTOR_ZERO")},              {IDC_BRIDGEFACTOR, "-2", ""},
        {IDC_LEADWIREOHMS, "-0.5", F("TEXT_BADLEADWIREOHMS", 0.0)},            {IDC_LEADWIREOHMS, "", kNotANumber},
        {IDC_LEADWIREOHMS, "0", ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.id << " " << k.value);
        _genchan *c = hlss("u1", "SS1.c04", 4, kUniversalSN);
        // Lead-wire correction is turned on so that the lead-wire ohms edit is open for typing.
        bridgeOf(c)->DoLeadWireCorr = 1;
        drv.boxes.clear();
        const INT_PTR r = runBridge(c, [&](CDialog &d) {
            typeIn(d, k.id, k.value);
            // For a refused value, OK raises the box and the dialog stays open, so Cancel closes
            // it and DoModal returns IDCANCEL.
            if (!k.message.empty()) {
                drv.answerBox(IDOK);
                drv.click(d, IDOK);
                drv.click(d, IDCANCEL);
                return;
            }
            drv.click(d, IDOK);
        });
        EXPECT_EQ(r, k.message.empty() ? IDOK : IDCANCEL);
        if (k.message.empty()) {
            EXPECT_TRUE(drv.boxes.empty()) << boxTexts()[0];
            float v = 0.0f;
            // QemReadNumber turns the accepted text into v, which must exactly equal the field
            // chosen below.
            QemReadNumber(k.value, "%f", &v);
            // The id selects the field to compare; any id not listed falls through to
            // ExLeadWireOhms.
            const float stored = k.id == IDC_BRIDGERES     ? bridgeOf(c)->BridgeResist
                                 : k.id == IDC_GAGEFACTOR  ? bridgeOf(c)->GageFactor
                                 : k.id == IDC_BRIDGEFACTOR ? bridgeOf(c)->BridgeFactor
                                                            : bridgeOf(c)->ExLeadWireOhms;
            EXPECT_EQ(stored, v);
        } else {
            EXPECT_EQ(boxTexts(), std::vector<std::string>{k.message});
        }
    }
}

// The picks are stored as Excitation 10, BridgeType 2 and ShuntTarget 1. Unticking lead-wire sets
// DoLeadWireCorr to 0 and overwrites the stored 2.5 ohms with 0.
TEST_F(SmartModCfg, OkStoresTheChosenRowsAndTurnedOffLeadwireReadsZero) {
    _genchan *c = hlss("u1", "SS1.c04", 4, kUniversalSN);
    bridgeOf(c)->DoLeadWireCorr = 1;
    bridgeOf(c)->ExLeadWireOhms = 2.5f;
    const INT_PTR r = runBridge(c, [&](CDialog &d) {
        EXPECT_EQ(caption(d), "Smart Bridge Configuration");
        EXPECT_EQ(text(d, IDC_SMART_SERIAL), std::string("Serial Number = ") + kUniversalSN);
        EXPECT_EQ(drv.items(item(d, IDC_EXCITATION)->m_hWnd), (std::vector<std::string>{"5.0", "10.0"}));
        EXPECT_EQ(text(d, IDC_EXCITATION), "5.0");
        EXPECT_EQ(drv.items(item(d, IDC_BRIDGETYPE)->m_hWnd),
                  (std::vector<std::string>{"Full Bridge", "Half Bridge", "Quarter Bridge"}));
        pickText(d, IDC_EXCITATION, "10.0");
        pickText(d, IDC_BRIDGETYPE, "Half Bridge");
        pickText(d, IDC_SHUNTACROSS, "-Sig to -Ex (UpScale)");
        drv.click(item(d, IDC_LEADWIRE)->m_hWnd);
        drv.click(d, IDOK);
    });
    EXPECT_EQ(r, IDOK);
    EXPECT_EQ(bridgeOf(c)->Excitation, 10.0f);
    EXPECT_EQ(bridgeOf(c)->BridgeType, 2);
    EXPECT_EQ(bridgeOf(c)->ShuntTarget, 1);
    EXPECT_EQ(bridgeOf(c)->DoLeadWireCorr, 0);
    EXPECT_EQ(bridgeOf(c)->ExLeadWireOhms, 0.0f);
}

// Unticking shows "n/a" and disables the edit. Ticking again restores the typed 4.5, not the
// stored 1.0.
TEST_F(SmartModCfg, LeadwireOffAndOnShowsTheLastTypedValue) {
    _genchan *c = hlss("f1", "SS1.c01", 1, kFullSN);
    bridgeOf(c)->DoLeadWireCorr = 1;
    bridgeOf(c)->ExLeadWireOhms = 1.0f;
    runBridge(c, [&](CDialog &d) {
        typeIn(d, IDC_LEADWIREOHMS, "4.5");
        drv.click(item(d, IDC_LEADWIRE)->m_hWnd);
        EXPECT_EQ(text(d, IDC_LEADWIREOHMS), "n/a");
        EXPECT_FALSE(enabled(d, IDC_LEADWIREOHMS));
        drv.click(item(d, IDC_LEADWIRE)->m_hWnd);
        EXPECT_EQ(text(d, IDC_LEADWIREOHMS), "4.5");
        EXPECT_TRUE(enabled(d, IDC_LEADWIREOHMS));
        drv.click(d, IDCANCEL);
    });
}

// Only an uncalibrated universal bridge opens the type and shunt target combos. Every uncalibrated
// module opens the edits, and a calibration locks all of them.
TEST_F(SmartModCfg, ModuleTypeAndCalibrationDecideWhatMayChange) {
    struct Case {
        const char *conn;
        int type;
        const char *serial;
        bool calibrated;
        bool typeAndTarget; // the bridge type and shunt target combos
        bool edits;         // excitation, resistance, factors, leadwire box
    };
    const Case cases[] = {
        {"SS1.c01", 1, kFullSN, false, false, true},      {"SS1.c02", 2, kHalfSN, false, false, true},
        {"SS1.c03", 3, kQuarterSN, false, false, true},   {"SS1.c04", 4, kUniversalSN, false, true, true},
        {"SS1.c04", 4, kUniversalSN, true, false, false}, {"SS1.c01", 1, kFullSN, true, false, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.conn << (k.calibrated ? " calibrated" : ""));
        _genchan *c = hlss("b1", k.conn, k.type, k.serial);
        if (k.calibrated) snprintf(c->CalDate, sizeof c->CalDate, "2026-12-01");
        runBridge(c, [&](CDialog &d) {
            for (int id : {IDC_BRIDGETYPE, IDC_SHUNTACROSS}) EXPECT_EQ(enabled(d, id), k.typeAndTarget) << id;
            for (int id : {IDC_EXCITATION, IDC_BRIDGERES, IDC_GAGEFACTOR, IDC_BRIDGEFACTOR, IDC_LEADWIRE})
                EXPECT_EQ(enabled(d, id), k.edits) << id;
            // The type combo shows the stored BridgeType's entry of RC_BridgeType whether the
            // combo is enabled or not.
            EXPECT_EQ(text(d, IDC_BRIDGETYPE), RC_BridgeType[bridgeOf(c)->BridgeType]);
            drv.click(d, IDCANCEL);
        });
    }
}

// When uncalibrated, the dialog offers four types with K preselected and stores a pick without any
// full scale check. When calibrated, the type is locked. A full scale up to 1300 exceeds type T's
// 400, and answering YES clips FSMax to 400 and sets changed to 1.
TEST_F(SmartModCfg, ThermocoupleRowsAndTheFullScaleCheckOfACalibratedChannel) {
    _genchan *c = hlss("t1", "SS1.c05", 5, kTCSN);
    c->CalDate[0] = '\0'; // the module type's defaults date the channel
    int changed = 0;
    drv.onDialog(IDD_SMARTTCCFG, [&](CDialog &d) {
        EXPECT_EQ(caption(d), "Smart IsoTC Configuration");
        EXPECT_EQ(drv.items(item(d, IDC_HLSS_TCTYPE)->m_hWnd),
                  (std::vector<std::string>{"Type T [-200 to 400 C]", "Type J [-200 to 1200 C]",
                                            "Type K [-200 to 1372 C]", "Type E [-200 to 1000 C]"}));
        EXPECT_EQ(text(d, IDC_HLSS_TCTYPE), "Type K [-200 to 1372 C]");
        EXPECT_TRUE(enabled(d, IDC_HLSS_TCTYPE));
        // Row 1 is Type J and is stored as 2, so the stored type is the row index plus one.
        pick(d, IDC_HLSS_TCTYPE, 1);
        drv.click(d, IDOK);
    });
    EXPECT_EQ(CDlgSmartTCCfg(nullptr, c, &changed).DoModal(), IDOK);
    EXPECT_EQ(tcOf(c)->TCType, 2);
    EXPECT_EQ(changed, 0) << "an uncalibrated channel's full scale is not checked";
    EXPECT_TRUE(drv.boxes.empty());

    // Calibrated: the stored type T (up to 400 C) against a full scale up to 1300 C; the
    // user lets the check move the limits, which the caller is told.
    snprintf(c->CalDate, sizeof c->CalDate, "2026-12-01");
    tcOf(c)->TCType = 1;
    rec(c)->Gen.CalSlope = 1.0f;
    rec(c)->Gen.CalIntercept = 0.0f;
    c->FSMin = -100.0f;
    c->FSMax = 1300.0f;
    drv.answerBox(IDYES);
    drv.onDialog(IDD_SMARTTCCFG, [&](CDialog &d) {
        EXPECT_FALSE(enabled(d, IDC_HLSS_TCTYPE));
        drv.click(d, IDOK);
    });
    EXPECT_EQ(CDlgSmartTCCfg(nullptr, c, &changed).DoModal(), IDOK);
    EXPECT_EQ(tcOf(c)->TCType, 1);
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_EQ(changed, 1);
    // FSMax is clipped to 400, the top of the type T range.
    EXPECT_EQ(c->FSMax, 400.0f);
}

// The text is the serial, then " (Code = version)", then a blank CRLF line, then each of the
// module's entries ending in CRLF. A module with no entries ends after the blank line.
TEST_F(SmartModCfg, HardwareViewShowsTheModuleEntriesInOrder) {
    struct Case {
        const char *board;
        int conn;
        std::string text;
    };
    const Case cases[] = {
        {"SS1", 1,
         std::string(kFullSN) + " (Code = v1.1)\r\n\r\nFormat=QemIniChanFile_v1\r\nID_1=load1\r\nUI_Rack=A7\r\n"},
        {"SS1", 2, std::string(kHalfSN) + " (Code = v1.2)\r\n\r\nUI_Gain=2\r\nUI_Note=spare\r\n"},
        {"SS1", 4, std::string(kUniversalSN) + " (Code = v1.4)\r\n\r\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.conn);
        EXPECT_EQ(SmartModHardText(moduleAt(k.board, k.conn)), k.text);
    }
    // A record filled to its last byte (no NUL) prints its whole width and no more.
    _smartmod full{};
    memset(full.SerialNum, 'S', sizeof full.SerialNum);
    memset(full.CodeVersion, 'v', sizeof full.CodeVersion);
    EXPECT_EQ(SmartModHardText(&full), std::string(32, 'S') + " (Code = " + std::string(16, 'v') + ")\r\n\r\n");
}

// The hardware button shows the module's text when a module is present. When none is present, the
// bridge dialog and the thermocouple dialog each name the connector in their own message.
TEST_F(SmartModCfg, HardwareButtonOpensTheViewOrTellsThereIsNoModule) {
    _genchan *here = hlss("f1", "SS1.c01", 1, kFullSN);
    drv.onDialog(IDD_SMARTHARDPARMS, [&](CDialog &d) {
        EXPECT_EQ(caption(d), "Smart Module Hardware Parms");
        EXPECT_EQ(text(d, IDC_HLSS_HARDTEXT), SmartModHardText(moduleAt("SS1", 1)));
        drv.click(d, IDOK);
    });
    runBridge(here, [&](CDialog &d) {
        drv.click(item(d, IDC_SMART_HARDWARE)->m_hWnd);
        drv.click(d, IDCANCEL);
    });
    EXPECT_TRUE(drv.boxes.empty());

    // SS1.c07 has no module, so this bridge dialog shows the no-module box, answered by the queued
    // OK.
    _genchan *away = hlss("f2", "SS1.c07", 1, kFullSN);
    drv.answerBox(IDOK);
    runBridge(away, [&](CDialog &d) {
        drv.click(item(d, IDC_SMART_HARDWARE)->m_hWnd);
        drv.click(d, IDCANCEL);
    });
    _genchan *tc = hlss("t2", "SS1.c08", 5, kTCSN);
    int changed = 0;
    drv.answerBox(IDOK);
    drv.onDialog(IDD_SMARTTCCFG, [&](CDialog &d) {
        drv.click(item(d, IDC_SMART_HARDWARE)->m_hWnd);
        drv.click(d, IDCANCEL);
    });
    CDlgSmartTCCfg(nullptr, tc, &changed).DoModal();
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{F("TEXT_DLG_SMB_NO_MODULE", "Node1:SS1.c07"),
                                                    F("TEXT_DLG_HLSS_NO_MODULE", "Node1:SS1.c08")}));
}

} // namespace
