// The smart-module channels end to end on the real device server ("-qem") with the full
// rack's smart-module board: a calibrated full-bridge channel (with a pass-through entry
// added in the utilities' editor) and a thermocouple channel are programmed into their
// modules through the utilities, a hardware query reads the modules back, and the group
// add rebuilds the channels from what the modules now hold.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "calentries.h"
#include "dialoghost.h"
#include "fullrack_server.h"
#include "hlssdlg.h"
#include "kivmstack.h"
#include "qemdates.h"
#include "qemlists.h"
#include "qemupkeep.h"

namespace {

using qemfixture::Instance;
using qemgolden::toldText;

constexpr int IDC_UTILLIST = 15009;
constexpr int IDC_OPTPROGRAM = 16531;
constexpr int IDC_OPTPASSTHRU = 16532;
constexpr int IDC_PTADD = 15010;
constexpr int IDC_PTENTRY = 16536;
constexpr int IDC_SMARTLIST = 15009;

// The rack's modules on HLSS_7 (its channels 3 and 6 from 0): a full bridge on connector 4,
// a thermocouple on 7.
constexpr const char *kBridgeSN = "SMSTRF1UA-1234";
constexpr const char *kTCSN = "SMITC1-1234";

// The two channels as the setup pages leave them: a load cell on the bridge module,
// calibrated by its shunt at 5 V, and a type 1 thermocouple with a defined calibration;
// both stored by a time history.
const char *const kChannels =
    "[ChanItem_1]\nPrefix=XDMS_HLSS\nNodeName=127.0.0.1\nNumIDs=1\nID_1=hook_load\nDescription_1=Hook load cell\n"
    "Type_1=Force\nUnits_1=kN\nConnector=HLSS_7.c04\nChanDataType=784\nSampleRate=100\nFS_Min_1=-50\nFS_Max_1=75\n"
    "CalDate=12/01/26\nCalSlope=500.25\nCalIntercept=-0.75\nCalExpSpan=0\nCalSteps=2\nCalMode_1=PreShunt Value\n"
    "CalEngValue_1=0\nCalSigValue_1=0.0015\nCalMode_2=100 KOhm Span\nCalEngValue_2=-21.5\nCalSigValue_2=-0.0415\n"
    "PrerunZeroMode=Never\nXdcrMode=0\nFilter=Butterworth 8P\nBreakFreq=15\nSmartType=Full Bridge\n"
    "SmartModSN=SMSTRF1UA-1234\nExcitMode=1\nBridge_Resist=350\nGageFactor=2.1\nBridgeFactor=4\n"
    "DoLeadWireCorr=TRUE\nExLeadWireOhms=0.5\n\n"
    "[ChanItem_2]\nPrefix=XDMS_HLSS\nNodeName=127.0.0.1\nNumIDs=1\nID_1=oven_t\nDescription_1=Oven wall\n"
    "Type_1=Temperature\nUnits_1=C\nConnector=HLSS_7.c07\nChanDataType=32\nSampleRate=100\nFS_Min_1=-20\n"
    "FS_Max_1=350\nCalDate=12/02/26\nCalSlope=1\nCalIntercept=-0.5\nCalExpSpan=0\nCalSteps=2\n"
    "CalMode_1=Defined Value\nCalEngValue_1=0\nCalSigValue_1=0.5\nCalMode_2=Defined Span\nCalEngValue_2=100\n"
    "CalSigValue_2=100\nPrerunZeroMode=Never\nXdcrMode=0\nFilter=Butterworth 8P\nBreakFreq=15\n"
    "SmartType=Isolated Thermocouple\nSmartModSN=SMITC1-1234\nTCType=1\n\n"
    "[DataItem_1]\nPrefix=MS_TIMHIS\nNodeName=127.0.0.1\nID=TH1\nInputChs=2\nInputCh_1=hook_load\n"
    "InputCh_2=oven_t\nConnector=n/a\nTrigCond=Always On\nTrigChan=\nDataType=Float32\nHaveTimeChan=0\n"
    "PCMStorage=0\n\n";

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairs(_ptrList *list) {
    Pairs out;
    for (_ptrList *p = list; p != nullptr; p = p->next) {
        const auto *kv = static_cast<const _keyvalue *>(p->data);
        out.emplace_back(kv->key != nullptr ? kv->key : "", kv->value != nullptr ? kv->value : "");
    }
    return out;
}

// What a channel is, field by field, kept while the setup that owns it goes.
struct Channel {
    std::string id, description, type, units, connector, calDate, serial, filter;
    float rate, fsMin, fsMax, slope, intercept, expSpan, breakFreq;
    int dataType, steps, mode, smartType;
    _calstep step[2];
    _smartbridgeparms bridge{};
    _smarttcparms tc{};
    // The user data the utilities write for it today, without the pass-through entries.
    Pairs userData;

    explicit Channel(_genchan *c) {
        const auto *r = static_cast<const _hlssxdcr *>(c->XdcrRec);
        id = c->IDs[0];
        description = c->Description;
        type = c->Type;
        units = c->Units;
        connector = c->ConnID;
        calDate = c->CalDate;
        serial = r->SmartModSN;
        filter = r->Filter;
        rate = c->SampleRate;
        fsMin = c->FSMin;
        fsMax = c->FSMax;
        slope = r->Gen.CalSlope;
        intercept = r->Gen.CalIntercept;
        expSpan = r->Gen.CalExpSpan;
        breakFreq = r->BreakFreq;
        dataType = c->ChanDataType;
        steps = r->Gen.CalSteps;
        mode = r->XdcrMode;
        smartType = r->SmartType;
        step[0] = r->Gen.Step[0];
        step[1] = r->Gen.Step[1];
        if (smartType == 5)
            tc = *static_cast<const _smarttcparms *>(r->SmartParms);
        else
            bridge = *static_cast<const _smartbridgeparms *>(r->SmartParms);
        char date[16] = "**/**/**", pattern[16] = "**/**/**";
        GetCurrDate(date, pattern);
        _ptrList *list = nullptr;
        EXPECT_EQ(HlssUserDataList(c, date, &list), 1);
        userData = pairs(list);
        KeyValueListDest(&list);
    }
};

// The rebuilt channel is the programmed one in every part the module carries.
void expectSame(const Channel &want, _genchan *c) {
    SCOPED_TRACE(want.id);
    const Channel got(c);
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.connector, want.connector);
    EXPECT_EQ(got.description, want.description);
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.units, want.units);
    EXPECT_EQ(got.dataType, want.dataType);
    EXPECT_FLOAT_EQ(got.rate, want.rate);
    EXPECT_FLOAT_EQ(got.fsMin, want.fsMin);
    EXPECT_FLOAT_EQ(got.fsMax, want.fsMax);
    // The calibration: the user data carry slope, intercept and span at nine digits.
    EXPECT_EQ(got.calDate, want.calDate);
    EXPECT_FLOAT_EQ(got.slope, want.slope);
    EXPECT_FLOAT_EQ(got.intercept, want.intercept);
    EXPECT_FLOAT_EQ(got.expSpan, want.expSpan);
    EXPECT_EQ(got.steps, want.steps);
    for (int s = 0; s < 2; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(got.step[s].Mode, want.step[s].Mode);
        EXPECT_FLOAT_EQ(got.step[s].EngValue, want.step[s].EngValue);
        EXPECT_FLOAT_EQ(got.step[s].SigValue, want.step[s].SigValue);
    }
    EXPECT_EQ(got.filter, want.filter);
    EXPECT_FLOAT_EQ(got.breakFreq, want.breakFreq);
    EXPECT_EQ(got.mode, want.mode);
    // The module part.
    EXPECT_EQ(got.smartType, want.smartType);
    EXPECT_EQ(got.serial, want.serial);
    EXPECT_EQ(got.tc.TCType, want.tc.TCType);
    EXPECT_FLOAT_EQ(got.bridge.Excitation, want.bridge.Excitation);
    EXPECT_EQ(got.bridge.ExcitProportional, want.bridge.ExcitProportional);
    EXPECT_EQ(got.bridge.BridgeType, want.bridge.BridgeType);
    EXPECT_FLOAT_EQ(got.bridge.BridgeResist, want.bridge.BridgeResist);
    EXPECT_EQ(got.bridge.DoLeadWireCorr, want.bridge.DoLeadWireCorr);
    EXPECT_FLOAT_EQ(got.bridge.ExLeadWireOhms, want.bridge.ExLeadWireOhms);
    EXPECT_EQ(got.bridge.ShuntTarget, want.bridge.ShuntTarget);
    EXPECT_EQ(got.bridge.SixWire, want.bridge.SixWire);
    EXPECT_FLOAT_EQ(got.bridge.GageFactor, want.bridge.GageFactor);
    EXPECT_FLOAT_EQ(got.bridge.BridgeFactor, want.bridge.BridgeFactor);
}

class HlssServer : public qemgolden::FullRackServerTest, public serverdlg::DialogHost {
protected:
    // The rack's smart-module board carries the firmware the board check wants: the
    // checks before each module is written pass without a word.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(writeBootFiles());
        ASSERT_NO_FATAL_FAILURE(qemgolden::startFullRackServer(root_, rack_, server_, [](std::string &rack) {
            const std::string from = "QXHLS.01-5\tv1.2\t";
            const size_t at = rack.find(from);
            ASSERT_NE(at, std::string::npos);
            rack.replace(at, from.size(), "QXHLS.01-5\tv1.10\t");
        }));
        ASSERT_NO_FATAL_FAILURE(installTypes());
    }
    void TearDown() override {
        closeMainWindow();
        FullRackServerTest::TearDown();
    }

    std::string boxes() const {
        std::string out;
        for (const auto &b : drv.boxes)
            out += b.caption + ": " + b.text + "\n";
        return out;
    }
    _genchan *channel(const char *id) {
        for (_genchan *c = SharedGlobal.ChanList; c != nullptr; c = c->Next)
            if (c->NumIDs > 0 && strcmp(c->IDs[0], id) == 0)
                return c;
        ADD_FAILURE() << "no channel " << id;
        return nullptr;
    }
    // The queried module on the smart-module board's connector.
    const _smartmod *module(int conn) {
        for (_genhard *h = SharedGlobal.HardList; h != nullptr; h = h->Next)
            if (strcmp(h->BoardID, "HLSS_7") == 0)
                return static_cast<const _hlssmod *>(h->ModRec)->Smart[conn - 1];
        ADD_FAILURE() << "no board HLSS_7";
        return nullptr;
    }
    int typeIndex(const char *prefix) {
        for (int i = 0; i < SharedGlobal.NumChanMods; ++i)
            if (strcmp(SharedGlobal.ChanMods[i].prefix, prefix) == 0)
                return i;
        ADD_FAILURE() << "no type " << prefix;
        return -1;
    }
};

TEST_F(HlssServer, ProgrammedModulesRebuildTheirChannels) {
    Instance in(true, install_, qemgolden::libraries({QEMMSSFT_PATH, QEMMSHRD_PATH, QEMMSUTLUI_PATH, QEMMSCHNUI_PATH}));
    ASSERT_TRUE(in.loaded()) << in.error();
    ASSERT_TRUE(in.host().loadMessages(QEMMSCHN_MESSAGE_FILE));
    IopSetTestPort(KIV_LINK_PORT);
    ASSERT_NO_FATAL_FAILURE(qemgolden::loadQueriedSetup(in, server_, "smart.qem", 2, kChannels));
    ASSERT_NO_FATAL_FAILURE(openMainWindow());
    _genchan *bridge = channel("hook_load"), *tc = channel("oven_t");
    ASSERT_NE(bridge, nullptr);
    ASSERT_NE(tc, nullptr);
    // The query found the rack's modules with their factory user data only.
    ASSERT_NE(module(4), nullptr);
    ASSERT_NE(module(7), nullptr);
    EXPECT_STREQ(module(4)->SerialNum, kBridgeSN);
    EXPECT_STREQ(module(7)->SerialNum, kTCSN);
    EXPECT_EQ(module(4)->UserData, nullptr);
    const Channel programmed[2] = {Channel(bridge), Channel(tc)};

    // The utilities on both channels: a pass-through entry for the bridge's module first,
    // then both modules programmed.
    _ptrList *selection = nullptr;
    PtrListAdd(&selection, bridge);
    PtrListAdd(&selection, tc);
    bool opened = false;
    drv.onDialog(IDD_SMARTMODUTILS, [&](CDialog &d) {
        opened = true;
        HWND rows = d.GetDlgItem(IDC_UTILLIST)->m_hWnd;
        EXPECT_EQ(drv.selection(rows), (std::vector<int>{0, 1}));
        drv.click(d.GetDlgItem(IDC_OPTPASSTHRU)->m_hWnd);
        drv.clickRow(rows, 0);
        drv.onDialog(IDD_PASSTHRUEDIT, [&](CDialog &e) {
            drv.onDialog(IDD_PASSTHRUENTRY, [&](CDialog &x) {
                x.SetDlgItemText(IDC_PTENTRY, "UI_Rig=bay 4");
                drv.click(x, IDOK);
            });
            drv.click(e.GetDlgItem(IDC_PTADD)->m_hWnd);
            drv.click(e, IDOK);
        });
        drv.click(d, IDOK);
        EXPECT_EQ(drv.cell(rows, 0, 2), "1");
        drv.clickRow(rows, 1, static_cast<UINT>(MK_CONTROL));
        drv.click(d.GetDlgItem(IDC_OPTPROGRAM)->m_hWnd);
        drv.answerBox(IDOK); // summary
        drv.answerBox(IDOK); // query advice
        drv.click(d, IDOK);
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(qemhost::Host::function<int (*)(int, _ptrList *, _netnode *, long)>("CHANSmartOptions")(
                  2, selection, SharedGlobal.NodeList, 0),
              1);
    PtrListDest(&selection);
    EXPECT_TRUE(opened) << boxes() << server_.log();
    ASSERT_EQ(drv.boxes.size(), 2u) << boxes() << server_.log();
    EXPECT_EQ(drv.boxes[0].text, F("TEXT_DLG_SM_SUMMARY", 2L));
    drv.boxes.clear();

    // A new setup from the device's hardware: the modules hold what was written. The
    // query runs as the first one did, its notices (the other boards' firmware) told to
    // the host; the dialogs take the messages again after it.
    TAPI_Setup_Delete();
    ASSERT_EQ(SharedGlobal.ChanList, nullptr);
    ASSERT_TRUE(in.host().installRecordingHooks());
    ASSERT_EQ(TAPI_Setup_HardwareQuery(), 1) << server_.log() << toldText(in);
    ASSERT_EQ(QemUtlUiInstall(), 1);
    ASSERT_NE(module(4), nullptr);
    ASSERT_NE(module(7), nullptr);
    EXPECT_EQ(pairs(module(4)->CharData), programmed[0].userData);
    EXPECT_EQ(pairs(module(4)->UserData), (Pairs{{"UI_Rig", "bay 4"}}));
    EXPECT_EQ(pairs(module(7)->CharData), programmed[1].userData);
    EXPECT_EQ(module(7)->UserData, nullptr);

    // The group add takes both modules and rebuilds the channels they were written from.
    std::vector<std::string> offered;
    drv.onDialog(IDD_SMARTCHANSELECT, [&](CDialog &d) {
        HWND rows = d.GetDlgItem(IDC_SMARTLIST)->m_hWnd;
        for (int r = 0; r < static_cast<int>(drv.items(rows).size()); ++r)
            offered.push_back(drv.cell(rows, r, 0) + " " + drv.cell(rows, r, 1));
        EXPECT_EQ(drv.selection(rows), (std::vector<int>{0, 1}));
        drv.click(d, IDOK);
    });
    using GroupAdd = int32_t (*)(int32_t, TSharedGlobal *, _genchan **, int32_t *);
    _genchan *first = nullptr;
    int32_t count = 0;
    ASSERT_EQ(qemhost::Host::function<GroupAdd>("XDMS_HLSSGroupAdd")(typeIndex("XDMS_HLSS"), &SharedGlobal, &first,
                                                                     &count),
              1)
        << boxes();
    ASSERT_NE(first, nullptr);
    PChanMod->AddBlockItems(1 << 20, first);
    UpdateGlbChanList(&SharedGlobal, 1, nullptr, nullptr);
    EXPECT_EQ(offered, (std::vector<std::string>{"127.0.0.1:HLSS_7.c04 " + std::string(kBridgeSN),
                                                 "127.0.0.1:HLSS_7.c07 " + std::string(kTCSN)}));
    ASSERT_EQ(count, 2);
    EXPECT_TRUE(drv.boxes.empty()) << boxes();
    for (const Channel &want : programmed)
        if (_genchan *c = channel(want.id.c_str()))
            expectSame(want, c);
    EXPECT_EQ(server_.log().find("ERR_SM"), std::string::npos) << server_.log();
    EXPECT_EQ(server_.log().find("ERR_BadRequest"), std::string::npos) << server_.log();
}

} // namespace
