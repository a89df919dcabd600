// The test dialogs on the real device server ("-qem") with the full rack and the
// transducer library's own types: a reference shunt check of the low-level channels
// read back from the device's table, a button rezero of a bridge in the live display
// and its offset in the transducer checks, and the auto range the windowed stop opens
// after a run whose time history tracked its minimum and maximum.
#include <dlfcn.h>
#include <math.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "fullrack_server.h"
#include "qemgolden.h"
#include "kivboards.h"
#include "kivparms.h"
#include "mfc/afxtest.h"
#include "msgtable.h"
#include "qemmainui.h"
#include "qemutlui.h"
#include "refshunt.h"
#include "serverdlg_fixture.h"
#include "rezerodisp.h"
#include "testcmd.h"

namespace {

using qemfixture::Instance;
using qemfixture::readAll;
using qemgolden::toldText;
using serverdlg::Doc;

// A bridge the display may rezero (no zero before a run) and two low-level channels
// of one board with a reference shunt, stored by a time history.
const char *const kTransducers =
    "[ChanItem_1]\nPrefix=XDMS_BRIDGE\nNodeName=127.0.0.1\nNumIDs=1\nID_1=br\nUnits_1=ustrain\nConnector=Brg_3.c03\n"
    "SampleRate=100\nFS_Min_1=-1000\nFS_Max_1=1000\nCalDate=01/02/26\nCalSlope=1000\nCalIntercept=0\n"
    "CalExpSpan=0\nCalSteps=2\nCalMode_1=PreShunt Value\nCalEngValue_1=0\nCalSigValue_1=0\n"
    "CalMode_2=100 KOhm Span\nCalEngValue_2=-875\nCalSigValue_2=0\nPrerunZeroMode=Never\n"
    "PrerunZeroValue=0\nFilter=Butterworth 8P\nBreakFreq=15\nExcitMode=1\nExcitProportional=TRUE\nBridge_Type=3\n"
    "Bridge_Resist=350\nGageFactor=2.1\nBridgeFactor=1\nShuntTarget=1\nDoLeadWireCorr=FALSE\n"
    "ExLeadWireOhms=0\n\n"
    "[ChanItem_2]\nPrefix=XDMS_LOLEV\nNodeName=127.0.0.1\nNumIDs=1\nID_1=l1\nUnits_1=mV\nConnector=LoLev_4.c02\n"
    "SampleRate=100\nFS_Min_1=-0.005\nFS_Max_1=0.005\nCalDate=01/02/26\nCalSlope=1\nCalIntercept=0\nCalSteps=2\n"
    "CalMode_1=Defined Value\nCalEngValue_1=0\nCalSigValue_1=0\nCalMode_2=Defined Span\nCalEngValue_2=1\n"
    "CalSigValue_2=1\nPrerunZeroMode=Never\nExcitMode=2\nExcitProportional=TRUE\nFilter=Butterworth 8P\n"
    "BreakFreq=15\nBridge_Type=1\nBridge_Resist=350\nSixWireShunt=0\nShuntTarget=0\nRefShuntIdx=1\n"
    "DoLeadWireCorr=FALSE\nExLeadWireOhms=0\n\n"
    "[ChanItem_3]\nPrefix=XDMS_LOLEV\nNodeName=127.0.0.1\nNumIDs=1\nID_1=l2\nUnits_1=mV\nConnector=LoLev_4.c03\n"
    "SampleRate=100\nFS_Min_1=-0.005\nFS_Max_1=0.005\nCalDate=01/02/26\nCalSlope=1\nCalIntercept=0\nCalSteps=2\n"
    "CalMode_1=Defined Value\nCalEngValue_1=0\nCalSigValue_1=0\nCalMode_2=Defined Span\nCalEngValue_2=1\n"
    "CalSigValue_2=1\nPrerunZeroMode=Never\nExcitMode=2\nExcitProportional=TRUE\nFilter=Butterworth 8P\n"
    "BreakFreq=15\nBridge_Type=1\nBridge_Resist=350\nSixWireShunt=0\nShuntTarget=0\nRefShuntIdx=1\n"
    "DoLeadWireCorr=FALSE\nExLeadWireOhms=0\n\n"
    "[DataItem_1]\nPrefix=MS_TIMHIS\nNodeName=127.0.0.1\nID=TH1\nInputChs=3\nInputCh_1=br\nInputCh_2=l1\n"
    "InputCh_3=l2\nConnector=n/a\nTrigCond=Always On\nTrigChan=\nDataType=Float32\nHaveTimeChan=0\nPCMStorage=0\n\n";

// The server's sine generator (amplitude 2 about 0.5, 100 samples a period at 1000 a
// second) stored by a time history.
const char *const kGenerator =
    "[ChanItem_1]\nPrefix=XDSIMFG\nNodeName=127.0.0.1\nNumIDs=1\nID_1=a\nUnits_1=V\nConnector=n/a\n"
    "SampleRate=1000\nFS_Min_1=-10\nFS_Max_1=10\nFGMode=Sine\nScale=2\nOffset=0.5\nPeriodSamples=100\n"
    "Cycles=1000000\n\n"
    "[DataItem_1]\nPrefix=MS_TIMHIS\nNodeName=127.0.0.1\nID=TH1\nInputChs=1\nInputCh_1=a\nConnector=n/a\n"
    "TrigCond=Always On\nTrigChan=\nDataType=Float32\nHaveTimeChan=0\nPCMStorage=0\n\n";

enum : int {
    // 917
    kShuntRun = 6541, kShuntRows = 6542, kShuntStored = 6544,
    // 919, 920
    kXdcrChannels = 6002, kXdcrRezero = 6536, kOffsets = 6537,
    // 921
    kRezeroId0 = 6131, kRezeroBtn = 6560, kCurrent0 = 6581, kTick0 = 6601,
    // 903, 904
    kRangeRows = 6002, kAutoSet = 6125, kRangeSave = 6126, kReportRows = 6002,
};

std::vector<std::string> g_waits;
int recordWait(void **, const char *text) {
    g_waits.emplace_back(text != nullptr ? text : "");
    return 1;
}

class TestDialogs : public qemgolden::FullRackServerTest, public serverdlg::DialogHost {
protected:
    void TearDown() override {
        closeMainWindow();
        SetInitKIVWaitMsgProc(nullptr);
        FullRackServerTest::TearDown();
    }

    // The queried rack with the channels, loaded and initialised unattended as a batch
    // runs it; from then on the dialogs are the engineer's.
    void initialise(Instance &in, const char *channels, int count) {
        IopSetTestPort(KIV_LINK_PORT);
        snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "e2e.bat");
        ASSERT_NO_FATAL_FAILURE(qemgolden::loadQueriedSetup(in, server_, "td.qem", count, channels));
        in.host().scriptAnswers({QEM_ANSWER_NO});
        ASSERT_EQ(TAPI_Test_Initialize(), 1) << toldText(in) << in.log();
        SharedGlobal.Paths[QEM_PATH_BATCH][0] = '\0';
        ASSERT_NO_FATAL_FAILURE(openMainWindow());
    }
    TSpeKIVTestStatus status() {
        TSpeKIVTestStatus s{};
        TGenKIVRunState request{};
        long size = -1;
        EXPECT_EQ(TAPI_GetKIV_TestStatus(&s, &request, &size), 1) << server_.log();
        return s;
    }
    // Bytes of the device's RAM disk memory.
    std::vector<uint8_t> deviceMemory(Doc &doc, uint32_t offset, uint32_t size) {
        std::vector<uint8_t> out(size);
        if (doc.OpenNetwork() != 1)
            return {};
        bool ok = doc.OpenControlPanel() == 1;
        ok = ok && MemBufFromRdskMem(SharedGlobal.CommLink, 0, out.data(), size, offset) != 0;
        doc.CloseControlPanel();
        doc.CloseNetwork();
        return ok ? out : std::vector<uint8_t>{};
    }
    std::string text(CWnd &d, int id) const { return drv.text(d.GetDlgItem(id)->m_hWnd); }
};

TEST_F(TestDialogs, ReferenceShuntCheckRezeroDisplayAndOffsets) {
    Instance in(true, install_, qemgolden::libraries({QEMMSSFT_PATH, QEMMSHRD_PATH}));
    ASSERT_TRUE(in.loaded()) << in.error();
    ASSERT_NO_FATAL_FAILURE(initialise(in, kTransducers, 3));
    Doc doc;

    // ---- the reference shunt check ----
    // The two channels share their board: one group each, their waits counted.
    const TSpeKIVTestStatus before = status();
    const uint32_t size = qemmain::getLE32(before.RunParms + qemmain::runparms::RefShuntSize);
    const uint32_t offset = qemmain::getLE32(before.RunParms + 416);
    ASSERT_GE(size, 2u + 2u * 120u);
    const std::vector<uint8_t> initial = deviceMemory(doc, offset, size);
    ASSERT_EQ(initial.size(), size);
    std::vector<refshunt::Record> records;
    ASSERT_TRUE(refshunt::ParseBlock(initial, &records));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].count, 0);

    g_waits.clear();
    SetInitKIVWaitMsgProc(recordWait);
    SharedGlobal.LLBShuntCalModePref = 2;
    std::vector<std::string> rows;
    std::string stored;
    drv.onDialog(CDlgRefShuntReport::IDD, [&](CDialog &d) {
        drv.pump();
        drv.answerBox(IDOK); // the transducers are stable
        drv.click(d, kShuntRun);
        rows = drv.items(d.GetDlgItem(kShuntRows)->m_hWnd);
        stored = text(d, kShuntStored);
        // A second check before the same run asks first; declined, nothing is sent.
        drv.answerBox(IDNO);
        drv.click(d, kShuntRun);
        drv.click(d, IDCANCEL);
    });
    ASSERT_EQ(doc.OpenNetwork(), 1);
    EXPECT_EQ(doc.DoRefShunt(), 1) << server_.log();
    doc.CloseNetwork();
    SetInitKIVWaitMsgProc(nullptr);
    const std::vector<std::string> groups(g_waits.begin() + (g_waits.size() >= 2 ? g_waits.size() - 2 : 0),
                                          g_waits.end());
    EXPECT_EQ(groups, (std::vector<std::string>{"Low Level Fixed Range Shunt Cal Readings [1 of 2]",
                                                "Low Level Fixed Range Shunt Cal Readings [2 of 2]"}))
        << testing::PrintToString(g_waits);
    EXPECT_EQ(stored, "Reference Shunt Checks Stored = 1  (Max = 10)");
    ASSERT_EQ(drv.boxes.size(), 2u);
    EXPECT_EQ(drv.boxes[0].text, "Please ensure that all applicable transducers are stable.");
    EXPECT_NE(drv.boxes[1].text.find("overwrite the results of the previous check stored for this run"),
              std::string::npos)
        << drv.boxes[1].text;

    // The device's table now holds the check as the report showed it: before run 1, a
    // valid span of each channel; only the checks changed.
    const std::vector<uint8_t> after = deviceMemory(doc, offset, size);
    std::vector<refshunt::Record> checked;
    ASSERT_TRUE(refshunt::ParseBlock(after, &checked));
    ASSERT_EQ(checked.size(), 2u);
    for (size_t i = 0; i < checked.size(); ++i) {
        SCOPED_TRACE(checked[i].id);
        EXPECT_EQ(checked[i].id, records[i].id);
        EXPECT_EQ(checked[i].units, records[i].units);
        EXPECT_EQ(checked[i].count, 1);
        EXPECT_EQ(checked[i].runs[0], 1);
        EXPECT_EQ(checked[i].valid[0], 1);
        // The board switches its first resistor (50 kOhm, as the simulated board is
        // characterized) across the down-scale arm of the channel's 350 Ohm bridge: the
        // proportional reading moves by R / (2R + 4S) of the excitation, and the span is
        // that move times the channel's excitation (mode 2, 10 V) and its slope of 1, as
        // the report showed it.
        const float span = -350.0f / (2.0f * 350.0f + 4.0f * 50000.0f) * 10.0f * 1.0f;
        EXPECT_NEAR(checked[i].spans[0], span, 0.01f * -span);
        EXPECT_EQ(refshunt::ReportRow(checked[i]), i < rows.size() ? rows[i] : "");
        EXPECT_EQ(std::vector<uint8_t>(after.begin() + 2 + 120 * i + 78, after.begin() + 2 + 120 * i + 80),
                  std::vector<uint8_t>(initial.begin() + 2 + 120 * i + 78, initial.begin() + 2 + 120 * i + 80));
    }
    drv.boxes.clear();

    // ---- the button rezero of the bridge ----
    // The bridge reads the rack's input far from zero until the rezero, about zero after it.
    std::string shownBefore, shownAfter;
    drv.onDialog(CDlgRezeroSetup::IDD, [&](CDialog &s) {
        drv.onDialog(CDlgRezeroDisplay::IDD, [&](CDialog &d) {
            ASSERT_EQ(text(d, kRezeroId0), "br");
            drv.pump();
            drv.advance(250);
            shownBefore = text(d, kCurrent0);
            d.CheckDlgButton(kTick0, BST_CHECKED);
            drv.answerBox(IDOK);
            drv.click(d, kRezeroBtn);
            drv.advance(200);
            drv.advance(200);
            shownAfter = text(d, kCurrent0);
            drv.click(d, IDCANCEL);
            drv.advance(200);
        });
        drv.onDialog(CDlgRezeroSetup::IDD, [&](CDialog &again) { drv.click(again, IDCANCEL); });
        drv.click(s, IDOK);
    });
    ASSERT_EQ(doc.OpenNetwork(), 1);
    EXPECT_EQ(doc.DoRezero(), 1) << server_.log();
    doc.CloseNetwork();
    ASSERT_FALSE(shownBefore.empty());
    ASSERT_FALSE(shownAfter.empty());
    EXPECT_GT(fabs(std::stod(shownBefore)), 500.0) << shownBefore;
    EXPECT_NEAR(std::stod(shownAfter), 0.0, 5.0) << shownAfter;
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_NE(drv.boxes[0].text.find("There are 1 channels selected for rezeroing"), std::string::npos);

    // ---- its offset in the transducer checks ----
    std::vector<std::string> offsets;
    drv.onDialog(919, [&](CDialog &o) {
        const HWND list = o.GetDlgItem(kXdcrChannels)->m_hWnd;
        EXPECT_EQ(drv.items(list), (std::vector<std::string>{"br", "l1", "l2"}));
        auto *pick = static_cast<CListBox *>(o.GetDlgItem(kXdcrChannels));
        pick->SetSel(-1, FALSE);
        for (int i = 0; i < 3; ++i)
            pick->SetSel(i, TRUE);
        o.CheckRadioButton(6532, kXdcrRezero, kXdcrRezero);
        drv.onDialog(920, [&](CDialog &r) {
            offsets = drv.items(r.GetDlgItem(kOffsets)->m_hWnd);
            drv.click(r, IDOK);
        });
        drv.onDialog(919, [&](CDialog &again) { drv.click(again, IDCANCEL); });
        drv.click(o, IDOK);
    });
    ASSERT_EQ(doc.OpenNetwork(), 1);
    EXPECT_EQ(doc.DoXdcrChk(), 1) << server_.log();
    doc.CloseNetwork();
    ASSERT_EQ(offsets.size(), 3u);
    std::istringstream br(offsets[0]);
    std::string id, amount, units;
    std::getline(br, id, '\t');
    std::getline(br, amount, '\t');
    std::getline(br, units, '\t');
    // The 2.5 V at the rack's input, at 1000 units a volt, now reads zero.
    EXPECT_EQ(id, "br");
    EXPECT_NEAR(std::stod(amount), -2500.0, 1.0) << offsets[0];
    EXPECT_EQ(units, "ustrain");
    EXPECT_EQ(offsets[1], "l1\t0\tmV");
    EXPECT_EQ(offsets[2], "l2\t0\tmV");
    EXPECT_EQ(server_.log().find("ERR_BadRequest"), std::string::npos) << server_.log();
}

TEST_F(TestDialogs, AutoRangeAfterARunWithMinMaxTracking) {
    Instance in(true, install_, qemgolden::libraries({QEMMSSFT_PATH, QEMMSHRD_PATH}));
    ASSERT_TRUE(in.loaded()) << in.error();
    SharedGlobal.TrackTimHisMinMax = 1;
    ASSERT_NO_FATAL_FAILURE(initialise(in, kGenerator, 1));
    Doc doc;
    snprintf(SharedGlobal.Paths[QEM_PATH_SETUPDIR], QEM_PATH_LEN, "%s", in.dir().c_str());
    SharedGlobal.ChainAutoRange2Stop = 1;
    drv.onDialog(912, [&](CDialog &s) { drv.click(s, IDOK); });
    ASSERT_EQ(TAPI_Test_RunStart("ar"), 1) << toldText(in) << server_.log();
    // The device's record of run 1 until the sine has gone through a whole period.
    auto spread = [&]() {
        float lo = 0, hi = 0;
        if (doc.OpenNetwork() != 1)
            return 0.0f;
        if (doc.OpenControlPanel() == 1) {
            int32_t count = 0;
            _ptrList *list = nullptr;
            if (GetKIVDataChkParms(SharedGlobal.CommLink, 1, &count, &list) && list != nullptr) {
                const auto *e = static_cast<const TKIVDataChkParms *>(list->data);
                lo = e->DataMin, hi = e->DataMax;
            }
            for (_ptrList *p = list; p != nullptr; p = p->next)
                free(p->data);
            PtrListDest(&list);
            doc.CloseControlPanel();
        }
        doc.CloseNetwork();
        return hi - lo;
    };
    for (int i = 0; i < 200 && spread() < 3.99f; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    std::vector<std::string> rows, set, report;
    drv.onDialog(903, [&](CDialog &d) {
        drv.pump();
        const HWND list = d.GetDlgItem(kRangeRows)->m_hWnd;
        rows = drv.items(list);
        static_cast<CListBox *>(d.GetDlgItem(kRangeRows))->SetSel(0, TRUE);
        drv.click(d, kAutoSet);
        set = drv.items(list);
        drv.onDialog(904, [&](CDialog &r) {
            report = drv.items(r.GetDlgItem(kReportRows)->m_hWnd);
            drv.click(r, IDOK);
        });
        drv.chooseFile(in.path("ranged.qem"));
        drv.click(d, kRangeSave);
        drv.answerBox(IDOK); // use the saved setup from now on
        drv.click(d, IDCANCEL);
    });
    drv.answerBox(IDYES); // stop the run
    EXPECT_EQ(doc.DoStop(), 1) << server_.log();
    ASSERT_EQ(rows.size(), 1u) << testing::PrintToString(drv.boxes.size());
    // 0.5 - 2 is 15 % of the half scale below its mean, 0.5 + 2 is 25 % above it.
    EXPECT_EQ(rows[0], "TH1@a\t 15.00\t 25.00\tn/a");
    EXPECT_EQ(set, std::vector<std::string>{"TH1@a\t 15.00\t 25.00\t200"});
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0], "a\tN\t-3.5\t4.5\tV");
    // The saved setup is the device's copy with the new full scale.
    const std::string saved = readAll(in.path("ranged.qem"));
    EXPECT_NE(saved.find("FS_Min_1=-3.50000000e+00"), std::string::npos) << saved;
    EXPECT_NE(saved.find("FS_Max_1= 4.50000000e+00"), std::string::npos) << saved;
    EXPECT_EQ(server_.log().find("ERR_BadRequest"), std::string::npos) << server_.log();
}

} // namespace
