// Every channel dialog template of the framework in its first state, as PNG in the
// build tree's gallery.
#include <gtest/gtest.h>

#include <filesystem>

#include "dlg_fixture.h"
#include "qem_hardmods.h"
#include "virtdb.h"

// Renders the channel dialog templates into the gallery as PNG files, with one test for each
// family of channels. Each test sets up boards, nodes or channels through the DlgTest fixture
// helpers. It fills a few fields so that the first state shows real values, then calls shot once
// for each dialog. shot passes a template id, a file name and a lambda that opens the dialog to
// QemGalleryRender, then checks that a file of more than 1000 bytes came back. The lambdas capture
// locals by reference, so the lists and records they read are freed only after the last shot.
QEM_CAPI int SetSimMsgDefaults(int kind, int, _genchan *channel);
QEM_CAPI int SetSimFGDefaults(int kind, int, _genchan *channel);
QEM_CAPI int32_t XDMS_UDBINInit(_genchan *c);
QEM_CAPI int32_t XDCATECMMSGInit(_genchan *c);

namespace {

using dlgtest::DlgTest;

// Shares the fixture's drv across every render, so all tests draw through the same driver setup.
class ChanDlgGallery : public DlgTest {
protected:
    // open runs inside QemGalleryRender, which receives id and name together with it. The name
    // becomes the PNG name, so two shots of one template id still need distinct names.
    void shot(UINT id, const char *name, const std::function<void()> &open) {
        // Tags any failure below with the shot's name, because several shots in one test would
        // otherwise give identical failure messages.
        SCOPED_TRACE(name);
        const std::string path = QemGalleryRender(drv, id, name, open);
        // An ASSERT inside a void helper returns only from shot. A failed render therefore stops
        // neither the test nor the shots after it.
        ASSERT_FALSE(path.empty());
        // A file of 1000 bytes or less is taken as a render that produced no real image.
        EXPECT_GT(std::filesystem::file_size(path), 1000u);
    }
};

TEST_F(ChanDlgGallery, EveryTemplateInItsFirstState) {
    bridgeBoard("br1", {1, 2, 3});
    bridgeBoard("lo1", {1, 2}, "Node1", "MS_LOLEV");
    _genchan *b = bridge("strain1", "br1.c01");
    snprintf(b->Description, sizeof b->Description, "Left front axle");
    _genchan *l = lolev("volts1", "lo1.c01");
    _genchan *cal = bridge("strain2", "br1.c02");
    snprintf(cal->CalDate, sizeof cal->CalDate, "2026-11-30");
    // cal keeps the transducer record that the check and zero records below point at, so the
    // calibration dialogs show the same slope and units.
    auto *cx = static_cast<_genxdcr *>(cal->XdcrRec);
    cx->CalSlope = 1000.0f;
    snprintf(cx->SigUnits, sizeof cx->SigUnits, "mV/V");
    // One set of out-variables is shared by all dialogs in this test. Page-one dialogs write
    // page2, page-two dialogs also take back, and the group-option dialogs start from kGrpRate.
    int page2 = 0, back = 0, option = kGrpRate;
    long loops = 10;
    float value = 0.0f;
    _ptrList *sel = nullptr;
    // sel holds two channels, b and cal. The zero-value dialog and the zero summary read this
    // list.
    PtrListAdd(&sel, b);
    PtrListAdd(&sel, cal);
    // The check record ties the cal channel to its transducer record. checks is the list form that
    // the summary dialog takes.
    CalCheckResult check{cal, cx, 1020.0f, 35.0f};
    _ptrList *checks = nullptr;
    PtrListAdd(&checks, &check);
    TZeroAdjRecord zero{cal, 1.25f};
    _ptrList *zeros = nullptr;
    PtrListAdd(&zeros, &zero);
    const char *const defaults[] = {"Blank [No defaults]", "Voltage Input [10000 mv range]",
                                    "Ideal 350 Ohm Full Bridge [Shunt Cal]"};

    shot(476, "chan_476_bridge_page1", [&] {
        CDlgBridgePage1(476, nullptr, b, b->XdcrRec, &page2, kSetAll, nullptr, nullptr).DoModal();
    });
    shot(485, "chan_485_bridge_page2", [&] {
        CDlgBridgePage2(485, nullptr, b, b->XdcrRec, &back, &page2, kSetAll).DoModal();
    });
    shot(452, "chan_452_lolev_page1", [&] {
        CDlgLoLevPage1(452, nullptr, l, l->XdcrRec, &page2, kSetAll, nullptr, nullptr).DoModal();
    });
    shot(453, "chan_453_lolev_page2", [&] {
        CDlgLoLevPage2(453, nullptr, l, l->XdcrRec, &back, &page2, kSetAll).DoModal();
    });
    shot(429, "chan_429_list_select", [&] {
        int row = 0;
        // The count 3 must match the number of entries in defaults, so change the two together.
        CDlgListSelect(nullptr, 3, defaults, "Select Default Type for Channel Add", &row).DoModal();
    });
    shot(462, "chan_462_group_options", [&] { CDlgGrpXdcrEditEx(nullptr, &option).DoModal(); });
    shot(428, "chan_428_group_options", [&] { CDlgGrpXdcrEdit(nullptr, &option).DoModal(); });
    shot(406, "chan_406_group_rate", [&] { CDlgGrpEditDigSamples(nullptr, b, b->XdcrRec, kSetRate).DoModal(); });
    shot(407, "chan_407_group_units", [&] { CDlgGrpEditUnits(nullptr, b, b->XdcrRec, kSetMeasurement).DoModal(); });
    shot(408, "chan_408_group_fullscale", [&] {
        CDlgGrpEditFullScale(nullptr, b, b->XdcrRec, kSetFullScale).DoModal();
    });
    shot(409, "chan_409_group_prerun", [&] {
        CDlgGrpEditPrerunRezero(nullptr, b, b->XdcrRec, kSetPrerun).DoModal();
    });
    shot(478, "chan_478_bridge_group_rate", [&] {
        CDlgBridgeGrpRateFilter(nullptr, b, b->XdcrRec, kSetRate).DoModal();
    });
    shot(464, "chan_464_group_datatype", [&] {
        CDlgBridgeGrpDataType(nullptr, b, b->XdcrRec, kSetDataType).DoModal();
    });
    shot(405, "chan_405_lolev_group_rate", [&] { CDlgLoLevGrpEditRate(nullptr, l, l->XdcrRec, kSetRate).DoModal(); });
    shot(400, "chan_400_cal_options", [&] {
        int opt = 1;
        CDlgCalOptions(nullptr, 1, cal, 1, &opt, &loops).DoModal();
    });
    shot(420, "chan_420_zero_value", [&] { CDlgZeroAdjustValue(nullptr, 2, sel, &value).DoModal(); });
    // This template is opened through GenXdcrCalChkInfo, not through a dialog object's DoModal,
    // but shot handles it the same way.
    shot(401, "chan_401_slope_plot", [&] { GenXdcrCalChkInfo(&check, 0); });
    shot(421, "chan_421_check_summary", [&] { CDlgGrpCalCheckSummary(nullptr, checks, 0).DoModal(); });
    shot(422, "chan_422_zero_summary", [&] { CDlgGrpZeroAdjSummary(nullptr, sel, zeros).DoModal(); });
    // The lists are destroyed only after every shot, because each lambda reads them by reference.
    PtrListDest(&sel);
    PtrListDest(&checks);
    PtrListDest(&zeros);
}

TEST_F(ChanDlgGallery, TypeDialogsInTheirFirstState) {
    bridgeBoard("hl1", {1, 2, 3}, "Node1", "MS_HILEV");
    _genchan *h = hilev("volts2", "hl1.c02");
    snprintf(h->Description, sizeof h->Description, "Supply rail");
    // Sets the high-level transducer mode before the page dialogs open, so that their first state
    // reflects it.
    static_cast<_hilevxdcr *>(h->XdcrRec)->XdcrMode = 1;
    int page2 = 0, back = 0, option = kGrpRate;

    shot(450, "chan_450_hilev_page1", [&] {
        CDlgHiLevPage1(450, nullptr, h, h->XdcrRec, &page2, kSetAll, nullptr, nullptr).DoModal();
    });
    shot(451, "chan_451_hilev_page2", [&] {
        CDlgHiLevPage2(451, nullptr, h, h->XdcrRec, &back, &page2, kSetAll).DoModal();
    });
    shot(463, "chan_463_hilev_group_options", [&] { CDlgHiLevGrpOptions(nullptr, &option).DoModal(); });
    // Template 464 is also rendered in the first test, through a different class. The distinct
    // names keep the two files apart.
    shot(464, "chan_464_hilev_group_datatype", [&] {
        CDlgHiLevPage1(464, nullptr, h, h->XdcrRec, nullptr, kSetDataType, nullptr, nullptr).DoModal();
    });
    shot(465, "chan_465_hilev_group_divider", [&] {
        // The page-two class gets 9 in place of a named constant here. The back and page2 pointers
        // are null because this shot does not navigate.
        CDlgHiLevPage2(465, nullptr, h, h->XdcrRec, nullptr, nullptr, 9).DoModal();
    });

    bridgeBoard("itc1", {1, 2}, "Node1", "MS_ISOTC");
    bridgeBoard("stc1", {1, 2}, "Node1", "MS_STDTC");
    // The first argument to thermo must match the first argument of the CDlgGenTC dialogs that
    // open that channel: 110 for ti and 113 for ts.
    _genchan *ti = thermo(110, "oven1", "itc1.t01");
    _genchan *ts = thermo(113, "exhaust3", "stc1.a02");
    snprintf(ts->Description, sizeof ts->Description, "Exhaust manifold");
    static_cast<_gentcxdcr *>(ts->XdcrRec)->TCType = 3;
    static_cast<_gentcxdcr *>(ts->XdcrRec)->DoInvalidFills = 1;
    shot(468, "chan_468_isotc_page1", [&] {
        CDlgGenTCPage1(110, 468, nullptr, ti, ti->XdcrRec, &page2, kSetAll, nullptr, nullptr).DoModal();
    });
    shot(484, "chan_484_stdtc_page1", [&] {
        CDlgGenTCPage1(113, 484, nullptr, ts, ts->XdcrRec, &page2, kSetAll, nullptr, nullptr).DoModal();
    });
    shot(469, "chan_469_tc_page2", [&] {
        CDlgGenTCPage2(113, 469, nullptr, ts, ts->XdcrRec, &back, &page2, kSetAll).DoModal();
    });
    std::vector<int> lines;
    for (int n = 1; n <= 78; ++n) lines.push_back(n);
    bridgeBoard("mpb1", lines, "Node1", "MS_MPB");
    bridgeBoard("dio1", lines, "Node1", "MS_DIO");
    // As with thermo, the kind passed to bitwise (1 or 2) is repeated as the first argument of
    // CDlgDigBWIChannels.
    _genchan *bm = bitwise(1, "mpb1.bwi");
    _genchan *bd = bitwise(2, "dio1.bbwi");
    setID(bd, "door_open");
    static_cast<_digbwixdcr *>(bd->XdcrRec)->Bits[0] = 3;
    shot(425, "chan_425_mpb_bitwise", [&] { CDlgDigBWIChannels(1, 425, nullptr, bm, nullptr, nullptr).DoModal(); });
    shot(435, "chan_435_dio_bitwise", [&] { CDlgDigBWIChannels(2, 435, nullptr, bd, nullptr, nullptr).DoModal(); });
    shot(467, "chan_467_tc_group_options", [&] { CDlgGenTCGrpOptions(nullptr, &option).DoModal(); });
    shot(479, "chan_479_tc_group_fills", [&] {
        CDlgGenTCPage1(113, 479, nullptr, ts, ts->XdcrRec, nullptr, 11, nullptr, nullptr).DoModal();
    });

    // The pulse counters: a DIO board of three banks with bank a's second group taken,
    // and a one-bank board.
    _diomod full{}, lite{};
    // full is left zero-initialised. Only lite has Lite set, which gives the one-bank variant.
    lite.Lite = 1;
    std::vector<int> counters;
    for (int n = 1; n <= 78; ++n)
        if (n != 3 && n != 4) counters.push_back(n);
    // ModRec points at stack locals, which stay valid until the end of this test.
    bridgeBoard("dio3", counters, "Node1", "MS_DIO")->ModRec = &full;
    bridgeBoard("dio4", {1, 2, 3, 4, 5, 6}, "Node1", "MS_DIO")->ModRec = &lite;
    _genchan *pm = pulse(1, "wheel_rpm", "mpb1.c02");
    snprintf(pm->Description, sizeof pm->Description, "Rear wheel speed");
    _genchan *pd = pulse(2, "shaft", "dio3.bpc2", 4);
    _genchan *pl = pulse(2, "encoder", "dio4.apc3", 5);
    pl->ChanDataType = 800;
    shot(426, "chan_426_mpb_pulse_page1", [&] {
        CDlgGenDigPCPage1(1, 426, nullptr, pm, pm->XdcrRec, &page2, kSetAll, nullptr, nullptr).DoModal();
    });
    shot(470, "chan_470_dio_pulse_page1", [&] {
        CDlgGenDigPCPage1(2, 470, nullptr, pd, pd->XdcrRec, &page2, kSetAll, nullptr, nullptr).DoModal();
    });
    // Template 470 is shot twice, with pd and with pl, and the distinct names keep both images.
    shot(470, "chan_470_dio_pulse_page1_onebank", [&] {
        CDlgGenDigPCPage1(2, 470, nullptr, pl, pl->XdcrRec, &page2, kSetAll, nullptr, nullptr).DoModal();
    });
    shot(427, "chan_427_pulse_page2", [&] {
        CDlgGenDigPCPage2(nullptr, 2, 427, pd, pd->XdcrRec, &back, &page2, kSetAll).DoModal();
    });
}

TEST_F(ChanDlgGallery, SimulatedChannelsInTheirFirstState) {
    netNodes({"Node1", "192.168.1.20"});
    _genchan *fg = simFG();
    // The defaults routine must return 1. Otherwise the test stops here, before any simulated
    // dialog opens.
    ASSERT_EQ(SetSimFGDefaults(1, 0, fg), 1);
    _genchan *fil = simFil();
    setID(fil, "replay1");
    snprintf(fil->Units, sizeof fil->Units, "volts");
    // This write uses a fixed buffer length rather than sizeof.
    snprintf(static_cast<_simfilxdcr *>(fil->XdcrRec)->FileName, 1025, "/data/runs/replay1.txt");
    _genchan *msg = simMsg();
    ASSERT_EQ(SetSimMsgDefaults(1, 0, msg), 1);
    shot(423, "chan_423_sim_fg", [&] { CDlgSimFGConfig(nullptr, fg).DoModal(); });
    shot(424, "chan_424_sim_file", [&] { CDlgSimFilConfig(nullptr, fil).DoModal(); });
    shot(432, "chan_432_sim_message", [&] { CDlgSimMsgConfig(nullptr, msg).DoModal(); });
}

TEST_F(ChanDlgGallery, UniversalDigitalPagesInTheirFirstState) {
    // Pulse counters .pc01A and .pc02B and quadrature decoder .qd03 free.
    bridgeBoard("udb1", {1, 4, 35}, "Node1", "MS_UDB");
    // placedChan places the channel on udb1.pc01A and runs the init routine declared above on it.
    _genchan *c = placedChan("XDMS_UDBIN", XDMS_UDBINInit, "wheel_hz", "udb1.pc01A", "MS_UDB", 100.0f, "Frequency",
                             "Hz");
    snprintf(c->Description, sizeof c->Description, "Front wheel pickup");
    c->FSMax = 5000.0f;
    int page2 = 0, back = 0;
    shot(488, "chan_488_univdig_page1", [&] {
        CDlgUnivDigPage1(nullptr, c, c->XdcrRec, &page2, nullptr, nullptr).DoModal();
    });
    // Template 427 was already rendered for the pulse page; this name gives the universal digital
    // page its own file.
    shot(427, "chan_427_univdig_page2", [&] { CDlgUnivDigPage2(nullptr, c, c->XdcrRec, &back, &page2).DoModal(); });
}

TEST_F(ChanDlgGallery, MessageChannelDialogInItsFirstState) {
    // The channel is created directly from its init routine and is not placed on a board. Node and
    // connection are then set by hand.
    _genchan *c = newChan("XDCATECMMSG", XDCATECMMSGInit);
    setID(c, "ecm_msg1");
    snprintf(c->NodeName, sizeof c->NodeName, "Node1");
    snprintf(c->ConnID, sizeof c->ConnID, "ECM1.v004");
    snprintf(c->Description, sizeof c->Description, "Status Message");
    shot(433, "chan_433_catecm_message", [&] { CDlgVbusMsgChan(nullptr, 2, c, g.get(), nullptr, nullptr).DoModal(); });
}

TEST_F(ChanDlgGallery, CatEcmMessageSelectionInItsFirstState) {
    // The file holds a tab-separated header row and two message rows, each ending in CRLF. The
    // dialog lists these rows.
    write("messages.txt", "description\tinterface\tbitlength\tid\r\nStatus Message\tECM\t0\tMsg1\r\n"
                          "Fault Message\tECM\t0\tMsg2\r\n");
    _virtdbfile db{};
    // Adoption must return 1. db.Table is passed to the dialog below, and CloseVirtDataBase
    // releases it after the shot.
    ASSERT_EQ(AdoptVirtDataBase(fopen((tmp + "/messages.txt").c_str(), "rb"), &db), 1);
    _tstrList *offered = nullptr;
    TStrListAdd(&offered, "Node1:ECM1.v001");
    TStrListAdd(&offered, "Node1:ECM1.v002");
    _msgdbparm *entries = nullptr;
    int count = 0;
    shot(457, "chan_457_catecm_select", [&] {
        // The count 2 matches the two strings added to offered. entries and count are outputs that
        // the dialog may fill.
        CDlgCatEcmMsgSelect(nullptr, "Cat ECM", "messages", db.Table, offered, 2, &entries, &count).DoModal();
    });
    TStrListDest(&offered);
    CloseVirtDataBase(&db);
}

} // namespace
