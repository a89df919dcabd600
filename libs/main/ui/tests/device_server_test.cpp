// The dialogs on the real device server ("-qem"): the control panel as a new user drives
// a whole test on the default rack (open the setup, initialize, preview, run, stop, end,
// a second run, and once the data set is on the device the upload, of run 2 alone, of both
// runs and of the whole data set, through the upload options; the buttons after every
// poll), the run-time
// display of a preview, and the digital I/O dialog refused on a processor board of the
// lite edition.
#include <algorithm>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "kivfiles.h"
#include "mfc/afxtest.h"
#include "qemmainui.h"
#include "qemrun_fixture.h"
#include "qemutlui.h"
#include "rtdlgs.h"
#include "rtselect.h"
#include "serverdlg_fixture.h"
#include "testcmd.h"
#include "vesk/testing/wud_set.h"

namespace {

using qemfixture::Instance;
using qemrun::TestRun;
using qemrun::told;
using serverdlg::Doc;

enum : int {
    kUploadDlg = 926, kUploadList = 6002, kUploadRuns = 6003, kUploadComplete = 6360, kUploadSize = 6419,
    kInitialize = 6341, kRun = 6342, kStop = 6343, kEnd = 6344, kRTDisplay = 6345, kUpload = 6346,
    kOpenSetup = 6349, kTime = 6350, kPreview = 6351, kNetNode = 6407,
};

class PanelRun : public TestRun, public serverdlg::DialogHost {
protected:
    void TearDown() override {
        closeMainWindow();
        TestRun::TearDown();
    }
    bool on(CDialog &d, int id) { return drv.enabled(d.GetDlgItem(id)->m_hWnd); }
    // Polls until the button is offered (the device takes its time to change state),
    // then checks which buttons the poll offers and which it does not.
    void pollUntil(CDialog &d, int button, std::initializer_list<int> offered, std::initializer_list<int> withheld,
                   const char *step) {
        SCOPED_TRACE(step);
        for (int i = 0; i < 40 && !on(d, button); ++i)
            drv.advance(1500);
        for (int id : offered)
            EXPECT_TRUE(on(d, id)) << id;
        for (int id : withheld)
            EXPECT_FALSE(on(d, id)) << id;
        steps.push_back(step);
    }

    std::vector<std::string> steps;
};

TEST_F(PanelRun, ANewUserDrivesAWholeTest) {
    ASSERT_NO_FATAL_FAILURE(boot(vesk::testing::RackProcess::default_rack()));
    Instance in(true, install_, qemgolden::libraries({QEMMSSFT_PATH, QEMMSHRD_PATH}));
    ASSERT_TRUE(in.loaded()) << in.error();
    IopSetTestPort(KIV_LINK_PORT);
    // The library's information and questions take their batch answers; the panel and
    // the file dialogs are the user's.
    snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "panel.bat");
    ASSERT_NO_FATAL_FAILURE(loadRunSetup(in));
    ASSERT_NO_FATAL_FAILURE(openMainWindow());
    Doc doc;
    PQemMain->FileInitNew();
    SharedGlobal.Paths[QEM_PATH_SETUP][0] = '\0';

    std::string time;
    drv.chooseFile(in.path("run.qem"));
    // The run starts through its start dialog, which the new user accepts as offered.
    int started = 0;
    for (int run = 0; run < 2; ++run)
        drv.onDialog(912, [&](CDialog &s) {
            ++started;
            drv.click(s, IDOK);
        });
    // The preview opens the run-time display on the device's channels; with no display
    // mode chosen yet it asks for the channels, which the new user leaves for now.
    int displays = 0;
    drv.onDialog(911, [&](CDialog &s) {
        ++displays;
        drv.click(s, IDCANCEL);
    });
    // The upload options: the first time run 2 alone with the data set's head, then both
    // runs, then the whole data set as the dialog offers it; each under a name the user
    // gives.
    std::vector<std::string> offered;
    std::vector<std::string> sizes;
    const auto options = [&](CDialog &u) {
        const HWND list = u.GetDlgItem(kUploadList)->m_hWnd;
        offered = drv.items(list);
        const bool complete = static_cast<CButton *>(u.GetDlgItem(kUploadComplete))->GetCheck() == BST_CHECKED;
        if (sizes.size() < 2) {
            if (complete)
                drv.click(u, kUploadComplete);
            drv.clickRow(list, sizes.empty() ? 1 : 0);
            if (sizes.size() == 1)
                drv.clickRow(list, 1, MK_SHIFT);
            EXPECT_EQ(drv.text(u.GetDlgItem(kUploadRuns)->m_hWnd), sizes.empty() ? "Selected Runs = 1" : "Selected Runs = 2");
        } else if (!complete) {
            drv.click(u, kUploadComplete);
        }
        sizes.push_back(drv.text(u.GetDlgItem(kUploadSize)->m_hWnd));
        drv.click(u, IDOK);
    };
    for (const char *name : {"run2.wud", "both.wud", "whole.wud"}) {
        drv.onDialog(kUploadDlg, options);
        drv.chooseFile(in.path(name));
    }
    drv.onDialog(929, [&](CDialog &d) {
        drv.pump();
        pollUntil(d, kOpenSetup, {kOpenSetup}, {kInitialize, kPreview, kRun, kRTDisplay, kStop, kEnd, kNetNode},
                  "idle, nothing open");
        drv.click(d, kOpenSetup);
        drv.advance(1500); // the open runs at this poll
        pollUntil(d, kInitialize, {kOpenSetup, kInitialize}, {kPreview, kRun, kStop, kEnd}, "setup open");
        drv.click(d, kInitialize);
        drv.advance(1500);
        pollUntil(d, kPreview, {kPreview, kRun, kEnd}, {kOpenSetup, kInitialize, kRTDisplay, kStop, kNetNode},
                  "initialized");
        drv.click(d, kPreview);
        drv.advance(1500);
        pollUntil(d, kStop, {kRun, kRTDisplay, kStop}, {kOpenSetup, kInitialize, kPreview, kEnd, kUpload},
                  "previewing");
        drv.click(d, kRun);
        drv.advance(1500);
        for (int i = 0; i < 40 && on(d, kRun); ++i)
            drv.advance(1500);
        pollUntil(d, kStop, {kRTDisplay, kStop}, {kOpenSetup, kInitialize, kPreview, kRun, kEnd, kUpload}, "running");
        time = drv.text(d.GetDlgItem(kTime)->m_hWnd);
        drv.click(d, kStop);
        drv.advance(1500);
        pollUntil(d, kEnd, {kPreview, kRun, kEnd}, {kOpenSetup, kInitialize, kRTDisplay, kStop}, "stopped");
        drv.click(d, kRun);
        drv.advance(1500);
        for (int i = 0; i < 40 && on(d, kRun); ++i)
            drv.advance(1500);
        pollUntil(d, kStop, {kRTDisplay, kStop}, {kOpenSetup, kInitialize, kPreview, kRun, kEnd, kUpload},
                  "running again");
        drv.click(d, kStop);
        drv.advance(1500);
        pollUntil(d, kEnd, {kPreview, kRun, kEnd}, {kOpenSetup, kInitialize, kRTDisplay, kStop}, "stopped again");
        drv.click(d, kEnd);
        drv.advance(1500);
        pollUntil(d, kOpenSetup, {kOpenSetup, kInitialize, kUpload}, {kPreview, kRun, kRTDisplay, kStop, kEnd},
                  "ended: the data set is on the device");
        for (const char *step : {"run 2 uploaded", "both runs uploaded", "the data set uploaded"}) {
            drv.click(d, kUpload);
            drv.advance(1500);
            pollUntil(d, kUpload, {kOpenSetup, kInitialize, kUpload}, {kPreview, kRun, kRTDisplay, kStop, kEnd}, step);
        }
        drv.click(d, IDCANCEL);
        drv.advance(1500);
    });
    EXPECT_EQ(doc.DoPanel(), 1) << told(in);
    EXPECT_EQ(steps.size(), 12u) << told(in) << server_.log();
    EXPECT_EQ(started, 2);
    EXPECT_EQ(displays, 1);
    // Two runs on the device; the whole data set is what the card's component files
    // consolidate to, both runs with the head are all of it again, and run 2 with the head
    // holds run 2's channels alone, as the whole data set has them.
    EXPECT_EQ(offered, (std::vector<std::string>{"1", "2"}));
    ASSERT_EQ(sizes.size(), 3u) << told(in);
    EXPECT_NE(sizes[0], sizes[2]);
    EXPECT_EQ(sizes[1], sizes[2]);
    const std::string whole = qemfixture::readAll(in.path("whole.wud"));
    ASSERT_FALSE(whole.empty()) << told(in);
    std::filesystem::create_directories(in.path("cards"));
    for (uint32_t i = 0;; ++i) {
        char name[32];
        snprintf(name, sizeof name, "wud%05u.wuc", i);
        const std::string bytes = root_.read(std::string("/hd/Vesk/") + name);
        if (bytes.empty())
            break;
        qemfixture::writeAll(in.path("cards/") + name, bytes);
    }
    char joined[1024] = "";
    // The windowed program asks where the data set goes.
    drv.chooseFile(in.path("joined.wud"));
    ASSERT_EQ(PQemMain->DoWUCConsolidate(nullptr, in.path("cards").c_str(), joined), 1) << told(in);
    EXPECT_EQ(std::string(joined), in.path("joined.wud"));
    EXPECT_EQ(whole, qemfixture::readAll(joined));
    EXPECT_EQ(qemfixture::readAll(in.path("both.wud")), whole);
    const std::string second = qemfixture::readAll(in.path("run2.wud"));
    EXPECT_TRUE(second != whole) << "run 2 alone came as the whole data set";
    std::vector<std::pair<std::string, std::string>> secondOfWhole, secondAlone;
    std::set<int> runsOfWhole, runsAlone;
    for (const auto &c : vesk::testing::read_wud_set(whole).channels) {
        runsOfWhole.insert(c.run);
        if (c.run == 2)
            secondOfWhole.emplace_back(c.name, c.samples);
    }
    for (const auto &c : vesk::testing::read_wud_set(second).channels) {
        runsAlone.insert(c.run);
        secondAlone.emplace_back(c.name, c.samples);
    }
    EXPECT_EQ(runsOfWhole, (std::set<int>{1, 2}));
    EXPECT_EQ(runsAlone, std::set<int>{2});
    EXPECT_FALSE(secondAlone.empty());
    EXPECT_EQ(secondAlone, secondOfWhole);
    EXPECT_EQ(time.rfind("Run Time = ", 0), 0u) << time;
    EXPECT_STREQ(SharedGlobal.Paths[QEM_PATH_SETUP], in.path("run.qem").c_str());
    EXPECT_EQ(runState().TestInitialized, 0u);
    EXPECT_EQ(server_.log().find("ERR_BadRequest"), std::string::npos) << server_.log();
    SharedGlobal.Paths[QEM_PATH_BATCH][0] = '\0';
}

// The run-time display on a previewing test of the default rack's three generators (a: a
// sine of amplitude 2 about 0.5 with a period of 100 samples at 1000 per second; c: a sine
// like a of 4000 samples a period; b: a square). With no selection stored, dialog 911
// asks: the digital readout of c, whose last reading follows the generator frame by
// frame; its
// Setup asks again for the strip chart of a and c, whose selection the device keeps, so the
// next command opens the strip chart at once; from there Setup leads to the FFT plot of
// a, which peaks at the sine's bin.
TEST_F(PanelRun, TheRunTimeDisplayShowsThePreviewAndTheDeviceKeepsTheSelection) {
    ASSERT_NO_FATAL_FAILURE(boot(vesk::testing::RackProcess::default_rack()));
    Instance in(true, install_, qemgolden::libraries({QEMMSSFT_PATH, QEMMSHRD_PATH}));
    ASSERT_TRUE(in.loaded()) << in.error();
    IopSetTestPort(KIV_LINK_PORT);
    snprintf(SharedGlobal.Paths[QEM_PATH_BATCH], QEM_PATH_LEN, "%s", "rtd.bat");
    ASSERT_NO_FATAL_FAILURE(loadRunSetup(in, true));
    ASSERT_EQ(TAPI_Test_Initialize(), 1) << told(in);
    ASSERT_EQ(TAPI_Test_RunPreview(), 1) << told(in);
    ASSERT_EQ(runState().RunPreview, 1u);
    SharedGlobal.Paths[QEM_PATH_BATCH][0] = '\0';
    ASSERT_NO_FATAL_FAILURE(openMainWindow());
    Doc doc;
    SharedGlobal.RTDisplayMode = 0;

    enum : int { kChannels = 6002, kDigitalBtn = 6402, kStripBtn = 6404, kSpectrumBtn = 6406, kSetup = 6255 };
    const auto choose = [&](CDialog &d, int mode, std::initializer_list<int> lines) {
        EXPECT_EQ(drv.items(d.GetDlgItem(kChannels)->m_hWnd), (std::vector<std::string>{"a", "c", "b"}));
        auto *list = static_cast<CListBox *>(d.GetDlgItem(kChannels));
        list->SetSel(-1, FALSE);
        for (int k : lines)
            list->SetSel(k, TRUE);
        drv.click(d, mode);
        drv.click(d, IDOK);
    };
    // The device's data come at its own pace: ticks until the window shows some.
    const auto tickUntil = [&](unsigned period, const std::function<bool()> &shown) {
        for (int i = 0; i < 400 && !shown(); ++i) {
            drv.advance(period);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return shown();
    };
    // The last reading follows the generator. With the fixture's thread no longer moving
    // the master clock ahead, the device's frames come at the clock's own pace and most
    // polls find one frame or none: the extremes of c, a tenth of its period or less, change
    // from poll to poll. The test polls until it has seen a few readings.
    const auto followTheGenerator = [&](CWnd &w) {
        const auto text = [&](int id) { return drv.text(w.GetDlgItem(id)->m_hWnd); };
        holdClock_ = true;
        std::vector<std::pair<std::string, std::string>> seen;
        std::set<std::pair<std::string, std::string>> different;
        for (int i = 0; i < 600 && different.size() < 4; ++i) {
            drv.advance(100);
            const std::pair<std::string, std::string> shown(text(6191), text(6211));
            if (seen.empty() || shown != seen.back())
                seen.push_back(shown);
            different.insert(shown);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        holdClock_ = false;
        return seen;
    };
    std::vector<std::pair<std::string, std::string>> readings;
    double lo = 0, hi = 0;
    drv.onDialog(911, [&](CDialog &d) { choose(d, kDigitalBtn, {1}); });
    drv.onDialog(905, [&](CDialog &w) {
        drv.pump();
        drv.advance(250);
        const auto text = [&](int id) { return drv.text(w.GetDlgItem(id)->m_hWnd); };
        // The since-reset extremes after a whole period of the sine, at least.
        ASSERT_TRUE(tickUntil(100, [&] {
            return !text(6151).empty() && !text(6171).empty() && std::stod(text(6171)) - std::stod(text(6151)) > 3.0;
        })) << text(6151) << " " << text(6171);
        lo = std::stod(text(6151));
        hi = std::stod(text(6171));
        readings = followTheGenerator(w);
        drv.click(w, kSetup);
        drv.advance(100);
    });
    drv.onDialog(911, [&](CDialog &d) { choose(d, kStripBtn, {0, 1}); });
    int strips = 0;
    const auto quitStrip = [&](CDialog &w) {
        ++strips;
        drv.pump();
        auto &s = static_cast<CDlgRTStripChart &>(w);
        drv.advance(250);
        EXPECT_TRUE(tickUntil(25, [&] { return s.Cursor() >= 5 && s.Cursor() < s.StripWidth() - 1; }));
        drv.click(w, IDCANCEL);
        drv.advance(25);
    };
    drv.onDialog(908, quitStrip);
    // Each window that closes, for good or for another mode, leaves the plot interface
    // free: no later window asks whether to share it (no box is scripted).
    EXPECT_EQ(doc.DoRTDisplay(), 1) << told(in);
    EXPECT_GE(lo, 0.5 - 2.0 - 1e-3);
    EXPECT_LE(hi, 0.5 + 2.0 + 1e-3);
    EXPECT_GT(hi - lo, 3.0);
    EXPECT_EQ(strips, 1);
    // Each reading is the extremes of c over the samples of one frame, or of a few frames
    // in a row (frames start at multiples of 80 samples, the frame of a 1000-a-second channel;
    // the pipe may join five), within the display's last digit; and more than one reading
    // came. Even the longest run of frames taken here is far from a whole period, whose
    // extremes a display that showed the extremes since its reset would give.
    // The generator's samples as it makes them from the preview's start, its phase stepping
    // by a float 1/4000 a sample (far more samples than the preview makes here), as the
    // extremes of each 80.
    std::vector<std::pair<float, float>> blocks(30000, {1e9f, -1e9f});
    float phase = 0.0f;
    for (size_t n = 0; n < blocks.size() * 80; ++n) {
        const float v = 2.0f * sinf(6.28318530718f * phase) + 0.5f;
        auto &e = blocks[n / 80];
        e = {std::min(e.first, v), std::max(e.second, v)};
        phase += static_cast<float>(1.0 / 4000.0);
        if (phase >= 1.0f)
            phase -= 1.0f;
    }
    const auto extremes = [&blocks](long first, long frames) {
        std::pair<float, float> e{1e9f, -1e9f};
        for (long k = first; k < first + frames; ++k)
            e = {std::min(e.first, blocks[static_cast<size_t>(k)].first), std::max(e.second, blocks[static_cast<size_t>(k)].second)};
        return e;
    };
    const auto near = [](const std::string &shown, float want) {
        const size_t point = shown.find('.');
        const int decimals = point == std::string::npos ? 0 : static_cast<int>(shown.size() - point - 1);
        return !shown.empty() && std::fabs(std::stod(shown) - want) <= 0.5 * std::pow(10.0, -decimals) + 1e-4;
    };
    std::string shown;
    for (const auto &[mn, mx] : readings)
        shown += "[" + mn + " " + mx + "] ";
    const std::set<std::pair<std::string, std::string>> different(readings.begin(), readings.end());
    EXPECT_GE(different.size(), 2u) << shown;
    for (const auto &[mn, mx] : readings) {
        bool matched = false;
        for (long first = 0; first + 20 <= static_cast<long>(blocks.size()) && !matched; ++first)
            for (long frames = 1; frames <= 20 && !matched; ++frames) {
                const auto e = extremes(first, frames);
                matched = near(mn, e.first) && near(mx, e.second);
            }
        EXPECT_TRUE(matched) << mn << " " << mx << " in " << shown;
    }

    // The device kept the strip chart of the two channels: the command opens it at once.
    std::string test;
    {
        TSpeKIVTestStatus status{};
        TGenKIVRunState request{};
        long size = -1;
        ASSERT_EQ(TAPI_GetKIV_TestStatus(&status, &request, &size), 1);
        const char *name = reinterpret_cast<const char *>(status.RunParms + qemmain::runparms::DeviceSetupName);
        test.assign(name, strnlen(name, qemmain::runparms::TestNameRoom));
    }
    ASSERT_EQ(doc.OpenNetwork(), 1);
    void *data = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(MemBufFromKIVFile(&SharedGlobal, &data, &size, ("\\last\\" + test + ".rtd").c_str()), 1) << told(in);
    doc.CloseNetwork();
    RTDispSelection stored{};
    const bool read = rtdisp::ReadSelection(static_cast<const uint8_t *>(data), size, &stored);
    free(data);
    ASSERT_TRUE(read);
    EXPECT_EQ(stored.mode, rtdisp::kStripChart);
    EXPECT_EQ(stored.count, 2);
    EXPECT_EQ(stored.index[0], 0);
    EXPECT_EQ(stored.index[1], 1);

    drv.onDialog(908, [&](CDialog &w) {
        ++strips;
        drv.pump();
        drv.advance(250);
        drv.click(w, kSetup);
        drv.advance(25);
    });
    drv.onDialog(911, [&](CDialog &d) { choose(d, kSpectrumBtn, {0}); });
    std::vector<float> amplitudes;
    drv.onDialog(915, [&](CDialog &w) {
        drv.pump();
        auto &f = static_cast<CDlgRTSpectrum &>(w);
        EXPECT_EQ(f.Samples(), 512);
        drv.advance(250);
        EXPECT_TRUE(tickUntil(100, [&] { return f.DataShown(); }));
        amplitudes = f.Amplitudes();
        drv.click(w, IDCANCEL);
        drv.advance(100);
    });
    EXPECT_EQ(doc.DoRTDisplay(), 1) << told(in);
    EXPECT_EQ(strips, 2);
    // 512 samples hold 5.12 periods: the peak is bin 5.
    ASSERT_GT(amplitudes.size(), 6u);
    const size_t peak =
        static_cast<size_t>(std::max_element(amplitudes.begin() + 1, amplitudes.end()) - amplitudes.begin());
    EXPECT_EQ(peak, 5u);
    EXPECT_GE(amplitudes[peak], 0.84f * 2.0f);
    EXPECT_LE(amplitudes[peak], 1.01f * 2.0f);
    for (const auto &box : drv.boxes)
        ADD_FAILURE() << "told: " << box.text;
    EXPECT_EQ(server_.log().find("ERR_"), std::string::npos) << server_.log();
}

TEST_F(PanelRun, TheDigitalIODialogIsRefusedOnALiteEdition) {
    std::string rack = qemfixture::readAll(vesk::testing::RackProcess::default_rack());
    const size_t at = rack.find("SN-1001");
    ASSERT_NE(at, std::string::npos);
    rack.replace(at, 7, "VL-1001");
    const std::string lite = root_.path("/lite.rack");
    qemfixture::writeAll(lite, rack);
    ASSERT_NO_FATAL_FAILURE(boot(lite));
    Instance in(true, install_, qemgolden::libraries({QEMMSSFT_PATH, QEMMSHRD_PATH}));
    ASSERT_TRUE(in.loaded()) << in.error();
    IopSetTestPort(KIV_LINK_PORT);
    ASSERT_EQ(TAPI_Setup_CommPrefs("127.0.0.1", 5.0f, 61440), 1) << server_.log();
    ASSERT_NO_FATAL_FAILURE(openMainWindow());
    Doc doc;
    ASSERT_EQ(doc.OpenNetwork(), 1) << server_.log();
    drv.answerBox(IDOK);
    // No dialog is scripted: one would fail the test.
    EXPECT_EQ(doc.DoSetKIVDigitalIO(0), 0);
    doc.CloseNetwork();
    ASSERT_EQ(drv.boxes.size(), 1u);
    EXPECT_NE(drv.boxes[0].text.find("not applicable for the Vesk-Lite"), std::string::npos) << drv.boxes[0].text;
}

} // namespace
