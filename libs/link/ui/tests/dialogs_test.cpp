// The link library's dialogs under the driver: the preferences dialog checks into its
// own values and stores them only on OK, keeps the ini list until OK, the node choice
// flashes the failure state when the link does not open, and the error and status
// dialog shows the library's text under its topic.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kivmstackui.h"
#include "mfc/afxext.h"
#include "mfc/afxtest.h"
#include "msgtable.h"
#include "qemhost.h"
#include "qemids.h"
#include "qemmsiop.h"
#include "qemutlui.h"
#include "shim.h"

namespace {

// The main window: it records the communication states it is told.
class MainWnd : public CWnd {
public:
    std::vector<long> states;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
        if (LOWORD(wParam) == 242)
            states.push_back(static_cast<long>(lParam));
        return TRUE;
    }
};

const char *const kSizes[] = {"61440", "32768", "16384", "8192", "4096", "2048", "1024"};

class LinkDialogs : public afxtest::DriverTest {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(host.load({QEMMSUTL_PATH, QEMMSUTLUI_PATH, KIVMSTACK_PATH, KIVMSTACKUI_PATH}, &error)) << error;
        ASSERT_TRUE(host.loadAllMessages());
        ASSERT_EQ(QemUtlUiInstall(), 1);
        ASSERT_EQ(KivUiInstall(), 1);
        // Every name is this machine, and no device listens where the link goes.
        host.lockNetwork("127.0.0.1");
        IopSetTestPort(1);
        TAPI_Unix_EnableProfileWrites(1);
        ASSERT_TRUE(main.Create(nullptr, "Qem", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(0, 0, 400, 300), nullptr, 0));
        app.m_pMainWnd = &main;
        char tmpl[] = "/tmp/kivui.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ini = dir + "/QemMS.ini";
        shared = TSharedGlobal{};
        shared.CommPrefs = &prefs;
        shared.SockBufNames = kSizes;
        shared.MainWnd = main.m_hWnd;
    }
    void TearDown() override {
        SetUserNotifyProc(nullptr);
        TAPI_Unix_EnableProfileWrites(0);
        IopSetTestPort(0);
        main.DestroyWindow();
        std::filesystem::remove_all(dir);
        afxtest::DriverTest::TearDown();
    }
    void writeIni(const std::string &text) {
        std::ofstream out(ini, std::ios::trunc);
        out << text;
    }
    std::string readIni() {
        std::ifstream in(ini);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    qemhost::Host host;
    CWinApp app;
    MainWnd main;
    std::string dir, ini;
    MiStCommPrefs prefs{};
    TSharedGlobal shared{};
};

const char kIni[] = "[Defaults]\nNetworkAddr=b.example\nConnectTimeout=5\nSockBufsize=32768\n"
                    "[NetNodeList]\nNetNodeCount=2\nNetAddress_1=a.example\nNetAddress_2=b.example\n";

TEST_F(LinkDialogs, PreferencesDialogRefusesBadValuesAndStays) {
    struct Case {
        const char *timeout;
        int bufPick; // -1: the stored one
        const char *stored;
        std::string box;
    };
    const Case cases[] = {
        {"1.99", -1, kIni, "The Connect Timeout Period must be in the range of 2 to 10000 secs!"},
        {"10001", -1, kIni, "The Connect Timeout Period must be in the range of 2 to 10000 secs!"},
        // What is not a number is refused as the framework refuses it, before the range.
        {"x", -1, kIni, "Please enter a number."},
        {"5abc", -1, kIni, "Please enter a number."},
        {"2", -1,
         "[Defaults]\nNetworkAddr=a.example\nConnectTimeout=5\nSockBufsize=1000\n[NetNodeList]\nNetNodeCount=1\n"
         "NetAddress_1=a.example\n",
         "The Socket Buffer Size is not selected!"},
        {"10000", -1, "[Defaults]\nNetworkAddr=a.example\nConnectTimeout=5\nSockBufsize=61440\n",
         "There is no Vesk network node selected!"},
    };
    for (const Case &c : cases) {
        writeIni(c.stored);
        const std::string before = readIni();
        drv.boxes.clear();
        drv.onDialog(350, [&](CDialog &dlg) {
            drv.type(GetDlgItem(dlg.m_hWnd, 12604), "");
            CWnd::FromHandle(GetDlgItem(dlg.m_hWnd, 12604))->SetWindowText(c.timeout);
            drv.answerBox(IDOK);
            drv.click(dlg, IDOK);
            // Still open after the refusal; Cancel leaves everything as it was.
            EXPECT_TRUE(IsWindow(dlg.m_hWnd)) << c.timeout;
            drv.click(dlg, IDCANCEL);
        });
        EXPECT_EQ(RunDlgMiStCommPrefs(&shared, ini.c_str()), 0) << c.timeout;
        ASSERT_EQ(drv.boxes.size(), 1u) << c.timeout;
        EXPECT_EQ(drv.boxes[0].text, c.box) << c.timeout;
        EXPECT_EQ(readIni(), before) << c.timeout;
        // The refused value never reached the preferences.
        EXPECT_EQ(prefs.ConnectTimeout, 5.0f) << c.timeout;
    }
}

TEST_F(LinkDialogs, AddAndDeleteReachTheIniOnlyOnOK) {
    writeIni(kIni);
    drv.onDialog(350, [&](CDialog &dlg) {
        HWND list = GetDlgItem(dlg.m_hWnd, 12601);
        EXPECT_EQ(drv.items(list), (std::vector<std::string>{"a.example", "b.example"}));
        EXPECT_EQ(drv.selection(list), std::vector<int>{1});
        drv.onDialog(351, [&](CDialog &add) {
            // It opens over the dialog it was asked from, not in a corner of the screen.
            RECT over, shown;
            ::GetWindowRect(dlg.m_hWnd, &over);
            ::GetWindowRect(add.m_hWnd, &shown);
            EXPECT_NEAR((shown.left + shown.right) / 2, (over.left + over.right) / 2, 1);
            EXPECT_NEAR((shown.top + shown.bottom) / 2, (over.top + over.bottom) / 2, 1);
            CWnd::FromHandle(GetDlgItem(add.m_hWnd, 12701))->SetWindowText("a.example");
            drv.answerBox(IDOK);
            drv.click(add, IDOK);
            EXPECT_EQ(drv.boxes.back().text, "The Ethernet Address has already been used in the list!");
            // Case differs: another address.
            CWnd::FromHandle(GetDlgItem(add.m_hWnd, 12701))->SetWindowText("A.example");
            drv.click(add, IDOK);
        });
        drv.click(dlg, 12602);
        EXPECT_EQ(drv.selection(list), std::vector<int>{2});
        drv.clickLine(list, 0);
        drv.answerBox(IDYES);
        drv.click(dlg, 12603);
        EXPECT_EQ(drv.items(list), (std::vector<std::string>{"b.example", "A.example"}));
        drv.click(dlg, IDOK);
    });
    // The link cannot open here: the preferences are written, the result is 0.
    EXPECT_EQ(RunDlgMiStCommPrefs(&shared, ini.c_str()), 0);
    const std::string text = readIni();
    EXPECT_NE(text.find("NetNodeCount=2"), std::string::npos) << text;
    EXPECT_NE(text.find("NetAddress_1=b.example"), std::string::npos) << text;
    EXPECT_NE(text.find("NetAddress_2=A.example"), std::string::npos) << text;
    EXPECT_STREQ(prefs.NetworkAddr, "A.example");
}

TEST_F(LinkDialogs, NodeChoiceNeedsALineAndFlashesAFailedLink) {
    writeIni(kIni);
    _netnode nodes[2] = {};
    snprintf(nodes[0].NodeName, sizeof nodes[0].NodeName, "%s", "n1.example");
    nodes[0].ConnectTimeout = 3;
    nodes[0].SockBufsize = 8192;
    nodes[0].Next = &nodes[1];
    snprintf(nodes[1].NodeName, sizeof nodes[1].NodeName, "%s", "n2.example");
    nodes[1].ConnectTimeout = 4;
    nodes[1].SockBufsize = 4096;
    snprintf(prefs.NetworkAddr, sizeof prefs.NetworkAddr, "%s", "elsewhere");
    drv.onDialog(353, [&](CDialog &dlg) {
        HWND list = GetDlgItem(dlg.m_hWnd, 12601);
        EXPECT_EQ(drv.items(list), (std::vector<std::string>{"n1.example", "n2.example"}));
        EXPECT_TRUE(drv.selection(list).empty());
        drv.answerBox(IDOK);
        drv.click(dlg, IDOK);
        EXPECT_EQ(drv.boxes.back().text, "There is no Vesk network node selected!");
        drv.clickLine(list, 1);
        drv.click(dlg, IDOK);
    });
    main.states.clear();
    EXPECT_EQ(RunDlgNetSetCommPref(&shared, nodes, ini.c_str()), 0);
    EXPECT_STREQ(prefs.NetworkAddr, "n2.example");
    EXPECT_EQ(prefs.SockBufsize, 4096u);
    // The link's own close tells -1 too; the flash is 0 and then -1.
    ASSERT_GE(main.states.size(), 2u);
    EXPECT_EQ(main.states[main.states.size() - 2], 0);
    EXPECT_EQ(main.states.back(), -1);
}

TEST_F(LinkDialogs, ErrorAndStatusMessagesShowTheLibrarysTextUnderTheirTopics) {
    TSpeKIVErrStatus flags{};
    flags.Flag[KIVERR_WarmBoot] = 1;
    int shown = 0;
    drv.onDialog(352, [&](CDialog &dlg) {
        CString caption;
        dlg.GetWindowText(caption);
        EXPECT_EQ(caption.str(), "Vesk Status Message");
        EXPECT_FALSE(drv.text(GetDlgItem(dlg.m_hWnd, 12801)).empty());
        drv.answerBox(IDOK);
        drv.click(dlg, 12501);
        ++shown;
        drv.click(dlg, IDOK);
    });
    InformKIVErrStat(&flags, 0, 0, 0);
    EXPECT_EQ(shown, 1);
    ASSERT_FALSE(AfxHelpCalls().empty());
    EXPECT_EQ(AfxHelpCalls().back().data, 899u);
}

} // namespace
