// The link library's dialogs in their first state, rendered into the build tree's
// gallery.
#include <filesystem>

#include "kivmstackui.h"
#include "mfc/afxtest.h"
#include "msgtable.h"
#include "qemhost.h"
#include "qemutlui.h"
#include "shim.h"

namespace gallery_test {

// The socket buffer sizes the communication preferences dialog offers, as text; the first one
// matches SockBufsize=61440 in the ini written below.
const char *const kSizes[] = {"61440", "32768", "16384", "8192", "4096", "2048", "1024"};

TEST(LinkGallery, EveryDialogInItsFirstState) {
    AfxDriver drv;
    qemhost::Host host;
    std::string error;
    ASSERT_TRUE(host.load({QEMMSUTL_PATH, QEMMSUTLUI_PATH, KIVMSTACK_PATH, KIVMSTACKUI_PATH}, &error)) << error;
    ASSERT_TRUE(host.loadAllMessages());
    KivUiInstall();
    // The ini lives in the system temp directory and is removed near the end of the test, after
    // the last dialog has read it.
    const std::string ini = std::filesystem::temp_directory_path().string() + "/kivui_gallery.ini";
    {
        FILE *f = fopen(ini.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // Defaults and a three-node list that the preference dialogs read when they open, so they
        // show filled-in values.
        fputs("[Defaults]\nNetworkAddr=192.168.100.100\nConnectTimeout=7.5\nSockBufsize=61440\n[NetNodeList]\n"
              "NetNodeCount=3\nNetAddress_1=192.168.100.100\nNetAddress_2=vesk-lab.example\nNetAddress_3=10.1.2.3\n",
              f);
        fclose(f);
    }
    MiStCommPrefs prefs{};
    TSharedGlobal shared{};
    shared.CommPrefs = &prefs;
    shared.SockBufNames = kSizes;
    EXPECT_FALSE(QemGalleryRender(drv, 350, "link_350_ethernet", [&] { RunDlgMiStCommPrefs(&shared, ini.c_str()); })
                     .empty());
    // The handler for 351 is registered before control 12602 is clicked, so the add-node dialog
    // that the click is expected to open gets rendered and cancelled; only then is 350 cancelled.
    drv.onDialog(350, [&](CDialog &dlg) {
        drv.onDialog(351, [&](CDialog &add) {
            drv.render(add.m_hWnd, "link_351_add_node");
            add.EndDialog(IDCANCEL);
        });
        drv.click(dlg, 12602);
        dlg.EndDialog(IDCANCEL);
    });
    RunDlgMiStCommPrefs(&shared, ini.c_str());
    // Value-initialised, so nodes[1].Next is null and the list ends after two nodes.
    _netnode nodes[2] = {};
    snprintf(nodes[0].NodeName, sizeof nodes[0].NodeName, "%s", "192.168.100.100");
    nodes[0].Next = &nodes[1];
    snprintf(nodes[1].NodeName, sizeof nodes[1].NodeName, "%s", "vesk-lab.example");
    EXPECT_FALSE(
        QemGalleryRender(drv, 353, "link_353_select_pref", [&] { RunDlgNetSetCommPref(&shared, nodes, ini.c_str()); })
            .empty());
    // All flags start at zero and only the warm boot flag is raised.
    TSpeKIVErrStatus flags{};
    flags.Flag[KIVERR_WarmBoot] = 1;
    EXPECT_FALSE(QemGalleryRender(drv, 352, "link_352_status", [&] { InformKIVErrStat(&flags, 0, 0, 0); }).empty());
    std::filesystem::remove(ini);
    SetUserNotifyProc(nullptr);
    // Only the first recorded failure is printed.
    EXPECT_TRUE(drv.failures.empty()) << (drv.failures.empty() ? "" : drv.failures[0]);
}

}  // namespace gallery_test
