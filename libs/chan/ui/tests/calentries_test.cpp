// The calibration and group entries without a device: the refusals before any device
// step, the options dialog they open and the chain each option takes, the results a
// check shows, the AVT comparison, the group meter's refusals and template, and a shunt
// loop whose log cannot be opened.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <deque>
#include <functional>
#include <map>

#include "calentries.h"
#include "dlg_fixture.h"
#include "qem_xdcrrecs.h"

namespace {

using dlgtest::DlgTest;

// Checks the calibration and group entries with no device behind them: two pure rules (the shunt
// loop class of a plan and the group meter's template) are tested directly, and the rest goes
// through the entries with their dialogs and message boxes scripted on the driver before each
// call. The fixture builds bridge and Cat PCM channels, puts them into one selection list that
// each case rebuilds, and owns the Cat PCM memory that TearDown frees. Each test then checks the
// return value, which boxes and dialogs opened in which order, and whether the channels'
// calibration dates and records are untouched.
constexpr UINT kOptions = 400, kPlot = 401, kSummary = 421;
// Control ids in the options dialog: the check option (checked by default), delete, the shunt loop
// switch and its loop count edit.
constexpr int kOptCheck = 15603, kOptDelete = 15604, kOptLoop = 15606, kLoopCount = 15607;

// A plan made of one shunt scheme only gives that scheme's class (20 gives 1, 21 gives 2, 22 gives
// 3); a mix of schemes, a non-shunt scheme or an empty plan gives 0.
TEST(CalEntryRules, ShuntLoopClassOfThePlan) {
    struct Case {
        const char *name;
        std::vector<std::pair<int, int>> counts; // scheme, channels
        int want;
    };
    const Case cases[] = {
        {"all low level shunts", {{20, 3}}, 1},
        {"all bridge shunts", {{22, 2}}, 3},
        {"all smart module shunts", {{21, 4}}, 2},
        {"low level and bridge shunts", {{20, 1}, {22, 1}}, 0},
        {"bridge shunt and an external bridge", {{22, 2}, {34, 1}}, 0},
        {"only external values", {{31, 2}}, 0},
        {"one channel by itself", {{50, 1}}, 0},
        {"nothing", {}, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Zero-initialised, so every class not named by the case counts no channels, which is what
        // the "nothing" case relies on.
        GroupCalPlan plan{};
        // A scheme's count goes into every class slot whose entry in kGroupCalSchemes equals that
        // scheme.
        for (auto [scheme, n] : k.counts)
            for (int i = 0; i < GROUPCAL_CLASSES; ++i)
                if (kGroupCalSchemes[i] == scheme) plan.Count[i] = n;
        EXPECT_EQ(ShuntLoopClass(plan), k.want);
    }
}

TEST(CalEntryRules, GroupMeterTemplateOfTheDisplayMode) {
    // Modes 1, 2 and 3 pick 414, 430 and 431; each other mode tried here, 0, 4 and -1, falls back
    // to 430, the same as mode 2.
    const std::pair<int, int> cases[] = {{1, 414}, {2, 430}, {3, 431}, {0, 430}, {4, 430}, {-1, 430}};
    for (auto [mode, want] : cases) EXPECT_EQ(GrpDvmDisplayTemplate(mode), want) << mode;
}

class CalEntries : public DlgTest {
protected:
    // Only the Cat PCM channels are freed here, because catPcm allocates their records and IDs
    // with calloc; the selection list is destroyed before the base fixture tears down, and the
    // directory is restored only if intoTmp saved one.
    void TearDown() override {
        for (_genchan &c : pcm) {
            free(c.XdcrRec);
            if (c.IDs != nullptr) free(c.IDs[0]);
            free(c.IDs);
        }
        PtrListDest(&selection);
        if (old[0] != '\0') {
            EXPECT_EQ(chdir(old), 0);
        }
        DlgTest::TearDown();
    }
    // A bridge calibrated by its "100 KOhm Span" shunt from a PreShunt Value, or by two
    // external values.
    _genchan *shuntBridge(const char *id, const char *conn, bool calibrated = true) {
        // The steps and calibration are set on top of what bridge() gives; with calibrated false
        // the CalDate is not written, and the refusal test treats such a bridge as uncalibrated.
        _genchan *c = bridge(id, conn);
        auto *r = static_cast<_bridgexdcr *>(c->XdcrRec);
        r->Gen.CalSteps = 2;
        r->Gen.Step[0] = {5, 0.0f, 0.001f};
        r->Gen.Step[1] = {8, -437.0f, -0.012f};
        r->Gen.CalSlope = 36000.0f;
        r->Gen.CalIntercept = -36.0f;
        if (calibrated) snprintf(c->CalDate, sizeof c->CalDate, "12/01/26");
        return c;
    }
    // Both steps are rewritten with scheme 0, so the channel no longer belongs to a shunt class,
    // and a selection that contains it is not offered the loop; its CalDate stays set from
    // shuntBridge.
    _genchan *externalBridge(const char *id, const char *conn) {
        _genchan *c = shuntBridge(id, conn);
        auto *r = static_cast<_bridgexdcr *>(c->XdcrRec);
        r->Gen.Step[0] = {0, 0.0f, 0.0f};
        r->Gen.Step[1] = {0, 1000.0f, 0.005f};
        return c;
    }
    // A Cat PCM channel, with an AVT calibration (scale, offset) of its data base or none.
    _genchan *catPcm(const char *id, bool avt, float scale = 0.5f, float offset = -3.0f) {
        // A deque, because emplace_back keeps references to earlier elements valid, so the
        // pointers handed out by earlier calls still point at live channels.
        _genchan &c = pcm.emplace_back();
        c.Prefix = const_cast<char *>("XDMS_CATPCM");
        c.Shared = g.get();
        // IDs and the record are allocated with calloc to match the free calls in TearDown.
        c.IDs = static_cast<char **>(calloc(1, sizeof(char *)));
        c.IDs[0] = static_cast<char *>(calloc(1, QEM_ID_SIZE));
        snprintf(c.IDs[0], QEM_ID_SIZE, "%s", id);
        c.NumIDs = 1;
        snprintf(c.CalDate, sizeof c.CalDate, "12/01/26");
        auto *r = static_cast<_genvirtxdcr *>(calloc(1, sizeof(_genvirtxdcr)));
        r->PCMAVTCal = avt ? 1 : 0;
        r->SigDataScale = scale;
        r->SigDataOffset = offset;
        r->Gen.CalSlope = 0.25f;
        r->Gen.CalIntercept = 1.0f;
        c.XdcrRec = r;
        return &c;
    }
    _ptrList *select(std::initializer_list<_genchan *> cs) {
        PtrListDest(&selection);
        for (_genchan *c : cs) PtrListAdd(&selection, c);
        return selection;
    }
    // Counts the dialogs of the templates as they open and closes them.
    void watch(std::initializer_list<UINT> ids, int times) {
        // One handler is queued per expected opening, so a template opened more often than `times`
        // is left unscripted; each handler counts the opening in `opened` and closes the dialog
        // with OK.
        for (UINT id : ids)
            for (int i = 0; i < times; ++i) drv.onDialog(id, [this, id](CDialog &d) {
                ++opened[id];
                d.EndDialog(IDOK);
            });
    }
    // Saves the working directory so TearDown can return to it; the shunt loop writes its log
    // relative to the directory it runs in.
    void intoTmp() {
        ASSERT_NE(getcwd(old, sizeof old), nullptr);
        ASSERT_EQ(chdir(tmp.c_str()), 0);
    }

    std::deque<_genchan> pcm;
    _ptrList *selection = nullptr;
    std::map<UINT, int> opened;
    char old[4096] = {};
};

TEST_F(CalEntries, RefusedBeforeAnyDialogOrDevice) {
    _genchan *a = shuntBridge("B1", "BRG1.c01");
    _genchan *b = shuntBridge("B2", "BRG1.c02", false);
    _genchan *c = shuntBridge("B3", "BRG1.c03", false);
    struct Case {
        const char *name;
        int count;
        std::vector<_genchan *> chans;
        int mode;
        bool told;
    };
    // A count of 0 is refused silently even though a channel is listed; a mix of calibrated and
    // uncalibrated channels, in either order and in either mode, is told in one error box; an
    // uncalibrated selection in mode 2 is refused with no box. Every case returns 0.
    const Case cases[] = {
        {"no channels", 0, {a}, 1, false},
        {"calibrated and not", 2, {a, b}, 1, true},
        {"not calibrated, then calibrated", 2, {b, a}, 2, true},
        {"uncalibrated check without dialog", 2, {b, c}, 2, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        PtrListDest(&selection);
        for (_genchan *x : k.chans) PtrListAdd(&selection, x);
        // Cleared each case so the size check counts only this case's boxes.
        drv.boxes.clear();
        // The answer is queued only when the mixed-state box is expected.
        if (k.told) drv.answerBox(IDOK);
        EXPECT_EQ(CHANCalOptions(k.count, selection, nullptr, 0, k.mode, 1000.0f, 1), 0);
        ASSERT_EQ(drv.boxes.size(), k.told ? 1u : 0u);
        if (k.told) {
            EXPECT_EQ(drv.boxes[0].text, T("TEXT_DLG_MIXED_CALSTATE"));
            EXPECT_NE(drv.boxes[0].text.find("a mix of calibrated and uncalibrated"), std::string::npos);
            EXPECT_EQ(drv.boxes[0].caption, ChnString(kTextCaption));
            EXPECT_EQ(drv.boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
        }
        EXPECT_TRUE(drv.failures.empty()) << drv.failures[0];
    }
    // No refusal touched the calibrated bridge's date.
    EXPECT_STREQ(a->CalDate, "12/01/26");
}

// The options dialog names the selection and offers the loop only to a selection of one
// shunt class; Cancel changes nothing; Delete goes through the core's deletion.
TEST_F(CalEntries, OptionsDialogAndTheDeleteChain) {
    _genchan *a = shuntBridge("B1", "BRG1.c01");
    _genchan *b = shuntBridge("B2", "BRG1.c02");
    _genchan *x = externalBridge("X1", "BRG1.c03");
    struct Case {
        const char *name;
        std::vector<_genchan *> chans;
        std::string caption;
        bool loop;
    };
    const Case cases[] = {
        {"two shunt bridges", {a, b}, "Qem Group Calibration", true},
        {"one shunt bridge", {b}, F("TEXT_CALIBRATION", "B2"), true},
        {"an external one among them", {a, x, b}, "Qem Group Calibration", false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        PtrListDest(&selection);
        for (_genchan *c : k.chans) PtrListAdd(&selection, c);
        bool seen = false;
        drv.onDialog(kOptions, [&](CDialog &d) {
            seen = true;
            EXPECT_EQ(caption(d), k.caption);
            EXPECT_EQ(enabled(d, kOptLoop), k.loop);
            // The loop count shows its default of 10 only while the loop is offered, and is empty
            // otherwise.
            EXPECT_EQ(text(d, kLoopCount), k.loop ? "10" : "");
            EXPECT_EQ(drv.check(item(d, kOptCheck)->m_hWnd), BST_CHECKED);
            d.EndDialog(IDCANCEL);
        });
        EXPECT_EQ(CHANCalOptions(static_cast<int>(k.chans.size()), selection, nullptr, 0, 1, 1000.0f, 1), 0);
        EXPECT_TRUE(seen);
        // Cancel returns 0 and leaves every selected date as it was.
        for (_genchan *c : k.chans) EXPECT_STREQ(c->CalDate, "12/01/26");
    }
    // Delete: the core asks only when the shared global wants steps verified.
    g->VerifyCtrlStep = 0;
    drv.onDialog(kOptions, [&](CDialog &d) {
        drv.click(d, kOptDelete);
        drv.click(d, IDOK);
    });
    // Delete returns 1 and clears the dates of the two selected bridges only; x, which is not in
    // the selection, keeps its date, and with VerifyCtrlStep at 0 no box opens.
    EXPECT_EQ(CHANCalOptions(2, select({a, b}), nullptr, 0, 1, 1000.0f, 1), 1);
    EXPECT_STREQ(a->CalDate, "");
    EXPECT_STREQ(b->CalDate, "");
    EXPECT_STREQ(x->CalDate, "12/01/26");
    EXPECT_TRUE(drv.boxes.empty());
    EXPECT_TRUE(drv.failures.empty()) << drv.failures[0];
}

TEST_F(CalEntries, CheckResultsOpenTheSummaryThePlotOrNothing) {
    _genchan *a = shuntBridge("B1", "BRG1.c01");
    _genchan *b = shuntBridge("B2", "BRG1.c02");
    CalCheckResult ra{a, GetGenericXdcr(a), 1.0f, 0.0f}, rb{b, GetGenericXdcr(b), 2.0f, 0.0f};
    struct Case {
        std::vector<CalCheckResult *> results;
        int compare;
        int plots, summaries;
    };
    // No results open nothing, one result opens the plot and two open the summary; the compare
    // flag does not change which one opens.
    const Case cases[] = {
        {{}, 0, 0, 0}, {{&ra}, 0, 1, 0}, {{&ra, &rb}, 0, 0, 1}, {{&ra}, 1, 1, 0}, {{&ra, &rb}, 1, 0, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.results.size() << " results, compare " << k.compare);
        opened.clear();
        // Only what should open is scripted: anything else fails the driver.
        if (k.plots) watch({kPlot}, 1);
        if (k.summaries) watch({kSummary}, 1);
        // A separate list, because ShowCalCheckResults takes result records, not channels.
        _ptrList *l = nullptr;
        for (CalCheckResult *r : k.results) PtrListAdd(&l, r);
        ShowCalCheckResults(l, k.compare);
        PtrListDest(&l);
        EXPECT_EQ(opened[kPlot], k.plots);
        EXPECT_EQ(opened[kSummary], k.summaries);
    }
    EXPECT_TRUE(drv.failures.empty()) << drv.failures[0];
}

// Yes compares every Cat PCM channel that has an AVT calibration (its data base's scale
// and offset); the second question decides whether the normal check follows.
TEST_F(CalEntries, CompareAVTCalsAsksTwiceAndShowsTheAVTEntries) {
    _genchan *p1 = catPcm("P1", true, 0.5f, -3.0f);
    _genchan *p2 = catPcm("P2", true, 2.0f, 4.0f);
    _genchan *p0 = catPcm("P0", false);
    _genchan *br = shuntBridge("B1", "BRG1.c01");
    struct Case {
        const char *name;
        std::vector<_genchan *> chans;
        int compare, check;
        int plots, summaries;
        bool none;
    };
    // p1 and p2 have AVT calibrations, p0 has none and br is a bridge, so the "one" and "two"
    // cases decide between the plot and the summary the same way ShowCalCheckResults does.
    const Case cases[] = {
        {"no to both", {p1, p2}, IDNO, IDNO, 0, 0, false},
        {"no, then a normal check", {p1}, IDNO, IDYES, 0, 0, false},
        {"none has AVT", {p0, br}, IDYES, IDYES, 0, 0, true},
        {"one has AVT", {p0, p1, br}, IDYES, IDNO, 1, 0, false},
        {"two have AVT", {p1, p0, p2}, IDYES, IDYES, 0, 1, false},
    };
    const std::string compareText = T("TEXT_DLG_COMPARE_AVT");
    const std::string checkText = T("TEXT_DLG_RUN_NORMAL_CHECK");
    const std::string noneText = T("TEXT_DLG_NO_AVT_CALS");
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        drv.boxes.clear();
        opened.clear();
        if (k.plots) watch({kPlot}, 1);
        if (k.summaries) watch({kSummary}, 1);
        // Answers are queued in the order the boxes come: the compare question, then the "none"
        // notice only when no selected channel has AVT, then the normal-check question.
        drv.answerBox(k.compare);
        if (k.none) drv.answerBox(IDOK);
        drv.answerBox(k.check);
        PtrListDest(&selection);
        for (_genchan *c : k.chans) PtrListAdd(&selection, c);
        // The entry returns 1 only when the normal check is wanted, whatever the first answer was.
        EXPECT_EQ(CompareAVTCals(selection), k.check == IDYES ? 1 : 0);
        std::vector<std::string> want = {compareText};
        if (k.none) want.push_back(noneText);
        want.push_back(checkText);
        EXPECT_EQ(boxTexts(), want);
        // Only the first box is checked for the question icon.
        EXPECT_EQ(drv.boxes.front().type & MB_ICONMASK, static_cast<UINT>(MB_ICONQUESTION));
        EXPECT_EQ(opened[kPlot], k.plots);
        EXPECT_EQ(opened[kSummary], k.summaries);
    }
    // The comparison leaves the channels' own calibrations.
    EXPECT_FLOAT_EQ(static_cast<_genvirtxdcr *>(p1->XdcrRec)->Gen.CalSlope, 0.25f);
    EXPECT_TRUE(drv.failures.empty()) << drv.failures[0];
}

TEST_F(CalEntries, GroupMeterRefusalsOpenNothing) {
    std::vector<_genchan *> many;
    // Seventeen bridges, so that the last case passes more channels than display mode 1 takes.
    for (int i = 0; i < 17; ++i) many.push_back(shuntBridge(FormatString("B%d", i).c_str(), FormatString("BRG1.c%02d", i + 1).c_str()));
    _ptrList *all = nullptr;
    for (_genchan *c : many) PtrListAdd(&all, c);
    struct Case {
        const char *name;
        int count;
        int mode;
        int display;
    };
    // Fewer than two channels, mode 2 instead of the meter's mode 1, and too many channels for
    // display 1 are each refused with 0; no dialog is scripted, so any window that opened would
    // fail the driver.
    const Case cases[] = {
        {"one channel", 1, 1, 2},
        {"no channel", 0, 1, 2},
        {"not the meter's mode", 2, 2, 2},
        {"more than the first layout holds", 17, 1, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        g->GrpDvmDisplayMode = k.display;
        EXPECT_EQ(CHANGrpDisplay(k.count, all, nullptr, 0, k.mode, 1000.0f, 1), 0);
    }
    EXPECT_TRUE(drv.boxes.empty());
    EXPECT_TRUE(drv.failures.empty()) << drv.failures[0];
    // Only the list is destroyed; the channels it points to stay with the fixture.
    PtrListDest(&all);
}

TEST_F(CalEntries, SmartOptionsAlwaysSayDone) {
    _genchan *a = shuntBridge("B1", "BRG1.c01");
    // No dialog or box is scripted, so the entry returns 1 without opening anything.
    EXPECT_EQ(CHANSmartOptions(1, select({a}), nullptr, 0), 1);
    EXPECT_TRUE(drv.failures.empty()) << drv.failures[0];
}

// The loop chosen in the dialog, the plan confirmed, and the log's name held by a
// directory: the open failure is told and no loop runs (no wait, no device).
TEST_F(CalEntries, ShuntLoopWithALogThatCannotBeOpenedRunsNoLoop) {
    ASSERT_NO_FATAL_FAILURE(intoTmp());
    // A directory that has the log file's name makes opening the log fail.
    ASSERT_EQ(mkdir((tmp + "/shntloop.log").c_str(), 0755), 0);
    _genchan *a = shuntBridge("B1", "BRG1.c01");
    _genchan *b = shuntBridge("B2", "BRG1.c02");
    std::vector<std::string> waits;
    // Static, because the wait-message callback is a lambda with no captures, converted to a plain
    // function pointer, and cannot capture the local vector.
    static std::vector<std::string> *seen = nullptr;
    seen = &waits;
    SetInitKIVWaitMsgProc([](void **, const char *text) {
        seen->push_back(text);
        return 1;
    });
    drv.onDialog(kOptions, [&](CDialog &d) {
        drv.click(d, kOptLoop);
        typeIn(d, kLoopCount, "3");
        drv.click(d, IDOK);
    });
    drv.answerBox(IDOK); // the ordered plan
    drv.answerBox(IDOK); // the open failure
    // The entry returns 0 once the log cannot be opened, after the plan box and the failure box.
    EXPECT_EQ(CHANCalOptions(2, select({a, b}), nullptr, 0, 1, 1000.0f, 1), 0);
    ASSERT_EQ(drv.boxes.size(), 2u);
    // The plan box names the loop count typed into the dialog.
    EXPECT_NE(drv.boxes[0].text.find("Ready to perform 3 loops consisting of :"), std::string::npos)
        << drv.boxes[0].text;
    EXPECT_NE(drv.boxes[1].text.find(tmp + "/shntloop.log"), std::string::npos) << drv.boxes[1].text;
    // No wait message opened, so no loop started, and the directory was neither replaced nor
    // written into.
    EXPECT_TRUE(waits.empty());
    EXPECT_TRUE(std::filesystem::is_directory(tmp + "/shntloop.log"));
    EXPECT_TRUE(std::filesystem::is_empty(tmp + "/shntloop.log"));
    EXPECT_TRUE(drv.failures.empty()) << drv.failures[0];
}

} // namespace
