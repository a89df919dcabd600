// Transducer checks of the initialized test on the fake device: the applicable channels of
// the device's setup, their rezero offsets from the amplifier blocks, the selection rules
// of each check and the checks the transducer module is asked for.
#include <gtest/gtest.h>

#include "chanmod_recorder.h"
#include "mainui_fixture.h"
#include "transducerchecks.h"
#include "xdcrchk.h"

namespace xdcrchk_test {

using namespace mainuitest;
using vesk::testing::TransducerChecks;

// Checks the transducer-check command against the fake device. The fixture stores a setup with a
// low-level, a bridge and a simulated channel, marks the test as initialized through run[1],
// attaches TransducerChecks as the device extension, and records channel-module calls in a
// ChanModRecorder. Each test scripts CDlgXdcrChkOptions, calls DoXdcrChk between OpenNetwork and
// CloseNetwork, and compares the module calls, the device requests and the boxes shown. One test
// calls XdcrChkRefusal directly, with no device, to check each kind's channel limits.
enum : int {
    IDC_CHANNELS = 6002,
    IDC_COUNT = 6003,
    IDC_HEADING = 6004,
    IDC_CALCHECK = 6532,
    IDC_DVM = 6533,
    IDC_SCOPE = 6534,
    IDC_SPECTRUM = 6535,
    IDC_REZERO = 6536,
    IDC_OFFSETS = 6537,
};

// An empty refusal means the selection is accepted; the DVM limit depends on grpDvmMode: 256 in
// mode 3 and 16 in mode 1.
TEST(XdcrChkSelection, LimitsOfEachCheck) {
    struct Case {
        int32_t kind;
        int count;
        int32_t grpDvmMode;
        const char *refusal;
    } cases[] = {
        {kXdcrChkCalibration, 0, 2, "There are no channels selected!"},
        {kXdcrChkCalibration, 500, 2, ""},
        {kXdcrChkDvm, 256, 3, ""},
        {kXdcrChkDvm, 300, 3, "The Group DVM display (Scroll List mode) is limited to 256 channels at a time."},
        {kXdcrChkDvm, 16, 1, ""},
        {kXdcrChkDvm, 17, 1, "The Group DVM display (Original Static mode) is limited to 16 channels at a time."},
        {kXdcrChkScope, 1, 2, ""},
        {kXdcrChkScope, 2, 2, "The Scope display is currently limited to one channel at a time."},
        {kXdcrChkSpectrum, 2, 2, "The Spectrum Analyzer display is currently limited to one channel at a time."},
        {kXdcrChkRezero, 40, 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.count << " " << c.grpDvmMode);
        EXPECT_EQ(XdcrChkRefusal(c.kind, c.count, c.grpDvmMode), c.refusal);
    }
}

// A low-level channel, a bridge channel and a simulated one on the open node.
const char kLoLevKeys[] = "SampleRate=100\nFS_Min_1=-0.005\nFS_Max_1=0.005\nCalDate=01/02/26\nCalSlope=1\n"
                          "CalIntercept=0\nFilter=Butterworth 8P\nBreakFreq=15\nExcitMode=2\n"
                          "ExcitProportional=TRUE\nBridge_Type=1\nBridge_Resist=350\nUnits_1=mV\n";

// NumChanItems has to match the number of item calls: 1 when only the simulated channel is
// written, 3 otherwise; n numbers the ChanItem sections from 1.
std::string setupText(bool onlySimulated) {
    std::string s = "[Main]\nNumNetNodes=1\nNumChanItems=" + std::string(onlySimulated ? "1" : "3") +
                    "\n\n[NetNode_1]\nNodeName=127.0.0.1\nNodeType=3\nConnectTimeout=10\nSockBufsize=61440\n\n";
    int n = 0;
    auto item = [&](const char *prefix, const char *id, const char *conn, const char *keys) {
        s += "[ChanItem_" + std::to_string(++n) + "]\nPrefix=" + prefix + "\nNodeName=127.0.0.1\nNumIDs=1\nID_1=" +
             id + "\nConnector=" + conn + "\n" + keys + "\n";
    };
    if (!onlySimulated) {
        item("XDMS_LOLEV", "LL1", "LL1.c05", kLoLevKeys);
        item("XDMS_BRIDGE", "BR1", "Brg_3.c01", "CalIntercept=0\nCalSlope=1\nUnits_1=ue\n");
    }
    // The simulated item is always written; on its own it leaves no applicable channel.
    item("FXCHAN", "SIM1", "n/a", "");
    return s;
}

class XdcrChk : public MainUiTest {
protected:
    // The stored setup holds all three channels and the device reports an initialized test, so
    // every test starts from a state the command accepts.
    void SetUp() override {
        MainUiTest::SetUp();
        storeSetup(setupText(false));
        changeDevice([](DeviceModel::State &s) { s.run[1] = 1; });
        model.putFile("\\data\\test_1_1.wud", "data");
        model.setExtension(&checks);
        chanMod = std::make_unique<ChanModRecorder>();
    }
    // Teardown runs in reverse order: the recorder is dropped before the extension is detached and
    // the base teardown runs.
    void TearDown() override {
        chanMod.reset();
        model.setExtension(nullptr);
        MainUiTest::TearDown();
    }
    // The command as the main frame runs it, the network opened around it.
    int32_t run() {
        // The network must be open for DoXdcrChk to reach the device, and it is closed again
        // whatever the result.
        EXPECT_EQ(doc->OpenNetwork(), 1);
        const int32_t r = doc->DoXdcrChk();
        doc->CloseNetwork();
        return r;
    }
    std::vector<std::string> channels(CDialog &d) const { return drv.items(d.GetDlgItem(IDC_CHANNELS)->m_hWnd); }
    std::vector<int> selected(CDialog &d) const { return drv.selection(d.GetDlgItem(IDC_CHANNELS)->m_hWnd); }
    // SetSel(-1, FALSE) clears every line first so an earlier selection does not carry over; the
    // kind radio is picked within IDC_CALCHECK to IDC_REZERO.
    void choose(CDialog &d, std::initializer_list<int> lines, int kindButton) {
        auto *list = static_cast<CListBox *>(d.GetDlgItem(IDC_CHANNELS));
        list->SetSel(-1, FALSE);
        for (int k : lines)
            list->SetSel(k, TRUE);
        d.CheckRadioButton(IDC_CALCHECK, IDC_REZERO, kindButton);
    }
    TransducerChecks checks;
    // Made once the instance has its own module.
    std::unique_ptr<ChanModRecorder> chanMod;
};

TEST_F(XdcrChk, OffsetsSinceInitializationAndTheKeptChoice) {
    // The 0.25 intercept given for LL1 is what the offsets dialog shows for it, while BR1 shows 0.
    checks.setIntercept("LL1", 0, 0.25f);
    std::vector<std::string> listed, offsets, heading;
    std::vector<int> keptSelection;
    bool keptKind = false;
    drv.onDialog(CDlgXdcrChkOptions::IDD, [&](CDialog &d) {
        listed = channels(d);
        EXPECT_EQ(text(d, IDC_COUNT), "0");
        EXPECT_EQ(check(d, IDC_CALCHECK), BST_CHECKED);
        choose(d, {0, 1}, IDC_REZERO);
        drv.onDialog(CDlgRezeroOffsets::IDD, [&](CDialog &o) {
            heading = drv.items(o.GetDlgItem(IDC_HEADING)->m_hWnd);
            offsets = drv.items(o.GetDlgItem(IDC_OFFSETS)->m_hWnd);
            drv.click(o, IDOK);
        });
        // After the rezero offsets are shown, the options dialog reopens with the same two lines
        // and kind selected and a count of 2.
        drv.onDialog(CDlgXdcrChkOptions::IDD, [&](CDialog &again) {
            keptSelection = selected(again);
            keptKind = check(again, IDC_REZERO) == BST_CHECKED;
            EXPECT_EQ(text(again, IDC_COUNT), "2");
            drv.click(again, IDCANCEL);
        });
        drv.click(d, IDOK);
    });
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(listed, (std::vector<std::string>{"LL1", "BR1"}));
    EXPECT_EQ(heading, std::vector<std::string>{"Channel ID\tRezero Amount\tUnits"});
    EXPECT_EQ(offsets, (std::vector<std::string>{"LL1\t0.25\tmV", "BR1\t0\tue"}));
    EXPECT_EQ(keptSelection, (std::vector<int>{0, 1}));
    EXPECT_TRUE(keptKind);
    // The smart transducers reset, then each device type's amplifier blocks read.
    EXPECT_EQ(checks.requests(), (std::vector<std::string>{"L", "A 13 get Brg_3:0", "A 3 get LL1:0"}));
    // A rezero shows offsets only, with no channel-module call and no status text in pane 2.
    EXPECT_TRUE((*chanMod)->calls.empty());
    EXPECT_EQ(doc->last(2), "");
}

TEST_F(XdcrChk, EachCheckAsksTheModule) {
    struct Case {
        const char *name;
        std::initializer_list<int> lines;
        int button;
        const char *call;
    } cases[] = {
        {"one channel in the DVM", {1}, IDC_DVM, "RunDisplay 1 BR1 100000 1"},
        {"two in the group DVM", {0, 1}, IDC_DVM, "RunGrpDisplay 1 LL1 BR1 100000 1"},
        {"scope", {1}, IDC_SCOPE, "RunDisplay 2 BR1 100000 1"},
        {"spectrum", {0}, IDC_SPECTRUM, "RunDisplay 3 LL1 100000 1"},
        {"calibration check", {0, 1}, IDC_CALCHECK, "RunCalOptions 2 LL1 BR1 100000 1"},
    };
    // In the expected calls, the first number of RunDisplay tells the display apart (1 DVM, 2
    // scope, 3 spectrum); two DVM channels go through RunGrpDisplay instead.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        (*chanMod)->calls.clear();
        drv.onDialog(CDlgXdcrChkOptions::IDD, [&](CDialog &d) {
            choose(d, c.lines, c.button);
            drv.onDialog(CDlgXdcrChkOptions::IDD, [&](CDialog &again) { drv.click(again, IDCANCEL); });
            drv.click(d, IDOK);
        });
        EXPECT_EQ(run(), 1);
        EXPECT_EQ((*chanMod)->calls, std::vector<std::string>{c.call});
    }
}

// A refused selection shows a box but leaves the dialog and its selection as they were; cancelling
// afterwards still returns 1 and calls no module.
TEST_F(XdcrChk, RefusedSelectionKeepsTheDialogAndItsChoice) {
    std::vector<int> after;
    drv.onDialog(CDlgXdcrChkOptions::IDD, [&](CDialog &d) {
        choose(d, {0, 1}, IDC_SCOPE);
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
        EXPECT_TRUE(::IsWindow(d.m_hWnd));
        after = selected(d);
        choose(d, {}, IDC_DVM);
        drv.answerBox(IDOK);
        drv.click(d, IDOK);
        drv.click(d, IDCANCEL);
    });
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(after, (std::vector<int>{0, 1}));
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{"The Scope display is currently limited to one channel at a time.",
                                                    "There are no channels selected!"}));
    EXPECT_TRUE((*chanMod)->calls.empty());
}

TEST_F(XdcrChk, RefusalsBeforeTheDialog) {
    struct Case {
        const char *name;
        std::function<void()> state;
        const char *told;
    } cases[] = {
        {"only simulated channels", [this] { storeSetup(setupText(true)); },
         "There are no applicable transducer channels defined in the test!"},
        {"no test", [this] { changeDevice([](DeviceModel::State &s) { s.run[1] = 0; }); },
         "Test must be initialized to perform the transducer checks."},
        {"a run", [this] { changeDevice([](DeviceModel::State &s) { s.run[3] = 1; }); },
         "Transducer checks cannot be performed while a test is running."},
    };
    // Each case first restores the accepted state (full setup, run[1] = 1, run[3] = 0), because
    // each case changes something different.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        storeSetup(setupText(false));
        changeDevice([](DeviceModel::State &s) { s.run[1] = 1, s.run[3] = 0; });
        c.state();
        drv.boxes.clear();
        drv.answerBox(IDOK);
        // Each refusal returns 0 after exactly one box.
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{c.told});
    }
    // A reset the device never answers ends the command before any dialog.
    storeSetup(setupText(false));
    changeDevice([](DeviceModel::State &s) { s.run[1] = 1, s.run[3] = 0; });
    // When the reset is refused, four box answers are queued; the test checks only the result and
    // that no module was called.
    checks.refuseReset(true);
    drv.boxes.clear();
    for (int i = 0; i < 4; ++i)
        drv.answerBox(IDOK);
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE((*chanMod)->calls.empty());
}

}  // namespace xdcrchk_test

namespace xdcrchk_test {

// The device loads every board again for the reset: the command waits its 45 seconds
// for the answer on the clock, and no longer.
TEST_F(XdcrChk, TheResetIsAwaitedAsLongAsTheDeviceMayTake) {
    // 44000 ms falls inside the 45-second wait, so the dialog appears; 46000 ms falls outside it,
    // so the command times out with boxes and returns 0.
    struct Case {
        uint32_t delay;
        bool dialog;
    } cases[] = {{44000, true}, {46000, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.delay);
        checks.answerResetAfter(c.delay, &clock);
        drv.boxes.clear();
        bool shown = false;
        if (c.dialog) {
            drv.onDialog(CDlgXdcrChkOptions::IDD, [&](CDialog &d) {
                shown = true;
                drv.click(d, IDCANCEL);
            });
        } else {
            for (int i = 0; i < 4; ++i)
                drv.answerBox(IDOK);
        }
        const uint32_t from = clock.now();
        EXPECT_EQ(run(), c.dialog ? 1 : 0);
        EXPECT_EQ(shown, c.dialog);
        // The test clock must have moved at least by the delay when answered, and by the full
        // 45000 ms when not.
        EXPECT_GE(clock.now() - from, c.dialog ? c.delay : 45000u);
        if (!c.dialog) {
            ASSERT_FALSE(boxTexts().empty());
            EXPECT_EQ(boxTexts()[0], "Communications I/O link read queue timeout on the Vesk unit <127.0.0.1>.");
        }
    }
    // Clears the delayed answer so later tests get an immediate reset.
    checks.answerResetAfter(0, nullptr);
}

}  // namespace xdcrchk_test
