// The windowed test initialisation on the fake device through the real libraries: once the
// node is initialised its bridge channel's full scale is read from the device and one too
// wide is reported in dialog 814; a full scale within bounds reports nothing, and a batch
// run reads none.
#include <stdlib.h>
#include <time.h>

#include <fstream>

#include "fullscales.h"
#include "itemwnd.h"
#include "device_fixture.h"

namespace {

using vesk::testing::DeviceModel;
using vesk::testing::FullScaleReads;

// The hardware comparison with the device is the hardware list's own, tested with it. The
// status texts reach the frame's bar, as the frame's own document sends them.
class InitDoc : public QemMainWin {
public:
    int32_t VerifyTestHardware() override { return 1; }
    int32_t SetStatusMsg(long pane, const char *text) override {
        PMainFrame->SetStatusMsg(pane, text);
        return 1;
    }
};

const char kSetup[] =
    "[Main]\nQEMVersion=V3.9.0\nFileVersion=1.2\nTargetKIV=Vesk\nMasterSampleRate=100000\nNumHardItems=2\n"
    "NumNetNodes=1\nNumChanItems=1\nNumDataItems=1\n\n"
    "[NetNode_1]\nNodeName=127.0.0.1\nNodeType=3\nConnectTimeout=10.000000\nSockBufsize=61440\n\n"
    "[HardItem_1]\nPrefix=MS_MPB\nNodeName=127.0.0.1\nID=MPB_0\nCode=v4.8\nSN=QXMPB.12-0001\nPCMCardState=0\n\n"
    "[HardItem_2]\nPrefix=MS_BRIDGE\nNodeName=127.0.0.1\nID=Brg_3\nCode=v1.0\nSN=QXBRG.02-1\nBadCharData=0\n"
    "DaughterBoard=1\n\n"
    "[ChanItem_1]\nPrefix=XDMS_BRIDGE\nNodeName=127.0.0.1\nNumIDs=1\nID_1=br\nUnits_1=ue\nConnector=Brg_3.c01\n"
    "SampleRate=100\nFS_Min_1=-1000\nFS_Max_1=1000\nCalDate=01/02/26\nCalSlope=1000\nCalIntercept=0\n"
    "CalExpSpan=0\nCalSteps=2\nCalMode_1=PreShunt Value\nCalEngValue_1=0\nCalSigValue_1=0\n"
    "CalMode_2=100 KOhm Span\nCalEngValue_2=-875\nCalSigValue_2=0\nPrerunZeroMode=Never\n"
    "Filter=Butterworth 8P\nBreakFreq=15\nExcitMode=1\nExcitProportional=TRUE\nBridge_Type=3\n"
    "Bridge_Resist=350\nGageFactor=2.1\nBridgeFactor=1\nShuntTarget=1\nDoLeadWireCorr=FALSE\nExLeadWireOhms=0\n\n"
    "[DataItem_1]\nPrefix=MS_TIMHIS\nNodeName=127.0.0.1\nID=TH1\nInputChs=1\nInputCh_1=br\nConnector=n/a\n"
    "TrigCond=Always On\nTrigChan=\nDataType=Float32\nHaveTimeChan=0\nPCMStorage=0\n\n";

class InitCheckDevice : public DeviceProgramTest {
protected:
    DeviceModel::Extension *extension() override { return &scales; }
    void SetUp() override {
        DeviceProgramTest::SetUp();
        if (HasFatalFailure())
            return;
        frame_->document = &doc;
        PQemMain = &doc;
        const std::string path = scratch_ + "/init.qem";
        std::ofstream(path) << kSetup;
        int32_t hardLoaded = 0;
        // (the load log's offer: no)
        drv.answerBox(IDNO);
        ASSERT_EQ(doc.ExecFileOpen(path.c_str(), nullptr, hardLoaded, 0), 1);
        drv.boxes.clear();
        IsDirty = 0;
        // No confirmation, warning or remote step of the initialisation asks anything.
        TSharedGlobal &g = SharedGlobal;
        g.VerifyCtrlStep = 0;
        g.UnusedChanWarnMode = 0;
        g.ClockDelta = 10.0f;
        g.RemoteControlMode = 0;
        g.DIO_RemoteControlMode = 0;
        g.DoRemoteRamDisk = 0;
    }
    void TearDown() override {
        if (app_ != nullptr) {
            NetNodeClose(&SharedGlobal);
            if (PMainFrame != nullptr && IsWindow(PMainFrame->m_hWnd))
                PMainFrame->DestroyWindow();
            PQemMain = nullptr;
        }
        DeviceProgramTest::TearDown();
    }
    // A device not yet initialised whose clock reads the host's time.
    void freshDevice() {
        const time_t now = time(nullptr);
        struct tm t {};
        localtime_r(&now, &t);
        std::lock_guard<std::mutex> lock(model.mutex());
        DeviceModel::State &s = model.state();
        memset(s.run, 0, sizeof s.run);
        const int clock[9] = {t.tm_sec, t.tm_min, t.tm_hour, t.tm_mday, t.tm_mon, t.tm_wday, t.tm_year, t.tm_yday, 0};
        memcpy(s.clock, clock, sizeof clock);
    }

    FullScaleReads scales;
    InitDoc doc;
};

TEST_F(InitCheckDevice, TheInitialisedNodesBridgeFullScaleIsCheckedAndATooWideOneReported) {
    struct Case {
        const char *name;
        float actualMin, actualMax;
        const char *batch;
        std::vector<std::string> reads;
        std::vector<std::string> report; // empty: no report
    };
    const Case cases[] = {
        {"too wide", -2000, 2000, "", {"a 13 Brg_3 0 1"}, {"br\t1\t-2000\t-1000\tue", "\t\t+2000\t+1000"}},
        {"within bounds", -1100, 1100, "", {"a 13 Brg_3 0 1"}, {}},
        {"a batch run", -2000, 2000, "/s/run.bat", {}, {}},
    };
    SharedGlobal.DoInitFSCheckBRG = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        freshDevice();
        scales.setFullScale("Brg_3", 0, c.actualMin, c.actualMax);
        const size_t before = scales.requests().size();
        snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", c.batch);
        bool reported = false;
        std::vector<std::string> lines;
        // An unlooked-for report is an unscripted dialog, which the driver fails.
        if (!c.report.empty())
            drv.onDialog(814, [&](CDialog &dlg) {
                reported = true;
                lines = drv.items(GetDlgItem(dlg.m_hWnd, 1003));
                drv.click(dlg, IDOK);
            });
        EXPECT_EQ(doc.DoInit(), 1) << ::testing::PrintToString(boxTexts());
        const auto reads = scales.requests();
        EXPECT_EQ(std::vector<std::string>(reads.begin() + static_cast<long>(before), reads.end()), c.reads);
        EXPECT_EQ(reported, !c.report.empty());
        EXPECT_EQ(lines, c.report);
        // No progress text stays once the initialisation ended: its result shows.
        EXPECT_EQ(drv.paneText(frame_->status.m_hWnd, 2), "KIV test initialize completed");
    }
    SharedGlobal.Paths[QEM_PATH_BATCH][0] = '\0';
}

// A device that fails the read: the check stops there with the link's error told, and the
// initialisation it follows still counts as done.
TEST_F(InitCheckDevice, AFailedFullScaleReadLeavesTheInitialisationDone) {
    SharedGlobal.DoInitFSCheckBRG = 1;
    SharedGlobal.Paths[QEM_PATH_BATCH][0] = '\0';
    freshDevice();
    scales.setFullScale("Brg_3", 0, -2000, 2000);
    scales.refuseRead(1);
    // (the link's read error and its help)
    drv.answerBox(IDOK);
    drv.answerBox(IDOK);
    EXPECT_EQ(doc.DoInit(), 1);
    EXPECT_EQ(scales.requests(), (std::vector<std::string>{"a refused"}));
    ASSERT_EQ(drv.boxes.size(), 2u);
    EXPECT_EQ(drv.boxes[0].text,
              "Communications I/O link read error on the Vesk unit <127.0.0.1>.");
    // The check's progress text went with it.
    EXPECT_EQ(drv.paneText(frame_->status.m_hWnd, 2), "");
    {
        std::lock_guard<std::mutex> lock(model.mutex());
        EXPECT_EQ(model.state().run[1], 1u);
    }
}

} // namespace
