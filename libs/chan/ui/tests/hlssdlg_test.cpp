// The smart-module high-level channel pages: connectors with and without modules, the
// data types a thermocouple module allows, the transducer power and the lite edition's
// ICP adapter, a module channel's page, replacing a module, the shunt tools entry and
// the signal limits of the full scale check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "hlss_fixture.h"

namespace {

using hlsstest::HlssTest;
using namespace hlsstest;

// HlssDlg adds two helpers to HlssTest. runPage2 opens page 2 modally with a test script, and
// checked reads a check box's state through the driver.
class HlssDlg : public HlssTest {
protected:
    // Runs page 2 on the template the channel's board calls for; the script sees it open.
    INT_PTR runPage2(_genchan *c, const std::function<void(CDlgHlssPage2 &, CDialog &)> &script) {
        // The page receives the addresses of back and flag. flag starts at 1, and neither value is
        // looked at after the dialog returns.
        int back = 0, flag = 1;
        // The lite template is chosen when Hlss_Is_Vesk_Lite reports the channel's board as lite.
        // The script's item lookups therefore see that template's controls; for example,
        // IDC_HLSS_ICP exists only on the lite page.
        const UINT id = Hlss_Is_Vesk_Lite(c) ? IDD_HLSSPAGE2LITE : IDD_HLSSPAGE2;
        CDlgHlssPage2 page(id, nullptr, c, c->XdcrRec, &back, &flag, kSetAll);
        // The script is registered under the template id before DoModal, so it runs once the page
        // is open. Every script passed here ends the dialog itself, by EndDialog or a Cancel
        // click.
        drv.onDialog(id, [&](CDialog &d) { script(page, d); });
        return page.DoModal();
    }
    // Only BST_CHECKED counts as true; any other state reads as unchecked.
    bool checked(CDialog &d, int id) { return drv.check(item(d, id)->m_hWnd) == BST_CHECKED; }
};

// A channel with no ID and no connector goes through the defaults list (dialog 429) and then page
// 1. Picking the 80000 mV voltage input gives divider mode 1 and an FSMax of 80000.
TEST_F(HlssDlg, NewChannelTakesAFreeConnectorWithoutModuleWhilePageOneListsAll) {
    _genchan *c = hlss("unused", "");
    setID(c, "");
    // With ConnID cleared, the configuration chooses a connector itself. The next test shows that
    // the free connectors without a module are SS1.c06 to c08 and SS2.c02, and SS1.c06 is the
    // first of these.
    c->ConnID[0] = '\0';
    drv.onDialog(429, [&](CDialog &d) {
        EXPECT_EQ(drv.items(item(d, IDC_LISTSELECT)->m_hWnd),
                  (std::vector<std::string>{"Blank [No defaults]", "Voltage Input [10000 mv range]",
                                            "Voltage Input [80000 mv range]",
                                            "ICP Accelerometer [Sensitivity : 100 mv/g]"}));
        // Index 2 is the third entry, "Voltage Input [80000 mv range]", which the checks after the
        // dialog rely on.
        drv.clickLine(item(d, IDC_LISTSELECT)->m_hWnd, 2);
        drv.click(d, IDOK);
    });
    drv.onDialog(IDD_HLSSPAGE1, [&](CDialog &d) {
        EXPECT_EQ(caption(d), "High Level SS Channel [1 of 2]");
        // The combo preselects the free connector without a module, but its list still holds all
        // eight SS1 and three SS2 connectors, with or without modules.
        EXPECT_EQ(text(d, IDC_CONNECTOR), "Node1:SS1.c06");
        std::vector<std::string> all;
        for (int n = 1; n <= 8; ++n) all.push_back("Node1:SS1.c0" + std::to_string(n));
        for (int n = 1; n <= 3; ++n) all.push_back("Node1:SS2.c0" + std::to_string(n));
        EXPECT_EQ(drv.items(item(d, IDC_CONNECTOR)->m_hWnd), all);
        drv.click(d, IDOK);
    });
    // The result is 1 when both dialogs end with OK. The stored ConnID then drops the "Node1:"
    // prefix shown in the combo.
    EXPECT_EQ(XDMS_HLSSConfig(c, 1, nullptr, nullptr), 1);
    EXPECT_STREQ(c->ConnID, "SS1.c06");
    EXPECT_EQ(rec(c)->XdcrMode, 1) << "the 80000 mV default goes through the divider";
    EXPECT_EQ(c->FSMax, 80000.0f);
    EXPECT_NE(c->SpecText, nullptr);
}

// The four connectors without modules are made unavailable, so the configuration shows only the
// no-connector box and returns 0.
TEST_F(HlssDlg, NoConnectorWithoutModuleOpensNoDialog) {
    // Avail is indexed from zero, so connector n is Avail[n - 1], and boards[1].Avail[1] is
    // SS2.c02.
    for (int n : {6, 7, 8}) boards[0].Avail[n - 1] = 0;
    boards[1].Avail[1] = 0;
    _genchan *c = hlss("unused", "");
    c->ConnID[0] = '\0';
    // The single queued OK answers the one box this case raises.
    drv.answerBox(IDOK);
    EXPECT_EQ(XDMS_HLSSConfig(c, 1, nullptr, nullptr), 0);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{F("TEXT_DLG_NO_CONN_AVAIL", "High Level SS")});
    // No default list: an unscripted dialog would fail the test.
}

// The data type list and ReadDataType are checked on a channel without a module, a full bridge
// module and a thermocouple module. Only the thermocouple case narrows the list to the float type.
TEST_F(HlssDlg, ThermocoupleModuleAllowsOnlyTheFloatDataType) {
    struct Case {
        const char *conn;
        int type;
        const char *serial;
        std::vector<std::string> types;
    };
    const std::vector<std::string> three{"32 Bit Float", "16 Bit Integer", "8 Bit Integer"};
    const Case cases[] = {
        {"SS1.c06", 0, "", three},
        {"SS1.c01", 1, kFullSN, three},
        {"SS1.c05", 5, kTCSN, {"32 Bit Float"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.conn);
        _genchan *c = hlss("h1", k.conn, k.type, k.serial);
        // The thermocouple case is expected to change this starting value to 32; the other two
        // cases keep it.
        c->ChanDataType = 784;
        int page2 = 0;
        CDlgHlssPage1 page(IDD_HLSSPAGE1, nullptr, c, c->XdcrRec, &page2, kSetAll, nullptr, nullptr);
        drv.onDialog(IDD_HLSSPAGE1, [&](CDialog &d) {
            EXPECT_EQ(drv.items(item(d, IDC_DATATYPE)->m_hWnd), k.types);
            // ReadDataType returns 1 in all three cases, including the thermocouple case, where it
            // replaces the stored type.
            EXPECT_EQ(page.ReadDataType(), 1);
            // Cancel closes the page, yet the thermocouple's 32 is still seen afterwards, so
            // ReadDataType has already written the type.
            d.EndDialog(IDCANCEL);
        });
        page.DoModal();
        EXPECT_EQ(c->ChanDataType, k.type == 5 ? 32 : 784);
    }
}

// Power is read as one whole number. The full edition takes 0 and 3 to 28. The lite edition takes
// 15 and 24 but refuses 2, 3, 16 and 28. Text that is not a plain whole number, such as "12.0",
// "-3" or "", raises an integer prompt and then the framework's CUserException.
TEST_F(HlssDlg, TransducerPowerIsAWholeNumberInTheEditionsRange) {
    struct Case {
        const char *conn; // SS2 is the lite edition
        const char *power;
        bool accepted;
        bool number = true; // false: not one whole number, refused as a field is
    };
    const Case cases[] = {
        {"SS1.c06", "12", true},  {"SS1.c06", "2", false},  {"SS2.c02", "2", false},
        {"SS1.c06", "3", true},   {"SS2.c02", "3", false},  {"SS1.c06", "28", true}, {"SS2.c02", "28", false},
        {"SS2.c02", "15", true},  {"SS2.c02", "16", false}, {"SS2.c02", "24", true}, {"SS1.c06", "0", true},
        {"SS1.c06", "12.0", false, false}, {"SS1.c06", "-3", false, false}, {"SS1.c06", "volts", false, false},
        {"SS1.c06", "12abc", false, false}, {"SS1.c06", "", false, false},  {"SS1.c06", "1e40x", false, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.conn << " " << k.power);
        _genchan *c = hlss("h1", k.conn);
        // The third character of the connector names the board, so "SS2.c02" gives '2', which is
        // the lite edition.
        const bool lite = k.conn[2] == '2';
        drv.boxes.clear();
        int read = -1;
        // This value is kept to prove that text which is not a number leaves ExcitRange unchanged.
        const uint32_t before = rec(c)->ExcitRange;
        runPage2(c, [&](CDlgHlssPage2 &page, CDialog &d) {
            typeIn(d, IDC_HLSS_POWER, k.power);
            // A refused value shows exactly one box, so one OK is queued before the read.
            if (!k.accepted) drv.answerBox(IDOK);
            try {
                read = page.ReadPower();
            } catch (const CUserException &) {
                // -2 separates a throw from a 0 return; a 0 return means a number that failed the
                // range check.
                read = -2; // the framework's refusal ends the handling
            }
            d.EndDialog(IDCANCEL);
        });
        // For example, on SS1.c06 "12.0" gives -2, "2" gives 0 and "0" gives 1.
        EXPECT_EQ(read, k.accepted ? 1 : k.number ? 0 : -2);
        if (k.accepted) {
            EXPECT_TRUE(drv.boxes.empty()) << boxTexts()[0];
            // atoi turns the accepted text into the expected value; for example, "0" is stored as
            // 0.
            EXPECT_EQ(rec(c)->ExcitRange, static_cast<uint32_t>(atoi(k.power)));
        } else if (!k.number) {
            EXPECT_EQ(boxTexts(), std::vector<std::string>{"Please enter a positive integer."});
            EXPECT_EQ(rec(c)->ExcitRange, before);
        } else {
            // The lite message carries 4, 15 and 24, while the full edition's message carries 3
            // and 28.
            EXPECT_EQ(boxTexts(), std::vector<std::string>{lite ? F("TEXT_BAD_HLSS_VL_EXCIT_RNG", 4, 15, 24)
                                                                : F("TEXT_BAD_HLSS_EXCIT_RNG", 3, 28)});
        }
    }
}

// On the lite page, typing 24 ticks the ICP box and locks the power edit. Unticking the box sets
// the power to "0" and unlocks it, and ticking it again restores "24" and locks it.
TEST_F(HlssDlg, LiteIcpAdapterSetsTwentyFourVoltsAndLocksThePower) {
    _genchan *c = hlss("h1", "SS2.c02");
    runPage2(c, [&](CDlgHlssPage2 &, CDialog &d) {
        EXPECT_FALSE(checked(d, IDC_HLSS_ICP));
        EXPECT_TRUE(enabled(d, IDC_HLSS_POWER));
        typeIn(d, IDC_HLSS_POWER, "24");
        EXPECT_TRUE(checked(d, IDC_HLSS_ICP)) << "typing 24 is the adapter's supply";
        EXPECT_FALSE(enabled(d, IDC_HLSS_POWER));
        drv.click(item(d, IDC_HLSS_ICP)->m_hWnd);
        EXPECT_EQ(text(d, IDC_HLSS_POWER), "0");
        EXPECT_TRUE(enabled(d, IDC_HLSS_POWER));
        drv.click(item(d, IDC_HLSS_ICP)->m_hWnd);
        EXPECT_EQ(text(d, IDC_HLSS_POWER), "24");
        EXPECT_FALSE(enabled(d, IDC_HLSS_POWER));
        drv.click(d, IDCANCEL);
    });
    // A stored 24 V opens with the box ticked; the full edition has no box.
    rec(c)->ExcitRange = 24;
    // When 24 is already stored, the page opens with the box ticked and the power locked.
    runPage2(c, [&](CDlgHlssPage2 &, CDialog &d) {
        EXPECT_TRUE(checked(d, IDC_HLSS_ICP));
        EXPECT_FALSE(enabled(d, IDC_HLSS_POWER));
        drv.click(d, IDCANCEL);
    });
    _genchan *full = hlss("h2", "SS1.c06");
    runPage2(full, [&](CDlgHlssPage2 &, CDialog &d) {
        // item returns nullptr because the full template has no IDC_HLSS_ICP control.
        EXPECT_EQ(item(d, IDC_HLSS_ICP), nullptr);
        drv.click(d, IDCANCEL);
    });
}

// For each module kind, including the lite thermocouple on SS2.c01, page 2 names the module, shows
// "@Vesk" as the power, and disables the power and divider controls. A channel without a module
// shows "None", "0" and an enabled divider.
TEST_F(HlssDlg, ModuleChannelShowsVeskPowerAndNoDivider) {
    struct Case {
        const char *conn;
        int type;
        const char *serial;
        const char *name;
    };
    const Case cases[] = {
        {"SS1.c01", 1, kFullSN, "Full Bridge"},           {"SS1.c02", 2, kHalfSN, "Half Bridge"},
        {"SS1.c03", 3, kQuarterSN, "Quarter Bridge"},     {"SS1.c04", 4, kUniversalSN, "Universal Bridge"},
        {"SS1.c05", 5, kTCSN, "Isolated Thermocouple"},   {"SS2.c01", 5, kLiteTCSN, "Isolated Thermocouple"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.conn);
        _genchan *c = hlss("m1", k.conn, k.type, k.serial);
        // XdcrMode is 1 on purpose, to show that the divider stays disabled even when it is set.
        rec(c)->XdcrMode = 1;
        int read = -1;
        runPage2(c, [&](CDlgHlssPage2 &page, CDialog &d) {
            EXPECT_EQ(caption(d), "High Level SS Channel <m1> [2 of 2]");
            EXPECT_EQ(text(d, IDC_HLSS_MODTYPE), k.name);
            EXPECT_EQ(text(d, IDC_HLSS_POWER), "@Vesk");
            EXPECT_FALSE(enabled(d, IDC_HLSS_POWER));
            EXPECT_FALSE(enabled(d, IDC_HLSS_DIVIDER));
            // Only the lite template has an ICP box, so this check applies to the SS2.c01 case
            // alone.
            if (item(d, IDC_HLSS_ICP) != nullptr) {
                EXPECT_FALSE(enabled(d, IDC_HLSS_ICP));
            }
            // ReadPower on "@Vesk" returns 1 and raises no box.
            read = page.ReadPower();
            d.EndDialog(IDCANCEL);
        });
        EXPECT_EQ(read, 1) << "a module channel's power is never read";
        EXPECT_TRUE(drv.boxes.empty());
    }
    _genchan *plain = hlss("p1", "SS1.c06");
    runPage2(plain, [&](CDlgHlssPage2 &, CDialog &d) {
        EXPECT_EQ(text(d, IDC_HLSS_MODTYPE), "None");
        EXPECT_EQ(text(d, IDC_HLSS_POWER), "0");
        EXPECT_TRUE(enabled(d, IDC_HLSS_DIVIDER));
        drv.click(d, IDCANCEL);
    });
}

// Configure compares the module on the connector (newSN) with the stored serial (oldSN). A
// different kind, direction or resistance is refused with a stop box. A matching kind asks the
// user: YES stores newSN and opens the bridge dialog, and NO keeps oldSN. An identical serial
// opens the dialog directly.
TEST_F(HlssDlg, ConfigureChecksAReplacementModuleBeforeItsDialog) {
    struct Case {
        const char *what;
        const char *conn;
        int type;
        const char *oldSN;
        const char *newSN;
        int answer;        // 0: no question; else the answer to it
        bool opensDialog;  // 480 opens
    };
    const Case cases[] = {
        {"half for full", "SS1.c01", 2, "SMSTRH1UA-0099", kFullSN, 0, false},
        {"same half kind", "SS1.c02", 2, "SMSTRH1UB-0099", kHalfSN, IDYES, true},
        {"same half kind, declined", "SS1.c02", 2, "SMSTRH1UB-0099", kHalfSN, IDNO, false},
        {"half of the other direction", "SS1.c02", 2, "SMSTRH1DA-0099", kHalfSN, 0, false},
        {"quarter of another resistance", "SS1.c03", 3, "SMSTRQ1DA-120-0099", kQuarterSN, 0, false},
        {"quarter of the same resistance", "SS1.c03", 3, "SMSTRQ1DA-350-0099", kQuarterSN, IDYES, true},
        {"the same module", "SS1.c02", 2, kHalfSN, kHalfSN, 0, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        _genchan *c = hlss("b1", k.conn, k.type, k.oldSN);
        drv.boxes.clear();
        // A refused case neither asks nor opens, so it gets exactly one box, answered with OK.
        const bool refused = !k.opensDialog && k.answer == 0;
        if (refused) drv.answerBox(IDOK);
        // A case with refused set has answer 0, so at most one answer is ever queued.
        if (k.answer != 0) drv.answerBox(k.answer);
        int opened = 0;
        if (k.opensDialog)
            drv.onDialog(IDD_SMARTBRIDGECFG, [&](CDialog &d) {
                ++opened;
                d.EndDialog(IDCANCEL);
            });
        runPage2(c, [&](CDlgHlssPage2 &, CDialog &d) {
            drv.click(item(d, IDC_HLSS_CONFIGURE)->m_hWnd);
            d.EndDialog(IDCANCEL);
        });
        EXPECT_EQ(opened, k.opensDialog ? 1 : 0);
        // The new serial is stored only after YES or when the serials match. A refusal or a NO
        // keeps the old serial.
        const bool taken = k.answer == IDYES || strcmp(k.oldSN, k.newSN) == 0;
        EXPECT_STREQ(rec(c)->SmartModSN, taken ? k.newSN : k.oldSN);
        std::vector<std::string> expected;
        // The refusal message takes its arguments in the order newSN, oldSN, newSN.
        if (refused) expected.push_back(F("TEXT_DLG_HLSS_NO_SUBST", k.newSN, k.oldSN, k.newSN));
        if (k.answer != 0)
            expected.push_back(F("TEXT_DLG_HLSS_SUBST_ASK", k.newSN, k.type == 2 ? "Half Bridge" : "Quarter Bridge",
                                 k.oldSN));
        EXPECT_EQ(boxTexts(), expected);
        if (refused && !drv.boxes.empty()) {
            // The refusal must carry the stop icon, which is read from the type bits under
            // MB_ICONMASK.
            EXPECT_EQ(drv.boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONSTOP));
        }
    }
}

// The channel claims a thermocouple module on SS1.c06, which has none. Configure first shows the
// no-module box, then opens the thermocouple dialog on the stored settings. There the type stays
// locked because the channel is calibrated.
TEST_F(HlssDlg, ConfigureWithoutModuleEditsTheStoredSettings) {
    _genchan *c = hlss("t1", "SS1.c06", 5, "SMITC1-0042");
    snprintf(c->CalDate, sizeof c->CalDate, "2026-12-01");
    c->FSMin = -200.0f;
    c->FSMax = 1300.0f;
    tcOf(c)->TCType = 3; // K: -200 to 1372 C
    drv.answerBox(IDOK);
    drv.onDialog(IDD_SMARTTCCFG, [&](CDialog &d) {
        EXPECT_FALSE(enabled(d, IDC_HLSS_TCTYPE)) << "a calibrated channel keeps its type";
        drv.click(d, IDOK);
    });
    runPage2(c, [&](CDlgHlssPage2 &, CDialog &d) {
        drv.click(item(d, IDC_HLSS_CONFIGURE)->m_hWnd);
        // After Configure, the power still shows "@Vesk" and ExcitRange stays 0, so this path does
        // not write the power.
        EXPECT_EQ(text(d, IDC_HLSS_POWER), "@Vesk");
        d.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(boxTexts(), std::vector<std::string>{F("TEXT_DLG_HLSS_NO_MODULE", "Node1:SS1.c06")});
    EXPECT_EQ(tcOf(c)->TCType, 3);
    EXPECT_EQ(rec(c)->ExcitRange, 0u);
}

// With the bridge resistance at 0, choosing "Shunt Tools ..." shows the bridge-not-available box.
// It also leaves the cal mode combo with no selection and the cal eng text empty.
TEST_F(HlssDlg, ShuntToolsWithoutBridgeResistanceLeavesTheStepWithoutMode) {
    _genchan *c = hlss("u1", "SS1.c04", 4, kUniversalSN);
    bridgeOf(c)->BridgeResist = 0.0f;
    runPage2(c, [&](CDlgHlssPage2 &, CDialog &d) {
        // The answer is queued inside the script, before the pick that raises the box.
        drv.answerBox(IDOK);
        pickText(d, IDC_CALMODE2, "Shunt Tools ...");
        EXPECT_EQ(static_cast<CComboBox *>(item(d, IDC_CALMODE2))->GetCurSel(), -1);
        EXPECT_EQ(text(d, IDC_CALENG2), "");
        d.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(boxTexts(), std::vector<std::string>{T("TEXT_DLG_BRIDGE_NA")});
}

// With a slope of 1000, 15000 direct is 15 V, over the 10 V limit; through the divider it fits
// under 80 V. 85000 is 85 V, over 80 V. On the bridge module, 4000 is 4 V, over 0.18 V, and 100 is
// 0.1 V, which fits. Every case returns 1 and keeps the typed FSMax.
TEST_F(HlssDlg, CalibratedFullScaleIsCheckedAgainstTheInputsLimits) {
    // 1000 per volt: a full scale of 15000 is 15 V, 4000 is 4 V.
    struct Case {
        const char *what;
        const char *conn;
        int type;
        const char *serial;
        bool divider;
        float fsMax;
        const char *limit; // "" no conflict; else a limit the message names
    };
    const Case cases[] = {
        {"direct", "SS1.c06", 0, "", false, 15000.0f, "10"},
        {"through the divider", "SS1.c06", 0, "", true, 15000.0f, ""},
        {"beyond the divider", "SS1.c06", 0, "", true, 85000.0f, "80"},
        {"bridge module at 5 V", "SS1.c01", 1, kFullSN, false, 4000.0f, "0.18"},
        {"bridge module inside", "SS1.c01", 1, kFullSN, false, 100.0f, ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        _genchan *c = hlss("f1", k.conn, k.type, k.serial);
        snprintf(c->CalDate, sizeof c->CalDate, "2026-12-01");
        rec(c)->Gen.CalSlope = 1000.0f;
        rec(c)->Gen.CalIntercept = 0.0f;
        rec(c)->XdcrMode = k.divider ? 1 : 0;
        drv.boxes.clear();
        int read = -1;
        runPage2(c, [&](CDlgHlssPage2 &page, CDialog &d) {
            // fsMax is typed as an integer string, which is exact for these whole values.
            typeIn(d, IDC_FSMAX, std::to_string(static_cast<int>(k.fsMax)).c_str());
            typeIn(d, IDC_FSMIN, "-10");
            // NO answers the limit question, and the typed full scale is still stored and read
            // returns 1.
            if (k.limit[0] != '\0') drv.answerBox(IDNO);
            read = page.ReadFullScale();
            d.EndDialog(IDCANCEL);
        });
        EXPECT_EQ(read, 1);
        EXPECT_EQ(c->FSMax, k.fsMax);
        if (k.limit[0] == '\0') {
            EXPECT_TRUE(drv.boxes.empty()) << boxTexts()[0];
        } else {
            ASSERT_EQ(drv.boxes.size(), 1u);
            // Only a substring of the message is checked, so the message must contain the limit's
            // text.
            EXPECT_NE(drv.boxes[0].text.find(k.limit), std::string::npos) << drv.boxes[0].text;
        }
    }
}

// Each case writes a page named after its help context and clicks that dialog's help button. The
// click must add exactly one help page whose path ends in "/<context>.html". The bridge dialog has
// two buttons with separate contexts.
TEST_F(HlssDlg, EachDialogOpensItsHelpContext) {
    const std::string helpFile = tmp + "/QemMS.hlp";
    // m_pszHelpFilePath points into helpFile's buffer, so it is reset to nullptr before the test
    // ends and helpFile is destroyed.
    app.m_pszHelpFilePath = helpFile.c_str();
    _genchan *plain = hlss("p1", "SS1.c06");
    _genchan *bridge = hlss("b1", "SS1.c04", 4, kUniversalSN);
    _genchan *tc = hlss("t1", "SS1.c05", 5, kTCSN);
    int flag = 0, back = 0, changed = 0;
    struct Case {
        UINT dialog;
        int button;
        DWORD context;
        std::function<void()> open;
    };
    const Case cases[] = {
        {IDD_HLSSPAGE1, IDC_HELPBTN, 1672,
         [&] { CDlgHlssPage1(IDD_HLSSPAGE1, nullptr, plain, plain->XdcrRec, &flag, kSetAll, nullptr, nullptr).DoModal(); }},
        {IDD_HLSSPAGE2, IDC_HELPBTN, 1672,
         [&] { CDlgHlssPage2(IDD_HLSSPAGE2, nullptr, plain, plain->XdcrRec, &back, &flag, kSetAll).DoModal(); }},
        {IDD_SMARTBRIDGECFG, IDC_HELPBTN, 1677, [&] { CDlgSmartBridgeCfg(nullptr, bridge).DoModal(); }},
        {IDD_SMARTBRIDGECFG, IDC_LEADWIREHELP, 1676, [&] { CDlgSmartBridgeCfg(nullptr, bridge).DoModal(); }},
        {IDD_SMARTTCCFG, IDC_HELPBTN, 1683, [&] { CDlgSmartTCCfg(nullptr, tc, &changed).DoModal(); }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.dialog << " context " << k.context);
        // The page goes in a ".help" folder beside the ".hlp" path and is created before its
        // dialog opens.
        std::filesystem::create_directories(tmp + "/QemMS.help");
        std::ofstream(tmp + "/QemMS.help/" + std::to_string(k.context) + ".html") << "help";
        // The count is taken before each open so that each case must add exactly one page.
        const size_t before = drv.helpPages.size();
        drv.onDialog(k.dialog, [&](CDialog &d) {
            drv.click(d, k.button);
            d.EndDialog(IDCANCEL);
        });
        k.open();
        ASSERT_EQ(drv.helpPages.size(), before + 1);
        EXPECT_NE(drv.helpPages.back().find("/" + std::to_string(k.context) + ".html"), std::string::npos);
    }
    EXPECT_TRUE(drv.boxes.empty());
    app.m_pszHelpFilePath = nullptr;
}

} // namespace
