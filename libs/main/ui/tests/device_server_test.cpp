// The dialogs on the real device server ("-qem"): the control panel as a new user drives
// a whole test on the default rack (open the setup, initialize, preview, run, stop, end,
// and once the data set is on the device the upload, of the run alone and of the whole
// data set, through the upload options; the buttons after every poll), and the digital
// I/O dialog refused on a processor board of the lite edition.
#include <filesystem>

#include "mfc/afxtest.h"
#include "qemmainui.h"
#include "qemrun_fixture.h"
#include "qemutlui.h"

namespace {

using qemfixture::Instance;
using qemrun::TestRun;
using qemrun::told;

enum : int {
    kUploadDlg = 926, kUploadList = 6002, kUploadRuns = 6003, kUploadComplete = 6360, kUploadSize = 6419,
    kInitialize = 6341, kRun = 6342, kStop = 6343, kEnd = 6344, kRTDisplay = 6345, kUpload = 6346,
    kOpenSetup = 6349, kTime = 6350, kPreview = 6351, kNetNode = 6407,
};
constexpr int kButtons[] = {kOpenSetup, kInitialize, kPreview, kRun, kRTDisplay, kStop, kEnd, kUpload, kNetNode};

class Doc : public QemMainWin {
public:
    Doc() : previous_(PQemMain) { PQemMain = this; }
    ~Doc() override { PQemMain = previous_; }
    int32_t SetStatusMsg(long, const char *) override { return 1; }

protected:
    // The fixture reads the device's state through the status command: no window for it.
    int32_t ShowKIVStatus(const TSpeKIVTestStatus *, const TGenKIVRunState *, const char *, const char *,
                          long) override {
        return 1;
    }

private:
    QemMain *previous_;
};

class PanelRun : public TestRun {
protected:
    void TearDown() override {
        if (mainWnd.m_hWnd != nullptr)
            mainWnd.DestroyWindow();
        std::string all;
        for (const auto &f : drv.failures)
            all += f + "\n";
        EXPECT_TRUE(drv.failures.empty()) << all;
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

    void window() {
        ASSERT_EQ(QemUtlUiInstall(), 1);
        ASSERT_TRUE(
            mainWnd.Create(nullptr, "Qem", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(0, 0, 400, 300), nullptr, 0));
        app.m_pMainWnd = &mainWnd;
        SharedGlobal.MainWnd = mainWnd.m_hWnd;
    }
    AfxDriver drv;
    CWinApp app;
    CWnd mainWnd;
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
    ASSERT_NO_FATAL_FAILURE(window());
    Doc doc;
    PQemMain->FileInitNew();
    SharedGlobal.Paths[QEM_PATH_SETUP][0] = '\0';

    std::string time;
    drv.chooseFile(in.path("run.qem"));
    // The run starts through its start dialog, which the new user accepts as offered.
    int started = 0;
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
    // The upload options: the first time the run alone with the data set's head, then
    // the whole data set as the dialog offers it; each under a name the user gives.
    std::vector<std::string> offered;
    std::vector<std::string> sizes;
    const auto options = [&](CDialog &u) {
        const HWND list = u.GetDlgItem(kUploadList)->m_hWnd;
        offered = drv.items(list);
        if (sizes.empty()) {
            drv.click(u, kUploadComplete);
            drv.clickRow(list, 0);
            EXPECT_EQ(drv.text(u.GetDlgItem(kUploadRuns)->m_hWnd), "Selected Runs = 1");
        }
        sizes.push_back(drv.text(u.GetDlgItem(kUploadSize)->m_hWnd));
        drv.click(u, IDOK);
    };
    drv.onDialog(kUploadDlg, options);
    drv.onDialog(kUploadDlg, options);
    drv.chooseFile(in.path("run1.wud"));
    drv.chooseFile(in.path("whole.wud"));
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
        drv.click(d, kEnd);
        drv.advance(1500);
        pollUntil(d, kOpenSetup, {kOpenSetup, kInitialize, kUpload}, {kPreview, kRun, kRTDisplay, kStop, kEnd},
                  "ended: the data set is on the device");
        drv.click(d, kUpload);
        drv.advance(1500);
        pollUntil(d, kUpload, {kOpenSetup, kInitialize, kUpload}, {kPreview, kRun, kRTDisplay, kStop, kEnd},
                  "the run uploaded");
        drv.click(d, kUpload);
        drv.advance(1500);
        pollUntil(d, kUpload, {kOpenSetup, kInitialize, kUpload}, {kPreview, kRun, kRTDisplay, kStop, kEnd},
                  "the data set uploaded");
        drv.click(d, IDCANCEL);
        drv.advance(1500);
    });
    EXPECT_EQ(doc.DoPanel(), 1) << told(in);
    EXPECT_EQ(steps.size(), 9u) << told(in) << server_.log();
    EXPECT_EQ(started, 1);
    EXPECT_EQ(displays, 1);
    // One run on the device; the whole data set is what the card's component files
    // consolidate to, and the run with the head is all of it again.
    EXPECT_EQ(offered, std::vector<std::string>{"1"});
    ASSERT_EQ(sizes.size(), 2u) << told(in);
    EXPECT_EQ(sizes[0], sizes[1]);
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
    ASSERT_EQ(PQemMain->DoWUCConsolidate(nullptr, in.path("cards").c_str(), joined), 1) << told(in);
    EXPECT_EQ(whole, qemfixture::readAll(joined));
    EXPECT_EQ(qemfixture::readAll(in.path("run1.wud")), whole);
    EXPECT_EQ(time.rfind("Run Time = ", 0), 0u) << time;
    EXPECT_STREQ(SharedGlobal.Paths[QEM_PATH_SETUP], in.path("run.qem").c_str());
    EXPECT_EQ(runState().TestInitialized, 0u);
    EXPECT_EQ(server_.log().find("ERR_BadRequest"), std::string::npos) << server_.log();
    SharedGlobal.Paths[QEM_PATH_BATCH][0] = '\0';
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
    ASSERT_NO_FATAL_FAILURE(window());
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
