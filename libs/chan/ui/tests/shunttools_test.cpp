// The shunt calibration tools: the lists' arithmetic, the option choice, the two editors
// and their refusals, and the two lists with their selections.
#include <gtest/gtest.h>

#include "dlg_fixture.h"
#include "shunttools.h"

namespace {

using dlgtest::DlgTest;

// %g keeps six significant digits, so the shunt values are compared as text such as "1743.9", not
// as exact floats.
std::string G(double v) { return FormatString("%g", v); }

// Every test starts with a bridge channel "strain1" with ID br1.c01 and units lbf; rec is that
// channel's transducer record seen through the generic type.
class ShuntTools : public DlgTest {
protected:
    void SetUp() override {
        DlgTest::SetUp();
        if (HasFatalFailure()) return;
        c = bridge("strain1", "br1.c01");
        snprintf(c->Units, sizeof c->Units, "lbf");
        rec = static_cast<_genxdcr *>(c->XdcrRec);
    }
    // Renders each line as its mode and value joined by a tab, the form the list boxes show.
    static std::vector<std::string> lines(const std::vector<ShuntLine> &ls) {
        std::vector<std::string> out;
        for (const ShuntLine &l : ls) out.push_back(l.mode + "\t" + G(l.value));
        return out;
    }
    std::vector<std::string> items(CDialog &d, int id) { return drv.items(item(d, id)->m_hWnd); }
    // Returns the first selected row of a list control, or -1 when nothing is selected.
    int selected(CDialog &d, int id) {
        const auto sel = drv.selection(item(d, id)->m_hWnd);
        return sel.empty() ? -1 : sel.front();
    }

    _genchan *c = nullptr;
    _genxdcr *rec = nullptr;
};

// The expected values equal 1e6·350/(gage·bridge·(350+Rs)). For example, Rs = 100000 with gage 2
// and bridge factor 1 gives 1e6·350/(2·100350) ≈ 1743.9. The fourth argument picks the sign: 1
// gives positive values and 0 negative ones.
TEST_F(ShuntTools, StrainAndSpanOfEveryShuntMode) {
    // The bridge's shunt modes: 50, 100, 200 and 500 kilohms.
    EXPECT_EQ(lines(EquivStrainLines(g.get(), rec, 1, 350.0f, 2.0f, 1.0f)),
              (std::vector<std::string>{"50 KOhm Span\t3475.67", "100 KOhm Span\t1743.9", "200 KOhm Span\t873.471",
                                        "500 KOhm Span\t349.755"}));
    const auto down = EquivStrainLines(g.get(), rec, 0, 350.0f, 2.0f, 1.0f);
    ASSERT_EQ(down.size(), 4u);
    EXPECT_EQ(G(down[1].value), "-1743.9");
    // Known shunt 100 kilohms worth 1000.
    const auto span = ShuntSpanLines(g.get(), rec, 350.0f, 100.0f, 1000.0f);
    EXPECT_EQ(lines(span), (std::vector<std::string>{"50 KOhm Span\t1996.51", "100 KOhm Span\t1000",
                                                     "200 KOhm Span\t500.437", "500 KOhm Span\t200.28"}));
    // Row 1 holds exactly 1000, so it is the nearest to the target 1000.
    EXPECT_EQ(NearestShuntLine(span, 1000.0f), 1);
    // The low level's eight shunts from 10 kilohms; a high-level type has none.
    auto *lo = static_cast<_genxdcr *>(lolev("v1", "lo1.c01")->XdcrRec);
    const auto low = EquivStrainLines(g.get(), lo, 1, 350.0f, 2.0f, 1.0f);
    ASSERT_EQ(low.size(), 8u);
    EXPECT_EQ(low.front().mode, "10 KOhm Span");
    // A zeroed record whose type is 101 gets no shunt lines at all.
    _genxdcr high{};
    high.XdcrType = 101;
    EXPECT_TRUE(EquivStrainLines(g.get(), &high, 1, 350.0f, 2.0f, 1.0f).empty());
}

// NearestShuntLine returns -1 for an empty list. When two lines are equally near, or hold equal
// values, it returns the later one. In {10, 4, 6} with target 9, row 0 is at distance 1, against 3
// for row 2.
TEST(ShuntToolsArithmetic, NearestLineAndBridgeFactor) {
    struct Near {
        std::vector<float> values;
        float target;
        int row;
    };
    const Near nears[] = {
        {{}, 5, -1},
        {{1, 3}, 2, 1},       // equally near: the later line
        {{5, 5, 9}, 5, 1},    // equal values: the later
        {{10, 4, 6}, 9, 0},
        {{-3, -1, 2}, -1.2f, 1},
    };
    for (const Near &k : nears) {
        std::vector<ShuntLine> ls;
        for (float v : k.values) ls.push_back({"m", v});
        EXPECT_EQ(NearestShuntLine(ls, k.target), k.row) << k.target;
    }
    // DefaultBridgeFactor maps type 1 to 4, 2 to 2 and 3 to 1; 0, -1 and every other type shown
    // get 1.
    const std::pair<int, float> factors[] = {{1, 4.0f}, {2, 2.0f}, {3, 1.0f}, {0, 1.0f}, {-1, 1.0f}};
    for (const auto &[type, factor] : factors) EXPECT_EQ(DefaultBridgeFactor(type), factor) << type;
}

// A preset of 1 checks 16002 and 2 checks 16003; -1 checks neither. OK with nothing checked shows
// the no-option box and leaves option at -1. option is written only on OK and never on cancel.
TEST_F(ShuntTools, OptionChoiceNeedsAChoice) {
    struct Case {
        int preset;
        int checkedId; // 0: none
    };
    const Case cases[] = {{1, 16002}, {2, 16003}, {-1, 0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.preset);
        int option = k.preset;
        drv.boxes.clear();
        // The script runs inside DoModal when dialog 404 opens; it captures k and option by
        // reference.
        drv.onDialog(404, [&](CDialog &d) {
            EXPECT_EQ(caption(d), "Calibration Shunt Tools");
            EXPECT_EQ(drv.check(item(d, 16002)->m_hWnd), k.checkedId == 16002 ? BST_CHECKED : BST_UNCHECKED);
            EXPECT_EQ(drv.check(item(d, 16003)->m_hWnd), k.checkedId == 16003 ? BST_CHECKED : BST_UNCHECKED);
            if (k.checkedId == 0) {
                drv.answerBox(IDOK);
                drv.click(d, IDOK);
                EXPECT_EQ(option, -1);
                drv.click(d, 16003);
            }
            drv.click(d, IDOK);
        });
        EXPECT_EQ(CDlgShuntTools(nullptr, &option).DoModal(), IDOK);
        EXPECT_EQ(option, k.checkedId == 16002 ? 1 : 2);
        EXPECT_EQ(boxTexts(), k.checkedId == 0 ? std::vector<std::string>{T("TEXT_DLG_NO_SHUNT_OPTION")}
                                               : std::vector<std::string>{});
    }
    int option = 1;
    drv.onDialog(404, [&](CDialog &d) {
        drv.click(d, 16003);
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(CDlgShuntTools(nullptr, &option).DoModal(), IDCANCEL);
    EXPECT_EQ(option, 1);
}

// The gage factor is accepted from 0.1 to 10 inclusive, and the bridge factor may be any nonzero
// number, negative included. A refused OK keeps the dialog open, so the script then cancels it.
TEST_F(ShuntTools, GageFactorFrom01To10AndANonzeroBridgeFactor) {
    const std::string range = F("TEXT_DLG_GAGE_RANGE", 0.1, 10.0);
    const std::string zero = T("TEXT_DLG_BRIDGEFACTOR_ZERO");
    struct Case {
        const char *gage, *bridge;
        std::string refusal; // "" accepted
        float gageAfter, bridgeAfter;
    };
    // A refused gage factor leaves both outputs at 2 and 4. The gage factor is checked and stored
    // before the bridge factor is checked, so a bad bridge factor still leaves gage at 3.
    const Case cases[] = {
        {"0.1", "1", "", 0.1f, 1.0f},
        {"10", "-2", "", 10.0f, -2.0f},
        {"0.09", "1", range, 2.0f, 4.0f},
        {"10.1", "1", range, 2.0f, 4.0f},
        {"", "1", kNotANumber, 2.0f, 4.0f},
        {"2x", "1", kNotANumber, 2.0f, 4.0f},
        // The good gage factor stays although the dialog is then cancelled.
        {"3", "0", zero, 3.0f, 4.0f},
        {"3", "x", kNotANumber, 3.0f, 4.0f},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.gage) + " " + k.bridge);
        float gage = 2.0f, bridge = 4.0f;
        drv.boxes.clear();
        drv.onDialog(416, [&](CDialog &d) {
            // The starting values are shown with three decimals.
            EXPECT_EQ(text(d, 15801), "2.000");
            EXPECT_EQ(text(d, 15802), "4.000");
            typeIn(d, 15801, k.gage);
            typeIn(d, 15802, k.bridge);
            // The answer is queued before OK so that the refusal box is answered and DoModal can
            // go on.
            if (!k.refusal.empty()) drv.answerBox(IDOK);
            drv.click(d, IDOK);
            if (!k.refusal.empty()) drv.click(d, IDCANCEL);
        });
        EXPECT_EQ(CDlgGageBridgeFactors(nullptr, &gage, &bridge).DoModal(), k.refusal.empty() ? IDOK : IDCANCEL);
        EXPECT_EQ(gage, k.gageAfter);
        EXPECT_EQ(bridge, k.bridgeAfter);
        EXPECT_EQ(boxTexts(), k.refusal.empty() ? std::vector<std::string>{} : std::vector<std::string>{k.refusal});
    }
}

// The known shunt must be greater than zero and its value nonzero. As with the factors, the shunt
// is stored before its value is checked, so a bad value still leaves shunt at 50.
TEST_F(ShuntTools, KnownShuntIsPositiveAndItsValueNonzero) {
    const std::string positive = T("TEXT_DLG_KNOWN_SHUNT_POS");
    const std::string nonzero = T("TEXT_DLG_KNOWN_VALUE_ZERO");
    struct Case {
        const char *shunt, *value;
        std::string refusal;
        float shuntAfter, valueAfter;
    };
    const Case cases[] = {
        {"100", "1000", "", 100.0f, 1000.0f},
        {"0", "1000", positive, 0.0f, 0.0f},
        {"-5", "1000", positive, 0.0f, 0.0f},
        {"", "1000", kNotANumber, 0.0f, 0.0f},
        {"50", "0", nonzero, 50.0f, 0.0f},
        {"50", "", kNotANumber, 50.0f, 0.0f},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.shunt) + " " + k.value);
        float shunt = 0.0f, value = 0.0f;
        drv.boxes.clear();
        drv.onDialog(417, [&](CDialog &d) {
            // Starting values of zero show as empty fields; the label is built from the units
            // passed in.
            EXPECT_EQ(text(d, 15803), "");
            EXPECT_EQ(text(d, 15804), "");
            EXPECT_EQ(text(d, 15541), "Eng Value (lbf)");
            typeIn(d, 15803, k.shunt);
            typeIn(d, 15804, k.value);
            if (!k.refusal.empty()) drv.answerBox(IDOK);
            drv.click(d, IDOK);
            if (!k.refusal.empty()) drv.click(d, IDCANCEL);
        });
        EXPECT_EQ(CDlgKnownShunt(nullptr, &shunt, &value, "lbf").DoModal(), k.refusal.empty() ? IDOK : IDCANCEL);
        EXPECT_EQ(shunt, k.shuntAfter);
        EXPECT_EQ(value, k.valueAfter);
        EXPECT_EQ(boxTexts(), k.refusal.empty() ? std::vector<std::string>{} : std::vector<std::string>{k.refusal});
    }
    // Values already known are shown again.
    float shunt = 100.0f, value = 2.5f;
    // Nonzero values are shown without trailing zeros, as 100 and 2.5.
    drv.onDialog(417, [&](CDialog &d) {
        EXPECT_EQ(text(d, 15803), "100");
        EXPECT_EQ(text(d, 15804), "2.5");
        drv.click(d, IDCANCEL);
    });
    CDlgKnownShunt(nullptr, &shunt, &value, "lbf").DoModal();
}

// Without source pointers, the gage factor starts at 2 and the bridge factor comes from
// DefaultBridgeFactor of the type, and the factors can be edited. With source pointers, the dialog
// shows their values, 2.1 and 0.5, and disables editing. Cancel leaves mode and value unchanged.
TEST_F(ShuntTools, EquivalentStrainFactorsComeFromTheBridgeTypeOrTheChannel) {
    float gageSource = 2.1f, bridgeSource = 0.5f;
    struct Case {
        int type;
        bool sources;
        std::string bridgeText, typeText, gageText;
        bool editable;
    };
    const Case cases[] = {
        {1, false, "Bridge Factor = 4.000", "350 Ohm Full Bridge Circuit", "Gage Factor = 2.000", true},
        {2, false, "Bridge Factor = 2.000", "350 Ohm Half Bridge Circuit", "Gage Factor = 2.000", true},
        {3, false, "Bridge Factor = 1.000", "350 Ohm Quarter Bridge Circuit", "Gage Factor = 2.000", true},
        {1, true, "Bridge Factor = 0.500", "350 Ohm Full Bridge Circuit", "Gage Factor = 2.100", false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.typeText + (k.sources ? " given" : ""));
        int mode = -1;
        float value = 0.0f;
        drv.onDialog(418, [&](CDialog &d) {
            EXPECT_EQ(text(d, 15901), k.typeText);
            EXPECT_EQ(text(d, 15908), "Up Scale Shunt");
            EXPECT_EQ(text(d, 15903), k.gageText);
            EXPECT_EQ(text(d, 15909), k.bridgeText);
            EXPECT_EQ(enabled(d, 15904), k.editable);
            EXPECT_EQ(items(d, 15004), std::vector<std::string>{"Cal Mode\tMicrostrain"});
            // The list always has the four bridge shunt lines, with row 0 selected at first.
            EXPECT_EQ(items(d, 15902).size(), 4u);
            EXPECT_EQ(selected(d, 15902), 0);
            drv.click(d, IDCANCEL);
        });
        EXPECT_EQ(CDlgEquivStrain(nullptr, g.get(), rec, k.type, 350.0f, 1, &mode, &value,
                                  k.sources ? &gageSource : nullptr, k.sources ? &bridgeSource : nullptr)
                      .DoModal(),
                  IDCANCEL);
        EXPECT_EQ(mode, -1);
        EXPECT_EQ(value, 0.0f);
    }
}

// Direction 0 labels the dialog "Down Scale Shunt" and makes the values negative.
TEST_F(ShuntTools, EquivalentStrainOfTheChosenShunt) {
    int mode = -1;
    float value = 0.0f;
    drv.onDialog(418, [&](CDialog &d) {
        EXPECT_EQ(text(d, 15908), "Down Scale Shunt");
        // Quarter bridge: bridge factor 1, so the list is the plain strain, negative.
        EXPECT_EQ(items(d, 15902)[1], "100 KOhm Span\t-1743.9");
        drv.clickLine(item(d, 15902)->m_hWnd, 1);
        // Edited factors refill the list, keep the selection and the header's one line.
        for (const char *gf : {"4", "1"}) {
            drv.onDialog(416, [&](CDialog &f) {
                typeIn(f, 15801, gf);
                typeIn(f, 15802, "2");
                drv.click(f, IDOK);
            });
            drv.click(d, 15904);
        }
        EXPECT_EQ(text(d, 15903), "Gage Factor = 1.000");
        EXPECT_EQ(text(d, 15909), "Bridge Factor = 2.000");
        EXPECT_EQ(items(d, 15004), std::vector<std::string>{"Cal Mode\tMicrostrain"});
        EXPECT_EQ(items(d, 15902)[1], "100 KOhm Span\t-1743.9");
        EXPECT_EQ(selected(d, 15902), 1);
        drv.click(d, IDOK);
    });
    // Row 1, when confirmed, is returned as mode 8 with that row's value.
    EXPECT_EQ(CDlgEquivStrain(nullptr, g.get(), rec, 3, 350.0f, 0, &mode, &value, nullptr, nullptr).DoModal(), IDOK);
    EXPECT_EQ(mode, 8);
    EXPECT_EQ(G(value), "-1743.9");
}

// Dialog 419 opens the known shunt editor by itself. drv.pump processes the pending messages so
// that the editor's script runs before the checks. Row 1, which is exactly the known value, is
// preselected.
TEST_F(ShuntTools, ShuntSpanPreselectsTheKnownShunt) {
    int mode = -1;
    float value = 0.0f;
    // The known shunt editor opens by itself as the list opens.
    drv.onDialog(417, [&](CDialog &k) {
        EXPECT_EQ(text(k, 15541), "Eng Value (lbf)");
        typeIn(k, 15803, "100");
        typeIn(k, 15804, "1000");
        drv.click(k, IDOK);
    });
    drv.onDialog(419, [&](CDialog &d) {
        drv.pump();
        EXPECT_EQ(caption(d), "Shunt Span Equivalent");
        EXPECT_EQ(text(d, 15901), "350 Ohm Bridge Circuit");
        EXPECT_EQ(text(d, 15905), "Known Shunt = 100 KOhms");
        EXPECT_EQ(text(d, 15906), "Known Eng Value = 1000");
        EXPECT_EQ(items(d, 15004), std::vector<std::string>{"Cal Mode\t(lbf)"});
        EXPECT_EQ(items(d, 15902)[0], "50 KOhm Span\t1996.51");
        EXPECT_EQ(selected(d, 15902), 1);
        // Editing again refills with the header still one line.
        drv.onDialog(417, [&](CDialog &k) {
            EXPECT_EQ(text(k, 15803), "100");
            typeIn(k, 15804, "500");
            drv.click(k, IDOK);
        });
        // Clicking 15907 reopens the editor with the shunt already filled in. A new value of 500
        // refills the list, and the known shunt's row becomes 500.
        drv.click(d, 15907);
        EXPECT_EQ(items(d, 15004), std::vector<std::string>{"Cal Mode\t(lbf)"});
        EXPECT_EQ(items(d, 15902)[1], "100 KOhm Span\t500");
        drv.click(d, IDOK);
    });
    EXPECT_EQ(CDlgShuntSpanEquiv(nullptr, g.get(), rec, 350.0f, &mode, &value, "lbf").DoModal(), IDOK);
    EXPECT_EQ(mode, 8);
    EXPECT_EQ(value, 500.0f);
}

TEST_F(ShuntTools, ShuntSpanWithoutAKnownShuntRefusesOK) {
    int mode = -1;
    float value = 7.0f;
    drv.onDialog(417, [&](CDialog &k) { drv.click(k, IDCANCEL); });
    drv.onDialog(419, [&](CDialog &d) {
        drv.pump();
        EXPECT_EQ(text(d, 15905), "Known Shunt = ??? KOhms");
        EXPECT_EQ(text(d, 15906), "Known Eng Value = ???");
        EXPECT_TRUE(items(d, 15902).empty());
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(CDlgShuntSpanEquiv(nullptr, g.get(), rec, 350.0f, &mode, &value, "lbf").DoModal(), IDCANCEL);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{T("TEXT_DLG_NOTHING_SELECTED")});
    EXPECT_EQ(mode, -1);
    EXPECT_EQ(value, 7.0f);
}

// The channel's settings are set so that the page takes them as the factors and resistance. The
// first option leads from the tools dialog to the equivalent strain list.
TEST_F(ShuntTools, BridgePageTakesTheChosenShuntAndItsStrain) {
    auto *b = static_cast<_bridgexdcr *>(c->XdcrRec);
    b->BridgeType = 1;
    b->BridgeResist = 350.0f;
    b->ShuntTarget = 1;
    b->GageFactor = 2.0f;
    b->BridgeFactor = 1.0f;
    b->Excitation = 10.0f;
    drv.onDialog(404, [&](CDialog &d) {
        drv.click(d, 16002);
        drv.click(d, IDOK);
    });
    drv.onDialog(418, [&](CDialog &d) {
        // The channel's own factors, not to be edited here.
        EXPECT_EQ(text(d, 15903), "Gage Factor = 2.000");
        EXPECT_EQ(text(d, 15909), "Bridge Factor = 1.000");
        EXPECT_FALSE(enabled(d, 15904));
        drv.clickLine(item(d, 15902)->m_hWnd, 1);
        drv.click(d, IDOK);
    });
    int back = 0, flag = 1;
    CDlgBridgePage2 page(485, nullptr, c, c->XdcrRec, &back, &flag, kSetAll);
    // Picking "Shunt Tools ..." in the mode combo first shows the strain warning. The dialogs 404
    // and 418 registered above then choose row 1, which fills both the mode text and the value.
    drv.onDialog(485, [&](CDialog &d) {
        drv.answerBox(IDOK);
        pickText(d, IDC_CALMODE2, "Shunt Tools ...");
        EXPECT_EQ(boxTexts(), std::vector<std::string>{ChnString(kTextStrainWarning)});
        EXPECT_EQ(text(d, IDC_CALMODE2), "100 KOhm Span");
        // Every digit of the chosen line's value, so that it is what page 2 stores.
        float strain = 0.0f;
        // The exact float is recomputed from the same record and factors; strtof of the shown text
        // must give back that same value.
        for (const ShuntLine &l : EquivStrainLines(g.get(), &b->Gen, 1, 350.0f, 2.0f, 1.0f))
            if (l.mode == "100 KOhm Span") strain = l.value;
        EXPECT_EQ(text(d, IDC_CALENG2), FloatText(strain));
        EXPECT_EQ(strtof(text(d, IDC_CALENG2).c_str(), nullptr), strain);
        EXPECT_NEAR(strain, 1743.9f, 0.05f);
        drv.click(d, IDCANCEL);
    });
    page.DoModal();
}

} // namespace
