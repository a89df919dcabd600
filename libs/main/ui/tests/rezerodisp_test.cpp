// The rezero display: the value formats, the (A) indicator and the rate, the channel
// choice, and the display on the fake device with its ticks on the stepped clock, the
// button rezero between a stop and a restart of the acquisition, and the ways it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "mainui_fixture.h"
#include "rezerodisp.h"
#include "testcmd.h"
#include "transducerchecks.h"

namespace {

using namespace mainuitest;
using vesk::testing::TransducerChecks;

// The row controls (ID, prerun, current, tick and auto) are given for the first row; row n uses
// that ID plus n.
enum : int {
    IDC_CHANNELS = 6002,
    IDC_ID0 = 6131,
    IDC_SCAN = 6253,
    IDC_HOLD = 6254,
    IDC_REZERO = 6560,
    IDC_PRERUN0 = 6561,
    IDC_CURRENT0 = 6581,
    IDC_TICK0 = 6601,
    IDC_AUTO0 = 6621,
    IDC_RATE = 6129,
};

// For full scale fs, RezeroValueFormat(-fs, fs) gives a limit of 9.99*fs and a decimal count,
// which RezeroValueText uses. At fs 50, 600 is above the limit of 499.5 and shows as pluses, and
// -600 shows as spaced minuses. The scales 0.05 and 2000000 give exponent form; fs 500 gives two
// decimals and fs 5000 one.
TEST(RezeroFormat, LimitsDecimalsAndTexts) {
    struct Case {
        float fs;
        float value;
        const char *shown;
    } cases[] = {
        {50, 12.3456f, "  12.346"},
        {50, 600, "++++++"},
        {50, -600, "- - - - - -"},
        {0.05f, 0.0123f, " 1.2300e-02"},
        {2000000, 1234567, " 1.2346e+06"},
        {20000, 1234.5f, "    1234"},
        {0.5f, 0.25f, " 0.25000"},
        {5, -1.25f, " -1.2500"},
        {500, 7, "    7.00"},
        {5000, 7, "     7.0"},
        {9000, 7, "     7.0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.fs << " " << c.value);
        float limit = 0;
        int decimals = 0;
        RezeroValueFormat(-c.fs, c.fs, &limit, &decimals);
        EXPECT_FLOAT_EQ(limit, 9.99f * c.fs);
        EXPECT_EQ(RezeroValueText(c.value, limit, decimals), c.shown);
    }
}

// The (A) indicator is off for modes 0 and 1, on for mode 2 only when the run count is 0, and on
// for modes 3 and 4 in the cases shown.
TEST(RezeroFormat, AutoIndicatorAndRate) {
    const struct {
        int32_t mode;
        uint32_t runs;
        bool shown;
    } autos[] = {{0, 0, false}, {1, 0, false}, {1, 3, false}, {2, 0, true},
                 {2, 1, false}, {3, 5, true},  {4, 0, true}};
    for (const auto &a : autos)
        EXPECT_EQ(RezeroAutoNextRun(a.mode, a.runs), a.shown) << a.mode << " " << a.runs;
    const struct {
        UINT code;
        int pos;
        UINT from, to;
    } rates[] = {
        {SB_LINEUP, 0, 200, 180},     {SB_LINEDOWN, 0, 200, 220},   {SB_PAGEUP, 0, 200, 10},
        {SB_PAGEDOWN, 0, 900, 1000},  {SB_TOP, 0, 500, 10},         {SB_BOTTOM, 0, 500, 1000},
        {SB_THUMBPOSITION, 640, 200, 640}, {SB_THUMBTRACK, 640, 200, 200}, {SB_ENDSCROLL, 0, 300, 300},
        {SB_LINEUP, 0, 20, 10},
    };
    for (const auto &r : rates)
        EXPECT_EQ(RezeroRateInterval(r.code, r.pos, r.from), r.to) << r.code;
}

// Channel records as a list holds them, for the choice dialog on its own.
struct Records {
    explicit Records(int n) : names(static_cast<size_t>(n)), slots(static_cast<size_t>(n)), recs(static_cast<size_t>(n)) {
        for (int i = 0; i < n; ++i) {
            // Each name is written into its 13-byte array, which snprintf keeps within bounds,
            // terminator included.
            snprintf(names[static_cast<size_t>(i)].data(), 13, "CH%02d", i + 1);
            slots[static_cast<size_t>(i)] = names[static_cast<size_t>(i)].data();
            recs[static_cast<size_t>(i)].NumIDs = 1;
            recs[static_cast<size_t>(i)].IDs = &slots[static_cast<size_t>(i)];
            ptrs.push_back(&recs[static_cast<size_t>(i)]);
        }
    }
    std::vector<std::array<char, 13>> names;
    std::vector<char *> slots;
    std::vector<_genchan> recs;
    std::vector<_genchan *> ptrs;
};

class RezeroChoice : public afxtest::DriverTest {};

// Of 20 channels, the dialog opens with indices 0 to 2 selected. Each case clears the list and
// selects chosen rows from row 2. Choosing 17 or 0 is refused and leaves the count at 3; choosing
// 16 gives a count of 16 and indices 2 to 17.
TEST_F(RezeroChoice, SixteenAtMost) {
    Records r(20);
    struct Case {
        int chosen;
        const char *refusal;
    } cases[] = {{17, "The Rezero display is limited to a maximum of 16 channels."},
                 {0, "There are no channels selected!"},
                 {16, nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chosen);
        drv.boxes.clear();
        int32_t count = 3;
        std::vector<int> indices{0, 1, 2};
        drv.onDialog(CDlgRezeroSetup::IDD, [&](CDialog &d) {
            EXPECT_EQ(drv.selection(d.GetDlgItem(IDC_CHANNELS)->m_hWnd), (std::vector<int>{0, 1, 2}));
            auto *list = static_cast<CListBox *>(d.GetDlgItem(IDC_CHANNELS));
            // An index of -1 clears the selection of every item in the multi-select list.
            list->SetSel(-1, FALSE);
            for (int k = 0; k < c.chosen; ++k)
                list->SetSel(k + 2, TRUE);
            if (c.refusal != nullptr)
                drv.answerBox(IDOK);
            drv.click(d, IDOK);
            // A refused OK leaves the dialog open, so Cancel closes it and DoModal returns.
            if (c.refusal != nullptr)
                drv.click(d, IDCANCEL);
        });
        CDlgRezeroSetup(nullptr, r.ptrs, &count, &indices).DoModal();
        if (c.refusal != nullptr) {
            ASSERT_EQ(drv.boxes.size(), 1u);
            EXPECT_EQ(drv.boxes[0].text, c.refusal);
            EXPECT_EQ(count, 3);
        } else {
            EXPECT_TRUE(drv.boxes.empty());
            EXPECT_EQ(count, 16);
            EXPECT_EQ(indices.front(), 2);
            EXPECT_EQ(indices.back(), 17);
        }
    }
}

// ---- the display on the fake device ----

const char kLoLevKeys[] = "SampleRate=100\nFS_Min_1=-50\nFS_Max_1=50\nCalDate=01/02/26\nCalSlope=1\n"
                          "CalIntercept=0\nFilter=Butterworth 8P\nBreakFreq=15\nExcitMode=2\n"
                          "ExcitProportional=TRUE\nBridge_Type=1\nBridge_Resist=350\nUnits_1=mV\n";

// Two low-level channels on one node: LL1 has a FirstRun prerun zero of 1.5 and LL2 has none. Both
// connectors are on LL1, so the requests name them LL1:0 and LL1:1, which read 12.3456 and -3.0.
// The setup name "rack" appears in the display's caption.
class RezeroDisplay : public MainUiTest {
protected:
    void SetUp() override {
        MainUiTest::SetUp();
        std::string s = "[Main]\nNumNetNodes=1\nNumChanItems=2\n\n"
                        "[NetNode_1]\nNodeName=127.0.0.1\nNodeType=3\nConnectTimeout=10\nSockBufsize=61440\n\n";
        s += "[ChanItem_1]\nPrefix=XDMS_LOLEV\nNodeName=127.0.0.1\nNumIDs=1\nID_1=LL1\nConnector=LL1.c05\n" +
             std::string(kLoLevKeys) + "PrerunZeroMode=FirstRun\nPrerunZeroValue=1.5\n\n";
        s += "[ChanItem_2]\nPrefix=XDMS_LOLEV\nNodeName=127.0.0.1\nNumIDs=1\nID_1=LL2\nConnector=LL1.c06\n" +
             std::string(kLoLevKeys) + "PrerunZeroMode=Undefined\n\n";
        changeDevice([&](DeviceModel::State &st) {
            st.run[1] = 1;
            st.runParms.replace(qemmain::runparms::DeviceSetupName, 4, "rack");
            mainuitest::storeSetup(st, s);
        });
        model.putFile("\\data\\test_1_1.wud", "data");
        // checks answers the device's transducer requests and records each one in order; the tests
        // count them by prefix.
        model.setExtension(&checks);
        checks.setValue("LL1", 0, 12.3456f);
        checks.setValue("LL1", 1, -3.0f);
    }
    void TearDown() override {
        model.setExtension(nullptr);
        MainUiTest::TearDown();
    }
    // The network is opened around DoRezero so the display can reach the device; DoRezero's own
    // result is returned.
    int32_t run() {
        EXPECT_EQ(doc->OpenNetwork(), 1);
        const int32_t r = doc->DoRezero();
        doc->CloseNetwork();
        return r;
    }
    int count(const std::string &prefix) const {
        int n = 0;
        for (const auto &r : checks.requests())
            n += r.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    // The choice takes both channels, then the display runs the script; a second choice
    // is cancelled.
    void display(const std::function<void(CDialog &)> &script, bool again = true) {
        // The display script is armed only once the choice dialog opens. When again is true, a
        // second choice dialog, shown after the display ends, is cancelled so that DoRezero
        // returns.
        drv.onDialog(CDlgRezeroSetup::IDD, [this, script, again](CDialog &d) {
            drv.onDialog(CDlgRezeroDisplay::IDD, script);
            if (again)
                drv.onDialog(CDlgRezeroSetup::IDD, [this](CDialog &s) { drv.click(s, IDCANCEL); });
            drv.click(d, IDOK);
        });
    }
    TransducerChecks checks;
};

TEST_F(RezeroDisplay, RowsTicksAndQuitAtTheNextTick) {
    std::vector<std::string> seen;
    display([&](CDialog &d) {
        EXPECT_EQ(caption(d), "Initialized Kiv Test [rack.qem] Transducer Display");
        EXPECT_EQ(text(d, IDC_ID0), "LL1");
        EXPECT_EQ(text(d, IDC_PRERUN0), "   1.500");
        EXPECT_EQ(check(d, IDC_AUTO0), BST_CHECKED);  // first run only, no run yet
        EXPECT_TRUE(enabled(d, IDC_TICK0));
        EXPECT_EQ(text(d, IDC_PRERUN0 + 1), "");      // not applicable: no prerun value, no tick
        EXPECT_FALSE(enabled(d, IDC_TICK0 + 1));
        EXPECT_FALSE(enabled(d, IDC_ID0 + 2));
        EXPECT_EQ(check(d, IDC_SCAN), BST_CHECKED);
        drv.pump();
        // No read at 249 and one at 250: the first tick comes 250 after the display starts, and
        // later ticks come every 200.
        drv.advance(249);
        EXPECT_EQ(count("V "), 0);
        drv.advance(1);
        EXPECT_EQ(count("V "), 1);
        // At full scale 50, 12.3456 shows with three decimals, as in the format test.
        EXPECT_EQ(text(d, IDC_CURRENT0), "  12.346");
        EXPECT_EQ(text(d, IDC_CURRENT0 + 1), "  -3.000");
        drv.advance(200);
        EXPECT_EQ(count("V "), 2);
        // Cancel does not close at once: scanning is disabled and the window stays until the next
        // tick, which closes it without a read.
        drv.click(d, IDCANCEL);
        EXPECT_FALSE(enabled(d, IDC_SCAN));
        EXPECT_TRUE(::IsWindow(d.m_hWnd));
        drv.advance(200);
        EXPECT_EQ(count("V "), 2); // the quit ends at the tick, with no further read
    });
    EXPECT_EQ(run(), 1);
    const auto r = checks.requests();
    // No smart transducer reset, which would centre and zero every bridge of the test.
    EXPECT_EQ(std::count(r.begin(), r.end(), "L"), 0);
    // The acquisition is started once for both channels, and the last request stops it.
    EXPECT_EQ(std::count(r.begin(), r.end(), "S 3 0 LL1:0 LL1:1"), 1);
    EXPECT_EQ(r.back(), "s 3 LL1:0 LL1:1");
    EXPECT_EQ(drv.beeps, 1);
    EXPECT_EQ(doc->last(2), "");
}

// With no tick checked, the rezero button only reports this, and the reads go on (two by 450).
// Ticking row 0 and then declining the question rezeroes nothing. After a hold, a confirmed rezero
// sends LL1:0 only, and a single fresh read shows 0.000 on row 0 while row 1 keeps -3.000.
TEST_F(RezeroDisplay, ButtonRezeroStopsRezeroesAndRestarts) {
    display([&](CDialog &d) {
        drv.pump();
        drv.advance(250);
        // Nothing ticked: told, and the display goes on.
        drv.answerBox(IDOK);
        drv.click(d, IDC_REZERO);
        drv.advance(200);
        EXPECT_EQ(boxTexts().back(), "There are no channels selected for rezeroing.");
        EXPECT_EQ(count("0 "), 0);
        EXPECT_EQ(count("V "), 2);
        // Cancelled: no rezero either.
        d.CheckDlgButton(IDC_TICK0, BST_CHECKED);
        drv.answerBox(IDCANCEL);
        drv.click(d, IDC_REZERO);
        drv.advance(200);
        EXPECT_EQ(count("0 "), 0);
        // Held, then rezeroed: the new values show once.
        drv.click(d, IDC_HOLD);
        drv.advance(200);
        // While held, the display does not read on its own, so the count taken here rises only by
        // the rezero's read.
        const int reads = count("V ");
        drv.answerBox(IDOK);
        drv.click(d, IDC_REZERO);
        drv.advance(200);
        EXPECT_EQ(count("0 3 LL1:0"), 1);
        EXPECT_EQ(count("V "), reads + 1);
        EXPECT_EQ(text(d, IDC_CURRENT0), "   0.000");
        EXPECT_EQ(text(d, IDC_CURRENT0 + 1), "  -3.000");
        drv.advance(200);
        EXPECT_EQ(count("V "), reads + 1);
        drv.click(d, IDCANCEL);
        drv.advance(200);
    });
    EXPECT_EQ(run(), 1);
    // Stop, rezero, the blocks read again, restart, in that order.
    const auto r = checks.requests();
    const auto zero = std::find(r.begin(), r.end(), "0 3 LL1:0");
    ASSERT_NE(zero, r.end());
    // The rezero is preceded by the stop, followed by the block read, and the restart comes two
    // requests after that.
    EXPECT_EQ(*(zero - 1), "s 3 LL1:0 LL1:1");
    EXPECT_EQ(*(zero + 1), "A 3 get LL1:0 LL1:1");
    EXPECT_EQ(*(zero + 3), "S 3 0 LL1:0 LL1:1");
    // The second box is the question that was declined; it counts the one ticked channel.
    EXPECT_EQ(boxTexts()[1], "There are 1 channels selected for rezeroing. Ensure that the selected transducers are "
                             "stable and in the desired state for rezeroing.\n\n Are you ready to proceed with the "
                             "rezero?");
}

// After failValueRead(2), only two reads are sent although eight ticks' worth of time passes. The
// display closes without the stop request, and one beep sounds.
TEST_F(RezeroDisplay, FailedReadClosesWithABeepAndNoStop) {
    checks.failValueRead(2);
    display(
        [&](CDialog &d) {
            drv.pump();
            for (int i = 0; i < 8; ++i)
                drv.advance(250);
            EXPECT_FALSE(::IsWindow(d.m_hWnd) && drv.enabled(d.GetDlgItem(IDC_SCAN)->m_hWnd));
        },
        false);
    // The answers are queued before run because the link's boxes appear during DoRezero.
    for (int i = 0; i < 4; ++i)
        drv.answerBox(IDOK); // the link's own messages
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(count("V "), 2);
    EXPECT_EQ(count("s "), 0);
    EXPECT_EQ(drv.beeps, 1);
}

// A rate change takes effect only after the tick already scheduled. SB_TOP (10) still leaves the
// first read at 250 and the next at 260. Thumb tracking to 700 changes nothing, so the read after
// that also comes 10 later. After SB_BOTTOM one more read comes 10 later, and the next comes 1000
// after that, not at 999.
TEST_F(RezeroDisplay, RateScrollBar) {
    display([&](CDialog &d) {
        HWND rate = d.GetDlgItem(IDC_RATE)->m_hWnd;
        drv.pump();
        drv.scroll(rate, SB_TOP);
        drv.advance(250);
        const int first = count("V ");
        drv.advance(10);
        EXPECT_EQ(count("V "), first + 1);
        drv.scroll(rate, SB_THUMBTRACK, 700);
        drv.advance(10);
        EXPECT_EQ(count("V "), first + 2);
        drv.scroll(rate, SB_BOTTOM);
        drv.advance(10);
        drv.advance(999);
        EXPECT_EQ(count("V "), first + 3);
        drv.advance(1);
        EXPECT_EQ(count("V "), first + 4);
        drv.click(d, IDCANCEL);
        drv.advance(1000);
    });
    EXPECT_EQ(run(), 1);
}

TEST_F(RezeroDisplay, RefusedWhileARunGoesOn) {
    // While a test is running, DoRezero shows one message, returns 0 and sends no "L" request.
    changeDevice([](DeviceModel::State &s) { s.run[3] = 1; });
    drv.answerBox(IDOK);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Rezero display cannot be run while a test is running."});
    EXPECT_EQ(count("L"), 0);
}

// Channels of three device types: each tick reads every type once, in the device's type
// order, and each row shows its own channel's value.
TEST_F(RezeroDisplay, EachTickReadsEveryDeviceTypeOnce) {
    std::string s = "[Main]\nNumNetNodes=1\nNumChanItems=3\n\n"
                    "[NetNode_1]\nNodeName=127.0.0.1\nNodeType=3\nConnectTimeout=10\nSockBufsize=61440\n\n";
    s += "[ChanItem_1]\nPrefix=XDMS_LOLEV\nNodeName=127.0.0.1\nNumIDs=1\nID_1=LL1\nConnector=LL1.c05\n" +
         std::string(kLoLevKeys) + "PrerunZeroMode=Never\n\n";
    s += "[ChanItem_2]\nPrefix=XDMS_BRIDGE\nNodeName=127.0.0.1\nNumIDs=1\nID_1=BR1\nConnector=Brg_3.c01\n"
         "FS_Min_1=-500\nFS_Max_1=500\nCalIntercept=0\nCalSlope=1\nUnits_1=ue\nPrerunZeroMode=Never\n\n";
    s += "[ChanItem_3]\nPrefix=XDMS_HILEV\nNodeName=127.0.0.1\nNumIDs=1\nID_1=HL1\nConnector=HL1.c01\n"
         "FS_Min_1=-5\nFS_Max_1=5\nCalIntercept=0\nCalSlope=1\nUnits_1=V\nPrerunZeroMode=Never\n\n";
    changeDevice([&](DeviceModel::State &st) {
        // The setup text is placed at offset 1000 of device memory, and both size fields of the
        // run parameters give its length.
        st.memory = std::string(1000, '\0') + s;
        st.runParms.replace(KIV_RUNPARMS_SETUPSIZE, 4, FakeDevice::u32(static_cast<uint32_t>(s.size())));
        st.runParms.replace(KIV_RUNPARMS_SETUPHEADSIZE, 4, FakeDevice::u32(static_cast<uint32_t>(s.size())));
    });
    // At full scale 500, 250 shows with two decimals, and at full scale 5, -1.25 shows with four.
    checks.setValue("Brg_3", 0, 250.0f);
    checks.setValue("HL1", 0, -1.25f);
    std::vector<std::string> ids, shown, reads;
    display([&](CDialog &d) {
        drv.pump();
        // The requests are cleared, so reads holds only the first tick's value reads: HL1, LL1,
        // then Brg_3, in the device's type order and not in the rows' order.
        checks.clear();
        drv.advance(250);
        for (const auto &r : checks.requests())
            if (r.rfind("V ", 0) == 0)
                reads.push_back(r);
        for (int row = 0; row < 3; ++row) {
            ids.push_back(text(d, IDC_ID0 + row));
            shown.push_back(text(d, IDC_CURRENT0 + row));
        }
        drv.click(d, IDCANCEL);
        drv.advance(200);
    });
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(ids, (std::vector<std::string>{"LL1", "BR1", "HL1"}));
    EXPECT_EQ(reads, (std::vector<std::string>{"V 2 HL1:0", "V 3 1 LL1:0", "V 13 1 Brg_3:0"}));
    EXPECT_EQ(shown, (std::vector<std::string>{"  12.346", "  250.00", " -1.2500"}));
}

} // namespace
