// The page bases, the calibration mode combo and the list selection, driven through
// the bridge pages and on their own.
#include <gtest/gtest.h>

#include "dlg_fixture.h"

namespace {

using dlgtest::DlgTest;

// The fixture's helpers open bridge page 1 (template 476) or page 2 (template 485) for a channel,
// run the given script in it, and return what `DoModal` gave.
class ChanPages : public DlgTest {
protected:
    // Runs page 1 of the channel with the script; the dialog's result.
    INT_PTR page1(_genchan *c, const std::function<void(CDialog &)> &script, int *page2 = nullptr) {
        int flag = 0;
        // When the caller passes no page-2 flag, a local `flag` takes the page's output so the
        // constructor always gets a valid pointer.
        CDlgBridgePage1 page(476, nullptr, c, c->XdcrRec, page2 != nullptr ? page2 : &flag, kSetAll, nullptr,
                             nullptr);
        // The script must be registered before `DoModal`, because it runs when the dialog appears.
        drv.onDialog(476, script);
        return page.DoModal();
    }
    INT_PTR page2(_genchan *c, const std::function<void(CDialog &)> &script) {
        int back = 0, flag = 1;
        CDlgBridgePage2 page(485, nullptr, c, c->XdcrRec, &back, &flag, kSetAll);
        drv.onDialog(485, script);
        return page.DoModal();
    }
    _bridgexdcr *rec(_genchan *c) { return static_cast<_bridgexdcr *>(c->XdcrRec); }
};

// For each transducer type, checks the rows `FillModes` puts in the mode combo and the mapping
// between rows and mode numbers.
TEST_F(ChanPages, CalModeRowsFollowTheTypesList) {
    struct Case {
        int type;
        int smartType;
        std::vector<std::string> rows; // the rows at 3, 4, 5 and the last
        int count;
        int modeOfRow4;
    };
    // With type 112 and no smart module, the list has only 5 rows and ends at "Multi-point Cal".
    // Its third expected text is never compared, because of the `count > 5` guard. A smart type of
    // 1 sets SubType to 201, and the list grows to 9 rows.
    const Case cases[] = {
        {102, 0, {"Defined Span", "PreShunt Value", "Shunt Tools ...", "1280 KOhm Span"}, 14, 5},
        {118, 0, {"Defined Span", "Multi-point Cal", "PreShunt Value", "500 KOhm Span"}, 11, 4},
        {112, 0, {"Defined Span", "Multi-point Cal", "", "Multi-point Cal"}, 5, 4},
        {112, 1, {"Defined Span", "Multi-point Cal", "PreShunt Value", "100 KOhm Span"}, 9, 4},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "type " << k.type << " smart " << k.smartType);
        _hlssxdcr rec{};
        rec.Gen.XdcrType = k.type;
        // A smart bridge module marks the block with its kind.
        rec.Gen.SubType = k.smartType != 0 ? 200 + k.smartType : 0;
        CCalModeCombo combo(g.get());
        // The combo needs a real window on `mainWnd` so that the driver can read its rows.
        ASSERT_TRUE(combo.Create(CBS_DROPDOWNLIST | WS_VISIBLE, CRect(0, 0, 100, 200), &mainWnd, 1));
        combo.FillModes(&rec.Gen);
        const auto rows = drv.items(combo.m_hWnd);
        // Asserted so the row indexing below stays within the list.
        ASSERT_EQ(static_cast<int>(rows.size()), k.count);
        EXPECT_EQ(rows[3], k.rows[0]);
        EXPECT_EQ(rows[4], k.rows[1]);
        if (k.count > 5) {
            EXPECT_EQ(rows[5], k.rows[2]);
        }
        EXPECT_EQ(rows.back(), k.rows[3]);
        combo.SetCurSel(4);
        // Type 102 has no multi-point row, so its row 4 is mode 5. The other types show
        // multi-point at row 4, which is mode 4.
        EXPECT_EQ(combo.GetMode(), k.modeOfRow4);
        // Every mode the list holds comes back through SetMode and GetMode.
        for (int row = 0; row < k.count; ++row) {
            // Without a multi-point row, rows above 3 stand for mode row + 1, because mode 4 is
            // skipped. For example, type 102 row 4 is mode 5 and row 13 is mode 14.
            const int mode = row > 3 && !combo.HasMultiPoint() ? row + 1 : row;
            combo.SetMode(mode);
            EXPECT_EQ(combo.GetCurSel(), row);
            EXPECT_EQ(combo.GetMode(), mode);
        }
        // Mode -1 clears the selection, and `GetMode` gives -1 back.
        combo.SetMode(-1);
        EXPECT_EQ(combo.GetMode(), -1);
        // The combo is a local object, so its window is destroyed before the next case creates
        // another.
        combo.DestroyWindow();
    }
}

TEST_F(ChanPages, ListSelectGivesTheRowOrMinusOneAndCancelKeepsTheChoice) {
    const char *const texts[] = {"alpha", "beta", "gamma"};
    // Starts at 7 so that each run shows whether the dialog wrote it.
    int chosen = 7;
    drv.onDialog(429, [&](CDialog &d) {
        EXPECT_EQ(drv.items(item(d, IDC_LISTSELECT)->m_hWnd), (std::vector<std::string>{"alpha", "beta", "gamma"}));
        EXPECT_EQ(drv.selection(item(d, IDC_LISTSELECT)->m_hWnd), std::vector<int>{0});
        std::string title;
        CString t;
        d.GetWindowText(t);
        EXPECT_EQ(t.str(), "Pick one");
        // A double-click on row 2 closes the dialog with IDOK and stores 2.
        drv.doubleClickLine(item(d, IDC_LISTSELECT)->m_hWnd, 2);
    });
    EXPECT_EQ(CDlgListSelect(nullptr, 3, texts, "Pick one", &chosen).DoModal(), IDOK);
    EXPECT_EQ(chosen, 2);

    drv.onDialog(429, [&](CDialog &d) { drv.click(d, IDCANCEL); });
    // Cancel leaves `chosen` at the 2 from the run before.
    EXPECT_EQ(CDlgListSelect(nullptr, 3, texts, "Pick one", &chosen).DoModal(), IDCANCEL);
    EXPECT_EQ(chosen, 2);

    drv.onDialog(429, [&](CDialog &d) { drv.click(d, IDOK); });
    // With no texts, OK gives -1.
    EXPECT_EQ(CDlgListSelect(nullptr, 0, nullptr, "Empty", &chosen).DoModal(), IDOK);
    EXPECT_EQ(chosen, -1);
}

// Each case breaks the earliest check it is meant to reach. The ID is checked before the
// connector, and the connector before the rate; for example, "fresh" with no connector is refused
// for the connector even though its rate is set. The page stays open, so cancel closes it.
TEST_F(ChanPages, CommonChecksRefuseInOrder) {
    bridgeBoard("br1", {1, 2});
    _genchan *other = bridge("taken", "br1.c03", 1000.0f, true);
    (void)other;
    struct Case {
        const char *id;
        bool connector;
        const char *rate; // "" leaves the list without selection
        std::string message;
    };
    const Case cases[] = {
        {"taken", true, "1000", T("TEXT_DLG_ID_USED")},
        {"soft1", true, "1000", T("TEXT_DLG_ID_USED")},
        {"fresh", false, "1000", T("TEXT_DLG_NO_CONNECTOR")},
        {"fresh", true, "", T("TEXT_DLG_RATE_EMPTY")},
    };
    // A computed channel's ID counts as used as a transducer channel's does.
    char softID[QEM_ID_SIZE] = "soft1";
    char *softIDs[] = {softID};
    _gensoft softChan{};
    softChan.NumIDs = 1;
    softChan.IDs = softIDs;
    _gensoft *softItems[] = {&softChan};
    // `g` points at stack arrays for this test only. It is reset after the loop, before they go
    // out of scope.
    g->SoftItems = softItems;
    g->NumSoft = 1;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.message);
        _genchan *c = bridge("x", "br1.c01");
        c->SampleRate = 3.0f; // in no list: no rate selected
        // Cleared so each case sees only the box its own OK raised.
        drv.boxes.clear();
        const INT_PTR r = page1(c, [&](CDialog &d) {
            EXPECT_EQ(drv.selection(item(d, IDC_SAMPLERATE)->m_hWnd), std::vector<int>{});
            typeIn(d, IDC_CHANID, k.id);
            // SetCurSel(-1) leaves the connector combo with no selection.
            if (!k.connector) static_cast<CComboBox *>(item(d, IDC_CONNECTOR))->SetCurSel(-1);
            if (k.rate[0] != '\0') pickText(d, IDC_SAMPLERATE, k.rate);
            // The answer is queued before OK so the refusal box closes and the script can check
            // the page and cancel.
            drv.answerBox(IDOK);
            drv.click(d, IDOK);
            EXPECT_TRUE(d.IsWindowVisible()) << "the page stays open";
            drv.click(d, IDCANCEL);
        });
        // OK was refused, so the dialog can only end through the cancel click.
        EXPECT_EQ(r, IDCANCEL);
        ASSERT_EQ(boxTexts(), std::vector<std::string>{k.message});
        EXPECT_EQ(drv.boxes[0].caption, ChnString(kTextCaption));
    }
    g->SoftItems = nullptr;
    g->NumSoft = 0;
}

TEST_F(ChanPages, UnlistedMeasurementTypeJoinsTheSortedList) {
    bridgeBoard("br1", {1});
    _genchan *c = bridge("b1", "br1.c01");
    // "Flow" is not in the page's measurement types.
    snprintf(c->Type, sizeof c->Type, "Flow");
    page1(c, [&](CDialog &d) {
        const auto rows = drv.items(item(d, IDC_MEASTYPE)->m_hWnd);
        // 15 listed types plus "Flow", which is inserted in sorted order at row 4.
        EXPECT_EQ(rows.size(), 16u);
        EXPECT_EQ(rows[4], "Flow"); // between "Displacement" and "Force"
        EXPECT_EQ(text(d, IDC_MEASTYPE), "Flow");
        drv.click(d, IDCANCEL);
    });
}

TEST_F(ChanPages, PageOneAcceptsAndStoresEveryField) {
    bridgeBoard("br1", {1, 2});
    _genchan *c = bridge("b1", "br1.c01");
    const INT_PTR r = page1(c, [&](CDialog &d) {
        // Board `br1` with connectors 1 and 2 on Node1 gives these two rows.
        EXPECT_EQ(drv.items(item(d, IDC_CONNECTOR)->m_hWnd),
                  (std::vector<std::string>{"Node1:br1.c01", "Node1:br1.c02"}));
        EXPECT_EQ(text(d, IDC_CONNECTOR), "Node1:br1.c01");
        EXPECT_EQ(text(d, IDC_FILTER), "Butterworth 8P");
        EXPECT_EQ(text(d, IDC_BREAKFREQ), "200");
        typeIn(d, IDC_CHANID, "b7");
        // Row 1 is "Node1:br1.c02". It is stored split at the colon: ConnID "br1.c02" and NodeName
        // "Node1".
        pick(d, IDC_CONNECTOR, 1);
        typeIn(d, IDC_DESCRIPTION, "left arm");
        typeIn(d, IDC_UNITS, "ue");
        pickText(d, IDC_BREAKFREQ, "100");
        pick(d, IDC_DATATYPE, 0);
        drv.click(d, IDOK);
    });
    EXPECT_EQ(r, IDOK);
    EXPECT_STREQ(c->IDs[0], "b7");
    EXPECT_STREQ(c->ConnID, "br1.c02");
    EXPECT_STREQ(c->NodeName, "Node1");
    EXPECT_STREQ(c->Description, "left arm");
    EXPECT_STREQ(c->Units, "ue");
    // Data type row 0 is stored as 32.
    EXPECT_EQ(c->ChanDataType, 32);
    // The filter was not touched, so it stays at the "Butterworth 8P" the page opened with.
    EXPECT_STREQ(rec(c)->Filter, "Butterworth 8P");
    EXPECT_EQ(rec(c)->BreakFreq, 100.0f);
}

TEST_F(ChanPages, FiltersAboveTheRateLimitFallBackToNone) {
    bridgeBoard("br1", {1});
    _genchan *c = bridge("b1", "br1.c01");
    page1(c, [&](CDialog &d) {
        EXPECT_EQ(drv.check(item(d, IDC_ALIASING)->m_hWnd), BST_CHECKED);
        // At 25000 Hz the filter stays (the table has no break frequency there).
        drv.answerBox(IDOK);
        // At 25000 Hz a box comes up, but the filter is kept.
        pickText(d, IDC_SAMPLERATE, "25000");
        EXPECT_EQ(boxTexts(), std::vector<std::string>{F("TEXT_DLG_NO_FILTER_RATE", "Butterworth 8P", 25000.0)});
        EXPECT_EQ(text(d, IDC_FILTER), "Butterworth 8P");
        drv.boxes.clear();
        drv.answerBox(IDOK);
        // At 50000 Hz the filter falls back to "None", and the break frequency is disabled.
        pickText(d, IDC_SAMPLERATE, "50000");
        EXPECT_EQ(boxTexts(), std::vector<std::string>{F("TEXT_DLG_NO_FILTER_AT", 50000.0)});
        EXPECT_EQ(text(d, IDC_FILTER), "None");
        EXPECT_FALSE(enabled(d, IDC_BREAKFREQ));
        // Choosing the filter again at that rate is refused again.
        drv.answerBox(IDOK);
        // Picking the filter again at 50000 Hz raises a second box and restores "None".
        pickText(d, IDC_FILTER, "Butterworth 8P");
        EXPECT_EQ(boxTexts().size(), 2u);
        EXPECT_EQ(text(d, IDC_FILTER), "None");
        drv.click(d, IDCANCEL);
    });
}

TEST_F(ChanPages, UnknownFilterIsShownAndRefused) {
    bridgeBoard("br1", {1});
    _genchan *c = bridge("b1", "br1.c01");
    // A filter name not in the page's list, with a break frequency of its own.
    snprintf(rec(c)->Filter, sizeof rec(c)->Filter, "Chebyshev 4P");
    rec(c)->BreakFreq = 42.0f;
    page1(c, [&](CDialog &d) {
        // The unknown name is appended after the known filters so it can be shown.
        EXPECT_EQ(drv.items(item(d, IDC_FILTER)->m_hWnd),
                  (std::vector<std::string>{"None", "Butterworth 8P", "Chebyshev 4P"}));
        EXPECT_EQ(text(d, IDC_FILTER), "Chebyshev 4P");
        EXPECT_EQ(drv.items(item(d, IDC_BREAKFREQ)->m_hWnd), std::vector<std::string>{"42"});
        drv.answerBox(IDOK);
        // OK is refused with the unknown-filter box, so the cancel that follows is what closes the
        // page.
        drv.click(d, IDOK);
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(boxTexts(), std::vector<std::string>{F("TEXT_DLG_FILTER_UNKNOWN", "Chebyshev 4P")});
}

TEST_F(ChanPages, BoardWarningsNeverBlock) {
    bridgeBoard("br1", {1});
    bridgeBoard("lo1", {1}, "Node1", "MS_LOLEV");
    _genchan *c = bridge("b1", "br1.c01");
    // The bridge board lists the connector; the channel then claims one of a low-level board.
    snprintf(c->HardType, sizeof c->HardType, "MS_LOLEV");
    drv.answerBox(IDOK);
    // OK still succeeds after the warning; the box does not block acceptance.
    EXPECT_EQ(page1(c, [&](CDialog &d) { drv.click(d, IDOK); }), IDOK);
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_EQ(drv.boxes[0].caption, ChnString(kTextWarnCaption));
    EXPECT_NE(drv.boxes[0].text.find("br1.c01"), std::string::npos);
    EXPECT_NE(drv.boxes[0].text.find("MS_BRIDGE"), std::string::npos);
    EXPECT_NE(drv.boxes[0].text.find("MS_LOLEV"), std::string::npos);
}

// ---------------------------------------------------------------------------------

TEST_F(ChanPages, MultiPointGreysBothRowsUntilAnotherModeIsChosen) {
    _genchan *c = bridge("b1", "br1.c01");
    page2(c, [&](CDialog &d) {
        // Choosing multi-point disables the value fields of both steps and the step-2 mode.
        pickText(d, IDC_CALMODE1, "Multi-point Cal");
        for (int id : {IDC_CALENG1, IDC_CALSIG1, IDC_CALENG2, IDC_CALSIG2, IDC_CALMODE2})
            EXPECT_FALSE(enabled(d, id)) << id;
        EXPECT_TRUE(CDlgChanPage2::MultiPointPending());
        pickText(d, IDC_CALMODE1, "External Value");
        EXPECT_FALSE(CDlgChanPage2::MultiPointPending());
        EXPECT_TRUE(enabled(d, IDC_CALMODE2));
        EXPECT_TRUE(enabled(d, IDC_CALENG2));
        EXPECT_TRUE(enabled(d, IDC_CALSIG2)); // step 2 is a defined span
        EXPECT_TRUE(enabled(d, IDC_CALENG1));
        // With "External Value", step 1's signal field stays disabled while its engineering value
        // is enabled.
        EXPECT_FALSE(enabled(d, IDC_CALSIG1));
        drv.click(d, IDCANCEL);
    });
    // Reading the table stores mode 4 in both steps though step 2 shows nothing.
    auto *page = new CDlgBridgePage2(485, nullptr, c, c->XdcrRec, nullptr, nullptr, kSetAll);
    drv.onDialog(485, [&](CDialog &d) {
        pickText(d, IDC_CALMODE1, "Multi-point Cal");
        // Step 2's mode is left without a selection before the table is read.
        static_cast<CComboBox *>(item(d, IDC_CALMODE2))->SetCurSel(-1);
        page->ReadCalTable();
        d.EndDialog(IDCANCEL);
    });
    drv.answerBox(IDOK); // the core's table check has its say on a lone multi-point table
    page->DoModal();
    delete page;
    EXPECT_EQ(rec(c)->Gen.Step[0].Mode, 4);
    EXPECT_EQ(rec(c)->Gen.Step[1].Mode, 4);
}

TEST_F(ChanPages, FullScaleAndPrerunReadsRefuseWhatTheyCannotUse) {
    struct Case {
        const char *max, *min;
        int prerunRow;
        const char *prerun;
        std::string message; // "" accepted
    };
    const Case cases[] = {
        {"100", "100", 0, "", T("TEXT_FSMINGTREQMAX")},
        // What is not one number is refused as a field is, and the limits stay.
        {"", "-1", 0, "", kNotANumber},
        {"1", "x", 0, "", kNotANumber},
        {"inf", "-1", 0, "", kNotANumber},
        {"100abc", "-100", 0, "", kNotANumber},
        {"100", "-100", 2, "5x", kNotANumber},
        {"100", "-100", 0, "", ""},
        {"100", "-100", 2, "", kNotANumber},
        {"100", "-100", 2, "5", ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.max << " " << k.min << " " << k.prerunRow << " " << k.prerun);
        _genchan *c = bridge("b1", "br1.c01");
        // The limits are preset to ±7 so each case shows whether a read changed them.
        c->FSMin = -7.0f;
        c->FSMax = 7.0f;
        drv.boxes.clear();
        // The page is allocated on the heap so the script can call its read methods while it is
        // modal.
        auto *page = new CDlgBridgePage2(485, nullptr, c, c->XdcrRec, nullptr, nullptr, kSetAll);
        int read = -1;
        drv.onDialog(485, [&](CDialog &d) {
            typeIn(d, IDC_FSMAX, k.max);
            typeIn(d, IDC_FSMIN, k.min);
            pick(d, IDC_PRERUNMODE, k.prerunRow);
            d.SetDlgItemText(IDC_PRERUNVALUE, k.prerun);
            // A box is answered only in the cases that expect one; an accepted read must raise
            // none.
            if (!k.message.empty()) drv.answerBox(IDOK);
            // `&&` stops at a refused full-scale read, so the prerun value is read only after the
            // limits were accepted.
            read = readOrRefused([&] { return page->ReadFullScale() && page->ReadPrerunRezero(1); });
            d.EndDialog(IDCANCEL);
        });
        page->DoModal();
        delete page;
        // `read` is 1 when both reads are accepted, -2 when a field is not a number, and 0 for any
        // other refusal.
        EXPECT_EQ(read, k.message.empty() ? 1 : k.message == kNotANumber ? -2 : 0);
        if (k.message.empty()) {
            EXPECT_TRUE(drv.boxes.empty());
        } else {
            EXPECT_EQ(boxTexts(), std::vector<std::string>{k.message});
        }
        // Good limits are kept whatever the prerun value; a limit that is no number leaves them.
        if (k.message.empty() || (std::string(k.max) == "100" && std::string(k.min) == "-100")) {
            EXPECT_EQ(c->FSMax, 100.0f);
            EXPECT_EQ(c->FSMin, -100.0f);
        } else if (k.message == kNotANumber) {
            EXPECT_EQ(c->FSMax, 7.0f);
            EXPECT_EQ(c->FSMin, -7.0f);
        } else {
            // The only case left is min equal to max (100 and 100). There the refused read leaves
            // both limits at 0.
            EXPECT_EQ(c->FSMax, 0.0f);
            EXPECT_EQ(c->FSMin, 0.0f);
        }
    }
}

TEST_F(ChanPages, CalibratedChannelOpensWithTableAndBridgeReadOnly) {
    _genchan *c = bridge("b1", "br1.c01");
    // A calibration date on the channel makes page 2 open with the calibration table and bridge
    // fields disabled.
    snprintf(c->CalDate, sizeof c->CalDate, "2026-12-01");
    page2(c, [&](CDialog &d) {
        for (int id : {IDC_CALMODE1, IDC_CALMODE2, IDC_CALENG1, IDC_CALSIG1, IDC_CALENG2, IDC_CALSIG2, IDC_BRIDGETYPE,
                       IDC_BRIDGERES, IDC_EXCITATION, IDC_SHUNTACROSS, IDC_PROPEXCIT, IDC_GAGEFACTOR})
            EXPECT_FALSE(enabled(d, id)) << id;
        EXPECT_EQ(text(d, IDC_CALDATE), "2026-12-01");
        EXPECT_EQ(text(d, IDC_CALSIG2), "1"); // a calibrated step shows its signal
        drv.click(d, IDCANCEL);
    });
}

} // namespace
