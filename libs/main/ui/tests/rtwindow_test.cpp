// The run-time display windows on the fake device's real-time plot model and the stepped
// clock: value formats, the start (link, in-use question, channels, first tick), the tick
// periods, the device's status bytes and link failures, Quit, Setup and Start Run, and the
// digital readout's extremes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "mainui_fixture.h"
#include "rtblock.h"
#include "rtdlgs.h"
#include "rtformat.h"
#include "rtgeom.h"
#include "rtplot.h"

namespace rtwindow_test {

using namespace mainuitest;
using vesk::testing::RealTimePlotModel;
using vesk::testing::Signal;
using Fault = RealTimePlotModel::Fault;

enum : int {
    kStartRun = 6251, kReset = 6252, kScan = 6253, kHold = 6254, kSetup = 6255, kLabel1 = 6131, kResetMin1 = 6151,
    kResetMax1 = 6171, kLastMin1 = 6191, kLastMax1 = 6211, kUnits1 = 6231,
};

TEST(RTDispFormat, LimitsAndDecimalsFollowTheFullScale) {
    struct Case {
        float lo, hi;
        float limit;
        int decimals;
        float value;
        const char *text;
    } cases[] = {
        {-10, 10, 99.9f, 4, 5.0f, "  5.0000"},
        {-10, 10, 99.9f, 4, 150.0f, "++++++"},
        {-10, 10, 99.9f, 4, -100.0f, "- - - - - -"},
        {0, 500000, 4995000.0f, 0, 123456.0f, "  123456"},
        {0, 2000000, 19980000.0f, -1, 1500000.0f, "  1.500e+06"},
        {0.01f, 0.05f, 0.4995f, -1, 0.02f, "  2.000e-02"},
        {0, 1, 9.99f, 5, 0.5f, " 0.50000"},
        {0, 0, 1e37f, -1, 3.0f, "  3.000e+00"},
        {5, 5, 1e37f, -1, 5.0f, "  5.000e+00"},
        {-1000, 50, 9990.0f, 2, -999.5f, " -999.50"},
        {0, 1001, 9999.99f, 2, 1001.0f, " 1001.00"},
        {0, 1002, 10009.98f, 1, 1001.0f, "  1001.0"},
        {0, 20, 199.8f, 3, 19.5f, "  19.500"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.lo << " " << c.hi);
        float limit = 0;
        int decimals = 9;
        rtdisp::CalcFormat(c.lo, c.hi, &limit, &decimals);
        EXPECT_FLOAT_EQ(limit, c.limit);
        EXPECT_EQ(decimals, c.decimals);
        EXPECT_EQ(rtdisp::FormatValue(c.value, limit, decimals), c.text);
    }
}

// The document records the run the window starts, and can refuse it.
class RunDoc : public WinDoc {
public:
    int32_t DoRun(int32_t preview, const char *text) override {
        runs.push_back(std::string(preview ? "preview" : "run") + (text == nullptr ? " (none)" : " text"));
        linkOpenAtRun = SharedGlobal.CommLink != nullptr && SharedGlobal.CommLink->Network != nullptr;
        return refuseRun ? 0 : 1;
    }
    std::vector<std::string> runs;
    bool refuseRun = false, linkOpenAtRun = true;
};

class RTWindow : public MainUiTestOf<RunDoc> {
protected:
    void SetUp() override {
        MainUiTestOf<RunDoc>::SetUp();
        model.setRealTimePlot(&plot);
        plot.setChannel(0, {Signal::constant(5.0), 100.0});
        plot.setChannel(2, {Signal{1.0, 2.0, 0.01, 0.0}, 100.0});
        plot.setChannel(3, {Signal::constant(-2.5), 5.0});
    }
    void TearDown() override {
        model.setRealTimePlot(nullptr);
        MainUiTestOf<RunDoc>::TearDown();
    }
    // The template a window opens with (the strip chart's of one channel).
    template <class Window> static constexpr UINT iddOf() {
        if constexpr (requires { Window::IDD; })
            return Window::IDD;
        else
            return Window::IDD_ONE;
    }
    // Runs the digital readout of the channels with the script; the script must end it.
    template <class Window>
    void show(std::vector<int32_t> chans, const std::function<void(CDialog &)> &script, bool canStartRun = false) {
        chans_ = chans;
        chans_.resize(16, 0);
        drv.onDialog(iddOf<Window>(), [&](CDialog &d) {
            drv.pump();
            script(d);
        });
        ASSERT_EQ(doc->OpenNetwork(), 1);
        Window dlg(&mainWnd, static_cast<int>(chans.size()), chans_.data(), table, canStartRun, &repeat, &error);
        dlg.DoModal();
        doc->CloseNetwork();
    }
    void digital(std::vector<int32_t> chans, const std::function<void(CDialog &)> &script, bool canStartRun = false) {
        show<CDlgRTDigital>(chans, script, canStartRun);
    }
    int count(const std::string &request) const {
        const auto r = plot.requests();
        return static_cast<int>(std::count(r.begin(), r.end(), request));
    }
    static bool open(CDialog &d) { return d.ModalResult() == -1; }
    // The device sees a closed link a moment after the desktop closed it: waits (at most
    // a few seconds) until it has seen n of them.
    void linksClosed(int n) {
        for (int i = 0; i < 5000 && count("end") < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(count("end"), n);
    }
    // Quits and lets the next tick close the window.
    void quit(CDialog &d) {
        drv.click(d, IDCANCEL);
        drv.advance(100);
        EXPECT_FALSE(open(d));
    }

    // Opens the block window on channel 0 (100 samples per second), picks another Samples
    // entry on hold (the FFT plot also needs Reset first) and scans again: the next
    // capture asks for the new length and the window shows what it brings.
    template <class Window> void samplesChoice(int opens, int index, int becomes, bool reset) {
        show<Window>({0}, [&](CDialog &d) {
            auto &w = static_cast<Window &>(d);
            EXPECT_EQ(w.Samples(), opens);
            drv.advance(250);
            EXPECT_EQ(count("s 0 " + std::to_string(opens)), 1);
            drv.click(d, kHold);
            drv.advance(100);
            EXPECT_EQ(count("q 0"), 1);
            if (reset)
                drv.click(d, kReset);
            drv.pick(d.GetDlgItem(6342)->m_hWnd, index);
            drv.advance(100);
            EXPECT_EQ(w.Samples(), opens); // nothing is captured on hold
            drv.click(d, kScan);
            EXPECT_EQ(count("s 0 " + std::to_string(becomes)), 0);
            drv.advance(100);
            EXPECT_EQ(count("s 0 " + std::to_string(becomes)), 1);
            EXPECT_EQ(w.Samples(), becomes);
            // The block is ready once its samples have passed, and is drawn whole.
            for (int t = 0; t < becomes * 10 && !w.DataShown(); t += 100)
                drv.advance(100);
            EXPECT_TRUE(w.DataShown());
            EXPECT_EQ(count("s 0 " + std::to_string(opens)), 1);
            quit(d);
        });
        EXPECT_EQ(error, 0);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{});
    }

    RealTimePlotModel plot{[this] { return clock.now(); }};
    std::vector<RTDispChanRec> table{rtChan("Load", -10, 10, "kN"), rtChan("Sum", 0, 0, "kN"),
                                     rtChan("Wave", -10, 10, "V"), rtChan("Slow", 0, 0, "bar", 1)};
    std::vector<int32_t> chans_;
    int repeat = -1, error = -1;
};

TEST_F(RTWindow, StartsTheLinkAndTicksAt250ThenEvery100) {
    digital({0, 2}, [&](CDialog &d) {
        EXPECT_EQ(caption(d), "Run Time Display for Kiv Test [127.0.0.1]");
        EXPECT_EQ(plot.requests(), (std::vector<std::string>{"?", "O 0", "O 2"}));
        EXPECT_EQ(repeat, 0);
        EXPECT_EQ(error, 0);
        EXPECT_FALSE(enabled(d, kStartRun));
        EXPECT_EQ(check(d, kScan), BST_CHECKED);
        EXPECT_EQ(text(d, kLabel1), "Load");
        EXPECT_EQ(text(d, kUnits1 + 1), "V");
        drv.advance(249);
        EXPECT_EQ(count("R"), 0);
        drv.advance(1);
        EXPECT_EQ(count("R"), 1);
        drv.advance(99);
        EXPECT_EQ(count("R"), 1);
        drv.advance(1);
        EXPECT_EQ(count("R"), 2);
        EXPECT_EQ(text(d, kLastMin1), "  5.0000");
        EXPECT_EQ(text(d, kResetMax1), "  5.0000");
        // The sine of amplitude 2 about 1 reaches both its extremes within 25 samples.
        drv.advance(300);
        const float lo = std::stof(text(d, kResetMin1 + 1)), hi = std::stof(text(d, kResetMax1 + 1));
        EXPECT_GE(lo, -1.0f);
        EXPECT_LE(hi, 3.0f);
        EXPECT_LT(lo, 0.0f);
        EXPECT_GT(hi, 2.0f);
        quit(d);
    });
    linksClosed(1);
    EXPECT_EQ(plot.requests().back(), "end");
    EXPECT_EQ(repeat, 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{});
    EXPECT_EQ(drv.beeps, 1);
}

TEST_F(RTWindow, QuitInHoldClosesTheLinkThenTheWindowAtTheNextTick) {
    digital({0}, [&](CDialog &d) {
        drv.advance(250);
        drv.click(d, kHold);
        drv.advance(100);
        const int polls = count("R");
        drv.click(d, IDCANCEL);
        EXPECT_TRUE(open(d));
        EXPECT_FALSE(enabled(d, kScan));
        EXPECT_FALSE(enabled(d, kReset));
        EXPECT_EQ(count("end"), 0);
        drv.advance(99);
        EXPECT_TRUE(open(d));
        drv.advance(1);
        EXPECT_FALSE(open(d));
        EXPECT_EQ(count("R"), polls);
    });
    linksClosed(1);
    EXPECT_EQ(error, 0);
}

TEST_F(RTWindow, SetupAsksForTheSelectionAgain) {
    digital({0}, [&](CDialog &d) {
        drv.advance(250);
        drv.click(d, kSetup);
        drv.advance(100);
        EXPECT_FALSE(open(d));
    });
    EXPECT_EQ(repeat, 1);
    EXPECT_EQ(error, 0);
    linksClosed(1);
}

// The first poll is request 4 ("?", two channels on, then "R"); the end command follows it.
TEST_F(RTWindow, DeviceStatusAndLinkFailuresEndTheDisplayWithTheErrorFlag) {
    struct Case {
        const char *name;
        Fault fault;
        std::vector<std::string> told;
    } cases[] = {
        {"run mode change", Fault::RunModeChange,
         {"Aborting on Kiv run mode change!", "An abort or error has occurred in the run time display interface."}},
        {"power shut down", Fault::PowerFail,
         {"Aborting on Kiv power shut down!", "An abort or error has occurred in the run time display interface."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        drv.boxes.clear();
        plot.failAt(4 + 5 * static_cast<int>(&c - cases), c.fault);
        for (size_t i = 0; i < c.told.size(); ++i)
            drv.answerBox(IDOK);
        digital({0, 2}, [&](CDialog &d) {
            drv.advance(250);
            EXPECT_FALSE(open(d));
        });
        EXPECT_EQ(boxTexts(), c.told);
        EXPECT_EQ(error, 1);
    }
}

// The link library tells of the failure itself (its message and its help on link
// failures), so the window adds no message of its own.
TEST_F(RTWindow, ALinkCutIsToldByTheLinkLibraryOnce) {
    plot.failAt(4, Fault::Cut);
    drv.answerBox(IDOK);
    drv.answerBox(IDOK);
    digital({0, 2}, [&](CDialog &d) {
        drv.advance(250);
        EXPECT_FALSE(open(d));
    });
    ASSERT_EQ(boxTexts().size(), 2u);
    EXPECT_EQ(boxTexts()[0], "Communications I/O link read error on the Vesk unit <127.0.0.1>.");
    EXPECT_EQ(error, 1);
    EXPECT_EQ(drv.beeps, 1);
}

TEST_F(RTWindow, InUseQuestionAndRefusedTimers) {
    struct Case {
        const char *name;
        bool inUse;
        int answer;
        bool refuseFirst, refuseLater;
        std::vector<std::string> requests;
        const char *told;
    } cases[] = {
        {"in use, No", true, IDNO, false, false, {"?", "end"}, "The Kiv Run Time Display interface is either in use"},
        {"in use, Yes", true, IDYES, true, false, {"?", "O 0", "0", "end"}, "No timer is available for Qem usage!"},
        {"timer refused at a re-arm", false, 0, false, true, {"?", "O 0", "R", "0", "end"},
         "No timer is available for Qem usage!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        drv.boxes.clear();
        plot.clear();
        plot.setInUse(c.inUse);
        drv.refuseTimers(c.refuseFirst);
        if (c.answer != 0)
            drv.answerBox(c.answer);
        if (c.refuseFirst || c.refuseLater)
            drv.answerBox(IDOK);
        digital({0}, [&](CDialog &d) {
            if (c.refuseLater) {
                drv.refuseTimers(true);
                drv.advance(250);
            }
            EXPECT_FALSE(open(d));
        });
        drv.refuseTimers(false);
        linksClosed(1);
        EXPECT_EQ(plot.requests(), c.requests);
        ASSERT_FALSE(boxTexts().empty());
        EXPECT_TRUE(contains(boxTexts().back(), c.told)) << boxTexts().back();
        EXPECT_EQ(error, 0);
    }
}

// However a display ends once it began its session (Quit, Setup for another selection or
// mode, the device's status bytes, a capture window's Quit), it ends the session on the
// device before it closes the link, so that nothing it switched on stays on. A failed link
// cannot carry the end; a user who declined to share an interface in use began none.
TEST_F(RTWindow, EveryEndOfADisplayEndsItsPlotSession) {
    struct Case {
        const char *name;
        bool scope, inUse;
        Fault fault; // at the first poll or capture request
        std::function<void(CDialog &)> end;
        std::vector<int> answers; // of the boxes on the way
        std::vector<std::string> requests;
    } cases[] = {
        {"Quit", false, false, Fault::None, [&](CDialog &d) { quit(d); }, {}, {"?", "O 0", "O 2", "R", "0", "end"}},
        {"Setup", false, false, Fault::None,
         [&](CDialog &d) {
             drv.click(d, kSetup);
             drv.advance(100);
         },
         {},
         {"?", "O 0", "O 2", "R", "0", "end"}},
        {"run mode change", false, false, Fault::RunModeChange, nullptr, {IDOK, IDOK},
         {"?", "O 0", "O 2", "R", "0", "end"}},
        {"link cut", false, false, Fault::Cut, nullptr, {IDOK, IDOK}, {"?", "O 0", "O 2", "R cut"}},
        {"in use, No", false, true, Fault::None, nullptr, {IDNO}, {"?", "end"}},
        {"scope Quit", true, false, Fault::None, [&](CDialog &d) { quit(d); }, {}, {"?", "s 0 200", "0", "end"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RealTimePlotModel fresh([this] { return clock.now(); });
        fresh.setChannel(0, {Signal::constant(5.0), 100.0});
        fresh.setChannel(2, {Signal::constant(1.0), 100.0});
        fresh.setInUse(c.inUse);
        model.setRealTimePlot(&fresh);
        if (c.fault != Fault::None)
            fresh.failAt(c.scope ? 2 : 4, c.fault);
        drv.boxes.clear();
        for (int answer : c.answers)
            drv.answerBox(answer);
        const auto script = [&](CDialog &d) {
            drv.advance(250);
            if (c.end)
                c.end(d);
            EXPECT_FALSE(open(d));
        };
        if (c.scope)
            show<CDlgRTScope>({0}, script);
        else
            digital({0, 2}, script);
        // The device sees the link's end a moment after the window closed it.
        for (int i = 0; i < 5000 && fresh.requests().size() < c.requests.size(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(fresh.requests(), c.requests);
        EXPECT_EQ(boxTexts().size(), c.answers.size());
        model.setRealTimePlot(&plot);
    }
}

TEST_F(RTWindow, StartRunInPreviewReopensTheLinkAndTheChannels) {
    digital(
        {2, 0},
        [&](CDialog &d) {
            EXPECT_TRUE(enabled(d, kStartRun));
            drv.advance(250);
            drv.click(d, kStartRun);
            EXPECT_EQ(doc->runs, std::vector<std::string>{"run (none)"});
            EXPECT_FALSE(doc->linkOpenAtRun);
            EXPECT_FALSE(enabled(d, kStartRun));
            EXPECT_EQ(plot.requests(),
                      (std::vector<std::string>{"?", "O 2", "O 0", "R", "0", "end", "?", "O 2", "O 0"}));
            drv.advance(100);
            EXPECT_EQ(count("R"), 2);
            quit(d);
        },
        true);
    EXPECT_EQ(error, 0);
}

TEST_F(RTWindow, AFailedStepOfStartRunClosesTheWindow) {
    struct Case {
        const char *name;
        bool refuseRun;
        int cutAt; // request number
        bool error;
    } cases[] = {
        {"run refused", true, 0, false},
        {"a channel refused on the new link", false, 4, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        drv.boxes.clear();
        doc->refuseRun = c.refuseRun;
        RealTimePlotModel fresh([this] { return clock.now(); });
        fresh.setChannel(0, {Signal::constant(1.0), 100.0});
        model.setRealTimePlot(&fresh);
        if (c.cutAt != 0) {
            fresh.failAt(c.cutAt, Fault::Cut);
            drv.answerBox(IDOK); // the link library's message and its help
            drv.answerBox(IDOK);
        }
        digital(
            {0},
            [&](CDialog &d) {
                drv.click(d, kStartRun);
                EXPECT_FALSE(open(d));
            },
            true);
        model.setRealTimePlot(&plot);
        EXPECT_EQ(error, c.error ? 1 : 0);
    }
}

// The slow channel has a sample every 200 ms of the clock (which starts at 1000): a poll
// without one is no reading and leaves its texts as they are.
TEST_F(RTWindow, DigitalReadoutResetOnHoldAndChannelsWithoutAReading) {
    digital({0, 3}, [&](CDialog &d) {
        drv.advance(250); // 1250: the sample at 1200
        EXPECT_EQ(text(d, kLastMax1 + 1), "-2.50000");
        drv.advance(100); // 1350: none since 1250, kept
        EXPECT_EQ(text(d, kLastMax1 + 1), "-2.50000");
        drv.click(d, kHold);
        drv.click(d, kReset);
        drv.advance(100); // 1450: the reset runs on hold
        for (int id : {kResetMin1, kResetMax1, kLastMin1, kLastMax1})
            for (int row : {0, 1})
                EXPECT_EQ(text(d, id + row), "") << id + row;
        const int polls = count("R");
        drv.advance(100);
        EXPECT_EQ(count("R"), polls);
        drv.click(d, kScan);
        drv.advance(100); // 1650: the samples at 1400 and 1600
        EXPECT_EQ(text(d, kResetMin1 + 1), "-2.50000");
        drv.click(d, kReset);
        drv.advance(100); // 1750: cleared, and nothing of the slow channel since 1650
        EXPECT_EQ(text(d, kLastMin1), "  5.0000");
        EXPECT_EQ(text(d, kResetMin1), "  5.0000");
        EXPECT_EQ(text(d, kLastMin1 + 1), "");
        EXPECT_EQ(text(d, kResetMin1 + 1), "");
        drv.advance(100); // 1850: the sample at 1800
        EXPECT_EQ(text(d, kResetMin1 + 1), "-2.50000");
        EXPECT_EQ(text(d, kLastMax1 + 1), "-2.50000");
        quit(d);
    });
}

TEST(RTDispBar, BandBarAndMarkerFollowTheReadings) {
    struct Case {
        const char *name;
        float fsMin, fsMax, resetMin, resetMax, min, max;
        RECT band, bar;
        bool marker;
        LONG centre;
    } cases[] = {
        {"inside the scale", 0, 100, 20, 80, 40, 60, {40, 6, 161, 15}, {80, 0, 121, 21}, false, 0},
        {"a narrow bar has its marker", 0, 100, 20, 80, 50, 51, {40, 6, 161, 15}, {100, 0, 103, 21}, true, 101},
        {"above the scale: at the right edge", 0, 100, 50, 1e30f, 150, 200, {100, 6, 201, 15}, {200, 0, 201, 21},
         true, 200},
        {"below the scale: at the left edge", -10, 10, -1e30f, -20, -50, -10, {0, 6, 1, 15}, {0, 0, 1, 21}, true, 0},
        {"rounding of the band, truncation of the bar", 0, 3, 1, 2, 1, 2, {67, 6, 134, 15}, {66, 0, 134, 21}, false,
         0},
        {"a scale of no width", 5, 5, 5, 5, 5, 5, {0, 6, 1, 15}, {0, 0, 1, 21}, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const rtdisp::BarShapes s = rtdisp::BarRects(200, 20, c.fsMin, c.fsMax, c.resetMin, c.resetMax, c.min, c.max);
        auto rect = [](const RECT &r) {
            return std::vector<LONG>{r.left, r.top, r.right, r.bottom};
        };
        EXPECT_EQ(rect(s.band), rect(c.band));
        EXPECT_EQ(rect(s.bar), rect(c.bar));
        ASSERT_EQ(s.marker, c.marker);
        if (c.marker) {
            EXPECT_EQ(std::vector<LONG>({s.triangle[0].x, s.triangle[0].y, s.triangle[1].x, s.triangle[1].y,
                                         s.triangle[2].x, s.triangle[2].y}),
                      std::vector<LONG>({c.centre + 3, 0, c.centre, 6, c.centre - 3, 0}));
        }
    }
    EXPECT_EQ(rtdisp::BarMargin(20), 6);
    EXPECT_EQ(rtdisp::BarMargin(5), 2);
}

TEST(RTDispBar, ColourCodes) {
    struct Case {
        int trace, screen;
        COLORREF bar, band, background;
    } cases[] = {
        {64, 64, RGB(255, 255, 255), RGB(128, 128, 128), RGB(255, 255, 255)},
        {64, 0, RGB(255, 255, 255), RGB(128, 128, 128), RGB(0, 0, 0)},
        {100, 64, RGB(0, 0, 255), RGB(0, 0, 255), RGB(255, 255, 255)},
        {200, 0, RGB(0, 255, 0), RGB(0, 255, 0), RGB(0, 0, 0)},
        {300, 7, RGB(0, 255, 255), RGB(0, 255, 255), RGB(255, 255, 255)},
        {400, 64, RGB(255, 0, 0), RGB(255, 0, 0), RGB(255, 255, 255)},
        {500, 64, RGB(255, 0, 255), RGB(255, 0, 255), RGB(255, 255, 255)},
        {600, 64, RGB(255, 255, 0), RGB(255, 255, 0), RGB(255, 255, 255)},
        {0, 0, RGB(0, 0, 0), RGB(0, 0, 0), RGB(0, 0, 0)},
        {123, 64, RGB(0, 0, 0), RGB(0, 0, 0), RGB(255, 255, 255)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.trace << " on " << c.screen);
        const rtdisp::BarColours b = rtdisp::BarColoursOf(c.trace, c.screen);
        EXPECT_EQ(b.bar, c.bar);
        EXPECT_EQ(b.band, c.band);
        EXPECT_EQ(b.background, c.background);
    }
}

// A blue bar on white: the steady channel's bar (5 on -10 to 10) sits at three quarters
// of the width with its marker; the slow channel has no reading in every poll.
TEST_F(RTWindow, BarChartDrawsTheReadingsAndHidesUnusedRows) {
    SharedGlobal.RTDispTraceColor = 100;
    SharedGlobal.RTDispScreenColor = 64;
    show<CDlgRTBarChart>({0, 3}, [&](CDialog &d) {
        auto &w = static_cast<CDlgRTBarChart &>(d);
        const int W = w.BarWidth(), H = w.BarHeight();
        ASSERT_GT(W, 100);
        ASSERT_GT(H, 8);
        HWND bar0 = d.GetDlgItem(6301)->m_hWnd, bar1 = d.GetDlgItem(6302)->m_hWnd;
        EXPECT_EQ(text(d, 6261), "-10.0000");
        EXPECT_EQ(text(d, 6281), " 10.0000");
        EXPECT_EQ(text(d, 6262), " 0.00000"); // the unit range flag: 0 to 1
        EXPECT_EQ(text(d, 6282), " 1.00000");
        EXPECT_TRUE(d.GetDlgItem(6302)->IsWindowVisible());
        for (int row = 2; row < 16; ++row)
            EXPECT_FALSE(d.GetDlgItem(6301 + row)->IsWindowVisible()) << row;
        drv.advance(250);
        const int x = W * 3 / 4;
        EXPECT_EQ(AfxPixel(bar0, x, H / 2) & 0xFFFFFF, 0x0000FFu);
        EXPECT_EQ(AfxPixel(bar0, 2, H / 2) & 0xFFFFFF, 0xFFFFFFu);
        EXPECT_EQ(AfxPixel(bar0, 0, H / 2) & 0xFFFFFF, 0u); // the black outline
        const size_t drawn = AfxDrawLog(bar1).size();
        EXPECT_GT(drawn, 0u);
        drv.advance(100); // no sample of the slow channel: its bar stays
        EXPECT_EQ(AfxDrawLog(bar1).size(), drawn);
        drv.click(d, 6254);
        drv.click(d, 6252);
        drv.advance(100); // the reset on hold empties the bars
        EXPECT_EQ(AfxPixel(bar0, x, H / 2) & 0xFFFFFF, 0xFFFFFFu);
        quit(d);
    });
    EXPECT_EQ(error, 0);
}

// A device may hand a reply to the network in pieces: its state bytes (or a capture's
// ready byte) apart from the rest, or a byte at a time. The readout's polls and the
// FFT plot's captures read them as if they had come whole, with no wait running out.
TEST_F(RTWindow, RepliesInPiecesReadAsWhole) {
    plot.setChannel(2, {Signal{1.0, 2.0, 16.0 / 256.0, 0.3}, 200.0});
    table[2].rate = 200.0f;
    for (auto pieces : {RealTimePlotModel::Pieces::HeadThenRest, RealTimePlotModel::Pieces::Bytes}) {
        SCOPED_TRACE(static_cast<int>(pieces));
        plot.setPieces(pieces);
        digital({0, 2}, [&](CDialog &d) {
            drv.advance(250);
            drv.advance(100);
            EXPECT_EQ(text(d, kLastMin1), "  5.0000");
            EXPECT_EQ(text(d, kLastMax1 + 1).empty(), false);
            quit(d);
        });
        EXPECT_EQ(error, 0);
        show<CDlgRTSpectrum>({2}, [&](CDialog &d) {
            auto &w = static_cast<CDlgRTSpectrum &>(d);
            const uint32_t start = clock.now();
            drv.advance(250);
            for (int i = 0; i < 14 && !w.DataShown(); ++i)
                drv.advance(100);
            EXPECT_LT(clock.now() - start, 2000u); // no read waited out its time
            ASSERT_TRUE(w.DataShown());
            const std::vector<float> &a = w.Amplitudes();
            ASSERT_EQ(a.size(), 128u);
            EXPECT_EQ(std::max_element(a.begin() + 1, a.end()) - a.begin(), 16);
            quit(d);
        });
        EXPECT_EQ(error, 0);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{});
    }
}

// The scope of a steady 5 on -10..10 at 100 samples per second: 200 samples, so the
// first block is ready two seconds after its request; without autoscale it is drawn a
// quarter of the frame from the top.
TEST_F(RTWindow, ScopeCapturesBlocksAndDrawsThem) {
    SharedGlobal.ScopeTraceColor = 400;
    SharedGlobal.ScopeScreenColor = 64;
    SharedGlobal.ScopeGridLines = 0;
    SharedGlobal.ScopeAutoScale = 0;
    show<CDlgRTScope>({0}, [&](CDialog &d) {
        auto &w = static_cast<CDlgRTScope &>(d);
        EXPECT_EQ(w.Samples(), 200);
        EXPECT_EQ(drv.items(d.GetDlgItem(6342)->m_hWnd),
                  (std::vector<std::string>{"1000", "500", "200", "100", "50", "20"}));
        for (int id : {6342, 6128, 6127})
            EXPECT_FALSE(enabled(d, id)) << id;
        drv.advance(250);
        EXPECT_EQ(plot.requests(), (std::vector<std::string>{"?", "s 0 200"}));
        for (int i = 0; i < 19; ++i)
            drv.advance(100);
        EXPECT_FALSE(w.DataShown());
        drv.advance(100);
        ASSERT_TRUE(w.DataShown());
        EXPECT_EQ(count("s 0 200"), 2); // read, and asked again in the same tick
        HWND plotWnd = d.GetDlgItem(6341)->m_hWnd;
        CRect rc;
        d.GetDlgItem(6341)->GetClientRect(&rc);
        const RECT f = CDlgRTScope::Frame(rc.Width(), rc.Height());
        const int xm = (f.left + f.right) / 2;
        const int y5 = f.top + (f.bottom - f.top) / 4;
        EXPECT_EQ(AfxPixel(plotWnd, xm, y5) & 0xFFFFFF, 0xFF0000u);
        EXPECT_EQ(AfxPixel(plotWnd, xm, f.top + 3 * (f.bottom - f.top) / 4) & 0xFFFFFF, 0xFFFFFFu);
        EXPECT_EQ(AfxPixel(plotWnd, 2, 2) & 0xFFFFFF, GetSysColor(COLOR_BTNFACE) & 0xFFFFFF);
        // Hold stops the capture under way and offers the options.
        drv.click(d, 6254);
        drv.advance(100);
        EXPECT_EQ(count("q 0"), 1);
        for (int id : {6342, 6128, 6127})
            EXPECT_TRUE(enabled(d, id)) << id;
        drv.click(d, 6127);
        drv.click(d, 6253);
        for (int id : {6342, 6128, 6127})
            EXPECT_FALSE(enabled(d, id)) << id;
        quit(d);
    });
    EXPECT_EQ(error, 0);
}

// Whether the window shows anything but the face colour in the rectangle: ink of a scale.
bool inked(HWND wnd, const RECT &r) {
    const uint32_t face = GetSysColor(COLOR_BTNFACE) & 0xFFFFFF;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            if (const uint32_t p = AfxPixel(wnd, x, y); p != 0 && (p & 0xFFFFFF) != face) return true;
    return false;
}

// Opened, and before any data came: each plot shows its outline on its screen colour and
// its scale, so that a person sees where the data will go and on what scale.
TEST_F(RTWindow, EveryPlotDrawsItsFrameAndScaleBeforeItsFirstData) {
    SharedGlobal.ScopeScreenColor = 64;
    SharedGlobal.RTDispScreenColor = 64;
    SharedGlobal.RTDispGridLines = 0;
    struct Case {
        UINT idd;
        std::function<void(std::vector<int32_t>, const std::function<void(CDialog &)> &)> show;
        int plot;    // the plotted control
        bool framed; // the outline runs at the frame inside the control (the scale left of it),
                     // else at the control's edge
        int axis;    // the control the scale is written into, when another one
    };
    const Case cases[] = {
        {CDlgRTScope::IDD, [&](auto c, const auto &s) { show<CDlgRTScope>(c, s); }, 6341, true, 0},
        {CDlgRTSpectrum::IDD, [&](auto c, const auto &s) { show<CDlgRTSpectrum>(c, s); }, 6341, true, 0},
        {CDlgRTBarChart::IDD, [&](auto c, const auto &s) { show<CDlgRTBarChart>(c, s); }, 6301, false, 0},
        {CDlgRTStripChart::IDD_ONE, [&](auto c, const auto &s) { show<CDlgRTStripChart>(c, s); }, 6301, false, 6321},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.idd);
        c.show({0}, [&](CDialog &d) {
            HWND plotWnd = d.GetDlgItem(c.plot)->m_hWnd;
            CRect rc;
            d.GetDlgItem(c.plot)->GetClientRect(&rc);
            const RECT f =
                c.framed ? CDlgRTScope::Frame(rc.Width(), rc.Height()) : RECT{0, 0, rc.Width() - 1, rc.Height() - 1};
            const int ym = (f.top + f.bottom) / 2, xm = (f.left + f.right) / 2;
            EXPECT_EQ(AfxPixel(plotWnd, f.left, ym) & 0xFFFFFF, 0u) << "no outline at the left";
            EXPECT_EQ(AfxPixel(plotWnd, xm, f.top) & 0xFFFFFF, 0u) << "no outline at the top";
            EXPECT_EQ(AfxPixel(plotWnd, xm + 1, ym + 1) & 0xFFFFFF, 0xFFFFFFu) << "no screen inside";
            if (c.framed) {
                EXPECT_TRUE(inked(plotWnd, RECT{0, f.top, f.left - 2, f.top + 12})) << "no top label";
                EXPECT_TRUE(inked(plotWnd, RECT{0, f.bottom - 12, f.left - 2, f.bottom})) << "no bottom label";
                EXPECT_TRUE(inked(plotWnd, RECT{f.left, f.bottom + 2, f.right, rc.Height()})) << "no time axis";
            }
            if (c.axis != 0) {
                CRect ac;
                d.GetDlgItem(c.axis)->GetClientRect(&ac);
                EXPECT_TRUE(inked(d.GetDlgItem(c.axis)->m_hWnd, RECT{0, 0, ac.Width(), ac.Height()})) << "no axis";
            }
            drv.advance(250);
            quit(d);
        });
    }
    EXPECT_EQ(error, 0);
}

// A flat signal, or a full scale of no height, gets a scale whose two ends read apart,
// and the trace lies in its middle.
TEST_F(RTWindow, AFlatScopeGetsAScaleThatReads) {
    SharedGlobal.ScopeScreenColor = 64;
    SharedGlobal.ScopeTraceColor = 400;
    struct Case {
        int chan;
        int autoscale;
        bool data; // wait for the first block
    };
    const Case cases[] = {{0, 1, true}, {1, 0, false}, {1, 1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << c.chan << " autoscale " << c.autoscale);
        SharedGlobal.ScopeAutoScale = c.autoscale;
        show<CDlgRTScope>({c.chan}, [&](CDialog &d) {
            auto &w = static_cast<CDlgRTScope &>(d);
            drv.advance(250);
            if (c.data) {
                for (int i = 0; i < 20 && !w.DataShown(); ++i)
                    drv.advance(100);
                ASSERT_TRUE(w.DataShown());
            }
            const std::string top = w.TopLabel(), bottom = w.BottomLabel();
            EXPECT_NE(top, bottom);
            EXPECT_GT(std::stod(top), std::stod(bottom));
            if (c.data) { // the steady 5 across the middle
                HWND plotWnd = d.GetDlgItem(6341)->m_hWnd;
                CRect rc;
                d.GetDlgItem(6341)->GetClientRect(&rc);
                const RECT f = CDlgRTScope::Frame(rc.Width(), rc.Height());
                EXPECT_EQ(AfxPixel(plotWnd, (f.left + f.right) / 2, (f.top + f.bottom) / 2) & 0xFFFFFF, 0xFF0000u);
                EXPECT_GE(std::stod(top), 5.0);
                EXPECT_LE(std::stod(bottom), 5.0);
            }
            quit(d);
        });
    }
    EXPECT_EQ(error, 0);
}

TEST_F(RTWindow, ScopeOfAnUnknownSampleTypeEndsBeforeAnyCapture) {
    table[0].type = 5;
    drv.answerBox(IDOK);
    show<CDlgRTScope>({0}, [&](CDialog &d) {
        drv.advance(250);
        EXPECT_FALSE(open(d));
    });
    EXPECT_EQ(error, 1);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"An abort or error has occurred in the run time display interface."});
    EXPECT_EQ(count("s 0 200") + count("s 0 20"), 0);
}

// A sine of amplitude 2 about 1 on bin 16 of 256 samples at 200 per second: the first
// block is ready 1.28 s after its request; the spectrum peaks at that bin.
TEST_F(RTWindow, SpectrumPeaksAtTheSineAndRedrawsOnPaint) {
    SharedGlobal.ScopeTraceColor = 400;
    SharedGlobal.ScopeScreenColor = 64;
    plot.setChannel(2, {Signal{1.0, 2.0, 16.0 / 256.0, 0.3}, 200.0});
    table[2].rate = 200.0f;
    show<CDlgRTSpectrum>({2}, [&](CDialog &d) {
        auto &w = static_cast<CDlgRTSpectrum &>(d);
        EXPECT_EQ(w.Samples(), 256);
        EXPECT_EQ(text(d, 6344), "0");
        EXPECT_EQ(text(d, 6343), "0");
        for (int id : {6342, 6127, 6252, 6344})
            EXPECT_FALSE(enabled(d, id)) << id;
        drv.advance(250);
        for (int i = 0; i < 14 && !w.DataShown(); ++i)
            drv.advance(100);
        ASSERT_TRUE(w.DataShown());
        const std::vector<float> &a = w.Amplitudes();
        ASSERT_EQ(a.size(), 128u);
        const size_t peak = static_cast<size_t>(std::max_element(a.begin() + 1, a.end()) - a.begin());
        EXPECT_EQ(peak, 16u);
        EXPECT_GE(a[16], 0.84f * 2.0f);
        EXPECT_LE(a[16], 1.01f * 2.0f);
        EXPECT_EQ(text(d, 6343), "1");
        EXPECT_EQ(text(d, 6345).rfind("DC = ", 0), 0u);
        EXPECT_NEAR(std::stod(text(d, 6345).substr(5)), 1.0, 1e-3);
        EXPECT_EQ(text(d, 6346).rfind("Peak Ampl = ", 0), 0u);
        // Uncovered, the plot draws the current spectrum again.
        CWnd *plotWnd = d.GetDlgItem(6341);
        AfxClearDrawLog(plotWnd->m_hWnd);
        plotWnd->Invalidate();
        plotWnd->UpdateWindow();
        size_t blts = 0;
        for (const AfxDrawOp &op : AfxDrawLog(plotWnd->m_hWnd))
            blts += op.kind == AfxDrawOp::Blt ? 1 : 0;
        EXPECT_EQ(blts, 1u);
        quit(d);
    });
    EXPECT_EQ(error, 0);
}

TEST_F(RTWindow, ASamplesChoiceTakesEffectWithTheNextCapture) {
    samplesChoice<CDlgRTScope>(200, 3, 100, false);
    plot.clear();
    samplesChoice<CDlgRTSpectrum>(256, 2, 512, true);
}

// A sine about 0 on bin 16: apart from the peak every amplitude lies on the bottom
// edge, so the ticks stand clear of the trace. The FFT plot's grid is dark grey on its
// white background; the grid option turns the ticks into full lines.
TEST_F(RTWindow, SpectrumTicksMarkTheDecadesAndTheFrequencies) {
    SharedGlobal.ScopeTraceColor = 400;
    SharedGlobal.ScopeScreenColor = 64;
    plot.setChannel(2, {Signal{0.0, 2.0, 16.0 / 256.0, 0.3}, 200.0});
    table[2].rate = 200.0f;
    for (int grid : {0, 1}) {
        SCOPED_TRACE(grid);
        SharedGlobal.ScopeGridLines = grid;
        show<CDlgRTSpectrum>({2}, [&](CDialog &d) {
            auto &w = static_cast<CDlgRTSpectrum &>(d);
            drv.advance(250);
            for (int i = 0; i < 14 && !w.DataShown(); ++i)
                drv.advance(100);
            ASSERT_TRUE(w.DataShown());
            const std::vector<float> &a = w.Amplitudes();
            int lo = 0, hi = 0;
            rtdisp::CalcLogAxis(*std::min_element(a.begin(), a.end()), *std::max_element(a.begin(), a.end()), &lo,
                                &hi);
            ASSERT_GE(hi - lo, 3);
            HWND plotWnd = d.GetDlgItem(6341)->m_hWnd;
            CRect rc;
            d.GetDlgItem(6341)->GetClientRect(&rc);
            const RECT f = CDlgRTSpectrum::Frame(rc.Width(), rc.Height());
            auto X = [&](double lx) { return f.left + static_cast<int>(lx * (f.right - f.left) / 32000.0); };
            auto Y = [&](double ly) { return f.top + static_cast<int>((16000.0 - ly) * (f.bottom - f.top) / 32000.0); };
            auto at = [&](int x, int y) { return AfxPixel(plotWnd, x, y) & 0xFFFFFF; };
            const uint32_t gridGrey = 0x555555u, white = 0xFFFFFFu;
            const double step = 32000.0 / (hi - lo);
            for (int e = 1; e < hi - lo; ++e) {
                SCOPED_TRACE(testing::Message() << "decade " << e);
                const double y = std::floor(-16000.0 + e * step + 0.5);
                EXPECT_EQ(at(X(0) + 2, Y(y)), gridGrey);
                EXPECT_EQ(at(X(16000), Y(y)), grid ? gridGrey : white);
                EXPECT_EQ(at(X(0) + 2, Y(y) - 3), white);
            }
            // A minor tick (5 times the decade's base) is half as long as a decade's.
            const double y5 = std::floor(-16000.0 + std::log10(5.0) * step + 0.5);
            EXPECT_EQ(at(X(0) + 1, Y(y5)), gridGrey);
            EXPECT_EQ(at(X(32000.0 / 60.0) - 1, Y(y5)), white);
            for (int k : {2, 5, 9}) {
                SCOPED_TRACE(testing::Message() << "frequency tick " << k);
                EXPECT_EQ(at(X(k * 3200.0), Y(-16000.0 + 400.0)), gridGrey);
                EXPECT_EQ(at(X(k * 3200.0), Y(7000.0)), grid ? gridGrey : white);
                EXPECT_EQ(at(X(k * 3200.0) + 2, Y(-16000.0 + 400.0)), white);
            }
            quit(d);
        });
        EXPECT_EQ(error, 0);
    }
}

// Samples and Half Life open only after Hold and Reset; Scan reads the half life, and a
// text that is no number up to 100000 becomes 0 with a message while Scan goes on.
TEST_F(RTWindow, SpectrumHalfLifeAndTheOptionsOfHoldAndReset) {
    struct Case {
        const char *typed;
        unsigned long halfLife;
        bool told;
    } cases[] = {{"250", 250, false}, {"abc", 0, true}, {"200000", 0, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        drv.boxes.clear();
        plot.clear();
        if (c.told)
            drv.answerBox(IDOK);
        show<CDlgRTSpectrum>({0}, [&](CDialog &d) {
            auto &w = static_cast<CDlgRTSpectrum &>(d);
            drv.advance(250);
            drv.click(d, 6254);
            drv.advance(100); // the capture under way stops
            EXPECT_EQ(count("q 0"), 1);
            EXPECT_TRUE(enabled(d, 6127));
            EXPECT_TRUE(enabled(d, 6252));
            EXPECT_FALSE(enabled(d, 6342));
            EXPECT_FALSE(enabled(d, 6344));
            drv.click(d, 6252);
            EXPECT_TRUE(enabled(d, 6342));
            EXPECT_TRUE(enabled(d, 6344));
            d.SetDlgItemText(6344, c.typed);
            drv.click(d, 6253);
            EXPECT_EQ(w.HalfLife(), c.halfLife);
            EXPECT_EQ(text(d, 6344), c.told ? "0" : c.typed);
            for (int id : {6342, 6127, 6252, 6344})
                EXPECT_FALSE(enabled(d, id)) << id;
            const int before = count("s 0 256"); // 256 samples at 100 per second
            drv.advance(100);
            EXPECT_EQ(count("s 0 256"), before + 1); // scanning again
            quit(d);
        });
        EXPECT_EQ(boxTexts(), c.told ? std::vector<std::string>{"Half Life must be in the range of 0 to 100000! "
                                                                "Default to 0!"}
                                     : std::vector<std::string>{});
    }
}

}  // namespace rtwindow_test
