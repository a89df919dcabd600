// The smart-module group edit: the options dialog, merged values shown in the edit
// dialogs, the voltage divider refused on module channels, and the signal limit
// questions with their notice switches.
#include <gtest/gtest.h>

#include "hlss_fixture.h"

QEM_CAPI int32_t XDMS_HLSSGrpEdit(_ptrList *channels);
QEM_CAPI int HlssXdcrGrpEdit(_ptrList *channels, int option);

namespace {

using namespace hlsstest;

constexpr int IDC_OPTDIVIDER = 16407;

class HlssGrpEdit : public HlssTest {
protected:
    void TearDown() override {
        for (_ptrList *&s : sels) PtrListDest(&s);
        HlssTest::TearDown();
    }
    _ptrList *selection(std::initializer_list<_genchan *> chans) {
        _ptrList *sel = nullptr;
        for (_genchan *c : chans) PtrListAdd(&sel, c);
        sels.push_back(sel);
        return sel;
    }
    // A calibrated direct channel: 1000 mV per volt, full scale 15 V (inside the
    // divider's 80 V, outside the direct input's 10 V).
    _genchan *wide(const char *id) {
        _genchan *c = hlss(id, "SS1.c06");
        snprintf(c->CalDate, sizeof c->CalDate, "12/01/26");
        c->FSMin = -15000.0f;
        c->FSMax = 15000.0f;
        rec(c)->XdcrMode = 1;
        return c;
    }
    std::vector<_ptrList *> sels;
};

TEST_F(HlssGrpEdit, OptionsDialogOffersSixOptionsAndOpensTheChosenOne) {
    _genchan *a = hlss("a", "SS1.c06");
    _genchan *b = hlss("b", "SS1.c07");
    rec(b)->XdcrMode = 1;
    drv.onDialog(475, [&](CDialog &d) {
        EXPECT_EQ(caption(d), "Group Transducer Edit");
        EXPECT_EQ(drv.check(item(d, 16402)->m_hWnd), BST_CHECKED);
        for (int id = 16403; id <= 16407; ++id) EXPECT_EQ(drv.check(item(d, id)->m_hWnd), BST_UNCHECKED) << id;
        drv.click(item(d, IDC_OPTDIVIDER)->m_hWnd);
        drv.click(d, IDOK);
    });
    answerGroupCheck(465, IDC_HLSS_DIVIDER, false, true); // the channels differ: shown off
    EXPECT_EQ(XDMS_HLSSGrpEdit(selection({a, b})), 1);
    EXPECT_EQ(rec(a)->XdcrMode, 1);
    EXPECT_EQ(rec(b)->XdcrMode, 1);
    drv.onDialog(475, [&](CDialog &d) { drv.click(d, IDCANCEL); });
    EXPECT_EQ(XDMS_HLSSGrpEdit(selection({a, b})), 0);
}

TEST_F(HlssGrpEdit, DividerIsRefusedOnModuleChannelsAndChangesTheOthers) {
    struct Case {
        int answer; // to the refusal's question
        bool lastChanged;
    };
    for (const Case &k : {Case{IDYES, true}, Case{IDNO, false}}) {
        SCOPED_TRACE(k.answer == IDYES ? "go on" : "stop");
        _genchan *plain = hlss("plain", "SS1.c06");
        _genchan *bridge = hlss("bridge", "SS1.c01", 1, kFullSN);
        _genchan *last = hlss("last", "SS1.c07");
        drv.boxes.clear();
        answerGroupCheck(465, IDC_HLSS_DIVIDER, false, true);
        drv.answerBox(k.answer);
        EXPECT_EQ(HlssXdcrGrpEdit(selection({plain, bridge, last}), 9), 1);
        EXPECT_EQ(rec(plain)->XdcrMode, 1);
        EXPECT_EQ(rec(bridge)->XdcrMode, 0);
        EXPECT_EQ(rec(last)->XdcrMode, k.lastChanged ? 1 : 0);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{F("TEXT_DLG_GRP_DIVIDER_NA", "bridge")});
    }
}

TEST_F(HlssGrpEdit, DividerOffChecksTheSignalLimitsWithItsOwnNoticeSwitch) {
    // Turning the divider off puts 15 V outside the direct input: each calibrated channel
    // is asked about, until the user wants no more notices.
    _genchan *a = wide("a");
    _genchan *b = wide("b");
    _genchan *c = wide("c");
    answerGroupCheck(465, IDC_HLSS_DIVIDER, true, false);
    drv.answerBox(IDYES); // a: use it
    drv.answerBox(IDNO);  // no more notices
    EXPECT_EQ(HlssXdcrGrpEdit(selection({a, b, c}), 9), 1);
    for (_genchan *ch : {a, b, c}) EXPECT_EQ(rec(ch)->XdcrMode, 0) << ch->IDs[0];
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{F("TEXT_DLG_GRP_FS_CONFLICT", "a"), T("TEXT_DLG_GRP_FS_INFORM")}));

    // "No" to a channel refuses it and asks whether to abort: "Yes" leaves the rest.
    _genchan *d = wide("d");
    _genchan *e = wide("e");
    drv.boxes.clear();
    answerGroupCheck(465, IDC_HLSS_DIVIDER, true, false);
    drv.answerBox(IDNO);
    drv.answerBox(IDYES);
    EXPECT_EQ(HlssXdcrGrpEdit(selection({d, e}), 9), 1);
    EXPECT_EQ(rec(d)->XdcrMode, 1);
    EXPECT_EQ(rec(e)->XdcrMode, 1);
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{F("TEXT_DLG_GRP_FS_CONFLICT", "d"), T("TEXT_DLG_GRP_FS_ABORT")}));
}

TEST_F(HlssGrpEdit, FullScaleUsesEachModulesLimits) {
    // 4 V on a bridge module at 5 V excitation (0.18 V) conflicts; 4 V on a direct input
    // does not.
    _genchan *plain = hlss("plain", "SS1.c06");
    _genchan *bridge = hlss("bridge", "SS1.c01", 1, kFullSN);
    for (_genchan *ch : {plain, bridge}) {
        snprintf(ch->CalDate, sizeof ch->CalDate, "12/01/26");
        rec(ch)->Gen.CalSlope = 1000.0f;
        rec(ch)->Gen.CalIntercept = 0.0f;
    }
    bridge->FSMin = -100.0f;
    bridge->FSMax = 100.0f;
    drv.onDialog(408, [&](CDialog &d) {
        typeIn(d, IDC_FSMAX, "4000");
        typeIn(d, IDC_FSMIN, "-4000");
        drv.click(d, IDOK);
    });
    drv.answerBox(IDNO);  // bridge: not this one
    drv.answerBox(IDNO);  // do not abort
    EXPECT_EQ(HlssXdcrGrpEdit(selection({plain, bridge}), 3), 1);
    EXPECT_EQ(plain->FSMax, 4000.0f);
    EXPECT_EQ(bridge->FSMax, 100.0f) << "the refused channel keeps its own";
    EXPECT_EQ(bridge->FSMin, -100.0f);
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{F("TEXT_DLG_GRP_FS_CONFLICT", "bridge"), T("TEXT_DLG_GRP_FS_ABORT")}));
}

TEST_F(HlssGrpEdit, DataTypeListIsTheFirstChannels) {
    struct Case {
        int firstType;
        std::vector<std::string> types;
    };
    const Case cases[] = {
        {5, {"32 Bit Float"}},
        {0, {"32 Bit Float", "16 Bit Integer", "8 Bit Integer"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.firstType);
        _genchan *tc = hlss("tc", "SS1.c05", 5, kTCSN);
        _genchan *plain = hlss("plain", "SS1.c06");
        tc->ChanDataType = 32;
        plain->ChanDataType = 784;
        drv.onDialog(464, [&](CDialog &d) {
            EXPECT_EQ(drv.items(item(d, IDC_DATATYPE)->m_hWnd), k.types);
            pick(d, IDC_DATATYPE, 0);
            drv.click(d, IDOK);
        });
        _ptrList *sel = k.firstType == 5 ? selection({tc, plain}) : selection({plain, tc});
        EXPECT_EQ(HlssXdcrGrpEdit(sel, 8), 1);
        EXPECT_EQ(tc->ChanDataType, 32);
        EXPECT_EQ(plain->ChanDataType, 32);
    }
}

TEST_F(HlssGrpEdit, DifferentRatesShowNoRateInTheRateDialog) {
    _genchan *a = hlss("a", "SS1.c06");
    _genchan *b = hlss("b", "SS1.c07");
    b->SampleRate = 100.0f;
    drv.onDialog(478, [&](CDialog &d) {
        EXPECT_EQ(static_cast<CComboBox *>(item(d, IDC_SAMPLERATE))->GetCurSel(), -1);
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(HlssXdcrGrpEdit(selection({a, b}), 2), 0);
    EXPECT_EQ(a->SampleRate, 1000.0f);
    EXPECT_EQ(b->SampleRate, 100.0f);
}

} // namespace
