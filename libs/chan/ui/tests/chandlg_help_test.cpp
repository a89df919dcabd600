// Each channel dialog's help button opens its own context; without the help file the
// dialog says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dlg_fixture.h"
#include "virt_fixture.h"
#include "mfc/afxext.h"

// Checks that the help button of each channel dialog opens the help page and help context that
// belong to the channel shown, and that a missing help page brings up a message instead. The
// fixture points the application's help file path at a temporary directory, and `page` writes one
// HTML file for each context the test expects. For each case, the first test registers a script
// for the dialog's resource ID and then runs the dialog. The script clicks the case's button and
// cancels. The test then checks that exactly one more help page was opened and that the last help
// call carried the context. The second test writes no page and expects a single exclamation box.
QEM_CAPI int32_t XDMS_UDBINInit(_genchan *c);
QEM_CAPI int32_t XDVBUSMSGInit(_genchan *c);
QEM_CAPI int32_t XDCATECMMSGInit(_genchan *c);
QEM_CAPI int32_t XDDIOVBMMSGInit(_genchan *c);

namespace {

using dlgtest::DlgTest;

class ChanDlgHelp : public DlgTest {
protected:
    void SetUp() override {
        DlgTest::SetUp();
        // The base setup may have failed before `tmp` was usable, so nothing here may touch it.
        if (HasFatalFailure()) return;
        helpFile = tmp + "/QemMS.hlp";
        // `helpFile` is a member because the application keeps the pointer from `c_str()`, and
        // that pointer is valid only while the string lives unchanged.
        app.m_pszHelpFilePath = helpFile.c_str();
    }
    void TearDown() override {
        // Cleared before the base teardown so the application holds no pointer into `helpFile`
        // once the fixture is gone.
        app.m_pszHelpFilePath = nullptr;
        DlgTest::TearDown();
    }
    // Writes `<tmp>/QemMS.help/<context>.html`; for example, context 1682 gives
    // `QemMS.help/1682.html`. Earlier pages stay on disk, so each check looks only at the newest
    // page opened.
    void page(DWORD context) {
        std::filesystem::create_directories(tmp + "/QemMS.help");
        std::ofstream(tmp + "/QemMS.help/" + std::to_string(context) + ".html") << "help";
    }
    std::string helpFile;
};

TEST_F(ChanDlgHelp, EachDialogOpensItsContext) {
    bridgeBoard("br1", {1});
    _genchan *b = bridge("b1", "br1.c01");
    _genchan *l = lolev("l1", "lo1.c01");
    _genchan *h = hilev("h1", "hl1.c01");
    _genchan *ti = thermo(110, "ti", "itc1.t01");
    _genchan *ts = thermo(113, "ts", "stc1.a01");
    _genchan *bm = bitwise(1, "mpb1.bwi");
    _genchan *bd = bitwise(2, "dio1.abwi");
    bridgeBoard("dio1", {1}, "Node1", "MS_DIO");
    _genchan *pm = pulse(1, "pm", "mpb1.c01");
    _genchan *pd = pulse(2, "pd", "dio1.apc1");
    _genchan *sf = simFG();
    _genchan *sl = simFil();
    _genchan *sm = simMsg();
    _genchan *vm = newChan("XDVBUSMSG", XDVBUSMSGInit);
    _genchan *em = newChan("XDCATECMMSG", XDCATECMMSGInit);
    _genchan *dm = newChan("XDDIOVBMMSG", XDDIOVBMMSGInit);
    _genchan *ud = placedChan("XDMS_UDBIN", XDMS_UDBINInit, "ud", "udb1.pc01A", "MS_UDB", 100.0f, "Frequency", "Hz");
    _genchan *vb = placedChan("XDMS_VBUS", XDMS_VBUSInit, "vb", "VB1.v001", "MS_VBUS", 10.0f, "Speed", "rpm");
    _genchan *vp = placedChan("XDMS_CATPCM", XDMS_CATPCMInit, "vp", "PCM1.v001", "MS_CATPCM", 10.0f, "Speed", "rpm");
    _genchan *ve = placedChan("XDMS_CATECM", XDMS_CATECMInit, "ve", "ECM1.v001", "MS_CATECM", 10.0f, "Speed", "rpm");
    _genchan *vg = placedChan("XDMS_DIOGPS", XDMS_DIOGPSInit, "vg", "GPS1.v001", "MS_DIOGPS", 10.0f, "Speed", "rpm");
    // The virtual channel pages take the record as `_genvirtxdcr`, so it is cast from the
    // channel's generic `XdcrRec`.
    auto virtRec = [](_genchan *c) { return static_cast<_genvirtxdcr *>(c->XdcrRec); };
    static_cast<_genxdcr *>(b->XdcrRec)->CalSlope = 1000.0f;
    CalCheckResult check{b, static_cast<_genxdcr *>(b->XdcrRec), 1000.0f, 0.0f};
    // The group calibration check summary takes a list, so the one stack-held `check` is added to
    // it. Only the list nodes are freed at the end.
    _ptrList *checks = nullptr;
    PtrListAdd(&checks, &check);
    // Shared out-parameters for every page constructor. Each case cancels its dialog, so their
    // values are never checked.
    int flag = 0, back = 0, option = 1;
    long loops = 1;
    // `dialog` is the resource ID the script waits for, `button` is the control it clicks,
    // `context` is the help ID expected, and `open` builds and runs the dialog.
    struct Case {
        UINT dialog;
        int button;
        DWORD context;
        std::function<void()> open;
    };
    // A dialog ID can appear with different contexts. Template 469 gives 1671 for thermocouple
    // type 110 and 1675 for type 113, so the context follows the channel and not the template.
    // Template 485 has two buttons: the page's help (1682) and the lead-wire help (1676).
    const Case cases[] = {
        {476, IDC_HELPBTN, 1682, [&] { CDlgBridgePage1(476, nullptr, b, b->XdcrRec, &flag, kSetAll, nullptr, nullptr).DoModal(); }},
        {485, IDC_HELPBTN, 1682, [&] { CDlgBridgePage2(485, nullptr, b, b->XdcrRec, &back, &flag, kSetAll).DoModal(); }},
        {485, IDC_LEADWIREHELP, 1676, [&] { CDlgBridgePage2(485, nullptr, b, b->XdcrRec, &back, &flag, kSetAll).DoModal(); }},
        {452, IDC_HELPBTN, 1667, [&] { CDlgLoLevPage1(452, nullptr, l, l->XdcrRec, &flag, kSetAll, nullptr, nullptr).DoModal(); }},
        {453, IDC_HELPBTN, 1667, [&] { CDlgLoLevPage2(453, nullptr, l, l->XdcrRec, &back, &flag, kSetAll).DoModal(); }},
        {453, IDC_LEADWIREHELP, 1674, [&] { CDlgLoLevPage2(453, nullptr, l, l->XdcrRec, &back, &flag, kSetAll).DoModal(); }},
        {450, IDC_HELPBTN, 1666, [&] { CDlgHiLevPage1(450, nullptr, h, h->XdcrRec, &flag, kSetAll, nullptr, nullptr).DoModal(); }},
        {451, IDC_HELPBTN, 1666, [&] { CDlgHiLevPage2(451, nullptr, h, h->XdcrRec, &back, &flag, kSetAll).DoModal(); }},
        {468, IDC_HELPBTN, 1671, [&] { CDlgGenTCPage1(110, 468, nullptr, ti, ti->XdcrRec, &flag, kSetAll, nullptr, nullptr).DoModal(); }},
        {484, IDC_HELPBTN, 1675, [&] { CDlgGenTCPage1(113, 484, nullptr, ts, ts->XdcrRec, &flag, kSetAll, nullptr, nullptr).DoModal(); }},
        {469, IDC_HELPBTN, 1671, [&] { CDlgGenTCPage2(110, 469, nullptr, ti, ti->XdcrRec, &back, &flag, kSetAll).DoModal(); }},
        {469, IDC_HELPBTN, 1675, [&] { CDlgGenTCPage2(113, 469, nullptr, ts, ts->XdcrRec, &back, &flag, kSetAll).DoModal(); }},
        {425, IDC_HELPBTN, 1664, [&] { CDlgDigBWIChannels(1, 425, nullptr, bm, nullptr, nullptr).DoModal(); }},
        {435, IDC_HELPBTN, 1679, [&] { CDlgDigBWIChannels(2, 435, nullptr, bd, nullptr, nullptr).DoModal(); }},
        {426, IDC_HELPBTN, 1665, [&] { CDlgGenDigPCPage1(1, 426, nullptr, pm, pm->XdcrRec, &flag, kSetAll, nullptr, nullptr).DoModal(); }},
        {470, IDC_HELPBTN, 1680, [&] { CDlgGenDigPCPage1(2, 470, nullptr, pd, pd->XdcrRec, &flag, kSetAll, nullptr, nullptr).DoModal(); }},
        {427, IDC_HELPBTN, 1665, [&] { CDlgGenDigPCPage2(nullptr, 1, 427, pm, pm->XdcrRec, &back, &flag, kSetAll).DoModal(); }},
        {427, IDC_HELPBTN, 1680, [&] { CDlgGenDigPCPage2(nullptr, 2, 427, pd, pd->XdcrRec, &back, &flag, kSetAll).DoModal(); }},
        {478, IDC_HELPBTN, 1673, [&] { CDlgBridgeGrpRateFilter(nullptr, b, b->XdcrRec, kSetRate).DoModal(); }},
        {405, IDC_HELPBTN, 1540, [&] { CDlgLoLevGrpEditRate(nullptr, l, l->XdcrRec, kSetRate).DoModal(); }},
        {409, IDC_HELPBTN, 1538, [&] { CDlgGrpEditPrerunRezero(nullptr, b, b->XdcrRec, kSetPrerun).DoModal(); }},
        {400, IDC_HELPBTN, 2816, [&] { CDlgCalOptions(nullptr, 1, b, 0, &option, &loops).DoModal(); }},
        {401, IDC_HELPBTN, 2820, [&] { GenXdcrCalChkInfo(&check, 0); }},
        {401, IDC_HELPBTN, 2822, [&] { GenXdcrCalChkInfo(&check, 1); }},
        {421, IDC_HELPBTN, 2821, [&] { CDlgGrpCalCheckSummary(nullptr, checks, 0).DoModal(); }},
        {423, IDC_HELPBTN, 1536, [&] { CDlgSimFGConfig(nullptr, sf).DoModal(); }},
        {424, IDC_HELPBTN, 1537, [&] { CDlgSimFilConfig(nullptr, sl).DoModal(); }},
        {432, IDC_HELPBTN, 1541, [&] { CDlgSimMsgConfig(nullptr, sm).DoModal(); }},
        {488, IDC_HELPBTN, 1684, [&] { CDlgUnivDigPage1(nullptr, ud, ud->XdcrRec, &flag, nullptr, nullptr).DoModal(); }},
        {427, IDC_HELPBTN, 1684, [&] { CDlgUnivDigPage2(nullptr, ud, ud->XdcrRec, &back, &flag).DoModal(); }},
        {433, IDC_HELPBTN, 1542, [&] { CDlgVbusMsgChan(nullptr, 1, vm, g.get(), nullptr, nullptr).DoModal(); }},
        {433, IDC_HELPBTN, 1543, [&] { CDlgVbusMsgChan(nullptr, 2, em, g.get(), nullptr, nullptr).DoModal(); }},
        {433, IDC_HELPBTN, 1542, [&] { CDlgVbusMsgChan(nullptr, 3, dm, g.get(), nullptr, nullptr).DoModal(); }},
        {454, IDC_HELPBTN, 1668, [&] { CDlgVirtChanPage1(454, nullptr, vb, virtRec(vb), &flag, kVirtAll, nullptr, nullptr).DoModal(); }},
        {454, IDC_HELPBTN, 1681, [&] { CDlgVirtChanPage1(454, nullptr, vg, virtRec(vg), &flag, kVirtAll, nullptr, nullptr).DoModal(); }},
        {472, IDC_HELPBTN, 1669, [&] { CDlgVirtChanPage1(472, nullptr, vp, virtRec(vp), &flag, kVirtAll, nullptr, nullptr).DoModal(); }},
        {472, IDC_HELPBTN, 1670, [&] { CDlgVirtChanPage1(472, nullptr, ve, virtRec(ve), &flag, kVirtAll, nullptr, nullptr).DoModal(); }},
        {455, IDC_HELPBTN, 1668, [&] { CDlgVirtChanPage2(nullptr, vb, virtRec(vb), &back, &flag, kSetAll).DoModal(); }},
        {455, IDC_HELPBTN, 1669, [&] { CDlgVirtChanPage2(nullptr, vp, virtRec(vp), &back, &flag, kSetAll).DoModal(); }},
        {460, IDC_HELPBTN, 1668, [&] { CDlgVirtGrpEditRates(nullptr, vb).DoModal(); }},
        {460, IDC_HELPBTN, 1681, [&] { CDlgVirtGrpEditRates(nullptr, vg).DoModal(); }},
        {461, IDC_HELPBTN, 1669, [&] { CDlgVirtGrpEditOutput(nullptr, vp).DoModal(); }},
        {473, IDC_HELPBTN, 1670, [&] { CDlgVirtGrpEditStale(nullptr, ve).DoModal(); }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.dialog << " context " << k.context);
        // The page is written before the dialog opens, so the help click finds it and raises no
        // box.
        page(k.context);
        const size_t before = drv.helpPages.size();
        // The script runs once the dialog is shown. Ending it with IDCANCEL lets `open()` return
        // after the click.
        drv.onDialog(k.dialog, [&](CDialog &d) {
            drv.click(d, k.button);
            d.EndDialog(IDCANCEL);
        });
        k.open();
        // Each click must open exactly one page, so the count is taken against `before` and not
        // against zero.
        ASSERT_EQ(drv.helpPages.size(), before + 1);
        // The newest page's path must contain the context's file name; for example, `/1682.html`
        // for the bridge pages.
        EXPECT_NE(drv.helpPages.back().find("/" + std::to_string(k.context) + ".html"), std::string::npos);
        // Asserted so that `back()` is never called on an empty list.
        ASSERT_FALSE(AfxHelpCalls().empty());
        EXPECT_EQ(AfxHelpCalls().back().data, k.context);
    }
    // Every case found its page, so no message box may have come up in any of them.
    EXPECT_TRUE(drv.boxes.empty());
    PtrListDest(&checks);
}

// No `page` is written here, so the help directory has no file for 1682.
TEST_F(ChanDlgHelp, MissingHelpGivesTheMessage) {
    _genchan *b = bridge("b1", "br1.c01");
    int flag = 0;
    drv.onDialog(476, [&](CDialog &d) {
        // The answer is queued before the click so the box the help click raises is closed with OK
        // and the script can go on to cancel.
        drv.answerBox(IDOK);
        drv.click(d, IDC_HELPBTN);
        drv.click(d, IDCANCEL);
    });
    CDlgBridgePage1(476, nullptr, b, b->XdcrRec, &flag, kSetAll, nullptr, nullptr).DoModal();
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_EQ(drv.boxes[0].text, T("TEXT_DLG_NO_HELP"));
    // Only the icon bits are compared, so other style bits in the box type do not matter.
    EXPECT_EQ(drv.boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONEXCLAMATION));
}

} // namespace
